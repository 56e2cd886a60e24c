// The bot drawing tool's strokes: the parts a hand-drawn bot grows through the engine's draw
// step, one a step, as scene objects of the bot in the undo step "Bot Draw"; and the Sproutling
// made where a press points, created, made again or given a new seed, each its own undo step.

#include "bots/breeding.h"
#include "bots/seed_point.h"
#include "bots/sproutling_engine.h"
#include "core/byte_order.h"
#include "core/colour.h"
#include "core/crt_random.h"
#include "core/vec3.h"
#include "geometry/part_record.h"
#include "model/q_document_base.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_toad_obj.h"
#include "model/q_toad_obj_list.h"
#include "modeller/bot_part_records.h"
#include "modeller/kv_event.h"
#include "modeller/q_kv_action.h"
#include "modeller/view_points.h"
#include "scenefile/bot_file.h"
#include "support/test_paths.h"
#include "undo_round_trip.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using modeller_test::ExpectUndoRoundTrip;
using modeller_test::ModellerScene;

constexpr std::int32_t Drawn = 16;
constexpr std::int32_t DrawFailed = 32;
constexpr std::int32_t ModifierSameSproutling = 0x80000;

// The mode words of the tests' bots: drawn by hand (bit 1) with strokes that start anywhere
// (bit 3); drawn by hand, growing from seeds; drawing state 1, which makes no parts.
constexpr float FreeStrokeBot = 10.0f;
constexpr float SeededStrokeBot = 2.0f;
constexpr float StateOneBot = 1.0f;

// The fixture bot grows one part a step on a line along x, 12 steps.
std::string LineBotPath() {
    return (std::filesystem::path(ORBELLE_TEST_DATA_DIR).parent_path() / "bots" / "grow" /
            "line.kvtd")
        .string();
}

struct StrokeScene : ModellerScene {
    explicit StrokeScene(float modeWord) {
        std::unique_ptr<QToadObj> loaded = LoadBotFile(document, LineBotPath());
        EXPECT_NE(loaded, nullptr);
        bot = loaded.get();
        bot->bt[0] = modeWord;
        document.BotList()->AddBot(std::move(loaded), true);
        document.SetCurrentBot(bot);
        bot->LoadIntoEngine();
        bot->UpdateCurrentSnapshot();
        Action().tools.SelectTool(203);
    }

    std::int32_t Mouse(std::int32_t type, std::int32_t x, std::int32_t y,
                       std::int32_t modifiers = 0) {
        KVEvent event;
        event.type = type;
        event.mouseX = x;
        event.mouseY = y;
        event.modifiers = modifiers;
        return Send(event);
    }
    std::int32_t Press(std::int32_t x, std::int32_t y, std::int32_t modifiers = 0) {
        return Mouse(EventButtonDown, x, y, modifiers);
    }
    std::int32_t Drag(std::int32_t x, std::int32_t y) { return Mouse(EventDrag, x, y); }

    QMorvanObjects& Objects() { return *document.Objects(); }
    std::string LastStep() {
        return document.OperationNames().empty() ? "" : document.OperationNames().front();
    }

    QToadObj* bot = nullptr;
};

// The same stroke run on an engine of its own: the bot loaded, the view and start the tool gives
// it, the draw step called as a stroke calls it (a start, then one part a call, free of seeds)
// and one generator draw after each part made, as the tool takes for a part's fraction.
std::vector<EngineRecordBuffer> ReplayStroke(float modeWord, const QRenderView& toolView,
                                             const Vec3& start,
                                             const std::vector<std::array<std::int32_t, 2>>& points,
                                             std::vector<float>& fractions) {
    QDocumentBase document;
    std::unique_ptr<QToadObj> bot = LoadBotFile(document, LineBotPath());
    bot->bt[0] = modeWord;
    document.SetCurrentBot(bot.get());
    bot->LoadIntoEngine();
    SproutlingEngine& engine = *document.Engine();
    engine.seedPoints.Reserve(100);
    engine.seedPos = start;
    engine.SetView(EngineViewOfRenderView(toolView));
    engine.CountMaskCopies();
    CrtSrand(1);
    std::vector<EngineRecordBuffer> records;
    for (std::size_t i = 0; i < points.size(); ++i) {
        EngineRecordBuffer record{};
        const bool first = i == 0;
        const std::int32_t result =
            engine.BotDrawStep(record.data(), first ? -1 : 1, first ? 0 : 1, first ? 1 : 0, 0,
                               points[i][0], points[i][1], 0);
        if (result < 0) break;
        records.push_back(record);
        fractions.push_back(static_cast<float>(CrtRand() / 32767.0));
    }
    document.SetCurrentBot(nullptr);
    return records;
}

// A stroke of a bot whose strokes start anywhere: the press and every drag each make one part,
// result 16, bound to the bot in the undo step "Bot Draw". Each object's record is the draw
// step's record of an independent replay of the same calls, with the tool's own bytes: the
// flag byte of an inserted part, the bot's tint, the fraction from the generator's next draw,
// the colour packed at half contrast and a white glow at 1. Past the growth's 12 steps a drag
// fails with 32 and makes nothing.
TEST(BotDrawTool, AFreeStrokeMakesOnePartAStepAsTheEngineDrawsIt) {
    StrokeScene scene(FreeStrokeBot);
    scene.bot->tint = 3;
    const std::vector<std::array<std::int32_t, 2>> points{
        {20, 30}, {24, 30}, {28, 31}, {32, 33}, {36, 34}};
    // Nothing is under the press: the stroke starts at the view's measured depth.
    const Vec3 start =
        WorldPointAtPixel(scene.view, points[0][0], points[0][1], MeasuredDepth(scene.view));
    CrtSrand(1);
    ASSERT_EQ(scene.Press(points[0][0], points[0][1]), Drawn);
    EXPECT_EQ(scene.LastStep(), "Bot Draw");
    for (std::size_t i = 1; i < points.size(); ++i) {
        EXPECT_EQ(scene.Drag(points[i][0], points[i][1]), Drawn) << i;
    }
    ASSERT_EQ(scene.Objects().Count(), static_cast<std::int32_t>(points.size()));
    EXPECT_EQ(scene.Action().gesture.firstNewPart, 0);
    EXPECT_EQ(scene.Action().gesture.strokeCounter, static_cast<std::int32_t>(points.size()));

    std::vector<float> fractions;
    const std::vector<EngineRecordBuffer> replay =
        ReplayStroke(FreeStrokeBot, scene.view, start, points, fractions);
    ASSERT_EQ(replay.size(), points.size());
    for (std::size_t i = 0; i < replay.size(); ++i) {
        SCOPED_TRACE(i);
        const QMorvanObject* object = scene.Objects().At(static_cast<std::int32_t>(i));
        EXPECT_EQ(object->OwnerBot(), scene.bot);
        const std::uint8_t* got = object->GetPartRecord();
        std::array<std::uint8_t, EngineRecordBufferBytes> want = replay[i];
        const std::uint32_t bytes = BotPartRecordBytes(want);
        ASSERT_GT(bytes, 0u);
        ASSERT_EQ(PartRecordBytes(got), bytes);
        EXPECT_GE(LoadU32LE(got + PartRecordPartIdOffset), 32768u);
        want[PartRecordFlagsOffset] = PartFlagInserted;
        want[PartRecordTintOffset] = 3;
        StoreF32LE(want.data() + PartRecordFractionOffset, fractions[i]);
        SetFreshBotPartLooks(want.data());
        EXPECT_EQ(std::memcmp(got, want.data(), bytes), 0);
    }

    // Twelve steps grow; later drags fail and make nothing, and the stroke stays open.
    std::int32_t last = Drawn;
    for (std::int32_t i = 0; i < 12 && last == Drawn; ++i) last = scene.Drag(40 + i, 35);
    EXPECT_EQ(last, DrawFailed);
    const std::int32_t grown = scene.Objects().Count();
    EXPECT_EQ(scene.Drag(60, 40), DrawFailed);
    EXPECT_EQ(scene.Objects().Count(), grown);
    EXPECT_EQ(scene.Action().gesture.strokeOpen, 1);
}

// The view shows each part as it is drawn: after a stroke the picture is the one a full render
// of the scene gives, and it shows something.
TEST(BotDrawTool, TheViewShowsTheStrokesParts) {
    StrokeScene scene(FreeStrokeBot);
    scene.view.RedrawAll(false);
    scene.view.Redraw(true);
    const std::vector<std::uint32_t> empty = scene.pixels;
    ASSERT_EQ(scene.Press(20, 20), Drawn);
    for (std::int32_t i = 1; i < 6; ++i) ASSERT_EQ(scene.Drag(20 + 4 * i, 20 + i), Drawn);
    const std::vector<std::uint32_t> drawn = scene.pixels;
    EXPECT_NE(drawn, empty);
    scene.view.RedrawAll(false);
    scene.view.Redraw(true);
    EXPECT_EQ(drawn, scene.pixels);
}

// A bot chosen from its file gives the engine its values: the stroke then grows that bot, whose
// parts lie on a line along x, 1.5 apart (its one rule adds 1.5 to the seed's x each step).
TEST(BotDrawTool, ABotChosenFromItsFileIsTheBotDrawn) {
    ModellerScene scene;
    KVEvent select;
    select.type = EventSelectBot;
    select.text = (std::filesystem::path(ORBELLE_TEST_DATA_DIR) / "draw.kvtd").string();
    ASSERT_EQ(scene.Send(select), 0);
    ASSERT_NE(scene.document.CurrentBot(), nullptr);
    ASSERT_EQ(scene.Action().tools.CurrentTool(), 203);
    for (std::int32_t i = 0; i < 4; ++i) {
        KVEvent mouse;
        mouse.type = i == 0 ? EventButtonDown : EventDrag;
        mouse.mouseX = 20 + 3 * i;
        mouse.mouseY = 20;
        ASSERT_EQ(scene.Send(mouse), Drawn) << i;
    }
    const QMorvanObjects& objects = *scene.document.Objects();
    ASSERT_EQ(objects.Count(), 4);
    EXPECT_TRUE(scene.document.BotList()->Contains(scene.document.CurrentBot()));
    const Vec3 first = PartRecordPosition(objects.At(0)->GetPartRecord());
    for (std::int32_t i = 1; i < 4; ++i) {
        const Vec3 p = PartRecordPosition(objects.At(i)->GetPartRecord());
        EXPECT_FLOAT_EQ(static_cast<float>(p.x - first.x), 1.5f * static_cast<float>(i));
        EXPECT_EQ(p.y, first.y);
        EXPECT_EQ(p.z, first.z);
    }
}

// A drag draws only while a stroke is open, the bot draws (drawing state 2 or more) and its
// strokes start anywhere; a bot of drawing state 1 takes presses but makes no part; a bot that
// grows from seeds makes the press's part (from every seed point, nothing being under the
// press) and no part on drags.
TEST(BotDrawTool, DragsDrawOnlyInAnOpenFreeStroke) {
    {
        StrokeScene scene(FreeStrokeBot);
        EXPECT_EQ(scene.Drag(10, 10), 0);  // no stroke yet
        ASSERT_EQ(scene.Press(10, 10), Drawn);
        KVEvent command;
        command.type = 88;  // any command ends the stroke
        scene.Send(command);
        EXPECT_EQ(scene.Action().gesture.strokeOpen, 0);
        EXPECT_EQ(scene.Drag(12, 10), 0);
        EXPECT_EQ(scene.Objects().Count(), 1);
    }
    {
        // Moves 5 and 7 in a stroke make a part as a press does, each its own "Bot Draw"; the
        // last move (8) ends the stroke.
        StrokeScene scene(FreeStrokeBot);
        EXPECT_EQ(scene.Mouse(7, 10, 10), 0);  // no stroke yet
        ASSERT_EQ(scene.Press(10, 10), Drawn);
        const std::size_t steps = scene.document.OperationNames().size();
        EXPECT_EQ(scene.Mouse(5, 12, 10), Drawn);
        EXPECT_EQ(scene.Mouse(7, 14, 10), Drawn);
        EXPECT_EQ(scene.document.OperationNames().size(), steps + 2);
        EXPECT_EQ(scene.Mouse(8, 16, 10), 0);
        EXPECT_EQ(scene.Action().gesture.strokeOpen, 0);
        EXPECT_EQ(scene.Mouse(7, 18, 10), 0);
        EXPECT_EQ(scene.Objects().Count(), 3);
    }
    {
        StrokeScene scene(StateOneBot);
        EXPECT_EQ(scene.Press(10, 10), 0);
        EXPECT_EQ(scene.Drag(12, 10), 0);
        EXPECT_EQ(scene.Objects().Count(), 0);
        EXPECT_EQ(scene.LastStep(), "");
    }
    {
        StrokeScene scene(SeededStrokeBot);
        EXPECT_EQ(scene.Press(10, 10), Drawn);
        EXPECT_EQ(scene.LastStep(), "Bot Draw");
        EXPECT_EQ(scene.Drag(12, 10), 0);
        EXPECT_EQ(scene.Objects().Count(), 1);
    }
}

// A drawing step the engine refuses answers 32, makes nothing and leaves the stroke open: the
// next step that is allowed draws.
TEST(BotDrawTool, ARefusedStepLeavesTheStrokeOpen) {
    StrokeScene scene(FreeStrokeBot);
    ASSERT_EQ(scene.Press(10, 10), Drawn);
    scene.document.Engine()->drawAllowed = 0;
    EXPECT_EQ(scene.Drag(14, 10), DrawFailed);
    EXPECT_EQ(scene.Objects().Count(), 1);
    scene.document.Engine()->drawAllowed = 1;
    EXPECT_EQ(scene.Drag(18, 10), Drawn);
    EXPECT_EQ(scene.Objects().Count(), 2);
}

// A stroke's parts undo and redo as one step, byte for byte in the saved scene.
TEST(BotDrawTool, AStrokePassesTheUndoRoundTrip) {
    StrokeScene scene(FreeStrokeBot);
    scene.document.ClearUndoHistory();
    ExpectUndoRoundTrip(scene, [&] {
        EXPECT_EQ(scene.Press(20, 20), Drawn);
        EXPECT_EQ(scene.Drag(24, 21), Drawn);
        EXPECT_EQ(scene.Drag(28, 23), Drawn);
    });
    EXPECT_EQ(scene.LastStep(), "Bot Draw");
}

// ---- Sproutlings ----

constexpr std::uint32_t SproutColour = 0x44AA22;
constexpr std::int32_t SproutParts = 3;

// A Sproutling scene: a listed current bot (mode bits clear) and a record source standing in
// for the engine's update step: SproutParts spheres a growth, along x from the seed. The view
// casts no shadows: the shadow sphere is view state, measured from the scene each time the
// secondary view is made again, which undo leaves alone.
struct SproutScene : StrokeScene {
    SproutScene() : StrokeScene(0.0f) {
        view.viewSettings.shadowsOn = 0;
        Action().view = &view;
        Action().regeneration.botRecordSource = [this](std::uint8_t* record, std::int32_t step) {
            if (step == 0) made = 0;
            if (made == SproutParts) return -1;
            std::memset(record, 0, 84);
            StoreI32LE(record + PartRecordShapeTypeOffset, 1);
            StoreI32LE(record + PartRecordParamCountOffset, 1);
            StoreU32LE(record + PartRecordColourOffset, SproutColour);
            const Vec3 seed = document.Engine()->seedPos;
            PartRecordSetPosition(record, Vec3{seed.x + made, seed.y, seed.z});
            PartRecordSetParam(record, 0, 0.25f);
            ++made;
            return 0;
        };
    }

    // The bot grown at seed, its snapshot made current, no undo steps.
    void GrowAt(QToadObj& grown, const Vec3& seed) {
        grown.points = {seed};
        QToadObj* current = document.CurrentBot();
        document.SetCurrentBot(&grown);
        Action().RegenerateBot(true);
        document.SetCurrentBot(current);
        grown.UpdateCurrentSnapshot();
        document.ClearUndoHistory();
    }

    std::int32_t ObjectsOf(const QToadObj* owner) {
        std::int32_t n = 0;
        for (const QMorvanObject* object : Objects().Objects()) n += object->OwnerBot() == owner;
        return n;
    }

    std::int32_t made = 0;
};

// A listed bot without edits is made again where the press points: its old objects go, new
// ones grow at the press's start point alone, in "Re-create Sproutling objects"; the save,
// undo, redo round trip holds.
TEST(BotDrawTool, ASproutlingWithoutEditsIsMadeAgainAtThePress) {
    // The start: the surface point under the press, else the point at the measured depth.
    for (const auto& [x, y] : {std::array<std::int32_t, 2>{2, 2}, {32, 24}}) {
        SCOPED_TRACE(testing::Message() << x << ", " << y);
        SproutScene scene;
        scene.GrowAt(*scene.bot, Vec3{1.0, 0.0, 0.0});
        ASSERT_EQ(scene.ObjectsOf(scene.bot), SproutParts);
        ASSERT_EQ(scene.bot->History().size(), 1u);
        std::int32_t index = -1;
        Vec3 start{};
        Vec3 normal{};
        if (scene.view.PickAtPixel(1, x, y, index, start, normal)) {
            scene.view.TransformByInverseView(start);
        } else {
            start = WorldPointAtPixel(scene.view, x, y, MeasuredDepth(scene.view));
        }
        // The bindings are copied in: clang 14 captures no structured binding.
        ExpectUndoRoundTrip(scene, [&, x = x, y = y] { EXPECT_EQ(scene.Press(x, y), 0); });
        EXPECT_EQ(scene.LastStep(), "Re-create Sproutling objects");
        ASSERT_EQ(scene.bot->points.size(), 1u);
        EXPECT_EQ(scene.bot->points[0].x, start.x);
        EXPECT_EQ(scene.bot->points[0].y, start.y);
        EXPECT_EQ(scene.bot->points[0].z, start.z);
        EXPECT_EQ(scene.ObjectsOf(scene.bot), SproutParts);
        EXPECT_EQ(scene.document.CurrentBot(), scene.bot);
    }
}

// A listed bot with edits: a press makes a new Sproutling from it ("Create Sproutling"), the
// current bot, listed, at the press alone, the first bot's objects kept; with the modifier
// 0x80000 the bot itself takes one more seed ("Create New Sproutling Seed"). Both pass the
// round trip.
TEST(BotDrawTool, ASproutlingWithEditsGivesANewSproutlingOrANewSeed) {
    {
        SproutScene scene;
        scene.GrowAt(*scene.bot, Vec3{1.0, 0.0, 0.0});
        scene.bot->CommitSnapshot();
        ExpectUndoRoundTrip(scene, [&] { EXPECT_EQ(scene.Press(30, 20), 0); });
        EXPECT_EQ(scene.LastStep(), "Create Sproutling");
        QToadObj* made = scene.document.CurrentBot();
        ASSERT_NE(made, scene.bot);
        EXPECT_TRUE(scene.document.BotList()->Contains(made));
        EXPECT_EQ(made->points.size(), 1u);
        EXPECT_EQ(scene.ObjectsOf(scene.bot), SproutParts);
        EXPECT_EQ(scene.ObjectsOf(made), SproutParts);
    }
    {
        SproutScene scene;
        scene.GrowAt(*scene.bot, Vec3{1.0, 0.0, 0.0});
        scene.bot->CommitSnapshot();
        ExpectUndoRoundTrip(scene,
                            [&] { EXPECT_EQ(scene.Press(30, 20, ModifierSameSproutling), 0); });
        EXPECT_EQ(scene.LastStep(), "Create New Sproutling Seed");
        EXPECT_EQ(scene.document.CurrentBot(), scene.bot);
        EXPECT_EQ(scene.bot->points.size(), 2u);
        EXPECT_EQ(scene.ObjectsOf(scene.bot), 2 * SproutParts);
    }
}

// A bot the document does not list yet (one read from a bot file) joins the list as a new
// Sproutling, "Create Sproutling", and passes the round trip.
TEST(BotDrawTool, AnUnlistedBotBecomesANewSproutling) {
    SproutScene scene;
    auto loose = std::make_unique<QToadObj>(&scene.document);
    QToadObj* bot = loose.get();
    bot->name = "loose";
    scene.Action().loadedBots.push_back(std::move(loose));
    scene.document.SetCurrentBot(bot);
    scene.document.ClearUndoHistory();
    ExpectUndoRoundTrip(scene, [&] { EXPECT_EQ(scene.Press(30, 20), 0); });
    EXPECT_EQ(scene.LastStep(), "Create Sproutling");
    EXPECT_TRUE(scene.document.BotList()->Contains(bot));
    EXPECT_EQ(scene.ObjectsOf(bot), SproutParts);
}

// The seed points taken at the press go back into the objects that were there, whatever the
// growth did to them meanwhile; the snapshots hold one point an object, none past them.
TEST(BotDrawTool, TheObjectsSeedPointsComeBackAfterASproutlingIsMade) {
    SproutScene scene;
    QMorvanObject* other = scene.Objects().AddDefaultShape(1);
    other->seedPoint.x = 7.0f;
    other->seedPoint.variantLevel = 321;
    scene.GrowAt(*scene.bot, Vec3{1.0, 0.0, 0.0});
    const auto source = scene.Action().regeneration.botRecordSource;
    scene.Action().regeneration.botRecordSource = [&](std::uint8_t* record, std::int32_t step) {
        other->seedPoint.x = -1.0f;  // the growth leaves its mark on the object
        other->seedPoint.variantLevel = 0;
        return source(record, step);
    };
    EXPECT_EQ(scene.Press(30, 20), 0);
    EXPECT_EQ(other->seedPoint.x, 7.0f);
    EXPECT_EQ(other->seedPoint.variantLevel, 321);
    const SeedPointArray& snapshots = scene.Action().gesture.partSnapshots;
    ASSERT_EQ(snapshots.Count(), 1u + SproutParts);  // the other object and the bot's old parts
    ASSERT_NE(snapshots.At(0), nullptr);
    EXPECT_EQ(snapshots.At(0)->x, 7.0f);
    EXPECT_EQ(snapshots.At(snapshots.Count()), nullptr);
}

// A press on a Sproutling in a morph chain is refused before anything changes.
TEST(BotDrawTool, APressOnASproutlingInAMorphChainChangesNothing) {
    SproutScene scene;
    scene.GrowAt(*scene.bot, Vec3{1.0, 0.0, 0.0});
    scene.bot->morphHead = 1;
    EXPECT_EQ(scene.Press(30, 20), ToolBotRefused);
    EXPECT_EQ(scene.LastStep(), "");
    EXPECT_EQ(scene.bot->points.size(), 1u);
    scene.bot->morphHead = 0;
}

// A press of a hand-drawn bot on a part hands the engine the part's id and, as its pivot block,
// the point under the press and the surface's normal there, in world space: on a ball they lie
// on the ball's surface and the normal points out from its centre along the radius. A press
// that hits nothing leaves the engine without an attachment.
TEST(BotDrawTool, APressOnAPartHandsTheEngineTheHitPointAndNormal) {
    StrokeScene scene(StateOneBot);
    const Vec3 centre{0.3, -0.2, 0.1};
    constexpr double Radius = 0.6;
    QMorvanObject* ball =
        scene.Objects().AddShapeType1(Radius, ColourFromBytes(200, 200, 200), centre);
    scene.view.RedrawAll(false);
    // The pixels of the ball's row through the view's centre; the press goes to the one a third
    // of the way in from the ball's right edge, where the surface leans away from the view.
    const std::int32_t y = 24;
    std::vector<std::int32_t> hits;
    for (std::int32_t x = 0; x < 64; ++x) {
        std::int32_t index = -1;
        Vec3 point{};
        Vec3 normal{};
        if (scene.view.PickAtPixel(1, x, y, index, point, normal) && index == ball->Index()) {
            hits.push_back(x);
        }
    }
    ASSERT_GE(hits.size(), 6u);
    const std::int32_t x = hits[hits.size() - 1 - hits.size() / 3];

    ASSERT_EQ(scene.Press(x, y), 0);
    const SproutlingEngine& engine = *scene.document.Engine();
    EXPECT_EQ(engine.attachedPartId, LoadU32LE(ball->GetPartRecord() + PartRecordPartIdOffset));
    const Vec3 point{engine.pivotBlock[0], engine.pivotBlock[1], engine.pivotBlock[2]};
    const Vec3 normal{engine.pivotBlock[3], engine.pivotBlock[4], engine.pivotBlock[5]};
    Vec3 radial = Vec3Sub(point, centre);
    EXPECT_NEAR(Vec3Length(radial), Radius, 0.02 * Radius);
    Vec3Normalize(radial);
    EXPECT_NEAR(Vec3Length(normal), 1.0, 1e-5);
    EXPECT_GT(Vec3Dot(normal, radial), 0.995);
    // Off the ball's centre line: the normal has turned away from the view's axis.
    EXPECT_GT(std::abs(radial.x), 0.2);

    ASSERT_EQ(scene.Press(2, 2), 0);
    EXPECT_EQ(engine.attachedPartId, 0u);
    for (const float value : engine.pivotBlock) EXPECT_EQ(value, 0.0f);
}

}  // namespace
