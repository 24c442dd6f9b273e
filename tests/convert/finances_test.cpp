/*
 * Checks the steps that turn a country's badboy, diplomats, vp, treasury, inflation and loans into
 * entries of the target country. The tables pair a small source country with the expected entries;
 * a step runs against a new target country and ExpectEntries compares keys, order and values.
 * Input that is missing or has no number counts no error. The steps append to the country they are
 * given, so the order of calls decides the order of the output, which the last test checks as
 * text.
 */
#include "convert/convert_support.h"
#include "convert/save_converter.h"

#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{
// One written `key = number` entry.
struct Entry
{
    std::string key;
    double value;
};

std::ostream& operator<<(std::ostream& out, const Entry& entry)
{
    return out << entry.key << " = " << entry.value;
}

// Keys must match exactly and in order; values within rounding.
void ExpectEntries(const CScriptNode* country, const std::vector<Entry>& expected)
{
    std::vector<Entry> written;
    for (const auto& child : country->Children())
    {
        // The form is checked as well as the value: a number without braces, as the one-line
        // output needs.
        EXPECT_TRUE(child->m_noBraces) << child->Name();
        EXPECT_EQ(child->m_kind, KindNumbers) << child->Name();
        // An entry without a number is recorded as -99999, which no case expects, so it fails the
        // comparison instead of being read past its end.
        written.push_back(
            {std::string(child->Name()), child->Numbers().empty() ? -99999 : child->Numbers()[0]});
    }
    // The loop below indexes both lists, so a differing size has to end this helper first.
    // ASSERT_EQ returns from the helper only; the calling test goes on with its next case.
    ASSERT_EQ(written.size(), expected.size()) << ::testing::PrintToString(written);
    for (std::size_t k = 0; k < expected.size(); ++k)
    {
        EXPECT_EQ(written[k].key, expected[k].key);
        EXPECT_NEAR(written[k].value, expected[k].value, 1e-9) << expected[k].key;
    }
}

class Finances : public CCountryStepTest
{
protected:
};

using Step = void (CSaveConverter::*)(CScriptNode*, CScriptNode*);

// Badboy is copied, diplomats are halved and vp is divided by 20, so vp = 200 gives prestige 10.
// Only the first direct entry is read: vp = 20 followed by vp = 200 gives 1, and a value inside
// history gives nothing.
TEST_F(Finances, SingleValuesAreCarriedOverRescaled)
{
    struct Case
    {
        std::string name;
        // The steps share one signature, so a member pointer lets a single loop run them.
        Step step;
        std::string source;
        std::vector<Entry> expected;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"badboy unchanged", &CSaveConverter::ConvertBadboy,
         "country = { badboy = 12.5 }", {{"badboy", 12.5}}},
        {"diplomats halved", &CSaveConverter::ConvertDiplomats,
         "country = { diplomats = 3 }", {{"influence", 1.5}}},
        {"negative diplomats", &CSaveConverter::ConvertDiplomats,
         "country = { diplomats = -2 }", {{"influence", -1}}},
        {"vp to prestige", &CSaveConverter::ConvertPrestige, "country = { vp = 200 }", {{"prestige", 10}}},
        {"first entry counts", &CSaveConverter::ConvertPrestige,
         "country = { vp = 20 vp = 200 }", {{"prestige", 1}}},
        {"no badboy", &CSaveConverter::ConvertBadboy, "country = { diplomats = 3 }", {}},
        {"no diplomats", &CSaveConverter::ConvertDiplomats, "country = { badboy = 3 }", {}},
        {"no vp", &CSaveConverter::ConvertPrestige, "country = { }", {}},
        {"only direct entries", &CSaveConverter::ConvertBadboy, "country = { history = { badboy = 4 } }", {}},
        {"nested diplomats", &CSaveConverter::ConvertDiplomats,
         "country = { history = { diplomats = 4 } }", {}},
        {"nested vp", &CSaveConverter::ConvertPrestige, "country = { history = { vp = 4 } }", {}},
        {"a word is no number", &CSaveConverter::ConvertBadboy, "country = { badboy = high }", {}},
        {"a block is no number", &CSaveConverter::ConvertPrestige, "country = { vp = { value = 4 } }", {}},
    };
    // clang-format on
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CScriptNode* country = NewCountry();
        (m_converter.*c.step)(country, Source(c.source));
        ExpectEntries(country, c.expected);
    }
    EXPECT_EQ(m_converter.Errors(), 0);
}

// Loans are taken off the treasury first. A surplus becomes cash as surplus * 10 / (1 +
// inflation): 150 at 0.2 gives 1250. A shortfall leaves cash at 0 and becomes loan as shortfall *
// 2 / (1 + inflation): 100 - 150 at inflation 1 gives 50. An exact balance writes cash 0 and no
// loan. The two factors move away from 1 by a quarter of the inflation's distance from 0.2, in
// opposite directions, so inflation 1 gives 0.8 and 1.2.
TEST_F(Finances, TreasuryInflationAndLoans)
{
    struct Case
    {
        std::string name;
        std::string source;
        // Stays empty when the treasury has no number, is not a direct entry of the country, or
        // when inflation is missing. Then even a loan of 300 is not written.
        std::vector<Entry> expected;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"no loans", "country = { treasury = 150 inflation = 0.2 }",
         {{"cash", 1250}, {"tax_eff", 1}, {"factory_cost_mod", 1}}},
        {"loans above the treasury",
         "country = { treasury = 100 inflation = 1 loan = { amount = 60 } loan = { amount = 90 } }",
         {{"cash", 0}, {"tax_eff", 0.8}, {"factory_cost_mod", 1.2}, {"loan", 50}}},
        {"loans below the treasury", "country = { treasury = 100 inflation = 0 loan = { amount = 30 } }",
         {{"cash", 700}, {"tax_eff", 1.05}, {"factory_cost_mod", 0.95}}},
        {"treasury equal to the loans",
         "country = { treasury = 100 inflation = 0.2 loan = { amount = 40 } loan = { amount = 60 } }",
         {{"cash", 0}, {"tax_eff", 1}, {"factory_cost_mod", 1}}},
        // Loans count wherever they are; only a loan's own first "amount" adds.
        {"loans at any depth",
         "country = { treasury = 10 inflation = 0 bank = { loan = { amount = 20 } old = { loan = "
         "{ amount = 30 amount = 99 } } } loan = { } loan = { terms = { amount = 5 } } loan = { "
         "amount = many } }",
         {{"cash", 0}, {"tax_eff", 1.05}, {"factory_cost_mod", 0.95}, {"loan", 80}}},
        {"debt with no treasury left", "country = { treasury = -20 inflation = 1 }",
         {{"cash", 0}, {"tax_eff", 0.8}, {"factory_cost_mod", 1.2}, {"loan", 20}}},
        {"no inflation", "country = { treasury = 150 loan = { amount = 300 } }", {}},
        {"no treasury", "country = { inflation = 0.2 loan = { amount = 300 } }", {}},
        {"treasury below the country", "country = { finances = { treasury = 150 } inflation = 0.2 }", {}},
        {"treasury without a number", "country = { treasury = lots inflation = 0.2 }", {}},
    };
    // clang-format on
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CScriptNode* country = NewCountry();
        m_converter.ConvertTreasury(country, Source(c.source));
        ExpectEntries(country, c.expected);
    }
    // The cases share one converter, so a single check after the loop covers them all.
    EXPECT_EQ(m_converter.Errors(), 0);
}

TEST_F(Finances, EntriesAreAppendedAsOneLineEach)
{
    CScriptNode* country = NewCountry();
    // An entry that is already there shows that the steps append behind it and leave it alone.
    country->AddValue("tag", "ENG");
    CScriptNode* source = Source("country = { badboy = 3 diplomats = 5 treasury = 300 inflation = "
                                 "0.6 loan = { amount = 500 } vp = 35 }");

    m_converter.ConvertBadboy(country, source);
    m_converter.ConvertDiplomats(country, source);
    m_converter.ConvertTreasury(country, source);
    m_converter.ConvertPrestige(country, source);

    // cash 0, tax_eff 1 - 0.1, factory_cost_mod 1.1, loan 400 / 1.6, prestige 1.75.
    EXPECT_EQ(WriteItems(*country), "tag = ENG\n"
                                    "badboy = 3\n"
                                    "influence = 2.500\n"
                                    "cash = 0\n"
                                    "tax_eff = 0.900\n"
                                    "factory_cost_mod = 1.100\n"
                                    "loan = 250\n"
                                    "prestige = 1.750\n");
}
} // namespace
