#include "bots/breeding.h"
#include "bots/growth_step.h"
#include "bots/sproutling_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <vector>

namespace {

class ElementFinishTest : public ::testing::Test {
protected:
    float& At(std::uint32_t table, std::int32_t index) {
        return engine.paramTables[table].get()[index];
    }
    // Element j as a rule that passes every step: target bt, source 1 (the step counter).
    void SetPassingElement(std::int32_t j, float bt) {
        At(TableBt, j) = bt;
        At(TableVt, j) = 2.0f;
        At(TableYt, j) = 1.0f;
        At(TableFt, j) = 3.0f;
        At(TableFreqVa, j) = 1000.0f;
    }
    // Runs the row at rowBase as the growth step's main loop runs it, each element's
    // operation giving op(j, current). Returns the elements evaluated, in order.
    std::vector<std::int32_t> RunRowWith(const std::function<double(std::int32_t, double)>& op) {
        std::vector<std::int32_t> order;
        const std::int32_t base = engine.rowBase;
        call.nextRowBase = -1;
        std::int32_t passes = 0;
        for (std::int32_t j = base + 2; j < base + 22 && passes < 65536; ++passes) {
            const SeedPoint& point = ReadElementTarget(engine, call, j);
            if (!FetchElementSource(engine, call, j, point)) {
                ++j;
                continue;
            }
            TestElementCondition(engine, call, j);
            order.push_back(j);
            StoreElementTarget(engine, call, j, op(j, call.element.current));
            const ElementOutcome outcome = FinishElement(engine, call, j, point);
            if (outcome.kind == ElementOutcome::EndLoop) break;
            j = outcome.kind == ElementOutcome::JumpTo
                    ? std::clamp(outcome.target, base + 2, base + 20) + 1
                    : j + 1;
        }
        if (call.nextRowBase >= 0) engine.rowBase = static_cast<std::int16_t>(call.nextRowBase);
        return order;
    }
    void AddPoints(const std::vector<Vec3f>& at) {
        for (const Vec3f& v : at) {
            SeedPoint p;
            p.x = v.x;
            p.y = v.y;
            p.z = v.z;
            engine.seedPoints.AppendCopy(p);
        }
    }
    // Stores result into element j's target bt (enabled) and finishes the element.
    ElementOutcome StoreAndFinish(std::int32_t j, float bt, double result) {
        At(TableBt, j) = bt;
        const SeedPoint& point = ReadElementTarget(engine, call, j);
        call.element.enabled = true;
        StoreElementTarget(engine, call, j, result);
        return FinishElement(engine, call, j, point);
    }

    std::uint8_t* block = nullptr;
    std::vector<void*> buffers;
    SproutlingEngine engine{&block, 100.0, &buffers};
    GrowthCall call;
};

TEST_F(ElementFinishTest, RowChangeEndsTheLoop) {
    struct Case {
        double result;
        std::uint8_t runFlag;
        std::int32_t row;
    };
    const Case cases[] = {{2000000.0, 0, 44},
                          {2000000.0, 1, 22},
                          {9.0e6, 0, 198},
                          {1.0e12, 0, 220},
                          {1000001.0, 0, 22}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        engine.runFlag = c.runFlag;
        call = GrowthCall{};
        const ElementOutcome out = StoreAndFinish(5, 28.0f, c.result);
        EXPECT_EQ(out.kind, ElementOutcome::EndLoop);
        EXPECT_EQ(call.nextRowBase, c.row);
    }
    engine.runFlag = 0;
    SetPassingElement(3, 28.0f);
    SetPassingElement(4, 2.0f);
    const auto order =
        RunRowWith([](std::int32_t j, double current) { return j == 3 ? 2000000.0 : current; });
    EXPECT_EQ(order, (std::vector<std::int32_t>{3}));
    EXPECT_EQ(engine.rowBase, 44);
}

TEST_F(ElementFinishTest, JumpContinuesAfterItsTarget) {
    for (const std::int16_t base : {std::int16_t{0}, std::int16_t{22}}) {
        SCOPED_TRACE(base);
        engine.rowBase = base;
        call = GrowthCall{};
        for (std::int32_t j = base + 2; j < base + 22; ++j) SetPassingElement(j, 2.0f);
        SetPassingElement(base + 3, 28.0f);
        const auto order = RunRowWith([base](std::int32_t j, double current) {
            return j == base + 3 ? (base + 5 + 2) * 1000.0 : current;
        });
        std::vector<std::int32_t> expected{base + 2, base + 3};
        for (std::int32_t j = base + 6; j < base + 22; ++j) expected.push_back(j);
        EXPECT_EQ(order, expected);
        EXPECT_EQ(engine.rowBase, base);
    }
}

TEST_F(ElementFinishTest, ARowThatAlwaysJumpsBackEndsAfterAHundredJumps) {
    // In row 0 and in a later row: the limit sends the loop to the row's own end.
    for (const std::int16_t base : {std::int16_t{0}, std::int16_t{44}}) {
        SCOPED_TRACE(base);
        engine.rowBase = base;
        call = GrowthCall{};
        for (std::int32_t j = base + 2; j < base + 22; ++j) SetPassingElement(j, 2.0f);
        SetPassingElement(base + 6, 28.0f);
        const auto order = RunRowWith([base](std::int32_t j, double current) {
            return j == base + 6 ? (base + 3 + 2) * 1000.0 : current;  // back to base + 4
        });
        EXPECT_EQ(std::count(order.begin(), order.end(), base + 6), 101);
        EXPECT_EQ(std::count(order.begin(), order.end(), base + 7), 0);
        EXPECT_EQ(order.back(), base + 21);
        EXPECT_EQ(call.jumpCount, 101);
    }
    // The row's own last element jumping back goes on past the end.
    engine.rowBase = 0;
    call = GrowthCall{};
    for (std::int32_t j = 2; j < 22; ++j) SetPassingElement(j, 2.0f);
    SetPassingElement(21, 28.0f);
    const auto order = RunRowWith([](std::int32_t j, double current) {
        return j == 21 ? 4000.0 : current;  // back to 2: next 3
    });
    EXPECT_EQ(std::count(order.begin(), order.end(), 21), 101);
    EXPECT_EQ(order.back(), 21);
}

class WriteBackTest : public ElementFinishTest {
protected:
    void SetUp() override {
        AddPoints({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}});
        engine.modeBits = 1;
        engine.growthStep = 1;
        engine.clockValue = 2000.0;  // point 1
        engine.shapeLevel = 4000.0;  // 12 variants
        engine.refreshStep = 32;
        engine.Register(1) = 11.0;
        engine.Register(5) = 22.0;
        engine.Register(4) = 370000.0;
        engine.Register(3) = 44.0;
        engine.Register(6) = 55.0;
        engine.Register(7) = 66.0;
        engine.variantLevel = 99000.0;  // limited to 11000
        engine.Register(10) = 40000.0;  // limited to 31000
        call.runningOffsets[1] = 0.5;
        for (std::int32_t j = 2; j < 22; ++j) At(TableBt, j) = 19.0f;  // stores nothing
    }
    SeedPoint Before() const { return engine.seedPoints[1]; }
    static void ExpectSame(const SeedPoint& a, const SeedPoint& b) {
        EXPECT_EQ(SeedPointToBytes(a), SeedPointToBytes(b));
    }
    void Finish(std::int32_t j) {
        const SeedPoint& point = ReadElementTarget(engine, call, j);
        FinishElement(engine, call, j, point);
    }
};

TEST_F(WriteBackTest, RegisterSixteenOfZeroWritesNothing) {
    const SeedPoint before = Before();
    engine.Register(16) = 0.0;
    Finish(21);
    ExpectSame(engine.seedPoints[1], before);
    engine.Register(16) = 0x83FE * 1000.0;
    engine.growthStep = 0;  // nor at the first step
    Finish(21);
    ExpectSame(engine.seedPoints[1], before);
}

TEST_F(WriteBackTest, EveryFieldOnlyAtTheLastElement) {
    const SeedPoint before = Before();
    engine.Register(16) = 0x83FE * 1000.0;
    Finish(20);
    ExpectSame(engine.seedPoints[1], before);
    Finish(21);
    const SeedPoint& p = engine.seedPoints[1];
    EXPECT_EQ(p.state[0], 11.5f);
    EXPECT_EQ(p.state[2], 22.0f);
    EXPECT_EQ(p.state[1], 10000.0f);  // reduced by a full turn
    EXPECT_EQ(p.state[3], 44.0f);
    EXPECT_EQ(p.state[5], 55.0f);
    EXPECT_EQ(p.state[4], 66.0f);
    EXPECT_EQ(p.variantCode, 11);
    EXPECT_EQ(p.variantLevel, 11000);
    EXPECT_EQ(p.registerTenCode, 31);
    EXPECT_EQ(p.shapeCode, 4);
    ExpectSame(engine.seedPoints[0], SeedPoint{0.0f});
}

TEST_F(WriteBackTest, WithoutTheAllBitOnlyTheElementsOwnField) {
    engine.Register(16) = 0x0A * 1000.0;  // register 1 and register 4
    At(TableBt, 7) = 2.0f;
    Finish(7);
    EXPECT_EQ(engine.seedPoints[1].state[0], 11.5f);
    EXPECT_EQ(engine.seedPoints[1].state[1], 0.0f);
    At(TableBt, 8) = 3.0f;  // register 5: its bit is clear
    Finish(8);
    EXPECT_EQ(engine.seedPoints[1].state[2], 0.0f);
}

TEST_F(ElementFinishTest, AClockStepReanchorsTheSeedOnTheHistory) {
    AddPoints({{0, 0, 0}, {10, 1, 2}, {20, 2, 4}, {30, 3, 6}, {40, 4, 8}});
    engine.modeBits = 1;
    engine.copyCount = 1;
    engine.Register(17) = 100000.0;
    engine.growthStep = 3;
    StoreAndFinish(5, 8.0f, 3000.0);
    EXPECT_EQ(engine.clockValue, 3000.0);
    EXPECT_EQ(engine.seedPos.x, 20.0);
    EXPECT_EQ(engine.seedPos.z, 4.0);
    EXPECT_EQ(engine.anchored, 1);
    EXPECT_EQ(engine.anchorDelta, 2);
    EXPECT_EQ(engine.stepMarker, 3000.0f);
    // The same whole time again marks 2.
    StoreAndFinish(5, 8.0f, 3400.0);
    EXPECT_EQ(engine.stepMarker, 2.0f);

    // Half a point further on: between points 2 and 3, truncated to whole units.
    engine.Register(18) = 500.0;
    StoreAndFinish(5, 8.0f, 3000.0);
    EXPECT_EQ(engine.seedPos.x, 25.0);
    EXPECT_EQ(engine.seedPos.y, 2.0);
    EXPECT_EQ(engine.seedPos.z, 5.0);

    // Without the growth flag nothing moves.
    engine.seedPos = Vec3{-1.0, -1.0, -1.0};
    call = GrowthCall{};
    StoreAndFinish(5, 2.0f, 0.0);
    EXPECT_EQ(engine.seedPos.x, -1.0);
}

TEST_F(ElementFinishTest, TheGrowthStepReanchorsThroughItsLoop) {
    // A clock element set to the time it holds (operation 2 with a = 2000): the growth step
    // re-anchors the seed on the point of that time, then takes its tail.
    At(TableBt, 0) = 1.0f;  // modeBits 1
    At(TableFreqVa, 1) = 100000.0f;
    engine.modeBits = 1;
    engine.copyCount = 1;
    engine.growthStep = 1;
    engine.growthStepLimit = 100;
    engine.Register(17) = 100000.0;
    AddPoints({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}});
    engine.clockValue = 2000.0;
    SetPassingElement(2, 8.0f);
    At(TableDeltaVa, 2) = 2000.0f;
    engine.GrowBot(1, 1, 0, 0, 0, 0);
    EXPECT_EQ(engine.seedPos.x, 10.0);
    EXPECT_EQ(engine.anchored, 1);
    EXPECT_EQ(engine.anchorDelta, 1);
    EXPECT_EQ(engine.growthStep, 2);
}

TEST_F(ElementFinishTest, SteeringTurnsTowardsAMarkerByAtMostTheRate) {
    engine.levelOffset = 1;
    engine.markerPoints[0] = Vec3f{10.0f, 0.0f, 10.0f};
    engine.Register(9) = -1000.0;  // marker 0
    struct Case {
        double rate;
        double heading;
        double pitch;
    };
    // The aim lies level (pitch 90000) at heading atan2(10, 10) = 45 degrees.
    const double aim = std::atan2(10.0, 10.0) * 180000.0 / std::numbers::pi;
    for (const Case c : {Case{360000.0, aim, 90000.0}, Case{10000.0, 10000.0, 10000.0}}) {
        SCOPED_TRACE(c.rate);
        engine.Register(4) = 0.0;
        engine.Register(7) = 0.0;
        engine.Register(33) = c.rate;
        engine.Register(34) = c.rate;
        call = GrowthCall{};
        At(TableBt, 21) = 19.0f;
        const SeedPoint& point = ReadElementTarget(engine, call, 21);
        FinishElement(engine, call, 21, point);
        EXPECT_NEAR(engine.Register(4), c.heading, 1e-9);
        EXPECT_NEAR(engine.Register(7), c.pitch, 1e-9);
    }
    // A free marker is no aim.
    engine.markerPoints[0].x = 999999.0f;
    engine.Register(4) = 5.0;
    const SeedPoint& point = ReadElementTarget(engine, call, 21);
    FinishElement(engine, call, 21, point);
    EXPECT_EQ(engine.Register(4), 5.0);
}

TEST_F(ElementFinishTest, SteeringAimsAtAHistoryPointOnceTheHistoryGrew) {
    AddPoints({{0, 0, 0}, {0, 10, -10}});
    engine.seedPoints[1].registerTenCode = 9;
    engine.Register(33) = 360000.0;
    engine.Register(34) = 360000.0;
    At(TableBt, 21) = 19.0f;
    const auto finishLast = [this]() {
        call = GrowthCall{};
        const SeedPoint& point = ReadElementTarget(engine, call, 21);
        FinishElement(engine, call, 21, point);
    };
    engine.Register(9) = 0.0;  // no aim
    finishLast();
    EXPECT_EQ(engine.Register(4), 0.0);
    EXPECT_EQ(engine.Register(7), 0.0);

    engine.Register(9) = 2000.0;  // the point of time 2000: point 1, up and behind
    engine.stepStartCount = 2;    // nothing recorded since the last step: no turn
    finishLast();
    EXPECT_EQ(engine.Register(4), 0.0);
    engine.stepStartCount = 1;
    finishLast();
    EXPECT_NEAR(engine.Register(4), 180000.0, 1e-9);
    EXPECT_NEAR(engine.Register(7), 135000.0, 1e-9);
    EXPECT_EQ(engine.steerTurns, 9);
}

}  // namespace
