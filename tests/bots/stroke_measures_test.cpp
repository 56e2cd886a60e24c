#include "bots/stroke_measures.h"

#include "bots/sproutling_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace {

class StrokeMeasuresTest : public ::testing::Test {
protected:
    void Stroke(float prevX, float prevY, std::int32_t x, std::int32_t y) {
        engine.strokePrevX = prevX;
        engine.strokePrevY = prevY;
        engine.strokeX = x;
        engine.strokeY = y;
    }

    std::uint8_t* block = nullptr;
    std::vector<void*> buffers;
    SproutlingEngine engine{&block, 100.0, &buffers};
};

TEST_F(StrokeMeasuresTest, MeasuresOfTheStroke) {
    struct MeasureCase {
        const char* name;
        std::int32_t measure;
        std::int32_t code;
        double heading;
        float prevX;
        float prevY;
        std::int32_t x;
        std::int32_t y;
        std::int32_t result;
    };
    const MeasureCase cases[] = {
        {"length (3, 4)", 2, 0, 0, 10, 20, 13, 24, 5000},
        {"length, measure 5", 5, 0, 0, 13, 24, 10, 20, 5000},
        {"length truncates", 2, 0, 0, 0, 0, 1, 1, 1000},
        {"length of fractions", 2, 0, 0, 0.5f, 0.5f, 3, 4, 3000},
        {"straight up", 4, 0, 0, 50, 50, 50, 10, 225000},
        {"straight down", 4, 0, 0, 50, 50, 50, 90, 45000},
        {"standing still", 4, 0, 0, 50, 50, 50, 50, 225000},
        {"left", 4, 0, 0, 50, 50, 10, 50, 315000},
        {"right", 4, 0, 0, 50, 50, 90, 50, 135000},
        {"down and left", 4, 0, 0, 50, 50, 40, 60, 0},
        {"up and right", 4, 0, 0, 50, 50, 60, 40, 180000},
        {"half a degree rounds up", 4, 0, 0, 0, 0, -1000, 10, 316000},
        {"a third of a degree rounds down", 4, 0, 0, 0, 0, -1000, 6, 315000},
        {"plain at exactly 90000", 7, 0, 90000, 50, 50, 10, 50, 90000},
        {"plain at 270000", 7, 0, 270000, 50, 50, 10, 50, 90000},
        {"mirrored", 7, 0, 100000, 50, 50, 10, 50, 270000},
        {"mirrored, straight up", 7, 0, 100000, 50, 50, 50, 10, 360000},
        {"marker A", 9, 1000, 0, 0, 0, 0, 0, -134217728},
        {"marker B", 9, 9000, 0, 0, 0, 0, 0, -135266304},
        {"other marker code", 9, 3000, 0, 0, 0, 0, 0, 0},
        {"unknown measure", 3, 0, 0, 0, 0, 5, 5, 0},
    };
    for (const MeasureCase& c : cases) {
        SCOPED_TRACE(c.name);
        engine.heading = c.heading;
        Stroke(c.prevX, c.prevY, c.x, c.y);
        EXPECT_EQ(engine.StrokeHeading(c.measure, 0.0f, c.code), c.result);
        EXPECT_EQ(engine.heading, c.heading);
    }
}

TEST_F(StrokeMeasuresTest, RelativeTurnAddsTheSidewaysMoveInWholeDegrees) {
    struct TurnCase {
        double heading;
        std::int32_t base;
        std::int32_t x;
        std::int32_t result;
    };
    const TurnCase cases[] = {
        {45500.0, 100, 110, 55000},  // ten pixels right: ten degrees, whole degrees only
        {45500.0, 100, 90, 35000},  {355000.0, 0, 10, 5000},
        {1000.0, 10, 0, -9000},  // C remainder: a turn below zero stays below zero
        {90000.0, 50, 50, 90000},
    };
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(c.heading + c.x);
        engine.heading = c.heading;
        engine.turnBaseX = c.base;
        Stroke(0, 0, c.x, 0);
        EXPECT_EQ(engine.StrokeHeading(4, 0.0f, 3000), c.result);
        EXPECT_EQ(engine.turnBaseX, c.x);
        EXPECT_EQ(engine.heading, c.heading);
    }
}

TEST_F(StrokeMeasuresTest, DirectionClassTurnsAndMovesTheOffsets) {
    struct ClassCase {
        float dx;
        float dy;
        std::int32_t result;
    };
    const ClassCase classes[] = {
        {0, 0, 270000}, {10, 0, 180000}, {-10, 0, 270000}, {-10, 2, 0},   {10, 2, 90000},
        {1, 5, 45000},  {1, -5, 225000}, {-3, -2, 270000}, {3, 2, 90000}, {-2.5f, 2, 45000},
    };
    for (const ClassCase& c : classes) {
        SCOPED_TRACE(c.dx * 1000 + c.dy);
        Stroke(100.0f - c.dx, 100.0f - c.dy, 100, 100);
        EXPECT_EQ(engine.StrokeHeading(9999, 0.0f, 0), c.result);
    }

    // Full weight on a flat class: the heading goes to it, offset A drops to its floor 0 and B
    // rises to 1, and the growth factors are scaled by them.
    engine.heading = 12345.0;
    engine.pitch = 45678.9;
    engine.growFactorA = 2.0;
    engine.growFactorB = 3.0;
    Stroke(90, 100, 100, 100);
    EXPECT_EQ(engine.StrokeHeading(9999, 100000.0f, 0), 180000);
    EXPECT_EQ(engine.heading, 180000.0);
    EXPECT_EQ(engine.pitch, 45678.0);
    EXPECT_EQ(engine.strokeOffsetA, 0.0);
    EXPECT_EQ(engine.strokeOffsetB, 1.0);
    EXPECT_EQ(engine.growFactorA, 0.0);
    EXPECT_EQ(engine.growFactorB, 3.0);

    // Half weight on the steep downward class: the pitch goes half way to 180000, the heading
    // half way to its whole value, and the offsets move the other way.
    engine.heading = 1234.5;
    engine.pitch = 0.0;
    engine.growFactorA = 2.0;
    Stroke(100, 90, 101, 100);
    EXPECT_EQ(engine.StrokeHeading(9999, 50000.0f, 0), 45000);
    EXPECT_DOUBLE_EQ(engine.pitch, 90000.0);
    EXPECT_DOUBLE_EQ(engine.heading, 1234.25);
    EXPECT_DOUBLE_EQ(engine.strokeOffsetA, 0.5);
    EXPECT_DOUBLE_EQ(engine.strokeOffsetB, 0.5);
    EXPECT_DOUBLE_EQ(engine.growFactorA, 1.0);
    EXPECT_DOUBLE_EQ(engine.growFactorB, 1.5);

    // Across the full turn: 350000 towards 0 goes up through 360000, not down.
    engine.heading = 350000.0;
    engine.pitch = 0.0;
    Stroke(110, 105, 100, 100);  // left, slightly up: class 270
    engine.StrokeHeading(9999, 50000.0f, 0);
    EXPECT_DOUBLE_EQ(engine.heading, 310000.0);
    Stroke(110, 95, 100, 100);  // left, slightly down: class 0
    engine.heading = 350000.0;
    engine.StrokeHeading(9999, 50000.0f, 0);
    EXPECT_DOUBLE_EQ(engine.heading, 355000.0);
}

// A camera for the snap tests: an eye in scene units and its right, down and forward axes.
struct SnapCamera {
    Vec3 eye;
    Vec3 right;
    Vec3 down;
    Vec3 forward;
};

double SnapDot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The camera turned by yaw about the vertical, then pitched about its right axis.
SnapCamera TurnedCamera(const Vec3& eye, double yawDegrees, double pitchDegrees) {
    const double yaw = yawDegrees * std::numbers::pi / 180.0;
    const double pitch = pitchDegrees * std::numbers::pi / 180.0;
    const Vec3 right{std::cos(yaw), 0.0, -std::sin(yaw)};
    const Vec3 flatForward{std::sin(yaw), 0.0, std::cos(yaw)};
    const Vec3 forward{flatForward.x * std::cos(pitch), std::sin(pitch),
                       flatForward.z * std::cos(pitch)};
    const Vec3 down{-flatForward.x * std::sin(pitch), std::cos(pitch),
                    -flatForward.z * std::sin(pitch)};
    return {eye, right, down, forward};
}

// The pixel of an engine point seen by the camera: engine units are scene units times the
// scene scale; focal length 500 and a 640 x 480 picture.
std::array<double, 3> SnapPixel(const SnapCamera& c, const Vec3& enginePoint, double scale) {
    const Vec3 q{enginePoint.x / scale - c.eye.x, enginePoint.y / scale - c.eye.y,
                 enginePoint.z / scale - c.eye.z};
    const double z = SnapDot(q, c.forward);
    return {500.0 * SnapDot(q, c.right) / z + 320.0, 500.0 * SnapDot(q, c.down) / z + 240.0, z};
}

EngineView SnapView(const SnapCamera& c) {
    EngineView view;
    view.width = 640;
    view.height = 480;
    view.focalLength = 500.0;
    const std::array<Vec3, 3> rows{c.right, c.down, c.forward};
    for (std::size_t r = 0; r < 3; ++r) {
        view.viewFromWorld.m[4 * r] = rows[r].x;
        view.viewFromWorld.m[4 * r + 1] = rows[r].y;
        view.viewFromWorld.m[4 * r + 2] = rows[r].z;
        view.viewFromWorld.m[4 * r + 3] = -SnapDot(rows[r], c.eye);
    }
    return view;
}

// The six candidate directions as plain axes, and their (heading, pitch).
constexpr std::array<std::array<double, 3>, 6> SnapAxes{
    {{0, 0, 1}, {1, 0, 0}, {0, 0, -1}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}}};
constexpr std::array<std::array<double, 2>, 6> SnapAngles{
    {{0, 90000}, {90000, 90000}, {180000, 90000}, {270000, 90000}, {0, 180000}, {0, 0}}};

// The candidate the snap should take for a pointer: the probe nearest it within the reach,
// the probe lying reach x depth / focal from the seed. -2 when two probes are too close to
// call.
std::int32_t ExpectedSnap(const SnapCamera& c, const Vec3& seed, double scale, double px, double py,
                          double minimumReach) {
    const std::array<double, 3> s = SnapPixel(c, seed, scale);
    const double reach = std::max(minimumReach, std::hypot(px - s[0], py - s[1]));
    const double distance = reach * s[2] * scale / 500.0;
    std::array<double, 6> d{};
    for (std::size_t k = 0; k < 6; ++k) {
        const Vec3 probe{seed.x + distance * SnapAxes[k][0], seed.y + distance * SnapAxes[k][1],
                         seed.z + distance * SnapAxes[k][2]};
        const std::array<double, 3> p = SnapPixel(c, probe, scale);
        d[k] = p[2] > 0.0 ? std::hypot(px - p[0], py - p[1]) : 1e300;
    }
    std::int32_t best = -1;
    for (std::size_t k = 0; k < 6; ++k) {
        if (d[k] <= reach && (best < 0 || d[k] < d[static_cast<std::size_t>(best)])) {
            best = static_cast<std::int32_t>(k);
        }
    }
    for (std::size_t k = 0; k < 6; ++k) {
        const double near = 1e-6 * reach;
        if (std::abs(d[k] - reach) < near) return -2;
        if (best >= 0 && static_cast<std::int32_t>(k) != best &&
            std::abs(d[k] - d[static_cast<std::size_t>(best)]) < near) {
            return -2;
        }
    }
    return best;
}

TEST_F(StrokeMeasuresTest, SnapPicksTheProbeNearestThePointer) {
    const Vec3 seed{150.0, -80.0, 300.0};
    const SnapCamera cameras[] = {
        {{0.0, 0.0, -10.0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        TurnedCamera({-6.0, -4.0, -7.0}, 35.0, 20.0),
    };
    for (std::size_t ci = 0; ci < 2; ++ci) {
        const SnapCamera& camera = cameras[ci];
        engine.SetView(SnapView(camera));
        engine.seedPos = seed;
        std::array<std::int32_t, 7> seen{};
        for (std::int32_t gy = 0; gy <= 24; ++gy) {
            for (std::int32_t gx = 0; gx <= 32; ++gx) {
                const std::int32_t px = gx * 20;
                const std::int32_t py = gy * 20;
                const std::int32_t expected = ExpectedSnap(camera, seed, 100.0, px, py, 20.0);
                if (expected == -2) continue;
                SCOPED_TRACE(testing::Message()
                             << "camera " << ci << " pointer " << px << ", " << py);
                EXPECT_EQ(PickSnapCandidate(engine, px, py, 20.0), expected);
                // The immediate snap at full weight takes the candidate's angles.
                engine.growthStep = 1;
                engine.heading = 12345.0;
                engine.pitch = 54321.0;
                engine.strokeX = px;
                engine.strokeY = py;
                EXPECT_EQ(engine.StrokeHeading(19, 100000.0f, 2000), 2000);
                const std::size_t k = static_cast<std::size_t>(std::max(expected, 0));
                EXPECT_EQ(engine.heading, expected < 0 ? 12345.0 : SnapAngles[k][0]);
                EXPECT_EQ(engine.pitch, expected < 0 ? 54321.0 : SnapAngles[k][1]);
                ++seen[static_cast<std::size_t>(expected + 1)];
            }
        }
        // The grid is mostly decided, and it reaches the directions across the line of sight.
        std::int32_t checked = 0;
        std::int32_t directions = 0;
        for (std::size_t k = 0; k < seen.size(); ++k) {
            checked += seen[k];
            directions += k > 0 && seen[k] > 0 ? 1 : 0;
        }
        EXPECT_GT(checked, 700) << ci;
        EXPECT_GE(directions, 4) << ci;
    }
}

TEST_F(StrokeMeasuresTest, SnapFollowsTheScreenUnderAPlainCamera) {
    engine.SetView(SnapView({{0.0, 0.0, -10.0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
    engine.seedPos = Vec3{0.0, 0.0, 0.0};                     // the picture's centre, (320, 240)
    EXPECT_EQ(PickSnapCandidate(engine, 420, 250, 20.0), 1);  // right: +x
    EXPECT_EQ(PickSnapCandidate(engine, 220, 230, 20.0), 3);  // left: -x
    EXPECT_EQ(PickSnapCandidate(engine, 330, 340, 20.0), 4);  // down the picture: +y
    EXPECT_EQ(PickSnapCandidate(engine, 310, 140, 20.0), 5);  // up the picture: -y
    // Without a focal length or with the seed behind the eye nothing is picked.
    engine.seedPos = Vec3{0.0, 0.0, -2000.0};
    EXPECT_EQ(PickSnapCandidate(engine, 420, 250, 20.0), -1);
    engine.seedPos = Vec3{};
    EngineView flat = engine.view;
    flat.focalLength = 0.0;
    engine.SetView(flat);
    EXPECT_EQ(PickSnapCandidate(engine, 420, 250, 20.0), -1);
    // A snap that finds nothing keeps the angles and still starts a new segment.
    engine.growthStep = 1;
    engine.heading = 1000.0;
    engine.pitch = 2000.0;
    engine.strokeX = 420;
    engine.strokeY = 250;
    EXPECT_EQ(engine.StrokeHeading(19, 100000.0f, -2000), -2000);
    EXPECT_EQ(engine.heading, 1000.0);
    EXPECT_EQ(engine.pitch, 2000.0);
    EXPECT_EQ(engine.snapReverse, 1);
    EXPECT_EQ(engine.strokeStartX, 420);
}

TEST_F(StrokeMeasuresTest, ViewSnapWaitsForTheStrokeAndBlends) {
    engine.SetView(SnapView({{0.0, 0.0, -10.0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
    engine.seedPos = Vec3{};
    engine.growthStep = 0;
    engine.heading = 0.0;
    engine.pitch = 90000.0;
    // The first call starts the segment and snaps nothing; the pointer has not moved.
    engine.strokeX = 320;
    engine.strokeY = 240;
    engine.lastMouseX = 320;
    engine.lastMouseY = 240;
    EXPECT_EQ(engine.StrokeHeading(19, 50000.0f, 0), 0);
    EXPECT_EQ(engine.snapState, 1);
    EXPECT_EQ(engine.strokeStartX, 320);
    EXPECT_EQ(engine.pointerMoved, 1);
    // 60 pixels is short of the 80 a new segment needs.
    engine.strokeX = 380;
    engine.StrokeHeading(19, 50000.0f, 0);
    EXPECT_EQ(engine.heading, 0.0);
    // 100 pixels right, with the pointer held since the last call: a half-weight snap to +x.
    engine.strokeX = 420;
    engine.lastMouseX = 420;
    engine.pointerMoved = 1;
    engine.StrokeHeading(19, 50000.0f, 0);
    EXPECT_EQ(engine.snapState, -1);
    EXPECT_EQ(engine.snapReverse, 0);
    EXPECT_DOUBLE_EQ(engine.heading, 45000.0);
    EXPECT_DOUBLE_EQ(engine.pitch, 90000.0);
    EXPECT_EQ(engine.headingChange, -90000.0);
    EXPECT_EQ(engine.strokeStartX, 420);

    // Code -3000 takes the target itself, and marks the snap reversed.
    engine.growthStep = 2;
    engine.heading = 350000.0;
    engine.pitch = 90000.0;
    engine.strokeStartX = 320;
    engine.strokeStartY = 240;
    engine.strokeX = 320;
    engine.strokeY = 340;
    engine.lastMouseX = 320;
    engine.lastMouseY = 340;
    EXPECT_EQ(engine.StrokeHeading(19, 10000.0f, -3000), -3000);
    EXPECT_EQ(engine.snapReverse, 1);
    EXPECT_EQ(engine.heading, 0.0);
    EXPECT_EQ(engine.pitch, 180000.0);
    EXPECT_EQ(engine.headingChange, 350000.0);

    // A change under 2 is reported as 2; a moving pointer with the hold set is not still.
    engine.heading = 0.5;
    engine.pitch = 180000.0;
    engine.pointerHold = 1;
    engine.strokeX = 321;
    engine.StrokeHeading(9, 100000.0f, 2000);
    EXPECT_EQ(engine.headingChange, 2.0);
    EXPECT_EQ(engine.pointerMoved, 0);
    EXPECT_EQ(engine.lastMouseX, 321);
    EXPECT_EQ(engine.StrokeHeading(19, 100000.0f, -1500), -1000);
    EXPECT_EQ(engine.StrokeHeading(19, 100000.0f, 7300), 7000);
}

}  // namespace
