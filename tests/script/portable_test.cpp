#include "script/portable.h"

#include <cfloat>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>
#include <vector>

// The stand-ins of the page's build against the standard forms of this one.
#ifdef ARDENMERE_FLOAT_CHARCONV
namespace
{
std::string Fixed(double value, bool withPrintf)
{
    char text[400];
    const auto [end, error] =
        withPrintf ? FormatFixedThreeWithPrintf(value, text, text + sizeof text)
                   : std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
    EXPECT_EQ(error, std::errc());
    return std::string(text, end);
}
} // namespace

TEST(Portable, FixedThreeDecimalsWithPrintfAreThoseOfToChars)
{
#ifdef _WIN32
    GTEST_SKIP() << "the page is built with Emscripten, whose C library is not Windows'";
#endif
    // Exact ties round to even, as both do; the rest at random over every
    // finite bit pattern and over the sizes a save holds.
    std::vector<double> values = {
        0.0,     -0.0,    0.0005, 0.0015, 0.0625,
        0.1875,  -0.0625, 0.9995, 1e308,  DBL_MAX,
        DBL_MIN, 2.5,     -0.25,  1e10,   std::numeric_limits<double>::denorm_min()};
    std::mt19937_64 random(7);
    while (values.size() < 50000)
    {
        double value = 0;
        const std::uint64_t bits = random();
        std::memcpy(&value, &bits, sizeof value);
        if (std::isfinite(value))
            values.push_back(value);
        values.push_back(static_cast<double>(random() % 2000000) / 16.0 - 50000.0);
    }
    for (const double value : values)
        ASSERT_EQ(Fixed(value, true), Fixed(value, false)) << value;
    char small[4];
    EXPECT_EQ(FormatFixedThreeWithPrintf(12.5, small, small + sizeof small).ec,
              std::errc::value_too_large);
}

TEST(Portable, DecimalsParsedWithStrtodAreThoseOfFromChars)
{
#ifdef _WIN32
    GTEST_SKIP() << "the page is built with Emscripten, whose C library is not Windows'";
#endif
    // The reader hands over digits with at most one point; beyond the range of
    // a double both say so and leave the value alone.
    const std::vector<std::string> texts = {
        "12345678901234567890",
        "0.30000000000000000555",
        "9007199254740993",
        std::string(400, '9'),
        std::string(310, '1') + ".5",
        "0." + std::string(400, '0') + "1",
        "0." + std::string(320, '0') + "4940656458412465441765",
        "0." + std::string(307, '0') + "22250738585072011",
        "0.0000000000000000000000",
        "1.",
    };
    for (const std::string& text : texts)
    {
        double expected = -1.0;
        double parsed = -1.0;
        const auto standard = std::from_chars(text.data(), text.data() + text.size(), expected);
        const auto shim = ParseDecimalWithStrtod(text, parsed);
        EXPECT_EQ(shim.ec, standard.ec) << text;
        EXPECT_EQ(shim.ptr, standard.ptr) << text;
        EXPECT_EQ(parsed, expected) << text;
    }
}
#endif
