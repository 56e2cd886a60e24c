// Element finishing and loop control. Not grown yet: the loop goes on with the next element.

#include "bots/growth_step.h"

ElementOutcome FinishElement(SproutlingEngine& /*engine*/, GrowthCall& /*call*/,
                             std::int32_t /*j*/, const SeedPoint& /*point*/) {
    return ElementOutcome{};
}
