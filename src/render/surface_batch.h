#pragma once

// A batch of eight neighbouring lit pixels of a run that show one or two surfaces of untextured
// parts, worked out in the lanes of vectors: their points, view directions and
// normals, each light's diffuse and specular terms with the plain lobe, and the colours those
// light the pixels with. The pixels wait
// mostly on their divisions and square roots, which take the same time at any width of
// vector, so the widest lanes the processor has do the batch in the fewest of them. Every
// lane operation is the IEEE operation of span shading's per-pixel arithmetic, in the same
// order, so the terms are the same integers and the pixels the same bytes.

#include "core/vec3.h"
#include "render/q_render.h"

#include <array>
#include <cstdint>

// A lit pixel's channel before fog, on the 128 x 8.8 scale (span_shade.h): the surface channel
// (x 128) times the diffuse and ambient light DA = ((ambient x ambientFactor + diffuseSum + 512)
// >> 10) + extra, plus the specular sum (>> 5, rounded) times the highlight strength.
inline std::int64_t LitChannel(std::int64_t surface, std::int64_t ambient,
                               std::int64_t ambientFactor, std::int64_t diffuseSum,
                               std::int64_t specularSum, std::int64_t extra,
                               std::int64_t strength) {
    const std::int64_t da = ((ambient * ambientFactor + diffuseSum + 512) >> 10) + extra;
    return surface * da + ((specularSum + 16) >> 5) * strength;
}

// Adds light i's specular and diffuse terms, weighed by its colour, to a pixel's sums: the
// light's lit colour, or its shadow colour where it is one of the first shadowLightCount
// lights (the shadow lights) and the pixel's light mask does not mark it lit (bit 31 - i).
inline void AddLightTerms(const RenderLightSource& light, std::int32_t i,
                          std::int32_t shadowLightCount, std::uint32_t lightMask,
                          std::int64_t specTerm, std::int64_t diffuseTerm,
                          std::array<std::int64_t, 3>& specularSum,
                          std::array<std::int64_t, 3>& diffuseSum) {
    const bool isLit = i >= shadowLightCount || (lightMask & LightMaskLitBit(i)) != 0;
    const auto& colour = isLit ? light.litColour : light.shadowColour;
    for (std::size_t c = 0; c < 3; ++c) {
        specularSum[c] += colour[c] * specTerm;
        diffuseSum[c] += colour[c] * diffuseTerm;
    }
}

// The widths of lanes span shading may use: the widest the processor has, or a narrower one
// (tests compare them), or none: every pixel on its own.
enum class ShadeLanes { Widest, Four, Two, None };

inline constexpr std::int32_t SurfaceBatchSize = 8;

// One of a batch's surfaces and what its part's pixels are weighed with.
struct BatchSurface {
    const double* form = nullptr;  // the form's 16 elements; null for a plane
    Vec3 planeGradient{};          // a plane's gradient: elements 1 to 3 of its form
    double s2 = 0.0;               // the part's highlight size squared
    // The part's surface colour (x 128), its extra light and its highlight strength (x 1024).
    std::array<std::int32_t, 3> surfaceColour{};
    std::array<std::int64_t, 3> lightExtra{};
    std::int64_t strength = 0;
};

struct SurfaceBatch {
    // The pixels whose bit (bit k for pixel k) is set in secondLanes show surfaces[1], the
    // others surfaces[0].
    BatchSurface surfaces[2];
    std::uint32_t secondLanes = 0;
    double focalDepthScale = 0.0;  // a cell's point lies at this over its depth word
    double x = 0.0;                // the run's first pixel's normalised x, and the step to the next
    double step = 0.0;
    double y = 0.0;
    double firstColumn = 0.0;           // the batch's first pixel, counted from the run's first
    const SampleCell* cells = nullptr;  // the batch's cells, read for their depth words
    Vec3 ambientDirection{};            // the ambient light's axis
    // The lights, the first shadowLightCount of them shadow lights, and the ambient colour.
    const RenderLightSource* lights[RenderLightSlotCount] = {};
    std::int32_t lightCount = 0;
    std::int32_t shadowLightCount = 0;
    std::array<std::int32_t, 3> ambient{};

    // Out: each pixel's distance from the eye and its ambient factor trunc(1024 (1 + (N .
    // U)^2)) (N the normal turned to the eye, U the ambient axis); for light j, the lanes it
    // faces (bit k for pixel k: distance above 0 and a diffuse cosine not below 0) and the
    // pixels' rounded specular and diffuse terms.
    double distance[SurfaceBatchSize] = {};
    std::int32_t ambientFactor[SurfaceBatchSize] = {};
    std::uint32_t faces[RenderLightSlotCount] = {};
    std::int32_t specular[RenderLightSlotCount][SurfaceBatchSize] = {};
    std::int32_t diffuse[RenderLightSlotCount][SurfaceBatchSize] = {};
    // And each pixel's channels before fog (LitChannel) from the lights its cell's light mask
    // names and faces it: each light's lit colour, or a shadow light's shadow colour where the
    // mask says it is shadowed.
    std::int64_t lit[3][SurfaceBatchSize] = {};
};

using SurfaceBatchFunction = void (*)(SurfaceBatch&);

// The batch's work at the given width (Widest: the widest the processor runs), or null where
// lanes are not built (None, or no SSE2).
SurfaceBatchFunction SurfaceBatchFor(ShadeLanes lanes);

// Dithers the 8.8 channel values of eight neighbouring pixels (values[c][k] >> shift, channel
// c of pixel k, red first) in order, as span shading's error diffusion does pixel by pixel with
// its accumulators, and writes each pixel's channels clamped to 0..255 under alpha to out.
using DitherBatchFunction = void (*)(std::array<std::int32_t, 3>& accumulator,
                                     const std::int64_t (&values)[3][SurfaceBatchSize],
                                     std::int32_t shift, std::uint32_t alpha, std::uint32_t* out);

// The dither of eight pixels in lanes where lanes is Widest and the processor has AVX-512;
// else null (the pixels are dithered one by one).
DitherBatchFunction DitherBatchFor(ShadeLanes lanes);
