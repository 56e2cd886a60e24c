/*
 * Tests QReferenceObject's bookkeeping through Recorder objects, which write each message they
 * hear into a HeardLog. AddReference and RemoveReference keep referrers in numbered sets, and
 * Broadcast delivers a message to them; a sender with a log adds its own "name:before" and
 * "name:after" entries around the delivery. The tests change the sets and free objects from inside
 * handlers while a broadcast runs. They also cover auto-delete targets, which go when their last
 * referrer leaves, and MarkDeleted and MarkCreated, which record into the current document's
 * history. The remaining tests cover destruction messages, typed lookups of referrers, and Clone.
 */
#include "object/q_reference_object.h"

#include "model/model_test_objects.h"
#include "model/q_document_base.h"
#include "object/q_reference_trans_port.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using model_test::CurrentDocumentScope;
using model_test::HeardLog;
using model_test::Recorder;

// Keeps every entry, the sender's bracketing ones included, so a test can check the whole order of
// a broadcast.
std::vector<std::string> Names(const HeardLog& log) {
    std::vector<std::string> names;
    for (const auto& heard : log) names.push_back(heard.who);
    return names;
}

// The referrers that heard something, without the senders' before and after calls.
std::vector<std::string> Receivers(const HeardLog& log) {
    std::vector<std::string> names;
    for (const auto& heard : log) {
        // The sender's own entries are the only ones with a colon in the name, as the expected
        // list in the first test shows.
        if (heard.who.find(':') == std::string::npos) names.push_back(heard.who);
    }
    return names;
}

// Registration order y(1), c(0), a(0), x(1), b(0) is heard as c, a, b, then y, x. All of set 0
// goes before set 1, and inside each set the order of first registration holds. The repeated a and
// the null referrer add no entries.
TEST(QReferenceObject, BroadcastReachesEveryReferrerOnceSetZeroFirstInRegistrationOrder) {
    HeardLog log;
    Recorder sender("sender", &log);
    Recorder c("c", &log), a("a", &log), b("b", &log), x("x", &log), y("y", &log);
    QReferenceObject::AddReference(&sender, &y, 1);
    QReferenceObject::AddReference(&sender, &c, 0);
    QReferenceObject::AddReference(&sender, &a, 0);
    QReferenceObject::AddReference(&sender, &x, 1);
    QReferenceObject::AddReference(&sender, &b, 0);
    QReferenceObject::AddReference(&sender, &a, 0);  // a second registration keeps one entry
    QReferenceObject::AddReference(&sender, nullptr, 0);

    QReferenceObject::Broadcast(&sender, MessageChanged, 42);

    EXPECT_EQ(Names(log),
              (std::vector<std::string>{"sender:before", "c", "a", "b", "y", "x", "sender:after"}));
    for (const auto& heard : log) {
        EXPECT_EQ(heard.message, MessageChanged);
        // Only referrer entries are checked for argument and sender; the sender's before and after
        // entries are checked for the message alone.
        if (heard.who.find(':') == std::string::npos) {
            EXPECT_EQ(heard.a, 42);
            EXPECT_EQ(heard.sender, &sender);
        }
    }
}

// While the broadcast runs, first removes victim before victim is reached, so victim hears
// nothing. It also adds late, which is not reached until the next broadcast. self removes itself
// after hearing, and other, later in the set, must still hear.
TEST(QReferenceObject, ReferrersUnregisteredDuringBroadcastHearNothingMore) {
    HeardLog log;
    // The sender gets no log, so the log holds only referrer entries.
    Recorder sender("sender", nullptr);
    Recorder first("first", &log), self("self", &log), victim("victim", &log), late("late", &log),
        other("other", &log);
    for (Recorder* r : {&first, &self, &victim, &other}) {
        QReferenceObject::AddReference(&sender, r, 0);
    }
    first.onMessage = [&](std::int32_t, QReferenceObject*) {
        QReferenceObject::RemoveReference(&sender, &victim, 0);
        QReferenceObject::AddReference(&sender, &late, 0);
    };
    self.onMessage = [&](std::int32_t, QReferenceObject*) {
        QReferenceObject::RemoveReference(&sender, &self, 0);
    };

    QReferenceObject::Broadcast(&sender, MessageChanged, 0);
    EXPECT_EQ(Receivers(log), (std::vector<std::string>{"first", "self", "other"}));

    log.clear();
    // Without this, the second broadcast would rerun first's handler; with it, the second
    // broadcast shows the set the first one left behind, with late after other.
    first.onMessage = nullptr;
    QReferenceObject::Broadcast(&sender, MessageChanged, 0);
    EXPECT_EQ(Receivers(log), (std::vector<std::string>{"first", "other", "late"}));
}

// killer frees victim before victim is reached, without RemoveReference, and registers a
// replacement that may land at victim's freed address. suicidal frees itself inside its own
// handler. The broadcast must call neither freed object. The replacement, new during this
// broadcast, hears only the next one.
TEST(QReferenceObject, HandlersMayDeleteReferrersDuringBroadcast) {
    HeardLog log;
    Recorder sender("sender", nullptr);
    Recorder killer("killer", &log);
    auto victim = std::make_unique<Recorder>("victim", &log);
    auto suicidal = new Recorder("suicidal", &log);
    Recorder last("last", &log);
    QReferenceObject::AddReference(&sender, &killer, 0);
    QReferenceObject::AddReference(&sender, suicidal, 0);
    QReferenceObject::AddReference(&sender, victim.get(), 0);
    // last sits in set 1, so the test also shows delivery goes on to the next set after the
    // deletions in set 0.
    QReferenceObject::AddReference(&sender, &last, 1);
    std::unique_ptr<Recorder> replacement;

    suicidal->onMessage = [&](std::int32_t, QReferenceObject*) { delete suicidal; };
    killer.onMessage = [&](std::int32_t, QReferenceObject*) {
        // The victim dies without unregistering itself; a new referrer may take its memory.
        victim.reset();
        replacement = std::make_unique<Recorder>("replacement", &log);
        QReferenceObject::AddReference(&sender, replacement.get(), 0);
    };

    QReferenceObject::Broadcast(&sender, MessageChanged, 0);
    EXPECT_EQ(Receivers(log), (std::vector<std::string>{"killer", "suicidal", "last"}));

    log.clear();
    killer.onMessage = nullptr;
    QReferenceObject::Broadcast(&sender, MessageChanged, 0);
    EXPECT_EQ(Receivers(log), (std::vector<std::string>{"killer", "replacement", "last"}));
}

// Deleting the sender from a handler of its own running broadcast must end the process with an
// assertion message containing "broadcastDepth == 0".
TEST(QReferenceObjectDeathTest, DeletingTheSenderInsideItsBroadcastStops) {
    EXPECT_DEATH(
        {
            auto* sender = new Recorder("sender", nullptr);
            Recorder referrer("referrer", nullptr);
            QReferenceObject::AddReference(sender, &referrer, 0);
            referrer.onMessage = [&](std::int32_t message, QReferenceObject*) {
                // Only the changed message triggers the delete, so messages the dying sender sends
                // cannot run it a second time.
                if (message == MessageChanged) delete sender;
            };
            QReferenceObject::Broadcast(sender, MessageChanged, 0);
        },
        "broadcastDepth == 0");
}

// Referrers in every set count. In the first case, removing the only referrer destroys the target
// at once. In the second, the referrer in set 1 keeps the target alive until it too is removed.
TEST(QReferenceObject, AutoDeleteTargetGoesWithItsLastReferrer) {
    struct Case {
        const char* name;
        bool secondInSetOne;
        bool expectDeleted;
    };
    for (const Case& c : {Case{"only referrer leaves", false, true},
                          Case{"second referrer in set 1 stays", true, false}}) {
        SCOPED_TRACE(c.name);
        bool destroyed = false;
        auto* target = new Recorder("target", nullptr, TypeIdTextureImage, &destroyed);
        target->SetAutoDelete(true);
        QReferenceObject first, second;
        QReferenceObject::AddReference(target, &first, 0);
        if (c.secondInSetOne) QReferenceObject::AddReference(target, &second, 1);

        QReferenceObject::RemoveReference(target, &first, 0);
        EXPECT_EQ(destroyed, c.expectDeleted);
        // Either way, the target must be destroyed by the end of the case.
        if (!destroyed) QReferenceObject::RemoveReference(target, &second, 1);
        EXPECT_TRUE(destroyed);
    }
}

// The referrer removes itself from the target during the target's own broadcast, which leaves an
// auto-delete target with no referrers. Destruction waits until that broadcast returns, which the
// check inside the handler confirms. It then brings the second before and after pair, with no
// referrer between them.
TEST(QReferenceObject, AutoDeleteWaitsForTheTargetsRunningBroadcast) {
    HeardLog log;
    bool destroyed = false;
    auto* target = new Recorder("target", &log, TypeIdTextureImage, &destroyed);
    target->SetAutoDelete(true);
    Recorder referrer("referrer", &log);
    QReferenceObject::AddReference(target, &referrer, 0);
    referrer.onMessage = [&](std::int32_t message, QReferenceObject* sender) {
        if (message == MessageChanged) QReferenceObject::RemoveReference(sender, &referrer, 0);
        EXPECT_FALSE(destroyed);
    };

    QReferenceObject::Broadcast(target, MessageChanged, 0);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(Names(log), (std::vector<std::string>{"target:before", "referrer", "target:after",
                                                    "target:before", "target:after"}));
}

// target.reset() runs the destructor, whose destroyed message makes both referrers remove
// themselves. The last removal empties an auto-delete target that is already being destroyed, and
// this must not delete it a second time.
TEST(QReferenceObject, AutoDeleteTargetEmptiedByItsOwnMessageZeroIsDeletedOnce) {
    bool destroyed = false;
    auto target = std::make_unique<Recorder>("target", nullptr, TypeIdTextureImage, &destroyed);
    target->SetAutoDelete(true);
    Recorder first("first", nullptr), second("second", nullptr);
    // Each referrer lets go of the target when it announces its end; the last one leaves the
    // auto-delete target without referrers while its destructor is running.
    for (Recorder* r : {&first, &second}) {
        QReferenceObject::AddReference(target.get(), r, 0);
        r->onMessage = [r](std::int32_t message, QReferenceObject* sender) {
            if (message == MessageDestroyed) QReferenceObject::RemoveReference(sender, r, 0);
        };
    }
    target.reset();
    EXPECT_TRUE(destroyed);
}

// A second MarkDeleted changes nothing: one history entry, one change-list entry and one deleted
// message. Referrers that hear the deletion are detached, and a restored broadcast attaches them
// again.
TEST(QReferenceObject, MarkDeletedRecordsOnceAndDetachesReferrers) {
    CurrentDocumentScope document;
    HeardLog log;
    Recorder target("target", nullptr);
    Recorder referrer("referrer", &log);
    QReferenceObject::AddReference(&target, &referrer, 0);

    target.MarkDeleted();
    target.MarkDeleted();

    EXPECT_FALSE(target.IsAlive());
    EXPECT_EQ(target.StateHistory(), (std::vector<std::uint16_t>{HistoryDeleted}));
    EXPECT_EQ(target.UndoStepHistory(), (std::vector<std::int32_t>{0}));
    EXPECT_EQ(document->ChangeList(), (std::vector<QReferenceObject*>{&target}));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].message, MessageDeleted);
    EXPECT_TRUE(referrer.IsDetachedFrom(&target));

    QReferenceObject::Broadcast(&target, MessageRestored, 0);
    EXPECT_FALSE(referrer.IsDetachedFrom(&target));

    // Unlike deletion, each MarkCreated records again, giving two exists entries and a change list
    // of three.
    target.MarkCreated();
    target.MarkCreated();
    EXPECT_TRUE(target.IsAlive());
    EXPECT_EQ(target.StateHistory(),
              (std::vector<std::uint16_t>{HistoryDeleted, HistoryExists, HistoryExists}));
    EXPECT_EQ(document->ChangeList().size(), 3u);
    // The two entries are the deleted and restored messages.
    EXPECT_EQ(log.size(), 2u);  // creation broadcasts nothing
}

// Without a current document, both marks are ignored entirely: the object stays alive, no history
// is recorded and no referrer hears anything.
TEST(QReferenceObject, RecordingWithoutCurrentDocumentDoesNothing) {
    ASSERT_EQ(CurrentDocument(), nullptr);
    HeardLog log;
    Recorder target("target", nullptr);
    Recorder referrer("referrer", &log);
    QReferenceObject::AddReference(&target, &referrer, 0);

    target.MarkDeleted();
    target.MarkCreated();

    EXPECT_TRUE(target.IsAlive());
    EXPECT_TRUE(target.StateHistory().empty());
    EXPECT_TRUE(target.UndoStepHistory().empty());
    EXPECT_TRUE(log.empty());
}

// The trans port keeps its target through the deletion. Clearing the undo history destroys the
// target. Because it was already deleted, the referrer hears no destroyed message and is no longer
// detached, and the port's target becomes null.
TEST(QReferenceObject, DestroyingADeletedObjectSendsNoMessageZeroButReleasesReferrers) {
    CurrentDocumentScope document;
    HeardLog log;
    auto* target = new Recorder("target", nullptr);
    Recorder referrer("referrer", &log);
    QReferenceObject::AddReference(target, &referrer, 0);
    QReferenceTransPort port(target);
    target->MarkDeleted();
    ASSERT_EQ(port.Target(), target);
    log.clear();

    document->ClearUndoHistory();  // destroys the deleted target for good

    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(referrer.IsDetachedFrom(target));
    EXPECT_EQ(port.Target(), nullptr);
}

// A live object's destruction reaches a referrer in set 1 too. The sender is compared only by
// address, since the object is gone.
TEST(QReferenceObject, DestroyingALiveObjectTellsItsReferrers) {
    HeardLog log;
    auto target = std::make_unique<Recorder>("target", nullptr);
    Recorder referrer("referrer", &log);
    QReferenceObject::AddReference(target.get(), &referrer, 1);
    const QReferenceObject* address = target.get();

    target.reset();

    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].message, MessageDestroyed);
    EXPECT_EQ(log[0].sender, address);
}

// Removing the last, detached referrer of a deleted auto-delete target destroys the target. It
// also leaves the document's change list empty, though MarkDeleted had put the target there.
TEST(QReferenceObject, DestroyedReferrerReleasesItsDeletedAutoDeleteTarget) {
    CurrentDocumentScope document;
    bool destroyed = false;
    auto* target = new Recorder("target", nullptr, TypeIdTextureImage, &destroyed);
    target->SetAutoDelete(true);
    auto referrer = std::make_unique<QReferenceObject>();
    QReferenceObject::AddReference(target, referrer.get(), 0);
    target->MarkDeleted();
    ASSERT_TRUE(referrer->IsDetachedFrom(target));

    referrer.reset();

    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(document->ChangeList().empty());
}

// careless is registered in both sets and destroyed without unregistering; the next broadcast must
// reach stays alone.
TEST(QReferenceObject, ReferrerDestroyedWithoutUnregisteringLeavesNoDanglingEntry) {
    HeardLog log;
    Recorder target("target", nullptr);
    Recorder stays("stays", &log);
    auto careless = std::make_unique<QReferenceObject>();
    QReferenceObject::AddReference(&target, careless.get(), 0);
    QReferenceObject::AddReference(&target, careless.get(), 1);
    QReferenceObject::AddReference(&target, &stays, 0);

    careless.reset();

    QReferenceObject::Broadcast(&target, MessageChanged, 0);
    EXPECT_EQ(Receivers(log), (std::vector<std::string>{"stays"}));
}

TEST(QReferenceObject, TypedLookupsSeeOnlyAliveReferrersOfSetZero) {
    CurrentDocumentScope document;
    QReferenceObject group;
    Recorder one("one", nullptr), two("two", nullptr), dead("dead", nullptr),
        three("three", nullptr), light("light", nullptr, TypeIdLight),
        inSetOne("inSetOne", nullptr);
    for (Recorder* r : {&one, &two, &dead, &light, &three}) {
        QReferenceObject::AddReference(&group, r, 0);
    }
    QReferenceObject::AddReference(&group, &inSetOne, 1);
    dead.MarkDeleted();

    // Only alive set-0 referrers of the type count, in registration order; dead, light and
    // inSetOne are left out.
    EXPECT_EQ(group.CollectReferrersByType(TypeIdObject),
              (std::vector<QReferenceObject*>{&one, &two, &three}));

    struct Case {
        std::int32_t typeId;
        std::int32_t k;
        QReferenceObject* expected;
    };
    // k counts matches from 1 in registration order, and k past the count gives null. A k of 0 or
    // below gives the last match, here three. TypeIdGroup has no referrer, so every k gives null.
    const Case cases[] = {
        {TypeIdObject, 1, &one},    {TypeIdObject, 2, &two},   {TypeIdObject, 3, &three},
        {TypeIdObject, 4, nullptr}, {TypeIdObject, 0, &three}, {TypeIdObject, -5, &three},
        {TypeIdLight, 1, &light},   {TypeIdGroup, 0, nullptr}, {TypeIdGroup, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.typeId << " k " << c.k);
        EXPECT_EQ(group.FindReferrerByType(c.typeId, c.k), c.expected);
    }
}

// IsPresent needs the object alive and its newest history entry to be exists. A fresh object has
// no entries, and ClearHistory also empties the undo-step history.
TEST(QReferenceObject, IsPresentWantsAliveAndNewestEntryExists) {
    CurrentDocumentScope document;
    QReferenceObject object;
    EXPECT_FALSE(object.IsPresent());  // never recorded
    object.MarkCreated();
    EXPECT_TRUE(object.IsPresent());
    object.MarkDeleted();
    EXPECT_FALSE(object.IsPresent());
    object.MarkCreated();
    EXPECT_TRUE(object.IsPresent());
    object.ClearHistory();
    EXPECT_FALSE(object.IsPresent());
    EXPECT_TRUE(object.UndoStepHistory().empty());
}

// Clone builds a plain QReferenceObject rather than a Recorder. It carries over the type id and
// the auto-delete flag, and nothing else shown here: the copy is alive, has no history and no
// referrers, and accepts null.
TEST(QReferenceObject, CloneIsAFreshPlainObjectOfTheSameType) {
    CurrentDocumentScope document;
    Recorder original("original", nullptr, TypeIdTexture);
    original.SetAutoDelete(true);
    QReferenceObject referrer;
    QReferenceObject::AddReference(&original, &referrer, 0);
    original.MarkDeleted();

    std::unique_ptr<QReferenceObject> copy = original.Clone();

    const QReferenceObject& copied = *copy;
    // Taking typeid through a reference yields the dynamic type of the copy.
    EXPECT_EQ(typeid(copied), typeid(QReferenceObject));
    EXPECT_EQ(copy->TypeId(), TypeIdTexture);
    EXPECT_TRUE(copy->IsAutoDelete());
    EXPECT_TRUE(copy->IsAlive());
    EXPECT_TRUE(copy->StateHistory().empty());
    EXPECT_EQ(copy->FindReferrerByType(TypeIdPlain, 0), nullptr);
    EXPECT_TRUE(copy->Accepts(nullptr));

    // The original lives on the stack; it must not delete itself when the referrer goes.
    original.SetAutoDelete(false);
}

}  // namespace
