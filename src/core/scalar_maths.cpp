/*
 * Scalar helpers of the maths layer: clamped rounding, a range clamp that accepts an empty range,
 * single-precision wrappers, and an angle function built from asin and acos.
 */
#include "core/scalar_maths.h"

#include "core/float_convert.h"
#include "core/maths_internal.h"

#include <algorithm>
#include <cmath>

std::int32_t RoundToIntClamped(double x) {
    // Beyond the limits the result is the clamp value itself, before anything is rounded.
    if (x > 1879048192.0) return 0x70000000;
    if (x < -1879048192.0) return -0x70000000;  // 0x90000000
    if (x >= 0.0) return TruncToInt32(x + 0.5);
    return TruncToInt32(x - 0.5);
}

std::int64_t ClampToRange(std::int64_t value, std::int64_t lo, std::int64_t hi) {
    // std::clamp needs lo <= hi, so hi is raised to lo first; lo 0, hi -1, value 5 gives 0.
    return std::clamp(value, lo, std::max(lo, hi));
}

float SqrtFloat(float x) { return static_cast<float>(std::sqrt(static_cast<double>(x))); }

float AbsFloat(float x) { return std::fabs(x); }

double AngleOfVector2(double x, double y) {
    // Work in the upper half plane and mirror the result, so asin and acos only ever see
    // the quadrants they cover.
    const bool isLower = y < 0.0;
    if (isLower) y = -y;
    const double r = std::sqrt(x * x + y * y);
    double cosine = 1.0;
    double sine = 0.0;
    if (DoubleExponentField(r) != 0) {
        cosine = x / r;
        sine = y / r;
    }
    double angle;
    // asin is used only while |sine| < |cosine|, near 0 or pi; x -1, y 0 gives asin(0) = 0,
    // mirrored to PI.
    if (sine * sine < cosine * cosine) {
        angle = std::asin(sine);
        if (cosine < 0.0) angle = PI - angle;
    } else {
        angle = std::acos(cosine);
    }
    return isLower ? -angle : angle;
}
