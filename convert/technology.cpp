/*
 * Turns a country's technology levels in the save into the target's technology numbers and
 * starting goods. ConvertTechnology reads the four levels and the group, hands the truncated
 * levels back through its pair arguments, and then either marks the country primitive or has
 * BuildTechApps and AddStartingGoods fill its blocks. The budget of technology entries is held in
 * members, so it is shared by successive calls and not renewed for each country.
 */
#include "convert/node_queries.h"
#include "convert/save_converter.h"

namespace
{
// Below these levels a country that is not of the "latin" group is primitive.
constexpr double PrimitiveMilitaryLevel = 40.0;
constexpr double PrimitiveTradeLevel = 6.0;
constexpr double PrimitiveInfraLevel = 5.0;

// How many technology numbers a level is worth: trunc((level - offset) * rate).
struct TechGroup
{
    double offset;
    double rate;
    std::int32_t base;
};
// A level has to pass the offset by enough to make a whole entry: land 40 gives trunc(3 * 0.261) =
// 0 and land 41 gives trunc(4 * 0.261) = 1.
constexpr TechGroup LandGroup{37.0, 0.261, 502};
constexpr TechGroup NavalGroup{37.0, 0.35, 1502};
constexpr TechGroup TradeGroup{5.0, 2.0, 2502};
constexpr TechGroup InfraGroup{6.0, 2.0, 4502};
constexpr std::int32_t CombinedBase = 3502;
constexpr std::int32_t CombinedMaximum = 6;

// Entry k of a group: the first five are base + 100k + 499, the rest base + 100k.
std::int32_t TechNumber(std::int32_t base, std::int32_t k)
{
    const std::int32_t step = 100 * k;
    // With base 502, k = 0 to 4 give 1001, 1101, 1201, 1301 and 1401, then k = 5 drops back to
    // 1002 and k = 6 gives 1102.
    return step < 500 ? base + step + 499 : base + step;
}
} // namespace

void CSaveConverter::ConvertTechnology(CScriptNode* target, CScriptNode* source,
                                       std::pair<std::int32_t, std::int32_t>& landNaval,
                                       std::pair<std::int32_t, std::int32_t>& tradeInfra)
{
    // Indexed in the order of m_techAreas, which must be land, naval, trade, infra and no longer
    // than these four slots. An area without a level stays at 0.
    double levels[4] = {0.0, 0.0, 0.0, 0.0};
    std::string group;
    if (CScriptNode* technology = FindFirst(source, "technology", 0))
    {
        for (std::size_t area = 0; area < m_techAreas.size(); ++area)
        {
            CScriptNode* areaNode = FindFirst(technology, m_techAreas[area], 0);
            if (const auto level = FirstNumber(FindFirst(areaNode, "level", 0)))
                levels[area] = *level;
        }
        group = FirstWord(FindFirst(technology, "group", 0));
    }
    const double land = levels[0];
    const double naval = levels[1];
    const double trade = levels[2];
    const double infra = levels[3];
    // Set ahead of the primitive branch, so the caller gets the levels of a primitive country too.
    landNaval = {TruncateToInt32(land), TruncateToInt32(naval)};
    tradeInfra = {TruncateToInt32(trade), TruncateToInt32(infra)};

    const double lateStart = m_yearFactor > 1.0 ? 2.0 : 0.0;
    const double orthodox = group == "orthodox" ? 1.0 : 0.0;
    // All the conditions must hold, so a single level at its limit is enough to escape. A late
    // start raises the trade and infra limits by 2 and the orthodox group lowers them by 1: an
    // orthodox country in a late start needs trade below 7 and infra below 6. A save without a
    // technology block has an empty group and zero levels, and so counts as primitive.
    const bool primitive = group != "latin" && land < PrimitiveMilitaryLevel &&
                           naval < PrimitiveMilitaryLevel &&
                           lateStart + PrimitiveTradeLevel > orthodox + trade &&
                           lateStart + PrimitiveInfraLevel > orthodox + infra;
    if (primitive)
    {
        target->AddValue("primitive", "yes");
        CScriptNode* resources = target->AddBlock("resources");
        resources->AddValue("iron", 10);
        resources->AddValue("wool", 30);
        return;
    }
    CScriptNode* techapps = target->AddBlock("techapps");
    for (const std::int32_t number :
         BuildTechApps(landNaval.first, landNaval.second, tradeInfra.first, tradeInfra.second))
        techapps->AddNumber(number);
    CScriptNode* resources = target->AddBlock("resources");
    AddStartingGoods(resources, tradeInfra.second);
}

std::vector<std::int32_t> CSaveConverter::BuildTechApps(std::int32_t land, std::int32_t naval,
                                                        std::int32_t trade, std::int32_t infra)
{
    std::vector<std::int32_t> numbers;
    // Appends count entries of a group while the run's budget of entries lasts.
    const auto addGroup = [&](std::int32_t base, std::int32_t count)
    {
        for (std::int32_t k = 0; k < count; ++k)
        {
            // Checked for each entry, so a huge level in the save cannot grow the list past the
            // budget. Once it is spent, the remaining groups and later countries get no entries,
            // while the flag keeps the error from being counted again.
            if (m_techEntries >= MaxTechEntries)
            {
                if (!m_techLimitReached)
                {
                    m_techLimitReached = true;
                    CountConversionError("the run reached the limit of " +
                                         WithThousands(MaxTechEntries) + " technology entries");
                }
                return;
            }
            ++m_techEntries;
            numbers.push_back(TechNumber(base, k));
        }
    };
    const auto count = [](const TechGroup& group, std::int32_t level)
    { return TruncateToInt32((static_cast<double>(level) - group.offset) * group.rate); };
    const std::int32_t landCount = count(LandGroup, land);
    const std::int32_t navalCount = count(NavalGroup, naval);
    const std::int32_t tradeCount = count(TradeGroup, trade);
    const std::int32_t infraCount = count(InfraGroup, infra);
    // Counts of 0 or less add no entries but still enter the sum.
    const double sum = static_cast<double>(landCount) + navalCount + tradeCount + infraCount;
    // Counts of 6, 4, 6 and 2 sum to 18 and give trunc(4.5) = 4 combined entries. Only the upper
    // end is capped: a negative result passes through and adds nothing in addGroup.
    const std::int32_t combinedCount = std::min(TruncateToInt32(sum * 0.25), CombinedMaximum);

    addGroup(LandGroup.base, landCount);
    addGroup(NavalGroup.base, navalCount);
    addGroup(TradeGroup.base, tradeCount);
    addGroup(InfraGroup.base, infraCount);
    addGroup(CombinedBase, combinedCount);
    return numbers;
}

void CSaveConverter::AddStartingGoods(CScriptNode* resources, std::int32_t infra)
{
    resources->AddValue("cement", 100);
    resources->AddValue("lumber", 100);
    resources->AddValue("steel", 50);
    resources->AddValue("coal", 10);
    resources->AddValue("wine", 100);
    resources->AddValue("canned_food", 100);
    resources->AddValue("luxury_clothes", 20);
    resources->AddValue("small_arms", 80);
    resources->AddValue("explosives", 50);
    resources->AddValue("liquor", 45);
    // Level 6 gives 5 machine parts and level 8 gives 15. At 5 the formula reaches 0, so the entry
    // is left out from there down.
    if (infra > 5)
        resources->AddValue("machine_parts", 5.0 * infra - 25.0);
    resources->AddValue("artillery", 50);
    resources->AddValue("clipper_convoy", 2);
}
