// The element steps of the growth step: what a rule element does once its target, source and
// condition are read (sampling, operation, store, loop control), and the tail that places the
// symmetry copies and emits the grown parts. Not grown yet: the operation leaves the element
// and the loop goes on with the next one, and the tail does nothing, so a bot grows no parts
// and its step counter does not advance until these are filled in.

#include "bots/growth_step.h"

ElementOutcome ApplyElementOperation(SproutlingEngine& /*engine*/, GrowthCall& /*call*/,
                                     std::int32_t /*j*/, const SeedPoint& /*point*/) {
    return ElementOutcome{};
}

void FinishGrowthStep(SproutlingEngine& /*engine*/, GrowthCall& /*call*/) {}
