#include "bots/breeding.h"

#include "bots/sproutling_engine.h"
#include "core/crt_random.h"
#include "support/generator_sequence.h"
#include "support/number_line.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Whether the routine run after seeding with 1 drew exactly `draws` numbers.
void ExpectDraws(std::int32_t draws) {
    EXPECT_EQ(CrtRand(), GeneratorValueAfterSeed(draws + 1)) << "expected " << draws << " draws";
}

constexpr std::uint32_t AllElements = 0x3FFFFFu;  // elements 0..21

class BreedingTest : public ::testing::Test {
protected:
    float& At(std::uint32_t table, std::int32_t index) {
        return engine.paramTables[table].get()[index];
    }
    float& Work(std::uint32_t table, std::int32_t index) {
        return engine.workTables[table].get()[index];
    }
    // Sets every work table entry i to first + step x i.
    void FillWork(float first, float step) {
        for (std::uint32_t k = 0; k < EngineParamTableCount; ++k) {
            for (std::int32_t i = 0; i < ParamTableFloats; ++i) Work(k, i) = first + step * i;
        }
    }
    // Fills every parameter table entry with a value that tells table and index apart.
    void FillDistinct() {
        for (std::uint32_t k = 0; k < EngineParamTableCount; ++k) {
            for (std::int32_t i = 0; i < ParamTableFloats; ++i) {
                At(k, i) = static_cast<float>(k == TableBt ? 2 + i % 20 : 1000 * k + i);
            }
        }
    }

    std::uint8_t* block = nullptr;
    std::vector<void*> buffers;
    SproutlingEngine engine{&block, 100.0, &buffers};
};

TEST(ElementMask, TheBitOfAnElementInEveryDescription) {
    for (std::int32_t e = 0; e < 32; ++e) {
        SCOPED_TRACE(e);
        const std::uint32_t mask = 1u << e;
        // Stored most significant byte first: bit (e mod 8) of byte 3 - e div 8.
        const std::uint8_t stored[4] = {
            static_cast<std::uint8_t>(mask >> 24), static_cast<std::uint8_t>(mask >> 16),
            static_cast<std::uint8_t>(mask >> 8), static_cast<std::uint8_t>(mask)};
        EXPECT_NE(stored[3 - e / 8] & (1 << (e % 8)), 0);
        // Numbered from the first byte's top bit: element c is bit 31 - c.
        const std::int32_t k = 31 - e;
        EXPECT_NE(stored[k / 8] & (0x80 >> (k % 8)), 0);
        EXPECT_TRUE(ElementMaskBit(mask, e));
        EXPECT_FALSE(ElementMaskBit(~mask, e));
    }
    EXPECT_FALSE(ElementMaskBit(0xFFFFFFFFu, -1));
    EXPECT_FALSE(ElementMaskBit(0xFFFFFFFFu, 32));
}

TEST(BreedSettings, PackedGroupsAndListPicks) {
    for (const std::int32_t word : {-123456789, 123456789}) {
        EXPECT_EQ(SettingGroups(word), (std::array<std::int32_t, 3>{789, 456, 123}));
    }
    EXPECT_EQ(SettingGroups(INT32_MIN), (std::array<std::int32_t, 3>{648, 483, 147}));
    // r / (32767 / n), within 0..n - 1.
    EXPECT_EQ(BreedPick(32767, 2), 1);
    EXPECT_EQ(BreedPick(32767, 19), 18);
    EXPECT_EQ(BreedPick(16383, 2), 1);
    EXPECT_EQ(BreedPick(16382, 2), 0);
    EXPECT_EQ(BreedPick(32767, 0), 0);
    EXPECT_EQ(BreedPick(32767, 40000), 32766);
}

TEST_F(BreedingTest, MutateValueDrawsAsStated) {
    // (value, amount, forceRandom, snap, factor, setting 5) -> result and draws, the result
    // recomputed here from the stated arithmetic over the generator's values g(k).
    const auto g = [](std::int32_t k) { return GeneratorValueAfterSeed(k); };
    const auto vary = [&](std::int32_t v, double factor, std::int32_t k) {
        // draws k and k + 1: the range choice and the position in it
        double f = std::abs(factor) < 1.0 ? 1.0 : factor;
        double hi = 0.0;
        double lo = 0.0;
        if (g(k) > 16384) {
            hi = std::min(std::abs(f * v), 6.5e7);
            lo = std::min(std::abs(static_cast<double>(v)), 6.5e7);
        } else {
            hi = std::min(std::abs(static_cast<double>(v)), 6.5e7);
            lo = std::min(std::abs(static_cast<double>(v)) / f, 6.5e7);
        }
        const auto low = static_cast<float>(lo);
        const auto range = static_cast<float>(std::max(hi - lo, 0.0));
        const auto r = static_cast<std::int32_t>(g(k + 1) * (range * 3.051944088384301e-5) + low);
        return v < 0 ? -r : r;
    };
    struct Case {
        std::int32_t value;
        float amount;
        bool forceRandom, snap;
        float factor;
        std::int32_t setting5;
        std::int32_t result, draws;
    };
    const std::int32_t randomValue = (g(1) - 16384) / (g(2) > 16384 ? 16 : 1);
    const Case cases[] = {
        {0, 0.0f, false, false, 1.0f, 0, -1021, 2},
        {90000, 0.0f, false, false, 1.0f, 0, 90000, 0},
        {1500, 0.0f, false, false, 1.0f, 0, 1500, 0},
        {-90000, 0.0f, false, false, 1.0f, 0, -90000, 0},
        {1234, 2.0f, false, false, 0.5f, 0, 1234, 2},
        {1234, 2.0f, false, false, std::nanf(""), -1, 1234 * (g(3) > 16384 ? -1 : 1), 3},
        {1234, 2.0f, false, false, 3.0f, 0, vary(1234, 3.0, 1), 2},
        {-7000, 2.0f, false, false, 4.0f, 0, -((-vary(-7000, 4.0, 1) + 499) / 1000 * 1000), 2},
        {1234, 2.0f, false, false, 3.0f, -1, (g(3) > 16384 ? -1 : 1) * vary(1234, 3.0, 1), 3},
        {5, 0.0f, true, false, 1.0f, -1, randomValue, 2},
        {0, 2.0f, false, false, 2.0f, 0, vary(randomValue, 2.0, 3), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " factor " << c.factor);
        engine.breedRates[4].value = c.factor;
        engine.settings.packedBreedSettings[5] = c.setting5;
        CrtSrand(1);
        EXPECT_EQ(engine.MutateValue(c.value, c.amount, c.forceRandom, c.snap), c.result);
        ExpectDraws(c.draws);
    }

    // Snapping: a sixth draw; above 16384 a result over 500 goes to the nearest thousand.
    engine.breedRates[4].value = 1.0f;
    engine.settings.packedBreedSettings[5] = 0;
    CrtSrand(1);
    const std::int32_t snapped = engine.MutateValue(0, 0.0f, false, true);
    EXPECT_EQ(snapped,
              g(3) > 16384 && randomValue > 500 ? (randomValue + 499) / 1000 * 1000 : randomValue);
    ExpectDraws(3);
    for (std::uint32_t seed = 1; seed < 200; ++seed) {
        CrtSrand(seed);
        const std::int32_t v = engine.MutateValue(1700, 0.0f, false, true);
        EXPECT_TRUE(v == 1700 || v == 2000) << seed;
    }
}

TEST_F(BreedingTest, FindMatchingElementPicksAnUnlockedMatch) {
    const std::int16_t base = 44;
    for (std::int32_t c = 0; c < 22; ++c) {
        Work(0, base + c) = static_cast<float>(c % 3);
        Work(1, base + c) = static_cast<float>(c % 2);
    }
    // No candidate: 0 and no draw.
    CrtSrand(1);
    EXPECT_EQ(engine.FindMatchingElement(7, 1, base, 1), 0);
    ExpectDraws(0);

    // Any value, no locks: one draw over the 19 columns 2..20.
    CrtSrand(1);
    EXPECT_EQ(engine.FindMatchingElement(1, 1, base, 1),
              base + 2 + BreedPick(GeneratorValueAfterSeed(1), 19));
    ExpectDraws(1);

    // Columns 2..20 with value 2 are 2, 5, 8, 11, 14, 17, 20; locking 5 and 20 and asking for
    // work table 1 to be 0 (mode 2) leaves 2, 8, 14.
    engine.keepMaskASaved = (1u << 5) | (1u << 20);
    const std::int32_t expected[] = {2, 8, 14};
    for (std::uint32_t seed = 1; seed < 40; ++seed) {
        CrtSrand(seed);
        EXPECT_EQ(engine.FindMatchingElement(2, 0, base, 2),
                  base + expected[BreedPick(GeneratorValueAfterSeed(1, seed), 3)]);
    }
    // Mode other than 2 ignores b: 2, 8, 11, 14, 17.
    CrtSrand(1);
    const std::int32_t any[] = {2, 8, 11, 14, 17};
    EXPECT_EQ(engine.FindMatchingElement(2, 0, base, 1),
              base + any[BreedPick(GeneratorValueAfterSeed(1), 5)]);
    // A base whose columns lie outside the tables matches nothing.
    CrtSrand(1);
    EXPECT_EQ(engine.FindMatchingElement(1, 1, 300, 1), 0);
    EXPECT_EQ(engine.FindMatchingElement(1, 1, -30, 1), 0);
    ExpectDraws(0);
}

TEST_F(BreedingTest, RepickElementTakesBothPairsFromOneEntry) {
    engine.genePoolCount = 3;
    for (std::size_t e = 0; e < 3; ++e) {
        for (std::size_t k = 0; k < 8; ++k) engine.genePool[e][k] = static_cast<float>(10 * e + k);
    }
    const std::int16_t row = 6;
    CrtSrand(1);
    engine.RepickElement(-1, row);
    ExpectDraws(2);
    const std::size_t entry = static_cast<std::size_t>(BreedPick(GeneratorValueAfterSeed(1), 3));
    for (std::uint32_t k = 0; k < 8; ++k) EXPECT_EQ(At(k, row), engine.genePool[entry][k]) << k;

    // which 1 takes pair B from its own draw. A kept pair whose vary bit is set stays; with
    // the vary bit clear its numbers are re-picked and its codes stay.
    FillDistinct();
    engine.keepMaskB = 1u << row;
    engine.varyMaskB = 1u << row;
    CrtSrand(5);
    engine.RepickElement(1, row);
    EXPECT_EQ(At(TableYt, row), 2000 + row);
    EXPECT_EQ(At(TableFreqVa, row), 6000 + row);
    const std::size_t second =
        static_cast<std::size_t>(BreedPick(GeneratorValueAfterSeed(1, 5), 3));
    engine.varyMaskB = 0;
    CrtSrand(5);
    engine.RepickElement(1, row);
    EXPECT_EQ(At(TableYt, row), 2000 + row);
    EXPECT_EQ(At(TableFreqVb, row), engine.genePool[second][7]);
    engine.keepMaskB = 0;
    CrtSrand(5);
    engine.RepickElement(1, row);
    EXPECT_EQ(At(TableYt, row), engine.genePool[second][2]);
    EXPECT_EQ(At(TableBt, row), 2 + row);  // pair A untouched

    // From choice lists: one draw per free pair; an empty pool count becomes 1.
    engine.pickMode = 3;
    engine.LoadChoiceLists();
    engine.genePoolCount = 0;
    CrtSrand(1);
    engine.RepickElement(-1, row);
    ExpectDraws(2);
    EXPECT_EQ(engine.genePoolCount, 1);
    EXPECT_EQ(At(TableBt, row), engine.btChoices[static_cast<std::size_t>(
                                    BreedPick(GeneratorValueAfterSeed(1), engine.btChoiceCount))]);
    EXPECT_EQ(At(TableYt, row), engine.ytChoices[static_cast<std::size_t>(
                                    BreedPick(GeneratorValueAfterSeed(2), engine.ytChoiceCount))]);
    // Elements outside the working row are left alone, drawing nothing.
    CrtSrand(1);
    engine.RepickElement(-1, 22);
    engine.RepickElement(-1, -1);
    ExpectDraws(0);
}

TEST_F(BreedingTest, GenePoolAndChoiceLists) {
    FillDistinct();
    At(TableBt, 22 + 20) = 1.0f;          // row 1, column 20 not in use
    At(TableBt, 66 + 4) = std::nanf("");  // row 3, column 4 neither
    engine.parentMask = 0b101;            // rows 1 and 3
    engine.settings.breedStatus = 1;
    CrtSrand(1);
    EXPECT_EQ(engine.CollectGenePool(), 36);
    ExpectDraws(0);
    // Row 1 from column 19 down, then row 3 from 20 down; codes over 44 clear the status.
    EXPECT_EQ(engine.genePool[0][1], 1000.0f + 22 + 19);
    EXPECT_EQ(engine.genePool[18][7], 7000.0f + 66 + 20);
    EXPECT_EQ(engine.genePoolRows[1][3], 3000.0f + 66);
    EXPECT_EQ(engine.settings.breedStatus, 0);

    engine.parentMask = 0b1000;  // row 4 is not a pool row
    engine.genePool[0].fill(5.0f);
    EXPECT_EQ(engine.CollectGenePool(), 1);
    EXPECT_EQ(engine.genePool[0], (std::array<float, 8>{}));

    struct Style {
        std::int16_t pickMode;
        std::int16_t bt, vt, yt, ft;
        std::int16_t firstBt, firstFt;
    };
    for (const Style& s : {Style{0, 12, 13, 16, 17, 1, 1}, Style{1, 12, 13, 16, 17, 1, 1},
                           Style{2, 8, 8, 4, 17, 1, 1}, Style{3, 10, 13, 8, 17, 1, 1},
                           Style{4, 16, 14, 16, 17, 1, 1}, Style{9, 12, 13, 16, 17, 1, 1}}) {
        SCOPED_TRACE(s.pickMode);
        engine.pickMode = s.pickMode;
        engine.LoadChoiceLists();
        EXPECT_EQ(engine.btChoiceCount, s.bt);
        EXPECT_EQ(engine.vtChoiceCount, s.vt);
        EXPECT_EQ(engine.ytChoiceCount, s.yt);
        EXPECT_EQ(engine.ftChoiceCount, s.ft);
        EXPECT_EQ(engine.btChoices[0], s.firstBt);
        EXPECT_EQ(engine.ftChoices[static_cast<std::size_t>(s.ft - 1)], 23);
        EXPECT_EQ(engine.ftChoices[static_cast<std::size_t>(s.ft)], -1);
    }
    engine.pickMode = 1;
    engine.LoadChoiceLists();
    EXPECT_EQ(engine.btChoices[11], 34);
    EXPECT_EQ(engine.btChoices[12], -1);
    EXPECT_EQ(engine.btChoices[13], -2);
    EXPECT_EQ(engine.btChoices[31], -1);
    engine.pickMode = 2;
    engine.LoadChoiceLists();
    EXPECT_EQ(engine.ytChoices[3], 34);  // the short style table: 8, 9, 10, 34
}

TEST_F(BreedingTest, ParameterRowsSaveAndRestore) {
    FillDistinct();
    FillWork(-1.0f, -1.0f);
    engine.SaveParameterRows(0, 1);
    for (std::uint32_t k = 0; k < EngineParamTableCount; ++k) {
        for (std::int32_t row = 1; row <= 10; ++row) {
            for (std::int32_t c = 0; c < 22; ++c) {
                // Rows move down whole; column 21 of row 0 is the old one.
                EXPECT_EQ(Work(k, row * 22 + c), -1.0f - ((row - 1) * 22 + c));
            }
        }
        for (std::int32_t c = 0; c < 21; ++c) EXPECT_EQ(Work(k, c), At(k, c));
        EXPECT_EQ(Work(k, 21), -1.0f - 21);
        EXPECT_EQ(Work(k, 11 * 22), -1.0f - 11 * 22);  // rows 11 and 12 untouched
    }

    // Eleven rows: row i from its own row where its score is positive, else from row 0.
    engine.rowScores = {5, 0, 3, -2, 1, 0, 0, 0, 0, 7, 9};
    engine.SaveParameterRows(0, 11);
    const std::int32_t sources[] = {0, 0, 2, 0, 4, 0, 0, 0, 0, 9, 0};
    for (std::int32_t row = 0; row < 11; ++row) {
        EXPECT_EQ(Work(TableFt, row * 22 + 3), At(TableFt, sources[row] * 22 + 3)) << row;
    }
    // Out-of-range arguments copy nothing outside the tables.
    engine.SaveParameterRows(12, 1);
    engine.SaveParameterRows(-3, 1);
    engine.SaveParameterRows(0, 20);

    FillWork(0.5f, 1.0f);
    const float untouched = At(TableVt, 10 * 22 + 4);
    engine.RestoreParameterRows();
    for (std::int32_t row = 0; row < 10; ++row) {
        const std::int32_t from = std::max(row - 1, 0);
        EXPECT_EQ(At(TableVt, row * 22 + 4), 0.5f + from * 22 + 4) << row;
        EXPECT_EQ(At(TableVt, row * 22 + 21), 1000.0f + row * 22 + 21) << row;
    }
    EXPECT_EQ(At(TableVt, 10 * 22 + 4), untouched);
}

TEST_F(BreedingTest, CopiesOfTheSymmetryMask) {
    struct Case {
        std::uint32_t mask;
        std::uint16_t copies;
        std::uint8_t mirror;
    };
    for (const Case& c : {Case{127, 8, 1}, Case{0x100, 1, 1}, Case{0, 1, 0}, Case{0xFF, 9, 1}}) {
        engine.mirrorOn = 0;
        engine.symmetryMask = c.mask;
        engine.CountMaskCopies();
        EXPECT_EQ(engine.copyCount, c.copies) << c.mask;
        EXPECT_EQ(engine.mirrorOn, c.mirror) << c.mask;
    }
    engine.symmetryMask = 0;
    engine.CountMaskCopies();
    EXPECT_EQ(engine.mirrorOn, 1);  // never cleared here
}

TEST_F(BreedingTest, EnvelopesSetUpAndStep) {
    for (BreedRate& rate : engine.breedRates) rate = BreedRate{0, 0, 0, 0, 0.5f, 2.0f, 0, 1};
    engine.generationCountdown = 100;
    engine.growthCounter = 25;
    engine.StepEnvelopes(1.0f);
    const BreedRate& first = engine.breedRates[0];
    EXPECT_EQ(first.lo, 0.5f);
    EXPECT_EQ(first.hi, 2.0f);
    EXPECT_EQ(first.value, 2.0f);
    EXPECT_EQ(first.span, 1.5f);
    EXPECT_EQ(engine.breedRates[4].lo, 1.0f);
    // Envelopes 1..3 follow (100 - 0.8 x 25) / 100 = 0.8.
    EXPECT_FLOAT_EQ(engine.breedRates[1].lo, 0.4f);
    EXPECT_FLOAT_EQ(engine.breedRates[1].hi, 1.6f);

    // Square root and square codes; another code keeps its limits.
    engine.breedRates[1].code = 2;
    engine.breedRates[2].code = 3;
    engine.breedRates[3] = BreedRate{0, 3.0f, 4.0f, 0, 0.5f, 2.0f, 0, 9};
    engine.StepEnvelopes(1.0f);
    EXPECT_FLOAT_EQ(engine.breedRates[1].hi, static_cast<float>(2.0 * std::sqrt(0.8)));
    EXPECT_FLOAT_EQ(engine.breedRates[2].lo, static_cast<float>(0.5 * 0.64));
    EXPECT_EQ(engine.breedRates[3].lo, 3.0f);
    EXPECT_EQ(engine.breedRates[3].value, 4.0f);
    EXPECT_EQ(engine.breedRates[3].span, 1.0f);

    // Level 7: the inputs are squared percentages.
    engine.breedLevel = -7.4;
    engine.envelopePercent = {50, 100, 30, 200};
    engine.breedRates[0].code = 1;
    engine.breedRates[4].code = 1;
    engine.StepEnvelopes(1.0f);
    EXPECT_FLOAT_EQ(engine.breedRates[0].hi, 2.0f * 0.09f);
    EXPECT_FLOAT_EQ(engine.breedRates[4].hi, 8.0f);
    EXPECT_FLOAT_EQ(engine.breedRates[1].hi, static_cast<float>(2.0 * std::sqrt(0.25)));

    // The step: q = 100 / 10 = 10, m = 25 mod 10 = 5, u = 4 / 9, v = 1 / 9.
    engine.breedPeriod = 10;
    for (std::size_t e = 0; e < 3; ++e) {
        engine.breedRates[e] =
            BreedRate{3.0f, 1.0f, 3.0f, 2.0f, 0, 0, 0, static_cast<std::uint32_t>(e + 1)};
    }
    engine.StepEnvelopes(0.0f);
    EXPECT_FLOAT_EQ(engine.breedRates[0].value, static_cast<float>(3.0 - 2.0 / 9));
    EXPECT_FLOAT_EQ(engine.breedRates[1].value, static_cast<float>(std::sqrt(4.0 / 9) * 2 + 1));
    EXPECT_FLOAT_EQ(engine.breedRates[2].value, static_cast<float>(16.0 / 81 * 2 + 1));

    // Fewer than two bots a period (or no period) leaves every envelope as it is.
    for (const auto& [countdown, period] :
         {std::pair{100, 60}, std::pair{100, 0}, std::pair{1, 1}, std::pair{100, 100}}) {
        engine.generationCountdown = countdown;
        engine.breedPeriod = period;
        const auto before = engine.breedRates;
        engine.StepEnvelopes(0.0f);
        for (std::size_t e = 0; e < 5; ++e) EXPECT_EQ(engine.breedRates[e].value, before[e].value);
    }
}

// The grid cell of a point: its rounded position projected obliquely, less the box's corner.
std::array<std::int32_t, 3> ProjectedCell(float x, float y, float z, const Vec3f& corner) {
    const double ix = std::round(x);
    const double iy = std::round(y);
    const double iz = std::round(z);
    const double a = std::trunc((ix + 2 * iy - 4 * iz + 29834) * 0.5);
    const double b = std::trunc((iy - 2 * iz + 15349) - (ix - 864) * 0.5);
    const double c = std::trunc((iz - 16000) * -0.75);
    return {static_cast<std::int32_t>(a - corner.x), static_cast<std::int32_t>(b - corner.y),
            static_cast<std::int32_t>(c - corner.z)};
}

TEST_F(BreedingTest, SeedPointGridModes) {
    // The cell of (0, 0, 0) is the box's corner; with a box of N units each cell is one unit.
    const Vec3f corner{14917.0f, 15781.0f, 12000.0f};
    const auto box = [&](float side) {
        engine.gridBoxMin = corner;
        engine.gridBoxMax = Vec3f{corner.x + side, corner.y + side, corner.z + side};
    };
    const auto points = [&](std::initializer_list<std::array<float, 4>> list) {
        EXPECT_TRUE(engine.seedPoints.Reserve(10));
        for (const auto& p : list) {
            SeedPoint point;
            point.x = p[0];
            point.y = p[1];
            point.z = p[2];
            point.flags = static_cast<std::uint8_t>(p[3]);
            engine.seedPoints.AppendCopy(point);
        }
    };
    EXPECT_EQ(ProjectedCell(2, 1, 0, corner), (std::array<std::int32_t, 3>{2, 0, 0}));
    EXPECT_EQ(ProjectedCell(0, -4, -2, corner), (std::array<std::int32_t, 3>{0, 0, 1}));
    EXPECT_EQ(ProjectedCell(15, 8, 0, corner), (std::array<std::int32_t, 3>{15, 0, 0}));
    EXPECT_EQ(ProjectedCell(14, 7, 0, corner), (std::array<std::int32_t, 3>{14, 0, 0}));
    EXPECT_EQ(ProjectedCell(0.4f, 0.0f, -0.4f, corner), (std::array<std::int32_t, 3>{0, 0, 0}));

    box(3.0f);
    points({{0, 0, 0, 0}, {2, 1, 0, 0}});
    EXPECT_EQ(engine.MeasureSeedPointGrid(0, 0, false, 3), 2);
    // Three cells over an extent of 3 x 1 x 2: trunc(sqrt(6 x 3)) = 4; a flagged point, one
    // outside the grid and a repeat of a cell count nothing.
    points({{0, 0, 0, 0},
            {2, 1, 0, 0},
            {0, -4, -2, 0},
            {0.4f, 0, -0.4f, 0},
            {0, 200, 0, 0},
            {14, 7, 0, 1}});
    EXPECT_EQ(engine.MeasureSeedPointGrid(0, 0, false, 3), 4);
    // Kept grid: the same points set no new bit.
    EXPECT_EQ(engine.MeasureSeedPointGrid(0, 3, true, 3), 0);
    // Height map: cell (0, 0) reaches height 1, (2, 0) stays 0.
    EXPECT_EQ(engine.MeasureSeedPointGrid(0, 0, false, 2), 1);
    // Shell: the point's cell is 255, the other 26 cells lie within two of it.
    points({{0, 0, 0, 0}});
    EXPECT_EQ(engine.MeasureSeedPointGrid(0, 0, false, 5), 26);
    EXPECT_EQ(engine.MeasureSeedPointGrid(0, 0, false, 4), 0);
    EXPECT_EQ(engine.MeasureSeedPointGrid(0, 0, false, 9), 0);

    // Mirrored pairs on a 16-cell grid: columns 0 and 15 pair, 0 and 14 do not.
    box(16.0f);
    points({{0, 0, 0, 0}, {15, 8, 0, 0}});
    EXPECT_EQ(engine.MeasureSeedPointGrid(0, 0, false, 6), 1);
    points({{0, 0, 0, 0}, {14, 7, 0, 0}, {0, 0, 0, 0}});
    EXPECT_EQ(engine.MeasureSeedPointGrid(0, 0, false, 6), 0);
    // A range past the points is cut to them.
    EXPECT_EQ(engine.MeasureSeedPointGrid(-5, 99, true, 6), 0);
}

class BreedingSetUpTest : public BreedingTest {
protected:
    void Arm() {
        engine.stepState = 0;
        engine.growthCounter = 0;
        engine.generationCountdown = 50;
        engine.newGenerationFlag = 1;
        engine.morphStage = 0;
    }
};

TEST_F(BreedingSetUpTest, UnpacksTheSettingsAndBuildsTheParentTable) {
    Arm();
    auto& packed = engine.settings.packedBreedSettings;
    packed = {-3002001, 1020030, 5006, 7, -123456789, 2000500, 5000};
    engine.keepMaskA = 0x10;
    engine.varyMaskA = 0x3;
    engine.varyMaskB = 0x8;
    engine.sourceRow = 88;
    engine.parentMask = 0b1000100110;  // rows 2, 3, 6, 10
    EXPECT_TRUE(engine.SetUpBreeding());
    EXPECT_EQ(engine.settings.progressCode, -1);
    EXPECT_EQ(engine.newGenerationFlag, 0);
    EXPECT_EQ(engine.breedLevel, 1.0);
    EXPECT_EQ(engine.matchLimit, 2);
    EXPECT_EQ(engine.pickMode, 3);
    const BreedRate& r0 = engine.breedRates[0];
    EXPECT_EQ(r0.value, 1.0f);
    EXPECT_EQ(r0.lo, 20.0f);
    EXPECT_EQ(r0.hi, 1.0f);
    EXPECT_EQ(r0.span, -19.0f);
    EXPECT_EQ(r0.code, 30u);
    EXPECT_EQ(engine.breedRates[3].hi2, 123.0f);
    EXPECT_EQ(engine.breedRates[3].lo2, 456.0f);
    EXPECT_EQ(engine.breedRates[3].code, 789u);
    EXPECT_EQ(engine.breedPeriod, 1000);
    EXPECT_EQ(engine.keepMaskASaved, 0x10u);
    EXPECT_EQ(engine.keepMaskA, 0x13u);
    EXPECT_EQ(engine.keepMaskB, 0x8u);
    EXPECT_EQ(engine.parentCount, 4);
    EXPECT_EQ(engine.parentRows,
              (std::array<std::int16_t, 11>{44, 66, 132, 220, 88, 88, 88, 88, 88, 88, 88}));
    EXPECT_EQ(engine.rowScores, (std::array<std::int32_t, 11>{1, 2, 3, 6, 10, -99999988, -99999988,
                                                              -99999988, -99999988, -99999988, 0}));
    EXPECT_EQ(engine.settings.breedStatus, 0);
    EXPECT_EQ(engine.btChoiceCount, 10);  // style 3

    // An empty selection breeds from sourceRow alone; level 7 numbers the scores.
    Arm();
    packed[0] = 7;
    engine.parentMask = 0;
    engine.morphRequest = 2;
    EXPECT_TRUE(engine.SetUpBreeding());
    EXPECT_EQ(engine.parentCount, 1);
    EXPECT_EQ(engine.parentRows[0], 88);
    EXPECT_EQ(engine.rowScores[0], 9);
    EXPECT_EQ(engine.rowScores[9], 0);
    EXPECT_EQ(engine.morphRequest, 2);

    for (const auto& [word, period] : {std::pair{0, 1}, std::pair{1, 1}, std::pair{5000, 1000},
                                       std::pair{-4, 1}, std::pair{999, 999}}) {
        Arm();
        packed[6] = word;
        engine.SetUpBreeding();
        EXPECT_EQ(engine.breedPeriod, period) << word;
    }

    // Not the first step of a generation: nothing changes.
    Arm();
    engine.growthCounter = 3;
    engine.breedPeriod = 77;
    EXPECT_FALSE(engine.SetUpBreeding());
    EXPECT_EQ(engine.breedPeriod, 77);
    // During a morph only the flags change.
    Arm();
    engine.morphStage = 1;
    EXPECT_TRUE(engine.SetUpBreeding());
    EXPECT_EQ(engine.breedPeriod, 77);
    EXPECT_EQ(engine.settings.progressCode, -1);
}

class RowBreedingTest : public BreedingTest {
protected:
    void SetUp() override {
        FillDistinct();
        engine.sourceRow = 22;
        engine.parentRows.fill(44);
        engine.parentCount = 1;
        engine.breedRates[0].value = 100.0f;
    }
    void LockAllBut(std::uint32_t freeA, std::uint32_t freeB) {
        engine.keepMaskA = ~freeA;
        engine.keepMaskB = ~freeB;
        engine.varyMaskA = 0;
        engine.varyMaskB = 0;
    }
};

TEST_F(RowBreedingTest, AnAllLockedRowDrawsTwiceAndKeepsTheSourceRow) {
    LockAllBut(0, 0);
    std::array<float, EngineParamTableCount> last{};
    for (std::uint32_t k = 0; k < EngineParamTableCount; ++k) last[k] = At(k, 21);
    CrtSrand(1);
    engine.BreedWorkingRow();
    ExpectDraws(2);
    for (std::uint32_t k = 0; k < EngineParamTableCount; ++k) {
        for (std::int32_t i = 0; i < 21; ++i) EXPECT_EQ(At(k, i), At(k, 22 + i)) << k << " " << i;
        EXPECT_EQ(At(k, 21), last[k]) << "element 21 is not bred";
    }
    EXPECT_EQ(engine.forcedSlots, (std::array<std::uint32_t, 21>{}));
}

TEST_F(RowBreedingTest, AForcedSlotMutatesWhateverTheRate) {
    // Only pair B of element 5 is free: slots 0 and 1 are its freqVa and freqVb. With seed 1
    // the first draw, 41, picks slot 0. The keep bits of mask A fail every column test, so
    // after 50 further draws a 51st is made and the column is the element's own.
    LockAllBut(0, 1u << 5);
    engine.breedRates[1].value = 0.0f;  // no re-picks
    engine.breedRates[2].value = 0.0f;  // both pairs
    engine.breedRates[3].value = 0.0f;  // no mutation by rate
    engine.breedRates[4].value = 2.0f;
    CrtSrand(1);
    engine.BreedWorkingRow();
    EXPECT_EQ(engine.forcedSlots[5], 1u << 16);
    // r1, r2; r3, r4, r5 and 51 more; r7, r8; r12, r15; freqVa: its draw and MutateValue's
    // three; freqVb: its draw.
    ExpectDraws(2 + 3 + 51 + 2 + 2 + 4 + 1);
    EXPECT_EQ(At(TableYt, 5), At(TableYt, 44 + 5));
    EXPECT_EQ(At(TableFt, 5), At(TableFt, 44 + 5));
    EXPECT_EQ(At(TableFreqVb, 5), At(TableFreqVb, 44 + 5));
    EXPECT_NE(At(TableFreqVa, 5), At(TableFreqVa, 44 + 5));
    EXPECT_EQ(At(TableDeltaVa, 5), At(TableDeltaVa, 22 + 5));  // pair A stays the source's
}

TEST_F(RowBreedingTest, SourcesOutsideTheTablesAreNotRead) {
    // A source row past the tables and parent bases that a match moves before them copy
    // nothing and read nothing outside (the sanitizer build checks the reads).
    engine.sourceRow = 280;
    engine.parentRows.fill(0);
    engine.matchLimit = 1;
    engine.keepMaskB = AllElements;
    engine.varyMaskB = 0;
    for (std::uint32_t seed = 1; seed < 30; ++seed) {
        CrtSrand(seed);
        engine.BreedWorkingRow();
        EXPECT_EQ(At(TableYt, 8), 2008.0f);  // pair B locked, its source outside
    }
}

// Rows bred by an independent computation (breeding_cases.py beside the data file): the whole
// row, the forced slots, the status and the generator's position afterwards agree.
TEST_F(BreedingTest, RowsMatchTheIndependentComputation) {
    std::ifstream file(std::string(ORBELLE_TEST_DATA_DIR) + "/breeding_cases.txt");
    ASSERT_TRUE(file.good());
    std::string caseLine;
    std::string expectLine;
    std::int32_t cases = 0;
    while (std::getline(file, caseLine) && std::getline(file, expectLine)) {
        ASSERT_EQ(caseLine.rfind("case ", 0), 0u);
        ASSERT_EQ(expectLine.rfind("expect ", 0), 0u);
        const std::vector<double> c = ParseNumberLine(caseLine.substr(5));
        const std::vector<double> e = ParseNumberLine(expectLine.substr(7));
        ASSERT_EQ(c.size(), 29u);
        ASSERT_EQ(e.size(), 176u + 21u + 3u);
        SCOPED_TRACE(testing::Message() << "case " << cases);

        const auto u32 = [&](std::size_t i) { return static_cast<std::uint32_t>(c[i]); };
        CrtSrand(u32(0));
        for (std::uint32_t k = 0; k < EngineParamTableCount; ++k) {
            for (std::int32_t x = 0; x < ParamTableFloats; ++x) {
                const std::int32_t r = CrtRand();
                std::int32_t v = 0;
                if (k == TableBt) {
                    v = r % 6 == 0 ? 1 : r % 13 == 1 ? 28 : r % 50 == 2 ? 45 : r % 14;
                } else if (k <= TableFt) {
                    v = r % 47 - 1;
                } else {
                    v = r % 9 == 0 ? 0 : r % 4 == 0 ? (r % 11 - 5) * 1000 : r % 20001 - 10000;
                }
                At(k, x) = static_cast<float>(v);
            }
        }
        for (std::uint32_t k = 0; k < 2; ++k) {
            for (std::int32_t x = 0; x < ParamTableFloats; ++x) {
                Work(k, x) = static_cast<float>(CrtRand() % 14);
            }
        }
        engine.keepMaskA = u32(2);
        engine.keepMaskB = u32(3);
        engine.varyMaskA = u32(4);
        engine.varyMaskB = u32(5);
        engine.keepMaskASaved = u32(6);
        engine.parentMask = u32(7);
        engine.sourceRow = static_cast<std::uint16_t>(c[8]);
        engine.parentCount = static_cast<std::int16_t>(c[9]);
        for (std::size_t i = 0; i < 11; ++i) {
            engine.parentRows[i] = static_cast<std::int16_t>(c[10 + i]);
        }
        for (std::size_t i = 0; i < 4; ++i)
            engine.breedRates[i].value = static_cast<float>(c[21 + i]);
        engine.breedRates[4].value = static_cast<float>(c[25]);
        engine.settings.packedBreedSettings[5] = static_cast<std::int32_t>(c[26]);
        engine.pickMode = static_cast<std::int16_t>(c[27]);
        engine.matchLimit = static_cast<std::int16_t>(c[28]);
        engine.settings.breedStatus = 1;
        engine.genePoolCount = engine.CollectGenePool();
        engine.LoadChoiceLists();

        CrtSrand(u32(1));
        engine.BreedWorkingRow();
        const std::int32_t following = CrtRand();
        for (std::uint32_t k = 0; k < EngineParamTableCount; ++k) {
            for (std::int32_t i = 0; i < 22; ++i) {
                ASSERT_EQ(At(k, i), static_cast<float>(e[k * 22 + static_cast<std::uint32_t>(i)]))
                    << "table " << k << " element " << i;
            }
        }
        for (std::size_t i = 0; i < 21; ++i) {
            EXPECT_EQ(engine.forcedSlots[i], static_cast<std::uint32_t>(e[176 + i])) << i;
        }
        EXPECT_EQ(engine.settings.breedStatus, static_cast<std::int32_t>(e[197]));
        EXPECT_EQ(engine.genePoolCount, static_cast<std::int32_t>(e[198]));
        EXPECT_EQ(following, static_cast<std::int32_t>(e[199]));
        ++cases;
    }
    EXPECT_EQ(cases, 200);
}

class BotScoringTest : public BreedingTest {
protected:
    void SetUp() override {
        FillDistinct();
        engine.generationCountdown = 20;
        engine.breedPeriod = 4;
        engine.runFlag = 1;
        engine.breedLevel = 1.0;
        engine.rowScores = {50, 40, 30, 20, 10, 5, 4, 3, 2, 1, 0};
    }
};

TEST_F(BotScoringTest, ScoresAreRankedAmongTheStoredRows) {
    engine.growthCounter = 3;
    engine.breedAccum = {30000.0, 0.0};  // a score of 30
    FillWork(-1.0f, 0.0f);
    EXPECT_TRUE(engine.ScoreFinishedBot());
    EXPECT_EQ(engine.growthCounter, 4);
    EXPECT_EQ(engine.finishedCount, 1);
    EXPECT_EQ(engine.breedAccum[1], 30000.0);
    // An equal score changes nothing.
    EXPECT_EQ(engine.rowScores,
              (std::array<std::int32_t, 11>{50, 40, 30, 20, 10, 5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(Work(TableVt, 2 * 22), -1.0f);
    EXPECT_EQ(engine.breedAccum[0], 0.0);  // level 1 forgets the previous score

    engine.breedAccum = {35500.0, 0.0};
    engine.ScoreFinishedBot();
    EXPECT_EQ(engine.rowScores,
              (std::array<std::int32_t, 11>{50, 40, 35, 30, 20, 10, 5, 4, 3, 2, 1}));
    // Row 0 was saved into work row 2; the rows after it moved down.
    EXPECT_EQ(Work(TableVt, 2 * 22 + 3), At(TableVt, 3));
    EXPECT_EQ(Work(TableVt, 3 * 22 + 3), -1.0f);

    // Below all ten: not inserted.
    engine.breedAccum = {500.0, 0.0};
    const auto before = engine.rowScores;
    engine.ScoreFinishedBot();
    EXPECT_EQ(engine.rowScores, before);

    // Not counted at all without a run.
    engine.generationCountdown = 0;
    EXPECT_FALSE(engine.ScoreFinishedBot());
}

TEST_F(BotScoringTest, TheGridScoresLevelsTwoToSix) {
    engine.breedLevel = 3.0;
    engine.growthCounter = 5;
    engine.gridBoxMin = Vec3f{14917.0f, 15781.0f, 12000.0f};
    engine.gridBoxMax = Vec3f{14920.0f, 15784.0f, 12003.0f};
    SeedPoint a;
    SeedPoint b;
    b.x = 2.0f;
    b.y = 1.0f;
    engine.seedPoints.AppendCopy(a);
    engine.seedPoints.AppendCopy(b);
    engine.directionWord = -12;
    engine.rowScores = {50, 40, 30, 20, 10, 5, 4, 3, 1, 0, 0};
    engine.ScoreFinishedBot();
    EXPECT_EQ(engine.breedAccum[1], 2000.0);
    EXPECT_EQ(engine.rowScores[8], 2);
    EXPECT_EQ(engine.rowScores[9], 1);
    EXPECT_EQ(engine.directionWord, 12);
    EXPECT_EQ(engine.settings.breedStatus, 0);

    // Level 7: 9000 for the run's first bot, and the rows are saved whole.
    engine.breedLevel = 7.0;
    engine.growthCounter = 0;
    engine.rowScores = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0};
    engine.ScoreFinishedBot();
    EXPECT_EQ(engine.breedAccum[1], 9000.0);
    EXPECT_EQ(Work(TableFt, 2 * 22 + 7), At(TableFt, 2 * 22 + 7));
    EXPECT_EQ(Work(TableFt, 3 * 22 + 7), At(TableFt, 7));

    // A morph capture asks for row 1 as the working row and a scale of 9.
    engine.morphRequest = 2;
    engine.ScoreFinishedBot();
    EXPECT_EQ(engine.breedAccum[1], 9.0);
    EXPECT_EQ(engine.morphRequest, 0);
    EXPECT_EQ(At(TableDeltaVb, 4), At(TableDeltaVb, 22 + 4));
}

TEST_F(BotScoringTest, RefreshesEveryIntervalAndSkipsAZeroInterval) {
    for (BreedRate& rate : engine.breedRates)
        rate = BreedRate{9.0f, 1.0f, 3.0f, 2.0f, 0.5f, 2.0f, 0, 1};
    FillWork(0.25f, 0.0f);
    engine.breedLevel = 0.0;  // no breeding: only the refresh
    engine.savedSeedPos = Vec3f{1.0f, 2.0f, 3.0f};
    engine.growthCounter = 10;  // a multiple of the interval 20 / 4
    engine.PrepareNextBot();
    EXPECT_EQ(At(TableVt, 3), 0.25f);
    EXPECT_EQ(engine.breedRates[0].value, engine.breedRates[0].hi);
    EXPECT_EQ(engine.seedPos.z, 3.0);

    FillDistinct();
    engine.growthCounter = 11;
    engine.PrepareNextBot();
    EXPECT_EQ(At(TableVt, 3), 1003.0f);

    // A period longer than the run: no interval, no refresh, no division.
    engine.breedPeriod = 50;
    for (const std::int32_t counter : {0, 5, 10}) {
        engine.growthCounter = counter;
        engine.PrepareNextBot();
        EXPECT_EQ(At(TableVt, 3), 1003.0f);
    }
    engine.breedPeriod = 0;
    engine.growthCounter = 3;
    engine.breedAccum = {0.0, 0.0};
    EXPECT_TRUE(engine.ScoreFinishedBot());

    // Breeding follows while the run lasts.
    engine.breedPeriod = 4;
    engine.breedLevel = 2.0;
    engine.growthCounter = 7;
    engine.sourceRow = 44;
    engine.keepMaskA = engine.keepMaskB = AllElements;
    CrtSrand(1);
    engine.PrepareNextBot();
    ExpectDraws(2);
    EXPECT_EQ(At(TableFreqVb, 6), At(TableFreqVb, 44 + 6));
}

class MorphBlendTest : public BreedingTest {
protected:
    void SetUp() override {
        FillDistinct();
        engine.sourceRow = 22;
        engine.morphTargetRow = 66;
        engine.morphIndex = 0;
        engine.morphBlendIndex = {0, 1, 2, 3};
        float* records = engine.morphRecords.get();
        records[0] = 50.0f;  // blend mode, curve exponent 3
        records[1] = 100.0f;
        records[2] = 0.0f;
        records[3] = 0.0f;
        engine.growthStepLimit = 10;
        engine.growthStep = 1;
    }
};

TEST_F(MorphBlendTest, BlendsOnlyWhatDiffersAndNeverBt) {
    // Bots grown far past the transition: the weight is 1, every value is the target's.
    engine.finishedCount = 1000;
    At(TableDeltaVa, 22 + 9) = At(TableDeltaVa, 66 + 9);
    At(TableDeltaVa, 9) = -5.0f;
    engine.curves[2].get()[1] = 4.0f;
    engine.curves[2].get()[3] = 8.0f;
    const float bt = At(TableBt, 4);
    engine.BlendMorphRow();
    EXPECT_EQ(At(TableDeltaVb, 4), At(TableDeltaVb, 66 + 4));
    EXPECT_EQ(At(TableFreqVb, 20), At(TableFreqVb, 66 + 20));
    EXPECT_EQ(At(TableVt, 0), At(TableVt, 66));
    EXPECT_EQ(At(TableVt, 21), At(TableVt, 66 + 21));
    EXPECT_EQ(At(TableVt, 4), 1004.0f);  // rule elements keep their codes
    EXPECT_EQ(At(TableFt, 1), 3001.0f);  // element 1 has no ft, freqVa or freqVb
    EXPECT_EQ(At(TableFreqVa, 1), 6001.0f);
    EXPECT_EQ(At(TableFreqVb, 0), 7000.0f);
    EXPECT_EQ(At(TableDeltaVa, 9), -5.0f);  // equal source and target: not written
    EXPECT_EQ(At(TableBt, 4), bt);
    EXPECT_EQ(engine.Register(4), At(TableYt, 66));
    EXPECT_EQ(engine.Register(6), At(TableFreqVa, 66));
    EXPECT_EQ(engine.curves[2].get()[0], 8.0f);

    // At the start the weight is 0: the source's values, except elements whose target code
    // is 8, which switch at once.
    FillDistinct();
    engine.finishedCount = 0;
    At(TableBt, 22 + 7) = 8.0f;
    engine.BlendMorphRow();
    EXPECT_EQ(At(TableDeltaVb, 5), At(TableDeltaVb, 22 + 5));
    EXPECT_EQ(At(TableDeltaVb, 7), At(TableDeltaVb, 66 + 7));
    EXPECT_EQ(engine.curves[2].get()[0], 4.0f);
}

TEST_F(MorphBlendTest, SpringSlotsOutsideTheArraysAreLeft) {
    engine.morphRecords.get()[0] = 150.0f;  // spring mode
    engine.finishedCount = 1000;
    engine.springCount = 0;
    engine.growthStep = 40000;
    engine.BlendMorphRow();
    EXPECT_EQ(At(TableDeltaVb, 4), 5004.0f);
    EXPECT_EQ(At(TableVt, 0), 1000.0f);

    engine.growthStep = -3;
    engine.BlendMorphRow();
    EXPECT_EQ(At(TableDeltaVb, 4), 5004.0f);

    EXPECT_FALSE(engine.MorphBlendDue());
    engine.generationCountdown = 5;
    engine.runFlag = 1;
    engine.growthCounter = 2;
    engine.morphStage = 1;
    engine.slotStage = 2;
    EXPECT_TRUE(engine.MorphBlendDue());
}

}  // namespace
