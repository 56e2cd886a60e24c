// Legacy bot descriptions in the engine: the values a part takes from text and binary forms,
// what a load sets, the growth reset, and numbers read the same under any locale.

#include "bots/sproutling_engine.h"
#include "core/byte_order.h"
#include "core/private_heap.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

// Reads the fixture as raw bytes in binary mode, so no line-ending translation alters the '\r'
// counts that the text form checks.
std::vector<std::uint8_t> ReadLegacyFixture(const std::string& name) {
    // Appended in place: gcc 12 warns (wrongly) about the bounds of a temporary joined with +.
    std::string path = ORBELLE_TEST_DATA_DIR;
    path.append("/legacy/").append(name);
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A text description whose 176 row tokens are 0 except those given (token index c x 8 + t
// for table t, column c), with filler lines to pass the form's gate.
std::string LegacyRowText(const std::vector<std::pair<int, std::int64_t>>& tokens) {
    // Every row token starts at 0, and each listed pair overwrites one slot; if an index is listed
    // twice, the later value wins.
    std::vector<std::int64_t> values(176, 0);
    for (const auto& [index, value] : tokens) values[static_cast<std::size_t>(index)] = value;
    std::string text;
    // Each token gets a trailing comma, so the rows alone give 176 commas; with all zeros they
    // take 352 bytes.
    for (std::int64_t v : values) text += std::to_string(v) + ",";
    // Filler lines are added until the text has at least 25 '\r', at least 500 bytes and at least
    // 200 commas. Each "0,0\r\n" adds 5 bytes, one '\r' and one comma, so all-zero rows need 30
    // lines (352 + 150 = 502 bytes, 206 commas).
    while (std::count(text.begin(), text.end(), '\r') < 25 || text.size() < 500 ||
           std::count(text.begin(), text.end(), ',') < 200) {
        text += "0,0\r\n";
    }
    return text;
}

// Passes the string's bytes as the description, with its size narrowed to the signed 32-bit length
// the loader takes.
std::int32_t LoadText(SproutlingEngine& engine, const std::string& text, std::uint32_t part) {
    return LoadLegacyBotPart(engine, reinterpret_cast<const std::uint8_t*>(text.data()),
                             static_cast<std::int32_t>(text.size()), part);
}

// Reads the part's mesh entry up to its first NUL.
std::string MeshOf(const SproutlingEngine& engine, std::uint32_t part) {
    return std::string(engine.partMesh[part].data());
}

// Each test gets a fresh engine, built with no part block and with its buffers tracked in the
// fixture's vector.
struct LegacyEngineFixture : testing::Test {
    std::vector<void*> buffers;
    SproutlingEngine engine{nullptr, 100.0, &buffers};
};

using LegacyBotText = LegacyEngineFixture;

TEST_F(LegacyBotText, MeshNameAndGradientCurveFollowTheRows) {
    // Token index c x 8 + t: column 1 of table 1 is 1 x 8 + 1 = 9.
    constexpr int VtColumn1 = 9;   // column 1 of table 1
    // Column 1 of table 3 is 1 x 8 + 3 = 11.
    constexpr int FtColumn1 = 11;  // column 1 of table 3
    struct Case {
        std::int64_t shapeCode;
        std::int64_t ft;
        const char* mesh;
        float curve9;
    };
    // The curve value is ft / 1000 kept within 2..16: 500 gives 2, 12345 gives 12.345, and 20000
    // and 16001 both give 16. Unknown codes (-1 and 11) fall back to the sphere, and so does 2^32
    // + 8, which is not read as 8 (the torus).
    const Case cases[] = {
        {8, 500, "Torus-48-04@Torus-48-04", 2.0f},
        {14, 20000, "Sphere-48@Sphere-48", 16.0f},
        {-1, 7000, "Sphere-48@Sphere-48", 7.0f},
        {0, 1999, "Cone-48-48-12@Cone-48-48-12", 2.0f},
        {10, 2001, "Box-48-48-48@Box-48-48-48", 2.001f},
        {4, 16001, "Cylinder-48-24@Cylinder-48-24", 16.0f},
        {7, 3000, "Box-48-24-48@Box-48-24-48", 3.0f},
        {9, 0, "Torus-48-08@Torus-48-08", 2.0f},
        {11, -7000, "Sphere-48@Sphere-48", 2.0f},
        {12, 12345, "Ellipsoid-48-24-48@Ellipsoid-48-24-48", 12.345f},
        {4294967304, 7000, "Sphere-48@Sphere-48", 7.0f},  // saturates: no shape code
    };
    // Every case loads into part 3 of the same engine, so each case also shows that a reload
    // replaces the previous part's mesh and values.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shapeCode);
        const std::string text = LegacyRowText({{VtColumn1, c.shapeCode}, {FtColumn1, c.ft}});
        ASSERT_EQ(LoadText(engine, text, 3), 0);
        EXPECT_EQ(MeshOf(engine, 3), c.mesh);
        EXPECT_EQ(engine.curves[9].get()[3], c.curve9);
        // Only curve 9 follows the rows; curves 0 to 8 are set to 1 for the part.
        for (std::uint32_t k = 0; k < 9; ++k) EXPECT_EQ(engine.curves[k].get()[3], 1.0f) << k;
        // Part value 14 is set to -1 and value 13 to 0, whatever the rows hold.
        EXPECT_EQ(engine.partValues[14][3], -1.0f);
        EXPECT_EQ(engine.partValues[13][3], 0.0f);
    }
}

TEST_F(LegacyBotText, RecordGrowsPastTheSingleDescriptionLimit) {
    // A text of 5,000 bytes, most of it after the rows: its "A" record carries that text.
    std::string text = LegacyRowText({});
    while (text.size() < 5000) text += "pad\r";
    // Trims the last padding so the text is exactly 5000 bytes.
    text.resize(5000);
    ASSERT_EQ(LoadText(engine, text, 0), 0);
    // The record is a 3204-byte block, then two 32-bit words (3000, and the tail length), then
    // that many bytes of text and a closing NUL.
    const std::uint32_t rest = LoadU32LE(engine.legacyRecord.get() + 3208);
    EXPECT_EQ(LoadU32LE(engine.legacyRecord.get() + 3204), 3000u);
    EXPECT_EQ(engine.legacyRecordLength, 3204u + 8u + rest + 1u);
    // The record holds more than 7000 bytes, so its tail exceeds 3787 bytes.
    EXPECT_GT(engine.legacyRecordLength, 7000u);
    // The tail is the end of the text, taken byte for byte.
    EXPECT_EQ(std::memcmp(engine.legacyRecord.get() + 3212, text.data() + text.size() - rest, rest),
              0);
    EXPECT_EQ(engine.legacyRecord.get()[engine.legacyRecordLength - 1], 0);
}

TEST_F(LegacyBotText, DecimalsPastTheFloatRangeBecomeInfinities) {
    std::string text = LegacyRowText({});
    // Inserted at byte 352, just after the all-zero rows, so the slider line comes before the
    // filler.
    text.insert(176 * 2, "S,7,3,Big,1e300,-1e300,5,1,2,3,");
    ASSERT_EQ(LoadText(engine, text, 1), 0);
    // Slider blocks are 2060 bytes per part; this is part 1's block.
    const std::uint8_t* block = engine.sliderBlocks.get() + 2060;
    // The range comes reversed, so it is turned round and the type negated.
    EXPECT_EQ(LoadF32LE(block + 44), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(LoadF32LE(block + 72), std::numeric_limits<float>::infinity());
    // The type 3 negated is -3, which is 0xFFFD as an unsigned 16-bit word.
    EXPECT_EQ(LoadU16LE(block), 0xFFFD);
    // The slider's name sits at offset 268 of its block, NUL-terminated.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block + 268)), "Big");
}

using LegacyBotBinary = LegacyEngineFixture;

TEST_F(LegacyBotBinary, ShortFormTakesNoPartValuesOrMeshFromItsBytes) {
    // The 0xEE filler shows which bytes a load copies from the record; the '@' marker selects the
    // short form.
    std::vector<std::uint8_t> record(2880, 0xEE);
    record[0] = '@';
    StoreF32LE(record.data() + 12, 2.0f);
    // Sets every part value to 99 first, so the checks below show that the load wrote each one.
    for (std::uint32_t k = 0; k < 17; ++k) engine.partValues[k][4] = 99.0f;
    EXPECT_EQ(LoadLegacyBotPart(engine, record.data(), 2880, 4), 0);
    EXPECT_EQ(MeshOf(engine, 4), "Sphere-48@Sphere-48");
    for (std::uint32_t k = 0; k < 17; ++k) {
        // The short form resets all 17 part values to 0, except value 14, which it sets to -1.
        EXPECT_EQ(engine.partValues[k][4], k == 14 ? -1.0f : 0.0f) << k;
    }
    // The names the record holds end inside their 256 bytes; the last one lies past its end.
    const std::uint8_t* names = engine.sliderBlocks.get() + 4 * 2060 + 268;
    for (std::uint32_t e = 0; e < 6; ++e) EXPECT_EQ(names[256 * e + 255], 0) << e;
    // The sixth name is cut off by the record's end after 188 bytes, and a terminator follows the
    // last copied byte.
    EXPECT_EQ(names[256 * 5 + 187], 0xEE);
    EXPECT_EQ(names[256 * 5 + 188], 0);
    // A seventh name, which the record does not reach, stays empty.
    EXPECT_EQ(names[256 * 6], 0);
}

TEST_F(LegacyBotBinary, LoadSetsModeWordsAndBounds) {
    std::vector<std::uint8_t> record(3204, 0);
    record[0] = 'A';
    // 4663.9 truncates to 4663, which is 0x1237; the load returns this word and splits it into a
    // high part 0x1000 and a middle part 0x234.
    StoreF32LE(record.data() + 12, 4663.9f);  // 0x1237
    // Non-default values are set first, so the checks show that the load resets them.
    engine.strokeWords = {1, 2, 3};
    engine.boundsMin = {1.0f, 2.0f, 3.0f};
    EXPECT_EQ(LoadLegacyBotPart(engine, record.data(), 3204, 0), 4663);
    EXPECT_EQ(engine.legacyPart, 0);
    EXPECT_EQ(engine.modeBits, 4663);  // the whole word until the next growth reset
    EXPECT_EQ(engine.modeHigh, 0x1000u);
    EXPECT_EQ(engine.modeMid, 0x234u);
    for (const Vec3f* v : {&engine.boundsMin, &engine.workBoundsMin}) {
        EXPECT_EQ(v->x, -500.0f);
        EXPECT_EQ(v->y, -500.0f);
        EXPECT_EQ(v->z, -500.0f);
    }
    for (const Vec3f* v : {&engine.boundsMax, &engine.workBoundsMax}) {
        EXPECT_EQ(v->x, 500.0f);
        EXPECT_EQ(v->y, 500.0f);
        EXPECT_EQ(v->z, 500.0f);
    }
    EXPECT_EQ(engine.strokeWords[2], 0);
    // The copy holds the 3204 bytes in a buffer of twice that size.
    EXPECT_EQ(engine.legacyCopyLength, 3204u);
    EXPECT_EQ(engine.legacyCopyCapacity, 6408u);

    // A part loaded beside a working row that holds no bot succeeds all the same.
    engine.ClearPartRow(0);
    // Loading part 2 still succeeds after row 0 has been cleared.
    EXPECT_EQ(LoadLegacyBotPart(engine, record.data(), 3204, 2), 0);
    EXPECT_EQ(engine.legacyPart, 2);
}

TEST_F(LegacyBotBinary, RefusedCopyBufferLeavesTheTables) {
    std::vector<std::uint8_t> record(3204, 0);
    record[0] = 'A';
    StoreF32LE(record.data() + 12, 3.0f);
    // Allows only 100 more bytes of private heap, so the copy buffer is refused and the load
    // returns -3.
    PrivateHeapSetCeiling(PrivateHeapBytesInUse() + 100);
    EXPECT_EQ(LoadLegacyBotPart(engine, record.data(), 3204, 1), -3);
    PrivateHeapSetCeiling(0);
    // After the refusal, part 1's value stays -1 rather than taking the 3.0 stored at offset 12.
    EXPECT_EQ(engine.Param(0, 1, 0), -1.0f);
    EXPECT_EQ(engine.legacyCopyLength, 0u);
    // With the ceiling set back to 0, the same record loads and the 3.0 reaches the table.
    EXPECT_EQ(LoadLegacyBotPart(engine, record.data(), 3204, 1), 0);
    EXPECT_EQ(engine.Param(0, 1, 0), 3.0f);
}

TEST_F(LegacyBotBinary, RefusedDescriptionChangesNothing) {
    const auto text = ReadLegacyFixture("gen_text_torus.txt");
    ASSERT_EQ(LoadLegacyBotPart(engine, text.data(), static_cast<std::int32_t>(text.size()), 2), 0);
    // Saves part 2's slider block and the record length, to show later that the failed loads
    // changed neither.
    const std::vector<std::uint8_t> slider(engine.sliderBlocks.get() + 2 * 2060,
                                           engine.sliderBlocks.get() + 3 * 2060);
    const std::uint32_t recordLength = engine.legacyRecordLength;

    auto longToken = text;
    // Bytes 200 to 455 become one 256-byte token, which the text form refuses.
    std::fill(longToken.begin() + 200, longToken.begin() + 456, 'x');
    // An 'A' record one byte shorter than 3204 is refused.
    std::vector<std::uint8_t> shortA(3203, 0);
    shortA[0] = 'A';
    for (const auto* bad : {&longToken, &shortA}) {
        EXPECT_EQ(LoadLegacyBotPart(engine, bad->data(), static_cast<std::int32_t>(bad->size()), 2),
                  -5);
    }
    // The value 4.0 from the torus fixture is still in place after both refusals.
    EXPECT_EQ(engine.Param(0, 2, 0), 4.0f);
    EXPECT_EQ(std::memcmp(engine.sliderBlocks.get() + 2 * 2060, slider.data(), 2060), 0);
    EXPECT_EQ(engine.legacyRecordLength, recordLength);
    EXPECT_EQ(MeshOf(engine, 2), "Torus-48-04@Torus-48-04");
}

using LegacyGrowthReset = LegacyEngineFixture;

TEST_F(LegacyGrowthReset, ResetTakesItsValuesFromTheSettingsTablesAndModeWord) {
    engine.settings.settingSeedLevel = 1500;
    // 0x1A5 keeps 0xA5 in bits 0 to 7, four bits set, so the copy count is 4 + 1 = 5 and mirroring
    // is on.
    engine.symmetryMask = 0x1A5;  // bits 0-7: four set
    // The countdown loses its sign and its last digit (-1234 becomes 123), and the generation
    // digit is the new last digit, 3.
    engine.generationCountdown = -1234;
    engine.morphStage = 27;
    // Morph rows 2 and 3 come out of the reset as source row 44 and target row 66.
    engine.morphRows.get()[0] = 2;
    engine.morphRows.get()[1] = 3;
    engine.morphIndex = 5;
    engine.registers[11] = 7.0;
    engine.registers[17] = 7.0;
    engine.clockValue = 7.0;
    engine.clockAux = 7.0;
    engine.growthCounter = 9;
    engine.curves[8].get()[0] = 1.0f;
    // 5.75 truncates to 5 gradient steps.
    engine.curves[9].get()[0] = 5.75f;
    // 0x1237 gives mode bits 3 (its low two bits), sets the high-mode flag, and splits again into
    // 0x1000 and 0x234.
    engine.Param(0, 0, 0) = 4663.0f;  // 0x1237

    EXPECT_TRUE(engine.ResetGrowthState());
    EXPECT_EQ(engine.seedLevelDefault, 1500);
    EXPECT_EQ(engine.copyCount, 5);
    EXPECT_EQ(engine.mirrorOn, 1);
    EXPECT_EQ(engine.generationCountdown, 123);
    EXPECT_EQ(engine.generationDigit, 3);
    EXPECT_EQ(engine.newGenerationFlag, 1);
    EXPECT_EQ(engine.runFlag, 1);
    EXPECT_EQ(engine.morphStage, 7);
    EXPECT_EQ(engine.sourceRow, 44);
    EXPECT_EQ(engine.morphTargetRow, 66);
    EXPECT_EQ(engine.morphIndex, 0);
    EXPECT_EQ(engine.slotStage, 4);
    EXPECT_EQ(engine.shapeMode, 3);
    EXPECT_EQ(engine.refreshStep, 32);
    EXPECT_EQ(engine.registers[11], 0.0);
    EXPECT_EQ(engine.registers[17], 100000.0);
    EXPECT_EQ(engine.clockValue, 1000.0);
    EXPECT_EQ(engine.clockAux, 0.0);
    EXPECT_EQ(engine.growthCounter, 0);
    EXPECT_EQ(engine.curves[8].get()[0], 0.0f);  // no preview strip
    EXPECT_EQ(engine.settings.gradientSteps, 5);
    EXPECT_EQ(engine.modeBits, 3);
    EXPECT_EQ(engine.highModeFlag, 1);
    EXPECT_EQ(engine.modeHigh, 0x1000u);
    EXPECT_EQ(engine.modeMid, 0x234u);

    // A second reset: the countdown divides again and the flags stay; no mirror without a mask.
    engine.symmetryMask = 0;
    engine.newGenerationFlag = 0;
    engine.Param(0, 0, 0) = 1.0f;
    engine.ResetGrowthState();
    // 123 becomes 12 with digit 2; the new-generation flag is set again while the countdown stays
    // non-zero.
    EXPECT_EQ(engine.generationCountdown, 12);
    EXPECT_EQ(engine.generationDigit, 2);
    EXPECT_EQ(engine.newGenerationFlag, 1);
    EXPECT_EQ(engine.copyCount, 1);
    EXPECT_EQ(engine.mirrorOn, 0);
    EXPECT_EQ(engine.highModeFlag, 0);

    // A countdown of 9 drops to 0, and the new-generation flag stays cleared.
    engine.generationCountdown = 9;
    engine.newGenerationFlag = 0;
    engine.ResetGrowthState();
    EXPECT_EQ(engine.generationCountdown, 0);
    EXPECT_EQ(engine.newGenerationFlag, 0);
}

// Switches the process to a locale whose decimal separator is a comma, made from the system's
// locale sources when none is installed; skips the test when neither works.
class CommaDecimalLocale {
public:
    CommaDecimalLocale() {
        // Installed locales are tried first; one is kept only if its decimal point is a comma.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
            if (Use(name)) return;
        }
        const std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("orbelle_locale_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        made = dir;
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        // A non-zero exit from localedef is still accepted when it has written the locale.
        if (std::system(command.c_str()) != 0 && !std::filesystem::exists(dir / "de_DE.UTF-8")) {
            return;
        }
        // LOCPATH makes the C library look for locales in the directory just built.
        setenv("LOCPATH", dir.c_str(), 1);
        Use("de_DE.UTF-8");
    }
    ~CommaDecimalLocale() {
        // Always restores the C locale, and removes LOCPATH and the built directory only when it
        // made one.
        std::setlocale(LC_ALL, "C");
        if (!made.empty()) {
            unsetenv("LOCPATH");
            std::error_code ec;
            std::filesystem::remove_all(made, ec);
        }
    }
    bool Active() const { return active; }

private:
    bool Use(const char* name) {
        if (std::setlocale(LC_ALL, name) == nullptr) return false;
        active = std::strcmp(std::localeconv()->decimal_point, ",") == 0;
        // A locale that loads but keeps a point separator is dropped at once.
        if (!active) std::setlocale(LC_ALL, "C");
        return active;
    }

    bool active = false;
    std::filesystem::path made;
};

TEST(LegacyBotLocale, TextReadsTheSameUnderACommaDecimalLocale) {
    const auto text = ReadLegacyFixture("gen_text_torus.txt");
    std::vector<void*> buffers;
    SproutlingEngine plain(nullptr, 100.0, &buffers);
    SproutlingEngine comma(nullptr, 100.0, &buffers);
    const auto length = static_cast<std::int32_t>(text.size());
    // The plain engine loads under the default C locale, before any switch.
    ASSERT_EQ(LoadLegacyBotPart(plain, text.data(), length, 1), 0);
    {
        CommaDecimalLocale locale;
        if (!locale.Active()) GTEST_SKIP() << "no locale with a decimal comma can be made";
        // Under a comma locale atof stops at the point, so "0.5" reads as 0; this shows the switch
        // took effect.
        ASSERT_EQ(std::atof("0.5"), 0.0);  // the C library now stops at the point
        // The locale object goes out of scope at the closing brace, which restores C before the
        // comparisons.
        ASSERT_EQ(LoadLegacyBotPart(comma, text.data(), length, 1), 0);
    }
    // Compares the slider blocks of parts 0 to 2 byte for byte, across both engines.
    EXPECT_EQ(std::memcmp(plain.sliderBlocks.get(), comma.sliderBlocks.get(), 3 * 2060), 0);
    ASSERT_EQ(plain.legacyRecordLength, comma.legacyRecordLength);
    EXPECT_EQ(
        std::memcmp(plain.legacyRecord.get(), comma.legacyRecord.get(), plain.legacyRecordLength),
        0);
    // The text holds decimals that a comma locale would cut: 2.5 and 0.125 among the sliders.
    EXPECT_EQ(LoadF32LE(plain.sliderBlocks.get() + 2060 + 240), 2.5f);
    EXPECT_EQ(LoadF32LE(plain.sliderBlocks.get() + 2060 + 244), 0.125f);
}

}  // namespace
