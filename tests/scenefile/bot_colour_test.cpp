// Every bundled and fixture bot grows in colour: read by a document that finds the bundled
// preset folder, a bot without a gradient of its own takes the preset its gradient value
// names, and each part's colour is a blend of two pixels of that picture (checked against
// the picture decoded here from the preset file, not against a stored output).

#include "bots/growth_run.h"
#include "bots/sproutling_engine.h"
#include "core/byte_order.h"
#include "geometry/part_record.h"
#include "model/preset_gradients.h"
#include "model/q_document_base.h"
#include "model/q_toad_obj.h"
#include "model/q_toad_obj_list.h"
#include "scenefile/bot_file.h"
#include "scenefile/scene_file_reader.h"
#include "support/test_paths.h"
#include "view/q_render_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace bot_colour_test {

std::string ProjectPath(const std::string& relative) {
    return std::string(ORBELLE_PROJECT_DIR) + "/" + relative;
}

// A document that finds the bundled shapes and gradients, as the program beside them does.
struct PresetDocument {
    QDocumentBase document;
    QRenderView view{&document};
    PresetDocument() { document.Engine()->shapeFolder = ProjectPath("shapes"); }
};

// Grows the bot loaded into the engine and checks each part's colour against preset g - 2:
// each channel between the picture's least and greatest value of that channel, and not all
// parts grey. Returns the number of parts.
std::size_t ExpectColouredFromPreset(QToadObj& bot) {
    const std::vector<GradientPicture> presets = LoadPresetGradients(ProjectPath("shapes"));
    const auto g = static_cast<std::size_t>(std::trunc(bot.kvfValues[9]));
    EXPECT_GE(g, 2u);
    EXPECT_LT(g - 2, presets.size());
    if (g < 2 || g - 2 >= presets.size()) return 0;
    EXPECT_NE(bot.bufferC, nullptr);
    const GradientPicture& picture = presets[g - 2];
    std::array<int, 3> low{255, 255, 255};
    std::array<int, 3> high{0, 0, 0};
    for (const std::uint32_t pixel : picture.pixels) {
        // The engine's byte k of a pixel becomes colour byte 2 - k (red, green, blue).
        for (int k = 0; k < 3; ++k) {
            const int v = static_cast<int>((pixel >> (8 * k)) & 0xFF);
            low[k] = std::min(low[k], v);
            high[k] = std::max(high[k], v);
        }
    }
    bot.LoadIntoEngine();
    std::size_t parts = 0;
    bool anyHue = false;
    RunBotGrowth(*bot.ownerDoc->Engine(), [&](const std::uint8_t* record, std::int32_t) {
        const std::uint32_t colour = LoadU32LE(record + PartRecordColourOffset);
        const std::array<int, 3> rgb{static_cast<int>((colour >> 16) & 0xFF),
                                     static_cast<int>((colour >> 8) & 0xFF),
                                     static_cast<int>(colour & 0xFF)};
        for (int k = 0; k < 3; ++k) {
            EXPECT_GE(rgb[k], low[k]) << parts << " channel " << k;
            EXPECT_LE(rgb[k], high[k]) << parts << " channel " << k;
        }
        anyHue = anyHue || rgb[0] != rgb[1] || rgb[1] != rgb[2];
        ++parts;
    });
    EXPECT_GT(parts, 0u);
    EXPECT_TRUE(anyHue);
    return parts;
}

TEST(BotColour, EveryBundledAndFixtureBotFileGrowsInColour) {
    for (const char* file : {"tests/data/bots/grow/line.kvtd", "tests/data/bots/grow/mirror.kvtd",
                             "tests/data/bots/grow/octants.kvtd", "gizmos/sprout.kvtd"}) {
        SCOPED_TRACE(file);
        PresetDocument scene;
        std::string failure;
        const std::unique_ptr<QToadObj> bot =
            LoadBotFile(scene.document, ProjectPath(file), &failure);
        ASSERT_NE(bot, nullptr) << failure;
        ExpectColouredFromPreset(*bot);
    }
}

TEST(BotColour, EveryFixtureSceneBotGrowsInColour) {
    for (const char* file :
         {"tests/data/bots/regen/line_two_seeds.kvr", "tests/data/bots/regen/mirror.kvr",
          "tests/data/bots/regen/duct.kvr"}) {
        SCOPED_TRACE(file);
        PresetDocument scene;
        ASSERT_EQ(LoadSceneFile(scene.document, ProjectPath(file)), SceneLoaded);
        ASSERT_NE(scene.document.BotList(), nullptr);
        ASSERT_FALSE(scene.document.BotList()->Bots().empty());
        for (QToadObj* bot : scene.document.BotList()->Bots()) ExpectColouredFromPreset(*bot);
    }
}

// Without the preset folder there is no picture to take: the bot keeps no gradient.
TEST(BotColour, ADocumentWithoutPresetsGivesNoGradient) {
    QDocumentBase document;
    document.Engine()->shapeFolder = ProjectPath("no-such-folder");
    std::string failure;
    const std::unique_ptr<QToadObj> bot =
        LoadBotFile(document, ProjectPath("tests/data/bots/grow/line.kvtd"), &failure);
    ASSERT_NE(bot, nullptr) << failure;
    EXPECT_EQ(bot->bufferC, nullptr);
}

// The presets are the files' pictures in name order, at the engine's picture size.
TEST(BotColour, PresetsAreTheGradientFilesInNameOrder) {
    const std::vector<GradientPicture> presets = LoadPresetGradients(ProjectPath("shapes"));
    ASSERT_EQ(presets.size(), 6u);
    for (const GradientPicture& picture : presets) {
        EXPECT_EQ(picture.width, 94);
        EXPECT_EQ(picture.height, 16);
    }
    // Gradient-02 runs from sea blue at the left to sand at the right (red byte lowest).
    const std::uint32_t left = presets[0].pixels[0];
    const std::uint32_t right = presets[0].pixels[93];
    EXPECT_EQ(left & 0xFFu, 0x1Fu);
    EXPECT_EQ(right & 0xFFu, 0xF2u);
}

}  // namespace bot_colour_test
