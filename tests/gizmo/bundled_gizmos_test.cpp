// The gizmos that come with the player, played without a window as a scripted user would:
// the game's flippers hit the ball and score with a chime and come back down, its drain starts
// the ball again, a scripted player keeps the ball in play and reaches the goal in a minute
// while an idle one scores nothing; the sculpture's motions loop and keep clear of each other;
// the showcase carries what it shows off, its stars where its sky should show them; each throw
// of the demo's ball scores and ends. Every one of them plays the same 600 frames twice.

#include "core/matrix4.h"
#include "geometry/shape_type.h"
#include "gizmo/collision_test_support.h"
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
#include "support/test_paths.h"
#include "texture/q_texture.h"
#include "texture/q_texture_image.h"
#include "view/q_render_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::string Gizmos = std::string(ORBELLE_TEST_DATA_DIR) + "/../../../gizmos/";

class RecordingSink final : public SoundSink {
public:
    // The sounds of the frame being run, by frame.
    std::vector<std::pair<std::int32_t, std::string>> played;
    std::vector<float> gains;  // each sound's gain, as played lists them
    std::int32_t frame = 0;
    void PlaySoundByName(std::string_view name, float gain, float, float) override {
        played.emplace_back(frame, std::string(name));
        gains.push_back(gain);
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

    // The gizmo's (last) flyer, or null.
    const GizmoObject* Ball() const {
        const GizmoObject* ball = nullptr;
        for (const auto& object : scene.world->objects) {
            if (object->isFlyer != 0) ball = object.get();
        }
        return ball;
    }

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
    for (std::int32_t frame = 0; frame < 900 && !startedAgain; ++frame) {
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
    const GizmoObject* flipper = nullptr;
    for (const auto& object : game.scene.world->objects) {
        if (object->IsFlipper() && (object->flipper.keyBits & 1u) != 0) flipper = object.get();
    }
    ASSERT_NE(flipper, nullptr);
    const Vec3 rest = flipper->position;
    // The ball comes down towards the left flipper; key 1 swings it.
    std::int32_t press = 0;
    while (press < 300 && game.Object(GameBall).flyer.committedPosition.z > -1.4) {
        game.RunTo(++press);
    }
    const Vec3 before = game.Object(GameBall).flyer.committedPosition;
    ASSERT_LT(before.z, -1.0);
    ASSERT_GT(before.x, 0.0);
    // Hit, the ball flies back up the table, away from the drain, within the swing.
    double farthest = before.z;
    for (std::int32_t frame = press + 1; frame <= press + 12; ++frame) {
        game.RunTo(frame, {{press, 0}});
        farthest = std::max(farthest, game.Object(GameBall).flyer.committedPosition.z);
    }
    EXPECT_GT(farthest, before.z + 2.0);
    // Each press is one swing: the flipper comes back down by itself and stops there.
    game.RunTo(press + 30);
    EXPECT_EQ(flipper->inMotion, 0);
    EXPECT_LT(Vec3Length(Vec3Sub(flipper->position, rest)), 1e-9);
    game.RunTo(press + 60);
    EXPECT_GE(SceneScoreOrTargetFlags(*game.scene.world, 0), 100);
    const auto chime = std::find_if(game.sink.played.begin(), game.sink.played.end(),
                                    [](const auto& p) { return p.second == "Sounds/score.wav"; });
    ASSERT_NE(chime, game.sink.played.end());
    EXPECT_GT(chime->first, press);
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

// One minute of the game. The scripted player watches the ball and, when it comes down into
// a flipper's reach, presses that flipper's key (both keys for a ball in the middle), waiting
// delay frames after it first sees it nearer than reach; an idle player presses nothing. The ball
// counts as on the table while it is over the playfield between the rails, from the flippers to the
// back wall, and not below the floor.
struct GameMinute {
    std::int32_t score = 0;
    double onTable = 0;  // fraction of the frames
    std::int32_t drains = 0;
    std::int32_t largestScoreInHalfASecond = 0;
    std::int32_t mostHitsInHalfASecond = 0;  // frames of a half second in which the score grew
    std::int32_t framesBehindTheTargets = 0;
};

GameMinute PlayAMinute(bool flips, std::int32_t delay, double reach) {
    Played game("game.kvp");
    EXPECT_TRUE(game.loaded) << game.scene.errorText;
    GameMinute result;
    if (!game.loaded) return result;
    const GizmoObject* ball = nullptr;
    for (const auto& object : game.scene.world->objects) {
        if (object->isFlyer != 0) ball = object.get();
    }
    EXPECT_NE(ball, nullptr);
    if (ball == nullptr) return result;
    // The target row: behind it means further up the deck than the targets' middles.
    double rowZ = -1e9;
    for (const auto& object : game.scene.world->objects) {
        if (object->scoreVal > 0) rowZ = std::max(rowZ, object->position.z);
    }
    const auto frames = static_cast<std::int32_t>(std::lround(60.0 / game.scene.stepTime));
    const std::int32_t halfSecond = frames / 120;
    std::vector<std::int32_t> scores;
    std::int32_t seen = -1;  // the frame the ball came into reach
    std::int32_t onTable = 0;
    double lastZ = 0;
    for (std::int32_t frame = 0; frame < frames; ++frame) {
        const Vec3 p = ball->flyer.committedPosition;
        const Vec3 v = ball->flyer.committedVelocity;
        const bool inReach = p.z < reach && p.z > -2.4 && v.z < 0.5 && std::abs(p.x) < 2.6;
        if (!inReach) {
            seen = -1;
        } else if (seen < 0) {
            seen = frame;
        }
        if (flips && seen >= 0 && frame == seen + delay) {
            if (p.x > -0.3) TriggerControls(game.scene, TriggerKeyBit, 0);
            if (p.x < 0.3) TriggerControls(game.scene, TriggerKeyBit, 1);
        }
        game.sink.frame = frame;
        StepGizmoFrame(game.scene);
        const Vec3 q = ball->flyer.committedPosition;
        if (std::abs(q.x) < 3.0 && q.z > -3.1 && q.z < 3.3 && q.y > 0.0) ++onTable;
        if (q.z > lastZ + 2.0 && lastZ < -2.0) ++result.drains;
        lastZ = q.z;
        scores.push_back(SceneScoreOrTargetFlags(*game.scene.world, 0));
        result.framesBehindTheTargets += q.z > rowZ ? 1 : 0;
    }
    result.score = scores.back();
    result.onTable = static_cast<double>(onTable) / frames;
    for (std::size_t i = static_cast<std::size_t>(halfSecond); i < scores.size(); ++i) {
        result.largestScoreInHalfASecond =
            std::max(result.largestScoreInHalfASecond,
                     scores[i] - scores[i - static_cast<std::size_t>(halfSecond)]);
        std::int32_t hits = 0;
        for (std::size_t j = i - static_cast<std::size_t>(halfSecond) + 1; j <= i; ++j) {
            hits += scores[j] != scores[j - 1] ? 1 : 0;
        }
        result.mostHitsInHalfASecond = std::max(result.mostHitsInHalfASecond, hits);
    }
    return result;
}

// Twenty one-minute games of a scripted player who flips when the ball comes down, each with
// its own reaction: the ball stays on the table at least 90 % of the time, every game reaches
// the goal of 3000 points, and the points come from play: one target hit at the most in any
// half second, as a ball caught among the targets and knocked about there would not keep,
// and the ball never gets behind the target row, where the targets knocked it about.
TEST(BundledGizmos, AScriptedPlayerKeepsTheBallInPlayAndReachesTheGoal) {
    for (std::int32_t game = 0; game < 20; ++game) {
        SCOPED_TRACE(game);
        const GameMinute minute = PlayAMinute(true, game % 5, -1.0 - 0.1 * (game / 5));
        std::printf(
            "game %d: score %d, on the table %.3f, drains %d, most in half a second %d "
            "(%d hits), frames behind the targets %d\n",
            game, minute.score, minute.onTable, minute.drains, minute.largestScoreInHalfASecond,
            minute.mostHitsInHalfASecond, minute.framesBehindTheTargets);
        EXPECT_GE(minute.onTable, 0.9);
        EXPECT_GE(minute.score, 3000);
        EXPECT_LE(minute.mostHitsInHalfASecond, 1);
        EXPECT_LE(minute.largestScoreInHalfASecond, 500);
        EXPECT_EQ(minute.framesBehindTheTargets, 0);
    }
}

// Left alone for a minute the ball runs down to the drain again and again and scores little.
TEST(BundledGizmos, AnIdleMinuteOfTheGameScoresLittle) {
    const GameMinute minute = PlayAMinute(false, 0, 0.0);
    std::printf("idle: score %d, on the table %.3f, drains %d\n", minute.score, minute.onTable,
                minute.drains);
    EXPECT_LT(minute.score, 500);
    EXPECT_GE(minute.onTable, 0.9);
    EXPECT_GE(minute.drains, 3);
}

// The ball knocks when it hits something hard enough: dropped onto the deck it knocks at each
// bounce, each softer than the one before, and down among the flippers it knocks on them and
// on the rails, with the sound the game ships.
TEST(BundledGizmos, TheGamesBallKnocksOnTheDeckTheFlippersAndTheRails) {
    Played game("game.kvp");
    ASSERT_TRUE(game.loaded) << game.scene.errorText;
    std::vector<double> dropGains;
    std::int32_t knocksDown = 0;
    for (std::int32_t frame = 0; frame < 300; ++frame) {
        const std::size_t before = game.sink.played.size();
        game.RunTo(frame + 1);
        const Vec3 p = game.Object(GameBall).flyer.committedPosition;
        for (std::size_t i = before; i < game.sink.played.size(); ++i) {
            ASSERT_EQ(game.sink.played[i].second, "Sounds/bounce.wav") << "frame " << frame;
            if (p.z > 0.0 && knocksDown == 0) dropGains.push_back(game.sink.gains[i]);
            if (p.z < -1.5) ++knocksDown;
        }
    }
    ASSERT_GE(dropGains.size(), 2u);
    for (std::size_t i = 1; i < dropGains.size(); ++i) EXPECT_LT(dropGains[i], dropGains[i - 1]);
    EXPECT_GT(dropGains.front(), 0.0);
    EXPECT_LE(dropGains.front(), 1.0);
    EXPECT_GE(knocksDown, 2);
}

// Nothing else that comes with the player scores by itself.
TEST(BundledGizmos, NoOtherGizmoScoresByItself) {
    for (const char* name : {"sculpture.kvp", "showcase.kvp", "demo.kvp"}) {
        SCOPED_TRACE(name);
        Played played(name);
        ASSERT_TRUE(played.loaded) << played.scene.errorText;
        played.RunTo(1800);
        EXPECT_EQ(SceneScoreOrTargetFlags(*played.scene.world, 0), 0);
    }
}

// The demo's ball, thrown from the paddle at any moment, hits the bumper and scores, then runs
// on to a gutter and comes back to rest on the paddle within three seconds: after that the
// score stands still until the next throw. Each of its parts takes energy from a bounce, and
// nothing holds the ball against the bumper, so a throw never scores on and on.
TEST(BundledGizmos, EachThrowOfTheDemosBallScoresAndEnds) {
    Played demo("demo.kvp");
    ASSERT_TRUE(demo.loaded) << demo.scene.errorText;
    const GizmoObject* ball = demo.Ball();
    ASSERT_NE(ball, nullptr);
    const Vec3 onPaddle{-1.7, 0.7, 0.0};  // the paddle's top is at 0.3, the ball's radius 0.4
    const auto score = [&] { return SceneScoreOrTargetFlags(*demo.scene.world, 0); };
    demo.RunTo(45);
    for (const std::int32_t pause : {0, 7, 23, 31, 52, 66}) {
        SCOPED_TRACE(pause);
        demo.RunTo(demo.frame + pause);
        const std::int32_t before = score();
        demo.RunTo(demo.frame + 1, {{demo.frame, 0}});
        demo.RunTo(demo.frame + 90);
        const std::int32_t after = score();
        EXPECT_GE(after - before, 100);
        EXPECT_LE(after - before, 300);
        EXPECT_LT(Vec3Length(Vec3Sub(ball->flyer.committedPosition, onPaddle)), 0.05);
        demo.RunTo(demo.frame + 150);
        EXPECT_EQ(score(), after);
    }
}

// The showcase's sky as its star settings make it (3,000 stars, seed 5, first size 1.5, spread
// 0.5), worked out here from the generator the scene format names: clusters of 32 stars about a
// random point of the unit ball, each star seen in the direction of its point. Every star the
// camera takes in whose middle falls on the sky, and is bright enough to see, shows there, and
// no bright speck of the sky lies away from such a star: the view takes in a sixteenth or so of
// the sky's directions, so of the 3,000 stars a few hundred are in the frame, as the render has
// them.
TEST(BundledGizmos, TheShowcasesSkyShowsTheStarsItsViewTakesIn) {
    Played showcase("showcase.kvp");
    ASSERT_TRUE(showcase.loaded) << showcase.scene.errorText;
    RenderMovingParts(showcase.scene);
    const QRenderView& view = *showcase.scene.view;
    const std::int32_t width = view.frameSettings.renderWidth;
    const std::int32_t height = view.frameSettings.renderHeight;
    const Matrix4 viewFromWorld = view.GetViewMatrix();
    const Vec3 origin = TransformPoint(viewFromWorld, 0.0, 0.0, 0.0);

    std::uint32_t state = 5;
    const auto step = [&] { return state = state * 1664525u + 1013904223u; };
    const auto coordinate = [&] { return step() * 4.656612873077393e-10 - 1.0; };
    const auto pointInBall = [&] {
        for (;;) {
            const Vec3 p{coordinate(), coordinate(), coordinate()};
            const double r2 = Vec3Dot(p, p);
            if (r2 <= 1.0 && r2 != 0.0) return p;
        }
    };
    struct Seen {
        double x, y, random, size;
    };
    std::vector<Seen> inFrame;
    Vec3 centre{};
    double size = 0.0, spread = 0.0;
    for (std::int32_t i = 0; i < 3000; ++i) {
        Vec3 position{};
        if (i % 32 == 0) {
            centre = pointInBall();
            position = centre;
            size = 1.5;
            spread = 0.5;
        } else {
            if (i % 4 == 0) spread *= 0.5;
            position = Vec3Add(centre, Vec3Scale(pointInBall(), spread));
            size *= 0.95;
        }
        const double random = step() / 4294967295.0;
        const Vec3 p =
            Vec3Sub(TransformPoint(viewFromWorld, position.x, position.y, position.z), origin);
        if (!(p.z > 0.0)) continue;
        const double x = view.frameSettings.centreX + showcase.scene.scale * p.x / p.z;
        const double y = view.frameSettings.centreY + showcase.scene.scale * p.y / p.z;
        if (x >= 0.0 && x < width && y >= 0.0 && y < height) {
            inFrame.push_back({x, y, random, static_cast<float>(size)});
        }
    }
    EXPECT_GT(inFrame.size(), 100u);
    EXPECT_LT(inFrame.size(), 400u);

    const auto pixel = [&](std::int32_t x, std::int32_t y) {
        return showcase.scene.viewBits[static_cast<std::size_t>(y) * width + x];
    };
    const auto sum = [](std::uint32_t p) {
        return static_cast<std::int32_t>(((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF));
    };
    const auto isSky = [&](std::int32_t x, std::int32_t y) {
        return x >= 0 && y >= 0 && x < width && y < height && (pixel(x, y) >> 24) == 0;
    };
    // How much a pixel of the sky stands above the sky four pixels to either side (the darker
    // of the two, in case a star lights the other); nothing where that is not all sky.
    const auto lift = [&](std::int32_t x, std::int32_t y) -> std::optional<std::int32_t> {
        if (!isSky(x, y) || !isSky(x - 4, y) || !isSky(x + 4, y)) return std::nullopt;
        return sum(pixel(x, y)) - std::min(sum(pixel(x - 4, y)), sum(pixel(x + 4, y)));
    };
    // The stars over the sky bright enough to see: whether a pixel's centre lies on its
    // corner or in its middle, some pixel near the star's middle takes a sixth or more of
    // white (the star's light there is its random value times the fourth power of one less
    // the squared distance over the squared size), which lifts even the palest sky by 20
    // levels over its three channels.
    std::int32_t shown = 0, looked = 0;
    for (const Seen& star : inFrame) {
        const auto x = static_cast<std::int32_t>(std::floor(star.x));
        const auto y = static_cast<std::int32_t>(std::floor(star.y));
        double leastLight = 1.0;
        for (const double offset : {0.0, 0.5}) {
            double light = 0.0;
            for (std::int32_t dy = -1; dy <= 1; ++dy) {
                for (std::int32_t dx = -1; dx <= 1; ++dx) {
                    const double ex = x + dx + offset - star.x, ey = y + dy + offset - star.y;
                    const double d = 1.0 - (ex * ex + ey * ey) / (star.size * star.size);
                    if (d > 0.0) light = std::max(light, star.random * d * d * d * d);
                }
            }
            leastLight = std::min(leastLight, light);
        }
        if (leastLight < 1.0 / 6.0) continue;
        std::optional<std::int32_t> most;
        bool allSky = true;
        for (std::int32_t dy = -1; dy <= 1; ++dy) {
            for (std::int32_t dx = -1; dx <= 1; ++dx) {
                const std::optional<std::int32_t> l = lift(x + dx, y + dy);
                if (!l) allSky = false;
                if (l && (!most || *l > *most)) most = l;
            }
        }
        if (!allSky) continue;
        ++looked;
        if (*most > 6) ++shown;
    }
    EXPECT_GT(looked, 5);
    EXPECT_EQ(shown, looked);
    // Every bright speck of the sky lies within the reach of a star in the frame.
    std::vector<bool> nearStar(static_cast<std::size_t>(width) * height, false);
    for (const Seen& star : inFrame) {
        for (std::int32_t y = static_cast<std::int32_t>(std::ceil(star.y - 3.0));
             y <= static_cast<std::int32_t>(std::floor(star.y + 3.0)); ++y) {
            for (std::int32_t x = static_cast<std::int32_t>(std::ceil(star.x - 3.0));
                 x <= static_cast<std::int32_t>(std::floor(star.x + 3.0)); ++x) {
                if (x >= 0 && y >= 0 && x < width && y < height) {
                    nearStar[static_cast<std::size_t>(y) * width + x] = true;
                }
            }
        }
    }
    std::int32_t specks = 0;
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const std::optional<std::int32_t> l = lift(x, y);
            if (!l || *l <= 40) continue;
            ++specks;
            EXPECT_TRUE(nearStar[static_cast<std::size_t>(y) * width + x]) << x << ", " << y;
        }
    }
    EXPECT_GT(specks, 0);
}

// Whether two parts of the scene share a point, sampled on a grid over the smaller one's
// bounding ball: parts that only touch share none of the samples.
bool PartsShareAPoint(const PartRenderRecord& a, const PartRenderRecord& b) {
    const double gap = Vec3Length(Vec3Sub(a.bound.centre, b.bound.centre));
    if (gap > a.bound.radius + b.bound.radius) return false;
    const PartRenderRecord& small = a.bound.radius < b.bound.radius ? a : b;
    constexpr int Steps = 24;
    for (int i = 0; i < Steps; ++i) {
        for (int j = 0; j < Steps; ++j) {
            for (int k = 0; k < Steps; ++k) {
                const Vec3 d{(2.0 * i + 1) / Steps - 1, (2.0 * j + 1) / Steps - 1,
                             (2.0 * k + 1) / Steps - 1};
                if (Vec3Dot(d, d) > 1.0) continue;
                const Vec3 p = Vec3Add(small.bound.centre, Vec3Scale(d, small.bound.radius));
                if (collision_test::InsidePart(a, p) && collision_test::InsidePart(b, p)) {
                    return true;
                }
            }
        }
    }
    return false;
}

// The sculpture left to itself: every part that moves by itself loops, so that over 20,000
// frames it stays within the box its centre swept over the first 20 seconds (several of
// every motion's cycles), and no part that moves ever shares a point with another part.
TEST(BundledGizmos, TheSculpturesMotionsLoopAndItsPartsStayClear) {
    Played sculpture("sculpture.kvp");
    ASSERT_TRUE(sculpture.loaded) << sculpture.scene.errorText;
    const SceneGeometry& geometry = *sculpture.scene.geometry;
    const std::int32_t partCount = static_cast<std::int32_t>(sculpture.scene.partTable.size());
    // Each part's owner: the object whose parts list it, or -1 for the fixed parts.
    std::vector<std::int32_t> owner(static_cast<std::size_t>(partCount), -1);
    std::vector<PartIndex> moving;
    const auto& objects = sculpture.scene.world->objects;
    for (std::size_t o = 0; o < objects.size(); ++o) {
        for (const PartIndex part : objects[o]->partIndices) {
            if (part < 0 || part >= partCount) continue;
            owner[static_cast<std::size_t>(part)] = static_cast<std::int32_t>(o);
            if (objects[o]->inMotion != 0) moving.push_back(part);
        }
    }
    ASSERT_EQ(moving.size(), 3u);
    const auto centre = [&](PartIndex part) { return geometry.Part(part)->bound.centre; };
    std::vector<Vec3> low, high;
    for (const PartIndex part : moving) {
        low.push_back(centre(part));
        high.push_back(centre(part));
    }
    const auto overlapping = [&]() -> std::string {
        for (std::int32_t a = 0; a < partCount; ++a) {
            for (std::int32_t b = a + 1; b < partCount; ++b) {
                // Fixed parts stand as the file places them; a motion's far pose is hidden.
                if (owner[static_cast<std::size_t>(a)] == owner[static_cast<std::size_t>(b)]) {
                    continue;
                }
                const PartRenderRecord& pa = *geometry.Part(a);
                const PartRenderRecord& pb = *geometry.Part(b);
                if (pa.surfaceCount == 0 || pb.surfaceCount == 0) continue;
                if (pa.look.visible == 0 || pb.look.visible == 0) continue;
                if (PartsShareAPoint(pa, pb)) {
                    return std::to_string(a) + " and " + std::to_string(b);
                }
            }
        }
        return "";
    };
    for (std::int32_t frame = 0; frame < 20000; ++frame) {
        sculpture.RunTo(frame + 1);
        for (std::size_t i = 0; i < moving.size(); ++i) {
            const Vec3 c = centre(moving[i]);
            if (frame < 600) {
                low[i] =
                    Vec3{std::min(low[i].x, c.x), std::min(low[i].y, c.y), std::min(low[i].z, c.z)};
                high[i] = Vec3{std::max(high[i].x, c.x), std::max(high[i].y, c.y),
                               std::max(high[i].z, c.z)};
                continue;
            }
            constexpr double Slack = 1e-3;
            ASSERT_TRUE(c.x >= low[i].x - Slack && c.x <= high[i].x + Slack &&
                        c.y >= low[i].y - Slack && c.y <= high[i].y + Slack &&
                        c.z >= low[i].z - Slack && c.z <= high[i].z + Slack)
                << "part " << moving[i] << " at frame " << frame;
        }
        if (frame % 97 == 0) {
            const std::string pair = overlapping();
            ASSERT_EQ(pair, "") << "parts overlap at frame " << frame;
        }
    }
}

// The sculpture's ring is a ring: at its first frame the camera looks through its hole, from
// the eye to past the ring's centre no point is inside it, while a circle about that centre in
// the ring's plane, half-way between the hole's and the rim's radius, is inside it all round.
// The file stands the ring at (1.4, 0.6, 1.0) with its axis leant 0.5 from upright towards
// the camera, an outer radius of 0.7 and a hole of radius 0.38.
TEST(BundledGizmos, TheCameraLooksThroughTheSculpturesRing) {
    Played sculpture("sculpture.kvp");
    ASSERT_TRUE(sculpture.loaded) << sculpture.scene.errorText;
    const SceneGeometry& geometry = *sculpture.scene.geometry;
    const PartRenderRecord* ring = nullptr;
    for (std::size_t p = 0; p < sculpture.scene.partTable.size(); ++p) {
        const PartRenderRecord* part = geometry.Part(static_cast<PartIndex>(p));
        if (part != nullptr && part->look.visible != 0 && part->shapeType == ShapeType::Ring) {
            ASSERT_EQ(ring, nullptr) << "two rings are shown";
            ring = part;
        }
    }
    ASSERT_NE(ring, nullptr);
    const Vec3 centre{1.4, 0.6, 1.0};
    const Vec3 across{1.0, 0.0, 0.0};
    const Vec3 along{0.0, std::sin(0.5), std::cos(0.5)};  // the ring's plane with across
    for (int i = 0; i < 64; ++i) {
        const double t = 2.0 * std::acos(-1.0) * i / 64;
        const Vec3 p = Vec3Add(centre, Vec3Add(Vec3Scale(across, 0.54 * std::cos(t)),
                                               Vec3Scale(along, 0.54 * std::sin(t))));
        EXPECT_TRUE(collision_test::InsidePart(*ring, p)) << "angle " << t;
    }
    const Matrix4W camera = sculpture.scene.view->GetCameraMatrix();
    const Vec3 eye{camera.m[4], camera.m[8], camera.m[12]};
    const Vec3 sight = Vec3Sub(centre, eye);
    for (int i = 0; i <= 1200; ++i) {
        const Vec3 p = Vec3Add(eye, Vec3Scale(sight, i / 1000.0));
        ASSERT_FALSE(collision_test::InsidePart(*ring, p)) << "step " << i;
    }
}

// The showcase's dropped ball comes to rest on the table where the camera sees it: no other
// part stands on the line from the eye to any point of the ball's upper half.
TEST(BundledGizmos, TheShowcasesBallComesToRestInView) {
    Played showcase("showcase.kvp");
    ASSERT_TRUE(showcase.loaded) << showcase.scene.errorText;
    const GizmoObject* ball = showcase.Ball();
    ASSERT_NE(ball, nullptr);
    // At rest: over the tenth and eleventh seconds it keeps its place (its contact with the
    // table leaves it a tremble of a few millimetres a second).
    showcase.RunTo(300);
    const Vec3 centre = ball->flyer.committedPosition;
    showcase.RunTo(360);
    EXPECT_LT(Vec3Length(Vec3Sub(ball->flyer.committedPosition, centre)), 0.01);
    EXPECT_NEAR(centre.y, 0.35, 0.01);  // on the table's top
    const Matrix4W camera = showcase.scene.view->GetCameraMatrix();
    const Vec3 eye{camera.m[4], camera.m[8], camera.m[12]};
    const SceneGeometry& geometry = *showcase.scene.geometry;
    const PartIndex own = ball->partIndices.front();
    for (int k = 0; k < 5; ++k) {
        // The top of the ball and four points round its upper half.
        const double angle = 2 * std::acos(-1.0) * k / 4;
        const Vec3 point =
            k == 4 ? Vec3Add(centre, Vec3{0, 0.34, 0})
                   : Vec3Add(centre, Vec3{0.3 * std::cos(angle), 0.15, 0.3 * std::sin(angle)});
        SCOPED_TRACE(k);
        for (PartIndex part = 0; part < static_cast<PartIndex>(showcase.scene.partTable.size());
             ++part) {
            const PartRenderRecord& record = *geometry.Part(part);
            if (part == own || record.look.visible == 0 || record.surfaceCount == 0) continue;
            for (int i = 1; i < 400; ++i) {
                const Vec3 p = Vec3Add(point, Vec3Scale(Vec3Sub(eye, point), i / 400.0));
                ASSERT_FALSE(collision_test::InsidePart(record, p)) << "part " << part;
            }
        }
    }
}

}  // namespace
