#pragma once

// The project generator's sequence recomputed from its formula, for tests that check how many
// numbers a routine drew: state = state * 214013 + 2531011 (mod 2^32), value
// (state >> 16) & 0x7FFF.

#include <cstdint>

// The k-th value (k from 1) the generator gives after seeding with seed.
inline std::int32_t GeneratorValueAfterSeed(std::int32_t k, std::uint32_t seed = 1) {
    std::uint32_t state = seed;
    std::int32_t value = 0;
    for (std::int32_t i = 0; i < k; ++i) {
        state = state * 214013u + 2531011u;
        value = static_cast<std::int32_t>((state >> 16) & 0x7FFFu);
    }
    return value;
}
