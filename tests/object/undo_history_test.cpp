#include "object/undo_history.h"

#include "model/model_test_objects.h"
#include "model/q_document_base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using model_test::CurrentDocumentScope;
using model_test::HeardLog;
using model_test::Recorder;

// An undo state that writes each step it takes into a shared log, with the state's name.
class LoggingState : public QState {
public:
    LoggingState(std::string stateName, std::vector<std::string>* stepLog,
                 bool* destroyedFlag = nullptr)
        : name(std::move(stateName)), log(stepLog), destroyed(destroyedFlag) {}
    ~LoggingState() override {
        if (destroyed != nullptr) *destroyed = true;
        Broadcast(this, MessageDestroyed, 0);
    }
    void Step(bool older) override { log->push_back(name + (older ? " back" : " forward")); }

    std::string name;
    std::vector<std::string>* log;
    bool* destroyed;
};

// Listens to the document and to recorded objects; each message it hears goes into the log
// as "<sender name> <message>".
class Listener : public QReferenceObject {
public:
    explicit Listener(std::vector<std::string>* walkLog) : log(walkLog) {}
    void HandleMessage(std::int32_t message, std::int32_t a, QReferenceObject*,
                       QReferenceObject* sender) override {
        if (sender->TypeId() == TypeIdDocument) {
            log->push_back("document " + std::to_string(message) + "/" + std::to_string(a));
        } else if (const auto* recorder = dynamic_cast<const Recorder*>(sender)) {
            log->push_back(recorder->name + " " + std::to_string(message));
        }
    }
    std::vector<std::string>* log;
};

LoggingState* AppendState(QDocumentBase& document, const std::string& name,
                          std::vector<std::string>* log, bool* destroyed = nullptr) {
    auto* state = new LoggingState(name, log, destroyed);
    document.AppendToChangeList(state);
    return state;
}

// Undo walks the newest step that is not undone, its entries newest first: a state of the
// step steps back after the object deleted later in the step came back. Redo walks the
// oldest undone step forwards. Each walk is announced by the document (7, 13); a walk with
// nothing to do changes and announces nothing.
TEST(UndoHistory, UndoAndRedoWalkOneStepAtATime) {
    CurrentDocumentScope scope;
    QDocumentBase& document = *scope;
    std::vector<std::string> log;
    Listener listener(&log);
    QReferenceObject::AddReference(&document, &listener, 0);

    document.BeginOperation("Edit");
    AppendState(document, "edit", &log);
    document.BeginOperation("Edit and Delete");
    AppendState(document, "second edit", &log);
    auto* doomed = new Recorder("doomed", nullptr);
    QReferenceObject::AddReference(doomed, &listener, 0);
    doomed->MarkDeleted();
    log.clear();

    EXPECT_FALSE(document.Redo());
    EXPECT_TRUE(document.Undo());
    EXPECT_EQ(log, (std::vector<std::string>{"doomed 2", "second edit back", "document 7/13"}));
    EXPECT_TRUE(doomed->IsAlive());
    EXPECT_EQ(document.UndoStepNumber(), 1);

    log.clear();
    EXPECT_TRUE(document.Undo());
    EXPECT_FALSE(document.Undo());
    EXPECT_EQ(log, (std::vector<std::string>{"edit back", "document 7/13"}));
    EXPECT_EQ(document.UndoStepNumber(), 2);

    log.clear();
    EXPECT_TRUE(document.Redo());
    EXPECT_TRUE(document.Redo());
    EXPECT_FALSE(document.Redo());
    EXPECT_EQ(log, (std::vector<std::string>{"edit forward", "document 7/13", "second edit forward",
                                             "doomed 1", "document 7/13"}));
    EXPECT_FALSE(doomed->IsAlive());
    EXPECT_EQ(document.UndoStepNumber(), 0);
    QReferenceObject::RemoveReference(&document, &listener, 0);
}

// Only the five recorded steps undo; a new step after an undo discards the undone steps with
// their states, and its name takes their place.
TEST(UndoHistory, OnlyFiveStepsUndoAndANewStepDropsTheUndoneOnes) {
    CurrentDocumentScope scope;
    QDocumentBase& document = *scope;
    std::vector<std::string> log;
    for (int i = 1; i <= 6; ++i) {
        document.BeginOperation("Step " + std::to_string(i));
        AppendState(document, std::to_string(i), &log);
    }
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(document.Undo()) << i;
    EXPECT_FALSE(document.Undo());
    EXPECT_EQ(log, (std::vector<std::string>{"6 back", "5 back", "4 back", "3 back", "2 back"}));

    for (int i = 0; i < 3; ++i) EXPECT_TRUE(document.Redo());  // 5 and 6 stay undone
    bool isSixthDestroyed = false;
    static_cast<LoggingState*>(document.ChangeList().back())->destroyed = &isSixthDestroyed;
    document.BeginOperation("Step 7");
    EXPECT_TRUE(isSixthDestroyed);
    EXPECT_FALSE(document.Redo());
    EXPECT_EQ(document.OperationNames(),
              (std::deque<std::string>{"Step 7", "Step 4", "Step 3", "Step 2"}));
    log.clear();
    EXPECT_TRUE(document.Undo());  // step 7 has no state
    EXPECT_TRUE(document.Undo());
    EXPECT_EQ(log, (std::vector<std::string>{"4 back"}));
}

// Undoing a creation retires the object as a deletion does (message 1, not alive), and the
// history owns it from then on: redone, it comes back (message 2); discarded with its undone
// step, or with the whole history, it is destroyed.
TEST(UndoHistory, ARetiredCreationBelongsToTheHistory) {
    for (const bool isDiscardedByNewStep : {true, false}) {
        SCOPED_TRACE(isDiscardedByNewStep);
        CurrentDocumentScope scope;
        QDocumentBase& document = *scope;
        std::vector<std::string> log;
        Listener listener(&log);
        bool isDestroyed = false;
        auto* created = new Recorder("created", nullptr, TypeIdObject, &isDestroyed);
        QReferenceObject::AddReference(created, &listener, 0);
        document.BeginOperation("Create");
        created->MarkCreated();

        ASSERT_TRUE(document.Undo());
        EXPECT_FALSE(created->IsAlive());
        ASSERT_TRUE(document.Redo());
        EXPECT_TRUE(created->IsAlive());
        ASSERT_TRUE(document.Undo());
        EXPECT_EQ(log, (std::vector<std::string>{"created 1", "created 2", "created 1"}));
        EXPECT_FALSE(isDestroyed);

        if (isDiscardedByNewStep) {
            document.BeginOperation("Other");
        } else {
            document.ClearUndoHistory();
        }
        EXPECT_TRUE(isDestroyed);
    }
}

// An object created in one step and deleted in the next, both undone, is destroyed once when
// a new step discards them; one whose deletion alone is undone lives on.
TEST(UndoHistory, DiscardingUndoneStepsDestroysOnlyWhatCannotComeBack) {
    for (const int undoCount : {1, 2}) {
        SCOPED_TRACE(undoCount);
        CurrentDocumentScope scope;
        QDocumentBase& document = *scope;
        bool isDestroyed = false;
        auto* object = new Recorder("object", nullptr, TypeIdObject, &isDestroyed);
        document.BeginOperation("Create");
        object->MarkCreated();
        document.BeginOperation("Delete");
        object->MarkDeleted();
        for (int i = 0; i < undoCount; ++i) ASSERT_TRUE(document.Undo());
        document.BeginOperation("Other");
        EXPECT_EQ(isDestroyed, undoCount == 2);
        if (!isDestroyed) {
            EXPECT_TRUE(object->IsAlive());
            EXPECT_EQ(object->StateHistory().size(), 1u);  // the creation, one step older
            EXPECT_EQ(object->UndoStepHistory().front(), 1);
            delete object;
        }
    }
}

}  // namespace
