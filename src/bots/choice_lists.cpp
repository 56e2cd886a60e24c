// Random growth choices of the breeding cycle: value mutation, parent-element matching,
// element re-picking from the gene pool or the choice lists, the gene pool itself and the
// choice lists. A bot regenerates identically only when every routine draws exactly the
// numbers it draws here, in this order, so discarded draws are drawn too.

#include "bots/breeding.h"
#include "bots/sproutling_engine.h"
#include "core/crt_random.h"
#include "core/float_convert.h"

#include <algorithm>
#include <cmath>

namespace {
// Supplies the random choices of the breeding cycle from a row's element tables, a gene pool and
// four choice lists. MutateValue moves a value between itself and itself scaled by the growth
// factor in breedRates[4], or starts from a random value. FindMatchingElement picks a column whose
// codes match. CollectGenePool copies the elements of the chosen parent rows into genePool, and
// LoadChoiceLists fills the bt, vt, yt and ft choice lists and their counts from the style tables.
// RepickElement draws from the pool when pickMode is 0 and from those lists otherwise, so the
// matching source must be filled first.
constexpr std::int32_t ChoiceListLength = 32;

// The codes of the sixteen style tables; each is followed by -1 entries up to 32 (the first
// by -1 and -2 first).
struct ChoiceStyleTable {
    std::array<std::int16_t, ChoiceListLength> entries{};
};

// Fills every slot with -1, then writes the codes from slot 0 on; with minusTwo the -2 goes one
// slot past the -1 that follows the last code. For example, the first table's 12 codes take slots
// 0..11, -1 takes slot 12 and -2 takes slot 13. Codes must fit: at most 30 with minusTwo, 32
// without.
constexpr ChoiceStyleTable MakeChoiceStyleTable(std::initializer_list<std::int16_t> codes,
                                                bool minusTwo) {
    ChoiceStyleTable table;
    table.entries.fill(-1);
    std::size_t i = 0;
    for (const std::int16_t code : codes) table.entries[i++] = code;
    if (minusTwo) table.entries[i + 1] = -2;
    return table;
}

// The indices into this array come from ChoiceStyleSources; some tables repeat the same codes
// under different indices.
constexpr std::array<ChoiceStyleTable, 16> ChoiceStyleTables{
    MakeChoiceStyleTable({1, 3, 4, 6, 7, 8, 9, 10, 12, 16, 33, 34}, true),
    MakeChoiceStyleTable({3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 19, 20, 22}, false),
    MakeChoiceStyleTable({2, 3, 4, 5, 6, 7, 8, 19, 20, 21, 22, 23, 24, 25, 26, 34}, false),
    MakeChoiceStyleTable({1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 13, 16, 17, 19, 20, 21, 23}, false),
    MakeChoiceStyleTable({1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 13, 16, 17, 19, 20, 21, 23}, false),
    MakeChoiceStyleTable({19, 20, 21, 22, 23, 24, 25, 26}, false),
    MakeChoiceStyleTable({3, 4, 5, 8, 9, 10, 19, 20}, false),
    MakeChoiceStyleTable({1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 13, 16, 17, 19, 20, 21, 23}, false),
    MakeChoiceStyleTable({1, 3, 4, 5, 6, 7, 9, 12}, false),
    MakeChoiceStyleTable({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 16, 17, 18, 33, 34}, false),
    MakeChoiceStyleTable({3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 19, 20, 22}, false),
    MakeChoiceStyleTable({2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 19, 20, 22}, false),
    MakeChoiceStyleTable({1, 3, 4, 6, 7, 8, 9, 12, 33, 34}, false),
    MakeChoiceStyleTable({2, 3, 4, 5, 6, 7, 8, 19, 20, 21, 22, 23, 24, 25, 26, 34}, false),
    MakeChoiceStyleTable({8, 9, 10, 34}, false),
    MakeChoiceStyleTable({1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 13, 16, 17, 19, 20, 21, 23}, false),
};

// The source tables of btChoices, vtChoices, ytChoices and ftChoices per style 1..4.
constexpr std::array<std::array<std::uint8_t, 4>, 4> ChoiceStyleSources{{
    {0, 1, 2, 3},
    {8, 6, 14, 4},
    {12, 10, 5, 7},
    {9, 11, 13, 15},
}};

// Fills list from a style table; returns how many of its entries are codes (not negative).
std::int16_t FillChoiceList(std::array<std::int16_t, ChoiceListLength>& list,
                            const ChoiceStyleTable& source) {
    // Counts every non-negative entry over all 32 slots. Because the codes sit contiguously from
    // slot 0, the count equals the number of codes, so an index below it always lands on a code
    // and never on -1 or -2.
    std::int16_t count = 0;
    for (std::int32_t i = 0; i < ChoiceListLength; ++i) {
        list[i] = source.entries[i];
        if (list[i] >= 0) ++count;
    }
    return count;
}

// Snaps a value to the nearest thousand, halves down, symmetrically about zero.
std::int32_t SnapToThousands(std::int32_t v) {
    // Works in 64 bits because the magnitude of INT32_MIN does not fit in 32 bits, and rounding
    // near the ends can pass INT32_MAX: 2147483647 + 499 rounds to 2147484000, which is then
    // clamped. For example, 1499 and 1500 both give 1000, 1501 gives 2000, and -2500 gives -2000.
    const std::int64_t magnitude = std::llabs(static_cast<std::int64_t>(v));
    const std::int64_t snapped = (magnitude + 499) / 1000 * 1000;
    return static_cast<std::int32_t>(v < 0 ? std::max<std::int64_t>(-snapped, INT32_MIN)
                                           : std::min<std::int64_t>(snapped, INT32_MAX));
}

// -v, with the one value that has no negation kept at the far end of the range.
std::int32_t NegatedValue(std::int32_t v) { return v == INT32_MIN ? INT32_MAX : -v; }

}  // namespace

// With amount non-zero, one draw picks the direction. Above 16384, the magnitude grows from |v| up
// to |g·v|; otherwise it shrinks from |v|/|g| up to |v|. Both ends are capped at 6.5e7, and a
// second draw places the result within that range. For example, v = 2000 and g = 3 growing gives
// low 2000 and range 4000, so the result is r·4000/32766 + 2000. The original sign is then
// restored.
std::int32_t SproutlingEngine::MutateValue(std::int32_t value, float amount, bool forceRandom,
                                           bool snapThousands) {
    bool wholeThousand = false;
    std::int32_t v = value;
    if (value != 0 && !forceRandom) {
        // Only a given value can be marked; a randomly drawn start never forces the snap below.
        wholeThousand = value % 1000 == 0;
    } else {
        // With a zero or forced value, the start is a draw shifted down by 16384, and a second
        // draw above 16384 divides it by 16. Both draws are always taken.
        v = static_cast<std::int16_t>(CrtRand()) - 16384;
        if (CrtRand() > 16384) v /= 16;
    }

    std::int32_t result = v;
    if (amount != 0.0f) {
        // A factor below 1 (or not a number) varies nothing.
        double g = breedRates[4].value;
        if (!(std::abs(g) >= 1.0)) g = 1.0;
        const double magnitude = std::abs(static_cast<double>(v));
        double hi = 0.0;
        double lo = 0.0;
        if (CrtRand() > 16384) {
            hi = std::min(std::abs(g * v), 6.5e7);
            lo = std::min(magnitude, 6.5e7);
        } else {
            hi = std::min(magnitude, 6.5e7);
            lo = std::min(magnitude / std::abs(g), 6.5e7);
        }
        const auto low = static_cast<float>(lo);
        const auto range = static_cast<float>(std::max(hi - lo, 0.0));
        const std::int32_t r = CrtRand();
        // 1/32766, not 1/32767: the top draw lands just past the range.
        result = TruncToInt32(r * (range * 3.051944088384301e-5) + low);
        if (v < 0) result = NegatedValue(result);
        // The && stops before the draw, so this draw is taken only when the setting is negative.
        if (settings.packedBreedSettings[5] < 0 && CrtRand() > 16384) {
            result = NegatedValue(result);
        }
    }

    // The draw is taken whenever snapThousands is set, even when result turns out to be 500 or
    // less.
    if (snapThousands && CrtRand() > 16384 && result > 500) return SnapToThousands(result);
    if (wholeThousand) return SnapToThousands(result);
    return result;
}

// Tests columns 2..20 of the row at flat offset base. It skips columns kept by keepMaskASaved,
// columns whose bt code differs from a, and, in mode 2, columns whose vt code differs from b; a
// value of 1 in a or b matches any code. It returns base plus one candidate chosen by a single
// draw, or 0 with no draw when nothing matches.
std::int32_t SproutlingEngine::FindMatchingElement(std::int16_t a, std::int16_t b,
                                                   std::int16_t base, std::int32_t mode) {
    const float* first = workTables[TableBt].get();
    const float* second = workTables[TableVt].get();
    std::array<std::int32_t, 19> candidates{};
    std::int32_t count = 0;
    for (std::int32_t c = 2; c <= 20; ++c) {
        const std::int32_t at = base + c;
        // A base whose row lies outside the tables has no columns to match.
        if (at < 0 || at >= ParamTableFloats) continue;
        if (ElementMaskBit(keepMaskASaved, c)) continue;
        if (a != 1 && first[at] != static_cast<float>(a)) continue;
        if (mode == 2 && b != 1 && second[at] != static_cast<float>(b)) continue;
        candidates[count++] = c;
    }
    if (count == 0) return 0;
    return base + candidates[BreedPick(CrtRand(), count)];
}

// which <= 0 re-picks pair A (bt, vt and the delta values), and which < 0 or 1 re-picks pair B
// (yt, ft and the freq values). A kept element keeps its codes, but its two values still change
// unless its vary bit is set too. List picks change only bt or yt.
void SproutlingEngine::RepickElement(std::int16_t which, std::int16_t row) {
    // Only the working row's elements are re-picked.
    if (row < 0 || row >= static_cast<std::int16_t>(EngineParamColumnCount)) return;
    float* t[EngineParamTableCount];
    for (std::uint32_t k = 0; k < EngineParamTableCount; ++k) t[k] = paramTables[k].get();
    const bool freeA = !ElementMaskBit(keepMaskA, row);
    const bool freeB = !ElementMaskBit(keepMaskB, row);
    const bool varyA = !ElementMaskBit(varyMaskA, row);
    const bool varyB = !ElementMaskBit(varyMaskB, row);
    // Writes 1 back when the count is 0, and the clamp keeps entry inside genePool, so BreedPick
    // never gets a zero count.
    if (genePoolCount == 0) genePoolCount = 1;
    const std::int32_t poolCount =
        std::clamp(genePoolCount, 1, static_cast<std::int32_t>(genePool.size()));

    bool btChanged = false;
    bool ytChanged = false;
    std::int32_t entry = 0;
    if (which <= 0) {
        if (pickMode == 0) {
            entry = BreedPick(CrtRand(), poolCount);
            const auto& e = genePool[static_cast<std::size_t>(entry)];
            if (freeA) {
                t[TableBt][row] = e[0];
                t[TableVt][row] = e[1];
            }
            if (freeA || varyA) {
                t[TableDeltaVa][row] = e[4];
                t[TableDeltaVb][row] = e[5];
            }
        } else if (freeA) {
            t[TableBt][row] =
                btChoices[static_cast<std::size_t>(BreedPick(CrtRand(), btChoiceCount))];
            btChanged = true;
        }
    }
    if (which < 0 || which == 1) {
        if (pickMode == 0) {
            // Drawn in both cases; with which < 0 the entry of pair A is used again.
            const std::int32_t r = CrtRand();
            if (which == 1) entry = BreedPick(r, poolCount);
            const auto& e = genePool[static_cast<std::size_t>(entry)];
            if (freeB) {
                t[TableYt][row] = e[2];
                t[TableFt][row] = e[3];
            }
            if (freeB || varyB) {
                t[TableFreqVa][row] = e[6];
                t[TableFreqVb][row] = e[7];
            }
        } else if (freeB) {
            t[TableYt][row] =
                ytChoices[static_cast<std::size_t>(BreedPick(CrtRand(), ytChoiceCount))];
            ytChanged = true;
        }
    }
    // Only codes taken from the choice lists are range-checked here; gene pool entries were
    // checked when CollectGenePool gathered them.
    if (btChanged && BreedCodeOutsideRange(t[TableBt][row])) settings.breedStatus = 0;
    if (ytChanged && BreedCodeOutsideRange(t[TableYt][row])) settings.breedStatus = 0;
}

// Walks parent rows 1..3 whose parentMask bit r-1 is set, taking columns from 20 down to 2, so
// entry 0 is the highest filled column of the first parent. A bt code of 1 or NaN marks an empty
// column. Each row that gives at least one entry has its column 0 copied into the next
// genePoolRows slot.
std::int32_t SproutlingEngine::CollectGenePool() {
    std::int32_t count = 0;
    std::size_t rowEntries = 0;
    for (std::uint32_t r = 1; r <= 3; ++r) {
        if (!ElementMaskBit(parentMask, static_cast<std::int32_t>(r) - 1)) continue;
        const std::int32_t before = count;
        for (std::uint32_t c = 20; c >= 2; --c) {
            const float bt = Param(TableBt, r, c);
            if (bt == 1.0f || std::isnan(bt)) continue;
            auto& entry = genePool[static_cast<std::size_t>(count++)];
            for (std::uint32_t k = 0; k < EngineParamTableCount; ++k) entry[k] = Param(k, r, c);
            if (BreedCodeOutsideRange(entry[TableBt]) || BreedCodeOutsideRange(entry[TableVt])) {
                settings.breedStatus = 0;
            }
            if (BreedCodeOutsideRange(entry[TableYt]) || BreedCodeOutsideRange(entry[TableFt])) {
                settings.breedStatus = 0;
            }
        }
        if (count > before) {
            for (std::uint32_t k = 0; k < EngineParamTableCount; ++k) {
                genePoolRows[rowEntries][k] = Param(k, r, 0);
            }
            ++rowEntries;
        }
    }
    // An empty pool still reports one all-zero entry, so a draw from the pool always has something
    // to pick.
    if (count == 0) {
        genePool[0].fill(0.0f);
        return 1;
    }
    return count;
}

void SproutlingEngine::LoadChoiceLists() {
    // pickMode 0, which uses the gene pool, or any value outside 1..4 loads style 1. For example,
    // pickMode 2 takes bt from table 8, whose 8 codes give btChoiceCount 8.
    const std::int32_t style = pickMode >= 1 && pickMode <= 4 ? pickMode : 1;
    const auto& sources = ChoiceStyleSources[static_cast<std::size_t>(style - 1)];
    btChoiceCount = FillChoiceList(btChoices, ChoiceStyleTables[sources[0]]);
    vtChoiceCount = FillChoiceList(vtChoices, ChoiceStyleTables[sources[1]]);
    ytChoiceCount = FillChoiceList(ytChoices, ChoiceStyleTables[sources[2]]);
    ftChoiceCount = FillChoiceList(ftChoices, ChoiceStyleTables[sources[3]]);
}
