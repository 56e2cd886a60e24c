#pragma once

// The integration of one boundary pixel over its footprint from the lines found near it.

#include "render/edge_lines.h"

#include <cstdint>
#include <span>

class EdgePixelRecorder;
class QRender;
struct SampleCell;

// True when a shadow edge and another edge that is not parallel to it, a shadow edge or a
// surface boundary, both cross the footprint (lines nearer the pixel centre than the filter
// radius; a surface boundary nearer than boundaryReach, which for outlines takes in the band
// about it): one axis of integration cannot follow where they meet.
bool ShadowEdgesMeet(std::span<const EdgeLine> lines, double boundaryReach = EdgeFilterRadius);

// The pixel being integrated: its centre's normalised point (x, y), and its column and row on
// the current level (which the background's stars and image read).
struct EdgePixelPoint {
    double x = 0.0;
    double y = 0.0;
    std::int32_t column = 0;
    std::int32_t row = 0;
};

// Integrates pixel over its footprint from scratch.lines, probing the parts, and writes the
// pixel word to *out. Where a shadow edge meets another edge or, shaded with outlines, the
// outline band about a surface boundary (ShadowEdgesMeet) the footprint is integrated along two
// axes: cut in strips across the first axis, each strip cut again along its own length by the
// lines (and the bands' edges), every patch probed for its surface and tested against the lights
// at its middle (or drawn in the outline colour within half the outline width of a boundary
// between surfaces) and weighted by the kernel's share of it (the disc kernel
// sqrt(1 - (r / 0.9)^2), whose profile across any line is the one-axis kernel); the patches of an
// untextured surface under one light mask are shaded once, at their weighted centroid and mean
// depth (those of a textured part, and the background, each at its middle). The flat styles
// show no shadows and keep one axis.
// cells is the frame's sample buffer (current level, with its border) whose light masks the
// surfaces seen take without shadows; with shadows each piece is tested against the lights at its
// own point. With layerOut, the pixel's light layers are written too: the weighted sums of the
// pieces' base words at layerOut[0] and of shadow light i's words at
// layerOut[scratch.layerPlaneWords x (i + 1)] (an outline band and the background take their colour
// as base and change with no light). In the background-image mode the pixel is laid over the image
// by its coverage (background_shade.h). With recorder (null while no drag records), the pixel
// written is recorded with each patch in the order it was summed (drag_picture.h). Returns true
// when it wrote the pixel; throws KVOutOfMemoryException.
bool IntegrateEdgePixel(QRender& render, EdgeScratch& scratch, std::span<const PartIndex> parts,
                        const SampleCell* cells, const EdgePixelPoint& pixel, std::uint32_t* out,
                        std::uint32_t* layerOut, EdgePixelRecorder* recorder);

// IntegrateEdgePixel, shaded with outlines, for a pixel whose only line in scratch.lines is a
// surface boundary: the band about it takes its share of the kernel in the outline colour, the
// far side past the band (if the footprint reaches it) is probed and shaded at its middle, and
// the side of the centre is shaded as the pixel's own cell in cells (its surface, depth and
// light mask as cast) at the pixel centre. False, nothing written, where the probe of the far
// side sees the cell's own surface: the line bounds no other surface there.
bool IntegrateBandBesideCell(QRender& render, EdgeScratch& scratch,
                             std::span<const PartIndex> parts, const SampleCell* cells,
                             const EdgePixelPoint& pixel, std::uint32_t* out,
                             std::uint32_t* layerOut, EdgePixelRecorder* recorder);
