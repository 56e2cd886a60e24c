/*
 * Tests how a render view fills and presents its frame bitmap and how it takes saved view states.
 * Scene ties a view to a document and to a 64 x 48 RecordingBits bitmap, whose Update override
 * logs each presentation with its full flag and rectangle, so the tests can see what Redraw hands
 * on after RedrawAll, a selection change, draw mode 2 or deferral. ChangeListener registers with
 * the document and logs each change message with the progress fields of that moment. Other tests
 * cover refreshes that leave out the object pending in the mouse action, one of them abandoned by
 * a scripted click, and which saved camera, colour, fog, light and shadow values a view takes and
 * which it keeps.
 */
#include "core/colour.h"
#include "model/q_document_base.h"
#include "model/q_light.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_toad_obj.h"
#include "model/view_settings.h"
#include "modeller/q_kv_action.h"
#include "object/q_reference_object.h"
#include "platform/input_state.h"
#include "platform/scripted_input_state.h"
#include "render/render_interrupt.h"
#include "view/q_off_bits.h"
#include "view/q_render_view.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace {

// A frame bitmap that records what it is asked to present.
class RecordingBits final : public QOffBits {
public:
    // One presentation: whether the whole bitmap was asked for, and the update rectangle the
    // bitmap held at that moment.
    struct Call {
        bool full;
        FrameRect rect;
    };
    // Records instead of presenting, so each Redraw can be checked by the calls it leaves here.
    void Update(bool full) override { calls.push_back({full, updateRect}); }
    std::vector<Call> calls;
};

// The camera is reset before it is moved back to z = -10; at this distance a ball 0.2 units right
// of the origin lands 20 pixels right of the centre column 32, at pixel 52.
struct Scene {
    Scene() : view(&document) {
        view.viewSettings.camera.Assign(QCamera());
        view.viewSettings.camera.position = Vec3{0.0, 0.0, -10.0};
        // The bitmap has to exist before InitViewBuffers, which renders into its pixels.
        bits.Create(64, 48);
        EXPECT_TRUE(view.InitViewBuffers(bits, true));
    }
    QDocumentBase document;
    QRenderView view;
    RecordingBits bits;
};

// Pixels are row-major in the 64-wide bitmap, so index 24 * 64 + 32 is column 32 of row 24; the
// top byte is 0 where nothing was drawn and 0xFF on a surface.
TEST(ViewRefresh, RefreshDrawsIntoTheFrameBitmapAndRedrawPresentsWhatChanged) {
    Scene scene;
    scene.view.Refresh();
    EXPECT_FALSE(scene.view.isFrameValid);  // nothing to show yet
    EXPECT_EQ(scene.bits.GetBits()[0] >> 24, 0u);

    scene.document.Objects()->AddShapeType1(0.05, ColourFromBytes(255, 255, 255), Vec3{});
    scene.document.Objects()->AddShapeType1(0.05, ColourFromBytes(255, 255, 255),
                                            Vec3{0.2, 0.0, 0.0});
    // RedrawAll itself presents nothing: the first Redraw below must be the only call recorded.
    scene.view.RedrawAll(false);
    EXPECT_TRUE(scene.view.isFrameValid);
    EXPECT_EQ(scene.bits.GetBits()[24 * 64 + 32] >> 24, 0xFFu);  // the ball at the centre
    // After a full render the dirty area is the whole 64 x 48 frame, and it still goes through the
    // rectangle path, not the full one.
    scene.view.Redraw(false);
    ASSERT_EQ(scene.bits.calls.size(), 1u);
    EXPECT_FALSE(scene.bits.calls[0].full);
    EXPECT_EQ(scene.bits.calls[0].rect, (FrameRect{0, 0, 64, 48}));

    // A selection change presents only about the selected ball (at pixel 52, 24).
    scene.view.dirtyRect = FrameRect{};
    // With the dirty area emptied just before, only the area the selection change marks can reach
    // the bitmap.
    scene.view.UpdateSelection(1);
    scene.view.Redraw(false);
    const FrameRect rect = scene.bits.calls.back().rect;
    EXPECT_FALSE(rect.IsEmpty());
    EXPECT_LE(rect.left, 52);
    EXPECT_GT(rect.right, 52);
    // The centre ball's right edge lies left of column 36, so a left edge past 36 shows that it
    // was kept out.
    EXPECT_GT(rect.left, 36);  // not the ball at the centre
    EXPECT_LE(rect.top, 24);
    EXPECT_GT(rect.bottom, 24);

    // Draw mode 2 and deferral present the whole bitmap.
    scene.view.SetDrawMode(2);
    // Mode 2 asks for the whole bitmap even though nothing is dirty.
    scene.view.Redraw(false);
    EXPECT_TRUE(scene.bits.calls.back().full);
    scene.view.SetDrawMode(0);
    // Drawing mode is back to 0, so only deferral can make this presentation full.
    scene.view.isDeferred = true;
    scene.view.Redraw(false);
    EXPECT_TRUE(scene.bits.calls.back().full);

    // A deferred refresh renders nothing and the frame no longer holds.
    scene.view.Refresh();
    // Deferral is still on from above.
    EXPECT_FALSE(scene.view.isFrameValid);
}

TEST(ViewRefresh, RedrawNeedsAMainViewWithAFrameBitmap) {
    Scene scene;
    // A delegate view presents nothing, even when Redraw is asked to present it all.
    scene.view.isDelegate = true;
    scene.view.Redraw(true);
    EXPECT_TRUE(scene.bits.calls.empty());

    QDocumentBase document;
    // Given a raw pixel buffer rather than a bitmap, the view has no frameBitmap, and Redraw must
    // return without presenting.
    QRenderView bare(&document);
    std::vector<std::uint32_t> pixels(64 * 48);
    ASSERT_TRUE(bare.InitViewBuffers(64 * 4, pixels.data(), 64, 48, true));
    bare.Redraw(true);  // no bitmap: nothing to present, nothing fails
    EXPECT_EQ(bare.frameBitmap, nullptr);
}

// Records the document's change messages, with its progress at each.
class ChangeListener final : public QReferenceObject {
public:
    // change is the message's first argument; stage and percent are read from the document as the
    // message arrives.
    struct Heard {
        std::int32_t change;
        std::int32_t stage;
        std::int32_t percent;
    };
    // Registers with the document so that its change messages reach HandleMessage.
    explicit ChangeListener(QDocumentBase& watched) : document(watched) {
        AddReference(&document, this, 0);
    }
    // Unregisters; each listener in these tests is declared after its Scene, so it is destroyed
    // while the document is still alive.
    ~ChangeListener() override { RemoveReference(&document, this, 0); }
    void HandleMessage(std::int32_t message, std::int32_t a, QReferenceObject*,
                       QReferenceObject*) override {
        // Other messages are ignored.
        if (message == MessageChanged) {
            heard.push_back({a, document.progressStage, document.progressPercent});
        }
    }
    std::vector<Heard> heard;

private:
    QDocumentBase& document;
};

// The second ball is made the action's pending object, with a reference held for it and its
// changed flag cleared, so a refresh must skip it and leave it as it was.
TEST(ViewRefresh, RefreshLeavesTheDraggedObjectOutAndShowsItAgainAfterAnAbandonedRender) {
    Scene scene;
    const Colour white = ColourFromBytes(255, 255, 255);
    scene.document.Objects()->AddShapeType1(0.05, white, Vec3{});
    QMorvanObject* dragged =
        scene.document.Objects()->AddShapeType1(0.05, white, Vec3{0.2, 0.0, 0.0});
    QKVAction* action = MouseActionOf(scene.document);
    ASSERT_NE(action, nullptr);
    QReferenceObject::AddReference(dragged, action, 0);
    action->pending = dragged;
    dragged->changed = 0;

    ChangeListener listener(scene.document);
    scene.view.Refresh();
    // Index 24 * 64 + 52 is the pending ball's pixel, left empty by the refresh.
    const std::uint32_t* bits = scene.bits.GetBits();
    EXPECT_EQ(bits[24 * 64 + 32] >> 24, 0xFFu);  // the ball at the centre is drawn
    EXPECT_EQ(bits[24 * 64 + 52] >> 24, 0u);     // the dragged one is not
    EXPECT_TRUE(dragged->IsVisible());
    EXPECT_EQ(dragged->changed, 0);
    // The refresh announced its start and its end, and its progress is over.
    ASSERT_EQ(listener.heard.size(), 2u);
    EXPECT_EQ(listener.heard[0].change, DocumentChangeProgress);
    EXPECT_EQ(listener.heard[0].stage, 1);
    EXPECT_EQ(listener.heard[0].percent, 0);
    EXPECT_EQ(listener.heard[1].percent, 100);
    EXPECT_EQ(scene.document.progressStage, 0);

    // A click waiting for the window abandons the render: the dragged object is shown
    // again all the same and the progress ends.
    ScriptedInputState script;
    // The scripted input is handed to the view's input through installed, so the queued
    // left-button press is what the render finds when it polls.
    ScopedInputStateSource installed(script);
    script.QueueLeftButtonDownAfterPeeks(0);
    // These poll settings let the render meet the queued click and throw UserAbortRender; the
    // checks after it show the pending object visible, unchanged and the progress ended all the
    // same.
    scene.view.poll.mode = -1;
    scene.view.poll.rowMask = 0;
    EXPECT_THROW(scene.view.Refresh(), UserAbortRender);
    EXPECT_TRUE(dragged->IsVisible());
    EXPECT_EQ(dragged->changed, 0);
    EXPECT_EQ(scene.document.progressStage, 0);
    // The poll settings go back to 0 and every row, and the pending object and its reference are
    // dropped, so the last refresh runs to its end and draws the second ball at pixel 52.
    scene.view.poll.mode = 0;
    scene.view.poll.rowMask = 0xFFFFFFFFu;
    action->pending = nullptr;
    QReferenceObject::RemoveReference(dragged, action, 0);
    scene.view.Refresh();
    EXPECT_EQ(scene.bits.GetBits()[24 * 64 + 52] >> 24, 0xFFu);
}

// Every field of the saved settings differs from the view's, so each check tells a taken value
// from a kept one.
TEST(ViewRefresh, ApplyViewStateTakesTheSavedViewAndTellsTheDocument) {
    Scene scene;
    SavedViewState state;
    state.settings.CopyFrom(scene.view.viewSettings);
    state.settings.camera.position = Vec3{1.0, 2.0, -30.0};
    state.settings.camera.fov = 0.5;
    state.settings.camera.m = 7.0;  // the magnification stays the view's
    state.settings.nearDepth = 3.0;
    state.settings.farDepth = 40.0;
    state.settings.colours[1] = ColourFromBytes(10, 20, 30);
    state.settings.colours[4] = ColourFromBytes(1, 2, 3);
    state.settings.colours[5] = ColourFromBytes(4, 5, 6);  // not taken
    state.settings.tailFlags[ViewFlagSecondColour] = 1;
    state.settings.viewScale1 = 1.75f;
    state.settings.viewScale2 = 0.5f;
    state.settings.fogLayers.layers.resize(3);
    state.settings.fogLayers.layers[2].values[1] = 0.125;
    state.settings.lights.RemoveAll();
    auto light = std::make_unique<QLight>(&scene.view);
    light->isOn = true;
    light->position = Vec3{5.0, 6.0, 7.0};
    state.settings.lights.AddLight(std::move(light));
    state.shadowRadius = 2.5f;
    state.shadowCentre = Vec3{0.0, 0.0, 12.0};
    // A waiting zoom of 3 becomes the camera's m in place of the saved 7 and is then cleared to
    // -1; the focal scale reads 1.5 afterwards.
    scene.view.pendingZoom = 3.0;
    scene.view.viewSettings.colours[ViewColourShadedLine] = ColourFromBytes(90, 90, 90);
    const Colour colour5 = scene.view.viewSettings.colours[5];

    // With shadows off the saved shadow bounds are taken as they are.
    scene.view.viewSettings.shadowsOn = 0;
    // Set up just before the call, so it hears only the messages ApplyViewState sends.
    ChangeListener listener(scene.document);
    scene.view.ApplyViewState(state);
    const QCamera& camera = scene.view.viewSettings.camera;
    EXPECT_EQ(Vec3Compare(camera.position, Vec3{1.0, 2.0, -30.0}), 0);
    EXPECT_EQ(camera.fov, 0.5);
    EXPECT_EQ(camera.m, 3.0);
    EXPECT_EQ(scene.view.pendingZoom, -1.0);
    EXPECT_EQ(scene.view.frameSettings.focalScale, 1.5);
    EXPECT_EQ(scene.view.viewSettings.nearDepth, 3.0);
    EXPECT_EQ(scene.view.viewSettings.farDepth, 40.0);
    EXPECT_EQ(ColourToRgb24(scene.view.viewSettings.colours[1]) & 0xFFFFFFu, 0x0A141Eu);
    EXPECT_EQ(ColourToRgb24(scene.view.viewSettings.colours[4]) & 0xFFFFFFu, 0x010203u);
    EXPECT_EQ(ColourToRgb24(scene.view.viewSettings.colours[5]), ColourToRgb24(colour5));
    EXPECT_EQ(scene.view.viewSettings.tailFlags[ViewFlagSecondColour], 1);
    EXPECT_EQ(scene.view.viewSettings.viewScale1, 1.75f);
    EXPECT_EQ(scene.view.viewSettings.viewScale2, 0.5f);
    ASSERT_EQ(scene.view.viewSettings.fogLayers.layers.size(), 3u);
    EXPECT_EQ(scene.view.viewSettings.fogLayers.layers[2].values[1], 0.125);
    // The line colour reaches the renderer (the shaded styles take colour 4).
    EXPECT_EQ(scene.view.edges.outlineColour & 0xFFFFFFu, 0x010203u);
    ASSERT_EQ(scene.view.viewSettings.lights.Count(), 1);
    EXPECT_EQ(
        Vec3Compare(scene.view.viewSettings.lights.Lights()[0]->position, Vec3{5.0, 6.0, 7.0}), 0);
    EXPECT_EQ(scene.view.renderLights.size(), 1u);
    EXPECT_EQ(scene.view.shadowState.radius, 2.5);
    EXPECT_EQ(scene.view.shadowState.centre.z, 12.0);
    // The change codes must arrive in exactly this order: 12, 4, 7, 11.
    std::vector<std::int32_t> changes;
    for (const ChangeListener::Heard& heard : listener.heard) changes.push_back(heard.change);
    const std::vector<std::int32_t> expected{12, 4, 7, 11};
    EXPECT_EQ(changes, expected);

    // With shadows on the bounds are measured again for the new view: the saved radius gives
    // way to the one the view's projection asks for.
    scene.view.viewSettings.shadowsOn = 1;
    scene.view.ApplyViewState(state);
    EXPECT_NE(scene.view.shadowState.radius, 2.5);
    EXPECT_GT(scene.view.shadowState.radius, 0.0);
    EXPECT_TRUE(scene.view.shadowState.isRadiusReady);
}

// A bot's view state is applied with the view's own outline colours, colour 5 and viewScale1 left
// as they were.
TEST(ViewRefresh, AMorphBotsViewStateIsShownWithTheViewsOtherValues) {
    Scene scene;
    QToadObj bot;
    bot.camera.position = Vec3{1.0, 0.0, -20.0};
    bot.camera.fov = 0.5;
    // fogValueA and fogValueB become the near and far depths, 2 and 30.
    bot.fogValueA = 2.0f;
    bot.fogValueB = 30.0f;
    bot.viewColours[BotColourBackground] = ColourFromBytes(10, 20, 30);
    bot.viewColours[BotColourZenith] = ColourFromBytes(1, 2, 3);
    bot.skyValue = 0.25f;
    bot.viewPoint = Vec3{0.0, 0.0, 9.0};
    // The bot's viewScale does not reach viewScale1, which stays 1.25; it becomes the shadow
    // radius and ViewValue, 1.5 each.
    bot.viewScale = 1.5f;
    bot.fogLayers.layers.resize(1);
    auto light = std::make_unique<QLight>();
    light->brightness = 0.4;
    bot.lights.AddLight(std::move(light));
    scene.view.viewSettings.shadowsOn = 0;
    scene.view.viewSettings.viewScale1 = 1.25f;
    scene.view.viewSettings.colours[ViewColourShadedLine] = ColourFromBytes(90, 90, 90);
    const Colour colour5 = scene.view.viewSettings.colours[5];
    ChangeListener listener(scene.document);

    scene.view.ApplyBotViewState(bot);
    const ViewSettings& v = scene.view.viewSettings;
    EXPECT_EQ(Vec3Compare(v.camera.position, bot.camera.position), 0);
    EXPECT_EQ(v.camera.fov, 0.5);
    EXPECT_EQ(v.nearDepth, 2.0);
    EXPECT_EQ(v.farDepth, 30.0);
    EXPECT_EQ(ColourToRgb24(v.colours[0]) & 0xFFFFFFu, 0x0A141Eu);
    // The bot's sky is the view's sky; the outline colours are the view's own.
    EXPECT_EQ(ColourToRgb24(v.colours[ViewColourZenith]) & 0xFFFFFFu, 0x010203u);
    EXPECT_EQ(ColourToRgb24(v.colours[ViewColourShadedLine]) & 0xFFFFFFu, 0x5A5A5Au);
    EXPECT_EQ(ColourToRgb24(v.colours[5]), ColourToRgb24(colour5));
    EXPECT_EQ(v.viewAngle, 0.25f);
    EXPECT_EQ(v.viewScale1, 1.25f);
    EXPECT_EQ(v.fogLayers.layers.size(), 1u);
    ASSERT_EQ(v.lights.Count(), 1);
    EXPECT_EQ(v.lights.At(0)->brightness, 0.4);
    // With shadows off the radius is taken as given, not measured again.
    EXPECT_EQ(scene.view.shadowState.radius, 1.5);
    EXPECT_EQ(Vec3Compare(scene.view.ViewPoint(), Vec3{0.0, 0.0, 9.0}), 0);
    EXPECT_EQ(scene.view.ViewValue(), 1.5);
    // Four messages are expected; their order is not checked here.
    EXPECT_EQ(listener.heard.size(), 4u);
}

}  // namespace
