/*
 * Runs one growth call by call into a single reused, zeroed record buffer, taking each record from
 * the source hook or the engine's update step. It stops on a negative step, when a hook declines,
 * or at the growth bound; RunBotGrowth seeds the generator and wraps a plain callback.
 */
#include "bots/growth_run.h"

#include "bots/growth_bound.h"
#include "core/crt_random.h"

#include <array>

GrowthRunResult RunGrowthCalls(SproutlingEngine& engine, const GrowthHooks& hooks) {
    GrowthRunResult result;
    std::array<std::uint8_t, EngineRecordBufferBytes> record{};
    // Negative means no bound yet: the bound reads engine state that is valid only after the first
    // record.
    std::int64_t limit = -1;
    for (std::int64_t call = 0; limit < 0 || call < limit; ++call) {
        if (hooks.wantsRecord && !hooks.wantsRecord()) return result;
        record.fill(0);
        const std::int16_t mode = UpdateModeOfCall(call);
        const std::uint8_t later = call == 0 ? 0 : 1;
        const std::int32_t step = hooks.source
                                      ? hooks.source(record.data(), mode)
                                      : engine.UpdateBot(record.data(), mode, later, 0, 0, 0, 0, 0);
        if (step < 0) {
            result.ended = true;
            return result;
        }
        ++result.records;
        // Set once, and never when a source supplies the records.
        if (limit < 0 && !hooks.source) limit = GrowthRecordLimit(engine);
        if (hooks.onRecord && !hooks.onRecord(record.data(), step)) return result;
    }
    return result;
}

GrowthRunResult RunBotGrowth(
    SproutlingEngine& engine,
    const std::function<void(const std::uint8_t* record, std::int32_t step)>& onRecord) {
    CrtSrand(1);
    GrowthHooks hooks;
    if (onRecord) {
        // Always returns true, so only the update step or the bound ends this growth.
        hooks.onRecord = [&onRecord](std::uint8_t* record, std::int32_t step) {
            onRecord(record, step);
            return true;
        };
    }
    return RunGrowthCalls(engine, hooks);
}
