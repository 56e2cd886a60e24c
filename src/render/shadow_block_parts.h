#pragma once

// The parts a shadow test (IsLitByLight, light_map.h) probes about one block of a light's map:
// the block's ids, the further ids behind them and the thin parts chained at its cells, each
// once, in that order, with how each is probed. A pixel's pieces mostly fall in a few blocks, so
// the pixel pass keeps the last blocks' parts for each light and gathers them again only for
// another block.

#include "core/matrix4.h"
#include "render/light_extra_ids.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The thin parts chained at a light map's cell that the shadow test probes.
inline constexpr std::int32_t LightChainedParts = 16;

inline constexpr std::int32_t ShadowBlockMostParts =
    8 + 4 * LightChainedParts + 4 * LightExtraIdsPerCell;

// The rays (u, v, 1) from a light that may meet a box whose planes the memo keeps: none
// outside [lowU, highU] x [lowV, highV]. 16 bytes.
struct ShadowRayBounds {
    float lowU;
    float highU;
    float lowV;
    float highV;
};

// One part of a block, with what its probe reads: its surfaces and bound in the light's space
// (the light's parts do not move while the block is kept), or for a box whose planes the memo
// keeps (ShadowProbeBoxPlanes), which reads neither, the rays that may meet it. Left unset
// until gathered, so that a block on the stack costs nothing to make. 32 bytes.
struct ShadowCandidate {
    struct Forms {
        const Matrix4W* surfaces;
        const Matrix4W* bound;
    };
    union {
        Forms forms;
        ShadowRayBounds rays;
    };
    std::int32_t part;
    // For a part of planes alone, the planes the light lies outside of (PlanesOutsideBits).
    std::uint32_t planesOutside;
    // A depth along the light's z that no hit of the part comes before (rounded down, with
    // room for the probes' rounding); -infinity where the bound gives none or where a surface
    // of the part is in a surface group (whose hits are kept by id, not by depth).
    float nearestDepth;
    // In the memo's parts, the memo's pass the entry was worked out in (0: none).
    std::uint16_t pass;
    std::uint8_t surfaceCount;
    std::uint8_t probe;  // how it is probed
};
static_assert(sizeof(ShadowCandidate) == 32);

struct ShadowBlockParts {
    const void* map = nullptr;  // the map (its first cell) the parts were gathered from; null: none
    std::size_t cell = 0;       // the block's first cell
    std::int32_t count = 0;
    std::array<ShadowCandidate, ShadowBlockMostParts> candidates;
};

// The lights' last blocks, a few a light slot, and each light's parts as a block first took
// them (by part index: what a part's probe reads is worked out once however many blocks show
// it). A pixel's pieces lie on a few surfaces, each seen through its own blocks of a light's map
// (a part and the floor behind it fall far apart in the map), so a light keeps its last
// ShadowTestMemoBlocks blocks, each gathered again in turn. What it keeps holds while the maps
// and the parts do: forget it whenever a map may have changed (each pass of the pixel pass
// starts without it).
inline constexpr std::size_t ShadowTestMemoLights = 16;
inline constexpr std::size_t ShadowTestMemoBlocks = 4;
// A box's six planes of a light whose parts are kept about the light itself, planes 2k and
// 2k + 1 with linear terms of exactly opposite signs (three slabs), as its shadow tests read
// them two at a time: plane 2k + 1's crossing -0.5 e0' / b' is 0.5 e0' / b, b plane 2k's, to
// the bit. 128 bytes, two cache lines.
struct ShadowBoxPlanes {
    // By pair, -0.5 e0 of plane 2k and 0.5 e0 of plane 2k + 1.
    alignas(64) std::array<double, 6> halfE0;
    // The linear terms of planes 0 and 2, and those of plane 4.
    std::array<double, 2> e1;
    std::array<double, 2> e2;
    std::array<double, 2> e3;
    std::array<double, 3> last;
};
static_assert(sizeof(ShadowBoxPlanes) == 128);

// Besides its last blocks, a light keeps the parts of the blocks gathered in its pass, a block
// a slot by its first cell (ShadowTestMemoSlots of them, each keeping the last block at its
// cells); a block of more parts than a slot holds, or of a part index past 16 bits, is gathered
// again. The pieces of the next row of pixels read most of the blocks of the last one. The
// slots are read where the light's last blocks miss, mostly from memory: they are kept small,
// four to a cache line.
inline constexpr std::size_t ShadowTestMemoSlots = 8192;
inline constexpr std::size_t ShadowSlotMostParts = 4;

// One slot: 16 bytes.
struct ShadowBlockSlot {
    std::uint32_t cell = 0;
    std::uint16_t pass = 0;  // the memo's pass the slot was filled in (0: none)
    std::uint8_t count = 0;
    std::uint8_t map = 0;  // the light's map the block is of, 1 + its index in slotMaps
    std::array<std::uint16_t, ShadowSlotMostParts> parts;
};
static_assert(sizeof(ShadowBlockSlot) == 16);

struct ShadowTestMemo {
    struct Light {
        std::array<ShadowBlockParts, ShadowTestMemoBlocks> blocks;
        std::uint32_t last = 0;  // the block the light's last test read
        std::uint32_t next = 0;  // the block gathered next
        // ShadowTestMemoSlots once the light's tests first gather a block (empty when the
        // memory is refused).
        std::vector<ShadowBlockSlot> slots;
        // The maps the slots' blocks are of (ShadowBlockSlot::map), in this pass or one before.
        std::array<const void*, 2> slotMaps{};
    };
    // Made at the first test (a light's blocks take some kilobytes each); left empty when its
    // memory is refused, the tests then gathering their blocks each time.
    std::vector<Light> lights;
    std::array<std::vector<ShadowCandidate>, ShadowTestMemoLights> parts;
    // By part as parts, the planes of the boxes whose entries say so (ShadowProbeBoxPlanes).
    std::array<std::vector<ShadowBoxPlanes>, ShadowTestMemoLights> boxPlanes;
    // The parts' entries of this pass are those that carry it.
    std::uint16_t pass = 1;
    void Forget() {
        for (Light& light : lights) {
            for (ShadowBlockParts& block : light.blocks) block.map = nullptr;
        }
        if (++pass != 0) return;
        for (std::vector<ShadowCandidate>& known : parts) known.clear();
        for (Light& light : lights) {
            for (ShadowBlockSlot& slot : light.slots) slot.pass = 0;
        }
        pass = 1;
    }
};
