#pragma once

// The memory of the script layer's nodes: node-sized slots, and the half slots
// and slots of the arrays of their items, from blocks each thread fills in turn.
// Internal to script/: script_node.cpp takes and gives back its memory through
// it. What every allocation of a node runs through is inline here; moving on
// to another block, and blocks coming from and going back to the system, are
// in node_blocks.cpp.

#include "script/address_sanitizer.h"
#include "script/portable.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#ifdef __GLIBC__
#include <pthread.h>
#endif

// Under AddressSanitizer every slot is an allocation of its own, so that a use
// after free or an overflow of a node is seen there as anywhere else.
#ifdef ARDENMERE_ADDRESS_SANITIZER
#define ARDENMERE_SLOTS_FROM_HEAP 1
#endif

namespace node_blocks
{
// Node-sized slots in aligned blocks, and half slots for the arrays of two or
// three items that most blocks of a document hold (a node's three children,
// say), which would leave half of a whole slot unused. A thread hands out the
// slots of its current block in address order from its start, and the half
// slots from its end, without a lock; either may be released on any thread. A
// block counts its half slots still to be given back (atomically) and returns
// to the cache when that count reaches zero, which keeps one for the next
// document and gives the rest back to the system.
constexpr std::size_t SlotBytes = 48;
constexpr std::size_t HalfSlotBytes = SlotBytes / 2;
constexpr std::size_t HalfSlotsPerSlot = SlotBytes / HalfSlotBytes;
constexpr std::uintptr_t BlockBytes = std::uintptr_t{1} << 20;
// The block's header stands before its first slot.
constexpr std::size_t HeaderBytes = 64;
constexpr std::size_t HalfSlotsPerBlock = (BlockBytes - HeaderBytes) / HalfSlotBytes;
static_assert(HeaderBytes + HalfSlotBytes * HalfSlotsPerBlock == BlockBytes);

struct BlockHeader
{
    // Half slots not yet given back, plus the ones not yet handed out and one
    // for the thread that hands them out, until it moves on to another block.
    std::atomic<std::size_t> outstanding;
    // The half slots before `low` and from `high` on lie in pages written
    // before; kept while the block waits in the cache.
    std::uint32_t low;
    std::uint32_t high;
    // The part being handed out; the ones after it are still to come.
    std::uint32_t part;
};
static_assert(sizeof(BlockHeader) <= HeaderBytes);

inline BlockHeader& HeaderOf(std::byte* block)
{
    return *std::launder(reinterpret_cast<BlockHeader*>(block));
}

// Keeps the block, every half slot of it given back, for the next tree, or
// gives it back to the system.
void ReturnBlock(std::byte* block);

inline void GiveBack(std::byte* block, std::size_t halfSlots)
{
    if (HeaderOf(block).outstanding.fetch_sub(halfSlots, std::memory_order_acq_rel) != halfSlots)
        return;
    ReturnBlock(block);
}

// The room of the block a thread hands out slots from: slots from `next` up,
// half slots from `end` down. Plain data, so that taking a slot costs no check
// whether the thread's objects were built yet.
struct ThreadSlots
{
    std::byte* next;
    std::byte* end;
};
extern constinit thread_local ThreadSlots t_slots;

// A slot and a half slot of the thread's current block freed on the thread,
// kept for the next array of their size instead of given back: the array of a
// node that outgrows its room is freed among the nodes made after it, and
// would otherwise leave a hole there that nothing fills until the whole block
// goes back.
extern constinit thread_local void* t_spare;
extern constinit thread_local void* t_halfSpare;

inline std::byte* BlockOf(const void* slot)
{
    // Blocks are aligned to their size, so a slot's block is its address rounded down.
    return reinterpret_cast<std::byte*>(reinterpret_cast<std::uintptr_t>(slot) & ~(BlockBytes - 1));
}

// Moves the thread's room on to at least a slot's worth; rare, so kept out of
// the inline paths that take slots.
[[gnu::noinline]] void TakeNewBlock();

inline void* TakeSlot()
{
#ifdef ARDENMERE_SLOTS_FROM_HEAP
    return ::operator new(SlotBytes);
#endif
    if (static_cast<std::size_t>(t_slots.end - t_slots.next) < SlotBytes)
        TakeNewBlock();
    void* slot = t_slots.next;
    t_slots.next += SlotBytes;
#if defined(__GNUC__)
    // Slots are written in address order: fetch the memory of the ones a few
    // nodes ahead, which a large document's earlier use has left out of the caches.
    __builtin_prefetch(t_slots.next + 8 * SlotBytes, 1);
#endif
    return slot;
}

inline void* TakeHalfSlot()
{
#ifdef ARDENMERE_SLOTS_FROM_HEAP
    return ::operator new(HalfSlotBytes);
#endif
    if (void* spare = std::exchange(t_halfSpare, nullptr))
        return spare;
    if (static_cast<std::size_t>(t_slots.end - t_slots.next) < HalfSlotBytes)
        TakeNewBlock();
    t_slots.end -= HalfSlotBytes;
    return t_slots.end;
}

// Half slots freed on this thread and not yet given back: a run of one block.
struct FreedRun
{
    std::byte* block;
    std::size_t halfSlots;
};
// While a tree is released, the slots it frees are given back a run at a time
// (the nodes of a tree lie mostly in the order they were made), so that
// releasing costs one atomic operation per run instead of one per slot.
extern constinit thread_local FreedRun* t_freedRun;

inline void GiveSlot(void* slot, std::size_t halfSlots)
{
#ifdef ARDENMERE_SLOTS_FROM_HEAP
    static_cast<void>(halfSlots);
    ::operator delete(slot);
    return;
#endif
    std::byte* block = BlockOf(slot);
    FreedRun* run = t_freedRun;
    if (run == nullptr)
    {
        GiveBack(block, halfSlots);
        return;
    }
    if (run->block != block)
    {
        if (run->halfSlots != 0)
            GiveBack(run->block, run->halfSlots);
        *run = {block, 0};
    }
    run->halfSlots += halfSlots;
}

// Gives back the slots freed on this thread while it lasts in runs, all of
// them by its end; one in force already does so for it.
class CReleaseInRuns
{
public:
    CReleaseInRuns() : m_outer(t_freedRun == nullptr)
    {
        if (m_outer)
            t_freedRun = &m_run;
    }
    ~CReleaseInRuns()
    {
        if (!m_outer)
            return;
        t_freedRun = nullptr;
        if (m_run.halfSlots != 0)
            GiveBack(m_run.block, m_run.halfSlots);
    }
    CReleaseInRuns(const CReleaseInRuns&) = delete;
    CReleaseInRuns& operator=(const CReleaseInRuns&) = delete;

private:
    FreedRun m_run{nullptr, 0};
    bool m_outer;
};

// Items of an array that fit in one slot, and in half a slot.
template <typename T> constexpr std::size_t SlotItems = SlotBytes / sizeof(T);
template <typename T> constexpr std::size_t HalfSlotItems = HalfSlotBytes / sizeof(T);

// Arrays of items of which half a slot holds more than one start there.
template <typename T> constexpr bool StartsInHalfSlot = HalfSlotItems<T> >= 2;

// Whether an array of that capacity lives in half a slot.
template <typename T> bool InHalfSlot(std::size_t capacity)
{
    return StartsInHalfSlot<T> && capacity == HalfSlotItems<T>;
}

// The room the items of a node have: one item in place, then half a slot
// when it holds more than one, one slot, then twice as much each time.
template <typename T> std::size_t CapacityFor(std::size_t count)
{
    if (count <= 1)
        return 1;
    if (StartsInHalfSlot<T> && count <= HalfSlotItems<T>)
        return HalfSlotItems<T>;
    std::size_t capacity = SlotItems<T>;
    while (capacity < count)
        capacity *= 2;
    return capacity;
}

// Whether `count` items fill their room exactly, as CapacityFor(count) == count.
template <typename T> bool IsFull(std::size_t count)
{
    if (count <= 1)
        return count == 1;
    if (InHalfSlot<T>(count))
        return true;
    if (count % SlotItems<T> != 0)
        return false;
    const std::size_t slots = count / SlotItems<T>;
    return (slots & (slots - 1)) == 0;
}

template <typename T> T* NewArray(std::size_t capacity)
{
    if (capacity > SlotItems<T>)
        return MakeUniqueForOverwrite<T[]>(capacity).release();
    if (InHalfSlot<T>(capacity))
        return static_cast<T*>(TakeHalfSlot());
#ifndef ARDENMERE_SLOTS_FROM_HEAP
    if (void* spare = std::exchange(t_spare, nullptr))
        return static_cast<T*>(spare);
#endif
    return static_cast<T*>(TakeSlot());
}

template <typename T> void DeleteArray(T* items, std::size_t capacity)
{
    if (capacity > SlotItems<T>)
    {
        std::unique_ptr<T[]> freed(items);
        return;
    }
    const bool half = InHalfSlot<T>(capacity);
#ifndef ARDENMERE_SLOTS_FROM_HEAP
    // Only a slot of the current block: one of another block would keep that
    // block from going back.
    void*& spare = half ? t_halfSpare : t_spare;
    if (spare == nullptr && t_slots.next != nullptr && BlockOf(items) == BlockOf(t_slots.next - 1))
    {
        spare = items;
        return;
    }
#endif
    GiveSlot(items, half ? 1 : HalfSlotsPerSlot);
}

#ifdef __GLIBC__
// Calls `release` with a thread's value when the thread ends, for a thread
// that set one. A thread_local object with a destructor would do the same, but
// glibc ends the process when it has no memory to note such an object, which
// a thread started while memory runs out meets; a key's value needs none.
class CThreadEndKey
{
public:
    explicit CThreadEndKey(void (*release)(void*))
        : m_made(pthread_key_create(&m_key, release) == 0)
    {
    }
    void Set(void* value) const
    {
        if (m_made && pthread_getspecific(m_key) != value)
            pthread_setspecific(m_key, value);
    }

private:
    pthread_key_t m_key;
    const bool m_made;
};
#endif
} // namespace node_blocks
