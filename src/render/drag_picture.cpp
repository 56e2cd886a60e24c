#include "render/drag_picture.h"

#include "render/q_render.h"
#include "render/span_region.h"

#include <cmath>
#include <functional>
#include <vector>

namespace {

// The view-space point seen by a covered cell at pixel (x, y) of level.
Vec3 CellPoint(const QRender& render, const RenderLevel& level, const SampleCell& cell,
               std::int32_t x, std::int32_t y) {
    const double z = level.focal * render.castState.depthScale / cell.depth;
    return Vec3{(x - level.centreX + 0.5) / level.focal * z,
                (y - level.centreY + 0.5) / level.focal * z, z};
}

bool IsCovered(const SampleCell& cell) { return (cell.pixel & PixelIdMask) != 0 && cell.depth > 0; }

// Region becomes rows 0..height with the runs of the pixels that pass.
void RegionOfPixels(SpanRegion& region, std::int32_t width, std::int32_t height,
                    const std::function<bool(std::int32_t, std::int32_t)>& passes) {
    RegionSetEmpty(region, 0, height);
    for (std::int32_t y = 0; y < height; ++y) {
        std::int32_t x = 0;
        while (x < width) {
            while (x < width && !passes(x, y)) ++x;
            const std::int32_t start = x;
            while (x < width && passes(x, y)) ++x;
            if (x > start) RegionSetSpan(1, region, y, start, x);
        }
    }
}

}  // namespace

void EyeDistances::Store(const QRender& render) {
    Drop();
    const SampleCell* cells = render.SampleBuffer(0);
    if (!render.BuffersReady() || cells == nullptr) return;
    const RenderLevel& level = render.Level();
    const auto count =
        static_cast<std::uint32_t>(level.width) * static_cast<std::uint32_t>(level.height);
    PrivateBlockPtr<float> stored = PrivateAllocBlock<float>(count);
    for (std::int32_t y = 0; y < level.height; ++y) {
        const SampleCell* row = cells + static_cast<std::size_t>(y + 1) * level.cellStride + 1;
        float* out = stored.get() + static_cast<std::size_t>(y) * level.width;
        for (std::int32_t x = 0; x < level.width; ++x) {
            const SampleCell& cell = row[x];
            if (!IsCovered(cell)) {
                out[x] = NoSurfaceDistance;
                continue;
            }
            const Vec3 p = CellPoint(render, level, cell, x, y);
            out[x] = static_cast<float>(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z));
        }
    }
    values = std::move(stored);
    width = level.width;
    height = level.height;
}

void EyeDistances::Drop() {
    values.reset();
    width = 0;
    height = 0;
}

void PixelsFromDistance(const EyeDistances& distances, double from, SpanRegion& region) {
    if (!distances.IsHeld()) {
        RegionSetEmpty(region, 0, 0);
        return;
    }
    RegionOfPixels(region, distances.Width(), distances.Height(),
                   [&](std::int32_t x, std::int32_t y) { return distances.At(x, y) >= from; });
}

void MarkAffectedPixels(const QRender& render, std::span<const std::int32_t> lightSlots,
                        SpanRegion& region) {
    const SampleCell* cells = render.SampleBuffer(0);
    if (!render.BuffersReady() || cells == nullptr) {
        RegionSetEmpty(region, 0, 0);
        return;
    }
    const RenderLevel& level = render.Level();
    bool isEverywhere = false;
    std::vector<const RenderLightSlot*> ranged;
    for (const std::int32_t i : lightSlots) {
        if (i < 0 || i >= render.LightCount()) continue;
        const RenderLightSlot& slot = render.LightSlot(i);
        if (slot.enabled == 0) continue;
        if (!slot.hasRange) isEverywhere = true;
        ranged.push_back(&slot);
    }
    RegionOfPixels(region, level.width, level.height, [&](std::int32_t x, std::int32_t y) {
        const SampleCell& cell = cells[static_cast<std::size_t>(y + 1) * level.cellStride + x + 1];
        if (!IsCovered(cell)) return false;
        if (isEverywhere) return true;
        const Vec3 p = CellPoint(render, level, cell, x, y);
        const double margin = 2.0 * p.z / level.focal;
        for (const RenderLightSlot* slot : ranged) {
            const double dx = p.x - slot->position.x;
            const double dy = p.y - slot->position.y;
            const double dz = p.z - slot->position.z;
            const double reach = slot->range + margin;
            if (dx * dx + dy * dy + dz * dz < reach * reach) return true;
        }
        return false;
    });
}
