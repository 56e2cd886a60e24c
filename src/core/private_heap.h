#pragma once

// The private heap: bulk memory of the model, renderer and texture code (render buffers,
// part data, texture pyramids, thumbnails, undo snapshots). It is created once at start-up
// and destroyed as a whole at exit, so blocks still held then need no release of their own.
// Blocks of up to 256 bytes come from slots the heap pools by size; larger ones are C-heap
// blocks of their own.
//
// Allocation failure is never a null result: it throws KVOutOfMemoryException. For tests
// the heap has a byte ceiling and can be told to refuse the next N requests, so every
// out-of-memory path can be driven.
//
// Standard containers allocate from the C heap and report exhaustion with std::bad_alloc.
// The system's out-of-memory catch sites (scene-file loading, the command dispatcher, the
// off-screen renders) catch std::bad_alloc beside KVOutOfMemoryException and treat the two
// alike; code between those sites lets either pass. TranslateBadAlloc turns one into the
// other where a function is defined to throw only KVOutOfMemoryException.
//
// The texture budget bounds, across the process, the bytes of the blocks counted against it:
// a texture picture's decoded pixels and every buffer of its pyramid. Those come from
// PrivateAllocCounted or are counted once made (PrivateCountBlock); freeing one gives its bytes
// back. A compressed picture of a few kilobytes may decode to gigabytes, and its pyramid to
// several times that: the budget keeps what such a file can make the process hold below a
// bound, whatever the heap's ceiling. Whoever asks may check PrivateBudgetTakes first and tell
// a refusal by the budget from the heap's.
//
// The process has one thread, so the heap takes no lock.

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

// Thrown on allocation failure. A plain record of one message buffer, copied bitwise; every
// throw in the system leaves the message empty and no catcher reads it.
struct KVOutOfMemoryException {
    char message[1024] = {};
};
static_assert(sizeof(KVOutOfMemoryException) == 1024);

// How a KVOutOfMemoryException is told to a person: the reason, since its message is empty.
inline constexpr const char* PrivateHeapRefusalText = "the private heap refused a block";

// Throws a KVOutOfMemoryException with an empty message.
[[noreturn]] void ThrowOutOfMemory();

// Runs fn and rethrows a std::bad_alloc from it as KVOutOfMemoryException.
template <typename Fn>
decltype(auto) TranslateBadAlloc(Fn&& fn) {
    try {
        return std::forward<Fn>(fn)();
    } catch (const std::bad_alloc&) {
        ThrowOutOfMemory();
    }
}

// Allocates size bytes (contents undefined). A refused request compacts the heap and is tried
// once more; a second refusal throws KVOutOfMemoryException. Never returns null.
void* PrivateAlloc(std::uint32_t size);

// Allocates size zero-filled bytes in one request, without the compaction retry; throws
// KVOutOfMemoryException when refused.
void* PrivateAllocZeroed(std::uint32_t size);

// Allocates size zero-filled bytes as PrivateAllocZeroed does, for a large block of which a
// caller often touches little (an engine's part tables, a slot table): when the heap hands out
// a kept block, its whole pages are given back to the system, which fills them with zeros as
// they are first touched, instead of being cleared at once.
void* PrivateAllocZeroedOnTouch(std::uint32_t size);

// The texture budget in force from start-up: 700 MiB.
inline constexpr std::size_t TextureBudgetBytes = std::size_t{700} << 20;

// Allocates size bytes (contents undefined) counted against the texture budget. Throws
// KVOutOfMemoryException when the budget has no room for them (without compaction, which
// frees nothing counted) or when the heap refuses them as PrivateAlloc does.
void* PrivateAllocCounted(std::uint32_t size);

// Counts a block the heap holds against the texture budget from now on, until it is freed.
// False, leaving the block uncounted, when the budget has no room for it; true for a block
// counted already and for null.
bool PrivateCountBlock(void* block);

// True when bytes more fit the texture budget beside the bytes it counts now.
bool PrivateBudgetTakes(std::size_t bytes);

// Returns a block to the heap; null is ignored.
void PrivateFree(void* block);

// Resizes *block (it may move; a grown part is not zeroed). On success stores the new address
// in *block and returns it; on refusal throws KVOutOfMemoryException and leaves *block and
// the old block untouched. A null *block allocates.
void* PrivateRealloc(void** block, std::uint32_t size);

// The same resize for a caller that keeps the address itself: returns the new address, throws
// KVOutOfMemoryException on refusal (the old block stays valid).
void* PrivateReallocPtr(void* block, std::uint32_t size);

// Frees every non-null block the vector holds and empties it (its storage stays).
void FreePointerVector(std::vector<void*>& blocks);

// Creates the heap (start-up). Creating an existing heap does nothing.
void PrivateHeapCreate();

// Releases the heap and every block still in it (exit). Nothing may touch a block afterwards.
void PrivateHeapDestroy();

// The compaction step of a refused PrivateAlloc. The C heap compacts itself, so this only
// returns its unused memory to the system; pooled slots stay with the heap until it is
// destroyed.
void PrivateHeapCompact();

// Test controls: a ceiling on the bytes held at once (0 = none), and a number of coming
// requests to refuse whatever their size. Refusals count every request: allocate, zeroed
// allocate and resize.
void PrivateHeapSetCeiling(std::size_t bytes);
// The ceiling in force (0 = none).
std::size_t PrivateHeapCeiling();
void PrivateHeapRefuseNext(int requestCount);

// The total the first request the ceiling refused since it was last set would have brought
// the heap to (0 when none was refused): the lowest ceiling that lets that request through, so
// a test that raises the ceiling step by step can go straight to the next point of refusal.
std::size_t PrivateHeapFirstRefusedTotal();

// The texture budget (start-up: TextureBudgetBytes); tests lower it to drive its refusals.
// Blocks counted already stay counted.
void PrivateHeapSetBudget(std::size_t bytes);
std::size_t PrivateHeapBudget();
// Bytes of the blocks counted against the budget now.
std::size_t PrivateHeapCountedBytes();
// How many times counted bytes were given back (a counted block freed or made smaller) since the
// heap was created: a refusal by the budget holds while this stays as it was.
std::uint64_t PrivateHeapCountedReleases();

// Bytes and blocks currently held, for leak checks.
std::size_t PrivateHeapBytesInUse();
std::size_t PrivateHeapBlockCount();

// Requests made since the heap was created: every allocate, zeroed allocate and resize, counted
// as they are for refusals (the compaction retry of PrivateAlloc is the same request), granted
// or refused. A free is not a request. Unlike the live block count, it sees a block that is
// freed and allocated again, so a test can tell that a loop allocates nothing.
std::uint64_t PrivateHeapRequestCount();
