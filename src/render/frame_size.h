#pragma once

// The size of a frame a program is asked to draw, as its command line gives it ("WxH"). One
// rule for every program that draws a frame of a size given in words: each side a whole
// number from MinFrameSide to MaxFrameSide, checked while the words are read and so before
// anything is made for the frame. The least side is the renderer's (RenderMinSide): a smaller
// frame could be asked for but never drawn, and a view refused its buffers after the scene was
// read would fail late or not at all. A frame inside the rule may still be larger than memory
// allows; that is found where its buffers are made, as memory that runs out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The least side of a frame given in words: the renderer draws nothing smaller.
inline constexpr std::int32_t MinFrameSide = 8;

// The largest side of a frame given in words: 8192 pixels, 256 MiB of frame words at the
// largest, which no picture a program is asked for comes near.
inline constexpr std::int32_t MaxFrameSide = 8192;

struct FrameSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The size "WxH" states: two whole numbers in decimal digits (no sign, no blanks) joined by
// a lower-case x, each from MinFrameSide to MaxFrameSide. Empty for any other text, or a side
// outside those, however many digits it has.
std::optional<FrameSize> ParseFrameSize(std::string_view text);

// Why ParseFrameSize refused text, for a program to say before its usage: the text as messages
// quote it and the rule.
std::string FrameSizeRefusal(std::string_view text);
