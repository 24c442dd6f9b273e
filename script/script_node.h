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

    CScriptNode* AddChild(const std::string& name, std::uint8_t state);
    // Appends a node made elsewhere (a Clone) as the last child.
    CScriptNode* AppendChild(std::unique_ptr<CScriptNode> child);
    void AddString(std::uint8_t kind, const std::string& text);
    void AddNumber(double value);

    // Appends a NodeMatch for every match of `name` below this node, in document order.
    void FindAll(const std::string& name, std::vector<NodeMatch>* results, std::int32_t depthLimit,
                 std::int32_t depth);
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
