// The selection, object and group commands through the event entry: colour and glow values
// over the selection, glow and tint switches, selecting, groups, and bringing objects back to
// no rotation or to the origin, with their undo steps.

#include "modeller/object_commands.h"

#include "core/byte_order.h"
#include "core/colour.h"
#include "core/matrix3.h"
#include "core/matrix4.h"
#include "geometry/part_block.h"
#include "geometry/part_record.h"
#include "model/q_group.h"
#include "model/q_groups.h"
#include "model/q_light.h"
#include "model/q_lights.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_toad_obj.h"
#include "model/q_toad_obj_list.h"
#include "object_scene.h"
#include "scenefile/object_records.h"
#include "undo_round_trip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace object_commands_test {

using modeller_test::ExpectPlacementRoundTrip;
using modeller_test::ExpectUndoRoundTrip;
using modeller_test::ModellerScene;
using modeller_test::WriteObjectFile;

// Drives the modeller's object, selection and group commands through scene.Send and checks what
// each leaves behind: the first 80 bytes of every object's part record, the document's modified
// flag, the number and names of undo steps, the rendered pixels and the reply codes. The fixture
// supplies three objects, left, grown and right, plus Select and Steps helpers. The tests treat
// grown as a bot's object that value commands and group moves must leave alone. A typical test
// selects, clears the history and the modified flag, sends one event and then compares before and
// after. ExpectUndoRoundTrip and ExpectPlacementRoundTrip also check that the step the event
// records undoes and redoes.
constexpr std::int32_t ViewWidth = modeller_test::ObjectViewWidth;
constexpr std::int32_t ViewHeight = modeller_test::ObjectViewHeight;

// Copies 80 bytes from the part record pointer, so the record must hold at least that many.
// Comparing two copies catches a change to any single byte, including flag and tint bytes.
std::vector<std::uint8_t> RecordBytes(const QMorvanObject& object) {
    const std::uint8_t* record = object.GetPartRecord();
    return std::vector<std::uint8_t>(record, record + 80);
}

// Adds a Send that fills a fresh event and keeps its reply code, so tests can check refusals after
// the event has gone out of scope.
class ObjectCommands : public modeller_test::ObjectSceneTest {
protected:
    // The event is a local, so its replyCode is copied into the fixture before returning. An empty
    // fill leaves every field but the type at its default.
    std::int32_t Send(std::int32_t type, const std::function<void(KVEvent&)>& fill = {}) {
        KVEvent event;
        event.type = type;
        if (fill) fill(event);
        const std::int32_t result = scene.Send(event);
        replyCode = event.replyCode;
        return result;
    }

    // Holds the reply code of the most recent Send only; it stays 0 until the first call.
    std::int32_t replyCode = 0;
};

// Runs 4 types × apply × history × final × two selections, which is 64 rows. Only apply with a
// plain object selected changes anything, and a step is recorded only when history is also set.
// For example, colour with apply 1, history 0, final 1 and the plain selection changes left's
// record, sets modified to 1, adds no step and repaints.
TEST_F(ObjectCommands, ValueCommandsFollowTheFlagsAndLeaveBotObjectsToTheirBot) {
    // Every row assumes the bot's first two mode bits are clear; the whole test stops otherwise.
    ASSERT_TRUE(bot->IsModeBits01Clear());
    const std::int32_t types[] = {EventSetObjColor, EventRandomizeObjColor, EventSetObjGlowColor,
                                  EventSetObjGlowIntensity};
    std::int32_t row = 0;
    for (const std::int32_t type : types) {
        for (std::uint8_t apply = 0; apply < 2; ++apply) {
            for (std::uint8_t history = 0; history < 2; ++history) {
                for (std::uint8_t isFinal = 0; isFinal < 2; ++isFinal) {
                    for (const bool botOnly : {false, true}) {
                        SCOPED_TRACE(testing::Message()
                                     << "type " << type << " apply " << int(apply) << " history "
                                     << int(history) << " final " << int(isFinal)
                                     << (botOnly ? " bot objects only" : " plain objects"));
                        // Right is never selected, so its record doubles as a check that
                        // unselected objects stay untouched. With the bot-only selection, the
                        // command has no plain target at all.
                        if (botOnly) {
                            Select({grown});
                        } else {
                            Select({left, grown});
                        }
                        // Redrawing first makes frameBefore a settled frame, and clearing the
                        // history and the modified flag lets each row count from zero.
                        scene.view.RedrawAll(false);
                        scene.document.ClearUndoHistory();
                        scene.document.modified = 0;
                        // The apply flag decides the result code: ObjectValueApplied when set, 0
                        // otherwise, whatever the selection.
                        scene.Action().options.applyToSelection = apply;
                        ++row;  // each row gives new values
                        const std::vector<std::uint8_t> leftBefore = RecordBytes(*left);
                        const std::vector<std::uint8_t> grownBefore = RecordBytes(*grown);
                        const std::vector<std::uint8_t> rightBefore = RecordBytes(*right);
                        const std::vector<std::uint32_t> frameBefore = scene.pixels;
                        const std::size_t steps = Steps();
                        // Row 1 sends colour bytes (249, 11, 30) and number 0.21; row 64 sends
                        // (186, 74, 30) and 0.84. No value repeats, so every applying row writes
                        // bytes that differ from the record.
                        const std::int32_t result = Send(type, [&](KVEvent& event) {
                            event.colour = ColourFromBytes(static_cast<std::int16_t>(250 - row),
                                                           static_cast<std::int16_t>(10 + row), 30);
                            event.number = 0.2 + 0.01 * row;
                            event.historyFlag = history;
                            event.finalFlag = isFinal;
                        });
                        // A bot-only selection applies nothing even with apply set, because
                        // grown's record must stay as its bot left it.
                        const bool changes = apply != 0 && !botOnly;
                        EXPECT_EQ(result, apply != 0 ? ObjectValueApplied : 0);
                        EXPECT_EQ(RecordBytes(*left) != leftBefore, changes);
                        EXPECT_EQ(RecordBytes(*grown), grownBefore);
                        EXPECT_EQ(RecordBytes(*right), rightBefore);
                        EXPECT_EQ(scene.document.modified, changes ? 1 : 0);
                        // The step depends on the history flag, not the final flag; the final flag
                        // only governs the repaint checked below.
                        EXPECT_EQ(Steps(), steps + (changes && history != 0 ? 1u : 0u));
                        if (type == EventSetObjColor) {
                            // Only the final value is shown.
                            EXPECT_EQ(scene.pixels != frameBefore, changes && isFinal != 0);
                        }
                    }
                }
            }
        }
    }
}

// Each command's round trip restores the records byte for byte, and the step carries the listed
// name. Setting and randomizing colour share one name.
TEST_F(ObjectCommands, ValueCommandsUndoAndRedoByteForByteUnderTheirNames) {
    struct Row {
        std::int32_t type;
        const char* name;
    };
    const Row rows[] = {
        {EventSetObjColor, "Change Object Color"},
        {EventRandomizeObjColor, "Change Object Color"},
        {EventSetObjGlowColor, "Change Object Self Illumination Color"},
        {EventSetObjGlowIntensity, "Change Object Self Illumination Intensity"},
    };
    // Both selected objects are plain, so every command changes two records.
    Select({left, right});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KVEvent event;
        event.type = row.type;
        event.colour = ColourFromBytes(20, 240, 120);
        event.number = 0.4;
        event.historyFlag = 1;
        // The round trip expects ObjectValueApplied; the step's name is then read from the front
        // of OperationNames.
        ExpectUndoRoundTrip(scene, event, ObjectValueApplied);
        EXPECT_EQ(scene.document.OperationNames().front(), row.name);
    }
}

// Switch 1 sets PartFlagOwnColour on the plain selected object only. Grown keeps its flag clear
// although selected, and the unselected right is untouched.
TEST_F(ObjectCommands, GlowAndTintSwitchesSetTheRecordAndSkipBotObjects) {
    Select({left, grown});
    EXPECT_EQ(Send(EventAssignGlowToSelected, [](KVEvent& e) { e.switchValue = 1; }), 0);
    EXPECT_NE(left->GetPartRecord()[PartRecordFlagsOffset] & PartFlagOwnColour, 0);
    EXPECT_EQ(grown->GetPartRecord()[PartRecordFlagsOffset] & PartFlagOwnColour, 0);
    EXPECT_EQ(right->GetPartRecord()[PartRecordFlagsOffset] & PartFlagOwnColour, 0);
    EXPECT_EQ(scene.document.modified, 1);

    // The list command takes the event's ids, not the selection.
    Send(EventAssignGlowToObjList, [&](KVEvent& e) {
        e.switchValue = 0;
        e.ids.Insert(left->Index());
    });
    EXPECT_EQ(left->GetPartRecord()[PartRecordFlagsOffset] & PartFlagOwnColour, 0);
    Send(EventAssignGlowToObjList, [&](KVEvent& e) {
        e.switchValue = 1;
        e.ids.Insert(right->Index());
    });
    EXPECT_NE(right->GetPartRecord()[PartRecordFlagsOffset] & PartFlagOwnColour, 0);

    // Grown's tint is captured so the check can show that tint 3 reached left but skipped the
    // bot's object.
    const std::uint8_t grownTint = grown->GetPartRecord()[PartRecordTintOffset];
    Send(EventAssignTintToSelected, [](KVEvent& e) { e.switchValue = 3; });
    EXPECT_EQ(left->GetPartRecord()[PartRecordTintOffset], 3);
    EXPECT_EQ(grown->GetPartRecord()[PartRecordTintOffset], grownTint);
    // None of these switch commands records an undo step, even though the first one set the
    // modified flag.
    EXPECT_TRUE(scene.document.OperationNames().empty());
}

// With tool 203 current, selecting all selects the three objects, sets replaySuppress to 1 and
// switches the tool to 105.
TEST_F(ObjectCommands, SelectAllNoneAndGroup) {
    scene.Action().tools.SelectTool(203);
    EXPECT_EQ(Send(EventSelectAll), 0);
    EXPECT_EQ(scene.document.Objects()->SelectionIds().Count(), 3);
    EXPECT_EQ(scene.Action().replaySuppress, 1);
    EXPECT_EQ(scene.Action().tools.CurrentTool(), 105);

    EXPECT_EQ(Send(EventSelectNone), 0);
    EXPECT_EQ(scene.document.Objects()->SelectionIds().Count(), 0);

    // A group selects its members.
    auto group = std::make_unique<QGroup>("pair");
    QGroup* pair = group.get();
    scene.document.Groups()->AddGroup(std::move(group), true);
    left->SetGroup(pair);
    right->SetGroup(pair);
    EXPECT_EQ(Send(EventSelectGroup, [&](KVEvent& e) { e.object = pair; }), 0);
    EXPECT_TRUE(left->IsSelected());
    EXPECT_TRUE(right->IsSelected());
    EXPECT_FALSE(grown->IsSelected());
    // Without a group: nothing.
    EXPECT_EQ(Send(EventSelectNone), 0);
    // The event carries no group object here, so the command returns 0 and leaves the selection
    // empty.
    EXPECT_EQ(Send(EventSelectGroup), 0);
    EXPECT_EQ(scene.document.Objects()->SelectionIds().Count(), 0);
}

// Making the group with switch 1 leaves it as the current group; the round trip checks that the
// creation undoes and redoes.
TEST_F(ObjectCommands, GroupsAreMadeChosenRenamedAndDeletedButNeverTheDefault) {
    QGroups& groups = *scene.document.Groups();
    const std::int32_t count = groups.Count();
    KVEvent make;
    make.type = EventMakeNewGroup;
    make.text = "stones";
    make.switchValue = 1;
    ExpectUndoRoundTrip(scene, make);
    EXPECT_EQ(scene.document.OperationNames().front(), "Create Group");
    ASSERT_EQ(groups.Count(), count + 1);
    QGroup* stones = groups.FindGroupByName("stones");
    ASSERT_NE(stones, nullptr);
    EXPECT_EQ(scene.document.CurrentGroup(), stones);

    // Renaming the current group keeps it unique and marks the document.
    scene.document.modified = 0;
    EXPECT_EQ(Send(EventChangeGroupName, [](KVEvent& e) { e.text = "rocks"; }), 0);
    EXPECT_EQ(stones->GetName(), "rocks");
    EXPECT_EQ(scene.document.modified, 1);

    // The selection joins a group; the bot's object stays where it is.
    QGroup* before = grown->Group();
    Select({left, grown});
    EXPECT_EQ(Send(EventAssignSelectedToGroup, [&](KVEvent& e) { e.object = stones; }), 0);
    EXPECT_EQ(left->Group(), stones);
    EXPECT_EQ(grown->Group(), before);

    // The current group, deleted with its members, comes back with them.
    Select({});
    // Switch 1 deletes the group's members too; left, its only member now, goes, so the object
    // count drops by one.
    KVEvent remove;
    remove.type = EventDeleteCurrentGroup;
    remove.switchValue = 1;
    const std::int32_t objectCount = scene.document.Objects()->Count();
    // The lambda form runs these checks inside the round trip, right after the deletion and before
    // its undo.
    ExpectUndoRoundTrip(scene, [&] {
        EXPECT_EQ(scene.Send(remove), 0);
        EXPECT_EQ(groups.Count(), count);
        EXPECT_EQ(scene.document.Objects()->Count(), objectCount - 1);
    });
    EXPECT_EQ(scene.document.OperationNames().front(), "Delete Group");

    // The default group is never deleted.
    ASSERT_EQ(Send(EventMakeCurrentGroup, [](KVEvent& e) { e.index = 0; }), 0);
    EXPECT_EQ(scene.document.CurrentGroup(), groups.GetGroup(0));
    // Deleting the default group is a no-op: the name stays DefaultGroupName, with no step and no
    // modified flag.
    const std::size_t steps = Steps();
    scene.document.modified = 0;
    EXPECT_EQ(Send(EventDeleteCurrentGroup, [](KVEvent& e) { e.switchValue = 1; }), 0);
    EXPECT_EQ(groups.GetGroup(0)->GetName(), DefaultGroupName);
    EXPECT_EQ(Steps(), steps);
    EXPECT_EQ(scene.document.modified, 0);
}

TEST_F(ObjectCommands, AGroupIndexOutsideOrAMissingGroupIsRefusedAndChangesNothing) {
    QGroup* current = scene.document.CurrentGroup();
    const std::int32_t count = scene.document.Groups()->Count();
    // Minus one, one past the end and well past the end are all refused with CommandFailed and
    // ReplyBadArgument, and the current group is kept.
    for (const std::int32_t index : {-1, count, count + 5}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(Send(EventMakeCurrentGroup, [&](KVEvent& e) { e.index = index; }), CommandFailed);
        EXPECT_EQ(replyCode, ReplyBadArgument);
        EXPECT_EQ(scene.document.CurrentGroup(), current);
    }
    Select({left});
    QGroup* group = left->Group();
    // No group object in the event: refused the same way, with left's group and the modified flag
    // unchanged.
    EXPECT_EQ(Send(EventAssignSelectedToGroup), CommandFailed);
    EXPECT_EQ(replyCode, ReplyBadArgument);
    EXPECT_EQ(left->Group(), group);
    EXPECT_EQ(scene.document.modified, 0);
}

// The position of a transform and its rotation part, for comparing placements.
Vec3 PositionOf(const Matrix4& m) { return Vec3{m.m[3], m.m[7], m.m[11]}; }

// Compares only the first 12 elements, the top three rows of rotation plus translation, within
// 1e-5; the bottom row is never checked.
void ExpectNear(const Matrix4& actual, const Matrix4& expected) {
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_NEAR(actual.m[i], expected.m[i], 1e-5) << "element " << i;
    }
}

TEST_F(ObjectCommands, ZeroRotationKeepsThePositionAndZeroPositionKeepsTheRotation) {
    // The axis has unit length (0.36 + 0.64 = 1), so both turns are pure rotations.
    const Vec3 axis{0.0, 0.6, 0.8};
    left->SetRotation(Matrix3FromMatrix4(MakeRotationAboutAxis(axis, 0.9)));
    right->SetRotation(Matrix3FromMatrix4(MakeRotationAboutAxis(axis, -0.4)));
    scene.document.ClearUndoHistory();
    scene.document.modified = 0;
    const Matrix4 leftStart = left->GetTransform();
    const Matrix4 rightStart = right->GetTransform();
    // A 0.9 turn puts an off-diagonal element above 0.1, so zeroing the rotation is bound to show.
    ASSERT_GT(std::abs(leftStart.m[1]), 0.1);

    KVEvent rotation;
    rotation.type = EventZeroObjsRotation;
    rotation.ids.Insert(left->Index());
    // Grown is in the ids, but its transform must come out unchanged, as the bot's object.
    rotation.ids.Insert(grown->Index());
    const Matrix4 grownStart = grown->GetTransform();
    ExpectPlacementRoundTrip(scene, rotation);
    EXPECT_EQ(scene.document.OperationNames().front(), "Zero Object(s) Rotation");
    const Vec3 at = PositionOf(leftStart);
    // Only the rotation goes: left ends as a pure translation to its old position.
    ExpectNear(left->GetTransform(), MakeTranslation(at.x, at.y, at.z));
    ExpectNear(grown->GetTransform(), grownStart);
    ExpectNear(right->GetTransform(), rightStart);
    EXPECT_EQ(scene.document.modified, 1);

    scene.document.modified = 0;
    KVEvent position;
    position.type = EventZeroObjsLocation;
    position.ids.Insert(right->Index());
    ExpectPlacementRoundTrip(scene, position);
    EXPECT_EQ(scene.document.OperationNames().front(), "Zero Object(s) Position");
    // Zeroing the position keeps right's rotation part: the expected matrix is its start with the
    // translation column set to 0.
    Matrix4 unmoved = rightStart;
    unmoved.m[3] = unmoved.m[7] = unmoved.m[11] = 0.0;
    ExpectNear(right->GetTransform(), unmoved);
    EXPECT_EQ(scene.document.modified, 1);
}

TEST_F(ObjectCommands, AlignAndCentreTakesOneObjectToTheOriginUnrotated) {
    left->SetRotation(Matrix3FromMatrix4(MakeRotationAboutAxis(Vec3{1.0, 0.0, 0.0}, 0.5)));
    scene.document.ClearUndoHistory();
    scene.document.modified = 0;

    // Two selected objects: nothing but the cache.
    Select({left, right});
    TempFolder folder;
    const std::string before = scene.SaveText(folder, "two.kvr");
    EXPECT_EQ(Send(EventResetObjRotationAndLocation), 0);
    EXPECT_EQ(scene.SaveText(folder, "two-after.kvr"), before);
    EXPECT_EQ(Steps(), 0u);
    EXPECT_EQ(scene.document.modified, 0);

    Select({left});
    KVEvent event;
    event.type = EventResetObjRotationAndLocation;
    ExpectPlacementRoundTrip(scene, event);
    EXPECT_EQ(scene.document.OperationNames().front(), "Align and Center Object");
    // One selected object ends at a default-constructed Matrix4 in its top 12 elements.
    ExpectNear(left->GetTransform(), Matrix4{});
    EXPECT_EQ(scene.document.modified, 1);
}

TEST_F(ObjectCommands, DeletingTheSelectionNamesItsStepByWhatGoes) {
    struct Row {
        bool plain;
        bool botObject;
        std::uint8_t switchValue;
        const char* name;
    };
    const Row rows[] = {
        {true, false, 1, "Delete Selected Objects"},
        {false, true, 1, "Delete Selected Bot(s)"},
        {false, true, 0, "Delete Selected Bot Geometry"},
        {true, true, 1, "Delete Selected Objects && Bots"},
        {true, true, 0, "Delete Selected Objects && Bot Geometry"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row builds its own scene, with one plain object and one object owned by a bot, so
        // deletions don't carry over between rows.
        ModellerScene fresh(ViewWidth, ViewHeight);
        QMorvanObjects& objects = *fresh.document.Objects();
        QMorvanObject* plain =
            objects.AddShapeType1(0.5, ColourFromBytes(200, 180, 160), Vec3{-0.7, 0.0, 0.0});
        // The bot list takes ownership of the bot; owner stays a raw pointer to it.
        auto owned = std::make_unique<QToadObj>(&fresh.document);
        QToadObj* owner = owned.get();
        fresh.document.BotList()->AddBot(std::move(owned), true);
        QMorvanObject* made =
            objects.AddShapeType1(0.3, ColourFromBytes(60, 200, 60), Vec3{0.0, 0.8, 0.0});
        made->SetOwnerBot(owner);
        if (row.plain) plain->SetSelected(true);
        if (row.botObject) made->SetSelected(true);
        fresh.view.RedrawAll(false);
        fresh.document.ClearUndoHistory();
        fresh.document.modified = 0;
        const std::size_t botCount = fresh.document.BotList()->Bots().size();

        KVEvent event;
        event.type = EventDeleteSelected;
        event.switchValue = row.switchValue;
        if (row.botObject) {
            // A bot's geometry comes back by its regeneration, which no engine runs here.
            EXPECT_EQ(fresh.Send(event), 0);
        } else {
            ExpectUndoRoundTrip(fresh, event);
        }
        ASSERT_FALSE(fresh.document.OperationNames().empty());
        EXPECT_EQ(fresh.document.OperationNames().front(), row.name);
        EXPECT_EQ(fresh.document.modified, 1);
        EXPECT_EQ(objects.SelectionIds().Count(), 0);
        // Switch 0 keeps the bot and drops only what it generated.
        const bool botGoes = row.botObject && row.switchValue != 0;
        EXPECT_EQ(fresh.document.BotList()->Bots().size(), botGoes ? botCount - 1 : botCount);
        if (row.botObject && row.switchValue == 0) {
            EXPECT_EQ(owner->CollectReferrersByType(TypeIdObject).size(), 0u);
        }
        // Each selected object goes. With both selected the count falls from 2 to 0; with only one
        // of them it falls to 1.
        const std::int32_t expected = 2 - (row.plain ? 1 : 0) - (row.botObject ? 1 : 0);
        EXPECT_EQ(objects.Count(), expected);
    }
}

TEST_F(ObjectCommands, DeletedObjectsComeBackByteForByte) {
    Select({left, right});
    KVEvent event;
    event.type = EventDeleteSelected;
    event.switchValue = 1;
    // Deleting left and right leaves one of the three objects; the round trip restores the deleted
    // ones.
    ExpectUndoRoundTrip(scene, event);
    EXPECT_EQ(scene.document.Objects()->Count(), 1);
    EXPECT_EQ(scene.document.OperationNames().front(), "Delete Selected Objects");
    // An empty selection deletes nothing and records no step.
    Select({});
    const std::size_t steps = Steps();
    scene.document.modified = 0;
    EXPECT_EQ(Send(EventDeleteSelected, [](KVEvent& e) { e.switchValue = 1; }), 0);
    EXPECT_EQ(Steps(), steps);
    EXPECT_EQ(scene.document.modified, 0);
}

TEST_F(ObjectCommands, SelectedLightsAreDeletedButNeverTheLastOnes) {
    // Both lights are made visible so the secondary scene builds a handle for each in the overlay
    // document. Selecting those handles is how a light is selected for deletion.
    QLights& lights = scene.view.viewSettings.lights;
    ASSERT_EQ(lights.Count(), 2);
    for (std::int32_t i = 0; i < lights.Count(); ++i) lights.At(i)->SetVisibleInView(true);
    scene.view.CreateSecondaryScene(true);
    scene.view.SyncObjectsWithView(false);
    QDocumentBase* handles = scene.view.OverlayDocument();
    ASSERT_NE(handles, nullptr);
    Select({});

    // Both lights' handles: every light of the view, so none goes.
    handles->Objects()->At(0)->SetSelected(true);
    handles->Objects()->At(1)->SetSelected(true);
    EXPECT_EQ(Send(EventDeleteSelected), 0);
    EXPECT_EQ(lights.Count(), 2);
    EXPECT_TRUE(scene.document.OperationNames().empty());
    EXPECT_EQ(scene.document.modified, 0);

    // One of them goes, undoably, and the document is marked.
    handles->Objects()->ClearSelection();
    handles->Objects()->At(1)->SetSelected(true);
    KVEvent event;
    event.type = EventDeleteSelected;
    // Deleting one of the two lights goes through a full undo round trip and leaves a single
    // light.
    ExpectUndoRoundTrip(scene, event);
    EXPECT_EQ(scene.document.OperationNames().front(), "Delete Selected Light(s)");
    EXPECT_EQ(lights.Count(), 1);
    EXPECT_EQ(scene.document.modified, 1);
}

// The centres of the records of an object file, as the reader gives them.
std::vector<Vec3> CentresInFile(const std::string& path) {
    PartRecordList records;
    EXPECT_EQ(LoadQSectFile(records, path), 0);
    std::vector<Vec3> centres;
    for (const auto& record : records) {
        // Each centre is three little-endian floats at PartRecordPositionOffset, read back as
        // stored, so float rounding is already in the expected values.
        const std::uint8_t* at = record.get() + PartRecordPositionOffset;
        centres.push_back(Vec3{LoadF32LE(at), LoadF32LE(at + 4), LoadF32LE(at + 8)});
    }
    return centres;
}

TEST_F(ObjectCommands, ObjectsFromAFileLandSelectedAroundTheOrigin) {
    TempFolder folder;
    const std::vector<Vec3> positions{{1.2, -0.4, 0.3}, {2.0, 0.6, -0.9}};
    const std::string pair = WriteObjectFile(folder, "pair.kvr", positions);
    const std::vector<Vec3> read = CentresInFile(pair);
    ASSERT_EQ(read.size(), 2u);
    // The expected centres use the mean of the read-back values. For (1.2, -0.4, 0.3) and (2.0,
    // 0.6, -0.9) the mean is about (1.6, 0.1, -0.3), giving (-0.4, -0.5, 0.6) and (0.4, 0.5,
    // -0.6).
    const Vec3 mean{(read[0].x + read[1].x) / 2.0, (read[0].y + read[1].y) / 2.0,
                    (read[0].z + read[1].z) / 2.0};
    KVEvent event;
    event.type = EventAddObjectsFromFile;
    event.text = pair;
    // With tool 203 current beforehand, loading switches the tool to 103.
    scene.Action().tools.SelectTool(203);
    ExpectPlacementRoundTrip(scene, event);
    EXPECT_EQ(scene.document.OperationNames().front(), "Create Object(s)");
    QMorvanObjects& objects = *scene.document.Objects();
    // The three fixture objects come first, so the file's two objects sit at indices 3 and 4.
    ASSERT_EQ(objects.Count(), 5);
    for (std::size_t i = 0; i < 2; ++i) {
        const Vec3 centre = objects.At(3 + static_cast<std::int32_t>(i))->GetCentre();
        EXPECT_NEAR(centre.x, read[i].x - mean.x, 1e-4);
        EXPECT_NEAR(centre.y, read[i].y - mean.y, 1e-4);
        EXPECT_NEAR(centre.z, read[i].z - mean.z, 1e-4);
    }
    EXPECT_EQ(objects.SelectionIds().Count(), 2);
    EXPECT_EQ(scene.Action().tools.CurrentTool(), 103);

    // One object: its centre at the origin.
    event.text = WriteObjectFile(folder, "one.kvr", {{-3.0, 1.5, 0.7}});
    // Sent without a round trip, so the sixth object, at index 5, stays for the check.
    EXPECT_EQ(scene.Send(event), 0);
    ASSERT_EQ(objects.Count(), 6);
    const Vec3 centre = objects.At(5)->GetCentre();
    EXPECT_NEAR(centre.x, 0.0, 1e-4);
    EXPECT_NEAR(centre.y, 0.0, 1e-4);
    EXPECT_NEAR(centre.z, 0.0, 1e-4);
}

TEST_F(ObjectCommands, AnObjectFileThatCannotBeReadOrHoldsNothingChangesNothing) {
    TempFolder folder;
    const std::string empty = WriteObjectFile(folder, "empty.kvr", {});
    const std::string garbage = (folder.Path() / "garbage.kvr").string();
    std::ofstream(garbage) << "not an object file";
    Select({left});
    struct Row {
        std::string path;
        std::int32_t result;
        std::int32_t code;
    };
    // A missing path, a file of plain text and an empty path all fail with
    // ReplyObjectFileNotLoaded. A readable file with no records returns 0 and adds nothing.
    const Row rows[] = {
        {(folder.Path() / "missing.kvr").string(), CommandFailed, ReplyObjectFileNotLoaded},
        {garbage, CommandFailed, ReplyObjectFileNotLoaded},
        {"", CommandFailed, ReplyObjectFileNotLoaded},
        {empty, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        KVEvent event;
        event.type = EventAddObjectsFromFile;
        event.text = row.path;
        EXPECT_EQ(scene.Send(event), row.result);
        EXPECT_EQ(event.replyCode, row.code);
        if (row.code != 0) {
            // The reply text must start with ObjectFileNotLoadedText; rfind from position 0 checks
            // only a prefix.
            EXPECT_EQ(event.replyText.rfind(ObjectFileNotLoadedText, 0), 0u);
        }
        EXPECT_EQ(scene.document.Objects()->Count(), 3);
        EXPECT_TRUE(left->IsSelected());
        EXPECT_TRUE(scene.document.OperationNames().empty());
        EXPECT_EQ(scene.document.modified, 0);
    }
}

}  // namespace object_commands_test
