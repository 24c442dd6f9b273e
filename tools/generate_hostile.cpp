// Writes one input of a hostile family, or lists the families:
//     ardenmere-hostile --list
//     ardenmere-hostile FAMILY N BUNDLED_DATA DIR
// The list has one family a line: its number, first size, option, unit and name,
// separated by tabs (tools/bench-families.py reads it).
#include "tools/hostile_inputs.h"

#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    const std::vector<HostileFamily>& families = HostileFamilies();
    if (argc == 2 && std::string(argv[1]) == "--list")
    {
        for (std::size_t i = 0; i < families.size(); ++i)
        {
            const HostileFamily& family = families[i];
            std::cout << i << '\t' << family.first << '\t' << family.build(1).option << '\t'
                      << family.size << '\t' << family.name << '\n';
        }
        return 0;
    }
    const int index = argc == 5 ? std::atoi(argv[1]) : -1;
    const int n = argc == 5 ? std::atoi(argv[2]) : 0;
    if (index < 0 || static_cast<std::size_t>(index) >= families.size() || n < 1)
    {
        std::cerr << "usage: ardenmere-hostile --list | FAMILY N BUNDLED_DATA DIR\n";
        return 2;
    }
    if (!WriteHostileInput(families[static_cast<std::size_t>(index)].build(n), argv[3], argv[4]))
    {
        std::cerr << "could not write " << argv[4] << "\n";
        return 1;
    }
    return 0;
}
