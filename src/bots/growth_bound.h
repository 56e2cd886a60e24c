#pragma once

// How many part records one growth of a bot may hand out. The update step ends a growth when
// its step passes the step limit, and the growth step caps the limit at 65,533 steps once the
// seed points pass that many; a header that asks for no limit (2,147,483,646 steps) relies on
// that cap alone. A caller that takes records one by one stops at this bound, so that a growth
// that would not end costs a bounded number of records: each step makes at most one record per
// mirror copy, and the first two calls may each add one more.

#include "bots/sproutling_engine.h"

#include <algorithm>
#include <cstdint>

inline constexpr std::int32_t GrowthStepsMax = 65533;

// Valid once the growth's first record has been handed out (the step limit and the copy count
// are set by then).
inline std::int64_t GrowthRecordLimit(const SproutlingEngine& engine) {
    const std::int64_t steps = std::clamp(engine.growthStepLimit, 0, GrowthStepsMax);
    return (steps + 1) * std::max<std::int64_t>(engine.copyCount, 1) + 2;
}
