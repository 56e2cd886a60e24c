// The pixel pass over the fifty-part scene at 800 x 600: the pass alone over a cast frame
// (it clears its marks first, so it runs again on the same cells), and the time it takes per
// 1,000 boundary pixels. Arg 0: shaded; 2: part colours with outlines 1.5 pixels wide.
//
// BM_RefinedFrameBesidePlain: the whole frame of the fifty parts lit by three shadow lights
// with the pixel pass on, beside the same frame point sampled, alternating in one run
// (peer_ratio.h): "ratio" is the refined frame over the plain one. Arg 0: smooth edges
// alone; -1: shaded with outlines (the line style a view draws them with), one pixel wide.
//
// BM_SmallPartsFrameBesidePlain: the same beside the plain frame for a crowd of 5,000 small
// balls and boxes (fifty_parts::SmallPartsGrid), smooth edges alone: nearly every part's
// outline is a boundary, so the frame's refined pixels are about ten times the fifty parts'.
// Arg: the shadow lights (0: the one light of the shaded benchmarks, no shadows).
//
// Each renderer draws one frame before the timed ones (its first lays out its light maps and
// scratch), so that the ratios are of frames as they follow each other.

#include "render/pixel_pass.h"

#include "peer_ratio.h"
#include "render/cast_frame_pass.h"
#include "render/q_render.h"
#include "support/fifty_parts_scene.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

void BM_PixelPass50Parts(benchmark::State& state) {
    const std::vector<fifty_parts::Shape> shapes = fifty_parts::Shapes();
    std::vector<std::uint32_t> pixels;
    QRender render;
    render.options.edgeLines = true;
    fifty_parts::SetUpFrame(render, pixels, shapes);
    if (!render.BuffersReady() || RenderCastFrame(render) != CastDone) {
        state.SkipWithError("the frame could not be cast");
        return;
    }
    render.edges.isRefined = true;
    render.shade.drawStyle = static_cast<std::int32_t>(state.range(0));
    render.edges.outlineWidth = 1.5;
    SpanRegion region;
    RegionSetRect(region, 0, 0, fifty_parts::FrameWidth, fifty_parts::FrameHeight);
    for (auto _ : state) {
        RenderPixelPass(
            render, region,
            PassBuffers{render.SampleBuffer(0), pixels.data(), fifty_parts::FrameWidth});
        benchmark::DoNotOptimize(pixels.data());
    }
    std::int64_t finished = 0;
    for (std::int32_t y = 0; y < fifty_parts::FrameHeight; ++y) {
        for (std::int32_t x = 0; x < fifty_parts::FrameWidth; ++x) {
            if ((render.QueryPixel(x, y, nullptr, nullptr, 0, nullptr) & PixelFinished) != 0) {
                ++finished;
            }
        }
    }
    state.counters["boundaryPixels"] = static_cast<double>(finished);
    state.counters["timePer1000"] = benchmark::Counter(
        static_cast<double>(finished) * static_cast<double>(state.iterations()) / 1000.0,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PixelPass50Parts)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

// The whole frame of shapes under shadowLights shadow lights with the pixel pass on (line style
// drawStyle, outlines one pixel wide) beside the same frame point sampled.
void RunRefinedBesidePlain(benchmark::State& state, const std::vector<fifty_parts::Shape>& shapes,
                           std::int32_t drawStyle, std::int32_t shadowLights = 3) {
    std::vector<std::uint32_t> refinedPixels;
    std::vector<std::uint32_t> plainPixels;
    QRender refined;
    QRender plain;
    if (!fifty_parts::SetUpShadowFrame(refined, refinedPixels, shapes, shadowLights) ||
        !fifty_parts::SetUpShadowFrame(plain, plainPixels, shapes, shadowLights) ||
        refined.SetEdgeLineOption(true) != RenderSizeOk) {
        state.SkipWithError("the frames could not be sized");
        return;
    }
    refined.edges.isRefined = true;
    refined.shade.drawStyle = drawStyle;
    refined.edges.outlineWidth = 1.0;
    // A renderer's first frame also lays out its light maps and scratch: one frame each before
    // the timed ones, so that a run of one frame each times frames as they follow each other.
    RenderShadedFrame(refined);
    RenderShadedFrame(plain);
    RunBesidePeer(
        state, [&] { benchmark::DoNotOptimize(RenderShadedFrame(refined)); },
        [&] { benchmark::DoNotOptimize(RenderShadedFrame(plain)); });
}

void BM_RefinedFrameBesidePlain(benchmark::State& state) {
    RunRefinedBesidePlain(state, fifty_parts::Shapes(), static_cast<std::int32_t>(state.range(0)));
}
BENCHMARK(BM_RefinedFrameBesidePlain)
    ->Arg(0)
    ->Arg(-1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_SmallPartsFrameBesidePlain(benchmark::State& state) {
    RunRefinedBesidePlain(state, fifty_parts::SmallPartsGrid(100, 50), 0,
                          static_cast<std::int32_t>(state.range(0)));
}
BENCHMARK(BM_SmallPartsFrameBesidePlain)
    ->Arg(0)
    ->Arg(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
