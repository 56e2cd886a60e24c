/*
 * Checks single sproutling engine routines against hand-worked numbers. The routines cover range
 * scaling, zoom and offset limits, blend curves and morph lengths, shape extents by part type, and
 * turning a part toward a direction. They also cover transition easing, the spring step, finding
 * records in a part block, the preview fill, direction angles and part record output. Each test
 * sets only the engine fields its routine reads, on a fresh fixture engine. Part records and
 * blocks are built byte by byte with the little-endian store helpers.
 */
#include "bots/sproutling_engine.h"
#include "core/byte_order.h"
#include "core/crt_random.h"
#include "core/rotation.h"
#include "core/vec3.h"
#include "geometry/part_block.h"
#include "geometry/part_record.h"
#include "support/number_line.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The record gets an 80-byte header plus 4 bytes per parameter. The position and rotation stay
// zero, and the given parameters are stored in order.
std::vector<std::uint8_t> RoutineRecord(std::int32_t type, std::vector<float> params) {
    std::vector<std::uint8_t> record(80 + 4 * params.size(), 0);
    StoreI32LE(record.data() + PartRecordShapeTypeOffset, type);
    StoreI32LE(record.data() + PartRecordParamCountOffset,
               static_cast<std::int32_t>(params.size()));
    for (std::size_t i = 0; i < params.size(); ++i) {
        PartRecordSetParam(record.data(), static_cast<std::int32_t>(i), params[i]);
    }
    return record;
}

class EngineRoutinesTest : public ::testing::Test {
protected:
    // The engine is handed the address of this pointer, so assigning block inside a test changes
    // which part block PartRecordAt walks.
    std::uint8_t* block = nullptr;
    std::vector<void*> buffers;
    // Declared after block and buffers, whose addresses it takes; members are initialised in
    // declaration order.
    SproutlingEngine engine{&block, 100.0, &buffers};
};

TEST_F(EngineRoutinesTest, RangeZoomOffsetAndVariants) {
    struct RangeCase {
        std::int32_t lo, hi;
        float offset, scale;
    };
    // In every case the offset is -lo. The one-value range 5..5 and the range 0..31 both have
    // scale 1, 0..63 has 0.5 and -8..7 has 2.
    for (const RangeCase& c : {RangeCase{5, 5, -5.0f, 1.0f}, RangeCase{0, 31, 0.0f, 1.0f},
                               RangeCase{0, 63, 0.0f, 0.5f}, RangeCase{-8, 7, 8.0f, 2.0f}}) {
        SCOPED_TRACE(c.hi);
        engine.rangeLo = c.lo;
        engine.rangeHi = c.hi;
        engine.SetRangeScale();
        EXPECT_EQ(engine.rangeOffset, c.offset);
        EXPECT_EQ(engine.rangeScale, c.scale);
    }

    // With 0x20000 as the second argument the call changes zoom; with 0 it changes the offset,
    // which here stops at -500 and 500, even for INT32_MAX.
    engine.AdjustZoomOrOffset(1000, 0x20000);
    EXPECT_EQ(engine.zoom, 2.0f);
    engine.AdjustZoomOrOffset(-100, 0x20000);
    EXPECT_FLOAT_EQ(engine.zoom, 1.5f);
    engine.AdjustZoomOrOffset(-1000, 0);
    EXPECT_EQ(engine.offset, -500);
    engine.AdjustZoomOrOffset(INT32_MAX, 0);
    EXPECT_EQ(engine.offset, 500);

    // A negative argument and an oversized argument still return a variant, 23 and 11.
    EXPECT_EQ(engine.MaxVariant(16), 2);
    EXPECT_EQ(engine.MaxVariant(-3), 23);
    EXPECT_EQ(engine.MaxVariant(200), 11);
}

TEST_F(EngineRoutinesTest, CurvesAndMorphLengths) {
    struct BlendCase {
        double t;
        std::int16_t kind;
        double value;
    };
    // At 0.3, kinds 9 and -1 both give 0.7, and kind 4 returns t. Kind 3 returns t at 0, 0.5 and
    // 1. Kind 0 doubles t up to 0.5. Kind 1 with exponent 2 gives 0.5 x (2 x 0.25)^2 = 0.125 at
    // 0.25, and at 0.75 its mirror, 1 - 0.125 = 0.875.
    const BlendCase blends[] = {{0.5, 2, 1.0},   {0.0, 2, 0.0}, {0.3, 9, 0.7}, {0.3, -1, 0.7},
                                {0.3, 4, 0.3},   {0.0, 0, 0.0}, {0.5, 0, 1.0}, {0.25, 0, 0.5},
                                {1.0, 3, 1.0},   {0.5, 3, 0.5}, {0.0, 3, 0.0}, {0.25, 1, 0.125},
                                {0.75, 1, 0.875}};  // kind 1 with exponent 2: g = 0.25
    for (const BlendCase& c : blends) {
        SCOPED_TRACE(std::to_string(c.kind) + " at " + std::to_string(c.t));
        EXPECT_NEAR(engine.BlendCurve(c.t, c.kind, 2.0), c.value, 1e-12);
    }
    // Exponent 0 takes the current morph's value 6: 5 x 0.2 + 1 = 2.
    engine.morphColumn[6] = 6;
    engine.morphRecords.get()[6] = 5.0f;
    // The exponent taken from the morph is 2, so the result matches the exponent-2 case above.
    EXPECT_NEAR(engine.BlendCurve(0.25, 1, 0.0), 0.125, 1e-12);

    // Morph 3 is a points morph (kind 2) of 30 frames; the current morph's value 4 shortens it.
    engine.morphColumn[0] = 0;
    engine.morphColumn[4] = 4;
    engine.morphRecords.get()[0] = 1.0f;
    struct LengthCase {
        float value4;
        std::int32_t frames;
    };
    // A value 4 of 250 leaves all 30 frames, 50 gives 15 and 5 gives 3.
    for (const LengthCase& c :
         {LengthCase{5.0f, 3}, LengthCase{250.0f, 30}, LengthCase{50.0f, 15}}) {
        SCOPED_TRACE(c.value4);
        engine.morphRecords.get()[4] = c.value4;
        EXPECT_EQ(engine.MorphLength(3), c.frames);
    }
    // Once morph 3 is kind 1 rather than a points morph, value 4 no longer shortens it.
    engine.morphKinds.get()[3] = 1;
    EXPECT_EQ(engine.MorphLength(3), 30);
    // Morph indices -1 and 20 give 0 frames.
    EXPECT_EQ(engine.MorphLength(-1), 0);
    EXPECT_EQ(engine.MorphLength(20), 0);
}

TEST_F(EngineRoutinesTest, ShapeExtentsByType) {
    Vec3f out;
    const std::vector<std::uint8_t> type7 = RoutineRecord(7, {4, 2, 9});
    ShapeHalfExtents(out, type7.data(), 0);
    EXPECT_EQ((std::array{out.x, out.y, out.z}), (std::array{2.0f, 2.0f, 2.0f}));
    const std::vector<std::uint8_t> type4 = RoutineRecord(4, {4, 3, 9});
    // The third argument picks a variant of the extents: with 1, type 4 gives z = 9, and with 0 it
    // gives z = 3.
    ShapeHalfExtents(out, type4.data(), 1);
    EXPECT_EQ((std::array{out.x, out.y, out.z}), (std::array{3.0f, 2.0f, 9.0f}));
    ShapeHalfExtents(out, type4.data(), 0);
    EXPECT_EQ(out.z, 3.0f);
    // Parameters a record lacks read as 0, not past its end.
    const std::vector<std::uint8_t> short9 = RoutineRecord(9, {4});
    // The record declares one parameter, although type 9 uses three.
    ShapeHalfExtents(out, short9.data(), 0);
    EXPECT_EQ((std::array{out.x, out.y, out.z}), (std::array{4.0f, 0.0f, 0.0f}));

    struct ExtentCase {
        std::int32_t type;
        std::vector<float> params;
        std::int32_t mode;
        std::array<float, 3> out;
    };
    // Type 9 in mode 3 returns its parameters as they are. Mode 4 fills the missing ones: with two
    // parameters z repeats x, and with one, all three axes take it. Mode 5 gives zeros. Types 21
    // and 12 report 0.002 on flat axes instead of 0, and type 21's height of 5 comes from its
    // parameter -5.
    const ExtentCase cases[] = {
        {1, {3}, 0, {3, 3, 3}},
        {2, {4, 1.5f}, 1, {4, 4, 4}},
        {3, {2, 6, 8}, 2, {4, 4, 4}},
        {9, {1, 2, 3}, 3, {1, 2, 3}},
        {20, {1, 0, 0, 0, 0, 2}, 1, {6, 6, 6}},
        {21, {1, 0, 0, -5}, 3, {0.002f, 5, 0.002f}},
        {24, {1, 0, 2, 0, 1}, 1, {4, 4, 4}},  // D < 0: the height is c
        {12, {1}, 3, {0.002f, 0.02f, 0.002f}},
        {9, {1, 2, 3}, 4, {1, 2, 3}},
        {9, {1, 2}, 4, {1, 2, 1}},
        {9, {7}, 4, {7, 7, 7}},
        {9, {1, 2, 3}, 5, {0, 0, 0}},
    };
    for (const ExtentCase& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " mode " + std::to_string(c.mode));
        const std::vector<std::uint8_t> record = RoutineRecord(c.type, c.params);
        ShapeExtent(out, record.data(), c.mode);
        EXPECT_EQ((std::array{out.x, out.y, out.z}), c.out);
    }
    out = Vec3f{1, 1, 1};
    // A null record gives zero extents, overwriting the 1, 1, 1 set just before.
    ShapeExtent(out, nullptr, 3);
    EXPECT_EQ((std::array{out.x, out.y, out.z}), (std::array{0.0f, 0.0f, 0.0f}));
}

// The heights of type-24 parts computed independently (shape_extent_type24.py beside the file).
TEST_F(EngineRoutinesTest, Type24HeightMatchesTheIndependentComputation) {
    std::string path = ORBELLE_TEST_DATA_DIR;  // appended: gcc 12 misjudges a joined temporary
    path += "/shape_extent_type24.txt";
    std::ifstream file(path);
    ASSERT_TRUE(file.good());
    std::string line;
    int count = 0;
    // Each line holds five type-24 parameters and the expected height. Mode 1 puts the height on x
    // and y, and mode 3 puts half of it on y.
    while (std::getline(file, line)) {
        const std::vector<double> v = ParseNumberLine(line);
        ASSERT_EQ(v.size(), 6u) << line;
        const std::vector<std::uint8_t> record = RoutineRecord(
            24, {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]),
                 static_cast<float>(v[3]), static_cast<float>(v[4])});
        Vec3f out;
        ShapeExtent(out, record.data(), 1);
        const auto expected = static_cast<float>(v[5]);
        // The tolerance grows with the height, 1e-6 x max(1, expected), to allow float rounding on
        // large parts.
        EXPECT_NEAR(out.x, expected, 1e-6 * std::max(1.0f, expected)) << "set " << count;
        EXPECT_EQ(out.y, out.x);
        ShapeExtent(out, record.data(), 3);
        EXPECT_NEAR(out.y, expected / 2, 1e-6 * std::max(1.0f, expected)) << "set " << count;
        ++count;
    }
    // Exactly 1000 sets are expected, so a shortened data file fails.
    EXPECT_EQ(count, 1000);
}

// A direction drawn uniformly from the cube, never too short.
Vec3 RandomDirection() {
    for (;;) {
        // Dividing by 16383.5 and subtracting 1 maps values from 0 to 32767 onto -1 to 1 on each
        // axis.
        Vec3 v{CrtRand() / 16383.5 - 1.0, CrtRand() / 16383.5 - 1.0, CrtRand() / 16383.5 - 1.0};
        // Short vectors are drawn again so normalising does not magnify their rounding.
        if (Vec3Length(v) > 0.1) {
            Vec3Normalize(v);
            return v;
        }
    }
}

// The turn the call applied, as the new orientation times the inverse of the old one.
Vec3 TurnedDirection(SproutlingEngine& engine, const Vec3& o, const Vec3& n, std::uint8_t* record,
                     std::uint32_t part) {
    // A start orientation that is not the identity, so the turn recovered below is not simply the
    // new orientation.
    const Matrix3 start = RotationFromVector(Vec3{0.3, -0.2, 0.1});
    engine.partDirections.get()[part] = o;
    engine.partOrientations.get()[part] = start;
    // The direction is scaled by 3 so the routine must normalise it itself.
    engine.TurnPartToward(n.x * 3.0, n.y * 3.0, n.z * 3.0, record, part);
    // Taking away the start orientation leaves only the turn, which applied to o must give n.
    const Matrix3 turn =
        Matrix3Product(engine.partOrientations.get()[part], Matrix3Transpose(start));
    return Matrix3TransformVec3(turn, o);
}

TEST_F(EngineRoutinesTest, TurnPartTowardMapsTheLastDirectionOntoTheNewOne) {
    std::vector<std::uint8_t> record = RoutineRecord(1, {1});
    // A fixed seed gives the same 10000 pairs on every run.
    CrtSrand(7);
    for (int i = 0; i < 10000; ++i) {
        const Vec3 o = RandomDirection();
        const Vec3 n = RandomDirection();
        const auto part = static_cast<std::uint32_t>(i);
        const Vec3 turned = TurnedDirection(engine, o, n, record.data(), part);
        ASSERT_NEAR(Vec3Length(Vec3Sub(turned, n)), 0.0, 1e-9) << "pair " << i;
        EXPECT_NEAR(engine.partDirections.get()[part].x, n.x, 1e-15);
        // The record carries the orientation as a rotation vector.
        const Vec3 rotation = RotationToVector(engine.partOrientations.get()[part]);
        // Exact equality: the record holds the float narrowing of the rotation vector of the new
        // orientation.
        ASSERT_EQ(PartRecordRotation(record.data()).y, static_cast<float>(rotation.y));
    }

    // Nearly opposite directions turn by half a turn about an axis across o.
    for (int i = 0; i < 1000; ++i) {
        const Vec3 o = RandomDirection();
        // n is -o pushed by between 0 and 9e-4, so every tenth case is exactly opposite, and the
        // looser 0.002 tolerance covers the nearly opposite ones.
        Vec3 n = Vec3Add(Vec3Scale(o, -1.0), Vec3Scale(RandomDirection(), 1e-4 * (i % 10)));
        Vec3Normalize(n);
        const Vec3 turned = TurnedDirection(engine, o, n, record.data(), 17);
        ASSERT_NEAR(Vec3Length(Vec3Sub(turned, n)), 0.0, 0.002) << "pair " << i;
    }
    // Exactly opposite along an axis.
    const Vec3 turned = TurnedDirection(engine, Y_AXIS, Vec3{0, -1, 0}, record.data(), 3);
    EXPECT_NEAR(Vec3Length(Vec3Sub(turned, Vec3{0, -1, 0})), 0.0, 1e-12);
}

TEST_F(EngineRoutinesTest, TurnPartTowardLeavesWhatItCannotTurn) {
    std::vector<std::uint8_t> record = RoutineRecord(1, {1});
    PartRecordSetRotation(record.data(), Vec3{1, 2, 3});
    const std::vector<std::uint8_t> before = record;
    // Past the tables, and a zero direction: nothing changes.
    engine.TurnPartToward(0, 1, 0, record.data(), EnginePartTableCount);
    engine.TurnPartToward(0, 0, 0, record.data(), 5);
    EXPECT_EQ(record, before);
    EXPECT_EQ(engine.partDirections.get()[5].y, 0.0);
    // A part never turned has no last direction: it takes the new one without a turn.
    engine.partOrientations.get()[6] = RotationFromVector(Vec3{0, 0, 0.5});
    engine.TurnPartToward(0, 2, 0, record.data(), 6);
    EXPECT_EQ(engine.partDirections.get()[6].y, 1.0);
    EXPECT_NEAR(PartRecordRotation(record.data()).z, 0.5, 1e-7);
}

TEST_F(EngineRoutinesTest, TransitionEaseAndItsGuards) {
    engine.morphIndex = 0;  // 30 frames
    double speed = 0.0;
    double profile = 0.0;
    // p = 0.5, r = 0.5, exponent 1, a = 1: no lead, s = 15 / 20.
    EXPECT_DOUBLE_EQ(engine.TransitionEase(10, 5, 15, 20, speed, 0, 0.0, profile), 0.75);
    EXPECT_DOUBLE_EQ(speed, 1.75);
    EXPECT_DOUBLE_EQ(profile, 0.5);
    // bias 60, mode 1: c = 10, f = 0.5^0.5, a = 0.4, w = 0.6 x 20 x f, m = 8.
    const double f = std::sqrt(0.5);
    const double s = (15 - 0.6 * 20 * f) / 8;
    EXPECT_NEAR(engine.TransitionEase(10, 5, 15, 20, speed, 1, 60.0, profile), s, 1e-12);
    EXPECT_NEAR(speed, 1 + s, 1e-12);
    EXPECT_NEAR(profile, f, 1e-12);
    // Before the lead w = 0.6 x 20 has passed, the speed is the fourth power of what is left
    // of m = 8: (8 - 6) / 8.
    EXPECT_DOUBLE_EQ(engine.TransitionEase(10, 0, 6, 20, speed, 0, 60.0, profile), 0.0);
    EXPECT_DOUBLE_EQ(speed, 0.00390625);
    EXPECT_DOUBLE_EQ(profile, 1.0);

    // A zero total or a transition of no frames gives finite values.
    engine.morphLengths.get()[0] = 0;
    for (std::int32_t total : {0, 10}) {
        SCOPED_TRACE(total);
        const double eased = engine.TransitionEase(total, 5, 15, 20, speed, 3, 70.0, profile);
        EXPECT_TRUE(std::isfinite(eased));
        EXPECT_TRUE(std::isfinite(speed));
        EXPECT_TRUE(std::isfinite(profile));
    }
    // A morph index far past the tables must still give a finite value.
    engine.morphIndex = 99;
    EXPECT_TRUE(std::isfinite(engine.TransitionEase(10, 5, 15, 20, speed, 3, 70.0, profile)));
}

TEST_F(EngineRoutinesTest, SpringStep) {
    // Spring slots 0 to 3 exist, so slot 4 used below is out of range.
    engine.springPos = PrivateAllocBlock<double>(4);
    engine.springVel = PrivateAllocBlock<double>(4);
    engine.springCount = 4;
    engine.morphColumn = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    float* m = engine.morphRecords.get();
    m[0] = 2.0f;  // mode 2: the damping as given
    m[1] = 100.0f;
    m[2] = 0.0f;
    m[3] = 100.0f;
    m[5] = 0.0f;
    m[6] = 10.0f;
    // At the target the velocity stays 0 and the position where it is.
    engine.springPos.get()[1] = 3.0;
    // A position already at the target 3 stays there and its velocity stays 0.
    EXPECT_EQ(engine.SpringStep(1.0, 3.0, 1, 1, 1, 1, 0), 3.0);
    EXPECT_EQ(engine.springVel.get()[1], 0.0);
    // One step: K = 0.05 x 0.001 x 10 x 100 = 0.05, d = 0.1, r = 1 / 30.
    const double r = 1.0 / 30;
    const double v = 0.01 * 0.05 * r * r * 3.0 * (1 - 0.1 * r);
    // v = 0.01 x K x r^2 x 3.0 x (1 - d x r), the value the single step must return.
    EXPECT_NEAR(engine.SpringStep(1.0, 3.0, 1, 1, 1, 0, 0), v, 1e-18);
    // The first transition starts at from.
    engine.growthCounter = 1;
    EXPECT_EQ(engine.SpringStep(7.0, 3.0, 1, 1, 1, 2, 0), 7.0);
    engine.growthCounter = 0;
    // Another mode changes nothing.
    m[0] = 5.0f;
    EXPECT_EQ(engine.SpringStep(7.0, 3.0, 1, 1, 1, 2, 0), 7.0);
    // No frames: the value is at its target at once; no slot: nothing moves.
    m[0] = 1.0f;
    // With morph 0 at zero frames, slot 3 lands on the target at once with zero velocity, while
    // slot 4, equal to springCount, returns from unchanged.
    engine.morphLengths.get()[0] = 0;
    EXPECT_EQ(engine.SpringStep(1.0, 3.0, 1, 1, 1, 3, 0), 3.0);
    EXPECT_EQ(engine.springVel.get()[3], 0.0);
    EXPECT_EQ(engine.SpringStep(1.0, 3.0, 1, 1, 1, 4, 0), 1.0);
}

// A part block of the records, its header counting count records of bytes record bytes.
std::vector<std::uint8_t> RoutineBlock(const std::vector<std::vector<std::uint8_t>>& records,
                                       std::uint32_t count, std::uint32_t bytes) {
    // Records follow the header directly; the count and byte length are written into the header
    // afterwards, so a test can make them disagree with the records.
    std::vector<std::uint8_t> block(PartBlockHeaderBytes, 0);
    for (const auto& r : records) block.insert(block.end(), r.begin(), r.end());
    StoreU32LE(block.data() + PartBlockPartCountOffset, count);
    StoreU32LE(block.data() + PartBlockRecordBytesOffset, bytes);
    return block;
}

TEST_F(EngineRoutinesTest, PartRecordAtStaysWithinTheBlock) {
    const auto a = RoutineRecord(1, {1});
    auto b = RoutineRecord(9, {1, 2, 3});
    // Record b declares 8 extension bytes and is grown by 8, so PartRecordAt must step over them
    // to find c.
    StoreU32LE(b.data() + PartRecordExtensionBytesOffset, 8);
    b.resize(b.size() + 8);
    const auto c = RoutineRecord(2, {});
    const auto total = static_cast<std::uint32_t>(a.size() + b.size() + c.size());
    std::vector<std::uint8_t> good = RoutineBlock({a, b, c}, 3, total);
    block = good.data();
    // The first record begins 20 bytes into the block, right after the header.
    EXPECT_EQ(engine.PartRecordAt(0, 0), good.data() + 20);
    EXPECT_EQ(engine.PartRecordAt(1, 0), good.data() + 20 + a.size());
    EXPECT_EQ(engine.PartRecordAt(2, 0), good.data() + 20 + a.size() + b.size());
    EXPECT_EQ(engine.PartRecordAt(3, 0), nullptr);
    EXPECT_EQ(engine.PartRecordAt(-1, 0), nullptr);
    // A second argument of 1 selects altPartBlock, which is still null here.
    EXPECT_EQ(engine.PartRecordAt(0, 1), nullptr);  // no alternate block

    // A header that counts more records than its length holds, and one record running past it.
    std::vector<std::uint8_t> overcounted = RoutineBlock({a, b, c}, 5, total);
    block = overcounted.data();
    EXPECT_NE(engine.PartRecordAt(2, 0), nullptr);
    EXPECT_EQ(engine.PartRecordAt(3, 0), nullptr);
    std::vector<std::uint8_t> cut =
        RoutineBlock({a, b}, 2, static_cast<std::uint32_t>(a.size() + b.size() - 4));
    block = cut.data();
    EXPECT_NE(engine.PartRecordAt(0, 0), nullptr);
    EXPECT_EQ(engine.PartRecordAt(1, 0), nullptr);

    engine.altPartBlock = good.data();
    EXPECT_EQ(engine.PartRecordAt(1, 1), good.data() + 20 + a.size());
    block = nullptr;
    EXPECT_EQ(engine.PartRecordAt(0, 0), nullptr);
}

TEST_F(EngineRoutinesTest, PreviewDirectionAndPartRecord) {
    // With no pixel buffer the fill writes nothing and returns 0. With 94 x 16 pixels it returns
    // that count and puts previewCursor back at the start.
    EXPECT_EQ(engine.FillPreviewBackground(0), 0);
    engine.previewPixels = PrivateAllocBlock<std::uint32_t>(94 * 16);
    EXPECT_EQ(engine.FillPreviewBackground(0), 94 * 16);
    EXPECT_EQ(engine.previewCursor, engine.previewPixels.get());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(engine.previewPixels.get());
    EXPECT_EQ((std::array{bytes[0], bytes[1], bytes[2], bytes[3]}),
              (std::array<std::uint8_t, 4>{192, 192, 192, 0}));
    // The byte checked here lies in the final pixel, showing the fill reaches the end.
    EXPECT_EQ(bytes[4 * 94 * 16 - 2], 192);

    struct AngleCase {
        const char* name;
        float rz, tiltA;
        bool flip;
        double heading, pitch;
    };
    // Straight up: heading 90 degrees, pitch 0; turned a quarter about z onto -x: heading -90,
    // pitch -90; flipped, onto +x: heading 90.
    const AngleCase cases[] = {
        {"up", 0.0f, 0.0f, false, 90000.0, 0.0},
        {"onto -x", static_cast<float>(std::numbers::pi / 2), 0.0f, false, -90000.0, -90000.0},
        {"flipped", static_cast<float>(std::numbers::pi / 2), 0.0f, true, 90000.0, -90000.0},
        {"tilted onto +z", 0.0f, 90.0f, false, 0.0, -90000.0},
    };
    for (const AngleCase& c : cases) {
        SCOPED_TRACE(c.name);
        float out[2] = {};
        engine.DirectionAngles(out, 0.0f, 0.0f, c.rz, c.tiltA, 0.0f, c.flip);
        // The angles are in thousandths of a degree, so a tolerance of 10 allows a hundredth of a
        // degree.
        EXPECT_NEAR(out[0], c.heading, 10.0);
        EXPECT_NEAR(out[1], c.pitch, 10.0);
    }
    // The fixed aim replaces the rotation while the part option asks for it.
    engine.partFlags = 4;
    engine.fixedAim = Vec3{0, 0, 2};
    float out[2] = {};
    engine.DirectionAngles(out, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, false);
    // The fixed aim is copied as given, z 2, without normalising.
    EXPECT_EQ(engine.orientDirection.z, 2.0f);
    EXPECT_NEAR(out[0], 0.0, 10.0);

    engine.partShapeType = 9;
    engine.partDimCount = 3;
    engine.partDims[0] = 1.0f;
    engine.partDims[2] = 3.0f;
    engine.partPosition = Vec3f{4, 5, 6};
    engine.partRotation = Vec3f{0.5f, 0, 0};
    // The buffer is prefilled with 0xAA, so the colour 0x444444 and part id 0 show that the fill
    // overwrites those fields.
    std::vector<std::uint8_t> record(EngineRecordBufferBytes, 0xAA);
    engine.FillPartRecord(record.data());
    EXPECT_EQ(LoadI32LE(record.data() + PartRecordShapeTypeOffset), 9);
    EXPECT_EQ(PartRecordParamCount(record.data()), 3);
    EXPECT_EQ(PartRecordParam(record.data(), 2), 3.0f);
    EXPECT_EQ(LoadU32LE(record.data() + PartRecordColourOffset), 0x444444u);
    // The position's z lies at offset 8, after x and y.
    EXPECT_EQ(LoadF32LE(record.data() + 8), 6.0f);
    EXPECT_EQ(LoadF32LE(record.data() + PartRecordRotationOffset), 0.5f);
    EXPECT_EQ(LoadI32LE(record.data() + PartRecordPartIdOffset), 0);
    // More dimensions than a record buffer holds are cut to what fits.
    engine.partDimCount = 500;
    engine.FillPartRecord(record.data());
    EXPECT_EQ(PartRecordParamCount(record.data()),
              static_cast<std::int32_t>(EnginePartDimCapacity));
}

}  // namespace
