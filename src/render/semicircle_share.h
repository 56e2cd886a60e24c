#pragma once

// The share of a semicircle's area on one side of a chord's point: the weight a patch of a
// footprint integrated along two axes takes of its strip (integrate_across.cpp). Inline: every
// cut of every strip takes one.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>

// The arc sine of x in [-1, 1], within an ulp or two of std::asin and without its call (the
// library's took more than the rest of a share). For |x| <= 1/2 it is
// x + x t R(t) with t = x^2; above, asin x = pi/2 - 2 asin s with s = sqrt(t) and
// t = (1 - |x|) / 2 (exact from 1/2 up), pi/2 carried in two parts. R(t) =
// (asin(sqrt t) / sqrt t - 1) / t is a Chebyshev fit of degree 12 on [0, 1/4], within 1.6e-17.
inline double SemicircleArcSine(double x) {
    static constexpr std::array<double, 13> R{
        0.028757851367421566, -0.014851887071247204, 0.01740087944269402,  0.005457506718640358,
        0.01032281435018578,  0.011479177415184906,  0.013971212973552933, 0.017352392720869973,
        0.02237217294214989,  0.030381944138531247,  0.04464285714635543,  0.07499999999998433,
        0.16666666666666669};
    constexpr double HalfPiHigh = 1.5707963267948966;
    constexpr double HalfPiLow = 6.123233995736766e-17;
    const double a = std::fabs(x);
    const bool isNear = a <= 0.5;
    const double t = isNear ? a * a : (1.0 - a) * 0.5;
    const double s = isNear ? a : std::sqrt(t);
    double r = R[0];
    for (std::size_t i = 1; i < R.size(); ++i) r = r * t + R[i];
    const double q = s * (t * r);
    const double y = isNear ? s + q : HalfPiHigh - (2.0 * s - (HalfPiLow - 2.0 * q));
    return std::copysign(y, x);
}

// The share of the semicircle density sqrt(1 - z^2) on [-1, z].
inline double SemicircleShare(double z) {
    const double c = std::clamp(z, -1.0, 1.0);
    return 0.5 + (c * std::sqrt(1.0 - c * c) + SemicircleArcSine(c)) / std::numbers::pi;
}
