#pragma once

// The lit edges of the background: the pixels of the first backup set's sample cells (sample
// buffer 1) whose lit bits differ from an axis neighbour's. An incremental frame with smooth
// edges looks for the shadow edges that a moving part's shadow may cross without changing any
// pixel's light, over the moving parts' grown shadow footprints, and only among the pixels
// whose light and whose axis neighbours' light the frame left as the background's: there the
// working cells' lit edges are the background's own, and those stay from frame to frame while
// the footprints sweep over them. So they are read from the background's cells 64 pixels of a
// row at a time, when a frame first asks for them, and kept until the background's cells
// change. Anything that writes sample buffer 1 (or exchanges it) calls Forget.

#include <cstddef>
#include <cstdint>
#include <vector>

class QRender;
class SpanRegion;
struct SampleCell;

class BackgroundLitEdges {
public:
    // Drops every block read so far: the background's cells changed, or may have.
    void Forget() { ++epoch; }

    // Sets edges to the pixels of region, held to the level, whose lit bits in the working
    // cells differ from an axis neighbour's. Every pixel of region and its axis neighbours
    // must show the background's lit bits in the working cells (the caller leaves out the
    // pixels an incremental frame relit, grown by a step at least); the frame's outer ring,
    // whose neighbours in the border may differ, is read from the working cells. Throws
    // KVOutOfMemoryException.
    void Collect(const QRender& render, const SpanRegion& region, SpanRegion& edges);

private:
    // The lit-edge bits of the pixels of row y from 64 x block on (bit k for pixel 64 x block
    // + k), read from the background's cells at the block's first use since Forget.
    std::uint64_t BlockBits(std::int32_t y, std::int32_t block);

    std::uint64_t epoch = 1;
    // The background's cells and the level the blocks were laid out for.
    const SampleCell* cells = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::ptrdiff_t cellStride = 0;
    std::int32_t blocksPerRow = 0;
    // By row, then block: the bits, and the epoch they were read in (0: never).
    std::vector<std::uint64_t> bits;
    std::vector<std::uint64_t> readIn;
};
