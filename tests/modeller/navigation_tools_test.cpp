// The view navigation tools through the event entry: what each drag does to the camera, the
// limits of the zooms, the release's render, and that navigating changes nothing of the scene.

#include "modeller/navigation_tools.h"

#include "core/colour.h"
#include "core/matrix3.h"
#include "core/matrix4.h"
#include "core/vec3.h"
#include "geometry/scene_geometry.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "modeller/q_kv_action.h"
#include "platform/scripted_input_state.h"
#include "undo_round_trip.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace navigation_tools_test {

using modeller_test::ModellerScene;

constexpr std::int32_t ViewWidth = 160;
constexpr std::int32_t ViewHeight = 120;

// The rotation by angle about the unit axis, written out (Rodrigues).
Matrix3 Turn(const Vec3& axis, double angle) {
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const double t = 1.0 - c;
    const double x = axis.x;
    const double y = axis.y;
    const double z = axis.z;
    Matrix3 r;
    r.m = {t * x * x + c,     t * x * y - s * z, t * x * z + s * y,
           t * x * y + s * z, t * y * y + c,     t * y * z - s * x,
           t * x * z - s * y, t * y * z + s * x, t * z * z + c};
    return r;
}

void ExpectMatrixNear(const Matrix3& actual, const Matrix3& expected, double tolerance) {
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_NEAR(actual.m[i], expected.m[i], tolerance) << "element " << i;
    }
}

// A scene of two spheres seen by a plain camera from (0, 0, -10): world (x, y, 0) shows at
// pixel (80 + 100 x, 60 + 100 y).
class NavigationTools : public testing::Test {
protected:
    NavigationTools() : scene(ViewWidth, ViewHeight) {
        QMorvanObjects& objects = *scene.document.Objects();
        objects.AddShapeType1(0.5, ColourFromBytes(200, 180, 160), Vec3{-0.7, 0.0, 0.0});
        objects.AddShapeType1(0.5, ColourFromBytes(90, 140, 220), Vec3{0.7, 0.0, 0.0});
        Camera().Assign(QCamera());
        Camera().position = Vec3{0.0, 0.0, -10.0};
        scene.view.RedrawAll(false);
        scene.document.ClearUndoHistory();
        scene.document.modified = 0;
    }

    QCamera& Camera() { return scene.view.viewSettings.camera; }

    std::int32_t Mouse(std::int32_t type, std::int32_t x, std::int32_t y,
                       std::int32_t modifiers = 0) {
        KVEvent event;
        event.type = type;
        event.mouseX = x;
        event.mouseY = y;
        event.modifiers = modifiers;
        return scene.Send(event);
    }

    // Chooses tool, presses at (x, y) and drags by (dx, dy); releases when asked.
    void Gesture(std::int32_t tool, std::int32_t dx, std::int32_t dy, bool release,
                 std::int32_t x = 80, std::int32_t y = 60) {
        scene.Action().tools.SelectTool(tool);
        EXPECT_EQ(Mouse(1, x, y), 0);
        EXPECT_EQ(Mouse(6, x + dx, y + dy), 0);
        if (release) {
            EXPECT_EQ(Mouse(2, x + dx, y + dy), 0);
        }
    }

    ModellerScene scene;
};

// The view's tool flags decide whether the selection marks stay on while a view tool drags:
// by default they stay; the second flag (the view tools') or the first (every tool) takes
// them off at the press, and the release puts them back. The third flag is the object
// tools' and changes nothing here.
TEST_F(NavigationTools, TheViewsToolFlagsHideTheMarksDuringADrag) {
    struct Case {
        std::int32_t tool;
        std::array<std::uint8_t, 3> flags;
        bool isHidden;
    };
    const Case cases[] = {
        {1, {0, 0, 0}, false}, {1, {0, 1, 0}, true}, {1, {1, 0, 0}, true},
        {1, {0, 0, 1}, false}, {3, {0, 1, 1}, true}, {9, {0, 0, 0}, false},
    };
    QMorvanObject* const ball = scene.document.Objects()->At(0);
    ASSERT_NE(ball, nullptr);
    const auto mark = [&] { return scene.document.Geometry()->Part(ball->Index())->look.selected; };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.tool << " " << int{c.flags[0]} << int{c.flags[1]} << int{c.flags[2]});
        scene.document.Objects()->ClearSelection();
        ball->SetSelected(true);
        scene.view.SetSelection(nullptr, SelectionMarking{.isSelected = true, .redraw = true});
        scene.view.toolFlags = c.flags;
        ASSERT_EQ(mark(), 1);
        Gesture(c.tool, 12, 8, false);
        EXPECT_EQ(mark(), c.isHidden ? 0 : 1);
        EXPECT_EQ(scene.view.marksHidden, c.isHidden);
        EXPECT_EQ(Mouse(2, 92, 68), 0);
        EXPECT_EQ(mark(), 1);
        EXPECT_FALSE(scene.view.marksHidden);
        EXPECT_TRUE(ball->IsSelected());
    }
}

// Half a turn every 500 pixels, each way, after the orientation the press found.
TEST_F(NavigationTools, TheTurntableTurnsHalfATurnPer500Pixels) {
    constexpr double pi = std::numbers::pi;
    const Matrix3 start = Turn(Vec3{1.0, 0.0, 0.0}, 0.3);
    struct Case {
        std::int32_t dx;
        double angle;
    };
    for (const Case c : {Case{500, pi}, Case{-500, -pi}, Case{250, pi / 2.0}, Case{-250, -pi / 2.0},
                         Case{0, 0.0}}) {
        SCOPED_TRACE(c.dx);
        Camera().orientation = start;
        Gesture(9, c.dx, 0, false);
        ExpectMatrixNear(Camera().orientation,
                         Matrix3Multiply(start, Turn(Vec3{0.0, 0.0, 1.0}, c.angle)), 1e-12);
        EXPECT_EQ(Mouse(2, 80 + c.dx, 60), 0);
    }
}

// The focal zoom adds a hundredth a pixel down and stops at 0.01.
TEST_F(NavigationTools, TheFocalZoomNeverGoesBelowAHundredth) {
    struct Case {
        std::int32_t dy;
        double fov;
    };
    for (const Case c : {Case{0, 1.0}, Case{50, 1.5}, Case{-50, 0.5}, Case{-99, 0.01},
                         Case{-100, 0.01}, Case{-5000, 0.01}}) {
        SCOPED_TRACE(c.dy);
        Camera().fov = 1.0;
        Gesture(5, 0, c.dy, true);
        EXPECT_NEAR(Camera().fov, c.fov, 1e-12);
        EXPECT_GE(Camera().fov, LeastFocalLength);
    }
}

// The magnify factor is (dx + 100) / 100, at least 0.01; during the drag it scales the
// magnification, and the release gives the magnification back and scales the focal length.
TEST_F(NavigationTools, TheMagnifyFactorFollowsTheDragAndStopsAtAHundredth) {
    struct Case {
        std::int32_t dx;
        double factor;
    };
    for (const Case c : {Case{0, 1.0}, Case{100, 2.0}, Case{50, 1.5}, Case{-99, 0.01},
                         Case{-100, 0.01}, Case{-400, 0.01}}) {
        SCOPED_TRACE(c.dx);
        Camera().m = 1.25;
        Camera().fov = 0.8;
        Gesture(6, c.dx, 0, false);
        EXPECT_NEAR(Camera().m, 1.25 * c.factor, 1e-12);
        EXPECT_EQ(Camera().fov, 0.8);
        EXPECT_EQ(Mouse(2, 80 + c.dx, 60), 0);
        EXPECT_EQ(Camera().m, 1.25);
        EXPECT_NEAR(Camera().fov, 0.8 * c.factor, 1e-12);
    }
}

// The dolly zoom moves the camera a hundredth a pixel and scales the focal length so that the
// depth D measured at the press keeps its size; D is never nearer than 0.01, nor the focal
// length below it.
TEST_F(NavigationTools, TheDollyZoomKeepsTheDepthItMeasuredTheSameSize) {
    // Nothing covered (the objects hidden): D is the depth of the world origin.
    QMorvanObjects& objects = *scene.document.Objects();
    for (std::int32_t i = 0; i < objects.Count(); ++i) objects.At(i)->SetVisible(false);
    scene.view.RedrawAll(false);
    double nearest = 0.0;
    double farthest = 0.0;
    ASSERT_EQ(scene.view.MeasureDepthRange(nearest, farthest), -1.0);
    struct Case {
        double cameraZ;
        std::int32_t dy;
        double depth;
        double z;
        double fov;
    };
    const Case cases[] = {
        {-10.0, 0, 10.0, -10.0, 1.0},    {-10.0, 100, 10.0, -9.0, 0.9},
        {-10.0, -200, 10.0, -12.0, 1.2}, {-10.0, 2000, 10.0, 10.0, LeastFocalLength},
        {0.0, 0, 0.01, 0.0, 1.0},        {0.0, 1, 0.01, 0.01, LeastFocalLength},
        {-0.001, 0, 0.01, -0.001, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cameraZ << " " << c.dy);
        Camera().fov = 1.0;
        Camera().position = Vec3{0.0, 0.0, c.cameraZ};
        Gesture(4, 0, c.dy, false);
        EXPECT_NEAR(scene.Action().gesture.navigation.dollyDepth, c.depth, 1e-12);
        EXPECT_NEAR(Camera().position.z, c.z, 1e-12);
        EXPECT_NEAR(Camera().fov, c.fov, 1e-12);
        EXPECT_EQ(Mouse(2, 80, 60 + c.dy), 0);
    }
}

// The pans and the dolly move the camera along the view's axes by a hundredth a pixel.
TEST_F(NavigationTools, PansAndTheDollyMoveTheCameraAlongTheViewAxes) {
    // A view turned a quarter about y: its x axis is the world's -z, its z axis the world's x.
    const Matrix3 turned = Turn(Vec3{0.0, 1.0, 0.0}, std::numbers::pi / 2.0);
    struct Case {
        std::int32_t tool;
        std::int32_t panPlane;
        Vec3 viewMove;  // for a drag of (30, -20)
    };
    const Case cases[] = {
        {10, 3, {-0.3, 0.0, 0.0}}, {11, 3, {0.0, 0.2, 0.0}}, {2, 3, {-0.3, 0.2, 0.0}},
        {2, 5, {-0.3, 0.0, 0.2}},  {2, 6, {0.0, 0.2, -0.3}}, {2, 4, {0.0, 0.0, 0.0}},
        {3, 3, {0.0, 0.0, -0.2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tool << " " << c.panPlane);
        Camera().orientation = turned;
        Camera().position = Vec3{1.0, 2.0, -10.0};
        scene.Action().options.panPlane = c.panPlane;
        Gesture(c.tool, 30, -20, true);
        const Vec3 world{
            turned.m[0] * c.viewMove.x + turned.m[1] * c.viewMove.y + turned.m[2] * c.viewMove.z,
            turned.m[3] * c.viewMove.x + turned.m[4] * c.viewMove.y + turned.m[5] * c.viewMove.z,
            turned.m[6] * c.viewMove.x + turned.m[7] * c.viewMove.y + turned.m[8] * c.viewMove.z};
        EXPECT_NEAR(Camera().position.x, 1.0 + world.x, 1e-12);
        EXPECT_NEAR(Camera().position.y, 2.0 + world.y, 1e-12);
        EXPECT_NEAR(Camera().position.z, -10.0 + world.z, 1e-12);
    }

    // With bit 0x40000 the dolly's press jumps by the event's value along the world's z.
    Camera().position = Vec3{0.0, 0.0, -10.0};
    scene.Action().tools.SelectTool(3);
    KVEvent jump;
    jump.type = 1;
    jump.mouseX = 80;
    jump.mouseY = 60;
    jump.modifiers = ModifierDollyJump;
    jump.dollyValue = 2.5;
    EXPECT_EQ(scene.Send(jump), 0);
    EXPECT_EQ(Camera().position.z, -7.5);
}

// The orbit about the world origin: the origin stays where the view sees it, and the scene
// turns about it by the trackball's rotation (locked about the screen's y axis: the drag over
// the radius, half the shorter side).
TEST_F(NavigationTools, TheOrbitTurnsTheSceneAboutTheWorldOrigin) {
    const Matrix4 before = Camera().GetViewMatrix();
    scene.Action().drag.axisLock = 2;
    Gesture(1, 30, 0, true);
    EXPECT_EQ(scene.Action().trackRadius, 60);
    const Matrix4 after = Camera().GetViewMatrix();
    const Matrix3 turn = Turn(Vec3{0.0, 1.0, 0.0}, 30.0 / 60.0);
    for (const Vec3& point : {Vec3{0.0, 0.0, 0.0}, Vec3{1.0, 0.0, 0.0}, Vec3{0.3, -2.0, 4.0}}) {
        SCOPED_TRACE(testing::Message() << point.x << " " << point.y << " " << point.z);
        const auto seen = [&point](const Matrix4& m) {
            return Vec3{m.m[0] * point.x + m.m[1] * point.y + m.m[2] * point.z + m.m[3],
                        m.m[4] * point.x + m.m[5] * point.y + m.m[6] * point.z + m.m[7],
                        m.m[8] * point.x + m.m[9] * point.y + m.m[10] * point.z + m.m[11]};
        };
        const Vec3 origin{before.m[3], before.m[7], before.m[11]};
        const Vec3 was = seen(before);
        const Vec3 from{was.x - origin.x, was.y - origin.y, was.z - origin.z};
        const Vec3 expected{
            origin.x + turn.m[0] * from.x + turn.m[1] * from.y + turn.m[2] * from.z,
            origin.y + turn.m[3] * from.x + turn.m[4] * from.y + turn.m[5] * from.z,
            origin.z + turn.m[6] * from.x + turn.m[7] * from.y + turn.m[8] * from.z};
        const Vec3 now = seen(after);
        EXPECT_NEAR(now.x, expected.x, 1e-9);
        EXPECT_NEAR(now.y, expected.y, 1e-9);
        EXPECT_NEAR(now.z, expected.z, 1e-9);
    }
    // The lock the options ask for takes over after the first drag.
    EXPECT_EQ(scene.Action().drag.axisLock, scene.Action().options.viewAxisLock);
}

// With bit 0x80000 over an object the orbit turns about the picked point, which stays where
// the view saw it; over the background the bit does nothing.
TEST_F(NavigationTools, TheOrbitTurnsAboutThePickedPointWhenAsked) {
    Vec3 hit{};
    Vec3 normal{};
    std::int32_t index = -1;
    ASSERT_TRUE(scene.view.PickAtPixel(0, 30, 60, index, hit, normal));
    const Vec3 world{hit.x, hit.y, hit.z - 10.0};
    scene.Action().tools.SelectTool(1);
    EXPECT_EQ(Mouse(1, 30, 60, ModifierPivotAtPick), 0);
    EXPECT_EQ(scene.Action().options.orbitAboutPick, 1);
    EXPECT_EQ(scene.Action().trackCentre[0], 30.0 - 80.0);
    EXPECT_EQ(scene.Action().trackCentre[1], 0.0);
    EXPECT_EQ(Mouse(6, 55, 40), 0);
    const Matrix4 after = Camera().GetViewMatrix();
    const Vec3 seen{
        after.m[0] * world.x + after.m[1] * world.y + after.m[2] * world.z + after.m[3],
        after.m[4] * world.x + after.m[5] * world.y + after.m[6] * world.z + after.m[7],
        after.m[8] * world.x + after.m[9] * world.y + after.m[10] * world.z + after.m[11]};
    EXPECT_NEAR(seen.x, hit.x, 1e-9);
    EXPECT_NEAR(seen.y, hit.y, 1e-9);
    EXPECT_NEAR(seen.z, hit.z, 1e-9);
    EXPECT_EQ(Mouse(2, 55, 40), 0);

    EXPECT_EQ(Mouse(1, 80, 5, ModifierPivotAtPick), 0);
    EXPECT_EQ(scene.Action().options.orbitAboutPick, 0);
    EXPECT_EQ(Mouse(2, 80, 5), 0);
}

// A view one pixel wide still gives the trackballs a radius of one pixel, and the orbit a
// finite camera.
TEST(NavigationToolsTinyView, TheOrbitRadiusIsAtLeastOnePixel) {
    QDocumentBase document;
    QRenderView view(&document);
    std::uint32_t pixel = 0;
    EXPECT_FALSE(view.InitViewBuffers(4, &pixel, 1, 1, false));
    QKVAction& action = *MouseActionOf(document);
    action.view = &view;
    action.tools.SelectTool(1);
    KVEvent press;
    press.type = 1;
    press.view = &view;
    EXPECT_EQ(action.HandleEvent(&press), 0);
    EXPECT_EQ(action.trackRadius, 1);
    KVEvent drag;
    drag.type = 6;
    drag.view = &view;
    drag.mouseX = 3;
    drag.mouseY = 2;
    EXPECT_EQ(action.HandleEvent(&drag), 0);
    for (const double element : view.viewSettings.camera.transform.m) {
        EXPECT_TRUE(std::isfinite(element));
    }
}

// The release renders the whole view; without motion it leaves the secondary view (the
// shadow bounds it measures) alone, after a motion it measures them again.
TEST_F(NavigationTools, TheReleaseRendersAndMeasuresAgainOnlyAfterAMotion) {
    const Vec3 probe{123.0, 456.0, 789.0};
    for (const std::int32_t dx : {0, 12}) {
        SCOPED_TRACE(dx);
        scene.view.shadowState.centre = probe;
        Gesture(9, dx, 0, false);
        std::fill(scene.pixels.begin(), scene.pixels.end(), 0x12345678u);
        EXPECT_EQ(Mouse(2, 80 + dx, 60), 0);
        const std::vector<std::uint32_t> released = scene.pixels;
        EXPECT_NE(std::count(released.begin(), released.end(), 0x12345678u),
                  static_cast<std::ptrdiff_t>(released.size()));
        scene.view.RedrawAll(false);
        EXPECT_TRUE(released == scene.pixels) << "the release did not render the whole view";
        const bool isKept = Vec3Compare(scene.view.shadowState.centre, probe) == 0;
        EXPECT_EQ(isKept, dx == 0);
    }
}

// A click waiting while the release renders abandons the render, quietly.
TEST_F(NavigationTools, AReleaseRenderAbandonedByAClickIsCaught) {
    ScriptedInputState input;
    Gesture(9, 40, 0, false);
    input.QueueLeftButtonDownAfterPeeks(0);
    ScopedInputStateSource installed(input);
    EXPECT_NO_THROW(EXPECT_EQ(Mouse(2, 120, 60), 0));
    EXPECT_GT(input.PeekCount(), 0);
    EXPECT_EQ(scene.view.poll.mode, 0);

    // A view whose renders a click may abandon: the drags' renders are abandoned quietly too.
    scene.view.poll.mode = -1;
    scene.view.poll.rowMask = 15;
    EXPECT_NO_THROW(Gesture(9, 60, 0, true));
}

// No tool records an undo step or changes the objects: each press pushes the view settings
// onto the history instead.
TEST_F(NavigationTools, NavigatingRecordsNoUndoStepAndLeavesTheObjectsAlone) {
    const QMorvanObjects& objects = *scene.document.Objects();
    const auto blockBytes = [&objects] {
        const auto* start = reinterpret_cast<const char*>(objects.Block());
        return std::string(start, start + objects.RecordBytes() + 20);
    };
    const std::string before = blockBytes();
    for (const std::int32_t tool : {1, 2, 3, 4, 5, 6, 8, 9, 10, 11}) {
        SCOPED_TRACE(tool);
        const std::size_t history = scene.view.viewHistory.Count();
        Gesture(tool, 17, -9, true);
        EXPECT_EQ(scene.view.viewHistory.Count(), std::min<std::size_t>(history + 1, 5));
    }
    EXPECT_TRUE(scene.document.OperationNames().empty());
    EXPECT_FALSE(scene.document.Undo());
    EXPECT_TRUE(blockBytes() == before);
    EXPECT_EQ(scene.document.modified, 1);
}

}  // namespace navigation_tools_test
