/*
 * Tests the end of a growth step, FinishGrowthStep and ExitGrowthStep, through a fixture that owns
 * an engine, its parameter tables, the size table in growBuffer and a GrowthCall. The GrowthCall
 * is reset before each call. The tests cover the random size smoothing and its index, which stays
 * inside the 10,000-entry size table, and state deltas, which start at the second step. They also
 * cover the move along heading and pitch, centred parts, step counting through GrowBot and screen
 * projection checked against the view matrix. The last tests cover the gate and pending value on
 * exit, and one element row run through the whole element pipeline in order.
 */
#include "bots/breeding.h"
#include "bots/growth_step.h"
#include "bots/sproutling_engine.h"
#include "core/crt_random.h"
#include "core/matrix4.h"
#include "support/generator_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <set>
#include <vector>

namespace {

class StepCompletionTest : public ::testing::Test {
protected:
    // Returns a writable reference, so tests can set table entries in place.
    float& At(std::uint32_t table, std::int32_t index) {
        return engine.paramTables[table].get()[index];
    }
    // Size entries are 4-byte floats in a byte buffer; memcpy reads them without an aliasing or
    // alignment concern.
    float SizeEntry(std::int32_t k) const {
        float v = 0.0f;
        std::memcpy(&v, engine.growBuffer.get() + 4 * k, sizeof v);
        return v;
    }
    void SetSizeEntry(std::int32_t k, float v) {
        std::memcpy(engine.growBuffer.get() + 4 * k, &v, sizeof v);
    }

    std::uint8_t* block = nullptr;
    std::vector<void*> buffers;
    // Unlike most engine tests, the engine gets the address of a block pointer.
    SproutlingEngine engine{&block, 100.0, &buffers};
    GrowthCall call;
};

// A state of the random size smoothing: step, points at the start and copies.
struct SmoothingState {
    std::int32_t growthStep;
    std::int32_t pointCountAtStart;
    std::uint16_t copyCount;
};

// The draws and index of the random size smoothing, recomputed from the generator's formula.
std::pair<std::int32_t, std::int64_t> ExpectedSmoothing(const SmoothingState& s) {
    // drawn counts the draws, so the test can check that the engine used exactly that many.
    std::int32_t drawn = 0;
    const auto e = [&]() -> std::int64_t {
        const double r = GeneratorValueAfterSeed(++drawn);
        // The draw is scaled into [0, growthStep - 1) and truncated. For example, r 16384 with
        // step 10001 gives t 5000; with 1000 points at the start and one copy the result is 4000.
        const auto t = static_cast<std::int64_t>(std::trunc(r / 32768.0 * (s.growthStep - 1.0)));
        return (t - s.pointCountAtStart) / s.copyCount;
    };
    // A positive first value allows a second draw that ends at 9999 if it reaches 9999. Otherwise
    // the next draw ends at 0 if it is not positive, and else one more draw is clamped into [0,
    // 9999]. This gives 2, 3 or 4 draws in all.
    const std::int64_t e1 = e();
    if (e1 > 0 && e() >= 9999) return {drawn, 9999};
    if (e() <= 0) return {drawn, 0};
    return {drawn, std::clamp<std::int64_t>(e(), 0, 9999)};
}

class SizeSmoothingTest : public StepCompletionTest {
protected:
    void SetUp() override {
        At(TableBt, 0) = 0x80 | 1;  // size table on, parts made, modeBits 1
        engine.modeBits = 1;
        engine.recordPickMode = 2 * 16;  // the random index
        engine.sizeOverrides = {5};
        // Any step state other than 1 moves; step state 1 only turns.
        engine.stepState = 20;
    }
    // Runs the tail of a step that made a new part; returns register 3.
    double Run(const SmoothingState& s) {
        engine.growthStep = s.growthStep;
        engine.pointCountAtStart = s.pointCountAtStart;
        engine.copyCount = s.copyCount;
        engine.newPart = 1;
        // Register 3 is cleared, so the returned value is only what the step added.
        engine.Register(3) = 0.0;
        call = GrowthCall{};
        call.partSizeRangeFactor = 1000.0;
        FinishGrowthStep(engine, call);
        return engine.Register(3);
    }
};

TEST_F(SizeSmoothingTest, DrawsTwoThreeOrFourAsTheDrawsDecide) {
    // The states are chosen so that, between them, the smoothing takes each of 2, 3 and 4 draws.
    const SmoothingState states[] = {{20000, 0, 1},    {10000, 0, 1}, {10000, 1000, 1},
                                     {10000, 6000, 1}, {1, 0, 1},     {30000, 0, 2},
                                     {15000, 0, 1},    {15000, 3, 3}, {40000, 7, 2}};
    std::set<std::int32_t> seen;
    for (const SmoothingState& s : states) {
        SCOPED_TRACE(::testing::Message()
                     << s.growthStep << " " << s.pointCountAtStart << " " << s.copyCount);
        const auto [draws, index] = ExpectedSmoothing(s);
        seen.insert(draws);
        // Reseeding with 1 makes the engine's draws follow ExpectedSmoothing's. The next CrtRand
        // must then be draw number draws + 1, which proves the count used.
        CrtSrand(1);
        Run(s);
        EXPECT_EQ(CrtRand(), GeneratorValueAfterSeed(draws + 1));
        EXPECT_GE(index, 0);
        EXPECT_LE(index, 9999);
    }
    EXPECT_EQ(seen, (std::set<std::int32_t>{2, 3, 4}));
}

TEST_F(SizeSmoothingTest, TheRandomIndexStaysInTheSizeTable) {
    // Four draws whose last would index 12130 of a 10,000-entry table: it reads entry 9999.
    const SmoothingState s{15000, 0, 1};
    ASSERT_EQ(ExpectedSmoothing(s).second, 9999);
    const double factor = 1000.0 * 1e-5 * 4800.0;  // range factor, 1e-5, 4800; scale 1, obj 1
    CrtSrand(1);
    // The two runs differ only in entry 9999, so their difference is that entry's share of
    // register 3: half of 800 times the factor.
    const double without = Run(s);
    SetSizeEntry(9999, 800.0f);
    CrtSrand(1);
    const double with = Run(s);
    EXPECT_NEAR(with - without, 0.5 * 800.0 * factor, 1e-9);
}

TEST_F(StepCompletionTest, TheSizeOfAFirstStepPartStaysInTheTable) {
    At(TableBt, 0) = 1.0f;
    engine.modeBits = 1;
    // Every entry starts at -1, so any write by the step shows as a change.
    for (std::int32_t k = 0; k < 10000; ++k) SetSizeEntry(k, -1.0f);
    struct Case {
        std::int32_t modeBits;
        std::int32_t growthStep;
        std::int32_t liveIndex;
        std::int32_t entry;
    };
    // Step 12000 lies past the table and writes entry 9999. Mode 2 with live index -5 writes entry
    // 0, and step 7 writes entry 7.
    for (const Case c : {Case{1, 12000, 0, 9999}, Case{2, 5, -5, 0}, Case{1, 7, 0, 7}}) {
        SCOPED_TRACE(c.growthStep);
        engine.modeBits = c.modeBits;
        engine.growthStep = c.growthStep;
        engine.liveIndex = c.liveIndex;
        engine.newPart = 1;
        engine.stepState = 0;
        call = GrowthCall{};
        FinishGrowthStep(engine, call);
        EXPECT_NE(SizeEntry(c.entry), -1.0f);
    }
}

TEST_F(StepCompletionTest, StateDeltasStartAtTheSecondStep) {
    At(TableBt, 0) = 1.0f;
    engine.modeBits = 1;
    engine.Register(4) = 359000.0;
    engine.Register(1) = 300.0;
    // The first step records state but reports a zero delta, and sets step marker 65535000.
    FinishGrowthStep(engine, call);
    EXPECT_EQ(engine.growthStep, 1);
    EXPECT_EQ(engine.stepMarker, 65535000.0f);
    EXPECT_EQ(engine.stateDelta, std::vector<float>(engine.statePrevious.size(), 0.0f));

    // 359000 to 1000 counts as +2000 across the wrap, not as -358000.
    engine.Register(4) = 1000.0;  // across the full turn: 2000 on
    engine.Register(1) = 400.0;
    engine.Register(3) = 300.0;
    call = GrowthCall{};
    FinishGrowthStep(engine, call);
    EXPECT_EQ(engine.growthStep, 2);
    EXPECT_EQ(engine.stepMarker, 0.0f);
    EXPECT_EQ(engine.stateDelta[0], 100.0f);   // register 1
    EXPECT_EQ(engine.stateDelta[2], 2000.0f);  // register 4
    EXPECT_EQ(engine.stateDelta[9], 1000.0f);  // the step counter
    EXPECT_DOUBLE_EQ(engine.stepDistance, 500.0);
}

TEST_F(StepCompletionTest, TurtleStepMovesAlongHeadingThenByThePart) {
    At(TableBt, 0) = 1.0f;
    engine.modeBits = 1;
    engine.curves[0].get()[0] = 2.0f;  // scale
    struct Case {
        double heading;
        double pitch;
        double forward;  // register 1
        double part;     // register 3
    };
    // Converts thousandths of a degree to radians: 90000 becomes pi / 2.
    const double rad = 0.001 * std::numbers::pi / 180.0;
    const Case cases[] = {{90000.0, 0.0, 4800.0, 0.0},
                          {30000.0, 90000.0, 2400.0, 4800.0},
                          {200000.0, 45000.0, 0.0, 9600.0},
                          {0.0, 135000.0, 1200.0, 1200.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heading);
        engine.seedPos = Vec3{1.0, 2.0, 3.0};
        engine.stepState = 20;
        engine.Register(4) = c.heading;
        engine.Register(7) = c.pitch;
        engine.Register(5) = 500.0;  // turns after the move
        engine.Register(1) = c.forward;
        engine.Register(3) = c.part;
        call = GrowthCall{};
        FinishGrowthStep(engine, call);
        const double h = c.heading * rad;
        const double p = c.pitch * rad;
        // Distances are scale x register / 4800. For example, 4800 at scale 2 is 2 units.
        const double f = 2.0 * c.forward / 4800.0;
        const double q = 2.0 * c.part / 4800.0;
        // The forward move stays level along the heading, and the part's move tilts by the pitch:
        // at pitch 0 it goes straight down in y.
        EXPECT_NEAR(engine.seedPos.x, 1.0 + std::sin(h) * f + std::sin(p) * std::sin(h) * q, 1e-12);
        EXPECT_NEAR(engine.seedPos.y, 2.0 - std::cos(p) * q, 1e-12);
        EXPECT_NEAR(engine.seedPos.z, 3.0 + std::cos(h) * f + std::sin(p) * std::cos(h) * q, 1e-12);
        // After the move the heading gains register 5 and wraps at 360000; 200000 becomes 200500.
        EXPECT_EQ(engine.Register(4), std::fmod(c.heading + 500.0, 360000.0));
    }
    // A step that only turns (step state 1) does not move forward.
    engine.seedPos = Vec3{};
    engine.stepState = 1;
    engine.Register(7) = 90000.0;
    engine.Register(3) = 0.0;
    engine.Register(1) = 4800.0;
    call = GrowthCall{};
    FinishGrowthStep(engine, call);
    EXPECT_EQ(engine.seedPos.x, 0.0);
    EXPECT_EQ(engine.seedPos.z, 0.0);
}

TEST_F(StepCompletionTest, CentredPartTurnsBetweenItsHalves) {
    At(TableBt, 0) = 1.0f;
    engine.modeBits = 1;
    engine.curves[7].get()[0] = 32.0f;  // kvfOrient bit 5: parts centred on their anchor
    SeedPoint anchor;
    anchor.state[1] = 450000.0f;  // heading 90 degrees, a turn and a quarter
    anchor.state[4] = 90000.0f;   // level
    engine.seedPoints.AppendCopy(anchor);
    engine.copyCount = 1;
    engine.stepState = 20;
    engine.seedPos = Vec3{5.0, 5.0, 5.0};
    engine.Register(4) = 0.0;
    engine.Register(7) = 0.0;
    engine.Register(5) = 90000.0;  // a quarter turn between the halves
    engine.Register(3) = 9600.0;   // the part: two halves of 1 at scale 1
    // The move starts from the anchor's heading of 450000, which acts as 90000, so the first half
    // goes along +x. The quarter turn gives 180000, along -z, and that heading is kept.
    FinishGrowthStep(engine, call);
    EXPECT_NEAR(engine.seedPos.x, 6.0, 1e-12);  // first half along +x
    EXPECT_NEAR(engine.seedPos.y, 5.0, 1e-12);
    EXPECT_NEAR(engine.seedPos.z, 4.0, 1e-12);  // then along -z
    EXPECT_EQ(engine.Register(4), 180000.0);
}

TEST_F(StepCompletionTest, GrowthStepsCountThroughTheGrowthStep) {
    At(TableBt, 0) = 1.0f;  // modeBits 1
    At(TableFreqVa, 1) = 100000.0f;
    // Code 0 starts the bot, 1 runs one step and -1 does bookkeeping only. The live index follows
    // the step count.
    engine.GrowBot(0, 1, 0, 0, 0, 0);
    EXPECT_EQ(engine.growthStep, 1);
    EXPECT_EQ(engine.gateFlag, 1);  // the start call saw register 11 at 1000
    EXPECT_EQ(engine.gateSeen, 1);
    for (int n = 0; n < 3; ++n) engine.GrowBot(1, 1, 0, 0, 0, 0);
    EXPECT_EQ(engine.growthStep, 4);
    EXPECT_EQ(engine.liveIndex, 4);
    engine.GrowBot(-1, 0, 0, 0, 0, 0);  // bookkeeping only: no step
    EXPECT_EQ(engine.growthStep, 4);
}

TEST_F(StepCompletionTest, ProjectionAgreesWithTheViewTransform) {
    At(TableBt, 0) = 1.0f;
    engine.modeBits = 1;
    EngineView view;
    view.width = 640;
    view.height = 480;
    view.focalLength = 800.0;
    CrtSrand(7);
    const auto unit = []() { return CrtRand() / 32767.0; };
    std::int32_t projected = 0;
    for (int n = 0; n < 200; ++n) {
        // The axis's z is at least 0.1, so its length is never zero when it is normalised.
        const Vec3 axis{unit() - 0.5, unit() - 0.5, unit() + 0.1};
        const double len = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
        view.viewFromWorld = MultiplyMatrix(
            MakeTranslation(unit() * 10.0 - 5.0, unit() * 10.0 - 5.0, unit() * 20.0 - 5.0),
            MakeRotationAboutAxis(Vec3{axis.x / len, axis.y / len, axis.z / len}, unit() * 2.0));
        engine.SetView(view);
        engine.seedPos = Vec3{unit() * 20.0 - 10.0, unit() * 20.0 - 10.0, unit() * 20.0 - 10.0};
        engine.screenPos = {-7.0f, -9.0f};
        engine.stepState = 0;
        call = GrowthCall{};
        FinishGrowthStep(engine, call);
        const auto& m = view.viewFromWorld.m;
        const Vec3& p = engine.seedPos;
        const Vec3 v{m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3],
                     m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
                     m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
        SCOPED_TRACE(n);
        // Points within 1e-6 of the eye plane are skipped without a check; points behind it must
        // keep the old position.
        if (v.z <= 1e-6) {
            if (v.z <= -1e-6) {
                // At or behind the eye: the last position stays.
                EXPECT_EQ(engine.screenPos[0], -7.0f);
                EXPECT_EQ(engine.screenPos[1], -9.0f);
            }
            continue;
        }
        ++projected;
        // The tolerance grows with 800 / z, because projection magnifies rounding close to the
        // eye.
        EXPECT_NEAR(engine.screenPos[0], 800.0 * v.x / v.z + 320.0, 1e-3 * (1.0 + 800.0 / v.z));
        EXPECT_NEAR(engine.screenPos[1], 800.0 * v.y / v.z + 240.0, 1e-3 * (1.0 + 800.0 / v.z));
    }
    // At least 50 of the 200 random points must actually be projected, so the test cannot pass on
    // skips alone.
    EXPECT_GT(projected, 50);

    // A seed exactly in the eye's plane keeps the last position.
    view.viewFromWorld = MakeTranslation(0.0, 0.0, 5.0);
    engine.SetView(view);
    // After the translation this point's z is -5 + 5 = 0, exactly in the eye's plane.
    engine.seedPos = Vec3{1.0, 1.0, -5.0};
    engine.screenPos = {3.0f, 4.0f};
    call = GrowthCall{};
    FinishGrowthStep(engine, call);
    EXPECT_EQ(engine.screenPos[0], 3.0f);
    EXPECT_EQ(engine.screenPos[1], 4.0f);
}

TEST_F(StepCompletionTest, ExitSetsTheGateAndTakesThePendingValue) {
    struct Case {
        std::int16_t mode;
        double r11;
        std::uint8_t gate;
        std::uint8_t seen;
    };
    // Mode 0 sets the gate and the seen flag from register 11: 1000 gives 1 and 0 gives 0. Mode 1
    // leaves both as they were.
    for (const Case c : {Case{0, 0.0, 0, 0}, Case{0, 1000.0, 1, 1}, Case{1, 1000.0, 7, 0}}) {
        SCOPED_TRACE(c.mode);
        engine.gateFlag = 7;
        engine.gateSeen = 0;
        engine.Register(11) = c.r11;
        call = GrowthCall{};
        call.modeArgument = c.mode;
        ExitGrowthStep(engine, call);
        EXPECT_EQ(engine.gateFlag, c.gate);
        EXPECT_EQ(engine.gateSeen, c.seen);
    }
    engine.growthStep = 3;
    engine.pendingValue = 42;
    call = GrowthCall{};
    call.modeArgument = 1;
    call.words = {1u << 23, 1u << 13, 0, 0};  // only the ignored bits
    ExitGrowthStep(engine, call);
    EXPECT_EQ(engine.Register(25), 0.0);
    // Word 2 lets the pending 42 into register 25 and then clears it.
    call.words[2] = 1;
    ExitGrowthStep(engine, call);
    EXPECT_EQ(engine.Register(25), 42.0);
    EXPECT_EQ(engine.pendingValue, 0);
}

// A row of one element, target 13 (the seed's x), operation 3 (add a), source 1 (the step
// counter, so it fires every step): the seed moves by a x 0.001 x scale on every call, through
// the element's sampling, operation, store and loop control.
TEST_F(StepCompletionTest, OneAddElementMovesTheSeedInALine) {
    At(TableBt, 0) = 1.0f;  // modeBits 1
    At(TableFreqVa, 1) = 2000000.0f;
    CrtSrand(11);
    // a lies in [-16384, 16383] and is rounded through float, so it matches the float stored in
    // the table.
    const double a = static_cast<float>(CrtRand() - 16384);
    // The scale lies in [0.25, about 4.25).
    const double scale = static_cast<float>(0.25 + CrtRand() / 8192.0);
    engine.curves[0].get()[0] = static_cast<float>(scale);
    At(TableBt, 2) = 13.0f;
    At(TableVt, 2) = 3.0f;
    At(TableYt, 2) = 1.0f;
    At(TableDeltaVa, 2) = static_cast<float>(a);
    // The header is read once, before the loop.
    ReadBotHeader(engine);
    const double x0 = engine.seedPos.x;
    for (std::int32_t n = 1; n <= 1000; ++n) {
        call = GrowthCall{};
        // The pipeline runs in order: target, then source, condition and operation, then the
        // step's finish.
        const SeedPoint& point = ReadElementTarget(engine, call, 2);
        ASSERT_TRUE(FetchElementSource(engine, call, 2, point));
        ASSERT_TRUE(TestElementCondition(engine, call, 2));
        ApplyElementOperation(engine, call, 2, point);
        FinishGrowthStep(engine, call);
        ASSERT_EQ(engine.growthStep, n);
        // The tolerance grows with n and |a|, because rounding builds up over the calls.
        ASSERT_NEAR(engine.seedPos.x, x0 + n * a * 0.001 * scale, 1e-9 * n * (1.0 + std::fabs(a)));
        ASSERT_EQ(engine.seedPos.y, 0.0);
        ASSERT_EQ(engine.seedPos.z, 0.0);
    }
}

}  // namespace
