#pragma once

// Small pieces the breeding cycle shares: the bit of a rule element in an element mask, the
// index drawn from a list, and the three decimal groups of a packed breeding setting.

#include <array>
#include <cstdint>
#include <cstdlib>

// The parameter tables in their order.
enum ParamTable : std::uint32_t {
    TableBt,
    TableVt,
    TableYt,
    TableFt,
    TableDeltaVa,
    TableDeltaVb,
    TableFreqVa,
    TableFreqVb
};

// Floats in one parameter table: 13 rows of 22.
inline constexpr std::int32_t ParamTableFloats = 13 * 22;

// A target, operation, source or condition code outside 0..44 (NaN included).
inline bool BreedCodeOutsideRange(float v) { return !(v >= 0.0f && v <= 44.0f); }

// Element e (0 to 31) of a row in a 32-bit element mask. Stored as four bytes, element e is
// bit (e mod 8) of byte 3 - e div 8, which is bit e of the mask's value; element 0 is the
// lowest bit. Elements outside 0..31 have no bit and read as clear.
inline bool ElementMaskBit(std::uint32_t mask, std::int32_t element) {
    if (element < 0 || element > 31) return false;
    return ((mask >> element) & 1u) != 0;
}

// The index a draw r (0..32767) picks from a list of n entries: r / (32767 / n), limited to
// 0..n - 1. A list of fewer than one entry is taken as one entry, so the pick is 0; one of
// more than 32767 entries as 32767, so the divisor stays at least 1.
inline std::int32_t BreedPick(std::int32_t r, std::int32_t n) {
    if (n < 1) n = 1;
    if (n > 32767) n = 32767;
    const std::int32_t k = r / (32767 / n);
    if (k < 1) return 0;
    return k > n - 1 ? n - 1 : k;
}

// The three groups of 0..999 a packed setting word holds: |W| mod 1000, (|W| / 1000) mod 1000
// and (|W| / 1000000) mod 1000.
inline std::array<std::int32_t, 3> SettingGroups(std::int32_t word) {
    const std::int64_t w = std::llabs(static_cast<std::int64_t>(word));
    return {static_cast<std::int32_t>(w % 1000), static_cast<std::int32_t>(w / 1000 % 1000),
            static_cast<std::int32_t>(w / 1000000 % 1000)};
}

// Flag f (0..3: deltaVa, deltaVb, freqVa, freqVb) of an element's forced-slot word: byte f of
// its four bytes.
inline bool ForcedSlotFlag(std::uint32_t slots, std::int32_t flag) {
    return ((slots >> (8 * flag)) & 0xFFu) != 0;
}
