#pragma once

// The surface a sample cell shows, about the point it was cast along: how its depth word changes
// from pixel to pixel. Its point and gradient are shared within the directory
// (edge_lines_internal.h).

#include <cstdint>

class QRender;
struct SampleCell;

// The inverse-depth change per pixel, in depth-word units, of the surface cell shows, at the
// normalised point (x, y), along x and along y (truncated); both 0 when the cell shows none.
void SurfaceDepthSlopes(const QRender& render, const SampleCell& cell, double x, double y,
                        std::int32_t& slopeX, std::int32_t& slopeY);
