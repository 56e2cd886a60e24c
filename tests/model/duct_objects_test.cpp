#include "model/duct_objects.h"

#include "core/byte_order.h"
#include "core/crt_random.h"
#include "geometry/part_record.h"
#include "geometry/scene_geometry.h"
#include "model/q_document_base.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_toad_obj.h"
#include "model/q_toad_obj_list.h"
#include "scene_object_test_support.h"
#include "support/generator_sequence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using scene_test::ExpectBlockMatchesObjects;
using scene_test::SceneFixture;

struct DuctScene : SceneFixture {
    QToadObj* bot = nullptr;

    DuctScene() {
        auto owned = std::make_unique<QToadObj>(&*document);
        bot = owned.get();
        document->BotList()->AddBot(std::move(owned), true);
    }

    // A grown sphere of the bot at position, in the branch.
    QMorvanObject* Grow(const Vec3& position, std::int32_t branch, double radius = 0.4) {
        QMorvanObject* object =
            objects().AddShapeType1(radius, ColourFromBytes(200, 100, 50), position);
        StoreI32LE(object->GetPartRecord() + PartRecordPartIdOffset, branch);
        object->SetOwnerBot(bot);
        return object;
    }

    // count spheres along the x axis from x0, one apart.
    void GrowLine(std::int32_t count, std::int32_t branch, double y = 0.0) {
        for (std::int32_t i = 0; i < count; ++i) Grow(Vec3{static_cast<double>(i), y, 0}, branch);
    }

    std::vector<ShapeType> Types(std::int32_t from) {
        std::vector<ShapeType> types;
        for (std::int32_t i = from; i < objects().Count(); ++i) {
            types.push_back(PartRecordShapeType(objects().At(i)->GetPartRecord()));
        }
        return types;
    }
};

// Ten spheres on a line with segment count 2 keep nodes 0, 2, 4, 6 and 9: four joints, then
// the cap and a flange per joint (duct value 1) or the measured pieces (duct value 2). They
// take the grown parts' place, belong to the bot, carry its tint and the branch id, and the
// objects in front of the bot's stay as they were. One number is drawn per builder call.
TEST(DuctObjects, BranchBecomesJointsAndSegments) {
    for (const std::int32_t ductValue : {1, 2}) {
        DuctScene scene;
        QMorvanObject* before = scene.objects().AddShapeType1(1.0, ColourFromBytes(1, 2, 3), {});
        scene.GrowLine(10, 40000);
        scene.bot->settingA = 2;
        scene.bot->settingB = ductValue;
        scene.bot->tint = 7;
        CrtSrand(1);
        GenerateBotObjects(&*scene.document, 1, scene.bot, true);
        EXPECT_EQ(CrtRand(), GeneratorValueAfterSeed(4 + 5 + 1));
        const ShapeType segment =
            ductValue == 2 ? ShapeType::PlacedSolid : ShapeType::PlacedEllipsoid;
        const std::vector<ShapeType> want{ShapeType::CornerRod,
                                          ShapeType::CornerRod,
                                          ShapeType::CornerRod,
                                          ShapeType::CornerRod,
                                          segment,
                                          segment,
                                          segment,
                                          segment,
                                          segment};
        EXPECT_EQ(scene.Types(1), want);
        EXPECT_EQ(scene.objects().At(0), before);
        for (std::int32_t i = 1; i < scene.objects().Count(); ++i) {
            const QMorvanObject* object = scene.objects().At(i);
            const std::uint8_t* record = object->GetPartRecord();
            EXPECT_EQ(object->OwnerBot(), scene.bot);
            EXPECT_EQ(record[PartRecordTintOffset], 7);
            EXPECT_EQ(LoadI32LE(record + PartRecordPartIdOffset), 40000);
            EXPECT_EQ(object->inMorphChain, 0);
        }
        // Every joint and segment built into the scene geometry.
        EXPECT_EQ(scene.geometry().PartCount(), scene.objects().Count());
        ExpectBlockMatchesObjects(scene.objects());
    }
}

// A bot grown at two seeds, two branches of ten balls each whose radii change along the
// branch: with segment count 2 each branch keeps nodes 0, 2, 4, 6 and 9 and makes four joints,
// joint k starting at node 2k. A ball's size is half the sum of its second and third
// half-extents, its radius; the joint carries that size, a third of it, and the size value
// (their sum halved, or divided by 6 with duct value 2).
TEST(DuctObjects, JointsCarryTheSizeOfTheirNodeAndAThirdOfIt) {
    const auto radius = [](std::int32_t seed, std::int32_t i) {
        return seed == 0 ? 0.3 + 0.02 * i : 0.5 - 0.03 * i;
    };
    for (const std::int32_t ductValue : {1, 2}) {
        SCOPED_TRACE(ductValue);
        DuctScene scene;
        for (std::int32_t seed = 0; seed < 2; ++seed) {
            for (std::int32_t i = 0; i < 10; ++i) {
                scene.Grow(Vec3{static_cast<double>(i), 5.0 * seed, 0}, 40000 + seed,
                           radius(seed, i));
            }
        }
        scene.bot->settingA = 2;
        scene.bot->settingB = ductValue;
        GenerateBotObjects(&*scene.document, 0, scene.bot, true);
        // Per branch: four joints, then a cap and a segment per joint.
        ASSERT_EQ(scene.objects().Count(), 2 * 9);
        for (std::int32_t seed = 0; seed < 2; ++seed) {
            for (std::int32_t k = 0; k < 4; ++k) {
                SCOPED_TRACE(testing::Message() << "seed " << seed << " joint " << k);
                const std::uint8_t* joint = scene.objects().At(9 * seed + k)->GetPartRecord();
                ASSERT_EQ(PartRecordShapeType(joint), ShapeType::CornerRod);
                const double size = radius(seed, 2 * k);
                const double third = size / 3.0;
                const double value = ductValue == 2 ? (size + third) / 6.0 : (size + third) * 0.5;
                EXPECT_NEAR(PartRecordParam(joint, 16), size, 1e-6);
                EXPECT_NEAR(PartRecordParam(joint, 17), third, 1e-6);
                EXPECT_NEAR(PartRecordParam(joint, 18), value, 1e-6);
            }
        }
    }
}

// Branches are laid in ascending id, whatever order their parts grew in; parts without a
// branch id above 32767, of another owner, or with a first parameter of 0 make no node, and
// the bot's parts go all the same. A bot none of whose parts has a branch id shows nothing.
TEST(DuctObjects, BranchesInIdOrderAndPartsThatMakeNoNode) {
    DuctScene scene;
    for (std::int32_t i = 0; i < 4; ++i) {
        scene.Grow(Vec3{static_cast<double>(i), 5, 0}, 40002);
        scene.Grow(Vec3{static_cast<double>(i), 0, 0}, 40001);
    }
    scene.Grow(Vec3{9, 9, 9}, 100);
    QMorvanObject* stranger = scene.objects().AddShapeType1(1.0, ColourFromBytes(1, 2, 3), {});
    StoreI32LE(stranger->GetPartRecord() + PartRecordPartIdOffset, 40000);
    scene.bot->settingA = 3;
    scene.bot->settingB = 1;
    GenerateBotObjects(&*scene.document, 0, scene.bot, true);
    // Each branch: stride 3 keeps nodes 0 and 3, one joint, a cap and a flange.
    ASSERT_EQ(scene.objects().Count(), 6);
    EXPECT_NEAR(PartRecordParamVec3(scene.objects().At(0)->GetPartRecord(), 3).y, 0.0, 1e-6);
    EXPECT_NEAR(PartRecordParamVec3(scene.objects().At(3)->GetPartRecord(), 3).y, 5.0, 1e-6);
    EXPECT_EQ(LoadI32LE(scene.objects().At(5)->GetPartRecord() + PartRecordPartIdOffset), 40002);

    DuctScene plain;
    plain.Grow(Vec3{0, 0, 0}, 0);
    plain.Grow(Vec3{1, 0, 0}, 32767);
    GenerateBotObjects(&*plain.document, 0, plain.bot, true);
    EXPECT_EQ(plain.objects().Count(), 0);
    EXPECT_EQ(plain.geometry().PartCount(), 0);
}

// A segment count ("Duct" p) of 0 or -5 fails the branch's path at once: each node's joint
// call draws and makes nothing, and the call ends. A count of 1 has no colour partners, so
// each node takes its own colour (no negative partner offset).
TEST(DuctObjects, SegmentCountsBelowTwo) {
    for (const std::int32_t count : {0, -5}) {
        DuctScene scene;
        scene.GrowLine(50, 40000);
        scene.bot->settingA = count;
        scene.bot->settingB = 1;
        CrtSrand(1);
        GenerateBotObjects(&*scene.document, 0, scene.bot, true);
        EXPECT_EQ(scene.objects().Count(), 0) << count;
        EXPECT_EQ(CrtRand(), GeneratorValueAfterSeed(50 + 1)) << count;
    }
    DuctScene scene;
    scene.GrowLine(3, 40000);
    scene.objects().At(1)->SetColor(0, 0, 255);
    scene.bot->settingA = 1;
    scene.bot->settingB = 1;
    GenerateBotObjects(&*scene.document, 0, scene.bot, true);
    ASSERT_EQ(scene.Types(0).front(), ShapeType::CornerRod);
    EXPECT_EQ(LoadU32LE(scene.objects().At(1)->GetPartRecord() + PartRecordColourOffset),
              0x0000FFu);
}

}  // namespace
