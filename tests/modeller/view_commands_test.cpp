// The view, camera, fog, sky and render commands through the event entry.

#include "modeller/view_commands.h"

#include "core/matrix3.h"
#include "core/private_heap.h"
#include "heard_broadcasts.h"
#include "imaging/image_file.h"
#include "model/q_document_base.h"
#include "model/q_light.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_toad_obj.h"
#include "modeller/drag_redraw_cache.h"
#include "support/temp_folder.h"
#include "undo_round_trip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <numbers>

namespace {

using modeller_test::HeardBroadcasts;
using modeller_test::ModellerScene;

// A rendered scene of three objects in front of the default camera.
void AddViewTestObjects(ModellerScene& scene) {
    // Each of the three default shapes is placed apart from the others, so the rendered frame has
    // covered samples at more than one depth, which the fog and depth-lock tests below depend on.
    QMorvanObjects& objects = *scene.document.Objects();
    objects.AddDefaultShape(1)->SetPosition(Vec3{-1.0, 0.0, 0.0});
    objects.AddDefaultShape(3)->SetPosition(Vec3{1.0, 0.5, 1.0});
    objects.AddDefaultShape(5)->SetPosition(Vec3{0.0, -1.0, -1.5});
    // Clearing the history here keeps the set-up placements out of the undo steps, and the redraw
    // that follows leaves a drawn frame for the commands to read.
    scene.document.ClearUndoHistory();
    scene.view.RedrawAll(false);
}

// Only the type is set; every other field keeps the value a default-constructed KVEvent gives it,
// and each test fills in just the fields its command reads.
KVEvent ViewEvent(std::int32_t type) {
    KVEvent event;
    event.type = type;
    return event;
}

// Returned by value, so the result is a copy of the pixels that later redraws cannot change; the
// fog tests compare such copies taken before and after.
std::vector<std::uint32_t> FrameOf(const ModellerScene& scene) { return scene.pixels; }

// Rotations about z, y and x acting on column vectors, row-major.
Matrix3 TurnAboutZ(double a) {
    // Row-major means element (r, c) sits at m[3 * r + c]; for example, the first row here is cos
    // a, -sin a, 0, which turns the x axis towards +y for a positive a.
    return Matrix3{{std::cos(a), -std::sin(a), 0.0, std::sin(a), std::cos(a), 0.0, 0.0, 0.0, 1.0}};
}
Matrix3 TurnAboutY(double a) {
    return Matrix3{{std::cos(a), 0.0, std::sin(a), 0.0, 1.0, 0.0, -std::sin(a), 0.0, std::cos(a)}};
}
Matrix3 TurnAboutX(double a) {
    return Matrix3{{1.0, 0.0, 0.0, 0.0, std::cos(a), -std::sin(a), 0.0, std::sin(a), std::cos(a)}};
}
// Plain row-by-column product a * b: element (r, c) sums a's row r times b's column c over k =
// 0..2, read and written with the same 3 * row + column indexing.
Matrix3 MultiplyOut(const Matrix3& a, const Matrix3& b) {
    Matrix3 product;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k) sum += a.m[3 * r + k] * b.m[3 * k + c];
            product.m[3 * r + c] = sum;
        }
    }
    return product;
}

TEST(ViewCommands, ResetCameraGivesTheDefaultCameraAndAnnouncesIt) {
    constexpr double pi = std::numbers::pi;
    // With column vectors the rightmost factor acts first: a point is turned about x by -pi/6,
    // then about y by 3pi/4, then about z by pi.
    const Matrix3 expected =
        MultiplyOut(MultiplyOut(TurnAboutZ(pi), TurnAboutY(3.0 * pi / 4.0)), TurnAboutX(-pi / 6.0));
    // The loop runs once with each value of fogSt; the only expectation that differs between the
    // two runs is the view-colours announcement on the last line.
    for (const bool isFogSt : {false, true}) {
        SCOPED_TRACE(isFogSt);
        ModellerScene scene;
        AddViewTestObjects(scene);
        scene.Action().sceneSettings.fogSt = isFogSt;
        QCamera& camera = scene.view.viewSettings.camera;
        // Every placement value is moved away from its default before the reset, so each
        // expectation below can only pass if the command wrote that value; fov is also changed, to
        // show it is left as it was.
        camera.m = 3.5;
        camera.fov = 2.0;
        camera.position = Vec3{1.0, 2.0, -30.0};
        camera.orientation = Matrix3SetDiagonal(-1.0);
        HeardBroadcasts heard(scene.document);
        KVEvent event = ViewEvent(EventResetCamera);
        EXPECT_EQ(scene.Send(event), 0);

        // The turn is read from camera.transform, while orientation itself is expected to come
        // back as the identity, and each of the nine entries is checked within 1e-12.
        const Matrix3 turn = Matrix3FromMatrix4(camera.transform);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(turn.m[i], expected.m[i], 1e-12) << i;
        EXPECT_EQ(Vec3Compare(camera.position, Vec3{0.0, 0.0, -10.0}), 0);
        EXPECT_EQ(Matrix3Compare(camera.orientation, Matrix3SetDiagonal(1.0)), 0);
        EXPECT_EQ(camera.m, 1.0);
        EXPECT_EQ(camera.fov, 2.0);  // the field of view is no part of the camera's placement
        EXPECT_EQ(scene.document.modified, 1);
        EXPECT_TRUE(heard.HeardChange(DocumentChangeCamera));
        EXPECT_TRUE(heard.HeardChange(DocumentChangeViewState));
        EXPECT_EQ(heard.HeardChange(DocumentChangeViewColours), isFogSt);
    }
}

// Two objects whose bounding sphere has radius 6 about a centre away from the origin: the
// scene moves to the origin and the camera stands back twice the radius, the sphere filling
// the smaller side of the view.
TEST(ViewCommands, ResetCameraAndGeometryCentresTheSceneAndFramesIt) {
    ModellerScene scene;
    QMorvanObjects& objects = *scene.document.Objects();
    QMorvanObject* first = objects.AddDefaultShape(1);
    Vec3 partCentre;
    double partRadius = 0.0;
    // One default shape is measured on its own first, so the test knows its radius; the two
    // asserts make reach below positive, since otherwise the shapes could not be set apart enough
    // to give radius 6.
    objects.GetBoundingSphere(partCentre, partRadius, false, true);
    ASSERT_GT(partRadius, 0.0);
    ASSERT_LT(partRadius, 6.0);
    const Vec3 centre{2.0, -3.0, 1.5};
    // The two shapes sit at centre.x minus and plus reach, so the sphere spans from centre.x -
    // reach - partRadius to centre.x + reach + partRadius, a radius of exactly 6; for partRadius 1
    // that is centres at 2 - 5 and 2 + 5.
    const double reach = 6.0 - partRadius;
    first->SetPosition(Vec3{centre.x - reach, centre.y, centre.z});
    objects.AddDefaultShape(1)->SetPosition(Vec3{centre.x + reach, centre.y, centre.z});
    Vec3 before;
    double radius = 0.0;
    objects.GetBoundingSphere(before, radius, false, true);
    ASSERT_NEAR(radius, 6.0, 1e-9);
    scene.view.RedrawAll(false);

    HeardBroadcasts heard(scene.document);
    KVEvent event = ViewEvent(EventResetCameraAndGeometry);
    EXPECT_EQ(scene.Send(event), 0);

    const QCamera& camera = scene.view.viewSettings.camera;
    // Twice the radius of 6 puts the camera at z = -12.
    EXPECT_NEAR(camera.position.z, -12.0, 1e-12);
    // The expected value works out as 12 * 48 * 0.5 = 288 over 6 * 1000 = 6000, that is 0.048.
    EXPECT_NEAR(camera.m, 12.0 * 48.0 * 0.5 / (6.0 * 1000.0), 1e-12);
    Vec3 after;
    objects.GetBoundingSphere(after, radius, false, true);
    // The sphere's centre is measured again after the command: it must now be the origin while the
    // radius is still 6, so the scene has been moved and not scaled.
    EXPECT_NEAR(Vec3Length(after), 0.0, 1e-9);
    EXPECT_NEAR(radius, 6.0, 1e-9);
    EXPECT_FALSE(scene.document.Undo()) << "the undo history is cleared";
    EXPECT_EQ(scene.document.modified, 1);
    EXPECT_TRUE(heard.HeardChange(3));
}

TEST(ViewCommands, ResetCameraAndGeometryOfAnEmptySceneChangesOnlyTheCamera) {
    ModellerScene scene;
    QCamera& camera = scene.view.viewSettings.camera;
    camera.m = 2.5;
    camera.fov = 1.25;
    camera.position = Vec3{4.0, 5.0, -6.0};
    // The light positions are saved before the command so the loop below can show that the reset
    // moves no light when there are no objects.
    const std::vector<Vec3> lights{scene.view.viewSettings.lights.At(0)->position,
                                   scene.view.viewSettings.lights.At(1)->position};
    HeardBroadcasts heard(scene.document);
    KVEvent event = ViewEvent(EventResetCameraAndGeometry);
    EXPECT_EQ(scene.Send(event), 0);
    EXPECT_EQ(Vec3Compare(camera.position, Vec3{0.0, 0.0, -10.0}), 0);
    // Although the position goes back to (0, 0, -10), the camera's m and fov stay at the values
    // set above, unlike the framed case where m is recomputed.
    EXPECT_EQ(camera.m, 2.5);
    EXPECT_EQ(camera.fov, 1.25);
    EXPECT_EQ(scene.document.Objects()->Count(), 0);
    ASSERT_EQ(scene.view.viewSettings.lights.Count(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Vec3Compare(scene.view.viewSettings.lights.At(i)->position, lights[i]), 0);
    }
    EXPECT_FALSE(heard.HeardChange(3));
}

// Objects a bot generates move with the scene and the bot takes the move into its transform;
// the other objects move themselves. Positions are kept in single precision.
TEST(ViewCommands, ResetCameraAndGeometryMovesBotObjectsThroughTheirBot) {
    ModellerScene scene;
    QMorvanObjects& objects = *scene.document.Objects();
    QMorvanObject* own = objects.AddDefaultShape(1);
    QMorvanObject* generated = objects.AddDefaultShape(3);
    own->SetPosition(Vec3{3.0, 1.0, 0.0});
    generated->SetPosition(Vec3{5.0, 1.0, 2.0});
    // The bot is declared after scene, so at the end of the test it is destroyed before the scene
    // is.
    auto bot = std::make_unique<QToadObj>(&scene.document);
    // The expectations below are only checked for a bot that starts with these mode bits clear, so
    // the test stops if a new bot does not.
    ASSERT_TRUE(bot->IsModeBits01Clear());
    generated->SetOwnerBot(bot.get());
    scene.document.ClearUndoHistory();
    Vec3 centre;
    double radius = 0.0;
    // The centre is measured before the command; both objects and the bot's offset are then
    // expected to move by exactly -centre.
    objects.GetBoundingSphere(centre, radius, false, true);
    const Vec3 ownBefore = own->GetCentre();
    const Vec3 generatedBefore = generated->GetCentre();
    scene.view.RedrawAll(false);

    KVEvent event = ViewEvent(EventResetCameraAndGeometry);
    EXPECT_EQ(scene.Send(event), 0);
    // The 1e-6 tolerance allows for the positions being kept in single precision.
    for (const auto& [object, before] : {std::pair{own, ownBefore}, {generated, generatedBefore}}) {
        const Vec3 moved = Vec3Sub(object->GetCentre(), before);
        EXPECT_NEAR(moved.x, -centre.x, 1e-6);
        EXPECT_NEAR(moved.y, -centre.y, 1e-6);
        EXPECT_NEAR(moved.z, -centre.z, 1e-6);
    }
    // Transforming the origin by the bot's matrix gives its translation, which must carry the same
    // -centre move as its generated object.
    const Vec3 botOffset = TransformPoint(bot->matrix, 0.0, 0.0, 0.0);
    EXPECT_NEAR(botOffset.x, -centre.x, 1e-6);
    EXPECT_NEAR(botOffset.y, -centre.y, 1e-6);
    EXPECT_NEAR(botOffset.z, -centre.z, 1e-6);
    // The generated object is detached here, before bot is freed at the end of the scope, so it is
    // not left pointing at a freed bot while the scene is torn down.
    generated->SetOwnerBot(nullptr);
}

// The fog takes the least and greatest depth of the covered samples of a scan every fourth
// sample; a view with nothing covered keeps its fog but is marked modified.
TEST(ViewCommands, FitFogTakesTheDepthRangeOfTheCoveredSamples) {
    ModellerScene scene;
    AddViewTestObjects(scene);
    // Starting nearest at the largest double and farthest at 0 lets the first covered sample set
    // both bounds.
    double nearest = std::numeric_limits<double>::max();
    double farthest = 0.0;
    // Sampling every fourth x and y follows the command's own scan, which is why the fog depths
    // below are compared exactly rather than within a tolerance.
    for (std::int32_t y = 0; y < scene.view.FrameHeight(); y += 4) {
        for (std::int32_t x = 0; x < scene.view.FrameWidth(); x += 4) {
            double depth = 0.0;
            const std::uint32_t word = scene.view.QueryPixel(x, y, nullptr, &depth, 0, nullptr);
            // A sample whose word has no bit set within this mask is treated as uncovered and left
            // out of the range.
            if ((word & 0x07FFFFE0u) == 0) continue;
            nearest = std::min(nearest, depth);
            farthest = std::max(farthest, depth);
        }
    }
    // A range wider than 0.1 makes sure the fitted fog differs measurably from a single depth.
    ASSERT_GT(farthest - nearest, 0.1);
    HeardBroadcasts heard(scene.document);
    KVEvent event = ViewEvent(EventFitFog);
    EXPECT_EQ(scene.Send(event), 0);
    EXPECT_EQ(scene.view.viewSettings.nearDepth, nearest);
    EXPECT_EQ(scene.view.viewSettings.farDepth, farthest);
    EXPECT_TRUE(heard.HeardChange(DocumentChangeViewColours));

    // A second, empty scene is drawn with no objects, so no sample is covered; its preset fog of 3
    // to 40 must survive the fit unchanged, while the document is still marked modified.
    ModellerScene empty;
    empty.view.RedrawAll(false);
    empty.view.viewSettings.nearDepth = 3.0;
    empty.view.viewSettings.farDepth = 40.0;
    KVEvent again = ViewEvent(EventFitFog);
    EXPECT_EQ(empty.Send(again), 0);
    EXPECT_EQ(empty.view.viewSettings.nearDepth, 3.0);
    EXPECT_EQ(empty.view.viewSettings.farDepth, 40.0);
    EXPECT_EQ(empty.document.modified, 1);
}

TEST(ViewCommands, SetZLockLocksTheDepthUnderThePointerAndReleasesItOverTheBackground) {
    ModellerScene scene;
    AddViewTestObjects(scene);
    std::int32_t coveredX = -1;
    std::int32_t coveredY = -1;
    double coveredDepth = 0.0;
    // The outer loop also stops once coveredX has been set, because the inner break leaves only
    // the row loop; the scan therefore finds the first covered pixel in row order.
    for (std::int32_t y = 0; y < scene.view.FrameHeight() && coveredX < 0; ++y) {
        for (std::int32_t x = 0; x < scene.view.FrameWidth(); ++x) {
            double depth = 0.0;
            if ((scene.view.QueryPixel(x, y, nullptr, &depth, 0, nullptr) & 0x07FFFFE0u) != 0) {
                coveredX = x;
                coveredY = y;
                coveredDepth = depth;
                break;
            }
        }
    }
    ASSERT_GE(coveredX, 0);
    KVEvent over = ViewEvent(EventSetZLock);
    over.mouseX = coveredX;
    over.mouseY = coveredY;
    EXPECT_EQ(scene.Send(over), 0);
    EXPECT_EQ(scene.Action().options.isDepthLocked, 1);
    // The locked depth is compared within a relative tolerance of one part in ten thousand of the
    // sampled depth.
    EXPECT_NEAR(scene.Action().options.lockedDepth, coveredDepth, 1e-4 * coveredDepth);

    // With the objects gone, the same pixel shows the background.
    while (scene.document.Objects()->Count() > 0) {
        const std::unique_ptr<QMorvanObject> removed =
            scene.document.Objects()->RemovePartRecord(scene.document.Objects()->At(0));
    }
    scene.view.RedrawAll(false);
    // Before resending, the test confirms that the same pixel is now background, so the release
    // below is tied to the uncovered pixel.
    ASSERT_EQ(scene.view.QueryPixel(coveredX, coveredY, nullptr, nullptr, 0, nullptr) & 0x07FFFFE0u,
              0u);
    // The same event is sent again: it returns 1 over the background, against 0 when it locked a
    // depth.
    EXPECT_EQ(scene.Send(over), 1);
    EXPECT_EQ(scene.Action().options.isDepthLocked, 0);
}

// Every test payload asks for lzw set to 1; only the path and size differ between calls.
std::unique_ptr<RenderImagePayload> RenderPayload(const std::string& path, std::int32_t width,
                                                  std::int32_t height) {
    auto payload = std::make_unique<RenderImagePayload>();
    payload->path = path;
    payload->width = width;
    payload->height = height;
    payload->lzw = 1;
    return payload;
}

// The file holds the pixels of a full render at its size: the view's own render at 320 x 240.
TEST(ViewCommands, RenderImageWritesTheFullRenderAtItsSize) {
    // The view is made 320 x 240, the same size as the requested file, so the saved pixels can be
    // compared with the frame index by index.
    ModellerScene scene(320, 240);
    AddViewTestObjects(scene);
    const std::vector<std::uint32_t> rendered = FrameOf(scene);
    TempFolder folder;
    const std::string path = folder.Str() + "/render.tif";
    KVEvent event = ViewEvent(EventRenderImage);
    event.payloads.push_back(RenderPayload(path, 320, 240));
    HeardBroadcasts heard(scene.document);
    ASSERT_EQ(scene.Send(event), 0) << event.replyText;
    EXPECT_TRUE(heard.HeardChange(DocumentChangeProgress));

    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;
    std::uint8_t* pixels = nullptr;
    bool premultiplied = false;
    std::string error;
    ASSERT_EQ(LoadImageFile("argb", width, pixels, path, nullptr, 0, premultiplied, height, stride,
                            error),
              ImageFileOk)
        << error;
    // owner takes the block the loader handed back through pixels.
    PrivateBlockPtr<std::uint8_t> owner(pixels);
    ASSERT_EQ(width, 320);
    ASSERT_EQ(height, 240);
    // Only the low 24 bits of each word are compared, so a difference in the top byte alone does
    // not count.
    const auto* words = reinterpret_cast<const std::uint32_t*>(pixels);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < rendered.size(); ++i) {
        if ((words[i] & 0xFFFFFFu) != (rendered[i] & 0xFFFFFFu)) ++differing;
    }
    EXPECT_EQ(differing, 0u);
}

// Sizes that cannot be rendered fail before anything is allocated or written; a file that
// cannot be written fails with the saver's words.
TEST(ViewCommands, RenderImageRefusesSizesItCannotRenderAndReportsAFailedSave) {
    ModellerScene scene;
    AddViewTestObjects(scene);
    TempFolder folder;
    struct Case {
        std::int32_t width;
        std::int32_t height;
        std::size_t ceiling;
    };
    // The cases are a zero width, a negative height, two very large sizes, and 4000 x 4000 under a
    // heap ceiling of 32u << 20 = 33,554,432 bytes; the other cases leave the ceiling at 0.
    for (const Case& c : {Case{0, 240, 0}, Case{320, -1, 0}, Case{70000, 70000, 0},
                          Case{0x7FFFFFFF, 0x7FFFFFFF, 0}, Case{4000, 4000, 32u << 20}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const std::string path = folder.Str() + "/refused.tif";
        KVEvent event = ViewEvent(EventRenderImage);
        event.payloads.push_back(RenderPayload(path, c.width, c.height));
        // The ceiling is set only around the send and put back to 0 straight after it, before any
        // check, so it does not carry over into later sends.
        PrivateHeapSetCeiling(c.ceiling);
        const std::int32_t result = scene.Send(event);
        PrivateHeapSetCeiling(0);
        EXPECT_EQ(result, CommandFailed);
        EXPECT_EQ(event.replyCode, ReplyRenderNoMemory);
        EXPECT_EQ(event.replyText, "Insufficient memory to render.");
        // All cases share one path, and no file may appear there, which shows every refusal came
        // before anything was written.
        EXPECT_FALSE(std::filesystem::exists(path));
    }

    // Too small to render: refused with its size.
    KVEvent tiny = ViewEvent(EventRenderImage);
    // A 4 x 4 request gets the same reply code as the memory refusals, but with a message naming
    // its size.
    tiny.payloads.push_back(RenderPayload(folder.Str() + "/tiny.tif", 4, 4));
    EXPECT_EQ(scene.Send(tiny), CommandFailed);
    EXPECT_EQ(tiny.replyCode, ReplyRenderNoMemory);
    EXPECT_EQ(tiny.replyText, "Cannot render at 4 x 4 pixels.");
    EXPECT_FALSE(std::filesystem::exists(folder.Str() + "/tiny.tif"));

    KVEvent unwritable = ViewEvent(EventRenderImage);
    // The folder named missing is never created, so the save fails; the reply text must contain
    // that part of the path.
    unwritable.payloads.push_back(RenderPayload(folder.Str() + "/missing/render.tif", 32, 24));
    EXPECT_EQ(scene.Send(unwritable), CommandFailed);
    EXPECT_EQ(unwritable.replyCode, ReplyRenderNotSaved);
    EXPECT_NE(unwritable.replyText.find("missing"), std::string::npos) << unwritable.replyText;

    // An event that carries no payload is not an error: it returns 0.
    KVEvent withoutPayload = ViewEvent(EventRenderImage);
    EXPECT_EQ(scene.Send(withoutPayload), 0);
}

// An interactive fog change that is cancelled leaves the settings and the picture as they
// were before it started, and the keys act again.
TEST(ViewCommands, FogStartChangesAndCancelLeaveTheViewAsBefore) {
    ModellerScene scene;
    AddViewTestObjects(scene);
    scene.view.viewSettings.isFogOn = true;
    scene.view.viewSettings.nearDepth = 8.0;
    scene.view.viewSettings.farDepth = 14.0;
    scene.view.RedrawAll(false);
    // The frame and a copy of the settings are saved before the drag starts, and the expectations
    // after the cancel are compared against these.
    const std::vector<std::uint32_t> frameBefore = FrameOf(scene);
    const ViewSettings settingsBefore(scene.view.viewSettings);

    KVEvent start = ViewEvent(EventDynFogStart);
    ASSERT_EQ(scene.Send(start), 0);
    EXPECT_EQ(scene.Action().drag.isDragActive, 1);
    bool changedThePicture = false;
    // The five changes move near from 5 to 9 and far from 9 to 11 in steps of 0.5, so near stays
    // below far; for example, i = 2 gives 7 and 10.
    for (int i = 0; i < 5; ++i) {
        KVEvent change = ViewEvent(EventDynFogChange);
        change.viewSettings.nearDepth = 5.0 + i;
        change.viewSettings.farDepth = 9.0 + 0.5 * i;
        ASSERT_EQ(scene.Send(change), 0);
        EXPECT_EQ(scene.view.viewSettings.nearDepth, 5.0 + i);
        changedThePicture = changedThePicture || FrameOf(scene) != frameBefore;
    }
    EXPECT_TRUE(changedThePicture) << "the fog changes must show for the test to mean anything";
    KVEvent cancel = ViewEvent(EventDynFogCancel);
    ASSERT_EQ(scene.Send(cancel), 0);

    EXPECT_EQ(scene.view.viewSettings.nearDepth, settingsBefore.nearDepth);
    EXPECT_EQ(scene.view.viewSettings.farDepth, settingsBefore.farDepth);
    EXPECT_EQ(scene.view.viewSettings.fogLayers.layers.size(),
              settingsBefore.fogLayers.layers.size());
    EXPECT_EQ(scene.Action().drag.isDragActive, 0);
    // The cancel must also turn the redraw cache off, along with the drag flag.
    EXPECT_EQ(scene.Action().RedrawCache()->active, 0);
    // An exact frame match shows that the cancel redrew the scene with the fog it had before the
    // drag.
    EXPECT_TRUE(FrameOf(scene) == frameBefore) << "the cancelled fog is still on the screen";
}

TEST(ViewCommands, ViewParmsAppliesTheSettingsAndSpeedTestTimesRedraws) {
    ModellerScene scene;
    AddViewTestObjects(scene);
    scene.view.viewSettings.nearDepth = 7.5;
    const double nearBefore = scene.view.viewSettings.nearDepth;
    KVEvent event = ViewEvent(EventViewParms);
    // The event starts from a copy of the view's settings, so only nearDepth and colour 0 differ
    // from what the view already has.
    event.viewSettings = scene.view.viewSettings;
    event.viewSettings.nearDepth = 2.0;
    event.viewSettings.colours[0] = ColourFromRgb24(0x336699);
    // With historyFlag set, the previous settings are kept, so GetLastViewSettings still reports
    // the near depth of 7.5.
    event.historyFlag = 1;
    HeardBroadcasts heard(scene.document);
    EXPECT_EQ(scene.Send(event), 0);
    EXPECT_EQ(scene.view.viewSettings.nearDepth, 2.0);
    EXPECT_EQ(ColourToRgb24(scene.view.viewSettings.colours[0]), 0x336699u);
    EXPECT_EQ(scene.view.GetLastViewSettings().nearDepth, nearBefore) << "history pushed";
    EXPECT_EQ(scene.document.modified, 1);
    for (const std::int32_t code :
         {DocumentChangeCamera, DocumentChangeViewColours, DocumentChangeViewState}) {
        EXPECT_TRUE(heard.HeardChange(code)) << code;
    }

    // A separate scene times the redraws; its document stays unmodified, although the camera
    // change is still announced.
    ModellerScene timed;
    AddViewTestObjects(timed);
    KVEvent speed = ViewEvent(EventSpeedTest);
    speed.viewSettings = timed.view.viewSettings;
    HeardBroadcasts timedHeard(timed.document);
    EXPECT_EQ(timed.Send(speed), 0);
    EXPECT_GT(timed.Action().speedTestSeconds, 0.0);
    EXPECT_EQ(timed.document.modified, 0);
    EXPECT_TRUE(timedHeard.HeardChange(DocumentChangeCamera));
}

// The selection tool shows the selection marks while the highlight switch is off; the bot
// drawing tool clears the selection; every tool change announces itself.
TEST(ViewCommands, ToolChangeFollowsTheSelectionToolAndTheBotDrawingTool) {
    ModellerScene scene;
    AddViewTestObjects(scene);
    // The highlight switch is off and one object is selected before the tool changes, so the
    // selection can be seen to survive tool 105 and be cleared by tool 203.
    scene.view.viewSettings.SetHighlight(false);
    scene.document.Objects()->ToggleSelection(0, 0, false);
    ASSERT_EQ(scene.document.Objects()->SelectionIds().Count(), 1);

    scene.Action().tools.SelectTool(105);
    KVEvent toSelection = ViewEvent(EventToolChange);
    HeardBroadcasts heard(scene.document);
    EXPECT_EQ(scene.Send(toSelection), 0);
    EXPECT_TRUE(heard.HeardChange(6));
    // The command notes which tool was selected when it ran.
    EXPECT_EQ(scene.Action().toolAtLastChange, 105);

    scene.Action().tools.SelectTool(203);
    KVEvent toBotDrawing = ViewEvent(EventToolChange);
    EXPECT_EQ(scene.Send(toBotDrawing), 0);
    EXPECT_EQ(scene.document.Objects()->SelectionIds().Count(), 0);
    EXPECT_TRUE(heard.HeardChange(2));
    // Two tool changes, one of them clearing the selection, still leave the modified count at 0.
    EXPECT_EQ(scene.document.modified, 0) << "a tool change is no edit";
}

TEST(ViewCommands, SustainedFastRenderIsKeptWithTheScene) {
    ModellerScene scene;
    AddViewTestObjects(scene);
    KVEvent event = ViewEvent(EventSustainedFastRender);
    // A switchValue of 1 turns the mode on; the command stores it on the view and in the scene
    // settings and marks the document modified.
    event.switchValue = 1;
    EXPECT_EQ(scene.Send(event), 0);
    EXPECT_TRUE(scene.view.isSustainedFastRender);
    EXPECT_EQ(scene.view.fastRender, 1);
    EXPECT_TRUE(scene.Action().sceneSettings.sustainedFastRender);
    EXPECT_EQ(scene.document.modified, 1);
}

// An interactive sky change that ends keeps the last values and announces the camera.
TEST(ViewCommands, SkyStartChangeAndEndKeepTheNewSky) {
    ModellerScene scene;
    AddViewTestObjects(scene);
    KVEvent start = ViewEvent(EventDynSkyStart);
    ASSERT_EQ(scene.Send(start), 0);
    KVEvent change = ViewEvent(EventDynSkyChange);
    // 0.75f is exact in a float, so the angle can be compared with EXPECT_EQ after it is stored.
    change.viewSettings.viewAngle = 0.75f;
    change.viewSettings.colours[6] = ColourFromRgb24(0x102040);
    change.viewSettings.colours[7] = ColourFromRgb24(0x80A0FF);
    ASSERT_EQ(scene.Send(change), 0);
    KVEvent end = ViewEvent(EventDynSkyEnd);
    // The listener is created only before the end event, so the camera announcement checked below
    // comes from ending the change.
    HeardBroadcasts heard(scene.document);
    ASSERT_EQ(scene.Send(end), 0);
    EXPECT_EQ(scene.view.viewSettings.viewAngle, 0.75f);
    EXPECT_EQ(ColourToRgb24(scene.view.viewSettings.colours[6]), 0x102040u);
    EXPECT_EQ(ColourToRgb24(scene.view.viewSettings.colours[7]), 0x80A0FFu);
    EXPECT_EQ(scene.Action().drag.isDragActive, 0);
    EXPECT_EQ(scene.Action().RedrawCache()->active, 0);
    EXPECT_EQ(scene.document.modified, 1);
    EXPECT_TRUE(heard.HeardChange(DocumentChangeCamera));
}

}  // namespace
