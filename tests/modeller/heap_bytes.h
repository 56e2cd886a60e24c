#pragma once

// The bytes the blocks of the global operator new hold at this moment (each block counted at
// its usable size): the modeller tests count what a structure keeps by the change across its
// making, and what making it took at its peak.

#include <cstdint>

std::int64_t HeapBytesInUse();

// The most bytes held at once since the last ResetHeapBytesPeak (at first, since the start).
std::int64_t HeapBytesPeak();
void ResetHeapBytesPeak();
