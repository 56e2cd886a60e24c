#include "render/span_shade.h"

#include "core/float_convert.h"
#include "core/quadric.h"
#include "render/background_shade.h"
#include "render/cast_frame_pass.h"
#include "render/double_lanes.h"
#include "render/light_layer_resolve.h"
#include "render/pixel_pass.h"
#include "render/pyramid_filter.h"
#include "render/q_render.h"
#include "render/quick_shade.h"
#include "render/render_interrupt.h"
#include "render/shading_maths.h"
#include "render/shadow_pass.h"
#include "render/sky_weight_batch.h"
#include "render/small_parts.h"
#include "render/star_sky.h"
#include "render/surface_batch.h"
#include "render/surface_texture.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

inline std::int32_t Channel(std::uint32_t colour, int c) {
    return static_cast<std::int32_t>((colour >> (16 - 8 * c)) & 0xFF);
}

// The error-diffusion dither of one 8.8 triple: the accumulators keep 8 fraction bits.
inline std::array<std::int32_t, 3> Dither(std::array<std::int32_t, 3>& accumulator,
                                          const std::array<std::int64_t, 3>& value) {
    std::array<std::int32_t, 3> out{};
    for (int c = 0; c < 3; ++c) {
        const std::int64_t sum =
            accumulator[static_cast<std::size_t>(c)] + value[static_cast<std::size_t>(c)];
        out[static_cast<std::size_t>(c)] = static_cast<std::int32_t>(sum >> 8);
        accumulator[static_cast<std::size_t>(c)] = static_cast<std::int32_t>(sum & 0xFF);
    }
    return out;
}

// The channels clamped to 0..255 under the alpha byte. With SSE2 the two saturating packs
// (to signed 16 bits, then to unsigned 8) are the clamp, and leave the bytes in word order.
inline std::uint32_t PackClamped(std::uint32_t alpha, const std::array<std::int32_t, 3>& c) {
#if defined(__SSE2__)
    const __m128i channels = _mm_setr_epi32(c[2], c[1], c[0], 0);
    const __m128i halves = _mm_packs_epi32(channels, channels);
    const __m128i bytes = _mm_packus_epi16(halves, halves);
    return alpha | static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
#else
    const auto clamp = [](std::int32_t v) {
        return static_cast<std::uint32_t>(std::clamp(v, 0, 255));
    };
    return alpha | clamp(c[0]) << 16 | clamp(c[1]) << 8 | clamp(c[2]);
#endif
}

// The alpha byte of weight w (16384 = 255): round(w x 255 / 16384) in the top byte.
inline std::uint32_t AlphaOfWeight(std::int32_t w) {
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(w) * 0x3FC00 + 0x800000) &
           0xFF000000u;
}

// The falloff of a light with a range at t = distance / range, from its table.
double RangeFalloff(const RenderLightSource& light, double distance) {
    const float* table = light.falloff.table.get();
    if (table == nullptr) return 1.0;
    const float t = static_cast<float>(distance / light.range);
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(t);
    const std::int32_t k = static_cast<std::int32_t>(bits >> 19) - 0x6F0;
    if (k < 0) return table[0];
    const std::size_t i = static_cast<std::size_t>(std::min(k, FalloffTablePairs - 1));
    const float base = std::bit_cast<float>(bits & ~0x7FFFFu);
    return table[2 * i] + table[2 * i + 1] * (t - base);
}

// A curvature-broadened highlight at one point. Where the normal turns fast across a pixel
// against the highlight size s, the lobe is averaged over a Gaussian footprint of b pixels^2
// (HighlightBroadening). With x = 1 - L . R written as N^T M N (M = (1 + V . L) I -
// (V L^T + L V^T), N of unit length), a screen offset d moves the gradient G by (z / focal)
// H u(d) (u in the tangent plane along the view ray, H the form's second-order block), so x is
// a quadratic in d; averaging exp(-x / s^2), whose integral over the screen is the lobe's,
// gives the exponent and amplitude that FilteredLobeExponent computes for sigma =
// 2 b / s^2 x (z / (focal |G|))^2. The filter runs only near the highlight, where
// (focal V . G)^2 x < (3 c z)^2 with c the form's largest eigenvalue.
struct SpreadLobe {
    const Matrix4W* form = nullptr;  // null: the plain lobe
    double sigma = 0.0;
    double offScale = 0.0;  // (focal V . G)^2
    double offLimit = 0.0;  // (3 c z)^2
};

SpreadLobe SpreadLobeAt(const Matrix4W& form, double eigenvalue, double gLength, double vn,
                        double z, double focal, double size) {
    if (!(gLength > 0.0) || !(vn > 0.0) || !(size > 0.0)) return SpreadLobe{};
    // The largest curvature over the highlight size, as the normal turns across a pixel.
    const double q = eigenvalue / gLength * z / (focal * size * vn);
    const double b = HighlightBroadening(q);
    if (b == 0.0) return SpreadLobe{};
    const double pixel = z / (focal * gLength);
    const double viewGradient = focal * vn * gLength;
    const double limit = 3.0 * eigenvalue * z;
    return SpreadLobe{&form, 2.0 * b / (size * size) * pixel * pixel, viewGradient * viewGradient,
                      limit * limit};
}

// x = 1 - L . R (off) less the footprint's share, and the lobe's amplitude there.
double SpreadLobeOff(const SpreadLobe& spread, double off, double& amplitude, double vn, double ln,
                     const Vec3& n, const Vec3& v, const Vec3& l) {
    double kept = 1.0;
    const double share = FilteredLobeExponent(*spread.form, kept, spread.sigma, vn, ln, n, v, l);
    if (!std::isfinite(share) || !std::isfinite(kept)) return off;
    amplitude = kept;
    return std::max(0.0, off - share);
}

using Triple = std::array<std::int64_t, 3>;

// RoundToInt of a's lanes and of b's: a's in [0] and [1], b's in [2] and [3]. Truncation to
// int32 in SSE2 gives INT32_MIN for NaN and values outside the range, as TruncToInt32 does.
inline std::array<std::int32_t, 4> RoundLanes(Double2 a, Double2 b) {
#if defined(__SSE2__)
    const Double2 halfA = a >= 0.0 ? a + 0.5 : a - 0.5;
    const Double2 halfB = b >= 0.0 ? b + 0.5 : b - 0.5;
    const __m128i rounded = _mm_unpacklo_epi64(_mm_cvttpd_epi32(halfA), _mm_cvttpd_epi32(halfB));
    std::array<std::int32_t, 4> out;
    std::memcpy(out.data(), &rounded, sizeof(out));
    return out;
#else
    return {RoundToInt(a[0]), RoundToInt(a[1]), RoundToInt(b[0]), RoundToInt(b[1])};
#endif
}

// Two square roots or two divisions at once. Each lane rounds as the scalar operation does,
// so the results are the same bits; the pair costs the divider about what one costs.
struct DoublePair {
    double first = 0.0;
    double second = 0.0;
};

inline DoublePair SqrtPair(double a, double b) {
#if defined(__SSE2__)
    const __m128d r = _mm_sqrt_pd(_mm_set_pd(b, a));
    return DoublePair{_mm_cvtsd_f64(r), _mm_cvtsd_f64(_mm_unpackhi_pd(r, r))};
#else
    return DoublePair{std::sqrt(a), std::sqrt(b)};
#endif
}

// a / c and b / d.
inline DoublePair DividePair(double a, double b, double c, double d) {
#if defined(__SSE2__)
    const __m128d r = _mm_div_pd(_mm_set_pd(b, a), _mm_set_pd(d, c));
    return DoublePair{_mm_cvtsd_f64(r), _mm_cvtsd_f64(_mm_unpackhi_pd(r, r))};
#else
    return DoublePair{a / c, b / d};
#endif
}

// What a lit pixel's light layers hold before their dither: its colour with every shadow
// light shadowed, and for each shadow light that was evaluated the change from its shadow
// colour to its lit colour.
struct LayerValues {
    Triple base{};
    std::array<Triple, RenderLightSlotCount> light{};
    std::uint32_t evaluated = 0;  // bit i: shadow light i was evaluated
    bool isLit = false;           // false: the base is the pixel's own colour
};

// What shading a part's pixels needs besides the cell: looked up when a run reaches another
// part, not at every pixel.
struct PartShade {
    std::int32_t index = -1;
    const RenderPart* record = nullptr;
    std::span<const Matrix4W> surfaces;
    const PartTexture* texture = nullptr;  // null: the part's own colour
    bool isBumped = false;
    bool isSpreadWanted = false;               // broad highlights, not bump-mapped
    std::array<std::int32_t, 3> colour{};      // the untextured colour on the 128 scale
    std::array<std::int64_t, 3> lightExtra{};  // self light and selection highlight
    double s2 = 0.0;                           // the highlight size squared
    std::int64_t strength = 0;                 // round(1024 highlight strength)
};

// A lit pixel's point seen through it and what its lights are weighed with there: the point
// p, the unit directions to the eye v and of the normal n (turned to the eye), v mirrored
// about n, |p|, v . n and the surface colour on the 128 scale.
struct LitPoint {
    Vec3 p{};
    Vec3 v{};
    Vec3 n{};
    Vec3 reflected{};
    double distance = 0.0;
    double vn = 0.0;
    std::array<std::int32_t, 3> surfaceColour{};
    double s2 = 0.0;           // the part's highlight size squared
    SpreadLobe spread;         // the highlight broadened here, or the plain lobe
    bool isPlainLobe = false;  // the plain lobe
};

// The specular and diffuse sums of a lit pixel's lights, each term weighed by its light's
// colour.
struct LightSums {
    Triple specular{};
    Triple diffuse{};
};

class SpanShader {
public:
    explicit SpanShader(QRender& r, ShadeLanes lanes = ShadeLanes::Widest)
        : render(r),
          shade(r.shade),
          level(r.Level()),
          partCount(r.content.parts.Count()),
          shadowLightCount(r.ShadowLightCount()),
          layerLightCount(std::min(r.ShadowLightCount(), RenderLightSlotCount)),
          lightBits(0xFFFFu & ~(0xFFFFu >> std::clamp(r.LightCount(), 0, 16))),
          hasBackgroundImage(r.shade.background.backgroundMode != 0 &&
                             r.shade.background.backgroundImage != nullptr),
          focalDepthScale(r.Level().focal * r.castState.depthScale),
          isAdjusted(r.shade.isColourMatrixOn),
          litBatch(SurfaceBatchFor(lanes)),
          ditherBatch(DitherBatchFor(lanes)),
          skyWeightBatch(SkyWeightBatchFor(lanes)) {
        for (int c = 0; c < 3; ++c)
            fogChannel[static_cast<std::size_t>(c)] = Channel(shade.fog.fogColour, c);
        for (std::int32_t i = 0; i < std::min(r.LightCount(), RenderLightSlotCount); ++i) {
            hasRangeLight = hasRangeLight || r.LightSlot(i).source.hasRange;
            for (SurfaceBatchAt& at : surfaceBatches) {
                at.batch.lights[i] = &r.LightSlot(i).source;
                at.batch.lightCount = i + 1;
            }
        }
        // A flat background, stored or shaded without sky, stars or fog, is one value.
        const BackgroundSettings& background = shade.background;
        hasFixedBackground =
            !background.isShadedBackground ||
            (!background.isSky && !background.isStars &&
             !(shade.fog.isFogOn && shade.fog.isFogOnBackground && background.backgroundMode == 0));
        isSkyBatched =
            background.isShadedBackground && background.isSky && background.isSkyGradient;
        isPlainSky =
            isSkyBatched && !background.isStars && !isAdjusted &&
            !(shade.fog.isFogOn && shade.fog.isFogOnBackground && background.backgroundMode == 0);
        if (hasFixedBackground) {
            fixedBackground = Background(0.0, 0.0, 0, 0);
            for (std::size_t c = 0; c < 3; ++c) {
                std::fill_n(fixedBackgroundValues[c], LitBatch, fixedBackground.value[c]);
            }
        }
        for (SurfaceBatchAt& at : surfaceBatches) {
            at.batch.focalDepthScale = focalDepthScale;
            at.batch.ambientDirection = shade.lighting.ambientDirection;
            at.batch.shadowLightCount = shadowLightCount;
            at.batch.ambient = shade.lighting.ambient;
            at.batch.step = 1.0 / level.focal;
        }
    }

    // Shades length cells into out; with layers, also writes each pixel's layer words there
    // (base at layers[k], shadow light i's planeWords x (i + 1) further).
    [[gnu::always_inline]] void ShadeRun(const SampleCell* cells, std::uint32_t* out,
                                         std::int32_t length, double x, double y,
                                         std::int32_t column, std::int32_t row,
                                         std::uint32_t* layers, std::size_t planeWords) {
        if (layers != nullptr) {
            ShadeLayeredRun(cells, out, length, x, y, column, row, layers, planeWords);
        } else {
            ShadeRunAs<false>(cells, out, length, x, y, column, row, nullptr, 0);
        }
    }

    // The layer values of the last cell shaded while layering.
    void SetLayering(bool on) { isLayering = on; }
    const LayerValues& Layers() const { return layerValues; }

    // The cell's colour seen through (x, y), before the dither.
    ShadedValue Shade(const SampleCell& cell, double x, double y, std::int32_t column,
                      std::int32_t row) {
        // Only a lit point leaves layer values; those of an earlier point are not its own.
        layerValues.isLit = false;
        const std::int32_t part = PartOf(cell);
        if (part < 0) return hasFixedBackground ? fixedBackground : Background(x, y, column, row);
        if (shade.drawStyle >= 1) return Flat(cell, part, x, y, row);
        // The pieces of a pixel mostly show the part shaded last: its look-up is not called.
        const PartShade& ps = partShade.index == part ? partShade : PartShadeOf(part);
        return isLayering ? Lit<true>(cell, ps, x, y) : Lit<false>(cell, ps, x, y);
    }

private:
    // A run with layers is a call of its own, and the run without them is inlined in the rows'
    // loop, whichever units the build compiles beside this one: the layered run inlined there
    // too made a whole redraw with light layers a fifth slower.
    [[gnu::noinline]] void ShadeLayeredRun(const SampleCell* cells, std::uint32_t* out,
                                           std::int32_t length, double x, double y,
                                           std::int32_t column, std::int32_t row,
                                           std::uint32_t* layers, std::size_t planeWords) {
        ShadeRunAs<true>(cells, out, length, x, y, column, row, layers, planeWords);
    }

    // The layers are chosen once a run: without them the lit pixels keep no layer sums.
    template <bool Layering>
    // out and layers are restrict: a pixel word stored there would otherwise make the compiler
    // load every 32-bit field of the shader and its settings again for the next pixel.
    [[gnu::always_inline]] void ShadeRunAs(const SampleCell* cells, std::uint32_t* __restrict out,
                                           std::int32_t length, double x, double y,
                                           std::int32_t column, std::int32_t row,
                                           std::uint32_t* __restrict layers,
                                           std::size_t planeWords) {
        const double step = 1.0 / level.focal;
        isLayering = Layering;
        const bool isFlat = shade.drawStyle >= 1;
        // The lit pixels' points are found a batch at a time before any is lit: each pixel's
        // divisions and roots wait on one another, and those of the batch's pixels overlap.
        // Without layers, the pixels that take the plain lobe of lights without a range have
        // their lights summed over the batch, two pixels at a time.
        LitPoint points[LitBatch];
        bool isSummed[LitBatch] = {};
        LightSums sums[LitBatch];
        std::int32_t parts[LitBatch];  // the lit pixels' parts, found with their points
        const bool isSummable = !Layering && !hasRangeLight;
        const bool isBatched = isSummable && !isFlat && litBatch != nullptr;
        // Batches of one surface are started a few in a row before they are finished (their
        // pixels dithered in order), so that the divisions of each overlap the next's.
        std::size_t started = 0;
        const auto finishStarted = [&] {
            for (std::size_t i = 0; i < started; ++i) FinishSurfaceBatch(surfaceBatches[i]);
            started = 0;
        };
        // Whole batches of a flat background (no layers to write) are dithered as one.
        const bool isBackgroundBatched =
            !Layering && hasFixedBackground && !hasBackgroundImage && ditherBatch != nullptr;
        // The sky's weights of a batch that shows it are worked out in lanes (skyWeights,
        // read by Background), and a batch of sky alone without layers is dithered as one.
        std::int32_t skyWeights[LitBatch];
        const std::int32_t* batchSkyWeights = nullptr;
        for (std::int32_t first = 0; first < length; first += LitBatch) {
            const std::int32_t end = std::min(length, first + LitBatch);
            const bool isWhole = end - first == LitBatch;
            // Without the sky only a whole batch of open background matters, and most
            // batches show a part at their first pixel: the test stops there.
            BackgroundBits background;
            if (isSkyBatched) {
                background = BackgroundOf(cells + first, end - first);
            } else if (isBackgroundBatched && isWhole && IsOpenBackgroundBatch(cells + first)) {
                background.shown = background.open = AllOfBatch;
            }
            const bool isBackgroundOnly = isWhole && background.open == AllOfBatch;
            if (isBackgroundBatched && isBackgroundOnly) {
                finishStarted();
                ditherBatch(accumulator, fixedBackgroundValues, 0, fixedBackground.alpha,
                            out + first);
                continue;
            }
            batchSkyWeights = nullptr;
            if (isSkyBatched && background.shown != 0) {
                skyWeightBatch(shade.background, x, step, first, y, skyWeights);
                batchSkyWeights = skyWeights;
                if (isBackgroundOnly && !hasBackgroundImage) {
                    finishStarted();
                    ShadeSkyBatch<Layering>(x, y, step, first, column, row, out + first,
                                            Layering ? layers + first : nullptr, planeWords,
                                            batchSkyWeights);
                    continue;
                }
            }
            bool hasSums = false;
            if (isBatched && end - first == LitBatch &&
                StartSurfaceBatch(surfaceBatches[started], cells + first, out + first, first, x,
                                  y)) {
                if (++started == surfaceBatches.size()) finishStarted();
                continue;
            }
            finishStarted();
            FindLitPoints<Layering>(cells, first, end, x, y, isFlat, points, isSummed, parts,
                                    hasSums);
            if (hasSums) SumPlainLights(cells + first, points, isSummed, end - first, sums);
            for (std::int32_t k = first; k < end; ++k) {
                const SampleCell& cell = cells[k];
                if ((cell.pixel & PixelFinished) != 0) continue;
                const double nx = x + k * step;
                const std::int32_t part = isFlat ? PartOf(cell) : parts[k - first];
                layerValues.isLit = false;
                ShadedValue v;
                if (part < 0) {
                    v = hasFixedBackground
                            ? fixedBackground
                            : Background(nx, y, column + k, row,
                                         batchSkyWeights != nullptr ? batchSkyWeights + (k - first)
                                                                    : nullptr);
                    out[k] = PackClamped(v.alpha, Dither(accumulator, v.value));
                    if (hasBackgroundImage) {
                        const RenderLevel& full = render.Level(0);
                        if (const std::uint32_t* image =
                                BackgroundImageWord(shade, render.frameSettings.reductionLevel,
                                                    column + k, row, full.width, full.height)) {
                            out[k] = OverBackgroundImage(out[k], *image);
                        }
                    }
                } else {
                    if (isFlat) {
                        v = Flat(cell, part, nx, y, row);
                    } else if (isSummed[k - first]) {
                        const LightSums& sum = sums[k - first];
                        LitWeights weights;
                        v = LitColour<false>(PartShadeOf(part), points[k - first], sum.specular,
                                             sum.diffuse, nx, y, weights);
                    } else {
                        v = LitAt<Layering>(cell, PartShadeOf(part), points[k - first], nx, y);
                    }
                    out[k] = PackClamped(v.alpha, Dither(accumulator, v.value));
                }
                if constexpr (Layering) WriteLayers(layers + k, planeWords, v);
            }
        }
        finishStarted();
    }

    // The pixels of a run shaded as one batch.
    static constexpr std::int32_t LitBatch = SurfaceBatchSize;
    // A lit channel without fog is its value before fog (LitChannel) >> this.
    static constexpr std::int32_t UnfoggedLitShift = 9;

    // The points of the lit pixels [first, end) of the run's cells, and whether their lights
    // are to be summed over the batch (SumPlainLights).
    template <bool Layering>
    void FindLitPoints(const SampleCell* cells, std::int32_t first, std::int32_t end, double x,
                       double y, bool isFlat, LitPoint* points, bool* isSummed, std::int32_t* parts,
                       bool& hasSums) {
        const bool isSummable = !Layering && !hasRangeLight;
        const double step = 1.0 / level.focal;
        for (std::int32_t k = first; k < end && !isFlat; ++k) {
            const SampleCell& cell = cells[k];
            isSummed[k - first] = false;
            if ((cell.pixel & PixelFinished) != 0) continue;
            const std::int32_t part = PartOf(cell);
            parts[k - first] = part;
            if (part >= 0) {
                LitPoint& point = points[k - first];
                FindLitPoint(point, cell, PartShadeOf(part), x + k * step, y);
                isSummed[k - first] = isSummable && point.isPlainLobe;
                hasSums = hasSums || isSummed[k - first];
            }
        }
    }

    // A batch of lit pixels of one surface of one untextured part whose lanes are worked out,
    // and where its pixels go.
    struct SurfaceBatchAt {
        SurfaceBatch batch;
        std::uint32_t* out = nullptr;
        // The pixels the pixel pass finished (bit k for pixel k), left as they stand, and the
        // batch's cells with each of them replaced by an open one: their lanes are worked out
        // alike, each lane on its own, and not written.
        std::uint32_t finished = 0;
        SampleCell laneCells[SurfaceBatchSize];
    };

    // Starts at a whole batch whose open pixels (at least one) are lit and show one or two
    // surfaces of untextured parts with the plain lobe: their points, light terms and colours
    // worked out in lanes (SurfaceBatch), to be shaded into out by FinishSurfaceBatch. False,
    // with nothing started, for any other batch. Most batches have no finished pixel: those
    // that have are tried again, their finished cells replaced, when the first try fails.
    bool StartSurfaceBatch(SurfaceBatchAt& at, const SampleCell* cells, std::uint32_t* out,
                           std::int32_t first, double x, double y) {
        at.finished = 0;
        // Only the pixel pass finishes pixels.
        return StartBatchOfCells(at, cells, out, first, x, y) ||
               (render.edges.isRefined && StartBatchAroundFinished(at, cells, out, first, x, y));
    }

    // StartSurfaceBatch's second try, with the finished cells replaced. Kept out of the shading
    // loop, which most batches of a plain frame take without it.
    [[gnu::noinline]] bool StartBatchAroundFinished(SurfaceBatchAt& at, const SampleCell* cells,
                                                    std::uint32_t* out, std::int32_t first,
                                                    double x, double y) {
        std::uint32_t finished = 0;
        for (std::int32_t k = 0; k < LitBatch; ++k) {
            if ((cells[k].pixel & PixelFinished) != 0) finished |= 1u << k;
        }
        if (finished == 0 || finished == AllOfBatch) return false;
        const SampleCell& open = cells[std::countr_zero(~finished)];
        for (std::int32_t k = 0; k < LitBatch; ++k) {
            at.laneCells[k] = (finished & (1u << k)) != 0 ? open : cells[k];
        }
        at.finished = finished;
        return StartBatchOfCells(at, at.laneCells, out, first, x, y);
    }

    // StartSurfaceBatch over the batch's cells as given, at.finished set.
    bool StartBatchOfCells(SurfaceBatchAt& at, const SampleCell* cells, std::uint32_t* out,
                           std::int32_t first, double x, double y) {
        // The pixels are finished or not, lit or not, by the bits of their words this masks.
        constexpr std::uint32_t Shown = PixelFinished | PixelIdMask;
        std::uint32_t ids[2] = {cells[0].pixel & Shown, 0};
        std::uint32_t second = 0;
        for (std::int32_t k = 0; k < LitBatch; ++k) {
            const std::uint32_t id = cells[k].pixel & Shown;
            if (id == ids[0]) continue;
            if (second == 0) ids[1] = id;
            if (id != ids[1]) return false;
            second |= 1u << k;
        }
        SurfaceBatch& batch = at.batch;
        for (std::int32_t i = 0; i < (second != 0 ? 2 : 1); ++i) {
            const SampleCell& cell = cells[i == 0 ? 0 : std::countr_zero(second)];
            const std::int32_t part = PartOf(cell);
            if ((cell.pixel & PixelFinished) != 0 || part < 0) return false;
            const PartShade& ps = PartShadeOf(part);
            if (ps.texture != nullptr || ps.isSpreadWanted) return false;
            BatchSurface& surface = batch.surfaces[i];
            const auto index = static_cast<std::size_t>(PixelSurface(cell.pixel));
            surface.form = nullptr;
            surface.planeGradient = Vec3{0.0, 0.0, 1.0};
            if (index < ps.surfaces.size()) {
                const auto& e = ps.surfaces[index].m;
                surface.form = IsPlaneForm(ps.surfaces[index]) ? nullptr : e.data();
                surface.planeGradient = Vec3{e[1], e[2], e[3]};
            }
            surface.s2 = ps.s2;
            surface.surfaceColour = ps.colour;
            surface.lightExtra = ps.lightExtra;
            surface.strength = ps.strength;
        }
        // Every depth word of a lit cell is above 0 (PartOf), the cells of one id alike.
        for (std::int32_t k = 0; k < LitBatch; ++k) {
            if (cells[k].depth <= 0) return false;
        }
        batch.secondLanes = second;
        batch.x = x;
        batch.y = y;
        batch.firstColumn = first;
        batch.cells = cells;
        litBatch(batch);
        at.out = out;
        return true;
    }

    // Shades the started batch's pixels: fogged, dithered and written.
    [[gnu::always_inline]] void FinishSurfaceBatch(const SurfaceBatchAt& at) {
        if (at.finished != 0) {
            FinishOpenPixels(at);
            return;
        }
        // Without fog each channel is its lit value >> UnfoggedLitShift, under one alpha.
        if (ditherBatch != nullptr && !shade.fog.isFogOn && !isAdjusted) {
            ditherBatch(accumulator, at.batch.lit, UnfoggedLitShift,
                        shade.fog.isAlphaFromFog ? AlphaOfWeight(DepthCueFull) : 0xFF000000u,
                        at.out);
            return;
        }
        for (std::int32_t k = 0; k < LitBatch; ++k) FinishBatchPixel(at, k);
    }

    // FinishSurfaceBatch of a batch with finished pixels: the others one by one.
    [[gnu::noinline]] void FinishOpenPixels(const SurfaceBatchAt& at) {
        for (std::int32_t k = 0; k < LitBatch; ++k) {
            if ((at.finished & (1u << k)) == 0) FinishBatchPixel(at, k);
        }
    }

    // Shades pixel k of the started batch: fogged, dithered and written.
    [[gnu::always_inline]] void FinishBatchPixel(const SurfaceBatchAt& at, std::int32_t k) {
        const SurfaceBatch& batch = at.batch;
        const std::int32_t w =
            shade.fog.isFogOn
                ? DepthCueWeight(shade, batch.distance[k],
                                 batch.x + (batch.firstColumn + k) * batch.step, batch.y)
                : DepthCueFull;
        const ShadedValue v =
            FoggedLit<false>(Triple{batch.lit[0][k], batch.lit[1][k], batch.lit[2][k]}, w);
        at.out[k] = PackClamped(v.alpha, Dither(accumulator, v.value));
    }

    // The pixels of a batch that show the background (bit k for pixel k), and those of them
    // not yet finished.
    struct BackgroundBits {
        std::uint32_t shown = 0;
        std::uint32_t open = 0;
    };
    static constexpr std::uint32_t AllOfBatch = (1u << LitBatch) - 1;

    // True when every pixel of the whole batch from cells shows the background and is not
    // finished.
    bool IsOpenBackgroundBatch(const SampleCell* cells) const {
        for (std::int32_t k = 0; k < LitBatch; ++k) {
            if ((cells[k].pixel & PixelFinished) != 0 || PartOf(cells[k]) >= 0) return false;
        }
        return true;
    }

    BackgroundBits BackgroundOf(const SampleCell* cells, std::int32_t count) const {
        BackgroundBits bits;
        for (std::int32_t k = 0; k < count; ++k) {
            const std::uint32_t isShown = PartOf(cells[k]) < 0 ? 1u : 0u;
            const std::uint32_t isOpen = (cells[k].pixel & PixelFinished) == 0 ? isShown : 0u;
            bits.shown |= isShown << k;
            bits.open |= isOpen << k;
        }
        return bits;
    }

    // A whole batch of sky pixels from first, their weights given, shaded into out (with
    // their layers: the base their colour, the lights' words neutral). Their pixels are
    // dithered as one where lanes allow and their alphas agree.
    template <bool Layering>
    void ShadeSkyBatch(double x, double y, double step, std::int32_t first, std::int32_t column,
                       std::int32_t row, std::uint32_t* __restrict out,
                       std::uint32_t* __restrict layers, std::size_t planeWords,
                       const std::int32_t* weights) {
        std::int64_t values[3][SurfaceBatchSize];
        std::uint32_t alphas[SurfaceBatchSize] = {};
        bool isOneAlpha = true;
        if (isPlainSky) {
            // The gradient's colour is the pixel's value, each channel mixed in registers.
            for (std::int32_t k = 0; k < LitBatch; ++k) {
                const auto colour = SkyGradientColour(shade.background, weights[k]);
                for (std::size_t c = 0; c < 3; ++c) values[c][k] = colour[c];
            }
        } else {
            for (std::int32_t k = 0; k < LitBatch; ++k) {
                const ShadedValue v =
                    Background(x + (first + k) * step, y, column + first + k, row, weights + k);
                alphas[k] = v.alpha;
                isOneAlpha = isOneAlpha && v.alpha == alphas[0];
                for (std::size_t c = 0; c < 3; ++c) values[c][k] = v.value[c];
            }
        }
        if (ditherBatch != nullptr && isOneAlpha) {
            ditherBatch(accumulator, values, 0, alphas[0], out);
        } else {
            for (std::int32_t k = 0; k < LitBatch; ++k) {
                const auto kk = static_cast<std::size_t>(k);
                out[k] = PackClamped(
                    alphas[k], Dither(accumulator, {values[0][kk], values[1][kk], values[2][kk]}));
            }
        }
        if constexpr (Layering) {
            for (std::int32_t k = 0; k < LitBatch; ++k) {
                const auto kk = static_cast<std::size_t>(k);
                const auto base =
                    Dither(baseAccumulator, {values[0][kk], values[1][kk], values[2][kk]});
                layers[k] = LayerWordOf(base[0], base[1], base[2]);
            }
            for (std::int32_t i = 0; i < layerLightCount; ++i) {
                std::fill_n(layers + planeWords * static_cast<std::size_t>(i + 1), LitBatch,
                            NeutralLayerWord);
            }
        }
    }

    // A textured point's colour on the 128 scale and its gradient, bumped where the texture
    // is bump-mapped. A call of its own, so that FindLitPoint's p and g stay in registers.
    struct TexturedPoint {
        std::array<std::int32_t, 3> colour{};
        Vec3 gradient{};
    };

    [[gnu::noinline]] TexturedPoint Textured(const PartShade& ps, std::int32_t surface, Vec3 p,
                                             Vec3 g) {
        const PartTexture* texture = ps.texture;
        TexturedPoint out{ps.colour, g};
        // The bump frame's second axis follows the side of the surface the eye sees.
        ShadeSurfacePoint(
            render, *texture, out.colour, *texture->pyramid, surface,
            SurfaceLookup{.isBumpWanted = ps.isBumped, .isNormalFlipped = Vec3Dot(p, g) > 0.0}, p,
            g);
        if (ps.isBumped) {
            out.gradient =
                BumpedGradient(g, texture->bumpAmount, render.content.partTextures.bumpVector);
        }
        return out;
    }

    // The cell's part index, or -1 for the background.
    std::int32_t PartOf(const SampleCell& cell) const {
        const std::int32_t part = PixelPartIndex(cell.pixel);
        return part < 0 || part >= partCount || cell.depth <= 0 ? -1 : part;
    }

    const PartShade& PartShadeOf(std::int32_t part) {
        if (partShade.index == part) return partShade;
        PartShade& p = partShade;
        const RenderPart& record = render.content.parts.Part(part);
        p.index = part;
        p.record = &record;
        p.surfaces = render.content.parts.Surfaces(part);
        p.texture = render.content.partTextures.Find(part);
        p.isBumped = p.texture != nullptr && IsBumpMapped(*p.texture);
        p.isSpreadWanted = shade.lighting.isCurvatureHighlights && !p.isBumped;
        for (std::size_t c = 0; c < 3; ++c) {
            p.colour[c] = Channel(record.colour, static_cast<int>(c)) * 128;
            p.lightExtra[c] = (record.hasSelfLight != 0 ? record.selfLight[c] : 0) +
                              (record.isSelected != 0 ? shade.lighting.highlight[c] : 0);
        }
        p.s2 = record.highlightSize * record.highlightSize;
        p.strength = RoundToInt(1024.0 * record.highlightStrength);
        return p;
    }

    void WriteLayers(std::uint32_t* at, std::size_t planeWords, const ShadedValue& v) {
        const bool isLit = layerValues.isLit;
        const auto base = Dither(baseAccumulator, isLit ? layerValues.base : v.value);
        at[0] = LayerWordOf(base[0], base[1], base[2]);
        for (std::int32_t i = 0; i < layerLightCount; ++i) {
            const auto light = static_cast<std::size_t>(i);
            std::uint32_t word = NeutralLayerWord;
            if (isLit && (layerValues.evaluated & (1u << i)) != 0) {
                const auto d = Dither(lightAccumulators[light], layerValues.light[light]);
                word = LayerWordOf(d[0], d[1], d[2]);
            }
            at[planeWords * (light + 1)] = word;
        }
    }

    // skyWeight, when given, is the sky gradient's weight of the pixel (SkyGradientWeight).
    ShadedValue Background(double x, double y, std::int32_t column, std::int32_t row,
                           const std::int32_t* skyWeight = nullptr) {
        if (!shade.background.isShadedBackground) {
            const std::uint32_t word = shade.background.backgroundWord;
            return ShadedValue{
                {Channel(word, 0) << 8, Channel(word, 1) << 8, Channel(word, 2) << 8},
                word & 0xFF000000u};
        }
        std::array<std::int32_t, 3> colour;
        if (skyWeight != nullptr) {
            colour = SkyGradientColour(shade.background, *skyWeight);
        } else if (shade.background.isSky) {
            colour = ShadeBackground(shade, x, y);
        } else {
            colour = {Channel(shade.background.backgroundColour, 0) << 8,
                      Channel(shade.background.backgroundColour, 1) << 8,
                      Channel(shade.background.backgroundColour, 2) << 8};
        }
        if (shade.background.isStars) StarSkyBlend(render, colour, column, row, x, y);
        std::array<std::int64_t, 3> value{};
        std::uint32_t alpha = 0;
        // A picture to be laid over something else keeps its background transparent.
        if (shade.fog.isFogOn && shade.fog.isFogOnBackground &&
            shade.background.backgroundMode == 0) {
            const std::int32_t w = DepthCueWeight(shade, 1e100, x, y);
            for (std::size_t c = 0; c < 3; ++c) {
                value[c] = (static_cast<std::int64_t>(fogChannel[c] << 8) * (16384 - w) +
                            static_cast<std::int64_t>(colour[c]) * w) >>
                           14;
            }
            alpha = AlphaOfWeight(16384 - w);
        } else {
            for (std::size_t c = 0; c < 3; ++c) value[c] = colour[c];
        }
        Adjusted(value);
        return ShadedValue{value, alpha};
    }

    ShadedValue Flat(const SampleCell& cell, std::int32_t part, double x, double y,
                     std::int32_t row) {
        const RenderPart& record = render.content.parts.Part(part);
        std::uint32_t colour;
        if (record.isSelected != 0) {
            colour = (row & 2) != 0 ? 0x555555u : 0xAAAAAAu;
        } else {
            colour = shade.drawStyle == 1 ? shade.flatColour : record.colour;
        }
        colour &= 0xFFFFFFu;
        if (!shade.fog.isFogOn) {
            Triple value{Channel(colour, 0) << 8, Channel(colour, 1) << 8, Channel(colour, 2) << 8};
            Adjusted(value);
            return ShadedValue{value, 0xFF000000u};
        }
        const double z = level.focal * render.castState.depthScale / cell.depth;
        const double distance = z * std::sqrt(x * x + y * y + 1.0);
        const std::int32_t w = DepthCueWeight(shade, distance, x, y);
        std::array<std::int64_t, 3> value{};
        for (int c = 0; c < 3; ++c) {
            value[static_cast<std::size_t>(c)] =
                (static_cast<std::int64_t>(Channel(colour, c)) * w +
                 static_cast<std::int64_t>(fogChannel[static_cast<std::size_t>(c)]) *
                     (16384 - w)) >>
                6;
        }
        Adjusted(value);
        return ShadedValue{value, shade.fog.isAlphaFromFog ? AlphaOfWeight(w) : 0xFF000000u};
    }

    // The lit pixel's point on its surface, the view and normal directions there.
    void FindLitPoint(LitPoint& at, const SampleCell& cell, const PartShade& ps, double x,
                      double y) {
        const auto& surfaces = ps.surfaces;
        const std::int32_t surface = PixelSurface(cell.pixel);
        const double z = focalDepthScale / cell.depth;
        const Vec3 p{x * z, y * z, z};

        Vec3 g{0.0, 0.0, 1.0};
        const Matrix4W* curved = nullptr;  // the surface's form unless it is a plane
        if (surface < static_cast<std::int32_t>(surfaces.size())) {
            const Matrix4W& form = surfaces[static_cast<std::size_t>(surface)];
            g = FormGradient(form, p);
            if (!IsPlaneForm(form)) curved = &form;
        }
        // The surface colour on the 128 scale: the part's own, or its texture's at p.
        std::array<std::int32_t, 3> surfaceColour = ps.colour;
        if (ps.texture != nullptr) {
            const TexturedPoint textured = Textured(ps, surface, p, g);
            surfaceColour = textured.colour;
            g = textured.gradient;
        }
        const auto [distance, gLength] =
            SqrtPair(p.x * p.x + p.y * p.y + p.z * p.z, g.x * g.x + g.y * g.y + g.z * g.z);
        const auto [vx, vy] = DividePair(-p.x, -p.y, distance, distance);
        const auto [vz, nx] = DividePair(-p.z, g.x, distance, gLength);
        const auto [ny, nz] = DividePair(g.y, g.z, gLength, gLength);
        const Vec3 v{vx, vy, vz};
        Vec3 n = gLength > 0.0 ? Vec3{nx, ny, nz} : v;
        double vn = v.x * n.x + v.y * n.y + v.z * n.z;
        if (vn < 0.0) {
            n = Vec3{-n.x, -n.y, -n.z};
            vn = -vn;
        }
        at.p = p;
        at.v = v;
        at.n = n;
        at.reflected = Vec3{2.0 * vn * n.x - v.x, 2.0 * vn * n.y - v.y, 2.0 * vn * n.z - v.z};
        at.distance = distance;
        at.vn = vn;
        at.surfaceColour = surfaceColour;
        at.s2 = ps.s2;
        // A relief's normals are not the quadric's: bump-mapped parts keep the plain lobe. The
        // plain lobe's other fields are never read, so only its form is cleared.
        if (ps.isSpreadWanted && curved != nullptr) {
            at.spread =
                SpreadLobeAt(*curved, render.content.parts.SurfaceEigenvalue(ps.index, surface),
                             gLength, vn, z, level.focal, ps.record->highlightSize);
        } else {
            at.spread.form = nullptr;
        }
        at.isPlainLobe = at.spread.form == nullptr;
    }

    // The light sums of the batch's pixels marked in isSummed, which take the plain lobe of
    // lights without a range: LitAt's light loop, light by light over two pixels at a time,
    // each lane doing the scalar arithmetic (so the terms are the same). The sums are of
    // integers, whose order does not matter.
    void SumPlainLights(const SampleCell* cells, const LitPoint* points, const bool* isSummed,
                        std::int32_t count, LightSums* sums) {
        for (std::int32_t k = 0; k < count; ++k) sums[k] = LightSums{};
        std::int32_t named[LitBatch];
        for (std::uint32_t lights = lightBits; lights != 0;) {
            const std::int32_t i = std::countl_zero(lights) - 16;
            lights &= ~LightMaskFacingBit(i);
            std::int32_t namedCount = 0;
            for (std::int32_t k = 0; k < count; ++k) {
                if (isSummed[k] && (cells[k].lightMask & LightMaskFacingBit(i)) != 0) {
                    named[namedCount++] = k;
                }
            }
            const RenderLightSource& light = render.LightSlot(i).source;
            for (std::int32_t j = 0; j < namedCount; j += 2) {
                const std::int32_t pair[2] = {named[j], named[std::min(j + 1, namedCount - 1)]};
                const LitPoint& a = points[pair[0]];
                const LitPoint& b = points[pair[1]];
                const Double2 lx = light.position.x - Double2{a.p.x, b.p.x};
                const Double2 ly = light.position.y - Double2{a.p.y, b.p.y};
                const Double2 lz = light.position.z - Double2{a.p.z, b.p.z};
                const Double2 d = SqrtLanes(lx * lx + ly * ly + lz * lz);
                const Double2 ux = lx / d;
                const Double2 uy = ly / d;
                const Double2 uz = lz / d;
                const Double2 ln = ux * Double2{a.n.x, b.n.x} + uy * Double2{a.n.y, b.n.y} +
                                   uz * Double2{a.n.z, b.n.z};
                const Double2 off = 1.0 - (ux * Double2{a.reflected.x, b.reflected.x} +
                                           uy * Double2{a.reflected.y, b.reflected.y} +
                                           uz * Double2{a.reflected.z, b.reflected.z});
                const Double2 s2{a.s2, b.s2};
                const Double2 lobe = s2 / (s2 + off);
                const Double2 spec = ln < 0.1 ? lobe * lobe * (10.0 * ln) : lobe * lobe;
                const auto terms = RoundLanes(1024.0 * spec, 1024.0 * ln);
                for (std::int32_t lane = 0; lane < 2 && j + lane < namedCount; ++lane) {
                    if (!(d[lane] > 0.0) || ln[lane] < 0.0) continue;
                    const std::int64_t specTerm = terms[static_cast<std::size_t>(lane)];
                    const std::int64_t diffuseTerm = terms[static_cast<std::size_t>(lane) + 2];
                    const std::int32_t k = pair[lane];
                    AddLightTerms(light, i, shadowLightCount, cells[k].lightMask, specTerm,
                                  diffuseTerm, sums[k].specular, sums[k].diffuse);
                }
            }
        }
    }

    // The point is the shader's own: FindLitPoint sets every field LitAt reads, so a point
    // made and cleared at each call would only add stores.
    template <bool Layering>
    ShadedValue Lit(const SampleCell& cell, const PartShade& ps, double x, double y) {
        FindLitPoint(litPoint, cell, ps, x, y);
        return LitAt<Layering>(cell, ps, litPoint, x, y);
    }

    // The lit pixel's colour from its point (FindLitPoint).
    template <bool Layering>
    ShadedValue LitAt(const SampleCell& cell, const PartShade& ps, const LitPoint& point, double x,
                      double y) {
        const Vec3& p = point.p;
        const Vec3& v = point.v;
        const Vec3& n = point.n;
        const Vec3& reflected = point.reflected;
        const double vn = point.vn;
        const std::array<std::int32_t, 3>& surfaceColour = point.surfaceColour;

        const double s2 = ps.s2;
        const SpreadLobe& spread = point.spread;
        Triple specularSum{};
        Triple diffuseSum{};
        // With layers: the sums with every shadow light shadowed, and each evaluated shadow
        // light's terms (lightDiffuse, lightSpecular), kept to weigh its change from shadowed
        // to lit.
        Triple baseSpecular{};
        Triple baseDiffuse{};
        std::uint32_t evaluated = 0;
        // The lights the cell's mask names (bit 0x8000 >> i for light i), in order.
        for (std::uint32_t named = cell.lightMask & lightBits; named != 0;) {
            const std::int32_t i = std::countl_zero(named) - 16;
            named &= ~LightMaskFacingBit(i);
            const RenderLightSource& light = render.LightSlot(i).source;
            Vec3 l{light.position.x - p.x, light.position.y - p.y, light.position.z - p.z};
            const double d = std::sqrt(l.x * l.x + l.y * l.y + l.z * l.z);
            if (!(d > 0.0)) continue;
            const auto [lx, ly] = DividePair(l.x, l.y, d, d);
            l = Vec3{lx, ly, l.z / d};
            double ln = l.x * n.x + l.y * n.y + l.z * n.z;
            if (ln < 0.0 || (light.hasRange && d >= light.range)) continue;
            double off = 1.0 - (l.x * reflected.x + l.y * reflected.y + l.z * reflected.z);
            double amplitude = 1.0;
            if (spread.form != nullptr && spread.offScale * off < spread.offLimit) {
                off = SpreadLobeOff(spread, off, amplitude, vn, ln, n, v, l);
            }
            const double lobe = s2 / (s2 + off);
            double spec = amplitude * lobe * lobe;
            if (ln < 0.1) spec *= 10.0 * ln;
            if (light.hasRange) {
                const double f = RangeFalloff(light, d);
                spec *= f;
                ln *= f;
            }
            const std::int64_t specTerm = RoundToInt(1024.0 * spec);
            const std::int64_t diffuseTerm = RoundToInt(1024.0 * ln);
            AddLightTerms(light, i, shadowLightCount, cell.lightMask, specTerm, diffuseTerm,
                          specularSum, diffuseSum);
            if constexpr (Layering) {
                const bool isShadowLight = i < shadowLightCount;
                const auto& baseColour = isShadowLight ? light.shadowColour : light.litColour;
                for (std::size_t c = 0; c < 3; ++c) {
                    baseSpecular[c] += baseColour[c] * specTerm;
                    baseDiffuse[c] += baseColour[c] * diffuseTerm;
                }
                if (isShadowLight) {
                    evaluated |= 1u << i;
                    lightDiffuse[static_cast<std::size_t>(i)] = diffuseTerm;
                    lightSpecular[static_cast<std::size_t>(i)] = specTerm;
                }
            }
        }

        LitWeights weights;
        const ShadedValue result =
            LitColour<Layering>(ps, point, specularSum, diffuseSum, x, y, weights);
        const std::int64_t ambientFactor = weights.ambientFactor;
        const std::int64_t strength = ps.strength;
        const std::int32_t w = weights.w;
        if constexpr (Layering) {
            layerValues.isLit = true;
            layerValues.evaluated = evaluated;
            for (std::size_t c = 0; c < 3; ++c) {
                const std::int64_t da =
                    ((shade.lighting.ambient[c] * ambientFactor + baseDiffuse[c] + 512) >> 10) +
                    ps.lightExtra[c];
                layerValues.base[c] =
                    Fogged(surfaceColour[c] * da + ((baseSpecular[c] + 16) >> 5) * strength,
                           fogChannel[c], w);
            }
            Adjusted(layerValues.base);
            for (std::int32_t i = 0; i < layerLightCount; ++i) {
                if ((evaluated & (1u << i)) == 0) continue;
                const RenderLightSource& light = render.LightSlot(i).source;
                const auto at = static_cast<std::size_t>(i);
                for (std::size_t c = 0; c < 3; ++c) {
                    const std::int64_t delta = light.litColour[c] - light.shadowColour[c];
                    const std::int64_t sum =
                        ((delta * lightDiffuse[at] + 0x200) >> 10) * surfaceColour[c] +
                        ((delta * lightSpecular[at] + 16) >> 5) * strength;
                    layerValues.light[at][c] = Fogged(sum, 0, w);
                }
                Adjusted(layerValues.light[at], false);
            }
        }
        return result;
    }

    // The colour matrix on a value on the 8.8 scale (its offset too unless withOffset is
    // clear, for a light layer's change), while the matrix is on. The channels are held to
    // +-2^24, far outside what shows, so that the dither's 32-bit sums cannot overflow
    // whatever a scene's filter values are.
    void Adjusted(Triple& value, bool withOffset = true) const {
        if (!isAdjusted) return;
        if (withOffset) {
            ApplyColorMatrix(shade.colourMatrix, value);
        } else {
            ApplyColorMatrixNoOffset(shade.colourMatrix, value);
        }
        constexpr std::int64_t Limit = std::int64_t{1} << 24;
        for (std::int64_t& channel : value) channel = std::clamp(channel, -Limit, Limit);
    }

    // A lit sum on the 8.8 scale: with fog on, blended towards fog by the depth cue's weight w.
    std::int64_t Fogged(std::int64_t sum, std::int64_t fog, std::int32_t w) const {
        return shade.fog.isFogOn ? BlendedWithFog(sum, fog, w) : sum >> 9;
    }

    static std::int64_t BlendedWithFog(std::int64_t sum, std::int64_t fog, std::int32_t w) {
        return (((sum + 0x4000) >> 15) * w + fog * 4 * (16384 - w)) >> 8;
    }

    // What a lit pixel's colour is weighed with besides its light sums.
    struct LitWeights {
        std::int64_t ambientFactor = 0;
        std::int32_t w = DepthCueFull;  // the depth cue's weight of the surface colour
    };

    // The lit pixel's colour from the sums of its lights' specular and diffuse terms weighed
    // by their colours: the ambient light, the highlight strength and the depth cue.
    template <bool Layering>
    ShadedValue LitColour(const PartShade& ps, const LitPoint& point, const Triple& specularSum,
                          const Triple& diffuseSum, double x, double y, LitWeights& weights) {
        const Vec3& n = point.n;
        const Vec3& u = shade.lighting.ambientDirection;
        const double nu = n.x * u.x + n.y * u.y + n.z * u.z;
        const std::int64_t ambientFactor = TruncToInt32(1024.0 * (1.0 + nu * nu));
        const std::int32_t w =
            shade.fog.isFogOn ? DepthCueWeight(shade, point.distance, x, y) : DepthCueFull;
        weights = LitWeights{ambientFactor, w};
        return LitColourOf<Layering>(ps, point.surfaceColour, ambientFactor, w, specularSum,
                                     diffuseSum);
    }

    // LitColour from the ambient factor and the depth cue's weight w.
    template <bool Layering = false>
    ShadedValue LitColourOf(const PartShade& ps, const std::array<std::int32_t, 3>& surfaceColour,
                            std::int64_t ambientFactor, std::int32_t w, const Triple& specularSum,
                            const Triple& diffuseSum) const {
        Triple value{};
        for (std::size_t c = 0; c < 3; ++c) {
            value[c] = LitChannel(surfaceColour[c], shade.lighting.ambient[c], ambientFactor,
                                  diffuseSum[c], specularSum[c], ps.lightExtra[c], ps.strength);
        }
        return FoggedLit<Layering>(value, w);
    }

    // A lit pixel's value from its channels before fog (LitChannel) and the depth cue's
    // weight w. Its channels are written into the value returned one by one: a triple made
    // aside and copied into it is read back in wider loads than it was stored in, which stalls.
    template <bool Layering>
    ShadedValue FoggedLit(const Triple& lit, std::int32_t w) const {
        ShadedValue out;
        // Fogged, with the fog chosen once for the three channels where no layers follow: with
        // layers, LitAt compiles to more instructions that way.
        if constexpr (Layering) {
            for (std::size_t c = 0; c < 3; ++c) out.value[c] = Fogged(lit[c], fogChannel[c], w);
        } else if (shade.fog.isFogOn) {
            for (std::size_t c = 0; c < 3; ++c) {
                out.value[c] = BlendedWithFog(lit[c], fogChannel[c], w);
            }
        } else {
            for (std::size_t c = 0; c < 3; ++c) out.value[c] = lit[c] >> UnfoggedLitShift;
        }
        Adjusted(out.value);
        out.alpha = shade.fog.isAlphaFromFog ? AlphaOfWeight(w) : 0xFF000000u;
        return out;
    }

    QRender& render;
    const ShadeSettings& shade;
    const RenderLevel& level;
    // Chosen once a frame: the parts, the lights and whether a background image shows.
    const std::int32_t partCount;
    const std::int32_t shadowLightCount;
    const std::int32_t layerLightCount;  // shadow lights that have layer words
    const std::uint32_t lightBits;       // a cell's light-mask bits of lights 0 .. lightCount-1
    const bool hasBackgroundImage;
    bool hasRangeLight = false;       // a light of the frame has a range (and a falloff)
    const double focalDepthScale;     // a lit cell's depth z is this over its depth word
    const bool isAdjusted;            // the colour matrix is on
    bool hasFixedBackground = false;  // every background pixel's value is fixedBackground
    ShadedValue fixedBackground;
    std::int64_t fixedBackgroundValues[3][SurfaceBatchSize] = {};  // its channels, a batch's
    const SurfaceBatchFunction litBatch;    // null: no batch of pixels is worked out in lanes
    const DitherBatchFunction ditherBatch;  // null: pixels are dithered one by one
    const SkyWeightBatchFunction skyWeightBatch;
    bool isSkyBatched = false;  // the background shows the sky gradient
    bool isPlainSky = false;    // and its colour alone: no stars, fog or colour matrix
    // The batches of one surface started in lanes and not yet finished; their lights set once.
    std::array<SurfaceBatchAt, 4> surfaceBatches;
    std::array<std::int32_t, 3> fogChannel{};
    std::array<std::int32_t, 3> accumulator{};
    PartShade partShade;  // of the part shaded last
    LitPoint litPoint;    // the point Lit shades
    // The light layers: whether this run writes them, the last lit pixel's values and the
    // dither accumulators of the base and of each shadow light; each shadow light's terms at
    // the last lit pixel, read only for the lights evaluated there.
    bool isLayering = false;
    LayerValues layerValues;
    std::array<std::int64_t, RenderLightSlotCount> lightDiffuse{};
    std::array<std::int64_t, RenderLightSlotCount> lightSpecular{};
    std::array<std::int32_t, 3> baseAccumulator{};
    std::array<std::array<std::int32_t, 3>, RenderLightSlotCount> lightAccumulators{};
};

}  // namespace

void RenderLightSourceSetColours(RenderLightSource& light, const std::array<double, 3>& colour,
                                 const std::array<double, 3>& shadowColour, double intensity) {
    for (std::size_t c = 0; c < 3; ++c) {
        light.litColour[c] = RoundToInt(colour[c] * intensity * 1024.0);
        light.shadowColour[c] = RoundToInt(shadowColour[c] * intensity * 1024.0);
    }
}

// The shader a SampleShader keeps. SpanShader is this unit's own type: compiled in a batch
// of units, GCC takes a member of it in a named class for a linkage fault, which it is not
// here (the class is defined and used in this unit alone).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"
#endif
struct SampleShader::Kept {
    // Setting a shader up reads the renderer and allocates nothing.
    explicit Kept(QRender& render) noexcept : shader(render) {}
    SpanShader shader;
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

SampleShader::SampleShader(QRender& r) : render(r) {}

SampleShader::~SampleShader() = default;

SampleShader::Kept& SampleShader::Current() {
    if (!kept) {
        kept = std::make_unique<Kept>(render);
    } else if (!isCurrent) {
        std::destroy_at(kept.get());
        std::construct_at(kept.get(), render);
    }
    isCurrent = true;
    return *kept;
}

ShadedValue SampleShader::Shade(const SampleCell& cell, double x, double y, std::int32_t column,
                                std::int32_t row) {
    SpanShader& shader = Current().shader;
    shader.SetLayering(false);
    return shader.Shade(cell, x, y, column, row);
}

ShadedValue SampleShader::ShadeLayers(const SampleCell& cell, double x, double y,
                                      std::int32_t column, std::int32_t row, SampleLayers& layers) {
    SpanShader& shader = Current().shader;
    shader.SetLayering(true);
    const ShadedValue value = shader.Shade(cell, x, y, column, row);
    const LayerValues& values = shader.Layers();
    layers.isLit = values.isLit;
    layers.evaluated = values.isLit ? values.evaluated : 0;
    layers.base = values.isLit ? values.base : value.value;
    layers.light = values.light;
    return value;
}

ShadedValue ShadeSamplePoint(QRender& render, const SampleCell& cell, double x, double y,
                             std::int32_t column, std::int32_t row) {
    return SampleShader(render).Shade(cell, x, y, column, row);
}

ShadedValue ShadeSamplePointLayers(QRender& render, const SampleCell& cell, double x, double y,
                                   std::int32_t column, std::int32_t row, SampleLayers& layers) {
    return SampleShader(render).ShadeLayers(cell, x, y, column, row, layers);
}

void ShadeObjectSpans(QRender& render, const SpanRegion& region, bool alternateBuffers) {
    ShadeObjectSpansInto(render, region, render.PassBuffersFor(alternateBuffers));
}

void ShadeObjectSpansInto(QRender& render, const SpanRegion& region, const PassBuffers& buffers,
                          ShadeLanes lanes) {
    if (!render.BuffersReady() || region.HasNoRows()) return;
    const SampleCell* cells = buffers.cells;
    std::uint32_t* out = buffers.out;
    const std::size_t stride = buffers.stride;
    std::uint32_t* layers = buffers.layers;
    if (out == nullptr || cells == nullptr) return;
    const RenderLevel& level = render.Level();
    SpanShader shader(render, lanes);
    const std::int32_t top = std::max(region.Top(), 0);
    const std::int32_t bottom = std::min(region.Bottom(), level.height);
    for (std::int32_t y = top; y < bottom; ++y) {
        const double ny = (y - level.centreY + 0.5) / level.focal;
        const SampleCell* rowCells =
            cells + static_cast<std::size_t>(y + 1) * static_cast<std::size_t>(level.cellStride) +
            1;
        std::uint32_t* rowOut = out + static_cast<std::size_t>(y) * stride;
        for (const std::int16_t* t = region.Row(y); t[0] != SpanRowEnd; t += 2) {
            const std::int32_t x0 = std::max<std::int32_t>(t[0], 0);
            const std::int32_t x1 = std::min<std::int32_t>(t[1], level.width);
            if (x1 <= x0) continue;
            const std::size_t at =
                static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x0);
            shader.ShadeRun(rowCells + x0, rowOut + x0, x1 - x0,
                            (x0 - level.centreX + 0.5) / level.focal, ny, x0, y,
                            layers != nullptr ? layers + at : nullptr, buffers.layerPlaneWords);
        }
        RenderPollAfterRow(render.poll, y);
    }
}

std::int32_t RenderShadedFrame(QRender& render) {
    const std::int32_t cast = RenderCastFrame(render);
    if (cast != CastNotSized) render.workingPicture.isEyeInside = cast == CastEyeInside;
    if (cast == CastDone || cast == CastDepthOverflow) {
        if (render.options.flatPreview) {
            // The flat preview colours the frame from the ids alone: no shadows, no stars.
            for (FlatPartColours& colours : render.content.flatColours) colours = FlatPartColours{};
            QuickShadeRegion(render, render.regions.changeRegion, false,
                             render.content.flatColours);
            PyramidFilter(render);
            return cast;
        }
        RenderShadowStages(render);
        render.BuildLightFalloffTables();
        if (render.shade.background.isStars) PrepareStarBuffer(render);
        if (render.SamplesPerPixel() > 1 && render.edges.isRefined) {
            const RenderLevel& level = render.Level();
            ResetSmallPartChains(render);
            MarkSmallPartsInFrame(render, nullptr, false,
                                  RegionRect{0, 0, level.width, level.height});
            KeepSmallPartChains(render);
        }
        // A whole frame keeps its light layers for the resolve of later frames.
        PassBuffers buffers = render.PassBuffersFor(false);
        buffers.layers = render.LayerPlanes();
        buffers.layerPlaneWords = render.LayerPlaneWords();
        RenderPixelPass(render, render.regions.changeRegion, buffers);
        ShadeObjectSpansInto(render, render.regions.changeRegion, buffers);
        render.workingPicture.hasLayers = buffers.layers != nullptr;
        render.backups.first.hasLayers = false;
    } else if (cast == CastEyeInside) {
        // The frame is opaque black. Its light maps are made all the same and its dependency
        // lists marked as not describing it, so that backups taken of it hold nothing of an
        // earlier frame. Its light layers rebuild black, rather than being marked unusable:
        // black is what the picture and backups taken of it show, so a rebuild from them is
        // right, and incremental frames over those backups keep rebuilding pixels whose
        // shadows alone change from the layers once a part leaves the eye and the background
        // is drawn again, instead of shading them again every frame.
        RenderEyeInsideShadowStages(render);
        const std::size_t stride = render.PassBuffersFor(false).stride;
        const RenderLevel& level = render.Level();
        std::uint32_t* layers = render.LayerPlanes();
        FillBlackLayers(layers, render.LayerPlaneWords(), stride, render.ShadowLightCount(),
                        level.width, level.height);
        render.workingPicture.hasLayers = layers != nullptr;
        render.backups.first.hasLayers = false;
    }
    if (cast != CastNotSized) PyramidFilter(render);
    return cast;
}
