#pragma once

#include "script/script_file.h"
#include "script/script_node.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The questions every conversion step asks of a tree. A "first match" is the
// node of the first FindAll hit: a node of that name, or the word list holding
// a word of that name.

// Truncates toward zero; values beyond the 32-bit range saturate and NaN gives 0.
std::int32_t TruncateToInt32(double value);

CScriptNode* FindFirst(CScriptNode* node, const std::string& name, std::int32_t depthLimit);
const CScriptNode* FindFirst(const CScriptNode* node, const std::string& name,
                             std::int32_t depthLimit);
// A document's first top-level entry of that name, or null.
const CScriptNode* FindTopLevel(const CScriptFile& document, const std::string& name);
// The node of every hit, in document order.
std::vector<CScriptNode*> FindNodes(CScriptNode* node, const std::string& name,
                                    std::int32_t depthLimit);

// The node's first value when it is a number; nothing for a missing node or a
// node of another kind.
std::optional<double> FirstNumber(const CScriptNode* node);
// The node's first value when it is a word or quoted string.
bool HasFirstWord(const CScriptNode* node);
// That value, or the fallback.
std::string FirstWord(const CScriptNode* node, const std::string& fallback = std::string());
// The words or quoted strings a node holds; none for other kinds.
std::span<const CNodeText> Words(const CScriptNode* node);

// The first match of every name below a node, exactly as FindFirst finds it
// with the same depth limit, for trees searched once per city, relation or
// country. Building it reads the tree once; each lookup then costs a hash.
class CFirstMatchIndex
{
public:
    CFirstMatchIndex() = default;
    CFirstMatchIndex(const CScriptNode* node, std::int32_t depthLimit);

    // The node FindFirst would give, or null.
    CScriptNode* Find(const std::string& name) const;
    // Records a match added to the tree after everything indexed so far (nodes
    // are only ever appended), so an earlier match of the name keeps its place.
    void Add(std::string_view name, CScriptNode* node);
    // Records a node appended to an index without a depth limit, and everything
    // below it, in the order FindFirst would meet them.
    void AddAppended(CScriptNode* node);

private:
    void AddBelow(CScriptNode* node, std::int32_t depthLimit);

    // Looked up by view, so building the index copies only names not yet in it.
    struct NameHash
    {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const
        {
            return std::hash<std::string_view>{}(name);
        }
    };
    std::unordered_map<std::string, CScriptNode*, NameHash, std::equal_to<>> m_first;
};

// Positions of the values of a list, by value, for taking out the first
// remaining occurrence of a value again and again (as find and erase would)
// without moving the list each time.
class COccurrenceQueue
{
public:
    explicit COccurrenceQueue(const std::vector<std::int32_t>& values);

    // A value appended to the list after the ones it was built from.
    void Append(std::int32_t value);
    // Marks the first occurrence not yet taken and gives its position, or nothing.
    std::optional<std::size_t> Take(std::int32_t value);
    // Whether the value at a position was taken.
    bool IsTaken(std::size_t position) const { return m_taken[position]; }

private:
    struct Positions
    {
        std::vector<std::size_t> positions;
        std::size_t next = 0;
    };
    std::unordered_map<std::int32_t, Positions> m_positions;
    std::vector<bool> m_taken;
};

// Removes the elements whose positions the queue marks as taken, keeping the
// order of the others.
template <typename T> void RemoveTaken(std::vector<T>& values, const COccurrenceQueue& queue)
{
    std::size_t kept = 0;
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        if (queue.IsTaken(i))
            continue;
        if (kept != i)
            values[kept] = std::move(values[i]);
        ++kept;
    }
    values.resize(kept);
}
