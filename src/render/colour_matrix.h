#pragma once

// The renderer's colour adjustment: a 3x3 matrix in 1/1024 fixed point and an offset on the
// colour's own 8.8 scale (65280 is a whole channel), applied to a colour triple in place.
// The identity leaves every colour as it is.
//
// BuildColourMatrix makes the matrix of a brightness b, contrast c, saturation s and hue angle h
// (radians): with d = c - s, the saturation matrix has the rows (0.32 d + s, 0.55 d, 0.13 d),
// (0.32 d, 0.55 d + s, 0.13 d) and (0.32 d, 0.55 d, 0.13 d + s) (0.32, 0.55, 0.13 the
// luminance weights), multiplied on the right by the turn of angle h about the grey axis
// (1, 1, 1); each element x 1024 is rounded half away from zero. The offset is
// round(((1 - c) / 2 + b) x 65280), half away from zero: contrast pivots about mid grey and
// brightness adds. (0, 1, 1, 0) gives the identity.

#include <array>
#include <cstdint>

struct ColourMatrix {
    std::array<std::array<std::int32_t, 3>, 3> rows{{{1024, 0, 0}, {0, 1024, 0}, {0, 0, 1024}}};
    std::int32_t offset = 0;
};

ColourMatrix BuildColourMatrix(double brightness, double contrast, double saturation,
                               double hueAngle);

// True for the identity with no offset: applying it changes nothing.
bool IsIdentityColourMatrix(const ColourMatrix& matrix);

// Each channel becomes (its row . (r, g, b)) >> 10, plus the offset: the shift floors,
// negative sums included.
void ApplyColorMatrix(const ColourMatrix& matrix, std::array<std::int64_t, 3>& colour);

// The same without the offset, for changes of a colour (a light layer's lit minus shadowed).
void ApplyColorMatrixNoOffset(const ColourMatrix& matrix, std::array<std::int64_t, 3>& colour);
