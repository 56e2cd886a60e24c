/*
 * Checks the score overlay from layout to what the compositor receives. MeasureScoreOverlay yields
 * one layout, and every drawing, clearing and hint call takes that same layout, so each test
 * measures first. Views are pixel buffers pre-filled with Scene, so anything the overlay touches
 * shows up as plate or ink, and every other pixel must still equal Scene. Boxes are anchored to
 * the view's bottom-left, so the tests place the box top at height minus layout.box.bottom,
 * clipped to the view. The last test goes through a headless display and player window to read the
 * presented frame.
 */
#include "app/score_overlay.h"

#include "app/headless_display.h"
#include "app/player_window.h"
#include "platform/bitmap_font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

// Background every View starts with; the checks count a pixel as untouched only while it still
// holds this value.
constexpr std::uint32_t Scene = 0x80336699;

TEST(ScoreOverlay, LayoutFitsTheWidestText) {
    const ScoreOverlayLayout layout = MeasureScoreOverlay();
    // 19 characters on the longer line, two lines, from the text rectangle's (6, 0).
    EXPECT_EQ(layout.textRect.left, 6);
    EXPECT_EQ(layout.textRect.top, 0);
    // The text starts 6 pixels in from the box's left edge, so its width is 19 cells times the
    // font's cell width.
    EXPECT_EQ(layout.textRect.right, 6 + 19 * BitmapFontCellWidth);
    EXPECT_EQ(layout.textRect.bottom, 2 * BitmapFontLineHeight);
    EXPECT_EQ(layout.box.left, 0);
    EXPECT_EQ(layout.box.top, 0);
    // The box starts at column 0 and shares the text's right edge. This gives the text a left
    // margin but no right one.
    EXPECT_EQ(layout.box.right, layout.textRect.right);
    // The box is two rows taller than the two text lines, and DrawsAPlateWithTextAtTheBottomLeft
    // relies on its first text row being blank.
    EXPECT_EQ(layout.box.bottom, layout.textRect.bottom + 2);
}

TEST(ScoreOverlay, TextShowsScoreMinutesAndTwoDigitSeconds) {
    struct Case {
        std::int32_t score;
        std::uint32_t seconds;
        const char* text;
    };
    // Seconds split into unpadded minutes and two-digit seconds. For example, 61 gives "1 : 01",
    // and 4294967 gives 71582 minutes (4294920 s) plus 47. Minutes have no cap, and a negative
    // score keeps its sign.
    const Case cases[] = {
        {0, 0, "score :  0\r\n  time :  0 : 00"},
        {120, 9, "score :  120\r\n  time :  0 : 09"},
        {5, 59, "score :  5\r\n  time :  0 : 59"},
        {99000, 61, "score :  99000\r\n  time :  1 : 01"},
        {-40, 600, "score :  -40\r\n  time :  10 : 00"},
        {7, 4294967, "score :  7\r\n  time :  71582 : 47"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ScoreOverlayText(c.score, c.seconds), c.text);
    }
}

// Row-major pixel buffer: At(x, y) reads index y * width + x, and callers keep x and y inside the
// view.
struct View {
    std::int32_t width;
    std::int32_t height;
    std::vector<std::uint32_t> pixels;
    View(std::int32_t w, std::int32_t h)
        : width(w), height(h), pixels(static_cast<std::size_t>(w * h), Scene) {}
    std::uint32_t At(std::int32_t x, std::int32_t y) const {
        return pixels[static_cast<std::size_t>(y * width + x)];
    }
};

// Checks that exactly the box (columns [0, right), rows [top, height)) holds the overlay
// (plate or ink, some of each) and everything else is still the scene.
void ExpectBox(const View& v, std::int32_t right, std::int32_t top) {
    std::int32_t inkCount = 0;
    std::int32_t plateCount = 0;
    for (std::int32_t y = 0; y < v.height; ++y) {
        for (std::int32_t x = 0; x < v.width; ++x) {
            const std::uint32_t p = v.At(x, y);
            if (x < right && y >= top) {
                ASSERT_TRUE(p == ScoreOverlayPlate || p == ScoreOverlayInk)
                    << "x " << x << " y " << y;
                // Each overlay pixel counts once, toward either ink or plate.
                ++(p == ScoreOverlayInk ? inkCount : plateCount);
            } else {
                ASSERT_EQ(p, Scene) << "x " << x << " y " << y;
            }
        }
    }
    EXPECT_GT(inkCount, 0);
    // Plate must outnumber ink, so a filled plate lies behind the text rather than bare text on
    // the scene.
    EXPECT_GT(plateCount, inkCount);
}

TEST(ScoreOverlay, DrawsAPlateWithTextAtTheBottomLeft) {
    const ScoreOverlayLayout layout = MeasureScoreOverlay();
    View v(200, 100);
    DrawScoreOverlay(v.pixels.data(), v.width, v.height, layout, true, 0, 0);
    // The layout's box.top is 0, so its height is box.bottom, and the box ends at the view's last
    // row.
    const std::int32_t top = 100 - layout.box.bottom;
    ExpectBox(v, layout.box.right, top);

    // The first line begins with "s" in its cell at the text rectangle's corner (after the
    // cell's blank top row).
    const std::uint8_t* s = BitmapFontGlyph('s');
    // Each glyph row is a byte whose bit 4 is the leftmost of 5 columns, so column col tests bit
    // (4 - col). Screen rows start one below the box top because of the cell's blank first row.
    for (std::int32_t row = 0; row < 8; ++row) {
        for (std::int32_t col = 0; col < 5; ++col) {
            const bool ink = (s[row] >> (4 - col)) & 1;
            EXPECT_EQ(v.At(layout.textRect.left + col, top + 1 + row),
                      ink ? ScoreOverlayInk : ScoreOverlayPlate)
                << "row " << row << " col " << col;
        }
    }

    // Another score draws other ink in the same box.
    View other(200, 100);
    // Same layout, so the box is the same, but the different score and time must change at least
    // one pixel.
    DrawScoreOverlay(other.pixels.data(), 200, 100, layout, true, 4321, 61000);
    ExpectBox(other, layout.box.right, top);
    EXPECT_NE(other.pixels, v.pixels);
}

TEST(ScoreOverlay, SmallViewsClipTheBox) {
    const ScoreOverlayLayout layout = MeasureScoreOverlay();
    struct Case {
        std::int32_t width;
        std::int32_t height;
    };
    // The cases cover narrower than the box, shorter than it, both at once, and a single pixel.
    // For 30x8, the box's right edge clips to 30 and its top clips to row 0, so every row is
    // overlay.
    const Case cases[] = {{40, 100}, {300, 12}, {30, 8}, {1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        View v(c.width, c.height);
        DrawScoreOverlay(v.pixels.data(), c.width, c.height, layout, true, 99000, 3599000);
        const std::int32_t right = std::min(layout.box.right, c.width);
        const std::int32_t top = std::max(c.height - layout.box.bottom, 0);
        for (std::int32_t y = 0; y < c.height; ++y) {
            for (std::int32_t x = 0; x < c.width; ++x) {
                const std::uint32_t p = v.At(x, y);
                if (x < right && y >= top) {
                    ASSERT_TRUE(p == ScoreOverlayPlate || p == ScoreOverlayInk);
                } else {
                    ASSERT_EQ(p, Scene);
                }
            }
        }
    }
}

// The hints: one line of characters of 6 pixels (31 for the start hint, 39 for the game-over
// hint) with a 6-pixel margin each side, 13 rows high, against the left edge; above the score
// display's box when that is shown, else at the bottom; cut by a small view. Inside, only the
// plate and the ink, the ink reaching into the text's last character cell when the view is
// wide enough; outside, nothing.
TEST(ScoreOverlay, AHintStandsAboveTheScoreOrAtTheBottomCutToTheView) {
    const ScoreOverlayLayout layout = MeasureScoreOverlay();
    const std::int32_t scoreHeight = layout.box.bottom - layout.box.top;
    struct Case {
        const char* text;
        std::int32_t width;
        std::int32_t height;
        bool isScoreShown;
        ScreenRect expected;
    };
    // The hint width is 6 + 6 per character + 6: 198 for the 31-character start hint and 246 for
    // the 39-character game-over hint. The height is 13, so the top is 100 - 13 = 87. With the
    // score shown, the bottom moves up by the score box height. In a view only 5 rows taller than
    // that box, the top clips to 0.
    const Case cases[] = {
        {StartHintText, 300, 100, false, {0, 87, 198, 100}},
        {StartHintText, 300, 100, true, {0, 100 - scoreHeight - 13, 198, 100 - scoreHeight}},
        {StartHintText, 120, 100, false, {0, 87, 120, 100}},  // narrower than the text
        {StartHintText, 300, 8, false, {0, 0, 198, 8}},       // lower than the line
        {StartHintText, 300, scoreHeight + 5, true, {0, 0, 198, 5}},
        {GameOverHintText, 300, 100, false, {0, 87, 246, 100}},
        {GameOverHintText, 300, 100, true, {0, 100 - scoreHeight - 13, 246, 100 - scoreHeight}},
        {GameOverHintText, 200, 100, true, {0, 100 - scoreHeight - 13, 200, 100 - scoreHeight}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " in " << c.width << "x" << c.height
                                        << " score " << c.isScoreShown);
        const ScreenRect box = WindowHintBox(layout, c.width, c.height, c.isScoreShown, c.text);
        EXPECT_EQ(box.left, c.expected.left);
        EXPECT_EQ(box.top, c.expected.top);
        EXPECT_EQ(box.right, c.expected.right);
        EXPECT_EQ(box.bottom, c.expected.bottom);
        View v(c.width, c.height);
        DrawWindowHint(v.pixels.data(), c.width, c.height, layout, c.isScoreShown, c.text,
                       ScoreOverlayPlate, ScoreOverlayInk);
        std::int32_t inkCount = 0;
        std::int32_t inkRight = -1;
        for (std::int32_t y = 0; y < c.height; ++y) {
            for (std::int32_t x = 0; x < c.width; ++x) {
                const std::uint32_t p = v.At(x, y);
                if (x < box.right && y >= box.top && y < box.bottom) {
                    ASSERT_TRUE(p == ScoreOverlayPlate || p == ScoreOverlayInk) << x << "," << y;
                    inkCount += p == ScoreOverlayInk ? 1 : 0;
                    if (p == ScoreOverlayInk) inkRight = std::max(inkRight, x);
                } else {
                    ASSERT_EQ(p, Scene) << x << "," << y;
                }
            }
        }
        EXPECT_GT(inkCount, 0);
        // The last character cell starts at textRight - 6. Ink must reach it only when the view
        // holds the whole width including the right margin, and the full 13 rows.
        const std::int32_t textRight =
            6 + 6 * static_cast<std::int32_t>(std::string_view(c.text).size());
        if (c.width >= textRight + 6 && c.height >= 13) {
            EXPECT_GE(inkRight, textRight - 6);
        }
    }
}

TEST(ScoreOverlay, HiddenDrawsNothingAndClearMakesTheBoxTransparent) {
    const ScoreOverlayLayout layout = MeasureScoreOverlay();
    View v(200, 100);
    // Hidden: the buffer must match a fresh View exactly.
    DrawScoreOverlay(v.pixels.data(), v.width, v.height, layout, false, 10, 10000);
    EXPECT_EQ(v.pixels, View(200, 100).pixels);
    // A null buffer must be tolerated: the call returns without drawing.
    DrawScoreOverlay(nullptr, 200, 100, layout, true, 10, 10000);  // no view yet

    DrawScoreOverlay(v.pixels.data(), v.width, v.height, layout, true, 10, 10000);
    // Clearing sets the box to 0 and leaves the rest of the view as Scene.
    ClearScoreOverlay(v.pixels.data(), v.width, v.height, layout);
    const std::int32_t top = 100 - layout.box.bottom;
    for (std::int32_t y = 0; y < v.height; ++y) {
        for (std::int32_t x = 0; x < v.width; ++x) {
            ASSERT_EQ(v.At(x, y), x < layout.box.right && y >= top ? 0u : Scene);
        }
    }
    ClearScoreOverlay(nullptr, 200, 100, layout);
}

// What the compositor receives: the plate as grey 0xA0A0A0A0 and the text opaque black.
TEST(ScoreOverlay, PresentsAsTranslucentGreyWithOpaqueBlackText) {
    HeadlessDisplay display("");
    PlayerWindow window(display);
    const ScoreOverlayLayout layout = MeasureScoreOverlay();
    // The window supplies the view's pixel buffer. Pixels the overlay doesn't draw are expected to
    // present as 0, as checked on frame[0].
    std::uint32_t* bits = window.CreateViewBitmap(160, 40);
    DrawScoreOverlay(bits, 160, 40, layout, true, 12, 5000);
    ASSERT_TRUE(window.PresentLayeredWindow(0, 0, 160, 40));
    const std::vector<std::uint32_t>& frame = display.LastFrame();
    const std::int32_t top = 40 - layout.box.bottom;
    std::int32_t ink = 0;
    for (std::int32_t y = top; y < 40; ++y) {
        for (std::int32_t x = 0; x < layout.box.right; ++x) {
            const std::uint32_t p = frame[static_cast<std::size_t>(y * 160 + x)];
            // The plate and the ink must reach the frame as exactly these two values.
            ASSERT_TRUE(p == 0xA0A0A0A0u || p == 0xFF000000u) << std::hex << p;
            ink += p == 0xFF000000u;
        }
    }
    EXPECT_GT(ink, 0);
    EXPECT_EQ(frame[0], 0u);  // above the box the empty view stays transparent
}

}  // namespace
