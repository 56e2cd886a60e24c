/*
 * Checks the engine's growth step by writing rule numbers straight into its parameter tables, then
 * reading back registers, seed points, element fields and generator draws. GrowthStepTest owns one
 * engine and one GrowthCall. Its helpers fill one row element and run the same target read, source
 * fetch and condition test that a full call runs, so each condition can be checked on its own.
 * SeedMoverTest adds a bounding box and drives MoveSeed on the row's last element, GrowBotTest
 * calls GrowBot as a whole, and SeedPointCapTest fills the seed-point list past its cap. Draw
 * counts are checked by seeding with CrtSrand(1) and comparing the next CrtRand() with
 * GeneratorValueAfterSeed.
 */
#include "bots/growth_step.h"

#include "bots/breeding.h"
#include "bots/sproutling_engine.h"
#include "core/crt_random.h"
#include "support/generator_sequence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

class GrowthStepTest : public ::testing::Test {
protected:
    // Returns a reference, so tests can both write and read an entry. The index is a flat position
    // in the table, which is why the row-end test adds rowBase itself.
    float& At(std::uint32_t table, std::int32_t index) {
        return engine.paramTables[table].get()[index];
    }
    // Working row element j as one rule: target, operation, source, condition, freqVa, freqVb.
    void SetElement(std::int32_t j, float bt, float vt, float yt, float ft, float freq,
                    float fb = 0.0f) {
        At(TableBt, j) = bt;
        At(TableVt, j) = vt;
        At(TableYt, j) = yt;
        At(TableFt, j) = ft;
        At(TableFreqVa, j) = freq;
        At(TableFreqVb, j) = fb;
    }
    // Reads element j's target and source and tests its condition, as the main loop does;
    // returns whether the element was not skipped.
    bool Evaluate(std::int32_t j) {
        // The target read comes first because it picks the seed point, live or stored, that the
        // source fetch then reads from.
        const SeedPoint& point = ReadElementTarget(engine, call, j);
        // A false return from the source fetch marks the element as skipped, so its condition is
        // never tested and no generator draw is made.
        if (!FetchElementSource(engine, call, j, point)) return false;
        // Only register-class elements carry a condition. Mover, row-end and other classes stop
        // after their source.
        if (call.element.elementClass == ElementClassRegister) {
            TestElementCondition(engine, call, j);
        }
        return true;
    }

    // The engine keeps pointers to this block pointer and to the buffer list. Members are built in
    // declaration order and destroyed in reverse, so both outlive the engine.
    std::uint8_t* block = nullptr;
    std::vector<void*> buffers;
    SproutlingEngine engine{&block, 100.0, &buffers};
    // Shared by every evaluation in a test. Cases that need a clean call assign GrowthCall{}
    // again.
    GrowthCall call;
};

// SplitModeWord keeps bits 0-1 as a small number, and masks bits 2-11 and bits 12 and up without
// shifting them, as each case shows.
TEST(ModeWord, FieldsFollowTheirDefinitionNotTheOldWorkedValue) {
    struct Case {
        std::int32_t word;
        std::int32_t bits;
        std::uint32_t mid;
        std::uint32_t high;
    };
    // 11111 = 0x2B67: bits 0-1 are 3, bits 2-11 in place 0xB64 = 2916, the rest 0x2000.
    const Case cases[] = {{11111, 3, 2916, 8192},
                          {0, 0, 0, 0},
                          {4095, 3, 0xFFC, 0},
                          {4096, 0, 0, 4096},
                          {-1, 3, 0xFFC, 0xFFFFF000u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const ModeFields f = SplitModeWord(c.word);
        EXPECT_EQ(f.bits, c.bits);
        EXPECT_EQ(f.mid, c.mid);
        EXPECT_EQ(f.high, c.high);
        // The middle field is the word masked with 0xFFC, not shifted down. The -1 case shows that
        // the masks act on the word's two's-complement bits.
        EXPECT_EQ(f.mid, static_cast<std::uint32_t>(c.word) & 0xFFCu);
    }
}

// ReadBotHeader reads elements 0 and 1 of the working row into the mode fields and numbered
// registers. Each column gets a distinct value, so a swapped register would show.
TEST_F(GrowthStepTest, HeaderReadSetsTheModeFieldsAndRegisters) {
    At(TableBt, 0) = 11111.0f;
    At(TableVt, 0) = 3840.0f;
    At(TableYt, 0) = 45000.0f;
    At(TableFt, 0) = 5.0f;
    At(TableDeltaVa, 0) = 6.0f;
    At(TableDeltaVb, 0) = 7000.0f;
    At(TableFreqVa, 0) = 8.0f;
    At(TableYt, 1) = 4000.0f;
    At(TableVt, 1) = 2000.0f;
    At(TableDeltaVa, 1) = 3000.0f;
    At(TableDeltaVb, 1) = 40000.0f;  // 40 units, limited to 32
    At(TableFreqVb, 1) = 0x40000 * 1000.0f;
    engine.symmetryMask = 0x105;  // bits 0 and 2 of the low byte
    ReadBotHeader(engine);
    EXPECT_EQ(engine.modeBits, 3);
    EXPECT_EQ(engine.modeMid, 2916u);
    EXPECT_EQ(engine.modeHigh, 8192u);
    // For this word, whose high field is 8192, the flag is expected to be 1.
    EXPECT_EQ(engine.highModeFlag, 1);
    EXPECT_EQ(engine.Register(1), 3840.0);
    EXPECT_EQ(engine.Register(4), 45000.0);
    EXPECT_EQ(engine.Register(5), 5.0);
    EXPECT_EQ(engine.Register(3), 6.0);
    EXPECT_EQ(engine.Register(7), 7000.0);
    EXPECT_EQ(engine.Register(6), 8.0);
    EXPECT_EQ(engine.Register(2), 4000.0);
    EXPECT_EQ(engine.Register(21), 2000.0);
    EXPECT_EQ(engine.Register(10), 3000.0);
    // FreqVb of element 1 holds 0x40000 × 1000, yet register 11 is expected to read 1000.
    EXPECT_EQ(engine.Register(11), 1000.0);
    // DeltaVb of 40000 is 40 thousandths-units, and the header read limits it to 32.
    EXPECT_EQ(engine.deltaVbUnits, 32);
    EXPECT_EQ(engine.onceWord, 1);
    // Mask 0x105 has low byte 0x05, which has two bits set. The expected copy count of 3 is one
    // more than that.
    EXPECT_EQ(engine.copyCount, 3);
    EXPECT_EQ(engine.lowerThresholds[15], 65535000.0f);
    EXPECT_EQ(engine.upperThresholds[15], 1000.0f);
    // This test never writes registers 33 and 17, yet after the header read they are expected to
    // hold 360000 and 100000.
    EXPECT_EQ(engine.Register(33), 360000.0);
    EXPECT_EQ(engine.Register(17), 100000.0);
}

// The limit is FreqVa of element 1 divided by 1000 and truncated, then capped at 65533. For
// example 25500 gives 25 and 9e9 gives 65533. Anything below 1000, including negatives and NaN,
// gives 2147483646.
TEST_F(GrowthStepTest, StepLimitComesFromFreqVaElementOne) {
    struct Case {
        float freqVa1;
        std::int32_t limit;
    };
    const Case cases[] = {{0.0f, 2147483646}, {-5000.0f, 2147483646}, {999.0f, 2147483646},
                          {1000.0f, 1},       {25500.0f, 25},         {65533000.0f, 65533},
                          {9.0e9f, 65533},    {NAN, 2147483646}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freqVa1);
        At(TableFreqVa, 1) = c.freqVa1;
        // Each case starts from a fresh call, so a grows flag left by the previous case cannot
        // carry over.
        call = GrowthCall{};
        DecideGrowth(engine, call);
        EXPECT_EQ(engine.growthStepLimit, c.limit);
        // growthStep stays 0 here, so none of these limits stops the growth.
        EXPECT_TRUE(call.grows);
    }
}

// Growth ends only when growthStep is above the limit. Step 11 against limit 10 clears the mode,
// the stroke state and the copy mask. Step 10 still grows.
TEST_F(GrowthStepTest, StrokePastItsLimitEndsAndGrowsNothing) {
    At(TableFreqVa, 1) = 10000.0f;  // limit 10
    engine.growthStep = 11;
    engine.stepState = 2;
    engine.copyMaskLeft = 5;
    call.mode = 9;
    call.flag = 1;
    DecideGrowth(engine, call);
    EXPECT_FALSE(call.grows);
    EXPECT_EQ(call.mode, 0);
    EXPECT_EQ(engine.stepState, 0);
    EXPECT_EQ(engine.copyMaskLeft, 0);

    engine.growthStep = 10;
    engine.stepState = 2;
    call = GrowthCall{};
    call.mode = 9;
    call.flag = 1;
    DecideGrowth(engine, call);
    EXPECT_TRUE(call.grows);
    // With the step equal to the limit the call goes ahead, and its mode is expected to change
    // from 9 to 1.
    EXPECT_EQ(call.mode, 1);
    // DecideGrowth leaves the step counter unchanged. GrowBotTest relies on the call's tail to
    // advance it.
    EXPECT_EQ(engine.growthStep, 10);
}

// DecideGrowth also refreshes the live seed point. It takes x and y from seedPos, state from
// header columns, and level codes from limited registers.
TEST_F(GrowthStepTest, LiveSeedPointTakesTheHeaderAndLimitedLevels) {
    engine.seedPos = Vec3{1.5, -2.0, 3.0};
    At(TableVt, 0) = 11.0f;
    At(TableFreqVa, 0) = 66.0f;
    At(TableVt, 1) = -4600.0f;      // |.| rounds to 5000: shape code 5
    At(TableYt, 1) = 99000.0f;      // above the variant limit of shape code 2: 23
    engine.Register(21) = 2400.0;   // shape code 2
    engine.Register(10) = 40000.0;  // above the per-part limit 31
    engine.perPartLimit = 32;
    DecideGrowth(engine, call);
    const SeedPoint& p = engine.liveSeedPoint;
    EXPECT_EQ(p.x, 1.5f);
    EXPECT_EQ(p.y, -2.0f);
    EXPECT_EQ(p.state[0], 11.0f);
    EXPECT_EQ(p.state[5], 66.0f);
    // The code 5 comes from rounding |-4600| to 5000 and dividing by 1000.
    EXPECT_EQ(p.shapeCode, 5);
    EXPECT_EQ(p.variantCode, engine.MaxVariant(2));
    // The variant level is the variant code times 1000.
    EXPECT_EQ(p.variantLevel, engine.MaxVariant(2) * 1000);
    // Register 10's 40000 is limited to perPartLimit - 1, which is 31.
    EXPECT_EQ(p.registerTenCode, 31);
}

// Any negative mode only stores the stroke point. It neither advances the step nor evaluates the
// row.
TEST_F(GrowthStepTest, ModeMinusOneStoresThePointAndGrowsNothing) {
    At(TableBt, 0) = 0.0f;
    At(TableFreqVa, 1) = 100000.0f;
    engine.growthStepLimit = 100;
    engine.growthStep = 5;
    // An element that would draw once and one that would rewrite itself.
    SetElement(2, 10.0f, 2.0f, 2.0f, 5.0f, 50000.0f);
    SetElement(3, 10.0f, 2.0f, 1.0f, 6.0f, 0.0f);
    for (const std::int32_t mode : {-1, -2, -32768}) {
        SCOPED_TRACE(mode);
        // Reseeding before each mode lets the last CrtRand show whether the call drew.
        // GeneratorValueAfterSeed(1) means no draw was made.
        CrtSrand(1);
        engine.GrowBot(mode, 1, 123, -45, 0, 0);
        EXPECT_EQ(engine.strokeX, 123);
        EXPECT_EQ(engine.strokeY, -45);
        EXPECT_EQ(engine.growthStep, 5);
        // Element 3 still has condition 6, so the element that would rewrite itself was never
        // evaluated.
        EXPECT_EQ(At(TableFt, 3), 6.0f);
        EXPECT_EQ(CrtRand(), GeneratorValueAfterSeed(1)) << "no draw";
    }
    // The same bot on a normal call evaluates its row: one draw, and the rewrite.
    CrtSrand(1);
    engine.GrowBot(1, 1, 0, 0, 0, 0);
    // Element 3 has source 1, and evaluating it rewrites its condition to 3. Element 2's chance
    // condition makes the one draw, so the next value is the second after seeding.
    EXPECT_EQ(At(TableFt, 3), 3.0f);
    EXPECT_EQ(CrtRand(), GeneratorValueAfterSeed(2));
}

// Only column 21, counted from rowBase, is the row's last element. There, 31 is stored as 32767
// and marks a mover, and 10031 is stored as 32766 and marks a row end. The value 30 there, or 31
// in column 20, stays a plain register element. 10031 in column 5 is skipped and left unchanged.
TEST_F(GrowthStepTest, RowEndCodesAreRewrittenOnlyOnTheLastElement) {
    struct Case {
        std::int32_t column;
        float bt;
        float stored;
        std::int32_t elementClass;
    };
    const Case cases[] = {{21, 31.0f, 32767.0f, ElementClassMover},
                          {21, 10031.0f, 32766.0f, ElementClassRowEnd},
                          {21, 30.0f, 30.0f, ElementClassRegister},
                          {20, 31.0f, 31.0f, ElementClassRegister},
                          {5, 10031.0f, 10031.0f, ElementClassSkip}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        // Testing bases 0 and 44 shows the last column is measured from rowBase, not from the
        // start of the table.
        for (const std::int16_t base : {0, 44}) {
            engine.rowBase = base;
            At(TableBt, base + c.column) = c.bt;
            ReadElementTarget(engine, call, base + c.column);
            EXPECT_EQ(At(TableBt, base + c.column), c.stored);
            EXPECT_EQ(call.element.elementClass, c.elementClass);
        }
    }
    // 31 elsewhere reads register 31.
    engine.rowBase = 0;
    engine.Register(31) = 4321.0;
    At(TableBt, 7) = 31.0f;
    ReadElementTarget(engine, call, 7);
    // Away from the last column, 31 is an ordinary target that reads register 31.
    EXPECT_EQ(call.element.current, 4321.0);
    EXPECT_EQ(call.element.targetCode, 31);
}

// Register n holds 100 × n, so each target code can be traced to what it reads. Code 2 reads
// register 1 (100), 10 reads register 2 (200), 5 reads register 3 (300) and 3 reads register 5
// (500). Some codes read other values, for example 13 reads 1000 and 20 reads 0.
TEST_F(GrowthStepTest, TargetTableReadsEachCodesValue) {
    // The loop starts at 1, so register 0 keeps whatever the engine gave it.
    for (std::uint32_t n = 1; n < EngineRegisterCount; ++n) engine.Register(n) = 100.0 * n;
    engine.seedPos = Vec3{2.0, 3.0, 4.0};
    engine.referencePoint = Vec3f{1.0f, 1.0f, 1.0f};
    struct Case {
        float bt;
        double current;
        std::int32_t code;
        std::int32_t elementClass;
    };
    const Case cases[] = {
        {0.0f, GrowthNoValue, 0, 0},   {2.0f, 100.0, 1, 1},
        {3.0f, 500.0, 5, 1},           {4.0f, 400.0, 4, 1},
        {5.0f, 300.0, 3, 1},           {8.0f, 800.0, 8, 1},
        {10.0f, 200.0, 2, 1},          {12.0f, 1000.0, 10, 1},
        {13.0f, 1000.0, 13, 1},        {14.0f, 2000.0, 14, 1},
        {15.0f, 3000.0, 15, 1},        {20.0f, 0.0, 20, 1},
        {21.0f, 2100.0, 21, 1},        {28.0f, 7000.0, 28, 1},
        {32.0f, 3000.0, 32, 1},        {35.0f, 3500.0, 35, 1},
        {60.0f, GrowthNoValue, 0, 2},  {62.0f, GrowthNoValue, 0, 4},
        {1.0f, GrowthNoValue, 0, -1},  {36.0f, GrowthNoValue, 0, -1},
        {59.0f, GrowthNoValue, 0, -1}, {63.0f, GrowthNoValue, 0, -1},
        {-3.0f, GrowthNoValue, 0, -1}, {40000.0f, GrowthNoValue, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bt);
        At(TableBt, 6) = c.bt;
        ReadElementTarget(engine, call, 6);
        // GrowthNoValue marks a target with no value: code 0 (class 0), 60 (class 2), 62 (class
        // 4), and the skipped codes and out-of-range values (class -1).
        EXPECT_EQ(call.element.current, c.current);
        EXPECT_EQ(call.element.targetCode, c.code);
        EXPECT_EQ(call.element.elementClass, c.elementClass);
    }
}

// An element is skipped for its target code (1, 36, 47, 59), its source code (9, 10, 41) or
// operation 1. The final case, with target 10, operation 2 and source 2, is not skipped.
TEST_F(GrowthStepTest, SkippedTargetsAndSourcesLeaveTheElement) {
    for (const float bt : {1.0f, 36.0f, 47.0f, 59.0f}) {
        SetElement(4, bt, 2.0f, 2.0f, 6.0f, 0.0f);
        EXPECT_FALSE(Evaluate(4)) << bt;
    }
    for (const float yt : {9.0f, 10.0f, 41.0f}) {
        SetElement(4, 10.0f, 2.0f, yt, 6.0f, 0.0f);
        EXPECT_FALSE(Evaluate(4)) << yt;
    }
    SetElement(4, 10.0f, 1.0f, 2.0f, 6.0f, 0.0f);  // operation 1
    EXPECT_FALSE(Evaluate(4));
    SetElement(4, 10.0f, 2.0f, 2.0f, 6.0f, 0.0f);
    EXPECT_TRUE(Evaluate(4));
}

// With no stored seed points, the target read returns the live point and sets currentPointIndex to
// 0, whatever the mode bits, step and clock.
TEST_F(GrowthStepTest, WithoutSeedPointsTheLivePointIsUsed) {
    engine.liveSeedPoint.state = {11.0f, 22.0f, 33.0f, 44.0f, 55.0f, 66.0f};
    for (const std::int32_t modeBits : {0, 1, 3}) {
        engine.modeBits = modeBits;
        engine.growthStep = 7;
        engine.clockValue = 9000.0;
        const SeedPoint& p = ReadElementTarget(engine, call, 2);
        // Comparing addresses shows the result is the live point itself, not a copy of it.
        EXPECT_EQ(&p, &engine.liveSeedPoint);
        EXPECT_EQ(engine.currentPointIndex, 0);
    }
    // Source 20 reads the point's third value.
    SetElement(2, 10.0f, 2.0f, 20.0f, 6.0f, 33.0f);
    // Condition 6 with freq 33 passes for source 33, just as condition 6 passes with source and
    // freq both 5000 in the condition table.
    ASSERT_TRUE(Evaluate(2));
    EXPECT_EQ(call.element.source, 33.0);
    EXPECT_TRUE(call.element.enabled);

    // With points the clock picks one: t = 3000 gives index 2.
    for (int i = 0; i < 5; ++i) {
        engine.seedPoints.Append(0, 0, 0, 0, 0, 0, 0, 0, static_cast<float>(i), 0, 0, 0, 0, 0, 0, 0,
                                 0);
    }
    // With five stored points the clock picks the point: 3000 gives index 2 here, and 6000 gives
    // index 5 in the replay test, so the index is clock / 1000 - 1.
    engine.modeBits = 1;
    engine.clockValue = 3000.0;
    const SeedPoint& p = ReadElementTarget(engine, call, 2);
    EXPECT_EQ(&p, &engine.seedPoints[2]);
}

// The chance is freq × 0.327653997378768, truncated, and the element fires when its one draw is
// below the chance. For example, freq 50000 gives 16382 and freq 0 gives 0, so it never fires.
TEST_F(GrowthStepTest, ChanceConditionMakesOneDrawAndFiresBelowTheNarrowedChance) {
    // With freq 100000 the chance is 32765: every draw below fires.
    const std::int32_t freqs[] = {100000, 0, 50000};
    for (const std::int32_t freq : freqs) {
        SCOPED_TRACE(freq);
        SetElement(3, 10.0f, 2.0f, 2.0f, 5.0f, static_cast<float>(freq));
        const auto chance = static_cast<std::int32_t>(freq * 0.327653997378768);
        // The generator is advanced k - 1 draws past seed 1, so the evaluation's draw is the k-th
        // value. The next CrtRand must then be the (k+1)-th.
        for (std::int32_t k = 1; k <= 200; ++k) {
            CrtSrand(1);
            for (std::int32_t skip = 1; skip < k; ++skip) CrtRand();
            ASSERT_TRUE(Evaluate(3));
            EXPECT_EQ(call.element.enabled, GeneratorValueAfterSeed(k) < chance);
            EXPECT_EQ(CrtRand(), GeneratorValueAfterSeed(k + 1)) << "one draw";
        }
    }
    EXPECT_EQ(static_cast<std::int32_t>(100000 * 0.327653997378768), 32765);
    // A freq whose chance passes 32767 wraps in 16 bits and never fires.
    SetElement(3, 10.0f, 2.0f, 2.0f, 5.0f, 110000.0f);
    CrtSrand(1);
    ASSERT_TRUE(Evaluate(3));
    EXPECT_FALSE(call.element.enabled);
}

// Source 2 reads 5000. Traced through the cases: condition 2 passes when 5000 ≥ freq, 7 when 5000
// > freq, and 10 when 5000 < freq. Condition 16 passes when FreqVa < 5000 < FreqVb, so 4000 and
// 6000 passes while 5000 and 6000 fails. Conditions 4, 18, 19 and 20 fail for these values.
TEST_F(GrowthStepTest, ConditionTableAgainstSourceAndFreq) {
    engine.Register(1) = 5000.0;  // source 2 reads register 1
    engine.lowerThresholds[2] = 6000.0f;
    struct Case {
        float ft;
        float freq;
        float fb;
        bool enabled;
    };
    const Case cases[] = {
        {2.0f, 5000.0f, 0.0f, true},   {2.0f, 5001.0f, 0.0f, false},
        {6.0f, 5000.0f, 0.0f, true},   {7.0f, 4999.0f, 0.0f, true},
        {7.0f, 5000.0f, 0.0f, false},  {8.0f, 5001.0f, 0.0f, true},
        {9.0f, 5000.0f, 0.0f, true},   {10.0f, 5001.0f, 0.0f, true},
        {10.0f, 4999.0f, 0.0f, false}, {11.0f, 6000.0f, 0.0f, true},
        {11.0f, 6001.0f, 0.0f, false}, {12.0f, -6000.0f, 0, true},
        {13.0f, 6000.0f, 0.0f, true},  {15.0f, 1.0f, 5000.0f, true},
        {16.0f, 4000.0f, 6000, true},  {16.0f, 5000.0f, 6000, false},
        {17.0f, 6000.0f, 7000, true},  {18.0f, 5000.0f, 0, false},
        {21.0f, 6001.0f, 0.0f, true},  {22.0f, 1.0f, 5000.0f, false},
        {22.0f, 1.0f, 2.0f, true},     {4.0f, 5000.0f, 5000.0f, false},
        {19.0f, 5000.0f, 0, false},    {20.0f, 5000.0f, 0, false},
    };
    for (const Case& c : cases) {
        // Both the condition and freq go into the trace, since several cases share a condition.
        SCOPED_TRACE(::testing::Message() << c.ft << " " << c.freq);
        SetElement(2, 10.0f, 2.0f, 2.0f, c.ft, c.freq, c.fb);
        ASSERT_TRUE(Evaluate(2));
        EXPECT_EQ(call.element.enabled, c.enabled);
    }
}

// Condition 14 with freq 1000 fires only when the source is exactly 1000 (step 1). With freq 2000
// it fires on steps 2, 4, 8 and 256, but not on 3, 6 or 1.
TEST_F(GrowthStepTest, PowerConditionWithFreqOneThousandTestsOnlyOne) {
    for (const double clock : {1000.0, 2000.0, 0.0, 3000.0}) {
        engine.clockValue = clock;
        SetElement(2, 10.0f, 2.0f, 8.0f, 14.0f, 1000.0f);  // source 8: growthStep x 1000
        // The step is set from the clock only so that the source, step × 1000, matches the clock.
        engine.growthStep = static_cast<std::int32_t>(clock / 1000);
        ASSERT_TRUE(Evaluate(2));
        EXPECT_EQ(call.element.enabled, clock == 1000.0) << clock;
    }
    // freq 2000 gives the powers of two from 2 on.
    for (const std::int32_t step : {2, 4, 8, 256, 3, 6, 1}) {
        engine.growthStep = step;
        SetElement(2, 10.0f, 2.0f, 8.0f, 14.0f, 2000.0f);
        ASSERT_TRUE(Evaluate(2));
        EXPECT_EQ(call.element.enabled, (step & (step - 1)) == 0 && step > 1) << step;
    }
}

TEST_F(GrowthStepTest, IntervalConditionFiresOnMultiplesOfTheRoundedPeriod) {
    // freq 2400 rounds to a period of 2000; the source must be above 0.
    for (std::int32_t step = 0; step <= 12; ++step) {
        engine.growthStep = step;
        SetElement(2, 10.0f, 2.0f, 8.0f, 3.0f, 2400.0f);
        ASSERT_TRUE(Evaluate(2));
        // With period 2000 the source must be a positive multiple of 2000: steps 2, 4, 6 and so
        // on, never 0.
        EXPECT_EQ(call.element.enabled, step > 0 && step % 2 == 0) << step;
    }
    // A period of 1000 or less fires on every whole thousand above 0, 1000 also at 0.
    engine.growthStep = 0;
    SetElement(2, 10.0f, 2.0f, 8.0f, 3.0f, 1000.0f);
    ASSERT_TRUE(Evaluate(2));
    EXPECT_TRUE(call.element.enabled);
    // 400 is also a period of 1000 or less, but unlike 1000 it does not fire at source 0.
    SetElement(2, 10.0f, 2.0f, 8.0f, 3.0f, 400.0f);
    ASSERT_TRUE(Evaluate(2));
    EXPECT_FALSE(call.element.enabled);
}

// The first evaluation turns condition 9 with freq 777000 into condition 3 with freq 1000. That
// interval fires on every whole thousand, 0 included. The element is set only at step 0, so later
// steps read the rewritten values from the table.
TEST_F(GrowthStepTest, SourceOneRewritesItsElementToPassEveryStep) {
    for (std::int32_t step = 0; step < 6; ++step) {
        engine.growthStep = step;
        if (step == 0) SetElement(2, 10.0f, 2.0f, 1.0f, 9.0f, 777000.0f);
        ASSERT_TRUE(Evaluate(2));
        EXPECT_EQ(At(TableFt, 2), 3.0f);
        EXPECT_EQ(At(TableFreqVa, 2), 1000.0f);
        EXPECT_EQ(call.element.source, step * 1000.0);
        EXPECT_TRUE(call.element.enabled) << step;
    }
}

// Condition 3 on source 4 measures how far the source has moved since it last fired. From 1000,
// 1400 is only 400, under 500. At 1500 it has moved 500 and fires. After that, 1700 is only 200
// from 1500.
TEST_F(GrowthStepTest, MovementConditionFiresAfterTheSourceMovedFarEnough) {
    engine.growthStep = 0;
    engine.Register(4) = 1000.0;  // source 4
    SetElement(2, 10.0f, 2.0f, 4.0f, 3.0f, 500.0f);
    ASSERT_TRUE(Evaluate(2));
    EXPECT_FALSE(call.element.enabled);  // nothing moved yet
    engine.growthStep = 1;
    engine.Register(4) = 1400.0;
    ASSERT_TRUE(Evaluate(2));
    EXPECT_FALSE(call.element.enabled);
    engine.Register(4) = 1500.0;
    ASSERT_TRUE(Evaluate(2));
    EXPECT_TRUE(call.element.enabled);
    engine.Register(4) = 1700.0;  // measured from 1500 now
    ASSERT_TRUE(Evaluate(2));
    EXPECT_FALSE(call.element.enabled);
}

}  // namespace

namespace {

// The box spans 1000 × 800 × 600 units around the origin.
class SeedMoverTest : public GrowthStepTest {
protected:
    static constexpr std::int32_t Last = 21;  // the row's last element
    void SetUp() override {
        engine.boundsMin = Vec3f{-500.0f, -400.0f, -300.0f};
        engine.boundsMax = Vec3f{500.0f, 400.0f, 300.0f};
    }
    // Frame bits and bounce factor (thousandths) of the mover element.
    void SetMover(std::int32_t frame, float bounce) {
        // Frame bits are stored in thousandths, like the other columns, so SetMover scales them by
        // 1000.
        At(TableFt, Last) = static_cast<float>(frame) * 1000.0f;
        At(TableYt, Last) = bounce;
    }
    // Both ends are inclusive, so a seed resting on a wall still counts as inside.
    bool Inside() const {
        const Vec3& p = engine.seedPos;
        return p.x >= -500.0 && p.x <= 500.0 && p.y >= -400.0 && p.y <= 400.0 && p.z >= -300.0 &&
               p.z <= 300.0;
    }
    // A heading change of up to +-20 degrees from the generator.
    static double Turn() { return (CrtRand() - 16384) * (20000.0 / 16384.0); }
};

// Each mix of frame bits and bounce factor runs 10000 steps from seed 7. Heading register 4 must
// stay in [0, 360000) and speed register 23 must never go below 0.
TEST_F(SeedMoverTest, ASeedInABoxStaysInsideForAnyBounceFactor) {
    for (const std::int32_t frame : {1, 0x1F8, 2, 0xE00, 0x3 | 0x1F8, 0x200 | 0x60 | 0x180}) {
        for (const float bounce : {0.0f, 1.0f, 250.0f, 500.0f, 999.0f, 1000.0f, 1999.0f}) {
            SCOPED_TRACE(::testing::Message() << "frame " << frame << " bounce " << bounce);
            SetMover(frame, bounce);
            CrtSrand(7);
            engine.seedPos = Vec3{0.0, 0.0, 0.0};
            engine.Register(4) = 30000.0;
            engine.Register(7) = 10000.0;
            for (std::int32_t step = 0; step < 10000; ++step) {
                // Now and then a burst of speed, up to steps longer than the box.
                if (step % 100 == 0) engine.Register(23) = CrtRand() * 300.0;
                engine.Register(4) += Turn();
                engine.Register(7) += Turn();
                MoveSeed(engine, Last);
                ASSERT_TRUE(Inside()) << "step " << step << " at " << engine.seedPos.x << ", "
                                      << engine.seedPos.y << ", " << engine.seedPos.z;
                ASSERT_GE(engine.Register(4), 0.0);
                ASSERT_LT(engine.Register(4), 360000.0);
                ASSERT_GE(engine.Register(23), 0.0);
            }
        }
    }
}

// Speed 48000 moves the seed 10 units. From 495 that would reach 505, 5 past the wall at 500, so
// the seed is reflected back to 495 and the heading turns from 0 to 180000. The speed loses (1 -
// factor) × 5 × 4800: bounce 0 leaves 24000, 500 leaves 36000, and 1000 wraps to factor 0 and
// leaves 24000.
TEST_F(SeedMoverTest, AWallReflectsTheHeadingAndTakesSpeedByTheOvershoot) {
    struct Case {
        Vec3 start;
        double heading;
        double pitch;
        Vec3 end;
        double headingAfter;
        double pitchAfter;
    };
    // A step of 10 units (speed 48000) that passes the wall by 5.
    const Case cases[] = {
        {{495.0, 0.0, 0.0}, 0.0, 0.0, {495.0, 0.0, 0.0}, 180000.0, 0.0},
        {{-495.0, 0.0, 0.0}, 180000.0, 0.0, {-495.0, 0.0, 0.0}, 0.0, 0.0},
        {{0.0, 395.0, 0.0}, 90000.0, 0.0, {0.0, 395.0, 0.0}, 270000.0, 0.0},
        {{0.0, 0.0, 295.0}, 0.0, 90000.0, {0.0, 0.0, 295.0}, 0.0, 270000.0},
    };
    for (const float bounce : {0.0f, 500.0f, 1000.0f}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << bounce << " " << c.heading << " " << c.pitch);
            SetMover(1, bounce);
            engine.seedPos = c.start;
            engine.Register(4) = c.heading;
            engine.Register(7) = c.pitch;
            engine.Register(23) = 48000.0;
            MoveSeed(engine, Last);
            EXPECT_NEAR(engine.seedPos.x, c.end.x, 1e-9);
            EXPECT_NEAR(engine.seedPos.y, c.end.y, 1e-9);
            EXPECT_NEAR(engine.seedPos.z, c.end.z, 1e-9);
            // Adding 1 before fmod maps both 0 and 360000 to 1, so either form of the same heading
            // matches.
            EXPECT_NEAR(std::fmod(engine.Register(4) + 1.0, 360000.0), c.headingAfter + 1.0, 1e-6);
            EXPECT_NEAR(engine.Register(7), c.pitchAfter, 1e-6);
            const double factor = std::fmod(bounce, 1000.0) * 0.001;  // 1000 wraps to 0
            EXPECT_NEAR(engine.Register(23), 48000.0 - (1.0 - factor) * 5.0 * 4800.0, 1e-6);
        }
    }
}

// Frame 2 wraps x: 495 + 10 = 505 comes back in as 505 - 1000 = -495, with heading and speed
// unchanged.
TEST_F(SeedMoverTest, WrappingAxesCarryTheSeedAroundAndKeepTheHeading) {
    SetMover(2, 0.0f);
    engine.seedPos = Vec3{495.0, -395.0, 0.0};
    engine.Register(4) = 0.0;
    engine.Register(7) = 0.0;
    engine.Register(23) = 48000.0;
    MoveSeed(engine, Last);
    EXPECT_NEAR(engine.seedPos.x, -495.0, 1e-9);
    EXPECT_EQ(engine.Register(4), 0.0);
    EXPECT_EQ(engine.Register(23), 48000.0);
    // Without walls or wrapping the seed leaves the box.
    SetMover(0, 0.0f);
    engine.seedPos = Vec3{495.0, 0.0, 0.0};
    MoveSeed(engine, Last);
    EXPECT_NEAR(engine.seedPos.x, 505.0, 1e-9);
    // Only the x high wall: the low side is open.
    SetMover(0x10, 0.0f);
    engine.seedPos = Vec3{-495.0, 0.0, 0.0};
    engine.Register(4) = 180000.0;
    MoveSeed(engine, Last);
    EXPECT_NEAR(engine.seedPos.x, -505.0, 1e-9);
}

// With speed 0 the seed stays put. Heading and pitch are still brought into [0, 360000): -90000
// becomes 270000 and 720001 becomes 1.
TEST_F(SeedMoverTest, HeadingsWrapAndTheReferencePointFollowsTheFrame) {
    SetMover(0, 0.0f);
    engine.Register(23) = 0.0;
    const double turns[][2] = {
        {-90000.0, 270000.0}, {450000.0, 90000.0}, {360000.0, 0.0}, {720001.0, 1.0}};
    for (const auto& t : turns) {
        engine.Register(4) = t[0];
        engine.Register(7) = t[0];
        MoveSeed(engine, Last);
        EXPECT_DOUBLE_EQ(engine.Register(4), t[1]) << t[0];
        EXPECT_DOUBLE_EQ(engine.Register(7), t[1]) << t[0];
    }
    engine.boundsMin = Vec3f{-1.0f, -2.0f, -3.0f};
    // Frame 0x2000 sets the reference point from boundsMin with y and z swapped, so (-1, -2, -3)
    // becomes (-1, -3, -2). A later move with frame 1 gives x 0 again.
    SetMover(0x2000, 0.0f);
    MoveSeed(engine, Last);
    EXPECT_EQ(engine.referencePoint.x, -1.0f);
    EXPECT_EQ(engine.referencePoint.y, -3.0f);
    EXPECT_EQ(engine.referencePoint.z, -2.0f);
    SetMover(1, 0.0f);
    MoveSeed(engine, Last);
    EXPECT_EQ(engine.referencePoint.x, 0.0f);
}

// The first call, in mode 0, stores the last element's 31 as 32767 and zeroes the speed, so the
// seed stays at 0. The second call moves it 10 units along heading 0.
TEST_F(SeedMoverTest, TheGrowthStepRunsTheMoverForARowEndingInThirtyOne) {
    At(TableBt, 0) = 1.0f;  // mode bits 1
    At(TableFreqVa, 1) = 100000.0f;
    At(TableBt, Last) = 31.0f;
    At(TableVt, Last) = 2.0f;
    At(TableYt, Last) = 500.0f;  // no source code of its own: the mover's source is 0
    At(TableFt, Last) = 1000.0f;
    engine.Register(23) = 48000.0;
    engine.GrowBot(0, 1, 0, 0, 0, 0);
    EXPECT_EQ(At(TableBt, Last), 32767.0f);
    EXPECT_NEAR(engine.seedPos.x, 0.0, 1e-9);  // the bot start clears register 23
    engine.Register(23) = 48000.0;
    engine.GrowBot(1, 1, 0, 0, 0, 0);
    EXPECT_NEAR(engine.seedPos.x, 10.0, 1e-9);
}

}  // namespace

namespace {

// Every GrowBot test starts with mode bits 1 and a step limit of 100.
class GrowBotTest : public GrowthStepTest {
protected:
    void SetUp() override {
        At(TableBt, 0) = 1.0f;  // mode bits 1: the working row is in use
        At(TableFreqVa, 1) = 100000.0f;
    }
    // A rule element that draws once each time the row is evaluated.
    void AddDrawingElement() { SetElement(2, 10.0f, 2.0f, 2.0f, 5.0f, 50000.0f); }
    // Whether the call since seeding drew `draws` numbers.
    static bool Drew(std::int32_t draws) { return CrtRand() == GeneratorValueAfterSeed(draws + 1); }
};

// Mask 0x114 has low byte 0x14, with bits 2 and 4 set. The first call evaluates the row (one draw)
// and loads the copy mask with 0x14. Each later call takes the lowest remaining bit as copy bit +
// 1 (3, then 5), clears that bit and draws nothing. Once the mask is empty, the row is evaluated
// again and the mask is reloaded.
TEST_F(GrowBotTest, SymmetryCopiesComeLowestBitFirstWithoutEvaluatingTheRow) {
    AddDrawingElement();
    engine.symmetryMask = 0x114;  // low byte: bits 2 and 4
    engine.mirrorOn = 1;
    CrtSrand(1);
    engine.GrowBot(0, 1, 0, 0, 0, 0);
    EXPECT_TRUE(Drew(1));
    EXPECT_EQ(engine.copyIndex, 0);
    EXPECT_EQ(engine.copyMaskLeft, 0x14);

    engine.growthStep = 1;  // the tail advances the step
    const std::uint16_t copies[] = {3, 5};
    const std::uint8_t left[] = {0x10, 0};
    for (int c = 0; c < 2; ++c) {
        CrtSrand(1);
        engine.GrowBot(1, 1, 0, 0, 0, 0);
        EXPECT_TRUE(Drew(0));
        EXPECT_EQ(engine.copyIndex, copies[c]);
        EXPECT_EQ(engine.copyMaskLeft, left[c]);
    }
    CrtSrand(1);
    engine.GrowBot(1, 1, 0, 0, 0, 0);
    EXPECT_TRUE(Drew(1));
    EXPECT_EQ(engine.copyIndex, 0);
    EXPECT_EQ(engine.copyMaskLeft, 0x14);
}

// Step 4 is past limit 3, so the bot is counted as finished, the progress code is set to 1, and
// the next bot starts at step 1 with limit 100. The second finish, with countdown 1, ends the run:
// counter 2, countdown 0, runFlag 0 and progress -9.
TEST_F(GrowBotTest, AFinishedBotIsCountedAndTheRunEndsAfterItsLastBot) {
    engine.generationCountdown = 1;
    engine.runFlag = 1;
    engine.seedPos = Vec3{3.0, 4.0, 5.0};
    engine.growthStepLimit = 3;
    engine.growthStep = 4;
    engine.GrowBot(1, 1, 0, 0, 0, 0);
    EXPECT_EQ(engine.growthCounter, 1);
    EXPECT_EQ(engine.finishedCount, 1);
    EXPECT_EQ(engine.bredFlag, 1);
    EXPECT_EQ(engine.strokePhase, 2);
    EXPECT_EQ(engine.settings.progressCode, 1);
    EXPECT_EQ(engine.growthStep, 1);  // the next bot started and took its first step
    EXPECT_EQ(engine.growthStepLimit, 100);
    EXPECT_EQ(engine.generationCountdown, 1);
    EXPECT_EQ(engine.runFlag, 1);

    engine.seedPos = Vec3{9.0, 9.0, 9.0};
    engine.growthStep = 101;
    engine.GrowBot(1, 1, 0, 0, 0, 0);
    EXPECT_EQ(engine.growthCounter, 2);
    EXPECT_EQ(engine.generationCountdown, 0);
    EXPECT_EQ(engine.runFlag, 0);
    EXPECT_EQ(engine.settings.finishedFlag, 1);
    EXPECT_EQ(engine.settings.progressCode, -9);
    // Each bot of the run starts from the saved seed position.
    EXPECT_EQ(engine.seedPos.x, 3.0);
}

// The progress code is 65536 + step × 256 / limit at multiples of 50 and at the limit, so 50 gives
// 65536 + 64 and 200 gives 65536 + 256. Steps 25 and 101 leave the 7 unchanged.
TEST_F(GrowBotTest, ProgressIsReportedEveryFiftyStepsAndAtTheLimit) {
    engine.generationCountdown = 5;
    engine.stepState = 1;  // no set-up
    engine.growthStepLimit = 200;
    struct Case {
        std::int32_t step;
        std::int32_t code;
    };
    const Case cases[] = {
        {0, 7}, {25, 7}, {50, 65536 + 64}, {150, 65536 + 192}, {200, 65536 + 256}, {101, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        engine.settings.progressCode = 7;
        engine.growthStep = c.step;
        engine.GrowBot(-1, 0, 0, 0, 0, 0);
        EXPECT_EQ(engine.settings.progressCode, c.code);
    }
}

// Morph request 1 copies DeltaVa columns 22 to 219 into work-table positions 0 to 197 and moves
// the request to 2. breedStatus 1234567 splits into base-100 digits, lowest first (67, 45, 23, 1),
// and is cleared. A status of -99 sets the request back to 0.
TEST_F(GrowBotTest, MorphCaptureStoresTheRowsAndSplitsTheStatus) {
    engine.generationCountdown = 3;
    engine.runFlag = 1;
    engine.growthCounter = 1;
    engine.stepState = 1;
    for (std::int32_t i = 22; i < 220; ++i) At(TableDeltaVa, i) = static_cast<float>(i);
    engine.morphRequest = 1;
    engine.settings.breedStatus = 1234567;
    engine.GrowBot(-1, 0, 0, 0, 0, 0);
    EXPECT_EQ(engine.morphRequest, 2);
    EXPECT_EQ(engine.settings.breedStatus, 0);
    EXPECT_EQ(engine.breedDigits, (std::array<std::int32_t, 4>{67, 45, 23, 1}));
    for (std::int32_t i = 0; i < 198; ++i) {
        ASSERT_EQ(engine.workTables[TableDeltaVa].get()[i], static_cast<float>(i + 22)) << i;
    }
    engine.morphRequest = 1;
    engine.settings.breedStatus = -99;
    engine.GrowBot(-1, 0, 0, 0, 0, 0);
    EXPECT_EQ(engine.morphRequest, 0);
    EXPECT_EQ(engine.settings.breedStatus, 0);
}

}  // namespace

namespace {

// The seed-point cap: a bot that holds more seed points than the step counter can number is
// finished on its next call, whatever its own step limit.
class SeedPointCapTest : public GrowBotTest {
protected:
    // The base SetUp runs first for mode bits and the step limit. The drawing element then lets a
    // draw show that the row was evaluated.
    void SetUp() override {
        GrowBotTest::SetUp();  // step limit 100
        AddDrawingElement();
        engine.modeBits = 1;
    }
    void FillSeedPoints(std::uint32_t count) {
        // Reserving ahead avoids repeated regrowth over tens of thousands of appends. The counts
        // rise case by case, so each fill only tops up the list left by the previous case.
        engine.seedPoints.Reserve(count + 1000);
        while (engine.seedPoints.Count() < count) engine.seedPoints.AppendCopy(SeedPoint{});
    }
};

// At 65533 points the bot still grows, with one draw and step 5 becoming 6. At 65534 and 70000 the
// stroke ends with no draw, the step is set to 65534 and stepState becomes 0.
TEST_F(SeedPointCapTest, AStrokeOverTheCapEndsWithoutGrowing) {
    for (const std::uint32_t count : {65533u, 65534u, 70000u}) {
        SCOPED_TRACE(count);
        const bool capped = count > 65533;
        FillSeedPoints(count);
        engine.stepState = 2;  // a stroke under way
        engine.growthStepLimit = 100;
        engine.growthStep = 5;
        CrtSrand(1);
        engine.GrowBot(9, 1, 0, 0, 0, 0);
        EXPECT_TRUE(Drew(capped ? 0 : 1));
        EXPECT_EQ(engine.growthStep, capped ? 65534 : 6);
        EXPECT_EQ(engine.stepState == 0, capped);
        // The point count is unchanged either way, so one growth step here adds no seed point.
        EXPECT_EQ(engine.seedPoints.Count(), count);
    }
}

// In a run, a capped bot is finished as if it were past its step limit. The counters go up,
// bredFlag is set, and the next bot starts at step 1 with limit 100.
TEST_F(SeedPointCapTest, ABotOverTheCapIsCountedAsFinishedInARun) {
    for (const std::uint32_t count : {65533u, 65534u, 70000u}) {
        SCOPED_TRACE(count);
        const bool capped = count > 65533;
        FillSeedPoints(count);
        engine.generationCountdown = 3;
        engine.runFlag = 1;
        engine.growthCounter = 1;
        engine.finishedCount = 1;
        engine.bredFlag = 0;
        engine.stepState = 1;
        engine.growthStepLimit = 100;
        engine.growthStep = 5;
        engine.GrowBot(1, 1, 0, 0, 0, 0);
        EXPECT_EQ(engine.growthCounter, capped ? 2 : 1);
        EXPECT_EQ(engine.finishedCount, capped ? 2 : 1);
        EXPECT_EQ(engine.bredFlag, capped ? 1 : 0);
        // A capped bot's successor started and took its first step.
        EXPECT_EQ(engine.growthStep, capped ? 1 : 6);
        EXPECT_EQ(engine.growthStepLimit, 100);
        EXPECT_EQ(engine.runFlag, 1);
    }
}

// The end of a generation run parses the engine's copy of the legacy description again into
// row 1 (the first stored row, which the run's ranking rewrites); the working row keeps what
// the run left in it.
TEST(GrowthRunEnd, TheLegacyDescriptionIsParsedAgainIntoRowOne) {
    // A binary description: mode bits 1, a step limit of 100 and rule elements whose numbers
    // differ in every table and column but that target nothing.
    const auto value = [](std::uint32_t table, std::uint32_t column) -> float {
        // Bt sets only mode bits 1, in column 0, so no rule element has a target and growing
        // changes nothing in the tables.
        if (table == TableBt) return column == 0 ? 1.0f : 0.0f;
        if (table == TableFreqVa && column == 1) return 100000.0f;
        return static_cast<float>(100 * table + column + 7);
    };
    struct Form {
        char first;
        std::size_t bytes;
    };
    // Two binary forms, told apart by first byte and size, plus a case with no description at all,
    // where row 0 is written directly.
    const Form forms[] = {{'A', 3204}, {'@', 2880}, {'\0', 0}};
    for (const Form& form : forms) {
        SCOPED_TRACE(form.bytes);
        std::uint8_t* block = nullptr;
        std::vector<void*> buffers;
        SproutlingEngine engine{&block, 100.0, &buffers};
        const auto row = [&engine](std::uint32_t table, std::uint32_t r, std::uint32_t column) {
            return engine.Param(table, r, column);
        };
        if (form.bytes != 0) {
            std::vector<std::uint8_t> record(form.bytes, 0);
            record[0] = static_cast<std::uint8_t>(form.first);
            for (std::uint32_t t = 0; t < EngineParamTableCount; ++t) {
                for (std::uint32_t c = 0; c < EngineParamColumnCount; ++c) {
                    const float v = value(t, c);
                    // Each float sits after a 12-byte header, table by table: offset 12 + 4 ×
                    // (table × columns + column).
                    std::memcpy(record.data() + 12 + 4 * (t * EngineParamColumnCount + c), &v, 4);
                }
            }
            // A return of 1 is expected when the part is read.
            ASSERT_EQ(LoadLegacyBotPart(engine, record.data(),
                                        static_cast<std::int32_t>(record.size()), 0),
                      1);
        } else {
            for (std::uint32_t t = 0; t < EngineParamTableCount; ++t) {
                for (std::uint32_t c = 0; c < EngineParamColumnCount; ++c) {
                    engine.Param(t, 0, c) = value(t, c);
                }
            }
        }
        // A run of one bot, whose ranking left other numbers in row 1.
        for (std::uint32_t t = 0; t < EngineParamTableCount; ++t) {
            for (std::uint32_t c = 0; c < EngineParamColumnCount; ++c)
                engine.Param(t, 1, c) = -5.0f;
        }
        engine.generationCountdown = 1;
        engine.runFlag = 1;
        engine.growthStepLimit = 3;
        engine.growthStep = 4;
        // The first bot finishes (step 4 is past limit 3), but with countdown 1 the run goes on,
        // so row 1 still holds -5.
        engine.GrowBot(1, 1, 0, 0, 0, 0);
        ASSERT_EQ(engine.growthCounter, 1);
        ASSERT_EQ(engine.runFlag, 1);
        EXPECT_EQ(row(TableVt, 1, 5), -5.0f) << "the run is not over yet";

        // Written after the first bot, to show that reparsing at the run's end leaves working row
        // 0 alone.
        engine.Param(TableVt, 0, 5) = 4242.0f;  // bred into the working row
        engine.growthStep = 101;
        engine.GrowBot(1, 1, 0, 0, 0, 0);
        ASSERT_EQ(engine.generationCountdown, 0);
        EXPECT_EQ(engine.runFlag, 0);
        EXPECT_EQ(engine.settings.progressCode, -9);
        for (std::uint32_t t = 0; t < EngineParamTableCount; ++t) {
            for (std::uint32_t c = 0; c < EngineParamColumnCount; ++c) {
                SCOPED_TRACE(::testing::Message() << "table " << t << " column " << c);
                // With a description, row 1 gets back every loaded value. Without one, it keeps
                // the -5 the run left.
                EXPECT_EQ(row(t, 1, c), form.bytes != 0 ? value(t, c) : -5.0f);
            }
        }
        EXPECT_EQ(row(TableVt, 0, 5), 4242.0f);
    }
}

// While a recorded stroke is replayed the loop keeps the symmetry base the replay set;
// otherwise each evaluated row starts its copies from the point count at the step's start.
TEST_F(GrowBotTest, ReplayKeepsTheSymmetryBaseThatTheLoopSpreadsFrom) {
    struct Case {
        std::uint16_t replayMode;
        std::int32_t step;
        bool copyCall;  // a symmetry copy is due: the row is not evaluated
        std::int32_t symmetryBase;
        std::int32_t pointIndex;  // the last point the row's elements read
    };
    // 10 points, 4 of them there at the start, a base of 7 from before, the clock at 6000
    // (index 5) and one mirror copy: a base b below 6 spreads index 5 to (5 - b) x 2 + b.
    const Case cases[] = {
        {0, 3, false, 4, 6},  {0, 0, false, 4, 6}, {1, 3, false, 7, 5},
        {1, 0, false, 10, 0},  // the replay's first step takes the count and its frame 0
        {0, 3, true, 7, -7},  {1, 3, true, 7, -7},
    };
    // Ten stored points. With the clock at 6000, the row's elements read index 5 before any
    // spreading.
    for (std::uint32_t i = 0; i < 10; ++i) engine.seedPoints.AppendCopy(SeedPoint{});
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "replay " << c.replayMode << " step " << c.step
                                          << (c.copyCall ? " copy" : ""));
        engine.modeBits = 1;
        engine.stepState = 2;  // a stroke under way: the header is not read again
        engine.pointCountAtStart = 4;
        engine.symmetryBase = 7;
        engine.replayMode = c.replayMode;
        engine.replayFrame = 0;
        engine.growthStep = c.step;
        engine.clockValue = 6000.0;
        engine.mirrorOn = 1;
        engine.symmetryMask = 1;
        engine.copyCount = 2;
        // A pending bit 0 makes this call produce mirror copy 1 instead of evaluating the row.
        engine.copyMaskLeft = c.copyCall ? 1 : 0;
        // -7 is never a real point index, so reading -7 afterwards shows the row did not run.
        engine.currentPointIndex = -7;
        // With replay 0 the base becomes pointCountAtStart (4), and index 5 spreads to (5 - 4) × 2
        // + 4 = 6. With replay at step 3 the base stays 7, which is not below 6, so index 5 is
        // left as it is. With replay at step 0 the base becomes the count (10) and the index
        // becomes replay frame 0.
        engine.GrowBot(9, 1, 0, 0, 0, 0);
        EXPECT_EQ(engine.symmetryBase, c.symmetryBase);
        EXPECT_EQ(engine.currentPointIndex, c.pointIndex);
        EXPECT_EQ(engine.copyIndex, c.copyCall ? 1 : 0);
    }
}

}  // namespace
