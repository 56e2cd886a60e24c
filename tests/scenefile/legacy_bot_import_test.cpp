#include "scenefile/legacy_bot_import.h"

#include "bots/growth_run.h"
#include "bots/sproutling_engine.h"
#include "core/base64.h"
#include "core/byte_order.h"
#include "core/xml_document.h"
#include "geometry/part_record.h"
#include "model/q_document_base.h"
#include "model/q_toad_obj.h"
#include "model/q_toad_obj_list.h"
#include "scenefile/bot_file.h"
#include "scenefile/scene_dump.h"
#include "support/temp_folder.h"
#include "support/test_paths.h"
#include "view/q_render_view.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string LegacyData(const std::string& relative) {
    return std::string(ORBELLE_TEST_DATA_DIR) + "/../bots/" + relative;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The record with its 288 words in the other byte order.
std::string Reversed(std::string record) {
    auto reverse = [&record](std::size_t from, std::size_t words) {
        for (std::size_t w = 0; w < words; ++w) {
            char* at = record.data() + from + 4 * w;
            std::swap(at[0], at[3]);
            std::swap(at[1], at[2]);
        }
    };
    reverse(4, 286);
    reverse(1404, 2);
    return record;
}

class LegacyBotImportTest : public testing::Test {
protected:
    // The bot file written for source, loaded back.
    std::unique_ptr<QToadObj> Imported(const std::string& source) {
        std::string failure;
        EXPECT_TRUE(ImportLegacyBotFile(document, source, &failure)) << failure;
        auto bot = LoadBotFile(document, LegacyImportOutputPath(source), &failure);
        EXPECT_NE(bot, nullptr) << failure;
        return bot;
    }

    TempFolder folder;
    QDocumentBase document;
    QRenderView view{&document};
};

// Spinner.old, an "A" record stored in the other byte order, gives Spinner.kvtd beside it,
// named Spinner, whose eight rows are the rows the record generator's script computed for
// that record.
TEST_F(LegacyBotImportTest, ImportWritesTheBotFileBesideTheSource) {
    const std::string source =
        folder.WriteFile("Spinner.old", Reversed(ReadAll(LegacyData("legacy/gen_binary_a.bin"))));
    const auto bot = Imported(source);
    ASSERT_NE(bot, nullptr);
    EXPECT_EQ(bot->name, "Spinner");
    EXPECT_TRUE(std::filesystem::exists(folder.Path() / "Spinner.kvtd"));

    std::istringstream expected(ReadAll(LegacyData("legacy_expected/gen_binary_a.txt")));
    std::string line;
    std::vector<std::uint32_t> rows;
    while (std::getline(expected, line)) {
        if (!line.starts_with("rows ")) continue;
        std::istringstream words(line.substr(5));
        std::string word;
        while (words >> word)
            rows.push_back(static_cast<std::uint32_t>(std::stoul(word, nullptr, 16)));
        break;
    }
    ASSERT_EQ(rows.size(), BotRowCount * BotRowColumns);
    // The file's own rows, decoded from its text.
    XmlDocument xml(ReadAll(folder.Str() + "/Spinner.kvtd"));
    const char* names[] = {"bt", "vt", "yt", "ft", "deltaVa", "deltaVb", "freqVa", "freqVb"};
    for (std::size_t r = 0; r < BotRowCount; ++r) {
        const std::int32_t toad = xml.FindElementPath(0, 0, "Toad");
        const std::int32_t row = xml.FindElementPath(toad, 0, names[r]);
        const std::vector<std::uint8_t> bytes = Base64Decode(xml.GetDataAt(row));
        ASSERT_EQ(bytes.size(), 88u) << names[r];
        for (std::size_t c = 0; c < BotRowColumns; ++c) {
            EXPECT_EQ(LoadU32LE(bytes.data() + 4 * c), rows[r * BotRowColumns + c])
                << names[r] << " " << c;
        }
    }
}

// The grown records of the bot file at path: loaded, put into the engine and grown once.
std::vector<std::string> GrownRecords(QDocumentBase& document, const std::string& path) {
    std::string failure;
    const std::unique_ptr<QToadObj> bot = LoadBotFile(document, path, &failure);
    EXPECT_NE(bot, nullptr) << failure;
    if (!bot) return {};
    bot->LoadIntoEngine();
    std::vector<std::string> records;
    RunBotGrowth(*document.Engine(), [&records](const std::uint8_t* record, std::int32_t) {
        records.emplace_back(reinterpret_cast<const char*>(record), PartRecordBytes(record));
    });
    return records;
}

// A text description goes to the generator as it is and imports through its text form; the
// "A" record the generator makes of it, stored as "A" records are (in the other byte order),
// imports into a bot that grows the same parts, and so do both in every text fixture.
TEST_F(LegacyBotImportTest, TextDescriptionGrowsTheSamePartsAsItsATwin) {
    for (const char* name : {"gen_text_cone", "gen_text_torus", "gen_text_long"}) {
        SCOPED_TRACE(name);
        const std::string text = ReadAll(LegacyData(std::string("legacy/") + name + ".txt"));
        ASSERT_LT(static_cast<unsigned char>(text[0]), 0x40);
        QDocumentBase scratch;
        ASSERT_GE(scratch.ReadLegacyBotData(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            static_cast<std::uint32_t>(text.size())),
                  0);
        const SproutlingEngine& engine = *scratch.Engine();
        ASSERT_GE(engine.legacyRecordLength, 3204u);
        std::string twin(reinterpret_cast<const char*>(engine.legacyRecord.get()), 3204);
        ASSERT_EQ(twin[0], 'A');
        twin = Reversed(twin);

        const auto fromText =
            Imported(folder.WriteFile(std::string("text/") + name + ".txt", text));
        const auto fromTwin =
            Imported(folder.WriteFile(std::string("twin/") + name + ".old", twin));
        ASSERT_NE(fromText, nullptr);
        ASSERT_NE(fromTwin, nullptr);
        EXPECT_EQ(fromText->bt, fromTwin->bt);
        EXPECT_EQ(fromText->freqVb, fromTwin->freqVb);
        const std::vector<std::string> textParts =
            GrownRecords(document, LegacyImportOutputPath(folder.Str() + "/text/" + name + ".txt"));
        const std::vector<std::string> twinParts =
            GrownRecords(document, LegacyImportOutputPath(folder.Str() + "/twin/" + name + ".old"));
        EXPECT_FALSE(textParts.empty());
        EXPECT_EQ(textParts, twinParts);
    }
}

// Every refusal says why and writes nothing: an "@" record whatever it holds, an empty file,
// an "A" record too short to hold its words, and what the generator refuses (a first byte it
// does not know, a text too short to be a description).
TEST_F(LegacyBotImportTest, RefusalsWriteNothing) {
    const std::string record = ReadAll(LegacyData("legacy/gen_binary_a.bin"));
    std::string otherMark = record;
    otherMark[0] = 'B';
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"at.old", ReadAll(LegacyData("legacy/gen_binary_at.bin")), "first byte is \"@\""},
        {"at_part.old", ReadAll(LegacyData("legacy/binary_at_part.bin")), "first byte is \"@\""},
        {"at_reversed.old", Reversed(ReadAll(LegacyData("legacy/gen_binary_at.bin"))),
         "first byte is \"@\""},
        {"empty.old", "", "empty"},
        {"short.old", Reversed(record).substr(0, LegacyImportMinimumBytes - 1), "too short"},
        {"mark.old", otherMark, "generator refuses"},
        {"brief.txt", "1,2,3\r4,5,6\r", "generator refuses"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.WriteFile(c.name, c.bytes);
        std::string failure;
        EXPECT_FALSE(ImportLegacyBotFile(document, path, &failure));
        EXPECT_NE(failure.find(path), std::string::npos) << failure;
        EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
        EXPECT_FALSE(std::filesystem::exists(LegacyImportOutputPath(path)));
    }
    std::string failure;
    EXPECT_FALSE(ImportLegacyBotFile(document, folder.Str() + "/missing.old", &failure));
    EXPECT_NE(failure.find("missing.old"), std::string::npos);
    EXPECT_TRUE(document.BotList()->Bots().empty());
}

// A bot file that cannot be written is a failure, told as one.
TEST_F(LegacyBotImportTest, FailedWriteIsReported) {
    const std::string source =
        folder.WriteFile("Blocked.old", Reversed(ReadAll(LegacyData("legacy/gen_binary_a.bin"))));
    folder.MakeFolder("Blocked.kvtd");
    std::string failure;
    EXPECT_FALSE(ImportLegacyBotFile(document, source, &failure));
    EXPECT_NE(failure.find("Blocked.kvtd"), std::string::npos) << failure;
}

TEST_F(LegacyBotImportTest, OutputPathReplacesTheLastExtensionOfTheName) {
    EXPECT_EQ(LegacyImportOutputPath("/a/Spinner.old"), "/a/Spinner.kvtd");
    EXPECT_EQ(LegacyImportOutputPath("/a.b/Spinner"), "/a.b/Spinner.kvtd");
    EXPECT_EQ(LegacyImportOutputPath("x.y.z"), "x.y.kvtd");
}

// The engine holds the current bot's values again after an import.
TEST_F(LegacyBotImportTest, CurrentBotIsLoadedIntoTheEngineAgain) {
    auto current = std::make_unique<QToadObj>(&document);
    current->bt = BotRow{};
    current->bt[0] = 3.0f;
    current->bt[5] = 42.5f;
    current->freqVb[21] = -7.0f;
    QToadObj* bot = current.get();
    document.BotList()->AddBot(std::move(current), true);
    document.SetCurrentBot(bot);
    bot->LoadIntoEngine();

    Imported(
        folder.WriteFile("Other.old", Reversed(ReadAll(LegacyData("legacy/gen_binary_a.bin")))));
    QToadObj probe(&document);
    probe.TakeEngineParameters();
    EXPECT_EQ(probe.bt, bot->bt);
    EXPECT_EQ(probe.freqVb, bot->freqVb);
}

}  // namespace
