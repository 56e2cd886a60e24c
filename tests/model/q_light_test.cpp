/*
 * Tests for scene lights: a QLight's defaults, copying, snapshot history and placement, the
 * QLights list on a render view, and the QMorvanLightState undo state. LitScene supplies a current
 * document and a render view whose light list starts empty. Several tests check how lights follow
 * the objects they link to. Others check how the view's selectedLight index tracks lights leaving
 * and returning, and how lights, linked objects and states are destroyed through the document's
 * undo history.
 */
#include "model/q_light.h"

#include "core/scalar_maths.h"
#include "model/q_lights.h"
#include "model/q_morvan_light_state.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model_test_objects.h"
#include "object/undo_history.h"
#include "scripted_view.h"
#include "view/q_render_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using model_test::CurrentDocumentScope;
using model_test::HeardLog;
using model_test::Recorder;

// A current document with a render view whose light list knows the view; the tests place
// their own lights and keep the plain camera, so the view's default lights and camera go.
struct LitScene {
    LitScene() {
        view.viewSettings.lights.RemoveAll();
        view.viewSettings.camera.Assign(QCamera());
        view.viewSettings.lights.view = &view;
    }

    QLights& Lights() { return view.viewSettings.lights; }

    // Builds a lit light on the scene's view and pushes one snapshot of it, so each added light
    // starts with a history of one. The list takes ownership, and the returned raw pointer is
    // valid while the list holds the light.
    QLight* AddLight(Vec3 position, double brightness = 0.8) {
        auto light = std::make_unique<QLight>(&view);
        light->position = position;
        light->brightness = brightness;
        light->isOn = true;
        light->PushSnapshot();
        QLight* raw = light.get();
        Lights().AddLight(std::move(light));
        return raw;
    }

    // Declared before view, so the view is built from this document and, since members are
    // destroyed in reverse order, is destroyed before it.
    CurrentDocumentScope document;
    QRenderView view{document.document.get()};
};

TEST(QLight, Defaults) {
    // A default-built QLight is a plain snapshot with no view. One built with a view argument,
    // even a null one, is a TypeIdLight. Both start with the values checked below.
    const QLight snapshot;
    EXPECT_EQ(snapshot.TypeId(), TypeIdPlain);
    EXPECT_EQ(snapshot.view, nullptr);
    const QLight light(nullptr);
    EXPECT_EQ(light.TypeId(), TypeIdLight);
    for (const QLight* l : {&snapshot, &light}) {
        EXPECT_EQ(l->snapshotCursor, 0);
        EXPECT_TRUE(l->Snapshots().empty());
        EXPECT_EQ(Vec3Compare(l->position, ZERO_VEC3), 0);
        EXPECT_EQ(ColourToRgb24(l->colour), 0xFFFFFFu);
        EXPECT_EQ(l->brightness, 0.8);
        EXPECT_EQ(l->falloffDistance, 1000.0);
        EXPECT_EQ(l->falloffSlope, 0.5);
        EXPECT_EQ(l->falloffTail, 0.0);
        EXPECT_EQ(l->shadowFactor, 0.3);
        EXPECT_FALSE(l->isFalloffOn || l->isOn || l->isAtObject || l->IsVisibleInView());
        EXPECT_EQ(l->shadowBlendWeights, (std::array<double, 3>{0.0, 0.0, 0.0}));
    }
}

TEST(QLight, AssignAndCopyLeaveVisibilityLinksAndHistoryBehind) {
    LitScene scene;
    HeardLog log;
    Recorder followed("followed", &log);
    QLight from(&scene.view);
    from.position = Vec3{1.0, 2.0, 3.0};
    from.isOn = true;
    from.isAtObject = true;
    from.isFalloffOn = true;
    from.falloffSlope = 0.25;
    // A shadow factor of -2 gives the blend weights {-2, -2, 2} checked after the snapshot.
    from.SetShadowParms(-2.0);
    from.SetLink(LightLinkFollowed, &followed);
    from.SetVisibleInView(true);
    from.PushSnapshot();
    EXPECT_EQ(from.shadowBlendWeights, (std::array<double, 3>{-2.0, -2.0, 2.0}));

    QLight to(nullptr);
    // Assign copies settings and the view pointer but leaves visibility, links and snapshots
    // behind.
    QLight::Assign(from, to);
    EXPECT_EQ(to.view, &scene.view);
    EXPECT_TRUE(to.isOn && to.isAtObject && to.isFalloffOn);
    EXPECT_EQ(to.falloffSlope, 0.25);
    EXPECT_EQ(to.shadowBlendWeights, from.shadowBlendWeights);
    EXPECT_FALSE(to.IsVisibleInView());
    EXPECT_EQ(to.Link(LightLinkFollowed), nullptr);
    EXPECT_TRUE(to.Snapshots().empty());

    // The copy constructor keeps visibility and the snapshot list, but not links or registrations
    // on linked objects.
    const QLight copy(from);
    EXPECT_EQ(copy.TypeId(), TypeIdLight);
    EXPECT_TRUE(copy.IsVisibleInView());
    EXPECT_EQ(copy.Link(LightLinkFollowed), nullptr);
    EXPECT_FALSE(copy.IsRegisteredOn(&followed, 0));
    ASSERT_EQ(copy.Snapshots().size(), 1u);
    EXPECT_EQ(copy.Snapshots()[0]->position.z, 3.0);
}

TEST(QLight, CommitUndoStepKeepsFiveAndDropsRedoSnapshots) {
    QLight light(nullptr);
    for (int i = 0; i < 6; ++i) {
        light.brightness = i;
        light.CommitUndoStep();
    }
    // Brightness 0 to 5 were committed; the oldest, 0, fell off, leaving 5, 4, 3, 2, 1 newest
    // first.
    ASSERT_EQ(light.Snapshots().size(), 5u);
    EXPECT_EQ(light.Snapshots().front()->brightness, 5.0);
    EXPECT_EQ(light.Snapshots().back()->brightness, 1.0);

    // Two steps undone: the two newer snapshots go before the new state is pushed.
    light.snapshotCursor = 2;
    light.brightness = 9.0;
    light.CommitUndoStep();
    // Snapshots 5 and 4 go and 9 is pushed, so five minus two plus one leaves four: 9, 3, 2, 1,
    // with the cursor back at 0.
    ASSERT_EQ(light.Snapshots().size(), 4u);
    EXPECT_EQ(light.snapshotCursor, 0);
    EXPECT_EQ(light.Snapshots()[0]->brightness, 9.0);
    EXPECT_EQ(light.Snapshots()[1]->brightness, 3.0);

    light.ClearHistory();
    EXPECT_TRUE(light.Snapshots().empty());
    EXPECT_EQ(light.snapshotCursor, 0);
}

TEST(QLight, DistanceFromTarget) {
    // The target lies straight ahead of the identity camera at the depth of what the centre
    // pixel shows: the picked point, else the mean depth of the frame, else 1000 / scene scale.
    CurrentDocumentScope document;
    model_test::ScriptedView view(document.document.get());
    // Each case scripts the view's pick result and mean depth, places the light at start and asks
    // for a distance.
    struct Case {
        const char* name;
        bool isHit;
        double pickedDepth;
        double meanDepth;
        Vec3 start;
        double distance;
        Vec3 expected;
    };
    // Each expected point lies exactly the requested distance from the origin, for example 2400 +
    // 10² = 50² and 30² + 40² = 50². The picked case already starts at that distance and stays
    // put.
    const Case cases[] = {
        {"empty frame, along the line of sight", false, 0.0, -1.0, {0, 0, 100}, 50.0, {0, 0, 50}},
        {"empty frame, beside the target",
         false,
         0.0,
         -1.0,
         {30, 0, 10},
         50.0,
         {std::sqrt(2400.0), 0.0, 10.0}},
        {"empty frame, nearer than the target", false, 0.0, -1.0, {0, 3, 4}, 50.0, {0, 30, 40}},
        {"empty frame, line cannot reach", false, 0.0, -1.0, {0, 0, 100}, 5.0, {0, 0, 5}},
        {"missed pick, mean depth",
         false,
         0.0,
         20.0,
         {30, 0, 20},
         50.0,
         {std::sqrt(2100.0), 0.0, 20.0}},
        {"picked part", true, 40.0, 20.0, {30, 0, 40}, 50.0, {30, 0, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.isHit = c.isHit;
        view.hitPoint = Vec3{0.0, 0.0, c.pickedDepth};
        view.meanDepth = c.meanDepth;
        QLight light(&view);
        light.position = c.start;
        EXPECT_TRUE(light.SetDistanceFromTarget(c.distance));
        EXPECT_NEAR(light.position.x, c.expected.x, 1e-9);
        EXPECT_NEAR(light.position.y, c.expected.y, 1e-9);
        EXPECT_NEAR(light.position.z, c.expected.z, 1e-9);
        // Setting the distance does not make the light visible, and the pick is made at pixel
        // (320, 240).
        EXPECT_FALSE(light.IsVisibleInView());
        EXPECT_EQ(view.pickedX, 320);
        EXPECT_EQ(view.pickedY, 240);
    }

    QLight hidden(&view);
    Vec3 target{1.0, 1.0, 1.0};
    // A light that is not visible in its view has no target, and the out parameter is zeroed.
    EXPECT_FALSE(hidden.GetViewTarget(target));
    EXPECT_EQ(Vec3Compare(target, ZERO_VEC3), 0);
}

TEST(QLight, FollowsItsObjectsCentre) {
    LitScene scene;
    HeardLog log;
    Recorder documentWatcher("document", &log);
    QReferenceObject::AddReference(scene.document.document.get(), &documentWatcher, 0);

    QLight atObject(&scene.view);
    atObject.isAtObject = true;
    // A light at its object jumps straight to the centre it is given.
    atObject.FollowCentre(Vec3{4.0, 5.0, 6.0});
    EXPECT_EQ(Vec3Compare(atObject.position, Vec3{4.0, 5.0, 6.0}), 0);

    // A light on the sphere of radius 50 moves to where the ray from the target (0, 0, 10)
    // towards the centre leaves that sphere.
    QLight distant(&scene.view);
    distant.SetVisibleInView(true);
    distant.position = Vec3{0.0, 0.0, 50.0};
    distant.FollowCentre(Vec3{0.0, 10.0, 10.0});
    EXPECT_NEAR(distant.position.x, 0.0, 1e-9);
    // Along that ray y² + 10² = 50², so y is the square root of 2400 and z stays 10.
    EXPECT_NEAR(distant.position.y, std::sqrt(2400.0), 1e-9);
    EXPECT_NEAR(distant.position.z, 10.0, 1e-9);

    // The two moves are expected to give two notices on the document.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].message, MessageChanged);
    EXPECT_EQ(log[0].a, DocumentChangeLights);
    QReferenceObject::RemoveReference(scene.document.document.get(), &documentWatcher, 0);
}

TEST(QLight, FollowsTheSceneObjectItIsLinkedTo) {
    LitScene scene;
    HeardLog log;
    Recorder documentWatcher("document", &log);
    QReferenceObject::AddReference(scene.document.document.get(), &documentWatcher, 0);
    QMorvanObjects& objects = *scene.document->Objects();
    const Colour white = ColourFromBytes(255, 255, 255);
    QMorvanObject* ball = objects.AddShapeType1(1.0, white, Vec3{1.0, 2.0, 3.0});
    QMorvanObject* shaft = objects.AddShapeType1(1.0, white, Vec3{7.0, 7.0, 7.0});
    QLight* light = scene.AddLight(Vec3{50.0, 0.0, 0.0});
    light->isAtObject = true;
    light->SetLink(LightLinkFollowed, ball);
    light->SetLink(LightLinkSecond, shaft);
    // The count is kept to check later that destroying the followed object removes the light.
    const std::int32_t lightCount = scene.Lights().Count();

    // Only the followed object pulls the light along.
    shaft->SetSelected(true);
    shaft->SetPosition(Vec3{8.0, 8.0, 8.0});
    // Moving the shaft, linked only in the second slot, leaves the light in place and sends the
    // document no notice.
    objects.BroadcastToObjects(MessageChanged, true);
    EXPECT_EQ(Vec3Compare(light->position, Vec3{50.0, 0.0, 0.0}), 0);
    EXPECT_TRUE(log.empty());

    ball->SetPosition(Vec3{4.0, 5.0, 6.0});
    objects.BroadcastToObjects(MessageChanged, false);
    // The followed ball's move carries the light to its new centre and sends one lights notice.
    EXPECT_EQ(Vec3Compare(light->position, Vec3{4.0, 5.0, 6.0}), 0);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].message, MessageChanged);
    EXPECT_EQ(log[0].a, DocumentChangeLights);

    // An object taken out of the block has no centre; the light stays where it is, and goes
    // when the object is destroyed.
    std::unique_ptr<QMorvanObject> removed = objects.RemovePartRecord(ball);
    QReferenceObject::Broadcast(ball, MessageChanged, 1);
    EXPECT_EQ(Vec3Compare(light->position, Vec3{4.0, 5.0, 6.0}), 0);
    // Destroying the removed ball removes the light from the list.
    removed.reset();
    EXPECT_EQ(scene.Lights().Count(), lightCount - 1);
    QReferenceObject::RemoveReference(scene.document.document.get(), &documentWatcher, 0);
}

TEST(QLights, CollectLinkedObjectIdsGivesSelectedObjectsFollowedByLightsThatAreOn) {
    LitScene scene;
    QMorvanObjects& objects = *scene.document->Objects();
    std::vector<QMorvanObject*> shapes;
    for (int i = 0; i < 6; ++i) {
        shapes.push_back(objects.AddShapeType1(1.0, ColourFromBytes(255, 255, 255),
                                               Vec3{static_cast<double>(i), 0.0, 0.0}));
    }
    struct Case {
        const char* name;
        std::int32_t object;
        std::int32_t slot;
        bool selected;
        bool on;
        bool atObject;
    };
    // Only the "at its object" and "keeping its distance" cases are expected in the result. A
    // light that is off, an unselected object, a second-slot link and an object out of the block
    // are each left out.
    const Case cases[] = {
        {"second link only", 0, LightLinkSecond, true, true, false},
        {"at its object", 1, LightLinkFollowed, true, true, true},
        {"light off", 2, LightLinkFollowed, true, false, false},
        {"object not selected", 3, LightLinkFollowed, false, true, false},
        {"keeping its distance", 4, LightLinkFollowed, true, true, false},
        {"object out of the block", 5, LightLinkFollowed, true, true, false},
    };
    for (const Case& c : cases) {
        QLight* light = scene.AddLight(Vec3{0.0, 0.0, 1.0});
        light->isOn = c.on;
        light->isAtObject = c.atObject;
        light->SetLink(c.slot, shapes[static_cast<std::size_t>(c.object)]);
        shapes[static_cast<std::size_t>(c.object)]->SetSelected(c.selected);
    }
    std::unique_ptr<QMorvanObject> removed = objects.RemovePartRecord(shapes[5]);

    IdSet ids;
    // The 3 inserted first is not in the result, which holds only 1 and 4.
    ids.Insert(3);
    scene.Lights().CollectLinkedObjectIds(ids);
    EXPECT_EQ(std::vector<std::int32_t>(ids.Ids().begin(), ids.Ids().end()),
              (std::vector<std::int32_t>{1, 4}));

    // A delegate view collects no ids at all.
    scene.view.isDelegate = true;
    scene.Lights().CollectLinkedObjectIds(ids);
    EXPECT_EQ(ids.Count(), 0);
    removed.reset();
}

TEST(QLight, BecomingCurrentSelectsTheLightInItsView) {
    LitScene scene;
    HeardLog log;
    Recorder followed("followed", &log);
    Recorder third("third", &log);
    scene.AddLight(Vec3{1.0, 0.0, 0.0});
    QLight* light = scene.AddLight(Vec3{0.0, 1.0, 0.0});
    light->SetLink(LightLinkFollowed, &followed);
    light->SetLink(LightLinkThird, &third);
    // Index 5 names no light in this two-light list, so any change comes from the broadcast.
    scene.view.selectedLight = 5;

    // A BecameCurrent from the third link leaves the index alone; one from the followed link
    // selects this light, at index 1.
    QReferenceObject::Broadcast(&third, MessageBecameCurrent, 0);
    EXPECT_EQ(scene.view.selectedLight, 5);
    QReferenceObject::Broadcast(&followed, MessageBecameCurrent, 0);
    EXPECT_EQ(scene.view.selectedLight, 1);
}

TEST(QLights, SetDefaultLightsReplacesEveryLight) {
    LitScene scene;
    for (int i = 0; i < 3; ++i) scene.AddLight(Vec3{1.0, 2.0, 3.0});
    // The three added lights give way to two defaults, each 4000 from the origin, with brightness
    // 0.8 and 0.5 and one snapshot.
    scene.Lights().SetDefaultLights();
    ASSERT_EQ(scene.Lights().Count(), 2);
    const double brightness[] = {0.8, 0.5};
    for (std::int32_t i = 0; i < 2; ++i) {
        const QLight* light = scene.Lights().At(i);
        EXPECT_NEAR(Vec3Length(light->position), 4000.0, 1e-9);
        EXPECT_EQ(light->brightness, brightness[i]);
        EXPECT_TRUE(light->isOn);
        EXPECT_FALSE(light->isAtObject || light->IsVisibleInView());
        EXPECT_EQ(light->view, &scene.view);
        EXPECT_EQ(light->Snapshots().size(), 1u);
    }
    const Vec3 first = scene.Lights().At(0)->position;
    // The first light's direction is checked through ratios: x/y = sin(π/8)/sin(π/3) and z/y =
    // cos(π/3)/sin(π/3).
    EXPECT_NEAR(first.x / first.y, std::sin(PI / 8.0) / std::sin(PI / 3.0), 1e-12);
    EXPECT_NEAR(first.z / first.y, std::cos(PI / 3.0) / std::sin(PI / 3.0), 1e-12);
    const Vec3 second = scene.Lights().At(1)->position;
    // The second lies where x = y and z = -x.
    EXPECT_NEAR(second.x, second.y, 1e-9);
    EXPECT_NEAR(second.z, -second.x, 1e-9);

    const QLight stranger(nullptr);
    // A light not in the list gives an index equal to the count, here 2.
    EXPECT_EQ(scene.Lights().IndexOf(&stranger), 2);
    EXPECT_EQ(scene.Lights().IndexOf(scene.Lights().At(1)), 1);
}

TEST(QLights, SyncFromAssignsOrRecreates) {
    LitScene scene;
    QLights source;
    source.SetDefaultLights();
    source.At(0)->brightness = 0.1;

    QLights& target = scene.Lights();
    target.SetDefaultLights();
    QLight* const kept = target.At(0);
    // With equal counts, the existing light objects are kept and take the source's values.
    target.SyncFrom(source);
    EXPECT_EQ(target.At(0), kept);
    EXPECT_EQ(kept->brightness, 0.1);

    Recorder followed("followed", nullptr);
    QLights single;
    single.SetDefaultLights();
    // With true, the removal returns null rather than handing the light back, unlike the false
    // call in the current-index test.
    EXPECT_EQ(single.RemoveLightAt(1, true), nullptr);
    single.At(0)->SetLink(LightLinkFollowed, &followed);
    // With a different count the target's lights are rebuilt: a new object with no link and one
    // snapshot.
    target.SyncFrom(single);
    ASSERT_EQ(target.Count(), 1);
    EXPECT_NE(target.At(0), kept);
    EXPECT_EQ(target.At(0)->Link(LightLinkFollowed), nullptr);
    EXPECT_EQ(target.At(0)->Snapshots().size(), 1u);
}

TEST(QLights, RestoreSnapshotsSkipsCursorsOutsideTheHistory) {
    LitScene scene;
    QLight* light = scene.AddLight(Vec3{1.0, 0.0, 0.0}, 0.3);
    light->brightness = 0.9;
    // The light has one snapshot, at index 0 with brightness 0.3, so cursors -1 and 1 name none
    // and change nothing.
    light->snapshotCursor = -1;
    scene.Lights().RestoreSnapshots();
    EXPECT_EQ(light->brightness, 0.9);
    light->snapshotCursor = 1;
    scene.Lights().RestoreSnapshots();
    EXPECT_EQ(light->brightness, 0.9);
    light->snapshotCursor = 0;
    scene.Lights().RestoreSnapshots();
    EXPECT_EQ(light->brightness, 0.3);
}

TEST(QLights, ClearUndoHistoryLeavesEachViewLightOneSnapshot) {
    LitScene scene;
    QLight* light = scene.AddLight(Vec3{1.0, 0.0, 0.0});
    light->CommitUndoStep();
    light->CommitUndoStep();
    light->snapshotCursor = 1;
    // The light holds three snapshots here, one from AddLight and two from commits. Clearing the
    // document's history trims it to one, with the cursor at 0.
    scene.document->ClearUndoHistory();
    EXPECT_EQ(light->Snapshots().size(), 1u);
    EXPECT_EQ(light->snapshotCursor, 0);
}

TEST(QMorvanLightState, StepWalksTheCursorAndRestoresSnapshots) {
    LitScene scene;
    HeardLog log;
    Recorder other("other", &log, TypeIdObject);
    QLight* light = scene.AddLight(Vec3{1.0, 0.0, 0.0}, 0.2);
    light->brightness = 0.7;
    // The snapshots are now 0.7 then 0.2, newest first.
    light->CommitUndoStep();

    QRenderView secondary(nullptr);
    scene.view.secondaryView = &secondary;

    QMorvanLightState state;
    state.AddLight(light);
    state.AddLight(light);
    state.AddLight(&other);
    // Adding the same light twice keeps one entry, and a plain object is not taken; the state also
    // registers on the light.
    ASSERT_EQ(state.Lights().size(), 1u);
    EXPECT_TRUE(state.IsRegisteredOn(light, 0));

    state.Step(false);  // cursor -1 names no snapshot
    EXPECT_EQ(light->snapshotCursor, -1);
    EXPECT_EQ(light->brightness, 0.7);
    // With nothing restored, neither the document nor the secondary view is flagged.
    EXPECT_EQ(scene.document->lightsChanged, 0);
    EXPECT_FALSE(secondary.lightsChanged);

    state.Step(true);
    state.Step(true);  // cursor 1: the older snapshot
    EXPECT_EQ(light->snapshotCursor, 1);
    EXPECT_EQ(light->brightness, 0.2);
    // Restoring flags the document and the secondary view and leaves one direction light on the
    // view.
    EXPECT_EQ(scene.document->lightsChanged, 1);
    EXPECT_TRUE(secondary.lightsChanged);
    EXPECT_EQ(scene.view.directionLightCount, 1);

    // Stepping forward to cursor 0 brings back 0.7.
    state.Step(false);
    EXPECT_EQ(light->brightness, 0.7);
}

TEST(QMorvanLightState, DeletedLightsLeaveAndReturn) {
    LitScene scene;
    QLight* light = scene.AddLight(Vec3{1.0, 0.0, 0.0});
    auto state = std::make_unique<QMorvanLightState>();
    state->AddLight(light);

    // Deleting the light takes it out of both the state and the list; MarkCreated with
    // MessageRestored puts it back in both.
    light->MarkDeleted();
    EXPECT_TRUE(state->Lights().empty());
    EXPECT_EQ(scene.Lights().Count(), 0);
    light->MarkCreated();
    QReferenceObject::Broadcast(light, MessageRestored, 0);
    EXPECT_EQ(state->Lights().size(), 1u);
    EXPECT_EQ(scene.Lights().Count(), 1);

    // A destroyed light leaves the state, which then dies without touching it.
    scene.Lights().RemoveAll();
    EXPECT_TRUE(state->Lights().empty());
    state.reset();
}

// The view's current light index keeps naming the same light while others leave and come
// back; the current light leaving hands the mark to the light that was current when it
// joined (or to the one now at its place), and takes it back when it returns.
TEST(QLights, TheCurrentLightIndexFollowsTheList) {
    LitScene scene;
    // Index 0 is set while the list is empty, so a joins with no light current, and b joins while
    // a, then at 0, is.
    scene.view.selectedLight = 0;
    QLight* a = scene.AddLight(Vec3{1.0, 0.0, 0.0});
    QLight* b = scene.AddLight(Vec3{0.0, 1.0, 0.0});
    scene.AddLight(Vec3{0.0, 0.0, 1.0});
    // c joined while a was current; d joins while b, at index 1, is current.
    scene.view.selectedLight = 1;
    QLight* d = scene.AddLight(Vec3{1.0, 1.0, 0.0});  // joins while b is current
    scene.view.selectedLight = 3;
    const auto restore = [](QLight* light) {
        light->MarkCreated();
        QReferenceObject::Broadcast(light, MessageRestored, 0);
    };
    // Bound by reference, so the assignments below set the view's index directly.
    std::int32_t& current = scene.view.selectedLight;

    b->MarkDeleted();  // before the current light: the index moves down with it
    EXPECT_EQ(current, 2);
    restore(b);
    EXPECT_EQ(current, 3);

    d->MarkDeleted();  // the current light: b, current when d joined, takes over
    EXPECT_EQ(current, 1);
    restore(d);
    EXPECT_EQ(current, 3);

    current = 1;
    d->MarkDeleted();  // after the current light: nothing moves
    EXPECT_EQ(current, 1);
    restore(d);
    EXPECT_EQ(current, 1);

    current = 0;
    a->MarkDeleted();  // joined with no light current: the one now at its place
    EXPECT_EQ(current, 0);
    EXPECT_EQ(scene.Lights().At(0), b);
    restore(a);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(scene.Lights().At(0), a);

    b->MarkDeleted();  // b joined while a was current
    current = 2;       // d, now at 2, becomes current; then b returns before it
    restore(b);
    EXPECT_EQ(current, 3);
    EXPECT_EQ(scene.Lights().At(current), d);

    // Lights taken out of the list for good while current.
    QLight* last = scene.Lights().At(3);
    // Taking d out for good with false hands it back to the caller, and the mark moves to b at
    // index 1.
    std::unique_ptr<QLight> gone = scene.Lights().RemoveLightAt(3, false);
    EXPECT_EQ(current, 1);  // b was current when d joined
    EXPECT_EQ(gone.get(), last);
    QReferenceObject::RemoveReference(gone.get(), &scene.Lights(), 0);
    gone.reset();
    // Removing b with true leaves a and c, and the mark passes to a at index 0.
    scene.Lights().RemoveLightAt(1, true);  // b joined while a was current
    EXPECT_EQ(current, 0);
    EXPECT_EQ(scene.Lights().Count(), 2);
}

TEST(QLightLifecycle, LightDeletedWhenItsListGoesIsTheUndoHistorys) {
    // A bot's view settings may go before the document's history forgets a deleted light.
    CurrentDocumentScope document;
    model_test::DestructionWitness witness;
    auto lights = std::make_unique<QLights>();
    lights->AddLight(std::make_unique<QLight>(nullptr));
    lights->AddLight(std::make_unique<QLight>(nullptr));
    QLight* deleted = lights->At(1);
    QReferenceObject::AddReference(deleted, &witness, 0);
    document->BeginOperation("delete");
    deleted->MarkDeleted();
    // The deleted light leaves the list but is not destroyed yet.
    EXPECT_EQ(lights->Count(), 1);

    // Destroying the list does not destroy the deleted light; only after UndoStepLimit further
    // operations is it destroyed, once.
    lights.reset();
    EXPECT_EQ(witness.destroyedCount, 0);
    for (std::int32_t i = 0; i < UndoStepLimit; ++i) document->BeginOperation("later");
    EXPECT_EQ(witness.destroyedCount, 1);
}

TEST(QLightLifecycle, DeletedLinkedObjectIsDroppedBeforeItIsDestroyed) {
    auto scene = std::make_unique<LitScene>();
    bool objectDestroyed = false;
    auto* object = new Recorder("object", nullptr, TypeIdObject, &objectDestroyed);
    object->MarkCreated();
    QLight* light = scene->AddLight(Vec3{1.0, 0.0, 0.0});
    light->SetLink(LightLinkFollowed, object);
    light->SetLink(LightLinkSecond, object);

    scene->document->BeginOperation("delete");
    // Deleting the object clears both links to it and the light's registration on it.
    object->MarkDeleted();
    EXPECT_EQ(light->Link(LightLinkFollowed), nullptr);
    EXPECT_EQ(light->Link(LightLinkSecond), nullptr);
    EXPECT_FALSE(light->IsRegisteredOn(object, 0));

    // The deletion ages out of the history and the object is destroyed for good; the light
    // lives on, and the list destroys it later.
    for (int i = 0; i < 5; ++i) scene->document->BeginOperation("later");
    EXPECT_TRUE(objectDestroyed);
    EXPECT_EQ(scene->Lights().Count(), 1);
    // Making the light visible and preparing the view's lights then runs with no link left, and
    // resetting the scene destroys the light with its list.
    light->SetVisibleInView(true);
    scene->view.PrepareLights();
    scene.reset();
}

TEST(QLightLifecycle, DeletedSceneObjectAgesOutWhileTheLightLivesOn) {
    auto scene = std::make_unique<LitScene>();
    QMorvanObjects& objects = *scene->document->Objects();
    QMorvanObject* ball =
        objects.AddShapeType1(1.0, ColourFromBytes(255, 255, 0), Vec3{1.0, 0.0, 0.0});
    QLight* light = scene->AddLight(Vec3{0.0, 0.0, 1.0});
    light->isAtObject = true;
    light->SetLink(LightLinkFollowed, ball);
    auto state = std::make_unique<QMorvanLightState>();
    state->AddLight(light);
    // The state is handed to the document's change list, which now holds it.
    scene->document->AppendToChangeList(state.release());

    scene->document->BeginOperation("delete");
    // Deleting the ball clears the light's link and takes the ball out of the object block.
    ball->MarkDeleted();
    EXPECT_EQ(light->Link(LightLinkFollowed), nullptr);
    EXPECT_EQ(objects.Count(), 0);
    // After five steps the change list is empty. The light is still in the list, last, and counts
    // as one local light.
    for (int i = 0; i < 5; ++i) scene->document->BeginOperation("later");
    EXPECT_TRUE(scene->document->ChangeList().empty());
    EXPECT_EQ(scene->Lights().IndexOf(light), scene->Lights().Count() - 1);
    scene->view.PrepareLights();
    EXPECT_EQ(scene->view.localLightCount, 1);
    scene.reset();
}

TEST(QLightLifecycle, DestroyedLinkedObjectTakesTheLightAlong) {
    LitScene scene;
    HeardLog log;
    Recorder listWatcher("list", &log);
    // Watches the list itself for its change notices.
    QReferenceObject::AddReference(&scene.Lights(), &listWatcher, 0);
    auto object = std::make_unique<Recorder>("object", nullptr, TypeIdObject);
    scene.AddLight(Vec3{1.0, 0.0, 0.0});
    QLight* light = scene.AddLight(Vec3{0.0, 0.0, 1.0});
    light->isAtObject = true;
    light->SetLink(LightLinkThird, object.get());
    QMorvanLightState state;
    state.AddLight(light);
    scene.view.PrepareLights();
    EXPECT_EQ(scene.view.localLightCount, 1);

    // Destroying an object linked in the third slot removes the light from the list and the state
    // and drops the local light count to 0. The list's last notice is a MessageChanged carrying 1.
    object.reset();
    EXPECT_EQ(scene.Lights().Count(), 1);
    EXPECT_TRUE(state.Lights().empty());
    EXPECT_EQ(scene.view.localLightCount, 0);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().message, MessageChanged);
    EXPECT_EQ(log.back().a, 1);
    QReferenceObject::RemoveReference(&scene.Lights(), &listWatcher, 0);
}

}  // namespace
