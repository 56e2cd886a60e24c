#pragma once

// The pixel pass: between the casting pass and span shading, finds the pixels of a region
// that lie on a boundary (a neighbour shows another surface, the cell is marked by a small
// part, or with shadows a neighbour differs in a light's lit bit) and integrates each over its
// footprint (edge_lines.h), with the shadow edges that cross it as boundaries too. An integrated
// pixel is final: its PixelWord gets bit 31 (PixelFinished) and span shading leaves it alone.
//
// With an outline draw style (shade.drawStyle non-zero) and the edge index map allocated
// (options.edgeLines), the lines found at each boundary pixel are kept and shared with its
// neighbours (four, or eight for outlines wider than 2 (sqrt 2 - 0.9) pixels), so that bands
// wider than a pixel are drawn whole; the search then runs over the region grown by a pixel.
// The map is -1 outside a pass, also when a pass is abandoned.
//
// With the pixel pass off (edges.isRefined false) only bit 31 is cleared over the region.

#include "render/q_render.h"
#include "render/span_region.h"

#include <cstddef>
#include <cstdint>
#include <span>

// What an incremental frame's pass may take from the kept background picture instead of
// integrating it again. A boundary pixel's integration reads the surfaces of its candidate
// parts (its own, its neighbours', the second layer's and its chain's) and, through its
// shadow edges and the shadow tests of its pieces, the light maps. When no candidate moves,
// the pixel lies outside reach (where the light of a pixel nearby differs from the
// background's) and the light map cells it may read lie away from those the moving parts
// changed (each light's work cells and changed thin-part marks), it reads what the
// background's render read, so the background's value is its value. Only the pixels the
// background's pass finished are taken: the others were shaded with their row's spans.
struct KeptBoundaries {
    const std::uint32_t* frame = nullptr;    // the background picture, laid out as the pass's out
    const SampleCell* cells = nullptr;       // the background's cells, laid out as the pass's
    std::span<const std::uint8_t> isMoving;  // by part index: non-zero for a part that moves
    const SpanRegion* reach = nullptr;       // null: no shadows, so no light map is read
};

// Runs the pass over region (current level pixels) on the sample buffer buffers.cells
// (current level layout, with its border and planes) writing integrated pixels into
// buffers.out. With buffers.layers, each integrated pixel's light layers are written too:
// its base word at its place in the layers and shadow light i's layerPlaneWords x (i + 1)
// further, so the layer resolve rebuilds it like any other pixel. A pass over another buffer
// than sample buffer 0 (a backup) tests shadows against the lights' backup A maps. With kept
// (shaded style 0, no layers), the boundary pixels it allows are copied from kept->frame and
// finished instead. Polls for the user after every row (UserAbortRender passes through, the
// pixels written so far kept and the edge index map restored). Throws KVOutOfMemoryException.
void RenderPixelPass(QRender& render, const SpanRegion& region, const PassBuffers& buffers,
                     const KeptBoundaries* kept = nullptr);

// Takes from kept->frame the boundary pixels of region that a pass over buffers with kept
// would take (the pass would keep and each is one it copies), as that pass would, and moves
// them from region to taken: a pass over the rest then draws what one over the whole region
// draws, and the pixels taken hold the kept picture's words. Nothing is taken where the pass
// would not keep. Throws KVOutOfMemoryException.
void TakeKeptBoundaryPixels(QRender& render, SpanRegion& region, const PassBuffers& buffers,
                            const KeptBoundaries& kept, SpanRegion& taken);

// Grows region by the pixels whose integration may depend on what lies in it: a pixel's
// neighbours, and with outlines two pixels further (the lines the neighbours share). The
// incremental frames draw the grown footprint, so the boundary pixels beside a moving part
// are integrated again. Kept within the bordered frame. Throws KVOutOfMemoryException.
void GrowForPixelPass(QRender& render, SpanRegion& region);

// Grows region (pixels whose lit bits changed in an incremental frame) by the pixels around
// them whose footprint a moved shadow edge may now cross or have left: every pixel within two
// steps, the diagonal neighbours included, held to the level. Throws KVOutOfMemoryException.
void GrowForShadowEdges(QRender& render, SpanRegion& region);

// Incremental frames with smooth edges: sets boundaries to the pixels of region on a shadow
// edge, those whose lit bits differ from an axis neighbour's; with outlines, grown by the two
// steps over which the pass shares its lines. The cells are left as they are: the pass clears
// the finished marks of the pixels it refines, and the others keep the marks of the picture
// they show. Throws KVOutOfMemoryException.
void CollectShadowEdgePixels(QRender& render, const SpanRegion& region, const SampleCell* cells,
                             SpanRegion& boundaries);

// CollectShadowEdgePixels over the working cells for a region whose pixels, and their axis
// neighbours, show the background's lit bits (BackgroundLitEdges::Collect): the background's
// lit edges, kept from frame to frame. Throws KVOutOfMemoryException.
void CollectBackgroundShadowEdgePixels(QRender& render, const SpanRegion& region,
                                       SpanRegion& boundaries);

// Incremental frames with light layers and smooth edges: clears the finished mark over region
// and sets boundaries to its pixels that the pass refines, or may have refined in the
// background: those on a surface boundary or a shadow edge in cells or in background (a small
// part chain's cells too), which are refined and shaded again rather than rebuilt from layers
// that hold the background's refined value. With outlines, grown as above. Throws
// KVOutOfMemoryException.
void CollectRefinedPixels(QRender& render, const SpanRegion& region, SampleCell* cells,
                          const SampleCell* background, SpanRegion& boundaries);

// Sets the edge index map to -1 over the pass's working region.
void ClearEdgeIndexMap(QRender& render);

// Shades the region of the current level again from the cells of the last cast, as when the
// parts' colours, textures or selection changed but not their shapes. With the pixel pass on,
// the region is first grown by the pixels whose integration reads it (GrowForPixelPass, held
// to the frame) and refined again, since span shading leaves the refined pixels alone. Polls
// as the passes do; throws KVOutOfMemoryException.
void ReshadeRegion(QRender& render, SpanRegion& region);
