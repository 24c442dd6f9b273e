#include "convert/save_converter.h"

#include <optional>
#include <string>
#include <string_view>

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
                                  std::int32_t position)
{
    // Only a few provinces change the people: the others are not copied.
    std::optional<ProvincePeople> changed;
    if (targetId >= 747 && targetId <= 749)
    {
        changed = people;
        changed->culture = changed->secondCulture = "croat";
    }
    else if (targetId == 757)
    {
        changed = people;
        changed->culture = "croat";
    }
    else if (targetId == 754 || targetId == 770)
    {
        changed = people;
        changed->culture = "slovene";
    }
    SplitPopulation(province, population, changed ? *changed : people, buildings, position);
}

void CSaveConverter::SplitPopulation(CScriptNode* province, double population,
                                     const ProvincePeople& people, const CityBuildings& buildings,
                                     std::int32_t position)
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
    { AddPopGroup(province, type, groupCulture, groupReligion, size); };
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
                                 double size)
{
    if (size <= 0)
        return;
    // A group needs at least `size` numbers. One that cannot get them all fails
    // the run at the bound whatever is built, so none of it is: building up to
    // the bound from a single group would take gigabytes for nothing.
    if (size > static_cast<double>(MaxNumberedObjects) - m_lastId)
    {
        MayNumber(MaxNumberedObjects + 1);
        return;
    }
    // No POP is larger than 1.0. The bound on numbered objects also ends this
    // loop for sizes so large that subtracting 1.0 no longer changes them.
    while (size > 1.0)
    {
        if (!AddPop(province, type, culture, religion, 1.0))
            return;
        size -= 1.0;
    }
    AddPop(province, type, culture, religion, size < SmallestPop ? SmallestPop : size);
}

bool CSaveConverter::AddPop(CScriptNode* province, const PopType& type, const std::string& culture,
                            const std::string& religion, double size)
{
    const std::optional<std::int32_t> id = TakeId();
    if (!id)
        return false;
    if (m_quotedPopCulture.empty() || culture != m_popCulture)
    {
        m_popCulture = culture;
        m_quotedPopCulture = Quoted(culture);
    }
    const PopEntry pop{&type, m_quotedPopCulture, religion, size, *id};
    if (m_planPops)
        m_save->m_pops.Add(province, pop, m_growth);
    else
        BuildPop(province, pop);
    return true;
}
