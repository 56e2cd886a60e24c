// The click tools through the event entry: the view colour and paint tools from their click
// to their finishing press, the depth band, the new lights and the light focus, and the drops
// of object and texture files, with their undo steps.

#include "modeller/click_tools.h"

#include "core/colour.h"
#include "core/vec3.h"
#include "core/xml_document.h"
#include "heard_broadcasts.h"
#include "model/q_document_base.h"
#include "model/q_group.h"
#include "model/q_groups.h"
#include "model/q_light.h"
#include "model/q_lights.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_texture_list.h"
#include "model/q_toad_obj.h"
#include "model/q_toad_obj_list.h"
#include "modeller/object_commands.h"
#include "modeller/q_kv_action.h"
#include "modeller/tool_geometry.h"
#include "object_files.h"
#include "support/temp_folder.h"
#include "texture/q_texture.h"
#include "texture/texture_xml.h"
#include "undo_round_trip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace click_tools_test {

using modeller_test::ExpectPlacementRoundTrip;
using modeller_test::ExpectUndoRoundTrip;
using modeller_test::HeardBroadcasts;
using modeller_test::ModellerScene;
using modeller_test::WriteObjectFile;

constexpr std::int32_t ViewWidth = 160;
constexpr std::int32_t ViewHeight = 120;
constexpr double CameraZ = -10.0;

// Where the plain camera at (0, 0, -10) sees the world point: pixel (80 + 1000 x / z,
// 60 + 1000 y / z) with z the view depth, counted from the pixel's centre.
std::array<double, 2> PixelOf(const Vec3& world) {
    const double z = world.z - CameraZ;
    return {80.0 + 1000.0 * world.x / z - 0.5, 60.0 + 1000.0 * world.y / z - 0.5};
}

// The world point of the view point (x, y, z) of that camera.
Vec3 WorldOfView(const Vec3& point) { return Vec3{point.x, point.y, point.z + CameraZ}; }

double Distance(const Vec3& a, const Vec3& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                     (a.z - b.z) * (a.z - b.z));
}

// Two spheres left and right of the centre and a small one a Sproutling bot generates below
// it, seen by a plain camera from (0, 0, -10); the selection tool is the primary tool.
class ClickTools : public testing::Test {
protected:
    ClickTools() : scene(ViewWidth, ViewHeight) {
        QMorvanObjects& objects = *scene.document.Objects();
        left = objects.AddShapeType1(0.3, ColourFromBytes(200, 100, 100), Vec3{-0.5, 0.0, 0.0});
        right = objects.AddShapeType1(0.3, ColourFromBytes(90, 140, 220), Vec3{0.5, 0.0, 0.0});
        auto owned = std::make_unique<QToadObj>(&scene.document);
        QToadObj* bot = owned.get();
        scene.document.BotList()->AddBot(std::move(owned), true);
        grown = objects.AddShapeType1(0.15, ColourFromBytes(60, 200, 60), Vec3{0.0, 0.4, 0.0});
        grown->SetOwnerBot(bot);
        scene.view.viewSettings.camera.Assign(QCamera());
        scene.view.viewSettings.camera.position = Vec3{0.0, 0.0, CameraZ};
        scene.view.RedrawAll(false);
        scene.Action().tools.SelectTool(105);
        scene.document.ClearUndoHistory();
        scene.document.modified = 0;
    }

    QKVAction& Action() { return scene.Action(); }

    // An event of type at (x, y) for tool, which becomes the current tool first.
    KVEvent ToolEvent(std::int32_t tool, std::int32_t type, std::int32_t x, std::int32_t y) {
        Action().tools.SetCurrentTool(tool);
        KVEvent event;
        event.type = type;
        event.mouseX = x;
        event.mouseY = y;
        return event;
    }

    std::int32_t Send(std::int32_t type, std::int32_t x, std::int32_t y, std::int32_t wheel = 0) {
        KVEvent event;
        event.type = type;
        event.mouseX = x;
        event.mouseY = y;
        event.wheelDelta = wheel;
        return scene.Send(event);
    }

    // The click press of tool at (x, y) with the start colour.
    std::int32_t Click(std::int32_t tool, std::int32_t x, std::int32_t y,
                       const Colour& colour = ColourFromBytes(200, 100, 100)) {
        KVEvent event = ToolEvent(tool, EventClickPress, x, y);
        event.colour = colour;
        return scene.Send(event);
    }

    std::int32_t CurrentTool() { return Action().tools.CurrentTool(); }

    // The undo round trip of a new light, the view's current light index included: the new
    // light is the current one after the creation and its redo, the one before it after the
    // undo.
    void ExpectLightRoundTrip(KVEvent& event) {
        const std::int32_t current = scene.view.selectedLight;
        const modeller_test::UndoRoundTrip trip = ExpectUndoRoundTrip(scene, event);
        const std::string mark = "<Lights sel=\"" + std::to_string(current) + "\"";
        EXPECT_NE(trip.before.find(mark), std::string::npos);
        EXPECT_EQ(trip.after.find(mark), std::string::npos);
        EXPECT_EQ(scene.view.selectedLight, scene.view.viewSettings.lights.Count() - 1);
    }

    ModellerScene scene;
    QMorvanObject* left = nullptr;
    QMorvanObject* right = nullptr;
    QMorvanObject* grown = nullptr;
};

// ---- view colours ----

// From the click's colour (hue 0, saturation 0.5): the pointer moved right raises the
// saturation by 1/256 a pixel, up the value; each wheel unit turns the hue a degree, wrapping
// at 360; the finishing press gives the primary tool back.
TEST_F(ClickTools, ViewColourToolsFollowThePointerAndTheWheel) {
    const Colour start = ColourFromBytes(200, 100, 100);
    ASSERT_DOUBLE_EQ(start.s, 0.5);
    struct Case {
        std::int32_t tool;
        std::size_t record;
    };
    for (const Case c : {Case{304, 0}, Case{305, 1}, Case{306, 6}, Case{307, 7}}) {
        SCOPED_TRACE(c.tool);
        std::array<Colour, 8>& colours = scene.view.viewSettings.colours;
        // A move before the click changes nothing.
        Action().tools.SetCurrentTool(c.tool);
        const Colour untouched = colours[c.record];
        EXPECT_EQ(Send(5, 90, 60), 0);
        EXPECT_EQ(colours[c.record].s, untouched.s);
        HeardBroadcasts heard(scene.document);
        scene.document.modified = 0;

        ASSERT_EQ(Click(c.tool, 40, 60, start), 0);
        EXPECT_TRUE(ColourBytesEqual(colours[c.record], start));
        EXPECT_EQ(Action().drag.operationActive, 1);
        struct Step {
            std::int32_t type;
            std::int32_t x;
            std::int32_t y;
            std::int32_t wheel;
            double h;
            double s;
            double v;
        };
        const Step steps[] = {
            {5, 104, 60, 0, 0.0, 0.75, start.v},                // 64 pixels right
            {5, 296, 60, 0, 0.0, 1.0, start.v},                 // 256 pixels right: saturation 1
            {5, 600, 60, 0, 0.0, 1.0, start.v},                 // further: it stays 1
            {5, 40, 60, 0, 0.0, 0.5, start.v},                  // back on the press point
            {10, 40, 60, -20, 340.0, 0.5, start.v},             // the wheel: 20 degrees back
            {10, 40, 60, 390, 10.0, 0.5, start.v},              // 370 degrees on: 10
            {5, 40, 28, 0, 10.0, 0.5, start.v + 32.0 / 256.0},  // 32 pixels up
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(testing::Message() << step.type << " " << step.x << " " << step.wheel);
            EXPECT_EQ(Send(step.type, step.x, step.y, step.wheel), 0);
            EXPECT_NEAR(colours[c.record].h, step.h, 1e-9);
            EXPECT_NEAR(colours[c.record].s, step.s, 1e-12);
            EXPECT_NEAR(colours[c.record].v, step.v, 1e-12);
            double r = 0.0;
            double g = 0.0;
            double b = 0.0;
            HsvToRgb(step.h, step.s, step.v, r, g, b);
            EXPECT_NEAR(colours[c.record].r, r, 1e-9);
            EXPECT_NEAR(colours[c.record].g, g, 1e-9);
            EXPECT_NEAR(colours[c.record].b, b, 1e-9);
        }
        EXPECT_EQ(CurrentTool(), c.tool);
        EXPECT_EQ(Send(1, 40, 28), 0);
        EXPECT_EQ(Action().drag.operationActive, 0);
        EXPECT_EQ(CurrentTool(), 105);
        EXPECT_EQ(scene.document.modified, 1);
        EXPECT_TRUE(heard.HeardChange(DocumentChangeCamera));
        // A move after the finish changes nothing.
        const Colour finished = colours[c.record];
        Action().tools.SetCurrentTool(c.tool);
        EXPECT_EQ(Send(5, 200, 60), 0);
        EXPECT_EQ(colours[c.record].s, finished.s);
        Action().tools.SetCurrentTool(105);
    }
}

// A colour gesture left open by a change of tool does not hold back the new tool's presses.
TEST_F(ClickTools, AToolChangeEndsAnOpenColourGesture) {
    for (const std::int32_t tool : {304, 402}) {
        SCOPED_TRACE(tool);
        left->SetSelected(false);
        ASSERT_EQ(Click(tool, 30, 60), 0);
        ASSERT_NE(Action().drag.operationActive, 0);
        Action().tools.SelectTool(105);
        KVEvent change;
        change.InitToolChange(&scene.view);
        EXPECT_EQ(scene.Send(change), 0);
        EXPECT_EQ(Action().drag.operationActive, 0);
        EXPECT_EQ(Send(1, 30, 60), 0);
        EXPECT_EQ(Send(2, 30, 60), 0);
        EXPECT_TRUE(left->IsSelected());
    }
}

// Tool 304 carries its colour into record 1 unless record 1 has a colour of its own.
TEST_F(ClickTools, TheFirstViewColourCarriesIntoTheSecondUnlessItHasItsOwn) {
    std::array<Colour, 8>& colours = scene.view.viewSettings.colours;
    for (const std::uint8_t ownSecond : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(ownSecond));
        scene.view.viewSettings.tailFlags[ViewFlagSecondColour] = ownSecond;
        colours[1] = ColourFromBytes(1, 2, 3);
        ASSERT_EQ(Click(304, 40, 60), 0);
        EXPECT_EQ(Send(5, 80, 60), 0);
        if (ownSecond == 0) {
            EXPECT_TRUE(ColourBytesEqual(colours[1], colours[0]));
        } else {
            EXPECT_TRUE(ColourBytesEqual(colours[1], ColourFromBytes(1, 2, 3)));
        }
        EXPECT_EQ(Send(1, 80, 60), 0);
    }
}

// ---- paint ----

TEST_F(ClickTools, NothingPaintableReturnsThree) {
    const Colour before = grown->GetColour();
    const auto at = PixelOf(Vec3{0.0, 0.4, -0.15});
    const std::int32_t x = static_cast<std::int32_t>(std::lround(at[0]));
    const std::int32_t y = static_cast<std::int32_t>(std::lround(at[1]));
    Vec3 hit{};
    Vec3 normal{};
    std::int32_t index = -1;
    ASSERT_TRUE(scene.view.PickAtPixel(0, x, y, index, hit, normal));
    ASSERT_EQ(index, grown->Index());
    for (const std::int32_t px : {x, 80}) {
        SCOPED_TRACE(px);
        EXPECT_EQ(Click(402, px, px == x ? y : 5, ColourFromBytes(0, 0, 255)), PaintNothingToPaint);
        EXPECT_EQ(Action().drag.operationActive, 0);
        EXPECT_TRUE(ColourBytesEqual(grown->GetColour(), before));
    }
    EXPECT_TRUE(scene.document.OperationNames().empty());
}

// A paint from click to finish is one undo step; the selection goes along, except an object
// a Sproutling generates.
TEST_F(ClickTools, APaintIsOneUndoStepOverThePickedAndTheSelectedObjects) {
    right->SetSelected(true);
    grown->SetSelected(true);
    const Colour paint = ColourFromBytes(40, 200, 40);
    Colour expected = paint;
    AdjustColourHsv(expected, 0.0, 32.0 / 256.0, 0.0);
    const Colour grownBefore = grown->GetColour();
    ExpectUndoRoundTrip(scene, [&] {
        ASSERT_EQ(Click(402, 30, 60, paint), 0);
        EXPECT_TRUE(ColourBytesEqual(left->GetColour(), paint));
        EXPECT_EQ(Send(5, 62, 60), 0);
        EXPECT_TRUE(ColourBytesEqual(left->GetColour(), expected));
        EXPECT_EQ(Send(1, 62, 60), 0);
    });
    EXPECT_TRUE(ColourBytesEqual(left->GetColour(), expected));
    EXPECT_TRUE(ColourBytesEqual(right->GetColour(), expected));
    EXPECT_TRUE(ColourBytesEqual(grown->GetColour(), grownBefore));
    EXPECT_EQ(scene.document.OperationNames().front(), "Change Object(s) Color");
    EXPECT_EQ(CurrentTool(), 105);
}

// ---- depth band ----

TEST_F(ClickTools, TheDepthBandFollowsThePickAndStaysAHundredthWide) {
    Vec3 hit{};
    Vec3 normal{};
    std::int32_t index = -1;
    ASSERT_TRUE(scene.view.PickAtPixel(0, 30, 60, index, hit, normal));
    const double z = hit.z;
    struct Case {
        std::int32_t tool;
        double nearBefore;
        double farBefore;
        double nearAfter;
        double farAfter;
    };
    const Case cases[] = {
        {302, 1.0, 30.0, z, 30.0},
        {302, 1.0, z, z, z + 0.01},  // far no longer beyond near
        {303, 5.0, 30.0, 5.0, 2.0 * z - 5.0},
        {303, 20.0, 30.0, 20.0, 20.01},  // picked in front of near
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tool << " " << c.nearBefore);
        ViewSettings& settings = scene.view.viewSettings;
        settings.nearDepth = c.nearBefore;
        settings.farDepth = c.farBefore;
        HeardBroadcasts heard(scene.document);
        EXPECT_EQ(Click(c.tool, 30, 60), 0);
        EXPECT_NEAR(settings.nearDepth, c.nearAfter, 1e-12);
        EXPECT_NEAR(settings.farDepth, c.farAfter, 1e-12);
        EXPECT_GE(settings.farDepth - settings.nearDepth, 0.01 - 1e-12);
        EXPECT_TRUE(heard.HeardChange(DocumentChangeViewColours));
        EXPECT_EQ(CurrentTool(), c.tool);
    }
    // Without a pick nothing changes.
    EXPECT_EQ(Click(302, 80, 5), 0);
    EXPECT_EQ(scene.view.viewSettings.nearDepth, 20.0);
}

// ---- lights ----

TEST_F(ClickTools, TheLightToolsCreateNoSeventeenthLight) {
    QLights& lights = scene.view.viewSettings.lights;
    for (const std::int32_t tool : {502, 503}) {
        SCOPED_TRACE(tool);
        while (lights.Count() < 15) lights.AddLight(std::make_unique<QLight>(&scene.view));
        EXPECT_EQ(Click(tool, 80, 5), 0);
        EXPECT_EQ(lights.Count(), 16);
        scene.document.ClearUndoHistory();
        EXPECT_EQ(Click(tool, 80, 5), 0);
        EXPECT_EQ(lights.Count(), 16);
        EXPECT_TRUE(scene.document.OperationNames().empty());
        lights.RemoveLightAt(15, true);
    }
}

// A local light stands a quarter nearer the eye than the picked point, or under the press
// point at the measured depth; white, falloff on at distance 1, brightness 0.7, the current
// light with its handle selected; one undo step.
TEST_F(ClickTools, ALocalLightStandsInFrontOfThePickOrAtTheMeasuredDepth) {
    scene.view.CreateSecondaryScene(true);
    scene.view.SyncObjectsWithView(true);
    QLights& lights = scene.view.viewSettings.lights;
    Vec3 hit{};
    Vec3 normal{};
    std::int32_t index = -1;
    ASSERT_TRUE(scene.view.PickAtPixel(0, 30, 60, index, hit, normal));
    KVEvent event = ToolEvent(502, EventClickPress, 30, 60);
    ExpectLightRoundTrip(event);
    EXPECT_EQ(scene.document.OperationNames().front(), "Create Local Light");
    ASSERT_EQ(lights.Count(), 3);
    const QLight& light = *lights.At(2);
    const Vec3 expected = WorldOfView(Vec3{hit.x, hit.y, hit.z - 0.25});
    EXPECT_NEAR(Distance(light.position, expected), 0.0, 1e-9);
    EXPECT_TRUE(light.isOn);
    EXPECT_TRUE(light.isAtObject);
    EXPECT_TRUE(light.isFalloffOn);
    EXPECT_EQ(light.falloffDistance, 1.0);
    EXPECT_EQ(light.brightness, 0.7);
    EXPECT_TRUE(ColourBytesEqual(light.colour, ColourFromBytes(255, 255, 255)));
    EXPECT_TRUE(light.IsVisibleInView());
    EXPECT_EQ(scene.view.selectedLight, 2);
    ASSERT_NE(scene.view.OverlayDocument(), nullptr);
    EXPECT_TRUE(scene.view.OverlayDocument()->Objects()->At(2)->IsSelected());
    EXPECT_EQ(CurrentTool(), 502);

    // Over the background: at the measured depth under the press pixel.
    double nearest = 0.0;
    double farthest = 0.0;
    const double depth = scene.view.MeasureDepthRange(nearest, farthest);
    ASSERT_GT(depth, 0.0);
    EXPECT_EQ(Click(502, 80, 5), 0);
    ASSERT_EQ(lights.Count(), 4);
    const Vec3 at = lights.At(3)->position;
    EXPECT_NEAR(at.z - CameraZ, depth, 1e-9);
    const auto pixel = PixelOf(at);
    EXPECT_NEAR(pixel[0], 80.0, 1e-9);
    EXPECT_NEAR(pixel[1], 5.0, 1e-9);

    // Nothing shown: at the default depth of 1000 scene units, 10; or at the fixed depth.
    QMorvanObjects& objects = *scene.document.Objects();
    for (std::int32_t i = 0; i < objects.Count(); ++i) objects.At(i)->SetVisible(false);
    scene.view.RedrawAll(false);
    ASSERT_EQ(scene.view.MeasureDepthRange(nearest, farthest), -1.0);
    EXPECT_EQ(Click(502, 100, 20), 0);
    ASSERT_EQ(lights.Count(), 5);
    EXPECT_NEAR(lights.At(4)->position.z - CameraZ, 10.0, 1e-9);
    Action().options.fixedDepthOn = 1;
    Action().options.fixedDepth = 4.0f;
    EXPECT_EQ(Click(502, 100, 20), 0);
    ASSERT_EQ(lights.Count(), 6);
    EXPECT_NEAR(lights.At(5)->position.z - CameraZ, 4.0, 1e-9);
    const auto fixedPixel = PixelOf(lights.At(5)->position);
    EXPECT_NEAR(fixedPixel[0], 100.0, 1e-9);
    EXPECT_NEAR(fixedPixel[1], 20.0, 1e-9);
}

// A shadow light stands where the ray from its view target along the view's direction
// (0.5, -1, -1.5) leaves the sphere of radius max(10, |target| + 1) about the origin.
TEST_F(ClickTools, AShadowLightStandsOnTheSphereBeyondItsTarget) {
    QLights& lights = scene.view.viewSettings.lights;
    Vec3 u{0.5, -1.0, -1.5};
    const double length = std::sqrt(0.25 + 1.0 + 2.25);
    u = Vec3{u.x / length, u.y / length, u.z / length};
    // The centre pixel shows nothing: the target lies at the mean depth ahead, near the
    // origin from -10 and 14.5 or more out from +5.
    for (const double cameraZ : {CameraZ, 5.0}) {
        SCOPED_TRACE(cameraZ);
        scene.view.viewSettings.camera.position = Vec3{0.0, 0.0, cameraZ};
        Vec3 target{};
        {
            QLight probe(&scene.view);
            probe.SetVisibleInView(true);
            EXPECT_FALSE(probe.GetViewTarget(target));
        }
        KVEvent event = ToolEvent(503, EventClickPress, 30, 60);
        ExpectLightRoundTrip(event);
        EXPECT_EQ(scene.document.OperationNames().front(), "Create Shadow Light");
        const QLight& light = *lights.At(lights.Count() - 1);
        EXPECT_FALSE(light.isAtObject);
        EXPECT_EQ(light.brightness, 0.5);
        const double targetLength =
            std::sqrt(target.x * target.x + target.y * target.y + target.z * target.z);
        const double radius = std::max(10.0, targetLength + 1.0);
        EXPECT_EQ(radius == 10.0, cameraZ == CameraZ);
        const Vec3 p = light.position;
        EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), radius, 1e-9);
        const Vec3 way{p.x - target.x, p.y - target.y, p.z - target.z};
        const double along = way.x * u.x + way.y * u.y + way.z * u.z;
        EXPECT_GT(along, 0.0);
        EXPECT_NEAR(Distance(way, Vec3{along * u.x, along * u.y, along * u.z}), 0.0, 1e-9);
    }
}

// The light focus gives the current light its distance to the picked point.
TEST_F(ClickTools, TheLightFocusTakesTheDistanceToThePickedPoint) {
    Vec3 hit{};
    Vec3 normal{};
    std::int32_t index = -1;
    ASSERT_TRUE(scene.view.PickAtPixel(0, 130, 60, index, hit, normal));
    scene.view.selectedLight = 1;
    QLight& light = *scene.view.viewSettings.lights.At(1);
    HeardBroadcasts heard(scene.document);
    EXPECT_EQ(Click(504, 130, 60), 0);
    EXPECT_NEAR(light.falloffDistance, Distance(light.position, WorldOfView(hit)), 1e-9);
    EXPECT_EQ(scene.document.modified, 1);
    EXPECT_TRUE(heard.HeardChange(DocumentChangeLights));
    // Without a pick nothing changes.
    light.falloffDistance = 3.0;
    EXPECT_EQ(Click(504, 80, 5), 0);
    EXPECT_EQ(light.falloffDistance, 3.0);
}

// ---- drops ----

// The dropped objects, selected in a new group, with their mean centre under the press point
// at the measured depth; one undo step, and the bot drawing tool gives way to the move tool.
TEST_F(ClickTools, DroppedObjectsLandUnderThePressPoint) {
    TempFolder folder;
    const std::string path =
        WriteObjectFile(folder, "pair.kvr", {{1.2, -0.4, 0.3}, {2.0, 0.6, -0.9}});
    double nearest = 0.0;
    double farthest = 0.0;
    const double depth = scene.view.MeasureDepthRange(nearest, farthest);
    ASSERT_GT(depth, 0.0);
    const std::int32_t groups = scene.document.Groups()->Count();
    Action().tools.SelectTool(203);
    KVEvent event = ToolEvent(602, EventClickPress, 100, 40);
    event.drop = EventDropRecord{path, "Dropped", nullptr};
    ExpectPlacementRoundTrip(scene, event);
    EXPECT_EQ(scene.document.OperationNames().front(), "Create Object(s) and Group");
    QMorvanObjects& objects = *scene.document.Objects();
    ASSERT_EQ(objects.Count(), 5);
    ASSERT_EQ(scene.document.Groups()->Count(), groups + 1);
    const QGroup* group = scene.document.Groups()->GetGroup(groups);
    EXPECT_EQ(group->GetName(), "Dropped");
    Vec3 mean{};
    for (const std::int32_t i : {3, 4}) {
        const QMorvanObject* object = objects.At(i);
        EXPECT_TRUE(object->IsSelected());
        EXPECT_EQ(object->Group(), group);
        const Vec3 centre = object->GetCentre();
        mean = Vec3{mean.x + centre.x / 2.0, mean.y + centre.y / 2.0, mean.z + centre.z / 2.0};
    }
    EXPECT_EQ(objects.SelectionIds().Count(), 2);
    EXPECT_NEAR(mean.z - CameraZ, depth, 1e-5);
    const auto pixel = PixelOf(mean);
    EXPECT_NEAR(pixel[0], 100.0, 1e-3);
    EXPECT_NEAR(pixel[1], 40.0, 1e-3);
    EXPECT_EQ(CurrentTool(), 103);

    // Without a group name: the step without the group, and the primary tool again.
    scene.view.UpdateSelection(-1);
    KVEvent plain = ToolEvent(602, EventClickPress, 60, 80);
    plain.drop = EventDropRecord{path, "", nullptr};
    EXPECT_EQ(scene.Send(plain), 0);
    EXPECT_EQ(scene.document.OperationNames().front(), "Create Object(s)");
    EXPECT_EQ(scene.document.Groups()->Count(), groups + 1);
    EXPECT_EQ(objects.Count(), 7);
    EXPECT_EQ(CurrentTool(), 103);
}

TEST_F(ClickTools, AnObjectFileThatCannotBeReadOrHoldsNothingCreatesNothing) {
    TempFolder folder;
    const std::string empty = WriteObjectFile(folder, "empty.kvr", {});
    const std::string garbage = folder.WriteFile("garbage.kvr", "not an object file");
    const std::int32_t groups = scene.document.Groups()->Count();
    for (const std::string& path :
         {(folder.Path() / "missing.kvr").string(), garbage, empty, std::string()}) {
        SCOPED_TRACE(path);
        KVEvent event = ToolEvent(602, EventClickPress, 100, 40);
        event.drop = EventDropRecord{path, "Dropped", nullptr};
        EXPECT_EQ(scene.Send(event), CommandFailed);
        EXPECT_EQ(event.replyCode, ReplyObjectFileNotLoaded);
        EXPECT_EQ(event.replyText.rfind(ObjectFileNotLoadedText, 0), 0u);
        EXPECT_NE(event.replyText.find(path), std::string::npos);
        EXPECT_EQ(scene.document.Objects()->Count(), 3);
        EXPECT_EQ(scene.document.Groups()->Count(), groups);
        EXPECT_TRUE(scene.document.OperationNames().empty());
        EXPECT_EQ(scene.document.modified, 0);
        EXPECT_EQ(CurrentTool(), 105);
    }
}

// A texture dropped as it is, or read from its file, goes on the selection and the picked
// object as one step; a file that does not load leaves no texture behind.
TEST_F(ClickTools, ADroppedTextureGoesOnTheSelectionAndThePickedObject) {
    QTextureList& list = *scene.document.TextureList();
    auto owned = std::make_unique<QTexture>(&scene.document);
    QTexture* given = owned.get();
    list.AddTexture(std::move(owned));
    right->SetSelected(true);
    KVEvent event = ToolEvent(702, EventClickPress, 30, 60);
    event.drop = EventDropRecord{"", "", given};
    ExpectUndoRoundTrip(scene, event);
    EXPECT_EQ(scene.document.OperationNames().front(), "Assign Texture to Selected");
    EXPECT_EQ(left->Texture(), given);
    EXPECT_EQ(right->Texture(), given);
    EXPECT_EQ(grown->Texture(), nullptr);
    EXPECT_EQ(CurrentTool(), 105);

    // From a texture file: a new texture of the list.
    TempFolder folder;
    QTexture written(&scene.document);
    written.name = "Tiles";
    XmlDocument xml;
    ASSERT_EQ(WriteTextureXml(written, xml, false), 0);
    const std::string path = folder.WriteFile("Tiles.txr", xml.Text());
    right->SetSelected(false);
    const std::size_t count = list.Textures().size();
    KVEvent fromFile = ToolEvent(702, EventClickPress, 130, 60);
    fromFile.drop = EventDropRecord{path, "", nullptr};
    ASSERT_EQ(scene.Send(fromFile), 0) << fromFile.replyText;
    ASSERT_EQ(list.Textures().size(), count + 1);
    EXPECT_EQ(right->Texture(), list.Textures().back());
    EXPECT_EQ(left->Texture(), given);
    EXPECT_EQ(CurrentTool(), 105);

    // A texture of another document is refused.
    {
        QDocumentBase other;
        SetCurrentDocument(&scene.document);
        auto foreign = std::make_unique<QTexture>(&other);
        QTexture* outsider = foreign.get();
        other.TextureList()->AddTexture(std::move(foreign));
        KVEvent dropped = ToolEvent(702, EventClickPress, 30, 60);
        dropped.drop = EventDropRecord{"", "", outsider};
        EXPECT_EQ(scene.Send(dropped), CommandFailed);
        EXPECT_EQ(dropped.replyCode, ReplyBadArgument);
        EXPECT_EQ(left->Texture(), given);
        EXPECT_EQ(CurrentTool(), 105);
    }

    // A file that does not load.
    const std::size_t steps = scene.document.OperationNames().size();
    KVEvent missing = ToolEvent(702, EventClickPress, 30, 60);
    const std::string nowhere = (folder.Path() / "nowhere.txr").string();
    missing.drop = EventDropRecord{nowhere, "", nullptr};
    EXPECT_EQ(scene.Send(missing), CommandFailed);
    EXPECT_EQ(missing.replyCode, 7);
    EXPECT_EQ(missing.replyText.rfind(TextureFileNotOpenedText, 0), 0u);
    EXPECT_NE(missing.replyText.find(nowhere), std::string::npos);
    EXPECT_EQ(list.Textures().size(), count + 1);
    EXPECT_EQ(left->Texture(), given);
    EXPECT_EQ(scene.document.OperationNames().size(), steps);
    EXPECT_EQ(CurrentTool(), 105);
}

}  // namespace click_tools_test
