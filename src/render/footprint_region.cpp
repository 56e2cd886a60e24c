/*
 * Builds screen-pixel regions from the parts' bounding quadrics and from changes between sample
 * buffers. ProjectPartOutlines walks the parts (all of them, or a count-prefixed list), and each
 * visible part with surfaces adds one of two things: its projected conic's row runs, built in the
 * renderer's shared outline list by ProjectQuadricOutline and ProjectConicOutline, or the whole
 * clip rectangle when its silhouette is unbounded. BuildSelectionRegion fills the selection region
 * this way and grows it one step into the outline region. GrowRegionBySteps merges the runs of
 * neighbouring source rows, each widened by a diamond-shaped allowance, into the target row by
 * row. DeriveSpanRegion finds the runs whose pixel ids changed against a reference buffer, grows
 * them and keeps the result inside the candidate.
 */
#include "render/footprint_region.h"

#include "core/check.h"
#include "render/part_order.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>
#include <utility>

namespace {

// Adds the rectangle to target.
void AddRect(SpanRegion& target, const RegionRect& rect, SpanRegion& scratch) {
    // scratch holds only the rectangle, so the union keeps the footprints already in target;
    // whatever scratch held before is lost.
    RegionSetRect(scratch, rect.x0, rect.y0, rect.x1, rect.y1);
    RegionCombine(scratch, target, RegionUnion);
}

// Adds one part's footprint to target. Nothing is added for an index outside the parts, a part
// that is not visible or has no surfaces, or a Hidden silhouette. An Unbounded silhouette adds all
// of clip. The conic is worked out here only to choose the case; ProjectQuadricOutline works it
// out again and adds nothing unless it is an ellipse.
void AddPartFootprint(QRender& render, SpanRegion& target, std::int32_t index,
                      const RegionRect& clip, SpanRegion& scratch) {
    const RenderParts& parts = render.content.parts;
    if (index < 0 || index >= parts.Count()) return;
    const RenderPart& part = parts.Part(index);
    if (part.visible == 0 || part.surfaceCount == 0) return;
    const RenderLevel& level = render.Level();
    const SilhouetteConic conic = SilhouetteOf(part.bound, level.focal);
    const SilhouetteKind kind = SilhouetteKindOf(conic, part.bound);
    if (kind == SilhouetteKind::Hidden) return;
    if (kind == SilhouetteKind::Unbounded) {
        AddRect(target, clip, scratch);
        return;
    }
    if (ProjectQuadricOutline(render.regions.outlineList, part.bound, level.focal, level.centreX,
                              level.centreY, clip)) {
        RegionAddSpanList(render.regions.outlineList, target);
    }
}

}  // namespace

bool ProjectQuadricOutline(SpanList& list, const Matrix4W& bound, double focal, double centreX,
                           double centreY, const RegionRect& clip) {
    const SilhouetteConic conic = SilhouetteOf(bound, focal);
    if (SilhouetteKindOf(conic, bound) != SilhouetteKind::Ellipse) return false;
    return ProjectConicOutline(list, conic, centreX, centreY, clip);
}

// Narrows clip's row and column ranges to the conic's extent first, then narrows each row's run. A
// row whose run comes out empty is still set (start >= end), and the result is true only if some
// row keeps a pixel.
bool ProjectConicOutline(SpanList& list, const SilhouetteConic& conic, double centreX,
                         double centreY, const RegionRect& clip) {
    std::int32_t rowLow = clip.y0, rowHigh = clip.y1;
    std::int32_t columnLow = clip.x0, columnHigh = clip.x1;
    ClipSpanToConic(rowLow, rowHigh, conic, true, centreY);
    ClipSpanToConic(columnLow, columnHigh, conic, false, centreX);
    if (rowLow >= rowHigh || columnLow >= columnHigh) return false;
    list.SetRows(rowLow, rowHigh);
    bool isEmpty = true;
    for (std::int32_t y = rowLow; y < rowHigh; ++y) {
        std::int32_t spanLow = columnLow, spanHigh = columnHigh;
        // Each row is tested at its pixel centre, measured from the projection centre: row 10 with
        // centreY 240.0 is tested at 10 - 240 + 0.5 = -229.5.
        ClipRowToConic(spanLow, spanHigh, conic, y - centreY + 0.5, centreX);
        list.SetRun(y, spanLow, spanHigh);
        if (spanLow < spanHigh) isEmpty = false;
    }
    return !isEmpty;
}

void ProjectPartOutlines(QRender& render, SpanRegion& target, const std::int32_t* partList,
                         const RegionRect& clip) {
    // target is emptied first, so an empty clip or an empty list gives an empty region rather than
    // target's earlier contents.
    RegionSetEmpty(target, 0, 0);
    if (clip.x0 >= clip.x1 || clip.y0 >= clip.y1) return;
    SpanRegion& scratch = render.regions.scratchRegion;
    if (partList == nullptr) {
        for (std::int32_t i = 0; i < render.content.parts.Count(); ++i) {
            AddPartFootprint(render, target, i, clip, scratch);
        }
        return;
    }
    for (const std::int32_t index : ListEntries(partList)) {
        AddPartFootprint(render, target, index, clip, scratch);
    }
}

void BuildSelectionRegion(QRender& render, const std::int32_t* partList) {
    const RenderLevel& level = render.Level();
    // The clip runs from -1 to width + 1 and from -1 to height + 1: the level with its one-pixel
    // border.
    ProjectPartOutlines(render, render.regions.selectionRegion, partList,
                        RegionRect{-1, -1, level.width + 1, level.height + 1});
    BuildOutlineRegion(render.regions.selectionRegion, render.regions.outlineRegion);
}

void BuildOutlineRegion(const SpanRegion& source, SpanRegion& target) {
    GrowRegionBySteps(source, target, 1);
}

void GrowRegionBySteps(const SpanRegion& source, SpanRegion& target, std::int32_t steps) {
    // The bound matters because the window and the per-row arrays below hold at most 2 x
    // RegionGrowMostSteps + 1 rows.
    ORBELLE_CHECK(steps >= 0 && steps <= RegionGrowMostSteps);
    if (source.HasNoRows()) {
        RegionSetEmpty(target, 0, 0);
        return;
    }
    // Row y takes each run of the rows within steps of it, widened by the steps left over
    // (steps - |dy|). Each row's runs are ascending, so the rows are merged in step, the
    // lowest start first, and each merged run is written once, the rows in order.
    const std::int32_t top = source.Top() - steps;
    // The target reaches steps rows past each end of the source: Top 10 and Bottom 20 with steps 2
    // give rows 8 to 22.
    const std::int32_t bottom = source.Bottom() + steps;
    SpanRowWriter writer(target, top, bottom);
    // The source rows sy = y - steps .. y + steps at window[sy - y + steps] (null outside the
    // source), each read once as the window moves down.
    std::array<const std::int16_t*, 2 * RegionGrowMostSteps + 1> window{};
    const std::size_t width = static_cast<std::size_t>(2 * steps + 1);
    const auto sourceRow = [&](std::int32_t sy) {
        return sy >= source.Top() && sy < source.Bottom() ? source.Row(sy) : nullptr;
    };
    // Primes window[1..width-1] with the rows from top - steps - 1 onwards, so the shift at the
    // first y leaves window[k] holding row y - steps + k. With steps 1, the first y sees rows top
    // - 1, top and top + 1.
    for (std::size_t k = 1; k < width; ++k) {
        window[k] = sourceRow(top - steps - 1 + static_cast<std::int32_t>(k));
    }
    std::array<const std::int16_t*, 2 * RegionGrowMostSteps + 1> runs{};
    std::array<std::int32_t, 2 * RegionGrowMostSteps + 1> widen{};
    for (std::int32_t y = top; y < bottom; ++y) {
        std::copy(window.begin() + 1, window.begin() + static_cast<std::ptrdiff_t>(width),
                  window.begin());
        window[width - 1] = sourceRow(y + steps);
        std::size_t rows = 0;
        for (std::size_t k = 0; k < width; ++k) {
            if (window[k] == nullptr || window[k][0] == SpanRowEnd) continue;
            runs[rows] = window[k];
            // widen is steps - |dy|, so for steps 2 the window rows k = 0..4 widen by 0, 1, 2, 1,
            // 0. A single pixel run [5, 6) grown by 1 step gives [5, 6), [4, 7) and [5, 6) on the
            // rows above, at and below it.
            widen[rows] = steps - std::abs(static_cast<std::int32_t>(k) - steps);
            ++rows;
        }
        // Rows of one run each (a footprint's rows, most often) are widened, put in order by
        // start and joined where they touch.
        if (std::all_of(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(rows),
                        [](const std::int16_t* run) { return run[2] == SpanRowEnd; })) {
            // Where every widened run meets or touches the middle row's, they join into one
            // run from the least start to the greatest end, whatever their order.
            const auto middle =
                std::find(widen.begin(), widen.begin() + static_cast<std::ptrdiff_t>(rows), steps);
            // Only the middle row, k = steps, has widen == steps, so this finds the source row at
            // y itself. Without a middle row, the sort below runs.
            if (middle != widen.begin() + static_cast<std::ptrdiff_t>(rows)) {
                const std::int16_t* centre = runs[static_cast<std::size_t>(middle - widen.begin())];
                const std::int32_t c0 = centre[0] - steps, c1 = centre[1] + steps;
                std::int32_t x0 = c0, x1 = c1;
                bool isOne = true;
                for (std::size_t k = 0; k < rows && isOne; ++k) {
                    const std::int32_t s0 = runs[k][0] - widen[k], s1 = runs[k][1] + widen[k];
                    // Runs are half-open, so s1 == c0 means the two meet edge to edge and their
                    // union is still a single run.
                    isOne = s0 <= c1 && s1 >= c0;
                    x0 = std::min(x0, s0);
                    x1 = std::max(x1, s1);
                }
                if (isOne) {
                    writer.AddRun(y, x0, x1);
                    continue;
                }
            }
            // Insertion sort by start over at most 2 x RegionGrowMostSteps + 1 spans, with
            // fixed-size storage only.
            std::array<std::pair<std::int32_t, std::int32_t>, 2 * RegionGrowMostSteps + 1> spans{};
            for (std::size_t k = 0; k < rows; ++k) {
                std::pair<std::int32_t, std::int32_t> span{runs[k][0] - widen[k],
                                                           runs[k][1] + widen[k]};
                std::size_t at = k;
                for (; at > 0 && spans[at - 1].first > span.first; --at) spans[at] = spans[at - 1];
                spans[at] = span;
            }
            for (std::size_t k = 0; k < rows;) {
                const std::int32_t x0 = spans[k].first;
                std::int32_t x1 = spans[k].second;
                // A span starting at or before the current end joins it. The end only moves
                // forwards, because a later span can end sooner.
                for (++k; k < rows && spans[k].first <= x1; ++k) x1 = std::max(x1, spans[k].second);
                writer.AddRun(y, x0, x1);
            }
            continue;
        }
        // For rows holding several runs, a k-way merge over the rows' run pointers takes the run
        // with the least widened start at each step. Each row's runs ascend and are all widened by
        // the same amount, so the runs come out ordered by start.
        bool isOpen = false;
        std::int32_t x0 = 0, x1 = 0;
        for (;;) {
            std::size_t lowest = rows;
            std::int32_t lowestStart = 0;
            for (std::size_t k = 0; k < rows; ++k) {
                if (runs[k][0] == SpanRowEnd) continue;
                const std::int32_t start = runs[k][0] - widen[k];
                if (lowest == rows || start < lowestStart) {
                    lowest = k;
                    lowestStart = start;
                }
            }
            if (lowest == rows) break;
            const std::int32_t end = runs[lowest][1] + widen[lowest];
            // Moves that row's pointer past the run it gave. runs holds local copies of the
            // pointers, so the source rows are not changed.
            runs[lowest] += 2;
            // An overlapping or touching run extends the open run. Any other run closes it: the
            // open run is written and a new one opened.
            if (isOpen && lowestStart <= x1) {
                x1 = std::max(x1, end);
                continue;
            }
            if (isOpen) writer.AddRun(y, x0, x1);
            isOpen = true;
            x0 = lowestStart;
            x1 = end;
        }
        if (isOpen) writer.AddRun(y, x0, x1);
    }
    writer.Finish();
}

// candidate is clipped to the level first, so its rows and columns index cell rows directly. An
// empty candidate or a missing buffer leaves it empty.
void DeriveSpanRegion(QRender& render, SpanRegion& candidate, std::int32_t referenceBuffer,
                      SpanRegion& change, SpanRegion& scratch) {
    const RenderLevel& level = render.Level();
    RegionClip(candidate, 0, 0, level.width, level.height);
    const SampleCell* cells = render.SampleBuffer(0);
    const SampleCell* reference = render.SampleBuffer(referenceBuffer);
    if (candidate.HasNoRows() || cells == nullptr || reference == nullptr) {
        RegionSetEmpty(candidate, 0, 0);
        return;
    }
    // The changed pixels, as runs of each row.
    RegionSetEmpty(change, candidate.Top(), candidate.Bottom());
    const std::size_t stride = static_cast<std::size_t>(level.cellStride);
    for (std::int32_t y = candidate.Top(); y < candidate.Bottom(); ++y) {
        // Cells carry a one-cell border, so pixel (x, y) sits at row y + 1, column x + 1. With
        // stride 18, pixel (0, 0) is cell 19.
        const std::size_t rowStart = static_cast<std::size_t>(y + 1) * stride + 1;
        const SampleCell* now = cells + rowStart;
        const SampleCell* was = reference + rowStart;
        for (const std::int16_t* t = candidate.Row(y); t[0] != SpanRowEnd; t += 2) {
            std::int32_t x = t[0];
            const std::int32_t end = t[1];
            while (x < end) {
                while (x < end && ((now[x].pixel ^ was[x].pixel) & PixelIdMask) == 0) ++x;
                const std::int32_t runStart = x;
                while (x < end && ((now[x].pixel ^ was[x].pixel) & PixelIdMask) != 0) ++x;
                if (runStart < x) RegionSetSpan(1, change, y, runStart, x);
            }
        }
    }
    // Grown by a pixel and kept inside the candidate: candidate minus (candidate minus grown).
    BuildOutlineRegion(change, scratch);
    // change is reused as a work region here; its changed runs are no longer needed once scratch
    // holds them grown.
    RegionCopy(change, candidate);
    RegionCombine(scratch, change, RegionSubtract);
    RegionCombine(change, candidate, RegionSubtract);
}
