// The scans that pick the pixels an incremental frame refines again, against a cell-by-cell
// reading of the same cells: runs of every length, runs across the scans' blocks of four and
// of sixty-four cells, rows without runs, and the finished marks cleared exactly over the region
// by the scan that rebuilds it (the shadow edges' scan leaves every cell as it stands).

#include "render/pixel_pass.h"
#include "render/pixel_word.h"
#include "render/q_render.h"
#include "render/span_region.h"
#include "support/bare_render.h"
#include "support/region_pixels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

constexpr std::int32_t ScanWidth = 150;
constexpr std::int32_t ScanHeight = 9;

using region_pixels::PixelSet;
using region_pixels::PixelsOf;

// The region's spans for row y: the whole row, short runs, runs across the 64-cell blocks and
// runs at the row's ends; one row has none.
std::vector<std::pair<std::int32_t, std::int32_t>> ScanSpans(std::int32_t y) {
    switch (y % 5) {
        case 0:
            return {{0, ScanWidth}};
        case 1:
            return {{0, 1}, {3, 5}, {7, 10}, {12, 16}, {20, 25}, {60, 130}};
        case 2:
            return {{1, 65}, {66, 67}, {70, 149}};
        case 3:
            return {};
        default:
            return {{63, 64}, {64, 129}, {140, ScanWidth}};
    }
}

// Cells of the level's layout (border included) in runs of equal words, from a few values,
// with finished marks, chain marks and low light-mask bits (which no test reads) here and there.
std::vector<SampleCell> RandomCells(std::size_t count, std::mt19937& random) {
    std::vector<SampleCell> cells(count);
    std::size_t at = 0;
    while (at < count) {
        const std::size_t run = 1 + random() % 9;
        const std::uint32_t id = (1 + random() % 3) << 5;
        const std::uint32_t lit = (random() % 3) << 16;
        for (std::size_t k = 0; k < run && at < count; ++k, ++at) {
            SampleCell& cell = cells[at];
            cell.pixel = id | (random() % 4 == 0 ? PixelFinished : 0u) |
                         (random() % 7 == 0 ? PixelSmallPartChain : 0u);
            cell.lightMask = lit | (random() & 0xFFFFu);
            cell.depth = static_cast<std::int32_t>(random() % 1000);
        }
    }
    return cells;
}

struct ScanCase {
    const char* name;
    bool isRefined;      // CollectRefinedPixels, else CollectShadowEdgePixels
    bool hasBackground;  // refined only
    std::int32_t samples;
};

TEST(PixelPassScans, FindTheCellsACellByCellReadingFinds) {
    const ScanCase cases[] = {
        {"shadow edges", false, false, 1},
        {"refined, no background", true, false, 1},
        {"refined, with background", true, true, 1},
        {"refined, two samples (chain marks)", true, true, 2},
    };
    std::mt19937 random(20261214);
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        bare_render::Frame frame(ScanWidth, ScanHeight);
        QRender& render = frame.render;
        ASSERT_EQ(render.SetSamplesPerPixel(c.samples), RenderSizeOk);
        render.BuildLevelTable();
        const RenderLevel& level = render.Level();
        ASSERT_EQ(level.width, ScanWidth);
        const std::ptrdiff_t w = level.cellStride;
        const std::size_t count = static_cast<std::size_t>(level.height + 2) * w;
        for (int round = 0; round < 8; ++round) {
            SCOPED_TRACE(round);
            SampleCell* cells = render.SampleBuffer(0);
            const std::vector<SampleCell> before = RandomCells(count, random);
            std::copy(before.begin(), before.end(), cells);
            const std::vector<SampleCell> background = RandomCells(count, random);

            SpanRegion region;
            RegionSetEmpty(region, 0, ScanHeight);
            PixelSet inRegion;
            for (std::int32_t y = 0; y < ScanHeight; ++y) {
                for (const auto& [x0, x1] : ScanSpans(y + round)) {
                    RegionSetSpan(1, region, y, x0, x1);
                    for (std::int32_t x = x0; x < x1; ++x) inRegion.insert({y, x});
                }
            }

            const auto lit = [](const SampleCell& cell) { return cell.lightMask & 0xFFFF0000u; };
            const auto id = [](const SampleCell& cell) { return cell.pixel & PixelIdMask; };
            const auto changes = [&](const SampleCell* from, std::ptrdiff_t at, auto word) {
                return word(from[at]) != word(from[at - 1]) ||
                       word(from[at]) != word(from[at + 1]) ||
                       word(from[at]) != word(from[at - w]) || word(from[at]) != word(from[at + w]);
            };
            PixelSet expected;
            for (const auto& [y, x] : inRegion) {
                const std::ptrdiff_t at = (y + 1) * w + x + 1;
                bool isPicked = changes(before.data(), at, lit);
                if (c.isRefined) {
                    isPicked = isPicked || changes(before.data(), at, id) ||
                               (c.samples > 1 && (before[at].pixel & PixelSmallPartChain) != 0) ||
                               (c.hasBackground && (changes(background.data(), at, id) ||
                                                    changes(background.data(), at, lit)));
                }
                if (isPicked) expected.insert({y, x});
            }

            SpanRegion picked;
            if (c.isRefined) {
                CollectRefinedPixels(render, region, cells,
                                     c.hasBackground ? background.data() : nullptr, picked);
            } else {
                CollectShadowEdgePixels(render, region, cells, picked);
            }
            EXPECT_TRUE(PixelsOf(picked) == expected);
            for (std::size_t at = 0; at < count; ++at) {
                const auto y = static_cast<std::int32_t>(at / w) - 1;
                const auto x = static_cast<std::int32_t>(at % w) - 1;
                const bool isInRegion = inRegion.count({y, x}) != 0;
                const std::uint32_t pixel = isInRegion && c.isRefined
                                                ? before[at].pixel & ~PixelFinished
                                                : before[at].pixel;
                ASSERT_EQ(cells[at].pixel, pixel) << "cell " << x << ", " << y;
                ASSERT_EQ(cells[at].lightMask, before[at].lightMask);
                ASSERT_EQ(cells[at].depth, before[at].depth);
            }
        }
    }
}

}  // namespace
