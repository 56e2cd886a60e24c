#pragma once

// A colour strip a bot colours its parts from: 32-bit pixels, row by row.

#include <cstdint>
#include <string>
#include <vector>

struct GradientPicture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> pixels;  // width x height
};

// The longest side of a gradient picture. The engine picks a part's colour from a column of
// the strip, so a few hundred columns already tell every part apart; a header claiming more
// than this is refused before its pixels are made (a strip of millions of columns would cost
// half a gigabyte to read and show nothing more).
inline constexpr std::int32_t GradientPictureMaxSide = 4096;

// Why a picture whose header claims width x height pixels cannot be a gradient; empty when
// it can.
inline std::string GradientPictureRefusal(std::int32_t width, std::int32_t height) {
    if (width <= GradientPictureMaxSide && height <= GradientPictureMaxSide) return {};
    return "its " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels are more than the " + std::to_string(GradientPictureMaxSide) +
           " a side a gradient may have";
}
