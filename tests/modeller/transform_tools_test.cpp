// The transform tools through the event entry: rotate (102), move (103) and global scale
// (104) of objects, and of lights through their handles in the secondary view; their undo
// steps, the scale tool's refusal of Sproutling objects, and the key-up that ends a drag.

#include "modeller/transform_tools.h"

#include "core/byte_order.h"
#include "core/colour.h"
#include "core/matrix3.h"
#include "core/rotation.h"
#include "core/vec3.h"
#include "geometry/part_record.h"
#include "geometry/scene_geometry.h"
#include "geometry/shape_type.h"
#include "model/q_light.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_morvan_objects_state.h"
#include "model/q_morvan_toad_bot_state.h"
#include "model/q_toad_obj.h"
#include "model/q_toad_obj_list.h"
#include "render/cast_frame_pass.h"
#include "shown_lights.h"
#include "undo_round_trip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

using modeller_test::ExpectUndoRoundTrip;
using modeller_test::ModellerScene;

constexpr double Degree = std::numbers::pi / 180.0;

// The scene's focal length in pixels: seen from (0, 0, -10), world (x, y, 0) shows at pixel
// (80 + 100 x, 60 + 100 y) of the 160 x 120 view.
constexpr double Focal = 1000.0;
constexpr double PivotDepth = 10.0;

std::vector<std::string> StepNames(const QDocumentBase& document) {
    const auto& names = document.OperationNames();
    return std::vector<std::string>(names.begin(), names.end());
}

// A 160 x 120 view from (0, 0, -10) with a rod at the left (index 0), a small ball at the
// right (1) and a large ball behind the middle (2); rendered, with an empty undo history.
struct TransformScene : ModellerScene {
    TransformScene() : ModellerScene(160, 120) {
        view.viewSettings.camera.Assign(QCamera());
        view.viewSettings.camera.position = Vec3{0.0, 0.0, -10.0};
        QMorvanObjects& objects = *document.Objects();
        rod =
            objects.AddShapeType2(0.05, 0.3, ColourFromBytes(200, 180, 160), Vec3{-0.4, 0.0, 0.0});
        ball = objects.AddShapeType1(0.05, ColourFromBytes(90, 140, 220), Vec3{0.4, -0.3, 0.0});
        wall = objects.AddShapeType1(0.25, ColourFromBytes(60, 200, 60), Vec3{0.1, 0.2, 1.0});
        Render();
    }
    void Render() {
        EXPECT_EQ(view.RenderDocument(), CastDone);
        view.RedrawAll(false);
        // The shadow bounds, which a release measures again (view state, outside undo), as a
        // session would have measured them already.
        view.CreateSecondaryView(true, 0.0);
        document.ClearUndoHistory();
        document.modified = 0;
    }
    void Select(std::initializer_list<QMorvanObject*> chosen) {
        document.Objects()->ClearSelection();
        for (QMorvanObject* object : chosen) object->SetSelected(true);
    }
    std::int32_t Mouse(std::int32_t type, std::int32_t x, std::int32_t y,
                       std::int32_t modifiers = 0, std::int32_t wheel = 0) {
        KVEvent event;
        event.type = type;
        event.mouseX = x;
        event.mouseY = y;
        event.modifiers = modifiers;
        event.wheelDelta = wheel;
        // The selection the test made stays: no click under the selection tool first.
        event.consumed = 1;
        const std::int32_t result = Send(event);
        replyText = event.replyText;
        return result;
    }
    // Press at from, drag to each of the points, release at the last.
    std::int32_t Drag(std::array<std::int32_t, 2> from, std::vector<std::array<std::int32_t, 2>> to,
                      std::int32_t modifiers = 0) {
        const std::int32_t pressed = Mouse(1, from[0], from[1], modifiers);
        if (pressed != 0) return pressed;
        for (const auto& point : to) EXPECT_EQ(Mouse(6, point[0], point[1], modifiers), 0);
        return Mouse(2, to.back()[0], to.back()[1], modifiers);
    }
    std::vector<std::string> Steps() const { return StepNames(document); }
    ToolOptions& Options() { return Action().options; }

    QMorvanObject* rod = nullptr;
    QMorvanObject* ball = nullptr;
    QMorvanObject* wall = nullptr;
    std::string replyText;
};

// The angle of the turn from before to after about axis, signed by it.
double TurnAbout(const Matrix3& before, const Matrix3& after, const Vec3& axis) {
    Vec3 turnAxis{};
    double angle = 0.0;
    Matrix3ToAxisAngle(Matrix3Product(after, Matrix3Transpose(before)), turnAxis, angle);
    EXPECT_NEAR(std::fabs(Vec3Dot(turnAxis, axis)), 1.0, 1e-5) << "turned about another axis";
    return Vec3Dot(turnAxis, axis) < 0.0 ? -angle : angle;
}

void ExpectNear(const Vec3& a, const Vec3& b, double tolerance) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// ---- rotate ----

// Snapped to 15 degrees, 40 pixels (0.4 rad, about 22.9 degrees) turn by 15 degrees and -40
// by -15: whole steps, truncated toward zero; 20 pixels (11.5 degrees) do not turn at all.
TEST(TransformTools, ASnappedRotationTurnsByWholeStepsTowardZero) {
    struct Case {
        std::int32_t dx;
        double degrees;
    };
    for (const Case c : {Case{40, 15.0}, Case{-40, -15.0}, Case{80, 45.0}, Case{-85, -45.0}}) {
        SCOPED_TRACE(c.dx);
        TransformScene scene;
        scene.Action().tools.SelectTool(102);
        scene.Options().objectSnapDegrees = 15.0;
        scene.Options().objectAxisMode = 2;  // about the view's y axis
        scene.Options().objectAxisFrame = 1;
        scene.Select({scene.rod});
        const Matrix3 before = scene.rod->GetRotationMatrix();
        const Vec3 centre = scene.rod->GetCentre();
        EXPECT_EQ(scene.Drag({40, 60}, {{40 + c.dx / 2, 61}, {40 + c.dx, 64}}), 0);
        const Vec3 axis = scene.view.ViewDirToWorld(Vec3{0.0, 1.0, 0.0});
        EXPECT_NEAR(TurnAbout(before, scene.rod->GetRotationMatrix(), axis), c.degrees * Degree,
                    1e-6);
        ExpectNear(scene.rod->GetCentre(), centre, 1e-6);  // one object turns about itself
        EXPECT_EQ(scene.Steps(), (std::vector<std::string>{"Rotate Object(s)"}));
    }
    TransformScene scene;
    scene.Action().tools.SelectTool(102);
    scene.Options().objectSnapDegrees = 15.0;
    scene.Options().objectAxisMode = 2;
    scene.Options().objectAxisFrame = 1;
    scene.Select({scene.rod});
    const Matrix3 before = scene.rod->GetRotationMatrix();
    EXPECT_EQ(scene.Drag({40, 60}, {{60, 60}}), 0);
    EXPECT_EQ(scene.rod->GetRotationMatrix().m, before.m);
    EXPECT_TRUE(scene.Steps().empty());
}

// A key held with the rotate tool chooses its axis: the first, second and third modifier bits
// turn the next drag about the x, y and z axes of the frame (here the view's), 40 pixels by
// 0.4 rad; the key coming up keeps the choice.
TEST(TransformTools, AModifierKeyChoosesTheRotationAxis) {
    struct Case {
        std::int32_t modifiers;
        Vec3 viewAxis;
    };
    for (const Case c :
         {Case{ModifierFirst, Vec3{1.0, 0.0, 0.0}}, Case{ModifierSecond, Vec3{0.0, 1.0, 0.0}},
          Case{ModifierThird, Vec3{0.0, 0.0, 1.0}}}) {
        SCOPED_TRACE(c.modifiers);
        TransformScene scene;
        scene.Action().tools.SelectTool(102);
        scene.Options().objectAxisFrame = 1;
        scene.Select({scene.rod});
        KVEvent down;
        down.type = EventKeyDown;
        down.modifiers = c.modifiers;
        EXPECT_EQ(scene.Send(down), 0);
        KVEvent up;
        up.type = EventKeyUp;
        EXPECT_EQ(scene.Send(up), 0);
        const Matrix3 before = scene.rod->GetRotationMatrix();
        EXPECT_EQ(scene.Drag({40, 60}, {{60, 62}, {80, 63}}), 0);
        const Vec3 axis = scene.view.ViewDirToWorld(c.viewAxis);
        EXPECT_NEAR(TurnAbout(before, scene.rod->GetRotationMatrix(), axis), 0.4, 1e-6);
    }
}

// Two objects turn together about the centre of the selection.
TEST(TransformTools, ASelectionTurnsAboutItsCentre) {
    TransformScene scene;
    scene.Action().tools.SelectTool(102);
    scene.Options().objectAxisMode = 3;  // about the view's z axis
    scene.Options().objectAxisFrame = 1;
    scene.Select({scene.rod, scene.ball});
    const Vec3 rod = scene.rod->GetCentre();
    const Vec3 ball = scene.ball->GetCentre();
    const Vec3 pivot = scene.document.Objects()->GetCentre(true, false);
    EXPECT_EQ(scene.Drag({40, 60}, {{70, 60}}), 0);
    const Matrix3 turn = Matrix3FromAxisAngle(scene.view.ViewDirToWorld(Vec3{0, 0, 1}), 0.3);
    for (const auto& [object, from] : {std::pair{scene.rod, rod}, std::pair{scene.ball, ball}}) {
        const Vec3 expected = Vec3Add(pivot, Matrix3TransformVec3(turn, Vec3Sub(from, pivot)));
        ExpectNear(object->GetCentre(), expected, 1e-5);
    }
}

// A drag that comes back to the press pixel turns nothing and records no step.
TEST(TransformTools, ARotationBackOnThePressPixelRecordsNothing) {
    for (const std::int32_t mode : {0, 1}) {
        SCOPED_TRACE(mode);
        TransformScene scene;
        scene.Action().tools.SelectTool(102);
        scene.Options().objectAxisMode = mode;
        scene.Select({scene.rod});
        const Matrix3 before = scene.rod->GetRotationMatrix();
        EXPECT_EQ(scene.Drag({40, 60}, {{70, 45}, {40, 60}}), 0);
        EXPECT_EQ(scene.rod->GetRotationMatrix().m, before.m);
        EXPECT_TRUE(scene.Steps().empty());
        EXPECT_EQ(scene.Action().drag.operationActive, 0);
    }
}

// The first wheel turn with a modifier starts the rotation as a press; the later ones turn by
// the wheel's total over 100 radians about the chosen axis.
TEST(TransformTools, TheWheelTurnsByItsTotalAboutTheChosenAxis) {
    TransformScene scene;
    scene.Action().tools.SelectTool(102);
    scene.Options().objectAxisMode = 1;
    scene.Options().objectAxisFrame = 1;
    scene.Select({scene.rod});
    const Matrix3 before = scene.rod->GetRotationMatrix();
    const Vec3 axis = scene.view.ViewDirToWorld(Vec3{1.0, 0.0, 0.0});
    EXPECT_EQ(scene.Mouse(10, 40, 60, ModifierFirst, 7), 0);
    EXPECT_EQ(scene.Action().drag.operationActive, 1);
    EXPECT_EQ(scene.Mouse(10, 40, 60, ModifierFirst, 30), 0);
    EXPECT_NEAR(TurnAbout(before, scene.rod->GetRotationMatrix(), axis), 0.3, 1e-6);
    EXPECT_EQ(scene.Mouse(10, 40, 60, ModifierFirst, -10), 0);
    EXPECT_NEAR(TurnAbout(before, scene.rod->GetRotationMatrix(), axis), 0.2, 1e-6);
    EXPECT_EQ(scene.Mouse(2, 40, 60), 0);
    EXPECT_EQ(scene.Steps(), (std::vector<std::string>{"Rotate Object(s)"}));
}

// A pivot in the eye's plane puts the trackball's centre far out, never at infinity: the
// rotation and the saved scene stay finite.
TEST(TransformTools, APivotAtDepthZeroKeepsTheTrackballFinite) {
    TransformScene scene;
    scene.rod->SetPosition(Vec3{0.3, 0.2, -10.0});
    scene.Render();
    scene.Action().tools.SelectTool(102);
    scene.Select({scene.rod});
    EXPECT_EQ(scene.Mouse(1, 40, 60), 0);
    EXPECT_TRUE(std::isfinite(scene.Action().trackCentre[0]));
    EXPECT_TRUE(std::isfinite(scene.Action().trackCentre[1]));
    EXPECT_GE(scene.Action().trackRadius, 100);
    EXPECT_EQ(scene.Mouse(6, 70, 80), 0);
    EXPECT_EQ(scene.Mouse(2, 70, 80), 0);
    for (const double v : scene.rod->GetRotationMatrix().m) EXPECT_TRUE(std::isfinite(v));
    const Vec3 centre = scene.rod->GetCentre();
    EXPECT_TRUE(std::isfinite(centre.x) && std::isfinite(centre.y) && std::isfinite(centre.z));
    TempFolder folder;
    EXPECT_EQ(scene.SaveText(folder, "scene.kvr").find("nan"), std::string::npos);
}

// ---- move ----

// World frame, mask 1: the drag carried onto the plane z = 0 through the pivot, only x kept.
TEST(TransformTools, AWorldMoveAlongXChangesOnlyX) {
    TransformScene scene;
    scene.Action().tools.SelectTool(103);
    scene.Options().moveFrame = 1;
    scene.Options().moveMask = 1;
    scene.Select({scene.rod});
    const Vec3 before = scene.rod->GetCentre();
    EXPECT_EQ(scene.Drag({40, 60}, {{45, 70}, {60, 75}}), 0);
    const Vec3 after = scene.rod->GetCentre();
    // Pixel x shows world x = (x - 80) / 100 on the plane z = 0.
    EXPECT_NEAR(after.x - before.x, 0.2, 1e-6);
    EXPECT_EQ(after.y, before.y);
    EXPECT_EQ(after.z, before.z);
    EXPECT_EQ(scene.Steps(), (std::vector<std::string>{"Move Object(s)"}));
}

// The view frame's masks against the formulas worked here: with the view's axes the
// world's, a pivot at depth 10 and a focal length of 1000 pixels.
TEST(TransformTools, ViewFrameMovesFollowTheirMasks) {
    struct Case {
        std::int32_t mask;
        std::uint8_t fixedDepthOn;
        std::int32_t modifiers;
        Vec3 expected;  // for a drag of (30, -20) pixels
    };
    const double dx = 30.0, dy = -20.0, depth = 12.0;
    const Case cases[] = {
        {4, 0, 0, Vec3{0.0, 0.0, -dy / 100.0}},
        {5, 0, 0, Vec3{dx * PivotDepth / Focal, 0.0, -dy / 100.0}},
        {6, 0, 0, Vec3{0.0, dy * PivotDepth / Focal, -dx / 100.0}},
        {3, 0, 0, Vec3{dx * PivotDepth / Focal, dy * PivotDepth / Focal, 0.0}},
        {3, 0, ModifierSecond, Vec3{0.0, dy * PivotDepth / Focal, 0.0}},
        {3, 0, ModifierThird, Vec3{0.0, 0.0, -dy / 100.0}},
        {1, 1, 0, Vec3{dx * depth / Focal, 0.0, depth - PivotDepth}},
        {2, 1, 0, Vec3{0.0, dy * depth / Focal, depth - PivotDepth}},
        {3, 1, 0, Vec3{dx * depth / Focal, dy * depth / Focal, depth - PivotDepth}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.mask << " fixed " << int(c.fixedDepthOn)
                                        << " modifiers " << c.modifiers);
        TransformScene scene;
        for (std::int32_t j = 0; j < 3; ++j) {
            Vec3 unit{};
            (j == 0 ? unit.x : j == 1 ? unit.y : unit.z) = 1.0;
            ExpectNear(scene.view.ViewDirToWorld(unit), unit, 1e-12);
        }
        scene.Action().tools.SelectTool(103);
        scene.Options().moveFrame = 0;
        scene.Options().moveMask = c.mask;
        scene.Options().fixedDepthOn = c.fixedDepthOn;
        scene.Options().fixedDepth = static_cast<float>(depth);
        scene.Select({scene.rod});
        const Vec3 before = scene.rod->GetCentre();
        EXPECT_EQ(
            scene.Drag({40, 60},
                       {{40 + static_cast<std::int32_t>(dx), 60 + static_cast<std::int32_t>(dy)}},
                       c.modifiers),
            0);
        ExpectNear(Vec3Sub(scene.rod->GetCentre(), before), c.expected, 1e-6);
    }
}

// A move with surface snapping puts the pivot on the surface picked under the pointer: the
// small ball's centre lands on the large ball's face, on the ray of the pixel.
TEST(TransformTools, SurfaceSnappingPutsThePivotOnThePickedSurface) {
    TransformScene scene;
    scene.Action().tools.SelectTool(103);
    scene.Options().moveSnap = MoveSnapSurface;
    scene.Select({scene.ball});
    const std::array<std::int32_t, 2> target{95, 75};  // over the large ball, (0.15, 0.15)
    EXPECT_EQ(scene.Drag({120, 30}, {{100, 50}, target}), 0);
    const Vec3 centre = scene.ball->GetCentre();
    const Vec3 wall = scene.wall->GetCentre();
    EXPECT_NEAR(Vec3Length(Vec3Sub(centre, wall)), 0.25, 2e-3);  // on the surface
    EXPECT_LT(centre.z, wall.z);                                 // on the face toward the eye
    // On the ray through the pixel's centre from the eye at (0, 0, -10).
    const double z = centre.z + 10.0;
    EXPECT_NEAR(centre.x, (target[0] - 80 + 0.5) * z / Focal, 1e-4);
    EXPECT_NEAR(centre.y, (target[1] - 60 + 0.5) * z / Focal, 1e-4);
}

// Moving lifts the object by its size along the surface normal with bit 8.
TEST(TransformTools, SurfaceSnappingLiftsAlongTheNormal) {
    TransformScene scene;
    scene.Action().tools.SelectTool(103);
    scene.Options().moveSnap = MoveSnapSurface | MoveSnapLift;
    scene.Select({scene.ball});
    EXPECT_EQ(scene.Drag({120, 30}, {{90, 80}}), 0);
    const double lift = scene.ball->GetRadius();
    ASSERT_GT(lift, 0.0);
    EXPECT_NEAR(Vec3Length(Vec3Sub(scene.ball->GetCentre(), scene.wall->GetCentre())), 0.25 + lift,
                3e-3);
}

// A free rotation with snapping turns the reference axis (the first axis, or the second
// when the turn is nearly about the first) onto the angular grid: its polar angle and
// azimuth become whole steps.
TEST(TransformTools, ASnappedFreeRotationPutsTheAxisOnTheGrid) {
    const double step = 30.0 * Degree;
    const auto isOnGrid = [step](const Vec3& axis) {
        const double polar = std::acos(std::clamp(axis.z, -1.0, 1.0));
        const double azimuth = std::sin(polar) > 1e-6 ? std::atan2(axis.y, axis.x) : 0.0;
        return std::fabs(std::remainder(polar, step)) < 1e-5 &&
               std::fabs(std::remainder(azimuth, step)) < 1e-5;
    };
    const std::vector<std::array<std::int32_t, 2>> ends = {{110, 30}, {40, 130}, {95, 110}};
    for (const auto& end : ends) {
        SCOPED_TRACE(testing::Message() << end[0] << "," << end[1]);
        TransformScene scene;
        scene.Action().tools.SelectTool(102);
        scene.Options().objectSnapDegrees = 30.0;
        scene.Select({scene.rod});
        const Vec3 axes[] = {scene.rod->GetAxis(1), scene.rod->GetAxis(0)};
        EXPECT_EQ(scene.Drag({40, 60}, {{70, 45}, end}), 0);
        std::int32_t movedOntoGrid = 0;
        for (std::int32_t j = 0; j < 2; ++j) {
            const Vec3 after = scene.rod->GetAxis(1 - j);
            if (Vec3Length(Vec3Sub(after, axes[j])) > 1e-3 && isOnGrid(after)) ++movedOntoGrid;
        }
        EXPECT_GE(movedOntoGrid, 1);
    }
}

// With orientation snapping the moved object takes the orientation of the object under the
// pointer.
TEST(TransformTools, OrientationSnappingTakesThePickedObjectsOrientation) {
    TransformScene scene;
    QMorvanObject* turned = scene.document.Objects()->AddShapeType2(
        0.05, 0.3, ColourFromBytes(240, 90, 90), Vec3{0.0, -0.3, 0.5});
    turned->SetRotation(Matrix3FromAxisAngle(Vec3{0.6, 0.0, 0.8}, 0.9));
    scene.Render();
    scene.Action().tools.SelectTool(103);
    scene.Options().moveSnap = MoveSnapOrientation;
    scene.Select({scene.rod});
    EXPECT_EQ(scene.Drag({40, 60}, {{60, 45}, {80, 32}}), 0);
    const Matrix3 expected = turned->GetWorldMatrix();
    const Matrix3 made = scene.rod->GetWorldMatrix();
    for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(made.m[i], expected.m[i], 1e-5) << i;
}

// Lifted off a surface, the object also turns its axis to the surface normal there.
TEST(TransformTools, LiftingTurnsTheAxisToTheSurfaceNormal) {
    TransformScene scene;
    scene.Action().tools.SelectTool(103);
    scene.Options().moveSnap = MoveSnapSurface | MoveSnapLift;
    scene.Select({scene.rod});
    EXPECT_EQ(scene.Drag({40, 60}, {{70, 70}, {92, 78}}), 0);
    Vec3 normal = Vec3Sub(scene.rod->GetCentre(), scene.wall->GetCentre());
    ASSERT_GT(Vec3Normalize(normal), 0.25);
    EXPECT_NEAR(Vec3Dot(scene.rod->GetAxis(1), normal), 1.0, 1e-3);
}

// ---- scale ----

struct SproutlingScene : TransformScene {
    SproutlingScene() {
        auto owned = std::make_unique<QToadObj>(&document);
        bot = owned.get();
        document.BotList()->AddBot(std::move(owned), true);
        ball->SetOwnerBot(bot);
        Render();
    }
    QToadObj* bot = nullptr;
};

TEST(TransformTools, TheScaleToolRefusesSproutlingObjects) {
    SproutlingScene scene;
    ASSERT_TRUE(scene.bot->IsModeBits01Clear());
    scene.Action().tools.SelectTool(104);
    scene.Select({scene.rod, scene.ball});
    TempFolder folder;
    const std::string before = scene.SaveText(folder, "before.kvr");
    EXPECT_EQ(scene.Mouse(1, 40, 60), ToolScaleRefused);
    EXPECT_EQ(scene.replyText, ScaleRefusalText);
    EXPECT_FALSE(scene.ball->IsSelected());
    EXPECT_TRUE(scene.rod->IsSelected());
    EXPECT_EQ(scene.Action().drag.operationActive, 0);
    EXPECT_EQ(scene.Mouse(6, 70, 60), 0);
    EXPECT_EQ(scene.Mouse(2, 70, 60), 0);
    EXPECT_TRUE(scene.Steps().empty());
    EXPECT_EQ(scene.SaveText(folder, "after.kvr"), before);
}

// Without Sproutling objects the drag reshapes as the dimension editing does for the drag's
// amount: the horizontal drag at the pivot's depth.
TEST(TransformTools, TheScaleToolReshapesAsDimensionEditingDoes) {
    struct Case {
        std::int32_t modifiers;
        std::uint32_t dimensionSet;
    };
    for (const Case c : {Case{0, 0}, Case{ModifierFirst, 1}, Case{ModifierSecond, 2}}) {
        SCOPED_TRACE(c.modifiers);
        TransformScene scene;
        QMorvanObject* twin = scene.document.Objects()->AddShapeType2(
            0.05, 0.3, ColourFromBytes(200, 180, 160), Vec3{-0.4, 0.3, 0.0});
        scene.Render();
        scene.Action().tools.SelectTool(104);
        scene.Select({twin});
        const auto dimensions =
            scene.document.Objects()->BuildDimensionList(c.dimensionSet == 0 ? 8 : c.dimensionSet);
        const std::int32_t key =
            c.dimensionSet == 0 || dimensions.empty() ? 0 : dimensions.front().second;
        const double amount = 30.0 * PivotDepth / Focal;
        ASSERT_TRUE(twin->SetDimension(static_cast<float>(amount), key));
        scene.Select({scene.rod});
        EXPECT_EQ(scene.Drag({40, 60}, {{70, 60}}, c.modifiers), 0);
        const std::uint8_t* made = scene.rod->GetPartRecord();
        const std::uint8_t* expected = twin->GetPartRecord();
        // The parameters after the 80-byte head; the positions differ.
        EXPECT_EQ(std::vector<std::uint8_t>(made + 80, made + 88),
                  std::vector<std::uint8_t>(expected + 80, expected + 88));
        EXPECT_EQ(scene.Steps(), (std::vector<std::string>{"Reshape Object"}));
        EXPECT_EQ(scene.Options().scaleDimension, 0);  // chosen for the steps only
        EXPECT_EQ(scene.Options().scaleModifierSeen, c.modifiers != 0 ? 1 : 0);
    }
}

// A placed ellipsoid (its parameters place it: centre, up and across directions, semi-axes)
// scales about its own centre, although the position field of its record says the origin:
// the press puts the centre there first. The drag of 40 pixels at the centre's depth of 10
// scales by 1 + 40 * 10 / 1000.
TEST(TransformTools, TheScaleToolKeepsAPlacedEllipsoidsCentre) {
    TransformScene scene;
    const Vec3 centre{0.6, 0.3, 0.0};
    const std::array<float, 12> params{static_cast<float>(centre.x),
                                       static_cast<float>(centre.y),
                                       static_cast<float>(centre.z),
                                       0.0f,
                                       1.0f,
                                       0.0f,
                                       1.0f,
                                       0.0f,
                                       0.0f,
                                       0.2f,
                                       0.1f,
                                       0.15f};
    std::vector<std::uint8_t> record(PartRecordParamsOffset + 4 * params.size(), 0);
    PartRecordSetShapeType(record.data(), ShapeType::PlacedEllipsoid);
    StoreU32LE(record.data() + PartRecordParamCountOffset,
               static_cast<std::uint32_t>(params.size()));
    StoreU32LE(record.data() + PartRecordColourOffset, 0xC0A080u);
    for (std::size_t i = 0; i < params.size(); ++i) {
        PartRecordSetParam(record.data(), static_cast<std::int32_t>(i), params[i]);
    }
    QMorvanObject* ellipsoid = scene.document.Objects()->InsertPartRecord(
        record.data(), PartInsertOptions{.rebuildGeometry = true}, nullptr);
    ASSERT_NE(ellipsoid, nullptr);
    scene.Render();
    ExpectNear(ellipsoid->GetCentre(), centre, 1e-6);

    scene.Action().tools.SelectTool(104);
    scene.Select({ellipsoid});
    EXPECT_EQ(scene.Drag({40, 60}, {{60, 60}, {80, 60}}), 0);
    const double factor = 1.0 + 40.0 * PivotDepth / Focal;
    const std::uint8_t* made = ellipsoid->GetPartRecord();
    ExpectNear(PartRecordParamVec3(made, 0), centre, 1e-4);
    ExpectNear(ellipsoid->GetCentre(), centre, 1e-4);
    for (std::int32_t i = 9; i < 12; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(PartRecordParam(made, i), params[static_cast<std::size_t>(i)] * factor, 1e-5);
    }
    EXPECT_EQ(scene.Steps(), (std::vector<std::string>{"Reshape Object"}));
}

// The press takes the transform the drag starts from: the picked object's when it is
// selected, else the first selected object's, else none (the identity), whatever the first
// object of the list is.
TEST(TransformTools, ThePressTakesTheTransformOfTheFirstSelectedObject) {
    struct Case {
        const char* name;
        std::int32_t tool;
        bool selectBall;
        bool selectWall;
        std::array<std::int32_t, 2> at;
        int expected;  // 0 identity, 1 the ball's, 2 the wall's
    };
    const Case cases[] = {
        {"miss, the ball selected", 103, true, false, {150, 110}, 1},
        {"on the unselected rod, the ball selected", 103, true, false, {40, 60}, 1},
        {"on the selected wall", 103, true, true, {89, 78}, 2},
        {"nothing selected", 105, false, false, {150, 110}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransformScene scene;
        scene.Action().tools.SelectTool(c.tool);
        scene.document.Objects()->ClearSelection();
        if (c.selectBall) scene.ball->SetSelected(true);
        if (c.selectWall) scene.wall->SetSelected(true);
        scene.Mouse(1, c.at[0], c.at[1]);
        const Matrix4 expected = c.expected == 1   ? scene.ball->GetTransform()
                                 : c.expected == 2 ? scene.wall->GetTransform()
                                                   : Matrix4{};
        EXPECT_EQ(scene.Action().drag.referenceTransform.m, expected.m);
        scene.Mouse(2, c.at[0], c.at[1]);
    }
}

// The view's tool flags decide whether the selection marks stay on during an object drag:
// by default they are taken off at the press and put back at the release; the third flag
// keeps them, the first hides them whatever the third says.
TEST(TransformTools, TheViewsToolFlagsHideTheMarksDuringADrag) {
    struct Case {
        std::int32_t tool;
        std::array<std::uint8_t, 3> flags;
        bool isHidden;
    };
    const Case cases[] = {
        {103, {0, 0, 0}, true},  {102, {0, 0, 0}, true},  {104, {0, 0, 0}, true},
        {103, {0, 0, 1}, false}, {104, {0, 0, 1}, false}, {103, {1, 0, 1}, true},
        {103, {0, 1, 1}, false},  // the second flag is the view tools'
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.tool << " " << int{c.flags[0]} << int{c.flags[1]} << int{c.flags[2]});
        TransformScene scene;
        scene.Action().tools.SelectTool(c.tool);
        scene.Select({scene.ball});
        scene.view.SetSelection(nullptr, SelectionMarking{.isSelected = true, .redraw = true});
        scene.view.toolFlags = c.flags;
        const auto mark = [&scene] {
            return scene.document.Geometry()->Part(scene.ball->Index())->look.selected;
        };
        ASSERT_EQ(mark(), 1);
        EXPECT_EQ(scene.Mouse(1, 120, 30), 0);
        EXPECT_EQ(scene.Mouse(6, 130, 35), 0);
        EXPECT_EQ(mark(), c.isHidden ? 0 : 1);
        EXPECT_EQ(scene.view.marksHidden, c.isHidden);
        EXPECT_EQ(scene.Mouse(2, 130, 35), 0);
        EXPECT_EQ(mark(), 1);
        EXPECT_FALSE(scene.view.marksHidden);
    }
}

// ---- undo ----

TEST(TransformTools, UndoNames) {
    struct Case {
        std::int32_t tool;
        TransformedKind kind;
        const char* name;
    };
    const Case cases[] = {
        {102, TransformedKind::Objects, "Rotate Object(s)"},
        {102, TransformedKind::ObjectsAndBots, "Rotate Object(s) && Bot(s)"},
        {102, TransformedKind::Bots, "Rotate Bot(s)"},
        {102, TransformedKind::Lights, "Rotate Light(s)"},
        {103, TransformedKind::Objects, "Move Object(s)"},
        {103, TransformedKind::ObjectsAndBots, "Move Object(s) && Bot(s)"},
        {103, TransformedKind::Bots, "Move Bot(s)"},
        {103, TransformedKind::Lights, "Move Light(s)"},
        {104, TransformedKind::Objects, "Reshape Object"},
        {105, TransformedKind::Objects, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(TransformUndoName(c.tool, c.kind), c.name) << c.tool;
}

// Objects of Sproutling bots move with their bots: each bot takes the move into its matrix,
// and the step holds one state of the objects and one of the bots.
TEST(TransformTools, BotsTakeTheTransformOfTheirObjects) {
    struct Case {
        bool withLoose;
        const char* name;
    };
    for (const Case c : {Case{true, "Move Object(s) && Bot(s)"}, Case{false, "Move Bot(s)"}}) {
        SCOPED_TRACE(c.name);
        SproutlingScene scene;
        auto owned = std::make_unique<QToadObj>(&scene.document);
        QToadObj* second = owned.get();
        scene.document.BotList()->AddBot(std::move(owned), true);
        scene.wall->SetOwnerBot(second);
        scene.Render();
        scene.Action().tools.SelectTool(103);
        scene.Options().moveFrame = 1;
        scene.Options().moveMask = 1;
        if (c.withLoose) {
            scene.Select({scene.rod, scene.ball, scene.wall});
        } else {
            scene.Select({scene.ball, scene.wall});
        }
        const Vec3 rod = scene.rod->GetCentre();
        // World x on the plane through the pivot for 20 pixels: the pivot is the rod's centre
        // when the press is on it, else the selection's centre.
        const double pivotZ =
            c.withLoose ? rod.z : scene.document.Objects()->GetCentre(true, false).z;
        const double dx = 20.0 * (PivotDepth + pivotZ) / Focal;
        ExpectUndoRoundTrip(scene, [&] {
            EXPECT_EQ(scene.Drag({40, 60}, {{50, 60}, {60, 62}}), 0);
        });
        EXPECT_EQ(scene.Steps(), (std::vector<std::string>{c.name}));
        std::int32_t objectStates = 0, botStates = 0;
        for (QReferenceObject* state : scene.document.ChangeList()) {
            objectStates += dynamic_cast<QMorvanObjectsState*>(state) != nullptr ? 1 : 0;
            if (auto* bots = dynamic_cast<QMorvanToadBotState*>(state)) {
                ++botStates;
                EXPECT_EQ(bots->Bots(), (std::vector<QToadObj*>{scene.bot, second}));
            }
        }
        EXPECT_EQ(objectStates, 1);
        EXPECT_EQ(botStates, 1);
        for (const QToadObj* bot : {scene.bot, second}) {
            const Matrix4 expected = MakeTranslation(dx, 0.0, 0.0);
            for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(bot->matrix.m[i], expected.m[i], 1e-6);
        }
        if (c.withLoose) {
            EXPECT_NEAR(scene.rod->GetCentre().x - rod.x, dx, 1e-6);
        }
    }
}

// A drag of each tool undoes to the file saved before it and redoes to the one after it.
TEST(TransformTools, EachToolsDragUndoesAndRedoesByteForByte) {
    for (const std::int32_t tool : {102, 103, 104}) {
        SCOPED_TRACE(tool);
        TransformScene scene;
        scene.Action().tools.SelectTool(tool);
        scene.Select({scene.rod, scene.ball});
        ExpectUndoRoundTrip(scene, [&] {
            EXPECT_EQ(scene.Drag({40, 60}, {{55, 70}, {65, 72}}), 0);
        });
        EXPECT_EQ(scene.Steps().size(), 1u);
    }
}

// ---- lights ----

// A light scene: a ball in the middle, a light that keeps its distance at (0.6, 0, 0)
// (pixel (140, 60)) and a light at an object at (-0.6, 0.3, 0) (pixel (20, 90)).
struct LightScene : ModellerScene {
    LightScene() : ModellerScene(160, 120) {
        document.Objects()->AddShapeType1(0.1, ColourFromBytes(200, 200, 200), Vec3{});
        modeller_test::ShowLightHandles(
            *this, {{Vec3{0.6, 0.0, 0.0}, false}, {Vec3{-0.6, 0.3, 0.0}, true}});
        EXPECT_EQ(view.RenderDocument(), CastDone);
        document.ClearUndoHistory();
        document.modified = 0;
    }
    std::int32_t Mouse(std::int32_t type, std::int32_t x, std::int32_t y) {
        KVEvent event;
        event.type = type;
        event.mouseX = x;
        event.mouseY = y;
        const std::int32_t result = Send(event);
        lastX = event.mouseX;
        return result;
    }
    QLight& Light(std::int32_t i) { return *view.viewSettings.lights.At(i); }
    QMorvanObjects& Handles() { return *view.OverlayDocument()->Objects(); }
    std::int32_t lastX = 0;
};

// Rotate: a press on a light's handle selects it in the secondary document and reaches the
// main document at no position; the drag turns the light about the point it aims at.
TEST(TransformTools, TheRotateToolTurnsALightByItsHandle) {
    LightScene scene;
    scene.Action().tools.SelectTool(102);
    const Vec3 before = scene.Light(0).position;
    ExpectUndoRoundTrip(scene, [&] {
        EXPECT_EQ(scene.Mouse(1, 140, 60), 0);
        EXPECT_EQ(scene.lastX, EventNoPosition);
        EXPECT_TRUE(scene.Handles().At(0)->IsSelected());
        EXPECT_EQ(scene.Mouse(6, 150, 50), 0);
        EXPECT_EQ(scene.Mouse(6, 160, 40), 0);
        EXPECT_EQ(scene.Mouse(2, 160, 40), 0);
    });
    EXPECT_GT(Vec3Length(Vec3Sub(scene.Light(0).position, before)), 1e-3);
    EXPECT_EQ(StepNames(scene.document), (std::vector<std::string>{"Rotate Light(s)"}));
    EXPECT_EQ(scene.document.Objects()->SelectionIds().Count(), 0);
}

// Move: a light at an object follows its ball by the drag at the light's depth; a light that
// keeps its distance cannot be moved (result 1).
TEST(TransformTools, TheMoveToolMovesALightAtAnObject) {
    LightScene scene;
    scene.Action().tools.SelectTool(103);
    const Vec3 before = scene.Light(1).position;
    // The click on the handle makes its light the view's current light: view state, which
    // undo leaves alone.
    scene.view.selectedLight = 1;
    ExpectUndoRoundTrip(scene, [&] {
        EXPECT_EQ(scene.Mouse(1, 20, 90), 0);
        EXPECT_EQ(scene.Mouse(6, 30, 80), 0);
        EXPECT_EQ(scene.Mouse(6, 40, 70), 0);
        EXPECT_EQ(scene.Mouse(2, 40, 70), 0);
    });
    ExpectNear(scene.Light(1).position, Vec3Add(before, Vec3{0.2, -0.2, 0.0}), 1e-5);
    EXPECT_EQ(StepNames(scene.document), (std::vector<std::string>{"Move Light(s)"}));

    LightScene distant;
    distant.Action().tools.SelectTool(103);
    const Vec3 kept = distant.Light(0).position;
    EXPECT_EQ(distant.Mouse(1, 140, 60), ToolLightRefused);
    EXPECT_EQ(distant.Mouse(6, 150, 70), 0);
    EXPECT_EQ(distant.Mouse(2, 150, 70), 0);
    EXPECT_EQ(distant.Light(0).position.x, kept.x);
    EXPECT_TRUE(StepNames(distant.document).empty());
}

// Each step turns the handles from where they were at the press: two steps end where one
// step to the same pixel ends.
TEST(TransformTools, LightStepsStartFromThePress) {
    const auto turnTo = [](const std::vector<std::array<std::int32_t, 2>>& points) {
        LightScene scene;
        scene.Action().tools.SelectTool(102);
        EXPECT_EQ(scene.Mouse(1, 140, 60), 0);
        for (const auto& point : points) EXPECT_EQ(scene.Mouse(6, point[0], point[1]), 0);
        EXPECT_EQ(scene.Mouse(2, points.back()[0], points.back()[1]), 0);
        return scene.Light(0).position;
    };
    const Vec3 once = turnTo({{165, 35}});
    const Vec3 inSteps = turnTo({{150, 50}, {158, 30}, {165, 35}});
    ExpectNear(inSteps, once, 1e-9);
}

// A local light with a falloff lights the main view anew at each step of its drag.
TEST(TransformTools, ALocalLightWithAFalloffRelightsTheMainView) {
    LightScene scene;
    scene.Light(1).isFalloffOn = true;
    scene.view.PrepareLights();
    scene.Action().tools.SelectTool(103);
    EXPECT_EQ(scene.Mouse(1, 20, 90), 0);
    EXPECT_EQ(scene.Action().drag.isLightDrag, 1);
    EXPECT_EQ(scene.Mouse(6, 40, 80), 0);
    ASSERT_EQ(scene.view.localLightCount, 1);
    const Vec3 expected = Vec3Add(scene.Light(1).position, Vec3{0.0, 0.0, 10.0});
    ExpectNear(scene.view.renderLights.back().position, expected, 1e-9);
    EXPECT_EQ(scene.Mouse(2, 40, 80), 0);
    EXPECT_EQ(scene.Action().drag.isLightDrag, 0);
    EXPECT_EQ(StepNames(scene.document), (std::vector<std::string>{"Move Light(s)"}));
}

// ---- the event entry ----

// The move tool with nothing selected anywhere after the replays answers 3.
TEST(TransformTools, AMoveWithNothingSelectedAnywhereAnswersThree) {
    LightScene scene;
    scene.Action().tools.SelectTool(103);
    EXPECT_EQ(scene.Mouse(1, 80, 10), EventNothingSelected);
    EXPECT_EQ(scene.Action().drag.operationActive, 0);
}

// A key coming up during a drag ends it as a release would: the step is recorded. The
// transform tools hold the action's drag flag from press to release, as the key commands
// read it.
TEST(TransformTools, AKeyUpEndsARunningDrag) {
    TransformScene scene;
    scene.Action().tools.SelectTool(103);
    scene.Select({scene.rod});
    EXPECT_EQ(scene.Mouse(1, 40, 60), 0);
    EXPECT_EQ(scene.Action().drag.isDragActive, 1);
    EXPECT_EQ(scene.Mouse(6, 60, 60), 0);
    // A key going down meanwhile leaves the drag's axes alone.
    const std::int32_t mask = scene.Action().options.moveMask;
    KVEvent down;
    down.type = EventKeyDown;
    down.modifiers = ModifierThird;
    EXPECT_EQ(scene.Send(down), 0);
    EXPECT_EQ(scene.Action().options.moveMask, mask);
    EXPECT_EQ(scene.Action().drag.operationActive, 1);
    KVEvent key;
    key.type = EventKeyUp;
    EXPECT_EQ(scene.Send(key), 0);
    EXPECT_EQ(scene.Action().drag.operationActive, 0);
    EXPECT_EQ(scene.Action().drag.isDragActive, 0);
    EXPECT_EQ(scene.Steps(), (std::vector<std::string>{"Move Object(s)"}));
    // Later drags do nothing until the next press.
    const Vec3 moved = scene.rod->GetCentre();
    EXPECT_EQ(scene.Mouse(6, 90, 60), 0);
    EXPECT_EQ(scene.rod->GetCentre().x, moved.x);
}

}  // namespace
