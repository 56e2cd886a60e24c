// The colour matrix against a computation in doubles: floor(row . colour / 1024) + offset.

#include "render/colour_matrix.h"

#include "core/lcg_random.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace {

using Triple = std::array<std::int64_t, 3>;

Triple Expected(const ColourMatrix& m, const Triple& c, bool withOffset) {
    Triple out{};
    for (std::size_t i = 0; i < 3; ++i) {
        double sum = 0.0;
        for (std::size_t j = 0; j < 3; ++j) {
            sum += static_cast<double>(m.rows[i][j]) * static_cast<double>(c[j]);
        }
        out[i] = static_cast<std::int64_t>(std::floor(sum / 1024.0)) + (withOffset ? m.offset : 0);
    }
    return out;
}

}  // namespace

TEST(ColourMatrix, TheIdentityLeavesColoursAsTheyAre) {
    const ColourMatrix identity;
    for (const Triple& colour : {Triple{0, 0, 0}, Triple{65280, 128, 7}, Triple{-300, 70000, 1}}) {
        Triple c = colour;
        ApplyColorMatrix(identity, c);
        EXPECT_EQ(c, colour);
    }
}

// A grey matrix (each channel the luminance 0.32, 0.55, 0.13 of the three) with an offset,
// written out by hand: 0.32 x 1024 = 327.68 rounds to 328 and so on.
TEST(ColourMatrix, AGreyMatrixMixesTheChannelsAndAddsTheOffset) {
    ColourMatrix grey;
    for (auto& row : grey.rows) row = {328, 563, 133};
    grey.offset = 256;
    Triple c{200 << 8, 100 << 8, 50 << 8};
    ApplyColorMatrix(grey, c);
    // (328 x 200 + 563 x 100 + 133 x 50) x 256 / 1024 = 32137.5, floored, + 256.
    EXPECT_EQ(c, (Triple{32393, 32393, 32393}));
    Triple d{200 << 8, 100 << 8, 50 << 8};
    ApplyColorMatrixNoOffset(grey, d);
    EXPECT_EQ(d, (Triple{32137, 32137, 32137}));
}

// Seeded matrices with negative entries (as a hue turn or a saturation above one makes them)
// on colours that overshoot 0..255 either way: the shift floors as the division does.
TEST(ColourMatrix, SeededMatricesMatchAComputationInDoubles) {
    std::uint32_t state = 74;
    const auto draw = [&state](std::int32_t low, std::int32_t high) {
        state = LcgNext(state);
        return low +
               static_cast<std::int32_t>((state >> 8) % static_cast<std::uint32_t>(high - low + 1));
    };
    for (std::int32_t n = 0; n < 500; ++n) {
        ColourMatrix m;
        for (auto& row : m.rows) {
            for (std::int32_t& entry : row) entry = draw(-1500, 2500);
        }
        m.offset = draw(-65280, 65280);
        const Triple colour{draw(-20000, 90000), draw(-20000, 90000), draw(-20000, 90000)};
        Triple with = colour;
        ApplyColorMatrix(m, with);
        EXPECT_EQ(with, Expected(m, colour, true)) << "draw " << n;
        Triple without = colour;
        ApplyColorMatrixNoOffset(m, without);
        EXPECT_EQ(without, Expected(m, colour, false)) << "draw " << n;
    }
}

// The matrices of a few filter settings worked out by hand: luminance weights 0.32, 0.55,
// 0.13 times d = contrast - saturation, saturation on the diagonal, then the turn of the hue
// angle about the grey axis; x 1024 and rounded half away from zero. The offset is
// ((1 - contrast) / 2 + brightness) x 65280, rounded.
TEST(ColourMatrix, BuiltFromBrightnessContrastSaturationAndHue) {
    using Rows = std::array<std::array<std::int32_t, 3>, 3>;
    struct Case {
        const char* name;
        double b, c, s, h;
        Rows rows;
        std::int32_t offset;
    };
    const double third = 2.0 * std::numbers::pi / 3.0;
    for (const Case& c : {
             Case{"identity", 0.0, 1.0, 1.0, 0.0, {{{1024, 0, 0}, {0, 1024, 0}, {0, 0, 1024}}}, 0},
             // 0.32 x 1024 = 327.68, 0.55 x 1024 = 563.2, 0.13 x 1024 = 133.12.
             Case{"grey",
                  0.1,
                  1.0,
                  0.0,
                  0.0,
                  {{{328, 563, 133}, {328, 563, 133}, {328, 563, 133}}},
                  6528},
             // d = -0.5: 0.84 x 1024 = 860.16, -0.275 x 1024 = -281.6, -0.065 x 1024 = -66.56,
             // -0.16 x 1024 = -163.84; offset 0.25 x 65280.
             Case{"less contrast",
                  0.0,
                  0.5,
                  1.0,
                  0.0,
                  {{{860, -282, -67}, {-164, 742, -67}, {-164, -282, 957}}},
                  16320},
             // A third of a turn about the grey axis moves red to green, green to blue.
             Case{"hue a third",
                  0.0,
                  1.0,
                  1.0,
                  third,
                  {{{0, 0, 1024}, {1024, 0, 0}, {0, 1024, 0}}},
                  0},
             // Darker by -0.2: -13056 exactly.
             Case{"darker",
                  -0.2,
                  1.0,
                  1.0,
                  0.0,
                  {{{1024, 0, 0}, {0, 1024, 0}, {0, 0, 1024}}},
                  -13056},
         }) {
        SCOPED_TRACE(c.name);
        const ColourMatrix m = BuildColourMatrix(c.b, c.c, c.s, c.h);
        EXPECT_EQ(m.rows, c.rows);
        EXPECT_EQ(m.offset, c.offset);
        EXPECT_EQ(IsIdentityColourMatrix(m), c.rows == ColourMatrix{}.rows && c.offset == 0);
    }
}
