/*
 * Makes free-standing part records for the basic shape types, copies records, and reads back a
 * record's overall extents. Each NewPrimitiveN picks a shape type, with the variant flag choosing
 * the second type, and hands its arguments to MakeRecord under a fixed slot mapping, which for
 * some types reverses or permutes the argument order. ClonePrimitive copies only the base record,
 * without its extension, while PartRecordCopy copies the whole record. GetPrimitiveExtents reads
 * the stored parameter slots back through one rule per shape type, so a maker's slot mapping
 * decides which argument becomes which extent.
 */
#include "geometry/primitive_record.h"

#include "core/byte_order.h"
#include "core/check.h"
#include "core/matrix4.h"
#include "geometry/part_placement.h"
#include "geometry/part_record.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

// A zero-filled record of the shape type with the given parameters (index, value) pairs.
PartRecordPtr MakeRecord(ShapeType shapeType, std::int32_t paramCount,
                         std::initializer_list<std::pair<std::int32_t, double>> params,
                         StoredPartId partId, std::uint8_t flags, const Vec3& position,
                         Colour colour) {
    // The block holds the fixed header plus one four-byte float slot per parameter; for example,
    // three parameters add 12 bytes.
    PartRecordPtr record = PrivateAllocBlock<std::uint8_t>(
        PartRecordFixedBytes + 4 * static_cast<std::uint32_t>(paramCount));
    std::uint8_t* r = record.get();
    PartRecordSetPosition(r, position);
    r[PartRecordFlagsOffset] = flags;
    PartRecordSetShapeType(r, shapeType);
    // The stored count must match the allocation, because readers such as GetPrimitiveExtents test
    // it before reading a parameter.
    StoreI32LE(r + PartRecordParamCountOffset, paramCount);
    StoreI32LE(r + PartRecordPartIdOffset, partId);
    // The colour is packed as 0x00RRGGBB; red 0x12, green 0x34 and blue 0x56 store 0x123456.
    StoreU32LE(r + PartRecordColourOffset, (std::uint32_t{ColourRedByte(colour)} << 16) |
                                               (std::uint32_t{ColourGreenByte(colour)} << 8) |
                                               ColourBlueByte(colour));
    // Every index must be below paramCount, or the write lands past the allocated slots; values
    // are narrowed to float here.
    for (const auto& [index, value] : params) {
        PartRecordSetParam(r, index, static_cast<float>(value));
    }
    return record;
}

}  // namespace

PartRecordPtr NewPrimitive1(double a0, StoredPartId partId, std::uint8_t flags,
                            const Vec3& position, Colour colour) {
    return MakeRecord(ShapeType::Sphere, 1, {{0, a0}}, partId, flags, position, colour);
}

PartRecordPtr NewPrimitive2(bool variant, double a0, double a1, StoredPartId partId,
                            std::uint8_t flags, const Vec3& position, Colour colour) {
    // a0 goes to slot 1 and a1 to slot 0, so GetPrimitiveExtents reports (a1, a0, a0) for these
    // cylinders.
    return MakeRecord(variant ? ShapeType::RoundedCylinder : ShapeType::Cylinder, 2,
                      {{1, a0}, {0, a1}}, partId, flags, position, colour);
}

PartRecordPtr NewPrimitive3(bool variant, double a0, double a1, double a2, StoredPartId partId,
                            std::uint8_t flags, const Vec3& position, Colour colour) {
    return MakeRecord(variant ? ShapeType::RoundedBox : ShapeType::Box, 3,
                      {{0, a0}, {1, a1}, {2, a2}}, partId, flags, position, colour);
}

PartRecordPtr NewPrimitive4(bool variant, double a0, double a1, double a2, StoredPartId partId,
                            std::uint8_t flags, const Vec3& position, Colour colour) {
    // Both frustum types store three parameters, although the maker is numbered 4.
    return MakeRecord(variant ? ShapeType::RoundedFrustum : ShapeType::Frustum, 3,
                      {{0, a0}, {1, a1}, {2, a2}}, partId, flags, position, colour);
}

PartRecordPtr NewPrimitive5(double a0, double a1, StoredPartId partId, std::uint8_t flags,
                            const Vec3& position, Colour colour) {
    // With a0 in slot 1, the torus extents come out as (a0, a1, a1).
    return MakeRecord(ShapeType::Torus, 2, {{1, a0}, {0, a1}}, partId, flags, position, colour);
}

PartRecordPtr NewPrimitive6(bool variant, double a0, double a1, double a2, double a3,
                            StoredPartId partId, std::uint8_t flags, const Vec3& position,
                            Colour colour) {
    // Neither of these two types has a rule in GetPrimitiveExtents, so their extents are never
    // read back from these slots.
    return MakeRecord(variant ? ShapeType::SmoothPlate : ShapeType::TaperedPrism, 4,
                      {{0, a0}, {3, a1}, {2, a2}, {1, a3}}, partId, flags, position, colour);
}

PartRecordPtr NewPrimitive7(double a0, double a1, double a2, StoredPartId partId,
                            std::uint8_t flags, const Vec3& position, Colour colour) {
    return MakeRecord(ShapeType::SphereZone, 3, {{0, a0}, {1, a1}, {2, a2}}, partId, flags,
                      position, colour);
}

PartRecordPtr NewPrimitive8(bool variant, double a0, double a1, StoredPartId partId,
                            std::uint8_t flags, const Vec3& position, Colour colour) {
    return MakeRecord(variant ? ShapeType::RoundedOctagon : ShapeType::FlatSidedCylinder, 2,
                      {{0, a0}, {1, a1}}, partId, flags, position, colour);
}

PartRecordPtr NewPrimitive9(double a0, double a1, double a2, StoredPartId partId,
                            std::uint8_t flags, const Vec3& position, Colour colour) {
    // The ellipsoid rule reads (p1, p0, p2), so its extents are (a1, a0, a2); the box makers
    // behave the same way.
    return MakeRecord(ShapeType::Ellipsoid, 3, {{0, a0}, {1, a1}, {2, a2}}, partId, flags, position,
                      colour);
}

PartRecordPtr ClonePrimitive(const std::uint8_t* record, bool keepTexture, double scale) {
    // The base size leaves out the extension bytes, so the tail is never copied.
    const std::uint32_t bytes = PartRecordBaseBytes(record);
    PartRecordPtr copy(static_cast<std::uint8_t*>(PrivateAlloc(bytes)));
    std::memcpy(copy.get(), record, bytes);
    // The extension stays behind, so the copy must not announce one: whoever walks or copies
    // the copy by its own sizes would otherwise run past its end.
    StoreU32LE(copy.get() + PartRecordExtensionBytesOffset, 0);
    // The texture reference is zeroed unless keepTexture is set.
    if (!keepTexture) StoreU32LE(copy.get() + PartRecordTextureRefOffset, 0);
    // The exact comparison means only a scale of precisely 1.0 leaves the placement untouched; any
    // other value sets a diagonal placement of that scale.
    if (scale != 1.0) {
        Matrix4W placement;
        Matrix4SetDiagonal(placement, scale);
        SetPartPlacement(copy.get(), placement);
    }
    return copy;
}

PartRecordPtr PartRecordCopy(const std::uint8_t* record) {
    const std::uint64_t bytes = PartRecordBytes(record);
    // The 64-bit total must fit the 32-bit size that PrivateAlloc takes.
    ORBELLE_CHECK(bytes <= UINT32_MAX);
    PartRecordPtr copy(static_cast<std::uint8_t*>(PrivateAlloc(static_cast<std::uint32_t>(bytes))));
    std::memcpy(copy.get(), record, static_cast<std::size_t>(bytes));
    return copy;
}

void GetPrimitiveExtents(const std::uint8_t* record, std::array<float, 3>& extents) {
    const std::int32_t n = PartRecordParamCount(record);
    const auto p = [record](std::int32_t i) { return PartRecordParam(record, i); };
    const auto set = [&extents](float x, float y, float z) { extents = {x, y, z}; };
    // Each rule reads parameters only after the record is known to hold them.
    switch (PartRecordShapeType(record)) {
        case ShapeType::Sphere:
            if (n >= 1) set(p(0), p(0), p(0));
            break;
        case ShapeType::Cylinder:
        case ShapeType::FlatSidedCylinder:
        case ShapeType::RoundedCylinder:
        case ShapeType::RoundedOctagon:
            if (n >= 2) set(p(0), p(1), p(1));
            break;
        case ShapeType::Box:
        case ShapeType::Ellipsoid:
        case ShapeType::RoundedBox:
            // The first two slots are swapped here: x takes p1 and y takes p0.
            if (n >= 3) set(p(1), p(0), p(2));
            break;
        case ShapeType::Frustum:
        case ShapeType::RoundedFrustum:
            // The two radial extents take the larger end radius; parameters (2, 1, 3) give (2, 3,
            // 3).
            if (n >= 3) set(p(0), std::max(p(1), p(2)), std::max(p(1), p(2)));
            break;
        case ShapeType::Torus:
        case ShapeType::SphereZone:
            if (n >= 2) set(p(1), p(0), p(0));
            break;
        case ShapeType::Spheroid:
            if (n >= 8) set(p(6), p(7), p(7));
            break;
        case ShapeType::Bowl:
            // The first extent is the sum of p0 and p5; the other two are p1.
            if (n >= 6) set(p(0) + p(5), p(1), p(1));
            break;
        case ShapeType::RevolvedPair:
            // The first extent is twice p0, and the radial extents are the larger of p1 and p2.
            if (n >= 3) set(2 * p(0), std::max(p(1), p(2)), std::max(p(1), p(2)));
            break;
        case ShapeType::CoredSolid:
            if (n >= 5) set(2 * p(0), std::max(p(2), p(4)), std::max(p(2), p(4)));
            break;
        case ShapeType::FlaredSolid:
            if (n >= 5) set(p(4), p(2), p(2));
            break;
        case ShapeType::Ring:
            if (n >= 4) set(p(3), p(0), p(0));
            break;
        case ShapeType::HoledSolid:
            if (n >= 2) set(p(0), p(1), p(1));
            break;
        case ShapeType::CornerRod:
            // The first extent is the distance from (p0, p1, p2) to (p3, p4, p5), computed in
            // double; (0, 0, 0) to (3, 4, 0) gives 5, and p18 fills the other two.
            if (n >= 19) {
                const double dx = p(3) - p(0);
                const double dy = p(4) - p(1);
                const double dz = p(5) - p(2);
                const auto length = static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
                set(length, p(18), p(18));
            }
            break;
        case ShapeType::PlacedSolid:
            // PlacedSolid takes its three extents directly from slots 9 to 11.
            if (n >= 12) set(p(9), p(10), p(11));
            break;
        // Any type without a rule leaves the caller's extents as they were.
        default:
            break;
    }
}
