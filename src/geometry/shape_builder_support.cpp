/*
 * Helpers the shape builders share: profile records for the revolution mapping, the shape fields
 * of a part record, the axis of an elongated proxy, the wrap map made on demand, the corners a
 * solid keeps, and circle edges. StraightProfile records feed BuildClosedMapping, which writes
 * three of them into the caller's segments and passes them to BuildMapping; that hands them on
 * only when the part has a mapping object.
 */
#include "geometry/shape_builder_support.h"

#include "core/private_heap.h"
#include "texture/object_tex.h"

#include <algorithm>
#include <cmath>
#include <new>

void SetShape(PartRenderRecord& part, std::int32_t surfaceCount, std::int32_t shapeClass) {
    part.surfaceCount = surfaceCount;
    part.shapeClass = shapeClass;
}

Rtp StraightProfile(double y1, double y2, double r1, double r2, double largest, double slope,
                    ProfilePosition position) {
    Rtp profile;
    profile.y1 = y1;
    profile.y2 = y2;
    profile.r1 = r1;
    profile.r2 = r2;
    profile.maxr = largest;
    profile.a = slope;
    profile.type = static_cast<std::int16_t>(ProfileKind::Straight);
    profile.obs = static_cast<std::int16_t>(position);
    return profile;
}

Rtp EllipticProfile(double yCentre, double y1, double y2, double r1, double r2, double largest,
                    double a, double b) {
    Rtp profile;
    profile.yOffset = yCentre;
    profile.y1 = y1;
    profile.y2 = y2;
    profile.r1 = r1;
    profile.r2 = r2;
    profile.maxr = largest;
    profile.a = a;
    profile.b = b;
    // The kind follows the semi-axes alone: a = 1, b = 2 gives EllipticPolar; a = b = 1 gives
    // Elliptic.
    profile.type =
        static_cast<std::int16_t>(a < b ? ProfileKind::EllipticPolar : ProfileKind::Elliptic);
    profile.obs = static_cast<std::int16_t>(ProfilePosition::Side);
    return profile;
}

void BuildMapping(PartRenderRecord& part, std::span<Rtp> segments, std::size_t count) {
    // Without segments or a mapping object nothing is built. count must not exceed
    // segments.size(), since first(count) requires it.
    if (segments.empty() || part.owned.objectTex == nullptr) return;
    part.owned.objectTex->Build(segments.first(count));
}

void BuildClosedMapping(PartRenderRecord& part, std::span<Rtp> segments, double h, double r1,
                        double r2, double sideSlope) {
    // Fewer than three records cannot hold the outline, so nothing is written or built.
    if (segments.size() < 3) return;
    // Caps are flat (y1 equals y2) and run between radius 0 and the rim, slope 1 at the bottom and
    // -1 at the top; the side's largest radius is the greater rim.
    segments[0] = StraightProfile(-h / 2, -h / 2, 0.0, r1, r1, 1.0, ProfilePosition::BottomCap);
    segments[1] =
        StraightProfile(-h / 2, h / 2, r1, r2, std::max(r1, r2), sideSlope, ProfilePosition::Side);
    segments[2] = StraightProfile(h / 2, h / 2, r2, 0.0, r2, -1.0, ProfilePosition::TopCap);
    BuildMapping(part, segments, 3);
}

Matrix4W UprightCapsule(double h, double radius) {
    return ProxyCapsule(Vec3{0, -h / 2, 0}, Vec3{0, h / 2, 0}, radius);
}

FormAxis LongestAxis(double a, double b, double c) {
    // Ties go to the earlier axis: a = b = c = 1 gives X; a = 1, b = 2, c = 2 gives Y, since c
    // must be strictly larger than b.
    if (c > a && c > b) return FormAxis::Z;
    return a >= b ? FormAxis::X : FormAxis::Y;
}

Vec3 AlongAxis(FormAxis axis, double v) {
    switch (axis) {
        case FormAxis::X:
            return Vec3{v, 0, 0};
        case FormAxis::Y:
            return Vec3{0, v, 0};
        case FormAxis::Z:
            return Vec3{0, 0, v};
    }
    // Reached only for a value outside the three enumerators, giving the zero vector.
    return Vec3{};
}

WrapMapRecord& WrapMapOf(PartRenderRecord& part) {
    if (part.owned.wrapMap == nullptr) {
        // The record is built in PrivateAlloc memory, and wrapMap owns it from here on.
        part.owned.wrapMap.reset(new (PrivateAlloc(sizeof(WrapMapRecord))) WrapMapRecord{});
    }
    return *part.owned.wrapMap;
}

std::vector<Vec3> CornersOnSolid(std::span<const Matrix4W> surfaces,
                                 std::span<const Vec3> corners) {
    // A point on a surface may come out a rounding step outside it: the value over the
    // half-gradient's length, about the distance, is allowed a little above 0.
    constexpr double Slack = 1e-9;
    std::vector<Vec3> kept;
    for (const Vec3& p : corners) {
        bool inside = true;
        for (const Matrix4W& q : surfaces) {
            const auto& m = q.m;
            const Vec3 g{m[1] + m[5] * p.x + m[6] * p.y + m[7] * p.z,
                         m[2] + m[9] * p.x + m[10] * p.y + m[11] * p.z,
                         m[3] + m[13] * p.x + m[14] * p.y + m[15] * p.z};
            const double value = m[0] + m[1] * p.x + m[2] * p.y + m[3] * p.z + Vec3Dot(g, p);
            // The allowance scales with |g|, which is floored at 1e-300 so that a zero gradient
            // still allows only values at or below about 0. A corner is dropped at the first
            // surface that rejects it.
            if (value > Slack * std::max(Vec3Length(g), 1e-300)) {
                inside = false;
                break;
            }
        }
        if (inside) kept.push_back(p);
    }
    return kept;
}

FeatureEdge CircleEdge(std::int32_t surface, std::int32_t otherSurface, double height) {
    FeatureEdge edge{surface, otherSurface, FeatureCurve::TwoCurved};
    // For example, height 2 gives the plane {-1, 0, 0.5, 0}.
    edge.plane = height == 0.0 ? std::array<double, 4>{0, 0, 1, 0}
                               : std::array<double, 4>{-1, 0, 1 / height, 0};
    return edge;
}
