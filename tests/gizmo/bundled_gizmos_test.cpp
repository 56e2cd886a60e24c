// The gizmos that come with the player, played without a window as a scripted user would:
// the game's flippers hit the ball and score with a chime, its drain starts the ball again;
// the sculpture moves by itself; the showcase carries what it shows off. Every one of them
// plays the same 600 frames twice.

#include "gizmo/game_input.h"
#include "gizmo/gizmo_loader.h"
#include "gizmo/gizmo_object.h"
#include "gizmo/gizmo_run.h"
#include "gizmo/gizmo_scene.h"
#include "gizmo/gizmo_world.h"
#include "gizmo/hit_scoring.h"
#include "gizmo/scene_document.h"
#include "gizmo/sound_sink.h"
#include "model/q_document_base.h"
#include "model/q_texture_list.h"
#include "texture/q_texture.h"
#include "texture/q_texture_image.h"
#include "view/q_render_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

const std::string Gizmos = std::string(ORBELLE_TEST_DATA_DIR) + "/../../../gizmos/";

class RecordingSink final : public SoundSink {
public:
    // The sounds of the frame being run, by frame.
    std::vector<std::pair<std::int32_t, std::string>> played;
    std::int32_t frame = 0;
    void PlaySoundByName(std::string_view name, float, float, float) override {
        played.emplace_back(frame, std::string(name));
    }
};

// A loaded gizmo, running as from the command line, with its sounds recorded.
class Played {
public:
    explicit Played(const std::string& name) {
        SetSoundSink(&sink);
        scene.programFolder = "";
        loaded = LoadGizmo(Gizmos + name, scene) == 0;
        scene.paused = 0;
    }
    ~Played() { SetSoundSink(nullptr); }
    Played(const Played&) = delete;
    Played& operator=(const Played&) = delete;

    // Runs frames up to (not including) end, pressing the scripted trigger keys, and returns
    // each frame's line.
    std::vector<std::string> RunTo(std::int32_t end, const std::vector<ScriptedKey>& keys = {}) {
        std::vector<std::string> lines;
        for (; frame < end; ++frame) {
            for (const ScriptedKey& key : keys) {
                if (key.frame == frame) TriggerControls(scene, TriggerKeyBit, key.keyIndex);
            }
            sink.frame = frame;
            StepGizmoFrame(scene);
            lines.push_back(GizmoFrameJson(scene, frame));
        }
        return lines;
    }

    const GizmoObject& Object(std::size_t i) const { return *scene.world->objects[i]; }

    // True while the frame leaves its outermost rows and columns clear: the window holds
    // the whole picture.
    bool FrameBorderIsClear() const {
        const std::int32_t width = scene.view->frameSettings.renderWidth;
        const std::int32_t height = scene.view->frameSettings.renderHeight;
        const auto clear = [&](std::int32_t x, std::int32_t y) {
            return (scene.viewBits[static_cast<std::size_t>(y * width + x)] >> 24) == 0;
        };
        for (std::int32_t x = 0; x < width; ++x) {
            if (!clear(x, 0) || !clear(x, height - 1)) return false;
        }
        for (std::int32_t y = 0; y < height; ++y) {
            if (!clear(0, y) || !clear(width - 1, y)) return false;
        }
        return true;
    }

    GizmoScene scene;
    RecordingSink sink;
    bool loaded = false;
    std::int32_t frame = 0;
};

TEST(BundledGizmos, EachPlaysTheSame600FramesTwice) {
    for (const char* name : {"game.kvp", "sculpture.kvp", "showcase.kvp", "demo.kvp"}) {
        SCOPED_TRACE(name);
        const std::vector<ScriptedKey> keys = {{55, 0}, {200, 1}, {330, 0}, {470, 1}};
        std::vector<std::string> runs[2];
        for (auto& run : runs) {
            Played played(name);
            ASSERT_TRUE(played.loaded) << played.scene.errorText;
            if (&run == &runs[1]) {
                run = played.RunTo(600, keys);
                continue;
            }
            // The first run looks at every frame: nothing drawn reaches the window's edge.
            for (std::int32_t frame = 0; frame < 600; ++frame) {
                run.push_back(played.RunTo(frame + 1, keys).front());
                ASSERT_TRUE(played.FrameBorderIsClear()) << "frame " << frame;
            }
        }
        EXPECT_EQ(runs[0], runs[1]);
        // Something moves: the first and the last frame differ.
        EXPECT_NE(runs[0].front().substr(runs[0].front().find("\"objects\"")),
                  runs[0].back().substr(runs[0].back().find("\"objects\"")));
    }
}

// The game's objects, in group order.
constexpr std::size_t GameBall = 0;

TEST(BundledGizmos, TheGameIsAOneMinuteGameOfScore) {
    Played game("game.kvp");
    ASSERT_TRUE(game.loaded) << game.scene.errorText;
    EXPECT_EQ(game.scene.overrideGameMode, 1);
    EXPECT_EQ(game.scene.overrideEndTime, 1);
    EXPECT_EQ(game.scene.overrideTimeVal, 60);
    EXPECT_EQ(game.scene.overrideEndScore, 1);
    EXPECT_GT(game.scene.overrideScoreVal, 0);
    // Two flippers on keys 1 and 2, the second also clicked; targets of three values.
    std::vector<std::int32_t> values;
    std::int32_t flippersOnKeys = 0;
    std::int32_t clickable = 0;
    for (const auto& object : game.scene.world->objects) {
        if (object->scoreVal > 0) values.push_back(object->scoreVal);
        if (object->isFlyer == 0 && object->isSlider == 0 && object->flipper.keyBits != 0) {
            ++flippersOnKeys;
            clickable += object->flipper.mouseActivated;
        }
    }
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<std::int32_t>{100, 250, 500}));
    EXPECT_EQ(flippersOnKeys, 2);
    EXPECT_EQ(clickable, 1);
}

TEST(BundledGizmos, LeftAloneTheBallRunsDownIntoTheDrainAndStartsAgain) {
    Played game("game.kvp");
    ASSERT_TRUE(game.loaded) << game.scene.errorText;
    const Vec3 start = game.Object(GameBall).flyer.committedPosition;
    double nearest = 1e9;  // the ball's least z, towards the player
    bool startedAgain = false;
    for (std::int32_t frame = 0; frame < 150 && !startedAgain; ++frame) {
        game.RunTo(frame + 1);
        const Vec3 p = game.Object(GameBall).flyer.committedPosition;
        nearest = std::min(nearest, p.z);
        startedAgain =
            nearest < -1.5 && std::fabs(p.z - start.z) < 1e-6 && std::fabs(p.y - start.y) < 1e-6;
    }
    EXPECT_TRUE(startedAgain);
    EXPECT_EQ(SceneScoreOrTargetFlags(*game.scene.world, 0), 0);
}

TEST(BundledGizmos, AFlipperHitsTheBallBackToTheTargetsWhichScoreWithAChime) {
    Played game("game.kvp");
    ASSERT_TRUE(game.loaded) << game.scene.errorText;
    // The ball comes down to the left flipper by frame 55; key 1 swings it.
    game.RunTo(55);
    const Vec3 before = game.Object(GameBall).flyer.committedPosition;
    ASSERT_LT(before.z, -1.0);
    // Hit, the ball flies back up the table, away from the drain, within a few frames.
    double farthest = before.z;
    for (std::int32_t frame = 56; frame <= 62; ++frame) {
        game.RunTo(frame, {{55, 0}});
        farthest = std::max(farthest, game.Object(GameBall).flyer.committedPosition.z);
    }
    EXPECT_GT(farthest, before.z + 2.0);
    game.RunTo(120);
    EXPECT_GE(SceneScoreOrTargetFlags(*game.scene.world, 0), 100);
    const auto chime = std::find_if(game.sink.played.begin(), game.sink.played.end(),
                                    [](const auto& p) { return p.second == "Sounds/score.wav"; });
    ASSERT_NE(chime, game.sink.played.end());
    EXPECT_GT(chime->first, 55);
}

TEST(BundledGizmos, TheSculptureMovesByItselfAndIsNoGame) {
    Played sculpture("sculpture.kvp");
    ASSERT_TRUE(sculpture.loaded) << sculpture.scene.errorText;
    EXPECT_EQ(sculpture.scene.overrideGameMode, 0);
    std::int32_t moving = 0;
    std::int32_t sliders = 0;
    for (const auto& object : sculpture.scene.world->objects) {
        moving += object->inMotion;
        sliders += object->isSlider;
    }
    EXPECT_EQ(moving, 3);
    EXPECT_EQ(sliders, 1);
}

TEST(BundledGizmos, TheShowcaseHasTexturesTwoLightsStarsAndShadows) {
    Played showcase("showcase.kvp");
    ASSERT_TRUE(showcase.loaded) << showcase.scene.errorText;
    const QRenderView& view = *showcase.scene.view;
    EXPECT_EQ(view.viewSettings.lights.Count(), 2);
    EXPECT_TRUE(view.viewSettings.stars.isOn);
    EXPECT_TRUE(view.options.shadows);
    const auto& textures = showcase.scene.document->document->TextureList()->Textures();
    EXPECT_GE(textures.size(), 3u);
    // Its textures are pictures big enough to show on the parts (not test images a few pixels
    // across, which the renderer blurs away), laid on the parts by the mapping the loader
    // builds, and one of them carries a bump map.
    std::size_t bumped = 0;
    for (const QReferenceObject* entry : textures) {
        const auto* texture = dynamic_cast<const QTexture*>(entry);
        ASSERT_NE(texture, nullptr);
        SCOPED_TRACE(texture->name);
        ASSERT_NE(texture->Image(), nullptr);
        EXPECT_GE(texture->Image()->width, 64);
        EXPECT_GE(texture->Image()->height, 64);
        EXPECT_NE(texture->params->mapping, nullptr);
        if (texture->Image()->bumpId != 0 && texture->params->Bump != 0) ++bumped;
    }
    EXPECT_GE(bumped, 1u);
}

}  // namespace
