#include "bots/part_preparation.h"

#include "bots/sproutling_engine.h"
#include "core/byte_order.h"
#include "core/rotation.h"
#include "core/vec3.h"
#include "geometry/part_block.h"
#include "geometry/part_block_builder.h"
#include "geometry/part_record.h"
#include "geometry/shape_library.h"
#include "support/number_line.h"
#include "support/temp_folder.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace part_prep_test {

// One record, as the block builder writes it.
std::vector<std::uint8_t> MakeRecord(std::int32_t type, const std::vector<float>& params,
                                     const Vec3& position = {}) {
    part_block_test::RecordValues values = part_block_test::Record(ShapeType(type), params);
    values.position = position;
    const std::vector<std::uint8_t> block = part_block_test::MakeBlock({values});
    return std::vector<std::uint8_t>(block.begin() + PartBlockHeaderBytes, block.end());
}

std::vector<double> Params(const std::uint8_t* record) {
    std::vector<double> out;
    for (std::int32_t k = 0; k < PartRecordParamCount(record); ++k) {
        out.push_back(PartRecordParam(record, k));
    }
    return out;
}

class PartPreparationTest : public ::testing::Test {
protected:
    std::uint8_t* block = nullptr;
    std::vector<void*> buffers;
    SproutlingEngine engine{&block, 100.0, &buffers};

    // A new engine's working row is not in use (its mode word reads -1): start from mode 0.
    PartPreparationTest() { SetMode(0); }

    void SetMode(std::int32_t mode) { engine.Param(0, 0, 0) = static_cast<float>(mode); }
    void SetCurve(std::uint32_t curve, float value) { engine.curves[curve].get()[0] = value; }
    void SetStateRecords(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
        std::memcpy(engine.stateRecordA.get(), a.data(), a.size());
        std::memcpy(engine.stateRecordB.get(), b.data(), b.size());
    }
    std::vector<double> Dims() const {
        return std::vector<double>(engine.partDims.begin(),
                                   engine.partDims.begin() + engine.partDimCount);
    }
};

// The values the operations are stated to give, one row each.
TEST_F(PartPreparationTest, StatedValues) {
    const double pi = std::numbers::pi_v<float>;
    struct Row {
        const char* what;
        std::function<std::vector<double>()> actual;
        std::vector<double> expected;
    };
    const auto scaled = [](float scale, double minSize) {
        std::vector<std::uint8_t> part = MakeRecord(1, {2.0f}, Vec3{1.0, -2.0, 3.0});
        ScalePartInPlace(part.data(), scale, minSize, 100.0);
        const Vec3 p = PartRecordPosition(part.data());
        return std::vector<double>{PartRecordParam(part.data(), 0), p.x, p.y, p.z};
    };
    const auto fromY = [](Vec3 d, bool flip) {
        const Vec3 v = RotationVectorFromYAxis(d, nullptr, flip);
        return std::vector<double>{v.x, v.y, v.z};
    };
    const std::vector<Row> rows{
        {"scale 50 scales by 10", [&] { return scaled(50.0f, 0.01); }, {20.0, 1.0, -2.0, 3.0}},
        {"scale 0.0001 with minimum 0.2 scales by 0.002",
         [&] { return scaled(0.0001f, 0.2); },
         {0.004, 1.0, -2.0, 3.0}},
        {"type 22 keeps d1 below d2",
         [] {
             std::vector<float> d{1.0f, 5.0f, 3.0f, 0.5f, 4.0f, -1.0f, 2.0f};
             ClampPartDimensions(d, 22, 100.0);
             return std::vector<double>(d.begin(), d.end());
         },
         {1.0, 2.99, 3.0, 0.5, 4.0, 0.0, 2.0}},
        {"+y",
         [&] {
             return fromY(Vec3{0.0, 1.0, 0.0}, false);
         },
         {0.0, 0.0, 0.0}},
        {"-y",
         [&] {
             return fromY(Vec3{0.0, -1.0, 0.0}, false);
         },
         {pi, 0.0, 0.0}},
        {"+y flipped",
         [&] {
             return fromY(Vec3{0.0, 1.0, 0.0}, true);
         },
         {pi, 0.0, 0.0}},
        {"-y flipped",
         [&] {
             return fromY(Vec3{0.0, -1.0, 0.0}, true);
         },
         {0.0, 0.0, 0.0}},
        {"copy 5 of mask 127",
         [] {
             const auto s = MirrorSignsForCopy(127, 5);
             return std::vector<double>(s.begin(), s.end());
         },
         {1.0, 1.0, 1.0}},
        {"a never-succeeding preparation",
         [this] {
             // User parts from a record too large for the preparation's buffers: every probe
             // fails.
             engine.useUserParts = 1;
             std::vector<float> many(40, 1.0f);
             SetStateRecords(MakeRecord(3, many), MakeRecord(3, many));
             engine.ScanLevelRange(1, {});
             return std::vector<double>{engine.levelMin, engine.levelMax};
         },
         {0.0, 0.0}},
        {"a preparation the shape library always refuses",
         [this] {
             // A revolved pair whose depths are both 0 gives no shape; the library holds a
             // buildable one of that type.
             const TempFolder presets;
             const std::vector<std::uint8_t> preset = part_block_test::MakeBlock(
                 {part_block_test::Record(ShapeType::RevolvedPair, {100, 100, 80, 50, 60})});
             presets.WriteFile("pair.kvr", std::string(preset.begin(), preset.end()));
             engine.shapeFolder = presets.Str();
             engine.useUserParts = 1;
             const std::vector<float> flat{1.0f, 1.0f, 0.8f, 0.0f, 0.0f};
             SetStateRecords(MakeRecord(21, flat), MakeRecord(21, flat));
             engine.ScanLevelRange(1, {});
             std::vector<double> got{engine.levelMin, engine.levelMax};
             // The same preparation with depths that build succeeds at every level.
             const std::vector<float> deep{1.0f, 1.0f, 0.8f, 0.5f, 0.6f};
             SetStateRecords(MakeRecord(21, deep), MakeRecord(21, deep));
             engine.ScanLevelRange(1, {});
             got.insert(got.end(), {engine.levelMin, engine.levelMax});
             return got;
         },
         {0.0, 0.0, 0.0, 23.0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::vector<double> got = row.actual();
        ASSERT_EQ(got.size(), row.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i], row.expected[i], 1e-6 * std::max(1.0, std::abs(row.expected[i])))
                << "entry " << i;
        }
    }

    // Modes 0 and 0 leave the dimensions of every shape type as they are.
    const std::vector<std::uint8_t> reference = MakeRecord(9, {3.0f, 5.0f, 7.0f});
    for (std::int32_t type = 0; type <= 30; ++type) {
        SCOPED_TRACE(type);
        std::vector<std::uint8_t> part = MakeRecord(type, {1.5f, 0.5f, 2.5f, 0.25f, 1.0f, 0.75f});
        const std::vector<double> before = Params(part.data());
        FitPartToPart(0, 0, reference.data(), part.data(), 0.01f, 100.0);
        EXPECT_EQ(Params(part.data()), before);
    }
}

// The reflections the update step applies to mirror copies: copies 1, 3, 5 and 7 in x, 2 and
// 6 in z, 4 in y, each only when its bit of the mask is set.
Matrix3 CopyReflection(std::uint32_t copy) {
    Matrix3 m = Matrix3SetDiagonal(1.0);
    const std::size_t axis = copy % 2 == 1 ? 0 : (copy == 4 ? 1 : 2);
    m.m[4 * axis] = -1.0;
    return m;
}

double Determinant(const Matrix3& m) {
    const auto& a = m.m;
    return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
           a[2] * (a[3] * a[7] - a[4] * a[6]);
}

TEST_F(PartPreparationTest, MirrorSignsAreTheReflectionsOfTheCopy) {
    // The stated table, for the masks it lists (empty cells keep 1s).
    const std::map<std::uint32_t, std::map<std::uint32_t, std::array<float, 3>>> table{
        {1, {{1, {1, -1, -1}}}},
        {2, {{2, {-1, -1, 1}}}},
        {7, {{1, {1, -1, -1}}, {2, {-1, 1, -1}}, {3, {-1, -1, 1}}}},
        {8, {{4, {-1, 1, -1}}}},
        {25, {{1, {1, -1, -1}}, {4, {-1, -1, 1}}, {5, {-1, 1, -1}}}},
        {42, {{2, {-1, -1, 1}}, {4, {1, -1, -1}}, {6, {-1, 1, -1}}}},
        {127,
         {{1, {1, -1, -1}},
          {2, {-1, 1, -1}},
          {3, {-1, -1, 1}},
          {4, {1, -1, -1}},
          {5, {1, 1, 1}},
          {6, {-1, -1, 1}},
          {7, {-1, 1, -1}}}},
    };
    // Every mask of seven bits, against the geometry: det(M) times M's diagonal.
    for (std::uint32_t mask = 0; mask < 128; ++mask) {
        Matrix3 m = Matrix3SetDiagonal(1.0);
        for (std::uint32_t copy = 1; copy <= 7; ++copy) {
            SCOPED_TRACE(testing::Message() << "mask " << mask << " copy " << copy);
            const bool made = (mask & (1u << (copy - 1))) != 0;
            if (made) m = Matrix3Product(CopyReflection(copy), m);
            std::array<float, 3> expected{1.0f, 1.0f, 1.0f};
            if (made) {
                const double det = Determinant(m);
                for (std::size_t i = 0; i < 3; ++i) {
                    expected[i] = static_cast<float>(det * m.m[4 * i]);
                }
            }
            EXPECT_EQ(MirrorSignsForCopy(mask, copy), expected);
            if (const auto it = table.find(mask); it != table.end()) {
                const auto cell = it->second.find(copy);
                const std::array<float, 3> stated =
                    cell == it->second.end() ? std::array<float, 3>{1, 1, 1} : cell->second;
                EXPECT_EQ(MirrorSignsForCopy(mask, copy), stated);
            }
        }
    }
    EXPECT_EQ(MirrorSignsForCopy(127, 0), (std::array<float, 3>{1, 1, 1}));
    EXPECT_EQ(MirrorSignsForCopy(0xFF, 8), (std::array<float, 3>{1, 1, 1}));

    // The signs reach the part: a fixed rotation vector, for a copy of a mask the table does
    // not list (5: copies 1 and 3, both in x).
    SetMode(0);
    engine.orientFlags = 1;
    engine.partFlags = 1;
    engine.growthStep = 2;
    engine.orientRotation = Vec3f{0.1f, 0.2f, 0.3f};
    engine.mirrorOn = 1;
    engine.symmetryMask = 5;
    engine.copyIndex = 1;
    ASSERT_TRUE(engine.PreparePart(1, 0.0f, {}, 0));
    EXPECT_NEAR(engine.partRotation.x, 0.1f, 1e-6);
    EXPECT_NEAR(engine.partRotation.y, -0.2f, 1e-6);
    EXPECT_NEAR(engine.partRotation.z, -0.3f, 1e-6);
    engine.copyIndex = 3;
    ASSERT_TRUE(engine.PreparePart(1, 0.0f, {}, 0));
    EXPECT_NEAR(engine.partRotation.y, 0.2f, 1e-6);
}

// The fit against fit_part_to_part.py's independent computation (beside the data file).
TEST(FitPartToPart, MatchesTheIndependentComputation) {
    std::ifstream file(std::string(ORBELLE_TEST_DATA_DIR) + "/fit_part_to_part.txt");
    ASSERT_TRUE(file.good());
    std::string line;
    int count = 0;
    while (std::getline(file, line)) {
        SCOPED_TRACE(testing::Message() << "case " << count << ": " << line);
        const std::vector<double> v = ParseNumberLine(line);
        std::size_t at = 0;
        const auto take = [&] { return v.at(at++); };
        const auto modeA = static_cast<std::int32_t>(take());
        const auto modeB = static_cast<std::int32_t>(take());
        const auto readRecord = [&] {
            const auto type = static_cast<std::int32_t>(take());
            const auto n = static_cast<std::size_t>(take());
            std::vector<float> params;
            for (std::size_t k = 0; k < n; ++k) params.push_back(static_cast<float>(take()));
            return MakeRecord(type, params);
        };
        const std::vector<std::uint8_t> reference = readRecord();
        std::vector<std::uint8_t> part = readRecord();
        FitPartToPart(modeA, modeB, reference.data(), part.data(), 0.01f, 100.0);
        const std::vector<double> got = Params(part.data());
        ASSERT_EQ(v.size() - at, got.size());
        for (std::size_t k = 0; k < got.size(); ++k) {
            const double expected = v[at + k];
            EXPECT_NEAR(got[k], expected, 2e-6 * std::max(1.0, std::abs(expected))) << "dim " << k;
        }
        ++count;
    }
    EXPECT_EQ(count, 1000);
}

TEST(RotationVectorFromYAxis, TurnsTheYAxisOntoTheDirection) {
    std::mt19937 random(140);
    std::normal_distribution<double> normal;
    for (int i = 0; i < 10000; ++i) {
        Vec3 d{normal(random), normal(random), normal(random)};
        if (Vec3Normalize(d) == 0.0) continue;
        for (const bool flip : {false, true}) {
            std::array<float, 6> floats{};
            const Vec3 v = RotationVectorFromYAxis(d, floats.data(), flip);
            const Vec3 turned =
                Matrix3TransformVec3(RotationFromVector(v), Vec3{0.0, flip ? -1.0 : 1.0, 0.0});
            ASSERT_NEAR(turned.x, d.x, 1e-6) << i;
            ASSERT_NEAR(turned.y, d.y, 1e-6) << i;
            ASSERT_NEAR(turned.z, d.z, 1e-6) << i;
            EXPECT_EQ(floats[3], static_cast<float>(v.x));
            EXPECT_EQ(floats[5], static_cast<float>(v.z));
        }
    }
}

TEST(BundledShapes, LoadIntoALibraryWithOnePresetPerShapeType) {
    const std::string folder =
        std::string(ORBELLE_TEST_DATA_DIR) + "/../../../" + BundledShapeFolderName;
    ShapeLibrary library(folder);
    EXPECT_EQ(library.LoadResult(), 0);
    // The first file of each type in name order: Box-48-24-48 and Torus-48-04 serve.
    const std::map<std::int32_t, std::vector<double>> expected{
        {1, {0.48}},       {2, {0.48, 0.24}},      {3, {0.48, 0.24, 0.48}}, {4, {0.48, 0.48, 0.12}},
        {5, {0.48, 0.04}}, {9, {0.48, 0.24, 0.48}}};
    ASSERT_EQ(library.ByType().size(), expected.size());
    for (const auto& [type, preset] : library.ByType()) {
        SCOPED_TRACE(type);
        ASSERT_TRUE(expected.count(type));
        const std::vector<double> params = Params(library.Block() + preset.offset);
        ASSERT_EQ(params.size(), expected.at(type).size());
        for (std::size_t k = 0; k < params.size(); ++k) {
            EXPECT_NEAR(params[k], expected.at(type)[k], 1e-6);
        }
    }
}

// Without user parts the part is the plain sphere of 12.5, at the growth position, turned by
// the headings (negated); a turn of 90 degrees about y gives the vector (0, pi/2, 0).
TEST_F(PartPreparationTest, PlainPartFollowsTheHeadings) {
    engine.growthPos = Vec3{1.0, 2.0, 3.0};
    engine.headingA = 90000.0;
    ASSERT_TRUE(engine.PreparePart(1, 5.0f, {}, 0));
    EXPECT_EQ(engine.partShapeType, 1);
    EXPECT_EQ(engine.partDimCount, 1);
    EXPECT_EQ(engine.partDims[0], 12.5f);
    EXPECT_EQ(engine.partReady, 1);
    EXPECT_EQ(engine.partPosition.y, 2.0f);
    EXPECT_NEAR(engine.partRotation.x, 0.0, 1e-6);
    EXPECT_NEAR(engine.partRotation.y, std::numbers::pi / 2, 1e-6);
    EXPECT_NEAR(engine.partRotation.z, 0.0, 1e-6);
    EXPECT_EQ(engine.shapeLibrary, nullptr);
}

// Complex state records go through the preset shape library, made on first use from the
// engine's folder; the level range is probed over the whole range.
TEST_F(PartPreparationTest, ComplexPartsGoThroughTheShapeLibrary) {
    engine.shapeFolder = std::string(ORBELLE_TEST_DATA_DIR) + "/../../../" + BundledShapeFolderName;
    SetStateRecords(MakeRecord(20, {1, 1, 1, 1, 0, 0}), MakeRecord(24, {1, 1, 1, 1, 0}));
    engine.growthStep = 1;
    ASSERT_TRUE(engine.PreparePart(1, 30.0f, {}, 0));
    ASSERT_NE(engine.shapeLibrary, nullptr);
    EXPECT_EQ(engine.shapeLibrary->ByType().size(), 6u);
    EXPECT_EQ(engine.partReady, 0);
    EXPECT_EQ(engine.levelMin, 0.0);
    EXPECT_EQ(engine.levelMax, 23.0);
    engine.ScanLevelRange(1, {});
    EXPECT_EQ(engine.levelScanCount, 1);
    EXPECT_EQ(engine.levelMin, 0.0);
    EXPECT_EQ(engine.levelMax, 23.0);
}

// Record lists: a record B with fewer parameters than A is blended over the parameters both
// have and never read past; a record too large for the blend buffer makes no part.
TEST_F(PartPreparationTest, BlendCoversTheParametersBothRecordsHave) {
    const std::vector<std::uint8_t> a = MakeRecord(3, {1.0f, 2.0f, 3.0f});
    const std::vector<std::uint8_t> b = MakeRecord(3, {5.0f});
    const std::vector<std::uint8_t> huge = MakeRecord(3, std::vector<float>(31, 1.0f));
    SetMode(0x80);
    engine.useUserParts = 1;
    engine.morphStage = 1;
    engine.recordPickMode = 3;
    engine.blendOn = 1;
    engine.growthStep = 1;
    engine.growthCounter = 1;
    engine.recordBlend = 0.25;
    engine.recordLists = {{a.data()}, {b.data()}};
    ASSERT_TRUE(engine.PreparePart(0, 0.0f, {}, 0));
    // The blended record is B's copy: one parameter, A x 0.75 + B x 0.25 (the size at level 0
    // is 1 within 1e-6).
    ASSERT_EQ(engine.partDimCount, 1);
    EXPECT_NEAR(engine.partDims[0], 2.0, 1e-5);

    engine.recordLists = {{a.data()}, {huge.data()}};
    EXPECT_FALSE(engine.PreparePart(0, 0.0f, {}, 0));
    engine.recordLists = {{huge.data()}, {b.data()}};
    EXPECT_FALSE(engine.PreparePart(0, 0.0f, {}, 0));
}

// The morph with orientation bit 0: the reference part comes from the document's block only
// when a record starts at the offset; the shift's factor never turns the ratios negative.
TEST_F(PartPreparationTest, MorphFitsToAReferenceOnlyWhereARecordStarts) {
    std::vector<std::uint8_t> blockBytes =
        part_block_test::MakeBlock({part_block_test::Record(ShapeType::Sphere, {2.0f})});
    block = blockBytes.data();

    SetStateRecords(MakeRecord(1, {1.0f}), MakeRecord(1, {2.0f}));
    SetMode(0);
    engine.useUserParts = 1;
    engine.orientFlags = 1;
    engine.partFlags = 2;
    engine.fitShapeType = -1;
    engine.growthStep = 2;
    SetCurve(4, 1.0f);  // fit modes 1 and 1
    SetCurve(5, 1.0f);
    struct Case {
        std::int32_t offset;
        double dim;
    };
    // A of 1 and B of 2 give the ratio 2; the reference of radius 2 fits A's radius to
    // 2 / (1 x 0.01) = 200 times itself, so the part is 400 with the reference and 2 without.
    for (const Case& c :
         {Case{20, 400.0}, Case{21, 2.0}, Case{19, 2.0}, Case{1000, 2.0}, Case{-4, 2.0}}) {
        SCOPED_TRACE(c.offset);
        engine.refPartOffset = c.offset;
        engine.refPartOffsetPrev = c.offset + 1;
        ASSERT_TRUE(engine.PreparePart(1, 0.0f, {}, 0));
        EXPECT_NEAR(engine.partDims[0], c.dim, 1e-4 * c.dim);
    }

    // Fixed dimensions weighed by B / A = 2 through the zoom shift's factor: 1 at no shift,
    // and 0 (not negative) past 23.
    engine.partFlags = 0x82;
    engine.fitShapeType = 1;
    engine.fixedDims[0] = 0.5f;
    SetCurve(2, 1.0f);
    for (const auto& [shift, dim] :
         std::vector<std::pair<float, double>>{{0.0f, 100.0}, {100.0f, 50.0}}) {
        SCOPED_TRACE(shift);
        engine.zoomShift = shift;
        ASSERT_TRUE(engine.PreparePart(1, 0.0f, {}, 0));
        EXPECT_NEAR(engine.partDims[0], dim, 1e-4 * dim);
    }
}

// Growth at the lowest fraction counts consecutive preparations unless mode bit 0x10 is set.
TEST_F(PartPreparationTest, LowestGrowthIsCounted) {
    SetStateRecords(MakeRecord(1, {1.0f}), MakeRecord(1, {1.0f}));
    engine.useUserParts = 1;
    ASSERT_TRUE(engine.PreparePart(1, 23.0f, {}, 0));
    ASSERT_TRUE(engine.PreparePart(1, 23.0f, {}, 0));
    EXPECT_EQ(engine.minGrowthCount, 2);
    EXPECT_NEAR(engine.growthFraction, 0.001, 1e-12);
    SetMode(0x10);
    ASSERT_TRUE(engine.PreparePart(1, 23.0f, {}, 0));
    EXPECT_EQ(engine.minGrowthCount, 0);
    SetMode(0);
    ASSERT_TRUE(engine.PreparePart(1, 10.0f, {}, 0));
    EXPECT_EQ(engine.minGrowthCount, 0);
}

// Orientation: turned mirror copies take half a turn about x; code 92 takes the per-copy
// rotations stored from the state records, scaled.
TEST_F(PartPreparationTest, TurnedCopiesAndStoredCopyRotations) {
    const double pi = std::numbers::pi;
    struct Case {
        const char* what;
        std::int32_t type;
        std::uint32_t mask;
        std::uint16_t copy;
        double x;  // |partRotation.x|
    };
    for (const Case& c :
         {Case{"type 20, copy 4 of 127", 20, 127, 4, pi},
          Case{"type 20, copy 3 of 127", 20, 127, 3, 0.0},
          Case{"type 24, copy 2 of 7", 24, 7, 2, pi}, Case{"type 24, copy 4 of 8", 24, 8, 4, 0.0},
          Case{"type 24, copy 4 of 42", 24, 42, 4, pi},
          Case{"type 3, copy 4 of 127", 3, 127, 4, 0.0}}) {
        SCOPED_TRACE(c.what);
        const std::vector<float> dims(6, 1.0f);
        SetStateRecords(MakeRecord(c.type, dims), MakeRecord(c.type, dims));
        engine.useUserParts = 1;
        engine.mirrorOn = 1;
        engine.symmetryMask = c.mask;
        engine.copyIndex = c.copy;
        ASSERT_TRUE(engine.PreparePart(1, 0.0f, {}, 0));
        EXPECT_NEAR(std::abs(engine.partRotation.x), c.x, 1e-6);
        EXPECT_NEAR(engine.partRotation.y, 0.0, 1e-6);
        EXPECT_NEAR(engine.partRotation.z, 0.0, 1e-6);
    }

    std::vector<std::uint8_t> a = MakeRecord(3, {1, 1, 1});
    PartRecordSetRotation(a.data(), Vec3{0.1, 0.0, 0.0});
    SetStateRecords(a, a);
    engine.mirrorOn = 0;
    engine.copyIndex = 0;
    engine.growthStep = 1;
    engine.growthCounter = 1;
    engine.rotationScale = 2.0;
    ASSERT_TRUE(engine.PreparePart(1, 0.0f, {}, 92));
    EXPECT_NEAR(engine.copyRotationA[0].x, 0.2, 1e-7);
    EXPECT_NEAR(engine.partRotation.x, -0.2, 1e-6);
    ASSERT_TRUE(engine.PreparePart(1, 0.0f, {}, 0));
    EXPECT_NEAR(engine.partRotation.x, -0.1, 1e-6);
}

// Mode bit 0x04: a part asked for by a shape code is record B's, sized by the growth fraction
// and the second curl; without a code it is record A's.
TEST_F(PartPreparationTest, FixedFormTakesRecordBForAShapeCode) {
    SetStateRecords(MakeRecord(3, {1, 2, 3}), MakeRecord(9, {2, 4, 6}));
    SetMode(0x04);
    engine.useUserParts = 1;
    SetCurve(3, 2.0f);
    ASSERT_TRUE(engine.PreparePart(1, 0.0f, {}, 0));
    EXPECT_EQ(engine.partShapeType, 9);
    EXPECT_EQ(Dims(), (std::vector<double>{4.0, 8.0, 12.0}));
    ASSERT_TRUE(engine.PreparePart(0, 0.0f, {}, 0));
    EXPECT_EQ(engine.partShapeType, 3);
    ASSERT_EQ(engine.partDimCount, 3);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(engine.partDims[k], k + 1.0, 1e-5);
}

}  // namespace part_prep_test
