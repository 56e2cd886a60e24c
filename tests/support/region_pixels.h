#pragma once

// A span region's pixels as a set, for tests that compare what a region holds with a pixel by
// pixel reading.

#include "render/span_region.h"

#include <cstdint>
#include <set>
#include <utility>

namespace region_pixels {

using PixelSet = std::set<std::pair<std::int32_t, std::int32_t>>;  // (y, x)

inline PixelSet PixelsOf(const SpanRegion& region) {
    PixelSet pixels;
    if (region.HasNoRows()) return pixels;
    for (std::int32_t y = region.Top(); y < region.Bottom(); ++y) {
        for (const std::int16_t* t = region.Row(y); t[0] != SpanRowEnd; t += 2) {
            for (std::int32_t x = t[0]; x < t[1]; ++x) pixels.insert({y, x});
        }
    }
    return pixels;
}

}  // namespace region_pixels
