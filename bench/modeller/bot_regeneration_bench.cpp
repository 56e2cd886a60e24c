// Regeneration of a bot of 1,000 and 10,000 parts, and the duct generator over one branch of
// 100, 1,000 and 5,000 nodes.
//
// BM_RegenerateEngineBot is the whole pass with the engine's update step: the line bot of the
// growth fixtures (a sphere a step along x) with its step limit set to the part count. The
// other growths take their records from a stand-in record source (a sphere per step along a
// helix, one draw each, as an engine step draws), so that the engine's share ("engine_s") is
// kept apart from the record handling around it. BM_RegenerationPhases runs the
// phases of a full pass one by one and reports each per pass: the engine ("engine_s"), the
// record handling of the growth without it ("records_s"), the scene geometry rebuilt from the
// block ("geometry_s") and the view's refresh ("refresh_s"). BM_RegenerateBot is the whole
// pass as the change handler runs it; "purge_s" is the deletion of the former objects that
// starts a full pass. BM_DuctGenerator times the generator alone: the branch's
// spheres are grown again, untimed, before each run.

#include "bots/breeding.h"
#include "core/byte_order.h"
#include "core/colour.h"
#include "core/crt_random.h"
#include "geometry/part_block.h"
#include "geometry/part_record.h"
#include "geometry/scene_geometry.h"
#include "model/duct_objects.h"
#include "model/q_document_base.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_toad_obj.h"
#include "model/q_toad_obj_list.h"
#include "modeller/q_kv_action.h"
#include "scenefile/bot_file.h"
#include "support/test_paths.h"
#include "view/q_render_view.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using BenchClock = std::chrono::steady_clock;

constexpr std::int32_t RegenWidth = 320;
constexpr std::int32_t RegenHeight = 240;

bool RegenWithModeller() {
    InitModeller();
    return true;
}

// Part i of a helix of spheres.
void HelixSphere(std::uint8_t* record, std::int32_t i, std::int32_t branch) {
    std::memset(record, 0, 84);
    StoreI32LE(record + PartRecordShapeTypeOffset, 1);
    StoreI32LE(record + PartRecordParamCountOffset, 1);
    StoreI32LE(record + PartRecordPartIdOffset, branch);
    StoreU32LE(record + PartRecordColourOffset, 0x40A0E0u + static_cast<std::uint32_t>(i % 64));
    const double t = 0.05 * i;
    PartRecordSetPosition(record, Vec3{3.0 * std::cos(t), 0.02 * i, 3.0 * std::sin(t)});
    PartRecordSetParam(record, 0, 0.2f);
}

struct RegenBenchScene {
    bool hasModeller = RegenWithModeller();
    QDocumentBase document;
    QRenderView view{&document};
    std::vector<std::uint32_t> pixels;
    QToadObj* bot = nullptr;
    std::int32_t parts = 0;
    double engineSeconds = 0.0;

    explicit RegenBenchScene(std::int32_t partCount)
        : pixels(static_cast<std::size_t>(RegenWidth) * RegenHeight, 0u), parts(partCount) {
        SetCurrentDocument(&document);
        view.InitViewBuffers(RegenWidth * 4, pixels.data(), RegenWidth, RegenHeight, true);
        auto owned = std::make_unique<QToadObj>(&document);
        bot = owned.get();
        document.BotList()->AddBot(std::move(owned), true);
        document.SetCurrentBot(bot);
        bot->points = {Vec3{}};
        Action().view = &view;
        std::int32_t made = 0;
        Action().regeneration.botRecordSource =
            [this, made](std::uint8_t* record, std::int32_t step) mutable -> std::int32_t {
            const BenchClock::time_point start = BenchClock::now();
            if (step == 0) made = 0;
            CrtRand();
            std::int32_t result = -1;
            if (made < parts) {
                HelixSphere(record, made++, 0);
                result = 0;
            }
            engineSeconds += std::chrono::duration<double>(BenchClock::now() - start).count();
            return result;
        };
    }
    ~RegenBenchScene() {
        if (CurrentDocument() == &document) SetCurrentDocument(nullptr);
    }
    RegenBenchScene(const RegenBenchScene&) = delete;
    RegenBenchScene& operator=(const RegenBenchScene&) = delete;

    QKVAction& Action() { return *MouseActionOf(document); }
};

double SecondsSince(BenchClock::time_point start) {
    return std::chrono::duration<double>(BenchClock::now() - start).count();
}

void BM_RegenerationPhases(benchmark::State& state) {
    RegenBenchScene scene(static_cast<std::int32_t>(state.range(0)));
    QMorvanObjects& objects = *scene.document.Objects();
    double purge = 0.0;
    double growth = 0.0;
    double geometry = 0.0;
    double refresh = 0.0;
    // One untimed pass first, so that the view's first render (its buffers made) is not
    // counted as a refresh.
    scene.Action().RegenerateBot(true);
    for (auto _ : state) {
        scene.engineSeconds = 0.0;
        BenchClock::time_point start = BenchClock::now();
        for (QMorvanObject* object : objects.Objects()) object->purge = 1;
        objects.PurgeDeleted(false);
        purge += SecondsSince(start);
        start = BenchClock::now();
        std::int32_t index = objects.Count();
        scene.Action().GrowBotAt(&index, true, false, Vec3{});
        growth += SecondsSince(start);
        start = BenchClock::now();
        LoadPartBlock(*scene.document.Geometry(), objects.Block(),
                      PartBlockHeaderBytes + objects.RecordBytes(), true, nullptr,
                      PartIdHandling::Keep);
        geometry += SecondsSince(start);
        start = BenchClock::now();
        scene.view.Refresh();
        refresh += SecondsSince(start);
        benchmark::DoNotOptimize(objects.Count());
    }
    const double passes = static_cast<double>(state.iterations());
    state.counters["purge_s"] = purge / passes;
    state.counters["engine_s"] = scene.engineSeconds;
    state.counters["records_s"] = (growth / passes) - scene.engineSeconds;
    state.counters["geometry_s"] = geometry / passes;
    state.counters["refresh_s"] = refresh / passes;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RegenerationPhases)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_RegenerateBot(benchmark::State& state) {
    RegenBenchScene scene(static_cast<std::int32_t>(state.range(0)));
    scene.Action().RegenerateBot(true);
    for (auto _ : state) benchmark::DoNotOptimize(scene.Action().RegenerateBot(true));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RegenerateBot)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_RegenerateEngineBot(benchmark::State& state) {
    RegenBenchScene scene(0);
    scene.Action().regeneration.botRecordSource = nullptr;
    std::string failure;
    std::unique_ptr<QToadObj> loaded = LoadBotFile(
        scene.document, std::string(ORBELLE_BENCH_DATA_DIR) + "/bots/grow/line.kvtd", &failure);
    if (!loaded) {
        state.SkipWithError(failure.c_str());
        return;
    }
    QToadObj* bot = loaded.get();
    scene.document.BotList()->AddBot(std::move(loaded), true);
    scene.document.SetCurrentBot(bot);
    bot->Row(TableFreqVa)[1] = static_cast<float>(1000.0 * static_cast<double>(state.range(0)));
    bot->points = {Vec3{}};
    bot->LoadIntoEngine();
    scene.Action().RegenerateBot(true);
    for (auto _ : state) benchmark::DoNotOptimize(scene.Action().RegenerateBot(true));
    state.counters["parts"] = static_cast<double>(scene.document.Objects()->Count());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RegenerateEngineBot)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_DuctGenerator(benchmark::State& state) {
    RegenBenchScene scene(0);
    QMorvanObjects& objects = *scene.document.Objects();
    scene.bot->settingA = 2;
    scene.bot->settingB = 1;
    const auto nodes = static_cast<std::int32_t>(state.range(0));
    std::vector<std::uint8_t> record(84);
    for (auto _ : state) {
        state.PauseTiming();
        objects.TruncateTo(0);
        for (std::int32_t i = 0; i < nodes; ++i) {
            HelixSphere(record.data(), i, 40000);
            objects.InsertPartRecord(record.data(), PartInsertOptions{}, nullptr)
                ->SetOwnerBot(scene.bot);
        }
        LoadPartBlock(*scene.document.Geometry(), objects.Block(),
                      PartBlockHeaderBytes + objects.RecordBytes(), true, nullptr,
                      PartIdHandling::Keep);
        state.ResumeTiming();
        GenerateBotObjects(&scene.document, 0, scene.bot, true);
        benchmark::DoNotOptimize(objects.Count());
    }
    state.counters["parts"] = static_cast<double>(objects.Count());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DuctGenerator)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
