// Drag steps through the modeller's drag redraw cache beside a full redraw per step, on a
// scene of 200 balls at 800 x 600 seen with the view's two default lights (shadows on):
// dragging 1, 10 and 50 of the balls, moving the fog's start and changing the sky's colours.
// Each benchmark runs both in one process on two documents alike, alternating which goes
// first (peer_ratio.h): "ratio" is the cache's step over the full redraw's. The first step of
// a placement or surface drag, which builds what the cache keeps, is measured on its own, and
// so are the cost of recording the boundary pixels in a full redraw and an outlined full
// redraw beside a plain one.

#include "modeller/drag_redraw_cache.h"

#include "core/colour.h"
#include "model/q_document_base.h"
#include "model/q_morvan_objects.h"
#include "modeller/q_kv_action.h"
#include "peer_ratio.h"
#include "render/drag_picture.h"
#include "support/drag_balls_scene.h"
#include "view/q_render_view.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr std::int32_t BenchWidth = 800;
constexpr std::int32_t BenchHeight = 600;

// 200 balls in a 20 x 10 grid filling the view, a little apart in depth, 10 units ahead.
// Documents made from now on carry the modeller's part; returns true.
bool WithModeller() {
    InitModeller();
    return true;
}

struct BenchScene {
    BenchScene()
        : hasModeller(WithModeller()), view(&document), pixels(BenchWidth * BenchHeight, 0u) {
        drag_balls::AimView(view);
        view.InitViewBuffers(BenchWidth * 4, pixels.data(), BenchWidth, BenchHeight, true);
        drag_balls::AddBalls(*document.Objects());
        cache().view = &view;
        view.RedrawAll(false);
    }
    DragRedrawCache& cache() { return *MouseActionOf(document)->RedrawCache(); }

    bool hasModeller;
    QDocumentBase document;
    QRenderView view;
    std::vector<std::uint32_t> pixels;
};

// Selects the first count balls, spread over the grid.
void SelectBalls(QMorvanObjects& objects, std::int32_t count) {
    const std::int32_t step = 200 / count;
    for (std::int32_t i = 0; i < count; ++i) objects.ToggleSelection(i * step, 0, false);
}

// A small move back and forth, so the balls stay where they were.
Vec3 StepOffset(std::int64_t step) { return Vec3{step % 2 == 0 ? 0.004 : -0.004, 0.0, 0.0}; }

void BM_DragPlacementStep(benchmark::State& state) {
    const auto count = static_cast<std::int32_t>(state.range(0));
    BenchScene cached;
    BenchScene full;
    SelectBalls(*cached.document.Objects(), count);
    SelectBalls(*full.document.Objects(), count);
    DragRedrawCache& cache = cached.cache();
    cache.Redraw(1, false, nullptr, false);
    cached.document.Objects()->MarkSelected();
    cache.Update(false);
    std::int64_t step = 0;
    std::int64_t fullStep = 0;
    RunBesidePeer(
        state,
        [&] {
            cached.document.Objects()->MoveSelected(StepOffset(step++));
            cache.Update(false);
        },
        [&] {
            full.document.Objects()->MoveSelected(StepOffset(fullStep++));
            full.view.Refresh();
        });
    if (cache.active == 0) state.SkipWithError("the cache was thrown away");
}
BENCHMARK(BM_DragPlacementStep)
    ->Arg(1)
    ->Arg(10)
    ->Arg(50)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The first step of a one-ball drag: the kept background made anew.
void BM_DragPlacementBuild(benchmark::State& state) {
    BenchScene cached;
    BenchScene full;
    SelectBalls(*cached.document.Objects(), 1);
    DragRedrawCache& cache = cached.cache();
    RunBesidePeer(
        state,
        [&] {
            cache.Invalidate(false);
            cache.Redraw(1, false, nullptr, false);
            cached.document.Objects()->MarkSelected();
            cache.Update(false);
        },
        [&] { full.view.Refresh(); });
}
BENCHMARK(BM_DragPlacementBuild)->UseManualTime()->Unit(benchmark::kMillisecond);

// The first step of a surface drag of one ball (its colour), plain (0) or with outlines
// (line style -1): the view drawn whole with its boundary pixels recorded, the records linked
// and the frame kept, then the ball shaded again.
void BM_DragSurfaceBuild(benchmark::State& state) {
    BenchScene cached;
    BenchScene full;
    for (BenchScene* scene : {&cached, &full}) {
        scene->view.drawState.lineStyle = static_cast<std::int32_t>(state.range(0));
        scene->view.RedrawAll(false);
    }
    DragRedrawCache& cache = cached.cache();
    // The end of the last drag (which draws the view again) is left out of the time.
    std::vector<double> built;
    std::vector<double> redrawn;
    auto build = [&] { cache.Redraw(DragModeSurfaceMask, true, nullptr, false); };
    auto redraw = [&] { full.view.Refresh(); };
    for (auto _ : state) {
        cache.Invalidate(false);
        cache.editedIds.Insert(100);
        const double first = PeerRatioSeconds(build);
        built.push_back(first);
        redrawn.push_back(PeerRatioSeconds(redraw));
        state.SetIterationTime(first);
    }
    state.counters["ours_ms"] = 1e3 * PeerRatioMedian(built);
    state.counters["peer_ms"] = 1e3 * PeerRatioMedian(redrawn);
    state.counters["ratio"] = PeerRatioMedian(built) / PeerRatioMedian(redrawn);
    const EdgeRecords& edges = cached.view.drag.edgeRecords;
    state.counters["records"] = static_cast<double>(edges.records.size());
    state.counters["sub-samples"] = static_cast<double>(edges.subSamples.size());
    if (cache.active == 0) state.SkipWithError("the cache was thrown away");
}
BENCHMARK(BM_DragSurfaceBuild)->Arg(0)->Arg(-1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A background layer's steps: the fog's start moving (mode 0x100) or the sky's colours
// changing (0x200).
void DragLayerSteps(benchmark::State& state, std::int32_t mode) {
    BenchScene cached;
    BenchScene full;
    for (BenchScene* scene : {&cached, &full}) {
        scene->view.shade.fog.isFogOn = mode == DragModeFog;
        scene->view.viewSettings.tailFlags[ViewFlagSkyGradient] = mode == DragModeSky ? 1 : 0;
        scene->view.RedrawAll(false);
    }
    const auto edit = [mode](BenchScene& scene, std::int64_t step) {
        ViewSettings& settings = scene.view.viewSettings;
        if (mode == DragModeFog) {
            settings.nearDepth = step % 2 == 0 ? 9.95 : 9.9;
        } else {
            settings.colours[7] = ColourFromBytes(40, step % 2 == 0 ? 90 : 120, 200);
        }
    };
    DragRedrawCache& cache = cached.cache();
    cache.Redraw(mode, true, nullptr, false);
    std::int64_t step = 0;
    std::int64_t fullStep = 0;
    RunBesidePeer(
        state,
        [&] {
            edit(cached, step++);
            cache.Update(false);
        },
        [&] {
            edit(full, fullStep++);
            full.view.Refresh();
        });
    // The smooth boundary pixels the steps sum again, and their patches.
    const LayerEdgeRecords& layerEdges = cached.view.drag.layerEdges;
    state.counters["boundary_pixels"] = static_cast<double>(layerEdges.PixelCount());
    state.counters["patches"] = static_cast<double>(layerEdges.PatchCount());
    if (cache.active == 0) state.SkipWithError("the cache was thrown away");
}

void BM_DragFogStep(benchmark::State& state) { DragLayerSteps(state, DragModeFog); }
BENCHMARK(BM_DragFogStep)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DragSkyStep(benchmark::State& state) { DragLayerSteps(state, DragModeSky); }
BENCHMARK(BM_DragSkyStep)->UseManualTime()->Unit(benchmark::kMillisecond);

// A full redraw of the view with outlines (line style -1) beside the same view's plain
// redraw (line style 0), on two documents alike: "ratio" is the outlined over the plain.
void BM_OutlinedRedrawBesidePlain(benchmark::State& state) {
    BenchScene outlined;
    BenchScene plain;
    outlined.view.drawState.lineStyle = -1;
    outlined.view.RedrawAll(false);
    RunBesidePeer(
        state, [&] { outlined.view.Refresh(); }, [&] { plain.view.Refresh(); });
}
BENCHMARK(BM_OutlinedRedrawBesidePlain)->UseManualTime()->Unit(benchmark::kMillisecond);

// A full redraw with outlines, its boundary pixels recorded (as a surface or light drag
// draws its first step) beside the same redraw without recording.
void BM_FullRedrawRecordingEdges(benchmark::State& state) {
    BenchScene recorded;
    BenchScene plain;
    for (BenchScene* scene : {&recorded, &plain}) {
        scene->view.drawState.lineStyle = -1;
        scene->view.RedrawAll(false);
    }
    EdgeRecords& edges = recorded.view.drag.edgeRecords;
    RunBesidePeer(
        state,
        [&] {
            edges.Clear();
            edges.isRecording = true;
            recorded.view.Refresh();
            edges.isRecording = false;
        },
        [&] { plain.view.Refresh(); });
    state.counters["records"] = static_cast<double>(edges.records.size());
    state.counters["sub-samples"] = static_cast<double>(edges.subSamples.size());
}
BENCHMARK(BM_FullRedrawRecordingEdges)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
