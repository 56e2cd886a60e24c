#include "model/q_toad_obj.h"

#include "bots/sproutling_engine.h"
#include "core/private_heap.h"
#include "model/q_document_base.h"
#include "model/q_toad_obj_list.h"
#include "support/claimed_tiff.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// A bot whose stored gradient picture (140 bytes) claims 20,852,480 x 7 pixels, loaded into
// its document's engine as a growth or the modeller's choice of the bot does: the claim is
// refused from the picture's header. Decoded, the picture took half a gigabyte and seconds.
void BM_LoadIntoEngineRefusesAClaimedGradient(benchmark::State& state) {
    QDocumentBase document;
    auto owned = std::make_unique<QToadObj>(&document);
    QToadObj* bot = owned.get();
    document.BotList()->AddBot(std::move(owned), true);
    const std::vector<std::uint8_t> claim = FaxClaim(20852480, 7);
    bot->bufferC = PrivateAllocBlock<std::uint8_t>(static_cast<std::uint32_t>(claim.size()));
    std::copy(claim.begin(), claim.end(), bot->bufferC.get());
    bot->bufferCSize = static_cast<std::uint32_t>(claim.size());
    for (auto _ : state) {
        bot->LoadIntoEngine();
        benchmark::DoNotOptimize(document.Engine()->previewPixels.get());
    }
    if (bot->gradientRefusal.empty()) state.SkipWithError("the claimed gradient was taken");
}
BENCHMARK(BM_LoadIntoEngineRefusesAClaimedGradient)->Unit(benchmark::kMicrosecond);

}  // namespace
