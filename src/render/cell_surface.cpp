#include "render/cell_surface.h"

#include "core/quadric.h"
#include "render/edge_curves.h"
#include "render/edge_lines_internal.h"
#include "render/q_render.h"
#include "render/ray_probe.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <new>

namespace {

// The surface point of part's surface seen through (x, y) as CellSurfacePoint finds it, the
// part and the cell's depth word checked.
void ProbeCellSurfacePoint(const QRender& render, const SampleCell& cell, std::int32_t part,
                           double x, double y, Vec3& p, bool& isProbed) {
    RayHit hit;
    double depth = render.Level().focal * render.castState.depthScale / cell.depth;
    isProbed = false;
    if (ProbeRay(render.content.parts.Surfaces(part), part, x, y, GroupsOf(render), hit) &&
        (hit.id & PixelIdMask) == (cell.pixel & PixelIdMask)) {
        depth = hit.depth;
        isProbed = true;
    }
    p = Vec3{x * depth, y * depth, depth};
}

// ProbeCellSurfacePoint through the memo's slot for everything it reads: the part's epoch, the
// cell's id and depth word, the point, the focal length and the depth scale. Without room for
// the memo or a part's copy, the point is probed.
void RememberedCellSurfacePoint(const QRender& render, const SampleCell& cell, std::int32_t part,
                                double x, double y, Vec3& p, bool& isProbed) {
    ViewLineMemo& memo = render.edgeScratch.viewLines;
    // The part's epoch as this pass found it already, else compared now.
    const auto at = static_cast<std::size_t>(part);
    std::uint32_t epoch = at < memo.copies.size() && memo.copies[at].checkedPass == memo.pass
                              ? memo.copies[at].epoch
                              : 0;
    try {
        if (memo.points.empty()) memo.points.resize(std::size_t{1} << ViewLineMemo::PointBits);
        if (epoch == 0) epoch = ViewLinePartEpoch(render, memo, part);
    } catch (const std::bad_alloc&) {
        ProbeCellSurfacePoint(render, cell, part, x, y, p, isProbed);
        return;
    }
    const auto key =
        ViewLineMemo::CellPoint::Of(x, y, render.Level().focal, render.castState.depthScale,
                                    cell.pixel & PixelIdMask, cell.depth);
    std::uint64_t hash = key.Hash();
    hash = (hash ^ hash >> 29) * 0xBF58476D1CE4E5B9ull;
    ViewLineMemo::SurfacePoint& entry =
        memo.points[static_cast<std::size_t>(hash >> (64 - ViewLineMemo::PointBits))];
    if (entry.epoch != epoch || !(entry.key == key)) {
        ProbeCellSurfacePoint(render, cell, part, x, y, entry.p, entry.isProbed);
        entry.key = key;
        entry.epoch = epoch;
    }
    p = entry.p;
    isProbed = entry.isProbed;
}

}  // namespace

// The surface point seen through the normalised point (x, y) of cell's surface: probed on its
// part, or at the depth its depth word gives. False when the cell shows no surface. With
// isProbed, tells whether the probe gave the point. In a pass that keeps the background's
// pixels, the points are taken from the view-line memo where everything they read is as it was.
bool CellSurfacePoint(const QRender& render, const SampleCell& cell, double x, double y, Vec3& p,
                      bool* isProbed) {
    if (isProbed != nullptr) *isProbed = false;
    const std::int32_t part = PixelPartIndex(cell.pixel);
    if (part < 0 || part >= render.content.parts.Count() || cell.depth <= 0) return false;
    bool probed = false;
    if (render.edgeScratch.pass.remembersSurfacePoints) {
        RememberedCellSurfacePoint(render, cell, part, x, y, p, probed);
    } else {
        ProbeCellSurfacePoint(render, cell, part, x, y, p, probed);
    }
    if (isProbed != nullptr) *isProbed = probed;
    return true;
}

// The gradient of surface id (view space) at p; false when the id names no surface.
bool SurfaceGradient(const QRender& render, std::uint32_t id, const Vec3& p, Vec3& g) {
    const std::int32_t part = PixelPartIndex(id);
    if (part < 0 || part >= render.content.parts.Count()) return false;
    const auto surfaces = render.content.parts.Surfaces(part);
    const auto surface = static_cast<std::size_t>(PixelSurface(id));
    if (surface >= surfaces.size()) return false;
    const auto& e = surfaces[surface].m;
    g = Vec3{e[1], e[2], e[3]};
    if (!IsPlaneForm(surfaces[surface])) {
        g.x += e[5] * p.x + e[6] * p.y + e[7] * p.z;
        g.y += e[6] * p.x + e[10] * p.y + e[11] * p.z;
        g.z += e[7] * p.x + e[11] * p.y + e[15] * p.z;
    }
    return true;
}

void SurfaceDepthSlopes(const QRender& render, const SampleCell& cell, double x, double y,
                        std::int32_t& slopeX, std::int32_t& slopeY) {
    slopeX = 0;
    slopeY = 0;
    Vec3 p, g;
    if (!CellSurfacePoint(render, cell, x, y, p) || !SurfaceGradient(render, cell.pixel, p, g)) {
        return;
    }
    // Along the ray (x, y, 1) the surface's depth z changes by -z g_x / (g . (x, y, 1)) per unit
    // of x; the depth word focal x scale / z by scale g_x / (z (g . (x, y, 1))) per pixel.
    const double along = p.z * (g.x * x + g.y * y + g.z);
    if (!(std::fabs(along) > 0.0)) return;
    const auto clamped = [](double v) {
        return static_cast<std::int32_t>(std::clamp(v, -2147483647.0, 2147483647.0));
    };
    slopeX = clamped(render.castState.depthScale * g.x / along);
    slopeY = clamped(render.castState.depthScale * g.y / along);
}
