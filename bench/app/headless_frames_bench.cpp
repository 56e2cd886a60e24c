// Headless play writing its frames, beside its peers in one run: a frame of the game gizmo
// written as a deflate TIFF file beside libtiff writing the same picture with the same tags
// (and the general image save, LZW-coded, beside libtiff writing LZW), and 300 frames of
// headless play with files beside the same play keeping its frames in memory.

#include "app/headless_display.h"
#include "app/player_app.h"
#include "app/player_dialogs.h"
#include "imaging/image_file.h"
#include "peer_ratio.h"
#include "support/libtiff_frame_file.h"
#include "support/test_paths.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::string GameGizmo = std::string(ORBELLE_BENCH_DATA_DIR) + "/../../gizmos/game.kvp";

// A folder of its own under the system's temporary folder, removed at the end.
struct BenchFolder {
    BenchFolder()
        : path(std::filesystem::temp_directory_path() /
               ("orbelle-frames-bench-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path);
    }
    ~BenchFolder() {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
    std::string File(const char* name) const { return (path / name).string(); }
    std::filesystem::path path;
};

// The game playing headless from its start, muted, as the player plays it without a window.
struct GamePlayer {
    explicit GamePlayer(std::string folder)
        : display(std::move(folder)), app(display, dialogs, true) {
        PlayerOptions options;
        options.gizmoPath = GameGizmo;
        options.isGizmoNamed = true;
        options.isMuted = true;
        app.InitInstance(options);
    }
    HeadlessDisplay display;
    ConsoleDialogs dialogs;
    PlayerApp app;
};

// A frame of the game in play (premultiplied "argb" words as the display writes them).
struct GameFrame {
    std::vector<std::uint32_t> words;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

GameFrame PlayedFrame() {
    GamePlayer game("");
    game.app.Run(60, {});
    GameFrame frame;
    frame.words = game.display.LastFrame();
    const ScreenRect rect = game.display.WindowRect();
    frame.width = rect.right - rect.left;
    frame.height = rect.bottom - rect.top;
    return frame;
}

// Runs writeFrame (given the frame) beside libtiff writing the same picture with the same
// coding.
template <class Write>
void FrameWriteBesideLibtiff(benchmark::State& state, std::uint16_t compression,
                             Write&& writeFrame) {
    const GameFrame frame = PlayedFrame();
    if (frame.words.empty()) {
        state.SkipWithError("the game gizmo showed no frame");
        return;
    }
    const auto* pixels = reinterpret_cast<const std::uint8_t*>(frame.words.data());
    std::vector<std::uint8_t> rgba(4 * frame.words.size());
    ConvertChannelOrder("argb", "abgr", pixels, rgba.data(), frame.width, frame.height,
                        4 * frame.width);
    BenchFolder folder;
    const std::string ours = folder.File("ours.tif");
    const std::string peer = folder.File("peer.tif");
    RunBesidePeer(
        state, [&] { writeFrame(frame, ours); },
        [&] { WriteFrameWithLibtiff(peer, rgba, frame.width, frame.height, compression); });
    state.counters["pixels"] = static_cast<double>(frame.words.size());
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(ours));
}

void BM_TiffFrameWriteBesideLibtiff(benchmark::State& state) {
    FrameWriteBesideLibtiff(
        state, COMPRESSION_ADOBE_DEFLATE, [&](const GameFrame& frame, const std::string& path) {
            // A writer of its own each time: one that keeps its last frame would find every
            // strip unchanged and code none.
            TiffFrameWriter writer;
            std::string error;
            const std::int32_t result =
                writer.Write(reinterpret_cast<const std::uint8_t*>(frame.words.data()), frame.width,
                             frame.height, 4 * frame.width, path, error);
            if (result != ImageFileOk) state.SkipWithError(error.c_str());
        });
}
BENCHMARK(BM_TiffFrameWriteBesideLibtiff)->UseManualTime()->Unit(benchmark::kMillisecond);

// The general save, which flushes every file to disk, as frames were written before.
void BM_SaveImageFileFrameBesideLibtiff(benchmark::State& state) {
    FrameWriteBesideLibtiff(
        state, COMPRESSION_LZW, [&](const GameFrame& frame, const std::string& path) {
            std::string error;
            auto* pixels =
                reinterpret_cast<std::uint8_t*>(const_cast<std::uint32_t*>(frame.words.data()));
            const std::int32_t result = SaveImageFile(
                pixels, frame.width, frame.height, path,
                {.lzw = true, .alpha = true, .premultiplied = true, .srcStride = 4 * frame.width},
                error);
            if (result != ImageFileOk) state.SkipWithError(error.c_str());
        });
}
BENCHMARK(BM_SaveImageFileFrameBesideLibtiff)->UseManualTime()->Unit(benchmark::kMillisecond);

// 300 frames of the game from its load, headless: writing a file a frame, beside keeping the
// frames in memory. Both start by loading the gizmo, as the player does. The files are written
// on the display's writer threads beside play; the run's end (PlayerApp::Run) waits for every
// one of them, so the timed part holds them all, as the player's process does before it exits.
void BM_HeadlessGame300FramesBesideInMemory(benchmark::State& state) {
    constexpr std::int32_t Frames = 300;
    BenchFolder folder;
    std::int32_t written = 0;
    RunBesidePeer(
        state,
        [&] {
            GamePlayer game(folder.File("frames"));
            game.app.Run(Frames, {});
            written = game.display.WrittenCount();
        },
        [&] {
            GamePlayer game("");
            game.app.Run(Frames, {});
        });
    if (written != Frames) state.SkipWithError("the game did not write a file every frame");
    state.counters["frames"] = written;
}
BENCHMARK(BM_HeadlessGame300FramesBesideInMemory)
    ->UseManualTime()
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond);

}  // namespace
