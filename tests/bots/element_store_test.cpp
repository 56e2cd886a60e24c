#include "bots/breeding.h"
#include "bots/growth_step.h"
#include "bots/sproutling_engine.h"
#include "core/crt_random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace {

// The first value the generator gives after seeding with 1, from its formula.
constexpr std::int32_t FirstValueAfterSeedOne = 41;

class ElementStoreTest : public ::testing::Test {
protected:
    float& At(std::uint32_t table, std::int32_t index) {
        return engine.paramTables[table].get()[index];
    }
    // Reads element j with target code bt as the main loop does and sets its enabled flag.
    void Read(std::int32_t j, float bt, bool enabled = true) {
        At(TableBt, j) = bt;
        ReadElementTarget(engine, call, j);
        call.element.enabled = enabled;
    }
    // Stores result into element j's target bt.
    void Store(std::int32_t j, float bt, double result, bool enabled = true) {
        Read(j, bt, enabled);
        StoreElementTarget(engine, call, j, result);
    }
    void AddPoints(std::int32_t n) {
        for (std::int32_t i = 0; i < n; ++i) {
            SeedPoint p;
            p.x = static_cast<float>(10 * i);
            engine.seedPoints.AppendCopy(p);
        }
    }

    std::uint8_t* block = nullptr;
    std::vector<void*> buffers;
    SproutlingEngine engine{&block, 100.0, &buffers};
    GrowthCall call;
};

TEST_F(ElementStoreTest, StatedValuesOfTheTargetTable) {
    struct Case {
        const char* what;
        float bt;
        double result;
        std::function<double(SproutlingEngine&)> value;
        double expected;
        std::function<void()> setUp = [] {};
    };
    const auto reg = [](std::uint32_t n) {
        return [n](SproutlingEngine& e) { return e.Register(n); };
    };
    const auto attach = [](SproutlingEngine& e) { return static_cast<double>(e.attachMode); };
    const auto seedX = [](SproutlingEngine& e) { return e.seedPos.x; };
    const auto clock = [](SproutlingEngine& e) { return e.clockValue; };
    // Five points from 0 with one copy, modeBits 1 and a zero floor.
    const auto fivePoints = [this] {
        AddPoints(5);
        engine.copyCount = 1;
        engine.modeBits = 1;
        engine.clockFloor = 0;
    };
    const Case cases[] = {
        {"29 below 0", 29.0f, -5.0, reg(29), 0.0},
        {"29 above 1000", 29.0f, 1500.0, reg(29), 1000.0},
        {"29 inside", 29.0f, 250.0, reg(29), 250.0},
        {"31 other", 31.0f, 1500.0, attach, 0.0},
        {"31 1000", 31.0f, 1000.0, attach, 3.0},
        {"31 2000", 31.0f, 2000.0, attach, 5.0},
        {"11 kept", 11.0f, -93000.0, reg(11), -93000.0},
        {"11 negative", 11.0f, -5.0, reg(11), 0.0},
        {"11 positive", 11.0f, 5.0, reg(11), 1000.0},
        {"13 from base", 13.0f, 2500.0, seedX, 3.5},
        {"16 nearest", 16.0f, -2.5, reg(16), -3.0},
        {"25 down", 25.0f, 2.4, reg(25), 2.0},
        {"25 up gives 1000", 25.0f, 2.6, reg(25), 1000.0},
        {"2 stored", 2.0f, 77.0, reg(1), 77.0},
        {"12 stored", 12.0f, 4000.0, reg(10), 4000.0},
        {"8 clock step", 8.0f, 3000.0, clock, 3000.0, fivePoints},  // min(5000, 3000)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine.referencePoint = Vec3f{1.0f, 0.0f, 0.0f};
        call = GrowthCall{};
        c.setUp();
        Store(5, c.bt, c.result);
        EXPECT_DOUBLE_EQ(c.value(engine), c.expected);
    }
}

TEST_F(ElementStoreTest, GateValueIsDroppedWhilePartsAreHeld) {
    AddPoints(1);
    Store(5, 11.0f, -93000.0);
    EXPECT_EQ(engine.Register(11), 0.0);
    engine.replayMode = 1;  // a stroke is drawn: kept
    Store(5, 11.0f, -93000.0);
    EXPECT_EQ(engine.Register(11), -93000.0);
}

TEST_F(ElementStoreTest, HeldTargetsKeepTheirValueAndTheStoreDrawsNothing) {
    struct Case {
        float bt;
        std::uint32_t reg;
    };
    const Case cases[] = {{2.0f, 1}, {4.0f, 4}, {5.0f, 3}, {9.0f, 9}, {11.0f, 11}, {29.0f, 29}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bt);
        engine.Register(c.reg) = 123.0;
        engine.switchStates[static_cast<std::size_t>(c.bt)] = 1;
        call.stepOffset = 9.0;
        CrtSrand(1);
        Store(5, c.bt, 456.0);
        EXPECT_EQ(engine.Register(c.reg), 123.0);
        EXPECT_EQ(CrtRand(), FirstValueAfterSeedOne);
        EXPECT_EQ(call.runningOffsets[c.reg], 0.0);
        // Bit 1 alone (a turn hold) does not hold the store.
        engine.switchStates[static_cast<std::size_t>(c.bt)] = 2;
        Store(5, c.bt, 456.0);
        EXPECT_NE(engine.Register(c.reg), 123.0);
        engine.switchStates[static_cast<std::size_t>(c.bt)] = 0;
    }
    // Register 25 is never held.
    engine.switchStates[25] = 1;
    Store(5, 25.0f, 7.0);
    EXPECT_EQ(engine.Register(25), 7.0);
}

TEST_F(ElementStoreTest, StepOffsetsCollectInTheRunningOffsets) {
    call.stepOffset = 5.0;
    Store(5, 4.0f, 1000.0);
    Store(6, 4.0f, 1000.0);
    EXPECT_EQ(call.runningOffsets[4], 10.0);
    EXPECT_EQ(call.sourceOffsets[1], 10.0);  // source 4 reads register 4 with it
    // Register 3 takes the step offset instead of adding it.
    Store(7, 5.0f, 1.0);
    Store(8, 5.0f, 1.0);
    EXPECT_EQ(call.runningOffsets[3], 5.0);
    EXPECT_EQ(call.sourceOffsets[2], 5.0);
}

TEST_F(ElementStoreTest, ClockStepIsBoundByTheNewestPoint) {
    struct Case {
        double result;
        std::int32_t modeBits;
        std::int32_t floor;
        double clock;
        bool earlierStep;  // an earlier clock step of the call set the growth flag
    };
    // Five points from 0, one copy: T = 5000.
    const Case cases[] = {
        {3000.0, 1, 0, 3000.0, false},  // the worked value: min(5000, 3000)
        {9000.0, 1, 0, 5000.0, false},  // limited by the newest point
        {-2000.0, 1, 0, 3000.0, true},  // back from the end: (5000 - 2000) / 1
        {-2000.0, 1, 0, 0.0, false},    // without an earlier step: nothing
        {1000.0, 1, 2500, 2500.0, false},
        {9000.0, 0, 7000, 7000.0, false},  // modeBits 0 lifts T to the floor
    };
    AddPoints(5);
    engine.copyCount = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        engine.modeBits = c.modeBits;
        engine.clockFloor = c.floor;
        engine.clockValue = 0.0;
        engine.timeRunning = 0;
        call = GrowthCall{};
        call.growthFlag = c.earlierStep;
        Store(5, 8.0f, c.result);
        EXPECT_EQ(engine.clockValue, c.clock);
        EXPECT_EQ(call.growthFlag, c.clock != 0.0);
        EXPECT_EQ(engine.timeRunning, c.clock != 0.0 ? 1 : 0);
    }
    // Disabled, or a source of 38, leaves the clock.
    engine.clockValue = 1.0;
    call = GrowthCall{};
    Store(5, 8.0f, 3000.0, false);
    At(TableYt, 6) = 38.0f;
    Store(6, 8.0f, 3000.0);
    EXPECT_EQ(engine.clockValue, 1.0);
    EXPECT_FALSE(call.growthFlag);
}

TEST_F(ElementStoreTest, ReplayWrapsBackAtTheEndOfTheHistory) {
    AddPoints(5);
    engine.copyCount = 1;
    engine.clockValue = 3500.0;
    call.pendingCount = 2000;
    Store(5, 8.0f, 1000.0);  // 4500 passes the end mark 4: back by 2000
    EXPECT_EQ(engine.timeEnd, 4);
    EXPECT_EQ(engine.clockValue, 2500.0);
    EXPECT_TRUE(call.growthFlag);
    call.pendingCount = 500;  // half the history: (5 - 1) x 500 thousandths
    engine.clockValue = 3900.0;
    Store(5, 8.0f, 200.0);
    EXPECT_EQ(engine.clockValue, 2100.0);
}

TEST_F(ElementStoreTest, LevelAndSizeAreLimited) {
    engine.shapeLevel = 4000.0;  // shape code 4 has 12 variants: levels up to 11000
    struct Case {
        double result;
        double level;
    };
    for (const Case c : {Case{15000.0, 11000.0}, Case{-3.0, 0.0}, Case{5000.0, 5000.0}}) {
        SCOPED_TRACE(c.result);
        Store(5, 10.0f, c.result);
        EXPECT_EQ(engine.variantLevel, c.level);
        EXPECT_TRUE(call.levelChanged);
    }
    Store(5, 10.0f, 1.0, false);  // needs enabled
    EXPECT_EQ(engine.variantLevel, 5000.0);

    for (const auto& [result, step] : {std::pair{5500.0, 5}, std::pair{45000.0, 30},
                                       std::pair{-1000.0, 0}, std::pair{29999.0, 29}}) {
        SCOPED_TRACE(result);
        call.sizeChanged = false;
        Store(5, 20.0f, result);
        EXPECT_EQ(engine.sizeStep, step);
        EXPECT_TRUE(call.sizeChanged);
    }
    engine.sizeLocked = 1;
    call.sizeChanged = false;
    Store(5, 20.0f, 3000.0);
    EXPECT_EQ(engine.sizeStep, 29);
    EXPECT_TRUE(call.sizeChanged);
}

TEST_F(ElementStoreTest, RegisterNineClearsItsFlagWhenChanged) {
    engine.Register(9) = 2000.0;
    Store(5, 9.0f, 2000.4);
    EXPECT_EQ(engine.Register(9), 2000.0);
    EXPECT_TRUE(call.register9Flag);
    Store(5, 9.0f, -3000.0);  // marker 2 of none in use: the first marker
    EXPECT_EQ(engine.Register(9), -1000.0);
    EXPECT_FALSE(call.register9Flag);
    engine.levelOffset = 5;
    Store(5, 9.0f, -3000.0);
    EXPECT_EQ(engine.Register(9), -3000.0);
}

TEST_F(ElementStoreTest, JumpRuleOfTheRow) {
    struct Case {
        double result;
        bool enabled;
        std::int32_t jump;
    };
    const std::int32_t j = 5;
    const Case cases[] = {
        {2000000.0, true, -2000000},  // a row change
        {9000.0, true, 7},            // element 7
        {6000.0, true, 0},            // j - 1: no jump
        {99000.0, true, 20},          // limited to the row
        {-50000.0, true, 1},         {9000.0, false, 0},
        {1.0e12, true, -2147483647},  // a row code past the int32 range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        Store(j, 28.0f, c.result, c.enabled);
        EXPECT_EQ(call.jumpTarget, c.jump);
    }
}

TEST_F(ElementStoreTest, BreedingJumpsStopBeforeAKeptElement) {
    engine.generationCountdown = 3;
    engine.keepMaskA = 1u << 9;  // element 9 is kept
    Store(5, 28.0f, 14000.0);    // to 12: stops before 9
    EXPECT_EQ(call.jumpTarget, 8);
    Store(5, 28.0f, 4000.0);  // backwards: no jump
    EXPECT_EQ(call.jumpTarget, 0);
    engine.keepMaskA = 1u << 5;  // the element itself is kept: jumps freely
    Store(5, 28.0f, 14000.0);
    EXPECT_EQ(call.jumpTarget, 12);
}

TEST_F(ElementStoreTest, SpinPhaseStepsTheLastPoint) {
    AddPoints(3);
    engine.growthStep = 4;
    engine.spinState = 1;
    Store(5, 30.0f, 2500.0);
    EXPECT_EQ(engine.Register(30), 2500.0);
    EXPECT_EQ(engine.spinPhase, 2);
    EXPECT_EQ(engine.spinStarted, 1);
    Store(5, 32.0f, 40000.0);  // limited to 32000: phase 32
    EXPECT_EQ(engine.Register(30), 32000.0);
    EXPECT_EQ(engine.seedPoints[2].registerTenCode, 32);
    EXPECT_EQ(engine.Register(26), 1000.0 * 32 * 32);
    EXPECT_EQ(engine.spinState, 0);
    EXPECT_TRUE(call.spinChanged);
}

}  // namespace
