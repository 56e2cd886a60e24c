// Step completion. Not grown yet: the tail does nothing, so a bot grows no parts and its step
// counter does not advance.

#include "bots/growth_step.h"

void FinishGrowthStep(SproutlingEngine& /*engine*/, GrowthCall& /*call*/) {}
