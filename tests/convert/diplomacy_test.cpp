/*
 * Runs the converter's diplomacy step on small countries written as script text and checks the
 * relations it writes. The fixture fills the converter with a map from source tags to target tags
 * and a second one from merged tags to their mothers, and both decide which tag a partner gets.
 * Some tests compare the written text, which fixes layout and key order; the table tests go
 * through Convert, which flattens the diplomacy block into tag and value pairs. The tag maps must
 * be set before a conversion, which SetUp does for each test.
 */
#include "convert/convert_support.h"
#include "convert/save_converter.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{
// One written relation, flattened so that a mismatch prints readably.
struct Relation
{
    std::string tag;
    double value;
    // Values are compared exactly, which works here because the expected ones are whole numbers
    // that a double holds without rounding.
    bool operator==(const Relation&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Relation; without it a mismatch would not print in this form.
std::ostream& operator<<(std::ostream& out, const Relation& relation)
{
    return out << "{" << relation.tag << " " << relation.value << "}";
}

// Flattens each child of the block in order, whatever its key. The block must not be null.
std::vector<Relation> Relations(const CScriptNode* diplomacy)
{
    std::vector<Relation> relations;
    for (const auto& child : diplomacy->Children())
    {
        const CScriptNode* tag = Child(child, "tag");
        const CScriptNode* value = Child(child, "value");
        // The fallbacks are values no test expects. A missing tag shows as "?" and a missing
        // number as -99999, so a relation written without a value cannot pass for one written with
        // 0.
        relations.push_back({tag && !tag->Strings().empty() ? tag->Strings()[0].Text() : "?",
                             value && !value->Numbers().empty() ? value->Numbers()[0] : -99999});
    }
    return relations;
}

class Diplomacy : public CCountryStepTest
{
protected:
    void SetUp() override
    {
        // BRI and WLS merge into Britain, SCO into the converted country
        // itself; FLA has a tag of its own besides its mother.
        m_converter.UseTagMaps({{"ENG", "ENG"},
                                {"FRA", "FRN"},
                                {"CAS", "SPA"},
                                {"ARA", "SPA"},
                                {"POR", "POR"},
                                {"FLA", "FLA"}},
                               {{"BRI", "GBR"}, {"WLS", "GBR"}, {"SCO", "ENG"}, {"FLA", "FRN"}});
    }

    // A converted country whose template gave it the tag ENG.
    CScriptNode* NewCountry()
    {
        // The qualified name is needed: a plain NewCountry() would call this function again
        // without end.
        CScriptNode* country = CCountryStepTest::NewCountry();
        // The tag has to be there before the conversion, as the case of SCO, whose mother is ENG,
        // expects a partner merged into this very country to be dropped.
        country->AddValue("tag", "ENG");
        return country;
    }

    // Converts into a new country on each call, so relations written for one case are not in the
    // block of the next. The converter itself is shared by all calls within a test.
    std::vector<Relation> Convert(const std::string& text)
    {
        CScriptNode* country = NewCountry();
        m_converter.ConvertDiplomacy(country, Source(text));
        // The tag from NewCountry and one diplomacy block: the step adds a single child even when
        // every relation is dropped.
        EXPECT_EQ(country->Children().size(), 2u);
        const CScriptNode* diplomacy = country->Children().back();
        EXPECT_EQ(diplomacy->Name(), "diplomacy");
        return Relations(diplomacy);
    }
};

TEST_F(Diplomacy, CountryWithoutRelationsGetsAnEmptyBlock)
{
    CScriptNode* country = NewCountry();
    m_converter.ConvertDiplomacy(country, Source("country = { tag = ENG treasury = 5 }"));

    EXPECT_EQ(WriteItems(*country), "tag = ENG\n"
                                    "diplomacy = \n"
                                    "{\n"
                                    "}\n");
    EXPECT_EQ(country->Children().back()->m_kind, KindBlock);
}

TEST_F(Diplomacy, RelationsAreWrittenAsBlocksInSourceOrder)
{
    // The second relation gives its value before its tag, yet the tag is written first; source
    // order holds for the relations, not for the keys inside them.
    CScriptNode* country = NewCountry();
    m_converter.ConvertDiplomacy(country, Source("country =\n"
                                                 "{\n"
                                                 "    relation = { tag = FRA value = 75.9 }\n"
                                                 "    relation = { value = -12.7 tag = BRI }\n"
                                                 "}\n"));

    // The written key is "relation" with a trailing blank.
    EXPECT_EQ(WriteItems(*country), "tag = ENG\n"
                                    "diplomacy = \n"
                                    "{\n"
                                    "    relation  = \n"
                                    "    {\n"
                                    "        tag = FRN\n"
                                    "        value = 75\n"
                                    "    }\n"
                                    "    relation  = \n"
                                    "    {\n"
                                    "        tag = GBR\n"
                                    "        value = -12\n"
                                    "    }\n"
                                    "}\n");
    // Cutting off a fraction does not count as a conversion error.
    EXPECT_EQ(m_converter.Errors(), 0);
}

TEST_F(Diplomacy, PartnersAreMappedMergedOrDropped)
{
    // Order matters for partners with a mother. BRI, FRA, WLS gives GBR 10 and FRN 5: WLS also
    // leads to GBR, which is already written, so its 30 is lost. FLA is dropped after FRA has
    // written FRN, but keeps its own tag when alone. CAS and ARA have no mother, so SPA may appear
    // twice.
    struct Case
    {
        std::string name;
        std::string relations;
        std::vector<Relation> expected;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"mapped partner, converted or not",
         "relation = { tag = FRA value = 10 } relation = { tag = POR value = 20 }",
         {{"FRN", 10}, {"POR", 20}}},
        {"partner without any entry", "relation = { tag = XXX value = 10 }", {}},
        {"merged partner takes the mother's tag", "relation = { tag = BRI value = 10 }", {{"GBR", 10}}},
        {"second partner of the same mother dropped",
         "relation = { tag = BRI value = 10 } relation = { tag = FRA value = 5 } relation = { tag "
         "= WLS value = 30 }",
         {{"GBR", 10}, {"FRN", 5}}},
        {"partner merged into this country dropped", "relation = { tag = SCO value = 10 }", {}},
        {"own tag mapped", "relation = { tag = ENG value = 10 }", {{"ENG", 10}}},
        {"two partners mapped to one tag both kept",
         "relation = { tag = CAS value = 10 } relation = { tag = ARA value = 20 }",
         {{"SPA", 10}, {"SPA", 20}}},
        {"mapped partner whose mother is already written dropped",
         "relation = { tag = FRA value = 10 } relation = { tag = FLA value = 20 }", {{"FRN", 10}}},
        {"mapped partner with a mother keeps its own tag",
         "relation = { tag = FLA value = 20 }", {{"FLA", 20}}},
        {"relation without a tag", "relation = { value = 10 }", {}},
        {"tag without a word", "relation = { tag = 12 value = 10 }", {}},
        {"tag and value anywhere below the relation",
         "relation = { partner = { tag = FRA } opinion = { current = { value = 40 } } }", {{"FRN", 40}}},
        {"first tag counts", "relation = { tag = POR tag = FRA value = 1 }", {{"POR", 1}}},
        {"relations anywhere below the country",
         "relation = { tag = FRA value = 1 } history = { relation = { tag = FRA value = 2 } }",
         {{"FRN", 1}, {"FRN", 2}}},
    };
    // clang-format on
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Convert("country = { " + c.relations + " }"), c.expected);
    }
    // Checked after the loop, so it covers every case: a dropped partner or a relation without a
    // usable tag is not an error.
    EXPECT_EQ(m_converter.Errors(), 0);
}

// Fractions are cut towards zero, so -12.7 gives -12 and not -13. Numbers beyond the 32-bit signed
// range stop at its ends, a list gives its first number, and a word or a missing value gives 0.
TEST_F(Diplomacy, ValuesAreTruncatedToWholeNumbers)
{
    struct Case
    {
        std::string value;
        double expected;
    };
    const std::vector<Case> cases = {
        {"value = 75.9", 75},
        {"value = -12.7", -12},
        {"value = 0.5", 0},
        {"value = 1000000000000", 2147483647.0},
        {"value = -1000000000000", -2147483648.0},
        {"value = high", 0},
        {"value = { 7 8 }", 7},
        {"", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("'" + c.value + "'");
        EXPECT_EQ(Convert("country = { relation = { tag = FRA " + c.value + " } }"),
                  (std::vector<Relation>{{"FRN", c.expected}}));
    }
}

// Covers both ways of having no number after a relation with 60: POR has no value at all, CAS has
// a word in its place.
TEST_F(Diplomacy, RelationWithoutValueGetsZeroAfterAnotherRelation)
{
    // Nothing carries over from the relation before.
    EXPECT_EQ(Convert("country = { relation = { tag = FRA value = 60 } relation = { tag = POR } "
                      "relation = { tag = CAS value = high } }"),
              (std::vector<Relation>{{"FRN", 60}, {"POR", 0}, {"SPA", 0}}));
}
} // namespace
