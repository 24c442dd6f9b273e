/*
 * Feeds small setup documents to CheckSetupData and compares the findings it returns, as whole
 * texts and in order. The constants form one set of documents that gives no findings. Each case
 * swaps a single piece of text in one of them through Replaced, and Check then parses all the
 * documents and runs the check. The first test has to hold for the second to mean anything, since
 * only then does a finding come from the edit.
 */
#include "convert/convert_support.h"
#include "convert/data_check.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
// Only provinces 1 and 2 are mapped, so the case that renames a culture entry to 3 hits a province
// that is unknown.
const std::string Provinces = "1 \"Wessex\" 11\n2 \"Kent\" 12 13\n";
const std::string Header = "header = { version = 3 }\n";
// The texts here double as search targets: a case's "from" must match them to the letter, spaces
// and line breaks included. Rewording one means changing the cases that edit it.
const std::string Countries = "tag_conversion_table = { ENG = GBR }\n"
                              "mother_merge_table = { SCO = GBR }\n"
                              "GBR = { tag = GBR culture = { type = british } }\n";
// Entry 2 has no culture and still gives no finding, so a culture is checked only where an entry
// names one.
const std::string Cultures = "cultures = { anglosaxon = { british english } }\n"
                             "province_culture = { 1 = { culture = english } 2 = { extra = 2 } }\n";
const std::string Factories = "weapon = { small_arms_factory }\nnaval = { shipyard }\n"
                              "refinery = { steel_factory }\ngoods = { fabric_factory }\n"
                              "luxury = { winery }\n";

// Tells which of the four texts a case edits. The province text has no value here because every
// case uses it unchanged.
enum Document
{
    InHeader,
    InCountries,
    InCultures,
    InFactories,
};

// Changes the first match only and works on its own copy, so the shared constants stay intact for
// the next case. When "from" is not found, the test fails with that text in the message and the
// input comes back unchanged, so a stale case cannot pass unnoticed.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

std::vector<std::string> Check(const std::string& countries, const std::string& cultures,
                               const std::string& factories, const std::string& header = Header)
{
    const auto provinces = LoadProvinces(Provinces);
    const auto headerDocument = LoadScript(header);
    const auto countryDocument = LoadScript(countries);
    const auto cultureDocument = LoadScript(cultures);
    const auto factoryDocument = LoadScript(factories);
    // The factories go in before the cultures here, while Check takes them the other way round.
    // Both are documents of the same type, so swapping them would still compile.
    return CheckSetupData(*provinces, *headerDocument, *countryDocument, *factoryDocument,
                          *cultureDocument);
}
} // namespace

TEST(DataCheck, SetupDataWithoutFaultsHasNoFindings)
{
    EXPECT_EQ(Check(Countries, Cultures, Factories), std::vector<std::string>{});
}

TEST(DataCheck, EachFaultIsOneFindingThatNamesIt)
{
    // "from" and "to" describe the edit, and "findings" lists everything the check must return for
    // it, not just one of several messages.
    struct Case
    {
        const char* what;
        Document document;
        std::string from;
        std::string to;
        std::vector<std::string> findings;
    };
    // Some edits could be reported twice, and the cases fix which finding wins. With "GBR = ai"
    // the template is reported as a value, but the tag table's entry for GBR is not also reported
    // as lacking one. The key 99999999999 is too large for a 32-bit number, yet it counts as an
    // unmapped province and not as a key that is no number. In the case with three province lists,
    // { 4 } is a proper list, so only the other two are reported.
    const Case cases[] = {
        {"tag target without a template",
         InCountries,
         "ENG = GBR",
         "ENG = GBR FRA = FRA",
         {"Countries.txt: tag_conversion_table maps FRA to FRA, which has no template"}},
        {"merge target without a template or a tag entry",
         InCountries,
         "SCO = GBR",
         "SCO = GBR BAV = GER",
         {"Countries.txt: mother_merge_table merges BAV into GER, which has neither a template "
          "nor a tag_conversion_table entry"}},
        // The tag entry's own finding covers the missing template.
        {"merge target that is a tag target",
         InCountries,
         "ENG = GBR }\nmother_merge_table = { SCO = GBR",
         "ENG = GBR PRU = PRX }\nmother_merge_table = { SCO = GBR BRA = PRX",
         {"Countries.txt: tag_conversion_table maps PRU to PRX, which has no template"}},
        {"template without a tag",
         InCountries,
         "{ tag = GBR culture",
         "{ culture",
         {"Countries.txt: template GBR has no \"tag\""}},
        {"template without a culture block",
         InCountries,
         "culture = { type = british }",
         "culture = british",
         {"Countries.txt: template GBR has no \"culture\" block"}},
        {"culture block without a type",
         InCountries,
         "type = british",
         "kind = british",
         {"Countries.txt: template GBR has a \"culture\" block without a \"type\""}},
        {"template culture in no group",
         InCountries,
         "type = british",
         "type = welsh",
         {"Countries.txt: template GBR names the culture welsh, which no culture group lists"}},
        // Setup data of the wrong kind, which a conversion refuses.
        {"template that is a value",
         InCountries,
         "GBR = { tag = GBR culture = { type = british } }",
         "GBR = ai",
         {"Countries.txt: template GBR is a value, not a block"}},
        {"province lists of words and entries",
         InCountries,
         "{ tag = GBR",
         "{ ownedprovinces = yes nationalprovinces = { a = 1 } controlledprovinces = { 4 } "
         "tag = GBR",
         {"Countries.txt: template GBR has a \"ownedprovinces\" that is not a list of numbers",
          "Countries.txt: template GBR has a \"nationalprovinces\" that is not a list of "
          "numbers"}},
        {"header template that is a number",
         InHeader,
         "header = { version = 3 }",
         "header = 9",
         {"Header.txt: template header is a value, not a block"}},
        {"header template that is a quoted string",
         InHeader,
         "header = { version = 3 }",
         "game = \"x\"",
         {"Header.txt: template game is a value, not a block"}},
        {"header template named pop",
         InHeader,
         "header",
         "pop",
         {"Header.txt: template pop has the name of the POP total \"pop\""}},
        // Any pop of its own, even a number, leaves the written one without a value.
        {"header template holding a pop",
         InHeader,
         "version = 3",
         "pop = 5",
         {"Header.txt: template header holds a \"pop\" of its own"}},
        {"province key that is not a number",
         InCultures,
         "2 = {",
         "2x = {",
         {"Cultures.txt: province_culture entry \"2x\" is not a number"}},
        {"province key the mapping lacks",
         InCultures,
         "2 = {",
         "3 = {",
         {"Cultures.txt: province_culture entry \"3\" is a province Provinces.txt does not map"}},
        {"province key beyond the number range",
         InCultures,
         "2 = {",
         "99999999999 = {",
         {"Cultures.txt: province_culture entry \"99999999999\" is a province Provinces.txt does "
          "not map"}},
        {"province culture in no group",
         InCultures,
         "extra = 2",
         "culture = gaelic",
         {"Cultures.txt: province_culture entry \"2\" names the culture gaelic, which no culture "
          "group lists"}},
        {"factory category missing",
         InFactories,
         "luxury = { winery }",
         "",
         {"Factories.txt: there is no luxury list"}},
        {"factory category empty",
         InFactories,
         "{ shipyard }",
         "{ }",
         {"Factories.txt: the naval list names no factory type"}},
        {"tag table missing",
         InCountries,
         "tag_conversion_table = { ENG = GBR }",
         "",
         {"Countries.txt: there is no tag_conversion_table"}},
        // Without the groups every culture named anywhere is in none.
        {"culture groups missing",
         InCultures,
         "cultures = { anglosaxon = { british english } }",
         "",
         {"Cultures.txt: there is no cultures",
          "Countries.txt: template GBR names the culture british, which no culture group lists",
          "Cultures.txt: province_culture entry \"1\" names the culture english, which no "
          "culture group lists"}},
    };
    // The documents are parsed anew for each case, so no edit carries over into the next one.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Only the document a case names goes through Replaced. The others are passed on as they
        // are, because searching them for "from" would fail the test.
        const auto edited = [&c](Document document, const std::string& text)
        { return c.document == document ? Replaced(text, c.from, c.to) : text; };
        // Comparing the complete list also catches surplus findings and a changed order. Without
        // the culture groups, for example, the missing table comes first, then the template's
        // culture, then that of the province entry.
        EXPECT_EQ(Check(edited(InCountries, Countries), edited(InCultures, Cultures),
                        edited(InFactories, Factories), edited(InHeader, Header)),
                  c.findings);
    }
}
