// The engine's small routines: shape extents of a part record, the preview strip, the view,
// zoom and offset, table lookups, the spring smoothing of animated values, the blend curves,
// the transition ease, the turning of a part toward a new direction and the part records in
// and out of the engine.

#include "bots/sproutling_engine.h"
#include "core/byte_order.h"
#include "core/float_convert.h"
#include "core/rotation.h"
#include "geometry/part_block.h"
#include "geometry/part_record.h"
#include "geometry/shape_type.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Parameter i of the record, or 0 when it has fewer parameters.
float ExtentParam(const std::uint8_t* part, std::int32_t i) {
    return i < PartRecordParamCount(part) ? PartRecordParam(part, i) : 0.0f;
}

// Height of a ring (ShapeType::Ring) from its first five parameters a, b, c, e, f: with
// D = b^2 + e^2 c^2 - f^2, g = e^2 c^2 / a^2 + 1 and s = sqrt(f^2 + g D), the root
// q = D / (f + s) gives c sqrt(1 - q^2 / a^2); a negative D gives c.
double RingHeight(double a, double b, double c, double e, double f) {
    // Worked example: a=2, b=2, c=1, e=f=0 gives D=4, g=1, s=2, q=2, so the height is 1·sqrt(1 −
    // 4/4) = 0.
    const double d = b * b + e * e * c * c - f * f;
    if (d < 0.0) return c;
    const double g = e * e * c * c / (a * a) + 1.0;
    const double s = std::sqrt(f * f + g * d);
    const double q = d / (f + s);
    return c * std::sqrt(1.0 - q * q / (a * a));
}

// Radius along the first axis, by shape type. Round shapes take p0, revolved shapes take p1 and
// boxes take half of p0. Any other type gets the small fixed radius 0.002.
double ExtentRadius(std::int32_t type, double p0, double p1) {
    switch (static_cast<ShapeType>(type)) {
        case ShapeType::Sphere:
        case ShapeType::Torus:
        case ShapeType::Ellipsoid:
            return p0;
        case ShapeType::Cylinder:
        case ShapeType::Frustum:
        case ShapeType::SphereZone:
        case ShapeType::FlatSidedCylinder:
        case ShapeType::RoundedCylinder:
        case ShapeType::RoundedFrustum:
        case ShapeType::RoundedOctagon:
            return p1;
        case ShapeType::Box:
        case ShapeType::RoundedBox:
            return 0.5 * p0;
        default:
            return 0.002f;
    }
}

// Half height, by shape type. Bowl adds parameter 5 to p0. RevolvedPair takes the larger of p0 and
// the negated parameter 3. Ring uses RingHeight on parameters 0 to 4. Unlisted types give 0.02,
// ten times the fallback of the radius and depth helpers.
double ExtentHeight(std::int32_t type, const std::uint8_t* part) {
    const double p0 = ExtentParam(part, 0);
    const double p1 = ExtentParam(part, 1);
    switch (static_cast<ShapeType>(type)) {
        case ShapeType::Sphere:
        case ShapeType::CoredSolid:
            return p0;
        case ShapeType::Cylinder:
        case ShapeType::Frustum:
        case ShapeType::SphereZone:
        case ShapeType::FlatSidedCylinder:
        case ShapeType::RoundedCylinder:
        case ShapeType::RoundedFrustum:
        case ShapeType::RoundedOctagon:
        case ShapeType::HoledSolid:
            return 0.5 * p0;
        case ShapeType::Box:
        case ShapeType::RoundedBox:
            return 0.5 * p1;
        case ShapeType::Torus:
        case ShapeType::Ellipsoid:
            return p1;
        case ShapeType::Bowl:
            return p0 + ExtentParam(part, 5);
        case ShapeType::RevolvedPair:
            return std::max(-static_cast<double>(ExtentParam(part, 3)), p0);
        case ShapeType::Ring:
            return RingHeight(p0, p1, ExtentParam(part, 2), ExtentParam(part, 3),
                              ExtentParam(part, 4));
        default:
            return 0.02f;
    }
}

// Depth along the third axis: round shapes take p0, revolved shapes p1, boxes half of p2 and
// ellipsoids p2; unlisted types fall back to 0.002.
double ExtentDepth(std::int32_t type, double p0, double p1, double p2) {
    switch (static_cast<ShapeType>(type)) {
        case ShapeType::Sphere:
        case ShapeType::Torus:
            return p0;
        case ShapeType::Cylinder:
        case ShapeType::Frustum:
        case ShapeType::SphereZone:
        case ShapeType::FlatSidedCylinder:
        case ShapeType::RoundedCylinder:
        case ShapeType::RoundedFrustum:
        case ShapeType::RoundedOctagon:
            return p1;
        case ShapeType::Box:
        case ShapeType::RoundedBox:
            return 0.5 * p2;
        case ShapeType::Ellipsoid:
            return p2;
        default:
            return 0.002f;
    }
}

Vec3f ToVec3f(double x, double y, double z) {
    return Vec3f{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

}  // namespace

// Half extents on x, y, z, written into out and returned so calls can chain. Revolved shapes put
// the radius p1 on x and z and half of p0 on y. Unlisted types get a cube of p0. Missing
// parameters read as 0 through ExtentParam.
Vec3f& ShapeHalfExtents(Vec3f& out, const std::uint8_t* part, std::uint32_t flags) {
    const float p0 = ExtentParam(part, 0);
    const float p1 = ExtentParam(part, 1);
    const float p2 = ExtentParam(part, 2);
    // The shape type is read from the record as a little-endian 32-bit integer.
    switch (static_cast<ShapeType>(LoadI32LE(part + PartRecordShapeTypeOffset))) {
        case ShapeType::Cylinder:
        case ShapeType::SphereZone:
        case ShapeType::FlatSidedCylinder:
        case ShapeType::RoundedCylinder:
        case ShapeType::RoundedOctagon:
        case ShapeType::HoledSolid:
            out = Vec3f{p1, 0.5f * p0, p1};
            break;
        case ShapeType::Box:
        case ShapeType::RoundedBox:
            out = Vec3f{0.5f * p0, 0.5f * p1, 0.5f * p2};
            break;
        case ShapeType::Frustum:
        case ShapeType::RoundedFrustum:
            // Flag bit 1 gives a frustum a separate z extent: with p0=4, p1=1, p2=2 the result is
            // {1, 2, 2} with the bit set and {1, 2, 1} without it.
            out = Vec3f{p1, 0.5f * p0, (flags & 1) != 0 ? p2 : p1};
            break;
        case ShapeType::Torus:
            out = Vec3f{p0, p1, p0};
            break;
        case ShapeType::Ellipsoid:
            out = Vec3f{p0, p1, p2};
            break;
        case ShapeType::Bowl:
        case ShapeType::RevolvedPair:
        case ShapeType::CoredSolid:
            out = Vec3f{p1, p0, p1};
            break;
        case ShapeType::Ring:
            out = Vec3f{p0, p2, p0};
            break;
        default:
            out = Vec3f{p0, p0, p0};
            break;
    }
    return out;
}

// mode selects the extent: 0 is the radius on all axes, 1 the full height, 2 the depth, 3 radius,
// half height and depth per axis, 4 the raw parameters. A null part or any other mode leaves the
// zero vector.
Vec3f& ShapeExtent(Vec3f& out, const std::uint8_t* part, std::int32_t mode) {
    out = Vec3f{};
    if (part == nullptr) return out;
    const std::int32_t type = LoadI32LE(part + PartRecordShapeTypeOffset);
    const double p0 = ExtentParam(part, 0);
    const double p1 = ExtentParam(part, 1);
    const double p2 = ExtentParam(part, 2);
    switch (mode) {
        case 0: {
            const double r = ExtentRadius(type, p0, p1);
            out = ToVec3f(r, r, r);
            break;
        }
        case 1: {
            // ExtentHeight gives half the height, so it is doubled here to give the whole height.
            const double h = 2.0 * ExtentHeight(type, part);
            out = ToVec3f(h, h, h);
            break;
        }
        case 2: {
            const double d = ExtentDepth(type, p0, p1, p2);
            out = ToVec3f(d, d, d);
            break;
        }
        case 3:
            out = ToVec3f(ExtentRadius(type, p0, p1), ExtentHeight(type, part),
                          ExtentDepth(type, p0, p1, p2));
            break;
        case 4: {
            const std::int32_t count = PartRecordParamCount(part);
            // Missing second and third parameters repeat p0: a record with two parameters gives
            // {p0, p1, p0}, and one with one gives {p0, p0, p0}.
            out = ToVec3f(p0, count > 1 ? p1 : p0, count >= 3 ? p2 : p0);
            break;
        }
        default:
            break;
    }
    return out;
}

// The offset shifts rangeLo to 0 and the scale maps the inclusive span onto 32. For example lo=0
// and hi=15 give a span of 16 and a scale of 2. Equal bounds get scale 1 instead of the 32 the
// formula would give.
void SproutlingEngine::SetRangeScale() {
    rangeOffset = static_cast<float>(-static_cast<double>(rangeLo));
    const double span = static_cast<double>(rangeHi) - rangeLo + 1.0;
    rangeScale = rangeHi == rangeLo ? 1.0f : static_cast<float>(32.0 / span);
}

// Flag 0x20000 selects zoom, which moves 0.005 per unit of value within ±2. Otherwise the integer
// offset moves, summed in 64 bits so the addition cannot overflow before the clamp to ±500.
void SproutlingEngine::AdjustZoomOrOffset(std::int32_t value, std::uint32_t flags) {
    if ((flags & 0x20000u) != 0) {
        zoom = static_cast<float>(std::clamp(zoom + value * 0.005, -2.0, 2.0));
    } else {
        offset = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(static_cast<std::int64_t>(offset) + value, -500, 500));
    }
}

void SproutlingEngine::SetView(const EngineView& newView) { view = newView; }

// Each pixel gets the bytes 192, 192, 192, 0, written four bytes per pixel. The call also resets
// previewCursor to the buffer start and returns the pixel count. It returns 0 when there is no
// buffer.
std::int32_t SproutlingEngine::FillPreviewBackground(std::int32_t /*ignored*/) {
    if (!previewPixels) return 0;
    previewCursor = previewPixels.get();
    const std::int32_t count = previewWidth * previewHeight;
    auto* bytes = reinterpret_cast<std::uint8_t*>(previewPixels.get());
    for (std::int32_t i = 0; i < count; ++i) {
        bytes[4 * i] = 192;
        bytes[4 * i + 1] = 192;
        bytes[4 * i + 2] = 192;
        bytes[4 * i + 3] = 0;
    }
    return count;
}

std::int32_t SproutlingEngine::MaxVariant(std::int16_t code) const {
    // The code is clamped into 0..18 so the lookup stays among 19 entries. The result is the count
    // minus one, so a count of 0 gives −1.
    const auto index = static_cast<std::size_t>(std::clamp<std::int32_t>(code, 0, 18));
    return variantCounts[index] - 1;
}

// Builds a direction from the Y axis. It tilts by tiltA about x, then by tiltB about y, both in
// degrees. Then it either takes fixedAim or applies the rotation vector (rx, ry, rz). flip negates
// whichever is used. The direction is kept in orientDirection, and out receives yaw and pitch in
// thousandths of a degree.
void SproutlingEngine::DirectionAngles(float out[2], float rx, float ry, float rz, float tiltA,
                                       float tiltB, bool flip) {
    constexpr double DegreesToRadians = 0.017453;
    const double s = flip ? -1.0 : 1.0;
    Vec3 v = Y_AXIS;
    if (tiltA != 0.0f) {
        v = Matrix3TransformVec3(RotationFromVector(Vec3{tiltA * DegreesToRadians, 0.0, 0.0}), v);
    }
    if (tiltB != 0.0f) {
        v = Matrix3TransformVec3(RotationFromVector(Vec3{0.0, tiltB * DegreesToRadians, 0.0}), v);
    }
    // fixedAim replaces the rotation when part flag 4 is set and the growth step is below 2, or
    // when orient flag 8 is set.
    if ((partFlags & 4u) != 0 && (growthStep < 2 || (orientFlags & 8u) != 0)) {
        v = Vec3Scale(fixedAim, s);
    } else {
        v = Matrix3TransformVec3(RotationFromVector(Vec3{rx * s, ry * s, rz * s}), v);
    }
    orientDirection = ToVec3f(v.x, v.y, v.z);

    double yaw = 0.0;
    // asin of z over the horizontal length covers −90..90 degrees; negative x is mirrored to pi −
    // yaw to reach the other half circle. A vertical vector keeps yaw 0.
    if (v.x != 0.0 || v.z != 0.0) yaw = std::asin(v.z / std::sqrt(v.x * v.x + v.z * v.z));
    const double length = Vec3Length(v);
    const double pitchAngle = length == 0.0 ? 0.0 : std::acos(v.y / length);
    if (v.x < 0.0) yaw = std::numbers::pi - yaw;
    // Example: v = (1, 0, 0) has yaw 0 and pitch pi/2, giving out[0] = 90000 and out[1] ≈ −90000.
    out[0] = static_cast<float>((90.0 - yaw * 57.29578) * 1000.0);
    out[1] = static_cast<float>(-pitchAngle * 57295.78);
}

// Writes the engine's current part into out as a record. The dimension count is capped at
// EnginePartDimCapacity. The colour is a fixed grey and the part id is 0. out must have room for
// that many parameters.
void SproutlingEngine::FillPartRecord(std::uint8_t* out) const {
    const std::uint16_t count = std::min<std::uint16_t>(partDimCount, EnginePartDimCapacity);
    StoreI32LE(out + PartRecordShapeTypeOffset, partShapeType);
    StoreI32LE(out + PartRecordParamCountOffset, count);
    for (std::uint16_t i = 0; i < count; ++i) PartRecordSetParam(out, i, partDims[i]);
    StoreU32LE(out + PartRecordColourOffset, 0x444444u);
    StoreF32LE(out + PartRecordPositionOffset, partPosition.x);
    StoreF32LE(out + PartRecordPositionOffset + 4, partPosition.y);
    StoreF32LE(out + PartRecordPositionOffset + 8, partPosition.z);
    StoreF32LE(out + PartRecordRotationOffset, partRotation.x);
    StoreF32LE(out + PartRecordRotationOffset + 4, partRotation.y);
    StoreF32LE(out + PartRecordRotationOffset + 8, partRotation.z);
    StoreI32LE(out + PartRecordPartIdOffset, 0);
}

double SproutlingEngine::MorphValue(std::uint32_t k) const {
    // morphColumn maps a value number to a flat index into morphRecords; an index outside capacity
    // × EngineMorphValueCount reads as 0.
    const std::int32_t at = morphColumn[k];
    const std::int32_t size = morphCapacity * static_cast<std::int32_t>(EngineMorphValueCount);
    if (at < 0 || at >= size) return 0.0;
    return morphRecords.get()[at];
}

std::int32_t SproutlingEngine::CurrentMorphLength() const {
    // A morphIndex outside 0..morphCapacity−1 reports a length of 0, which callers treat as a
    // transition with no frames.
    if (morphIndex < 0 || morphIndex >= morphCapacity) return 0;
    return morphLengths.get()[morphIndex];
}

std::int32_t SproutlingEngine::MorphLength(std::int32_t morph) const {
    if (morph < 0 || morph >= morphCapacity) return 0;
    const std::int32_t d = morphLengths.get()[morph];
    // For kind 2 with a nonzero morph value 0, morph value 4 is a percentage clamped to 10..100
    // that shortens the length. For example 200 frames at 50 give 100, and at 5 the clamp to 0.1
    // gives 20.
    if (morphKinds.get()[morph] == 2 && MorphValue(0) != 0.0) {
        const double f = std::clamp(MorphValue(4) * 0.01, 0.1, 1.0);
        return TruncToInt32(f * d);
    }
    return d;
}

void SproutlingEngine::TurnPartToward(double dx, double dy, double dz, std::uint8_t* record,
                                      std::uint32_t part) {
    // The tables hold partTableCount parts; a later part is left as it is rather than
    // written past them. A zero direction has no unit vector to turn onto.
    if (part >= partTableCount) return;
    const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
    // The negated comparison also rejects NaN, and the finiteness check rejects infinite input.
    if (!(length > 0.0) || !std::isfinite(length)) return;
    const Vec3 n{dx / length, dy / length, dz / length};
    Vec3& o = partDirections.get()[part];
    Matrix3& orientation = partOrientations.get()[part];

    // The turn is the rotation vector c x angle, c = o x n with |c| = sin of the angle between,
    // so that its length is that angle; near 0 and pi the angle comes from asin, which keeps
    // its precision there.
    const Vec3 c = Vec3CrossXYZ(o, n.x, n.y, n.z);
    const double s = Vec3Length(c);
    const double k = Vec3DotXYZ(o, n.x, n.y, n.z);
    Vec3 turn;
    if (s == 0.0 && k == 0.0) {
        // No last direction yet (a part never turned): nothing to turn from.
        turn = Vec3{};
    } else if (k * k < 0.5) {
        turn = Vec3Scale(c, std::acos(k) / s);
    } else if (k > 0.0) {
        // Under 45 degrees asin(s)/s tends to 1, so a vanishing cross product is used as the turn
        // directly.
        turn = s < 1e-100 ? c : Vec3Scale(c, std::asin(s) / s);
    } else if (s >= 0.001) {
        // Beyond 135 degrees the angle is pi − asin(s), as long as s is large enough to divide by.
        turn = Vec3Scale(c, (std::numbers::pi - std::asin(s)) / s);
    } else {
        // Nearly opposite: half a turn about an axis across o, taken from the coordinate axis
        // along which n is smallest, which lies far enough from o to give a clean cross product.
        const double ax = std::abs(n.x);
        const double ay = std::abs(n.y);
        const double az = std::abs(n.z);
        Vec3 w;
        if (ax <= ay && ax <= az) {
            w.x = 1.0;
        } else if (ay <= az) {
            w.y = 1.0;
        } else {
            w.z = 1.0;
        }
        Vec3 axis = Vec3Cross(o, w);
        Vec3Normalize(axis);
        turn = Vec3Scale(axis, std::numbers::pi);
    }
    // The turn is multiplied on the left, so it acts after the existing orientation. Storing n
    // means the next call turns from this direction. The new orientation is written into the
    // record as a rotation vector.
    orientation = Matrix3Product(RotationFromVector(turn), orientation);
    o = n;
    const Vec3 rotation = RotationToVector(orientation);
    PartRecordSetRotation(record, rotation);
}

double SproutlingEngine::TransitionEase(std::int32_t total, std::int32_t done, std::int32_t elapsed,
                                        std::int32_t count, double& speed, std::uint16_t mode,
                                        double bias, double& profile) const {
    // A transition of no frames, or a count of nothing to do, counts as finished instead of
    // dividing by zero.
    const std::int32_t frames = CurrentMorphLength();
    // p is the fraction of the current morph's frames that has elapsed, and r is the fraction done
    // of total.
    const double p = frames > 0 ? std::clamp(static_cast<double>(elapsed) / frames, 0.0, 1.0) : 1.0;
    const double q = 1.0 - p;
    const double r = total != 0 ? static_cast<double>(done) / total : 1.0;
    // c is how far |bias| exceeds 50, never below 5: bias 70 gives 20 and bias 30 gives 5.
    const double c = std::max(std::abs(bias) - 50.0, 5.0);
    double exponent = 1.0;
    // Mode 1 flattens the curve with exponent 5/c and mode 2 sharpens it with 0.2c. Mode 3 moves
    // from the first to the second as p goes from 0 to 1. Other modes stay linear.
    switch (mode) {
        case 1:
            exponent = 5.0 / c;
            break;
        case 2:
            exponent = 0.2 * c;
            break;
        case 3:
            exponent = 5.0 * q / c + 0.2 * p * c;
            break;
        default:
            break;
    }
    const double f = bias < 0.0 ? std::pow(r, exponent) : std::pow(1.0 - r, exponent);
    const double a = 1.0 - 0.01 * std::abs(bias);
    // |bias| percent of count, weighted by f, becomes a delay w. The remaining share a sets the
    // ramp length m, at least 1. With bias 0, count 10 and elapsed 5: w=0, m=10, s=0.5, speed 1.5
    // and the result is 0.5.
    const double w = (1.0 - a) * count * f;
    // profile is f for positive bias and 1 − f otherwise, both clamped to 0..1.
    profile = bias > 0.0 ? std::clamp(f, 0.0, 1.0) : 1.0 - std::clamp(f, 0.0, 1.0);
    const double m = std::max(a * count, 1.0);
    const double t = elapsed - w;
    const double s = t / m;
    // Inside the delay, speed rises as the fourth power of (m+t)/m, so t = −m/2 gives 0.0625.
    // After the delay it grows as 1 + s, capped at 10.
    speed = t < 0.0 ? std::pow(std::max(m + t, 0.0) / m, 4.0) : 1.0 + s;
    speed = std::min(speed, 10.0);
    return std::clamp(s, 0.0, 1.0);
}

double SproutlingEngine::BlendCurve(double t, std::int16_t kind, double exponent) const {
    // An exponent of 0 takes one from morph value 6 instead: 1 + 0.2 × that value.
    if (exponent == 0.0) exponent = MorphValue(6) * 0.2 + 1.0;
    // a is the distance of t from the middle, scaled so both ends give 1 and t = 0.5 gives 0.
    const double a = std::abs(2.0 * t - 1.0);
    switch (kind) {
        case 0:
            // Kind 0 is a smooth hump: t = 0 gives sin(pi/2) and so 0, and t = 0.5 gives
            // sin(−pi/2) and so 1.
            return 1.0 - 0.5 * (std::sin((a - 0.5) * std::numbers::pi) + 1.0);
        case 1: {
            // Kind 1 bends the straight rise by the exponent around the middle. With exponent 2, t
            // = 0.25 gives g = 0.25 and so 0.125. With exponent 1 the result equals t. Both halves
            // meet at 0.5.
            const double g = std::pow(1.0 - 2.0 * std::abs(t - 0.5), exponent);
            return t <= 0.5 ? g * 0.5 : (1.0 - g) * 0.5 + 0.5;
        }
        case 2:
            // Kind 2 is a triangle: 0 at both ends and 1 at t = 0.5.
            return 1.0 - a;
        case 3:
            // For t in 0..1 kind 3 is a smooth rise, from 0 at t = 0 to 1 at t = 1.
            return 1.0 - 0.5 * (std::sin((std::abs(t - 1.0) - 0.5) * std::numbers::pi) + 1.0);
        case 4:
            // Kind 4 rises linearly; every other kind falls linearly from 1 to 0.
            return t;
        default:
            return 1.0 - t;
    }
}

std::uint8_t* SproutlingEngine::PartRecordAt(std::int32_t index, std::uint16_t useAlternate) const {
    // A nonzero useAlternate reads altPartBlock; otherwise the block comes through partBlockRef,
    // which may itself be null.
    std::uint8_t* block =
        useAlternate != 0 ? altPartBlock : (partBlockRef != nullptr ? *partBlockRef : nullptr);
    if (block == nullptr || index < 0) return nullptr;
    // The walk stays within the records the header counts and measures, so a bad index or a
    // damaged block gives no record instead of an address past the block.
    const std::uint32_t count = LoadU32LE(block + PartBlockPartCountOffset);
    const std::uint64_t end =
        PartBlockHeaderBytes +
        static_cast<std::uint64_t>(LoadU32LE(block + PartBlockRecordBytesOffset));
    if (static_cast<std::uint32_t>(index) >= count) return nullptr;
    std::uint64_t at = PartBlockHeaderBytes;
    // Records vary in length, so they are walked in order from the header and the cost grows with
    // the index.
    for (std::int32_t i = 0;; ++i) {
        // The fixed part must fit before its parameter count is read, and a negative count ends
        // the walk.
        if (at + PartRecordFixedBytes > end) return nullptr;
        std::uint8_t* record = block + at;
        if (PartRecordParamCount(record) < 0) return nullptr;
        const std::uint64_t size = PartRecordBytes(record);
        if (at + size > end) return nullptr;
        if (i == index) return record;
        at += size;
    }
}

double SproutlingEngine::SpringStep(double from, double to, double gainA, double gainB,
                                    double gainAll, std::uint32_t index, double /*ignored*/) {
    // Only the values the update step gave a spring slot animate.
    if (!springPos || !springVel || index >= springCount) return from;
    double& position = springPos.get()[index];
    double& velocity = springVel.get()[index];
    // When growthCounter is 1 the slot restarts at from; its velocity is left as it was.
    if (growthCounter == 1) {
        position = from;
        return position;
    }
    // A transition of no frames is over at once: the value stands at its target.
    const std::int32_t frames = CurrentMorphLength();
    if (frames <= 0) {
        velocity = 0.0;
        position = to;
        return position;
    }
    const double delta = to - position;
    const double w = std::abs(to - from);
    // Stiffness k comes from morph values 6, 1 and 2 weighted by the gains. Damping d comes from
    // value 3 in thousandths. r shrinks as the transition has more frames, and morph value 5
    // raises it.
    const double k =
        0.05 * 0.001 * MorphValue(6) * (MorphValue(1) * gainA + MorphValue(2) * gainB) * gainAll;
    double d = MorphValue(3) * 0.001;
    const double r = (1.0 + 10.0 * MorphValue(5)) / frames;
    const double springMode = MorphValue(0);
    // Spring mode 1 softens the damping the farther the value is from its target, relative to the
    // whole jump. For example d = 0.5 with delta = w/2 gives x = 5 and d = sqrt(0.5/26) ≈ 0.139,
    // which is then capped at 0.999. Mode 2 keeps d as is, and any other mode holds the value
    // still.
    if (springMode == 1.0) {
        if ((from + to) / 2.0 != position && w != 0.0) {
            const double x = 10.0 * std::abs(delta) / w;
            d = std::sqrt(d / (1.0 + x * x));
        }
        d = std::min(d, 0.999);
    } else if (springMode != 2.0) {
        return position;
    }
    // Within 1e-6 of the target the motion stops. Otherwise the remaining distance accelerates the
    // velocity, the damping scales it by 1 − d·r, and the position moves by it.
    if (std::abs(delta) <= 1e-6) {
        velocity = 0.0;
    } else {
        velocity += 0.01 * k * r * r * delta;
        velocity *= 1.0 - d * r;
    }
    position += velocity;
    return position;
}
