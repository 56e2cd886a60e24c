#include "geometry/duct_path.h"

#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace {

PathPoint At(double x, double y, double z) {
    return PathPoint{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z),
                     PathNoDirection(),     PathNoDirection(),     0.0f};
}

Vec3 InverseStereographicWide(const Vec2& uv) {
    const Vec3f t = InverseStereographic(static_cast<float>(uv.x), static_cast<float>(uv.y));
    return Vec3{t.x, t.y, t.z};
}

// Point i of points with the direction it takes from its predecessor.
PathPoint WithStored(std::span<const PathPoint> points, std::size_t i) {
    PathPoint point = points[i];
    const Vec2 uv = PathPointDirection(points, i);
    point.u = static_cast<float>(uv.x);
    point.v = static_cast<float>(uv.y);
    return point;
}

void ExpectNear(const Vec3& got, const Vec3& want, double tolerance, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, tolerance) << what;
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
    EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

// The half circle from (-1, 0, 0) leaving upwards to (1, 0, 0) arriving downwards: its middle
// is the top (0, 1, 0), heading along x, and it is pi long. A straight piece has the chord's
// length and the chord's midpoint, heading along the chord.
TEST(DuctPath, HalfCircleAndStraightPieceGiveTheirClosedForms) {
    const PathPoint a = MakePathPoint(Vec3{-1, 0, 0}, Vec3{0, 1, 0});
    const PathPoint b = MakePathPoint(Vec3{1, 0, 0}, Vec3{0, -1, 0});
    const PathPoint m = PathMidPoint(a, b);
    ExpectNear(PathPointPosition(m), Vec3{0, 1, 0}, 1e-6, "half circle middle");
    ExpectNear(PathPointUnitDirection(m), Vec3{1, 0, 0}, 1e-6, "half circle heading");
    EXPECT_EQ(m.spare, 0.0f);
    EXPECT_NEAR(PathArcLength(Vec3{-1, 0, 0}, Vec3{0, 1, 0}, Vec3{1, 0, 0}), std::numbers::pi,
                1e-12);

    const Vec3 from{1, 2, 3};
    const Vec3 to{4, -2, 3};
    const Vec3 chord{3, -4, 0};
    EXPECT_DOUBLE_EQ(PathArcLength(from, chord, to), 5.0);
    const std::array<PathPoint, 3> split =
        SplitPathSegment(MakePathPoint(from, chord), At(to.x, to.y, to.z));
    ExpectNear(PathPointPosition(split[1]), Vec3{2.5, 0, 3}, 1e-6, "straight middle");
    ExpectNear(PathPointUnitDirection(split[1]), Vec3{0.6, -0.8, 0}, 1e-6, "straight heading");
    ExpectNear(PathPointUnitDirection(split[2]), Vec3{0.6, -0.8, 0}, 1e-6, "straight end");
}

// 1,000 seeded arcs against the independent computation of duct_path_arcs.py (beside the
// test data): the arc length, the middle point with its heading, and the heading the end
// point takes from the start.
TEST(DuctPath, SeededArcsAgreeWithTheIndependentComputation) {
    std::ifstream file(std::string(ORBELLE_TEST_DATA_DIR) + "/duct_path_arcs.txt");
    ASSERT_TRUE(file) << "duct_path_arcs.txt";
    std::string line;
    int count = 0;
    while (std::getline(file, line)) {
        std::istringstream in(line);
        std::array<double, 18> v{};
        for (double& x : v) in >> x;
        ASSERT_TRUE(in) << line;
        const PathPoint a{static_cast<float>(v[0]), static_cast<float>(v[1]),
                          static_cast<float>(v[2]), static_cast<float>(v[3]),
                          static_cast<float>(v[4]), 0.0f};
        const PathPoint b = At(v[5], v[6], v[7]);
        const std::string what = "arc " + std::to_string(count);
        const double length =
            PathArcLength(PathPointPosition(a), PathPointUnitDirection(a), PathPointPosition(b));
        EXPECT_NEAR(length, v[8], 1e-5 * (1.0 + v[8])) << what;
        const std::array<PathPoint, 3> split = SplitPathSegment(a, b);
        ExpectNear(PathPointPosition(split[1]), Vec3{v[9], v[10], v[11]}, 1e-5, what + " middle");
        ExpectNear(PathPointUnitDirection(split[1]), Vec3{v[12], v[13], v[14]}, 1e-5,
                   what + " middle heading");
        ExpectNear(PathPointUnitDirection(split[2]), Vec3{v[15], v[16], v[17]}, 1e-5,
                   what + " end heading");
        // The wide halves meet at the middle and keep the headings as unit vectors.
        const WidePathHalves halves = SplitPathSegmentWide(a, b);
        ExpectNear(halves.points[1].point, halves.points[2].point, 0.0, what + " halves meet");
        ExpectNear(halves.points[1].point, Vec3{v[9], v[10], v[11]}, 1e-5, what + " wide");
        EXPECT_NEAR(Vec3Length(halves.points[3].direction), 1.0, 1e-6) << what;
        ++count;
    }
    EXPECT_EQ(count, 1000);
}

// Directions derived from neighbours: the chord when the neighbour has none, the arc's end
// tangent (the neighbour's heading reflected about the chord) when it has one; a stored
// direction is kept; the ends of a path and zero chords are handled without NaN headings
// appearing from nowhere.
TEST(DuctPath, PointsTakeTheirDirectionFromTheirNeighbours) {
    const std::vector<PathPoint> bare{At(0, 0, 0), At(2, 0, 0), At(2, 3, 0)};
    ExpectNear(PathPointUnitDirection(WithStored(bare, 1)), Vec3{1, 0, 0}, 1e-7, "chord");
    EXPECT_TRUE(std::isnan(PathPointDirection(bare, 0).x));
    EXPECT_TRUE(std::isnan(PathPointDirectionBack(bare, 2).x));
    const Vec2 back = PathPointDirectionBack(bare, 1);
    ExpectNear(InverseStereographicWide(back), Vec3{0, 1, 0}, 1e-7, "chord towards the next");

    // Leaving (0, 0, 0) upwards and passing (2, 0, 0), the arc arrives heading down.
    std::vector<PathPoint> headed{MakePathPoint(Vec3{0, 0, 0}, Vec3{0, 1, 0}), At(2, 0, 0)};
    ExpectNear(InverseStereographicWide(PathPointDirection(headed, 1)), Vec3{0, -1, 0}, 1e-7,
               "end tangent");
    headed[1] = MakePathPoint(Vec3{2, 0, 0}, Vec3{0, 0, 1});
    ExpectNear(InverseStereographicWide(PathPointDirection(headed, 1)), Vec3{0, 0, 1}, 1e-7,
               "stored direction kept");

    // A zero chord keeps the neighbour's heading, or gives none when it has none.
    const std::vector<PathPoint> doubled{MakePathPoint(Vec3{1, 1, 1}, Vec3{0, 0, 1}), At(1, 1, 1),
                                         At(1, 1, 1)};
    ExpectNear(InverseStereographicWide(PathPointDirection(doubled, 1)), Vec3{0, 0, 1}, 1e-7,
               "zero chord");
    EXPECT_TRUE(std::isnan(PathPointDirection(std::span(doubled).subspan(1), 1).x));
}

// Arc lengths at their limits: a zero chord is 0 long (not NaN), a heading pointing back along
// the chord gives an unreachable point (infinite, never NaN, even when rounding takes the
// cosine past -1), and a zero heading counts as straight.
TEST(DuctPath, ArcLengthLimitsGiveNumbers) {
    EXPECT_EQ(PathArcLength(Vec3{1, 2, 3}, Vec3{0, 1, 0}, Vec3{1, 2, 3}), 0.0);
    EXPECT_TRUE(std::isinf(PathArcLength(Vec3{0, 0, 0}, Vec3{-1, 0, 0}, Vec3{3, 0, 0})));
    const double slightlyPast = PathArcLength(Vec3{0, 0, 0}, Vec3{-1, 1e-17, 0}, Vec3{0.1, 0, 0});
    EXPECT_FALSE(std::isnan(slightlyPast));
    EXPECT_DOUBLE_EQ(PathArcLength(Vec3{0, 0, 0}, Vec3{0, 0, 0}, Vec3{0, 4, 3}), 5.0);
    // A quarter circle of radius 1.
    EXPECT_NEAR(PathArcLength(Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{1, 1, 0}), std::numbers::pi / 2,
                1e-12);
    // A middle point where the construction has no solution is the chord's midpoint.
    const PathPoint same = MakePathPoint(Vec3{1, 1, 1}, Vec3{1, 0, 0});
    ExpectNear(PathPointPosition(PathMidPoint(same, same)), Vec3{1, 1, 1}, 0.0, "same ends");
    const PathPoint back = PathMidPoint(MakePathPoint(Vec3{0, 0, 0}, Vec3{-1, 0, 0}),
                                        MakePathPoint(Vec3{2, 0, 0}, Vec3{-1, 0, 0}));
    ExpectNear(PathPointPosition(back), Vec3{1, 0, 0}, 0.0, "backwards");
}

// A path block is 48 + 24 n bytes: header zero but for the tag 1 and the count; the end
// points carry no direction, inner points the stereographic image of theirs (none when it is
// too short), every sixth float 0. A heading straight down is stored as (inf, 0).
TEST(DuctPath, PathBlockLayout) {
    EXPECT_EQ(PathBlockBytes(0), 48u);
    EXPECT_EQ(PathBlockBytes(5), 168u);
    const std::vector<PathSample> samples{{Vec3{0, 0, 0}, Vec3{1, 0, 0}},
                                          {Vec3{1, 0, 0}, Vec3{0, 2, 0}},
                                          {Vec3{2, 0, 0}, Vec3{0, 0, 1e-9}},
                                          {Vec3{3, 0, 0}, Vec3{0, 0, -3}},
                                          {Vec3{4, 0, 0}, Vec3{1, 0, 0}}};
    const PrivateBlockPtr<std::uint8_t> block = BuildPathSamples(samples);
    std::uint16_t tag = 0;
    std::memcpy(&tag, block.get(), sizeof(tag));
    EXPECT_EQ(tag, 1);
    for (std::uint32_t i = 2; i < PathBlockCountOffset; ++i) EXPECT_EQ(block.get()[i], 0) << i;
    ASSERT_EQ(PathBlockCount(block.get()), 5);
    std::array<PathPoint, 5> points{};
    for (std::uint32_t i = 0; i < 5; ++i) points[i] = PathBlockPoint(block.get(), i);
    for (std::uint32_t i : {0u, 2u, 4u}) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &points[i].u, sizeof(bits));
        EXPECT_EQ(bits, 0x7FFFFFFFu) << i;
        EXPECT_TRUE(std::isnan(points[i].v)) << i;
    }
    ExpectNear(PathPointUnitDirection(points[1]), Vec3{0, 1, 0}, 1e-7, "inner heading");
    EXPECT_TRUE(std::isinf(points[3].u));
    EXPECT_EQ(points[3].v, 0.0f);
    ExpectNear(PathPointUnitDirection(points[3]), Vec3{0, 0, -1}, 0.0, "pole");
    for (const PathPoint& p : points) EXPECT_EQ(p.spare, 0.0f);
    EXPECT_EQ(points[4].x, 4.0f);

    const PrivateBlockPtr<std::uint8_t> empty = BuildPathSamples({});
    EXPECT_EQ(PathBlockCount(empty.get()), 0);
}

}  // namespace
