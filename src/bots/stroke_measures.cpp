// The stroke measures: how far the pointer moved, which way it heads, and the two snaps that
// turn the engine's heading and pitch towards a principal direction while a bot is drawn.

#include "bots/stroke_measures.h"

#include "core/float_convert.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace {

constexpr double StrokeRadiansToDegrees = 180.0 * 0.3183098861837907;
constexpr std::int32_t MarkerCodeA = -134217728;
constexpr std::int32_t MarkerCodeB = -135266304;

// The view point of an engine point: world-to-view with its translation in engine units.
Vec3 EngineViewPoint(const EngineView& view, double sceneScale, const Vec3& p) {
    const auto& m = view.viewFromWorld.m;
    return Vec3{m[0] * p.x + m[1] * p.y + m[2] * p.z + sceneScale * m[3],
                m[4] * p.x + m[5] * p.y + m[6] * p.z + sceneScale * m[7],
                m[8] * p.x + m[9] * p.y + m[10] * p.z + sceneScale * m[11]};
}

std::optional<std::array<double, 2>> ViewPointPixel(const EngineView& view, const Vec3& v) {
    if (!(v.z > 0.0) || !(view.focalLength > 0.0)) return std::nullopt;
    return std::array<double, 2>{view.focalLength * v.x / v.z + view.width / 2.0,
                                 view.focalLength * v.y / v.z + view.height / 2.0};
}

// Wraps a value in thousandths of a degree into 0..360000. std::fmod keeps the sign of its
// argument, so a negative remainder gains a full turn: -5000 becomes 355000.
double StrokeTurn(double v) {
    v = std::fmod(v, 360000.0);
    return v < 0.0 ? v + 360000.0 : v;
}

// The stroke's direction in whole degrees, 0 up the screen, 90 left, 180 down, 270 right.
std::int32_t StrokeDirection(const SproutlingEngine& e) {
    // The screen's y grows downwards. A stroke from (10, 10) to (5, 15) moves left and down
    // equally, so the ratio is 1, atan gives 45 degrees, and the result is 135, between left (90)
    // and down (180).
    const double x = e.strokeX;
    const double y = e.strokeY;
    const double px = e.strokePrevX;
    const double py = e.strokePrevY;
    double degrees = 0.0;
    if (x < px) {
        degrees = std::atan((y - py) / (px - x)) * StrokeRadiansToDegrees + 90.0;
    } else if (x > px) {
        degrees = std::atan((py - y) / (x - px)) * StrokeRadiansToDegrees + 270.0;
    } else {
        degrees = y > py ? 180.0 : 0.0;
    }
    return RoundToInt(degrees);
}

// An angle blended towards target with weight w (or set to it), across the full turn: when the
// two lie more than half a turn apart the smaller gains a turn first.
double BlendTurn(double value, double target, double w, bool takeTarget) {
    // Only value is wrapped first. For value 350000, target 10000 and w 0.5, the gap is 340000, so
    // target becomes 370000. The blend gives 360000, which wraps to 0.
    value = StrokeTurn(value);
    if (std::abs(target - value) > 180000.0) {
        if (target <= value) {
            target += 360000.0;
        } else {
            value += 360000.0;
        }
    }
    return StrokeTurn(takeTarget ? target : target * w + value * (1.0 - w));
}

// A snap towards the candidate nearest the pointer; the stroke segment then starts afresh.
void SnapToView(SproutlingEngine& e, float weight, bool takeTarget, double snapDistance) {
    // Even when no candidate is within reach (pick is -1), the stroke start below is still reset,
    // while heading and pitch stay as they are.
    const std::int32_t pick = PickSnapCandidate(e, e.strokeX, e.strokeY, snapDistance);
    if (pick >= 0) {
        const auto& [targetHeading, targetPitch] = SnapCandidates[static_cast<std::size_t>(pick)];
        // The weight is in hundred-thousandths, so a weight of 100000 blends fully to the target.
        const double w = weight * 0.00001;
        const double dh = e.heading - targetHeading;
        const double dp = e.pitch - targetPitch;
        // headingChange records the larger of the two gaps by magnitude. Any gap smaller than 2 is
        // raised to a positive 2.
        double change = std::abs(dh) >= std::abs(dp) ? dh : dp;
        if (std::abs(change) < 2.0) change = 2.0;
        e.headingChange = change;
        e.heading = BlendTurn(e.heading, targetHeading, w, takeTarget);
        e.pitch = BlendTurn(e.pitch, targetPitch, w, takeTarget);
    }
    e.strokeStartX = e.strokeX;
    e.strokeStartY = e.strokeY;
}

std::int32_t ViewSnap(SproutlingEngine& e, float weight, std::int32_t code) {
    const std::int32_t x = e.strokeX;
    const std::int32_t y = e.strokeY;
    // The first call while the growth step is 0 arms the snap with snapState 1 and its 80-pixel
    // distance. Once steps are counted, snapState is -1 and the distance is 20.
    if (e.growthStep == 0 && e.snapState == 0) {
        e.strokeStartX = x;
        e.strokeStartY = y;
        e.snapState = 1;
    }
    if (e.growthStep != 0) e.snapState = -1;
    e.snapReverse = 0;
    const double snapDistance = e.snapState == 1 ? 80.0 : 20.0;
    // Integer division truncates towards zero, so -1500 falls in group -1 and -3999 in group -3.
    const std::int32_t group = code / 1000;
    // These codes snap only after the pointer has moved the snap distance from the stroke start
    // while pointerMoved is set. Group -3 takes the target outright instead of blending, and any
    // nonzero group sets snapReverse.
    if (code == 0 || group == -1 || group == -3) {
        const double moved = std::hypot(static_cast<double>(x) - e.strokeStartX,
                                        static_cast<double>(y) - e.strokeStartY);
        if (moved >= snapDistance && e.pointerMoved > 0) {
            if (group != 0) e.snapReverse = 1;
            SnapToView(e, weight, group == -3, snapDistance);
            e.snapState = -1;
        }
    } else if (code == 2000 || code == -2000) {
        if (code < 0) e.snapReverse = 1;
        SnapToView(e, weight, false, snapDistance);
    }
    // Manhattan distance since the previous call. No move sets pointerMoved; a move clears it only
    // while pointerHold is nonzero.
    const std::int64_t still =
        std::llabs(std::int64_t{x} - e.lastMouseX) + std::llabs(std::int64_t{y} - e.lastMouseY);
    if (still == 0) {
        e.pointerMoved = 1;
    } else if (e.pointerHold != 0) {
        e.pointerMoved = 0;
    }
    e.lastMouseX = x;
    e.lastMouseY = y;
    // The group in thousandths: code -3500 returns -3000.
    return group * 1000;
}

// The stroke's class among eight directions: the four flat ones turn the heading, the two
// steep ones the pitch, and each moves the two stroke offsets.
std::int32_t DirectionClass(SproutlingEngine& e, float weight) {
    const std::int64_t dx = TruncToInt32(e.strokeX - static_cast<double>(e.strokePrevX));
    const std::int64_t dy = TruncToInt32(e.strokeY - static_cast<double>(e.strokePrevY));
    // A stroke is flat when its sideways move is at least 1.5 times its vertical one: dx 3 and dy
    // 2 is flat. No vertical move at all (dy 0) also counts as flat, so a still pointer falls in
    // direction 270.
    const bool flat = dy == 0 || std::abs(static_cast<double>(dx) / static_cast<double>(dy)) >= 1.5;
    std::int32_t direction = 0;
    if (dy > 0) {
        direction = flat ? (dx <= 0 ? 0 : 90) : 45;
    } else {
        direction = flat ? (dx <= 0 ? 270 : 180) : 225;
    }
    const double w = weight * 0.00001;
    // The angle a stroke class leaves alone blends towards its own truncated value, so it keeps
    // its size apart from the truncation and wrap.
    double targetHeading = std::trunc(StrokeTurn(e.heading));
    double targetPitch = std::trunc(StrokeTurn(e.pitch));
    // Steep strokes set the pitch target, 180000 for a downward stroke and 0 for an upward one.
    // They move offset A up and B down. Flat strokes set the heading target and move the offsets
    // the other way.
    if (direction == 45 || direction == 225) {
        targetPitch = direction == 45 ? 180000.0 : 0.0;
        e.strokeOffsetB -= w;
        e.strokeOffsetA += w;
    } else {
        targetHeading = direction * 1000.0;
        e.strokeOffsetA -= w;
        e.strokeOffsetB += w;
    }
    e.heading = BlendTurn(e.heading, targetHeading, w, false);
    e.pitch = BlendTurn(e.pitch, targetPitch, w, false);
    // The offsets are shares of the two growth factors, so they stay within 0..1.
    e.strokeOffsetA = std::clamp(e.strokeOffsetA, 0.0, 1.0);
    e.strokeOffsetB = std::clamp(e.strokeOffsetB, 0.0, 1.0);
    // Each call multiplies the factors again, so repeated strokes compound.
    e.growFactorA *= e.strokeOffsetA;
    e.growFactorB *= e.strokeOffsetB;
    return direction * 1000;
}

}  // namespace

Vec3 GrowthDirection(double heading, double pitch) {
    // Converts thousandths of a degree to radians.
    constexpr double Radians = 0.001 * std::numbers::pi / 180.0;
    const double h = heading * Radians;
    const double p = pitch * Radians;
    // At heading 0 and pitch 90000 the result is (0, 0, 1) up to rounding, the +z direction of the
    // first snap candidate.
    return Vec3{std::sin(p) * std::sin(h), -std::cos(p), std::sin(p) * std::cos(h)};
}

std::optional<std::array<double, 2>> ProjectEnginePoint(const EngineView& view, double sceneScale,
                                                        const Vec3& point) {
    return ViewPointPixel(view, EngineViewPoint(view, sceneScale, point));
}

std::int32_t PickSnapCandidate(const SproutlingEngine& e, double pointerX, double pointerY,
                               double minimumReach) {
    const Vec3 seedView = EngineViewPoint(e.view, e.sceneScale, e.seedPos);
    const auto seedPixel = ViewPointPixel(e.view, seedView);
    if (!seedPixel) return -1;
    const double reach =
        std::max(minimumReach, std::hypot(pointerX - (*seedPixel)[0], pointerY - (*seedPixel)[1]));
    // A reach that is not finite, such as one from a NaN pixel, picks nothing.
    if (!std::isfinite(reach)) return -1;
    // Dividing by the focal length and multiplying by the depth turns L pixels into engine units
    // at the seed's depth.
    const double probeDistance = reach * seedView.z / e.view.focalLength;
    std::int32_t best = -1;
    double bestDistance = reach;
    for (std::size_t c = 0; c < SnapCandidates.size(); ++c) {
        const Vec3 direction = GrowthDirection(SnapCandidates[c][0], SnapCandidates[c][1]);
        const Vec3 probe{e.seedPos.x + probeDistance * direction.x,
                         e.seedPos.y + probeDistance * direction.y,
                         e.seedPos.z + probeDistance * direction.z};
        const auto pixel = ProjectEnginePoint(e.view, e.sceneScale, probe);
        if (!pixel) continue;
        const double distance = std::hypot(pointerX - (*pixel)[0], pointerY - (*pixel)[1]);
        // The strict comparison keeps the first of equally near candidates, and the distance must
        // not exceed the reach.
        if (distance <= reach && (best < 0 || distance < bestDistance)) {
            best = static_cast<std::int32_t>(c);
            bestDistance = distance;
        }
    }
    return best;
}

std::int32_t SproutlingEngine::StrokeHeading(std::int32_t measure, float weight,
                                             std::int32_t code) {
    switch (measure) {
        case 2:
        case 5: {
            // Measures 2 and 5 give the stroke's pixel length, truncated to whole pixels, in
            // thousandths: a move of (3, 4) returns 5000.
            const double dx = TruncToInt32(strokeX - static_cast<double>(strokePrevX));
            const double dy = TruncToInt32(strokeY - static_cast<double>(strokePrevY));
            return TruncToInt32(std::trunc(std::sqrt(dx * dx + dy * dy)) * 1000.0);
        }
        case 4: {
            // For heading 45000 and strokeX 10 pixels right of turnBaseX, t is 55000 and 55000 is
            // returned. A negative t keeps its sign through the C++ modulo.
            if (code == 3000) {
                // A relative turn: the pointer's sideways move since the last such call, one
                // degree a pixel, on top of the heading; whole degrees only.
                const std::int64_t t = std::int64_t{TruncToInt32(heading)} +
                                       (std::int64_t{strokeX} - turnBaseX) * 1000;
                turnBaseX = strokeX;
                return static_cast<std::int32_t>(t % 360000 / 1000 * 1000);
            }
            // The stroke direction rotated by 225 degrees: a direction of 135 returns 0.
            return (StrokeDirection(*this) + 225) % 360 * 1000;
        }
        case 7: {
            // While the heading lies strictly between 90 and 270 degrees, the direction is
            // mirrored: d 90 returns 270000. A d of 0 returns 360000, which is not wrapped.
            const std::int32_t d = StrokeDirection(*this);
            if (heading > 90000.0 && heading < 270000.0) return ((d / 360 + 1) * 360 - d) * 1000;
            return d % 360 * 1000;
        }
        // Codes 1000 and 9000 return the marker codes unchanged, and 2000 runs the ±2000 snap.
        case 9:
            if (code == 1000) return MarkerCodeA;
            if (code == 9000) return MarkerCodeB;
            if (code == 2000) return ViewSnap(*this, weight, 2000);
            return 0;
        // Measure 19 passes its code to the snap, 9999 classes the stroke among eight directions,
        // and any other measure returns 0.
        case 19:
            return ViewSnap(*this, weight, code);
        case 9999:
            return DirectionClass(*this, weight);
        default:
            return 0;
    }
}
