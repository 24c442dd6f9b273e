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
    std::vector<NodeMatch> matches;
    node->FindAll(name, &matches, depthLimit, 0);
    return matches.empty() ? nullptr : matches.front().node;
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
    if (node == nullptr || node->m_kind != KindNumbers || node->m_numbers.empty())
        return std::nullopt;
    return node->m_numbers.front();
}

const std::vector<std::string>& Words(const CScriptNode* node)
{
    static const std::vector<std::string> none;
    if (node == nullptr || (node->m_kind != KindWords && node->m_kind != KindQuoted))
        return none;
    return node->m_strings;
}

bool HasFirstWord(const CScriptNode* node)
{
    return !Words(node).empty();
}

std::string FirstWord(const CScriptNode* node, const std::string& fallback)
{
    const auto& words = Words(node);
    return words.empty() ? fallback : words.front();
}
