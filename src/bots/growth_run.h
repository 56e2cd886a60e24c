#pragma once

// One growth of the bot loaded into an engine, as a regeneration runs it from one seed
// position: the generator seeded with 1, a start call of the update step (step code 0), the
// second call (2), then later calls (20) until the update step ends the growth with a
// negative result, or until the growth bound (growth_bound.h) is reached.

#include "bots/sproutling_engine.h"

#include <cstdint>
#include <functional>

struct GrowthRunResult {
    std::int64_t records = 0;  // records handed out
    bool ended = false;        // the update step ended the growth; false: stopped by the bound
};

// Runs the growth, handing each record (zeroed before its call) with the update step's result
// to onRecord, which must copy what it keeps: the buffer is reused.
GrowthRunResult RunBotGrowth(
    SproutlingEngine& engine,
    const std::function<void(const std::uint8_t* record, std::int32_t step)>& onRecord);
