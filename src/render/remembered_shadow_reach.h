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

// WidenShadowMapReach (shadow_edge_curves.h) for the cell seen along (x, y) and shadow light
// light: the same answer and the same cells added to cells, taken from render's table where
// everything it reads is as it was, in a pass that keeps the background's pixels; worked out
// afresh in any other pass, or without room for the table or a part's copy.
bool RememberedShadowMapReach(const QRender& render, const SampleCell& cell, double x, double y,
                              std::int32_t light, RegionRect& cells, bool* isProbed);
