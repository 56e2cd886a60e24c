/*
 * Edits one scene part whose bytes live in a record inside its collection's block, at
 * recordOffset, and whose render entry sits in the collection's scene geometry at index.
 * GetPartRecord only yields the record while the object is present and the offset fits the
 * reserved bytes. Readers decode position, rotation, axes and radius from it, and edits write it
 * and then Rebuild the shape. Snapshots are QUndoChunk copies of the record kept newest-first in
 * history, with cursor selecting the current one. Texture, group, owner bot and collection are
 * held through AddReference, and HandleMessage and OnTargetDestroyed clear or replace them when
 * those targets die, are deleted or come back.
 */
#include "model/q_morvan_object.h"

#include "core/byte_order.h"
#include "core/check.h"
#include "core/private_heap.h"
#include "core/rotation.h"
#include "core/vec3_geometry.h"
#include "geometry/dimension_handler_table.h"
#include "geometry/part_block.h"
#include "geometry/part_placement.h"
#include "geometry/part_record.h"
#include "geometry/part_shape_build.h"
#include "geometry/scene_geometry.h"
#include "geometry/texture_params_table.h"
#include "model/q_document_base.h"
#include "model/q_group.h"
#include "model/q_groups.h"
#include "model/q_morvan_objects.h"
#include "model/q_toad_obj.h"

#include <algorithm>
#include <cstring>

namespace {

// Shape types placed by their own parameters rather than a position and rotation: the
// types whose bit (t - 1) is clear in 0x11FFF1FF. That mask also leaves the bits of 30 to
// 32 clear, numbers that name no shape, so those read their placement from the part table.
bool PlacedByParameters(ShapeType shapeType) {
    const auto value = static_cast<std::int32_t>(shapeType);
    // Numbers from ShapeTypeCount + 1 to 32 return true here without consulting
    // ShapeTypeIsPlacedByParameters.
    if (value > ShapeTypeCount && value <= 32) return true;
    return ShapeTypeIsPlacedByParameters(shapeType);
}

// Channels are added, not masked: (255, 128, 0) gives 0xFF8000, and a channel above 255 carries
// into the one above it.
std::uint32_t PackRgb(std::int32_t r, std::int32_t g, std::int32_t b) {
    return (static_cast<std::uint32_t>(r) << 16) + (static_cast<std::uint32_t>(g) << 8) +
           static_cast<std::uint32_t>(b);
}

// The rotation turning unit `from` onto unit `to`, as a 3x3.
Matrix3 RotationTurning(const Vec3& from, const Vec3& to) {
    // The axis-angle from RotationBetween is turned into a matrix, so callers can apply it to
    // points with Matrix3TransformVec3.
    const AxisAngle turn = RotationBetween(from, to);
    return Matrix3FromAxisAngle(turn.axis, turn.angle);
}

}  // namespace

// ---- snapshot ----

QMorvanObject::QUndoChunk::~QUndoChunk() {
    // Releases the texture reference that Capture took, so each chunk holds its texture until it
    // is destroyed.
    if (texture != nullptr) RemoveReference(texture, this, 0);
}

void QMorvanObject::QUndoChunk::Capture(const std::uint8_t* record,
                                        QReferenceObject* objectTexture) {
    // The old parameter array is dropped first, so a record without parameters leaves parameters
    // null and parameterCount 0.
    parameters.reset();
    parameterCount = 0;
    // With no record, only the texture is taken, and the other fields keep whatever they held
    // before.
    if (record != nullptr) {
        parameterCount = PartRecordParamCount(record);
        if (parameterCount > 0) {
            parameters = PrivateAllocBlock<float>(static_cast<std::uint32_t>(parameterCount));
            for (std::int32_t i = 0; i < parameterCount; ++i) {
                parameters.get()[i] = PartRecordParam(record, i);
            }
        }
        rotation = PartRecordRotation(record);
        position = PartRecordPosition(record);
        colour = LoadU32LE(record + PartRecordColourOffset);
        derivedColour = LoadU32LE(record + PartRecordDerivedColourOffset);
        glowColour = LoadU32LE(record + PartRecordGlowColourOffset);
        tint = record[PartRecordTintOffset];
        glowIntensity = LoadF32LE(record + PartRecordGlowIntensityOffset);
    }
    // When the texture is unchanged, the reference already held is kept and none is added.
    if (objectTexture != texture) {
        // Follow the new texture first: dropping the old one may delete it when nothing
        // else refers to it.
        if (objectTexture != nullptr) AddReference(objectTexture, this, 0);
        QReferenceObject* old = texture;
        texture = objectTexture;
        if (old != nullptr) RemoveReference(old, this, 0);
    }
}

void QMorvanObject::QUndoChunk::HandleMessage(std::int32_t message, std::int32_t, QReferenceObject*,
                                              QReferenceObject* sender) {
    // A chunk only reacts to textures. A deleted texture is cleared from the chunk, and a restored
    // one becomes its texture again.
    if (sender == nullptr || sender->TypeId() != TypeIdTexture) return;
    if (message == MessageDestroyed || message == MessageDeleted) {
        if (sender == texture) texture = nullptr;
    } else if (message == MessageRestored) {
        texture = sender;
    }
}

// The destroyed texture's pointer is cleared so that the destructor does not release it a second
// time.
void QMorvanObject::QUndoChunk::OnTargetDestroyed(QReferenceObject* target) {
    if (target == texture) texture = nullptr;
}

// ---- object life ----

QMorvanObject::QMorvanObject(std::uint32_t offset, std::int32_t objectIndex, QMorvanObjects* owner)
    : recordOffset(offset), collection(owner), index(objectIndex) {
    // The object and its collection each register on the other, so each hears the other's
    // messages.
    typeId = TypeIdObject;
    if (collection != nullptr) {
        AddReference(this, collection, 0);
        AddReference(collection, this, 0);
    }
    // The first snapshot is taken at once, so history holds one chunk and cursor 0 points at it.
    PushUndoChunk();
}

QMorvanObject::~QMorvanObject() {
    // Destroying the chunks releases each texture reference they hold before the object drops its
    // own.
    ClearHistory();
    if (texture != nullptr) {
        QReferenceObject* old = texture;
        // The pointer is cleared before the reference is released, so any message sent while
        // releasing finds no texture.
        texture = nullptr;
        RemoveReference(old, this, 0);
    }
    // Passing null releases the group and the owner bot through the usual setters.
    SetGroup(nullptr);
    SetOwnerBot(nullptr);
    keptRecord.reset();
    // The collection hears this and takes a present record out of the block.
    Broadcast(this, MessageDestroyed, 0);
    if (collection != nullptr) RemoveReference(collection, this, 0);
    collection = nullptr;
    displayList = 0;
}

// With history empty, GetCurrentUndoChunk returns null and RestoreFromSnapshot fails until a chunk
// is pushed again.
void QMorvanObject::ClearHistory() {
    history.clear();
    cursor = 0;
}

// Capture reads RecordAddress, which ignores present, so a snapshot is taken even when the object
// is not present. New chunks go to the front, so index 0 is always the newest.
void QMorvanObject::PushUndoChunk() {
    auto chunk = std::make_unique<QUndoChunk>();
    chunk->Capture(RecordAddress(), texture);
    history.insert(history.begin(), std::move(chunk));
}

// With five snapshots and cursor 2, the two newest are erased, leaving three. The oldest is
// dropped only when the limit is reached, and then the new one is pushed at the front with cursor
// 0.
void QMorvanObject::RecordUndo() {
    // Snapshots stepped back over are forgotten once a new edit is recorded.
    const auto steppedBack = static_cast<std::size_t>(
        std::clamp<std::int32_t>(cursor, 0, static_cast<std::int32_t>(history.size())));
    history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(steppedBack));
    // The pop comes before the push, so a history already at ObjectHistoryLimit stays at that
    // size.
    if (history.size() >= static_cast<std::size_t>(ObjectHistoryLimit)) history.pop_back();
    cursor = 0;
    PushUndoChunk();
}

// A cursor below 0 or past the end yields null rather than a chunk.
QMorvanObject::QUndoChunk* QMorvanObject::GetCurrentUndoChunk() const {
    if (cursor < 0 || static_cast<std::size_t>(cursor) >= history.size()) return nullptr;
    return history[static_cast<std::size_t>(cursor)].get();
}

// Restores only parameters and, by option, position and rotation. Colours and texture are
// untouched, and the shape is not rebuilt here.
bool QMorvanObject::RestoreFromSnapshot(SnapshotRestoreOptions options) {
    std::uint8_t* record = GetPartRecord();
    const QUndoChunk* chunk = GetCurrentUndoChunk();
    if (record == nullptr || chunk == nullptr) return false;
    // When the shape's parameter count has changed since the snapshot, the current parameters are
    // kept instead of the saved ones.
    if (chunk->parameterCount == PartRecordParamCount(record)) {
        for (std::int32_t i = 0; i < chunk->parameterCount; ++i) {
            PartRecordSetParam(record, i, chunk->parameters.get()[i]);
        }
    }
    if (options.position) PartRecordSetPosition(record, chunk->position);
    if (options.rotation) PartRecordSetRotation(record, chunk->rotation);
    return true;
}

// A full restore of one snapshot by index, silently ignored when the index is out of range or the
// record is absent.
void QMorvanObject::RestoreSnapshot(std::int32_t snapshot) {
    std::uint8_t* record = GetPartRecord();
    if (record == nullptr || snapshot < 0 || static_cast<std::size_t>(snapshot) >= history.size()) {
        return;
    }
    const QUndoChunk& chunk = *history[static_cast<std::size_t>(snapshot)];
    if (chunk.parameterCount == PartRecordParamCount(record)) {
        for (std::int32_t i = 0; i < chunk.parameterCount; ++i) {
            PartRecordSetParam(record, i, chunk.parameters.get()[i]);
        }
    }
    PartRecordSetRotation(record, chunk.rotation);
    PartRecordSetPosition(record, chunk.position);
    StoreU32LE(record + PartRecordColourOffset, chunk.colour);
    StoreU32LE(record + PartRecordDerivedColourOffset, chunk.derivedColour);
    StoreU32LE(record + PartRecordGlowColourOffset, chunk.glowColour);
    record[PartRecordTintOffset] = chunk.tint;
    StoreF32LE(record + PartRecordGlowIntensityOffset, chunk.glowIntensity);
    // The texture is set last, so the Rebuild it triggers sees every restored field.
    SetTexture(chunk.texture, true);
}

// ---- record access ----

std::uint8_t* QMorvanObject::RecordAddress() const {
    if (collection == nullptr) return nullptr;
    std::uint8_t* block = collection->Block();
    if (block == nullptr || recordOffset < PartBlockHeaderBytes ||
        static_cast<std::uint64_t>(recordOffset) + PartRecordFixedBytes >
            collection->ReservedBytes()) {
        return nullptr;
    }
    return block + recordOffset;
}

std::uint8_t* QMorvanObject::GetPartRecord() const {
    // Every reader and editor goes through this check, so an absent object reads as default values
    // and ignores edits.
    return present != 0 ? RecordAddress() : nullptr;
}

bool QMorvanObject::IsVisible() const {
    const std::uint8_t* record = GetPartRecord();
    return record != nullptr && (record[PartRecordFlagsOffset] & PartFlagHidden) == 0;
}

// The record stores the rotation as its axis scaled by its angle. The length Vec3Normalize returns
// therefore serves as the angle, matching what SetRotation writes, and a zero vector means no
// rotation.
Matrix3 QMorvanObject::GetRotationMatrix() const {
    const std::uint8_t* record = GetPartRecord();
    if (record == nullptr) return Matrix3SetDiagonal(1.0);
    Vec3 axis = PartRecordRotation(record);
    if (axis.x == 0.0 && axis.y == 0.0 && axis.z == 0.0) return Matrix3SetDiagonal(1.0);
    const double angle = Vec3Normalize(axis);
    return Matrix3FromAxisAngle(axis, angle);
}

namespace {

// The part's local-to-world transform from the scene geometry; identity without one.
Matrix4 PartWorldFromLocal(QMorvanObjects* collection, std::int32_t index) {
    // The scene keeps each part's local-from-world matrix in W-first layout. It is converted and
    // inverted here, with identity when there is no collection, geometry or entry.
    SceneGeometry* geometry = collection != nullptr ? collection->Geometry() : nullptr;
    const PartRenderRecord* entry = geometry != nullptr ? geometry->Part(index) : nullptr;
    if (entry == nullptr) return MakeIdentity();
    Matrix4 m = FromWFirstMatrix(entry->localFromWorld);
    InvertMatrix(m);
    return m;
}

}  // namespace

Matrix3 QMorvanObject::GetWorldMatrix() const {
    const std::uint8_t* record = GetPartRecord();
    // Shapes placed by parameters take the rotation part of the scene transform, and all other
    // shapes use the record's rotation vector.
    if (record != nullptr && PlacedByParameters(PartRecordShapeType(record))) {
        return Matrix3FromMatrix4(PartWorldFromLocal(collection, index));
    }
    return GetRotationMatrix();
}

Matrix4 QMorvanObject::GetTransform() const {
    const std::uint8_t* record = GetPartRecord();
    if (record == nullptr) return MakeIdentity();
    if (PlacedByParameters(PartRecordShapeType(record))) {
        return PartWorldFromLocal(collection, index);
    }
    Matrix4 m = Matrix4FromMatrix3(GetRotationMatrix());
    const Vec3 p = PartRecordPosition(record);
    // The record position fills m[3], m[7] and m[11], the fourth column of each row, and GetCentre
    // reads the translation back from the same slots.
    m.m[3] = p.x;
    m.m[7] = p.y;
    m.m[11] = p.z;
    return m;
}

Vec3 QMorvanObject::GetCentre() const {
    const std::uint8_t* record = GetPartRecord();
    if (record == nullptr) return Vec3{};
    if (PlacedByParameters(PartRecordShapeType(record))) {
        const Matrix4 m = PartWorldFromLocal(collection, index);
        return Vec3{m.m[3], m.m[7], m.m[11]};
    }
    return PartRecordPosition(record);
}

// Rods point from parameter point 0 to parameter point 3, and spheroids along parameter vector 3.
// Any other shape, or one with fewer than six parameters, uses a world-matrix column, and column 5
// is clamped to 2, reading m[2], m[5] and m[8].
Vec3 QMorvanObject::GetAxis(std::int32_t column) const {
    const std::uint8_t* record = GetPartRecord();
    if (record != nullptr) {
        const ShapeType type = PartRecordShapeType(record);
        const std::int32_t n = PartRecordParamCount(record);
        if ((type == ShapeType::Rod || type == ShapeType::CutRod) && n >= 6) {
            Vec3 d = Vec3Sub(PartRecordParamVec3(record, 3), PartRecordParamVec3(record, 0));
            Vec3Normalize(d);
            return d;
        }
        if (type == ShapeType::Spheroid && n >= 6) {
            Vec3 d = PartRecordParamVec3(record, 3);
            Vec3Normalize(d);
            return d;
        }
    }
    const Matrix3 w = GetWorldMatrix();
    const auto c = static_cast<std::size_t>(std::clamp(column, 0, 2));
    return Vec3{w.m[c], w.m[3 + c], w.m[6 + c]};
}

double QMorvanObject::GetRadius() const {
    const std::uint8_t* record = GetPartRecord();
    if (record == nullptr) return 0.0;
    const std::int32_t n = PartRecordParamCount(record);
    // Parameters past the record's count read as 0, so a spheroid with six parameters gets radius
    // 0.
    const auto p = [&](std::int32_t i) -> double {
        return i < n ? PartRecordParam(record, i) : 0.0;
    };
    using enum ShapeType;
    switch (PartRecordShapeType(record)) {
        case Sphere:
        case Bowl:
            return p(0);
        case Cylinder:
        case Frustum:
        case FlatSidedCylinder:
        case RoundedCylinder:
        case RoundedFrustum:
        case RoundedOctagon:
        case RevolvedPair:
        case CoredSolid:
        case Ring:
        case HoledSolid:
            // For these shapes the first parameter is treated as a diameter: a cylinder with p(0)
            // = 4 gives 2.
            return p(0) * 0.5;
        case Box:
        case SphereZone:
        case RoundedBox:
            return p(1) * 0.5;
        case Torus:
        case Ellipsoid:
            return p(1);
        case TaperedPrism:
        case SmoothPlate:
            return p(3) * 0.5;
        case Spheroid:
            return p(6);
        case FlaredSolid:
            return p(4) * 0.5;
        // Any shape type not listed has radius 0.
        default:
            return 0.0;
    }
}

Colour QMorvanObject::GetColour() const {
    const std::uint8_t* record = GetPartRecord();
    // Without a record, 0 is converted.
    return ColourFromRgb24(record != nullptr ? LoadU32LE(record + PartRecordColourOffset) : 0);
}

// ---- edits ----

void QMorvanObject::Rebuild(PartRebuildOptions options) {
    // The changed mark is set even when there is no record or geometry and nothing gets built.
    changed = 1;
    std::uint8_t* record = GetPartRecord();
    SceneGeometry* geometry = collection != nullptr ? collection->Geometry() : nullptr;
    if (record == nullptr || geometry == nullptr) return;
    BuildPartShape(
        *geometry, record, index,
        PartBuildOptions{.keepMarks = options.keepMarks, .bindTextures = options.bindTextures});
}

void QMorvanObject::SetPosition(const Vec3& position) {
    std::uint8_t* record = GetPartRecord();
    if (record == nullptr) return;
    PartRecordSetPosition(record, position);
    // Moving a part does not rebind its textures, which saves work on a position change.
    Rebuild({.bindTextures = false});
}

void QMorvanObject::SetRotation(const Matrix3& rotation) {
    std::uint8_t* record = GetPartRecord();
    if (record == nullptr) return;
    Vec3 axis;
    double angle = 0.0;
    // The matrix is stored in the record as axis times angle, the form GetRotationMatrix decodes.
    Matrix3ToAxisAngle(rotation, axis, angle);
    PartRecordSetRotation(record, Vec3Scale(axis, angle));
    Rebuild({.bindTextures = false});
}

// Turns the part so its main direction lies along the given direction. A rod pointed along +X that
// ran from (0,0,0) to (0,0,2) keeps its midpoint (0,0,1) and ends at (-1,0,1) and (1,0,1).
void QMorvanObject::PointAlong(Vec3 direction) {
    std::uint8_t* record = GetPartRecord();
    if (record == nullptr) return;
    Vec3Normalize(direction);
    const ShapeType type = PartRecordShapeType(record);
    const std::int32_t n = PartRecordParamCount(record);
    const bool rod = type == ShapeType::Rod || type == ShapeType::CutRod;
    if (rod && n >= 9) {
        const Vec3 a = PartRecordParamVec3(record, 0);
        const Vec3 b = PartRecordParamVec3(record, 3);
        Vec3 along = Vec3Sub(b, a);
        Vec3Normalize(along);
        const Matrix3 r = RotationTurning(along, direction);
        const Vec3 m = Vec3Scale(Vec3Add(a, b), 0.5);
        PartRecordSetParamVec3(record, 0, Vec3Add(m, Matrix3TransformVec3(r, Vec3Sub(a, m))));
        PartRecordSetParamVec3(record, 3, Vec3Add(m, Matrix3TransformVec3(r, Vec3Sub(b, m))));
        // The third vector is rotated without the midpoint shift, because it is a direction, not a
        // point.
        PartRecordSetParamVec3(record, 6, Matrix3TransformVec3(r, PartRecordParamVec3(record, 6)));
    } else if (type == ShapeType::Spheroid && n >= 6) {
        Vec3 d = PartRecordParamVec3(record, 3);
        Vec3Normalize(d);
        const Matrix3 r = RotationTurning(d, direction);
        PartRecordSetParamVec3(record, 0, Matrix3TransformVec3(r, PartRecordParamVec3(record, 0)));
        PartRecordSetParamVec3(record, 3, Matrix3TransformVec3(r, PartRecordParamVec3(record, 3)));
    } else if (!rod && type != ShapeType::Spheroid) {
        // The rotation replaces any earlier one and takes +Y onto the direction, so +Y counts as
        // the part's own axis.
        const AxisAngle turn = RotationBetween(Vec3{0.0, 1.0, 0.0}, direction);
        PartRecordSetRotation(record, Vec3Scale(turn.axis, turn.angle));
    }
    Rebuild();
}

double QMorvanObject::GetSceneScale() const { return SceneScale; }

std::optional<Vec3> QMorvanObject::CommonScaleCentre() const {
    // Without a collection there is no common scale centre.
    return collection != nullptr ? collection->commonScaleCentre : std::nullopt;
}

void QMorvanObject::ApplyPlacement(const Matrix4& placement) { SetPlacement(placement); }

void QMorvanObject::MarkChangedAndRebuild() { Rebuild(); }

// Unlike Rebuild, this does not set changed. It keeps marks and returns PartBuildNoEntry when
// there is no record or geometry.
std::int32_t QMorvanObject::BuildShape() {
    std::uint8_t* record = GetPartRecord();
    SceneGeometry* geometry = collection != nullptr ? collection->Geometry() : nullptr;
    if (record == nullptr || geometry == nullptr) return PartBuildNoEntry;
    return BuildPartShape(*geometry, record, index, PartBuildOptions{.keepMarks = true});
}

void QMorvanObject::SetPlacement(Matrix4 placement) {
    std::uint8_t* record = GetPartRecord();
    if (record == nullptr) return;
    // Written in the same W-first layout that PartWorldFromLocal reads back.
    SetPartPlacement(record, ToWFirstMatrix(placement));
    Rebuild();
}

void QMorvanObject::PlaceAt(const Vec3& point) {
    SetPlacement(MakeTranslation(point.x, point.y, point.z));
}

// Only the first row whose ordinal matches key is used. The result is false when rows, a record, a
// matching row or its handler are missing, and true after the handler runs and the shape is
// rebuilt.
bool QMorvanObject::SetDimension(float value, std::int32_t key) {
    if (dimensionRows == nullptr || dimensionRowCount <= 0 || GetPartRecord() == nullptr) {
        return false;
    }
    for (std::int32_t i = 0; i < dimensionRowCount; ++i) {
        const DimensionHandlerRow& row = dimensionRows[i];
        if (row.ordinal != key) continue;
        if (row.handler == nullptr) return false;
        // The handler is passed 0.1 / SceneScale and 1000000 as its last two arguments.
        row.handler(*this, row, value, static_cast<float>(0.1 / SceneScale), 1000000.0f);
        Rebuild();
        return true;
    }
    return false;
}

// The texture reference is written into the record before the references are swapped. When the
// same texture is set again, references are left as they are.
void QMorvanObject::SetTexture(QReferenceObject* newTexture, bool rebuild) {
    ORBELLE_CHECK(newTexture == nullptr || newTexture->TypeId() == TypeIdTexture);
    QReferenceObject* old = texture;
    texture = newTexture;
    if (std::uint8_t* record = GetPartRecord()) {
        StoreU32LE(record + PartRecordTextureRefOffset, TextureRefOf(newTexture));
        if (rebuild) Rebuild();
    }
    if (old != newTexture) {
        // The new reference is taken before the old one is released, so a texture set again is
        // never released in between.
        if (newTexture != nullptr) AddReference(newTexture, this, 0);
        if (old != nullptr) RemoveReference(old, this, 0);
    }
}

void QMorvanObject::ClearTexture() {
    if (texture == nullptr) return;
    if (std::uint8_t* record = GetPartRecord()) {
        // The record is cleared before the reference is dropped. Rebuild then runs even without a
        // record, only setting changed.
        StoreU32LE(record + PartRecordTextureRefOffset, 0);
    }
    QReferenceObject* old = texture;
    texture = nullptr;
    RemoveReference(old, this, 0);
    Rebuild();
}

void QMorvanObject::SetVisible(bool visible) {
    std::uint8_t* record = GetPartRecord();
    if (record == nullptr) return;
    std::uint8_t& flags = record[PartRecordFlagsOffset];
    // Only the hidden bit changes, and the other flags are kept.
    flags = visible ? static_cast<std::uint8_t>(flags & ~PartFlagHidden)
                    : static_cast<std::uint8_t>(flags | PartFlagHidden);
    Rebuild();
}

void QMorvanObject::SetColor(std::int32_t r, std::int32_t g, std::int32_t b) {
    std::uint8_t* record = GetPartRecord();
    if (record == nullptr) return;
    const std::uint32_t colour = PackRgb(r, g, b);
    // The derived colour always follows the new colour. Both are also copied into the render
    // entry, and the shape is not rebuilt.
    const std::uint32_t derived = PackRgbHalfContrast(ColourFromRgb24(colour));
    StoreU32LE(record + PartRecordColourOffset, colour);
    StoreU32LE(record + PartRecordDerivedColourOffset, derived);
    // A record exists only while collection is set, so collection is not null here.
    SceneGeometry* geometry = collection->Geometry();
    if (PartRenderRecord* entry = geometry != nullptr ? geometry->Part(index) : nullptr) {
        entry->look.colour = colour;
        entry->look.derivedColour = derived;
    }
}

void QMorvanObject::SetTint(std::uint8_t tint, bool mirror) {
    std::uint8_t* record = GetPartRecord();
    if (record == nullptr) return;
    // The derived colour is recomputed from the stored colour, not from the tint.
    const std::uint32_t derived =
        PackRgbHalfContrast(ColourFromRgb24(LoadU32LE(record + PartRecordColourOffset)));
    StoreU32LE(record + PartRecordDerivedColourOffset, derived);
    record[PartRecordTintOffset] = tint;
    // When mirror is false, only the record changes and the render entry keeps its old tint.
    if (!mirror) return;
    SceneGeometry* geometry = collection->Geometry();
    if (PartRenderRecord* entry = geometry != nullptr ? geometry->Part(index) : nullptr) {
        entry->look.tint = tint;
        entry->look.derivedColour = derived;
    }
}

void QMorvanObject::SetSelected(bool flag) {
    // Setting the same state again does not touch the collection's selection set.
    if ((selected != 0) == flag) return;
    selected = flag ? 1 : 0;
    if (collection == nullptr) return;
    if (flag) {
        collection->SelectionIds().Insert(index);
    } else {
        IdSetRemove(collection->SelectionIds(), index);
    }
}

void QMorvanObject::UpdateSeedPointPosition() {
    const Vec3 centre = GetCentre();
    // The seed point is a float copy of the centre and is not updated when the part moves until
    // this is called again.
    seedPoint.x = static_cast<float>(centre.x);
    seedPoint.y = static_cast<float>(centre.y);
    seedPoint.z = static_cast<float>(centre.z);
}

void QMorvanObject::SetDimensionRun(const DimensionHandlerRow* rows, std::int32_t rowCount) {
    // Only the pointer is stored, so the rows must stay valid for as long as SetDimension may read
    // them.
    dimensionRows = rows;
    dimensionRowCount = rowCount;
}

// Offset and index are always updated, but the references are moved only when the owner changes.
// The present flag is left as it is.
void QMorvanObject::Bind(std::uint32_t offset, std::int32_t newIndex, QMorvanObjects* owner) {
    recordOffset = offset;
    index = newIndex;
    if (owner == collection) return;
    if (collection != nullptr) {
        RemoveReference(this, collection, 0);
        RemoveReference(collection, this, 0);
    }
    collection = owner;
    if (owner != nullptr) {
        AddReference(this, owner, 0);
        AddReference(owner, this, 0);
    }
}

void QMorvanObject::SetGroup(QGroup* newGroup) {
    if (newGroup == group) return;
    QGroup* old = group;
    group = newGroup;
    // The new reference is taken before the old one is released, and the same holds for
    // SetOwnerBot.
    if (newGroup != nullptr) AddReference(newGroup, this, 0);
    if (old != nullptr) RemoveReference(old, this, 0);
}

void QMorvanObject::SetOwnerBot(QToadObj* bot) {
    if (bot == ownerBot) return;
    QToadObj* old = ownerBot;
    ownerBot = bot;
    if (bot != nullptr) AddReference(bot, this, 0);
    if (old != nullptr) RemoveReference(old, this, 0);
}

// ---- messages ----

void QMorvanObject::HandleMessage(std::int32_t message, std::int32_t a, QReferenceObject*,
                                  QReferenceObject* sender) {
    if (sender == nullptr) return;
    // Each case below reacts only to the sender type it names, and markModified does nothing when
    // the object has no document.
    QDocumentBase* document = collection != nullptr ? collection->Document() : nullptr;
    const auto markModified = [document] {
        if (document != nullptr) document->modified = 1;
    };
    switch (sender->TypeId()) {
        case TypeIdTexture:
            if (message == MessageDestroyed || message == MessageDeleted) {
                // Only the object's own texture is cleared. A deletion marks the document modified
                // even without a record, and a destruction does not.
                if (sender != texture) return;
                texture = nullptr;
                if (std::uint8_t* record = GetPartRecord()) {
                    StoreU32LE(record + PartRecordTextureRefOffset, 0);
                    Rebuild();
                    Broadcast(this, MessageChanged, -1);
                }
                if (message == MessageDeleted) markModified();
            } else if (message == MessageRestored) {
                // A different current texture is released, and the restored one is adopted without
                // adding a reference.
                if (texture != nullptr && texture != sender) RemoveReference(texture, this, 0);
                texture = sender;
                if (std::uint8_t* record = GetPartRecord()) {
                    StoreU32LE(record + PartRecordTextureRefOffset, TextureRefOf(sender));
                    Rebuild();
                    Broadcast(this, MessageChanged, 1);
                    markModified();
                }
            } else if (message == MessageChanged) {
                std::uint8_t* record = GetPartRecord();
                if (record == nullptr) return;
                const bool customMapping =
                    (record[PartRecordFlagsOffset] & PartFlagCustomMapping) != 0;
                // Bit 2 forces a rebuild. Otherwise bit 1 set rebuilds only parts with custom
                // mapping, and bit 1 clear only those without it. With a = 0 and custom mapping,
                // nothing is rebuilt but the change is still broadcast. Bit 4 asks for textures to
                // be bound.
                const bool rebuild =
                    (a & 2) != 0 || ((a & 1) != 0 ? customMapping : !customMapping);
                if (rebuild) Rebuild({.bindTextures = (a & 4) != 0});
                Broadcast(this, MessageChanged, 1);
            }
            break;
        case TypeIdGroup: {
            // The document's group 0 is the fallback for objects that lose their group.
            QGroup* first = document != nullptr && document->Groups() != nullptr
                                ? document->Groups()->GetGroup(0)
                                : nullptr;
            if (message == MessageDestroyed) {
                if (sender != group) return;
                // The dying group is left without unregistering: it is being destroyed.
                group = nullptr;
                // The object is moved to the first group unless the dying group is that group
                // itself.
                if (first != nullptr && first != sender) SetGroup(first);
            } else if (message == MessageDeleted) {
                // The object stays registered on the deleted group to hear its restoration.
                if (sender != group) return;
                group = nullptr;
                if (first != nullptr && first != sender) SetGroup(first);
            } else if (message == MessageRestored) {
                // An object sitting in the fallback group releases it before going back to its
                // restored group.
                if (group == first && group != nullptr) RemoveReference(group, this, 0);
                group = static_cast<QGroup*>(sender);
                AddReference(sender, this, 0);
            }
            break;
        }
        case TypeIdObjects:
            if (message == MessageDestroyed && sender == collection) {
                collection = nullptr;
                // Without its collection the object is no longer present, so GetPartRecord returns
                // null from now on.
                present = 0;
            }
            break;
        case TypeIdBot:
            if (message == MessageDestroyed || message == MessageDeleted) {
                if (sender != ownerBot) return;
                ownerBot = nullptr;
                // The object destroys itself with its bot only when deleteWithBot is set. A
                // deleted bot just clears the pointer.
                if (message == MessageDestroyed && deleteWithBot != 0) DestroySelf();
            } else if (message == MessageRestored) {
                ownerBot = static_cast<QToadObj*>(sender);
            }
            break;
        default:
            break;
    }
}

// Clears each pointer that matches the dying target without releasing any reference, because the
// target is already being destroyed.
void QMorvanObject::OnTargetDestroyed(QReferenceObject* target) {
    if (target == texture) texture = nullptr;
    if (target == group) group = nullptr;
    if (target == ownerBot) ownerBot = nullptr;
    if (target == collection) {
        collection = nullptr;
        present = 0;
    }
}
