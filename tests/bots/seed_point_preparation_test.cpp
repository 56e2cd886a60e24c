/*
 * Tests the engine's seed-point step: PrepareSeedPoint fills the pending seed from the engine's
 * levels, clock, mode switches and an optional part record, and RecordSeedPoint then appends that
 * pending seed to seedPoints. Each test sets engine fields directly, calls the two methods in that
 * order and checks the codes, flags, link and span indices and anchor state that result. The last
 * test drives every switch from a seeded CRT generator to check that reported anchors stay inside
 * the array and that each recording adds one point.
 */
#include "bots/sproutling_engine.h"
#include "core/byte_order.h"
#include "core/crt_random.h"
#include "geometry/part_record.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Grow sets the step and clock before preparing but moves growthPos only between preparing and
// recording, so the recorded x is the position at recording time (the first growth test expects x
// of 1 from Grow with x 1).
class SeedPreparationTest : public ::testing::Test {
protected:
    // Prepares and records one point of the given growth step, grown at x.
    const SeedPoint& Grow(std::int32_t step, double clock, float x) {
        engine.growthStep = step;
        engine.clockValue = clock;
        engine.PrepareSeedPoint(0, 0, nullptr, 0, 0);
        engine.growthPos = Vec3{x, 0.0, 0.0};
        engine.RecordSeedPoint();
        return engine.seedPoints[engine.seedPoints.Count() - 1];
    }

    std::vector<void*> buffers;
    SproutlingEngine engine{nullptr, 100.0, &buffers};
};

// Levels are in thousandths: 11000 gives code 11, and 2500 gives 3 because halves round away from
// zero; 13500 would round to 14 but is held at the last shape code, 13.
TEST_F(SeedPreparationTest, CodesFromTheLevels) {
    struct Case {
        double variantLevel, shapeLevel;
        std::uint16_t variant, shape;
    };
    const Case cases[] = {
        {11000, 13000, 11, 13},
        {40000, 16000, 2, 13},  // shape 16 has three variants; shape codes stop at 13
        {5000, -3000, 5, 0},    // a negative level is shape 0, with shape 0's 24 variants
        {-2000, 5000, 0, 5},    // a negative variant level is variant 0
        {2500, 13500, 3, 13},   // halves round away from zero
        {30000, 4000, 11, 4},   // shape 4 has twelve variants
        {499, 499, 0, 0},
    };
    engine.copyCount = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.variantLevel) + " / " + std::to_string(c.shapeLevel));
        engine.variantLevel = c.variantLevel;
        engine.shapeLevel = c.shapeLevel;
        // With register 10 at 7900 the expected code is 7, so this value is truncated, not rounded
        // like the levels.
        engine.Register(10) = 7900.0;
        engine.PrepareSeedPoint(0, 0, nullptr, 0, 0);
        EXPECT_EQ(engine.variantCode, c.variant);
        EXPECT_EQ(engine.pendingSeed.variantCode, c.variant);
        EXPECT_EQ(engine.pendingSeed.shapeCode, c.shape);
        EXPECT_EQ(engine.pendingSeed.registerTenCode, 7);
        engine.RecordSeedPoint();
        const SeedPoint& p = engine.seedPoints[engine.seedPoints.Count() - 1];
        EXPECT_EQ(p.variantCode, c.variant);
        EXPECT_EQ(p.shapeCode, c.shape);
        // The stored level is the raw level cut to 16 bits, so -2000 is expected as 63536.
        EXPECT_EQ(p.variantLevel,
                  static_cast<std::uint16_t>(static_cast<std::int32_t>(c.variantLevel)));
    }
}

// With seed mode 0 and the second argument 1, only the variant code (7000 gives 7) and the two
// flags change; the pending seed is compared byte for byte with its earlier copy, and closeSpan 1
// still leaves the anchor and close counters untouched.
TEST_F(SeedPreparationTest, OtherSeedModesOnlySetTheCodeAndFlags) {
    engine.seedMode = 0;
    engine.variantLevel = 7000;
    engine.clockValue = 5000;
    engine.anchorBase = 9;
    engine.closeSpan = 1;
    const SeedPoint before = engine.pendingSeed;
    engine.PrepareSeedPoint(0, 1, nullptr, 0, 0);
    EXPECT_EQ(engine.variantCode, 7);
    EXPECT_EQ(engine.prepFlagA, 1);
    EXPECT_EQ(engine.prepFlagB, 0);
    EXPECT_EQ(SeedPointToBytes(engine.pendingSeed), SeedPointToBytes(before));
    EXPECT_EQ(engine.anchorBase, 9u);
    EXPECT_EQ(engine.closeCount, 0);
    EXPECT_EQ(engine.linkWord, 0u);
}

TEST_F(SeedPreparationTest, APartRecordMirrorsItsPositionUnlessAskedNotTo) {
    // Eighty bytes plus room for the two parameters the count below declares.
    std::vector<std::uint8_t> part(80 + 8, 0);
    StoreI32LE(part.data() + PartRecordParamCountOffset, 2);
    PartRecordSetPosition(part.data(), Vec3{1.0, 2.0, 3.0});
    engine.copyCount = 1;
    engine.Register(1) = 4.0;
    engine.shapeLevel = 2000;
    // With a part, y and z are mirrored (2 to -2, 3 to -3), register 1 is cleared, and the codes
    // expected are 13 and 11 rather than what shapeLevel 2000 alone would give.
    engine.PrepareSeedPoint(0, 0, part.data(), 0, 0);
    EXPECT_EQ(engine.seedPos.x, 1.0);
    EXPECT_EQ(engine.seedPos.y, -2.0);
    EXPECT_EQ(engine.seedPos.z, -3.0);
    EXPECT_EQ(engine.pendingSeed.partParamCount, 2);
    EXPECT_EQ(engine.pendingSeed.shapeCode, 13);
    EXPECT_EQ(engine.pendingSeed.variantCode, 11);
    EXPECT_EQ(engine.pendingSeed.variantLevel, 11000);
    EXPECT_EQ(engine.pendingSeed.state[0], 0.0f);
    EXPECT_EQ(engine.Register(1), 0.0);

    // Bit 0x80 of the fourth argument keeps the part's y and z signs.
    engine.PrepareSeedPoint(0, 0, part.data(), 0x80, 0);
    EXPECT_EQ(engine.seedPos.y, 2.0);
    EXPECT_EQ(engine.seedPos.z, 3.0);
}

// One bot growing in a line: the first point opens a span, each later one closes on the
// count of points so far; a step in anchoring mode hangs on the clock's point and marks it.
TEST_F(SeedPreparationTest, AGrowthLinksItsPointsByCountThenByAnchor) {
    engine.copyCount = 1;
    const SeedPoint& first = Grow(0, 0.0, 1.0f);
    EXPECT_EQ(first.x, 1.0f);
    EXPECT_EQ(first.flags, SeedFlagClosesSpan);
    EXPECT_EQ(first.linkIndex, 0u);
    EXPECT_EQ(first.spanIndex, 0u);

    // At clock 1000 the second point sets anchorBase 1 and anchorCount 10; its link index is the
    // one point recorded before it.
    const SeedPoint& second = Grow(1, 1000.0, 2.0f);
    EXPECT_EQ(second.flags, SeedFlagClosesSpan);
    EXPECT_EQ(engine.anchorBase, 1u);
    EXPECT_EQ(engine.anchorCount, 10u);
    EXPECT_EQ(second.linkIndex, 1u);
    EXPECT_EQ(second.spanIndex, 0u);
    EXPECT_EQ(engine.anchorState, 0u);

    // Mode bit 2 turns anchoring on: the third point hangs on point 1, marks it anchored, takes
    // span 1 and leaves linkWord at 2.
    engine.modeBits = 2;
    const SeedPoint& third = Grow(2, 2000.0, 3.0f);
    EXPECT_EQ(engine.anchorState, 1u);
    EXPECT_EQ(engine.anchorIndex, 1u);
    EXPECT_EQ(engine.seedPoints[1].flags, SeedFlagClosesSpan | SeedFlagAnchored);
    EXPECT_EQ(engine.anchorBase, 2u);
    EXPECT_EQ(third.linkIndex, 2u);
    EXPECT_EQ(third.spanIndex, 1u);
    EXPECT_EQ(engine.linkWord, 2u);
}

TEST_F(SeedPreparationTest, AnEmptyArrayTakesNoAnchor) {
    // Anchoring mode with no points: nothing before the array is read or marked.
    engine.modeBits = 3;
    // No copies and an empty array: the anchor index stays 0, yet the pending seed is still
    // flagged anchored and recording keeps that flag.
    engine.copyCount = 0;
    engine.growthStep = 4;
    engine.anchorMarkFlag = 1;
    engine.PrepareSeedPoint(0, 0, nullptr, 0, 0);
    EXPECT_EQ(engine.anchorState, 1u);
    EXPECT_EQ(engine.anchorIndex, 0u);
    EXPECT_EQ(engine.pendingSeed.spanIndex, 0u);
    EXPECT_NE(engine.pendingSeed.flags & SeedFlagAnchored, 0);
    engine.RecordSeedPoint();
    EXPECT_EQ(engine.seedPoints.Count(), 1u);
    EXPECT_EQ(engine.seedPoints[0].flags & SeedFlagAnchored, SeedFlagAnchored);
}

// Seeded runs over every switch the preparation reads, empty arrays included: every anchor it
// reports lies in the array, and each recording adds exactly one point.
TEST_F(SeedPreparationTest, SeededSequencesStayWithinTheArray) {
    // Each seed restarts the CRT generator, so a failing case can be replayed from its traced
    // seed.
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        CrtSrand(seed);
        const auto pick = [](int n) { return CrtRand() % n; };
        // A third of the runs start the array with a reservation of one point.
        engine.seedPoints.Reserve(pick(3) == 0 ? 1 : 100);
        engine.anchorBase = 0;
        engine.anchorCount = 0;
        engine.closeSpan = 0;
        for (int i = 0; i < 300; ++i) {
            const std::uint32_t n = engine.seedPoints.Count();
            engine.copyCount = static_cast<std::uint16_t>(pick(4));
            engine.copyCountdown = static_cast<std::int16_t>(pick(5) - 1);
            engine.mirrorOn = static_cast<std::uint8_t>(pick(2));
            engine.symmetryMask = static_cast<std::uint32_t>(pick(3));
            engine.shapeMode = static_cast<std::uint16_t>(pick(2) == 0 ? 3 : 1);
            engine.modeBits = pick(4);
            engine.replayMode = static_cast<std::uint16_t>(pick(4) == 0);
            engine.replayFrame = pick(20) - 5;
            engine.useAltClock = static_cast<std::uint32_t>(pick(5) == 0);
            engine.altClock = pick(40000) - 5000;
            engine.clockValue = pick(60000) - 10000;
            engine.pointCountAtStart = pick(8);
            engine.symmetryBase = pick(6) - 1;
            engine.anchorLock = static_cast<std::uint32_t>(pick(2));
            engine.anchorMarkFlag = static_cast<std::uint32_t>(pick(2));
            engine.headerCode = static_cast<std::int16_t>(pick(3));
            engine.growthStep = pick(6) - 1;
            engine.variantLevel = pick(50000) - 10000;
            engine.shapeLevel = pick(30000) - 5000;
            engine.forceClose = static_cast<std::uint8_t>(pick(6) == 0);
            // A step offset of 1 in about a third of the calls.
            const std::int32_t stepOffset = pick(3) == 0 ? 1 : 0;
            std::vector<std::uint8_t> part(84, 0);
            StoreI32LE(part.data() + PartRecordParamCountOffset, 1);
            const bool withPart = pick(8) == 0;
            engine.PrepareSeedPoint(0, static_cast<std::uint8_t>(pick(7) == 0),
                                    withPart ? part.data() : nullptr, 0, stepOffset);
            // The bound is checked only on a non-empty array, since an empty one reports anchor
            // index 0 as the previous test shows.
            if (engine.anchorState != 0 && n > 0) {
                ASSERT_LT(engine.anchorIndex, n) << i;
            }
            // Whatever the levels, the shape code stays below the engine's count of shape codes.
            ASSERT_LT(engine.pendingSeed.shapeCode, engine.shapeCodeCount);
            if (pick(10) == 0) {
                // Some steps end without a part: the array is emptied instead.
                engine.seedPoints.Reserve(100);
                continue;
            }
            engine.RecordSeedPoint();
            ASSERT_EQ(engine.seedPoints.Count(), n + 1) << i;
        }
    }
}

}  // namespace
