#include "script/script_node.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <utility>

CNodeText CNodeText::Make(std::string_view text)
{
    CNodeText made;
    if (text.size() <= Last)
    {
        std::memcpy(made.m_bytes, text.data(), text.size());
        made.m_bytes[Last] = static_cast<char>(text.size());
        return made;
    }
    const std::size_t size = text.size();
    auto block = std::make_unique_for_overwrite<char[]>(sizeof size + size);
    std::memcpy(block.get(), &size, sizeof size);
    std::memcpy(block.get() + sizeof size, text.data(), size);
    const char* held = block.release();
    std::memcpy(made.m_bytes, &held, sizeof held);
    made.m_bytes[Last] = static_cast<char>(OnHeap);
    return made;
}

void CNodeText::Free()
{
    if (static_cast<unsigned char>(m_bytes[Last]) == OnHeap)
        std::unique_ptr<const char[]> freed(HeapBlock());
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
    m_name.Free();
}

void CScriptNode::SetName(std::string_view name)
{
    // Made first: the new name may be a view of the old one.
    const CNodeText made = CNodeText::Make(name);
    m_name.Free();
    m_name = made;
}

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
    // Full at one item (in place) and at every power of two.
    if (count == 1 || std::has_single_bit(count))
    {
        auto grown = std::make_unique_for_overwrite<T[]>(std::size_t{count} * 2);
        std::memcpy(static_cast<void*>(grown.get()), Items<T>(storage), sizeof(T) * count);
        if (count > 1)
            std::unique_ptr<T[]> old(Items<T>(storage));
        if constexpr (std::is_same_v<T, CScriptNode*>)
            m_payload.children = grown.release();
        else if constexpr (std::is_same_v<T, double>)
            m_payload.numbers = grown.release();
        else
            m_payload.texts = grown.release();
    }
    m_count = count + 1;
    return Items<T>(storage) + count;
}

void CScriptNode::FreePayload()
{
    if (m_storage == StorageTexts)
    {
        CNodeText* texts = Items<CNodeText>(StorageTexts);
        for (std::uint32_t i = 0; i < m_count; ++i)
            texts[i].Free();
    }
    if (m_count > 1)
    {
        switch (m_storage)
        {
        case StorageChildren:
            std::unique_ptr<CScriptNode*[]>(m_payload.children).reset();
            break;
        case StorageNumbers:
            std::unique_ptr<double[]>(m_payload.numbers).reset();
            break;
        case StorageTexts:
            std::unique_ptr<CNodeText[]>(m_payload.texts).reset();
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
    auto child = std::make_unique<CScriptNode>();
    child->m_parent = this;
    child->m_name = CNodeText::Make(name);
    child->m_state = state;
    return AppendChild(std::move(child));
}

CScriptNode* CScriptNode::AppendChild(std::unique_ptr<CScriptNode> child)
{
    CScriptNode** slot = Append<CScriptNode*>(StorageChildren);
    *slot = child.release();
    m_kind = KindBlock;
    return *slot;
}

void CScriptNode::RemoveLastChild()
{
    if (m_storage != StorageChildren || m_count == 0)
        return;
    CScriptNode** children = Items<CScriptNode*>(StorageChildren);
    std::unique_ptr<CScriptNode> removed(children[m_count - 1]);
    if (m_count == 1)
    {
        m_payload.child = nullptr;
        m_count = 0;
        return;
    }
    if (m_count == 2)
    {
        // One item stands in place again.
        CScriptNode* const kept = children[0];
        std::unique_ptr<CScriptNode*[]>(m_payload.children).reset();
        m_payload.child = kept;
        m_count = 1;
        return;
    }
    --m_count;
}

void CScriptNode::AddString(std::uint8_t kind, std::string_view text)
{
    const CNodeText made = CNodeText::Make(text);
    try
    {
        *Append<CNodeText>(StorageTexts) = made;
    }
    catch (...)
    {
        CNodeText freed = made;
        freed.Free();
        throw;
    }
    m_kind = kind;
}

void CScriptNode::AddNumber(double value)
{
    *Append<double>(StorageNumbers) = value;
    m_kind = KindNumbers;
}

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

namespace
{
std::int32_t ChildLimit(std::int32_t limit)
{
    return limit == DepthUnlimited ? DepthUnlimited : limit - 1;
}
} // namespace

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
                pending.push_back({child, *slot, ChildLimit(job.limit)});
            }
            break;
        case KindNumbers:
            for (const double value : source.Numbers())
                *target.Append<double>(StorageNumbers) = value;
            break;
        case KindWords:
        case KindQuoted:
            for (const CNodeText& text : source.Strings())
            {
                const CNodeText made = CNodeText::Make(text.View());
                *target.Append<CNodeText>(StorageTexts) = made;
            }
            break;
        default:
            break;
        }
    }
}

void CScriptNode::Clear()
{
    // Each node's children are taken out before it is released, so no destructor recurses.
    std::vector<CScriptNode*> doomed;
    const auto detach = [&doomed](CScriptNode& node)
    {
        for (CScriptNode* child : node.Children())
            doomed.push_back(child);
        node.FreePayload();
    };
    detach(*this);
    while (!doomed.empty())
    {
        std::unique_ptr<CScriptNode> node(doomed.back());
        doomed.pop_back();
        detach(*node);
    }
}

bool CScriptNode::HoldsNonFiniteNumber() const
{
    std::vector<const CScriptNode*> pending{this};
    while (!pending.empty())
    {
        const CScriptNode* node = pending.back();
        pending.pop_back();
        for (const double value : node->Numbers())
        {
            if (!std::isfinite(value))
                return true;
        }
        for (const CScriptNode* child : node->Children())
            pending.push_back(child);
    }
    return false;
}
