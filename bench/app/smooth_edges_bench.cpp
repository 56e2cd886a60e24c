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
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace {

const std::array<std::string, 3> Gizmos = {
    std::string(ORBELLE_BENCH_DATA_DIR) + "/../../gizmos/showcase.kvp",
    std::string(ORBELLE_BENCH_DATA_DIR) + "/../../gizmos/demo.kvp",
    std::string(ORBELLE_BENCH_DATA_DIR) + "/../../gizmos/game.kvp"};

// The thread's processor time in seconds: on a shared machine the wall time of a short run
// counts whatever else ran on its core, the processor time only the run's own work.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Runs work and adds the processor time it took to the list.
void TimedOnThread(const std::function<void()>& work, std::vector<double>& seconds) {
    const double start = ThreadSeconds();
    work();
    seconds.push_back(ThreadSeconds() - start);
}

// Plays the benchmark's gizmo and runs work(player, refined) beside work(player, unrefined).
// Besides the wall-time counters, cpu_ratio is the ratio of the median processor times.
void RunSmoothBesidePlain(benchmark::State& state,
                          const std::function<void(HeadlessPlayer&, bool)>& work) {
    HeadlessPlayer player(Gizmos[static_cast<std::size_t>(state.range(0))]);
    if (player.app.Scene().active == 0) {
        state.SkipWithError("the gizmo did not load");
        return;
    }
    std::vector<double> refinedSeconds;
    std::vector<double> plainSeconds;
    RunBesidePeer(
        state, [&] { TimedOnThread([&] { work(player, true); }, refinedSeconds); },
        [&] { TimedOnThread([&] { work(player, false); }, plainSeconds); });
    if (!refinedSeconds.empty()) {
        const double plain = PeerRatioMedian(plainSeconds);
        state.counters["cpu_ms"] = 1e3 * PeerRatioMedian(refinedSeconds);
        state.counters["cpu_peer_ms"] = 1e3 * plain;
        state.counters["cpu_ratio"] = PeerRatioMedian(refinedSeconds) / plain;
    }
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
