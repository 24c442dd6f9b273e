/*
 * Runs whole conversions on small saves put together from string pieces, then checks the converted
 * tree, the error count, the status lines and what the converter still holds. A save is loaded
 * first and then handed to the converter together with a CInputs, whose setup texts a test may
 * replace before the run. With POPs, BuildPops has to run on the result before its POP nodes can
 * be walked. The tests separate two outcomes: missing or unusable data counts as an error and
 * still yields a full target, while a save without a usable name or an empty setup text throws.
 * The expected strings near the top are shared, so a change to the writer's layout or to the
 * default setup texts shows up in several tests at once.
 */
#include "convert/convert_support.h"
#include "convert/node_queries.h"
#include "convert/save_converter.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// A 400-digit number: the reader's value for it is infinite.
const std::string Overflowing = std::string(400, '9');

// Kept apart from the rest of the save so that a test can swap the name line, drop it, or pair it
// with a different remainder.
const std::string SaveName = "name = \"Campaign\"\n";
// Complete enough to convert without an error: globaldata has a startdate with year, month and
// day, and header has a selectable. The error tests leave out one or more of these at a time. It
// must hold no item called "name", because the tests for a missing name rely on that.
const std::string SaveRest = "globaldata =\n"
                             "{\n"
                             "    startdate =\n"
                             "    {\n"
                             "        year = 1700\n"
                             "        month = 1\n"
                             "        day = 1\n"
                             "    }\n"
                             "}\n"
                             "startyear = 1700\n"
                             "header =\n"
                             "{\n"
                             "    selectable =\n"
                             "    {\n"
                             "        ENG\n"
                             "    }\n"
                             "    ENG =\n"
                             "    {\n"
                             "    }\n"
                             "}\n";

// A complete save with one country ENG holding the given further items.
std::string Save(const std::string& countryItems = "")
{
    // The extra items go inside the country block, after its province list and before the closing
    // brace. ENG owns the single province 1, which the province mapping turns into 300 and 301 in
    // the target.
    return SaveName + SaveRest +
           "country =\n{\n    tag = ENG\n    ownedprovinces =\n    {\n        1\n    }\n" +
           countryItems + "}\n";
}

std::string Written(const CScriptNode& node)
{
    std::ostringstream out;
    // Level 0 makes the node start at the left margin, so the expected strings can be written as
    // if the node stood at the top of a file.
    node.Write(out, 0);
    return out.str();
}

// The suffix belongs inside the closing quote, as part of the name itself.
const std::string ExpectedName = "name = \"Campaign (Ardenmere - Converter)\"\n";

// The target header: the template's items, then (with POPs) "pop", then
// "selectable" and the block of the selectable Selmark country.
std::string ExpectedHeader(const std::string& popLine)
{
    // The writer leaves a blank after the equals sign when a block follows, so these strings have
    // "= " before the line break where the source texts have none. popLine must be empty or one
    // full line with its own indentation and line break.
    return "header = \n"
           "{\n"
           "    version = 3\n"
           "    rules = \n"
           "    {\n"
           "        speed = fast\n"
           "    }\n" +
           popLine +
           "    selectable = \n"
           "    {\n"
           "        GBR\n"
           "    }\n"
           "    GBR = \n"
           "    {\n"
           "    }\n"
           "}\n";
}
} // namespace

TEST(Driver, LaysOutTheTargetWithoutPops)
{
    const CInputs inputs;
    CScriptFile save;
    LoadScriptText(save, Save());
    CSaveConverter converter;
    CRecordedStatus status;
    // The third argument switches POP conversion: 0 leaves it out, 1 turns it on.
    const ConversionResult result = inputs.Convert(converter, save, 0, status);
    ASSERT_TRUE(result.Converted());
    EXPECT_EQ(status.m_lines, std::vector<std::string>{"Converting file..."});
    EXPECT_EQ(result.errors, 0);

    const CScriptNode& root = result.save->Root();
    // The target has an order of its own: header comes before globaldata although the save lists
    // them the other way round. This has to be an ASSERT, because the checks below pick children
    // by position and would read past the end of a shorter list.
    ASSERT_EQ(ChildNames(root), (std::vector<std::string>{"name", "header", "globaldata", "country",
                                                          "event", "options"}));
    EXPECT_EQ(Written(*root.Children()[0]), ExpectedName);
    EXPECT_EQ(Written(*root.Children()[1]), ExpectedHeader(""));
    // The block is the one from the setup text; the save's startdate does not appear in it.
    EXPECT_EQ(Written(*root.Children()[2]), "globaldata = \n{\n    gametype = campaign\n}\n");
    // The country step got the province mapping.
    EXPECT_EQ(NumberList(*Child(root.Children()[3], "ownedprovinces")),
              (std::vector<double>{300, 301}));
    EXPECT_EQ(Written(*root.Children()[4]) + Written(*root.Children()[5]),
              "event = \"db\\events\\custom.txt\"\noptions = \n{\n    autosave = yes\n}\n");

    // The start year is read only for POP conversion.
    EXPECT_EQ(converter.YearFactor(), 1.0);
    // The save belongs to the test, so a finished converter must not keep pointers into it.
    EXPECT_FALSE(converter.HoldsSource());
    EXPECT_TRUE(converter.TagsOf().empty());
}

TEST(Driver, LaysOutTheTargetWithPops)
{
    const CInputs inputs;
    CScriptFile save;
    LoadScriptText(save, Save());
    CSaveConverter converter;
    const ConversionResult result = inputs.Convert(converter, save, 1);
    ASSERT_TRUE(result.Converted());
    // The conversion may leave POPs as a plan. Without this call the provinces would not yet hold
    // the "pop" nodes that are counted below.
    result.save->BuildPops();

    const CScriptNode& root = result.save->Root();
    const std::vector<std::string> names = ChildNames(root);
    // With POPs the provinces are placed before the countries, and the tail differs as well: five
    // event lines and an include in place of one event and the options block.
    ASSERT_EQ(names,
              (std::vector<std::string>{"name", "header", "globaldata", "province", "country",
                                        "event", "event", "event", "event", "event", "include"}));
    // Every POP took one number of the counter, which started at 1.
    std::size_t pops = 0;
    // Counts only "pop" items directly inside a province. The header has a "pop" too, which is the
    // total and not a POP.
    for (const auto& child : root.Children())
        if (child->Name() == "province")
            for (const auto& item : child->Children())
                pops += item->Name() == "pop";
    // Guards the next check: with no POPs at all, a total of 1 would match without proving
    // anything.
    EXPECT_GT(pops, 0u);
    // The total is the next free number, not the number of POPs: with 5 POPs the counter goes from
    // 1 to 6 and the header says "pop = 6".
    EXPECT_EQ(Written(*root.Children()[1]),
              ExpectedHeader("    pop = " + std::to_string(pops + 1) + "\n"));
    EXPECT_EQ(Written(*root.Children()[0]), ExpectedName);
    EXPECT_EQ(Written(*root.Children()[2]), "globaldata = \n{\n    gametype = campaign\n}\n");
    // The factor for 1700, the year that both startdate and startyear give. A converter that has
    // not read a year reports 1.0, as the test without POPs shows.
    EXPECT_EQ(converter.YearFactor(), 1.5);
    EXPECT_FALSE(converter.HoldsSource());
}

TEST(Driver, CountsEveryNodeItBuildsAndForgetsTheSourceSave)
{
    // POPs are counted when they are planned and built later, or written from
    // the plan: the count must still be what the converted save holds.
    for (const std::int32_t pop : {0, 1})
    {
        SCOPED_TRACE(pop);
        const CInputs inputs;
        CScriptFile save;
        LoadScriptText(save, Save());
        CSaveConverter converter;
        const ConversionResult result = inputs.Convert(converter, save, pop);
        ASSERT_TRUE(result.Converted());
        result.save->BuildPops();
        std::uint64_t nodes = 0;
        // Walks the tree with a list of its own instead of recursion. Each visited node adds its
        // number of children, so the root itself is not counted: a root with two children, one of
        // which holds three more, gives 2 + 3 = 5.
        std::vector<const CScriptNode*> pending{&result.save->Root()};
        while (!pending.empty())
        {
            const CScriptNode* node = pending.back();
            pending.pop_back();
            nodes += node->Children().size();
            pending.insert(pending.end(), node->Children().begin(), node->Children().end());
        }
        // The converter's count was fixed before BuildPops created the nodes, so equality shows
        // that planned POPs were counted at their true size.
        EXPECT_EQ(converter.Built().m_nodes, nodes);
        EXPECT_FALSE(converter.HoldsSource());
        // The save is still alive here, so null means that the converter let go of these nodes by
        // itself.
        EXPECT_EQ(converter.SourceName(), nullptr);
        EXPECT_EQ(converter.SourceHeader(), nullptr);
        EXPECT_EQ(converter.SourceSelectable(), nullptr);
    }
}

TEST(Driver, PopTotalIsOneWithoutPops)
{
    CInputs inputs;
    // Both tables are present but empty. Leaving them out would count as errors; empty ones
    // convert and simply give no POPs, so the counter stays at its starting value of 1 and no
    // province is written.
    inputs.cultures = "cultures =\n{\n}\nprovince_culture =\n{\n}\n";
    const ConversionResult result = inputs.Convert(Save(), 1);
    ASSERT_TRUE(result.Converted());
    EXPECT_EQ(Written(*result.save->Root().Children()[1]), ExpectedHeader("    pop = 1\n"));
    EXPECT_EQ(FindFirst(&result.save->Root(), "province", 0), nullptr);
}

TEST(Driver, NameLineCarriesTheSuffix)
{
    struct Case
    {
        std::string name;
        std::string line;
    };
    // The search for the name looks into nested blocks as well, so "Inner" is found inside info.
    // An empty quoted string is still a name and gives just the suffix, whereas an empty block
    // counts as no name and throws in a later test.
    const std::vector<Case> cases = {
        {"name = \"Campaign\"\n", ExpectedName},
        {"name = Campaign\n", ExpectedName},
        {"name = \"\"\n", "name = \" (Ardenmere - Converter)\"\n"},
        {"info =\n{\n    name = \"Inner\"\n}\n", "name = \"Inner (Ardenmere - Converter)\"\n"},
        // The first hit of the search may be a list that holds the word.
        {"labels =\n{\n    name\n}\nname = \"Campaign\"\n",
         "name = \"name (Ardenmere - Converter)\"\n"},
    };
    const CInputs inputs;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ConversionResult result = inputs.Convert(c.name + SaveRest, 0);
        EXPECT_TRUE(result.Converted());
        // The run must have produced at least one child before the first one is read.
        ASSERT_FALSE(result.save->Root().Children().empty());
        const CScriptNode& name = *result.save->Root().Children()[0];
        EXPECT_EQ(Written(name), c.line);
        // The result is a quoted string even where the save gave a bare word, since the suffix
        // brings blanks and parentheses into the name.
        EXPECT_EQ(name.m_kind, KindQuoted);
        EXPECT_TRUE(name.m_noBraces);
    }
}

TEST(Driver, ParseErrorsOfTheSaveDoNotCount)
{
    const CInputs inputs;
    CScriptFile save;
    // A stray closing brace and a line without a key come before an otherwise complete save, so
    // the reader records errors and still delivers the items.
    LoadScriptText(save, "}\n= ?\n" + Save());
    // Without a recorded parse error the check for zero conversion errors would show nothing.
    ASSERT_GT(save.Errors(), 0);
    CSaveConverter converter;
    const ConversionResult result = inputs.Convert(converter, save, 0);
    EXPECT_TRUE(result.Converted());
    EXPECT_EQ(result.errors, 0);
}

// The status list of a run with the error lines it showed, and its report.
struct CShownErrors : public CRecordedStatus
{
    // Replaces the inherited handling and keeps error lines in a list of their own, so a test can
    // compare them apart from the ordinary status lines in m_lines.
    void AddErrorLine(const std::string& line) override { m_errorLines.push_back(line); }
    std::vector<std::string> m_errorLines;
};

// Collects the reasons as the observer gets them: in order, without the "Conversion: " prefix of
// the status list, and without its limit on how many are shown.
struct CReasons : public CConversionObserver
{
    void OnConversionError(const std::string& reason) override { m_reasons.push_back(reason); }
    std::vector<std::string> m_reasons;
};

// Each case lists its reasons in the order the run meets them, because the lists are compared as a
// whole. Cases with two reasons show that the run goes on after its first error.
TEST(Driver, EveryCountedErrorFailsTheRunAndSaysWhy)
{
    struct Case
    {
        const char* label;
        std::string save;
        CInputs inputs;
        std::vector<std::string> reasons;
    };
    CInputs noTables;
    noTables.countries = "GBR =\n{\n    tag = GBR\n}\n";
    CInputs noCultures;
    noCultures.cultures = "";
    CInputs noMergeTable;
    // Has the tag table but not the merge table, so exactly one of the two reasons from the case
    // without tables remains.
    noMergeTable.countries = "tag_conversion_table =\n{\n    ENG = GBR\n}\nGBR =\n{\n}\n";
    const std::string noGlobaldata =
        SaveName + "header =\n{\n    selectable =\n    {\n        ENG\n    }\n}\n";
    // The selectable block is present though empty, which is enough for the header; only the
    // missing day is reported.
    const std::string noDay =
        SaveName + "globaldata =\n{\n    startdate =\n    {\n        year = 1\n        month = 1\n"
                   "    }\n}\nheader =\n{\n    selectable =\n    {\n    }\n}\n";
    const std::string noHeader =
        SaveName + "globaldata =\n{\n    startdate =\n    {\n        year = 1\n        month = 1\n"
                   "        day = 1\n    }\n}\n";
    // Two faults in one save: globaldata without a startdate, and a header that has a country
    // block but no selectable.
    const std::string noStartDate =
        SaveName + "globaldata =\n{\n}\nheader =\n{\n    ENG =\n    {\n    }\n}\n";
    // A level of 10^12 is far beyond the 1,000,000 entries a run may list. The case uses it for
    // both land and naval and still expects a single reason, so reaching the bound is reported
    // once.
    const std::string level = "level = 1000000000000";
    // clang-format off
    const std::vector<Case> cases = {
        {"save without globaldata", noGlobaldata, {}, {"the save has no \"globaldata\""}},
        {"start date without day", noDay, {}, {"the save's \"startdate\" has no \"day\""}},
        {"save without header", noHeader, {}, {"the save has no \"header\""}},
        {"no start date, header without selectable", noStartDate, {},
         {"the save's \"globaldata\" has no \"startdate\"", "the save's \"header\" has no \"selectable\""}},
        {"Countries.txt without tables", Save(), noTables,
         {"Countries.txt has no \"tag_conversion_table\"", "Countries.txt has no \"mother_merge_table\""}},
        {"Countries.txt without merge table", Save(), noMergeTable,
         {"Countries.txt has no \"mother_merge_table\""}},
        {"empty Cultures.txt", Save(), noCultures,
         {"Cultures.txt has no \"cultures\"", "Cultures.txt has no \"province_culture\""}},
        {"a badboy too large for a double", Save("    badboy = " + Overflowing + "\n"),
         {}, {"the converted \"badboy\" is too large to write"}},
        {"an army beyond the object bound",
         Save("    landunit = { name = \"Horde\" location = 1 inf = 1" + std::string(30, '0') +
              " }\n"),
         {},
         {"the run reached the limit of 500,000 numbered objects"}},
        {"technology beyond its bound",
         Save("    technology = { land = { " + level + " } naval = { " + level + " } }\n"),
         {},
         {"the run reached the limit of 1,000,000 technology entries"}},
    };
    // clang-format on
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        // The reasons must be the same with and without POPs; only the last item of the target
        // differs.
        for (const std::int32_t pop : {0, 1})
        {
            SCOPED_TRACE(pop ? "with POPs" : "without POPs");
            CSaveConverter converter;
            CReasons report;
            const CTempDir folder;
            // Loading gets a status list of its own, so its lines do not mix with those of the
            // run, which are compared exactly.
            CRecordedStatus loading;
            CScriptFile save;
            ASSERT_TRUE(save.Load(folder.WriteFile("save.rvg", c.save), loading));
            CShownErrors status;
            const ConversionResult result = c.inputs.Convert(converter, save, pop, status, &report);
            EXPECT_FALSE(result.Converted());
            // The count, the observer and the status list must agree: one error, one reason and
            // one shown line for each fault. No case here exceeds the number of lines the status
            // list shows.
            EXPECT_EQ(result.errors, static_cast<std::int32_t>(c.reasons.size()));
            EXPECT_EQ(report.m_reasons, c.reasons);
            std::vector<std::string> lines;
            for (const std::string& reason : c.reasons)
                lines.push_back("Conversion: " + reason);
            EXPECT_EQ(status.m_errorLines, lines);
            // Shown right after the run's first status line.
            EXPECT_EQ(status.m_lines, std::vector<std::string>{"Converting file..."});
            // The run still builds the whole target.
            const std::vector<std::string> names = ChildNames(result.save->Root());
            // Makes the fixed positions and back() below valid.
            ASSERT_GE(names.size(), 4u);
            EXPECT_EQ(names[0], "name");
            // The header is there even when the save has none, because it is built from the
            // template.
            EXPECT_EQ(names[1], "header");
            EXPECT_EQ(names[2], "globaldata");
            EXPECT_EQ(names.back(), pop ? "include" : "options");
            EXPECT_FALSE(converter.HoldsSource());
        }
    }
}

// Setup data that would make the run add items of one sort to a node holding
// another sort is refused: the node keeps what it held and the run fails.
TEST(Driver, SetupDataOfTheWrongKindIsRefused)
{
    struct Case
    {
        const char* label;
        const char* header;    // empty for the default
        const char* countries; // the GBR template; empty for the default
        // The reasons differ by mode because the run adds a "pop" total to the header only with
        // POPs. A template that is named pop, or holds one, clashes with it then and converts
        // without an error otherwise.
        std::vector<std::string> popReasons;
        std::vector<std::string> noPopReasons;
    };
    const std::string ownedNotNumbers =
        "Countries.txt: template GBR has a \"ownedprovinces\" that is not a list of numbers";
    // clang-format off
    const std::vector<Case> cases = {
        {"header template is a number",
         "header = 9\n", "", {"Header.txt: template header is a value, not a block"},
         {"Header.txt: template header is a value, not a block"}},
        {"header template is a quoted string",
         "game = \"x\"\n", "", {"Header.txt: template game is a value, not a block"},
         {"Header.txt: template game is a value, not a block"}},
        {"header template named pop", "pop =\n{\n    version = 3\n}\n",
         "", {"Header.txt: template pop has the name of the POP total \"pop\""}, {}},
        {"header template holding a pop", "header =\n{\n    pop = yes\n}\n",
         "", {"Header.txt: template header holds a \"pop\" of its own"}, {}},
        {"country template is a word",
         "", "GBR = ai\n", {"Countries.txt: template GBR is a value, not a block"},
         {"Countries.txt: template GBR is a value, not a block"}},
        {"province list of words",
         "", "GBR =\n{\n    tag = GBR\n    ownedprovinces = yes\n}\n", {ownedNotNumbers}, {ownedNotNumbers}},
        // The reason names the template, whatever tag it gives or lacks.
        {"province list of words, no tag",
         "", "GBR =\n{\n    ownedprovinces = yes\n}\n", {ownedNotNumbers}, {ownedNotNumbers}},
        {"province list of words, another tag",
         "", "GBR =\n{\n    tag = XYZ\n    ownedprovinces = yes\n}\n", {ownedNotNumbers}, {ownedNotNumbers}},
        {"province list of entries",
         "", "GBR =\n{\n    tag = GBR\n    ownedprovinces =\n    {\n        a = 1\n    }\n}\n",
         {ownedNotNumbers}, {ownedNotNumbers}},
    };
    // clang-format on
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        CInputs inputs;
        // An empty text means "keep the default", so this table cannot express an empty setup
        // file; the test for runs that throw covers that.
        if (*c.header != '\0')
            inputs.header = c.header;
        // Both required tables go in front, so the template is the only thing at fault. The entry
        // ENG = GBR is what makes the save's country use the GBR template.
        if (*c.countries != '\0')
            inputs.countries = "tag_conversion_table =\n{\n    ENG = GBR\n}\n"
                               "mother_merge_table =\n{\n}\n" +
                               std::string(c.countries);
        for (const std::int32_t pop : {0, 1})
        {
            SCOPED_TRACE(pop ? "with POPs" : "without POPs");
            const std::vector<std::string>& reasons = pop ? c.popReasons : c.noPopReasons;
            CReasons report;
            const ConversionResult result = inputs.Convert(Save(), pop, &report);
            EXPECT_EQ(result.Converted(), reasons.empty());
            EXPECT_EQ(report.m_reasons, reasons);
            const CScriptNode* country = FindFirst(&result.save->Root(), "country", 0);
            // A country node must exist in every case, even where the template is a bare word and
            // has no block to fill.
            ASSERT_NE(country, nullptr);
            // The template's list keeps what it held.
            const CScriptNode* owned = Child(country, "ownedprovinces");
            // The contents matter only where the province list was refused. In the other cases the
            // list may be missing or may rightly hold the mapped provinces.
            if (owned != nullptr && reasons == std::vector<std::string>{ownedNotNumbers})
            {
                // The refused list still has its one original item, the word "yes" or the entry a
                // = 1, and neither 300 nor 301 was added to it.
                EXPECT_TRUE(owned->Numbers().empty());
                EXPECT_EQ(owned->ItemCount(), 1u);
            }
        }
    }
}

TEST(Driver, OnlyTheFirstElevenConversionErrorsArePrinted)
{
    CInputs inputs;
    inputs.countries = "tag_conversion_table =\n{\n    ENG = GBR\n}\n"
                       "mother_merge_table =\n{\n}\nGBR = ai\n";
    std::string save = Save();
    // Eleven more countries join the one already in the save. All twelve use the faulty template,
    // and each use counts as an error of its own.
    for (int i = 0; i < 11; ++i)
        save += "country =\n{\n    tag = ENG\n}\n";
    CSaveConverter converter;
    CReasons report;
    const CTempDir folder;
    CRecordedStatus loading;
    CScriptFile loaded;
    ASSERT_TRUE(loaded.Load(folder.WriteFile("save.rvg", save), loading));
    CShownErrors status;
    const ConversionResult result = inputs.Convert(converter, loaded, 0, status, &report);
    EXPECT_FALSE(result.Converted());

    const std::string reason = "Countries.txt: template GBR is a value, not a block";
    // The limit applies to the display alone: 12 errors are counted and 12 reasons reach the
    // observer, but the status list gets 11 lines.
    EXPECT_EQ(result.errors, 12);
    EXPECT_EQ(report.m_reasons, std::vector<std::string>(12, reason));
    EXPECT_EQ(status.m_errorLines, std::vector<std::string>(11, "Conversion: " + reason));
}

TEST(Driver, ThrowsWhenNoSaveCanBeBuilt)
{
    struct Case
    {
        const char* label;
        std::string save;
        CInputs inputs;
    };
    CInputs emptyHeader;
    // Holds only a comment, so the text is not empty but still yields no template.
    emptyHeader.header = "# no header\n";
    CInputs emptyGlobaldata;
    emptyGlobaldata.globaldata = "";
    // In these cases there is nothing to build the name, the header or the globaldata from, so the
    // run throws instead of counting an error. A number or a block does not serve as a name.
    const std::vector<Case> cases = {
        {"no name", SaveRest, {}},
        {"name is a number", "name = 12\n" + SaveRest, {}},
        {"name is a block", "name =\n{\n    text = x\n}\n" + SaveRest, {}},
        {"name is empty", "name =\n{\n}\n" + SaveRest, {}},
        {"empty Header.txt", Save(), emptyHeader},
        {"empty Globaldata.txt", Save(), emptyGlobaldata},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        CScriptFile save;
        LoadScriptText(save, c.save);
        // Declared outside the EXPECT_THROW so that it outlives the exception and can be asked
        // whether it released the save on that path too.
        CSaveConverter converter;
        EXPECT_THROW(c.inputs.Convert(converter, save, 1), std::exception);
        EXPECT_FALSE(converter.HoldsSource());
    }
}

// The value may come from the save, from a calculation or from a setup text; each way costs
// exactly one error. With an inflation of -1, a treasury of 0 fails just as 100 does, so a zero
// amount does not hide the fault. The large badboy is 10^300, still below the double limit of
// about 1.8 * 10^308, while 400 nines lie above it.
TEST(Driver, NonFiniteNumbersFailTheRun)
{
    struct Case
    {
        const char* label;
        std::string save;
        CInputs inputs;
        bool converts;
    };
    CInputs overflowingHeader;
    overflowingHeader.header = "header =\n{\n    version = " + Overflowing + "\n}\n";
    CInputs overflowingIncludes;
    overflowingIncludes.includes = "options =\n{\n    speed = " + Overflowing + "\n}\n";
    // clang-format off
    const std::vector<Case> cases = {
        {"copied badboy", Save("    badboy = " + Overflowing + "\n"), {}, false},
        {"inflation of -1", Save("    treasury = 100\n    inflation = -1\n"), {}, false},
        {"inflation of -1, no treasury left", Save("    treasury = 0\n    inflation = -1\n"), {}, false},
        {"header template", Save(), overflowingHeader, false},
        {"Includes.txt", Save(), overflowingIncludes, false},
        // Large but finite numbers are no error.
        {"large badboy", Save("    badboy = 1" + std::string(300, '0') + "\n"), {}, true},
    };
    // clang-format on
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        const ConversionResult result = c.inputs.Convert(c.save, 0);
        EXPECT_EQ(result.Converted(), c.converts);
        EXPECT_EQ(result.errors, c.converts ? 0 : 1);
        // The last item is there, so the run went on to the end after the error.
        EXPECT_EQ(ChildNames(result.save->Root()).back(), "options");
    }
}

TEST(Driver, HostileTechnologyLevelEndsWithOneError)
{
    // Two countries whose level would list billions of technologies each.
    const std::string technology = "    technology =\n    {\n        land =\n        {\n"
                                   "            level = 1000000000000\n        }\n    }\n";
    std::string save = Save(technology);
    // The second country asks for the same level again. One error for both shows that the bound
    // belongs to the run and is not counted anew for each country.
    save += "country =\n{\n    tag = ENG\n" + technology + "}\n";
    const CInputs inputs;
    const ConversionResult result = inputs.Convert(save, 0);
    EXPECT_FALSE(result.Converted());
    EXPECT_EQ(result.errors, 1);

    // Adds up the entries of all countries, since a sum over the bound could otherwise hide behind
    // two lists that each stay below it.
    std::size_t listed = 0;
    for (const CScriptNode* country : Children(&result.save->Root(), "country"))
        if (const CScriptNode* techapps = Child(country, "techapps"))
            listed += techapps->Numbers().size();
    EXPECT_LE(listed, static_cast<std::size_t>(MaxTechEntries));
}

TEST(Driver, ARunBeyondItsBudgetStopsBuildingWithOneError)
{
    // Every POP of the city copies the record's long religion; the Globaldata
    // entry holds little but writes four blanks a level on every line.
    const std::string save =
        SaveName + SaveRest +
        "province =\n{\n    id = 2\n    religion = " + std::string(1000, 'r') +
        "\n}\ncountry =\n{\n    tag = ENG\n    city =\n    {\n        location = 2\n"
        "        population = 10000000\n    }\n}\n";
    const CInputs plain;
    CInputs deep;
    // 2000 nested empty blocks. At four blanks a level the innermost lines begin with about 8000
    // blanks, so the written size far exceeds the 4000 braces of the source.
    deep.globaldata = "globaldata = " + std::string(2000, '{') + std::string(2000, '}') + "\n";
    const struct
    {
        const char* what;
        const CInputs& inputs;
        // Picks the limit that is cut to half; the other one stays at the full amount.
        bool halveNodes;
        // Whether it stops within one object of the bound: a setup entry counts whole.
        bool closeToTheBound;
    } cases[] = {
        {"nodes", plain, true, true},
        {"bytes", plain, false, true},
        {"indentation", deep, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A first run without a set budget measures what the save needs, so the limits below
        // follow from the real output and not from fixed numbers.
        CSaveConverter unbounded;
        CScriptFile unboundedSave;
        LoadScriptText(unboundedSave, save);
        ASSERT_TRUE(c.inputs.Convert(unbounded, unboundedSave, 1).Converted());
        const CGrowthBudget built = unbounded.Built();
        // The output must be large compared with the tolerances at the end, 20 nodes and 1500
        // bytes; otherwise half of it plus the tolerance could cover a full run.
        ASSERT_GT(built.m_nodes, 1000u);
        ASSERT_GT(built.m_bytes, 100'000u);

        CSaveConverter converter;
        const CTempDir folder;
        CRecordedStatus loading;
        CScriptFile loaded;
        ASSERT_TRUE(loaded.Load(folder.WriteFile("save.rvg", save), loading));
        // Only one limit is halved. If the first run built 4000 nodes, the node limit is 2000
        // while the byte limit equals what that run used, so the reason can name only the halved
        // one.
        const std::uint64_t nodes = c.halveNodes ? built.m_nodes / 2 : built.m_nodes;
        const std::uint64_t bytes = c.halveNodes ? built.m_bytes : built.m_bytes / 2;
        // Has to be set before Convert, which does the building that the budget bounds.
        converter.SetOutputBudget(nodes, bytes);
        CShownErrors status;
        const ConversionResult result = c.inputs.Convert(converter, loaded, 1, status);
        EXPECT_FALSE(result.Converted());
        EXPECT_EQ(result.errors, 1);
        // The message quotes the limit that was set, with thousands separators, and not the amount
        // reached.
        const std::string limit =
            c.halveNodes ? WithThousands(static_cast<std::int64_t>(nodes)) + " nodes of output"
                         : WithThousands(static_cast<std::int64_t>(bytes)) + " bytes of output";
        EXPECT_EQ(status.m_errorLines,
                  (std::vector<std::string>{"Conversion: the run reached the limit of " + limit}));
        // The deeply nested setup entry is counted in one piece and can overshoot the limit by far
        // more than one POP, so the close bounds do not apply to it.
        if (!c.closeToTheBound)
            continue;
        // One POP, or the include lines, beyond it at most.
        EXPECT_LE(converter.Built().m_nodes, nodes + 20);
        // 1500 bytes leave room for one POP with its 1000-letter religion and its other lines.
        EXPECT_LE(converter.Built().m_bytes, bytes + 1500);
    }
}
