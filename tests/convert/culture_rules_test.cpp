#include "convert/convert_support.h"
#include "convert/node_queries.h"
#include "convert/save_converter.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Culture groups as Cultures.txt holds them. An entry's first word is not its
// own name, so a fallback to the first word is visible; "shared" is listed by
// one entry before another entry is named by it; "counted" and "nested" hold
// no words.
const char* const kCultureGroups = R"(cultures =
{
    gallic = { walloon french }
    frankish = { burgundian flemish }
    anglo = { english anglosaxon }
    iberic = { castilian iberian }
    A = { B1 B2 B3 }
    first = { p1 shared }
    shared = { s1 }
    counted = { 1 2 }
    nested = { inner = { x } }
}
)";

class CultureRulesTest : public ::testing::Test
{
protected:
    CultureRulesTest() : m_cultures(LoadScript(kCultureGroups))
    {
        m_converter.UseCultureTables(FindFirst(m_cultures->m_root.get(), "cultures", 0), nullptr);
    }

    std::unique_ptr<CScriptFile> m_cultures;
    CSaveConverter m_converter;
};

TEST_F(CultureRulesTest, CityCultureTakesTheFirstRuleThatApplies)
{
    struct Case
    {
        std::string country;
        std::string source;
        std::int32_t province;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // Canadian provinces, ahead of every other rule and at the range ends.
        {"", "french", 94, "franco_canadian"},
        {"", "french", 98, "franco_canadian"},
        {"dixie", "french", 105, "franco_canadian"},
        {"yankee", "french", 111, "franco_canadian"},
        {"walloon", "french", 113, "franco_canadian"},
        {"", "french", 136, "franco_canadian"},
        {"yankee", "anglosaxon", 95, "anglo_canadian"},
        {"", "anglosaxon", 130, "anglo_canadian"},
        // The gaps between the Canadian ranges leave it to the table.
        {"", "french", 93, "walloon"},
        {"", "french", 99, "walloon"},
        {"dixie", "french", 100, "walloon"},
        {"", "french", 104, "walloon"},
        {"", "french", 112, "walloon"},
        {"", "anglosaxon", 112, "english"},
        {"", "french", 137, "walloon"},
        {"yankee", "french", 100, "yankee"},
        // Southern provinces of an American country.
        {"dixie", "french", 50, "dixie"},
        {"yankee", "anglosaxon", 45, "dixie"},
        {"yankee", "iberian", 57, "dixie"},
        {"dixie", "iberian", 61, "dixie"},
        {"yankee", "french", 65, "dixie"},
        {"dixie", "french", 58, "walloon"},
        {"yankee", "french", 60, "yankee"},
        {"dixie", "iberian", 66, "castilian"},
        {"yankee", "walloon", 50, "yankee"},
        {"dixie", "walloon", 50, "walloon"},
        {"walloon", "french", 50, "walloon"},
        // A Yankee country keeps its culture before the table is asked.
        {"yankee", "A", 200, "yankee"},
        {"yankee", "unlisted", 200, "yankee"},
        // The table: the country culture when the entry lists it, else the first word.
        {"B2", "A", 200, "B2"},
        {"X", "A", 200, "B1"},
        {"", "A", 200, "B1"},
        {"B2", "B3", 200, "B2"},
        {"X", "B3", 200, "B1"},
        {"b2", "A", 200, "B1"},
        {"", "shared", 200, "p1"},
        {"B2", "unlisted", 200, ""},
        {"", "French", 95, ""},
        {"", "", 200, ""},
        // Entries without words have no first word.
        {"1", "counted", 200, ""},
        {"x", "nested", 200, ""},
        {"", "x", 200, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.country + " / " + c.source + " / " + std::to_string(c.province));
        EXPECT_EQ(m_converter.CityCulture(c.country, c.source, c.province), c.expected);
    }
}

TEST_F(CultureRulesTest, TableCultureKeepsItsWordUnlessTheCountryCultureIsListed)
{
    struct Case
    {
        std::string country;
        std::string table;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"B2", "B3", "B2"},
        {"X", "B3", "B3"},
        {"B2", "A", "B2"},
        {"X", "A", "A"},
        {"", "A", "A"},
        {"b2", "A", "A"},
        {"B2", "unlisted", "unlisted"},
        {"walloon", "french", "walloon"},
        {"burgundian", "french", "french"},
        // No Canadian or American rules here.
        {"yankee", "french", "french"},
        {"dixie", "iberian", "iberian"},
        {"p1", "shared", "p1"},
        {"s1", "shared", "shared"},
        {"1", "counted", "counted"},
        {"x", "nested", "nested"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.country + " / " + c.table);
        EXPECT_EQ(m_converter.TableCulture(c.country, c.table), c.expected);
    }
}

TEST(CultureRules, CultureRulesWithoutCultureGroups)
{
    // A Cultures.txt without "cultures" leaves the table unset; nothing matches.
    CSaveConverter converter;
    EXPECT_EQ(converter.CityCulture("B2", "A", 200), "");
    EXPECT_EQ(converter.CityCulture("dixie", "french", 50), "dixie");
    EXPECT_EQ(converter.TableCulture("B2", "A"), "A");
}

TEST(CultureRules, PopulationFactorByRowAndYearFactor)
{
    // The factor of a province at each year factor a start year can give.
    const auto factors = [](std::int32_t province)
    {
        CSaveConverter converter;
        std::vector<double> found;
        for (const double yearFactor : {1.0, 1.5, 2.0})
        {
            converter.SetYearFactor(yearFactor);
            found.push_back(converter.PopulationFactor(province));
        }
        return found;
    };

    // A fixed row gives its factor whatever the year; the first and last
    // province of each row.
    const std::pair<std::int32_t, double> fixedRows[] = {
        {791, 0.333}, {794, 0.333}, {1498, 0.333}, {1502, 0.333}, {510, 2.0},   {513, 2.0},
        {578, 2.0},   {634, 2.0},   {1573, 2.0},   {1586, 2.0},   {1544, 1.25}, {1594, 1.25},
        {1598, 1.25}, {1608, 1.25}, {137, 1.0},    {161, 1.0},    {175, 1.0},   {235, 1.0},
        {679, 1.0},   {682, 1.0},   {689, 1.0},    {731, 1.0},    {752, 1.0},   {772, 1.0},
        {790, 1.0},   {796, 1.0},   {816, 1.0},    {1485, 1.0},   {1486, 1.0},
    };
    for (const auto& [province, factor] : fixedRows)
    {
        SCOPED_TRACE(province);
        EXPECT_EQ(factors(province), std::vector<double>(3, factor));
    }

    // A row that depends on the year: an earlier start and a late one each have
    // rows of their own, and a province may be in either or both; where it is
    // in none, it gets the default of its start.
    struct Case
    {
        std::int32_t province;
        double early;  // year factor 1.0
        double middle; // year factor 1.5
        double late;   // year factor 2.0
    };
    // clang-format off
    const std::vector<Case> cases = {
        // In a late row only.
        {683, 0.5, 0.75, 1.633}, {688, 0.5, 0.75, 1.633},
        // In an early row and a late one.
        {640, 1.333, 1.333, 4.225}, {644, 1.333, 1.333, 4.225}, {645, 2.255, 2.255, 4.225},
        {661, 2.255, 2.255, 4.225}, {662, 1.25, 1.25, 4.225}, {678, 1.25, 1.25, 4.225},
        {1553, 2.255, 2.255, 4.225}, {1560, 2.255, 2.255, 4.225}, {1567, 2.255, 2.255, 4.225},
        {539, 1.25, 1.25, 2.225}, {576, 1.25, 1.25, 2.225}, {1, 1.25, 1.25, 1.633},
        {23, 1.25, 1.25, 1.633}, {36, 1.25, 1.25, 1.633}, {136, 1.25, 1.25, 1.633},
        {822, 1.25, 1.25, 1.633}, {1473, 1.25, 1.25, 1.633}, {1481, 1.25, 1.25, 1.633},
        // In an early row only.
        {1545, 1.25, 1.25, 1.0}, {1552, 1.25, 1.25, 1.0},
        // The one province with a default of its own, at the earliest start only.
        {27, 0.255, 0.75, 1.0},
    };
    // clang-format on
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.province);
        EXPECT_EQ(factors(c.province), (std::vector<double>{c.early, c.middle, c.late}));
    }

    // Every province no row holds, the numbers just outside the rows included,
    // gets the default of its start: 0.5, 0.75 or 1.
    // clang-format off
    const std::int32_t outside[] = {
        0, -5, 24, 26, 28, 35, 162, 236, 509, 538, 577,
        639, 795, 821, 823, 1482, 1497, 1503, 1568, 1597, 1609,
    };
    // clang-format on
    for (const std::int32_t province : outside)
    {
        SCOPED_TRACE(province);
        EXPECT_EQ(factors(province), (std::vector<double>{0.5, 0.75, 1.0}));
    }
}

} // namespace
