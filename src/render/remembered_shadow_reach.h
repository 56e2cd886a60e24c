#pragma once

// WidenShadowMapReach kept from pass to pass. A frame that keeps the background's pixels asks,
// for each background boundary pixel it would copy, which light map cells the pixel's
// integration may read (ReadsChangedMapCells); those are the same for the background's cells
// frame after frame, while the moving parts change a few cells of the maps. An answer is a
// function of the cell's id and depth word, the point, the focal length, the depth scale, the
// part's forms and groups (its epoch in the view-line memo) and the light's view of its map
// and the map's side (an epoch of the light's own, compared once a pass): kept by a hash of
// them all, in the passes that keep the background's pixels.

#include "render/edge_lines.h"
#include "render/pixel_word.h"
#include "render/span_region.h"

#include <array>
#include <cstdint>
#include <vector>

class QRender;
struct SampleCell;

// The kept answers: 2048 slots of 72 bytes, made at the first use, and each shadow light's
// copy of its view.
struct ShadowReachTable {
    static constexpr std::int32_t SlotBits = 11;
    struct Entry {
        ViewLineMemo::CellPoint key;  // key.id 0: an empty slot
        std::uint32_t partEpoch = 0;
        std::uint32_t lightEpoch = 0;
        std::int32_t light = -1;
        bool isBounded = false;
        bool isProbed = false;
        RegionRect reach{};
    };
    // A light's view as the answers read it: its rotation, the map's offsets and scale, the
    // light's position and the map's side, with whether the view is defined.
    struct LightCopy {
        std::array<double, 16> terms{};
        bool isDefined = false;
        std::uint32_t epoch = 0;  // 0: nothing copied yet
        std::uint32_t checkedPass = 0;
    };
    std::vector<Entry> entries;
    std::vector<LightCopy> lights;  // by shadow light
};

// What ReadsChangedMapCells gathers for one pixel and one shadow light, kept from pass to pass:
// the map cells its own cell and its four axis neighbours carry onto the light's map, each
// through RememberedShadowMapReach at the points the pass asks. It is a function of the pixel,
// the five cells' ids and depth words, their parts' epochs, the light's epoch, the focal
// length, the frame's centre and the depth scale, all of them kept as the slot's key. 4096
// slots, made at the first use: a moving shadow's edges pass over some thousands of pixels
// tick after tick, which a quarter of that room lost to each other's slots.
struct PixelReachTable {
    static constexpr std::int32_t SlotBits = 12;
    // What the answer reads.
    struct Key {
        std::uint64_t focalBits = 0;
        std::uint64_t depthScaleBits = 0;
        std::uint64_t centreXBits = 0;
        std::uint64_t centreYBits = 0;
        std::array<PixelWord, 5> ids{};
        std::array<std::int32_t, 5> depths{};
        std::array<std::uint32_t, 5> partEpochs{};
        std::int32_t x = -1;  // -1: an empty slot
        std::int32_t y = 0;
        std::int32_t light = -1;
        std::uint32_t lightEpoch = 0;

        bool operator==(const Key&) const = default;
    };
    struct Entry {
        Key key;
        // The answer: whether every cell's reach is bounded, and the cells they reach.
        bool isBounded = false;
        RegionRect window{};
    };
    std::vector<Entry> entries;
};

// The slot of render's table for pixel (x, y) and shadow light light, its cell at index at of
// cells (stride w) with its axis neighbours at the steps (1, 0), (-1, 0), (0, 1), (0, -1):
// key becomes what the answer reads now, and the slot holds the answer when its key is that
// one. Null, nothing kept, outside a pass that keeps the background's
// pixels, where a cell's id names a part past the parts, or without room for the table.
PixelReachTable::Entry* PixelReachSlot(const QRender& render, const SampleCell* cells,
                                       std::ptrdiff_t at, std::ptrdiff_t w, std::int32_t x,
                                       std::int32_t y, std::int32_t light,
                                       PixelReachTable::Key& key);

// WidenShadowMapReach (shadow_edge_curves.h) for the cell seen along (x, y) and shadow light
// light: the same answer and the same cells added to cells, taken from render's table where
// everything it reads is as it was, in a pass that keeps the background's pixels; worked out
// afresh in any other pass, or without room for the table or a part's copy.
bool RememberedShadowMapReach(const QRender& render, const SampleCell& cell, double x, double y,
                              std::int32_t light, RegionRect& cells, bool* isProbed);
