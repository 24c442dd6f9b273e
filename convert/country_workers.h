#pragma once

#include "convert/save_converter.h"
#include "script/portable.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

// Threads that convert the countries with a template ahead of the run, each
// apart from the run with a converter of its own, in the order the run takes
// them over. Destroyed, they stop after the country each is converting.
class CSaveConverter::CCountryWorkers
{
public:
    // The countries are those of `source`; a country the run is done with the
    // workers release from it, and the rest of those once they are stopped.
    CCountryWorkers(CSaveConverter& run, const CProvinceMap& provinces,
                    const std::vector<CountryPlan>& plan, CScriptNode& source);
    ~CCountryWorkers();
    CCountryWorkers(const CCountryWorkers&) = delete;
    CCountryWorkers& operator=(const CCountryWorkers&) = delete;

    // Starts up to `threads` workers; false when none could be started.
    bool Start(CSaveConverter& run, std::size_t threads);
    // The next country in order, once converted.
    CountryApart TakeNext();
    // The run's totals once it took over a country, for the countries begun from now on.
    void Taken(const CountryApart::Totals& totals);
    // The run is done with the countries of the plan before `entry`: the
    // workers release them from the source.
    void Passed(std::size_t entry) { m_passed = entry; }

private:
    // A country to convert, and what became of it once `converted` is set.
    struct Slot
    {
        const CountryPlan* planned = nullptr;
        std::atomic<bool> converted{false};
        CountryApart apart;
    };

    void Work(CSaveConverter& worker);
    // Releases the source countries the run is done with, but not one twice.
    void ReleasePassed();

    const CProvinceMap& m_provinces;
    const bool m_observed;
    const std::vector<CountryPlan>& m_plan;
    CScriptNode& m_source;
    std::vector<Slot> m_slots;
    std::size_t m_ahead = 0;
    // The next slot to take, and the slots taken over by the run. A country
    // takes only a few microseconds, so the workers and the run meet through
    // these rather than a lock: the run sleeps only when its next country is
    // not done, a worker only when it is `m_ahead` countries ahead.
    std::atomic<std::size_t> m_next{0};
    std::atomic<std::size_t> m_taken{0};
    // The entries of the plan the run is done with, and those released.
    std::atomic<std::size_t> m_passed{0};
    std::atomic<std::size_t> m_released{0};
    std::atomic<bool> m_stopping{false};
    // Workers too far ahead sleep until it changes; the run changes it once
    // they may go on, or the workers stop. Waking costs a system call, which
    // most often no one needs: who sleeps is counted.
    std::atomic<std::uint32_t> m_wake{0};
    std::atomic<std::int32_t> m_workersWaiting{0};
    std::atomic<bool> m_runWaiting{false};
    // The run's totals as they were at its last commit, each read on its own:
    // each only grows, which is all ConvertApart needs of them.
    std::atomic<std::uint64_t> m_nodes{0};
    std::atomic<std::uint64_t> m_bytes{0};
    std::atomic<std::int32_t> m_lastId{0};
    std::atomic<std::int32_t> m_techEntries{0};
    std::vector<std::unique_ptr<CSaveConverter>> m_converters;
    // Last, so that every worker is done before the rest goes.
    std::vector<CJoiningThread> m_threads;
};
