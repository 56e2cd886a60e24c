#include "geometry/surface_table.h"

#include "core/check.h"
#include "core/private_heap.h"
#include "geometry/part_octree.h"
#include "geometry/scene_geometry.h"
#include "geometry/scene_geometry_internal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Keys: 40 v / (|v| + c), c per kind; keys lie in [KeyLow, KeyHigh).
constexpr double KeyRange = 40.0;
constexpr double CurvedKeySoftness = 2.5;
constexpr double PlaneKeySoftness = 5.0;
constexpr std::int32_t KeyLow = -41;
constexpr std::int32_t KeyHigh = 41;

// Matching tolerances on the normalised coefficients.
constexpr double QuadraticTolerance = 9e-6;     // curved: the quadratic block, squared
constexpr double CurvedLinearTolerance = 1e-6;  // curved: the linear part, squared
constexpr double PlaneLinearTolerance = 9e-6;   // planes: the normal, squared
constexpr double ConstantTolerance = 0.001;     // the constant (curved: times the size)
constexpr double SizeFloor = 0.01;

enum class Coincidence { None, Same, Reversed };

// The unrounded key of normalised coefficients d on axis (0..2).
double KeyValue(const std::array<double, 10>& d, bool curved, std::size_t axis) {
    const double v = (curved ? d[4] + d[7] + d[9] : d[0]) * d[1 + axis];
    if (std::isinf(v)) return std::copysign(KeyRange, v);
    return KeyRange * v / (std::abs(v) + (curved ? CurvedKeySoftness : PlaneKeySoftness));
}

}  // namespace

// ---- bookkeeping ----

// The slot arrays are large and a scene uses the first few slots: their pages are zero-filled
// as they are touched.
SurfaceTable::SurfaceTable()
    : freeSlots(PrivateAllocBlockOnTouch<std::uint16_t>(SurfaceSlotEntries)),
      slotRefCounts(PrivateAllocBlockOnTouch<std::uint32_t>(SurfaceSlotEntries)),
      slotHolders(PrivateAllocBlockOnTouch<std::uint32_t>(SurfaceSlotEntries)) {}

void SurfaceTable::Reset() {
    ClearSlots();
    records.reset();
    entries.reset();
    recordCapacity = 0;
    firstRecord.reset();
    firstCapacity = 0;
    knownParts = 0;
    for (KeyGrid& grid : grids) grid = KeyGrid{};
    linkedCount = 0;
}

// ---- surface slots ----

std::uint16_t SurfaceTable::OpenSlot(std::uint32_t positionA, std::uint32_t positionB) {
    std::uint16_t slot = 0;
    if (freeSlotCount > 0) {
        slot = freeSlots.get()[--freeSlotCount];
    } else if (nextSlot <= SurfaceSlotMask) {
        slot = nextSlot++;
    } else {
        return 0;
    }
    slotRefCounts.get()[slot] = 2;
    slotHolders.get()[slot] = positionA ^ positionB;
    return slot;
}

void SurfaceTable::JoinSlot(std::uint16_t slot, std::uint32_t position) {
    ORBELLE_CHECK(slot != 0 && slot < nextSlot && slotRefCounts.get()[slot] >= 2);
    ++slotRefCounts.get()[slot];
    slotHolders.get()[slot] ^= position;
}

std::uint32_t SurfaceTable::LeaveSlot(std::uint16_t slot, std::uint32_t position) {
    if (slot == 0 || slot >= nextSlot || slotRefCounts.get()[slot] == 0) return 0;
    slotHolders.get()[slot] ^= position;
    const std::uint32_t count = --slotRefCounts.get()[slot];
    if (count == 0) {
        ORBELLE_CHECK(freeSlotCount < static_cast<std::int32_t>(SurfaceSlotEntries));
        freeSlots.get()[freeSlotCount++] = slot;
    }
    return count;
}

void SurfaceTable::ClearSlots() {
    std::fill_n(slotRefCounts.get(), nextSlot, 0u);
    std::fill_n(slotHolders.get(), nextSlot, 0u);
    nextSlot = 1;
    freeSlotCount = 0;
}

std::uint32_t SurfaceTable::SlotHolderCount(std::uint16_t slot) const {
    return slotRefCounts.get()[slot & SurfaceSlotMask];
}

std::uint32_t SurfaceTable::LastSlotHolder(std::uint16_t slot) const {
    ORBELLE_DCHECK(SlotHolderCount(slot) == 1);
    return slotHolders.get()[slot & SurfaceSlotMask];
}

std::span<const std::uint16_t> SurfaceTable::FreeSlots() const {
    return {freeSlots.get(), static_cast<std::size_t>(freeSlotCount)};
}

// Sets the first record of every part the table does not know yet and makes room for the
// records of all parts; throws KVOutOfMemoryException before anything changes.
void SurfaceTable::Sync(SceneGeometry& geometry) {
    const std::int32_t count = geometry.PartCount();
    knownParts = std::min(knownParts, count);
    std::int64_t total = 0;
    if (knownParts > 0) {
        total = firstRecord.get()[knownParts - 1] + geometry.Part(knownParts - 1)->surfaceRoom;
    }
    const std::int64_t known = total;
    for (std::int32_t i = knownParts; i < count; ++i) total += geometry.Part(i)->surfaceRoom;
    ORBELLE_CHECK(total <= INT32_MAX);

    const auto grow = [](auto& block, std::int32_t& capacity, std::int64_t needed) {
        if (needed <= capacity) return;
        const std::int64_t next = std::max(needed, std::int64_t{capacity} + capacity / 5);
        GrowArray(block, static_cast<std::size_t>(capacity), static_cast<std::size_t>(next));
        capacity = static_cast<std::int32_t>(next);
    };
    std::int32_t entryCapacity = recordCapacity;
    grow(entries, entryCapacity, total);
    grow(records, recordCapacity, total);
    grow(firstRecord, firstCapacity, count);

    total = known;
    for (std::int32_t i = knownParts; i < count; ++i) {
        firstRecord.get()[i] = static_cast<std::int32_t>(total);
        total += geometry.Part(i)->surfaceRoom;
    }
    knownParts = count;
}

std::int32_t SurfaceTable::SurfacesInUse(const SceneGeometry& geometry, std::int32_t part) const {
    const PartRenderRecord& record = *geometry.Part(part);
    return std::clamp(record.surfaceCount, 0, std::min(record.surfaceRoom, SlotRowEntries));
}

void SurfaceTable::WriteRecord(std::int32_t index, const SceneGeometry& geometry, std::int32_t part,
                               std::int32_t surface) {
    Record& record = records.get()[index];
    ORBELLE_DCHECK(record.linked == 0);
    const PartRenderRecord& source = *geometry.Part(part);
    const std::array<double, 16>& m = source.Surfaces()[static_cast<std::size_t>(surface)].m;
    entries.get()[index] = CellEntry{.part = part, .surface = surface, .generation = generation};
    record = Record{};
    const std::array<double, 10> coefficients{m[0], m[1], m[2],  m[3],  m[5],
                                              m[6], m[7], m[10], m[11], m[15]};
    record.curved = coefficients[4] != 0 || coefficients[5] != 0 || coefficients[6] != 0 ||
                    coefficients[7] != 0 || coefficients[8] != 0 || coefficients[9] != 0;
    const double norm = record.curved ? std::sqrt(m[5] * m[5] + m[10] * m[10] + m[15] * m[15] +
                                                  2 * (m[6] * m[6] + m[7] * m[7] + m[11] * m[11]))
                                      : std::sqrt(m[1] * m[1] + m[2] * m[2] + m[3] * m[3]);
    bool finite = norm > 0 && std::isfinite(norm);
    for (std::size_t i = 0; i < 10; ++i) {
        record.d[i] = coefficients[i] / norm;
        finite = finite && std::isfinite(record.d[i]);
    }
    const std::array<double, 16>& proxy = source.collision.form.m;
    record.size = std::sqrt(proxy[7] * proxy[7] + proxy[11] * proxy[11] + proxy[15] * proxy[15]);
    record.usable = finite;
    if (!finite) return;
    for (std::size_t a = 0; a < 3; ++a) {
        record.keys[a] =
            std::clamp(GridFloor(KeyValue(record.d, record.curved, a)), KeyLow, KeyHigh - 1);
    }
}

// ---- key grids ----

std::size_t SurfaceTable::CellOf(const KeyGrid& grid,
                                 const std::array<std::int32_t, 3>& keys) const {
    const auto at = [&](std::size_t a) {
        const std::int32_t offset = keys[a] - grid.origin[a];
        ORBELLE_DCHECK(offset >= 0 && offset < grid.dims[a]);
        return static_cast<std::size_t>(offset);
    };
    return (at(0) * static_cast<std::size_t>(grid.dims[1]) + at(1)) *
               static_cast<std::size_t>(grid.dims[2]) +
           at(2);
}

// Makes grid cover bounds (key minimum and exclusive maximum per axis; empty when a minimum
// is not below its maximum): exactly, or by growing the grid a quarter beyond on each side
// that falls short, keeping every cell.
void SurfaceTable::ResizeGrid(KeyGrid& grid, const std::array<std::int32_t, 6>& bounds,
                              bool exact) {
    if (bounds[0] >= bounds[1]) {
        if (exact) grid = KeyGrid{};
        return;
    }
    KeyGrid next;
    for (std::size_t a = 0; a < 3; ++a) {
        std::int32_t low = bounds[2 * a];
        std::int32_t high = bounds[2 * a + 1];
        if (!exact && grid.dims[0] != 0) {
            const std::int32_t oldLow = grid.origin[a];
            const std::int32_t oldHigh = grid.origin[a] + grid.dims[a];
            const std::int32_t quarter = grid.dims[a] / 4;
            low = low < oldLow ? std::max(low - quarter, KeyLow) : oldLow;
            high = high > oldHigh ? std::min(high + quarter, KeyHigh) : oldHigh;
        }
        next.origin[a] = low;
        next.dims[a] = high - low;
    }
    // A grid of the same extent is kept (a full update has emptied its cells already).
    if (next.origin == grid.origin && next.dims == grid.dims) return;
    const std::size_t cells = static_cast<std::size_t>(next.dims[0]) *
                              static_cast<std::size_t>(next.dims[1]) *
                              static_cast<std::size_t>(next.dims[2]);
    next.heads = NewArray<std::int32_t>(cells);
    std::fill_n(next.heads.get(), cells, -1);
    if (!exact && grid.dims[0] != 0) {
        std::array<std::int32_t, 3> keys{};
        for (keys[0] = grid.origin[0]; keys[0] < grid.origin[0] + grid.dims[0]; ++keys[0]) {
            for (keys[1] = grid.origin[1]; keys[1] < grid.origin[1] + grid.dims[1]; ++keys[1]) {
                for (keys[2] = grid.origin[2]; keys[2] < grid.origin[2] + grid.dims[2]; ++keys[2]) {
                    next.heads.get()[CellOf(next, keys)] = grid.heads.get()[CellOf(grid, keys)];
                }
            }
        }
    }
    grid = std::move(next);
}

void SurfaceTable::Link(std::int32_t index) {
    Record& record = records.get()[index];
    if (!record.usable || record.linked != 0) return;
    KeyGrid& grid = grids[record.curved];
    std::int32_t& head = grid.heads.get()[CellOf(grid, record.keys)];
    record.prev = -1;
    entries.get()[index].next = head;
    if (head >= 0) records.get()[head].prev = index;
    head = index;
    record.linked = 1;
    ++linkedCount;
}

void SurfaceTable::Unlink(std::int32_t index) {
    Record& record = records.get()[index];
    if (record.linked == 0) return;
    KeyGrid& grid = grids[record.curved];
    const std::int32_t next = entries.get()[index].next;
    if (record.prev >= 0) {
        entries.get()[record.prev].next = next;
    } else {
        grid.heads.get()[CellOf(grid, record.keys)] = next;
    }
    if (next >= 0) records.get()[next].prev = record.prev;
    record.linked = 0;
    --linkedCount;
}

void SurfaceTable::UnlinkPart(std::int32_t part, std::int32_t surfaceRoom) {
    if (part >= knownParts) return;
    const std::int32_t first = firstRecord.get()[part];
    for (std::int32_t s = 0; s < std::min(surfaceRoom, SlotRowEntries); ++s) Unlink(first + s);
}

void SurfaceTable::ForgetPart(PartIndex part, std::int32_t surfaceRoom) {
    UnlinkPart(part, surfaceRoom);
    knownParts = std::min(knownParts, part);
}

// ---- matching ----

namespace {

// How b lies to a: D = B - A, then D = B + A, against the tolerances of a's kind.
template <typename R>
Coincidence Compare(const R& a, const R& b) {
    const auto close = [&](double sign) {
        std::array<double, 10> d{};
        for (std::size_t i = 0; i < 10; ++i) d[i] = b.d[i] + sign * a.d[i];
        const double linear = d[1] * d[1] + d[2] * d[2] + d[3] * d[3];
        if (a.curved == 0)
            return linear < PlaneLinearTolerance && std::abs(d[0]) < ConstantTolerance;
        const double quadratic =
            d[4] * d[4] + d[7] * d[7] + d[9] * d[9] + 2 * (d[5] * d[5] + d[6] * d[6] + d[8] * d[8]);
        const double constant = ConstantTolerance * std::fmax(SizeFloor, std::fmax(a.size, b.size));
        return quadratic < QuadraticTolerance && linear < CurvedLinearTolerance &&
               std::abs(d[0]) < constant;
    };
    if (close(-1.0)) return Coincidence::Same;
    if (close(1.0)) return a.curved != 0 ? Coincidence::Reversed : Coincidence::Same;
    return Coincidence::None;
}

}  // namespace

namespace {

std::uint16_t SlotOf(SceneGeometry& geometry, std::int32_t part, std::int32_t surface) {
    return static_cast<std::uint16_t>(geometry.SlotRow(part)[static_cast<std::size_t>(surface)] &
                                      SurfaceSlotMask);
}

// Gives two coinciding surfaces (a the one being matched) one slot: when neither has a slot
// the two open one, when one has, the other joins it; when both have, nothing changes.
void ShareSlot(SceneGeometry& geometry, std::int32_t partA, std::int32_t surfaceA,
               std::int32_t partB, std::int32_t surfaceB, bool reversed) {
    const std::uint16_t slotA = SlotOf(geometry, partA, surfaceA);
    const std::uint16_t slotB = SlotOf(geometry, partB, surfaceB);
    if (slotA == 0 && slotB == 0) {
        geometry.OpenSurfaceSlot(partB, surfaceB, partA, surfaceA, reversed);
    } else if (slotA == 0) {
        geometry.JoinSurfaceSlot(partA, surfaceA, slotB, reversed);
    } else if (slotB == 0) {
        geometry.JoinSurfaceSlot(partB, surfaceB, slotA, reversed);
    }
}

// The finer index hashes some coefficients of each record, cut into steps of IndexSteps times
// how far a match may differ in them (widened a little for rounding), so that every record a
// surface can match lies within one step either way of the surface's values.
constexpr double IndexSteps = 16.0;
constexpr double ReachMargin = 1.01;
constexpr std::size_t MaxIndexAxes = 6;

struct IndexAxes {
    std::array<std::size_t, MaxIndexAxes> coefficient{};
    std::array<double, MaxIndexAxes> reach{};  // a match differs by less than this
    std::size_t count = 0;
};

// A plane: its constant and normal. A curved surface: its linear part and the diagonal of its
// quadratic block (its constant's tolerance grows with the part's size, so it is not hashed).
const IndexAxes& AxesOf(bool curved) {
    static const std::array<IndexAxes, 2> axes = [] {
        const double normal = ReachMargin * std::sqrt(PlaneLinearTolerance);
        const double linear = ReachMargin * std::sqrt(CurvedLinearTolerance);
        const double quadratic = ReachMargin * std::sqrt(QuadraticTolerance);
        return std::array<IndexAxes, 2>{
            IndexAxes{{0, 1, 2, 3}, {ReachMargin * ConstantTolerance, normal, normal, normal}, 4},
            IndexAxes{
                {1, 2, 3, 4, 7, 9}, {linear, linear, linear, quadratic, quadratic, quadratic}, 6}};
    }();
    return axes[curved ? 1 : 0];
}

// The steps are centred on zero: a coefficient of zero, which every surface of a part along
// the axes has several of, lies within one step however it is reached, instead of on the
// boundary of two (each such coefficient would double the buckets a search reads).
std::int64_t StepOf(double value, double reach) {
    const double step = std::floor(value / (IndexSteps * reach) + 0.5);
    return static_cast<std::int64_t>(std::clamp(step, -0x1p62, 0x1p62));
}

std::uint64_t HashSteps(bool curved, const std::array<std::int64_t, MaxIndexAxes>& steps,
                        std::size_t count) {
    constexpr std::uint64_t Multiplier = 0x9E3779B97F4A7C15ull;
    std::uint64_t hash = curved ? 0x2545F4914F6CDD1Dull : 0x6A09E667F3BCC909ull;
    for (std::size_t i = 0; i < count; ++i) {
        hash = (hash ^ static_cast<std::uint64_t>(steps[i])) * Multiplier;
        hash ^= hash >> 29;
    }
    return hash;
}

}  // namespace

// Whether the walk of pass (see Match) takes the record of (part, surface), written by update
// generation, for at: pass 0 the records before it in (part, surface) order, pass 1 those of
// an earlier update, pass 2 those of this update before it.
bool SurfaceTable::Eligible(const CellEntry& at, std::int32_t part, std::int32_t surface,
                            std::int32_t generation, std::int32_t pass) {
    const bool earlier = generation < at.generation;
    const bool before = part < at.part || (part == at.part && surface < at.surface);
    return !((pass == 1 && !earlier) || (pass == 2 && earlier) || (pass != 1 && !before));
}

// The cells around a record's key values on each axis, as offsets into its kind's grid: the
// cells r - 1 and r for its rounded key value r, kept inside the grid (the same cell twice
// when only one is inside).
std::array<std::array<std::int32_t, 2>, 3> SurfaceTable::CellsAround(const Record& a) const {
    const KeyGrid& grid = grids[a.curved];
    std::array<std::array<std::int32_t, 2>, 3> around{};
    for (std::size_t axis = 0; axis < 3; ++axis) {
        const auto r = static_cast<std::int32_t>(std::round(KeyValue(a.d, a.curved, axis))) -
                       grid.origin[axis];
        around[axis] = {std::clamp(r - 1, 0, grid.dims[axis] - 1),
                        std::clamp(r, 0, grid.dims[axis] - 1)};
    }
    return around;
}

// Compares record index (a surface of a visible part) with the records of visible parts in
// the cells around its key values, walking the cells' chains.
void SurfaceTable::Match(SceneGeometry& geometry, std::int32_t index, std::int32_t pass) {
    const Record& a = records.get()[index];
    const CellEntry& at = entries.get()[index];
    if (a.linked == 0) return;
    const KeyGrid& grid = grids[a.curved];
    const std::array<std::array<std::int32_t, 2>, 3> around = CellsAround(a);
    for (std::size_t i = 0; i < 2; ++i) {
        if (i == 1 && around[0][1] == around[0][0]) break;
        for (std::size_t j = 0; j < 2; ++j) {
            if (j == 1 && around[1][1] == around[1][0]) break;
            for (std::size_t k = 0; k < 2; ++k) {
                if (k == 1 && around[2][1] == around[2][0]) break;
                const std::size_t cell = (static_cast<std::size_t>(around[0][i]) *
                                              static_cast<std::size_t>(grid.dims[1]) +
                                          static_cast<std::size_t>(around[1][j])) *
                                             static_cast<std::size_t>(grid.dims[2]) +
                                         static_cast<std::size_t>(around[2][k]);
                for (std::int32_t b = grid.heads.get()[cell]; b >= 0; b = entries.get()[b].next) {
                    const CellEntry& other = entries.get()[b];
                    if (!Eligible(at, other.part, other.surface, other.generation, pass)) {
                        continue;
                    }
                    // Two surfaces that both hold slots change nothing whether they match or
                    // not; in a large group of coplanar surfaces that is nearly every pair.
                    if (SlotOf(geometry, at.part, at.surface) != 0 &&
                        SlotOf(geometry, other.part, other.surface) != 0) {
                        continue;
                    }
                    if (geometry.Part(other.part)->look.visible == 0) continue;
                    const Coincidence how = Compare(a, records.get()[b]);
                    if (how == Coincidence::None) continue;
                    ShareSlot(geometry, at.part, at.surface, other.part, other.surface,
                              how == Coincidence::Reversed);
                }
            }
        }
    }
}

// Makes room for a finer index over linkedRecords records.
void SurfaceTable::AllocateMatchIndex(MatchIndex& index, std::int32_t linkedRecords) const {
    std::uint64_t buckets = 16;
    while (buckets < 2 * static_cast<std::uint64_t>(linkedRecords)) buckets *= 2;
    const auto room = static_cast<std::size_t>(std::max(linkedRecords, 1));
    index.starts = NewArray<std::int32_t>(buckets + 1);
    index.cursor = NewArray<std::int32_t>(buckets);
    index.entries = NewArray<IndexEntry>(room);
    index.entryOf = NewArray<std::int32_t>(static_cast<std::size_t>(recordCapacity));
    index.found = NewArray<Candidate>(room);
    index.runStarts = NewArray<std::int32_t>(buckets + 1);
    for (PrivateBlockPtr<std::int32_t>* array : {&index.runFirst, &index.runOf, &index.stackTop,
                                                 &index.below, &index.freeNext, &index.freePrev}) {
        *array = NewArray<std::int32_t>(room);
    }
    index.freeFirst = NewArray<std::int32_t>(buckets);
    index.mask = buckets - 1;
}

// Enters every linked record in the index, bucket by bucket in the walk's order.
void SurfaceTable::BuildMatchIndex(SceneGeometry& geometry, MatchIndex& index) const {
    const std::size_t buckets = index.mask + 1;
    const auto bucketOf = [&](const Record& record) {
        const IndexAxes& axes = AxesOf(record.curved != 0);
        std::array<std::int64_t, MaxIndexAxes> steps{};
        for (std::size_t i = 0; i < axes.count; ++i) {
            steps[i] = StepOf(record.d[axes.coefficient[i]], axes.reach[i]);
        }
        return static_cast<std::size_t>(HashSteps(record.curved != 0, steps, axes.count) &
                                        index.mask);
    };
    // Every record in the walk's order: kind, cell, then the cell's chain.
    const auto forEachLinked = [&](auto&& fn) {
        for (const KeyGrid& grid : grids) {
            const std::size_t cells = static_cast<std::size_t>(grid.dims[0]) *
                                      static_cast<std::size_t>(grid.dims[1]) *
                                      static_cast<std::size_t>(grid.dims[2]);
            for (std::size_t cell = 0; cell < cells; ++cell) {
                std::uint32_t place = 0;
                for (std::int32_t r = grid.heads.get()[cell]; r >= 0; r = entries.get()[r].next) {
                    fn(r, std::uint64_t{cell} << 32 | place++);
                }
            }
        }
    };
    std::fill_n(index.starts.get(), buckets + 1, 0);
    forEachLinked([&](std::int32_t r, std::uint64_t) {
        const std::size_t bucket = bucketOf(records.get()[r]);
        index.entryOf.get()[r] = static_cast<std::int32_t>(bucket);
        ++index.starts.get()[bucket + 1];
    });
    for (std::size_t b = 0; b < buckets; ++b) {
        index.starts.get()[b + 1] += index.starts.get()[b];
        index.cursor.get()[b] = index.starts.get()[b];
    }
    forEachLinked([&](std::int32_t r, std::uint64_t order) {
        const Record& record = records.get()[r];
        const CellEntry& entry = entries.get()[r];
        const KeyGrid& grid = grids[record.curved];
        const std::int32_t at = index.cursor.get()[index.entryOf.get()[r]]++;
        index.entryOf.get()[r] = at;
        IndexEntry& out = index.entries.get()[at];
        out = IndexEntry{.order = order,
                         .record = r,
                         .part = entry.part,
                         .surface = entry.surface,
                         .generation = entry.generation,
                         .curved = record.curved,
                         .visible = geometry.Part(entry.part)->look.visible != 0,
                         .holdsSlot = SlotOf(geometry, entry.part, entry.surface) != 0};
        for (std::size_t a = 0; a < 3; ++a) {
            out.cell[a] = static_cast<std::uint8_t>(record.keys[a] - grid.origin[a]);
        }
    });
    // Runs: the entries of one kind and cell in a bucket lie together.
    std::int32_t runs = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        index.runStarts.get()[b] = runs;
        for (std::int32_t e = index.starts.get()[b]; e < index.starts.get()[b + 1]; ++e) {
            const IndexEntry& entry = index.entries.get()[e];
            const IndexEntry* prior = e > index.starts.get()[b] ? &entry - 1 : nullptr;
            if (prior == nullptr || prior->curved != entry.curved ||
                prior->order >> 32 != entry.order >> 32) {
                index.runFirst.get()[runs] = e;
                index.stackTop.get()[runs] = -1;
                ++runs;
            }
            index.runOf.get()[e] = runs - 1;
        }
    }
    index.runStarts.get()[buckets] = runs;
    std::fill_n(index.freeFirst.get(), buckets, -1);
}

// Match through the finer index: the records that coincide with record index and that the
// walk would take are gathered, put in the walk's order and shared with as the walk shares.
void SurfaceTable::MatchIndexed(SceneGeometry& geometry, std::int32_t index, std::int32_t pass,
                                MatchIndex& matchIndex) {
    const Record& a = records.get()[index];
    const CellEntry& at = entries.get()[index];
    if (a.linked == 0) return;
    const std::array<std::array<std::int32_t, 2>, 3> around = CellsAround(a);
    const auto isAround = [&](const IndexEntry& e) {
        for (std::size_t axis = 0; axis < 3; ++axis) {
            if (e.cell[axis] != around[axis][0] && e.cell[axis] != around[axis][1]) return false;
        }
        return true;
    };

    // The buckets within a step of the surface's values and of their negatives.
    const IndexAxes& axes = AxesOf(a.curved != 0);
    std::array<std::uint64_t, 2 << MaxIndexAxes> buckets{};
    std::size_t bucketCount = 0;
    for (const double sign : {1.0, -1.0}) {
        // Each axis gives its low step, and its high one where the reach crosses into the
        // next step: the buckets are the combinations of those (most axes give one step).
        std::array<std::int64_t, MaxIndexAxes> low{};
        std::array<std::int64_t, MaxIndexAxes> high{};
        std::array<std::size_t, MaxIndexAxes> crossing{};
        std::size_t crossingCount = 0;
        for (std::size_t i = 0; i < axes.count; ++i) {
            const double value = sign * a.d[axes.coefficient[i]];
            low[i] = StepOf(value - axes.reach[i], axes.reach[i]);
            high[i] = StepOf(value + axes.reach[i], axes.reach[i]);
            if (high[i] != low[i]) crossing[crossingCount++] = i;
        }
        for (std::uint32_t pick = 0; pick < (1u << crossingCount); ++pick) {
            std::array<std::int64_t, MaxIndexAxes> steps = low;
            for (std::size_t j = 0; j < crossingCount; ++j) {
                if (((pick >> j) & 1u) != 0) steps[crossing[j]] = high[crossing[j]];
            }
            buckets[bucketCount++] = HashSteps(a.curved != 0, steps, axes.count) & matchIndex.mask;
        }
    }
    std::sort(buckets.begin(), buckets.begin() + static_cast<std::ptrdiff_t>(bucketCount));
    bucketCount = static_cast<std::size_t>(
        std::unique(buckets.begin(), buckets.begin() + static_cast<std::ptrdiff_t>(bucketCount)) -
        buckets.begin());

    // Slots are only ever taken here, never given back. So once the surface holds a slot,
    // records that hold one change nothing; and of the records that already hold a slot only
    // the first the walk meets can matter: after it the surface holds a slot either way.
    IndexEntry* indexEntries = matchIndex.entries.get();
    const std::int32_t self = matchIndex.entryOf.get()[index];
    const bool holdsSlot = indexEntries[self].holdsSlot != 0;
    Candidate* found = matchIndex.found.get();
    std::size_t foundCount = 0;
    constexpr std::uint64_t None = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t firstHolder = None;
    std::size_t firstHolderAt = 0;
    // Takes other when the walk would and it matches; true when it was taken.
    const auto consider = [&](const IndexEntry& other) {
        if (other.holdsSlot != 0 && (holdsSlot || other.order > firstHolder)) return false;
        if (other.curved != a.curved || other.visible == 0 ||
            !Eligible(at, other.part, other.surface, other.generation, pass) || !isAround(other)) {
            return false;
        }
        const Coincidence how = Compare(a, records.get()[other.record]);
        if (how == Coincidence::None) return false;
        const Candidate candidate{
            .order = other.order,
            .record = other.record,
            .reversed = static_cast<std::uint8_t>(how == Coincidence::Reversed)};
        if (other.holdsSlot == 0) {
            found[foundCount++] = candidate;
            return true;
        }
        if (firstHolder == None) firstHolderAt = foundCount++;
        found[firstHolderAt] = candidate;  // an earlier holder replaces the one kept
        firstHolder = other.order;
        return true;
    };
    for (std::size_t n = 0; n < bucketCount; ++n) {
        const std::size_t bucket = buckets[n];
        if (pass != 0) {
            const std::int32_t end = matchIndex.starts.get()[bucket + 1];
            for (std::int32_t e = matchIndex.starts.get()[bucket]; e < end; ++e) {
                consider(indexEntries[e]);
            }
            continue;
        }
        // A full update: only the entries matched before this one are eligible.
        for (std::int32_t e = matchIndex.freeFirst.get()[bucket]; e >= 0;
             e = matchIndex.freeNext.get()[e]) {
            consider(indexEntries[e]);
        }
        if (holdsSlot) continue;
        for (std::int32_t run = matchIndex.runStarts.get()[bucket];
             run < matchIndex.runStarts.get()[bucket + 1]; ++run) {
            const IndexEntry& first = indexEntries[matchIndex.runFirst.get()[run]];
            if (first.curved != a.curved || !isAround(first)) continue;
            for (std::int32_t e = matchIndex.stackTop.get()[run]; e >= 0;
                 e = matchIndex.below.get()[e]) {
                const IndexEntry& other = indexEntries[e];
                if (other.order > firstHolder) break;
                if (other.holdsSlot != 0 && consider(other)) break;
            }
        }
    }
    std::sort(found, found + foundCount,
              [](const Candidate& x, const Candidate& y) { return x.order < y.order; });

    // The slots as they are now; in a full update this entry joins those matched.
    const auto bucketOfEntry = [&](std::int32_t e) {
        std::size_t low = 0;
        std::size_t high = matchIndex.mask + 1;
        while (high - low > 1) {
            const std::size_t mid = (low + high) / 2;
            (matchIndex.starts.get()[mid] <= e ? low : high) = mid;
        }
        return low;
    };
    const auto leaveFree = [&](std::int32_t e) {
        const std::int32_t prev = matchIndex.freePrev.get()[e];
        const std::int32_t next = matchIndex.freeNext.get()[e];
        (prev >= 0 ? matchIndex.freeNext.get()[prev]
                   : matchIndex.freeFirst.get()[bucketOfEntry(e)]) = next;
        if (next >= 0) matchIndex.freePrev.get()[next] = prev;
    };
    for (std::size_t n = 0; n < foundCount; ++n) {
        const CellEntry& other = entries.get()[found[n].record];
        ShareSlot(geometry, at.part, at.surface, other.part, other.surface, found[n].reversed != 0);
        const std::int32_t e = matchIndex.entryOf.get()[found[n].record];
        if (indexEntries[e].holdsSlot == 0 && SlotOf(geometry, other.part, other.surface) != 0) {
            indexEntries[e].holdsSlot = 1;
            if (pass == 0) leaveFree(e);
        }
    }
    indexEntries[self].holdsSlot = SlotOf(geometry, at.part, at.surface) != 0;
    if (pass == 0) {
        const std::int32_t run = matchIndex.runOf.get()[self];
        matchIndex.below.get()[self] = matchIndex.stackTop.get()[run];
        matchIndex.stackTop.get()[run] = self;
        if (indexEntries[self].holdsSlot == 0) {
            std::int32_t& first = matchIndex.freeFirst.get()[bucketOfEntry(self)];
            matchIndex.freeNext.get()[self] = first;
            matchIndex.freePrev.get()[self] = -1;
            if (first >= 0) matchIndex.freePrev.get()[first] = self;
            first = self;
        }
    }
}

void SurfaceTable::Enter(SceneGeometry& geometry, std::span<const PartIndex> parts, bool full) {
    Sync(geometry);
    const auto forEachPart = [&](auto&& fn) {
        if (full) {
            for (std::int32_t p = 0; p < geometry.PartCount(); ++p) fn(p);
        } else {
            for (std::int32_t p : parts) fn(p);
        }
    };

    // Out of the grids first, so that an exhausted heap below leaves these parts unlinked.
    if (full) {
        for (std::int32_t r = 0; r < recordCapacity; ++r) records.get()[r].linked = 0;
        for (KeyGrid& grid : grids) {
            const std::size_t cells = static_cast<std::size_t>(grid.dims[0]) *
                                      static_cast<std::size_t>(grid.dims[1]) *
                                      static_cast<std::size_t>(grid.dims[2]);
            std::fill_n(grid.heads.get(), cells, -1);
        }
        linkedCount = 0;
    } else {
        for (std::int32_t p : parts) UnlinkPart(p, geometry.Part(p)->surfaceRoom);
    }

    // New records, and the keys each kind's grid must cover.
    std::array<std::array<std::int32_t, 6>, 2> bounds{};
    for (auto& b : bounds) b = {KeyHigh, KeyLow, KeyHigh, KeyLow, KeyHigh, KeyLow};
    forEachPart([&](std::int32_t p) {
        for (std::int32_t s = 0; s < SurfacesInUse(geometry, p); ++s) {
            const std::int32_t index = firstRecord.get()[p] + s;
            WriteRecord(index, geometry, p, s);
            const Record& record = records.get()[index];
            if (record.usable == 0) continue;
            std::array<std::int32_t, 6>& b = bounds[record.curved];
            for (std::size_t a = 0; a < 3; ++a) {
                b[2 * a] = std::min(b[2 * a], record.keys[a]);
                b[2 * a + 1] = std::max(b[2 * a + 1], record.keys[a] + 1);
            }
        }
    });
    ResizeGrid(grids[0], bounds[0], full);
    ResizeGrid(grids[1], bounds[1], full);

    // The finer index pays for itself when many surfaces are matched against the rest: in a
    // full update, or when the entered surfaces are an eighth of those linked or more.
    std::int32_t entering = 0;
    forEachPart([&](std::int32_t p) {
        for (std::int32_t s = 0; s < SurfacesInUse(geometry, p); ++s) {
            entering += records.get()[firstRecord.get()[p] + s].usable;
        }
    });
    const std::int32_t linkedAfter = linkedCount + entering;
    const bool isIndexed =
        matchSearch == MatchSearch::Index ||
        (matchSearch == MatchSearch::Auto && entering > 0 && (full || 8 * entering >= linkedAfter));
    MatchIndex matchIndex;
    if (isIndexed) AllocateMatchIndex(matchIndex, linkedAfter);

    forEachPart([&](std::int32_t p) {
        for (std::int32_t s = 0; s < SurfacesInUse(geometry, p); ++s) {
            Link(firstRecord.get()[p] + s);
        }
    });
    if (isIndexed) BuildMatchIndex(geometry, matchIndex);

    const auto matchAll = [&](std::int32_t pass) {
        forEachPart([&](std::int32_t p) {
            if (geometry.Part(p)->look.visible == 0) return;
            for (std::int32_t s = 0; s < SurfacesInUse(geometry, p); ++s) {
                if (isIndexed) {
                    MatchIndexed(geometry, firstRecord.get()[p] + s, pass, matchIndex);
                } else {
                    Match(geometry, firstRecord.get()[p] + s, pass);
                }
            }
        });
    };
    if (full) {
        matchAll(0);
    } else {
        matchAll(1);
        matchAll(2);
    }
}

// ---- the update ----

void UpdateSurfaceTable(SceneGeometry& geometry, bool rebuild, std::span<const PartIndex> changed,
                        std::int32_t appended) {
    ORBELLE_CHECK(appended >= 0 && appended <= geometry.PartCount());
    for (std::int32_t index : changed) ORBELLE_CHECK(index >= 0 && index < geometry.PartCount());
    if (rebuild) geometry.BuildOctree(changed, appended);
    geometry.surfaceTable.BeginUpdate();

    if (changed.empty() && appended == 0) {
        geometry.ClearSurfaceSlots();
        if (rebuild) geometry.surfaceTable.Enter(geometry, {}, true);
        return;
    }
    // The listed parts, then the appended ones (the list alone in a frame, with nothing to
    // allocate).
    std::vector<PartIndex> both;
    std::span<const PartIndex> parts = changed;
    if (appended > 0) {
        TranslateBadAlloc([&] {
            both.assign(changed.begin(), changed.end());
            for (std::int32_t i = geometry.PartCount() - appended; i < geometry.PartCount(); ++i) {
                both.push_back(i);
            }
        });
        parts = both;
    }
    geometry.ReleaseSurfaceSlots(parts);
    if (rebuild) geometry.surfaceTable.Enter(geometry, parts, false);
}
