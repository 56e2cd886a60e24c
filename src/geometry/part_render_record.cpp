/*
 * Finds a record's surface forms directly after its header in the same block, and defines the
 * handles' deleters: one deletes a mapping object, the other frees a mapping list's buffers and
 * then the list.
 */
#include "geometry/part_render_record.h"

#include "core/private_block.h"
#include "geometry/feature_table.h"
#include "geometry/wrap_map_record.h"
#include "texture/object_tex.h"
#include "texture/texture_params.h"

#include <cstddef>
#include <memory>

std::span<Matrix4W> PartRenderRecord::Surfaces() {
    return {reinterpret_cast<Matrix4W*>(reinterpret_cast<std::byte*>(this) + sizeof(*this)),
            static_cast<std::size_t>(surfaceRoom)};
}

std::span<const Matrix4W> PartRenderRecord::Surfaces() const {
    return {
        reinterpret_cast<const Matrix4W*>(reinterpret_cast<const std::byte*>(this) + sizeof(*this)),
        static_cast<std::size_t>(surfaceRoom)};
}

void ObjectTexDeleter::operator()(ObjectTex* tex) const { std::default_delete<ObjectTex>()(tex); }

void SurfaceMappingListDeleter::operator()(BufferArray* list) const {
    // Buffers first, since the list holds the pointers to them.
    FreeBufferArray(*list);
    PrivateFree(list);
}
