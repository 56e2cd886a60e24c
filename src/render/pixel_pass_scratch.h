#pragma once

// The pixel pass's own arrays (pixel_pass.cpp), kept by the renderer from pass to pass so that
// they only grow; what the pass shares with the units that build and integrate a pixel's lines
// is in EdgeScratch.

#include "geometry/part_index.h"
#include "render/edge_lines.h"

#include <array>
#include <cstdint>
#include <vector>

// The shadow lines of a cell's surface, worked out about the cell's own centre, kept for the
// three rows of cells a boundary pixel reads (its own, the one above and the one below): a
// pixel on a surface boundary takes those of its neighbours' surfaces from here, moved into its
// frame, rather than working them out again about its own centre. A row's slot is started
// afresh when another row takes it; an entry belongs to its slot's current row when its
// start number is the slot's.
struct ShadowLineRows {
    struct Entry {
        std::uint64_t start = 0;   // the start number of the row it was kept in
        std::uint32_t lights = 0;  // the lights they were worked out for
        std::uint32_t first = 0;   // in the slot's lines
        std::uint32_t count = 0;
    };
    struct Slot {
        std::int32_t row = -1;
        std::uint64_t start = 0;
        std::vector<Entry> entries;  // by the cell's column in the buffer
        std::vector<EdgeLine> lines;
    };
    std::array<Slot, 3> slots;
    std::uint64_t starts = 0;

    // Every row forgotten: a pass starts, and the maps may have changed.
    void Forget() {
        for (Slot& slot : slots) slot.row = -1;
    }
};

struct PixelPassScratch {
    std::vector<EdgeLine> sharedLines;      // outline styles: every boundary pixel's lines
    ShadowLineRows shadowRows;              // the shadow lines of the cells' own surfaces
    std::vector<EdgeLine> spareLines;       // where a cell's shadow lines are worked out
    std::vector<PartIndex> candidateParts;  // the parts a boundary pixel's footprint may show
    // The pixels TakeKeptBoundaryPixels took, as (x, y), kept so that frames after the first
    // list them into the same room.
    std::vector<std::array<std::int32_t, 2>> takenPixels;
};
