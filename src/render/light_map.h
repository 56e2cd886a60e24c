#pragma once

// Shadow light maps: one id map per shadow light. The scene is seen from the light onto one
// face of a cube around it, the face that looks towards the shadow centre; each map cell keeps
// which surface the light sees through the cell's centre (a PixelWord id) and its depth word.
// A point is lit when the map says that its own surface is what the light sees there, or, near
// id boundaries, when an exact ray from the light meets nothing nearer than the point.
//
// The face. With d = light - shadow centre, the depth axis is the largest component of d (ties
// go to x, then y) and the face looks against it; axis codes 0..5 name z-, z+, x-, x+, y-, y+
// by the sign of d's component. In the light's space the face looks along +z, so a light-space
// point (x, y, z) lies at u = x / z, v = y / z with depth z.
//
// The map's window. Seen from the light, the shadow sphere spans slopes [lower, upper] along
// each face axis (LightFrustumSlopes); the larger span fills the map's N - 1 cells, and the
// window is centred on the light's view axis: cell column = floor(s u + ou) with
// ou = (N - 1) / 2 - s (lower + upper) / 2, likewise the row. Cells are cast through their
// centres, so the map is the camera casting pass with focal length s and centre (ou, ov).
//
// Flat cells. A cell whose right, lower and lower-right neighbours show the same id is marked
// flat (LightMapFlat): a point there is lit exactly when its own id is that id, one read. The
// shadow test reads the 2x2 block whose cell centres surround the point, the block at cell
// floor(s u + ou - 1/2), floor(s v + ov - 1/2); a block that leaves the map answers lit.

#include "render/q_render.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// LightMapCell id bits besides the id: flat, and empty.
inline constexpr std::uint32_t LightMapFlat = 0x40000000u;

// The slopes, seen from a light at distance a along an axis and offset b across it, of the
// two tangents to a sphere of radius r: true with upper = (t + s) / (1 - s t) and lower =
// (s - t) / (1 + s t), s = -b / a, t = r / sqrt(a^2 + b^2 - r^2), while the half-cone stays
// below about 75 degrees; otherwise false with upper = (r - b) / a and lower = -(b + r) / a.
bool LightFrustumSlopes(double a, double b, double r, double& upper, double& lower);

// Sets up shadow light light's view of the renderer's shadow sphere (the slot's shadow.view,
// with its axis code) for the current map side, and carries every part into the light's space
// (shadow.parts). A degenerate view (the light at the centre) clears view.isDefined. Throws
// KVOutOfMemoryException.
void SetupLightView(QRender& render, std::int32_t light);

// Carries the listed parts (count-prefixed part indices; null for every part) into light's
// space with the view SetupLightView made. Throws KVOutOfMemoryException.
void TransformPartsToLight(QRender& render, std::int32_t light, const std::int32_t* partList);

// The light maps of a whole frame: for each shadow light its view, the whole map cast (zeroed
// when the light lies inside a visible part) and marked flat; the light's change cells become the
// whole map. Nothing without shadows. Throws KVOutOfMemoryException; UserAbortRender passes.
void RenderLightMaps(QRender& render);

// True when the renderer draws shadows: shadows on, no flat preview, at least one shadow
// light and its map allocated.
bool ShadowsActive(const QRender& render);

// The light-map budget. A map's side follows the frame's width (the shadow density is map cells
// per pixel along it), so its cells grow with the width squared: a frame 8192 pixels wide and 8
// high would ask 10240 x 10240 cells of each shadow light at the default density. The light maps
// of one renderer are held to this many bytes, counted at LightMapCellBytes a cell for each
// shadow light; a sizing whose maps would pass it casts them at the largest side that fits
// instead, and the renderer tells that once (TakeLightMapBudgetNotice). The budget holds the
// player's window up to 1920 x 1200 at density 1.25 with three shadow lights. Each renderer has a
// budget of its own, so that no view's picture depends on which other views exist.
inline constexpr std::size_t LightMapBudgetBytes = std::size_t{704} << 20;

// The bytes one map cell comes to hold for each shadow light of a renderer with samples samples
// per pixel (1 or 2), with or without the dependency lists: the cells (and with two samples the
// id planes) of the working map and of the first backup set's, the dependency lists' head, the
// thin parts' chain heads of the working map, of its former chains and of the backup, the further
// ids' heads of the working map and of the backup, and the changed cells' mark: 41 bytes with one
// sample and the lists. The lists' entries grow with the pixels tested, not with the map, and a
// second backup set comes only with a scene part list, which no program sets.
std::size_t LightMapCellBytes(std::int32_t samples, bool withDependents);

// The side of lights shadow lights' maps (at least one light) at cellBytes a cell each within the
// light-map budget: askedSide when its maps fit, else the largest side whose maps do, at least 4.
std::int32_t LightMapSideWithinBudget(std::int32_t askedSide, std::size_t cellBytes,
                                      std::int32_t lights);

// What a person is told of the renderer's light maps cast coarser than their density asks, to
// hold them to the light-map budget (QRender::lightMapBudget), once a renderer: "light maps of
// S x S cells (shadow density D on a frame W pixels wide) for N shadow lights would pass the
// light-map budget of B MiB; they are cast at s x s cells (density d)". Empty when nothing was cut
// or it was told. Throws std::bad_alloc.
std::optional<std::string> TakeLightMapBudgetNotice(QRender& render);
