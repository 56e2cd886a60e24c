#pragma once

// Smooth paths for ducts: a chain of points, each with a direction, where the path between two
// points is the circular arc that leaves the first point along its direction and passes
// through the second. The routines derive missing directions, measure arcs, split them at
// their middle and pack samples into a path block.
//
// A path point is six floats: x, y, z, then the direction's stereographic image u, v, then a
// float written as 0. A NaN u (bit pattern 0x7FFFFFFF) marks a point without a direction.
// Stored values stay floats; the arithmetic runs in doubles and results handed back are
// doubles.
//
// A path block lives on the private heap: a 48-byte header, zero but for a u16 1 at byte 0
// and the i32 point count n at byte 44, then n path points of 24 bytes.

#include "core/private_block.h"
#include "core/vec3.h"

#include <array>
#include <cstdint>
#include <span>
#include <utility>

struct PathPoint {  // 24 bytes, the stored form
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float u = 0.0f;
    float v = 0.0f;
    float spare = 0.0f;
};
static_assert(sizeof(PathPoint) == 24);

// A point of a path in doubles with its direction (not necessarily unit).
struct PathSample {
    Vec3 point{};
    Vec3 direction{};
};

inline constexpr std::uint32_t PathBlockHeaderBytes = 48;
inline constexpr std::uint32_t PathPointBytes = 24;
inline constexpr std::uint32_t PathBlockCountOffset = 44;

// The NaN that marks a point without a direction.
float PathNoDirection();
// True when the point carries a direction (u is not NaN).
bool PathPointHasDirection(const PathPoint& point);
// The point's position widened to doubles.
Vec3 PathPointPosition(const PathPoint& point);
// The unit direction of the stored (u, v), widened: the inverse stereographic image.
Vec3 PathPointUnitDirection(const PathPoint& point);
// A point at position with direction (stored through the stereographic image); a direction
// shorter than 1e-8 leaves the point without one.
PathPoint MakePathPoint(const Vec3& position, const Vec3& direction);

// The direction (u, v) of point i from its predecessor: a stored direction is kept; else,
// with d the chord from point i - 1, d itself when the predecessor has no direction either,
// otherwise the predecessor's direction reflected about d (the end tangent of the arc that
// leaves the predecessor along its direction). The first point, and a zero chord with a
// predecessor without direction, give no direction (NaN u); a zero chord otherwise keeps the
// predecessor's direction.
Vec2 PathPointDirection(std::span<const PathPoint> points, std::size_t i);
// The same towards the successor: chord from point i to point i + 1, reflecting the
// successor's direction. The last point gives no direction.
Vec2 PathPointDirectionBack(std::span<const PathPoint> points, std::size_t i);

// Length of the arc from a along t to b: with c = |b - a| and k = t . (b - a) / c (t made
// unit), c when k >= 1, else (pi/2 - asin(k)) c / sqrt(1 - k^2) with k held to -1 or more
// (infinite at -1, where no arc tangent to t reaches b). A zero chord, or a zero t, gives
// the chord: 0 and c.
double PathArcLength(const Vec3& a, const Vec3& t, const Vec3& b);

// The middle point of the arc from a (direction tA) to b (direction tB), both carrying a
// direction, with the arc's direction there; its spare float is 0. Where the construction has
// no solution (coinciding ends, or both directions running back along the chord) the middle
// is the midpoint of the chord.
PathPoint PathMidPoint(const PathPoint& a, const PathPoint& b);

// a, the middle point and b, after a takes a direction from b (PathPointDirectionBack) and b
// one from a (PathPointDirection) where they have none.
std::array<PathPoint, 3> SplitPathSegment(const PathPoint& a, const PathPoint& b);

// (a, middle) when the selector's lowest bit is 0, (middle, b) when it is 1.
std::pair<PathPoint, PathPoint> PickPathHalf(const PathPoint& a, const PathPoint& b,
                                             std::int32_t selector);

// The two halves of the arc from a to b widened to doubles: points[0] and [1] the first half's
// ends, points[2] and [3] the second's; each direction a unit vector.
struct WidePathHalves {
    std::array<PathSample, 4> points{};
};
WidePathHalves SplitPathSegmentWide(const PathPoint& a, const PathPoint& b);

// 48 + 24 n: the bytes of a path block of n points.
std::uint64_t PathBlockBytes(std::uint32_t n);

// A path block of the samples: the first and the last point without direction; an inner point
// with the stereographic image of its direction when that is at least 1e-8 long, else
// without. Throws KVOutOfMemoryException.
PrivateBlockPtr<std::uint8_t> BuildPathSamples(std::span<const PathSample> samples);

// The point count stored at byte 44 and point i of a block (i below that count).
std::int32_t PathBlockCount(const std::uint8_t* block);
PathPoint PathBlockPoint(const std::uint8_t* block, std::uint32_t i);
