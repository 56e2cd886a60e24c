// The mouse tools' frame (the preamble every tool event passes, the trackball, snapping, the
// colour and id-set routines, the end of a pending drag), the selection tool through the
// event entry, and what the bot drawing tool does without drawing steps.

#include "bots/sproutling_engine.h"
#include "core/byte_order.h"
#include "core/colour.h"
#include "core/rotation.h"
#include "core/vec3.h"
#include "geometry/part_record.h"
#include "heard_broadcasts.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_toad_obj.h"
#include "model/q_toad_obj_list.h"
#include "modeller/tool_geometry.h"
#include "render/cast_frame_pass.h"
#include "shown_lights.h"
#include "support/even_odd.h"
#include "undo_round_trip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <set>
#include <vector>

namespace {

using modeller_test::ModellerScene;

// ---- the preamble ----

// What the preamble let through, seen from the outside: the event's type afterwards, the
// press point, the button flag, and the two tools that show their events (the selection
// tool's lasso, the bot drawing tool's stroke size).
TEST(ToolHandler, ThePreambleDropsRewritesAndPassesEvents) {
    struct Case {
        const char* what;
        std::int32_t tool;
        std::uint32_t extraWordBits;  // bits added to the tool state word
        std::uint8_t setting;         // the tool table's value byte of the tool
        std::uint8_t operationActive;
        std::int32_t type;
        std::int32_t modifiers;
        std::int32_t typeAfter;
        bool isPressPointSet;
        bool isToolReached;  // the lasso restarted, or the stroke size changed
    };
    const Case cases[] = {
        {"disabled tool", 105, 0, 0, 0, 1, 0, 1, false, false},
        {"enabled tool", 105, 0, 1, 0, 1, 0, 1, true, true},
        {"second press during a drag", 105, 0, 1, 1, 1, 0, 1, true, false},
        {"press during a drag under bit 30", 105, ToolStateAnyPress, 1, 1, 1, 0, 1, true, true},
        {"wheel without modifiers, object tool", 103, 0, 1, 0, 10, 0, 10, false, false},
        {"wheel with bit 0x1 becomes a press", 102, 0, 1, 0, 10, 0x1, 1, true, false},
        {"wheel with bit 0x4 becomes a press", 103, 0, 1, 0, 10, 0x4, 1, true, false},
        {"wheel with bit 0x8 becomes a press", 104, 0, 1, 0, 10, 0x8, 1, true, false},
        {"wheel during a drag stays a wheel", 103, 0, 1, 1, 10, 0x1, 10, false, false},
        {"wheel with another bit is dropped", 104, 0, 1, 0, 10, 0x2, 10, false, false},
        // The bot tool's wheel shows whether a wheel got through. With no operation running
        // it passes the filter untouched; during one it needs a modifier, or bit 30 of the
        // tool state word, which the colour tools 304-307 and 402 carry.
        {"bot tool wheel, nothing running", 203, 0, 1, 0, 10, 0, 10, false, true},
        {"bot tool wheel during a stroke", 203, 0, 1, 1, 10, 0, 10, false, false},
        {"bot tool wheel during a stroke, 0x8", 203, 0, 1, 1, 10, 0x8, 10, false, true},
        {"bot tool wheel under bit 30", 203, ToolStateAnyPress, 1, 1, 10, 0, 10, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModellerScene scene;
        QKVAction& action = scene.Action();
        action.tools.SelectTool(c.tool);
        action.tools.SetToolSetting(c.tool, c.setting);
        action.tools.RestoreToolStateWord(action.tools.ToolStateWord() | c.extraWordBits);
        action.drag.operationActive = c.operationActive;
        action.pressPoint = {-5, -5};
        action.gesture.lassoPoints = {PolygonPoint{1, 1}, PolygonPoint{2, 2}};
        action.drag.buttonDown = 1;
        KVEvent event;
        event.view = &scene.view;
        event.type = c.type;
        event.modifiers = c.modifiers;
        event.mouseX = 20;
        event.mouseY = 10;
        event.wheelDelta = 2;
        action.view = &scene.view;
        EXPECT_EQ(action.HandleToolEvent(&event), 0);
        EXPECT_EQ(event.type, c.typeAfter);
        EXPECT_EQ(action.pressPoint[0], c.isPressPointSet ? 20 : -5);
        EXPECT_EQ(action.pressPoint[1], c.isPressPointSet ? 10 : -5);
        if (c.type == 10 && c.typeAfter == 1) {
            EXPECT_EQ(action.drag.buttonDown, 0);
        }
        const bool isReached = c.tool == 105 ? action.gesture.lassoPoints.size() == 1
                                             : action.gesture.strokeSize != 1.0;
        EXPECT_EQ(isReached, c.isToolReached);
    }
}

// A press takes its point with the event's offset and resets the drag's totals; a move
// records its step; the button flag follows presses and releases.
TEST(ToolHandler, PressesAndMovesSetThePoints) {
    ModellerScene scene;
    QKVAction& action = scene.Action();
    action.tools.SelectTool(105);
    action.view = &scene.view;
    action.drag.wheelTotal = 9;
    action.drag.accumulated.m[3] = 4.0;
    KVEvent event;
    event.view = &scene.view;
    event.type = 1;
    event.mouseX = 10;
    event.mouseY = 20;
    event.offsetX = 3;
    event.offsetY = -4;
    action.HandleToolEvent(&event);
    EXPECT_EQ(action.pressPoint, (std::array<std::int32_t, 2>{13, 16}));
    EXPECT_EQ(action.currentPoint, (std::array<std::int32_t, 2>{13, 16}));
    EXPECT_EQ(action.drag.wheelTotal, 0);
    EXPECT_TRUE(IsIdentity(action.drag.accumulated));
    EXPECT_EQ(action.drag.buttonDown, 1);
    EXPECT_FALSE(action.picks.pick.isHit);  // nothing rendered yet
    event.type = 6;
    event.mouseX = 18;
    event.mouseY = 12;
    action.HandleToolEvent(&event);
    EXPECT_EQ(action.moveDelta, (std::array<double, 2>{5.0, -4.0}));
    EXPECT_EQ(action.DragDelta(), (std::array<double, 2>{5.0, -4.0}));
    event.type = 2;
    action.HandleToolEvent(&event);
    EXPECT_EQ(action.drag.buttonDown, 0);
}

// ---- the trackball ----

// Rotation about a unit axis by angle, built here from Rodrigues' formula.
Matrix3 ToolTestRotation(const Vec3& axis, double angle) {
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const double t = 1.0 - c;
    const double x = axis.x, y = axis.y, z = axis.z;
    return Matrix3{{t * x * x + c, t * x * y - s * z, t * x * z + s * y,  //
                    t * x * y + s * z, t * y * y + c, t * y * z - s * x,  //
                    t * x * z - s * y, t * y * z + s * x, t * z * z + c}};
}

void ExpectToolMatrixNear(const Matrix3& a, const Matrix3& b, double tolerance) {
    for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(a.m[i], b.m[i], tolerance) << "element " << i;
}

TEST(ToolHandler, TheTrackballIsTheIdentityOnThePressPixel) {
    for (const std::int32_t lock : {0, 1, 2, 3}) {
        for (const std::int32_t mode : {1, 2}) {
            TrackballInput input{{30, 17}, {30, 17}, 64, 48, {2.5, -1.0}, 24, lock, mode};
            const Matrix3 r = TrackballRotationOf(input);
            ExpectToolMatrixNear(r, Matrix3SetDiagonal(1.0), 0.0);
        }
    }
}

// Locked to an axis the angle is exactly the drag along the other axis over the radius.
TEST(ToolHandler, ALockedTrackballTurnsByTheDragOverTheRadius) {
    const std::array<std::int32_t, 2> press{40, 30};
    const std::array<std::int32_t, 2> current{47, 19};  // d = (7, -11)
    const double radius = 24.0;
    struct Case {
        std::int32_t lock;
        Vec3 axis;
        double angle;
    };
    const Case cases[] = {{1, {1, 0, 0}, -11.0 / radius},
                          {2, {0, 1, 0}, 7.0 / radius},
                          {3, {0, 0, -1}, 7.0 / radius}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lock);
        const Matrix3 r = TrackballRotationOf({press, current, 100, 80, {0, 0}, 24, c.lock, 1});
        Vec3 axis{};
        double angle = 0.0;
        Matrix3ToAxisAngle(r, axis, angle);
        const double sign = Vec3Dot(axis, c.axis) < 0.0 ? -1.0 : 1.0;
        EXPECT_NEAR(sign * angle, c.angle, 1e-12);
        EXPECT_NEAR(std::fabs(Vec3Dot(axis, c.axis)), 1.0, 1e-12);
        ExpectToolMatrixNear(r, ToolTestRotation(c.axis, c.angle), 1e-15);
    }
}

// Free, the spherical ball turns about a x b of the two points lifted onto the ball, and the
// planar one about the drag turned a quarter, both by |d| / radius.
TEST(ToolHandler, AFreeTrackballTurnsAboutTheLiftedPoints) {
    struct Case {
        std::array<std::int32_t, 2> press;
        std::array<std::int32_t, 2> current;
        std::array<double, 2> centre;
    };
    const Case cases[] = {
        {{50, 40}, {58, 33}, {0, 0}},     // both inside the ball
        {{20, 70}, {26, 75}, {0, 0}},     // both outside it
        {{50, 40}, {95, 40}, {3.5, -2}},  // from inside to outside, centre moved
        {{51, 40}, {61, 40}, {0, 0}},     // along a line through the centre
    };
    const std::int32_t width = 100, height = 80, radius = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.press[0] << "," << c.press[1]);
        // The independent computation: the points on the ball, their cross product.
        const auto lift = [&](const std::array<std::int32_t, 2>& p) {
            const double x = p[0] - width / 2 - c.centre[0];
            const double y = p[1] - height / 2 - c.centre[1];
            const double r2 = static_cast<double>(radius) * radius - x * x - y * y;
            const double z = r2 > 0.0 ? -std::sqrt(r2) : 0.0;
            const double n = std::sqrt(x * x + y * y + z * z);
            return Vec3{x / n, y / n, z / n};
        };
        const Vec3 a = lift(c.press);
        const Vec3 b = lift(c.current);
        Vec3 axis{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
        const double dx = c.current[0] - c.press[0], dy = c.current[1] - c.press[1];
        const double d = std::sqrt(dx * dx + dy * dy);
        const double n = std::sqrt(Vec3Dot(axis, axis));
        axis = n < 5e-15 ? Vec3{dy / d, -dx / d, 0.0} : Vec3{axis.x / n, axis.y / n, axis.z / n};
        const Matrix3 spherical =
            TrackballRotationOf({c.press, c.current, width, height, c.centre, radius, 0, 1});
        ExpectToolMatrixNear(spherical, ToolTestRotation(axis, d / radius), 1e-12);
        const Matrix3 planar =
            TrackballRotationOf({c.press, c.current, width, height, c.centre, radius, 0, 2});
        ExpectToolMatrixNear(planar, ToolTestRotation(Vec3{dy / d, -dx / d, 0.0}, d / radius),
                             1e-12);
    }
}

// A one-pixel view gives a radius of 0: the ball counts as one pixel across, and the
// rotation stays finite.
TEST(ToolHandler, ATrackballOfRadiusZeroCountsAsOnePixel) {
    for (const std::int32_t radius : {0, -3}) {
        const Matrix3 r = TrackballRotationOf({{0, 0}, {1, 0}, 1, 1, {0, 0}, radius, 2, 1});
        for (const double v : r.m) EXPECT_TRUE(std::isfinite(v));
        ExpectToolMatrixNear(r, ToolTestRotation(Vec3{0, 1, 0}, 1.0), 1e-15);
        const Matrix3 free = TrackballRotationOf({{0, 0}, {0, 3}, 1, 1, {0, 0}, radius, 0, 1});
        for (const double v : free.m) EXPECT_TRUE(std::isfinite(v));
    }
}

// The action's own trackball reads its points, the view's size and its settings.
TEST(ToolHandler, TheActionsTrackballUsesItsView) {
    ModellerScene scene(100, 80);
    QKVAction& action = scene.Action();
    action.view = &scene.view;
    action.pressPoint = {50, 40};
    action.currentPoint = {58, 33};
    action.trackRadius = 30;
    action.trackMode = 1;
    ExpectToolMatrixNear(action.TrackballRotation(),
                         TrackballRotationOf({{50, 40}, {58, 33}, 100, 80, {0, 0}, 30, 0, 1}), 0.0);
}

// ---- snapping, colours, id sets ----

// Each angle goes to the nearest step, a half step up: exact in binary, so the halves are
// real halves.
TEST(ToolHandler, EulerSnappingRoundsHalvesUp) {
    struct Case {
        double angle;
        double snapped;
    };
    const Case cases[] = {{0.25, 0.5},   {-0.25, 0.0}, {0.75, 1.0},   {-0.75, -0.5},
                          {0.2499, 0.0}, {1.3, 1.5},   {-1.26, -1.5}, {0.0, 0.0}};
    for (const Case& c : cases) EXPECT_EQ(SnapAngle(c.angle, 0.5), c.snapped) << c.angle;

    // A rotation snaps by its Euler angles x, y, z (R = Rx Ry Rz).
    const double degree = std::numbers::pi / 180.0;
    struct Rotation {
        Vec3 angles;  // degrees
        Vec3 snapped;
    };
    const Rotation rotations[] = {
        {{4.9, -5.1, 14.9}, {0, -10, 10}},
        {{15.2, -14.8, 25.1}, {20, -10, 30}},
        {{33, 61, -88}, {30, 60, -90}},
    };
    for (const Rotation& c : rotations) {
        SCOPED_TRACE(testing::Message() << c.angles.x << " " << c.angles.y << " " << c.angles.z);
        const Matrix3 r =
            RotationFromEulerXYZ(c.angles.x * degree, c.angles.y * degree, c.angles.z * degree);
        const Matrix3 expected =
            RotationFromEulerXYZ(c.snapped.x * degree, c.snapped.y * degree, c.snapped.z * degree);
        ExpectToolMatrixNear(SnapEulerAngles(r, 10.0), expected, 1e-12);
    }
    const Matrix3 r = RotationFromEulerXYZ(0.1, 0.2, 0.3);
    ExpectToolMatrixNear(SnapEulerAngles(r, 0.0), r, 0.0);
}

TEST(ToolHandler, HueWrapsAndSaturationAndValueStayInRange) {
    struct Case {
        double h, s, v, dh, ds, dv;
        double hAfter, sAfter, vAfter;
    };
    const Case cases[] = {
        {350, 1, 1, 20, 0, 0, 10, 1, 1},
        {10, 1, 1, -20, 0, 0, 350, 1, 1},
        {120, 0.5, 0.5, 720, 0.8, -0.9, 120, 1, 0},
        {0, 0.2, 0.7, -360, -0.5, 0.5, 0, 0, 1},
        {200, 0.5, 0.5, 0, 0.25, 0.1, 200, 0.75, 0.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.h << " + " << c.dh);
        Colour colour{};
        colour.h = c.h;
        colour.s = c.s;
        colour.v = c.v;
        AdjustColourHsv(colour, c.dh, c.ds, c.dv);
        EXPECT_NEAR(colour.h, c.hAfter, 1e-9);
        EXPECT_NEAR(colour.s, c.sAfter, 1e-12);
        EXPECT_NEAR(colour.v, c.vAfter, 1e-12);
        // Red, green and blue follow: back through RGB to HSV gives the same colour.
        double h = 0.0, s = 0.0, v = 0.0;
        RgbToHsv(colour.r, colour.g, colour.b, h, s, v);
        EXPECT_NEAR(v, c.vAfter, 1e-12);
        if (c.vAfter > 0.0) {
            EXPECT_NEAR(s, c.sAfter, 1e-12);
        }
        if (c.vAfter > 0.0 && c.sAfter > 0.0) {
            EXPECT_NEAR(std::fmod(h, 360.0), c.hAfter, 1e-9);
        }
    }
    // Pure hues land on their channels.
    Colour green{};
    green.s = 1.0;
    green.v = 1.0;
    AdjustColourHsv(green, 120.0, 0.0, 0.0);
    EXPECT_NEAR(green.r, 0.0, 1e-12);
    EXPECT_NEAR(green.g, 1.0, 1e-12);
    EXPECT_NEAR(green.b, 0.0, 1e-12);
}

TEST(ToolHandler, IdSetCopiesTakeTheInsertedIds) {
    IdSet set;
    for (const std::int32_t id : {40, 3, 17}) set.Insert(id);
    const std::vector<std::int32_t> more{8, 40, -2, 250};
    const IdSet copy = IdSetCopyInsert(set, more);
    EXPECT_EQ(set.Count(), 3);
    EXPECT_EQ(std::vector<std::int32_t>(copy.Ids().begin(), copy.Ids().end()),
              (std::vector<std::int32_t>{-2, 3, 8, 17, 40, 250}));
    for (const std::int32_t id : {-2, 3, 8, 17, 40, 250}) EXPECT_TRUE(IdSetContains(copy, id));
    for (const std::int32_t id : {0, 4, 39, 251}) EXPECT_FALSE(IdSetContains(copy, id));
    EXPECT_FALSE(IdSetContains(IdSet(), 0));
}

// ---- the pending drag ----

TEST(ToolHandler, EndPendingDragTouchesNothingWithoutAPendingObject) {
    ModellerScene scene;
    QMorvanObjects& objects = *scene.document.Objects();
    objects.AddDefaultShape(1);
    scene.view.RedrawAll(false);
    const std::vector<std::uint32_t> before = scene.pixels;
    scene.Action().view = &scene.view;
    scene.Action().EndPendingDrag();
    EXPECT_EQ(objects.Count(), 1);
    EXPECT_TRUE(scene.pixels == before);

    // The object's own message 0 lets the action forget it: a later end touches nothing.
    QMorvanObject* drawn = objects.AddDefaultShape(3);
    scene.Action().pending = drawn;
    QReferenceObject::AddReference(drawn, &scene.Action(), 0);
    // Taken out of the collection and destroyed: its destructor says so.
    std::unique_ptr<QMorvanObject> removed = objects.RemovePartRecord(drawn);
    ASSERT_NE(removed, nullptr);
    removed.reset();
    EXPECT_EQ(scene.Action().pending, nullptr);
    const std::int32_t count = objects.Count();
    const std::vector<std::uint32_t> shown = scene.pixels;
    scene.Action().EndPendingDrag();
    EXPECT_EQ(objects.Count(), count);
    EXPECT_TRUE(scene.pixels == shown);
}

// ---- the selection tool ----

// Small balls over a 64 x 48 view seen from (0, 0, -10): ball (column, row) has index
// 5 row + column and is seen about pixel (8 + 12 column, 10 + 14 row).
struct SelectionScene : ModellerScene {
    SelectionScene() {
        view.viewSettings.camera.Assign(QCamera());
        view.viewSettings.camera.position = Vec3{0.0, 0.0, -10.0};
        const Colour grey = ColourFromBytes(160, 160, 200);
        for (std::int32_t row = 0; row < 3; ++row) {
            for (std::int32_t column = 0; column < 5; ++column) {
                document.Objects()->AddShapeType1(
                    0.025, grey, Vec3{-0.24 + 0.12 * column, -0.14 + 0.14 * row, 0.0});
            }
        }
        EXPECT_EQ(view.RenderDocument(), CastDone);
        Action().tools.SelectTool(105);
    }
    std::int32_t Mouse(std::int32_t type, double x, double y, std::int32_t modifiers = 0) {
        KVEvent event;
        event.type = type;
        event.mouseX = static_cast<std::int32_t>(x);
        event.mouseY = static_cast<std::int32_t>(y);
        event.modifiers = modifiers;
        return Send(event);
    }
    // A stroke through the points: a press at the first, drags through the others, a release
    // at the last.
    void Stroke(const std::vector<PolygonPoint>& points, std::int32_t modifiers = 0) {
        EXPECT_EQ(Mouse(1, points.front().x, points.front().y, modifiers), 0);
        for (std::size_t i = 1; i < points.size(); ++i) {
            EXPECT_EQ(Mouse(6, points[i].x, points[i].y, modifiers), 0);
        }
        EXPECT_EQ(Mouse(2, points.back().x, points.back().y, modifiers), 0);
    }
    std::set<std::int32_t> Selection() const {
        const auto ids = document.Objects()->SelectionIds().Ids();
        return {ids.begin(), ids.end()};
    }
    std::int32_t PickedAt(std::int32_t x, std::int32_t y) const {
        std::int32_t index = -1;
        Vec3 point{}, normal{};
        view.PickAtPixel(0, x, y, index, point, normal);
        return index;
    }
};

// A lasso selects exactly the balls seen at a pixel whose centre lies inside the stroke's
// polygon by an even-odd test of its own.
TEST(ToolHandler, ALassoSelectsTheObjectsSeenInsideIt) {
    const std::vector<std::vector<PolygonPoint>> lassos = {
        {{2, 2}, {40, 3}, {41, 20}, {20, 14}, {8, 40}, {3, 30}},  // a concave hook
        {{5, 5}, {60, 44}, {60, 5}, {5, 44}},                     // a self-crossing bow tie
        {{0, 0}, {63, 0}, {63, 47}, {0, 47}},                     // nearly everything
        {{30, 1}, {31, 1}, {31, 2}},                              // nothing
    };
    for (std::size_t k = 0; k < lassos.size(); ++k) {
        SCOPED_TRACE(k);
        SelectionScene scene;
        scene.document.Objects()->At(14)->SetSelected(true);
        scene.document.Objects()->SelectionIds().Insert(14);
        std::set<std::int32_t> expected;
        for (std::int32_t y = 0; y < 48; ++y) {
            for (std::int32_t x = 0; x < 64; ++x) {
                if (!InsideEvenOdd(lassos[k], x + 0.5, y + 0.5)) continue;
                if (const std::int32_t index = scene.PickedAt(x, y); index >= 0) {
                    expected.insert(index);
                }
            }
        }
        scene.Stroke(lassos[k]);
        EXPECT_EQ(scene.Selection(), expected);
        for (std::int32_t i = 0; i < 15; ++i) {
            EXPECT_EQ(scene.document.Objects()->At(i)->IsSelected(), expected.count(i) == 1) << i;
        }
    }
}

// A stroke of two points is a click at the press; a click on nothing clears the selection,
// unless the extend bit is held; with it a click adds.
TEST(ToolHandler, ClicksSelectTheObjectUnderThePress) {
    SelectionScene scene;
    ASSERT_EQ(scene.PickedAt(8, 10), 0);
    ASSERT_EQ(scene.PickedAt(56, 38), 14);
    ASSERT_EQ(scene.PickedAt(30, 3), -1);
    // Press on ball 0, drag across the grid to ball 14: a click on ball 0.
    scene.Stroke({{8, 10}, {56, 38}});
    EXPECT_EQ(scene.Selection(), (std::set<std::int32_t>{0}));
    scene.Stroke({{56, 38}}, ModifierExtend);
    EXPECT_EQ(scene.Selection(), (std::set<std::int32_t>{0, 14}));
    scene.Stroke({{30, 3}}, ModifierExtend);
    EXPECT_EQ(scene.Selection(), (std::set<std::int32_t>{0, 14}));
    scene.Stroke({{30, 3}, {31, 3}});
    EXPECT_TRUE(scene.Selection().empty());
    for (std::int32_t i = 0; i < 15; ++i) {
        EXPECT_FALSE(scene.document.Objects()->At(i)->IsSelected()) << i;
    }
}

// A release tells the document what changed: the selection (7, 2) only when it changed,
// then the end of the tool's work (7, 4) and (7, 1).
TEST(ToolHandler, TheSelectionToolsReleaseBroadcasts) {
    SelectionScene scene;
    modeller_test::HeardBroadcasts heard(scene.document);
    scene.Stroke({{8, 10}});
    scene.Stroke({{8, 10}}, ModifierExtend);  // toggled off again
    scene.Stroke({{30, 3}});                  // nothing was selected: nothing changes
    std::vector<std::pair<std::int32_t, std::int32_t>> changes;
    for (const auto& message : heard.heard) {
        if (message.first == MessageChanged) changes.push_back(message);
    }
    const std::vector<std::pair<std::int32_t, std::int32_t>> expected = {
        {7, 2}, {7, 4}, {7, 1}, {7, 2}, {7, 4}, {7, 1}, {7, 4}, {7, 1}};
    EXPECT_EQ(changes, expected);
}

// Under the selection tool a click on a light's ball selects the light's handles in the
// secondary document and makes the light current; the main document sees a press that hits
// nothing, so its selection is cleared.
TEST(ToolHandler, AClickOnALightHandleSelectsItInTheSecondaryDocument) {
    ModellerScene scene(160, 120);
    scene.document.Objects()->AddShapeType1(0.1, ColourFromBytes(200, 200, 200), Vec3{});
    // Seen at pixels (140, 60) and (20, 90).
    modeller_test::ShowLightHandles(scene, {{Vec3{0.6, 0.0, 0.0}}, {Vec3{-0.6, 0.3, 0.0}}});
    scene.view.selectedLight = -1;
    ASSERT_EQ(scene.view.RenderDocument(), CastDone);
    scene.document.Objects()->At(0)->SetSelected(true);
    scene.document.Objects()->SelectionIds().Insert(0);
    QMorvanObjects& handles = *scene.view.OverlayDocument()->Objects();
    scene.Action().tools.SelectTool(105);

    const auto click = [&](std::int32_t x, std::int32_t y) {
        for (const std::int32_t type : {1, 2}) {
            KVEvent event;
            event.type = type;
            event.mouseX = x;
            event.mouseY = y;
            EXPECT_EQ(scene.Send(event), 0);
            // A press on a handle reaches the main document at no position.
            const bool isOnHandle = handles.SelectionIds().Count() != 0;
            if (type == 1) {
                EXPECT_EQ(event.mouseX, isOnHandle ? EventNoPosition : x);
            }
        }
    };
    click(140, 60);
    EXPECT_EQ(handles.SelectionIds().Count(), 3);  // ball, shaft and arrowhead
    EXPECT_TRUE(handles.At(0)->IsSelected());
    EXPECT_EQ(scene.document.Objects()->SelectionIds().Count(), 0);
    EXPECT_EQ(scene.Action().tools.CurrentTool(), 105);
    // The clicked light becomes the view's current light, not merely the last one.
    EXPECT_EQ(scene.view.selectedLight, 0);

    // A click away from the handle lets it go.
    click(20, 100);
    EXPECT_EQ(handles.SelectionIds().Count(), 0);
}

// ---- the bot drawing tool ----

struct BotToolScene : ModellerScene {
    BotToolScene() {
        auto made = std::make_unique<QToadObj>(&document);
        bot = made.get();
        document.BotList()->AddBot(std::move(made), true);
        document.SetCurrentBot(bot);
        Action().tools.SelectTool(203);
    }
    QToadObj* bot = nullptr;
};

TEST(ToolHandler, TenWheelUnitsLowerTheStrokeSizeByAHalf) {
    BotToolScene scene;
    const double before = scene.Action().gesture.strokeSize;
    KVEvent wheel;
    wheel.type = 10;
    wheel.wheelDelta = 10;
    EXPECT_EQ(scene.Send(wheel), 0);
    EXPECT_NEAR(scene.Action().gesture.strokeSize, before - 0.5, 1e-12);
    for (std::int32_t i = 0; i < 10; ++i) {
        KVEvent unit;
        unit.type = 10;
        unit.wheelDelta = -1;
        scene.Send(unit);
    }
    EXPECT_NEAR(scene.Action().gesture.strokeSize, before, 1e-12);
}

// A bot in a morph chain takes no stroke: the press answers 1 and ends the pending drag.
TEST(ToolHandler, APressOnABotInAMorphChainIsRefused) {
    BotToolScene scene;
    QMorvanObject* drawn = scene.document.Objects()->AddDefaultShape(3);
    scene.Action().pending = drawn;
    QReferenceObject::AddReference(drawn, &scene.Action(), 0);
    scene.bot->morphHead = 1;
    KVEvent press;
    press.type = 1;
    EXPECT_EQ(scene.Send(press), ToolBotRefused);
    EXPECT_EQ(scene.Action().pending, nullptr);
    scene.bot->morphHead = 0;
    // Out of the chain the press makes the Sproutling again; its growth is not what this
    // test is about, so it gets one part.
    scene.Action().regeneration.botRecordSource = [](std::uint8_t* record, std::int32_t step) {
        if (step != 0) return -1;
        StoreI32LE(record + PartRecordShapeTypeOffset, 1);
        StoreI32LE(record + PartRecordParamCountOffset, 1);
        PartRecordSetParam(record, 0, 0.5f);
        return 0;
    };
    KVEvent again;
    again.type = 1;
    EXPECT_EQ(scene.Send(again), 0);
    // Without a current bot a press does nothing.
    scene.document.SetCurrentBot(nullptr);
    KVEvent none;
    none.type = 1;
    EXPECT_EQ(scene.Send(none), 0);
}

// ---- the tool options ----

TEST(ToolHandler, ToolOptionsAreSetByName) {
    ToolOptions options;
    EXPECT_EQ(SetToolOption(options, "moveMask", 5), "");
    EXPECT_EQ(options.moveMask, 5);
    EXPECT_EQ(SetToolOption(options, "fixedDepth", 2.25), "");
    EXPECT_EQ(options.fixedDepth, 2.25f);
    EXPECT_EQ(SetToolOption(options, "objectSnapDegrees", 7.5), "");
    EXPECT_EQ(options.objectSnapDegrees, 7.5);
    EXPECT_EQ(SetToolOption(options, "selectFlag", 0), "");
    EXPECT_EQ(options.selectFlag, 0);
    EXPECT_EQ(SetToolOption(options, "selectFlag", -1),
              "selectFlag: must be a whole number from 0 to 255");
    EXPECT_EQ(SetToolOption(options, "panPlane", std::nan("")), "panPlane: not a finite number");
    EXPECT_EQ(SetToolOption(options, "PanPlane", 3), "unknown tool option \"PanPlane\"");
    EXPECT_EQ(options.selectFlag, 0);
    EXPECT_EQ(options.panPlane, 3);
}

}  // namespace
