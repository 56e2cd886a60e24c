/*
 * Finds the pixels of a span region whose lit bits differ from an axis neighbour's. Interior rows
 * come from 64-pixel blocks of the background's cells, each read on first use and stamped with the
 * current epoch, so Forget drops them all just by raising the epoch. The frame's outer ring is
 * read from the working cells. Collect lays the block tables out again whenever the background's
 * buffer or the level's geometry changes. It then turns each span's bits into runs of the edges
 * region.
 */
#include "render/background_lit_edges.h"

#include "core/private_heap.h"
#include "render/q_render.h"
#include "render/span_region.h"

#include <algorithm>

namespace {

// One block is one 64-bit word, with bit k for the block's pixel k.
constexpr std::int32_t BlockPixels = 64;

// Whether the cell at cell index at has lit bits that differ from an axis neighbour's.
bool IsLitEdge(const SampleCell* cells, std::ptrdiff_t at, std::ptrdiff_t w) {
    const std::uint32_t own = cells[at].lightMask;
    return ((cells[at - 1].lightMask ^ own) | (cells[at + 1].lightMask ^ own) |
            (cells[at - w].lightMask ^ own) | (cells[at + w].lightMask ^ own)) &
           LightMaskLitBits;
}

}  // namespace

std::uint64_t BackgroundLitEdges::BlockBits(std::int32_t y, std::int32_t block) {
    const std::size_t slot = static_cast<std::size_t>(y) * static_cast<std::size_t>(blocksPerRow) +
                             static_cast<std::size_t>(block);
    // A slot counts only when stamped with the current epoch. Fresh slots hold 0, and the epoch
    // starts at 1 and only rises, so they always miss.
    if (readIn[slot] == epoch) return bits[slot];
    const std::int32_t x0 = block * BlockPixels;
    // The row's last block may be partial: width 100 gives block 1 just 36 pixels, with bits 36 to
    // 63 left 0.
    const std::int32_t count = std::min(BlockPixels, width - x0);
    // Cells carry a one-cell border, so pixel (x, y) sits at (y + 1) x stride + x + 1; the ±1 and
    // ±stride neighbour reads then stay inside the buffer.
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y + 1) * cellStride + x0 + 1;
    std::uint64_t value = 0;
    for (std::int32_t k = 0; k < count; ++k) {
        if (IsLitEdge(cells, at + k, cellStride)) value |= std::uint64_t{1} << k;
    }
    bits[slot] = value;
    readIn[slot] = epoch;
    return value;
}

void BackgroundLitEdges::Collect(const QRender& render, const SpanRegion& region,
                                 SpanRegion& edges) {
    const RenderLevel& level = render.Level();
    const SampleCell* background = render.SampleBuffer(1);
    const SampleCell* working = render.SampleBuffer(0);
    const std::int32_t top = std::max(region.Top(), 0);
    const std::int32_t bottom = std::min(region.Bottom(), level.height);
    // No buffers, no rows, or rows wholly off the level leave edges empty.
    if (background == nullptr || working == nullptr || region.HasNoRows() || top >= bottom) {
        RegionSetEmpty(edges, 0, 0);
        return;
    }
    if (background != cells || level.width != width || level.height != height ||
        level.cellStride != cellStride) {
        // Laid out again for these cells; until that is done no block counts as read.
        cells = nullptr;
        // Rounded up: width 100 gives 2 blocks a row.
        blocksPerRow = (level.width + BlockPixels - 1) / BlockPixels;
        const std::size_t blocks =
            static_cast<std::size_t>(level.height) * static_cast<std::size_t>(blocksPerRow);
        // Should the assign throw, cells is still null, so the next call lays the tables out again
        // instead of reading stale ones.
        TranslateBadAlloc([&] {
            bits.assign(blocks, 0);
            readIn.assign(blocks, 0);
        });
        cells = background;
        width = level.width;
        height = level.height;
        cellStride = level.cellStride;
    }
    RegionSetEmpty(edges, top, bottom);
    const std::ptrdiff_t w = cellStride;
    // The working cells' answer for pixel x of row y, for the outer ring.
    const auto liveBit = [&](std::int32_t x, std::int32_t y) {
        return IsLitEdge(working, static_cast<std::ptrdiff_t>(y + 1) * w + x + 1, w);
    };
    for (std::int32_t y = top; y < bottom; ++y) {
        // The top and bottom rows have border neighbours that may differ from the background's, so
        // their bits are worked out live.
        const bool isRingRow = y == 0 || y == height - 1;
        for (const std::int16_t* t = region.Row(y); t[0] != SpanRowEnd; t += 2) {
            const std::int32_t x0 = std::max<std::int32_t>(t[0], 0);
            const std::int32_t x1 = std::min<std::int32_t>(t[1], width);
            std::int32_t start = -1;
            for (std::int32_t x = x0; x < x1;) {
                // The pixels x .. end - 1 as bits from bit 0, then their runs of set bits.
                const std::int32_t block = x / BlockPixels;
                const std::int32_t end = std::min(x1, (block + 1) * BlockPixels);
                const std::int32_t count = end - x;
                // A mask of count low bits; 64 is its own case because shifting by 64 is
                // undefined.
                const std::uint64_t inChunk =
                    count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
                std::uint64_t found = 0;
                if (isRingRow) {
                    for (std::int32_t k = 0; k < count; ++k) {
                        if (liveBit(x + k, y)) found |= std::uint64_t{1} << k;
                    }
                } else {
                    // For x = 70 in block 1, the block's bits shift right by 6, so pixel 70 lands
                    // on bit 0.
                    found = (BlockBits(y, block) >> (x - block * BlockPixels)) & inChunk;
                    const auto setLive = [&](std::int32_t column) {
                        const std::uint64_t bit = std::uint64_t{1} << (column - x);
                        found = liveBit(column, y) ? found | bit : found & ~bit;
                    };
                    // Columns 0 and width - 1 also touch the border, so their bits are replaced
                    // with the working cells' answer.
                    if (x == 0) setLive(0);
                    if (end == width) setLive(width - 1);
                }
                // start is -1 unless a run is still open at the chunk's end, and it carries that
                // run into the next chunk.
                RegionAddBitRuns(edges, y, x, found, count, start);
                x = end;
            }
            // A run still open after the span's last chunk ends at x1.
            if (start >= 0) RegionSetSpan(1, edges, y, start, x1);
        }
    }
}
