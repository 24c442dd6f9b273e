/*
 * Tests how ConvertArmies turns the unit blocks of a source country into numbered units and
 * divisions of a target country. A converting test builds its target with NewCountry, feeds source
 * text through Convert and reads the result back from the target tree. The converter carries its
 * object numbers from one country to the next, so the tests that check ids depend on the number it
 * starts from.
 */
#include "convert/convert_support.h"
#include "convert/save_converter.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Gives -1 for a missing node, a missing child or a child without numbers, so a failed lookup
// shows as a mismatch in a test instead of a null access. Of several numbers only the first
// counts.
double Number(const CScriptNode* node, const std::string& name)
{
    const CScriptNode* child = node ? Child(node, name) : nullptr;
    return child && !child->Numbers().empty() ? child->Numbers()[0] : -1;
}

// The number sits one level down: in id = { type = 19400 id = 2 } the outer block is found first
// and its inner id gives 2.
double Id(const CScriptNode* node)
{
    return Number(Child(node, "id"), "id");
}

// A division as its written type, with "+extra" when it has one.
std::vector<std::string> Kinds(const CScriptNode* unit)
{
    std::vector<std::string> kinds;
    for (const CScriptNode* division : Children(unit, "division"))
    {
        std::string kind = Word(division, "type");
        if (Child(division, "extra"))
            kind += "+" + Word(division, "extra");
        kinds.push_back(kind);
    }
    return kinds;
}

// Looks at the country's direct children only and keeps their order. The pointers refer into the
// country's tree and own nothing.
std::vector<const CScriptNode*> Units(const CScriptNode* country)
{
    std::vector<const CScriptNode*> units;
    for (const auto& child : country->Children())
        if (child->Name() == "landunit" || child->Name() == "navalunit")
            units.push_back(child);
    return units;
}

// One unit or division in writing order, flattened so that a mismatch prints readably.
struct Written
{
    std::string key;
    std::string name;
    double location;
    double id;
    bool operator==(const Written&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Written& w)
{
    return out << "{" << w.key << " " << w.name << " @" << w.location << " #" << w.id << "}";
}

// Orvane 10 to 15 lead to the provinces that units are moved off.
const std::string ProvinceText = "1 \"Wessex\" 300 301\n"
                                 "2 \"Kent\" 302\n"
                                 "10 \"Aa\" 255\n"
                                 "11 \"Bb\" 840\n"
                                 "12 \"Cc\" 815\n"
                                 "13 \"Dd\" 1616\n"
                                 "14 \"Ee\" 1401\n"
                                 "15 \"Ff\" 1551\n"
                                 "16 \"Gg\" 400 255\n"
                                 "17 \"Hh\" 234\n";

// GoogleTest builds a new fixture for each test, so numbering starts over at 2 every time. The
// countries a test makes hang under m_targetRoot and stay readable until the test ends.
class Armies : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_provinces = LoadProvinces(ProvinceText);
        // Objects are numbered from 2, as after the POP total of a run without POPs.
        m_converter.NumberFrom(2);
    }

    // A target country holding the items of `templateText`, as the country
    // step leaves it before its armies are converted.
    CScriptNode* NewCountry(const std::string& templateText = "culture = { type = british }")
    {
        CScriptNode* country = m_targetRoot.AddChild("country", StateClosed);
        country->m_kind = KindBlock;
        const auto items = LoadScript(templateText);
        // The parsed tree goes when this method returns, so its items are copied in at full depth.
        // A text that yields no root leaves the country empty.
        if (items->m_root)
            items->m_root->CopyInto(country, DepthUnlimited);
        return country;
    }

    // Converts the armies of an Orvane country holding `sourceText`.
    void Convert(CSaveConverter& converter, CScriptNode* target, const std::string& sourceText,
                 std::int32_t land = 40)
    {
        // The wrapper makes the source country the first child of the root. This tree goes on
        // return, so whatever the tests read later has to be held by the target.
        const auto source = LoadScript("country =\n{\n" + sourceText + "\n}\n");
        converter.ConvertArmies(*m_provinces, target, source->m_root->Children()[0], land, 0);
    }
    void Convert(CScriptNode* target, const std::string& sourceText, std::int32_t land = 40)
    {
        Convert(m_converter, target, sourceText, land);
    }

    CSaveConverter m_converter;
    CScriptNode m_targetRoot;
    std::unique_ptr<CProvinceMap> m_provinces;
};

// Only a fraction above one half rounds up: 2.5 gives 2 and 2.6 gives 3. Negative values lose
// their fraction, so -0.7 gives 0 and -1.6 gives -1. Results outside the int32 range stop at its
// ends, as 1e11 does at Max, and NaN counts as 0.
TEST_F(Armies, RoundCountRoundsHalvesDownAndSaturates)
{
    constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t Min = std::numeric_limits<std::int32_t>::min();
    struct Case
    {
        double value;
        std::int32_t expected;
    };
    const std::vector<Case> cases{
        {2.5, 2},     {2.6, 3},         {0.5, 0},   {0.0, 0},    {1.0, 1},
        {3.49, 3},    {-0.7, 0},        {-1.6, -1}, {1e11, Max}, {2147483647.9, Max},
        {-1e11, Min}, {std::nan(""), 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(CSaveConverter::RoundCount(c.value), c.expected);
    }
}

// The expected lists follow a fixed order of arms, whatever the order in the source: infantry,
// artillery, cavalry on land and manowar, frigate, clipper_transport at sea. A land unit ignores
// ships and a naval unit ignores land troops.
TEST_F(Armies, DivisionsPerArm)
{
    struct Case
    {
        std::string unit;
        std::vector<std::string> kinds;
    };
    // Ten thousand men make one division: 26000 infantry is 2.6 and gives three, 14000 cavalry is
    // 1.4 and gives one. Guns count 0.014 each, so 50, 100, 150 and 200 give 0.7, 1.4, 2.1 and
    // 2.8, truncated to 0, 1, 2 and 2. A ship counts 0.2, so 8 warships are 1.6 and give two
    // divisions. Of repeated keys the first counts, while a word in place of a number or a key
    // inside a nested block adds nothing.
    const std::vector<Case> cases{
        // Artillery is typed infantry and marked; 0.4 cavalry rounds to none.
        {"landunit = { location = 1 inf = 26000 cav = 4000 art = 100 }",
         {"infantry", "infantry", "infantry", "infantry+artillery"}},
        {"landunit = { location = 1 art = 50 cav = 16000 }", {"cavalry", "cavalry"}},
        {"landunit = { location = 1 art = 150 }", {"infantry+artillery", "infantry+artillery"}},
        // Artillery truncates: 2.8 is two divisions.
        {"landunit = { location = 1 art = 200 }", {"infantry+artillery", "infantry+artillery"}},
        {"landunit = { location = 1 inf = many cav = 14000 }", {"cavalry"}},
        {"landunit = { location = 1 inf = 10000 inf = 30000 }", {"infantry"}},
        {"landunit = { location = 1 detail = { inf = 30000 } cav = 10000 }", {"cavalry"}},
        {"landunit = { location = 1 warships = 30 inf = 10000 }", {"infantry"}},
        // Ships count double: 0.6 is one division, 0.4 and 0.2 none.
        {"navalunit = { location = 1 warships = 3 galleys = 2 transports = 1 }", {"manowar"}},
        {"navalunit = { location = 1 warships = 8 galleys = 3 transports = 8 }",
         {"manowar", "manowar", "frigate", "clipper_transport", "clipper_transport"}},
        {"navalunit = { location = 1 inf = 30000 galleys = 13 }",
         {"frigate", "frigate", "frigate"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.unit);
        CScriptNode* country = NewCountry();
        Convert(country, c.unit);
        const auto units = Units(country);
        ASSERT_EQ(units.size(), 1u);
        EXPECT_EQ(units[0]->Name(), c.unit.substr(0, c.unit.find(' ')));
        EXPECT_EQ(Kinds(units[0]), c.kinds);
    }
    EXPECT_EQ(m_converter.Errors(), 0);
}

TEST_F(Armies, FirstLandTypeFollowsTheLandLevel)
{
    struct Case
    {
        std::int32_t land;
        std::string type;
    };
    // 35 and 36 sit on the two sides of the switch, and -4 shows that a level below zero also
    // gives irregular. The artillery division stays infantry at each level.
    for (const auto& c : {Case{35, "irregular"}, Case{-4, "irregular"}, Case{36, "infantry"}})
    {
        SCOPED_TRACE(c.land);
        CScriptNode* country = NewCountry();
        Convert(country, "landunit = { location = 1 inf = 10000 art = 100 }", c.land);
        const auto units = Units(country);
        ASSERT_EQ(units.size(), 1u);
        EXPECT_EQ(Kinds(units[0]), (std::vector<std::string>{c.type, "infantry+artillery"}));
        EXPECT_EQ(Word(Children(units[0], "division")[0], "name"),
                  "\"1. " + c.type + " division\"");
    }
}

TEST_F(Armies, WritesTheUnitAndItsDivisions)
{
    CScriptNode* country = NewCountry();
    // Province 10 leads to 255, and units bound for 255 are put in 234, as are their divisions.
    // The unit takes id 2 and its three divisions 3, 4 and 5, which leaves 6 as the next.
    Convert(country, "landunit = { name = \"First Army\" location = 10 inf = 10000 art = 100 cav = "
                     "10000 }");
    const auto units = Units(country);
    ASSERT_EQ(units.size(), 1u);
    std::ostringstream written;
    units[0]->Write(written, 0);
    // The artillery division keeps its arm in the name and in "extra".
    EXPECT_EQ(written.str(), "landunit = \n"
                             "{\n"
                             "    name = \"First Army\"\n"
                             "    location = 234\n"
                             "    id = \n"
                             "    {\n"
                             "        type = 19400\n"
                             "        id = 2\n"
                             "    }\n"
                             "    division = \n"
                             "    {\n"
                             "        name = \"1. infantry division\"\n"
                             "        type = infantry\n"
                             "        id = \n"
                             "        {\n"
                             "            type = 19400\n"
                             "            id = 3\n"
                             "        }\n"
                             "        quality = regular\n"
                             "        location = 234\n"
                             "        culture = british\n"
                             "        strength = 100\n"
                             "    }\n"
                             "    division = \n"
                             "    {\n"
                             "        name = \"2. artillery division\"\n"
                             "        type = infantry\n"
                             "        id = \n"
                             "        {\n"
                             "            type = 19400\n"
                             "            id = 4\n"
                             "        }\n"
                             "        quality = regular\n"
                             "        location = 234\n"
                             "        extra = artillery\n"
                             "        culture = british\n"
                             "        strength = 100\n"
                             "    }\n"
                             "    division = \n"
                             "    {\n"
                             "        name = \"3. cavalry division\"\n"
                             "        type = cavalry\n"
                             "        id = \n"
                             "        {\n"
                             "            type = 19400\n"
                             "            id = 5\n"
                             "        }\n"
                             "        quality = regular\n"
                             "        location = 234\n"
                             "        culture = british\n"
                             "        strength = 100\n"
                             "    }\n"
                             "}\n");
    EXPECT_EQ(m_converter.NextId(), 6);
}

TEST_F(Armies, UnitsMoveOffRelocatedProvinces)
{
    struct Case
    {
        std::string location;
        double expected;
    };
    // Some targets are swapped for another province: 11 leads to 840, yet its unit stands in 843.
    // Province 16 lists 400 before 255, and the first target is taken, so nothing moves. Province
    // 17 leads to 234 directly. A fractional location is truncated: 2.9 means province 2 and gives
    // 302.
    const std::vector<Case> cases{
        {"10", 234},  {"11", 843}, {"12", 814}, {"13", 1617}, {"14", 1400},
        {"15", 1552}, {"16", 400}, {"17", 234}, {"1", 300},   {"2.9", 302},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.location);
        CScriptNode* country = NewCountry();
        Convert(country, "landunit = { location = " + c.location + " inf = 20000 }");
        const auto units = Units(country);
        ASSERT_EQ(units.size(), 1u);
        EXPECT_EQ(Number(units[0], "location"), c.expected);
        const auto divisions = Children(units[0], "division");
        ASSERT_EQ(divisions.size(), 2u);
        for (const CScriptNode* division : divisions)
            EXPECT_EQ(Number(division, "location"), c.expected);
    }
}

TEST_F(Armies, DivisionsAreNumberedPerCountryAndIdsFollowWritingOrder)
{
    m_converter.NumberFrom(501);
    CScriptNode* country = NewCountry();
    // The fleet comes first in the source and the second land unit sits inside a group block.
    // Neither matters: units are gathered at depth, written directly under the country, and land
    // goes before sea.
    Convert(country, "navalunit = { name = \"Home Fleet\" location = 1 warships = 5 }\n"
                     "landunit = { name = First location = 1 inf = 20000 }\n"
                     "group = { landunit = { name = Second location = 2 inf = 10000 } }\n");

    std::vector<Written> written;
    for (const CScriptNode* unit : Units(country))
    {
        written.push_back(
            {std::string(unit->Name()), Word(unit, "name"), Number(unit, "location"), Id(unit)});
        for (const CScriptNode* division : Children(unit, "division"))
            written.push_back(
                {"division", Word(division, "name"), Number(division, "location"), Id(division)});
    }
    // Land units come first; a unit's id comes just before its divisions'.
    const std::vector<Written> expected{
        {"landunit", "\"First\"", 300, 501},
        {"division", "\"1. infantry division\"", 300, 502},
        {"division", "\"2. infantry division\"", 300, 503},
        {"landunit", "\"Second\"", 302, 504},
        {"division", "\"3. infantry division\"", 302, 505},
        {"navalunit", "\"Home Fleet\"", 300, 506},
        {"division", "\"1. manowar division\"", 300, 507},
    };
    // Division numbers run on through a country's land units, so Second starts at 3, while the
    // fleet has a count of its own.
    EXPECT_EQ(written, expected);
    EXPECT_EQ(m_converter.NextId(), 508);

    // A second country starts its division numbers at 1 again, but object ids go on from 508,
    // since the converter keeps one counter for its countries.
    CScriptNode* next = NewCountry();
    Convert(next, "landunit = { location = 1 inf = 10000 }");
    const auto units = Units(next);
    ASSERT_EQ(units.size(), 1u);
    const auto divisions = Children(units[0], "division");
    ASSERT_EQ(divisions.size(), 1u);
    EXPECT_EQ(Word(divisions[0], "name"), "\"1. infantry division\"");
    EXPECT_EQ(Id(units[0]), 508);
    EXPECT_EQ(Id(divisions[0]), 509);
}

TEST_F(Armies, UnitsWithoutPlaceOrDivisionsAreLeftOut)
{
    // No place: the location is missing, nested in another block, a province absent from
    // ProvinceText or a word. No divisions: 0.4 infantry, 0.7 artillery and 0.4 cavalry each give
    // none and are not added up; the ships come to 0.4, 0.2 and 0.4.
    const std::vector<std::string> cases{
        "landunit = { name = A inf = 30000 }",
        "landunit = { detail = { location = 1 } inf = 30000 }",
        "landunit = { location = 5 inf = 30000 }",
        "landunit = { location = kent inf = 30000 }",
        "landunit = { location = 1 }",
        "landunit = { location = 1 inf = 4000 art = 50 cav = 4000 }",
        "navalunit = { location = 1 warships = 2 galleys = 1 transports = 2 }",
    };
    for (const auto& unit : cases)
    {
        SCOPED_TRACE(unit);
        m_converter.NumberFrom(41);
        CScriptNode* country = NewCountry();
        Convert(country, unit);
        EXPECT_TRUE(Units(country).empty());
        // An omitted unit must not use up an id, or the numbers would show a gap.
        EXPECT_EQ(m_converter.NextId(), 41);
    }
    EXPECT_EQ(m_converter.Errors(), 0);
}

TEST_F(Armies, UnitNameIsQuoted)
{
    struct Case
    {
        std::string item;
        std::string expected;
    };
    // A quoted name keeps one pair of quotes, a bare word gains one, and a missing name or a
    // number becomes an empty quoted name.
    const std::vector<Case> cases{{"name = \"First Army\"", "\"First Army\""},
                                  {"name = guards", "\"guards\""},
                                  {"", "\"\""},
                                  {"name = 12", "\"\""}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.item);
        CScriptNode* country = NewCountry();
        Convert(country, "landunit = { " + c.item + " location = 1 inf = 10000 }");
        const auto units = Units(country);
        ASSERT_EQ(units.size(), 1u);
        EXPECT_EQ(Word(units[0], "name"), c.expected);
    }
}

TEST_F(Armies, DivisionsCarryTheCountryCulture)
{
    struct Case
    {
        std::string country;
        std::string culture;
    };
    // The culture comes from the target country, not from the source units. The block is found at
    // depth, as inside ties, but its type must be a word directly in it, and the first of two
    // types wins. Otherwise the divisions get the word none.
    const std::vector<Case> cases{
        {"culture = { type = british }", "british"},
        {"culture = { type = norse type = danish }", "norse"},
        {"ties = { culture = { type = welsh } }", "welsh"},
        {"", "none"},
        {"culture = { }", "none"},
        {"culture = { type = 12 }", "none"},
        {"culture = { group = { type = scots } }", "none"},
        // The first "culture" found is the word in the list, which holds no type.
        {"traits = { culture } culture = { type = british }", "none"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.country);
        CScriptNode* country = NewCountry(c.country);
        Convert(country, "landunit = { location = 1 inf = 20000 }\n"
                         "navalunit = { location = 1 warships = 5 }");
        const auto units = Units(country);
        ASSERT_EQ(units.size(), 2u);
        for (const CScriptNode* unit : units)
            for (const CScriptNode* division : Children(unit, "division"))
                EXPECT_EQ(Word(division, "culture"), c.culture);
    }
}

TEST_F(Armies, HugeArmiesStopAtTheBound)
{
    struct Case
    {
        std::int32_t start;
        // The unit's id and then its divisions', as far as the bound lets them go.
        std::vector<std::int64_t> ids;
    };
    const std::int64_t max = MaxNumberedObjects;
    // The start is the last number already used. With three numbers left the unit takes one and
    // its divisions two; with one left the unit is written without divisions; with none left
    // nothing is written.
    const std::vector<Case> cases{{MaxNumberedObjects - 3, {max - 2, max - 1, max}},
                                  {MaxNumberedObjects - 1, {max}},
                                  {MaxNumberedObjects, {}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.start);
        CSaveConverter converter;
        converter.NumberFrom(c.start + 1);
        CScriptNode* country = NewCountry();
        // At ten thousand men a division, 1e15 infantry come to 1e11 divisions, the very value
        // RoundCount's table caps at Max, so only the bound on object numbers keeps the result
        // small.
        Convert(converter, country,
                "landunit = { location = 1 inf = 1000000000000000 art = 1000000000000000 }\n"
                "navalunit = { location = 1 warships = 1000000000000000 }");
        std::vector<std::int64_t> ids;
        for (const CScriptNode* unit : Units(country))
        {
            EXPECT_EQ(unit->Name(), "landunit");
            ids.push_back(static_cast<std::int64_t>(Id(unit)));
            for (const CScriptNode* division : Children(unit, "division"))
                ids.push_back(static_cast<std::int64_t>(Id(division)));
        }
        EXPECT_EQ(ids, c.ids);
        // Land and naval units are both cut short, yet the converter counts one error.
        EXPECT_EQ(converter.Errors(), 1);
        EXPECT_LE(converter.NextId() - 1, MaxNumberedObjects);

        // Later countries of the run are refused too, and count no further error.
        CScriptNode* next = NewCountry();
        Convert(converter, next, "landunit = { location = 1 inf = 10000 }");
        EXPECT_TRUE(Units(next).empty());
        EXPECT_EQ(converter.Errors(), 1);
    }
}
} // namespace
