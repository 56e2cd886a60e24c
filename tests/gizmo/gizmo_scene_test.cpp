/*
 * Tests the scene-level services around a gizmo: playing the sounds queued by a frame's hit
 * events, unloading a scene back to its defaults, and opening and closing a scene document with
 * its placeholder render target. RecordingSink logs each play call as one text line and is
 * installed for a test's scope by ScopedSoundSink. QueueThreeEvents builds a world and its events
 * by hand, so the sound tests need no file. The document tests open the shared fixture and check
 * that the current document and process settings are set while it is open and cleared after
 * closing.
 */
#include "gizmo/gizmo_scene.h"

#include "core/private_heap.h"
#include "gizmo/gizmo_object.h"
#include "gizmo/process_settings.h"
#include "gizmo/scene_document.h"
#include "gizmo/sound_sink.h"
#include "model/q_document_base.h"
#include "support/test_paths.h"
#include "view/q_render_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

const std::string FixturePath = std::string(ORBELLE_TEST_DATA_DIR) + "/flipper_table.kvr";

class RecordingSink final : public SoundSink {
public:
    std::vector<std::string> played;
    void PlaySoundByName(std::string_view name, float gain, float pitch,
                         float listenerGain) override {
        // std::to_string prints floats with six decimals, hence the "1.500000" in the expected
        // lines.
        played.push_back(std::string(name) + " " + std::to_string(gain) + " " +
                         std::to_string(pitch) + " " + std::to_string(listenerGain));
    }
};

class ScopedSoundSink {
public:
    // Installs the sink globally for this object's lifetime; the destructor clears it again.
    explicit ScopedSoundSink(SoundSink& sink) { SetSoundSink(&sink); }
    ~ScopedSoundSink() { SetSoundSink(nullptr); }
};

// A scene whose world holds one object with three events: sounds 1, none, 0, oldest first.
void QueueThreeEvents(GizmoScene& scene) {
    // The world takes the addresses of the scene's moving-part list and part table, so it must not
    // outlive the scene.
    scene.world = std::make_unique<GizmoWorld>(&scene.movingPartList, &scene.partTable);
    scene.world->objects.push_back(std::make_unique<GizmoObject>(NewFlyerObject()));
    GizmoObject& object = *scene.world->objects.back();
    const std::int32_t sounds[] = {1, -1, 0};
    for (std::size_t i = 0; i < 3; ++i) {
        // AllocateEvent returns an index into world->events for a new event on this object.
        HitEvent& event =
            scene.world->events[static_cast<std::size_t>(AllocateEvent(*scene.world, object))];
        event.sound = sounds[i];
        // Gains come out as 0.5, 1.0 and 1.5 for the three events.
        event.gain = 0.5 * static_cast<double>(i + 1);
        event.pitch = 2.0;
    }
    // Sound index 0 names a.wav and 1 names b.wav. The middle event's -1 names no sound.
    scene.soundNames = {"Sounds/a.wav", "Sounds/b.wav"};
}

TEST(GizmoScene, PlaysTheFramesSoundsNewestFirstUnlessMuted) {
    RecordingSink sink;
    const ScopedSoundSink installed(sink);
    GizmoScene scene;
    QueueThreeEvents(scene);
    PlayQueuedSounds(scene);
    // Newest first: event 3 (sound 0, gain 1.5) plays a.wav, event 2 (sound -1) is skipped, and
    // event 1 (sound 1, gain 0.5) plays b.wav. The listener gain is 1 in both.
    EXPECT_EQ(sink.played, (std::vector<std::string>{"Sounds/a.wav 1.500000 2.000000 1.000000",
                                                     "Sounds/b.wav 0.500000 2.000000 1.000000"}));
    sink.played.clear();
    // With muted set, the same queue plays nothing.
    scene.muted = 1;
    PlayQueuedSounds(scene);
    EXPECT_TRUE(sink.played.empty());
}

TEST(GizmoScene, NoSinkAndNoWorldAreSilent) {
    GizmoScene scene;
    PlayQueuedSounds(scene);  // no world
    QueueThreeEvents(scene);
    PlayQueuedSounds(scene);  // no sink
    RecordingSink sink;
    const ScopedSoundSink installed(sink);
    // With an empty name list, indices 0 and 1 name no sound.
    scene.soundNames.clear();  // indices that name no sound play nothing
    PlayQueuedSounds(scene);
    EXPECT_TRUE(sink.played.empty());
}

TEST(GizmoScene, UnloadingANeverLoadedSceneOnlyResetsTheDefaults) {
    GizmoScene scene;
    scene.paused = 1;
    scene.overrideTimeVal = 30;
    scene.errorText = "kept";
    scene.fileID = "kept too";
    // Unloading resets paused, overrideTimeVal, stepTime and the light positions, but keeps
    // errorText and fileID.
    UnloadGizmo(scene);
    EXPECT_EQ(scene.paused, 0);
    EXPECT_EQ(scene.overrideTimeVal, -1);
    EXPECT_EQ(scene.errorText, "kept");
    EXPECT_EQ(scene.fileID, "kept too");
    EXPECT_EQ(scene.stepTime, DefaultStepTime);
    EXPECT_EQ(scene.lightPositions[15][0], 1.0);
}

TEST(GizmoScene, UnloadReturnsALoadedGizmoToItsDefaults) {
    GizmoScene scene;
    ASSERT_EQ(LoadGizmo(FixturePath, scene), 0) << scene.errorText;
    // After a real load, unloading drops the world, view and geometry, empties the part table and
    // moving list, and clears the current document and process settings.
    UnloadGizmo(scene);
    EXPECT_EQ(scene.active, 0);
    EXPECT_EQ(scene.world, nullptr);
    EXPECT_EQ(scene.view, nullptr);
    EXPECT_EQ(scene.geometry, nullptr);
    EXPECT_TRUE(scene.partTable.empty());
    EXPECT_TRUE(scene.movingPartList.empty());
    EXPECT_EQ(CurrentDocument(), nullptr);
    EXPECT_EQ(CurrentProcessSettings(), nullptr);
}

TEST(SceneDocument, TheViewDrawsIntoAPlaceholderItsDocumentKeeps) {
    // Opening makes the new document current and sets process settings.
    std::unique_ptr<SceneDocument> opened = OpenSceneDocument(FixturePath);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(CurrentDocument(), opened->document.get());
    EXPECT_NE(CurrentProcessSettings(), nullptr);
    QRenderView& view = *opened->view;
    ASSERT_NE(opened->placeholderFrame, nullptr);
    // The view draws into the placeholder frame the SceneDocument holds, sized
    // PlaceholderFrameSide with its centre at half that.
    EXPECT_EQ(view.Target(), opened->placeholderFrame.get());
    EXPECT_EQ(view.frameSettings.renderWidth, PlaceholderFrameSide);
    EXPECT_EQ(view.frameSettings.centreX, PlaceholderFrameSide * 0.5);
    // Drawing into it is safe for as long as the document is open.
    view.RenderDocument();
    EXPECT_TRUE(view.isFrameValid);
    // CloseSceneDocument takes the pointer by reference and leaves it null, clearing the current
    // document and settings as well.
    CloseSceneDocument(opened);
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(CurrentDocument(), nullptr);
    EXPECT_EQ(CurrentProcessSettings(), nullptr);
}

TEST(SceneDocument, ARefusedPlaceholderOpensNothing) {
    const std::size_t bytes = PrivateHeapBytesInUse();
    // Refuses the next private-heap allocation. The open then returns null, sets no current
    // document, and leaves the heap's bytes in use where they started.
    PrivateHeapRefuseNext(1);
    EXPECT_EQ(OpenSceneDocument(FixturePath), nullptr);
    EXPECT_EQ(CurrentDocument(), nullptr);
    EXPECT_EQ(PrivateHeapBytesInUse(), bytes);
}

TEST(SceneDocument, CollectsObjectAndGroupTextsWithTheirParts) {
    std::unique_ptr<SceneDocument> opened = OpenSceneDocument(FixturePath);
    ASSERT_NE(opened, nullptr);
    // Object names are the parts' texts in part order, so ids run 0 to 4.
    const std::vector<NamedId> objects = CollectObjectNames(*opened->document);
    ASSERT_EQ(objects.size(), 5u);
    for (std::size_t i = 0; i < objects.size(); ++i) {
        EXPECT_EQ(objects[i].id, static_cast<std::int32_t>(i));
    }
    EXPECT_EQ(objects[0].name, "<G><Stage gravity=\"10\" fileID=\"flipper-table\"/></G>");
    EXPECT_EQ(objects[1].name, "");

    const std::vector<NamedGroup> groups = CollectGroupNames(*opened->document);
    ASSERT_EQ(groups.size(), 4u);
    // The first group is "[Default]". Group 3's parms hold the paddle's state 1 Flip text.
    EXPECT_EQ(groups[0].name, "[Default]");
    EXPECT_EQ(groups[0].members.size(), 2u);  // the stage and the target
    EXPECT_EQ(groups[2].name, "Paddle");
    ASSERT_EQ(groups[2].members.size(), 1u);
    EXPECT_EQ(groups[2].members[0].id, 3);
    EXPECT_EQ(groups[3].parms, "<G><Flip id=\"paddle\" state=\"1\"/></G>");
    CloseSceneDocument(opened);
}

}  // namespace
