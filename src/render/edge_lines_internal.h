#pragma once

// What the units of the boundary pixels' work share inside src/render: the space the boundary
// lines are looked for in, the renderer's surface groups, a cell's surface point and gradient
// (cell_surface.cpp), the pair search in a given space (edge_curves.cpp) and the integration of
// a footprint along two axes (integrate_across.cpp).

#include "core/vec3.h"
#include "render/edge_lines.h"
#include "render/q_render.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// Where the boundaries are looked for: the parts (in view space, or in a light's space), the
// pixels per normalised unit (the focal length, or a light map's scale), and for shadow
// boundaries the map-from-screen transform (row-major 2 x 2: map cells per screen pixel),
// which carries the lines found in map cells onto the screen.
struct EdgeSpace {
    const RenderParts& parts;
    double focal = 0.0;
    const std::array<double, 4>* transform = nullptr;
    // The light-space point a light's parts are kept about (LightMapView::origin); zero in view
    // space.
    Vec3 origin{};
    // The shadow light whose map this is (its slot); -1 in view space.
    std::int32_t light = -1;
    // In a light's map, the part whose points the lines are for (the pixel's own); -1 in view
    // space.
    PartIndex receiver = -1;
    // Whether that part is convex (IsConvexPart): it casts no shadow on itself.
    bool isReceiverConvex = false;
};

// Whether the part bounded by surfaces is convex: each surface a plane, or a quadric whose
// inside (where its form is not above 0) is an ellipsoid's, its quadratic block positive
// definite; the part, their insides' common part, is then convex too.
bool IsConvexPart(std::span<const Matrix4W> surfaces);

// Gives each of arrays, a unit's own per-pixel arrays at their first use, room for
// PixelArraysRoom entries. Throws std::bad_alloc.
template <typename... Arrays>
void GiveRoom(Arrays&... arrays) {
    (arrays.reserve(PixelArraysRoom), ...);
}

// The renderer's surface groups, as the probes read them.
inline SurfaceGroups GroupsOf(const QRender& render) {
    const RenderContent::SlotTableView slots = render.content.CurrentSlotTable();
    return SurfaceGroups{slots.table, slots.entries};
}

// The gradient of surface id (view space) at p; false when the id names no surface.
bool SurfaceGradient(const QRender& render, std::uint32_t id, const Vec3& p, Vec3& g);

// The surface point seen through the normalised point (x, y) of cell's surface: probed on its
// part, or at the depth its depth word gives. False when the cell shows no surface. With
// isProbed, tells whether the probe gave the point.
bool CellSurfacePoint(const QRender& render, const SampleCell& cell, double x, double y, Vec3& p,
                      bool* isProbed = nullptr);

// BuildEdgeCurves in a given space: the candidates' surfaces come from space.parts. The pairs of
// surfaces of one of ownTaken (parts whose own lines the caller took) are passed over; with
// partsApart (no two parts meet), so are the pairs of different parts and ownTaken's surfaces.
void BuildEdgeCurvesIn(const QRender& render, const EdgeSpace& space, EdgeScratch& scratch,
                       std::span<const PartIndex> parts, double x, double y,
                       std::span<const PartIndex> ownTaken = {}, bool partsApart = false);

// Fills scratch.patches with the footprint of the pixel at (x, y) cut along two axes: strips
// across u at the lines' crossings and at most 0.3 pixel apart, each weighted by the
// one-axis kernel, cut along v = u turned a quarter by the lines' crossings of its middle
// line; a patch takes the share of its strip that the kernel's profile along that line (a
// semicircle over the disc's chord) gives it, and a patch of under a hundredth of the kernel
// goes to a patch of the same surface beside it in its strip. With an outline width, the strips and
// patches are cut at the outline bands' edges too, and a patch within a band becomes part of it.
void IntegrateAcross(const QRender& render, EdgeScratch& scratch, std::span<const PartIndex> parts,
                     double x, double y, double ux, double uy, double outlineWidth);
