#include "convert/pop_plan.h"

#include <cmath>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace
{
// Calls add(key, value) for each entry of a POP block, in the order they are
// written: a number as a double, a word as a string view.
template <typename Add> void ForEachPopEntry(const PopEntry& pop, Add&& add)
{
    add("id", static_cast<double>(pop.id));
    add("culture", pop.quotedCulture);
    // These keys end in a blank, as the game writes them.
    add("workforce ", std::string_view(pop.type->type));
    add("religion ", pop.religion);
    add("ideology", std::string_view(pop.type->ideology));
    add("dominant_issue ", std::string_view(pop.type->dominantIssue));
    add("secondary_issue ", std::string_view(pop.type->secondaryIssue));
    add("militancy", 5.0);
    add("consciousness", 5.0);
    add("size", pop.size);
}

// The block's key, and the depth of a POP inside its province.
constexpr std::string_view PopKey = "pop";
constexpr std::int32_t PopDepth = 1;
} // namespace

void BuildPop(CScriptNode* province, const PopEntry& pop)
{
    CScriptNode* block = province->AddBlock(StaticText{PopKey});
    // The keys are string literals.
    ForEachPopEntry(pop, [block](std::string_view key, auto value)
                    { block->AddValue(StaticText{key}, value); });
}

bool AppendPopText(std::string& text, const PopEntry& pop)
{
    AppendBlockStartText(text, PopKey, PopDepth);
    bool finite = true;
    ForEachPopEntry(pop,
                    [&](std::string_view key, auto value)
                    {
                        if constexpr (std::is_same_v<decltype(value), double>)
                            finite = finite && AppendEntryText(text, key, value, PopDepth + 1);
                        else
                            AppendEntryText(text, key, value, PopDepth + 1);
                    });
    AppendBlockEndText(text, PopDepth);
    return finite;
}

void CPopPlan::Add(CScriptNode* province, const PopEntry& pop, CGrowthBudget& growth)
{
    // Looked up before a node is made: nearly every POP names texts kept
    // already, most often those of the POP before.
    const auto keep = [this](const std::string*& last, std::string_view text)
    {
        if (last == nullptr || *last != text)
            last = &*m_texts.insert(std::string(text)).first;
        return last;
    };
    const std::string* culture = keep(m_lastCulture, pop.quotedCulture);
    const std::string* religion = keep(m_lastReligion, pop.religion);
    m_pops.push_back({province, pop.type, culture, religion, pop.size, pop.id});
    // As the tree counts a built POP: a node per entry and the block, their
    // names, their words, 8 bytes a number.
    growth.m_nodes += 1;
    growth.m_bytes += PopKey.size();
    ForEachPopEntry(pop,
                    [&growth](std::string_view key, auto value)
                    {
                        growth.m_nodes += 1;
                        if constexpr (std::is_same_v<decltype(value), double>)
                            growth.m_bytes += key.size() + sizeof value;
                        else
                            growth.m_bytes += key.size() + value.size();
                    });
}

bool CPopPlan::Writable(const CScriptNode& root,
                        std::unordered_map<const CScriptNode*, PopRun>& runs) const
{
    for (std::size_t first = 0; first < m_pops.size();)
    {
        const CScriptNode* province = m_pops[first].province;
        std::size_t last = first;
        bool finite = true;
        for (; last < m_pops.size() && m_pops[last].province == province; ++last)
            finite = finite && std::isfinite(m_pops[last].size);
        // Build puts a province's second run before its first, where the
        // save would write it after.
        if (!finite || !runs.try_emplace(province, PopRun{first, last}).second ||
            province->m_parent != &root || province->m_kind != KindBlock)
            return false;
        first = last;
    }
    return true;
}

void CPopPlan::Keep(const CScriptNode& root)
{
    std::unordered_map<const CScriptNode*, PopRun> runs;
    if (!Writable(root, runs))
    {
        Build();
        return;
    }
    m_runs = std::move(runs);
}

bool CPopPlan::AppendAfterFirstItem(const CScriptNode& entry, std::string& text) const
{
    const auto found = m_runs.find(&entry);
    if (found == m_runs.end())
        return true;
    bool written = true;
    for (std::size_t i = found->second.first; i < found->second.last && written; ++i)
        written = AppendPopText(text, m_pops[i].Entry());
    return written;
}

void CPopPlan::Build()
{
    m_runs.clear();
    // Counted when they were planned.
    const CGrowthScope uncounted(nullptr);
    while (!m_pops.empty())
    {
        CScriptNode* province = m_pops.front().province;
        // What follows the province's "id" (a fort) goes back after its POPs.
        std::vector<std::unique_ptr<CScriptNode>> after = province->TakeChildren();
        if (!after.empty())
        {
            province->AppendChild(std::move(after.front()));
            after.erase(after.begin());
        }
        for (; !m_pops.empty() && m_pops.front().province == province; m_pops.pop_front())
            BuildPop(province, m_pops.front().Entry());
        for (std::unique_ptr<CScriptNode>& entry : after)
            province->AppendChild(std::move(entry));
    }
    m_texts.clear();
    m_lastCulture = m_lastReligion = nullptr;
}
