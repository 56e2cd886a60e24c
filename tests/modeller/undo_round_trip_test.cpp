// The undo walk seen through saved files: each kind of recorded change undoes to the file
// saved before it and redoes to the file saved after it.

#include "undo_round_trip.h"

#include "core/colour.h"
#include "core/id_set.h"
#include "model/q_light.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"

#include <gtest/gtest.h>

namespace {

using modeller_test::ExpectUndoRoundTrip;
using modeller_test::ModellerScene;

// Three objects whose snapshots hold their present records, and an empty undo history.
std::vector<QMorvanObject*> AddThreeObjects(ModellerScene& scene) {
    QMorvanObjects& objects = *scene.document.Objects();
    std::vector<QMorvanObject*> added{objects.AddDefaultShape(1), objects.AddDefaultShape(3),
                                      objects.AddDefaultShape(5)};
    added[1]->SetPosition(Vec3{1.0, 2.0, -0.5});
    added[2]->SetColor(40, 90, 200);
    scene.document.ClearUndoHistory();
    return added;
}

TEST(UndoRoundTrip, AnObjectEdit) {
    ModellerScene scene;
    QMorvanObject* object = AddThreeObjects(scene)[1];
    ExpectUndoRoundTrip(scene, [&] {
        object->SetPosition(Vec3{-3.0, 0.5, 2.0});
        object->SetColor(10, 200, 30);
        IdSet ids;
        ids.Insert(object->Index());
        scene.document.Objects()->RecordUndoForIds(ids);
        QMorvanObject* const edited[] = {object};
        scene.Action().RecordObjectsUndoStep("Move Object", edited);
    });
}

// Objects deleted in one step, in any order, come back in their places.
TEST(UndoRoundTrip, ADeletion) {
    for (const std::vector<int>& deleted : {std::vector<int>{1}, {0, 2}, {2, 0}, {1, 0, 2}}) {
        SCOPED_TRACE(testing::PrintToString(deleted));
        ModellerScene scene;
        const std::vector<QMorvanObject*> objects = AddThreeObjects(scene);
        ExpectUndoRoundTrip(scene, [&] {
            scene.document.BeginOperation("Delete Selected Objects");
            for (const int i : deleted) objects[static_cast<std::size_t>(i)]->MarkDeleted();
        });
        EXPECT_EQ(scene.document.Objects()->Count(), 3 - static_cast<int>(deleted.size()));
    }
}

TEST(UndoRoundTrip, ACreation) {
    ModellerScene scene;
    AddThreeObjects(scene);
    ExpectUndoRoundTrip(scene, [&] {
        scene.document.BeginOperation("Create Object");
        QMorvanObject* created = scene.document.Objects()->AddDefaultShape(7);
        created->PushUndoChunk();
        created->MarkCreated();
    });
    EXPECT_EQ(scene.document.Objects()->Count(), 4);
}

TEST(UndoRoundTrip, ALightChange) {
    ModellerScene scene;
    AddThreeObjects(scene);
    QLight* light = scene.view.viewSettings.lights.At(0);
    ExpectUndoRoundTrip(scene, [&] {
        light->colour = ColourFromBytes(20, 40, 60);
        light->brightness = 0.3;
        QLight* const changed[] = {light};
        scene.Action().RecordLightsUndoStep("Change Light Color", changed);
    });
    EXPECT_EQ(scene.document.modified, 1);
}

// Six edits of one object: five undo, the sixth does not, and after the five the object is
// where the first edit put it. An edit after an undo drops the undone steps.
TEST(UndoRoundTrip, OnlyFiveStepsUndoAndAnEditAfterAnUndoDropsTheUndone) {
    ModellerScene scene;
    QMorvanObject* object = AddThreeObjects(scene)[0];
    TempFolder folder;
    const auto edit = [&](double x) {
        object->SetPosition(Vec3{x, 0.0, 0.0});
        IdSet ids;
        ids.Insert(object->Index());
        scene.document.Objects()->RecordUndoForIds(ids);
        QMorvanObject* const edited[] = {object};
        scene.Action().RecordObjectsUndoStep("Move Object", edited);
    };
    std::vector<std::string> saves;
    for (int i = 1; i <= 6; ++i) {
        edit(static_cast<double>(i));
        saves.push_back(scene.SaveText(folder, "step.kvr"));
    }
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(scene.document.Undo()) << i;
    EXPECT_FALSE(scene.document.Undo());
    EXPECT_TRUE(scene.SaveText(folder, "undone.kvr") == saves[0]);

    ASSERT_TRUE(scene.document.Redo());
    ASSERT_TRUE(scene.document.Redo());
    EXPECT_TRUE(scene.SaveText(folder, "redone.kvr") == saves[2]);
    edit(9.0);
    const std::string afterNewEdit = scene.SaveText(folder, "new.kvr");
    EXPECT_FALSE(scene.document.Redo());
    ASSERT_TRUE(scene.document.Undo());
    EXPECT_TRUE(scene.SaveText(folder, "back.kvr") == saves[2]);
    ASSERT_TRUE(scene.document.Redo());
    EXPECT_TRUE(scene.SaveText(folder, "again.kvr") == afterNewEdit);
}

}  // namespace
