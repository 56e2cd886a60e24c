#include "render/edge_pixel.h"

#include "core/private_heap.h"
#include "core/quadric.h"
#include "render/background_shade.h"
#include "render/convex_part_edges.h"
#include "render/drag_picture.h"
#include "render/edge_lines_internal.h"
#include "render/light_bits_at_point.h"
#include "render/light_layer_resolve.h"
#include "render/light_map.h"
#include "render/q_render.h"
#include "render/ray_probe.h"
#include "render/span_shade.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <type_traits>
#include <vector>

static_assert(EdgeLayerSlots == 1 + static_cast<std::size_t>(RenderLightSlotCount));

namespace {

// The nearest hit among the parts along (x, y, 1), with the renderer's surface groups. Inline:
// every piece of a footprint cut along one axis is probed through it.
[[gnu::always_inline]] inline RayHit ProbeParts(const QRender& render, const SurfaceGroups& groups,
                                                std::span<const PartIndex> parts, double x,
                                                double y) {
    RayHit hit;
    for (const std::int32_t part : parts)
        ProbeRay(render.content.parts.Surfaces(part), part, x, y, groups, hit);
    return hit;
}

// With outlines, a pixel's pieces along its axis as probed, and the surface segments and outline
// bands RegroupForOutlines makes of them, read at once by CutFootprint. Kept from pixel to pixel
// and written over; given room for a pixel of many lines at the first use, so that a drag's
// step that meets a few more lines than any pixel before does not allocate.
struct OutlinePieces {
    std::vector<EdgePiece> probed;
    std::vector<EdgePiece> regrouped;
};

// This thread's pieces, given their room at the first call. Throws std::bad_alloc.
OutlinePieces& TheOutlinePieces() {
    thread_local OutlinePieces pieces;
    if (pieces.probed.capacity() == 0) GiveRoom(pieces.probed, pieces.regrouped);
    return pieces;
}

// Regroups the pieces probed along the axis into surface segments and outline bands of the
// outline width.
void RegroupForOutlines(const QRender& render, EdgeScratch& scratch, OutlinePieces& outline,
                        double ux, double uy, double x, double y) {
    const double width = render.edges.outlineWidth;
    const double r = EdgeFilterRadius;
    const auto& crossings = scratch.crossings;
    const auto& pieces = outline.probed;
    auto& ends = scratch.bandEnds;
    ends.clear();
    bool startsInBand = false;
    bool isFirst = true;
    for (std::size_t k = 0; k < crossings.size(); ++k) {
        if (pieces[k].id == pieces[k + 1].id) continue;
        const double lo = crossings[k].t - width / 2.0;
        const double hi = crossings[k].t + width / 2.0;
        if (isFirst) {
            isFirst = false;
            if (lo <= -r) {
                startsInBand = true;
            } else {
                ends.push_back(lo);
            }
            if (hi >= r) break;
            ends.push_back(hi);
        } else if (ends.empty() || lo > ends.back()) {
            ends.push_back(lo);
            if (hi >= r) break;
            ends.push_back(hi);
        } else {
            if (hi >= r) {
                ends.pop_back();
                break;
            }
            ends.back() = hi;
        }
    }
    auto& out = outline.regrouped;
    out.clear();
    const double focal = render.Level().focal;
    for (std::size_t k = 0; k <= ends.size(); ++k) {
        const double lo = k == 0 ? -1e100 : ends[k - 1];
        const double hi = k == ends.size() ? 1e100 : ends[k];
        const bool isBand = ((k & 1) != 0) != startsInBand;
        if (isBand) {
            double depth = 1e100;
            for (const EdgeCrossing& c : crossings) {
                if (c.kind == EdgeKindSurface && c.t > lo && c.t < hi)
                    depth = std::min(depth, c.depth);
            }
            out.push_back(EdgePiece{lo, hi, EdgeOutlineBand, depth});
            continue;
        }
        if (render.shade.drawStyle >= 1) {
            // The piece just before the first crossing between different surfaces past hi.
            std::size_t taken = pieces.size() - 1;
            for (std::size_t c = 0; c < crossings.size(); ++c) {
                if (pieces[c].id != pieces[c + 1].id && crossings[c].t > hi) {
                    taken = c;
                    break;
                }
            }
            out.push_back(EdgePiece{lo, hi, pieces[taken].id, pieces[taken].depth});
        } else {
            const double segmentLo = std::max(lo, -r);
            const double segmentHi = std::min(hi, r);
            for (const EdgePiece& piece : pieces) {
                const double pl = std::max(piece.lo, segmentLo);
                const double ph = std::min(piece.hi, segmentHi);
                if (pl < ph) out.push_back(EdgePiece{pl, ph, piece.id, piece.depth});
            }
        }
    }
    // Each surface piece takes its depth at its own midpoint, from its own part.
    const SurfaceGroups groups = GroupsOf(render);
    for (EdgePiece& piece : out) {
        if (piece.id == 0 || piece.id == EdgeOutlineBand) continue;
        const double m = 0.5 * (std::max(piece.lo, -r) + std::min(piece.hi, r));
        RayHit hit;
        const std::int32_t part = PixelPartIndex(piece.id);
        if (ProbeRay(render.content.parts.Surfaces(part), part, x + m * ux / focal,
                     y + m * uy / focal, groups, hit)) {
            piece.depth = hit.depth;
            piece.id = hit.id;
        }
    }
}

// Where the pieces of one pixel are shaded from: the frame's sample buffer (current level, with
// its border) and the pixel's cell in it, whether the surfaces seen take their light masks from
// the cells (no shadows), and the pixel itself.
struct PieceShading {
    const SampleCell* cells = nullptr;
    std::size_t cellIndex = 0;
    bool readsCells = false;
    EdgePixelPoint pixel;
};

// The light bits of surface id seen at depth along (x, y, 1). With shadows, worked out at the
// point: each light the surface faces sets its evaluate bit, and its lit bit too when it has
// no map or its shadow test finds the point lit, so each piece of a pixel that a shadow edge
// crosses is lit or shadowed as it is. Without (from.readsCells), those of a cell nearby that
// shows the same surface, else whether the point faces each light, as the casting pass sets them.
// Inline: every piece of an integrated pixel takes its mask through it.
[[gnu::always_inline]] inline std::uint32_t EdgeLightMask(QRender& render,
                                                          const EdgeScratch& scratch,
                                                          const PieceShading& from,
                                                          std::uint32_t id, double x, double y,
                                                          double depth) {
    if (from.readsCells) {
        const std::ptrdiff_t w = render.Level().cellStride;
        const std::ptrdiff_t offsets[5] = {0, 1, -1, w, -w};
        for (std::int32_t s = 0; s < render.SamplesPerPixel(); ++s) {
            const SampleCell* plane =
                from.cells + render.PlaneCells() * static_cast<std::size_t>(s);
            for (const std::ptrdiff_t o : offsets) {
                const SampleCell& c = plane[static_cast<std::ptrdiff_t>(from.cellIndex) + o];
                if ((c.pixel & PixelIdMask) == (id & PixelIdMask)) return c.lightMask;
            }
        }
    }
    const Vec3 p{x * depth, y * depth, depth};
    Vec3 g;
    if (!SurfaceGradient(render, id, p, g)) return 0;
    return LightBitsAtPoint(render, id, p, g, scratch.pass.useBackupMaps,
                            &render.shadowState.shadowTests);
}

// Shades cell at (x, y) of pixel (column, row); with layers, also its layer values. Inline:
// every piece of an integrated pixel is shaded through it.
[[gnu::always_inline]] inline ShadedValue ShadeCellAt(QRender& render, const EdgeScratch& scratch,
                                                      const SampleCell& cell, double x, double y,
                                                      std::int32_t column, std::int32_t row,
                                                      SampleLayers* layers) {
    if (SampleShader* shader = scratch.pass.shader) {
        if (layers != nullptr) return shader->ShadeLayers(cell, x, y, column, row, *layers);
        return shader->Shade(cell, x, y, column, row);
    }
    if (layers != nullptr) return ShadeSamplePointLayers(render, cell, x, y, column, row, *layers);
    return ShadeSamplePoint(render, cell, x, y, column, row);
}

// The depth word of a surface at depth along the view ray.
std::int32_t DepthWordOf(const QRender& render, double depth) {
    const double word = render.Level().focal * render.castState.depthScale / depth;
    const std::int32_t w = word >= 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(word);
    return w <= 0 ? 1 : w;
}

// What the probe saw at one piece's midpoint (x, y), as a cell: its surface, depth word and
// light mask; the background's empty cell where it saw no surface. Inline: every piece of an
// integrated pixel is made a cell through it.
[[gnu::always_inline]] inline SampleCell PieceCell(QRender& render, const EdgeScratch& scratch,
                                                   const EdgePiece& piece, const PieceShading& from,
                                                   double x, double y) {
    SampleCell cell;
    if (piece.id != 0 && piece.depth < 1e99) {
        cell.pixel = piece.id;
        cell.depth = DepthWordOf(render, piece.depth);
        cell.lightMask = EdgeLightMask(render, scratch, from, piece.id, x, y, piece.depth);
    }
    return cell;
}

// Shades one piece's midpoint (x, y): what the probe saw there, as cell; with layers, also its
// layer values. Inline: every piece of an integrated pixel is shaded through it.
[[gnu::always_inline]] inline ShadedValue ShadePiece(QRender& render, const EdgeScratch& scratch,
                                                     const EdgePiece& piece,
                                                     const PieceShading& from, double x, double y,
                                                     SampleLayers* layers, SampleCell& cell) {
    cell = PieceCell(render, scratch, piece, from, x, y);
    return ShadeCellAt(render, scratch, cell, x, y, from.pixel.column, from.pixel.row, layers);
}

// Shades the pixel's own cell (its surface, depth and light mask as cast) at the pixel centre,
// as cell: the background where it shows no surface.
ShadedValue ShadeOwnCell(QRender& render, const EdgeScratch& scratch, const SampleCell& own,
                         const PieceShading& from, SampleLayers* layers, SampleCell& cell) {
    cell = SampleCell{};
    if ((own.pixel & PixelIdMask) != 0) {
        cell = own;
        cell.pixel &= PixelIdMask;
    }
    return ShadeCellAt(render, scratch, cell, from.pixel.x, from.pixel.y, from.pixel.column,
                       from.pixel.row, layers);
}

// std::clamp(std::floor(t), 0.0, 255.0) as an integer, without the floor: from 1 up to 255
// truncation is the floor; below 1 the floor is at most 0, from 255 up at least 255.
std::uint32_t FloorToByte(double t) {
    if (!(t >= 1.0)) return 0;
    if (t >= 255.0) return 255;
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(t));
}

}  // namespace

bool ShadowEdgesMeet(std::span<const EdgeLine> lines, double boundaryReach) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const EdgeLine& p = lines[i];
        if (p.kind != EdgeKindShadow || !(std::fabs(p.d) < EdgeFilterRadius)) continue;
        for (std::size_t j = 0; j < lines.size(); ++j) {
            const EdgeLine& q = lines[j];
            // Each pair of shadow edges once; every surface boundary.
            const double reach = q.kind == EdgeKindSurface ? boundaryReach : EdgeFilterRadius;
            if ((q.kind == EdgeKindShadow && j <= i) || !(std::fabs(q.d) < reach)) continue;
            // More than about 6 degrees apart.
            if (std::fabs(p.a * q.b - p.b * q.a) > 0.1) return true;
        }
    }
    return false;
}

namespace {

// The integration axis through the pixel centre: a unit direction in pixels.
struct EdgeAxis {
    double ux = 1.0;
    double uy = 0.0;
};

// How far the pieces along the axis reach about the pixel centre (pixels): the kernel's filter
// radius, and for the surface boundaries, with outlines, that radius grown by the band about them.
struct EdgeReach {
    double filter = EdgeFilterRadius;
    double outline = EdgeFilterRadius;
};

// The axis: the sum of the lines' normals, each turned to agree with the sum so far (the
// lines are turned with it).
EdgeAxis AxisOfLines(std::span<EdgeLine> lines) {
    double sx = 0.0, sy = 0.0;
    for (EdgeLine& line : lines) {
        if (line.a * sx + line.b * sy < 0.0) {
            line.a = -line.a;
            line.b = -line.b;
            line.d = -line.d;
        }
        sx += line.a;
        sy += line.b;
    }
    EdgeAxis axis;
    if (lines.size() == 1) {
        // A lone line's own normal: no root to wait on, the pixel's most common case.
        axis.ux = lines[0].a;
        axis.uy = lines[0].b;
        return axis;
    }
    const double length = std::sqrt(sx * sx + sy * sy);
    if (lines.size() > 1 && length > 0.0) {
        axis.ux = sx / length;
        axis.uy = sy / length;
    }
    return axis;
}

// Sets crossings to where the lines within reach cross the axis, in order along it. Without
// outline bands (the outline reach is the filter's), a line past EdgeSliverShare of the radius
// cuts nothing.
void CrossAxis(std::span<const EdgeLine> lines, EdgeAxis axis, EdgeReach reach,
               std::vector<EdgeCrossing>& crossings) {
    crossings.clear();
    for (const EdgeLine& line : lines) {
        const double s = line.a * axis.ux + line.b * axis.uy;
        const double r = line.kind == EdgeKindSurface ? reach.outline : reach.filter;
        const double cutReach = reach.outline == reach.filter ? EdgeSliverShare * r : r;
        if (!(std::fabs(line.d) < std::fabs(s) * cutReach)) continue;
        // Put in place by insertion from the end: after those of equal t, a pixel's few
        // crossings come mostly in order.
        const EdgeCrossing c{line.d / s, line.depth, line.kind};
        crossings.push_back(c);
        std::size_t at = crossings.size() - 1;
        for (; at > 0 && crossings[at - 1].t > c.t; --at) crossings[at] = crossings[at - 1];
        crossings[at] = c;
    }
}

// Cuts the axis from -reach.outline to reach.outline at the crossings into pieces, each with
// what the probe at its midpoint (u, v) sees among the parts, and hands each to take(piece, u,
// v) in order. A piece past a silhouette edge of the pixel's one part (past, when given) misses
// it unprobed.
template <typename Take>
void ProbePieces(const QRender& render, std::span<const PartIndex> parts,
                 const EdgeScratch& scratch, const PixelSilhouettes* past,
                 std::span<const EdgeCrossing> cuts, EdgeAxis axis, EdgeReach reach, double x,
                 double y, Take&& take) {
    const double focal = render.Level().focal;
    const SurfaceGroups groups = GroupsOf(render);
    for (std::size_t k = 0; k <= cuts.size(); ++k) {
        const double lo = k == 0 ? -reach.outline : cuts[k - 1].t;
        const double hi = k == cuts.size() ? reach.outline : cuts[k].t;
        const double m = 0.5 * (lo + hi);
        const double u = x + m * axis.ux / focal, v = y + m * axis.uy / focal;
        const RayHit hit = past != nullptr && MissesPastSilhouette(scratch, *past, u, v)
                               ? RayHit{}
                               : ProbeParts(render, groups, parts, u, v);
        take(EdgePiece{lo, hi, hit.id, hit.depth}, u, v);
    }
}

// Sets patches to the pieces held to the filter's reach along the axis (the first and last
// reaching its ends), each weighted by the one-axis kernel and shaded at its middle.
void PatchesAlongAxis(std::span<const EdgePiece> pieces, EdgeAxis axis, double focal, double x,
                      double y, std::vector<EdgePatch>& patches) {
    const double r = EdgeFilterRadius;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const EdgePiece& piece = pieces[k];
        const double lo = k == 0 ? -r : std::clamp(piece.lo, -r, r);
        const double hi = k + 1 == pieces.size() ? r : std::clamp(piece.hi, -r, r);
        const double m = 0.5 * (lo + hi);
        patches.push_back(EdgePatch{EdgeKernelWeight(lo, hi), x + m * axis.ux / focal,
                                    y + m * axis.uy / focal, piece});
    }
}

// Fills scratch.patches with the pixel's footprint cut by scratch.lines (which are turned to
// the axis): along one axis, or along two (isAcrossBoth set) where shadow edges meet another
// edge. False when nothing was cut.
bool CutFootprint(const QRender& render, EdgeScratch& scratch, std::span<const PartIndex> parts,
                  double x, double y, bool& isAcrossBoth) {
    const double focal = render.Level().focal;
    const bool isOutlined = render.shade.drawStyle != 0;
    EdgeReach reach;
    if (isOutlined) reach.outline = EdgeFilterRadius + 0.5 * render.edges.outlineWidth;
    if (!isOutlined) {
        // Without outline bands a line past EdgeSliverShare of the radius cuts nothing: not
        // along one axis (CrossAxis), and not along two either, where it would only cut a
        // sliver off every strip it crosses.
        std::erase_if(scratch.lines, [](const EdgeLine& line) {
            return !(std::fabs(line.d) < EdgeSliverShare * EdgeFilterRadius);
        });
    }
    const std::span<EdgeLine> lines = scratch.lines;
    const EdgeAxis axis = AxisOfLines(lines);
    // Where a shadow edge meets another shadow edge, a surface boundary or the outline band
    // along one, the footprint is integrated along both axes. The flat styles show no shadows:
    // their bands are laid along the one axis.
    const bool hasBands = isOutlined && std::any_of(lines.begin(), lines.end(), [](const auto& l) {
                              return l.kind == EdgeKindSurface;
                          });
    const bool isAcross = !(hasBands && render.shade.drawStyle > 0) &&
                          ShadowEdgesMeet(lines, hasBands ? reach.outline : reach.filter);
    bool isCut = true;
    TranslateBadAlloc([&] {
        CrossAxis(lines, axis, reach, scratch.crossings);
        scratch.patches.clear();
        const std::span<const EdgeCrossing> cuts = scratch.crossings;
        const PixelSilhouettes* past = SilhouettesOf(scratch, parts, x, y);
        if (isOutlined) {
            OutlinePieces& outline = TheOutlinePieces();
            auto& pieces = outline.probed;
            pieces.clear();
            ProbePieces(render, parts, scratch, past, cuts, axis, reach, x, y,
                        [&](const EdgePiece& piece, double, double) { pieces.push_back(piece); });
            RegroupForOutlines(render, scratch, outline, axis.ux, axis.uy, x, y);
            isCut = !outline.regrouped.empty();
            if (!isCut) return;
            if (!isAcross) {
                PatchesAlongAxis(outline.regrouped, axis, focal, x, y, scratch.patches);
                return;
            }
        } else if (!isAcross) {
            // Without outline bands the pieces reach the filter's ends and their cuts lie within
            // it: each is a patch, shaded where it was probed, weighted by the one-axis kernel
            // between its ends (each cut's integral worked out once, for the pieces either side).
            double below = EdgeKernelIntegral(-1.0);
            ProbePieces(render, parts, scratch, past, cuts, axis, reach, x, y,
                        [&](const EdgePiece& piece, double u, double v) {
                            const double above = EdgeKernelIntegral(piece.hi / EdgeFilterRadius);
                            scratch.patches.push_back(EdgePatch{above - below, u, v, piece});
                            below = above;
                        });
            return;
        }
        // Across both axes IntegrateAcross probes its own patches: without outlines the pieces
        // along the one axis (always one at least) are not needed.
        IntegrateAcross(render, scratch, parts, x, y, axis.ux, axis.uy,
                        hasBands ? render.edges.outlineWidth : 0.0);
        isAcrossBoth = true;
    });
    return isCut;
}

// The weighted sums of the pixel's patches: colour (8.8 per channel), alpha byte, and the
// share of the kernel over parts and outline bands.
struct PixelSums {
    std::array<double, 3> colour{0.0, 0.0, 0.0};
    double alpha = 0.0;
    double coverage = 0.0;
};

// The value of an outline band's patch: the outline colour, opaque.
ShadedValue OutlineValue(std::uint32_t outline) {
    ShadedValue value;
    value.value = {static_cast<std::int64_t>((outline >> 16) & 0xFF) << 8,
                   static_cast<std::int64_t>((outline >> 8) & 0xFF) << 8,
                   static_cast<std::int64_t>(outline & 0xFF) << 8};
    value.alpha = 0xFF000000u;
    return value;
}

// Adds a patch's layer values of weight to the layer sums: its base at [0] and each shadow
// light's change it evaluated at [i + 1] (an outline band and the background, which change
// with no light, their value as base).
void AddLayerSums(const SampleLayers& layers, const ShadedValue& value, bool isBand, double weight,
                  std::int32_t shadowLights,
                  std::array<std::array<double, 3>, EdgeLayerSlots>& layerSums) {
    const bool isLit = !isBand && layers.isLit;
    for (std::size_t c = 0; c < 3; ++c) {
        layerSums[0][c] += weight * static_cast<double>(isLit ? layers.base[c] : value.value[c]);
    }
    for (std::int32_t i = 0; isLit && i < shadowLights; ++i) {
        if ((layers.evaluated & (1u << i)) == 0) continue;
        const auto at = static_cast<std::size_t>(i);
        for (std::size_t c = 0; c < 3; ++c) {
            layerSums[at + 1][c] += weight * static_cast<double>(layers.light[at][c]);
        }
    }
}

// The pixel word of the sums: over the background image in its mode, else the sums rounded.
// Inline: made once every integrated pixel.
[[gnu::always_inline]] inline std::uint32_t PixelWordOf(const QRender& render,
                                                        const EdgePixelPoint& pixel,
                                                        const PixelSums& sums) {
    const auto channel = [](double v) { return FloorToByte(v / 256.0 + 0.5); };
    const std::uint32_t alphaByte = FloorToByte(sums.alpha + 0.5);
    const RenderLevel& full = render.Level(0);
    if (const std::uint32_t* image =
            BackgroundImageWord(render.shade, render.frameSettings.reductionLevel, pixel.column,
                                pixel.row, full.width, full.height)) {
        return BoundaryOverBackgroundImage(sums.colour, sums.coverage, alphaByte, *image);
    }
    return alphaByte << 24 | channel(sums.colour[0]) << 16 | channel(sums.colour[1]) << 8 |
           channel(sums.colour[2]);
}

// Writes the layer words of the sums of the base and of shadowLights lights, planeWords apart.
void WriteLayerWords(const std::array<std::array<double, 3>, EdgeLayerSlots>& layerSums,
                     std::int32_t shadowLights, std::size_t planeWords, std::uint32_t* layerOut) {
    const auto contribution = [](double v) {
        return static_cast<std::int32_t>(std::clamp(std::floor(v / 256.0 + 0.5), -512.0, 512.0));
    };
    for (std::int32_t i = 0; i <= shadowLights; ++i) {
        const auto& t = layerSums[static_cast<std::size_t>(i)];
        layerOut[planeWords * static_cast<std::size_t>(i)] =
            LayerWordOf(contribution(t[0]), contribution(t[1]), contribution(t[2]));
    }
}

// A (surface, light mask) group of the patches of a footprint integrated along two axes: its
// cell (surface and light mask) and the weighted sums of its patches' weights, points and depths.
struct PatchGroup {
    SampleCell cell;
    double weight = 0.0;
    double x = 0.0;
    double y = 0.0;
    double depth = 0.0;
};

// The most groups a pixel's patches are shaded in; the patches of further groups are shaded
// each on its own.
constexpr std::size_t MaxPatchGroups = 8;

// Shades the patches in scratch.patches of pixel and writes the pixel word (and with layerOut
// its light layers); with a recorder, it records the pixel, each patch and the sums in the
// order it sums them. A patch marked isOwnCell is shaded as the pixel's cell in cells. With
// InGroups (a footprint integrated along two axes), the patches of an untextured surface are
// each probed and shadow-tested, but those that show one surface under one light mask are
// shaded once, at their weighted centroid and mean depth, after the rest: the shading varies
// little across a footprint, the lit state does where shadow edges meet.
template <bool InGroups>
void ShadePatches(QRender& render, EdgeScratch& scratch, const SampleCell* cells,
                  const EdgePixelPoint& pixel, std::uint32_t* out, std::uint32_t* layerOut,
                  EdgePixelRecorder* recorder) {
    const RenderLevel& level = render.Level();
    const std::int32_t column = pixel.column, row = pixel.row;
    // The pieces' light masks are read from the cells, without shadows, or worked out at
    // their points.
    const PieceShading from{
        cells,
        static_cast<std::size_t>(row + 1) * static_cast<std::size_t>(level.cellStride) +
            static_cast<std::size_t>(column + 1),
        cells != nullptr && !ShadowsActive(render), pixel};
    // With layers: the weighted sums of the pieces' base values and of each shadow light's
    // change, on the same 8.8 scale; filled only for a pixel whose layers are written.
    const std::int32_t shadowLights =
        layerOut != nullptr ? std::min(render.ShadowLightCount(), RenderLightSlotCount) : 0;
    std::array<std::array<double, 3>, EdgeLayerSlots> layerSums;
    if (layerOut != nullptr) layerSums.fill({0.0, 0.0, 0.0});
    // A piece's layer values, made (and zeroed, 424 bytes) only for a pixel whose layers are
    // written; trivially destroyed.
    static_assert(std::is_trivially_destructible_v<SampleLayers>);
    alignas(SampleLayers) std::byte layerStore[sizeof(SampleLayers)];
    SampleLayers* const pieceLayers =
        layerOut != nullptr ? new (layerStore) SampleLayers{} : nullptr;
    if (recorder != nullptr) recorder->BeginPixel(render, column, row);

    PixelSums sums;
    const std::int32_t partCount = render.content.parts.Count();
    const std::uint32_t outline = render.edges.outlineColour;
    // Sums a shaded value of weight (a patch, or a group at (x, y)), shaded as shadedAs, into
    // the pixel and its records, in the order the values come: a drag's sums again over the
    // records take them in the same order.
    const auto add = [&](const SampleCell& shadedAs, PixelWord id, double x, double y,
                         double weight, const ShadedValue& value, bool isBand) {
        if (recorder != nullptr) {
            recorder->AddPatch(render, shadedAs, id, x, y, weight, value, isBand);
        }
        for (std::size_t c = 0; c < 3; ++c) {
            sums.colour[c] += weight * static_cast<double>(value.value[c]);
        }
        if (pieceLayers != nullptr) {
            AddLayerSums(*pieceLayers, value, isBand, weight, shadowLights, layerSums);
        }
        sums.alpha += weight * static_cast<double>(value.alpha >> 24);
        const std::int32_t shownPart = PixelPartIndex(id);
        if (isBand || (shownPart >= 0 && shownPart < partCount)) sums.coverage += weight;
    };
    std::array<PatchGroup, MaxPatchGroups> groups;
    std::size_t groupCount = 0;
    for (const EdgePatch& patch : scratch.patches) {
        const EdgePiece& piece = patch.piece;
        const double weight = patch.weight;
        if (weight <= 0.0) continue;
        const bool isBand = piece.id == EdgeOutlineBand;
        if (InGroups && !isBand && !patch.isOwnCell && piece.id != 0 && piece.depth < 1e99 &&
            PixelPartIndex(piece.id) < partCount &&
            render.content.partTextures.Find(PixelPartIndex(piece.id)) == nullptr) {
            const SampleCell cell = PieceCell(render, scratch, piece, from, patch.x, patch.y);
            std::size_t g = 0;
            while (g < groupCount && (groups[g].cell.pixel != cell.pixel ||
                                      groups[g].cell.lightMask != cell.lightMask)) {
                ++g;
            }
            if (g == groupCount && groupCount < MaxPatchGroups) groups[groupCount++].cell = cell;
            if (g < groupCount) {
                PatchGroup& group = groups[g];
                group.weight += weight;
                group.x += weight * patch.x;
                group.y += weight * patch.y;
                group.depth += weight * piece.depth;
                continue;
            }
            const ShadedValue value =
                ShadeCellAt(render, scratch, cell, patch.x, patch.y, column, row, pieceLayers);
            add(cell, piece.id, patch.x, patch.y, weight, value, false);
            continue;
        }
        SampleCell shadedAs;
        // Made in place (the shader writes it where it is read): a value shaded aside and
        // assigned is read back in wider loads than it was stored in, which stalls.
        const ShadedValue value = [&] {
            if (isBand) return OutlineValue(outline);
            if (patch.isOwnCell) {
                return ShadeOwnCell(render, scratch, cells[from.cellIndex], from, pieceLayers,
                                    shadedAs);
            }
            EdgePiece shown = piece;
            if (PixelPartIndex(piece.id) >= partCount) shown.id = 0;
            return ShadePiece(render, scratch, shown, from, patch.x, patch.y, pieceLayers,
                              shadedAs);
        }();
        add(shadedAs, piece.id, patch.x, patch.y, weight, value, isBand);
    }
    for (std::size_t g = 0; InGroups && g < groupCount; ++g) {
        PatchGroup& group = groups[g];
        const double x = group.x / group.weight, y = group.y / group.weight;
        group.cell.depth = DepthWordOf(render, group.depth / group.weight);
        const ShadedValue value =
            ShadeCellAt(render, scratch, group.cell, x, y, column, row, pieceLayers);
        add(group.cell, group.cell.pixel, x, y, group.weight, value, false);
    }
    if (recorder != nullptr) recorder->EndPixel(sums.colour, sums.alpha, sums.coverage);
    *out = PixelWordOf(render, pixel, sums);
    if (layerOut != nullptr) {
        WriteLayerWords(layerSums, shadowLights, scratch.pass.layerPlaneWords, layerOut);
    }
}

// ShadePatches, with inGroups its patches shaded in groups.
void ShadeEdgePatches(QRender& render, EdgeScratch& scratch, const SampleCell* cells,
                      const EdgePixelPoint& pixel, std::uint32_t* out, std::uint32_t* layerOut,
                      EdgePixelRecorder* recorder, bool inGroups = false) {
    if (inGroups) {
        ShadePatches<true>(render, scratch, cells, pixel, out, layerOut, recorder);
    } else {
        ShadePatches<false>(render, scratch, cells, pixel, out, layerOut, recorder);
    }
}

}  // namespace

bool IntegrateEdgePixel(QRender& render, EdgeScratch& scratch, std::span<const PartIndex> parts,
                        const SampleCell* cells, const EdgePixelPoint& pixel, std::uint32_t* out,
                        std::uint32_t* layerOut, EdgePixelRecorder* recorder) {
    bool isAcrossBoth = false;
    if (!CutFootprint(render, scratch, parts, pixel.x, pixel.y, isAcrossBoth)) return false;
    ShadeEdgePatches(render, scratch, cells, pixel, out, layerOut, recorder, isAcrossBoth);
    return true;
}

bool IntegrateBandBesideCell(QRender& render, EdgeScratch& scratch,
                             std::span<const PartIndex> parts, const SampleCell* cells,
                             const EdgePixelPoint& pixel, std::uint32_t* out,
                             std::uint32_t* layerOut, EdgePixelRecorder* recorder) {
    if (scratch.lines.size() != 1) return false;
    const EdgeLine& line = scratch.lines[0];
    const double width = render.edges.outlineWidth;
    const double r = EdgeFilterRadius;
    const double reach = r + 0.5 * width;
    const double near = std::fabs(line.d);
    if (line.kind != EdgeKindSurface || !(near < reach)) return false;
    const RenderLevel& level = render.Level();
    const SampleCell& own =
        cells[static_cast<std::size_t>(pixel.row + 1) * static_cast<std::size_t>(level.cellStride) +
              static_cast<std::size_t>(pixel.column + 1)];
    const PixelWord id = own.pixel & PixelIdMask;
    // Along the line's normal away from the centre: the far side, probed at the middle of its
    // piece as the footprint's cut would. The band is drawn only between different surfaces.
    const double focal = level.focal;
    const double side = line.d < 0.0 ? -1.0 : 1.0;
    const double ux = side * line.a, uy = side * line.b;
    const SurfaceGroups groups = GroupsOf(render);
    const double m = 0.5 * (near + reach);
    const RayHit far =
        ProbeParts(render, groups, parts, pixel.x + m * ux / focal, pixel.y + m * uy / focal);
    if (far.id == id) return false;
    const double bandLo = std::clamp(near - 0.5 * width, -r, r);
    const double bandHi = std::clamp(near + 0.5 * width, -r, r);
    const double band = EdgeKernelWeight(bandLo, bandHi);
    const double beyond = EdgeKernelWeight(bandHi, r);
    TranslateBadAlloc([&] {
        scratch.patches.clear();
        scratch.patches.push_back(
            EdgePatch{band, pixel.x, pixel.y, EdgePiece{0.0, 0.0, EdgeOutlineBand, line.depth}});
        scratch.patches.push_back(
            EdgePatch{1.0 - band - beyond, pixel.x, pixel.y, EdgePiece{0.0, 0.0, id, 1e100}, true});
        if (beyond <= 0.0) return;
        // The far side past the band, its part probed again at its own middle.
        const double mf = 0.5 * (bandHi + r);
        const double fx = pixel.x + mf * ux / focal, fy = pixel.y + mf * uy / focal;
        EdgePiece piece{bandHi, r, far.id, far.depth};
        const PartIndex part = PixelPartIndex(far.id);
        RayHit hit;
        if (far.id != 0 &&
            ProbeRay(render.content.parts.Surfaces(part), part, fx, fy, groups, hit)) {
            piece.depth = hit.depth;
            piece.id = hit.id;
        }
        scratch.patches.push_back(EdgePatch{beyond, fx, fy, piece});
    });
    ShadeEdgePatches(render, scratch, cells, pixel, out, layerOut, recorder);
    return true;
}
