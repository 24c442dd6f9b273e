#include "convert/node_queries.h"

#include <cmath>

std::int32_t TruncateToInt32(double value)
{
    if (std::isnan(value))
        return 0;
    if (value <= -2147483648.0)
        return INT32_MIN;
    if (value >= 2147483647.0)
        return INT32_MAX;
    return static_cast<std::int32_t>(value);
}

CScriptNode* FindFirst(CScriptNode* node, const std::string& name, std::int32_t depthLimit)
{
    if (node == nullptr)
        return nullptr;
    return node->FindFirstMatch(name, depthLimit);
}

const CScriptNode* FindFirst(const CScriptNode* node, const std::string& name,
                             std::int32_t depthLimit)
{
    // FindAll only reads the tree; its hits are handed on as read-only nodes.
    return FindFirst(const_cast<CScriptNode*>(node), name, depthLimit);
}

const CScriptNode* FindTopLevel(const CScriptFile& document, const std::string& name)
{
    return FindFirst(static_cast<const CScriptNode*>(document.m_root.get()), name, 0);
}

std::vector<CScriptNode*> FindNodes(CScriptNode* node, const std::string& name,
                                    std::int32_t depthLimit)
{
    std::vector<CScriptNode*> nodes;
    if (node == nullptr)
        return nodes;
    std::vector<NodeMatch> matches;
    node->FindAll(name, &matches, depthLimit, 0);
    nodes.reserve(matches.size());
    for (const NodeMatch& match : matches)
        nodes.push_back(match.node);
    return nodes;
}

std::optional<double> FirstNumber(const CScriptNode* node)
{
    if (node == nullptr || node->m_kind != KindNumbers || node->Numbers().empty())
        return std::nullopt;
    return node->Numbers().front();
}

std::span<const CNodeText> Words(const CScriptNode* node)
{
    if (node == nullptr || (node->m_kind != KindWords && node->m_kind != KindQuoted))
        return {};
    return node->Strings();
}

bool HasFirstWord(const CScriptNode* node)
{
    return !Words(node).empty();
}

std::string FirstWord(const CScriptNode* node, const std::string& fallback)
{
    const std::span<const CNodeText> words = Words(node);
    return words.empty() ? fallback : words.front().Text();
}

CFirstMatchIndex::CFirstMatchIndex(const CScriptNode* node, std::int32_t depthLimit)
{
    if (node == nullptr)
        return;
    // Building only reads the tree, as FindFirst does.
    AddBelow(const_cast<CScriptNode*>(node), depthLimit);
}

void CFirstMatchIndex::AddBelow(CScriptNode* node, std::int32_t depthLimit)
{
    node->VisitCandidates(
        depthLimit, 0,
        [this](std::string_view text, CScriptNode* match, std::int32_t, std::int32_t)
        {
            Add(text, match);
            return false;
        });
}

void CFirstMatchIndex::AddAppended(CScriptNode* node)
{
    Add(node->Name(), node);
    AddBelow(node, DepthUnlimited);
}

CScriptNode* CFirstMatchIndex::Find(const std::string& name) const
{
    const auto found = m_first.find(name);
    return found == m_first.end() ? nullptr : found->second;
}

void CFirstMatchIndex::Add(std::string_view name, CScriptNode* node)
{
    // Most names are already indexed; only a new one is copied.
    if (m_first.find(name) == m_first.end())
        m_first.emplace(std::string(name), node);
}

COccurrenceQueue::COccurrenceQueue(const std::vector<std::int32_t>& values)
{
    m_taken.resize(values.size(), false);
    for (std::size_t i = 0; i < values.size(); ++i)
        m_positions[values[i]].positions.push_back(i);
}

void COccurrenceQueue::Append(std::int32_t value)
{
    m_positions[value].positions.push_back(m_taken.size());
    m_taken.push_back(false);
}

std::optional<std::size_t> COccurrenceQueue::Take(std::int32_t value)
{
    const auto found = m_positions.find(value);
    if (found == m_positions.end())
        return std::nullopt;
    Positions& entry = found->second;
    if (entry.next == entry.positions.size())
        return std::nullopt;
    const std::size_t position = entry.positions[entry.next++];
    m_taken[position] = true;
    return position;
}
