// Regeneration of the current bot, with the part records handed to each growth by a stand-in
// record source: one generator draw per call, as an engine step makes, then a sphere record.

#include "bots/sproutling_engine.h"
#include "core/byte_order.h"
#include "core/colour.h"
#include "core/crt_random.h"
#include "geometry/part_block.h"
#include "geometry/part_record.h"
#include "geometry/scene_geometry.h"
#include "model/q_document_base.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_object_list.h"
#include "model/q_morvan_objects.h"
#include "model/q_toad_obj.h"
#include "model/q_toad_obj_list.h"
#include "model/scene_object_test_support.h"
#include "modeller/q_kv_action.h"
#include "scenefile/bot_file.h"
#include "support/generator_sequence.h"
#include "support/test_paths.h"
#include "undo_round_trip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using modeller_test::ModellerScene;

constexpr std::uint32_t StubColour = 0x336699;

// A scene with a current bot and a record source that gives `records` spheres per growth
// (radius `radius`, at x = 0, 1, 2, ... from the engine's seed position, in `branch`), each
// after one draw, and keeps what it saw.
struct RegenScene : ModellerScene {
    QToadObj* bot = nullptr;
    std::int32_t records = 5;
    float radius = 0.5f;
    std::int32_t params = 1;
    std::int32_t branch = 0;
    std::vector<std::int32_t> steps;
    std::vector<int> firstDraws;
    std::vector<Vec3> seedPositions;

    RegenScene() {
        auto owned = std::make_unique<QToadObj>(&document);
        bot = owned.get();
        document.BotList()->AddBot(std::move(owned), true);
        document.SetCurrentBot(bot);
        bot->points = {Vec3{0, 0, 0}};
        Action().view = &view;
        std::int32_t made = 0;
        Action().regeneration.botRecordSource =
            [this, made](std::uint8_t* record, std::int32_t step) mutable -> std::int32_t {
            steps.push_back(step);
            const int draw = CrtRand();
            if (step == 0) {
                made = 0;
                firstDraws.push_back(draw);
                seedPositions.push_back(document.Engine()->seedPos);
            }
            if (made == records) return -1;
            std::memset(record, 0, 84);
            StoreI32LE(record + PartRecordShapeTypeOffset, 1);
            StoreI32LE(record + PartRecordParamCountOffset, params);
            StoreI32LE(record + PartRecordPartIdOffset, branch);
            StoreU32LE(record + PartRecordColourOffset, StubColour);
            const Vec3 seed = document.Engine()->seedPos;
            PartRecordSetPosition(record, Vec3{seed.x + made, seed.y, seed.z});
            for (std::int32_t k = 0; k < params; ++k) PartRecordSetParam(record, k, radius);
            ++made;
            return 0;
        };
    }

    QMorvanObjects& Objects() { return *document.Objects(); }

    std::vector<std::uint8_t> Block() {
        const std::uint8_t* block = Objects().Block();
        return std::vector<std::uint8_t>(block,
                                         block + PartBlockHeaderBytes + Objects().RecordBytes());
    }
};

// A full pass: one record per engine step, each with the regeneration's bytes, record i's
// fraction the (2i + 2)-th value of the sequence (the step's draw, then the record's), bound
// to a new object of the bot; an object in front of the bot's stays; the geometry holds every
// part. A second pass gives the same block and replaces the bot's objects.
TEST(BotRegeneration, FullPassMakesOneObjectPerRecord) {
    RegenScene scene;
    QMorvanObject* other = scene.Objects().AddDefaultShape(1);
    scene.bot->tint = 9;
    scene.bot->origin = Vec3{1, 2, 3};
    EXPECT_EQ(scene.Action().RegenerateBot(true), 0);
    EXPECT_EQ(scene.steps, (std::vector<std::int32_t>{0, 2, 20, 20, 20, 20}));
    ASSERT_EQ(scene.Objects().Count(), 6);
    EXPECT_EQ(scene.Objects().At(0), other);
    EXPECT_EQ(scene.Action().regeneration.firstBotObject, 1);
    const Colour colour = ColourFromRgb24(StubColour);
    for (std::int32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const QMorvanObject* object = scene.Objects().At(i + 1);
        const std::uint8_t* record = object->GetPartRecord();
        EXPECT_EQ(LoadF32LE(record + PartRecordFractionOffset),
                  static_cast<float>(GeneratorValueAfterSeed(2 * i + 2) / 32767.0));
        EXPECT_EQ(LoadU32LE(record + PartRecordGlowColourOffset), 0xFFFFFFu);
        EXPECT_EQ(LoadF32LE(record + PartRecordGlowIntensityOffset), 1.0f);
        EXPECT_EQ(LoadU32LE(record + PartRecordDerivedColourOffset), PackRgbHalfContrast(colour));
        EXPECT_EQ(record[PartRecordTintOffset], 9);
        EXPECT_EQ(object->OwnerBot(), scene.bot);
        EXPECT_EQ(object->inMorphChain, 0);
        EXPECT_DOUBLE_EQ(object->botOffset.x, 1.0 - i);
        EXPECT_DOUBLE_EQ(object->botOffset.y, 2.0);
    }
    EXPECT_EQ(scene.document.Geometry()->PartCount(), 6);
    scene_test::ExpectBlockMatchesObjects(scene.Objects());

    const std::vector<std::uint8_t> first = scene.Block();
    EXPECT_EQ(scene.Action().RegenerateBot(true), 0);
    EXPECT_EQ(scene.Objects().Count(), 6);
    EXPECT_EQ(scene.Block(), first);
}

// Each seed position starts its growth from seed 1, with the engine's seed position set;
// a bot in a morph chain grows once at the origin, its objects marked; a bot whose mode
// bits 0 or 1 are set, or whose pending work regeneration may not do, changes nothing.
TEST(BotRegeneration, SeedPositionsChainsAndRefusals) {
    RegenScene scene;
    scene.bot->points = {Vec3{0, 0, 0}, Vec3{0, 10, 0}};
    scene.Action().RegenerateBot(true);
    EXPECT_EQ(scene.firstDraws, (std::vector<int>{41, 41}));
    ASSERT_EQ(scene.seedPositions.size(), 2u);
    EXPECT_DOUBLE_EQ(scene.seedPositions[1].y, 10.0);
    EXPECT_EQ(scene.Objects().Count(), 10);

    scene.bot->morphHead = 1;
    scene.seedPositions.clear();
    scene.Action().RegenerateBot(true);
    ASSERT_EQ(scene.seedPositions.size(), 1u);
    EXPECT_DOUBLE_EQ(scene.seedPositions[0].y, 0.0);
    ASSERT_EQ(scene.Objects().Count(), 5);
    EXPECT_EQ(scene.Objects().At(0)->inMorphChain, 1);

    const std::vector<std::uint8_t> before = scene.Block();
    scene.steps.clear();
    scene.bot->bt[0] = 2.0f;
    EXPECT_EQ(scene.Action().RegenerateBot(true), 0);
    scene.bot->bt[0] = 0.0f;
    scene.bot->regenLevel = 1;
    EXPECT_EQ(scene.Action().RegenerateBot(true), 0);
    EXPECT_TRUE(scene.steps.empty());
    EXPECT_EQ(scene.Block(), before);
    scene.Action().regeneration.regenerationAllowed = 1;
    scene.Action().RegenerateBot(true);
    EXPECT_FALSE(scene.steps.empty());
}

// A rebinding pass keeps the bot's objects and binds them to fresh records; more records
// than objects give new objects, fewer purge the unbound ones; the block always describes
// exactly the objects. A bot without objects runs a full pass instead. The engine's copies of
// every object's record (a user object is chosen) are taken while the bot's objects wait for
// their records, and read none of the cut block's old bytes.
TEST(BotRegeneration, RebindingKeepsObjectIdentities) {
    RegenScene scene;
    QMorvanObject* user = scene.Objects().AddDefaultShape(1);
    scene.document.UserObjects().Add(user);
    scene.bot->objSource = 1;
    scene.Action().RegenerateBot(false);  // no objects yet: a full pass
    ASSERT_EQ(scene.Objects().Count(), 6);
    const std::vector<QMorvanObject*> kept = scene.Objects().Objects();

    scene.radius = 0.75f;
    scene.records = 7;
    scene.Action().RegenerateBot(false);
    ASSERT_EQ(scene.Objects().Count(), 8);
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(scene.Objects().At(i), kept[i]);
    for (std::int32_t i = 1; i < 8; ++i) {
        EXPECT_EQ(PartRecordParam(scene.Objects().At(i)->GetPartRecord(), 0), 0.75f);
        EXPECT_EQ(scene.Objects().At(i)->OwnerBot(), scene.bot);
    }
    scene_test::ExpectBlockMatchesObjects(scene.Objects());

    scene.records = 3;
    scene.bot->points = {Vec3{0, 0, 0}, Vec3{0, 5, 0}};
    scene.Action().RegenerateBot(false);
    ASSERT_EQ(scene.Objects().Count(), 7);
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(scene.Objects().At(i), kept[i]);
    EXPECT_NEAR(PartRecordPosition(scene.Objects().At(4)->GetPartRecord()).y, 5.0, 1e-6);
    scene_test::ExpectBlockMatchesObjects(scene.Objects());
    EXPECT_EQ(scene.document.Geometry()->PartCount(), 7);
    EXPECT_FALSE(scene.document.Engine()->userPartRecords.empty());
}

// A rewriting pass changes the records in place and draws nothing itself, stopping at the
// bot's last object however many records the engine would give.
TEST(BotRegeneration, RewritingPassStopsAtTheLastObject) {
    RegenScene scene;
    scene.Action().RegenerateBot(true);
    const std::vector<QMorvanObject*> kept = scene.Objects().Objects();
    scene.records = 9;
    scene.radius = 0.25f;
    scene.steps.clear();
    CrtSrand(7);
    std::int32_t index = scene.Action().regeneration.firstBotObject;
    scene.Action().GrowBotAt(&index, false, false, Vec3{});
    EXPECT_EQ(index, 5);
    EXPECT_EQ(scene.steps.size(), 5u);
    EXPECT_EQ(CrtRand(), GeneratorValueAfterSeed(5 + 1));
    ASSERT_EQ(scene.Objects().Count(), 5);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(scene.Objects().At(i), kept[i]);
        EXPECT_EQ(PartRecordParam(kept[i]->GetPartRecord(), 0), 0.25f);
    }
}

// A record rewritten in place must keep its size: when the bot's records have grown (a
// shape with more parameters), the rewriting pass runs again as a full one, so the block
// stays whole and every object holds the new record.
TEST(BotRegeneration, RecordsThatChangedSizeAreGrownAnew) {
    RegenScene scene;
    scene.Action().RegenerateBot(true);
    scene.params = 3;
    scene.radius = 0.25f;
    EXPECT_EQ(scene.Action().RegenerateBot(false), 0);
    ASSERT_EQ(scene.Objects().Count(), 5);
    for (QMorvanObject* object : scene.Objects().Objects()) {
        EXPECT_EQ(PartRecordParamCount(object->GetPartRecord()), 3);
        EXPECT_EQ(PartRecordParam(object->GetPartRecord(), 2), 0.25f);
    }
    EXPECT_EQ(scene.Objects().RecordBytes(), 5u * (PartRecordFixedBytes + 12));
    scene_test::ExpectBlockMatchesObjects(scene.Objects());
    EXPECT_EQ(scene.document.Geometry()->PartCount(), 5);
}

// With the identity matrix the growth places nothing and leaves each object's history as
// the insertion made it; another matrix places every part and records that placement as
// the object's one undo chunk.
TEST(BotRegeneration, MatrixPlacesPartsAndRecordsUndoChunks) {
    RegenScene scene;
    scene.Action().RegenerateBot(true);
    for (QMorvanObject* object : scene.Objects().Objects()) {
        ASSERT_EQ(object->HistorySize(), 1);
        EXPECT_DOUBLE_EQ(object->GetCurrentUndoChunk()->position.y, 0.0);
    }
    scene.bot->matrix = MakeIdentity();
    scene.bot->matrix.m[7] = 4.0;  // a move along y
    scene.Action().RegenerateBot(true);
    for (QMorvanObject* object : scene.Objects().Objects()) {
        EXPECT_NEAR(PartRecordPosition(object->GetPartRecord()).y, 4.0, 1e-6);
        ASSERT_EQ(object->HistorySize(), 1);
        EXPECT_NEAR(object->GetCurrentUndoChunk()->position.y, 4.0, 1e-6);
    }
}

}  // namespace

namespace {

// A duct value makes even a pass that was not asked to be full replace the grown parts by
// the duct's joints and segments, which continue the sequence; the result repeats exactly.
TEST(BotRegeneration, DuctValueRunsTheDuctGenerator) {
    RegenScene scene;
    scene.records = 10;
    scene.branch = 40000;
    scene.bot->settingA = 2;
    scene.bot->settingB = 1;
    EXPECT_EQ(scene.Action().RegenerateBot(false), 0);
    std::vector<ShapeType> types;
    for (QMorvanObject* object : scene.Objects().Objects()) {
        types.push_back(PartRecordShapeType(object->GetPartRecord()));
        EXPECT_EQ(object->OwnerBot(), scene.bot);
    }
    const std::vector<ShapeType> want{
        ShapeType::CornerRod,       ShapeType::CornerRod,       ShapeType::CornerRod,
        ShapeType::CornerRod,       ShapeType::PlacedEllipsoid, ShapeType::PlacedEllipsoid,
        ShapeType::PlacedEllipsoid, ShapeType::PlacedEllipsoid, ShapeType::PlacedEllipsoid};
    EXPECT_EQ(types, want);
    EXPECT_EQ(scene.document.Geometry()->PartCount(), 9);
    // The joints' fractions continue the growth's sequence: 11 engine steps and 10 record
    // draws come first.
    EXPECT_EQ(LoadF32LE(scene.Objects().At(0)->GetPartRecord() + PartRecordFractionOffset),
              static_cast<float>(GeneratorValueAfterSeed(22) / 32767.0));
    const std::vector<std::uint8_t> first = scene.Block();
    scene.Action().RegenerateBot(false);
    EXPECT_EQ(scene.Block(), first);
}

}  // namespace

namespace {

// Without a record source the growth takes its records from the engine's update step: the
// line bot (one sphere a step, 1.5 apart along x, 12 steps) grows its twelve parts at each
// seed point, each growth from seed 1, record i's fraction the (2i + 2)-th value of the
// sequence (the step's phase draw, then the record's).
TEST(BotRegeneration, GrowsTheBotThroughTheUpdateStep) {
    ModellerScene scene;
    std::string failure;
    std::unique_ptr<QToadObj> loaded =
        LoadBotFile(scene.document,
                    std::string(ORBELLE_PROJECT_DIR) + "/tests/data/bots/grow/line.kvtd", &failure);
    ASSERT_TRUE(loaded) << failure;
    QToadObj* bot = loaded.get();
    scene.document.BotList()->AddBot(std::move(loaded), true);
    scene.document.SetCurrentBot(bot);
    bot->LoadIntoEngine();
    bot->points = {Vec3{0, 0, 0}, Vec3{0, 3, 0}};
    scene.Action().view = &scene.view;
    ASSERT_EQ(scene.Action().RegenerateBot(true), 0);

    const QMorvanObjects& objects = *scene.document.Objects();
    ASSERT_EQ(objects.Count(), 24);
    for (std::int32_t i = 0; i < 24; ++i) {
        SCOPED_TRACE(i);
        const std::uint8_t* record = objects.At(i)->GetPartRecord();
        const std::int32_t step = i % 12;
        const Vec3 position = PartRecordPosition(record);
        EXPECT_NEAR(position.x, 1.5 * (step + 1), 1e-5);
        EXPECT_NEAR(position.y, i < 12 ? 0.0 : 3.0, 1e-5);
        EXPECT_EQ(LoadF32LE(record + PartRecordFractionOffset),
                  static_cast<float>(GeneratorValueAfterSeed(2 * step + 2) / 32767.0));
        EXPECT_EQ(objects.At(i)->OwnerBot(), bot);
    }
    scene_test::ExpectBlockMatchesObjects(objects);
    EXPECT_EQ(scene.document.Geometry()->PartCount(), 24);
}

}  // namespace
