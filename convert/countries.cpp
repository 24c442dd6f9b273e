#include "convert/country_workers.h"
#include "convert/data_check.h"
#include "convert/node_queries.h"
#include "convert/save_converter.h"

#include <array>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace
{
// Lends the walk of a country to its steps, and takes it back on every way out.
class CLentWalk
{
public:
    CLentWalk(const CNestedMatches*& lent, const CNestedMatches& walk) : m_lent(lent)
    {
        lent = &walk;
    }
    ~CLentWalk() { m_lent = nullptr; }
    CLentWalk(const CLentWalk&) = delete;
    CLentWalk& operator=(const CLentWalk&) = delete;

private:
    const CNestedMatches*& m_lent;
};

// The first value of a country's first direct "tag".
std::string CountryTag(const CScriptNode* country)
{
    return FirstWord(FindFirst(country, "tag", 0));
}

// A copy of what merging a country into its mother, or dropping it, reads of
// the country block: its first direct entry of each name it looks up.
std::unique_ptr<CScriptNode> MergedEntries(const CScriptNode& country)
{
    auto copy = std::make_unique<CScriptNode>();
    copy->m_parent = country.m_parent;
    copy->SetName(country.Name());
    copy->m_kind = country.m_kind;
    copy->m_state = country.m_state;
    copy->m_noBraces = country.m_noBraces;
    for (const char* name : {"tag", "ownedprovinces", "nationalprovinces"})
    {
        if (const CScriptNode* entry = FindFirst(&country, name, 0))
            copy->AppendChild(entry->Clone())->m_parent = copy.get();
    }
    return copy;
}
} // namespace

namespace
{
// Which countries left without a template need a whole copy: most only merge
// their province lists into a mother or are dropped; only one that may build
// its mother needs all of it. A mother is there for good once a converted
// country of its tag is, and after the first country to reach it when its
// template names it as its tag: the country built from the template then has
// that tag.
class CCopyRule
{
public:
    CCopyRule(const TagMap& mothers, const CFirstMatchIndex& templates)
        : m_mothers(mothers), m_templates(templates)
    {
    }

    void CountBuilt(const std::string& tag) { m_builtTags.insert(tag); }

    bool NeedsWholeCopy(const CScriptNode& country, const std::string& sourceTag)
    {
        if (country.m_kind != KindBlock)
            return true;
        const auto found = m_mothers.find(sourceTag);
        if (found == m_mothers.end() || found->second.empty() ||
            m_builtTags.contains(found->second))
            return false;
        const std::string& mother = found->second;
        if (m_copiedMothers.insert(mother).second)
            return true;
        const CScriptNode* motherTemplate = m_templates.Find(mother);
        return motherTemplate == nullptr || motherTemplate->m_kind != KindBlock ||
               CountryTag(motherTemplate) != mother;
    }

private:
    const TagMap& m_mothers;
    const CFirstMatchIndex& m_templates;
    std::unordered_set<std::string> m_builtTags;
    std::unordered_set<std::string> m_copiedMothers;
};
} // namespace

// The countries ConvertWithTemplates leaves, in save order. Their copies are
// made apart from the converted save, and the save's own released, since in
// place they would keep every block of memory they share with converted ones,
// and the copies every block they shared with the save.
struct CSaveConverter::LeftCountries
{
    std::vector<std::unique_ptr<CScriptNode>> countries;
    CSideBlocks copies;
};

void CSaveConverter::ConvertCountries(const CProvinceMap& provinces, const CScriptFile& countries)
{
    const CFirstMatchIndex templates(countries.m_root.get(), 0);
    PrepareRelations();
    LeftCountries left;
    if (ConvertWithTemplates(provinces, templates, left))
        MergeOrDropRest(provinces, templates, left);
}

CScriptNode* CSaveConverter::AddCountry(const CProvinceMap& provinces, CScriptNode* source,
                                        const CScriptNode* templateBlock)
{
    CScriptNode* country = TargetRoot()->AddBlock("country");
    ConvertCountry(provinces, country, source, templateBlock);
    return country;
}

std::vector<CSaveConverter::CountryPlan>
CSaveConverter::PlanCountries(const CFirstMatchIndex& templates) const
{
    std::vector<CountryPlan> plan;
    const std::span<CScriptNode* const> entries = m_sourceRoot->Children();
    for (std::size_t index = 0; index < entries.size(); ++index)
    {
        CScriptNode* country = entries[index];
        if (country->Name() != "country")
            continue;
        CountryPlan& planned = plan.emplace_back();
        planned.index = index;
        planned.source = country;
        const CScriptNode* tag = FindFirst(country, "tag", 0);
        if (tag == nullptr)
            continue;
        planned.tagged = true;
        planned.sourceTag = FirstWord(tag);
        planned.targetTag = &MapValue(m_tagMap, planned.sourceTag);
        planned.templateBlock = templates.Find(*planned.targetTag);
    }
    return plan;
}

bool CSaveConverter::ConvertWithTemplates(const CProvinceMap& provinces,
                                          const CFirstMatchIndex& templates, LeftCountries& left)
{
    CScriptNode* const sourceRoot = m_sourceRoot.get();
    CCopyRule copyRule(m_mergeMap, templates);
    std::uint64_t countriesSeen = 0;
    if (m_progress)
        m_progress->Begin(CProgress::StageConverting, m_sourceCountries);
    const std::vector<CountryPlan> plan = PlanCountries(templates);
    std::unique_ptr<CCountryWorkers> workers = StartCountryWorkers(provinces, plan);
    // Nothing reads a country again once it is converted or copied: its
    // memory goes to what is built next. The workers release those the run
    // is done with while they run.
    const auto release = [&](const CountryPlan& planned)
    {
        if (workers)
            workers->Passed(static_cast<std::size_t>(&planned - plan.data()) + 1);
        else
            sourceRoot->ReleaseChild(planned.index);
    };
    for (const CountryPlan& planned : plan)
    {
        CScriptNode* country = planned.source;
        // A cancelled run stops here and is not written.
        if (m_progress)
        {
            if (m_progress->IsCancelled())
                return false;
            m_progress->SetDone(countriesSeen++);
        }
        if (!planned.tagged)
        {
            m_observer->OnCountrySkipped();
            continue;
        }
        if (planned.templateBlock == nullptr)
        {
            {
                // A copy of the save's, not built for the converted save.
                const CGrowthScope uncounted(nullptr);
                const CSideBlocks::CUse apart(left.copies);
                left.countries.push_back(copyRule.NeedsWholeCopy(*country, planned.sourceTag)
                                             ? country->Clone()
                                             : MergedEntries(*country));
            }
            release(planned);
            continue;
        }
        // Once the run reaches its budget, no country is added.
        if (!WithinBudget())
            return false;
        m_observer->OnCountryConverted(planned.sourceTag, *planned.targetTag);
        CScriptNode* built = workers ? CommitCountry(*workers, planned.templateBlock) : nullptr;
        if (built == nullptr)
        {
            // From a country the workers could not convert exactly, the run
            // goes on in order on this thread.
            workers.reset();
            built = AddCountry(provinces, country, planned.templateBlock);
        }
        copyRule.CountBuilt(CountryTag(built));
        release(planned);
    }
    return true;
}

void CSaveConverter::MergeOrDropRest(const CProvinceMap& provinces,
                                     const CFirstMatchIndex& templates, const LeftCountries& left)
{
    // Countries without a Selmark counterpart join their mother country: the
    // first converted country of that tag. Tags do not change once a country
    // is built, and new ones come last, so the first of each tag stays first.
    std::unordered_map<std::string, CScriptNode*> countryByTag;
    // The lists of a mother, found once for all the countries merging into it:
    // its entries are only appended to, so the first of each name stays first.
    std::unordered_map<CScriptNode*, std::array<CScriptNode*, 3>> motherLists;
    // The header's list of selectable countries, found once: it comes before
    // every country, and whatever is added later comes after it.
    std::optional<CScriptNode*> selectable;
    for (CScriptNode* target : FindNodes(TargetRoot(), "country", 0))
        countryByTag.try_emplace(CountryTag(target), target);
    for (const std::unique_ptr<CScriptNode>& held : left.countries)
    {
        CScriptNode* country = held.get();
        const std::string& mother = MapValue(m_mergeMap, CountryTag(country));
        if (mother.empty())
        {
            m_observer->OnCountryDropped(CountryTag(country), DropNoTemplate,
                                         MapValue(m_tagMap, CountryTag(country)));
            continue;
        }
        if (const auto existing = countryByTag.find(mother); existing != countryByTag.end())
        {
            m_observer->OnCountryMerged(CountryTag(country), mother);
            auto [lists, made] = motherLists.try_emplace(existing->second);
            if (made)
                lists->second = TargetProvinceLists(existing->second);
            MergeProvinceLists(provinces, existing->second, lists->second, country);
            continue;
        }
        const CScriptNode* templateBlock = templates.Find(mother);
        if (templateBlock == nullptr)
        {
            m_observer->OnCountryDropped(CountryTag(country), DropMotherWithoutTemplate, mother);
            continue;
        }
        if (!WithinBudget())
            return;
        m_observer->OnMotherCreated(CountryTag(country), mother);
        // The first country to reach a mother that is not there yet builds it.
        CScriptNode* built = AddCountry(provinces, country, templateBlock);
        countryByTag.try_emplace(CountryTag(built), built);
        if (!selectable)
            selectable = FindFirst(TargetRoot(), "selectable", DepthUnlimited);
        ListSelectable(*selectable, mother);
    }
}

void CSaveConverter::ListSelectable(CScriptNode* selectable, const std::string& tag)
{
    if (selectable == nullptr)
        return;
    if (selectable->Accepts(KindWords))
        selectable->AddString(KindWords, tag);
    else
        CountConversionError("Header.txt: template " + std::string(m_targetHeader->Name()) +
                             " has a \"selectable\" that is not a list of words");
}

void CSaveConverter::ConvertCountry(const CProvinceMap& provinces, CScriptNode* target,
                                    CScriptNode* source, const CScriptNode* templateBlock)
{
    m_templateNames[target] = templateBlock->Name();
    // The country's entries are added to the template's: a value would be replaced.
    if (templateBlock->Accepts(KindBlock))
    {
        const std::uint64_t before = m_growth.m_bytes;
        templateBlock->CopyInto(target, DepthUnlimited);
        CountWrittenCopy(*templateBlock, before);
    }
    else
        CountConversionError(NotABlockText("Countries.txt", templateBlock->Name()));
    // The relations, and the entries the steps below look for anywhere in the
    // country, found in one walk.
    const CNestedMatches walk = FindRelations(source, {"loan", "city", "landunit", "navalunit"});
    const CLentWalk lent(m_countryWalk, walk);
    ConvertReligion(target, source);
    ConvertBadboy(target, source);
    ConvertDiplomats(target, source);
    std::pair<std::int32_t, std::int32_t> landNaval;
    std::pair<std::int32_t, std::int32_t> tradeInfra;
    ConvertTechnology(target, source, landNaval, tradeInfra);
    ConvertPolicies(target, source, tradeInfra.first, tradeInfra.second);
    for (const std::string& list : m_targetProvinceLists)
        target->AddBlock(list);
    MergeProvinceLists(provinces, target, source);
    std::vector<ProvincePair> nationalProvinces;
    CollectNationalProvinces(provinces, source, nationalProvinces);
    std::optional<ProvincePair> capital;
    ConvertCapital(provinces, target, source, capital);
    ConvertTreasury(target, source);
    ConvertPrestige(target, source);
    ConvertDiplomacy(target, source);
    ConvertManufactories(target, source, capital, nationalProvinces, tradeInfra.first,
                         tradeInfra.second);
    ConvertArmies(provinces, target, source, landNaval.first, landNaval.second);
}

std::vector<CScriptNode*> CSaveConverter::NodesBelow(CScriptNode* source,
                                                     const std::string& name) const
{
    if (m_countryWalk != nullptr && m_countryWalk->Root() == source)
    {
        if (const std::vector<CScriptNode*>* nodes = m_countryWalk->Listed(name))
            return *nodes;
    }
    return FindNodes(source, name, DepthUnlimited);
}

void CSaveConverter::MergeProvinceLists(const CProvinceMap& provinces, CScriptNode* target,
                                        CScriptNode* source)
{
    MergeProvinceLists(provinces, target, TargetProvinceLists(target), source);
}

void CSaveConverter::MergeProvinceLists(const CProvinceMap& provinces, CScriptNode* target,
                                        const std::array<CScriptNode*, 3>& targetLists,
                                        CScriptNode* source)
{
    ReportUnmappedLists(provinces, source);
    for (std::size_t i = 0; i < m_sourceProvinceLists.size(); ++i)
        CopyProvinceList(provinces, target, targetLists[i], source, m_sourceProvinceLists[i],
                         m_targetProvinceLists[i]);
}

std::array<CScriptNode*, 3> CSaveConverter::TargetProvinceLists(CScriptNode* target) const
{
    // A list the template provides is filled rather than the empty one added after it.
    std::array<CScriptNode*, 3> lists{};
    for (std::size_t i = 0; i < lists.size(); ++i)
        lists[i] = FindFirst(target, m_targetProvinceLists[i], 0);
    return lists;
}

void CSaveConverter::ReportUnmappedLists(const CProvinceMap& provinces, CScriptNode* source)
{
    // The owned list fills two Selmark lists but is one place of the save.
    for (const char* key : {"ownedprovinces", "nationalprovinces"})
    {
        const CScriptNode* list = FindFirst(source, key, 0);
        if (list == nullptr || list->m_kind != KindNumbers)
            continue;
        for (const double value : list->Numbers())
        {
            if (provinces.Lookup(TruncateToInt32(value)) == nullptr)
                m_observer->OnProvinceUnmapped(TruncateToInt32(value));
        }
    }
}

void CSaveConverter::CopyProvinceList(const CProvinceMap& provinces, CScriptNode* target,
                                      CScriptNode* source, const std::string& sourceKey,
                                      const std::string& targetKey)
{
    CopyProvinceList(provinces, target, FindFirst(target, targetKey, 0), source, sourceKey,
                     targetKey);
}

void CSaveConverter::CopyProvinceList(const CProvinceMap& provinces, CScriptNode* target,
                                      CScriptNode* to, CScriptNode* source,
                                      const std::string& sourceKey, const std::string& targetKey)
{
    CScriptNode* from = FindFirst(source, sourceKey, 0);
    if (from == nullptr || to == nullptr || from->m_kind != KindNumbers)
        return;
    for (const double value : from->Numbers())
    {
        if (!WithinBudget())
            return;
        const ProvinceEntry* entry = provinces.Lookup(TruncateToInt32(value));
        if (entry == nullptr)
            continue;
        // A list the template gives as words or entries would lose them.
        if (!to->Accepts(KindNumbers))
        {
            const auto name = m_templateNames.find(target);
            CountConversionError(NotANumberListText(
                name != m_templateNames.end() ? std::string(name->second) : CountryTag(target),
                targetKey));
            return;
        }
        for (const std::int16_t id : entry->targetIds)
            to->AddNumber(id);
    }
}

void CSaveConverter::CollectNationalProvinces(const CProvinceMap& provinces, CScriptNode* source,
                                              std::vector<ProvincePair>& nationalProvinces)
{
    const CScriptNode* list = FindFirst(source, "nationalprovinces", 0);
    if (list == nullptr || list->m_kind != KindNumbers)
        return;
    for (const double value : list->Numbers())
    {
        const std::int32_t id = TruncateToInt32(value);
        if (const ProvinceEntry* entry = provinces.Lookup(id))
            nationalProvinces.push_back({id, entry->targetIds.front()});
    }
}

void CSaveConverter::ConvertCapital(const CProvinceMap& provinces, CScriptNode* target,
                                    CScriptNode* source, std::optional<ProvincePair>& capital)
{
    for (CScriptNode* city : FindNodes(source, "city", 0))
    {
        if (FirstWord(FindFirst(city, "capital", 0)) != "yes")
            continue;
        // Only the first capital city counts, even when it has no usable location.
        const std::optional<double> location = FirstNumber(FindFirst(city, "location", 0));
        if (!location)
            return;
        const std::int32_t id = TruncateToInt32(*location);
        if (const ProvinceEntry* entry = provinces.Lookup(id))
        {
            const std::int32_t targetId = entry->targetIds.front();
            target->AddValue("capital", targetId);
            capital = ProvincePair{id, targetId};
        }
        else
            m_observer->OnProvinceUnmapped(id);
        return;
    }
}
