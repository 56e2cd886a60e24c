/*
 * Projects the view's star field into the current level and files each star under the pixels of
 * its square, then blends the filed stars over background colours. PrepareStarBuffer must run
 * before StarSkyBlend in a frame. It resets the sky buffer to -1 (every chain empty), rebuilds the
 * projected stars at their field indices and prepends one (star, next) entry per covered pixel to
 * that pixel's chain, growing the entry array through GrowEntries. StarSkyBlend then walks one
 * pixel's chain, using the grid size and focal length PrepareStarBuffer kept, so both index the
 * buffer with the same row stride.
 */
#include "render/star_sky.h"

#include "core/float_convert.h"
#include "core/private_heap.h"
#include "geometry/star_field.h"
#include "render/q_render.h"

#include <algorithm>
#include <cmath>

namespace {

// Stars this large or larger are drawn at this radius, brighter instead.
constexpr double LargestStarRadius = 1.7;

// Makes room for one more entry; false when the heap refuses the larger array.
bool GrowEntries(StarSky& sky) {
    if (sky.entryCount < sky.entryCapacity) return true;
    // Growth is by a fifth plus one, and always at least one entry: from 300 entries it is
    // round(300 x 1.2 + 1) = 361. Each entry is two int32 words, so the byte count is checked
    // against the 32-bit size the heap takes before asking.
    const std::int32_t capacity =
        std::max(RoundToInt(sky.entryCount * 1.2 + 1.0), sky.entryCount + 1);
    if (static_cast<std::uint64_t>(capacity) * 2 * sizeof(std::int32_t) > UINT32_MAX) return false;
    void* block = sky.entries.get();
    // A refusal keeps the old block and capacity, so the entries filed so far stay valid.
    try {
        PrivateRealloc(&block, static_cast<std::uint32_t>(capacity * 2 * sizeof(std::int32_t)));
    } catch (const KVOutOfMemoryException&) {
        return false;
    }
    (void)sky.entries.release();
    sky.entries.reset(static_cast<std::int32_t*>(block));
    sky.entryCapacity = capacity;
    return true;
}

}  // namespace

void PrepareStarBuffer(QRender& render) {
    std::int32_t* grid = render.SkyBuffer();
    if (grid == nullptr) return;
    StarSky& sky = render.content.starSky;
    const StarField* field = sky.field;
    const std::int32_t count =
        field != nullptr && field->stars != nullptr ? std::max(field->count, 0) : 0;
    // The projected array is sized to the field's star count and remade only when that count
    // changes; each star keeps its field index as its slot.
    if (count != sky.projectedCount) {
        sky.projected.reset();
        sky.projectedCount = 0;
        if (count > 0) {
            sky.projected = PrivateAllocBlock<ProjectedStar>(static_cast<std::uint32_t>(count));
            sky.projectedCount = count;
        }
    }
    if (sky.entries == nullptr) {
        sky.entries = PrivateAllocBlock<std::int32_t>(2 * StarEntriesInitial);
        sky.entryCapacity = StarEntriesInitial;
    }

    // The chains cover the current level, which is never larger than the buffer.
    const RenderLevel& level = render.Level();
    const std::int32_t width = std::min(level.width, render.AllocatedWidth());
    const std::int32_t height = std::min(level.height, render.AllocatedHeight());
    // The whole allocated buffer is set to -1, but only width x height cells at row stride width
    // are filed below; StarSkyBlend reads them with the same stride through gridWidth.
    std::fill_n(grid,
                static_cast<std::size_t>(render.AllocatedWidth()) *
                    static_cast<std::size_t>(render.AllocatedHeight()),
                -1);
    sky.entryCount = 0;
    sky.gridWidth = std::max(width, 0);
    sky.gridHeight = std::max(height, 0);
    sky.focal = level.focal;

    const auto& m = sky.viewFromWorld;
    const double f = level.focal;
    const double cx = level.centreX;
    const double cy = level.centreY;
    bool isRefused = false;
    for (std::int32_t i = 0; i < count && !isRefused; ++i) {
        const Star& star = field->stars.get()[i];
        const double z = m[6] * star.x + m[7] * star.y + m[8] * star.z;
        // Stars behind the eye, in the eye plane, or whose z is not a number are skipped.
        if (!(z > 0.0)) continue;
        const double x = m[0] * star.x + m[1] * star.y + m[2] * star.z;
        const double y = m[3] * star.x + m[4] * star.y + m[5] * star.z;
        double intensity = star.random;
        double radius = star.size;
        // For example size 3.4 gives intensity 4 x random at radius 1.7.
        if (radius >= LargestStarRadius) {
            intensity = star.random * radius * radius / (LargestStarRadius * LargestStarRadius);
            radius = LargestStarRadius;
        }
        const double px = x * f / z;
        const double py = y * f / z;
        // A square wholly outside the level is culled; its slot in projected keeps whatever it
        // held, but no entry of this frame names it.
        if (px + radius + cx < 0.0 || px - radius + cx > width || py + radius + cy < 0.0 ||
            py - radius + cy > height) {
            continue;
        }
        ProjectedStar& out = sky.projected.get()[i];
        out = ProjectedStar{static_cast<float>(intensity), static_cast<float>(px),
                            static_cast<float>(py), static_cast<float>(radius), star.colour};

        // The last column and row filed are the level's own: a square reaching the right or
        // bottom edge stops there rather than one past the buffer's row.
        const std::int32_t column0 = std::max(RoundToInt(px - radius + cx), 0);
        const std::int32_t column1 = std::min(RoundToInt(px + radius + cx), width - 1);
        const std::int32_t row0 = std::max(RoundToInt(py - radius + cy), 0);
        const std::int32_t row1 = std::min(RoundToInt(py + radius + cy), height - 1);
        for (std::int32_t row = row0; row <= row1 && !isRefused; ++row) {
            std::int32_t* cells =
                grid + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
            for (std::int32_t column = column0; column <= column1; ++column) {
                if (!GrowEntries(sky)) {
                    isRefused = true;
                    break;
                }
                // Each entry is pushed at the chain's head and links the old head, so the later
                // star comes first. The head moves only after the entry is written, so every chain
                // stays whole when growth is refused.
                std::int32_t* entry =
                    sky.entries.get() + 2 * static_cast<std::size_t>(sky.entryCount);
                entry[0] = i;
                entry[1] = cells[column];
                cells[column] = sky.entryCount++;
            }
        }
    }
    // Throwing only after the loop leaves the chains filed so far consistent and usable.
    if (isRefused) ThrowOutOfMemory();
}

void StarSkyBlend(const QRender& render, std::array<std::int32_t, 3>& colour, std::int32_t pixelX,
                  std::int32_t pixelY, double x, double y) {
    const std::int32_t* grid = render.SkyBuffer();
    const StarSky& sky = render.content.starSky;
    if (grid == nullptr || sky.entries == nullptr) return;
    const double scale = sky.focal;
    // A negative pixelX means no pixel was given: the ray (x, y, 1) is projected with the level's
    // focal and centre, then rounded.
    if (pixelX < 0) {
        pixelX = RoundToInt(scale * x + render.Level().centreX);
        pixelY = RoundToInt(scale * y + render.Level().centreY);
    }
    if (pixelX < 0 || pixelX >= sky.gridWidth || pixelY < 0 || pixelY >= sky.gridHeight) return;
    std::int32_t link =
        grid[static_cast<std::size_t>(pixelY) * static_cast<std::size_t>(sky.gridWidth) +
             static_cast<std::size_t>(pixelX)];
    const std::int32_t* entries = sky.entries.get();
    // The walk ends at -1 or at any link outside the entries filed this frame; a star index
    // outside the projected array is passed over.
    while (link >= 0 && link < sky.entryCount) {
        const std::int32_t index = entries[2 * static_cast<std::size_t>(link)];
        link = entries[2 * static_cast<std::size_t>(link) + 1];
        if (index < 0 || index >= sky.projectedCount) continue;
        const ProjectedStar& star = sky.projected.get()[index];
        // Offsets are in pixels from the projection centre, as the projected star positions are.
        const double dx = x * scale - star.x;
        const double dy = y * scale - star.y;
        // d falls from 1 at the star's centre to 0 at its radius. The weight intensity x d^4 is in
        // 1/16384 steps, clamped to full cover: intensity 0.5 at the centre gives a = 8192, half
        // way between the star's colour and the old colour.
        const double d =
            1.0 - (dx * dx + dy * dy) / (static_cast<double>(star.radius) * star.radius);
        if (!(d > 0.0)) continue;
        const double d2 = d * d;
        const std::int32_t a = std::min(RoundToInt(star.intensity * d2 * d2 * 16384.0), 16384);
        for (std::size_t c = 0; c < 3; ++c) {
            // Channel c comes from bits 16 - 8c of 0xRRGGBB, red first, shifted to colour's c x
            // 256 scale.
            const std::int64_t starChannel =
                static_cast<std::int64_t>((star.colour >> (16 - 8 * c)) & 0xFF) << 8;
            colour[c] = static_cast<std::int32_t>(
                (starChannel * a + static_cast<std::int64_t>(colour[c]) * (16384 - a)) >> 14);
        }
    }
}
