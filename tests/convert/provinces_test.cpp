/*
 * Checks how the cities of a source save, and then the provinces left in a culture table, become
 * province blocks with their POPs and forts. The fixture loads a culture table and a map from
 * source locations to target provinces; ConvertCities then writes blocks under the converter's
 * target root, and ConvertRemainingProvinces adds those that no city brought. The converter
 * carries state from call to call: the save's culture records, which cities use up, the list of
 * converted locations and the POP counter. Blocks pile up under the target root, so tests that
 * convert several times with one fixture clear it first. Results are compared as short text
 * summaries of each block.
 */
#include "convert/convert_support.h"
#include "convert/node_queries.h"
#include "convert/save_converter.h"

#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Culture groups whose first words differ from the cultures listed after them,
// so that the country culture and the fallback word can be told apart.
const std::string kCultureGroups = R"(cultures =
{
    gallic = { walloon french }
    frankish = { burgundian flemish }
    anglo = { english anglosaxon }
}
)";

// Words of fewer than two characters are left alone, so a lone quote is not taken for a quoted
// empty word.
std::string Unquoted(std::string word)
{
    if (word.size() >= 2 && word.front() == '"' && word.back() == '"')
        word = word.substr(1, word.size() - 2);
    return word;
}

// "culture religion" of one pop.
std::string Belief(const CScriptNode& pop)
{
    return Unquoted(FirstWord(FindFirst(&pop, "culture", 0))) + " " +
           FirstWord(FindFirst(&pop, "religion ", 0));
}

// One line per item of a province block: "id 1300", "farmers walloon catholic
// 0.020", "landfort 1".
std::vector<std::string> Describe(const CScriptNode& province)
{
    std::vector<std::string> lines;
    for (const auto& item : province.Children())
    {
        // POPs are shortened to type, culture, religion and size, leaving out ids and politics,
        // which other tests check. Any other item keeps its name and value, so an unexpected entry
        // shows up in the comparison.
        if (item->Name() == "pop")
            lines.push_back(FirstWord(FindFirst(item, "workforce ", 0)) + " " + Belief(*item) +
                            " " + ValueText(FindFirst(item, "size", 0)));
        else
            lines.push_back(std::string(item->Name()) + " " + ValueText(item));
    }
    return lines;
}

// The main culture and religion (the first pop) and the second ones (the last
// farmers, which always take the second culture when the remainder is large).
std::string MainAndSecond(const CScriptNode& province)
{
    const CScriptNode* first = nullptr;
    const CScriptNode* lastFarmers = nullptr;
    for (const auto& item : province.Children())
    {
        if (item->Name() != "pop")
            continue;
        if (first == nullptr)
            first = item;
        // Each farmers POP replaces the one before, so the last one remains. Taking simply the
        // last POP would not do: in a dixie province the slaves can stand behind the farmers with
        // a culture and religion of their own.
        if (FirstWord(FindFirst(item, "workforce ", 0)) == "farmers")
            lastFarmers = item;
    }
    // Two empty beliefs could hide the reason for a failure, so a block without POPs, or without
    // farmers among them, gets a text of its own.
    if (first == nullptr || lastFarmers == nullptr)
        return "<no pops>";
    return Belief(*first) + " / " + Belief(*lastFarmers);
}

std::vector<std::int32_t> Locations(const std::vector<ProvinceCulture>& records)
{
    std::vector<std::int32_t> ids;
    for (const auto& record : records)
        ids.push_back(record.id);
    return ids;
}

// The fixture keeps the culture table and the map next to the converter, so that a test sets them
// up in a few lines and then calls ConvertCities. Google Test builds a new fixture for each test,
// but the cases looped over inside one test share it, with whatever the converter has gathered so
// far.
class ProvincesTest : public ::testing::Test
{
protected:
    ProvincesTest() = default;

    // Cultures.txt: the fixed culture groups and a province table of these entries.
    void UseProvinceTable(const std::string& entries)
    {
        // The document goes into a member because the converter is handed pointers to nodes inside
        // it, and these have to stay alive after this helper returns.
        m_cultures = LoadScript(kCultureGroups + "province_culture =\n{\n" + entries + "}\n");
        m_converter.UseCultureTables(FindFirst(m_cultures->m_root.get(), "cultures", 0),
                                     FindFirst(m_cultures->m_root.get(), "province_culture", 0));
        // A failed ASSERT leaves only this helper and not the calling test, which goes on to its
        // own checks. Those mostly begin with the number of blocks written.
        ASSERT_NE(m_converter.ProvinceCultureTable(), nullptr);
    }

    // Converts the cities of one country, whose template is the first
    // top-level node of `templateText`.
    void ConvertCities(const std::string& templateText, const std::string& countryText)
    {
        const auto templates = LoadScript(templateText);
        const auto source = LoadScript(countryText);
        ASSERT_FALSE(templates->m_root->Children().empty());
        // Only the first country of the text is given a tag and converted. Tests with several
        // countries set up the source and the tag maps themselves.
        CScriptNode* country = FindFirst(source->m_root.get(), "country", 0);
        ASSERT_NE(country, nullptr);
        country->AddValue("tag", "SRC");
        // The tag is mapped to whatever name the template text gives its first node, so a test may
        // call its template anything. With no mother tags in the second map, that template is the
        // only one the country can use.
        m_converter.UseTagMaps(
            {{"SRC", std::string(templates->m_root->Children().front()->Name())}}, {});
        m_converter.UseSource(std::move(source->m_root));
        // The map must have been loaded by now, since the pointer is followed without a check.
        m_converter.ConvertCities(*m_map, *templates);
    }

    // The blocks come in the order they were written. The pointers lead into the converter's tree
    // and are of no use once the target root has been cleared, so each case fetches them anew.
    std::vector<const CScriptNode*> Provinces() const
    {
        std::vector<const CScriptNode*> blocks;
        for (const auto& item : m_converter.TargetRoot()->Children())
        {
            EXPECT_EQ(item->Name(), "province");
            blocks.push_back(item);
        }
        return blocks;
    }

    std::vector<std::string> ProvinceIds() const
    {
        std::vector<std::string> ids;
        for (const CScriptNode* block : Provinces())
            ids.push_back(ValueText(FindFirst(block, "id", 0)));
        return ids;
    }

    CSaveConverter m_converter;
    std::unique_ptr<CScriptFile> m_cultures;
    // Empty until a test loads a map, because each test needs locations and targets of its own.
    std::unique_ptr<CProvinceMap> m_map;
};

// The main culture starts from the save record. The group that lists the record's culture is
// looked up: if it lists the country culture too, that one is taken, otherwise the group's first
// culture. In a burgundian country, french falls under gallic and gives walloon, while flemish
// falls under frankish and gives burgundian. A yankee or dixie country keeps its own culture
// whatever the record says.
TEST_F(ProvincesTest, CityCultureAndReligionChoice)
{
    struct Case
    {
        std::string label;
        std::string templateText;
        // No record at all differs from a record with an empty field. Without one, culture and
        // religion both come from the table, apart from a yankee country's culture; with one, only
        // the empty field is filled from there.
        bool hasRecord;
        // The record's religion is translated: counterreform becomes catholic and reformed
        // protestant, while sunni stays as it is. Pagan becomes protestant in the yankee and dixie
        // rows, but only for the main people.
        ProvinceCulture record;
        // The part after the slash follows the table. Its culture stands unless its group lists
        // the country culture, which then takes its place: 301 is flemish in the table but gives
        // burgundian in a burgundian country. A missing table culture also gives the country
        // culture, and a missing religion gives protestant.
        std::string expected;
    };
    const std::string burgundian = "T = { culture = { type = burgundian } }";
    // The culture groups above do not list yankee, so it cannot be reached through a record's
    // group and must be taken from the template directly.
    const std::string yankee = "T = { culture = { type = yankee } }";
    // clang-format off
    const std::vector<Case> cases = {
        {"save culture through its group, table culture kept", burgundian, true,
         {300, "french", "counterreform"}, "walloon catholic / french catholic"},
        {"listed country culture, unknown religion unchanged, default religion", burgundian, true,
         {301, "flemish", "sunni"}, "burgundian sunni / burgundian protestant"},
        {"no record takes the second culture and religion", burgundian, false,
         {}, "french catholic / french catholic"},
        {"no record in a yankee country", yankee, false, {}, "yankee catholic / french catholic"},
        {"record without religion", burgundian, true,
         {302, "french", ""}, "walloon orthodox / burgundian orthodox"},
        {"record without culture", burgundian, true,
         {300, "", "reformed"}, "french protestant / french catholic"},
        {"table values of the wrong kind count as missing", burgundian, true,
         {303, "french", "counterreform"}, "walloon catholic / burgundian protestant"},
        {"table values anywhere under the entry", burgundian, true,
         {304, "french", "counterreform"}, "walloon catholic / english anglican"},
        {"template without culture", "T = { capital = 5 }", true,
         {301, "burgundian", "counterreform"}, "burgundian catholic / flemish protestant"},
        {"template culture found deeper", "T = { setup = { culture = { type = flemish } } }", true,
         {301, "burgundian", "counterreform"}, "flemish catholic / flemish protestant"},
        {"type must sit directly in the culture block",
         "T = { culture = { group = { type = flemish } } }", true,
         {301, "burgundian", "counterreform"}, "burgundian catholic / flemish protestant"},
        {"pagan yankee becomes protestant", yankee, true,
         {300, "english", "pagan"}, "yankee protestant / french catholic"},
        {"pagan dixie becomes protestant, the table keeps pagan", "T = { culture = { type = dixie } }", true,
         {55, "french", "pagan"}, "dixie protestant / english pagan"},
    };
    // clang-format on
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        // The converter is shared by all rows, so the blocks, records and converted locations of
        // the previous row have to go, or the checks for one block and one location would fail
        // from the second row on.
        m_converter.TargetRoot()->Clear();
        m_converter.UseProvinceCultures({});
        m_converter.UseConvertedProvinces({});
        UseProvinceTable(R"(300 = { culture = french religion = catholic }
301 = { culture = flemish }
302 = { religion = orthodox }
303 = { culture = 5 religion = 7 }
304 = { info = { culture = english religion = anglican } }
55 = { culture = english religion = pagan }
)");
        m_map = LoadProvinces("300 \"A\" 1300\n301 \"B\" 1301\n302 \"C\" 1302\n303 \"D\" 1303\n"
                              "304 \"E\" 1304\n55 \"F\" 1055\n");
        // The city is placed where the record points, otherwise the record would not be found.
        // Rows without a record use 300, which has both a culture and a religion in the table.
        const std::int32_t location = c.hasRecord ? c.record.id : 300;
        if (c.hasRecord)
            m_converter.UseProvinceCultures({c.record});
        // Large enough for upper classes, so the second culture always shows.
        ConvertCities(c.templateText, "country = { city = { location = " +
                                          std::to_string(location) + " population = 40000 } }");
        const auto blocks = Provinces();
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(MainAndSecond(*blocks[0]), c.expected);
        // Holds for both kinds of row: a record is removed once its city has used it, and the
        // other rows started with none.
        EXPECT_TRUE(m_converter.ProvinceCultures().empty());
        EXPECT_EQ(m_converter.ConvertedProvinces(), std::vector<std::int32_t>{location});
    }
}

// In some ranges of source locations the table's culture and religion replace the main ones from
// the save, so both halves of the summary read alike. The rows sit on both sides of each edge: 40
// to 50, 52 to 54, 59 to 74 and 80 to 120 are swapped, while 39, 51, 55, 58, 75, 79 and 121 are
// not.
TEST_F(ProvincesTest, TableCultureReplacesTheSaveInSomeRanges)
{
    struct Case
    {
        std::int32_t location;
        bool swapped;
    };
    const std::vector<Case> cases = {
        {39, false}, {40, true},  {50, true},  {51, false}, {52, true},
        {54, true},  {55, false}, {58, false}, {59, true},  {74, true},
        {75, false}, {79, false}, {80, true},  {120, true}, {121, false},
    };
    std::string table;
    std::string mapping;
    std::string cities;
    std::vector<ProvinceCulture> records;
    for (const Case& c : cases)
    {
        const std::string id = std::to_string(c.location);
        table += id + " = { culture = english religion = anglican }\n";
        mapping += id + " \"S\" " + std::to_string(1000 + c.location) + "\n";
        cities += "city = { location = " + id + " population = 40000 }\n";
        // Record and table disagree on purpose at every location: flemish with counterreform gives
        // burgundian catholic, the table gives english anglican. Whichever source was used can
        // then be read off the result.
        records.push_back({c.location, "flemish", "counterreform"});
    }
    m_converter.UseProvinceCultures(records);
    UseProvinceTable(table);
    m_map = LoadProvinces(mapping);
    ConvertCities("T = { culture = { type = burgundian } }", "country = {\n" + cities + "}\n");

    const auto blocks = Provinces();
    // Stops the test if a city wrote no block, because the loop pairs blocks and cases by index.
    ASSERT_EQ(blocks.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(cases[i].location);
        EXPECT_EQ(ValueText(FindFirst(blocks[i], "id", 0)),
                  std::to_string(1000 + cases[i].location));
        EXPECT_EQ(MainAndSecond(*blocks[i]), cases[i].swapped
                                                 ? "english anglican / english anglican"
                                                 : "burgundian catholic / english anglican");
    }
}

TEST_F(ProvincesTest, CitiesUseEachSaveRecordOnce)
{
    UseProvinceTable(R"(300 = { culture = french religion = catholic }
305 = { culture = french }
)");
    m_map = LoadProvinces("300 \"A\" 1300\n400 \"B\" 1400\n");
    // 300 has two records with another location between them. Cities at 300 must take them in this
    // order, so the first gets walloon catholic, the second english orthodox, and the third finds
    // none left and falls back on the table.
    m_converter.UseProvinceCultures({{300, "french", "counterreform"},
                                     {301, "flemish", "reformed"},
                                     {400, "french", "counterreform"},
                                     {300, "english", "orthodox"},
                                     {305, "french", "counterreform"}});
    ConvertCities("T = { culture = { type = burgundian } }", R"(country =
{
    city = { location = 300 population = 40000 }
    city = { location = 300 population = 40000 }
    city = { location = 300 population = 40000 }
    city = { location = 400 population = 40000 }
    city = { location = 305 population = 40000 }
    city = { population = 40000 }
}
)");
    // 400 has no table entry and 305 no mapping entry: their records are used up
    // all the same, but neither writes a block or counts as converted.
    const auto blocks = Provinces();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(ProvinceIds(), (std::vector<std::string>{"1300", "1300", "1300"}));
    EXPECT_EQ(MainAndSecond(*blocks[0]), "walloon catholic / french catholic");
    EXPECT_EQ(MainAndSecond(*blocks[1]), "english orthodox / french catholic");
    EXPECT_EQ(MainAndSecond(*blocks[2]), "french catholic / french catholic");
    // 301 has no city, so its record is the only one that survives. The city without a location
    // has used up nothing.
    EXPECT_EQ(Locations(m_converter.ProvinceCultures()), std::vector<std::int32_t>{301});
    // The location is entered once per converted city and not once per distinct number, so three
    // cities at 300 leave three entries.
    EXPECT_EQ(m_converter.ConvertedProvinces(), (std::vector<std::int32_t>{300, 300, 300}));
    EXPECT_EQ(m_converter.Errors(), 0);
}

TEST_F(ProvincesTest, ACityFindsTheFirstTableTextThatIsItsNumber)
{
    // Texts that only read as the number are not it; the first text that is
    // the number, even one nested in another entry, is the city's entry.
    UseProvinceTable(R"(0300 = { culture = english }
0301 = { culture = english }
a = { 300 = { culture = french religion = catholic } }
300 = { culture = swedish }
)");
    m_map = LoadProvinces("300 \"A\" 1300\n301 \"B\" 1301\n");
    ConvertCities("T = { culture = { type = burgundian } }", R"(country =
{
    city = { location = 300 population = 40000 }
    city = { location = 301 population = 40000 }
}
)");
    // One block for two cities: 301 appears in the table only as 0301, which does not count as its
    // number, so its city writes nothing even though the map knows it.
    const auto blocks = Provinces();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(ProvinceIds(), std::vector<std::string>{"1300"});
    // French comes from the entry nested under "a". The later top-level entry for 300 would have
    // given swedish.
    EXPECT_EQ(MainAndSecond(*blocks[0]), "french catholic / french catholic");
    EXPECT_EQ(m_converter.ConvertedProvinces(), std::vector<std::int32_t>{300});
}

// The factor can be read back from the size. For example, 200 people at 1560 with a year factor of
// 2 give 0.034, and 0.034 / 0.00002 is 1700, so each person counts about 8.5 times. The rows
// repeat each location with another year factor, because the two act together.
TEST_F(ProvincesTest, CityPopulationIsScaledByProvinceAndYear)
{
    struct Case
    {
        std::int32_t location;
        double yearFactor;
        std::string population;
        std::vector<std::string> pops;
    };
    // Small enough that the first block holds one farmers group of twice the
    // scaled population times 0.00001.
    const std::vector<Case> cases = {
        {27, 1.0, "6000", {"farmers walloon catholic 0.031"}},
        {27, 1.5, "1600", {"farmers walloon catholic 0.036"}},
        {1560, 2.0, "200", {"farmers walloon catholic 0.034"}},
        {1560, 1.0, "800", {"farmers walloon catholic 0.036"}},
        {689, 2.0, "900", {"farmers walloon catholic 0.036"}},
        {689, 1.0, "none", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.location) + " " + std::to_string(c.yearFactor));
        m_converter.TargetRoot()->Clear();
        m_converter.SetYearFactor(c.yearFactor);
        UseProvinceTable(std::to_string(c.location) +
                         " = { culture = walloon religion = catholic }\n");
        m_map = LoadProvinces(std::to_string(c.location) + " \"S\" 2000\n");
        // A city without any population entry counts as empty. It still gets its block with the
        // id, but no POPs: the second people match the main ones here, so not even the smallest
        // farmers group is written for them.
        const std::string population = c.population == "none" ? "" : "population = " + c.population;
        ConvertCities("T = { }", "country = { city = { location = " + std::to_string(c.location) +
                                     " " + population + " } }");
        const auto blocks = Provinces();
        ASSERT_EQ(blocks.size(), 1u);
        // Describe lists the id first, so it leads the expected lines, and a fort or any other
        // extra item would break the match.
        std::vector<std::string> expected = {"id 2000"};
        expected.insert(expected.end(), c.pops.begin(), c.pops.end());
        EXPECT_EQ(Describe(*blocks[0]), expected);
    }
}

// A building counts as present by its name alone: the rows give it a number, a quoted word or a
// block as its value, and one puts it inside another block. The bailiff brings aristocrats, the
// courthouse officers, the city rights capitalists, and the manufactory clerks and craftsmen.
TEST_F(ProvincesTest, BuildingsOfTheCityReachThePops)
{
    struct Case
    {
        std::string buildings;
        std::vector<std::string> types;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"", {"clergymen", "soldiers", "farmers", "farmers"}},
        {"bailiff = 1", {"clergymen", "soldiers", "aristocrats", "farmers", "farmers"}},
        {"works = { courthouse = yes }", {"clergymen", "soldiers", "officers", "farmers", "farmers"}},
        {"cityrights = \"granted\"", {"clergymen", "soldiers", "capitalists", "farmers", "farmers"}},
        {"manufactory = { type = weapon }",
         {"clergymen", "soldiers", "clerks", "craftsmen", "craftsmen", "farmers", "farmers"}},
    };
    // clang-format on
    UseProvinceTable("300 = { culture = walloon religion = catholic }\n");
    m_map = LoadProvinces("300 \"A\" 1300\n");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.buildings);
        m_converter.TargetRoot()->Clear();
        ConvertCities("T = { }", "country = { city = { location = 300 population = 80000 " +
                                     c.buildings + " } }");
        const auto blocks = Provinces();
        ASSERT_EQ(blocks.size(), 1u);
        std::vector<std::string> types;
        for (const auto& item : blocks[0]->Children())
            if (item->Name() == "pop")
                types.push_back(FirstWord(FindFirst(item, "workforce ", 0)));
        // Craftsmen and farmers appear twice although there is one culture, since both types are
        // split into a main and a second group before any culture is compared.
        EXPECT_EQ(types, c.types);
    }
}

// The population is not shared out among the mapped provinces; each starts from the full scaled
// number, here 10000. The first doubles it to a size of 0.2, the second makes 0.09 and the third
// 0.11. In the first, clergymen's 1 percent of 0.002 is raised to 0.010 when written, yet only
// 0.002 leaves the remainder, so farmers share 0.198 as 0.139 and 0.059.
TEST_F(ProvincesTest, EveryMappedProvinceGetsTheWholePopulation)
{
    UseProvinceTable("500 = { culture = walloon religion = catholic }\n");
    m_map = LoadProvinces("500 \"Fort\" 1500 1501 1502\n");
    ConvertCities("T = { }", "country = { city = { location = 500 population = 20000 } }");
    const auto blocks = Provinces();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(Describe(*blocks[0]),
              (std::vector<std::string>{"id 1500", "clergymen walloon catholic 0.010",
                                        "farmers walloon catholic 0.139",
                                        "farmers walloon catholic 0.059"}));
    EXPECT_EQ(Describe(*blocks[1]),
              (std::vector<std::string>{"id 1501", "farmers walloon catholic 0.063",
                                        "farmers walloon catholic 0.027"}));
    EXPECT_EQ(Describe(*blocks[2]),
              (std::vector<std::string>{"id 1502", "farmers walloon catholic 0.077",
                                        "farmers walloon catholic 0.033"}));
    // One city counts as one converted location, however many blocks it wrote.
    EXPECT_EQ(m_converter.ConvertedProvinces(), std::vector<std::int32_t>{500});
    // Seven POPs, three in the first block and two in each of the others, numbered from 1.
    EXPECT_EQ(m_converter.NextId(), 8);
}

// A level of at least 5 puts a fort on the first block and a level of at least 6 on the second as
// well; 9 still leaves the third without one. 5.9 is not rounded up to 6, and a level that is no
// number counts as none. The level is also found inside a nested block.
TEST_F(ProvincesTest, LandFortOnlyOnTheFirstTwoBlocks)
{
    struct Case
    {
        std::string level;
        std::vector<bool> forts;
    };
    const std::vector<Case> cases = {
        {"", {false, false, false}},
        {"level = 4", {false, false, false}},
        {"level = 5", {true, false, false}},
        {"level = 5.9", {true, false, false}},
        {"level = 6", {true, true, false}},
        {"fort = { level = 9 }", {true, true, false}},
        {"level = high", {false, false, false}},
    };
    UseProvinceTable("500 = { culture = walloon religion = catholic }\n");
    m_map = LoadProvinces("500 \"Fort\" 1500 1501 1502\n");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.level);
        m_converter.TargetRoot()->Clear();
        ConvertCities("T = { }",
                      "country = { city = { location = 500 population = 20000 " + c.level + " } }");
        const auto blocks = Provinces();
        ASSERT_EQ(blocks.size(), c.forts.size());
        for (std::size_t i = 0; i < blocks.size(); ++i)
        {
            SCOPED_TRACE(i);
            // The fort has to be the last item, behind the id and the POPs. Reading the last item
            // needs a block that is not empty, and the id each block starts with sees to that.
            const auto& last = blocks[i]->Children().back();
            if (c.forts[i])
            {
                EXPECT_EQ(last->Name(), "landfort");
                EXPECT_EQ(ValueText(last), "1");
            }
            EXPECT_EQ(FindFirst(blocks[i], "landfort", 0) != nullptr, c.forts[i]);
        }
    }
}

TEST_F(ProvincesTest, WrittenProvinceBlock)
{
    m_map = LoadProvinces("12 \"A\" 301\n");
    m_converter.NumberFrom(9);
    // Called directly, without ConvertCities, so the 1000 people are not scaled by location or
    // year and give 1000 * 2 * 0.00001 = 0.020. The final 5 is the level, just enough for the fort
    // at the end of the block.
    m_converter.BuildProvince(*m_map, 1000, 12, {"walloon", "walloon", "catholic", "catholic"}, {},
                              5);
    EXPECT_EQ(WriteItems(*m_converter.TargetRoot()), "province = \n"
                                                     "{\n"
                                                     "    id = 301\n"
                                                     "    pop = \n"
                                                     "    {\n"
                                                     "        id = 9\n"
                                                     "        culture = \"walloon\"\n"
                                                     "        workforce  = farmers\n"
                                                     "        religion  = catholic\n"
                                                     "        ideology = conservative\n"
                                                     "        dominant_issue  = anti_military\n"
                                                     "        secondary_issue  = secularized\n"
                                                     "        militancy = 5\n"
                                                     "        consciousness = 5\n"
                                                     "        size = 0.020\n"
                                                     "    }\n"
                                                     "    landfort = 1\n"
                                                     "}\n");
    EXPECT_EQ(m_converter.NextId(), 10);

    // An Orvane province without a mapping entry writes nothing.
    m_converter.BuildProvince(*m_map, 1000, 13, {"walloon", "walloon", "catholic", "catholic"}, {},
                              5);
    // The unmapped call leaves no trace: no block, no converted location and no number taken from
    // the counter.
    EXPECT_EQ(m_converter.TargetRoot()->Children().size(), 1u);
    EXPECT_EQ(m_converter.ConvertedProvinces(), std::vector<std::int32_t>{12});
    EXPECT_EQ(m_converter.NextId(), 10);
}

TEST_F(ProvincesTest, RemainingProvincesFromTheTable)
{
    // The keys are read by their leading number here, so 604x stands for 604, while abc has none
    // and is passed over. This is looser than the search for a city's entry, which wants the exact
    // text. 700 is a proper key but has no mapping entry, and so gives neither a block nor a
    // converted location.
    UseProvinceTable(R"(300 = { culture = french religion = catholic }
301 = { culture = flemish extra = 1.5 }
302 = { culture = english religion = orthodox extra = 1 }
600 = { extra = 0.5 }
601 = { culture = gaelic religion = counterreform extra = 0 }
602 = { culture = welsh }
603 = { culture = 5 religion = 6 extra = many }
604x = { culture = basque religion = orthodox }
abc = { culture = basque }
605 = { culture = yankee religion = pagan }
700 = { culture = french }
)");
    m_map = LoadProvinces("300 \"A\" 1300\n301 \"B\" 1301\n302 \"C\" 1302\n600 \"D\" 1600\n"
                          "601 \"E\" 1601\n602 \"F\" 1602\n603 \"G\" 1603\n604 \"H\" 1604\n"
                          "605 \"I\" 1605\n");
    // As the cities left it: 301 twice, so one occurrence stays behind.
    m_converter.UseConvertedProvinces({300, 301, 302, 301});
    m_converter.ConvertRemainingProvinces(*m_map);

    // No country is involved, so a missing or wrong culture becomes "none" and a missing religion
    // protestant, and counterreform and pagan stay untranslated. An extra of 1.5 makes 3000 people
    // and 0.060, split into 0.042 and 0.018. Yankee still counts 1.75 times, so 2000 people give
    // 0.070 for 605.
    std::vector<std::vector<std::string>> described;
    for (const CScriptNode* block : Provinces())
        described.push_back(Describe(*block));
    // The table's words are taken as they stand and only "extra" weighs the
    // population: 2000 per unit, an extra of 0 counting as 1.
    const std::vector<std::vector<std::string>> expected = {
        {"id 1301", "farmers flemish protestant 0.042", "farmers flemish protestant 0.018"},
        {"id 1600", "farmers none protestant 0.020"},
        {"id 1601", "farmers gaelic counterreform 0.040"},
        {"id 1602", "farmers welsh protestant 0.040"},
        {"id 1603", "farmers none protestant 0.040"},
        {"id 1604", "farmers basque orthodox 0.040"},
        {"id 1605", "farmers yankee pagan 0.049", "farmers yankee pagan 0.021"},
    };
    EXPECT_EQ(described, expected);
    // 300 and 302 were listed once and are gone from the list without getting a block. 301 was
    // written again and therefore stands here twice.
    EXPECT_EQ(m_converter.ConvertedProvinces(),
              (std::vector<std::int32_t>{301, 301, 600, 601, 602, 603, 604, 605}));
    // The seven blocks hold nine POPs, as 301 and 605 have two each.
    EXPECT_EQ(m_converter.NextId(), 10);
    EXPECT_EQ(m_converter.Errors(), 0);
}

TEST_F(ProvincesTest, CitiesGoByCountryInSaveOrderThenTheTableFillsTheRest)
{
    UseProvinceTable(R"(300 = { culture = french religion = catholic }
301 = { culture = flemish }
302 = { culture = english }
303 = { culture = english }
304 = { culture = flemish }
)");
    m_map = LoadProvinces("300 \"A\" 1300\n301 \"B\" 1301\n302 \"C\" 1302\n303 \"D\" 1303\n"
                          "304 \"E\" 1304\n");
    // The conversion table comes first in this file and is not a template. There is no SEL_B and
    // no SEL_C either, so BBB has to use its mother's template and CCC, which has no mother, gets
    // none.
    const auto countries = LoadScript(R"(tag_conversion_table = { AAA = SEL_A }
SEL_A = { culture = { type = walloon } }
MOM = { culture = { type = flemish } }
)");
    const auto source = LoadScript(R"(country =
{
    tag = AAA
    city = { location = 300 population = 40000 }
}
country =
{
    tag = BBB
    city = { location = 301 population = 40000 }
}
country =
{
    tag = CCC
    city = { location = 302 population = 40000 }
}
country =
{
    city = { location = 303 population = 40000 }
}
country =
{
    tag = DDD
    region = { city = { location = 304 population = 40000 } }
}
)");
    m_converter.UseSource(std::move(source->m_root));
    // BBB has no template of its own and converts with its mother's; DDD has
    // both, and its own wins.
    m_converter.UseTagMaps({{"AAA", "SEL_A"}, {"BBB", "SEL_B"}, {"CCC", "SEL_C"}, {"DDD", "SEL_A"}},
                           {{"BBB", "MOM"}, {"DDD", "MOM"}});
    // Every location has a record, also those whose country cannot be converted. The records left
    // at the end then show which cities were really handled.
    m_converter.UseProvinceCultures({{300, "french", "counterreform"},
                                     {301, "burgundian", "reformed"},
                                     {302, "french", "counterreform"},
                                     {303, "french", "counterreform"},
                                     {304, "burgundian", "counterreform"}});
    m_converter.NumberFrom(5);
    m_converter.ConvertCities(*m_map, *countries);
    // Has to run after the cities, since it fills only what they have not marked as converted. Run
    // first, it would write blocks for all five provinces from the table.
    m_converter.ConvertRemainingProvinces(*m_map);

    // 1304 comes before 1302 because its city was converted, although it sits inside a region
    // block. The country with no template and the one with no tag convert nothing, so their
    // provinces come last, from the table.
    EXPECT_EQ(ProvinceIds(), (std::vector<std::string>{"1300", "1301", "1304", "1302", "1303"}));
    const auto blocks = Provinces();
    ASSERT_EQ(blocks.size(), 5u);
    EXPECT_EQ(MainAndSecond(*blocks[0]), "walloon catholic / walloon catholic");
    EXPECT_EQ(MainAndSecond(*blocks[1]), "flemish protestant / flemish protestant");
    // The record's burgundian falls under frankish, which does not list walloon, so the group's
    // first culture is used. The mother's flemish template would have given flemish, so this shows
    // that the country's own template was chosen.
    EXPECT_EQ(MainAndSecond(*blocks[2]), "burgundian catholic / flemish protestant");
    EXPECT_EQ(Describe(*blocks[3]),
              (std::vector<std::string>{"id 1302", "farmers english protestant 0.040"}));
    EXPECT_EQ(Describe(*blocks[4]),
              (std::vector<std::string>{"id 1303", "farmers english protestant 0.040"}));
    EXPECT_EQ(Locations(m_converter.ProvinceCultures()), (std::vector<std::int32_t>{302, 303}));

    // POP ids run on from the counter through every block.
    double next = 5;
    // Walks city blocks and table blocks alike, so a counter that started again between the two
    // conversion steps, or skipped a number, would be caught at the first wrong id.
    for (const CScriptNode* block : blocks)
        for (const auto& item : block->Children())
            if (item->Name() == "pop")
            {
                EXPECT_EQ(FirstNumber(FindFirst(item, "id", 0)), next);
                ++next;
            }
    EXPECT_EQ(m_converter.NextId(), static_cast<std::int32_t>(next));
    EXPECT_EQ(m_converter.Errors(), 0);
}

} // namespace
