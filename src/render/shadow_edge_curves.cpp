#include "render/shadow_edge_curves.h"

#include "core/private_heap.h"
#include "core/quadric.h"
#include "render/edge_lines_internal.h"
#include "render/light_extra_ids.h"
#include "render/light_map_cast.h"
#include "render/q_render.h"
#include "render/ray_probe.h"
#include "render/small_parts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

// The parts a light's map shows near a pixel, gathered a light at a time. Kept from pixel to
// pixel and written over, given room at the first use. Throws KVOutOfMemoryException.
std::vector<PartIndex>& TheShadowParts() {
    thread_local std::vector<PartIndex> parts;
    if (parts.capacity() == 0) TranslateBadAlloc([] { GiveRoom(parts); });
    return parts;
}

}  // namespace

void BuildShadowEdgeCurves(const QRender& render, EdgeScratch& scratch, std::uint32_t lightBits,
                           const SampleCell& cell, double x, double y) {
    Vec3 p, g;
    if (!CellSurfacePoint(render, cell, x, y, p) || !SurfaceGradient(render, cell.pixel, p, g)) {
        return;
    }
    const double along = g.x * x + g.y * y + g.z;
    if (!(std::fabs(along) > 0.0)) return;
    const double focal = render.Level().focal;
    // The surface point's motion per screen pixel: along the ray's slope, with the depth
    // following the surface.
    const double dzx = -p.z * g.x / along, dzy = -p.z * g.y / along;
    const Vec3 px{(p.z + dzx * x) / focal, dzx * y / focal, dzx / focal};
    const Vec3 py{dzy * x / focal, (p.z + dzy * y) / focal, dzy / focal};
    const std::int32_t side = render.LightMapSide();
    const std::int32_t own = PixelPartIndex(cell.pixel);
    auto& parts = TheShadowParts();
    const bool isConvex =
        own < render.content.parts.Count() && IsConvexPart(render.content.parts.Surfaces(own));
    for (std::int32_t i = 0; i < render.ShadowLightCount(); ++i) {
        if ((lightBits & LightMaskLitBit(i)) == 0) continue;
        const RenderLightSlot& slot = render.LightSlot(i);
        const LightMapCell* map = scratch.pass.useBackupMaps ? slot.shadow.backupA.map.get()
                                                             : slot.shadow.working.map.get();
        if (map == nullptr || !slot.shadow.view.isDefined) continue;
        const Vec3 d{p.x - slot.source.position.x, p.y - slot.source.position.y,
                     p.z - slot.source.position.z};
        const double dg = d.x * g.x + d.y * g.y + d.z * g.z;
        // Behind the surface, or so nearly along it that the map says nothing useful.
        if (dg > 0.0) continue;
        if (dg * dg <
            0.0001 * (d.x * d.x + d.y * d.y + d.z * d.z) * (g.x * g.x + g.y * g.y + g.z * g.z)) {
            continue;
        }
        const auto& r = slot.shadow.view.lightFromView;
        const auto rows = [&r](const Vec3& v) {
            return Vec3{r[0] * v.x + r[1] * v.y + r[2] * v.z, r[3] * v.x + r[4] * v.y + r[5] * v.z,
                        r[6] * v.x + r[7] * v.y + r[8] * v.z};
        };
        const Vec3 l = rows(d);
        if (!(l.z > 0.0)) continue;
        const double u = l.x / l.z, v = l.y / l.z;
        const Vec3 lx = rows(px), ly = rows(py);
        const double s = slot.shadow.view.scale;
        const std::array<double, 4> transform{
            s * (lx.x - u * lx.z) / l.z, s * (ly.x - u * ly.z) / l.z, s * (lx.y - v * lx.z) / l.z,
            s * (ly.y - v * ly.z) / l.z};
        const double column = s * u + slot.shadow.view.u;
        const double row = s * v + slot.shadow.view.v;

        // The parts the map shows around the point, over the footprint carried onto the map
        // (a pixel's cells each way, which holds the filter's radius, and half a cell more;
        // at most six cells), read as the shadow test reads them: both samples' ids, the
        // further ids behind them and the thin parts chained at the cells (those of backup A
        // in a pass over a backup's cells), any of which may stand before a point between the
        // cell centres.
        const double reachU = std::min(std::fabs(transform[0]) + std::fabs(transform[1]), 6.0);
        const double reachV = std::min(std::fabs(transform[2]) + std::fabs(transform[3]), 6.0);
        if (!(column > -reachU - 1.0 && column < side + reachU + 1.0 && row > -reachV - 1.0 &&
              row < side + reachV + 1.0)) {
            continue;
        }
        const std::size_t planeCells =
            static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
        const SmallPartChains& chains = scratch.pass.useBackupMaps ? slot.shadow.backupA.smallParts
                                                                   : slot.shadow.working.smallParts;
        const bool hasChains = !chains.markedCells.empty() && chains.heads.size() == planeCells;
        const LightExtraIds& further = scratch.pass.useBackupMaps ? slot.shadow.backupA.extraIds
                                                                  : slot.shadow.working.extraIds;
        const bool isTwoSample = IsTwoSampleMap(render, slot.shadow);
        const bool hasFurther = !further.heads.empty();
        const std::int32_t partCount = slot.shadow.parts.Count();
        TranslateBadAlloc([&] {
            parts.clear();
            parts.push_back(own);
            const auto addPart = [&](std::uint32_t id) {
                const std::int32_t part = PixelPartIndex(id & PixelIdMask);
                if ((id & PixelIdMask) == 0 || part >= partCount) return;
                if (std::find(parts.begin(), parts.end(), part) == parts.end()) {
                    parts.push_back(part);
                }
            };
            const auto c0 =
                static_cast<std::int32_t>(std::max(std::floor(column - 0.5 - reachU), 0.0));
            const auto c1 =
                static_cast<std::int32_t>(std::min(std::floor(column + 0.5 + reachU), side - 1.0));
            const auto r0 =
                static_cast<std::int32_t>(std::max(std::floor(row - 0.5 - reachV), 0.0));
            const auto r1 =
                static_cast<std::int32_t>(std::min(std::floor(row + 0.5 + reachV), side - 1.0));
            // Neighbouring cells mostly show the same ids: an id just looked up in its plane
            // is listed already.
            std::uint32_t lastFirst = 0, lastSecond = 0;
            const auto visitCell = [&](std::size_t at) {
                const std::uint32_t first = map[at].id & PixelIdMask;
                if (first != lastFirst) {
                    addPart(first);
                    lastFirst = first;
                }
                if (isTwoSample) {
                    const std::uint32_t second = map[planeCells + at].id & PixelIdMask;
                    if (second != lastSecond) {
                        addPart(second);
                        lastSecond = second;
                    }
                }
                if (hasFurther && (map[at].id & LightMapMoreIds) != 0) {
                    ForEachExtraId(further, at, addPart);
                }
                if (hasChains) AddChainedParts(chains, at, partCount, parts, LightChainedParts);
            };
            const auto rowAt = [side](std::int32_t cr) {
                return static_cast<std::size_t>(cr) * static_cast<std::size_t>(side);
            };
            // The rows lie far apart in the map: their reads are begun together.
            for (std::int32_t cr = r0; cr <= r1; ++cr) {
                const LightMapCell* firstRow = map + rowAt(cr);
                __builtin_prefetch(firstRow + c0);
                __builtin_prefetch(firstRow + c1);
                if (isTwoSample) {
                    __builtin_prefetch(firstRow + planeCells + c0);
                    __builtin_prefetch(firstRow + planeCells + c1);
                }
            }
            if (hasChains) {
                for (std::int32_t cr = r0; cr <= r1; ++cr) {
                    for (std::int32_t cc = c0; cc <= c1; ++cc) {
                        visitCell(rowAt(cr) + static_cast<std::size_t>(cc));
                    }
                }
                return;
            }
            // Without chains, a cell adds a part only where an id differs from the one just
            // looked up in its plane or it lists further ids; any other cell adds nothing and
            // leaves the ids just looked up as they were, so the scan passes it by on its words
            // alone (in one plane: the id and the further-ids bit tested together against the
            // id just looked up, which has no such bit).
            const std::uint32_t moreMask = hasFurther ? LightMapMoreIds : 0u;
            for (std::int32_t cr = r0; cr <= r1; ++cr) {
                const LightMapCell* firstRow = map + rowAt(cr);
                const LightMapCell* secondRow = isTwoSample ? firstRow + planeCells : firstRow;
                std::int32_t cc = c0;
                while (true) {
                    const std::uint32_t seenFirst = lastFirst, seenSecond = lastSecond;
                    if (isTwoSample) {
                        while (cc <= c1 && (((firstRow[cc].id & PixelIdMask) ^ seenFirst) |
                                            ((secondRow[cc].id & PixelIdMask) ^ seenSecond) |
                                            (firstRow[cc].id & moreMask)) == 0) {
                            ++cc;
                        }
                    } else {
                        const std::uint32_t keep = PixelIdMask | moreMask;
                        while (cc <= c1 && (firstRow[cc].id & keep) == seenFirst) ++cc;
                    }
                    if (cc > c1) break;
                    visitCell(rowAt(cr) + static_cast<std::size_t>(cc));
                    ++cc;
                }
            }
        });
        if (own >= slot.shadow.parts.Count()) continue;
        // The parts' records and their solids in the lights' memo are read next, by
        // BuildEdgeCurvesIn and MarkMapPartsApart, and lie scattered (a crowd's parts are
        // thousands): their reads are begun together rather than one after another.
        const auto& memoLights = scratch.partSolids.lights;
        const MapPartSolidMemo::Solid* solids =
            static_cast<std::size_t>(i) < memoLights.size() &&
                    memoLights[static_cast<std::size_t>(i)].parts.size() >=
                        static_cast<std::size_t>(partCount)
                ? memoLights[static_cast<std::size_t>(i)].parts.data()
                : nullptr;
        for (const PartIndex part : parts) {
            __builtin_prefetch(&slot.shadow.parts.Part(part));
            if (solids != nullptr) __builtin_prefetch(solids + part);
        }
        const EdgeSpace space{slot.shadow.parts, s, &transform, slot.shadow.view.origin, i, own,
                              isConvex};
        BuildEdgeCurvesIn(render, space, scratch, parts, u, v);

        // The map's borders: past them the shadow test answers lit.
        const double borders[4] = {0.5 - column, side - 0.5 - column, 0.5 - row, side - 0.5 - row};
        for (std::int32_t k = 0; k < 4; ++k) {
            const double a = transform[k < 2 ? 0 : 2], b = transform[k < 2 ? 1 : 3];
            const double n = std::sqrt(a * a + b * b);
            if (!(n > 0.0) || !(std::fabs(borders[k]) < EdgeFilterRadius * n)) continue;
            EdgeLine line;
            line.depth = p.z;
            line.a = a / n;
            line.b = b / n;
            line.d = borders[k] / n;
            line.distance = std::fabs(line.d);
            line.kind = EdgeKindShadow;
            TranslateBadAlloc([&] { scratch.lines.push_back(line); });
        }
    }
}

bool WidenShadowMapReach(const QRender& render, const SampleCell& cell, double x, double y,
                         std::int32_t light, RegionRect& cells, bool* isProbed) {
    Vec3 p, g;
    if (!CellSurfacePoint(render, cell, x, y, p, isProbed)) return true;
    if (!SurfaceGradient(render, cell.pixel, p, g)) return false;
    const double along = g.x * x + g.y * y + g.z;
    if (!(std::fabs(along) > 0.0)) return false;
    const double focal = render.Level().focal;
    const double dzx = -p.z * g.x / along, dzy = -p.z * g.y / along;
    const Vec3 px{(p.z + dzx * x) / focal, dzx * y / focal, dzx / focal};
    const Vec3 py{dzy * x / focal, (p.z + dzy * y) / focal, dzy / focal};
    const RenderLightSlot& slot = render.LightSlot(light);
    if (!slot.shadow.view.isDefined) return false;
    const auto& r = slot.shadow.view.lightFromView;
    const auto rows = [&r](const Vec3& v) {
        return Vec3{r[0] * v.x + r[1] * v.y + r[2] * v.z, r[3] * v.x + r[4] * v.y + r[5] * v.z,
                    r[6] * v.x + r[7] * v.y + r[8] * v.z};
    };
    const Vec3 l = rows(Vec3{p.x - slot.source.position.x, p.y - slot.source.position.y,
                             p.z - slot.source.position.z});
    if (!(l.z > 0.0)) return false;
    const double u = l.x / l.z, v = l.y / l.z;
    const Vec3 lx = rows(px), ly = rows(py);
    const double s = slot.shadow.view.scale;
    // Map cells per pixel along the screen's axes, and the reach of a footprint (the filter
    // radius) about a point up to a pixel away, as the shadow edges and pieces read it.
    const double perU =
        std::fabs(s * (lx.x - u * lx.z) / l.z) + std::fabs(s * (ly.x - u * ly.z) / l.z);
    const double perV =
        std::fabs(s * (lx.y - v * lx.z) / l.z) + std::fabs(s * (ly.y - v * ly.z) / l.z);
    constexpr double MostCells = 24.0;
    const double reachU = (1.0 + 2.0 * EdgeFilterRadius) * perU;
    const double reachV = (1.0 + 2.0 * EdgeFilterRadius) * perV;
    if (!(reachU < MostCells && reachV < MostCells)) return false;
    const double column = s * u + slot.shadow.view.u;
    const double row = s * v + slot.shadow.view.v;
    const double side = render.LightMapSide();
    if (!(column > -MostCells && column < side + MostCells && row > -MostCells &&
          row < side + MostCells)) {
        return false;
    }
    const auto c0 = static_cast<std::int32_t>(std::floor(column - 1.0 - reachU));
    const auto c1 = static_cast<std::int32_t>(std::floor(column + 1.0 + reachU)) + 2;
    const auto r0 = static_cast<std::int32_t>(std::floor(row - 1.0 - reachV));
    const auto r1 = static_cast<std::int32_t>(std::floor(row + 1.0 + reachV)) + 2;
    RectInclude(cells, RegionRect{c0, r0, c1, r1});
    return true;
}
