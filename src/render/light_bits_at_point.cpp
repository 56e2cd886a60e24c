#include "render/light_bits_at_point.h"

#include "core/vec3.h"
#include "render/light_extra_ids.h"
#include "render/light_map.h"
#include "render/light_map_cast.h"
#include "render/light_map_internal.h"
#include "render/light_origin.h"
#include "render/light_probe.h"
#include "render/q_render.h"
#include "render/shadow_block_parts.h"
#include "render/small_parts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

namespace {

// ShadowTestCell of a light whose view is defined, in a map of side x side cells.
[[gnu::always_inline]] inline std::int32_t ShadowTestCellOf(const LightMapView& view,
                                                            std::int32_t side,
                                                            const Vec3& pointMinusLight, double& u,
                                                            double& v, double& depth) {
    const Vec3 p = light_map_internal::ApplyRows(view.lightFromView, pointMinusLight);
    if (!(p.z > 0.0)) return -1;
    u = p.x / p.z;
    v = p.y / p.z;
    depth = p.z;
    // Cells are cast through their centres, so the block whose four centres surround the
    // point starts half a cell up and left of the cell the point falls in.
    const double column = view.scale * u + view.u - 0.5;
    const double row = view.scale * v + view.v - 0.5;
    const double last = side - 1;
    // The 2x2 block must lie on the map, so the last row and column count as outside.
    if (!(column >= 0.0 && column < last && row >= 0.0 && row < last)) return -1;
    // Both lie in [0, side - 1): they convert as ints, without the unsigned conversion's test.
    const auto rowIndex = static_cast<std::size_t>(static_cast<std::int32_t>(row));
    const auto columnIndex = static_cast<std::size_t>(static_cast<std::int32_t>(column));
    return static_cast<std::int32_t>(rowIndex * static_cast<std::size_t>(side) + columnIndex);
}

}  // namespace

std::int32_t ShadowTestCell(const QRender& render, std::int32_t light, const Vec3& pointMinusLight,
                            double& u, double& v, double& depth) {
    const RenderLightSlot& slot = render.LightSlot(light);
    if (!slot.shadow.view.isDefined) return -1;
    return ShadowTestCellOf(slot.shadow.view, render.LightMapSide(), pointMinusLight, u, v, depth);
}

static_assert(ShadowTestMemoLights == RenderLightSlotCount);

namespace {

// How a block's part is probed: only where the ray meets its bound, and by the probe of planes
// alone.
enum ShadowProbe : std::uint8_t {
    ShadowProbeBound = 1,
    ShadowProbePlanes = 2,
    // Outside the map's part list: not probed.
    ShadowProbeNone = 4,
    // With ShadowProbePlanes: a box whose planes the memo keeps (ShadowTestMemo::boxPlanes).
    ShadowProbeBoxPlanes = 8,
    // A part of one surface, probed by ProbeOneSurface: its hit carries the id of a point of it.
    ShadowProbeOneSurface = 16,
    // A surface of the part is in a surface group, whose hits replace nearer ones by id.
    ShadowProbeGrouped = 32,
};

// The least light-space depth of the inside of bound (a form kept about origin), rounded down
// to a float with room for the rounding of the probes' hits: -infinity unless bound is an
// ellipsoid, well away from flat. No hit of a part the bound holds comes before it.
float NearestBoundDepth(const Matrix4W& bound, const Vec3& origin) {
    constexpr float None = -std::numeric_limits<float>::infinity();
    if (IsPlaneForm(bound)) return None;
    const auto& e = bound.m;
    const double a00 = e[5], a01 = e[6], a02 = e[7], a11 = e[10], a12 = e[11], a22 = e[15];
    // The cofactors of the quadratic part A; A must be positive definite.
    const double c00 = a11 * a22 - a12 * a12, c01 = a02 * a12 - a01 * a22;
    const double c02 = a01 * a12 - a02 * a11, c11 = a00 * a22 - a02 * a02;
    const double c12 = a01 * a02 - a00 * a12, c22 = a00 * a11 - a01 * a01;
    const double det = a00 * c00 + a01 * c01 + a02 * c02;
    if (!(a00 > 0.0 && c22 > 0.0 && det > 1e-9 * a00 * c00)) return None;
    // The centre y = -A^-1 b, and the half-extent along z sqrt((b.A^-1 b - c) (A^-1)zz).
    const double x = -(c00 * e[1] + c01 * e[2] + c02 * e[3]) / det;
    const double y = -(c01 * e[1] + c11 * e[2] + c12 * e[3]) / det;
    const double z = -(c02 * e[1] + c12 * e[2] + c22 * e[3]) / det;
    const double k = -(e[1] * x + e[2] * y + e[3] * z) - e[0];
    if (!(k >= 0.0)) return None;
    const double half = std::sqrt(k * c22 / det);
    const double nearest = z - half + origin.z;
    const double room = 1e-6 * (std::fabs(z) + half + std::fabs(origin.z)) + 1e-30;
    const double floor = nearest - room;
    if (!std::isfinite(floor)) return None;
    auto rounded = static_cast<float>(floor);
    if (static_cast<double>(rounded) > floor) rounded = std::nextafter(rounded, None);
    return rounded;
}

// The rays that may meet a box of three slabs (AreBoxSlabs) kept about the light itself: the
// rectangle about its eight corners seen from the light, grown by two millionths of its reach (the
// corners' and the probe's rounding is some ten orders below, the floats' at most 6e-8 of it),
// where the slabs are well apart from parallel and every corner lies well in front of the light;
// every ray otherwise.
ShadowRayBounds BoxRayBounds(std::span<const Matrix4W> planes) {
    constexpr float Infinity = std::numeric_limits<float>::infinity();
    const ShadowRayBounds every{-Infinity, Infinity, -Infinity, Infinity};
    // Slab k holds the points p with low[k] <= n[k].p <= high[k]: plane 2k is
    // e0 + 2 n.p <= 0, plane 2k + 1 is e0' - 2 n.p <= 0.
    std::array<Vec3, 3> n;
    std::array<double, 3> low, high;
    for (std::size_t k = 0; k < 3; ++k) {
        const auto& a = planes[2 * k].m;
        const auto& b = planes[2 * k + 1].m;
        n[k] = Vec3{a[1], a[2], a[3]};
        high[k] = -0.5 * a[0];
        low[k] = 0.5 * b[0];
        if (!(high[k] - low[k] > 1e-9 * (std::fabs(high[k]) + std::fabs(low[k])))) return every;
    }
    // The corners p = (w0 (n1 x n2) + w1 (n2 x n0) + w2 (n0 x n1)) / det, each w a slab's low
    // or high: the low corner and the steps across each slab.
    const std::array<Vec3, 3> c = {Vec3Cross(n[1], n[2]), Vec3Cross(n[2], n[0]),
                                   Vec3Cross(n[0], n[1])};
    const double det = Vec3Dot(n[0], c[0]);
    // |det| is at most the product of the normals' lengths, reached by a box's.
    if (!(det * det > 1e-4 * Vec3Dot(n[0], n[0]) * Vec3Dot(n[1], n[1]) * Vec3Dot(n[2], n[2]))) {
        return every;
    }
    Vec3 corner{};
    std::array<Vec3, 3> step;
    for (std::size_t k = 0; k < 3; ++k) {
        corner = Vec3Add(corner, Vec3Scale(c[k], low[k] / det));
        step[k] = Vec3Scale(c[k], (high[k] - low[k]) / det);
    }
    double lowU = std::numeric_limits<double>::infinity(), highU = -lowU;
    double lowV = lowU, highV = -lowU;
    for (std::uint32_t at = 0; at < 8; ++at) {
        Vec3 p = corner;
        for (std::size_t k = 0; k < 3; ++k) {
            if ((at >> k & 1u) != 0) p = Vec3Add(p, step[k]);
        }
        if (!(p.z > 1e-3 * (std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z)))) return every;
        const double r = 1.0 / p.z;
        lowU = std::min(lowU, p.x * r);
        highU = std::max(highU, p.x * r);
        lowV = std::min(lowV, p.y * r);
        highV = std::max(highV, p.y * r);
    }
    // Within the front, |u| and |v| stay below 1000.
    const double reach =
        std::max({1.0, std::fabs(lowU), std::fabs(highU), std::fabs(lowV), std::fabs(highV)});
    const double room = 2e-6 * reach;
    return ShadowRayBounds{static_cast<float>(lowU - room), static_cast<float>(highU + room),
                           static_cast<float>(lowV - room), static_cast<float>(highV + room)};
}

// What the shadow test reads of part index of the light's parts (in range), into candidate;
// with box (the memo's room for the part's planes), a box's planes too where the light's parts
// are kept about the light itself.
void MakeShadowCandidate(const QRender& render, const RenderLightSlot& slot, std::int32_t index,
                         ShadowCandidate& candidate, ShadowBoxPlanes* box) {
    const RenderParts& parts = slot.shadow.parts;
    const Vec3& origin = slot.shadow.view.origin;
    const RenderPart& record = parts.Part(index);
    const auto surfaces = parts.Surfaces(index);
    candidate.part = index;
    candidate.forms = {surfaces.data(), &record.bound};
    candidate.surfaceCount = static_cast<std::uint8_t>(surfaces.size());
    candidate.planesOutside = 0;
    std::uint8_t probe = 0;
    // A part of several surfaces (a box) is probed only where the ray meets its bound.
    if (record.surfaceCount > 1 && CanBoundTurnRaysAway(record.bound, origin)) {
        probe |= ShadowProbeBound;
    }
    // A part of planes alone (a box) takes the planes' probe, the same hit to the bit without
    // the general walk.
    if (surfaces.size() > 1 && std::all_of(surfaces.begin(), surfaces.end(), IsPlaneForm)) {
        probe |= ShadowProbePlanes;
        candidate.planesOutside = PlanesOutsideBits(surfaces, origin);
        if (light_map_internal::HasBoxPlanesProbe && box != nullptr && surfaces.size() == 6 &&
            !IsKeptAbout(origin) && light_map_internal::AreBoxSlabs(surfaces)) {
            // Its probe from the kept planes costs less than the bound test that turns away
            // about one ray in six of the others' probes: it is not bound tested. The entry
            // keeps the rays that may meet it in place of its forms, which the probe does not
            // read.
            probe = (probe & ~ShadowProbeBound) | ShadowProbePlanes | ShadowProbeBoxPlanes;
            light_map_internal::KeepBoxPlanes(surfaces, *box);
            candidate.rays = BoxRayBounds(surfaces);
        }
    }
    if (surfaces.size() == 1 && (probe & ShadowProbePlanes) == 0) probe |= ShadowProbeOneSurface;
    // A part whose hits all come after a point cannot shadow it: the tests pass it by. Not a
    // part of a surface group, whose hit may replace a nearer one.
    const RenderContent::SlotTableView slots = render.content.CurrentSlotTable();
    bool isGrouped = false;
    for (std::size_t s = 0; s < surfaces.size(); ++s) {
        isGrouped = isGrouped || light_map_internal::GroupOf(
                                     slots.table, slots.entries,
                                     PixelIdOf(index, static_cast<std::int32_t>(s))) != 0;
    }
    if (isGrouped) probe |= ShadowProbeGrouped;
    candidate.probe = probe;
    candidate.nearestDepth = isGrouped ? -std::numeric_limits<float>::infinity()
                                       : NearestBoundDepth(record.bound, origin);
}

// The parts the shadow test probes about the block at cell at of map (a working map or backup
// A, useBackup saying which), into block; with known (the memo's parts of the light, of pass
// pass), each part worked out once a pass, and with boxes (the memo's box planes of the light)
// the boxes' planes kept.
[[gnu::noinline]] void GatherShadowBlockParts(const QRender& render, const RenderLightSlot& slot,
                                              const LightMapCell* map, std::size_t at,
                                              bool useBackup, ShadowBlockParts& block,
                                              std::vector<ShadowCandidate>* known,
                                              std::vector<ShadowBoxPlanes>* boxes,
                                              std::uint16_t pass) {
    block.map = map;
    block.cell = at;
    block.count = 0;
    const std::size_t stride = static_cast<std::size_t>(render.LightMapSide());
    // With two samples the block's second hits are candidates too: a part behind the first
    // ones at the cell centres may stand in front of the point between them.
    const std::size_t planes = IsTwoSampleMap(render, slot.shadow) ? 2 : 1;
    const std::int32_t partCount = slot.shadow.parts.Count();
    if (known != nullptr && known->size() < static_cast<std::size_t>(partCount)) {
        // Without the room every part is worked out at each block, as without a memo.
        try {
            known->resize(static_cast<std::size_t>(partCount));
        } catch (const std::bad_alloc&) {
            known = nullptr;
        }
    }
    if (known == nullptr) boxes = nullptr;
    if (boxes != nullptr && boxes->size() < static_cast<std::size_t>(partCount)) {
        // Without the room the boxes take the planes' probe of their surfaces.
        try {
            boxes->resize(static_cast<std::size_t>(partCount));
        } catch (const std::bad_alloc&) {
            boxes = nullptr;
        }
    }
    const auto addCandidate = [&](std::int32_t part) {
        if (block.count >= ShadowBlockMostParts) return;
        // Each part once (a block holds a few).
        for (std::int32_t k = 0; k < block.count; ++k) {
            if (block.candidates[static_cast<std::size_t>(k)].part == part) return;
        }
        ShadowCandidate& candidate = block.candidates[static_cast<std::size_t>(block.count++)];
        if (part < 0 || part >= partCount) {
            candidate.part = part;
            candidate.probe = ShadowProbeNone;
        } else if (known == nullptr) {
            MakeShadowCandidate(render, slot, part, candidate, nullptr);
        } else {
            ShadowCandidate& entry = (*known)[static_cast<std::size_t>(part)];
            if (entry.pass != pass) {
                MakeShadowCandidate(
                    render, slot, part, entry,
                    boxes != nullptr ? &(*boxes)[static_cast<std::size_t>(part)] : nullptr);
                entry.pass = pass;
            }
            candidate = entry;
        }
    };
    const std::size_t cells[4] = {at, at + 1, at + stride, at + stride + 1};
    // A part seen at the cell before is one already taken (most blocks show one or two parts).
    PartIndex lastPart = -1;
    for (std::size_t sample = 0; sample < planes; ++sample) {
        const LightMapCell* plane = map + sample * stride * stride;
        for (const std::size_t c : cells) {
            const PartIndex part = PixelPartIndex(plane[c].id);
            if (part >= 0 && part != lastPart) addCandidate(part);
            lastPart = part;
        }
    }
    // And the further ids behind the hits of each cell.
    const LightExtraIds& further =
        useBackup ? slot.shadow.backupA.extraIds : slot.shadow.working.extraIds;
    if (!further.heads.empty()) {
        for (const std::size_t c : cells) {
            if ((map[c].id & LightMapMoreIds) == 0) continue;
            ForEachExtraId(further, c,
                           [&](std::uint32_t extra) { addCandidate(PixelPartIndex(extra)); });
        }
    }
    // The thin parts marked at the block's cells of the working map as well, which may pass
    // between the cell centres.
    const SmallPartChains& chains =
        useBackup ? slot.shadow.backupA.smallParts : slot.shadow.working.smallParts;
    if (!chains.markedCells.empty() && chains.heads.size() == stride * stride) {
        for (const std::size_t c : cells) {
            std::int32_t entry = chains.heads[c];
            for (std::int32_t k = 0; k < LightChainedParts && entry >= 0 &&
                                     static_cast<std::size_t>(entry) < chains.entries.size();
                 ++k) {
                addCandidate(chains.entries[static_cast<std::size_t>(entry)].partPlusOne - 1);
                entry = chains.entries[static_cast<std::size_t>(entry)].next;
            }
        }
    }
}

// The light's slot of the block at cell at.
std::size_t ShadowSlotOf(std::size_t at) { return at % ShadowTestMemoSlots; }

// The tag of map in the light's slots (ShadowBlockSlot::map), 0 where no slot is of it.
std::uint8_t ShadowSlotMapTag(const ShadowTestMemo::Light& light, const void* map) {
    if (light.slotMaps[0] == map) return 1;
    if (light.slotMaps[1] == map) return 2;
    return 0;
}

// Fills block with the block at cell at of map as the light's slots keep it from this pass (its
// parts' entries in known, worked out this pass); false when they do not.
bool FillFromSlot(const RenderLightSlot& slot, const LightMapCell* map, std::size_t at,
                  std::uint16_t pass, const ShadowTestMemo::Light& light,
                  const std::vector<ShadowCandidate>& known, ShadowBlockParts& block) {
    if (light.slots.empty()) return false;
    const ShadowBlockSlot& kept = light.slots[ShadowSlotOf(at)];
    if (kept.pass != pass || kept.cell != at || kept.map == 0 ||
        light.slotMaps[kept.map - 1u] != map) {
        return false;
    }
    const std::int32_t partCount = slot.shadow.parts.Count();
    if (known.size() < static_cast<std::size_t>(partCount)) return false;
    block.map = map;
    block.cell = at;
    block.count = kept.count;
    for (std::size_t k = 0; k < kept.count; ++k) {
        const std::int32_t part = kept.parts[k];
        ShadowCandidate& candidate = block.candidates[k];
        if (part >= partCount) {
            candidate.part = part;
            candidate.probe = ShadowProbeNone;
        } else {
            candidate = known[static_cast<std::size_t>(part)];
        }
    }
    return true;
}

// Keeps the parts of block, gathered this pass with the parts' entries in known, in its slot
// of the light (made at the first block; none when their memory is refused).
void KeepInSlot(const ShadowBlockParts& block, std::uint16_t pass,
                const std::vector<ShadowCandidate>& known, ShadowTestMemo::Light& light) {
    // Without the parts' entries (their memory refused) a slot could not be read back.
    if (block.count > static_cast<std::int32_t>(ShadowSlotMostParts) || known.empty()) return;
    if (block.cell > 0xFFFFFFFFu) return;
    for (std::int32_t k = 0; k < block.count; ++k) {
        const std::int32_t part = block.candidates[static_cast<std::size_t>(k)].part;
        if (part < 0 || part > 0xFFFF) return;
    }
    std::vector<ShadowBlockSlot>& slots = light.slots;
    if (slots.empty()) {
        try {
            slots.resize(ShadowTestMemoSlots);
        } catch (const std::bad_alloc&) {
            return;
        }
    }
    std::uint8_t tag = ShadowSlotMapTag(light, block.map);
    if (tag == 0) {
        // A light's tests read one map or two in a pass; a third takes the place of the second,
        // whose slots are let go.
        tag = light.slotMaps[0] == nullptr ? 1 : 2;
        if (light.slotMaps[tag - 1u] != nullptr) {
            for (ShadowBlockSlot& other : slots) {
                if (other.map == tag) other.pass = 0;
            }
        }
        light.slotMaps[tag - 1u] = block.map;
    }
    ShadowBlockSlot& kept = slots[ShadowSlotOf(block.cell)];
    kept.cell = static_cast<std::uint32_t>(block.cell);
    kept.pass = pass;
    kept.count = static_cast<std::uint8_t>(block.count);
    kept.map = tag;
    for (std::size_t k = 0; k < kept.count; ++k) {
        kept.parts[k] = static_cast<std::uint16_t>(block.candidates[k].part);
    }
}

// How a shadow test reads the memo's blocks, and what it knows of its point.
struct ShadowTestOptions {
    // Any of the light's kept blocks is searched (KeptShadowBlock), not only its last one.
    bool searchesEveryKeptBlock = false;
    // The point's surface faces the light.
    bool facesLight = false;
};

// One shadow test: the point pointMinusLight (view-space point minus the light's position) of the
// surface id against shadow light light's working map, or with useBackup its backup A; the memo
// its blocks are kept in (null: none) and the renderer's surface groups.
struct ShadowTestQuery {
    PixelWord id = 0;
    std::int32_t light = 0;
    bool useBackup = false;
    Vec3 pointMinusLight{};
    ShadowTestMemo* memo = nullptr;
    RenderContent::SlotTableView slots{};
};

// A part index that no part of a block carries (-1, no surface, may be among them).
constexpr PartIndex NoBlockPart = -2;

// The parts about the block at cell at of map for the query's test: a block the memo keeps for
// the light, else read from the light's slot or gathered, into the one of them gathered longest
// ago (made in ownStore without a memo). Without searchesEveryKeptBlock only the light's last
// block is searched and filled again: the shadow pass walks the pixels in rows, each block after
// the one before (and the blocks of the row before in the slots).
template <ShadowTestOptions Options>
[[gnu::always_inline]] inline const ShadowBlockParts& KeptShadowBlock(
    const QRender& render, const RenderLightSlot& slot, const LightMapCell* map, std::size_t at,
    const ShadowTestQuery& query, std::byte* ownStore) {
    const bool useBackup = query.useBackup;
    ShadowTestMemo* memo = query.memo;
    if (memo != nullptr && memo->lights.empty()) {
        try {
            memo->lights.resize(ShadowTestMemoLights);
        } catch (const std::bad_alloc&) {
            memo = nullptr;
        }
    }
    if (memo == nullptr) {
        ShadowBlockParts& own = *new (ownStore) ShadowBlockParts;
        GatherShadowBlockParts(render, slot, map, at, useBackup, own, nullptr, nullptr, 0);
        return own;
    }
    const auto index = static_cast<std::size_t>(query.light);
    ShadowTestMemo::Light& kept = memo->lights[index];
    auto& blocks = kept.blocks;
    if (blocks[kept.last].cell == at && blocks[kept.last].map == map) return blocks[kept.last];
    if constexpr (Options.searchesEveryKeptBlock) {
        for (std::uint32_t k = 0; k < ShadowTestMemoBlocks; ++k) {
            if (blocks[k].cell == at && blocks[k].map == map) {
                kept.last = k;
                return blocks[k];
            }
        }
        // The blocks are gathered again in turn.
        kept.last = kept.next;
        kept.next = (kept.next + 1) % ShadowTestMemoBlocks;
    }
    // From the light's slot where it keeps the block.
    ShadowBlockParts& block = blocks[kept.last];
    if (FillFromSlot(slot, map, at, memo->pass, kept, memo->parts[index], block)) {
        return block;
    }
    GatherShadowBlockParts(render, slot, map, at, useBackup, block, &memo->parts[index],
                           &memo->boxPlanes[index], memo->pass);
    KeepInSlot(block, memo->pass, memo->parts[index], kept);
    return block;
}

// IsLitByLight, inline in the light loop of LightBitsAtPoint, whose pieces read any of a light's
// kept blocks (searchesEveryKeptBlock, KeptShadowBlock). With facesLight the point's surface faces
// the light.
template <ShadowTestOptions Options>
[[gnu::always_inline]] inline bool IsLitInMap(const QRender& render, const ShadowTestQuery& query,
                                              std::int32_t& cellIndex) {
    const PixelWord id = query.id;
    const std::int32_t light = query.light;
    const bool useBackup = query.useBackup;
    const Vec3& pointMinusLight = query.pointMinusLight;
    ShadowTestMemo* memo = query.memo;
    const RenderContent::SlotTableView& slots = query.slots;
    cellIndex = -1;
    const RenderLightSlot& slot = render.LightSlot(light);
    const LightMapCell* map =
        useBackup ? slot.shadow.backupA.map.get() : slot.shadow.working.map.get();
    if (map == nullptr || !slot.shadow.view.isDefined) return true;
    double u = 0.0, v = 0.0, depth = 0.0;
    const std::int32_t cellAt =
        ShadowTestCellOf(slot.shadow.view, render.LightMapSide(), pointMinusLight, u, v, depth);
    if (cellAt < 0) return true;
    const auto at = static_cast<std::size_t>(cellAt);
    cellIndex = cellAt;
    const std::uint32_t ownId = id & PixelIdMask;
    const LightMapCell& cell = map[at];
    if ((cell.id & LightMapFlat) != 0) return (cell.id & PixelIdMask) == ownId;

    // Near an id boundary: probe the parts about the block, exactly.
    // The block of a test without a memo, made there only (trivially destroyed): not cleared
    // at every test.
    static_assert(std::is_trivially_destructible_v<ShadowBlockParts>);
    alignas(ShadowBlockParts) std::byte ownStore[sizeof(ShadowBlockParts)];
    const ShadowBlockParts& block =
        KeptShadowBlock<Options>(render, slot, map, at, query, ownStore);
    LightProbeHit nearest;
    const Vec3& origin = slot.shadow.view.origin;
    const PartIndex ownPart = PixelPartIndex(ownId);
    // The own part of one surface (a ball) is probed last, and only where another part's hit
    // could be the answer: its own hit carries the point's id, so without a surface group the
    // nearest hit is the others' nearest or its own, and the point is lit where the others' is
    // none or behind the point. A tie, which the one offered first wins, or a surface group
    // takes the block again in its order.
    PartIndex ownOnePart = PixelSurface(ownId) == 0 ? ownPart : NoBlockPart;
    for (;;) {
        const ShadowCandidate* ownOne = nullptr;
        std::uint8_t probes = 0;
        for (std::int32_t k = 0; k < block.count; ++k) {
            const ShadowCandidate& candidate = block.candidates[static_cast<std::size_t>(k)];
            const std::uint8_t probe = candidate.probe;
            if ((probe & ShadowProbeNone) != 0) continue;
            // A part wholly behind the point: whether it is hit or not, the answer is the same.
            if (depth < static_cast<double>(candidate.nearestDepth)) continue;
            if ((probe & ShadowProbeOneSurface) != 0 && candidate.part == ownOnePart) {
                ownOne = &candidate;
                continue;
            }
            // The own part, where it is of planes alone (their insides' meet, so convex) and no
            // surface group reorders its hits: the ray toward a point of a face turned to the
            // light enters it there, no nearer, so it is not probed.
            if (Options.facesLight && candidate.part == ownPart &&
                (probe & (ShadowProbePlanes | ShadowProbeGrouped)) == ShadowProbePlanes) {
                continue;
            }
            probes |= probe;
            // The ray toward a point of the own part meets its bound: that part's is not tested.
            if ((probe & ShadowProbeBound) != 0 && candidate.part != ownPart &&
                !RayMayMeetTestableBound(*candidate.forms.bound, u, v, origin)) {
                continue;
            }
            const std::span<const Matrix4W> surfaces(candidate.forms.surfaces,
                                                     candidate.surfaceCount);
#if defined(__SSE2__)
            if ((probe & ShadowProbeBoxPlanes) != 0) {
                // A box's probe hits no ray outside its rays' bounds; the own part's ray meets
                // it at the point.
                if (candidate.part != ownPart && (u < static_cast<double>(candidate.rays.lowU) ||
                                                  u > static_cast<double>(candidate.rays.highU) ||
                                                  v < static_cast<double>(candidate.rays.lowV) ||
                                                  v > static_cast<double>(candidate.rays.highV))) {
                    continue;
                }
                // Only the memo's entries carry the flag.
                light_map_internal::ProbeBoxPlanes(
                    memo->boxPlanes[static_cast<std::size_t>(light)]
                                   [static_cast<std::size_t>(candidate.part)],
                    candidate.planesOutside, candidate.part, u, v, nearest, slots.table,
                    slots.entries);
                continue;
            }
#endif
            if ((probe & ShadowProbePlanes) != 0) {
                light_map_internal::ProbePlanesOutside(surfaces, candidate.planesOutside,
                                                       candidate.part, u, v, nearest, slots.table,
                                                       slots.entries, origin);
            } else if (candidate.surfaceCount == 1) {
                // LightProbeRay's own step for a part of one surface (a ball), inline.
                light_map_internal::ProbeOneSurface(surfaces[0], candidate.part, u, v, origin,
                                                    nearest, slots.table, slots.entries);
            } else {
                LightProbeRay(surfaces, candidate.part, u, v, nearest, slots.table, slots.entries,
                              origin);
            }
        }
        if (ownOne == nullptr) break;
        if (((probes | ownOne->probe) & ShadowProbeGrouped) == 0) {
            if (nearest.id == 0 || nearest.depth > depth) return true;
            LightProbeHit own;
            light_map_internal::ProbeOneSurface(ownOne->forms.surfaces[0], ownPart, u, v, origin,
                                                own, slots.table, slots.entries);
            if (own.id == 0 || own.depth != nearest.depth) {
                // The nearer of the two, as offered in the block's order.
                if (own.id != 0 && own.depth < nearest.depth) nearest = own;
                break;
            }
        }
        nearest = LightProbeHit{};
        ownOnePart = NoBlockPart;
    }
    return nearest.id == 0 || nearest.id == ownId || nearest.depth > depth;
}

}  // namespace

bool IsLitByLight(const QRender& render, PixelWord id, std::int32_t light, bool useBackup,
                  const Vec3& pointMinusLight, std::int32_t& cellIndex, ShadowTestMemo* memo) {
    const ShadowTestQuery query{.id = id,
                                .light = light,
                                .useBackup = useBackup,
                                .pointMinusLight = pointMinusLight,
                                .memo = memo,
                                .slots = render.content.CurrentSlotTable()};
    return IsLitInMap<ShadowTestOptions{}>(render, query, cellIndex);
}

std::uint32_t LightBitsAtPoint(const QRender& render, PixelWord id, const Vec3& p, const Vec3& g,
                               bool useBackup, ShadowTestMemo* memo) {
    const bool hasShadows = ShadowsActive(render);
    const RenderContent::SlotTableView slots =
        hasShadows ? render.content.CurrentSlotTable() : RenderContent::SlotTableView{};
    std::uint32_t bits = 0;
    for (std::int32_t i = 0; i < render.LightCount(); ++i) {
        const Vec3& l = render.LightSlot(i).source.position;
        const Vec3 d{p.x - l.x, p.y - l.y, p.z - l.z};
        if (d.x * g.x + d.y * g.y + d.z * g.z > 0.0) continue;
        bits |= LightMaskFacingBit(i);
        std::int32_t cell = -1;
        const ShadowTestQuery query{.id = id,
                                    .light = i,
                                    .useBackup = useBackup,
                                    .pointMinusLight = d,
                                    .memo = memo,
                                    .slots = slots};
        if (!hasShadows || i >= render.ShadowLightCount() ||
            IsLitInMap<ShadowTestOptions{.searchesEveryKeptBlock = true, .facesLight = true}>(
                render, query, cell)) {
            bits |= LightMaskLitBit(i);
        }
    }
    return bits;
}
