/*
 * Works out batches of lit pixels in vector lanes. LightBatch finds each pixel's point, normal,
 * mirrored eye direction and per-light diffuse and specular terms two, four or eight lanes at a
 * time. ColourBatch, or ColourBatchLanes with AVX-512, then sums the lights into lit channels, so
 * LightBatch must fill the batch's distance, ambient factor, terms and facing masks first.
 * DitherBatchEight dithers eight finished pixels with prefix sums. SurfaceBatchFor and
 * DitherBatchFor pick the widest functions the requested width and the processor allow, and each
 * step keeps the scalar order of operations so every width rounds alike.
 */
#include "render/surface_batch.h"

#include "render/simd_lanes.h"

#if defined(__SSE2__)

namespace {

// The depth words of the cells from c on as doubles, one to a lane. Read from the cells
// themselves: converted by the scalar code and loaded back, they would wait on the stores.
inline __m128d DepthLanes(const SampleCell* c, SseLanes /*width*/) {
    // Only the two low int32 lanes are set and converted; the upper two are zero and unused.
    return _mm_cvtepi32_pd(_mm_setr_epi32(c[0].depth, c[1].depth, 0, 0));
}
#if defined(ORBELLE_AVX_LANES)
[[gnu::target("avx")]] inline __m256d DepthLanes(const SampleCell* c, AvxLanes /*width*/) {
    return _mm256_cvtepi32_pd(_mm_setr_epi32(c[0].depth, c[1].depth, c[2].depth, c[3].depth));
}
#endif
#if defined(ORBELLE_AVX512_LANES)
[[ORBELLE_AVX512_TARGET]] inline __m512d DepthLanes(const SampleCell* c, Avx512Lanes /*width*/) {
    // All eight int32 depths are widened to eight doubles; the mask 0xFF keeps every lane.
    return _mm512_maskz_cvtepi32_pd(
        0xFF, _mm256_setr_epi32(c[0].depth, c[1].depth, c[2].depth, c[3].depth, c[4].depth,
                                c[5].depth, c[6].depth, c[7].depth));
}
#endif

// (a.x b.x + a.y b.y) + a.z b.z, as the scalar dot products add.
template <class L>
[[gnu::always_inline]] inline typename L::Lanes Dot(typename L::Lanes ax, typename L::Lanes ay,
                                                    typename L::Lanes az, typename L::Lanes bx,
                                                    typename L::Lanes by, typename L::Lanes bz) {
    return L::Add(L::Add(L::Mul(ax, bx), L::Mul(ay, by)), L::Mul(az, bz));
}

// The batch Width pixels at a time.
template <class L>
[[gnu::always_inline]] inline void LightBatch(SurfaceBatch& b) {
    using Lanes = typename L::Lanes;
    // The loop runs SurfaceBatchSize / Width slices; LaneIndex holds eight lane numbers, so one
    // table serves every width up to eight.
    constexpr auto Width = static_cast<std::int32_t>(L::Width);
    alignas(64) static constexpr double LaneIndex[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    const Lanes sign = L::Set1(-0.0);
    const Lanes zero = L::Set1(0.0);
    for (std::int32_t at = 0; at < SurfaceBatchSize; at += Width) {
        // The point through pixel x + k step at depth z.
        const Lanes k = L::Add(L::Set1(b.firstColumn + at), L::Load(LaneIndex));
        const Lanes x = L::Add(L::Set1(b.x), L::Mul(k, L::Set1(b.step)));
        // A depth word holds focalDepthScale / z, so dividing again gives z, and the point is (x
        // z, y z, z) on the pixel's ray (x, y, 1).
        const Lanes z = L::Div(L::Set1(b.focalDepthScale), DepthLanes(b.cells + at, L{}));
        const Lanes px = L::Mul(x, z);
        const Lanes py = L::Mul(L::Set1(b.y), z);
        const Lanes pz = z;
        // The gradient: rows 1..3 of the form applied to (1, p), or the plane's. In a batch
        // of two surfaces each lane takes its own surface's elements.
        const BatchSurface& s0 = b.surfaces[0];
        const BatchSurface& s1 = b.surfaces[1];
        const bool isMixed = b.secondLanes != 0;
        // second marks the lanes of this slice that belong to surface 1: bit at + k of secondLanes
        // becomes lane k. pick broadcasts surface 0's value and, only in a mixed batch, puts
        // surface 1's value in those lanes.
        const Lanes second = L::FromBits(b.secondLanes >> at);
        const auto pick = [&](double first, double other) __attribute__((always_inline)) {
            return isMixed ? SelectLanes<L>(second, L::Set1(other), L::Set1(first))
                           : L::Set1(first);
        };
        Lanes gx = pick(s0.planeGradient.x, s1.planeGradient.x);
        Lanes gy = pick(s0.planeGradient.y, s1.planeGradient.y);
        Lanes gz = pick(s0.planeGradient.z, s1.planeGradient.z);
        const bool isCurved0 = s0.form != nullptr;
        const bool isCurved1 = isMixed && s1.form != nullptr;
        if (isCurved0 || isCurved1) {
            const auto element = [&](std::size_t i) __attribute__((always_inline)) {
                // A plane surface's elements read as 0 here, and its lanes get their gradient back
                // below.
                return pick(isCurved0 ? s0.form[i] : 0.0, isCurved1 ? s1.form[i] : 0.0);
            };
            const auto row = [&](Lanes c, std::size_t i) __attribute__((always_inline)) {
                return L::Add(c, Dot<L>(element(i), element(i + 1), element(i + 2), px, py, pz));
            };
            // Elements 5 to 7, 9 to 11 and 13 to 15 are applied to the point and added to the
            // starting gradient, one row per component.
            Lanes cx = row(gx, 5);
            Lanes cy = row(gy, 9);
            Lanes cz = row(gz, 13);
            // A plane's lanes keep its gradient.
            if (isMixed && isCurved0 != isCurved1) {
                // curved selects the curved surface's lanes: surface 1's lanes when it is the
                // curved one, otherwise the complement of second.
                const Lanes curved = isCurved1 ? second : L::AndNot(second, L::FromBits(~0u));
                cx = SelectLanes<L>(curved, cx, gx);
                cy = SelectLanes<L>(curved, cy, gy);
                cz = SelectLanes<L>(curved, cz, gz);
            }
            gx = cx;
            gy = cy;
            gz = cz;
        }
        const Lanes distance = L::Sqrt(Dot<L>(px, py, pz, px, py, pz));
        const Lanes gLength = L::Sqrt(Dot<L>(gx, gy, gz, gx, gy, gz));
        // v is the unit direction from the point to the eye at the origin.
        const Lanes vx = L::Div(L::Xor(px, sign), distance);
        const Lanes vy = L::Div(L::Xor(py, sign), distance);
        const Lanes vz = L::Div(L::Xor(pz, sign), distance);
        // A zero gradient, or one whose length is not a number, fails the comparison and takes v
        // as its normal.
        const Lanes hasNormal = L::Gt(gLength, zero);
        Lanes nx = SelectLanes<L>(hasNormal, L::Div(gx, gLength), vx);
        Lanes ny = SelectLanes<L>(hasNormal, L::Div(gy, gLength), vy);
        Lanes nz = SelectLanes<L>(hasNormal, L::Div(gz, gLength), vz);
        // The normal turned to the eye.
        Lanes vn = Dot<L>(vx, vy, vz, nx, ny, nz);
        // Where v . N is negative, its sign bit flips N and v . N together, so both the normal and
        // the cosine face the eye.
        const Lanes turn = L::And(L::Lt(vn, zero), sign);
        nx = L::Xor(nx, turn);
        ny = L::Xor(ny, turn);
        nz = L::Xor(nz, turn);
        vn = L::Xor(vn, turn);
        const Lanes twoVn = L::Mul(L::Set1(2.0), vn);
        // R = 2 (v . N) N - v is the eye direction mirrored about N.
        const Lanes rx = L::Sub(L::Mul(twoVn, nx), vx);
        const Lanes ry = L::Sub(L::Mul(twoVn, ny), vy);
        const Lanes rz = L::Sub(L::Mul(twoVn, nz), vz);
        L::Store(b.distance + at, distance);
        const Lanes nu = Dot<L>(nx, ny, nz, L::Set1(b.ambientDirection.x),
                                L::Set1(b.ambientDirection.y), L::Set1(b.ambientDirection.z));
        // The factor is truncated toward zero as the scalar conversion does, from 1024 at N . U =
        // 0 to 2048 at N . U = 1 or -1; N . U = 0.5 gives 1280.
        StoreTruncated(b.ambientFactor + at,
                       L::Mul(L::Set1(1024.0), L::Add(L::Set1(1.0), L::Mul(nu, nu))));

        const Lanes s2 = pick(s0.s2, s1.s2);
        for (std::int32_t j = 0; j < b.lightCount; ++j) {
            const Vec3& light = b.lights[j]->position;
            // The light direction and its terms here carry no range check or falloff.
            const Lanes lx = L::Sub(L::Set1(light.x), px);
            const Lanes ly = L::Sub(L::Set1(light.y), py);
            const Lanes lz = L::Sub(L::Set1(light.z), pz);
            const Lanes d = L::Sqrt(Dot<L>(lx, ly, lz, lx, ly, lz));
            const Lanes ux = L::Div(lx, d);
            const Lanes uy = L::Div(ly, d);
            const Lanes uz = L::Div(lz, d);
            const Lanes ln = Dot<L>(ux, uy, uz, nx, ny, nz);
            // off = 1 - L . R is 0 in the mirror direction, where the lobe is s2 / s2 = 1 and the
            // specular word 1024; it grows away from there and the lobe shrinks.
            const Lanes off = L::Sub(L::Set1(1.0), Dot<L>(ux, uy, uz, rx, ry, rz));
            const Lanes lobe = L::Div(s2, L::Add(s2, off));
            const Lanes lobe2 = L::Mul(lobe, lobe);
            // Below L . N = 0.1 the lobe fades as 10 L . N, so it reaches 0 with the diffuse at
            // grazing light; L . N = 0.05 halves it.
            const Lanes spec = SelectLanes<L>(L::Lt(ln, L::Set1(0.1)),
                                              L::Mul(lobe2, L::Mul(L::Set1(10.0), ln)), lobe2);
            // Both terms are stored as int32 on the 1024 scale, rounded as the scalar code rounds;
            // a light behind the surface stores negative terms, but its facing bit stays clear.
            StoreRounded<L>(b.specular[j] + at, L::Mul(L::Set1(1024.0), spec));
            StoreRounded<L>(b.diffuse[j] + at, L::Mul(L::Set1(1024.0), ln));
            // Faced: d above 0 and ln not below 0 (a cosine that is not a number counts).
            const auto faced =
                static_cast<std::uint32_t>(L::Mask(L::AndNot(L::Lt(ln, zero), L::Gt(d, zero))));
            // The first slice clears each light's facing mask and every slice ORs its lanes in at
            // bit at, so bit k is pixel k.
            if (at == 0) b.faces[j] = 0;
            b.faces[j] |= faced << at;
        }
    }
}

// The batch's lit channels from its terms, pixel by pixel.
void ColourBatch(SurfaceBatch& b) {
    for (std::int32_t k = 0; k < SurfaceBatchSize; ++k) {
        const std::uint32_t mask = b.cells[k].lightMask;
        std::array<std::int64_t, 3> specular{};
        std::array<std::int64_t, 3> diffuse{};
        for (std::int32_t i = 0; i < b.lightCount; ++i) {
            // A light adds its terms only where the lanes found it faced and the cell's light mask
            // has its facing bit.
            if ((b.faces[i] & (1u << k)) == 0 || (mask & LightMaskFacingBit(i)) == 0) continue;
            AddLightTerms(*b.lights[i], i, b.shadowLightCount, mask, b.specular[i][k],
                          b.diffuse[i][k], specular, diffuse);
        }
        // Each pixel takes its own surface's colour, extra light and strength by bit k of
        // secondLanes.
        const BatchSurface& surface = b.surfaces[(b.secondLanes >> k) & 1];
        for (std::size_t c = 0; c < 3; ++c) {
            b.lit[c][k] =
                LitChannel(surface.surfaceColour[c], b.ambient[c], b.ambientFactor[k], diffuse[c],
                           specular[c], surface.lightExtra[c], surface.strength);
        }
    }
}

void LightBatchTwo(SurfaceBatch& b) {
    LightBatch<SseLanes>(b);
    ColourBatch(b);
}

#if defined(ORBELLE_AVX_LANES)
// flatten inlines the lane helpers into this AVX-targeted function, so the template body is
// compiled for AVX.
[[gnu::target("avx"), gnu::flatten]] void LightBatchFour(SurfaceBatch& b) {
    LightBatch<AvxLanes>(b);
    ColourBatch(b);
}
#endif
#if defined(ORBELLE_AVX512_LANES)
// ColourBatch eight pixels at a time in 64-bit integer lanes: the products of two 32-bit
// values (colours, terms, the ambient colour and factor) are whole, those with a 64-bit value
// keep their low 64 bits as the scalar multiplications do, and the shifts are arithmetic.
[[ORBELLE_AVX512_TARGET]] inline __m512i Wide(const std::int32_t* p) {
    // Eight int32 words, sign-extended to eight int64 lanes.
    return _mm512_maskz_cvtepi32_epi64(0xFF,
                                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// other in the lanes of mask, first in the others.
[[ORBELLE_AVX512_TARGET]] inline __m512i Blend(__mmask8 mask, std::int64_t first,
                                               std::int64_t other) {
    return _mm512_mask_blend_epi64(mask, _mm512_set1_epi64(first), _mm512_set1_epi64(other));
}

[[ORBELLE_AVX512_TARGET]] inline void ColourBatchLanes(SurfaceBatch& b) {
    const SampleCell* c = b.cells;
    // The light masks are zero-extended, so bit tests on the 64-bit lanes see each cell's 32 mask
    // bits.
    const __m512i masks = _mm512_maskz_cvtepu32_epi64(
        0xFF,
        _mm256_setr_epi32(static_cast<int>(c[0].lightMask), static_cast<int>(c[1].lightMask),
                          static_cast<int>(c[2].lightMask), static_cast<int>(c[3].lightMask),
                          static_cast<int>(c[4].lightMask), static_cast<int>(c[5].lightMask),
                          static_cast<int>(c[6].lightMask), static_cast<int>(c[7].lightMask)));
    __m512i specular[3];
    __m512i diffuse[3];
    for (std::size_t ch = 0; ch < 3; ++ch) specular[ch] = diffuse[ch] = _mm512_setzero_si512();
    for (std::int32_t i = 0; i < b.lightCount; ++i) {
        const auto named = static_cast<std::int64_t>(LightMaskFacingBit(i));
        // on holds the lanes where light i was found faced and the cell's mask has its facing bit.
        const auto on = static_cast<__mmask8>(
            b.faces[i] & _mm512_test_epi64_mask(masks, _mm512_set1_epi64(named)));
        if (on == 0) continue;
        const auto lit = static_cast<std::int64_t>(LightMaskLitBit(i));
        // A light at index shadowLightCount or above always gives its lit colour; a shadow light
        // gives it only in lanes whose lit bit is set, and its shadow colour in the others.
        const __mmask8 isLit = i >= b.shadowLightCount
                                   ? __mmask8{0xFF}
                                   : _mm512_test_epi64_mask(masks, _mm512_set1_epi64(lit));
        const __m512i specTerm = Wide(b.specular[i]);
        const __m512i diffuseTerm = Wide(b.diffuse[i]);
        const RenderLightSource& light = *b.lights[i];
        for (std::size_t ch = 0; ch < 3; ++ch) {
            const __m512i colour =
                _mm512_mask_blend_epi64(isLit, _mm512_set1_epi64(light.shadowColour[ch]),
                                        _mm512_set1_epi64(light.litColour[ch]));
            // mul_epi32 multiplies the low signed 32 bits of each lane into a whole 64-bit
            // product; the masked add leaves lanes outside on unchanged.
            specular[ch] = _mm512_mask_add_epi64(specular[ch], on, specular[ch],
                                                 _mm512_maskz_mul_epi32(0xFF, colour, specTerm));
            diffuse[ch] = _mm512_mask_add_epi64(diffuse[ch], on, diffuse[ch],
                                                _mm512_maskz_mul_epi32(0xFF, colour, diffuseTerm));
        }
    }
    const __m512i ambientFactor = Wide(b.ambientFactor);
    const BatchSurface& s0 = b.surfaces[0];
    const BatchSurface& s1 = b.surfaces[1];
    const auto second = static_cast<__mmask8>(b.secondLanes);
    const auto pick = [second](std::int64_t first, std::int64_t other)
        __attribute__((always_inline)) {
        return Blend(second, first, other);
    };
    for (std::size_t ch = 0; ch < 3; ++ch) {
        const __m512i ambient =
            _mm512_maskz_mul_epi32(0xFF, _mm512_set1_epi64(b.ambient[ch]), ambientFactor);
        // As the scalar path: DA = ((ambient x factor + diffuse sum + 512) >> 10) + extra light,
        // highlight = (specular sum + 16) >> 5, lit = colour x DA + highlight x strength. The
        // shifts are arithmetic, so negative sums round down; a specular sum of 48 gives (48 + 16)
        // >> 5 = 2.
        const __m512i da = _mm512_add_epi64(
            _mm512_maskz_srai_epi64(
                0xFF,
                _mm512_add_epi64(_mm512_add_epi64(ambient, diffuse[ch]), _mm512_set1_epi64(512)),
                10),
            pick(s0.lightExtra[ch], s1.lightExtra[ch]));
        const __m512i highlight =
            _mm512_maskz_srai_epi64(0xFF, _mm512_add_epi64(specular[ch], _mm512_set1_epi64(16)), 5);
        const __m512i lit = _mm512_add_epi64(
            _mm512_mullo_epi64(pick(s0.surfaceColour[ch], s1.surfaceColour[ch]), da),
            _mm512_mullo_epi64(highlight, pick(s0.strength, s1.strength)));
        _mm512_storeu_si512(b.lit[ch], lit);
    }
}

[[ORBELLE_AVX512_TARGET, gnu::flatten]] void LightBatchEight(SurfaceBatch& b) {
    LightBatch<Avx512Lanes>(b);
    ColourBatchLanes(b);
}

// The dither pixel by pixel adds each value to its channel's accumulator (0 to 255), gives
// the sum >> 8 and keeps the sum & 255. So pixel k's output is floor(S_k / 256) - floor(S_k-1 /
// 256), S_k the accumulator plus the values of pixels 0 to k (S_-1 the accumulator alone,
// whose floor is 0), and the accumulator left is S_7 & 255: prefix sums, in lanes of exact
// 64-bit integers.
[[ORBELLE_AVX512_TARGET]] void DitherBatchEight(std::array<std::int32_t, 3>& accumulator,
                                                const std::int64_t (&values)[3][SurfaceBatchSize],
                                                std::int32_t shift, std::uint32_t alpha,
                                                std::uint32_t* out) {
    // Lane k of a vector moved to lane k + n, the lanes below n zero.
    const __m512i up1 = _mm512_setr_epi64(0, 0, 1, 2, 3, 4, 5, 6);
    const __m512i up2 = _mm512_setr_epi64(0, 0, 0, 1, 2, 3, 4, 5);
    const __m512i up4 = _mm512_setr_epi64(0, 0, 0, 0, 0, 1, 2, 3);
    // Every word starts as the alpha word, and the channels are ORed in below.
    __m256i words = _mm256_set1_epi32(static_cast<std::int32_t>(alpha));
    for (std::size_t c = 0; c < 3; ++c) {
        // The values are first shifted down arithmetically by shift before they are summed.
        __m512i sums = _mm512_maskz_srai_epi64(0xFF, _mm512_loadu_si512(values[c]),
                                               static_cast<unsigned>(shift));
        // Three shifted adds, by 1, 2 and 4 lanes, leave lane k holding the sum of values 0 to k.
        sums = _mm512_add_epi64(sums, _mm512_maskz_permutexvar_epi64(0xFE, up1, sums));
        sums = _mm512_add_epi64(sums, _mm512_maskz_permutexvar_epi64(0xFC, up2, sums));
        sums = _mm512_add_epi64(sums, _mm512_maskz_permutexvar_epi64(0xF0, up4, sums));
        sums = _mm512_add_epi64(sums, _mm512_set1_epi64(accumulator[c]));
        // Example: accumulator 200 and values of 100 give sums 300, 400, 500, 600, floors 1, 1, 1,
        // 2 and outputs 1, 0, 0, 1; after eight pixels the sum 1000 leaves 1000 & 255 = 232 for
        // the next batch.
        const __m512i floors = _mm512_maskz_srai_epi64(0xFF, sums, 8);
        const __m512i outputs =
            _mm512_sub_epi64(floors, _mm512_maskz_permutexvar_epi64(0xFE, up1, floors));
        alignas(64) std::int64_t last[SurfaceBatchSize];
        _mm512_store_si512(last, sums);
        accumulator[c] = static_cast<std::int32_t>(last[SurfaceBatchSize - 1] & 0xFF);
        // The outputs as the pixel by pixel dither gives them (int32), clamped to 0..255.
        const __m256i channel = _mm256_min_epi32(
            _mm256_max_epi32(_mm512_maskz_cvtepi64_epi32(0xFF, outputs), _mm256_setzero_si256()),
            _mm256_set1_epi32(255));
        // Channel c goes to bits 16 - 8c, red highest, as in 0xAARRGGBB.
        words = _mm256_or_si256(words, _mm256_slli_epi32(channel, static_cast<int>(16 - 8 * c)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), words);
}
#endif

}  // namespace

SurfaceBatchFunction SurfaceBatchFor(ShadeLanes lanes) {
    // None asks for no batch function, so each pixel is worked out on its own.
    if (lanes == ShadeLanes::None) return nullptr;
#if defined(ORBELLE_AVX512_LANES)
    if (lanes == ShadeLanes::Widest && HasWidestLanes()) return &LightBatchEight;
#endif
#if defined(ORBELLE_AVX_LANES)
    // Any request other than Two, including Widest where AVX-512 is absent, takes four AVX lanes
    // when AVX is there; otherwise two SSE2 lanes.
    if (lanes != ShadeLanes::Two && HasWideLanes()) return &LightBatchFour;
#endif
    return &LightBatchTwo;
}

DitherBatchFunction DitherBatchFor(ShadeLanes lanes) {
#if defined(ORBELLE_AVX512_LANES)
    // Only the eight-lane dither exists; every other choice gets null, no batch dither.
    if (lanes == ShadeLanes::Widest && HasWidestLanes()) return &DitherBatchEight;
#endif
    static_cast<void>(lanes);
    return nullptr;
}

#else

// Without SSE2 no batch function or batch dither is given for any width.
SurfaceBatchFunction SurfaceBatchFor(ShadeLanes /*lanes*/) { return nullptr; }
DitherBatchFunction DitherBatchFor(ShadeLanes /*lanes*/) { return nullptr; }

#endif
