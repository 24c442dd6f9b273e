/*
 * Grows, copies, searches and frees the trees that hold script documents. New items go in through
 * Append, which keeps one sort of item per node, puts a single item in the payload itself and
 * moves to an array from the second item on. An array's capacity is not stored but worked out
 * again from m_count, so the code that allocates, shrinks and frees arrays has to agree on it.
 * Texts are plain handles without a destructor, so the nodes free them by hand. Copying and
 * releasing use loops with their own list of pending nodes instead of recursion, and growth is
 * tallied in thread-local counters.
 */
#include "script/script_node.h"

#include "script/node_blocks.h"
#include "script/portable.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <utility>
#include <vector>

// A node must fill one slot exactly, because operator new and operator delete tell a node by that
// size alone.
static_assert(sizeof(CScriptNode) == node_blocks::SlotBytes &&
              node_blocks::HeaderBytes % alignof(CScriptNode) == 0);
// An address any number of half slots past an aligned one is then aligned for a node too.
static_assert(node_blocks::HalfSlotBytes % alignof(CScriptNode) == 0);

namespace
{
// The budget this thread's growth counts against, if any.
constinit thread_local CGrowthBudget* t_growth = nullptr;

// Adds to the budget in force on this thread and does nothing when there is none. Nothing is ever
// subtracted, so the figures tell what was taken in, not what the trees still hold.
void Grow(std::uint64_t nodes, std::uint64_t bytes)
{
    if (CGrowthBudget* budget = t_growth)
    {
        budget->m_nodes += nodes;
        budget->m_bytes += bytes;
    }
}
} // namespace

namespace
{
// Only ever rises, and separately on each thread, so two readings can be compared only when the
// same thread took them.
constinit thread_local std::uint64_t t_nonFinite = 0;

void CountNonFinite(double value)
{
    if (!std::isfinite(value))
        ++t_nonFinite;
}
} // namespace

std::uint64_t NonFiniteNumbersAdded()
{
    return t_nonFinite;
}

// Scopes nest by remembering the budget they displace: while an inner one lasts, the outer budget
// counts nothing. They must end in reverse order on the thread that began them, and the budget
// must outlive its scope.
CGrowthScope::CGrowthScope(CGrowthBudget* budget) : m_before(t_growth)
{
    t_growth = budget;
}

CGrowthScope::~CGrowthScope()
{
    t_growth = m_before;
}

void* CScriptNode::operator new(std::size_t size)
{
    // Any other size, such as that of a larger derived class, goes to the general heap. operator
    // delete makes the same test, so both must change together or memory goes back to the wrong
    // place.
    if (size != node_blocks::SlotBytes)
        return ::operator new(size);
    return node_blocks::TakeSlot();
}

void CScriptNode::operator delete(void* pointer, std::size_t size) noexcept
{
    if (pointer == nullptr)
        return;
    if (size != node_blocks::SlotBytes)
    {
        ::operator delete(pointer);
        return;
    }
    // Slots are given back by their number of half slots; a node takes up a whole one.
    node_blocks::GiveSlot(pointer, node_blocks::HalfSlotsPerSlot);
}

// Makes a handle whose last byte is its tag: 0 to 15 is the length of a text in place, OnHeap and
// Static mark a pointer. The caller must hand the result to a node or call Free, or a heap block
// leaks.
CNodeText CNodeText::Make(std::string_view text)
{
    CNodeText made{};
    const std::size_t length = text.size();
    if (length <= Last)
    {
        // Short names are most of a document: the two words of the text are
        // put together from fixed-size loads that overlap, and stored whole.
        const char* from = text.data();
        if constexpr (std::endian::native != std::endian::little)
        {
            // The overlapping loads below count on the first byte being the lowest, so other byte
            // orders take this plain copy.
            std::memset(made.m_bytes, 0, sizeof made.m_bytes);
            std::memcpy(made.m_bytes, from, length);
            made.m_bytes[Last] = static_cast<char>(length);
            return made;
        }
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        const auto byteAt = [from](std::size_t i)
        { return std::uint64_t{static_cast<unsigned char>(from[i])}; };
        if (length >= 8)
        {
            std::memcpy(&low, from, 8);
            if (length > 8)
            {
                // Loads the last eight bytes, then shifts out those that low already has. For
                // length 10 this reads bytes 2 to 9 and shifts by 48 bits, leaving bytes 8 and 9.
                // Length 15 shifts by 8, so the top byte stays free for the length.
                std::memcpy(&high, from + length - 8, 8);
                high >>= 8 * (16 - length);
            }
        }
        else if (length >= 4)
        {
            std::uint32_t first = 0;
            std::uint32_t last = 0;
            std::memcpy(&first, from, 4);
            std::memcpy(&last, from + length - 4, 4);
            // The two loads may overlap, which does no harm as the shared bits are equal. For
            // length 6, last holds bytes 2 to 5 and moves up 16 bits, so bytes 2 and 3 are merged
            // with themselves.
            low = first | std::uint64_t{last} << 8 * (length - 4);
        }
        else if (length > 0)
        {
            // First, middle and last byte cover lengths 1 to 3 without a loop: length 3 takes
            // bytes 0, 1 and 2, length 2 takes 0, 1 and 1, and length 1 takes byte 0 three times,
            // each time unshifted.
            low = byteAt(0) | byteAt(length / 2) << 8 * (length / 2) |
                  byteAt(length - 1) << 8 * (length - 1);
        }
        // On a little-endian machine the top byte of high lands in m_bytes[15], which is the tag.
        high |= std::uint64_t{length} << 56;
        std::memcpy(made.m_bytes, &low, 8);
        std::memcpy(made.m_bytes + 8, &high, 8);
        return made;
    }
    const std::size_t size = text.size();
    auto block = MakeUniqueForOverwrite<char[]>(sizeof size + size);
    std::memcpy(block.get(), &size, sizeof size);
    std::memcpy(block.get() + sizeof size, text.data(), size);
    const char* held = block.release();
    std::memcpy(made.m_bytes, &held, sizeof held);
    // The tag goes in last, beside the pointer in the first bytes. View reads the size back from
    // the start of the block.
    made.m_bytes[Last] = static_cast<char>(OnHeap);
    return made;
}

CNodeText CNodeText::Make(StaticText text)
{
    const std::string_view view = text.text;
    // A short text stands in place anyway, and one whose length does not fit the 32-bit field
    // beside the pointer is copied to the heap instead.
    if (view.size() <= Last || view.size() > std::numeric_limits<std::uint32_t>::max())
        return Make(view);
    CNodeText made;
    const char* held = view.data();
    const auto length = static_cast<std::uint32_t>(view.size());
    std::memcpy(made.m_bytes, &held, sizeof held);
    std::memcpy(made.m_bytes + sizeof held, &length, sizeof length);
    made.m_bytes[Last] = static_cast<char>(Static);
    return made;
}

// Only a heap block is owned; a static text is merely forgotten. The zero tag makes the handle an
// empty text, so a second Free on it does nothing. Other copies of the handle are not updated and
// must not be used afterwards.
void CNodeText::Free()
{
    if (static_cast<unsigned char>(m_bytes[Last]) == OnHeap)
        std::unique_ptr<const char[]> freed(Pointer());
    m_bytes[Last] = 0;
}

std::ostream& operator<<(std::ostream& out, const CNodeText& text)
{
    const std::string_view view = text.View();
    return out.write(view.data(), static_cast<std::streamsize>(view.size()));
}

CScriptNode::~CScriptNode()
{
    // Releasing children one level at a time through their destructors would
    // recurse as deep as the document is nested.
    if (m_storage == StorageChildren)
        Clear();
    else
        FreePayload();
    // Neither Clear nor FreePayload touches the name, so it is freed here.
    m_name.Free();
}

void CScriptNode::SetName(std::string_view name)
{
    // Made first: the new name may be a view of the old one.
    const CNodeText made = CNodeText::Make(name);
    m_name.Free();
    m_name = made;
    Grow(0, name.size());
}

// Makes room for one item and returns its place. m_count already includes that item, so the caller
// must fill it at once, before anything reads or frees the node. The pointer holds only until the
// next change of the items. Items of another sort are released first.
template <typename T> T* CScriptNode::Append(std::uint8_t storage)
{
    if (m_storage != storage)
    {
        // A node holds one sort of items at a time.
        if (m_count != 0)
            Clear();
        m_storage = storage;
    }
    const std::uint32_t count = m_count;
    if (count == std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("too many items in one node");
    if (count == 0)
    {
        m_count = 1;
        return Items<T>(storage);
    }
    if (node_blocks::IsFull<T>(count))
    {
        // A full array has as many places as items, so the count is also the old capacity.
        const std::size_t capacity = count;
        T* grown = node_blocks::NewArray<T>(node_blocks::CapacityFor<T>(std::size_t{count} + 1));
        // With a count of 1, old points at m_payload itself. The copy must therefore come before
        // the payload is overwritten with the new array, and there is no old array to delete.
        T* const old = Items<T>(storage);
        std::memcpy(static_cast<void*>(grown), old, sizeof(T) * count);
        if (count > 1)
            node_blocks::DeleteArray(old, capacity);
        if constexpr (std::is_same_v<T, CScriptNode*>)
            m_payload.children = grown;
        else if constexpr (std::is_same_v<T, double>)
            m_payload.numbers = grown;
        else
            m_payload.texts = grown;
    }
    // Raised before Items is asked, since Items chooses between the payload and the array by the
    // count.
    m_count = count + 1;
    return Items<T>(storage) + count;
}

// Child nodes are not released here, only the array of pointers to them, so callers must have
// taken the children over first. Texts, in contrast, are freed one by one. m_count has to be
// intact on entry, because the capacity handed to DeleteArray follows from it.
void CScriptNode::FreePayload()
{
    if (m_storage == StorageTexts)
    {
        CNodeText* texts = Items<CNodeText>(StorageTexts);
        for (std::uint32_t i = 0; i < m_count; ++i)
            texts[i].Free();
    }
    // A single item stands in the payload, so there is no array to give back.
    if (m_count > 1)
    {
        switch (m_storage)
        {
        case StorageChildren:
            node_blocks::DeleteArray(m_payload.children,
                                     node_blocks::CapacityFor<CScriptNode*>(m_count));
            break;
        case StorageNumbers:
            node_blocks::DeleteArray(m_payload.numbers, node_blocks::CapacityFor<double>(m_count));
            break;
        case StorageTexts:
            node_blocks::DeleteArray(m_payload.texts, node_blocks::CapacityFor<CNodeText>(m_count));
            break;
        default:
            break;
        }
    }
    m_payload.child = nullptr;
    m_count = 0;
    m_storage = StorageNone;
}

CScriptNode* CScriptNode::AddChild(std::string_view name, std::uint8_t state)
{
    return AddChild(CNodeText::Make(name), name.size(), state);
}

CScriptNode* CScriptNode::AddChild(StaticText name, std::uint8_t state)
{
    return AddChild(CNodeText::Make(name), name.text.size(), state);
}

// Owns the name from the moment it is called. Until the child holds it, a failed allocation must
// free it by hand; from then on the child's destructor does so, also when Append throws.
CScriptNode* CScriptNode::AddChild(CNodeText name, std::size_t size, std::uint8_t state)
{
    std::unique_ptr<CScriptNode> child;
    try
    {
        child = std::make_unique<CScriptNode>();
    }
    catch (...)
    {
        name.Free();
        throw;
    }
    child->m_parent = this;
    child->m_name = name;
    child->m_state = state;
    CScriptNode** slot = Append<CScriptNode*>(StorageChildren);
    *slot = child.release();
    // Set only once the child is in place, so a failed Append does not turn the node into a block.
    m_kind = KindBlock;
    Grow(1, size);
    return *slot;
}

// Leaves the child's m_parent as it is and counts no growth. A Clone still carries the parent of
// its original and was counted when it was made.
CScriptNode* CScriptNode::AppendChild(std::unique_ptr<CScriptNode> child)
{
    CScriptNode** slot = Append<CScriptNode*>(StorageChildren);
    *slot = child.release();
    m_kind = KindBlock;
    return *slot;
}

// The children's m_parent links still point at this node afterwards. A node holding numbers or
// texts gives an empty vector and loses those items.
std::vector<std::unique_ptr<CScriptNode>> CScriptNode::TakeChildren()
{
    std::vector<std::unique_ptr<CScriptNode>> taken;
    const std::span<CScriptNode* const> children = Children();
    // Reserved first, so that nothing changes hands when it fails.
    taken.reserve(children.size());
    for (CScriptNode* const child : children)
        taken.emplace_back(child);
    FreePayload();
    return taken;
}

void CScriptNode::RemoveLastChild()
{
    if (m_storage != StorageChildren || m_count == 0)
        return;
    CScriptNode** children = Items<CScriptNode*>(StorageChildren);
    // Owns the child until the function returns, by which time the array no longer refers to it.
    const std::unique_ptr<CScriptNode> removed(children[m_count - 1]);
    const std::uint32_t count = m_count - 1;
    const std::size_t capacity = node_blocks::CapacityFor<CScriptNode*>(m_count);
    // Append and FreePayload derive the capacity from the count, so the array must shrink as soon
    // as that figure drops. Half a 48-byte node holds 3 pointers and a whole one 6: going from 4
    // children to 3 moves them to a smaller array, while going from 6 to 5 leaves it alone.
    if (count <= 1 || node_blocks::CapacityFor<CScriptNode*>(count) != capacity)
    {
        // The capacity follows from the count, so fewer items may need less room.
        if (count == 0)
        {
            m_payload.child = nullptr;
        }
        else if (count == 1)
        {
            // The last remaining child moves back into the payload. It is read first, as the array
            // it stands in is about to be deleted.
            CScriptNode* const kept = children[0];
            node_blocks::DeleteArray(children, capacity);
            m_payload.child = kept;
        }
        else
        {
            CScriptNode** smaller =
                node_blocks::NewArray<CScriptNode*>(node_blocks::CapacityFor<CScriptNode*>(count));
            std::memcpy(static_cast<void*>(smaller), children, sizeof(CScriptNode*) * count);
            node_blocks::DeleteArray(children, capacity);
            m_payload.children = smaller;
        }
    }
    m_count = count;
}

void CScriptNode::ReleaseChild(std::size_t index)
{
    if (m_storage != StorageChildren || index >= m_count)
        return;
    // A reference to the place itself, so that the assignment at the end swaps the node in the
    // parent's items.
    CScriptNode*& child = Items<CScriptNode*>(StorageChildren)[index];
    auto kept = std::make_unique<CScriptNode>();
    kept->m_parent = this;
    kept->m_name = CNodeText::Make(child->Name());
    kept->m_state = child->m_state;
    kept->m_noBraces = child->m_noBraces;
    // The replacement is complete by now, name included, so the old child can go. It is destroyed
    // on return, after its place holds the new node.
    const std::unique_ptr<CScriptNode> released(child);
    child = kept.release();
}

void CScriptNode::AddString(std::uint8_t kind, std::string_view text)
{
    // Made before Append, which may release or move the items that `text` is a view of.
    const CNodeText made = CNodeText::Make(text);
    try
    {
        *Append<CNodeText>(StorageTexts) = made;
    }
    catch (...)
    {
        // Append throws before it gives out a place, so no node owns the text yet.
        CNodeText freed = made;
        freed.Free();
        throw;
    }
    m_kind = kind;
    Grow(0, text.size());
}

void CScriptNode::AddNumber(double value)
{
    CountNonFinite(value);
    *Append<double>(StorageNumbers) = value;
    m_kind = KindNumbers;
    Grow(0, sizeof value);
}

// Goes by m_kind, whereas the spans go by what is stored. A node of KindBlock that holds texts
// therefore counts 0.
std::size_t CScriptNode::ItemCount() const
{
    switch (m_kind)
    {
    case KindBlock:
        return Children().size();
    case KindNumbers:
        return Numbers().size();
    case KindWords:
    case KindQuoted:
        return Strings().size();
    default:
        return 0;
    }
}

// Judges by the storage and not by m_kind, as Append does when it decides whether to release the
// items.
bool CScriptNode::Accepts(std::uint8_t kind) const
{
    if (m_count == 0)
        return true;
    switch (kind)
    {
    case KindBlock:
        return m_storage == StorageChildren;
    case KindNumbers:
        return m_storage == StorageNumbers;
    case KindWords:
    case KindQuoted:
        return m_storage == StorageTexts;
    default:
        return true;
    }
}

std::vector<CScriptNode::SearchFrame>& CScriptNode::CSearchStack::Shared()
{
#ifdef __GLIBC__
    // Freed when the thread ends, without a thread_local destructor (see CThreadEndKey).
    using Stack = std::vector<SearchFrame>;
    // A plain pointer has no destructor to register; the key's function frees the stack it points
    // to.
    constinit static thread_local Stack* t_stack = nullptr;
    static const node_blocks::CThreadEndKey ending(
        [](void* stack) { const std::unique_ptr<Stack> freed(static_cast<Stack*>(stack)); });
    if (t_stack == nullptr)
    {
        auto made = std::make_unique<Stack>();
        // Set while `made` still owns the stack, so an exception here would not leak it.
        ending.Set(made.get());
        t_stack = made.release();
    }
    return *t_stack;
#else
    thread_local std::vector<SearchFrame> stack;
    return stack;
#endif
}

// Moves the thread's stack into this walk. A walk begun inside it finds an empty one and grows its
// own.
CScriptNode::CSearchStack::CSearchStack() : m_frames(std::move(Shared()))
{
    Shared() = {};
    // A walk that stopped at a hit gives its stack back with frames still on it; they must not be
    // resumed.
    m_frames.clear();
}

CScriptNode::CSearchStack::~CSearchStack()
{
    // The larger stack stays for the next walk.
    if (m_frames.capacity() > Shared().capacity())
        Shared() = std::move(m_frames);
}

namespace
{
// The unlimited value has to stay as it is, or it would turn into an ordinary limit one level
// down.
std::int32_t ChildLimit(std::int32_t limit)
{
    return limit == DepthUnlimited ? DepthUnlimited : limit - 1;
}
} // namespace

// Adds to the results without clearing them. Names of direct children are reported at `depth`,
// their words at depth + 1. With a depthLimit of 0 those names are still compared, but nothing
// inside the children is.
void CScriptNode::FindAll(std::string_view name, std::vector<NodeMatch>* results,
                          std::int32_t depthLimit, std::int32_t depth)
{
    if (results == nullptr)
        return;
    VisitCandidates(depthLimit, depth,
                    [&](std::string_view text, CScriptNode* node, std::int32_t valueIndex,
                        std::int32_t matchDepth)
                    {
                        if (text == name)
                            results->push_back({node, valueIndex, matchDepth});
                        return false;
                    });
}

// When a word or quoted string matches, the result is the node that holds it.
CScriptNode* CScriptNode::FindFirstMatch(std::string_view name, std::int32_t depthLimit)
{
    CScriptNode* first = nullptr;
    VisitCandidates(depthLimit, 0,
                    [&](std::string_view text, CScriptNode* node, std::int32_t, std::int32_t)
                    {
                        if (text != name)
                            return false;
                        first = node;
                        return true;
                    });
    return first;
}

std::unique_ptr<CScriptNode> CScriptNode::Clone() const
{
    auto copy = std::make_unique<CScriptNode>();
    copy->m_parent = m_parent;
    copy->m_name = CNodeText::Make(Name());
    Grow(1, Name().size());
    // CopyInto leaves the kind of its destination alone, so it is set here along with the other
    // fields.
    copy->m_kind = m_kind;
    copy->m_state = m_state;
    copy->m_noBraces = m_noBraces;
    CopyInto(copy.get(), DepthUnlimited);
    return copy;
}

// The limit counts levels of children: 0 copies none, 1 copies the direct children with their
// numbers or texts but not the children of blocks among them. The destination's own kind, name and
// state do not change, and items of another sort already in it are replaced.
void CScriptNode::CopyInto(CScriptNode* destination, std::int32_t depthLimit) const
{
    if (destination == nullptr)
        return;
    // Each pending copy fills one destination node completely, children in
    // order, so the order in which the pending copies run does not matter.
    struct Pending
    {
        const CScriptNode* source;
        CScriptNode* destination;
        std::int32_t limit;
    };
    std::vector<Pending> pending{{this, destination, depthLimit}};
    while (!pending.empty())
    {
        // Copied out and removed first, since push_back below may move the vector's contents.
        const Pending job = pending.back();
        pending.pop_back();
        const CScriptNode& source = *job.source;
        CScriptNode& target = *job.destination;
        switch (source.m_kind)
        {
        case KindBlock:
            if (job.limit <= 0)
                break;
            for (const CScriptNode* child : source.Children())
            {
                auto copy = std::make_unique<CScriptNode>();
                copy->m_parent = &target;
                copy->m_name = CNodeText::Make(child->Name());
                copy->m_kind = child->m_kind;
                copy->m_state = child->m_state;
                copy->m_noBraces = child->m_noBraces;
                CScriptNode** slot = target.Append<CScriptNode*>(StorageChildren);
                *slot = copy.release();
                Grow(1, child->Name().size());
                // Stores the node's address and not the slot, which the next Append may move.
                pending.push_back({child, *slot, ChildLimit(job.limit)});
            }
            break;
        case KindNumbers:
            for (const double value : source.Numbers())
            {
                CountNonFinite(value);
                *target.Append<double>(StorageNumbers) = value;
            }
            Grow(0, sizeof(double) * source.Numbers().size());
            break;
        case KindWords:
        case KindQuoted:
            for (const CNodeText& text : source.Strings())
            {
                // Copies the characters, so a long static text becomes a heap block that the copy
                // owns.
                const CNodeText made = CNodeText::Make(text.View());
                *target.Append<CNodeText>(StorageTexts) = made;
                Grow(0, text.size());
            }
            break;
        default:
            break;
        }
    }
}

void CScriptNode::Clear()
{
    // Each node's children are taken out before it is released, so no destructor
    // recurses. The nodes still to release wait in a chain through their parent
    // links, which they need no more: nothing is allocated, so a tree can be
    // freed while an exception for memory running out unwinds.
    const node_blocks::CReleaseInRuns inRuns;
    CScriptNode* doomed = nullptr;
    // Puts a node's children at the front of the chain, then frees its payload. Children A and B
    // leave the chain as B, A, followed by what was there before.
    const auto detach = [&doomed](CScriptNode& node)
    {
        for (CScriptNode* child : node.Children())
        {
            child->m_parent = doomed;
            doomed = child;
        }
        node.FreePayload();
    };
    detach(*this);
    while (doomed != nullptr)
    {
        std::unique_ptr<CScriptNode> node(doomed);
        // Must precede detach, which puts this node's children in front of whatever `doomed`
        // names; otherwise the chain would lead back to this node.
        doomed = node->m_parent;
        // Leaves the node without items, so its destructor at the end of the turn takes the
        // FreePayload branch and does not come back here.
        detach(*node);
    }
}
