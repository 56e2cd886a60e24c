#pragma once

// The one owner of private-heap blocks: an owning pointer released with PrivateFree. Members
// and locals that hold private-heap blocks use it, so that a constructor or a routine that
// throws half-way frees what it had already taken. Records whose layout keeps several blocks
// behind plain pointers (pyramid levels, map arrays) free them in their own destructor with
// PrivateFreeAndClear.

#include "core/private_heap.h"

#include <cstdint>
#include <memory>

struct PrivateFreeDeleter {
    void operator()(void* block) const { PrivateFree(block); }
};

template <typename T>
using PrivateBlockPtr = std::unique_ptr<T, PrivateFreeDeleter>;

// Allocates count zero-filled elements of T from the private heap; throws
// KVOutOfMemoryException when refused. A count whose bytes pass the heap's 32-bit sizes is
// refused the same way: counts come from files and commands too, and a request no heap can
// grant is out of memory, not a broken program.
template <typename T>
PrivateBlockPtr<T> PrivateAllocBlock(std::uint32_t count) {
    if (count > UINT32_MAX / sizeof(T)) ThrowOutOfMemory();
    return PrivateBlockPtr<T>(
        static_cast<T*>(PrivateAllocZeroed(static_cast<std::uint32_t>(count * sizeof(T)))));
}

// The same for a large block of which the caller often touches little: a kept block's pages
// are zero-filled by the system as they are touched (PrivateAllocZeroedOnTouch).
template <typename T>
PrivateBlockPtr<T> PrivateAllocBlockOnTouch(std::uint32_t count) {
    if (count > UINT32_MAX / sizeof(T)) ThrowOutOfMemory();
    return PrivateBlockPtr<T>(
        static_cast<T*>(PrivateAllocZeroedOnTouch(static_cast<std::uint32_t>(count * sizeof(T)))));
}

// Frees a private-heap block held behind a plain pointer by its owner record and clears the
// pointer, so that a second release finds nothing to free.
template <typename T>
void PrivateFreeAndClear(T*& block) {
    PrivateFree(block);
    block = nullptr;
}
