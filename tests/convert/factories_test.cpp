/*
 * Checks how manufactories in a source country become numbered factory blocks under a target
 * country. The fixture loads the category lists first, because the type of a factory is drawn from
 * the list for its site's category. Tests then enter either through ConvertManufactories, starting
 * from source text, or through BuildFactories with ready sites, and BuiltFactories reads the
 * written tree back for comparison. One converter serves a whole test, so its id counter runs on
 * between countries unless NumberFrom sets it, while the position in the lists starts again with
 * the next BuildFactories call.
 */
#include "convert/convert_support.h"
#include "convert/save_converter.h"

#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace
{

// One written factory, flattened so that a mismatch prints readably.
struct Built
{
    std::string type;
    // Script numbers are read back as doubles. The expected values are whole numbers, so the exact
    // comparison below needs no tolerance.
    double location;
    double id;
    bool operator==(const Built&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Built& built)
{
    return out << "{" << built.type << " @" << built.location << " #" << built.id << "}";
}

// Flattens the factory children of a country in the order they were written. A missing or empty
// field becomes "?" or -1, so a malformed block shows up as a mismatch instead of a read past the
// end of a list.
std::vector<Built> BuiltFactories(const CScriptNode* country)
{
    std::vector<Built> factories;
    for (const auto& child : country->Children())
    {
        if (child->Name() != "factory")
            continue;
        const CScriptNode* type = Child(child, "type");
        const CScriptNode* location = Child(child, "location");
        const CScriptNode* ids = Child(child, "id");
        // The outer id is a block with a type and an inner id, so the number has to be taken one
        // level further down.
        const CScriptNode* id = ids ? Child(ids, "id") : nullptr;
        factories.push_back({type && !type->Strings().empty() ? type->Strings()[0].Text() : "?",
                             location && !location->Numbers().empty() ? location->Numbers()[0] : -1,
                             id && !id->Numbers().empty() ? id->Numbers()[0] : -1});
    }
    return factories;
}

// Order matters, since types are handed out from the left. With three weapon types and one
// refinery type, a few sites are enough to run a list dry.
const std::string StandardCategories = "weapon = { small_arms ammunition cannons }\n"
                                       "naval = { dockyard sailcloth }\n"
                                       "refinery = { oil_refinery }\n"
                                       "goods = { textiles furniture }\n"
                                       "luxury = { wine liquor }\n";

class Factories : public ::testing::Test
{
protected:
    void SetUp() override { UseCategories(StandardCategories); }

    // A category missing from the text stays without a list.
    void UseCategories(const std::string& text)
    {
        // The parsed file is kept in a member so that its nodes stay alive after this call.
        // Calling again replaces the file and reads the new lists.
        m_categories = LoadScript(text);
        m_converter.ReadFactoryCategories(*m_categories);
    }

    // Each call adds another empty country under m_targetRoot, so earlier ones stay readable. The
    // kind is set by hand because AddChild is not told that the node is a block.
    CScriptNode* NewCountry()
    {
        CScriptNode* country = m_targetRoot.AddChild("country", StateClosed);
        country->m_kind = KindBlock;
        return country;
    }

    CSaveConverter m_converter;
    CScriptNode m_targetRoot;
    std::unique_ptr<CScriptFile> m_categories;
};

// Five of the ten cities yield a site: 10, 12, 13, 14 and 15. City 11 fails since its manufactory
// lies inside a nested building block, yet city 12 is found although the city itself lies inside a
// region. The order of location and manufactory within a city does not matter, as city 15 shows.
TEST_F(Factories, ManufactoriesInNationalProvincesBecomeSitesInDocumentOrder)
{
    const auto source =
        LoadScript("country =\n"
                   "{\n"
                   "    city = { location = 10 manufactory = weapons }\n"
                   "    city = { location = 11 building = { manufactory = goods } }\n"
                   "    city = { manufactory = goods }\n"
                   "    city = { location = north manufactory = goods }\n"
                   "    city = { location = 99 manufactory = goods }\n"
                   "    region = { city = { location = 12 manufactory = "
                   "navalequipment } }\n"
                   "    city = { location = 10.5 manufactory = goods }\n"
                   "    city = { location = 13 manufactory = refinery }\n"
                   "    city = { location = 14 manufactory = silk }\n"
                   "    city = { manufactory = goods location = 15 }\n"
                   "}\n");
    CScriptNode* country = NewCountry();
    // Each pair runs from source to target province. Province 13 is paired twice and the expected
    // result has 304, so the first pair counts.
    const std::vector<ProvincePair> national{{10, 301}, {11, 302}, {12, 303}, {13, 304},
                                             {13, 399}, {14, 305}, {15, 306}};

    // Five sites stay below the ten that bring a machine parts factory, and levels of 5 still give
    // one pass per site, so the ids run from 1 to 5.
    m_converter.ConvertManufactories(country, source->m_root->Children()[0], ProvincePair{10, 301},
                                     national, 5, 5);

    // Without a manufactory, a usable location or an exactly matching national
    // province a city yields nothing; any unnamed word draws luxury.
    EXPECT_EQ(BuiltFactories(country), (std::vector<Built>{{"small_arms", 301, 1},
                                                           {"dockyard", 303, 2},
                                                           {"oil_refinery", 304, 3},
                                                           {"wine", 305, 4},
                                                           {"textiles", 306, 5}}));
    EXPECT_EQ(m_converter.NextId(), 6);
    EXPECT_EQ(m_converter.Errors(), 0);
}

TEST_F(Factories, NoSiteWritesNothing)
{
    // City 20 has a manufactory but no national pair; city 10 has a pair but no manufactory.
    const auto source = LoadScript("country = { city = { location = 20 manufactory = weapons } "
                                   "city = { location = 10 } }\n");
    CScriptNode* country = NewCountry();
    // Levels of 9 would give a site two passes, but without a site nothing is built and the
    // counter stays at 1.
    m_converter.ConvertManufactories(country, source->m_root->Children()[0], ProvincePair{10, 301},
                                     {{10, 301}}, 9, 9);
    EXPECT_TRUE(country->Children().empty());
    EXPECT_EQ(m_converter.NextId(), 1);
}

// Either level above 5 is enough for a second pass. With 6/5 site 301 takes small_arms and
// ammunition, site 302 takes cannons, and its second pass finds the list used up. Both passes of a
// site come before the next site, so ammunition stands at 301. Levels of 40 add no third pass, or
// cannons would stand at 301 too.
TEST_F(Factories, LevelsAboveFiveGiveTwoFactoriesPerSite)
{
    struct Case
    {
        std::int32_t trade;
        std::int32_t infra;
        std::vector<Built> expected;
    };
    const std::vector<Built> one{{"small_arms", 301, 1}, {"ammunition", 302, 2}};
    // The second pass of a site takes the next type; the list then runs out.
    const std::vector<Built> two{
        {"small_arms", 301, 1}, {"ammunition", 301, 2}, {"cannons", 302, 3}};
    const std::vector<Case> cases{
        {5, 5, one}, {-1, 0, one}, {6, 5, two}, {5, 6, two}, {40, 40, two}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.trade) + "/" + std::to_string(c.infra));
        // The cases share one converter, so the counter is set back to keep the expected ids valid
        // for each case.
        m_converter.NumberFrom(1);
        CScriptNode* country = NewCountry();
        m_converter.BuildFactories(country, {{FactoryWeapon, 301}, {FactoryWeapon, 302}}, c.trade,
                                   c.infra, ProvincePair{1, 301});
        EXPECT_EQ(BuiltFactories(country), c.expected);
    }
}

// The third weapon site finds its list used up, naval is absent, refinery is empty and luxury
// holds a number instead of words. None of these ends the run: site 307 comes last and still gets
// textiles.
TEST_F(Factories, ExhaustedEmptyOrMissingListsYieldNothing)
{
    // SetUp has already loaded a naval list with dockyard in it. Nothing is expected at 304, so a
    // second read must drop the lists that the new text lacks.
    UseCategories("weapon = { small_arms ammunition }\n"
                  "refinery = { }\n"
                  "goods = { textiles }\n"
                  "luxury = 12\n");
    CScriptNode* country = NewCountry();
    m_converter.BuildFactories(country,
                               {{FactoryWeapon, 301},
                                {FactoryWeapon, 302},
                                {FactoryWeapon, 303},
                                {FactoryNaval, 304},
                                {FactoryRefinery, 305},
                                {FactoryLuxury, 306},
                                {FactoryGoods, 307}},
                               0, 0, ProvincePair{1, 301});
    // A pass that finds no type uses no number.
    EXPECT_EQ(
        BuiltFactories(country),
        (std::vector<Built>{{"small_arms", 301, 1}, {"ammunition", 302, 2}, {"textiles", 307, 3}}));
    EXPECT_EQ(m_converter.Errors(), 0);
}

// The threshold counts sites: 9 bring no machine parts factory, 10 and 12 bring one. Without a
// capital it is left out and uses no number. It is written before the sites' factories, so it
// takes 101 and oil_refinery moves on to 102.
TEST_F(Factories, TenSitesAddAMachinePartsFactoryAtTheCapitalFirst)
{
    struct Case
    {
        std::size_t sites;
        // Only the second number of the pair, the target province 450, appears in the output.
        std::optional<ProvincePair> capital;
        bool machineParts;
    };
    const std::vector<Case> cases{{9, ProvincePair{7, 450}, false},
                                  {10, ProvincePair{7, 450}, true},
                                  {12, ProvincePair{7, 450}, true},
                                  {10, std::nullopt, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.sites) + (c.capital ? " sites, capital" : " sites"));
        m_converter.NumberFrom(101);
        CScriptNode* country = NewCountry();
        // Only the first site finds a type: the sites count, not the factories.
        const std::vector<FactorySite> sites(c.sites, FactorySite{FactoryRefinery, 301});
        m_converter.BuildFactories(country, sites, 0, 0, c.capital);

        std::vector<Built> expected;
        if (c.machineParts)
            expected.push_back({"machine_parts_factory", 450, 101});
        expected.push_back({"oil_refinery", 301, c.machineParts ? 102.0 : 101.0});
        EXPECT_EQ(BuiltFactories(country), expected);
        EXPECT_EQ(m_converter.Errors(), 0);
    }
}

// With a start of 500 the first country gets 501 and 502 and the second gets 503, which leaves 504
// as the next id. The second country draws small_arms again, although the first has already taken
// it.
TEST_F(Factories, EveryCountryStartsTheListsAgainAndNumbersContinue)
{
    // 1 is where the counter stands when nothing has been numbered yet.
    for (const std::int32_t start : {1, 500})
    {
        SCOPED_TRACE(start);
        // NumberFrom takes the id that the next factory receives, not the last one used.
        m_converter.NumberFrom(start + 1);
        CScriptNode* first = NewCountry();
        CScriptNode* second = NewCountry();
        m_converter.BuildFactories(first, {{FactoryWeapon, 301}, {FactoryGoods, 302}}, 0, 0,
                                   std::nullopt);
        m_converter.BuildFactories(second, {{FactoryWeapon, 401}}, 0, 0, std::nullopt);
        const double s = start;
        EXPECT_EQ(BuiltFactories(first),
                  (std::vector<Built>{{"small_arms", 301, s + 1}, {"textiles", 302, s + 2}}));
        EXPECT_EQ(BuiltFactories(second), (std::vector<Built>{{"small_arms", 401, s + 3}}));
        EXPECT_EQ(m_converter.NextId(), start + 4);
    }
}

// Pins the written text, including the order location, id, type. The inner type is 5300 for both
// factories and only the inner id counts up. AddFactory draws on the same counter as
// BuildFactories, hence 8 and 9.
TEST_F(Factories, WritesTheFactoryBlock)
{
    CScriptNode* country = NewCountry();
    m_converter.NumberFrom(8);
    m_converter.BuildFactories(country, {{FactoryGoods, 301}}, 0, 0, std::nullopt);
    m_converter.AddFactory(country, "machine_parts_factory", 1200);
    EXPECT_EQ(WriteItems(*country), "factory = \n"
                                    "{\n"
                                    "    location = 301\n"
                                    "    id = \n"
                                    "    {\n"
                                    "        type = 5300\n"
                                    "        id = 8\n"
                                    "    }\n"
                                    "    type = textiles\n"
                                    "}\n"
                                    "factory = \n"
                                    "{\n"
                                    "    location = 1200\n"
                                    "    id = \n"
                                    "    {\n"
                                    "        type = 5300\n"
                                    "        id = 9\n"
                                    "    }\n"
                                    "    type = machine_parts_factory\n"
                                    "}\n");
}

// MaxNumberedObjects is itself still given out: the first site gets it and the other two are
// refused. Two refusals make one error, so the count tells that the bound was reached, not how
// many factories were left out.
TEST_F(Factories, NoFactoryIsNumberedBeyondTheBound)
{
    m_converter.NumberFrom(MaxNumberedObjects);
    CScriptNode* first = NewCountry();
    m_converter.BuildFactories(first,
                               {{FactoryWeapon, 301}, {FactoryWeapon, 302}, {FactoryWeapon, 303}},
                               0, 0, std::nullopt);
    EXPECT_EQ(BuiltFactories(first),
              (std::vector<Built>{{"small_arms", 301, static_cast<double>(MaxNumberedObjects)}}));
    EXPECT_EQ(m_converter.Errors(), 1);

    // Later countries of the run are refused too, and count no further error.
    CScriptNode* second = NewCountry();
    m_converter.BuildFactories(second, {{FactoryGoods, 401}}, 0, 0, std::nullopt);
    // A direct AddFactory call is held to the same bound as BuildFactories.
    m_converter.AddFactory(second, "machine_parts_factory", 402);
    EXPECT_TRUE(BuiltFactories(second).empty());
    EXPECT_EQ(m_converter.Errors(), 1);
}
} // namespace
