/*
 * Sizes and holds the renderer's buffers. SetSize checks the frame, and AllocateBuffers frees
 * everything and rebuilds it for the current options, sample count and shadow light count, leaving
 * buffersReady false if memory runs out. The option and count setters reallocate only when they
 * change a layout that differs from the one last sized for. Reduced frames are made on first
 * request. The rest is fixed-point support: the level table, the depth scale, pixel queries, light
 * falloff tables and a table-driven square root.
 */
#include "render/q_render.h"

#include "core/check.h"
#include "core/private_heap.h"
#include "core/quadric.h"
#include "core/scalar_maths.h"
#include "render/light_map.h"
#include "render/q_render_internal.h"
#include "render/span_shade.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

using render_internal::AllocateZeroed;
using render_internal::CheckedProduct;

// Region coordinates are 16-bit, so no side may pass this.
constexpr std::int32_t MaxSide = 32766;

// Releases every map, id plane, list and cell set of a light's shadow, so a light that gets no
// maps after reallocation holds none.
void FreeLightMaps(RenderLightSlot& slot) {
    slot.shadow.working.map.reset();
    slot.shadow.backupA.map.reset();
    slot.shadow.backupB.map.reset();
    slot.shadow.backupA.idPlane.reset();
    slot.shadow.backupB.idPlane.reset();
    slot.shadow.working.idPlane.reset();
    slot.shadow.idPlaneWork.reset();
    slot.shadow.working.extraIds = {};
    slot.shadow.backupA.extraIds = {};
    slot.shadow.backupB.extraIds = {};
    slot.shadow.dependentLists = {};
    slot.shadow.dependentsBackupB = {};
    slot.shadow.changeCells.reset();
    slot.shadow.workCells.reset();
}

// Built on first use (a function-local static) and shared by every QRender.
const std::int32_t* SharedSqrtTable() {
    static const std::array<std::int32_t, SqrtTableEntries> table = [] {
        std::array<std::int32_t, SqrtTableEntries> entries{};
        FillSqrtTable(entries.data());
        return entries;
    }();
    return table.data();
}

}  // namespace

QRender::QRender() : sqrtTable(SharedSqrtTable()) {}

QRender::~QRender() = default;

std::int32_t QRender::ReportProgress(std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
    return 0;
}

// The drag state, pending backups and target mark are dropped before the size is checked, so even
// a rejected size loses them while the old buffers stay.
std::int32_t QRender::SetSize(std::uint32_t* newTarget, std::int32_t width, std::int32_t height,
                              std::int32_t stride, bool wantExtraPlanes) {
    drag.eyeDistances.Drop();
    drag.layerEdges.Release();
    // Sizing drops the backups, so a copy left to be made is not made.
    pendingBackups.isPending = false;
    MarkTargetChanged();
    if (width < RenderMinSide || height < RenderMinSide || stride < width) {
        return RenderSizeTooSmall;
    }
    // Sides past MaxSide are reported as out of memory rather than too small.
    if (width > MaxSide || height > MaxSide) return RenderSizeNoMemory;
    target = newTarget;
    allocatedWidth = width;
    allocatedHeight = height;
    targetStride = stride;
    extraPlanesWanted = wantExtraPlanes;
    frameSettings.renderWidth = width;
    frameSettings.renderHeight = height;
    return AllocateBuffers();
}

void QRender::FreeFrameBuffers() {
    backgroundLitEdges.Forget();
    for (auto& buffer : sampleBuffers) buffer.reset();
    sampleWork.reset();
    for (auto& frame : reducedFrames) frame.reset();
    edgeLineCells.reset();
    skyBuffer.reset();
    tileData.reset();
    extraPlanes.reset();
    extraPlaneCount = 0;
    companionA.reset();
    companionB.reset();
    backups.MarkNotReady();
    pendingBackups.isPending = false;
    for (RenderLightSlot& slot : lightSlots) FreeLightMaps(slot);
}

// buffersReady stays false until every allocation has succeeded; on KVOutOfMemoryException
// whatever was allocated is kept and sizedSamples and sizedShadowLights keep their old values, so
// the setters that compare against them will ask for a new sizing.
std::int32_t QRender::AllocateBuffers() {
    buffersReady = false;
    try {
        FreeFrameBuffers();
        const std::size_t samples = static_cast<std::size_t>(samplesPerPixel);
        // One border cell on each side: a 640 x 480 frame gives 642 x 482 = 309444 cells per
        // sample plane.
        planeCells = CheckedProduct(static_cast<std::size_t>(allocatedWidth) + 2,
                                    static_cast<std::size_t>(allocatedHeight) + 2);
        sampleBuffers[0] = AllocateZeroed<SampleCell>(CheckedProduct(planeCells, samples));
        if (samples > 1) sampleWork = AllocateZeroed<std::int32_t>(256);

        // Reduced frames: odd steps halve the width, even steps the height. They are made
        // when a reduced level first asks for them (AllocateReducedFrames).
        std::int32_t w = allocatedWidth;
        std::int32_t h = allocatedHeight;
        reducedWidths[0] = w;
        reducedHeights[0] = h;
        // Two steps make a level, matching BuildLevelTable's (w + 1) / 2 + 4. For 640 x 480, step
        // 1 gives 324 x 480, step 2 gives 324 x 244 and step 3 gives 166 x 244.
        for (std::int32_t step = 1; step <= RenderReducedBufferCount; ++step) {
            if (step % 2 == 1) {
                w = (w + 1) / 2 + 4;
            } else {
                h = (h + 1) / 2 + 4;
            }
            reducedWidths[static_cast<std::size_t>(step)] = w;
            reducedHeights[static_cast<std::size_t>(step)] = h;
        }

        if (options.edgeLines) {
            edgeLineCells = AllocateZeroed<std::int32_t>(planeCells);
            // Every cell starts at -1, the value the map holds outside a pass.
            std::fill_n(edgeLineCells.get(), planeCells, -1);
        }
        if (options.sky && !options.flatPreview) {
            // The sky buffer covers the frame alone, without the border cells.
            skyBuffer = AllocateZeroed<std::int32_t>(
                CheckedProduct(static_cast<std::size_t>(allocatedWidth),
                               static_cast<std::size_t>(allocatedHeight)));
        }

        // The maps are held to the light-map budget whatever the frame's width; one that would
        // pass it is cast coarser, and that is told once.
        const std::int32_t askedSide =
            std::max(4, RoundToIntClamped(allocatedWidth * frameSettings.lightMapScale));
        lightMapSide = LightMapSideWithinBudget(
            askedSide, LightMapCellBytes(samplesPerPixel, options.perLightDependents),
            shadowLightCount);
        // The cut is recorded only while isTold is false, so an earlier untold cut is overwritten
        // by the latest one and a cut already told is not recorded again.
        if (lightMapSide < askedSide && options.shadows && shadowLightCount > 0 &&
            !lightMapBudget.isTold) {
            lightMapBudget = LightMapBudgetCut{.isCut = true,
                                               .isTold = false,
                                               .width = allocatedWidth,
                                               .density = frameSettings.lightMapScale,
                                               .askedSide = askedSide,
                                               .heldSide = lightMapSide,
                                               .shadowLights = shadowLightCount};
        }
        const std::size_t mapCells = CheckedProduct(static_cast<std::size_t>(lightMapSide),
                                                    static_cast<std::size_t>(lightMapSide));
        for (std::int32_t i = 0; i < RenderLightSlotCount; ++i) {
            // Only the first shadowLightCount slots get maps, and only with shadows on; the rest
            // stay as FreeFrameBuffers left them.
            if (!options.shadows || i >= shadowLightCount) continue;
            RenderLightSlot& slot = lightSlots[static_cast<std::size_t>(i)];
            slot.shadow.working.map =
                AllocateZeroed<LightMapCell>(CheckedProduct(mapCells, samples));
            // The id planes exist only with two samples, the most SetSamplesPerPixel allows.
            if (samples > 1) {
                slot.shadow.working.idPlane =
                    AllocateZeroed<std::uint32_t>(CheckedProduct(mapCells, samples));
                slot.shadow.idPlaneWork = AllocateZeroed<std::int32_t>(256);
            }
            if (options.perLightDependents) {
                // The entry pool is made as the lists fill (ReserveDependentEntries).
                slot.shadow.dependentLists.heads = AllocateZeroed<std::int32_t>(mapCells);
                std::fill_n(slot.shadow.dependentLists.heads.get(), mapCells,
                            std::numeric_limits<std::int32_t>::min());
            }
            slot.shadow.changeCells.emplace();
            slot.shadow.workCells.emplace();
        }
        if (samples > 1) {
            // One 256-byte block per eight map columns, rounded up: side 500 gives 63 blocks.
            tileData = AllocateZeroed<std::uint8_t>(
                CheckedProduct(static_cast<std::size_t>((lightMapSide - 1) / 8 + 1), 256));
        }
        if (options.shadows) {
            // Shadow regions are created only with shadows on, and a region once created is kept.
            for (std::optional<SpanRegion>* region : regions.ShadowRegions()) {
                if (!*region) region->emplace();
            }
        }
        // The frame's regions hold a frame's rows (and the margin row either side) from the
        // start, so that the frames that follow, a drag's steps among them, grow none.
        const std::int32_t frameRows = allocatedHeight + 2;
        for (SpanRegion* region :
             {&regions.changeRegion, &regions.selectionRegion, &regions.outlineRegion,
              &regions.redrawRegion, &regions.workRegion, &regions.scratchRegion,
              &regions.shadeRegion}) {
            // Rows are reserved here, not filled.
            RegionReserve(*region, frameRows);
        }
        for (std::optional<SpanRegion>* region : regions.ShadowRegions()) {
            if (*region) RegionReserve(**region, frameRows);
        }
        if (extraPlanesWanted) {
            extraPlaneWords = CheckedProduct(static_cast<std::size_t>(allocatedHeight),
                                             static_cast<std::size_t>(targetStride));
            // shadowLightCount + 2 planes, each the target's height times its stride;
            // PassBuffersFor's alternate buffers write into them.
            extraPlanes = AllocateZeroed<std::uint32_t>(
                CheckedProduct(static_cast<std::size_t>(shadowLightCount) + 2, extraPlaneWords));
            extraPlaneCount = shadowLightCount + 2;
        }
        TranslateBadAlloc([&] {
            changedColumns.assign(static_cast<std::size_t>(allocatedHeight), ColumnStretch{});
        });
    } catch (const KVOutOfMemoryException&) {
        return RenderSizeNoMemory;
    }
    // Recorded only on success; the setters compare against these values.
    sizedSamples = samplesPerPixel;
    sizedShadowLights = shadowLightCount;
    // Runs after renderWidth and renderHeight were set from the new size.
    BuildLevelTable();
    buffersReady = true;
    return RenderSizeOk;
}

// Lights are held to the slot count and shadow lights to the lights. Buffers are rebuilt only when
// the shadow count grows past the sized one: sized for 3, asking for 2 keeps the larger buffers,
// asking for 4 reallocates.
std::int32_t QRender::SetLightCounts(std::int32_t lights, std::int32_t shadowLights) {
    lightCount = std::clamp(lights, 0, RenderLightSlotCount);
    shadowLightCount = std::clamp(shadowLights, 0, lightCount);
    const bool sized = allocatedWidth > 0;
    const bool dependsOnShadowLights = options.shadows || extraPlanesWanted;
    if (sized && dependsOnShadowLights && shadowLightCount > sizedShadowLights) {
        return AllocateBuffers();
    }
    return RenderSizeOk;
}

// An unchanged setting does nothing; a change rebuilds every buffer, not only the edge index map.
std::int32_t QRender::SetEdgeLineOption(bool on) {
    if (options.edgeLines == on) return RenderSizeOk;
    options.edgeLines = on;
    return allocatedWidth > 0 ? AllocateBuffers() : RenderSizeOk;
}

std::int32_t QRender::SetSkyOption(bool on) {
    options.sky = on;
    // Turning the option off keeps an existing buffer; turning it on allocates one only if none
    // exists. On failure the option stays on with no buffer.
    if (!on || options.flatPreview || allocatedWidth <= 0 || skyBuffer) return RenderSizeOk;
    try {
        skyBuffer = AllocateZeroed<std::int32_t>(CheckedProduct(
            static_cast<std::size_t>(allocatedWidth), static_cast<std::size_t>(allocatedHeight)));
    } catch (const KVOutOfMemoryException&) {
        return RenderSizeNoMemory;
    }
    return RenderSizeOk;
}

std::int32_t QRender::SetSamplesPerPixel(std::int32_t samples) {
    // Held to 1 or 2; a different count from the sized one rebuilds all buffers.
    samplesPerPixel = std::clamp(samples, 1, 2);
    if (allocatedWidth > 0 && samplesPerPixel != sizedSamples) return AllocateBuffers();
    return RenderSizeOk;
}

std::int32_t QRender::BuildColourMatrix(double brightness, double contrast, double saturation,
                                        double hueAngle) {
    shade.colourMatrix = ::BuildColourMatrix(brightness, contrast, saturation, hueAngle);
    return shade.colourMatrix.offset;
}

void QRender::BuildLightFalloffTables() {
    for (std::int32_t i = 0; i < RenderLightSlotCount; ++i) {
        RenderLightSlot& slot = lightSlots[static_cast<std::size_t>(i)];
        // Slots past lightCount are treated as disabled.
        if (slot.source.isEnabled && i < lightCount) {
            bool fresh = false;
            if (!slot.source.falloff.table) {
                slot.source.falloff.table = AllocateZeroed<float>(2 * FalloffTablePairs);
                fresh = true;
            }
            // A new table is always filled; an existing one is refilled only when the exponent or
            // factor differ from those it was built with.
            if (!fresh && slot.source.falloff.exponent == slot.source.falloff.tableExponent &&
                slot.source.falloff.factor == slot.source.falloff.tableFactor) {
                continue;
            }
            slot.source.falloff.tableExponent = slot.source.falloff.exponent;
            slot.source.falloff.tableFactor = slot.source.falloff.factor;
            FillLightFalloffTable(slot.source.falloff.exponent, slot.source.falloff.factor,
                                  slot.source.falloff.table.get());
        } else {
            slot.source.falloff.table.reset();
            slot.source.falloff.exponent = 0.0;
            slot.source.falloff.tableExponent = -777.0;
            slot.source.falloff.tableFactor = -777.0;
        }
    }
}

// Level 0 is the render size. Each further level has (w + 1) / 2 + 4 columns and rows, centre c *
// 0.5 + 2 and half the focal length: width 640 with centre 320 becomes 324 with centre 162, then
// 166 with centre 83. cellStride adds the border cell on each side.
void QRender::BuildLevelTable() {
    frameSettings.reductionLevel = std::clamp(frameSettings.reductionLevel, 0, RenderMaxLevel);
    RenderLevel level;
    level.width = frameSettings.renderWidth;
    level.height = frameSettings.renderHeight;
    level.centreX = frameSettings.centreX;
    level.centreY = frameSettings.centreY;
    level.focal = frameSettings.focalScale * 1000.0 / frameSettings.viewDistance;
    for (std::int32_t k = 0; k <= RenderMaxLevel; ++k) {
        level.cellStride = level.width + 2;
        levels[static_cast<std::size_t>(k)] = level;
        level.width = (level.width + 1) / 2 + 4;
        level.height = (level.height + 1) / 2 + 4;
        level.centreX = level.centreX * 0.5 + 2.0;
        level.centreY = level.centreY * 0.5 + 2.0;
        level.focal *= 0.5;
    }
}

void QRender::SetDepthScale(double depth, double focal) {
    castState.workingDepth = depth;
    const double ratio = depth / focal;
    // A ratio that is zero, negative, NaN or infinite gives a zero scale.
    if (!(ratio > 0.0) || !std::isfinite(ratio)) {
        castState.depthScale = 0.0;
        castState.depthShift = 0;
        return;
    }
    // e is the floor of log2 of ratio. A ratio of 10 gives e = 3, a scale of 2^34 and a shift of
    // 19. QueryPixel turns a cell's depth into distance as focal x depthScale / depth.
    const int e = std::ilogb(ratio);
    castState.depthScale = std::ldexp(1.0, e + 31);
    castState.depthShift = e + 16;
}

void QRender::HalveDepthScale() {
    // Pending backups are copied first, so they are halved along with the other buffers and every
    // buffer keeps the same scale.
    MakePendingBackups();
    backgroundLitEdges.Forget();
    // Halving the ratio lowers e by one, so depthScale halves (10 becomes 5, 2^34 becomes 2^33).
    // Shifting each stored depth right by one then keeps focal x depthScale / depth about the
    // same.
    SetDepthScale(castState.workingDepth * 0.5, Level().focal);
    const std::size_t cells = planeCells * static_cast<std::size_t>(sizedSamples);
    for (const auto& buffer : sampleBuffers) {
        if (!buffer) continue;
        SampleCell* cell = buffer.get();
        for (std::size_t i = 0; i < cells; ++i) cell[i].depth >>= 1;
    }
}

SampleCell* QRender::SampleBuffer(std::int32_t buffer) const {
    // Returns null both for an index out of range and for a buffer not allocated.
    if (buffer < 0 || buffer >= RenderSampleBufferCount) return nullptr;
    return sampleBuffers[static_cast<std::size_t>(buffer)].get();
}

void QRender::AllocateReducedFrames() const {
    // The check on the last frame alone is enough: frames are made in order and present ones are
    // skipped, so a call after a failed allocation fills in the rest.
    if (!buffersReady || reducedFrames.back()) return;
    for (std::size_t step = 1; step <= reducedFrames.size(); ++step) {
        if (reducedFrames[step - 1]) continue;
        // Frame step - 1 is sized by step's dimensions.
        reducedFrames[step - 1] = AllocateZeroed<std::uint32_t>(
            CheckedProduct(static_cast<std::size_t>(reducedWidths[step]),
                           static_cast<std::size_t>(reducedHeights[step])));
    }
}

std::uint32_t* QRender::IntermediateFrame(std::int32_t level) const {
    if (level < 0 || level >= RenderMaxLevel) return nullptr;
    AllocateReducedFrames();
    // Frame 2 x level is step 2 x level + 1, an odd step, so it has the coarse level's width and
    // the fine level's height: the half-expanded frame between levels level + 1 and level.
    return reducedFrames[static_cast<std::size_t>(2 * level)].get();
}

std::uint32_t* QRender::ReducedFrame(std::int32_t level) const {
    if (level < 1 || level > RenderMaxLevel) return nullptr;
    AllocateReducedFrames();
    // Frame 2 x level - 1 is step 2 x level, halved level times in both directions.
    return reducedFrames[static_cast<std::size_t>(2 * level - 1)].get();
}

PassBuffers QRender::PassBuffersFor(bool alternate) const {
    PassBuffers buffers;
    buffers.cells = SampleBuffer(alternate ? 1 : 0);
    // At level 0 the pass writes into the target, so the target's stride applies; reduced frames
    // are packed at the level's width.
    buffers.stride = frameSettings.reductionLevel == 0 ? static_cast<std::size_t>(targetStride)
                                                       : static_cast<std::size_t>(Level().width);
    if (alternate) {
        buffers.out = extraPlanes.get();
    } else {
        buffers.out =
            frameSettings.reductionLevel == 0 ? target : ReducedFrame(frameSettings.reductionLevel);
    }
    return buffers;
}

std::uint32_t QRender::QueryPixel(std::int32_t x, std::int32_t y, std::uint32_t* lightMask,
                                  double* depth, std::int32_t buffer, Vec3* normal) const {
    // Failures return 0, the same word as a pixel with no surface; the outputs are then left
    // untouched.
    if (buffer < 0 || buffer > 2 || !buffersReady) return 0;
    // Backups left to be made would hold the working cells: those are read.
    const SampleCell* cells = SampleBuffer(pendingBackups.isPending ? 0 : buffer);
    if (cells == nullptr) return 0;
    if (x < 0 || y < 0 || x >= frameSettings.renderWidth || y >= frameSettings.renderHeight)
        return 0;
    // Maps the full-size coordinate to the current level the same way the levels are built: x =
    // 100 becomes 52 at level 1 and 28 at level 2.
    for (std::int32_t k = 0; k < frameSettings.reductionLevel; ++k) {
        x = x / 2 + 2;
        y = y / 2 + 2;
    }
    const RenderLevel& level = Level();
    if (x >= level.width || y >= level.height) return 0;
    // The +1 on row and column steps over the border cell.
    const SampleCell& cell =
        cells[static_cast<std::size_t>(y + 1) * static_cast<std::size_t>(level.cellStride) +
              static_cast<std::size_t>(x) + 1];
    if (lightMask != nullptr) *lightMask = cell.lightMask;
    // A depth of 0 (no hit) reads as infinitely far.
    const double z = cell.depth > 0 ? level.focal * castState.depthScale / cell.depth
                                    : std::numeric_limits<double>::infinity();
    if (depth != nullptr) *depth = z;
    const std::int32_t part = PixelPartIndex(cell.pixel);
    // The normal is written only for a hit on a known part and surface; otherwise *normal is left
    // as it was, while lightMask and depth are always written.
    if (normal != nullptr && part >= 0 && part < content.parts.Count() && cell.depth > 0) {
        const std::int32_t surface = PixelSurface(cell.pixel);
        const auto surfaces = content.parts.Surfaces(part);
        if (surface < static_cast<std::int32_t>(surfaces.size())) {
            // The pixel centre, scaled back to the view space position at distance z.
            const Vec3 p{(x - level.centreX + 0.5) * z / level.focal,
                         (y - level.centreY + 0.5) * z / level.focal, z};
            Vec3 n = FormGradient(surfaces[static_cast<std::size_t>(surface)], p);
            // The gradient is turned to face the eye, which sits at the origin of p.
            if (n.x * p.x + n.y * p.y + n.z * p.z > 0.0) n = Vec3{-n.x, -n.y, -n.z};
            *normal = n;
        }
    }
    return cell.pixel;
}

void FillLightFalloffTable(double exponent, double factor, float* pairs) {
    const auto falloff = [exponent, factor](double x) {
        const double f = factor * (1.0 - x) * std::pow(x, -exponent);
        // The comparison is false for NaN, so NaN becomes 8 as well.
        return f <= 8.0 ? f : 8.0;  // also a NaN
    };
    double previousX = std::ldexp(1.0, -16);
    double previous = falloff(previousX);
    std::int32_t pair = 0;
    // Steps the float bit pattern by a fixed amount, so points are evenly spaced within each power
    // of two. The loop writes 256 pairs, then a closing zero pair. Each pair holds the value at
    // the previous point and the slope to the next, with 2^-16 as the point before the first.
    for (std::uint32_t bits = 0x37880000u; bits < 0x3F880000u; bits += 0x80000u) {
        const double x = std::bit_cast<float>(bits);
        const double value = falloff(x);
        pairs[2 * pair] = static_cast<float>(previous);
        pairs[2 * pair + 1] = static_cast<float>((value - previous) / (x - previousX));
        ++pair;
        previous = value;
        previousX = x;
    }
    pairs[2 * pair] = 0.0f;
    pairs[2 * pair + 1] = 0.0f;
}

void FillSqrtTable(std::int32_t* table) {
    for (std::int32_t i = 0; i < SqrtTableEntries; ++i) {
        // Entry i is round(sqrt(i x 2^20) x 2^15). FixedSqrt reads it for a normalised v whose top
        // bits are i, so the entry is about sqrt(v) x 2^15.
        table[i] = static_cast<std::int32_t>(
            std::floor(std::sqrt(static_cast<double>(i) * 1048576.0) * 32768.0 + 0.5));
    }
}

std::int32_t FixedSqrt(std::int32_t value, std::int32_t shift, const std::int32_t* table) {
    // Zero and negative values give 0.
    if (value < 1) return 0;
    std::uint32_t v = static_cast<std::uint32_t>(value);
    // Each step multiplies v by 16 and adds 2 to shift, because the root of 16v is 4 times the
    // root of v. The top bit moves 4 places at a time, so it always lands in bits 27..30, and v
    // ends in [2^27, 2^31).
    while ((v & 0x78000000u) == 0) {
        v <<= 4;
        shift += 2;
    }
    const std::uint32_t i = v >> 20;
    const std::int64_t f = v & 0xFFFFF;
    const std::int64_t t0 = table[i];
    const std::int64_t t1 = table[i + 1];
    // Linear interpolation between the entries, in 1/64 steps of the fraction.
    const std::int64_t product = ((t0 - t1 + 64) >> 7) * ((f + 64) >> 7);
    const std::uint32_t step = static_cast<std::uint32_t>(32 - product) >> 6;
    const std::int64_t r = t0 + step;
    // The result is sqrt(value) x 2^(15 - shift as passed), rounded. For value 16 with shift 15, v
    // is normalised to 2^28 with shift 27, r = 2^29, and (2^29 + 2^26) >> 27 = 4.
    if (shift > 0)
        return static_cast<std::int32_t>((r + (std::int64_t{1} << (shift - 1))) >> shift);
    return static_cast<std::int32_t>(r << -shift);
}
