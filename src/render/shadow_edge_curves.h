#pragma once

// The shadow boundaries near a boundary pixel: where the light maps' parts hide one another as
// a shadow light sees them, found in the light's space and carried back to the screen; and the
// light map cells a boundary pixel may read through its surface.

#include "render/edge_lines.h"
#include "render/span_region.h"

#include <cstdint>

class QRender;
struct SampleCell;

// Appends to scratch.lines the shadow boundaries (kind 1) near the pixel at normalised point
// (x, y) whose cell shows a surface, for each shadow light whose lit bit (0x80000000 >> i) is
// in lightBits and that the surface faces: the surface point is carried onto the light's map
// (the working map, or backup A with scratch.useBackupMaps), the boundaries among the parts
// the map names around it (as the shadow test reads a cell: the ids of its samples, the
// further ids behind them and its chained thin parts) are found in the light's space and
// carried back to the screen by
// the map's local transform, and the map's borders near the point are added (past them
// every point is lit). Throws KVOutOfMemoryException.
void BuildShadowEdgeCurves(const QRender& render, EdgeScratch& scratch, std::uint32_t lightBits,
                           const SampleCell& cell, double x, double y);

// Widens cells (map columns and rows, end exclusive) by the light map cells of shadow light
// light that a boundary pixel's shadow edges and shadow tests may read through the surface of
// cell seen along the normalised point (x, y): its surface point carried onto the map and the
// cells within the reach of a footprint grown by a pixel about it, with the 2x2 block each
// shadow test reads. A cell without a surface widens nothing. False when the reach has no
// bound worth keeping (the point beside or behind the map's face, the surface along the ray,
// or a footprint spread over many cells). With isProbed, tells whether the surface point was
// the probe's along (x, y) (not the cell's depth word): then any cell of the same surface with
// a depth gives the same answer and the same cells at (x, y).
bool WidenShadowMapReach(const QRender& render, const SampleCell& cell, double x, double y,
                         std::int32_t light, RegionRect& cells, bool* isProbed = nullptr);
