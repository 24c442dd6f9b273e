#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

// What the items of a node are.
enum : std::uint8_t
{
    KindNone = 0,    // none yet, or a block whose braces were empty
    KindBlock = 1,   // child nodes
    KindNumbers = 2, // numbers
    KindWords = 3,   // bare words
    KindQuoted = 4,  // quoted strings, stored without the quotes
};

// Where the reader stands with a node.
enum : std::uint8_t
{
    StateNamed = 0,    // key read, '=' not yet
    StateAssigned = 1, // '=' read, value or '{' not yet
    StateOpen = 2,     // inside the node's braces
    StateClosed = 3,   // complete
    StateRoot = 4,     // the document root; never closes
};

// A depth limit of FindAll and CopyInto that means no limit.
constexpr std::int32_t DepthUnlimited = 2147483647;

class CScriptNode;

// One hit of FindAll: a node whose name matched (valueIndex -1), or a word or
// quoted string of `node` that matched (its index).
struct NodeMatch
{
    CScriptNode* node;
    std::int32_t valueIndex;
    std::int32_t depth;
};

// One statement of a script document: `key = value` or `key = { ... }`.
//
// The items live in the one container that m_kind names: m_children for
// KindBlock, m_numbers for KindNumbers, m_strings for KindWords and KindQuoted.
// Every walk over the tree (search, copy, write, release) keeps its own stack,
// so a deeply nested document cannot overflow the call stack.
class CScriptNode
{
public:
    CScriptNode() = default;
    ~CScriptNode();
    CScriptNode(const CScriptNode&) = delete;
    CScriptNode& operator=(const CScriptNode&) = delete;

    // Nodes come from a pool of large blocks: a document has hundreds of
    // thousands of them, and one heap allocation each is what loading a save
    // would otherwise spend most of its time on.
    static void* operator new(std::size_t size);
    static void operator delete(void* pointer, std::size_t size) noexcept;

    CScriptNode* AddChild(const std::string& name, std::uint8_t state);
    // Appends a node made elsewhere (a Clone) as the last child.
    CScriptNode* AppendChild(std::unique_ptr<CScriptNode> child);
    void AddString(std::uint8_t kind, const std::string& text);
    void AddNumber(double value);

    // Appends a NodeMatch for every match of `name` below this node, in document order.
    void FindAll(const std::string& name, std::vector<NodeMatch>* results, std::int32_t depthLimit,
                 std::int32_t depth);
    // The node of the first FindAll hit, or null; stops at that hit.
    CScriptNode* FindFirstMatch(const std::string& name, std::int32_t depthLimit);
    // Calls visit(text, node, valueIndex, depth) for every text FindAll compares
    // with a name, in the order it compares them: a child's name (valueIndex -1),
    // a word or quoted string of a value node (its index). Stops as soon as
    // visit returns true, and then returns true.
    template <typename Visit>
    bool VisitCandidates(std::int32_t depthLimit, std::int32_t depth, Visit&& visit);
    // A deep copy with this node's parent reference, not added to any node.
    std::unique_ptr<CScriptNode> Clone() const;
    // Appends deep copies of this node's items to the destination, down to the
    // depth limit. The destination must not be this node or lie below it.
    void CopyInto(CScriptNode* destination, std::int32_t depthLimit) const;
    // Releases every item; name, kind, state and flag stay.
    void Clear();
    void Write(std::ostream& out, std::int32_t depth) const;

    std::size_t ItemCount() const;
    // True if any number at or below this node is infinite or NaN.
    bool HoldsNonFiniteNumber() const;

    CScriptNode* m_parent = nullptr;
    std::vector<std::unique_ptr<CScriptNode>> m_children;
    std::vector<double> m_numbers;
    std::vector<std::string> m_strings;
    std::string m_name;
    std::uint8_t m_kind = KindNone;
    std::uint8_t m_state = StateNamed;
    bool m_noBraces = false;
};

template <typename Visit>
bool CScriptNode::VisitCandidates(std::int32_t depthLimit, std::int32_t depth, Visit&& visit)
{
    const auto visitValues = [&visit](CScriptNode* node, std::int32_t valueDepth)
    {
        if (node->m_kind != KindWords && node->m_kind != KindQuoted)
            return false;
        for (std::size_t i = 0; i < node->m_strings.size(); ++i)
        {
            if (visit(node->m_strings[i], node, static_cast<std::int32_t>(i), valueDepth))
                return true;
        }
        return false;
    };
    if (m_kind != KindBlock)
        return visitValues(this, depth);
    // A node's own name comes before what is inside it, children in order.
    struct Frame
    {
        CScriptNode* node;
        std::size_t next;
        std::int32_t limit;
        std::int32_t depth;
    };
    std::vector<Frame> stack{{this, 0, depthLimit, depth}};
    while (!stack.empty())
    {
        Frame& frame = stack.back();
        if (frame.next == frame.node->m_children.size())
        {
            stack.pop_back();
            continue;
        }
        CScriptNode* child = frame.node->m_children[frame.next++].get();
        const std::int32_t limit = frame.limit;
        const std::int32_t childDepth = frame.depth + 1;
        if (visit(child->m_name, child, -1, frame.depth))
            return true;
        if (limit != DepthUnlimited && limit <= 0)
            continue;
        const std::int32_t childLimit = limit == DepthUnlimited ? DepthUnlimited : limit - 1;
        if (child->m_kind == KindBlock)
            stack.push_back({child, 0, childLimit, childDepth});
        else if (visitValues(child, childDepth))
            return true;
    }
    return false;
}
