#pragma once

// A batch of eight neighbouring lit pixels of a run that show the same surface of the same
// untextured part, worked out in the lanes of vectors: their points, view directions and
// normals, and each light's diffuse and specular terms with the plain lobe. The pixels wait
// mostly on their divisions and square roots, which take the same time at any width of
// vector, so the widest lanes the processor has do the batch in the fewest of them. Every
// lane operation is the IEEE operation of span shading's per-pixel arithmetic, in the same
// order, so the terms are the same integers and the pixels the same bytes.

#include "core/vec3.h"
#include "render/q_render.h"

#include <cstdint>

// The widths of lanes span shading may use: the widest the processor has, or a narrower one
// (tests compare them), or none: every pixel on its own.
enum class ShadeLanes { Widest, Four, Two, None };

inline constexpr std::int32_t SurfaceBatchSize = 8;

struct SurfaceBatch {
    // The surface: its form's 16 elements, or null for a plane, whose gradient is planeGradient.
    const double* form = nullptr;
    Vec3 planeGradient{};
    double focalDepthScale = 0.0;  // a cell's point lies at this over its depth word
    double x = 0.0;                // the run's first pixel's normalised x, and the step to the next
    double step = 0.0;
    double y = 0.0;
    double firstColumn = 0.0;           // the batch's first pixel, counted from the run's first
    double s2 = 0.0;                    // the part's highlight size squared
    const SampleCell* cells = nullptr;  // the batch's cells, read for their depth words
    Vec3 ambientDirection{};            // the ambient light's axis
    // The lights: positions[j] of light j, for j < lightCount.
    const Vec3* positions[RenderLightSlotCount] = {};
    std::int32_t lightCount = 0;

    // Out: each pixel's distance from the eye and its ambient factor trunc(1024 (1 + (N .
    // U)^2)) (N the normal turned to the eye, U the ambient axis); for light j, the lanes it
    // faces (bit k for pixel k: distance above 0 and a diffuse cosine not below 0) and the
    // pixels' rounded specular and diffuse terms.
    double distance[SurfaceBatchSize] = {};
    std::int32_t ambientFactor[SurfaceBatchSize] = {};
    std::uint32_t faces[RenderLightSlotCount] = {};
    std::int32_t specular[RenderLightSlotCount][SurfaceBatchSize] = {};
    std::int32_t diffuse[RenderLightSlotCount][SurfaceBatchSize] = {};
};

using SurfaceBatchFunction = void (*)(SurfaceBatch&);

// The batch's work at the given width (Widest: the widest the processor runs), or null where
// lanes are not built (None, or no SSE2).
SurfaceBatchFunction SurfaceBatchFor(ShadeLanes lanes);
