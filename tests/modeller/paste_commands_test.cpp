// The paste commands through the event entry: the clipboard made from the selection, fresh
// link ids, the paste point, groups, bots and textures, the undo steps, and a paste that runs
// out of memory midway.

#include "bots/sproutling_engine.h"
#include "core/byte_order.h"
#include "core/colour.h"
#include "core/matrix4.h"
#include "core/private_heap.h"
#include "geometry/part_record.h"
#include "model/q_group.h"
#include "model/q_groups.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_texture_list.h"
#include "model/q_toad_obj.h"
#include "model/q_toad_obj_list.h"
#include "modeller/clipboard_record.h"
#include "modeller/object_commands.h"
#include "modeller/view_commands.h"
#include "object_scene.h"
#include "scenefile/scene_file_reader.h"
#include "support/test_paths.h"
#include "texture/q_texture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace paste_commands_test {

using modeller_test::ExpectPlacementRoundTrip;
using modeller_test::ModellerScene;
using modeller_test::WithoutShadowBounds;

// Reads the link id as a little-endian signed 32-bit value at its fixed offset, so record must
// point at a whole part record, either an object's own or a clipboard entry's copy.
std::int32_t LinkIdOf(const std::uint8_t* record) {
    return LoadI32LE(record + PartRecordPartIdOffset);
}

// Writes into the object's own part record in place, so a later CopySelection copies the new id.
void SetLinkId(QMorvanObject& object, std::int32_t id) {
    StoreI32LE(object.GetPartRecord() + PartRecordPartIdOffset, id);
}

// The point taken through the view's world-to-view matrix, multiplied out here.
Vec3 InView(const ModellerScene& scene, const Vec3& p) {
    // Uses only the top three rows, with the translation in m[3], m[7] and m[11], and does no
    // perspective divide. The pasted centre's view depth can then be compared directly with the
    // lock depth.
    const Matrix4 v = scene.view.GetViewMatrix();
    return Vec3{v.m[0] * p.x + v.m[1] * p.y + v.m[2] * p.z + v.m[3],
                v.m[4] * p.x + v.m[5] * p.y + v.m[6] * p.z + v.m[7],
                v.m[8] * p.x + v.m[9] * p.y + v.m[10] * p.z + v.m[11]};
}

// The default tolerance of 1e-4 allows for float rounding in positions taken through the view
// matrix; exact arithmetic such as the clipboard mean passes a tighter one.
void ExpectNear(const Vec3& actual, const Vec3& expected, double tolerance = 1e-4) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// The fixture holds one clipboard at a time. Events keep only a raw pointer to it, so a Copy
// destroys the record that earlier events pointed at.
class PasteCommands : public modeller_test::ObjectSceneTest {
protected:
    // The selected objects as the clipboard.
    void Copy(std::initializer_list<QMorvanObject*> chosen) {
        // Clearing the old selection first means the clipboard holds exactly the chosen objects,
        // in the order the selection reports them.
        Select(chosen);
        clipboard = CopySelection(scene.document);
    }

    // Sends one paste event of the given type over the current clipboard and keeps the reply code.
    // Send's return value is the result; it is 0 when the paste goes through.
    std::int32_t Paste(std::int32_t type, const std::function<void(KVEvent&)>& fill = {}) {
        KVEvent event;
        event.type = type;
        event.clipboard = clipboard.get();
        // fill runs after the defaults are set, so a test may replace the clipboard or add text,
        // an object or a switch value.
        if (fill) fill(event);
        const std::int32_t result = scene.Send(event);
        replyCode = event.replyCode;
        return result;
    }

    std::int32_t Count() const { return scene.document.Objects()->Count(); }
    QMorvanObject* At(std::int32_t index) const { return scene.document.Objects()->At(index); }

    std::unique_ptr<ClipboardRecord> clipboard;
    // The reply code of the last Paste only; Send writes it back into the event.
    std::int32_t replyCode = 0;
};

TEST_F(PasteCommands, TheClipboardHoldsTheSelectionAndItsMeanCentre) {
    Copy({left, right});
    ASSERT_EQ(clipboard->Entries().size(), 2u);
    const Vec3 a = left->GetCentre();
    const Vec3 b = right->GetCentre();
    // The centre is the plain mean of the entries' centres, so with two spheres it lies halfway
    // between them.
    ExpectNear(clipboard->centre, Vec3{(a.x + b.x) / 2.0, (a.y + b.y) / 2.0, (a.z + b.z) / 2.0},
               1e-9);
    const ClipboardEntry& first = clipboard->Entries()[0];
    // The entry owns its own copy of the record, and its leading 80 bytes match the source byte
    // for byte.
    EXPECT_EQ(std::memcmp(first.partRecord.get(), left->GetPartRecord(), 80), 0);
    // left has no owner bot, so its entry carries none. grown was given its bot in the fixture, so
    // its entry carries that bot.
    EXPECT_EQ(first.bot, nullptr);
    Copy({grown});
    ASSERT_EQ(clipboard->Entries().size(), 1u);
    EXPECT_EQ(clipboard->Entries()[0].bot, bot);
    // Nothing selected: an empty clipboard.
    Copy({});
    EXPECT_TRUE(clipboard->Entries().empty());
}

// Ids above 32767 count as linked and are renumbered; 32767 and below are copied unchanged.
TEST_F(PasteCommands, LinkedPartsShareOneFreshIdPerPasteAndPlainIdsStay) {
    QMorvanObjects& objects = *scene.document.Objects();
    QMorvanObject* third = objects.AddShapeType1(0.2, ColourFromBytes(10, 20, 30), Vec3{});
    QMorvanObject* fourth = objects.AddShapeType1(0.2, ColourFromBytes(10, 20, 30), Vec3{});
    SetLinkId(*left, 40000);
    SetLinkId(*right, 40000);
    SetLinkId(*third, 32767);
    SetLinkId(*fourth, 40001);
    // The counter starts at 7, so the results below follow from it.
    scene.document.Engine()->idCounter = 7;
    Copy({left, right, third, fourth});
    const std::int32_t base = Count();

    ASSERT_EQ(Paste(EventPasteGeom), 0);
    ASSERT_EQ(Count(), base + 4);
    // In the clipboard's order: the first linked id seen takes 7 + 1 + 32768.
    const std::int32_t firstPaste[] = {32776, 32776, 32767, 32777};
    // The second distinct linked id, 40001, takes 8 + 1 + 32768 = 32777. Both 40000 entries share
    // 32776 because the mapping is kept for the whole paste.
    for (std::int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(LinkIdOf(At(base + i)->GetPartRecord()), firstPaste[i]) << "entry " << i;
    }
    // One increment for each distinct linked id: 7 + 2 = 9.
    EXPECT_EQ(scene.document.Engine()->idCounter, 9);

    ASSERT_EQ(Paste(EventPasteGeom), 0);
    // The same clipboard maps again from 9, giving 32778 for 40000 and 32779 for 40001. No copy
    // links to the first paste's parts.
    const std::int32_t secondPaste[] = {32778, 32778, 32767, 32779};
    for (std::int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(LinkIdOf(At(base + 4 + i)->GetPartRecord()), secondPaste[i]) << "entry " << i;
    }
    // The clipboard is read, never written.
    const std::int32_t copied[] = {40000, 40000, 32767, 40001};
    for (std::int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(LinkIdOf(clipboard->Entries()[static_cast<std::size_t>(i)].partRecord.get()),
                  copied[i]);
    }
}

// After a load the counter is the highest linked id minus 32768: 40100 gives 7332, and the smaller
// 33000 does not matter. The next fresh id is then 7333 + 32768 = 40101, past every loaded one.
TEST_F(PasteCommands, ALoadedSceneStartsTheLinkIdCounterPastItsIds) {
    SetLinkId(*left, 40100);
    SetLinkId(*right, 33000);
    TempFolder folder;
    const std::string path = (folder.Path() / "linked.kvr").string();
    // SaveText writes to the same folder and name that path was built from; path is kept only to
    // load the file back.
    scene.SaveText(folder, "linked.kvr");
    ModellerScene loaded(modeller_test::ObjectViewWidth, modeller_test::ObjectViewHeight);
    ASSERT_EQ(LoadSceneFile(loaded.document, path, nullptr), 0);
    EXPECT_EQ(loaded.document.Engine()->idCounter, 40100 - 32768);
}

TEST_F(PasteCommands, ThePastePointLiesAheadAtTheZLockElseAtTenUnitsInAnEmptyScene) {
    Copy({left, right});
    const Vec3 offsetOfRight{right->GetCentre().x - left->GetCentre().x,
                             right->GetCentre().y - left->GetCentre().y,
                             right->GetCentre().z - left->GetCentre().z};
    // Empty the scene: the view then measures no depth.
    KVEvent remove;
    remove.type = EventSelectAll;
    scene.Send(remove);
    remove.type = EventDeleteSelected;
    remove.switchValue = 1;
    scene.Send(remove);
    // The redraw after the delete leaves the view with no rendered depth, which is the state the
    // unlocked row needs.
    scene.view.RedrawAll(false);
    ASSERT_EQ(Count(), 0);

    struct Row {
        bool locked;
        float depth;
        double expected;
    };
    // In the unlocked row the depth of 0 is never used, and the empty scene gives the fallback of
    // 10 units. The locked rows place the paste at exactly their lock depth.
    const Row rows[] = {{false, 0.0f, 10.0}, {true, 4.5f, 4.5}, {true, 30.0f, 30.0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        // The options are set before each paste because the paste point is worked out when the
        // event is handled.
        scene.Action().options.isDepthLocked = row.locked ? 1 : 0;
        scene.Action().options.lockedDepth = row.depth;
        const std::int32_t base = Count();
        ASSERT_EQ(Paste(EventPasteGeom), 0);
        ASSERT_EQ(Count(), base + 2);
        const Vec3 a = At(base)->GetCentre();
        const Vec3 b = At(base + 1)->GetCentre();
        // The copies keep their arrangement, and their centre lands on the paste point.
        ExpectNear(Vec3{b.x - a.x, b.y - a.y, b.z - a.z}, offsetOfRight);
        const Vec3 mean{(a.x + b.x) / 2.0, (a.y + b.y) / 2.0, (a.z + b.z) / 2.0};
        // The mean of the copies maps to x = 0 and y = 0 in view space, which puts the paste point
        // on the view's axis at the expected depth.
        ExpectNear(InView(scene, mean), Vec3{0.0, 0.0, row.expected});
        scene.view.RedrawAll(false);
        // Start each row from an empty scene again.
        scene.document.Undo();
        scene.view.RedrawAll(false);
    }
}

TEST_F(PasteCommands, SwitchOnePastesInPlace) {
    Copy({left, right});
    const std::int32_t base = Count();
    ASSERT_EQ(Paste(EventPasteGeom, [](KVEvent& e) { e.switchValue = 1; }), 0);
    ASSERT_EQ(Count(), base + 2);
    // The same record but for the derived colour, which the tint sets again.
    for (const auto& [copy, source] : {std::pair{At(base), left}, std::pair{At(base + 1), right}}) {
        // The compare stops at the derived colour offset and starts again at the colour offset, so
        // only the bytes between those two offsets may differ from the source.
        EXPECT_EQ(std::memcmp(copy->GetPartRecord(), source->GetPartRecord(),
                              PartRecordDerivedColourOffset),
                  0);
        EXPECT_EQ(std::memcmp(copy->GetPartRecord() + PartRecordColourOffset,
                              source->GetPartRecord() + PartRecordColourOffset,
                              80 - PartRecordColourOffset),
                  0);
    }
    // Only the copies are selected, and the document is marked.
    EXPECT_EQ(scene.document.Objects()->SelectionIds().Count(), 2);
    EXPECT_TRUE(At(base)->IsSelected());
    EXPECT_FALSE(left->IsSelected());
    EXPECT_EQ(scene.document.modified, 1);
    EXPECT_EQ(scene.Action().replaySuppress, 1);
}

TEST_F(PasteCommands, EachPasteIsOneStepThatUndoesAndRedoesByteForByte) {
    Copy({left, right});
    // The group is made before the history is cleared, so it is not an undo step of its own and
    // the into-group row has a target.
    auto group = std::make_unique<QGroup>("shelf");
    QGroup* shelf = group.get();
    scene.document.Groups()->AddGroup(std::move(group), true);
    scene.document.ClearUndoHistory();
    struct Row {
        std::int32_t type;
        const char* name;
    };
    const Row rows[] = {{EventPasteGeom, "Paste Objects"},
                        {EventPasteGeomCreateGroup, "Paste Objects and Create Group"},
                        {EventPasteGeomIntoGroup, "Paste Objects Into Group"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KVEvent event;
        event.type = row.type;
        event.clipboard = clipboard.get();
        // Every row gets both a group name and a target group, so each paste type finds the field
        // it reads.
        event.text = "pasted";
        event.object = shelf;
        ExpectPlacementRoundTrip(scene, event);
        // Earlier rows' steps stay in the history, so the name at the front is this row's step;
        // the newest step comes first.
        EXPECT_EQ(scene.document.OperationNames().front(), row.name);
    }
}

TEST_F(PasteCommands, PastedObjectsJoinANewOrAGivenGroup) {
    Copy({left, right});
    QGroups& groups = *scene.document.Groups();
    const std::int32_t groupCount = groups.Count();
    // Tool 203 is chosen before the paste so the check below can see the paste switch tools.
    scene.Action().tools.SelectTool(203);
    const std::int32_t base = Count();
    ASSERT_EQ(Paste(EventPasteGeomCreateGroup,
                    [](KVEvent& e) {
                        e.text = "copies";
                        e.switchValue = 1;
                    }),
              0);
    QGroup* copies = groups.FindGroupByName("copies");
    ASSERT_NE(copies, nullptr);
    EXPECT_EQ(groups.Count(), groupCount + 1);
    // The new group also becomes the document's current group.
    EXPECT_EQ(scene.document.CurrentGroup(), copies);
    EXPECT_EQ(At(base)->Group(), copies);
    EXPECT_EQ(At(base + 1)->Group(), copies);
    EXPECT_NE(left->Group(), copies);
    // The bot drawing tool gives way to the move tool.
    EXPECT_EQ(scene.Action().tools.CurrentTool(), 103);

    // Into an existing group.
    QGroup* first = groups.GetGroup(0);
    // With e.object naming a group, the copies join that group rather than the current one.
    ASSERT_EQ(Paste(EventPasteGeomIntoGroup, [&](KVEvent& e) { e.object = copies; }), 0);
    EXPECT_EQ(At(base + 2)->Group(), copies);
    EXPECT_EQ(At(base + 3)->Group(), copies);
    ASSERT_EQ(Paste(EventPasteGeom), 0);
    // A plain paste puts its copy in the group at index 0, taken beforehand, even though "copies"
    // is now the current group.
    EXPECT_EQ(At(base + 4)->Group(), first);
}

TEST_F(PasteCommands, APasteWithoutItsClipboardOrGroupIsRefusedAndChangesNothing) {
    Copy({left});
    const std::int32_t base = Count();
    const std::int32_t groupCount = scene.document.Groups()->Count();
    struct Row {
        std::int32_t type;
        bool withClipboard;
    };
    const Row rows[] = {{EventPasteGeom, false},
                        {EventPasteGeomCreateGroup, false},
                        {EventPasteGeomIntoGroup, false},
                        {EventPasteGeomIntoGroup, true}};
    for (const Row& row : rows) {
        // The label marks the last row, which has a clipboard but no target group.
        SCOPED_TRACE(testing::Message() << row.type << (row.withClipboard ? " no group" : ""));
        KVEvent event;
        event.type = row.type;
        event.text = "never";
        event.clipboard = row.withClipboard ? clipboard.get() : nullptr;
        // Every refusal returns CommandFailed with ReplyBadArgument, and leaves no object, group,
        // undo step or modified mark behind.
        EXPECT_EQ(scene.Send(event), CommandFailed);
        EXPECT_EQ(event.replyCode, ReplyBadArgument);
        EXPECT_EQ(Count(), base);
        EXPECT_EQ(scene.document.Groups()->Count(), groupCount);
        EXPECT_TRUE(scene.document.OperationNames().empty());
        EXPECT_EQ(scene.document.modified, 0);
    }
    // An empty clipboard pastes nothing; the new group of 135 is still made.
    Copy({});
    // An empty clipboard still succeeds, but it records no undo step.
    EXPECT_EQ(Paste(EventPasteGeom), 0);
    EXPECT_TRUE(scene.document.OperationNames().empty());
    // The group is created even though no object joins it, and the object count stays at base.
    EXPECT_EQ(Paste(EventPasteGeomCreateGroup, [](KVEvent& e) { e.text = "bare"; }), 0);
    EXPECT_EQ(scene.document.Groups()->Count(), groupCount + 1);
    EXPECT_EQ(Count(), base);
}

TEST_F(PasteCommands, CopiesKeepTheirBotAndTextureWhileTheseLive) {
    auto owned = std::make_unique<QTexture>(&scene.document);
    QTexture* texture = owned.get();
    scene.document.TextureList()->AddTexture(std::move(owned));
    left->SetTexture(texture, true);
    // The seed point values are set before the copy so the check can see them carried into the
    // pasted object.
    grown->seedPoint.shapeCode = 5;
    grown->seedPoint.x = 1.25f;
    Copy({left, grown});
    const std::int32_t base = Count();
    ASSERT_EQ(Paste(EventPasteGeom), 0);
    EXPECT_EQ(At(base)->Texture(), texture);
    // A copy gets an owner bot only when its entry carried one.
    EXPECT_EQ(At(base)->OwnerBot(), nullptr);
    EXPECT_EQ(At(base + 1)->OwnerBot(), bot);
    EXPECT_EQ(At(base + 1)->seedPoint.shapeCode, 5);
    EXPECT_EQ(At(base + 1)->seedPoint.x, 1.25f);

    // A bot deleted since the copy is left out of the paste; once it is gone for good the
    // clipboard forgets it.
    scene.document.ClearUndoHistory();
    // Opening a step before the deletion keeps the bot alive in the undo history, so the
    // clipboard's pointer to it is still valid during the paste.
    scene.document.BeginOperation("Delete Bot");
    bot->MarkDeleted();
    ASSERT_EQ(Paste(EventPasteGeom), 0);
    // The copy of grown is the last object, and it is pasted without an owner.
    EXPECT_EQ(At(Count() - 1)->OwnerBot(), nullptr);
    // Clearing the history removes the deleted bot for good, and the clipboard entry drops its
    // pointer. The texture still lives, so its entry keeps it.
    scene.document.ClearUndoHistory();
    EXPECT_EQ(clipboard->Entries()[1].bot, nullptr);
    EXPECT_EQ(clipboard->Entries()[0].texture, texture);
}

TEST(PasteCommand, APartsSectionIsPastedWithIt) {
    ModellerScene scene(modeller_test::ObjectViewWidth, modeller_test::ObjectViewHeight);
    ASSERT_EQ(LoadSceneFile(scene.document,
                            std::string(ORBELLE_PROJECT_DIR) + "/tests/golden/scenes/shapes.kvr",
                            nullptr),
              0);
    QMorvanObjects& objects = *scene.document.Objects();
    QMorvanObject* sectioned = nullptr;
    // The loop keeps the last object whose record has extension bytes, that is, one with a parts
    // section after its fixed 80 bytes.
    for (QMorvanObject* object : objects.Objects()) {
        if (LoadU32LE(object->GetPartRecord() + PartRecordExtensionBytesOffset) > 0) {
            sectioned = object;
        }
    }
    ASSERT_NE(sectioned, nullptr);
    // PartRecordBytes gives the whole record size, section included, so the pasted record must
    // match it.
    const std::uint64_t bytes = PartRecordBytes(sectioned->GetPartRecord());
    sectioned->SetSelected(true);
    const std::unique_ptr<ClipboardRecord> clipboard = CopySelection(scene.document);
    KVEvent event;
    event.type = EventPasteGeom;
    event.clipboard = clipboard.get();
    event.switchValue = 1;
    ASSERT_EQ(scene.Send(event), 0);
    // The copy is appended, so it is the last object.
    const std::uint8_t* pasted = objects.At(objects.Count() - 1)->GetPartRecord();
    ASSERT_EQ(PartRecordBytes(pasted), bytes);
    EXPECT_EQ(std::memcmp(pasted + 80, sectioned->GetPartRecord() + 80, bytes - 80), 0);
}

TEST_F(PasteCommands, APasteStoppedByTheHeapLeavesOneStepThatUndoesIt) {
    QMorvanObjects& objects = *scene.document.Objects();
    for (std::int32_t i = 0; i < 3; ++i) {
        objects.AddShapeType1(0.1 + 0.02 * i, ColourFromBytes(30, 60, 90),
                              Vec3{0.2 * i, -0.5, 0.1});
    }
    scene.view.RedrawAll(false);
    // The three added spheres follow left, right and grown, at indices 3 to 5.
    Copy({left, right, At(3), At(4), At(5)});
    scene.document.ClearUndoHistory();
    scene.document.modified = 0;
    TempFolder folder;
    // A failure after the last entry may have measured the shadow bounds again.
    const std::string before = WithoutShadowBounds(scene.SaveText(folder, "before.kvr"));
    const std::int32_t base = Count();
    const std::int32_t entries = static_cast<std::int32_t>(clipboard->Entries().size());

    // room is the extra heap allowed beyond what is in use. It starts at 0 so that the first
    // attempts fail.
    std::size_t room = 0;
    std::int32_t midway = 0;
    std::int32_t failures = 0;
    bool succeeded = false;
    // The cap of 5000 attempts keeps a paste that never succeeds from looping forever.
    for (std::int32_t attempt = 0; attempt < 5000 && !succeeded; ++attempt) {
        PrivateHeapSetCeiling(PrivateHeapBytesInUse() + room);
        try {
            Paste(EventPasteGeom, [](KVEvent& e) { e.switchValue = 1; });
            succeeded = true;
        } catch (const KVOutOfMemoryException&) {
            // The ceiling is lifted before checking, so the save, the undo and the compare can
            // allocate.
            PrivateHeapSetCeiling(0);
            const std::int32_t pasted = Count() - base;
            ASSERT_GE(pasted, 0);
            ASSERT_LE(pasted, entries);
            // midway counts failures that left some copies but not all of them.
            if (pasted > 0 && pasted < entries) ++midway;
            if (pasted > 0) {
                // What was pasted stays, with the document marked.
                EXPECT_EQ(scene.document.modified, 1);
            }
            // A failure may come before any step is recorded. When a step exists, it must be the
            // paste, and undoing it must restore the saved scene.
            if (!scene.document.OperationNames().empty()) {
                EXPECT_EQ(scene.document.OperationNames().front(), "Paste Objects");
                scene.document.Undo();
            }
            EXPECT_EQ(Count(), base);
            const std::string undone = WithoutShadowBounds(scene.SaveText(folder, "undone.kvr"));
            EXPECT_TRUE(undone == before) << modeller_test::FirstDifference(before, undone);
            ++failures;
            // The mark is reset so the next attempt starts from an unmarked document.
            scene.document.modified = 0;
            const std::size_t first = PrivateHeapFirstRefusedTotal();
            // Example: with 1000 bytes in use and a first refused total of 1200, room becomes 200,
            // and the next ceiling of 1200 lets that request through. When no such gap is
            // reported, room grows by 64 bytes.
            room = first > PrivateHeapBytesInUse() ? first - PrivateHeapBytesInUse() : room + 64;
        }
    }
    PrivateHeapSetCeiling(0);
    EXPECT_TRUE(succeeded);
    EXPECT_GT(midway, 0);
    EXPECT_EQ(Count(), base + entries);
    // More failures than midway ones means at least one failure left either no copies or all of
    // them.
    EXPECT_GT(failures, midway);
}

}  // namespace paste_commands_test
