// Sampling of the growth history by time. Not grown yet: nothing is sampled.

#include "bots/growth_step.h"

void SampleElement(SproutlingEngine& /*engine*/, GrowthCall& /*call*/, std::int32_t /*j*/) {}
