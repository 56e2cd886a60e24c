#pragma once

// The boundary lines of a pixel whose one candidate is a part of planes alone, from the part's
// seen edges worked out once a pass.

#include "render/edge_lines.h"

class QRender;

// Appends to scratch.lines the view-space boundary lines near the normalised point (x, y) of the
// current level of part, when it is a part of planes alone (a convex solid: the insides of its
// faces meet), each face with an inverse depth and in no surface group: where two faces not both
// turned away from the eye meet, within the part's other faces and before the eye, and that
// stretch comes within the filter radius of the pixel centre. The part's edges are worked out at
// its first pixel in a pass (scratch.pass.viewTermsPass; outside a pass, each time). False, with
// nothing appended, for any other part. Throws std::bad_alloc.
bool AddConvexPartEdges(const QRender& render, EdgeScratch& scratch, PartIndex part, double x,
                        double y);
