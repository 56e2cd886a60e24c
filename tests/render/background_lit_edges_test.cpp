// The background's lit edges kept from frame to frame, against a cell-by-cell reading of the
// working cells: runs across the 64-pixel blocks, the frame's outer ring (whose border cells
// the working cells need not share with the background), blocks read once and taken again,
// and every operation that may write the background's cells making the next reading fresh.

#include "render/background_lit_edges.h"

#include "render/cast_frame_pass.h"
#include "render/q_render.h"
#include "render/span_region.h"
#include "support/bare_render.h"
#include "support/region_pixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

constexpr std::int32_t EdgeWidth = 150;
constexpr std::int32_t EdgeHeight = 9;

using region_pixels::PixelSet;
using region_pixels::PixelsOf;

// Runs of equal lit bits from a few values, with light-mask bits below them (no test reads
// those) changing everywhere.
void FillRandomLight(SampleCell* cells, std::size_t count, std::mt19937& random) {
    std::size_t at = 0;
    while (at < count) {
        const std::size_t run = 1 + random() % 9;
        const std::uint32_t lit = (random() % 3) << 16;
        for (std::size_t k = 0; k < run && at < count; ++k, ++at) {
            cells[at].lightMask = lit | (random() & 0xFFFFu);
            cells[at].pixel = 1u << 5;
            cells[at].depth = 100;
        }
    }
}

// A renderer whose working and background cells hold the same random light, but for the
// border, which the working cells hold apart.
struct EdgeFrame {
    EdgeFrame() {
        EXPECT_EQ(frame.render.AllocAuxBuffers(), 0);
        RegionSetRect(all, -1, -1, EdgeWidth + 1, EdgeHeight + 1);
    }
    QRender& Render() { return frame.render; }
    std::size_t CellCount() const {
        return static_cast<std::size_t>(EdgeHeight + 2) * static_cast<std::size_t>(Stride());
    }
    std::ptrdiff_t Stride() const { return frame.render.Level().cellStride; }
    void FillBoth(std::mt19937& random) {
        FillRandomLight(Render().SampleBuffer(0), CellCount(), random);
        Render().CopySamplesInRegion(1, all);  // working into the background
        SampleCell* working = Render().SampleBuffer(0);
        for (std::size_t at = 0; at < CellCount(); ++at) {
            const auto y = static_cast<std::ptrdiff_t>(at) / Stride() - 1;
            const auto x = static_cast<std::ptrdiff_t>(at) % Stride() - 1;
            if (y < 0 || y >= EdgeHeight || x < 0 || x >= EdgeWidth) {
                working[at].lightMask = (random() % 3) << 16;
            }
        }
    }
    // The pixels of region whose lit bits in the working cells differ from a neighbour's.
    PixelSet Expected(const SpanRegion& region) {
        const SampleCell* cells = Render().SampleBuffer(0);
        const auto lit = [&](std::ptrdiff_t at) { return cells[at].lightMask & 0xFFFF0000u; };
        PixelSet expected;
        for (const auto& [y, x] : PixelsOf(region)) {
            if (x < 0 || x >= EdgeWidth || y < 0 || y >= EdgeHeight) continue;
            const std::ptrdiff_t at = (y + 1) * Stride() + x + 1;
            if (lit(at) != lit(at - 1) || lit(at) != lit(at + 1) || lit(at) != lit(at - Stride()) ||
                lit(at) != lit(at + Stride())) {
                expected.insert({y, x});
            }
        }
        return expected;
    }
    PixelSet Collected(const SpanRegion& region) {
        SpanRegion edges;
        Render().backgroundLitEdges.Collect(Render(), region, edges);
        return PixelsOf(edges);
    }
    bare_render::Frame frame{EdgeWidth, EdgeHeight};
    SpanRegion all;
};

// Rows of runs: whole rows (the top and bottom ones among them), short runs, runs across the
// blocks of 64 pixels, runs at either end of a row and past the frame, and an empty row.
SpanRegion ScanRegion(std::int32_t shift) {
    SpanRegion region;
    RegionSetEmpty(region, -1, EdgeHeight + 1);
    const std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> rows = {
        {{-1, EdgeWidth + 1}},
        {{0, 1}, {3, 5}, {7, 10}, {20, 25}, {60, 130}},
        {{1, 65}, {66, 67}, {70, 149}},
        {},
        {{63, 64}, {64, 129}, {140, EdgeWidth}},
        {{0, 64}, {128, EdgeWidth + 1}},
    };
    for (std::int32_t y = -1; y <= EdgeHeight; ++y) {
        const auto& runs = rows[static_cast<std::size_t>(y + 1 + shift) % rows.size()];
        for (const auto& [x0, x1] : runs) RegionSetSpan(1, region, y, x0, x1);
    }
    return region;
}

TEST(BackgroundLitEdges, FindWhatACellByCellReadingOfTheWorkingCellsFinds) {
    std::mt19937 random(20261215);
    EdgeFrame f;
    for (std::int32_t round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        f.FillBoth(random);
        // Each region twice: the second reading takes the blocks the first one read.
        for (std::int32_t shift = 0; shift < 6; ++shift) {
            const SpanRegion region = ScanRegion(shift);
            EXPECT_TRUE(f.Collected(region) == f.Expected(region)) << "shift " << shift;
            EXPECT_TRUE(f.Collected(region) == f.Expected(region)) << "again, shift " << shift;
        }
    }
    SpanRegion empty;
    RegionSetEmpty(empty, 0, 0);
    EXPECT_TRUE(f.Collected(empty).empty());
}

struct WriterCase {
    const char* name;
    std::function<void(QRender&, const SpanRegion&)> write;
    bool isForgetting;
};

TEST(BackgroundLitEdges, WhatWritesTheBackgroundsCellsMakesTheNextReadingFresh) {
    const WriterCase cases[] = {
        {"nothing: the blocks read are taken as they stand, stale",
         [](QRender&, const SpanRegion&) {}, false},
        {"the working cells copied into the background",
         [](QRender& r, const SpanRegion& all) { r.CopySamplesInRegion(1, all); }, true},
        {"the depth scale halved", [](QRender& r, const SpanRegion&) { r.HalveDepthScale(); },
         true},
        {"the backups made again", [](QRender& r, const SpanRegion&) { r.AllocAuxBuffers(); },
         true},
        {"the background shaded again",
         [](QRender& r, const SpanRegion& all) {
             SpanRegion region;
             RegionCopy(region, all);
             r.Reshade(region, ReshadeTarget::FirstBackupSet);
         },
         true},
        {"the background cast again",
         [](QRender& r, const SpanRegion& all) {
             const std::int32_t none[] = {0};
             CastFramePass(r, all, none, false, 1, r.Level().centreX, r.Level().centreY);
         },
         true},
    };
    std::mt19937 random(515);
    for (const WriterCase& c : cases) {
        SCOPED_TRACE(c.name);
        EdgeFrame f;
        f.FillBoth(random);
        const SpanRegion region = ScanRegion(0);
        const PixelSet before = f.Collected(region);
        // The light changes behind the kept blocks' back, in both sets of cells, then the
        // writer runs; the working cells take the background's (their border as it stands).
        for (const std::int32_t buffer : {0, 1}) {
            SampleCell* cells = f.Render().SampleBuffer(buffer);
            for (std::size_t at = 0; at < f.CellCount(); ++at) {
                cells[at].lightMask ^= (at % 5 == 0 ? 1u : 0u) << 16;
            }
        }
        c.write(f.Render(), f.all);
        SpanRegion inside;
        RegionSetRect(inside, 0, 0, EdgeWidth, EdgeHeight);
        f.Render().CopySamplesInRegion(0, inside);
        const PixelSet after = f.Collected(region);
        if (c.isForgetting) {
            EXPECT_TRUE(after == f.Expected(region));
            EXPECT_FALSE(after == before);
        } else {
            EXPECT_FALSE(after == f.Expected(region));
        }
    }
}

}  // namespace
