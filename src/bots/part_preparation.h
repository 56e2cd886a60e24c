#pragma once

// The operations around the engine's part preparation (SproutlingEngine::PreparePart and
// ScanLevelRange, in part_preparation.cpp): the mirror signs of a symmetric copy, the
// consistency clamps of two shape types, a uniform scale of a part about its own position,
// the fit of a part's dimensions to another part's extents, and the rotation vector that
// turns the y axis onto a direction.
//
// Lengths are working lengths; sceneScale is the document's scene scale (stored lengths per
// working length), which turns the stored minimum sizes into working ones.

#include "core/vec3.h"

#include <array>
#include <cstdint>
#include <span>

// The preset shape folder bundled with the program: in the source tree, and beside the
// programs that make documents, where each document hands its engine the path
// (SproutlingEngine::shapeFolder).
inline constexpr const char* BundledShapeFolderName = "shapes";

// The signs that multiply the components of rotation vectors for copy copyIndex of a bot
// with mirror mask `mask`. Copy c (1..7) exists when bit c - 1 of the mask is set; the copies
// up to c that exist each reflect the part once (copies 1, 3, 5, 7 in x, 2 and 6 in z, 4 in
// y), and with M the product of those reflections the signs are det(M) times M's diagonal.
// Copy 0, copies beyond 7 and copies the mask does not make keep (1, 1, 1).
std::array<float, 3> MirrorSignsForCopy(std::uint32_t mask, std::uint32_t copyIndex);

// Whether copy `copy` (1..7) of a bot with mirror mask `mask` has a part of shapeType turned by
// half a turn: types 0, 4, 7, 16, 19, 20, 21, 22 and 25 in copies 4 to 7; type 24 in copies 2
// and 3, and also 4 with mask 42, 4 and 5 with mask 127.
bool MirrorCopyIsTurned(std::int32_t shapeType, std::uint32_t mask, std::uint32_t copy);

// Keeps the parameters of shape types 22 and 24 consistent; other types are left alone.
// dims must hold at least 7 parameters (fewer changes nothing).
void ClampPartDimensions(std::span<float> dims, std::int32_t shapeType, double sceneScale);

// Scales the part about its own position: by minSize / sceneScale when scale is below that,
// else by scale, at most 10. The part's size parameters (by its shape type) scale with it.
// Returns true.
bool ScalePartInPlace(std::uint8_t* part, float scale, double minSize, double sceneScale);

// Rescales part's dimensions toward reference's half extents by the factors modeA and modeB
// choose, each extent ratio divided by `divisor`; a ratio over a zero extent is 1.0, and so
// is the ratio over a first dimension that became zero. Parameters the part does not have
// are left alone.
void FitPartToPart(std::int32_t modeA, std::int32_t modeB, const std::uint8_t* reference,
                   std::uint8_t* part, float divisor, double sceneScale);

// The rotation vector (axis x angle) that turns the y axis (-y with flip) onto direction.
// A direction within 5e-6 of the axis gives (0, 0, 0), of the opposite axis (pi, 0, 0).
// When outFloats is given, the vector also goes to outFloats[3..5] as floats.
Vec3 RotationVectorFromYAxis(Vec3 direction, float* outFloats, bool flip);
