#include "geometry/revolved_solid_builders.h"

#include "core/check.h"
#include "geometry/aux_mapping_profile.h"
#include "geometry/feature_table.h"
#include "geometry/rounded_primitive_builders.h"
#include "geometry/shape_builder_support.h"
#include "geometry/shape_forms.h"
#include "geometry/shape_surface_count.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace {

void SetDiscProxy(PartRenderRecord& part, double radius, double halfHeight) {
    part.collision.kind = ProxyKind::Disc;
    part.collision.form = ProxyDisc(Vec3{radius, 0, 0}, Vec3{-radius, 0, 0}, Z_AXIS, halfHeight);
}

// Inside x^2/a^2 + y^2/b^2 + flare z^2 <= 1 (outside it for a hole): an ellipsoid of third
// semi-axis 1 / sqrt(flare) for a clearly positive flare, a hyperboloid of one sheet of axial
// scale 1 / sqrt(-flare) for a clearly negative one, else an elliptic cylinder along z.
// `m` is the larger of a and b, by which "clearly" is judged.
SurfaceMappingEntry FlaredHead(double a, double b, double flare, double m) {
    const double limit = 0.0016 / (m * m);
    if (flare > limit) {
        return AuxMappingHead(SurfaceMapperKind::Ellipsoid, a, b, 1 / std::sqrt(flare));
    }
    if (flare < -limit) {
        return AuxMappingHead(SurfaceMapperKind::Hyperboloid, a, b, 1 / std::sqrt(-flare));
    }
    return AuxMappingHead(SurfaceMapperKind::EllipticCylinder, a, b, 0);
}

// The rounded cylinder's edges and those of the holes: each hole meets the side and the
// rounding in curves on no plane and the end planes in conics; two holes i < j agree on the
// two planes through the axis that halve the angles between their directions, at
// (theta_i + theta_j) / 2 and a quarter turn on.
void FillHoledSolidEdges(PartRenderRecord& part, std::int32_t holeCount) {
    const std::span<const FeatureEdge> rounded = FeatureTableEdges(*part.owned.features);
    std::vector<FeatureEdge> edges(rounded.begin(), rounded.end());
    for (std::int32_t i = 0; i < holeCount; ++i) {
        const std::int32_t s = 4 + i;
        edges.push_back(FeatureEdge{s, 0, FeatureCurve::SpaceCurve});
        edges.push_back(FeatureEdge{s, 1, FeatureCurve::CurvedPlane});
        edges.push_back(FeatureEdge{s, 2, FeatureCurve::CurvedPlane});
        edges.push_back(FeatureEdge{s, 3, FeatureCurve::SpaceCurve});
        for (std::int32_t j = 0; j < i; ++j) {
            const double half = (i + j) * std::numbers::pi / (2.0 * holeCount);
            const double s0 = std::sin(half);
            const double c0 = std::cos(half);
            FeatureEdge along{s, 4 + j, FeatureCurve::TwoCurved};
            along.plane = {0, c0, 0, -s0};
            FeatureEdge across = along;
            across.plane = {0, s0, 0, c0};
            edges.push_back(along);
            edges.push_back(across);
        }
    }
    FeatureTableFill(part.owned.features, {}, edges);
}

// The warp of a neck's texture (the renderer's first body warp): about the top and the bottom
// of the neck, the middles of the two half turns of its angle, the band swells with the flare,
// W = zeta + p asin(q sin 2 zeta) with zeta = (u - c) + i v. k = 1 makes one half turn the
// warp's period, and s = 1 with m = 0 keeps the ends of each half turn in place, so the
// texture stays whole all round the neck. With p = F / (2 (1 + |F|)) and q = 1/16 the top
// stretches by 1 + p/8 at the waist, growing along the neck towards 1 + 2p; the warp's branch
// points (q sin 2 zeta = +-1) lie beyond |v| = 1.7. A neck of no flare keeps its coordinates:
// its warp is the plain form W = zeta + 0 T of the second stage.
void SetNeckWarp(SurfaceMappingEntry& head, double flare) {
    constexpr std::uint32_t WarpKindOne = 1u << 8;
    constexpr std::uint32_t SecondStage = 0x10000;
    const double p = flare / (2 * (1 + std::fabs(flare)));
    head.warp[0] = 1.0;  // k
    head.warp[1] = 0.0;  // m
    head.warp[2] = p;
    head.warp[3] = flare == 0.0 ? 0.0 : 0.0625;  // q
    head.warp[4] = 1.0;                          // s
    head.warp[5] = 0.0;
    head.kindWord = (head.kindWord & 0xFFu) | WarpKindOne | (flare == 0.0 ? SecondStage : 0u);
}

}  // namespace

void BuildFlaredSolidShape(PartRenderRecord& part, double flare, double k, double r, double rn,
                           double h, std::span<SurfaceMappingEntry> heads) {
    SetShape(part, 3, 7);
    SetDiscProxy(part, r, h);
    const double g = flare >= 0 ? 1 + flare * flare : 1 - flare * flare;
    std::span<Matrix4W> surfaces = part.Surfaces();
    surfaces[0] = FormEllipsoid(r, h / k, r);

    // -1 + y^2/h^2 + (u^2 - g w^2)/rn^2 with u = (x + z)/sqrt(2) and w = (x - z)/sqrt(2):
    // u^2 - g w^2 = (1 - g)(x^2 + z^2)/2 + (1 + g) x z.
    Matrix4W neck;
    neck.m[0] = -1.0;
    neck.m[10] = 1 / (h * h);
    neck.m[5] = neck.m[15] = (1 - g) / (2 * rn * rn);
    FormSetQuadratic(neck, FormAxis::X, FormAxis::Z, (1 + g) / (2 * rn * rn));
    surfaces[1] = neck;
    FormSetQuadratic(neck, FormAxis::X, FormAxis::Z, -(1 + g) / (2 * rn * rn));
    surfaces[2] = neck;

    part.bound.quadric = surfaces[0];
    // Each neck meets the body in a curve on no plane; the two necks agree wherever x z = 0, so
    // they meet in the planes x = 0 and z = 0.
    std::array<FeatureEdge, 4> edges{
        FeatureEdge{1, 0, FeatureCurve::SpaceCurve}, FeatureEdge{2, 0, FeatureCurve::SpaceCurve},
        FeatureEdge{2, 1, FeatureCurve::TwoCurved}, FeatureEdge{2, 1, FeatureCurve::TwoCurved}};
    edges[2].plane = {0, 1, 0, 0};
    edges[3].plane = {0, 0, 0, 1};
    FeatureTableFill(part.owned.features, {}, edges);

    // Each neck in its own frame, turned 45 degrees about y so that u lies on x and the neck's
    // axis w on z (the first neck turned one way, the second the other): u^2/rn^2 + y^2/h^2 -
    // g w^2/rn^2 <= 1, flared by -g / rn^2 along its axis.
    const double half = std::sqrt(0.5);
    SurfaceMappingEntry first = FlaredHead(rn, h, -g / (rn * rn), std::max(rn, h));
    SetNeckWarp(first, flare);
    SurfaceMappingEntry second = first;
    AuxMappingHeadSetAffine(first, Vec3{}, Matrix3{{half, 0, half, 0, 1, 0, -half, 0, half}});
    AuxMappingHeadSetAffine(second, Vec3{}, Matrix3{{half, 0, -half, 0, 1, 0, half, 0, half}});
    const std::array<SurfaceMappingEntry, 2> necks{first, second};
    BuildPartAuxMapping(part, heads, necks, 1, AuxMappingReferenceOf(part.look.outerFlag));
}

void BuildRingShape(PartRenderRecord& part, double outerR, double innerR, double outerH,
                    double flare, double offset) {
    SetShape(part, 2, 3);
    SetDiscProxy(part, outerR, outerH);
    std::span<Matrix4W> surfaces = part.Surfaces();
    surfaces[0] = FormEllipsoid(outerR, outerH, outerR);
    // x^2 + (z - offset)^2 >= innerR^2 + flare^2 y^2.
    Matrix4W hole;
    hole.m[0] = innerR * innerR - offset * offset;
    hole.m[5] = hole.m[15] = -1.0;
    hole.m[10] = flare * flare;
    FormSetLinear(hole, FormAxis::Z, offset);
    surfaces[1] = hole;

    // The hole only takes from the body, so the body holds the ring: an ellipsoid about the
    // body's box (sqrt(2) times its half-sides) is never smaller, and the body is the bound.
    part.bound.quadric = surfaces[0];

    // Centred, the hole meets the body where (x^2 + z^2) is taken out of both: (ro^2/ho^2 +
    // flare^2) y^2 = ro^2 - innerR^2, two circles. Moved off the axis it meets it in one curve on
    // no plane.
    const double level = outerR * outerR - innerR * innerR;
    if (offset != 0.0) {
        const std::array<FeatureEdge, 1> edges{FeatureEdge{1, 0, FeatureCurve::SpaceCurve}};
        FeatureTableFill(part.owned.features, {}, edges);
    } else if (level > 0.0) {
        const double y = std::sqrt(level / (outerR * outerR / (outerH * outerH) + flare * flare));
        const std::array<FeatureEdge, 2> edges{CircleEdge(1, 0, -y), CircleEdge(1, 0, y)};
        FeatureTableFill(part.owned.features, {}, edges);
    } else {
        // The hole takes the whole body: nothing is left to meet.
        FeatureTableFill(part.owned.features, {}, {});
    }
}

void BuildHoledSolidShape(PartRenderRecord& part, double r, double l, double flare, double holeR,
                          double holeH, std::int32_t holeCount, std::span<Rtp> segments,
                          std::span<SurfaceMappingEntry> heads) {
    BuildRoundedCylinderShape(part, r, l, 0.1, 0.1, segments);
    const std::uint32_t holeBits = ((std::uint64_t{1} << holeCount) - 1) << 4;
    SetShape(part, 4 + holeCount, static_cast<std::int32_t>(9 | holeBits));

    // Hole i runs through the axis along (s, 0, c) at theta = i pi / n: outside it
    // 1 - y^2/hh^2 + f (s x + c z)^2 - (c x - s z)^2 / hr^2 <= 0.
    const double f = flare / (r * r);
    const double across = 1 / (holeR * holeR);
    std::span<Matrix4W> surfaces = part.Surfaces();
    for (std::int32_t i = 0; i < holeCount; ++i) {
        const double theta = i * std::numbers::pi / holeCount;
        const double s = std::sin(theta);
        const double c = std::cos(theta);
        Matrix4W hole;
        hole.m[0] = 1.0;
        hole.m[10] = -1 / (holeH * holeH);
        hole.m[5] = s * s * f - c * c * across;
        hole.m[15] = c * c * f - s * s * across;
        FormSetQuadratic(hole, FormAxis::X, FormAxis::Z, c * s * (across + f));
        surfaces[static_cast<std::size_t>(4 + i)] = hole;
    }
    FillHoledSolidEdges(part, holeCount);

    // Hole i in its own frame x' = c x - s z, y' = -y, z' = s x + c z, its axis on z'.
    if (part.owned.auxTex == nullptr || heads.empty()) return;
    ORBELLE_CHECK(holeCount >= 0 && holeCount <= HoledSolidMaxHoles);
    std::array<SurfaceMappingEntry, HoledSolidMaxHoles> holeHeads;
    const auto count = static_cast<std::size_t>(holeCount);
    for (std::size_t i = 0; i < count; ++i) {
        const double theta = static_cast<double>(i) * std::numbers::pi / holeCount;
        const double s = std::sin(theta);
        const double c = std::cos(theta);
        holeHeads[i] = FlaredHead(holeR, holeH, -f, std::max(holeR, holeH));
        AuxMappingHeadSetAffine(holeHeads[i], Vec3{}, Matrix3{{c, 0, -s, 0, -1, 0, s, 0, c}});
    }
    BuildPartAuxMapping(part, heads, std::span(holeHeads).first(count), 4, {});
}
