#include "convert/node_queries.h"
#include "convert/save_converter.h"

#include <array>
#include <climits>
#include <cmath>
#include <unordered_map>

namespace
{
// From this many manufactories on, a country also gets a machine-parts factory.
constexpr std::size_t MachinePartsSites = 10;
// Above this trade or infrastructure level every manufactory yields two factories.
constexpr std::int32_t DoubleFactoryLevel = 5;
// The type a factory's id block carries.
constexpr double FactoryIdType = 5300;

std::int32_t CategoryOf(const std::string& manufactory)
{
    if (manufactory == "weapons")
        return FactoryWeapon;
    if (manufactory == "navalequipment")
        return FactoryNaval;
    if (manufactory == "refinery")
        return FactoryRefinery;
    if (manufactory == "goods")
        return FactoryGoods;
    return FactoryLuxury;
}
} // namespace

void CSaveConverter::ConvertManufactories(CScriptNode* target, CScriptNode* source,
                                          const std::optional<ProvincePair>& capital,
                                          const std::vector<ProvincePair>& nationalProvinces,
                                          std::int32_t trade, std::int32_t infra)
{
    // The first national province of each number, for the cities to look up.
    std::unordered_map<std::int32_t, std::int32_t, ProvinceNumberHash> national;
    for (const ProvincePair& province : nationalProvinces)
        national.try_emplace(province.sourceId, province.targetId);
    std::vector<FactorySite> sites;
    for (CScriptNode* city : NodesBelow(source, "city"))
    {
        const CScriptNode* manufactory = FindFirst(city, "manufactory", 0);
        if (manufactory == nullptr)
            continue;
        const std::optional<double> location = FirstNumber(FindFirst(city, "location", 0));
        if (!location)
            continue;
        // Only manufactories in national provinces with a mapping entry count;
        // a location that is no whole number in range is none of them.
        if (!(*location >= INT32_MIN && *location <= INT32_MAX) ||
            *location != std::trunc(*location))
            continue;
        const auto found = national.find(static_cast<std::int32_t>(*location));
        if (found != national.end())
            sites.push_back({CategoryOf(FirstWord(manufactory)), found->second});
    }
    if (!sites.empty())
        BuildFactories(target, sites, trade, infra, capital);
}

void CSaveConverter::BuildFactories(CScriptNode* target, const std::vector<FactorySite>& sites,
                                    std::int32_t trade, std::int32_t infra,
                                    const std::optional<ProvincePair>& capital)
{
    const int perSite = trade > DoubleFactoryLevel || infra > DoubleFactoryLevel ? 2 : 1;
    // A country without a capital has nowhere to put its machine-parts factory.
    if (sites.size() >= MachinePartsSites && capital)
        AddFactory(target, "machine_parts_factory", capital->targetId);

    const std::array<const CScriptNode*, 5> lists = {
        m_weaponCategory, m_navalCategory, m_refineryCategory, m_goodsCategory, m_luxuryCategory};
    // Each country hands out the types of a category from the first on.
    std::array<std::size_t, 5> used{};
    for (const FactorySite& site : sites)
    {
        const auto& types = Words(lists[static_cast<std::size_t>(site.category)]);
        std::size_t& next = used[static_cast<std::size_t>(site.category)];
        for (int pass = 0; pass < perSite; ++pass)
        {
            if (next < types.size())
                AddFactory(target, types[next++].Text(), site.province);
        }
    }
}

void CSaveConverter::AddFactory(CScriptNode* target, const std::string& type, std::int32_t province)
{
    const std::optional<std::int32_t> number = TakeId();
    if (!number)
        return;
    CScriptNode* factory = target->AddBlock("factory");
    factory->AddValue("location", province);
    AddObjectId(factory, FactoryIdType, *number);
    factory->AddValue("type", type);
}
