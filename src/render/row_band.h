#pragma once

// A band of a frame's rows, from top up to bottom (not included): what a render reports of
// the rows it may have written, so that presenting the frame need look at those rows only.
// Bands err on the large side: AllRows stands for every row of any frame, and a band may
// reach past the frame's rows, which its readers clip.

#include <algorithm>
#include <cstdint>
#include <limits>

struct RowBand {
    std::int32_t top = 0;
    std::int32_t bottom = 0;  // top >= bottom holds no row

    bool IsEmpty() const { return top >= bottom; }
};

// Every row of any frame.
inline constexpr RowBand AllRows{0, std::numeric_limits<std::int32_t>::max()};

// The smallest band holding both a and b; an empty band adds nothing.
inline RowBand RowBandUnion(const RowBand& a, const RowBand& b) {
    if (a.IsEmpty()) return b;
    if (b.IsEmpty()) return a;
    return RowBand{std::min(a.top, b.top), std::max(a.bottom, b.bottom)};
}

// band held to the rows 0..height of a frame; empty when it misses them.
inline RowBand RowBandClip(const RowBand& band, std::int32_t height) {
    const RowBand clipped{std::max(band.top, 0), std::min(band.bottom, height)};
    return clipped.IsEmpty() ? RowBand{} : clipped;
}
