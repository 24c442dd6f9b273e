/*
 * Turns the land and naval units of one source country into unit blocks on its target country.
 * ConvertArmies describes the two sorts of unit and runs ConvertUnits once for each; that works
 * out division counts and a location per unit, reports those it leaves out to the observer, and
 * hands the rest to AddUnit, which calls AddDivision for each division. Units and divisions draw
 * their ids from the same TakeId, and a refused id ends the current sort.
 */
#include "convert/node_queries.h"
#include "convert/save_converter.h"

namespace
{
// At or below this land level an army fields irregulars instead of infantry.
constexpr std::int32_t IrregularLevel = 35;
// Both the id block of a unit and that of a division carry this type.
constexpr double UnitIdType = 19400;
// Written to each division whatever the unit's head count was; the size of a unit shows only in
// how many divisions it gets.
constexpr double DivisionStrength = 100;

// Selmark provinces whose units stand on the province beside them instead (a
// sea province and its port, say).
constexpr std::array<std::pair<std::int32_t, std::int32_t>, 6> UnitRelocations = {
    {{255, 234}, {840, 843}, {815, 814}, {1616, 1617}, {1401, 1400}, {1551, 1552}}};

// Infantry and cavalry are counted in men, artillery in guns, ships in twice
// their tenth.
std::int32_t Regiments(double men)
{
    // 14000 men give 1.4 and so 1 division, 16000 give 1.6 and so 2.
    return CSaveConverter::RoundCount(0.0001 * men);
}
std::int32_t Batteries(double guns)
{
    // Truncated, not rounded like the other two: 200 guns give 2.8 and so 2 divisions.
    return TruncateToInt32((guns * 0.01) * 1.4);
}
std::int32_t Squadrons(double ships)
{
    // 12 ships give 2.4 and so 2 divisions, 13 give 2.6 and so 3.
    return CSaveConverter::RoundCount(2 * (0.1 * ships));
}
} // namespace

// Rounds to the nearest whole number, but an exact half goes down: 2.5 gives 2 and 2.6 gives 3.
std::int32_t CSaveConverter::RoundCount(double count)
{
    const std::int32_t whole = TruncateToInt32(count);
    // At INT32_MAX adding one would overflow, so that value is returned as it is.
    if (whole != INT32_MAX && whole + 0.5 < count)
        return whole + 1;
    return whole;
}

void CSaveConverter::ConvertArmies(const CProvinceMap& provinces, CScriptNode* target,
                                   CScriptNode* source, std::int32_t land, std::int32_t /*naval*/)
{
    // The limit itself still counts as irregular: level 35 gives irregulars, 36 infantry.
    const std::string infantry = land <= IrregularLevel ? "irregular" : "infantry";
    // The order of the arms fixes the index that ConvertUnits and AddUnit share: divisions[i]
    // always belongs to arms[i]. Each sort also carries its own running division number, so land
    // and naval divisions are numbered apart.
    UnitSort landUnits{"landunit",
                       {{{"inf", infantry, Regiments},
                         {"art", "artillery", Batteries},
                         {"cav", "cavalry", Regiments}}}};
    UnitSort navalUnits{"navalunit",
                        {{{"warships", "manowar", Squadrons},
                          {"galleys", "frigate", Squadrons},
                          {"transports", "clipper_transport", Squadrons}}}};
    ConvertUnits(provinces, target, source, landUnits);
    ConvertUnits(provinces, target, source, navalUnits);
}

void CSaveConverter::ConvertUnits(const CProvinceMap& provinces, CScriptNode* target,
                                  CScriptNode* source, UnitSort& sort)
{
    const std::string& unitKey = sort.key;
    const UnitArms& arms = sort.arms;
    const std::string culture = CountryCulture(target, "none");
    // The country's tag, looked up once for the report.
    std::optional<std::string> tag;
    // Fills the tag on the first skipped unit, so a country that loses none never searches for it.
    const auto reportSkipped = [&](const std::string& name, UnitSkip reason)
    {
        if (!tag)
            tag = FirstWord(FindFirst(source, "tag", 0));
        m_observer->OnUnitSkipped(*tag, unitKey, name, reason);
    };

    for (CScriptNode* unit : NodesBelow(source, unitKey))
    {
        // An arm the unit doesn't mention keeps its zero here and adds no division.
        std::array<std::int32_t, 3> divisions{};
        for (std::size_t i = 0; i < arms.size(); ++i)
        {
            const std::optional<double> count = FirstNumber(FindFirst(unit, arms[i].countKey, 0));
            if (count)
                divisions[i] = arms[i].divisions(*count);
        }
        const std::string name = FirstWord(FindFirst(unit, "name", 0));
        const std::optional<double> location = FirstNumber(FindFirst(unit, "location", 0));
        if (!location)
        {
            reportSkipped(name, UnitNoLocation);
            continue;
        }
        const ProvinceEntry* entry = provinces.Lookup(TruncateToInt32(*location));
        if (entry == nullptr)
        {
            // An unmapped location is reported twice on purpose of two lists: once as a province,
            // once as the unit lost with it.
            m_observer->OnProvinceUnmapped(TruncateToInt32(*location));
            reportSkipped(name, UnitUnmappedLocation);
            continue;
        }
        // The first target province stands for the whole entry, so targetIds must not be empty.
        std::int32_t targetLocation = entry->targetIds.front();
        // Compares target ids, after the mapping, and stops at the first match, so a unit is moved
        // at most once: 255 becomes 234.
        for (const auto& [from, to] : UnitRelocations)
        {
            if (targetLocation == from)
            {
                targetLocation = to;
                break;
            }
        }
        // Summed in 64 bits because three large 32-bit counts could overflow. The location is
        // tested earlier, so a unit lacking both a location and divisions is reported only for its
        // location.
        if (static_cast<std::int64_t>(divisions[0]) + divisions[1] + divisions[2] <= 0)
        {
            reportSkipped(name, UnitNoDivisions);
            continue;
        }
        if (!AddUnit(target, targetLocation, divisions, culture, name, sort))
            return;
    }
}

bool CSaveConverter::AddUnit(CScriptNode* target, std::int32_t location,
                             const std::array<std::int32_t, 3>& divisions,
                             const std::string& culture, const std::string& name, UnitSort& sort)
{
    // Taken before anything is added, so a refused id leaves the target without a half-written
    // unit.
    const std::optional<std::int32_t> id = TakeId();
    if (!id)
        return false;
    CScriptNode* unit = target->AddBlock(sort.key);
    unit->AddValue("name", Quoted(name));
    unit->AddValue("location", location);
    AddObjectId(unit, UnitIdType, *id);
    for (std::size_t i = 0; i < divisions.size(); ++i)
    {
        for (std::int32_t k = 0; k < divisions[i]; ++k)
        {
            CScriptNode* division = unit->AddBlock("division");
            if (!AddDivision(division, location, sort.arms[i].divisionType, culture,
                             sort.nextDivision))
            {
                // A refused division leaves no empty block behind.
                unit->RemoveLastChild();
                // The unit itself stays, with the divisions it got before the id was refused.
                return false;
            }
        }
    }
    return true;
}

// Returns false with the division still empty when no id is left, which lets AddUnit remove the
// block whole.
bool CSaveConverter::AddDivision(CScriptNode* division, std::int32_t location,
                                 const std::string& type, const std::string& culture,
                                 std::int32_t& number)
{
    const std::string name = Quoted(std::to_string(number) + ". " + type + " division");
    const std::optional<std::int32_t> id = TakeId();
    if (!id)
        return false;
    // Artillery divisions are infantry with artillery attached.
    const bool artillery = type == "artillery";
    division->AddValue("name", name);
    division->AddValue("type", artillery ? "infantry" : type);
    AddObjectId(division, UnitIdType, *id);
    division->AddValue("quality", "regular");
    division->AddValue("location", location);
    if (artillery)
        division->AddValue("extra", "artillery");
    division->AddValue("culture", culture);
    division->AddValue("strength", DivisionStrength);
    // Counted up only after success. The number belongs to the sort, not the unit: if one unit
    // ends with division 4, the next one starts with 5.
    ++number;
    return true;
}
