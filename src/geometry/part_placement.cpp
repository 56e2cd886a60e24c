/*
 * Applies a placement transform to one part's parameters, in a compact record (floats) or a
 * working record (doubles), through one template that reaches both through the same accessors. The
 * placement's 3x3 block L and translation t are split out. k, the root-mean-square scale of L,
 * multiplies every size parameter the shape-type table lists, and r = L / k serves as the turn.
 * Parts with their own position and rotation have the position placed and the rotation composed
 * with r. Corner rods and placed solids and ellipsoids have their point and vector parameters
 * transformed instead, and other types get only the size scaling.
 */
#include "geometry/part_placement.h"

#include "core/matrix3.h"
#include "core/rotation.h"
#include "geometry/part_record.h"
#include "geometry/shape_type.h"
#include "geometry/shape_type_table.h"
#include "geometry/working_part_record.h"

#include <cmath>
#include <cstddef>

namespace {

// A compact record as the placement rules read and write it: floats widened on reading and
// narrowed on writing.
struct CompactPart {
    // The record's bytes, read and written in place through the PartRecord accessors, so each
    // SetParam narrows its double to float.
    std::uint8_t* record;

    ShapeType Type() const { return PartRecordShapeType(record); }
    std::int32_t ParamCount() const { return PartRecordParamCount(record); }
    double Param(std::int32_t i) const { return PartRecordParam(record, i); }
    void SetParam(std::int32_t i, double v) const {
        PartRecordSetParam(record, i, static_cast<float>(v));
    }
    Vec3 ParamVec3(std::int32_t first) const { return PartRecordParamVec3(record, first); }
    void SetParamVec3(std::int32_t first, const Vec3& v) const {
        PartRecordSetParamVec3(record, first, v);
    }
    Vec3 Position() const { return PartRecordPosition(record); }
    void SetPosition(const Vec3& v) const { PartRecordSetPosition(record, v); }
    Vec3 Rotation() const { return PartRecordRotation(record); }
    void SetRotation(const Vec3& v) const { PartRecordSetRotation(record, v); }
};

// A working record: its doubles read and written as they are.
struct WorkingPart {
    // The caller's working record, changed in place.
    WorkingPartRecord* working;

    ShapeType Type() const { return working->shapeType; }
    std::int32_t ParamCount() const { return working->paramCount; }
    double Param(std::int32_t i) const { return working->params[static_cast<std::size_t>(i)]; }
    void SetParam(std::int32_t i, double v) const {
        working->params[static_cast<std::size_t>(i)] = v;
    }
    Vec3 ParamVec3(std::int32_t first) const {
        return Vec3{Param(first), Param(first + 1), Param(first + 2)};
    }
    void SetParamVec3(std::int32_t first, const Vec3& v) const {
        SetParam(first, v.x);
        SetParam(first + 1, v.y);
        SetParam(first + 2, v.z);
    }
    Vec3 Position() const { return working->position; }
    void SetPosition(const Vec3& v) const { working->position = v; }
    Vec3 Rotation() const { return working->rotation; }
    void SetRotation(const Vec3& v) const { working->rotation = v; }
};

// Rows 1-3, columns 1-3 of the w-first transform, row by row: the block that acts on x, y and z.
Matrix3 LinearPart(const Matrix4W& w) {
    return Matrix3{{w.m[5], w.m[6], w.m[7], w.m[9], w.m[10], w.m[11], w.m[13], w.m[14], w.m[15]}};
}

// Column 0 below element 0: where the transform sends the origin.
Vec3 Translation(const Matrix4W& w) { return Vec3{w.m[4], w.m[8], w.m[12]}; }

// One term of a placement's product. A zero entry takes nothing from its coordinate, even an
// infinite or undefined one: 0 x inf would otherwise make NaN of an axis the placement leaves
// alone, and a far record would come back from a scale with every coordinate lost.
double Term(double entry, double coordinate) {
    // When the test holds, entry * 0.0 gives a zero with the entry's sign (-0 stays -0) instead of
    // NaN.
    return entry == 0.0 && !std::isfinite(coordinate) ? entry * 0.0 : entry * coordinate;
}

// L v with l.m row-major, each product taken through Term.
Vec3 Transform(const Matrix3& l, const Vec3& v) {
    const auto& e = l.m;
    return Vec3{Term(e[0], v.x) + Term(e[1], v.y) + Term(e[2], v.z),
                Term(e[3], v.x) + Term(e[4], v.y) + Term(e[5], v.z),
                Term(e[6], v.x) + Term(e[7], v.y) + Term(e[8], v.z)};
}

// A point takes the whole affine map, L p + t; Transform alone serves vectors, which ignore the
// translation.
Vec3 PlacePoint(const Matrix3& l, const Vec3& t, const Vec3& p) {
    return Vec3Add(Transform(l, p), t);
}

// Rewrites three parameters from first through f when the part has them.
template <typename Part, typename Fn>
void MapParamTriple(const Part& part, std::int32_t first, Fn f) {
    // Keeps reads and writes within the part's parameters when fewer than three follow first.
    if (first + 3 > part.ParamCount()) return;
    part.SetParamVec3(first, f(part.ParamVec3(first)));
}

template <typename Part>
void PlacePart(const Part& part, const Matrix4W& placement) {
    const Matrix3 l = LinearPart(placement);
    const Vec3 t = Translation(placement);
    // trace(L L^T) is the sum of the squares of L's elements.
    double sumSquares = 0.0;
    // For L = s R with R a rotation the sum is 3 s^2, so k = s: a placement that doubles without
    // turning gives sum 12 and k 2.
    for (double e : l.m) sumSquares += e * e;
    const double k = std::sqrt(sumSquares / 3.0);
    Matrix3 r = l;
    Matrix3DivideScalar(r, k);

    const ShapeType shapeType = part.Type();
    const std::int32_t paramCount = part.ParamCount();
    // Without a table row no parameter is scaled; entries beyond the part's parameter count are
    // skipped.
    if (const ShapeTypeRow* row = ShapeTypeTableRow(shapeType)) {
        for (std::int32_t i = 0; i < row->count; ++i) {
            const std::int32_t index = ShapeParamIndex(row->entries[static_cast<std::size_t>(i)]);
            if (index >= paramCount) continue;
            part.SetParam(index, part.Param(index) * k);
        }
    }

    const bool positioned =
        ShapeTypeIsValid(shapeType) && !ShapeTypeIsPlacedByParameters(shapeType);
    if (positioned) {
        part.SetPosition(PlacePoint(l, t, part.Position()));
        // r applies after the part's own rotation, turning the already turned part by the
        // placement.
        const Matrix3 turned = Matrix3Product(r, RotationFromVector(part.Rotation()));
        part.SetRotation(RotationToVector(turned));
    } else if (shapeType == ShapeType::CornerRod) {
        // The first two triples are points and take the translation; the last three are vectors
        // and take L with its scale.
        const auto point = [&](const Vec3& p) { return PlacePoint(l, t, p); };
        const auto vector = [&](const Vec3& v) { return Transform(l, v); };
        MapParamTriple(part, 0, point);
        MapParamTriple(part, 3, point);
        MapParamTriple(part, 6, vector);
        MapParamTriple(part, 9, vector);
        MapParamTriple(part, 12, vector);
    } else if (shapeType == ShapeType::PlacedSolid || shapeType == ShapeType::PlacedEllipsoid) {
        // Directions turn by r only, so the scale k, already applied to the sizes, does not
        // stretch them a second time.
        const auto direction = [&](const Vec3& v) { return Transform(r, v); };
        MapParamTriple(part, 0, [&](const Vec3& p) { return PlacePoint(l, t, p); });
        MapParamTriple(part, 3, direction);
        MapParamTriple(part, 6, direction);
    }
}

}  // namespace

void SetPartPlacement(std::uint8_t* record, Matrix4W placement) {
    // The placed values go back into the compact record as floats.
    PlacePart(CompactPart{record}, placement);
}

void SetPartPlacementSim(WorkingPartRecord& working, Matrix4W placement) {
    // The working record keeps full double precision.
    PlacePart(WorkingPart{&working}, placement);
}
