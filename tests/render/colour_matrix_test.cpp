// The colour matrix against a computation in doubles: floor(row . colour / 1024) + offset.

#include "render/colour_matrix.h"

#include "core/lcg_random.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>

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
