#include "script/script_node.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

namespace
{
// Fixed-size slots for nodes in aligned blocks. A block whose slots are all
// free again is handed out from its start, in address order, so a document
// loaded after another one was freed lies as compactly as the first did; freed
// slots of a block still in use are chained through their first bytes.
class CNodePool
{
public:
    void* Allocate()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        while (m_current == nullptr || m_current->IsFull())
            m_current = NextBlock();
        return m_current->Take();
    }

    void Release(void* pointer)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Blocks are aligned to their size, so a slot's block is its address rounded down.
        auto* block =
            reinterpret_cast<Block*>(reinterpret_cast<std::uintptr_t>(pointer) & ~(BlockBytes - 1));
        const bool wasFull = block->IsFull();
        block->Give(pointer);
        if (wasFull && block != m_current)
            m_available.push_back(block);
    }

private:
    static constexpr std::uintptr_t BlockBytes = std::uintptr_t{1} << 20;
    // The block's bookkeeping stands before its first slot.
    static constexpr std::size_t HeaderBytes = 64;

    struct FreeSlot
    {
        FreeSlot* next;
    };
    struct alignas(CScriptNode) Slot
    {
        std::byte bytes[sizeof(CScriptNode)];
    };
    class Block
    {
    public:
        static constexpr std::size_t Capacity = (BlockBytes - HeaderBytes) / sizeof(Slot);

        bool IsFull() const { return m_free == nullptr && m_next == Capacity; }
        void* Take()
        {
            ++m_used;
            if (m_free != nullptr)
            {
                FreeSlot* slot = m_free;
                m_free = slot->next;
                return slot;
            }
            return reinterpret_cast<std::byte*>(this) + HeaderBytes + sizeof(Slot) * m_next++;
        }
        void Give(void* pointer)
        {
            if (--m_used == 0)
            {
                m_free = nullptr;
                m_next = 0;
                return;
            }
            auto* slot = static_cast<FreeSlot*>(pointer);
            slot->next = m_free;
            m_free = slot;
        }

    private:
        FreeSlot* m_free = nullptr;
        std::size_t m_next = 0;
        std::size_t m_used = 0;
    };
    static_assert(sizeof(Block) <= HeaderBytes && HeaderBytes % alignof(Slot) == 0);
    static_assert(std::is_trivially_destructible_v<Block>);

    struct FreeMemory
    {
        void operator()(Block* block) const
        {
            ::operator delete (block, std::align_val_t{BlockBytes});
        }
    };

    Block* NextBlock()
    {
        while (!m_available.empty())
        {
            Block* block = m_available.back();
            m_available.pop_back();
            if (!block->IsFull() && block != m_current)
                return block;
        }
        // Blocks are trivially destructible, so the memory is simply given back.
        void* memory = ::operator new (BlockBytes, std::align_val_t{BlockBytes});
        std::unique_ptr<Block, FreeMemory> block(::new (memory) Block);
        m_blocks.push_back(std::move(block));
        return m_blocks.back().get();
    }

    std::mutex m_mutex;
    std::vector<std::unique_ptr<Block, FreeMemory>> m_blocks;
    // Blocks with free slots besides the current one; a block may stand here twice.
    std::vector<Block*> m_available;
    Block* m_current = nullptr;
};

CNodePool& NodePool()
{
    // Built in static storage and never destroyed, so that the nodes of a
    // document that outlives every other static object can still be freed.
    alignas(CNodePool) static std::byte storage[sizeof(CNodePool)];
    static CNodePool* const pool = ::new (storage) CNodePool;
    return *pool;
}
} // namespace

void* CScriptNode::operator new(std::size_t size)
{
    if (size != sizeof(CScriptNode))
        return ::operator new(size);
    return NodePool().Allocate();
}

void CScriptNode::operator delete(void* pointer, std::size_t size) noexcept
{
    if (pointer == nullptr)
        return;
    if (size != sizeof(CScriptNode))
    {
        ::operator delete(pointer);
        return;
    }
    NodePool().Release(pointer);
}

CScriptNode::~CScriptNode()
{
    // Releasing children one level at a time through unique_ptr would recurse
    // as deep as the document is nested.
    if (!m_children.empty())
        Clear();
}

CScriptNode* CScriptNode::AddChild(const std::string& name, std::uint8_t state)
{
    auto child = std::make_unique<CScriptNode>();
    child->m_parent = this;
    child->m_name = name;
    child->m_kind = KindNone;
    child->m_state = state;
    m_children.push_back(std::move(child));
    m_kind = KindBlock;
    return m_children.back().get();
}

CScriptNode* CScriptNode::AppendChild(std::unique_ptr<CScriptNode> child)
{
    m_children.push_back(std::move(child));
    m_kind = KindBlock;
    return m_children.back().get();
}

void CScriptNode::AddString(std::uint8_t kind, const std::string& text)
{
    m_strings.push_back(text);
    m_kind = kind;
}

void CScriptNode::AddNumber(double value)
{
    m_numbers.push_back(value);
    m_kind = KindNumbers;
}

std::size_t CScriptNode::ItemCount() const
{
    switch (m_kind)
    {
    case KindBlock:
        return m_children.size();
    case KindNumbers:
        return m_numbers.size();
    case KindWords:
    case KindQuoted:
        return m_strings.size();
    default:
        return 0;
    }
}

namespace
{
std::int32_t ChildLimit(std::int32_t limit)
{
    return limit == DepthUnlimited ? DepthUnlimited : limit - 1;
}
} // namespace

void CScriptNode::FindAll(const std::string& name, std::vector<NodeMatch>* results,
                          std::int32_t depthLimit, std::int32_t depth)
{
    if (results == nullptr)
        return;
    VisitCandidates(depthLimit, depth,
                    [&](const std::string& text, CScriptNode* node, std::int32_t valueIndex,
                        std::int32_t matchDepth)
                    {
                        if (text == name)
                            results->push_back({node, valueIndex, matchDepth});
                        return false;
                    });
}

CScriptNode* CScriptNode::FindFirstMatch(const std::string& name, std::int32_t depthLimit)
{
    CScriptNode* first = nullptr;
    VisitCandidates(depthLimit, 0,
                    [&](const std::string& text, CScriptNode* node, std::int32_t, std::int32_t)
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
    copy->m_name = m_name;
    copy->m_kind = m_kind;
    copy->m_state = m_state;
    copy->m_noBraces = m_noBraces;
    CopyInto(copy.get(), DepthUnlimited);
    return copy;
}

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
        const Pending job = pending.back();
        pending.pop_back();
        const CScriptNode& source = *job.source;
        CScriptNode& target = *job.destination;
        switch (source.m_kind)
        {
        case KindBlock:
            if (job.limit <= 0)
                break;
            for (const auto& child : source.m_children)
            {
                auto copy = std::make_unique<CScriptNode>();
                copy->m_parent = &target;
                copy->m_name = child->m_name;
                copy->m_kind = child->m_kind;
                copy->m_state = child->m_state;
                copy->m_noBraces = child->m_noBraces;
                pending.push_back({child.get(), copy.get(), ChildLimit(job.limit)});
                target.m_children.push_back(std::move(copy));
            }
            break;
        case KindNumbers:
            target.m_numbers.insert(target.m_numbers.end(), source.m_numbers.begin(),
                                    source.m_numbers.end());
            break;
        case KindWords:
        case KindQuoted:
            target.m_strings.insert(target.m_strings.end(), source.m_strings.begin(),
                                    source.m_strings.end());
            break;
        default:
            break;
        }
    }
}

void CScriptNode::Clear()
{
    std::vector<std::unique_ptr<CScriptNode>> doomed = std::move(m_children);
    m_children.clear();
    m_numbers.clear();
    m_strings.clear();
    // Detach each node's children before it is released, so no destructor recurses.
    while (!doomed.empty())
    {
        std::unique_ptr<CScriptNode> node = std::move(doomed.back());
        doomed.pop_back();
        for (auto& child : node->m_children)
            doomed.push_back(std::move(child));
        node->m_children.clear();
    }
}

bool CScriptNode::HoldsNonFiniteNumber() const
{
    std::vector<const CScriptNode*> pending{this};
    while (!pending.empty())
    {
        const CScriptNode* node = pending.back();
        pending.pop_back();
        for (const double value : node->m_numbers)
        {
            if (!std::isfinite(value))
                return true;
        }
        for (const auto& child : node->m_children)
            pending.push_back(child.get());
    }
    return false;
}
