#pragma once

// The small geometry, colour and id-set routines of the mouse tools: the virtual trackball,
// snapping a rotation to a step of Euler angles, moving a colour in hue, saturation and
// value, and id-set look-ups.

#include "core/colour.h"
#include "core/id_set.h"
#include "core/matrix3.h"

#include <array>
#include <cstdint>
#include <span>

// What the trackball turns from: the press and current pixels, the view's size, the ball's
// centre as an offset from the view centre, its radius in pixels, the axis lock (0 free, 1,
// 2, 3 about the screen's x, y and z) and the mode (1 spherical, else planar).
struct TrackballInput {
    std::array<std::int32_t, 2> press{};
    std::array<std::int32_t, 2> current{};
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::array<double, 2> centre{};
    std::int32_t radius = 1;
    std::int32_t axisLock = 0;
    std::int32_t mode = 1;
};

// The trackball's rotation: the identity when the pointer is back on the press pixel;
// otherwise about the locked screen axis by the drag along the other axis over the radius,
// or (free) about the axis a x b of the press and current points lifted onto the ball
// (spherical mode; planar: the drag turned a quarter) by the drag's length over the radius.
// A radius below 1 counts as 1.
Matrix3 TrackballRotationOf(const TrackballInput& input);

// angle rounded to the nearest multiple of step, halves up: floor((angle + step / 2) / step)
// steps.
double SnapAngle(double angle, double step);

// The rotation with each of its Euler angles (x, y, z; R = Rx Ry Rz) rounded to the nearest
// multiple of degrees, halves up. A step of 0 or less returns the rotation unchanged.
Matrix3 SnapEulerAngles(const Matrix3& rotation, double degrees);

// Moves colour by dh degrees of hue (wrapped into [0, 360)), ds in saturation and dv in value
// (each limited to 0..1), and sets red, green and blue from the result.
void AdjustColourHsv(Colour& colour, double dh, double ds, double dv);

// True when id is in set.
bool IdSetContains(const IdSet& set, std::int32_t id);

// A copy of set with ids inserted one by one.
IdSet IdSetCopyInsert(const IdSet& set, std::span<const std::int32_t> ids);
