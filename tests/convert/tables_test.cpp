/*
 * Exercises the setup steps that look up named tables in parsed scripts and turn them into maps
 * and lists. The getters are expected to return the very nodes of the loaded script, so the script
 * stays in a local variable while pointers are compared. Tag maps take two steps:
 * ReadCountryTables finds the tables, then BuildTagMaps reads them. ReadCultureTables also draws
 * on the save tree, which UseSource has to hand over first.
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
// Plain copies of the values under test, so that whole vectors, order included, can be checked
// with one EXPECT_EQ.
struct Record
{
    std::int32_t id;
    std::string culture;
    std::string religion;
    bool operator==(const Record&) const = default;
};

// GoogleTest finds this operator through the namespace of Record and uses it in failure messages.
// The brackets keep an empty field visible, as in {3 [] [catholic]}.
std::ostream& operator<<(std::ostream& out, const Record& r)
{
    return out << "{" << r.id << " [" << r.culture << "] [" << r.religion << "]}";
}

std::vector<Record> Records(const CSaveConverter& converter)
{
    std::vector<Record> records;
    for (const ProvinceCulture& p : converter.ProvinceCultures())
        records.push_back({p.id, p.culture, p.religion});
    return records;
}

// The top-level node of that name, or null.
const CScriptNode* TopLevel(const CScriptFile& file, const std::string& name)
{
    // Looks at direct children of the root only and stops at the first match, the same choice the
    // tests expect of the converter.
    for (const auto& child : file.m_root->Children())
        if (child->Name() == name)
            return child;
    return nullptr;
}

// Province 1 is british here but english in the save of the last test, which shows that the
// gathered records come from the save and not from this table.
const std::string Cultures = "cultures =\n{\n    anglosaxon =\n    {\n        british\n    }\n}\n"
                             "province_culture =\n{\n    1 =\n    {\n        culture = british\n"
                             "    }\n}\n";
} // namespace

// A table counts as missing when no top-level item bears its name: nesting both inside `all` costs
// two errors, just as leaving both out does. An empty block still counts as present.
TEST(SetupTables, ReadCountryTablesCountsEachMissingTable)
{
    struct Case
    {
        const char* label;
        std::string text;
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
        EXPECT_EQ(converter.Errors(), c.errors);
        // Compares addresses, not contents: the getter has to return the node inside `countries`,
        // or null.
        EXPECT_EQ(converter.TagConversionTable(),
                  c.tags ? TopLevel(*countries, "tag_conversion_table") : nullptr);
        EXPECT_EQ(converter.MotherMergeTable(),
                  c.merges ? TopLevel(*countries, "mother_merge_table") : nullptr);
    }
}

// With two tables of one name the second is ignored altogether, not merged, so ENG stays GBR.
TEST(SetupTables, ReadCountryTablesTakesTheFirstTable)
{
    const auto countries = LoadScript("tag_conversion_table =\n{\n    ENG = GBR\n}\n"
                                      "tag_conversion_table =\n{\n    ENG = FRA\n}\n"
                                      "mother_merge_table =\n{\n}\n");
    CSaveConverter converter;
    converter.ReadCountryTables(*countries);
    EXPECT_EQ(converter.TagConversionTable(), countries->m_root->Children()[0]);
    converter.BuildTagMaps();
    EXPECT_EQ(converter.TagsOf(), (TagMap{{"ENG", "GBR"}}));
}

TEST(SetupTables, ReadFactoryCategoriesFindsTopLevelListsWithoutErrors)
{
    // The slot follows the name and not the position: `goods` is at index 2 in the file but lands
    // in slot 3, while slot 2 stays null even though `other` is there. The second `weapon` must
    // not replace the first.
    const auto factories = LoadScript("weapon =\n{\n    small_arms_factory\n}\n"
                                      "naval =\n{\n    shipyard\n}\n"
                                      "goods =\n{\n    fabric_factory\n}\n"
                                      "other =\n{\n    refinery =\n    {\n        oil\n    }\n}\n"
                                      "luxury =\n{\n    winery\n}\n"
                                      "weapon =\n{\n    second_list\n}\n");
    CSaveConverter converter;
    converter.ReadFactoryCategories(*factories);
    EXPECT_EQ(converter.Errors(), 0);
    const auto& items = factories->m_root->Children();
    EXPECT_EQ(converter.FactoryCategories()[0], items[0]);
    EXPECT_EQ(converter.FactoryCategories()[1], items[1]);
    EXPECT_EQ(converter.FactoryCategories()[3], items[2]);
    EXPECT_EQ(converter.FactoryCategories()[2], nullptr);
    EXPECT_EQ(converter.FactoryCategories()[4], items[4]);

    // Absent categories leave null slots and no error, unlike absent country tables.
    CSaveConverter empty;
    empty.ReadFactoryCategories(*LoadScript(""));
    EXPECT_EQ(empty.Errors(), 0);
    EXPECT_EQ(empty.FactoryCategories()[0], nullptr);
    EXPECT_EQ(empty.FactoryCategories()[4], nullptr);
}

// Among repeated tags the last usable word wins, but inside a block of words the first one does,
// so MUL gives AAA. Entries without a word of their own are dropped: NUM holds a number, BLK only
// a keyed item and EMP nothing. A dropped entry leaves an earlier one alone: ABC goes from DEF to
// GHI, and the final 5 does not erase it.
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
    const TagMap tags = {{"ABC", "GHI"}, {"XYZ", "DEF"}, {"QQQ", "QQS"}, {"MUL", "AAA"}};
    EXPECT_EQ(converter.TagsOf(), tags);
    const TagMap merges = {{"SCO", "ENG"}, {"BAV", "GER"}};
    EXPECT_EQ(converter.MothersOf(), merges);
    EXPECT_EQ(converter.Errors(), 0);
}

TEST(SetupTables, BuildTagMapsLeavesMapsEmptyWithoutUsableTables)
{
    struct Case
    {
        std::string text;
        TagMap merges;
    };
    // In the second case both names exist but hold a plain value instead of a block, so there are
    // no pairs to read. The third shows that the merge map does not depend on the tag table.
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
        converter.BuildTagMaps();
        EXPECT_TRUE(converter.TagsOf().empty());
        EXPECT_EQ(converter.MothersOf(), c.merges);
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
        // ReadCultureTables also searches the save for provinces. An empty block holds none and
        // leaves missing tables as the only cause of errors.
        auto source = std::make_unique<CScriptNode>();
        source->m_kind = KindBlock;
        converter.UseSource(std::move(source));
        converter.ReadCultureTables(*cultures);
        EXPECT_EQ(converter.Errors(), c.errors);
        EXPECT_EQ(converter.CultureTable(), c.cultures ? TopLevel(*cultures, "cultures") : nullptr);
        EXPECT_EQ(converter.ProvinceCultureTable(),
                  c.provinces ? TopLevel(*cultures, "province_culture") : nullptr);
    }
}

TEST(SetupTables, ReadCultureTablesGathersTopLevelProvinceCultures)
{
    CSaveConverter converter;
    CScriptFile save;
    // A record needs a top-level province with a numeric id and at least one word for culture or
    // religion. Province 2 has neither, 8 has a block as culture, and 14 has its culture one level
    // too deep.
    LoadScriptText(save, "province = { id = 1 culture = english religion = reformed }\n"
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
    // The converter takes over the tree, so `save` must not be read afterwards.
    converter.UseSource(std::move(save.m_root));
    const auto cultures = LoadScript(Cultures);
    converter.ReadCultureTables(*cultures);

    // Ids lose their fraction toward zero, so -3.5 gives -3, and 99999999999 is held at the
    // largest 32-bit value. The first id and first culture win in province 10, the reverse of the
    // tag maps. A value that is not a word leaves its field empty, as with culture 5 in province
    // 7.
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
    EXPECT_EQ(converter.Errors(), 0);
}
