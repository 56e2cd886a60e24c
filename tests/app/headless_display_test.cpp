/*
 * Tests of the headless display, which writes each shown frame as a numbered TIFF file in its
 * folder. A frame is filled through the store FrameStore returns, shown by UpdateLayeredWindow,
 * ended by FrameTickEnded and waited for by FlushFrames, in that order on each tick. The tests
 * check that the files decode back to the shown words, that they match TiffFrameWriter's bytes,
 * that the folder appears only with the first frame, and that a file that fails ends the run with
 * its path and the writer's reason. The last tests run the player binary headless through the
 * shell and check when OpenPlayerDisplay falls back to the headless display.
 */
#include "app/headless_display.h"

#include "app/player_display.h"
#include "core/private_block.h"
#include "imaging/image_file.h"
#include "support/temp_folder.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

TEST(HeadlessDisplay, WritesEachFrameAsAPremultipliedImage) {
    TempFolder folder;
    HeadlessDisplay display(folder.Str());
    // Each word already has colour channels no greater than its alpha; for example, 0x80400000 has
    // red 0x40 under alpha 0x80. Loading the file must report it as premultiplied and give the
    // same words back.
    const std::vector<std::uint32_t> frames[2] = {
        {0xFF112233, 0x80400000, 0x00000000, 0x40102030},
        {0xA0A0A0A0, 0xFF000000, 0x01010101, 0xFFFFFFFF},
    };
    for (int f = 0; f < 2; ++f) {
        SCOPED_TRACE(f);
        // The store is asked for again on every frame. The loop keeps the order store, update,
        // tick end, flush, so each file is complete before it is read back.
        auto store = display.FrameStore(2, 2);
        ASSERT_EQ(store.size(), 4u);
        std::copy(frames[f].begin(), frames[f].end(), store.begin());
        ASSERT_TRUE(display.UpdateLayeredWindow(7, 9));
        EXPECT_EQ(display.FrameCount(), f + 1);
        ASSERT_TRUE(display.FrameTickEnded()) << display.LastError();
        ASSERT_TRUE(display.FlushFrames()) << display.LastError();
        EXPECT_EQ(display.WrittenCount(), f + 1);
        // Files are numbered from 1 with six digits, so the second frame's file is
        // frame_000002.tif.
        const std::string expectedPath =
            folder.Str() + (f == 0 ? "/frame_000001.tif" : "/frame_000002.tif");
        EXPECT_EQ(display.LastFramePath(), expectedPath);

        std::int32_t width = 0;
        std::int32_t height = 0;
        std::int32_t stride = 0;
        std::uint8_t* pixels = nullptr;
        bool premultiplied = false;
        std::string error;
        ASSERT_EQ(LoadImageFile("argb", width, pixels, expectedPath, nullptr, 0, premultiplied,
                                height, stride, error),
                  ImageFileOk)
            << error;
        // The loaded pixels are handed to a PrivateBlockPtr for the rest of the iteration.
        PrivateBlockPtr<std::uint8_t> owner(pixels);
        EXPECT_TRUE(premultiplied);
        ASSERT_EQ(width, 2);
        ASSERT_EQ(height, 2);
        const auto* words = reinterpret_cast<const std::uint32_t*>(pixels);
        EXPECT_EQ(std::vector<std::uint32_t>(words, words + 4), frames[f]);
    }
    // The window was placed at (7, 9) with a 2 by 2 frame, so its bottom is 9 + 2 = 11.
    EXPECT_EQ(display.WindowRect().left, 7);
    EXPECT_EQ(display.WindowRect().bottom, 11);
}

// Each frame file holds the bytes the frame writer writes for the same words, through a
// change of size in the middle of the run.
TEST(HeadlessDisplay, FramesHaveTheBytesOfTheFrameWriter) {
    TempFolder folder;
    HeadlessDisplay display(folder.Str());
    // The third frame is 7 by 3, between frames of 40 by 30, so the run changes size and then
    // changes back.
    const std::int32_t sizes[][2] = {{40, 30}, {40, 30}, {7, 3}, {40, 30}};
    for (std::int32_t f = 0; f < 4; ++f) {
        SCOPED_TRACE(f);
        const auto [width, height] = sizes[f];
        auto store = display.FrameStore(width, height);
        for (std::size_t i = 0; i < store.size(); ++i) {
            // Alpha depends on both the pixel index and the frame number, so no two frames hold
            // the same words.
            const auto alpha = static_cast<std::uint32_t>((i * 7 + f * 50) & 0xFF);
            store[i] = alpha << 24 | static_cast<std::uint32_t>(i * 2654435761u * (f + 1)) %
                                         ((alpha + 1) * 0x010101u);
        }
        ASSERT_TRUE(display.UpdateLayeredWindow(0, 0));
        ASSERT_TRUE(display.FrameTickEnded()) << display.LastError();
        ASSERT_TRUE(display.FlushFrames()) << display.LastError();
        // A copy of the shown words is written again through a writer of its own, with a stride of
        // 4 bytes a pixel.
        std::vector<std::uint32_t> words = display.LastFrame();
        auto* pixels = reinterpret_cast<std::uint8_t*>(words.data());
        const std::string saved = folder.Str() + "/saved.tif";
        std::string error;
        ASSERT_EQ(TiffFrameWriter().Write(pixels, width, height, 4 * width, saved, error),
                  ImageFileOk)
            << error;
        const auto bytesOf = [](const std::string& path) {
            std::ifstream in(path, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        const std::string frame = bytesOf(display.LastFramePath());
        EXPECT_FALSE(frame.empty());
        EXPECT_TRUE(frame == bytesOf(saved));
    }
}

TEST(HeadlessDisplay, TheFolderIsMadeWithTheFirstFrameOnly) {
    TempFolder folder;
    const std::string frames = folder.Str() + "/run/frames";
    HeadlessDisplay display(frames);
    // UpdateLayeredWindow fails here because FrameStore has not yet been called, so there is
    // nothing to show.
    EXPECT_FALSE(display.UpdateLayeredWindow(0, 0));  // no frame store yet
    EXPECT_TRUE(display.FrameTickEnded());            // nothing shown: nothing written
    // Neither the frames folder nor its parent run folder exists until a frame is written.
    EXPECT_FALSE(std::filesystem::exists(folder.Str() + "/run"));
    display.FrameStore(1, 1)[0] = 0xFF000000;
    ASSERT_TRUE(display.UpdateLayeredWindow(0, 0));
    ASSERT_TRUE(display.FrameTickEnded()) << display.LastError();
    ASSERT_TRUE(display.FlushFrames()) << display.LastError();
    EXPECT_TRUE(std::filesystem::exists(frames + "/frame_000001.tif"));
}

TEST(HeadlessDisplay, AFrameThatCannotBeWrittenIsReported) {
    TempFolder folder;
    std::FILE* file = std::fopen((folder.Str() + "/plain").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    struct Case {
        std::string folder;
        std::string expected;
    };
    // Both cases fail to make the folder: the first because a file stands in the path, the second
    // because /proc takes no new folders.
    const Case cases[] = {
        {folder.Str() + "/plain/frames", "cannot make"},  // a file where a folder should be
        {"/proc/frames", "cannot make"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        HeadlessDisplay display(c.folder);
        display.FrameStore(1, 1)[0] = 0xFF000000;
        ASSERT_TRUE(display.UpdateLayeredWindow(0, 0));
        EXPECT_FALSE(display.FrameTickEnded());
        EXPECT_FALSE(display.FlushFrames());
        EXPECT_NE(display.LastError().find(c.expected), std::string::npos) << display.LastError();
        EXPECT_NE(display.LastError().find(c.folder), std::string::npos) << display.LastError();
        EXPECT_EQ(display.WrittenCount(), 0);
        // The frame stays as the last frame even though it was never written.
        EXPECT_EQ(display.LastFrame(), std::vector<std::uint32_t>{0xFF000000});
    }
}

// The reason a frame writer gives for a file it cannot write at path.
std::string ReasonWritingTo(const std::string& path) {
    // A single black pixel is written with a stride of 0, so the only thing that can fail is the
    // path.
    std::string reason;
    const std::uint32_t pixel = 0xFF000000;
    const std::int32_t result = TiffFrameWriter().Write(
        reinterpret_cast<const std::uint8_t*>(&pixel), 1, 1, 0, path, reason);
    EXPECT_NE(result, ImageFileOk) << path;
    return reason;
}

// A file that cannot be written ends the run, on the tick it is found or at the flush, with
// the message the frame's writer gives after its path; the frames before it are written.
TEST(HeadlessDisplay, AFileThatCannotBeWrittenEndsTheRunWithItsMessage) {
    // With 0 writers the frames are written on the playing thread, and with 2 writers they are
    // written by workers. The writer count is passed as the last argument of the constructor.
    for (const std::int32_t writerCount : {0, 2}) {
        SCOPED_TRACE(writerCount);
        TempFolder folder;
        const std::string failingPath = folder.MakeFolder("frame_000003.tif");
        const std::string reason = ReasonWritingTo(failingPath);
        HeadlessDisplay display(folder.Str(), 1024, 768, writerCount);
        std::int32_t tick = 0;
        bool isRunning = true;
        // With workers, the failure may be learned some ticks after frame 3 is handed over, so the
        // loop allows up to 20 ticks.
        for (; tick < 20 && isRunning; ++tick) {
            // The tick goes into the low byte of the first word so every frame differs.
            display.FrameStore(3, 2)[0] = 0xFF000000u | static_cast<std::uint32_t>(tick);
            ASSERT_TRUE(display.UpdateLayeredWindow(0, 0));
            isRunning = display.FrameTickEnded();
        }
        // Writing on the playing thread stops on the failing frame's own tick.
        if (writerCount == 0) {
            EXPECT_EQ(tick, 3);
        }
        EXPECT_LT(tick, 20);
        EXPECT_FALSE(display.FlushFrames());
        EXPECT_EQ(display.LastError(), failingPath + ": " + reason);
        // Frames 1 and 2 are written; frame 3's path is a folder, which is why it still shows in
        // the listing.
        EXPECT_EQ(display.WrittenCount(), 2);
        EXPECT_EQ(display.LastFramePath(), folder.Str() + "/frame_000002.tif");
        EXPECT_EQ(folder.Names(), (std::vector<std::string>{"frame_000001.tif", "frame_000002.tif",
                                                            "frame_000003.tif"}));
    }
}

// The player as a user runs it headless, through the end of its run.
struct PlayerRun {
    int status = -1;
    std::string output;
    std::string errors;
};

PlayerRun RunPlayer(const TempFolder& scratch, const std::string& arguments) {
    const std::string out = scratch.Str() + "/stdout.txt";
    const std::string err = scratch.Str() + "/stderr.txt";
    // The paths are quoted for the shell, and the output and errors go to files in the scratch
    // folder so they can be read after the run.
    const std::string command = std::string("'") + ORBELLE_PLAYER_PATH + "' '" +
                                ORBELLE_PROJECT_DIR + "/gizmos/demo.kvp' --headless --mute " +
                                arguments + " > '" + out + "' 2> '" + err + "'";
    const int status = std::system(command.c_str());
    const auto textOf = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The status is -1 when the shell did not exit normally, for example when it was killed by a
    // signal.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, textOf(out), textOf(err)};
}

TEST(HeadlessDisplay, ThePlayerLeavesADecodableFileForEveryFrame) {
    TempFolder scratch;
    const std::string frames = scratch.Str() + "/frames";
    const PlayerRun run = RunPlayer(scratch, "--frames 12 --out '" + frames + "'");
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.output.find("played 12 frames"), std::string::npos) << run.output;
    // Exactly the frames played, each a whole file that decodes.
    std::vector<std::string> expected;
    for (std::int32_t f = 1; f <= 12; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06d.tif", f);
        expected.push_back(name);
        // A nonzero checksum is taken to mean that the whole file decodes.
        EXPECT_NE(ImageFileChecksum(frames + "/" + name), 0u) << name;
    }
    EXPECT_EQ(scratch.Names("frames"), expected);
}

TEST(HeadlessDisplay, ThePlayerStopsAtAFrameThatCannotBeWrittenWithItsMessage) {
    TempFolder scratch;
    const std::string frames = scratch.MakeFolder("frames");
    const std::string failingPath = scratch.MakeFolder("frames/frame_000005.tif");
    const std::string reason = ReasonWritingTo(failingPath);
    // The run asks for 40 frames and stops at the fifth: the exit status is 1, the error line is
    // prefixed with "orbelle: ", and the frames written are still reported.
    const PlayerRun run = RunPlayer(scratch, "--frames 40 --out '" + frames + "'");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "orbelle: " + failingPath + ": " + reason + "\n");
    // The run still says what it did write before the frame that failed.
    EXPECT_EQ(run.output, "orbelle: wrote 4 frames to " + frames + "\n");
    EXPECT_EQ(scratch.Names("frames"),
              (std::vector<std::string>{"frame_000001.tif", "frame_000002.tif", "frame_000003.tif",
                                        "frame_000004.tif", "frame_000005.tif"}));
}

TEST(HeadlessDisplay, ChosenWhenAskedForOrWhenNoDisplayOpens) {
    // The true here asks for headless directly, and a reason must still be given.
    const PlayerDisplay asked = OpenPlayerDisplay({true, ""});
    ASSERT_NE(asked.display, nullptr);
    EXPECT_TRUE(asked.isHeadless);
    EXPECT_FALSE(asked.reason.empty());

    const char* saved = std::getenv("DISPLAY");
    const std::string savedDisplay = saved != nullptr ? saved : "";
    // No server is expected on :9876, so opening a real display fails and the headless display is
    // chosen instead.
    setenv("DISPLAY", ":9876", 1);
    const PlayerDisplay fallback = OpenPlayerDisplay({false, ""});
    // DISPLAY is restored before any assertion, so a failing ASSERT cannot leave the other tests
    // with the changed value.
    if (saved != nullptr) {
        setenv("DISPLAY", savedDisplay.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
    ASSERT_NE(fallback.display, nullptr);
    EXPECT_TRUE(fallback.isHeadless);
    EXPECT_NE(fallback.reason.find("display"), std::string::npos);
    // The fallback display reports exactly one monitor.
    EXPECT_EQ(fallback.display->Monitors().size(), 1u);
}

}  // namespace
