#include "gizmo/gizmo_loader.h"

#include "app/headless_display.h"
#include "core/byte_order.h"
#include "core/matrix4.h"
#include "core/private_heap.h"
#include "core/vec3.h"
#include "geometry/part_block.h"
#include "geometry/part_record.h"
#include "geometry/part_render_record.h"
#include "geometry/scene_geometry.h"
#include "gizmo/gizmo_part_fields.h"
#include "gizmo/gizmo_scene.h"
#include "gizmo/scene_document.h"
#include "gizmo/scene_physics_parts.h"
#include "model/q_document_base.h"
#include "platform/file_bytes.h"
#include "platform/program_folder.h"
#include "platform/work_area.h"
#include "scenefile/loaded_scene.h"
#include "scenefile/scene_file_reader.h"
#include "support/special_files.h"
#include "support/temp_folder.h"
#include "support/test_paths.h"
#include "view/q_render_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string FixturePath = std::string(ORBELLE_TEST_DATA_DIR) + "/flipper_table.kvr";

std::string FixtureText() {
    FileBytes file;
    EXPECT_EQ(file.Read(FixturePath), FileOpenError::None);
    const auto bytes = file.Bytes();
    return std::string(bytes.begin(), bytes.end());
}

// The fixture with one piece of text replaced; the piece must be there.
std::string FixtureWith(std::string_view from, std::string_view to) {
    std::string text = FixtureText();
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

std::uint8_t Flags(const GizmoScene& scene, std::int32_t part) {
    return scene.partTable[static_cast<std::size_t>(part)][PartRecordFlagsOffset];
}

// Parts of the fixture, by index.
constexpr std::int32_t StagePart = 0;
constexpr std::int32_t BallPart = 1;
constexpr std::int32_t TargetPart = 2;
constexpr std::int32_t PaddlePart = 3;
constexpr std::int32_t PaddleUpPart = 4;
constexpr std::int32_t FirstDiscPart = 5;

TEST(GizmoLoader, LoadsTheFixtureIntoAPausedGizmo) {
    GizmoScene scene;
    ASSERT_EQ(LoadGizmo(FixturePath, scene), 0) << scene.errorText;
    EXPECT_EQ(scene.active, 1);
    EXPECT_EQ(scene.paused, 1);
    EXPECT_EQ(scene.fileID, "flipper-table");
    EXPECT_EQ(scene.soundNames, (std::vector<std::string>{ProgramFolder() + "Sounds/bounce.wav",
                                                          ProgramFolder() + "Sounds/flip.wav"}));

    const GizmoWorld& world = *scene.world;
    EXPECT_EQ(world.stagePart, StagePart);
    EXPECT_EQ(world.gravity, -10.0);
    EXPECT_EQ(world.stageRadius, 4.0);
    EXPECT_NEAR(world.floorY, -0.25, 1e-6);
    ASSERT_EQ(world.objects.size(), 2u);
    const GizmoObject& ball = *world.objects[0];
    const GizmoObject& paddle = *world.objects[1];
    EXPECT_EQ(ball.isFlyer, 1);
    EXPECT_EQ(ball.flyer.live, 1);
    EXPECT_EQ(ball.sound, 0);
    EXPECT_TRUE(paddle.IsFlipper());
    EXPECT_EQ(paddle.sound, 1);
    EXPECT_EQ(paddle.flipper.keyBits, 1);
    EXPECT_EQ(paddle.flipper.activated, 1);
    EXPECT_EQ(paddle.flipper.goTime, 0.25);
    // The flyer falls from the start; the key-triggered paddle waits.
    EXPECT_EQ(scene.movingPartList, std::vector<std::int32_t>{BallPart});
    EXPECT_EQ(world.objectById[static_cast<std::size_t>(PaddlePart)], &paddle);

    // Roles in the gizmo's records and in the geometry.
    const SceneGeometry& geometry = *scene.geometry;
    EXPECT_EQ(Flags(scene, StagePart) & 0x08, 0x08);
    EXPECT_EQ(Flags(scene, PaddleUpPart) & 0x8C, 0x8C);
    EXPECT_EQ(geometry.Part(PaddleUpPart)->look.visible, 0);
    EXPECT_EQ(geometry.Part(PaddleUpPart)->look.options[1], 1);
    EXPECT_EQ(geometry.Part(PaddlePart)->look.visible, 1);
    const std::uint8_t* target = scene.partTable[static_cast<std::size_t>(TargetPart)];
    EXPECT_FLOAT_EQ(PartRecordFriction(target), 0.2f);
    EXPECT_FLOAT_EQ(PartRecordLoss(target), 0.1f);
    EXPECT_EQ(PartRecordCollisionBits(target), 2u);

    // Two hidden catcher discs below the floor and above the flyer, stage-wide.
    ASSERT_EQ(geometry.PartCount(), FirstDiscPart + 2);
    ASSERT_EQ(scene.partTable.size(), static_cast<std::size_t>(FirstDiscPart + 2));
    for (std::int32_t disc = FirstDiscPart; disc < FirstDiscPart + 2; ++disc) {
        SCOPED_TRACE(disc);
        const PartRenderRecord* part = geometry.Part(disc);
        EXPECT_EQ(part->shapeType, ShapeType::Ellipsoid);
        EXPECT_EQ(part->look.visible, 0);
        EXPECT_EQ(part->look.options[2], 1);
        EXPECT_EQ(Flags(scene, disc), 0x8C);
        EXPECT_NEAR(PartRecordParam(scene.partTable[static_cast<std::size_t>(disc)], 0),
                    4.0 + ball.flyer.size, 1e-5);
    }
    EXPECT_LT(PartRecordPosition(scene.partTable[FirstDiscPart]).y, world.floorY);
    EXPECT_GT(PartRecordPosition(scene.partTable[FirstDiscPart + 1]).y, world.topY);
    // Nothing of the gizmo's reaches the document's own block.
    const std::uint8_t* documentBlock = scene.view->Document()->PartBlock();
    EXPECT_EQ(LoadU32LE(documentBlock + 4), static_cast<std::uint32_t>(FirstDiscPart));
}

TEST(GizmoLoader, AimsTheCameraAtTheOriginAndSizesTheWindowToThePicture) {
    GizmoScene scene;
    ASSERT_EQ(LoadGizmo(FixturePath, scene), 0) << scene.errorText;
    const QRenderView& view = *scene.view;
    EXPECT_NEAR(scene.minCameraDistance, 1.75 * scene.sceneRadius, 1e-12);
    EXPECT_NEAR(scene.loadDistance, std::sqrt(36.0 + 144.0), 1e-5);

    // The view looks from where the file put the camera, straight at the origin.
    const Matrix4 viewFromWorld = view.GetViewMatrix();
    const Vec3 origin = TransformPoint(viewFromWorld, 0.0, 0.0, 0.0);
    EXPECT_NEAR(origin.x, 0.0, 1e-9);
    EXPECT_NEAR(origin.y, 0.0, 1e-9);
    EXPECT_NEAR(origin.z, scene.loadDistance, 1e-5);

    // The shadow maps cover the ball that holds the drawn parts, seen from the camera.
    const Vec3 centre = TransformPoint(viewFromWorld, scene.sceneCentre.x, scene.sceneCentre.y,
                                       scene.sceneCentre.z);
    EXPECT_NEAR(view.shadowState.centre.x, centre.x, 1e-5);
    EXPECT_NEAR(view.shadowState.centre.y, centre.y, 1e-5);
    EXPECT_NEAR(view.shadowState.centre.z, centre.z, 1e-5);
    EXPECT_GT(scene.perspective, 0.0);
    EXPECT_EQ(view.shadowState.radius, scene.perspective);
    EXPECT_TRUE(view.shadowState.isRadiusReady);
    // A file without shadow values leaves the light maps at the view's density.
    EXPECT_EQ(view.frameSettings.lightMapScale, 1.25);
    EXPECT_GT(view.perspectiveFactor, 0.0);

    // The window lies in the work area and the view's frame is its size.
    const ScreenRect& rect = scene.windowRect;
    EXPECT_GE(rect.left, DefaultWorkArea.left);
    EXPECT_GE(rect.top, DefaultWorkArea.top);
    EXPECT_LE(rect.right, DefaultWorkArea.right);
    EXPECT_LE(rect.bottom, DefaultWorkArea.bottom);
    EXPECT_EQ(view.frameSettings.renderWidth, rect.right - rect.left);
    EXPECT_EQ(view.frameSettings.renderHeight, rect.bottom - rect.top);
    // Narrower than the work area: centred in it.
    EXPECT_EQ(rect.left - DefaultWorkArea.left, DefaultWorkArea.right - rect.right);
    EXPECT_TRUE(view.isFrameValid);
    const std::size_t drawn = static_cast<std::size_t>(
        std::count_if(scene.viewBits.begin(), scene.viewBits.end(),
                      [](std::uint32_t pixel) { return (pixel >> 24) != 0; }));
    EXPECT_GT(drawn, scene.viewBits.size() / 10);
}

TEST(GizmoLoader, AWindowWiderThanTheWorkAreaFillsIt) {
    // A fixed work area off the origin, and the one monitor of a small display.
    const FixedWorkArea fixed(ScreenRect{2000, 100, 2120, 190});
    const HeadlessDisplay display("", 300, 200);
    const DisplayWorkAreas monitors(display);
    const struct {
        const WorkAreaSource* source;
        ScreenRect area;
    } cases[] = {{&fixed, {2000, 100, 2120, 190}}, {&monitors, {0, 0, 300, 200}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.area.left);
        const ScopedWorkAreaSource installed(*c.source);
        GizmoScene scene;
        ASSERT_EQ(LoadGizmo(FixturePath, scene), 0) << scene.errorText;
        EXPECT_EQ(scene.workArea.left, c.area.left);
        EXPECT_EQ(scene.windowRect.left, c.area.left);
        EXPECT_EQ(scene.windowRect.top, c.area.top);
        EXPECT_EQ(scene.windowRect.right, c.area.right);
        EXPECT_EQ(scene.windowRect.bottom, c.area.bottom);
        EXPECT_EQ(scene.view->frameSettings.renderWidth, c.area.right - c.area.left);
        EXPECT_EQ(scene.view->frameSettings.renderHeight, c.area.bottom - c.area.top);
    }
}

TEST(GizmoLoader, FailedLoadsLeaveTheirMessageAndNothingLoaded) {
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"not a scene", "this is not XML", "Cannot load a scene file"},
        {"no stage", FixtureWith("&lt;Stage gravity=\"10\" fileID=\"flipper-table\"/&gt;", ""),
         "There has to be a stage object"},
        {"newer gizmo",
         FixtureWith("fileID=\"flipper-table\"", "fileID=\"flipper-table\" compatibility=\"3\""),
         "This file requires the latest version of Orbelle"},
        {"flipper without second state", FixtureWith("&lt;Flip id=\"paddle\" state=\"1\"/&gt;", ""),
         "Flipper Paddle must have second state"},
        {"camera at the origin",
         FixtureWith("<Camera px=\"AAAAAA==\" py=\"AAAWRA==\" pz=\"AACWxA==\"",
                     "<Camera px=\"AAAAAA==\" py=\"AAAAAA==\" pz=\"AAAAAA==\""),
         "The camera stands at the centre of the scene"},
        {"camera not a number",
         FixtureWith("<Camera px=\"AAAAAA==\" py=\"AAAWRA==\" pz=\"AACWxA==\"",
                     "<Camera px=\"AAAAAA==\" py=\"AADAfw==\" pz=\"AACWxA==\""),
         "The camera's position is not a finite number"},
        {"camera infinitely far",
         FixtureWith("<Camera px=\"AAAAAA==\" py=\"AAAWRA==\" pz=\"AACWxA==\"",
                     "<Camera px=\"AACAfw==\" py=\"AAAWRA==\" pz=\"AACWxA==\""),
         "The camera's position is not a finite number"},
        {"eye inside a block",
         // A camera far out is brought in to 50 units, which puts it inside a large block.
         FixtureWith("<Camera px=\"AAAAAA==\" py=\"AAAWRA==\" pz=\"AACWxA==\"",
                     "<Camera px=\"AAAAAA==\" py=\"AAAAAA==\" pz=\"AECcxg==\"")
             .replace(FixtureText().find("</KVR>"), 0,
                      "<Obj o=\"3\" f=\"0\" g=\"9\" c=\"0\" n=\"3\" e=\"0\" px=\"AAAAAA==\" "
                      "py=\"AAAAAA==\" pz=\"AKCMxQ==\" rx=\"AAAAAA==\" ry=\"AAAAAA==\" "
                      "rz=\"AAAAAA==\" gi=\"0\" t=\"\"><P>AAD6RA==</P><P>AAD6RA==</P>"
                      "<P>AAD6RA==</P></Obj>\r\n"),
         "Viewpoint is inside a solid object"},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.WriteFile(std::string(c.name) + ".kvr", c.text);
        GizmoScene scene;
        EXPECT_EQ(LoadGizmo(path, scene), -1);
        EXPECT_EQ(scene.errorText, c.message);
        EXPECT_EQ(scene.active, 0);
        EXPECT_EQ(scene.world, nullptr);
        EXPECT_EQ(scene.view, nullptr);
        EXPECT_EQ(scene.document, nullptr);
        EXPECT_EQ(CurrentDocument(), nullptr);
    }
}

// The player opens scene files only: a binary part block, which a modeller document reads as
// its own file, has no place in a gizmo; a named pipe (which no one writes) and a file far
// larger than any scene are refused without being read, where they would hold the player
// for ever or for minutes.
TEST(GizmoLoader, FilesThatAreNoSceneFileAreRefusedUnread) {
    TempFolder folder;
    std::vector<std::uint8_t> block(PartBlockHeaderBytes + PartRecordFixedBytes + 4);
    PartBlockWriteHeader(block.data());
    StoreU32LE(block.data() + PartBlockPartCountOffset, 1);
    std::uint8_t* record = block.data() + PartBlockHeaderBytes;
    StoreI32LE(record + PartRecordShapeTypeOffset, 1);
    StoreI32LE(record + PartRecordParamCountOffset, 1);
    StoreI32LE(record + PartRecordPartIdOffset, 1);
    StoreF32LE(record + PartRecordParamsOffset, 10.0f);
    const std::string paths[] = {
        folder.WriteFile("block.kvp", std::string(block.begin(), block.end())),
        MakeNamedPipe(folder, "pipe.kvp"),
        MakeSparseFile(folder, "huge.kvp", std::uint64_t{2} << 30),
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        GizmoScene scene;
        EXPECT_EQ(LoadGizmo(path, scene), -1);
        EXPECT_EQ(scene.errorText, "Cannot load a scene file");
        EXPECT_EQ(scene.document, nullptr);
    }
}

// Replaces every occurrence of from in text by to.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// The fixture with a slider: a knob (part 5) whose axis goes straight down onto the top of a
// round guide (part 6), turned about z by knobTurn (a rotation vector's base64 z), and the
// guide's id and the slider's. Group indices count the groups in name order, so the knob's
// group goes in after "Ball" and the paddles' groups move up by one.
std::string WithSlider(std::string_view guideId, std::string_view knobTurn) {
    std::string text = FixtureText();
    ReplaceAll(text, " gi=\"3\"", " gi=\"4\"");
    ReplaceAll(text, " gi=\"2\"", " gi=\"3\"");
    text.insert(text.find("<Group name=\"Paddle\""),
                "<Group name=\"Knob\" parms='&lt;G&gt;&lt;Slide id=\"s\" "
                "orientation=\"fixed\" map=\"top\"/&gt;&lt;/G&gt;'/>");
    text.insert(text.find("</KVR>"),
                "<Obj o=\"3\" f=\"0\" g=\"6\" c=\"0\" n=\"3\" e=\"0\" px=\"AAB6Qw==\" "
                "py=\"AACMQg==\" pz=\"AABIQw==\" rx=\"AAAAAA==\" ry=\"AAAAAA==\" rz=\"" +
                    std::string(knobTurn) +
                    "\" gi=\"2\" t=\"\"><P>AADwQQ==</P><P>AADwQQ==</P><P>AADwQQ==</P></Obj>\r\n"
                    "<Obj o=\"2\" f=\"0\" g=\"7\" c=\"0\" n=\"2\" e=\"0\" px=\"AAB6Qw==\" "
                    "py=\"AADIQQ==\" pz=\"AABIQw==\" rx=\"AAAAAA==\" ry=\"AAAAAA==\" "
                    "rz=\"AAAAAA==\" gi=\"0\" t='&lt;G&gt;&lt;Guide id=\"" +
                    std::string(guideId) +
                    "\"/&gt;&lt;/G&gt;'><P>AABIQg==</P><P>AADIQg==</P></Obj>\r\n");
    return text;
}

TEST(GizmoLoader, SetsUpASliderOnItsGuide) {
    TempFolder folder;
    GizmoScene scene;
    ASSERT_EQ(LoadGizmo(folder.WriteFile("slider.kvr", WithSlider("s", "AAAAAA==")), scene), 0)
        << scene.errorText;
    ASSERT_EQ(scene.world->objects.size(), 3u);
    // Objects come in the order of the groups, which the document keeps sorted by name.
    const GizmoObject& knob = *scene.world->objects[1];
    EXPECT_EQ(knob.isSlider, 1);
    EXPECT_EQ(knob.slider.guidePart, 6);
    EXPECT_EQ(knob.slider.coordinateMode, 1);
    EXPECT_EQ(knob.slider.hasProfile, 1);
    // The knob sits on the guide's top (y = 0.5) with its own centre 0.2 above it.
    EXPECT_NEAR(knob.slider.guidePoint.y, 0.5, 1e-6);
    EXPECT_NEAR(knob.position.y, 0.7, 1e-6);
    EXPECT_EQ(scene.world->objectById[5], &knob);
    // The knob's part in the geometry stands where the slider placed it.
    EXPECT_NEAR(scene.geometry->Part(5)->bound.centre.y, 0.7, 1e-6);
}

TEST(GizmoLoader, RefusesASliderWithoutItsGuideOrAcrossIt) {
    const struct {
        const char* name;
        const char* guideId;
        const char* knobTurn;
        const char* message;
    } cases[] = {
        {"no guide of its id", "t",
         "AAAAAA==", "Slider Knob must have a guide object with matching id"},
        {"turned 30 degrees", "s", "kgoGPw==",
         "Slider Knob's axis is not perpendicular to the surface of its guiding object"},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GizmoScene scene;
        EXPECT_EQ(
            LoadGizmo(folder.WriteFile("slider.kvr", WithSlider(c.guideId, c.knobTurn)), scene),
            -1);
        EXPECT_EQ(scene.errorText, c.message);
        EXPECT_EQ(scene.world, nullptr);
    }
}

TEST(GizmoLoader, HiddenPartsWithARoleTextCollideAndWithoutOneDoNot) {
    // The target is hidden in the file. With its role text it collides while hidden; with an
    // empty text it takes no part in collisions.
    struct Case {
        const char* name;
        const char* text;
        std::uint8_t collidesHidden;
    };
    const Case cases[] = {
        {"role text",
         "t='&lt;G&gt;&lt;Collide friction=\"0.2\" loss=\"0.1\"/&gt;&lt;Game "
         "collisReset=\"2\"/&gt;&lt;/G&gt;'",
         0x10},
        {"text that does not parse", "t=\"not xml\"", 0x10},
        {"empty text", "t=\"\"", 0},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = FixtureWith("o=\"3\" f=\"0\" g=\"3\"", "o=\"3\" f=\"128\" g=\"3\"");
        const std::size_t obj = text.find("g=\"3\"");
        const std::size_t from = text.find(" t=", obj);
        const std::size_t to = text.find('>', text.find("/&gt;&lt;/G&gt;", from));
        ASSERT_NE(to, std::string::npos);
        text.replace(from + 1, to - from - 1, c.text);
        GizmoScene scene;
        ASSERT_EQ(LoadGizmo(folder.WriteFile("hidden.kvr", text), scene), 0) << scene.errorText;
        EXPECT_EQ(Flags(scene, TargetPart) & 0x10, c.collidesHidden);
        EXPECT_EQ(scene.geometry->Part(TargetPart)->look.options[3], c.collidesHidden != 0 ? 1 : 0);
        EXPECT_EQ(scene.geometry->Part(TargetPart)->look.visible, 0);
    }
}

// The tools hide, in a scene loaded as a plain document, exactly the parts the loader leaves
// undrawn in the gizmo (the bundled gizmos and the fixtures); a scene that is no gizmo keeps
// every part.
TEST(GizmoLoader, ToolsHideThePartsTheLoaderLeavesUndrawn) {
    const std::string gizmos = std::string(ORBELLE_TEST_DATA_DIR) + "/../../../gizmos/";
    const struct {
        std::string path;
        std::int32_t hidden;  // the far poses of the flippers
    } cases[] = {
        {gizmos + "game.kvp", 5},
        {gizmos + "sculpture.kvp", 3},
        {gizmos + "showcase.kvp", 1},
        {gizmos + "demo.kvp", 2},
        {gizmos + "sprout.kvp", 0},
        {FixturePath, 1},
        {std::string(ORBELLE_TEST_DATA_DIR) + "/slider_table.kvr", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        GizmoScene scene;
        ASSERT_EQ(LoadGizmo(c.path, scene), 0) << scene.errorText;
        std::unique_ptr<SceneDocument> plain = OpenSceneDocument(c.path, nullptr);
        ASSERT_NE(plain, nullptr);
        SceneGeometry& geometry = *plain->document->Geometry();
        EXPECT_EQ(HideUndrawnGizmoParts(*plain->document, geometry), c.hidden);
        ASSERT_LE(geometry.PartCount(), scene.geometry->PartCount());  // and the catcher discs
        for (std::int32_t i = 0; i < geometry.PartCount(); ++i) {
            EXPECT_EQ(geometry.Part(i)->look.visible != 0,
                      scene.geometry->Part(i)->look.visible != 0)
                << "part " << i;
        }
        CloseSceneDocument(plain);
        UnloadGizmo(scene);
    }
    std::unique_ptr<SceneDocument> noGizmo = OpenSceneDocument(
        std::string(ORBELLE_TEST_DATA_DIR) + "/../scenefile/corpus/good_scene.kvr", nullptr);
    ASSERT_NE(noGizmo, nullptr);
    EXPECT_EQ(HideUndrawnGizmoParts(*noGizmo->document, *noGizmo->document->Geometry()), 0);
    CloseSceneDocument(noGizmo);
}

TEST(GizmoLoader, APartThatGivesNoShapeStaysUndrawn) {
    // A ball of radius 0 has no surfaces. Had the loader's flags made it drawn, it would hold
    // every point, the eye among them, and the viewpoint would be refused.
    std::string text = FixtureText();
    const std::size_t radius = text.find("<P>AABIQg==</P>", text.find("gi=\"1\""));
    ASSERT_NE(radius, std::string::npos);
    text.replace(radius, 15, "<P>AAAAAA==</P>");
    TempFolder folder;
    GizmoScene scene;
    ASSERT_EQ(LoadGizmo(folder.WriteFile("flat_ball.kvr", text), scene), 0) << scene.errorText;
    EXPECT_EQ(scene.geometry->Part(BallPart)->look.visible, 0);
    EXPECT_EQ(scene.geometry->Part(BallPart)->surfaceCount, 0);
    EXPECT_EQ(scene.world->objects[0]->flyer.live, 0);
    EXPECT_TRUE(scene.movingPartList.empty());
}

TEST(GizmoLoader, AStageWhoseShapeGivesNoReachGetsTheDefault) {
    // A bowl stage of radius 0: its rim circle's radius would come out not a number, and the
    // flyers' wall with it.
    std::string text = FixtureWith("o=\"2\" f=\"0\" g=\"1\" c=\"4219008\" n=\"2\"",
                                   "o=\"20\" f=\"0\" g=\"1\" c=\"4219008\" n=\"6\"");
    const std::size_t params = text.find("<P>", text.find("o=\"20\""));
    text.insert(params, "<P>AAAAAA==</P><P>AAAAAA==</P><P>AAAAAA==</P><P>AAAAAA==</P>");
    TempFolder folder;
    GizmoScene scene;
    ASSERT_EQ(LoadGizmo(folder.WriteFile("bowl.kvr", text), scene), 0) << scene.errorText;
    EXPECT_EQ(scene.world->stageRadius, 5.0);
    EXPECT_TRUE(std::isfinite(scene.world->floorY));
    EXPECT_TRUE(std::isfinite(scene.world->dropY));
}

TEST(GizmoLoader, TwoLoadsDrawTheSameFrame) {
    GizmoScene first;
    GizmoScene second;
    ASSERT_EQ(LoadGizmo(FixturePath, first), 0) << first.errorText;
    const std::vector<std::uint32_t> frame = first.viewBits;
    UnloadGizmo(first);
    ASSERT_EQ(LoadGizmo(FixturePath, second), 0) << second.errorText;
    EXPECT_EQ(second.viewBits, frame);
}

TEST(GizmoLoader, ReadsPhysicsPartsFromTheGeometry) {
    GizmoScene scene;
    ASSERT_EQ(LoadGizmo(FixturePath, scene), 0) << scene.errorText;
    const std::uint8_t* record = scene.partTable[TargetPart];
    const PhysicsPart part = PhysicsPartOf(*scene.geometry, TargetPart, record);
    EXPECT_EQ(part.partIndex, TargetPart);
    EXPECT_EQ(part.shapeType, ShapeType::Box);
    EXPECT_EQ(part.surfaces.size(), 6u);
    EXPECT_EQ(part.curvedMask, 0u);
    EXPECT_NEAR(part.position.x, 2.0, 1e-6);
    // The box's corners lie on its bounding sphere, and its grid box holds it.
    EXPECT_NEAR(part.sphereRadius, std::sqrt(0.75), 1e-6);
    EXPECT_LE(part.box[0], 1.5 * 1024);
    EXPECT_GE(part.box[1], 2.5 * 1024);
    // The centre is inside every surface.
    const Vec4 centre{1.0, 2.0, 0.5, 0.0};
    for (const Matrix4W& surface : part.surfaces) {
        const Vec4 g = Matrix4TransformVec4(surface, centre);
        EXPECT_LT(g.w + g.x * 2.0 + g.y * 0.5, 0.0);
    }
    EXPECT_EQ(PhysicsPartOf(*scene.geometry, 99, nullptr).partIndex, -1);
}

TEST(GizmoLoader, RunningOutOfMemoryAnywhereFailsCleanly) {
    // Ceilings on the private heap from a few bytes to more than a load needs: each load
    // either succeeds or fails with a message, and gives back everything it took.
    GizmoScene scene;
    const std::size_t bytes = PrivateHeapBytesInUse();
    bool loaded = false;
    for (std::size_t room = 64; !loaded && room < (std::size_t{1} << 30); room += room / 3) {
        SCOPED_TRACE(room);
        PrivateHeapSetCeiling(bytes + room);
        const std::int32_t result = LoadGizmo(FixturePath, scene);
        PrivateHeapSetCeiling(0);
        loaded = result == 0;
        if (!loaded) {
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(scene.errorText == "Not enough memory to load the gizmo" ||
                        scene.errorText == "Cannot load a scene file")
                << scene.errorText;
            EXPECT_EQ(scene.world, nullptr);
            EXPECT_EQ(scene.document, nullptr);
            EXPECT_EQ(CurrentDocument(), nullptr);
        }
        UnloadGizmo(scene);
        EXPECT_EQ(PrivateHeapBytesInUse(), bytes);
    }
    EXPECT_TRUE(loaded);
}

TEST(GizmoLoader, HundredLoadsAndUnloadsGiveBackTheirMemory) {
    // A small work area makes a small window: every load takes the same steps, with small
    // frame buffers.
    const FixedWorkArea small(ScreenRect{0, 0, 96, 72});
    const ScopedWorkAreaSource installed(small);
    GizmoScene scene;
    ASSERT_EQ(LoadGizmo(FixturePath, scene), 0) << scene.errorText;
    UnloadGizmo(scene);
    const std::size_t bytes = PrivateHeapBytesInUse();
    const std::size_t blocks = PrivateHeapBlockCount();
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(LoadGizmo(FixturePath, scene), 0) << i << ": " << scene.errorText;
        UnloadGizmo(scene);
    }
    EXPECT_EQ(PrivateHeapBytesInUse(), bytes);
    EXPECT_EQ(PrivateHeapBlockCount(), blocks);
    EXPECT_EQ(CurrentDocument(), nullptr);
}

}  // namespace

// The bundled demo, lit as its author placed the light: above the table, to the right and
// towards the viewer. Each point lies on a face turned towards that light; its pixel must keep
// at least two thirds of the part's colour (the light and the ambient together bring more).
TEST(GizmoLoader, TheDemoIsLitFromWhereItsLightStands) {
    const std::string demo = std::string(ORBELLE_TEST_DATA_DIR) + "/../../../gizmos/demo.kvp";
    GizmoScene scene;
    ASSERT_EQ(LoadGizmo(demo, scene), 0) << scene.errorText;
    const QRenderView& view = *scene.view;
    const Matrix4 viewFromWorld = view.GetViewMatrix();
    // The file's light, and where it stands seen from the table's middle.
    Vec3 light{-4.0, 8.0, -6.0};
    Vec3Normalize(light);

    struct Face {
        const char* part;
        Vec3 point;
        Vec3 normal;
        std::uint32_t colour;
    };
    const double ballRadius = 0.4;
    const Face faces[] = {
        {"table top", {0.0, 0.0, -2.5}, {0.0, 1.0, 0.0}, 0x304860},
        {"bumper top", {2.0, 0.7, 0.0}, {0.0, 1.0, 0.0}, 0xC03030},
        // The paddle's free end, out of the shadow of the ball over its other end.
        {"paddle top", {-0.3, 0.3, -0.1}, {0.0, 1.0, 0.0}, 0x30A030},
        {"ball", Vec3Add(Vec3{-1.7, 1.2, 0.0}, Vec3Scale(light, ballRadius)), light, 0xF0D030},
    };
    for (const Face& face : faces) {
        SCOPED_TRACE(face.part);
        ASSERT_GT(Vec3Dot(face.normal, light), 0.7);
        const Vec3 p = TransformPoint(viewFromWorld, face.point.x, face.point.y, face.point.z);
        ASSERT_GT(p.z, 0.0);
        const auto x = static_cast<std::int32_t>(
            std::lround(view.frameSettings.centreX + scene.scale * p.x / p.z));
        const auto y = static_cast<std::int32_t>(
            std::lround(view.frameSettings.centreY + scene.scale * p.y / p.z));
        ASSERT_TRUE(x >= 0 && x < view.frameSettings.renderWidth && y >= 0 &&
                    y < view.frameSettings.renderHeight);
        const std::uint32_t pixel =
            scene.viewBits[static_cast<std::size_t>(y * view.frameSettings.renderWidth + x)];
        EXPECT_EQ(pixel >> 24, 0xFFu);
        for (const std::uint32_t shift : {16u, 8u, 0u}) {
            const std::uint32_t base = (face.colour >> shift) & 0xFF;
            EXPECT_GE(3 * ((pixel >> shift) & 0xFF), 2 * base) << std::hex << pixel;
        }
    }
}

namespace {

// Where the tools see a gizmo's part bound in their frame, found without the loader's
// projection: the bound is an ellipsoid x^T A x + 2 b.x + c <= 0 (w-first form), whose surface
// is sampled along many directions from its centre, each point taken through the view matrix
// onto the frame. The largest reach of the samples from the frame's centre, in pixels, on each
// axis.
struct SampledReach {
    double x = 0.0;
    double y = 0.0;
    bool isEllipsoid = true;
};

SampledReach SampleBoundReach(const Matrix4W& q, const Matrix4& viewFromWorld,
                              double pixelsPerUnit) {
    const auto at = [&](int r, int c) { return q.m[static_cast<std::size_t>(4 * r + c)]; };
    // The centre solves A centre = -b (Cramer's rule).
    const double a11 = at(1, 1), a12 = at(1, 2), a13 = at(1, 3);
    const double a22 = at(2, 2), a23 = at(2, 3), a33 = at(3, 3);
    const double b1 = at(0, 1), b2 = at(0, 2), b3 = at(0, 3);
    const auto det3 = [](double m11, double m12, double m13, double m21, double m22, double m23,
                         double m31, double m32, double m33) {
        return m11 * (m22 * m33 - m23 * m32) - m12 * (m21 * m33 - m23 * m31) +
               m13 * (m21 * m32 - m22 * m31);
    };
    const double det = det3(a11, a12, a13, a12, a22, a23, a13, a23, a33);
    SampledReach reach;
    if (!(std::fabs(det) > 0.0)) {
        reach.isEllipsoid = false;
        return reach;
    }
    const Vec3 centre{det3(-b1, a12, a13, -b2, a22, a23, -b3, a23, a33) / det,
                      det3(a11, -b1, a13, a12, -b2, a23, a13, -b3, a33) / det,
                      det3(a11, a12, -b1, a12, a22, -b2, a13, a23, -b3) / det};
    const double inside = at(0, 0) + b1 * centre.x + b2 * centre.y + b3 * centre.z;
    constexpr int SampleCount = 6000;
    for (int i = 0; i < SampleCount; ++i) {
        // Directions spread evenly over the sphere (a Fibonacci lattice).
        const double z = 1.0 - (2.0 * i + 1.0) / SampleCount;
        const double ring = std::sqrt(std::max(0.0, 1.0 - z * z));
        const double turn = i * 2.399963229728653;
        const Vec3 u{ring * std::cos(turn), ring * std::sin(turn), z};
        const double form = a11 * u.x * u.x + a22 * u.y * u.y + a33 * u.z * u.z +
                            2.0 * (a12 * u.x * u.y + a13 * u.x * u.z + a23 * u.y * u.z);
        if (!(form > 0.0) || !(inside < 0.0)) {
            reach.isEllipsoid = false;
            return reach;
        }
        const double t = std::sqrt(-inside / form);
        const Vec3 p = TransformPoint(viewFromWorld, centre.x + t * u.x, centre.y + t * u.y,
                                      centre.z + t * u.z);
        if (!(p.z > 0.0)) {
            reach.isEllipsoid = false;
            return reach;
        }
        reach.x = std::max(reach.x, std::fabs(pixelsPerUnit * p.x / p.z));
        reach.y = std::max(reach.y, std::fabs(pixelsPerUnit * p.y / p.z));
    }
    return reach;
}

// The tools keep their frame's size and fit the gizmo into it: aimed as the player aims it and
// fitted, every drawn part's bound of every bundled gizmo lies inside the frame, within the
// margin, and the gizmo reaches the margin on one axis (it fills the frame, whatever the
// player's scale would have made of it).
TEST(GizmoLoader, ToolsFitTheWholeGizmoIntoTheirFrame) {
    const std::string gizmos = std::string(ORBELLE_TEST_DATA_DIR) + "/../../../gizmos/";
    const struct {
        std::int32_t width;
        std::int32_t height;
    } frames[] = {{640, 480}, {320, 240}, {96, 64}, {200, 600}};
    for (const char* name : {"game", "sculpture", "showcase", "demo", "sprout"}) {
        for (const auto& frame : frames) {
            SCOPED_TRACE(std::string(name) + " in " + std::to_string(frame.width) + "x" +
                         std::to_string(frame.height));
            LoadedScene scene(gizmos + name + ".kvp");
            ASSERT_EQ(scene.result, SceneLoaded) << scene.failure;
            SceneGeometry& geometry = *scene.document.Geometry();
            HideUndrawnGizmoParts(scene.document, geometry);
            ASSERT_TRUE(AimGizmoCamera(scene.view, geometry));
            ASSERT_TRUE(FitGizmoCamera(scene.view, geometry, frame.width, frame.height));
            const QCamera& camera = scene.view.viewSettings.camera;
            const double pixelsPerUnit = camera.fov * camera.m * 1000.0;
            const Matrix4 viewFromWorld = scene.view.GetViewMatrix();
            const double roomX = 0.5 * frame.width - GizmoFitMarginPixels;
            const double roomY = 0.5 * frame.height - GizmoFitMarginPixels;
            double fill = 0.0;
            std::int32_t drawn = 0;
            for (std::int32_t i = 0; i < geometry.PartCount(); ++i) {
                const PartRenderRecord& part = *geometry.Part(i);
                if (part.look.visible == 0) continue;
                ++drawn;
                const SampledReach reach =
                    SampleBoundReach(part.bound.quadric, viewFromWorld, pixelsPerUnit);
                ASSERT_TRUE(reach.isEllipsoid) << "part " << i;
                // Samples lie on the bound, so they reach no farther than its outline.
                EXPECT_LE(reach.x, roomX + 1e-6) << "part " << i;
                EXPECT_LE(reach.y, roomY + 1e-6) << "part " << i;
                fill = std::max({fill, reach.x / roomX, reach.y / roomY});
            }
            EXPECT_GT(drawn, 0);
            EXPECT_GT(fill, 0.99);
        }
    }
}

// A gizmo the tools cannot fit keeps the camera it had: nothing drawn, or a frame with no
// room inside the margin.
TEST(GizmoLoader, AGizmoThatCannotBeFittedKeepsItsCamera) {
    LoadedScene scene(std::string(ORBELLE_TEST_DATA_DIR) + "/../../../gizmos/demo.kvp");
    ASSERT_EQ(scene.result, SceneLoaded) << scene.failure;
    SceneGeometry& geometry = *scene.document.Geometry();
    ASSERT_TRUE(AimGizmoCamera(scene.view, geometry));
    scene.view.viewSettings.camera.m = 1.25;
    EXPECT_FALSE(FitGizmoCamera(scene.view, geometry, 4, 4));
    EXPECT_EQ(scene.view.viewSettings.camera.m, 1.25);
    for (std::int32_t i = 0; i < geometry.PartCount(); ++i) {
        geometry.Part(i)->look.visible = 0;
        geometry.Part(i)->look.options = {};
    }
    EXPECT_FALSE(FitGizmoCamera(scene.view, geometry, 320, 240));
    EXPECT_EQ(scene.view.viewSettings.camera.m, 1.25);
}

}  // namespace
