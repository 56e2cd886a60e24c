/*
 * Places and draws the score plate and the hint plate into a view bitmap whose rows are packed
 * width words apart. ScoreOverlayBox anchors the measured layout box at the bottom-left corner,
 * and drawing, clearing and the hint box all take their rectangles from it, so they agree on where
 * the plate lies. FormatText writes into a caller's stack buffer, so formatting allocates nothing;
 * only ScoreOverlayText copies the result into a string. FillBox writes whole rows and relies on
 * its callers' boxes to keep right, top and bottom within the view.
 */
#include "app/score_overlay.h"

#include "platform/bitmap_font.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

// Keeps the box's height and left edge, moves it down to the last row and clips it: box {0, 0,
// 100, 40} in an 80 x 30 view gives {0, 0, 80, 30}, with the top raised to row 0 because 30 - 40
// is negative.
ScreenRect ScoreOverlayBox(const ScoreOverlayLayout& layout, std::int32_t width,
                           std::int32_t height) {
    ScreenRect placed;
    placed.left = layout.box.left;
    placed.right = std::min(layout.box.right, width);
    placed.top = std::max(height - (layout.box.bottom - layout.box.top), 0);
    placed.bottom = height;
    return placed;
}

namespace {

// Formats the overlay's text into buffer without allocating: the overlay is drawn every frame.
std::string_view FormatText(char (&buffer)[64], std::int32_t score, std::uint32_t elapsedSeconds) {
    // 125 seconds gives minutes 2 and seconds 125 - 120 = 5, which the format shows as "2 : 05".
    const std::uint32_t minutes = elapsedSeconds / 60;
    const int length = std::snprintf(buffer, sizeof buffer, "score :  %d\r\n  time :  %u : %02u",
                                     score, minutes, elapsedSeconds - minutes * 60);
    // snprintf returns the length it wanted, which can exceed the buffer, or a negative value on
    // error; the clamp keeps the view within the 63 characters actually written.
    return {buffer, static_cast<std::size_t>(std::clamp(length, 0, 63))};
}

void FillBox(std::uint32_t* viewBits, std::int32_t width, const ScreenRect& box,
             std::uint32_t value) {
    // Only the left edge is clamped here, since ScoreOverlayBox passes the layout's left through
    // unchanged; an empty or inverted span returns before any row is touched.
    const std::int32_t left = std::max(box.left, 0);
    if (left >= box.right) return;
    for (std::int32_t y = box.top; y < box.bottom; ++y) {
        // The row offset is widened to ptrdiff_t, so y times width is not computed in 32 bits.
        std::uint32_t* row = viewBits + static_cast<std::ptrdiff_t>(y) * width;
        std::fill(row + left, row + box.right, value);
    }
}

}  // namespace

ScoreOverlayLayout MeasureScoreOverlay() {
    ScoreOverlayLayout layout;
    // Each measure starts from the rectangle the previous one returned, the first from the default
    // {6, 0, 100, 40}; the box keeps left and top 0 and ends two rows below the text.
    layout.textRect = BitmapFontMeasure(layout.textRect, "  time :  00 : 00  ");
    layout.textRect = BitmapFontMeasure(layout.textRect, "score :  99000\r\n  time :  00 : 00  ");
    layout.box.right = layout.textRect.right;
    layout.box.bottom = layout.textRect.bottom + 2;
    return layout;
}

std::string ScoreOverlayText(std::int32_t score, std::uint32_t elapsedSeconds) {
    char buffer[64];
    return std::string(FormatText(buffer, score, elapsedSeconds));
}

void DrawScoreOverlay(std::uint32_t* viewBits, std::int32_t width, std::int32_t height,
                      const ScoreOverlayLayout& layout, bool isShown, std::int32_t score,
                      std::uint32_t elapsedMilliseconds) {
    if (!isShown || viewBits == nullptr || width <= 0 || height <= 0) return;
    const ScreenRect box = ScoreOverlayBox(layout, width, height);
    // The text keeps its distance from each edge of the box: left and top follow the placed box's
    // top-left corner, and right and bottom follow its clipped bottom-right corner. Text {6, 0,
    // 100, 40} in box {0, 0, 100, 40}, placed as {0, 0, 80, 30}, becomes {6, 0, 80, 30}.
    const ScreenRect text{layout.textRect.left - layout.box.left + box.left,
                          layout.textRect.top - layout.box.top + box.top,
                          layout.textRect.right - layout.box.right + box.right,
                          layout.textRect.bottom - layout.box.bottom + box.bottom};
    FillBox(viewBits, width, box, ScoreOverlayPlate);
    // Text outside the box would land on the scene; the box clips it.
    const ScreenRect clip{std::max(text.left, box.left), std::max(text.top, box.top),
                          std::min(text.right, box.right), std::min(text.bottom, box.bottom)};
    // The origin keeps the text's own top-left corner, so the clip does not shift the glyphs,
    // while its right and bottom stop at the clip.
    const ScreenRect origin{text.left, text.top, clip.right, clip.bottom};
    if (clip.left < clip.right && clip.top < clip.bottom) {
        char buffer[64];
        BitmapFontDraw(viewBits, width, height, width, origin,
                       FormatText(buffer, score, elapsedMilliseconds / 1000), ScoreOverlayInk,
                       ScoreOverlayPlate);
    }
}

void ClearScoreOverlay(std::uint32_t* viewBits, std::int32_t width, std::int32_t height,
                       const ScoreOverlayLayout& layout) {
    if (viewBits == nullptr || width <= 0 || height <= 0) return;
    // This is the box DrawScoreOverlay fills, so clearing removes exactly the plate and its text.
    FillBox(viewBits, width, ScoreOverlayBox(layout, width, height), 0);
}

namespace {

// The hint's text rectangle in a box whose top-left corner is (0, 0).
ScreenRect WindowHintTextRect(std::string_view text) {
    // Measured from the empty rectangle at (6, 1); WindowHintBox adds two rows below the result
    // and six columns to its right.
    return BitmapFontMeasure({6, 1, 6, 1}, text);
}

}  // namespace

ScreenRect WindowHintBox(const ScoreOverlayLayout& layout, std::int32_t width, std::int32_t height,
                         bool isScoreShown, std::string_view text) {
    const ScreenRect textRect = WindowHintTextRect(text);
    const std::int32_t boxHeight = textRect.bottom + 2;
    // When the overlay is shown, the hint's bottom is the plate's top. If the plate fills a short
    // view (top 0), the hint box comes out empty and DrawWindowHint returns without drawing.
    const std::int32_t bottom =
        isScoreShown ? ScoreOverlayBox(layout, width, height).top : std::max(height, 0);
    // The top is raised to row 0 and the right edge is held between 0 and the width; a text
    // rectangle of {6, 1, 150, 14} gives a box 16 rows high and 156 columns wide when the view
    // allows it.
    return {0, std::max(bottom - boxHeight, 0),
            std::clamp(textRect.right + 6, 0, std::max(width, 0)), bottom};
}

void DrawWindowHint(std::uint32_t* pixels, std::int32_t width, std::int32_t height,
                    const ScoreOverlayLayout& layout, bool isScoreShown, std::string_view text,
                    std::uint32_t plate, std::uint32_t ink) {
    if (pixels == nullptr || width <= 0 || height <= 0) return;
    const ScreenRect box = WindowHintBox(layout, width, height, isScoreShown, text);
    if (box.left >= box.right || box.top >= box.bottom) return;
    FillBox(pixels, width, box, plate);
    const ScreenRect textRect = WindowHintTextRect(text);
    // The text is set two rows above the box's bottom, starting at the box's left plus the
    // measured left margin; its top comes from the bottom edge, not from the box's top.
    const ScreenRect placed{box.left + textRect.left,
                            box.bottom - 2 - (textRect.bottom - textRect.top), box.right,
                            box.bottom};
    BitmapFontDraw(pixels, width, height, width,
                   {placed.left, placed.top, std::min(placed.right, box.right), placed.bottom},
                   text, ink, plate);
}
