#pragma once

// The parts a shadow test (IsLitByLight, light_map.h) probes about one block of a light's map:
// the block's ids, the further ids behind them and the thin parts chained at its cells, each
// once, in that order, with how each is probed. A pixel's pieces mostly fall in one block, so
// the pixel pass keeps the last block's parts for each light and gathers them again only for
// another block.

#include "render/light_extra_ids.h"

#include <array>
#include <cstddef>
#include <cstdint>

// The thin parts chained at a light map's cell that the shadow test probes.
inline constexpr std::int32_t LightChainedParts = 16;

inline constexpr std::int32_t ShadowBlockMostParts =
    8 + 4 * LightChainedParts + 4 * LightExtraIdsPerCell;

struct ShadowBlockParts {
    const void* map = nullptr;  // the map (its first cell) the parts were gathered from; null: none
    std::size_t cell = 0;       // the block's first cell
    std::int32_t count = 0;
    std::array<std::int32_t, ShadowBlockMostParts> parts;
    std::array<std::uint8_t, ShadowBlockMostParts> probes;  // how each is probed
    // For a part of planes alone, the planes the light lies outside of (PlanesOutsideBits),
    // worked out at its first probe.
    std::array<std::uint32_t, ShadowBlockMostParts> planesOutside;
};

// The lights' last blocks, one a light slot. What it keeps holds while the maps and the parts do:
// forget it whenever a map may have changed (each pass of the pixel pass starts without it).
inline constexpr std::size_t ShadowTestMemoLights = 16;

struct ShadowTestMemo {
    std::array<ShadowBlockParts, ShadowTestMemoLights> lights;
    void Forget() {
        for (ShadowBlockParts& block : lights) block.map = nullptr;
    }
};
