#include "geometry/scene_geometry.h"

#include "core/check.h"
#include "core/private_heap.h"
#include "geometry/feature_table.h"
#include "geometry/scene_geometry_internal.h"
#include "geometry/shape_surface_count.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Bytes of an entry block with room for parts headers and surfaces surface forms.
std::size_t EntryBlockBytes(std::int32_t parts, std::int32_t surfaces) {
    return sizeof(PartRenderRecord) * static_cast<std::size_t>(parts) +
           sizeof(Matrix4W) * static_cast<std::size_t>(surfaces);
}

std::size_t SlotTableEntries(std::int32_t parts) {
    return (static_cast<std::size_t>(parts) + 1) * SlotRowEntries;
}

}  // namespace

struct SceneGeometry::Arrays {
    PrivateBlockPtr<std::byte> entryBlock;
    PrivateBlockPtr<PartRenderRecord*> partTable;
    PrivateBlockPtr<std::uint8_t> partFlags;
    PrivateBlockPtr<std::uint16_t> slotTable;
};

SceneGeometry::SceneGeometry()
    : mappingScratch(NewArray<Rtp>(BuilderScratchInitialCount)),
      coordinateScratch(NewArray<SurfaceMappingEntry>(BuilderScratchInitialCount)) {}

SceneGeometry::~SceneGeometry() { ReleaseAllParts(); }

// ---- sizing ----

SceneGeometry::Arrays SceneGeometry::AllocateArrays(std::int32_t parts,
                                                    std::int32_t surfaces) const {
    Arrays next;
    next.entryBlock = NewArray<std::byte>(EntryBlockBytes(parts, surfaces));
    next.partTable = NewArray<PartRenderRecord*>(static_cast<std::size_t>(parts));
    next.partFlags = NewArray<std::uint8_t>(static_cast<std::size_t>(parts));
    next.slotTable = NewArray<std::uint16_t>(SlotTableEntries(parts));
    return next;
}

void SceneGeometry::CommitArrays(Arrays& next, std::int32_t parts, std::int32_t surfaces) {
    ORBELLE_CHECK(partCount == 0);
    entryBlock = std::move(next.entryBlock);
    partTable = std::move(next.partTable);
    partFlags = std::move(next.partFlags);
    slotTable = std::move(next.slotTable);
    partCapacity = parts;
    surfaceCapacity = surfaces;
}

// Growing reallocates block by block, so a large block can grow where it lies; every pointer
// into a block that moved is set again before the next request, so a refusal part way leaves
// larger blocks behind the old capacities, and nothing dangling. The records travel with the
// entry block as bytes: their owning handles are relocatable that way (see
// part_render_record.h), and moving them one by one into a new block costs a copy of every
// record at every growth where the heap would otherwise grow the block in place.
void SceneGeometry::GrowArrays(std::int32_t parts, std::int32_t surfaces) {
    const std::size_t oldEntryBytes = EntryBlockBytes(partCapacity, surfaceCapacity);
    const std::size_t newEntryBytes = EntryBlockBytes(parts, surfaces);
    const auto oldParts = static_cast<std::size_t>(partCapacity);
    const auto newParts = static_cast<std::size_t>(parts);
    GrowArray(entryBlock, oldEntryBytes, newEntryBytes);
    RelinkPartTable();
    GrowArray(partTable, oldParts, newParts);
    GrowArray(partFlags, oldParts, newParts);
    std::fill_n(partFlags.get(), newParts, std::uint8_t{0});
    GrowArray(slotTable, SlotTableEntries(partCapacity), SlotTableEntries(parts));
    partCapacity = parts;
    surfaceCapacity = surfaces;
}

void SceneGeometry::RelinkPartTable() {
    std::size_t offset = 0;
    for (std::int32_t i = 0; i < partCount; ++i) {
        auto* record = reinterpret_cast<PartRenderRecord*>(entryBlock.get() + offset);
        partTable.get()[i] = record;
        offset += PartRenderRecordBytes(record->surfaceRoom);
    }
}

bool SceneGeometry::ResizePartArrays(std::int32_t parts, std::int32_t surfaces, bool grow) {
    ORBELLE_CHECK(parts >= 0 && surfaces >= 0);
    if (!grow) {
        // Arrays of exactly the asked size are kept: a bot regrown to the same parts loads
        // the same sizes on every pass, and blocks that large come fresh from the C heap each
        // time (a mapping, its page faults and its unmapping). They are cleared as fresh ones
        // are, but for the entry block, whose records AddParts clears one by one as it places
        // them.
        if (parts == partCapacity && surfaces == surfaceCapacity && entryBlock != nullptr) {
            ReleaseAllParts();
            const auto count = static_cast<std::size_t>(parts);
            std::fill_n(partTable.get(), count, nullptr);
            std::fill_n(partFlags.get(), count, std::uint8_t{0});
            std::fill_n(slotTable.get(), SlotTableEntries(parts), std::uint16_t{0});
            return false;
        }
        Arrays next = AllocateArrays(parts, surfaces);
        ReleaseAllParts();
        CommitArrays(next, parts, surfaces);
        return false;
    }
    const std::int64_t newParts =
        parts > partCapacity ? std::int64_t{parts} + PartCapacityStep : partCapacity;
    const std::int64_t newSurfaces =
        surfaces > surfaceCapacity ? std::int64_t{surfaces} + SurfaceCapacityStep : surfaceCapacity;
    if (newParts == partCapacity && newSurfaces == surfaceCapacity) return false;
    if (newParts > INT32_MAX || newSurfaces > INT32_MAX) ThrowOutOfMemory();
    GrowArrays(static_cast<std::int32_t>(newParts), static_cast<std::int32_t>(newSurfaces));
    return true;
}

// ---- parts ----

void SceneGeometry::AddParts(std::span<const std::int32_t> surfaceRooms, bool append) {
    std::int64_t roomTotal = 0;
    for (std::int32_t room : surfaceRooms) {
        ORBELLE_CHECK(room >= 0 && room <= PartSurfaceLimit);
        roomTotal += room;
    }
    const std::int64_t parts =
        (append ? std::int64_t{partCount} : 0) + static_cast<std::int64_t>(surfaceRooms.size());
    const std::int64_t surfaces = (append ? std::int64_t{surfaceTotal} : 0) + roomTotal;
    if (parts > INT32_MAX - PartCapacityStep || surfaces > INT32_MAX - SurfaceCapacityStep) {
        ThrowOutOfMemory();
    }

    // Everything that can fail comes first: the new parts' feature tables, then the arrays.
    std::vector<PrivateBlockPtr<FeatureTable>> features = TranslateBadAlloc(
        [&] { return std::vector<PrivateBlockPtr<FeatureTable>>(surfaceRooms.size()); });
    for (auto& table : features) table = FeatureTableAllocEmpty();
    ResizePartArrays(static_cast<std::int32_t>(parts), static_cast<std::int32_t>(surfaces), append);

    const std::int32_t first = partCount;
    for (std::size_t k = 0; k < surfaceRooms.size(); ++k) {
        const std::int32_t index = first + static_cast<std::int32_t>(k);
        const std::size_t bytes = PartRenderRecordBytes(surfaceRooms[k]);
        std::byte* at = entryBlock.get() + recordBytes;
        std::memset(static_cast<void*>(at), 0, bytes);
        auto* record = new (at) PartRenderRecord{};
        record->surfaceRoom = surfaceRooms[k];
        record->texParams = &defaultTexture;
        record->owned.features = std::move(features[k]);
        partTable.get()[index] = record;
        partFlags.get()[index] = 0;
        std::ranges::fill(SlotRow(index), std::uint16_t{0});
        recordBytes += bytes;
    }
    partCount = static_cast<std::int32_t>(parts);
    surfaceTotal = static_cast<std::int32_t>(surfaces);
}

void SceneGeometry::ReleaseAllParts() {
    for (std::int32_t i = 0; i < partCount; ++i) std::destroy_at(partTable.get()[i]);
    partCount = 0;
    surfaceTotal = 0;
    recordBytes = 0;
    // With no parts no surface holds a slot, and the indexes hold nothing.
    octree.Clear();
    surfaceTable.Reset();
}

// Clears the slot table entry at position and takes it off its slot. Returns the slot when
// that leaves it a single holder, else 0.
std::uint16_t SceneGeometry::ReleaseSlotEntry(std::size_t position) {
    std::uint16_t& entry = slotTable.get()[position];
    const std::uint16_t slot = entry & SurfaceSlotMask;
    entry = 0;
    const std::uint32_t left = surfaceTable.LeaveSlot(slot, static_cast<std::uint32_t>(position));
    return left == 1 ? slot : 0;
}

void SceneGeometry::RemoveLastPart() {
    if (partCount == 0) return;
    const std::int32_t last = partCount - 1;
    PartRenderRecord& record = *partTable.get()[last];
    record.owned.features.reset();
    record.owned.objectTex.reset();
    record.owned.auxTex.reset();
    record.owned.wrapMap.reset();

    ReleaseSurfaceSlots(std::span<const PartIndex>(&last, 1));
    surfaceTable.ForgetPart(last, record.surfaceRoom);
    octree.Remove(last, record);

    const std::int32_t room = record.surfaceRoom;
    const std::size_t bytes = PartRenderRecordBytes(room);
    std::destroy_at(&record);
    std::memset(static_cast<void*>(&record), 0, bytes);
    partTable.get()[last] = nullptr;
    recordBytes -= bytes;
    surfaceTotal -= room;
    partCount = last;
}

void SceneGeometry::ReleaseSurfaceSlots(std::span<const PartIndex> parts) {
    // Slots that fell to a single holder, one bit each.
    std::array<std::uint64_t, (SurfaceSlotMask + 1) / 64> single{};
    for (std::int32_t index : parts) {
        const std::size_t row = SlotRow(index).data() - slotTable.get();
        for (std::size_t s = 0; s < SlotRowEntries; ++s) {
            const std::uint16_t slot = ReleaseSlotEntry(row + s);
            if (slot != 0) single[slot / 64] |= std::uint64_t{1} << (slot % 64);
        }
    }
    // A slot is kept only while two or more surfaces share it: the last holder of each slot
    // left with one gives it back, in slot order. Between updates no slot has a single
    // holder, so these are all such slots.
    for (std::size_t word = 0; word < single.size(); ++word) {
        for (std::uint64_t bits = single[word]; bits != 0; bits &= bits - 1) {
            const auto slot = static_cast<std::uint16_t>(word * 64 + std::countr_zero(bits));
            if (surfaceTable.SlotHolderCount(slot) != 1) continue;
            const std::uint32_t holder = surfaceTable.LastSlotHolder(slot);
            ORBELLE_DCHECK((slotTable.get()[holder] & SurfaceSlotMask) == slot);
            ReleaseSlotEntry(holder);
        }
    }
}

void SceneGeometry::ClearSurfaceSlots() {
    surfaceTable.ClearSlots();
    for (std::int32_t i = 0; i < partCount; ++i) std::ranges::fill(SlotRow(i), std::uint16_t{0});
}

std::uint16_t SceneGeometry::OpenSurfaceSlot(PartIndex partB, std::int32_t surfaceB,
                                             PartIndex partA, std::int32_t surfaceA,
                                             bool reversedA) {
    std::uint16_t& entryB = SlotRow(partB)[static_cast<std::size_t>(surfaceB)];
    std::uint16_t& entryA = SlotRow(partA)[static_cast<std::size_t>(surfaceA)];
    ORBELLE_DCHECK(entryA == 0 && entryB == 0 && &entryA != &entryB);
    const auto positionA = static_cast<std::uint32_t>(&entryA - slotTable.get());
    const auto positionB = static_cast<std::uint32_t>(&entryB - slotTable.get());
    const std::uint16_t slot = surfaceTable.OpenSlot(positionA, positionB);
    if (slot == 0) return 0;
    entryB = slot;
    entryA = static_cast<std::uint16_t>(slot | (reversedA ? SurfaceSlotReversed : 0));
    return slot;
}

void SceneGeometry::JoinSurfaceSlot(PartIndex part, std::int32_t surface, std::uint16_t slot,
                                    bool reversed) {
    std::uint16_t& entry = SlotRow(part)[static_cast<std::size_t>(surface)];
    ORBELLE_DCHECK(entry == 0);
    surfaceTable.JoinSlot(slot, static_cast<std::uint32_t>(&entry - slotTable.get()));
    entry = static_cast<std::uint16_t>(slot | (reversed ? SurfaceSlotReversed : 0));
}

// ---- octree ----

void SceneGeometry::BuildOctree(std::span<const PartIndex> changed, std::int32_t appended) {
    ORBELLE_CHECK(appended >= 0 && appended <= partCount);
    if (changed.empty() && appended == 0) {
        // The records still name the cells of the emptied tree; forgetting them makes every
        // part enter again, also where its cells have not changed.
        octree.Clear();
        for (std::int32_t i = 0; i < partCount; ++i) partTable.get()[i]->octree.level = NotInOctree;
        for (std::int32_t i = 0; i < partCount; ++i) octree.Enter(i, *partTable.get()[i]);
        return;
    }
    for (std::int32_t index : changed) {
        ORBELLE_CHECK(index >= 0 && index < partCount);
        octree.Enter(index, *partTable.get()[index]);
    }
    for (std::int32_t i = partCount - appended; i < partCount; ++i) {
        octree.Enter(i, *partTable.get()[i]);
    }
}

std::span<const PartIndex> SceneGeometry::QueryOctree(const GridBox& box) {
    return octree.Query(box, partTable.get(), partFlags.get());
}

PartRenderRecord* SceneGeometry::Part(PartIndex index) {
    if (index < 0 || index >= partCount) return nullptr;
    return partTable.get()[index];
}

const PartRenderRecord* SceneGeometry::Part(PartIndex index) const {
    if (index < 0 || index >= partCount) return nullptr;
    return partTable.get()[index];
}

std::span<std::uint16_t> SceneGeometry::SlotRow(PartIndex index) {
    ORBELLE_CHECK(index >= 0 && index < partCapacity);
    return {slotTable.get() + (static_cast<std::size_t>(index) + 1) * SlotRowEntries,
            static_cast<std::size_t>(SlotRowEntries)};
}

std::span<std::uint8_t> SceneGeometry::PartFlags() {
    return {partFlags.get(), static_cast<std::size_t>(partCapacity)};
}

void SceneGeometry::GrowCoordinateScratch(std::int32_t count) {
    if (count <= coordinateScratchCount) return;
    coordinateScratch = NewArray<SurfaceMappingEntry>(static_cast<std::size_t>(count));
    coordinateScratchCount = count;
}
