#pragma once

// The core generator's sequence computed from its formula, so a test can tell how many values
// a routine drew: seed with 1, run it, draw once more and compare with the next value here.

#include <cstdint>

// The k-th value (k from 1) after seeding with 1: state = state * 214013 + 2531011
// (mod 2^32), value (state >> 16) & 0x7FFF.
inline std::int32_t CrtValueAfterSeedOne(std::int32_t k) {
    std::uint32_t state = 1;
    std::int32_t value = 0;
    for (std::int32_t i = 0; i < k; ++i) {
        state = state * 214013u + 2531011u;
        value = static_cast<std::int32_t>((state >> 16) & 0x7FFFu);
    }
    return value;
}
