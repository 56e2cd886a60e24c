/*
 * Tests for the document's undo history, driven through the current document that
 * CurrentDocumentScope installs. Each BeginOperation ages every change-list entry by one step. An
 * entry that reaches five steps is forgotten: a deleted object or an undo state is then destroyed,
 * while a created object is only dropped from the list. The tests also cover the five kept
 * operation names, the change broadcasts, ClearUndoHistory, the document's own destruction and the
 * operation log file.
 */
#include "model/q_document_base.h"

#include "core/operation_log.h"
#include "model_test_objects.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using model_test::CurrentDocumentScope;
using model_test::HeardLog;
using model_test::Recorder;
using model_test::TestState;

// Builds names such as "op6", the form the kept-names test expects back.
std::string OperationName(int i) { return "op" + std::to_string(i); }

TEST(QDocumentBase, DeletedObjectIsDestroyedWhenItsEntryIsFiveStepsOld) {
    CurrentDocumentScope document;
    document->BeginOperation(OperationName(0));
    bool destroyed = false;
    auto* object = new Recorder("object", nullptr, TypeIdObject, &destroyed);
    object->MarkDeleted();

    // The object was recorded in step 0, so after each of the next four BeginOperation calls its
    // single entry is step steps old and the object must still exist. The fifth call brings the
    // age to five and destroys it.
    for (int step = 1; step <= 4; ++step) {
        document->BeginOperation(OperationName(step));
        SCOPED_TRACE(step);
        ASSERT_FALSE(destroyed);
        EXPECT_EQ(object->UndoStepHistory(), (std::vector<std::int32_t>{step}));
    }
    document->BeginOperation(OperationName(5));
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(document->ChangeList().empty());
}

// The object lives on the stack, so forgetting its creation entry must not destroy it; it must
// only clear both of its histories.
TEST(QDocumentBase, CreatedObjectOutlivesItsForgottenEntry) {
    CurrentDocumentScope document;
    QReferenceObject object;
    document->BeginOperation("create");
    object.MarkCreated();
    for (int step = 1; step <= 5; ++step) document->BeginOperation(OperationName(step));

    EXPECT_TRUE(object.IsAlive());
    EXPECT_TRUE(object.StateHistory().empty());
    EXPECT_TRUE(object.UndoStepHistory().empty());
    EXPECT_TRUE(document->ChangeList().empty());
}

TEST(QDocumentBase, EachOccurrenceOfAnObjectAgesItsOwnEntry) {
    CurrentDocumentScope document;
    QReferenceObject object;
    document->BeginOperation("first");
    object.MarkCreated();
    object.MarkCreated();  // twice in one step: two entries, two elements
    document->BeginOperation("second");
    object.MarkCreated();
    EXPECT_EQ(document->ChangeList(), (std::vector<QReferenceObject*>{&object, &object, &object}));
    // One BeginOperation has run since the first two entries were made, so they are one step old
    // and the newest is zero.
    EXPECT_EQ(object.UndoStepHistory(), (std::vector<std::int32_t>{1, 1, 0}));

    for (int step = 1; step <= 4; ++step) document->BeginOperation(OperationName(step));

    // The two entries of the first step reached five; the later one is four steps old.
    EXPECT_EQ(object.UndoStepHistory(), (std::vector<std::int32_t>{4}));
    // Only the surviving entry's state remains, one value per entry.
    EXPECT_EQ(object.StateHistory(), (std::vector<std::uint16_t>{HistoryExists}));
    EXPECT_EQ(document->ChangeList(), (std::vector<QReferenceObject*>{&object}));
}

TEST(QDocumentBase, UndoStateIsDestroyedWithItsStep) {
    CurrentDocumentScope document;
    document->BeginOperation("edit");
    bool stateDestroyed = false;
    auto* state = new TestState(&stateDestroyed);
    // An undo state appended directly gets an entry of age 0 but no state history. It is destroyed
    // when that entry is five steps old, like a deleted object.
    document->AppendToChangeList(state);
    EXPECT_EQ(state->TypeId(), TypeIdUndoState);
    EXPECT_EQ(state->UndoStepHistory(), (std::vector<std::int32_t>{0}));
    EXPECT_TRUE(state->StateHistory().empty());

    for (int step = 1; step <= 4; ++step) document->BeginOperation(OperationName(step));
    EXPECT_FALSE(stateDestroyed);
    document->BeginOperation(OperationName(5));
    EXPECT_TRUE(stateDestroyed);
}

TEST(QDocumentBase, OperationNamesKeepTheLastFiveNewestFirst) {
    CurrentDocumentScope document;
    // Six names go in; only op2 to op6 stay, newest first, and beginning operations leaves
    // UndoStepNumber at 0.
    for (int i = 1; i <= 6; ++i) document->BeginOperation(OperationName(i));
    EXPECT_EQ(document->OperationNames(),
              (std::deque<std::string>{"op6", "op5", "op4", "op3", "op2"}));
    EXPECT_EQ(document->UndoStepNumber(), 0);
}

TEST(QDocumentBase, HistoryChangesAreBroadcast) {
    CurrentDocumentScope document;
    HeardLog log;
    Recorder view("view", &log);
    // Registers the view on the document so that broadcasts from the document land in the log.
    QReferenceObject::AddReference(document.document.get(), &view, 0);

    document->BeginOperation("move");
    document->ClearUndoHistory();

    // One notice is expected for the BeginOperation and one for the ClearUndoHistory.
    ASSERT_EQ(log.size(), 2u);
    for (const auto& heard : log) {
        EXPECT_EQ(heard.message, MessageChanged);
        EXPECT_EQ(heard.a, DocumentChangeUndoHistory);
        EXPECT_EQ(heard.sender, document.document.get());
    }
}

TEST(QDocumentBase, ClearUndoHistoryDestroysStatesAndDeletedObjectsOnly) {
    CurrentDocumentScope document;
    document->BeginOperation("edit");
    bool stateDestroyed = false, deletedDestroyed = false;
    auto* state = new TestState(&stateDestroyed);
    document->AppendToChangeList(state);
    auto* deleted = new Recorder("deleted", nullptr, TypeIdObject, &deletedDestroyed);
    state->Add(deleted);
    Recorder created("created", nullptr);
    created.MarkCreated();
    deleted->MarkDeleted();
    document->BeginOperation("more");

    // Clearing destroys the undo state and the deleted object at once, without waiting five steps.
    // It keeps the created stack object and empties the names.
    document->ClearUndoHistory();

    EXPECT_TRUE(stateDestroyed);
    EXPECT_TRUE(deletedDestroyed);
    EXPECT_TRUE(created.IsAlive());
    EXPECT_TRUE(document->ChangeList().empty());
    EXPECT_TRUE(document->OperationNames().empty());
    EXPECT_EQ(document->UndoStepNumber(), 0);
}

TEST(QDocumentBase, DestroyingAStateMayDestroyOtherRecordedObjects) {
    // Runs the same setup twice, once forgetting the state by age and once by ClearUndoHistory.
    for (const bool byAgeing : {false, true}) {
        SCOPED_TRACE(byAgeing ? "state ages out" : "history cleared");
        CurrentDocumentScope document;
        document->BeginOperation("edit");
        bool stateDestroyed = false, imageDestroyed = false;
        auto* state = new TestState(&stateDestroyed);
        document->AppendToChangeList(state);
        // The state is the image's last referrer: destroying the state deletes the image,
        // which the change list still holds further on.
        auto* image = new Recorder("image", nullptr, TypeIdTextureImage, &imageDestroyed);
        image->SetAutoDelete(true);
        state->Add(image);
        document->BeginOperation("create");
        // Two creation entries for the image go into the change list after the state's entry.
        image->MarkCreated();
        image->MarkCreated();

        if (byAgeing) {
            // The state's entry is five steps old after these four plus "create", while the
            // image's entries are only four old. The list must still end empty, so the image's
            // destruction takes its own entries out.
            for (int step = 1; step <= 4; ++step) document->BeginOperation(OperationName(step));
        } else {
            document->ClearUndoHistory();
        }

        EXPECT_TRUE(stateDestroyed);
        EXPECT_TRUE(imageDestroyed);
        EXPECT_TRUE(document->ChangeList().empty());
    }
}

TEST(QDocumentBase, ObjectDeletedAgainIsDestroyedOnceWhateverItsOccurrences) {
    CurrentDocumentScope document;
    bool destroyed = false;
    auto* object = new Recorder("object", nullptr, TypeIdObject, &destroyed);
    document->BeginOperation("delete");
    object->MarkDeleted();
    document->BeginOperation("restore");
    object->MarkCreated();
    document->BeginOperation("delete again");
    object->MarkDeleted();
    ASSERT_EQ(document->ChangeList().size(), 3u);

    // Delete was at step 0; restore, delete again and these two steps bring that first entry to
    // four steps old.
    for (int step = 1; step <= 2; ++step) document->BeginOperation(OperationName(step));
    EXPECT_FALSE(destroyed);
    // The first deletion entry is forgotten while two more occurrences follow it.
    document->BeginOperation(OperationName(3));
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(document->ChangeList().empty());
    // Later steps must run without touching the destroyed object again.
    for (int step = 4; step <= 8; ++step) document->BeginOperation(OperationName(step));
}

TEST(QDocumentBase, ForgottenDeletionOfAnObjectThatCameBackKeepsIt) {
    CurrentDocumentScope document;
    Recorder object("object", nullptr);
    document->BeginOperation("delete");
    object.MarkDeleted();
    document->BeginOperation("restore");
    object.MarkCreated();

    // The deletion entry is one step older than the restore entry, so these four steps forget it
    // while the restore entry stays at four.
    for (int step = 1; step <= 4; ++step) document->BeginOperation(OperationName(step));

    EXPECT_TRUE(object.IsPresent());
    EXPECT_EQ(object.StateHistory(), (std::vector<std::uint16_t>{HistoryExists}));
    EXPECT_EQ(object.UndoStepHistory(), (std::vector<std::int32_t>{4}));
    // The object's latest entry says it exists, so clearing the history keeps it alive.
    document->ClearUndoHistory();
    EXPECT_TRUE(object.IsAlive());
}

TEST(QDocumentBase, RecordedObjectDestroyedByItsOwnerLeavesTheChangeList) {
    CurrentDocumentScope document;
    document->BeginOperation("create");
    auto kept = std::make_unique<QReferenceObject>();
    auto dropped = std::make_unique<QReferenceObject>();
    kept->MarkCreated();
    dropped->MarkCreated();
    dropped->MarkCreated();

    // dropped has two entries; destroying it by its owner removes both, leaving only kept's entry.
    dropped.reset();

    EXPECT_EQ(document->ChangeList(), (std::vector<QReferenceObject*>{kept.get()}));
    for (int step = 1; step <= 5; ++step) document->BeginOperation(OperationName(step));
    EXPECT_TRUE(document->ChangeList().empty());
}

TEST(QDocumentBase, DestroyedDocumentReleasesItsHistoryAndStopsBeingCurrent) {
    auto document = std::make_unique<QDocumentBase>();
    // The document is made current by hand so that its destruction can be seen to unset it.
    SetCurrentDocument(document.get());
    document->BeginOperation("edit");
    bool stateDestroyed = false, deletedDestroyed = false;
    document->AppendToChangeList(new TestState(&stateDestroyed));
    auto* deleted = new Recorder("deleted", nullptr, TypeIdObject, &deletedDestroyed);
    deleted->MarkDeleted();
    HeardLog log;
    Recorder view("view", &log);
    QReferenceObject::AddReference(document.get(), &view, 0);

    // Destroying the document destroys its undo state and deleted object, clears the current
    // document and sends one MessageDestroyed to the registered view.
    document.reset();

    EXPECT_TRUE(stateDestroyed);
    EXPECT_TRUE(deletedDestroyed);
    EXPECT_EQ(CurrentDocument(), nullptr);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].message, MessageDestroyed);
}

TEST(QDocumentBase, CurrentDocumentLogsEachOperation) {
    const std::filesystem::path path =
        std::filesystem::path(testing::TempDir()) / "orbelle_model_operation.log";
    // Removed first so the file holds only this test's lines.
    std::filesystem::remove(path);
    const std::uint8_t loggingOn = 1;
    OperationLogSetPath(path.string());
    // The switch is passed by address to a byte set to 1, which turns logging on.
    OperationLogSetSwitch(&loggingOn);

    {
        CurrentDocumentScope document;
        QDocumentBase other;
        document->BeginOperation("Move Objects");
        // other is not the current document, so its operation does not reach the log.
        other.BeginOperation("Not current");
        document->BeginOperation("Delete");
    }
    // Logging is turned off and the path cleared before the file is read back.
    OperationLogSetSwitch(nullptr);
    OperationLogSetPath("");

    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "Op: Move Objects\nOp: Delete\n");
    std::filesystem::remove(path);
}

}  // namespace
