#pragma once

// The scene of the object command tests: two plain spheres side by side and a third that a
// bot generates under recorded edits, rendered, with an empty undo history; and the undo round
// trip of a command that measures the shadow bounds again.

#include "core/colour.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_toad_obj.h"
#include "model/q_toad_obj_list.h"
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

// The saved scene without the measured shadow bounds (the Shadows element's cast radius and
// centre): the placement commands and new objects measure them again for the new scene, and
// they are view settings, which stay outside undo.
inline std::string WithoutShadowBounds(std::string text) {
    const std::size_t start = text.find("<Shadows ");
    if (start == std::string::npos) return text;
    const std::size_t end = text.find("/>", start);
    for (const std::string name : {" cast=\"", " cpx=\"", " cpy=\"", " cpz=\""}) {
        const std::size_t at = text.find(name, start);
        if (at == std::string::npos || at > end) continue;
        const std::size_t close = text.find('"', at + name.size());
        text.erase(at + name.size(), close - at - name.size());
    }
    return text;
}

// The undo round trip of event (expected to return 0) with the shadow bounds left out of the
// comparison.
inline void ExpectRoundTripWithoutShadowBounds(ModellerScene& scene, KVEvent& event) {
    TempFolder folder;
    const std::string before = WithoutShadowBounds(scene.SaveText(folder, "before.kvr"));
    EXPECT_EQ(scene.Send(event), 0);
    const std::string after = WithoutShadowBounds(scene.SaveText(folder, "after.kvr"));
    EXPECT_TRUE(scene.document.Undo());
    const std::string undone = WithoutShadowBounds(scene.SaveText(folder, "undone.kvr"));
    EXPECT_TRUE(scene.document.Redo());
    const std::string redone = WithoutShadowBounds(scene.SaveText(folder, "redone.kvr"));
    EXPECT_NE(after, before);
    EXPECT_TRUE(undone == before) << FirstDifference(before, undone);
    EXPECT_TRUE(redone == after) << FirstDifference(after, redone);
}

}  // namespace modeller_test
