// Every bundled and fixture bot grows in colour: read by a document that finds the bundled
// preset folder, a bot without a gradient of its own takes the preset its gradient value
// names, and each part's colour is a blend of two pixels of that picture (checked against
// the picture decoded here from the preset file, not against a stored output).

#include "bots/breeding.h"
#include "bots/growth_run.h"
#include "bots/sproutling_engine.h"
#include "core/byte_order.h"
#include "geometry/part_block.h"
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
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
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

// The preset picture the bot's gradient value names, or none.
std::optional<GradientPicture> PresetOf(const QToadObj& bot) {
    std::vector<GradientPicture> presets = LoadPresetGradients(ProjectPath("shapes"));
    const auto g = static_cast<std::size_t>(std::trunc(bot.kvfValues[9]));
    if (g < 2 || g - 2 >= presets.size()) return std::nullopt;
    return std::move(presets[g - 2]);
}

// Channel k (0 red, 1 green, 2 blue) of a picture pixel: the engine's byte k of the pixel.
int PixelChannel(const GradientPicture& picture, std::int32_t x, std::int32_t y, int k) {
    return static_cast<int>(
        (picture.pixels[static_cast<std::size_t>(y * picture.width + x)] >> (8 * k)) & 0xFF);
}

// Whether colour (0xRRGGBB) is the blend of one pixel of column c and one of column c + 1 by
// fraction f, each channel truncated: the row of each pixel is a random draw, so every pair of
// rows is tried.
bool IsColumnBlend(const GradientPicture& picture, std::int32_t c, double f, std::uint32_t colour) {
    for (std::int32_t y1 = 0; y1 < picture.height; ++y1) {
        for (std::int32_t y2 = 0; y2 < picture.height; ++y2) {
            bool same = true;
            for (int k = 0; k < 3 && same; ++k) {
                const double v = PixelChannel(picture, c + 1, y2, k) * f +
                                 PixelChannel(picture, c, y1, k) * (1.0 - f);
                same = static_cast<std::uint32_t>(v) == ((colour >> (16 - 8 * k)) & 0xFF);
            }
            if (same) return true;
        }
    }
    return false;
}

// The column whose pixels (any row) lie nearest to colour (0xRRGGBB).
std::int32_t NearestColumn(const GradientPicture& picture, std::uint32_t colour) {
    std::int32_t best = 0;
    int bestDistance = 1 << 30;
    for (std::int32_t y = 0; y < picture.height; ++y) {
        for (std::int32_t x = 0; x < picture.width; ++x) {
            int distance = 0;
            for (int k = 0; k < 3; ++k) {
                const int d = PixelChannel(picture, x, y, k) -
                              static_cast<int>((colour >> (16 - 8 * k)) & 0xFF);
                distance += d * d;
            }
            if (distance < bestDistance) {
                bestDistance = distance;
                best = x;
            }
        }
    }
    return best;
}

// The bundled bot drives its turns (register 10) by a rule that adds the same amount on every
// step, before the step's parts are made, and a part's place along its gradient is its turns
// over 32/94 of a thousand: the whole 0..32 turns span the strip's 94 columns. So each part's
// colour is a blend of columns c and c + 1 by the fraction of that place, with c and the
// fraction worked out here from the rule, and the branches walk from the strip's violet end to
// its orange end.
TEST(BotColour, TheBundledBotsPartsTakeTheGradientPlaceOfTheirTurns) {
    PresetDocument scene;
    std::string failure;
    const std::unique_ptr<QToadObj> bot =
        LoadBotFile(scene.document, ProjectPath("gizmos/sprout.kvtd"), &failure);
    ASSERT_NE(bot, nullptr) << failure;
    const std::optional<GradientPicture> preset = PresetOf(*bot);
    ASSERT_TRUE(preset.has_value());
    const GradientPicture& picture = *preset;
    ASSERT_EQ(picture.width, 94);
    const std::int32_t lastColumn = picture.width - 2;  // the last one with a right neighbour

    bot->LoadIntoEngine();
    SproutlingEngine& engine = *scene.document.Engine();
    // The rule on the turns: target code 12, operation 3 (add the element's value each step).
    double turnsPerStep = 0.0;
    for (std::uint32_t j = 2; j < 22; ++j) {
        if (engine.Param(TableBt, 0, j) == 12.0f && engine.Param(TableVt, 0, j) == 3.0f)
            turnsPerStep = engine.Param(TableDeltaVa, 0, j);
    }
    ASSERT_GT(turnsPerStep, 0.0) << "the bot does not drive its turns";
    const double startTurns = engine.Param(TableDeltaVa, 0, 1);

    const double thousandthsPerColumn = 32.0 / 94 * 1000.0;
    std::set<std::int32_t> columns;
    std::map<std::uint32_t, std::vector<std::int32_t>> branchColumns;
    std::size_t parts = 0;
    RunBotGrowth(engine, [&](const std::uint8_t* record, std::int32_t step) {
        const double place = (startTurns + step * turnsPerStep) / thousandthsPerColumn;
        const std::int32_t c = std::clamp(static_cast<std::int32_t>(place), 0, lastColumn);
        const double f = place - std::trunc(place);
        const std::uint32_t colour = LoadU32LE(record + PartRecordColourOffset) & 0xFFFFFF;
        EXPECT_TRUE(IsColumnBlend(picture, c, f, colour))
            << "part " << parts << " step " << step << " column " << c << " colour " << std::hex
            << colour;
        columns.insert(c);
        branchColumns[LoadU32LE(record + PartRecordPartIdOffset)].push_back(c);
        ++parts;
    });
    ASSERT_GT(parts, 0u);
    EXPECT_GE(columns.size(), 8u);
    EXPECT_LE(*columns.begin(), 15);
    EXPECT_EQ(*columns.rbegin(), lastColumn);
    for (const auto& [id, along] : branchColumns) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(std::is_sorted(along.begin(), along.end()));
        EXPECT_LT(along.front(), along.back());
    }
}

// The bundled gizmo as committed: each of the six ducts the regeneration made of the bot's
// branches runs along the gradient, from a piece in the strip's first quarter (violet to
// purple) to one in its last tenth (orange), through columns between.
TEST(BotColour, TheBundledGizmosDuctsRunAlongTheirGradient) {
    PresetDocument scene;
    ASSERT_EQ(LoadSceneFile(scene.document, ProjectPath("gizmos/sprout.kvp")), SceneLoaded);
    ASSERT_NE(scene.document.BotList(), nullptr);
    ASSERT_EQ(scene.document.BotList()->Bots().size(), 1u);
    const QToadObj& bot = *scene.document.BotList()->Bots().front();
    const std::optional<GradientPicture> preset = PresetOf(bot);
    ASSERT_TRUE(preset.has_value());
    const GradientPicture& picture = *preset;

    const std::uint8_t* block = scene.document.PartBlock();
    ASSERT_NE(block, nullptr);
    const std::uint32_t count = LoadU32LE(block + PartBlockPartCountOffset);
    std::map<std::uint32_t, std::set<std::int32_t>> ducts;  // branch id: columns of its pieces
    std::set<std::int32_t> all;
    const std::uint8_t* record = block + PartBlockHeaderBytes;
    for (std::uint32_t i = 0; i < count; ++i, record += PartRecordBytes(record)) {
        const std::uint32_t id = LoadU32LE(record + PartRecordPartIdOffset);
        if (id < 0x8000u) continue;  // the plinth
        const std::int32_t c =
            NearestColumn(picture, LoadU32LE(record + PartRecordColourOffset) & 0xFFFFFF);
        ducts[id].insert(c);
        all.insert(c);
    }
    ASSERT_EQ(ducts.size(), 6u);
    for (const auto& [id, along] : ducts) {
        SCOPED_TRACE(id);
        EXPECT_GE(along.size(), 4u);
        EXPECT_LT(*along.begin(), picture.width / 4);        // violet to purple
        EXPECT_GE(*along.rbegin(), picture.width * 9 / 10);  // orange
    }
    EXPECT_GE(all.size(), 8u);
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
