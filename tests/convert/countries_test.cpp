/*
 * Checks how the countries of a save become target countries, in whole runs and step by step. The
 * whole runs go through ConvertSave, which keeps the converted save alive in the fixture, and then
 * read the result through TargetCountries, so ConvertSave has to come first. The step tests call
 * one converter method on small country documents and look at the target node or the output
 * argument. Both kinds use the same three-province map, so a source province can be followed by
 * its numbers, such as 2 to 302.
 */
#include "convert/convert_support.h"
#include "convert/save_converter.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Province 1 maps to two targets, 2 to one and 5 to three. The numbers 4 and 9 are left out on
// purpose of the cases below that need an unmapped province; adding them here would change those
// results.
const std::string ProvinceText = "1 \"Wessex\" 300 301\n"
                                 "2 \"Kent\" 302\n"
                                 "5 \"Lothian\" 500 501 502\n";

// The numbers of the first child of that name; {-1} marks a missing child.
std::vector<double> Numbers(const CScriptNode* node, const std::string& name)
{
    // An existing child without numbers gives an empty list, so a test can tell an empty list from
    // a missing one. Taking at(0) of such an empty list throws and fails the test.
    const CScriptNode* child = Child(node, name);
    return child ? NumberList(*child) : std::vector<double>{-1};
}

// The numbers a run gave out below a node, in written order: the "id" of
// every "id" block.
std::vector<double> IdNumbers(const CScriptNode& node)
{
    std::vector<double> numbers;
    // A stack replaces recursion. The node taken from the back is handled before its siblings, and
    // its children go in reversed so that the first child is on top. For A with a child a1,
    // followed by B, the visits are A, a1, B, which is the order in the written file.
    std::vector<const CScriptNode*> pending{&node};
    while (!pending.empty())
    {
        const CScriptNode* next = pending.back();
        pending.pop_back();
        // The number sits in an entry also named "id" inside the block. That inner entry is
        // visited too, but the test for a block keeps it from being counted a second time. A block
        // without the number shows up as -1.
        if (next->Name() == "id" && next->m_kind == KindBlock)
            numbers.push_back(Numbers(next, "id").at(0));
        const auto children = next->Children();
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return numbers;
}

// A document holding one "country" block with the given items; the block is
// its first child.
std::unique_ptr<CScriptFile> CountryDocument(const std::string& items)
{
    return LoadScript("country =\n{\n" + items + "\n}\n");
}

CScriptNode* CountryOf(const CScriptFile& document)
{
    return document.m_root->Children()[0];
}

// Four target countries come out of this: ENG and WAL each give a GBR, FRA gives FRA, and BAV
// creates GER. SCO and SAX only add provinces to a country that is already there. The country
// without a tag and the one inside the wrapper leave no trace, so only direct children of the save
// with a tag count.
const std::string LoopSave =
    // Merged into GBR, which the first pass has built by the time merging starts.
    "country = { tag = SCO badboy = 9 ownedprovinces = { 2 } nationalprovinces = { 2 } }\n"
    "country = { tag = ENG badboy = 3 ownedprovinces = { 1 } nationalprovinces = { 1 } }\n"
    "country = { badboy = 1 ownedprovinces = { 1 } }\n"
    "country = { tag = WAL badboy = 4 }\n"
    "country = { tag = FRA }\n"
    // Mapped to a tag without template and without merge entry: dropped.
    "country = { tag = VEN ownedprovinces = { 1 } nationalprovinces = { 1 } }\n"
    "country = { tag = BAV badboy = 7 ownedprovinces = { 5 } nationalprovinces = { 5 } }\n"
    "country = { tag = SAX badboy = 8 ownedprovinces = { 2 } }\n"
    // Its mother has no template: dropped.
    "country = { tag = HAN ownedprovinces = { 1 } }\n"
    "wrapper = { country = { tag = FRA } }\n";

// The first table leads from a save tag to a target tag, the second from a save tag to its mother.
// The remaining blocks are templates found by their block name. VVV and NOP have no such block,
// and the tests rely on that.
const std::string LoopCountries =
    "tag_conversion_table = { ENG = GBR WAL = GBR FRA = FRA VEN = VVV }\n"
    "mother_merge_table = { SCO = GBR BAV = GER SAX = GER HAN = NOP }\n"
    "GBR = { tag = GBR culture = { type = british } }\n"
    "FRA = { tag = FRA }\n"
    "GER = { tag = GER }\n";
} // namespace

// ConvertSave runs with a converter of its own, made inside CInputs, so whole runs share no
// converter state with each other or with m_converter, which serves the tests of single steps.
class CountryLoop : public ::testing::Test
{
protected:
    // A whole run without POPs on a save with the given countries, whose header
    // lists ENG, so GBR is selectable before the countries are converted.
    void ConvertSave(const std::string& countrySave, const std::string& countries,
                     const std::string& factories = "")
    {
        // Everything CInputs would supply by default is replaced except the globaldata template
        // and the cultures. Factories stay empty unless a test passes some, so that factory
        // numbers do not turn up in tests about countries.
        CInputs inputs;
        inputs.provinces = ProvinceText;
        inputs.header = "header = { }\n";
        inputs.countries = countries;
        inputs.includes = "";
        inputs.factories = factories;
        ConversionResult result =
            inputs.Convert("name = \"Loop\"\n"
                           "globaldata = { startdate = { year = 1700 month = 1 day = 1 } }\n"
                           "header = { selectable = { ENG } }\n" +
                               countrySave,
                           0);
        EXPECT_TRUE(result.Converted());
        // The root is read before the owner is moved into m_saves. Moving the pointer does not
        // move the save itself, so m_converted and the nodes found below it stay valid until the
        // fixture is destroyed, even after a further ConvertSave.
        m_converted = result.save ? &result.save->Root() : nullptr;
        m_saves.push_back(std::move(result.save));
    }

    std::vector<const CScriptNode*> TargetCountries() const
    {
        return Children(m_converted, "country");
    }

    std::unique_ptr<CProvinceMap> m_provinces = LoadProvinces(ProvinceText);
    CSaveConverter m_converter;
    // What ConvertSave converted, the last one's root.
    std::vector<std::unique_ptr<CConvertedSave>> m_saves;
    const CScriptNode* m_converted = nullptr;
};

TEST_F(CountryLoop, ConvertsCountriesWithATemplateFirstInSaveOrder)
{
    ConvertSave(LoopSave, LoopCountries);

    const auto countries = TargetCountries();
    // The count has to stop the test when it is wrong, because the checks below index the list.
    ASSERT_EQ(countries.size(), 4u);
    std::vector<std::string> tags;
    std::vector<double> badboys;
    for (const CScriptNode* country : countries)
    {
        EXPECT_EQ(country->m_kind, KindBlock);
        tags.push_back(Word(country, "tag"));
        badboys.push_back(Numbers(country, "badboy").at(0));
    }
    // Two Orvane countries of one Selmark tag give two blocks; the mother GER
    // comes after every country with a template of its own.
    EXPECT_EQ(tags, (std::vector<std::string>{"GBR", "GBR", "FRA", "GER"}));
    // ENG brings 3 and WAL 4, FRA has no badboy and shows the -1 marker, and GER takes 7 from BAV.
    // The 9 of SCO and the 8 of SAX must not appear, as merging leaves badboy alone.
    EXPECT_EQ(badboys, (std::vector<double>{3, 4, -1, 7}));
    // The template's items come first, with their content.
    ASSERT_GE(countries[0]->Children().size(), 2u);
    EXPECT_EQ(ChildNames(*countries[0])[0], "tag");
    EXPECT_EQ(ChildNames(*countries[0])[1], "culture");
    EXPECT_EQ(Word(Child(countries[0], "culture"), "type"), "british");

    // The save has globaldata before header, but the result has header first: the converter sets
    // the order of these sections, not the save.
    EXPECT_EQ(ChildNames(*m_converted),
              (std::vector<std::string>{"name", "header", "globaldata", "country", "country",
                                        "country", "country"}));
    // Without factories or units, the loop gives out no numbers.
    EXPECT_TRUE(IdNumbers(*m_converted).empty());
}

TEST_F(CountryLoop, MergesCountriesWithoutATemplateIntoTheirMother)
{
    ConvertSave(LoopSave, LoopCountries);
    const auto countries = TargetCountries();
    ASSERT_EQ(countries.size(), 4u);

    // SCO adds its provinces to the first GBR and nothing else.
    const CScriptNode* england = countries[0];
    // ENG owns province 1, giving 300 and 301, and SCO then appends 302 for its province 2.
    // Neither country lists controlled provinces, so the second check also shows that this list
    // follows the owned one.
    EXPECT_EQ(Numbers(england, "ownedprovinces"), (std::vector<double>{300, 301, 302}));
    EXPECT_EQ(Numbers(england, "controlledprovinces"), (std::vector<double>{300, 301, 302}));
    EXPECT_EQ(Numbers(england, "nationalprovinces"), (std::vector<double>{300, 301, 302}));
    EXPECT_EQ(Children(england, "badboy").size(), 1u);
    // The block from WAL has the tag GBR as well, yet gets nothing: a merge goes to the first
    // country with the tag. Its list still exists, only empty.
    EXPECT_TRUE(Child(countries[1], "ownedprovinces")->Numbers().empty());

    // BAV builds GER from its own data; SAX only adds its provinces.
    const CScriptNode* germany = countries[3];
    // Province 5 of BAV comes first as 500 to 502, then 302 from SAX. SAX has no national
    // provinces, so that list keeps the three from BAV.
    EXPECT_EQ(Numbers(germany, "ownedprovinces"), (std::vector<double>{500, 501, 502, 302}));
    EXPECT_EQ(Numbers(germany, "controlledprovinces"), (std::vector<double>{500, 501, 502, 302}));
    EXPECT_EQ(Numbers(germany, "nationalprovinces"), (std::vector<double>{500, 501, 502}));
    EXPECT_EQ(Children(germany, "badboy").size(), 1u);
    EXPECT_EQ(Numbers(germany, "badboy"), std::vector<double>{7});

    // Only the mother made while merging joins the selectable list, once.
    const CScriptNode* selectable = Child(Child(m_converted, "header"), "selectable");
    ASSERT_NE(selectable, nullptr);
    // The ENG of the save's header appears as GBR. GER is added when BAV creates it, and SAX
    // merging into it later must not add it again.
    EXPECT_EQ(TextList(*selectable), (std::vector<std::string>{"GBR", "GER"}));
}

TEST_F(CountryLoop, AMotherWhoseTemplateNamesAnotherTagIsBuiltByEachCountryOfIt)
{
    // The country built for NEW has the tag OLD, so NEW is never there to merge
    // into: every country of it builds NEW again from its own data. Those of
    // GER merge into the first, those of GBR into the converted ENG.
    ConvertSave("country = { tag = SCO badboy = 9 ownedprovinces = { 2 } }\n"
                "country = { tag = AAA badboy = 1 ownedprovinces = { 1 } }\n"
                "country = { tag = BAV badboy = 7 ownedprovinces = { 5 } }\n"
                "country = { tag = ENG badboy = 3 }\n"
                "country = { tag = BBB badboy = 2 ownedprovinces = { 2 } }\n"
                "country = { tag = SAX badboy = 8 ownedprovinces = { 2 } }\n"
                "country = { tag = WAL badboy = 4 ownedprovinces = { 1 } }\n",
                "tag_conversion_table = { ENG = GBR }\n"
                "mother_merge_table = { SCO = GBR AAA = NEW BAV = GER BBB = NEW SAX = GER WAL = "
                "GBR }\n"
                "GBR = { tag = GBR }\nGER = { tag = GER }\nNEW = { tag = OLD }\n");
    std::vector<std::string> tags;
    std::vector<std::vector<double>> owned;
    std::vector<double> badboys;
    for (const CScriptNode* country : TargetCountries())
    {
        tags.push_back(Word(country, "tag"));
        owned.push_back(Numbers(country, "ownedprovinces"));
        badboys.push_back(Numbers(country, "badboy").at(0));
    }
    // GBR is first although SCO and AAA stand before ENG in the save, because countries with a
    // template of their own are done before any merging. The rest follow in save order: AAA, BAV,
    // BBB.
    EXPECT_EQ(tags, (std::vector<std::string>{"GBR", "OLD", "GER", "OLD"}));
    // ENG owns nothing itself, so its list shows the merge order: 302 from SCO, then 300 and 301
    // from WAL. Each OLD holds only the provinces of the country that built it, which proves that
    // BBB was not merged into the block of AAA.
    EXPECT_EQ(owned, (std::vector<std::vector<double>>{
                         {302, 300, 301}, {300, 301}, {500, 501, 502, 302}, {302}}));
    EXPECT_EQ(badboys, (std::vector<double>{3, 1, 7, 2}));
}

TEST_F(CountryLoop, CopyProvinceListMapsEveryProvince)
{
    struct Case
    {
        const char* label;
        std::string source;
        std::string target;
        // An empty outer list means that the target has no such list at all, while one empty inner
        // list means that it has one without numbers. The last two cases differ in just this.
        std::vector<std::vector<double>> lists; // each "ownedprovinces" of the target afterwards
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"mapped, unmapped, fractional and repeated", "ownedprovinces = { 1 4 5 2.9 1 }",
         "ownedprovinces = { }", {{300, 301, 500, 501, 502, 302, 300, 301}}},
        {"a list from the template is filled first",
         "ownedprovinces = { 2 }", "ownedprovinces = { 999 }\nownedprovinces = { }", {{999, 302}, {}}},
        {"only the first source list",
         "ownedprovinces = { 2 }\nownedprovinces = { 1 }", "ownedprovinces = { }", {{302}}},
        {"no source list",
         "nationalprovinces = { 1 }\ndata = { ownedprovinces = { 1 } }", "ownedprovinces = { }", {{}}},
        {"no target list", "ownedprovinces = { 1 }", "nationalprovinces = { }", {}},
    };
    // clang-format on
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        const auto source = CountryDocument(c.source);
        const auto target = CountryDocument(c.target);
        // In the first case 1 gives 300 and 301, 4 gives nothing, 5 gives 500 to 502, 2.9 is cut
        // to 2 and gives 302, and the second 1 adds 300 and 301 again: repeats are kept. Numbers
        // are appended to the first target list, and a missing target list is not created.
        m_converter.CopyProvinceList(*m_provinces, CountryOf(*target), CountryOf(*source),
                                     "ownedprovinces", "ownedprovinces");
        std::vector<std::vector<double>> lists;
        for (const CScriptNode* list : Children(CountryOf(*target), "ownedprovinces"))
            lists.push_back(NumberList(*list));
        EXPECT_EQ(lists, c.lists);
        EXPECT_TRUE(Child(CountryOf(*target), "nationalprovinces") == nullptr ||
                    Child(CountryOf(*target), "nationalprovinces")->Numbers().empty());
    }
}

TEST_F(CountryLoop, MergeProvinceListsFillsControlledFromOwned)
{
    const auto source = CountryDocument("ownedprovinces = { 1 }\n"
                                        "controlledprovinces = { 5 }\n"
                                        "nationalprovinces = { 2 }");
    const auto target = CountryDocument("ownedprovinces = { }\n"
                                        "controlledprovinces = { }\n"
                                        "nationalprovinces = { }");
    m_converter.MergeProvinceLists(*m_provinces, CountryOf(*target), CountryOf(*source));
    EXPECT_EQ(Numbers(CountryOf(*target), "ownedprovinces"), (std::vector<double>{300, 301}));
    // The source controls province 5, which would give 500 to 502. Expecting 300 and 301 shows
    // that the source's own controlled list is ignored in favour of its owned one.
    EXPECT_EQ(Numbers(CountryOf(*target), "controlledprovinces"), (std::vector<double>{300, 301}));
    EXPECT_EQ(Numbers(CountryOf(*target), "nationalprovinces"), std::vector<double>{302});
}

TEST_F(CountryLoop, CollectNationalProvincesPairsEachMappedProvince)
{
    const auto source = CountryDocument("nationalprovinces = { 1 4 5.7 2 }\n"
                                        "nationalprovinces = { 1 }\n"
                                        "data = { nationalprovinces = { 2 } }");
    // The pair already present must survive in front, since the method appends to the list and
    // does not clear it.
    std::vector<ProvincePair> pairs = {{77, 770}};
    m_converter.CollectNationalProvinces(*m_provinces, CountryOf(*source), pairs);
    std::vector<std::pair<std::int32_t, std::int32_t>> found;
    for (const ProvincePair& p : pairs)
        found.push_back({p.sourceId, p.targetId});
    // Each source province is paired with its first target only, so 1 gives 300 and not 301. The
    // unmapped 4 is skipped, and 5.7 is stored as 5. The second list and the nested one add
    // nothing.
    EXPECT_EQ(found, (std::vector<std::pair<std::int32_t, std::int32_t>>{
                         {77, 770}, {1, 300}, {5, 500}, {2, 302}}));

    std::vector<ProvincePair> none;
    const auto withoutList = CountryDocument("ownedprovinces = { 1 }");
    m_converter.CollectNationalProvinces(*m_provinces, CountryOf(*withoutList), none);
    EXPECT_TRUE(none.empty());
}

TEST_F(CountryLoop, ConvertCapitalTakesTheFirstMarkedCity)
{
    struct Case
    {
        const char* label;
        std::string cities;
        std::optional<std::pair<std::int32_t, std::int32_t>> capital;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"first city marked yes",
         "city = { location = 1 }\ncity = { capital = no location = 1 }\n"
         "city = { capital = yes location = 2 }\ncity = { capital = yes location = 1 }",
         std::pair{2, 302}},
        {"first capital entry decides",
         "city = { capital = no capital = yes location = 1 }\n"
         "city = { capital = yes location = 2 }",
         std::pair{2, 302}},
        {"fractional location", "city = { capital = yes location = 1.9 }", std::pair{1, 300}},
        {"marked city without location ends the search",
         "city = { capital = yes }\ncity = { capital = yes location = 1 }", std::nullopt},
        {"location below another block",
         "city = { capital = yes data = { location = 1 } }\ncity = { capital = yes location = 2 }",
         std::nullopt},
        {"unmapped location",
         "city = { capital = yes location = 9 }\ncity = { capital = yes location = 1 }", std::nullopt},
        {"city below another block", "province = { city = { capital = yes location = 1 } }", std::nullopt},
        {"no cities", "capital = yes\nlocation = 1", std::nullopt},
    };
    // clang-format on
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        const auto source = CountryDocument(c.cities);
        CScriptNode target;
        target.m_kind = KindBlock;
        std::optional<ProvincePair> capital;
        // The first city whose capital entry says yes decides alone. When it has no location of
        // its own or an unmapped one, later marked cities are not tried and no capital is set. A
        // location of 1.9 is cut to 1, whose first target 300 becomes the capital.
        m_converter.ConvertCapital(*m_provinces, &target, CountryOf(*source), capital);
        if (c.capital)
        {
            // Comparing the whole written text also shows that the step added nothing besides the
            // capital entry.
            EXPECT_EQ(WriteItems(target), "capital = " + std::to_string(c.capital->second) + "\n");
            ASSERT_TRUE(capital.has_value());
            EXPECT_EQ(capital->sourceId, c.capital->first);
            EXPECT_EQ(capital->targetId, c.capital->second);
        }
        else
        {
            EXPECT_TRUE(target.Children().empty());
            EXPECT_FALSE(capital.has_value());
        }
    }
}

TEST_F(CountryLoop, ConvertCountryRunsTheStepsInOrder)
{
    ConvertSave("country =\n"
                "{\n"
                "tag = ENG\n"
                "religion = { type = reformed }\n"
                "badboy = 2\n"
                "diplomats = 4\n"
                "technology = { land = { level = 36 } trade = { level = 6 } }\n"
                "ownedprovinces = { 1 }\n"
                "nationalprovinces = { 1 2 }\n"
                "city = { capital = yes location = 2 manufactory = weapons }\n"
                "treasury = 50\n"
                "inflation = 0\n"
                "vp = 100\n"
                "relation = { tag = FRA value = 10 }\n"
                "landunit = { name = \"First\" location = 1 inf = 10000 }\n"
                "}\n",
                "tag_conversion_table = { ENG = GBR FRA = FRA }\n"
                "mother_merge_table = { }\n"
                "GBR = { tag = GBR culture = { type = british } }\n",
                "weapon = { ammunition_factory small_arms_factory }\n");
    const auto countries = TargetCountries();
    ASSERT_EQ(countries.size(), 1u);
    // The full list of names below pins the order of the steps: the template's tag and culture
    // lead, and a step that is moved, dropped or writes one entry more changes the list.
    const CScriptNode* target = countries[0];

    // clang-format off
    EXPECT_EQ(ChildNames(*target), (std::vector<std::string>{
        "tag", "culture", "religion", "badboy", "influence", "techapps", "resources", "literacy",
        "national_value", "voting_rights", "press_rights", "political_parties", "trade_unions",
        "public_meetings", "maximum_workhours", "minimum_wages", "safety_regulations",
        "health_care", "unemployment_subsidies", "pension_funds", "ownedprovinces",
        "controlledprovinces", "nationalprovinces", "capital", "cash", "tax_eff",
        "factory_cost_mod", "prestige", "diplomacy", "factory", "factory", "landunit"}));
    // clang-format on
    // The levels reach the later steps: trade 6 counts in literacy (protestant
    // 40, sliders at 5) and doubles the factories; land 36 makes infantry.
    EXPECT_DOUBLE_EQ(Numbers(target, "literacy").at(0), (2 * 1 + 40 + 5 + 5 - 0.5 * 5) * 0.01);
    // The city lies in province 2, which the country does not own, and still becomes the capital
    // as 302: the location is mapped without a look at the owned provinces.
    EXPECT_EQ(Numbers(target, "capital"), std::vector<double>{302});
    const CScriptNode* unit = Child(target, "landunit");
    // These two must stop the test on null, because the next lookup reads through the pointer.
    ASSERT_NE(unit, nullptr);
    ASSERT_NE(Child(unit, "division"), nullptr);
    EXPECT_EQ(Word(Child(unit, "division"), "type"), "infantry");
    // Two factories, the unit and its division each took the next number.
    EXPECT_EQ(IdNumbers(*target), (std::vector<double>{2, 3, 4, 5}));
}
