/*
 * Answers the conversion's questions about script trees: single lookups that walk the tree for
 * each call, and indexes that walk it once and then answer many. The lookups take a null node and
 * return an empty result, so they can be nested without checks in between. The indexes keep
 * pointers to the nodes they met, so they must not outlive the tree and do not notice later
 * changes to it by themselves. COccurrenceQueue stands apart and works on plain numbers.
 */
#include "convert/node_queries.h"

#include <algorithm>
#include <array>
#include <cmath>

std::int32_t TruncateToInt32(double value)
{
    // NaN fails both range tests below and would reach the cast, which is undefined for it and for
    // values out of range. Within the range the fraction is cut towards zero: -3.7 becomes -3.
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
    // A word list that matches with several of its words is hit once for each, so the same node
    // can appear more than once.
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
    // This is a view into the node, not a copy: it must not be used once the node is gone or its
    // strings have changed.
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
    const_cast<CScriptNode*>(node)->VisitCandidates(
        depthLimit, 0,
        [this](std::string_view text, CScriptNode* match, std::int32_t, std::int32_t)
        {
            Add(text, match);
            // False lets the walk go on; the index needs all the candidates, not just the first.
            return false;
        });
}

CScriptNode* CFirstMatchIndex::Find(const std::string& name) const
{
    const auto found = m_first.find(name);
    return found == m_first.end() ? nullptr : found->second;
}

// The first node added under a name stays, so Find gives the node met first in the walk, and a
// later Add cannot replace it.
void CFirstMatchIndex::Add(std::string_view name, CScriptNode* node)
{
    // Most names are already indexed; only a new one is copied.
    if (m_first.find(name) == m_first.end())
        m_first.emplace(std::string(name), node);
}

void CTextMarks::AddText(std::string_view text)
{
    if (m_numbers.find(text) != m_numbers.end())
        return;
    // The number is the text's index in m_marks. Its mark starts at 0, which is no tree's number
    // once MarkTree has run, so a new text counts as unmarked.
    m_numbers.emplace(std::string(text), static_cast<std::uint32_t>(m_marks.size()));
    m_marks.push_back(0);
}

std::optional<std::uint32_t> CTextMarks::NumberOf(std::string_view text) const
{
    const auto found = m_numbers.find(text);
    if (found == m_numbers.end())
        return std::nullopt;
    return found->second;
}

void CTextMarks::MarkTree(const CScriptNode* node)
{
    // A new tree number forgets every earlier mark at once.
    if (++m_tree == 0)
    {
        // When the counter wraps around, marks left by long past trees could equal the numbers now
        // used again, so they are cleared; counting restarts at 1 because 0 stands for unmarked.
        std::fill(m_marks.begin(), m_marks.end(), 0);
        m_tree = 1;
    }
    if (node == nullptr)
        return;
    // Reading only, as FindFirst does.
    const_cast<CScriptNode*>(node)->VisitCandidates(
        DepthUnlimited, 0,
        [this](std::string_view text, CScriptNode*, std::int32_t, std::int32_t)
        {
            Mark(NumberOf(text));
            return false;
        });
}

// Takes the result of NumberOf as it is: a text that was never added has no number and is ignored.
void CTextMarks::Mark(std::optional<std::uint32_t> number)
{
    if (number)
        m_marks[*number] = m_tree;
}

COccurrenceQueue::COccurrenceQueue(const std::vector<std::int32_t>& values)
{
    if (!values.empty())
    {
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        // Counted in 64 bits, as the distance between two 32-bit numbers may not fit in 32. For
        // the values 7, 3, 7 the span is 5 and the index starts at 3. With too wide a span m_dense
        // stays empty and the chains go to the map.
        const std::int64_t span = std::int64_t{*high} - *low + 1;
        // An index a few times the list's size at most, whatever the numbers.
        if (span <= static_cast<std::int64_t>(4 * values.size() + 4096))
        {
            m_low = *low;
            m_dense.resize(static_cast<std::size_t>(span));
        }
    }
    m_next.reserve(values.size());
    m_taken.reserve(values.size());
    for (const std::int32_t value : values)
        Append(value);
}

COccurrenceQueue::Chain* COccurrenceQueue::DenseChain(std::int32_t value)
{
    const std::int64_t index = std::int64_t{value} - m_low;
    if (index >= 0 && index < static_cast<std::int64_t>(m_dense.size()))
        return &m_dense[static_cast<std::size_t>(index)];
    return nullptr;
}

COccurrenceQueue::Chain& COccurrenceQueue::ChainOf(std::int32_t value)
{
    Chain* dense = DenseChain(value);
    // Creates the chain of a value not seen before, as Append needs; FoundChain looks without
    // adding, so asking for an unknown value does not grow the map.
    return dense != nullptr ? *dense : m_sparse[value];
}

COccurrenceQueue::Chain* COccurrenceQueue::FoundChain(std::int32_t value)
{
    if (Chain* dense = DenseChain(value))
        return dense;
    const auto found = m_sparse.find(value);
    return found == m_sparse.end() ? nullptr : &found->second;
}

void COccurrenceQueue::Append(std::int32_t value)
{
    // Positions count the appended values from 0. Those of equal values are linked in order: after
    // 7, 3, 7 the chain of 7 runs from 0 to 2, so Take(7) gives 0, then 2, then nothing.
    const std::size_t position = m_taken.size();
    m_next.push_back(NoPosition);
    m_taken.push_back(false);
    Chain& chain = ChainOf(value);
    // True as well for a chain that Take has emptied: its last position is out of date then and
    // must not be linked to.
    if (chain.first == NoPosition)
        chain.first = position;
    else
        m_next[chain.last] = position;
    chain.last = position;
}

std::optional<std::size_t> COccurrenceQueue::Take(std::int32_t value)
{
    Chain* chain = FoundChain(value);
    if (chain == nullptr || chain->first == NoPosition)
        return std::nullopt;
    const std::size_t position = chain->first;
    chain->first = m_next[position];
    m_taken[position] = true;
    return position;
}

namespace
{
// Which of the keys (the first 32) the words of a node hold, a bit a key.
std::uint32_t WordKeys(const CScriptNode* node, const std::vector<std::string_view>& keys)
{
    std::uint32_t found = 0;
    for (const CNodeText& word : Words(node))
    {
        // The limit keeps the shift below the 32 bits of the result; Find applies the same limit
        // when it reads them.
        for (std::size_t k = 0; k < keys.size() && k < 32; ++k)
        {
            if (word == keys[k])
                found |= std::uint32_t{1} << k;
        }
    }
    return found;
}

// Most texts of a tree are none of the few names a walk looks for: those whose
// first byte and length no name has are passed over without a comparison.
class CNameFilter
{
public:
    void Add(std::string_view name)
    {
        // Sets the bit of the name's length in the row of its first byte: "tag" sets bit 3 in the
        // row of "t". Another text of three letters with a "t" in front passes too, so a
        // comparison must still follow.
        if (!name.empty() && name.size() < Filtered)
            m_lengthsByFirst[static_cast<unsigned char>(name.front())] |= std::uint32_t{1}
                                                                          << name.size();
    }
    bool MayBeOne(std::string_view text) const
    {
        // Empty and long texts cannot be recorded by Add, so they are let through rather than
        // wrongly ruled out.
        return text.empty() || text.size() >= Filtered ||
               (m_lengthsByFirst[static_cast<unsigned char>(text.front())] >> text.size() & 1) != 0;
    }

private:
    static constexpr std::size_t Filtered = 32;
    std::array<std::uint32_t, 256> m_lengthsByFirst{};
};
} // namespace

// Numbers the texts of one walk by place and keeps the range of places inside each matching block,
// so that Find needs no further walk. If a block's name has place 0 and its contents take 1 to 3,
// its range begins at 1 and ends before 4.
CNestedMatches::CNestedMatches(CScriptNode* root, std::string_view name,
                               std::initializer_list<std::string_view> keys,
                               std::initializer_list<std::string_view> listed)
    : m_root(root), m_hits(keys.size()), m_listedNames(listed.begin(), listed.end()),
      m_listed(listed.size())
{
    if (root == nullptr)
        return;
    const std::vector<std::string_view> wanted(keys);
    // A block's candidates are the ones after its name that lie deeper than
    // it: the walk gives a child's name the depth of its parent's contents.
    struct Open
    {
        std::size_t index;
        std::int32_t depth;
    };
    std::vector<Open> open;
    CNameFilter filter;
    for (const std::string_view key : wanted)
        filter.Add(key);
    for (const std::string& listedName : m_listedNames)
        filter.Add(listedName);
    // The names looked for must all be in the filter, or their matches would be skipped without a
    // trace.
    filter.Add(name);
    std::size_t place = 0;
    root->VisitCandidates(
        DepthUnlimited, 0,
        [&](std::string_view text, CScriptNode* node, std::int32_t valueIndex, std::int32_t depth)
        {
            // A candidate no deeper than an open block lies outside it. One candidate can close
            // several nested blocks, all of them ending before its place.
            while (!open.empty() && depth <= open.back().depth)
            {
                m_below[open.back().index].end = place;
                open.pop_back();
            }
            const bool maybe = filter.MayBeOne(text);
            if (maybe)
            {
                for (std::size_t k = 0; k < wanted.size(); ++k)
                {
                    if (text == wanted[k])
                        m_hits[k].push_back({place, node});
                }
                // Every text FindAll compares adds a hit, a word list once for
                // each word that matches.
                for (std::size_t l = 0; l < m_listedNames.size(); ++l)
                {
                    if (text == m_listedNames[l])
                        m_listed[l].push_back(node);
                }
            }
            const bool named = valueIndex < 0;
            // With an empty name each node is kept, once, by its own name; otherwise a word equal
            // to the name counts as well as a node's name.
            if (name.empty() ? named : maybe && text == name)
            {
                const bool block = named && node->m_kind == KindBlock;
                // A word list met again for another of its words searches the same words.
                std::uint32_t words = 0;
                if (!block)
                    words = !m_nodes.empty() && m_nodes.back() == node ? m_below.back().wordKeys
                                                                       : WordKeys(node, wanted);
                if (name.empty())
                    m_indexOf.try_emplace(node, m_nodes.size());
                // The index is taken before the push below, which puts the node and its range at
                // that same index in both lists.
                if (block)
                    open.push_back({m_nodes.size(), depth});
                m_nodes.push_back(node);
                m_below.push_back({place + 1, place + 1, block, words});
            }
            ++place;
            return false;
        });
    // Nothing followed these blocks to close them, so they reach to the end of the walk.
    for (const Open& still : open)
        m_below[still.index].end = place;
}

CScriptNode* CNestedMatches::Find(std::size_t i, std::size_t key) const
{
    const Below& below = m_below[i];
    // A node that is no block has nothing below it; it is itself the match if one of its words is
    // the key.
    if (!below.block)
        return key < 32 && (below.wordKeys >> key & 1U) != 0 ? m_nodes[i] : nullptr;
    const std::vector<Hit>& hits = m_hits[key];
    // The walk adds hits in rising order of place, which the binary search relies on. The first
    // hit at or after the block's begin is the answer unless it lies past the block's end.
    const auto first =
        std::lower_bound(hits.begin(), hits.end(), below.begin,
                         [](const Hit& hit, std::size_t place) { return hit.place < place; });
    return first != hits.end() && first->place < below.end ? first->node : nullptr;
}

const std::vector<CScriptNode*>* CNestedMatches::Listed(std::string_view name) const
{
    for (std::size_t l = 0; l < m_listedNames.size(); ++l)
    {
        if (m_listedNames[l] == name)
            return &m_listed[l];
    }
    // Null means the name was not asked for at construction; a name that was asked for but not met
    // gives an empty list.
    return nullptr;
}

CScriptNode* CNestedMatches::FindBelow(const CScriptNode* node, std::size_t key) const
{
    // The index is filled only when the walk was made with an empty name; after any other walk
    // this finds nothing.
    const auto found = m_indexOf.find(node);
    return found == m_indexOf.end() ? nullptr : Find(found->second, key);
}
