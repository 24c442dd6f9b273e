#pragma once

#include "script/portable.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

// Calls work(i) for the indexes below `count` on up to `threads` threads, this
// one among them, each thread taking the next index in turn, so that a thread
// held up by other work on the machine holds up no more than its own calls.
// Once a call returns false no further index is taken. When the system gives
// fewer threads the ones there are take every index. `work` must not throw.
template <typename Work> void ForEachOnThreads(std::size_t count, std::size_t threads, Work work)
{
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    const auto takeIndexes = [&]()
    {
        for (std::size_t i = next++; i < count && !stopped; i = next++)
        {
            if (!work(i))
                stopped = true;
        }
    };
    const std::size_t helpers = std::min(threads, count);
    // Joined as they go out of scope, even when starting one fails.
    std::vector<CJoiningThread> started;
    started.reserve(helpers > 0 ? helpers - 1 : 0);
    try
    {
        while (started.size() + 1 < helpers)
            started.emplace_back(takeIndexes);
    }
    catch (const std::system_error&)
    {
        // Fewer threads to be had.
    }
    takeIndexes();
}
