/*
 * Manages a feature table stored as one private-heap block: a 16-byte head followed by corner,
 * edge and group arrays. Each array's offset comes from the counts in the head, so the counts must
 * be written before any array is used. FeatureTableResize sizes and zeroes the block and sets the
 * counts. FeatureTableFill derives the groups from surface-sorted edges and copies everything in.
 * FeatureTableCarry moves corners and curved-curved edge planes into world coordinates, and
 * FeatureTableIsFinite checks the result.
 */
#include "geometry/feature_table.h"

#include "core/check.h"
#include "core/private_block.h"
#include "core/private_heap.h"
#include "geometry/shape_forms.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

namespace {

// Each array starts aligned for its elements whatever the counts before it.
static_assert(sizeof(FeatureTable) % alignof(Vec3) == 0 &&
              sizeof(FeatureTable) % alignof(FeatureEdge) == 0 &&
              sizeof(Vec3) % alignof(FeatureEdge) == 0 &&
              sizeof(FeatureEdge) % alignof(FeatureGroup) == 0);

std::byte* Bytes(FeatureTable& table) { return reinterpret_cast<std::byte*>(&table); }
const std::byte* Bytes(const FeatureTable& table) {
    return reinterpret_cast<const std::byte*>(&table);
}

// Corners start right after the 16-byte head; edges follow the last corner.
std::size_t EdgesOffset(const FeatureTable& table) {
    return sizeof(FeatureTable) + sizeof(Vec3) * static_cast<std::size_t>(table.cornerCount);
}

// Groups follow the 48-byte edges; for example, five edges put them 240 bytes past the edge
// offset.
std::size_t GroupsOffset(const FeatureTable& table) {
    return EdgesOffset(table) + sizeof(FeatureEdge) * static_cast<std::size_t>(table.edgeCount);
}

}  // namespace

std::uint64_t FeatureTableBytes(std::int32_t cornerCount, std::int32_t edgeCount,
                                std::int32_t groupCount) {
    // Negative counts stop here; the sum is taken in 64 bits so large counts cannot wrap.
    ORBELLE_CHECK(cornerCount >= 0 && edgeCount >= 0 && groupCount >= 0);
    return sizeof(FeatureTable) + sizeof(Vec3) * static_cast<std::uint64_t>(cornerCount) +
           sizeof(FeatureEdge) * static_cast<std::uint64_t>(edgeCount) +
           sizeof(FeatureGroup) * static_cast<std::uint64_t>(groupCount);
}

PrivateBlockPtr<FeatureTable> FeatureTableAllocEmpty() {
    // Placement new on raw private memory; the head's default byteSize is 16, the head alone.
    return PrivateBlockPtr<FeatureTable>(new (PrivateAlloc(sizeof(FeatureTable))) FeatureTable{});
}

void FeatureTableResize(PrivateBlockPtr<FeatureTable>& table, std::int32_t cornerCount,
                        std::int32_t edgeCount, std::int32_t groupCount) {
    const std::uint64_t bytes = FeatureTableBytes(cornerCount, edgeCount, groupCount);
    // byteSize is 32-bit, so larger tables are refused.
    if (bytes > UINT32_MAX) ThrowOutOfMemory();
    const auto size = static_cast<std::uint32_t>(bytes);
    // A block already of the right size is reused without reallocating.
    if (table == nullptr || table->byteSize != size) {
        void* block = table.get();
        PrivateRealloc(&block, size);
        (void)table.release();
        table.reset(static_cast<FeatureTable*>(block));
    }
    // Zeroing covers the head too, which is why byteSize and the counts are rewritten after it.
    std::memset(static_cast<void*>(table.get()), 0, size);
    table->byteSize = size;
    table->cornerCount = cornerCount;
    table->edgeCount = edgeCount;
    table->groupCount = groupCount;
}

void FeatureTableFill(PrivateBlockPtr<FeatureTable>& table, std::span<const Vec3> corners,
                      std::span<const FeatureEdge> edges) {
    std::int32_t groupCount = 0;
    for (std::size_t e = 0; e < edges.size(); ++e) {
        ORBELLE_CHECK(e == 0 || edges[e - 1].surface <= edges[e].surface);
        // Counts runs of equal surface: surfaces 2, 2, 5, 7, 7 give three groups.
        if (e == 0 || edges[e - 1].surface != edges[e].surface) ++groupCount;
    }
    FeatureTableResize(table, static_cast<std::int32_t>(corners.size()),
                       static_cast<std::int32_t>(edges.size()), groupCount);
    // Copied only after the resize, so the spans use the new counts and offsets.
    std::ranges::copy(corners, FeatureTableCorners(*table).begin());
    std::ranges::copy(edges, FeatureTableEdges(*table).begin());
    std::span<FeatureGroup> groups = FeatureTableGroups(*table);
    std::size_t g = 0;
    for (std::size_t e = 0; e < edges.size(); ++e) {
        if (e != 0 && edges[e - 1].surface == edges[e].surface) {
            ++groups[g - 1].edgeCount;
            continue;
        }
        // For the run 2, 2, 5, 7, 7 the groups become {2,0,2}, {5,2,1} and {7,3,2}.
        groups[g++] = FeatureGroup{edges[e].surface, static_cast<std::int32_t>(e), 1};
    }
}

void FeatureTableCarry(FeatureTable& table, const Matrix4W& worldFromLocal,
                       const Matrix4W& localFromWorld) {
    for (Vec3& p : FeatureTableCorners(table)) p = PointCarried(worldFromLocal, p);
    // A plane a . (1, x, y, z) = 0 in part coordinates is (a A) . (1, X, Y, Z) = 0 in world
    // coordinates, A = localFromWorld.
    const auto& a = localFromWorld.m;
    for (FeatureEdge& edge : FeatureTableEdges(table)) {
        // Only curved-curved edges carry a meaningful plane.
        if (edge.curve != FeatureCurve::TwoCurved) continue;
        std::array<double, 4> carried{};
        for (std::size_t c = 0; c < 4; ++c) {
            // carried[c] = sum over k of plane[k] A[k][c]: the plane as a row vector times
            // localFromWorld.
            for (std::size_t k = 0; k < 4; ++k) carried[c] += edge.plane[k] * a[4 * k + c];
        }
        // The plane is rescaled so its constant is -1: (2, 4, 0, 0) becomes (-1, -2, 0, 0). A
        // plane through the origin (constant 0) is left unscaled.
        if (carried[0] != 0.0) {
            const double scale = -1.0 / carried[0];
            for (double& v : carried) v *= scale;
        }
        edge.plane = carried;
    }
}

bool FeatureTableIsFinite(const FeatureTable& table) {
    for (const Vec3& p : FeatureTableCorners(table)) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
    }
    // Every edge's plane is checked, including the all-zero planes of edges that do not use one.
    for (const FeatureEdge& edge : FeatureTableEdges(table)) {
        for (double v : edge.plane) {
            if (!std::isfinite(v)) return false;
        }
    }
    return true;
}

// The span's position and length depend on the head's counts, so they are valid only while the
// counts match the block.
std::span<Vec3> FeatureTableCorners(FeatureTable& table) {
    return {reinterpret_cast<Vec3*>(Bytes(table) + sizeof(FeatureTable)),
            static_cast<std::size_t>(table.cornerCount)};
}

std::span<FeatureEdge> FeatureTableEdges(FeatureTable& table) {
    return {reinterpret_cast<FeatureEdge*>(Bytes(table) + EdgesOffset(table)),
            static_cast<std::size_t>(table.edgeCount)};
}

std::span<FeatureGroup> FeatureTableGroups(FeatureTable& table) {
    return {reinterpret_cast<FeatureGroup*>(Bytes(table) + GroupsOffset(table)),
            static_cast<std::size_t>(table.groupCount)};
}

std::span<const Vec3> FeatureTableCorners(const FeatureTable& table) {
    return {reinterpret_cast<const Vec3*>(Bytes(table) + sizeof(FeatureTable)),
            static_cast<std::size_t>(table.cornerCount)};
}

std::span<const FeatureEdge> FeatureTableEdges(const FeatureTable& table) {
    return {reinterpret_cast<const FeatureEdge*>(Bytes(table) + EdgesOffset(table)),
            static_cast<std::size_t>(table.edgeCount)};
}

std::span<const FeatureGroup> FeatureTableGroups(const FeatureTable& table) {
    return {reinterpret_cast<const FeatureGroup*>(Bytes(table) + GroupsOffset(table)),
            static_cast<std::size_t>(table.groupCount)};
}
