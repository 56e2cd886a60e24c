#pragma once

// The share of a semicircle's area on one side of a chord's point: the weight a patch of a
// footprint integrated along two axes takes of its strip (integrate_across.cpp). Inline: every
// cut of every strip takes one.

#include <emmintrin.h>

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
inline constexpr std::array<double, 13> SemicircleArcSineTerms{
    0.028757851367421566, -0.014851887071247204, 0.01740087944269402,  0.005457506718640358,
    0.01032281435018578,  0.011479177415184906,  0.013971212973552933, 0.017352392720869973,
    0.02237217294214989,  0.030381944138531247,  0.04464285714635543,  0.07499999999998433,
    0.16666666666666669};
inline constexpr double SemicircleHalfPiHigh = 1.5707963267948966;
inline constexpr double SemicircleHalfPiLow = 6.123233995736766e-17;

inline double SemicircleArcSine(double x) {
    constexpr const auto& R = SemicircleArcSineTerms;
    constexpr double HalfPiHigh = SemicircleHalfPiHigh;
    constexpr double HalfPiLow = SemicircleHalfPiLow;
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

// SemicircleShare of z / scale for two z at once, in the lanes of one register: each lane takes
// the very operations SemicircleShare takes, in the same order (the arc sine's two forms both
// worked out and one kept), so each share has the same bits, without the branch between the
// forms, and with the arc sine's chain of products made once for both.
inline __m128d SemicircleSharePair(__m128d z, __m128d scale) {
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d sign = _mm_set1_pd(-0.0);
    // std::clamp(z, -1, 1) for z not NaN (-0 kept).
    const __m128d c = _mm_min_pd(_mm_max_pd(_mm_div_pd(z, scale), _mm_set1_pd(-1.0)), one);
    const __m128d a = _mm_andnot_pd(sign, c);
    const __m128d isNear = _mm_cmple_pd(a, half);
    const __m128d tFar = _mm_mul_pd(_mm_sub_pd(one, a), half);
    const __m128d t = _mm_or_pd(_mm_and_pd(isNear, _mm_mul_pd(a, a)), _mm_andnot_pd(isNear, tFar));
    const __m128d s = _mm_or_pd(_mm_and_pd(isNear, a), _mm_andnot_pd(isNear, _mm_sqrt_pd(tFar)));
    __m128d r = _mm_set1_pd(SemicircleArcSineTerms[0]);
    for (std::size_t i = 1; i < SemicircleArcSineTerms.size(); ++i) {
        r = _mm_add_pd(_mm_mul_pd(r, t), _mm_set1_pd(SemicircleArcSineTerms[i]));
    }
    const __m128d q = _mm_mul_pd(s, _mm_mul_pd(t, r));
    const __m128d two = _mm_set1_pd(2.0);
    const __m128d far =
        _mm_sub_pd(_mm_set1_pd(SemicircleHalfPiHigh),
                   _mm_sub_pd(_mm_mul_pd(two, s),
                              _mm_sub_pd(_mm_set1_pd(SemicircleHalfPiLow), _mm_mul_pd(two, q))));
    const __m128d y = _mm_or_pd(_mm_and_pd(isNear, _mm_add_pd(s, q)), _mm_andnot_pd(isNear, far));
    const __m128d arcSine = _mm_or_pd(_mm_andnot_pd(sign, y), _mm_and_pd(sign, c));
    const __m128d root = _mm_sqrt_pd(_mm_sub_pd(one, _mm_mul_pd(c, c)));
    const __m128d sum = _mm_add_pd(_mm_mul_pd(c, root), arcSine);
    return _mm_add_pd(half, _mm_div_pd(sum, _mm_set1_pd(std::numbers::pi)));
}
