// The script reader on arbitrary bytes, then a round trip: the loaded tree,
// written and read back, must load without errors as the same tree.

#include "fuzz_support.h"
#include "script/script_file.h"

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
// The number the reader gets back from the writer's text of `value`: whole
// values of the 32-bit range as integers, all others rounded to three
// decimals; the reader parses the digits and negates after a '-'.
double WrittenNumber(double value)
{
    char text[400];
    std::to_chars_result result;
    if (value >= -2147483648.0 && value <= 2147483647.0 &&
        value == static_cast<double>(static_cast<std::int32_t>(value)))
        result = std::to_chars(text, text + sizeof text, static_cast<std::int32_t>(value));
    else
        result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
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
    std::fprintf(stderr, "round trip changed the %s of node '%s'\n", what, node.m_name.c_str());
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
        if (a->m_name != b->m_name)
            Differ("name", *a);
        if (a->m_kind != b->m_kind)
            Differ("kind", *a);
        if (a->m_noBraces != b->m_noBraces)
            Differ("brace flag", *a);
        if (a->m_strings != b->m_strings)
            Differ("strings", *a);
        if (a->m_numbers.size() != b->m_numbers.size())
            Differ("number count", *a);
        for (std::size_t i = 0; i < a->m_numbers.size(); ++i)
        {
            if (WrittenNumber(a->m_numbers[i]) != b->m_numbers[i])
                Differ("numbers", *a);
        }
        if (a->m_children.size() != b->m_children.size())
            Differ("child count", *a);
        for (std::size_t i = 0; i < a->m_children.size(); ++i)
            pending.emplace_back(a->m_children[i].get(), b->m_children[i].get());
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
    // The writer refuses such a tree, because no reader could take it back.
    if (original.m_root->HoldsNonFiniteNumber())
        return 0;

    std::ostringstream text;
    for (const auto& node : original.m_root->m_children)
        node->Write(text, 0);

    CScriptFile reread;
    reread.SetReportStream(DiscardStream());
    if (!reread.Load(output.Write(text.str()), status) || !reread.m_root)
        std::abort();
    if (reread.m_errors != 0)
    {
        std::fprintf(stderr, "the written tree reads back with %d errors\n", reread.m_errors);
        std::abort();
    }
    ExpectSameTree(*original.m_root, *reread.m_root);
    return 0;
}
