#pragma once

// Room for one more element of a vector, made before an insertion that must not fail halfway
// (a record already written, a reference already taken). Reserving size() + 1 each time would
// reallocate on every insertion and make a run of n insertions cost n^2 copies; this grows
// the room by half again when it is full, as push_back would.

#include <algorithm>
#include <cstddef>
#include <vector>

// Throws std::bad_alloc.
template <typename T, typename Allocator>
void ReserveOneMore(std::vector<T, Allocator>& items) {
    if (items.size() < items.capacity()) return;
    items.reserve(std::max<std::size_t>(8, items.size() + items.size() / 2 + 1));
}
