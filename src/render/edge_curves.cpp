#include "render/edge_curves.h"

#include "core/private_heap.h"
#include "core/quadric.h"
#include "render/convex_part_edges.h"
#include "render/edge_lines_internal.h"
#include "render/light_origin.h"
#include "render/light_probe.h"
#include "render/map_part_solids.h"
#include "render/q_render.h"
#include "render/ray_probe.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace {

// What one build of a pixel's lines works with besides EdgeScratch, read by the pair functions
// it calls: how many of scratch.candidates it filled and, in a light's map, the candidates of
// each part (parts[k]'s from partRuns[k] to partRuns[k + 1]) and, by the parts' order, the
// bits of the parts whose solids stand apart from each and the least depth at which each may
// hide a point (MapPartSolidMemo::Solid::nearest), for the first 64 parts; partNearest is
// empty where not worked out, and neither is read (nor kept up) outside the lights' maps.
// Nothing is carried from one build to the next: the arrays are kept only so that they grow
// once.
struct CurveBuild {
    std::size_t candidateCount = 0;
    std::vector<std::size_t> partRuns;
    std::vector<std::uint64_t> apartParts;
    std::vector<double> partNearest;
};

thread_local CurveBuild curveBuild;

// The conic s of a candidate about (x, y).
Taylor2 ConicAt(const SurfaceCandidate& c, double X, double Y) {
    const auto& m = c.conic;  // xx, xy, yy, x1, y1, 11
    const double x = X - c.about[0], y = Y - c.about[1];
    Taylor2 t;
    t.v = m[0] * x * x + 2.0 * m[1] * x * y + m[2] * y * y + 2.0 * m[3] * x + 2.0 * m[4] * y + m[5];
    t.x = 2.0 * (m[0] * x + m[1] * y + m[3]);
    t.y = 2.0 * (m[1] * x + m[2] * y + m[4]);
    t.xx = 2.0 * m[0];
    t.xy = 2.0 * m[1];
    t.yy = 2.0 * m[2];
    return t;
}

// The expansion of a candidate's conic about the point its lines are built for.
Taylor2 ExpansionOf(const SurfaceCandidate& c) {
    const auto& e = c.expansion;
    return {e[0], e[1], e[2], e[3], e[4], e[5]};
}

// How far past the filter radius (pixels) two surfaces of different parts are looked at for
// where they meet: a boundary just outside the footprint may be expanded to a line inside it.
constexpr double DepthBoundMargin = 0.25;

// Sets the bounds of the candidate's inverse depths over the disc of radius reach (normalised
// units) about (x, y): the linear term moves by at most its gradient's length times reach; a
// quadric's conic s, a quadratic, by at most its gradient's length times reach and half its
// Hessian's largest eigenvalue (held below the larger row sum) times reach squared.
void SetDepthBounds(SurfaceCandidate& c, double x, double y, double reach) {
    const auto& k = c.centre;
    const double linear = -(k[0] * x + k[1] * y + k[2]);
    const double linearReach = (std::fabs(k[0]) + std::fabs(k[1])) * reach;
    double root = 0.0;
    if (!c.isPlane) {
        const auto& e = c.expansion;  // v, x, y, xx, xy, yy
        const double change = (std::fabs(e[1]) + std::fabs(e[2])) * reach +
                              0.5 * std::max(std::fabs(e[3]), std::fabs(e[5])) * reach * reach +
                              0.5 * std::fabs(e[4]) * reach * reach;
        const double most = e[0] + change;
        if (!(most >= 0.0)) {
            c.lowestW = 1.0;
            c.highestW = -1.0;
            return;
        }
        root = std::sqrt(most);
    }
    // A little slack for rounding: the bounds only turn away pairs far apart.
    const double slack = 1e-9 * (std::fabs(linear) + linearReach + root);
    c.lowestW = linear - linearReach - root - slack;
    c.highestW = linear + linearReach + root + slack;
}

// Whether two candidates' inverse depths may meet over the footprint.
bool MayMeet(const SurfaceCandidate& a, const SurfaceCandidate& b) {
    return a.lowestW <= b.highestW && b.lowestW <= a.highestW && a.lowestW <= a.highestW &&
           b.lowestW <= b.highestW;
}

// How far from the pixel's point (normalised units) PartsMeetAcross reads the inverse depths in
// a light's map: its points lie along a unit normal at d - r and d + r from the pixel centre,
// with |d| < r (ReduceConicToLines keeps no other), so within 2 r screen pixels, carried through
// the transform (at most its Frobenius norm times as far) and divided by the map's scale. The
// factor and the term in |x| + |y| cover the rounding of PointOnNormal.
double MeetReach(const EdgeSpace& space, double x, double y) {
    const auto& m = *space.transform;
    const double norm = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2] + m[3] * m[3]);
    return 2.0 * EdgeFilterRadius * norm / space.focal * (1.0 + 1e-6) +
           1e-14 * (std::fabs(x) + std::fabs(y));
}

// A bound of the rounding of ConicAt's value, relative to the sum of its terms' magnitudes:
// each of the six terms passes through at most seven roundings (two products, five sums), and
// gamma(7) = 7u / (1 - 7u) is below 7.8e-16. The gradient ConicAt gives, twice a sum of two
// products and a constant, is within 2 gamma(3) (below 6.7e-16) of its terms' magnitudes.
constexpr double ConicRounding = 8e-16;
constexpr double GradientRounding = 8e-16;
// Far below any value the bounds meet, above the absolute error of products that underflow.
constexpr double UnderflowSlack = 1e-300;

// Sets the candidate's meet bounds over the disc of radius reach about (x, y). InverseDepths
// takes the square root of ConicAt's value at a point, which lies within ConicRounding times the
// sum of the terms' magnitudes there of the exact s; the exact s over the disc is at most its
// value at (x, y) plus the Taylor bound of its rise (as SetDepthBounds) or, where s is concave
// (its Hessian, twice the conic's block and so exact, negative definite: a ball seen from
// outside), plus the rise to its peak, g^T (-H)^-1 g / 2. The expansion's value and gradient
// carry their own rounding: seven and three roundings of their terms (the gradient's error d
// adds at most |d|^2 trace / (2 det) under the root of the peak's rise, the smaller eigenvalue
// of -H being at least det / trace). The last factors cover the rounding of these sums.
void SetMeetBounds(SurfaceCandidate& c, double x, double y, double reach) {
    const auto& k = c.centre;
    const double ax = std::fabs(x) + reach, ay = std::fabs(y) + reach;
    c.linearSize = std::fabs(k[0]) * ax + std::fabs(k[1]) * ay + std::fabs(k[2]);
    // The conic's terms are about its own point.
    const double x0 = std::fabs(x - c.about[0]), y0 = std::fabs(y - c.about[1]);
    const double cx = x0 + reach, cy = y0 + reach;
    c.meetRoot = 0.0;
    if (c.isPlane) return;
    const auto& m = c.conic;
    const auto size = [&m](double u, double v) {
        return std::fabs(m[0]) * u * u + 2.0 * std::fabs(m[1]) * u * v + std::fabs(m[2]) * v * v +
               2.0 * std::fabs(m[3]) * u + 2.0 * std::fabs(m[4]) * v + std::fabs(m[5]);
    };
    const auto& e = c.expansion;  // v, x, y, xx, xy, yy
    const double d1 =
        GradientRounding * (std::fabs(m[0]) * x0 + std::fabs(m[1]) * y0 + std::fabs(m[3]));
    const double d2 =
        GradientRounding * (std::fabs(m[1]) * x0 + std::fabs(m[2]) * y0 + std::fabs(m[4]));
    double rise =
        (std::fabs(e[1]) + d1 + std::fabs(e[2]) + d2) * reach +
        0.5 * (std::max(std::fabs(e[3]), std::fabs(e[5])) + std::fabs(e[4])) * reach * reach;
    const double det = e[3] * e[5] - e[4] * e[4];
    if (e[3] < 0.0 && det > 1e-3 * (e[3] * e[5] + e[4] * e[4])) {
        const double trace = -(e[3] + e[5]);
        const double toPeak =
            (-e[5] * e[1] * e[1] + 2.0 * e[4] * e[1] * e[2] - e[3] * e[2] * e[2]) / (2.0 * det);
        const double root =
            std::sqrt(std::max(toPeak, 0.0)) + std::sqrt((d1 * d1 + d2 * d2) * trace / (2.0 * det));
        rise = std::min(rise, root * root);
    }
    const double most = e[0] + (ConicRounding * (size(x0, y0) + size(cx, cy)) +
                                rise * (1.0 + 1e-9) + UnderflowSlack);
    c.meetRoot = most > 0.0 ? std::sqrt(most) * (1.0 + 1e-9) : 0.0;
}

// Whether two surfaces of different parts in a light's map give no line that PartsMeetAcross
// keeps, by the candidates' meet bounds over the disc of radius reach about (x, y). Any two of
// their inverse-depth roots differ by the difference L of their linear terms plus or minus the
// two square roots; where |L| exceeds both roots' bounds and the rounding of the linear terms
// (a few units in the last place of their products' magnitudes, 1e-12 is far above) over the
// whole disc, every gap the test reads takes the sign of L, which does not change over the
// disc, so no gap changes sign between the ends of any line's normal.
bool NeverMeetAcross(const SurfaceCandidate& a, const SurfaceCandidate& b, double x, double y,
                     double reach) {
    const double d1 = a.centre[0] - b.centre[0];
    const double d2 = a.centre[1] - b.centre[1];
    const double d3 = a.centre[2] - b.centre[2];
    const double least =
        std::fabs(d1 * x + d2 * y + d3) - (std::fabs(d1) + std::fabs(d2)) * reach * (1.0 + 1e-9);
    const double roots = a.meetRoot + b.meetRoot;
    return least > roots + 1e-12 * (a.linearSize + b.linearSize + roots) + UnderflowSlack;
}

// Sets a plane candidate's bounds of its linear term v = c . (x, y, 1) over the filter's disc
// about (x, y): v moves by at most (|c0| + |c1|) r / f there. Where two planes' bounds are apart,
// the difference of their terms at (x, y) exceeds r / f times the sum of the differences' two
// magnitudes, so ConicMayReach turns their line away: the factor and the term in the products'
// magnitudes lie far above the rounding of either side.
// radiusOverFocal is EdgeFilterRadius / focal, worked out once a pixel.
void SetPlaneBounds(SurfaceCandidate& c, double x, double y, double radiusOverFocal) {
    const auto& k = c.centre;
    const double v = k[0] * x + k[1] * y + k[2];
    const double size = std::fabs(k[0] * x) + std::fabs(k[1] * y) + std::fabs(k[2]);
    const double reach = (std::fabs(k[0]) + std::fabs(k[1])) * radiusOverFocal;
    const double slack = reach * 1e-6 + size * 1e-12;
    c.planeLow = v - reach - slack;
    c.planeHigh = v + reach + slack;
}

// Fills the candidate of a surface form kept about origin, the expansion of its conic about
// (x, y) with it. About an origin, the centre and the constant come from the form's terms at
// the light and the conic from the rays' discriminant about the point (the conic is kept about
// it), which hold a small part's size however far off the light stands. atLight is the form's
// FormAtLight, which the caller has worked out to pass surfaces without an inverse depth by.
// Inline in the candidates' loop (a light's map fills a hundred or more a pixel), though a
// ball's pixel calls it too.
[[gnu::always_inline]] inline void FillCandidate(SurfaceCandidate& c, const Matrix4W& form,
                                                 double atLight, std::int32_t part,
                                                 std::int32_t surface, const SurfaceGroups& groups,
                                                 double x, double y, const Vec3& origin) {
    const auto& e = form.m;
    c.form = &form;
    c.part = part;
    c.surface = surface;
    c.id = PixelIdOf(part, surface);
    c.group = static_cast<std::uint16_t>(groups.Of(c.id) & 0x7FFF);
    c.isPlane = IsPlaneForm(form);
    c.facesAway = c.isPlane && atLight < 0.0;
    c.q0 = atLight;
    const double k = c.isPlane ? 2.0 / atLight : 1.0 / atLight;
    if (IsKeptAbout(origin)) {
        const Vec3 g = HalfGradientAtLight(form, origin);
        c.centre = {g.x * k, g.y * k, g.z * k};
        c.about = {x, y};
        if (!c.isPlane) {
            const Taylor2 t =
                (1.0 / (atLight * atLight)) * RayDiscriminantAbout(form, x, y, origin);
            c.conic = {0.5 * t.xx, 0.5 * t.xy, 0.5 * t.yy, 0.5 * t.x, 0.5 * t.y, t.v};
            c.expansion = {t.v, t.x, t.y, t.xx, t.xy, t.yy};
        }
        return;
    }
    c.about = {0.0, 0.0};
    c.centre = {e[1] * k, e[2] * k, e[3] * k};
    if (!c.isPlane) {
        const auto& cc = c.centre;
        const double inv = 1.0 / e[0];
        c.conic = {cc[0] * cc[0] - e[5] * inv,  cc[0] * cc[1] - e[6] * inv,
                   cc[1] * cc[1] - e[10] * inv, cc[0] * cc[2] - e[7] * inv,
                   cc[1] * cc[2] - e[11] * inv, cc[2] * cc[2] - e[15] * inv};
        const Taylor2 t = ConicAt(c, x, y);
        c.expansion = {t.v, t.x, t.y, t.xx, t.xy, t.yy};
    }
}

// The inverse depths of a candidate's surface along (X, Y, 1): one for a plane, two for a
// quadric (none where the ray misses it).
[[gnu::always_inline]] inline std::int32_t InverseDepths(const SurfaceCandidate& c, double X,
                                                         double Y, double out[2]) {
    const double linear = -(c.centre[0] * X + c.centre[1] * Y + c.centre[2]);
    if (c.isPlane) {
        out[0] = linear;
        return 1;
    }
    const double s = ConicAt(c, X, Y).v;
    const double root = std::sqrt(std::max(s, 0.0));
    out[0] = linear - root;
    out[1] = linear + root;
    return 2;
}

// Whether p (view space) lies within a surface, allowing tolerance of distance. Inlined in
// both visibility loops (once called from two, it was not).
[[gnu::always_inline]] inline bool IsWithin(const Matrix4W& form, const Vec3& p, double tolerance) {
    const auto& e = form.m;
    Vec3 g{e[1], e[2], e[3]};
    double value = e[0] + 2.0 * (e[1] * p.x + e[2] * p.y + e[3] * p.z);
    if (!IsPlaneForm(form)) {
        const Vec3 qp{e[5] * p.x + e[6] * p.y + e[7] * p.z, e[6] * p.x + e[10] * p.y + e[11] * p.z,
                      e[7] * p.x + e[11] * p.y + e[15] * p.z};
        value += qp.x * p.x + qp.y * p.y + qp.z * p.z;
        g = Vec3{g.x + qp.x, g.y + qp.y, g.z + qp.z};
    }
    if (value <= 0.0) return true;
    const double gradient = 2.0 * std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z);
    return value <= gradient * tolerance;
}

// Whether the point p lies within (to tolerance) the other surfaces of the parts of candidates
// a and b of all, which lists a part's candidates together: in a light's map, a hundred or more,
// so those of the two parts are read about a and b rather than the whole list.
bool IsWithinPartsOf(std::span<const SurfaceCandidate> all, const SurfaceCandidate& a,
                     const SurfaceCandidate& b, const Vec3& p, double tolerance) {
    const auto isWithin = [&](const SurfaceCandidate& c) {
        return c.id == a.id || c.id == b.id || IsWithin(*c.form, p, tolerance);
    };
    const auto isWithinPartAbout = [&](std::size_t at) {
        const PartIndex part = all[at].part;
        for (std::size_t k = at; k-- > 0 && all[k].part == part;) {
            if (!isWithin(all[k])) return false;
        }
        for (std::size_t k = at + 1; k < all.size() && all[k].part == part; ++k) {
            if (!isWithin(all[k])) return false;
        }
        return true;
    };
    const auto indexOf = [&all](const SurfaceCandidate& c) {
        return static_cast<std::size_t>(&c - all.data());
    };
    return isWithinPartAbout(indexOf(a)) && (b.part == a.part || isWithinPartAbout(indexOf(b)));
}

// The boundary of candidates i and j through the normalised point (X, Y): visible when it lies
// in front of the eye, within both parts (to a pixel) and no other candidate part covers it.
// Writes its camera depth. In a light's map, nearest (by the parts' order, possibly shorter)
// holds the least depth at which each part may be hit.
bool TestEdgeVisibility(const QRender& render, const EdgeSpace& space,
                        std::span<const SurfaceCandidate> all, std::span<const PartIndex> parts,
                        const std::vector<double>& nearest, const SurfaceCandidate& a,
                        const SurfaceCandidate& b, double X, double Y, double& depth) {
    double w = 0.0;
    if (&a == &b) {
        w = -(a.centre[0] * X + a.centre[1] * Y + a.centre[2]);
    } else if (a.isPlane && b.isPlane) {
        // One root each (InverseDepths' linear terms): the nearest pair is theirs, the second's
        // root taken, unless their gap is not a number or past the search's start.
        const double wa = -(a.centre[0] * X + a.centre[1] * Y + a.centre[2]);
        const double wb = -(b.centre[0] * X + b.centre[1] * Y + b.centre[2]);
        if (std::fabs(wa - wb) < 1e300) w = wb;
    } else {
        double wa[2], wb[2];
        const std::int32_t na = InverseDepths(a, X, Y, wa);
        const std::int32_t nb = InverseDepths(b, X, Y, wb);
        double best = 1e300;
        for (std::int32_t i = 0; i < na; ++i) {
            for (std::int32_t k = 0; k < nb; ++k) {
                const double gap = std::fabs(wa[i] - wb[k]);
                if (gap < best) {
                    best = gap;
                    w = b.isPlane ? wb[k] : wa[i];
                }
            }
        }
    }
    if (!(w > 0.0)) return false;
    depth = 1.0 / w;
    const double focal = space.focal;
    const Vec3 p{X * depth, Y * depth, depth};
    // Within a pixel and a half of the other surfaces of its parts: the lines only cut the
    // footprint, the probes decide what is seen, so a line kept a little past a corner costs
    // nothing while one lost there would leave the corner point sampled.
    const double tolerance = 1.5 * depth / focal;
    const Vec3 fromOrigin{p.x - space.origin.x, p.y - space.origin.y, p.z - space.origin.z};
    if (space.transform != nullptr) {
        if (!IsWithinPartsOf(all, a, b, fromOrigin, tolerance)) return false;
    } else {
        for (const SurfaceCandidate& c : all) {
            if (c.part != a.part && c.part != b.part) continue;
            if (c.id == a.id || c.id == b.id) continue;
            if (!IsWithin(*c.form, fromOrigin, tolerance)) {
                return false;
            }
        }
    }
    // The groups are read only when another part is probed: most pixels of small parts have
    // one candidate part.
    SurfaceGroups groups;
    bool hasGroups = false;
    // In a light's map, where neither surface is grouped, only a hit nearer than the point
    // covers it: a part that no probe hits as near (about half of a crowd's, which stand behind
    // the point from the light) is not probed.
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const PartIndex part = parts[k];
        if (part == a.part || part == b.part) continue;
        if (space.transform != nullptr) {
            if (k < nearest.size() && (a.group | b.group) == 0 &&
                nearest[k] >= depth * (1.0 - 1e-9)) {
                continue;
            }
            if (space.parts.Part(part).surfaceCount > 1 &&
                !RayMayMeetBound(space.parts.Part(part).bound, X, Y, space.origin)) {
                continue;
            }
        }
        if (!hasGroups) {
            groups = GroupsOf(render);
            hasGroups = true;
        }
        RayHit hit;
        if (IsKeptAbout(space.origin)) {
            LightProbeHit lightHit;
            LightProbeRay(space.parts.Surfaces(part), part, X, Y, lightHit, groups.table,
                          groups.entries, space.origin);
            if (lightHit.id == 0) continue;
            hit = RayHit{lightHit.depth, lightHit.id};
        } else if (!ProbeRay(space.parts.Surfaces(part), part, X, Y, groups, hit)) {
            continue;
        }
        const auto group = static_cast<std::uint16_t>(groups.Of(hit.id) & 0x7FFF);
        if (group != 0 && (group == a.group || group == b.group)) {
            const std::uint32_t own = group == a.group ? a.id : b.id;
            if (hit.id < own) return false;
            continue;
        }
        if (hit.depth < depth * (1.0 - 1e-9)) return false;
    }
    return true;
}

// The point at t along the line's normal from the pixel centre (x, y), in the space's units:
// normalised units scaled by the focal length, mapped through the space's transform if any.
std::pair<double, double> PointOnNormal(const EdgeSpace& space, const EdgeLineFit& fit, double t,
                                        double x, double y) {
    double sx = t * fit.a, sy = t * fit.b;
    if (space.transform != nullptr) {
        const auto& m = *space.transform;
        const double mx = m[0] * sx + m[1] * sy;
        sy = m[2] * sx + m[3] * sy;
        sx = mx;
    }
    return {x + sx / space.focal, y + sy / space.focal};
}

// Whether two surfaces of different parts meet across the footprint: the gap between their
// inverse depths (the pair of roots nearest each other at the line's point nearest the pixel
// centre) changes sign, or vanishes, between the two ends of the line's normal through that point
// within the filter radius. The expansion of two surfaces that never meet (separate parts, seen
// one beside or before the other) can still give a line near the pixel, which cuts the
// footprint where nothing changes.
bool PartsMeetAcross(const EdgeSpace& space, const SurfaceCandidate& a, const SurfaceCandidate& b,
                     const EdgeLineFit& fit, double x, double y) {
    double wa[2], wb[2];
    std::int32_t ia = 0, ib = 0;
    // Two planes (the pairs of boxes' faces) have one root each: the nearest pair is theirs.
    if (!a.isPlane || !b.isPlane) {
        const auto [X, Y] = PointOnNormal(space, fit, fit.d, x, y);
        const std::int32_t na = InverseDepths(a, X, Y, wa);
        const std::int32_t nb = InverseDepths(b, X, Y, wb);
        double best = 1e300;
        for (std::int32_t i = 0; i < na; ++i) {
            for (std::int32_t k = 0; k < nb; ++k) {
                if (std::fabs(wa[i] - wb[k]) < best) {
                    best = std::fabs(wa[i] - wb[k]);
                    ia = i;
                    ib = k;
                }
            }
        }
    }
    double gaps[2];
    for (std::int32_t side = 0; side < 2; ++side) {
        const auto [X, Y] = PointOnNormal(
            space, fit, fit.d + (side == 0 ? -EdgeFilterRadius : EdgeFilterRadius), x, y);
        InverseDepths(a, X, Y, wa);
        InverseDepths(b, X, Y, wb);
        gaps[side] = wa[ia] - wb[ib];
    }
    return !((gaps[0] > 0.0 && gaps[1] > 0.0) || (gaps[0] < 0.0 && gaps[1] < 0.0));
}

// Whether a shadow line past the sliver share now cuts nothing: without outline bands,
// CutFootprint drops it, and it only sends the pixel to be integrated, which it is anyway with
// any other line or with a surface boundary.
bool DropsShadowSlivers(const QRender& render, const EdgeScratch& scratch) {
    return render.shade.drawStyle == 0 &&
           (scratch.pass.isIntegratedAnyway || !scratch.lines.empty());
}

// Appends the lines near the pixel of the conic with the coefficients of ReduceConicToLines
// (pixels about (x, y)), which ConicMayReach has let through, that are seen.
void AddReducedLines(const QRender& render, const EdgeSpace& space, EdgeScratch& scratch,
                     std::span<const PartIndex> parts, const SurfaceCandidate& a,
                     const SurfaceCandidate& b, const std::array<double, 6>& conic, double x,
                     double y) {
    const auto& [A, B, C, D, E, G] = conic;
    EdgeLineFit fits[2];
    // Both callers have tried the conic's bound.
    const std::int32_t n = ReduceReachingConicToLines(A, B, C, D, E, G, EdgeFilterRadius, fits);
    const bool dropsSlivers = space.transform != nullptr && DropsShadowSlivers(render, scratch);
    for (std::int32_t k = 0; k < n; ++k) {
        const EdgeLineFit& fit = fits[k];
        if (dropsSlivers && !(std::fabs(fit.d) < EdgeSliverShare * EdgeFilterRadius)) continue;
        if (space.transform != nullptr && a.part != b.part &&
            !PartsMeetAcross(space, a, b, fit, x, y)) {
            continue;
        }
        const auto [X, Y] = PointOnNormal(space, fit, fit.d, x, y);
        double depth = 0.0;
        if (!TestEdgeVisibility(render, space,
                                std::span<const SurfaceCandidate>(scratch.candidates)
                                    .first(curveBuild.candidateCount),
                                parts, curveBuild.partNearest, a, b, X, Y, depth)) {
            continue;
        }
        // Filled in place, as AddConvexPartEdges fills its lines.
        EdgeLine& line = scratch.lines.emplace_back();
        line.depth = depth;
        line.distance = std::fabs(fit.d);
        line.a = fit.a;
        line.b = fit.b;
        line.d = fit.d;
        line.kind = space.transform != nullptr ? EdgeKindShadow : EdgeKindSurface;
        line.surfaceA = a.id;
        line.surfaceB = b.id;
    }
}

// Carries a conic's quadratic block (pixels) into map cells m = M s: it becomes M^T Q M.
void CarryBlock(const std::array<double, 4>& m, double& A, double& B, double& C) {
    const double qa = A * m[0] + B * m[2], qb = A * m[1] + B * m[3];
    const double qc = B * m[0] + C * m[2], qd = B * m[1] + C * m[3];
    A = m[0] * qa + m[2] * qc;
    B = m[0] * qb + m[2] * qd;
    C = m[1] * qb + m[3] * qd;
}

// Carries a conic's linear terms (pixels) into map cells: they become M^T (D, E).
void CarryLinear(const std::array<double, 4>& m, double& D, double& E) {
    const double d = D * m[0] + E * m[2];
    E = D * m[1] + E * m[3];
    D = d;
}

// Appends the lines of the conic t (normalised units about (x, y)) that are seen. Most conics
// of a pixel's pairs pass far from it: the bound ReduceConicToLines turns them away with first
// is tried here, inline in the pair's expansion.
inline void AddConicLines(const QRender& render, const EdgeSpace& space, EdgeScratch& scratch,
                          std::span<const PartIndex> parts, const SurfaceCandidate& a,
                          const SurfaceCandidate& b, const Taylor2& t, double x, double y) {
    const double f = space.focal;
    double A = 0.5 * t.xx, B = 0.5 * t.xy, C = 0.5 * t.yy;
    double D = 0.5 * f * t.x, E = 0.5 * f * t.y;
    if (space.transform != nullptr) {
        CarryBlock(*space.transform, A, B, C);
        CarryLinear(*space.transform, D, E);
    }
    const double G = f * f * t.v;
    if (!ConicMayReach(A, B, C, D, E, G, EdgeFilterRadius)) return;
    AddReducedLines(render, space, scratch, parts, a, b, {A, B, C, D, E, G}, x, y);
}

// AddConicLines for where two planes meet, l linear: its quadratic block is zero, and so it
// stays in map cells (zeros of either sign, which the bound reads as their magnitudes), so the
// bound is tried on the linear terms alone and the block is carried only for the few lines
// that pass it, to the bit as AddConicLines carries it.
inline void AddPlanePairLines(const QRender& render, const EdgeSpace& space, EdgeScratch& scratch,
                              std::span<const PartIndex> parts, const SurfaceCandidate& a,
                              const SurfaceCandidate& b, const Taylor2& l, double x, double y) {
    const double f = space.focal;
    double D = 0.5 * f * l.x, E = 0.5 * f * l.y;
    if (space.transform != nullptr) CarryLinear(*space.transform, D, E);
    const double G = f * f * l.v;
    if (!ConicMayReach(0.0, 0.0, 0.0, D, E, G, EdgeFilterRadius)) return;
    // The line lies at |G| / (2 |(D, E)|) from the centre, or further where the square of
    // D^2 + E^2 underflows: where AddReducedLines would drop it as a sliver (G^2 past
    // 4 s^2 |(D, E)|^2, s the sliver share, by far more than the rounding of either side or of
    // the line's offset; G^2 a normal number, so that its rounding is relative), it is not
    // reduced at all.
    if (space.transform != nullptr && DropsShadowSlivers(render, scratch)) {
        constexpr double Sliver = EdgeSliverShare * EdgeFilterRadius;
        const double g2 = G * G;
        if (g2 <= std::numeric_limits<double>::max() && g2 >= std::numeric_limits<double>::min() &&
            g2 >= 4.0 * Sliver * Sliver * (D * D + E * E) * (1.0 + 1e-9)) {
            return;
        }
    }
    double A = 0.5 * l.xx, B = 0.5 * l.xy, C = 0.5 * l.yy;
    if (space.transform != nullptr) CarryBlock(*space.transform, A, B, C);
    AddReducedLines(render, space, scratch, parts, a, b, {A, B, C, D, E, G}, x, y);
}

// AddPairLines for a pair of different surfaces, not both planes, whose linear terms differ by l.
[[gnu::always_inline]] inline void AddCurvedPairLines(const QRender& render, const EdgeSpace& space,
                                                      EdgeScratch& scratch,
                                                      std::span<const PartIndex> parts,
                                                      const SurfaceCandidate& a,
                                                      const SurfaceCandidate& b, const Taylor2& l,
                                                      double x, double y) {
    const double d1 = l.x, d2 = l.y;
    if (a.isPlane || b.isPlane) {
        const SurfaceCandidate& quadric = a.isPlane ? b : a;
        AddConicLines(render, space, scratch, parts, a, b, ExpansionOf(quadric) - l * l, x, y);
        return;
    }
    const Taylor2 si = ExpansionOf(a);
    const Taylor2 sj = ExpansionOf(b);
    const Taylor2 s = si + sj;
    const Taylor2 v = si - sj;
    const Taylor2 l2 = l * l;
    const Taylor2 psi = 2.0 * s - l2;
    const double f = space.focal;
    const double r = EdgeFilterRadius;
    const double h11 = 0.5 * psi.xx, h12 = 0.5 * psi.xy, h22 = 0.5 * psi.yy;
    const double g1 = 0.5 * psi.x, g2 = 0.5 * psi.y;
    const bool isSplit =
        l2.v * f * f < 16.0 * (d1 * d1 + d2 * d2) && l2.v < s.v &&
        psi.v * f * f > r * r *
                                (std::fabs(h11 + h22) / 2.0 +
                                 std::sqrt((h11 - h22) * (h11 - h22) / 4.0 + h12 * h12)) +
                            2.0 * r * f * std::sqrt(g1 * g1 + g2 * g2);
    if (isSplit) {
        const Taylor2 lRoot = l * Sqrt(psi);
        AddConicLines(render, space, scratch, parts, a, b, v - lRoot, x, y);
        AddConicLines(render, space, scratch, parts, a, b, v + lRoot, x, y);
    } else {
        AddConicLines(render, space, scratch, parts, a, b, v * v - l2 * psi, x, y);
    }
}

// Appends the seen lines of the pair of candidates a and b: a quadric's silhouette when both are
// the one surface, else where the two meet. Two planes (the pairs of a box's faces, most of the
// pairs) are worked out inline.
[[gnu::always_inline]] inline void AddPairLines(const QRender& render, const EdgeSpace& space,
                                                EdgeScratch& scratch,
                                                std::span<const PartIndex> parts,
                                                const SurfaceCandidate& a,
                                                const SurfaceCandidate& b, double x, double y) {
    if (&a == &b) {
        if (!a.isPlane) AddConicLines(render, space, scratch, parts, a, a, ExpansionOf(a), x, y);
        return;
    }
    if (a.group != 0 && a.group == b.group) return;
    Taylor2 l;
    const double d1 = a.centre[0] - b.centre[0];
    const double d2 = a.centre[1] - b.centre[1];
    const double d3 = a.centre[2] - b.centre[2];
    l.v = d1 * x + d2 * y + d3;
    l.x = d1;
    l.y = d2;
    if (a.isPlane && b.isPlane) {
        AddPlanePairLines(render, space, scratch, parts, a, b, l, x, y);
        return;
    }
    AddCurvedPairLines(render, space, scratch, parts, a, b, l, x, y);
}

// In a light's map, whether the line of a and b cannot change whether a point of the receiving
// part is lit: the nearest surface's depth runs on across it. So it does across the edge of two
// faces of one part both turned towards the light (the part lies behind both about the edge, its
// nearest surface the one face on one side and the other on the other), and where the surfaces
// of two other parts cross. A shadow moves only at a silhouette, or where another part crosses
// the receiving one; and a convex receiving part casts none on itself, so its own lines (where
// it turns from the light) move none. Surfaces of a group are ordered by their ids, not their
// depths: kept.
[[gnu::always_inline]] inline bool KeepsLitStateAcross(const SurfaceCandidate& a,
                                                       const SurfaceCandidate& b,
                                                       const EdgeSpace& space) {
    if ((a.group | b.group) != 0) return false;
    if (a.part != b.part) return a.part != space.receiver && b.part != space.receiver;
    if (a.part == space.receiver && space.isReceiverConvex) return true;
    return a.isPlane && b.isPlane && !a.facesAway && !b.facesAway;
}

// The pair loop of a light's map whose parts include some whose grown solids stand apart
// (CurveBuild::apartParts, by the parts' order): the pairs in the same order, but the candidates of
// a part apart from the first's passed by whole. Kept out of BuildEdgeCurvesIn, whose loop the
// view's lines take too.
[[gnu::noinline]] void AddMapPairsNotApart(const QRender& render, const EdgeSpace& space,
                                           EdgeScratch& scratch, std::span<const PartIndex> parts,
                                           std::span<const SurfaceCandidate> all, double px,
                                           double py, double across) {
    const CurveBuild& build = curveBuild;
    // The runs of the parts' candidates, which are listed a part at a time in the parts' order
    // (marked as they were filled).
    const auto& runs = build.partRuns;
    const std::size_t marked = build.apartParts.size();
    for (std::size_t slot = 0; slot < parts.size(); ++slot) {
        // The runs before this part's whose parts do not stand apart from it, as bits (a part
        // past the first 64 stands apart from none): each candidate of the part is paired with
        // theirs, in the runs' order, and then with its own run's.
        const std::uint64_t apart = slot < marked ? build.apartParts[slot] : 0;
        const std::uint64_t before = slot < 64 ? ((std::uint64_t{1} << slot) - 1) & ~apart : 0;
        const auto firstRun = [&]() -> std::size_t {
            if (slot >= 64) return 0;
            return before != 0 ? static_cast<std::size_t>(std::countr_zero(before)) : slot;
        };
        for (std::size_t i = runs[slot]; i < runs[slot + 1]; ++i) {
            // As in BuildEdgeCurvesIn's loop: two faces of a part turned away from the light
            // meet where the part hides them, and a plane with itself has no line.
            const bool facesAway = all[i].facesAway;
            const std::size_t end = all[i].isPlane ? i : i + 1;
            std::uint64_t left = before;
            std::size_t run = firstRun();
            while (true) {
                const bool isOwn = run == slot;
                const std::size_t last = isOwn ? end : runs[run + 1];
                for (std::size_t j = runs[run]; j < last; ++j) {
                    if (KeepsLitStateAcross(all[i], all[j], space)) continue;
                    if (isOwn) {
                        if (facesAway && all[j].facesAway) continue;
                    } else if (!MayMeet(all[i], all[j]) ||
                               NeverMeetAcross(all[i], all[j], px, py, across)) {
                        continue;
                    }
                    AddPairLines(render, space, scratch, parts, all[i], all[j], px, py);
                }
                if (isOwn) break;
                if (slot < 64) {
                    left &= left - 1;
                    run = left != 0 ? static_cast<std::size_t>(std::countr_zero(left)) : slot;
                } else {
                    ++run;
                }
            }
        }
    }
}

}  // namespace

bool IsConvexPart(std::span<const Matrix4W> surfaces) {
    return std::all_of(surfaces.begin(), surfaces.end(), [](const Matrix4W& form) {
        if (IsPlaneForm(form)) return true;
        // The block's leading minors, by Sylvester's test (the whole block is the constant's
        // cofactor).
        const auto& e = form.m;
        return e[5] > 0.0 && e[5] * e[10] - e[6] * e[9] > 0.0 && Matrix4Minor(form, 0, 0) > 0.0;
    });
}

void BuildEdgeCurvesIn(const QRender& render, const EdgeSpace& space, EdgeScratch& scratch,
                       std::span<const PartIndex> parts, double x, double y,
                       std::span<const PartIndex> ownTaken, bool partsApart) {
    CurveBuild& build = curveBuild;
    const SurfaceGroups groups = GroupsOf(render);
    // The footprint, with a margin for the lines' expansion, in the space's normalised units:
    // in a light's map, the screen disc carried through the transform (held within the disc
    // of the transform's Frobenius norm).
    double reach = (EdgeFilterRadius + DepthBoundMargin) / space.focal;
    if (space.transform != nullptr) {
        const auto& m = *space.transform;
        reach *= std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2] + m[3] * m[3]);
    }
    const bool isMap = space.transform != nullptr;
    const double meetReach = isMap ? MeetReach(space, x, y) : 0.0;
    const double radiusOverFocal = EdgeFilterRadius / space.focal;
    // A candidate may keep its form's terms from an earlier pixel of the pass.
    const std::uint64_t termsPass = IsKeptAbout(space.origin) ? 0 : scratch.pass.viewTermsPass;
    TranslateBadAlloc([&] {
        // Every field a candidate's lines read is filled below (a plane's conic and
        // expansion, and out of a light's map its meet bounds, are never read). The bounds
        // are read only for pairs of different parts: a pixel of one part (most of a crowd of
        // small parts' boundary pixels) takes none.
        const bool hasPairsOfParts = parts.size() > 1 && !partsApart;
        // In a light's map, the pairs of parts of planes alone (or of one and a ball) whose grown
        // solids stand apart give no line the visibility test keeps: their candidates' pairs are
        // passed by, a part's candidates (one run, in the parts' order) at a time. A part apart
        // from every other takes no bounds: they are read only for pairs of parts not apart.
        const std::size_t marked = std::min<std::size_t>(parts.size(), 64);
        bool hasApartBits = false;
        std::uint64_t apartFromEvery = 0;  // by the parts' order (only where they are 64 or fewer)
        // The parts' nearest depths are read only in a light's map, for a line of one part
        // beside another.
        if (isMap && hasPairsOfParts && space.light >= 0) {
            build.apartParts.resize(marked);
            build.partNearest.resize(marked);
            MarkMapPartsApart(space, space.light, scratch.pass.viewTermsPass, scratch.partSolids,
                              parts, build.apartParts, build.partNearest);
            // The parts' forms lie scattered (a crowd's parts are thousands): their reads are
            // begun together, the parts' records having been read ahead (BuildShadowEdgeCurves).
            // A candidate reads the first line of its form at least.
            for (const PartIndex part : parts) {
                for (const Matrix4W& form : space.parts.Surfaces(part)) __builtin_prefetch(&form);
            }
            const std::uint64_t every =
                marked == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << marked) - 1;
            for (std::size_t k = 0; k < marked; ++k) {
                const std::uint64_t bit = std::uint64_t{1} << k;
                hasApartBits = hasApartBits || build.apartParts[k] != 0;
                if (parts.size() <= 64 && (build.apartParts[k] | bit) == every) {
                    apartFromEvery |= bit;
                }
            }
        } else if (isMap) {
            build.partNearest.clear();
        }
        if (hasApartBits) build.partRuns.resize(parts.size() + 1);
        std::size_t count = 0;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            const PartIndex part = parts[k];
            if (hasApartBits) build.partRuns[k] = count;
            if (partsApart && std::find(ownTaken.begin(), ownTaken.end(), part) != ownTaken.end()) {
                continue;
            }
            const bool takesBounds =
                hasPairsOfParts && !(apartFromEvery != 0 && ((apartFromEvery >> k) & 1) != 0);
            const auto surfaces = space.parts.Surfaces(part);
            for (std::size_t s = 0; s < surfaces.size(); ++s) {
                const double atLight = FormAtLight(surfaces[s], space.origin);
                if (atLight == 0.0) continue;  // no inverse-depth form
                if (count == scratch.candidates.size()) scratch.candidates.emplace_back();
                SurfaceCandidate& c = scratch.candidates[count++];
                if (termsPass != 0 && c.termsPass == termsPass && c.form == &surfaces[s] &&
                    c.part == part) {
                    // Filled for this form earlier in the pass: only the expansion moves.
                    if (!c.isPlane) {
                        const Taylor2 t = ConicAt(c, x, y);
                        c.expansion = {t.v, t.x, t.y, t.xx, t.xy, t.yy};
                    }
                } else {
                    FillCandidate(c, surfaces[s], atLight, part, static_cast<std::int32_t>(s),
                                  groups, x, y, space.origin);
                    c.termsPass = termsPass;
                }
                if (!isMap && c.isPlane) SetPlaneBounds(c, x, y, radiusOverFocal);
                if (takesBounds) {
                    SetDepthBounds(c, x, y, reach);
                    if (isMap) SetMeetBounds(c, x, y, meetReach);
                }
            }
        }
        // Two surfaces of different parts whose inverse depths stay apart over the footprint
        // do not meet there: their expansion may still give a line near the pixel, but it
        // bounds nothing. Silhouettes and a part's own creases are always built. In a light's
        // map, a pair none of whose lines can pass PartsMeetAcross is not expanded at all.
        // A span: the pairs' lines grow scratch.lines, never the candidates.
        build.candidateCount = count;
        if (hasApartBits) build.partRuns[parts.size()] = count;
        const auto all = std::span<const SurfaceCandidate>(scratch.candidates).first(count);
        // The pixel, the reach and the space's kind in locals of the loop: read through the
        // lambda's references, they were loaded again for every pair, since the lines the
        // pairs add might, for all the compiler knows, change them.
        const double px = x, py = y, across = meetReach;
        const bool inMap = isMap;
        if (hasApartBits) {
            AddMapPairsNotApart(render, space, scratch, parts, all, px, py, across);
            return;
        }
        // Where the part's run of candidates starts (a part's candidates follow each other).
        std::size_t partFirst = 0;
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (i > 0 && all[i].part != all[i - 1].part) partFirst = i;
            // Most pairs of a box's faces meet far from the pixel: in view space their bounds
            // turn them away before their line is worked out. The first's bounds are held in
            // locals: the lines the pairs add might, for all the compiler knows, change them.
            const bool isBounded = !inMap && all[i].isPlane;
            const double low = all[i].planeLow, high = all[i].planeHigh;
            // Where two faces of a part both turn away from the eye (the view's or the light's),
            // the part's inside lies between the eye and where they meet (both faces' insides
            // hold the eye and the edge, the other surfaces' the points next to the edge): no
            // ray from the eye sees that edge first, and its line would only split a piece.
            const bool facesAway = all[i].facesAway;
            // A plane with itself has no line: the pair stops short of it. The pairs within a
            // part whose own lines were taken (the last run before it) are passed over.
            const bool isOwnTaken = !ownTaken.empty() && std::find(ownTaken.begin(), ownTaken.end(),
                                                                   all[i].part) != ownTaken.end();
            const std::size_t end = isOwnTaken ? partFirst : all[i].isPlane ? i : i + 1;
            for (std::size_t j = partsApart ? partFirst : 0; j < end; ++j) {
                if (isBounded && all[j].isPlane &&
                    (high < all[j].planeLow || all[j].planeHigh < low)) {
                    continue;
                }
                if (facesAway && all[j].facesAway && all[i].part == all[j].part) continue;
                if (inMap && KeepsLitStateAcross(all[i], all[j], space)) continue;
                if (all[i].part != all[j].part &&
                    (!MayMeet(all[i], all[j]) ||
                     (inMap && NeverMeetAcross(all[i], all[j], px, py, across)))) {
                    continue;
                }
                AddPairLines(render, space, scratch, parts, all[i], all[j], px, py);
            }
        }
    });
}

namespace {

// BuildEdgeCurvesIn in view space for a pixel whose one candidate part is a ball (one quadric
// with an inverse depth): its one candidate, and its silhouette, the one pair the loop there
// visits, without the loop. The candidate's slot is the list's first, kept through the pass
// as there.
void AddBallSilhouette(const QRender& render, const EdgeSpace& space, EdgeScratch& scratch,
                       std::span<const PartIndex> parts, const Matrix4W& form, double x, double y) {
    const PartIndex part = parts[0];
    const double atLight = form.m[0];
    if (atLight == 0.0) {  // no inverse-depth form: no candidate
        curveBuild.candidateCount = 0;
        return;
    }
    if (scratch.candidates.empty()) scratch.candidates.emplace_back();
    SurfaceCandidate& c = scratch.candidates[0];
    const std::uint64_t termsPass = scratch.pass.viewTermsPass;
    if (termsPass != 0 && c.termsPass == termsPass && c.form == &form && c.part == part) {
        const Taylor2 t = ConicAt(c, x, y);
        c.expansion = {t.v, t.x, t.y, t.xx, t.xy, t.yy};
    } else {
        FillCandidate(c, form, atLight, part, 0, GroupsOf(render), x, y, space.origin);
        c.termsPass = termsPass;
    }
    curveBuild.candidateCount = 1;
    AddConicLines(render, space, scratch, parts, c, c, ExpansionOf(c), x, y);
}

}  // namespace

void BuildEdgeCurves(const QRender& render, EdgeScratch& scratch, std::span<const PartIndex> parts,
                     double x, double y) {
    const EdgeSpace space{render.content.parts, render.Level().focal, nullptr};
    // Most boundary pixels of a crowd of small parts show one part against the background: a
    // ball's line is its silhouette's, a box's come from its seen edges, worked out once a pass.
    bool isTaken = false;
    if (parts.size() == 1) {
        const auto surfaces = render.content.parts.Surfaces(parts[0]);
        if (surfaces.size() == 1 && !IsPlaneForm(surfaces[0])) {
            TranslateBadAlloc(
                [&] { AddBallSilhouette(render, space, scratch, parts, surfaces[0], x, y); });
            return;
        }
        TranslateBadAlloc([&] { isTaken = AddConvexPartEdges(render, scratch, parts[0], x, y); });
    }
    if (isTaken) {
        curveBuild.candidateCount = 0;
        return;
    }
    // Of several parts, those of planes alone take their own lines from their seen edges too,
    // each kept where no other part covers it; the pairs between parts are built below, unless
    // the parts lie apart in depth (they meet nowhere near).
    std::array<PartIndex, 4> ownTaken{};
    std::size_t takenCount = 0;
    bool partsApart = false;
    if (parts.size() > 1 && parts.size() <= ownTaken.size()) {
        TranslateBadAlloc([&] {
            for (const PartIndex part : parts) {
                if (AddConvexPartEdges(render, scratch, part, x, y, parts)) {
                    ownTaken[takenCount++] = part;
                }
            }
            partsApart = takenCount != 0 && PartsLieApartInDepth(render, scratch, parts);
        });
    }
    BuildEdgeCurvesIn(render, space, scratch, parts, x, y,
                      std::span<const PartIndex>(ownTaken).first(takenCount), partsApart);
}

// The epoch of part's copy in the memo: its forms and groups are compared with the copy at the
// part's first use in a pass, and copied (a new epoch) where they differ.
std::uint32_t ViewLinePartEpoch(const QRender& render, ViewLineMemo& memo, PartIndex part) {
    auto& copies = memo.copies;
    const std::size_t at = static_cast<std::size_t>(part);
    if (at >= copies.size()) copies.resize(static_cast<std::size_t>(render.content.parts.Count()));
    ViewLineMemo::PartCopy& copy = copies[at];
    if (copy.checkedPass == memo.pass && copy.epoch != 0) return copy.epoch;
    const auto forms = render.content.parts.Surfaces(part);
    const SurfaceGroups groups = GroupsOf(render);
    bool isSame =
        copy.epoch != 0 && copy.forms.size() == forms.size() &&
        copy.groups.size() == forms.size() &&
        (forms.empty() || std::memcmp(copy.forms.data(), forms.data(), forms.size_bytes()) == 0);
    for (std::size_t s = 0; isSame && s < forms.size(); ++s) {
        isSame = copy.groups[s] == groups.Of(PixelIdOf(part, static_cast<std::int32_t>(s)));
    }
    if (!isSame) {
        // A new epoch first: should the copy run out of memory, no entry holds the epoch the
        // half-made copy stands for, and the next pass compares again.
        ++copy.epoch;
        copy.checkedPass = 0;
        copy.forms.assign(forms.begin(), forms.end());
        copy.groups.resize(forms.size());
        for (std::size_t s = 0; s < forms.size(); ++s) {
            copy.groups[s] = groups.Of(PixelIdOf(part, static_cast<std::int32_t>(s)));
        }
    }
    copy.checkedPass = memo.pass;
    return copy.epoch;
}

void StartViewLineMemoPass(EdgeScratch& scratch) { ++scratch.viewLines.pass; }

void BuildEdgeCurvesRemembered(const QRender& render, EdgeScratch& scratch,
                               std::span<const PartIndex> parts, std::ptrdiff_t key, double x,
                               double y) {
    ViewLineMemo& memo = scratch.viewLines;
    if (parts.size() > ViewLineMemo::MaxParts) {
        BuildEdgeCurves(render, scratch, parts, x, y);
        return;
    }
    std::array<std::uint32_t, ViewLineMemo::MaxParts> epochs{};
    TranslateBadAlloc([&] {
        if (memo.entries.empty()) memo.entries.resize(std::size_t{1} << ViewLineMemo::SlotBits);
        for (std::size_t k = 0; k < parts.size(); ++k) {
            epochs[k] = ViewLinePartEpoch(render, memo, parts[k]);
        }
    });
    const double focal = render.Level().focal;
    const std::uint64_t mixed = static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull;
    ViewLineMemo::Entry& entry =
        memo.entries[static_cast<std::size_t>(mixed >> (64 - ViewLineMemo::SlotBits))];
    const auto xBits = std::bit_cast<std::uint64_t>(x);
    const auto yBits = std::bit_cast<std::uint64_t>(y);
    const auto focalBits = std::bit_cast<std::uint64_t>(focal);
    const auto count = static_cast<std::uint32_t>(parts.size());
    bool isHit = entry.key == key && entry.xBits == xBits && entry.yBits == yBits &&
                 entry.focalBits == focalBits && entry.partCount == count;
    for (std::size_t k = 0; isHit && k < parts.size(); ++k) {
        isHit = entry.parts[k] == parts[k] && entry.epochs[k] == epochs[k];
    }
    if (isHit) {
        TranslateBadAlloc([&] {
            scratch.lines.insert(scratch.lines.end(), entry.lines.begin(),
                                 entry.lines.begin() + entry.lineCount);
        });
        return;
    }
    const std::size_t first = scratch.lines.size();
    BuildEdgeCurves(render, scratch, parts, x, y);
    const std::size_t added = scratch.lines.size() - first;
    if (added > ViewLineMemo::MaxLines) {
        entry.key = -1;
        return;
    }
    entry.key = key;
    entry.xBits = xBits;
    entry.yBits = yBits;
    entry.focalBits = focalBits;
    entry.partCount = count;
    entry.lineCount = static_cast<std::uint32_t>(added);
    std::copy(parts.begin(), parts.end(), entry.parts.begin());
    entry.epochs = epochs;
    std::copy_n(scratch.lines.begin() + static_cast<std::ptrdiff_t>(first), added,
                entry.lines.begin());
}
