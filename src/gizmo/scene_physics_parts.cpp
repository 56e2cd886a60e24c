/*
 * Copies one part's render entry of the scene geometry into a PhysicsPart, limiting its surfaces
 * to those in use.
 */
#include "gizmo/scene_physics_parts.h"

#include "geometry/part_record.h"
#include "geometry/scene_geometry.h"

#include <algorithm>

PhysicsPart PhysicsPartOf(const SceneGeometry& geometry, PartIndex partIndex,
                          const std::uint8_t* record) {
    PhysicsPart part;
    const PartRenderRecord* entry = geometry.Part(partIndex);
    // Either test gives the default part, whose partIndex is -1.
    if (entry == nullptr || partIndex < 0) return part;
    part.partIndex = partIndex;
    part.shapeType = entry->shapeType;
    part.localFromWorld = entry->localFromWorld;
    if (record != nullptr) part.position = PartRecordPosition(record);
    // A negative count gives no surfaces, and a count above the room gives only the room, so the
    // span stays inside the entry's storage.
    const std::int32_t used = std::clamp(entry->surfaceCount, 0, entry->surfaceRoom);
    part.surfaces = entry->Surfaces().first(static_cast<std::size_t>(used));
    part.curvedMask = static_cast<std::uint32_t>(entry->shapeClass);
    part.box = entry->octree.box;
    part.octreeLevel = entry->octree.level;
    part.sphereCentre = entry->bound.centre;
    part.sphereRadius = entry->bound.radius;
    return part;
}
