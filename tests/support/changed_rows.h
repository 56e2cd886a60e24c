#pragma once

// Checks of the pixels a render says it wrote (QRender::TakeChangedArea) against the frames.

#include "render/changed_area.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// Succeeds when every pixel of the width x height frames where before and after differ lies in
// changed.
inline testing::AssertionResult ChangesLieInArea(const std::vector<std::uint32_t>& before,
                                                 const std::vector<std::uint32_t>& after,
                                                 std::int32_t width, std::int32_t height,
                                                 const ChangedArea& changed) {
    for (std::int32_t y = 0; y < height; ++y) {
        const ColumnStretch columns = changed.ColumnsOf(y, width);
        for (std::int32_t x = 0; x < width; ++x) {
            const auto i = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                           static_cast<std::size_t>(x);
            if (before[i] == after[i] || (x >= columns.left && x < columns.right)) continue;
            return testing::AssertionFailure()
                   << "pixel (" << x << ", " << y << ") changed outside rows " << changed.rows.top
                   << ".." << changed.rows.bottom << " (the row's columns " << columns.left << ".."
                   << columns.right << ")";
        }
    }
    return testing::AssertionSuccess();
}
