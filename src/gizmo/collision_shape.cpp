/*
 * Builds the borrowed collision view of a part record, taking its level from the octree or, for a
 * part outside it, from the bounding diameter.
 */
#include "gizmo/collision_shape.h"

#include "geometry/part_octree.h"

#include <algorithm>
#include <cmath>

std::int32_t CollisionLevel(std::int32_t octreeLevel, double radius) {
    if (octreeLevel >= 0 && octreeLevel <= OctreeLevelLimit) return octreeLevel;
    const double span = 2.0 * radius * GridUnitsPerSceneUnit;
    // The negated test also sends NaN, zero and negative radii to level 0; a span of 10 grid units
    // gives floor(log2 10) = 3.
    if (!(span >= 1.0)) return 0;
    if (!std::isfinite(span)) return OctreeLevelLimit;
    return std::min(static_cast<std::int32_t>(std::floor(std::log2(span))), OctreeLevelLimit);
}

CollisionShape CollisionShapeOf(const PartRenderRecord& part) {
    CollisionShape shape;
    const std::span<const Matrix4W> all = part.Surfaces();
    const auto count = static_cast<std::size_t>(std::clamp(part.surfaceCount, 0, part.surfaceRoom));
    shape.surfaces = all.first(count);
    shape.curvedMask = static_cast<std::uint32_t>(part.shapeClass);
    // Without a feature table, corners and edges stay empty, so the stages treat the part as
    // edgeless.
    if (part.owned.features != nullptr) {
        shape.corners = FeatureTableCorners(*part.owned.features);
        shape.edges = FeatureTableEdges(*part.owned.features);
    }
    shape.boundQuadric = part.bound.quadric;
    shape.centre = part.bound.centre;
    shape.radius = part.bound.radius;
    shape.level = CollisionLevel(part.octree.level, part.bound.radius);
    return shape;
}
