// The semicircle's shares that weight the patches of a footprint integrated along two axes,
// against the library's arc sine and against the density summed directly.

#include "render/semicircle_share.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

namespace {

// The points the shares are read at: a fine grid over [-1, 1], the neighbours of the ends and
// of +-1/2 (where the arc sine changes its form), and tiny values.
std::vector<double> SamplePoints() {
    std::vector<double> points;
    for (std::int32_t i = -20000; i <= 20000; ++i) points.push_back(i / 20000.0);
    for (const double at : {-1.0, -0.5, 0.0, 0.5, 1.0}) {
        double below = at, above = at;
        for (std::int32_t k = 0; k < 8; ++k) {
            below = std::nextafter(below, -2.0);
            above = std::nextafter(above, 2.0);
            if (below >= -1.0) points.push_back(below);
            if (above <= 1.0) points.push_back(above);
        }
    }
    for (const double tiny : {1e-300, 1e-20, 1e-9, 3e-5}) {
        points.push_back(tiny);
        points.push_back(-tiny);
    }
    return points;
}

TEST(SemicircleShare, TheArcSineIsTheLibrarysWithinTwoUlpsAndOdd) {
    for (const double x : SamplePoints()) {
        const double want = std::asin(x);
        const double got = SemicircleArcSine(x);
        const double ulp = std::nextafter(std::fabs(want), 4.0) - std::fabs(want);
        EXPECT_LE(std::fabs(got - want), 2.0 * ulp) << "x " << x;
        EXPECT_EQ(SemicircleArcSine(-x), -got) << "x " << x;
    }
    EXPECT_EQ(SemicircleArcSine(1.0), std::asin(1.0));
    EXPECT_EQ(SemicircleArcSine(0.0), 0.0);
}

TEST(SemicircleShare, TheShareIsTheDensitysIntegralFromMinusOne) {
    // The density sqrt(1 - z^2) over [-1, 1] summed by the midpoint rule in steps of 1/N,
    // against its whole area pi / 2: within 1e-8 of the share everywhere.
    constexpr std::int32_t N = 200000;
    double sum = 0.0;
    EXPECT_EQ(SemicircleShare(-1.0), 0.0);
    EXPECT_EQ(SemicircleShare(-3.0), 0.0);
    EXPECT_DOUBLE_EQ(SemicircleShare(1.0), 1.0);
    EXPECT_DOUBLE_EQ(SemicircleShare(0.0), 0.5);
    double before = 0.0;
    for (std::int32_t i = 0; i < 2 * N; ++i) {
        const double mid = -1.0 + (i + 0.5) / N;
        sum += std::sqrt(1.0 - mid * mid) / N;
        const double z = -1.0 + static_cast<double>(i + 1) / N;
        if ((i + 1) % 997 != 0) continue;
        const double share = SemicircleShare(z);
        EXPECT_NEAR(share, sum / (std::numbers::pi / 2.0), 1e-8) << "z " << z;
        EXPECT_GE(share, before) << "z " << z;
        before = share;
    }
}

TEST(SemicircleShare, ThePairsSharesAreEachSharesToTheBit) {
    // Each point divided by a few scales (a strip's half-chord), in both lanes beside different
    // neighbours: the arc sine's near and far forms, the clamp past +-1, and signed zeros.
    std::vector<double> points = SamplePoints();
    for (const double past : {1.0000001, -1.0000001, 3.0, -3.0, -0.0}) points.push_back(past);
    for (const double scale : {1.0, 0.45, 0.8999999999999999, 0.0123}) {
        for (std::size_t i = 0; i < points.size(); ++i) {
            const double z0 = points[i] * scale;
            const double z1 = points[(i * 7919 + 13) % points.size()] * scale;
            double got[2];
            _mm_storeu_pd(got, SemicircleSharePair(_mm_set_pd(z1, z0), _mm_set1_pd(scale)));
            for (const auto& [z, share] : {std::pair{z0, got[0]}, std::pair{z1, got[1]}}) {
                const double want = SemicircleShare(z / scale);
                EXPECT_EQ(std::bit_cast<std::uint64_t>(share), std::bit_cast<std::uint64_t>(want))
                    << "z " << z << " scale " << scale;
            }
        }
    }
}

}  // namespace
