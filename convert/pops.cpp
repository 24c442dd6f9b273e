#include "convert/save_converter.h"

#include <cmath>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace
{
constexpr PopType Clergymen{"clergymen", "conservative", "moralism", "protectionism"};
constexpr PopType Soldiers{"soldiers", "conservative", "pro_military", "secularized"};
constexpr PopType Aristocrats{"aristocrats", "conservative", "protectionism", "jingoism"};
constexpr PopType Officers{"officers", "conservative", "jingoism", "protectionism"};
constexpr PopType Capitalists{"capitalists", "liberal", "laissez_faire", "free_trade"};
constexpr PopType Clerks{"clerks", "liberal", "free_trade", "pro_military"};
constexpr PopType Craftsmen{"craftsmen", "liberal", "interventionism", "pluralism"};
constexpr PopType Farmers{"farmers", "conservative", "anti_military", "secularized"};
constexpr PopType Slaves{"slaves", "liberal", "full_citizenship", "planned_economy"};

// One POP stands for 100,000 people.
constexpr double PopScale = 0.00001;
// Settlers of the new world are counted more generously.
constexpr double SettlerFactor = 1.75;
// The smallest POP a group is written as.
constexpr double SmallestPop = 0.01;
} // namespace

void CSaveConverter::GeneratePops(CScriptNode* province, double population, std::int32_t targetId,
                                  const ProvincePeople& people, const CityBuildings& buildings,
                                  std::int32_t position, std::int32_t* idCounter)
{
    ProvincePeople local = people;
    if (targetId >= 747 && targetId <= 749)
        local.culture = local.secondCulture = "croat";
    else if (targetId == 757)
        local.culture = "croat";
    else if (targetId == 754 || targetId == 770)
        local.culture = "slovene";
    SplitPopulation(province, population, local, buildings, position, idCounter);
}

void CSaveConverter::SplitPopulation(CScriptNode* province, double population,
                                     const ProvincePeople& people, const CityBuildings& buildings,
                                     std::int32_t position, std::int32_t* idCounter)
{
    const std::string& culture = people.culture;
    const std::string& secondCulture = people.secondCulture;
    const std::string& religion = people.religion;
    const std::string& secondReligion = people.secondReligion;
    double x = culture == "yankee" || culture == "dixie" ? population * SettlerFactor * PopScale
                                                         : population * PopScale;
    const bool secondDiffers = secondCulture != culture || secondReligion != religion;
    const auto group = [&](const PopType& type, const std::string& groupCulture,
                           const std::string& groupReligion, double size)
    { AddPopGroup(province, type, groupCulture, groupReligion, size, idCounter); };
    // A main-culture group taken out of the remainder.
    const auto takeOut = [&](const PopType& type, double share)
    {
        const double size = share * x;
        group(type, culture, religion, size);
        x -= size;
    };

    // The upper classes live in the first province of a mapping entry only.
    if (position == 0)
    {
        x = 2 * x;
        if (x > 0.08)
            takeOut(Clergymen, 0.01);
        if (x > 0.2)
        {
            takeOut(Soldiers, 0.07);
            if (buildings.bailiff || x > 1.0)
                takeOut(Aristocrats, 0.04);
            if (buildings.courthouse || x > 3.0)
                takeOut(Officers, 0.02);
            if (buildings.cityrights || x > 5.0)
                takeOut(Capitalists, 0.015);
        }
    }
    if (x <= 0.04)
    {
        group(Farmers, culture, religion, x);
        if (secondDiffers)
            group(Farmers, secondCulture, secondReligion, SmallestPop);
        return;
    }
    if (position != 0)
        x = position % 2 == 0 ? x * 1.1 : x * 0.9;
    if ((buildings.manufactory || x >= 3.0) && x > 0.15)
    {
        takeOut(Clerks, 0.04);
        takeOut(Craftsmen, 0.12);
        const double size = 0.12 * x;
        group(Craftsmen, secondCulture, secondReligion, size);
        x -= size;
    }
    takeOut(Farmers, 0.7);
    if (x > 0.1 && position == 0 && secondDiffers)
        group(Clergymen, secondCulture, secondReligion, SmallestPop);
    group(Farmers, secondCulture, secondReligion, x);
    if (culture == "dixie")
        group(Slaves, "african_minor", "protestant", 0.1);
}

void CSaveConverter::AddPopGroup(CScriptNode* province, const PopType& type,
                                 const std::string& culture, const std::string& religion,
                                 double size, std::int32_t* idCounter)
{
    if (size <= 0)
        return;
    // A group needs at least `size` numbers. One that cannot get them all fails
    // the run at the bound whatever is built, so none of it is: building up to
    // the bound from a single group would take gigabytes for nothing.
    if (size > static_cast<double>(MaxNumberedObjects) - *idCounter + 1)
    {
        MayNumber(MaxNumberedObjects + 1);
        return;
    }
    // No POP is larger than 1.0. The bound on numbered objects also ends this
    // loop for sizes so large that subtracting 1.0 no longer changes them.
    while (size > 1.0)
    {
        if (!AddPop(province, type, culture, religion, 1.0, idCounter))
            return;
        size -= 1.0;
    }
    AddPop(province, type, culture, religion, size < SmallestPop ? SmallestPop : size, idCounter);
}

namespace
{
// Calls add(key, value) for each entry of a POP block, in the order they are
// written: a number as a double, a word as a string view.
template <typename Add>
void ForEachPopEntry(const PopType& type, std::string_view quotedCulture, std::string_view religion,
                     double size, std::int32_t id, Add&& add)
{
    add("id", static_cast<double>(id));
    add("culture", quotedCulture);
    // These keys end in a blank, as the game writes them.
    add("workforce ", std::string_view(type.type));
    add("religion ", religion);
    add("ideology", std::string_view(type.ideology));
    add("dominant_issue ", std::string_view(type.dominantIssue));
    add("secondary_issue ", std::string_view(type.secondaryIssue));
    add("militancy", 5.0);
    add("consciousness", 5.0);
    add("size", size);
}

void BuildPop(CScriptNode* province, const PopType& type, std::string_view quotedCulture,
              std::string_view religion, double size, std::int32_t id)
{
    CScriptNode* pop = AddBlockEntry(province, "pop");
    ForEachPopEntry(type, quotedCulture, religion, size, id,
                    [pop](std::string_view key, auto value)
                    {
                        // The keys are string literals.
                        CScriptNode* entry = pop->AddChild(StaticText{key}, StateClosed);
                        entry->m_noBraces = true;
                        if constexpr (std::is_same_v<decltype(value), double>)
                            entry->AddNumber(value);
                        else
                            entry->AddString(KindWords, value);
                    });
}

// The text Save gives a POP block that BuildPop builds, inside its province.
void AppendPopText(std::string& text, const PopType& type, std::string_view quotedCulture,
                   std::string_view religion, double size, std::int32_t id)
{
    text += "    pop = \n    {\n";
    ForEachPopEntry(type, quotedCulture, religion, size, id,
                    [&text](std::string_view key, auto value)
                    {
                        text += "        ";
                        text += key;
                        text += " = ";
                        if constexpr (std::is_same_v<decltype(value), double>)
                        {
                            char digits[400];
                            text.append(digits, FormatNumber(value, digits, std::end(digits)).ptr);
                        }
                        else
                            text += value;
                        text += '\n';
                    });
    text += "    }\n";
}

// What building the POP would add to the run's growth, as the tree counts it:
// a node per entry and the block, their names, their words, 8 bytes a number.
void CountPop(CGrowthBudget& growth, const PopType& type, std::string_view quotedCulture,
              std::string_view religion, double size, std::int32_t id)
{
    growth.m_nodes += 1;
    growth.m_bytes += std::string_view("pop").size();
    ForEachPopEntry(type, quotedCulture, religion, size, id,
                    [&growth](std::string_view key, auto value)
                    {
                        growth.m_nodes += 1;
                        if constexpr (std::is_same_v<decltype(value), double>)
                            growth.m_bytes += key.size() + sizeof value;
                        else
                            growth.m_bytes += key.size() + value.size();
                    });
}
} // namespace

bool CSaveConverter::AddPop(CScriptNode* province, const PopType& type, const std::string& culture,
                            const std::string& religion, double size, std::int32_t* idCounter)
{
    if (!MayNumber(*idCounter))
        return false;
    const std::string quoted = Quoted(culture);
    if (m_planPops)
    {
        const std::string& keptCulture = *m_popTexts.insert(quoted).first;
        const std::string& keptReligion = *m_popTexts.insert(religion).first;
        m_plannedPops.push_back({province, &type, &keptCulture, &keptReligion, size, *idCounter});
        CountPop(m_growth, type, keptCulture, keptReligion, size, *idCounter);
    }
    else
        BuildPop(province, type, quoted, religion, size, *idCounter);
    ++*idCounter;
    return true;
}

void CSaveConverter::KeepPlannedPops()
{
    std::unordered_map<const CScriptNode*, PopRun> runs;
    bool writable = true;
    for (std::size_t first = 0; first < m_plannedPops.size() && writable;)
    {
        const CScriptNode* province = m_plannedPops[first].province;
        std::size_t last = first;
        for (; last < m_plannedPops.size() && m_plannedPops[last].province == province; ++last)
            writable = writable && std::isfinite(m_plannedPops[last].size);
        // BuildPlannedPops puts a province's second run before its first,
        // where Save would write it after.
        writable = writable && runs.try_emplace(province, PopRun{first, last}).second &&
                   province->m_parent == m_root.get() && province->m_kind == KindBlock;
        first = last;
    }
    if (!writable)
    {
        BuildPlannedPops();
        return;
    }
    m_popRuns = std::move(runs);
    m_popTree = m_root.get();
}

void CSaveConverter::ForgetPlannedPops()
{
    m_popTree = nullptr;
    m_popRuns.clear();
    m_plannedPops.clear();
    m_popTexts.clear();
}

bool CSaveConverter::InsertsText() const
{
    return m_popTree != nullptr && m_popTree == m_root.get();
}

void CSaveConverter::AppendInsertedText(const CScriptNode& entry, std::string& text) const
{
    if (!InsertsText())
        return;
    const auto found = m_popRuns.find(&entry);
    if (found == m_popRuns.end())
        return;
    for (std::size_t i = found->second.first; i < found->second.last; ++i)
    {
        const PlannedPop& pop = m_plannedPops[i];
        AppendPopText(text, *pop.type, *pop.quotedCulture, *pop.religion, pop.size, pop.id);
    }
}

void CSaveConverter::BuildPlannedPops()
{
    // A plan kept for a tree no longer held has nowhere to go; the one kept
    // for this tree is no longer written from, whatever happens below.
    if (m_popTree != nullptr && m_popTree != m_root.get())
        m_plannedPops.clear();
    m_popTree = nullptr;
    m_popRuns.clear();
    // Counted when they were planned.
    const CGrowthScope uncounted(nullptr);
    // The plan gives its memory back as it is built, so it is gone by the
    // time the save is whole.
    while (!m_plannedPops.empty())
    {
        CScriptNode* province = m_plannedPops.front().province;
        // What follows the province's "id" (a fort) goes back after its POPs.
        std::vector<std::unique_ptr<CScriptNode>> after = province->TakeChildren();
        if (!after.empty())
        {
            province->AppendChild(std::move(after.front()));
            after.erase(after.begin());
        }
        while (!m_plannedPops.empty() && m_plannedPops.front().province == province)
        {
            const PlannedPop& pop = m_plannedPops.front();
            BuildPop(province, *pop.type, *pop.quotedCulture, *pop.religion, pop.size, pop.id);
            m_plannedPops.pop_front();
        }
        for (std::unique_ptr<CScriptNode>& entry : after)
            province->AppendChild(std::move(entry));
    }
    ForgetPlannedPops();
}
