#pragma once

// The renderer's colour adjustment: a 3x3 matrix in 1/1024 fixed point and an offset on the
// colour's own 8.8 scale (65280 is a whole channel), applied to a colour triple in place.
// The identity leaves every colour as it is.

#include <array>
#include <cstdint>

struct ColourMatrix {
    std::array<std::array<std::int32_t, 3>, 3> rows{{{1024, 0, 0}, {0, 1024, 0}, {0, 0, 1024}}};
    std::int32_t offset = 0;
};

// Each channel becomes (its row . (r, g, b)) >> 10, plus the offset: the shift floors,
// negative sums included.
void ApplyColorMatrix(const ColourMatrix& matrix, std::array<std::int64_t, 3>& colour);

// The same without the offset, for changes of a colour (a light layer's lit minus shadowed).
void ApplyColorMatrixNoOffset(const ColourMatrix& matrix, std::array<std::int64_t, 3>& colour);
