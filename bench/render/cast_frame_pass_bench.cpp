// Cast-only time of a full frame: the part order, every part's rows and spans, and the hits
// written into the sample cells, with no shading. The fifty parts alone, and with a wall
// behind them and more parts hidden behind the wall, so that the parts seen stay the same.

#include "render/cast_frame_pass.h"

#include "render/q_render.h"
#include "support/fifty_parts_scene.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// The renderer sized at 800 x 600 with the fifty parts; false when it cannot be sized.
bool SetUpCast(QRender& render, std::vector<std::uint32_t>& pixels,
               const std::vector<fifty_parts::Shape>& shapes) {
    const std::int32_t width = 800, height = 600;
    pixels.assign(static_cast<std::size_t>(width * height), 0u);
    if (render.SetSize(pixels.data(), width, height, width, false) != RenderSizeOk) return false;
    render.frameSettings.centreX = width / 2.0;
    render.frameSettings.centreY = height / 2.0;
    render.frameSettings.focalScale = 1.1;
    fifty_parts::AddParts(render, shapes);
    return true;
}

// Casts the shapes' frame for every iteration of state.
void RunCasts(benchmark::State& state, const std::vector<fifty_parts::Shape>& shapes) {
    std::vector<std::uint32_t> pixels;
    QRender render;
    if (!SetUpCast(render, pixels, shapes)) {
        state.SkipWithError("SetSize failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(RenderCastFrame(render));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 800 * 600);
}

void BM_CastFrame50Parts(benchmark::State& state) { RunCasts(state, fifty_parts::Shapes()); }
BENCHMARK(BM_CastFrame50Parts)->Unit(benchmark::kMillisecond);

// The fifty parts before a wall, with parts hidden behind it up to state.range(0) parts in all
// (fifty_parts::HiddenPartsShapes).
void BM_CastFrameHiddenParts(benchmark::State& state) {
    RunCasts(state, fifty_parts::HiddenPartsShapes(state.range(0)));
}
BENCHMARK(BM_CastFrameHiddenParts)
    ->ArgName("parts")
    ->Arg(200)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
