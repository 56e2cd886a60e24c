// The document reset in its four variants: what goes, what stays, and how the document and
// its view end.

#include "model/model_test_objects.h"
#include "model/q_camera.h"
#include "model/q_group.h"
#include "model/q_groups.h"
#include "model/q_light.h"
#include "model/q_morvan_objects.h"
#include "model/q_texture_list.h"
#include "model/q_toad_obj.h"
#include "model/q_toad_obj_list.h"
#include "undo_round_trip.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using model_test::HeardLog;
using model_test::Recorder;
using modeller_test::ModellerScene;

// A scene with content of every kind, a current texture and bot, a second bot, a group, an
// undo step, a changed view and settings that the new-file reset puts back.
struct FullScene : ModellerScene {
    explicit FullScene(bool isBotChained = false) {
        QTextureList& textures = *document.TextureList();
        auto texture = std::make_unique<Recorder>("texture", nullptr, TypeIdTexture);
        keptTexture = texture.get();
        QReferenceObject::AddReference(keptTexture, &watch, 0);
        textures.AddTexture(std::move(texture));
        textures.AddTexture(std::make_unique<Recorder>("other", nullptr, TypeIdTexture));
        document.SetCurrentTexture(keptTexture);

        auto bot = std::make_unique<QToadObj>(&document);
        keptBot = bot.get();
        auto other = std::make_unique<QToadObj>(&document);
        QToadObj* otherBot = other.get();
        document.BotList()->AddBot(std::move(bot), true);
        document.BotList()->AddBot(std::move(other), true);
        document.SetCurrentBot(keptBot);
        document.SetSecondBot(otherBot);
        if (isBotChained) keptBot->morphHead = 1;
        QReferenceObject::AddReference(keptBot, &watch, 0);

        document.Groups()->AddGroup(std::make_unique<QGroup>("Parts"), true);
        document.Objects()->AddDefaultShape(1);
        document.BeginOperation("Create Object");

        view.viewSettings.camera.position = Vec3{5.0, 5.0, 5.0};
        view.selectedLight = 1;
        Action().sceneSettings.filterType = 3;
        Action().sceneSettings.filterAmount = 20;
        Action().sceneSettings.cropOn = true;
        Action().sceneSettings.cameraStack.push_back(std::make_unique<QCamera>());
        Action().replaySuppress = 1;
        document.modified = 1;
    }
    HeardLog heard;
    Recorder watch{"watch", &heard, TypeIdPlain};  // on the texture and the bot
    Recorder* keptTexture = nullptr;
    QToadObj* keptBot = nullptr;
};

// Every variant empties the objects, the other textures and bots and the undo history and
// keeps the current texture and bot current; new file and flush also drop the groups and put
// the view and the settings back to their defaults, and differ only in the modified flag.
// Clearing the screen keeps the groups and the view.
TEST(DocumentReset, WhatGoesAndWhatStays) {
    struct Case {
        DocumentReset variant;
        std::uint8_t modified;
        bool isViewReset;
    };
    for (const Case& c :
         {Case{DocumentReset::NewFile, 0, true}, Case{DocumentReset::Flush, 1, true},
          Case{DocumentReset::ClearScreen, 1, false}}) {
        SCOPED_TRACE(static_cast<int>(c.variant));
        FullScene scene;
        scene.Action().ResetDocument(c.variant, true);
        QDocumentBase& document = scene.document;

        EXPECT_EQ(document.Objects()->Count(), 0);
        EXPECT_EQ(document.TextureList()->Textures(),
                  (std::vector<QReferenceObject*>{scene.keptTexture}));
        EXPECT_EQ(document.BotList()->Bots(), (std::vector<QToadObj*>{scene.keptBot}));
        EXPECT_EQ(document.CurrentTexture(), scene.keptTexture);
        EXPECT_EQ(document.CurrentBot(), scene.keptBot);
        EXPECT_EQ(document.SecondBot(), nullptr);
        EXPECT_TRUE(document.OperationNames().empty());
        EXPECT_FALSE(document.Undo());
        EXPECT_EQ(document.modified, c.modified);
        EXPECT_EQ(scene.Action().replaySuppress, 0);
        EXPECT_TRUE(scene.Action().sceneSettings.cameraStack.empty());
        EXPECT_EQ(document.Groups()->Count(), c.isViewReset ? 1 : 2);
        EXPECT_EQ(scene.view.viewSettings.camera.position.x, c.isViewReset ? 0.0 : 5.0);
        EXPECT_EQ(scene.view.selectedLight, c.isViewReset ? 0 : 1);
        EXPECT_EQ(scene.Action().sceneSettings.filterAmount, c.isViewReset ? 50 : 20);
        EXPECT_EQ(scene.Action().sceneSettings.cropOn, !c.isViewReset);

        // The kept bot and texture hear that they are current again, except on a cleared
        // screen.
        const auto isCurrentAgain = [&](const QReferenceObject* sender) {
            return std::any_of(scene.heard.begin(), scene.heard.end(), [&](const auto& h) {
                return h.message == MessageBecameCurrent && h.sender == sender;
            });
        };
        EXPECT_EQ(isCurrentAgain(scene.keptBot), c.isViewReset);
        EXPECT_EQ(isCurrentAgain(scene.keptTexture), c.isViewReset);
    }
}

// A current bot chained to others does not survive a reset; the texture does.
TEST(DocumentReset, AChainedBotIsNotKept) {
    FullScene scene(true);
    scene.Action().ResetDocument(DocumentReset::NewFile, true);
    EXPECT_TRUE(scene.document.BotList()->Bots().empty());
    EXPECT_EQ(scene.document.CurrentBot(), nullptr);
    EXPECT_EQ(scene.document.CurrentTexture(), scene.keptTexture);
}

// The load's reset leaves the camera stack to the file it reads between the two halves and
// ends unmodified.
TEST(DocumentReset, TheLoadReadsBetweenTheHalves) {
    FullScene scene;
    QKVAction& action = scene.Action();
    KeptResetItems kept = action.BeginDocumentReset(DocumentReset::Load);
    EXPECT_EQ(scene.document.Groups()->Count(), 1);
    EXPECT_TRUE(scene.document.TextureList()->Textures().empty());
    action.sceneSettings.cameraStack.push_back(std::make_unique<QCamera>());
    action.EndDocumentReset(DocumentReset::Load, std::move(kept), false);
    EXPECT_EQ(action.sceneSettings.cameraStack.size(), 2u);
    EXPECT_EQ(scene.document.modified, 0);
    EXPECT_EQ(scene.document.CurrentTexture(), scene.keptTexture);
    EXPECT_EQ(scene.document.CurrentBot(), scene.keptBot);
}

}  // namespace
