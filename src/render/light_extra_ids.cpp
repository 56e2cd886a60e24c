/*
 * Keeps each map cell's further ids as a singly linked chain inside one entries vector, linked by
 * int32 indices rather than pointers so the vector can grow. heads gives each cell its first
 * entry, and freeHead chains the entries that ClearExtraIds gives back for TakeEntry to reuse.
 * AddExtraId appends at a list's tail, so a list keeps arrival order, and the copy functions
 * rebuild a cell as ClearExtraIds followed by AddExtraId.
 */
#include "render/light_extra_ids.h"

#include "core/private_heap.h"

#include <algorithm>

namespace {

// Pops the free list when it holds an entry, and otherwise appends one; either way the entry comes
// back holding id with no successor. Capacity grows by 256 entries at a time, not by the vector's
// own growth factor.
std::int32_t TakeEntry(LightExtraIds& lists, std::uint32_t id) {
    if (lists.freeHead >= 0) {
        const std::int32_t entry = lists.freeHead;
        LightExtraIdEntry& e = lists.entries[static_cast<std::size_t>(entry)];
        lists.freeHead = e.next;
        e = LightExtraIdEntry{id, -1};
        return entry;
    }
    if (lists.entries.size() == lists.entries.capacity()) {
        lists.entries.reserve(lists.entries.size() + 256);
    }
    lists.entries.push_back(LightExtraIdEntry{id, -1});
    return static_cast<std::int32_t>(lists.entries.size() - 1);
}

}  // namespace

void ResetExtraIds(LightExtraIds& lists) {
    // Every head set names an entry: without entries no head is set.
    if (lists.entries.empty()) return;
    // Entries that were given back go too, so the free list restarts empty.
    lists.entries.clear();
    lists.freeHead = -1;
    std::fill(lists.heads.begin(), lists.heads.end(), -1);
}

void ClearExtraIds(LightExtraIds& lists, std::size_t cell) {
    if (cell >= lists.heads.size()) return;
    // The whole chain is unlinked first, and each entry is then pushed onto the free list. An
    // index past the entries ends the walk.
    std::int32_t entry = lists.heads[cell];
    lists.heads[cell] = -1;
    while (entry >= 0 && static_cast<std::size_t>(entry) < lists.entries.size()) {
        LightExtraIdEntry& e = lists.entries[static_cast<std::size_t>(entry)];
        const std::int32_t next = e.next;
        e.next = lists.freeHead;
        lists.freeHead = entry;
        entry = next;
    }
}

bool AddExtraId(LightExtraIds& lists, std::size_t cells, std::size_t cell, PixelWord id) {
    if (cell >= cells) return false;
    return TranslateBadAlloc([&] {
        if (lists.heads.size() != cells) lists.heads.assign(cells, -1);
        std::int32_t last = -1;
        std::int32_t count = 0;
        // last is kept as an index, not a reference, because TakeEntry may grow entries and move
        // them. A duplicate or a full list of 16 ids leaves the list as it is and still reports
        // true.
        for (std::int32_t entry = lists.heads[cell]; entry >= 0;
             entry = lists.entries[static_cast<std::size_t>(entry)].next) {
            if (lists.entries[static_cast<std::size_t>(entry)].id == id) return true;
            last = entry;
            ++count;
        }
        if (count >= LightExtraIdsPerCell) return true;
        const std::int32_t entry = TakeEntry(lists, id);
        if (last < 0) {
            lists.heads[cell] = entry;
        } else {
            lists.entries[static_cast<std::size_t>(last)].next = entry;
        }
        return true;
    });
}

void CopyExtraIds(const LightExtraIds& from, LightExtraIds& to, std::size_t cells,
                  std::size_t cell) {
    ClearExtraIds(to, cell);
    ForEachExtraId(from, cell, [&](std::uint32_t id) { AddExtraId(to, cells, cell, id); });
}

void CopyExtraIdsInRun(const LightExtraIds& from, LightExtraIds& to, std::size_t cells,
                       std::size_t at, std::size_t count) {
    const auto headsOf = [&](const LightExtraIds& lists) -> const std::int32_t* {
        return lists.entries.empty() || lists.heads.size() != cells ? nullptr : lists.heads.data();
    };
    // Lists without entries list nothing; heads sized for another map are read cell by cell.
    const bool isScanned = (from.entries.empty() || from.heads.size() == cells) &&
                           (to.entries.empty() || to.heads.size() == cells);
    const std::int32_t* headsFrom = headsOf(from);
    const std::int32_t* headsTo = headsOf(to);
    // Both lists have no entries, so there is nothing to copy and nothing to clear.
    if (isScanned && headsFrom == nullptr && headsTo == nullptr) return;
    const std::size_t end = std::min(at + count, cells);
    constexpr std::size_t Chunk = 64;
    for (std::size_t c = at; c < end;) {
        const std::size_t chunkEnd = std::min(c + Chunk, end);
        if (isScanned) {
            // A head of -1 has every bit set: the chunk lists nothing while the heads' AND stays
            // negative.
            const auto headsAnd = [c, chunkEnd](const std::int32_t* heads) {
                std::int32_t all = -1;
                if (heads == nullptr) return all;
                for (std::size_t k = c; k < chunkEnd; ++k) all &= heads[k];
                return all;
            };
            // Example: heads -1, -1, 5 AND to 5, which is not negative, so the chunk is copied.
            // Heads that are all -1 in both lists keep the sign bit, and the 64 cells are passed
            // by. A null heads pointer counts as all -1.
            if ((headsAnd(headsFrom) & headsAnd(headsTo)) < 0) {
                c = chunkEnd;
                continue;
            }
        }
        // Lists whose heads are sized for another map are copied cell by cell, through the
        // per-cell bounds checks of ClearExtraIds and ForEachExtraId.
        for (; c < chunkEnd; ++c) CopyExtraIds(from, to, cells, c);
    }
}
