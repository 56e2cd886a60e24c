/*
 * Tests the fixed-size stored form of a seed point, the growable seed point array, and how the
 * engine builds the point each scene object carries. A hand-built point is round-tripped through
 * its byte form. The array tests check Reserve, Append and AppendCopy, with growth in steps of
 * 1000. Part records of many shape types go to MakeSeedPoint, and each must give the same level,
 * variant and shape. The last test follows object points from document creation through XML save
 * and reload to a rebuild of the object list.
 */
#include "bots/seed_point.h"

#include "bots/sproutling_engine.h"
#include "core/byte_order.h"
#include "core/xml_document.h"
#include "geometry/part_record.h"
#include "model/q_document_base.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "scenefile/object_records.h"
#include "scenefile/scene_file_writer.h"
#include "scenefile/scene_values.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// A part record of the shape type with count parameters (each 1.5 x its index + 1).
std::vector<std::uint8_t> SeedTestRecord(std::int32_t type, std::int32_t count, float x, float y,
                                         float z) {
    // The record is 80 header bytes plus 4 bytes per parameter, zero-filled so every field not set
    // reads as 0; a count of 5 gives 100 bytes.
    std::vector<std::uint8_t> record(80 + 4 * static_cast<std::size_t>(count), 0);
    StoreI32LE(record.data() + PartRecordShapeTypeOffset, type);
    StoreI32LE(record.data() + PartRecordParamCountOffset, count);
    // The position takes the first three floats of the record, at offsets 0, 4 and 8.
    StoreF32LE(record.data(), x);
    StoreF32LE(record.data() + 4, y);
    StoreF32LE(record.data() + 8, z);
    // Parameter i gets 1.5 x (i + 1), so a count of 3 stores 1.5, 3.0 and 4.5.
    for (std::int32_t i = 0; i < count; ++i) PartRecordSetParam(record.data(), i, 1.5f * (i + 1));
    return record;
}

// The point an object is expected to get from its record: its position, level 11000, variant 11,
// shape 13 and every other field zero, whatever shape type or parameters the record had.
void ExpectObjectSeedPoint(const SeedPoint& p, float x, float y, float z) {
    EXPECT_EQ(p.x, x);
    EXPECT_EQ(p.y, y);
    EXPECT_EQ(p.z, z);
    EXPECT_EQ(p.variantLevel, 11000);
    EXPECT_EQ(p.variantCode, 11);
    EXPECT_EQ(p.shapeCode, 13);
    EXPECT_EQ(p.partParamCount, 0);
    EXPECT_EQ(p.registerTenCode, 0);
    EXPECT_EQ(p.flags, 0);
    EXPECT_EQ(p.linkIndex, 0u);
    EXPECT_EQ(p.spanIndex, 0u);
    for (float v : p.state) EXPECT_EQ(v, 0.0f);
}

// Every field gets a distinct value so a misplaced byte shows, and the multi-byte values use
// distinct bytes so their order in the output can be seen.
TEST(SeedPoint, StoredFormIsLittleEndianWithZeroPad) {
    SeedPoint p;
    p.x = 1.0f;
    p.y = -2.0f;
    p.z = 0.5f;
    p.partParamCount = 0x0102;
    p.variantCode = 0x0304;
    p.state = {1.0f, 2.0f, 0.0f, 0.0f, 0.0f, -1.0f};
    p.linkIndex = 0x0A0B0C0D;
    p.spanIndex = 7;
    p.variantLevel = 11000;
    p.shapeCode = 13;
    p.registerTenCode = 0xEE;
    p.flags = 0xC0;
    // The groups follow the field order, and the last two bytes are padding that must come out
    // zero.
    const std::array<std::uint8_t, SeedPointBytes> expected{
        0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x3F,  // position
        0x02, 0x01, 0x04, 0x03,                                                  // counts
        0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00,  // state 0-2
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0xBF,  // state 3-5
        0x0D, 0x0C, 0x0B, 0x0A, 0x07, 0x00, 0x00, 0x00,                          // indices
        0xF8, 0x2A, 0x0D, 0x00, 0xEE, 0xC0, 0x00, 0x00};                         // level .. pad
    EXPECT_EQ(SeedPointToBytes(p), expected);
    // Reading the bytes back and writing them again must give the same bytes, so the reader drops
    // no field.
    EXPECT_EQ(SeedPointToBytes(SeedPointFromBytes(expected)), expected);
}

TEST(SeedPointArray, ReserveEmptiesAndAppendsGrowByAThousand) {
    // Room for 5000 points, and one point appended before the Reserve call.
    SeedPointArray points(5000);
    points.Append(1, 2, 3, 0, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 5, 6, 7);
    // Reserve sets the capacity to exactly 100 and also drops the point appended before it, so the
    // count restarts at 0.
    ASSERT_TRUE(points.Reserve(100));
    EXPECT_EQ(points.Count(), 0u);
    EXPECT_EQ(points.Capacity(), 100u);
    // 101 appends into a capacity of 100 force one growth, on the last append: 100 + 1000 = 1100.
    for (std::uint32_t i = 0; i < 101; ++i) {
        SeedPoint p;
        p.x = static_cast<float>(i);
        p.linkIndex = i;
        points.AppendCopy(p);
    }
    EXPECT_EQ(points.Count(), 101u);
    EXPECT_EQ(points.Capacity(), 1100u);
    // The points written before the growth are still there.
    for (std::uint32_t i = 0; i < 101; ++i) {
        EXPECT_EQ(points[i].x, static_cast<float>(i));
        EXPECT_EQ(points[i].linkIndex, i);
    }

    SeedPointArray full(5000);
    // Filling exactly to capacity does not grow the array.
    for (std::uint32_t i = 0; i < 5000; ++i) full.AppendCopy(SeedPoint{});
    EXPECT_EQ(full.Capacity(), 5000u);
    // A copy of one of the array's own points survives the growth it causes.
    full[4999].spanIndex = 42;
    // The argument is a reference into the array's own storage, passed to the very append that
    // needs the growth; the copied spanIndex 42 must still arrive at index 5000.
    full.AppendCopy(full[4999]);
    EXPECT_EQ(full.Capacity(), 6000u);
    EXPECT_EQ(full[5000].spanIndex, 42u);
}

TEST(SeedPointArray, AppendTakesTheFieldsInItsArgumentOrder) {
    SeedPointArray points(1);
    // Each argument has its own value so a field that takes the wrong argument shows. The order is
    // position, the five integer codes, the six state values, the two indices and the level last.
    points.Append(1.5f, 2.5f, 3.5f, 4, 5, 6, 7, 8, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 9, 10, 11);
    const SeedPoint& p = points[0];
    EXPECT_EQ(p.x, 1.5f);
    EXPECT_EQ(p.z, 3.5f);
    EXPECT_EQ(p.partParamCount, 4);
    EXPECT_EQ(p.variantCode, 5);
    EXPECT_EQ(p.shapeCode, 6);
    EXPECT_EQ(p.registerTenCode, 7);
    EXPECT_EQ(p.flags, 8);
    EXPECT_EQ(p.state[0], 0.1f);
    EXPECT_EQ(p.state[5], 0.6f);
    EXPECT_EQ(p.linkIndex, 9u);
    EXPECT_EQ(p.spanIndex, 10u);
    EXPECT_EQ(p.variantLevel, 11);
}

TEST(SeedPoint, AnyRecordGivesLevel11000Variant11OfShape13) {
    std::vector<void*> buffers;
    // The engine has a null part block pointer; MakeSeedPoint is handed each record directly.
    SproutlingEngine engine(nullptr, 100.0, &buffers);
    struct Case {
        std::int32_t type;
        std::int32_t count;
        float x, y, z;
    };
    // The cases cover a negative type, zero parameters, up to 12 parameters and positions as large
    // as 1e6, so only the position may change the result.
    const Case cases[] = {{1, 1, 0, 0, 0},  {2, 2, 5, -6, 7},    {9, 3, -100, 0.25f, 3},
                          {24, 5, 1, 2, 3}, {26, 0, 1e6f, 0, 0}, {-4, 0, 0, 0, -1},
                          {20, 12, 3, 3, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Register 1 and headingB are set nonzero before every call, so the checks show each call
        // resets them to 0, not only the first.
        engine.Register(1) = 5.0;
        engine.headingB = 9.0;
        const std::vector<std::uint8_t> record = SeedTestRecord(c.type, c.count, c.x, c.y, c.z);
        SeedPoint out;
        // flags start at 0xFF, so the expected 0 shows the call overwrites the field.
        out.flags = 0xFF;
        EXPECT_EQ(&engine.MakeSeedPoint(out, record.data()), &out);
        ExpectObjectSeedPoint(out, c.x, c.y, c.z);
        EXPECT_EQ(engine.Register(1), 0.0);
        EXPECT_EQ(engine.headingB, 0.0);
        // After the call the engine itself also holds the level, the variant and the record's
        // position.
        EXPECT_EQ(engine.variantLevel, 11000.0);
        EXPECT_EQ(engine.variantCode, 11);
        EXPECT_EQ(engine.seedPos.y, static_cast<double>(c.y));
    }
}

TEST(SeedPoint, ObjectsGetTheirPointFromTheEngineAndKeepItThroughToadOp) {
    QDocumentBase document;
    QMorvanObjects& objects = *document.Objects();
    // Two objects of different shape types, each at its own position.
    objects.AddShapeType1(2.0, Colour{}, Vec3{1.0, 2.0, 3.0});
    objects.AddShapeType2(4.0, 1.0, Colour{}, Vec3{-5.0, 0.5, 8.0});
    ASSERT_EQ(objects.Count(), 2);
    for (std::int32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const QMorvanObject& object = *objects.At(i);
        // Each object's point must carry the position from its own part record, narrowed from
        // double to float.
        const Vec3 p = PartRecordPosition(object.GetPartRecord());
        ExpectObjectSeedPoint(object.seedPoint, static_cast<float>(p.x), static_cast<float>(p.y),
                              static_cast<float>(p.z));
    }

    // Written as "ToadOp" and read back over the record, the point is the same.
    XmlDocument xml;
    // The whole scene is written at scale 100, with both list arguments empty.
    WriteQSect(document, xml, {}, {}, SceneSaveMode::Everything, 100.0);
    XmlDocument read(xml.Text());
    ASSERT_TRUE(read.FindElement("KVR"));
    // Obj elements are searched among the children of KVR, each search starting after the previous
    // Obj found, so they come back in document order.
    const std::int32_t kvr = read.CurrentPosition();
    std::int32_t obj = 0;
    for (std::int32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        obj = SceneFindChild(read, kvr, obj, "Obj");
        ASSERT_NE(obj, 0);
        const std::int32_t op = SceneFindChild(read, obj, 0, "ToadOp");
        ASSERT_NE(op, 0);
        // The point is rebuilt from the ToadOp element together with the object's part record, and
        // must match the stored point byte for byte.
        const SeedPoint back = SeedPointFromElement(read, op, objects.At(i)->GetPartRecord());
        EXPECT_EQ(SeedPointToBytes(back), SeedPointToBytes(objects.At(i)->seedPoint));
    }

    // A rebuilt list makes every object's point again from its record.
    objects.At(0)->seedPoint.variantLevel = 3;
    ASSERT_TRUE(objects.RebuildObjectList());
    EXPECT_EQ(objects.At(0)->seedPoint.variantLevel, 11000);
}

}  // namespace
