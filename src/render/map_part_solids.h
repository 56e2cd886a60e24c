#pragma once

// The pairs of a light's parts whose meeting lines no visibility test of the map lines keeps:
// parts of planes alone, or such a part and a ball, whose solids, grown by the tolerance that
// test allows, stand apart.

#include "render/edge_lines.h"

#include <cstdint>
#include <span>

struct EdgeSpace;

// Sets the bits of apart (one word for each of the first 64 of parts; apart.size() is at most
// parts.size()) so that bit j of apart[k] tells that parts[j] and parts[k], both parts of
// planes alone in space.parts (a light's map) or one of them a ball (a part of one ellipsoid),
// stand apart: no point lies within both to the tolerance the map lines' visibility test allows at
// its depth (1.5 map cells, with a margin above the rounding), so no line where a face of one meets
// a face of the other is kept. Other bits are cleared. The solids of the light's parts are kept in
// memo through the pass (pass 0: none kept). Sets nearest[k] (for k below nearest.size() and
// apart.size()) to the least depth from the light at which a probe of parts[k] may hit it
// (-1e300 where unknown). Throws std::bad_alloc.
void MarkMapPartsApart(const EdgeSpace& space, std::int32_t light, std::uint64_t pass,
                       MapPartSolidMemo& memo, std::span<const PartIndex> parts,
                       std::span<std::uint64_t> apart, std::span<double> nearest = {});
