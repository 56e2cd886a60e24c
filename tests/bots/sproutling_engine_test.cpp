/*
 * Tests how the engine is built and reset, what it frees when the private heap refuses memory, and
 * how legacy bot descriptions are checked and loaded. The binary forms start with 'A' or '@', and
 * the text form is a run of comma-separated tokens. Most tests build a fresh engine with a null
 * block pointer, scene scale 100 and a buffer list. ParseLegacyBot is checked at the edges of its
 * size, line and comma limits. LoadLegacyBotPart is checked for where each token lands in the
 * parameter tables. StoreStateRecord is checked for refusing records whose count is too large.
 */
#include "bots/sproutling_engine.h"

#include "core/byte_order.h"
#include "core/private_heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A text description: 176 numbers for the rows, then filler lines, at least 500 bytes, 25
// lines and 200 commas.
std::string TextDescription(std::int32_t mode) {
    std::string text;
    // The first token carries the mode and every other token its own index, so a test can predict
    // the value at any table slot. The 176 tokens also give 176 commas towards the 200 needed.
    for (int i = 0; i < 176; ++i) text += (i == 0 ? std::to_string(mode) : std::to_string(i)) + ",";
    // Each pad line adds one '\r', five bytes and one comma, so the loop stops once the last of
    // the three minimums is reached.
    while (std::count(text.begin(), text.end(), '\r') < 25 || text.size() < 500 ||
           std::count(text.begin(), text.end(), ',') < 200) {
        text += "0,0\r\n";
    }
    return text;
}

TEST(SproutlingEngine, NewEngineHasNoRowInUse) {
    std::vector<void*> buffers;
    SproutlingEngine engine(nullptr, 100.0, &buffers);
    for (std::uint32_t row = 0; row < EngineParamRowCount; ++row) {
        // A new engine holds -1 in the first entry of every row.
        EXPECT_EQ(engine.Param(0, row, 0), -1.0f);
    }
    EXPECT_EQ(engine.morphFlags.get()[11], 4);
    EXPECT_EQ(engine.morphKinds.get()[0], 2);
    EXPECT_EQ(engine.morphLengths.get()[5], 30);
    EXPECT_EQ(engine.morphRows.get()[0], 0);
    EXPECT_EQ(engine.sceneScale, 100.0f);
}

TEST(SproutlingEngine, NewEngineDefaults) {
    std::vector<void*> buffers;
    SproutlingEngine engine(nullptr, 100.0, &buffers);
    // 32 / 94 x 1000, from the 94-pixel preview strip.
    EXPECT_DOUBLE_EQ(engine.gradientStep, 340.4255319148936);
    EXPECT_EQ(engine.zoom, 1.0f);
    EXPECT_EQ(engine.offset, -50);
    EXPECT_EQ(engine.seedPoints.Count(), 0u);
    EXPECT_EQ(engine.seedPoints.Capacity(), 5000u);
    EXPECT_EQ(engine.seedPointsAlt.Capacity(), 5000u);
    // 360000 is the value headings wrap at in the growth step, so registers 33 and 34 start at one
    // full turn.
    EXPECT_EQ(engine.Register(33), 360000.0);
    EXPECT_EQ(engine.Register(34), 360000.0);
    EXPECT_EQ(engine.Register(35), 100000.0);
    EXPECT_EQ(engine.Register(1), 0.0);
    // Register returns a reference, and registers 2 and 21 are the same storage as these two
    // fields, so writing either one writes the other.
    EXPECT_EQ(&engine.Register(2), &engine.variantLevel);
    EXPECT_EQ(&engine.Register(21), &engine.shapeLevel);
    EXPECT_EQ(engine.levelMax, 23.0);
    EXPECT_EQ(engine.shapeCodeCount, 14);
    EXPECT_EQ(engine.variantCounts[15], 36);
    EXPECT_EQ(engine.variantCounts[16], 3);
    EXPECT_EQ(engine.settleCode, -11);
    EXPECT_EQ(engine.scoreLimit, 10000000);
    EXPECT_EQ(engine.blockSize, 1792);
    EXPECT_EQ(engine.farPointA.z, 999999.0f);
    // The settings block's words reach the engine's own copies.
    EXPECT_EQ(engine.shapeMode, 3);
    EXPECT_EQ(engine.seedMode, 1);
    EXPECT_EQ(engine.settings.gradientSteps, -1);

    // These are the expected first entries of each curve; entry 12 is zero in every curve.
    const float curveStarts[] = {1, 1, 1, 1, 1, 1, 0, 1, 0, 2};
    for (std::uint32_t i = 0; i < EngineCurveCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(engine.curves[i].get()[0], curveStarts[i]);
        EXPECT_EQ(engine.curves[i].get()[12], 0.0f);
    }
    // Every buffer starts zero-filled, whatever the heap held before.
    const auto allZero = [](const std::uint8_t* p, std::size_t n) {
        return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
    };
    EXPECT_TRUE(allZero(engine.workBufferA.get(), 120000));
    EXPECT_TRUE(allZero(engine.sliderBlocks.get(), 90000));
    EXPECT_TRUE(allZero(reinterpret_cast<const std::uint8_t*>(engine.partOrientations.get()),
                        EnginePartTableCount * sizeof(Matrix3)));
    EXPECT_TRUE(allZero(reinterpret_cast<const std::uint8_t*>(engine.morphRecords.get()),
                        20 * 12 * sizeof(float)));
    EXPECT_TRUE(allZero(engine.stateRecordB.get(), EngineStateRecordBytes));
}

TEST(SproutlingEngine, ResetSettingsRestoresTheBlock) {
    std::vector<void*> buffers;
    SproutlingEngine engine(nullptr, 100.0, &buffers);
    // Settings, counters and the parent mask are all changed, so ResetSettings must restore the
    // block's defaults and clear the counters.
    engine.settings.settingShapeMode = 9;
    engine.settings.packedBreedSettings[6] = 12;
    engine.generationCountdown = 4;
    engine.morphStage = 2;
    engine.parentMask = 0xFF;
    engine.ResetSettings();
    EXPECT_EQ(engine.settings.settingShapeMode, 3);
    EXPECT_EQ(engine.settings.packedBreedSettings[6], 0);
    EXPECT_EQ(engine.generationCountdown, 0);
    EXPECT_EQ(engine.morphStage, 0);
    EXPECT_EQ(engine.parentMask, 0u);
}

TEST(SproutlingEngine, ConstructionRefusedByTheHeapLeaksNothing) {
    std::vector<void*> buffers;
    // Each refused construction must bring heap use back to exactly this figure, which shows that
    // blocks allocated before the refusal are released.
    const std::size_t before = PrivateHeapBytesInUse();
    // Refused at the first block, part-way through the tables and at the large buffers.
    for (std::size_t room : {1u, 5000u, 300000u, 900000u}) {
        SCOPED_TRACE(room);
        PrivateHeapSetCeiling(before + room);
        EXPECT_THROW(SproutlingEngine(nullptr, 100.0, &buffers), KVOutOfMemoryException);
        // The ceiling goes back to 0 after each case so that later cases and tests are not
        // limited.
        PrivateHeapSetCeiling(0);
        EXPECT_EQ(PrivateHeapBytesInUse(), before);
    }
}

TEST(SproutlingEngine, ParseCodes) {
    std::vector<void*> buffers;
    SproutlingEngine engine(nullptr, 100.0, &buffers);
    // An 'A' record needs 3204 bytes; one byte short returns -3204. An '@' record is 2880 bytes,
    // and an unknown first byte returns -64.
    std::vector<std::uint8_t> formA(3204, 0);
    formA[0] = 'A';
    std::vector<std::uint8_t> shortA(3203, 0);
    shortA[0] = 'A';
    std::vector<std::uint8_t> formAt(2880, 0);
    formAt[0] = '@';
    std::vector<std::uint8_t> formB(3204, 0);
    formB[0] = 'B';
    const std::string text = TextDescription(4);
    std::string shortText = text.substr(0, 499);
    std::string fewLines = text;
    std::replace(fewLines.begin(), fewLines.end(), '\r', ' ');
    // Keeps the first `keep` bytes c of the text and blanks the others.
    const auto thinned = [&text](char c, std::size_t keep) {
        std::string out = text;
        std::size_t seen = 0;
        for (char& b : out) {
            // ++seen runs only when b equals c, because of short-circuit evaluation, so only
            // matching characters are counted.
            if (b == c && ++seen > keep) b = ' ';
        }
        return out;
    };
    std::string longToken = text;
    // The 256 digits merge with any digits beside them into one token of at least 256 bytes.
    std::fill(longToken.begin() + 100, longToken.begin() + 356, '7');

    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        std::int32_t result;
    };
    const auto bytes = [](const std::string& s) {
        return std::vector<std::uint8_t>(s.begin(), s.end());
    };
    // The text form needs at least 500 bytes, 25 lines and 200 commas, and at most 5000 bytes.
    // Each edge is tested on both sides; a failure returns -176.
    const Case cases[] = {
        {"A form", formA, 176},
        {"A form cut short", shortA, -3204},
        {"@ form", formAt, 176},
        {"unknown form", formB, -64},
        {"text", bytes(text), 176},
        {"text of 499 bytes", bytes(shortText), -176},
        {"text of one line", bytes(fewLines), -176},
        {"text of 24 lines", bytes(thinned('\r', 24)), -176},
        {"text of 25 lines", bytes(thinned('\r', 25)), 176},
        {"text of 199 commas", bytes(thinned(',', 199)), -176},
        {"text of 200 commas", bytes(thinned(',', 200)), 176},
        {"text of 5001 bytes", bytes(text + std::string(5001 - text.size(), ' ')), -176},
        {"token of 256 bytes", bytes(longToken), -176},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            ParseLegacyBot(engine, c.data.data(), static_cast<std::int32_t>(c.data.size()), 1),
            c.result);
    }
}

TEST(SproutlingEngine, LoadsTextRowsColumnByColumn) {
    std::vector<void*> buffers;
    SproutlingEngine engine(nullptr, 100.0, &buffers);
    const std::string text = TextDescription(6);
    // Loading text returns the mode token, here 6.
    EXPECT_EQ(LoadLegacyBotPart(engine, reinterpret_cast<const std::uint8_t*>(text.data()),
                                static_cast<std::int32_t>(text.size()), 0),
              6);
    // Token k lands in table k mod 8, column k div 8. For example, 175 = 21 x 8 + 7 puts token 175
    // in table 7, column 21.
    EXPECT_EQ(engine.Param(1, 0, 0), 1.0f);  // token 1: vt column 0
    EXPECT_EQ(engine.Param(0, 0, 1), 8.0f);  // token 8: bt column 1
    EXPECT_EQ(engine.Param(7, 0, 21), 175.0f);
    // The loader keeps the length of the whole text.
    EXPECT_EQ(engine.legacyCopyLength, text.size());
    EXPECT_EQ(engine.modeMid, 4u);
}

TEST(SproutlingEngine, LoadsBinaryRowsAndKeepsTheRecordInAForm) {
    std::vector<void*> buffers;
    SproutlingEngine engine(nullptr, 100.0, &buffers);
    std::vector<std::uint8_t> record(2880, 0);
    record[0] = '@';
    // The mode at byte 12 is a float; 5.9 is returned as 5. Each table holds 22 floats, and 8 x 22
    // = 176, so table 1's column 0 is at float 22.
    StoreF32LE(record.data() + 12, 5.9f);
    StoreF32LE(record.data() + 12 + 4 * 22, 3.0f);  // vt column 0
    EXPECT_EQ(LoadLegacyBotPart(engine, record.data(), 2880, 0), 5);
    EXPECT_EQ(engine.Param(1, 0, 0), 3.0f);
    // The engine's copy is relabelled 'A', while the caller's record keeps '@'.
    EXPECT_EQ(engine.legacyRecord.get()[0], 'A');
    EXPECT_EQ(engine.legacyRecordLength, 2880u);
    EXPECT_EQ(record[0], '@');  // the caller's record is left as it was
    // With 13 as the last argument, the same record returns the mode negated.
    EXPECT_EQ(LoadLegacyBotPart(engine, record.data(), 2880, 13), -5);
}

}  // namespace

namespace {

TEST(SproutlingEngineStateRecords, OversizedRecordsAreRefused) {
    std::uint8_t* block = nullptr;
    std::vector<void*> buffers;
    SproutlingEngine engine(&block, 100.0, &buffers);
    // Param returns a reference; this moves row 0 off the -1 that a new engine holds.
    engine.Param(0, 0, 0) = 0.0f;
    // The record is an 80-byte header followed by a count of 4-byte words. The count is the word
    // at 36.
    std::vector<std::uint8_t> record(80 + 4 * 300, 0);
    StoreI32LE(record.data() + 28, 7);
    StoreI32LE(record.data() + 36, 300);
    StoreI32LE(record.data() + 40, 55);
    // A count of 300 is refused with -1, and state record A stays zero at byte 28.
    EXPECT_EQ(engine.StoreStateRecord(record.data(), 0), -1);
    EXPECT_EQ(LoadI32LE(engine.stateRecordA.get() + 28), 0);
    StoreI32LE(record.data() + 36, 2);
    // With a count of 2 the record goes into slot 1, which is state record B. The store also
    // clears the word at byte 40 of the caller's record.
    EXPECT_EQ(engine.StoreStateRecord(record.data(), 1), 0);
    EXPECT_EQ(LoadI32LE(engine.stateRecordB.get() + 28), 7);
    EXPECT_EQ(LoadI32LE(record.data() + 40), 0);
    EXPECT_EQ(engine.stateStored, 1);
}

}  // namespace
