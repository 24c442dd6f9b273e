/*
 * Checks how the converter reads the header data of a source save and fills the header of the
 * target save. LoadSource parses text and hands the tree to the converter; ReadSaveHeader then
 * looks up name, start date, header and selectable list, counts an error for what is missing and
 * exposes the nodes it found. NewTargetHeader prepares the target side, where BuildSelectable and
 * SetPopTotal write. The source has to be set before ReadSaveHeader, which finds nothing without
 * it, and the tests read the source header before they build the target list.
 */
#include "convert/convert_support.h"
#include "convert/node_queries.h"
#include "convert/save_converter.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Loads `text` as the Orvane save and detaches it as the run's source, as
// Convert does before its first step.
// Returns the source's root, which the converter holds.
CScriptNode* LoadSource(CSaveConverter& converter, const std::string& text)
{
    CScriptFile save;
    LoadScriptText(save, text);
    // Taken before the move, after which `save` no longer holds the tree. The node keeps its
    // address, so the pointer stays valid while the converter keeps the source.
    CScriptNode* root = save.m_root.get();
    converter.UseSource(std::move(save.m_root));
    return root;
}

// Name, Globaldata and Header together form a save that ReadSaveHeader reads without an error. The
// cases drop, replace or precede these parts to provoke one result at a time.
const std::string Name = "name = \"Campaign\"\n";
const std::string Globaldata = "globaldata =\n"
                               "{\n"
                               "    startdate =\n"
                               "    {\n"
                               "        year = 1700\n"
                               "        month = 1\n"
                               "        day = 1\n"
                               "    }\n"
                               "}\n";
const std::string Header = "header =\n"
                           "{\n"
                           "    selectable =\n"
                           "    {\n"
                           "        ENG\n"
                           "    }\n"
                           "}\n";

// A target root holding a header block with the given items, as the driver
// builds it from Header.txt.
CScriptNode* NewTargetHeader(CSaveConverter& converter, const std::string& templateItems)
{
    CScriptNode* header = converter.TargetRoot()->AddBlock("header");
    const auto items = LoadScript(templateItems);
    // The items are copied because the parsed script is freed when this function returns.
    // Unlimited depth keeps nested content, such as the entry inside a DEF block.
    items->m_root->CopyInto(header, DepthUnlimited);
    // The second argument is the pop entry. There is none yet, so a test that needs one calls
    // UseTargetHeader again.
    converter.UseTargetHeader(header, nullptr);
    return header;
}
} // namespace

// A missing block counts once, and what would lie inside it is not counted again: no globaldata
// gives 1 error, no header also 1. An empty startdate gives 3, for year, month and day; an empty
// save gives 3, for name, globaldata and header. The name may stand at the top or one block down,
// while startdate and selectable must lie directly inside globaldata and header.
TEST(SaveHeader, ReadSaveHeaderCountsEachMissingEntry)
{
    struct Case
    {
        const char* label;
        std::string save;
        std::int32_t errors;
        const char* nameNode; // name of the node m_sourceName points to, or null
        bool header;
        bool selectable;
    };
    const std::vector<Case> cases = {
        {"complete", Name + Globaldata + Header, 0, "name", true, true},
        {"no name", Globaldata + Header, 1, nullptr, true, true},
        {"name inside a top-level block",
         "info =\n{\n    name = \"Inner\"\n}\n" + Globaldata + Header, 0, "name", true, true},
        {"name two levels deep",
         "info =\n{\n    sub =\n    {\n        name = \"Deep\"\n    }\n}\n" + Globaldata + Header,
         1, nullptr, true, true},
        // The search examines the values of top-level lists as well, and the first hit wins.
        {"word list holding the word name",
         "labels =\n{\n    name\n}\n" + Name + Globaldata + Header, 0, "labels", true, true},
        {"no globaldata", Name + Header, 1, "name", true, true},
        {"no startdate", Name + "globaldata =\n{\n    gametype = campaign\n}\n" + Header, 1, "name",
         true, true},
        {"startdate below another block",
         Name +
             "globaldata =\n{\n    inner =\n    {\n        startdate =\n        {\n"
             "            year = 1\n            month = 1\n            day = 1\n        }\n"
             "    }\n}\n" +
             Header,
         1, "name", true, true},
        {"startdate without day",
         Name +
             "globaldata =\n{\n    startdate =\n    {\n        year = 1700\n        month = 1\n"
             "    }\n}\n" +
             Header,
         1, "name", true, true},
        {"empty startdate", Name + "globaldata =\n{\n    startdate =\n    {\n    }\n}\n" + Header,
         3, "name", true, true},
        {"no header", Name + Globaldata, 1, "name", false, false},
        {"header without selectable", Name + Globaldata + "header =\n{\n    version = 1\n}\n", 1,
         "name", true, false},
        {"selectable below another header block",
         Name + Globaldata +
             "header =\n{\n    sub =\n    {\n        selectable =\n        {\n"
             "            ENG\n        }\n    }\n}\n",
         1, "name", true, false},
        {"empty save", "", 3, nullptr, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        // A new converter for each case starts the error count at 0 and carries over no node from
        // the case before.
        CSaveConverter converter;
        CScriptNode* root = LoadSource(converter, c.save);
        converter.ReadSaveHeader();
        EXPECT_EQ(converter.Errors(), c.errors);
        if (c.nameNode)
        {
            // The next line dereferences the pointer, so a null must end the test here.
            ASSERT_NE(converter.SourceName(), nullptr);
            EXPECT_EQ(converter.SourceName()->Name(), c.nameNode);
        }
        else
        {
            EXPECT_EQ(converter.SourceName(), nullptr);
        }
        // Compares addresses: the header must be the node in the source tree itself, not a copy of
        // it.
        EXPECT_EQ(converter.SourceHeader(), c.header ? FindFirst(root, "header", 0) : nullptr);
        if (c.selectable)
        {
            ASSERT_NE(converter.SourceSelectable(), nullptr);
            // The name alone would also fit a list nested deeper; the parent shows that it lies
            // directly in the header.
            EXPECT_EQ(converter.SourceSelectable()->m_parent, converter.SourceHeader());
            EXPECT_EQ(converter.SourceSelectable()->Name(), "selectable");
        }
        else
        {
            EXPECT_EQ(converter.SourceSelectable(), nullptr);
        }
    }
}

// The name inside info stands before the top-level one and wins. The search therefore enters a
// block before it moves on to the next entry, instead of finishing the top level first.
TEST(SaveHeader, ReadSaveHeaderTakesTheFirstNameInDocumentOrder)
{
    CSaveConverter converter;
    LoadSource(converter, "info =\n{\n    name = \"Inner\"\n}\n" + Name + Globaldata + Header);
    converter.ReadSaveHeader();
    EXPECT_EQ(FirstWord(converter.SourceName()), "Inner");
}

// Without UseSource there is no tree to search and no error is counted. An empty save differs: it
// has a tree and counts 3 errors.
TEST(SaveHeader, ReadSaveHeaderWithoutSourceDoesNothing)
{
    CSaveConverter converter;
    converter.ReadSaveHeader();
    EXPECT_EQ(converter.Errors(), 0);
    EXPECT_EQ(converter.SourceName(), nullptr);
    EXPECT_EQ(converter.SourceHeader(), nullptr);
    EXPECT_EQ(converter.SourceSelectable(), nullptr);
}

// 1773 and 1795 give 2, while 1683 and 1700 give 1.5. The match is exact, so 1773.5 changes
// nothing. Only the first hit is used: 1419 followed by 1773 leaves the factor alone. The entry is
// still found two blocks deep, where a name would not be.
TEST(SaveHeader, StartYearSetsTheYearFactor)
{
    struct Case
    {
        std::string save;
        double before;
        double after;
    };
    const std::vector<Case> cases = {
        {"startyear = 1795\n", 1.0, 2.0},
        {"startyear = 1773\n", 1.0, 2.0},
        {"startyear = 1683\n", 1.0, 1.5},
        {"startyear = 1700\n", 1.0, 1.5},
        {"startyear = 1419\n", 1.0, 1.0},
        {"startyear = 1773.5\n", 1.0, 1.0},
        // Any other year, or none, leaves the factor as it was.
        {"startyear = 1419\n", 1.5, 1.5},
        {"", 2.0, 2.0},
        {"startyear = late\n", 1.0, 1.0},
        {"a =\n{\n    b =\n    {\n        startyear = 1773\n    }\n}\n", 1.0, 2.0},
        {"startyear = 1419\nstartyear = 1773\n", 1.0, 1.0},
        // The first hit is the list that holds the word, which has no number.
        {"notes =\n{\n    startyear\n}\nstartyear = 1773\n", 1.0, 1.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.save);
        CSaveConverter converter;
        LoadSource(converter, c.save);
        // A start of 1.5 or 2 tells a factor left alone from one reset to 1, which a start of 1
        // could not show.
        converter.SetYearFactor(c.before);
        converter.ReadStartYear();
        EXPECT_EQ(converter.YearFactor(), c.after);
        // A missing or unusable start year is no error, unlike a missing startdate.
        EXPECT_EQ(converter.Errors(), 0);
    }
}

// The list keeps one word for each source tag found in the first map, repeats included: ENG and
// WAL give DEF twice. Header blocks are written once per target tag, and only for a listed tag
// that has its own direct entry in the source header. With an empty or missing list, an ENG entry
// therefore adds no DEF block.
TEST(SaveHeader, BuildSelectableListsMappedTagsAndAddsHeaderCountries)
{
    struct Case
    {
        const char* label;
        std::string sourceHeader; // items of the Orvane header
        std::string templateItems;
        std::string expected; // the Selmark header's items afterwards
    };
    const std::vector<Case> cases = {
        {"mapped, unknown and merged tag",
         "selectable =\n{\n    ENG\n    VEN\n    SCO\n}\nENG =\n{\n}\nSCO =\n{\n}\nVEN =\n{\n}\n",
         "version = 3\n",
         "version = 3\n"
         "selectable = \n{\n    DEF\n}\n"
         "DEF = \n{\n}\n"},
        // FRA has no header entry of its own: the word in the list does not count as one.
        {"two tags of one Selmark country",
         "selectable =\n{\n    ENG\n    WAL\n    FRA\n    BAV\n}\nWAL =\n{\n}\nENG =\n{\n}\n"
         "sub =\n{\n    FRA =\n    {\n    }\n}\nBAV =\n{\n}\n",
         "",
         "selectable = \n{\n    DEF\n    DEF\n    FRA\n}\n"
         "DEF = \n{\n}\n"
         "GER = \n{\n}\n"},
        {"header entry already in the template", "selectable =\n{\n    ENG\n}\nENG =\n{\n}\n",
         "DEF =\n{\n    kept = yes\n}\n",
         "DEF = \n{\n    kept = yes\n}\n"
         "selectable = \n{\n    DEF\n}\n"},
        {"empty list", "selectable =\n{\n}\nENG =\n{\n}\n", "", "selectable = \n{\n}\n"},
        {"no list", "ENG =\n{\n}\n", "", "selectable = \n{\n}\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        CSaveConverter converter;
        LoadSource(converter, "header =\n{\n" + c.sourceHeader + "}\n");
        converter.ReadSaveHeader();
        // Tags of the second map, SCO and BAV, are left out of the list but can still bring a
        // header block: BAV adds GER. VEN is in neither map and leaves no trace.
        converter.UseTagMaps({{"ENG", "DEF"}, {"WAL", "DEF"}, {"FRA", "FRA"}},
                             {{"SCO", "DEF"}, {"BAV", "GER"}});
        CScriptNode* header = NewTargetHeader(converter, c.templateItems);
        // Added after the template items, which is why a DEF block from the template comes before
        // the list and a newly added one after it.
        CScriptNode* selectable = header->AddChild("selectable", StateClosed);
        // These sources lack a name and globaldata, so ReadSaveHeader has already counted errors.
        // Only a change from here on belongs to BuildSelectable.
        const std::int32_t errors = converter.Errors();

        converter.BuildSelectable(selectable);
        EXPECT_EQ(WriteItems(*header), c.expected);
        EXPECT_EQ(converter.Errors(), errors);
    }
}

// The total goes into the pop entry handed to UseTargetHeader and keeps its place between version
// and selectable. The pop block of the province has the same name and must stay empty.
TEST(SaveHeader, SetPopTotalFillsTheFirstPopEntry)
{
    CSaveConverter converter;
    CScriptNode* header = NewTargetHeader(converter, "version = 3\n");
    CScriptNode* pop = header->AddChild("pop", StateClosed);
    // Without braces the entry is written on one line, as pop = 251.
    pop->m_noBraces = true;
    // Replaces the null pop entry that NewTargetHeader registered.
    converter.UseTargetHeader(header, pop);
    header->AddChild("selectable", StateClosed);
    // A province block after the header holds POPs of its own.
    CScriptNode* province = converter.TargetRoot()->AddChild("province", StateClosed);
    province->m_kind = KindBlock;
    CScriptNode* provincePop = province->AddChild("pop", StateClosed);
    provincePop->m_kind = KindBlock;

    converter.SetPopTotal(251);
    EXPECT_EQ(WriteItems(*header), "version = 3\n"
                                   "pop = 251\n"
                                   "selectable = \n{\n}\n");
    EXPECT_TRUE(provincePop->Numbers().empty());
    EXPECT_EQ(provincePop->m_kind, KindBlock);
    EXPECT_EQ(converter.Errors(), 0);
}

TEST(SaveHeader, SetPopTotalLooksTwoLevelsDeepOnly)
{
    CSaveConverter converter;
    CScriptNode* header = NewTargetHeader(converter, "");
    CScriptNode* sub = header->AddChild("sub", StateClosed);
    CScriptNode* pop = sub->AddChild("pop", StateClosed);
    pop->m_noBraces = true;

    // The converter still has null as its pop entry, so the total must not end up in the pop below
    // sub.
    converter.SetPopTotal(7);
    EXPECT_TRUE(pop->Numbers().empty());

    // A "pop" entry directly under the root is within reach.
    CScriptNode* topPop = converter.TargetRoot()->AddChild("pop", StateClosed);
    topPop->m_noBraces = true;
    converter.UseTargetHeader(header, topPop);
    // 2147483647 is the largest 32-bit signed value, and a double holds it exactly, so it must
    // come back unchanged.
    converter.SetPopTotal(2147483647);
    EXPECT_EQ(NumberList(*topPop), std::vector<double>{2147483647.0});
    // Registering the entry under the root must not cause the nested one to be filled as well.
    EXPECT_TRUE(pop->Numbers().empty());
}
