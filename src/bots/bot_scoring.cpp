// The two phases of the growth step that sit between bots: the end-of-bot bookkeeping, which
// scores a finished bot, ranks it among the stored rows, refreshes the population now and
// then and breeds the next working row, and the morph blend, which rebuilds the working row
// as a weighted mix of two stored rows while a morph runs.

#include "bots/breeding.h"
#include "bots/sproutling_engine.h"
#include "core/float_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

namespace {

// The tables the blend writes for element e; bt is never blended.
std::span<const std::uint32_t> MorphBlendedTables(std::int32_t e) {
    // Element 0 blends six header tables and element 1 four of them. Element 21 blends every table
    // but bt. Any other element blends only the four growth tables.
    static constexpr std::array<std::uint32_t, 6> HeaderFirst{
        TableVt, TableYt, TableFt, TableDeltaVa, TableDeltaVb, TableFreqVa};
    static constexpr std::array<std::uint32_t, 4> HeaderSecond{TableVt, TableYt, TableDeltaVa,
                                                               TableDeltaVb};
    static constexpr std::array<std::uint32_t, 7> LastElement{
        TableVt, TableYt, TableFt, TableDeltaVa, TableDeltaVb, TableFreqVa, TableFreqVb};
    static constexpr std::array<std::uint32_t, 4> GrowthElement{TableDeltaVa, TableDeltaVb,
                                                                TableFreqVa, TableFreqVb};
    if (e == 0) return HeaderFirst;
    if (e == 1) return HeaderSecond;
    if (e == 21) return LastElement;
    return GrowthElement;
}

// The register each header value of element 0 sets when the blend starts.
std::uint32_t MorphHeaderRegister(std::uint32_t table) {
    // Gives the register ReadBotHeader loads from each table's column 0, so the blended header
    // reaches the same registers. Any table outside the five named cases gives 6.
    switch (table) {
        case TableVt:
            return 1;
        case TableYt:
            return 4;
        case TableFt:
            return 5;
        case TableDeltaVa:
            return 3;
        case TableDeltaVb:
            return 7;
        default:  // TableFreqVa
            return 6;
    }
}

}  // namespace

// Returns false only when no generation run is active. Otherwise it counts the bot, and scores it
// only in a running, non-morph run below 65536 bots. Level 7 gets fixed scores: 9000 for the first
// bot and 1000 after it. Levels 0 and 1 take breedAccum[0]. Any other level measures the
// seed-point grid times 1000.
bool SproutlingEngine::ScoreFinishedBot() {
    if (generationCountdown <= 0) return false;
    ++growthCounter;
    ++finishedCount;
    if (runFlag == 0 || growthCounter >= 65536 || morphStage != 0) return true;

    // The sign of breedLevel is dropped, so -7 scores like 7.
    const std::int32_t level = std::abs(TruncToInt32(breedLevel));
    const bool firstBot = growthCounter == 1;
    double scale = 0.0;
    if (level == 7) {
        scale = firstBot ? 9000.0 : 1000.0;
    } else if (level < 2) {
        scale = breedAccum[0];
    } else {
        // Capped to the 16-bit range the measuring mode takes.
        const auto mode = static_cast<std::int16_t>(std::min(level, 32767));
        scale =
            MeasureSeedPointGrid(0, static_cast<std::int32_t>(seedPoints.Count()), false, mode) *
            1000.0;
    }
    // A morph request of 2 overrides the score with 9 and copies row 1 over row 0 in every table.
    if (morphRequest == 2) {
        scale = 9.0;
        morphRequest = 0;
        for (std::uint32_t k = 0; k < EngineParamTableCount; ++k) {
            std::memcpy(&Param(k, 0, 0), &Param(k, 1, 0), EngineParamColumnCount * sizeof(float));
        }
    }
    breedAccum[1] = scale;
    settings.breedStatus = TruncToInt32(scale * 0.001);

    if (level != 7) {
        // Rank the score among the ten stored rows; an equal score changes nothing.
        const double score = scale * 0.001;
        // Stored scores run from highest to lowest, so the first one below the new score is its
        // place. Example: {5,3,1,...} with a new score of 4 gives k=1 and then {5,4,3,1,...}.
        // copy_backward shifts entries k..9 into k+1..10, so rowScores needs an eleventh entry.
        // The score is stored truncated.
        for (std::size_t k = 0; k < 10; ++k) {
            if (rowScores[k] == score) break;
            if (rowScores[k] < score) {
                SaveParameterRows(static_cast<std::int16_t>(k), 1);
                std::copy_backward(rowScores.begin() + static_cast<std::ptrdiff_t>(k),
                                   rowScores.begin() + 10, rowScores.begin() + 11);
                rowScores[k] = TruncToInt32(score);
                break;
            }
        }
    }
    if (firstBot) SaveParameterRows(0, 11);
    // INT32_MIN has no positive counterpart, so it becomes INT32_MAX.
    if (directionWord < 0) directionWord = directionWord == INT32_MIN ? INT32_MAX : -directionWord;
    settings.breedStatus = 0;
    if (level == 1) breedAccum[0] = 0.0;
    // With a period longer than the run there is no refresh interval.
    const std::int32_t interval = breedPeriod > 0 ? generationCountdown / breedPeriod : 0;
    if (interval < growthCounter) StepEnvelopes(0.0f);
    return true;
}

// Every interval-th bot outside a morph restores the stored rows, except at level ±7, and steps
// the envelopes with 1.0. With an interval of 20, that is bots 20, 40 and 60. Each bot then
// restarts from the saved seed position and breeds a fresh working row when breedLevel is
// positive.
void SproutlingEngine::PrepareNextBot() {
    if (generationCountdown <= 0 || growthCounter > generationCountdown) return;
    const std::int32_t interval = breedPeriod > 0 ? generationCountdown / breedPeriod : 0;
    if (morphStage == 0 && growthCounter > 0 && interval > 0 && growthCounter % interval == 0) {
        if (std::abs(TruncToInt32(breedLevel)) != 7) RestoreParameterRows();
        StepEnvelopes(1.0f);
    }
    seedPos = Vec3{savedSeedPos.x, savedSeedPos.y, savedSeedPos.z};
    if (morphStage < 1 && breedLevel > 0.0) BreedWorkingRow();
}

bool SproutlingEngine::MorphBlendDue() const {
    return generationCountdown > 0 && runFlag != 0 && growthCounter >= 1 &&
           growthCounter <= 65535 && morphStage >= 1 && slotStage == 2;
}

// Reads the kind, weight, ease mode and bias from morphRecords at the morphBlendIndex positions; a
// position out of range reads 0. Each blended value becomes source times u plus target times t,
// with u = 1 - t.
void SproutlingEngine::BlendMorphRow() {
    const std::int32_t recordCount =
        morphCapacity * static_cast<std::int32_t>(EngineMorphValueCount);
    const auto value = [&](std::int32_t index) -> double {
        return index >= 0 && index < recordCount ? morphRecords.get()[index] : 0.0;
    };
    const double kind = value(morphBlendIndex[0]);
    // The weight is kept in hundredths, so 50 becomes 0.5.
    const double w = value(morphBlendIndex[1]) * 0.01;
    const std::int32_t steps =
        morphIndex >= 0 && morphIndex < morphCapacity ? morphLengths.get()[morphIndex] : 0;
    // Example: w 0.5 and 10 steps give y 5; y never goes below 2.
    const double y = std::max(w * steps, 2.0);
    // A kind above 100 smooths with springs. A kind in (0,100] eases over y steps with curve shape
    // 3. A kind of 0 or less eases over the morph's own length through a power curve.
    const bool spring = kind > 100.0;
    const auto easeMode = static_cast<std::uint16_t>(TruncToInt32(value(morphBlendIndex[2])));
    const double bias = value(morphBlendIndex[3]);

    double t = 0.0;
    if (spring) {
        t = TransitionEase(growthStepLimit, growthStep - 1, finishedCount, TruncToInt32(y),
                           morphBlendSpeed, easeMode, bias, morphBlendProfile);
    } else {
        const std::int32_t count = kind > 0.0 ? TruncToInt32(y) : steps;
        const double t0 = TransitionEase(growthStepLimit, growthStep - 1, finishedCount, count,
                                         morphBlendSpeed, easeMode, bias, morphBlendProfile);
        if (kind > 0.0) {
            t = BlendCurve(t0, 1, 3.0);
        } else {
            const double wc = std::clamp(w, 0.01, 0.99);
            // Below 0.5 the exponent is 2w, so 0.25 gives 0.5. From 0.5 up it is (w - 0.45) x 20,
            // so 0.5 gives 1 and 0.99 gives 10.8.
            const double exponent = wc < 0.5 ? 2.0 * wc : (wc - 0.45) * 20.0;
            morphEase = std::pow(t0, exponent);
            t = BlendCurve(morphEase, 1, 0.0);
        }
    }
    const double u = 1.0 - t;

    // The registers follow element 0 only on step 0 with springs, or on steps 0 and 1 without.
    const bool setsRegisters = spring ? growthStep == 0 : growthStep < 2;
    const float* bt = paramTables[TableBt].get();
    for (std::int32_t e = 0; e < static_cast<std::int32_t>(EngineParamColumnCount); ++e) {
        const std::int32_t s = sourceRow + e;
        const std::int32_t target = morphTargetRow + e;
        if (s >= ParamTableFloats || target >= ParamTableFloats) continue;
        // A growth-element with target code 8 switches at once.
        const bool switchNow = e >= 2 && e <= 20 && bt[s] == 8.0f;
        const double from = switchNow ? 0.0 : u;
        const double to = switchNow ? 1.0 : t;
        for (const std::uint32_t k : MorphBlendedTables(e)) {
            float* table = paramTables[k].get();
            // table[e] is element e of row 0, the working row; a value equal at source and target
            // needs no write.
            if (table[s] == table[target]) continue;
            const double blend = table[s] * from + table[target] * to;
            if (spring) {
                // Each value has its own smoothing slot; one past the spring arrays is left.
                const std::int64_t slot = (static_cast<std::int64_t>(growthStep) * 22 + e) * 8 +
                                          static_cast<std::int64_t>(k);
                if (slot < 0 || slot >= static_cast<std::int64_t>(springCount)) continue;
                table[e] = static_cast<float>(SpringStep(table[e], blend, 1.0, 1.0, 1.0,
                                                         static_cast<std::uint32_t>(slot), 0.0));
            } else {
                table[e] = static_cast<float>(blend);
            }
            if (e == 0 && setsRegisters) Register(MorphHeaderRegister(k)) = table[0];
        }
    }

    // The row numbers of the two base offsets index the six curves, and their blend goes to entry
    // 0 of each curve.
    const std::uint32_t sourcePart = sourceRow / EngineParamColumnCount;
    const std::uint32_t targetPart = morphTargetRow / EngineParamColumnCount;
    if (sourcePart < EngineCurveLength && targetPart < EngineCurveLength) {
        for (std::uint32_t c = 0; c < 6; ++c) {
            float* curve = curves[c].get();
            curve[0] = static_cast<float>(curve[sourcePart] * u + curve[targetPart] * t);
        }
    }
}
