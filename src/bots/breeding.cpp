// The breeding cycle of a generation run: the set-up of its first step (settings, scores,
// parent table, gene pool, choice lists), the breeding of a new working row from a source row
// and its parents, the scoring and ranking of a finished bot, and the blend of the working row
// during a morph. Every draw comes from CrtRand in the order written here, discarded draws
// included, so the same settings, tables and masks always breed the same row.

#include "bots/breeding.h"

#include "bots/sproutling_engine.h"
#include "core/crt_random.h"
#include "core/float_convert.h"

#include <algorithm>
#include <cstring>

// Each table is a flat block of rows times columns, indexed as row x columns + column.
static_assert(ParamTableFloats == EngineParamRowCount * EngineParamColumnCount);

namespace {

// The base of row 1: a candidate that stands for "no parent, the element's own place".
constexpr std::int32_t BreedRowOneBase = static_cast<std::int32_t>(EngineParamColumnCount);

// Guards every copy from a computed base plus column.
bool ParamEntryInTables(std::int32_t index) { return index >= 0 && index < ParamTableFloats; }

// Whether draw r passes a percentage rate: r < rate x 328.
bool BreedRatePasses(std::int32_t r, float rate) { return r < static_cast<double>(rate) * 328.0; }

}  // namespace

// Runs once per generation, before the first bot. It needs stepState 0, no bots counted, a running
// countdown and newGenerationFlag. Clearing that flag stops it from repeating. During a morph it
// stops after that.
bool SproutlingEngine::SetUpBreeding() {
    if (stepState != 0 || growthCounter != 0 || generationCountdown <= 0 ||
        newGenerationFlag == 0) {
        return false;
    }
    settings.progressCode = -1;
    newGenerationFlag = 0;
    if (morphStage != 0) return true;

    const auto& packed = settings.packedBreedSettings;
    // Example: 3002001 splits into groups {1,2,3}, giving breedLevel 1, matchLimit 2 and pickMode
    // 3.
    const std::array<std::int32_t, 3> word0 = SettingGroups(packed[0]);
    breedLevel = word0[0];
    matchLimit = static_cast<std::int16_t>(word0[1]);
    pickMode = static_cast<std::int16_t>(word0[2]);
    // Example: 50020005 gives code 5, lo 20, value and hi 50, and span 30.
    for (std::size_t e = 0; e < breedRates.size(); ++e) {
        const std::array<std::int32_t, 3> g = SettingGroups(packed[e + 1]);
        BreedRate& rate = breedRates[e];
        rate.value = static_cast<float>(g[2]);
        rate.lo = static_cast<float>(g[1]);
        rate.hi = static_cast<float>(g[2]);
        rate.lo2 = static_cast<float>(g[1]);
        rate.hi2 = static_cast<float>(g[2]);
        rate.code = static_cast<std::uint32_t>(g[0]);
        rate.span = rate.hi - rate.lo;
        rate.span2 = rate.hi - rate.lo;
    }
    // Clamped so that the interval division in scoring always has a divisor of 1 to 1000.
    breedPeriod = std::clamp(packed[6], 1, 1000);
    breedAccum = {0.0, 0.0};

    const bool numbered = std::abs(TruncToInt32(breedLevel)) == 7;
    for (std::int32_t k = 0; k < 10; ++k) {
        // Level ±7 numbers the slots 9 down to 0. Other levels start so low that any real score
        // ranks above them.
        rowScores[static_cast<std::size_t>(k)] = numbered ? 9 - k : -99999988;
    }
    keepMaskASaved = keepMaskA;
    // Elements in a vary mask also enter the keep mask. The locked tests in BreedWorkingRow
    // require keep and not vary, so varied elements stay breedable.
    keepMaskA |= varyMaskA;
    keepMaskB |= varyMaskB;

    parentCount = 0;
    settings.breedStatus = 1;
    if (!numbered) {
        rowScores[0] = 1;
        morphRequest = 0;
    }
    // Every parent slot defaults to sourceRow. Each set bit r-1 of parentMask adds row r, at base
    // r times the column count. Example: mask 0b101 gives rows 1 and 3.
    parentRows.fill(static_cast<std::int16_t>(sourceRow));
    for (std::int32_t r = 1; r <= 10; ++r) {
        if (!ElementMaskBit(parentMask, r - 1)) continue;
        rowScores[static_cast<std::size_t>(1 + parentCount)] = r;
        parentRows[static_cast<std::size_t>(parentCount)] =
            static_cast<std::int16_t>(BreedRowOneBase * r);
        ++parentCount;
    }
    // With no mask bits, one parent still counts, and it is sourceRow.
    parentCount = std::clamp<std::int16_t>(parentCount, 1, 10);

    settings.breedStatus = 0;
    genePoolCount = CollectGenePool();
    LoadChoiceLists();
    return true;
}

// Rebuilds row 0 element by element from the source row, the parents and the choice lists. Pair A
// is bt, vt, deltaVa and deltaVb; pair B is yt, ft, freqVa and freqVb.
void SproutlingEngine::BreedWorkingRow() {
    float* t[EngineParamTableCount];
    for (std::uint32_t k = 0; k < EngineParamTableCount; ++k) t[k] = paramTables[k].get();
    const auto lockedA = [this](std::int32_t e) {
        return ElementMaskBit(keepMaskA, e) && !ElementMaskBit(varyMaskA, e);
    };
    const auto lockedB = [this](std::int32_t e) {
        return ElementMaskBit(keepMaskB, e) && !ElementMaskBit(varyMaskB, e);
    };
    const float parentRate = breedRates[0].value;
    const float repickRate = breedRates[1].value;
    const float singlePairRate = breedRates[2].value;
    const float mutateRate = breedRates[3].value;
    const std::int32_t parents =
        std::clamp<std::int32_t>(parentCount, 1, static_cast<std::int32_t>(parentRows.size()));
    constexpr std::int32_t Elements = 21;

    // One value of the row is forced to mutate. Each free pair offers its two numbers as
    // slots, numbered in element order, pair A before pair B.
    forcedSlots.fill(0);
    std::int32_t slotCount = 0;
    for (std::int32_t e = 0; e < Elements; ++e) {
        slotCount += (lockedA(e) ? 0 : 2) + (lockedB(e) ? 0 : 2);
    }
    if (slotCount < 1) slotCount = 1;
    // Example with every pair free: elements 0 and 1 take slots 0 to 7. A forced value of 9 then
    // falls on element 2, pair A, second number, giving flag 1.
    const std::int32_t forced = CrtRand() / (32767 / slotCount);
    for (std::int32_t e = 0, slot = 0; e < Elements; ++e) {
        std::int32_t flag = -1;
        if (!lockedA(e)) {
            if (forced == slot || forced == slot + 1) flag = forced - slot;
            slot += 2;
        }
        if (flag < 0 && !lockedB(e)) {
            if (forced == slot || forced == slot + 1) flag = 2 + forced - slot;
            slot += 2;
        }
        if (flag >= 0) {
            // Flag f becomes byte f of the element's word, so flag 1 gives 0x100.
            forcedSlots[static_cast<std::size_t>(e)] = 1u << (8 * flag);
            break;
        }
    }
    CrtRand();  // drawn and not used

    // A source outside the tables (a bad sourceRow or matched base) gives nothing to copy.
    const auto copyEntry = [&t](std::int32_t to, std::int32_t from, std::uint32_t table) {
        if (ParamEntryInTables(from)) t[table][to] = t[table][from];
    };
    const auto usable = [this, &t](std::int32_t base, std::int32_t at) {
        return !ElementMaskBit(keepMaskA, at) && ParamEntryInTables(base + at) &&
               t[TableBt][base + at] != 1.0f;
    };

    for (std::int32_t i = 0; i < Elements; ++i) {
        for (std::uint32_t k = 0; k < EngineParamTableCount; ++k) copyEntry(i, sourceRow + i, k);
        if (lockedA(i) && lockedB(i)) continue;

        // Above the parent rate times 328 the row-one base replaces the drawn parent. A rate of 50
        // gives a threshold of 16400.
        std::int32_t cand = parentRows[static_cast<std::size_t>(BreedPick(CrtRand(), parents))];
        if (CrtRand() > static_cast<double>(parentRate) * 328.0) cand = BreedRowOneBase;
        std::int32_t column = CrtRand() % 20 + 2;
        // The draw comes before the check, so the 51st draw is consumed and then the column falls
        // back to the element's own place.
        for (std::int32_t further = 1; !usable(cand, column); ++further) {
            const std::int32_t r = CrtRand();
            if (further == 51) {
                column = i;
                break;
            }
            column = r % 20 + 2;
        }
        if (cand == BreedRowOneBase) column = i;

        // With a parent, element 0 may copy the six header values. Each of them then draws twice,
        // repick then mutate, whether or not it mutates.
        if (i == 0) {
            if (BreedRatePasses(CrtRand(), parentRate) && cand != BreedRowOneBase) {
                for (const std::uint32_t k :
                     {TableVt, TableYt, TableFt, TableDeltaVa, TableDeltaVb, TableFreqVa}) {
                    copyEntry(0, cand, k);
                }
            }
            if (cand == BreedRowOneBase) continue;
            for (const std::uint32_t k :
                 {TableVt, TableYt, TableFt, TableDeltaVa, TableDeltaVb, TableFreqVa}) {
                const bool randomValue = BreedRatePasses(CrtRand(), repickRate);
                if (BreedRatePasses(CrtRand(), mutateRate)) {
                    t[k][0] = static_cast<float>(
                        MutateValue(TruncToInt32(t[k][0]), 2.0f, randomValue, true));
                }
            }
            continue;
        }
        // Element 1 keeps the source copy.
        if (i == 1) continue;

        bool elementFlag = false;
        if (!(ElementMaskBit(keepMaskA, i) && ElementMaskBit(keepMaskB, i))) {
            if (matchLimit != 0 && cand != BreedRowOneBase) {
                const std::int32_t m =
                    FindMatchingElement(static_cast<std::int16_t>(TruncToInt32(t[TableBt][i])),
                                        static_cast<std::int16_t>(TruncToInt32(t[TableVt][i])),
                                        static_cast<std::int16_t>(cand), matchLimit);
                // A found entry m becomes base m - i. No match, which is 0, falls back to the
                // row-one base.
                cand = m == 0 ? BreedRowOneBase : m - i;
            }
            // The draw over 16384 is 0 or 1, crossing pair A or pair B. Failing the single-pair
            // rate gives -1, which crosses both.
            std::int32_t mode = CrtRand() / 16384;
            if (!BreedRatePasses(CrtRand(), singlePairRate)) mode = -1;
            const auto which = static_cast<std::int16_t>(mode);
            const auto element = static_cast<std::int16_t>(i);
            const std::int32_t src = column + cand;

            if ((mode == 0 || mode == -1) && !ElementMaskBit(keepMaskA, i)) {
                if (ParamEntryInTables(src) && t[TableBt][src] != 1.0f) {
                    t[TableBt][i] = t[TableBt][src];
                    t[TableVt][i] = t[TableVt][src];
                    if (BreedCodeOutsideRange(t[TableBt][i]) ||
                        BreedCodeOutsideRange(t[TableVt][i])) {
                        settings.breedStatus = 0;
                    }
                }
                if (BreedRatePasses(CrtRand(), repickRate) && pickMode != 0) {
                    if (t[TableBt][i] == 1.0f) elementFlag = true;
                    RepickElement(which, element);
                }
                if (pickMode != 0) {
                    if ((BreedRatePasses(CrtRand(), repickRate) || elementFlag) &&
                        t[TableBt][i] != 28.0f) {
                        t[TableVt][i] = vtChoices[static_cast<std::size_t>(
                            BreedPick(CrtRand(), vtChoiceCount))];
                    }
                }
                copyEntry(i, src, TableDeltaVa);
                copyEntry(i, src, TableDeltaVb);
            }
            if ((mode == 1 || mode == -1) && !ElementMaskBit(keepMaskB, i)) {
                if (ParamEntryInTables(src) && t[TableBt][src] != 1.0f) {
                    t[TableYt][i] = t[TableYt][src];
                    t[TableFt][i] = t[TableFt][src];
                }
                if ((BreedRatePasses(CrtRand(), repickRate) || elementFlag) && pickMode != 0) {
                    RepickElement(which, element);
                }
                if (pickMode != 0) {
                    if (BreedRatePasses(CrtRand(), repickRate) || elementFlag) {
                        t[TableFt][i] = ftChoices[static_cast<std::size_t>(
                            BreedPick(CrtRand(), ftChoiceCount))];
                    }
                }
                copyEntry(i, src, TableFreqVa);
                copyEntry(i, src, TableFreqVb);
            }
            // With pickMode 0 the repick happens once, here, instead of inside each pair.
            if (pickMode == 0 && (BreedRatePasses(CrtRand(), repickRate) || elementFlag)) {
                RepickElement(which, element);
            }
        }

        const std::uint32_t slots = forcedSlots[static_cast<std::size_t>(i)];
        // Only the element holding the forced slot reaches the mutation step.
        if (slots == 0) continue;
        const auto mutate = [&](std::uint32_t table, std::int32_t flag) {
            if (BreedRatePasses(CrtRand(), mutateRate) || elementFlag ||
                ForcedSlotFlag(slots, flag)) {
                t[table][i] = static_cast<float>(
                    MutateValue(TruncToInt32(t[table][i]), 2.0f, elementFlag, true));
            }
        };
        // A bt of 28 keeps pair A's deltas unmutated.
        if (!lockedA(i) && t[TableBt][i] != 28.0f) {
            mutate(TableDeltaVa, 0);
            mutate(TableDeltaVb, 1);
        }
        if (!lockedB(i)) {
            mutate(TableFreqVa, 2);
            mutate(TableFreqVb, 3);
        }
    }
}
