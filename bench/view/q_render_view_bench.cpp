// The memory a render view's buffers take at 800 x 600, beside the frame itself: the view
// sized (InitViewBuffers) as the modeller sizes its view, then a first whole redraw, which
// keeps the frame as the background of incremental frames but leaves the copy of its
// backups to the first thing that needs them. Each run builds the view anew, so the time is
// that of the sizing and the first redraw of an empty document; "sized_MB" and "drawn_MB"
// are the private heap's bytes held after each, "frames" the same over the bytes of the
// 800 x 600 frame. "backed_MB" is what the view holds once the backups are made (as the
// first incremental frame or drag step makes them), measured once after the timed runs so
// that the time stays that of a view that draws only whole frames.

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

// The private heap's bytes the view holds after sizing and after its first whole redraw,
// and, with withBackups, once the backups that redraw kept are made.
struct HeldBytes {
    double sized = 0.0;
    double drawn = 0.0;
    double backed = 0.0;
};

HeldBytes SizeAndDraw(bool withBackups) {
    HeldBytes held;
    QDocumentBase document;
    SetCurrentDocument(&document);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(ViewWidth) * ViewHeight);
    {
        QRenderView view(&document);
        const std::size_t before = PrivateHeapBytesInUse();
        view.InitViewBuffers(ViewWidth * 4, pixels.data(), ViewWidth, ViewHeight, true);
        held.sized = static_cast<double>(PrivateHeapBytesInUse() - before);
        view.RedrawAll(false);
        held.drawn = static_cast<double>(PrivateHeapBytesInUse() - before);
        if (withBackups && view.AuxBuffersReady()) {
            held.backed = static_cast<double>(PrivateHeapBytesInUse() - before);
        }
        benchmark::DoNotOptimize(pixels.data());
    }
    SetCurrentDocument(nullptr);
    return held;
}

void BM_ViewBuffers800x600(benchmark::State& state) {
    InitModeller();
    const double frameBytes = 4.0 * ViewWidth * ViewHeight;
    HeldBytes held;
    for (auto _ : state) held = SizeAndDraw(false);
    held.backed = SizeAndDraw(true).backed;
    if (held.backed == 0.0) state.SkipWithError("the redraw kept no background");
    state.counters["sized_MB"] = held.sized / 1e6;
    state.counters["drawn_MB"] = held.drawn / 1e6;
    state.counters["backed_MB"] = held.backed / 1e6;
    state.counters["frames"] = held.drawn / frameBytes;
}
BENCHMARK(BM_ViewBuffers800x600)->Unit(benchmark::kMillisecond);

}  // namespace
