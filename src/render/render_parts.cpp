/*
 * Keeps every part's surface forms in two arrays shared by all parts, and each part's header names
 * a contiguous run of slots reserved when AddPart appends it. SetViewForms then fills the first
 * surfaceCount slots of that run with conditioned forms and sets the bound. SurfaceEigenvalue
 * computes a surface's eigenvalue on first request and keeps it as a float beside the form, until
 * SetViewForms marks it unknown again. RenderPartsSetFromLocal carries part-space forms into view
 * space with QuadricTransform before passing them to SetViewForms.
 */
#include "render/render_parts.h"

#include "core/check.h"
#include "core/private_heap.h"
#include "core/quadric.h"
#include "core/vector_room.h"
#include "render/shading_maths.h"

#include <array>

void RenderParts::Clear() {
    parts.clear();
    surfaceForms.clear();
    surfaceEigenvalues.clear();
}

void RenderParts::Reserve(std::int32_t partCount, std::size_t surfaceRooms) {
    // With no parts to add, nothing is reserved, even when surfaceRooms is positive.
    if (partCount <= 0) return;
    TranslateBadAlloc([&] {
        parts.reserve(static_cast<std::size_t>(partCount));
        surfaceEigenvalues.reserve(surfaceRooms);
        surfaceForms.reserve(surfaceRooms);
    });
}

std::int32_t RenderParts::AddPart(std::int32_t surfaceRoom) {
    ORBELLE_CHECK(surfaceRoom >= 0 && surfaceRoom <= RenderPartMaxSurfaces);
    ORBELLE_CHECK(parts.size() < 0x3FFFFF);  // part index + 1 fills 22 bits of a pixel word
    RenderPart part;
    // A new part's run starts where the arrays end now. With rooms 3 and then 2, the parts start
    // at slots 0 and 3.
    part.firstSurface = static_cast<std::int32_t>(surfaceForms.size());
    part.surfaceRoom = surfaceRoom;
    TranslateBadAlloc([&] {
        ReserveOneMore(parts);
        // The eigenvalues first: a refused form array then leaves them only longer.
        const std::size_t slots = surfaceForms.size() + static_cast<std::size_t>(surfaceRoom);
        surfaceEigenvalues.resize(slots, -1.0f);
        surfaceForms.resize(slots);
        // The header is appended only after both arrays have grown, so no header names slots that
        // do not exist.
        parts.push_back(part);
    });
    return static_cast<std::int32_t>(parts.size()) - 1;
}

void RenderParts::SetViewForms(std::int32_t index, std::span<const Matrix4W> surfaces,
                               const Matrix4W& bound) {
    RenderPart& part = Part(index);
    // This check keeps the surfaces inside the part's reserved run; more would overwrite the next
    // part's slots.
    ORBELLE_CHECK(surfaces.size() <= static_cast<std::size_t>(part.surfaceRoom));
    part.surfaceCount = static_cast<std::int32_t>(surfaces.size());
    for (std::size_t s = 0; s < surfaces.size(); ++s) {
        Matrix4W& form = surfaceForms[static_cast<std::size_t>(part.firstSurface) + s];
        form = surfaces[s];
        ConditionQuadric(form);
        // The form has changed, so its kept eigenvalue is marked unknown for SurfaceEigenvalue to
        // compute again.
        surfaceEigenvalues[static_cast<std::size_t>(part.firstSurface) + s] = -1.0f;
    }
    part.bound = bound;
}

double RenderParts::SurfaceEigenvalue(std::int32_t index, std::int32_t surface) {
    const RenderPart& part = Part(index);
    ORBELLE_CHECK(surface >= 0 && surface < part.surfaceCount);
    const auto slot = static_cast<std::size_t>(part.firstSurface + surface);
    float& kept = surfaceEigenvalues[slot];
    // A negative slot means the value is not computed yet. It is stored as a float, so the
    // returned double carries only float precision.
    if (kept < 0.0f) kept = static_cast<float>(SymEigenMax3(surfaceForms[slot]));
    return kept;
}

Matrix4W QuadricTransform(const Matrix4W& form, const Matrix4W& sourceFromTarget) {
    // For a target point p, the source point is A p, so the form's value (A p)^T S (A p) equals
    // p^T (A^T S A) p.
    Matrix4W result =
        Matrix4Product(Matrix4Product(Matrix4Transpose(sourceFromTarget), form), sourceFromTarget);
    // Keep the form exactly symmetric.
    for (int i = 0; i < 4; ++i) {
        for (int j = i + 1; j < 4; ++j) {
            // Each mirrored pair is set to its mean. For example, 0.3 and 0.30000000000000004 both
            // become their average, undoing rounding in the two products.
            const double mean = 0.5 * (result.m[4 * i + j] + result.m[4 * j + i]);
            result.m[4 * i + j] = mean;
            result.m[4 * j + i] = mean;
        }
    }
    return result;
}

void RenderPartsSetFromLocal(RenderParts& parts, std::int32_t index,
                             std::span<const Matrix4W> localSurfaces, const Matrix4W& localBound,
                             const Matrix4W& localFromView) {
    ORBELLE_CHECK(localSurfaces.size() <= static_cast<std::size_t>(RenderPartMaxSurfaces));
    // A fixed array of 32 forms avoids allocating; only the first localSurfaces.size() entries are
    // filled and passed on.
    std::array<Matrix4W, RenderPartMaxSurfaces> view;
    for (std::size_t s = 0; s < localSurfaces.size(); ++s) {
        view[s] = QuadricTransform(localSurfaces[s], localFromView);
    }
    parts.SetViewForms(index, std::span<const Matrix4W>(view.data(), localSurfaces.size()),
                       QuadricTransform(localBound, localFromView));
}
