#pragma once

// The duct generator's builders: nodes gathered from the grown parts of one branch, the path
// that thins them to a smooth chain, and the joint and segment part records laid along it.
// A joint is a corner rod (type 26) from one path point to the next; a segment is the piece
// at a joint's end: with duct value 2 a pair of shaped ellipsoids (type 27) measured from the
// joints on either side, else a placed ellipsoid (type 28), a flange at the joint's end or a
// cap before the first joint.
//
// Each joint and segment builder draws one number from the core generator near its start,
// whether or not it then makes its part.

#include "core/colour.h"
#include "core/vec3.h"
#include "geometry/part_render_record.h"
#include "geometry/working_part_record.h"

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

// Bytes of the duct generator's work record and of the buffer beside it.
inline constexpr std::uint32_t DuctWorkRecordBytes = 1000;

// Part records the builders make: shape type and parameter count.
inline constexpr std::int32_t DuctJointParams = 19;
inline constexpr std::int32_t DuctSegmentMeasuredParams = 14;  // duct value 2, type 27
inline constexpr std::int32_t DuctSegmentParams = 12;          // other duct values, type 28

// Lengths below this count as none.
inline constexpr double DuctMinLength = 0.00000001;

struct DuctNode {
    // The partner's colour (the part's own without a partner), then the part's own.
    std::array<Colour, 2> colours{};
    // The section sizes at the piece's start and end (as gathered: the part's size and a
    // third of it).
    double firstSize = 0.0;
    double secondSize = 0.0;
    // The default side vector: across the direction, in the plane of the bend (zero until
    // the path gives one).
    Vec3 sideVector{};
    // vectors[0] is the node's direction (its axis); once on a path, vectors[1] is the
    // direction at the piece's end and vectors[2] the normal of its bend.
    std::array<Vec3, 3> vectors{};
    Vec3 centre{};
    // The piece from firstPoint to secondPoint that the joint spans (both the centre until
    // the node lies on a path, which makes no joint).
    Vec3 firstPoint{};
    Vec3 secondPoint{};
    std::int32_t trailing = 0;
};

struct DuctBranch {
    std::vector<DuctNode> nodes;
    std::int32_t strideCount = 0;
    std::int32_t id = 0;
};

// A node of a gathered part: the colours, size and a third of it, the part's three vectors
// and centre, appended to branch.
void AppendDuctNode(DuctBranch& branch, const std::array<Colour, 2>& colours, double size,
                    double secondSize, const Vec3& side, const std::array<Vec3, 3>& vectors,
                    const Vec3& centre);

// Thins the branch's nodes with the largest stride, from the branch's stride count down, that
// keeps at least two nodes and gives a path whose arcs turn less than about 89 degrees in
// each half piece, then rebuilds the nodes along that path: one node per piece between two
// path points, with the values of the kept node at its start (its colours, and its size and
// the third of it as gathered). Returns false, the nodes unchanged, for fewer than 2 nodes or a
// stride count below 1, and when no stride passes (the stride count is then 0). Throws
// KVOutOfMemoryException.
bool BuildDuctPath(DuctBranch& branch);

// The side vectors at the start and at the end of a piece along the unit axis (see the
// source), each normalised; the node's default side vector for a duct value other than 2.
std::pair<Vec3, Vec3> DuctSideVectors(const DuctNode* previous, const DuctNode& node,
                                      const DuctNode* next, const Vec3& axis,
                                      std::int32_t ductValue);

// Fills record (at least 80 + 4 x 19 bytes) with the joint at node k: a corner rod from the
// node's first to its second point. False, with the record's parameters unfilled, when a
// length it needs is below 1e-8. Draws one number.
bool MakeDuctJoint(std::span<const DuctNode> nodes, std::size_t k, std::int32_t ductValue,
                   std::uint8_t* record);

// A built joint: its parameters and its render record in the scene geometry.
struct DuctJointPart {
    std::array<double, PartRecordMaxParams> params{};
    const PartRenderRecord* part = nullptr;
};

// Fills record with the segment that leaves node k: jointPart is the joint at k, none for the
// cap before the first joint; nextJointPart the joint at k + 1, when there is one. Duct value
// 2 takes its 14 parameters from the joint measures between the two; other values need a
// direction and side vector that are not parallel. Returns whether the segment is made. Draws
// one number.
bool MakeDuctSegment(std::span<const DuctNode> nodes, std::size_t k, const DuctJointPart* jointPart,
                     const DuctJointPart* nextJointPart, std::uint8_t* record,
                     std::int32_t ductValue);
