#include "script/node_blocks.h"

#include "script/script_node.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace node_blocks
{
constinit thread_local ThreadSlots t_slots{nullptr, nullptr};
constinit thread_local void* t_spare = nullptr;
constinit thread_local void* t_halfSpare = nullptr;
constinit thread_local FreedRun* t_freedRun = nullptr;

namespace
{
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

#ifndef __GLIBC__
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

void SwapSlots(std::byte*& next, std::byte*& end)
{
    // The spares belong to the block being set aside.
    GiveSpares();
    std::swap(t_slots.next, next);
    std::swap(t_slots.end, end);
}
} // namespace

void ReturnBlock(std::byte* block)
{
    BlockCache().Give(block);
}

// Moves the thread's room on to at least a slot's worth: memory written before,
// as a released tree leaves it in the kept blocks, costs no page faults, so a
// thread hands out the written parts of its block, then those of a kept block
// while there is one, and only then the pages of its block not yet written.
void TakeNewBlock()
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
} // namespace node_blocks

void ReturnFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

CSideBlocks::~CSideBlocks()
{
    node_blocks::ThreadSlots slots{m_next, m_end};
    node_blocks::MoveOn(slots);
}

CSideBlocks::CUse::CUse(CSideBlocks& side) : m_side(side)
{
    node_blocks::SwapSlots(m_side.m_next, m_side.m_end);
}

CSideBlocks::CUse::~CUse()
{
    node_blocks::SwapSlots(m_side.m_next, m_side.m_end);
}