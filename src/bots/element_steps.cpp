// One rule element after its target, source and condition are read: sampling, operation,
// store and loop control, in that order.

#include "bots/growth_step.h"

ElementOutcome ApplyElementOperation(SproutlingEngine& engine, GrowthCall& call, std::int32_t j,
                                     const SeedPoint& point) {
    SampleElement(engine, call, j);
    const double result = OperateElement(engine, call, j);
    StoreElementTarget(engine, call, j, result);
    return FinishElement(engine, call, j, point);
}
