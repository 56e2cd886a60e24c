/*
 * Builds and reads duct paths whose points store floats and a stereographic direction image, with
 * any NaN u meaning no direction. A missing direction is derived from one neighbour only: the
 * neighbour's direction is reflected about the chord between them, or the chord itself is used
 * when the neighbour has none. SplitPathSegment first fills the two ends' directions this way and
 * then asks PathMidPoint for the arc's middle. PickPathHalf and SplitPathSegmentWide build on that
 * split. BuildPathSamples writes a block header and MakePathPoint images at fixed offsets, and the
 * block readers pull them back by memcpy.
 */
#include "geometry/duct_path.h"

#include "core/private_heap.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

// Directions shorter than this are treated as absent.
constexpr double MinDirectionLength = 0.00000001;

Vec3 Widen(const Vec3f& v) { return Vec3{v.x, v.y, v.z}; }

Vec3f Narrow(const Vec3& v) {
    return Vec3f{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

// The stereographic image of direction (any length above 1e-8), as the two stored floats;
// a shorter direction gives none.
Vec2 StoredImage(const Vec3& direction) {
    Vec3 unit = direction;
    // The length Vec3Normalize returns decides whether the direction exists.
    if (Vec3Normalize(unit) < MinDirectionLength) {
        return Vec2{PathNoDirection(), PathNoDirection()};
    }
    // The unit vector is narrowed before mapping and the image narrowed after, so the returned
    // values equal what gets stored.
    const Vec2 image = Stereographic(Narrow(unit));
    return Vec2{static_cast<float>(image.x), static_cast<float>(image.y)};
}

// t reflected about the chord d: d (2 (t . d) / (d . d)) - t; t itself for a zero chord.
Vec3 ReflectAbout(const Vec3& t, const Vec3& d) {
    const double dd = Vec3Dot(d, d);
    if (dd == 0.0) return t;
    // Example: t = (1,0,0), d = (1,1,0) gives dd = 2 and t.d = 1, so d - t = (0,1,0). The arc
    // leaving along x toward (1,1,0) ends heading along y.
    return Vec3Sub(Vec3Scale(d, 2.0 * Vec3Dot(t, d) / dd), t);
}

// The direction a point takes from its neighbour across the chord d (pointing along the path):
// the chord when the neighbour has none, else the neighbour's direction reflected about it.
Vec2 DirectionFromNeighbour(const PathPoint& neighbour, const Vec3& chord) {
    // A zero chord here reaches StoredImage with length 0, so the result is no direction.
    if (!PathPointHasDirection(neighbour)) return StoredImage(chord);
    const Vec3 t = PathPointUnitDirection(neighbour);
    // A zero chord keeps the neighbour's stored u and v as they are instead of re-encoding them.
    if (Vec3Dot(chord, chord) == 0.0) return Vec2{neighbour.u, neighbour.v};
    return StoredImage(ReflectAbout(t, chord));
}

// Only u and v change; position and spare are kept.
PathPoint WithDirection(PathPoint point, const Vec2& uv) {
    point.u = static_cast<float>(uv.x);
    point.v = static_cast<float>(uv.y);
    return point;
}

PathSample Widened(const PathPoint& point) {
    return PathSample{PathPointPosition(point), PathPointUnitDirection(point)};
}

}  // namespace

// Any NaN u counts as "no direction", since the test below is isnan and not a bit compare.
float PathNoDirection() { return std::bit_cast<float>(std::uint32_t{0x7FFFFFFF}); }

bool PathPointHasDirection(const PathPoint& point) { return !std::isnan(point.u); }

Vec3 PathPointPosition(const PathPoint& point) { return Vec3{point.x, point.y, point.z}; }

Vec3 PathPointUnitDirection(const PathPoint& point) {
    return Widen(InverseStereographic(point.u, point.v));
}

PathPoint MakePathPoint(const Vec3& position, const Vec3& direction) {
    const Vec3f p = Narrow(position);
    // The spare float is written as 0.
    return WithDirection(PathPoint{p.x, p.y, p.z, 0.0f, 0.0f, 0.0f}, StoredImage(direction));
}

// i must be below points.size(). Only point i - 1 is consulted, with the chord pointing from it to
// point i.
Vec2 PathPointDirection(std::span<const PathPoint> points, std::size_t i) {
    const PathPoint& point = points[i];
    if (PathPointHasDirection(point)) return Vec2{point.u, point.v};
    if (i == 0) return Vec2{PathNoDirection(), PathNoDirection()};
    const Vec3 chord = Vec3Sub(PathPointPosition(point), PathPointPosition(points[i - 1]));
    return DirectionFromNeighbour(points[i - 1], chord);
}

// The chord runs from i to i + 1, still along the path; reflection about a chord maps either end
// tangent of the arc onto the other.
Vec2 PathPointDirectionBack(std::span<const PathPoint> points, std::size_t i) {
    const PathPoint& point = points[i];
    if (PathPointHasDirection(point)) return Vec2{point.u, point.v};
    if (i + 1 >= points.size()) return Vec2{PathNoDirection(), PathNoDirection()};
    const Vec3 chord = Vec3Sub(PathPointPosition(points[i + 1]), PathPointPosition(point));
    return DirectionFromNeighbour(points[i + 1], chord);
}

// Example: a = 0, t = (1,0,0), b = (1,1,0) gives c = sqrt 2 and k = 1/sqrt 2. Then (pi/2 - pi/4)
// sqrt 2 / sqrt(1/2) = pi/2, the quarter circle of radius 1.
double PathArcLength(const Vec3& a, const Vec3& t, const Vec3& b) {
    const Vec3 d = Vec3Sub(b, a);
    const double c = Vec3Length(d);
    if (c == 0.0) return 0.0;
    Vec3 unit = t;
    if (Vec3Normalize(unit) == 0.0) return c;
    double k = Vec3Dot(unit, d) / c;
    // Covers both a straight-ahead b and rounding that pushes k just above 1.
    if (k >= 1.0) return c;
    if (k < -1.0) k = -1.0;
    return (std::numbers::pi / 2.0 - std::asin(k)) * c / std::sqrt(1.0 - k * k);
}

// Both directions are decoded as unit vectors, so a point without direction must be given one
// first, as SplitPathSegment does. Example: a = 0 with (1,0,0) and b = (1,1,0) with (0,1,0). This
// gives dd = 2, dS = 2, dD = 0 and root = sqrt 8, so w = 1/(2 + sqrt 8) = 0.2071. The middle is
// (0.7071, 0.2929), on the unit circle about (0,1).
PathPoint PathMidPoint(const PathPoint& a, const PathPoint& b) {
    const Vec3 pa = PathPointPosition(a);
    const Vec3 pb = PathPointPosition(b);
    const Vec3 ta = PathPointUnitDirection(a);
    const Vec3 tb = PathPointUnitDirection(b);
    const Vec3 d = Vec3Sub(pb, pa);
    const Vec3 sum = Vec3Add(ta, tb);
    const Vec3 diff = Vec3Sub(ta, tb);
    const double dd = Vec3Dot(d, d);
    const double dS = Vec3Dot(d, sum);
    const double dD = Vec3Dot(d, diff);
    const double root = std::sqrt(std::fmax(0.0, dS * dS + dd * Vec3Dot(diff, diff) - dD * dD));
    const double denominator = dS + root;
    Vec3 middle = Vec3Scale(Vec3Add(pa, pb), 0.5);
    // Falls back to the chord midpoint when the ends coincide or the denominator is not a positive
    // finite number.
    if (dd > 0.0 && denominator > 0.0 && std::isfinite(denominator)) {
        const double w = (dd / 2.0) / denominator;
        const double v = -w * dD / dd;
        middle = Vec3Add(middle, Vec3Add(Vec3Scale(diff, w), Vec3Scale(d, v)));
    }
    const Vec3 e = Vec3Sub(middle, pa);
    // The middle's direction follows the same rule as DirectionFromNeighbour: a's direction
    // reflected about the chord from a to the middle.
    const Vec2 image = Vec3Dot(e, e) > 0.0 ? StoredImage(ReflectAbout(ta, e)) : Vec2{a.u, a.v};
    const Vec3f m = Narrow(middle);
    return WithDirection(PathPoint{m.x, m.y, m.z, 0.0f, 0.0f, 0.0f}, image);
}

std::array<PathPoint, 3> SplitPathSegment(const PathPoint& a, const PathPoint& b) {
    // The pair is viewed as a two-point path so the neighbour rules apply. ends[1] is derived
    // after ends[0] is updated. When neither end has a direction, a takes the chord, and b then
    // takes the chord reflected about itself, the chord again, giving a straight segment.
    std::array<PathPoint, 2> ends{a, b};
    ends[0] = WithDirection(ends[0], PathPointDirectionBack(ends, 0));
    ends[1] = WithDirection(ends[1], PathPointDirection(ends, 1));
    return {ends[0], PathMidPoint(ends[0], ends[1]), ends[1]};
}

std::pair<PathPoint, PathPoint> PickPathHalf(const PathPoint& a, const PathPoint& b,
                                             std::int32_t selector) {
    const std::array<PathPoint, 3> split = SplitPathSegment(a, b);
    // Only the lowest bit of selector matters.
    if ((selector & 1) == 0) return {split[0], split[1]};
    return {split[1], split[2]};
}

WidePathHalves SplitPathSegmentWide(const PathPoint& a, const PathPoint& b) {
    // Each call splits the segment anew; both splits give the same middle point.
    const auto [a0, m0] = PickPathHalf(a, b, 0);
    const auto [m1, b1] = PickPathHalf(a, b, 1);
    return WidePathHalves{{Widened(a0), Widened(m0), Widened(m1), Widened(b1)}};
}

std::uint64_t PathBlockBytes(std::uint32_t n) {
    // 64-bit arithmetic, so 48 + 24 n cannot wrap for any 32-bit n.
    return PathBlockHeaderBytes + std::uint64_t{PathPointBytes} * n;
}

PrivateBlockPtr<std::uint8_t> BuildPathSamples(std::span<const PathSample> samples) {
    // Counts past UINT32_MAX map to a size that the next check refuses.
    const std::uint64_t bytes = samples.size() > UINT32_MAX
                                    ? UINT64_MAX
                                    : PathBlockBytes(static_cast<std::uint32_t>(samples.size()));
    // Capping the block at INT32_MAX bytes also keeps the count within the i32 stored at byte 44.
    if (bytes > INT32_MAX) ThrowOutOfMemory();
    PrivateBlockPtr<std::uint8_t> block =
        PrivateAllocBlock<std::uint8_t>(static_cast<std::uint32_t>(bytes));
    const std::uint16_t tag = 1;
    std::memcpy(block.get(), &tag, sizeof(tag));
    const auto count = static_cast<std::int32_t>(samples.size());
    std::memcpy(block.get() + PathBlockCountOffset, &count, sizeof(count));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const bool isEnd = i == 0 || i + 1 == samples.size();
        // The end points get a zero direction, which MakePathPoint stores as no direction.
        PathPoint point = MakePathPoint(samples[i].point, isEnd ? Vec3{} : samples[i].direction);
        std::memcpy(block.get() + PathBlockHeaderBytes + i * PathPointBytes, &point, sizeof(point));
    }
    return block;
}

// memcpy reads the count without assuming the byte offset is aligned; block must be at least 48
// bytes.
std::int32_t PathBlockCount(const std::uint8_t* block) {
    std::int32_t count = 0;
    std::memcpy(&count, block + PathBlockCountOffset, sizeof(count));
    return count;
}

// i is not checked against the stored count.
PathPoint PathBlockPoint(const std::uint8_t* block, std::uint32_t i) {
    PathPoint point;
    std::memcpy(&point, block + PathBlockHeaderBytes + std::size_t{i} * PathPointBytes,
                sizeof(point));
    return point;
}
