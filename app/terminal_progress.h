#pragma once

#include "script/progress.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

// A job's progress on one line of standard error, when that is a terminal:
// shown once the job has run for a second, brought up to date a few times a
// second and cleared when the object goes. In a pipe or a file nothing is
// written, so what scripts read stays as it was.
class CTerminalProgress
{
public:
    explicit CTerminalProgress(const CProgress& progress);
    ~CTerminalProgress();
    CTerminalProgress(const CTerminalProgress&) = delete;
    CTerminalProgress& operator=(const CTerminalProgress&) = delete;

    // Clears the line before other output reaches the terminal; the next
    // update shows it again.
    void Clear();

private:
    void Run();
    void ClearLocked();

    const CProgress& m_progress;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    // The width of the line shown, 0 when none is.
    std::size_t m_shown = 0;
    std::thread m_thread;
};

// The line for one snapshot: "Loading: 12.3 of 76.0 MB", "Converting: 120 of
// 480 countries", "Saving: 30.5 MB written"; empty while the job waits.
std::string DescribeProgress(const CProgress::Snapshot& snapshot);
