/*
 * Answers the frame driver's collision questions by passing each one to the scene geometry's part
 * search or to the pair collider, with the world's geometry as the only shared state. When the
 * world has no geometry, each answer is the no-contact value: -1, an empty list or false.
 */
#include "gizmo/world_contacts.h"

#include "geometry/part_render_record.h"
#include "geometry/scene_geometry.h"
#include "gizmo/collision_drivers.h"
#include "gizmo/collision_pair.h"
#include "gizmo/gizmo_object.h"
#include "gizmo/gizmo_world.h"

PartIndex FirstTouchingPart(GizmoWorld& world, PartIndex part, std::span<const PartIndex> own) {
    if (world.geometry == nullptr) return -1;
    return FindCollidingParts(part, *world.geometry, own, true, &world, false);
}

std::span<const PartIndex> PartsOfOtherClusters(GizmoWorld& world, PartIndex part,
                                                std::span<const PartIndex> own) {
    if (world.geometry == nullptr) return {};
    // The return value is dropped. The answer is read from the geometry's candidate list after the
    // search, so the caller must use it before asking again.
    FindCollidingParts(part, *world.geometry, own, false, &world, true);
    return world.geometry->CandidateList();
}

bool PartContact(GizmoWorld& world, PartIndex hitPart, PartIndex ownPart, Contact& contact) {
    const PartRenderRecord* hit =
        world.geometry != nullptr ? world.geometry->Part(hitPart) : nullptr;
    const PartRenderRecord* own =
        world.geometry != nullptr ? world.geometry->Part(ownPart) : nullptr;
    // A missing geometry, or an index that names no part, counts as no touch. The contact is still
    // written, so the caller never reads a stale one.
    if (hit == nullptr || own == nullptr) {
        contact = Contact{Vec3{}, Vec3{0.0, 0.0, 1.0}};
        return false;
    }
    return CollidePair(&contact, *hit, *own, false);
}

bool PartOverlapsAny(GizmoWorld& world, PartIndex part, std::span<const PartIndex> own) {
    if (world.geometry == nullptr) return false;
    // This is the same search as FirstTouchingPart, but no world is passed. Any non-negative index
    // means a touch.
    return FindCollidingParts(part, *world.geometry, own, true, nullptr, false) >= 0;
}
