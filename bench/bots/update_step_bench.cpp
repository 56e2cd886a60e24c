#include "bots/breeding.h"
#include "bots/sproutling_engine.h"
#include "core/crt_random.h"
#include "core/private_heap.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

// An engine holding a bot of `parts` parts with mirror mask `mask` and a 94 x 16 gradient, so
// that every part is coloured from two sampled pixels.
struct GrowingEngine {
    std::uint8_t* block = nullptr;
    std::vector<void*> buffers;
    SproutlingEngine engine{&block, 100.0, &buffers};
    std::array<std::uint8_t, EngineRecordBufferBytes> record{};

    GrowingEngine(std::int32_t parts, std::uint32_t mask) {
        engine.symmetryMask = mask;
        engine.CountMaskCopies();
        engine.Param(TableBt, 0, 0) = 0.0f;
        engine.Param(TableVt, 0, 1) = 1000.0f;
        engine.Param(TableFreqVa, 0, 1) = static_cast<float>(parts / engine.copyCount * 1000);
        engine.previewPixels = PrivateAllocBlock<std::uint32_t>(94 * 16);
        for (std::uint32_t i = 0; i < 94 * 16; ++i) engine.previewPixels.get()[i] = i * 2654435761u;
        engine.curves[8].get()[0] = 1.0f;
    }

    // One bot: the start call, then a part a call until the bot has its parts (the limit is
    // PARTS / copies steps and a step's copies share it, so the bot does not end early).
    // Returns the private-heap requests its parts after the first made.
    std::uint64_t Grow(std::int32_t parts) {
        engine.seedPoints.Reserve(static_cast<std::uint32_t>(parts) + 16);
        engine.growthStep = 0;
        engine.seedPos = Vec3{};
        CrtSrand(1);
        engine.UpdateBot(record.data(), 0, 0, 0, 0, 0, 0, 0);
        const std::uint64_t before = PrivateHeapRequestCount();
        for (std::int32_t part = 1; part < parts; ++part) {
            engine.seedPos = Vec3{part * 0.01, 0.5, -part * 0.02};
            engine.Register(10) = part * 37.0;
            benchmark::DoNotOptimize(
                engine.UpdateBot(record.data(), part == 1 ? 2 : 20, 1, 0, 0, 0, 0, 0));
        }
        return PrivateHeapRequestCount() - before;
    }
};

// Update steps per second for a whole bot of range(0) parts with mirror mask range(1); the
// allocations per part count the private heap's requests after the bot's first part.
void BM_UpdateBot(benchmark::State& state) {
    const auto parts = static_cast<std::int32_t>(state.range(0));
    GrowingEngine growing(parts, static_cast<std::uint32_t>(state.range(1)));
    std::uint64_t requests = 0;
    for (auto _ : state) requests += growing.Grow(parts);
    const double calls = static_cast<double>(state.iterations()) * parts;
    state.counters["steps/s"] = benchmark::Counter(calls, benchmark::Counter::kIsRate);
    state.counters["allocations/part"] = static_cast<double>(requests) / calls;
}
BENCHMARK(BM_UpdateBot)
    ->Args({1000, 0})
    ->Args({1000, 127})
    ->Args({10000, 0})
    ->Args({10000, 127})
    ->Unit(benchmark::kMillisecond);

}  // namespace
