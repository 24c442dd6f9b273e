#pragma once

#include <atomic>
#include <cstdint>

// How far a long job has come, for a watcher on another thread, and the
// watcher's request that the job stop. The job's thread tells, any thread
// reads; each value is one atomic, so telling costs a plain store.
class CProgress
{
public:
    enum Stage
    {
        StageIdle,
        // Bytes of the save read.
        StageLoading,
        // The items a conversion counts as it converts them.
        StageConverting,
        // Bytes of the converted save written.
        StageSaving,
    };

    struct Snapshot
    {
        Stage stage = StageIdle;
        std::uint64_t done = 0;
        // 0 when not known beforehand.
        std::uint64_t total = 0;
    };

    void Begin(Stage stage, std::uint64_t total)
    {
        m_done.store(0, std::memory_order_relaxed);
        m_total.store(total, std::memory_order_relaxed);
        m_stage.store(stage, std::memory_order_relaxed);
    }
    void SetDone(std::uint64_t done) { m_done.store(done, std::memory_order_relaxed); }
    // From several threads at once.
    void AddDone(std::uint64_t steps) { m_done.fetch_add(steps, std::memory_order_relaxed); }

    Snapshot Read() const
    {
        return {m_stage.load(std::memory_order_relaxed), m_done.load(std::memory_order_relaxed),
                m_total.load(std::memory_order_relaxed)};
    }

    // The job stops at its next step, and writes nothing.
    void Cancel() { m_cancelled.store(true, std::memory_order_relaxed); }
    bool IsCancelled() const { return m_cancelled.load(std::memory_order_relaxed); }

private:
    std::atomic<Stage> m_stage{StageIdle};
    std::atomic<std::uint64_t> m_done{0};
    std::atomic<std::uint64_t> m_total{0};
    std::atomic<bool> m_cancelled{false};
};
