// The modeller's speed test (KVSpeedTest): 30 full redraws of the view through the event entry,
// the renderer's regression benchmark as a person runs it. The scene is 60 balls and boxes at
// 640 x 480 seen with the view's two default lights (shadows on). "per_redraw" is the time of
// one full redraw as the command measures it.

#include "core/colour.h"
#include "model/q_document_base.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "modeller/kv_event.h"
#include "modeller/q_kv_action.h"
#include "modeller/view_commands.h"
#include "view/q_render_view.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr std::int32_t SpeedTestWidth = 640;
constexpr std::int32_t SpeedTestHeight = 480;

bool SpeedTestWithModeller() {
    InitModeller();
    return true;
}

struct SpeedTestScene {
    SpeedTestScene()
        : hasModeller(SpeedTestWithModeller()),
          view(&document),
          pixels(SpeedTestWidth * SpeedTestHeight, 0u) {
        SetCurrentDocument(&document);
        view.InitViewBuffers(SpeedTestWidth * 4, pixels.data(), SpeedTestWidth, SpeedTestHeight,
                             true);
        QMorvanObjects& objects = *document.Objects();
        for (std::int32_t i = 0; i < 60; ++i) {
            const std::int32_t column = i % 10;
            const std::int32_t row = i / 10;
            QMorvanObject* object = objects.AddDefaultShape(i % 2 == 0 ? 1 : 3);
            object->SetPosition(Vec3{-4.5 + column, -2.5 + row, 0.5 * ((column + row) % 3)});
            object->SetColor(80 + 15 * column, 220 - 25 * row, 120);
        }
        view.RedrawAll(false);
    }
    ~SpeedTestScene() {
        if (CurrentDocument() == &document) SetCurrentDocument(nullptr);
    }
    SpeedTestScene(const SpeedTestScene&) = delete;
    SpeedTestScene& operator=(const SpeedTestScene&) = delete;

    bool hasModeller;
    QDocumentBase document;
    QRenderView view;
    std::vector<std::uint32_t> pixels;
};

void BM_KVSpeedTest(benchmark::State& state) {
    SpeedTestScene scene;
    QKVAction& action = *MouseActionOf(scene.document);
    double seconds = 0.0;
    for (auto _ : state) {
        KVEvent event;
        event.type = EventSpeedTest;
        event.view = &scene.view;
        event.viewSettings = scene.view.viewSettings;
        benchmark::DoNotOptimize(action.HandleEvent(&event));
        seconds += action.speedTestSeconds;
    }
    state.counters["per_redraw"] = benchmark::Counter(
        seconds / (static_cast<double>(state.iterations()) * SpeedTestRedraws) * 1000.0);
    state.SetLabel("ms per full redraw in per_redraw");
}
BENCHMARK(BM_KVSpeedTest)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
