#pragma once

// The boundary lines of a pixel whose one candidate is a part of planes alone, from the part's
// seen edges worked out once a pass.

#include "render/edge_lines.h"

#include <span>

class QRender;

// Appends to scratch.lines the view-space boundary lines near the normalised point (x, y) of the
// current level of part, when it is a part of planes alone (a convex solid: the insides of its
// faces meet), each face with an inverse depth and in no surface group: where two faces not both
// turned away from the eye meet, within the part's other faces and before the eye, and that
// stretch comes within the filter radius of the pixel centre. With others (the pixel's candidate
// parts, part among them), a line that another of them covers (its probe meets it nearer) is
// left out. The part's edges are worked out at its first pixel in a pass
// (scratch.pass.viewTermsPass; outside a pass, each time), unless an earlier pass found them from
// the same faces and bound to the bit; at a pixel centre of the level in a pass, only the edges
// that come near its row and its column are tested. False, with nothing appended, for any other
// part. Throws std::bad_alloc.
bool AddConvexPartEdges(const QRender& render, EdgeScratch& scratch, PartIndex part, double x,
                        double y, std::span<const PartIndex> others = {});

// How far apart in depth, as a share of the nearer, parts' bounds lie when PartsLieApartInDepth
// holds: far above the pixel and a half the lines' visibility test allows within a part.
inline constexpr double DepthApartShare = 0.02;

// Whether the bounds (ellipsoids) of every two of parts lie apart in view depth by
// DepthApartShare of the nearer's: their surfaces meet nowhere near either part, so no line
// between two of them is seen. Worked out once a part and pass (as AddConvexPartEdges).
bool PartsLieApartInDepth(const QRender& render, EdgeScratch& scratch,
                          std::span<const PartIndex> parts);

// The silhouette edges AddConvexPartEdges took for the pixel at (x, y) in the current pass when
// parts is its one part; null otherwise.
inline const PixelSilhouettes* SilhouettesOf(const EdgeScratch& scratch,
                                             std::span<const PartIndex> parts, double x, double y) {
    const PixelSilhouettes& s = scratch.silhouettes;
    const bool isTaken = s.count != 0 && s.pass != 0 && s.pass == scratch.pass.viewTermsPass &&
                         parts.size() == 1 && parts[0] == s.part && s.x == x && s.y == y;
    return isTaken ? &s : nullptr;
}

// Whether the ray (u, v, 1) lies past one of the silhouette edges, so that any probe of their
// part misses it: there the ray reaches the face towards the eye only after it has left the face
// turned away, or never.
bool MissesPastSilhouette(const EdgeScratch& scratch, const PixelSilhouettes& silhouettes, double u,
                          double v);
