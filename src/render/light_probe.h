#pragma once

// The light probe: where a ray t (u, v, 1), t > 0, from a shadow light enters one of the light's
// parts, in the light's space (light_map.h). The light maps' cast probes each cell's centre with
// it, and the shadow tests at points probe the parts about a block with it. The view's probe
// of one part is ray_probe.h's; the reference frames' own rays are shadow_rays.h's.

#include "core/matrix4.h"
#include "core/vec3.h"
#include "render/pixel_word.h"

#include <cstddef>
#include <cstdint>
#include <span>

// The nearest hit of a ray probe: depth along the light's z and the id; id 0 means none yet.
struct LightProbeHit {
    double depth = 1e100;
    PixelWord id = 0;
};

// Intersects the ray t (u, v, 1), t > 0, from the light with one part (light-space surfaces
// kept about origin, LightMapView::origin, the intersection of their insides, form <= 0) and
// keeps the hit in nearest when nearest is empty, when it is strictly nearer, or, between
// coincident surfaces of one surface group (equal non-zero groups[id]), when its id is lower.
// groups may be null.
void LightProbeRay(std::span<const Matrix4W> surfaces, PartIndex partIndex, double u, double v,
                   LightProbeHit& nearest, const std::uint16_t* groups, std::size_t groupCount,
                   const Vec3& origin);

// How many cells LightProbeRun works out at once where it can: Widest takes four where the
// processor runs AVX and two elsewhere, Two always two. The hits are the same to the bit.
enum class LightProbeLanes { Widest, Two };

// LightProbeRay for the cells u[0..count) of one row at v, each into an empty hit: hits[i] is
// what LightProbeRay leaves in an empty hit for (u[i], v), to the bit. The crossings of a run
// of cells are worked out before the walk reads them, several cells at a time without
// branches, so that neighbouring cells' square roots and divisions overlap (for parts kept about
// the light; about an origin a cell at a time).
void LightProbeRun(std::span<const Matrix4W> surfaces, PartIndex partIndex, const double* u,
                   std::size_t count, double v, LightProbeHit* hits, LightProbeLanes lanes,
                   const Vec3& origin);

// LightProbeRay for a part whose surfaces are all planes (IsPlaneForm), with the same answer
// to the bit: each plane is crossed at most once, so the ray enters the part at the last
// crossing into a plane it starts outside of, when it has left no plane it starts inside of
// before that (crossings in LightProbeRay's order: by t, then by surface). No sort.
void LightProbeRayPlanes(std::span<const Matrix4W> surfaces, PartIndex partIndex, double u,
                         double v, LightProbeHit& nearest, const std::uint16_t* groups,
                         std::size_t groupCount, const Vec3& origin);

// Which of a part's surfaces (planes) the light lies outside of: bit s for surface s (the first
// 32), by the form's value at the light.
std::uint32_t PlanesOutsideBits(std::span<const Matrix4W> surfaces, const Vec3& origin);

// LightProbeRayPlanes with the planes the light lies outside of given (PlanesOutsideBits of the
// same surfaces and origin), for a caller that probes the part again and again.
void LightProbeRayPlanesOutside(std::span<const Matrix4W> surfaces, std::uint32_t outsideBits,
                                PartIndex partIndex, double u, double v, LightProbeHit& nearest,
                                const std::uint16_t* groups, std::size_t groupCount,
                                const Vec3& origin);

// LightProbeRayPlanes for a part of six planes (a box) kept about the light itself, as the
// shadow tests probe it from its planes kept for their pass, with the same answer to the bit.
void LightProbeRayBoxPlanes(std::span<const Matrix4W> planes, PartIndex partIndex, double u,
                            double v, LightProbeHit& nearest, const std::uint16_t* groups,
                            std::size_t groupCount);
