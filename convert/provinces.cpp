#include "convert/node_queries.h"
#include "convert/save_converter.h"
#include "script/parallel.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace
{
// A province the table gives no weight to counts once.
constexpr double RemainingPopulation = 2000.0;

// A run of Orvane provinces, first to last, whose cities' population the
// factor scales.
struct FactorRow
{
    std::int32_t first;
    std::int32_t last;
    double factor;
};

// Whatever the start year; the first row that holds the province counts.
constexpr FactorRow FixedRows[] = {
    {791, 794, 0.333}, {1498, 1502, 0.333}, {510, 513, 2.0},    {578, 634, 2.0},
    {1573, 1586, 2.0}, {1544, 1544, 1.25},  {1594, 1594, 1.25}, {1598, 1608, 1.25},
    {137, 161, 1.0},   {175, 191, 1.0},     {195, 235, 1.0},    {679, 682, 1.0},
    {689, 731, 1.0},   {752, 761, 1.0},     {767, 772, 1.0},    {775, 790, 1.0},
    {796, 804, 1.0},   {807, 811, 1.0},     {814, 816, 1.0},    {1485, 1486, 1.0}};
// A late start (a year factor above 1.5), where a province no row holds counts 1.
constexpr FactorRow LateRows[] = {{683, 688, 1.633},   {640, 678, 4.225}, {1553, 1567, 4.225},
                                  {539, 576, 2.225},   {1, 23, 1.633},    {36, 136, 1.633},
                                  {1473, 1481, 1.633}, {822, 822, 1.633}};
// An earlier start, where a province no row holds counts 0.75 with a year
// factor above 1, else 0.5 (0.255 for province 27).
constexpr FactorRow EarlyRows[] = {{645, 661, 2.255}, {1553, 1567, 2.255}, {640, 644, 1.333},
                                   {1, 23, 1.25},     {36, 136, 1.25},     {539, 576, 1.25},
                                   {662, 678, 1.25},  {1473, 1481, 1.25},  {1545, 1552, 1.25},
                                   {822, 822, 1.25}};

// The factor of the first row that holds the province.
std::optional<double> FactorIn(std::span<const FactorRow> rows, std::int32_t p)
{
    for (const FactorRow& row : rows)
    {
        if (p >= row.first && p <= row.last)
            return row.factor;
    }
    return std::nullopt;
}

// Where the province table's culture and religion replace the save's.
bool TakesTableCulture(std::int32_t p)
{
    return (p >= 40 && p <= 50) || (p >= 52 && p <= 54) || (p >= 59 && p <= 74) ||
           (p >= 80 && p <= 120);
}

// The number a table entry's name begins with; 0 without leading digits.
std::int32_t LeadingNumber(std::string_view name)
{
    std::int64_t value = 0;
    for (const char c : name)
    {
        if (c < '0' || c > '9')
            break;
        value = std::min<std::int64_t>(value * 10 + (c - '0'), INT32_MAX);
    }
    return static_cast<std::int32_t>(value);
}

// The number a text is the decimal form of, as std::to_string writes an
// int32, or nothing for any other text.
std::optional<std::int32_t> DecimalNumber(std::string_view text)
{
    const bool negative = !text.empty() && text.front() == '-';
    const std::string_view digits = negative ? text.substr(1) : text;
    if (digits.empty() || digits.size() > 10 || (digits.front() == '0' && digits.size() > 1) ||
        (negative && digits == "0"))
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : digits)
    {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    value = negative ? -value : value;
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// The first match below the table of each province number's text, as
// CFirstMatchIndex::Find(std::to_string(number)) gives it, without writing or
// hashing the text per city: the usual numbers by index, others by hash.
class CNumberMatches
{
public:
    explicit CNumberMatches(const CScriptNode* table)
    {
        if (table == nullptr)
            return;
        // Building only reads the tree, as FindFirst does.
        const_cast<CScriptNode*>(table)->VisitCandidates(
            DepthUnlimited, 0,
            [this](std::string_view text, CScriptNode* match, std::int32_t, std::int32_t)
            {
                if (const std::optional<std::int32_t> number = DecimalNumber(text))
                    Add(*number, match);
                return false;
            });
    }
    const CScriptNode* Find(std::int32_t number) const
    {
        if (number >= 0 && static_cast<std::size_t>(number) < m_dense.size())
            return m_dense[static_cast<std::size_t>(number)];
        const auto found = m_sparse.find(number);
        return found == m_sparse.end() ? nullptr : found->second;
    }

private:
    // The first match of each number keeps its place.
    void Add(std::int32_t number, const CScriptNode* match)
    {
        if (number >= 0 && number < DenseLimit)
        {
            const auto index = static_cast<std::size_t>(number);
            if (index >= m_dense.size())
                m_dense.resize(index + 1, nullptr);
            if (m_dense[index] == nullptr)
                m_dense[index] = match;
        }
        else
            m_sparse.try_emplace(number, match);
    }
    // Numbers below it take at most half a megabyte of index.
    static constexpr std::int32_t DenseLimit = 65536;
    std::vector<const CScriptNode*> m_dense;
    std::unordered_map<std::int32_t, const CScriptNode*, ProvinceNumberHash> m_sparse;
};

std::vector<std::int32_t> RecordIds(const std::vector<ProvinceCulture>& records)
{
    std::vector<std::int32_t> ids;
    ids.reserve(records.size());
    for (const ProvinceCulture& record : records)
        ids.push_back(record.id);
    return ids;
}

// The cities of a country with a location, in the order of its walk.
std::vector<CitySite> FindCities(CScriptNode* country)
{
    // Cities may nest: each one's keys are looked up in one walk of the country.
    enum : std::size_t
    {
        Location,
        Population,
        Manufactory,
        Bailiff,
        Courthouse,
        Cityrights,
        Level
    };
    const CNestedMatches cities(
        country, "city",
        {"location", "population", "manufactory", "bailiff", "courthouse", "cityrights", "level"});
    std::vector<CitySite> sites;
    for (std::size_t c = 0; c < cities.Nodes().size(); ++c)
    {
        const std::optional<double> location = FirstNumber(cities.Find(c, Location));
        if (!location)
            continue;
        sites.push_back(
            {TruncateToInt32(*location), FirstNumber(cities.Find(c, Population)).value_or(0.0),
             CityBuildings{
                 cities.Find(c, Manufactory) != nullptr, cities.Find(c, Bailiff) != nullptr,
                 cities.Find(c, Courthouse) != nullptr, cities.Find(c, Cityrights) != nullptr},
             TruncateToInt32(FirstNumber(cities.Find(c, Level)).value_or(0.0))});
    }
    return sites;
}

// The cities of each country, walked on up to `threads` threads: a walk only
// reads its country. What the cities then do (the records they take, their
// POPs' numbers, the bounds) stays on the run's thread. A walk that failed is
// missing, for the run to walk again and meet the failure itself.
std::vector<std::optional<std::vector<CitySite>>>
WalkCities(const std::vector<CScriptNode*>& countries, std::size_t threads)
{
    std::vector<std::optional<std::vector<CitySite>>> cities(countries.size());
    ForEachOnThreads(countries.size(), threads,
                     [&](std::size_t i)
                     {
                         try
                         {
                             cities[i] = FindCities(countries[i]);
                         }
                         catch (...)
                         {
                             cities[i].reset();
                         }
                         return true;
                     });
    return cities;
}
} // namespace

// Cities look up the save's province records and the province table by number;
// both are indexed once instead of searched per city.
struct CSaveConverter::CityLookups
{
    CityLookups(const std::vector<ProvinceCulture>& records, const CScriptNode* table)
        : m_records(RecordIds(records)), m_table(table),
          m_entries(const_cast<CScriptNode*>(table), "", {"culture", "religion"})
    {
    }
    // Which records cities have used up; they leave the list when the cities are done.
    COccurrenceQueue m_records;
    CNumberMatches m_table;
    // The culture and religion below each entry of the table; entries may nest.
    CNestedMatches m_entries;
};

double CSaveConverter::PopulationFactor(std::int32_t p) const
{
    if (const std::optional<double> fixed = FactorIn(FixedRows, p))
        return *fixed;
    if (m_yearFactor > 1.5)
        return FactorIn(LateRows, p).value_or(1.0);
    if (const std::optional<double> early = FactorIn(EarlyRows, p))
        return *early;
    if (m_yearFactor > 1.0)
        return 0.75;
    return p == 27 ? 0.255 : 0.5;
}

void CSaveConverter::ConvertCities(const CProvinceMap& provinces, const CScriptFile& countries)
{
    const CFirstMatchIndex templates(countries.m_root.get(), 0);
    std::vector<CScriptNode*> converted;
    std::vector<const CScriptNode*> templateBlocks;
    for (CScriptNode* country : FindNodes(m_sourceRoot.get(), "country", 0))
    {
        const CScriptNode* tag = FindFirst(country, "tag", 0);
        if (tag == nullptr)
            continue;
        const std::string sourceTag = FirstWord(tag);
        // A merged country's cities take the culture of its mother.
        const CScriptNode* templateBlock = templates.Find(MapValue(m_tagMap, sourceTag));
        if (templateBlock == nullptr)
            templateBlock = templates.Find(MapValue(m_mergeMap, sourceTag));
        if (templateBlock == nullptr)
            continue;
        converted.push_back(country);
        templateBlocks.push_back(templateBlock);
    }
    std::vector<std::optional<std::vector<CitySite>>> cities =
        WalkCities(converted, WorkerThreads());
    // One set of lookups serves the cities of every country.
    CityLookups lookups(m_provinceCultures, m_provinceCultureTable);
    for (std::size_t i = 0; i < converted.size(); ++i)
    {
        if (!cities[i])
            cities[i] = FindCities(converted[i]);
        ConvertCountryCities(provinces, templateBlocks[i], converted[i], *cities[i], lookups);
        cities[i].reset();
    }
    RemoveTaken(m_provinceCultures, lookups.m_records);
}

void CSaveConverter::ConvertCountryCities(const CProvinceMap& provinces,
                                          const CScriptNode* templateBlock, CScriptNode* country,
                                          const std::vector<CitySite>& cities, CityLookups& lookups)
{
    const std::string countryCulture = CountryCulture(templateBlock, std::string());
    std::optional<std::string> countryTag;
    for (const CitySite& city : cities)
    {
        const std::int32_t location = city.location;
        double population = city.population;

        // The save's record of the province serves the first city there only.
        std::string culture;
        std::string religion;
        if (const auto record = lookups.m_records.Take(location))
        {
            const ProvinceCulture& used = m_provinceCultures[*record];
            culture = CityCulture(countryCulture, used.culture, location);
            religion = MapReligion(used.religion);
        }

        const CScriptNode* entry = lookups.m_table.Find(location);
        if (entry == nullptr)
        {
            if (!countryTag)
                countryTag = FirstWord(FindFirst(country, "tag", 0));
            m_observer->OnCityWithoutTableEntry(*countryTag, location);
            continue;
        }
        const CScriptNode* tableCulture = lookups.m_entries.FindBelow(entry, 0);
        const std::string secondCulture =
            HasFirstWord(tableCulture) ? TableCulture(countryCulture, FirstWord(tableCulture))
                                       : countryCulture;
        const CScriptNode* tableReligion = lookups.m_entries.FindBelow(entry, 1);
        const std::string secondReligion = FirstWord(tableReligion, "protestant");

        if (culture.empty())
            culture = countryCulture == "yankee" ? "yankee" : secondCulture;
        if (religion.empty())
            religion = secondReligion;
        if (TakesTableCulture(location))
        {
            culture = secondCulture;
            religion = secondReligion;
        }
        if ((culture == "yankee" || culture == "dixie") &&
            (religion == "pagan" || religion.empty()))
            religion = "protestant";
        population = population * PopulationFactor(location) * m_yearFactor;
        if (provinces.Lookup(location) == nullptr)
            m_observer->OnProvinceUnmapped(location);

        BuildProvince(provinces, population, location,
                      {culture, secondCulture, religion, secondReligion}, city.buildings,
                      city.fortLevel);
    }
}

void CSaveConverter::BuildProvince(const CProvinceMap& provinces, double population,
                                   std::int32_t sourceId, const ProvincePeople& people,
                                   const CityBuildings& buildings, std::int32_t fortLevel)
{
    const ProvinceEntry* entry = provinces.Lookup(sourceId);
    if (entry == nullptr)
        return;
    m_convertedProvinces.push_back(sourceId);
    std::int32_t position = 0;
    for (const std::int16_t targetId : entry->targetIds)
    {
        if (!WithinBudget())
            return;
        CScriptNode* province = TargetRoot()->AddBlock("province");
        province->AddValue("id", targetId);
        // Every block gets the whole population; the position decides its use.
        GeneratePops(province, population, targetId, people, buildings, position);
        if ((position == 0 && fortLevel > 4) || (position == 1 && fortLevel > 5))
            province->AddValue("landfort", 1);
        ++position;
    }
}

void CSaveConverter::ConvertRemainingProvinces(const CProvinceMap& provinces)
{
    if (m_provinceCultureTable == nullptr || m_provinceCultureTable->m_kind != KindBlock)
        return;
    // Each table entry uses up one occurrence of its province in the list,
    // including occurrences this pass adds.
    COccurrenceQueue converted(m_convertedProvinces);
    for (const CScriptNode* entry : m_provinceCultureTable->Children())
    {
        const std::int32_t p = LeadingNumber(entry->Name());
        const bool wasConverted = converted.Take(p).has_value();
        const CScriptNode* cultureNode = FindFirst(entry, "culture", DepthUnlimited);
        const std::string culture = FirstWord(cultureNode, "none");
        const CScriptNode* religionNode = FindFirst(entry, "religion", DepthUnlimited);
        const std::string religion = FirstWord(religionNode, "protestant");
        double extra = FirstNumber(FindFirst(entry, "extra", DepthUnlimited)).value_or(0.0);
        // A province reached by a city gets a second set only for a weight above 1.
        if (wasConverted && extra <= 1.0)
            continue;
        if (extra == 0)
            extra = 1;
        const std::size_t listed = m_convertedProvinces.size();
        BuildProvince(provinces, extra * RemainingPopulation, p,
                      {culture, culture, religion, religion}, CityBuildings{}, 0);
        for (std::size_t i = listed; i < m_convertedProvinces.size(); ++i)
            converted.Append(m_convertedProvinces[i]);
    }
    RemoveTaken(m_convertedProvinces, converted);
}
