#include "bots/breeding.h"
#include "bots/growth_step.h"
#include "bots/sproutling_engine.h"
#include "core/crt_random.h"
#include "geometry/part_block.h"
#include "support/box_part_block.h"
#include "support/generator_sequence.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// The blend of operations 14 and 15, with its single-precision weight.
double OperationBlend(double a, double current, double sample) {
    const double w = a * static_cast<double>(1e-5f);
    return (1.0 - w) * current + w * sample;
}

// Element 5 of the working row is the one the cases run.
constexpr std::int32_t OpElement = 5;

// One element as the earlier steps leave it, and what its operation must give.
struct OperationCase {
    const char* name;
    float vt;
    float bt;
    float a;
    float b;
    double current;
    double sample;
    bool enabled;
    double result;
    std::int32_t draws;
    float ft = 0.0f;
    double source = 0.0;
    double freq = 0.0;
    double fb = 0.0;
};

class ElementOperationsTest : public ::testing::Test {
protected:
    float& At(std::uint32_t table, std::int32_t j = OpElement) {
        return engine.paramTables[table].get()[j];
    }
    void Load(const OperationCase& c) {
        At(TableBt, 0) = 0.0f;  // the mode word
        At(TableVt) = c.vt;
        At(TableBt) = c.bt;
        At(TableDeltaVa) = c.a;
        At(TableDeltaVb) = c.b;
        At(TableFt) = c.ft;
        call.element.current = c.current;
        call.element.enabled = c.enabled;
        call.element.source = c.source;
        call.element.freq = c.freq;
        call.element.fb = c.fb;
        call.sample = c.sample;
    }
    // Runs element OpElement from a generator seeded with 1; returns the result and leaves the
    // generator where the operation left it.
    double Run() {
        CrtSrand(1);
        return OperateElement(engine, call, OpElement);
    }
    // True when exactly `draws` values were drawn since Run seeded the generator.
    static bool DrewExactly(std::int32_t draws) {
        return CrtRand() == GeneratorValueAfterSeed(draws + 1);
    }

    std::uint8_t* block = nullptr;
    std::vector<void*> buffers;
    SproutlingEngine engine{&block, 100.0, &buffers};
    GrowthCall call;
};

TEST_F(ElementOperationsTest, OperationsGiveTheirResultsWithTheirDraws) {
    const OperationCase cases[] = {
        {"17 keeps the target", 17, 2, 500, 900, 1234, 0, true, 1234, 0},
        {"23 keeps the target", 23, 2, 500, 900, 1234, 0, true, 1234, 0},
        {"8 outside the measure keeps the target", 8.5f, 2, 500, 900, 1234, 0, true, 1234, 0},
        {"2 sets", 2, 2, 500, 900, 1234, 0, true, 500, 0},
        {"3 adds", 3, 2, 500, 0, 1234, 0, true, 1734, 0},
        {"5 grows by a fraction", 5, 2, 50000, 0, 2000, 0, true, 3000, 0},
        {"5 with a zero fraction", 5, 2, 0, 0, 2000, 0, true, 2000, 0},
        {"6 with a = b gives a", 6, 2, 5000, 5000, 1, 0, true, 5000, 1},
        {"6 spreads the draw", 6, 2, 32766, 0, 1, 0, true, 41, 1},
        {"7 keeps the target", 7, 2, 0, 32766, 1234, 0, true, 1234, 1},
        {"9 scales", 9, 2, 1500, 0, 2000, 0, true, 3000, 0},
        {"11 adds the sample", 11, 2, 250, 0, 1234, 1000, true, 1250, 0},
        {"12 takes a share of the sample", 12, 2, 50000, 0, 1234, 3000, true, 1500, 0},
        {"12 with a zero share", 12, 2, 0, 0, 1234, 3000, true, 0, 0},
        {"12 below zero on the level", 12, 10, -50000, 0, 1234, 3000, true, 13000, 0},
        {"13 adds a share of the sample", 13, 2, 50000, 0, 1000, 3000, true, 2500, 0},
        {"14 blends", 14, 2, 25000, 0, 1000, 3000, true, OperationBlend(25000, 1000, 3000), 0},
        {"14 across the full turn", 14, 4, 50000, 0, 350000, 10000, true,
         OperationBlend(50000, 350000, 370000), 0},
        {"15 blends on the other angle", 15, 7, 50000, 0, 10000, 350000, true,
         OperationBlend(50000, 370000, 350000), 0},
        {"15 without a turn to cross", 15, 7, 50000, 0, 10000, 60000, true,
         OperationBlend(50000, 10000, 60000), 0},
        {"18 with a narrow range", 18, 2, 2000, 2015, 2500, 0, true, 5000, 1},
        {"18 draws a percentage", 18, 2, 1000, 2000, 1000, 0, true,
         1000 * (100 + GeneratorValueAfterSeed(1) % 100) * 0.01, 1},
        {"21 adds the sample", 21, 2, 250, 0, 1234, 1000, true, 1250, 0},
        {"22 sets on the clock", 22, 8, 700, 3000, 1234, 0, true, 700, 0},
        {"22 elsewhere keeps the target", 22, 2, 700, 3000, 1234, 0, true, 1234, 0},
        {"4 wave 3 without freq", 4, 2, 0, 1000, 777, 0, false, 777, 0, 3.0f, 5000, 0},
        {"4 wave 3 triangle", 4, 2, 0, 1000, 777, 0, false, 750, 0, 3.0f, 3000, 4000},
        {"4 wave 4", 4, 2, 0, 1000, 777, 0, false, 250, 0, 4.0f, 1000, 0, 4000},
        {"4 wave 4 squared", 4, 2, 0, 1000, 777, 0, false, 62.5, 0, 19.0f, 1000, 0, 4000},
        {"4 wave 4 square root", 4, 2, 0, 1000, 777, 0, false, 500, 0, 20.0f, 1000, 0, 4000},
        {"4 wave 4 without a span", 4, 2, 0, 1000, 777, 0, false, 777, 0, 23.0f, 1000, 4000, 4000},
        {"4 other waves", 4, 2, 0, 1000, 777, 0, false, 777, 0, 6.0f, 1000, 0, 4000},
    };
    for (const OperationCase& c : cases) {
        SCOPED_TRACE(c.name);
        call = GrowthCall{};
        Load(c);
        EXPECT_NEAR(Run(), c.result, 1e-9);
        EXPECT_TRUE(DrewExactly(c.draws));
    }
}

TEST_F(ElementOperationsTest, DisabledElementsKeepTheirTargetAndDrawNothing) {
    for (const float vt : {2.0f, 3.0f, 5.0f, 6.0f, 7.0f, 9.0f, 11.0f, 12.0f, 13.0f, 14.0f, 15.0f,
                           16.0f, 18.0f, 21.0f, 22.0f}) {
        SCOPED_TRACE(vt);
        call = GrowthCall{};
        engine.markerIndex = 3;
        engine.growthStep = 2;
        Load({"disabled", vt, 8, 5000, 9000, 4321, 100, false, 0, 0});
        EXPECT_EQ(Run(), 4321.0);
        EXPECT_TRUE(DrewExactly(0));
        EXPECT_FALSE(call.element.enabled);
        EXPECT_EQ(call.stepOffset, 0.0);
        EXPECT_EQ(call.pendingCount, 0);
        EXPECT_EQ(engine.markerIndex, 3);
    }
}

TEST_F(ElementOperationsTest, WavesAlwaysEnableTheirElementAndStayBetweenTheirOperands) {
    // Wave 3 with freq 0 returns the target and still enables.
    Load({"wave 3, freq 0", 4, 2, 0, 1000, 777, 0, false, 0, 0, 3.0f, 5000, 0});
    EXPECT_EQ(Run(), 777.0);
    EXPECT_TRUE(call.element.enabled);
    // Operands given high to low: the wave runs from a down to b and stays within them.
    for (double source = 0.0; source < 20000.0; source += 250.0) {
        SCOPED_TRACE(source);
        Load({"wave 3, reversed", 4, 2, 800, 200, 0, 0, false, 0, 0, 3.0f, source, 3000});
        const double v = Run();
        EXPECT_GE(v, 200.0);
        EXPECT_LE(v, 800.0);
    }
}

TEST_F(ElementOperationsTest, StepOffsetAndPendingCountBelongToTheirElement) {
    Load({"7", 7, 2, 1000, 33766, 1234, 0, true, 0, 0});
    EXPECT_EQ(Run(), 1234.0);
    EXPECT_NEAR(call.stepOffset, 1000.0 + GeneratorValueAfterSeed(1), 1e-9);
    Load({"22", 22, 8, 700, 3000, 1234, 0, true, 0, 0});
    Run();
    EXPECT_EQ(call.stepOffset, 0.0);
    EXPECT_EQ(call.pendingCount, 3000);
    Load({"2", 2, 2, 700, 3000, 1234, 0, true, 0, 0});
    Run();
    EXPECT_EQ(call.pendingCount, 0);
}

TEST_F(ElementOperationsTest, SetAddAndScaleFollowTheirTargets) {
    // 2 on target 20 sets the level group and disables.
    Load({"level group", 2, 20, 2099, 0, 1234, 0, true, 0, 0});
    EXPECT_EQ(Run(), 1234.0);
    EXPECT_EQ(engine.levelGroup, 20);
    EXPECT_FALSE(call.element.enabled);
    // 3 on a position target adds a x scale; on the clock with a group offset it adds both.
    engine.curves[0].get()[0] = 2.5f;
    Load({"position", 3, 14, 400, 0, 1000, 0, true, 0, 0});
    EXPECT_EQ(Run(), 2000.0);
    engine.groupOffset = 3000;
    engine.groupOffsetSet = 1;
    Load({"clock", 3, 8, 400, 0, 1000, 0, true, 0, 0});
    EXPECT_EQ(Run(), 4400.0);
    // 9 on the clock scales about the step's first point; on the size it scales the factor.
    engine.pointCountAtStart = 2;
    Load({"clock scale", 9, 8, 500, 0, 6000, 0, true, 0, 0});
    EXPECT_EQ(Run(), 4000.0);
    Load({"size scale", 9, 5, 500, 0, 6000, 0, true, 0, 0});
    EXPECT_EQ(Run(), 3000.0);
    EXPECT_EQ(call.partSizeFactor, 0.5);
}

TEST_F(ElementOperationsTest, BlendsAcrossTheFullTurnCarryTheUnwrappedSample) {
    Load({"14", 14, 4, 50000, 0, 350000, 10000, true, 0, 0});
    EXPECT_EQ(Run(), OperationBlend(50000, 350000, 370000));
    EXPECT_EQ(call.sample, 370000.0);
    // The current value gains the turn when the sample lies past half of it.
    Load({"15", 15, 7, 0, 0, -350000, 350000, true, 0, 0});
    EXPECT_EQ(Run(), 370000.0);
    EXPECT_EQ(call.sample, 350000.0);
    // 14 compares the truncated difference: 180000.5 apart is not more than 180000.
    Load({"14 truncated", 14, 4, 0, 0, 0.0, 180000.5, true, 0, 0});
    EXPECT_EQ(Run(), 0.0);
    Load({"15 exact", 15, 4, 0, 0, 0.0, 180000.5, true, 0, 0});
    EXPECT_EQ(Run(), 360000.0);
}

TEST_F(ElementOperationsTest, MarkerIndexReportsTheMarkerAndMovesOn) {
    engine.growthStep = 1;
    engine.markerIndex = 4;
    Load({"taken marker", 16, 2, 3000, 0, 1234, 0, true, 0, 0});
    EXPECT_EQ(Run(), -4000.0);
    EXPECT_EQ(engine.markerIndex, 7);
    engine.markerPoints[7].x = 999999.0f;
    Load({"free marker", 16, 2, 40000, 0, 1234, 0, true, 0, 0});
    EXPECT_EQ(Run(), 0.0);
    EXPECT_EQ(engine.markerIndex, 31);
    engine.growthStep = 0;
    Load({"before the first step", 16, 2, 1000, 0, 1234, 0, true, 0, 0});
    EXPECT_EQ(Run(), -31000.0);
    EXPECT_EQ(engine.markerIndex, 31);
}

TEST_F(ElementOperationsTest, SwitchSetsStatesReplayAndGroupValues) {
    engine.groupValues.assign(31, 0.0f);
    struct SwitchCase {
        const char* name;
        float bt;
        float a;
        float b;
        bool enabled;
        double result;
        bool enabledAfter;
    };
    const SwitchCase cases[] = {
        {"plain, enabled", 2, 500, 900, true, 500, true},
        {"plain, disabled", 2, 500, 900, false, 900, true},
        {"hold", 6, 0x8000 * 1000.0f, 0, true, 1234, true},
        {"step hold", 3, 0x10000 * 1000.0f, 0, true, 1234, true},
        {"replay length", 8, 7000, 0, true, 1234, false},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.name);
        engine.replayLength = 0;
        Load({c.name, 10, c.bt, c.a, c.b, 1234, 0, c.enabled, 0, 0});
        EXPECT_EQ(Run(), c.result);
        EXPECT_EQ(call.element.enabled, c.enabledAfter);
        EXPECT_TRUE(DrewExactly(0));
    }
    EXPECT_EQ(engine.switchStates[6], 1);
    EXPECT_EQ(engine.switchStates[3], 2);
    EXPECT_EQ(engine.replayLength, 7);

    engine.replayLength = 0;
    engine.toggleSwitch = 1;
    Load({"toggle at a", 10, 2, 1234, 900, 1234, 0, true, 0, 0});
    EXPECT_EQ(Run(), 900.0);
    Load({"toggle elsewhere", 10, 2, 500, 900, 1234, 0, true, 0, 0});
    EXPECT_EQ(Run(), 500.0);
    engine.toggleSwitch = 0;

    engine.levelGroup = 20;
    Load({"group value", 10, 22, 7900, 2000, 1234, 0, false, 0, 0});
    EXPECT_EQ(Run(), 1234.0);
    EXPECT_EQ(engine.groupValues[5], 7.0f);
    EXPECT_FALSE(call.element.enabled);
}

// Group values and switch states are indexed by numbers from the bot: indices outside their
// tables are ignored instead of written past them.
TEST_F(ElementOperationsTest, SwitchIgnoresIndicesOutsideItsTables) {
    engine.groupValues.assign(31, 0.0f);
    struct GroupCase {
        std::int16_t group;
        float b;
        bool written;
        std::size_t index;
    };
    const GroupCase groups[] = {{10, 1000, true, 1},   {30, 24000, true, 30}, {30, 25000, false, 0},
                                {20, 90000, false, 0}, {10, -5000, false, 0}, {10, 0, false, 0},
                                {10000, 0, false, 0}};
    for (const GroupCase& g : groups) {
        SCOPED_TRACE(g.group * 100000 + g.b);
        engine.groupValues.assign(31, 0.0f);
        engine.levelGroup = g.group;
        Load({"group", 10, 22, 5000, g.b, 1234, 0, true, 0, 0});
        EXPECT_EQ(Run(), 1234.0);
        EXPECT_EQ(engine.groupValues.size(), 31u);
        for (std::size_t i = 0; i < 31; ++i) {
            EXPECT_EQ(engine.groupValues[i], g.written && i == g.index ? 5.0f : 0.0f) << i;
        }
    }
    engine.levelGroup = 0;
    for (const float bt : {62.0f, 63.0f, 500.0f, -4.0f, 1e12f}) {
        SCOPED_TRACE(bt);
        engine.switchStates = {};
        Load({"state", 10, bt, 0x8000 * 1000.0f, 0, 1234, 0, true, 0, 0});
        EXPECT_EQ(Run(), 1234.0);
        for (std::size_t i = 0; i < engine.switchStates.size(); ++i) {
            EXPECT_EQ(engine.switchStates[i], bt == 62.0f && i == 62 ? 1 : 0) << i;
        }
    }
}

TEST_F(ElementOperationsTest, MaskFormMakesTheSampledValuesLive) {
    engine.sampledState = {1, 2, 3, 4, 5, 6};
    engine.sampledLevel = 7;
    engine.sampledRow = 8;
    engine.sampledTurns = 9;
    const std::uint32_t all =
        0x40 | 0x80 | 0x100 | 0x200 | 0x400 | 0x800 | 0x1000 | 0x2000 | 0x4000;
    Load({"mask", 11, 10, static_cast<float>(all) * 1000.0f, 0, 1234, 55, true, 0, 0});
    EXPECT_EQ(Run(), 1234.0);
    EXPECT_FALSE(call.element.enabled);
    EXPECT_EQ(engine.Register(1), 1.0);
    EXPECT_EQ(engine.Register(4), 2.0);
    EXPECT_EQ(engine.Register(5), 3.0);
    EXPECT_EQ(engine.Register(3), 4.0);
    EXPECT_EQ(engine.Register(7), 5.0);
    EXPECT_EQ(engine.Register(6), 6.0);
    EXPECT_EQ(engine.variantLevel, 7.0);
    EXPECT_EQ(engine.shapeLevel, 8.0);
    EXPECT_EQ(engine.Register(10), 9.0);

    // Only the named values move; a disabled mask element changes nothing.
    engine.Register(1) = 0.0;
    engine.Register(6) = 0.0;
    Load({"one bit", 11, 10, 0x800 * 1000.0f, 0, 1234, 55, true, 0, 0});
    Run();
    EXPECT_EQ(engine.Register(1), 0.0);
    EXPECT_EQ(engine.Register(6), 6.0);
    engine.Register(6) = 0.0;
    Load({"disabled", 11, 10, 0x800 * 1000.0f, 0, 1234, 55, false, 0, 0});
    EXPECT_EQ(Run(), 1234.0);
    EXPECT_EQ(engine.Register(6), 0.0);
}

TEST_F(ElementOperationsTest, AttachedModeJittersOnlyWhereItsTestsPass) {
    engine.attachFlags = 1;
    struct JitterCase {
        const char* name;
        float bt;
        std::int32_t growthStep;
        std::uint32_t keys;
        std::int32_t draws;
        std::uint32_t changes;
    };
    const JitterCase cases[] = {
        {"7, late step", 7, 2, 0, 1, 0x20},      {"7, early step", 7, 1, 0, 0, 0},
        {"7, key", 7, 0, 0x40000, 1, 0x20},      {"12, key", 12, 0, 0x80000, 1, 0x40},
        {"12, wrong key", 12, 0, 0x40000, 0, 0}, {"10, key", 10, 0, 0x20000, 1, 0x80},
        {"10, late step", 10, 5, 0, 1, 0x80},    {"2 draws plainly", 2, 0, 0, 1, 0},
    };
    for (const JitterCase& c : cases) {
        SCOPED_TRACE(c.name);
        engine.attachChanges = 0;
        engine.growthStep = c.growthStep;
        call.keys = c.keys;
        Load({c.name, 6, c.bt, 1000, 9000, 1234, 0, true, 0, 0});
        const double result = Run();
        EXPECT_TRUE(DrewExactly(c.draws));
        EXPECT_EQ(engine.attachChanges, c.changes);
        if (c.bt == 2) {
            EXPECT_DOUBLE_EQ(result, 1000.0 + 8000.0 / 32766.0 * GeneratorValueAfterSeed(1));
        } else {
            EXPECT_EQ(result, 1234.0);
            EXPECT_FALSE(call.element.enabled);
        }
    }
    engine.growthStep = 2;
    call.keys = 0;
    Load({"7", 6, 7, 1000, 9000, 1234, 0, true, 0, 0});
    Run();
    EXPECT_FLOAT_EQ(engine.attachJitter7,
                    static_cast<float>(8000.0 * (GeneratorValueAfterSeed(1) - 16384) / 32768000.0));
    Load({"10 without b", 6, 10, 1000, 0, 1234, 0, true, 0, 0});
    Run();
    EXPECT_TRUE(DrewExactly(0));
    Load({"10", 6, 10, 1000, 1, 1234, 0, true, 0, 0});
    Run();
    EXPECT_FLOAT_EQ(engine.attachRandomLevel,
                    static_cast<float>(GeneratorValueAfterSeed(1) * 23.0 / 32768.0));
}

TEST_F(ElementOperationsTest, AttachedModeScalesAndTurnsTheAttachment) {
    std::vector<std::uint8_t> parts = BoxPartBlock(2);
    block = parts.data();
    engine.attachFlags = 1;
    engine.attachDims = {};
    engine.attachDims[0] = 2.0f;
    engine.attachDims[1] = 4.0f;
    engine.attachDims[2] = 8.0f;
    engine.attachDims[3] = 16.0f;
    // Target 10: a below zero grows by 1 - a / 1000, above zero scales by 1000 / a.
    Load({"grow", 11, 10, -500, 0, 1234, 0, true, 0, 0});
    EXPECT_EQ(Run(), 1234.0);
    EXPECT_EQ(engine.attachScale, 1.5f);
    EXPECT_EQ(engine.attachDims[0], 3.0f);
    EXPECT_EQ(engine.attachDims[2], 12.0f);
    EXPECT_EQ(engine.attachDims[3], 16.0f);
    Load({"shrink", 11, 10, 2000, 0, 1234, 0, true, 0, 0});
    Run();
    EXPECT_EQ(engine.attachScale, 0.5f);

    // Target 7 on the second record: its position and the angles towards it.
    const std::int32_t second = PartBlockHeaderBytes + BoxRecordBytes;
    engine.attachedPart = second;
    engine.attachOffset = {2000.0f, 0.0f};
    Load({"offset", 11, 7, 30000, 0, 1234, 0, true, 0, 0});
    EXPECT_EQ(Run(), 1234.0);
    EXPECT_EQ(engine.attachPoint.x, 20.0f);
    EXPECT_EQ(engine.attachPoint.z, 5.0f);
    EXPECT_TRUE(call.offsetTaken);
    EXPECT_EQ(engine.attachChanges & 0x05u, 0x01u);
    SproutlingEngine reference{&block, 100.0, &buffers};
    float angles[2] = {};
    reference.DirectionAngles(angles, 20.0f, 0.0f, 5.0f, 30.0f, 2.0f, false);
    EXPECT_EQ(engine.attachOffset[0], angles[0]);
    EXPECT_EQ(engine.attachOffset[1], angles[1]);

    // With the pivot option the pivot block goes with it.
    engine.attachFlags = 3;
    engine.pivotBlock = {1, 2, 3, 4, 5, 6};
    Load({"pivot", 11, 7, 30000, 0, 1234, 0, true, 0, 0});
    Run();
    EXPECT_EQ(engine.attachFrame, engine.pivotBlock);
    EXPECT_EQ(engine.attachChanges & 0x04u, 0x04u);

    // Target 4 takes a as the heading offset.
    Load({"heading", 11, 4, 4500, 0, 1234, 0, true, 0, 0});
    Run();
    EXPECT_EQ(engine.attachOffset[0], 4500.0f);
}

TEST_F(ElementOperationsTest, AttachedPartOutsideTheBlockIsNotRead) {
    std::vector<std::uint8_t> parts = BoxPartBlock(2);
    block = parts.data();
    engine.attachFlags = 1;
    const std::int32_t size = static_cast<std::int32_t>(parts.size());
    for (const std::int32_t offset : {size - 40, size, 1 << 30, 7, -92}) {
        SCOPED_TRACE(offset);
        engine.attachedPart = offset;
        engine.attachPoint = Vec3f{};
        engine.attachChanges = 0;
        Load({"offset", 11, 7, 30000, 0, 1234, 0, true, 0, 0});
        EXPECT_EQ(Run(), 1234.0);
        EXPECT_FALSE(call.offsetTaken);
        EXPECT_EQ(engine.attachChanges, 0u);
        EXPECT_EQ(engine.attachPoint.x, 0.0f);
    }
}

TEST_F(ElementOperationsTest, MeasureInterpolatesTheReferenceBetweenItsBounds) {
    struct MeasureCase {
        const char* name;
        float vt;
        float ft;
        double source;
        double current;
        double result;
    };
    // freq 1000, fb 5000; a = 100, b = 500.
    const MeasureCase cases[] = {
        {"linear", 19, 4, 2000, 0, 200},
        {"squared", 19, 19, 3000, 0, 200},
        {"root", 19, 20, 2000, 0, 300},
        {"below", 19, 4, 500, 0, 100},
        {"above", 19, 4, 9000, 0, 500},
        {"adds the target", 19, 4, 2000, 50, 250},
        {"scales the target", 20, 4, 2000, 3000, 600},
        {"other kind, enabled", 8, 6, 2000, 50, 100},
    };
    for (const MeasureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Load({c.name, c.vt, 2, 100, 500, c.current, 0, true, 0, 0, c.ft, c.source, 1000, 5000});
        EXPECT_NEAR(Run(), c.result, 1e-9);
        EXPECT_TRUE(call.element.enabled);
        EXPECT_TRUE(DrewExactly(0));
    }
    // Kind 23 reads the lower threshold table by the source code.
    engine.lowerThresholds[12] = 4000.0f;
    At(TableYt) = 12.0f;
    Load({"table", 19, 2, 100, 500, 0, 0, true, 0, 0, 23.0f, 0, 1000, 5000});
    EXPECT_EQ(Run(), 400.0);
    // A zero interval keeps the target; a disabled other kind gives b.
    Load({"no interval", 8, 2, 100, 500, 70, 0, true, 0, 0, 4.0f, 0, 1000, 1000});
    EXPECT_EQ(Run(), 70.0);
    Load({"other kind, disabled", 8, 2, 100, 500, 70, 0, false, 0, 0, 6.0f, 0, 1000, 1000});
    EXPECT_EQ(Run(), 500.0);
    EXPECT_TRUE(call.element.enabled);
}

TEST_F(ElementOperationsTest, MeasureMarksANewPartOrMeasuresTheProbe) {
    At(TableYt) = 17.0f;
    At(TableFreqVb) = 65535001.0f * 2.0f;
    // Mode word bit 2 clear: a new part is marked with its size range.
    Load({"new part", 8, 2, 100, 250000, 70, 0, true, 0, 0});
    At(TableYt) = 17.0f;
    EXPECT_EQ(Run(), 10000.0);
    EXPECT_EQ(engine.newPart, 1);
    EXPECT_EQ(engine.lastRuleKind, 9);
    EXPECT_EQ(engine.lastRuleIndex, OpElement);
    EXPECT_EQ(call.partSizeRangeFactor, 250000.0);
    EXPECT_TRUE(call.singleSize);

    // Bit 2 set: the probe part is made and its radius measured.
    At(TableBt, 0) = 4.0f;
    engine.curves[0].get()[0] = 2.0f;  // kvfScale
    engine.curves[1].get()[0] = 0.5f;  // kvfObj
    engine.curves[7].get()[0] = 0.0f;  // kvfOrient: axis 0, the radius
    call.element.current = 70;
    const double measured = Run();
    ASSERT_EQ(engine.partShapeType, 1);
    const double radius = engine.partDims[0];
    EXPECT_DOUBLE_EQ(measured,
                     radius * 250000.0 * static_cast<double>(1e-5f) * 4800.0 / (2.0 * 0.5));
    EXPECT_TRUE(DrewExactly(0));
}

// A zero scale or object size leaves the target as it is instead of an infinite part size.
TEST_F(ElementOperationsTest, MeasureKeepsTheTargetWhenTheBotHasNoSize) {
    for (const auto& [scale, object] : {std::array<float, 2>{0.0f, 1.0f}, {1.0f, 0.0f}}) {
        SCOPED_TRACE(scale);
        engine.curves[0].get()[0] = scale;
        engine.curves[1].get()[0] = object;
        Load({"no size", 19, 2, 100, 250000, 70, 0, false, 0, 0});
        At(TableBt, 0) = 4.0f;
        At(TableYt) = 17.0f;
        At(TableFreqVb) = 65535000.0f;
        EXPECT_EQ(Run(), 70.0);
        EXPECT_TRUE(call.element.enabled);
    }
    // In attached mode the scale alone divides.
    std::vector<std::uint8_t> parts = BoxPartBlock(1);
    block = parts.data();
    engine.attachFlags = 1;
    engine.attachedPart = PartBlockHeaderBytes;
    engine.curves[0].get()[0] = 0.0f;
    engine.curves[1].get()[0] = 1.0f;
    Load({"attached, no size", 19, 2, 100, 250000, 70, 0, false, 0, 0});
    At(TableYt) = 17.0f;
    At(TableFreqVb) = 65535000.0f;
    EXPECT_EQ(Run(), 70.0);
}

TEST_F(ElementOperationsTest, MeasureAveragesWithTheAttachedPart) {
    std::vector<std::uint8_t> parts = BoxPartBlock(1);
    block = parts.data();
    engine.attachFlags = 1;
    engine.attachedPart = PartBlockHeaderBytes;
    engine.curves[0].get()[0] = 4.0f;
    engine.curves[7].get()[0] = 0.0f;
    Load({"attached", 8, 2, 100, 250000, 70, 0, true, 0, 0});
    At(TableYt) = 17.0f;
    At(TableFreqVb) = 65535000.0f;
    const double measured = Run();
    // The box's radius is half its first parameter, 1.0.
    const double average = (engine.partDims[0] + 1.0) * 0.5;
    EXPECT_DOUBLE_EQ(measured, average * 48.0 * engine.offset / 4.0);
    EXPECT_EQ(engine.newPart, 0);
    // With the pivot option the new part's own extent counts, halved before the first step.
    engine.attachFlags = 3;
    engine.growthStep = 0;
    EXPECT_DOUBLE_EQ(Run(), engine.partDims[0] * 0.5 * 48.0 * engine.offset / 4.0);
}

TEST_F(ElementOperationsTest, SizeRangeIsRememberedOnItsMarkedElement) {
    Load({"range", 8, 5, 300, 900, 70, 0, true, 0, 0});
    At(TableFreqVb) = 65536000.0f;
    Run();
    EXPECT_EQ(call.sizeMode, 2);
    EXPECT_EQ(call.partSizeRange[0], 300.0);
    EXPECT_EQ(call.partSizeRange[1], 900.0);
}

TEST_F(ElementOperationsTest, ModeBitSevenMeasuresTheSizeTarget) {
    engine.specialElement = 1;
    Load({"size target", 2, 5, 100, 250000, 70, 0, true, 0, 0});
    EXPECT_EQ(Run(), 10000.0);
    EXPECT_EQ(call.partSizeRangeFactor, -100000.0);
    EXPECT_TRUE(call.singleSize);
    Load({"other target", 2, 3, 100, 250000, 70, 0, true, 0, 0});
    EXPECT_EQ(Run(), 100.0);
}

TEST_F(ElementOperationsTest, ACallStartsWithNoCarriedSample) {
    const GrowthCall fresh;
    call = fresh;
    Load({"21", 21, 2, 250, 0, 1234, 0, true, 0, 0});
    call.sample = fresh.sample;
    EXPECT_EQ(Run(), 250.0);
}

}  // namespace

namespace {

// Through the growth step: an element whose condition always passes and whose operation draws
// draws once per grown step; the same element with an operation that keeps its target does not.
TEST_F(ElementOperationsTest, TheGrowthStepDrawsOncePerRandomElement) {
    At(TableBt, 0) = 1.0f;  // mode bits 1: the working row is in use
    engine.Param(TableFreqVa, 0, 1) = 100000.0f;
    for (const auto& [vt, draws] : {std::array<float, 2>{6.0f, 1.0f}, {17.0f, 0.0f}}) {
        SCOPED_TRACE(vt);
        At(TableBt, 2) = 2.0f;
        At(TableVt, 2) = vt;
        At(TableYt, 2) = 1.0f;  // source 1: the element passes every step
        At(TableDeltaVa, 2) = 1000.0f;
        At(TableDeltaVb, 2) = 9000.0f;
        engine.GrowBot(0, 1, 0, 0, 0, 0);
        CrtSrand(1);
        engine.GrowBot(1, 1, 0, 0, 0, 0);
        EXPECT_TRUE(DrewExactly(static_cast<std::int32_t>(draws)));
    }
}

}  // namespace
