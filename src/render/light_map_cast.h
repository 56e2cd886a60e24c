#pragma once

// The cast of a shadow light's map (light_map.h) and its flat marks: each cell's centre probed
// on the light's parts (light_probe.h), the nearest hits kept with their further ids, and the
// cells whose blocks show one surface marked flat, so that the shadow test reads them alone.

#include "core/matrix4.h"
#include "render/part_order.h"
#include "render/q_render.h"
#include "render/span_region.h"

#include <cstdint>

// The silhouette of a light-space bound (kept about view.origin) in the light's map: the conic
// in map cells about the cell point (centreU, centreV) (the map's centre, view.u and view.v, for
// parts kept about the light; the origin's direction for parts kept about it), as
// ClipSpanToConic and ClipRowToConic read it, and its kind.
struct LightSilhouette {
    SilhouetteConic conic;
    SilhouetteKind kind = SilhouetteKind::Unbounded;
    double centreU = 0.0;
    double centreV = 0.0;
};
LightSilhouette LightSilhouetteOf(const Matrix4W& bound, const LightMapView& view);

// Casts the light's parts into its working map over the region's cells (map rows and
// columns, clipped to the map). partList null: the region is cleared and every visible part
// is drawn; a list without complement: the listed parts are drawn over what the cells hold;
// with complement: the region is cleared and every visible part except the listed ones is
// drawn. A hit nearer than the light's depth scale can hold in 31 bits halves the scale
// (mapDepthScale) and every depth word of the light's maps, working and backups, and the cast
// runs again, as often as needed (up to 32 times; then such hits are held to 31 bits).
// Returns CastDone, or CastEyeInside when the light lies inside a visible part (every
// surface contains it; no further part is drawn). Polls for the user after every row
// (UserAbortRender passes).
std::int32_t CastLightMapPass(QRender& render, std::int32_t light, const SpanRegion& region,
                              const std::int32_t* partList, bool complement);

// Clears the flat mark of every cell of the region (clipped to the side x side map).
void ClearFlatMarks(std::int32_t side, const SpanRegion& region, LightMapCell* map);

// Marks flat every cell of the region (clipped to the map without its last row and column)
// whose right, lower and lower-right neighbours have its id.
void MarkFlatLightCells(std::int32_t side, const SpanRegion& region, LightMapCell* map);

// Two samples per pixel. The map then keeps the two nearest hits of each cell (the second
// one map further on), and beside each hit, in the light's 4-byte planes (idPlane), the
// depth slope of its 8x8 tile: one more than the largest change of the depth word between two
// neighbouring cells of one surface in that sample plane (TileSlope), 0 for an empty cell,
// LightSlopeUnusable for a change of 2^30 or more (two of them must add up in 31 bits). A block is
// then flat only where its surface stays in front of the second hits by more than both slopes (the
// point cannot lie on the surface behind), and the shadow test probes the second hits' parts as
// well.
inline constexpr std::int32_t LightTileSide = 8;
inline constexpr std::uint32_t LightSlopeUnusable = 0x80000000u;

// True when the light's maps keep two samples (the renderer's samples per pixel are two or
// more and the working map's planes exist).
bool IsTwoSampleMap(const QRender& render, const LightShadowMaps& maps);

// The largest change of the depth word between a cell of tile (tileX, tileY) and its right or
// lower neighbour (one past the tile included) showing the same surface, in one sample plane.
std::uint32_t TileSlope(const LightMapCell* plane, std::int32_t side, std::int32_t tileX,
                        std::int32_t tileY);

// Fills both sample planes' slope values of every cell of the tiles that meet cells.
void FillTileSlopes(std::int32_t side, const RegionRect& cells, const LightMapCell* map,
                    std::uint32_t* planes);

// Two samples: marks flat every cell of the region (clipped to the map without its last row
// and column) whose 2x2 block shows one surface first, with usable slopes in both planes, and
// whose first depth exceeds the second by at least the block's largest first slope plus its
// largest second slope, in each of the four cells.
void MarkFlatLightCellsByDepth(std::int32_t side, const SpanRegion& region, LightMapCell* map,
                               const std::uint32_t* planes);

// Marks flat the region's cells of map (the working map of maps or a backup, with its slope
// planes) by the rule of the light's samples, then clears the marks around thin parts.
void MarkLightMapFlat(const QRender& render, const LightShadowMaps& maps, LightMapCell* map,
                      std::uint32_t* planes, const SpanRegion& region);

// Small parts (small_parts.h) are marked in every light map (thin parts along their skeletons
// only with two samples and the pixel pass on, IsMarkingThinPartsInLightMaps), and parts whose
// silhouette holds at most one cell centre one way or the other at the cells it reaches. The shadow
// test then also probes up to LightChainedParts (shadow_block_parts.h) parts chained at each cell
// of its block (the working map's chains, or backup A's for a test of the backup, which complement
// renders mark again for the background), and no block with a marked cell is flat. A one-sample
// map keeps, among a cell's further ids (light_extra_ids.h), the parts not chained for their size
// that a part chained for it hides at the cell's centre, for the blocks to probe.
bool IsMarkingSmallPartsInLightMaps(const QRender& render, const LightShadowMaps& maps);
bool IsMarkingThinPartsInLightMaps(const QRender& render, const LightShadowMaps& maps);

// Clears the flat mark of every block of map that holds a cell marked in the working map's
// small-part chains.
void ClearFlatAroundSmallParts(const QRender& render, const LightShadowMaps& maps,
                               LightMapCell* map);
