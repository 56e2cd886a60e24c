#include "core/private_heap.h"

#include "core/check.h"

#include <malloc.h>
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace {

// Blocks of up to SmallLimit bytes come from slots carved out of chunks the heap keeps, one
// free list per size class (16, 32, ..., 256 bytes): taking and returning a slot is a list
// push or pop, cheaper than the C heap's own path. Larger blocks are C-heap blocks of their
// own, linked into a list of live blocks. Destroying the heap releases that list and every
// chunk, so either kind of block still held then needs no release of its own.
//
// A freed block of its own of KeptMinBytes to KeptLargestBytes is kept, poisoned, in the kept
// list and handed out again to the next request of the same size, cleared when that asks for
// zeroed bytes. The list holds up to KeptMaxBytes in KeptMaxCount blocks; past that its
// oldest blocks go back to the C heap, so the sizes that come back are the ones it keeps. A
// document's engine, geometry and view take a dozen such blocks, some 2.5 MB, at the same sizes
// every time; taking them from the C heap each time costs a fresh mapping, its page faults and its
// unmapping (under AddressSanitizer every large block is mapped on its own), far more than the
// clearing. A refused request compacts the heap, which gives the kept blocks back. Most of those
// bytes are an engine's and a slot table's, of which a document often touches nothing: asked for
// to be zero-filled on touch, a kept block of OnTouchMinBytes or more has its whole pages given
// back to the system (which maps a page of zeros at the first touch) and only its ends cleared.
//
// Every block is preceded by its tag word: the requested size in the low 32 bits, and for a
// slot its size class + 1 above them and the FreeBit while it sits in a free list; a block of
// its own has class 0. The CountedBit marks a block counted against the texture budget. Headers are
// 16 or 32 bytes, so the caller's part stays 16-byte aligned, as malloc's is.
constexpr std::uint32_t ClassStep = 16;
constexpr std::uint32_t SmallLimit = 256;
constexpr std::size_t ClassCount = SmallLimit / ClassStep;
constexpr std::size_t ChunkBytes = 32 * 1024;
constexpr int ClassShift = 32;
constexpr std::uint64_t FreeBit = std::uint64_t{1} << 40;
constexpr std::uint64_t CountedBit = std::uint64_t{1} << 41;
constexpr std::uint32_t KeptMinBytes = 1024;
constexpr std::size_t KeptMaxBytes = 16 * 1024 * 1024;
constexpr auto KeptLargestBytes = static_cast<std::uint32_t>(KeptMaxBytes / 4);
constexpr std::size_t KeptMaxCount = 256;
constexpr std::uint32_t OnTouchMinBytes = 64 * 1024;

// How a request's block is filled.
enum class Fill { None, Zeros, ZerosOnTouch };

// A block of its own: 32 bytes.
struct BlockHeader {
    BlockHeader* prev = nullptr;
    BlockHeader* next = nullptr;
    std::uint64_t pad = 0;
    std::uint64_t tag = 0;
};
static_assert(sizeof(BlockHeader) == 32);

// A pooled slot: 16 bytes, then the class's bytes.
struct SlotHeader {
    SlotHeader* nextFree = nullptr;
    std::uint64_t tag = 0;
};
static_assert(sizeof(SlotHeader) == 16);

// A chunk of slots: 16 bytes, then the slots.
struct ChunkHeader {
    ChunkHeader* next = nullptr;
    std::uint64_t pad = 0;
};
static_assert(sizeof(ChunkHeader) == 16);

struct HeapState {
    BlockHeader* first = nullptr;  // doubly linked list of live blocks of their own, newest first
    // Freed blocks of their own kept for reuse, doubly linked, newest first.
    BlockHeader* kept = nullptr;
    BlockHeader* keptLast = nullptr;
    std::size_t keptBytes = 0;
    std::size_t keptCount = 0;
    ChunkHeader* chunks = nullptr;
    std::array<SlotHeader*, ClassCount> freeSlots = {};
    // The class's never-used slots: from fresh to freshEnd in its newest chunk.
    std::array<std::uint8_t*, ClassCount> fresh = {};
    std::array<std::uint8_t*, ClassCount> freshEnd = {};
    std::size_t bytesInUse = 0;
    std::size_t blockCount = 0;
    std::size_t ceiling = 0;
    std::size_t firstRefusedTotal = 0;  // of the ceiling's refusals, since it was set
    int refuseCount = 0;
    std::uint64_t requestCount = 0;  // allocate, zeroed allocate and resize requests
    std::size_t budget = TextureBudgetBytes;
    std::size_t countedBytes = 0;       // of the blocks carrying the CountedBit
    std::uint64_t countedReleases = 0;  // times counted bytes were given back
};

constinit HeapState gHeap;

HeapState& Heap() { return gHeap; }

// Under AddressSanitizer a slot's header, its unused tail and a free slot are poisoned, so
// reaching past a block or into a freed one is reported as it is for C-heap blocks. Elsewhere
// these do nothing.
void Poison(const void* at, std::size_t bytes) { ASAN_POISON_MEMORY_REGION(at, bytes); }
void Unpoison(const void* at, std::size_t bytes) { ASAN_UNPOISON_MEMORY_REGION(at, bytes); }

std::uint32_t SizeOfTag(std::uint64_t tag) { return static_cast<std::uint32_t>(tag); }

// The size class + 1 of a slot, 0 for a block of its own.
std::size_t ClassNumberOfTag(std::uint64_t tag) {
    return static_cast<std::size_t>((tag >> ClassShift) & 0xFF);
}

std::uint64_t TagOf(void* block) {
    std::uint64_t* at = static_cast<std::uint64_t*>(block) - 1;
    Unpoison(at, sizeof(*at));
    const std::uint64_t tag = *at;
    if (ClassNumberOfTag(tag) != 0) Poison(at, sizeof(*at));
    return tag;
}

// Rewrites the tag word of a held block (a slot's stays poisoned).
void SetTag(void* block, std::uint64_t tag) {
    std::uint64_t* at = static_cast<std::uint64_t*>(block) - 1;
    Unpoison(at, sizeof(*at));
    *at = tag;
    if (ClassNumberOfTag(tag) != 0) Poison(at, sizeof(*at));
}

bool BudgetTakes(const HeapState& heap, std::size_t bytes) {
    return heap.countedBytes <= heap.budget && bytes <= heap.budget - heap.countedBytes;
}

std::size_t ClassIndex(std::uint32_t size) { return size == 0 ? 0 : (size - 1) / ClassStep; }

std::size_t SlotBytes(std::size_t classIndex) {
    return sizeof(SlotHeader) + (classIndex + 1) * ClassStep;
}

// Whether a request that would leave the heap holding `newTotal` bytes is refused.
bool Refuses(HeapState& heap, std::size_t newTotal) {
    if (heap.refuseCount > 0) {
        --heap.refuseCount;
        return true;
    }
    if (heap.ceiling == 0 || newTotal <= heap.ceiling) return false;
    if (heap.firstRefusedTotal == 0) heap.firstRefusedTotal = newTotal;
    return true;
}

void Link(HeapState& heap, BlockHeader* h) {
    h->prev = nullptr;
    h->next = heap.first;
    if (heap.first != nullptr) heap.first->prev = h;
    heap.first = h;
}

void Unlink(HeapState& heap, BlockHeader* h) {
    if (h->prev != nullptr) {
        h->prev->next = h->next;
    } else {
        heap.first = h->next;
    }
    if (h->next != nullptr) h->next->prev = h->prev;
}

// A slot of the class, or null when a new chunk is refused.
SlotHeader* TakeSlot(HeapState& heap, std::size_t classIndex) {
    if (SlotHeader* slot = heap.freeSlots[classIndex]) {
        Unpoison(slot, sizeof(SlotHeader));
        heap.freeSlots[classIndex] = slot->nextFree;
        return slot;
    }
    const std::size_t slotBytes = SlotBytes(classIndex);
    if (heap.fresh[classIndex] == heap.freshEnd[classIndex]) {
        auto* chunk = static_cast<ChunkHeader*>(std::malloc(ChunkBytes));
        if (chunk == nullptr) return nullptr;
        chunk->next = heap.chunks;
        heap.chunks = chunk;
        auto* start = reinterpret_cast<std::uint8_t*>(chunk + 1);
        const std::size_t slotCount = (ChunkBytes - sizeof(ChunkHeader)) / slotBytes;
        heap.fresh[classIndex] = start;
        heap.freshEnd[classIndex] = start + slotCount * slotBytes;
        Poison(start, slotCount * slotBytes);
    }
    auto* slot = reinterpret_cast<SlotHeader*>(heap.fresh[classIndex]);
    heap.fresh[classIndex] += slotBytes;
    Unpoison(slot, sizeof(SlotHeader));
    return slot;
}

void UnlinkKept(HeapState& heap, BlockHeader* h) {
    (h->prev != nullptr ? h->prev->next : heap.kept) = h->next;
    (h->next != nullptr ? h->next->prev : heap.keptLast) = h->prev;
    heap.keptBytes -= SizeOfTag(h->tag);
    --heap.keptCount;
}

// A kept block of exactly `size` bytes, taken out of the kept list, or null.
BlockHeader* TakeKept(HeapState& heap, std::uint32_t size) {
    for (BlockHeader* h = heap.kept; h != nullptr; h = h->next) {
        if (SizeOfTag(h->tag) != size) continue;
        UnlinkKept(heap, h);
        Unpoison(h + 1, size);
        return h;
    }
    return nullptr;
}

// Gives the oldest kept block back to the C heap, which must find none of its bytes poisoned.
void FreeOldestKept(HeapState& heap) {
    BlockHeader* h = heap.keptLast;
    UnlinkKept(heap, h);
    Unpoison(h + 1, SizeOfTag(h->tag));
    std::free(h);
}

// Keeps a freed block of its own for reuse when its size is one the list keeps, giving back
// the oldest kept blocks it has no room for; otherwise the block goes back to the C heap.
void KeepOrFree(HeapState& heap, BlockHeader* h) {
    const std::uint32_t size = SizeOfTag(h->tag);
    if (size < KeptMinBytes || size > KeptLargestBytes) {
        std::free(h);
        return;
    }
    while (heap.keptCount >= KeptMaxCount || heap.keptBytes + size > KeptMaxBytes) {
        FreeOldestKept(heap);
    }
    Poison(h + 1, size);
    h->prev = nullptr;
    h->next = heap.kept;
    (heap.kept != nullptr ? heap.kept->prev : heap.keptLast) = h;
    heap.kept = h;
    heap.keptBytes += size;
    ++heap.keptCount;
}

void FreeKept(HeapState& heap) {
    while (heap.keptLast != nullptr) FreeOldestKept(heap);
}

std::uintptr_t PageBytes() {
    static const auto bytes = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    return bytes;
}

// Zero-fills a kept block handed out again. On touch, the whole pages inside a large block go
// back to the system and only the bytes before and after them are cleared here; everything is
// when the system refuses.
void ClearKept(void* block, std::uint32_t size, Fill fill) {
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t end = start + size;
    const std::uintptr_t page = PageBytes();
    const std::uintptr_t first = (start + page - 1) & ~(page - 1);
    const std::uintptr_t last = end & ~(page - 1);
    if (fill == Fill::ZerosOnTouch && size >= OnTouchMinBytes && page > 0 && last > first &&
        madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) == 0) {
        std::memset(block, 0, first - start);
        std::memset(reinterpret_cast<void*>(last), 0, end - last);
        return;
    }
    std::memset(block, 0, size);
}

// One request to the heap: a block of `size` bytes, or null when refused. A counted block is
// counted here; the caller has checked the budget.
void* TryAlloc(std::uint32_t size, Fill fill, bool counted = false) {
    const bool zeroed = fill != Fill::None;
    HeapState& heap = Heap();
    if (Refuses(heap, heap.bytesInUse + size)) return nullptr;
    const std::uint64_t countedBit = counted ? CountedBit : 0;
    void* block = nullptr;
    if (size <= SmallLimit) {
        const std::size_t classIndex = ClassIndex(size);
        SlotHeader* slot = TakeSlot(heap, classIndex);
        if (slot == nullptr) return nullptr;
        slot->tag = size | (std::uint64_t{classIndex + 1} << ClassShift) | countedBit;
        Poison(slot, sizeof(SlotHeader));
        block = slot + 1;
        Unpoison(block, size);
        if (zeroed) std::memset(block, 0, size);
    } else if (BlockHeader* h = TakeKept(heap, size)) {
        h->tag = size | countedBit;
        Link(heap, h);
        block = h + 1;
        if (zeroed) ClearKept(block, size, fill);
    } else {
        void* raw = zeroed ? std::calloc(1, sizeof(BlockHeader) + size)
                           : std::malloc(sizeof(BlockHeader) + size);
        if (raw == nullptr) return nullptr;
        h = static_cast<BlockHeader*>(raw);
        h->tag = size | countedBit;
        Link(heap, h);
        block = h + 1;
    }
    if (counted) heap.countedBytes += size;
    heap.bytesInUse += size;
    ++heap.blockCount;
    return block;
}

void ReleaseBlock(HeapState& heap, void* block) {
    const std::uint64_t tag = TagOf(block);
    const std::size_t classNumber = ClassNumberOfTag(tag);
    if (classNumber != 0) {
        // A slot freed twice would join its free list twice and be handed out to two owners.
        ORBELLE_CHECK((tag & FreeBit) == 0);
        SlotHeader* slot = static_cast<SlotHeader*>(block) - 1;
        Unpoison(slot, sizeof(SlotHeader));
        slot->tag = tag | FreeBit;
        slot->nextFree = heap.freeSlots[classNumber - 1];
        heap.freeSlots[classNumber - 1] = slot;
        Poison(slot, SlotBytes(classNumber - 1));
    } else {
        BlockHeader* h = static_cast<BlockHeader*>(block) - 1;
        Unlink(heap, h);
        KeepOrFree(heap, h);
    }
    if ((tag & CountedBit) != 0) {
        heap.countedBytes -= SizeOfTag(tag);
        ++heap.countedReleases;
    }
    heap.bytesInUse -= SizeOfTag(tag);
    --heap.blockCount;
}

// The budget's side of a counted block resized in place from oldSize to size.
void RecountResized(HeapState& heap, std::uint32_t oldSize, std::uint32_t size) {
    heap.countedBytes = heap.countedBytes - oldSize + size;
    if (size < oldSize) ++heap.countedReleases;
}

// One resize request: the new address, or null when refused (the old block stays).
void* TryRealloc(void* block, std::uint32_t size) {
    if (block == nullptr) return TryAlloc(size, Fill::None);
    HeapState& heap = Heap();
    const std::uint64_t tag = TagOf(block);
    const std::uint32_t oldSize = SizeOfTag(tag);
    const std::size_t classNumber = ClassNumberOfTag(tag);
    const bool counted = (tag & CountedBit) != 0;
    if (counted && size > oldSize && !BudgetTakes(heap, size - oldSize)) return nullptr;
    if (classNumber == 0 && size > SmallLimit) {
        if (Refuses(heap, heap.bytesInUse - oldSize + size)) return nullptr;
        BlockHeader* old = static_cast<BlockHeader*>(block) - 1;
        // Unlink first: realloc may move the header, and the list must never point at freed
        // memory.
        Unlink(heap, old);
        void* raw = std::realloc(old, sizeof(BlockHeader) + size);
        if (raw == nullptr) {
            Link(heap, old);
            return nullptr;
        }
        auto* h = static_cast<BlockHeader*>(raw);
        h->tag = size | (tag & CountedBit);
        Link(heap, h);
        heap.bytesInUse = heap.bytesInUse - oldSize + size;
        if (counted) RecountResized(heap, oldSize, size);
        return h + 1;
    }
    if (classNumber != 0 && size <= classNumber * ClassStep) {
        // The slot holds the new size too.
        if (Refuses(heap, heap.bytesInUse - oldSize + size)) return nullptr;
        SlotHeader* slot = static_cast<SlotHeader*>(block) - 1;
        Unpoison(slot, sizeof(SlotHeader));
        slot->tag = size | (std::uint64_t{classNumber} << ClassShift) | (tag & CountedBit);
        Poison(slot, SlotBytes(classNumber - 1));
        Unpoison(block, size);
        heap.bytesInUse = heap.bytesInUse - oldSize + size;
        if (counted) RecountResized(heap, oldSize, size);
        return block;
    }
    // Between a slot and a block of its own: a new block, the common part copied. The new
    // block is one request, counted against the ceiling (and the budget) as if the old were
    // already gone.
    heap.bytesInUse -= oldSize;
    void* moved = TryAlloc(size, Fill::None, counted);
    heap.bytesInUse += oldSize;
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, block, std::min(oldSize, size));
    ReleaseBlock(heap, block);
    return moved;
}

}  // namespace

void ThrowOutOfMemory() { throw KVOutOfMemoryException{}; }

void* PrivateAlloc(std::uint32_t size) {
    ++Heap().requestCount;
    if (void* block = TryAlloc(size, Fill::None)) return block;
    PrivateHeapCompact();
    if (void* block = TryAlloc(size, Fill::None)) return block;
    ThrowOutOfMemory();
}

void* PrivateAllocCounted(std::uint32_t size) {
    HeapState& heap = Heap();
    ++heap.requestCount;
    if (!BudgetTakes(heap, size)) ThrowOutOfMemory();
    if (void* block = TryAlloc(size, Fill::None, true)) return block;
    PrivateHeapCompact();
    if (void* block = TryAlloc(size, Fill::None, true)) return block;
    ThrowOutOfMemory();
}

bool PrivateCountBlock(void* block) {
    if (block == nullptr) return true;
    HeapState& heap = Heap();
    const std::uint64_t tag = TagOf(block);
    if ((tag & CountedBit) != 0) return true;
    if (!BudgetTakes(heap, SizeOfTag(tag))) return false;
    SetTag(block, tag | CountedBit);
    heap.countedBytes += SizeOfTag(tag);
    return true;
}

bool PrivateBudgetTakes(std::size_t bytes) { return BudgetTakes(Heap(), bytes); }

void* PrivateAllocZeroed(std::uint32_t size) {
    ++Heap().requestCount;
    if (void* block = TryAlloc(size, Fill::Zeros)) return block;
    ThrowOutOfMemory();
}

void* PrivateAllocZeroedOnTouch(std::uint32_t size) {
    ++Heap().requestCount;
    if (void* block = TryAlloc(size, Fill::ZerosOnTouch)) return block;
    ThrowOutOfMemory();
}

void PrivateFree(void* block) {
    if (block == nullptr) return;
    ReleaseBlock(Heap(), block);
}

void* PrivateRealloc(void** block, std::uint32_t size) {
    ++Heap().requestCount;
    void* moved = TryRealloc(*block, size);
    if (moved == nullptr) ThrowOutOfMemory();
    *block = moved;
    return moved;
}

void* PrivateReallocPtr(void* block, std::uint32_t size) {
    ++Heap().requestCount;
    void* moved = TryRealloc(block, size);
    if (moved == nullptr) ThrowOutOfMemory();
    return moved;
}

void FreePointerVector(std::vector<void*>& blocks) {
    for (void* block : blocks) PrivateFree(block);
    blocks.clear();
}

void PrivateHeapCreate() {
    // The C heap underneath needs no creation; the ceiling and refusals start cleared.
    gHeap.ceiling = 0;
    gHeap.firstRefusedTotal = 0;
    gHeap.refuseCount = 0;
}

void PrivateHeapDestroy() {
    HeapState& heap = Heap();
    FreeKept(heap);
    BlockHeader* h = heap.first;
    while (h != nullptr) {
        BlockHeader* next = h->next;
        std::free(h);
        h = next;
    }
    ChunkHeader* chunk = heap.chunks;
    while (chunk != nullptr) {
        ChunkHeader* next = chunk->next;
        // The chunk goes back to the C heap, which must find none of its bytes poisoned.
        Unpoison(chunk, ChunkBytes);
        std::free(chunk);
        chunk = next;
    }
    heap.first = nullptr;
    heap.chunks = nullptr;
    heap.freeSlots = {};
    heap.fresh = {};
    heap.freshEnd = {};
    heap.bytesInUse = 0;
    heap.blockCount = 0;
    heap.countedBytes = 0;
}

void PrivateHeapCompact() {
    FreeKept(Heap());
    malloc_trim(0);
}

void PrivateHeapSetCeiling(std::size_t bytes) {
    Heap().ceiling = bytes;
    Heap().firstRefusedTotal = 0;
}

std::size_t PrivateHeapCeiling() { return Heap().ceiling; }

void PrivateHeapRefuseNext(int requestCount) { Heap().refuseCount = requestCount; }

std::size_t PrivateHeapFirstRefusedTotal() { return Heap().firstRefusedTotal; }

void PrivateHeapSetBudget(std::size_t bytes) { Heap().budget = bytes; }

std::size_t PrivateHeapBudget() { return Heap().budget; }

std::size_t PrivateHeapCountedBytes() { return Heap().countedBytes; }

std::uint64_t PrivateHeapCountedReleases() { return Heap().countedReleases; }

std::size_t PrivateHeapBytesInUse() { return Heap().bytesInUse; }

std::size_t PrivateHeapBlockCount() { return Heap().blockCount; }

std::uint64_t PrivateHeapRequestCount() { return Heap().requestCount; }
