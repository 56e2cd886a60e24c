/*
 * Turns scene geometry records into the renderer's view-space parts and binds the renderer to that
 * geometry and view. LoadRenderParts sums every record's surface count, reserves that room once,
 * then adds and fills each part through SetPartFromRecord, loads the textures and stores the
 * geometry, slot table and view. ReloadRenderParts and both SyncRenderPartAttributes refill
 * existing parts from that bound geometry and view, so they do nothing until LoadRenderParts has
 * run. CurrentSlotTable prefers the bound geometry's table over the stored one.
 */
#include "render/scene_render_parts.h"

#include "geometry/part_render_record.h"
#include "geometry/scene_geometry.h"
#include "render/q_render.h"
#include "render/scene_part_textures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace {

std::int32_t SurfaceCountOf(const PartRenderRecord& record) {
    // The smaller of count and room, held to 0..RenderPartMaxSurfaces: count 5 with room 3 gives
    // 3, and a negative count gives 0.
    return std::clamp(std::min(record.surfaceCount, record.surfaceRoom), 0, RenderPartMaxSurfaces);
}

// The point (w = 1) or direction (w = 0) of column c of a w-first form, seen through the
// affine w-first transform viewFromWorld.
Vec3 ColumnInView(const Matrix4W& form, std::size_t c, const Matrix4W& viewFromWorld) {
    const auto& m = viewFromWorld.m;
    const double w = form.m[c];
    const double x = form.m[4 + c], y = form.m[8 + c], z = form.m[12 + c];
    // Only the view's x, y and z rows are used, since an affine w-first transform keeps w; a
    // direction (w = 0) drops their translation entries m[4], m[8] and m[12].
    return Vec3{m[4] * w + m[5] * x + m[6] * y + m[7] * z,
                m[8] * w + m[9] * x + m[10] * y + m[11] * z,
                m[12] * w + m[13] * x + m[14] * y + m[15] * z};
}

// The part's skeleton is its collision proxy seen from the view: the sphere a bead, the
// capsule a segment, the arc an arc and the disc the circle of its rim; the proxy's radius
// is the thickness, carried as a vector so that a view that scales scales it too.
PartSkeleton SkeletonOf(const PartRenderRecord& record, const Matrix4W& viewFromWorld) {
    PartSkeleton skeleton;
    const auto kind = static_cast<std::int32_t>(record.collision.kind);
    // The proxy's radius is the form's last entry; an unknown kind or a non-finite radius leaves
    // the default skeleton.
    const double radius = record.collision.form.m[15];
    if (kind < 0 || kind > 3 || !std::isfinite(radius)) return skeleton;
    skeleton.kind = kind;
    skeleton.a = ColumnInView(record.collision.form, 0, viewFromWorld);
    skeleton.b = ColumnInView(record.collision.form, 1, viewFromWorld);
    skeleton.d = ColumnInView(record.collision.form, 2, viewFromWorld);
    const auto& m = viewFromWorld.m;
    const double r = std::fabs(radius);
    // The radius taken along the world z axis through the view, so a view that scales lengths
    // scales the thickness too.
    skeleton.r = Vec3{m[7] * r, m[11] * r, m[15] * r};
    return skeleton;
}

// Sets part index of the renderer from the record, its room already fitting the record. The
// record's surfaces, bound and proxy are in world coordinates, as the build leaves them.
void SetPartFromRecord(RenderParts& parts, std::int32_t index, const PartRenderRecord& record,
                       const Matrix4W& worldFromView, const Matrix4W& viewFromWorld) {
    // Held also to the room the part was given when added, so a record whose count has since grown
    // never writes past its part's surfaces.
    const std::int32_t surfaceCount =
        std::min(SurfaceCountOf(record), parts.Part(index).surfaceRoom);
    RenderPart& part = parts.Part(index);
    part.visible = record.look.visible;
    part.colour = record.look.colour;
    part.isSelected = record.look.selected != 0 ? 1 : 0;
    part.skeleton = SkeletonOf(record, viewFromWorld);
    // surfaceCount never exceeds RenderPartMaxSurfaces, so this fixed array always has room.
    std::array<Matrix4W, RenderPartMaxSurfaces> surfaces;
    for (std::int32_t s = 0; s < surfaceCount; ++s) {
        surfaces[static_cast<std::size_t>(s)] =
            QuadricTransform(record.Surfaces()[static_cast<std::size_t>(s)], worldFromView);
    }
    // The record's forms are in world coordinates; worldFromView, the inverse of the point map,
    // carries each quadric into view space.
    parts.SetViewForms(
        index, std::span<const Matrix4W>(surfaces.data(), static_cast<std::size_t>(surfaceCount)),
        QuadricTransform(record.bound.quadric, worldFromView));
}

}  // namespace

void LoadRenderParts(QRender& render, SceneGeometry& geometry, const Matrix4W& viewFromWorld) {
    RenderParts& parts = render.content.parts;
    parts.Clear();
    // Summed first so Reserve can size the parts and their surfaces in one step before any
    // AddPart.
    std::size_t surfaceRooms = 0;
    for (std::int32_t i = 0; i < geometry.PartCount(); ++i) {
        surfaceRooms += static_cast<std::size_t>(SurfaceCountOf(*geometry.Part(i)));
    }
    parts.Reserve(geometry.PartCount(), surfaceRooms);
    const Matrix4W worldFromView = InvertAffineWFirst(viewFromWorld);
    for (std::int32_t i = 0; i < geometry.PartCount(); ++i) {
        const PartRenderRecord& record = *geometry.Part(i);
        const std::int32_t index = parts.AddPart(SurfaceCountOf(record));
        SetPartFromRecord(parts, index, record, worldFromView, viewFromWorld);
    }
    // Textures are loaded after every part exists and before the geometry is bound.
    LoadPartTextures(render, geometry, viewFromWorld);
    render.content.sceneGeometry = &geometry;
    const RenderContent::SlotTableView slots = render.content.CurrentSlotTable();
    render.content.slotTable = slots.table;
    render.content.slotTableEntries = slots.entries;
    render.content.partsViewFromWorld = viewFromWorld;
}

RenderContent::SlotTableView RenderContent::CurrentSlotTable() const {
    // With no geometry bound, the stored table stands, with 0 entries when it is null.
    if (sceneGeometry == nullptr) return {slotTable, slotTable != nullptr ? slotTableEntries : 0};
    const std::uint16_t* table = sceneGeometry->SlotTable();
    if (table == nullptr) return {};
    // 32 entries for each part slot plus one: capacity 10 gives 352 entries.
    return {table, (static_cast<std::size_t>(sceneGeometry->PartCapacity()) + 1) * 32};
}

void ReloadRenderParts(QRender& render, std::span<const PartIndex> partIndices) {
    const SceneGeometry* geometry = render.content.sceneGeometry;
    if (geometry == nullptr) return;
    const Matrix4W worldFromView = InvertAffineWFirst(render.content.partsViewFromWorld);
    // Bounded by both counts, so an index listed for a part the renderer or the geometry lacks is
    // skipped.
    const std::int32_t count = std::min(geometry->PartCount(), render.content.parts.Count());
    for (const std::int32_t i : partIndices) {
        if (i < 0 || i >= count) continue;
        SetPartFromRecord(render.content.parts, i, *geometry->Part(i), worldFromView,
                          render.content.partsViewFromWorld);
    }
}

void SyncRenderPartAttributes(QRender& render, std::span<const PartIndex> partIndices) {
    // The placement and attributes are refreshed first; the listed parts' flat colours are then
    // reset.
    ReloadRenderParts(render, partIndices);
    const std::int32_t count = static_cast<std::int32_t>(render.content.flatColours.size());
    for (const std::int32_t i : partIndices) {
        if (i < 0 || i >= count) continue;
        // A default entry leaves that part's flat-preview colours pending, to be worked out again.
        render.content.flatColours[static_cast<std::size_t>(i)] = FlatPartColours{};
    }
}

void SyncRenderPartAttributes(QRender& render) {
    const SceneGeometry* geometry = render.content.sceneGeometry;
    if (geometry == nullptr) return;
    const Matrix4W worldFromView = InvertAffineWFirst(render.content.partsViewFromWorld);
    const std::int32_t count = std::min(geometry->PartCount(), render.content.parts.Count());
    for (std::int32_t i = 0; i < count; ++i) {
        SetPartFromRecord(render.content.parts, i, *geometry->Part(i), worldFromView,
                          render.content.partsViewFromWorld);
    }
    for (FlatPartColours& colours : render.content.flatColours) colours = FlatPartColours{};
}
