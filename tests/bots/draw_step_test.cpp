// The draw step: a stroke's start and restarts, the fixed hit table, the y mirror, the ids of
// drawn parts, the refusals, the paint colour with its jitter draws and the gradient column of
// the stroke options, and the same stroke giving the same records.

#include "bots/breeding.h"
#include "bots/sproutling_engine.h"
#include "core/byte_order.h"
#include "core/crt_random.h"
#include "core/private_heap.h"
#include "geometry/part_record.h"
#include "support/generator_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

namespace {

constexpr std::int32_t DrawStepLimit = 12;

class DrawStepTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine.Param(TableBt, 0, 0) = 0.0f;  // the mode word: no mode bits
        engine.Param(TableVt, 0, 1) = 1000.0f;
        engine.Param(TableFreqVa, 0, 1) = DrawStepLimit * 1000.0f;
    }

    void SetMask(std::uint32_t mask) {
        engine.symmetryMask = mask;
        engine.CountMaskCopies();
    }

    // One draw step into a record filled with 0xFF, so that an unwritten record shows.
    std::int32_t Draw(std::int16_t mode, std::uint8_t flagA, std::uint8_t flagB,
                      std::int32_t seed = 3) {
        record.fill(0xFF);
        return engine.BotDrawStep(record.data(), mode, flagA, flagB, seed, 100, 50, 0);
    }

    // The tool's stroke: its first call, then one part a call.
    std::int32_t Begin(std::int32_t seed = 3) { return Draw(-1, 0, 1, seed); }
    std::int32_t Next(std::int16_t mode = 1) { return Draw(mode, 1, 0); }

    bool Written() const { return PartRecordParamCount(record.data()) >= 0; }
    std::uint32_t Colour() const { return LoadU32LE(record.data() + PartRecordColourOffset); }
    std::uint32_t Id() const { return LoadU32LE(record.data() + PartRecordPartIdOffset); }

    void SetOneColourGradient(std::array<std::uint8_t, 4> rgba) {
        engine.previewWidth = 10;
        engine.previewHeight = 4;
        engine.previewPixels = PrivateAllocBlock<std::uint32_t>(40);
        for (std::uint32_t i = 0; i < 40; ++i)
            engine.previewPixels.get()[i] = LoadU32LE(rgba.data());
        engine.curves[8].get()[0] = 1.0f;  // "kvfUGrad"
    }

    std::uint8_t* block = nullptr;
    std::vector<void*> buffers;
    SproutlingEngine engine{&block, 100.0, &buffers};
    std::array<std::uint8_t, EngineRecordBufferBytes> record{};
};

TEST_F(DrawStepTest, AStrokesFirstCallRunsAsAStartThatRestartsWithoutRecordingASeed) {
    // Mode -1 is mode 0 with the restart: the part is made and written but not recorded, and
    // a seed of 0 is allowed. A plain mode 0 without a restart returns before the record.
    struct Case {
        std::int16_t mode;
        std::int32_t seed;
        std::int32_t result;
        bool written;
    };
    for (const Case c : {Case{-1, 3, 1, true}, Case{-1, 0, 1, true}, Case{0, 3, 1, false},
                         Case{0, 0, -2, false}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " seed " << c.seed);
        engine.growthStep = 0;
        const std::uint32_t seeds = engine.seedPoints.Count();
        EXPECT_EQ(Draw(c.mode, 0, 1, c.seed), c.result);
        EXPECT_EQ(Written(), c.written);
        EXPECT_EQ(engine.seedPoints.Count(), seeds);
        if (c.result >= 0) {
            EXPECT_EQ(engine.updateMode, 0);
            EXPECT_EQ(engine.seedSizeValue,
                      c.mode == -1 ? 1000.0 * c.seed : 1000.0 * (engine.SeedSerial() + 1));
        }
    }
    // The parts after the start are recorded, one seed point each.
    ASSERT_EQ(Begin(), 1);
    ASSERT_GE(Next(2), 1);
    EXPECT_EQ(engine.seedPoints.Count(), 1u);
    EXPECT_TRUE(Written());
}

TEST_F(DrawStepTest, TheRestartBlockSetsTheStepByTheCountdownAndTheModeWord) {
    // flagA and flagB set run the restart block whatever the seed; the step it sets is kept as
    // the draw-start step. The countdown is lowered by one on entry.
    struct Case {
        std::int32_t countdown;  // before the call
        float modeWord;
        std::int16_t copiesLeft;
        std::int32_t startStep;
    };
    for (const Case c :
         {Case{2, 0.0f, 0, 1}, Case{1, 0.0f, 0, 0}, Case{-4, 0.0f, 0, 0}, Case{5, 0.0f, 0, 7},
          Case{2, 8.0f, 0, 0}, Case{5, 8.0f, 0, 0}, Case{1, 0.0f, 1, 7}}) {
        SCOPED_TRACE(testing::Message() << "countdown " << c.countdown << " mode word "
                                        << c.modeWord << " copies left " << c.copiesLeft);
        engine.Param(TableBt, 0, 0) = c.modeWord;
        engine.growthStep = 7;
        engine.drawStartStep = 7;
        engine.drawCountdown = c.countdown;
        engine.copyCountdown = c.copiesLeft;
        Draw(5, 1, 1);
        EXPECT_EQ(engine.drawStartStep, c.startStep);
    }
    // flagA clear restarts the growth at 0.
    engine.Param(TableBt, 0, 0) = 0.0f;
    engine.growthStep = 7;
    engine.drawStartStep = 7;
    Draw(5, 0, 0);
    EXPECT_EQ(engine.drawStartStep, 0);
    EXPECT_EQ(engine.growthStep, 1);  // the growth step counts its first step
}

TEST_F(DrawStepTest, TheHitTableAlwaysHoldsTenThousandCounters) {
    // Missing, sized smaller by the update step, or larger: drawing leaves at least 10,000
    // counters, and mode 1 clears them.
    engine.UpdateBot(record.data(), 0, 0, 0, 0, 0, 0, 0);
    ASSERT_LT(engine.hitCountCapacity, SproutlingEngine::DrawHitCount);
    for (const std::int16_t mode : {-1, 1, 2, 20}) {
        SCOPED_TRACE(mode);
        Draw(mode, mode == -1 ? 0 : 1, 0);
        EXPECT_GE(engine.hitCountCapacity, SproutlingEngine::DrawHitCount);
        EXPECT_EQ(engine.hitCountSize, SproutlingEngine::DrawHitCount);
    }
    engine.hitCounts.get()[9999] = 5;
    Draw(2, 1, 0);
    EXPECT_EQ(engine.hitCounts.get()[9999], 5);
    Draw(1, 1, 0);
    EXPECT_EQ(engine.hitCounts.get()[9999], 0);
}

TEST_F(DrawStepTest, UserPartHitsCountAtTheirSerialClampedToTheLastCounter) {
    // With user parts and mode-word bit 7 each part counts a hit at its serial less the
    // draw-start step, held within 0..9999.
    engine.Param(TableBt, 0, 0) = 128.0f;
    auto part = PrivateAllocBlock<std::uint8_t>(EngineRecordBufferBytes);
    StoreU32LE(part.get() + PartRecordShapeTypeOffset, 1);
    engine.userPartRecords.push_back(std::move(part));
    ASSERT_EQ(Begin(), 1);
    struct Case {
        std::int32_t startStep;
        std::int32_t counter;
    };
    for (const Case c : {Case{0, -1}, Case{-20000, 9999}, Case{50000, 0}}) {
        SCOPED_TRACE(c.startStep);
        const std::int32_t counter = c.counter < 0 ? engine.SeedSerial() : c.counter;
        const std::int32_t before = engine.hitCounts.get()[counter];
        engine.growthStep = 1;
        engine.drawStartStep = c.startStep;
        Next(20);
        EXPECT_EQ(engine.hitCounts.get()[counter], before + 1);
        EXPECT_EQ(engine.lastHitValue, before);
    }
}

TEST_F(DrawStepTest, TheYMirrorReflectsTurnBAboutAQuarterTurnWhileRegenerationNegatesIt) {
    SetMask(8);
    for (const double turnB : {30000.0, 90000.0, 200000.0, -45000.0, 359000.0, 725000.0}) {
        SCOPED_TRACE(turnB);
        ASSERT_EQ(Begin(), 1);
        ASSERT_EQ(Next(2), 1);  // the start's copy
        ASSERT_EQ(Next(), 2);   // the second part, which sets the signs back
        ASSERT_EQ(engine.copyIndex, 0);
        // The call after a part is its copy, reflected in y.
        engine.turnB = turnB;
        ASSERT_EQ(Next(), 2);
        ASSERT_EQ(engine.copyIndex, 4);
        // A reflection about 90000: the two turns add up to 180000 within one turn.
        const double sum = std::fmod(engine.turnB + std::fmod(turnB, 360000.0), 360000.0);
        EXPECT_NEAR(std::fmod(sum + 360000.0, 360000.0), 180000.0, 1e-6);
        EXPECT_LT(std::fabs(engine.turnB), 360000.0);
        EXPECT_EQ(engine.mirrorSigns, (std::array<float, 3>{1.0f, -1.0f, 1.0f}));

        engine.growthStep = 0;
        ASSERT_EQ(engine.UpdateBot(record.data(), 0, 0, 0, 0, 0, 0, 0), 1);
        engine.turnB = turnB;
        ASSERT_EQ(engine.UpdateBot(record.data(), 20, 1, 0, 0, 0, 0, 0), 1);
        ASSERT_EQ(engine.copyIndex, 4);
        EXPECT_EQ(engine.turnB, -std::fmod(turnB, 360000.0));
    }
}

TEST_F(DrawStepTest, AStrokesFirstCopyTurnsFromTheUnmirroredSigns) {
    // Each stroke starts afresh, whatever signs the copies of the last one left.
    for (const std::uint32_t mask : {1u, 2u, 8u}) {
        SetMask(mask);
        const std::array<float, 3> mirrored{mask == 1 ? -1.0f : 1.0f, mask == 8 ? -1.0f : 1.0f,
                                            mask == 2 ? -1.0f : 1.0f};
        for (int stroke = 0; stroke < 3; ++stroke) {
            SCOPED_TRACE(testing::Message() << "mask " << mask << " stroke " << stroke);
            ASSERT_EQ(Begin(), 1);
            ASSERT_EQ(Next(2), 1);
            EXPECT_EQ(engine.mirrorSigns, mirrored);
        }
    }
}

// Every drawn part carries its branch's serial + 32768, whatever the mode word: a stroke's
// parts share one id per mirror copy (the copies alternate, so the ids of a stroke are the two
// values its start took from the id counter), and the next stroke starts new branches.
TEST_F(DrawStepTest, EveryDrawnPartCarriesItsBranchSerialPlus32768) {
    SetMask(1);
    ASSERT_EQ(engine.copyCount, 2);
    std::set<std::uint32_t> seen;
    for (const float modeWord : {0.0f, 32.0f}) {
        SCOPED_TRACE(modeWord);
        engine.Param(TableBt, 0, 0) = modeWord;
        const std::int32_t counter = engine.idCounter;
        ASSERT_EQ(Begin(), 1);
        EXPECT_EQ(engine.idCounter, counter + 2);
        std::set<std::uint32_t> stroke{Id()};
        for (int call = 0; call < 30 && Next() >= 0; ++call) {
            ASSERT_TRUE(Written());
            stroke.insert(Id());
        }
        const std::set<std::uint32_t> branches{static_cast<std::uint32_t>(counter) + 1 + 32768,
                                               static_cast<std::uint32_t>(counter) + 2 + 32768};
        EXPECT_EQ(stroke, branches);
        for (const std::uint32_t id : stroke) EXPECT_TRUE(seen.insert(id).second) << id;
    }
}

TEST_F(DrawStepTest, EachRefusalReturnsMinusTwoAndWritesNothing) {
    struct Case {
        const char* what;
        float modeWord;
        std::int32_t seed;
        std::uint32_t options;
        std::array<std::uint32_t, 2> locks;
        std::uint8_t allowed;
        std::int32_t failures;
        bool refused;
    };
    const Case cases[] = {
        {"no seed without mode-word bit 3", 0.0f, 0, 0, {0, 0}, 1, 0, true},
        {"no seed with mode-word bit 3", 8.0f, 0, 0, {0, 0}, 1, 0, false},
        {"lock masks share a bit", 0.0f, 3, 1, {6, 3}, 1, 0, true},
        {"lock masks share a bit, option off", 0.0f, 3, 0, {6, 3}, 1, 0, false},
        {"lock masks apart", 0.0f, 3, 1, {6, 9}, 1, 0, false},
        {"drawing not allowed", 0.0f, 3, 0, {0, 0}, 0, 0, true},
        {"two failures", 0.0f, 3, 0, {0, 0}, 1, 2, true},
        {"one failure", 0.0f, 3, 0, {0, 0}, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine.Param(TableBt, 0, 0) = 0.0f;
        ASSERT_EQ(Begin(), 1);
        ASSERT_GE(Next(2), 1);
        engine.Param(TableBt, 0, 0) = c.modeWord;
        engine.drawOptions = c.options;
        engine.lockMasks = c.locks;
        engine.drawAllowed = c.allowed;
        engine.drawFailures = c.failures;
        record.fill(0xFF);
        const std::int32_t result = engine.BotDrawStep(record.data(), 1, 1, 0, c.seed, 100, 50, 0);
        EXPECT_EQ(result, c.refused ? -2 : engine.growthStep);
        EXPECT_EQ(Written(), !c.refused);
        engine.drawOptions = 0;
        engine.lockMasks = {};
        engine.drawAllowed = 1;
        engine.drawFailures = 0;
    }
}

TEST_F(DrawStepTest, PaintJitterDrawsOneNumberPerChannelAndStaysWithinAByte) {
    engine.drawOptions = 1;
    engine.paintJitter = 90.0f;
    const std::array<std::array<std::uint8_t, 3>, 3> paints{
        {{0, 128, 255}, {10, 250, 77}, {200, 3, 140}}};
    for (std::uint32_t seed = 1; seed <= 30; ++seed) {
        engine.paintBytes = paints[seed % 3];
        // Without the jitter: the step's own draws, then the three the jitter would take.
        engine.strokeOptions = 0x10;
        CrtSrand(seed);
        ASSERT_EQ(Begin(), 1);
        const std::array<int, 4> r{CrtRand(), CrtRand(), CrtRand(), CrtRand()};
        const std::uint32_t plain = Colour();
        EXPECT_EQ(plain, engine.paintBytes[2] * 65536u + engine.paintBytes[1] * 256u +
                             engine.paintBytes[0]);

        engine.strokeOptions = 0x50;
        CrtSrand(seed);
        ASSERT_EQ(Begin(), 1);
        EXPECT_EQ(CrtRand(), r[3]) << seed;  // three draws more, no others
        for (std::size_t k = 0; k < 3; ++k) {
            const double c = engine.paintBytes[k] + (r[k] - 16384.0) / 16384.0 * 90.0;
            const auto expected = static_cast<std::uint32_t>(std::clamp(c, 0.0, 255.0));
            EXPECT_EQ((Colour() >> (8 * k)) & 0xFFu, expected) << seed << " channel " << k;
        }
        EXPECT_EQ(Colour() >> 24, 0u);
    }
}

TEST_F(DrawStepTest, APaintMixBelowOneBlendsThePartsGradientColourIn) {
    SetOneColourGradient({200, 40, 10, 0});  // red 200, green 40, blue 10
    engine.drawOptions = 1;
    engine.strokeOptions = 0x10;
    engine.paintBytes = {100, 0, 255};  // blue 100, green 0, red 255
    for (const float mix : {1.0f, 0.5f, 0.0f}) {
        SCOPED_TRACE(mix);
        engine.paintMix = mix;
        ASSERT_EQ(Begin(), 1);
        const double a = mix < 1.0f ? mix * 0.125 : 0.0;
        const std::array<double, 3> base{10.0, 40.0, 200.0};
        for (std::size_t k = 0; k < 3; ++k) {
            const auto expected =
                static_cast<std::uint32_t>(base[k] * a + engine.paintBytes[k] * (1.0 - a));
            EXPECT_NEAR(static_cast<double>((Colour() >> (8 * k)) & 0xFFu), expected, 1.0) << k;
        }
    }
}

TEST_F(DrawStepTest, TheStrokeOptionsChooseTheGradientColumn) {
    SetOneColourGradient({1, 2, 3, 0});
    engine.gradientStep = 1000.0;
    engine.Param(TableDeltaVa, 0, 1) = 4000.0f;  // register 10 at the start: column 4
    struct Case {
        std::uint32_t options;
        std::uint32_t stroke;
        float level;
        std::int32_t column;
    };
    // The gradient is 10 wide: columns 0..8. After the start the step is 1 of 12.
    for (const Case c : {Case{0, 0x10, 0.5f, 4}, Case{1, 0, 0.5f, 4}, Case{1, 0x10, 0.5f, 4},
                         Case{1, 0x10, 1.0f, 8}, Case{1, 0x10, 3.0f, 8}, Case{1, 0x10, -1.0f, 0},
                         Case{1, 0x10, 0.25f, 2}, Case{1, 0x18, 0.9f, 8 * 1 / 12}}) {
        SCOPED_TRACE(testing::Message() << c.options << " " << c.stroke << " " << c.level);
        engine.drawOptions = c.options;
        engine.strokeOptions = c.stroke;
        engine.strokeGradientLevel = c.level;
        ASSERT_EQ(Begin(), 1);
        EXPECT_EQ(engine.gradientColumn, c.column);
    }
}

// A stroke of `calls` steps along a line of points, after seeding with 1; every record written.
std::vector<std::uint8_t> DrawStroke(std::uint32_t mask, std::int32_t calls) {
    std::uint8_t* block = nullptr;
    std::vector<void*> buffers;
    SproutlingEngine engine{&block, 100.0, &buffers};
    engine.Param(TableVt, 0, 1) = 1000.0f;
    engine.Param(TableFreqVa, 0, 1) = 40000.0f;
    engine.symmetryMask = mask;
    engine.CountMaskCopies();
    engine.previewPixels = PrivateAllocBlock<std::uint32_t>(94 * 16);
    for (std::uint32_t i = 0; i < 94 * 16; ++i) engine.previewPixels.get()[i] = i * 2654435761u;
    engine.curves[8].get()[0] = 1.0f;
    engine.gradientStep = 100.0;
    CrtSrand(1);
    std::array<std::uint8_t, EngineRecordBufferBytes> record{};
    std::vector<std::uint8_t> out;
    for (std::int32_t call = 0; call < calls; ++call) {
        record.fill(0);
        engine.Register(10) = call * 37.0;
        const std::int32_t r =
            engine.BotDrawStep(record.data(), call == 0 ? -1 : 1, call == 0 ? 0 : 1,
                               call == 0 ? 1 : 0, 3, 100 + 3 * call, 200 - call, 0);
        out.push_back(static_cast<std::uint8_t>(r));
        out.insert(out.end(), record.begin(), record.end());
    }
    return out;
}

TEST(DrawStepStrokeTest, TheSameStrokeGivesTheSameRecords) {
    for (const std::uint32_t mask : {0u, 1u, 127u}) {
        const std::vector<std::uint8_t> first = DrawStroke(mask, 120);
        EXPECT_EQ(DrawStroke(mask, 120), first) << mask;
    }
}

}  // namespace
