// The script reader on arbitrary bytes, then a round trip: the loaded tree,
// written and read back, must load without errors as the same tree.

#include "fuzz_support.h"
#include "script/script_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
// The number the reader gets back from the writer's text of `value`: the
// reader parses the digits and negates after a '-'.
double WrittenNumber(double value)
{
    char text[400];
    const std::to_chars_result result = FormatNumber(value, text, text + sizeof text);
    if (result.ec != std::errc())
        std::abort();
    const bool negative = text[0] == '-';
    double magnitude = 0.0;
    const auto parsed = std::from_chars(text + (negative ? 1 : 0), result.ptr, magnitude);
    if (parsed.ec != std::errc() || parsed.ptr != result.ptr)
        std::abort();
    return negative ? -magnitude : magnitude;
}

void Differ(const char* what, const CScriptNode& node)
{
    std::fprintf(stderr, "round trip changed the %s of node '%s'\n", what,
                 std::string(node.Name()).c_str());
    std::abort();
}

// Compares node by node with a stack of its own, so no nesting depth recurses.
void ExpectSameTree(const CScriptNode& original, const CScriptNode& reread)
{
    std::vector<std::pair<const CScriptNode*, const CScriptNode*>> pending{{&original, &reread}};
    while (!pending.empty())
    {
        const auto [a, b] = pending.back();
        pending.pop_back();
        if (a->Name() != b->Name())
            Differ("name", *a);
        if (a->m_kind != b->m_kind)
            Differ("kind", *a);
        if (a->m_noBraces != b->m_noBraces)
            Differ("brace flag", *a);
        if (!std::ranges::equal(a->Strings(), b->Strings()))
            Differ("strings", *a);
        if (a->Numbers().size() != b->Numbers().size())
            Differ("number count", *a);
        for (std::size_t i = 0; i < a->Numbers().size(); ++i)
        {
            if (WrittenNumber(a->Numbers()[i]) != b->Numbers()[i])
                Differ("numbers", *a);
        }
        if (a->Children().size() != b->Children().size())
            Differ("child count", *a);
        for (std::size_t i = 0; i < a->Children().size(); ++i)
            pending.emplace_back(a->Children()[i], b->Children()[i]);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const CScratchFile input("script");
    static const CScratchFile output("script-written");
    CDiscardedStatus status;

    CScriptFile original;
    original.SetReportStream(DiscardStream());
    if (!original.Load(input.Write(data, size), status) || !original.m_root)
        std::abort();
    std::ostringstream text;
    for (const CScriptNode* node : original.m_root->Children())
    {
        // The writer refuses a number that is not finite, because no reader
        // could take its text back.
        if (!node->Write(text, 0))
            return 0;
    }

    CScriptFile reread;
    reread.SetReportStream(DiscardStream());
    if (!reread.Load(output.Write(text.str()), status) || !reread.m_root)
        std::abort();
    if (reread.Errors() != 0)
    {
        std::fprintf(stderr, "the written tree reads back with %d errors\n", reread.Errors());
        std::abort();
    }
    ExpectSameTree(*original.m_root, *reread.m_root);
    return 0;
}
