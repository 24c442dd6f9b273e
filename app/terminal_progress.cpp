/*
 * A thread polls a job's progress and redraws one line over itself with carriage returns, while
 * the owner may wipe it through Clear. One mutex guards the stop flag, the shown width and the
 * terminal writes. Run gives it up only while waiting, so Clear cannot cut into a redraw.
 */
#include "app/terminal_progress.h"

#include <algorithm>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace
{
using namespace std::chrono_literals;

constexpr auto FirstShown = 1s;
constexpr auto Tick = 200ms;

bool ErrorIsTerminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

std::string Megabytes(std::uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
    return text;
}
} // namespace

std::string DescribeProgress(const CProgress::Snapshot& snapshot)
{
    switch (snapshot.stage)
    {
    case CProgress::StageLoading:
        // With a total of 0 the "of" part is dropped, as in "Loading: 12.3 MB".
        return "Loading: " + Megabytes(snapshot.done) +
               (snapshot.total != 0 ? " of " + Megabytes(snapshot.total) : std::string()) + " MB";
    case CProgress::StageConverting:
        return "Converting: " + std::to_string(snapshot.done) + " of " +
               std::to_string(snapshot.total) + " countries";
    case CProgress::StageSaving:
        return "Saving: " + Megabytes(snapshot.done) + " MB written";
    case CProgress::StageIdle:
        break;
    }
    return {};
}

CTerminalProgress::CTerminalProgress(const CProgress& progress) : m_progress(progress)
{
    if (ErrorIsTerminal())
        m_thread = std::thread([this] { Run(); });
}

CTerminalProgress::~CTerminalProgress()
{
    if (!m_thread.joinable())
        return;
    {
        // The lock ends before the join, since Run must retake the mutex to see the flag and
        // return.
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
    Clear();
}

void CTerminalProgress::Clear()
{
    const std::lock_guard lock(m_mutex);
    ClearLocked();
}

void CTerminalProgress::ClearLocked()
{
    if (m_shown == 0)
        return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(m_shown), "");
    std::fflush(stderr);
    m_shown = 0;
}

void CTerminalProgress::Run()
{
    std::unique_lock lock(m_mutex);
    if (m_wake.wait_for(lock, FirstShown, [this] { return m_stopping; }))
        return;
    do
    {
        const std::string line = DescribeProgress(m_progress.Read());
        if (line.empty())
        {
            ClearLocked();
            // In a do-while this jumps to the condition, so an idle job still waits a Tick.
            continue;
        }
        // Padded over a longer line shown before.
        std::fprintf(stderr, "\r%-*s", static_cast<int>(m_shown), line.c_str());
        std::fflush(stderr);
        // Grows until cleared: after 24 characters, a line of 20 is padded to 24 and the width
        // stays 24.
        m_shown = std::max(m_shown, line.size());
    } while (!m_wake.wait_for(lock, Tick, [this] { return m_stopping; }));
}
