#pragma once

// Cursor files (".cur"): a directory of images, each a device-independent bitmap of twice the
// image's height (the colour rows, then a 1-bit transparency mask) with a hotspot. The player
// loads its own cursor from one at start-up and keeps the plain arrow when it cannot.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One cursor image: premultiplied 0xAARRGGBB words, rows top-down, and the pixel the pointer
// position stands on.
struct CursorImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t hotspotX = 0;
    std::int32_t hotspotY = 0;
    std::vector<std::uint32_t> pixels;
};

// The largest side a cursor image may have, and the largest cursor file read.
inline constexpr std::int32_t MaxCursorSide = 256;
inline constexpr std::size_t MaxCursorFileBytes = 1 << 20;

// Decodes the image of a cursor file's bytes that is nearest to 32 x 32 (the larger one of
// two as near). Colour depths 1, 4, 8, 24 and 32 bits are read, uncompressed. A 32-bit image
// whose alpha bytes are not all 0 takes its transparency from them, any other from the mask.
// Empty with the reason in whyNot when the bytes are not such a file or are cut short.
std::optional<CursorImage> DecodeCursorFile(std::span<const std::uint8_t> bytes,
                                            std::string& whyNot);

// Reads and decodes the cursor file at path. Empty with "<path>: <reason>" in whyNot when the
// file cannot be read or decoded.
std::optional<CursorImage> LoadCursorFile(std::string_view path, std::string& whyNot);

// The name of the player's cursor file in the program's folder.
inline constexpr std::string_view PlayerCursorFileName = "gloCurs.cur";
