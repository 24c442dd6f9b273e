#pragma once

#include "script/script_file.h"
#include "script/script_node.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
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

// Texts as hash keys, looked up by view so that a lookup copies nothing.
struct TextHash
{
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const
    {
        return std::hash<std::string_view>{}(text);
    }
};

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

private:
    // Looked up by view, so building the index copies only names not yet in it.
    std::unordered_map<std::string, CScriptNode*, TextHash, std::equal_to<>> m_first;
};

// Values by text in one flat array, for a table asked far more often than it
// grows (the partners of every relation): a lookup is one hash and mostly one
// slot, where a node-based map follows a bucket to a node elsewhere in memory.
template <typename T> class CTextTable
{
public:
    // The value of the text, or null.
    const T* Find(std::string_view text) const
    {
        if (m_slots.empty())
            return nullptr;
        const std::size_t hash = TextHash{}(text);
        for (std::size_t i = Home(hash);; i = Next(i))
        {
            const Slot& slot = m_slots[i];
            if (!slot.used)
                return nullptr;
            if (slot.hash == hash && slot.text == text)
                return &slot.value;
        }
    }
    // Fetches the memory where the text would be looked up, for a caller that
    // knows the texts it asks about ahead of asking.
    void Prefetch(std::string_view text) const
    {
#if defined(__GNUC__)
        if (m_slots.empty())
            return;
        // A slot may span two lines of the caches.
        const Slot* slot = &m_slots[Home(TextHash{}(text))];
        __builtin_prefetch(slot);
        __builtin_prefetch(reinterpret_cast<const char*>(slot + 1) - 1);
#else
        (void)text;
#endif
    }
    // Adds a text that the table does not hold yet.
    void Add(std::string_view text, const T& value)
    {
        // At most half full, so that a probe ends soon.
        if (2 * (m_count + 1) > m_slots.size())
            Grow();
        ++m_count;
        Place({true, TextHash{}(text), std::string(text), value});
    }
    void Clear()
    {
        m_slots.clear();
        m_count = 0;
    }

private:
    // What a lookup reads first comes first.
    struct Slot
    {
        bool used = false;
        std::size_t hash = 0;
        std::string text;
        T value{};
    };

    // Where a text of that hash is looked for first, and then next after `i`:
    // the table's size is a power of two.
    std::size_t Home(std::size_t hash) const
    {
        return hash & (m_slots.size() - 1);
    }
    std::size_t Next(std::size_t i) const
    {
        return (i + 1) & (m_slots.size() - 1);
    }

    void Place(Slot&& made)
    {
        std::size_t i = Home(made.hash);
        while (m_slots[i].used)
            i = Next(i);
        m_slots[i] = std::move(made);
    }
    void Grow()
    {
        std::vector<Slot> old(m_slots.empty() ? 64 : 2 * m_slots.size());
        old.swap(m_slots);
        for (Slot& slot : old)
        {
            if (slot.used)
                Place(std::move(slot));
        }
    }

    std::vector<Slot> m_slots;
    std::size_t m_count = 0;
};

// Which texts of one fixed set a tree holds, exactly where FindFirst(node, text,
// DepthUnlimited) would find a match, for a set asked of many trees in turn (the
// mothers of merged countries, of every country written): the texts are
// numbered once, reading a tree costs one lookup per text in it, and each
// question then a look at a mark.
class CTextMarks
{
public:
    // Gives the text the next number, unless it has one.
    void AddText(std::string_view text);
    std::size_t TextCount() const { return m_numbers.size(); }
    // The text's number, or nothing for a text outside the set.
    std::optional<std::uint32_t> NumberOf(std::string_view text) const;
    // Forgets the marks of the tree before and marks the texts of the set that
    // the tree below the node holds.
    void MarkTree(const CScriptNode* node);
    // Marks a text (given by its number, or nothing for a text outside the set)
    // that a node added to the tree holds.
    void Mark(std::optional<std::uint32_t> number);
    bool IsMarked(std::uint32_t number) const { return m_marks[number] == m_tree; }

private:
    std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> m_numbers;
    // The tree each text was last marked in, counted from 1.
    std::vector<std::uint32_t> m_marks;
    std::uint32_t m_tree = 0;
};

// The first match of a few keys below each of many nodes, exactly as
// FindFirst(node, key, DepthUnlimited) finds it, for nodes that may nest (a city
// inside a city, a table entry inside another): one walk of the tree instead of
// one per node, each lookup a binary search. The nodes are those FindNodes(root,
// name, DepthUnlimited) gives, in its order; with an empty name, every node
// below the root. The same walk can gather what FindNodes(root, other,
// DepthUnlimited) gives for a few other names: the steps that convert a
// country each look for their own entries anywhere in it.
class CNestedMatches
{
public:
    CNestedMatches(CScriptNode* root, std::string_view name,
                   std::initializer_list<std::string_view> keys,
                   std::initializer_list<std::string_view> listed = {});

    CScriptNode* Root() const { return m_root; }
    const std::vector<CScriptNode*>& Nodes() const { return m_nodes; }
    // The nodes of one of the other names, or null for a name not among them.
    const std::vector<CScriptNode*>* Listed(std::string_view name) const;
    // The first match of the key (by its place in the list) below Nodes()[i].
    CScriptNode* Find(std::size_t i, std::size_t key) const;
    // The same for a node given by itself; null for a node that is none of Nodes().
    CScriptNode* FindBelow(const CScriptNode* node, std::size_t key) const;

private:
    // What FindFirst walks below a node: a block's candidates between two
    // places of the walk; a word list's own words, as a set of the keys among them.
    struct Below
    {
        std::size_t begin;
        std::size_t end;
        bool block;
        std::uint32_t wordKeys;
    };
    struct Hit
    {
        std::size_t place;
        CScriptNode* node;
    };

    CScriptNode* m_root;
    std::vector<CScriptNode*> m_nodes;
    std::vector<Below> m_below;
    // Every match of each key, in the order of the walk.
    std::vector<std::vector<Hit>> m_hits;
    // Without a name: each node's first place in m_nodes.
    std::unordered_map<const CScriptNode*, std::size_t> m_indexOf;
    std::vector<std::string> m_listedNames;
    std::vector<std::vector<CScriptNode*>> m_listed;
};

// Province numbers as hash keys. The standard hash of an integer is the number
// itself, so numbers that are all multiples of a table's bucket count would
// share one bucket; this one mixes the bits first.
struct ProvinceNumberHash
{
    std::size_t operator()(std::int32_t number) const
    {
        std::uint64_t x = static_cast<std::uint32_t>(number);
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ULL;
        x ^= x >> 33;
        return static_cast<std::size_t>(x);
    }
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
    // A value's occurrences not yet taken, as a chain through m_next.
    struct Chain
    {
        std::size_t first = NoPosition;
        std::size_t last = NoPosition;
    };
    static constexpr std::size_t NoPosition = SIZE_MAX;
    // The value's chain in the index by number, or null outside it.
    Chain* DenseChain(std::int32_t value);
    Chain& ChainOf(std::int32_t value);
    // The value's chain, or null for a value never listed.
    Chain* FoundChain(std::int32_t value);

    // Province numbers mostly lie close together: those in [m_low, m_low +
    // m_dense.size()) are found by index, without hashing; the rest by hash.
    std::int64_t m_low = 0;
    std::vector<Chain> m_dense;
    std::unordered_map<std::int32_t, Chain, ProvinceNumberHash> m_sparse;
    // By position, the next occurrence of the same value.
    std::vector<std::size_t> m_next;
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
