#include "bots/duct_builders.h"

#include "core/byte_order.h"
#include "core/crt_random.h"
#include "geometry/corner_rod_metrics.h"
#include "geometry/part_record.h"
#include "geometry/shape_build_support.h"
#include "support/generator_sequence.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using namespace shape_build_test;

Colour Grey(double level) {
    Colour c;
    ColourSetRgb(c, level, level, level);
    return c;
}

// A branch of nodes at the centres, each of the size, with colours that tell them apart.
DuctBranch BranchThrough(const std::vector<Vec3>& centres, std::int32_t stride, double size = 0.5) {
    DuctBranch branch;
    branch.strideCount = stride;
    branch.id = 40000;
    for (std::size_t i = 0; i < centres.size(); ++i) {
        const Colour own = Grey(static_cast<double>(i) / static_cast<double>(centres.size()));
        AppendDuctNode(branch, {own, own}, size, size / 3.0, Vec3{},
                       {Vec3{0, 1, 0}, Vec3{0, 1, 0}, Vec3{1, 0, 0}}, centres[i]);
    }
    return branch;
}

std::vector<Vec3> Arc(std::size_t count, double radius) {
    std::vector<Vec3> points;
    for (std::size_t i = 0; i < count; ++i) {
        const double angle = 0.2 * static_cast<double>(i);
        points.push_back(Vec3{radius * std::sin(angle), radius * (1.0 - std::cos(angle)), 0.0});
    }
    return points;
}

std::vector<double> ParamsOf(const std::uint8_t* record) {
    std::vector<double> params;
    for (std::int32_t i = 0; i < PartRecordParamCount(record); ++i) {
        params.push_back(PartRecordParam(record, i));
    }
    return params;
}

void ExpectNear(const Vec3& got, const Vec3& want, double tolerance) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

// Ten nodes on a line, stride 3: nodes 0, 3, 6 and 9 are kept, the start pushed out by half
// its size, and the rebuilt nodes are the three pieces between them, each straight along the
// line with a side vector across it.
TEST(DuctBuilders, StraightBranchKeepsEveryStrideNode) {
    std::vector<Vec3> centres;
    for (int i = 0; i < 10; ++i) centres.push_back(Vec3{static_cast<double>(i), 0, 0});
    DuctBranch branch = BranchThrough(centres, 3);
    ASSERT_TRUE(BuildDuctPath(branch));
    EXPECT_EQ(branch.strideCount, 3);
    ASSERT_EQ(branch.nodes.size(), 3u);
    ExpectNear(branch.nodes[0].firstPoint, Vec3{-0.25, 0, 0}, 0.0);
    for (std::size_t j = 0; j < 3; ++j) {
        const DuctNode& node = branch.nodes[j];
        if (j > 0) ExpectNear(node.firstPoint, Vec3{3.0 * static_cast<double>(j), 0, 0}, 0.0);
        ExpectNear(node.secondPoint, Vec3{3.0 * static_cast<double>(j + 1), 0, 0}, 0.0);
        ExpectNear(node.vectors[0], Vec3{1, 0, 0}, 1e-6);
        EXPECT_NEAR(Vec3Length(node.sideVector), 1.0, 1e-12);
        EXPECT_NEAR(Vec3Dot(node.sideVector, node.vectors[0]), 0.0, 1e-6);
        // The kept node's own colour and its two sizes: the part's and a third of it.
        EXPECT_EQ(ColourToRgb24(node.colours[1]),
                  ColourToRgb24(Grey(0.3 * static_cast<double>(j))));
        EXPECT_DOUBLE_EQ(node.firstSize, 0.5);
        EXPECT_DOUBLE_EQ(node.secondSize, 0.5 / 3.0);
    }
}

// Strides that cannot work: below 1 the branch fails at once and is left as it was (the
// duct's "p" of 0 or -5); fewer than two nodes leave it too. A stride that keeps only one node
// fails and the next smaller one is tried. A stride whose path has a zero piece (two kept
// centres equal once stored as floats) fails and the next smaller one passes.
TEST(DuctBuilders, StridesThatCannotWorkFailOrStepDown) {
    const std::vector<Vec3> line{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{2, 0, 0}, Vec3{3, 0, 0},
                                 Vec3{4, 0, 0}};
    for (const std::int32_t stride : {0, -5, INT32_MIN}) {
        DuctBranch branch = BranchThrough(line, stride);
        EXPECT_FALSE(BuildDuctPath(branch)) << stride;
        EXPECT_EQ(branch.strideCount, 0) << stride;
        ASSERT_EQ(branch.nodes.size(), 5u);
        ExpectNear(branch.nodes[2].firstPoint, Vec3{2, 0, 0}, 0.0);
    }
    DuctBranch single = BranchThrough({Vec3{1, 2, 3}}, 6);
    EXPECT_FALSE(BuildDuctPath(single));
    EXPECT_EQ(single.nodes.size(), 1u);

    DuctBranch wide = BranchThrough(line, 6);
    ASSERT_TRUE(BuildDuctPath(wide));
    EXPECT_EQ(wide.strideCount, 4);
    EXPECT_EQ(wide.nodes.size(), 1u);

    std::vector<Vec3> centres{Vec3{0, 0, 0},           Vec3{200, 0, 0}, Vec3{400, 0, 0},
                              Vec3{1000, 0, 0},        Vec3{600, 0, 0}, Vec3{800, 0, 0},
                              Vec3{1000.0000001, 0, 0}};
    DuctBranch folded = BranchThrough(centres, 3);
    ASSERT_TRUE(BuildDuctPath(folded));
    EXPECT_EQ(folded.strideCount, 2);
    EXPECT_EQ(folded.nodes.size(), 3u);
}

// One draw per joint or segment call, made or not, by the sequence position check; a joint
// of duct value 1 fills type 26 with its 19 parameters in the stated order.
TEST(DuctBuilders, JointAndSegmentDrawOneNumberEach) {
    DuctBranch branch = BranchThrough(Arc(7, 5.0), 1);
    ASSERT_TRUE(BuildDuctPath(branch));
    std::array<std::uint8_t, DuctWorkRecordBytes> record{};

    CrtSrand(1);
    ASSERT_TRUE(MakeDuctJoint(branch.nodes, 1, 1, record.data()));
    EXPECT_EQ(CrtRand(), GeneratorValueAfterSeed(2));
    EXPECT_EQ(LoadF32LE(record.data() + PartRecordFractionOffset),
              static_cast<float>(GeneratorValueAfterSeed(1) / 32767.0));
    EXPECT_EQ(PartRecordShapeType(record.data()), ShapeType::CornerRod);
    ASSERT_EQ(PartRecordParamCount(record.data()), 19);
    const DuctNode& node = branch.nodes[1];
    const std::vector<double> p = ParamsOf(record.data());
    ExpectNear(Vec3{p[0], p[1], p[2]}, node.firstPoint, 1e-6);
    ExpectNear(Vec3{p[3], p[4], p[5]}, node.secondPoint, 1e-6);
    ExpectNear(Vec3{p[6], p[7], p[8]}, node.sideVector, 1e-6);
    ExpectNear(Vec3{p[9], p[10], p[11]}, node.sideVector, 1e-6);  // duct value 1: the default
    const Vec3 chord = Vec3Sub(node.secondPoint, node.firstPoint);
    EXPECT_NEAR(p[15], Vec3Length(Vec3Cross(node.vectors[0], chord)) / Vec3Length(chord), 1e-6);
    // The node's size, a third of it, and their sum halved.
    EXPECT_NEAR(p[16], 0.5, 1e-7);
    EXPECT_NEAR(p[17], 0.5 / 3.0, 1e-7);
    EXPECT_NEAR(p[18], (0.5 + 0.5 / 3.0) * 0.5, 1e-7);
    EXPECT_EQ(LoadU32LE(record.data() + PartRecordColourOffset), ColourToRgb24(node.colours[0]));
    EXPECT_EQ(LoadU32LE(record.data() + PartRecordDerivedColourOffset),
              PackRgbHalfContrast(node.colours[0]));

    // A node off any path has a zero piece: no joint, and still one draw.
    DuctBranch bare = BranchThrough({Vec3{0, 0, 0}, Vec3{1, 0, 0}}, 1);
    CrtSrand(1);
    EXPECT_FALSE(MakeDuctJoint(bare.nodes, 0, 1, record.data()));
    EXPECT_EQ(CrtRand(), GeneratorValueAfterSeed(2));

    CrtSrand(1);
    EXPECT_TRUE(MakeDuctSegment(branch.nodes, 0, nullptr, nullptr, record.data(), 1));
    EXPECT_TRUE(MakeDuctSegment(branch.nodes, 2, nullptr, nullptr, record.data(), 1));
    EXPECT_FALSE(MakeDuctSegment(branch.nodes, 2, nullptr, nullptr, record.data(), 2));
    EXPECT_EQ(CrtRand(), GeneratorValueAfterSeed(4));
}

// Joints laid along a path follow it: each corner rod, built, ends heading where the arc
// from its start along the node's direction ends (the joint measures of the built rod give
// that heading). Duct value 2 makes type-27 segments of 14 measured parameters with sizes
// divided by 6; other values type-28 flanges of 12 with sizes halved.
TEST(DuctBuilders, JointsFollowThePathAndSegmentsFollowTheDuctValue) {
    DuctBranch branch = BranchThrough(Arc(9, 4.0), 2, 0.3);
    ASSERT_TRUE(BuildDuctPath(branch));
    ASSERT_EQ(branch.nodes.size(), 4u);
    std::array<std::uint8_t, DuctWorkRecordBytes> record{};
    for (const std::int32_t ductValue : {1, 2}) {
        std::vector<OnePart> built(branch.nodes.size());
        std::vector<DuctJointPart> joints(branch.nodes.size());
        for (std::size_t k = 0; k < branch.nodes.size(); ++k) {
            ASSERT_TRUE(MakeDuctJoint(branch.nodes, k, ductValue, record.data())) << k;
            const std::vector<double> params = ParamsOf(record.data());
            // Sizes 0.3 and 0.1: their sum divided by 6, or halved.
            EXPECT_NEAR(params[18], ductValue == 2 ? 0.4 / 6.0 : 0.2, 1e-7);
            built[k].Build(Working(ShapeType::CornerRod, params));
            std::copy(params.begin(), params.end(), joints[k].params.begin());
            joints[k].part = &built[k].Part();
            SproutlingMetrics out{};
            out[9] = 100.0;
            SproutlingShapeMetrics(out, params.data(), nullptr, joints[k].part, nullptr);
            const DuctNode& node = branch.nodes[k];
            const Vec3 chord = Vec3Sub(node.secondPoint, node.firstPoint);
            const Vec3 u = Vec3Scale(chord, 1.0 / Vec3Length(chord));
            const Vec3 arrival =
                Vec3Sub(Vec3Scale(u, 2.0 * Vec3Dot(node.vectors[0], u)), node.vectors[0]);
            ExpectNear(Vec3{out[3], out[4], out[5]}, arrival, 1e-5);
            ExpectNear(Vec3{out[0], out[1], out[2]}, node.secondPoint, 1e-5);
        }
        ASSERT_TRUE(
            MakeDuctSegment(branch.nodes, 1, &joints[1], &joints[2], record.data(), ductValue));
        // The segment's colour is the byte-wise mean of the two nodes it joins.
        const std::uint32_t a = ColourToRgb24(branch.nodes[1].colours[0]);
        const std::uint32_t b = ColourToRgb24(branch.nodes[2].colours[0]);
        EXPECT_EQ(LoadU32LE(record.data() + PartRecordColourOffset) & 0xFF,
                  ((a & 0xFF) + (b & 0xFF)) / 2);
        if (ductValue == 2) {
            EXPECT_EQ(PartRecordShapeType(record.data()), ShapeType::PlacedSolid);
            ASSERT_EQ(PartRecordParamCount(record.data()), 14);
            SproutlingMetrics out{};
            out[9] = std::numeric_limits<double>::max();
            SproutlingShapeMetrics(out, joints[1].params.data(), joints[2].params.data(),
                                   joints[1].part, joints[2].part);
            const std::vector<double> p = ParamsOf(record.data());
            for (std::size_t i = 0; i < 14; ++i) {
                EXPECT_EQ(p[i], static_cast<double>(static_cast<float>(out[i]))) << i;
            }
        } else {
            EXPECT_EQ(PartRecordShapeType(record.data()), ShapeType::PlacedEllipsoid);
            ASSERT_EQ(PartRecordParamCount(record.data()), 12);
            const std::vector<double> p = ParamsOf(record.data());
            ExpectNear(Vec3{p[0], p[1], p[2]}, branch.nodes[1].secondPoint, 1e-6);
            // The flange is sized by the joint's end, the node's second size.
            EXPECT_NEAR(p[9], 0.25 * 0.1, 1e-7);
            EXPECT_NEAR(p[10], 1.1 * 0.1, 1e-7);
            ASSERT_TRUE(MakeDuctSegment(branch.nodes, 0, nullptr, &joints[0], record.data(), 1));
            const std::vector<double> cap = ParamsOf(record.data());
            ExpectNear(Vec3{cap[0], cap[1], cap[2]}, branch.nodes[0].firstPoint, 1e-6);
            EXPECT_NEAR(cap[9], 0.2, 1e-7);
        }
    }
}

}  // namespace
