#pragma once

// A colour strip a bot colours its parts from: 32-bit pixels, row by row.

#include <cstdint>
#include <vector>

struct GradientPicture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> pixels;  // width x height
};
