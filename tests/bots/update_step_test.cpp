// The update step: the record it fills, the mirror copies, the gradient colours and their
// draws, the shape codes, the sizing of its counters and tables, and the growth of whole bots.

#include "bots/breeding.h"
#include "bots/sproutling_engine.h"
#include "core/byte_order.h"
#include "core/crt_random.h"
#include "core/lcg_random.h"
#include "core/private_heap.h"
#include "geometry/part_record.h"
#include "support/generator_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <set>
#include <tuple>
#include <vector>

namespace {

constexpr std::int32_t StepLimit = 12;

class UpdateStepTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine.Param(TableBt, 0, 0) = 0.0f;  // the mode word: no mode bits
        engine.Param(TableVt, 0, 1) = 1000.0f;
        engine.Param(TableFreqVa, 0, 1) = StepLimit * 1000.0f;
    }

    void SetMask(std::uint32_t mask) {
        engine.symmetryMask = mask;
        engine.CountMaskCopies();
    }

    // One update call into a cleared record (or one filled with `fill`).
    std::int32_t Call(std::int16_t mode, std::uint8_t fill = 0) {
        record.fill(fill);
        return engine.UpdateBot(record.data(), mode, mode == 0 ? 0 : 1, 0, 0, 0, 0, 0);
    }

    // Starts a bot. The growth step counts the start call as the bot's first step.
    void Start() { ASSERT_EQ(Call(0), 1); }

    // One more part of the bot at its first step: the growth step counts a step on every call
    // (mirror copies aside), so the counter is set back to 1 first and the bot, whatever the
    // number of parts a test asks for, never passes its step limit. The result is then 2.
    std::int32_t Part(std::int16_t mode = 20, std::uint8_t fill = 0) {
        engine.growthStep = 1;
        return Call(mode, fill);
    }

    Vec3 Position() const { return PartRecordPosition(record.data()); }
    std::uint32_t Colour() const { return LoadU32LE(record.data() + PartRecordColourOffset); }

    // A gradient of w x h pixels, pixel (x, y) from colourAt(x, y) as bytes R, G, B, A.
    template <typename Fn>
    void SetGradient(std::int32_t w, std::int32_t h, Fn colourAt) {
        engine.previewWidth = w;
        engine.previewHeight = h;
        engine.previewPixels =
            PrivateAllocBlock<std::uint32_t>(static_cast<std::uint32_t>(std::max(w * h, 1)));
        auto* bytes = reinterpret_cast<std::uint8_t*>(engine.previewPixels.get());
        for (std::int32_t y = 0; y < h; ++y) {
            for (std::int32_t x = 0; x < w; ++x) {
                const std::array<std::uint8_t, 4> c = colourAt(x, y);
                std::copy(c.begin(), c.end(), bytes + 4 * (y * w + x));
            }
        }
        engine.curves[8].get()[0] = 1.0f;  // "kvfUGrad"
    }

    // The growth value whose gradient column is c and fraction f.
    // (A millionth more, so that the division back gives c + f rather than just under it.)
    double GrowthValueAt(std::int32_t c, double f) const {
        return (c + f + 1e-6) * engine.gradientStep;
    }

    std::uint8_t* block = nullptr;
    std::vector<void*> buffers;
    SproutlingEngine engine{&block, 100.0, &buffers};
    std::array<std::uint8_t, EngineRecordBufferBytes> record{};
};

TEST_F(UpdateStepTest, TheRecordHoldsThePreparedPartAtTheSeedAndIsKeptAsTheLastRecord) {
    engine.Param(TableBt, 0, 0) = 0x20;  // mode-word bit 5: parts carry their serial
    engine.seedPos = Vec3{1.5, -2.0, 3.25};
    ASSERT_EQ(Call(0, 0xFF), 1);
    const std::uint8_t* r = record.data();
    EXPECT_EQ(LoadU32LE(r + PartRecordShapeTypeOffset), engine.partShapeType);
    ASSERT_EQ(PartRecordParamCount(r), engine.partDimCount);
    for (std::int32_t k = 0; k < PartRecordParamCount(r); ++k) {
        EXPECT_EQ(PartRecordParam(r, k), engine.partDims[static_cast<std::size_t>(k)]);
    }
    EXPECT_EQ(LoadU32LE(r + PartRecordExtensionBytesOffset), 0u);
    EXPECT_EQ(LoadU32LE(r + PartRecordTextureRefOffset), 0u);
    // The part made is the first seed point, so its serial is 1.
    EXPECT_EQ(engine.seedPoints.Count(), 1u);
    EXPECT_EQ(LoadU32LE(r + PartRecordPartIdOffset), 1u + 0x8000u);
    EXPECT_EQ(Position().x, 1.5);
    EXPECT_EQ(Position().y, -2.0);
    EXPECT_EQ(Position().z, 3.25);
    EXPECT_TRUE(std::equal(r, r + PartRecordBytes(r), engine.lastRecord.get()));

    engine.Param(TableBt, 0, 0) = 0.0f;
    Start();
    ASSERT_EQ(Part(), 2);
    EXPECT_EQ(LoadU32LE(record.data() + PartRecordPartIdOffset), 0u);
}

// With mask 1 the growth alternates the part of a step and its copy; the copy is the part
// reflected in x about the mirror centre, whatever the seed stands at when the copy is made.
TEST_F(UpdateStepTest, MirrorMaskOneCopiesEachPartReflectedInXAboutTheCentre) {
    SetMask(1);
    engine.mirrorCentre = Vec3{2.0, -1.0, 0.5};
    std::uint32_t state = 69;
    const auto next = [&state] {
        state = LcgNext(state);
        return static_cast<double>(state >> 8) / (1 << 24) * 20.0 - 10.0;
    };
    engine.seedPos = Vec3{next(), next(), next()};
    engine.turnA = 30000.0;
    ASSERT_EQ(Call(0), 1);
    Vec3 original = Position();
    Vec3 seed = engine.seedPos;
    for (int step = 0; step < 20; ++step) {
        engine.seedPos = Vec3{next(), next(), next()};  // not where the copy goes
        ASSERT_EQ(Part(), 1);                           // the copy belongs to its original's step
        ASSERT_EQ(engine.copyIndex, 1);
        const Vec3 copy = Position();
        EXPECT_EQ(copy.x, static_cast<float>(2.0 * 2.0 - seed.x)) << step;
        EXPECT_EQ(copy.y, original.y);
        EXPECT_EQ(copy.z, original.z);
        EXPECT_EQ(engine.mirrorSigns, (std::array<float, 3>{-1.0f, 1.0f, 1.0f}));
        EXPECT_EQ(engine.turnA, -30000.0);

        engine.seedPos = Vec3{next(), next(), next()};
        engine.turnA = 30000.0;
        ASSERT_EQ(Call(20), 2);
        ASSERT_EQ(engine.copyIndex, 0);
        EXPECT_EQ(engine.mirrorSigns, (std::array<float, 3>{1.0f, 1.0f, 1.0f}));
        original = Position();
        seed = engine.seedPos;
        EXPECT_EQ(original.x, static_cast<float>(seed.x));
    }
}

// With mask 127 a step's part and its seven copies are the eight reflections of the part
// through the three planes of the mirror centre.
TEST_F(UpdateStepTest, MirrorMaskAllCopiesCoverTheEightOctants) {
    SetMask(127);
    engine.mirrorCentre = Vec3{1.0, 2.0, 3.0};
    engine.seedPos = Vec3{4.0, -1.0, 3.5};
    ASSERT_EQ(Call(0), 1);
    std::set<std::tuple<float, float, float>> seen;
    seen.insert({static_cast<float>(Position().x), static_cast<float>(Position().y),
                 static_cast<float>(Position().z)});
    for (std::uint16_t copy = 1; copy <= 7; ++copy) {
        ASSERT_EQ(Call(20), 1);  // the copies belong to the first step
        ASSERT_EQ(engine.copyIndex, copy);
        seen.insert({static_cast<float>(Position().x), static_cast<float>(Position().y),
                     static_cast<float>(Position().z)});
    }
    std::set<std::tuple<float, float, float>> expected;
    for (const float x : {4.0f, -2.0f}) {
        for (const float y : {-1.0f, 5.0f}) {
            for (const float z : {3.5f, 2.5f}) expected.insert({x, y, z});
        }
    }
    EXPECT_EQ(seen, expected);
}

TEST_F(UpdateStepTest, AOneColourGradientColoursEveryPartThatColour) {
    SetGradient(94, 16, [](std::int32_t, std::int32_t) {
        return std::array<std::uint8_t, 4>{200, 17, 99, 255};
    });
    Start();
    for (int part = 0; part < 60; ++part) {
        engine.Register(10) = GrowthValueAt(part % 92, (part % 7) / 7.0);
        ASSERT_EQ(Part(), 2);
        const std::uint32_t c = Colour();
        EXPECT_NEAR(static_cast<double>((c >> 16) & 0xFF), 200.0, 1.0) << part;
        EXPECT_NEAR(static_cast<double>((c >> 8) & 0xFF), 17.0, 1.0) << part;
        EXPECT_NEAR(static_cast<double>(c & 0xFF), 99.0, 1.0) << part;
    }
}

// Each column of the gradient has one colour, so the rows drawn do not matter: the colour is
// the two columns' blend by the gradient fraction.
TEST_F(UpdateStepTest, TheColourBlendsTheTwoSampledColumnsByTheGradientFraction) {
    const auto columnColour = [](std::int32_t x) {
        return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x * 10),
                                           static_cast<std::uint8_t>(250 - x * 20),
                                           static_cast<std::uint8_t>(7 * x), 255};
    };
    SetGradient(12, 5, [&](std::int32_t x, std::int32_t) { return columnColour(x); });
    Start();
    for (const std::int32_t c : {0, 3, 7, 10}) {
        for (const double f : {0.0, 0.25, 0.5, 0.875}) {
            engine.Register(10) = GrowthValueAt(c, f);
            ASSERT_EQ(Part(), 2);
            ASSERT_EQ(engine.gradientColumn, c);
            const std::uint32_t colour = Colour();
            const std::array<std::uint8_t, 4> a = columnColour(c);
            const std::array<std::uint8_t, 4> b = columnColour(c + 1);
            const int shifts[3] = {16, 8, 0};
            for (int k = 0; k < 3; ++k) {
                const double expected = std::trunc(b[k] * f + a[k] * (1.0 - f));
                EXPECT_NEAR(static_cast<double>((colour >> shifts[k]) & 0xFF), expected, 1.0)
                    << "column " << c << " fraction " << f << " channel " << k;
            }
        }
    }
}

// A call draws the random phase, then for each of the two sampled pixels one row, and a second
// one unless the first candidate is the last pixel.
TEST_F(UpdateStepTest, EachSampledPixelTakesTwoDrawsUnlessItsFirstCandidateIsTheLastPixel) {
    struct Case {
        std::int32_t w, h, column;
    };
    const Case cases[] = {{4, 1, 0}, {4, 1, 2}, {4, 2, 2}, {4, 3, 1}, {94, 16, 92}, {2, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " column " << c.column);
        SetGradient(c.w, c.h, [](std::int32_t, std::int32_t) {
            return std::array<std::uint8_t, 4>{1, 2, 3, 4};
        });
        Start();
        engine.Register(10) = GrowthValueAt(c.column, 0.5);
        CrtSrand(1);
        ASSERT_EQ(Part(), 2);
        ASSERT_EQ(engine.gradientColumn, c.column);
        const std::int32_t after = CrtRand();
        std::int32_t k = 2;  // the phase was value 1
        for (const std::int32_t column : {c.column, c.column + 1}) {
            const std::int32_t q = GeneratorValueAfterSeed(k++) % c.h * c.w + column;
            if (q < c.w * c.h - 1) ++k;
        }
        EXPECT_EQ(after, GeneratorValueAfterSeed(k));
    }
}

// A picture under two pixels wide or without rows is no gradient: the colour blends the two
// source records and nothing but the phase is drawn.
TEST_F(UpdateStepTest, AGradientUnderTwoPixelsWideOrWithoutRowsCountsAsNone) {
    StoreU32LE(engine.stateRecordA.get() + PartRecordColourOffset, 0x203040u);
    StoreU32LE(engine.stateRecordB.get() + PartRecordColourOffset, 0x203040u);
    for (const auto& [w, h] : {std::pair{1, 16}, std::pair{94, 0}, std::pair{0, 0}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        SetGradient(w, h, [](std::int32_t, std::int32_t) {
            return std::array<std::uint8_t, 4>{255, 255, 255, 255};
        });
        Start();
        CrtSrand(1);
        ASSERT_EQ(Part(), 2);
        EXPECT_EQ(CrtRand(), GeneratorValueAfterSeed(2));
        EXPECT_EQ(Colour(), 0x203040u);
    }
}

TEST_F(UpdateStepTest, TheSerialColoursTakeTheFirstPixelsByPartSerial) {
    SetGradient(40, 1, [](std::int32_t x, std::int32_t) {
        return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x), 100, 200, 255};
    });
    engine.curves[8].get()[0] = 0.0f;
    engine.serialColours = 1;
    Start();
    for (int part = 0; part < 40; ++part) {
        ASSERT_EQ(Part(), 2);
        const std::uint32_t serial = engine.seedPoints.Count();
        EXPECT_EQ(Colour(), (serial % 36) << 16 | 100u << 8 | 200u) << part;
    }
}

// Shape levels outside [1, 13000] are replaced by the code they round to; the variant's limit
// comes from the shape's table entry, entry 18 (12 variants) for every shape above 18.
TEST_F(UpdateStepTest, OutOfRangeLevelsAreReplacedByTheirCodes) {
    struct Case {
        double shape, variant;
        double shapeAfter, variantAfter;
        std::int16_t shapeCode, variantIndex;
    };
    const Case cases[] = {
        {0.5, 0.5, 0.0, 0.0, 0, 0},
        {-3000.0, 2000.0, 0.0, 2000.0, 0, 2},
        {5400.0, 2400.0, 5400.0, 2400.0, 5, 2},
        {13000.0, 23000.0, 13000.0, 23000.0, 13, 23},
        {13600.0, 3000.0, 13000.0, 3000.0, 13, 3},
        {20000.0, 15000.0, 13000.0, 11000.0, 13, 11},
        {25000.0, 11000.0, 13000.0, 11000.0, 13, 11},
        {15000.0, 30000.0, 13000.0, 30000.0, 13, 30},
        {16000.0, 3000.0, 13000.0, 2000.0, 13, 2},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.shape << " / " << c.variant);
        engine.shapeLevel = c.shape;
        engine.variantLevel = c.variant;
        ASSERT_EQ(Part(), 2);
        EXPECT_EQ(engine.shapeCode, c.shapeCode);
        EXPECT_EQ(engine.variantIndex, c.variantIndex);
        EXPECT_EQ(engine.shapeLevel, c.shapeAfter);
        EXPECT_EQ(engine.variantLevel, c.variantAfter);
    }
}

TEST_F(UpdateStepTest, AModeOfMinusTenMakesThePartButFillsNoRecord) {
    Start();
    engine.seedPos = Vec3{7.0, 8.0, 9.0};
    const std::uint32_t points = engine.seedPoints.Count();
    ASSERT_EQ(Part(-10, 0xAB), 2);
    EXPECT_TRUE(
        std::all_of(record.begin(), record.end(), [](std::uint8_t b) { return b == 0xAB; }));
    EXPECT_EQ(engine.partPosition.x, 7.0f);  // the part was prepared
    EXPECT_EQ(engine.seedPoints.Count(), points);
    ASSERT_EQ(Part(-9, 0xAB), 2);
    EXPECT_EQ(Position().x, 7.0);
    EXPECT_EQ(engine.seedPoints.Count(), points + 1);
}

// The hit counters are sized from the step limit times the copies, limited to 65,533 steps a
// copy, whatever the file asks for.
TEST_F(UpdateStepTest, HitCountsAreSizedFromTheStepLimitWithinItsBounds) {
    struct Case {
        float limit;
        std::uint32_t mask;
        std::int32_t size;
    };
    const Case cases[] = {{12000.0f, 0, 12}, {12000.0f, 127, 96},      {1e12f, 127, 65533 * 8},
                          {-5000.0f, 0, 0},  {65533000.0f, 1, 131066}, {NAN, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.limit << " mask " << c.mask);
        engine.growthStep = 0;
        engine.Param(TableFreqVa, 0, 1) = c.limit;
        SetMask(c.mask);
        engine.copyCount = static_cast<std::uint16_t>(1 + std::popcount(c.mask));
        Call(0);
        EXPECT_EQ(engine.hitCountSize, c.size);
        EXPECT_GE(engine.hitCountCapacity, c.size + 2);
    }
}

// A hit index past the bot's part budget (copies x step limit) is recorded as an overflow and
// counts as index 0.
TEST_F(UpdateStepTest, AHitIndexPastThePartBudgetIsRecordedAsAnOverflow) {
    Start();
    engine.hitCounts = PrivateAllocBlock<std::int32_t>(102);
    engine.hitCountCapacity = 102;
    engine.hitCountSize = 100;
    for (int part = 0; part < 20; ++part) {
        ASSERT_EQ(Part(), 2);
        // The seed serial the part was made at: its seed point is recorded after.
        const std::int64_t h = std::int64_t{engine.SeedSerial()} - 1 - engine.startStep;
        if (h > StepLimit) {
            EXPECT_EQ(engine.overflowState, 2) << part;
            EXPECT_EQ(engine.overflowValue, h) << part;
        } else {
            EXPECT_EQ(engine.overflowState, 0) << part;
        }
    }
}

// After a bot's first call, its parts allocate nothing: a request count that does not move
// over many parts, mirror copies and gradient colours included.
TEST_F(UpdateStepTest, PartsAfterTheFirstAllocateNothing) {
    SetMask(127);
    SetGradient(94, 16, [](std::int32_t x, std::int32_t y) {
        return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x),
                                           static_cast<std::uint8_t>(y), 9, 0};
    });
    Start();
    engine.seedPoints.Reserve(2000);
    const std::uint64_t before = PrivateHeapRequestCount();
    for (int part = 0; part < 1000; ++part) {
        engine.Register(10) = part * 31.0;
        ASSERT_GE(Part(), 1);  // 1 for a mirror copy, 2 for a step
    }
    EXPECT_EQ(PrivateHeapRequestCount(), before);
}

// The same calls after seeding with 1 give the same records, colours included.
TEST_F(UpdateStepTest, TheSameCallsAfterReseedingGiveTheSameRecords) {
    const auto run = [this] {
        SetMask(7);
        SetGradient(30, 9, [](std::int32_t x, std::int32_t y) {
            return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x * 8),
                                               static_cast<std::uint8_t>(y * 25), 60, 0};
        });
        engine.growthStep = 0;
        CrtSrand(1);
        std::vector<std::uint8_t> out;
        engine.seedPos = Vec3{};
        Call(0);
        for (int part = 0; part < 50; ++part) {
            engine.seedPos = Vec3{part * 0.5, 1.0, -part * 0.25};
            engine.Register(10) = part * 97.0;
            EXPECT_GE(Part(), 1);  // a record was written
            out.insert(out.end(), record.begin(), record.end());
        }
        return out;
    };
    const std::vector<std::uint8_t> first = run();
    EXPECT_EQ(run(), first);
}

// ---- bots grown by the growth step ----

// The fixture bots' rule (tests/data/bots/grow/make_bots.py): element 2 adds 1500 thousandths
// times the scale to the seed's x offset on every step.
void SetLineRule(SproutlingEngine& engine) {
    engine.Param(TableBt, 0, 2) = 13.0f;
    engine.Param(TableVt, 0, 2) = 3.0f;
    engine.Param(TableYt, 0, 2) = 1.0f;
    engine.Param(TableFt, 0, 2) = 3.0f;
    engine.Param(TableDeltaVa, 0, 2) = 1500.0f;
    engine.Param(TableFreqVa, 0, 2) = 1000.0f;
}

// Grows the bot as a regeneration does, after seeding with 1; the records in order.
std::vector<Vec3> GrowPositions(SproutlingEngine& engine) {
    std::array<std::uint8_t, EngineRecordBufferBytes> record{};
    std::vector<Vec3> positions;
    CrtSrand(1);
    engine.growthStep = 0;
    for (int call = 0; call < 10000; ++call) {
        record.fill(0);
        const std::int16_t mode = call == 0 ? 0 : call == 1 ? 2 : 20;
        if (engine.UpdateBot(record.data(), mode, call == 0 ? 0 : 1, 0, 0, 0, 0, 0) < 0) break;
        positions.push_back(PartRecordPosition(record.data()));
    }
    return positions;
}

TEST_F(UpdateStepTest, ABotWithOneFixedXStepGrowsItsRecordsOnALineAtThatSpacing) {
    SetLineRule(engine);
    const std::vector<Vec3> positions = GrowPositions(engine);
    ASSERT_EQ(positions.size(), static_cast<std::size_t>(StepLimit));
    const double spacing = 1500.0 * engine.curves[0].get()[0] / 1000.0;
    for (std::size_t i = 1; i < positions.size(); ++i) {
        EXPECT_NEAR(positions[i].x - positions[i - 1].x, spacing, 1e-4) << i;
        EXPECT_NEAR(positions[i].y, positions[0].y, 1e-4) << i;
        EXPECT_NEAR(positions[i].z, positions[0].z, 1e-4) << i;
    }
}

TEST_F(UpdateStepTest, AGrownBotWithMirrorMaskOneHasEachCopyReflectedInX) {
    SetLineRule(engine);
    SetMask(1);
    engine.mirrorCentre = Vec3{-0.5, 0.0, 0.0};
    const std::vector<Vec3> positions = GrowPositions(engine);
    ASSERT_EQ(positions.size(), static_cast<std::size_t>(2 * StepLimit));
    const double spacing = 1500.0 * engine.curves[0].get()[0] / 1000.0;
    for (std::size_t i = 0; i + 1 < positions.size(); i += 2) {
        // The originals keep the line's spacing: a copy is no step of its own.
        if (i >= 2) {
            EXPECT_NEAR(positions[i].x - positions[i - 2].x, spacing, 1e-4) << i;
        }
        EXPECT_NEAR(positions[i + 1].x, -1.0 - positions[i].x, 1e-4) << i;
        EXPECT_EQ(positions[i + 1].y, positions[i].y) << i;
        EXPECT_EQ(positions[i + 1].z, positions[i].z) << i;
    }
}

}  // namespace
