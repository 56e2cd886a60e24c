#include "scenefile/legacy_bot_import.h"

#include "core/base64.h"
#include "core/byte_order.h"
#include "core/xml_document.h"
#include "model/q_document_base.h"
#include "model/q_toad_obj.h"
#include "model/q_toad_obj_list.h"
#include "scenefile/bot_file.h"
#include "scenefile/scene_dump.h"
#include "support/temp_folder.h"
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

// Spinner.old gives Spinner.kvtd beside it, named Spinner, whose eight rows are the rows the
// record generator's script computed for that record.
TEST_F(LegacyBotImportTest, ImportWritesTheBotFileBesideTheSource) {
    const std::string source =
        folder.WriteFile("Spinner.old", ReadAll(LegacyData("legacy/gen_binary_a.bin")));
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

// The other byte order, told by the block tag, imports as its twin does; so does an "@"
// record.
TEST_F(LegacyBotImportTest, ByteReversedRecordImportsLikeItsTwin) {
    const std::string record = ReadAll(LegacyData("legacy/gen_binary_a.bin"));
    const auto plain = Imported(folder.WriteFile("plain/Bot.bin", record));
    const auto reversed = Imported(folder.WriteFile("reversed/Bot.bin", Reversed(record)));
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(reversed, nullptr);
    EXPECT_EQ(BotDumpJson(*reversed), BotDumpJson(*plain));

    const std::string at = ReadAll(LegacyData("legacy/gen_binary_at.bin"));
    EXPECT_NE(Imported(folder.WriteFile("at/Bot.bin", Reversed(at))), nullptr);
}

// Every refusal says why and writes nothing.
TEST_F(LegacyBotImportTest, RefusalsWriteNothing) {
    const std::string record = ReadAll(LegacyData("legacy/gen_binary_a.bin"));
    std::string wrongTag = record;
    wrongTag[4] = 7;
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"text.txt", ReadAll(LegacyData("legacy/gen_text_long.txt")), "not a binary bot record"},
        {"cone.txt", ReadAll(LegacyData("legacy/gen_text_cone.txt")), "too short"},
        {"short.old", record.substr(0, LegacyImportMinimumBytes - 1), "too short"},
        {"tag.old", wrongTag, "not a binary bot record"},
        {"empty.old", "", "too short"},
    };
    for (const Case& c : cases) {
        const std::string path = folder.WriteFile(c.name, c.bytes);
        std::string failure;
        EXPECT_FALSE(ImportLegacyBotFile(document, path, &failure)) << c.name;
        EXPECT_NE(failure.find(path), std::string::npos) << failure;
        EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
        EXPECT_FALSE(std::filesystem::exists(LegacyImportOutputPath(path))) << c.name;
    }
    std::string failure;
    EXPECT_FALSE(ImportLegacyBotFile(document, folder.Str() + "/missing.old", &failure));
    EXPECT_NE(failure.find("missing.old"), std::string::npos);
    EXPECT_TRUE(document.BotList()->Bots().empty());
}

// A bot file that cannot be written is a failure, told as one.
TEST_F(LegacyBotImportTest, FailedWriteIsReported) {
    const std::string source =
        folder.WriteFile("Blocked.old", ReadAll(LegacyData("legacy/gen_binary_a.bin")));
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

    Imported(folder.WriteFile("Other.old", ReadAll(LegacyData("legacy/gen_binary_a.bin"))));
    QToadObj probe(&document);
    probe.TakeEngineParameters();
    EXPECT_EQ(probe.bt, bot->bt);
    EXPECT_EQ(probe.freqVb, bot->freqVb);
}

}  // namespace
