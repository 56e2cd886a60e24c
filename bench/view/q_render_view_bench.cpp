// The memory a render view's buffers take at 800 x 600, beside the frame itself: the view
// sized (InitViewBuffers) as the modeller sizes its view, then a first whole redraw, which
// makes the backups that incremental frames start from. Each run builds the view anew, so
// the time is that of the sizing and the first redraw of an empty document; "sized_MB" and
// "drawn_MB" are the private heap's bytes held after each, "frames" the same over the bytes
// of the 800 x 600 frame.

#include "view/q_render_view.h"

#include "core/private_heap.h"
#include "model/q_document_base.h"
#include "modeller/q_kv_action.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr std::int32_t ViewWidth = 800;
constexpr std::int32_t ViewHeight = 600;

void BM_ViewBuffers800x600(benchmark::State& state) {
    InitModeller();
    const double frameBytes = 4.0 * ViewWidth * ViewHeight;
    double sized = 0.0;
    double drawn = 0.0;
    for (auto _ : state) {
        QDocumentBase document;
        SetCurrentDocument(&document);
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(ViewWidth) * ViewHeight);
        {
            QRenderView view(&document);
            const std::size_t before = PrivateHeapBytesInUse();
            view.InitViewBuffers(ViewWidth * 4, pixels.data(), ViewWidth, ViewHeight, true);
            sized = static_cast<double>(PrivateHeapBytesInUse() - before);
            view.RedrawAll(false);
            drawn = static_cast<double>(PrivateHeapBytesInUse() - before);
            benchmark::DoNotOptimize(pixels.data());
        }
        SetCurrentDocument(nullptr);
    }
    state.counters["sized_MB"] = sized / 1e6;
    state.counters["drawn_MB"] = drawn / 1e6;
    state.counters["frames"] = drawn / frameBytes;
}
BENCHMARK(BM_ViewBuffers800x600)->Unit(benchmark::kMillisecond);

}  // namespace
