#include "render/cell_surface.h"

#include "core/quadric.h"
#include "render/edge_lines_internal.h"
#include "render/q_render.h"
#include "render/ray_probe.h"

#include <algorithm>
#include <cmath>

// The surface point seen through the normalised point (x, y) of cell's surface: probed on its
// part, or at the depth its depth word gives. False when the cell shows no surface. With
// isProbed, tells whether the probe gave the point.
bool CellSurfacePoint(const QRender& render, const SampleCell& cell, double x, double y, Vec3& p,
                      bool* isProbed) {
    if (isProbed != nullptr) *isProbed = false;
    const std::int32_t part = PixelPartIndex(cell.pixel);
    if (part < 0 || part >= render.content.parts.Count() || cell.depth <= 0) return false;
    RayHit hit;
    double depth = render.Level().focal * render.castState.depthScale / cell.depth;
    if (ProbeRay(render.content.parts.Surfaces(part), part, x, y, GroupsOf(render), hit) &&
        (hit.id & PixelIdMask) == (cell.pixel & PixelIdMask)) {
        depth = hit.depth;
        if (isProbed != nullptr) *isProbed = true;
    }
    p = Vec3{x * depth, y * depth, depth};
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
