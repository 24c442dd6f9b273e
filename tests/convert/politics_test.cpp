/*
 * Checks how a country's religion, literacy and reform entries are derived, by running single
 * converter steps on small script texts and comparing what lands in a target country node.
 * MapReligion renames a religion word, and ConvertReligion writes the renamed word to the target.
 * ConvertPolicies then takes the sliders from the source but the religion and tag from the target,
 * so both must already be there when it runs. Expected literacies are fractions: the points are
 * summed, multiplied by 0.01 and kept from falling below 0.004.
 */
#include "convert/convert_support.h"
#include "convert/save_converter.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Politics = CCountryStepTest;

// The match is exact, with no trimming and no case folding, and a word without a rename comes back
// unchanged. That pass-through lets ConvertReligion write words the table doesn't know, such as
// zoroastrian.
TEST_F(Politics, MapReligionRenamesOnlyWholeKnownWords)
{
    // reformed, counterreform and exotic are renamed in the expected saves of
    // the conversion tests; the other renames are checked here.
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"confucianism", "mahayana"}, {"buddhism", "theravada"}, {"hinduism", "hindu"},
        // Only the exact word matches.
        {"Reformed", "Reformed"}, {"reformed ", "reformed "}, {" exotic", " exotic"}, {"reform", "reform"},
        // Anything else stays as it is, a Selmark name and the empty word too.
        {"catholic", "catholic"}, {"sunni", "sunni"}, {"zoroastrian", "zoroastrian"}, {"", ""},
    };
    // clang-format on
    for (const auto& [orvane, selmark] : cases)
    {
        // The quotes make leading and trailing spaces visible in a failure message, so "reformed "
        // can be told from "reformed", and the empty word still shows.
        SCOPED_TRACE("'" + orvane + "'");
        EXPECT_EQ(CSaveConverter::MapReligion(orvane), selmark);
    }
}

// The word must already have gone through MapReligion: reformed itself scores -10, while
// protestant, the word ConvertReligion writes for it, scores 40. An empty word also scores -10,
// which differs from a target with no religion entry at all; ConvertPolicies then adds 0, as the
// "defaults" literacy case below shows.
TEST_F(Politics, ReligionLiteracyBonusByReligion)
{
    // protestant (40) and catholic (15) give the literacy of the expected saves
    // of the conversion tests; the other bonuses are checked here.
    // clang-format off
    const std::vector<std::pair<std::string, std::int32_t>> cases = {
        {"orthodox", 10}, {"sunni", 0}, {"shiite", 0}, {"mahayana", 0}, {"theravada", -2}, {"hindu", -2},
        // An unknown, empty or inexact word gives -10.
        {"pagan", -10}, {"", -10}, {"Catholic", -10}, {"protestant ", -10}, {" orthodox", -10},
        // The bonus is looked up by the renamed religion, not the Orvane one.
        {"reformed", -10},
    };
    // clang-format on
    for (const auto& [religion, bonus] : cases)
    {
        SCOPED_TRACE("'" + religion + "'");
        EXPECT_EQ(CSaveConverter::ReligionLiteracyBonus(religion), bonus);
    }
}

// The first match for "religion" decides alone, even when it is unusable: if it has no type
// directly under it, nothing is written and a later, complete religion isn't tried. The search
// reaches the country's own entries and those one block lower, but not two blocks lower.
TEST_F(Politics, ConvertReligionWritesTheMappedTypeOfTheFirstReligion)
{
    struct Case
    {
        std::string name;
        std::string source;
        // Empty when the step must leave the target without any entry.
        std::string written;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"direct child", "country = { religion = { type = reformed } }\n", "religion = protestant\n"},
        {"quoted type", "country = { religion = { type = \"hinduism\" } }\n", "religion = hindu\n"},
        {"unknown word kept",
         "country = { religion = { type = zoroastrian } }\n", "religion = zoroastrian\n"},
        {"grandchild", "country = { state = { religion = { type = exotic } } }\n", "religion = pagan\n"},
        {"too deep", "country = { a = { b = { religion = { type = exotic } } } }\n", ""},
        {"no type", "country = { religion = { name = reformed } }\n", ""},
        {"type below the religion's children",
         "country = { religion = { old = { type = reformed } } }\n", ""},
        {"first religion has no type", "country = { religion = { } religion = { type = reformed } }\n", ""},
        {"first of two religions",
         "country = { religion = { type = buddhism } religion = { type = reformed } }\n",
         "religion = theravada\n"},
        // A word list holding the word is a match too, and it has no "type".
        {"word list matches first",
         "country = { faiths = { religion } religion = { type = reformed } }\n", ""},
    };
    // clang-format on
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new target for each case, since WriteItems prints the whole node and entries of an
        // earlier case would show up in the comparison.
        CScriptNode* country = NewCountry();
        m_converter.ConvertReligion(country, Source(c.source));
        EXPECT_EQ(WriteItems(*country), c.written);
    }
    // Checked once after the loop, as the converter is shared by the cases: a religion that is
    // missing, too deep or without a type doesn't count as an error.
    EXPECT_EQ(m_converter.Errors(), 0);
}

// The entries go after what the target already holds, in exactly this order. Literacy is (5 + 5 -
// 2.5) * 0.01 = 0.075, from default sliders and no religion. Eight of the other entries follow the
// sliders and are varied in ReformsFollowTheSliders; the four for work hours, wages, unemployment
// and pensions are checked only here.
TEST_F(Politics, PoliciesAppendThirteenEntriesInOrder)
{
    CScriptNode* country = NewCountry();
    country->AddValue("tag", "ENG");

    m_converter.ConvertPolicies(country, Source("country = { tag = ENG }\n"), 5, 5);

    EXPECT_EQ(WriteItems(*country), "tag = ENG\n"
                                    "literacy = 0.075\n"
                                    "national_value = order\n"
                                    "voting_rights = none\n"
                                    "press_rights = state_press\n"
                                    "political_parties = none_allowed\n"
                                    "trade_unions = none\n"
                                    "public_meetings = yes\n"
                                    "maximum_workhours = 0\n"
                                    "minimum_wages = none\n"
                                    "safety_regulations = none\n"
                                    "health_care = none\n"
                                    "unemployment_subsidies = none\n"
                                    "pension_funds = none\n");
    EXPECT_EQ(m_converter.Errors(), 0);
}

// The points are 5, plus innovative, minus half of serfdom, plus the religion bonus, plus 2 for
// each trade level and 3 for each infra level above 5. A slider that is missing or holds a word
// counts as 5. With "all sliders", trade 7 gives 4, infra 6 gives 3, orthodox 10, innovative 9 and
// serfdom 1 takes 0.5; aristocracy and centralization change nothing.
TEST_F(Politics, LiteracyFromTechnologySlidersReligionAndTag)
{
    struct Case
    {
        std::string name;
        std::string source;
        std::string religion; // empty: the target has none
        std::string tag;      // empty: the target has none
        std::int32_t trade, infra;
        // At 1.5 and 2.0 one level is taken off each of trade and infra that is above 5. Trade 8
        // then gives 2 * 2 = 4 points instead of 6, and trade 6 gives none.
        double yearFactor;
        double literacy;
    };
    // The tag NIP adds 0.3 before the lower bound applies. Serfdom 10 with pagan sums to 5 + 5 - 5
    // - 10 = -5 points: without the tag -0.05 is raised to 0.004, with it the result is 0.25.
    // Serfdom 100 gives -50 points, so even -0.5 + 0.3 ends at 0.004.
    const std::vector<Case> cases = {
        {"defaults", "country = { }", "", "", 5, 5, 1.0, 0.075},
        {"protestant", "country = { }", "protestant", "ENG", 5, 5, 1.0, 0.475},
        {"unknown religion", "country = { innovative = 9 }", "zoroastrian", "", 5, 5, 1.0, 0.015},
        {"levels below 5 add nothing", "country = { }", "", "", 3, 2, 1.0, 0.075},
        {"trade 8", "country = { }", "", "", 8, 0, 1.0, 0.135},
        {"trade 8 late start", "country = { }", "", "", 8, 0, 1.5, 0.115},
        {"infra 8", "country = { }", "", "", 4, 8, 1.0, 0.165},
        {"infra 8 late start", "country = { }", "", "", 4, 8, 2.0, 0.135},
        {"late start lowers only positive terms", "country = { }", "", "", 5, 5, 2.0, 0.075},
        {"late start takes one point each", "country = { }", "", "", 6, 6, 2.0, 0.075},
        {"all sliders",
         "country = { serfdom = 1 aristocracy = 9 centralization = 9 innovative = 9 }", "orthodox",
         "", 7, 6, 1.0, (4 + 3 + 10 + 9 + 5 - 0.5) * 0.01},
        {"sliders found at any depth", "country = { policy = { sliders = { innovative = 8 } } }",
         "", "", 5, 5, 1.0, 0.105},
        {"a word slider keeps the default, a braced number counts",
         "country = { serfdom = high innovative = { 8 } }", "", "", 5, 5, 1.0, 0.105},
        {"first slider counts", "country = { innovative = 7 innovative = 1 }", "", "", 5, 5, 1.0,
         0.095},
        {"negative sum", "country = { serfdom = 10 }", "pagan", "", 5, 5, 1.0, 0.004},
        {"zero sum", "country = { serfdom = 0 }", "pagan", "", 5, 5, 1.0, 0.004},
        {"NIP before the lower bound", "country = { serfdom = 10 }", "pagan", "NIP", 5, 5, 1.0,
         0.25},
        {"NIP", "country = { }", "", "NIP", 5, 5, 1.0, 0.375},
        {"tag compares case-sensitively", "country = { }", "", "nip", 5, 5, 1.0, 0.075},
        {"NIP far below zero", "country = { serfdom = 100 }", "pagan", "NIP", 5, 5, 1.0, 0.004},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The year factor is set on the converter, so each case gets its own instead of changing
        // the fixture's.
        CSaveConverter converter;
        converter.SetYearFactor(c.yearFactor);
        CScriptNode* country = NewCountry();
        if (!c.tag.empty())
            country->AddValue("tag", c.tag);
        if (!c.religion.empty())
            country->AddValue("religion", c.religion);

        // Tag and religion have to be in the target before this call, because the literacy is
        // computed and written during it.
        converter.ConvertPolicies(country, Source(c.source), c.trade, c.infra);

        const CScriptNode* literacy = Child(country, "literacy");
        // A null here would be dereferenced on the next line; the assertion ends the whole test,
        // so later cases don't run either.
        ASSERT_NE(literacy, nullptr);
        ASSERT_EQ(literacy->Numbers().size(), 1u);
        // Compared with a tolerance, since sums of decimal fractions in doubles needn't be equal
        // bit for bit.
        EXPECT_NEAR(literacy->Numbers()[0], c.literacy, 1e-9);
    }
}

TEST_F(Politics, ReligionAndTagAreReadAnywhereUnderTheTarget)
{
    // A template may nest both; the first of each counts.
    CScriptNode* country = NewCountry();
    // The nested pair is added before the top-level one, so it comes first in document order.
    // Swapping the two would change which values count.
    CScriptNode* block = country->AddChild("template", StateClosed);
    block->m_kind = KindBlock;
    block->AddValue("tag", "NIP");
    block->AddValue("religion", "catholic");
    country->AddValue("religion", "protestant");
    country->AddValue("tag", "ENG");

    m_converter.ConvertPolicies(country, Source("country = { }"), 5, 5);

    const CScriptNode* literacy = Child(country, "literacy");
    ASSERT_NE(literacy, nullptr);
    ASSERT_EQ(literacy->Numbers().size(), 1u);
    // Catholic and NIP from the block give 0.525. Each other pairing gives a different number
    // (protestant with ENG 0.475, catholic with ENG 0.225, protestant with NIP 0.775), so the
    // result shows which entries were read.
    EXPECT_NEAR(literacy->Numbers()[0], (15 + 5 + 5 - 2.5) * 0.01 + 0.3, 1e-9);
}

// Many rows differ from a neighbour in one slider, to pin down where a word changes. At serfdom
// 1.5 and aristocracy 4, lowering innovative from 8 to 7 turns national_value from equailty to
// order but leaves trade_unions at non_socialist. At serfdom 0.5, raising aristocracy from 0.5 to
// 1 turns both trinkets into none. Serfdom 8 still allows public meetings, 8.5 doesn't.
TEST_F(Politics, ReformsFollowTheSliders)
{
    struct Case
    {
        // Fractions are allowed, and several limits are tested with them; the values reach the
        // converter as text, through std::to_string.
        double s, a, c, i;
        std::vector<std::string> words; // the eight chosen words, in written order
    };
    // clang-format off
    const std::vector<Case> cases = {
        // serfdom, aristocracy, centralization, innovative
        {5, 5, 5, 5, {"order", "none", "state_press", "none_allowed", "none", "yes", "none", "none"}},
        {2, 2, 5, 6, {"liberty", "none", "state_press", "none_allowed", "none", "yes", "none", "none"}},
        {2, 2, 5, 5, {"order", "none", "state_press", "none_allowed", "none", "yes", "none", "none"}},
        {1.5, 4, 5, 8, {"equailty", "none", "state_press", "none_allowed", "non_socialist", "yes", "none", "none"}},
        {1.5, 2, 5, 8, {"liberty", "none", "state_press", "none_allowed", "non_socialist", "yes", "none", "none"}},
        {1.5, 4, 5, 7, {"order", "none", "state_press", "none_allowed", "non_socialist", "yes", "none", "none"}},
        {2, 5, 5, 10, {"order", "none", "state_press", "none_allowed", "socialist", "yes", "none", "none"}},
        {3, 0, 5, 10, {"order", "none", "state_press", "none_allowed", "none", "yes", "none", "none"}},
        {5, 0, 5, 5, {"order", "none", "state_press", "none_allowed", "none", "yes", "none", "none"}},
        {6, 0.5, 5, 5, {"order", "wealth", "state_press", "none_allowed", "none", "yes", "none", "none"}},
        {6, 1, 6, 5, {"order", "landed", "censorship", "none_allowed", "none", "yes", "none", "none"}},
        {6, 5, 5, 5, {"order", "none", "state_press", "none_allowed", "none", "yes", "none", "none"}},
        {8, 5, 9, 5, {"order", "none", "free_press", "none_allowed", "none", "yes", "none", "none"}},
        {9, 3.5, 8, 5, {"order", "landed", "censorship", "right_to_ban", "none", "no", "none", "none"}},
        {8.5, 5, 5, 5, {"order", "none", "state_press", "none_allowed", "none", "no", "none", "none"}},
        {5, 1, 9, 5, {"order", "none", "state_press", "all_allowed", "none", "yes", "none", "none"}},
        {5, 3, 9, 5, {"order", "none", "state_press", "right_to_ban", "none", "yes", "none", "none"}},
        {5, 1, 7, 5, {"order", "none", "state_press", "right_to_ban", "none", "yes", "none", "none"}},
        {5, 0, 6, 5, {"order", "none", "state_press", "none_allowed", "none", "yes", "none", "none"}},
        {0.5, 0.5, 5, 5, {"order", "none", "state_press", "none_allowed", "none", "yes", "trinkets", "trinkets"}},
        {0.5, 1, 5, 5, {"order", "none", "state_press", "none_allowed", "none", "yes", "none", "none"}},
        {0, 0, 10, 10, {"liberty", "none", "state_press", "all_allowed", "socialist", "yes", "trinkets", "trinkets"}},
    };
    // clang-format on
    const std::vector<std::string> keys = {"national_value",     "voting_rights", "press_rights",
                                           "political_parties",  "trade_unions",  "public_meetings",
                                           "safety_regulations", "health_care"};
    for (const Case& c : cases)
    {
        SCOPED_TRACE("s " + std::to_string(c.s) + " a " + std::to_string(c.a) + " c " +
                     std::to_string(c.c) + " i " + std::to_string(c.i));
        CScriptNode* country = NewCountry();
        m_converter.ConvertPolicies(country,
                                    Source("country = { serfdom = " + std::to_string(c.s) +
                                           " aristocracy = " + std::to_string(c.a) +
                                           " centralization = " + std::to_string(c.c) +
                                           " innovative = " + std::to_string(c.i) + " }"),
                                    5, 5);

        std::vector<std::string> words;
        // Collected in the order of keys, which has to match the order of the words in each row,
        // as the two lists are compared position by position.
        for (const std::string& key : keys)
            words.push_back(Word(country, key));
        EXPECT_EQ(words, c.words);
    }
}
} // namespace
