#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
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

// Hands back to the system the memory of freed trees that the general heap
// would otherwise keep: the arrays and long texts of nodes read on other
// threads return to those threads' heaps, where nothing built later reuses
// them. Node blocks go back by themselves as they are freed.
void ReturnFreedMemory();

// How many numbers that are not finite this thread has put into any tree so
// far. A builder that finds the count unchanged knows that what it built
// holds none, without a walk of its own.
std::uint64_t NonFiniteNumbersAdded();

// What the trees built on one thread have grown by while the budget is in
// force (see CGrowthScope): nodes made, and bytes of the names, words, quoted
// strings and numbers (8 each) they took in. Counting never makes an operation
// fail; the builder compares the figures with its own bounds where it can stop.
struct CGrowthBudget
{
    std::uint64_t m_nodes = 0;
    std::uint64_t m_bytes = 0;
};

// While it lasts, what this thread adds to any tree counts against the budget
// (or, given null, against none); the budget in force before comes back after.
class CGrowthScope
{
public:
    explicit CGrowthScope(CGrowthBudget* budget);
    ~CGrowthScope();
    CGrowthScope(const CGrowthScope&) = delete;
    CGrowthScope& operator=(const CGrowthScope&) = delete;

private:
    CGrowthBudget* m_before;
};

// Nodes made on this thread while a CSideBlocks::CUse of it lasts come from
// blocks of memory of their own, apart from the nodes made around them. Nodes
// of a short life made among long-lived ones would keep the blocks they share
// from going back when they go, and the other way round. Made, used and
// destroyed on one thread.
class CSideBlocks
{
public:
    CSideBlocks() = default;
    ~CSideBlocks();
    CSideBlocks(const CSideBlocks&) = delete;
    CSideBlocks& operator=(const CSideBlocks&) = delete;

    class CUse
    {
    public:
        explicit CUse(CSideBlocks& side);
        ~CUse();
        CUse(const CUse&) = delete;
        CUse& operator=(const CUse&) = delete;

    private:
        CSideBlocks& m_side;
    };

private:
    // The slots of the side's block not handed out yet.
    std::byte* m_next = nullptr;
    std::byte* m_end = nullptr;
};

// One hit of FindAll: a node whose name matched (valueIndex -1), or a word or
// quoted string of `node` that matched (its index).
struct NodeMatch
{
    CScriptNode* node;
    std::int32_t valueIndex;
    std::int32_t depth;
};

// A text in static storage (a string literal), which a node may refer to
// instead of holding a copy: the names of generated entries are few, and one
// longer than a node holds in place would otherwise cost a heap block each time.
struct StaticText
{
    std::string_view text;
};

// A text a node holds (its name, or one of its words or quoted strings). Up to
// 15 bytes stand in place; a longer text lives in one heap block that starts
// with its size, or is a StaticText referred to. It is a handle: the node that
// holds it frees it, so a copy is valid only as long as that node keeps the text.
class CNodeText
{
public:
    std::string_view View() const
    {
        const auto tag = static_cast<unsigned char>(m_bytes[Last]);
        if (tag <= Last)
            return {m_bytes, tag};
        const char* held = Pointer();
        std::size_t size = 0;
        if (tag == Static)
        {
            std::uint32_t length = 0;
            std::memcpy(&length, m_bytes + sizeof held, sizeof length);
            return {held, length};
        }
        std::memcpy(&size, held, sizeof size);
        return {held + sizeof size, size};
    }
    operator std::string_view() const { return View(); }
    std::string Text() const { return std::string(View()); }
    bool empty() const { return View().empty(); }
    std::size_t size() const { return View().size(); }
    char front() const { return View().front(); }
    friend bool operator==(const CNodeText& a, const CNodeText& b) { return a.View() == b.View(); }
    friend bool operator==(const CNodeText& a, std::string_view b) { return a.View() == b; }
    friend bool operator==(const CNodeText& a, const std::string& b) { return a.View() == b; }
    friend bool operator==(const CNodeText& a, const char* b) { return a.View() == b; }

private:
    friend class CScriptNode;
    static constexpr std::size_t Last = 15;
    static constexpr unsigned char OnHeap = 0xFF;
    static constexpr unsigned char Static = 0xFE;

    // An empty text in place.
    static CNodeText Empty()
    {
        CNodeText text;
        text.m_bytes[Last] = 0;
        return text;
    }
    static CNodeText Make(std::string_view text);
    // Refers to a static text too long to stand in place.
    static CNodeText Make(StaticText text);
    // Frees a heap block; the text is empty afterwards.
    void Free();
    // The heap block, or the static text.
    const char* Pointer() const
    {
        const char* held = nullptr;
        std::memcpy(&held, m_bytes, sizeof held);
        return held;
    }

    alignas(8) char m_bytes[16];
};
static_assert(std::is_trivially_copyable_v<CNodeText> && sizeof(CNodeText) == 16);

std::ostream& operator<<(std::ostream& out, const CNodeText& text);

// One statement of a script document: `key = value` or `key = { ... }`.
//
// A node holds one kind of items at a time (children, numbers, or words and
// quoted strings) in one payload; a single item stands in place, more go to one
// array that grows from half a node's size (when that holds more than one) to
// a node's size and then doubles. A
// document has hundreds of thousands of nodes, most of them one short name
// with one value, so this keeps a node at 48 bytes without further allocation.
// Every walk over the tree (search, copy, write, release) keeps its own stack,
// so a deeply nested document cannot overflow the call stack.
class CScriptNode
{
public:
    CScriptNode() = default;
    ~CScriptNode();
    CScriptNode(const CScriptNode&) = delete;
    CScriptNode& operator=(const CScriptNode&) = delete;

    // Nodes, and arrays of items that fit in a node's size, come from blocks
    // each thread fills in turn: a load makes hundreds of thousands of them,
    // and a heap allocation each is what it would otherwise spend its time on.
    static void* operator new(std::size_t size);
    static void operator delete(void* pointer, std::size_t size) noexcept;

    std::string_view Name() const { return m_name.View(); }
    void SetName(std::string_view name);
    // The items of each sort; empty when the node holds items of another sort.
    std::span<CScriptNode* const> Children() const
    {
        return {Items<CScriptNode*>(StorageChildren), ItemsOf(StorageChildren)};
    }
    std::span<const double> Numbers() const
    {
        return {Items<double>(StorageNumbers), ItemsOf(StorageNumbers)};
    }
    std::span<const CNodeText> Strings() const
    {
        return {Items<CNodeText>(StorageTexts), ItemsOf(StorageTexts)};
    }

    CScriptNode* AddChild(std::string_view name, std::uint8_t state);
    CScriptNode* AddChild(StaticText name, std::uint8_t state);
    // Builders of a generated tree, each adding its entry as the last child:
    // `key = { }`, a block ready to be filled; `key = value`, one number or one
    // word (a quoted string for KindQuoted) without braces, or an entry whose
    // value is added later. A key may be a StaticText, which the node refers
    // to instead of copying.
    template <typename Key> CScriptNode* AddBlock(Key key)
    {
        CScriptNode* block = AddChild(key, StateClosed);
        block->m_kind = KindBlock;
        return block;
    }
    template <typename Key> CScriptNode* AddValue(Key key)
    {
        CScriptNode* entry = AddChild(key, StateClosed);
        entry->m_noBraces = true;
        return entry;
    }
    template <typename Key> CScriptNode* AddValue(Key key, double value)
    {
        CScriptNode* entry = AddValue(key);
        entry->AddNumber(value);
        return entry;
    }
    template <typename Key>
    CScriptNode* AddValue(Key key, std::string_view word, std::uint8_t kind = KindWords)
    {
        CScriptNode* entry = AddValue(key);
        entry->AddString(kind, word);
        return entry;
    }
    // Appends a node made elsewhere (a Clone) as the last child.
    CScriptNode* AppendChild(std::unique_ptr<CScriptNode> child);
    // Hands over the children, in order, leaving the node without items.
    std::vector<std::unique_ptr<CScriptNode>> TakeChildren();
    // Frees the last child, if any.
    void RemoveLastChild();
    // Frees child `index` with everything below it, leaving in its place a new
    // node of the same name without items, so that the other children keep
    // their places. A node shares its block of memory with the nodes made
    // around it; the new one is made with the nodes being made now, so the
    // block of a document released child by child goes back whole.
    void ReleaseChild(std::size_t index);
    void AddString(std::uint8_t kind, std::string_view text);
    void AddNumber(double value);

    // Appends a NodeMatch for every match of `name` below this node, in document order.
    void FindAll(std::string_view name, std::vector<NodeMatch>* results, std::int32_t depthLimit,
                 std::int32_t depth);
    // The node of the first FindAll hit, or null; stops at that hit.
    CScriptNode* FindFirstMatch(std::string_view name, std::int32_t depthLimit);
    // Calls visit(text, node, valueIndex, depth) for every text FindAll compares
    // with a name, in the order it compares them: a child's name (valueIndex -1),
    // a word or quoted string of a value node (its index). Stops as soon as
    // visit returns true, and then returns true. The visit must not change the
    // tree: the walk holds on to the arrays of children it is in.
    template <typename Visit>
    bool VisitCandidates(std::int32_t depthLimit, std::int32_t depth, Visit&& visit);
    // A deep copy with this node's parent reference, not added to any node.
    std::unique_ptr<CScriptNode> Clone() const;
    // Appends deep copies of this node's items to the destination, down to the
    // depth limit. The destination must not be this node or lie below it.
    void CopyInto(CScriptNode* destination, std::int32_t depthLimit) const;
    // Releases every item; name, kind, state and flag stay.
    void Clear();
    // Writes the node and all below it at that depth; false when the stream
    // fails or a number is not finite (no reader takes its text back), the
    // text then ending short.
    bool Write(std::ostream& out, std::int32_t depth) const;
    // The bytes Write gives at that depth, counted without keeping them; a
    // number that is not finite counts as the text it would have.
    std::uint64_t WrittenSize(std::int32_t depth) const;

    std::size_t ItemCount() const;
    // Whether items of that kind may be added: the node holds none yet, or
    // holds items of the same sort (children; numbers; words and quoted
    // strings). An item of another sort would replace all of them.
    bool Accepts(std::uint8_t kind) const;

    CScriptNode* m_parent = nullptr;

private:
    // Where a walk over the tree stands in one block: the children still to visit.
    struct SearchFrame
    {
        CScriptNode* const* next;
        CScriptNode* const* end;
        std::int32_t limit;
        std::int32_t depth;
    };
    // The stack of a walk. Each thread keeps one and lends it to every walk in
    // turn, so that a search costs no allocation however deep the tree; a walk
    // begun while another one runs on the thread gets one of its own.
    class CSearchStack
    {
    public:
        CSearchStack();
        ~CSearchStack();
        CSearchStack(const CSearchStack&) = delete;
        CSearchStack& operator=(const CSearchStack&) = delete;
        std::vector<SearchFrame>& Frames() { return m_frames; }

    private:
        // The thread's stack; empty while a walk has it.
        static std::vector<SearchFrame>& Shared();

        std::vector<SearchFrame> m_frames;
    };

    // Which sort of item the payload holds; independent of m_kind, which
    // callers may set freely.
    enum : std::uint8_t
    {
        StorageNone = 0,
        StorageChildren = 1,
        StorageNumbers = 2,
        StorageTexts = 3,
    };
    union Payload
    {
        CScriptNode* child;
        double number;
        CNodeText text;
        CScriptNode** children;
        double* numbers;
        CNodeText* texts;
    };

    std::size_t ItemsOf(std::uint8_t storage) const { return m_storage == storage ? m_count : 0; }
    template <typename T> T* Items(std::uint8_t storage) const;
    // Room for one more item of the sort, which the payload must hold (or nothing).
    template <typename T> T* Append(std::uint8_t storage);
    // Frees the payload without touching children's own items.
    void FreePayload();
    // Adds a child of that name, which it takes over, `size` bytes long.
    CScriptNode* AddChild(CNodeText name, std::size_t size, std::uint8_t state);

    CNodeText m_name = CNodeText::Empty();
    Payload m_payload{nullptr};
    std::uint32_t m_count = 0;

public:
    std::uint8_t m_kind = KindNone;
    std::uint8_t m_state = StateNamed;
    bool m_noBraces = false;

private:
    std::uint8_t m_storage = StorageNone;
};

template <typename T> T* CScriptNode::Items(std::uint8_t storage) const
{
    if (m_storage != storage || m_count == 0)
        return nullptr;
    auto& payload = const_cast<Payload&>(m_payload);
    if (m_count == 1)
    {
        if constexpr (std::is_same_v<T, CScriptNode*>)
            return &payload.child;
        else if constexpr (std::is_same_v<T, double>)
            return &payload.number;
        else
            return &payload.text;
    }
    if constexpr (std::is_same_v<T, CScriptNode*>)
        return payload.children;
    else if constexpr (std::is_same_v<T, double>)
        return payload.numbers;
    else
        return payload.texts;
}

template <typename Visit>
bool CScriptNode::VisitCandidates(std::int32_t depthLimit, std::int32_t depth, Visit&& visit)
{
    const auto visitValues = [&visit](CScriptNode* node, std::int32_t valueDepth)
    {
        if (node->m_kind != KindWords && node->m_kind != KindQuoted)
            return false;
        const std::span<const CNodeText> strings = node->Strings();
        for (std::size_t i = 0; i < strings.size(); ++i)
        {
            if (visit(strings[i].View(), node, static_cast<std::int32_t>(i), valueDepth))
                return true;
        }
        return false;
    };
    if (m_kind != KindBlock)
        return visitValues(this, depth);
    // A node's own name comes before what is inside it, children in order.
    CSearchStack search;
    std::vector<SearchFrame>& stack = search.Frames();
    const auto enter = [&stack](const CScriptNode* node, std::int32_t limit, std::int32_t at)
    {
        const std::span<CScriptNode* const> children = node->Children();
        if (!children.empty())
            stack.push_back({children.data(), children.data() + children.size(), limit, at});
    };
    enter(this, depthLimit, depth);
    while (!stack.empty())
    {
        SearchFrame& frame = stack.back();
        if (frame.next == frame.end)
        {
            stack.pop_back();
            continue;
        }
        CScriptNode* child = *frame.next++;
        const std::int32_t limit = frame.limit;
        const std::int32_t childDepth = frame.depth + 1;
        if (visit(child->Name(), child, -1, frame.depth))
            return true;
        if (limit != DepthUnlimited && limit <= 0)
            continue;
        const std::int32_t childLimit = limit == DepthUnlimited ? DepthUnlimited : limit - 1;
        if (child->m_kind == KindBlock)
            enter(child, childLimit, childDepth);
        else if (visitValues(child, childDepth))
            return true;
    }
    return false;
}
