#include "bots/growth_run.h"

#include "bots/growth_bound.h"
#include "core/crt_random.h"

#include <array>

GrowthRunResult RunBotGrowth(
    SproutlingEngine& engine,
    const std::function<void(const std::uint8_t* record, std::int32_t step)>& onRecord) {
    GrowthRunResult result;
    CrtSrand(1);
    std::array<std::uint8_t, EngineRecordBufferBytes> record{};
    std::int64_t limit = -1;
    for (std::int64_t call = 0;; ++call) {
        record.fill(0);
        const std::int16_t mode = call == 0 ? 0 : call == 1 ? 2 : 20;
        const std::uint8_t later = call == 0 ? 0 : 1;
        const std::int32_t step = engine.UpdateBot(record.data(), mode, later, 0, 0, 0, 0, 0);
        if (step < 0) {
            result.ended = true;
            return result;
        }
        ++result.records;
        if (onRecord) onRecord(record.data(), step);
        if (limit < 0) limit = GrowthRecordLimit(engine);
        if (result.records >= limit) return result;
    }
}
