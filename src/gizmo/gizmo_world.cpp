/*
 * Keeps a gizmo world's bookkeeping: which object owns each part index, which objects are moving,
 * and a pooled, doubly linked list of the frame's hit events. StartMoving and StopMoving keep the
 * scene's moving-part list, the world's moving list and the renderer's incremental frame in step,
 * telling the renderer only once it is ready. Events live in one vector addressed by index, each
 * linked into both the world's list and its object's list. Freed events are chained through
 * previous, AllocateEvent reuses them first, and RollBack returns a flyer's events to that chain.
 */
#include "gizmo/gizmo_world.h"

#include "core/check.h"
#include "core/private_heap.h"
#include "core/vector_room.h"

#include <algorithm>

GizmoWorld::GizmoWorld(std::vector<std::int32_t>* movingParts, std::vector<std::uint8_t*>* parts)
    : movingPartList(movingParts),
      partTable(parts),
      objectById(1, nullptr),
      events(HitEventGrowth) {
    ORBELLE_CHECK(movingPartList != nullptr);
}

void RegisterObjectParts(GizmoWorld& world, GizmoObject& object) {
    for (const std::int32_t id : object.partIndices) {
        ORBELLE_CHECK(id >= 0);
        const auto index = static_cast<std::size_t>(id);
        // Growth leaves room beyond the id: id 9 on a one-entry map resizes it to 12 entries, and
        // the new entries are null.
        if (index >= world.objectById.size()) {
            // floor((id + 1) * 1.2) in integers: 6 * (id + 1) / 5.
            const std::size_t size = (index + 1) * 6 / 5;
            TranslateBadAlloc([&] { world.objectById.resize(size, nullptr); });
        }
        // A later object registering the same part id replaces the earlier one.
        world.objectById[index] = &object;
    }
}

std::vector<std::int32_t> CollectSimulatedParts(const GizmoWorld& world) {
    std::vector<std::int32_t> parts;
    for (const auto& object : world.objects) {
        parts.insert(parts.end(), object->partIndices.begin(), object->partIndices.end());
    }
    return parts;
}

void StartMoving(GizmoWorld& world, GizmoObject& object) {
    std::vector<std::int32_t>& list = *world.movingPartList;
    // Room is reserved before any change, so a failed allocation leaves the list and the object as
    // they were.
    TranslateBadAlloc([&] {
        list.reserve(list.size() + object.partIndices.size());
        ReserveOneMore(world.moving);
    });
    list.insert(list.end(), object.partIndices.begin(), object.partIndices.end());
    // PartsStarted sees the list already extended by the object's parts.
    if (world.render != nullptr && world.render->IsReady()) {
        world.render->PartsStarted(list, object.partIndices);
    }
    world.moving.push_back(&object);
    object.inMotion = 1;
    object.motionDone = 0;
}

void StopMoving(GizmoWorld& world, GizmoObject& object) {
    std::vector<std::int32_t>& list = *world.movingPartList;
    if (!object.partIndices.empty()) {
        // The run is located by the object's first part, as StartMoving appended it whole. With
        // list {3, 7, 8, 2} and parts {7, 8}, the 7 and 8 are erased; a run that would pass the
        // list's end is left in place.
        const auto first = std::find(list.begin(), list.end(), object.partIndices.front());
        const auto runLength = static_cast<std::ptrdiff_t>(object.partIndices.size());
        if (first != list.end() && list.end() - first >= runLength) {
            list.erase(first, first + runLength);
        }
    }
    if (world.render != nullptr && world.render->IsReady()) {
        world.render->PartsStopped(object.partIndices);
    }
    // An object missing from the moving list is tolerated; its flags are cleared either way.
    const auto entry = std::find(world.moving.begin(), world.moving.end(), &object);
    if (entry != world.moving.end()) world.moving.erase(entry);
    object.inMotion = 0;
    object.motionDone = 0;
}

std::int32_t AllocateEvent(GizmoWorld& world, GizmoObject& object) {
    std::int32_t index = world.eventFreeHead;
    if (index >= 0) {
        world.eventFreeHead = world.events[static_cast<std::size_t>(index)].previous;
    } else {
        // eventCount counts slots handed out, so the pool grows only once every slot is used: with
        // 16 slots and eventCount 16, the pool becomes 32 and index 16 is handed out.
        if (world.eventCount >= static_cast<std::int32_t>(world.events.size())) {
            TranslateBadAlloc([&] { world.events.resize(world.events.size() + HitEventGrowth); });
        }
        index = world.eventCount++;
    }
    // The reference is taken after any resize, since resizing may move the elements.
    HitEvent& event = world.events[static_cast<std::size_t>(index)];
    event.previous = world.eventLast;
    event.next = -1;
    // The event becomes the tail of the world's list and the head of the object's list.
    if (world.eventLast >= 0) world.events[static_cast<std::size_t>(world.eventLast)].next = index;
    world.eventLast = index;
    event.nextOfObject = object.eventHead;
    object.eventHead = index;
    return index;
}

void RollBack(GizmoWorld& world, GizmoObject& flyer) {
    FlyerTail& f = flyer.flyer;
    f.angularMomentum = f.snapshotAngularMomentum;
    f.committedPosition = f.snapshotPosition;
    f.committedVelocity = f.snapshotVelocity;
    f.committedAngles = f.snapshotAngles;
    f.momentumFrame = f.snapshotFrame;
    f.lastHitPart = f.snapshotLastHitPart;
    f.lastContactStamp = f.snapshotLastContact;
    f.lastScoreStamp = f.snapshotLastScore;
    f.score = f.snapshotScore;
    f.hasTriggered = 0;

    std::vector<HitEvent>& events = world.events;
    // Each of the flyer's events is unlinked from the world's list, moving eventLast back when it
    // was the tail, and is then pushed on the free list. nextOfObject is read first because it is
    // overwritten before the walk moves on.
    for (std::int32_t index = flyer.eventHead; index >= 0;) {
        HitEvent& event = events[static_cast<std::size_t>(index)];
        const std::int32_t nextOfObject = event.nextOfObject;
        if (event.previous >= 0) events[static_cast<std::size_t>(event.previous)].next = event.next;
        if (event.next >= 0) {
            events[static_cast<std::size_t>(event.next)].previous = event.previous;
        } else {
            world.eventLast = event.previous;
        }
        event.next = -1;
        event.nextOfObject = -1;
        event.previous = world.eventFreeHead;
        world.eventFreeHead = index;
        index = nextOfObject;
    }
    // Events of other objects keep their places and links.
    flyer.eventHead = -1;
}

void FreeWorld(GizmoWorld& world) {
    // Pointers to objects are cleared before objects.clear destroys the objects they point to.
    world.triggeredHead = nullptr;
    world.draggedSlider = nullptr;
    world.moving.clear();
    world.objectById.clear();
    world.objects.clear();
    // Clearing leaves a pool of size zero, so the next AllocateEvent grows it to HitEventGrowth
    // again; every index goes back to -1.
    world.events.clear();
    world.eventCount = 0;
    world.eventFreeHead = -1;
    world.eventLast = -1;
}
