/*
 * Tests the step that turns a country's technology levels into items of the new country.
 * ConvertTechnology reads four levels and a group, hands the truncated levels back through its two
 * pair arguments, and ends in one of two results: a primitive flag with two goods, or a list of
 * numbers with a larger stock of goods. BuildTechApps and AddStartingGoods are also called
 * directly, to check the list and the stock level by level. The converter keeps a running total of
 * listed numbers, so near MaxTechEntries a result depends on earlier calls on the same converter.
 */
#include "convert/convert_support.h"
#include "convert/save_converter.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{

// std::to_string writes six decimals, so trailing zeros are cut: 39.900000 becomes 39.9. The point
// stops the trimming, which keeps the zero in 30.000000; the remaining "30." then loses its point.
std::string Number(double value)
{
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.')
        text.pop_back();
    return text;
}

// An Orvane country whose technology block holds the four levels and the group.
std::string TechnologyCountry(double land, double naval, double trade, double infra,
                              const std::string& group)
{
    std::string text = "country =\n{\n    technology =\n    {\n";
    text += "        land = { level = " + Number(land) + " }\n";
    text += "        naval = { level = " + Number(naval) + " }\n";
    text += "        trade = { level = " + Number(trade) + " }\n";
    text += "        infra = { level = " + Number(infra) + " }\n";
    // An empty group leaves the entry out instead of writing an empty value. Other names go in
    // verbatim, so a case can bring its own quotes.
    if (!group.empty())
        text += "        group = " + group + "\n";
    text += "    }\n}\n";
    return text;
}

// Convert uses the fixture's one converter, so error counts and the listed total carry over
// between calls within a test.
class Technology : public CCountryStepTest
{
protected:
    CScriptNode* Convert(const std::string& text)
    {
        CScriptNode* country = NewCountry();
        m_converter.ConvertTechnology(country, Source(text), m_landNaval, m_tradeInfra);
        return country;
    }

    // Starting values that no case expects, so a pair left unwritten shows up; a missing level has
    // to come back as 0.
    std::pair<std::int32_t, std::int32_t> m_landNaval{-99, -99};
    std::pair<std::int32_t, std::int32_t> m_tradeInfra{-99, -99};
};

TEST_F(Technology, PrimitiveDecisionUsesGroupLevelsAndLateStart)
{
    struct Case
    {
        std::string group;
        double land, naval, trade, infra;
        double yearFactor;
        bool primitive;
    };
    // Without a group and at factor 1, land and naval must be below 40, trade below 6 and infra
    // below 5. The orthodox group adds one to trade and infra before the comparison: 4 and 3 pass
    // as 5 and 4, while 6 and 5 fail as 7 and 6. Factors of 1.5 and 2 loosen both limits, so 7 and
    // 6 pass, though trade 8 still fails. The latin cases are not primitive even with all levels
    // at 0, quoted or not.
    const std::vector<Case> cases = {
        {"", 30, 30, 5, 4, 1.0, true},
        {"", 30, 30, 6, 4, 1.0, false}, // 6 > 6 fails
        {"", 30, 30, 5, 5, 1.0, false}, // 5 > 5 fails
        {"muslim", 30, 30, 5, 4, 1.0, true},
        {"Latin", 30, 30, 5, 4, 1.0, true}, // the group compares case-sensitively
        {"latin", 0, 0, 0, 0, 1.0, false},
        {"latin", 0, 0, 0, 0, 2.0, false},
        {"\"latin\"", 0, 0, 0, 0, 1.0, false},
        {"orthodox", 30, 30, 6, 5, 1.0, false}, // 6 > 1 + 6 fails
        {"orthodox", 30, 30, 4, 3, 1.0, true},
        {"orthodox", 30, 30, 6, 5, 2.0, true},
        {"", 30, 30, 7, 6, 2.0, true},
        {"", 30, 30, 7, 6, 1.5, true},
        {"", 30, 30, 7, 6, 1.0, false},
        {"", 30, 30, 8, 6, 2.0, false},
        {"", 39.9, 39.9, 5.5, 4.5, 1.0, true},
        {"", 40, 30, 0, 0, 1.0, false},
        {"", 30, 40, 0, 0, 1.0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("group '" + c.group + "' levels " + Number(c.land) + " " + Number(c.naval) +
                     " " + Number(c.trade) + " " + Number(c.infra) + " year factor " +
                     Number(c.yearFactor));
        // The year factor is converter state and has to be set before the conversion; a new
        // converter per case also restarts the error count.
        CSaveConverter converter;
        converter.SetYearFactor(c.yearFactor);
        CScriptNode* country = NewCountry();
        converter.ConvertTechnology(
            country, Source(TechnologyCountry(c.land, c.naval, c.trade, c.infra, c.group)),
            m_landNaval, m_tradeInfra);

        if (c.primitive)
        {
            // Comparing the full text also proves that a primitive country gets no techapps and
            // none of the standard goods.
            EXPECT_EQ(WriteItems(*country), "primitive = yes\n"
                                            "resources = \n"
                                            "{\n"
                                            "    iron = 10\n"
                                            "    wool = 30\n"
                                            "}\n");
        }
        else
        {
            EXPECT_EQ(Child(country, "primitive"), nullptr);
            EXPECT_NE(Child(country, "techapps"), nullptr);
            EXPECT_NE(Child(country, "resources"), nullptr);
        }
        EXPECT_EQ(converter.Errors(), 0);
    }
}

TEST_F(Technology, AdvancedCountryGetsTechappsAndStandardGoods)
{
    // The counts are 1 for land 41, 1 for naval 40, and 4 each for trade 7 and infra 8. Their sum
    // of 10 divided by 4 gives the two closing numbers, 4001 and 4101. Machine parts are 5 * 8 -
    // 25 = 15.
    const CScriptNode* country = Convert(TechnologyCountry(41, 40, 7, 8, "muslim"));

    EXPECT_EQ(WriteItems(*country), "techapps = \n"
                                    "{\n"
                                    "    1001 2001 3001 3101 3201 3301 5001 5101 5201 5301 4001 "
                                    "4101\n"
                                    "}\n"
                                    "resources = \n"
                                    "{\n"
                                    "    cement = 100\n"
                                    "    lumber = 100\n"
                                    "    steel = 50\n"
                                    "    coal = 10\n"
                                    "    wine = 100\n"
                                    "    canned_food = 100\n"
                                    "    luxury_clothes = 20\n"
                                    "    small_arms = 80\n"
                                    "    explosives = 50\n"
                                    "    liquor = 45\n"
                                    "    machine_parts = 15\n"
                                    "    artillery = 50\n"
                                    "    clipper_convoy = 2\n"
                                    "}\n");
    EXPECT_EQ(m_landNaval, std::make_pair(41, 40));
    EXPECT_EQ(m_tradeInfra, std::make_pair(7, 8));
    EXPECT_EQ(m_converter.Errors(), 0);
}

TEST_F(Technology, AdvancedCountryWithoutTechnologyNumbersGetsAnEmptyList)
{
    // A latin country is never primitive; at these levels every count is 0 or less.
    const CScriptNode* country = Convert(TechnologyCountry(30, 30, 5, 5, "latin"));

    // The item has to exist even with nothing to list, and is written as an empty block.
    const CScriptNode* techapps = Child(country, "techapps");
    ASSERT_NE(techapps, nullptr);
    EXPECT_TRUE(techapps->Numbers().empty());
    EXPECT_TRUE(WriteItems(*country).starts_with("techapps = \n{\n}\nresources = \n{\n"));
}

TEST_F(Technology, LevelsAreTruncatedTowardZeroAndSaturate)
{
    // Levels of 1e12 do not fit 32 bits and are held at the nearest limit, since converting such a
    // double directly is undefined in C++.
    Convert(TechnologyCountry(41.7, -3.7, 1e12, -1e12, "latin"));

    EXPECT_EQ(m_landNaval, std::make_pair(41, -3));
    EXPECT_EQ(m_tradeInfra, std::make_pair(std::numeric_limits<std::int32_t>::max(),
                                           std::numeric_limits<std::int32_t>::min()));
}

// Levels are found only along the path country, technology, area, level, and a miss at any step
// yields 0. In the first-match case land is 41 from the first entry, and the second technology
// block is not searched, so naval stays 0. The nested latin group is not seen either, which is why
// that country still turns out primitive.
TEST_F(Technology, LevelsAreReadOnlyFromDirectEntries)
{
    struct Case
    {
        std::string name;
        std::string text;
        std::pair<std::int32_t, std::int32_t> landNaval;
        std::pair<std::int32_t, std::int32_t> tradeInfra;
        bool primitive;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"no technology", "country = { tag = ENG }\n", {0, 0}, {0, 0}, true},
        {"levels below the country itself",
         "country = { land = { level = 50 } region = { technology = { land = { level = 50 } } } }\n",
         {0, 0}, {0, 0}, true},
        {"level nested below an area",
         "country = { technology = { land = { detail = { level = 50 } } naval = { level = 45 } } }\n",
         {0, 45}, {0, 0}, false},
        {"level without a number",
         "country = { technology = { land = { level = high } naval = { level = { x = 45 } } } }\n",
         {0, 0}, {0, 0}, true},
        {"first match of each entry counts",
         "country = { technology = { land = { level = 41 level = 10 } land = { level = 2 } } "
         "technology = { naval = { level = 50 } } }\n",
         {41, 0},
         {0, 0},
         false},
        {"group nested below the technology block is not read",
         "country = { technology = { trade = { level = 1 } extra = { group = latin } } }\n",
         {0, 0}, {1, 0}, true},
    };
    // clang-format on
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const CScriptNode* country = Convert(c.text);

        EXPECT_EQ(m_landNaval, c.landNaval);
        EXPECT_EQ(m_tradeInfra, c.tradeInfra);
        EXPECT_EQ(Child(country, "primitive") != nullptr, c.primitive);
    }
    EXPECT_EQ(m_converter.Errors(), 0);
}

// Trade and infra give two numbers per level above 5 and 6, so trade 13 gives 16 numbers. A list
// runs through five numbers in steps of 100, then starts again one higher and goes on without
// another restart: 3001 to 3401, then 3002 upward. That is why the 16th trade number is 4002,
// ahead of the combined group, which starts at 4001.
TEST_F(Technology, BuildTechAppsListsEachGroupInOrder)
{
    struct Case
    {
        std::string name;
        std::int32_t land, naval, trade, infra;
        // The combined group's size is the sum of the four counts divided by 4, at most six: 16 /
        // 4 = 4 in the trade 13 case.
        std::vector<std::int32_t> expected;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"one or four of each", 41, 40, 7, 8,
         {1001, 2001, 3001, 3101, 3201, 3301, 5001, 5101, 5201, 5301, 4001, 4101}},
        {"negative counts contribute nothing", 30, 30, 6, 5, {3001, 3101}},
        {"nothing at the lowest levels", 0, 0, 0, 0, {}},
        {"land and naval past five entries",
         60,
         60,
         5,
         6,
         {1001, 1101, 1201, 1301, 1401, 1002, 2001, 2101, 2201, 2301, 2401, 2002, 2102, 2202, 4001,
          4101, 4201}},
        {"trade 13", 37, 37, 13, 6, {3001, 3101, 3201, 3301, 3401, 3002, 3102, 3202, 3302, 3402,
                                     3502, 3602, 3702, 3802, 3902, 4002, 4001, 4101, 4201, 4301}},
        // 14 + 14 entries give a combined count of 7, capped at six.
        {"combined group capped", 37, 37, 12, 13, {3001, 3101, 3201, 3301, 3401, 3002, 3102,
                                                   3202, 3302, 3402, 3502, 3602, 3702, 3802,
                                                   5001, 5101, 5201, 5301, 5401, 5002, 5102,
                                                   5202, 5302, 5402, 5502, 5602, 5702, 5802,
                                                   4001, 4101, 4201, 4301, 4401, 4002}},
        // Land -9 lowers the combined sum from 14 to 5.
        {"negative counts enter the combined sum", 0, 37, 12, 6,
         {3001, 3101, 3201, 3301, 3401, 3002, 3102, 3202, 3302, 3402, 3502, 3602, 3702, 3802, 4001}},
    };
    // clang-format on
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CSaveConverter converter;
        EXPECT_EQ(converter.BuildTechApps(c.land, c.naval, c.trade, c.infra), c.expected);
        EXPECT_EQ(converter.Errors(), 0);
    }
}

// The amount is 5 * infra - 25, and the item is added only when that is above zero: infra 5 gives
// 0 and no item, infra 6 gives 5.
TEST_F(Technology, StartingGoodsMachinePartsFollowInfra)
{
    struct Case
    {
        std::int32_t infra;
        std::optional<double> machineParts;
    };
    // The lowest 32-bit value is written as a subtraction because 2147483648 on its own does not
    // fit a 32-bit int.
    const std::vector<Case> cases = {
        {0, std::nullopt},
        {5, std::nullopt},
        {6, 5.0},
        {8, 15.0},
        {-2147483647 - 1, std::nullopt},
        // A saturated level must not wrap around in the arithmetic.
        {2147483647, 5.0 * 2147483647.0 - 25.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("infra " + std::to_string(c.infra));
        CScriptNode resources;
        resources.m_kind = KindBlock;
        m_converter.AddStartingGoods(&resources, c.infra);

        std::vector<std::string> keys;
        for (const auto& child : resources.Children())
            keys.emplace_back(child->Name());
        std::vector<std::string> expected = {
            "cement",         "lumber",     "steel",      "coal",   "wine",      "canned_food",
            "luxury_clothes", "small_arms", "explosives", "liquor", "artillery", "clipper_convoy"};
        if (c.machineParts)
            expected.insert(expected.begin() + 10, "machine_parts");
        EXPECT_EQ(keys, expected);

        const CScriptNode* parts = Child(&resources, "machine_parts");
        // If the item is missing, the key comparison above has already failed, so only the value
        // checks are skipped.
        if (c.machineParts && parts)
        {
            ASSERT_EQ(parts->Numbers().size(), 1u);
            EXPECT_DOUBLE_EQ(parts->Numbers()[0], *c.machineParts);
            EXPECT_TRUE(parts->m_noBraces);
        }
    }
}

TEST_F(Technology, HugeLevelsStopAtTheTechEntryBound)
{
    const CScriptNode* country = Convert(TechnologyCountry(1e12, 1e12, 1e12, 1e12, "latin"));

    const CScriptNode* techapps = Child(country, "techapps");
    ASSERT_NE(techapps, nullptr);
    const std::size_t listed = techapps->Numbers().size();
    EXPECT_LE(listed, static_cast<std::size_t>(MaxTechEntries));
    // Running into the bound counts as one error and cuts the list short without ending the
    // conversion.
    EXPECT_EQ(m_converter.Errors(), 1);
    // The country is still written whole after its list.
    EXPECT_NE(Child(country, "resources"), nullptr);

    // The bound holds for the whole run: later countries add no further
    // numbers beyond it and no further error.
    const std::vector<std::int32_t> later = m_converter.BuildTechApps(41, 40, 7, 8);
    EXPECT_LE(listed + later.size(), static_cast<std::size_t>(MaxTechEntries));
    EXPECT_EQ(m_converter.Errors(), 1);
}

TEST_F(Technology, TechEntryBoundIsSharedByAllCountries)
{
    // Each call alone stays within the bound; together they exceed it.
    const std::int32_t land = 37 + 2'300'000; // 600,300 land entries
    // At 0 the other three levels have negative counts and list nothing themselves, so nearly all
    // numbers here come from land.
    const std::vector<std::int32_t> first = m_converter.BuildTechApps(land, 0, 0, 0);
    EXPECT_GE(first.size(), 600'000u);
    EXPECT_EQ(m_converter.Errors(), 0);

    const std::vector<std::int32_t> second = m_converter.BuildTechApps(land, 0, 0, 0);
    // The second list gets only what the first left of the bound, so the cut and its error appear
    // here.
    EXPECT_LE(first.size() + second.size(), static_cast<std::size_t>(MaxTechEntries));
    EXPECT_LT(second.size(), first.size());
    EXPECT_EQ(m_converter.Errors(), 1);
}
} // namespace
