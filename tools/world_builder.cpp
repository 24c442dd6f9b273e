/*
 * Generates a synthetic save and its setup files in memory, then writes them below a folder.
 * BuildWorld first plans the countries, each with a tag, a run of provinces and a culture group;
 * the Build functions turn that shared plan into text, so the save and the tables agree on tags.
 * One CRandom passes through them all, so an added, removed or moved draw shifts the figures drawn
 * after it. RoleOf takes no draw: a country's place in the setup tables follows from its index
 * alone.
 */
#include "tools/world_builder.h"

#include <filesystem>
#include <fstream>
#include <vector>

namespace
{
// A small deterministic generator: the standard distributions differ between
// library versions, so every draw is done here.
class CRandom
{
public:
    explicit CRandom(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t Next()
    {
        // This is the SplitMix64 step: the state only moves on by an odd constant, so it visits
        // all 2^64 values before repeating, and the lines below scramble a copy. Every seed works,
        // 0 included.
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform in [0, bound).
    std::int32_t Below(std::int32_t bound)
    {
        // The bound must be at least 1, since 0 would divide by zero.
        return static_cast<std::int32_t>(Next() % static_cast<std::uint64_t>(bound));
    }
    // Both ends can be drawn, so Between(0, 3) has four outcomes; high must not be below low.
    std::int32_t Between(std::int32_t low, std::int32_t high)
    {
        return low + Below(high - low + 1);
    }
    // Spends one draw whatever the percentage; 0 is never true and 100 always is.
    bool Chance(std::int32_t percent) { return Below(100) < percent; }
    // A value with up to one decimal, the way the game writes most figures.
    std::string Decimal(std::int32_t low, std::int32_t high)
    {
        // Drawing whole tenths keeps floating-point formatting out of the text: 30 becomes "3" and
        // 37 becomes "3.7".
        const std::int32_t tenths = Between(low * 10, high * 10);
        std::string text = std::to_string(tenths / 10);
        if (tenths % 10 != 0)
        {
            // Integer division drops the sign of values between -1 and 0: -5 / 10 is 0, which
            // would print as "0.5" instead of "-0.5". For -15 the quotient -1 already carries it.
            if (tenths < 0 && tenths / 10 == 0)
                text = "-0";
            text += '.';
            // The remainder of a negative number is negative in C++, so the sign is taken off
            // before the digit is formed.
            text += static_cast<char>('0' + (tenths < 0 ? -tenths : tenths) % 10);
        }
        return text;
    }

private:
    std::uint64_t m_state;
};

// With 1600 provinces to 250 countries, 6.4 each, every country gets 6 or 7 provinces at any
// scale.
constexpr std::int32_t ProvincesPerScale = 1600;
constexpr std::int32_t CountriesPerScale = 250;
// Both the save and Cultures.txt number their groups from 0 up to this, so each culture drawn for
// the save has an entry in the conversion table.
constexpr std::int32_t CultureGroups = 24;
// Selmark province numbers stay inside the 16 bits the mapping keeps.
constexpr std::int32_t SelmarkProvinceRange = 32000;

// The draws from these tables have their lengths written out at the call (8, 5, 7 and, for
// SelmarkReligions, 5). A new entry is not drawn until that bound grows, and a removed one would
// let the index run past the end.
const char* const Religions[] = {"counterreform", "reformed",     "orthodox", "sunni",
                                 "buddhism",      "confucianism", "hinduism", "exotic"};
const char* const TechGroups[] = {"latin", "orthodox", "muslim", "chinese", "exotic"};
const char* const Manufactories[] = {"weapons", "navalequipment", "refinery", "goods",
                                     "wine",    "cloth",          "furs"};
const char* const SelmarkReligions[] = {"catholic", "protestant", "orthodox", "sunni", "pagan"};

// Three letters for every country number below 26^3.
std::string OrvaneTag(std::int32_t index)
{
    // The index is written in base 26 with the last letter changing fastest: 0 gives AAA, 27 gives
    // ABB and 17575 gives ZZZ. From 17576 on the tags would repeat.
    std::string tag(3, 'A');
    for (std::int32_t i = 2; i >= 0; --i)
    {
        tag[static_cast<std::size_t>(i)] = static_cast<char>('A' + index % 26);
        index /= 26;
    }
    return tag;
}

// The fourth letter keeps these tags apart from the three-letter ones of the save and from the
// mothers starting with M.
std::string SelmarkTag(std::int32_t index)
{
    return "S" + OrvaneTag(index);
}

std::string SourceCulture(std::int32_t group)
{
    return "ocult" + std::to_string(group);
}

// Callers draw the member from 0 to 2, the three that BuildCultures lists for each group.
std::string TargetCulture(std::int32_t group, std::int32_t member)
{
    return "scult" + std::to_string(group) + "_" + std::to_string(member);
}

// How a country of the save is set up in Countries.txt.
enum CountryRole
{
    RoleConverted,   // tag table entry and a template
    RoleUntemplated, // tag table entry, no template: relations map, the country is left out
    RoleMerged,      // merges into a converted country
    RoleNewMother,   // merges into a mother no converted country has
    RoleDropped,     // in neither table
};

CountryRole RoleOf(std::int32_t index)
{
    // This test has to come first: 99 is 49 modulo 50 but also 3 modulo 4, and would otherwise
    // become a merging country.
    if (index % 50 == 49)
        return RoleDropped;
    // In each twenty, the remainders 3, 7 and 11 get a new mother, while 15 and 19 merge into a
    // converted country.
    if (index % 4 == 3)
        return index % 20 == 3 || index % 20 == 7 || index % 20 == 11 ? RoleNewMother : RoleMerged;
    if (index % 40 == 21)
        return RoleUntemplated;
    return RoleConverted;
}

// The mother of a merging country.
std::string MotherTag(std::int32_t index)
{
    // Rounding down to a multiple of 20 gives the three countries of one twenty the same mother:
    // 3, 7 and 11 all yield MAAA, and 23, 27 and 31 yield MAAU.
    if (RoleOf(index) == RoleNewMother)
        return "M" + OrvaneTag(index - index % 20);
    // Looks backwards for the nearest converted country, so 15 merges into 14, SAAO. With the
    // present roles the first candidate is always even and converted; the loop matters only if
    // RoleOf changes.
    std::int32_t mother = index - 1;
    while (mother > 0 && RoleOf(mother) != RoleConverted)
        --mother;
    return SelmarkTag(mother);
}

// Collects indented text with four spaces a level. The depth is the caller's to keep: each Open
// needs a Close at the same depth, and nothing checks it.
class CWriter
{
public:
    void Line(std::int32_t depth, const std::string& text)
    {
        m_text.append(static_cast<std::size_t>(depth) * 4, ' ');
        m_text += text;
        m_text += '\n';
    }
    void Open(std::int32_t depth, const std::string& key)
    {
        Line(depth, key + " =");
        Line(depth, "{");
    }
    void Close(std::int32_t depth) { Line(depth, "}"); }
    void Entry(std::int32_t depth, const std::string& key, const std::string& value)
    {
        Line(depth, key + " = " + value);
    }
    // Returns the string itself, not a copy, so that a builder can move it out when done; the
    // writer is not used after that.
    std::string& Text() { return m_text; }

private:
    std::string m_text;
};

// What the builders share about a country. Its provinces are the unbroken run from firstProvince,
// counted from 1 over the whole world, and provinceCount must be at least 1 because RandomProvince
// draws below it.
struct CountryPlan
{
    std::string tag;
    std::int32_t firstProvince;
    std::int32_t provinceCount;
    std::int32_t cultureGroup;
};

// The country's religion, policy sliders and technology levels.
void WriteReligionPolicyAndTechnology(CWriter& out, CRandom& random, const WorldShape& shape)
{
    out.Open(1, "religion");
    out.Entry(2, "type", Religions[random.Below(8)]);
    out.Close(1);
    out.Open(1, "policy");
    for (const char* slider : {"serfdom", "aristocracy", "centralization", "innovative"})
    {
        // Each slider is left out about one time in ten, so a country may lack some or even all of
        // them.
        if (random.Chance(90))
            out.Entry(2, slider, random.Decimal(0, 10));
    }
    out.Close(1);
    out.Open(1, "technology");
    // The ranges are matched to the names below by position, so both must keep the order land,
    // naval, trade, infra.
    const std::array<DrawRange, 4>& ranges = shape.techLevels;
    const char* const areas[4] = {"land", "naval", "trade", "infra"};
    for (std::int32_t area = 0; area < 4; ++area)
    {
        out.Open(2, areas[area]);
        out.Entry(3, "level", random.Decimal(ranges[area].low, ranges[area].high));
        out.Close(2);
    }
    out.Entry(2, "group", TechGroups[random.Below(5)]);
    out.Close(1);
}

// The country's standing, treasury and loans.
void WriteCountryFinances(CWriter& out, CRandom& random)
{
    out.Entry(1, "badboy", random.Decimal(0, 30));
    out.Entry(1, "diplomats", std::to_string(random.Between(0, 8)));
    out.Entry(1, "treasury", random.Decimal(0, 3000));
    out.Entry(1, "inflation", "0." + std::to_string(random.Between(0, 60)));
    out.Entry(1, "vp", std::to_string(random.Between(0, 900)));
    out.Open(1, "loans");
    // The count is drawn once, when the loop starts; 0 leaves an empty loans block.
    for (std::int32_t loan = random.Between(0, 3); loan > 0; --loan)
    {
        out.Open(2, "loan");
        // Any of the 26^3 tags can be the lender, whether or not this world has such a country.
        out.Entry(3, "lender", "\"Bank of " + OrvaneTag(random.Below(17576)) + "\"");
        out.Entry(3, "amount", std::to_string(random.Between(50, 900)));
        out.Entry(3, "interest", random.Decimal(1, 9));
        out.Close(2);
    }
    out.Close(1);
}

void WriteCountryProvinces(CWriter& out, CRandom& random, const CountryPlan& plan)
{
    // One pass fills both lists, so the national provinces are always a subset of the owned ones.
    // If none is chosen, the line reads "{ }".
    std::string owned;
    std::string national;
    for (std::int32_t p = plan.firstProvince; p < plan.firstProvince + plan.provinceCount; ++p)
    {
        // Appended in two steps: GCC 12 at -O3 warns of an overlapping copy in `" " + number`.
        const std::string number = std::to_string(p);
        owned.append(" ").append(number);
        if (random.Chance(85))
            national.append(" ").append(number);
    }
    out.Line(1, "ownedprovinces = {" + owned + " }");
    out.Line(1, "nationalprovinces = {" + national + " }");
}

// One of the country's provinces, at random.
std::int32_t RandomProvince(CRandom& random, const CountryPlan& plan)
{
    return plan.firstProvince + random.Below(plan.provinceCount);
}

void WriteCity(CWriter& out, CRandom& random, const WorldShape& shape, const CountryPlan& plan,
               std::int32_t c)
{
    out.Open(1, "city");
    out.Entry(2, "name", "\"" + plan.tag + " city " + std::to_string(c) + "\"");
    // The first cities take the country's provinces in order, one each; any beyond that number
    // land in a random one and share it. With provinces 1 to 6, city 5 lies in 6 and city 6
    // anywhere from 1 to 6. Only the second case spends a draw.
    out.Entry(2, "location",
              std::to_string(c < plan.provinceCount ? plan.firstProvince + c
                                                    : RandomProvince(random, plan)));
    out.Entry(2, "population",
              std::to_string(random.Between(shape.cityPopulation.low, shape.cityPopulation.high)));
    // Tying the capital to city 0 gives a country exactly one, in its first province, as long as
    // the shape has any cities.
    if (c == 0)
        out.Entry(2, "capital", "yes");
    if (random.Chance(60))
        out.Entry(2, "manufactory", Manufactories[random.Below(7)]);
    for (const char* building : {"bailiff", "courthouse", "cityrights"})
    {
        if (random.Chance(25))
            out.Entry(2, building, "yes");
    }
    out.Entry(2, "tax", random.Decimal(0, 40));
    out.Open(2, "workforce");
    out.Entry(3, "peasants", std::to_string(random.Between(100, 30000)));
    out.Entry(3, "burghers", std::to_string(random.Between(10, 9000)));
    out.Entry(3, "nobles", std::to_string(random.Between(1, 900)));
    out.Close(2);
    if (random.Chance(70))
    {
        out.Open(2, "fort");
        out.Entry(3, "level", std::to_string(random.Between(0, 7)));
        out.Close(2);
    }
    out.Close(1);
}

// The relations of country `index` with others of `all`, never itself.
void WriteDiplomacy(CWriter& out, CRandom& random, const WorldShape& shape,
                    const std::vector<CountryPlan>& all, std::int32_t index)
{
    out.Open(1, "diplomacy");
    for (std::int32_t r = 0; r < shape.relationsPerCountry; ++r)
    {
        std::int32_t partner = random.Below(static_cast<std::int32_t>(all.size()));
        // A draw of the country itself moves on to the next one, and the remainder wraps the last
        // country to the first. This needs at least two countries. Partners are not remembered, so
        // the same one can appear in several relations.
        if (partner == index)
            partner = (partner + 1) % static_cast<std::int32_t>(all.size());
        out.Open(2, "relation");
        out.Entry(3, "tag", all[static_cast<std::size_t>(partner)].tag);
        out.Entry(3, "value", random.Decimal(-200, 200));
        out.Entry(3, "trust", std::to_string(random.Between(0, 100)));
        if (random.Chance(20))
            out.Entry(3, "access", "yes");
        out.Close(2);
    }
    out.Close(1);
}

void WriteUnit(CWriter& out, CRandom& random, const WorldShape& shape, const CountryPlan& plan,
               std::int32_t u)
{
    // Armies and fleets share one running number: with 12 land and 6 naval units, 0 to 11 are
    // armies and 12 to 17 fleets.
    const bool land = u < shape.landUnitsPerCountry;
    out.Open(1, land ? "landunit" : "navalunit");
    out.Entry(2, "name",
              "\"" + plan.tag + (land ? " army " : " fleet ") + std::to_string(u) + "\"");
    out.Entry(2, "location", std::to_string(RandomProvince(random, plan)));
    if (land)
    {
        out.Entry(2, "inf",
                  std::to_string(random.Between(shape.infantry.low, shape.infantry.high)));
        out.Entry(2, "cav", std::to_string(random.Between(shape.cavalry.low, shape.cavalry.high)));
        out.Entry(2, "art",
                  std::to_string(random.Between(shape.artillery.low, shape.artillery.high)));
    }
    else
    {
        out.Entry(2, "warships",
                  std::to_string(random.Between(shape.warships.low, shape.warships.high)));
        out.Entry(2, "galleys", std::to_string(random.Between(0, 8)));
        out.Entry(2, "transports", std::to_string(random.Between(0, 10)));
    }
    out.Entry(2, "morale", random.Decimal(0, 1));
    out.Close(1);
}

// Entries the conversion does not read, as a late-game save carries them.
void WriteHistory(CWriter& out, CRandom& random)
{
    out.Open(1, "history");
    for (std::int32_t e = 0; e < 24; ++e)
    {
        out.Open(2, "event");
        // Days stop at 28 so that the date exists in every month.
        out.Line(3, "date = { year = " + std::to_string(random.Between(1500, 1780)) +
                        " month = " + std::to_string(random.Between(1, 12)) +
                        " day = " + std::to_string(random.Between(1, 28)) + " }");
        out.Entry(3, "id", std::to_string(random.Between(1, 90000)));
        out.Close(2);
    }
    out.Close(1);
}

void WriteCountry(CWriter& out, CRandom& random, const WorldShape& shape, const CountryPlan& plan,
                  const std::vector<CountryPlan>& all, std::int32_t index)
{
    out.Open(0, "country");
    out.Entry(1, "tag", plan.tag);
    // The order of these sections is also the order of their draws, so swapping two of them
    // changes the figures in both.
    WriteReligionPolicyAndTechnology(out, random, shape);
    WriteCountryFinances(out, random);
    WriteCountryProvinces(out, random, plan);
    for (std::int32_t c = 0; c < shape.citiesPerCountry; ++c)
        WriteCity(out, random, shape, plan, c);
    WriteDiplomacy(out, random, shape, all, index);
    for (std::int32_t u = 0; u < shape.landUnitsPerCountry + shape.navalUnitsPerCountry; ++u)
        WriteUnit(out, random, shape, plan, u);
    WriteHistory(out, random);
    out.Close(0);
}

std::string BuildSave(CRandom& random, const WorldShape& shape,
                      const std::vector<CountryPlan>& countries, std::int32_t provinceCount)
{
    CWriter out;
    out.Entry(0, "name", "\"Generated World\"");
    out.Open(0, "globaldata");
    out.Entry(1, "gametype", "campaign");
    out.Open(1, "startdate");
    out.Entry(2, "year", "1773");
    out.Entry(2, "month", "4");
    out.Entry(2, "day", "19");
    out.Close(1);
    out.Entry(1, "startyear", "1773");
    out.Close(0);
    out.Open(0, "header");
    out.Open(1, "selectable");
    // Every ninth country is selectable and every eighteenth gets a block below. As 18 is a
    // multiple of 9, each country with a block is also in this list.
    for (std::size_t i = 0; i < countries.size(); i += 9)
        out.Line(2, countries[i].tag);
    out.Close(1);
    for (std::size_t i = 0; i < countries.size(); i += 18)
    {
        out.Open(1, countries[i].tag);
        out.Entry(2, "ai", i == 0 ? "no" : "yes");
        out.Close(1);
    }
    out.Close(0);
    for (std::int32_t p = 1; p <= provinceCount; ++p)
    {
        std::string line = "province = { id = " + std::to_string(p);
        // Scales the province number to a country index, which stays below the country count
        // because p - 1 is below provinceCount. At scale 64 the product reaches 102399 * 16000,
        // about 1.64 billion, which still fits 32 bits.
        const std::int32_t owner =
            (p - 1) * static_cast<std::int32_t>(countries.size()) / provinceCount;
        const std::int32_t group = random.Chance(80)
                                       ? countries[static_cast<std::size_t>(owner)].cultureGroup
                                       : random.Below(CultureGroups);
        // The group is drawn even when the culture is then left out, about one time in twenty.
        if (random.Chance(95))
            line += " culture = " + SourceCulture(group);
        line += std::string(" religion = ") + Religions[random.Below(8)] + " }";
        out.Line(0, line);
    }
    for (std::size_t i = 0; i < countries.size(); ++i)
        WriteCountry(out, random, shape, countries[i], countries, static_cast<std::int32_t>(i));
    // Text() returns a reference to a member, so a plain return would copy the whole save.
    return std::move(out.Text());
}

std::string BuildProvinceMap(CRandom& random, std::int32_t provinceCount)
{
    std::string text = "# Generated province mapping\n";
    std::int32_t next = 0;
    // The counter runs on across provinces, so targets are distinct up to 32000 and then start at
    // 1 again. Larger worlds therefore give several provinces the same target.
    const auto target = [&next]() { return std::to_string(next++ % SelmarkProvinceRange + 1); };
    for (std::int32_t p = 1; p <= provinceCount; ++p)
    {
        // A few provinces have no Selmark counterpart.
        if (random.Chance(2))
            continue;
        text += std::to_string(p) + " \"State " + std::to_string(p) + "\" " + target();
        // About 69 in 100 of the mapped provinces get a second target, the next number in turn.
        if (random.Chance(69))
            text += " " + target();
        text += "\n";
    }
    return text;
}

std::string BuildCountries(CRandom& random, const std::vector<CountryPlan>& countries)
{
    CWriter out;
    out.Open(0, "tag_conversion_table");
    for (std::size_t i = 0; i < countries.size(); ++i)
    {
        const CountryRole role = RoleOf(static_cast<std::int32_t>(i));
        // Roles split the countries between the two tables, so no tag is in both and dropped
        // countries are in neither.
        if (role == RoleConverted || role == RoleUntemplated)
            out.Entry(1, countries[i].tag, SelmarkTag(static_cast<std::int32_t>(i)));
    }
    out.Close(0);
    out.Open(0, "mother_merge_table");
    for (std::size_t i = 0; i < countries.size(); ++i)
    {
        const CountryRole role = RoleOf(static_cast<std::int32_t>(i));
        if (role == RoleMerged || role == RoleNewMother)
            out.Entry(1, countries[i].tag, MotherTag(static_cast<std::int32_t>(i)));
    }
    out.Close(0);
    for (std::size_t i = 0; i < countries.size(); ++i)
    {
        const std::int32_t index = static_cast<std::int32_t>(i);
        std::string tag;
        // A template is written for each converted country and once for each new mother. Countries
        // 3, 7 and 11 share MAAA, so only the first of them writes it; without that test the block
        // would appear three times.
        if (RoleOf(index) == RoleConverted)
            tag = SelmarkTag(index);
        else if (RoleOf(index) == RoleNewMother && index % 20 == 3)
            tag = MotherTag(index);
        else
            continue;
        out.Open(0, tag);
        out.Entry(1, "tag", tag);
        out.Open(1, "culture");
        // Uses the group planned for the country, so the culture is one of those its source
        // culture converts to in Cultures.txt.
        out.Entry(2, "type", TargetCulture(countries[i].cultureGroup, random.Below(3)));
        out.Close(1);
        if (random.Chance(10))
        {
            // These numbers lie just above SelmarkProvinceRange, so the province mapping never
            // hands them out. Every template chosen here names the same two.
            out.Line(1, "ownedprovinces = { 32001 32002 }");
            out.Line(1, "nationalprovinces = { 32001 }");
        }
        out.Close(0);
    }
    return std::move(out.Text());
}

std::string BuildCultures(CRandom& random, std::int32_t provinceCount)
{
    CWriter out;
    out.Open(0, "cultures");
    for (std::int32_t group = 0; group < CultureGroups; ++group)
    {
        out.Open(1, SourceCulture(group));
        for (std::int32_t member = 0; member < 3; ++member)
            out.Line(2, TargetCulture(group, member));
        out.Close(1);
    }
    out.Close(0);
    out.Open(0, "province_culture");
    for (std::int32_t p = 1; p <= provinceCount; ++p)
    {
        // About three provinces in a hundred get no block at all. The lines of the others are
        // drawn independently, so a block can also be empty.
        if (random.Chance(3))
            continue;
        out.Open(1, std::to_string(p));
        if (random.Chance(90))
            out.Entry(2, "culture", TargetCulture(random.Below(CultureGroups), random.Below(3)));
        if (random.Chance(80))
            out.Entry(2, "religion", SelmarkReligions[random.Below(5)]);
        if (random.Chance(30))
            out.Entry(2, "extra", random.Decimal(0, 3));
        out.Close(1);
    }
    out.Close(0);
    return std::move(out.Text());
}
} // namespace

WorldShape OutputHeavyShape()
{
    // Starts from the default shape, so fields not set here keep their usual values.
    WorldShape shape;
    shape.landUnitsPerCountry = 12;
    shape.navalUnitsPerCountry = 6;
    shape.relationsPerCountry = 150;
    // In the order land, naval, trade, infra, as WriteReligionPolicyAndTechnology reads them.
    shape.techLevels = {{{60, 90}, {60, 90}, {20, 60}, {20, 60}}};
    shape.cityPopulation = {200000, 1300000};
    shape.infantry = {40000, 160000};
    shape.cavalry = {10000, 40000};
    shape.artillery = {100, 900};
    shape.warships = {10, 40};
    return shape;
}

// An unknown name returns false and leaves the shape as it was; "default" resets it, whatever it
// held.
bool FindWorldShape(std::string_view name, WorldShape& shape)
{
    if (name == "default")
        shape = WorldShape();
    else if (name == "output-heavy")
        shape = OutputHeavyShape();
    else
        return false;
    return true;
}

GeneratedWorld BuildWorld(std::int32_t scale, std::uint64_t seed, const WorldShape& shape)
{
    CRandom random(seed);
    const std::int32_t provinceCount = ProvincesPerScale * scale;
    const std::int32_t countryCount = CountriesPerScale * scale;
    std::vector<CountryPlan> countries;
    countries.reserve(static_cast<std::size_t>(countryCount));
    for (std::int32_t i = 0; i < countryCount; ++i)
    {
        // Multiplying before dividing spreads the remainder and leaves no gap or overlap: country
        // 0 gets provinces 1 to 6, country 1 gets 7 to 12 and country 2 gets 13 to 19. At scale 64
        // the largest product is 16000 * 102400, which fits 32 bits; from scale 74 on it would
        // not.
        const std::int32_t first = i * provinceCount / countryCount + 1;
        const std::int32_t last = (i + 1) * provinceCount / countryCount;
        countries.push_back({OrvaneTag(i), first, last - first + 1, random.Below(CultureGroups)});
    }

    GeneratedWorld world;
    // These three builders and BuildSave draw from the same generator, so their order is part of
    // what a seed means. The fixed texts in between draw nothing.
    world.data["Provinces.txt"] = BuildProvinceMap(random, provinceCount);
    world.data["Countries.txt"] = BuildCountries(random, countries);
    world.data["Cultures.txt"] = BuildCultures(random, provinceCount);
    world.data["Header.txt"] = "header =\n{\n    version = 3\n}\n";
    world.data["Globaldata.txt"] = "globaldata =\n{\n    gametype = campaign\n    startdate =\n"
                                   "    {\n        year = 1836\n        month = 1\n"
                                   "        day = 1\n    }\n}\n";
    world.data["Includes.txt"] = "event = \"db\\tech\\industry_inventions.txt\"\n"
                                 "include = \"db\\events.txt\"\n"
                                 "include = \"db\\provinces.txt\"\n";
    world.data["Factories.txt"] =
        "weapon = { small_arms_factory ammunition_factory explosives_factory }\n"
        "naval = { shipyard clipper_shipyard }\n"
        "refinery = { cement_factory glass_factory steel_factory }\n"
        "goods = { textile_factory lumber_mill paper_mill furniture_factory }\n"
        "luxury = { winery liquor_distillery luxury_clothes_factory }\n";
    world.save = BuildSave(random, shape, countries, provinceCount);
    return world;
}

bool WriteWorld(const GeneratedWorld& world, const std::string& folder)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // Folders that already exist are no error, so a second run overwrites the files of the same
    // names and leaves others in place.
    fs::create_directories(fs::path(folder) / "Data", error);
    if (error)
        return false;
    const auto write = [](const fs::path& path, const std::string& text)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing writes out what is still buffered, so a full disk may show only here; the result
        // is checked afterwards for that reason.
        out.close();
        return !out.fail();
    };
    bool written = write(fs::path(folder) / "save.rvg", world.save);
    for (const auto& [name, text] : world.data)
        written = write(fs::path(folder) / "Data" / name, text) && written;
    return written;
}
