#pragma once

// The score and time overlay: a translucent plate with the score and the game time in the
// view's bottom-left corner, drawn into the view bitmap after each frame render so that it
// is presented with the frame.
//
// The view bitmap holds straight alpha, so the plate is written as white at alpha 160
// (0xA0FFFFFF), which presentation turns into the grey 0xA0A0A0A0 a compositor receives;
// the text is opaque black.

#include "platform/layered_display.h"

#include <cstdint>
#include <string>
#include <string_view>

// Where the overlay goes: the text rectangle and the box around it (left and top 0), as
// start-up measures them.
struct ScoreOverlayLayout {
    ScreenRect textRect{6, 0, 100, 40};
    ScreenRect box{0, 0, 100, 40};
};

inline constexpr std::uint32_t ScoreOverlayPlate = 0xA0FFFFFFu;
inline constexpr std::uint32_t ScoreOverlayInk = 0xFF000000u;

// The layout for the widest text the overlay shows: the text rectangle measured with
// "  time :  00 : 00  " and then with a score line above it, the box two rows lower than the
// text.
ScoreOverlayLayout MeasureScoreOverlay();

// The overlay's text: "score :  <score>\r\n  time :  <minutes> : <seconds>", the seconds
// always with two digits.
std::string ScoreOverlayText(std::int32_t score, std::uint32_t elapsedSeconds);

// The overlay's box in the view's width x height pixels: the layout's box against the
// bottom-left corner, its right edge held to the width and its top to row 0. The overlay
// writes nothing outside it.
ScreenRect ScoreOverlayBox(const ScoreOverlayLayout& layout, std::int32_t width,
                           std::int32_t height);

// Draws the overlay into the view's width x height pixels (rows packed) when isShown (game
// mode and the score display both on) and there are pixels: the box at the bottom-left
// corner, clipped to the view, filled with the plate, and the text (score, and the game time
// elapsedMilliseconds / 1000 in seconds) in opaque black. Does nothing otherwise.
void DrawScoreOverlay(std::uint32_t* viewBits, std::int32_t width, std::int32_t height,
                      const ScoreOverlayLayout& layout, bool isShown, std::int32_t score,
                      std::uint32_t elapsedMilliseconds);

// Makes the overlay's box (as DrawScoreOverlay places it) fully transparent (0) when there
// are pixels.
void ClearScoreOverlay(std::uint32_t* viewBits, std::int32_t width, std::int32_t height,
                       const ScoreOverlayLayout& layout);

// What the gizmo window says in a plate above the score display: how to start a gizmo opened
// from the Open dialog that waits paused, and, once a game has reached its time or score
// limit, that the game is over and how to start a new one (the menu's "Start").
inline constexpr const char* StartHintText = "Paused: press Spacebar to start";
inline constexpr const char* GameOverHintText = "Game over: right-click and choose Start";

// A hint's box in the view's width x height pixels: against the left edge, just above the
// overlay's box when the overlay is shown (isScoreShown) and at the bottom otherwise, one line
// of the text high and as wide as the text with the overlay's margins; clipped to the view,
// so it may be empty.
ScreenRect WindowHintBox(const ScoreOverlayLayout& layout, std::int32_t width, std::int32_t height,
                         bool isScoreShown, std::string_view text);

// Draws a hint into the view's width x height pixels (rows packed) in the box WindowHintBox
// gives: the box filled with plate, the text in ink over it, both words as the caller's
// pixels hold them (straight, or premultiplied on their way to the screen).
void DrawWindowHint(std::uint32_t* pixels, std::int32_t width, std::int32_t height,
                    const ScoreOverlayLayout& layout, bool isScoreShown, std::string_view text,
                    std::uint32_t plate, std::uint32_t ink);
