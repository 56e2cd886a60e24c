/*
 * Computes the sky gradient weights of one batch of SurfaceBatchSize neighbouring pixels in a run.
 * SkyWeightBatchFor chooses the function for a requested lane width and what the processor runs.
 * The pixel-by-pixel path calls SkyGradientWeight directly. The vector path is one template, built
 * through thin wrappers for SSE2, AVX and AVX-512. The AVX and AVX-512 wrappers carry their target
 * and gnu::flatten, so the template and its lane operations are inlined into code built for that
 * target.
 */
#include "render/sky_weight_batch.h"

#include "render/background_shade.h"
#include "render/simd_lanes.h"

#include <algorithm>

namespace {

// Pixel k of the batch sits at column first + k, so its x is x + (first + k) * step.
void SkyWeightsOneByOne(const BackgroundSettings& background, double x, double step,
                        std::int32_t first, double y, std::int32_t* weights) {
    for (std::int32_t k = 0; k < SurfaceBatchSize; ++k) {
        weights[k] = SkyGradientWeight(background, x + (first + k) * step, y);
    }
}

#if defined(__SSE2__)

// SkyGradientWeight Width pixels at a time: h = U . (x, y, 1), t = h^2 / (x^2 + y^2 + 1),
// s = t / (k^2 (1 - t) + t), rounded at 2^15 and held to 0..32768.
template <class L>
[[gnu::always_inline]] inline void SkyWeights(const BackgroundSettings& background, double x,
                                              double step, std::int32_t first, double y,
                                              std::int32_t* weights) {
    using Lanes = typename L::Lanes;
    constexpr auto Width = static_cast<std::int32_t>(L::Width);
    // Lane i adds i to the batch's first column; eight entries cover the widest lanes, and Load
    // reads only Width of them.
    alignas(64) static constexpr double LaneIndex[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    const Vec3& up = background.skyUp;
    const double k = background.gradientTan;
    const Lanes one = L::Set1(1.0);
    const Lanes upY = L::Mul(L::Set1(up.y), L::Set1(y));
    const Lanes yy = L::Mul(L::Set1(y), L::Set1(y));
    const Lanes kk = L::Mul(L::Set1(k), L::Set1(k));
    // Steps Width pixels at a time, so SurfaceBatchSize must be a multiple of each width (2, 4 and
    // 8).
    for (std::int32_t at = 0; at < SurfaceBatchSize; at += Width) {
        const Lanes column = L::Add(L::Set1(static_cast<double>(first + at)), L::Load(LaneIndex));
        const Lanes nx = L::Add(L::Set1(x), L::Mul(column, L::Set1(step)));
        const Lanes h = L::Add(L::Add(L::Mul(L::Set1(up.x), nx), upY), L::Set1(up.z));
        const Lanes t = L::Div(L::Mul(h, h), L::Add(L::Add(L::Mul(nx, nx), yy), one));
        const Lanes s = L::Div(t, L::Add(L::Mul(kk, L::Sub(one, t)), t));
        StoreRounded<L>(weights + at, L::Mul(s, L::Set1(32768.0)));
    }
    // Truncation stores INT32_MIN for a not-a-number weight, which this clamp turns into 0;
    // weights past 1.0 become 32768.
    for (std::int32_t i = 0; i < SurfaceBatchSize; ++i) {
        weights[i] = std::clamp(weights[i], 0, 32768);
    }
}

void SkyWeightsTwo(const BackgroundSettings& background, double x, double step, std::int32_t first,
                   double y, std::int32_t* weights) {
    SkyWeights<SseLanes>(background, x, step, first, y, weights);
}

#if defined(ORBELLE_AVX_LANES)
[[gnu::target("avx"), gnu::flatten]] void SkyWeightsFour(const BackgroundSettings& background,
                                                         double x, double step, std::int32_t first,
                                                         double y, std::int32_t* weights) {
    SkyWeights<AvxLanes>(background, x, step, first, y, weights);
}
#endif

#if defined(ORBELLE_AVX512_LANES)
[[ORBELLE_AVX512_TARGET, gnu::flatten]] void SkyWeightsEight(const BackgroundSettings& background,
                                                             double x, double step,
                                                             std::int32_t first, double y,
                                                             std::int32_t* weights) {
    SkyWeights<Avx512Lanes>(background, x, step, first, y, weights);
}
#endif

#endif  // defined(__SSE2__)

}  // namespace

SkyWeightBatchFunction SkyWeightBatchFor(ShadeLanes lanes) {
    if (lanes == ShadeLanes::None) return &SkyWeightsOneByOne;
#if defined(__SSE2__)
#if defined(ORBELLE_AVX512_LANES)
    // Only a Widest request takes the eight-lane batch.
    if (lanes == ShadeLanes::Widest && HasWidestLanes()) return &SkyWeightsEight;
#endif
#if defined(ORBELLE_AVX_LANES)
    // Any request but Two (and None, handled above) takes four lanes when AVX runs.
    if (lanes != ShadeLanes::Two && HasWideLanes()) return &SkyWeightsFour;
#endif
    // SSE2 is built in here, so two lanes are always available.
    return &SkyWeightsTwo;
#else
    return &SkyWeightsOneByOne;
#endif
}
