// The element target store. Not grown yet: results are not written back.

#include "bots/growth_step.h"

void StoreElementTarget(SproutlingEngine& /*engine*/, GrowthCall& /*call*/, std::int32_t /*j*/,
                        double /*result*/) {}
