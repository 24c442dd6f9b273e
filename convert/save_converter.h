#pragma once

#include "convert/conversion_observer.h"
#include "convert/converted_save.h"
#include "convert/node_queries.h"
#include "provinces/province_map.h"
#include "script/script_file.h"
#include "script/status_list.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// The most objects (POPs, factories, units, divisions) one run may number. A
// full-size save numbers well under 100,000; a save whose population or army
// counts would need more is damaged, and stopping here keeps memory bounded:
// a POP is a block of ten entries, about 2 KB, so the bound holds a damaged
// save to about 1 GB.
constexpr std::int32_t MaxNumberedObjects = 500'000;

// What one run may build, beside the bound on numbered objects: the nodes of
// the converted save, and the bytes they hold (names, words, quoted strings,
// 8 a number; a setup entry copied in counts as at least the bytes it writes,
// indentation included). The benchmark's largest world, scale 16 (sixteen
// late-game saves), builds 5.0 million nodes holding 76 MB; a run that reaches
// either bound stops building there, well within 2 GB of memory.
constexpr std::uint64_t MaxOutputNodes = 12'000'000;
constexpr std::uint64_t MaxOutputBytes = 300'000'000;

// The most technology numbers one run may list, over all countries. A full-size
// save lists about 15,000.
constexpr std::int32_t MaxTechEntries = 1'000'000;

// Country tags to tags, looked up once or twice per relation, city and country.
using TagMap = std::unordered_map<std::string, std::string>;

// Culture and religion that the Orvane save records for one of its provinces.
struct ProvinceCulture
{
    std::int32_t id;
    std::string culture;
    std::string religion;
};

// An Orvane province with the first Selmark province of its mapping entry.
struct ProvincePair
{
    std::int32_t sourceId;
    std::int32_t targetId;
};

// The buildings of a city that make its population richer.
struct CityBuildings
{
    bool manufactory = false;
    bool bailiff = false;
    bool courthouse = false;
    bool cityrights = false;
};

// A city of a country with a location, as the walk of the country finds it.
struct CitySite
{
    std::int32_t location = 0;
    double population = 0.0;
    CityBuildings buildings;
    std::int32_t fortLevel = 0;
};

// The culture and religion of a province, and the second ones of its table entry.
struct ProvincePeople
{
    std::string culture;
    std::string secondCulture;
    std::string religion;
    std::string secondReligion;
};

// Which list of Factories.txt a manufactory draws its factory types from.
enum FactoryCategory : std::int32_t
{
    FactoryWeapon = 0,
    FactoryNaval = 1,
    FactoryRefinery = 2,
    FactoryGoods = 3,
    FactoryLuxury = 4,
};

// Where one factory of a category goes: a Selmark province.
struct FactorySite
{
    std::int32_t category;
    std::int32_t province;
};

// Builds `id = { type = T id = N }`, the id of a unit, a division or a factory,
// and gives its `id` entry.
CScriptNode* AddIdBlock(CScriptNode* parent, double type, std::int32_t id);

// The number with a comma between each group of three digits: 500,000.
std::string WithThousands(std::int64_t number);
// The text with a double quote before and after it, so that a word prints quoted.
std::string Quoted(const std::string& text);
// The culture a country block names: the first "type" of its first "culture"
// anywhere inside it, or the fallback.
std::string CountryCulture(const CScriptNode* country, const std::string& fallback);

// What a relation with a partner becomes: the mother the partner merges into
// (empty for none), a value of the converter's merge map, and the tag written
// (empty when the relation is dropped), with their numbers among its marks of
// mothers. The tag is a copy, so that a relation reads its partner from one
// place: the tag maps lie all over memory, and a country has hundreds of relations.
struct RelationPartner
{
    const std::string* mother = nullptr;
    std::string tag;
    std::uint32_t motherNumber = 0;
    std::optional<std::uint32_t> tagNumber;
};

// One arm of a unit: the count the save keeps, the division type it becomes,
// and how many divisions a count makes.
struct UnitArm
{
    std::string countKey;
    std::string divisionType;
    std::int32_t (*divisions)(double count);
};
using UnitArms = std::array<UnitArm, 3>;
// The units of one key with their arms, and the number the next division of
// them takes.
struct UnitSort
{
    std::string key;
    UnitArms arms;
    std::int32_t nextDivision = 1;
};

// Whether a conversion converts the population into POPs.
enum class PopConversion
{
    Off,
    On,
};

// The setup documents a conversion reads, loaded once and only read.
struct SetupDocuments
{
    const CProvinceMap& provinces;
    const CScriptFile& header;
    const CScriptFile& globaldata;
    const CScriptFile& countries;
    const CScriptFile& includes;
    const CScriptFile& factories;
    const CScriptFile& cultures;
};

// What a conversion gives: the Selmark save it built (null when it was
// cancelled) and the errors it counted. Only a save converted without an
// error may be written; the reasons of the errors are the "Conversion: "
// lines the status list was given.
struct ConversionResult
{
    std::unique_ptr<CConvertedSave> save;
    std::int32_t errors = 0;
    bool cancelled = false;

    bool Converted() const { return save != nullptr && errors == 0 && !cancelled; }
};

// The error lines and the count of a run, printed and counted as a load's are.
class CRunErrors : public CTextFile
{
public:
    using CTextFile::CErrorLinesTo;
    using CTextFile::PrintErrorLine;
};

// One conversion run of an Orvane save into a Selmark save: make a converter,
// set it up, call Convert once. Its steps are public for the tests of each;
// the state of the run is its own.
//
// Node members are borrowed: into the source save (valid during Convert, until
// ReleaseSource), the target tree, or the setup documents (which outlive the
// run).
class CSaveConverter
{
public:
    CSaveConverter();
    ~CSaveConverter();
    CSaveConverter(const CSaveConverter&) = delete;
    CSaveConverter& operator=(const CSaveConverter&) = delete;

    // Converts the loaded save, whose tree it takes. Errors of loading the
    // save were reported then and count for nothing here. A run cancelled
    // (see SetProgress) stops at the next country. Throws when the save has
    // no name or Header.txt or Globaldata.txt is empty, since no save can be
    // built then. The observer, when given, is told what the run converts and
    // leaves out; it is borrowed for the run.
    ConversionResult Convert(CScriptFile&& source, const SetupDocuments& setup, CStatusList& status,
                             PopConversion pop, CConversionObserver* observer = nullptr);

    // The bounds of what the run may build (MaxOutputNodes and MaxOutputBytes
    // unless set otherwise), and what the last run built.
    void SetOutputBudget(std::uint64_t nodes, std::uint64_t bytes)
    {
        m_maxNodes = nodes;
        m_maxBytes = bytes;
    }
    const CGrowthBudget& Built() const { return m_growth; }
    // Told how far the run has come, and asked whether to stop.
    void SetProgress(CProgress* progress) { m_progress = progress; }
    // The threads the countries are converted on (see ConvertWithTemplates):
    // by default DefaultThreads(); 1 converts them on the calling thread, as
    // the page's build and the Windows build always do.
    void SetThreads(std::size_t threads) { m_threads = std::max<std::size_t>(threads, 1); }
    static std::size_t DefaultThreads();
    // Where the run's error lines go instead of the status list.
    void SetReportStream(std::ostream& out) { m_errorLog.SetReportStream(out); }
    // The errors the run counted so far, and the line that says how many of
    // them the status list was not shown.
    std::int32_t Errors() const { return m_errorLog.Errors(); }
    void ReportHiddenErrors(CStatusList& status) { m_errorLog.ReportHiddenErrors(status); }

    // What a step outside Convert works with and on, for the tests of each
    // step: the source save, the tree being built and its header, the tables
    // of tags and the run's factor of the start year.
    void UseSource(std::unique_ptr<CScriptNode> root) { m_sourceRoot = std::move(root); }
    bool HoldsSource() const { return m_sourceRoot != nullptr; }
    CScriptNode* TargetRoot() const { return m_save->m_document.m_root.get(); }
    void UseTargetHeader(CScriptNode* header, CScriptNode* pop)
    {
        m_targetHeader = header;
        m_targetPop = pop;
    }
    void UseTagMaps(TagMap tags, TagMap mothers)
    {
        m_tagMap = std::move(tags);
        m_mergeMap = std::move(mothers);
    }
    const TagMap& TagsOf() const { return m_tagMap; }
    const TagMap& MothersOf() const { return m_mergeMap; }
    void SetYearFactor(double factor) { m_yearFactor = factor; }
    double YearFactor() const { return m_yearFactor; }
    // The source entries ReadSaveHeader found.
    const CScriptNode* SourceName() const { return m_sourceName; }
    const CScriptNode* SourceHeader() const { return m_sourceHeader; }
    const CScriptNode* SourceSelectable() const { return m_sourceSelectable; }
    // The setup tables the Read steps found.
    const CScriptNode* TagConversionTable() const { return m_tagConversionTable; }
    const CScriptNode* MotherMergeTable() const { return m_motherMergeTable; }
    const CScriptNode* CultureTable() const { return m_cultureTable; }
    const CScriptNode* ProvinceCultureTable() const { return m_provinceCultureTable; }
    std::array<const CScriptNode*, 5> FactoryCategories() const
    {
        return {m_weaponCategory, m_navalCategory, m_refineryCategory, m_goodsCategory,
                m_luxuryCategory};
    }
    // The save's province records the cities have not used, and the Orvane
    // provinces converted so far.
    void UseProvinceCultures(std::vector<ProvinceCulture> records)
    {
        m_provinceCultures = std::move(records);
    }
    const std::vector<ProvinceCulture>& ProvinceCultures() const { return m_provinceCultures; }
    void UseConvertedProvinces(std::vector<std::int32_t> provinces)
    {
        m_convertedProvinces = std::move(provinces);
    }
    const std::vector<std::int32_t>& ConvertedProvinces() const { return m_convertedProvinces; }
    // The number the next object takes, and where numbering goes on from.
    std::int32_t NextId() const { return m_lastId + 1; }
    void NumberFrom(std::int32_t next) { m_lastId = next - 1; }
    void UseCultureTables(const CScriptNode* cultures, const CScriptNode* provinceCultures)
    {
        m_cultureTable = cultures;
        m_provinceCultureTable = provinceCultures;
    }

    // header.cpp
    void ReadSaveHeader();
    void ReadStartYear();
    void BuildSelectable(CScriptNode* selectable);
    // Adds the country's block to the target header once, when the source
    // header has one; both headers are looked up through their indexes.
    void AddHeaderCountry(const std::string& tag, bool mapped, const CFirstMatchIndex& sourceHeader,
                          CFirstMatchIndex& targetHeader);
    void SetPopTotal(std::int32_t total);

    // tables.cpp
    void ReadCountryTables(const CScriptFile& countries);
    void ReadFactoryCategories(const CScriptFile& factories);
    void BuildTagMaps();
    void ReadCultureTables(const CScriptFile& cultures);

    // includes.cpp
    void AddPopIncludes();

    // technology.cpp
    void ConvertTechnology(CScriptNode* target, CScriptNode* source,
                           std::pair<std::int32_t, std::int32_t>& landNaval,
                           std::pair<std::int32_t, std::int32_t>& tradeInfra);
    std::vector<std::int32_t> BuildTechApps(std::int32_t land, std::int32_t naval,
                                            std::int32_t trade, std::int32_t infra);
    void AddStartingGoods(CScriptNode* resources, std::int32_t infra);

    // countries.cpp
    // Every country with a template, then the rest merged into their mothers
    // or dropped (see ConvertWithTemplates and MergeOrDropRest).
    void ConvertCountries(const CProvinceMap& provinces, const CScriptFile& countries);
    void ConvertCountry(const CProvinceMap& provinces, CScriptNode* target, CScriptNode* source,
                        const CScriptNode* templateBlock);
    // FindNodes(source, name, DepthUnlimited), taken from the walk of the
    // country ConvertCountry is converting when the source is that country.
    std::vector<CScriptNode*> NodesBelow(CScriptNode* source, const std::string& name) const;
    void MergeProvinceLists(const CProvinceMap& provinces, CScriptNode* target,
                            CScriptNode* source);
    // The same into the target's lists as TargetProvinceLists found them.
    void MergeProvinceLists(const CProvinceMap& provinces, CScriptNode* target,
                            const std::array<CScriptNode*, 3>& targetLists, CScriptNode* source);
    // The first direct entry of the target for each of m_targetProvinceLists, or null.
    std::array<CScriptNode*, 3> TargetProvinceLists(CScriptNode* target) const;
    // Tells the observer of the numbers in the source's province lists that the
    // mapping lacks, once for each place the save lists them.
    void ReportUnmappedLists(const CProvinceMap& provinces, CScriptNode* source);
    void CopyProvinceList(const CProvinceMap& provinces, CScriptNode* target, CScriptNode* source,
                          const std::string& sourceKey, const std::string& targetKey);
    // The same into `to`, the target's list of that key.
    void CopyProvinceList(const CProvinceMap& provinces, CScriptNode* target, CScriptNode* to,
                          CScriptNode* source, const std::string& sourceKey,
                          const std::string& targetKey);
    void CollectNationalProvinces(const CProvinceMap& provinces, CScriptNode* source,
                                  std::vector<ProvincePair>& nationalProvinces);
    void ConvertCapital(const CProvinceMap& provinces, CScriptNode* target, CScriptNode* source,
                        std::optional<ProvincePair>& capital);

    // politics.cpp
    static std::string MapReligion(const std::string& religion);
    static std::int32_t ReligionLiteracyBonus(const std::string& religion);
    void ConvertReligion(CScriptNode* target, CScriptNode* source);
    void ConvertPolicies(CScriptNode* target, CScriptNode* source, std::int32_t trade,
                         std::int32_t infra);

    // finances.cpp
    void ConvertBadboy(CScriptNode* target, CScriptNode* source);
    void ConvertDiplomats(CScriptNode* target, CScriptNode* source);
    void ConvertTreasury(CScriptNode* target, CScriptNode* source);
    void ConvertPrestige(CScriptNode* target, CScriptNode* source);

    // diplomacy.cpp
    void ConvertDiplomacy(CScriptNode* target, CScriptNode* source);
    // The relations below the source with the keys ConvertDiplomacy reads, and
    // the nodes of the other names, in one walk.
    static CNestedMatches FindRelations(CScriptNode* source,
                                        std::initializer_list<std::string_view> listed = {});
    // Numbers the mothers of the tag maps for the marks of every country: once
    // a run, before its first relation, as the maps stay the same from then on.
    void PrepareRelations();
    // What a relation with that partner tag becomes, worked out once per tag.
    RelationPartner FindRelationPartner(std::string_view partner);

    // factories.cpp
    void ConvertManufactories(CScriptNode* target, CScriptNode* source,
                              const std::optional<ProvincePair>& capital,
                              const std::vector<ProvincePair>& nationalProvinces,
                              std::int32_t trade, std::int32_t infra);
    void BuildFactories(CScriptNode* target, const std::vector<FactorySite>& sites,
                        std::int32_t trade, std::int32_t infra,
                        const std::optional<ProvincePair>& capital);
    void AddFactory(CScriptNode* target, const std::string& type, std::int32_t province);

    // armies.cpp
    void ConvertArmies(const CProvinceMap& provinces, CScriptNode* target, CScriptNode* source,
                       std::int32_t land, std::int32_t naval);
    void ConvertUnits(const CProvinceMap& provinces, CScriptNode* target, CScriptNode* source,
                      UnitSort& sort);
    // False once the run may number no more objects.
    bool AddUnit(CScriptNode* target, std::int32_t location,
                 const std::array<std::int32_t, 3>& divisions, const std::string& culture,
                 const std::string& name, UnitSort& sort);
    // `number` is the division's in its sort, counted on when it is built.
    bool AddDivision(CScriptNode* division, std::int32_t location, const std::string& type,
                     const std::string& culture, std::int32_t& number);
    static std::int32_t RoundCount(double count);

    // provinces.cpp
    // The cities of every country with a template, in save order; the save's
    // province records they use up leave m_provinceCultures.
    void ConvertCities(const CProvinceMap& provinces, const CScriptFile& countries);
    void BuildProvince(const CProvinceMap& provinces, double population, std::int32_t sourceId,
                       const ProvincePeople& people, const CityBuildings& buildings,
                       std::int32_t fortLevel);
    void ConvertRemainingProvinces(const CProvinceMap& provinces);
    // What a city's population is multiplied by before the year factor.
    double PopulationFactor(std::int32_t province) const;

    // pops.cpp
    // `position` is the province's place in its mapping entry, from 0.
    void GeneratePops(CScriptNode* province, double population, std::int32_t targetId,
                      const ProvincePeople& people, const CityBuildings& buildings,
                      std::int32_t position);
    void SplitPopulation(CScriptNode* province, double population, const ProvincePeople& people,
                         const CityBuildings& buildings, std::int32_t position);
    void AddPopGroup(CScriptNode* province, const PopType& type, const std::string& culture,
                     const std::string& religion, double size);
    // False once the run may number no more objects. While Convert plans the
    // POPs, the POP is numbered and counted but only planned (see CPopPlan).
    bool AddPop(CScriptNode* province, const PopType& type, const std::string& culture,
                const std::string& religion, double size);

    // culture_rules.cpp
    std::string CityCulture(const std::string& countryCulture, const std::string& sourceCulture,
                            std::int32_t province);
    std::string TableCulture(const std::string& countryCulture, const std::string& tableCulture);

    // Counts an error of the run, prints "Conversion: " + the reason among the
    // first eleven error lines and tells the observer. The reason names what is
    // missing and where: the key, the country tag, the setup file.
    void CountConversionError(const std::string& reason);
    // Adds the id block of an object numbered by TakeId.
    void AddObjectId(CScriptNode* parent, double type, std::int32_t id);

private:
    struct CityLookups;
    struct LeftCountries;
    class CCountryWorkers;
    class CEffectObserver;
    // A country of the save, and what the run does with it.
    struct CountryPlan
    {
        // Its place among the save's top-level entries.
        std::size_t index = 0;
        CScriptNode* source = nullptr;
        // No tag: skipped.
        bool tagged = false;
        std::string sourceTag;
        const std::string* targetTag = nullptr;
        // Null for a country left to MergeOrDropRest.
        const CScriptNode* templateBlock = nullptr;
    };
    // What a country converted on a worker did to the run, in the order this
    // thread takes it over: the run's totals when it began and when it ended,
    // what it reported (an error, or a call of the observer), and the id
    // entries of the objects it numbered.
    struct CountryApart
    {
        struct Totals
        {
            CGrowthBudget growth;
            std::int32_t lastId = 0;
            std::int32_t techEntries = 0;
        };
        struct Effect
        {
            // Empty for a call of the observer.
            std::string error;
            std::function<void(CConversionObserver&)> told;
        };
        Totals from;
        Totals to;
        std::unique_ptr<CScriptNode> country;
        std::vector<Effect> effects;
        std::vector<CScriptNode*> ids;
        std::uint64_t nonFinite = 0;
        // A bound refused something, or the conversion threw.
        bool refused = false;
    };
    // The countries of the save in save order, and what becomes of each.
    std::vector<CountryPlan> PlanCountries(const CFirstMatchIndex& templates) const;
    // The threads the run's steps use (see SetThreads), or 1 where no
    // workers run: on the page and on Windows.
    std::size_t WorkerThreads() const;
    // Workers converting the countries to convert ahead of the commits, or
    // null when the run converts them on this thread alone.
    std::unique_ptr<CCountryWorkers> StartCountryWorkers(const CProvinceMap& provinces,
                                                         const std::vector<CountryPlan>& plan);
    // Takes this worker's setup from the run: the tables and bounds its steps read.
    void ShareSetupOf(const CSaveConverter& run);
    // A country converted on a worker apart from the run, from the run's
    // totals as they were when it began.
    CountryApart ConvertApart(const CProvinceMap& provinces, CScriptNode* source,
                              const CScriptNode* templateBlock, const CountryApart::Totals& from);
    // Adds the next country the workers converted as this thread would have:
    // its effects replayed, its objects renumbered. Null, and the country left
    // to this thread, when it could differ from what this thread would build.
    CScriptNode* CommitCountry(CCountryWorkers& workers, const CScriptNode* templateBlock);
    // The countries of the save with a template, converted in save order; the
    // others go to `left`, with no more of each than the rest of the run reads.
    // False when the run stopped (cancelled, or beyond its budget).
    bool ConvertWithTemplates(const CProvinceMap& provinces, const CFirstMatchIndex& templates,
                              LeftCountries& left);
    // Each country left joins its mother, builds it from the mother's
    // template when it is not there yet, or is dropped.
    void MergeOrDropRest(const CProvinceMap& provinces, const CFirstMatchIndex& templates,
                         const LeftCountries& left);
    // A country built from the template, as the last top-level entry.
    CScriptNode* AddCountry(const CProvinceMap& provinces, CScriptNode* source,
                            const CScriptNode* templateBlock);
    // Adds the tag to the header's list of selectable countries, if it has one.
    void ListSelectable(CScriptNode* selectable, const std::string& tag);
    // Frees the source save and forgets the members that borrow from it.
    void ReleaseSource();
    // The steps of Convert: the save's name, the header and the Globaldata
    // entry; the Includes.txt entries, or those of POP conversion; the check
    // for numbers that are not finite and the observer's totals.
    void BuildHeader(const SetupDocuments& setup, PopConversion pop);
    void AddIncludes(const CScriptFile& includes, PopConversion pop);
    void FinishRun(std::uint64_t nonFiniteBefore, std::optional<std::int32_t> popTotal);
    // One country's cities, as its walk found them, with the lookups every
    // country's cities share.
    void ConvertCountryCities(const CProvinceMap& provinces, const CScriptNode* templateBlock,
                              CScriptNode* country, const std::vector<CitySite>& cities,
                              CityLookups& lookups);
    // True while `number` is within MaxNumberedObjects and the run within its
    // budget; the first refusal counts one error and stops every later object
    // of the run.
    bool MayNumber(std::int32_t number);
    // The next number for an object (a POP, factory, unit or division), or
    // nothing once the run may number no more (see MayNumber).
    std::optional<std::int32_t> TakeId();
    // True while what the run has built is within its budget; the first refusal counts one error,
    // and from then on the run builds nothing more.
    bool WithinBudget();
    // Counts a setup entry just copied (its text counted from `bytesBefore`
    // on) as at least the bytes it writes, indentation included: a deeply
    // nested entry writes far more than it holds.
    void CountWrittenCopy(const CScriptNode& entry, std::uint64_t bytesBefore);
    // The culture group of that name in m_cultureTable, as FindFirst at depth 1
    // finds it, and whether a group lists a culture: looked up per city, so the
    // groups are indexed the first time and again whenever the table changes.
    const CScriptNode* CultureGroup(const std::string& name);
    bool GroupLists(const CScriptNode* group, const std::string& culture);
    // The value of `tag` in the map, or the empty string.
    static const std::string& MapValue(const TagMap& map, const std::string& tag);
    // A top-level entry of a setup document (named `file` in the reason) that
    // the run cannot do without; a missing one counts an error.
    const CScriptNode* FindRequired(const CScriptFile& document, const char* file,
                                    const std::string& name);

    struct CultureGroupIndex
    {
        const CScriptNode* table = nullptr;
        CFirstMatchIndex groups;
        std::unordered_map<const CScriptNode*, std::unordered_set<std::string_view>> lists;
    };
    CultureGroupIndex m_cultureGroups;
    // The partners of the relations met so far, and the mothers (with the
    // empty text of no mother) as marks of the country being written.
    CTextTable<RelationPartner> m_relationPartners;
    CTextMarks m_mothers;
    // On a worker, the run's partners of every tag of its maps, looked up
    // first: one table for all workers, filled before they start.
    const CTextTable<RelationPartner>* m_sharedPartners = nullptr;
    // The walk of the country ConvertCountry is converting, while it does.
    const CNestedMatches* m_countryWalk = nullptr;
    // On a worker, what the country being converted does to the run.
    CountryApart* m_apart = nullptr;
    std::size_t m_threads = DefaultThreads();
    // Numbers that are not finite which workers added to the converted save.
    std::uint64_t m_nonFiniteApart = 0;
    // The template each converted country was built from, for reasons that name it.
    std::unordered_map<const CScriptNode*, std::string_view> m_templateNames;
    // What the run has built, counted while Convert runs.
    CGrowthBudget m_growth;
    // The written size of each setup entry copied, by entry.
    std::unordered_map<const CScriptNode*, std::uint64_t> m_writtenSizes;
    std::uint64_t m_maxNodes = MaxOutputNodes;
    std::uint64_t m_maxBytes = MaxOutputBytes;
    bool m_budgetReached = false;
    // Told of the run: the one Convert is given, or one that does nothing.
    CConversionObserver m_unobserved;
    CConversionObserver* m_observer = &m_unobserved;
    CProgress* m_progress = nullptr;
    CRunErrors m_errorLog;
    // The save being built: its tree, and the POPs Convert plans for it.
    std::unique_ptr<CConvertedSave> m_save = std::make_unique<CConvertedSave>();
    bool m_planPops = false;
    // The culture of the last POP added, quoted: a province's POPs mostly share it.
    std::string m_popCulture, m_quotedPopCulture;
    // The last number an object took (see TakeId).
    std::int32_t m_lastId = 0;
    std::unique_ptr<CScriptNode> m_sourceRoot;
    CScriptNode* m_sourceName = nullptr;
    CScriptNode* m_sourceHeader = nullptr;
    CScriptNode* m_sourceSelectable = nullptr;
    const CScriptNode* m_tagConversionTable = nullptr;
    CScriptNode* m_targetHeader = nullptr;
    // The header's "pop" entry that the POP total goes to (POP conversion only).
    CScriptNode* m_targetPop = nullptr;
    const CScriptNode* m_motherMergeTable = nullptr;
    const CScriptNode* m_weaponCategory = nullptr;
    const CScriptNode* m_navalCategory = nullptr;
    const CScriptNode* m_refineryCategory = nullptr;
    const CScriptNode* m_goodsCategory = nullptr;
    const CScriptNode* m_luxuryCategory = nullptr;
    TagMap m_tagMap;
    TagMap m_mergeMap;
    // The maps the relations of a country read: the run's own, on a worker too.
    const TagMap* m_relationTags = &m_tagMap;
    const TagMap* m_relationMothers = &m_mergeMap;
    const std::array<std::string, 3> m_sourceProvinceLists;
    const std::array<std::string, 3> m_targetProvinceLists;
    const std::array<std::string, 4> m_techAreas;
    const CScriptNode* m_provinceCultureTable = nullptr;
    const CScriptNode* m_cultureTable = nullptr;
    std::vector<ProvinceCulture> m_provinceCultures;
    // The save's countries, counted with its province records, for the progress.
    std::uint64_t m_sourceCountries = 0;
    std::vector<std::int32_t> m_convertedProvinces;
    double m_yearFactor = 1.0;

    std::int32_t m_techEntries = 0;
    bool m_objectLimitReached = false;
    bool m_techLimitReached = false;
};
