#pragma once

// The sequence position check of the core generator: the k-th value (1-based) after seeding
// with 1, computed from the generator's formula rather than by the generator.

#include <cstdint>

namespace crt_sequence {

inline int ValueAt(int k) {
    std::uint32_t state = 1;
    int value = 0;
    for (int i = 0; i < k; ++i) {
        state = state * 214013u + 2531011u;
        value = static_cast<int>((state >> 16) & 0x7FFF);
    }
    return value;
}

}  // namespace crt_sequence
