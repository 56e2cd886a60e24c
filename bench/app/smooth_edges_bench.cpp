// What smooth edges cost the player, beside the same work point-sampled in one run: a whole
// frame of a bundled gizmo's scene with the pixel pass's refinement beside the frame without it
// (the quick look's point samples), and a tick (simulation, incremental frame and presentation)
// with the refinement beside the tick without it. Arg: 0 the showcase, 1 the demo, 2 the game.

#include "gizmo/gizmo_scene.h"
#include "headless_player.h"
#include "peer_ratio.h"
#include "support/test_paths.h"
#include "view/q_render_view.h"

#include <benchmark/benchmark.h>

#include <array>
#include <functional>
#include <string>

namespace {

const std::array<std::string, 3> Gizmos = {
    std::string(ORBELLE_BENCH_DATA_DIR) + "/../../gizmos/showcase.kvp",
    std::string(ORBELLE_BENCH_DATA_DIR) + "/../../gizmos/demo.kvp",
    std::string(ORBELLE_BENCH_DATA_DIR) + "/../../gizmos/game.kvp"};

// Plays the benchmark's gizmo and runs work(player, refined) beside work(player, unrefined).
void RunSmoothBesidePlain(benchmark::State& state,
                          const std::function<void(HeadlessPlayer&, bool)>& work) {
    HeadlessPlayer player(Gizmos[static_cast<std::size_t>(state.range(0))]);
    if (player.app.Scene().active == 0) {
        state.SkipWithError("the gizmo did not load");
        return;
    }
    RunBesidePeer(
        state, [&] { work(player, true); }, [&] { work(player, false); });
    const QRenderView& view = *player.app.Scene().view;
    state.counters["pixels"] =
        static_cast<double>(view.frameSettings.renderWidth) * view.frameSettings.renderHeight;
}

void BM_WholeFrameSmoothEdgesBesidePointSamples(benchmark::State& state) {
    RunSmoothBesidePlain(state, [](HeadlessPlayer& player, bool isRefined) {
        QRenderView& view = *player.app.Scene().view;
        view.drawState.isWireframe = !isRefined;
        view.RenderDocument();
        view.drawState.isWireframe = false;
    });
}
BENCHMARK(BM_WholeFrameSmoothEdgesBesidePointSamples)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_TickSmoothEdgesBesidePointSamples(benchmark::State& state) {
    // The incremental frames refine or not as the switch stands at each tick.
    RunSmoothBesidePlain(state, [](HeadlessPlayer& player, bool isRefined) {
        player.app.Scene().view->edges.isRefined = isRefined;
        player.app.Run(1, {});
        player.app.Scene().view->edges.isRefined = true;
    });
}
BENCHMARK(BM_TickSmoothEdgesBesidePointSamples)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
