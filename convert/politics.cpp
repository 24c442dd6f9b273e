/*
 * Turns a source country's religion and policy sliders into entries of the target country.
 * ConvertReligion writes the translated religion, and ConvertPolicies later reads it back from the
 * target together with the tag, so both must be there before it runs. It combines them with the
 * sliders, the trade and infrastructure levels and m_yearFactor into a literacy, and picks each
 * political setting by slider thresholds.
 */
#include "convert/node_queries.h"
#include "convert/save_converter.h"

#include <map>

namespace
{
// A slider the country does not have stands in the middle of its range.
constexpr double DefaultSlider = 5.0;
constexpr double LowestLiteracy = 0.004;

double ReadSlider(CScriptNode* source, const char* key)
{
    // An entry whose first value is not a number counts as 5 too, just like a missing one.
    return FirstNumber(FindFirst(source, key, DepthUnlimited)).value_or(DefaultSlider);
}

// A level above 5 adds its excess to literacy.
double LevelExcess(std::int32_t level)
{
    return level >= 5 ? static_cast<double>(level) - 5.0 : 0.0;
}
} // namespace

std::string CSaveConverter::MapReligion(const std::string& religion)
{
    static const std::map<std::string, std::string> religions = {
        {"counterreform", "catholic"}, {"reformed", "protestant"}, {"confucianism", "mahayana"},
        {"buddhism", "theravada"},     {"hinduism", "hindu"},      {"exotic", "pagan"},
    };
    const auto found = religions.find(religion);
    // A name without a translation passes through unchanged.
    return found == religions.end() ? religion : found->second;
}

std::int32_t CSaveConverter::ReligionLiteracyBonus(const std::string& religion)
{
    // Keyed by the names MapReligion gives: "reformed" scores 40 only once it has become
    // "protestant". The zero entries matter, since an unlisted religion such as "pagan" gets -10.
    static const std::map<std::string, std::int32_t> bonuses = {
        {"protestant", 40}, {"catholic", 15}, {"orthodox", 10},  {"sunni", 0},
        {"shiite", 0},      {"mahayana", 0},  {"theravada", -2}, {"hindu", -2},
    };
    const auto found = bonuses.find(religion);
    return found == bonuses.end() ? -10 : found->second;
}

void CSaveConverter::ConvertReligion(CScriptNode* target, CScriptNode* source)
{
    CScriptNode* type = FindFirst(FindFirst(source, "religion", 1), "type", 0);
    // Without a type nothing is added, and ConvertPolicies, finding no religion, counts 0 rather
    // than -10.
    if (!HasFirstWord(type))
        return;
    target->AddValue("religion", MapReligion(FirstWord(type)));
}

void CSaveConverter::ConvertPolicies(CScriptNode* target, CScriptNode* source, std::int32_t trade,
                                     std::int32_t infra)
{
    const double s = ReadSlider(source, "serfdom");
    const double a = ReadSlider(source, "aristocracy");
    const double c = ReadSlider(source, "centralization");
    const double i = ReadSlider(source, "innovative");

    const CScriptNode* religion = FindFirst(target, "religion", DepthUnlimited);
    const double r = HasFirstWord(religion) ? ReligionLiteracyBonus(FirstWord(religion)) : 0;
    const std::string tag = FirstWord(FindFirst(target, "tag", DepthUnlimited));

    double x = LevelExcess(trade);
    double y = LevelExcess(infra);
    if (m_yearFactor > 1.0)
    {
        // Levels are whole numbers, so a positive excess is at least 1 and cannot drop below zero
        // here.
        if (x > 0)
            x -= 1;
        if (y > 0)
            y -= 1;
    }
    // The sum is in percent. Trade 7, infra 6, a year factor above 1, "protestant" and sliders at
    // 5 give x = 1, y = 0 and (2 + 0 + 40 + 5 + 5 - 2.5) * 0.01 = 0.495.
    double literacy = (2 * x + 3 * y + r + i + 5 - 0.5 * s) * 0.01;
    if (tag == "NIP")
        literacy += 0.3;
    if (literacy <= 0)
        literacy = LowestLiteracy;

    // With every slider at 5, each setting below keeps its initial or fallback value.
    std::string nationalValue = "order";
    if (s < 3 && a < 3 && i > 5)
        nationalValue = "liberty";
    else if (s < 2 && i > 7)
        nationalValue = "equailty"; // the game's own spelling of the key word
    std::string votingRights = "none";
    if (s > 5)
    {
        if (a < 1)
            votingRights = "wealth";
        else if (a < 5)
            votingRights = "landed";
    }
    std::string pressRights = "state_press";
    // The stricter test comes first, because whatever passes it would also pass the second.
    if (s > 7 && c > 8)
        pressRights = "free_press";
    else if (s > 5 && c > 5)
        pressRights = "censorship";
    std::string politicalParties = "none_allowed";
    if (a < 2 && c > 8)
        politicalParties = "all_allowed";
    else if (a < 4 && c > 6)
        politicalParties = "right_to_ban";
    std::string tradeUnions = "none";
    if (s < 3)
    {
        if (i > 9)
            tradeUnions = "socialist";
        else if (i > 6)
            tradeUnions = "non_socialist";
    }
    const std::string publicMeetings = s > 8 ? "no" : "yes";
    const std::string welfare = s < 1 && a < 1 ? "trinkets" : "none";

    target->AddValue("literacy", literacy);
    target->AddValue("national_value", nationalValue);
    target->AddValue("voting_rights", votingRights);
    target->AddValue("press_rights", pressRights);
    target->AddValue("political_parties", politicalParties);
    target->AddValue("trade_unions", tradeUnions);
    target->AddValue("public_meetings", publicMeetings);
    target->AddValue("maximum_workhours", 0);
    target->AddValue("minimum_wages", "none");
    target->AddValue("safety_regulations", welfare);
    target->AddValue("health_care", welfare);
    target->AddValue("unemployment_subsidies", "none");
    target->AddValue("pension_funds", "none");
}
