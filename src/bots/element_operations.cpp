// The rule element operations. Not grown yet: every element keeps its target's value.

#include "bots/growth_step.h"

double OperateElement(SproutlingEngine& /*engine*/, GrowthCall& call, std::int32_t /*j*/) {
    return call.element.current;
}
