// Boundary lines, the kernel's weights and the ray probe, against values worked out by hand.

#include "render/edge_lines.h"

#include "core/crt_random.h"
#include "core/quadric.h"
#include "render/convex_part_edges.h"
#include "render/edge_curves.h"
#include "render/edge_lines_internal.h"
#include "render/map_part_solids.h"
#include "render/q_render.h"
#include "render/ray_probe.h"
#include "render/remembered_shadow_reach.h"
#include "render/shadow_edge_curves.h"
#include "support/quadric_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using quadric_parts::PlaneForm;
using quadric_parts::Scaled;
using quadric_parts::SphereForm;

// A 64 x 64 frame about its centre.
void SetSmallFrame(QRender& render) {
    render.frameSettings.renderWidth = render.frameSettings.renderHeight = 64;
    render.frameSettings.centreX = render.frameSettings.centreY = 32.0;
    render.frameSettings.focalScale = 0.4;
    render.BuildLevelTable();
}

// Part 0 a ball of radius 1 about (0, 0, 10), part 1 a wall (placed by PlaceWall).
void AddBallAndWall(QRender& render) {
    const Matrix4W ball = SphereForm({0, 0, 10}, 1);
    render.content.parts.AddPart(1);
    render.content.parts.SetViewForms(0, std::span<const Matrix4W>(&ball, 1), ball);
    render.content.parts.AddPart(2);
}

// Part 1 becomes a wall 5 deep whose face z = z looks at the eye.
void PlaceWall(QRender& render, double z) {
    const std::array<Matrix4W, 2> wall{PlaneForm({0, 0, -1}, -z), PlaneForm({0, 0, 1}, z + 5)};
    render.content.parts.SetViewForms(1, wall, SphereForm({0, 0, z}, 100));
}

// A cell of part's first surface at depth word 1000.
SampleCell DepthCell(std::int32_t part) {
    SampleCell cell;
    cell.pixel = PixelIdOf(part, 0);
    cell.depth = 1000;
    return cell;
}

// A number drawn evenly from low to high.
double Uniform(double low, double high) {
    return low + (high - low) * CrtRand() / static_cast<double>(CrtRandMax);
}

double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Whether two builds gave the same lines, to the bit and in the same order.
::testing::AssertionResult HaveTheSameLines(const EdgeScratch& got, const EdgeScratch& want) {
    if (got.lines.size() != want.lines.size()) {
        return ::testing::AssertionFailure()
               << got.lines.size() << " lines against " << want.lines.size();
    }
    for (std::size_t k = 0; k < want.lines.size(); ++k) {
        const EdgeLine& m = got.lines[k];
        const EdgeLine& e = want.lines[k];
        if (!(m.surfaceA == e.surfaceA && m.surfaceB == e.surfaceB && m.a == e.a && m.b == e.b &&
              m.d == e.d && m.depth == e.depth)) {
            return ::testing::AssertionFailure() << "line " << k << " differs";
        }
    }
    return ::testing::AssertionSuccess();
}

// Three unit axes at right angles, turned at random.
std::array<Vec3, 3> RandomAxes() {
    std::array<Vec3, 3> axes;
    for (std::size_t k = 0; k < 3; ++k) {
        Vec3 a{Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
        for (std::size_t j = 0; j < k; ++j) {
            const double along = Dot(a, axes[j]);
            a = Vec3{a.x - along * axes[j].x, a.y - along * axes[j].y, a.z - along * axes[j].z};
        }
        Vec3Normalize(a);
        axes[k] = a;
    }
    return axes;
}

// A box about centre with half sides half along three axes turned at random, 50 to 110 pixels
// across at depth 9 to 11 in the small frame, made part 0 of the renderer (its only part).
struct TurnedBox {
    Vec3 centre;
    std::array<Vec3, 3> axes;
    std::array<double, 3> half{};
    // Face 2 k + 0 looks along axis k, face 2 k + 1 against it; the eye lies outside a face (the
    // face looks at it) where its offset is below zero.
    std::array<double, 6> offsets{};
};

TurnedBox PlaceTurnedBox(QRender& render) {
    TurnedBox box;
    box.centre = Vec3{Uniform(-0.3, 0.3), Uniform(-0.3, 0.3), Uniform(9, 11)};
    box.axes = RandomAxes();
    box.half = {Uniform(0.6, 1.4), Uniform(0.6, 1.4), Uniform(0.6, 1.4)};
    std::array<Matrix4W, 6> faces;
    for (std::size_t f = 0; f < 6; ++f) {
        const Vec3 a = box.axes[f / 2];
        const Vec3 n = f % 2 == 0 ? a : Vec3{-a.x, -a.y, -a.z};
        box.offsets[f] = Dot(n, box.centre) + box.half[f / 2];
        faces[f] = PlaneForm(n, box.offsets[f]);
    }
    render.content.parts.Clear();
    render.content.parts.AddPart(6);
    render.content.parts.SetViewForms(0, faces, SphereForm(box.centre, 3));
    return box;
}

// Places a turned box for each of trials passes (kept's pass numbered after it), then calls
// placed(box), and visit(box, x, y) for pixels normalised points within 60 pixels of its centre.
template <typename Placed, typename Visit>
void ForPixelsAboutTurnedBoxes(QRender& render, EdgeScratch& kept, std::int32_t trials,
                               std::int32_t pixels, const Placed& placed, const Visit& visit) {
    const double focal = render.Level().focal;
    for (std::int32_t trial = 0; trial < trials; ++trial) {
        const TurnedBox box = PlaceTurnedBox(render);
        placed(box);
        kept.pass.viewTermsPass = static_cast<std::uint64_t>(trial) + 1;
        for (std::int32_t pixel = 0; pixel < pixels; ++pixel) {
            const double x = box.centre.x / box.centre.z + Uniform(-60, 60) / focal;
            const double y = box.centre.y / box.centre.z + Uniform(-60, 60) / focal;
            SCOPED_TRACE("trial " + std::to_string(trial) + " pixel " + std::to_string(pixel));
            visit(box, x, y);
        }
    }
}

TEST(EdgeKernel, WeightsOfStraightEdgesAtKnownOffsets) {
    // The kernel 0.75 (1 - t^2) over t = x / 0.9: the far side of an edge at offset s weighs
    // the kernel's mass beyond s, 0.5 - (0.75 u - 0.25 u^3) with u = s / 0.9.
    struct Case {
        double offset;
        double farSide;
    };
    const Case cases[] = {{0.0, 0.5},
                          {0.45, 0.15625},
                          {-0.45, 0.84375},
                          {0.9, 0.0},
                          {-0.9, 1.0},
                          {1.5, 0.0},
                          {0.225, 0.5 - (0.1875 - 0.25 / 64.0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset));
        EXPECT_NEAR(EdgeKernelWeight(c.offset, EdgeFilterRadius), c.farSide, 1e-12);
        EXPECT_NEAR(EdgeKernelWeight(-EdgeFilterRadius, c.offset) +
                        EdgeKernelWeight(c.offset, EdgeFilterRadius),
                    1.0, 1e-12);
    }
    // A line past the sliver share, which the footprint is not cut at, takes off less than
    // 0.75 % of the kernel (under two levels of 255).
    EXPECT_LT(EdgeKernelWeight(EdgeSliverShare * EdgeFilterRadius, EdgeFilterRadius), 0.0075);
}

TEST(EdgeConic, ReducesToTheLinesNearThePixel) {
    EdgeLineFit fits[2];
    // A conic with no quadratic part is the line 2 D x + 2 E y + G = 0: d = -G / (2 n).
    ASSERT_EQ(ReduceConicToLines(0, 0, 0, 3, 4, 2, 0.9, fits), 1);
    EXPECT_NEAR(fits[0].a, 0.6, 1e-12);
    EXPECT_NEAR(fits[0].b, 0.8, 1e-12);
    EXPECT_NEAR(fits[0].d, -0.2, 1e-12);
    // The same line 0.9 pixel or more from the centre is not kept.
    EXPECT_EQ(ReduceConicToLines(0, 0, 0, 3, 4, -9, 0.9, fits), 0);
    // Quadratic terms of -0 are no quadratic part either; a line of no finite normal is none.
    ASSERT_EQ(ReduceConicToLines(-0.0, -0.0, -0.0, 3, 4, 2, 0.9, fits), 1);
    EXPECT_NEAR(fits[0].d, -0.2, 1e-12);
    EXPECT_EQ(ReduceConicToLines(0, 0, 0, INFINITY, 4, 2, 0.9, fits), 0);
    EXPECT_EQ(ReduceConicToLines(0, 0, 0, 0, 0, 0, 0.9, fits), 0);
    // A circle of radius 10 about (10.3, 0): x^2 + y^2 + 20.6 x + 6.09 = 0 crosses the x axis
    // at -0.3, and its tangent there is the line x = -0.3.
    ASSERT_EQ(ReduceConicToLines(1, 0, 1, 10.3, 0, 10.3 * 10.3 - 100, 0.9, fits), 1);
    EXPECT_NEAR(fits[0].a * fits[0].d, -0.3, 1e-9);
    EXPECT_NEAR(std::fabs(fits[0].a), 1.0, 1e-12);
    // A circle far from the pixel yields nothing.
    EXPECT_EQ(ReduceConicToLines(1, 0, 1, 20, 0, 300, 0.9, fits), 0);
    // The ellipse x^2 + y^2 / 2 = 1/4 about the centre bends too much for one line: two,
    // across its longer axis's crossings x = +-0.5.
    ASSERT_EQ(ReduceConicToLines(1, 0, 0.5, 0, 0, -0.25, 0.9, fits), 2);
    EXPECT_NEAR(std::fabs(fits[0].a), 1.0, 1e-12);
    EXPECT_NEAR(std::fabs(fits[0].d), 0.5, 1e-12);
    EXPECT_NEAR(std::fabs(fits[1].d), 0.5, 1e-12);
    EXPECT_NEAR(fits[0].a * fits[1].a + fits[0].b * fits[1].b, 1.0, 1e-12);
    EXPECT_LT(fits[0].d * fits[1].d, 0.0);
}

TEST(RayProbe, FindsWhereTheRayEntersThePart) {
    // A box 2 <= z <= 4, 1 <= x <= 3, |y| <= 1 beside the axis, and a sphere of radius 1
    // about (2, 0, 6) behind it.
    const std::array<Matrix4W, 6> box{PlaneForm({0, 0, -1}, -2), PlaneForm({0, 0, 1}, 4),
                                      PlaneForm({1, 0, 0}, 3),   PlaneForm({-1, 0, 0}, -1),
                                      PlaneForm({0, 1, 0}, 1),   PlaneForm({0, -1, 0}, 1)};
    RenderParts parts;
    parts.AddPart(6);
    parts.SetViewForms(0, box, SphereForm({2, 0, 3}, 3));
    parts.AddPart(1);
    const Matrix4W sphere = SphereForm({2, 0, 6}, 1);
    parts.SetViewForms(1, std::span<const Matrix4W>(&sphere, 1), sphere);
    const SurfaceGroups none;
    struct Case {
        double u, v;
        std::int32_t part;
        std::uint32_t id;
        double depth;
    };
    // The box through its front face at depth 2 and through its side x = 1 (at u = 0.4,
    // depth 2.5); the sphere on its centre's ray, (10 / 9) t^2 - (40 / 3) t + 39 = 0; rays
    // that miss.
    const Case cases[] = {{1.0, 0.0, 0, PixelIdOf(0, 0), 2.0},
                          {0.4, 0.1, 0, PixelIdOf(0, 3), 2.5},
                          {0.0, 0.0, 0, 0, 1e100},
                          {1.0 / 3.0, 0.0, 1, PixelIdOf(1, 0), 6.0 - std::sqrt(0.9)},
                          {0.0, 0.0, 1, 0, 1e100}};
    for (const Case& c : cases) {
        SCOPED_TRACE("part " + std::to_string(c.part) + " ray (" + std::to_string(c.u) + ", " +
                     std::to_string(c.v) + ")");
        RayHit hit;
        EXPECT_EQ(ProbeRay(parts.Surfaces(c.part), c.part, c.u, c.v, none, hit), c.id != 0);
        EXPECT_EQ(hit.id, c.id);
        EXPECT_NEAR(hit.depth, c.depth, 1e-9 * c.depth);
    }
    // On the sphere's ray the box, at depth 3, is nearer: it is kept whichever comes first.
    for (const std::int32_t first : {0, 1}) {
        RayHit hit;
        ProbeRay(parts.Surfaces(first), first, 1.0 / 3.0, 0.0, none, hit);
        ProbeRay(parts.Surfaces(1 - first), 1 - first, 1.0 / 3.0, 0.0, none, hit);
        EXPECT_EQ(hit.id, PixelIdOf(0, 3)) << "first " << first;
        EXPECT_NEAR(hit.depth, 3.0, 1e-12);
    }
}

TEST(RayProbe, EntersAtTheLastOfEqualCrossingsAndNeverFromInside) {
    // The box 2 <= z <= 4, 1 <= x <= 3, |y| <= 1 with its planes in two orders; a box about
    // the eye; the outside of the ball of radius 1 about (0, 0, 6), which holds the eye.
    const auto z2 = PlaneForm({0, 0, -1}, -2), z4 = PlaneForm({0, 0, 1}, 4);
    const auto x3 = PlaneForm({1, 0, 0}, 3), x1 = PlaneForm({-1, 0, 0}, -1);
    const auto y1 = PlaneForm({0, 1, 0}, 1), y0 = PlaneForm({0, -1, 0}, 1);
    RenderParts parts;
    const auto add = [&parts](std::span<const Matrix4W> forms) {
        parts.SetViewForms(parts.AddPart(static_cast<std::int32_t>(forms.size())), forms,
                           SphereForm({0, 0, 0}, 100));
    };
    add(std::array<Matrix4W, 6>{z2, z4, x3, x1, y1, y0});
    add(std::array<Matrix4W, 6>{x3, z4, x1, y1, y0, z2});
    add(std::array<Matrix4W, 6>{PlaneForm({0, 0, 1}, 1), PlaneForm({0, 0, -1}, 1),
                                PlaneForm({1, 0, 0}, 1), PlaneForm({-1, 0, 0}, 1),
                                PlaneForm({0, 1, 0}, 1), PlaneForm({0, -1, 0}, 1)});
    add(std::array<Matrix4W, 1>{Scaled(SphereForm({0, 0, 6}, 1), -1.0)});
    const SurfaceGroups none;
    struct Case {
        double u;
        std::int32_t part;
        std::uint32_t id;
        double depth;
    };
    // At u = 0.5 the ray meets x = 1 and z = 2 both at depth 2: it enters on the later of the
    // two surfaces. At u = 1.5 it leaves through x = 3 where it meets z = 2: it enters there
    // when z = 2 comes first, and misses when x = 3 does. From inside the box about the eye no
    // ray enters; the outside of the ball is entered again where the ray leaves the ball.
    const Case cases[] = {{0.5, 0, PixelIdOf(0, 3), 2.0},
                          {1.5, 0, PixelIdOf(0, 0), 2.0},
                          {0.5, 1, PixelIdOf(1, 5), 2.0},
                          {1.5, 1, 0, 1e100},
                          {0.0, 2, 0, 1e100},
                          {0.0, 3, PixelIdOf(3, 0), 7.0},
                          {1.0, 3, 0, 1e100}};
    for (const Case& c : cases) {
        SCOPED_TRACE("part " + std::to_string(c.part) + " u " + std::to_string(c.u));
        RayHit hit;
        EXPECT_EQ(ProbeRay(parts.Surfaces(c.part), c.part, c.u, 0.0, none, hit), c.id != 0);
        EXPECT_EQ(hit.id, c.id);
        EXPECT_NEAR(hit.depth, c.depth, 1e-12 * c.depth);
        // The boxes' planes sorted for a footprint's probes keep the ties.
        BoxProbe box;
        if (!BoxProbe::Of(parts.Surfaces(c.part), box)) continue;
        RayHit boxHit;
        EXPECT_EQ(box.Probe(c.part, c.u, 0.0, none, boxHit), c.id != 0);
        EXPECT_EQ(boxHit.id, hit.id);
        EXPECT_EQ(boxHit.depth, hit.depth);
    }
}

TEST(RayProbe, BoxesAndBallsAnswerAsTheWalkOverAllCrossings) {
    // A part of planes alone or of one quadric is probed without the sorted walk, and a part of
    // planes then a quadric (a ball cut by planes) starts as one of planes alone. The same part
    // with a far sphere about the eye put first (the eye inside it, its one crossing far past
    // the part) takes the walk from its first surface, and must give the same hit to the bit,
    // on the surface one index on. A part of planes alone gives the same hit again through its
    // planes sorted for a footprint's probes (BoxProbe); no other part takes that probe.
    CrtSrand(11);
    const auto uniform = [](double low, double high) {
        return low + (high - low) * CrtRand() / static_cast<double>(CrtRandMax);
    };
    const Matrix4W far = SphereForm({0, 0, 0}, 1000);
    const SurfaceGroups none;
    for (std::int32_t trial = 0; trial < 400; ++trial) {
        std::vector<Matrix4W> forms;
        const Vec3 centre{uniform(-3, 3), uniform(-3, 3), uniform(6, 14)};
        if (trial % 4 < 2) {
            // A convex solid of 4 to 8 planes about the centre; one in two cut by a ball.
            const auto planes = static_cast<std::int32_t>(uniform(4, 8.99));
            for (std::int32_t k = 0; k < planes; ++k) {
                Vec3 n{uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)};
                Vec3Normalize(n);
                forms.push_back(
                    PlaneForm(n, n.x * centre.x + n.y * centre.y + n.z * centre.z + 1.5));
            }
            if (trial % 4 == 1) forms.push_back(SphereForm(centre, uniform(1.2, 2.5)));
        } else {
            // A ball, or (one in two) its outside.
            forms.push_back(Scaled(SphereForm(centre, uniform(0.5, 3)), trial % 4 == 2 ? 1 : -1));
        }
        std::vector<Matrix4W> walked{far};
        walked.insert(walked.end(), forms.begin(), forms.end());
        for (Matrix4W& form : forms) ConditionQuadric(form);
        for (Matrix4W& form : walked) ConditionQuadric(form);
        BoxProbe box;
        const bool isBox = BoxProbe::Of(forms, box);
        ASSERT_EQ(isBox, trial % 4 == 0) << "trial " << trial;
        for (std::int32_t ray = 0; ray < 40; ++ray) {
            const double u = centre.x / centre.z + uniform(-0.3, 0.3);
            const double v = centre.y / centre.z + uniform(-0.3, 0.3);
            SCOPED_TRACE("trial " + std::to_string(trial) + " ray " + std::to_string(ray));
            RayHit quick, full;
            const bool entersQuick = ProbeRay(forms, 4, u, v, none, quick);
            ASSERT_EQ(entersQuick, ProbeRay(walked, 4, u, v, none, full));
            ASSERT_EQ(quick.id, entersQuick ? full.id - 1 : 0u);
            ASSERT_EQ(quick.depth, full.depth);
            if (!isBox) continue;
            RayHit boxHit;
            ASSERT_EQ(box.Probe(4, u, v, none, boxHit), entersQuick);
            ASSERT_EQ(boxHit.id, quick.id);
            ASSERT_EQ(boxHit.depth, quick.depth);
        }
    }
}

TEST(EdgeCurves, CoincidentSurfacesOfOneGroupMakeNoLine) {
    // Two boxes whose front faces meet on the ray through the pixel centre, one of them turned
    // by a rounding's worth: their faces cross there unless they share a surface group.
    QRender render;
    SetSmallFrame(render);
    for (const double tilt : {1e-6, 0.0}) {
        const std::array<Matrix4W, 5> box{PlaneForm({-tilt, 0, -1}, -10), PlaneForm({1, 0, 0}, 5),
                                          PlaneForm({-1, 0, 0}, 5), PlaneForm({0, 1, 0}, 5),
                                          PlaneForm({0, -1, 0}, 5)};
        const std::int32_t index = render.content.parts.AddPart(5);
        render.content.parts.SetViewForms(index, box, SphereForm({0, 0, 10}, 20));
    }
    const std::array<std::int32_t, 2> parts{0, 1};
    const std::uint32_t faceA = PixelIdOf(0, 0), faceB = PixelIdOf(1, 0);
    std::vector<std::uint16_t> groups(faceB + 1, 0);
    const auto facesMeet = [&] {
        EdgeScratch scratch;
        BuildEdgeCurves(render, scratch, parts, 0.5 / 400.0, 0.5 / 400.0);
        return std::any_of(scratch.lines.begin(), scratch.lines.end(), [&](const EdgeLine& l) {
            return (l.surfaceA == faceA && l.surfaceB == faceB) ||
                   (l.surfaceA == faceB && l.surfaceB == faceA);
        });
    };
    EXPECT_TRUE(facesMeet());
    groups[faceA] = groups[faceB] = 7;
    render.content.slotTable = groups.data();
    render.content.slotTableEntries = groups.size();
    EXPECT_FALSE(facesMeet());
}

TEST(EdgeCurves, EveryEdgeOfABoxCrossingTheFootprintIsALineUnlessHidden) {
    // Boxes turned at random, 50 to 110 pixels across at depth 9 to 11: an edge with a
    // face towards the eye whose projection crosses a pixel's footprint well inside its ends
    // is a line of the pixel between its two faces, at the projected edge's distance; an edge
    // between two faces turned away, which a ray through it meets the box before, is none. The
    // same from the box's seen edges (BuildEdgeCurves), from the pairs of its faces
    // (BuildEdgeCurvesIn) and in a light's map whose light stands at the eye (the identity
    // carries pixels to its cells), where the lines are the shadow's: there an edge between two
    // faces towards the light is none either, since the box shadows both sides of it alike.
    QRender render;
    SetSmallFrame(render);
    const double focal = render.Level().focal;
    CrtSrand(5);
    const auto along = [](const Vec3& p, double k, const Vec3& a) {
        return Vec3{p.x + k * a.x, p.y + k * a.y, p.z + k * a.z};
    };
    std::int32_t found = 0;
    std::int32_t hidden = 0;
    std::int32_t inside = 0;
    for (std::int32_t trial = 0; trial < 80; ++trial) {
        const TurnedBox box = PlaceTurnedBox(render);
        const Vec3& c = box.centre;
        const auto& axes = box.axes;
        const auto& half = box.half;
        const auto& offsets = box.offsets;
        const std::array<std::int32_t, 1> parts{0};
        for (std::int32_t pixel = 0; pixel < 40; ++pixel) {
            const double x = c.x / c.z + Uniform(-3, 3) / focal;
            const double y = c.y / c.z + Uniform(-3, 3) / focal;
            for (const std::int32_t way : {0, 1, 2}) {
                const bool isMap = way == 2;
                const std::array<double, 4> identity{1.0, 0.0, 0.0, 1.0};
                EdgeScratch scratch;
                if (way == 0) {
                    BuildEdgeCurves(render, scratch, parts, x, y);
                } else {
                    BuildEdgeCurvesIn(
                        render, EdgeSpace{render.content.parts, focal, isMap ? &identity : nullptr},
                        scratch, parts, x, y);
                }
                for (std::size_t f = 0; f < 6; ++f) {
                    for (std::size_t g = f + 2 - f % 2; g < 6; ++g) {
                        // A face looks at the eye where the eye lies outside it.
                        const bool isTurnedAway = offsets[f] > 0.0 && offsets[g] > 0.0;
                        const bool isInsideShadow = isMap && offsets[f] < 0.0 && offsets[g] < 0.0;
                        const std::size_t third = 3 - f / 2 - g / 2;
                        const Vec3 mid =
                            along(along(c, f % 2 == 0 ? half[f / 2] : -half[f / 2], axes[f / 2]),
                                  g % 2 == 0 ? half[g / 2] : -half[g / 2], axes[g / 2]);
                        const Vec3 p0 = along(mid, -half[third], axes[third]);
                        const Vec3 p1 = along(mid, half[third], axes[third]);
                        // The projected edge in pixels about the pixel centre.
                        const double x0 = (p0.x / p0.z - x) * focal, y0 = (p0.y / p0.z - y) * focal;
                        const double x1 = (p1.x / p1.z - x) * focal, y1 = (p1.y / p1.z - y) * focal;
                        const double dx = x1 - x0, dy = y1 - y0;
                        const double length2 = dx * dx + dy * dy;
                        const double t = -(x0 * dx + y0 * dy) / length2;
                        const double distance = std::fabs(x0 * dy - y0 * dx) / std::sqrt(length2);
                        if (!(t > 0.2 && t < 0.8 && distance < 0.8)) continue;
                        SCOPED_TRACE("trial " + std::to_string(trial) + " pixel " +
                                     std::to_string(pixel) + " faces " + std::to_string(f) + ", " +
                                     std::to_string(g) + " way " + std::to_string(way));
                        const std::uint32_t a = PixelIdOf(0, static_cast<std::int32_t>(f));
                        const std::uint32_t b = PixelIdOf(0, static_cast<std::int32_t>(g));
                        const auto line = std::find_if(
                            scratch.lines.begin(), scratch.lines.end(), [&](const auto& l) {
                                return (l.surfaceA == a && l.surfaceB == b) ||
                                       (l.surfaceA == b && l.surfaceB == a);
                            });
                        if (isTurnedAway) {
                            // The ray through the edge's point at t meets the box well before it.
                            const Vec3 p =
                                along(p0, t, Vec3{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z});
                            RayHit hit;
                            ASSERT_TRUE(ProbeRay(render.content.parts.Surfaces(0), 0, p.x / p.z,
                                                 p.y / p.z, SurfaceGroups{}, hit));
                            ASSERT_LT(hit.depth, p.z * (1.0 - 1e-9));
                            EXPECT_EQ(line, scratch.lines.end());
                            ++hidden;
                            continue;
                        }
                        if (isInsideShadow) {
                            EXPECT_EQ(line, scratch.lines.end());
                            ++inside;
                            continue;
                        }
                        ASSERT_NE(line, scratch.lines.end());
                        EXPECT_NEAR(std::fabs(line->d), distance, 1e-6);
                        ++found;
                    }
                }
            }
        }
    }
    // Enough edges crossed a footprint for the test to say something.
    EXPECT_GT(found, 180);
    EXPECT_GT(hidden, 60);
    EXPECT_GT(inside, 20);
}

TEST(EdgeCurves, ABoxsSeenEdgesGiveItsFacePairsLinesAwayFromItsCorners) {
    // Turned boxes, a pass each with the part's forms changed between passes, alone and with a
    // ball before a part of them or through them (a pixel of both parts, apart in depth or not):
    // the lines a pixel takes from the box's
    // seen edges (BuildEdgeCurves, the edges kept through the pass, those the ball covers left
    // out) are those of the pairs of its faces (BuildEdgeCurvesIn, the ball probed as another
    // part), d within 1e-9 pixels and depth within 1e-9 of itself, but within 2.5 pixels of a
    // corner of the box, where the pairs keep a line up to a pixel and a half past it (at its
    // point nearest the pixel centre) and the edges only while the stretch seen reaches the
    // footprint (at the stretch's end). The ball's lines are the same in both. A ball is no part
    // of planes alone.
    QRender render;
    SetSmallFrame(render);
    const double focal = render.Level().focal;
    CrtSrand(11);
    EdgeScratch kept;
    // The ball: none, before the box (the parts lie apart in depth), through the box.
    for (const double ballDepth : {0.0, -5.0, 0.5}) {
        const bool withBall = ballDepth != 0.0;
        SCOPED_TRACE("ball at " + std::to_string(ballDepth));
        std::int32_t compared = 0;
        const std::vector<std::int32_t> parts =
            withBall ? std::vector<std::int32_t>{0, 1} : std::vector<std::int32_t>{0};
        const auto placeBall = [&](const TurnedBox& box) {
            if (!withBall) return;
            const Vec3 at{box.centre.x + 0.08 * box.centre.z, box.centre.y,
                          box.centre.z + ballDepth};
            const Matrix4W ball = SphereForm(at, Uniform(0.4, 0.8));
            render.content.parts.AddPart(1);
            render.content.parts.SetViewForms(1, std::span<const Matrix4W>(&ball, 1), ball);
        };
        ForPixelsAboutTurnedBoxes(
            render, kept, 60, 100, placeBall, [&](const TurnedBox& box, double x, double y) {
                double nearestCorner = 1e300;
                for (std::int32_t k = 0; k < 8; ++k) {
                    Vec3 p = box.centre;
                    for (std::size_t a = 0; a < 3; ++a) {
                        const double side = (k >> a & 1) != 0 ? box.half[a] : -box.half[a];
                        p = Vec3{p.x + side * box.axes[a].x, p.y + side * box.axes[a].y,
                                 p.z + side * box.axes[a].z};
                    }
                    nearestCorner = std::min(nearestCorner, std::hypot((p.x / p.z - x) * focal,
                                                                       (p.y / p.z - y) * focal));
                }
                kept.lines.clear();
                BuildEdgeCurves(render, kept, parts, x, y);
                EdgeScratch pairs;
                BuildEdgeCurvesIn(render, EdgeSpace{render.content.parts, focal, nullptr}, pairs,
                                  parts, x, y);
                const auto matches = [](const EdgeLine& p, const EdgeLine& q) {
                    return (p.surfaceA == q.surfaceA && p.surfaceB == q.surfaceB) ||
                           (p.surfaceA == q.surfaceB && p.surfaceB == q.surfaceA);
                };
                for (const EdgeLine& line : kept.lines) {
                    EXPECT_EQ(line.kind, EdgeKindSurface);
                    if (PixelPartIndex(line.surfaceA) != 0 || PixelPartIndex(line.surfaceB) != 0) {
                        // A line of the ball (where it meets a face, in two lines at most): the
                        // same in both, to the bit.
                        EXPECT_TRUE(std::any_of(
                            pairs.lines.begin(), pairs.lines.end(), [&](const EdgeLine& l) {
                                return matches(l, line) && l.a == line.a && l.b == line.b &&
                                       l.d == line.d && l.depth == line.depth;
                            }));
                        continue;
                    }
                    const auto other =
                        std::find_if(pairs.lines.begin(), pairs.lines.end(),
                                     [&](const EdgeLine& l) { return matches(l, line); });
                    if (other == pairs.lines.end()) {
                        EXPECT_LT(nearestCorner, 2.5);
                        continue;
                    }
                    // The same line, its normal either way.
                    const double sign = line.a * other->a + line.b * other->b;
                    EXPECT_NEAR(std::fabs(sign), 1.0, 1e-9);
                    EXPECT_NEAR(line.d, sign * other->d, 1e-9);
                    // Away from the corners the point nearest the pixel centre lies on the edge.
                    if (nearestCorner >= 2.5) {
                        EXPECT_NEAR(line.depth, other->depth, 1e-9 * other->depth);
                    }
                    ++compared;
                }
                for (const EdgeLine& line : pairs.lines) {
                    const bool isListed =
                        std::any_of(kept.lines.begin(), kept.lines.end(),
                                    [&](const EdgeLine& l) { return matches(l, line); });
                    if (!isListed) {
                        EXPECT_LT(nearestCorner, 2.5);
                    }
                }
            });
        EXPECT_GT(compared, 250);
    }
    const Matrix4W ball = SphereForm({0, 0, 10}, 1);
    render.content.parts.Clear();
    render.content.parts.AddPart(1);
    render.content.parts.SetViewForms(0, std::span<const Matrix4W>(&ball, 1), ball);
    kept.pass.viewTermsPass = 0;  // outside a pass: the part is looked at again
    kept.lines.clear();
    EXPECT_FALSE(AddConvexPartEdges(render, kept, 0, 0.0, 0.0));
    EXPECT_TRUE(kept.lines.empty());
}

TEST(EdgeCurves, PartsLieApartInDepthWhereTheirBoundsDo) {
    // Two balls' bounds (the balls themselves): one of radius 1 about z = 10, the other of radius
    // r about z: apart only where the gap between them exceeds DepthApartShare of the nearer
    // depth (either way round), and never with a bound that is no ellipsoid.
    struct Case {
        double z, r;
        bool isApart;
    };
    const Case cases[] = {{13.0, 1.0, true},  {12.3, 1.0, true},  {12.1, 1.0, false},
                          {10.5, 0.2, false}, {7.0, 1.0, true},   {8.0, 0.7, true},
                          {8.0, 0.9, false},  {30.0, 10.0, true}, {30.0, 19.5, false}};
    QRender render;
    SetSmallFrame(render);
    EdgeScratch scratch;
    scratch.pass.viewTermsPass = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE("z " + std::to_string(c.z) + " r " + std::to_string(c.r));
        render.content.parts.Clear();
        const Matrix4W a = SphereForm({0.1, 0, 10}, 1), b = SphereForm({-0.2, 0.1, c.z}, c.r);
        render.content.parts.AddPart(1);
        render.content.parts.SetViewForms(0, std::span<const Matrix4W>(&a, 1), a);
        render.content.parts.AddPart(1);
        render.content.parts.SetViewForms(1, std::span<const Matrix4W>(&b, 1), b);
        ++scratch.pass.viewTermsPass;
        const std::array<std::int32_t, 2> parts{0, 1}, turned{1, 0};
        EXPECT_EQ(PartsLieApartInDepth(render, scratch, parts), c.isApart);
        EXPECT_EQ(PartsLieApartInDepth(render, scratch, turned), c.isApart);
        // A plane bound holds no depths.
        render.content.parts.SetViewForms(1, std::span<const Matrix4W>(&b, 1),
                                          PlaneForm({0, 0, 1}, c.z));
        ++scratch.pass.viewTermsPass;
        EXPECT_FALSE(PartsLieApartInDepth(render, scratch, parts));
    }
}

TEST(EdgeCurves, ABoxsSeenEdgesKeptIntoLaterPassesFollowItsFacesAndBound) {
    // One scratch through many passes, the box placed anew (new faces), left as it was, or given
    // a new bound (its depths): each pass's lines of pixels about it are those a fresh scratch
    // builds, to the bit, and the edges the changed boxes left behind are dropped in time.
    QRender render;
    SetSmallFrame(render);
    const double focal = render.Level().focal;
    CrtSrand(23);
    EdgeScratch kept;
    TurnedBox box = PlaceTurnedBox(render);
    for (std::int32_t pass = 1; pass <= 120; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        const std::int32_t change = pass % 3;
        if (change == 1) {
            box = PlaceTurnedBox(render);
        } else if (change == 2) {
            // The same faces (made as PlaceTurnedBox made them), the bound grown: the depths the
            // pairs of parts are parted by move.
            std::array<Matrix4W, 6> same;
            for (std::size_t f = 0; f < 6; ++f) {
                const Vec3 a = box.axes[f / 2];
                same[f] = PlaneForm(f % 2 == 0 ? a : Vec3{-a.x, -a.y, -a.z}, box.offsets[f]);
            }
            render.content.parts.SetViewForms(0, same, SphereForm(box.centre, 3.0 + pass * 0.01));
        }
        kept.pass.viewTermsPass = static_cast<std::uint64_t>(pass);
        for (std::int32_t pixel = 0; pixel < 30; ++pixel) {
            const double x = box.centre.x / box.centre.z + Uniform(-40, 40) / focal;
            const double y = box.centre.y / box.centre.z + Uniform(-40, 40) / focal;
            EdgeScratch fresh;
            fresh.pass.viewTermsPass = 1;
            kept.lines.clear();
            ASSERT_TRUE(AddConvexPartEdges(render, kept, 0, x, y));
            ASSERT_TRUE(AddConvexPartEdges(render, fresh, 0, x, y));
            ASSERT_EQ(kept.lines.size(), fresh.lines.size());
            for (std::size_t k = 0; k < fresh.lines.size(); ++k) {
                const EdgeLine& a = kept.lines[k];
                const EdgeLine& b = fresh.lines[k];
                EXPECT_TRUE(a.a == b.a && a.b == b.b && a.d == b.d && a.depth == b.depth &&
                            a.surfaceA == b.surfaceA && a.surfaceB == b.surfaceB);
            }
            const ConvexEdgeMemo::PartEdges& a = kept.convexEdges.parts[0];
            const ConvexEdgeMemo::PartEdges& b = fresh.convexEdges.parts[0];
            EXPECT_TRUE(a.hasDepths && b.hasDepths && a.nearZ == b.nearZ && a.farZ == b.farZ);
        }
        // A box has at most twelve edges: what changed boxes left is dropped at a pass's start
        // once it is half of all.
        EXPECT_LE(kept.convexEdges.edges.size(), 2u * 12u + 12u);
    }
}

TEST(EdgeCurves, ABoxsEdgesTakenByAPixelsRowAndColumnGiveTheLinesOfEveryEdge) {
    // Within a pass, at a pixel centre, a box's edges are looked up by the pixel's row and
    // column; outside a pass (or at another point) every edge is tested. At every pixel centre
    // of the frame and a border beyond it, over turned boxes small and large, some reaching past
    // the frame and some past the eye (edges without bounds in the view), the lines are the
    // same to the bit and in the same order.
    QRender render;
    SetSmallFrame(render);
    const RenderLevel& level = render.Level();
    CrtSrand(31);
    EdgeScratch masked, every;
    std::int32_t pixelsWithLines = 0;
    for (std::int32_t trial = 0; trial < 160; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const std::array<double, 4> depths{10.0, 3.0, 1.5, 0.6};
        const Vec3 centre{Uniform(-0.3, 0.3), Uniform(-0.3, 0.3), depths[trial % 4]};
        const std::array<Vec3, 3> axes = RandomAxes();
        std::array<Matrix4W, 6> faces;
        for (std::size_t f = 0; f < 6; ++f) {
            const Vec3 a = axes[f / 2];
            const Vec3 n = f % 2 == 0 ? a : Vec3{-a.x, -a.y, -a.z};
            faces[f] = PlaneForm(n, Dot(n, centre) + Uniform(0.3, 1.0));
        }
        render.content.parts.Clear();
        render.content.parts.AddPart(6);
        render.content.parts.SetViewForms(0, faces, SphereForm(centre, 3));
        masked.pass.viewTermsPass = static_cast<std::uint64_t>(trial) + 1;
        for (std::int32_t row = -3; row < level.height + 3; ++row) {
            for (std::int32_t column = -3; column < level.width + 3; ++column) {
                const double x = (column - level.centreX + 0.5) / level.focal;
                const double y = (row - level.centreY + 0.5) / level.focal;
                masked.lines.clear();
                every.lines.clear();
                ASSERT_TRUE(AddConvexPartEdges(render, masked, 0, x, y));
                ASSERT_TRUE(AddConvexPartEdges(render, every, 0, x, y));
                ASSERT_EQ(masked.lines.size(), every.lines.size()) << column << " " << row;
                for (std::size_t k = 0; k < every.lines.size(); ++k) {
                    const EdgeLine& a = masked.lines[k];
                    const EdgeLine& b = every.lines[k];
                    EXPECT_TRUE(a.a == b.a && a.b == b.b && a.d == b.d && a.depth == b.depth &&
                                a.surfaceA == b.surfaceA && a.surfaceB == b.surfaceB)
                        << column << " " << row << " line " << k;
                }
                pixelsWithLines += every.lines.empty() ? 0 : 1;
            }
        }
    }
    EXPECT_GT(pixelsWithLines, 2000);
}

TEST(EdgeCurves, AMapsPairsOfPartsStandingApartArePassedByWithTheSameLines) {
    // A light at the origin looking along z, its map 1000 cells to the unit at unit depth, over
    // boxes and balls about depth 10, some touching, one standing apart from every other part:
    // the lines built with the parts' solids marked apart (the light's slot given) are those
    // built with every pair of parts looked at (no slot), to the bit and in the same order.
    QRender render;
    SetSmallFrame(render);
    constexpr double Scale = 1000.0;
    const std::array<double, 4> cellsPerPixel{0.8, 0.3, -0.2, 1.1};
    CrtSrand(11);
    std::int32_t pixelsWithLines = 0, lineCount = 0;
    for (std::int32_t trial = 0; trial < 6; ++trial) {
        render.content.parts.Clear();
        const auto addBox = [&](const Vec3& c, double half) {
            std::array<Matrix4W, 6> faces;
            for (std::size_t f = 0; f < 6; ++f) {
                Vec3 n{};
                (f / 2 == 0 ? n.x : f / 2 == 1 ? n.y : n.z) = f % 2 == 0 ? 1.0 : -1.0;
                faces[f] = PlaneForm(n, Dot(n, c) + half);
            }
            const PartIndex part = render.content.parts.AddPart(6);
            render.content.parts.SetViewForms(part, faces, SphereForm(c, 2.0 * half));
        };
        const auto addBall = [&](const Vec3& c, double radius) {
            const Matrix4W ball = SphereForm(c, radius);
            const PartIndex part = render.content.parts.AddPart(1);
            render.content.parts.SetViewForms(part, std::span<const Matrix4W>(&ball, 1), ball);
        };
        const auto jitter = [] { return Uniform(-0.003, 0.003); };
        addBox({jitter(), jitter(), 10.0 + jitter()}, 0.02);            // 0
        addBox({0.035 + jitter(), jitter(), 10.0 + jitter()}, 0.02);    // 1: into 0
        addBox({jitter(), 0.09 + jitter(), 10.0 + jitter()}, 0.02);     // 2: apart from all
        addBall({jitter(), -0.045 + jitter(), 10.0 + jitter()}, 0.02);  // 3: by 0
        addBall({0.03 + jitter(), -0.05 + jitter(), 10.0}, 0.02);       // 4: by 1 and 3
        const std::array<PartIndex, 5> parts{3, 0, 2, 4, 1};
        for (double X = -0.004; X < 0.0075; X += 0.00025) {
            for (double Y = -0.0085; Y < 0.0115; Y += 0.00025) {
                EdgeScratch marked, every;
                BuildEdgeCurvesIn(render,
                                  EdgeSpace{render.content.parts, Scale, &cellsPerPixel, Vec3{}, 0},
                                  marked, parts, X, Y);
                BuildEdgeCurvesIn(
                    render, EdgeSpace{render.content.parts, Scale, &cellsPerPixel, Vec3{}, -1},
                    every, parts, X, Y);
                ASSERT_TRUE(HaveTheSameLines(marked, every)) << X << " " << Y;
                pixelsWithLines += every.lines.empty() ? 0 : 1;
                lineCount += static_cast<std::int32_t>(every.lines.size());
            }
        }
        // The solids stand as placed: box 2 apart from every other part, the touching ones not.
        MapPartSolidMemo memo;
        std::array<std::uint64_t, 5> apart{};
        MarkMapPartsApart(EdgeSpace{render.content.parts, Scale, &cellsPerPixel, Vec3{}, 0}, 0, 0,
                          memo, parts, apart);
        EXPECT_EQ(apart[2], 0b11011u);
        EXPECT_EQ(apart[1] & 0b10001u, 0u);
        EXPECT_EQ(apart[3] & 0b00001u, 0u);
    }
    EXPECT_GT(pixelsWithLines, 500);
    EXPECT_GT(lineCount, 1000);
}

TEST(EdgeCurves, AMapsLinesStayTheSameWhereThePartsBehindTheirPointsAreNotProbed) {
    // A light at the origin looking along z over boxes and balls stacked along its rays, each
    // nearer one hiding part of those behind it, the parts kept about the light or about an
    // origin near them: the lines built with the parts' nearest depths (the light's slot given),
    // whose visibility test passes by the parts standing behind a line's point, are those built
    // probing every part (no slot), to the bit and in the same order; and the nearer parts do
    // hide lines of those behind (more lines without them).
    QRender render;
    SetSmallFrame(render);
    constexpr double Scale = 1000.0;
    const std::array<double, 4> cellsPerPixel{0.7, -0.4, 0.3, 0.9};
    CrtSrand(29);
    std::int32_t lineCount = 0, hiddenCount = 0;
    for (std::int32_t trial = 0; trial < 4; ++trial) {
        const Vec3 origin = trial % 2 == 0 ? Vec3{} : Vec3{0.01, -0.02, 9.8};
        render.content.parts.Clear();
        const auto addBox = [&](const Vec3& c, double half, double turn) {
            // Turned about z by turn, then its faces carried to the origin.
            const Vec3 axes[3] = {{std::cos(turn), std::sin(turn), 0.0},
                                  {-std::sin(turn), std::cos(turn), 0.0},
                                  {0.0, 0.0, 1.0}};
            const Vec3 about{c.x - origin.x, c.y - origin.y, c.z - origin.z};
            std::array<Matrix4W, 6> faces;
            for (std::size_t f = 0; f < 6; ++f) {
                const Vec3 a = axes[f / 2];
                const Vec3 n = f % 2 == 0 ? a : Vec3{-a.x, -a.y, -a.z};
                faces[f] = PlaneForm(n, Dot(n, about) + half);
            }
            const PartIndex part = render.content.parts.AddPart(6);
            render.content.parts.SetViewForms(part, faces, SphereForm(about, 2.0 * half));
        };
        const auto addBall = [&](const Vec3& c, double radius) {
            const Matrix4W ball =
                SphereForm({c.x - origin.x, c.y - origin.y, c.z - origin.z}, radius);
            const PartIndex part = render.content.parts.AddPart(1);
            render.content.parts.SetViewForms(part, std::span<const Matrix4W>(&ball, 1), ball);
        };
        const auto jitter = [] { return Uniform(-0.004, 0.004); };
        // Each behind one within the depths the one before it spans, or just past them.
        addBox({jitter(), jitter(), 9.9}, 0.02, Uniform(0.0, 1.5));                   // 0: in front
        addBall({0.02 + jitter(), 0.01 + jitter(), 9.93}, 0.02);                      // 1: behind 0
        addBox({-0.02 + jitter(), 0.02 + jitter(), 9.95}, 0.025, Uniform(0.0, 1.5));  // 2
        addBall({0.01 + jitter(), -0.02 + jitter(), 9.87}, 0.015);                    // 3: before 0
        addBox({0.005 + jitter(), jitter(), 10.0}, 0.04, Uniform(0.0, 1.5));  // 4: behind all
        const std::array<PartIndex, 5> parts{0, 1, 2, 3, 4};
        const std::array<PartIndex, 3> behind{1, 2, 4};
        const EdgeSpace marked{render.content.parts, Scale, &cellsPerPixel, origin, 0};
        const EdgeSpace every{render.content.parts, Scale, &cellsPerPixel, origin, -1};
        for (double X = -0.008; X < 0.008; X += 0.0002) {
            for (double Y = -0.008; Y < 0.008; Y += 0.0002) {
                EdgeScratch withNearest, probed, alone;
                BuildEdgeCurvesIn(render, marked, withNearest, parts, X, Y);
                BuildEdgeCurvesIn(render, every, probed, parts, X, Y);
                ASSERT_TRUE(HaveTheSameLines(withNearest, probed)) << X << " " << Y;
                lineCount += static_cast<std::int32_t>(probed.lines.size());
                BuildEdgeCurvesIn(render, every, alone, behind, X, Y);
                const auto ofBehind = [](const EdgeScratch& s) {
                    const auto isBehind = [](PixelWord id) {
                        const PartIndex part = PixelPartIndex(id);
                        return part == 1 || part == 2 || part == 4;
                    };
                    return std::count_if(s.lines.begin(), s.lines.end(), [&](const EdgeLine& l) {
                        return isBehind(l.surfaceA) && isBehind(l.surfaceB);
                    });
                };
                hiddenCount += static_cast<std::int32_t>(ofBehind(alone) - ofBehind(probed));
            }
        }
    }
    EXPECT_GT(lineCount, 2000);
    EXPECT_GT(hiddenCount, 200);
}

TEST(EdgeCurves, RaysPastABoxsSilhouetteEdgesMissIt) {
    // Turned boxes, a pass each: for pixels about each box, rays within the footprint and rays a
    // hair either side of each silhouette line the pixel took: wherever the pixel's silhouette
    // edges say a ray misses the box, the probe misses it, and they say so for most rays the
    // probe misses within a pixel of such a line.
    QRender render;
    SetSmallFrame(render);
    const double focal = render.Level().focal;
    CrtSrand(17);
    EdgeScratch kept;
    const SurfaceGroups groups;
    const std::array<std::int32_t, 1> parts{0};
    std::int32_t said = 0, nearMisses = 0;
    ForPixelsAboutTurnedBoxes(
        render, kept, 40, 200, [](const TurnedBox&) {},
        [&](const TurnedBox&, double x, double y) {
            kept.lines.clear();
            BuildEdgeCurves(render, kept, parts, x, y);
            const PixelSilhouettes* past = SilhouettesOf(kept, parts, x, y);
            if (past == nullptr) return;
            std::vector<std::pair<double, double>> rays;
            for (std::int32_t k = 0; k < 20; ++k)
                rays.emplace_back(Uniform(-0.9, 0.9), Uniform(-0.9, 0.9));
            for (const EdgeLine& line : kept.lines) {
                for (const double off : {-1e-3, -1e-7, -1e-10, 0.0, 1e-10, 1e-7, 1e-3}) {
                    rays.emplace_back((line.d + off) * line.a, (line.d + off) * line.b);
                }
            }
            for (const auto& [dx, dy] : rays) {
                const double u = x + dx / focal, v = y + dy / focal;
                RayHit hit;
                const bool isHit = ProbeRay(render.content.parts.Surfaces(0), 0, u, v, groups, hit);
                const bool misses = MissesPastSilhouette(kept, *past, u, v);
                if (misses) ++said;
                if (!isHit && std::hypot(dx, dy) < 0.9) ++nearMisses;
                EXPECT_FALSE(misses && isHit) << dx << " " << dy;
            }
        });
    // Enough rays were said to miss, and most of the misses near a silhouette were told.
    EXPECT_GT(said, 2000);
    EXPECT_GT(said, nearMisses * 3 / 4);
}

TEST(EdgeCurves, PartsMeetOnlyWhereTheirSurfacesTakeTheSameDepth) {
    // A ball of radius 1 about (0, 0, 10) before a wall whose face z = wall looks at the eye:
    // through the wall (10.5) the ball's rim on it, a circle of radius sqrt(0.75) at depth
    // 10.5, is a boundary between the two parts; with the wall behind it (12) the two never
    // meet, and at the ball's silhouette only the silhouette bounds the footprint.
    struct Case {
        const char* name;
        double wall;
        double x;  // the pixel centre's normalised x
        bool isContact;
    };
    const Case cases[] = {{"the wall through the ball", 10.5, std::sqrt(0.75) / 10.5, true},
                          {"the wall behind the ball", 12.0, 0.1 / std::sqrt(0.99), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QRender render;
        SetSmallFrame(render);
        AddBallAndWall(render);
        PlaceWall(render, c.wall);
        const std::array<std::int32_t, 2> parts{0, 1};
        EdgeScratch scratch;
        BuildEdgeCurves(render, scratch, parts, c.x, 0.0);
        const std::uint32_t rim = PixelIdOf(0, 0), face = PixelIdOf(1, 0);
        const auto contact =
            std::find_if(scratch.lines.begin(), scratch.lines.end(), [&](const EdgeLine& l) {
                return (l.surfaceA == rim && l.surfaceB == face) ||
                       (l.surfaceA == face && l.surfaceB == rim);
            });
        const bool hasSilhouette =
            std::any_of(scratch.lines.begin(), scratch.lines.end(), [&](const EdgeLine& l) {
                return l.surfaceA == rim && l.surfaceB == rim && l.distance < 0.01;
            });
        EXPECT_EQ(contact != scratch.lines.end(), c.isContact);
        EXPECT_EQ(hasSilhouette, !c.isContact);
        if (c.isContact && contact != scratch.lines.end()) {
            // Through the pixel centre, upright (the rim crosses the x axis there).
            EXPECT_LT(contact->distance, 0.01);
            EXPECT_NEAR(std::fabs(contact->a), 1.0, 1e-3);
            EXPECT_NEAR(contact->depth, 10.5, 1e-3);
        }
    }
}

TEST(EdgeCurves, AMapsLinesAreThoseThatMayMoveTheReceivingPartsShadow) {
    // The ball and the wall of the last test in a light's map whose light stands at the eye:
    // where the wall cuts through the ball, their boundary moves a shadow only on one of the
    // two (a third part's points are lit or not alike either side of it); the ball's
    // silhouette moves one on any part but the ball, when the ball is convex (it casts no
    // shadow on itself).
    struct Case {
        const char* name;
        double wall;
        double x;
        PartIndex receiver;
        bool isReceiverConvex;
        bool hasContact;
        bool hasSilhouette;
    };
    const double through = std::sqrt(0.75) / 10.5, rim = 0.1 / std::sqrt(0.99);
    const Case cases[] = {
        {"the contact, on the ball", 10.5, through, 0, true, true, false},
        {"the contact, on the wall", 10.5, through, 1, false, true, false},
        {"the contact, on a third part", 10.5, through, 2, true, false, false},
        {"the silhouette, on the wall", 12.0, rim, 1, false, false, true},
        {"the silhouette, on the convex ball", 12.0, rim, 0, true, false, false},
        {"the silhouette, on a ball not known convex", 12.0, rim, 0, false, false, true},
    };
    const std::array<double, 4> identity{1.0, 0.0, 0.0, 1.0};
    const std::array<std::int32_t, 2> parts{0, 1};
    const std::uint32_t ball = PixelIdOf(0, 0), face = PixelIdOf(1, 0);
    QRender render;
    SetSmallFrame(render);
    AddBallAndWall(render);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaceWall(render, c.wall);
        const EdgeSpace map{render.content.parts, render.Level().focal, &identity, Vec3{}, 0,
                            c.receiver,           c.isReceiverConvex};
        EdgeScratch scratch;
        BuildEdgeCurvesIn(render, map, scratch, parts, c.x, 0.0);
        const auto has = [&](std::uint32_t a, std::uint32_t b) {
            return std::any_of(scratch.lines.begin(), scratch.lines.end(), [&](const EdgeLine& l) {
                return ((l.surfaceA == a && l.surfaceB == b) ||
                        (l.surfaceA == b && l.surfaceB == a)) &&
                       l.distance < 0.01;
            });
        };
        EXPECT_EQ(has(ball, face), c.hasContact);
        EXPECT_EQ(has(ball, ball), c.hasSilhouette);
    }
}

TEST(EdgeCurves, APartIsConvexWhereEachOfItsSurfacesIsAPlaneOrAnEllipsoidsInside) {
    Matrix4W hyperboloid;  // x^2 + y^2 - z^2 <= 1: one sheet, its inside a waist
    hyperboloid.m[0] = -1.0;
    hyperboloid.m[5] = hyperboloid.m[10] = 1.0;
    hyperboloid.m[15] = -1.0;
    Matrix4W cylinder;  // x^2 + y^2 <= 1, along z: convex, but not bounded by an ellipsoid
    cylinder.m[0] = -1.0;
    cylinder.m[5] = cylinder.m[10] = 1.0;
    const Matrix4W ball = quadric_parts::EllipsoidForm({0, 0, 10}, {1, 2, 0.5});
    const Matrix4W face = PlaneForm({0, 0, 1}, 10);
    struct Case {
        const char* name;
        std::vector<Matrix4W> surfaces;
        bool isConvex;
    };
    const Case cases[] = {
        {"an ellipsoid", {ball}, true},
        {"half an ellipsoid", {ball, face}, true},
        {"a slab", {face, PlaneForm({0, 0, -1}, -9)}, true},
        {"all but a ball (its form turned inside out)", {Scaled(ball, -1.0)}, false},
        {"a hyperboloid's waist", {hyperboloid}, false},
        {"a cylinder", {cylinder}, false},
        {"half an ellipsoid with a hollow",
         {ball, face, Scaled(SphereForm({0, 0, 10}, 0.2), -1.0)},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Matrix4W> forms = c.surfaces;
        for (Matrix4W& form : forms) ConditionQuadric(form);
        EXPECT_EQ(IsConvexPart(forms), c.isConvex);
    }
}

TEST(EdgeCurves, RememberedLinesFollowThePartsFormsAndGroups) {
    // A ball through a wall (their rim a boundary at the pixel) asked pass after pass through
    // the memo, the wall moved behind the ball, back, and the rim and the wall's face put in one
    // group between passes: each pass's lines are those built afresh, to the bit.
    QRender render;
    SetSmallFrame(render);
    AddBallAndWall(render);
    const std::uint32_t rim = PixelIdOf(0, 0), face = PixelIdOf(1, 0);
    std::vector<std::uint16_t> groups(face + 1, 0);
    render.content.slotTable = groups.data();
    render.content.slotTableEntries = groups.size();
    const std::array<std::int32_t, 2> parts{0, 1};
    const double x = std::sqrt(0.75) / 10.5;
    const auto contacts = [&](const std::vector<EdgeLine>& lines) {
        return std::count_if(lines.begin(), lines.end(), [&](const EdgeLine& l) {
            return (l.surfaceA == rim && l.surfaceB == face) ||
                   (l.surfaceA == face && l.surfaceB == rim);
        });
    };
    struct Step {
        const char* name;
        double wall;
        std::uint16_t group;  // of the rim and the wall's face
        bool isContact;
    };
    const Step steps[] = {{"built", 10.5, 0, true},
                          {"taken again", 10.5, 0, true},
                          {"wall behind the ball", 12.0, 0, false},
                          {"wall back", 10.5, 0, true},
                          {"one group", 10.5, 3, false},
                          {"groups apart", 10.5, 0, true}};
    EdgeScratch remembered;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        PlaceWall(render, step.wall);
        groups[rim] = groups[face] = step.group;
        EdgeScratch fresh;
        BuildEdgeCurves(render, fresh, parts, x, 0.0);
        StartViewLineMemoPass(remembered);
        remembered.lines.clear();
        BuildEdgeCurvesRemembered(render, remembered, parts, 7, x, 0.0);
        EXPECT_EQ(contacts(fresh.lines) > 0, step.isContact);
        ASSERT_EQ(remembered.lines.size(), fresh.lines.size());
        for (std::size_t k = 0; k < fresh.lines.size(); ++k) {
            const EdgeLine& a = remembered.lines[k];
            const EdgeLine& b = fresh.lines[k];
            EXPECT_TRUE(a.a == b.a && a.b == b.b && a.d == b.d && a.depth == b.depth &&
                        a.distance == b.distance && a.kind == b.kind && a.surfaceA == b.surfaceA &&
                        a.surfaceB == b.surfaceB);
        }
    }
}

TEST(EdgeCurves, FormTermsKeptThroughAPassGiveTheLinesBuiltAfresh) {
    // Balls and turned boxes 5 to 12 pixels across, some overlapping, asked pixel after pixel as a
    // pass asks them (its candidates keep their forms' terms from pixel to pixel): each pixel's
    // lines are those of a fresh scratch outside a pass, to the bit, and so are the lines of the
    // same parts in a light's map (a light at the eye, its cells turned and sheared against the
    // pixels), built with the same scratch between the view's. Then the forms move and a new
    // pass starts: the lines follow the moved forms. A lone ball's line (its silhouette, taken
    // without the pairs' loop) is the loop's, to the bit.
    QRender render;
    SetSmallFrame(render);
    const double focal = render.Level().focal;
    CrtSrand(11);
    constexpr std::int32_t PartCount = 8;
    std::vector<Vec3> centres(PartCount);
    const auto place = [&](double shift) {
        for (std::int32_t part = 0; part < PartCount; ++part) {
            const Vec3 c{(part % 4 - 1.5) * 0.18 + Uniform(-0.04, 0.04) + shift,
                         (part / 4 - 0.5) * 0.18 + Uniform(-0.04, 0.04), Uniform(9, 11)};
            centres[static_cast<std::size_t>(part)] = c;
            if (part % 2 == 0) {
                const Matrix4W ball = SphereForm(c, Uniform(0.06, 0.12));
                render.content.parts.SetViewForms(part, std::span<const Matrix4W>(&ball, 1), ball);
                continue;
            }
            std::array<Matrix4W, 6> faces;
            const std::array<Vec3, 3> axes = RandomAxes();
            for (std::size_t f = 0; f < 6; ++f) {
                const Vec3 a = axes[f / 2];
                const Vec3 n = f % 2 == 0 ? a : Vec3{-a.x, -a.y, -a.z};
                faces[f] = PlaneForm(n, Dot(n, c) + Uniform(0.05, 0.1));
            }
            render.content.parts.SetViewForms(part, faces, SphereForm(c, 0.2));
        }
    };
    render.content.parts.Clear();
    for (std::int32_t part = 0; part < PartCount; ++part)
        render.content.parts.AddPart(part % 2 == 0 ? 1 : 6);
    EdgeScratch kept;
    std::int32_t lineCount = 0;
    std::int32_t ballLines = 0;
    std::int32_t mapLines = 0;
    const std::array<double, 4> cells{0.8, 0.3, -0.2, 1.1};
    // The pixel's own part receives the shadow (a pair of other parts gives its map no line).
    const auto mapFor = [&](std::int32_t receiver) {
        return EdgeSpace{render.content.parts, focal, &cells, Vec3{}, 0, receiver};
    };
    const auto expectSameBits = [](const std::vector<EdgeLine>& got,
                                   const std::vector<EdgeLine>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t k = 0; k < want.size(); ++k) {
            const EdgeLine& a = got[k];
            const EdgeLine& b = want[k];
            EXPECT_TRUE(a.a == b.a && a.b == b.b && a.d == b.d && a.depth == b.depth &&
                        a.distance == b.distance && a.kind == b.kind && a.surfaceA == b.surfaceA &&
                        a.surfaceB == b.surfaceB);
        }
    };
    // A pass starts with the parts the last one ended with: their candidates are left in
    // their slots, from forms that have moved since.
    std::vector<std::int32_t> parts{1, 0};
    for (std::uint64_t pass = 1; pass <= 3; ++pass) {
        place(0.005 * static_cast<double>(pass));
        kept.pass.viewTermsPass = pass;
        for (std::int32_t pixel = 0; pixel < 400; ++pixel) {
            // Runs of pixels about one part, now and then with a neighbour or two listed.
            if (pixel % 5 == 4) {
                parts.assign(1, static_cast<std::int32_t>(CrtRand() % PartCount));
                while (parts.size() < 3 && CrtRand() % 3 == 0) {
                    const auto other = static_cast<std::int32_t>(CrtRand() % PartCount);
                    if (std::find(parts.begin(), parts.end(), other) == parts.end())
                        parts.push_back(other);
                }
            }
            const Vec3& c = centres[static_cast<std::size_t>(parts[0])];
            const double x = c.x / c.z + Uniform(-6, 6) / focal;
            const double y = c.y / c.z + Uniform(-6, 6) / focal;
            SCOPED_TRACE("pass " + std::to_string(pass) + " pixel " + std::to_string(pixel));
            EdgeScratch fresh;
            BuildEdgeCurves(render, fresh, parts, x, y);
            kept.lines.clear();
            BuildEdgeCurves(render, kept, parts, x, y);
            EXPECT_EQ(kept.candidates[0].termsPass, pass);
            expectSameBits(kept.lines, fresh.lines);
            lineCount += static_cast<std::int32_t>(fresh.lines.size());
            EdgeScratch freshMap;
            BuildEdgeCurvesIn(render, mapFor(parts[0]), freshMap, parts, x, y);
            kept.lines.clear();
            BuildEdgeCurvesIn(render, mapFor(parts[0]), kept, parts, x, y);
            EXPECT_EQ(kept.candidates[0].termsPass, pass);
            expectSameBits(kept.lines, freshMap.lines);
            mapLines += static_cast<std::int32_t>(freshMap.lines.size());
            if (parts.size() != 1 || parts[0] % 2 != 0) continue;
            EdgeScratch pairs;
            BuildEdgeCurvesIn(render, EdgeSpace{render.content.parts, focal, nullptr}, pairs, parts,
                              x, y);
            expectSameBits(pairs.lines, fresh.lines);
            ballLines += static_cast<std::int32_t>(fresh.lines.size());
        }
    }
    // Enough lines for the comparison to say something.
    EXPECT_GT(lineCount, 600);
    EXPECT_GT(ballLines, 100);
    EXPECT_GT(mapLines, 400);
}

TEST(EdgeCurves, RememberedSurfacePointsFollowTheFormsAndTheDepthScale) {
    // A cell of the wall's face, and one of the ball's rim where the ray misses the ball (its
    // point then comes from the depth word), asked pass after pass through the memo while the
    // wall moves and comes back and the depth scale changes: each pass's points are those
    // probed afresh, to the bit, and so is whether the probe gave them.
    QRender render;
    SetSmallFrame(render);
    AddBallAndWall(render);
    const SampleCell face = DepthCell(1);
    const SampleCell rim = DepthCell(0);
    struct Step {
        const char* name;
        double wall;
        double depthScale;
    };
    const Step steps[] = {{"probed", 10.5, 1.0},
                          {"taken again", 10.5, 1.0},
                          {"wall moved", 12.0, 1.0},
                          {"wall back", 10.5, 1.0},
                          {"depth scale halved", 10.5, 0.5}};
    EdgePassState& pass = render.edgeScratch.pass;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        PlaceWall(render, step.wall);
        render.castState.depthScale = step.depthScale;
        const std::array<std::pair<const SampleCell*, double>, 2> asked{
            {{&face, 0.05}, {&rim, 0.2}}};
        for (const auto& [cell, x] : asked) {
            Vec3 fresh, remembered;
            bool isFreshProbed = false, isRememberedProbed = true;
            pass.remembersSurfacePoints = false;
            ASSERT_TRUE(CellSurfacePoint(render, *cell, x, 0.02, fresh, &isFreshProbed));
            StartViewLineMemoPass(render.edgeScratch);
            pass.remembersSurfacePoints = true;
            ASSERT_TRUE(CellSurfacePoint(render, *cell, x, 0.02, remembered, &isRememberedProbed));
            pass.remembersSurfacePoints = false;
            EXPECT_TRUE(fresh.x == remembered.x && fresh.y == remembered.y &&
                        fresh.z == remembered.z);
            EXPECT_EQ(isFreshProbed, isRememberedProbed);
            if (cell == &face) {
                EXPECT_TRUE(isFreshProbed);
                EXPECT_NEAR(fresh.z, step.wall, 1e-9);
            } else {
                EXPECT_FALSE(isFreshProbed);
                EXPECT_NEAR(fresh.z, render.Level().focal * step.depthScale / 1000, 1e-12);
            }
        }
    }
}

TEST(EdgeCurves, RememberedShadowMapReachesFollowThePartsTheLightAndTheDepthScale) {
    // The map cells a cell of the wall's face and one of the ball's rim may read through one
    // shadow light, asked pass after pass through the table while the wall, the light and its
    // map's view move and come back and the depth scale changes: each pass's answer is the one
    // worked out afresh, to the bit (the cells, the bound and whether the probe gave the
    // point).
    QRender render;
    SetSmallFrame(render);
    AddBallAndWall(render);
    ASSERT_EQ(render.SetLightCounts(1, 1), 0);
    const SampleCell face = DepthCell(1);
    const SampleCell rim = DepthCell(0);
    struct Step {
        const char* name;
        double wall;
        double lightX;
        double mapScale;
        double depthScale;
    };
    const Step steps[] = {
        {"worked out", 10.5, -4.0, 200.0, 1.0},        {"taken again", 10.5, -4.0, 200.0, 1.0},
        {"wall moved", 12.0, -4.0, 200.0, 1.0},        {"wall back", 10.5, -4.0, 200.0, 1.0},
        {"light moved", 10.5, -3.0, 200.0, 1.0},       {"map scaled", 10.5, -3.0, 260.0, 1.0},
        {"depth scale halved", 10.5, -3.0, 260.0, 0.5}};
    EdgePassState& pass = render.edgeScratch.pass;
    RenderLightSlot& slot = render.LightSlot(0);
    slot.shadow.view.isDefined = true;
    slot.shadow.view.lightFromView = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The points fall near cell (0, 0) of a map whose side this renderer leaves at 0.
    slot.shadow.view.u = -30.0;
    slot.shadow.view.v = 5.0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        PlaceWall(render, step.wall);
        render.castState.depthScale = step.depthScale;
        slot.source.position = Vec3{step.lightX, 1.0, -20.0};
        slot.shadow.view.scale = step.mapScale;
        const std::array<std::pair<const SampleCell*, double>, 2> asked{
            {{&face, 0.05}, {&rim, 0.2}}};
        for (const auto& [cell, x] : asked) {
            RegionRect fresh{1, 1, 2, 2}, remembered{1, 1, 2, 2};
            bool isFreshProbed = false, isRememberedProbed = true;
            pass.remembersSurfacePoints = false;
            const bool isFreshBounded =
                WidenShadowMapReach(render, *cell, x, 0.02, 0, fresh, &isFreshProbed);
            StartViewLineMemoPass(render.edgeScratch);
            pass.remembersSurfacePoints = true;
            const bool isRememberedBounded = RememberedShadowMapReach(
                render, *cell, x, 0.02, 0, remembered, &isRememberedProbed);
            pass.remembersSurfacePoints = false;
            EXPECT_TRUE(isFreshBounded);
            EXPECT_EQ(isFreshBounded, isRememberedBounded);
            EXPECT_EQ(isFreshProbed, isRememberedProbed);
            EXPECT_TRUE(fresh.x0 == remembered.x0 && fresh.y0 == remembered.y0 &&
                        fresh.x1 == remembered.x1 && fresh.y1 == remembered.y1);
            // More than the rectangle it started from: the answer says something.
            EXPECT_GT((fresh.x1 - fresh.x0) * (fresh.y1 - fresh.y0), 1);
        }
    }
}

TEST(EdgeCurves, RememberedPixelReachesAreTakenOnlyWhileWhatTheirCellsReadStays) {
    // A pixel of the wall's face beside the ball's rim, with its four axis neighbours, asked
    // pass after pass while the wall, the light, its map's view, the depth scale and a
    // neighbour's depth word change: the kept answer is offered again only where nothing it
    // reads changed. With any of those left out of the keys, a step offers it wrongly.
    QRender render;
    SetSmallFrame(render);
    AddBallAndWall(render);
    ASSERT_EQ(render.SetLightCounts(1, 1), 0);
    // Cells laid out three to a row: the pixel at index 4, its neighbour to the right shows
    // the ball's rim.
    std::array<SampleCell, 9> cells{};
    for (SampleCell& cell : cells) cell = DepthCell(1);
    cells[5] = DepthCell(0);
    struct Step {
        const char* name;
        double wall;
        double lightX;
        double mapScale;
        double depthScale;
        std::int32_t belowDepth;
        bool isTaken;
    };
    const Step steps[] = {{"worked out", 10.5, -4.0, 200.0, 1.0, 1000, false},
                          {"taken again", 10.5, -4.0, 200.0, 1.0, 1000, true},
                          {"wall moved", 12.0, -4.0, 200.0, 1.0, 1000, false},
                          {"taken after the move", 12.0, -4.0, 200.0, 1.0, 1000, true},
                          {"light moved", 12.0, -3.0, 200.0, 1.0, 1000, false},
                          {"map scaled", 12.0, -3.0, 260.0, 1.0, 1000, false},
                          {"depth scale halved", 12.0, -3.0, 260.0, 0.5, 1000, false},
                          {"a neighbour's depth changed", 12.0, -3.0, 260.0, 0.5, 1001, false},
                          {"taken at the end", 12.0, -3.0, 260.0, 0.5, 1001, true}};
    EdgePassState& pass = render.edgeScratch.pass;
    RenderLightSlot& slot = render.LightSlot(0);
    slot.shadow.view.isDefined = true;
    slot.shadow.view.lightFromView = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        PlaceWall(render, step.wall);
        render.castState.depthScale = step.depthScale;
        slot.source.position = Vec3{step.lightX, 1.0, -20.0};
        slot.shadow.view.scale = step.mapScale;
        cells[7].depth = step.belowDepth;
        StartViewLineMemoPass(render.edgeScratch);
        pass.remembersSurfacePoints = true;
        PixelReachTable::Key key;
        PixelReachTable::Entry* const kept =
            PixelReachSlot(render, cells.data(), 4, 3, 40, 30, 0, key);
        pass.remembersSurfacePoints = false;
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->key == key, step.isTaken);
        kept->key = key;
    }
    // Outside a pass that keeps the background's pixels nothing is kept.
    PixelReachTable::Key key;
    EXPECT_EQ(PixelReachSlot(render, cells.data(), 4, 3, 40, 30, 0, key), nullptr);
}

}  // namespace
