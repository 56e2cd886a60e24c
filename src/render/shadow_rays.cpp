/*
 * Answers shadow questions with exact rays rather than light maps. ShadowRayCaster computes, once
 * at construction, an axis-aligned box for each visible part: the overlap of the boxes of its
 * bound and of its ellipsoid surfaces. It builds a median-split tree over these boxes, and
 * IsShadowed walks that tree along the segment from a point to a light, testing each part it
 * reaches with MeetsPart. Parts with no ellipsoid box sit in a separate list that every segment is
 * tested against. CastShadowRaysIntoCells uses CellSurfacePoint to recover each covered pixel of
 * sample buffer 0 as a view-space point, then rewrites the lit bits of the pixel's light mask from
 * these tests.
 */
#include "render/shadow_rays.h"

#include "core/quadric.h"
#include "render/light_map.h"
#include "render/pixel_word.h"
#include "render/q_render.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <utility>

namespace {

// The parts a leaf of the tree holds at most.
constexpr std::int32_t LeafParts = 4;

// A form's terms along the ray p + t d: f(t) = a t^2 + 2 b t + c.
struct AlongRay {
    double a = 0.0, b = 0.0, c = 0.0;

    // For a plane form a stays 0, so AddCrossings takes its linear branch. Otherwise a = d^T M d,
    // where M is the 3x3 block at e[5..7], e[9..11] and e[13..15], the same block EllipsoidBox
    // reads.
    static AlongRay Of(const Matrix4W& form, const Vec3& p, const Vec3& d) {
        const auto& e = form.m;
        const Vec3 g = FormGradient(form, p);
        AlongRay r;
        r.c = e[0] + e[1] * p.x + e[2] * p.y + e[3] * p.z + g.x * p.x + g.y * p.y + g.z * p.z;
        r.b = g.x * d.x + g.y * d.y + g.z * d.z;
        if (!IsPlaneForm(form)) {
            const Vec3 md{e[5] * d.x + e[6] * d.y + e[7] * d.z,
                          e[9] * d.x + e[10] * d.y + e[11] * d.z,
                          e[13] * d.x + e[14] * d.y + e[15] * d.z};
            r.a = d.x * md.x + d.y * md.y + d.z * md.z;
        }
        return r;
    }

    // Horner form of a t^2 + 2 b t + c.
    double At(double t) const { return (a * t + 2.0 * b) * t + c; }

    // Appends the crossings strictly between tMin and tMax.
    void AddCrossings(double tMin, double tMax, std::vector<double>& out) const {
        const auto keep = [&](double t) {
            if (t > tMin && t < tMax) out.push_back(t);
        };
        if (a == 0.0) {
            // Solves 2 b t + c = 0. With b also 0 the form is constant along the ray and has no
            // crossing.
            if (b != 0.0) keep(-c / (2.0 * b));
            return;
        }
        // Uses the reduced discriminant because the middle term is 2 b. The negated test also
        // rejects NaN.
        const double disc = b * b - a * c;
        if (!(disc >= 0.0)) return;
        // Takes the cancellation-free pair of roots c / q and q / a. Example: a = 1, b = -3, c = 5
        // gives disc = 4, q = 5 and roots 1 and 5. A tangent ray (disc = 0) appends the same root
        // twice.
        const double q = -(b + std::copysign(std::sqrt(disc), b));
        if (q != 0.0) {
            keep(c / q);
            keep(q / a);
        } else {
            // q is 0 only when b and disc are both 0, which with a nonzero means c = 0: a double
            // root at 0.
            keep(0.0);
        }
    }
};

// The inverse of a symmetric 3x3 block (row-major), false when it is singular.
bool InvertSymmetric3(const std::array<double, 9>& m, std::array<double, 9>& inverse) {
    // Cofactors of the first row. The inverse below is the adjugate divided by det.
    const double c00 = m[4] * m[8] - m[5] * m[7];
    const double c01 = m[5] * m[6] - m[3] * m[8];
    const double c02 = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    // Rejects a zero, NaN or infinite determinant.
    if (!(std::fabs(det) > 0.0) || !std::isfinite(det)) return false;
    inverse = {c00, m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
               c01, m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
               c02, m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
    for (double& value : inverse) value /= det;
    return true;
}

// True when the segment p + t d, t in [tMin, tMax], meets the box; inverse holds 1 / d.
bool SegmentMeetsBox(const std::array<double, 3>& lo, const std::array<double, 3>& hi,
                     const std::array<double, 3>& origin, const std::array<double, 3>& inverse,
                     double tMin, double tMax) {
    for (std::size_t k = 0; k < 3; ++k) {
        // Slab clipping: each axis narrows [tMin, tMax] to where the segment lies between the two
        // faces.
        double t0 = (lo[k] - origin[k]) * inverse[k];
        double t1 = (hi[k] - origin[k]) * inverse[k];
        if (t0 > t1) std::swap(t0, t1);
        // A direction of zero along the axis gives infinities (or NaN at a face): the segment
        // runs within the slab or outside it.
        if (std::isnan(t0) || std::isnan(t1)) {
            if (origin[k] < lo[k] || origin[k] > hi[k]) return false;
            continue;
        }
        tMin = std::max(tMin, t0);
        tMax = std::min(tMax, t1);
        if (tMin > tMax) return false;
    }
    return true;
}

}  // namespace

// Builds the axis-aligned box of an ellipsoid form. Returns false for a plane, for a block that is
// not positive definite (checked by Sylvester's three leading minors), or when the ellipsoid is
// empty or a point. Example: a sphere of radius 2 at the origin (M = I, l = 0, e0 = -4) gives
// centre 0, k = 4 and half extents of 2.
bool EllipsoidBox(const Matrix4W& form, std::array<double, 3>& lo, std::array<double, 3>& hi) {
    if (IsPlaneForm(form)) return false;
    const auto& e = form.m;
    const std::array<double, 9> block{e[5], e[6], e[7], e[9], e[10], e[11], e[13], e[14], e[15]};
    // Positive definite: the leading minors positive.
    const double minor2 = block[0] * block[4] - block[1] * block[3];
    std::array<double, 9> inverse{};
    if (!(block[0] > 0.0) || !(minor2 > 0.0) || !InvertSymmetric3(block, inverse)) return false;
    const double det = block[0] * (block[4] * block[8] - block[5] * block[7]) -
                       block[1] * (block[3] * block[8] - block[5] * block[6]) +
                       block[2] * (block[3] * block[7] - block[4] * block[6]);
    if (!(det > 0.0)) return false;
    // The centre c = -M^-1 l; the ellipsoid (x - c)^T M (x - c) <= l^T M^-1 l - e0 = k.
    const std::array<double, 3> l{e[1], e[2], e[3]};
    std::array<double, 3> centre{};
    for (std::size_t i = 0; i < 3; ++i) {
        centre[i] =
            -(inverse[3 * i] * l[0] + inverse[3 * i + 1] * l[1] + inverse[3 * i + 2] * l[2]);
    }
    // Since c^T M c = -l . c, the form equals (x - c)^T M (x - c) + e0 + l . c, so the inside is
    // where the quadratic part is below k.
    const double k = -(l[0] * centre[0] + l[1] * centre[1] + l[2] * centre[2]) - e[0];
    if (!(k > 0.0) || !std::isfinite(k)) return false;
    for (std::size_t i = 0; i < 3; ++i) {
        // The half extent along axis i is sqrt(k (M^-1)_ii), grown for rounding.
        const double half = std::sqrt(k * inverse[4 * i]) * (1.0 + 1e-9) + 1e-12;
        lo[i] = centre[i] - half;
        hi[i] = centre[i] + half;
    }
    return true;
}

ShadowRayCaster::ShadowRayCaster(const RenderParts& renderParts) : parts(renderParts) {
    std::vector<Box> boxes;
    for (std::int32_t i = 0; i < parts.Count(); ++i) {
        const RenderPart& part = parts.Part(i);
        // Invisible parts and parts without surfaces never cast.
        if (part.visible == 0 || part.surfaceCount == 0) continue;
        // The part lies within its bound and within each of its ellipsoid surfaces.
        Box box;
        bool isBounded = false;
        // Intersects the running box with each ellipsoid box. Forms that yield no box leave it
        // unchanged.
        const auto narrow = [&](const Matrix4W& form) {
            Box more;
            if (!EllipsoidBox(form, more.lo, more.hi)) return;
            for (std::size_t k = 0; k < 3; ++k) {
                box.lo[k] = isBounded ? std::max(box.lo[k], more.lo[k]) : more.lo[k];
                box.hi[k] = isBounded ? std::min(box.hi[k], more.hi[k]) : more.hi[k];
            }
            isBounded = true;
        };
        narrow(part.bound);
        for (const Matrix4W& form : parts.Surfaces(i)) narrow(form);
        if (isBounded) {
            order.push_back(i);
            boxes.push_back(box);
        } else {
            // None of the forms is an ellipsoid, so IsShadowed tests this part against every
            // segment.
            unbounded.push_back(i);
        }
    }
    if (!order.empty()) {
        // Each leaf holds at least one part, so the tree has at most 2n - 1 nodes for n parts.
        nodes.reserve(2 * order.size());
        Build(boxes, 0, static_cast<std::int32_t>(order.size()));
    }
}

// Lays nodes out in pre-order. A leaf stores its run of order in first and count. An inner node's
// left child is the next node, and its first holds the index of its right child. Returns the
// node's index.
std::int32_t ShadowRayCaster::Build(std::vector<Box>& boxes, std::int32_t first,
                                    std::int32_t count) {
    const auto at = static_cast<std::int32_t>(nodes.size());
    nodes.emplace_back();
    Box all = boxes[static_cast<std::size_t>(first)];
    Box centres{all.lo, all.lo};
    for (std::int32_t i = first; i < first + count; ++i) {
        const Box& b = boxes[static_cast<std::size_t>(i)];
        for (std::size_t k = 0; k < 3; ++k) {
            all.lo[k] = std::min(all.lo[k], b.lo[k]);
            all.hi[k] = std::max(all.hi[k], b.hi[k]);
            const double centre = 0.5 * (b.lo[k] + b.hi[k]);
            centres.lo[k] = i == first ? centre : std::min(centres.lo[k], centre);
            centres.hi[k] = i == first ? centre : std::max(centres.hi[k], centre);
        }
    }
    nodes[static_cast<std::size_t>(at)].box = all;
    if (count <= LeafParts) {
        nodes[static_cast<std::size_t>(at)].first = first;
        nodes[static_cast<std::size_t>(at)].count = count;
        return at;
    }
    // Split at the median along the widest spread of the centres.
    std::size_t axis = 0;
    for (std::size_t k = 1; k < 3; ++k) {
        if (centres.hi[k] - centres.lo[k] > centres.hi[axis] - centres.lo[axis]) axis = k;
    }
    // Indices are absolute within boxes and order. Comparing lo + hi orders by centre without
    // halving.
    std::vector<std::int32_t> index(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) index[static_cast<std::size_t>(i)] = first + i;
    const auto half = static_cast<std::ptrdiff_t>(count / 2);
    std::nth_element(index.begin(), index.begin() + half, index.end(),
                     [&](std::int32_t a, std::int32_t b) {
                         const Box& x = boxes[static_cast<std::size_t>(a)];
                         const Box& y = boxes[static_cast<std::size_t>(b)];
                         return x.lo[axis] + x.hi[axis] < y.lo[axis] + y.hi[axis];
                     });
    std::vector<Box> sortedBoxes;
    std::vector<std::int32_t> sortedParts;
    for (const std::int32_t i : index) {
        sortedBoxes.push_back(boxes[static_cast<std::size_t>(i)]);
        sortedParts.push_back(order[static_cast<std::size_t>(i)]);
    }
    // Writes both arrays back in the same order so boxes[i] stays the box of order[i].
    std::copy(sortedBoxes.begin(), sortedBoxes.end(), boxes.begin() + first);
    std::copy(sortedParts.begin(), sortedParts.end(), order.begin() + first);
    // Example: 9 parts split into 4 (a leaf) and 5, which then splits into 2 and 3.
    const std::int32_t left = count / 2;
    Build(boxes, first, left);
    const std::int32_t right = Build(boxes, first + left, count - left);
    // The left subtree was built directly after this node, at at + 1, so only the right child's
    // index needs storing.
    nodes[static_cast<std::size_t>(at)].first = right;
    return at;
}

// A point is inside a part where every surface form is negative. The sign of each form can change
// only at its crossings, so the midpoint of each interval between sorted crossings stands for the
// whole interval. The bound is not tested here.
bool ShadowRayCaster::MeetsPart(std::int32_t part, const Vec3& p, const Vec3& d, double tMin,
                                double tMax) const {
    const std::span<const Matrix4W> surfaces = parts.Surfaces(part);
    std::array<AlongRay, RenderPartMaxSurfaces> along;
    // Reused per thread so repeated calls avoid allocating.
    thread_local std::vector<double> crossings;
    crossings.clear();
    crossings.push_back(tMin);
    for (std::size_t s = 0; s < surfaces.size(); ++s) {
        along[s] = AlongRay::Of(surfaces[s], p, d);
        along[s].AddCrossings(tMin, tMax, crossings);
    }
    crossings.push_back(tMax);
    // Sorts only the crossings themselves. tMin and tMax already sit at the ends, and every
    // crossing lies strictly between them.
    std::sort(crossings.begin() + 1, crossings.end() - 1);
    // Inside on an interval where every surface is negative at its middle.
    for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
        const double t = 0.5 * (crossings[i] + crossings[i + 1]);
        // Skips empty intervals, such as the repeated root of a tangent ray.
        if (!(crossings[i + 1] > crossings[i])) continue;
        bool isInside = true;
        for (std::size_t s = 0; s < surfaces.size() && isInside; ++s) {
            isInside = along[s].At(t) < 0.0;
        }
        if (isInside) return true;
    }
    return false;
}

// Normalising d makes t a distance, so the segment runs from p to the light at t = length. Returns
// true at the first part found inside.
bool ShadowRayCaster::IsShadowed(const Vec3& p, const Vec3& light) const {
    Vec3 d{light.x - p.x, light.y - p.y, light.z - p.z};
    const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (!(length > 0.0)) return false;
    d = Vec3{d.x / length, d.y / length, d.z / length};
    // Starts the segment slightly off p so the surface p lies on does not shadow it. Example: |p|
    // = 500 gives tMin = 5e-4.
    const double tMin = 1e-6 * std::max(1.0, std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z));
    if (!(length > tMin)) return false;
    for (const std::int32_t part : unbounded) {
        if (MeetsPart(part, p, d, tMin, length)) return true;
    }
    if (nodes.empty()) return false;
    const std::array<double, 3> origin{p.x, p.y, p.z};
    // A zero component gives an infinite inverse, which SegmentMeetsBox handles per axis.
    const std::array<double, 3> inverse{1.0 / d.x, 1.0 / d.y, 1.0 / d.z};
    std::array<std::int32_t, 128> stack{};
    std::size_t top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const Node& node = nodes[static_cast<std::size_t>(stack[--top])];
        if (!SegmentMeetsBox(node.box.lo, node.box.hi, origin, inverse, tMin, length)) continue;
        if (node.count > 0) {
            for (std::int32_t i = node.first; i < node.first + node.count; ++i) {
                if (MeetsPart(order[static_cast<std::size_t>(i)], p, d, tMin, length)) return true;
            }
            continue;
        }
        // Pushes both children, using the pre-order layout from Build.
        const auto self = static_cast<std::int32_t>(&node - nodes.data());
        stack[top++] = self + 1;
        stack[top++] = node.first;
    }
    return false;
}

// Reconstructs the pixel's view-space point from its depth word. It then snaps the point to the
// exact crossing of the pixel's surface with the centre ray when one lies near, and keeps the
// depth-based estimate otherwise.
Vec3 CellSurfacePoint(const QRender& render, const SampleCell& cell, std::int32_t column,
                      std::int32_t row) {
    const RenderLevel& level = render.Level();
    const double u = (column - level.centreX + 0.5) / level.focal;
    const double v = (row - level.centreY + 0.5) / level.focal;
    // z = focal * depthScale / depth, so the point is (u z, v z, z).
    const double z = level.focal * render.castState.depthScale / cell.depth;
    const Vec3 approximate{u * z, v * z, z};
    const PartIndex index = PixelPartIndex(cell.pixel);
    const RenderParts& parts = render.content.parts;
    if (index < 0 || index >= parts.Count()) return approximate;
    const std::span<const Matrix4W> surfaces = parts.Surfaces(index);
    const auto surface = static_cast<std::size_t>(PixelSurface(cell.pixel));
    if (surface >= surfaces.size()) return approximate;
    // The ray from the eye through the pixel centre, t its depth.
    const AlongRay along = AlongRay::Of(surfaces[surface], Vec3{}, Vec3{u, v, 1.0});
    std::vector<double> roots;
    along.AddCrossings(0.0, 1e300, roots);
    double best = z;
    // Accepts only a crossing within 0.1 % of the estimate. Example: at z = 100 a root at 100.04
    // is taken and one at 150 is ignored.
    double bestGap = 1e-3 * z;
    for (const double t : roots) {
        if (std::fabs(t - z) < bestGap) {
            best = t;
            bestGap = std::fabs(t - z);
        }
    }
    return Vec3{u * best, v * best, best};
}

// Does nothing without shadows or without sample buffer 0. Pixels with no surface or no positive
// depth keep their cells.
void CastShadowRaysIntoCells(QRender& render, const ShadowRayCaster& caster) {
    if (!ShadowsActive(render)) return;
    SampleCell* cells = render.SampleBuffer(0);
    if (cells == nullptr) return;
    const RenderLevel& level = render.Level();
    const std::int32_t lights = render.ShadowLightCount();
    std::uint32_t shadowBits = 0;
    // All lit bits of the shadow lights, cleared below before the new ones are set.
    for (std::int32_t i = 0; i < lights; ++i) shadowBits |= LightMaskLitBit(i);
    for (std::int32_t y = 0; y < level.height; ++y) {
        // Rows and columns are offset by one because the cell array has a one-cell border.
        SampleCell* row = cells + static_cast<std::size_t>(y + 1) * level.cellStride + 1;
        for (std::int32_t x = 0; x < level.width; ++x) {
            SampleCell& cell = row[x];
            if ((cell.pixel & PixelIdMask) == 0 || cell.depth <= 0) continue;
            std::uint32_t lit = 0;
            const Vec3 p = CellSurfacePoint(render, cell, x, y);
            for (std::int32_t i = 0; i < lights; ++i) {
                // A light the point does not face keeps its lit bit clear.
                if ((cell.lightMask & LightMaskFacingBit(i)) == 0) continue;
                if (!caster.IsShadowed(p, render.LightSlot(i).source.position)) {
                    lit |= LightMaskLitBit(i);
                }
            }
            // Only the shadow lights' lit bits change. Facing bits and any other bits stay as they
            // were.
            cell.lightMask = (cell.lightMask & ~shadowBits) | lit;
        }
    }
}
