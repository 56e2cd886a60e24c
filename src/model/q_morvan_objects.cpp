/*
 * Keeps the document's part block (a header followed by records of varying size, one after
 * another) in step with a list of QMorvanObject handles, one per record, in record order, so that
 * an object's index is its place in the list and its recordOffset is where its record starts. An
 * insertion or removal moves the records behind it with memmove, updates the header's part count
 * and record bytes, shifts the offsets and indices of the objects behind it and the selection ids,
 * and then reloads or trims the scene geometry. On that storage sit selection and mark
 * bookkeeping, snapshot-based drag edits, colour edits and the answers to object messages. A
 * deleted object leaves its record copy and its list place in deletedPlaces until a restore
 * message puts it back. The busy flag is set while the collection deletes objects itself, so that
 * their own messages do not touch the block.
 */
#include "model/q_morvan_objects.h"

#include "bots/sproutling_engine.h"
#include "core/byte_order.h"
#include "core/check.h"
#include "core/crt_random.h"
#include "core/private_heap.h"
#include "core/quadric.h"
#include "core/vec3_geometry.h"
#include "geometry/dimension_handler_table.h"
#include "geometry/part_block.h"
#include "geometry/part_placement.h"
#include "geometry/part_record.h"
#include "geometry/part_shape_build.h"
#include "geometry/primitive_record.h"
#include "geometry/scene_geometry.h"
#include "model/q_document_base.h"
#include "model/q_groups.h"
#include "model/q_morvan_object.h"
#include "model/q_toad_obj.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// Pulls a record position beyond the limit back onto the sphere along the same direction.
// The record holds floats: a pulled position whose floats still lie beyond the limit is
// moved towards the origin by whole float steps until they do not, so loading the record
// again finds it inside and leaves it as it is. A position at the limit stays.
void PullInsideLimit(std::uint8_t* record) {
    // The limit is in record units. Dividing the scaled limit by SceneScale keeps the sphere at
    // the same size in scene terms.
    const double limit = PositionLimitScaled / SceneScale;
    const Vec3 position = PartRecordPosition(record);
    const double distance = Vec3Length(position);
    // A position of no finite length has no direction to pull along: it stays as it is, as
    // the scene reader leaves it, so that a saved copy reads back the same.
    if (!(distance > limit) || !std::isfinite(distance)) return;
    // Scaling by limit / distance keeps the direction. With a limit of 5, a position (6, 8, 0) of
    // length 10 becomes (3, 4, 0).
    PartRecordSetPosition(record, Vec3Scale(position, limit / distance));
    // A step or two suffices: each one shortens every nonzero coordinate by one float step.
    constexpr int MaxSteps = 8;
    // Each pass reads the floats back as stored, because the rounding of the scaled doubles is
    // what may leave the length just above the limit.
    for (int step = 0; step < MaxSteps && Vec3Length(PartRecordPosition(record)) > limit; ++step) {
        const Vec3 stored = PartRecordPosition(record);
        PartRecordSetPosition(record, Vec3{std::nextafter(static_cast<float>(stored.x), 0.0f),
                                           std::nextafter(static_cast<float>(stored.y), 0.0f),
                                           std::nextafter(static_cast<float>(stored.z), 0.0f)});
    }
}

// Holds the result of the latest LoadPartBlock call for LastLoadResult. An insertion resets it to
// 0 before it reloads the geometry, if it does.
std::int32_t& LastLoad() {
    static std::int32_t result = 0;
    return result;
}

// Sets busy for the life of the guard, so that messages from objects the collection
// deletes itself are ignored even when a deletion throws.
class BusyScope {
public:
    explicit BusyScope(bool& flag) : busy(flag) { busy = true; }
    ~BusyScope() { busy = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& busy;
};

// True when the owner's mode bits (the two low bits of its mode word) are clear.
bool OwnerModeClear(const QToadObj* owner) {
    // A null owner counts as not clear, so objects without a bot never take the owner-only rules.
    return owner != nullptr && owner->IsModeBits01Clear();
}

// The same type, or a plain type and its rounded or smoothed counterpart.
bool LikeShapes(ShapeType a, ShapeType b) {
    // For example, Box and RoundedBox are alike in either order, but Box and Cylinder are not.
    if (a == b) return true;
    const auto pair = [&](ShapeType x, ShapeType y) {
        return (a == x && b == y) || (a == y && b == x);
    };
    using enum ShapeType;
    return pair(Cylinder, RoundedCylinder) || pair(Box, RoundedBox) ||
           pair(Frustum, RoundedFrustum) || pair(TaperedPrism, SmoothPlate) ||
           pair(FlatSidedCylinder, RoundedOctagon);
}

// The type of the object's record; 0, no type, without one.
ShapeType ShapeTypeOf(const QMorvanObject* object) {
    const std::uint8_t* record = object->GetPartRecord();
    return record != nullptr ? PartRecordShapeType(record) : ShapeType{};
}

// A visible object outside the trail whose mark changed since the last collection joins
// unmarked (mark dropped) or marked (mark taken).
void NoteMarkChange(const QMorvanObject& object, bool visible, IdSet& unmarked, IdSet& marked) {
    if (object.trailing != 0 || !visible) return;
    // wasUnmarked is 0 when the object was marked at the start of the period, so marked 0 with
    // wasUnmarked 0 means the mark was dropped since then.
    if (object.marked == 0 && object.wasUnmarked == 0) unmarked.Insert(object.Index());
    if (object.marked != 0 && object.wasUnmarked != 0) marked.Insert(object.Index());
}

// Starts the next collection period: the change is taken and the mark remembered.
void StartMarkPeriod(QMorvanObject& object) {
    object.changed = 0;
    object.wasUnmarked = object.marked == 0 ? 1 : 0;
}

// The rotation taking from to to, about centre.
Matrix4 PivotRotation(const Vec3& from, const Vec3& to, const Vec3& centre) {
    const AxisAngle turn = RotationBetween(from, to);
    Matrix4 rotation = Matrix4FromAxisAngle(turn.axis, turn.angle);
    SetPivot(rotation, centre);
    return rotation;
}

// Restores the object from its current snapshot (the position and rotation when asked) and
// gives it the placement; an object without a record or snapshot is left alone.
void PlaceFromSnapshot(QMorvanObject& object, const Matrix4W& placement,
                       SnapshotRestoreOptions restore) {
    // RestoreFromSnapshot fails without a record or a current snapshot, and nothing is placed
    // then.
    if (!object.RestoreFromSnapshot(restore)) return;
    // The placement is applied to the snapshot state just restored, so a drag that calls this
    // repeatedly moves from the same start each time instead of adding up.
    SetPartPlacement(object.GetPartRecord(), placement);
    object.Rebuild();
}

// The 32-bit little-endian value at the part id offset of the record, or 0 without a record.
std::int32_t Word40Of(const QMorvanObject* object) {
    const std::uint8_t* record = object->GetPartRecord();
    return record != nullptr ? LoadI32LE(record + PartRecordPartIdOffset) : 0;
}

// Rounds a 0..1 channel to the nearest byte and caps it at 255. For example, 0.5 gives
// floor(128.0) = 128.
std::uint8_t ChannelByte(double c) {
    return static_cast<std::uint8_t>(std::min(255.0, std::floor(c * 255.0 + 0.5)));
}

}  // namespace

QMorvanObjects::QMorvanObjects(QDocumentBase* owner) : document(owner) {
    ORBELLE_CHECK(owner != nullptr);
    // The type id lets objects' message handlers recognise the collection as the sender.
    typeId = TypeIdObjects;
    // Starts with one object per record already in the document's block. A block that is not well
    // formed leaves the list empty.
    RebuildObjectList();
}

QMorvanObjects::~QMorvanObjects() {
    // ClearList deletes under busy, so the objects' destruction messages leave the block alone.
    ClearList();
    Broadcast(this, MessageDestroyed, 0);
}

std::int32_t QMorvanObjects::LastLoadResult() { return LastLoad(); }

// The block pointer and its reserved size live in slots of the document, so every reallocation
// writes both back there.
std::uint8_t* QMorvanObjects::Block() const { return *document->PartBlockSlot(); }

std::uint32_t QMorvanObjects::ReservedBytes() const { return *document->PartBlockBytesSlot(); }

std::uint32_t QMorvanObjects::RecordBytes() const {
    // The header's record byte count excludes the header itself; the used area is
    // PartBlockHeaderBytes plus this.
    return LoadU32LE(Block() + PartBlockRecordBytesOffset);
}

SceneGeometry* QMorvanObjects::Geometry() const { return document->Geometry(); }

QMorvanObject* QMorvanObjects::At(std::int32_t i) const {
    if (i < 0 || static_cast<std::size_t>(i) >= objects.Count()) return nullptr;
    return objects[static_cast<std::size_t>(i)];
}

// ---- block storage ----

void QMorvanObjects::ResizeBlock(std::uint32_t bytes) {
    void* block = Block();
    // The reallocation may move the block, so any pointer taken into it before this call is stale
    // afterwards.
    PrivateRealloc(&block, bytes);
    *document->PartBlockSlot() = static_cast<std::uint8_t*>(block);
    *document->PartBlockBytesSlot() = bytes;
}

void QMorvanObjects::GrowBlock(std::uint64_t needed) {
    // Block sizes are 32-bit, so a larger need is reported as out of memory before anything
    // changes.
    if (needed > UINT32_MAX) ThrowOutOfMemory();
    const std::uint32_t reserved = ReservedBytes();
    if (!batching) {
        // Outside a batch the block is resized to the exact size, which also shrinks it when less
        // is needed.
        if (needed != reserved) ResizeBlock(static_cast<std::uint32_t>(needed));
        return;
    }
    if (needed <= reserved) return;
    std::uint64_t target = reserved;
    if (reserveStep == 0) {
        target = needed;
    } else {
        // Within a batch the growth is rounded up to whole reserve steps. With 1000 reserved, 1300
        // needed and a step of 256, the growth is (300 + 255) / 256 * 256 = 512, so the target is
        // 1512.
        target += (needed - reserved + reserveStep - 1) / reserveStep * reserveStep;
    }
    // The rounding can pass the 32-bit limit even when the need does not, so it is capped there.
    ResizeBlock(static_cast<std::uint32_t>(std::min<std::uint64_t>(target, UINT32_MAX)));
}

void QMorvanObjects::ReloadGeometry(std::uint8_t* appendFrom) {
    SceneGeometry* geometry = Geometry();
    if (geometry == nullptr) return;
    // The whole record area is handed over; appendFrom is non-null only when the caller knows the
    // change was one record added at the end.
    LastLoad() = LoadPartBlock(*geometry, Block(), PartBlockHeaderBytes + RecordBytes(), true,
                               appendFrom, PartIdHandling::Keep);
}

void QMorvanObjects::ReserveRecord(std::uint32_t room) {
    // Only the first 84 bytes of the room are cleared for the caller to fill in.
    constexpr std::uint32_t ZeroedBytes = 84;
    // The caller writes its record at GetRecordsEnd afterwards and then inserts it with
    // recordInBlock set, which checks that it lies exactly there.
    GrowBlock(static_cast<std::uint64_t>(PartBlockHeaderBytes) + RecordBytes() + room);
    // GetRecordsEnd is taken after the growth, because the block may have moved.
    std::memset(GetRecordsEnd(), 0, std::min(room, ZeroedBytes));
}

// Drops any slack a batch reserved and leaves exactly the header and the records.
void QMorvanObjects::ShrinkBlock() { ResizeBlock(PartBlockHeaderBytes + RecordBytes()); }

std::uint8_t* QMorvanObjects::GetRecordsEnd() const {
    return Block() + PartBlockHeaderBytes + RecordBytes();
}

void QMorvanObjects::ShiftRecordOffsets(std::uint32_t after, std::int64_t byteDelta,
                                        std::int32_t indexDelta) {
    for (QMorvanObject* object : objects) {
        // Only objects strictly behind after move. Callers pass the removed offset, or the
        // inserted offset minus one, to choose whether the object at that offset moves.
        if (object->recordOffset <= after) continue;
        object->recordOffset = static_cast<std::uint32_t>(object->recordOffset + byteDelta);
        object->index += indexDelta;
    }
}

// ---- record maintenance ----

bool QMorvanObjects::RebuildObjectList() {
    ClearList();
    std::uint8_t* block = Block();
    // On a malformed block the list stays cleared and nothing in the block is read.
    if (!PartBlockIsWellFormed(block, ReservedBytes())) return false;
    const std::uint32_t count = LoadU32LE(block + PartBlockPartCountOffset);
    std::uint32_t offset = PartBlockHeaderBytes;
    objects.Reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        QMorvanObject* object = objects.Append(
            std::make_unique<QMorvanObject>(offset, static_cast<std::int32_t>(i), this));
        // The constructor leaves an object not present, and these records are already in the
        // block.
        object->present = 1;
        SelectDimensionHandlers(*object);
        FillSeedPoint(*object);
        // Each record's own length gives the next offset, since records differ in size.
        offset += static_cast<std::uint32_t>(PartRecordBytes(block + offset));
    }
    return true;
}

QMorvanObject* QMorvanObjects::InsertPartRecord(const std::uint8_t* record,
                                                PartInsertOptions options,
                                                std::unique_ptr<QMorvanObject> object) {
    QMorvanObject* inserted = InsertRecord(record, options.rebuildGeometry, options.recordInBlock,
                                           std::move(object), nullptr);
    // The seed point is made from the record as it now lies in the block, after any pull inside
    // the limit.
    if (options.fillSeedPoint) FillSeedPoint(*inserted);
    return inserted;
}

void QMorvanObjects::FillSeedPoint(QMorvanObject& object) const {
    SproutlingEngine* engine = document->Engine();
    const std::uint8_t* record = object.GetPartRecord();
    // Without an engine or a record the seed point keeps what it had.
    if (engine != nullptr && record != nullptr) engine->MakeSeedPoint(object.seedPoint, record);
}

QMorvanObject* QMorvanObjects::InsertRecord(const std::uint8_t* record, bool rebuildGeometry,
                                            bool recordInBlock,
                                            std::unique_ptr<QMorvanObject> owned,
                                            QMorvanObject* restored,
                                            std::optional<std::size_t> restoredAt) {
    ORBELLE_CHECK(record != nullptr);
    ORBELLE_CHECK(owned == nullptr || restored == nullptr);
    // Room in the list first: once the block has changed, taking the object in cannot fail.
    objects.ReserveOneMore();
    const std::uint64_t size = PartRecordBytes(record);
    const std::uint32_t length = RecordBytes();
    std::uint32_t offset = 0;
    std::size_t insertAt = objects.Count();
    bool appended = true;

    if (recordInBlock) {
        // The record was written behind the records, in room made by ReserveRecord.
        ORBELLE_CHECK(record == GetRecordsEnd());
        ORBELLE_CHECK(PartBlockHeaderBytes + length + size <= ReservedBytes());
        offset = PartBlockHeaderBytes + length;
    } else {
        while (insertAt > 0 && objects[insertAt - 1]->trailing != 0) --insertAt;
        // A restored object goes back no later than the place it was deleted from.
        if (restoredAt) insertAt = std::min(insertAt, *restoredAt);
        appended = insertAt == objects.Count();
        // A record that does not go at the end takes the place of the object now at insertAt,
        // whose record moves up behind it.
        offset = appended ? PartBlockHeaderBytes + length : objects[insertAt]->recordOffset;
        // A record that lies in the block itself would move with the block.
        PartRecordPtr source;
        const std::uint8_t* block = Block();
        if (record >= block && record < block + ReservedBytes()) {
            // The growth below may move the block, so a source inside it is copied out first.
            source = PartRecordCopy(record);
            record = source.get();
        }
        GrowBlock(PartBlockHeaderBytes + static_cast<std::uint64_t>(length) + size);
        std::uint8_t* at = Block() + offset;
        // Moves every byte from offset to the end of the records up by size. With 300 record
        // bytes, a record at header plus 100 and a size of 50, the last 200 bytes move to header
        // plus 150.
        std::memmove(at + size, at, PartBlockHeaderBytes + length - offset);
        std::memcpy(at, record, static_cast<std::size_t>(size));
    }
    std::uint8_t* block = Block();
    std::uint8_t* inserted = block + offset;
    // The header counts are updated on both paths, including a record written in place by
    // ReserveRecord.
    StoreU32LE(block + PartBlockPartCountOffset, LoadU32LE(block + PartBlockPartCountOffset) + 1);
    StoreU32LE(block + PartBlockRecordBytesOffset, length + static_cast<std::uint32_t>(size));
    inserted[PartRecordFlagsOffset] |= PartFlagInserted;

    PullInsideLimit(inserted);

    // Objects behind the new record move up by its size.
    if (!appended) ShiftRecordOffsets(offset - 1, static_cast<std::int64_t>(size), 1);

    const auto index = static_cast<std::int32_t>(insertAt);
    QMorvanObject* object = restored != nullptr ? restored : owned.get();
    if (object != nullptr) {
        object->Bind(offset, index, this);
    } else {
        owned = std::make_unique<QMorvanObject>(offset, index, this);
        object = owned.get();
        QGroups* groups = document->Groups();
        // A new object starts in group 0 when the document has groups.
        if (groups != nullptr) object->SetGroup(groups->GetGroup(0));
    }
    object->present = 1;
    // The reference centre of an inserted object restarts at the origin.
    object->referenceCentre = Vec3{};
    LastLoad() = 0;
    ++recordChanges;
    if (restored != nullptr) {
        objects.TakeBack(insertAt, restored);
    } else {
        objects.Insert(insertAt, std::move(owned));
    }

    // Selected objects behind the insertion point keep their marks under new indices.
    if (!appended && selectionIds.Count() > 0) {
        IdSet shifted;
        // Ids at or after the new index move up by one. With a selection of {2, 5} and an
        // insertion at 3, it becomes {2, 6}.
        for (std::int32_t id : selectionIds.Ids()) shifted.Insert(id >= index ? id + 1 : id);
        selectionIds = std::move(shifted);
    }
    // An object that was selected before, such as a restored one, takes its new index into the
    // selection.
    if (object->selected != 0) selectionIds.Insert(index);

    // Only an appended record passes its address; an insertion in the middle reloads from the
    // start.
    if (rebuildGeometry) ReloadGeometry(appended ? inserted : nullptr);
    // The handlers follow the record's shape type, so they are chosen again after every insertion.
    SelectDimensionHandlers(*object);
    return object;
}

std::unique_ptr<QMorvanObject> QMorvanObjects::RemovePartRecord(QMorvanObject* object) {
    return RemoveRecordOf(object, Parting::ToCaller);
}

std::unique_ptr<QMorvanObject> QMorvanObjects::RemoveRecordOf(QMorvanObject* object,
                                                              Parting parting) {
    // Nothing is removed while the collection is deleting objects itself, or for an object whose
    // record is not in this collection's block.
    if (busy || object == nullptr || object->present == 0 || object->collection != this) {
        return nullptr;
    }
    const std::int32_t index = object->index;
    ORBELLE_CHECK(At(index) == object);
    std::uint8_t* block = Block();
    const std::uint32_t offset = object->recordOffset;
    const auto size = static_cast<std::uint32_t>(PartRecordBytes(block + offset));
    const std::uint32_t length = RecordBytes();
    // Decides below between trimming the last geometry part and a full reload.
    const bool wasLast = offset + size == PartBlockHeaderBytes + length;

    // Closes the gap by moving every byte behind the record down over it.
    std::memmove(block + offset, block + offset + size,
                 PartBlockHeaderBytes + length - offset - size);
    StoreU32LE(block + PartBlockPartCountOffset, LoadU32LE(block + PartBlockPartCountOffset) - 1);
    StoreU32LE(block + PartBlockRecordBytesOffset, length - size);
    std::unique_ptr<QMorvanObject> released;
    switch (parting) {
        case Parting::ToCaller:
            // Only this way hands ownership to the caller; the other two give nullptr back.
            released = objects.Release(static_cast<std::size_t>(index));
            break;
        case Parting::ToUndoHistory:
            objects.HandOver(object);
            break;
        case Parting::Dying:
            objects.Forget(object);
            break;
    }
    object->present = 0;
    ++recordChanges;

    IdSet shifted;
    for (std::int32_t id : selectionIds.Ids()) {
        // The removed index leaves the selection and the ids behind it move down. With {1, 3, 5}
        // and index 3 removed, the selection becomes {1, 4}.
        if (id != index) shifted.Insert(id > index ? id - 1 : id);
    }
    selectionIds = std::move(shifted);
    // The removed object sits exactly at offset, so it keeps its own offset and index while the
    // objects behind it move down.
    if (!wasLast) ShiftRecordOffsets(offset, -static_cast<std::int64_t>(size), -1);
    // During a batch the block keeps its size so that later insertions can reuse the room.
    if (!batching) ShrinkBlock();

    if (suppressGeometry) return released;
    SceneGeometry* geometry = Geometry();
    if (geometry == nullptr) return released;
    if (wasLast) {
        // Only the last record left, so trimming the last part avoids rebuilding all of them.
        geometry->RemoveLastPart();
    } else {
        ReloadGeometry(nullptr);
    }
    return released;
}

void QMorvanObjects::PurgeDeleted(bool rebuildGeometry) {
    // Copies come first: nothing has changed yet if one of them cannot be made. Whole
    // records are copied so that extensions survive the purge.
    std::vector<PartRecordPtr> copies;
    std::size_t doomedCount = 0;
    for (QMorvanObject* object : objects) {
        if (object->purge != 0) {
            ++doomedCount;
        } else {
            // Copies are made only of the objects that stay, and copies[i] is matched with kept[i]
            // when they go back in.
            copies.push_back(PartRecordCopy(object->GetPartRecord()));
        }
    }
    // Without any object to purge, the block and the list are left as they are.
    if (doomedCount == 0) return;

    // The fresh block is allocated before anything is released, so a failed allocation changes
    // nothing.
    auto fresh = PrivateAllocBlock<std::uint8_t>(PartBlockHeaderBytes);
    std::vector<std::unique_ptr<QMorvanObject>> doomed =
        objects.ReleaseWhere([](const QMorvanObject& object) { return object.purge != 0; });
    {
        // The purged objects are deleted under busy, so their destruction messages do not try to
        // remove records from the old block.
        BusyScope scope(busy);
        for (std::unique_ptr<QMorvanObject>& object : doomed) object.reset();
    }
    // The kept objects leave with their records and come back one by one below.
    std::vector<std::unique_ptr<QMorvanObject>> kept = objects.ReleaseAll();
    // Marking the kept objects not present lets InsertRecord rebind them as if they were new.
    for (const std::unique_ptr<QMorvanObject>& object : kept) object->present = 0;
    selectionIds = IdSet();
    PartBlockWriteHeader(fresh.get());
    // The old block goes only after every kept record has been copied out of it.
    PrivateFree(Block());
    *document->PartBlockSlot() = fresh.release();
    *document->PartBlockBytesSlot() = PartBlockHeaderBytes;
    // Selected objects take their new indices into the selection as they go back in.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        // Each reinsertion grows the fresh block and gives the object its new offset and index.
        InsertPartRecord(copies[i].get(), PartInsertOptions{}, std::move(kept[i]));
        copies[i].reset();
    }
    if (rebuildGeometry) ReloadGeometry(nullptr);
}

void QMorvanObjects::DeleteFrom(std::size_t first) {
    BusyScope scope(busy);
    // Deletes from the back, so the objects in front keep their indices while this runs.
    while (objects.Count() > first) {
        std::unique_ptr<QMorvanObject> object = objects.Release(objects.Count() - 1);
        // The records stay in the block: busy makes RemoveRecordOf ignore these objects'
        // destruction messages, and callers fix the header themselves.
        if (object->selected != 0) IdSetRemove(selectionIds, object->index);
        object.reset();
    }
}

void QMorvanObjects::TruncateTo(std::int32_t n) {
    // A negative n, or one at or past the count, leaves everything as it is.
    if (n < 0 || static_cast<std::size_t>(n) >= objects.Count()) return;
    // Read before the deletion: object n's offset is where the records end afterwards. An object
    // at header plus 120 leaves 120 record bytes and n parts.
    const std::uint32_t length =
        objects[static_cast<std::size_t>(n)]->recordOffset - PartBlockHeaderBytes;
    DeleteFrom(static_cast<std::size_t>(n));
    std::uint8_t* block = Block();
    StoreU32LE(block + PartBlockRecordBytesOffset, length);
    StoreU32LE(block + PartBlockPartCountOffset, static_cast<std::uint32_t>(n));
    ShrinkBlock();
    ReloadGeometry(nullptr);
}

void QMorvanObjects::ClearAll() {
    // Allocated first, so that a failed allocation leaves the old block and the list in place.
    auto fresh = PrivateAllocBlock<std::uint8_t>(PartBlockHeaderBytes);
    PartBlockWriteHeader(fresh.get());
    // The objects go under busy, so the old block is freed whole rather than record by record.
    ClearList();
    PrivateFree(Block());
    *document->PartBlockSlot() = fresh.release();
    *document->PartBlockBytesSlot() = PartBlockHeaderBytes;
    selectionIds = IdSet();
    ReloadGeometry(nullptr);
}

void QMorvanObjects::ClearList() { DeleteFrom(0); }

void QMorvanObjects::OnTargetDestroyed(QReferenceObject* target) {
    // Only the address is compared: the target is past its own destructor.
    std::erase_if(deletedPlaces, [target](const auto& place) { return place.first == target; });
}

// ---- new shapes ----

namespace {

void StoreFraction(std::uint8_t* record) {
    // A fraction in 0..1 from the C runtime generator.
    StoreF32LE(record + PartRecordFractionOffset,
               static_cast<float>(CrtRand() / static_cast<double>(CrtRandMax)));
}

}  // namespace

QMorvanObject* QMorvanObjects::AddShapeType1(double radius, Colour colour, const Vec3& position,
                                             ShapeLoad load) {
    // The temporary record lives until AddShape returns, and InsertRecord copies it into the
    // block.
    return AddShape(NewPrimitive1(radius, 0, 0, position, colour).get(), load);
}

QMorvanObject* QMorvanObjects::AddShapeType2(double a0, double a1, Colour colour,
                                             const Vec3& position, ShapeLoad load) {
    return AddShape(NewPrimitive2(false, a0, a1, 0, 0, position, colour).get(), load);
}

QMorvanObject* QMorvanObjects::AddShapeType4(double a0, double a1, double a2, Colour colour,
                                             const Vec3& position, ShapeLoad load) {
    return AddShape(NewPrimitive4(false, a0, a1, a2, 0, 0, position, colour).get(), load);
}

QMorvanObject* QMorvanObjects::AddShape(std::uint8_t* record, ShapeLoad load) {
    // Writes into the caller's record before it is copied into the block.
    StoreFraction(record);
    // The geometry is reloaded only for ShapeLoad::Now, while the seed point is always filled.
    return InsertPartRecord(
        record, PartInsertOptions{.rebuildGeometry = load == ShapeLoad::Now, .fillSeedPoint = true},
        nullptr);
}

QMorvanObject* QMorvanObjects::AddDefaultShape(std::int32_t kind) {
    const Colour white = ColourFromBytes(255, 255, 255);
    const Vec3 origin{};
    PartRecordPtr record;
    // The kind is a shape type; the rounded and smoothed types are the makers' variants.
    const auto type = static_cast<ShapeType>(kind);
    using enum ShapeType;
    switch (type) {
        case Sphere:
            record = NewPrimitive1(0.5, 0, 0, origin, white);
            break;
        case Cylinder:
        case RoundedCylinder:
            record = NewPrimitive2(type == RoundedCylinder, 0.5, 1.0, 0, 0, origin, white);
            break;
        case Box:
        case RoundedBox:
            record = NewPrimitive3(type == RoundedBox, 1.0, 1.0, 1.0, 0, 0, origin, white);
            break;
        case Frustum:
        case RoundedFrustum:
            record = NewPrimitive4(type == RoundedFrustum, 1.0, 0.5, 0.1, 0, 0, origin, white);
            break;
        case Torus:
            record = NewPrimitive5(0.125, 0.5, 0, 0, origin, white);
            break;
        case TaperedPrism:
        case SmoothPlate:
            record = NewPrimitive6(type == SmoothPlate, 0.25, 1.0, 0.25, 1.0, 0, 0, origin, white);
            break;
        case SphereZone:
            record = NewPrimitive7(1.0, 0.5, 1.0, 0, 0, origin, white);
            break;
        case FlatSidedCylinder:
        case RoundedOctagon:
            record = NewPrimitive8(type == RoundedOctagon, 1.0, 0.5, 0, 0, origin, white);
            break;
        case Ellipsoid:
            record = NewPrimitive9(0.25, 0.25, 1.0, 0, 0, origin, white);
            break;
        default:
            // Any other kind makes no record and adds nothing.
            return nullptr;
    }
    return AddShape(record.get(), ShapeLoad::Now);
}

// ---- selection and marks ----

void QMorvanObjects::SelectAll(bool flag) {
    for (QMorvanObject* object : objects) {
        // The ids are updated object by object, so select-all with false also clears any id of a
        // listed object.
        object->selected = flag ? 1 : 0;
        if (flag) {
            selectionIds.Insert(object->index);
        } else {
            IdSetRemove(selectionIds, object->index);
        }
    }
}

void QMorvanObjects::ClearSelection() {
    // Both the id set and every object's flag are cleared, which keeps the two in step.
    selectionIds = IdSet();
    for (QMorvanObject* object : objects) object->selected = 0;
}

void QMorvanObjects::ToggleSelection(std::int32_t index, std::int32_t mode, bool all) {
    QMorvanObject* reference = At(index);
    if (reference == nullptr) return;
    // The reference toggles, and every object that goes with it takes the same new state rather
    // than toggling itself.
    const bool flag = reference->selected == 0;
    reference->SetSelected(flag);
    // Mode 0 touches only the reference.
    if (mode == 0) return;

    const QToadObj* owner = reference->ownerBot;
    const ShapeType type = ShapeTypeOf(reference);
    const std::int32_t word40 = Word40Of(reference);
    for (QMorvanObject* object : objects) {
        if (object == reference) continue;
        bool goes = false;
        // When the reference's bot has its mode bits clear, only that bot's parts go, whatever
        // other bits the mode has.
        if ((mode & SelectSameOwner) != 0 && OwnerModeClear(owner)) {
            // Parts of a bot in this mode go together and only together.
            goes = object->ownerBot == owner;
        } else {
            std::int32_t tested = 0;
            std::int32_t held = 0;
            // Counts the criteria the mode asks for and those the object meets.
            const auto test = [&](std::int32_t bit, bool holds) {
                if ((mode & bit) == 0) return;
                ++tested;
                if (holds) ++held;
            };
            test(SelectSameOwner, object->ownerBot == owner);
            test(SelectLikeShape, LikeShapes(ShapeTypeOf(object), type));
            test(SelectSameGroup, object->group == reference->group);
            // Matches only values above 32767, and only within the same owner.
            test(SelectSameWord40,
                 Word40Of(object) == word40 && object->ownerBot == owner && word40 > 32767);
            test(SelectSameTexture, object->texture == reference->texture);
            // With all, every tested criterion must hold, otherwise one is enough. For LikeShape
            // with SameGroup and all false, a like shape in another group still goes.
            goes = tested > 0 && (all ? held == tested : held > 0);
        }
        if (goes) object->SetSelected(flag);
    }
}

void QMorvanObjects::MarkSelected() {
    for (QMorvanObject* object : objects) {
        if (object->selected != 0) object->marked = 1;
    }
}

void QMorvanObjects::MarkIds(const IdSet& ids) {
    ForEachId(ids, [](QMorvanObject* object) { object->marked = 1; });
}

void QMorvanObjects::ResetOperationMarks() {
    for (QMorvanObject* object : objects) {
        // A new operation starts from the selection: unselected objects count as unmarked at the
        // start of the period.
        object->wasUnmarked = object->selected == 0 ? 1 : 0;
        object->changed = 0;
        object->marked = 0;
    }
}

void QMorvanObjects::CollectMarkChanges(IdSet& all, IdSet& unmarked, IdSet& marked,
                                        IdSet& changedIds) {
    // The outputs are cleared first, unlike CollectMarked, which adds to what they hold.
    all = IdSet();
    unmarked = IdSet();
    marked = IdSet();
    changedIds = IdSet();
    for (QMorvanObject* object : objects) {
        const bool visible = object->IsVisible();
        NoteMarkChange(*object, visible, unmarked, marked);
        // Trailing objects count as marked for all, but not for the changes of mark.
        if (visible && (object->marked != 0 || object->trailing != 0)) {
            all.Insert(object->index);
            if (object->changed != 0) changedIds.Insert(object->index);
        }
        // Every object, visible or not, starts the next period, so a hidden object's mark change
        // is not reported later.
        StartMarkPeriod(*object);
    }
}

void QMorvanObjects::CollectMarkChanges3(IdSet& unmarked, IdSet& marked, IdSet& trailingIds) {
    unmarked = IdSet();
    marked = IdSet();
    trailingIds = IdSet();
    for (QMorvanObject* object : objects) {
        const bool visible = object->IsVisible();
        NoteMarkChange(*object, visible, unmarked, marked);
        if (visible && object->trailing != 0) trailingIds.Insert(object->index);
        StartMarkPeriod(*object);
    }
}

void QMorvanObjects::CollectMarked(IdSet& all, IdSet& changedIds) const {
    for (QMorvanObject* object : objects) {
        // Reads without starting a new period and adds to the sets the caller passes.
        if (!object->IsVisible() || (object->marked == 0 && object->trailing == 0)) continue;
        all.Insert(object->index);
        if (object->changed != 0) changedIds.Insert(object->index);
    }
}

void QMorvanObjects::CollectMarkedIds(IdSet& ids) const {
    for (QMorvanObject* object : objects) {
        if (object->IsVisible() && object->marked != 0) ids.Insert(object->index);
    }
}

void QMorvanObjects::CollectSimilar(IdSet& out, std::int32_t index, std::int32_t mode) const {
    const QMorvanObject* reference = At(index);
    // An index with no object, or mode 0, adds nothing.
    if (reference == nullptr || mode == 0) return;
    const ShapeType type = ShapeTypeOf(reference);
    for (QMorvanObject* object : objects) {
        if (object == reference) continue;
        bool holds = false;
        // Only the first of the like-shape, group and texture bits found in the mode is used, and
        // the owner bit is ignored here.
        if ((mode & SelectLikeShape) != 0) {
            const ShapeType t = ShapeTypeOf(object);
            // A Spheroid also counts as alike when the reference is a Rod or CutRod, but not the
            // other way round.
            holds = LikeShapes(t, type) || (t == ShapeType::Spheroid &&
                                            (type == ShapeType::Rod || type == ShapeType::CutRod));
        } else if ((mode & SelectSameGroup) != 0) {
            holds = object->group == reference->group;
        } else if ((mode & SelectSameTexture) != 0) {
            holds = object->texture == reference->texture;
        }
        if (holds) out.Insert(object->index);
    }
}

std::vector<QToadObj*> QMorvanObjects::CollectOwners(const IdSet* ids) const {
    std::vector<QToadObj*> owners;
    // Without ids the current selection is used. Each owner appears once, in the order first met.
    ForEachId(ids != nullptr ? *ids : selectionIds, [&owners](QMorvanObject* object) {
        QToadObj* owner = object->ownerBot;
        if (owner != nullptr && std::find(owners.begin(), owners.end(), owner) == owners.end()) {
            owners.push_back(owner);
        }
    });
    return owners;
}

std::vector<QToadObj*> QMorvanObjects::CollectSelectedOwners() const {
    std::vector<QToadObj*> owners;
    for (QMorvanObject* object : objects) {
        QToadObj* owner = object->ownerBot;
        // Only bots whose mode bits are clear are gathered.
        if (object->selected == 0 || !OwnerModeClear(owner)) continue;
        if (std::find(owners.begin(), owners.end(), owner) == owners.end()) owners.push_back(owner);
    }
    return owners;
}

void QMorvanObjects::BroadcastToObjects(std::int32_t message, bool selectedOnly) {
    // A handler may delete objects; walk a copy and skip those that left the list.
    const std::vector<QMorvanObject*> walk = objects.Items();
    for (QMorvanObject* object : walk) {
        if (!objects.Contains(object)) continue;
        if (selectedOnly && object->selected == 0) continue;
        Broadcast(object, message, 0);
    }
}

template <typename Fn>
void QMorvanObjects::ForEachId(const IdSet& ids, Fn&& fn) const {
    for (std::int32_t id : ids.Ids()) {
        // Ids without an object, such as stale ones, are skipped.
        if (QMorvanObject* object = At(id)) fn(object);
    }
}

// ---- undo ----

void QMorvanObjects::RecordUndoForSelected() {
    for (QMorvanObject* object : objects) {
        if (object->selected != 0) object->RecordUndo();
    }
}

void QMorvanObjects::RecordUndoForIds(const IdSet& ids) {
    ForEachId(ids, [](QMorvanObject* object) { object->RecordUndo(); });
}

void QMorvanObjects::ClearHistory() {
    // Each object is left with a single snapshot, of its record as it is now.
    QReferenceObject::ClearHistory();
    for (QMorvanObject* object : objects) {
        object->ClearHistory();
        object->PushUndoChunk();
    }
}

// ---- queries ----

namespace {

// The centre and radius of a part's bounding quadric.
void PartSphere(SceneGeometry* geometry, std::int32_t index, Vec3& centre, double& radius) {
    centre = Vec3{};
    radius = 0.0;
    const PartRenderRecord* entry = geometry != nullptr ? geometry->Part(index) : nullptr;
    // A missing part leaves the origin and a radius of 0.
    if (entry == nullptr) return;
    const Matrix4W& q = entry->bound.quadric;
    // Centre -(Bq^-1 b) with the 3x3 block Bq and the linear column b.
    const Matrix3 bq{{q.m[5], q.m[6], q.m[7], q.m[9], q.m[10], q.m[11], q.m[13], q.m[14], q.m[15]}};
    const Vec3 b{q.m[4], q.m[8], q.m[12]};
    const Vec3 c = Matrix3TransformVec3(Matrix3InvertUnchecked(bq), b);
    centre = Vec3{-c.x, -c.y, -c.z};
    // k = b^T Bq^-1 b - B0; the radius along the flattest axis is sqrt(k / min |eigenvalue|).
    const double k = Vec3Dot(b, c) - q.m[0];
    const double eigen = MinAbsEigenvalue3(q);
    // A zero eigenvalue or a non-positive ratio gives radius 0 instead of a square root of a
    // negative or infinite value.
    radius = eigen != 0.0 && k / eigen > 0.0 ? std::sqrt(k / eigen) : 0.0;
}

}  // namespace

Vec3 QMorvanObjects::GetCentre(bool selectedOnly, bool useBounds) const {
    Vec3 out;
    constexpr double Big = std::numeric_limits<double>::max();
    Vec3 low{Big, Big, Big};
    Vec3 high{-Big, -Big, -Big};
    std::int32_t counted = 0;
    for (QMorvanObject* object : objects) {
        // Hidden objects never count, and unselected ones do not count when selectedOnly is set.
        if (!object->IsVisible() || (selectedOnly && object->selected == 0)) continue;
        ++counted;
        double radius = 0.0;
        if (useBounds) {
            // With bounds, each object spans its part sphere; otherwise only its centre is used,
            // with radius 0.
            PartSphere(Geometry(), object->index, out, radius);
        } else {
            out = object->GetCentre();
        }
        low = Vec3{std::min(low.x, out.x - radius), std::min(low.y, out.y - radius),
                   std::min(low.z, out.z - radius)};
        high = Vec3{std::max(high.x, out.x + radius), std::max(high.y, out.y + radius),
                    std::max(high.z, out.z + radius)};
    }
    // With a single counted object its own centre is returned without using the box.
    if (counted < 2) return out;
    // The middle of the box. Centres (0, 0, 0) and (4, 2, 0) with radius 0 give (2, 1, 0).
    return Vec3Scale(Vec3Add(low, high), 0.5);
}

void QMorvanObjects::GetBoundingSphere(Vec3& centre, double& radius, bool selectedOnly,
                                       bool useBounds) const {
    centre = GetCentre(selectedOnly, useBounds);
    radius = 0.0;
    for (QMorvanObject* object : objects) {
        if (!object->IsVisible() || (selectedOnly && object->selected == 0)) continue;
        Vec3 partCentre;
        double partRadius = 0.0;
        // The part spheres are used for the radius whatever useBounds is.
        PartSphere(Geometry(), object->index, partCentre, partRadius);
        // The radius grows to the distance of each part's far side. A part centred 3 away with
        // radius 1 makes it at least 4.
        radius = std::max(radius, Vec3Length(Vec3Sub(partCentre, centre)) + partRadius);
    }
}

std::vector<std::pair<std::string, std::int32_t>> QMorvanObjects::BuildDimensionList(
    std::uint32_t filter) const {
    std::vector<std::pair<std::string, std::int32_t>> list;
    const QMorvanObject* last = nullptr;
    ShapeType type{};
    bool mixed = false;
    for (QMorvanObject* object : objects) {
        if (object->selected == 0) continue;
        // The scan stops at the first selected part of a bot whose mode bits are clear; only the
        // parts before it count.
        if (OwnerModeClear(object->ownerBot)) break;
        const ShapeType t = ShapeTypeOf(object);
        if (last != nullptr && t != type) mixed = true;
        type = t;
        last = object;
    }
    if (last == nullptr) return list;
    if (mixed) {
        // Selected parts of different shape types share only the local scale row, with ordinal 0.
        list.emplace_back("[Scale Local]", 0);
        return list;
    }
    for (std::int32_t i = 0; i < last->DimensionRowCount(); ++i) {
        const DimensionHandlerRow& row = last->DimensionRows()[i];
        // A zero filter keeps every row; otherwise a row needs at least one of the filter's flag
        // bits.
        if (filter != 0 && (row.flags & filter) == 0) continue;
        list.emplace_back(row.name, row.ordinal);
    }
    return list;
}

// ---- drag-style edits ----

void QMorvanObjects::TransformSelected(const Matrix4& transform) {
    // The placement goes to the record as a w-first matrix, as SetPartPlacement takes it.
    const Matrix4W placement = ToWFirstMatrix(transform);
    for (QMorvanObject* object : objects) {
        if (object->selected != 0)
            PlaceFromSnapshot(*object, placement, {.position = true, .rotation = true});
    }
}

Matrix4 QMorvanObjects::RotateSelected(const Vec3& to, const Vec3& from, const Vec3& centre) {
    // Note the parameter order: to comes before from here, while PivotRotation takes from first.
    const Matrix4 rotation = PivotRotation(from, to, centre);
    const Matrix4W placement = ToWFirstMatrix(rotation);
    for (QMorvanObject* object : objects) {
        // Only the rotation is restored, so the pivot's translation moves positions from where
        // they are now.
        if (object->selected != 0) PlaceFromSnapshot(*object, placement, {.rotation = true});
    }
    return rotation;
}

void QMorvanObjects::ReshapeSelected(float value, std::int32_t key) {
    for (QMorvanObject* object : objects) {
        if (object->selected == 0 || !object->RestoreFromSnapshot({.position = true})) continue;
        // The restore alone has changed the record: a row that cannot act still leaves the
        // part to be rebuilt from it.
        if (!object->SetDimension(value, key)) object->Rebuild();
    }
}

void QMorvanObjects::MoveSelected(const Vec3& offset) {
    TransformSelected(MakeTranslation(offset.x, offset.y, offset.z));
}

void QMorvanObjects::TransformSelectedBy(std::array<double, 12> rows) {
    Matrix4 transform;
    // Fills the first twelve elements; the rest keep the values of a default Matrix4.
    std::copy(rows.begin(), rows.end(), transform.m.begin());
    TransformSelected(transform);
}

void QMorvanObjects::MoveIdsFromSnapshot(const Vec3& offset, IdSet ids) {
    const Matrix4W placement = ToWFirstMatrix(MakeTranslation(offset.x, offset.y, offset.z));
    // The ids are taken by value, so the caller's set is not read while the objects change.
    ForEachId(ids, [&placement](QMorvanObject* object) {
        PlaceFromSnapshot(*object, placement, {.position = true});
    });
}

void QMorvanObjects::RotateSelectedAbout(Matrix4& out, const Vec3& from, const Vec3& to,
                                         const Vec3& centre) {
    // The rotation is given back through out and applied to positions and rotations restored from
    // the snapshots.
    out = PivotRotation(from, to, centre);
    TransformSelected(out);
}

void QMorvanObjects::CopyVector4(double* dst, const double* src) { std::copy(src, src + 4, dst); }

// ---- colour edits ----

bool QMorvanObjects::SetGlowColor(std::int32_t r, std::int32_t g, std::int32_t b,
                                  const IdSet& ids) {
    // The components are narrowed to 16 bits for the comparison, while the stored value uses them
    // as given.
    const Colour target = ColourFromBytes(
        static_cast<std::int16_t>(r), static_cast<std::int16_t>(g), static_cast<std::int16_t>(b));
    bool any = false;
    ForEachId(ids, [&](QMorvanObject* object) {
        std::uint8_t* record = object->GetPartRecord();
        if (record == nullptr) return;
        const Colour present = ColourFromRgb24(LoadU32LE(record + PartRecordGlowColourOffset));
        // An unchanged colour neither writes nor rebuilds, and does not count for the result.
        if (ColourBytesEqual(present, target)) return;
        // Packs the channels as in the record. For r 255, g 128 and b 0 the stored value is
        // 16711680 + 32768 = 16744448.
        StoreU32LE(record + PartRecordGlowColourOffset, (static_cast<std::uint32_t>(r) << 16) +
                                                            (static_cast<std::uint32_t>(g) << 8) +
                                                            static_cast<std::uint32_t>(b));
        // The rebuild leaves the texture binding as it is.
        object->Rebuild({.bindTextures = false});
        any = true;
    });
    // True when at least one object's record changed.
    return any;
}

bool QMorvanObjects::SetColor(std::int32_t r, std::int32_t g, std::int32_t b, const IdSet& ids) {
    const Colour target = ColourFromBytes(
        static_cast<std::int16_t>(r), static_cast<std::int16_t>(g), static_cast<std::int16_t>(b));
    bool any = false;
    ForEachId(ids, [&](QMorvanObject* object) {
        if (object->GetPartRecord() == nullptr) return;
        if (ColourBytesEqual(object->GetColour(), target)) return;
        // The object's own SetColor also updates the derived colour and the part entry, without a
        // rebuild.
        object->SetColor(r, g, b);
        any = true;
    });
    return any;
}

bool QMorvanObjects::SetGlowIntensity(float value, const IdSet& ids) {
    bool any = false;
    ForEachId(ids, [&](QMorvanObject* object) {
        std::uint8_t* record = object->GetPartRecord();
        // An exactly equal value counts as unchanged and causes no rebuild.
        if (record == nullptr || LoadF32LE(record + PartRecordGlowIntensityOffset) == value) return;
        StoreF32LE(record + PartRecordGlowIntensityOffset, value);
        object->Rebuild({.bindTextures = false});
        any = true;
    });
    return any;
}

void QMorvanObjects::RandomizeColors(double amount, const IdSet& ids) {
    const double scaled = amount * 255.0;
    ForEachId(ids, [scaled](QMorvanObject* object) {
        // Parts of bots whose mode bits are clear, and objects without a record, keep their
        // colour.
        if (OwnerModeClear(object->ownerBot) || object->GetPartRecord() == nullptr) return;
        const Colour colour = object->GetColour();
        std::array<std::int32_t, 3> out{};
        const std::array<double, 3> channels{colour.r, colour.g, colour.b};
        for (std::size_t c = 0; c < 3; ++c) {
            // Each channel moves by a fraction in [-1, 1) of scaled. With amount 0.1, a channel of
            // 128 lands between about 102.5 and 153.5 before being clamped and truncated.
            const double step = ((CrtRand() % 32768) - 16384) / 16384.0 * scaled;
            const double value = std::clamp(ChannelByte(channels[c]) + step, 0.0, 255.0);
            out[c] = static_cast<std::int32_t>(value);
        }
        object->SetColor(out[0], out[1], out[2]);
    });
}

// ---- messages ----

void QMorvanObjects::HandleMessage(std::int32_t message, std::int32_t, QReferenceObject*,
                                   QReferenceObject* sender) {
    // Only messages 0 to 7 from scene objects are handled; the sender is cast to an object only
    // after its type id is checked.
    if (sender == nullptr || sender->TypeId() != TypeIdObject || message < 0 || message > 7) {
        return;
    }
    auto* object = static_cast<QMorvanObject*>(sender);
    // Only zeroes the handle, so the object's display list is made again when it is next drawn.
    const auto releaseDisplayList = [object] { object->displayList = 0; };
    switch (message) {
        case MessageDestroyed:
            // Drops the object's remembered deleted place before its record leaves the block.
            OnTargetDestroyed(sender);
            RemoveRecordOf(object, Parting::Dying);
            break;
        case MessageDeleted: {
            // During the collection's own deletions, or for an object not in this block, the
            // message is ignored.
            if (busy || object->present == 0 || object->collection != this) break;
            // The record is copied while it is still in the block, so a restore can put it back as
            // it was.
            object->keptRecord = PartRecordCopy(object->GetPartRecord());
            deletedPlaces.emplace_back(sender, static_cast<std::size_t>(object->Index()));
            // The list hands the object over instead of deleting it, so it lives on and can be
            // restored.
            RemoveRecordOf(object, Parting::ToUndoHistory);
            releaseDisplayList();
            document->modified = 1;
            break;
        }
        case MessageRestored: {
            // Only an object that was deleted and is not back yet is restored.
            if (object->keptRecord == nullptr || object->present != 0) break;
            PartRecordPtr copy = std::move(object->keptRecord);
            std::optional<std::size_t> place;
            const auto kept = std::find_if(deletedPlaces.begin(), deletedPlaces.end(),
                                           [sender](const auto& p) { return p.first == sender; });
            if (kept != deletedPlaces.end()) {
                // The remembered index becomes the place to insert at; without one the record goes
                // in front of the trailing objects.
                place = kept->second;
                deletedPlaces.erase(kept);
            }
            // The geometry is not reloaded here, and the object is rebound to its new offset and
            // index.
            InsertRecord(copy.get(), false, false, nullptr, object, place);
            document->modified = 1;
            // Binding the same texture again writes its handle into the restored record, without a
            // rebuild.
            object->SetTexture(object->texture, false);
            break;
        }
        case MessageChanged:
            releaseDisplayList();
            break;
        default:
            break;
    }
}
