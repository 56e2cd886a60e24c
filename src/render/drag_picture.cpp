/*
 * Supports redrawing a picture during a drag without casting it again. EyeDistances keeps each
 * pixel's eye distance, and PixelsFromDistance and MarkAffectedPixels turn either those distances
 * or a light's reach into span regions of pixels to shade again. DragKeptPictures keeps a packed
 * copy of the frame words and a selection backup, both sized to the current level. While a drag
 * records, the pixel pass gets an EdgePixelRecorder from DragEdgeRecorder, which passes each
 * boundary pixel's BeginPixel, AddPatch and EndPixel calls, in that order, to the EdgeRecords and
 * LayerEdgeRecords held in render.drag. Later, RelinkEdgeRecords with BlendEdgeRecords, or
 * LayerEdgeRecords::BlendAgain, rebuilds those pixels from the recorded terms.
 */
#include "render/drag_picture.h"

#include "core/private_heap.h"
#include "render/background_shade.h"
#include "render/q_render.h"
#include "render/span_region.h"
#include "render/span_shade.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

namespace {

// The view-space point seen by a covered cell at pixel (x, y) of level.
Vec3 CellPoint(const QRender& render, const RenderLevel& level, const SampleCell& cell,
               std::int32_t x, std::int32_t y) {
    // The depth word is an inverse depth: with focal 500, depthScale 2 and depth 1000, z is 1. The
    // + 0.5 below aims at the pixel centre, so column centreX maps to x = 0.5 / focal × z.
    const double z = level.focal * render.castState.depthScale / cell.depth;
    return Vec3{(x - level.centreX + 0.5) / level.focal * z,
                (y - level.centreY + 0.5) / level.focal * z, z};
}

// A positive depth is also what keeps the division in CellPoint defined.
bool IsCovered(const SampleCell& cell) { return (cell.pixel & PixelIdMask) != 0 && cell.depth > 0; }

// Adds a piece of the pixel being recorded (the last record) to its sub-sample of the same
// surface and light mask, which it starts when it is the first of them.
void RecordPiece(EdgeRecords& recorded, std::uint32_t ownCell, PixelWord id,
                 std::uint32_t lightMask, double weight, const ShadedValue& value) {
    // BeginPixel must already have pushed this record. Because it is the last record, its
    // sub-samples run from record.first to the end of subs, and the search covers exactly those.
    EdgeRecord& record = recorded.records.back();
    auto& subs = recorded.subSamples;
    std::size_t at = record.first;
    while (at < subs.size() && (subs[at].id != id || subs[at].lightMask != lightMask)) ++at;
    // A new sub-sample is appended at the end, which keeps it contiguous with this record's
    // others. Only a new one raises the count.
    if (at == subs.size()) {
        TranslateBadAlloc([&] {
            subs.push_back(EdgeSubSample{ownCell, id, lightMask, 0.0, {0.0, 0.0, 0.0}, 0.0});
        });
        ++record.count;
    }
    EdgeSubSample& sub = subs[at];
    sub.weight += weight;
    for (std::size_t c = 0; c < 3; ++c) {
        sub.weightedColour[c] += weight * static_cast<double>(value.value[c]);
    }
    // The alpha term is summed in whole bytes, the top byte of value.alpha, while the colours stay
    // in value.value's units.
    sub.weightedAlpha += weight * static_cast<double>(value.alpha >> 24);
}

// Region becomes rows 0..height with the runs of the pixels that pass (passes(x, y)). A
// template, not a std::function: a sky step asks it of every pixel of the view.
template <class Passes>
void RegionOfPixels(SpanRegion& region, std::int32_t width, std::int32_t height,
                    const Passes& passes) {
    // Each row is scanned once, collecting runs of passing pixels as half-open spans: if pixels 2
    // to 4 pass in a width of 6, the span is [2, 5).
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

// Whether pixel (x, y) lies in region.
bool RegionHolds(const SpanRegion& region, std::int32_t x, std::int32_t y) {
    // Rows outside Top..Bottom hold no spans.
    if (y < region.Top() || y >= region.Bottom()) return false;
    // The row's transitions: each pair is a run [start, end).
    for (const std::int16_t* t = region.Row(y); t[0] != SpanRowEnd && t[1] != SpanRowEnd; t += 2) {
        // The scan stops at SpanRowEnd in either slot, so an unpaired final transition is ignored.
        if (x >= t[0] && x < t[1]) return true;
    }
    return false;
}

}  // namespace

// One atomic counter is shared by every EyeDistances, so serials differ across objects. The first
// serial is 1, which is why a serial is never 0.
std::uint64_t EyeDistances::NextSerial() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

void EyeDistances::Store(const QRender& render) {
    // Dropping first means that a failed check or allocation leaves nothing held and still changes
    // the serial.
    Drop();
    const SampleCell* cells = render.SampleBuffer(0);
    if (!render.BuffersReady() || cells == nullptr) return;
    const RenderLevel& level = render.Level();
    const auto count =
        static_cast<std::uint32_t>(level.width) * static_cast<std::uint32_t>(level.height);
    PrivateBlockPtr<float> stored = PrivateAllocBlock<float>(count);
    for (std::int32_t y = 0; y < level.height; ++y) {
        // The cell buffer has a one-cell border, so pixel (x, y) lives at row y + 1, column x + 1,
        // with cellStride cells per row.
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
    // The block is installed only once it is completely filled; the new serial then marks these as
    // different distances.
    values = std::move(stored);
    width = level.width;
    height = level.height;
    serial = NextSerial();
}

void EyeDistances::Drop() {
    values.reset();
    width = 0;
    height = 0;
    serial = NextSerial();
}

void PixelsFromDistance(const EyeDistances& distances, double from, SpanRegion& region) {
    // When no distances are held, the region is emptied with zero rows.
    if (!distances.IsHeld()) {
        RegionSetEmpty(region, 0, 0);
        return;
    }
    // Uncovered pixels hold float max (NoSurfaceDistance), so they pass for any from up to that
    // value.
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
        // Indices outside 0..LightCount are skipped, and so are disabled slots.
        if (i < 0 || i >= render.LightCount()) continue;
        const RenderLightSlot& slot = render.LightSlot(i);
        if (!slot.source.isEnabled) continue;
        // Any enabled slot without a range makes every covered pixel pass. The distance loop is
        // then never reached.
        if (!slot.source.hasRange) isEverywhere = true;
        ranged.push_back(&slot);
    }
    RegionOfPixels(region, level.width, level.height, [&](std::int32_t x, std::int32_t y) {
        const SampleCell& cell = cells[static_cast<std::size_t>(y + 1) * level.cellStride + x + 1];
        if (!IsCovered(cell)) return false;
        if (isEverywhere) return true;
        const Vec3 p = CellPoint(render, level, cell, x, y);
        // At depth z one pixel spans z / focal, so the margin is two pixels' width: with focal 500
        // and z 10, it is 0.04.
        const double margin = 2.0 * p.z / level.focal;
        for (const RenderLightSlot* slot : ranged) {
            const double dx = p.x - slot->source.position.x;
            const double dy = p.y - slot->source.position.y;
            const double dz = p.z - slot->source.position.z;
            const double reach = slot->source.range + margin;
            // Squared distances are compared, so no sqrt is needed; a point exactly at the reach
            // does not pass.
            if (dx * dx + dy * dy + dz * dz < reach * reach) return true;
        }
        return false;
    });
}

void DragKeptPictures::SizeTo(const QRender& render) {
    const RenderLevel& level = render.Level();
    // Both buffers are indexed with the stored width, so a size change must drop them before the
    // new size is taken.
    if (level.width != width || level.height != height) {
        keptFrame.reset();
        selectionBackup.reset();
    }
    width = level.width;
    height = level.height;
}

void DragKeptPictures::KeepFrame(const QRender& render) {
    keptFrame.reset();
    const PassBuffers pass = render.PassBuffersFor(false);
    // The kept frame was already reset, so an early return or a failed allocation leaves none
    // held.
    if (!render.BuffersReady() || pass.out == nullptr) return;
    SizeTo(render);
    const auto count = static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(height);
    PrivateBlockPtr<std::uint32_t> kept = PrivateAllocBlock<std::uint32_t>(count);
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint32_t* row = pass.out + static_cast<std::size_t>(y) * pass.stride;
        // The copy goes row by row: the frame rows are pass.stride words apart, while the kept
        // copy is packed at width.
        std::copy(row, row + width, kept.get() + Index(0, y));
    }
    keptFrame = std::move(kept);
}

void DragKeptPictures::AllocSelectionBackup(const QRender& render) {
    selectionBackup.reset();
    SizeTo(render);
    const auto count = static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(height);
    PrivateBlockPtr<std::uint32_t> backup = PrivateAllocBlock<std::uint32_t>(count);
    // 0xFFFFFFFF marks a word whose selection mark has not been saved yet.
    std::fill(backup.get(), backup.get() + count, 0xFFFFFFFFu);
    selectionBackup = std::move(backup);
}

void DragKeptPictures::Release() {
    keptFrame.reset();
    selectionBackup.reset();
    width = 0;
    height = 0;
    isInDrag = false;
}

void RelinkEdgeRecords(QRender& render, const SpanRegion& shadedAgain) {
    // The target is marked changed even when the function returns early for lack of buffers.
    render.MarkTargetChanged();
    const PassBuffers pass = render.PassBuffersFor(false);
    if (!render.BuffersReady() || pass.cells == nullptr) return;
    const RenderLevel& level = render.Level();
    const auto cellAt = [&](std::int32_t x, std::int32_t y) -> const SampleCell& {
        return pass.cells[static_cast<std::size_t>(y + 1) * level.cellStride + x + 1];
    };
    EdgeRecords& edges = render.drag.edgeRecords;
    for (const EdgeRecord& record : edges.records) {
        const bool isInside =
            record.x >= 0 && record.x < level.width && record.y >= 0 && record.y < level.height;
        for (std::int32_t k = 0; k < record.count; ++k) {
            EdgeSubSample& sub = edges.subSamples[record.first + static_cast<std::size_t>(k)];
            if (!isInside) {
                sub.cell = EdgeKeepsStoredColour;
                continue;
            }
            // Its own cell first, then up, left, right and down, held to the grid.
            const std::array<std::array<std::int32_t, 2>, 5> tries{{
                {record.x, record.y},
                {record.x, std::max(record.y - 1, 0)},
                {std::max(record.x - 1, 0), record.y},
                {std::min(record.x + 1, level.width - 1), record.y},
                {record.x, std::min(record.y + 1, level.height - 1)},
            }};
            // When no try matches, the record's own cell stands for the sub-sample.
            std::array<std::int32_t, 2> found = tries[0];
            for (const auto& at : tries) {
                const SampleCell& cell = cellAt(at[0], at[1]);
                // A match needs both equal id bits and an equal high half of the light mask.
                if ((cell.pixel & PixelIdMask) == (sub.id & PixelIdMask) &&
                    (cell.lightMask >> 16) == (sub.lightMask >> 16)) {
                    found = at;
                    break;
                }
            }
            const bool isShadedAgain = RegionHolds(shadedAgain, found[0], found[1]);
            // The cell index is row × width + column: (3, 2) at width 100 gives 203, the same form
            // as EdgePixelRecorder's ownCell.
            sub.cell = isShadedAgain ? static_cast<std::uint32_t>(found[1]) *
                                               static_cast<std::uint32_t>(level.width) +
                                           static_cast<std::uint32_t>(found[0])
                                     : EdgeKeepsStoredColour;
        }
    }
}

void BlendEdgeRecords(QRender& render, const SpanRegion* region) {
    render.MarkTargetChanged();
    const PassBuffers pass = render.PassBuffersFor(false);
    if (!render.BuffersReady() || pass.out == nullptr) return;
    const RenderLevel& level = render.Level();
    const auto inRegion = [&](std::int32_t x, std::int32_t y) {
        // A null region lets every record through.
        return region == nullptr || RegionHolds(*region, x, y);
    };
    const auto channel = [](double v) {
        // The sums are 8.8 fixed point, so they are divided by 256, rounded half up and held to
        // 0..255: 51200 gives 200.
        return static_cast<std::uint32_t>(std::clamp(std::floor(v / 256.0 + 0.5), 0.0, 255.0));
    };
    const EdgeRecords& edges = render.drag.edgeRecords;
    for (const EdgeRecord& record : edges.records) {
        if (record.count == 0 || record.x < 0 || record.x >= level.width || record.y < 0 ||
            record.y >= level.height) {
            continue;
        }
        const EdgeSubSample* subs = &edges.subSamples[record.first];
        // A record counts as skipped when its first sub-sample carries EdgeRecordSkipped.
        if ((subs[0].cell & EdgeRecordSkipped) != 0 || !inRegion(record.x, record.y)) continue;
        // The integration's sums, with each sub-sample that is linked to a cell taking the
        // present frame word there in place of its stored colour.
        std::array<double, 3> sum = record.colourSum;
        double alpha = record.alphaSum;
        for (std::int32_t k = 0; k < record.count; ++k) {
            const EdgeSubSample& sub = subs[k];
            if ((sub.cell & (EdgeKeepsStoredColour | EdgeRecordSkipped)) != 0) continue;
            const std::uint32_t row = sub.cell / static_cast<std::uint32_t>(level.width);
            const std::uint32_t column = sub.cell % static_cast<std::uint32_t>(level.width);
            // The modulo keeps the column below width, but the row can still fall outside the
            // level, so such links are ignored.
            if (row >= static_cast<std::uint32_t>(level.height)) continue;
            const std::uint32_t word = pass.out[row * pass.stride + column];
            const std::array<std::uint32_t, 3> present{(word >> 16) & 0xFF, (word >> 8) & 0xFF,
                                                       word & 0xFF};
            for (std::size_t c = 0; c < 3; ++c) {
                sum[c] += sub.weight * static_cast<double>(present[c] << 8) - sub.weightedColour[c];
            }
            // Alpha is summed in bytes, not 8.8, so it is rounded without the divide by 256.
            alpha += sub.weight * static_cast<double>(word >> 24) - sub.weightedAlpha;
        }
        const auto alphaByte =
            static_cast<std::uint32_t>(std::clamp(std::floor(alpha + 0.5), 0.0, 255.0));
        pass.out[static_cast<std::size_t>(record.y) * pass.stride +
                 static_cast<std::size_t>(record.x)] =
            alphaByte << 24 | channel(sum[0]) << 16 | channel(sum[1]) << 8 | channel(sum[2]);
    }
}

void LayerEdgeRecords::StartRecording() {
    // clear keeps the vectors' capacity for the next recording.
    pixels.clear();
    patches.clear();
    isHeld = false;
    isRecording = true;
}

bool LayerEdgeRecords::Serves(const QRender& render) const {
    return isHeld && render.BuffersReady() && render.Level().width == width &&
           render.Level().height == height;
}

void LayerEdgeRecords::StopRecording(const QRender& render, bool isComplete) {
    isRecording = false;
    // Records are held only for a complete recording, with ready buffers and
    // render.edges.isRefined. Otherwise the size is zeroed, so Serves fails.
    isHeld = isComplete && render.BuffersReady() && render.edges.isRefined;
    width = isHeld ? render.Level().width : 0;
    height = isHeld ? render.Level().height : 0;
}

void LayerEdgeRecords::FrameStarts() {
    if (isRecording) {
        pixels.clear();
        patches.clear();
    } else {
        isHeld = false;
    }
}

void LayerEdgeRecords::Release() {
    // Assigning empty vectors frees their memory, which clear in StartRecording would not.
    pixels = {};
    patches = {};
    isRecording = false;
    isHeld = false;
    width = 0;
    height = 0;
}

void LayerEdgeRecords::BeginPixel(std::int32_t x, std::int32_t y) {
    TranslateBadAlloc([&] {
        // first is the index the pixel's patches will start at. farthest starts at LayerPatchFixed
        // (-1), below any real distance.
        pixels.push_back(LayerEdgePixel{x, y, static_cast<std::uint32_t>(patches.size()), 0, 0.0,
                                        LayerPatchFixed, false});
    });
}

void LayerEdgeRecords::AddPatch(const QRender& render, const SampleCell& cell, double x, double y,
                                double weight, const ShadedValue& value, bool isBand) {
    LayerEdgePatch patch{x,
                         y,
                         weight,
                         {},
                         weight * static_cast<double>(value.alpha >> 24),
                         cell.pixel,
                         cell.lightMask,
                         cell.depth,
                         LayerPatchFixed};
    for (std::size_t c = 0; c < 3; ++c) {
        patch.term[c] = weight * static_cast<double>(value.value[c]);
    }
    // BeginPixel must have pushed this pixel first.
    LayerEdgePixel& pixel = pixels.back();
    // An outline band keeps distance LayerPatchFixed and touches neither farthest nor
    // showsBackground, so no layer step reshades it.
    if (!isBand) {
        if ((cell.pixel & PixelIdMask) == 0 || cell.depth <= 0) {
            patch.distance = NoSurfaceDistance;
            pixel.showsBackground = true;
        } else {
            const RenderLevel& level = render.Level();
            const double z = level.focal * render.castState.depthScale / cell.depth;
            // The distance runs along the ray (x, y, 1) to depth z: at x = 0.3, y = 0.4 it is z ×
            // sqrt(1.25), about 1.118 z.
            patch.distance = static_cast<float>(z * std::sqrt(x * x + y * y + 1.0));
        }
        // A background patch pushes farthest to float max, so its pixel always passes the fog
        // test.
        pixel.farthest = std::max(pixel.farthest, patch.distance);
    }
    TranslateBadAlloc([&] { patches.push_back(patch); });
    // The count is raised only after the push succeeds, so a failure leaves count matching the
    // patches.
    ++pixel.count;
}

void LayerEdgeRecords::EndPixel(double coverage) { pixels.back().coverage = coverage; }

void LayerEdgeRecords::BlendAgain(QRender& render, bool isSky, double from) {
    render.MarkTargetChanged();
    const PassBuffers pass = render.PassBuffersFor(false);
    if (!render.BuffersReady() || pass.out == nullptr) return;
    if (!Serves(render) || pixels.empty()) return;
    if (!render.pixelPassShader) {
        // The shader is built once and kept on render, which is why later calls allocate nothing.
        TranslateBadAlloc([&] { render.pixelPassShader = std::make_unique<SampleShader>(render); });
    }
    SampleShader& shader = *render.pixelPassShader;
    shader.Restart();
    // The shading works a point's distance out in double from its depth word; the recorded
    // distance is a float of the same: a patch a little nearer than from is shaded again too,
    // which costs a shade and changes nothing.
    const float nearest = static_cast<float>(from * (1.0 - 1e-4));
    const auto isChanged = [&](const LayerEdgePatch& patch) {
        if (patch.distance == LayerPatchFixed) return false;
        // For the sky only background patches change; for the fog every patch at or beyond nearest
        // changes, background patches included, since they hold float max.
        return isSky ? patch.distance == NoSurfaceDistance : patch.distance >= nearest;
    };
    const auto channel = [](double v) {
        return static_cast<std::uint32_t>(std::clamp(std::floor(v / 256.0 + 0.5), 0.0, 255.0));
    };
    const RenderLevel& full = render.Level(0);
    for (const LayerEdgePixel& pixel : pixels) {
        // Pixels none of whose patches can change are left as they are.
        if (isSky ? !pixel.showsBackground : pixel.farthest < nearest) continue;
        // The integration's sums in its order, the changed patches with their new terms.
        std::array<double, 3> sum{0.0, 0.0, 0.0};
        double alpha = 0.0;
        LayerEdgePatch* const first = patches.data() + pixel.first;
        // Every patch is summed in the recorded order, with the unchanged patches keeping their
        // old terms. The floating-point sums therefore match the integration's.
        for (LayerEdgePatch* patch = first; patch != first + pixel.count; ++patch) {
            if (isChanged(*patch)) {
                SampleCell cell;
                cell.pixel = patch->pixel;
                cell.lightMask = patch->lightMask;
                cell.depth = patch->depth;
                const ShadedValue value = shader.Shade(cell, patch->x, patch->y, pixel.x, pixel.y);
                for (std::size_t c = 0; c < 3; ++c) {
                    patch->term[c] = patch->weight * static_cast<double>(value.value[c]);
                }
                patch->alphaTerm = patch->weight * static_cast<double>(value.alpha >> 24);
            }
            for (std::size_t c = 0; c < 3; ++c) sum[c] += patch->term[c];
            alpha += patch->alphaTerm;
        }
        const auto alphaByte =
            static_cast<std::uint32_t>(std::clamp(std::floor(alpha + 0.5), 0.0, 255.0));
        std::uint32_t& word = pass.out[static_cast<std::size_t>(pixel.y) * pass.stride +
                                       static_cast<std::size_t>(pixel.x)];
        // When a background image word exists, the pixel is composited over it by its coverage
        // instead of being written directly.
        if (const std::uint32_t* image =
                BackgroundImageWord(render.shade, render.frameSettings.reductionLevel, pixel.x,
                                    pixel.y, full.width, full.height)) {
            word = BoundaryOverBackgroundImage(sum, pixel.coverage, alphaByte, *image);
        } else {
            word = alphaByte << 24 | channel(sum[0]) << 16 | channel(sum[1]) << 8 | channel(sum[2]);
        }
    }
}

void EdgePixelRecorder::BeginPixel(const QRender& render, std::int32_t column, std::int32_t row) {
    // ownCell uses the same row × width + column form as RelinkEdgeRecords' links.
    ownCell = static_cast<std::uint32_t>(row) * static_cast<std::uint32_t>(render.Level().width) +
              static_cast<std::uint32_t>(column);
    if (edges != nullptr) {
        TranslateBadAlloc([&] {
            edges->records.push_back(
                EdgeRecord{column, row, edges->subSamples.size(), 0, {0.0, 0.0, 0.0}, 0.0});
        });
    }
    if (layerEdges != nullptr) layerEdges->BeginPixel(column, row);
}

void EdgePixelRecorder::AddPatch(const QRender& render, const SampleCell& shadedAs, PixelWord id,
                                 double x, double y, double weight, const ShadedValue& value,
                                 bool isBand) {
    // The edge records group pieces by id, while the layer records store shadedAs's own pixel
    // word.
    if (edges != nullptr) RecordPiece(*edges, ownCell, id, shadedAs.lightMask, weight, value);
    if (layerEdges != nullptr) layerEdges->AddPatch(render, shadedAs, x, y, weight, value, isBand);
}

void EdgePixelRecorder::EndPixel(const std::array<double, 3>& colourSum, double alphaSum,
                                 double coverage) {
    if (edges != nullptr) {
        // BeginPixel must have pushed this record first.
        EdgeRecord& record = edges->records.back();
        record.colourSum = colourSum;
        record.alphaSum = alphaSum;
    }
    if (layerEdges != nullptr) layerEdges->EndPixel(coverage);
}

EdgePixelRecorder DragEdgeRecorder(QRender& render) {
    RenderDragState& drag = render.drag;
    // A record set that is not recording is passed as null, so the recorder skips it.
    return EdgePixelRecorder(drag.edgeRecords.isRecording ? &drag.edgeRecords : nullptr,
                             drag.layerEdges.IsRecording() ? &drag.layerEdges : nullptr);
}
