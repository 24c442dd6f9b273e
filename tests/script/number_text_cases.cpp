// Prints the text the writer gives a table of numbers, and the exact value
// the reader takes from long decimal texts: the native build and the page's
// (under Node.js) must print the same bytes, which make test-web compares.
//
//     ardenmere-number-cases FOLDER    (FOLDER takes the reader's input file)

#include "script/script_file.h"

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
class CQuietList : public CStatusList
{
public:
    void AddLine(const std::string&) override {}
    void AddErrorLine(const std::string&) override {}
};

std::uint64_t Bits(double value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

std::vector<double> Numbers()
{
    std::vector<double> numbers = {0.0,
                                   -0.0,
                                   3.0,
                                   2.5,
                                   -0.25,
                                   1e10,
                                   2147483647.0,
                                   2147483648.0,
                                   -2147483648.0,
                                   -2147483649.0,
                                   0.0005,
                                   0.0015,
                                   0.0625,
                                   0.1875,
                                   -0.0625,
                                   0.9995,
                                   999.9995,
                                   1e15 + 0.5,
                                   1e308,
                                   DBL_MAX,
                                   -DBL_MAX,
                                   DBL_MIN,
                                   std::numeric_limits<double>::denorm_min(),
                                   0.1,
                                   1.0 / 3.0};
    std::mt19937_64 random(1);
    for (int i = 0; i < 20000; ++i)
    {
        // Any finite bit pattern.
        double value = 0;
        do
        {
            const std::uint64_t bits = random();
            std::memcpy(&value, &bits, sizeof value);
        } while (!std::isfinite(value));
        numbers.push_back(value);
        // The sizes a save holds, and their exact ties at three decimals.
        numbers.push_back(std::uniform_real_distribution<double>(-1e6, 1e6)(random));
        numbers.push_back(static_cast<double>(random() % 2000000) / 16.0 - 50000.0);
        numbers.push_back(static_cast<double>(random() % 100000) / 1000.0);
    }
    return numbers;
}

// Decimal texts of 16 to 60 digits (the reader's own arithmetic takes up to
// 15), with the point anywhere or nowhere, and a few beyond a double's range.
std::vector<std::string> LongTexts()
{
    std::vector<std::string> texts = {std::string(400, '9'),
                                      "0." + std::string(400, '0') + "1",
                                      "0." + std::string(320, '0') + "4940656458412465441765",
                                      "0." + std::string(307, '0') + "22250738585072011",
                                      "9007199254740993.0",
                                      "0.30000000000000000555"};
    std::mt19937_64 random(2);
    for (int i = 0; i < 5000; ++i)
    {
        const std::size_t digits = 16 + random() % 45;
        std::string text;
        for (std::size_t d = 0; d < digits; ++d)
            text += static_cast<char>('0' + random() % 10);
        if (const std::size_t point = random() % (digits + 1); point < digits)
            text.insert(point, ".");
        texts.push_back(text);
    }
    return texts;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: ardenmere-number-cases FOLDER\n");
        return 2;
    }
    for (const double value : Numbers())
    {
        char text[400];
        const auto [end, error] = FormatNumber(value, text, text + sizeof text);
        if (error != std::errc())
            return 1;
        std::printf("%016" PRIx64 " %.*s\n", Bits(value), static_cast<int>(end - text), text);
    }

    const std::vector<std::string> texts = LongTexts();
    const std::string path = std::string(argv[1]) + "/long-numbers.txt";
    {
        std::ofstream input(path, std::ios::binary);
        input << "n = {";
        for (const std::string& text : texts)
            input << ' ' << text;
        input << " }\n";
    }
    CScriptFile file;
    CQuietList quiet;
    if (!file.Load(path, quiet) || file.m_root->Children().size() != 1)
        return 1;
    const auto numbers = file.m_root->Children()[0]->Numbers();
    if (numbers.size() != texts.size())
        return 1;
    for (std::size_t i = 0; i < texts.size(); ++i)
        std::printf("%016" PRIx64 " %s\n", Bits(numbers[i]), texts[i].c_str());
    return 0;
}
