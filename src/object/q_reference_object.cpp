/*
 * Keeps the links between model objects and ends auto-delete objects once nothing refers to them.
 * Each object holds two sets of referrers, and each referrer keeps the targets it is registered on
 * and, apart, those that were deleted undoably; AddReference, RemoveReference and DropReferrer
 * change both sides together. Broadcast delivers a message to a snapshot of the referrers and puts
 * off an auto-delete object's self-deletion until the outermost broadcast on it ends. MarkDeleted
 * and MarkCreated record existence changes with the undo history's step number, and the destructor
 * unlinks the object from every side.
 */
#include "object/q_reference_object.h"

#include "core/check.h"
#include "core/scope_guard.h"
#include "object/undo_history.h"

QReferenceObject::QReferenceObject() = default;

// Only the type id and the auto-delete flag are copied; every other member takes its default
// value.
QReferenceObject::QReferenceObject(const QReferenceObject& other)
    : typeId(other.typeId), autoDelete(other.autoDelete) {}

std::unique_ptr<QReferenceObject> QReferenceObject::Clone() const {
    return std::unique_ptr<QReferenceObject>(new QReferenceObject(*this));
}

QReferenceObject::~QReferenceObject() {
    // A handler deleted the sender of the broadcast it is handling; going on would read
    // freed memory as soon as the handler returns.
    ORBELLE_CHECK(broadcastDepth == 0);
    // While isDying is set, DeleteIfUnreferenced leaves this object alone as its referrers drop
    // away below.
    isDying = true;

    if (changeListCount > 0) UndoHistory::ForgetDestroyedObject(this);

    // Each step below removes the element it takes, and targets deleted on the way remove
    // themselves from these sets, so the loops always end.
    while (QReferenceObject* target = detached.First()) {
        detached.Erase(target);
        // DropReferrer also erases this object from the target's side and may end an auto-delete
        // target that no one else refers to.
        target->DropReferrer(this);
    }
    while (QReferenceObject* target = registrations.First()) {
        // DropReferrer erases target from registrations, so each pass removes one.
        target->DropReferrer(this);
    }

    for (ReferenceSet& set : referrers) {
        while (QReferenceObject* referrer = set.First()) {
            set.Erase(referrer);
            // A referrer in both sets is cut loose and told only once, when it has left the second
            // set.
            if (referrers[0].Contains(referrer) || referrers[1].Contains(referrer)) continue;
            referrer->registrations.Erase(this);
            referrer->detached.Erase(this);
            referrer->OnTargetDestroyed(this);
        }
    }
}

void QReferenceObject::OnBeforeBroadcast(std::int32_t, std::int32_t, QReferenceObject*) {}

void QReferenceObject::OnAfterBroadcast(std::int32_t, std::int32_t, QReferenceObject*) {}

bool QReferenceObject::Accepts(const void*) { return true; }

void QReferenceObject::HandleMessage(std::int32_t, std::int32_t, QReferenceObject*,
                                     QReferenceObject*) {}

void QReferenceObject::OnTargetDestroyed(QReferenceObject*) {}

void QReferenceObject::MarkDeleted() {
    UndoHistory* history = CurrentUndoHistory();
    // Nothing is recorded without a current history, and a second MarkDeleted changes nothing.
    if (history == nullptr || !alive) return;
    RecordExistence(*history, HistoryDeleted);
    alive = false;
    // Deliver adds this object to each referrer's detached set on this message.
    Broadcast(this, MessageDeleted, 0);
}

void QReferenceObject::MarkCreated() {
    UndoHistory* history = CurrentUndoHistory();
    if (history == nullptr) return;
    RecordExistence(*history, HistoryExists);
    alive = true;
}

void QReferenceObject::RecordExistence(UndoHistory& history, std::uint16_t entry) {
    // The two histories and the change list stay parallel even when an append runs out of
    // memory: whatever was appended before the failure is taken back.
    stateHistory.push_back(entry);
    // If the step number or the history append throws, the guards pop what was pushed, so both
    // histories keep one entry per change.
    ScopeGuard takeBackState([this] { stateHistory.pop_back(); });
    undoStepHistory.push_back(history.StepNumber());
    ScopeGuard takeBackStep([this] { undoStepHistory.pop_back(); });
    history.Append(this);
    takeBackStep.Dismiss();
    takeBackState.Dismiss();
}

void QReferenceObject::ClearHistory() {
    stateHistory.clear();
    undoStepHistory.clear();
}

void QReferenceObject::AddReference(QReferenceObject* target, QReferenceObject* referrer,
                                    std::int32_t set) {
    ORBELLE_CHECK(target != nullptr);
    if (referrer == nullptr) return;
    // Any nonzero set means set 1: set 5 goes to referrers[1].
    ReferenceSet& referrerSet = target->referrers[set != 0 ? 1 : 0];
    referrerSet.Insert(referrer);
    // If recording the registration throws, the referrer leaves the target's set again.
    ScopeGuard takeBack([&] { referrerSet.Erase(referrer); });
    referrer->registrations.Insert(target);
    takeBack.Dismiss();
}

void QReferenceObject::RemoveReference(QReferenceObject* target, QReferenceObject* referrer,
                                       std::int32_t set) {
    ORBELLE_CHECK(target != nullptr);
    if (referrer == nullptr) return;
    target->referrers[set != 0 ? 1 : 0].Erase(referrer);
    referrer->detached.Erase(target);
    // The registration stays while the referrer is still in the target's other set.
    if (!target->referrers[0].Contains(referrer) && !target->referrers[1].Contains(referrer)) {
        referrer->registrations.Erase(target);
    }
    // An auto-delete target that loses its last referrer may be gone after this call.
    target->DeleteIfUnreferenced();
}

void QReferenceObject::DropReferrer(QReferenceObject* referrer) {
    referrers[0].Erase(referrer);
    referrers[1].Erase(referrer);
    referrer->registrations.Erase(this);
    referrer->detached.Erase(this);
    DeleteIfUnreferenced();
}

void QReferenceObject::DeleteIfUnreferenced() {
    if (!autoDelete || isDying || !referrers[0].IsEmpty() || !referrers[1].IsEmpty()) return;
    // Deleting here would free the sender under the running Deliver loop.
    if (broadcastDepth > 0) {
        // The running broadcast still uses this object; it deletes it when it ends.
        deleteAfterBroadcast = true;
        return;
    }
    DestroySelf();
}

void QReferenceObject::DestroySelf() {
    ORBELLE_CHECK(!isDying);
    // The one place where an object ends its own life; see the declaration for who lets go.
    delete this;
}

void QReferenceObject::Broadcast(QReferenceObject* sender, std::int32_t message, std::int32_t a,
                                 std::unique_ptr<QReferenceObject> payload) {
    ORBELLE_CHECK(sender != nullptr);
    // Marking the sender dying keeps handlers that drop their references from deleting it during
    // delivery.
    if (message == MessageDestroyed) sender->isDying = true;

    std::vector<ReferenceSet::Entry> first;
    std::vector<ReferenceSet::Entry> second;
    // Snapshots let handlers add or remove referrers without disturbing the loops; Deliver checks
    // each entry again.
    sender->referrers[0].Snapshot(first);
    sender->referrers[1].Snapshot(second);

    struct DepthGuard {
        QReferenceObject* sender;
        explicit DepthGuard(QReferenceObject* s) : sender(s) { ++sender->broadcastDepth; }
        ~DepthGuard() { --sender->broadcastDepth; }
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;
    };
    {
        DepthGuard guard(sender);
        sender->OnBeforeBroadcast(message, a, payload.get());
        Deliver(sender, 0, first, message, a, payload.get());
        Deliver(sender, 1, second, message, a, payload.get());
        sender->OnAfterBroadcast(message, a, payload.get());
        // The payload is freed while the depth is still raised, before any deferred deletion.
        payload.reset();
    }
    // A nested broadcast leaves the depth above zero, so only the outermost one carries out the
    // deferred deletion.
    if (sender->broadcastDepth == 0 && sender->deleteAfterBroadcast) {
        sender->deleteAfterBroadcast = false;
        sender->DeleteIfUnreferenced();
    }
}

void QReferenceObject::Deliver(QReferenceObject* sender, std::int32_t setIndex,
                               const std::vector<ReferenceSet::Entry>& snapshot,
                               std::int32_t message, std::int32_t a, QReferenceObject* payload) {
    for (const ReferenceSet::Entry& entry : snapshot) {
        // A referrer that left the set during an earlier handler gets nothing.
        if (!sender->referrers[setIndex].ContainsEntry(entry)) continue;
        QReferenceObject* referrer = entry.object;
        switch (message) {
            case MessageDeleted:
                referrer->detached.Insert(sender);
                break;
            case MessageDestroyed:
                referrer->detached.Erase(sender);
                // A deleted sender told its referrers with message 1 already.
                if (!sender->alive) continue;
                break;
            case MessageRestored:
                referrer->detached.Erase(sender);
                break;
            default:
                break;
        }
        referrer->HandleMessage(message, a, payload, sender);
    }
}

bool QReferenceObject::IsPresent() const {
    // The last recorded existence entry decides, so an object never recorded is not present.
    return alive && !stateHistory.empty() && stateHistory.back() == HistoryExists;
}

std::vector<QReferenceObject*> QReferenceObject::CollectReferrersByType(
    std::int32_t wantedTypeId) const {
    std::vector<QReferenceObject*> found;
    referrers[0].ForEach([&](QReferenceObject* referrer) {
        // Only set 0 is searched, and deleted referrers are skipped.
        if (referrer->alive && referrer->typeId == wantedTypeId) found.push_back(referrer);
    });
    return found;
}

QReferenceObject* QReferenceObject::FindReferrerByType(std::int32_t wantedTypeId,
                                                       std::int32_t k) const {
    QReferenceObject* found = nullptr;
    std::int32_t matchCount = 0;
    referrers[0].ForEach([&](QReferenceObject* referrer) {
        // With k of 1 or more the search stops at the k-th match; with k below 1 it keeps the
        // last. Three matches: k of 2 gives the second, k of 0 the third.
        if (k >= 1 && matchCount >= k) return;
        if (!referrer->alive || referrer->typeId != wantedTypeId) return;
        ++matchCount;
        found = referrer;
    });
    // Fewer than k matches gives null, even though an earlier match was found.
    if (k >= 1 && matchCount < k) return nullptr;
    return found;
}

bool QReferenceObject::IsRegisteredOn(const QReferenceObject* target, std::int32_t set) const {
    return target->referrers[set != 0 ? 1 : 0].Contains(this);
}

bool QReferenceObject::IsDetachedFrom(const QReferenceObject* target) const {
    return detached.Contains(target);
}
