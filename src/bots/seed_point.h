#pragma once

// A seed point marks a place a bot may grow from, or where one of its parts was placed: a
// position with the growth state that was current there. Every scene object carries one, and
// the Sproutling engine keeps its own in growable arrays, in which later parts hang on earlier
// points by index.
//
// Scene files keep a seed point as the attributes of a "ToadOp" element, each one field of its
// 56-byte form; SeedPointToBytes and SeedPointFromBytes are the only way between the record
// and that form, so reading and writing keep the same bits.

#include "core/private_block.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// Bytes of a seed point's stored form.
inline constexpr std::size_t SeedPointBytes = 56;

// Offsets of the stored form: f32 x 3 position, u16 partParamCount, u16 variantCode, f32 x 6
// state, u32 linkIndex, u32 spanIndex, u16 variantLevel, u16 shapeCode, u8 registerTenCode,
// u8 flags, 2 bytes zero.
inline constexpr std::size_t SeedPointPositionOffset = 0;
inline constexpr std::size_t SeedPointParamCountOffset = 12;
inline constexpr std::size_t SeedPointVariantCodeOffset = 14;
inline constexpr std::size_t SeedPointStateOffset = 16;
inline constexpr std::size_t SeedPointLinkIndexOffset = 40;
inline constexpr std::size_t SeedPointSpanIndexOffset = 44;
inline constexpr std::size_t SeedPointVariantLevelOffset = 48;
inline constexpr std::size_t SeedPointShapeCodeOffset = 50;
inline constexpr std::size_t SeedPointRegisterTenOffset = 52;
inline constexpr std::size_t SeedPointFlagsOffset = 53;

// Seed point flag bits: the point has been taken as an anchor; the point closes a span.
inline constexpr std::uint8_t SeedFlagAnchored = 0x40;
inline constexpr std::uint8_t SeedFlagClosesSpan = 0x80;

struct SeedPoint {   // 56 bytes in memory and stored, fields in the stored order
    float x = 0.0f;  // position in engine units
    float y = 0.0f;
    float z = 0.0f;
    std::uint16_t partParamCount = 0;  // parameter count of the scene part it started from
    std::uint16_t variantCode = 0;     // variant index of the shape code
    // Register 1, headingA, register 5, register 3, headingB, register 6 of the engine.
    std::array<float, 6> state{};
    std::uint32_t linkIndex = 0;     // an earlier point of the same array this one hangs on
    std::uint32_t spanIndex = 0;     // the last point of the span this one closes
    std::uint16_t variantLevel = 0;  // the variant level in thousandths, truncated
    std::uint16_t shapeCode = 0;
    std::uint8_t registerTenCode = 0;  // register 10 / 1000, truncated
    std::uint8_t flags = 0;            // SeedFlag* bits and the placement flags
};
static_assert(sizeof(SeedPoint) == SeedPointBytes);
static_assert(offsetof(SeedPoint, state) == SeedPointStateOffset);
static_assert(offsetof(SeedPoint, linkIndex) == SeedPointLinkIndexOffset);
static_assert(offsetof(SeedPoint, flags) == SeedPointFlagsOffset);

// The stored form, little-endian, pad bytes zero.
std::array<std::uint8_t, SeedPointBytes> SeedPointToBytes(const SeedPoint& point);
// The record of a stored form; the pad bytes are not read.
SeedPoint SeedPointFromBytes(std::span<const std::uint8_t, SeedPointBytes> bytes);

// A growable array of seed points on the private heap. It grows by 1,000 records at a time,
// never by doubling, and every record it allocates starts zero-filled, so a point read
// before it was written reads the same on every run. Allocation failures throw
// KVOutOfMemoryException and leave the array as it was.
class SeedPointArray {
public:
    // Room for capacity records, none in use.
    explicit SeedPointArray(std::uint32_t capacity);

    SeedPointArray(const SeedPointArray&) = delete;
    SeedPointArray& operator=(const SeedPointArray&) = delete;

    // Empties the array and replaces its block by room for capacity zero-filled records; the
    // old contents are gone. Returns true.
    bool Reserve(std::uint32_t capacity);

    // Appends a copy of point, growing by 1,000 records when the array is full.
    void AppendCopy(const SeedPoint& point);

    // Appends the record built from the fields, in this argument order.
    void Append(float x, float y, float z, std::uint16_t partParamCount, std::uint16_t variantCode,
                std::uint16_t shapeCode, std::uint8_t registerTenCode, std::uint8_t flags,
                float state0, float state1, float state2, float state3, float state4, float state5,
                std::uint32_t linkIndex, std::uint32_t spanIndex, std::uint16_t variantLevel);

    // Record i; i must be below Count().
    SeedPoint& operator[](std::uint32_t i);
    const SeedPoint& operator[](std::uint32_t i) const;

    // Record i; null when i is not below Count().
    const SeedPoint* At(std::uint32_t i) const { return i < count ? data.get() + i : nullptr; }

    std::uint32_t Count() const { return count; }
    std::uint32_t Capacity() const { return capacity; }

private:
    // The slot of the next record, growing the block first when it is full.
    SeedPoint& NextSlot();

    PrivateBlockPtr<SeedPoint> data;
    std::uint32_t count = 0;
    std::uint32_t capacity = 0;
};
