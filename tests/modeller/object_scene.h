#pragma once

// The scene of the object command tests: two plain spheres side by side and a third that a
// bot generates under recorded edits, rendered, with an empty undo history (the undo round
// trip of a command that measures the shadow bounds again is in object_files.h).

#include "core/colour.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_toad_obj.h"
#include "model/q_toad_obj_list.h"
#include "object_files.h"
#include "undo_round_trip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

namespace modeller_test {

// The size of the scene's view.
inline constexpr std::int32_t ObjectViewWidth = 96;
inline constexpr std::int32_t ObjectViewHeight = 72;

class ObjectSceneTest : public testing::Test {
protected:
    ObjectSceneTest() : scene(ObjectViewWidth, ObjectViewHeight) {
        QMorvanObjects& objects = *scene.document.Objects();
        left = objects.AddShapeType1(0.5, ColourFromBytes(200, 180, 160), Vec3{-0.7, 0.0, 0.0});
        right = objects.AddShapeType1(0.5, ColourFromBytes(90, 140, 220), Vec3{0.7, 0.0, 0.0});
        auto owned = std::make_unique<QToadObj>(&scene.document);
        bot = owned.get();
        scene.document.BotList()->AddBot(std::move(owned), true);
        grown = objects.AddShapeType1(0.3, ColourFromBytes(60, 200, 60), Vec3{0.0, 0.8, 0.0});
        grown->SetOwnerBot(bot);
        scene.view.RedrawAll(false);
        scene.document.ClearUndoHistory();
        scene.document.modified = 0;
    }

    // Exactly the chosen objects become the selection.
    void Select(std::initializer_list<QMorvanObject*> chosen) {
        scene.document.Objects()->ClearSelection();
        for (QMorvanObject* object : chosen) object->SetSelected(true);
    }

    std::size_t Steps() const { return scene.document.OperationNames().size(); }

    ModellerScene scene;
    QMorvanObject* left = nullptr;
    QMorvanObject* right = nullptr;
    QMorvanObject* grown = nullptr;
    QToadObj* bot = nullptr;
};

}  // namespace modeller_test
