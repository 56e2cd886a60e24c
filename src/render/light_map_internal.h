#pragma once

// What the light maps' units share inside src/render: the surface groups as the probes read
// them, the rows that carry a view-space point into a light's space, and the probes of one ray
// that the cast (light_map_cast.cpp) and the shadow tests at points (light_bits_at_point.cpp)
// run inline in their loops beside the light probe's own (light_probe.cpp).

#include "core/matrix4.h"
#include "core/quadric.h"
#include "core/vec3.h"
#include "render/light_origin.h"
#include "render/light_probe.h"
#include "render/pixel_word.h"
#include "render/render_parts.h"
#include "render/shadow_block_parts.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace light_map_internal {

inline std::uint16_t GroupOf(const std::uint16_t* groups, std::size_t count, std::uint32_t id) {
    const std::uint32_t index = id & PixelIdMask;
    return groups != nullptr && index < count ? groups[index] : 0;
}

// lightFromView (rows) applied to p.
inline Vec3 ApplyRows(const std::array<double, 9>& r, const Vec3& p) {
    return Vec3{r[0] * p.x + r[1] * p.y + r[2] * p.z, r[3] * p.x + r[4] * p.y + r[5] * p.z,
                r[6] * p.x + r[7] * p.y + r[8] * p.z};
}

// Keeps the hit (t, id) in nearest as LightProbeRay promises.
inline void OfferLightHit(LightProbeHit& nearest, double t, std::uint32_t id,
                          const std::uint16_t* groups, std::size_t groupCount) {
    if (nearest.id == 0) {
        nearest = LightProbeHit{t, id};
        return;
    }
    const std::uint16_t group = GroupOf(groups, groupCount, id);
    if (group != 0 && GroupOf(groups, groupCount, nearest.id) == group) {
        if (id < nearest.id) nearest = LightProbeHit{t, id};
    } else if (t < nearest.depth) {
        nearest = LightProbeHit{t, id};
    }
}

// The quadratic coefficient a of a form along the ray t (u, v, 1): a t^2 + 2 b t + c.
inline double RayQuadratic(const Matrix4W& form, double u, double v) {
    const auto& e = form.m;
    return e[5] * u * u + 2.0 * e[6] * u * v + 2.0 * e[7] * u + e[10] * v * v + 2.0 * e[11] * v +
           e[15];
}

// For a t^2 + 2 b t + c with a != 0: q such that the roots are q / a and c / q; 0 when there
// are none.
inline double RayRootsQ(double a, double b, double c) {
    const double disc = b * b - a * c;
    if (!(disc >= 0.0)) return 0.0;
    const double root = std::sqrt(disc);
    return -(b + (b >= 0.0 ? root : -root));
}

// A form along the ray t (u, v, 1) from the light, a tau^2 + 2 b tau + c with tau = t - o.z
// (t itself for parts kept about the light, whose terms are read off the form), and whether
// the light lies outside the surface.
struct FormAlongRay {
    double a, b, c;
    bool isOutside;
};

[[gnu::always_inline]] inline FormAlongRay AlongRay(const Matrix4W& form, double u, double v,
                                                    const Vec3& o) {
    const auto& e = form.m;
    if (!IsKeptAbout(o)) {
        return {IsPlaneForm(form) ? 0.0 : RayQuadratic(form, u, v), e[1] * u + e[2] * v + e[3],
                e[0], e[0] >= 0.0};
    }
    const LightRayTerms terms = RayTermsAbout(form, u, v, o);
    return {terms.a, terms.b, terms.c, ValueAtLight(form, o) >= 0.0};
}

// LightProbeRay for a part of one surface: from outside the ray enters at its first crossing,
// from inside at its second (after leaving at the first).
[[gnu::always_inline]] inline void ProbeOneSurface(const Matrix4W& form, PartIndex partIndex,
                                                   double u, double v, const Vec3& o,
                                                   LightProbeHit& nearest,
                                                   const std::uint16_t* groups,
                                                   std::size_t groupCount) {
    const auto [a, b, c, isOutside] = AlongRay(form, u, v, o);
    const auto offer = [&](double t) {
        OfferLightHit(nearest, t, PixelIdOf(partIndex, 0), groups, groupCount);
    };
    if (a == 0.0) {
        if (!isOutside || b == 0.0) return;
        const double t = -0.5 * c / b + o.z;
        if (t > 0.0) offer(t);
        return;
    }
    const double q = RayRootsQ(a, b, c);
    if (q == 0.0) return;
    double first = q / a + o.z, second = c / q + o.z;
    if (second < first) std::swap(first, second);
    // Crossings at t <= 0 (and NaN) do not count.
    if (!(first > 0.0)) {
        first = second;
        second = 0.0;
    }
    if (!(first > 0.0)) return;
    if (isOutside) {
        offer(first);
    } else if (second > 0.0) {
        offer(second);
    }
}

// LightProbeRayPlanes with the planes the light lies outside of given (PlanesOutsideBits), so
// that a run of cells works them out once.
[[gnu::always_inline]] inline void ProbePlanes(std::span<const Matrix4W> surfaces,
                                               std::uint32_t outsideBits, PartIndex partIndex,
                                               double u, double v, LightProbeHit& nearest,
                                               const std::uint16_t* groups, std::size_t groupCount,
                                               const Vec3& origin) {
    // The last crossing into a plane the ray starts outside of, and the first out of one it
    // starts inside of; between equal t the lower surface comes first.
    double enterT = 0.0, leaveT = 0.0;
    std::int32_t enter = -1, leave = -1;
    for (std::int32_t s = 0; s < static_cast<std::int32_t>(surfaces.size()); ++s) {
        const Matrix4W& form = surfaces[static_cast<std::size_t>(s)];
        double b = 0.0, c = 0.0;
        if (IsKeptAbout(origin)) {
            const LightRayTerms terms = RayTermsAbout(form, u, v, origin);
            b = terms.b;
            c = terms.c;
        } else {
            b = form.m[1] * u + form.m[2] * v + form.m[3];
            c = form.m[0];
        }
        double t = 0.0;
        if (b != 0.0) t = -0.5 * c / b + origin.z;
        const bool isCrossed = t > 0.0;
        if (((outsideBits >> s) & 1u) != 0) {
            if (!isCrossed) return;  // never inside this plane
            if (enter < 0 || t >= enterT) {
                enterT = t;
                enter = s;
            }
        } else if (isCrossed && (leave < 0 || t < leaveT)) {
            leaveT = t;
            leave = s;
        }
    }
    if (enter < 0) return;
    if (leave >= 0 && (leaveT < enterT || (leaveT == enterT && leave < enter))) return;
    OfferLightHit(nearest, enterT, PixelIdOf(partIndex, enter), groups, groupCount);
}

// The entry ProbePlanesPaired keeps from the planes' crossings ts (0 where a plane is not
// crossed), the planes crossed ahead and those the light lies outside of.
[[gnu::always_inline]] inline void OfferPlanesEntry(const double* ts, std::uint32_t crossed,
                                                    std::uint32_t outside, PartIndex partIndex,
                                                    LightProbeHit& nearest,
                                                    const std::uint16_t* groups,
                                                    std::size_t groupCount) {
    if ((outside & ~crossed) != 0) return;  // never inside that plane
    double enterT = 0.0;
    std::int32_t enter = -1;
    for (std::uint32_t m = outside; m != 0; m &= m - 1) {
        const std::int32_t s = std::countr_zero(m);
        if (ts[s] >= enterT) {
            enterT = ts[s];
            enter = s;
        }
    }
    if (enter < 0) return;
    double leaveT = 0.0;
    std::int32_t leave = -1;
    for (std::uint32_t m = crossed & ~outside; m != 0; m &= m - 1) {
        const std::int32_t s = std::countr_zero(m);
        if (leave < 0 || ts[s] < leaveT) {
            leaveT = ts[s];
            leave = s;
        }
    }
    if (leave >= 0 && (leaveT < enterT || (leaveT == enterT && leave < enter))) return;
    OfferLightHit(nearest, enterT, PixelIdOf(partIndex, enter), groups, groupCount);
}

// Whether six planes make three slabs as ShadowBoxPlanes keeps them: planes 2k and 2k + 1 with
// linear terms of exactly opposite signs.
inline bool AreBoxSlabs(std::span<const Matrix4W> planes) {
    for (std::size_t k = 0; k < 3; ++k) {
        const auto& a = planes[2 * k].m;
        const auto& b = planes[2 * k + 1].m;
        if (b[1] != -a[1] || b[2] != -a[2] || b[3] != -a[3]) return false;
    }
    return true;
}

// Whether the shadow tests probe boxes from their kept planes (ProbeBoxPlanes).
#if defined(__SSE2__)
inline constexpr bool HasBoxPlanesProbe = true;
#else
inline constexpr bool HasBoxPlanesProbe = false;
#endif

// Keeps six planes that make three slabs (AreBoxSlabs) as ShadowBoxPlanes holds them.
inline void KeepBoxPlanes(std::span<const Matrix4W> planes, ShadowBoxPlanes& box) {
    for (std::size_t k = 0; k < 3; ++k) {
        box.halfE0[2 * k] = -0.5 * planes[2 * k].m[0];
        box.halfE0[2 * k + 1] = 0.5 * planes[2 * k + 1].m[0];
    }
    for (std::size_t k = 0; k < 2; ++k) {
        const auto& e = planes[2 * k].m;
        box.e1[k] = e[1];
        box.e2[k] = e[2];
        box.e3[k] = e[3];
    }
    box.last = {planes[4].m[1], planes[4].m[2], planes[4].m[3]};
}

#if defined(__SSE2__)
// ProbePlanes to the bit, each plane's crossing worked out two planes at a time (each lane takes
// the scalar operations in the same order) and the crossings read afterwards: the last
// crossing into a plane the ray starts outside of, by t and then the higher surface, against
// the first out of a plane it starts inside of, by t and then the lower surface. Count, where
// not 0, is the number of planes (a box's six), so that the pairs' loop is unrolled.
template <bool IsKept, std::size_t Count>
[[gnu::always_inline]] inline void ProbePlanesPaired(std::span<const Matrix4W> surfaces,
                                                     std::uint32_t outsideBits, PartIndex partIndex,
                                                     double u, double v, LightProbeHit& nearest,
                                                     const std::uint16_t* groups,
                                                     std::size_t groupCount, const Vec3& origin) {
    const std::size_t count = Count != 0 ? Count : surfaces.size();
    // One bound for the loop, so that its unrolling is taken in every build.
    const std::size_t probed = std::min<std::size_t>(count, RenderPartMaxSurfaces);
    alignas(16) double ts[RenderPartMaxSurfaces + 1];
    std::uint32_t crossed = 0;
    const __m128d us = _mm_set1_pd(u), vs = _mm_set1_pd(v);
    const __m128d xs = _mm_set1_pd(origin.z * u - origin.x);
    const __m128d ys = _mm_set1_pd(origin.z * v - origin.y);
    const __m128d zero = _mm_setzero_pd();
#pragma GCC unroll 4
    for (std::size_t s = 0; s < probed; s += 2) {
        // An odd last plane is paired with itself; its second lane is left out below.
        const Matrix4W& first = surfaces[s];
        const Matrix4W& second = surfaces[s + 1 < count ? s + 1 : s];
        const __m128d a01 = _mm_loadu_pd(&first.m[0]), a23 = _mm_loadu_pd(&first.m[2]);
        const __m128d b01 = _mm_loadu_pd(&second.m[0]), b23 = _mm_loadu_pd(&second.m[2]);
        const __m128d e0 = _mm_unpacklo_pd(a01, b01), e1 = _mm_unpackhi_pd(a01, b01);
        const __m128d e2 = _mm_unpacklo_pd(a23, b23), e3 = _mm_unpackhi_pd(a23, b23);
        const __m128d b = _mm_add_pd(_mm_add_pd(_mm_mul_pd(e1, us), _mm_mul_pd(e2, vs)), e3);
        __m128d c = e0;
        if constexpr (IsKept) {
            c = _mm_add_pd(e0, _mm_mul_pd(_mm_set1_pd(2.0),
                                          _mm_add_pd(_mm_mul_pd(e1, xs), _mm_mul_pd(e2, ys))));
        }
        // t = -0.5 c / b + o.z, and 0 where b is 0.
        const __m128d t = _mm_and_pd(
            _mm_add_pd(_mm_div_pd(_mm_mul_pd(_mm_set1_pd(-0.5), c), b), _mm_set1_pd(origin.z)),
            _mm_cmpneq_pd(b, zero));
        _mm_store_pd(ts + s, t);
        crossed |= static_cast<std::uint32_t>(_mm_movemask_pd(_mm_cmpgt_pd(t, zero))) << s;
    }
    const std::uint32_t all = count >= 32 ? ~0u : (1u << count) - 1u;
    OfferPlanesEntry(ts, crossed & all, outsideBits & all, partIndex, nearest, groups, groupCount);
}

// A box's six planes of a light whose parts are kept about itself (ShadowBoxPlanes) probed as
// ProbePlanesPaired<false, 6> probes them, to the bit, from the planes' terms kept in pairs.
[[gnu::always_inline]] inline void ProbeBoxPlanes(const ShadowBoxPlanes& box,
                                                  std::uint32_t outsideBits, PartIndex partIndex,
                                                  double u, double v, LightProbeHit& nearest,
                                                  const std::uint16_t* groups,
                                                  std::size_t groupCount) {
    // Lane masks by two bits, the low bit the low lane.
    alignas(16) static constexpr std::uint64_t LaneMasks[4][2] = {
        {0, 0}, {~0ull, 0}, {0, ~0ull}, {~0ull, ~0ull}};
    const auto maskOf = [](std::uint32_t bits, std::uint32_t s) {
        return _mm_load_pd(reinterpret_cast<const double*>(LaneMasks[(bits >> s) & 3u]));
    };
    __m128d ts[3];
    std::uint32_t crossed = 0;
    const __m128d us = _mm_set1_pd(u), vs = _mm_set1_pd(v);
    const __m128d zero = _mm_setzero_pd();
    // Each plane's b = e1 u + e2 v + e3 (plane 2k + 1's is -b, to the bit): planes 0 and 2 in
    // the lanes of one, plane 4's in both of another.
    const __m128d b02 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_load_pd(box.e1.data()), us),
                                              _mm_mul_pd(_mm_load_pd(box.e2.data()), vs)),
                                   _mm_load_pd(box.e3.data()));
    const __m128d b4 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(box.last[0]), us),
                                             _mm_mul_pd(_mm_set1_pd(box.last[1]), vs)),
                                  _mm_set1_pd(box.last[2]));
    const __m128d bs[3] = {_mm_unpacklo_pd(b02, b02), _mm_unpackhi_pd(b02, b02), b4};
#pragma GCC unroll 3
    for (std::uint32_t k = 0; k < 3; ++k) {
        const std::size_t s = 2 * k;
        // t = -0.5 c / b, and 0 where b is 0. The o.z of 0 added would change no crossing
        // ahead (t > 0), the only ones read.
        ts[k] =
            _mm_and_pd(_mm_div_pd(_mm_load_pd(&box.halfE0[s]), bs[k]), _mm_cmpneq_pd(bs[k], zero));
        crossed |= static_cast<std::uint32_t>(_mm_movemask_pd(_mm_cmpgt_pd(ts[k], zero))) << s;
    }
    // As OfferPlanesEntry, without branching on the crossings' order: the entry is the latest
    // crossing of a plane the light lies outside of (all crossed ahead, so above 0 where the
    // others are taken as 0), the highest such plane among equal ones; the exit the earliest
    // of the others crossed ahead (the rest taken as infinity), the lowest among equal ones.
    const std::uint32_t outside = outsideBits & 0x3Fu;
    if ((outside & ~crossed) != 0 || outside == 0) return;
    __m128d enter = _mm_max_pd(
        _mm_max_pd(_mm_and_pd(ts[0], maskOf(outside, 0)), _mm_and_pd(ts[1], maskOf(outside, 2))),
        _mm_and_pd(ts[2], maskOf(outside, 4)));
    enter = _mm_max_pd(enter, _mm_unpackhi_pd(enter, enter));
    const double enterT = _mm_cvtsd_f64(enter);
    enter = _mm_unpacklo_pd(enter, enter);
    const auto equalTo = [&ts](__m128d value) {
        return static_cast<std::uint32_t>(_mm_movemask_pd(_mm_cmpeq_pd(ts[0], value))) |
               static_cast<std::uint32_t>(_mm_movemask_pd(_mm_cmpeq_pd(ts[1], value))) << 2 |
               static_cast<std::uint32_t>(_mm_movemask_pd(_mm_cmpeq_pd(ts[2], value))) << 4;
    };
    const std::int32_t enterPlane = 31 - std::countl_zero(equalTo(enter) & outside);
    const std::uint32_t inside = crossed & ~outside;
    if (inside != 0) {
        const __m128d infinity = _mm_set1_pd(std::numeric_limits<double>::infinity());
        const auto leaveOf = [&](std::uint32_t k) {
            const __m128d m = maskOf(inside, 2 * k);
            return _mm_or_pd(_mm_and_pd(m, ts[k]), _mm_andnot_pd(m, infinity));
        };
        __m128d leave = _mm_min_pd(_mm_min_pd(leaveOf(0), leaveOf(1)), leaveOf(2));
        leave = _mm_min_pd(leave, _mm_unpackhi_pd(leave, leave));
        const double leaveT = _mm_cvtsd_f64(leave);
        if (leaveT < enterT) return;
        if (leaveT == enterT &&
            std::countr_zero(equalTo(_mm_unpacklo_pd(leave, leave)) & inside) < enterPlane) {
            return;
        }
    }
    OfferLightHit(nearest, enterT, PixelIdOf(partIndex, enterPlane), groups, groupCount);
}
#endif

// The planes' probe of the shadow tests (inline in their loop over a block's parts).
[[gnu::always_inline]] inline void ProbePlanesOutside(std::span<const Matrix4W> surfaces,
                                                      std::uint32_t outsideBits,
                                                      PartIndex partIndex, double u, double v,
                                                      LightProbeHit& nearest,
                                                      const std::uint16_t* groups,
                                                      std::size_t groupCount, const Vec3& origin) {
#if defined(__SSE2__)
    if (IsKeptAbout(origin)) {
        ProbePlanesPaired<true, 0>(surfaces, outsideBits, partIndex, u, v, nearest, groups,
                                   groupCount, origin);
    } else if (surfaces.size() == 6) {
        ProbePlanesPaired<false, 6>(surfaces, outsideBits, partIndex, u, v, nearest, groups,
                                    groupCount, origin);
    } else {
        ProbePlanesPaired<false, 0>(surfaces, outsideBits, partIndex, u, v, nearest, groups,
                                    groupCount, origin);
    }
#else
    ProbePlanes(surfaces, outsideBits, partIndex, u, v, nearest, groups, groupCount, origin);
#endif
}

}  // namespace light_map_internal
