/*
 * Exercises SceneGeometry, which keeps part render records back to back in one growable block,
 * with a row of surface slot numbers for each part and a shared surface slot table. Growth adds
 * headroom of 100 parts and 400 surfaces, while exact sizing sets the capacities to the figures
 * asked and replaces the parts already held. The tests check that records and slot rows survive
 * growth. They check how removing the last part or releasing a part's slots returns slot numbers
 * to the free list. They also check that a private heap ceiling refusing memory part way through a
 * resize leaves the parts as they were.
 */
#include "geometry/scene_geometry.h"

#include "core/private_heap.h"
#include "geometry/feature_table.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Byte pointers let record addresses be compared with sizes counted in bytes.
const std::byte* Address(const void* p) { return static_cast<const std::byte*>(p); }

// Slot 0 is never handed out, so numbering starts at 1; the later tests read a zero entry in a
// slot row as a surface that holds no slot.
TEST(SceneGeometry, StartsEmpty) {
    SceneGeometry geometry;
    EXPECT_EQ(geometry.PartCount(), 0);
    EXPECT_EQ(geometry.PartCapacity(), 0);
    EXPECT_EQ(geometry.SurfaceCapacity(), 0);
    EXPECT_EQ(geometry.SurfaceTotal(), 0);
    EXPECT_EQ(geometry.idBase, 0);
    EXPECT_EQ(geometry.octreeLevelFloor, 5);
    EXPECT_EQ(geometry.surfaceTable.NextSlot(), 1);
    // With no parts, Part gives null rather than a record.
    EXPECT_EQ(geometry.Part(0), nullptr);
}

TEST(SceneGeometry, SizingForNothingKeepsTheUnusedSlotRow) {
    SceneGeometry geometry;
    // Asking for nothing reports false and leaves both capacities at zero, yet a first slot row of
    // zeros can still be read.
    EXPECT_FALSE(geometry.ResizePartArrays(0, 0, false));
    EXPECT_EQ(geometry.PartCapacity(), 0);
    EXPECT_EQ(geometry.SurfaceCapacity(), 0);
    ASSERT_NE(geometry.SlotTable(), nullptr);
    EXPECT_EQ(geometry.SlotTable()[0], 0);
}

TEST(SceneGeometry, GrowthStepsAndExactSizing) {
    SceneGeometry geometry;
    // Growing adds headroom: 3 parts give a capacity of 3 + 100 = 103, and 7 surfaces give 7 + 400
    // = 407; the call reports true.
    EXPECT_TRUE(geometry.ResizePartArrays(3, 7, true));
    EXPECT_EQ(geometry.PartCapacity(), 103);
    EXPECT_EQ(geometry.SurfaceCapacity(), 407);
    // Needs already within capacity grow nothing and report false.
    EXPECT_FALSE(geometry.ResizePartArrays(103, 407, true));
    // Only the surface need exceeds capacity, so parts stay at 103 while surfaces go to 408 + 400
    // = 808.
    EXPECT_TRUE(geometry.ResizePartArrays(50, 408, true));
    EXPECT_EQ(geometry.PartCapacity(), 103);
    EXPECT_EQ(geometry.SurfaceCapacity(), 808);
    // Exact sizing sets the capacities to the figures given, shrinking them here, and reports
    // false.
    EXPECT_FALSE(geometry.ResizePartArrays(2, 5, false));
    EXPECT_EQ(geometry.PartCapacity(), 2);
    EXPECT_EQ(geometry.SurfaceCapacity(), 5);
}

// Records lie back to back, each with room for its surfaces, and keep what they hold when the
// arrays grow under them; exact sizing drops them.
TEST(SceneGeometry, RecordsLieBackToBackAndSurviveGrowth) {
    SceneGeometry geometry;
    // Exact sizing for rooms 1, 6 and 3 gives a capacity of 3 parts and 1 + 6 + 3 = 10 surfaces.
    geometry.AddParts(std::vector<std::int32_t>{1, 6, 3}, false);
    ASSERT_EQ(geometry.PartCount(), 3);
    EXPECT_EQ(geometry.PartCapacity(), 3);
    EXPECT_EQ(geometry.SurfaceCapacity(), 10);
    // Each record's size depends on its own surface room, and the next record starts right after
    // it.
    for (std::int32_t i = 0; i < 2; ++i) {
        const PartRenderRecord& record = *geometry.Part(i);
        EXPECT_EQ(Address(geometry.Part(i + 1)),
                  Address(&record) + PartRenderRecordBytes(record.surfaceRoom));
    }
    // A new record has no surfaces in use, points at the container's default texture, is outside
    // the octree and has an identity transform, seen in the first and last diagonal entries.
    const PartRenderRecord& fresh = *geometry.Part(1);
    EXPECT_EQ(fresh.surfaceRoom, 6);
    EXPECT_EQ(fresh.surfaceCount, 0);
    EXPECT_EQ(fresh.shapeType, ShapeType{0});
    EXPECT_EQ(fresh.texParams, &geometry.defaultTexture);
    EXPECT_EQ(fresh.octree.level, NotInOctree);
    EXPECT_EQ(fresh.localFromWorld.m[0], 1.0);
    EXPECT_EQ(fresh.localFromWorld.m[15], 1.0);
    ASSERT_NE(fresh.owned.features, nullptr);
    // It also owns a feature table of the plain size with nothing filled in.
    EXPECT_EQ(fresh.owned.features->byteSize, sizeof(FeatureTable));
    EXPECT_FALSE(FeatureTableIsFilled(*fresh.owned.features));

    // Marks in each record, in the last surface of its room and in its slot row, to be looked for
    // after the arrays move.
    for (std::int32_t i = 0; i < 3; ++i) {
        PartRenderRecord& record = *geometry.Part(i);
        record.look.colour = 0x100u + static_cast<std::uint32_t>(i);
        record.Surfaces().back().m[7] = i + 0.5;
        geometry.SlotRow(i)[0] = static_cast<std::uint16_t>(i + 1);
    }
    // Growing for one more part of 2 surfaces gives 3 + 1 + 100 = 104 parts and 10 + 2 + 400 = 412
    // surfaces.
    geometry.AddParts(std::vector<std::int32_t>{2}, true);
    EXPECT_EQ(geometry.PartCapacity(), 104);
    EXPECT_EQ(geometry.SurfaceCapacity(), 412);
    for (std::int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const PartRenderRecord& record = *geometry.Part(i);
        EXPECT_EQ(record.look.colour, 0x100u + static_cast<std::uint32_t>(i));
        EXPECT_EQ(record.Surfaces().back().m[7], i + 0.5);
        EXPECT_EQ(geometry.SlotRow(i)[0], i + 1);
    }
    // The added part's slot row starts cleared.
    EXPECT_EQ(geometry.SlotRow(3)[0], 0);
    // SurfaceTotal sums the rooms of the parts present, 10 + 2, not the capacity.
    EXPECT_EQ(geometry.SurfaceTotal(), 12);

    // Exact sizing drops the three parts held: only the new one is left, with its fields reset.
    geometry.AddParts(std::vector<std::int32_t>{4}, false);
    EXPECT_EQ(geometry.PartCount(), 1);
    EXPECT_EQ(geometry.PartCapacity(), 1);
    EXPECT_EQ(geometry.SurfaceCapacity(), 4);
    EXPECT_EQ(geometry.Part(0)->look.colour, 0u);
}

// Removing the last part gives back its slots and every slot that one surface still holds.
TEST(SceneGeometry, RemoveLastPartGivesBackItsSlots) {
    SceneGeometry geometry;
    geometry.AddParts(std::vector<std::int32_t>{2, 2, 3}, false);
    // Slot 1: part 0 surface 0 and part 2 surface 0. Slot 2: parts 0, 1 and 2. Slot 3: part 1
    // and part 2, marked as reversed.
    EXPECT_EQ(geometry.OpenSurfaceSlot(0, 0, 2, 0, false), 1);
    EXPECT_EQ(geometry.OpenSurfaceSlot(0, 1, 1, 0, false), 2);
    // Surface 1 of part 2 joins slot 2, which now has three holders.
    geometry.JoinSurfaceSlot(2, 1, 2, false);
    EXPECT_EQ(geometry.OpenSurfaceSlot(1, 1, 2, 2, true), 3);
    // The reversed mark goes on the second part's entry, combined with the slot number.
    EXPECT_EQ(geometry.SlotRow(2)[2], 3 | SurfaceSlotReversed);
    EXPECT_EQ(geometry.surfaceTable.SlotHolderCount(2), 3u);
    EXPECT_EQ(geometry.surfaceTable.NextSlot(), 4);

    // Slots 1 and 3 fall from two holders to one, so they are freed and the surviving holder's
    // entry is cleared; slot 2 falls from three holders to two and stays.
    geometry.RemoveLastPart();
    EXPECT_EQ(geometry.PartCount(), 2);
    EXPECT_EQ(geometry.SurfaceTotal(), 4);
    EXPECT_EQ(geometry.SlotRow(0)[0], 0);  // slot 1 had one holder left
    EXPECT_EQ(geometry.SlotRow(1)[1], 0);  // slot 3 likewise
    EXPECT_EQ(geometry.SlotRow(0)[1], 2);  // slot 2 is still shared
    EXPECT_EQ(geometry.SlotRow(1)[0], 2);
    EXPECT_EQ(geometry.surfaceTable.SlotHolderCount(1), 0u);
    EXPECT_EQ(geometry.surfaceTable.SlotHolderCount(2), 2u);
    EXPECT_EQ(geometry.surfaceTable.SlotHolderCount(3), 0u);
    // Freed numbers are appended in slot order, 1 then 3.
    ASSERT_EQ(geometry.surfaceTable.FreeSlots().size(), 2u);
    EXPECT_EQ(geometry.surfaceTable.FreeSlots()[0], 1);
    EXPECT_EQ(geometry.surfaceTable.FreeSlots()[1], 3);

    geometry.RemoveLastPart();
    geometry.RemoveLastPart();
    EXPECT_EQ(geometry.PartCount(), 0);
    EXPECT_EQ(geometry.SurfaceTotal(), 0);
    EXPECT_EQ(geometry.surfaceTable.FreeSlots().size(), 3u);
    // Removing from an empty container changes nothing and keeps the capacity.
    geometry.RemoveLastPart();
    EXPECT_EQ(geometry.PartCount(), 0);
    EXPECT_EQ(geometry.PartCapacity(), 3);

    // The room is reused by the next part.
    geometry.AddParts(std::vector<std::int32_t>{2}, true);
    EXPECT_EQ(geometry.PartCapacity(), 3);
    EXPECT_EQ(geometry.Part(0)->look.colour, 0u);
}

// When all 32,767 slots are live no slot is opened (the next number would carry the reversed
// mark), and a slot given back opens again.
TEST(SceneGeometry, SlotsRunOutWithoutReachingTheMark) {
    SceneGeometry geometry;
    geometry.AddParts(std::vector<std::int32_t>(2048, 32), false);
    // Slot k joins surface k % 32 of the even part 2 * (k / 32) to the same surface of the next
    // part; the last, k = 32766, uses parts 2046 and 2047 at surface 30, so surface 31 of both
    // stays free.
    for (std::int32_t k = 0; k < SurfaceSlotMask; ++k) {
        const std::int32_t part = 2 * (k / 32);
        ASSERT_EQ(geometry.OpenSurfaceSlot(part, k % 32, part + 1, k % 32, false), k + 1);
    }
    // A further open returns 0 and writes into neither row.
    EXPECT_EQ(geometry.OpenSurfaceSlot(2046, 31, 2047, 31, true), 0);
    EXPECT_EQ(geometry.SlotRow(2046)[31], 0);
    EXPECT_EQ(geometry.SlotRow(2047)[31], 0);
    EXPECT_EQ(geometry.surfaceTable.NextSlot(), 0x8000);

    const std::vector<std::int32_t> first{0};
    // Releasing part 0 frees the 32 slots its surfaces held, numbers 1 to 32.
    geometry.ReleaseSurfaceSlots(first);
    EXPECT_EQ(geometry.surfaceTable.FreeSlots().size(), 32u);
    // The open now succeeds with 32, the last of the freed numbers, and the mark goes on the entry
    // of part 2047.
    EXPECT_EQ(geometry.OpenSurfaceSlot(2046, 31, 2047, 31, true), 32);
    EXPECT_EQ(geometry.SlotRow(2047)[31], 32 | SurfaceSlotReversed);
}

// An exhausted heap part way through a growth leaves the parts and their capacity in step
// (blocks already grown stay grown), takes no block it does not keep, and the same
// growth succeeds later.
TEST(SceneGeometry, RefusedGrowthKeepsTheParts) {
    // Each run raises the allowance over current use by another 16384 bytes until the growth goes
    // through, so refusals are met at successive stages of the resize.
    bool grown = false;
    for (std::size_t room = 0; !grown; room += 16384) {
        SCOPED_TRACE(room);
        SceneGeometry geometry;
        geometry.AddParts(std::vector<std::int32_t>{3, 3}, false);
        geometry.Part(1)->look.colour = 0x55;
        geometry.SlotRow(1)[2] = 9;
        const std::size_t blocks = PrivateHeapBlockCount();
        // The ceiling caps the heap's bytes in use; setting it to 0 below removes the cap.
        PrivateHeapSetCeiling(PrivateHeapBytesInUse() + room);
        try {
            geometry.AddParts(std::vector<std::int32_t>{3}, true);
            grown = true;
        } catch (const KVOutOfMemoryException&) {
            PrivateHeapSetCeiling(0);
            // After a refusal the two parts remain, with a capacity of 2 and 3 + 3 surfaces, as
            // before the attempt.
            EXPECT_EQ(geometry.PartCount(), 2);
            EXPECT_EQ(geometry.PartCapacity(), 2);
            EXPECT_EQ(geometry.SurfaceTotal(), 6);
            EXPECT_EQ(PrivateHeapBlockCount(), blocks);
            // With the cap removed, the same growth is retried and must succeed.
            geometry.AddParts(std::vector<std::int32_t>{3}, true);
        }
        PrivateHeapSetCeiling(0);
        EXPECT_EQ(geometry.PartCount(), 3);
        // Either way the capacity is 3 + 100.
        EXPECT_EQ(geometry.PartCapacity(), 103);
        EXPECT_EQ(geometry.Part(1)->look.colour, 0x55u);
        EXPECT_EQ(geometry.SlotRow(1)[2], 9);
        // Ends the loop with a failure if 4 MiB of room is still not enough.
        ASSERT_LT(room, 1u << 22);
    }
}

// Sizing exactly allocates every new block before it frees an old one: a refusal leaves the
// container as it was, to the byte.
TEST(SceneGeometry, RefusedExactSizingChangesNothing) {
    SceneGeometry geometry;
    geometry.AddParts(std::vector<std::int32_t>{3, 3}, false);
    const PartRenderRecord* first = geometry.Part(0);
    const std::size_t bytes = PrivateHeapBytesInUse();
    const std::size_t blocks = PrivateHeapBlockCount();
    // 4096 bytes over current use is too little for four parts of 32 surfaces each.
    PrivateHeapSetCeiling(bytes + 4096);
    EXPECT_THROW(geometry.AddParts(std::vector<std::int32_t>{32, 32, 32, 32}, false),
                 KVOutOfMemoryException);
    PrivateHeapSetCeiling(0);
    EXPECT_EQ(geometry.PartCount(), 2);
    // The first record keeps its address, so the old block was neither freed nor moved.
    EXPECT_EQ(geometry.Part(0), first);
    EXPECT_EQ(PrivateHeapBytesInUse(), bytes);
    EXPECT_EQ(PrivateHeapBlockCount(), blocks);
}

}  // namespace
