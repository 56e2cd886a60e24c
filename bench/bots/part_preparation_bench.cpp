#include "bots/sproutling_engine.h"
#include "geometry/part_block.h"
#include "geometry/part_block_builder.h"
#include "geometry/part_record.h"
#include "geometry/shape_library.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

using part_block_test::MakeBlock;
using part_block_test::Record;

std::vector<std::uint8_t> BenchRecord(ShapeType type, const std::vector<float>& params) {
    const std::vector<std::uint8_t> block = MakeBlock({Record(type, params)});
    return std::vector<std::uint8_t>(block.begin() + PartBlockHeaderBytes, block.end());
}

// A preset folder holding a bowl, the shape type the complex parts below are made from, so
// every update rebuilds a part; removed with the fixture.
struct BowlPresetFolder {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("orbelle_bench_presets_" + std::to_string(getpid()));

    BowlPresetFolder() {
        std::filesystem::create_directories(path);
        const std::vector<std::uint8_t> block =
            MakeBlock({Record(ShapeType::Bowl, {200, 200, 100, 100, 50, 100})});
        std::ofstream(path / "bowl.kvr", std::ios::binary)
            .write(reinterpret_cast<const char*>(block.data()),
                   static_cast<std::streamsize>(block.size()));
    }
    ~BowlPresetFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// An engine preparing user parts from its two state records: a bowl and a ring (complex, so
// each part goes through the shape library) or two boxes (no library).
struct PreparingEngine {
    std::uint8_t* block = nullptr;
    std::vector<void*> buffers;
    SproutlingEngine engine{&block, 100.0, &buffers};

    PreparingEngine(bool complex, const std::string& folder) {
        const std::vector<std::uint8_t> a =
            complex ? BenchRecord(ShapeType::Bowl, {2, 2, 1, 1, 0.5f, 1})
                    : BenchRecord(ShapeType::Box, {1, 2, 3});
        const std::vector<std::uint8_t> b =
            complex ? BenchRecord(ShapeType::Ring, {2, 0.5f, 0.7f, 0.3f, 0.4f})
                    : BenchRecord(ShapeType::Box, {2, 1, 3});
        std::memcpy(engine.stateRecordA.get(), a.data(), a.size());
        std::memcpy(engine.stateRecordB.get(), b.data(), b.size());
        engine.Param(0, 0, 0) = 0.0f;  // the working row's mode word: no mode bits
        engine.useUserParts = 1;
        engine.growthStep = 2;
        engine.headingA = 30000.0;
        engine.headingB = 15000.0;
        engine.shapeFolder = folder;
    }
};

// One part prepared, at levels walking the range; range(0) 1 passes each part through the
// shape library, which rebuilds the bowl preset.
void BM_PreparePart(benchmark::State& state) {
    const BowlPresetFolder folder;
    PreparingEngine prepared(state.range(0) != 0, folder.path.string());
    float level = 0.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(prepared.engine.PreparePart(1, level, {}, 0));
        level = level >= 23.0f ? 0.0f : level + 0.25f;
    }
    const auto* library = prepared.engine.shapeLibrary.get();
    state.counters["presets"] =
        library != nullptr ? static_cast<double>(library->ByType().size()) : 0.0;
    state.SetLabel(state.range(0) != 0 ? "with the shape-library update" : "no library update");
}
BENCHMARK(BM_PreparePart)->Arg(0)->Arg(1);

// One level-range scan: 101 probe preparations.
void BM_ScanLevelRange(benchmark::State& state) {
    const BowlPresetFolder folder;
    PreparingEngine prepared(state.range(0) != 0, folder.path.string());
    for (auto _ : state) {
        prepared.engine.ScanLevelRange(1, {});
        benchmark::DoNotOptimize(prepared.engine.levelMax);
    }
    state.SetLabel(state.range(0) != 0 ? "with the shape-library update" : "no library update");
}
BENCHMARK(BM_ScanLevelRange)->Arg(0)->Arg(1);

}  // namespace
