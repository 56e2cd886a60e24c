#pragma once

// A region's runs walked in tiles: the order the pixel pass visits its pixels in.

#include "render/render_interrupt.h"
#include "render/span_region.h"

#include <algorithm>
#include <cstdint>

// The tiles' size. A boundary pixel's shadow tests and lines read the light maps' cells, the
// shadow memo's slots and the parts' records about where its surface falls in each light's
// map, and the pixel below it reads mostly the same. Along whole rows of a crowd of small parts
// under three lights, what one row reads no longer fits the second-level cache by the time the
// next row comes back to it; along a tile's rows it does.
inline constexpr std::int32_t PassTileWidth = 128;
inline constexpr std::int32_t PassTileRows = 64;

// Visits the runs of region within the frame (width x height), cut at the tiles' edges, as
// visit(x0, x1, y) for the pixels x0 to x1 - 1 of row y (x0 < x1): the tiles of a band of
// PassTileRows rows from left to right, a tile's rows from top to bottom, the bands from top to
// bottom. A pixel's left and upper neighbours come before it and its right and lower ones after
// it, as in a walk row by row; only diagonal neighbours across a tile's side change places.
// When a poll state is given, polls for the user after each band, once for each of its rows
// that the poll state selects: as often as a walk row by row.
template <typename Visit>
void ForEachRunByTiles(const SpanRegion& region, std::int32_t width, std::int32_t height,
                       RenderPollState* poll, const Visit& visit) {
    if (region.HasNoRows()) return;
    const std::int32_t top = std::max(region.Top(), 0);
    const std::int32_t bottom = std::min(region.Bottom(), height);
    for (std::int32_t bandTop = top; bandTop < bottom; bandTop += PassTileRows) {
        const std::int32_t bandBottom = std::min(bandTop + PassTileRows, bottom);
        for (std::int32_t left = 0; left < width; left += PassTileWidth) {
            const std::int32_t right = std::min(left + PassTileWidth, width);
            for (std::int32_t y = bandTop; y < bandBottom; ++y) {
                // The runs are in order along the row: those past the tile end the row's.
                for (const std::int16_t* t = region.Row(y); t[0] != SpanRowEnd && t[0] < right;
                     t += 2) {
                    const std::int32_t x0 = std::max<std::int32_t>(t[0], left);
                    const std::int32_t x1 = std::min<std::int32_t>(t[1], right);
                    if (x0 < x1) visit(x0, x1, y);
                }
            }
        }
        if (poll != nullptr) {
            for (std::int32_t y = bandTop; y < bandBottom; ++y) RenderPollAfterRow(*poll, y);
        }
    }
}
