// The frame modeller-run writes, with the tool run as a user runs it: after a script it shows
// the document as it stands, held to a fresh render of the saved document made here (a whole
// render after the load command, as a modeller opening the file draws it).

#include "core/private_heap.h"
#include "imaging/image_file.h"
#include "modeller/command_table.h"
#include "support/temp_folder.h"
#include "support/test_paths.h"
#include "undo_round_trip.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using modeller_test::ModellerScene;

constexpr std::int32_t FrameWidth = 320;
constexpr std::int32_t FrameHeight = 240;

// 49 balls, 7 by 7; the middle one shows at pixel (160, 120), its neighbours 30 pixels apart.
const std::string BallGrid = std::string(ORBELLE_TEST_DATA_DIR) + "/ball_grid.kvr";

// Runs modeller-run in folder on script with arguments; returns the exit status and what it
// wrote to its error stream.
struct ToolRun {
    int status = -1;
    std::string errors;
};

ToolRun RunModeller(const TempFolder& folder, const std::string& arguments,
                    const std::string& script) {
    const std::string scriptPath = folder.WriteFile("run.script", script);
    const std::string errPath = folder.File("err.txt");
    const std::string command = "cd '" + folder.Str() + "' && '" + ORBELLE_MODELLER_RUN_PATH +
                                "' " + arguments + " '" + scriptPath + "' > /dev/null 2> '" +
                                errPath + "'";
    const int status = std::system(command.c_str());
    ToolRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(errPath, std::ios::binary);
    run.errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
}

// The pixel words of an image file (0xAARRGGBB), empty when it cannot be read.
std::vector<std::uint32_t> ReadFrame(const std::string& path, std::int32_t& width,
                                     std::int32_t& height) {
    std::uint8_t* pixels = nullptr;
    std::int32_t stride = 0;
    bool premultiplied = false;
    std::string error;
    if (LoadImageFile("argb", width, pixels, path, nullptr, 0, premultiplied, height, stride,
                      error) != ImageFileOk) {
        ADD_FAILURE() << path << ": " << error;
        return {};
    }
    PrivateBlockPtr<std::uint8_t> owner(pixels);
    const auto* words = reinterpret_cast<const std::uint32_t*>(pixels);
    return {words, words + static_cast<std::size_t>(width) * static_cast<std::size_t>(height)};
}

// A fresh modeller document at the tool's size, with the overlay the tool makes, its view
// drawn whole: the scene at path loaded through the load command (which draws it), or with
// no path the new document drawn.
std::vector<std::uint32_t> FreshRender(const std::string& path) {
    ModellerScene scene(FrameWidth, FrameHeight);
    scene.view.CreateSecondaryScene(true);
    if (path.empty()) {
        scene.view.RedrawAll(false);
    } else {
        KVEvent load;
        load.type = EventLoadFile;
        load.payloads.push_back(std::make_unique<EventPayload>(path));
        EXPECT_EQ(scene.Send(load), 0) << load.replyText;
    }
    return scene.pixels;
}

// The largest difference of one channel (alpha included) between two frames of one size.
std::int32_t LargestDifference(const std::vector<std::uint32_t>& a,
                               const std::vector<std::uint32_t>& b) {
    if (a.size() != b.size()) return 256;
    std::int32_t largest = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (const std::int32_t shift : {0, 8, 16, 24}) {
            const auto x = static_cast<std::int32_t>((a[i] >> shift) & 0xFFu);
            const auto y = static_cast<std::int32_t>((b[i] >> shift) & 0xFFu);
            largest = std::max(largest, std::abs(x - y));
        }
    }
    return largest;
}

// A move of one ball (picked by a click of the selection tool) and of all 49, 100 pixels to the
// right from the middle ball, which then overlaps the balls it passes and lands on: the frame
// at the end is the saved scene's picture to within one level (the selection cleared, so that
// no marks show), and the move is there to see.
TEST(ModellerRunFrames, AMovedSelectionIsDrawnWhereTheSavedSceneHasIt) {
    const std::vector<std::uint32_t> before = FreshRender(BallGrid);
    const struct {
        const char* name;
        const char* selection;
    } cases[] = {
        {"one ball", "tool 105\npress x=160 y=120\nrelease x=160 y=120\n"},
        {"49 balls", "KVSelectAll\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string script = std::string(c.selection) +
                                   "tool 103\npress x=160 y=120\ndrag x=210 y=120\n"
                                   "drag x=260 y=120\nrelease x=260 y=120\nKVSelectNone\n";
        const ToolRun run = RunModeller(
            folder, "--scene '" + BallGrid + "' --save saved.kvr --frame moved.tif", script);
        ASSERT_EQ(run.status, 0) << run.errors;
        std::int32_t width = 0;
        std::int32_t height = 0;
        const std::vector<std::uint32_t> moved = ReadFrame(folder.File("moved.tif"), width, height);
        ASSERT_EQ(width, FrameWidth);
        ASSERT_EQ(height, FrameHeight);
        const std::vector<std::uint32_t> fresh = FreshRender(folder.File("saved.kvr"));
        EXPECT_LE(LargestDifference(moved, fresh), 1);
        EXPECT_GT(LargestDifference(fresh, before), 64) << "the saved scene has nothing moved";
    }
}

// A script that draws nothing still gives a picture of the document (here the new document's
// empty view in the display colour), not the untouched pixels of a view nothing drew.
TEST(ModellerRunFrames, AScriptThatDrawsNothingGivesTheDocumentsPicture) {
    TempFolder folder;
    const ToolRun run = RunModeller(folder, "--frame out.tif", "# nothing is drawn\n");
    ASSERT_EQ(run.status, 0) << run.errors;
    std::int32_t width = 0;
    std::int32_t height = 0;
    const std::vector<std::uint32_t> frame = ReadFrame(folder.File("out.tif"), width, height);
    ASSERT_EQ(width, FrameWidth);
    EXPECT_LE(LargestDifference(frame, FreshRender("")), 1);
}

}  // namespace
