// Branch ids of a grown bot and the ducts the regeneration builds along them: a mirrored bot
// (the mirror fixture: one part a step along x, 12 steps, each with its copy reflected in x)
// grown at two seed positions with mode-word bit 5, so that its parts carry branch ids.

#include "bots/sproutling_engine.h"
#include "core/byte_order.h"
#include "geometry/part_record.h"
#include "geometry/scene_geometry.h"
#include "model/q_document_base.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_toad_obj.h"
#include "model/q_toad_obj_list.h"
#include "modeller/q_kv_action.h"
#include "scenefile/bot_file.h"
#include "support/test_paths.h"
#include "undo_round_trip.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace branch_ids_test {

using modeller_test::ModellerScene;

constexpr std::int32_t Steps = 12;
constexpr double SeedY = 3.0;

// The mirror fixture as the current bot, its parts carrying branch ids, grown at (0, 0, 0)
// and (0, 3, 0).
struct MirroredBot : ModellerScene {
    QToadObj* bot = nullptr;

    MirroredBot() {
        std::string failure;
        std::string path = ORBELLE_PROJECT_DIR;
        path += "/tests/data/bots/grow/mirror.kvtd";
        std::unique_ptr<QToadObj> loaded = LoadBotFile(document, path, &failure);
        EXPECT_TRUE(loaded) << failure;
        bot = loaded.get();
        document.BotList()->AddBot(std::move(loaded), true);
        document.SetCurrentBot(bot);
        bot->bt[0] = 32.0f;  // mode-word bit 5: the parts carry their branch ids
        bot->LoadIntoEngine();
        bot->points = {Vec3{0, 0, 0}, Vec3{0, SeedY, 0}};
        Action().view = &view;
    }

    // The bot's objects by the id in their records.
    std::map<std::int32_t, std::vector<const QMorvanObject*>> ByBranch() const {
        std::map<std::int32_t, std::vector<const QMorvanObject*>> branches;
        for (const QMorvanObject* object : document.Objects()->Objects()) {
            EXPECT_EQ(object->OwnerBot(), bot);
            branches[LoadI32LE(object->GetPartRecord() + PartRecordPartIdOffset)].push_back(object);
        }
        return branches;
    }
};

// Which arm and seed a point belongs to: the side of the mirror plane x = 0 and the seed's y.
std::pair<int, int> ArmOf(const Vec3& p) { return {p.x < 0 ? -1 : 1, p.y > SeedY / 2 ? 1 : 0}; }

// Without a duct value the grown records fall into one branch per seed position and mirror
// arm: the records of one id all lie on one side of the mirror plane at one seed's height,
// twelve of them, one a step (x = 1.5, 3, ... 18 from the plane), and no two branches share
// an arm. A second regeneration gives the same ids.
TEST(BotBranchIds, EachSeedPositionAndMirrorArmIsABranchOfItsOwn) {
    MirroredBot scene;
    ASSERT_EQ(scene.Action().RegenerateBot(true), 0);
    ASSERT_EQ(scene.document.Objects()->Count(), 2 * 2 * Steps);
    const auto branches = scene.ByBranch();
    ASSERT_EQ(branches.size(), 4u);
    std::set<std::pair<int, int>> arms;
    for (const auto& [id, objects] : branches) {
        SCOPED_TRACE(id);
        EXPECT_GT(id, 32767);
        ASSERT_EQ(objects.size(), static_cast<std::size_t>(Steps));
        const auto arm = ArmOf(PartRecordPosition(objects.front()->GetPartRecord()));
        EXPECT_TRUE(arms.insert(arm).second);
        for (std::size_t k = 0; k < objects.size(); ++k) {
            const Vec3 p = PartRecordPosition(objects[k]->GetPartRecord());
            EXPECT_EQ(ArmOf(p), arm) << k;
            EXPECT_NEAR(std::abs(p.x), 1.5 * static_cast<double>(k + 1), 1e-5) << k;
        }
    }
    std::vector<std::int32_t> ids;
    for (const auto& entry : branches) ids.push_back(entry.first);
    ASSERT_EQ(scene.Action().RegenerateBot(true), 0);
    std::vector<std::int32_t> again;
    for (const auto& entry : scene.ByBranch()) again.push_back(entry.first);
    EXPECT_EQ(again, ids);
}

// The kept nodes of a straight branch of n nodes at stride s: node i is kept when it is the
// last, or lies before n - s at a multiple of s.
std::int32_t KeptNodes(std::int32_t n, std::int32_t s) {
    std::int32_t kept = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        if (i == n - 1 || (i < n - s && i % s == 0)) ++kept;
    }
    return kept;
}

// With a duct value each branch becomes one duct: the grown parts are gone, and every id the
// growth handed out carries joints and segments at its own seed's height, its joints on its
// own side of the mirror plane (the cap before the first joint may reach across: the path's
// start is pushed outward by half a part's size). Each branch is a straight run of twelve
// parts, so its path keeps the nodes of the first stride that is smooth (the segment count,
// 4); a joint sits on each piece between two kept nodes, and the segments are one flange per
// joint and the cap before the first.
TEST(BotBranchIds, AMirroredBotWithADuctValueGrowsOneDuctPerBranch) {
    MirroredBot scene;
    ASSERT_EQ(scene.Action().RegenerateBot(true), 0);
    std::map<std::int32_t, std::pair<int, int>> grownArms;
    for (const auto& [id, objects] : scene.ByBranch()) {
        grownArms[id] = ArmOf(PartRecordPosition(objects.front()->GetPartRecord()));
    }
    ASSERT_EQ(grownArms.size(), 4u);

    constexpr std::int32_t Stride = 4;
    scene.bot->settingA = Stride;
    scene.bot->settingB = 1;
    ASSERT_EQ(scene.Action().RegenerateBot(false), 0);
    const auto ducts = scene.ByBranch();
    ASSERT_EQ(ducts.size(), grownArms.size());
    const std::int32_t joints = KeptNodes(Steps, Stride) - 1;
    for (const auto& [id, objects] : ducts) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(grownArms.contains(id));
        std::int32_t jointCount = 0;
        std::int32_t segmentCount = 0;
        for (const QMorvanObject* object : objects) {
            const ShapeType type = PartRecordShapeType(object->GetPartRecord());
            const auto arm = ArmOf(object->GetCentre());
            EXPECT_EQ(arm.second, grownArms[id].second);
            if (type == ShapeType::CornerRod) {
                ++jointCount;
                EXPECT_EQ(arm.first, grownArms[id].first);
            } else {
                ++segmentCount;
                EXPECT_EQ(static_cast<std::int32_t>(type), 28);
            }
        }
        EXPECT_EQ(jointCount, joints);
        EXPECT_EQ(segmentCount, joints + 1);
    }
    EXPECT_EQ(scene.document.Geometry()->PartCount(), scene.document.Objects()->Count());
}

}  // namespace branch_ids_test
