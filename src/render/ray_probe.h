#pragma once

// The exact ray probe: where a ray from the origin with direction (u, v, 1) enters one part.
// A part is the intersection of the insides (form <= 0) of its surfaces; the ray's crossings
// of each surface are sorted by their parameter t (the depth along z, since the direction's z
// is 1) and walked from the origin, each toggling whether the ray is outside its surface; the
// first crossing after which it is inside every surface is where it enters. The casting pass
// finds the same points row by row; the probe answers for one ray at any sub-pixel position.

#include "core/matrix4.h"
#include "core/quadric.h"
#include "render/pixel_word.h"

#include <emmintrin.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

// The nearest hit found so far: its depth along the ray and its PixelWord id (0: none).
struct RayHit {
    double depth = 1e100;
    PixelWord id = 0;
};

// The surface groups of coincident surfaces (the scene's slot table): equal non-zero entries
// are ordered by id instead of depth. Empty: no groups.
struct SurfaceGroups {
    const std::uint16_t* table = nullptr;
    std::size_t entries = 0;

    std::uint16_t Of(PixelWord id) const {
        const std::uint32_t index = id & 0x07FFFFFFu;
        return index < entries ? table[index] : 0;
    }
};

// Keeps the hit at depth on surface id in nearest as ProbeRay does.
inline void KeepProbeHit(double depth, PixelWord id, const SurfaceGroups& groups, RayHit& nearest) {
    if (nearest.id == 0) {
        nearest = RayHit{depth, id};
        return;
    }
    const std::uint16_t group = groups.Of(id);
    if (group != 0 && groups.Of(nearest.id) == group) {
        if (id < nearest.id) nearest = RayHit{depth, id};
    } else if (depth < nearest.depth) {
        nearest = RayHit{depth, id};
    }
}

// Where the ray (u, v, 1) t crosses a quadric whose terms along it are a t^2 + 2 b t + c: the
// roots c / q and q / a, q = -(b + sign(b) sqrt(b^2 - a c)), in the order the probes take them.
// None where the discriminant is negative or q is zero; no second where a is zero.
struct QuadricCrossings {
    double first = 0.0, second = 0.0;
    bool hasAny = false, hasSecond = false;

    static QuadricCrossings Of(double a, double b, double c) {
        const double disc = b * b - a * c;
        if (!(disc >= 0.0)) return {};
        const double q = -(b + (b >= 0.0 ? std::sqrt(disc) : -std::sqrt(disc)));
        if (q == 0.0) return {};
        return {c / q, a != 0.0 ? q / a : 0.0, true, a != 0.0};
    }
};

// ProbeRay for a part of more than one surface, or of one plane.
bool ProbeRayCrossings(std::span<const Matrix4W> surfaces, PartIndex partIndex, double u, double v,
                       const SurfaceGroups& groups, RayHit& nearest);

// The probe of a part of one quadric (a ball), inline: the probes of the pixel pass ask mostly
// for such parts, and mostly miss them. Its crossings are the two of the general walk, with the
// same products in the same order (the doubled terms are exact): seen from outside (the form
// not negative at the eye) the ray enters at the nearer one ahead, from inside at the farther
// one when both lie ahead.
struct BallProbe {
    // The form's terms: constant, linear, the quadratic block's diagonal and its doubled
    // off-diagonal and linear terms along the ray's z.
    double c = 0.0, b1 = 0.0, b2 = 0.0, b3 = 0.0;
    double xx = 0.0, xy2 = 0.0, xz2 = 0.0, yy = 0.0, yz2 = 0.0, zz = 0.0;

    static BallProbe Of(const Matrix4W& form) {
        const auto& e = form.m;
        return BallProbe{e[0],       e[1],       e[2],  e[3],        e[5],
                         2.0 * e[6], 2.0 * e[7], e[10], 2.0 * e[11], e[15]};
    }

    // ProbeRay over the part of this one surface.
    bool Probe(PartIndex partIndex, double u, double v, const SurfaceGroups& groups,
               RayHit& nearest) const {
        const double b = b1 * u + b2 * v + b3;
        const double a = xx * u * u + xy2 * u * v + xz2 * u + yy * v * v + yz2 * v + zz;
        const QuadricCrossings crossings = QuadricCrossings::Of(a, b, c);
        if (!crossings.hasAny) return false;
        const double t1 = crossings.first;
        const double t2 = crossings.second;
        const bool hasFirst = t1 > 0.0;
        const bool hasSecond = crossings.hasSecond && t2 > 0.0;
        double depth = 0.0;
        if (c >= 0.0) {
            if (hasFirst && hasSecond) {
                depth = t1 > t2 ? t2 : t1;
            } else if (hasFirst || hasSecond) {
                depth = hasFirst ? t1 : t2;
            } else {
                return false;
            }
        } else {
            if (!hasFirst || !hasSecond) return false;
            depth = t1 > t2 ? t1 : t2;
        }
        KeepProbeHit(depth, static_cast<std::uint32_t>(partIndex + 1) * 32u, groups, nearest);
        return true;
    }
};

// The probe of a part of a few planes alone (a box), inline: the strips of a footprint probe
// such parts a million times a frame. ProbeRayCrossings walks the planes in order and tells at
// each whether the eye lies outside it (the form not negative there); here they are sorted so
// once, each with its halved constant term. The ray enters at the last crossing of the outside
// planes, all ahead, unless an inside plane's crossing ahead comes before it: the same crossings
// and quotients, and the same ties (by surface index), as the walk's. The inside planes, which
// every hit must test, are crossed two at a time without a branch a plane.
struct BoxProbe {
    static constexpr std::size_t MaxPlanes = 8;

    // An outside plane's terms along the ray: h = -e0 / 2 and the linear terms; 32 bytes.
    struct Plane {
        double h = 0.0, b1 = 0.0, b2 = 0.0, b3 = 0.0;
    };
    // Two inside planes' terms, each term's two values side by side; 64 bytes. A pair's second
    // lane without a plane holds one whose b is -1 wherever the ray points: never ahead.
    struct PlanePair {
        std::array<double, 2> h{}, b1{}, b2{}, b3{};
    };
    std::array<Plane, MaxPlanes> outside{};
    std::array<PlanePair, MaxPlanes / 2> inside{};
    std::array<std::uint8_t, MaxPlanes> outsideSurface{};  // each plane's surface index
    std::array<std::uint8_t, MaxPlanes> insideSurface{};
    std::uint32_t outsideCount = 0, pairCount = 0;

    // Sets probe to the planes of surfaces; false, with probe unusable, where the part has more
    // than MaxPlanes surfaces or one that is not a plane.
    static bool Of(std::span<const Matrix4W> surfaces, BoxProbe& probe) {
        if (surfaces.empty() || surfaces.size() > MaxPlanes) return false;
        for (const Matrix4W& form : surfaces) {
            if (!IsPlaneForm(form)) return false;
        }
        std::uint32_t outsideCount = 0, insideCount = 0;
        for (std::size_t s = 0; s < surfaces.size(); ++s) {
            const auto& e = surfaces[s].m;
            if (e[0] >= 0.0) {
                probe.outside[outsideCount] = Plane{-0.5 * e[0], e[1], e[2], e[3]};
                probe.outsideSurface[outsideCount++] = static_cast<std::uint8_t>(s);
                continue;
            }
            PlanePair& pair = probe.inside[insideCount / 2];
            const std::size_t lane = insideCount % 2;
            pair.h[lane] = -0.5 * e[0];
            pair.b1[lane] = e[1];
            pair.b2[lane] = e[2];
            pair.b3[lane] = e[3];
            probe.insideSurface[insideCount++] = static_cast<std::uint8_t>(s);
        }
        if (insideCount % 2 != 0) {
            PlanePair& pair = probe.inside[insideCount / 2];
            pair.h[1] = 0.0;
            pair.b1[1] = 0.0;
            pair.b2[1] = 0.0;
            pair.b3[1] = -1.0;
            probe.insideSurface[insideCount] = 0;
        }
        probe.outsideCount = outsideCount;
        probe.pairCount = (insideCount + 1) / 2;
        return true;
    }

    // ProbeRay over the part of these planes.
    bool Probe(PartIndex partIndex, double u, double v, const SurfaceGroups& groups,
               RayHit& nearest) const {
        if (outsideCount == 0) return false;
        // The crossing t = h / b of an outside plane (h not positive) lies ahead only where b is
        // negative; the later of equal crossings is the later surface.
        double entry = 0.0;
        std::uint32_t entryAt = 0;
        for (std::uint32_t i = 0; i < outsideCount; ++i) {
            const Plane& p = outside[i];
            const double b = p.b1 * u + p.b2 * v + p.b3;
            if (!(b < 0.0)) return false;
            const double t = p.h / b;
            if (!(t > 0.0)) return false;
            if (i == 0 || !(t < entry)) {
                entry = t;
                entryAt = i;
            }
        }
        // An inside plane's crossing ahead (b and t positive) before the entry, or at it on an
        // earlier surface, leaves the part before the ray is in it.
        const __m128d atU = _mm_set1_pd(u), atV = _mm_set1_pd(v);
        const __m128d atEntry = _mm_set1_pd(entry), zero = _mm_setzero_pd();
        __m128d before = zero;
        std::uint32_t equalLanes = 0;
        for (std::uint32_t i = 0; i < pairCount; ++i) {
            const PlanePair& p = inside[i];
            const __m128d b = _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_loadu_pd(p.b1.data()), atU),
                                                    _mm_mul_pd(_mm_loadu_pd(p.b2.data()), atV)),
                                         _mm_loadu_pd(p.b3.data()));
            const __m128d t = _mm_div_pd(_mm_loadu_pd(p.h.data()), b);
            const __m128d ahead = _mm_and_pd(_mm_cmpgt_pd(b, zero), _mm_cmpgt_pd(t, zero));
            before = _mm_or_pd(before, _mm_and_pd(ahead, _mm_cmplt_pd(t, atEntry)));
            equalLanes |= static_cast<std::uint32_t>(
                              _mm_movemask_pd(_mm_and_pd(ahead, _mm_cmpeq_pd(t, atEntry))))
                          << (2 * i);
        }
        if (_mm_movemask_pd(before) != 0) return false;
        const std::uint32_t entrySurface = outsideSurface[entryAt];
        for (; equalLanes != 0; equalLanes &= equalLanes - 1) {
            if (insideSurface[std::countr_zero(equalLanes)] < entrySurface) return false;
        }
        const std::uint32_t id = static_cast<std::uint32_t>(partIndex + 1) * 32u + entrySurface;
        KeepProbeHit(entry, id, groups, nearest);
        return true;
    }
};

// Whether a part of these surfaces is probed as a ball.
inline bool IsBallPart(std::span<const Matrix4W> surfaces) {
    return surfaces.size() == 1 && !IsPlaneForm(surfaces[0]);
}

// Intersects the ray (u, v, 1) t, t > 0, with the part of the given surfaces (view space,
// conditioned, at most 32) whose index is partIndex, and keeps the hit in nearest when nearest
// is empty, when it is strictly nearer, or, between surfaces of one non-zero group, when its
// id is lower. Returns true when the ray enters the part at all.
inline bool ProbeRay(std::span<const Matrix4W> surfaces, PartIndex partIndex, double u, double v,
                     const SurfaceGroups& groups, RayHit& nearest) {
    if (IsBallPart(surfaces))
        return BallProbe::Of(surfaces[0]).Probe(partIndex, u, v, groups, nearest);
    return ProbeRayCrossings(surfaces, partIndex, u, v, groups, nearest);
}
