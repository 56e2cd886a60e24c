#pragma once

// Reads of the engine's per-morph tables for the update step and the morph point motion: a
// morph or column outside the tables reads as 0, so a chain that runs off its end never
// reaches past them.

#include "bots/sproutling_engine.h"

#include <cstdint>

// Column c (0..11) of morph m's twelve values.
inline double MorphColumn(const SproutlingEngine& e, std::int32_t m, std::int32_t c) {
    if (m < 0 || m >= e.morphCapacity || c < 0 ||
        c >= static_cast<std::int32_t>(EngineMorphValueCount))
        return 0.0;
    return e.morphRecords.get()[m * static_cast<std::int32_t>(EngineMorphValueCount) + c];
}

// Entry m of one of the per-morph int tables (morphRows, morphKinds, morphLengths, ...).
inline std::int32_t MorphEntry(const PrivateBlockPtr<std::int32_t>& table,
                               const SproutlingEngine& e, std::int32_t m) {
    return m >= 0 && m < e.morphCapacity ? table.get()[m] : 0;
}
