#pragma once

// Where the mouse tools place things that nothing under the pointer tells a depth for: the
// world point under a pixel at a view depth, and the depth the view measures of what it
// shows.

#include "core/vec3.h"

#include <cstdint>

class QRenderView;

// Where nothing tells a depth: 1000 scene units, in working units.
double DefaultToolDepth();

// The world point seen at the centre of pixel (x, y) at view depth depth.
Vec3 WorldPointAtPixel(const QRenderView& view, std::int32_t x, std::int32_t y, double depth);

// The view's mean depth of what it shows, or DefaultToolDepth() when that is not positive.
double MeasuredDepth(const QRenderView& view);
