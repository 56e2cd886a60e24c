// Drag events of the move tool through the modeller's event entry, on a scene of 1,200 small
// balls at 800 x 600: 1, 100 or 1,000 of them selected and dragged back and forth, each event
// drawn through the drag redraw cache (second argument 0) or followed by a full redraw of the
// view (1). The target is under 16 ms an event for 100 objects through the cache.

#include "core/colour.h"
#include "core/matrix4.h"
#include "model/q_document_base.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "modeller/kv_event.h"
#include "modeller/q_kv_action.h"
#include "view/q_render_view.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr std::int32_t DragBenchWidth = 800;
constexpr std::int32_t DragBenchHeight = 600;
constexpr std::int32_t BallColumns = 40;
constexpr std::int32_t BallRows = 30;

bool WithModellerPart() {
    InitModeller();
    return true;
}

// The balls in a 40 x 30 grid filling the view 10 units ahead, the document current, the
// move tool chosen.
struct DragScene {
    DragScene()
        : hasModeller(WithModellerPart()),
          view(&document),
          pixels(static_cast<std::size_t>(DragBenchWidth) * DragBenchHeight, 0u) {
        SetCurrentDocument(&document);
        view.viewSettings.camera.Assign(QCamera());
        view.viewSettings.camera.position = Vec3{0.0, 0.0, -10.0};
        view.InitViewBuffers(DragBenchWidth * 4, pixels.data(), DragBenchWidth, DragBenchHeight,
                             true);
        QMorvanObjects& objects = *document.Objects();
        for (std::int32_t i = 0; i < BallColumns * BallRows; ++i) {
            const std::int32_t column = i % BallColumns;
            const std::int32_t row = i / BallColumns;
            objects.AddShapeType1(
                0.004, ColourFromBytes(80 + 4 * column, 220 - 6 * row, 120),
                Vec3{-0.39 + 0.02 * column, -0.29 + 0.02 * row, 0.01 * ((column + row) % 5)});
        }
        view.RedrawAll(false);
        MouseActionOf(document)->tools.SelectTool(103);
    }
    ~DragScene() {
        if (CurrentDocument() == &document) SetCurrentDocument(nullptr);
    }
    DragScene(const DragScene&) = delete;
    DragScene& operator=(const DragScene&) = delete;

    std::int32_t Mouse(std::int32_t type, std::int32_t x, std::int32_t y) {
        KVEvent event;
        event.type = type;
        event.mouseX = x;
        event.mouseY = y;
        event.consumed = 1;  // the selection stays as chosen
        event.view = &view;
        return MouseActionOf(document)->HandleEvent(&event);
    }

    bool hasModeller;
    QDocumentBase document;
    QRenderView view;
    std::vector<std::uint32_t> pixels;
};

void BM_MoveToolDragEvent(benchmark::State& state) {
    const auto count = static_cast<std::int32_t>(state.range(0));
    const bool isFullRedraw = state.range(1) != 0;
    DragScene scene;
    QMorvanObjects& objects = *scene.document.Objects();
    const std::int32_t step = objects.Count() / count;
    for (std::int32_t i = 0; i < count; ++i) objects.At(i * step)->SetSelected(true);
    scene.Mouse(1, 400, 300);
    std::int64_t event = 0;
    for (auto _ : state) {
        scene.Mouse(6, event % 2 == 0 ? 404 : 398, 300);
        if (isFullRedraw) {
            scene.view.RedrawAll(false);
            scene.view.Redraw(true);
        }
        ++event;
    }
    const QKVAction& action = *MouseActionOf(scene.document);
    if (action.drag.operationActive == 0 || IsIdentity(action.drag.accumulated)) {
        state.SkipWithError("the drag moved nothing");
    }
    scene.Mouse(2, 400, 300);
}
BENCHMARK(BM_MoveToolDragEvent)
    ->ArgsProduct({{1, 100, 1000}, {0, 1}})
    ->ArgNames({"selected", "full"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
