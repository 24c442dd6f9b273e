#include "script/script_node.h"

#include "script/address_sanitizer.h"
#include "script/portable.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <stdexcept>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#include <pthread.h>
#endif

// Under AddressSanitizer every slot is an allocation of its own, so that a use
// after free or an overflow of a node is seen there as anywhere else.
#ifdef ARDENMERE_ADDRESS_SANITIZER
#define ARDENMERE_SLOTS_FROM_HEAP 1
#endif

namespace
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

// A block's room is handed out in up to three parts, in half slots from its
// first: the part from the start that was written before, the part up to the
// end that was written before, then the part between, whose pages cost a fault
// each when first written. A released tree leaves its blocks only partly
// written (each part of a loaded save fills blocks of its own), and the next
// tree is built in that memory first.
enum BlockPart : std::uint32_t
{
    PartLow,
    PartHigh,
    PartMiddle,
    PartNone
};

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
static_assert(sizeof(CScriptNode) == SlotBytes && HeaderBytes % alignof(CScriptNode) == 0);
static_assert(HalfSlotBytes % alignof(CScriptNode) == 0);

// The smallest page of the systems the program runs on.
constexpr std::size_t PageBytes = 4096;

// The first address of a block at or after `address`: blocks are aligned to
// their size, so that a slot finds its block by rounding down.
std::uintptr_t BlockAlignedFrom(std::uintptr_t address)
{
    return (address + BlockBytes - 1) & ~(BlockBytes - 1);
}

#ifdef _WIN32
// Blocks come straight from the system and go straight back to it: a block
// of the general heap, once freed, may stay with the process for good, and the
// trees of a run come and go in hundreds of megabytes.
std::byte* NewBlock()
{
    // Reserving twice the size finds an aligned address; another thread may
    // take it between the release and the allocation, and then it is tried again.
    for (;;)
    {
        void* probe = VirtualAlloc(nullptr, 2 * BlockBytes, MEM_RESERVE, PAGE_NOACCESS);
        if (probe == nullptr)
            throw std::bad_alloc();
        const std::uintptr_t aligned = BlockAlignedFrom(reinterpret_cast<std::uintptr_t>(probe));
        VirtualFree(probe, 0, MEM_RELEASE);
        if (void* block = VirtualAlloc(reinterpret_cast<void*>(aligned), BlockBytes,
                                       MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE))
            return static_cast<std::byte*>(block);
    }
}

void DeleteBlock(std::byte* block) noexcept
{
    VirtualFree(block, 0, MEM_RELEASE);
}
#else
// An aligned block mapped by itself: twice the size, less what lies outside it.
std::byte* MapBlock()
{
    void* mapped =
        mmap(nullptr, 2 * BlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    auto* start = static_cast<std::byte*>(mapped);
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(start);
    const std::size_t head = BlockAlignedFrom(address) - address;
    if (head != 0)
        munmap(start, head);
    if (head != BlockBytes)
        munmap(start + head + BlockBytes, BlockBytes - head);
    return start + head;
}

// Blocks come from large regions of address space reserved once and go back
// to the system as pages: a freed block's pages are dropped and its address is
// handed out again. A load takes thousands of blocks on many threads at once,
// and every change to the process's map of memory (a block mapped or unmapped)
// holds up the page faults of every thread filling a block meanwhile.
class CBlockRegions
{
public:
    std::byte* Take()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_freed.empty())
            {
                std::byte* block = m_freed.back();
                m_freed.pop_back();
                return block;
            }
            if (m_next == m_end)
                Reserve();
            if (m_next != m_end)
            {
                std::byte* block = m_next;
                m_next += BlockBytes;
                return block;
            }
        }
        // No room to reserve: a block of its own.
        return MapBlock();
    }

    void Give(std::byte* block) noexcept
    {
        // Its pages go back to the system; untouched, they cost nothing.
        madvise(block, BlockBytes, MADV_DONTNEED);
        const std::lock_guard<std::mutex> lock(m_mutex);
        try
        {
            m_freed.push_back(block);
        }
        catch (const std::bad_alloc&)
        {
            // The address is lost to the process, not its memory.
        }
    }

private:
    static constexpr std::size_t RegionBytes = std::size_t{64} << 20;

    void Reserve()
    {
        void* mapped = mmap(nullptr, RegionBytes + BlockBytes, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped == MAP_FAILED)
            return;
        auto* start = static_cast<std::byte*>(mapped);
        const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(start);
        m_next = start + (BlockAlignedFrom(address) - address);
        m_end = m_next + RegionBytes;
    }

    std::mutex m_mutex;
    std::byte* m_next = nullptr;
    std::byte* m_end = nullptr;
    std::vector<std::byte*> m_freed;
};

CBlockRegions& BlockRegions()
{
    // Never destroyed, as the block cache below.
    alignas(CBlockRegions) static std::byte storage[sizeof(CBlockRegions)];
    static CBlockRegions* const regions = ::new (storage) CBlockRegions;
    return *regions;
}

std::byte* NewBlock()
{
    return BlockRegions().Take();
}

void DeleteBlock(std::byte* block) noexcept
{
    BlockRegions().Give(block);
}
#endif

class CBlockCache
{
public:
    CBlockCache() { m_free.reserve(KeptBlocks); }

    // A kept block, or null when none is kept.
    std::byte* TakeKept()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_free.empty())
            return nullptr;
        std::byte* block = m_free.back();
        m_free.pop_back();
        return block;
    }

    void Give(std::byte* block)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_free.size() < KeptBlocks)
            {
                m_free.push_back(block);
                return;
            }
        }
        DeleteBlock(block);
    }

private:
    // One free block stays for the next tree, so that building and freeing
    // small trees in turn does not ask the system for memory each time. More
    // would hold memory the process no longer needs: a thread takes a kept
    // block's written pages before new ones, but a released document frees
    // blocks faster than the one built in their place takes them, and a kept
    // block's pages stay with the process until it is taken.
    static constexpr std::size_t KeptBlocks = 1;

    std::mutex m_mutex;
    // Reserved for KeptBlocks, so that keeping a block never fails.
    std::vector<std::byte*> m_free;
};

CBlockCache& BlockCache()
{
    // Built in static storage and never destroyed, so that the nodes of a
    // document that outlives every other static object can still be freed.
    alignas(CBlockCache) static std::byte storage[sizeof(CBlockCache)];
    static CBlockCache* const cache = ::new (storage) CBlockCache;
    return *cache;
}

BlockHeader& HeaderOf(std::byte* block)
{
    return *std::launder(reinterpret_cast<BlockHeader*>(block));
}

void GiveBack(std::byte* block, std::size_t halfSlots)
{
    if (HeaderOf(block).outstanding.fetch_sub(halfSlots, std::memory_order_acq_rel) != halfSlots)
        return;
    BlockCache().Give(block);
}

// The room of the block a thread hands out slots from: slots from `next` up,
// half slots from `end` down. Plain data, so that taking a slot costs no check
// whether the thread's objects were built yet.
struct ThreadSlots
{
    std::byte* next;
    std::byte* end;
};
constinit thread_local ThreadSlots t_slots{nullptr, nullptr};

// A slot and a half slot of the thread's current block freed on the thread,
// kept for the next array of their size instead of given back: the array of a
// node that outgrows its room is freed among the nodes made after it, and
// would otherwise leave a hole there that nothing fills until the whole block
// goes back.
constinit thread_local void* t_spare = nullptr;
constinit thread_local void* t_halfSpare = nullptr;

std::byte* BlockOf(const void* slot)
{
    // Blocks are aligned to their size, so a slot's block is its address rounded down.
    return reinterpret_cast<std::byte*>(reinterpret_cast<std::uintptr_t>(slot) & ~(BlockBytes - 1));
}

// Gives back the spare slots, still counted as their block's.
void GiveSpares()
{
    if (t_spare != nullptr)
        GiveBack(BlockOf(t_spare), HalfSlotsPerSlot);
    if (t_halfSpare != nullptr)
        GiveBack(BlockOf(t_halfSpare), 1);
    t_spare = t_halfSpare = nullptr;
}

std::byte* HalfSlotAt(std::byte* block, std::uint32_t index)
{
    return block + HeaderBytes + HalfSlotBytes * index;
}

// The half slots of the part of its block the room is in, not handed out.
std::size_t HalfSlotsLeft(const ThreadSlots& slots)
{
    return static_cast<std::size_t>(slots.end - slots.next) / HalfSlotBytes;
}

// The part of the block to hand out after the one being handed out, if any.
std::uint32_t NextPart(const BlockHeader& header)
{
    if (header.part == PartLow && header.high < HalfSlotsPerBlock)
        return PartHigh;
    if (header.part < PartMiddle && header.low < header.high)
        return PartMiddle;
    return PartNone;
}

// Makes a part of the block the room slots are handed out from.
void EnterPart(ThreadSlots& slots, std::byte* block, std::uint32_t part)
{
    BlockHeader& header = HeaderOf(block);
    header.part = part;
    const std::uint32_t first = part == PartHigh     ? header.high
                                : part == PartMiddle ? header.low
                                                     : 0;
    const std::uint32_t last = part == PartLow    ? header.low
                               : part == PartHigh ? HalfSlotsPerBlock
                                                  : header.high;
    slots = {HalfSlotAt(block, first), HalfSlotAt(block, last)};
}

// Notes the pages of the middle part that were written: the ones up to the
// room's start and from its end on.
void NoteWritten(BlockHeader& header, const ThreadSlots& slots, std::byte* block)
{
    const auto offset = [block](const std::byte* at)
    { return static_cast<std::size_t>(at - block); };
    const std::size_t low = (offset(slots.next) + PageBytes - 1) / PageBytes * PageBytes;
    const std::size_t high = offset(slots.end) / PageBytes * PageBytes;
    if (low >= high)
    {
        // Every page of the block has been written.
        header.low = header.high;
        return;
    }
    // Only half slots wholly inside written pages count; the pages between
    // the two ends are a page or more apart, so the part left is never tiny.
    header.low = static_cast<std::uint32_t>((low - HeaderBytes) / HalfSlotBytes);
    header.high =
        static_cast<std::uint32_t>((high - HeaderBytes + HalfSlotBytes - 1) / HalfSlotBytes);
}

// Gives up the room of a block not handed out, and the share of whoever hands it out.
void MoveOn(ThreadSlots& slots)
{
    if (slots.next == nullptr)
        return;
    // `next` lies past the block's header, `end` perhaps at the block's end.
    std::byte* block = BlockOf(slots.next - 1);
    BlockHeader& header = HeaderOf(block);
    std::size_t unused = HalfSlotsLeft(slots) + 1;
    switch (header.part)
    {
    case PartLow:
        unused += HalfSlotsPerBlock - header.low;
        break;
    case PartHigh:
        unused += header.high - header.low;
        break;
    case PartMiddle:
        NoteWritten(header, slots, block);
        break;
    default:
        break;
    }
    header.part = PartNone;
    // The last use of the header: another thread may take the block once it is back.
    GiveBack(block, unused);
    slots = {nullptr, nullptr};
}

void MoveOn()
{
    GiveSpares();
    MoveOn(t_slots);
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
#else
// Moves on when the thread ends.
class CThreadExit
{
public:
    CThreadExit() = default;
    CThreadExit(const CThreadExit&) = delete;
    CThreadExit& operator=(const CThreadExit&) = delete;
    ~CThreadExit() { MoveOn(); }
    void Arm() {}
};
#endif

// Starts handing out a block: a kept one from the first of its written parts,
// a new one whole.
void StartBlock(ThreadSlots& slots, std::byte* kept)
{
    if (kept == nullptr)
    {
        std::byte* block = NewBlock();
        ::new (block) BlockHeader{HalfSlotsPerBlock + 1, 0, HalfSlotsPerBlock, PartMiddle};
        EnterPart(slots, block, PartMiddle);
        return;
    }
    BlockHeader& header = HeaderOf(kept);
    header.outstanding.store(HalfSlotsPerBlock + 1, std::memory_order_relaxed);
    header.part = PartLow;
    EnterPart(slots, kept, header.low != 0 ? PartLow : NextPart(header));
}

// Moves the thread's room on to at least a slot's worth: memory written before,
// as a released tree leaves it in the kept blocks, costs no page faults, so a
// thread hands out the written parts of its block, then those of a kept block
// while there is one, and only then the pages of its block not yet written.
[[gnu::noinline]] void TakeNewBlock()
{
#ifdef __GLIBC__
    // Moves on when the thread ends.
    static const CThreadEndKey ending([](void*) { MoveOn(); });
    ending.Set(&t_slots);
#else
    static thread_local CThreadExit ending;
    ending.Arm();
#endif
    do
    {
        std::byte* kept = nullptr;
        if (t_slots.next != nullptr)
        {
            std::byte* block = BlockOf(t_slots.next - 1);
            const std::uint32_t part = NextPart(HeaderOf(block));
            if (part == PartMiddle)
                kept = BlockCache().TakeKept();
            if (part != PartNone && kept == nullptr)
            {
                if (const std::size_t left = HalfSlotsLeft(t_slots); left != 0)
                    GiveBack(block, left);
                EnterPart(t_slots, block, part);
                continue;
            }
        }
        MoveOn();
        StartBlock(t_slots, kept != nullptr ? kept : BlockCache().TakeKept());
    } while (static_cast<std::size_t>(t_slots.end - t_slots.next) < SlotBytes);
}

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

void* TakeHalfSlot()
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

void SwapSlots(std::byte*& next, std::byte*& end)
{
    // The spares belong to the block being set aside.
    GiveSpares();
    std::swap(t_slots.next, next);
    std::swap(t_slots.end, end);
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
constinit thread_local FreedRun* t_freedRun = nullptr;

void GiveSlot(void* slot, std::size_t halfSlots)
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
} // namespace

void ReturnFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

CSideBlocks::~CSideBlocks()
{
    ThreadSlots slots{m_next, m_end};
    MoveOn(slots);
}

CSideBlocks::CUse::CUse(CSideBlocks& side) : m_side(side)
{
    SwapSlots(m_side.m_next, m_side.m_end);
}

CSideBlocks::CUse::~CUse()
{
    SwapSlots(m_side.m_next, m_side.m_end);
}

namespace
{
// The budget this thread's growth counts against, if any.
constinit thread_local CGrowthBudget* t_growth = nullptr;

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
    if (size != SlotBytes)
        return ::operator new(size);
    return TakeSlot();
}

void CScriptNode::operator delete(void* pointer, std::size_t size) noexcept
{
    if (pointer == nullptr)
        return;
    if (size != SlotBytes)
    {
        ::operator delete(pointer);
        return;
    }
    GiveSlot(pointer, HalfSlotsPerSlot);
}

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
            low = first | std::uint64_t{last} << 8 * (length - 4);
        }
        else if (length > 0)
        {
            low = byteAt(0) | byteAt(length / 2) << 8 * (length / 2) |
                  byteAt(length - 1) << 8 * (length - 1);
        }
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
    made.m_bytes[Last] = static_cast<char>(OnHeap);
    return made;
}

CNodeText CNodeText::Make(StaticText text)
{
    const std::string_view view = text.text;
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
    if (IsFull<T>(count))
    {
        const std::size_t capacity = count;
        T* grown = NewArray<T>(CapacityFor<T>(std::size_t{count} + 1));
        T* const old = Items<T>(storage);
        std::memcpy(static_cast<void*>(grown), old, sizeof(T) * count);
        if (count > 1)
            DeleteArray(old, capacity);
        if constexpr (std::is_same_v<T, CScriptNode*>)
            m_payload.children = grown;
        else if constexpr (std::is_same_v<T, double>)
            m_payload.numbers = grown;
        else
            m_payload.texts = grown;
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
            DeleteArray(m_payload.children, CapacityFor<CScriptNode*>(m_count));
            break;
        case StorageNumbers:
            DeleteArray(m_payload.numbers, CapacityFor<double>(m_count));
            break;
        case StorageTexts:
            DeleteArray(m_payload.texts, CapacityFor<CNodeText>(m_count));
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
    m_kind = KindBlock;
    Grow(1, size);
    return *slot;
}

CScriptNode* CScriptNode::AppendChild(std::unique_ptr<CScriptNode> child)
{
    CScriptNode** slot = Append<CScriptNode*>(StorageChildren);
    *slot = child.release();
    m_kind = KindBlock;
    return *slot;
}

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
    const std::unique_ptr<CScriptNode> removed(children[m_count - 1]);
    const std::uint32_t count = m_count - 1;
    const std::size_t capacity = CapacityFor<CScriptNode*>(m_count);
    if (count <= 1 || CapacityFor<CScriptNode*>(count) != capacity)
    {
        // The capacity follows from the count, so fewer items may need less room.
        if (count == 0)
        {
            m_payload.child = nullptr;
        }
        else if (count == 1)
        {
            CScriptNode* const kept = children[0];
            DeleteArray(children, capacity);
            m_payload.child = kept;
        }
        else
        {
            CScriptNode** smaller = NewArray<CScriptNode*>(CapacityFor<CScriptNode*>(count));
            std::memcpy(static_cast<void*>(smaller), children, sizeof(CScriptNode*) * count);
            DeleteArray(children, capacity);
            m_payload.children = smaller;
        }
    }
    m_count = count;
}

void CScriptNode::ReleaseChild(std::size_t index)
{
    if (m_storage != StorageChildren || index >= m_count)
        return;
    CScriptNode*& child = Items<CScriptNode*>(StorageChildren)[index];
    auto kept = std::make_unique<CScriptNode>();
    kept->m_parent = this;
    kept->m_name = CNodeText::Make(child->Name());
    kept->m_state = child->m_state;
    kept->m_noBraces = child->m_noBraces;
    const std::unique_ptr<CScriptNode> released(child);
    child = kept.release();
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
    Grow(0, text.size());
}

void CScriptNode::AddNumber(double value)
{
    CountNonFinite(value);
    *Append<double>(StorageNumbers) = value;
    m_kind = KindNumbers;
    Grow(0, sizeof value);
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
    constinit static thread_local Stack* t_stack = nullptr;
    static const CThreadEndKey ending(
        [](void* stack) { const std::unique_ptr<Stack> freed(static_cast<Stack*>(stack)); });
    if (t_stack == nullptr)
    {
        auto made = std::make_unique<Stack>();
        ending.Set(made.get());
        t_stack = made.release();
    }
    return *t_stack;
#else
    thread_local std::vector<SearchFrame> stack;
    return stack;
#endif
}

CScriptNode::CSearchStack::CSearchStack() : m_frames(std::move(Shared()))
{
    Shared() = {};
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
    Grow(1, Name().size());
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
                Grow(1, child->Name().size());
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
    const CReleaseInRuns inRuns;
    CScriptNode* doomed = nullptr;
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
        doomed = node->m_parent;
        detach(*node);
    }
}
