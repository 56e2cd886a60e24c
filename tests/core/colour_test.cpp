/*
 * Checks the colour helpers from both ends: byte rounding and clamping, 24-bit packing, setters
 * that fill hue, saturation and value alongside the channels, byte-level comparison, half-contrast
 * packing, and the HSV conversions and blend. Each case table runs in a loop with SCOPED_TRACE, so
 * a failure names its input.
 */
#include "core/colour.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// 0.5 scales to 127.5 and rounds up to 128. Values above 1 clamp to 255, and values below 0 or NaN
// give 0.
TEST(Colour, ChannelBytesRoundAndClamp) {
    const struct {
        double c;
        int byte;
    } cases[] = {{0.5, 128}, {1.0, 255}, {1.2, 255},
                 {0.0, 0},   {-0.3, 0},  {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.c);
        Colour c;
        // Only the channels are set, so each byte accessor reads the same value and the hue fields
        // play no part.
        c.r = c.g = c.b = tc.c;
        EXPECT_EQ(ColourRedByte(c), tc.byte);
        EXPECT_EQ(ColourGreenByte(c), tc.byte);
        EXPECT_EQ(ColourBlueByte(c), tc.byte);
    }
}

TEST(Colour, PackedRoundTripAndUnmaskedRed) {
    // 0x123456 splits into the bytes 0x12, 0x34 and 0x56, which are 18, 52 and 86, each divided by
    // 255.
    const Colour c = ColourFromRgb24(0x123456);
    EXPECT_DOUBLE_EQ(c.r, 18 / 255.0);
    EXPECT_DOUBLE_EQ(c.g, 52 / 255.0);
    EXPECT_DOUBLE_EQ(c.b, 86 / 255.0);
    // Red is taken from the bits above 16 without a mask, so 0x01FFFFFF gives 0x1FF, or 511, and a
    // red above 1.
    EXPECT_DOUBLE_EQ(ColourFromRgb24(0x01FFFFFF).r, 511 / 255.0);

    // A stride of 0x010203 moves each channel at its own rate. It stops short of 0xFFFFFF, which
    // is why that value is checked on its own below.
    for (std::uint32_t v = 0; v <= 0xFFFFFF; v += 0x010203) {
        ASSERT_EQ(ColourToRgb24(ColourFromRgb24(v)), v) << std::hex << v;
    }
    EXPECT_EQ(ColourToRgb24(ColourFromRgb24(0xFFFFFF)), 0xFFFFFFu);
}

TEST(Colour, SettersKeepHsvInStep) {
    // Pure blue built from bytes arrives with hue 240 and full saturation and value, so the byte
    // setter fills HSV as well.
    const Colour c = ColourFromBytes(0, 0, 255);
    EXPECT_DOUBLE_EQ(c.h, 240.0);
    EXPECT_DOUBLE_EQ(c.s, 1.0);
    EXPECT_DOUBLE_EQ(c.v, 1.0);
    const Colour z = ColourZero();
    EXPECT_EQ(z.r + z.g + z.b + z.h + z.s + z.v, 0.0);
    EXPECT_TRUE(ColourBytesEqual(ColourFromRgb24(0x102030), ColourFromBytes(16, 32, 48)));
    EXPECT_FALSE(ColourBytesEqual(ColourFromRgb24(0x102030), ColourFromBytes(16, 32, 49)));
}

// Colours differ by their bytes alone: each channel on its own, not a difference inside one
// byte's step, nor a hue, saturation or value left out of step with the channels.
TEST(Colour, ColorsDifferByTheirRgbBytesOnly) {
    const Colour base = ColourFromBytes(16, 32, 48);
    struct Case {
        const char* what;
        Colour other;
        bool differs;
    };
    Colour withinStep = base;
    // 0.4/255 leaves green at 32.4/255, which still rounds to byte 32.
    withinStep.g += 0.4 / 255.0;
    Colour otherHsv = base;
    // Only the HSV fields change here, while the channels stay those of the base colour.
    otherHsv.h = 200.0;
    otherHsv.v = 0.9;
    const Case cases[] = {
        {"same", ColourFromRgb24(0x102030), false},   {"red", ColourFromBytes(17, 32, 48), true},
        {"green", ColourFromBytes(16, 31, 48), true}, {"blue", ColourFromBytes(16, 32, 255), true},
        {"within a byte's step", withinStep, false},  {"hsv only", otherHsv, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(ColorsDiffer(base, c.other), c.differs) << c.what;
        // Both argument orders are checked, so the comparison must be symmetric.
        EXPECT_EQ(ColorsDiffer(c.other, base), c.differs) << c.what;
    }
}

TEST(Colour, HalfContrastPacking) {
    // Black packs to 0x41 per channel, white to 0xC0 and grey to 0x80, so the whole 0..1 range
    // lands in the middle of a byte.
    EXPECT_EQ(PackRgbHalfContrast(ColourFromRgb24(0x000000)), 0x414141u);
    EXPECT_EQ(PackRgbHalfContrast(ColourFromRgb24(0xFFFFFF)), 0xC0C0C0u);
    Colour grey;
    ColourSetRgb(grey, 0.5, 0.5, 0.5);
    EXPECT_EQ(PackRgbHalfContrast(grey), 0x808080u);

    // Far outside 0..1 the byte still wraps modulo 256: 16843009 scales to 2147483584,
    // whose sum with 128 no longer fits a signed 32-bit value.
    Colour bright;
    ColourSetRgb(bright, 16843009.0, 0.0, 1.0);
    // The red term plus 128 is 0x80000040, whose low byte 0x40 is the red expected. Green 0 gives
    // 0x41, and blue 1 gives 0xC0.
    EXPECT_EQ(PackRgbHalfContrast(bright), 0x4041C0u);
}

// The 1e-7 red case has a tiny chroma but still reads as grey, with saturation and hue both 0
// while value keeps 1e-7.
TEST(Colour, RgbToHsvCases) {
    const struct {
        double r, g, b, h, s, v;
    } cases[] = {
        {1, 0, 0, 0, 1, 1},         {0, 0, 1, 240, 1, 1},     {1, 0, 1, 300, 1, 1},
        {0.5, 0.5, 0.5, 0, 0, 0.5}, {1e-7, 0, 0, 0, 0, 1e-7}, {0, 1, 0, 120, 1, 1},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.r << "," << tc.g << "," << tc.b);
        double h, s, v;
        RgbToHsv(tc.r, tc.g, tc.b, h, s, v);
        EXPECT_DOUBLE_EQ(h, tc.h);
        EXPECT_DOUBLE_EQ(s, tc.s);
        EXPECT_DOUBLE_EQ(v, tc.v);
    }
}

// Hues of 360, 720 and NaN all give red, and -120 gives blue, as 240 does. A saturation of 0 gives
// grey at the value.
TEST(Colour, HsvToRgbAlwaysWritesOutputs) {
    const struct {
        double h, s, v, r, g, b;
    } cases[] = {
        {360, 1, 1, 1, 0, 0},
        {120, 0, 0.3, 0.3, 0.3, 0.3},
        {0, 1, 1, 1, 0, 0},
        {240, 1, 1, 0, 0, 1},
        {720, 1, 1, 1, 0, 0},
        {-120, 1, 1, 0, 0, 1},
        {std::numeric_limits<double>::quiet_NaN(), 1, 1, 1, 0, 0},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.h);
        // The outputs start at -1, so any channel the call fails to write shows up.
        double r = -1, g = -1, b = -1;
        HsvToRgb(tc.h, tc.s, tc.v, r, g, b);
        EXPECT_NEAR(r, tc.r, 1e-12);
        EXPECT_NEAR(g, tc.g, 1e-12);
        EXPECT_NEAR(b, tc.b, 1e-12);
    }
}

// A weight of 1 against zeros returns the input unchanged, and a weight of 0.5 against ones halves
// each channel.
TEST(Colour, BlendColourHsvLimits) {
    double out[3];
    BlendColourHsv(out, 0.8, 0.4, 0.2, 1.0, 0, 0, 0);
    EXPECT_NEAR(out[0], 0.8, 1e-12);
    EXPECT_NEAR(out[1], 0.4, 1e-12);
    EXPECT_NEAR(out[2], 0.2, 1e-12);

    BlendColourHsv(out, 0.8, 0.4, 0.2, 0.5, 1, 1, 1);
    EXPECT_NEAR(out[0], 0.4, 1e-12);
    EXPECT_NEAR(out[1], 0.2, 1e-12);
    EXPECT_NEAR(out[2], 0.1, 1e-12);
}

}  // namespace
