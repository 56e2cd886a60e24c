/*
 * Implements the insertion-ordered pointer set on one vector of entries. Erased entries become
 * holes, and frontIndex skips the leading ones. Up to IndexedFromCount entries, lookups scan the
 * vector. Past that, a linear-probing index that is kept at most half full maps each member to its
 * entry position. Insert stamps each entry with a new serial, Erase punches a hole, and Squeeze
 * compacts the vector and rewrites the index positions to match.
 */
#include "object/reference_set.h"

#include "core/scope_guard.h"

namespace {

std::uint64_t NextSerial() {
    // Pre-increment makes the first serial 1, and every call returns a value not returned before.
    static std::uint64_t serial = 0;
    return ++serial;
}

}  // namespace

std::size_t ReferenceSet::HomeOf(const QReferenceObject* object) const {
    // Fibonacci hashing of the address; its low bits are alignment and carry nothing.
    constexpr std::uint64_t Multiplier = 0x9E3779B97F4A7C15ull;
    const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object));
    // Dropping four alignment bits, multiplying and keeping the upper bits spreads the addresses,
    // and the mask then picks a slot because the index size is a power of two.
    return static_cast<std::size_t>((bits >> 4) * Multiplier >> 32) & (index.size() - 1);
}

std::size_t ReferenceSet::SlotOf(const QReferenceObject* object) const {
    const std::size_t mask = index.size() - 1;
    std::size_t slot = HomeOf(object);
    while (index[slot].object != nullptr && index[slot].object != object) slot = (slot + 1) & mask;
    return slot;
}

std::size_t ReferenceSet::Find(const QReferenceObject* object) const {
    // A hole holds null, which is never a member.
    if (object == nullptr) return entries.size();
    if (isIndexed) {
        const IndexSlot& slot = index[SlotOf(object)];
        return slot.object == nullptr ? entries.size() : slot.at;
    }
    // The scan starts at frontIndex because no member stands before it.
    for (std::size_t i = frontIndex; i < entries.size(); ++i) {
        if (entries[i].object == object) return i;
    }
    return entries.size();
}

void ReferenceSet::ReserveIndex(std::size_t count) {
    // The index is kept at most half full. For example, 17 members need 34 slots, so a 32-slot
    // index grows to 64. The new table is filled in next before the swap, so an allocation failure
    // leaves the old one.
    if (isIndexed && 2 * count <= index.size()) return;
    std::size_t size = 2 * IndexedFromCount;
    while (size < 2 * count) size *= 2;
    std::vector<IndexSlot> next(size);
    index.swap(next);
    for (std::size_t i = frontIndex; i < entries.size(); ++i) {
        if (entries[i].object != nullptr) index[SlotOf(entries[i].object)] = {entries[i].object, i};
    }
}

void ReferenceSet::IndexErase(const QReferenceObject* object) {
    const std::size_t mask = index.size() - 1;
    std::size_t hole = SlotOf(object);
    // Every later slot of the run whose probe would pass the hole moves into it.
    for (std::size_t next = (hole + 1) & mask; index[next].object != nullptr;
         next = (next + 1) & mask) {
        const std::size_t home = HomeOf(index[next].object);
        // The entry at next moves only when the hole lies on its probe path from home. For
        // example, with mask 7, hole 3, next 5 and home 4, 1 >= 2 is false, so it stays.
        if (((next - home) & mask) >= ((next - hole) & mask)) {
            index[hole] = index[next];
            hole = next;
        }
    }
    index[hole] = IndexSlot{};
}

void ReferenceSet::BuildIndex() {
    // The new entry is already in entries, so ReserveIndex places it, and memberCount + 1 counts
    // it.
    ReserveIndex(memberCount + 1);
    isIndexed = true;
}

bool ReferenceSet::Insert(QReferenceObject* object) {
    if (Find(object) != entries.size()) return false;
    // Room first, so that a refusal leaves the set as it was.
    if (isIndexed) ReserveIndex(memberCount + 1);
    entries.push_back(Entry{object, NextSerial()});
    if (isIndexed) {
        index[SlotOf(object)] = {object, entries.size() - 1};
    } else if (entries.size() > IndexedFromCount) {
        ScopeGuard takeBack([this] { entries.pop_back(); });
        BuildIndex();
        takeBack.Dismiss();
    }
    ++memberCount;
    return true;
}

bool ReferenceSet::Erase(QReferenceObject* object) {
    const std::size_t at = Find(object);
    if (at == entries.size()) return false;
    entries[at] = Entry{};
    if (isIndexed) IndexErase(object);
    --memberCount;
    while (frontIndex < entries.size() && entries[frontIndex].object == nullptr) ++frontIndex;
    const std::size_t holeCount = entries.size() - memberCount;
    if (memberCount == 0) {
        entries.clear();
        frontIndex = 0;
    } else if (holeCount > memberCount && holeCount > 8) {
        Squeeze();
    }
    return true;
}

bool ReferenceSet::Contains(const QReferenceObject* object) const {
    return Find(object) != entries.size();
}

bool ReferenceSet::ContainsEntry(const Entry& entry) const {
    const std::size_t at = Find(entry.object);
    // Comparing serials tells a later insertion at a reused address from the snapshotted one.
    return at != entries.size() && entries[at].serial == entry.serial;
}

QReferenceObject* ReferenceSet::First() const {
    // Erase advances frontIndex past holes, so with any member present it points at one.
    return memberCount == 0 ? nullptr : entries[frontIndex].object;
}

void ReferenceSet::Snapshot(std::vector<Entry>& out) const {
    out.clear();
    out.reserve(memberCount);
    for (const Entry& entry : entries) {
        if (entry.object != nullptr) out.push_back(entry);
    }
}

std::vector<QReferenceObject*> ReferenceSet::Members() const {
    std::vector<QReferenceObject*> members;
    members.reserve(memberCount);
    ForEach([&](QReferenceObject* object) { members.push_back(object); });
    return members;
}

void ReferenceSet::Clear() {
    entries.clear();
    index.clear();
    isIndexed = false;
    memberCount = 0;
    frontIndex = 0;
}

void ReferenceSet::Squeeze() {
    std::size_t kept = 0;
    for (const Entry& entry : entries) {
        if (entry.object == nullptr) continue;
        entries[kept] = entry;
        // SlotOf finds the slot by pointer, so only the stored position changes.
        if (isIndexed) index[SlotOf(entry.object)].at = kept;
        ++kept;
    }
    entries.resize(kept);
    frontIndex = 0;
}
