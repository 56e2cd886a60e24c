#include "render/map_part_solids.h"

#include "core/quadric.h"
#include "render/edge_lines_internal.h"
#include "render/render_parts.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The map's scale: the visibility test allows 1.5 / Scale of a point's depth, 0.015 at depth 10.
constexpr double Scale = 1000.0;

// The six faces of the box about centre with half sizes half, each k . p + c <= 0 as the form
// c + 2 (k / 2) . p.
std::vector<Matrix4W> BoxFaces(const Vec3& centre, const Vec3& half) {
    std::vector<Matrix4W> faces;
    const double c[3] = {centre.x, centre.y, centre.z};
    const double h[3] = {half.x, half.y, half.z};
    for (std::size_t axis = 0; axis < 3; ++axis) {
        for (const double side : {1.0, -1.0}) {
            Matrix4W f;
            f.m[0] = -side * c[axis] - h[axis];
            f.m[axis + 1] = f.m[4 * (axis + 1)] = 0.5 * side;
            faces.push_back(f);
        }
    }
    return faces;
}

// The ball |p - centre| <= radius as the form |p|^2 - 2 centre . p + |centre|^2 - radius^2.
Matrix4W Ball(const Vec3& centre, double radius) {
    Matrix4W f;
    const double c[3] = {centre.x, centre.y, centre.z};
    f.m[0] = c[0] * c[0] + c[1] * c[1] + c[2] * c[2] - radius * radius;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        f.m[axis + 1] = f.m[4 * (axis + 1)] = -c[axis];
        f.m[5 * (axis + 1)] = 1.0;
    }
    return f;
}

struct Scene {
    RenderParts parts;

    PartIndex Add(const std::vector<Matrix4W>& forms) {
        const PartIndex part = parts.AddPart(static_cast<std::int32_t>(forms.size()));
        parts.SetViewForms(part, forms, Ball({0, 0, 10}, 100.0));
        return part;
    }

    // Whether the first two parts are marked apart (both ways), in a pass of its own.
    bool Apart(MapPartSolidMemo& memo, std::uint64_t pass) const {
        const EdgeSpace space{parts, Scale, nullptr, Vec3{}, 0};
        const std::array<PartIndex, 2> list{0, 1};
        std::array<std::uint64_t, 2> apart{};
        MarkMapPartsApart(space, 0, pass, memo, list, apart);
        EXPECT_EQ(apart[0] == 2u, apart[1] == 1u);
        return apart[1] == 1u;
    }
};

}  // namespace

// Two boxes 0.04 on a side about depth 10 (the light at the origin, looking along z), the second
// moved along one axis: the test lets a point stand up to 0.015 outside each, so boxes whose
// faces stand less than twice that apart may share a point and are not marked apart.
TEST(MapPartSolids, BoxesStandApartOnlyBeyondTwiceTheTolerance) {
    struct Case {
        Vec3 step;  // from the first box's centre to the second's
        bool isApart;
    };
    const Case cases[] = {
        {{0.0705, 0.0, 0.0}, true},   // 0.0305 between the faces, 2 x 0.01503 at most grown
        {{0.0695, 0.0, 0.0}, false},  // 0.0295
        {{0.0, -0.0705, 0.0}, true},
        {{0.0, 0.0, 0.071}, true},  // behind: the second's tolerance, 0.0151 to 0.0156
        {{0.0, 0.0, 0.0695}, false},
        {{0.0705, 0.0705, 0.0}, true},  // corner to corner
        {{0.066, 0.066, 0.0}, false},   // the faces grow, not a ball about the corner
        {{0.02, 0.01, 0.03}, false},    // overlapping
    };
    for (const Case& c : cases) {
        Scene scene;
        scene.Add(BoxFaces({0.0, 0.0, 10.0}, {0.02, 0.02, 0.02}));
        scene.Add(BoxFaces({c.step.x, c.step.y, 10.0 + c.step.z}, {0.02, 0.02, 0.02}));
        MapPartSolidMemo memo;
        EXPECT_EQ(scene.Apart(memo, 1), c.isApart)
            << c.step.x << " " << c.step.y << " " << c.step.z;
    }
}

// A ball 0.02 in radius beside the box: the ball is held in its sphere grown by the tolerance at
// its farthest depth (0.0150 to 0.0152 here), the box's faces by theirs, so a ball is apart only
// past a face by more than both. Two balls are never parted, however far apart: where two
// quadrics meet, their line is worked out to second order about the pixel and its point is held
// to neither.
TEST(MapPartSolids, ABallStandsApartFromABoxOnlyPastAFaceByBothTolerances) {
    struct Case {
        Vec3 step;  // from the box's centre to the ball's
        bool isApart;
    };
    const Case cases[] = {
        {{0.0715, 0.0, 0.0}, true},  // 0.0515 past the face, 0.0150 + 0.0351 at most grown
        {{0.0685, 0.0, 0.0}, false}, {{0.0, -0.0715, 0.0}, true},
        {{0.0, 0.0, 0.0725}, true},  // behind: both tolerances a little larger
        {{0.0, 0.0, 0.068}, false},  {{0.075, 0.03, 0.0}, true},  // past one face, beside another
        {{0.06, 0.06, 0.0}, false},  // by the corner: no one face has the ball wholly outside
        {{0.03, 0.0, 0.0}, false},   // overlapping
    };
    for (const Case& c : cases) {
        Scene scene;
        scene.Add(BoxFaces({0.0, 0.0, 10.0}, {0.02, 0.02, 0.02}));
        scene.Add({Ball({c.step.x, c.step.y, 10.0 + c.step.z}, 0.02)});
        MapPartSolidMemo memo;
        EXPECT_EQ(scene.Apart(memo, 1), c.isApart)
            << c.step.x << " " << c.step.y << " " << c.step.z;
    }

    Scene balls;
    balls.Add({Ball({0.0, 0.0, 10.0}, 0.02)});
    balls.Add({Ball({1.0, 0.0, 10.0}, 0.02)});
    MapPartSolidMemo memo;
    EXPECT_FALSE(balls.Apart(memo, 1));
}

// A box left open away from the light bounds no solid: it is never marked apart from anything
// however far it stands. (Open towards the light it would still be bounded: the tolerance
// narrows to nothing at the light.)
TEST(MapPartSolids, AnOpenBoxIsNeverApart) {
    Scene open;
    open.Add(BoxFaces({0.0, 0.0, 10.0}, {0.02, 0.02, 0.02}));
    std::vector<Matrix4W> faces = BoxFaces({1.0, 0.0, 10.0}, {0.02, 0.02, 0.02});
    faces.erase(faces.begin() + 4);  // the far side, z <= 10.02
    open.Add(faces);
    MapPartSolidMemo memo;
    EXPECT_FALSE(open.Apart(memo, 2));
}

// The solids are kept through a pass: a box moved between passes is looked at again, and
// outside a pass (0) nothing is kept.
TEST(MapPartSolids, SolidsAreKeptThroughAPassOnly) {
    Scene scene;
    scene.Add(BoxFaces({0.0, 0.0, 10.0}, {0.02, 0.02, 0.02}));
    scene.Add(BoxFaces({0.2, 0.0, 10.0}, {0.02, 0.02, 0.02}));
    MapPartSolidMemo memo;
    EXPECT_TRUE(scene.Apart(memo, 7));
    scene.parts.SetViewForms(1, BoxFaces({0.03, 0.0, 10.0}, {0.02, 0.02, 0.02}),
                             Ball({0, 0, 10}, 100.0));
    EXPECT_TRUE(scene.Apart(memo, 7));  // the pass's solids, as the forms stay in a pass
    EXPECT_FALSE(scene.Apart(memo, 8));
    scene.parts.SetViewForms(1, BoxFaces({0.2, 0.0, 10.0}, {0.02, 0.02, 0.02}),
                             Ball({0, 0, 10}, 100.0));
    EXPECT_TRUE(scene.Apart(memo, 0));
    scene.parts.SetViewForms(1, BoxFaces({0.03, 0.0, 10.0}, {0.02, 0.02, 0.02}),
                             Ball({0, 0, 10}, 100.0));
    EXPECT_FALSE(scene.Apart(memo, 0));
}

// A part's nearest depth from the light (the light at the origin looking along z) lies before
// its nearest point by the grown tolerance at most (0.015 at depth 10, a little more for the
// grown faces' tilt), and never past it: a box and a ball at two depths, each also kept about
// an origin near them, and a box open away from the light, which has none.
TEST(MapPartSolids, APartsNearestDepthLiesJustBeforeItsNearestPoint) {
    struct Case {
        Vec3 centre;
        double half;  // a box's half size, or a ball's radius
        bool isBall;
    };
    const Case cases[] = {{{0.0, 0.0, 10.0}, 0.02, false},
                          {{0.3, -0.2, 30.0}, 0.05, false},
                          {{0.01, 0.0, 10.0}, 0.026, true},
                          {{-0.4, 0.1, 25.0}, 0.1, true}};
    for (const Case& c : cases) {
        for (const Vec3& origin : {Vec3{}, Vec3{0.0, 0.0, c.centre.z - 0.3}}) {
            SCOPED_TRACE("depth " + std::to_string(c.centre.z) + " origin " +
                         std::to_string(origin.z));
            const Vec3 about{c.centre.x - origin.x, c.centre.y - origin.y, c.centre.z - origin.z};
            Scene scene;
            scene.Add(c.isBall ? std::vector<Matrix4W>{Ball(about, c.half)}
                               : BoxFaces(about, {c.half, c.half, c.half}));
            scene.Add(BoxFaces({5.0 - origin.x, -origin.y, 10.0 - origin.z}, {0.02, 0.02, 0.02}));
            const EdgeSpace space{scene.parts, Scale, nullptr, origin, 0};
            const std::array<PartIndex, 2> list{0, 1};
            std::array<std::uint64_t, 2> apart{};
            std::array<double, 2> nearest{};
            MapPartSolidMemo memo;
            MarkMapPartsApart(space, 0, 1, memo, list, apart, nearest);
            const double truth = c.centre.z - c.half;
            const double tolerance = 1.5 * c.centre.z / Scale;
            EXPECT_LE(nearest[0], truth);
            EXPECT_GE(nearest[0], truth - 1.5 * tolerance);
            EXPECT_NEAR(nearest[1], 9.98 - 0.015, 0.005);
        }
    }
    Scene open;
    std::vector<Matrix4W> faces = BoxFaces({0.0, 0.0, 10.0}, {0.02, 0.02, 0.02});
    faces.erase(faces.begin() + 4);  // the far side, z <= 10.02
    open.Add(faces);
    open.Add(BoxFaces({0.0, 0.0, 11.0}, {0.02, 0.02, 0.02}));
    const std::array<PartIndex, 2> list{0, 1};
    std::array<std::uint64_t, 2> apart{};
    std::array<double, 2> nearest{};
    MapPartSolidMemo memo;
    MarkMapPartsApart(EdgeSpace{open.parts, Scale, nullptr, Vec3{}, 0}, 0, 1, memo, list, apart,
                      nearest);
    EXPECT_EQ(nearest[0], -1e300);
    EXPECT_LT(nearest[1], 10.98);
}
