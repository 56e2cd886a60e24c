/*
 * Checks a span region, whose rows hold ascending int16 transition lists closed by SpanRowEnd,
 * against a per-pixel boolean model. A seeded random test applies setting, clipping, offsetting,
 * copying, span edits, span lists and combines to three regions, repeats each on its MaskRegion,
 * and compares them after every step through ExpectMatches. Table tests then check single row
 * edits, combines against a pixel-by-pixel combine, clipping, bounds of empty rows, trimming,
 * union across a gap, growth and reserves, refused heap requests, copying and the in-order
 * SpanRowWriter.
 */
#include "render/span_region.h"

#include "core/crt_random.h"
#include "core/private_heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// ---- A boolean-mask model of a region: one bool per pixel of a fixed column window. ----

constexpr int XLo = -64;
// The model covers columns XLo..XHi-1, 256 pixels. Set drops pixels outside it and MaskOfRow
// ignores them, so the random ops keep their runs inside this window.
constexpr int XHi = 192;

// An empty model has top == bottom. Each row is indexed by x - XLo.
struct MaskRegion {
    int top = 0;
    int bottom = 0;
    std::vector<std::vector<bool>> rows;  // bottom - top rows of XHi - XLo pixels

    void SetEmpty(int t, int b) {
        top = t;
        // A reversed range is clamped to zero rows, so SetEmpty(5, 2) leaves top 5 and bottom 5,
        // the same as the region's RegionSetEmpty in op 0.
        bottom = std::max(t, b);
        rows.assign(static_cast<size_t>(bottom - top), std::vector<bool>(XHi - XLo, false));
    }
    // There is no bounds check, so y must lie in top..bottom-1.
    std::vector<bool>& Row(int y) { return rows[static_cast<size_t>(y - top)]; }
    const std::vector<bool>& Row(int y) const { return rows[static_cast<size_t>(y - top)]; }
    void Set(int y, int x0, int x1, bool on) {
        // Both ends are clamped to the window, and x1 <= x0 sets nothing.
        for (int x = std::max(x0, XLo); x < std::min(x1, XHi); ++x) Row(y)[x - XLo] = on;
    }
    // Rows newTop..newBottom-1 holding the old rows.
    void Extend(int newTop, int newBottom) {
        // Needs newTop <= top and newBottom >= bottom, or grown.Row(y) indexes out of range.
        // Callers pass the min and max of both row ranges, and the added rows start empty.
        MaskRegion grown;
        grown.SetEmpty(newTop, newBottom);
        for (int y = top; y < bottom; ++y) grown.Row(y) = Row(y);
        *this = grown;
    }
};

// Reads the transitions as (start, end) pairs and sets the pixels x0..x1-1 inside the window.
std::vector<bool> MaskOfRow(const SpanRegion& region, int y) {
    std::vector<bool> mask(XHi - XLo, false);
    const std::int16_t* t = region.Row(y);
    for (; t[0] != SpanRowEnd; t += 2) {
        EXPECT_NE(t[1], SpanRowEnd) << "odd transition count in row " << y;
        // Stops on an odd count so that t + 2 never steps past the closing SpanRowEnd.
        if (t[1] == SpanRowEnd) break;
        for (int x = t[0]; x < t[1]; ++x) {
            if (x >= XLo && x < XHi) mask[static_cast<size_t>(x - XLo)] = true;
        }
    }
    return mask;
}

// The transitions of a row are strictly ascending (no empty or touching runs) and even.
bool RowIsCanonical(const SpanRegion& region, int y) {
    const std::int16_t* t = region.Row(y);
    int n = 0;
    // The <= also rejects a zero-length run (5, 5) and two touching runs (5, 10, 10, 15), which
    // the region must merge into (5, 15).
    for (; t[n] != SpanRowEnd; ++n) {
        if (n > 0 && t[n] <= t[n - 1]) return false;
    }
    return n % 2 == 0;
}

RegionRect ModelBounds(const MaskRegion& m) {
    // With no pixels the result stays x0 32766, x1 -32768 and y0 = y1 = top, which is the value
    // BoundsOfRowsWithoutRuns expects from RegionGetBounds.
    RegionRect r{32766, m.top, -32768, m.top};
    bool any = false;
    for (int y = m.top; y < m.bottom; ++y) {
        const auto& row = m.Row(y);
        const auto first = std::find(row.begin(), row.end(), true);
        if (first == row.end()) continue;
        const auto last = std::find(row.rbegin(), row.rend(), true);
        const int x0 = static_cast<int>(first - row.begin()) + XLo;
        // rend() - last is the index of the last true pixel plus one, giving an exclusive x1. If
        // index 10 is the last set pixel, x1 is 11 + XLo.
        const int x1 = static_cast<int>(row.rend() - last) + XLo;
        // y0 is the first row with a pixel and y1 is one past the last such row, so empty rows at
        // either end fall outside the bounds.
        if (!any) r.y0 = y;
        any = true;
        r.x0 = std::min(r.x0, x0);
        r.x1 = std::max(r.x1, x1);
        r.y1 = y + 1;
    }
    return r;
}

// Uses ASSERT macros, so it returns at the first mismatch. The caller must check HasFatalFailure
// to stop the loop.
void ExpectMatches(const SpanRegion& region, const MaskRegion& model, const std::string& where) {
    ASSERT_EQ(region.Top(), model.top) << where;
    ASSERT_EQ(region.Bottom(), model.bottom) << where;
    for (int y = model.top; y < model.bottom; ++y) {
        ASSERT_TRUE(RowIsCanonical(region, y)) << where << " row " << y;
        ASSERT_EQ(MaskOfRow(region, y), model.Row(y)) << where << " row " << y;
    }
    const RegionRect got = RegionGetBounds(region);
    const RegionRect want = ModelBounds(model);
    ASSERT_EQ(got.x0, want.x0) << where;
    ASSERT_EQ(got.y0, want.y0) << where;
    ASSERT_EQ(got.x1, want.x1) << where;
    ASSERT_EQ(got.y1, want.y1) << where;
    // The bytes a region uses must never exceed its block's capacity after any operation.
    ASSERT_LE(region.UsedBytes(), region.CapacityBytes()) << where;
}

// Gives lo..hi-1. hi must exceed lo, because hi == lo takes the remainder by zero.
int Random(int lo, int hi) { return lo + CrtRand() % (hi - lo); }  // lo..hi-1

// The least and greatest covered column of the model, or an empty range.
std::pair<int, int> ModelColumns(const MaskRegion& m) {
    // For an empty model this gives lo 32766 > hi -32768, which case 2 tests with lo <= hi.
    const RegionRect b = ModelBounds(m);
    return {b.x0, b.x1};
}

// The model holds at most one run per row, the same runs given to the SpanList.
struct RandomList {
    SpanList list;
    MaskRegion rows;  // one run per row
};

// bottom can equal top, giving a list with no rows. A quarter of the rows get no run. x1 may fall
// up to 3 below x0, so inverted or empty runs reach SetRun and the model records nothing for them.
void FillRandomList(RandomList& out) {
    const int top = Random(-10, 40);
    const int bottom = top + Random(0, 12);
    out.list.SetRows(top, bottom);
    out.rows.SetEmpty(top, bottom);
    for (int y = top; y < bottom; ++y) {
        if (Random(0, 4) == 0) continue;  // an empty run
        const int x0 = Random(-20, 100);
        const int x1 = x0 + Random(-3, 40);
        out.list.SetRun(y, x0, x1);
        if (x1 > x0) out.rows.Set(y, x0, x1, true);
    }
}

TEST(SpanRegion, RandomOperationsAgreeWithMaskModel) {
    // Each of the 40 seeds runs 300 steps. i picks the region changed and j the source for copy
    // and combine, and i may equal j.
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        CrtSrand(seed);
        SpanRegion regions[3];
        MaskRegion models[3];
        RandomList list;
        for (int step = 0; step < 300; ++step) {
            const int i = Random(0, 3);
            const int j = Random(0, 3);
            SpanRegion& r = regions[i];
            MaskRegion& m = models[i];
            // op 0..9, where 5 and 6 share span edits and 8 and 9 share combines.
            const int op = Random(0, 10);
            // The seed, step and op in each failure message let one step be replayed.
            const std::string where = "seed " + std::to_string(seed) + " step " +
                                      std::to_string(step) + " op " + std::to_string(op);
            switch (op) {
                case 0: {
                    const int top = Random(-10, 40);
                    const int bottom = top + Random(-2, 20);
                    RegionSetEmpty(r, top, bottom);
                    m.SetEmpty(top, std::max(top, bottom));
                    break;
                }
                case 1: {
                    const int x0 = Random(-20, 100), y0 = Random(-10, 40);
                    const int x1 = x0 + Random(-5, 60), y1 = y0 + Random(-3, 20);
                    RegionSetRect(r, x0, y0, x1, y1);
                    // A rectangle with no width or height is expected to leave the region with no
                    // rows at top 0.
                    if (x1 <= x0 || y1 <= y0) {
                        m.SetEmpty(0, 0);
                    } else {
                        m.SetEmpty(y0, y1);
                        for (int y = y0; y < y1; ++y) m.Set(y, x0, x1, true);
                    }
                    break;
                }
                case 2: {
                    const auto [lo, hi] = ModelColumns(m);
                    int dx = Random(-6, 7);
                    // dx is cancelled if it would move the covered columns to or past the window's
                    // edge. An empty model (lo > hi) accepts any dx because it has no pixels to
                    // move.
                    if (lo <= hi && (lo + dx < XLo + 1 || hi + dx > XHi - 1)) dx = 0;
                    int dy = Random(-4, 5);
                    // Keeps the rows within -30..70 so repeated offsets cannot drift without
                    // bound.
                    if (m.top + dy < -30 || m.bottom + dy > 70) dy = 0;
                    // RegionOffset takes dy before dx.
                    RegionOffset(r, dy, dx);
                    MaskRegion moved;
                    // The model's empty rows move too, so top and bottom shift by dy even where a
                    // row holds no pixels.
                    moved.SetEmpty(m.top + dy, m.bottom + dy);
                    for (int y = m.top; y < m.bottom; ++y) {
                        for (int x = XLo; x < XHi; ++x) {
                            if (m.Row(y)[x - XLo]) moved.Set(y + dy, x + dx, x + dx + 1, true);
                        }
                    }
                    m = moved;
                    break;
                }
                case 3:
                    // RegionCopy takes the destination first.
                    RegionCopy(r, regions[j]);
                    m = models[j];
                    break;
                case 4: {
                    const int x0 = Random(-20, 100), y0 = Random(-10, 40);
                    const int x1 = x0 + Random(-5, 80), y1 = y0 + Random(-3, 30);
                    RegionClip(r, x0, y0, x1, y1);
                    // The clipped rows are the overlap of the model's rows and y0..y1. Rows inside
                    // it stay even when they are left without pixels, so the clip is not expected
                    // to trim rows.
                    const int top = std::max(m.top, y0), bottom = std::min(m.bottom, y1);
                    if (top >= bottom || x0 >= x1) {
                        m.SetEmpty(0, 0);
                    } else {
                        MaskRegion clipped;
                        clipped.SetEmpty(top, bottom);
                        for (int y = top; y < bottom; ++y) {
                            for (int x = std::max(x0, XLo); x < std::min(x1, XHi); ++x) {
                                clipped.Row(y)[x - XLo] = m.Row(y)[x - XLo];
                            }
                        }
                        m = clipped;
                    }
                    break;
                }
                case 5:
                case 6: {
                    // A model with no rows has no row to pick, and Random(m.top, m.bottom) would
                    // take the remainder by zero.
                    if (m.top == m.bottom) break;
                    // Several spans on one row, so that rows fill up and widen.
                    const int y = Random(m.top, m.bottom);
                    // op 5 edits one span and op 6 edits 5 to 24 spans on the same row.
                    const int count = op == 5 ? 1 : Random(5, 25);
                    for (int k = 0; k < count; ++k) {
                        const std::uint8_t mode = static_cast<std::uint8_t>(Random(0, 2));
                        const int x0 = Random(-20, 120);
                        const int x1 = x0 + Random(-2, 12);
                        RegionSetSpan(mode, r, y, x0, x1);
                        // mode 1 sets and 0 clears. An empty or inverted span changes neither the
                        // region nor the model.
                        if (x1 > x0) m.Set(y, x0, x1, mode == 1);
                    }
                    break;
                }
                case 7: {
                    FillRandomList(list);
                    RegionAddSpanList(list.list, r);
                    const MaskRegion& l = list.rows;
                    // An empty list leaves the model as it was. Otherwise the result covers both
                    // row ranges, with the list's pixels added.
                    if (l.top == l.bottom) break;
                    if (m.top == m.bottom) {
                        m = l;
                    } else {
                        m.Extend(std::min(m.top, l.top), std::max(m.bottom, l.bottom));
                        for (int y = l.top; y < l.bottom; ++y) {
                            for (int x = XLo; x < XHi; ++x) {
                                if (l.Row(y)[x - XLo]) m.Row(y)[x - XLo] = true;
                            }
                        }
                    }
                    break;
                }
                case 8:
                case 9: {
                    const std::uint8_t mode = op == 8 ? RegionUnion : RegionSubtract;
                    // s is a copy because, when i == j, m is models[j] itself and is rewritten
                    // below.
                    const MaskRegion s = models[j];
                    // The source comes first and the target second, so regions[j] is combined into
                    // r.
                    RegionCombine(regions[j], r, mode);
                    if (s.top == s.bottom) break;
                    if (i == j) {
                        // Union with itself changes nothing, while subtracting from itself clears
                        // every row but keeps top and bottom.
                        if (mode == RegionSubtract) m.SetEmpty(m.top, m.bottom);
                        break;
                    }
                    // An empty target takes the source's rows under union and stays empty under
                    // subtract.
                    if (m.top == m.bottom) {
                        if (mode == RegionUnion) m = s;
                        break;
                    }
                    if (mode == RegionUnion)
                        m.Extend(std::min(m.top, s.top), std::max(m.bottom, s.bottom));
                    for (int y = std::max(m.top, s.top); y < std::min(m.bottom, s.bottom); ++y) {
                        for (int x = XLo; x < XHi; ++x) {
                            // The model reads mode 1 as setting the source's pixels, matching the
                            // region's union, and mode 0 as clearing them.
                            if (s.Row(y)[x - XLo]) m.Row(y)[x - XLo] = mode == 1;
                        }
                    }
                    break;
                }
            }
            ExpectMatches(r, m, where);
            // Stops the seed loop so a first mismatch is not buried under the failures that follow
            // from it.
            if (testing::Test::HasFatalFailure()) return;
        }
    }
}

std::vector<int> Transitions(const SpanRegion& r, int y) {
    std::vector<int> out;
    // Returns the raw transitions of row y up to, and not including, SpanRowEnd.
    for (const std::int16_t* t = r.Row(y); *t != SpanRowEnd; ++t) out.push_back(*t);
    return out;
}

TEST(SpanRegion, RowEditsMergeAndSplitRuns) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> start;
        std::uint8_t mode;
        int x0, x1;
        std::vector<int> want;
    };
    // Each start run is set with mode 1 on row 0, then the one edit is applied. For example,
    // {5,10} plus 10..15 gives the single run 5..15.
    const Case cases[] = {
        {"touching on the left merges", {{5, 10}}, 1, 10, 15, {5, 15}},
        {"touching on the right merges", {{15, 20}}, 1, 10, 15, {10, 20}},
        {"bridging two runs", {{0, 5}, {8, 12}}, 1, 5, 8, {0, 12}},
        {"removing from the middle splits", {{5, 20}}, 0, 10, 15, {5, 10, 15, 20}},
        {"removing the whole run", {{5, 20}}, 0, 0, 30, {}},
        {"removing what touches only", {{5, 20}}, 0, 20, 25, {5, 20}},
        {"an empty span changes nothing", {{5, 20}}, 0, 12, 12, {5, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpanRegion r;
        RegionSetEmpty(r, 0, 1);
        for (const auto& [x0, x1] : c.start) RegionSetSpan(1, r, 0, x0, x1);
        RegionSetSpan(c.mode, r, 0, c.x0, c.x1);
        EXPECT_EQ(Transitions(r, 0), c.want);
    }
}

// The pixels of one row over the whole coordinate range, one bool per column.
using RowBits = std::vector<bool>;
// The bits cover columns -32768..32766, BitsHi - BitsLo = 65535 entries. Column 32767 has no bit.
constexpr int BitsLo = -32768;
// TransitionsOfBits reads x == BitsHi as off, so a run reaching column 32766 closes with the
// transition 32767.
constexpr int BitsHi = 32767;

RowBits BitsOfRuns(const std::vector<std::pair<int, int>>& runs) {
    RowBits bits(BitsHi - BitsLo, false);
    for (const auto& [x0, x1] : runs) {
        for (int x = x0; x < x1; ++x) bits[static_cast<size_t>(x - BitsLo)] = true;
    }
    return bits;
}

std::vector<int> TransitionsOfBits(const RowBits& bits) {
    std::vector<int> out;
    bool inside = false;
    // Pixels set at 3..8 give the transitions 3 and 9.
    for (int x = BitsLo; x <= BitsHi; ++x) {
        const bool on = x < BitsHi && bits[static_cast<size_t>(x - BitsLo)];
        if (on != inside) out.push_back(x);
        inside = on;
    }
    return out;
}

// One pixel at a time: what combining a source row into a target row must give.
std::vector<int> CombinedByBits(const std::vector<std::pair<int, int>>& target,
                                const std::vector<std::pair<int, int>>& source, std::uint8_t mode) {
    RowBits bits = BitsOfRuns(target);
    const RowBits from = BitsOfRuns(source);
    for (size_t x = 0; x < bits.size(); ++x) {
        // Where the source has a pixel, mode 1 sets it and mode 0 clears it. Target pixels that
        // the source lacks stay as they were.
        if (from[x]) bits[x] = mode == 1;
    }
    return TransitionsOfBits(bits);
}

void SetRuns(SpanRegion& r, int y, const std::vector<std::pair<int, int>>& runs) {
    // Runs are set with mode 1, so overlapping or touching input runs (the random cases have both)
    // merge as they would in the region.
    for (const auto& [x0, x1] : runs) RegionSetSpan(1, r, y, x0, x1);
}

TEST(SpanRegion, CombinedRowsAgreeWithPixelByPixelCombine) {
    using Runs = std::vector<std::pair<int, int>>;
    struct Case {
        const char* name;
        Runs target;
        Runs source;
    };
    std::vector<Case> cases = {
        {"both empty", {}, {}},
        {"empty target", {}, {{3, 9}, {12, 20}}},
        {"empty source", {{3, 9}, {12, 20}}, {}},
        {"the same runs", {{3, 9}, {12, 20}}, {{3, 9}, {12, 20}}},
        {"touching on both sides", {{0, 5}, {10, 15}}, {{5, 10}, {15, 18}}},
        {"overlapping ends", {{0, 6}, {10, 15}}, {{4, 12}, {14, 30}}},
        {"source inside one run", {{0, 40}}, {{5, 8}, {10, 12}, {30, 40}}},
        {"target inside one run", {{5, 8}, {10, 12}, {30, 40}}, {{0, 40}}},
        {"interleaved", {{0, 2}, {4, 6}, {8, 10}}, {{2, 4}, {6, 8}, {10, 12}}},
        {"shared starts and ends", {{0, 10}, {20, 30}}, {{0, 5}, {25, 30}}},
        {"one pixel runs", {{7, 8}, {9, 10}}, {{8, 9}, {10, 11}}},
        {"runs at the row's ends",
         {{-32768, -32760}, {32700, 32766}},
         {{-32762, -32700}, {32760, 32766}}},
        {"a full row", {{-32768, 32766}}, {{-5, 5}, {100, 200}}},
        {"into a full row", {{-5, 5}, {100, 200}}, {{-32768, 32766}}},
    };
    // Rows of many runs, so that merged rows widen by more than one step.
    Runs many, offset;
    for (int k = 0; k < 300; ++k) {
        // The many runs 6k..6k+2 and the offset runs 6k+3..6k+4 never touch, so a union row holds
        // 1200 transitions, four times what one row of many holds.
        many.push_back({6 * k, 6 * k + 2});
        offset.push_back({6 * k + 3, 6 * k + 4});
    }
    cases.push_back({"many runs between many runs", many, offset});
    cases.push_back({"many runs bridged", many, {{1, 1795}}});
    CrtSrand(7);
    for (int k = 0; k < 60; ++k) {
        Runs runs[2];
        for (Runs& r : runs) {
            // The first 30 random rows hold up to 11 runs each and the rest up to 199, all within
            // -40..410.
            const int count = Random(0, k < 30 ? 12 : 200);
            for (int i = 0; i < count; ++i) {
                const int x0 = Random(-40, 400);
                r.push_back({x0, x0 + Random(1, 12)});
            }
        }
        cases.push_back({"random", runs[0], runs[1]});
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        for (const std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{1}}) {
            SCOPED_TRACE(std::string(c.name) + " #" + std::to_string(i) + " mode " +
                         std::to_string(mode));
            // Target rows 0..2 and source rows 1..3: row 1 holds the case, the rows beside it
            // show that the rows of only one region are kept or added empty.
            SpanRegion target, source;
            RegionSetEmpty(target, 0, 3);
            RegionSetEmpty(source, 1, 4);
            SetRuns(target, 0, {{1, 4}});
            SetRuns(target, 1, c.target);
            SetRuns(target, 2, c.target);
            SetRuns(source, 1, c.source);
            SetRuns(source, 3, {{2, 6}});
            // Combines source into target: target rows 0..2, source rows 1..3.
            RegionCombine(source, target, mode);
            ASSERT_EQ(target.Top(), 0);
            // Union extends the target to row 3 to hold the source's extra row. Subtract keeps the
            // target's rows 0..2.
            ASSERT_EQ(target.Bottom(), mode == 1 ? 4 : 3);
            // Row 0 has no source row, so it must come out unchanged.
            EXPECT_EQ(Transitions(target, 0), (std::vector<int>{1, 4}));
            EXPECT_EQ(Transitions(target, 1), CombinedByBits(c.target, c.source, mode));
            // Row 2 meets an empty source row, so both modes leave it as the target runs.
            EXPECT_EQ(Transitions(target, 2), CombinedByBits(c.target, {}, mode));
            if (mode == 1) {
                EXPECT_EQ(Transitions(target, 3), (std::vector<int>{2, 6}));
            }
            EXPECT_LE(target.UsedBytes(), target.CapacityBytes());
        }
    }
}

TEST(SpanRegion, ClipCutsRunsAtTheRectangle) {
    struct Case {
        const char* name;
        int x0, x1;
        std::vector<std::pair<int, int>> start;
        std::vector<int> want;
    };
    // A run ending exactly at x0 or starting exactly at x1 is removed, not kept as an empty run.
    // Runs touching an edge from inside stay whole.
    const Case cases[] = {
        {"both ends inside a run", 10, 15, {{5, 20}}, {10, 15}},
        {"a run ending at x0 goes", 10, 40, {{0, 10}, {12, 14}}, {12, 14}},
        {"a run starting at x1 goes", 0, 15, {{2, 4}, {15, 30}}, {2, 4}},
        {"runs inside, one at each edge, stay",
         10,
         30,
         {{10, 12}, {20, 22}, {28, 30}},
         {10, 12, 20, 22, 28, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpanRegion r;
        RegionSetEmpty(r, 0, 1);
        for (const auto& [x0, x1] : c.start) RegionSetSpan(1, r, 0, x0, x1);
        // The clip rows -5..5 cover row 0, so only the columns cut.
        RegionClip(r, c.x0, -5, c.x1, 5);
        EXPECT_EQ(Transitions(r, 0), c.want);
    }

    SpanRegion r;
    RegionSetRect(r, 0, 10, 20, 20);
    // Rows 30..40 miss the rectangle's rows 10..20, so the clip leaves no rows and resets top to
    // 0.
    RegionClip(r, 0, 30, 20, 40);
    EXPECT_TRUE(r.HasNoRows());
    EXPECT_EQ(r.Top(), 0);
    EXPECT_EQ(r.UsedBytes(), 16u);  // no rows and no index are left
}

TEST(SpanRegion, BoundsOfRowsWithoutRuns) {
    SpanRegion r;
    RegionSetEmpty(r, 4, 9);
    const RegionRect b = RegionGetBounds(r);
    // An empty bounds has x0 > x1 and y0 = y1 = top, as ModelBounds gives.
    EXPECT_EQ(b.x0, 32766);
    EXPECT_EQ(b.y0, 4);
    EXPECT_EQ(b.x1, -32768);
    EXPECT_EQ(b.y1, 4);
}

TEST(SpanRegion, TrimmedRowsKeepEveryRun) {
    struct Case {
        const char* name;
        int top, bottom;
        std::vector<std::array<int, 3>> runs;  // y, x0, x1
        int wantTop, wantBottom;
    };
    // Trimming drops empty rows only at the top and bottom. In the first case, rows 13..19 stay
    // between the runs at 12 and 20, and a region without runs ends at 0, 0.
    const Case cases[] = {
        {"empty rows above, between and below",
         0,
         40,
         {{12, 3, 5}, {12, 9, 30}, {20, -4, 2}},
         12,
         21},
        {"runs at the first and last rows", 5, 9, {{5, 0, 1}, {8, 3000, 3001}}, 5, 9},
        {"one pixel", -1, 600, {{300, 7, 8}}, 300, 301},
        {"no run", 4, 9, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpanRegion r;
        RegionSetEmpty(r, c.top, c.bottom);
        for (const auto& [y, x0, x1] : c.runs) RegionSetSpan(1, r, y, x0, x1);
        SpanRegion before;
        RegionCopy(before, r);
        RegionTrimRows(r);
        EXPECT_EQ(r.Top(), c.wantTop);
        EXPECT_EQ(r.Bottom(), c.wantBottom);
        EXPECT_EQ(r.HasNoRows(), c.runs.empty());
        for (int y = c.top; y < c.bottom; ++y) {
            const std::vector<int> kept =
                y >= r.Top() && y < r.Bottom() ? Transitions(r, y) : std::vector<int>{};
            EXPECT_EQ(kept, Transitions(before, y)) << "row " << y;
        }
        // Taken from the untrimmed region, it leaves nothing.
        SpanRegion joined;
        RegionCopy(joined, before);
        // Subtracting the trimmed region from a copy of the untrimmed one must clear every row, so
        // no run was lost.
        RegionCombine(r, joined, RegionSubtract);
        for (int y = c.top; y < c.bottom; ++y) EXPECT_TRUE(Transitions(joined, y).empty()) << y;
    }
}

TEST(SpanRegion, UnionAcrossAGapKeepsEmptyRowsBetween) {
    SpanRegion a, b;
    // a covers rows 0..1 and b rows 6..7. The union must fill rows 2..5 with empty rows to keep
    // the row range contiguous.
    RegionSetRect(a, 0, 0, 10, 2);
    RegionSetRect(b, 5, 6, 8, 8);
    RegionCombine(b, a, RegionUnion);
    EXPECT_EQ(a.Top(), 0);
    EXPECT_EQ(a.Bottom(), 8);
    for (int y = 2; y < 6; ++y) EXPECT_TRUE(Transitions(a, y).empty()) << y;
    EXPECT_EQ(Transitions(a, 7), (std::vector<int>{5, 8}));

    SpanRegion empty, difference;
    // Subtracting from a region with no rows leaves it without rows. A union into one takes the
    // source's rows, starting at 6.
    RegionCombine(b, empty, RegionSubtract);
    EXPECT_TRUE(empty.HasNoRows());
    RegionCombine(b, difference, RegionUnion);
    EXPECT_EQ(difference.Top(), 6);
    EXPECT_EQ(Transitions(difference, 6), (std::vector<int>{5, 8}));
}

TEST(SpanRegion, ManyRunsWidenTheRowAndGrowTheBlock) {
    SpanRegion r;
    RegionSetEmpty(r, 0, 3);
    // 400 runs two pixels apart never touch, so row 1 holds 800 transitions, more than the block
    // starts with.
    for (int k = 0; k < 400; ++k) RegionSetSpan(1, r, 1, 4 * k, 4 * k + 2);
    const std::vector<int> t = Transitions(r, 1);
    ASSERT_EQ(t.size(), 800u);
    for (int k = 0; k < 400; ++k) EXPECT_EQ(t[2 * k], 4 * k);
    EXPECT_TRUE(Transitions(r, 0).empty());
    EXPECT_TRUE(Transitions(r, 2).empty());
    EXPECT_GT(r.CapacityBytes(), SpanRegionInitialBytes);

    // Growth goes to one and a half times what is needed.
    SpanRegion big;
    RegionSetEmpty(big, 0, 100);  // 100 x 36 + 16 bytes
    // The expected capacity is 3616 x 3 / 2 = 5424 bytes.
    EXPECT_EQ(big.CapacityBytes(), (100u * 36 + 16) * 3 / 2);
}

TEST(SpanRegion, RefusedGrowthKeepsTheRegion) {
    SpanRegion r;
    RegionSetRect(r, 1, 2, 30, 5);
    // The next private heap request is refused, so growing to 1000 rows must throw and leave rows
    // 2..4 with their run 1..30.
    PrivateHeapRefuseNext(1);
    EXPECT_THROW(RegionSetEmpty(r, 0, 1000), KVOutOfMemoryException);
    // Resets the refusal so later tests can allocate.
    PrivateHeapRefuseNext(0);
    EXPECT_EQ(r.Top(), 2);
    EXPECT_EQ(r.Bottom(), 5);
    EXPECT_EQ(Transitions(r, 4), (std::vector<int>{1, 30}));
}

// A reserved region keeps what it held, and rows up to the reserve with a dozen runs each
// are then written without a request to the private heap.
TEST(SpanRegion, ReservedRowsGrowWithoutTheHeap) {
    SpanRegion r;
    RegionSetRect(r, 1, 2, 30, 5);
    // Reserving must keep the content. The 300 rows written below, 24 transitions each, then fit
    // without a heap request.
    RegionReserve(r, 300);
    EXPECT_EQ(r.Top(), 2);
    EXPECT_EQ(r.Bottom(), 5);
    EXPECT_EQ(Transitions(r, 4), (std::vector<int>{1, 30}));
    const std::uint64_t before = PrivateHeapRequestCount();
    RegionSetEmpty(r, 0, 300);
    for (int y = 0; y < 300; ++y) {
        for (int k = 0; k < 12; ++k) RegionSetSpan(1, r, y, 10 * k, 10 * k + 3);
    }
    // The heap request count is compared before and after the writes, so any growth would show.
    EXPECT_EQ(PrivateHeapRequestCount() - before, 0u);
    EXPECT_EQ(Transitions(r, 299).size(), 24u);
}

TEST(SpanRegion, CopyKeepsTheTargetsLargerBlock) {
    SpanRegion big, small;
    RegionSetEmpty(big, 0, 200);
    const std::uint32_t capacity = big.CapacityBytes();
    RegionSetRect(small, 3, 4, 9, 6);
    // Copying a smaller region into a larger block keeps the larger capacity and does not shrink
    // the block.
    RegionCopy(big, small);
    EXPECT_EQ(big.CapacityBytes(), capacity);
    EXPECT_EQ(big.Top(), 4);
    EXPECT_EQ(Transitions(big, 5), (std::vector<int>{3, 9}));
}

}  // namespace

// A region written row by row holds what the same runs set one by one hold, touching runs
// joined and rows of many runs widened, and row edits and combines go on from it as from any
// region; a refused growth leaves it empty, never half written.
TEST(SpanRegion, RowsWrittenInOrderAgreeWithRunsSetOneByOne) {
    CrtSrand(5);
    for (int trial = 0; trial < 30; ++trial) {
        SCOPED_TRACE(trial);
        // top is -10..9 and bottom is top..top+11, so some trials have no rows.
        const int top = CrtRand() % 20 - 10;
        const int bottom = top + CrtRand() % 12;
        SpanRegion written;
        RegionSetRect(written, 0, 0, 50, 40);  // a former content the writer replaces
        SpanRegion edited;
        RegionSetEmpty(edited, top, bottom);
        // The writer is given runs in ascending x per row and row order, and Finish completes the
        // region before it is read.
        SpanRowWriter writer(written, top, bottom);
        for (int y = top; y < bottom; ++y) {
            // Up to 40 runs (wider than a fresh row's room), some touching, some rows empty.
            int x = XLo + CrtRand() % 8;
            for (int k = CrtRand() % 41; k > 0 && x < XHi - 8; --k) {
                const int x1 = x + 1 + CrtRand() % 4;
                writer.AddRun(y, x, x1);
                RegionSetSpan(1, edited, y, x, x1);
                x = x1 + CrtRand() % 3;  // 0: the next run touches this one
            }
        }
        writer.Finish();
        // The written region must hold the same rows and transitions as the one built span by span
        // with RegionSetSpan.
        ASSERT_EQ(written.Top(), edited.Top());
        ASSERT_EQ(written.Bottom(), edited.Bottom());
        for (int y = top; y < bottom; ++y) {
            EXPECT_EQ(Transitions(written, y), Transitions(edited, y)) << "row " << y;
            EXPECT_TRUE(RowIsCanonical(written, y));
        }
        if (bottom > top) {
            // Sets a run on the first row and clears part of the last row. Both regions must
            // accept later edits alike.
            RegionSetSpan(1, written, top, XLo, XLo + 100);
            RegionSetSpan(1, edited, top, XLo, XLo + 100);
            RegionSetSpan(0, written, bottom - 1, 0, 30);
            RegionSetSpan(0, edited, bottom - 1, 0, 30);
        }
        SpanRegion other;
        // other reaches two rows above top, so both unions must extend the regions upward in the
        // same way.
        RegionSetRect(other, 5, top - 2, 60, top + 3);
        RegionCombine(other, written, RegionUnion);
        RegionCombine(other, edited, RegionUnion);
        for (int y = edited.Top(); y < edited.Bottom(); ++y) {
            EXPECT_EQ(Transitions(written, y), Transitions(edited, y)) << "row " << y;
        }
    }

    SpanRegion r;
    RegionSetRect(r, 1, 2, 30, 5);
    // With the next heap request refused, writing 2000 rows throws from inside the block. The
    // region it began replacing is expected left without rows.
    PrivateHeapRefuseNext(1);
    EXPECT_THROW(
        {
            SpanRowWriter writer(r, 0, 2000);
            writer.Finish();
        },
        KVOutOfMemoryException);
    PrivateHeapRefuseNext(0);
    EXPECT_TRUE(r.HasNoRows());
}
