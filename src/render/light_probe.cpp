#include "render/light_probe.h"

#include "core/check.h"
#include "core/quadric.h"
#include "core/vec3.h"
#include "render/light_map_internal.h"
#include "render/light_origin.h"
#include "render/q_render.h"
#include "render/simd_lanes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

// The crossings at t > 0 of a ray with one surface, in order (count of them valid), and
// whether the light is outside the surface.
struct RayCrossings {
    double low, high;
    std::int32_t count;
    bool isOutside;
};

RayCrossings CrossSurface(const Matrix4W& form, double u, double v, const Vec3& o) {
    const auto [a, b, c, isOutside] = light_map_internal::AlongRay(form, u, v, o);
    RayCrossings x{0.0, 0.0, 0, isOutside};
    const auto add = [&x, &o](double tau) {
        const double t = tau + o.z;
        if (!(t > 0.0)) return;
        if (x.count++ == 0) {
            x.low = x.high = t;
        } else if (t < x.low) {
            x.high = x.low;
            x.low = t;
        } else {
            x.high = t;
        }
    };
    if (a == 0.0) {
        if (b != 0.0) add(-0.5 * c / b);
    } else if (const double q = light_map_internal::RayRootsQ(a, b, c); q != 0.0) {
        add(q / a);
        add(c / q);
    }
    return x;
}

// False when CrossSurface finds no crossing of the ray with the quadric (not a plane) for
// want of roots: a != 0 and a negative (or undefined) discriminant, worked out as it does.
bool MayCrossQuadric(const Matrix4W& form, double u, double v, const Vec3& o) {
    const auto [a, b, c, isOutside] = light_map_internal::AlongRay(form, u, v, o);
    return a == 0.0 || b * b - a * c >= 0.0;
}

// The walk along the crossings in order (by t, then by surface) toggles each surface's
// outside bit and enters the part where none is left. A surface is crossed at most twice, so it
// has at most one crossing that takes the ray inside it: the first from outside, the second
// from inside. The walk enters at the earliest such crossing at which every other surface is
// inside too, which is found without sorting. A surface the light is outside of and that the
// ray never crosses keeps the ray out of the part. False when the ray never enters.
bool EnteringCrossingAnyWay(const RayCrossings* crossed, std::int32_t surfaceCount, double& hitT,
                            std::int32_t& hitSurface) {
    // Whether surface r is inside just after the walk passes the crossing (t, s) of another
    // surface: its crossings before that one are those at smaller t, and those at equal t
    // when r comes first.
    const auto isInsideAt = [](const RayCrossings& r, std::int32_t rIndex, double t,
                               std::int32_t s) {
        const auto isBefore = [&](double tr) { return tr < t || (tr == t && rIndex < s); };
        const std::int32_t passed =
            (r.count >= 1 && isBefore(r.low) ? 1 : 0) + (r.count == 2 && isBefore(r.high) ? 1 : 0);
        return r.isOutside ? passed == 1 : passed != 1;
    };
    hitSurface = -1;
    for (std::int32_t s = 0; s < surfaceCount; ++s) {
        const RayCrossings& x = crossed[s];
        if (x.isOutside && x.count == 0) return false;
        if (!x.isOutside && x.count < 2) continue;
        const double t = x.isOutside ? x.low : x.high;
        // Between equal t the lower surface, met first, comes first in the walk.
        if (hitSurface >= 0 && !(t < hitT)) continue;
        bool isInsideAll = true;
        for (std::int32_t r = 0; r < surfaceCount && isInsideAll; ++r) {
            isInsideAll = r == s || isInsideAt(crossed[r], r, t, s);
        }
        if (!isInsideAll) continue;
        hitT = t;
        hitSurface = s;
    }
    return hitSurface >= 0;
}

// EnteringCrossingAnyWay, for Count surfaces when Count > 0. Where the ray is inside each
// surface along one stretch at most (no surface holds the light and is crossed twice), only the
// last crossing into a surface (in the walk's order) can take the ray into the part, and it
// does when the ray has left no other surface before it; that is worked out with few branches.
template <std::int32_t Count, std::int32_t OutsideBits = -1>
[[gnu::always_inline]] inline bool EnteringCrossing(const RayCrossings* crossed,
                                                    std::int32_t surfaceCount, double& hitT,
                                                    std::int32_t& hitSurface) {
    const std::int32_t n = Count > 0 ? Count : surfaceCount;
    const auto outside = [&](std::int32_t s) {
        if constexpr (OutsideBits < 0) {
            return crossed[s].isOutside;
        } else {
            return ((OutsideBits >> s) & 1) != 0;
        }
    };
    bool isMissed = false, isOneStretch = true;
    double enterT = -std::numeric_limits<double>::infinity();
    std::int32_t enter = -1;
    for (std::int32_t s = 0; s < n; ++s) {
        const RayCrossings& x = crossed[s];
        const bool isOutside = outside(s);
        isMissed |= isOutside & (x.count == 0);
        isOneStretch &= isOutside | (x.count < 2);
        const bool isLater = isOutside & (x.low >= enterT);
        enterT = isLater ? x.low : enterT;
        enter = isLater ? s : enter;
    }
    if (isMissed) return false;
    if (!isOneStretch) return EnteringCrossingAnyWay(crossed, n, hitT, hitSurface);
    if (enter < 0) return false;
    bool isInsideAll = true;
    for (std::int32_t r = 0; r < n; ++r) {
        const RayCrossings& x = crossed[r];
        const bool hasLeft = outside(r) ? x.count == 2 : x.count == 1;
        const double left = outside(r) ? x.high : x.low;
        isInsideAll &= (r == enter) | !hasLeft | (left > enterT) | ((left == enterT) & (r > enter));
    }
    hitT = enterT;
    hitSurface = enter;
    return isInsideAll;
}

template <std::int32_t Value>
using Constant = std::integral_constant<std::int32_t, Value>;

// Calls f with Count and the bits of the surfaces the light is outside of as constants, so
// that the walk's choice for a part of few surfaces is made without reading them cell by cell.
template <std::int32_t Count, std::int32_t Bits = 0, class F>
void WithOutsideKnown(std::int32_t bits, F& f) {
    if constexpr (Bits + 1 < (1 << Count)) {
        if (bits != Bits) {
            WithOutsideKnown<Count, Bits + 1>(bits, f);
            return;
        }
    }
    f(Constant<Count>{}, Constant<Bits>{});
}

// The most cells LightProbeRun works out together.
constexpr std::size_t ProbeRunCells = 128;

#if defined(__SSE2__)
// A form along the rays t (u, v, 1) of a row's cells: b and RayQuadratic's a, each worked out
// in the same order as the scalar code, to the bit.
template <class L>
struct RayFormLanes {
    using Lanes = typename L::Lanes;
    [[gnu::always_inline]] RayFormLanes(const Matrix4W& form, double v)
        : e1(L::Set1(form.m[1])),
          e2v(L::Set1(form.m[2] * v)),
          e3(L::Set1(form.m[3])),
          e5(L::Set1(form.m[5])),
          e6(L::Set1(2.0 * form.m[6])),
          vv(L::Set1(v)),
          e7(L::Set1(2.0 * form.m[7])),
          e10vv(L::Set1(form.m[10] * v * v)),
          e11v(L::Set1(2.0 * form.m[11] * v)),
          e15(L::Set1(form.m[15])) {}
    [[gnu::always_inline]] Lanes B(const Lanes& u) const {
        return L::Add(L::Add(L::Mul(e1, u), e2v), e3);
    }
    [[gnu::always_inline]] Lanes A(const Lanes& u) const {
        const Lanes a = L::Add(L::Mul(L::Mul(e5, u), u), L::Mul(L::Mul(e6, u), vv));
        return L::Add(L::Add(L::Add(L::Add(a, L::Mul(e7, u)), e10vv), e11v), e15);
    }
    Lanes e1, e2v, e3, e5, e6, vv, e7, e10vv, e11v, e15;
};

// A form's terms along the rays of a row's cells two at a time, kept about the light: a and b
// as RayFormLanes, the constant its element 0.
struct LightRowTerms {
    static constexpr bool HasOffset = false;
    [[gnu::always_inline]] LightRowTerms(const Matrix4W& form, double v)
        : lanes(form, v), c(_mm_set1_pd(form.m[0])), halfC(_mm_set1_pd(-0.5 * form.m[0])) {}
    [[gnu::always_inline]] void Plane(__m128d u, __m128d& b, __m128d& halfCOut) const {
        b = lanes.B(u);
        halfCOut = halfC;
    }
    [[gnu::always_inline]] void Quadric(__m128d u, __m128d& a, __m128d& b, __m128d& cOut) const {
        b = lanes.B(u);
        a = lanes.A(u);
        cOut = c;
    }
    RayFormLanes<SseLanes> lanes;
    __m128d c, halfC;
};

// A form's terms along the rays of a row's cells, L::Width at a time, kept about the origin o:
// RayTermsAbout's operations in its order, to the bit; every crossing moves by o.z.
template <class L>
struct OriginFormLanes {
    using Lanes = typename L::Lanes;
    static constexpr bool HasOffset = true;
    [[gnu::always_inline]] OriginFormLanes(const Matrix4W& form, double v, const Vec3& o)
        : lanes(form, v),
          oz(L::Set1(o.z)),
          ox(L::Set1(o.x)),
          e0(L::Set1(form.m[0])),
          e1(L::Set1(form.m[1])),
          e2(L::Set1(form.m[2])),
          e5(L::Set1(form.m[5])),
          e6(L::Set1(form.m[6])),
          e7(L::Set1(form.m[7])),
          vv(L::Set1(v)),
          yy(L::Set1(o.z * v - o.y)),
          e2y(L::Set1(form.m[2] * (o.z * v - o.y))),
          gx0(L::Set1(form.m[1] + form.m[6] * (o.z * v - o.y))),
          gy0(L::Set1(form.m[2] + form.m[10] * (o.z * v - o.y))),
          gz0(L::Set1(form.m[3] + form.m[11] * (o.z * v - o.y))) {}
    [[gnu::always_inline]] Lanes X(Lanes u) const { return L::Sub(L::Mul(oz, u), ox); }
    // A plane's b and -c / 2.
    [[gnu::always_inline]] void Plane(Lanes u, Lanes& b, Lanes& halfC) const {
        b = lanes.B(u);
        const Lanes c = L::Add(e0, L::Mul(L::Set1(2.0), L::Add(L::Mul(e1, X(u)), e2y)));
        halfC = L::Mul(L::Set1(-0.5), c);
    }
    [[gnu::always_inline]] void Quadric(Lanes u, Lanes& a, Lanes& b, Lanes& c) const {
        const Lanes x = X(u);
        const Lanes gx = L::Add(gx0, L::Mul(e5, x));
        const Lanes gy = L::Add(gy0, L::Mul(e6, x));
        const Lanes gz = L::Add(gz0, L::Mul(e7, x));
        b = L::Add(L::Add(L::Mul(gx, u), L::Mul(gy, vv)), gz);
        c = L::Add(L::Add(e0, L::Mul(L::Add(e1, gx), x)), L::Mul(L::Add(e2, gy), yy));
        a = lanes.A(u);
    }
    RayFormLanes<L> lanes;
    Lanes oz, ox, e0, e1, e2, e5, e6, e7, vv, yy, e2y, gx0, gy0, gz0;
};

// CrossSurface for the cells u[0..count) of a row (count at most ProbeRunCells, u readable up
// to an even count), two at a time and without branches, to the bit: the same operations in the
// same order, each branch taken as a lane mask. The work goes in passes over the run, each a
// short chain of operations, so that the square roots and divisions of many cells are under way
// together rather than one cell's chain at a time. Writes the crossings of cell i at
// out[i * stride]. Terms gives the form's terms along the rays; with an offset (parts kept about
// an origin) every crossing is moved by o.z.
template <class Terms>
void CrossSurfaceLanes(const Terms& terms, bool isPlane, bool isOutside, double offset,
                       const double* u, std::size_t count, RayCrossings* out, std::size_t stride) {
    const __m128d zero = _mm_setzero_pd();
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d shift = _mm_set1_pd(offset);
    const auto moved = [&](__m128d t) {
        if constexpr (Terms::HasOffset) {
            return _mm_add_pd(t, shift);
        } else {
            return t;
        }
    };
    const auto select = SelectLanes<SseLanes>;
    // The crossings in order from the two candidates and their masks; when one alone counts it
    // is both.
    const auto write = [&](std::size_t i, __m128d first, __m128d isFirst, __m128d second,
                           __m128d isSecond) {
        const __m128d infinity = _mm_set1_pd(std::numeric_limits<double>::infinity());
        const __m128d low =
            _mm_min_pd(select(isFirst, first, infinity), select(isSecond, second, infinity));
        const __m128d high = _mm_max_pd(select(isFirst, first, _mm_xor_pd(infinity, sign)),
                                        select(isSecond, second, _mm_xor_pd(infinity, sign)));
        const int firstBits = _mm_movemask_pd(isFirst), secondBits = _mm_movemask_pd(isSecond);
        alignas(16) double lows[2], highs[2];
        _mm_store_pd(lows, low);
        _mm_store_pd(highs, high);
        for (std::size_t k = 0; k < 2 && i + k < count; ++k) {
            const std::int32_t counted = ((firstBits >> k) & 1) + ((secondBits >> k) & 1);
            out[(i + k) * stride] = RayCrossings{lows[k], highs[k], counted, isOutside};
        }
    };
    // Where a = 0: one crossing, if b != 0.
    const auto planeCrossing = [&](__m128d b, __m128d halfC, __m128d& t) {
        t = moved(_mm_div_pd(halfC, b));
        return _mm_and_pd(_mm_cmpneq_pd(b, zero), _mm_cmpgt_pd(t, zero));
    };
    if (isPlane) {
        for (std::size_t i = 0; i < count; i += 2) {
            __m128d b, halfC, t;
            terms.Plane(_mm_loadu_pd(u + i), b, halfC);
            const __m128d isCrossed = planeCrossing(b, halfC, t);
            write(i, t, isCrossed, zero, zero);
        }
        return;
    }
    alignas(16) double as[ProbeRunCells], bs[ProbeRunCells], cs[ProbeRunCells];
    alignas(16) double discs[ProbeRunCells], qs[ProbeRunCells];
    for (std::size_t i = 0; i < count; i += 2) {
        __m128d a, b, c;
        terms.Quadric(_mm_loadu_pd(u + i), a, b, c);
        _mm_store_pd(as + i, a);
        _mm_store_pd(bs + i, b);
        _mm_store_pd(cs + i, c);
        _mm_store_pd(discs + i, _mm_sub_pd(_mm_mul_pd(b, b), _mm_mul_pd(a, c)));
    }
    // RayRootsQ: q = -(b + (b >= 0 ? root : -root)).
    for (std::size_t i = 0; i < count; i += 2) {
        const __m128d b = _mm_load_pd(bs + i);
        const __m128d root = _mm_sqrt_pd(_mm_load_pd(discs + i));
        const __m128d signedRoot = select(_mm_cmpge_pd(b, zero), root, _mm_xor_pd(root, sign));
        _mm_store_pd(qs + i, _mm_xor_pd(_mm_add_pd(b, signedRoot), sign));
    }
    for (std::size_t i = 0; i < count; i += 2) {
        const __m128d a = _mm_load_pd(as + i);
        const __m128d q = _mm_load_pd(qs + i);
        const __m128d c = _mm_load_pd(cs + i);
        const __m128d first = moved(_mm_div_pd(q, a)), second = moved(_mm_div_pd(c, q));
        // No roots where the discriminant is negative or q is 0.
        const __m128d hasRoots =
            _mm_and_pd(_mm_cmpge_pd(_mm_load_pd(discs + i), zero), _mm_cmpneq_pd(q, zero));
        const __m128d isQuadratic = _mm_cmpneq_pd(a, zero);
        __m128d isFirst = _mm_and_pd(hasRoots, _mm_cmpgt_pd(first, zero));
        const __m128d isSecond =
            _mm_and_pd(_mm_and_pd(isQuadratic, hasRoots), _mm_cmpgt_pd(second, zero));
        if (_mm_movemask_pd(isQuadratic) == 3) {
            write(i, first, isFirst, second, isSecond);
            continue;
        }
        __m128d planeT;
        const __m128d isPlaneCrossed =
            planeCrossing(_mm_load_pd(bs + i), _mm_mul_pd(_mm_set1_pd(-0.5), c), planeT);
        isFirst = select(isQuadratic, isFirst, isPlaneCrossed);
        write(i, select(isQuadratic, first, planeT), isFirst, second, isSecond);
    }
}

void CrossSurfaceRun(const Matrix4W& form, const double* u, std::size_t count, double v,
                     RayCrossings* out, std::size_t stride) {
    CrossSurfaceLanes(LightRowTerms(form, v), IsPlaneForm(form), form.m[0] >= 0.0, 0.0, u, count,
                      out, stride);
}

void CrossSurfaceRunAbout(const Matrix4W& form, const double* u, std::size_t count, double v,
                          const Vec3& o, RayCrossings* out, std::size_t stride) {
    if (!IsKeptAbout(o)) {
        CrossSurfaceRun(form, u, count, v, out, stride);
        return;
    }
    CrossSurfaceLanes(OriginFormLanes<SseLanes>(form, v, o), IsPlaneForm(form),
                      ValueAtLight(form, o) >= 0.0, o.z, u, count, out, stride);
}

// LightProbeRun for a part of one round surface the light is outside of (surface 0) cut by
// PlaneCount planes (surfaces 1 to PlaneCount), OutsideBits the surfaces the light is outside
// of, over the cells u[0..count) (u readable up to a whole number of lanes), L::Width cells at a
// time: the square roots of the run first, so that many are under way together, then each
// group's divisions and the walk's choice in lanes, with no crossing written in between. The
// light outside the round surface and each plane crossed once at most, the ray is inside every
// surface along one stretch at most, so EnteringCrossing's short rule decides throughout: the
// ray enters at the last crossing into a surface the light is outside of, in the walk's order,
// when it has left no surface before it. Each crossing is worked out as CrossSurfaceRun does,
// to the bit.
// About an origin (IsAbout) the terms are OriginFormLanes' and every crossing moves by o.z.
template <class L, std::int32_t PlaneCount, std::int32_t OutsideBits, bool IsAbout>
[[gnu::always_inline]] inline void ProbeRoundCutLanes(std::span<const Matrix4W> surfaces,
                                                      PartIndex partIndex, const double* u,
                                                      std::size_t count, double v,
                                                      LightProbeHit* hits, const Vec3& o) {
    static_assert((OutsideBits & 1) != 0, "the light lies outside the round surface");
    using Lanes = typename L::Lanes;
    constexpr std::size_t Width = L::Width;
    const Lanes zero = L::Set1(0.0);
    const Lanes sign = L::Set1(-0.0);
    const Lanes infinity = L::Set1(std::numeric_limits<double>::infinity());
    const Lanes minusInfinity = L::Set1(-std::numeric_limits<double>::infinity());
    const Lanes allSet = L::Eq(zero, zero);
    const Matrix4W& round = surfaces[0];
    const RayFormLanes<L> roundLanes(round, v);
    const Lanes shift = L::Set1(o.z);
    const auto moved = [&](Lanes t) __attribute__((always_inline)) {
        if constexpr (IsAbout) {
            return L::Add(t, shift);
        } else {
            return t;
        }
    };
    // The round surface's terms along the rays: about the light its constant is element 0.
    const OriginFormLanes<L> roundAbout(round, v, o);
    const auto roundTerms = [&](Lanes uu, Lanes & a, Lanes & b, Lanes & c)
        __attribute__((always_inline)) {
        if constexpr (IsAbout) {
            roundAbout.Quadric(uu, a, b, c);
        } else {
            b = roundLanes.B(uu);
            a = roundLanes.A(uu);
            c = L::Set1(round.m[0]);
        }
    };
    // A plane's b is the round surface's formula without the quadratic terms.
    // About an origin also its constant and its term in y, as OriginFormLanes::Plane.
    struct PlaneLanes {
        Lanes e1, e2v, e3, halfC, e0, e2y;
    };
    PlaneLanes planes[PlaneCount > 0 ? PlaneCount : 1];
    const double y = o.z * v - o.y;
    for (std::int32_t k = 0; k < PlaneCount; ++k) {
        const auto& e = surfaces[static_cast<std::size_t>(k) + 1].m;
        planes[k] = PlaneLanes{L::Set1(e[1]),        L::Set1(e[2] * v), L::Set1(e[3]),
                               L::Set1(-0.5 * e[0]), L::Set1(e[0]),     L::Set1(e[2] * y)};
    }
    // A plane's b and -c / 2 along the rays.
    const auto planeTerms = [&](std::int32_t k, Lanes uu, Lanes & pb, Lanes & halfC)
        __attribute__((always_inline)) {
        const PlaneLanes& plane = planes[k];
        pb = L::Add(L::Add(L::Mul(plane.e1, uu), plane.e2v), plane.e3);
        if constexpr (IsAbout) {
            const Lanes c =
                L::Add(plane.e0,
                       L::Mul(L::Set1(2.0), L::Add(L::Mul(plane.e1, roundAbout.X(uu)), plane.e2y)));
            halfC = L::Mul(L::Set1(-0.5), c);
        } else {
            halfC = plane.halfC;
        }
    };
    alignas(32) double qs[ProbeRunCells], discs[ProbeRunCells];
    for (std::size_t i = 0; i < count; i += Width) {
        const Lanes uu = L::Load(u + i);
        Lanes a, b, c;
        roundTerms(uu, a, b, c);
        const Lanes disc = L::Sub(L::Mul(b, b), L::Mul(a, c));
        const Lanes root = L::Sqrt(disc);
        L::Store(discs + i, disc);
        L::Store(qs + i,
                 L::Xor(L::Add(b, SelectLanes<L>(L::Ge(b, zero), root, L::Xor(root, sign))), sign));
    }
    for (std::size_t i = 0; i < count; i += Width) {
        const Lanes uu = L::Load(u + i);
        // The round surface's crossings, as CrossSurfaceRun works them out.
        Lanes a, b, c;
        roundTerms(uu, a, b, c);
        const Lanes q = L::Load(qs + i);
        Lanes first = moved(L::Div(q, a));
        const Lanes second = moved(L::Div(c, q));
        const Lanes hasRoots = L::And(L::Ge(L::Load(discs + i), zero), L::Neq(q, zero));
        const Lanes isQuadratic = L::Neq(a, zero);
        Lanes isFirst = L::And(hasRoots, L::Gt(first, zero));
        const Lanes isSecond = L::And(L::And(isQuadratic, hasRoots), L::Gt(second, zero));
        if (L::Mask(isQuadratic) != (1 << Width) - 1) {
            const Lanes planeT = moved(L::Div(L::Mul(L::Set1(-0.5), c), b));
            const Lanes isPlaneCrossed = L::And(L::Neq(b, zero), L::Gt(planeT, zero));
            isFirst = SelectLanes<L>(isQuadratic, isFirst, isPlaneCrossed);
            first = SelectLanes<L>(isQuadratic, first, planeT);
        }
        const Lanes low = L::Min(SelectLanes<L>(isFirst, first, infinity),
                                 SelectLanes<L>(isSecond, second, infinity));
        const Lanes high = L::Max(SelectLanes<L>(isFirst, first, minusInfinity),
                                  SelectLanes<L>(isSecond, second, minusInfinity));
        // The walk: the round surface's entry first, then each plane the light is outside of
        // takes the entry when it comes as late or later.
        Lanes isMissed = L::AndNot(L::Or(isFirst, isSecond), allSet);
        Lanes enterT = low;
        Lanes enterAt = zero;
        Lanes planeTs[PlaneCount > 0 ? PlaneCount : 1];
        Lanes isPlaneCrossed[PlaneCount > 0 ? PlaneCount : 1];
        for (std::int32_t k = 0; k < PlaneCount; ++k) {
            Lanes pb, halfC;
            planeTerms(k, uu, pb, halfC);
            planeTs[k] = moved(L::Div(halfC, pb));
            isPlaneCrossed[k] = L::And(L::Neq(pb, zero), L::Gt(planeTs[k], zero));
            if (((OutsideBits >> (k + 1)) & 1) == 0) continue;
            isMissed = L::Or(isMissed, L::AndNot(isPlaneCrossed[k], allSet));
            const Lanes isLater = L::Ge(planeTs[k], enterT);
            enterT = SelectLanes<L>(isLater, planeTs[k], enterT);
            enterAt = SelectLanes<L>(isLater, L::Set1(k + 1), enterAt);
        }
        // Inside every surface just after the entry: the round one left later (or not at all,
        // or entered there), and each plane the light is inside of left later, or at the same
        // t when it comes after the entry's surface.
        Lanes isInsideAll =
            L::Or(L::Or(L::Eq(enterAt, zero), L::AndNot(L::And(isFirst, isSecond), allSet)),
                  L::Gt(high, enterT));
        for (std::int32_t k = 0; k < PlaneCount; ++k) {
            if (((OutsideBits >> (k + 1)) & 1) != 0) continue;
            const Lanes isLeftLater =
                L::Or(L::Gt(planeTs[k], enterT),
                      L::And(L::Eq(planeTs[k], enterT), L::Lt(enterAt, L::Set1(k + 1))));
            isInsideAll =
                L::And(isInsideAll, L::Or(isLeftLater, L::AndNot(isPlaneCrossed[k], allSet)));
        }
        const int hitBits = L::Mask(L::AndNot(isMissed, isInsideAll));
        alignas(32) double ts[Width], ats[Width];
        L::Store(ts, enterT);
        L::Store(ats, enterAt);
        for (std::size_t k = 0; k < Width && i + k < count; ++k) {
            hits[i + k] =
                ((hitBits >> k) & 1) != 0
                    ? LightProbeHit{ts[k], PixelIdOf(partIndex, static_cast<std::int32_t>(ats[k]))}
                    : LightProbeHit{};
        }
    }
}

template <std::int32_t PlaneCount, std::int32_t OutsideBits, bool IsAbout>
void ProbeRoundCutRun(std::span<const Matrix4W> surfaces, PartIndex partIndex, const double* u,
                      std::size_t count, double v, LightProbeHit* hits, const Vec3& o) {
    ProbeRoundCutLanes<SseLanes, PlaneCount, OutsideBits, IsAbout>(surfaces, partIndex, u, count, v,
                                                                   hits, o);
}

#if defined(ORBELLE_AVX_LANES)
// The same four cells at a time, built for AVX; every lane operation is inlined into it.
template <std::int32_t PlaneCount, std::int32_t OutsideBits, bool IsAbout>
[[gnu::target("avx"), gnu::flatten]] void ProbeRoundCutRunWide(std::span<const Matrix4W> surfaces,
                                                               PartIndex partIndex, const double* u,
                                                               std::size_t count, double v,
                                                               LightProbeHit* hits, const Vec3& o) {
    ProbeRoundCutLanes<AvxLanes, PlaneCount, OutsideBits, IsAbout>(surfaces, partIndex, u, count, v,
                                                                   hits, o);
}

#endif

using RoundCutRun = void (*)(std::span<const Matrix4W>, PartIndex, const double*, std::size_t,
                             double, LightProbeHit*, const Vec3&);

// ProbeRoundCutRun for the part when it is one round surface the light is outside of, cut by at
// most two planes, four cells at a time with isWide, about an origin with isAbout; null otherwise.
RoundCutRun RoundCutRunFor(std::span<const Matrix4W> surfaces, std::int32_t outsideBits,
                           bool isWide, bool isAbout) {
    if (surfaces.empty() || surfaces.size() > 3 || IsPlaneForm(surfaces[0]) ||
        (outsideBits & 1) == 0 || !std::all_of(surfaces.begin() + 1, surfaces.end(), IsPlaneForm)) {
        return nullptr;
    }
    constexpr RoundCutRun Runs[][2][7] = {
        {{&ProbeRoundCutRun<0, 1, false>, &ProbeRoundCutRun<1, 1, false>,
          &ProbeRoundCutRun<1, 3, false>, &ProbeRoundCutRun<2, 1, false>,
          &ProbeRoundCutRun<2, 3, false>, &ProbeRoundCutRun<2, 5, false>,
          &ProbeRoundCutRun<2, 7, false>},
         {&ProbeRoundCutRun<0, 1, true>, &ProbeRoundCutRun<1, 1, true>,
          &ProbeRoundCutRun<1, 3, true>, &ProbeRoundCutRun<2, 1, true>,
          &ProbeRoundCutRun<2, 3, true>, &ProbeRoundCutRun<2, 5, true>,
          &ProbeRoundCutRun<2, 7, true>}},
#if defined(ORBELLE_AVX_LANES)
        {{&ProbeRoundCutRunWide<0, 1, false>, &ProbeRoundCutRunWide<1, 1, false>,
          &ProbeRoundCutRunWide<1, 3, false>, &ProbeRoundCutRunWide<2, 1, false>,
          &ProbeRoundCutRunWide<2, 3, false>, &ProbeRoundCutRunWide<2, 5, false>,
          &ProbeRoundCutRunWide<2, 7, false>},
         {&ProbeRoundCutRunWide<0, 1, true>, &ProbeRoundCutRunWide<1, 1, true>,
          &ProbeRoundCutRunWide<1, 3, true>, &ProbeRoundCutRunWide<2, 1, true>,
          &ProbeRoundCutRunWide<2, 3, true>, &ProbeRoundCutRunWide<2, 5, true>,
          &ProbeRoundCutRunWide<2, 7, true>}},
#endif
    };
    // Entries by plane count (0, 1, 2 from 0, 1, 3), then the planes' outside bits.
    const std::size_t planeCount = surfaces.size() - 1;
    const std::size_t at = (planeCount == 2 ? 3 : planeCount) +
                           (static_cast<std::size_t>(outsideBits >> 1) & ((1u << planeCount) - 1));
    return Runs[isWide && std::size(Runs) > 1 ? 1 : 0][isAbout ? 1 : 0][at];
}

#else
void CrossSurfaceRunAbout(const Matrix4W& form, const double* u, std::size_t count, double v,
                          const Vec3& o, RayCrossings* out, std::size_t stride) {
    for (std::size_t i = 0; i < count; ++i) out[i * stride] = CrossSurface(form, u[i], v, o);
}

using RoundCutRun = void (*)(std::span<const Matrix4W>, PartIndex, const double*, std::size_t,
                             double, LightProbeHit*, const Vec3&);
RoundCutRun RoundCutRunFor(std::span<const Matrix4W>, std::int32_t, bool, bool) { return nullptr; }
#endif

}  // namespace

void LightProbeRay(std::span<const Matrix4W> surfaces, PartIndex partIndex, double u, double v,
                   LightProbeHit& nearest, const std::uint16_t* groups, std::size_t groupCount,
                   const Vec3& origin) {
    if (surfaces.size() == 1) {
        light_map_internal::ProbeOneSurface(surfaces[0], partIndex, u, v, origin, nearest, groups,
                                            groupCount);
        return;
    }
    ORBELLE_CHECK(surfaces.size() <= RenderPartMaxSurfaces);
    const auto surfaceCount = static_cast<std::int32_t>(surfaces.size());
    RayCrossings crossed[RenderPartMaxSurfaces];
    for (std::int32_t s = 0; s < surfaceCount; ++s) {
        crossed[s] = CrossSurface(surfaces[static_cast<std::size_t>(s)], u, v, origin);
        if (crossed[s].isOutside && crossed[s].count == 0) return;
    }
    double hitT = 0.0;
    std::int32_t hitSurface = -1;
    if (!EnteringCrossing<0>(crossed, surfaceCount, hitT, hitSurface)) return;
    light_map_internal::OfferLightHit(nearest, hitT, PixelIdOf(partIndex, hitSurface), groups,
                                      groupCount);
}

void LightProbeRun(std::span<const Matrix4W> surfaces, PartIndex partIndex, const double* u,
                   std::size_t count, double v, LightProbeHit* hits, LightProbeLanes lanes,
                   const Vec3& origin) {
    ORBELLE_CHECK(surfaces.size() <= RenderPartMaxSurfaces);
    const std::size_t surfaceCount = surfaces.size();
    // Which surfaces the light is outside of, when there are few.
    std::int32_t outsideBits = 0;
    for (std::size_t s = 0; s < surfaceCount && s < 3; ++s) {
        outsideBits |= FormAtLight(surfaces[s], origin) >= 0.0 ? 1 << s : 0;
    }
    const RoundCutRun roundCut =
        RoundCutRunFor(surfaces, outsideBits, lanes == LightProbeLanes::Widest && HasWideLanes(),
                       IsKeptAbout(origin));
    // A chunk of cells at a time, its crossings cell by cell, each cell's surfaces together
    // (a part of many surfaces takes shorter chunks, so that they fit); the chunk's rays copied
    // with room for an odd count's pair.
    constexpr std::size_t CrossingRoom = 64 * RenderPartMaxSurfaces;
    RayCrossings crossed[CrossingRoom];
    const std::size_t chunk =
        std::min(ProbeRunCells, CrossingRoom / std::max<std::size_t>(surfaceCount, 1));
    alignas(16) double us[ProbeRunCells + 3];
    for (std::size_t start = 0; start < count; start += chunk) {
        const std::size_t cells = std::min(chunk, count - start);
        std::copy_n(u + start, cells, us);
        // Cells at either end whose rays miss a round surface the light is outside of miss
        // the part; the others are worked out.
        std::size_t low = 0, high = cells;
        for (const Matrix4W& form : surfaces) {
            if (IsPlaneForm(form) || !(FormAtLight(form, origin) >= 0.0)) continue;
            while (low < high && !MayCrossQuadric(form, us[low], v, origin)) ++low;
            while (high > low && !MayCrossQuadric(form, us[high - 1], v, origin)) --high;
        }
        std::fill(hits + start, hits + start + low, LightProbeHit{});
        std::fill(hits + start + high, hits + start + cells, LightProbeHit{});
        if (low == high) continue;
        // The last lanes of a run repeat its last cell.
        std::fill(us + high, us + high + 3, us[high - 1]);
        if (roundCut != nullptr) {
            roundCut(surfaces, partIndex, us + low, high - low, v, hits + start + low, origin);
            continue;
        }
        for (std::size_t s = 0; s < surfaceCount; ++s) {
            CrossSurfaceRunAbout(surfaces[s], us + low, high - low, v, origin,
                                 crossed + low * surfaceCount + s, surfaceCount);
        }
        const auto enter = [&](auto surfacesKnown, auto outsideKnown) {
            for (std::size_t i = low; i < high; ++i) {
                double hitT = 0.0;
                std::int32_t hitSurface = -1;
                hits[start + i] =
                    EnteringCrossing<decltype(surfacesKnown)::value, decltype(outsideKnown)::value>(
                        crossed + i * surfaceCount, static_cast<std::int32_t>(surfaceCount), hitT,
                        hitSurface)
                        ? LightProbeHit{hitT, PixelIdOf(partIndex, hitSurface)}
                        : LightProbeHit{};
            }
        };
        switch (surfaceCount) {
            case 1:
                WithOutsideKnown<1>(outsideBits, enter);
                break;
            case 2:
                WithOutsideKnown<2>(outsideBits, enter);
                break;
            case 3:
                WithOutsideKnown<3>(outsideBits, enter);
                break;
            default:
                enter(Constant<0>{}, Constant<-1>{});
                break;
        }
    }
}

std::uint32_t PlanesOutsideBits(std::span<const Matrix4W> surfaces, const Vec3& origin) {
    std::uint32_t bits = 0;
    for (std::size_t s = 0; s < surfaces.size() && s < 32; ++s) {
        bits |= FormAtLight(surfaces[s], origin) >= 0.0 ? 1u << s : 0u;
    }
    return bits;
}

void LightProbeRayPlanes(std::span<const Matrix4W> surfaces, PartIndex partIndex, double u,
                         double v, LightProbeHit& nearest, const std::uint16_t* groups,
                         std::size_t groupCount, const Vec3& origin) {
    light_map_internal::ProbePlanesOutside(surfaces, PlanesOutsideBits(surfaces, origin), partIndex,
                                           u, v, nearest, groups, groupCount, origin);
}

void LightProbeRayPlanesOutside(std::span<const Matrix4W> surfaces, std::uint32_t outsideBits,
                                PartIndex partIndex, double u, double v, LightProbeHit& nearest,
                                const std::uint16_t* groups, std::size_t groupCount,
                                const Vec3& origin) {
    light_map_internal::ProbePlanesOutside(surfaces, outsideBits, partIndex, u, v, nearest, groups,
                                           groupCount, origin);
}

void LightProbeRayBoxPlanes(std::span<const Matrix4W> planes, PartIndex partIndex, double u,
                            double v, LightProbeHit& nearest, const std::uint16_t* groups,
                            std::size_t groupCount) {
    ORBELLE_CHECK(planes.size() == 6);
    const std::uint32_t outsideBits = PlanesOutsideBits(planes, Vec3{});
#if defined(__SSE2__)
    if (light_map_internal::AreBoxSlabs(planes)) {
        ShadowBoxPlanes box;
        light_map_internal::KeepBoxPlanes(planes, box);
        light_map_internal::ProbeBoxPlanes(box, outsideBits, partIndex, u, v, nearest, groups,
                                           groupCount);
        return;
    }
#endif
    light_map_internal::ProbePlanesOutside(planes, outsideBits, partIndex, u, v, nearest, groups,
                                           groupCount, Vec3{});
}
