// The province mapping reader on arbitrary bytes, then every lookup it answers.

#include "fuzz_support.h"
#include "provinces/province_map.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const CScratchFile input("provinces");
    CDiscardedStatus status;
    CProvinceMap map;
    map.SetReportStream(DiscardStream());
    if (!map.Load(input.Write(data, size), status))
        std::abort();
    for (const auto& [id, entry] : map.m_provinces)
    {
        // Every stored entry maps somewhere and is found again by its number.
        if (entry.targetIds.empty() || map.Lookup(id) != &entry)
            std::abort();
    }
    return 0;
}
