#include "render/colour_matrix.h"

#include <cstddef>

void ApplyColorMatrixNoOffset(const ColourMatrix& matrix, std::array<std::int64_t, 3>& colour) {
    const std::array<std::int64_t, 3> in = colour;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& row = matrix.rows[i];
        colour[i] = (row[0] * in[0] + row[1] * in[1] + row[2] * in[2]) >> 10;
    }
}

void ApplyColorMatrix(const ColourMatrix& matrix, std::array<std::int64_t, 3>& colour) {
    ApplyColorMatrixNoOffset(matrix, colour);
    for (std::int64_t& channel : colour) channel += matrix.offset;
}
