/*
 * Checks the scalar helpers against references computed at run time: the angle constants bit for
 * bit, rounding with clamping, range clamping, float square root and absolute value, and
 * AngleOfVector2 at chosen points and against std::atan2 over seeded random inputs.
 */
#include "core/scalar_maths.h"

#include "maths_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(ScalarMaths, AngleConstantsHaveTheBitsOfTheirRuntimeFormulas) {
    volatile double one = 1.0;  // keeps the compiler from folding the reference values
    // The checks below compare Bits of each value, so every constant must equal its expression to
    // the last bit, not merely closely.
    const double pi = std::atan(one) * 4.0;
    EXPECT_EQ(Bits(PI), Bits(pi));
    EXPECT_EQ(Bits(HALF_PI), Bits(pi * 0.5));
    EXPECT_EQ(Bits(DEG_TO_RAD), Bits(pi / 180.0));
}

// Halves round away from zero and results are held to plus or minus 0x70000000: 1879048192.5 would
// round to 1879048193, one past that bound, so it clamps to 0x70000000, while NaN gives INT32_MIN.
TEST(ScalarMaths, RoundToIntClampedRoundsHalvesAwayAndClamps) {
    const struct {
        double x;
        std::int32_t expected;
    } cases[] = {
        {2.5, 3},
        {-2.5, -3},
        {0.4, 0},
        {-0.4, 0},
        {1879048192.0, 1879048192},
        {1879048192.5, 0x70000000},
        {1e300, 0x70000000},
        {-1879048192.0, -1879048192},
        {-1879048192.5, -0x70000000},  // 0x90000000
        {-1e300, -0x70000000},
        {std::numeric_limits<double>::quiet_NaN(), INT32_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(RoundToIntClamped(c.x), c.expected);
    }
}

// A range whose hi is below lo yields lo, and the int64 extremes still clamp to the nearest end.
TEST(ScalarMaths, ClampToRangeHoldsToTheRangeAndAnEmptyOneToItsStart) {
    const struct {
        std::int64_t value, lo, hi, expected;
    } cases[] = {
        {5, 0, 9, 5},  {-3, 0, 9, 0},        {12, 0, 9, 9},
        {7, 0, -1, 0}, {-7, 0, -1, 0},  // no items: index 0
        {4, 2, 2, 2},  {INT64_MIN, 0, 3, 0}, {INT64_MAX, 0, 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " in " << c.lo << ".." << c.hi);
        EXPECT_EQ(ClampToRange(c.value, c.lo, c.hi), c.expected);
    }
}

TEST(ScalarMaths, FloatHelpers) {
    EXPECT_EQ(SqrtFloat(2.0f), static_cast<float>(std::sqrt(2.0)));
    EXPECT_EQ(AbsFloat(-1.5f), 1.5f);
    // Negative zero must come back with its sign bit cleared.
    EXPECT_FALSE(std::signbit(AbsFloat(-0.0f)));
}

TEST(ScalarMaths, AngleOfVector2SpecialPoints) {
    const struct {
        double x, y, expected;
    } cases[] = {
        {0.0, 0.0, 0.0},       {1.0, 0.0, 0.0},        {-1.0, 0.0, PI},    {0.0, 1.0, HALF_PI},
        {0.0, -1.0, -HALF_PI}, {-1.0, 1.0, 0.75 * PI}, {1e-320, 0.0, 0.0}, {-2.0, -2.0, -0.75 * PI},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        // 1e-320 is a subnormal x on the positive axis and must still give angle 0.
        EXPECT_DOUBLE_EQ(AngleOfVector2(c.x, c.y), c.expected);
    }
}

TEST(ScalarMaths, AngleOfVector2MatchesAtan2) {
    CrtSrand(101);
    for (int i = 0; i < 4000; ++i) {
        const double x = RandomWideValue(3.0);
        const double y = RandomWideValue(3.0);
        const double expected = std::atan2(y, x);
        // The tolerance is 4e-16 relative to the angle but never below 4e-16 absolute; for an
        // expected angle near PI it is about 1.26e-15.
        ASSERT_NEAR(AngleOfVector2(x, y), expected, 4e-16 * std::fmax(1.0, std::fabs(expected)))
            << "case " << i << ": " << x << ", " << y;
    }
}
