#pragma once

// The two numbers that name a part, kept apart by name: a part index is the part's place in
// the scene geometry and its part block (0 first, -1 none), which lists between geometry,
// renderer and simulation hold; a stored id is the id a part record carries in its file,
// offset by the id base once loaded, which documents and scene files refer to. A cast's
// pixel word (render/q_render.h) holds part index + 1.

#include <cstdint>

using PartIndex = std::int32_t;
using StoredPartId = std::int32_t;
