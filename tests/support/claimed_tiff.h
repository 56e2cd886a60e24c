#pragma once

// A small TIFF whose header claims a huge picture: the shape of hostile files that pass a
// decoder's own checks, since fax coding holds millions of white pixels in a few bytes.

#include "core/byte_order.h"

#include <cstdint>
#include <cstring>
#include <vector>

// A fax-coded TIFF whose header claims width x height pixels, with the codes of 15 white rows
// (each row the row above: one bit); for width 20852480 the whole file is 140 bytes.
inline std::vector<std::uint8_t> FaxClaim(std::uint32_t width, std::uint32_t height) {
    // Width, length, bits a sample, compression (fax group 4), photometric, strip offsets,
    // rows a strip, strip bytes: each an entry of tag, type (3 short, 4 long), count, value.
    constexpr std::uint32_t DataAt = 8 + 2 + 8 * 12 + 4;
    const std::uint32_t entries[8][3] = {{256, 4, width},  {257, 4, height}, {258, 3, 1},
                                         {259, 3, 4},      {262, 3, 0},      {273, 4, DataAt},
                                         {278, 4, height}, {279, 4, 30}};
    std::vector<std::uint8_t> file(DataAt + 30, 0xFF);
    const std::uint8_t header[8] = {'I', 'I', 42, 0, 8, 0, 0, 0};
    std::memcpy(file.data(), header, sizeof header);
    StoreU16LE(&file[8], 8);
    for (std::uint32_t i = 0; i < 8; ++i) {
        std::uint8_t* entry = &file[10 + 12 * i];
        StoreU16LE(entry, static_cast<std::uint16_t>(entries[i][0]));
        StoreU16LE(entry + 2, static_cast<std::uint16_t>(entries[i][1]));
        StoreU32LE(entry + 4, 1);
        StoreU32LE(entry + 8, entries[i][2]);
    }
    StoreU32LE(&file[DataAt - 4], 0);
    return file;
}
