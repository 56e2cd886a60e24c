#pragma once

// The shared surface table: surfaces of visible parts that are the same quadric (or the same
// with inside and outside swapped) share one slot of the scene geometry's slot
// table, so that the casting passes order their hits by part id instead of depth. A surface
// that coincides with none keeps slot 0.
//
// Records. Each surface in use gets a record of its ten coefficients (constant, x, y, z, xx,
// xy, xz, yy, yz, zz of its w-first form) divided by its norm: for a curved surface the
// Frobenius norm of its quadratic block, for a plane the length of its linear part. A surface
// whose norm is zero or whose coefficients are not finite cannot be compared and takes part in
// nothing. The record also keeps the part's size (the collision proxy's elements 7, 11 and
// 15), the update that wrote it and its three keys.
//
// Keys. Per axis k, v = (xx + yy + zz) x d(k+1) for a curved surface and v = constant x d(k+1)
// for a plane, both unchanged when the form is negated; key = GridFloor(40 v / (|v| + c)),
// c = 2.5 curved and 5 for planes, so keys lie in -41..40. Curved surfaces and planes keep
// separate dense key grids whose cells chain their records (both ways, so that a record
// leaves its cell at once); a grid grows by a quarter on the side it must.
//
// Matching. A surface of a visible part is compared with the surfaces of visible parts in the
// 2 x 2 x 2 cells around its rounded key values (the cells r - 1 and r on each axis):
//   - curved, same form: with D = B - A, (D4^2 + D7^2 + D9^2) + 2 (D5^2 + D6^2 + D8^2) <
//     9e-6, D1^2 + D2^2 + D3^2 < 1e-6 and |D0| < 0.001 x max(0.01, size A, size B);
//   - curved, reversed form: the same with D = B + A;
//   - plane: D1^2 + D2^2 + D3^2 < 9e-6 and |D0| < 0.001, with D = B - A or D = B + A.
// When neither has a slot the two open one; when one has, the other joins it (marked reversed
// for a reversed curved match); when both have, nothing changes. The surfaces are taken in the
// order of the cells (first axis slowest) and, within a cell, of its chain (the record linked
// last first).
//
// Search. Walking the cells is cheap for the few surfaces of a frame, but where thousands of
// distinct surfaces share a cell (keys saturate far from the origin) a whole update would
// walk them for every surface. A full update, and an incremental one that enters a large share
// of the surfaces, therefore build a finer index for the update: the linked records hashed by
// their coefficients cut into steps a few times the tolerances, which finds the records a
// surface can match among few others; the matches are then taken in the walk's order, so the
// slots come out the same.

#include "core/private_block.h"
#include "geometry/part_index.h"

#include <array>
#include <cstdint>
#include <span>

class SceneGeometry;

// Brings the surface table up to date after parts were built. Modes: with changed non-empty
// the listed parts (part indices below the part count) and the last appended parts give back
// their slots and are entered again; with no list and appended > 0 the appended parts are
// entered; with neither, every slot is handed out anew and everything is entered again.
// rebuild enters the same parts in the octree first (SceneGeometry::BuildOctree) and then
// matches the entered surfaces: a full update compares each surface with those before it in
// (part, surface) order; an incremental one compares each entered surface first with the
// surfaces of the other parts, then with the entered ones before it. Without rebuild only the
// slots are given back. Throws KVOutOfMemoryException; the table is then consistent, with the
// parts being entered left unshared.
void UpdateSurfaceTable(SceneGeometry& geometry, bool rebuild, std::span<const PartIndex> changed,
                        std::int32_t appended);

class SurfaceTable {
public:
    // An empty table with no slot handed out. Throws KVOutOfMemoryException.
    SurfaceTable();
    SurfaceTable(const SurfaceTable&) = delete;
    SurfaceTable& operator=(const SurfaceTable&) = delete;

    // Forgets every surface and every slot: the container dropped its parts.
    void Reset();

    // Takes the surfaces of part (the last one the table knows, with room for surfaceRoom
    // surfaces) out of the key grids: the container drops it.
    void ForgetPart(PartIndex part, std::int32_t surfaceRoom);

    // Writes, links and matches the surfaces of the listed parts (every part when full) with
    // the current generation; the slots of those parts must be clear.
    // Throws KVOutOfMemoryException before it changes anything but the unlinking of the
    // listed parts.
    void Enter(SceneGeometry& geometry, std::span<const PartIndex> parts, bool full);

    // Surfaces in the key grids.
    std::int32_t LinkedCount() const { return linkedCount; }

    // How Match finds the surfaces it compares: by the update's size (Auto), always by
    // walking the key cells, or always through the finer index. The slots are the same either
    // way; tests and benchmarks compare them.
    enum class MatchSearch { Auto, Walk, Index };
    void SetMatchSearch(MatchSearch search) { matchSearch = search; }

    // Starts an update: the records written from now on carry a new generation.
    void BeginUpdate() { ++generation; }
    // Updates so far.
    std::int32_t Generation() const { return generation; }

    // ---- surface slots ----
    // The table keeps, per slot, how many surfaces hold it and the exclusive or of their
    // positions in the container's slot table (so the last holder is found without a search),
    // and stacks the slots given back for reuse; the container writes the entries.

    // Hands out a slot held by the surfaces at slot table positions positionA and positionB:
    // the last slot given back, else the next never used. Returns 0 when all 32,767 slots are
    // live: a higher number would run into the mark bit.
    std::uint16_t OpenSlot(std::uint32_t positionA, std::uint32_t positionB);
    // The surface at position joins slot, which must be live.
    void JoinSlot(std::uint16_t slot, std::uint32_t position);
    // The surface at position leaves slot; a slot left without holders is given back. Returns
    // the holders left, 0 also when slot is not live (nothing changes then).
    std::uint32_t LeaveSlot(std::uint16_t slot, std::uint32_t position);
    // Forgets every slot: the next one handed out is slot 1.
    void ClearSlots();

    // The surfaces holding slot (0 for a slot not live).
    std::uint32_t SlotHolderCount(std::uint16_t slot) const;
    // The slot table position of the one surface left holding slot (SlotHolderCount 1).
    std::uint32_t LastSlotHolder(std::uint16_t slot) const;
    // The first slot never handed out since the slots were last cleared.
    std::uint16_t NextSlot() const { return nextSlot; }
    // The slots given back, the next to be reused last.
    std::span<const std::uint16_t> FreeSlots() const;

private:
    // A surface's record is split in two: what a walk along a cell's chain reads of every
    // surface it passes (16 bytes, so that long chains stay in cache), and what it reads only
    // of the surfaces it compares.
    struct CellEntry {           // 16 bytes
        std::int32_t next = -1;  // the record after this one in its cell, -1 = none
        std::int32_t part = 0;
        std::int32_t surface = 0;
        std::int32_t generation = 0;  // the update that last wrote the record
    };
    struct Record {                  // 120 bytes
        std::array<double, 10> d{};  // normalised: constant, x, y, z, xx, xy, xz, yy, yz, zz
        double size = 0;             // the part's size measure
        std::array<std::int32_t, 3> keys{};
        std::int32_t prev = -1;  // the record before this one in its cell, -1 = it heads it
        std::uint8_t curved = 0;
        std::uint8_t usable = 0;  // finite and of non-zero norm: the record may be linked
        std::uint8_t linked = 0;  // in its kind's key grid
    };
    // One update's finer index over the linked records (see Search above). Each bucket keeps
    // its records side by side in the walk's order (cell by cell, first axis slowest, and
    // along each cell's chain), with what a search reads of every record it passes.
    struct IndexEntry {           // 32 bytes
        std::uint64_t order = 0;  // the record's cell, then its place in the cell's chain
        std::int32_t record = 0;
        std::int32_t part = 0;
        std::int32_t surface = 0;
        std::int32_t generation = 0;
        std::array<std::uint8_t, 3> cell{};  // the cell's offsets into its kind's grid
        std::uint8_t curved = 0;
        std::uint8_t visible = 0;
        std::uint8_t holdsSlot = 0;  // kept up to date while matching
    };
    struct Candidate {
        std::uint64_t order = 0;
        std::int32_t record = 0;
        std::uint8_t reversed = 0;
    };
    // A full update matches surfaces in (part, surface) order against those before them, so
    // the index also keeps the entries matched so far: per run of a bucket (its entries of one
    // kind and cell) a stack of them, the last matched on top, which is the walk's order
    // within a cell; and per bucket a list of those among them that hold no slot. A surface
    // then reads the list and, down each stack, only as far as the first match that holds a
    // slot, instead of its whole bucket.
    struct MatchIndex {
        PrivateBlockPtr<std::int32_t> starts;     // per bucket, its first entry; the end after
        PrivateBlockPtr<std::int32_t> cursor;     // per bucket, where the next entry goes
        PrivateBlockPtr<IndexEntry> entries;      // the linked records, bucket after bucket
        PrivateBlockPtr<std::int32_t> entryOf;    // per record, its entry
        PrivateBlockPtr<Candidate> found;         // room for one surface's matches
        PrivateBlockPtr<std::int32_t> runStarts;  // per bucket, its first run; the end after
        PrivateBlockPtr<std::int32_t> runFirst;   // per run, its first entry
        PrivateBlockPtr<std::int32_t> runOf;      // per entry, its run
        PrivateBlockPtr<std::int32_t> stackTop;   // per run, the entry matched last, -1 none
        PrivateBlockPtr<std::int32_t> below;      // per entry, the next down its stack
        PrivateBlockPtr<std::int32_t> freeFirst;  // per bucket, its first matched entry without
                                                  // a slot, -1 none
        PrivateBlockPtr<std::int32_t> freeNext;   // per entry, the next in that list
        PrivateBlockPtr<std::int32_t> freePrev;   // per entry, the one before, -1 first
        std::uint64_t mask = 0;                   // buckets - 1
    };
    struct KeyGrid {
        PrivateBlockPtr<std::int32_t> heads;   // the first record of each cell, -1 = none
        std::array<std::int32_t, 3> origin{};  // the key of the first cell on each axis
        std::array<std::int32_t, 3> dims{};    // cells on each axis; 0 while there is no grid
    };

    void Sync(SceneGeometry& geometry);
    std::int32_t SurfacesInUse(const SceneGeometry& geometry, std::int32_t part) const;
    void WriteRecord(std::int32_t index, const SceneGeometry& geometry, std::int32_t part,
                     std::int32_t surface);
    void ResizeGrid(KeyGrid& grid, const std::array<std::int32_t, 6>& bounds, bool exact);
    std::size_t CellOf(const KeyGrid& grid, const std::array<std::int32_t, 3>& keys) const;
    void Link(std::int32_t index);
    void Unlink(std::int32_t index);
    void UnlinkPart(std::int32_t part, std::int32_t surfaceRoom);
    std::array<std::array<std::int32_t, 2>, 3> CellsAround(const Record& a) const;
    void Match(SceneGeometry& geometry, std::int32_t index, std::int32_t pass);
    void AllocateMatchIndex(MatchIndex& index, std::int32_t linkedRecords) const;
    void BuildMatchIndex(SceneGeometry& geometry, MatchIndex& index) const;
    void MatchIndexed(SceneGeometry& geometry, std::int32_t index, std::int32_t pass,
                      MatchIndex& matchIndex);
    static bool Eligible(const CellEntry& at, std::int32_t part, std::int32_t surface,
                         std::int32_t generation, std::int32_t pass);

    PrivateBlockPtr<Record> records;     // every part's surfaces in part order
    PrivateBlockPtr<CellEntry> entries;  // their chain entries, at the same indexes
    std::int32_t recordCapacity = 0;
    PrivateBlockPtr<std::int32_t> firstRecord;  // per part, its first record
    std::int32_t firstCapacity = 0;
    std::int32_t knownParts = 0;   // parts whose first record is set
    std::array<KeyGrid, 2> grids;  // planes, curved surfaces
    std::int32_t linkedCount = 0;
    std::int32_t generation = 0;  // updates so far
    MatchSearch matchSearch = MatchSearch::Auto;

    PrivateBlockPtr<std::uint16_t> freeSlots;      // 65,536 entries, freeSlotCount in use
    PrivateBlockPtr<std::uint32_t> slotRefCounts;  // 65,536 entries; entry 0 stays 0
    PrivateBlockPtr<std::uint32_t> slotHolders;    // per slot, its holders' positions xor-ed
    std::int32_t freeSlotCount = 0;
    std::uint16_t nextSlot = 1;  // the first slot never handed out
};
