/*
 * Checks how a province's population becomes POP blocks, from the split into types and cultures
 * down to the text saved for a single POP. Most tests share one pattern: a fresh converter, a bare
 * province block, NumberFrom to fix the first id, a call that adds POPs, then a comparison of the
 * block's children as short text lines or as a list of ids. The calls on one converter share its
 * number counter and error count, so several tests also check both afterwards. The last test
 * drives the POP plan instead, which must save the same text whether its POPs stay in the plan or
 * are built into the tree.
 */
#include "convert/convert_support.h"
#include "convert/node_queries.h"
#include "convert/pop_plan.h"
#include "convert/save_converter.h"
#include "test_support.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// The values are the workforce, ideology, dominant issue and secondary issue, in the order
// PopBlockLayout shows them written. The plan test hands out the address of this object, so it
// must outlive the plans that use it.
const PopType Farmers{"farmers", "conservative", "anti_military", "secularized"};

// "type culture religion size" of one pop, the culture without its quotes.
std::string PopLine(const CScriptNode& pop)
{
    std::string culture = FirstWord(FindFirst(&pop, "culture", 0));
    // The length test keeps a lone quote from counting as both the opening and the closing one. A
    // culture without quotes passes through unchanged.
    if (culture.size() >= 2 && culture.front() == '"' && culture.back() == '"')
        culture = culture.substr(1, culture.size() - 2);
    // "workforce " and "religion " are looked up with the trailing blank they are stored with.
    // ValueText gives the size as text, a whole number bare and others with three decimals, so the
    // tests compare rounded sizes and not doubles.
    return FirstWord(FindFirst(&pop, "workforce ", 0)) + " " + culture + " " +
           FirstWord(FindFirst(&pop, "religion ", 0)) + " " + ValueText(FindFirst(&pop, "size", 0));
}

std::vector<std::string> PopLines(const CScriptNode& province)
{
    std::vector<std::string> lines;
    for (const auto& child : province.Children())
    {
        // A child that is not a POP fails the test here but still gets its line, so the list keeps
        // its length and order for the comparison that follows.
        EXPECT_EQ(child->Name(), "pop");
        lines.push_back(PopLine(*child));
    }
    return lines;
}

// A POP without an id is listed as -1, a number the tests never expect, instead of being skipped.
// A gap therefore shows up at its own place in the list.
std::vector<double> PopIds(const CScriptNode& province)
{
    std::vector<double> ids;
    for (const auto& child : province.Children())
        ids.push_back(FirstNumber(FindFirst(child, "id", 0)).value_or(-1));
    return ids;
}

// The block belongs to no document. The test owns it through the returned pointer and lends the
// converter a bare one, so it has to stay in scope until the checks are done.
std::unique_ptr<CScriptNode> NewProvince()
{
    auto province = std::make_unique<CScriptNode>();
    province->SetName("province");
    province->m_kind = KindBlock;
    return province;
}

TEST(Pops, SplitPopulationByPositionBuildingsAndCultures)
{
    // Where a row gives no buildings, the city has none.
    struct Case
    {
        std::string label;
        // Zero or fewer people give the main culture nothing. If the second culture or religion
        // differs from the main one, a farmers POP of 0.010 is still written for it, and that is
        // why the two "empty province" rows differ.
        double population;
        // The order is main culture, second culture, main religion, second religion. {"a", "b",
        // "r", "s"} therefore yields the pairs "a r" and "b s", never "a s".
        ProvincePeople people;
        // Only a remainder large enough to be split feels the 0.9 of position 1: 3000 people give
        // 0.030 there and not 0.027, in a single farmers group. Doubled to 0.060 at position 0,
        // the same people are split again.
        std::int32_t position;
        // A building brings in types that a city of that size would otherwise lack, and they take
        // their share before the farmers. The manufactory alone is not enough in a tiny province:
        // 16000 people at position 1 make 0.144, and only farmers come out.
        CityBuildings buildings;
        // Lines stand in the order in which the types are taken out, each from what the ones
        // before it left. In the large city of size 10, clergymen take 1 percent (0.100), soldiers
        // 7 percent of the remaining 9.9 (0.693) and aristocrats 4 percent of the remaining 9.207
        // (0.368). In the end 6.343 is left for farmers: 4.440 for "a", written as four pieces of
        // 1 and one of 0.440, and 1.903 for "b".
        std::vector<std::string> expected;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"upper classes at the first position", 50000, {"a", "a", "r", "r"}, 0, {},
         {"clergymen a r 0.010", "soldiers a r 0.069", "farmers a r 0.644", "farmers a r 0.276"}},
        {"odd position shrinks", 50000, {"a", "a", "r", "r"}, 1, {},
         {"farmers a r 0.315", "farmers a r 0.135"}},
        {"even position grows", 50000, {"a", "a", "r", "r"}, 2, {},
         {"farmers a r 0.385", "farmers a r 0.165"}},
        {"second culture clergy at the first position", 50000, {"a", "b", "r", "r"}, 0, {},
         {"clergymen a r 0.010", "soldiers a r 0.069", "farmers a r 0.644", "clergymen b r 0.010",
          "farmers b r 0.276"}},
        {"no second culture clergy elsewhere", 50000, {"a", "b", "r", "s"}, 1, {},
         {"farmers a r 0.315", "farmers b s 0.135"}},
        {"small remainder, second culture", 1000, {"a", "b", "r", "r"}, 0, {},
         {"farmers a r 0.020", "farmers b r 0.010"}},
        {"small remainder, second religion", 1000, {"a", "a", "r", "s"}, 0, {},
         {"farmers a r 0.020", "farmers a s 0.010"}},
        {"small remainder, one culture and religion", 1000, {"a", "a", "r", "r"}, 0, {},
         {"farmers a r 0.020"}},
        {"small remainder is not doubled elsewhere", 3000, {"a", "a", "r", "r"}, 1, {},
         {"farmers a r 0.030"}},
        {"the same population doubled at the first position", 3000, {"a", "a", "r", "r"}, 0, {},
         {"farmers a r 0.042", "farmers a r 0.018"}},
        {"every building, large city", 500000, {"a", "b", "r", "s"}, 0, {true, true, true, true},
         {"clergymen a r 0.100", "soldiers a r 0.693", "aristocrats a r 0.368",
          "officers a r 0.177", "capitalists a r 0.130", "clerks a r 0.341",
          "craftsmen a r 0.983", "craftsmen b s 0.865", "farmers a r 1", "farmers a r 1",
          "farmers a r 1", "farmers a r 1", "farmers a r 0.440", "clergymen b s 0.010",
          "farmers b s 1", "farmers b s 0.903"}},
        {"bailiff forces aristocrats", 40000, {"a", "a", "r", "r"}, 0, {.bailiff = true},
         {"clergymen a r 0.010", "soldiers a r 0.055", "aristocrats a r 0.029",
          "farmers a r 0.495", "farmers a r 0.212"}},
        {"courthouse and city rights force officers and capitalists", 40000, {"a", "a", "r", "r"},
         0, {.courthouse = true, .cityrights = true},
         {"clergymen a r 0.010", "soldiers a r 0.055", "officers a r 0.015",
          "capitalists a r 0.011", "farmers a r 0.498", "farmers a r 0.213"}},
        {"the same city without buildings", 40000, {"a", "a", "r", "r"}, 0, {},
         {"clergymen a r 0.010", "soldiers a r 0.055", "farmers a r 0.516", "farmers a r 0.221"}},
        {"manufactory brings clerks and craftsmen", 100000, {"a", "b", "r", "r"}, 1, {.manufactory = true},
         {"clerks a r 0.036", "craftsmen a r 0.104", "craftsmen b r 0.091", "farmers a r 0.468",
          "farmers b r 0.201"}},
        {"a large remainder brings them without one", 400000, {"a", "b", "r", "r"}, 1, {},
         {"clerks a r 0.144", "craftsmen a r 0.415", "craftsmen b r 0.365", "farmers a r 1",
          "farmers a r 0.873", "farmers b r 0.803"}},
        {"a manufactory in a tiny province", 16000, {"a", "b", "r", "r"}, 1, {.manufactory = true},
         {"farmers a r 0.101", "farmers b r 0.043"}},
        {"dixie gets slaves", 40000, {"dixie", "b", "r", "r"}, 1, {},
         {"farmers dixie r 0.441", "farmers b r 0.189", "slaves african_minor protestant 0.100"}},
        {"dixie gets slaves at the first position too", 40000, {"dixie", "b", "r", "r"}, 0, {},
         {"clergymen dixie r 0.014", "soldiers dixie r 0.097", "aristocrats dixie r 0.052",
          "farmers dixie r 0.866", "clergymen b r 0.010", "farmers b r 0.371",
          "slaves african_minor protestant 0.100"}},
        {"yankee counts 1.75 times, without slaves", 40000, {"yankee", "b", "r", "r"}, 1, {},
         {"farmers yankee r 0.441", "farmers b r 0.189"}},
        {"dixie small remainder has no slaves", 2000, {"dixie", "dixie", "r", "r"}, 1, {},
         {"farmers dixie r 0.035"}},
        {"empty province with a second culture", 0, {"a", "b", "r", "s"}, 0, {},
         {"farmers b s 0.010"}},
        {"empty province", 0, {"a", "a", "r", "r"}, 0, {true, true, true, true}, {}},
        {"negative population", -5000, {"a", "b", "r", "r"}, 0, {}, {"farmers b r 0.010"}},
    };
    // clang-format on
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        // A converter per case keeps the counter and the error count of one row out of the next.
        CSaveConverter converter;
        auto province = NewProvince();
        converter.NumberFrom(1);
        converter.SplitPopulation(province.get(), c.population, c.people, c.buildings, c.position);
        EXPECT_EQ(PopLines(*province), c.expected);
        // Each POP uses up exactly one number, including every piece of a large group, so the
        // counter has moved on by the number of expected lines.
        EXPECT_EQ(converter.NextId(), 1 + static_cast<std::int32_t>(c.expected.size()));
        EXPECT_EQ(converter.Errors(), 0);
    }
}

// A group is cut into pieces of 1 and a last piece with the rest, so 4.44 gives four full pieces
// and 0.440, while 2.0 ends without an empty third piece. A positive size below 0.01 is raised to
// 0.010, as 0.004 shows. Zero and negative sizes write nothing.
TEST(Pops, PopGroupIsWrittenInPiecesOfAtMostOne)
{
    struct Case
    {
        double size;
        std::vector<std::string> sizes;
    };
    const std::vector<Case> cases = {
        {4.44, {"1", "1", "1", "1", "0.440"}},
        {2.0, {"1", "1"}},
        {1.5, {"1", "0.500"}},
        {1.0, {"1"}},
        {0.5, {"0.500"}},
        {0.01, {"0.010"}},
        {0.004, {"0.010"}},
        {0.0, {}},
        {-2.0, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        CSaveConverter converter;
        auto province = NewProvince();
        converter.NumberFrom(1);
        converter.AddPopGroup(province.get(), Farmers, "a", "r", c.size);
        std::vector<std::string> sizes;
        for (const auto& pop : province->Children())
            sizes.push_back(ValueText(FindFirst(pop, "size", 0)));
        EXPECT_EQ(sizes, c.sizes);
    }
}

TEST(Pops, PopBlockLayout)
{
    CSaveConverter converter;
    auto province = NewProvince();
    converter.NumberFrom(41);
    // The culture goes in without quotes and is quoted on the way into the block. The planned POPs
    // further down take it already quoted.
    converter.AddPopGroup(province.get(), Farmers, "french", "catholic", 0.5);
    // Four keys end in a blank, which the written line keeps before " = ".
    EXPECT_EQ(WriteItems(*province), "pop = \n"
                                     "{\n"
                                     "    id = 41\n"
                                     "    culture = \"french\"\n"
                                     "    workforce  = farmers\n"
                                     "    religion  = catholic\n"
                                     "    ideology = conservative\n"
                                     "    dominant_issue  = anti_military\n"
                                     "    secondary_issue  = secularized\n"
                                     "    militancy = 5\n"
                                     "    consciousness = 5\n"
                                     "    size = 0.500\n"
                                     "}\n");
    EXPECT_EQ(converter.NextId(), 42);
}

TEST(Pops, EveryTypeCarriesItsPolitics)
{
    // One province that holds every type but slaves, and a dixie one for slaves.
    CSaveConverter converter;
    converter.NumberFrom(1);
    auto province = NewProvince();
    // The dixie main culture adds slaves to the types that the large population and the four
    // buildings bring, so this one call yields all nine types.
    converter.SplitPopulation(province.get(), 500000, {"dixie", "b", "r", "s"},
                              {true, true, true, true}, 0);
    struct Politics
    {
        std::string ideology, dominant, secondary;
    };
    const std::map<std::string, Politics> expected = {
        {"clergymen", {"conservative", "moralism", "protectionism"}},
        {"soldiers", {"conservative", "pro_military", "secularized"}},
        {"aristocrats", {"conservative", "protectionism", "jingoism"}},
        {"officers", {"conservative", "jingoism", "protectionism"}},
        {"capitalists", {"liberal", "laissez_faire", "free_trade"}},
        {"clerks", {"liberal", "free_trade", "pro_military"}},
        {"craftsmen", {"liberal", "interventionism", "pluralism"}},
        {"farmers", {"conservative", "anti_military", "secularized"}},
        {"slaves", {"liberal", "full_citizenship", "planned_economy"}},
    };
    // The loop proves that each type found is a known one. Comparing the set's size with the
    // table's at the end then proves that none of the nine was missing, which the loop alone could
    // not notice.
    std::set<std::string> seen;
    for (const auto& pop : province->Children())
    {
        const std::string type = FirstWord(FindFirst(pop, "workforce ", 0));
        SCOPED_TRACE(type);
        const auto it = expected.find(type);
        // This has to stop the test, not just record a failure, because the lines below read
        // through the iterator.
        ASSERT_NE(it, expected.end());
        seen.insert(type);
        EXPECT_EQ(FirstWord(FindFirst(pop, "ideology", 0)), it->second.ideology);
        EXPECT_EQ(FirstWord(FindFirst(pop, "dominant_issue ", 0)), it->second.dominant);
        EXPECT_EQ(FirstWord(FindFirst(pop, "secondary_issue ", 0)), it->second.secondary);
        EXPECT_EQ(FirstNumber(FindFirst(pop, "militancy", 0)), 5.0);
        EXPECT_EQ(FirstNumber(FindFirst(pop, "consciousness", 0)), 5.0);
    }
    EXPECT_EQ(seen.size(), expected.size());
}

// The override goes by target province: 747 to 749 turn both cultures into croat, 757 turns only
// the main one into croat, and 754 and 770 turn it into slovene. The neighbouring numbers in the
// table keep their cultures and so pin the edges of each range. Religions are never changed, which
// keeps the second farmers apart even where both cultures end up the same.
TEST(Pops, CultureOverridesBySelmarkProvince)
{
    struct Case
    {
        std::int32_t target;
        std::string culture;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {746, "serb", {"farmers serb orthodox 0.020", "farmers magyar catholic 0.010"}},
        {747, "serb", {"farmers croat orthodox 0.020", "farmers croat catholic 0.010"}},
        {748, "serb", {"farmers croat orthodox 0.020", "farmers croat catholic 0.010"}},
        {749, "serb", {"farmers croat orthodox 0.020", "farmers croat catholic 0.010"}},
        {750, "serb", {"farmers serb orthodox 0.020", "farmers magyar catholic 0.010"}},
        {757, "serb", {"farmers croat orthodox 0.020", "farmers magyar catholic 0.010"}},
        {756, "serb", {"farmers serb orthodox 0.020", "farmers magyar catholic 0.010"}},
        {758, "serb", {"farmers serb orthodox 0.020", "farmers magyar catholic 0.010"}},
        {754, "serb", {"farmers slovene orthodox 0.020", "farmers magyar catholic 0.010"}},
        {770, "serb", {"farmers slovene orthodox 0.020", "farmers magyar catholic 0.010"}},
        {753, "serb", {"farmers serb orthodox 0.020", "farmers magyar catholic 0.010"}},
        {771, "serb", {"farmers serb orthodox 0.020", "farmers magyar catholic 0.010"}},
        // The override comes first, so the yankee weighting no longer applies.
        {754, "yankee", {"farmers slovene orthodox 0.020", "farmers magyar catholic 0.010"}},
        {1, "yankee", {"farmers yankee orthodox 0.035", "farmers magyar catholic 0.010"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.target) + " " + c.culture);
        CSaveConverter converter;
        auto province = NewProvince();
        converter.NumberFrom(1);
        // 1000 people at position 0 make 0.020, too little to split, so the second people get the
        // fixed 0.010. A yankee main culture counts 1.75 times and gives 0.035, which shows
        // whether the weighting saw the culture before or after the override.
        converter.GeneratePops(province.get(), 1000, c.target,
                               {c.culture, "magyar", "orthodox", "catholic"}, {}, 0);
        EXPECT_EQ(PopLines(*province), c.expected);
    }
}

TEST(Pops, IdsAreConsecutiveAcrossProvinces)
{
    CSaveConverter converter;
    converter.NumberFrom(7);
    auto first = NewProvince();
    auto second = NewProvince();
    // The large city with every building makes sixteen POPs, the same as in the SplitPopulation
    // table, and so takes the ids 7 to 22.
    converter.GeneratePops(first.get(), 500000, 1, {"a", "b", "r", "s"}, {true, true, true, true},
                           0);
    // Two farmers groups at position 1 take 23 and 24. The counter belongs to the converter and
    // does not start again for a new province.
    converter.GeneratePops(second.get(), 50000, 2, {"a", "a", "r", "r"}, {}, 1);
    std::vector<double> firstIds;
    for (double id = 7; id < 23; ++id)
        firstIds.push_back(id);
    EXPECT_EQ(PopIds(*first), firstIds);
    EXPECT_EQ(PopIds(*second), (std::vector<double>{23, 24}));
    EXPECT_EQ(converter.NextId(), 25);
}

TEST(Pops, NumberingStopsAtTheBound)
{
    CSaveConverter converter;
    auto province = NewProvince();
    // The bound itself is still a valid id, so exactly one POP can be built from here.
    converter.NumberFrom(MaxNumberedObjects);
    const int errors = converter.Errors();

    EXPECT_TRUE(converter.AddPop(province.get(), Farmers, "a", "r", 0.5));
    EXPECT_FALSE(converter.AddPop(province.get(), Farmers, "a", "r", 0.5));
    EXPECT_EQ(PopIds(*province), (std::vector<double>{MaxNumberedObjects}));
    // The refusal counts as one error. The attempts further down are refused as well but must not
    // raise the count again.
    EXPECT_EQ(converter.Errors(), errors + 1);

    // Once refused, the run numbers nothing more, even from a low counter.
    converter.NumberFrom(1);
    EXPECT_FALSE(converter.AddPop(province.get(), Farmers, "a", "r", 0.5));
    converter.AddPopGroup(province.get(), Farmers, "a", "r", 3.0);
    EXPECT_EQ(province->Children().size(), 1u);
    EXPECT_EQ(converter.Errors(), errors + 1);
}

TEST(Pops, HugePopulationEndsWithOneError)
{
    // Pieces of 1 would never use up a group this size; the bound ends the work
    // before any of it is built.
    CSaveConverter converter;
    auto province = NewProvince();
    converter.NumberFrom(1);
    const int errors = converter.Errors();
    converter.GeneratePops(province.get(), 1e300, 1, {"a", "b", "r", "s"}, {true, true, true, true},
                           0);
    // The block stays empty altogether: the first group, the clergymen, already needs more numbers
    // than are left, and no later type may slip in behind it. The counter has not moved either,
    // since numbers are taken only for POPs that are built.
    EXPECT_EQ(PopIds(*province), std::vector<double>{});
    EXPECT_EQ(converter.NextId(), 1);
    EXPECT_EQ(converter.Errors(), errors + 1);
}

TEST(Pops, AGroupIsBuiltOnlyIfAllItsNumbersAreLeft)
{
    // Three pieces need three numbers: from the bound minus two they fit exactly.
    for (const std::int32_t start : {MaxNumberedObjects - 2, MaxNumberedObjects - 1})
    {
        SCOPED_TRACE(start);
        CSaveConverter converter;
        auto province = NewProvince();
        converter.NumberFrom(start);
        const int errors = converter.Errors();
        // 2.5 becomes pieces of 1, 1 and 0.5. Starting one number later leaves room for two of
        // them, and then none is built, so a group is never cut short halfway.
        converter.AddPopGroup(province.get(), Farmers, "a", "r", 2.5);
        const bool fits = start == MaxNumberedObjects - 2;
        const std::vector<double> built = {MaxNumberedObjects - 2, MaxNumberedObjects - 1,
                                           MaxNumberedObjects};
        EXPECT_EQ(PopIds(*province), fits ? built : std::vector<double>{});
        EXPECT_EQ(converter.Errors(), errors + (fits ? 0 : 1));
    }
}

} // namespace

namespace
{
// The entries a document saves with the plan's POPs, or "<not written>".
std::string SavedWith(CScriptFile& document, const CPopPlan* plan)
{
    const CTempDir folder;
    const std::string path = (folder.Path() / "saved.rvg").string();
    CRecordedStatus status;
    // The marker cannot be mistaken for saved text, so a refused save can be compared like any
    // other result.
    if (!document.Save(path, "test", status, plan))
        return "<not written>";
    // After the two comment lines, which name the path.
    const std::string saved = ReadWholeFile(path);
    // The inner search finds the end of the first line, the outer one the end of the second, and
    // the final + 1 steps past it. With those lines cut off, saves made under different paths can
    // be compared byte for byte.
    return saved.substr(saved.find('\n', saved.find('\n') + 1) + 1);
}
} // namespace

// The plan saves the bytes its POPs save once built, whether it keeps them or
// builds them at once because it could not write them as built.
TEST(Pops, ThePlanSavesWhatTheBuiltPopsSave)
{
    // Just one row uses this value, and as its last size. The check at the end of the loop relies
    // on that place: it looks only at a row's last size to tell whether the save must be refused.
    const double notFinite = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* label;
        // The province each POP goes to, and its size.
        std::vector<std::pair<std::size_t, double>> pops;
        // Whether the plan is kept for Save to write.
        bool kept;
    };
    // Provinces 0 and 1 are top-level blocks, 2 lies inside another block.
    const std::vector<Case> cases = {
        {"one run per province", {{0, 0.5}, {0, 1.0}, {1, 0.25}}, true},
        {"a province planned twice", {{0, 0.5}, {1, 0.25}, {0, 0.75}}, false},
        {"a size that is not finite", {{0, 0.5}, {1, notFinite}}, false},
        {"a province that is not a top-level entry", {{0, 0.5}, {2, 0.5}}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        CScriptFile document;
        document.m_root = std::make_unique<CScriptNode>();
        CScriptNode* root = document.m_root.get();
        root->m_kind = KindBlock;
        std::vector<CScriptNode*> provinces;
        for (const double id : {10.0, 11.0})
        {
            // "landfort" follows "id" so that the position of the POPs matters: they have to go
            // between the two and not simply at the end.
            provinces.push_back(root->AddBlock("province"));
            provinces.back()->AddValue("id", id);
            provinces.back()->AddValue("landfort", 1);
        }
        provinces.push_back(root->AddBlock("region")->AddBlock("province"));
        provinces.back()->AddValue("id", 12);

        CPopPlan plan;
        CGrowthBudget growth;
        std::int32_t id = 1;
        // Ids are dealt out in planning order across all provinces. When a province is planned
        // twice, its POPs therefore carry ids that are not consecutive.
        for (const auto& [province, size] : c.pops)
            plan.Add(provinces[province], {&Farmers, "\"a\"", "r", size, id++}, growth);
        // Keep either holds on to the whole plan or builds all of it into the tree at once and
        // leaves the plan empty. One unsuitable POP is enough to decide for the entire plan, hence
        // the size of 0 in three rows.
        plan.Keep(*root);
        EXPECT_EQ(plan.Size(), c.kept ? c.pops.size() : 0u);
        const std::string fromPlan = SavedWith(document, &plan);
        plan.Build();
        // The first save, made before Build, takes the POPs from the plan where it was kept, and
        // this one takes them from the tree alone. Where Keep had already built them, Build adds
        // nothing, and the two texts must still agree.
        EXPECT_EQ(SavedWith(document, nullptr), fromPlan);
        // A size that is not finite stays in the tree, where the conversion names it.
        EXPECT_EQ(fromPlan == "<not written>", std::isnan(c.pops.back().second));
    }
    // The POPs follow their province's "id", in the order planned.
    CScriptFile document;
    document.m_root = std::make_unique<CScriptNode>();
    document.m_root->m_kind = KindBlock;
    CScriptNode* province = document.m_root->AddBlock("province");
    province->AddValue("id", 10);
    province->AddValue("landfort", 1);
    CPopPlan plan;
    CGrowthBudget growth;
    plan.Add(province, {&Farmers, "\"a\"", "r", 0.5, 7}, growth);
    plan.Keep(*document.m_root);
    // Here the plan is still unbuilt, so the text below shows POPs that Save itself placed between
    // the existing entries of the block.
    const std::string saved = SavedWith(document, &plan);
    EXPECT_NE(saved.find("province = \n{\n    id = 10\n    pop = \n    {\n        id = 7\n"
                         "        culture = \"a\"\n        workforce  = farmers\n"
                         "        religion  = r\n        ideology = conservative\n"
                         "        dominant_issue  = anti_military\n"
                         "        secondary_issue  = secularized\n        militancy = 5\n"
                         "        consciousness = 5\n        size = 0.500\n    }\n"
                         "    landfort = 1\n}\n"),
              std::string::npos)
        << saved;
}
