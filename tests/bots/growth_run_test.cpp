// The growth loop the bot tool and the regeneration share: the update modes of its calls, a
// zeroed record for every call, and the three ways a caller or a source ends a growth.

#include "bots/growth_run.h"

#include "bots/sproutling_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

TEST(GrowthRun, UpdateModesNameTheFirstTheSecondAndEveryLaterCall) {
    EXPECT_EQ(UpdateModeOfCall(0), 0);
    EXPECT_EQ(UpdateModeOfCall(1), 2);
    for (const std::int64_t call : {2, 3, 1000}) EXPECT_EQ(UpdateModeOfCall(call), 20) << call;
}

TEST(GrowthRun, TheSourceTheCallerOrTheRecordEndsTheGrowth) {
    struct Case {
        const char* name;
        std::int32_t sourceRecords;  // records the source makes before it ends the growth
        std::int32_t wantedRecords;  // records the caller asks for before each call
        std::int32_t keptRecords;    // the record after which onRecord ends the growth
        std::int64_t records;
        bool ended;
        std::vector<std::int16_t> modes;  // modes the source was called with
    };
    const Case cases[] = {
        {"source ends", 4, 100, 100, 4, true, {0, 2, 20, 20, 20}},
        {"caller wants no more", 100, 3, 100, 3, false, {0, 2, 20}},
        {"record ends it", 100, 100, 2, 2, false, {0, 2}},
        {"nothing wanted", 100, 0, 100, 0, false, {}},
    };
    std::uint8_t* block = nullptr;
    std::vector<void*> buffers;
    SproutlingEngine engine{&block, 100.0, &buffers};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int16_t> modes;
        std::int32_t handed = 0;
        GrowthHooks hooks;
        hooks.wantsRecord = [&] { return handed < c.wantedRecords; };
        hooks.source = [&](std::uint8_t* record, std::int16_t mode) {
            modes.push_back(mode);
            // Every call finds a zeroed record, though the last one was filled.
            EXPECT_TRUE(std::all_of(record, record + EngineRecordBufferBytes,
                                    [](std::uint8_t b) { return b == 0; }));
            std::fill_n(record, EngineRecordBufferBytes, std::uint8_t{0xA5});
            return static_cast<std::int32_t>(modes.size()) > c.sourceRecords ? -1 : 7;
        };
        hooks.onRecord = [&](std::uint8_t* record, std::int32_t step) {
            EXPECT_EQ(step, 7);
            EXPECT_EQ(record[0], 0xA5);
            return ++handed < c.keptRecords;
        };
        const GrowthRunResult result = RunGrowthCalls(engine, hooks);
        EXPECT_EQ(result.records, c.records);
        EXPECT_EQ(result.ended, c.ended);
        EXPECT_EQ(modes, c.modes);
    }
}

}  // namespace
