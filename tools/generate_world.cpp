// Writes a synthetic Orvane save and its Data folder:
//     ardenmere-generate [--scale N] [--seed S] [--shape default|output-heavy] DIR
#include "tools/world_builder.h"

#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    // Text that is no number gives 0 from atoi, which the range check below rejects; a seed read
    // that way is simply 0.
    std::int32_t scale = 1;
    std::uint64_t seed = 1;
    std::string folder;
    WorldShape shape;
    bool usage = false;
    for (int i = 1; i < argc && !usage; ++i)
    {
        const std::string arg = argv[i];
        // An option in last place has no value, fails this test and, as it starts with '-', ends
        // in the usage branch. So does a second folder name.
        if (arg == "--scale" && i + 1 < argc)
            scale = std::atoi(argv[++i]);
        else if (arg == "--seed" && i + 1 < argc)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--shape" && i + 1 < argc)
            usage = !FindWorldShape(argv[++i], shape);
        else if (folder.empty() && !arg.empty() && arg[0] != '-')
            folder = arg;
        else
            usage = true;
    }
    // Country tags are three letters, so 26^3 countries at most.
    if (usage || folder.empty() || scale < 1 || scale > 64)
    {
        std::cerr << "usage: ardenmere-generate [--scale N (1-64)] [--seed S] "
                     "[--shape default|output-heavy] DIR\n";
        return 2;
    }
    // At the largest scale, 64, this plans 250 * 64 = 16000 countries, below the 17576 tags there
    // are.
    const GeneratedWorld world = BuildWorld(scale, seed, shape);
    if (!WriteWorld(world, folder))
    {
        std::cerr << "could not write " << folder << "\n";
        return 1;
    }
    std::cout << folder << "/save.rvg: " << world.save.size() << " bytes\n";
    return 0;
}
