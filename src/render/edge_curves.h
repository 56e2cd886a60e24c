#pragma once

// The surface boundaries near a boundary pixel, as straight lines about its centre.
//
// Along the ray (X, Y, 1) a plane's inverse depth is w = -c . (X, Y, 1) with
// c = 2 (q1, q2, q3) / q0, a quadric's w = -c . (X, Y, 1) +- sqrt(s) with c = (q1, q2, q3) / q0
// and s the conic c c^T - Q / q0 over (X, Y, 1). A quadric's silhouette is s = 0; two planes
// meet on L = 0 with L = (c_i - c_j) . (X, Y, 1); a plane and a quadric on s - L^2 = 0; two
// quadrics on V^2 - L^2 (2S - L^2) = 0 (S = s_i + s_j, V = s_i - s_j), split into the two
// conics V -+ L sqrt(2S - L^2) where that root stays positive across the footprint. Each is
// expanded to second order about the pixel and its part near the pixel reduced to one line,
// or two where it bends more than a line can follow. Two surfaces of different parts are
// paired only where bounds of their inverse depths over the footprint (grown by a quarter
// pixel) overlap: elsewhere they cannot meet near the pixel. A line is kept only where the
// boundary is seen: the boundary point nearest the pixel centre lies within its parts and no
// other candidate part covers it.

#include "render/edge_lines.h"

#include <cstddef>
#include <cstdint>
#include <span>

class QRender;

// Fills scratch.candidates with every surface of the parts and appends to scratch.lines the
// visible boundaries among them near the normalised point (x, y) of the current level. A pixel
// whose one part is of planes alone takes its lines from the part's seen edges instead
// (AddConvexPartEdges), with no candidate.
void BuildEdgeCurves(const QRender& render, EdgeScratch& scratch, std::span<const PartIndex> parts,
                     double x, double y);

// Starts a pass of BuildEdgeCurvesRemembered: each part's forms are compared again at their
// first use in it.
void StartViewLineMemoPass(EdgeScratch& scratch);

// The epoch of part's forms and groups in the memo: they are compared with its copy at the
// part's first use in a pass (StartViewLineMemoPass), and copied with a new epoch where they
// differ. Throws std::bad_alloc.
std::uint32_t ViewLinePartEpoch(const QRender& render, ViewLineMemo& memo, PartIndex part);

// BuildEdgeCurves through scratch.viewLines for the pixel of cell index key: the same lines
// appended to scratch.lines, taken from the memo where the pixel's point, the focal length and
// the parts (each one's forms and groups) are as they were when they were kept. On a hit,
// scratch.candidates is left as it stands. Throws KVOutOfMemoryException.
void BuildEdgeCurvesRemembered(const QRender& render, EdgeScratch& scratch,
                               std::span<const PartIndex> parts, std::ptrdiff_t key, double x,
                               double y);
