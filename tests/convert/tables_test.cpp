/*
 * Tests the converter's setup steps, which look up named tables in script files and turn them into
 * tag maps and province culture records. A test parses script text into a node tree, runs a read
 * step on a converter and checks the pointers and error count it leaves. BuildTagMaps works on the
 * table pointers that ReadCountryTables has stored, so that step runs first. The pointers lead
 * into the parsed file, which has to outlive their use. Province cultures come from a second tree,
 * the source root, which must be set before ReadCultureTables is called.
 */
#include "convert/convert_support.h"
#include "convert/node_queries.h"
#include "convert/save_converter.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{
// Flat copy of one gathered entry. The defaulted comparison covers all three fields, so a whole
// vector can be checked with one EXPECT_EQ.
struct Record
{
    std::int32_t id;
    std::string culture;
    std::string religion;
    bool operator==(const Record&) const = default;
};

// GoogleTest picks this operator up when a comparison fails. The brackets make an empty culture or
// religion visible, as in {3 [] [catholic]}.
std::ostream& operator<<(std::ostream& out, const Record& r)
{
    return out << "{" << r.id << " [" << r.culture << "] [" << r.religion << "]}";
}

// Keeps the order of m_provinceCultures, so comparing the result also checks that the records
// follow the order of the source.
std::vector<Record> Records(const CSaveConverter& converter)
{
    std::vector<Record> records;
    for (const ProvinceCulture& p : converter.m_provinceCultures)
        records.push_back({p.id, p.culture, p.religion});
    return records;
}

// The top-level node of that name, or null.
const CScriptNode* TopLevel(const CScriptFile& file, const std::string& name)
{
    // Looks at direct children alone and stops at the first match, the same rule the tests expect
    // of the converter. The pointer leads into the file's tree and is valid while that tree lives.
    for (const auto& child : file.m_root->Children())
        if (child->Name() == name)
            return child;
    return nullptr;
}

// Holds both tables that ReadCultureTables looks for, so this text adds no error. Wrapped in
// another block, the same text counts as two missing tables.
const std::string Cultures = "cultures =\n{\n    anglosaxon =\n    {\n        british\n    }\n}\n"
                             "province_culture =\n{\n    1 =\n    {\n        culture = british\n"
                             "    }\n}\n";
} // namespace

TEST(SetupTables, ReadCountryTablesCountsEachMissingTable)
{
    struct Case
    {
        const char* label;
        std::string text;
        // One error per table not found at the top level: 0 with both present, 1 without the merge
        // table, 2 with neither. An empty table still counts as present.
        std::int32_t errors;
        bool tags;
        bool merges;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"both", "tag_conversion_table =\n{\n    ENG = GBR\n}\nmother_merge_table =\n{\n}\n", 0, true, true},
        {"no merge table", "tag_conversion_table =\n{\n    ENG = GBR\n}\n", 1, true, false},
        {"no tables", "GBR =\n{\n    tag = GBR\n}\n", 2, false, false},
        {"tables below a block",
         "all =\n{\n    tag_conversion_table =\n    {\n    }\n"
         "    mother_merge_table =\n    {\n    }\n}\n",
         2, false, false},
    };
    // clang-format on
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        const auto countries = LoadScript(c.text);
        CSaveConverter converter;
        converter.ReadCountryTables(*countries);
        EXPECT_EQ(converter.m_errors, c.errors);
        // Compares addresses, not contents: the converter must point at the node in the loaded
        // tree.
        EXPECT_EQ(converter.m_tagConversionTable,
                  c.tags ? TopLevel(*countries, "tag_conversion_table") : nullptr);
        EXPECT_EQ(converter.m_motherMergeTable,
                  c.merges ? TopLevel(*countries, "mother_merge_table") : nullptr);
    }
}

TEST(SetupTables, ReadCountryTablesTakesTheFirstTable)
{
    const auto countries = LoadScript("tag_conversion_table =\n{\n    ENG = GBR\n}\n"
                                      "tag_conversion_table =\n{\n    ENG = FRA\n}\n"
                                      "mother_merge_table =\n{\n}\n");
    CSaveConverter converter;
    converter.ReadCountryTables(*countries);
    // The later table with ENG = FRA must not take over. If it did, the map built below would hold
    // FRA.
    EXPECT_EQ(converter.m_tagConversionTable, countries->m_root->Children()[0]);
    converter.BuildTagMaps();
    EXPECT_EQ(converter.m_tagMap, (TagMap{{"ENG", "GBR"}}));
}

TEST(SetupTables, ReadFactoryCategoriesFindsTopLevelListsWithoutErrors)
{
    // The text repeats weapon at the end and puts refinery inside another block, which tests first
    // match and top level in one load. Unlike a missing country table, a category that is not
    // found adds no error.
    const auto factories = LoadScript("weapon =\n{\n    small_arms_factory\n}\n"
                                      "naval =\n{\n    shipyard\n}\n"
                                      "goods =\n{\n    fabric_factory\n}\n"
                                      "other =\n{\n    refinery =\n    {\n        oil\n    }\n}\n"
                                      "luxury =\n{\n    winery\n}\n"
                                      "weapon =\n{\n    second_list\n}\n");
    CSaveConverter converter;
    converter.ReadFactoryCategories(*factories);
    EXPECT_EQ(converter.m_errors, 0);
    const auto& items = factories->m_root->Children();
    EXPECT_EQ(converter.m_weaponCategory, items[0]);
    EXPECT_EQ(converter.m_navalCategory, items[1]);
    EXPECT_EQ(converter.m_goodsCategory, items[2]);
    EXPECT_EQ(converter.m_refineryCategory, nullptr);
    // Index 4, because the block named other takes index 3.
    EXPECT_EQ(converter.m_luxuryCategory, items[4]);

    CSaveConverter empty;
    empty.ReadFactoryCategories(*LoadScript(""));
    EXPECT_EQ(empty.m_errors, 0);
    EXPECT_EQ(empty.m_weaponCategory, nullptr);
    EXPECT_EQ(empty.m_luxuryCategory, nullptr);
}

TEST(SetupTables, BuildTagMapsKeepsTheLastWordPerTag)
{
    const auto countries = LoadScript("tag_conversion_table =\n"
                                      "{\n"
                                      "    ABC = DEF\n"
                                      "    XYZ = DEF\n"
                                      "    QQQ = \"QQS\"\n"
                                      "    MUL =\n    {\n        AAA\n        BBB\n    }\n"
                                      "    ABC = GHI\n"
                                      "    NUM = 12\n"
                                      "    BLK =\n    {\n        tag = XXX\n    }\n"
                                      "    EMP =\n    {\n    }\n"
                                      "    ABC = 5\n"
                                      "}\n"
                                      "mother_merge_table =\n"
                                      "{\n"
                                      "    SCO = GBR\n"
                                      "    BAV = GER\n"
                                      "    SCO = ENG\n"
                                      "    PRU = 1\n"
                                      "}\n");
    CSaveConverter converter;
    converter.ReadCountryTables(*countries);
    converter.BuildTagMaps();
    // ABC is set to DEF, then to GHI, and the final ABC = 5 is passed over, so GHI stays. QQQ
    // loses its quotes. MUL holds two bare words and takes the first. NUM has a number, BLK a
    // named entry and EMP nothing, so none of them reaches the map.
    const TagMap tags = {{"ABC", "GHI"}, {"XYZ", "DEF"}, {"QQQ", "QQS"}, {"MUL", "AAA"}};
    EXPECT_EQ(converter.m_tagMap, tags);
    // SCO appears twice and the later ENG replaces GBR. PRU = 1 holds no word and is left out.
    const TagMap merges = {{"SCO", "ENG"}, {"BAV", "GER"}};
    EXPECT_EQ(converter.m_mergeMap, merges);
    EXPECT_EQ(converter.m_errors, 0);
}

TEST(SetupTables, BuildTagMapsLeavesMapsEmptyWithoutUsableTables)
{
    struct Case
    {
        std::string text;
        TagMap merges;
    };
    // The second text has both names but gives them a word and a number in place of a block, which
    // yields no pairs. The third shows that the merge map is built even when the tag table is
    // missing.
    const std::vector<Case> cases = {
        {"", {}},
        {"tag_conversion_table = ENG\nmother_merge_table = 3\n", {}},
        {"mother_merge_table =\n{\n    SCO = GBR\n}\n", {{"SCO", "GBR"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        const auto countries = LoadScript(c.text);
        CSaveConverter converter;
        converter.ReadCountryTables(*countries);
        // In the first case neither table was found, so BuildTagMaps has to cope with two null
        // table pointers.
        converter.BuildTagMaps();
        EXPECT_TRUE(converter.m_tagMap.empty());
        EXPECT_EQ(converter.m_mergeMap, c.merges);
    }
}

TEST(SetupTables, ReadCultureTablesCountsEachMissingTable)
{
    struct Case
    {
        const char* label;
        std::string text;
        std::int32_t errors;
        bool cultures;
        bool provinces;
    };
    const std::vector<Case> cases = {
        {"both", Cultures, 0, true, true},
        {"no province table", "cultures =\n{\n}\n", 1, true, false},
        {"no culture groups", "province_culture =\n{\n}\n", 1, false, true},
        {"empty file", "", 2, false, false},
        {"tables below a block", "all =\n{\n" + Cultures + "}\n", 2, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        const auto cultures = LoadScript(c.text);
        CSaveConverter converter;
        // ReadCultureTables also goes through the source root for provinces. An empty block gives
        // it nothing to gather, so the error count comes from the two tables alone.
        converter.m_sourceRoot = std::make_unique<CScriptNode>();
        converter.m_sourceRoot->m_kind = KindBlock;
        converter.ReadCultureTables(*cultures);
        EXPECT_EQ(converter.m_errors, c.errors);
        EXPECT_EQ(converter.m_cultureTable, c.cultures ? TopLevel(*cultures, "cultures") : nullptr);
        EXPECT_EQ(converter.m_provinceCultureTable,
                  c.provinces ? TopLevel(*cultures, "province_culture") : nullptr);
    }
}

TEST(SetupTables, ReadCultureTablesGathersTopLevelProvinceCultures)
{
    CSaveConverter converter;
    // Several lines leave no record. Id 2 has neither culture nor religion, the welsh line has no
    // id, and id = word is not a number. For 8 the culture is a block and there is no religion,
    // and for 14 the culture sits inside data. 20 and 21 sit inside other blocks, below the top
    // level.
    LoadScriptText(converter, "province = { id = 1 culture = english religion = reformed }\n"
                              "province = { id = 2 owner = ENG }\n"
                              "province = { id = 3 religion = catholic }\n"
                              "province = { culture = welsh }\n"
                              "province = { id = 12.7 culture = a }\n"
                              "province = { id = -3.5 religion = b }\n"
                              "province = { id = word culture = c }\n"
                              "province = { id = 7 culture = 5 religion = d }\n"
                              "province = { id = 8 culture = { type = x } }\n"
                              "province = { id = 9 culture = \"quoted\" }\n"
                              "province = { id = 10 id = 11 culture = e culture = f }\n"
                              "province = { id = 99999999999 culture = g }\n"
                              "province = { id = 13 culture = { } religion = r }\n"
                              "province = { data = { culture = n } id = 14 }\n"
                              "wrapper = { province = { id = 20 culture = z } }\n"
                              "country = { province = { id = 21 culture = y } }\n");
    // The loaded tree is in m_root, while the step under test reads m_sourceRoot, so it is moved
    // across first.
    converter.m_sourceRoot = std::move(converter.m_root);
    // Clears whatever loading may have counted, so that the final check covers ReadCultureTables
    // alone.
    converter.m_errors = 0;
    const auto cultures = LoadScript(Cultures);
    converter.ReadCultureTables(*cultures);

    // Ids are cut toward zero: 12.7 gives 12 and -3.5 gives -3. 99999999999 does not fit 32 bits
    // and is held at 2147483647. Where id and culture are given twice, the first of each wins, so
    // 10 and e. A culture that is a number or a block reads as empty, but the record stays if
    // there is a religion, as for 7 and 13.
    const std::vector<Record> expected = {
        {1, "english", "reformed"},
        {3, "", "catholic"},
        {12, "a", ""},
        {-3, "", "b"},
        {7, "", "d"},
        {9, "quoted", ""},
        {10, "e", ""},
        {2147483647, "g", ""},
        {13, "", "r"},
    };
    EXPECT_EQ(Records(converter), expected);
    // The lines that were dropped are passed over silently and do not count as errors.
    EXPECT_EQ(converter.m_errors, 0);
}
