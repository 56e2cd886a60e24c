/*
 * Builds the renderer's colour matrix by multiplying a saturation matrix by a hue turn about the
 * grey axis and scaling each element to 1/1024, then applies it to a colour triple in place with
 * an optional offset.
 */
#include "render/colour_matrix.h"

#include "core/float_convert.h"

#include <cmath>
#include <cstddef>

ColourMatrix BuildColourMatrix(double brightness, double contrast, double saturation,
                               double hueAngle) {
    constexpr std::array<double, 3> Luminance{0.32, 0.55, 0.13};
    // With contrast 1 and saturation 1, d is 0 and saturate is the identity.
    const double d = contrast - saturation;
    double saturate[3][3];
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            saturate[i][j] = Luminance[j] * d + (i == j ? saturation : 0.0);
        }
    }
    // The turn about the unit grey axis k: cos h I + sin h [k]x + (1 - cos h) k k^T.
    const double k = 1.0 / std::sqrt(3.0);
    const double cosH = std::cos(hueAngle);
    const double sinH = std::sin(hueAngle);
    // k * k is 1/3, and at h = 0 along and across are 0, so the turn is the identity.
    const double along = (1.0 - cosH) * k * k;
    const double across = sinH * k;
    const double turn[3][3] = {{cosH + along, along - across, along + across},
                               {along + across, cosH + along, along - across},
                               {along - across, along + across, cosH + along}};
    ColourMatrix matrix;
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            double sum = 0.0;
            for (std::size_t m = 0; m < 3; ++m) sum += saturate[i][m] * turn[m][j];
            matrix.rows[i][j] = RoundToInt(sum * 1024.0);
        }
    }
    // At contrast 1 and brightness 0 the offset is 0; contrast 0.5 gives 0.25 x 65280 = 16320.
    matrix.offset = RoundToInt(((1.0 - contrast) * 0.5 + brightness) * 65280.0);
    return matrix;
}

bool IsIdentityColourMatrix(const ColourMatrix& matrix) {
    const ColourMatrix identity;
    return matrix.rows == identity.rows && matrix.offset == 0;
}

void ApplyColorMatrixNoOffset(const ColourMatrix& matrix, std::array<std::int64_t, 3>& colour) {
    // Each row reads the channels as they were before this call, not ones already overwritten.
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
