#pragma once

// Small arithmetic the element steps and the tail of the growth step share: angles in
// thousandths of a degree, and the rounding and truncation of values in thousandths.

#include "core/float_convert.h"

#include <cmath>
#include <cstdint>

// A full and a half turn in thousandths of a degree.
inline constexpr double GrowthFullTurn = 360000.0;
inline constexpr double GrowthHalfTurn = 180000.0;

// The nearest whole number with halves away from zero, as a double (no int32 limit).
inline double NearestWhole(double x) { return std::trunc(x > 0.0 ? x + 0.5 : x - 0.5); }

// trunc(v) widened to 64 bits; NaN and values past the int32 range give INT32_MIN.
inline std::int64_t TruncWide(double v) { return TruncToInt32(v); }

// An angle in thousandths of a degree brought into 0 .. 360000.
inline double WrapTurn(double a) {
    const double r = std::fmod(a, GrowthFullTurn);
    return r < 0.0 ? r + GrowthFullTurn : r;
}
