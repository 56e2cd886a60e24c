#pragma once

// The bytes the blocks of the global operator new hold at this moment (each block counted at
// its usable size): the modeller tests count what a structure keeps by the change across its
// making.

#include <cstdint>

std::int64_t HeapBytesInUse();
