#include "object/undo_history.h"

#include "core/check.h"
#include "core/operation_log.h"
#include "object/q_reference_object.h"
#include "object/q_state.h"

#include <algorithm>
#include <memory>

namespace {

UndoHistory*& CurrentHistorySlot() {
    static UndoHistory* current = nullptr;
    return current;
}

// Every history alive, so that a dying object can leave all change lists it stands in.
std::vector<UndoHistory*>& LiveHistories() {
    static std::vector<UndoHistory*> histories;
    return histories;
}

// Erases the entry at index from a history when the history reaches that far.
template <typename History>
void EraseAt(History& history, std::size_t index) {
    if (index < history.size()) {
        history.erase(history.begin() + static_cast<std::ptrdiff_t>(index));
    }
}

}  // namespace

UndoHistory* CurrentUndoHistory() { return CurrentHistorySlot(); }

void SetCurrentUndoHistory(UndoHistory* history) { CurrentHistorySlot() = history; }

UndoHistory::UndoHistory() { LiveHistories().push_back(this); }

UndoHistory::~UndoHistory() {
    Release();
    std::erase(LiveHistories(), this);
    // A current-history pointer left on a destroyed history would have the next recording
    // write into freed memory.
    if (CurrentUndoHistory() == this) SetCurrentUndoHistory(nullptr);
}

void UndoHistory::Release() {
    DestroyForgottenObjects();
    DetachChangeList();
}

void UndoHistory::Append(QReferenceObject* object) {
    ORBELLE_CHECK(object != nullptr);
    changeList.push_back(object);
    ++object->changeListCount;
}

void UndoHistory::BeginStep(std::string_view name) {
    if (CurrentUndoHistory() == this) {
        std::string line = "Op: ";
        line += name;
        line += "\n";
        AppendToLogFile(line);
    }

    for (QReferenceObject* object : changeList) {
        if (object != nullptr) object->historyCursor = 0;
    }

    // Each object's cursor walks its histories in step with its occurrences in the list, so
    // the n-th occurrence of an object ages the n-th of its remaining entries.
    ++walkDepth;
    const std::size_t count = changeList.size();
    for (std::size_t i = 0; i < count; ++i) {
        QReferenceObject* object = changeList[i];
        if (object == nullptr) continue;
        const auto cursor = static_cast<std::size_t>(object->historyCursor);
        if (cursor >= object->undoStepHistory.size()) {
            // Its histories were cleared meanwhile; there is nothing left to age.
            ClearElement(i);
            continue;
        }
        const std::int32_t age = object->undoStepHistory[cursor];
        const bool isUndone = age < stepNumber;
        if (!isUndone) {
            const std::int32_t newAge = age + 1 - stepNumber;
            object->undoStepHistory[cursor] = newAge;
            if (newAge < UndoStepLimit) {
                ++object->historyCursor;
                continue;
            }
        }
        ForgetEntry(i, isUndone);
    }
    --walkDepth;
    SqueezeChangeList();

    const auto undone = std::min(operationNames.size(), static_cast<std::size_t>(stepNumber));
    operationNames.erase(operationNames.begin(),
                         operationNames.begin() + static_cast<std::ptrdiff_t>(undone));
    operationNames.emplace_front(name);
    if (operationNames.size() > static_cast<std::size_t>(UndoStepLimit)) {
        operationNames.pop_back();
    }
    stepNumber = 0;
}

void UndoHistory::ForgetEntry(std::size_t index, bool isUndone) {
    QReferenceObject* object = changeList[index];
    if (object->typeId == TypeIdUndoState) {
        DestroyRecorded(object);
        return;
    }
    const auto cursor = static_cast<std::size_t>(object->historyCursor);
    const std::uint16_t state =
        cursor < object->stateHistory.size() ? object->stateHistory[cursor] : 0;
    // A deletion entry destroys the object only while it is still deleted: an object that
    // came back since belongs to its lists again and must not be freed under them. The
    // creation of an undone step destroys the object it retired, which nothing can bring
    // back once that step is discarded.
    const bool isLastHope = state == HistoryDeleted || (state == HistoryExists && isUndone);
    if (isLastHope && !object->alive) {
        DestroyRecorded(object);
        return;
    }
    if (state == HistoryExists || state == HistoryDeleted) {
        EraseAt(object->stateHistory, cursor);
        EraseAt(object->undoStepHistory, cursor);
    }
    ClearElement(index);
}

void UndoHistory::Clear() {
    DestroyForgottenObjects();
    stepNumber = 0;
    DetachChangeList();
    operationNames.clear();
}

void UndoHistory::DestroyForgottenObjects() {
    // Every object of the change list that is not alive is the history's: deleted, or
    // retired by an undone creation.
    std::vector<bool> destroy(changeList.size(), false);
    for (std::size_t i = 0; i < changeList.size(); ++i) {
        const QReferenceObject* object = changeList[i];
        destroy[i] = object != nullptr && (object->typeId == TypeIdUndoState || !object->alive);
    }

    // Destroying one object may destroy others of the list; they clear their own elements,
    // so every element is looked at again just before it is used.
    ++walkDepth;
    for (std::size_t i = 0; i < destroy.size(); ++i) {
        if (destroy[i] && changeList[i] != nullptr) DestroyRecorded(changeList[i]);
    }
    --walkDepth;
    SqueezeChangeList();
}

bool UndoHistory::CanUndo() const {
    return static_cast<std::size_t>(stepNumber) < operationNames.size() &&
           stepNumber < UndoStepLimit;
}

bool UndoHistory::Undo() {
    if (!CanUndo()) return false;
    WalkStep(stepNumber, true);
    ++stepNumber;
    return true;
}

bool UndoHistory::Redo() {
    if (!CanRedo()) return false;
    WalkStep(stepNumber - 1, false);
    --stepNumber;
    return true;
}

void UndoHistory::WalkStep(std::int32_t age, bool older) {
    // The n-th occurrence of an object in the list stands for its n-th entry; the entries of
    // the step are found first, since the handlers of the walk may destroy objects (which
    // then clear their elements, looked at again just before use).
    struct StepEntry {
        std::size_t index = 0;
        std::uint16_t state = 0;
    };
    std::vector<StepEntry> entries;
    for (QReferenceObject* object : changeList) {
        if (object != nullptr) object->historyCursor = 0;
    }
    for (std::size_t i = 0; i < changeList.size(); ++i) {
        QReferenceObject* object = changeList[i];
        if (object == nullptr) continue;
        const auto cursor = static_cast<std::size_t>(object->historyCursor++);
        if (cursor >= object->undoStepHistory.size() || object->undoStepHistory[cursor] != age) {
            continue;
        }
        const std::uint16_t state =
            cursor < object->stateHistory.size() ? object->stateHistory[cursor] : 0;
        entries.push_back(StepEntry{i, state});
    }
    if (older) std::reverse(entries.begin(), entries.end());

    ++walkDepth;
    struct WalkEnd {
        UndoHistory& history;
        ~WalkEnd() {
            --history.walkDepth;
            history.SqueezeChangeList();
        }
    } walkEnd{*this};
    for (const StepEntry& entry : entries) {
        QReferenceObject* object = changeList[entry.index];
        if (object == nullptr) continue;
        if (object->typeId == TypeIdUndoState) {
            if (auto* state = dynamic_cast<QState*>(object)) state->Step(older);
            continue;
        }
        if (entry.state != HistoryDeleted && entry.state != HistoryExists) continue;
        // Undoing a deletion or redoing a creation brings the object back; the other two
        // retire it, as a deletion does, into the history's keeping.
        const bool bringsBack = (entry.state == HistoryDeleted) == older;
        if (bringsBack && !object->alive) {
            object->alive = true;
            QReferenceObject::Broadcast(object, MessageRestored, 0);
        } else if (!bringsBack && object->alive) {
            object->alive = false;
            QReferenceObject::Broadcast(object, MessageDeleted, 0);
        }
    }
}

void UndoHistory::DestroyRecorded(QReferenceObject* object) {
    RemoveAllOccurrences(object);
    // The history is the owner of what it forgets: recorded deletions and undo states.
    std::unique_ptr<QReferenceObject> owned(object);
}

void UndoHistory::ClearElement(std::size_t index) {
    QReferenceObject*& element = changeList[index];
    if (element == nullptr) return;
    --element->changeListCount;
    element = nullptr;
}

void UndoHistory::RemoveAllOccurrences(const QReferenceObject* object) {
    for (std::size_t i = 0; i < changeList.size(); ++i) {
        if (changeList[i] == object) ClearElement(i);
    }
    if (walkDepth == 0) SqueezeChangeList();
}

void UndoHistory::SqueezeChangeList() { std::erase(changeList, nullptr); }

void UndoHistory::DetachChangeList() {
    for (std::size_t i = 0; i < changeList.size(); ++i) ClearElement(i);
    changeList.clear();
}

void UndoHistory::ForgetDestroyedObject(QReferenceObject* object) {
    for (UndoHistory* history : LiveHistories()) {
        if (object->changeListCount == 0) return;
        history->RemoveAllOccurrences(object);
    }
}
