// Legacy bot records through the document's reader, against the values the record generator
// beside the test data computes from the record layouts (tests/data/bots/legacy_records.py):
// each part's rows, curves, values, mesh name and slider block, the morph tables and the
// record the engine keeps in "A" form.

#include "bots/sproutling_engine.h"
#include "model/q_document_base.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The binary legacy records and the "legacy_expected" description files live here, found relative
// to the test data directory that the build defines.
const std::filesystem::path LegacyBotDataDir =
    std::filesystem::path(ORBELLE_TEST_DATA_DIR) / "../bots";

// The expected state of one engine row after loading. The test asserts these sizes: 176 parameter
// words (8 tables of 22 columns, compared as raw bits), 10 curve words, 17 value words, 256 mesh
// bytes and 2060 slider bytes.
struct ExpectedLegacyPart {
    std::uint32_t row = 0;
    std::vector<std::uint32_t> rows;
    std::vector<std::uint32_t> curves;
    std::vector<std::uint32_t> values;
    std::vector<std::uint8_t> mesh;
    std::vector<std::uint8_t> slider;
};

// One case file. input names the binary record under LegacyBotDataDir, and result is what
// ReadLegacyBotData must return. morph lists the five morph tables' words in order, 12 each, and
// record holds the bytes the engine keeps as legacyRecord.
struct ExpectedLegacyLoad {
    std::string input;
    std::int32_t result = 0;
    std::int32_t partIndex = 0;
    std::vector<std::int32_t> morph;
    std::vector<ExpectedLegacyPart> parts;
    std::vector<std::uint8_t> record;
};

// Turns each pair of hex digits into one byte, so "0aff" gives {10, 255}. A trailing odd digit is
// dropped because the loop needs i + 1 inside the string, and a non-hex pair makes std::stoul
// throw.
std::vector<std::uint8_t> LegacyHexBytes(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// The first word of each line is the key and the rest are its values. Lines keyed "rows",
// "curves", "values", "mesh" and "slider" fill the most recent "part" entry, so a "part" line must
// come before them.
ExpectedLegacyLoad ReadExpectedLoad(const std::filesystem::path& path) {
    ExpectedLegacyLoad e;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        std::string word;
        if (key == "input") {
            words >> e.input;
        } else if (key == "result") {
            words >> e.result;
        } else if (key == "partIndex") {
            words >> e.partIndex;
        } else if (key == "morph") {
            while (words >> word) e.morph.push_back(std::stoi(word));
        } else if (key == "part") {
            e.parts.emplace_back();
            words >> e.parts.back().row;
        } else if (key == "rows" || key == "curves" || key == "values") {
            // One branch serves all three word lists, each read as hex bit patterns: 3f800000, for
            // example, is the bits of 1.0f.
            auto& list = key == "rows"     ? e.parts.back().rows
                         : key == "curves" ? e.parts.back().curves
                                           : e.parts.back().values;
            while (words >> word)
                list.push_back(static_cast<std::uint32_t>(std::stoul(word, nullptr, 16)));
        } else if (words >> word) {
            auto bytes = LegacyHexBytes(word);
            if (key == "mesh") e.parts.back().mesh = std::move(bytes);
            if (key == "slider") e.parts.back().slider = std::move(bytes);
            if (key == "record") e.record = std::move(bytes);
        }
    }
    return e;
}

// The index of the first element where a and b differ, or -1.
template <typename T>
std::int64_t FirstLegacyDifference(const T* a, const std::vector<T>& b) {
    // Only b's length bounds the loop, so a must hold at least b.size() elements; each caller
    // asserts the expected size first.
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (a[i] != b[i]) return static_cast<std::int64_t>(i);
    }
    return -1;
}

// Each file in legacy_expected is one case. They are sorted so that cases and failures come in a
// stable order, and at least nine must be present.
TEST(LegacyBotData, GeneratedRecordsLoadAsTheLayoutsSay) {
    std::vector<std::filesystem::path> cases;
    for (const auto& entry :
         std::filesystem::directory_iterator(LegacyBotDataDir / "legacy_expected")) {
        cases.push_back(entry.path());
    }
    std::sort(cases.begin(), cases.end());
    ASSERT_GE(cases.size(), 9u);
    for (const auto& path : cases) {
        SCOPED_TRACE(path.filename().string());
        const ExpectedLegacyLoad e = ReadExpectedLoad(path);
        std::ifstream in(LegacyBotDataDir / e.input, std::ios::binary);
        const std::vector<std::uint8_t> record{std::istreambuf_iterator<char>(in),
                                               std::istreambuf_iterator<char>()};
        ASSERT_FALSE(record.empty());
        ASSERT_FALSE(e.parts.empty());

        QDocumentBase document;
        SproutlingEngine& engine = *document.Engine();
        EXPECT_EQ(
            document.ReadLegacyBotData(record.data(), static_cast<std::uint32_t>(record.size())),
            e.result);
        EXPECT_EQ(document.partIndex, e.partIndex);
        // Expected morph word i is table i / 12, entry i % 12, in this order; word 26, for
        // example, is morphAux[2].
        const std::int32_t* tables[] = {engine.morphRows.get(), engine.morphFlags.get(),
                                        engine.morphAux.get(), engine.morphKinds.get(),
                                        engine.morphLengths.get()};
        for (std::size_t i = 0; i < e.morph.size(); ++i) {
            EXPECT_EQ(tables[i / 12][i % 12], e.morph[i]) << "morph word " << i;
        }
        for (const ExpectedLegacyPart& part : e.parts) {
            SCOPED_TRACE(part.row);
            ASSERT_EQ(part.rows.size(), 176u);
            std::vector<std::uint32_t> rows;
            // Rebuilds the row's 176 words in the file's order, table by table and column by
            // column, and compares bit patterns so that NaNs and signed zeros must match exactly.
            for (std::uint32_t t = 0; t < 8; ++t) {
                for (std::uint32_t c = 0; c < 22; ++c) {
                    rows.push_back(std::bit_cast<std::uint32_t>(engine.Param(t, part.row, c)));
                }
            }
            EXPECT_EQ(FirstLegacyDifference(rows.data(), part.rows), -1);
            ASSERT_EQ(part.curves.size(), 10u);
            for (std::uint32_t k = 0; k < 10; ++k) {
                // Each curve is an array indexed by row, and so is each part value below.
                EXPECT_EQ(std::bit_cast<std::uint32_t>(engine.curves[k].get()[part.row]),
                          part.curves[k])
                    << "curve " << k;
            }
            ASSERT_EQ(part.values.size(), 17u);
            for (std::uint32_t k = 0; k < 17; ++k) {
                EXPECT_EQ(std::bit_cast<std::uint32_t>(engine.partValues[k][part.row]),
                          part.values[k])
                    << "value " << k;
            }
            ASSERT_EQ(part.mesh.size(), 256u);
            EXPECT_EQ(FirstLegacyDifference(
                          reinterpret_cast<const std::uint8_t*>(engine.partMesh[part.row].data()),
                          part.mesh),
                      -1);
            ASSERT_EQ(part.slider.size(), 2060u);
            // Slider blocks lie end to end at 2060 bytes per row, so row r starts at byte 2060 *
            // r.
            EXPECT_EQ(FirstLegacyDifference<std::uint8_t>(
                          engine.sliderBlocks.get() + 2060 * part.row, part.slider),
                      -1);
        }
        // The kept record's length must match before the bytes are compared, since
        // FirstLegacyDifference reads as many bytes as the expected record holds.
        ASSERT_EQ(engine.legacyRecordLength, e.record.size());
        EXPECT_EQ(FirstLegacyDifference<std::uint8_t>(engine.legacyRecord.get(), e.record), -1);
    }
}

}  // namespace
