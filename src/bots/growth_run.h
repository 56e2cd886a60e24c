#pragma once

// One growth of the bot loaded into an engine, as a regeneration runs it from one seed
// position: a start call of the update step (UpdateModeStart), the second call
// (UpdateModeSecond), then later calls (UpdateModeNext) until the update step ends the growth
// with a negative result, or until the growth bound (growth_bound.h) is reached. The bot tool
// and the modeller's regeneration both run this one loop.

#include "bots/sproutling_engine.h"

#include <cstdint>
#include <functional>

// The update step's mode for each call of a growth: the first, the second, every later one.
inline constexpr std::int16_t UpdateModeStart = 0;
inline constexpr std::int16_t UpdateModeSecond = 2;
inline constexpr std::int16_t UpdateModeNext = 20;

// The update step's mode for call number call (from 0) of a growth.
constexpr std::int16_t UpdateModeOfCall(std::int64_t call) {
    return call == 0 ? UpdateModeStart : call == 1 ? UpdateModeSecond : UpdateModeNext;
}

struct GrowthRunResult {
    std::int64_t records = 0;  // records handed out
    bool ended = false;        // the update step ended the growth; false: stopped by the bound
                               // or by the caller
};

// What a caller puts into the growth loop; every member may be left empty.
struct GrowthHooks {
    // Asked before each call: false ends the growth there.
    std::function<bool()> wantsRecord;
    // Fills the record (zeroed) for the update mode instead of the engine's update step, with
    // the same results; the growth bound then does not apply, the source ends its growths.
    std::function<std::int32_t(std::uint8_t* record, std::int16_t mode)> source;
    // Handed each record with the call's result; returns false to end the growth after it.
    // It must copy what it keeps: the buffer is reused.
    std::function<bool(std::uint8_t* record, std::int32_t step)> onRecord;
};

// Runs the growth's calls from the generator's state as it stands: each record zeroed, made
// by the source or the update step (1 for every call but the first, zeros for the words a
// growth leaves unset) and handed to onRecord. Exceptions of the hooks and of the update step
// pass through.
GrowthRunResult RunGrowthCalls(SproutlingEngine& engine, const GrowthHooks& hooks);

// Seeds the generator with 1 and runs the growth, handing each record with the update step's
// result to onRecord, which must copy what it keeps: the buffer is reused.
GrowthRunResult RunBotGrowth(
    SproutlingEngine& engine,
    const std::function<void(const std::uint8_t* record, std::int32_t step)>& onRecord);
