// The game's first frame with many extra parts beside the plain game's, in one run: the game
// gizmo with N more copies of one of its boxes (180 x 40 x 35, turned about the upright at
// random) spread over its deck on a jittered grid, loaded and drawn once headless as the player
// does it, smooth edges and shadows on. The ratio says how the first frame grows with the
// parts; tools/extra_boxes.py writes the same kind of scene for the player itself.

#include "app/headless_display.h"
#include "app/player_app.h"
#include "app/player_dialogs.h"
#include "core/xml_values.h"
#include "peer_ratio.h"
#include "platform/file_bytes.h"
#include "support/test_paths.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

const std::string PlainGame = std::string(ORBELLE_BENCH_DATA_DIR) + "/../../gizmos/game.kvp";

// The game with extraBoxes copies of its box of part id 15 standing on the deck (part 2: 600
// wide, 644.64 deep, 20 thick, its centre at y 38.51 and z 10, tilted -0.12 about x), in the
// default group with no game settings; empty when the game cannot be read.
std::string GameWithExtraBoxes(int extraBoxes) {
    FileBytes file;
    if (file.Read(PlainGame) != FileOpenError::None) return {};
    std::string text(file.Bytes().begin(), file.Bytes().end());
    const auto f = [](double v) { return FloatToBase64(static_cast<float>(v)); };
    constexpr double DeckWide = 600.0, DeckDeep = 644.64, DeckY = 38.51, DeckZ = 10.0;
    constexpr double Tilt = -0.12, Lift = 10.0 + 20.0;  // half the deck's and the box's height
    std::mt19937 random(static_cast<std::uint32_t>(extraBoxes));
    std::uniform_real_distribution<double> jitter(0.1, 0.9), turn(-3.14159, 3.14159);
    const int side = std::max(1, static_cast<int>(std::ceil(std::sqrt(extraBoxes))));
    std::string boxes;
    for (int i = 0; i < extraBoxes; ++i) {
        const double x = ((i % side) + jitter(random)) / side - 0.5;
        const double z = ((i / side) + jitter(random)) / side - 0.5;
        const double along = z * DeckDeep;
        boxes += "<Obj o=\"3\" f=\"0\" g=\"" + std::to_string(20 + i) +
                 "\" c=\"3190864\" n=\"3\" e=\"0\" px=\"" + f(x * DeckWide) + "\" py=\"" +
                 f(DeckY + Lift * std::cos(Tilt) - along * std::sin(Tilt)) + "\" pz=\"" +
                 f(DeckZ + along * std::cos(Tilt) + Lift * std::sin(Tilt)) + "\" rx=\"" + f(0.0) +
                 "\" ry=\"" + f(turn(random)) + "\" rz=\"" + f(0.0) + "\" gi=\"0\" t=\"\"><P>" +
                 f(180.0) + "</P><P>" + f(40.0) + "</P><P>" + f(35.0) + "</P></Obj>\r\n";
    }
    text.insert(text.find("</KVR>"), boxes);
    return text;
}

// Loads the gizmo at path headless, muted, and draws its first frame.
void PlayFirstFrame(const std::string& path) {
    HeadlessDisplay display("");
    ConsoleDialogs dialogs;
    PlayerApp app(display, dialogs, true);
    PlayerOptions options;
    options.gizmoPath = path;
    options.isGizmoNamed = true;
    options.isMuted = true;
    app.InitInstance(options);
    app.Run(1, {});
}

void BM_GameFirstFrameExtraBoxesBesidePlain(benchmark::State& state) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("orbelle-extra-boxes-" + std::to_string(::getpid()) + ".kvp"))
                                 .string();
    const std::string text = GameWithExtraBoxes(static_cast<int>(state.range(0)));
    if (text.empty() || !(std::ofstream(path, std::ios::binary) << text)) {
        state.SkipWithError("cannot write the game with extra boxes");
        return;
    }
    RunBesidePeer(
        state, [&] { PlayFirstFrame(path); }, [&] { PlayFirstFrame(PlainGame); });
    state.counters["extra_boxes"] = static_cast<double>(state.range(0));
    std::filesystem::remove(path);
}
BENCHMARK(BM_GameFirstFrameExtraBoxesBesidePlain)
    ->Arg(1000)
    ->Arg(3000)
    ->UseManualTime()
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond);

}  // namespace
