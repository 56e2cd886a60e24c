#include "render/light_map_cast.h"

#include "core/check.h"
#include "core/private_heap.h"
#include "core/quadric.h"
#include "core/vec3.h"
#include "render/cast_frame_pass.h"
#include "render/light_extra_ids.h"
#include "render/light_map.h"
#include "render/light_map_internal.h"
#include "render/light_origin.h"
#include "render/light_probe.h"
#include "render/part_order.h"
#include "render/q_render.h"
#include "render/render_interrupt.h"
#include "render/small_parts.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

namespace {

// True when the 2x2 block at cell at shows one surface in the first sample plane.
bool IsOneIdBlock(const LightMapCell* map, std::size_t at, std::size_t stride) {
    const std::uint32_t id = map[at].id & PixelIdMask;
    return (map[at + 1].id & PixelIdMask) == id && (map[at + stride].id & PixelIdMask) == id &&
           (map[at + stride + 1].id & PixelIdMask) == id;
}

// Calls visit(y, x0, x1) for every run of region inside the rectangle.
template <typename Visit>
void ForEachRun(const SpanRegion& region, std::int32_t x0Limit, std::int32_t y0Limit,
                std::int32_t x1Limit, std::int32_t y1Limit, Visit visit) {
    if (region.HasNoRows()) return;
    const std::int32_t top = std::max(region.Top(), y0Limit);
    const std::int32_t bottom = std::min(region.Bottom(), y1Limit);
    for (std::int32_t y = top; y < bottom; ++y) {
        for (const std::int16_t* t = region.Row(y); t[0] != SpanRowEnd; t += 2) {
            const std::int32_t x0 = std::max<std::int32_t>(t[0], x0Limit);
            const std::int32_t x1 = std::min<std::int32_t>(t[1], x1Limit);
            if (x0 < x1) visit(y, x0, x1);
        }
    }
}

// The depth word of light-space depth t at depth scale scale is the quotient w = scale / t
// held to 31 bits; a quotient this large is one that a cast halves the scale for.
bool IsTooNearForDepthWord(double w) { return w >= 2147483647.0; }
std::int32_t MapDepthWord(double w) {
    return IsTooNearForDepthWord(w) ? INT32_MAX : static_cast<std::int32_t>(w);
}

// Halvings of a light's depth scale one cast may ask for; a hit nearer still is held to 31
// bits (a light that close to a surface sees nothing else there anyway).
constexpr std::int32_t LightMapMaxReruns = 32;

// Halves the light's depth scale and every depth word of its maps, working and backups.
void HalveLightDepthScale(QRender& render, LightShadowMaps& maps) {
    maps.view.depthScale *= 0.5;
    const std::size_t cells = static_cast<std::size_t>(render.LightMapSide()) *
                              static_cast<std::size_t>(render.LightMapSide()) *
                              static_cast<std::size_t>(render.SamplesPerPixel());
    for (LightMapCell* map :
         {maps.working.map.get(), maps.backupA.map.get(), maps.backupB.map.get()}) {
        if (map == nullptr) continue;
        for (std::size_t i = 0; i < cells; ++i) map[i].depth >>= 1;
    }
}

}  // namespace

LightSilhouette LightSilhouetteOf(const Matrix4W& bound, const LightMapView& view) {
    LightSilhouette silhouette;
    const double s = view.scale;
    const Vec3& o = view.origin;
    if (!IsKeptAbout(o)) {
        silhouette.conic = SilhouetteOf(bound, s);
        silhouette.kind = SilhouetteKindOf(silhouette.conic, bound);
        silhouette.centreU = view.u;
        silhouette.centreV = view.v;
        return silhouette;
    }
    // About the origin's direction (u0, v0), in cells x = s (u - u0): the conic is the
    // discriminant's negative scaled by s^2 (as SilhouetteOf's, a c - b^2 at the light), and
    // the side in front is where the form's slope at the light along the ray is negative.
    const double u0 = o.x / o.z, v0 = o.y / o.z;
    const Taylor2 disc = RayDiscriminantAbout(bound, u0, v0, o);
    const Vec3 g = HalfGradientAtLight(bound, o);
    SilhouetteConic& k = silhouette.conic;
    k.kxx = -0.5 * disc.xx;
    k.kxy = -0.5 * disc.xy;
    k.kyy = -0.5 * disc.yy;
    k.kx = -0.5 * s * disc.x;
    k.ky = -0.5 * s * disc.y;
    k.k0 = -s * s * disc.v;
    k.frontX = g.x;
    k.frontY = g.y;
    k.frontZ = s * (g.x * u0 + g.y * v0 + g.z);
    // The kind reads the bound's linear terms as seen from the eye: those at the light.
    Matrix4W atLight = bound;
    atLight.m[1] = atLight.m[4] = g.x;
    atLight.m[2] = atLight.m[8] = g.y;
    atLight.m[3] = atLight.m[12] = g.z;
    silhouette.kind = SilhouetteKindOf(k, atLight);
    silhouette.centreU = view.u + s * u0;
    silhouette.centreV = view.v + s * v0;
    return silhouette;
}

namespace {

// True when a hit offered to a cell beats what the cell holds: strictly nearer, or, between
// coincident surfaces of one surface group, of a lower id. An empty cell takes any hit.
// groups and groupCount are the renderer's surface groups (its slot table).
[[gnu::always_inline]] inline bool HitWins(const std::uint16_t* groups, std::size_t groupCount,
                                           const LightMapCell& offered, const LightMapCell& cell) {
    const std::uint32_t stored = cell.id & PixelIdMask;
    if (stored == 0) return true;
    const std::uint16_t group = light_map_internal::GroupOf(groups, groupCount, offered.id);
    if (group != 0 && light_map_internal::GroupOf(groups, groupCount, stored) == group) {
        return offered.id < stored;
    }
    return cell.depth < offered.depth;
}

// What one cast of CastLightMapPass reads and writes beside the parts: the light's working map
// and its cells, set up once for the cast.
struct LightMapCast {
    QRender& render;
    RenderLightSlot& slot;
    const SpanRegion& region;
    LightMapCell* map = nullptr;
    std::int32_t side = 0;
    std::size_t stride = 0;
    std::size_t planeCells = 0;
    // With two samples the second nearest hit of a cell lies one map further on.
    bool isTwoSample = false;
    LightMapCell* second = nullptr;
    // A hit too near for the depth scale is held to 31 bits; without it ends the cast.
    bool isHeld = false;
};

// The cast's view of one part: its silhouette in the map and the map cells it may reach, what
// its hits are kept by, and whether it is chained for its size.
struct LightMapCastPart {
    LightSilhouette silhouette;
    std::int32_t rowLow = 0, rowHigh = 0;
    std::int32_t columnLow = 0, columnHigh = 0;
    const std::uint16_t* groups = nullptr;
    std::size_t groupCount = 0;
    double depthScale = 0.0;
    double viewU = 0.0;
    double s = 0.0;
    bool isBetweenCentres = false;
    // By part index, the parts chained for their size (LightShadowMaps::partsBetweenCentres).
    const std::vector<std::uint8_t>* isBetween = nullptr;
};

// Clears the region's cells of the working map, their second samples, slopes and further ids,
// before every visible part is drawn over them.
void ClearCastCells(const LightMapCast& cast) {
    LightShadowMaps& shadow = cast.slot.shadow;
    ForEachRun(cast.region, 0, 0, cast.side, cast.side,
               [&](std::int32_t y, std::int32_t x0, std::int32_t x1) {
                   const std::size_t at =
                       static_cast<std::size_t>(y) * cast.stride + static_cast<std::size_t>(x0);
                   const std::size_t count = static_cast<std::size_t>(x1 - x0);
                   std::memset(static_cast<void*>(cast.map + at), 0, count * sizeof(LightMapCell));
                   if (cast.isTwoSample) {
                       std::memset(static_cast<void*>(cast.second + at), 0,
                                   count * sizeof(LightMapCell));
                       std::fill_n(shadow.working.idPlane.get() + at, count, 0u);
                       std::fill_n(shadow.working.idPlane.get() + cast.planeCells + at, count, 0u);
                   }
                   // Every head set names an entry: without entries no cell lists any.
                   if (shadow.working.extraIds.entries.empty()) return;
                   for (std::size_t c = at; c < at + count; ++c)
                       ClearExtraIds(shadow.working.extraIds, c);
               });
}

// Offers the hit to a cell of a one-sample map whose cells keep further ids: the cell keeps the
// winner, and the loser joins the cell's further ids where one of the two is chained for its size
// and the other is not.
[[gnu::always_inline]] inline void KeepOneSampleHit(const LightMapCast& cast,
                                                    const LightMapCastPart& part,
                                                    const LightMapCell& offered,
                                                    LightMapCell& cell) {
    const auto isBetweenPart = [&isBetween = *part.isBetween](std::uint32_t id) {
        const auto index = static_cast<std::size_t>(PixelPartIndex(id));
        return index < isBetween.size() && isBetween[index] != 0;
    };
    const auto at = static_cast<std::size_t>(&cell - cast.map);
    const std::uint32_t more = cell.id & LightMapMoreIds;
    // The loser of a part chained for its size and one that is not joins the further ids (the
    // chained one is probed anyway).
    const std::uint32_t stored = cell.id & PixelIdMask;
    std::uint32_t behind = 0;
    if (HitWins(part.groups, part.groupCount, offered, cell)) {
        if (part.isBetweenCentres && stored != 0 && !isBetweenPart(stored)) {
            behind = stored;
        }
        cell = LightMapCell{offered.id | more, offered.depth};
    } else if (!part.isBetweenCentres && isBetweenPart(stored)) {
        behind = offered.id;
    }
    if (behind != 0 && AddExtraId(cast.slot.shadow.working.extraIds, cast.planeCells, at, behind)) {
        cell.id |= LightMapMoreIds;
    }
}

// Offers the hit to a cell of a two-sample map.
[[gnu::always_inline]] inline void KeepTwoSampleHit(const LightMapCast& cast,
                                                    const LightMapCastPart& part,
                                                    const LightMapCell& offered,
                                                    LightMapCell& cell) {
    const auto at = static_cast<std::size_t>(&cell - cast.map);
    // The two nearest hits: one that beats the second sample is compared with the first and takes
    // its place or the second's. The id left behind them joins the cell's further ids.
    LightMapCell& behind = cast.second[at];
    std::uint32_t further = offered.id;
    if (HitWins(part.groups, part.groupCount, offered, behind)) {
        further = behind.id & PixelIdMask;
        const std::uint32_t more = cell.id & LightMapMoreIds;
        if (HitWins(part.groups, part.groupCount, offered, cell)) {
            behind = LightMapCell{cell.id & PixelIdMask, cell.depth};
            cell = LightMapCell{offered.id | more, offered.depth};
        } else {
            behind = offered;
        }
    }
    if (further != 0 &&
        AddExtraId(cast.slot.shadow.working.extraIds, cast.planeCells, at, further)) {
        cell.id |= LightMapMoreIds;
    }
}

// The cells of the part's rows, probed a run at a time: one copy of the loop for each kind of
// probe. False on a hit too near for the depth scale.
// IsNearestAlone: a one-sample map where no part drawn so far is chained for its size and no cell
// lists further ids, whose cells keep their nearest hits and nothing more.
template <bool IsNearestAlone, class ProbeRun>
bool CastPartRows(const LightMapCast& cast, const LightMapCastPart& part, ProbeRun probeRun) {
    constexpr std::int32_t RunCells = 128;
    double us[RunCells];
    LightProbeHit hits[RunCells];
    const LightSilhouette& silhouette = part.silhouette;
    for (std::int32_t y = part.rowLow; y < part.rowHigh; ++y) {
        const double rowY = y - cast.slot.shadow.view.v + 0.5;
        std::int32_t spanLow = part.columnLow, spanHigh = part.columnHigh;
        if (silhouette.kind == SilhouetteKind::Ellipse) {
            ClipRowToConic(spanLow, spanHigh, silhouette.conic, y - silhouette.centreV + 0.5,
                           silhouette.centreU);
        }
        for (const std::int16_t* t = cast.region.Row(y); spanLow < spanHigh && t[0] != SpanRowEnd;
             t += 2) {
            const std::int32_t x0 = std::max<std::int32_t>(t[0], spanLow);
            const std::int32_t x1 = std::min<std::int32_t>(t[1], spanHigh);
            for (std::int32_t runX = x0; runX < x1; runX += RunCells) {
                const std::int32_t cells = std::min(x1 - runX, RunCells);
                for (std::int32_t i = 0; i < cells; ++i) {
                    us[i] = (runX + i - part.viewU + 0.5) / part.s;
                }
                probeRun(us, static_cast<std::size_t>(cells), rowY / part.s, hits);
                LightMapCell* runCells = cast.map + static_cast<std::size_t>(y) * cast.stride +
                                         static_cast<std::size_t>(runX);
                for (std::int32_t i = 0; i < cells; ++i) {
                    const LightProbeHit& hit = hits[i];
                    if (hit.id == 0) continue;
                    LightMapCell& cell = runCells[i];
                    const double quotient = part.depthScale / hit.depth;
                    if (!cast.isHeld && IsTooNearForDepthWord(quotient)) return false;
                    const std::int32_t word = MapDepthWord(quotient);
                    const LightMapCell offered{hit.id, word};
                    if constexpr (IsNearestAlone) {
                        if (HitWins(part.groups, part.groupCount, offered, cell)) cell = offered;
                        continue;
                    }
                    if (!cast.isTwoSample) {
                        KeepOneSampleHit(cast, part, offered, cell);
                        continue;
                    }
                    KeepTwoSampleHit(cast, part, offered, cell);
                }
            }
        }
        RenderPollAfterRow(cast.render.poll, y);
    }
    return true;
}

// CastPartRows with the part's probe: the planes' probe for a part of planes alone, else a run
// at a time.
bool CastPartRowsAs(const LightMapCast& cast, const LightMapCastPart& part, bool isNearestAlone,
                    std::span<const Matrix4W> surfaces, PartIndex index, bool isPlanesOnly,
                    std::uint32_t planesOutside, const Vec3& origin) {
    const auto castRowsAs = [&](auto probeRun) {
        return isNearestAlone ? CastPartRows<true>(cast, part, probeRun)
                              : CastPartRows<false>(cast, part, probeRun);
    };
    return isPlanesOnly
               ? castRowsAs([&](const double* u, std::size_t count, double v, LightProbeHit* hit) {
                     for (std::size_t i = 0; i < count; ++i) {
                         hit[i] = LightProbeHit{};
                         light_map_internal::ProbePlanes(surfaces, planesOutside, index, u[i], v,
                                                         hit[i], part.groups, part.groupCount,
                                                         origin);
                     }
                 })
               : castRowsAs([&](const double* u, std::size_t count, double v, LightProbeHit* hit) {
                     LightProbeRun(surfaces, index, u, count, v, hit, LightProbeLanes::Widest,
                                   origin);
                 });
}

// Marks the listed parts (mark 1) and clears the others' marks, for a complement cast that draws
// every part but them.
void MarkListedParts(RenderParts& parts, std::span<const std::int32_t> listed) {
    for (std::int32_t i = 0; i < parts.Count(); ++i) parts.Part(i).mark = 0;
    for (const std::int32_t i : listed) {
        if (i >= 0 && i < parts.Count()) parts.Part(i).mark = 1;
    }
}

// One cast of CastLightMapPass; with isHeld a hit too near for the depth scale is held to 31
// bits, without it ends the cast with CastDepthOverflow.
std::int32_t CastLightMapOnce(QRender& render, std::int32_t light, const SpanRegion& region,
                              const std::int32_t* partList, bool complement, bool isHeld) {
    RenderLightSlot& slot = render.LightSlot(light);
    LightMapCast cast{render, slot, region};
    cast.map = slot.shadow.working.map.get();
    ORBELLE_CHECK(cast.map != nullptr);
    cast.side = render.LightMapSide();
    cast.stride = static_cast<std::size_t>(cast.side);
    cast.isHeld = isHeld;
    const bool isEveryPart = partList == nullptr || complement;
    // With two samples the second nearest hit of a cell lies one map further on.
    cast.isTwoSample = IsTwoSampleMap(render, slot.shadow);
    cast.planeCells = cast.stride * cast.stride;
    cast.second = cast.isTwoSample ? cast.map + cast.planeCells : nullptr;
    if (isEveryPart) ClearCastCells(cast);
    if (!slot.shadow.view.isDefined || region.HasNoRows()) return CastDone;
    const RegionRect bounds = RegionGetBounds(region);
    const std::int32_t clipX0 = std::max(bounds.x0, 0), clipX1 = std::min(bounds.x1, cast.side);
    const std::int32_t clipY0 = std::max(bounds.y0, 0), clipY1 = std::min(bounds.y1, cast.side);
    if (clipX0 >= clipX1 || clipY0 >= clipY1) return CastDone;

    RenderParts& parts = slot.shadow.parts;
    const auto listed = ListEntries(partList);
    if (complement) MarkListedParts(parts, listed);
    const std::int32_t selectedCount =
        isEveryPart ? parts.Count() : static_cast<std::int32_t>(listed.size());
    const bool isTwoSample = cast.isTwoSample;
    // A one-sample cell keeps its nearest hit alone. Where that is a part chained for its size,
    // which may leave the cell's neighbours' centres beside it, a larger part behind it may be
    // what stands before a point between the centres, and no cell of the block may show it: the
    // ids behind such parts are kept as the cell's further ids.
    std::vector<std::uint8_t>& isBetween = slot.shadow.partsBetweenCentres;
    if (!isTwoSample && isBetween.size() < static_cast<std::size_t>(parts.Count())) {
        TranslateBadAlloc([&] { isBetween.resize(static_cast<std::size_t>(parts.Count()), 0); });
    }
    // Whether any part drawn so far, in this cast or an earlier one, is chained for its size:
    // until one is, the cells keep their nearest hits alone.
    bool isAnyBetween =
        !isTwoSample && std::find(isBetween.begin(), isBetween.end(), 1) != isBetween.end();
    const Vec3 origin = slot.shadow.view.origin;
    for (std::int32_t n = 0; n < selectedCount; ++n) {
        const std::int32_t index = isEveryPart ? n : listed[static_cast<std::size_t>(n)];
        if (index < 0 || index >= parts.Count()) continue;
        const RenderPart& record = parts.Part(index);
        if (complement && record.mark != 0) continue;
        if (record.visible == 0 || record.surfaceCount == 0) continue;
        const auto surfaces = parts.Surfaces(index);
        bool isLightInside = true;
        for (const Matrix4W& form : surfaces)
            isLightInside = isLightInside && FormAtLight(form, origin) < 0.0;
        if (isLightInside) return CastEyeInside;
        const bool isPlanesOnly = std::all_of(surfaces.begin(), surfaces.end(), IsPlaneForm);
        const std::uint32_t planesOutside = isPlanesOnly ? PlanesOutsideBits(surfaces, origin) : 0;

        LightMapCastPart part;
        part.silhouette = LightSilhouetteOf(record.bound, slot.shadow.view);
        const LightSilhouette& silhouette = part.silhouette;
        const SilhouetteConic& conic = silhouette.conic;
        const SilhouetteKind kind = silhouette.kind;
        part.isBetweenCentres = !isTwoSample && IsChainedBetweenCellCentres(silhouette, cast.side);
        if (!isTwoSample)
            isBetween[static_cast<std::size_t>(index)] = part.isBetweenCentres ? 1 : 0;
        isAnyBetween = isAnyBetween || part.isBetweenCentres;
        if (kind == SilhouetteKind::Hidden) continue;
        part.rowLow = clipY0;
        part.rowHigh = clipY1;
        part.columnLow = clipX0;
        part.columnHigh = clipX1;
        if (kind == SilhouetteKind::Ellipse) {
            ClipSpanToConic(part.rowLow, part.rowHigh, conic, true, silhouette.centreV);
            ClipSpanToConic(part.columnLow, part.columnHigh, conic, false, silhouette.centreU);
            if (part.rowLow >= part.rowHigh || part.columnLow >= part.columnHigh) continue;
        }
        // Read once: the cells' writes may not change them, but the compiler cannot know.
        const RenderContent::SlotTableView slots = render.content.CurrentSlotTable();
        part.groups = slots.table;
        part.groupCount = slots.entries;
        part.depthScale = slot.shadow.view.depthScale;
        part.viewU = slot.shadow.view.u;
        part.s = slot.shadow.view.scale;
        part.isBetween = &isBetween;
        const bool isNearestAlone =
            !isTwoSample && !isAnyBetween && slot.shadow.working.extraIds.entries.empty();
        if (!CastPartRowsAs(cast, part, isNearestAlone, surfaces, index, isPlanesOnly,
                            planesOutside, origin)) {
            return CastDepthOverflow;
        }
    }
    return CastDone;
}

}  // namespace

std::int32_t CastLightMapPass(QRender& render, std::int32_t light, const SpanRegion& region,
                              const std::int32_t* partList, bool complement) {
    render.shadowState.shadowTests.Forget();
    for (std::int32_t rerun = 0;; ++rerun) {
        const std::int32_t result = CastLightMapOnce(render, light, region, partList, complement,
                                                     rerun == LightMapMaxReruns);
        if (result != CastDepthOverflow) return result;
        HalveLightDepthScale(render, render.LightSlot(light).shadow);
    }
}

void ClearFlatMarks(std::int32_t side, const SpanRegion& region, LightMapCell* map) {
    const std::size_t stride = static_cast<std::size_t>(side);
    ForEachRun(region, 0, 0, side, side, [&](std::int32_t y, std::int32_t x0, std::int32_t x1) {
        LightMapCell* row = map + static_cast<std::size_t>(y) * stride;
        for (std::int32_t x = x0; x < x1; ++x) row[x].id &= ~LightMapFlat;
    });
}

void MarkFlatLightCells(std::int32_t side, const SpanRegion& region, LightMapCell* map) {
    const std::size_t stride = static_cast<std::size_t>(side);
    ForEachRun(region, 0, 0, side - 1, side - 1,
               [&](std::int32_t y, std::int32_t x0, std::int32_t x1) {
                   const std::size_t row = static_cast<std::size_t>(y) * stride;
                   for (std::int32_t x = x0; x < x1; ++x) {
                       const std::size_t at = row + static_cast<std::size_t>(x);
                       if (IsOneIdBlock(map, at, stride)) map[at].id |= LightMapFlat;
                   }
               });
}

bool IsTwoSampleMap(const QRender& render, const LightShadowMaps& maps) {
    return render.SamplesPerPixel() >= 2 && maps.working.map != nullptr &&
           maps.working.idPlane != nullptr;
}

std::uint32_t TileSlope(const LightMapCell* plane, std::int32_t side, std::int32_t tileX,
                        std::int32_t tileY) {
    const std::size_t stride = static_cast<std::size_t>(side);
    const std::int32_t x0 = tileX * LightTileSide, y0 = tileY * LightTileSide;
    const std::int32_t x1 = std::min(x0 + LightTileSide, side);
    const std::int32_t y1 = std::min(y0 + LightTileSide, side);
    std::int64_t slope = 0;
    const auto step = [&](const LightMapCell& a, const LightMapCell& b) {
        const std::uint32_t id = a.id & PixelIdMask;
        if (id == 0 || (b.id & PixelIdMask) != id) return;
        slope = std::max(slope, std::abs(static_cast<std::int64_t>(a.depth) - b.depth));
    };
    for (std::int32_t y = y0; y < y1; ++y) {
        const LightMapCell* row = plane + static_cast<std::size_t>(y) * stride;
        for (std::int32_t x = x0; x < x1; ++x) {
            if (x + 1 < side) step(row[x], row[x + 1]);
            if (y + 1 < side) step(row[x], row[x + static_cast<std::int32_t>(stride)]);
        }
    }
    return static_cast<std::uint32_t>(std::min<std::int64_t>(slope, 0xFFFFFFFFll));
}

void FillTileSlopes(std::int32_t side, const RegionRect& cells, const LightMapCell* map,
                    std::uint32_t* planes) {
    const std::size_t stride = static_cast<std::size_t>(side);
    const std::size_t planeCells = stride * stride;
    const std::int32_t tileX0 = std::max(cells.x0, 0) / LightTileSide;
    const std::int32_t tileY0 = std::max(cells.y0, 0) / LightTileSide;
    const std::int32_t tileX1 = (std::min(cells.x1, side) + LightTileSide - 1) / LightTileSide;
    const std::int32_t tileY1 = (std::min(cells.y1, side) + LightTileSide - 1) / LightTileSide;
    for (std::size_t sample = 0; sample < 2; ++sample) {
        const LightMapCell* plane = map + sample * planeCells;
        std::uint32_t* values = planes + sample * planeCells;
        for (std::int32_t ty = tileY0; ty < tileY1; ++ty) {
            for (std::int32_t tx = tileX0; tx < tileX1; ++tx) {
                const std::uint32_t slope = TileSlope(plane, side, tx, ty);
                // Two slopes must add up within 31 bits.
                const std::uint32_t value = slope >= 0x40000000u ? LightSlopeUnusable : slope + 1;
                const std::int32_t x0 = tx * LightTileSide;
                const std::int32_t x1 = std::min(x0 + LightTileSide, side);
                const std::int32_t y1 = std::min((ty + 1) * LightTileSide, side);
                for (std::int32_t y = ty * LightTileSide; y < y1; ++y) {
                    for (std::int32_t x = x0; x < x1; ++x) {
                        const std::size_t at =
                            static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x);
                        values[at] = (plane[at].id & PixelIdMask) == 0 ? 0 : value;
                    }
                }
            }
        }
    }
}

void MarkFlatLightCellsByDepth(std::int32_t side, const SpanRegion& region, LightMapCell* map,
                               const std::uint32_t* planes) {
    const std::size_t stride = static_cast<std::size_t>(side);
    const std::size_t planeCells = stride * stride;
    const LightMapCell* second = map + planeCells;
    ForEachRun(
        region, 0, 0, side - 1, side - 1, [&](std::int32_t y, std::int32_t x0, std::int32_t x1) {
            for (std::int32_t x = x0; x < x1; ++x) {
                const std::size_t at =
                    static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x);
                if (!IsOneIdBlock(map, at, stride)) continue;
                const std::size_t block[4] = {at, at + 1, at + stride, at + stride + 1};
                std::int64_t firstSlope = 0, secondSlope = 0;
                bool isUsable = true;
                for (const std::size_t c : block) {
                    const std::uint32_t a = planes[c], b = planes[planeCells + c];
                    isUsable =
                        isUsable && (a & LightSlopeUnusable) == 0 && (b & LightSlopeUnusable) == 0;
                    firstSlope = std::max<std::int64_t>(firstSlope, a);
                    secondSlope = std::max<std::int64_t>(secondSlope, b);
                }
                if (!isUsable) continue;
                // Several cells with further ids behind: the block is probed.
                std::int32_t withMore = 0;
                for (const std::size_t c : block) {
                    if ((map[c].id & LightMapMoreIds) != 0) ++withMore;
                }
                if (withMore > 2) continue;
                // The first surface stays in front of the second across the whole block.
                bool isSeparate = true;
                for (const std::size_t c : block) {
                    isSeparate =
                        isSeparate && static_cast<std::int64_t>(map[c].depth) - second[c].depth >=
                                          firstSlope + secondSlope;
                }
                if (isSeparate) map[at].id |= LightMapFlat;
            }
        });
}

void MarkLightMapFlat(const QRender& render, const LightShadowMaps& maps, LightMapCell* map,
                      std::uint32_t* planes, const SpanRegion& region) {
    const std::int32_t side = render.LightMapSide();
    if (!IsTwoSampleMap(render, maps) || planes == nullptr) {
        MarkFlatLightCells(side, region, map);
    } else {
        MarkFlatLightCellsByDepth(side, region, map, planes);
    }
    ClearFlatAroundSmallParts(render, maps, map);
}

void ClearFlatAroundSmallParts(const QRender& render, const LightShadowMaps& maps,
                               LightMapCell* map) {
    const std::size_t side = static_cast<std::size_t>(render.LightMapSide());
    const SmallPartChains& chains = maps.working.smallParts;
    if (chains.heads.size() != side * side) return;
    for (const std::int32_t marked : chains.markedCells) {
        const auto at = static_cast<std::size_t>(marked);
        if (at >= chains.heads.size() || chains.heads[at] < 0) continue;
        const std::size_t x = at % side, y = at / side;
        // The blocks that hold the cell: at it and up and left of it.
        for (std::size_t yy = y > 0 ? y - 1 : 0; yy <= y; ++yy) {
            for (std::size_t xx = x > 0 ? x - 1 : 0; xx <= x; ++xx) {
                map[yy * side + xx].id &= ~LightMapFlat;
            }
        }
    }
}

bool IsMarkingThinPartsInLightMaps(const QRender& render, const LightShadowMaps& maps) {
    return IsTwoSampleMap(render, maps) && render.edges.isRefined;
}

bool IsMarkingSmallPartsInLightMaps(const QRender&, const LightShadowMaps& maps) {
    return maps.working.map != nullptr;
}
