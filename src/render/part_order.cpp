/*
 * Orders parts by how near their bounding ellipsoids come to the eye, and narrows integer pixel
 * ranges to a quadric's silhouette conic. ComputePartKeys stores in each part's key an integer
 * that grows as the part's nearest point comes closer, and SortPartsByKey must run after it to
 * write part indices from largest key to smallest. SilhouetteOf builds the conic K of a form's
 * outline, with image point (x, y) standing for the direction (x, y, focal). SilhouetteKindOf
 * classifies that conic, and the clippers keep only points where K <= 0 and the front form is
 * negative.
 */
#include "render/part_order.h"

#include "core/check.h"
#include "core/matrix3.h"
#include "core/scalar_maths.h"

#include <cmath>
#include <cstdint>
#include <utility>

namespace {

// Sorts last, since the sort puts larger keys first; it is given to a bound that encloses no
// point.
constexpr std::int32_t FarthestKey = 0;
// Sorts first; it is given to a bound that is not a definite ellipsoid or that reaches the eye,
// where no finite depth applies.
constexpr std::int32_t NearestKey = 0x7FFFFFFF;

Matrix3 QuadraticBlock(const Matrix4W& q) {
    const auto& e = q.m;
    return Matrix3{{e[5], e[6], e[7], e[9], e[10], e[11], e[13], e[14], e[15]}};
}

// Sylvester's test on the 3x3 quadratic block: its leading 1x1, 2x2 and full minors must be
// positive, and the full determinant comes from a cofactor expansion along the first row.
bool IsPositiveDefinite(const Matrix4W& q) {
    const auto& e = q.m;
    const double minor2 = e[5] * e[10] - e[6] * e[6];
    const Matrix3 adj = Matrix3Adjugate(QuadraticBlock(q));
    const double det = e[5] * adj.m[0] + e[6] * adj.m[3] + e[7] * adj.m[6];
    return e[5] > 0.0 && minor2 > 0.0 && det > 0.0 && std::isfinite(det);
}

// The two coefficient names of ClipSpanToConic along one axis u with v the other.
struct AxisConic {
    double uu, uv, vv, u, v, c;  // K = uu u^2 + 2 uv u v + vv v^2 + 2 u u + 2 v v + c
    // The form front0 + frontU u + frontV v, with u and v swapped as the axis is, whose negative
    // side holds the tangent points that are kept.
    double frontU, frontV, front0;
};

}  // namespace

SilhouetteConic SilhouetteOf(const Matrix4W& q, double focal) {
    const auto& e = q.m;
    const double c = e[0];
    SilhouetteConic k;
    // Entries of c A - b b^T, with b the linear terms; terms in z are scaled by focal once per z
    // so that K is a function of pixel coordinates.
    k.kxx = e[5] * c - e[1] * e[1];
    k.kyy = e[10] * c - e[2] * e[2];
    k.kxy = e[6] * c - e[1] * e[2];
    k.kx = (e[7] * c - e[1] * e[3]) * focal;
    k.ky = (e[11] * c - e[2] * e[3]) * focal;
    k.k0 = (e[15] * c - e[3] * e[3]) * focal * focal;
    k.frontX = e[1];
    k.frontY = e[2];
    k.frontZ = e[3] * focal;
    return k;
}

SilhouetteKind SilhouetteKindOf(const SilhouetteConic& k, const Matrix4W& bound) {
    // The quadratic part of K must be positive definite, so that K <= 0 is an ellipse or empty and
    // never a hyperbola or parabola.
    const bool isEllipseType = k.kxx > 0.0 && k.kyy > 0.0 && k.kxy * k.kxy < k.kxx * k.kyy;
    if (!isEllipseType || !IsPositiveDefinite(bound)) return SilhouetteKind::Unbounded;
    // All leading minors of the full 3x3 conic matrix are positive: K is then positive everywhere
    // and the region K <= 0 has no point.
    const bool hasNoRealPoint =
        k.k0 > 0.0 && k.ky * k.ky < k.k0 * k.kyy && k.kx * k.kx < k.k0 * k.kxx &&
        (k.ky * k.kxy - k.kx * k.kyy) * k.kx + (k.k0 * k.kyy - k.ky * k.ky) * k.kxx -
                (k.k0 * k.kxy - k.ky * k.kx) * k.kxy >
            0.0;
    // b . adj(A) column z: positive when the ellipsoid's centre lies behind the eye.
    const auto& e = bound.m;
    const bool isBehind = e[1] * (e[11] * e[6] - e[7] * e[10]) +
                              e[2] * (e[6] * e[7] - e[5] * e[11]) +
                              e[3] * (e[5] * e[10] - e[6] * e[6]) >
                          0.0;
    if (hasNoRealPoint || isBehind) return SilhouetteKind::Hidden;
    return SilhouetteKind::Ellipse;
}

void ComputePartKeys(RenderParts& parts, double depthScale, double focal) {
    for (std::int32_t i = 0; i < parts.Count(); ++i) {
        RenderPart& part = parts.Part(i);
        const Matrix4W& q = part.bound;
        if (!IsPositiveDefinite(q)) {
            part.key = NearestKey;
            continue;
        }
        // The ellipsoid (p - m)^T A (p - m) <= k with m = -A^-1 b and k = b^T A^-1 b - c
        // reaches nearest at z = m_z - sqrt(k (A^-1)_zz).
        const Matrix3 adj = Matrix3Adjugate(QuadraticBlock(q));
        const double det = q.m[5] * adj.m[0] + q.m[6] * adj.m[3] + q.m[7] * adj.m[6];
        const Vec3 b{q.m[1], q.m[2], q.m[3]};
        const Vec3 adjB = Matrix3TransformVec3(adj, b);
        const double mz = -adjB.z / det;
        const double k = (b.x * adjB.x + b.y * adjB.y + b.z * adjB.z) / det - q.m[0];
        // (A^-1)_zz is adj.m[8] / det. For a definite A it is positive, so a negative spread means
        // k < 0 and the ellipsoid holds no point.
        const double spread = k * adj.m[8] / det;
        if (spread < 0.0) {
            part.key = FarthestKey;
            continue;
        }
        const double d = (mz - std::sqrt(spread)) / focal;
        // Dividing by the threshold gives exactly 2147483647, so any d above it yields a key that
        // fits in int32. A d that is zero, negative or NaN also lands here.
        if (!(d > depthScale / 2147483647.0)) {
            part.key = NearestKey;
            continue;
        }
        // For example, depthScale 1000, focal 1 and a nearest z of 4 give d = 4 and key 250. A
        // nearer surface at z = 2 gives key 500 and sorts before it.
        part.key = static_cast<std::int32_t>(depthScale / d);
    }
}

void SortPartsByKey(const RenderParts& parts, std::span<std::int32_t> order,
                    std::span<PartKeyPair> scratch) {
    const std::int32_t count = parts.Count();
    ORBELLE_CHECK(order.size() >= static_cast<std::size_t>(count) &&
                  scratch.size() >= static_cast<std::size_t>(count));
    if (count == 0) return;
    for (std::int32_t i = 0; i < count; ++i)
        scratch[static_cast<std::size_t>(i)] = {i, parts.Part(i).key};
    // Comb sort. The gap shrinks by about 1.3 each pass: for 10 parts it runs 7, 5, 4, 3, 2, 1.
    // Equal keys keep no defined order.
    std::int32_t gap = count;
    for (;;) {
        gap = (gap * 10 + 3) / 13;
        if (gap < 1) gap = 1;
        bool swapped = false;
        for (std::int32_t i = 0; i + gap < count; ++i) {
            PartKeyPair& a = scratch[static_cast<std::size_t>(i)];
            PartKeyPair& b = scratch[static_cast<std::size_t>(i + gap)];
            // Swapping when the earlier key is smaller leaves the keys in descending order.
            if (a.key < b.key) {
                std::swap(a, b);
                swapped = true;
            }
        }
        // The sort ends only after a pass at gap 1 makes no swap.
        if (gap == 1 && !swapped) break;
    }
    for (std::int32_t i = 0; i < count; ++i)
        order[static_cast<std::size_t>(i)] = scratch[static_cast<std::size_t>(i)].index;
}

namespace {

// Calls take(p, isLow) for each tangent point of the conic's region K <= 0 along one image axis
// that lies in front of the eye (p its coordinate, centre added; isLow for the low end), until
// take returns false.
template <typename Take>
void ForEachAxisTangent(const SilhouetteConic& k, bool alongY, double centre, Take take) {
    const AxisConic a =
        alongY ? AxisConic{k.kyy, k.kxy, k.kxx, k.ky, k.kx, k.k0, k.frontY, k.frontX, k.frontZ}
               : AxisConic{k.kxx, k.kxy, k.kyy, k.kx, k.ky, k.k0, k.frontX, k.frontY, k.frontZ};
    // With no v^2 term, dK/dv = 0 cannot be solved for v, so no tangent is reported.
    if (a.vv == 0.0) return;
    // Where dK/dv = 0 the extremes of u satisfy k1 u^2 + 2 k2 u + k3 = 0.
    const double k1 = a.uu * a.vv - a.uv * a.uv;
    const double k2 = a.u * a.vv - a.uv * a.v;
    const double k3 = a.c * a.vv - a.v * a.v;
    const double disc = k2 * k2 - k3 * k1;
    if (!(disc > 0.0)) return;
    const double root = std::sqrt(disc);
    // The two roots are q / k1 and k3 / q, a form that avoids cancellation. A zero denominator
    // marks a root at infinity, which is skipped.
    const double q = -(k2 + (k2 >= 0.0 ? root : -root));
    const std::pair<double, double> tangents[2] = {{q, k1}, {k3, q}};
    for (auto [numerator, denominator] : tangents) {
        if (denominator == 0.0) continue;
        // Making the denominator positive lets the isLow test read the sign of k1 u + k2 directly
        // from the product.
        if (denominator < 0.0) {
            numerator = -numerator;
            denominator = -denominator;
        }
        const double u = numerator / denominator;
        const double v = -(a.uv * u + a.v) / a.vv;
        if (!(a.frontU * u + a.frontV * v + a.front0 < 0.0)) continue;
        // isLow holds where (k1 u + k2) vv <= 0, the sign of the tangent quadratic's slope at that
        // root.
        if (!take(u + centre, (denominator * k2 + numerator * k1) * a.vv <= 0.0)) return;
    }
}

}  // namespace

// low and high are written only for tangents that exist and lie in front of the eye, and are left
// alone otherwise.
void ConicAxisExtent(const SilhouetteConic& conic, bool alongY, double centre, double& low,
                     double& high) {
    ForEachAxisTangent(conic, alongY, centre, [&](double p, bool isLow) {
        (isLow ? low : high) = p;
        return true;
    });
}

void ClipSpanToConic(std::int32_t& low, std::int32_t& high, const SilhouetteConic& conic,
                     bool alongY, double centre) {
    ForEachAxisTangent(conic, alongY, centre, [&](double p, bool isLow) {
        if (isLow) {
            // A low tangent past the last pixel centre leaves no pixel, so the span collapses to
            // high and the walk stops.
            if (p > high - 0.5) {
                low = high;
                return false;
            }
            // The bound only tightens, and only by more than half a pixel: with low 0, a tangent
            // at 10.0 moves low to 10, while one at 0.3 leaves it at 0.
            if (p > low + 0.5) low = RoundToIntClamped(p);
        } else {
            if (p < low + 0.5) {
                high = low;
                return false;
            }
            if (p < high - 0.5) high = RoundToIntClamped(p);
        }
        return true;
    });
}

bool ClipRowToConic(std::int32_t& xl, std::int32_t& xh, const SilhouetteConic& k, double y,
                    double centreX) {
    // With no x^2 term (a conic whose axis lies along the rows) the row is linear in x: the
    // cancellation-free roots below give its one root and an infinite one, which is skipped.
    const double b = k.kxy * y + k.kx;
    // Along row y, K(x) = kxx x^2 + 2 b x + c, so its roots are the row's crossings of the
    // outline.
    const double c = (k.kyy * y + 2.0 * k.ky) * y + k.k0;
    const double disc = b * b - c * k.kxx;
    if (!(disc > 0.0)) return false;
    const double s = std::sqrt(disc);
    double roots[2];
    if (b >= 0.0) {
        roots[0] = -(s + b) / k.kxx;
        roots[1] = -c / (s + b);
    } else {
        roots[0] = c / (s - b);
        roots[1] = (s - b) / k.kxx;
    }
    bool isBounded = false;
    for (const double r : roots) {
        if (!std::isfinite(r)) continue;
        // Crossings behind the eye belong to the reflected half of the cone and do not clip.
        if (!(k.frontX * r + k.frontY * y + k.frontZ < 0.0)) continue;
        isBounded = true;
        const double p = r + centreX;
        // Where K falls as x grows, the row enters the region K <= 0, so this root bounds it from
        // below.
        if (k.kxx * r + b <= 0.0) {
            if (p > xh - 0.5) {
                xl = xh;
            } else if (p > xl + 0.5) {
                xl = RoundToIntClamped(p);
            }
        } else {
            if (p < xl + 0.5) {
                xh = xl;
            } else if (p < xh - 0.5) {
                xh = RoundToIntClamped(p);
            }
        }
    }
    // False means no crossing in front of the eye, in which case xl and xh keep their values.
    return isBounded;
}
