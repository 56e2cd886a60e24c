#include "render/edge_lines.h"

#include "core/private_heap.h"
#include "core/quadric.h"
#include "render/background_shade.h"
#include "render/light_extra_ids.h"
#include "render/light_layer_resolve.h"
#include "render/light_map.h"
#include "render/q_render.h"
#include "render/ray_probe.h"
#include "render/small_parts.h"
#include "render/span_shade.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <new>
#include <numbers>
#include <tuple>
#include <type_traits>
#include <utility>

namespace {

// A function of (X, Y) to second order about a point: value, gradient and Hessian.
struct Taylor2 {
    double v = 0.0;
    double x = 0.0, y = 0.0;
    double xx = 0.0, xy = 0.0, yy = 0.0;
};

Taylor2 operator+(const Taylor2& a, const Taylor2& b) {
    return {a.v + b.v, a.x + b.x, a.y + b.y, a.xx + b.xx, a.xy + b.xy, a.yy + b.yy};
}
Taylor2 operator-(const Taylor2& a, const Taylor2& b) {
    return {a.v - b.v, a.x - b.x, a.y - b.y, a.xx - b.xx, a.xy - b.xy, a.yy - b.yy};
}
Taylor2 operator*(double k, const Taylor2& a) {
    return {k * a.v, k * a.x, k * a.y, k * a.xx, k * a.xy, k * a.yy};
}
Taylor2 operator*(const Taylor2& a, const Taylor2& b) {
    return {a.v * b.v,
            a.x * b.v + a.v * b.x,
            a.y * b.v + a.v * b.y,
            a.xx * b.v + 2.0 * a.x * b.x + a.v * b.xx,
            a.xy * b.v + a.x * b.y + a.y * b.x + a.v * b.xy,
            a.yy * b.v + 2.0 * a.y * b.y + a.v * b.yy};
}
// sqrt of a function positive at the point.
Taylor2 Sqrt(const Taylor2& a) {
    const double r = std::sqrt(a.v);
    const double h = 0.5 / r;
    const double k = 0.25 / (a.v * r);
    return {r,
            a.x * h,
            a.y * h,
            a.xx * h - a.x * a.x * k,
            a.xy * h - a.x * a.y * k,
            a.yy * h - a.y * a.y * k};
}

// Where the boundaries are looked for: the parts (in view space, or in a light's space), the
// pixels per normalised unit (the focal length, or a light map's scale), and for shadow
// boundaries the map-from-screen transform (row-major 2 x 2: map cells per screen pixel),
// which carries the lines found in map cells onto the screen.
struct EdgeSpace {
    const RenderParts& parts;
    double focal = 0.0;
    const std::array<double, 4>* transform = nullptr;
};

// The conic s of a candidate about (x, y).
Taylor2 ConicAt(const SurfaceCandidate& c, double x, double y) {
    const auto& m = c.conic;  // xx, xy, yy, x1, y1, 11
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
    const double x0 = std::fabs(x), y0 = std::fabs(y);
    const double ax = x0 + reach, ay = y0 + reach;
    c.linearSize = std::fabs(k[0]) * ax + std::fabs(k[1]) * ay + std::fabs(k[2]);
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
    const double most = e[0] + (ConicRounding * (size(x0, y0) + size(ax, ay)) +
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

// Fills the candidate of a surface form, the expansion of its conic about (x, y) with it.
void FillCandidate(SurfaceCandidate& c, const Matrix4W& form, std::int32_t part,
                   std::int32_t surface, const SurfaceGroups& groups, double x, double y) {
    const auto& e = form.m;
    c.part = part;
    c.surface = surface;
    c.id = PixelIdOf(part, surface);
    c.group = static_cast<std::uint16_t>(groups.Of(c.id) & 0x7FFF);
    c.isPlane = IsPlaneForm(form);
    c.q0 = e[0];
    const double k = c.isPlane ? 2.0 / e[0] : 1.0 / e[0];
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

SurfaceGroups GroupsOf(const QRender& render) {
    const RenderContent::SlotTableView slots = render.content.CurrentSlotTable();
    return SurfaceGroups{slots.table, slots.entries};
}

// The inverse depths of a candidate's surface along (X, Y, 1): one for a plane, two for a
// quadric (none where the ray misses it).
std::int32_t InverseDepths(const SurfaceCandidate& c, double X, double Y, double out[2]) {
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

// Whether p (view space) lies within a surface, allowing tolerance of distance.
bool IsWithin(const Matrix4W& form, const Vec3& p, double tolerance) {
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

// The boundary of candidates i and j through the normalised point (X, Y): visible when it lies
// in front of the eye, within both parts (to a pixel) and no other candidate part covers it.
// Writes its camera depth.
bool TestEdgeVisibility(const QRender& render, const EdgeSpace& space,
                        std::span<const SurfaceCandidate> all, std::span<const PartIndex> parts,
                        const SurfaceCandidate& a, const SurfaceCandidate& b, double X, double Y,
                        double& depth) {
    double w = 0.0;
    if (&a == &b) {
        w = -(a.centre[0] * X + a.centre[1] * Y + a.centre[2]);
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
    for (const SurfaceCandidate& c : all) {
        if (c.part != a.part && c.part != b.part) continue;
        if (c.id == a.id || c.id == b.id) continue;
        if (!IsWithin(space.parts.Surfaces(c.part)[static_cast<std::size_t>(c.surface)], p,
                      tolerance)) {
            return false;
        }
    }
    const SurfaceGroups groups = GroupsOf(render);
    for (const std::int32_t part : parts) {
        if (part == a.part || part == b.part) continue;
        RayHit hit;
        if (!ProbeRay(space.parts.Surfaces(part), part, X, Y, groups, hit)) continue;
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
    auto [X, Y] = PointOnNormal(space, fit, fit.d, x, y);
    double wa[2], wb[2];
    const std::int32_t na = InverseDepths(a, X, Y, wa);
    const std::int32_t nb = InverseDepths(b, X, Y, wb);
    std::int32_t ia = 0, ib = 0;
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
    double gaps[2];
    for (std::int32_t side = 0; side < 2; ++side) {
        std::tie(X, Y) = PointOnNormal(
            space, fit, fit.d + (side == 0 ? -EdgeFilterRadius : EdgeFilterRadius), x, y);
        InverseDepths(a, X, Y, wa);
        InverseDepths(b, X, Y, wb);
        gaps[side] = wa[ia] - wb[ib];
    }
    return !((gaps[0] > 0.0 && gaps[1] > 0.0) || (gaps[0] < 0.0 && gaps[1] < 0.0));
}

// Appends the lines near the pixel of the conic with the coefficients of ReduceConicToLines
// (pixels about (x, y)) that are seen.
void AddReducedLines(const QRender& render, const EdgeSpace& space, EdgeScratch& scratch,
                     std::span<const PartIndex> parts, const SurfaceCandidate& a,
                     const SurfaceCandidate& b, const std::array<double, 6>& conic, double x,
                     double y) {
    const auto& [A, B, C, D, E, G] = conic;
    EdgeLineFit fits[2];
    const std::int32_t n = ReduceConicToLines(A, B, C, D, E, G, EdgeFilterRadius, fits);
    for (std::int32_t k = 0; k < n; ++k) {
        const EdgeLineFit& fit = fits[k];
        if (space.transform != nullptr && a.part != b.part &&
            !PartsMeetAcross(space, a, b, fit, x, y)) {
            continue;
        }
        const auto [X, Y] = PointOnNormal(space, fit, fit.d, x, y);
        double depth = 0.0;
        if (!TestEdgeVisibility(render, space, scratch.candidates, parts, a, b, X, Y, depth)) {
            continue;
        }
        EdgeLine line;
        line.depth = depth;
        line.distance = std::fabs(fit.d);
        line.a = fit.a;
        line.b = fit.b;
        line.d = fit.d;
        line.kind = space.transform != nullptr ? 1 : 0;
        line.surfaceA = a.id;
        line.surfaceB = b.id;
        scratch.lines.push_back(line);
    }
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
        // Map cells m = M s for screen pixels s: the quadratic block becomes M^T Q M and the
        // linear terms M^T (D, E).
        const auto& m = *space.transform;
        const double qa = A * m[0] + B * m[2], qb = A * m[1] + B * m[3];
        const double qc = B * m[0] + C * m[2], qd = B * m[1] + C * m[3];
        A = m[0] * qa + m[2] * qc;
        B = m[0] * qb + m[2] * qd;
        C = m[1] * qb + m[3] * qd;
        const double d = D * m[0] + E * m[2];
        E = D * m[1] + E * m[3];
        D = d;
    }
    const double G = f * f * t.v;
    if (!ConicMayReach(A, B, C, D, E, G, EdgeFilterRadius)) return;
    AddReducedLines(render, space, scratch, parts, a, b, {A, B, C, D, E, G}, x, y);
}

// AddPairLines for a pair of different surfaces, not both planes, whose linear terms differ by l.
void AddCurvedPairLines(const QRender& render, const EdgeSpace& space, EdgeScratch& scratch,
                        std::span<const PartIndex> parts, const SurfaceCandidate& a,
                        const SurfaceCandidate& b, const Taylor2& l, double x, double y) {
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
inline void AddPairLines(const QRender& render, const EdgeSpace& space, EdgeScratch& scratch,
                         std::span<const PartIndex> parts, const SurfaceCandidate& a,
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
        AddConicLines(render, space, scratch, parts, a, b, l, x, y);
        return;
    }
    AddCurvedPairLines(render, space, scratch, parts, a, b, l, x, y);
}

// The gradient of surface id (view space) at p; false when the id names no surface.
bool SurfaceGradient(const QRender& render, std::uint32_t id, const Vec3& p, Vec3& g) {
    const std::int32_t part = PixelPartIndex(id);
    if (part < 0 || part >= render.content.parts.Count()) return false;
    const auto surfaces = render.content.parts.Surfaces(part);
    const auto surface = static_cast<std::size_t>(PixelSurface(id));
    if (surface >= surfaces.size()) return false;
    const auto& e = surfaces[surface].m;
    g = Vec3{e[1], e[2], e[3]};
    if (!IsPlaneForm(surfaces[surface])) {
        g.x += e[5] * p.x + e[6] * p.y + e[7] * p.z;
        g.y += e[6] * p.x + e[10] * p.y + e[11] * p.z;
        g.z += e[7] * p.x + e[11] * p.y + e[15] * p.z;
    }
    return true;
}

// The light bits of surface id seen at depth along (x, y, 1). With shadows, worked out at the
// point: each light the surface faces sets its evaluate bit, and its lit bit too when it has
// no map or its shadow test finds the point lit, so each piece of a pixel that a shadow edge
// crosses is lit or shadowed as it is. Without, those of a cell nearby that shows the same
// surface, else whether the point faces each light, as the casting pass sets them.
std::uint32_t EdgeLightMask(const QRender& render, const EdgeScratch& scratch,
                            const SampleCell* cells, std::size_t cellIndex, std::uint32_t id,
                            double x, double y, double depth) {
    const bool hasShadows = ShadowsActive(render);
    if (cells != nullptr && !hasShadows) {
        const std::ptrdiff_t w = render.Level().cellStride;
        const std::ptrdiff_t offsets[5] = {0, 1, -1, w, -w};
        for (std::int32_t s = 0; s < render.SamplesPerPixel(); ++s) {
            const SampleCell* plane = cells + render.PlaneCells() * static_cast<std::size_t>(s);
            for (const std::ptrdiff_t o : offsets) {
                const SampleCell& c = plane[static_cast<std::ptrdiff_t>(cellIndex) + o];
                if ((c.pixel & PixelIdMask) == (id & PixelIdMask)) return c.lightMask;
            }
        }
    }
    const Vec3 p{x * depth, y * depth, depth};
    Vec3 g;
    if (!SurfaceGradient(render, id, p, g)) return 0;
    std::uint32_t bits = 0;
    for (std::int32_t i = 0; i < render.LightCount(); ++i) {
        const Vec3& l = render.LightSlot(i).source.position;
        const Vec3 d{p.x - l.x, p.y - l.y, p.z - l.z};
        if (d.x * g.x + d.y * g.y + d.z * g.z > 0.0) continue;
        bits |= 0x8000u >> i;
        std::int32_t cell = -1;
        if (!hasShadows || i >= render.ShadowLightCount() ||
            IsLitByLight(render, id, i, scratch.pass.useBackupMaps, d, cell)) {
            bits |= 0x80000000u >> i;
        }
    }
    return bits;
}

// Shades one piece's midpoint: what the probe saw there, as cell; with layers, also its layer
// values.
ShadedValue ShadePiece(QRender& render, const EdgeScratch& scratch, const EdgePiece& piece,
                       const SampleCell* cells, std::size_t cellIndex, double x, double y,
                       std::int32_t column, std::int32_t row, SampleLayers* layers,
                       SampleCell& cell) {
    const RenderLevel& level = render.Level();
    cell = SampleCell{};
    if (piece.id != 0 && piece.depth < 1e99) {
        cell.pixel = piece.id;
        const double word = level.focal * render.castState.depthScale / piece.depth;
        cell.depth = word >= 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(word);
        if (cell.depth <= 0) cell.depth = 1;
        cell.lightMask =
            EdgeLightMask(render, scratch, cells, cellIndex, piece.id, x, y, piece.depth);
    }
    if (SampleShader* shader = scratch.pass.shader) {
        if (layers != nullptr) return shader->ShadeLayers(cell, x, y, column, row, *layers);
        return shader->Shade(cell, x, y, column, row);
    }
    if (layers != nullptr) return ShadeSamplePointLayers(render, cell, x, y, column, row, *layers);
    return ShadeSamplePoint(render, cell, x, y, column, row);
}

}  // namespace

double EdgeKernelIntegral(double t) {
    const double c = std::clamp(t, -1.0, 1.0);
    return (0.75 - 0.25 * c * c) * c;
}

double EdgeKernelWeight(double lo, double hi) {
    return EdgeKernelIntegral(hi / EdgeFilterRadius) - EdgeKernelIntegral(lo / EdgeFilterRadius);
}

std::int32_t ReduceConicToLines(double A, double B, double C, double D, double E, double G,
                                double r, EdgeLineFit out[2]) {
    if (!ConicMayReach(A, B, C, D, E, G, r)) return 0;
    const double n2 = D * D + E * E;
    const double n = std::sqrt(n2);
    const double T = A + C;
    const double rho = std::sqrt((A - C) * (A - C) / 4.0 + B * B);
    if (!(std::fabs(G) < 2.0 * r * n + (std::fabs(T) / 2.0 + rho) * r * r)) return 0;
    const double H = A * D * D + 2.0 * B * D * E + C * E * E;
    const double K = 4.0 * r * r * rho * rho - n2;
    const double Z = K * K * K + 27.0 * r * r * (H * H + ((A * C - B * B) * n2 - H * T) * n2);
    double ex = D, ey = E, c = n2, q = H;
    std::int32_t lines = 1;
    if (Z > 0.0) {
        const double lambda = T >= 0.0 ? T / 2.0 + rho : T / 2.0 - rho;
        if ((A - lambda) * (A - lambda) <= (C - lambda) * (C - lambda)) {
            ex = lambda - C;
            ey = B;
        } else {
            ex = B;
            ey = lambda - A;
        }
        c = ex * D + ey * E;
        q = A * ex * ex + 2.0 * B * ex * ey + C * ey * ey;
        lines = 2;
    }
    const double length = std::sqrt(ex * ex + ey * ey);
    if (!(length > 0.0)) return 0;
    const double sq = std::sqrt(std::max(0.0, c * c - q * G));
    double ts[2];
    if (lines == 1) {
        ts[0] = -G / (n2 + sq);
    } else {
        if (q == 0.0) return 0;
        ts[0] = (sq - c) / q;
        ts[1] = -(c + sq) / q;
    }
    std::int32_t written = 0;
    for (std::int32_t k = 0; k < lines; ++k) {
        const double d = ts[k] * length;
        if (!(d > -r && d < r)) continue;
        out[written++] = EdgeLineFit{ex / length, ey / length, d};
    }
    return written;
}

namespace {

// BuildEdgeCurves in a given space: the candidates' surfaces come from space.parts.
void BuildEdgeCurvesIn(const QRender& render, const EdgeSpace& space, EdgeScratch& scratch,
                       std::span<const PartIndex> parts, double x, double y) {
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
    TranslateBadAlloc([&] {
        scratch.candidates.clear();
        for (const std::int32_t part : parts) {
            const auto surfaces = space.parts.Surfaces(part);
            for (std::size_t s = 0; s < surfaces.size(); ++s) {
                if (surfaces[s].m[0] == 0.0) continue;  // no inverse-depth form
                SurfaceCandidate& c = scratch.candidates.emplace_back();
                FillCandidate(c, surfaces[s], part, static_cast<std::int32_t>(s), groups, x, y);
                SetDepthBounds(c, x, y, reach);
                if (isMap) SetMeetBounds(c, x, y, meetReach);
            }
        }
        // Two surfaces of different parts whose inverse depths stay apart over the footprint
        // do not meet there: their expansion may still give a line near the pixel, but it
        // bounds nothing. Silhouettes and a part's own creases are always built. In a light's
        // map, a pair none of whose lines can pass PartsMeetAcross is not expanded at all.
        // A span: the pairs' lines grow scratch.lines, never the candidates.
        const std::span<const SurfaceCandidate> all(scratch.candidates);
        for (std::size_t i = 0; i < all.size(); ++i) {
            for (std::size_t j = 0; j <= i; ++j) {
                if (all[i].part != all[j].part &&
                    (!MayMeet(all[i], all[j]) ||
                     (isMap && NeverMeetAcross(all[i], all[j], x, y, meetReach)))) {
                    continue;
                }
                AddPairLines(render, space, scratch, parts, all[i], all[j], x, y);
            }
        }
    });
}

// The surface point seen through the normalised point (x, y) of cell's surface: probed on its
// part, or at the depth its depth word gives. False when the cell shows no surface. With
// isProbed, tells whether the probe gave the point.
bool CellSurfacePoint(const QRender& render, const SampleCell& cell, double x, double y, Vec3& p,
                      bool* isProbed = nullptr) {
    if (isProbed != nullptr) *isProbed = false;
    const std::int32_t part = PixelPartIndex(cell.pixel);
    if (part < 0 || part >= render.content.parts.Count() || cell.depth <= 0) return false;
    RayHit hit;
    double depth = render.Level().focal * render.castState.depthScale / cell.depth;
    if (ProbeRay(render.content.parts.Surfaces(part), part, x, y, GroupsOf(render), hit) &&
        (hit.id & PixelIdMask) == (cell.pixel & PixelIdMask)) {
        depth = hit.depth;
        if (isProbed != nullptr) *isProbed = true;
    }
    p = Vec3{x * depth, y * depth, depth};
    return true;
}

}  // namespace

void BuildEdgeCurves(const QRender& render, EdgeScratch& scratch, std::span<const PartIndex> parts,
                     double x, double y) {
    const EdgeSpace space{render.content.parts, render.Level().focal, nullptr};
    BuildEdgeCurvesIn(render, space, scratch, parts, x, y);
}

void SurfaceDepthSlopes(const QRender& render, const SampleCell& cell, double x, double y,
                        std::int32_t& slopeX, std::int32_t& slopeY) {
    slopeX = 0;
    slopeY = 0;
    Vec3 p, g;
    if (!CellSurfacePoint(render, cell, x, y, p) || !SurfaceGradient(render, cell.pixel, p, g)) {
        return;
    }
    // Along the ray (x, y, 1) the surface's depth z changes by -z g_x / (g . (x, y, 1)) per unit
    // of x; the depth word focal x scale / z by scale g_x / (z (g . (x, y, 1))) per pixel.
    const double along = p.z * (g.x * x + g.y * y + g.z);
    if (!(std::fabs(along) > 0.0)) return;
    const auto clamped = [](double v) {
        return static_cast<std::int32_t>(std::clamp(v, -2147483647.0, 2147483647.0));
    };
    slopeX = clamped(render.castState.depthScale * g.x / along);
    slopeY = clamped(render.castState.depthScale * g.y / along);
}

void BuildShadowEdgeCurves(const QRender& render, EdgeScratch& scratch, std::uint32_t lightBits,
                           const SampleCell& cell, double x, double y) {
    Vec3 p, g;
    if (!CellSurfacePoint(render, cell, x, y, p) || !SurfaceGradient(render, cell.pixel, p, g)) {
        return;
    }
    const double along = g.x * x + g.y * y + g.z;
    if (!(std::fabs(along) > 0.0)) return;
    const double focal = render.Level().focal;
    // The surface point's motion per screen pixel: along the ray's slope, with the depth
    // following the surface.
    const double dzx = -p.z * g.x / along, dzy = -p.z * g.y / along;
    const Vec3 px{(p.z + dzx * x) / focal, dzx * y / focal, dzx / focal};
    const Vec3 py{dzy * x / focal, (p.z + dzy * y) / focal, dzy / focal};
    const std::int32_t side = render.LightMapSide();
    const std::int32_t own = PixelPartIndex(cell.pixel);
    auto& parts = scratch.shadowParts;
    for (std::int32_t i = 0; i < render.ShadowLightCount(); ++i) {
        if ((lightBits & (0x80000000u >> i)) == 0) continue;
        const RenderLightSlot& slot = render.LightSlot(i);
        const LightMapCell* map = scratch.pass.useBackupMaps ? slot.shadow.backupA.map.get()
                                                             : slot.shadow.working.map.get();
        if (map == nullptr || !slot.shadow.view.isDefined) continue;
        const Vec3 d{p.x - slot.source.position.x, p.y - slot.source.position.y,
                     p.z - slot.source.position.z};
        const double dg = d.x * g.x + d.y * g.y + d.z * g.z;
        // Behind the surface, or so nearly along it that the map says nothing useful.
        if (dg > 0.0) continue;
        if (dg * dg <
            0.0001 * (d.x * d.x + d.y * d.y + d.z * d.z) * (g.x * g.x + g.y * g.y + g.z * g.z)) {
            continue;
        }
        const auto& r = slot.shadow.view.lightFromView;
        const auto rows = [&r](const Vec3& v) {
            return Vec3{r[0] * v.x + r[1] * v.y + r[2] * v.z, r[3] * v.x + r[4] * v.y + r[5] * v.z,
                        r[6] * v.x + r[7] * v.y + r[8] * v.z};
        };
        const Vec3 l = rows(d);
        if (!(l.z > 0.0)) continue;
        const double u = l.x / l.z, v = l.y / l.z;
        const Vec3 lx = rows(px), ly = rows(py);
        const double s = slot.shadow.view.scale;
        const std::array<double, 4> transform{
            s * (lx.x - u * lx.z) / l.z, s * (ly.x - u * ly.z) / l.z, s * (lx.y - v * lx.z) / l.z,
            s * (ly.y - v * ly.z) / l.z};
        const double column = s * u + slot.shadow.view.u;
        const double row = s * v + slot.shadow.view.v;

        // The parts the map shows around the point, over the footprint and the neighbours'
        // points carried onto the map (at most a few cells each way), read as the shadow test
        // reads them: both samples' ids, the further ids behind them and the thin parts
        // chained at the cells (those of backup A in a pass over a backup's cells), any of
        // which may stand before a point between the cell centres.
        const double reachU =
            std::min(1.9 * (std::fabs(transform[0]) + std::fabs(transform[1])), 6.0);
        const double reachV =
            std::min(1.9 * (std::fabs(transform[2]) + std::fabs(transform[3])), 6.0);
        if (!(column > -reachU - 1.0 && column < side + reachU + 1.0 && row > -reachV - 1.0 &&
              row < side + reachV + 1.0)) {
            continue;
        }
        const std::size_t planeCells =
            static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
        const SmallPartChains& chains = scratch.pass.useBackupMaps ? slot.shadow.backupA.smallParts
                                                                   : slot.shadow.working.smallParts;
        const bool hasChains = !chains.markedCells.empty() && chains.heads.size() == planeCells;
        const LightExtraIds& further = scratch.pass.useBackupMaps ? slot.shadow.backupA.extraIds
                                                                  : slot.shadow.working.extraIds;
        const bool isTwoSample = IsTwoSampleMap(render, slot.shadow);
        const bool hasFurther = isTwoSample && !further.heads.empty();
        const std::int32_t partCount = slot.shadow.parts.Count();
        TranslateBadAlloc([&] {
            parts.clear();
            parts.push_back(own);
            const auto addPart = [&](std::uint32_t id) {
                const std::int32_t part = PixelPartIndex(id & PixelIdMask);
                if ((id & PixelIdMask) == 0 || part >= partCount) return;
                if (std::find(parts.begin(), parts.end(), part) == parts.end()) {
                    parts.push_back(part);
                }
            };
            const auto c0 =
                static_cast<std::int32_t>(std::max(std::floor(column - 0.5 - reachU), 0.0));
            const auto c1 =
                static_cast<std::int32_t>(std::min(std::floor(column + 0.5 + reachU), side - 1.0));
            const auto r0 =
                static_cast<std::int32_t>(std::max(std::floor(row - 0.5 - reachV), 0.0));
            const auto r1 =
                static_cast<std::int32_t>(std::min(std::floor(row + 0.5 + reachV), side - 1.0));
            // Neighbouring cells mostly show the same ids: an id just looked up in its plane
            // is listed already.
            std::uint32_t lastFirst = 0, lastSecond = 0;
            const auto visitCell = [&](std::size_t at) {
                const std::uint32_t first = map[at].id & PixelIdMask;
                if (first != lastFirst) {
                    addPart(first);
                    lastFirst = first;
                }
                if (isTwoSample) {
                    const std::uint32_t second = map[planeCells + at].id & PixelIdMask;
                    if (second != lastSecond) {
                        addPart(second);
                        lastSecond = second;
                    }
                }
                if (hasFurther && (map[at].id & LightMapMoreIds) != 0) {
                    ForEachExtraId(further, at, addPart);
                }
                if (hasChains) AddChainedParts(chains, at, partCount, parts, LightChainedParts);
            };
            const auto rowAt = [side](std::int32_t cr) {
                return static_cast<std::size_t>(cr) * static_cast<std::size_t>(side);
            };
            if (hasChains) {
                for (std::int32_t cr = r0; cr <= r1; ++cr) {
                    for (std::int32_t cc = c0; cc <= c1; ++cc) {
                        visitCell(rowAt(cr) + static_cast<std::size_t>(cc));
                    }
                }
                return;
            }
            // Without chains, a cell adds a part only where an id differs from the one just
            // looked up in its plane or it lists further ids; any other cell adds nothing and
            // leaves the ids just looked up as they were, so the scan passes it by on its words
            // alone (in one plane: the id and the further-ids bit tested together against the
            // id just looked up, which has no such bit).
            const std::uint32_t moreMask = hasFurther ? LightMapMoreIds : 0u;
            for (std::int32_t cr = r0; cr <= r1; ++cr) {
                const LightMapCell* firstRow = map + rowAt(cr);
                const LightMapCell* secondRow = isTwoSample ? firstRow + planeCells : firstRow;
                std::int32_t cc = c0;
                while (true) {
                    const std::uint32_t seenFirst = lastFirst, seenSecond = lastSecond;
                    if (isTwoSample) {
                        while (cc <= c1 && (((firstRow[cc].id & PixelIdMask) ^ seenFirst) |
                                            ((secondRow[cc].id & PixelIdMask) ^ seenSecond) |
                                            (firstRow[cc].id & moreMask)) == 0) {
                            ++cc;
                        }
                    } else {
                        const std::uint32_t keep = PixelIdMask | moreMask;
                        while (cc <= c1 && (firstRow[cc].id & keep) == seenFirst) ++cc;
                    }
                    if (cc > c1) break;
                    visitCell(rowAt(cr) + static_cast<std::size_t>(cc));
                    ++cc;
                }
            }
        });
        if (own >= slot.shadow.parts.Count()) continue;
        const EdgeSpace space{slot.shadow.parts, s, &transform};
        BuildEdgeCurvesIn(render, space, scratch, parts, u, v);

        // The map's borders: past them the shadow test answers lit.
        const double borders[4] = {0.5 - column, side - 0.5 - column, 0.5 - row, side - 0.5 - row};
        for (std::int32_t k = 0; k < 4; ++k) {
            const double a = transform[k < 2 ? 0 : 2], b = transform[k < 2 ? 1 : 3];
            const double n = std::sqrt(a * a + b * b);
            if (!(n > 0.0) || !(std::fabs(borders[k]) < EdgeFilterRadius * n)) continue;
            EdgeLine line;
            line.depth = p.z;
            line.a = a / n;
            line.b = b / n;
            line.d = borders[k] / n;
            line.distance = std::fabs(line.d);
            line.kind = 1;
            TranslateBadAlloc([&] { scratch.lines.push_back(line); });
        }
    }
}

namespace {

// The nearest hit among the parts along (x, y, 1), with the renderer's surface groups.
RayHit ProbeParts(const QRender& render, const SurfaceGroups& groups,
                  std::span<const PartIndex> parts, double x, double y) {
    RayHit hit;
    for (const std::int32_t part : parts)
        ProbeRay(render.content.parts.Surfaces(part), part, x, y, groups, hit);
    return hit;
}

// The probes of one footprint: the candidate parts with their surfaces looked up once. Probe
// gives what ProbeParts gives over the same parts.
struct FootprintProbe {
    std::span<const PartIndex> parts;
    std::span<const FootprintPart> looked;
    SurfaceGroups groups;

    RayHit Probe(double x, double y) const {
        RayHit hit;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const FootprintPart& part = looked[i];
            if (part.isBall) {
                part.ball.Probe(parts[i], x, y, groups, hit);
            } else {
                ProbeRayCrossings(part.surfaces, parts[i], x, y, groups, hit);
            }
        }
        return hit;
    }
};

// Regroups the pieces into surface segments and outline bands of the outline width.
void RegroupForOutlines(const QRender& render, EdgeScratch& scratch, double ux, double uy, double x,
                        double y) {
    const double width = render.edges.outlineWidth;
    const double r = EdgeFilterRadius;
    const auto& crossings = scratch.crossings;
    const auto& pieces = scratch.pieces;
    auto& ends = scratch.bandEnds;
    ends.clear();
    bool startsInBand = false;
    bool isFirst = true;
    for (std::size_t k = 0; k < crossings.size(); ++k) {
        if (pieces[k].id == pieces[k + 1].id) continue;
        const double lo = crossings[k].t - width / 2.0;
        const double hi = crossings[k].t + width / 2.0;
        if (isFirst) {
            isFirst = false;
            if (lo <= -r) {
                startsInBand = true;
            } else {
                ends.push_back(lo);
            }
            if (hi >= r) break;
            ends.push_back(hi);
        } else if (ends.empty() || lo > ends.back()) {
            ends.push_back(lo);
            if (hi >= r) break;
            ends.push_back(hi);
        } else {
            if (hi >= r) {
                ends.pop_back();
                break;
            }
            ends.back() = hi;
        }
    }
    auto& out = scratch.outlinePieces;
    out.clear();
    const double focal = render.Level().focal;
    for (std::size_t k = 0; k <= ends.size(); ++k) {
        const double lo = k == 0 ? -1e100 : ends[k - 1];
        const double hi = k == ends.size() ? 1e100 : ends[k];
        const bool isBand = ((k & 1) != 0) != startsInBand;
        if (isBand) {
            double depth = 1e100;
            for (const EdgeCrossing& c : crossings) {
                if (c.kind == 0 && c.t > lo && c.t < hi) depth = std::min(depth, c.depth);
            }
            out.push_back(EdgePiece{lo, hi, 0x80000000u, depth});
            continue;
        }
        if (render.shade.drawStyle >= 1) {
            // The piece just before the first crossing between different surfaces past hi.
            std::size_t taken = pieces.size() - 1;
            for (std::size_t c = 0; c < crossings.size(); ++c) {
                if (pieces[c].id != pieces[c + 1].id && crossings[c].t > hi) {
                    taken = c;
                    break;
                }
            }
            out.push_back(EdgePiece{lo, hi, pieces[taken].id, pieces[taken].depth});
        } else {
            const double segmentLo = std::max(lo, -r);
            const double segmentHi = std::min(hi, r);
            for (const EdgePiece& piece : pieces) {
                const double pl = std::max(piece.lo, segmentLo);
                const double ph = std::min(piece.hi, segmentHi);
                if (pl < ph) out.push_back(EdgePiece{pl, ph, piece.id, piece.depth});
            }
        }
    }
    // Each surface piece takes its depth at its own midpoint, from its own part.
    const SurfaceGroups groups = GroupsOf(render);
    for (EdgePiece& piece : out) {
        if (piece.id == 0 || piece.id == 0x80000000u) continue;
        const double m = 0.5 * (std::max(piece.lo, -r) + std::min(piece.hi, r));
        RayHit hit;
        const std::int32_t part = PixelPartIndex(piece.id);
        if (ProbeRay(render.content.parts.Surfaces(part), part, x + m * ux / focal,
                     y + m * uy / focal, groups, hit)) {
            piece.depth = hit.depth;
            piece.id = hit.id;
        }
    }
}

// The share of the semicircle density sqrt(1 - z^2) on [-1, z].
double SemicircleShare(double z) {
    const double c = std::clamp(z, -1.0, 1.0);
    return 0.5 + (c * std::sqrt(1.0 - c * c) + std::asin(c)) / std::numbers::pi;
}

// Strips across the axis u no wider than this (pixels): within one the lines' crossings along
// its length are taken at its middle.
constexpr double AcrossStripWidth = 0.15;

// The least sine of the angle between two surface boundary lines that meet at a corner.
constexpr double MinCornerSine = 0.26;

// How far across a corner the band test looks for the surfaces about it (pixels).
constexpr double CornerStep = 0.1;

// Whether the surfaces either side of the point (X, Y) (pixels about the pixel at (x, y)) along
// the unit normal (a, b) differ: a boundary between surfaces passes there.
bool SeparatesSurfaces(const FootprintProbe& probe, double focal, double x, double y, double X,
                       double Y, double a, double b) {
    const RayHit before =
        probe.Probe(x + (X - CornerStep * a) / focal, y + (Y - CornerStep * b) / focal);
    const RayHit after =
        probe.Probe(x + (X + CornerStep * a) / focal, y + (Y + CornerStep * b) / focal);
    return before.id != after.id;
}

// The outline bands of a footprint integrated along two axes: every point within half the
// outline width of a boundary between different surfaces. A point lies in a band when, from it,
// another surface is seen across a surface boundary line within that distance along the line's
// normal (a curved boundary's lines are its tangents, whose normals point at it), or when it
// lies that near a point where two such lines meet at a corner (a band's round end).
struct AcrossBands {
    double half = 0.0;  // half the outline width; 0 without bands
    std::vector<std::array<double, 2>>& corners;

    // The corners: where two surface boundary lines meet within reach of the footprint and the
    // surfaces about the meeting point differ.
    void FindCorners(const FootprintProbe& probe, double focal,
                     std::span<const EdgeLine> boundaries, double x, double y) {
        corners.clear();
        const double reach = EdgeFilterRadius + half;
        for (std::size_t i = 0; i < boundaries.size(); ++i) {
            const EdgeLine& p = boundaries[i];
            for (std::size_t j = i + 1; j < boundaries.size(); ++j) {
                const EdgeLine& q = boundaries[j];
                const double det = p.a * q.b - p.b * q.a;
                // Nearly parallel lines are tangents of one curve, not a corner's sides.
                if (std::fabs(det) < MinCornerSine) continue;
                const double cx = (p.d * q.b - q.d * p.b) / det;
                const double cy = (p.a * q.d - q.a * p.d) / det;
                if (!(cx * cx + cy * cy < reach * reach)) continue;
                const double k = std::numbers::sqrt2 / 2.0;
                if (SeparatesSurfaces(probe, focal, x, y, cx, cy, k, k) ||
                    SeparatesSurfaces(probe, focal, x, y, cx, cy, k, -k)) {
                    corners.push_back({cx, cy});
                }
            }
        }
    }

    // Sets the signed offsets of the point (X, Y) from each surface boundary line, in line
    // order (offsets holds as many).
    static void SetOffsets(std::span<const EdgeLine> boundaries, double X, double Y,
                           std::span<double> offsets) {
        for (std::size_t i = 0; i < boundaries.size(); ++i) {
            const EdgeLine& line = boundaries[i];
            offsets[i] = line.a * X + line.b * Y - line.d;
        }
    }

    // Whether the point (X, Y) lies in a band's round end about a corner: no probe needed.
    bool NearsCorner(double X, double Y) const {
        for (const auto& c : corners) {
            const double dx = X - c[0], dy = Y - c[1];
            if (dx * dx + dy * dy < half * half) return true;
        }
        return false;
    }

    // Whether the point (X, Y), which shows surface id and lies at the offsets from the
    // boundaries (SetOffsets), lies in a band along a boundary.
    bool NearsBoundary(const FootprintProbe& probe, double focal,
                       std::span<const EdgeLine> boundaries, std::span<const double> offsets,
                       double x, double y, double X, double Y, std::uint32_t id) const {
        for (std::size_t i = 0; i < boundaries.size(); ++i) {
            const EdgeLine& line = boundaries[i];
            const double off = offsets[i];
            if (!(std::fabs(off) < half)) continue;
            const double step = off > 0.0 ? -half : half;
            const RayHit across =
                probe.Probe(x + (X + step * line.a) / focal, y + (Y + step * line.b) / focal);
            if (across.id != id) return true;
        }
        return false;
    }

    // Adds to cuts where the bands' edges cross the line t u + m v, given as the offset t along
    // u and the direction v, the positions m within (-limit, limit).
    void AddCuts(std::span<const EdgeLine> boundaries, double t, double ux, double uy, double vx,
                 double vy, double limit, std::vector<double>& cuts) const {
        if (!(half > 0.0)) return;
        const auto add = [&](double m) {
            if (m > -limit && m < limit) cuts.push_back(m);
        };
        for (const EdgeLine& line : boundaries) {
            const double s = line.a * vx + line.b * vy;
            if (std::fabs(s) < 1e-9) continue;
            const double at = (line.d - t * (line.a * ux + line.b * uy)) / s;
            add(at - half / s);
            add(at + half / s);
        }
        AddCornerCuts(t, ux, uy, vx, vy, limit, cuts);
    }

    // AddCuts along a strip's middle line, the boundaries given by their terms (LineTerms).
    void AddStripCuts(std::span<const std::array<double, 3>> terms, double t, double ux, double uy,
                      double vx, double vy, double limit, std::vector<double>& cuts) const {
        if (!(half > 0.0)) return;
        for (const auto& term : terms) {
            const double s = term[2];
            const double at = (term[0] - t * term[1]) / s;
            const double lo = at - half / s, hi = at + half / s;
            if (lo > -limit && lo < limit) cuts.push_back(lo);
            if (hi > -limit && hi < limit) cuts.push_back(hi);
        }
        AddCornerCuts(t, ux, uy, vx, vy, limit, cuts);
    }

    void AddCornerCuts(double t, double ux, double uy, double vx, double vy, double limit,
                       std::vector<double>& cuts) const {
        const auto add = [&](double m) {
            if (m > -limit && m < limit) cuts.push_back(m);
        };
        for (const auto& c : corners) {
            const double along = c[0] * vx + c[1] * vy;
            const double across = t - (c[0] * ux + c[1] * uy);
            const double chord = half * half - across * across;
            if (!(chord > 0.0)) continue;
            add(along - std::sqrt(chord));
            add(along + std::sqrt(chord));
        }
    }

    // The depth of a band at a point: that of the nearest surface boundary line, given the
    // point's offsets from them (SetOffsets).
    static double Depth(std::span<const EdgeLine> boundaries, std::span<const double> offsets) {
        double depth = 1e100, nearest = 1e100;
        for (std::size_t i = 0; i < boundaries.size(); ++i) {
            const double off = std::fabs(offsets[i]);
            if (off < nearest) {
                nearest = off;
                depth = boundaries[i].depth;
            }
        }
        return depth;
    }
};

// Fills scratch.patches with the footprint of the pixel at (x, y) cut along two axes: strips
// across u at the lines' crossings and at most AcrossStripWidth apart, each weighted by the
// one-axis kernel, cut along v = u turned a quarter by the lines' crossings of its middle
// line; a patch takes the share of its strip that the kernel's profile along that line (a
// semicircle over the disc's chord) gives it. With an outline width, the strips and patches are
// cut at the outline bands' edges too, and a patch within a band becomes part of it.
void IntegrateAcross(const QRender& render, EdgeScratch& scratch, std::span<const PartIndex> parts,
                     double x, double y, double ux, double uy, double outlineWidth) {
    const double r = EdgeFilterRadius;
    const double focal = render.Level().focal;
    const double vx = -uy, vy = ux;
    const std::span<const EdgeLine> lines = scratch.lines;
    AcrossBands bands{0.5 * outlineWidth, scratch.corners};
    auto& looked = scratch.footprintParts;
    looked.clear();
    for (const PartIndex part : parts) {
        FootprintPart& entry = looked.emplace_back();
        entry.surfaces = render.content.parts.Surfaces(part);
        entry.isBall = IsBallPart(entry.surfaces);
        if (entry.isBall) entry.ball = BallProbe::Of(entry.surfaces[0]);
    }
    const FootprintProbe probe{parts, looked, GroupsOf(render)};
    // The band tests read only the surface boundaries, a few of the lines where many shadow
    // edges cross the footprint (the tests run for every patch).
    auto& boundaryList = scratch.boundaryLines;
    boundaryList.clear();
    if (bands.half > 0.0) {
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(boundaryList),
                     [](const EdgeLine& line) { return line.kind == 0; });
    }
    const std::span<const EdgeLine> boundaries = boundaryList;
    if (bands.half > 0.0) bands.FindCorners(probe, focal, boundaries, x, y);
    // Each line's terms for its crossing of a strip's middle line t u + m v: there
    // m = (d - t (n . u)) / (n . v).
    const auto setTerms = [&](std::span<const EdgeLine> from,
                              std::vector<std::array<double, 3>>& to) {
        to.clear();
        for (const EdgeLine& line : from) {
            const double s = line.a * vx + line.b * vy;
            if (std::fabs(s) < 1e-9) continue;
            to.push_back({line.d, line.a * ux + line.b * uy, s});
        }
    };
    setTerms(lines, scratch.lineTerms);
    setTerms(boundaries, scratch.boundaryTerms);
    const std::span<const std::array<double, 3>> lineTerms = scratch.lineTerms;
    const std::span<const std::array<double, 3>> boundaryTerms = scratch.boundaryTerms;
    // A strip's first and last cuts are its chord's ends.
    static const double StripStartShare = SemicircleShare(-1.0);
    static const double StripEndShare = SemicircleShare(1.0);
    auto& cuts = scratch.cuts;
    cuts.clear();
    cuts.push_back(-r);
    for (const EdgeCrossing& c : scratch.crossings) {
        if (c.t > -r && c.t < r) cuts.push_back(c.t);
    }
    // Across u, the bands' edges lie where they cross the line through the centre along u.
    bands.AddCuts(boundaries, 0.0, vx, vy, ux, uy, r, cuts);
    cuts.push_back(r);
    std::sort(cuts.begin(), cuts.end());
    auto& along = scratch.bandEnds;
    scratch.boundaryOffsets.resize(boundaries.size());
    const std::span<double> offsets = scratch.boundaryOffsets;
    const std::size_t strips = cuts.size() - 1;
    for (std::size_t k = 0; k < strips; ++k) {
        const double lo = cuts[k], hi = cuts[k + 1];
        const auto count =
            static_cast<std::int32_t>(std::max(1.0, std::ceil((hi - lo) / AcrossStripWidth)));
        for (std::int32_t j = 0; j < count; ++j) {
            const double t0 = lo + (hi - lo) * j / count;
            const double t1 = lo + (hi - lo) * (j + 1) / count;
            const double weight = EdgeKernelWeight(t0, t1);
            const double t = 0.5 * (t0 + t1);
            const double half = std::sqrt(std::max(r * r - t * t, 0.0));
            if (!(weight > 0.0) || !(half > 0.0)) continue;
            along.clear();
            along.push_back(-half);
            for (const auto& term : lineTerms) {
                const double at = (term[0] - t * term[1]) / term[2];
                if (at > -half && at < half) along.push_back(at);
            }
            bands.AddStripCuts(boundaryTerms, t, ux, uy, vx, vy, half, along);
            along.push_back(half);
            std::sort(along.begin(), along.end());
            // Each cut's share is worked out once, for the patches either side of it.
            double below = StripStartShare;
            const std::size_t last = along.size() - 1;
            for (std::size_t i = 0; i < last; ++i) {
                const double above =
                    i + 1 == last ? StripEndShare : SemicircleShare(along[i + 1] / half);
                const double share = above - below;
                below = above;
                if (!(share > 0.0)) continue;
                const double m = 0.5 * (along[i] + along[i + 1]);
                const double X = t * ux + m * vx, Y = t * uy + m * vy;
                const double px = x + X / focal;
                const double py = y + Y / focal;
                // A patch in a band shows the band whatever its probe sees: about a corner,
                // which needs no probe, it is not probed.
                EdgePiece piece{t0, t1, 0, 1e100};
                bool isBand = false;
                if (bands.half > 0.0) {
                    AcrossBands::SetOffsets(boundaries, X, Y, offsets);
                    isBand = bands.NearsCorner(X, Y);
                }
                if (!isBand) {
                    const RayHit hit = probe.Probe(px, py);
                    piece.id = hit.id;
                    piece.depth = hit.depth;
                    isBand = bands.half > 0.0 && bands.NearsBoundary(probe, focal, boundaries,
                                                                     offsets, x, y, X, Y, hit.id);
                }
                if (isBand) {
                    piece.id = 0x80000000u;
                    piece.depth = AcrossBands::Depth(boundaries, offsets);
                }
                scratch.patches.push_back(EdgePatch{weight * share, px, py, piece});
            }
        }
    }
}

// Adds one shaded piece of the pixel being recorded (the last record) to the sub-sample of its
// surface and light mask, which it starts when it is the first of them.
void RecordPiece(EdgeRecords& recorded, std::uint32_t ownCell, PixelWord id,
                 std::uint32_t lightMask, double weight, const ShadedValue& value) {
    EdgeRecord& record = recorded.records.back();
    auto& subs = recorded.subSamples;
    std::size_t at = record.first;
    while (at < subs.size() && (subs[at].id != id || subs[at].lightMask != lightMask)) ++at;
    if (at == subs.size()) {
        TranslateBadAlloc([&] {
            subs.push_back(EdgeSubSample{ownCell, id, lightMask, 0.0, {0.0, 0.0, 0.0}, 0.0});
        });
        ++record.count;
    }
    EdgeSubSample& sub = subs[at];
    sub.weight += weight;
    for (std::size_t c = 0; c < 3; ++c) {
        sub.weightedColour[c] += weight * static_cast<double>(value.value[c]);
    }
    sub.weightedAlpha += weight * static_cast<double>(value.alpha >> 24);
}

}  // namespace

bool WidenShadowMapReach(const QRender& render, const SampleCell& cell, double x, double y,
                         std::int32_t light, RegionRect& cells, bool* isProbed) {
    Vec3 p, g;
    if (!CellSurfacePoint(render, cell, x, y, p, isProbed)) return true;
    if (!SurfaceGradient(render, cell.pixel, p, g)) return false;
    const double along = g.x * x + g.y * y + g.z;
    if (!(std::fabs(along) > 0.0)) return false;
    const double focal = render.Level().focal;
    const double dzx = -p.z * g.x / along, dzy = -p.z * g.y / along;
    const Vec3 px{(p.z + dzx * x) / focal, dzx * y / focal, dzx / focal};
    const Vec3 py{dzy * x / focal, (p.z + dzy * y) / focal, dzy / focal};
    const RenderLightSlot& slot = render.LightSlot(light);
    if (!slot.shadow.view.isDefined) return false;
    const auto& r = slot.shadow.view.lightFromView;
    const auto rows = [&r](const Vec3& v) {
        return Vec3{r[0] * v.x + r[1] * v.y + r[2] * v.z, r[3] * v.x + r[4] * v.y + r[5] * v.z,
                    r[6] * v.x + r[7] * v.y + r[8] * v.z};
    };
    const Vec3 l = rows(Vec3{p.x - slot.source.position.x, p.y - slot.source.position.y,
                             p.z - slot.source.position.z});
    if (!(l.z > 0.0)) return false;
    const double u = l.x / l.z, v = l.y / l.z;
    const Vec3 lx = rows(px), ly = rows(py);
    const double s = slot.shadow.view.scale;
    // Map cells per pixel along the screen's axes, and the reach of a footprint (the filter
    // radius) about a point up to a pixel away, as the shadow edges and pieces read it.
    const double perU =
        std::fabs(s * (lx.x - u * lx.z) / l.z) + std::fabs(s * (ly.x - u * ly.z) / l.z);
    const double perV =
        std::fabs(s * (lx.y - v * lx.z) / l.z) + std::fabs(s * (ly.y - v * ly.z) / l.z);
    constexpr double MostCells = 24.0;
    const double reachU = (1.0 + 2.0 * EdgeFilterRadius) * perU;
    const double reachV = (1.0 + 2.0 * EdgeFilterRadius) * perV;
    if (!(reachU < MostCells && reachV < MostCells)) return false;
    const double column = s * u + slot.shadow.view.u;
    const double row = s * v + slot.shadow.view.v;
    const double side = render.LightMapSide();
    if (!(column > -MostCells && column < side + MostCells && row > -MostCells &&
          row < side + MostCells)) {
        return false;
    }
    const auto c0 = static_cast<std::int32_t>(std::floor(column - 1.0 - reachU));
    const auto c1 = static_cast<std::int32_t>(std::floor(column + 1.0 + reachU)) + 2;
    const auto r0 = static_cast<std::int32_t>(std::floor(row - 1.0 - reachV));
    const auto r1 = static_cast<std::int32_t>(std::floor(row + 1.0 + reachV)) + 2;
    RectInclude(cells, RegionRect{c0, r0, c1, r1});
    return true;
}

bool ShadowEdgesMeet(std::span<const EdgeLine> lines, double boundaryReach) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const EdgeLine& p = lines[i];
        if (p.kind != 1 || !(std::fabs(p.d) < EdgeFilterRadius)) continue;
        for (std::size_t j = 0; j < lines.size(); ++j) {
            const EdgeLine& q = lines[j];
            // Each pair of shadow edges once; every surface boundary.
            const double reach = q.kind == 0 ? boundaryReach : EdgeFilterRadius;
            if ((q.kind == 1 && j <= i) || !(std::fabs(q.d) < reach)) continue;
            // More than about 6 degrees apart.
            if (std::fabs(p.a * q.b - p.b * q.a) > 0.1) return true;
        }
    }
    return false;
}

namespace {

// std::clamp(std::floor(t), 0.0, 255.0) as an integer, without the floor: from 1 up to 255
// truncation is the floor; below 1 the floor is at most 0, from 255 up at least 255.
std::uint32_t FloorToByte(double t) {
    if (!(t >= 1.0)) return 0;
    if (t >= 255.0) return 255;
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(t));
}

}  // namespace

bool IntegrateEdgePixel(QRender& render, EdgeScratch& scratch, std::span<const PartIndex> parts,
                        const SampleCell* cells, std::uint32_t* out, double x, double y,
                        std::int32_t column, std::int32_t row, std::uint32_t* layerOut) {
    const RenderLevel& level = render.Level();
    const double focal = level.focal;
    const bool isOutlined = render.shade.drawStyle != 0;
    const double filterRadius = EdgeFilterRadius;
    const double outlineRadius =
        isOutlined ? EdgeFilterRadius + 0.5 * render.edges.outlineWidth : EdgeFilterRadius;

    // The axis: the sum of the lines' normals, each turned to agree with the sum so far.
    auto& lines = scratch.lines;
    double sx = 0.0, sy = 0.0;
    for (EdgeLine& line : lines) {
        if (line.a * sx + line.b * sy < 0.0) {
            line.a = -line.a;
            line.b = -line.b;
            line.d = -line.d;
        }
        sx += line.a;
        sy += line.b;
    }
    double ux = 1.0, uy = 0.0;
    const double length = std::sqrt(sx * sx + sy * sy);
    if (lines.size() == 1) {
        ux = lines[0].a;
        uy = lines[0].b;
    } else if (lines.size() > 1 && length > 0.0) {
        ux = sx / length;
        uy = sy / length;
    }

    TranslateBadAlloc([&] {
        auto& crossings = scratch.crossings;
        crossings.clear();
        for (const EdgeLine& line : lines) {
            const double s = line.a * ux + line.b * uy;
            const double r = line.kind == 0 ? outlineRadius : filterRadius;
            if (!(std::fabs(line.d) < std::fabs(s) * r)) continue;
            const EdgeCrossing c{line.d / s, line.depth, line.kind};
            auto at = std::upper_bound(crossings.begin(), crossings.end(), c.t,
                                       [](double t, const EdgeCrossing& e) { return t < e.t; });
            crossings.insert(at, c);
        }
        auto& pieces = scratch.pieces;
        pieces.clear();
        const SurfaceGroups groups = GroupsOf(render);
        // The lists' sizes and the crossings' span taken once: the pieces grow in the loop.
        const std::span<const EdgeCrossing> cuts(crossings);
        for (std::size_t k = 0; k <= cuts.size(); ++k) {
            const double lo = k == 0 ? -outlineRadius : cuts[k - 1].t;
            const double hi = k == cuts.size() ? outlineRadius : cuts[k].t;
            const double m = 0.5 * (lo + hi);
            const RayHit hit =
                ProbeParts(render, groups, parts, x + m * ux / focal, y + m * uy / focal);
            pieces.push_back(EdgePiece{lo, hi, hit.id, hit.depth});
        }
        if (isOutlined) RegroupForOutlines(render, scratch, ux, uy, x, y);
    });
    const auto& pieces = isOutlined ? scratch.outlinePieces : scratch.pieces;
    if (pieces.empty()) return false;
    // Where a shadow edge meets another shadow edge, a surface boundary or the outline band
    // along one, the footprint is integrated along both axes. The flat styles show no shadows:
    // their bands are laid along the one axis.
    const bool hasBands = isOutlined && std::any_of(lines.begin(), lines.end(),
                                                    [](const auto& l) { return l.kind == 0; });
    auto& patches = scratch.patches;
    TranslateBadAlloc([&] {
        patches.clear();
        if (!(hasBands && render.shade.drawStyle > 0) &&
            ShadowEdgesMeet(lines, hasBands ? outlineRadius : filterRadius)) {
            IntegrateAcross(render, scratch, parts, x, y, ux, uy,
                            hasBands ? render.edges.outlineWidth : 0.0);
            return;
        }
        const std::span<const EdgePiece> segments(pieces);
        for (std::size_t k = 0; k < segments.size(); ++k) {
            const EdgePiece& piece = segments[k];
            const double lo =
                k == 0 ? -filterRadius : std::clamp(piece.lo, -filterRadius, filterRadius);
            const double hi = k + 1 == segments.size()
                                  ? filterRadius
                                  : std::clamp(piece.hi, -filterRadius, filterRadius);
            const double m = 0.5 * (lo + hi);
            patches.push_back(
                EdgePatch{EdgeKernelWeight(lo, hi), x + m * ux / focal, y + m * uy / focal, piece});
        }
    });

    const std::size_t cellIndex =
        static_cast<std::size_t>(row + 1) * static_cast<std::size_t>(level.cellStride) +
        static_cast<std::size_t>(column + 1);
    const std::uint32_t outline = render.edges.outlineColour;
    std::array<double, 3> sum{0.0, 0.0, 0.0};
    double alpha = 0.0;
    // With layers: the weighted sums of the pieces' base values and of each shadow light's
    // change, on the same 8.8 scale.
    const std::int32_t shadowLights =
        layerOut != nullptr ? std::min(render.ShadowLightCount(), RenderLightSlotCount) : 0;
    auto& layerSums = scratch.layerSums;
    if (layerOut != nullptr) layerSums.fill({0.0, 0.0, 0.0});
    // A piece's layer values, made (and zeroed, 424 bytes) only for a pixel whose layers are
    // written; trivially destroyed.
    static_assert(std::is_trivially_destructible_v<SampleLayers>);
    alignas(SampleLayers) std::byte layerStore[sizeof(SampleLayers)];
    SampleLayers* const pieceLayers =
        layerOut != nullptr ? new (layerStore) SampleLayers{} : nullptr;
    double coverage = 0.0;
    EdgeRecords& recorded = render.drag.edgeRecords;
    const auto ownCell = static_cast<std::uint32_t>(row) * static_cast<std::uint32_t>(level.width) +
                         static_cast<std::uint32_t>(column);
    if (recorded.isRecording) {
        TranslateBadAlloc([&] {
            recorded.records.push_back(
                EdgeRecord{column, row, recorded.subSamples.size(), 0, {0.0, 0.0, 0.0}, 0.0});
        });
    }
    LayerEdgeRecords& layerRecorded = render.drag.layerEdges;
    if (layerRecorded.IsRecording()) layerRecorded.BeginPixel(column, row);
    const std::int32_t partCount = render.content.parts.Count();
    for (const EdgePatch& patch : patches) {
        const EdgePiece& piece = patch.piece;
        const double weight = patch.weight;
        if (weight <= 0.0) continue;
        ShadedValue value;
        SampleCell shadedAs;
        if (piece.id == 0x80000000u) {
            value.value = {static_cast<std::int64_t>((outline >> 16) & 0xFF) << 8,
                           static_cast<std::int64_t>((outline >> 8) & 0xFF) << 8,
                           static_cast<std::int64_t>(outline & 0xFF) << 8};
            value.alpha = 0xFF000000u;
        } else {
            EdgePiece shown = piece;
            if (PixelPartIndex(piece.id) >= partCount) shown.id = 0;
            value = ShadePiece(render, scratch, shown, cells, cellIndex, patch.x, patch.y, column,
                               row, pieceLayers, shadedAs);
        }
        if (recorded.isRecording) {
            RecordPiece(recorded, ownCell, piece.id, shadedAs.lightMask, weight, value);
        }
        if (layerRecorded.IsRecording()) {
            layerRecorded.AddPatch(render, shadedAs, patch.x, patch.y, weight, value,
                                   piece.id == 0x80000000u);
        }
        for (std::size_t c = 0; c < 3; ++c) sum[c] += weight * static_cast<double>(value.value[c]);
        if (pieceLayers != nullptr) {
            // An outline band and the background change with no light.
            const bool isLit = piece.id != 0x80000000u && pieceLayers->isLit;
            for (std::size_t c = 0; c < 3; ++c) {
                layerSums[0][c] +=
                    weight * static_cast<double>(isLit ? pieceLayers->base[c] : value.value[c]);
            }
            for (std::int32_t i = 0; isLit && i < shadowLights; ++i) {
                if ((pieceLayers->evaluated & (1u << i)) == 0) continue;
                const auto at = static_cast<std::size_t>(i);
                for (std::size_t c = 0; c < 3; ++c) {
                    layerSums[at + 1][c] += weight * static_cast<double>(pieceLayers->light[at][c]);
                }
            }
        }
        alpha += weight * static_cast<double>(value.alpha >> 24);
        const std::int32_t shownPart = PixelPartIndex(piece.id);
        if (piece.id == 0x80000000u || (shownPart >= 0 && shownPart < partCount)) {
            coverage += weight;
        }
    }
    if (recorded.isRecording) {
        EdgeRecord& record = recorded.records.back();
        record.colourSum = sum;
        record.alphaSum = alpha;
    }
    if (layerRecorded.IsRecording()) layerRecorded.EndPixel(coverage);
    const auto channel = [](double v) { return FloorToByte(v / 256.0 + 0.5); };
    const std::uint32_t alphaByte = FloorToByte(alpha + 0.5);
    const RenderLevel& full = render.Level(0);
    if (const std::uint32_t* image =
            BackgroundImageWord(render.shade, render.frameSettings.reductionLevel, column, row,
                                full.width, full.height)) {
        *out = BoundaryOverBackgroundImage(sum, coverage, alphaByte, *image);
    } else {
        *out = alphaByte << 24 | channel(sum[0]) << 16 | channel(sum[1]) << 8 | channel(sum[2]);
    }
    if (layerOut != nullptr) {
        const auto contribution = [](double v) {
            return static_cast<std::int32_t>(
                std::clamp(std::floor(v / 256.0 + 0.5), -512.0, 512.0));
        };
        for (std::int32_t i = 0; i <= shadowLights; ++i) {
            const auto& t = layerSums[static_cast<std::size_t>(i)];
            layerOut[scratch.pass.layerPlaneWords * static_cast<std::size_t>(i)] =
                LayerWordOf(contribution(t[0]), contribution(t[1]), contribution(t[2]));
        }
    }
    return true;
}
