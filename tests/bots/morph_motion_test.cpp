// The morph chain in the update step and the motion of a morphing bot's points: the chain's
// sizing within its tables, the per-point tables of a long chain, and the motion laws against
// their closed forms.

#include "bots/breeding.h"
#include "bots/sproutling_engine.h"
#include "core/byte_order.h"
#include "core/private_heap.h"
#include "geometry/part_block_builder.h"
#include "geometry/part_record.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

class MorphMotionTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine.Param(TableBt, 0, 0) = 0.0f;
        engine.Param(TableFreqVa, 0, 1) = 10000.0f;
    }

    float& Column(std::int32_t morph, std::int32_t c) {
        return engine.morphRecords.get()[morph * 12 + c];
    }

    // A chain standing in a transition of morph `morph` (kind `kind`, `length` frames) with
    // `points` points, the point tables sized and zeroed.
    void StandInTransition(std::int32_t morph, std::int32_t kind, std::int32_t length,
                           std::int32_t points = 16) {
        engine.morphStage = 1;
        engine.growthCounter = 1;
        engine.pointsReady = 1;
        engine.morphIndex = morph;
        engine.morphKinds.get()[morph] = kind;
        engine.morphLengths.get()[morph] = length;
        engine.pointCount = points;
        engine.SizePointTables(points + 2);
    }

    // Moves point p for a part at `at` (the record the update step filled) and returns where
    // the record says the part is.
    Vec3 Move(std::int32_t p, std::int32_t kind, const Vec3& at = Vec3{}) {
        PartRecordSetPosition(record.data(), at);
        engine.MoveMorphPoint(record.data(), p, kind);
        return PartRecordPosition(record.data());
    }

    std::uint8_t* block = nullptr;
    std::vector<void*> buffers;
    SproutlingEngine engine{&block, 100.0, &buffers};
    std::array<std::uint8_t, EngineRecordBufferBytes> record{};
};

double Distance(const Vec3& a, const Vec3& b) { return Vec3Length(Vec3Sub(a, b)); }

// The rigid law of a points morph after a rigid one (column 0 zero): the velocity fades by the
// fraction u = frame / (length / 4), and the point moves that fraction of the way to the
// growth position, so it stands there from a quarter of the transition on.
TEST_F(MorphMotionTest, TheRigidLawReachesTheGrowthPositionAtAQuarterOfTheTransition) {
    constexpr std::int32_t Length = 40;
    StandInTransition(1, 2, Length);
    engine.morphKinds.get()[0] = 1;
    engine.growthPos = Vec3{10.0, 5.0, -4.0};
    Vec3 point{1.0, -2.0, 0.5};
    Vec3 velocity{0.3, 0.2, -0.1};
    engine.morphPoints.get()[3] = point;
    engine.velocities.get()[3] = velocity;
    for (std::int32_t frame = 0; frame <= Length / 2; ++frame) {
        engine.morphFrame = frame;
        const Vec3 moved = Move(3, 2);
        const double u = std::min(frame / (Length * 0.25), 1.0);
        velocity = Vec3Scale(velocity, 1.0 - u);
        const Vec3 stepped = Vec3Add(point, velocity);
        point = Vec3Add(stepped, Vec3Scale(Vec3Sub(engine.growthPos, stepped), u));
        EXPECT_NEAR(Distance(engine.morphPoints.get()[3], point), 0.0, 1e-12) << frame;
        EXPECT_NEAR(Distance(moved, point), 0.0, 1e-5) << frame;
        if (frame < Length / 4) {
            EXPECT_GT(Distance(point, engine.growthPos), 1e-3) << frame;
        } else {
            EXPECT_NEAR(Distance(engine.morphPoints.get()[3], engine.growthPos), 0.0, 1e-12)
                << frame;
        }
    }
}

// Spring variant 1 limits its force term to 50: from rest, with no damping, the velocity
// gains d x 0.01 x 50 at most, however strong the morph's values make the spring.
TEST_F(MorphMotionTest, TheFirstSpringsForceTermStaysAtOrBelowFifty) {
    StandInTransition(0, 1, 1);
    Column(0, 0) = 1.0f;    // spring variant 1
    Column(0, 4) = 100.0f;  // rate (100 x 10 + 1) / 1
    engine.morphValue1 = 1000.0f;
    engine.morphValue2 = 1000.0f;
    engine.morphValue6 = 1000.0f;
    engine.morphValue3 = 0.0f;
    engine.easeSpeed = 10.0;
    engine.growthPos = Vec3{3.0, -4.0, 12.0};
    const Vec3 moved = Move(2, 1);
    const Vec3 v = engine.velocities.get()[2];
    EXPECT_NEAR(v.x, 3.0 * 0.5, 1e-12);
    EXPECT_NEAR(v.y, -4.0 * 0.5, 1e-12);
    EXPECT_NEAR(v.z, 12.0 * 0.5, 1e-12);
    EXPECT_NEAR(moved.x, 1.5, 1e-6);

    // The second variant has no such limit.
    Column(0, 0) = 2.0f;
    engine.velocities.get()[2] = Vec3{};
    engine.morphPoints.get()[2] = Vec3{};
    Move(2, 1);
    EXPECT_GT(Vec3Length(engine.velocities.get()[2]), 100.0);
}

// Damping never turns a velocity round, and a negative damping value is none (the first
// variant would otherwise take the root of a negative number).
TEST_F(MorphMotionTest, SpringDampingStaysBelowOne) {
    for (const float law : {1.0f, 2.0f}) {
        for (const float damping : {-5000.0f, 0.0f, 500.0f, 1e9f}) {
            SCOPED_TRACE(testing::Message() << "law " << law << " damping " << damping);
            StandInTransition(0, 1, 1);
            Column(0, 0) = law;
            Column(0, 4) = 100.0f;
            engine.morphValue6 = 0.0f;  // no force: only the damping acts
            engine.morphValue3 = damping;
            engine.easeSpeed = 1.0;
            engine.growthPos = Vec3{1.0, 0.0, 0.0};
            engine.morphPoints.get()[1] = Vec3{};
            engine.velocities.get()[1] = Vec3{2.0, -1.0, 0.5};
            Move(1, 1);
            const Vec3 v = engine.velocities.get()[1];
            EXPECT_TRUE(std::isfinite(v.x));
            EXPECT_GT(v.x, 0.0);
            EXPECT_LE(v.x, 2.0);
            EXPECT_NEAR(v.y, -0.5 * v.x, 1e-12);
        }
    }
}

// Selectors without a law leave the point where the record put it.
TEST_F(MorphMotionTest, SelectorsWithoutALawLeaveThePointWhereTheRecordPutIt) {
    for (const float selector : {3.0f, 7.0f, -5.0f, 998.0f}) {
        StandInTransition(0, 1, 10);
        Column(0, 0) = selector;
        engine.morphPoints.get()[4] = Vec3{1.0, 2.0, 3.0};
        engine.growthPos = Vec3{9.0, 9.0, 9.0};
        const Vec3 at{-1.0, 0.5, 2.0};
        const Vec3 moved = Move(4, 1, at);
        EXPECT_EQ(moved.x, at.x) << selector;
        EXPECT_EQ(moved.z, at.z) << selector;
        EXPECT_EQ(engine.morphPoints.get()[4].x, 1.0) << selector;
    }
}

// A point morph's first call counts the chain only up to its first row outside 1..12 and
// never past its 20 entries, and sizes the per-point tables for all its points.
TEST_F(MorphMotionTest, AChainIsReadWithinItsTwentyEntriesAndItsCheckedRows) {
    struct Case {
        std::array<std::int32_t, 20> rows;
        std::int32_t count;
        std::int32_t total;
    };
    std::array<std::int32_t, 20> full{};
    full.fill(1);
    std::array<std::int32_t, 20> bad{};
    bad[0] = 2;
    bad[1] = 99;
    bad[2] = 3;
    std::array<std::int32_t, 20> three{};
    three[0] = 1;
    three[1] = 2;
    three[2] = 3;
    const Case cases[] = {{full, 20, 19 * 7}, {bad, 1, 0}, {three, 3, 2 * 7}};
    for (const Case& c : cases) {
        for (std::int32_t m = 0; m < EngineMorphCapacity; ++m) {
            engine.morphRows.get()[m] = c.rows[static_cast<std::size_t>(m)];
            engine.morphLengths.get()[m] = 7;
        }
        for (std::uint32_t row = 1; row <= 3; ++row) engine.Param(TableFreqVa, row, 1) = 5000.0f;
        engine.morphStage = 1;
        engine.growthCounter = 0;
        engine.growthStep = 0;
        record.fill(0);
        engine.UpdateBot(record.data(), 0, 0, 0, 0, 0, 0, 0);
        EXPECT_EQ(engine.morphCount, c.count);
        EXPECT_EQ(engine.morphTotal, c.total);
        EXPECT_EQ(engine.stepsPerCopy, 5);
        EXPECT_GE(engine.pointCapacity, engine.pointCount + 2);
    }
}

// A chain of more points than the fixed tables hold (2,000 steps x 8 copies) gets tables for
// all of them: the last point's rotation and position are kept for it, not written past.
TEST_F(MorphMotionTest, ALongChainsPointTablesHoldEveryPoint) {
    engine.symmetryMask = 127;
    engine.CountMaskCopies();
    engine.morphRows.get()[0] = 1;
    engine.morphRows.get()[1] = 2;
    engine.Param(TableFreqVa, 1, 1) = 2000000.0f;
    engine.morphStage = 1;
    record.fill(0);
    engine.UpdateBot(record.data(), 0, 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(engine.pointCount, 16000);
    EXPECT_GE(engine.pointCapacity, 16002);
    EXPECT_GE(engine.partTableCount, 16002u);

    StandInTransition(0, 1, 10, 16000);
    Column(0, 0) = -1.0f;
    engine.growthPos = Vec3{1.0, 2.0, 3.0};
    const Vec3 moved = Move(15999, 1);
    EXPECT_EQ(LoadF32LE(engine.workBufferB.get() + 12 * 15999), static_cast<float>(moved.x));
    EXPECT_EQ(LoadF32LE(engine.workBufferB.get() + 12 * 15999 + 8), static_cast<float>(moved.z));
}

// The age counter is one of the hit counts; a gradient column past them counts nothing.
TEST_F(MorphMotionTest, TheAgeCounterIsCountedOnlyInsideTheHitCounts) {
    StandInTransition(0, 1, 10);
    engine.hitCounts = PrivateAllocBlock<std::int32_t>(2);
    engine.hitCountCapacity = 2;
    engine.hitCountSize = 0;
    engine.gradientColumn = 0;
    Move(0, 1);
    EXPECT_EQ(engine.hitCounts.get()[1], 1);
    engine.gradientColumn = 50;
    Move(0, 1);
    EXPECT_EQ(engine.hitCounts.get()[1], 1);
}

// The handedness direction the part is turned onto: (0, -1, 0) for an unmirrored part, and for
// mask 8's copy 4 (a flip) (0, 1, 0).
TEST_F(MorphMotionTest, UnmirroredPartsTurnOntoMinusYAndFlippedCopiesOntoPlusY) {
    StandInTransition(0, 1, 10);
    Column(0, 0) = -1.0f;
    engine.partDirections.get()[5] = Vec3{1.0, 0.0, 0.0};
    Move(5, 1);
    EXPECT_NEAR(engine.partDirections.get()[5].y, -1.0, 1e-12);

    engine.symmetryMask = 8;
    engine.CountMaskCopies();
    engine.copyIndex = 4;
    StoreU32LE(record.data() + PartRecordShapeTypeOffset, 1);
    Move(5, 1);
    EXPECT_NEAR(engine.partDirections.get()[5].y, 1.0, 1e-12);
}

// A transition of a points morph: the part block is copied, the points are the positions of
// its bot records (after the seed objects), and the next morph's gradient comes from auxList.
class TransitionTest : public MorphMotionTest {
protected:
    void SetUp() override {
        MorphMotionTest::SetUp();
        std::vector<part_block_test::RecordValues> records;
        for (int i = 0; i < 6; ++i) {
            part_block_test::RecordValues r = part_block_test::Record(ShapeType::Sphere, {1.0f});
            r.position = Vec3{static_cast<double>(i), 10.0 + i, -i * 0.5};
            records.push_back(r);
        }
        partBlock = part_block_test::MakeBlock(records);
        block = partBlock.data();
        engine.seedCount = 2;  // the first two records are seed objects
        engine.morphStage = 1;
        engine.morphRows.get()[0] = 1;
        engine.morphRows.get()[1] = 2;
        engine.morphKinds.get()[0] = 2;
        engine.copyCount = 1;
        engine.stepsPerCopy = 4;
        engine.previewWidth = 4;
        engine.previewHeight = 2;
        engine.curves[8].get()[2] = 1.0f;  // row 2's "kvfUGrad": gradient colours on
    }

    MorphGradient Gradient(std::int32_t w, std::int32_t h) const {
        MorphGradient g;
        g.width = w;
        g.height = h;
        for (std::int32_t i = 0; i < w * h; ++i) g.pixels.push_back(0x01020304u * (i + 1));
        return g;
    }

    std::vector<std::uint8_t> partBlock;
};

TEST_F(TransitionTest, APointsTransitionLoadsThePointsOfTheBotsRecords) {
    engine.auxList = {MorphGradient{}, Gradient(4, 2)};
    engine.StartMorphTransition();
    EXPECT_EQ(engine.pointsReady, 1);
    EXPECT_EQ(engine.pointCount, 4);
    ASSERT_NE(engine.altPartBlock, nullptr);
    EXPECT_NE(engine.altPartBlock, block);
    for (std::int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(engine.morphPoints.get()[i].x, i + 2.0) << i;
        EXPECT_EQ(engine.morphPoints.get()[i].y, 12.0 + i) << i;
    }
    EXPECT_EQ(engine.frameState, 4);
    EXPECT_EQ(engine.curves[8].get()[0], 1.0f);
    ASSERT_TRUE(engine.previewPixels);
    EXPECT_EQ(engine.previewPixels.get()[7], 0x01020304u * 8);
}

// The gradient of the next morph must be there and of the preview's size; otherwise, or when
// the picture cannot be held, the transition colours without it.
TEST_F(TransitionTest, AMissingOrMisfitGradientOrARefusedPictureTurnsGradientColoursOff) {
    const std::vector<std::vector<MorphGradient>> lists = {{},
                                                           {MorphGradient{}},
                                                           {MorphGradient{}, Gradient(5, 2)},
                                                           {MorphGradient{}, Gradient(4, 1)}};
    for (const auto& list : lists) {
        engine.auxList = list;
        engine.growthCounter = 0;
        engine.StartMorphTransition();
        EXPECT_EQ(engine.curves[8].get()[0], 0.0f) << list.size();
    }
    // The tables and the block copy exist now; only the picture is asked for.
    engine.auxList = {MorphGradient{}, Gradient(4, 2)};
    engine.previewPixels.reset();
    engine.growthCounter = 0;
    PrivateHeapRefuseNext(1);
    engine.StartMorphTransition();
    PrivateHeapRefuseNext(0);
    EXPECT_EQ(engine.curves[8].get()[0], 0.0f);
    EXPECT_FALSE(engine.previewPixels);
}

// The blend law puts the point between its transition source and the growth position by the
// point weight.
TEST_F(TransitionTest, TheBlendLawWeighsTheSourceAgainstTheGrowthPosition) {
    engine.StartMorphTransition();
    std::uint8_t* source = engine.PartRecordAt(2, 1);
    ASSERT_NE(source, nullptr);
    engine.transitionSource = static_cast<std::uint32_t>(source - engine.altPartBlock);
    engine.morphKinds.get()[0] = 1;
    engine.growthPos = Vec3{4.0, 0.0, -8.0};
    for (const double w : {0.0, 0.25, 0.6, 1.0}) {
        engine.pointWeight = w;
        engine.pointWeightRest = 1.0 - w;
        const Vec3 moved = Move(1, 1);
        EXPECT_NEAR(moved.x, 2.0 * (1.0 - w) + 4.0 * w, 1e-6) << w;
        EXPECT_NEAR(moved.y, 12.0 * (1.0 - w), 1e-6) << w;
        EXPECT_NEAR(moved.z, -1.0 * (1.0 - w) - 8.0 * w, 1e-6) << w;
        EXPECT_NEAR(Distance(engine.morphPoints.get()[1], moved), 0.0, 1e-5) << w;
    }
}

}  // namespace
