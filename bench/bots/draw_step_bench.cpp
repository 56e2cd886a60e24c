#include "bots/breeding.h"
#include "bots/sproutling_engine.h"
#include "core/crt_random.h"
#include "core/private_heap.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// An engine with a bot of mirror mask `mask` and a 94 x 16 gradient, so that every part is
// coloured from two sampled pixels.
std::unique_ptr<SproutlingEngine> DrawingEngine(std::uint8_t** block, std::vector<void*>* buffers,
                                                std::uint32_t mask) {
    auto engine = std::make_unique<SproutlingEngine>(block, 100.0, buffers);
    engine->symmetryMask = mask;
    engine->CountMaskCopies();
    engine->Param(TableVt, 0, 1) = 1000.0f;
    engine->Param(TableFreqVa, 0, 1) = 60000.0f * 1000.0f;
    engine->previewPixels = PrivateAllocBlock<std::uint32_t>(94 * 16);
    for (std::uint32_t i = 0; i < 94 * 16; ++i) engine->previewPixels.get()[i] = i * 2654435761u;
    engine->curves[8].get()[0] = 1.0f;
    engine->gradientStep = 100.0;
    return engine;
}

// The latency of one draw step as the drawing tool sees it: a stroke of range(0) steps (calls,
// each making a part or one of its mirror copies) with mirror mask range(1) on a fresh engine,
// without rendering. Reports the median and the 99th percentile of the calls' times over every
// stroke run.
void BM_BotDrawStep(benchmark::State& state) {
    const auto calls = static_cast<std::int32_t>(state.range(0));
    std::uint8_t* block = nullptr;
    std::vector<void*> buffers;
    std::array<std::uint8_t, EngineRecordBufferBytes> record{};
    std::vector<double> times;
    std::int64_t refused = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<SproutlingEngine> engine =
            DrawingEngine(&block, &buffers, static_cast<std::uint32_t>(state.range(1)));
        CrtSrand(1);
        state.ResumeTiming();
        for (std::int32_t call = 0; call < calls; ++call) {
            engine->Register(10) = call * 37.0;
            const auto start = std::chrono::steady_clock::now();
            const std::int32_t result =
                engine->BotDrawStep(record.data(), call == 0 ? -1 : 1, call == 0 ? 0 : 1,
                                    call == 0 ? 1 : 0, 1, 100 + call % 700, 200 + call % 300, 0);
            const auto end = std::chrono::steady_clock::now();
            times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
            benchmark::DoNotOptimize(result);
            if (result < 0) ++refused;
        }
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }
    std::sort(times.begin(), times.end());
    const auto at = [&times](double q) {
        if (times.empty()) return 0.0;
        return times[static_cast<std::size_t>(q * static_cast<double>(times.size() - 1))];
    };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["refused"] = static_cast<double>(refused);
}
BENCHMARK(BM_BotDrawStep)->Args({10000, 127})->Args({10000, 0})->Unit(benchmark::kMillisecond);

}  // namespace
