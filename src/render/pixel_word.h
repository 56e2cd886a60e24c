#pragma once

// A pixel word: what a cast leaves of a sample in its cell (and a light map in its cells): the
// part index + 1 and the surface of the nearest hit, with marks above them. It names a part by
// its index, never by its stored id.

#include "geometry/part_index.h"

#include <cstdint>

using PixelWord = std::uint32_t;

// PixelWord bits: 31 finished by the pixel pass, 29 small-part chain, 28 highlight, 27
// selection, 5..26 part index + 1 (0: no surface), 0..4 surface index.
inline constexpr std::uint32_t PixelFinished = 0x80000000u;
inline constexpr std::uint32_t PixelSmallPartChain = 0x20000000u;
inline constexpr std::uint32_t PixelHighlight = 0x10000000u;
inline constexpr std::uint32_t PixelSelected = 0x08000000u;
inline constexpr std::uint32_t PixelIdMask = 0x07FFFFFFu;

// The id of surface of part index: (index + 1) x 32 + surface.
inline PixelWord PixelIdOf(PartIndex partIndex, std::int32_t surface) {
    return static_cast<std::uint32_t>(partIndex + 1) * 32u + static_cast<std::uint32_t>(surface);
}
// The part index of a pixel word, -1 when no surface covers it.
inline PartIndex PixelPartIndex(PixelWord word) {
    return static_cast<std::int32_t>((word & PixelIdMask) >> 5) - 1;
}
// The surface index of a pixel word.
inline std::int32_t PixelSurface(PixelWord word) { return static_cast<std::int32_t>(word & 31); }
