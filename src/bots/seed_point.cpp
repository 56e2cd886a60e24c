/*
 * Converts seed points to and from their 56-byte little-endian stored form, field by field through
 * the shared offset constants. It also implements SeedPointArray, a count-and-capacity array over
 * one private-heap block. NextSlot is the only place the array grows: AppendCopy and Append both
 * take their slot from it and then fill it. operator[] checks the index against count, not
 * capacity. Reserve discards the contents, so it is a way to start over, not a way to make room.
 */
#include "bots/seed_point.h"

#include "core/byte_order.h"
#include "core/check.h"

#include <cstring>

namespace {

// Records added each time the array fills. An array made with the engine's capacity of 5,000 grows
// to 6,000, then to 7,000.
constexpr std::uint32_t SeedPointGrowth = 1000;

}  // namespace

std::array<std::uint8_t, SeedPointBytes> SeedPointToBytes(const SeedPoint& point) {
    // Value-initialised, so the two pad bytes at 54 and 55, which no store below touches, go out
    // as zero.
    std::array<std::uint8_t, SeedPointBytes> bytes{};
    std::uint8_t* at = bytes.data();
    StoreF32LE(at + SeedPointPositionOffset, point.x);
    StoreF32LE(at + SeedPointPositionOffset + 4, point.y);
    StoreF32LE(at + SeedPointPositionOffset + 8, point.z);
    StoreU16LE(at + SeedPointParamCountOffset, point.partParamCount);
    StoreU16LE(at + SeedPointVariantCodeOffset, point.variantCode);
    // Six floats at 16, 20, .., 36. The last ends at 40, where linkIndex starts.
    for (std::size_t i = 0; i < point.state.size(); ++i) {
        StoreF32LE(at + SeedPointStateOffset + 4 * i, point.state[i]);
    }
    StoreU32LE(at + SeedPointLinkIndexOffset, point.linkIndex);
    StoreU32LE(at + SeedPointSpanIndexOffset, point.spanIndex);
    StoreU16LE(at + SeedPointVariantLevelOffset, point.variantLevel);
    StoreU16LE(at + SeedPointShapeCodeOffset, point.shapeCode);
    // Single bytes need no byte order.
    at[SeedPointRegisterTenOffset] = point.registerTenCode;
    at[SeedPointFlagsOffset] = point.flags;
    return bytes;
}

SeedPoint SeedPointFromBytes(std::span<const std::uint8_t, SeedPointBytes> bytes) {
    const std::uint8_t* at = bytes.data();
    // Every field is overwritten below, so the result depends only on the 54 bytes read.
    SeedPoint point;
    point.x = LoadF32LE(at + SeedPointPositionOffset);
    point.y = LoadF32LE(at + SeedPointPositionOffset + 4);
    point.z = LoadF32LE(at + SeedPointPositionOffset + 8);
    point.partParamCount = LoadU16LE(at + SeedPointParamCountOffset);
    point.variantCode = LoadU16LE(at + SeedPointVariantCodeOffset);
    for (std::size_t i = 0; i < point.state.size(); ++i) {
        point.state[i] = LoadF32LE(at + SeedPointStateOffset + 4 * i);
    }
    point.linkIndex = LoadU32LE(at + SeedPointLinkIndexOffset);
    point.spanIndex = LoadU32LE(at + SeedPointSpanIndexOffset);
    point.variantLevel = LoadU16LE(at + SeedPointVariantLevelOffset);
    point.shapeCode = LoadU16LE(at + SeedPointShapeCodeOffset);
    point.registerTenCode = at[SeedPointRegisterTenOffset];
    point.flags = at[SeedPointFlagsOffset];
    return point;
}

// count starts at 0 from its member initialiser; room for initialCapacity records is taken at
// once.
SeedPointArray::SeedPointArray(std::uint32_t initialCapacity)
    : data(PrivateAllocBlock<SeedPoint>(initialCapacity)), capacity(initialCapacity) {}

bool SeedPointArray::Reserve(std::uint32_t newCapacity) {
    // The new block is taken before the old one goes, so a refusal leaves the array whole.
    PrivateBlockPtr<SeedPoint> block = PrivateAllocBlock<SeedPoint>(newCapacity);
    // The array's block changes here, so references and pointers obtained earlier no longer point
    // into it.
    data = std::move(block);
    capacity = newCapacity;
    // Resetting count makes the old records unreachable through operator[] and At, even when the
    // new capacity is larger.
    count = 0;
    return true;
}

SeedPoint& SeedPointArray::NextSlot() {
    // Growth happens only when every allocated slot is in use; otherwise the next slot is returned
    // directly.
    if (count >= capacity) {
        // Keeps (capacity + 1000) * sizeof(SeedPoint) within 32 bits, so the byte size passed to
        // PrivateRealloc cannot wrap.
        ORBELLE_CHECK(capacity <= UINT32_MAX / sizeof(SeedPoint) - SeedPointGrowth);
        const std::uint32_t grown = capacity + SeedPointGrowth;
        void* block = data.get();
        PrivateRealloc(&block, static_cast<std::uint32_t>(grown * sizeof(SeedPoint)));
        // The block may have moved; the owner follows it before anything else can throw.
        data.release();
        data.reset(static_cast<SeedPoint*>(block));
        // Only the new slots, from index capacity on, are cleared here. For example, growing from
        // 5,000 to 6,000 zeroes records 5,000 to 5,999 and leaves the earlier ones as they are.
        std::memset(static_cast<void*>(data.get() + capacity), 0,
                    (grown - capacity) * sizeof(SeedPoint));
        capacity = grown;
    }
    // Returns the slot at the old count and counts it in at once, so operator[] already accepts it
    // before the caller has filled it.
    return data.get()[count++];
}

void SeedPointArray::AppendCopy(const SeedPoint& point) {
    // point may lie in this array, which the growth can move: copy it first.
    const SeedPoint copy = point;
    NextSlot() = copy;
}

void SeedPointArray::Append(float x, float y, float z, std::uint16_t partParamCount,
                            std::uint16_t variantCode, std::uint16_t shapeCode,
                            std::uint8_t registerTenCode, std::uint8_t flags, float state0,
                            float state1, float state2, float state3, float state4, float state5,
                            std::uint32_t linkIndex, std::uint32_t spanIndex,
                            std::uint16_t variantLevel) {
    // Every field is assigned, so nothing of an earlier record in a reused slot survives. The
    // argument order differs from the record order: shapeCode, registerTenCode and flags come
    // before the state.
    SeedPoint& point = NextSlot();
    point.x = x;
    point.y = y;
    point.z = z;
    point.partParamCount = partParamCount;
    point.variantCode = variantCode;
    point.state = {state0, state1, state2, state3, state4, state5};
    point.linkIndex = linkIndex;
    point.spanIndex = spanIndex;
    point.variantLevel = variantLevel;
    point.shapeCode = shapeCode;
    point.registerTenCode = registerTenCode;
    point.flags = flags;
}

SeedPoint& SeedPointArray::operator[](std::uint32_t i) {
    // Checked against count, so a slot that has been allocated but not yet appended is refused.
    ORBELLE_CHECK(i < count);
    return data.get()[i];
}

const SeedPoint& SeedPointArray::operator[](std::uint32_t i) const {
    ORBELLE_CHECK(i < count);
    return data.get()[i];
}
