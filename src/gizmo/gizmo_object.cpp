/*
 * Builds the three kinds of gizmo object, fills an object's part lists, and moves a flyer's state
 * between its live, committed and snapshot slots. The three builders differ only in which kind
 * flag they set. CommitState and RestoreState copy between the same three live and committed
 * fields in opposite directions. TakeSnapshot reads the committed values, not the live ones, so it
 * records whatever the last CommitState kept.
 */
#include "gizmo/gizmo_object.h"

#include "geometry/primitive_record.h"

GizmoObject NewFlipperObject() { return GizmoObject{}; }

GizmoObject NewSliderObject() {
    GizmoObject object;
    object.isSlider = 1;
    return object;
}

GizmoObject NewFlyerObject() {
    GizmoObject object;
    object.isFlyer = 1;
    return object;
}

void AddObjectPart(GizmoObject& object, PartIndex partIndex, const std::uint8_t* record) {
    // Both copies are made before either vector changes, so a copy that fails leaves the object as
    // it was.
    ObjectPartPair pair{PartRecordCopy(record), PartRecordCopy(record)};
    TranslateBadAlloc([&] {
        // Reserving one more slot in both vectors before either push_back means neither push_back
        // reallocates, so the two lists always stay the same length.
        object.partIndices.reserve(object.partIndices.size() + 1);
        object.partPairs.reserve(object.partPairs.size() + 1);
    });
    object.partIndices.push_back(partIndex);
    object.partPairs.push_back(std::move(pair));
}

void CommitState(GizmoObject& flyer) {
    flyer.flyer.committedPosition = flyer.position;
    flyer.flyer.committedVelocity = flyer.velocity;
    flyer.flyer.committedAngles = flyer.flyer.angles;
}

void RestoreState(GizmoObject& flyer) {
    flyer.position = flyer.flyer.committedPosition;
    flyer.velocity = flyer.flyer.committedVelocity;
    flyer.flyer.angles = flyer.flyer.committedAngles;
}

void TakeSnapshot(GizmoObject& flyer) {
    FlyerTail& f = flyer.flyer;
    f.snapshotAngularMomentum = f.angularMomentum;
    f.snapshotPosition = f.committedPosition;
    f.snapshotVelocity = f.committedVelocity;
    f.snapshotAngles = f.committedAngles;
    f.snapshotFrame = f.momentumFrame;
    f.snapshotLastHitPart = f.lastHitPart;
    f.snapshotLastContact = f.lastContactStamp;
    f.snapshotLastScore = f.lastScoreStamp;
    f.snapshotScore = f.score;
}
