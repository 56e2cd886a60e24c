#pragma once

// Checks of the rows a render says it wrote (QRender::TakeChangedRows) against the pixels.

#include "render/row_band.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// Succeeds when every row of the width x height frames where before and after differ lies in
// rows.
inline testing::AssertionResult ChangesLieInRows(const std::vector<std::uint32_t>& before,
                                                 const std::vector<std::uint32_t>& after,
                                                 std::int32_t width, std::int32_t height,
                                                 const RowBand& rows) {
    for (std::int32_t y = 0; y < height; ++y) {
        if (y >= rows.top && y < rows.bottom) continue;
        const auto first = static_cast<std::ptrdiff_t>(y) * width;
        if (!std::equal(before.begin() + first, before.begin() + first + width,
                        after.begin() + first)) {
            return testing::AssertionFailure()
                   << "row " << y << " changed outside rows " << rows.top << ".." << rows.bottom;
        }
    }
    return testing::AssertionSuccess();
}
