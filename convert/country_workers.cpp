#include "convert/country_workers.h"

#include <algorithm>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace
{
// Whether workers convert countries here at all. The page runs without
// threads of its own. On Windows a worker that had freed the nodes of
// other threads' blocks could crash in the teardown of its thread-local
// storage as it ended, which the node blocks' hand-back at a thread's end
// does not survive there.
#if defined(__EMSCRIPTEN__) || defined(_WIN32)
constexpr bool WorkersConvert = false;
#else
constexpr bool WorkersConvert = true;
#endif
} // namespace

std::size_t CSaveConverter::DefaultThreads()
{
    if (!WorkersConvert)
        return 1;
    // Past eight, what the run does itself (the countries left to merge,
    // taking the others over) is what the loop waits for.
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}

std::size_t CSaveConverter::WorkerThreads() const
{
    return WorkersConvert ? m_threads : 1;
}

// Keeps what a worker's steps tell the observer, for the run to tell its own:
// the calls the steps of a country make (the run makes the others itself).
class CSaveConverter::CEffectObserver : public CConversionObserver
{
public:
    explicit CEffectObserver(CSaveConverter& worker) : m_worker(worker) {}

    void OnProvinceUnmapped(std::int32_t province) override
    {
        Keep([=](CConversionObserver& to) { to.OnProvinceUnmapped(province); });
    }
    void OnRelationDropped(const std::string& country, const std::string& partner,
                           RelationDrop reason) override
    {
        Keep([=](CConversionObserver& to) { to.OnRelationDropped(country, partner, reason); });
    }
    void OnUnitSkipped(const std::string& country, const std::string& unitKey,
                       const std::string& name, UnitSkip reason) override
    {
        Keep([=](CConversionObserver& to) { to.OnUnitSkipped(country, unitKey, name, reason); });
    }

private:
    void Keep(std::function<void(CConversionObserver&)> told)
    {
        m_worker.m_apart->effects.push_back({{}, std::move(told)});
    }

    CSaveConverter& m_worker;
};

CSaveConverter::CCountryWorkers::CCountryWorkers(CSaveConverter& run, const CProvinceMap& provinces,
                                                 const std::vector<CountryPlan>& plan,
                                                 CScriptNode& source)
    : m_provinces(provinces), m_observed(run.m_observer != &run.m_unobserved), m_plan(plan),
      m_source(source),
      m_slots(static_cast<std::size_t>(std::count_if(plan.begin(), plan.end(),
                                                     [](const CountryPlan& planned)
                                                     { return planned.templateBlock != nullptr; })))
{
    std::size_t slot = 0;
    for (const CountryPlan& planned : plan)
    {
        if (planned.templateBlock != nullptr)
            m_slots[slot++].planned = &planned;
    }
    m_nodes = run.m_growth.m_nodes;
    m_bytes = run.m_growth.m_bytes;
    m_lastId = run.m_lastId;
    m_techEntries = run.m_techEntries;
}

CSaveConverter::CCountryWorkers::~CCountryWorkers()
{
    m_stopping = true;
    ++m_wake;
    m_wake.notify_all();
    m_threads.clear();
    ReleasePassed();
}

void CSaveConverter::CCountryWorkers::ReleasePassed()
{
    for (std::size_t next = m_released; next < m_passed; next = m_released)
    {
        // A country without a tag stays, as it does on one thread.
        if (!m_released.compare_exchange_weak(next, next + 1) || !m_plan[next].tagged)
            continue;
        try
        {
            m_source.ReleaseChild(m_plan[next].index);
        }
        catch (const std::bad_alloc&)
        {
            // The stand-in left in its place found no memory: the country
            // stays. Nothing may leave a worker, and the run meets the lack
            // of memory itself.
        }
    }
}

bool CSaveConverter::CCountryWorkers::Start(CSaveConverter& run, std::size_t threads)
{
    // Enough waiting that a worker held up by a large country holds up no other.
    m_ahead = 4 * threads;
    m_converters.reserve(threads);
    m_threads.reserve(threads);
    try
    {
        while (m_threads.size() < threads)
        {
            CSaveConverter& worker = *m_converters.emplace_back(std::make_unique<CSaveConverter>());
            worker.ShareSetupOf(run);
            m_threads.emplace_back([this, &worker] { Work(worker); });
        }
    }
    catch (const std::system_error&)
    {
        // Fewer threads to be had.
    }
    catch (const std::bad_alloc&)
    {
        // Fewer threads to be had, for want of memory for one.
    }
    return !m_threads.empty();
}

void CSaveConverter::CCountryWorkers::Work(CSaveConverter& worker)
{
    CEffectObserver effects(worker);
    if (m_observed)
        worker.m_observer = &effects;
    for (std::size_t index = m_next++; index < m_slots.size(); index = m_next++)
    {
        // Nothing reads a converted country again: its memory goes to what is built next.
        ReleasePassed();
        while (index >= m_taken + m_ahead && !m_stopping)
        {
            // Counted before the last look at m_taken, so that the run, which
            // counts that on before it looks here, wakes this one.
            const std::uint32_t wake = m_wake;
            ++m_workersWaiting;
            if (index >= m_taken + m_ahead && !m_stopping)
                m_wake.wait(wake);
            --m_workersWaiting;
        }
        if (m_stopping)
            break;
        Slot& slot = m_slots[index];
        const CountryApart::Totals from{{m_nodes, m_bytes}, m_lastId, m_techEntries};
        slot.apart = worker.ConvertApart(m_provinces, slot.planned->source,
                                         slot.planned->templateBlock, from);
        slot.converted = true;
        if (m_runWaiting)
            slot.converted.notify_one();
    }
    worker.m_observer = &worker.m_unobserved;
}

CSaveConverter::CountryApart CSaveConverter::CCountryWorkers::TakeNext()
{
    Slot& slot = m_slots[m_taken];
    if (!slot.converted)
    {
        m_runWaiting = true;
        slot.converted.wait(false);
        m_runWaiting = false;
    }
    return std::move(slot.apart);
}

void CSaveConverter::CCountryWorkers::Taken(const CountryApart::Totals& totals)
{
    m_nodes = totals.growth.m_nodes;
    m_bytes = totals.growth.m_bytes;
    m_lastId = totals.lastId;
    m_techEntries = totals.techEntries;
    // Workers wait until they are half as far ahead, so that they are woken
    // once for many countries.
    if (++m_taken % std::max<std::size_t>(m_ahead / 2, 1) == 0 && m_workersWaiting > 0)
    {
        ++m_wake;
        m_wake.notify_all();
    }
}

std::unique_ptr<CSaveConverter::CCountryWorkers>
CSaveConverter::StartCountryWorkers(const CProvinceMap& provinces,
                                    const std::vector<CountryPlan>& plan)
{
    // A run that reached a bound already goes on as one thread would.
    if (WorkerThreads() <= 1 || m_budgetReached || m_objectLimitReached || m_techLimitReached)
        return nullptr;
    // The workers look the partners of their relations up in the run's table,
    // which holds every tag of the maps from here on, and mothers by the same
    // numbers: theirs are numbered from the same map in the same order.
    for (const TagMap* map : {&m_tagMap, &m_mergeMap})
    {
        for (const auto& entry : *map)
            FindRelationPartner(entry.first);
    }
    auto workers = std::make_unique<CCountryWorkers>(*this, provinces, plan, *m_sourceRoot);
    if (!workers->Start(*this, m_threads))
        return nullptr;
    return workers;
}

void CSaveConverter::ShareSetupOf(const CSaveConverter& run)
{
    m_relationTags = &run.m_tagMap;
    m_relationMothers = &run.m_mergeMap;
    m_sharedPartners = &run.m_relationPartners;
    m_yearFactor = run.m_yearFactor;
    m_weaponCategory = run.m_weaponCategory;
    m_navalCategory = run.m_navalCategory;
    m_refineryCategory = run.m_refineryCategory;
    m_goodsCategory = run.m_goodsCategory;
    m_luxuryCategory = run.m_luxuryCategory;
    m_maxNodes = run.m_maxNodes;
    m_maxBytes = run.m_maxBytes;
    PrepareRelations();
}

CSaveConverter::CountryApart CSaveConverter::ConvertApart(const CProvinceMap& provinces,
                                                          CScriptNode* source,
                                                          const CScriptNode* templateBlock,
                                                          const CountryApart::Totals& from)
{
    // Counted on from the run's totals as they were: the run's own are as
    // large or larger, so a bound this country stays within on a worker, it
    // stays within in the run too, and one it reaches here, the run reaches.
    CountryApart apart;
    apart.from = from;
    m_growth = from.growth;
    m_lastId = from.lastId;
    m_techEntries = from.techEntries;
    m_budgetReached = m_objectLimitReached = m_techLimitReached = false;
    m_apart = &apart;
    const std::uint64_t nonFiniteBefore = NonFiniteNumbersAdded();
    try
    {
        const CGrowthScope counting(&m_growth);
        CScriptNode holder;
        holder.m_kind = KindBlock;
        ConvertCountry(provinces, holder.AddBlock("country"), source, templateBlock);
        apart.country = std::move(holder.TakeChildren().front());
    }
    catch (...)
    {
        // The run converts the country again itself, and meets the failure there.
        apart.refused = true;
    }
    apart.refused = apart.refused || m_budgetReached || m_objectLimitReached || m_techLimitReached;
    apart.to = {m_growth, m_lastId, m_techEntries};
    apart.nonFinite = NonFiniteNumbersAdded() - nonFiniteBefore;
    m_apart = nullptr;
    m_templateNames.clear();
    return apart;
}

CScriptNode* CSaveConverter::CommitCountry(CCountryWorkers& workers,
                                           const CScriptNode* templateBlock)
{
    CountryApart apart = workers.TakeNext();
    const auto grown = [](std::uint64_t total, std::uint64_t from, std::uint64_t to)
    { return total + (to - from); };
    const std::uint64_t nodes =
        grown(m_growth.m_nodes, apart.from.growth.m_nodes, apart.to.growth.m_nodes);
    const std::uint64_t bytes =
        grown(m_growth.m_bytes, apart.from.growth.m_bytes, apart.to.growth.m_bytes);
    const std::int64_t lastId =
        static_cast<std::int64_t>(m_lastId) + (apart.to.lastId - apart.from.lastId);
    const std::int64_t techEntries =
        static_cast<std::int64_t>(m_techEntries) + (apart.to.techEntries - apart.from.techEntries);
    // The counters only grow: a country whose totals stay within every bound
    // passed every check on its way as it would have here.
    if (apart.refused || nodes > m_maxNodes || bytes > m_maxBytes || lastId > MaxNumberedObjects ||
        techEntries > MaxTechEntries)
        return nullptr;
    for (CountryApart::Effect& effect : apart.effects)
    {
        if (effect.told)
            effect.told(*m_observer);
        else
            CountConversionError(effect.error);
    }
    // The worker numbered from the run's last id as it was when it began.
    const std::int32_t shift = m_lastId - apart.from.lastId;
    if (shift != 0)
    {
        const CGrowthScope uncounted(nullptr);
        for (CScriptNode* id : apart.ids)
        {
            const double number = id->Numbers().front() + shift;
            id->Clear();
            id->AddNumber(number);
        }
    }
    m_growth = {nodes, bytes};
    m_lastId = static_cast<std::int32_t>(lastId);
    m_techEntries = static_cast<std::int32_t>(techEntries);
    m_nonFiniteApart += apart.nonFinite;
    CScriptNode* country = TargetRoot()->AppendChild(std::move(apart.country));
    country->m_parent = TargetRoot();
    m_templateNames[country] = templateBlock->Name();
    workers.Taken({m_growth, m_lastId, m_techEntries});
    return country;
}

void CSaveConverter::CountConversionError(const std::string& reason)
{
    if (m_apart != nullptr)
    {
        m_apart->effects.push_back({reason, {}});
        return;
    }
    m_errorLog.PrintErrorLine("Conversion: " + reason);
    m_errorLog.CountError();
    m_observer->OnConversionError(reason);
}

void CSaveConverter::AddObjectId(CScriptNode* parent, double type, std::int32_t id)
{
    CScriptNode* entry = AddIdBlock(parent, type, id);
    if (m_apart != nullptr)
        m_apart->ids.push_back(entry);
}
