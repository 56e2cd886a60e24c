// Making and destroying the documents the fuzz targets that build one make for every input,
// as each harness makes them: the scene file's document with a view whose file it is, the part
// block's document, the bot element's document with the bot the element is read into, and the
// modeller script's document (with its custom-object document) and small view with the
// overlay of light and axis handles, and without the overlay, which a script the parser
// refuses never needs. Argument 1 is 1 with the heap's kept blocks kept from one
// document to the next, 0 with them given back before each (the heap compacted while the clock
// is stopped), as every document took fresh blocks before the heap kept any. CPU time. Under
// AddressSanitizer that peer is near what a document cost before the heap kept blocks; in a
// release build the compaction also trims the C heap, whose own reuse made fresh blocks cheap
// there, so the peer overstates that cost.
// bench/results/fuzz_targets.md compares the same builds at the commit before the kept blocks.

#include "core/private_heap.h"
#include "model/document_modeller.h"
#include "model/q_document_base.h"
#include "model/q_toad_obj.h"
#include "modeller/q_kv_action.h"
#include "view/q_render_view.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

enum class Harness { SceneFile, PartBlock, BotElement, ModellerScript, RefusedScript };

constexpr std::int32_t ScriptViewWidth = 48;
constexpr std::int32_t ScriptViewHeight = 32;
constexpr std::int64_t Repetitions = 200;

void BuildOnce(Harness harness) {
    QDocumentBase document;
    SetCurrentDocument(&document);
    switch (harness) {
        case Harness::SceneFile: {
            document.filePath = "scene.kvr";
            QRenderView view(&document);
            benchmark::DoNotOptimize(&view);
            break;
        }
        case Harness::PartBlock:
            benchmark::DoNotOptimize(document.Objects());
            break;
        case Harness::BotElement: {
            auto bot = std::make_unique<QToadObj>(&document);
            benchmark::DoNotOptimize(bot.get());
            break;
        }
        case Harness::ModellerScript:
        case Harness::RefusedScript: {
            std::vector<std::uint32_t> pixels(
                static_cast<std::size_t>(ScriptViewWidth) * ScriptViewHeight, 0u);
            QRenderView view(&document);
            view.InitViewBuffers(ScriptViewWidth * 4, pixels.data(), ScriptViewWidth,
                                 ScriptViewHeight, true);
            if (harness == Harness::ModellerScript) view.CreateSecondaryScene(true);
            benchmark::DoNotOptimize(&view);
            break;
        }
    }
    SetCurrentDocument(nullptr);
}

void DocumentBuild(benchmark::State& state, Harness harness) {
    const bool keepBlocks = state.range(0) != 0;
    // Only the modeller script's harness sets up the modeller, whose documents carry a
    // custom-object document.
    const DocumentModellerMaker maker = GetDocumentModellerMaker();
    if (harness == Harness::ModellerScript || harness == Harness::RefusedScript) {
        InitModeller();
    } else {
        SetDocumentModellerMaker(nullptr);
    }
    BuildOnce(harness);
    for (auto _ : state) {
        if (!keepBlocks) {
            state.PauseTiming();
            PrivateHeapCompact();
            state.ResumeTiming();
        }
        BuildOnce(harness);
    }
    SetDocumentModellerMaker(maker);
}
// Each harness with the kept blocks kept and given back.
void KeptAndFresh(benchmark::internal::Benchmark* b) {
    b->ArgName("kept")->Arg(1)->Arg(0)->Iterations(Repetitions)->Unit(benchmark::kMillisecond);
}
BENCHMARK_CAPTURE(DocumentBuild, scene_file, Harness::SceneFile)->Apply(KeptAndFresh);
BENCHMARK_CAPTURE(DocumentBuild, part_block, Harness::PartBlock)->Apply(KeptAndFresh);
BENCHMARK_CAPTURE(DocumentBuild, bot_element, Harness::BotElement)->Apply(KeptAndFresh);
BENCHMARK_CAPTURE(DocumentBuild, modeller_script, Harness::ModellerScript)->Apply(KeptAndFresh);
BENCHMARK_CAPTURE(DocumentBuild, refused_script, Harness::RefusedScript)->Apply(KeptAndFresh);

}  // namespace
