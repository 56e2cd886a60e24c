#include "core/private_block.h"

#include "core/private_heap.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct Wide {  // 24 bytes, as a star is
    std::uint8_t bytes[24];
};

// A count whose bytes pass 32 bits, as a file's count may ask, is refused with the heap's
// own exception by both allocators and takes nothing; the largest count that fits is still
// a request the heap judges by its size.
TEST(PrivateBlock, ACountPastThirtyTwoBitsOfBytesIsRefused) {
    const std::size_t blocksBefore = PrivateHeapBlockCount();
    const std::uint64_t requestsBefore = PrivateHeapRequestCount();
    for (const std::uint32_t count : {UINT32_MAX / 24 + 1, std::uint32_t{2147483647}, UINT32_MAX}) {
        SCOPED_TRACE(count);
        EXPECT_THROW(PrivateAllocBlock<Wide>(count), KVOutOfMemoryException);
        EXPECT_THROW(PrivateAllocBlockOnTouch<Wide>(count), KVOutOfMemoryException);
    }
    EXPECT_EQ(PrivateHeapRequestCount(), requestsBefore);
    EXPECT_EQ(PrivateHeapBlockCount(), blocksBefore);

    PrivateHeapSetCeiling(PrivateHeapBytesInUse() + (1u << 20));
    EXPECT_THROW(PrivateAllocBlock<Wide>(UINT32_MAX / 24), KVOutOfMemoryException);
    EXPECT_NE(PrivateAllocBlock<Wide>(1000).get(), nullptr);
    PrivateHeapSetCeiling(0);
    EXPECT_EQ(PrivateHeapBlockCount(), blocksBefore);
}

}  // namespace
