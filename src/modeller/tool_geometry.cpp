#include "modeller/tool_geometry.h"

#include "core/rotation.h"
#include "core/vec3.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// v over its length; v itself when it has none.
Vec3 TrackballUnit(const Vec3& v) {
    const double length = Vec3Length(v);
    return length > 0.0 ? Vec3Scale(v, 1.0 / length) : v;
}

// The point (x, y) in pixels from the ball's centre, lifted onto the ball's near half when it
// lies within the radius, and made a unit vector.
Vec3 TrackballLift(double x, double y, std::int32_t radius) {
    Vec3 p{x, y, 0.0};
    if (std::sqrt(x * x + y * y) <= radius) {
        const double rest =
            static_cast<double>(static_cast<std::int64_t>(radius) * radius) - x * x - y * y;
        if (rest > 0.0) p.z = -std::sqrt(rest);
    }
    return TrackballUnit(p);
}

}  // namespace

Matrix3 TrackballRotationOf(const TrackballInput& input) {
    const double dx = input.current[0] - input.press[0];
    const double dy = input.current[1] - input.press[1];
    if (dx == 0.0 && dy == 0.0) return Matrix3SetDiagonal(1.0);
    // A view a pixel wide would make the radius 0 and the angle infinite.
    const std::int32_t radius = std::max(input.radius, 1);
    const double length = std::sqrt(dx * dx + dy * dy);
    Vec3 axis{};
    double angle = length / radius;
    switch (input.axisLock) {
        case 1:
            axis = Vec3{1.0, 0.0, 0.0};
            angle = dy / radius;
            break;
        case 2:
            axis = Vec3{0.0, 1.0, 0.0};
            angle = dx / radius;
            break;
        case 3:
            axis = Vec3{0.0, 0.0, -1.0};
            angle = dx / radius;
            break;
        default: {
            // The drag turned a quarter: the unit cross product of (0, 0, -1) and the drag.
            const Vec3 across{dy / length, -dx / length, 0.0};
            if (input.mode != 1) {
                axis = across;
                break;
            }
            const double cx = input.width / 2 + input.centre[0];
            const double cy = input.height / 2 + input.centre[1];
            const Vec3 a = TrackballLift(input.press[0] - cx, input.press[1] - cy, radius);
            const Vec3 b = TrackballLift(input.current[0] - cx, input.current[1] - cy, radius);
            axis = Vec3Cross(a, b);
            if (Vec3Length(axis) < 5e-15) axis = across;
            axis = TrackballUnit(axis);
            break;
        }
    }
    return Matrix3FromAxisAngle(axis, angle);
}

double SnapAngle(double angle, double step) {
    return std::floor((angle + step / 2.0) / step) * step;
}

Matrix3 SnapEulerAngles(const Matrix3& rotation, double degrees) {
    if (!(degrees > 0.0)) return rotation;
    const double step = degrees * std::numbers::pi / 180.0;
    Vec3 angles{};
    Matrix3ToEulerXYZ(rotation, angles);
    return RotationFromEulerXYZ(SnapAngle(angles.x, step), SnapAngle(angles.y, step),
                                SnapAngle(angles.z, step));
}

void AdjustColourHsv(Colour& colour, double dh, double ds, double dv) {
    double hue = std::fmod(colour.h + dh, 360.0);
    if (hue < 0.0) hue += 360.0;
    colour.h = hue;
    colour.s = std::clamp(colour.s + ds, 0.0, 1.0);
    colour.v = std::clamp(colour.v + dv, 0.0, 1.0);
    HsvToRgb(colour.h, colour.s, colour.v, colour.r, colour.g, colour.b);
}

bool IdSetContains(const IdSet& set, std::int32_t id) { return set.Contains(id); }

IdSet IdSetCopyInsert(const IdSet& set, std::span<const std::int32_t> ids) {
    IdSet copy = set;
    for (const std::int32_t id : ids) copy.Insert(id);
    return copy;
}
