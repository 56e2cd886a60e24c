#include "render/light_map.h"

#include "core/check.h"
#include "core/private_heap.h"
#include "core/quadric.h"
#include "core/vec3.h"
#include "render/cast_frame_pass.h"
#include "render/light_origin.h"
#include "render/part_order.h"
#include "render/q_render.h"
#include "render/ray_probe.h"
#include "render/render_interrupt.h"
#include "render/simd_lanes.h"
#include "render/small_parts.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

// The rows of lightFromView for each axis code: the face looks along +z of the light's space.
constexpr double FaceRows[6][9] = {
    {1, 0, 0, 0, 1, 0, 0, 0, 1},    // 0: z-
    {-1, 0, 0, 0, 1, 0, 0, 0, -1},  // 1: z+
    {0, 0, -1, 0, 1, 0, 1, 0, 0},   // 2: x-
    {0, 0, 1, 0, 1, 0, -1, 0, 0},   // 3: x+
    {1, 0, 0, 0, 0, -1, 0, 1, 0},   // 4: y-
    {1, 0, 0, 0, 0, 1, 0, -1, 0},   // 5: y+
};

std::int32_t AxisCodeOf(const Vec3& d) {
    const double x2 = d.x * d.x, y2 = d.y * d.y, z2 = d.z * d.z;
    if (x2 >= y2 && x2 >= z2) return d.x < 0.0 ? 2 : 3;
    if (y2 >= x2 && y2 >= z2) return d.y < 0.0 ? 4 : 5;
    return d.z < 0.0 ? 0 : 1;
}

Vec3 ApplyRows(const std::array<double, 9>& r, const Vec3& p) {
    return Vec3{r[0] * p.x + r[1] * p.y + r[2] * p.z, r[3] * p.x + r[4] * p.y + r[5] * p.z,
                r[6] * p.x + r[7] * p.y + r[8] * p.z};
}

// The light's space about its origin seen from view space: p = at + lightFromView^T p', as a
// w-first affine matrix over (1, p'), at the light or, for parts kept about the shadow centre,
// the centre.
Matrix4W ViewFromLight(const RenderLightSlot& slot, const Vec3& at) {
    Matrix4W a;
    a.m[0] = 1.0;
    const double l[3] = {at.x, at.y, at.z};
    for (std::size_t i = 0; i < 3; ++i) {
        a.m[4 * (i + 1)] = l[i];
        for (std::size_t k = 0; k < 3; ++k)
            a.m[4 * (i + 1) + k + 1] = slot.shadow.view.lightFromView[3 * k + i];
    }
    return a;
}

void TransformPart(const RenderParts& parts, RenderParts& lightParts, std::int32_t index,
                   const Matrix4W& viewFromLight) {
    const RenderPart& part = parts.Part(index);
    RenderPart& lightPart = lightParts.Part(index);
    lightPart.visible = part.visible;
    const auto surfaces = parts.Surfaces(index);
    std::array<Matrix4W, RenderPartMaxSurfaces> forms;
    for (std::size_t s = 0; s < surfaces.size(); ++s) {
        Matrix4W form = surfaces[s];
        // The plane marker is no quadratic term; the light's form is conditioned again.
        if (IsPlaneForm(form)) form.m[15] = 0.0;
        forms[s] = QuadricTransform(form, viewFromLight);
    }
    lightParts.SetViewForms(index, std::span<const Matrix4W>(forms.data(), surfaces.size()),
                            QuadricTransform(part.bound, viewFromLight));
}

std::uint16_t GroupOf(const std::uint16_t* groups, std::size_t count, std::uint32_t id) {
    const std::uint32_t index = id & PixelIdMask;
    return groups != nullptr && index < count ? groups[index] : 0;
}

// True when the 2x2 block at cell at shows one surface in the first sample plane.
bool IsOneIdBlock(const LightMapCell* map, std::size_t at, std::size_t stride) {
    const std::uint32_t id = map[at].id & PixelIdMask;
    return (map[at + 1].id & PixelIdMask) == id && (map[at + stride].id & PixelIdMask) == id &&
           (map[at + stride + 1].id & PixelIdMask) == id;
}

// Calls visit(y, x0, x1) for every run of region inside the rectangle.
template <typename Visit>
void ForEachRun(const SpanRegion& region, std::int32_t x0Limit, std::int32_t y0Limit,
                std::int32_t x1Limit, std::int32_t y1Limit, Visit visit) {
    if (region.HasNoRows()) return;
    const std::int32_t top = std::max(region.Top(), y0Limit);
    const std::int32_t bottom = std::min(region.Bottom(), y1Limit);
    for (std::int32_t y = top; y < bottom; ++y) {
        for (const std::int16_t* t = region.Row(y); t[0] != SpanRowEnd; t += 2) {
            const std::int32_t x0 = std::max<std::int32_t>(t[0], x0Limit);
            const std::int32_t x1 = std::min<std::int32_t>(t[1], x1Limit);
            if (x0 < x1) visit(y, x0, x1);
        }
    }
}

// The depth word of light-space depth t at depth scale scale is the quotient w = scale / t
// held to 31 bits; a quotient this large is one that a cast halves the scale for.
bool IsTooNearForDepthWord(double w) { return w >= 2147483647.0; }
std::int32_t MapDepthWord(double w) {
    return IsTooNearForDepthWord(w) ? INT32_MAX : static_cast<std::int32_t>(w);
}

// Halvings of a light's depth scale one cast may ask for; a hit nearer still is held to 31
// bits (a light that close to a surface sees nothing else there anyway).
constexpr std::int32_t LightMapMaxReruns = 32;

// Halves the light's depth scale and every depth word of its maps, working and backups.
void HalveLightDepthScale(QRender& render, LightShadowMaps& maps) {
    maps.view.depthScale *= 0.5;
    const std::size_t cells = static_cast<std::size_t>(render.LightMapSide()) *
                              static_cast<std::size_t>(render.LightMapSide()) *
                              static_cast<std::size_t>(render.SamplesPerPixel());
    for (LightMapCell* map :
         {maps.working.map.get(), maps.backupA.map.get(), maps.backupB.map.get()}) {
        if (map == nullptr) continue;
        for (std::size_t i = 0; i < cells; ++i) map[i].depth >>= 1;
    }
}

}  // namespace

bool LightFrustumSlopes(double a, double b, double r, double& upper, double& lower) {
    const double k = a * a + b * b - r * r;
    if (k > 0.0) {
        const double s = -b / a;
        const double t = r / std::sqrt(k);
        if (std::fabs(s) + t < (1.0 - std::fabs(s) * t) * 3.73) {
            upper = (t + s) / (1.0 - s * t);
            lower = (s - t) / (1.0 + s * t);
            return true;
        }
    }
    upper = (r - b) / a;
    lower = -(b + r) / a;
    return false;
}

void SetupLightView(QRender& render, std::int32_t light) {
    RenderLightSlot& slot = render.LightSlot(light);
    const Vec3& l = slot.source.position;
    const Vec3& c = render.shadowState.centre;
    const Vec3 d{l.x - c.x, l.y - c.y, l.z - c.z};
    slot.shadow.view.axisCode = AxisCodeOf(d);
    std::copy(std::begin(FaceRows[slot.shadow.view.axisCode]),
              std::end(FaceRows[slot.shadow.view.axisCode]),
              slot.shadow.view.lightFromView.begin());
    // The centre in the light's space lies on +z at a = |d| along the depth axis.
    const Vec3 centre = ApplyRows(slot.shadow.view.lightFromView, Vec3{-d.x, -d.y, -d.z});
    const double r = render.shadowState.radius;
    double upperU = 0.0, lowerU = 0.0, upperV = 0.0, lowerV = 0.0;
    LightFrustumSlopes(centre.z, -centre.y, r, upperV, lowerV);
    LightFrustumSlopes(centre.z, -centre.x, r, upperU, lowerU);
    const double last = render.LightMapSide() - 1;
    const double range = std::max(upperV - lowerV, upperU - lowerU);
    slot.shadow.view.scale = last / range;
    slot.shadow.view.u = last / 2.0 - slot.shadow.view.scale * (lowerU + upperU) / 2.0;
    slot.shadow.view.v = last / 2.0 - slot.shadow.view.scale * (lowerV + upperV) / 2.0;
    slot.shadow.view.isDefined =
        std::isfinite(slot.shadow.view.scale) && slot.shadow.view.scale > 0.0 &&
        std::isfinite(slot.shadow.view.u) && std::isfinite(slot.shadow.view.v);
    // Depth words reach 2^30 at the sphere's near side; a nearer hit that would pass 31 bits
    // halves the scale (CastLightMapPass).
    const double distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const double nearest = distance > 2.0 * r ? distance - r : std::max(r, 1e-9) * 1e-3;
    slot.shadow.view.depthScale = std::ldexp(nearest, 30);
    slot.shadow.view.origin = distance > LightFarRadii * r ? centre : Vec3{};

    RenderParts& lightParts = slot.shadow.parts;
    const RenderParts& parts = render.content.parts;
    bool isSameLayout = lightParts.Count() == parts.Count();
    for (std::int32_t i = 0; isSameLayout && i < parts.Count(); ++i) {
        isSameLayout = lightParts.Part(i).surfaceRoom == parts.Part(i).surfaceRoom;
    }
    if (!isSameLayout) {
        lightParts.Clear();
        lightParts.Reserve(parts.Count(), parts.SurfaceRooms());
        for (std::int32_t i = 0; i < parts.Count(); ++i)
            lightParts.AddPart(parts.Part(i).surfaceRoom);
    }
    TransformPartsToLight(render, light, nullptr);
}

void TransformPartsToLight(QRender& render, std::int32_t light, const std::int32_t* partList) {
    RenderLightSlot& slot = render.LightSlot(light);
    // The origin in view space: the light, or the light moved by lightFromView^T origin.
    const auto& r = slot.shadow.view.lightFromView;
    const Vec3& o = slot.shadow.view.origin;
    const Vec3& l = slot.source.position;
    const Vec3 at = IsKeptAbout(o) ? Vec3{l.x + (r[0] * o.x + r[3] * o.y + r[6] * o.z),
                                          l.y + (r[1] * o.x + r[4] * o.y + r[7] * o.z),
                                          l.z + (r[2] * o.x + r[5] * o.y + r[8] * o.z)}
                                   : l;
    const Matrix4W viewFromLight = ViewFromLight(slot, at);
    const RenderParts& parts = render.content.parts;
    ORBELLE_CHECK(slot.shadow.parts.Count() == parts.Count());
    if (partList == nullptr) {
        for (std::int32_t i = 0; i < parts.Count(); ++i) {
            TransformPart(parts, slot.shadow.parts, i, viewFromLight);
        }
        return;
    }
    for (const std::int32_t i : ListEntries(partList)) {
        if (i >= 0 && i < parts.Count()) TransformPart(parts, slot.shadow.parts, i, viewFromLight);
    }
}

namespace {

// Keeps the hit (t, id) in nearest as LightProbeRay promises.
void OfferLightHit(LightProbeHit& nearest, double t, std::uint32_t id, const std::uint16_t* groups,
                   std::size_t groupCount) {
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
double RayQuadratic(const Matrix4W& form, double u, double v) {
    const auto& e = form.m;
    return e[5] * u * u + 2.0 * e[6] * u * v + 2.0 * e[7] * u + e[10] * v * v + 2.0 * e[11] * v +
           e[15];
}

// For a t^2 + 2 b t + c with a != 0: q such that the roots are q / a and c / q; 0 when there
// are none.
double RayRootsQ(double a, double b, double c) {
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

// The crossings at t > 0 of a ray with one surface, in order (count of them valid), and
// whether the light is outside the surface.
struct RayCrossings {
    double low, high;
    std::int32_t count;
    bool isOutside;
};

RayCrossings CrossSurface(const Matrix4W& form, double u, double v, const Vec3& o) {
    const auto [a, b, c, isOutside] = AlongRay(form, u, v, o);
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
    } else if (const double q = RayRootsQ(a, b, c); q != 0.0) {
        add(q / a);
        add(c / q);
    }
    return x;
}

// False when CrossSurface finds no crossing of the ray with the quadric (not a plane) for
// want of roots: a != 0 and a negative (or undefined) discriminant, worked out as it does.
bool MayCrossQuadric(const Matrix4W& form, double u, double v, const Vec3& o) {
    const auto [a, b, c, isOutside] = AlongRay(form, u, v, o);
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
        ProbeOneSurface(surfaces[0], partIndex, u, v, origin, nearest, groups, groupCount);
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
    OfferLightHit(nearest, hitT, PixelIdOf(partIndex, hitSurface), groups, groupCount);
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

namespace {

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
bool AreBoxSlabs(std::span<const Matrix4W> planes) {
    for (std::size_t k = 0; k < 3; ++k) {
        const auto& a = planes[2 * k].m;
        const auto& b = planes[2 * k + 1].m;
        if (b[1] != -a[1] || b[2] != -a[2] || b[3] != -a[3]) return false;
    }
    return true;
}

// Whether the shadow tests probe boxes from their kept planes (ProbeBoxPlanes).
#if defined(__SSE2__)
constexpr bool HasBoxPlanesProbe = true;
#else
constexpr bool HasBoxPlanesProbe = false;
#endif

// Keeps six planes that make three slabs (AreBoxSlabs) as ShadowBoxPlanes holds them.
void KeepBoxPlanes(std::span<const Matrix4W> planes, ShadowBoxPlanes& box) {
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

}  // namespace

void LightProbeRayPlanes(std::span<const Matrix4W> surfaces, PartIndex partIndex, double u,
                         double v, LightProbeHit& nearest, const std::uint16_t* groups,
                         std::size_t groupCount, const Vec3& origin) {
    ProbePlanesOutside(surfaces, PlanesOutsideBits(surfaces, origin), partIndex, u, v, nearest,
                       groups, groupCount, origin);
}

void LightProbeRayPlanesOutside(std::span<const Matrix4W> surfaces, std::uint32_t outsideBits,
                                PartIndex partIndex, double u, double v, LightProbeHit& nearest,
                                const std::uint16_t* groups, std::size_t groupCount,
                                const Vec3& origin) {
    ProbePlanesOutside(surfaces, outsideBits, partIndex, u, v, nearest, groups, groupCount, origin);
}

void LightProbeRayBoxPlanes(std::span<const Matrix4W> planes, PartIndex partIndex, double u,
                            double v, LightProbeHit& nearest, const std::uint16_t* groups,
                            std::size_t groupCount) {
    ORBELLE_CHECK(planes.size() == 6);
    const std::uint32_t outsideBits = PlanesOutsideBits(planes, Vec3{});
#if defined(__SSE2__)
    if (AreBoxSlabs(planes)) {
        ShadowBoxPlanes box;
        KeepBoxPlanes(planes, box);
        ProbeBoxPlanes(box, outsideBits, partIndex, u, v, nearest, groups, groupCount);
        return;
    }
#endif
    ProbePlanesOutside(planes, outsideBits, partIndex, u, v, nearest, groups, groupCount, Vec3{});
}

LightSilhouette LightSilhouetteOf(const Matrix4W& bound, const LightMapView& view) {
    LightSilhouette silhouette;
    const double s = view.scale;
    const Vec3& o = view.origin;
    if (!IsKeptAbout(o)) {
        silhouette.conic = SilhouetteOf(bound, s);
        silhouette.kind = SilhouetteKindOf(silhouette.conic, bound);
        silhouette.centreU = view.u;
        silhouette.centreV = view.v;
        return silhouette;
    }
    // About the origin's direction (u0, v0), in cells x = s (u - u0): the conic is the
    // discriminant's negative scaled by s^2 (as SilhouetteOf's, a c - b^2 at the light), and
    // the side in front is where the form's slope at the light along the ray is negative.
    const double u0 = o.x / o.z, v0 = o.y / o.z;
    const Taylor2 disc = RayDiscriminantAbout(bound, u0, v0, o);
    const Vec3 g = HalfGradientAtLight(bound, o);
    SilhouetteConic& k = silhouette.conic;
    k.kxx = -0.5 * disc.xx;
    k.kxy = -0.5 * disc.xy;
    k.kyy = -0.5 * disc.yy;
    k.kx = -0.5 * s * disc.x;
    k.ky = -0.5 * s * disc.y;
    k.k0 = -s * s * disc.v;
    k.frontX = g.x;
    k.frontY = g.y;
    k.frontZ = s * (g.x * u0 + g.y * v0 + g.z);
    // The kind reads the bound's linear terms as seen from the eye: those at the light.
    Matrix4W atLight = bound;
    atLight.m[1] = atLight.m[4] = g.x;
    atLight.m[2] = atLight.m[8] = g.y;
    atLight.m[3] = atLight.m[12] = g.z;
    silhouette.kind = SilhouetteKindOf(k, atLight);
    silhouette.centreU = view.u + s * u0;
    silhouette.centreV = view.v + s * v0;
    return silhouette;
}

namespace {

// True when a hit offered to a cell beats what the cell holds: strictly nearer, or, between
// coincident surfaces of one surface group, of a lower id. An empty cell takes any hit.
// groups and groupCount are the renderer's surface groups (its slot table).
bool HitWins(const std::uint16_t* groups, std::size_t groupCount, const LightMapCell& offered,
             const LightMapCell& cell) {
    const std::uint32_t stored = cell.id & PixelIdMask;
    if (stored == 0) return true;
    const std::uint16_t group = GroupOf(groups, groupCount, offered.id);
    if (group != 0 && GroupOf(groups, groupCount, stored) == group) return offered.id < stored;
    return cell.depth < offered.depth;
}

// One cast of CastLightMapPass; with isHeld a hit too near for the depth scale is held to 31
// bits, without it ends the cast with CastDepthOverflow.
std::int32_t CastLightMapOnce(QRender& render, std::int32_t light, const SpanRegion& region,
                              const std::int32_t* partList, bool complement, bool isHeld) {
    RenderLightSlot& slot = render.LightSlot(light);
    LightMapCell* map = slot.shadow.working.map.get();
    ORBELLE_CHECK(map != nullptr);
    const std::int32_t side = render.LightMapSide();
    const std::size_t stride = static_cast<std::size_t>(side);
    const bool isEveryPart = partList == nullptr || complement;
    // With two samples the second nearest hit of a cell lies one map further on.
    const bool isTwoSample = IsTwoSampleMap(render, slot.shadow);
    const std::size_t planeCells = stride * stride;
    LightMapCell* second = isTwoSample ? map + planeCells : nullptr;
    if (isEveryPart) {
        ForEachRun(region, 0, 0, side, side, [&](std::int32_t y, std::int32_t x0, std::int32_t x1) {
            const std::size_t at =
                static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x0);
            const std::size_t count = static_cast<std::size_t>(x1 - x0);
            std::memset(static_cast<void*>(map + at), 0, count * sizeof(LightMapCell));
            if (isTwoSample) {
                std::memset(static_cast<void*>(second + at), 0, count * sizeof(LightMapCell));
                std::fill_n(slot.shadow.working.idPlane.get() + at, count, 0u);
                std::fill_n(slot.shadow.working.idPlane.get() + planeCells + at, count, 0u);
            }
            // Every head set names an entry: without entries no cell lists any.
            if (slot.shadow.working.extraIds.entries.empty()) return;
            for (std::size_t c = at; c < at + count; ++c)
                ClearExtraIds(slot.shadow.working.extraIds, c);
        });
    }
    if (!slot.shadow.view.isDefined || region.HasNoRows()) return CastDone;
    const RegionRect bounds = RegionGetBounds(region);
    const std::int32_t clipX0 = std::max(bounds.x0, 0), clipX1 = std::min(bounds.x1, side);
    const std::int32_t clipY0 = std::max(bounds.y0, 0), clipY1 = std::min(bounds.y1, side);
    if (clipX0 >= clipX1 || clipY0 >= clipY1) return CastDone;

    RenderParts& parts = slot.shadow.parts;
    const auto listed = ListEntries(partList);
    if (complement) {
        for (std::int32_t i = 0; i < parts.Count(); ++i) parts.Part(i).mark = 0;
        for (const std::int32_t i : listed) {
            if (i >= 0 && i < parts.Count()) parts.Part(i).mark = 1;
        }
    }
    const std::int32_t selectedCount =
        isEveryPart ? parts.Count() : static_cast<std::int32_t>(listed.size());
    // A one-sample cell keeps its nearest hit alone. Where that is a part chained for its size,
    // which may leave the cell's neighbours' centres beside it, a larger part behind it may be
    // what stands before a point between the centres, and no cell of the block may show it: the
    // ids behind such parts are kept as the cell's further ids.
    std::vector<std::uint8_t>& isBetween = slot.shadow.partsBetweenCentres;
    if (!isTwoSample && isBetween.size() < static_cast<std::size_t>(parts.Count())) {
        TranslateBadAlloc([&] { isBetween.resize(static_cast<std::size_t>(parts.Count()), 0); });
    }
    // Whether any part drawn so far, in this cast or an earlier one, is chained for its size:
    // until one is, the cells keep their nearest hits alone.
    bool isAnyBetween =
        !isTwoSample && std::find(isBetween.begin(), isBetween.end(), 1) != isBetween.end();
    const auto isBetweenPart = [&isBetween](std::uint32_t id) {
        const auto part = static_cast<std::size_t>(PixelPartIndex(id));
        return part < isBetween.size() && isBetween[part] != 0;
    };
    const double s = slot.shadow.view.scale;
    const Vec3 origin = slot.shadow.view.origin;
    for (std::int32_t n = 0; n < selectedCount; ++n) {
        const std::int32_t index = isEveryPart ? n : listed[static_cast<std::size_t>(n)];
        if (index < 0 || index >= parts.Count()) continue;
        const RenderPart& part = parts.Part(index);
        if (complement && part.mark != 0) continue;
        if (part.visible == 0 || part.surfaceCount == 0) continue;
        const auto surfaces = parts.Surfaces(index);
        bool isLightInside = true;
        for (const Matrix4W& form : surfaces)
            isLightInside = isLightInside && FormAtLight(form, origin) < 0.0;
        if (isLightInside) return CastEyeInside;
        const bool isPlanesOnly = std::all_of(surfaces.begin(), surfaces.end(), IsPlaneForm);
        const std::uint32_t planesOutside = isPlanesOnly ? PlanesOutsideBits(surfaces, origin) : 0;

        const LightSilhouette silhouette = LightSilhouetteOf(part.bound, slot.shadow.view);
        const SilhouetteConic& conic = silhouette.conic;
        const SilhouetteKind kind = silhouette.kind;
        const bool isBetweenCentres = !isTwoSample && IsChainedBetweenCellCentres(silhouette, side);
        if (!isTwoSample) isBetween[static_cast<std::size_t>(index)] = isBetweenCentres ? 1 : 0;
        isAnyBetween = isAnyBetween || isBetweenCentres;
        if (kind == SilhouetteKind::Hidden) continue;
        std::int32_t rowLow = clipY0, rowHigh = clipY1;
        std::int32_t columnLow = clipX0, columnHigh = clipX1;
        if (kind == SilhouetteKind::Ellipse) {
            ClipSpanToConic(rowLow, rowHigh, conic, true, silhouette.centreV);
            ClipSpanToConic(columnLow, columnHigh, conic, false, silhouette.centreU);
            if (rowLow >= rowHigh || columnLow >= columnHigh) continue;
        }
        // Read once: the cells' writes may not change them, but the compiler cannot know.
        const RenderContent::SlotTableView slots = render.content.CurrentSlotTable();
        const std::uint16_t* groups = slots.table;
        const std::size_t groupCount = slots.entries;
        const double depthScale = slot.shadow.view.depthScale;
        const double viewU = slot.shadow.view.u;
        // The cells of the part's rows, probed a run at a time: one copy of the loop for each
        // kind of probe. False on a hit too near for the depth scale.
        // isNearestAlone: a one-sample map where no part drawn so far is chained for its size
        // and no cell lists further ids, whose cells keep their nearest hits and nothing more.
        const auto castRows = [&](auto probeRun, auto isNearestAlone) {
            constexpr std::int32_t RunCells = 128;
            double us[RunCells];
            LightProbeHit hits[RunCells];
            for (std::int32_t y = rowLow; y < rowHigh; ++y) {
                const double rowY = y - slot.shadow.view.v + 0.5;
                std::int32_t spanLow = columnLow, spanHigh = columnHigh;
                if (kind == SilhouetteKind::Ellipse) {
                    ClipRowToConic(spanLow, spanHigh, conic, y - silhouette.centreV + 0.5,
                                   silhouette.centreU);
                }
                for (const std::int16_t* t = region.Row(y);
                     spanLow < spanHigh && t[0] != SpanRowEnd; t += 2) {
                    const std::int32_t x0 = std::max<std::int32_t>(t[0], spanLow);
                    const std::int32_t x1 = std::min<std::int32_t>(t[1], spanHigh);
                    for (std::int32_t runX = x0; runX < x1; runX += RunCells) {
                        const std::int32_t cells = std::min(x1 - runX, RunCells);
                        for (std::int32_t i = 0; i < cells; ++i) {
                            us[i] = (runX + i - viewU + 0.5) / s;
                        }
                        probeRun(us, static_cast<std::size_t>(cells), rowY / s, hits);
                        LightMapCell* runCells = map + static_cast<std::size_t>(y) * stride +
                                                 static_cast<std::size_t>(runX);
                        for (std::int32_t i = 0; i < cells; ++i) {
                            const LightProbeHit& hit = hits[i];
                            if (hit.id == 0) continue;
                            LightMapCell& cell = runCells[i];
                            const double quotient = depthScale / hit.depth;
                            if (!isHeld && IsTooNearForDepthWord(quotient)) return false;
                            const std::int32_t word = MapDepthWord(quotient);
                            const LightMapCell offered{hit.id, word};
                            if constexpr (isNearestAlone) {
                                if (HitWins(groups, groupCount, offered, cell)) cell = offered;
                                continue;
                            }
                            const auto at = static_cast<std::size_t>(&cell - map);
                            if (!isTwoSample) {
                                const std::uint32_t more = cell.id & LightMapMoreIds;
                                // The loser of a part chained for its size and one that is not
                                // joins the further ids (the chained one is probed anyway).
                                const std::uint32_t stored = cell.id & PixelIdMask;
                                std::uint32_t behind = 0;
                                if (HitWins(groups, groupCount, offered, cell)) {
                                    if (isBetweenCentres && stored != 0 && !isBetweenPart(stored)) {
                                        behind = stored;
                                    }
                                    cell = LightMapCell{offered.id | more, offered.depth};
                                } else if (!isBetweenCentres && isBetweenPart(stored)) {
                                    behind = offered.id;
                                }
                                if (behind != 0 && AddExtraId(slot.shadow.working.extraIds,
                                                              planeCells, at, behind)) {
                                    cell.id |= LightMapMoreIds;
                                }
                                continue;
                            }
                            // The two nearest hits: one that beats the second sample is compared
                            // with the first and takes its place or the second's. The id left
                            // behind them joins the cell's further ids.
                            LightMapCell& behind = second[at];
                            std::uint32_t further = offered.id;
                            if (HitWins(groups, groupCount, offered, behind)) {
                                further = behind.id & PixelIdMask;
                                const std::uint32_t more = cell.id & LightMapMoreIds;
                                if (HitWins(groups, groupCount, offered, cell)) {
                                    behind = LightMapCell{cell.id & PixelIdMask, cell.depth};
                                    cell = LightMapCell{offered.id | more, offered.depth};
                                } else {
                                    behind = offered;
                                }
                            }
                            if (further != 0 &&
                                AddExtraId(slot.shadow.working.extraIds, planeCells, at, further)) {
                                cell.id |= LightMapMoreIds;
                            }
                        }
                    }
                }
                RenderPollAfterRow(render.poll, y);
            }
            return true;
        };
        const bool isNearestAlone =
            !isTwoSample && !isAnyBetween && slot.shadow.working.extraIds.entries.empty();
        const auto castRowsAs = [&](auto probeRun) {
            return isNearestAlone ? castRows(probeRun, std::true_type{})
                                  : castRows(probeRun, std::false_type{});
        };
        const bool isCast =
            isPlanesOnly
                ? castRowsAs([&](const double* u, std::size_t count, double v, LightProbeHit* hit) {
                      for (std::size_t i = 0; i < count; ++i) {
                          hit[i] = LightProbeHit{};
                          ProbePlanes(surfaces, planesOutside, index, u[i], v, hit[i], groups,
                                      groupCount, origin);
                      }
                  })
                : castRowsAs([&](const double* u, std::size_t count, double v, LightProbeHit* hit) {
                      LightProbeRun(surfaces, index, u, count, v, hit, LightProbeLanes::Widest,
                                    origin);
                  });
        if (!isCast) return CastDepthOverflow;
    }
    return CastDone;
}

}  // namespace

std::int32_t CastLightMapPass(QRender& render, std::int32_t light, const SpanRegion& region,
                              const std::int32_t* partList, bool complement) {
    render.edgeScratch.shadowTests.Forget();
    for (std::int32_t rerun = 0;; ++rerun) {
        const std::int32_t result = CastLightMapOnce(render, light, region, partList, complement,
                                                     rerun == LightMapMaxReruns);
        if (result != CastDepthOverflow) return result;
        HalveLightDepthScale(render, render.LightSlot(light).shadow);
    }
}

void ClearFlatMarks(std::int32_t side, const SpanRegion& region, LightMapCell* map) {
    const std::size_t stride = static_cast<std::size_t>(side);
    ForEachRun(region, 0, 0, side, side, [&](std::int32_t y, std::int32_t x0, std::int32_t x1) {
        LightMapCell* row = map + static_cast<std::size_t>(y) * stride;
        for (std::int32_t x = x0; x < x1; ++x) row[x].id &= ~LightMapFlat;
    });
}

void MarkFlatLightCells(std::int32_t side, const SpanRegion& region, LightMapCell* map) {
    const std::size_t stride = static_cast<std::size_t>(side);
    ForEachRun(region, 0, 0, side - 1, side - 1,
               [&](std::int32_t y, std::int32_t x0, std::int32_t x1) {
                   const std::size_t row = static_cast<std::size_t>(y) * stride;
                   for (std::int32_t x = x0; x < x1; ++x) {
                       const std::size_t at = row + static_cast<std::size_t>(x);
                       if (IsOneIdBlock(map, at, stride)) map[at].id |= LightMapFlat;
                   }
               });
}

bool IsTwoSampleMap(const QRender& render, const LightShadowMaps& maps) {
    return render.SamplesPerPixel() >= 2 && maps.working.map != nullptr &&
           maps.working.idPlane != nullptr;
}

std::uint32_t TileSlope(const LightMapCell* plane, std::int32_t side, std::int32_t tileX,
                        std::int32_t tileY) {
    const std::size_t stride = static_cast<std::size_t>(side);
    const std::int32_t x0 = tileX * LightTileSide, y0 = tileY * LightTileSide;
    const std::int32_t x1 = std::min(x0 + LightTileSide, side);
    const std::int32_t y1 = std::min(y0 + LightTileSide, side);
    std::int64_t slope = 0;
    const auto step = [&](const LightMapCell& a, const LightMapCell& b) {
        const std::uint32_t id = a.id & PixelIdMask;
        if (id == 0 || (b.id & PixelIdMask) != id) return;
        slope = std::max(slope, std::abs(static_cast<std::int64_t>(a.depth) - b.depth));
    };
    for (std::int32_t y = y0; y < y1; ++y) {
        const LightMapCell* row = plane + static_cast<std::size_t>(y) * stride;
        for (std::int32_t x = x0; x < x1; ++x) {
            if (x + 1 < side) step(row[x], row[x + 1]);
            if (y + 1 < side) step(row[x], row[x + static_cast<std::int32_t>(stride)]);
        }
    }
    return static_cast<std::uint32_t>(std::min<std::int64_t>(slope, 0xFFFFFFFFll));
}

void FillTileSlopes(std::int32_t side, const RegionRect& cells, const LightMapCell* map,
                    std::uint32_t* planes) {
    const std::size_t stride = static_cast<std::size_t>(side);
    const std::size_t planeCells = stride * stride;
    const std::int32_t tileX0 = std::max(cells.x0, 0) / LightTileSide;
    const std::int32_t tileY0 = std::max(cells.y0, 0) / LightTileSide;
    const std::int32_t tileX1 = (std::min(cells.x1, side) + LightTileSide - 1) / LightTileSide;
    const std::int32_t tileY1 = (std::min(cells.y1, side) + LightTileSide - 1) / LightTileSide;
    for (std::size_t sample = 0; sample < 2; ++sample) {
        const LightMapCell* plane = map + sample * planeCells;
        std::uint32_t* values = planes + sample * planeCells;
        for (std::int32_t ty = tileY0; ty < tileY1; ++ty) {
            for (std::int32_t tx = tileX0; tx < tileX1; ++tx) {
                const std::uint32_t slope = TileSlope(plane, side, tx, ty);
                // Two slopes must add up within 31 bits.
                const std::uint32_t value = slope >= 0x40000000u ? LightSlopeUnusable : slope + 1;
                const std::int32_t x0 = tx * LightTileSide;
                const std::int32_t x1 = std::min(x0 + LightTileSide, side);
                const std::int32_t y1 = std::min((ty + 1) * LightTileSide, side);
                for (std::int32_t y = ty * LightTileSide; y < y1; ++y) {
                    for (std::int32_t x = x0; x < x1; ++x) {
                        const std::size_t at =
                            static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x);
                        values[at] = (plane[at].id & PixelIdMask) == 0 ? 0 : value;
                    }
                }
            }
        }
    }
}

void MarkFlatLightCellsByDepth(std::int32_t side, const SpanRegion& region, LightMapCell* map,
                               const std::uint32_t* planes) {
    const std::size_t stride = static_cast<std::size_t>(side);
    const std::size_t planeCells = stride * stride;
    const LightMapCell* second = map + planeCells;
    ForEachRun(
        region, 0, 0, side - 1, side - 1, [&](std::int32_t y, std::int32_t x0, std::int32_t x1) {
            for (std::int32_t x = x0; x < x1; ++x) {
                const std::size_t at =
                    static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x);
                if (!IsOneIdBlock(map, at, stride)) continue;
                const std::size_t block[4] = {at, at + 1, at + stride, at + stride + 1};
                std::int64_t firstSlope = 0, secondSlope = 0;
                bool isUsable = true;
                for (const std::size_t c : block) {
                    const std::uint32_t a = planes[c], b = planes[planeCells + c];
                    isUsable =
                        isUsable && (a & LightSlopeUnusable) == 0 && (b & LightSlopeUnusable) == 0;
                    firstSlope = std::max<std::int64_t>(firstSlope, a);
                    secondSlope = std::max<std::int64_t>(secondSlope, b);
                }
                if (!isUsable) continue;
                // Several cells with further ids behind: the block is probed.
                std::int32_t withMore = 0;
                for (const std::size_t c : block) {
                    if ((map[c].id & LightMapMoreIds) != 0) ++withMore;
                }
                if (withMore > 2) continue;
                // The first surface stays in front of the second across the whole block.
                bool isSeparate = true;
                for (const std::size_t c : block) {
                    isSeparate =
                        isSeparate && static_cast<std::int64_t>(map[c].depth) - second[c].depth >=
                                          firstSlope + secondSlope;
                }
                if (isSeparate) map[at].id |= LightMapFlat;
            }
        });
}

void MarkLightMapFlat(const QRender& render, const LightShadowMaps& maps, LightMapCell* map,
                      std::uint32_t* planes, const SpanRegion& region) {
    const std::int32_t side = render.LightMapSide();
    if (!IsTwoSampleMap(render, maps) || planes == nullptr) {
        MarkFlatLightCells(side, region, map);
    } else {
        MarkFlatLightCellsByDepth(side, region, map, planes);
    }
    ClearFlatAroundSmallParts(render, maps, map);
}

void ClearFlatAroundSmallParts(const QRender& render, const LightShadowMaps& maps,
                               LightMapCell* map) {
    const std::size_t side = static_cast<std::size_t>(render.LightMapSide());
    const SmallPartChains& chains = maps.working.smallParts;
    if (chains.heads.size() != side * side) return;
    for (const std::int32_t marked : chains.markedCells) {
        const auto at = static_cast<std::size_t>(marked);
        if (at >= chains.heads.size() || chains.heads[at] < 0) continue;
        const std::size_t x = at % side, y = at / side;
        // The blocks that hold the cell: at it and up and left of it.
        for (std::size_t yy = y > 0 ? y - 1 : 0; yy <= y; ++yy) {
            for (std::size_t xx = x > 0 ? x - 1 : 0; xx <= x; ++xx) {
                map[yy * side + xx].id &= ~LightMapFlat;
            }
        }
    }
}

bool IsMarkingThinPartsInLightMaps(const QRender& render, const LightShadowMaps& maps) {
    return IsTwoSampleMap(render, maps) && render.edges.isRefined;
}

bool IsMarkingSmallPartsInLightMaps(const QRender&, const LightShadowMaps& maps) {
    return maps.working.map != nullptr;
}

namespace {

// ShadowTestCell of a light whose view is defined, in a map of side x side cells.
[[gnu::always_inline]] inline std::int32_t ShadowTestCellOf(const LightMapView& view,
                                                            std::int32_t side,
                                                            const Vec3& pointMinusLight, double& u,
                                                            double& v, double& depth) {
    const Vec3 p = ApplyRows(view.lightFromView, pointMinusLight);
    if (!(p.z > 0.0)) return -1;
    u = p.x / p.z;
    v = p.y / p.z;
    depth = p.z;
    // Cells are cast through their centres, so the block whose four centres surround the
    // point starts half a cell up and left of the cell the point falls in.
    const double column = view.scale * u + view.u - 0.5;
    const double row = view.scale * v + view.v - 0.5;
    const double last = side - 1;
    // The 2x2 block must lie on the map, so the last row and column count as outside.
    if (!(column >= 0.0 && column < last && row >= 0.0 && row < last)) return -1;
    // Both lie in [0, side - 1): they convert as ints, without the unsigned conversion's test.
    const auto rowIndex = static_cast<std::size_t>(static_cast<std::int32_t>(row));
    const auto columnIndex = static_cast<std::size_t>(static_cast<std::int32_t>(column));
    return static_cast<std::int32_t>(rowIndex * static_cast<std::size_t>(side) + columnIndex);
}

}  // namespace

std::int32_t ShadowTestCell(const QRender& render, std::int32_t light, const Vec3& pointMinusLight,
                            double& u, double& v, double& depth) {
    const RenderLightSlot& slot = render.LightSlot(light);
    if (!slot.shadow.view.isDefined) return -1;
    return ShadowTestCellOf(slot.shadow.view, render.LightMapSide(), pointMinusLight, u, v, depth);
}

static_assert(ShadowTestMemoLights == RenderLightSlotCount);

namespace {

// How a block's part is probed: only where the ray meets its bound, and by the probe of planes
// alone.
enum ShadowProbe : std::uint8_t {
    ShadowProbeBound = 1,
    ShadowProbePlanes = 2,
    // Outside the map's part list: not probed.
    ShadowProbeNone = 4,
    // With ShadowProbePlanes: a box whose planes the memo keeps (ShadowTestMemo::boxPlanes).
    ShadowProbeBoxPlanes = 8,
    // A part of one surface, probed by ProbeOneSurface: its hit carries the id of a point of it.
    ShadowProbeOneSurface = 16,
    // A surface of the part is in a surface group, whose hits replace nearer ones by id.
    ShadowProbeGrouped = 32,
};

// The least light-space depth of the inside of bound (a form kept about origin), rounded down
// to a float with room for the rounding of the probes' hits: -infinity unless bound is an
// ellipsoid, well away from flat. No hit of a part the bound holds comes before it.
float NearestBoundDepth(const Matrix4W& bound, const Vec3& origin) {
    constexpr float None = -std::numeric_limits<float>::infinity();
    if (IsPlaneForm(bound)) return None;
    const auto& e = bound.m;
    const double a00 = e[5], a01 = e[6], a02 = e[7], a11 = e[10], a12 = e[11], a22 = e[15];
    // The cofactors of the quadratic part A; A must be positive definite.
    const double c00 = a11 * a22 - a12 * a12, c01 = a02 * a12 - a01 * a22;
    const double c02 = a01 * a12 - a02 * a11, c11 = a00 * a22 - a02 * a02;
    const double c12 = a01 * a02 - a00 * a12, c22 = a00 * a11 - a01 * a01;
    const double det = a00 * c00 + a01 * c01 + a02 * c02;
    if (!(a00 > 0.0 && c22 > 0.0 && det > 1e-9 * a00 * c00)) return None;
    // The centre y = -A^-1 b, and the half-extent along z sqrt((b.A^-1 b - c) (A^-1)zz).
    const double x = -(c00 * e[1] + c01 * e[2] + c02 * e[3]) / det;
    const double y = -(c01 * e[1] + c11 * e[2] + c12 * e[3]) / det;
    const double z = -(c02 * e[1] + c12 * e[2] + c22 * e[3]) / det;
    const double k = -(e[1] * x + e[2] * y + e[3] * z) - e[0];
    if (!(k >= 0.0)) return None;
    const double half = std::sqrt(k * c22 / det);
    const double nearest = z - half + origin.z;
    const double room = 1e-6 * (std::fabs(z) + half + std::fabs(origin.z)) + 1e-30;
    const double floor = nearest - room;
    if (!std::isfinite(floor)) return None;
    auto rounded = static_cast<float>(floor);
    if (static_cast<double>(rounded) > floor) rounded = std::nextafter(rounded, None);
    return rounded;
}

// The rays that may meet a box of three slabs (AreBoxSlabs) kept about the light itself: the
// rectangle about its eight corners seen from the light, grown by two millionths of its reach (the
// corners' and the probe's rounding is some ten orders below, the floats' at most 6e-8 of it),
// where the slabs are well apart from parallel and every corner lies well in front of the light;
// every ray otherwise.
ShadowRayBounds BoxRayBounds(std::span<const Matrix4W> planes) {
    constexpr float Infinity = std::numeric_limits<float>::infinity();
    const ShadowRayBounds every{-Infinity, Infinity, -Infinity, Infinity};
    // Slab k holds the points p with low[k] <= n[k].p <= high[k]: plane 2k is
    // e0 + 2 n.p <= 0, plane 2k + 1 is e0' - 2 n.p <= 0.
    std::array<Vec3, 3> n;
    std::array<double, 3> low, high;
    for (std::size_t k = 0; k < 3; ++k) {
        const auto& a = planes[2 * k].m;
        const auto& b = planes[2 * k + 1].m;
        n[k] = Vec3{a[1], a[2], a[3]};
        high[k] = -0.5 * a[0];
        low[k] = 0.5 * b[0];
        if (!(high[k] - low[k] > 1e-9 * (std::fabs(high[k]) + std::fabs(low[k])))) return every;
    }
    // The corners p = (w0 (n1 x n2) + w1 (n2 x n0) + w2 (n0 x n1)) / det, each w a slab's low
    // or high: the low corner and the steps across each slab.
    const std::array<Vec3, 3> c = {Vec3Cross(n[1], n[2]), Vec3Cross(n[2], n[0]),
                                   Vec3Cross(n[0], n[1])};
    const double det = Vec3Dot(n[0], c[0]);
    // |det| is at most the product of the normals' lengths, reached by a box's.
    if (!(det * det > 1e-4 * Vec3Dot(n[0], n[0]) * Vec3Dot(n[1], n[1]) * Vec3Dot(n[2], n[2]))) {
        return every;
    }
    Vec3 corner{};
    std::array<Vec3, 3> step;
    for (std::size_t k = 0; k < 3; ++k) {
        corner = Vec3Add(corner, Vec3Scale(c[k], low[k] / det));
        step[k] = Vec3Scale(c[k], (high[k] - low[k]) / det);
    }
    double lowU = std::numeric_limits<double>::infinity(), highU = -lowU;
    double lowV = lowU, highV = -lowU;
    for (std::uint32_t at = 0; at < 8; ++at) {
        Vec3 p = corner;
        for (std::size_t k = 0; k < 3; ++k) {
            if ((at >> k & 1u) != 0) p = Vec3Add(p, step[k]);
        }
        if (!(p.z > 1e-3 * (std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z)))) return every;
        const double r = 1.0 / p.z;
        lowU = std::min(lowU, p.x * r);
        highU = std::max(highU, p.x * r);
        lowV = std::min(lowV, p.y * r);
        highV = std::max(highV, p.y * r);
    }
    // Within the front, |u| and |v| stay below 1000.
    const double reach =
        std::max({1.0, std::fabs(lowU), std::fabs(highU), std::fabs(lowV), std::fabs(highV)});
    const double room = 2e-6 * reach;
    return ShadowRayBounds{static_cast<float>(lowU - room), static_cast<float>(highU + room),
                           static_cast<float>(lowV - room), static_cast<float>(highV + room)};
}

// What the shadow test reads of part index of the light's parts (in range), into candidate;
// with box (the memo's room for the part's planes), a box's planes too where the light's parts
// are kept about the light itself.
void MakeShadowCandidate(const QRender& render, const RenderLightSlot& slot, std::int32_t index,
                         ShadowCandidate& candidate, ShadowBoxPlanes* box) {
    const RenderParts& parts = slot.shadow.parts;
    const Vec3& origin = slot.shadow.view.origin;
    const RenderPart& record = parts.Part(index);
    const auto surfaces = parts.Surfaces(index);
    candidate.part = index;
    candidate.forms = {surfaces.data(), &record.bound};
    candidate.surfaceCount = static_cast<std::uint8_t>(surfaces.size());
    candidate.planesOutside = 0;
    std::uint8_t probe = 0;
    // A part of several surfaces (a box) is probed only where the ray meets its bound.
    if (record.surfaceCount > 1 && CanBoundTurnRaysAway(record.bound, origin)) {
        probe |= ShadowProbeBound;
    }
    // A part of planes alone (a box) takes the planes' probe, the same hit to the bit without
    // the general walk.
    if (surfaces.size() > 1 && std::all_of(surfaces.begin(), surfaces.end(), IsPlaneForm)) {
        probe |= ShadowProbePlanes;
        candidate.planesOutside = PlanesOutsideBits(surfaces, origin);
        if (HasBoxPlanesProbe && box != nullptr && surfaces.size() == 6 && !IsKeptAbout(origin) &&
            AreBoxSlabs(surfaces)) {
            // Its probe from the kept planes costs less than the bound test that turns away
            // about one ray in six of the others' probes: it is not bound tested. The entry
            // keeps the rays that may meet it in place of its forms, which the probe does not
            // read.
            probe = (probe & ~ShadowProbeBound) | ShadowProbePlanes | ShadowProbeBoxPlanes;
            KeepBoxPlanes(surfaces, *box);
            candidate.rays = BoxRayBounds(surfaces);
        }
    }
    if (surfaces.size() == 1 && (probe & ShadowProbePlanes) == 0) probe |= ShadowProbeOneSurface;
    // A part whose hits all come after a point cannot shadow it: the tests pass it by. Not a
    // part of a surface group, whose hit may replace a nearer one.
    const RenderContent::SlotTableView slots = render.content.CurrentSlotTable();
    bool isGrouped = false;
    for (std::size_t s = 0; s < surfaces.size(); ++s) {
        isGrouped = isGrouped || GroupOf(slots.table, slots.entries,
                                         PixelIdOf(index, static_cast<std::int32_t>(s))) != 0;
    }
    if (isGrouped) probe |= ShadowProbeGrouped;
    candidate.probe = probe;
    candidate.nearestDepth = isGrouped ? -std::numeric_limits<float>::infinity()
                                       : NearestBoundDepth(record.bound, origin);
}

// The parts the shadow test probes about the block at cell at of map (a working map or backup
// A, useBackup saying which), into block; with known (the memo's parts of the light, of pass
// pass), each part worked out once a pass, and with boxes (the memo's box planes of the light)
// the boxes' planes kept.
[[gnu::noinline]] void GatherShadowBlockParts(const QRender& render, const RenderLightSlot& slot,
                                              const LightMapCell* map, std::size_t at,
                                              bool useBackup, ShadowBlockParts& block,
                                              std::vector<ShadowCandidate>* known,
                                              std::vector<ShadowBoxPlanes>* boxes,
                                              std::uint16_t pass) {
    block.map = map;
    block.cell = at;
    block.count = 0;
    const std::size_t stride = static_cast<std::size_t>(render.LightMapSide());
    // With two samples the block's second hits are candidates too: a part behind the first
    // ones at the cell centres may stand in front of the point between them.
    const std::size_t planes = IsTwoSampleMap(render, slot.shadow) ? 2 : 1;
    const std::int32_t partCount = slot.shadow.parts.Count();
    if (known != nullptr && known->size() < static_cast<std::size_t>(partCount)) {
        // Without the room every part is worked out at each block, as without a memo.
        try {
            known->resize(static_cast<std::size_t>(partCount));
        } catch (const std::bad_alloc&) {
            known = nullptr;
        }
    }
    if (known == nullptr) boxes = nullptr;
    if (boxes != nullptr && boxes->size() < static_cast<std::size_t>(partCount)) {
        // Without the room the boxes take the planes' probe of their surfaces.
        try {
            boxes->resize(static_cast<std::size_t>(partCount));
        } catch (const std::bad_alloc&) {
            boxes = nullptr;
        }
    }
    const auto addCandidate = [&](std::int32_t part) {
        if (block.count >= ShadowBlockMostParts) return;
        // Each part once (a block holds a few).
        for (std::int32_t k = 0; k < block.count; ++k) {
            if (block.candidates[static_cast<std::size_t>(k)].part == part) return;
        }
        ShadowCandidate& candidate = block.candidates[static_cast<std::size_t>(block.count++)];
        if (part < 0 || part >= partCount) {
            candidate.part = part;
            candidate.probe = ShadowProbeNone;
        } else if (known == nullptr) {
            MakeShadowCandidate(render, slot, part, candidate, nullptr);
        } else {
            ShadowCandidate& entry = (*known)[static_cast<std::size_t>(part)];
            if (entry.pass != pass) {
                MakeShadowCandidate(
                    render, slot, part, entry,
                    boxes != nullptr ? &(*boxes)[static_cast<std::size_t>(part)] : nullptr);
                entry.pass = pass;
            }
            candidate = entry;
        }
    };
    const std::size_t cells[4] = {at, at + 1, at + stride, at + stride + 1};
    // A part seen at the cell before is one already taken (most blocks show one or two parts).
    PartIndex lastPart = -1;
    for (std::size_t sample = 0; sample < planes; ++sample) {
        const LightMapCell* plane = map + sample * stride * stride;
        for (const std::size_t c : cells) {
            const PartIndex part = PixelPartIndex(plane[c].id);
            if (part >= 0 && part != lastPart) addCandidate(part);
            lastPart = part;
        }
    }
    // And the further ids behind the hits of each cell.
    const LightExtraIds& further =
        useBackup ? slot.shadow.backupA.extraIds : slot.shadow.working.extraIds;
    if (!further.heads.empty()) {
        for (const std::size_t c : cells) {
            if ((map[c].id & LightMapMoreIds) == 0) continue;
            ForEachExtraId(further, c,
                           [&](std::uint32_t extra) { addCandidate(PixelPartIndex(extra)); });
        }
    }
    // The thin parts marked at the block's cells of the working map as well, which may pass
    // between the cell centres.
    const SmallPartChains& chains =
        useBackup ? slot.shadow.backupA.smallParts : slot.shadow.working.smallParts;
    if (!chains.markedCells.empty() && chains.heads.size() == stride * stride) {
        for (const std::size_t c : cells) {
            std::int32_t entry = chains.heads[c];
            for (std::int32_t k = 0; k < LightChainedParts && entry >= 0 &&
                                     static_cast<std::size_t>(entry) < chains.entries.size();
                 ++k) {
                addCandidate(chains.entries[static_cast<std::size_t>(entry)].partPlusOne - 1);
                entry = chains.entries[static_cast<std::size_t>(entry)].next;
            }
        }
    }
}

// The light's slot of the block at cell at.
std::size_t ShadowSlotOf(std::size_t at) { return at % ShadowTestMemoSlots; }

// The tag of map in the light's slots (ShadowBlockSlot::map), 0 where no slot is of it.
std::uint8_t ShadowSlotMapTag(const ShadowTestMemo::Light& light, const void* map) {
    if (light.slotMaps[0] == map) return 1;
    if (light.slotMaps[1] == map) return 2;
    return 0;
}

// Fills block with the block at cell at of map as the light's slots keep it from this pass (its
// parts' entries in known, worked out this pass); false when they do not.
bool FillFromSlot(const RenderLightSlot& slot, const LightMapCell* map, std::size_t at,
                  std::uint16_t pass, const ShadowTestMemo::Light& light,
                  const std::vector<ShadowCandidate>& known, ShadowBlockParts& block) {
    if (light.slots.empty()) return false;
    const ShadowBlockSlot& kept = light.slots[ShadowSlotOf(at)];
    if (kept.pass != pass || kept.cell != at || kept.map == 0 ||
        light.slotMaps[kept.map - 1u] != map) {
        return false;
    }
    const std::int32_t partCount = slot.shadow.parts.Count();
    if (known.size() < static_cast<std::size_t>(partCount)) return false;
    block.map = map;
    block.cell = at;
    block.count = kept.count;
    for (std::size_t k = 0; k < kept.count; ++k) {
        const std::int32_t part = kept.parts[k];
        ShadowCandidate& candidate = block.candidates[k];
        if (part >= partCount) {
            candidate.part = part;
            candidate.probe = ShadowProbeNone;
        } else {
            candidate = known[static_cast<std::size_t>(part)];
        }
    }
    return true;
}

// Keeps the parts of block, gathered this pass with the parts' entries in known, in its slot
// of the light (made at the first block; none when their memory is refused).
void KeepInSlot(const ShadowBlockParts& block, std::uint16_t pass,
                const std::vector<ShadowCandidate>& known, ShadowTestMemo::Light& light) {
    // Without the parts' entries (their memory refused) a slot could not be read back.
    if (block.count > static_cast<std::int32_t>(ShadowSlotMostParts) || known.empty()) return;
    if (block.cell > 0xFFFFFFFFu) return;
    for (std::int32_t k = 0; k < block.count; ++k) {
        const std::int32_t part = block.candidates[static_cast<std::size_t>(k)].part;
        if (part < 0 || part > 0xFFFF) return;
    }
    std::vector<ShadowBlockSlot>& slots = light.slots;
    if (slots.empty()) {
        try {
            slots.resize(ShadowTestMemoSlots);
        } catch (const std::bad_alloc&) {
            return;
        }
    }
    std::uint8_t tag = ShadowSlotMapTag(light, block.map);
    if (tag == 0) {
        // A light's tests read one map or two in a pass; a third takes the place of the second,
        // whose slots are let go.
        tag = light.slotMaps[0] == nullptr ? 1 : 2;
        if (light.slotMaps[tag - 1u] != nullptr) {
            for (ShadowBlockSlot& other : slots) {
                if (other.map == tag) other.pass = 0;
            }
        }
        light.slotMaps[tag - 1u] = block.map;
    }
    ShadowBlockSlot& kept = slots[ShadowSlotOf(block.cell)];
    kept.cell = static_cast<std::uint32_t>(block.cell);
    kept.pass = pass;
    kept.count = static_cast<std::uint8_t>(block.count);
    kept.map = tag;
    for (std::size_t k = 0; k < kept.count; ++k) {
        kept.parts[k] = static_cast<std::uint16_t>(block.candidates[k].part);
    }
}

// The parts about the block at cell at of map for light's test: a block the memo keeps for the
// light, else read from the light's slot or gathered, into the one of them gathered longest ago
// (made in ownStore without a memo). Without IsAnyKept only the light's last block is searched
// and filled again: the shadow pass walks the pixels in rows, each block after the one before
// (and the blocks of the row before in the slots).
template <bool IsAnyKept>
[[gnu::always_inline]] inline const ShadowBlockParts& KeptShadowBlock(
    const QRender& render, const RenderLightSlot& slot, const LightMapCell* map, std::size_t at,
    bool useBackup, std::int32_t light, ShadowTestMemo* memo, std::byte* ownStore) {
    if (memo != nullptr && memo->lights.empty()) {
        try {
            memo->lights.resize(ShadowTestMemoLights);
        } catch (const std::bad_alloc&) {
            memo = nullptr;
        }
    }
    if (memo == nullptr) {
        ShadowBlockParts& own = *new (ownStore) ShadowBlockParts;
        GatherShadowBlockParts(render, slot, map, at, useBackup, own, nullptr, nullptr, 0);
        return own;
    }
    const auto index = static_cast<std::size_t>(light);
    ShadowTestMemo::Light& kept = memo->lights[index];
    auto& blocks = kept.blocks;
    if (blocks[kept.last].cell == at && blocks[kept.last].map == map) return blocks[kept.last];
    if constexpr (IsAnyKept) {
        for (std::uint32_t k = 0; k < ShadowTestMemoBlocks; ++k) {
            if (blocks[k].cell == at && blocks[k].map == map) {
                kept.last = k;
                return blocks[k];
            }
        }
        // The blocks are gathered again in turn.
        kept.last = kept.next;
        kept.next = (kept.next + 1) % ShadowTestMemoBlocks;
    }
    // From the light's slot where it keeps the block.
    ShadowBlockParts& block = blocks[kept.last];
    if (FillFromSlot(slot, map, at, memo->pass, kept, memo->parts[index], block)) {
        return block;
    }
    GatherShadowBlockParts(render, slot, map, at, useBackup, block, &memo->parts[index],
                           &memo->boxPlanes[index], memo->pass);
    KeepInSlot(block, memo->pass, memo->parts[index], kept);
    return block;
}

// IsLitByLight, inline in the light loop of LightBitsAtPoint, whose pieces read any of a light's
// kept blocks (IsAnyKept, KeptShadowBlock). With FacesLight the point's surface faces the light.
template <bool IsAnyKept, bool FacesLight>
[[gnu::always_inline]] inline bool IsLitInMap(const QRender& render, PixelWord id,
                                              std::int32_t light, bool useBackup,
                                              const Vec3& pointMinusLight, std::int32_t& cellIndex,
                                              ShadowTestMemo* memo,
                                              const RenderContent::SlotTableView& slots) {
    cellIndex = -1;
    const RenderLightSlot& slot = render.LightSlot(light);
    const LightMapCell* map =
        useBackup ? slot.shadow.backupA.map.get() : slot.shadow.working.map.get();
    if (map == nullptr || !slot.shadow.view.isDefined) return true;
    double u = 0.0, v = 0.0, depth = 0.0;
    const std::int32_t cellAt =
        ShadowTestCellOf(slot.shadow.view, render.LightMapSide(), pointMinusLight, u, v, depth);
    if (cellAt < 0) return true;
    const auto at = static_cast<std::size_t>(cellAt);
    cellIndex = cellAt;
    const std::uint32_t ownId = id & PixelIdMask;
    const LightMapCell& cell = map[at];
    if ((cell.id & LightMapFlat) != 0) return (cell.id & PixelIdMask) == ownId;

    // Near an id boundary: probe the parts about the block, exactly.
    // The block of a test without a memo, made there only (trivially destroyed): not cleared
    // at every test.
    static_assert(std::is_trivially_destructible_v<ShadowBlockParts>);
    alignas(ShadowBlockParts) std::byte ownStore[sizeof(ShadowBlockParts)];
    const ShadowBlockParts& block =
        KeptShadowBlock<IsAnyKept>(render, slot, map, at, useBackup, light, memo, ownStore);
    LightProbeHit nearest;
    const Vec3& origin = slot.shadow.view.origin;
    const PartIndex ownPart = PixelPartIndex(ownId);
    // The own part of one surface (a ball) is probed last, and only where another part's hit
    // could be the answer: its own hit carries the point's id, so without a surface group the
    // nearest hit is the others' nearest or its own, and the point is lit where the others' is
    // none or behind the point. A tie, which the one offered first wins, or a surface group
    // takes the block again in its order.
    PartIndex ownOnePart = PixelSurface(ownId) == 0 ? ownPart : -2;
    for (;;) {
        const ShadowCandidate* ownOne = nullptr;
        std::uint8_t probes = 0;
        for (std::int32_t k = 0; k < block.count; ++k) {
            const ShadowCandidate& candidate = block.candidates[static_cast<std::size_t>(k)];
            const std::uint8_t probe = candidate.probe;
            if ((probe & ShadowProbeNone) != 0) continue;
            // A part wholly behind the point: whether it is hit or not, the answer is the same.
            if (depth < static_cast<double>(candidate.nearestDepth)) continue;
            if ((probe & ShadowProbeOneSurface) != 0 && candidate.part == ownOnePart) {
                ownOne = &candidate;
                continue;
            }
            // The own part, where it is of planes alone (their insides' meet, so convex) and no
            // surface group reorders its hits: the ray toward a point of a face turned to the
            // light enters it there, no nearer, so it is not probed.
            if (FacesLight && candidate.part == ownPart &&
                (probe & (ShadowProbePlanes | ShadowProbeGrouped)) == ShadowProbePlanes) {
                continue;
            }
            probes |= probe;
            // The ray toward a point of the own part meets its bound: that part's is not tested.
            if ((probe & ShadowProbeBound) != 0 && candidate.part != ownPart &&
                !RayMayMeetTestableBound(*candidate.forms.bound, u, v, origin)) {
                continue;
            }
            const std::span<const Matrix4W> surfaces(candidate.forms.surfaces,
                                                     candidate.surfaceCount);
#if defined(__SSE2__)
            if ((probe & ShadowProbeBoxPlanes) != 0) {
                // A box's probe hits no ray outside its rays' bounds; the own part's ray meets
                // it at the point.
                if (candidate.part != ownPart && (u < static_cast<double>(candidate.rays.lowU) ||
                                                  u > static_cast<double>(candidate.rays.highU) ||
                                                  v < static_cast<double>(candidate.rays.lowV) ||
                                                  v > static_cast<double>(candidate.rays.highV))) {
                    continue;
                }
                // Only the memo's entries carry the flag.
                ProbeBoxPlanes(memo->boxPlanes[static_cast<std::size_t>(light)]
                                              [static_cast<std::size_t>(candidate.part)],
                               candidate.planesOutside, candidate.part, u, v, nearest, slots.table,
                               slots.entries);
                continue;
            }
#endif
            if ((probe & ShadowProbePlanes) != 0) {
                ProbePlanesOutside(surfaces, candidate.planesOutside, candidate.part, u, v, nearest,
                                   slots.table, slots.entries, origin);
            } else if (candidate.surfaceCount == 1) {
                // LightProbeRay's own step for a part of one surface (a ball), inline.
                ProbeOneSurface(surfaces[0], candidate.part, u, v, origin, nearest, slots.table,
                                slots.entries);
            } else {
                LightProbeRay(surfaces, candidate.part, u, v, nearest, slots.table, slots.entries,
                              origin);
            }
        }
        if (ownOne == nullptr) break;
        if (((probes | ownOne->probe) & ShadowProbeGrouped) == 0) {
            if (nearest.id == 0 || nearest.depth > depth) return true;
            LightProbeHit own;
            ProbeOneSurface(ownOne->forms.surfaces[0], ownPart, u, v, origin, own, slots.table,
                            slots.entries);
            if (own.id == 0 || own.depth != nearest.depth) {
                // The nearer of the two, as offered in the block's order.
                if (own.id != 0 && own.depth < nearest.depth) nearest = own;
                break;
            }
        }
        nearest = LightProbeHit{};
        ownOnePart = -2;
    }
    return nearest.id == 0 || nearest.id == ownId || nearest.depth > depth;
}

}  // namespace

bool IsLitByLight(const QRender& render, PixelWord id, std::int32_t light, bool useBackup,
                  const Vec3& pointMinusLight, std::int32_t& cellIndex, ShadowTestMemo* memo) {
    return IsLitInMap<false, false>(render, id, light, useBackup, pointMinusLight, cellIndex, memo,
                                    render.content.CurrentSlotTable());
}

bool ShadowsActive(const QRender& render) {
    return render.options.shadows && !render.options.flatPreview && render.ShadowLightCount() > 0 &&
           render.LightSlot(0).shadow.working.map != nullptr;
}

std::uint32_t LightBitsAtPoint(const QRender& render, PixelWord id, const Vec3& p, const Vec3& g,
                               bool useBackup, ShadowTestMemo* memo) {
    const bool hasShadows = ShadowsActive(render);
    const RenderContent::SlotTableView slots =
        hasShadows ? render.content.CurrentSlotTable() : RenderContent::SlotTableView{};
    std::uint32_t bits = 0;
    for (std::int32_t i = 0; i < render.LightCount(); ++i) {
        const Vec3& l = render.LightSlot(i).source.position;
        const Vec3 d{p.x - l.x, p.y - l.y, p.z - l.z};
        if (d.x * g.x + d.y * g.y + d.z * g.z > 0.0) continue;
        bits |= LightMaskFacingBit(i);
        std::int32_t cell = -1;
        if (!hasShadows || i >= render.ShadowLightCount() ||
            IsLitInMap<true, true>(render, id, i, useBackup, d, cell, memo, slots)) {
            bits |= LightMaskLitBit(i);
        }
    }
    return bits;
}

void RenderLightMaps(QRender& render) {
    if (!ShadowsActive(render)) return;
    const std::int32_t side = render.LightMapSide();
    for (std::int32_t i = 0; i < render.ShadowLightCount(); ++i) {
        RenderLightSlot& slot = render.LightSlot(i);
        if (!slot.shadow.working.map || !slot.shadow.changeCells) continue;
        SetupLightView(render, i);
        SpanRegion& region = *slot.shadow.changeCells;
        RegionSetRect(region, 0, 0, side, side);
        ResetExtraIds(slot.shadow.working.extraIds);
        if (CastLightMapPass(render, i, region, nullptr, false) == CastEyeInside) {
            // The light is shut inside a part: it reaches nothing.
            std::memset(static_cast<void*>(slot.shadow.working.map.get()), 0,
                        static_cast<std::size_t>(side) * static_cast<std::size_t>(side) *
                            sizeof(LightMapCell));
            ResetExtraIds(slot.shadow.working.extraIds);
        }
        if (IsTwoSampleMap(render, slot.shadow)) {
            FillTileSlopes(side, RegionRect{0, 0, side, side}, slot.shadow.working.map.get(),
                           slot.shadow.working.idPlane.get());
        }
        ResetChains(slot.shadow.working.smallParts);
        if (IsMarkingSmallPartsInLightMaps(render, slot.shadow)) {
            MarkSmallPartsInLightMap(render, i, nullptr, false);
        }
        MarkLightMapFlat(render, slot.shadow, slot.shadow.working.map.get(),
                         slot.shadow.working.idPlane.get(), region);
    }
}
