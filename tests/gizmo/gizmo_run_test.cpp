/*
 * Tests the run-time side of a loaded gizmo: key-script parsing, key triggers starting a flipper
 * and its sound, the redraw when a part starts moving, frame stepping with ball physics, and the
 * JSON lines written per frame and per sound. Apart from the key-script test, every test loads the
 * same fixture with LoadGizmo and then works on the GizmoScene it fills. Sounds are seen by
 * installing a CountingSink through SetSoundSink and clearing it again at the end of the test.
 */
#include "gizmo/gizmo_run.h"

#include "core/scalar_maths.h"
#include "gizmo/game_input.h"
#include "gizmo/gizmo_scene.h"
#include "gizmo/sound_sink.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A flipper-table fixture from the test data folder. Its object 0 is the ball (a flyer) and object
// 1 is the paddle (a flipper).
const std::string FixturePath = std::string(ORBELLE_TEST_DATA_DIR) + "/flipper_table.kvr";

TEST(GizmoRun, ParsesKeyScripts) {
    struct Case {
        const char* script;
        bool valid;
        std::vector<std::pair<std::int32_t, std::int32_t>> keys;  // frame, key index
    };
    // Script keys are written 1-based and stored 0-based ("40:9" gives key 8). Results are sorted
    // by frame, keeping written order within a frame. Key 0, key 12, negative or non-numeric
    // frames and empty entries between commas are refused, while a single trailing comma is
    // allowed.
    const Case cases[] = {
        {"", true, {}},
        {"0:1", true, {{0, 0}}},
        {"40:9,3:2,3:1", true, {{3, 1}, {3, 0}, {40, 8}}},
        {"3", false, {}},
        {"3:0", false, {}},
        {"3:12", false, {}},
        {"-1:1", false, {}},
        {"x:1", false, {}},
        {"1:1,", true, {{1, 0}}},
        {"1:1,,2:2", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const auto keys = ParseKeyScript(c.script);
        // A mismatch in validity stops the case before the keys are compared.
        ASSERT_EQ(keys.has_value(), c.valid);
        if (!keys) continue;
        std::vector<std::pair<std::int32_t, std::int32_t>> got;
        for (const ScriptedKey& key : *keys) got.emplace_back(key.frame, key.keyIndex);
        EXPECT_EQ(got, c.keys);
    }
}

class CountingSink final : public SoundSink {
public:
    std::vector<std::string> played;
    // Keeps only the name; gain, pitch and listener gain are ignored.
    void PlaySoundByName(std::string_view name, float, float, float) override {
        played.emplace_back(name);
    }
};

TEST(GizmoRun, ATriggerKeyStartsItsFlipperAndSoundsOnlyFromRest) {
    CountingSink sink;
    SetSoundSink(&sink);
    GizmoScene scene;
    scene.programFolder = "gizmos/";
    ASSERT_EQ(LoadGizmo(FixturePath, scene), 0) << scene.errorText;
    // The reference stays tied to the scene's world for the rest of the test.
    const GizmoObject& paddle = *scene.world->objects[1];

    TriggerControls(scene, TriggerKeyBit, 1);  // key "2": nothing listens
    EXPECT_EQ(paddle.inMotion, 0);
    EXPECT_TRUE(sink.played.empty());

    // Key index 0 is the paddle's trigger. Triggering it also clears the paused flag the gizmo
    // loads with.
    TriggerControls(scene, TriggerKeyBit, 0);
    EXPECT_EQ(scene.paused, 0);
    EXPECT_EQ(paddle.inMotion, 1);
    EXPECT_EQ(scene.movingPartList, (std::vector<std::int32_t>{1, 3}));
    // The sound path is the scene's programFolder followed by the gizmo's sound name. With the
    // folder cleared, the later test hears "Sounds/flip.wav".
    EXPECT_EQ(sink.played, std::vector<std::string>{"gizmos/Sounds/flip.wav"});
    TriggerControls(scene, TriggerKeyBit, 0);  // still moving: silent
    EXPECT_EQ(sink.played.size(), 1u);
    // Removes the global sink so that later tests never call into this test's local object.
    SetSoundSink(nullptr);
}

TEST(GizmoRun, APartThatStartsMovingLeavesThePictureAsItWas) {
    // The paddle leaves the kept background and is drawn over it; standing where it stood,
    // the frame is the first frame again, to within the one level of a channel by which the
    // incremental shade may round differently.
    GizmoScene scene;
    ASSERT_EQ(LoadGizmo(FixturePath, scene), 0) << scene.errorText;
    ASSERT_TRUE(scene.simulationRender->IsReady());
    // A copy of the picture as loaded, taken before anything moves.
    const std::vector<std::uint32_t> first = scene.viewBits;
    TriggerControls(scene, TriggerKeyBit, 0);
    RenderMovingParts(scene);
    EXPECT_EQ(scene.movingPartList.size(), 2u);
    ASSERT_EQ(scene.viewBits.size(), first.size());
    std::int32_t worst = 0;
    // Compares each pixel's four 8-bit channels separately and keeps the largest difference.
    for (std::size_t i = 0; i < first.size(); ++i) {
        for (int shift = 0; shift < 32; shift += 8) {
            const auto was = static_cast<std::int32_t>((first[i] >> shift) & 255);
            const auto now = static_cast<std::int32_t>((scene.viewBits[i] >> shift) & 255);
            worst = std::max(worst, std::abs(was - now));
        }
    }
    EXPECT_LE(worst, 1);
}

TEST(GizmoRun, SteppedFramesDropTheBallOntoTheStageAndSwingThePaddle) {
    CountingSink sink;
    SetSoundSink(&sink);
    GizmoScene scene;
    scene.programFolder.clear();
    ASSERT_EQ(LoadGizmo(FixturePath, scene), 0) << scene.errorText;
    const GizmoObject& ball = *scene.world->objects[0];
    const GizmoObject& paddle = *scene.world->objects[1];
    StepGizmoFrame(scene);  // paused as loaded: nothing moves
    EXPECT_EQ(ball.position.y, 2.0);
    // Unpausing here makes the stepped frames run physics.
    scene.paused = 0;
    double lowest = ball.position.y;
    TriggerControls(scene, TriggerKeyBit, 0);
    for (int frame = 0; frame < 30; ++frame) {
        StepGizmoFrame(scene);
        lowest = std::min(lowest, ball.position.y);
    }
    SetSoundSink(nullptr);
    // The ball (radius 0.5) comes down onto the stage's top (y = 0) and bounces off it with
    // its sound; seen at the frames' ends it never sinks into the stage.
    EXPECT_GE(lowest, 0.5 - 1e-6);
    EXPECT_LT(lowest, 0.75);
    EXPECT_GT(ball.position.y, lowest);
    // The flip sounds first, when it is triggered, and the bounce follows when the ball meets the
    // stage.
    EXPECT_EQ(sink.played, (std::vector<std::string>{"Sounds/flip.wav", "Sounds/bounce.wav"}));
    // The paddle reached its second pose, 30 degrees about z, and rests there.
    EXPECT_EQ(paddle.inMotion, 0);
    // m[0] of a rotation of 30 degrees about z is cos(30°), about 0.866.
    EXPECT_NEAR(paddle.orientation.m[0], std::cos(PI / 6.0), 1e-6);
    // Once the paddle rests, only part 1 is left in the moving list, against {1, 3} just after the
    // trigger.
    EXPECT_EQ(scene.movingPartList, std::vector<std::int32_t>{1});
}

TEST(GizmoRun, FramesAreJsonOfPosesScoreAndMovingParts) {
    GizmoScene scene;
    ASSERT_EQ(LoadGizmo(FixturePath, scene), 0) << scene.errorText;
    // The frame number is passed in and printed as given. The scene is still paused as loaded.
    const std::string line = GizmoFrameJson(scene, 7);
    // rfind with position 0 returns 0 only when the line starts with this prefix.
    EXPECT_EQ(line.rfind("{\"frame\":7,\"paused\":1,\"score\":0,\"moving\":[1],\"objects\":[{"
                         "\"kind\":\"flyer\",\"position\":[",
                         0),
              0u)
        << line;
    // 0.15 prints as the single-precision value 0.15 widened to double, with all of its digits.
    EXPECT_NE(line.find("{\"kind\":\"flipper\",\"position\":[0,0.15000000596046448,-1.5],"
                        "\"orientation\":[1,0,0,0,1,0,0,0,1]}]}"),
              std::string::npos)
        << line;
    // The quote in the sound name is escaped, and whole floats print without a fraction (2.0f as
    // 2, 1.0f as 1).
    EXPECT_EQ(SoundEventJson(2, "a\"b", 0.5f, 2.0f, 1.0f),
              "{\"frame\":2,\"sound\":\"a\\\"b\",\"gain\":0.5,\"pitch\":2,\"listenerGain\":1}");
}

}  // namespace
