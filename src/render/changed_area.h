#pragma once

// What a render reports of the pixels it may have written, so that presenting the frame need
// look at those only: a band of rows, from top up to bottom (not included), and when known
// each of its rows' stretch of columns. Both err on the large side: AllRows stands for every
// row of any frame, and bands and stretches may reach past the frame, which their readers
// clip.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>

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

// The columns [left, right) of a row; left >= right holds none.
struct ColumnStretch {
    std::int32_t left = std::numeric_limits<std::int32_t>::max();
    std::int32_t right = std::numeric_limits<std::int32_t>::min();

    bool IsEmpty() const { return left >= right; }
};

// A band of rows, and either one stretch for each of its rows (columns[y - rows.top]) or
// none, when each row of the band is taken whole. A band alone converts to an area.
struct ChangedArea {
    ChangedArea() = default;
    ChangedArea(const RowBand& band) : rows(band) {}  // NOLINT(google-explicit-constructor)
    ChangedArea(const RowBand& band, std::span<const ColumnStretch> stretches)
        : rows(band), columns(stretches) {}

    // The columns of row y that may have changed: none outside the band, the whole of
    // [0, width) where no stretches are known; always within [0, width).
    ColumnStretch ColumnsOf(std::int32_t y, std::int32_t width) const {
        if (y < rows.top || y >= rows.bottom) return {};
        if (columns.empty()) return ColumnStretch{0, width};
        const ColumnStretch& c = columns[static_cast<std::size_t>(y - rows.top)];
        const ColumnStretch clipped{std::max(c.left, 0), std::min(c.right, width)};
        return clipped.IsEmpty() ? ColumnStretch{} : clipped;
    }

    RowBand rows;
    std::span<const ColumnStretch> columns;
};
