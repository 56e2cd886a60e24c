// QRender's frame render and the backups of incremental frames.
//
// Backups. After a whole frame AllocAuxBuffers copies the frame words (the first backup set,
// held in the extra planes), the sample cells (sample buffer 1) and the light maps (backup A)
// aside: the background the incremental frames restore from. The caller renders that frame
// with the moving parts hidden, so the backups hold the picture without them. RequestAuxBuffers
// settles the same state but leaves the first set's copy until something is about to write the
// working buffers or read the backups: until then the working buffers are what the copy would
// hold, so the copy made then is byte for byte the one made at once.
//
// The change region. Between frames it holds every pixel where the working buffers may
// differ from the backups; outside it they agree. An incremental frame:
//   1. takes the listed parts from the bound geometry again (their new places);
//   2. projects their footprint (the selection region) and unites it with the change region
//      into the work region, which becomes the change region at once, so an abandoned frame
//      leaves no pixel it touched outside it;
//   3. restores the sample cells of the work region from the backup and casts the listed
//      parts over them (a depth overflow halves the depths and restores again);
//   4. restores the frame words of the work region and shades again only the pixels whose
//      id differs from the background's, grown to their neighbours (DeriveSpanRegion); with
//      shadows also those whose light changed, and with the pixel pass the pixels on shadow
//      edges where the listed parts' shadows may fall (CollectMovingShadowEdges);
//   5. keeps the footprint as the change region, and expands a reduced level into the frame.
// Pixels the listed parts left are so restored, pixels they cover drawn, the rest untouched.
//
// A part that starts or stops moving changes the background itself: the complement render
// draws the backup again inside the part's footprint with every part except the moving ones,
// and adds the footprint to the change region, since the working picture now differs there.

#include "core/check.h"
#include "core/private_heap.h"
#include "core/scope_guard.h"
#include "geometry/scene_geometry.h"
#include "render/cast_frame_pass.h"
#include "render/footprint_region.h"
#include "render/light_layer_resolve.h"
#include "render/light_map.h"
#include "render/pixel_pass.h"
#include "render/pyramid_filter.h"
#include "render/q_render.h"
#include "render/q_render_internal.h"
#include "render/quick_shade.h"
#include "render/scene_render_parts.h"
#include "render/shadow_pass.h"
#include "render/small_parts.h"
#include "render/span_shade.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

namespace {

using render_internal::AllocateZeroed;
using render_internal::CheckedProduct;

// Calls copy(y, x0, x1) for every run of region inside the rectangle.
template <typename Copy>
void ForEachRun(const SpanRegion& region, const RegionRect& clip, Copy copy) {
    if (region.HasNoRows()) return;
    const std::int32_t top = std::max(region.Top(), clip.y0);
    const std::int32_t bottom = std::min(region.Bottom(), clip.y1);
    for (std::int32_t y = top; y < bottom; ++y) {
        for (const std::int16_t* t = region.Row(y); t[0] != SpanRowEnd; t += 2) {
            const std::int32_t x0 = std::max<std::int32_t>(t[0], clip.x0);
            const std::int32_t x1 = std::min<std::int32_t>(t[1], clip.x1);
            if (x0 < x1) copy(y, x0, x1);
        }
    }
}

// Takes the scene geometry's part list away for the life of the object and puts it back when
// the object goes, also when an exception passes.
class DetachedRenderList {
public:
    explicit DetachedRenderList(SceneGeometry& g) : geometry(g), list(std::move(g.renderList)) {}
    ~DetachedRenderList() { geometry.renderList = std::move(list); }
    DetachedRenderList(const DetachedRenderList&) = delete;
    DetachedRenderList& operator=(const DetachedRenderList&) = delete;
    const std::int32_t* List() const { return list.get(); }

private:
    SceneGeometry& geometry;
    PrivateBlockPtr<std::int32_t> list;
};

// The second backup set takes the working dependency lists (the whole frame's) as its own.
void CopyDependentsToSecondSet(LightShadowMaps& maps, std::size_t mapCells) {
    const LightDependentLists& first = maps.dependentLists;
    LightDependentLists& second = maps.dependentsBackupB;
    second.isComplete = false;
    if (!first.heads || !second.heads) return;
    // As much room as the first set's pool has, so that the second set's lists grow as the
    // first's would; a refusal leaves the second set's lists incomplete.
    second.next = 0;
    if (!ReserveDependentEntries(second, first.allocated)) return;
    std::copy_n(first.heads.get(), mapCells, second.heads.get());
    const std::size_t used = static_cast<std::size_t>(std::max(first.next, 0));
    if (used > 0) std::copy_n(first.pool.get(), 3 * used, second.pool.get());
    second.next = first.next;
    second.free = first.free;
    second.capacity = first.capacity;
    second.isComplete = first.isComplete;
}

// first's chains (one head per cell of a side x side map) become the second's at the cells of
// region and stay their own elsewhere, laid out afresh so that copies do not pile up.
void TakeChainsInCells(SmallPartChains& first, const SmallPartChains& second,
                       const SpanRegion& region, std::int32_t side) {
    const std::size_t cells = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
    if (first.heads.size() != cells && second.heads.size() != cells) return;
    std::vector<std::uint8_t> isTaken(cells, 0);
    ForEachRun(
        region, RegionRect{0, 0, side, side},
        [&](std::int32_t y, std::int32_t x0, std::int32_t x1) {
            const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(side);
            std::fill(
                isTaken.begin() + static_cast<std::ptrdiff_t>(at + static_cast<std::size_t>(x0)),
                isTaken.begin() + static_cast<std::ptrdiff_t>(at + static_cast<std::size_t>(x1)),
                std::uint8_t{1});
        });
    SmallPartChains merged;
    merged.heads.assign(cells, -1);
    const auto copyChains = [&](const SmallPartChains& from, bool taken) {
        if (from.heads.size() != cells) return;
        for (const std::int32_t marked : from.markedCells) {
            const auto cell = static_cast<std::size_t>(marked);
            if (cell >= cells || (isTaken[cell] != 0) != taken || merged.heads[cell] >= 0) continue;
            std::int32_t last = -1;
            std::int32_t at = from.heads[cell];
            for (std::size_t k = 0; k < from.entries.size() && at >= 0 &&
                                    static_cast<std::size_t>(at) < from.entries.size();
                 ++k) {
                const auto copy = static_cast<std::int32_t>(merged.entries.size());
                merged.entries.push_back(SmallPartChainEntry{
                    from.entries[static_cast<std::size_t>(at)].partPlusOne, -1});
                if (last < 0) {
                    merged.heads[cell] = copy;
                    merged.markedCells.push_back(marked);
                    merged.formerHeads.push_back(-1);
                } else {
                    merged.entries[static_cast<std::size_t>(last)].next = copy;
                }
                last = copy;
                at = from.entries[static_cast<std::size_t>(at)].next;
            }
        }
    };
    copyChains(first, false);
    copyChains(second, true);
    merged.keptEntries = merged.entries.size();
    merged.keptCells = merged.markedCells.size();
    first = std::move(merged);
}

// edges becomes the pixels on a shadow edge (lit bits differing from an axis neighbour's) where
// the shadows of the listed parts (count-prefixed) may fall, grown by the two steps over which
// an edge reaches a pixel's footprint, leaving out those of handled. A part's shadow edge there
// may have moved within those pixels' footprints without any pixel's light changing. reach and
// footprint are scratch. Throws KVOutOfMemoryException.
void CollectMovingShadowEdges(QRender& render, const std::int32_t* partList,
                              const SpanRegion& handled, SpanRegion& edges, SpanRegion& reach,
                              SpanRegion& footprint) {
    RegionSetEmpty(edges, 0, 0);
    if (partList == nullptr || partList[0] <= 0) return;
    RegionSetEmpty(reach, 0, 0);
    for (std::int32_t i = 0; i < render.ShadowLightCount(); ++i) {
        ProjectShadowFootprint(render, partList, footprint, render.LightSlot(i).source.position);
        RegionCombine(footprint, reach, RegionUnion);
    }
    if (reach.HasNoRows()) return;
    GrowForShadowEdges(render, reach);
    RegionCombine(handled, reach, RegionSubtract);
    CollectBackgroundShadowEdgePixels(render, reach, edges);
}

// Marks the listed parts (count-prefixed) in isMoving, one entry a part, the rest clear.
void MarkMovingParts(std::vector<std::uint8_t>& isMoving, std::int32_t partCount,
                     const std::int32_t* partList) {
    TranslateBadAlloc([&] { isMoving.assign(static_cast<std::size_t>(partCount), 0); });
    for (const std::int32_t index : ListEntries(partList)) {
        if (index >= 0 && index < partCount) isMoving[static_cast<std::size_t>(index)] = 1;
    }
}

void FillOpaqueBlack(std::uint32_t* out, std::size_t stride, const RenderLevel& level) {
    if (out == nullptr) return;
    for (std::int32_t y = 0; y < level.height; ++y) {
        std::fill_n(out + static_cast<std::size_t>(y) * stride, level.width, 0xFF000000u);
    }
}

}  // namespace

void QRender::RenderFrame(const FrameRequest& request) {
    drag.eyeDistances.Drop();
    drag.layerEdges.FrameStarts();
    if (!buffersReady || frameSettings.renderWidth < RenderMinSide ||
        frameSettings.renderHeight < RenderMinSide || frameSettings.renderWidth > allocatedWidth ||
        frameSettings.renderHeight > allocatedHeight) {
        return;
    }
    // The backups show the picture as it was seen when they were made.
    if (backups.IsReady() && !BackupViewMatches(CurrentBackupView(), backups.View())) {
        backups.MarkNotReady();
    }
    // Backups left to be made are made before anything is drawn (dropped when the view no
    // longer matches).
    MakePendingBackups();
    const std::int32_t* partList = request.kind == FrameKind::Whole ? nullptr : request.moving;
    if (partList != nullptr && request.kind == FrameKind::Complement &&
        request.changed != nullptr) {
        MarkTargetChanged();
        RenderComplement(partList, request.changed);
    } else if (partList != nullptr && backups.IsReady()) {
        RenderIncremental(partList, request.changed, request.shadowRetest);
    } else {
        MarkTargetChanged();
        // A whole frame; also an incremental one without backups to restore from, so the
        // picture is right whatever the caller knew of them.
        if (content.sceneGeometry != nullptr)
            LoadRenderParts(*this, *content.sceneGeometry, content.partsViewFromWorld);
        RenderShadedFrame(*this);
    }
}

std::uint32_t* QRender::LayerPlanes() const {
    if (!extraPlanes || extraPlaneCount < shadowLightCount + 2 || !ShadowsActive(*this)) {
        return nullptr;
    }
    return extraPlanes.get() + extraPlaneWords;
}

BackupView QRender::CurrentBackupView() const {
    BackupView view;
    view.width = frameSettings.renderWidth;
    view.height = frameSettings.renderHeight;
    view.level = std::clamp(frameSettings.reductionLevel, 0, RenderMaxLevel);
    view.focal = frameSettings.focalScale * 1000.0 / frameSettings.viewDistance;
    view.centreX = frameSettings.centreX;
    view.centreY = frameSettings.centreY;
    view.viewFromWorld = content.partsViewFromWorld;
    for (std::size_t i = 0; i < lightSlots.size(); ++i) {
        const RenderLightSlot& slot = lightSlots[i];
        view.lightPositions[i] = slot.source.position;
        for (std::size_t c = 0; c < 3; ++c) {
            view.lightColours[i][c] = slot.source.litColour[c];
            view.lightColours[i][c + 3] = slot.source.shadowColour[c];
        }
    }
    view.lightCount = lightCount;
    view.shadowLightCount = shadowLightCount;
    view.shadowCentre = shadowState.centre;
    view.shadowRadius = shadowState.radius;
    return view;
}

void QRender::ReloadListedParts(const std::int32_t* list) {
    ReloadRenderParts(*this, ListEntries(list));
}

// What the steps of an incremental frame hand on to each other.
struct QRender::IncrementalFrame {
    const std::int32_t* partList = nullptr;  // the listed parts, count-prefixed
    const std::int32_t* changed = nullptr;   // the parts that start or stop moving, or null
    ShadowRetest retest = ShadowRetest::AsChanged;
    // The changed rows, and whether their stretches were known, before the frame.
    RowBand rowsBefore;
    bool areColumnsBefore = false;
    // The working cells and the level's output: the target, or the level's reduced frame.
    PassBuffers output;
    bool hasShadows = false;
    bool marksThinParts = false;  // thin parts are marked in the frame's cells
    bool isDepthHalved = false;   // a depth overflow halved the depth scale
    bool isRecording = false;     // the dependency lists are recorded again
    // The light layers, and whether the light changes are rebuilt from the background's.
    std::uint32_t* layers = nullptr;
    bool isResolving = false;
    // Whether the background's boundary pixels are taken from the kept picture, and from what.
    bool isKeeping = false;
    KeptBoundaries kept;
};

void QRender::RenderIncremental(const std::int32_t* partList, const std::int32_t* changed,
                                ShadowRetest retest) {
    IncrementalFrame frame;
    frame.partList = partList;
    frame.changed = changed;
    frame.retest = retest;
    // Every row counts as written until the frame is drawn and its rows are known: a frame
    // that throws, turns black, is drawn flat or at a reduced level (which is filtered up over
    // the whole target) leaves it so.
    frame.rowsBefore = changedRows;
    frame.areColumnsBefore = areChangedColumnsKnown;
    MarkTargetChanged();
    frame.output = PassBuffersFor(false);
    if (backups.first.isEyeInside) {
        // The eye is inside a part of the background, which the listed parts do not move: the
        // frame is black whatever they do, as a whole render of it is. Nothing is cast, so the
        // change region and the light maps' regions stay what the backups are restored by.
        FillOpaqueBlack(frame.output.out, frame.output.stride, Level());
        workingPicture.isEyeInside = true;
        workingPicture.hasLayers = false;
        PyramidFilter(*this);
        return;
    }
    ReloadListedParts(partList);
    ReloadListedParts(changed);
    BuildLightFalloffTables();
    GatherIncrementalWork(frame);
    const std::int32_t result = CastIncrementalWork(frame);
    workingPicture.isEyeInside = result == CastEyeInside;
    const RenderLevel& level = Level();
    if (result == CastEyeInside) {
        // The whole frame is black now, so all of it differs from the background. The light
        // layers are the background's, so they no longer describe this picture.
        FillOpaqueBlack(frame.output.out, frame.output.stride, level);
        RegionSetRect(regions.changeRegion, -1, -1, level.width + 1, level.height + 1);
        workingPicture.hasLayers = false;
    } else if (options.flatPreview) {
        // The flat preview colours a pixel from its id and its four neighbours' ids, so the
        // pixels beside the ones cast again are coloured again too.
        CopyPixelsInRegion(regions.workRegion, 0);
        BuildOutlineRegion(regions.workRegion, regions.shadeRegion);
        QuickShadeRegion(*this, regions.shadeRegion, false, content.flatColours);
        BuildOutlineRegion(regions.selectionRegion, regions.changeRegion);
    } else {
        ShadeIncrementalFrame(frame);
    }
    PyramidFilter(*this);
}

void QRender::GatherIncrementalWork(IncrementalFrame& frame) {
    const RenderLevel& level = Level();
    ProjectPartOutlines(*this, regions.selectionRegion,
                        frame.changed != nullptr ? frame.changed : frame.partList,
                        RegionRect{-1, -1, level.width + 1, level.height + 1});
    frame.marksThinParts = samplesPerPixel > 1 && edges.isRefined;
    if (frame.marksThinParts) {
        AddSmallPartBands(*this, frame.partList, RegionRect{0, 0, level.width, level.height},
                          regions.selectionRegion, regions.scratchRegion);
    }
    if (edges.isRefined) GrowForPixelPass(*this, regions.selectionRegion);
    RegionCopy(regions.workRegion, regions.changeRegion);
    RegionCombine(regions.selectionRegion, regions.workRegion, RegionUnion);
    frame.hasShadows = ShadowsActive(*this);
    if (frame.hasShadows) {
        for (std::optional<SpanRegion>* region : regions.ShadowRegions()) {
            if (!*region) region->emplace();
        }
        // The pixels whose shadows the moving parts may have changed are drawn again too.
        UpdateLightMapsIncremental(*this, frame.partList, frame.changed, *regions.shadowRegion);
        RegionCombine(*regions.shadowRegion, regions.workRegion, RegionUnion);
        // And where the changed parts' shadows may fall now, whatever the lists say.
        for (std::int32_t i = 0; frame.changed != nullptr && i < shadowLightCount; ++i) {
            ProjectShadowFootprint(*this, frame.changed, *regions.lightFootprintRegion,
                                   LightSlot(i).source.position);
            RegionCombine(*regions.lightFootprintRegion, regions.workRegion, RegionUnion);
        }
        RegionClip(regions.workRegion, -1, -1, level.width + 1, level.height + 1);
    }
    RegionCopy(regions.changeRegion, regions.workRegion);
}

std::int32_t QRender::CastIncrementalWork(IncrementalFrame& frame) {
    const RenderLevel& level = Level();
    CopySamplesInRegion(0, regions.workRegion);
    std::int32_t result = CastDone;
    for (std::int32_t rerun = 0;; ++rerun) {
        result = CastFramePass(*this, regions.workRegion, frame.partList, false, 0, level.centreX,
                               level.centreY);
        if (result != CastDepthOverflow || rerun == CastMaxReruns) break;
        HalveDepthScale();
        frame.isDepthHalved = true;
        CopySamplesInRegion(0, regions.workRegion);
    }
    return result;
}

void QRender::ShadeIncrementalFrame(IncrementalFrame& frame) {
    RestoreAndTestWork(frame);
    ChooseIncrementalShadeRegion(frame);
    // The background's boundary pixels that no moving part or its shadow reaches are
    // taken from the kept picture as they stand. A frame that changes the lists, or that
    // cast at another depth scale than the background's, integrates them all again.
    frame.isKeeping = edges.isRefined && frame.changed == nullptr && !frame.isDepthHalved;
    if (frame.isKeeping) {
        MarkMovingParts(movingParts, content.parts.Count(), frame.partList);
        frame.kept = KeptBoundaries{extraPlanes.get(), SampleBuffer(1), movingParts,
                                    frame.hasShadows ? &*regions.shadowReachRegion : nullptr};
    }
    if (frame.hasShadows) {
        CollectIncrementalLightChanges(frame);
        SortIncrementalLightChanges(frame);
    }
    // The pixel pass's region: the shade region, which with refined pixels takes in the
    // pixels a shadow edge now crosses or may have left.
    RenderPixelPass(*this, regions.shadeRegion, frame.output,
                    frame.isKeeping ? &frame.kept : nullptr);
    ShadeObjectSpans(*this, regions.shadeRegion);
    if (frame.isResolving) ResolveIncrementalLightChanges(frame);
    workingPicture.hasLayers = false;
    RegionCopy(regions.changeRegion, regions.selectionRegion);
    if (frame.hasShadows) {
        RegionCombine(*regions.lightChangeRegion, regions.changeRegion, RegionUnion);
        RegionCombine(*regions.movedEdgeRegion, regions.changeRegion, RegionUnion);
        if (frame.isKeeping) RegionCombine(*regions.takenRegion, regions.changeRegion, RegionUnion);
    }
    NoteIncrementalColumns(frame);
}

void QRender::RestoreAndTestWork(IncrementalFrame& frame) {
    // A frame with a changed list, or forced, records the dependency lists again where
    // they change, so that they describe its picture; the pixels recorded at the cells
    // released for that are tested with it (outside the work region they are the
    // background's as they stand).
    frame.isRecording =
        frame.hasShadows && (frame.changed != nullptr || frame.retest == ShadowRetest::Forced) &&
        PrepareShadowRefresh(*this, regions.selectionRegion, *regions.releasedRegion);
    if (frame.isRecording) {
        RegionCombine(*regions.releasedRegion, regions.workRegion, RegionUnion);
        RegionCombine(*regions.releasedRegion, regions.changeRegion, RegionUnion);
    }
    if (frame.marksThinParts) {
        // The cells restored from the backup carry the whole frame's marks; the listed
        // parts are marked again where they are now.
        RollBackSmallPartChains(*this);
        MarkSmallPartsInFrame(*this, frame.partList, false, RegionGetBounds(regions.workRegion));
    }
    CopyPixelsInRegion(regions.workRegion, 0);
    if (frame.hasShadows) {
        shadowState.recordingTag = ShadowCellReleased;
        ApplyShadowPass(*this, regions.workRegion, 0, ShadowMapSet::Working, frame.isRecording);
        shadowState.recordingTag = 0;
    }
    if (frame.isRecording) {
        ReleaseShadowDependents(*this, false);
        // The lists now describe this picture, no longer the backups'.
        bool isComplete = true;
        for (std::int32_t i = 0; i < shadowLightCount; ++i) {
            isComplete = isComplete && LightSlot(i).shadow.dependentLists.isComplete;
        }
        workingPicture.hasShadowLists = isComplete;
        backups.first.hasShadowLists = false;
    }
}

void QRender::ChooseIncrementalShadeRegion(IncrementalFrame& frame) {
    const RenderLevel& level = Level();
    // Pixels whose surface stayed but whose light changed differ from the background
    // until a later frame restores them. With the background's light layers they are
    // rebuilt from them (the resolve); without, shaded again.
    frame.layers = LayerPlanes();
    frame.isResolving = frame.hasShadows && frame.layers != nullptr && backups.first.hasLayers;
    // Refined pixels depend on the parts' exact shapes, not only on the ids: every pixel
    // of the parts' grown footprint is drawn again, and without layers to rebuild the
    // rest from, every pixel of the work region.
    if (edges.isRefined) {
        RegionCopy(regions.shadeRegion,
                   frame.isResolving ? regions.selectionRegion : regions.workRegion);
        RegionClip(regions.shadeRegion, 0, 0, level.width, level.height);
    } else {
        RegionCopy(regions.shadeRegion, regions.workRegion);
        DeriveSpanRegion(*this, regions.shadeRegion, 1, regions.redrawRegion,
                         regions.scratchRegion);
    }
}

void QRender::CollectIncrementalLightChanges(IncrementalFrame& frame) {
    SpanRegion& shadowReach = *regions.shadowReachRegion;
    SpanRegion& movedEdges = *regions.movedEdgeRegion;
    SpanRegion& lightChanges = *regions.lightChangeRegion;
    RegionSetEmpty(shadowReach, 0, 0);
    RegionSetEmpty(movedEdges, 0, 0);
    CollectShadowChanges(*this, regions.workRegion, lightChanges);
    if (!edges.isRefined) return;
    // A refined pixel beside one whose light changed may have a shadow edge move
    // across its footprint, or have had one that left it.
    GrowForShadowEdges(*this, lightChanges);
    // A moving part's shadow edge may also cross the footprints of pixels on
    // another shadow's edge while no pixel's light changes (a sliver of its shadow
    // between pixel centres beside the other's): those are integrated again, and
    // the next frame restores them. The pixels shaded anyway are left out.
    SpanRegion& handled = *regions.handledRegion;
    RegionCopy(handled, lightChanges);
    RegionCombine(regions.shadeRegion, handled, RegionUnion);
    CollectMovingShadowEdges(*this, frame.partList, handled, movedEdges, *regions.footprintRegion,
                             *regions.lightFootprintRegion);
    RegionCopy(shadowReach, lightChanges);
    // Most of those pixels read nothing the moving parts changed: they are taken
    // from the kept picture now, so that neither the pass nor the shading visits
    // them again. They stay in the change region: a frame after this one that does
    // not keep the background's pixels draws them as the frames before it did.
    if (frame.isKeeping) {
        TakeKeptBoundaryPixels(*this, movedEdges, frame.output, frame.kept, *regions.takenRegion);
    }
    // The edges lie in a few rows of the footprint's: the regions joined with
    // them go over those alone.
    RegionTrimRows(movedEdges);
}

void QRender::SortIncrementalLightChanges(const IncrementalFrame& frame) {
    const SpanRegion& lightChanges = *regions.lightChangeRegion;
    SpanRegion& movedEdges = *regions.movedEdgeRegion;
    if (!frame.isResolving) {
        RegionCombine(lightChanges, regions.shadeRegion, RegionUnion);
        RegionCombine(movedEdges, regions.shadeRegion, RegionUnion);
        return;
    }
    SpanRegion& resolve = *regions.resolveRegion;
    RegionCopy(resolve, lightChanges);
    RegionCombine(regions.shadeRegion, resolve, RegionSubtract);
    if (edges.isRefined) {
        // The boundary pixels among them, and those the background refined, are
        // refined and shaded again as a whole frame does: their layers may hold
        // the background's refined value, which the new light does not rebuild.
        SpanRegion& refined = *regions.refinedRegion;
        RegionCombine(movedEdges, resolve, RegionUnion);
        CollectRefinedPixels(*this, resolve, SampleBuffer(0), SampleBuffer(1), refined);
        RegionCombine(refined, resolve, RegionSubtract);
        RegionCombine(refined, movedEdges, RegionUnion);
        RegionCombine(refined, regions.shadeRegion, RegionUnion);
    }
}

void QRender::ResolveIncrementalLightChanges(const IncrementalFrame& frame) {
    const RenderLevel& level = Level();
    // Only the pixels whose lit bits changed are rebuilt from the layers; the others
    // keep the background's word, which the frame holds. Each layer is dithered on its
    // own, so their sum may lie two levels from that word.
    CollectShadowChanges(*this, *regions.resolveRegion, *regions.rebuiltRegion);
    CombineLayerBuffers(
        *regions.rebuiltRegion, SampleBuffer(0), static_cast<std::size_t>(level.cellStride),
        frame.output.out, frame.output.stride, frame.layers, extraPlaneWords, shadowLightCount,
        level.width, level.height,
        ResolveBackground{&shade, frameSettings.reductionLevel, Level(0).width, Level(0).height});
}

void QRender::NoteIncrementalColumns(const IncrementalFrame& frame) {
    // Stretches are gathered from a take on; writes since the last take that left none
    // (every row whole) stay so.
    const RowBand rowsBefore = frame.rowsBefore;
    if (frameSettings.reductionLevel != 0 || !(rowsBefore.IsEmpty() || frame.areColumnsBefore)) {
        return;
    }
    if (rowsBefore.IsEmpty()) {
        std::fill(changedColumns.begin(), changedColumns.end(), ColumnStretch{});
    }
    RowBand drawn =
        RowBandUnion(AddChangedColumns(regions.workRegion), AddChangedColumns(regions.shadeRegion));
    if (frame.isResolving) drawn = RowBandUnion(drawn, AddChangedColumns(*regions.resolveRegion));
    changedRows = RowBandUnion(rowsBefore, drawn);
    areChangedColumnsKnown = true;
}

ChangedArea QRender::TakeChangedArea() {
    const RowBand rows = changedRows;
    changedRows = RowBand{};
    if (!areChangedColumnsKnown || rows.IsEmpty() || rows.top < 0 ||
        static_cast<std::size_t>(rows.bottom) > changedColumns.size()) {
        return ChangedArea{rows};
    }
    return ChangedArea{rows, std::span<const ColumnStretch>(changedColumns)
                                 .subspan(static_cast<std::size_t>(rows.top),
                                          static_cast<std::size_t>(rows.bottom - rows.top))};
}

RowBand QRender::AddChangedColumns(const SpanRegion& region) {
    const std::int32_t top = std::max(region.Top(), 0);
    const std::int32_t bottom =
        std::min(region.Bottom(), static_cast<std::int32_t>(changedColumns.size()));
    RowBand rows;
    for (std::int32_t y = top; y < bottom; ++y) {
        const std::int16_t* t = region.Row(y);
        if (t[0] == SpanRowEnd) continue;
        ColumnStretch& columns = changedColumns[static_cast<std::size_t>(y)];
        columns.left = std::min<std::int32_t>(columns.left, t[0]);
        while (t[2] != SpanRowEnd) t += 2;
        columns.right = std::max<std::int32_t>(columns.right, t[1]);
        rows = RowBandUnion(rows, RowBand{y, y + 1});
    }
    return rows;
}

void QRender::SwapBackupSets() {
    backgroundLitEdges.Forget();
    std::swap(sampleBuffers[1], sampleBuffers[3]);
    std::swap(extraPlanes, companionB);
    std::swap(smallPartChains.frame, smallPartChains.backupB);
    for (RenderLightSlot& slot : lightSlots) {
        std::swap(slot.shadow.backupA, slot.shadow.backupB);
        std::swap(slot.shadow.dependentLists, slot.shadow.dependentsBackupB);
    }
    backups.SwapSets();
}

void QRender::RenderComplement(const std::int32_t* partList, const std::int32_t* changed,
                               bool intoFirstSet) {
    if (!backups.IsReady()) return;
    if (intoFirstSet || sampleBuffers[3] == nullptr || companionB == nullptr) {
        DrawBackgroundSet(partList, changed, true);
        return;
    }
    // The second set is drawn as the first one would be, with its own light maps and light
    // layers: the two sets exchange roles for the render and back again, also when it is
    // abandoned.
    struct Exchange {
        QRender& render;
        explicit Exchange(QRender& r) : render(r) { render.SwapBackupSets(); }
        ~Exchange() { render.SwapBackupSets(); }
        Exchange(const Exchange&) = delete;
        Exchange& operator=(const Exchange&) = delete;
    };
    bool isDrawn = false;
    {
        const Exchange exchange(*this);
        isDrawn = DrawBackgroundSet(partList, changed, false);
    }
    TakeSecondSetIntoFirst(!isDrawn);
}

void QRender::TakeSecondSetsThinPartChains(const SpanRegion& region) {
    SmallPartChains& first = smallPartChains.frame;
    const SmallPartChains& second = smallPartChains.backupB;
    if (first.heads.empty() || first.heads.size() != second.heads.size()) return;
    // The frame's own marks go first; the copies join the kept marks of the first set.
    RollBackSmallPartChains(*this);
    const RenderLevel& level = Level();
    const auto stride = static_cast<std::size_t>(level.cellStride);
    const std::size_t limit = second.entries.size();
    TranslateBadAlloc([&] {
        ForEachRun(region, RegionRect{-1, -1, level.width + 1, level.height + 1},
                   [&](std::int32_t y, std::int32_t x0, std::int32_t x1) {
                       for (std::int32_t x = x0; x < x1; ++x) {
                           const std::size_t cell = static_cast<std::size_t>(y + 1) * stride +
                                                    static_cast<std::size_t>(x + 1);
                           std::int32_t head = -1;
                           std::int32_t last = -1;
                           std::int32_t at = second.heads[cell];
                           for (std::size_t k = 0;
                                k < limit && at >= 0 && static_cast<std::size_t>(at) < limit; ++k) {
                               const auto copy = static_cast<std::int32_t>(first.entries.size());
                               first.entries.push_back(SmallPartChainEntry{
                                   second.entries[static_cast<std::size_t>(at)].partPlusOne, -1});
                               if (last < 0) {
                                   head = copy;
                               } else {
                                   first.entries[static_cast<std::size_t>(last)].next = copy;
                               }
                               last = copy;
                               at = second.entries[static_cast<std::size_t>(at)].next;
                           }
                           first.heads[cell] = head;
                       }
                   });
    });
    KeepSmallPartChains(*this);
}

void QRender::TakeSecondSetIntoFirst(bool isBlack) {
    // The pixels the second set was drawn again in: its footprint, the pixels shaded around
    // it and those whose shadows changed; all of them when it went black, or when the first
    // set showed black (the second set then shows the picture everywhere).
    const RenderLevel& level = Level();
    RegionCopy(regions.workRegion, regions.selectionRegion);
    RegionCombine(regions.shadeRegion, regions.workRegion, RegionUnion);
    const bool hasShadows = ShadowsActive(*this);
    if (hasShadows) RegionCombine(*regions.shadowRegion, regions.workRegion, RegionUnion);
    if (isBlack || backups.first.isEyeInside) {
        RegionSetRect(regions.workRegion, -1, -1, level.width + 1, level.height + 1);
    }
    backups.first.isEyeInside = isBlack;
    // The maps' cells cast again, with the cells whose 2x2 blocks hold one of them (their
    // flat marks were set again).
    std::vector<SpanRegion> takenCells;
    bool keepsLists = false;
    if (hasShadows) {
        TranslateBadAlloc([&] { takenCells.resize(static_cast<std::size_t>(shadowLightCount)); });
        for (std::int32_t i = 0; i < shadowLightCount; ++i) {
            const RenderLightSlot& slot = LightSlot(i);
            if (slot.shadow.workCells) {
                CollectBlockCells(*slot.shadow.workCells, lightMapSide,
                                  takenCells[static_cast<std::size_t>(i)]);
            }
        }
        // The first set's lists are released at those cells and at the cells its pixels
        // taken read, before and after; what was recorded there is tested again below.
        keepsLists = !isBlack && PrepareShadowRefresh(*this, regions.workRegion,
                                                      *regions.shadowScratchRegion, true, 3, 1);
    }
    CopySamplesInRegion(5, regions.workRegion);
    CopyPixelsInRegion(regions.workRegion, 5);
    TakeSecondSetsThinPartChains(regions.workRegion);
    // The working picture differs from the first set there now.
    RegionCombine(regions.workRegion, regions.changeRegion, RegionUnion);
    if (!hasShadows) return;
    for (std::int32_t i = 0; i < shadowLightCount; ++i) {
        RenderLightSlot& slot = LightSlot(i);
        if (!slot.shadow.working.map || !slot.shadow.backupA.map || !slot.shadow.backupB.map ||
            !slot.shadow.changeCells || !slot.shadow.workCells) {
            continue;
        }
        SpanRegion& cells = takenCells[static_cast<std::size_t>(i)];
        CopyLightBuffersInRegion(i, cells, 3);
        TranslateBadAlloc([&] {
            TakeChainsInCells(slot.shadow.backupA.smallParts, slot.shadow.backupB.smallParts, cells,
                              lightMapSide);
        });
        // The next frame restores the working map from the first set's there.
        RegionCombine(cells, *slot.shadow.changeCells, RegionUnion);
    }
    if (keepsLists) {
        RetestFirstSetShadows(*regions.shadowScratchRegion);
    } else {
        // The dependency lists describe the first set no longer.
        backups.first.hasShadowLists = false;
    }
}

void QRender::RetestFirstSetShadows(SpanRegion& dependents) {
    const RenderLevel& level = Level();
    // The pixels taken and those recorded at the released cells are tested against the first
    // set's maps as they now stand, and recorded again; the light of a pixel the second set
    // did not show alike may change, and it is shaded again.
    RegionCombine(regions.workRegion, dependents, RegionUnion);
    RegionClip(dependents, 0, 0, level.width, level.height);
    CopySamplesInRegion(2, dependents);
    shadowState.recordingTag = ShadowCellReleased;
    ApplyShadowPass(*this, dependents, 1, ShadowMapSet::BackupA, true);
    shadowState.recordingTag = 0;
    ReleaseShadowDependents(*this, false);
    bool isComplete = true;
    for (std::int32_t i = 0; i < shadowLightCount; ++i) {
        isComplete = isComplete && LightSlot(i).shadow.dependentLists.isComplete;
    }
    backups.first.hasShadowLists = isComplete;
    SpanRegion relit;
    CollectShadowChanges(*this, dependents, relit, 1, 2);
    if (relit.HasNoRows()) return;
    if (edges.isRefined) GrowForShadowEdges(*this, relit);
    RegionClip(relit, 0, 0, level.width, level.height);
    const std::size_t stride = frameSettings.reductionLevel == 0
                                   ? static_cast<std::size_t>(targetStride)
                                   : static_cast<std::size_t>(level.width);
    const PassBuffers buffers{SampleBuffer(1), extraPlanes.get(), stride, LayerPlanes(),
                              extraPlaneWords};
    RenderPixelPass(*this, relit, buffers);
    ShadeObjectSpansInto(*this, relit, buffers);
    RegionCombine(relit, regions.changeRegion, RegionUnion);
}

void QRender::TestBackgroundSetShadows() {
    const RenderLevel& level = Level();
    SpanRegion& tested = *regions.shadowRegion;
    // The cells cast again, which the second set's copy into the first reads after the lists
    // are released around them.
    std::vector<SpanRegion> cast;
    TranslateBadAlloc([&] { cast.resize(static_cast<std::size_t>(shadowLightCount)); });
    for (std::int32_t i = 0; i < shadowLightCount; ++i) {
        if (LightSlot(i).shadow.workCells)
            RegionCopy(cast[static_cast<std::size_t>(i)], *LightSlot(i).shadow.workCells);
    }
    if (PrepareShadowRefresh(*this, regions.selectionRegion, *regions.shadowScratchRegion, true, 1,
                             2)) {
        // The pixels recorded at the cells cast again and at those the redrawn pixels read,
        // before and now, are tested and recorded again there.
        RegionCombine(*regions.shadowScratchRegion, tested, RegionUnion);
        RegionCombine(regions.selectionRegion, tested, RegionUnion);
        shadowState.recordingTag = ShadowCellReleased;
        ApplyShadowPass(*this, tested, 1, ShadowMapSet::BackupA, true);
        shadowState.recordingTag = 0;
        ReleaseShadowDependents(*this, false);
    } else if (options.perLightDependents) {
        // The lists could not tell: every pixel is tested, and the lists made anew with it.
        ResetShadowDependents(*this);
        RegionSetRect(tested, 0, 0, level.width, level.height);
        ApplyShadowPass(*this, tested, 1, ShadowMapSet::BackupA, true);
    } else {
        RegionCombine(regions.selectionRegion, tested, RegionUnion);
        ApplyShadowPass(*this, tested, 1, ShadowMapSet::BackupA, false);
    }
    bool isComplete = options.perLightDependents;
    for (std::int32_t i = 0; i < shadowLightCount; ++i) {
        RenderLightSlot& slot = LightSlot(i);
        isComplete = isComplete && slot.shadow.dependentLists.isComplete;
        if (slot.shadow.workCells)
            RegionCopy(*slot.shadow.workCells, cast[static_cast<std::size_t>(i)]);
    }
    // The lists describe the set drawn (while the sets stand exchanged, the second set's).
    backups.first.hasShadowLists = isComplete;
}

bool QRender::DrawBackgroundSet(const std::int32_t* partList, const std::int32_t* changed,
                                bool isWorkingSet) {
    const bool hasShadows = ShadowsActive(*this);
    ReloadListedParts(changed);
    BuildLightFalloffTables();
    const RenderLevel& level = Level();
    const std::size_t stride = frameSettings.reductionLevel == 0
                                   ? static_cast<std::size_t>(targetStride)
                                   : static_cast<std::size_t>(level.width);
    std::uint32_t* frame = extraPlanes.get();
    ProjectPartOutlines(*this, regions.selectionRegion, changed,
                        RegionRect{-1, -1, level.width + 1, level.height + 1});
    if (edges.isRefined) GrowForPixelPass(*this, regions.selectionRegion);
    // A set that showed black, the eye inside one of its parts, has no picture to keep.
    if (backups.first.isEyeInside) {
        RegionSetRect(regions.selectionRegion, -1, -1, level.width + 1, level.height + 1);
    }
    // The working picture differs from the first set there now.
    if (isWorkingSet) RegionCombine(regions.selectionRegion, regions.changeRegion, RegionUnion);
    // The set's cells as they were, to tell the pixels whose surface changes.
    if (hasShadows) CopySamplesInRegion(2, regions.selectionRegion);
    // The parts' shadows join or leave the background too: the pixels that read the light
    // map cells they change are tested and shaded again in the backup.
    if (hasShadows)
        UpdateBackgroundLightMaps(*this, partList, changed, *regions.shadowRegion, isWorkingSet);

    std::int32_t result = CastDone;
    for (std::int32_t rerun = 0;; ++rerun) {
        result = CastFramePass(*this, regions.selectionRegion, partList, true, 1, level.centreX,
                               level.centreY);
        if (result != CastDepthOverflow || rerun == CastMaxReruns) break;
        HalveDepthScale();
    }
    if (result == CastEyeInside) {
        // The eye inside a part of the background: the set drawn is black, its light layers
        // rebuild black too, and the working picture differs from it everywhere. Its lists no
        // longer describe it.
        FillOpaqueBlack(frame, stride, level);
        FillBlackLayers(LayerPlanes(), extraPlaneWords, stride, shadowLightCount, level.width,
                        level.height);
        if (isWorkingSet)
            RegionSetRect(regions.changeRegion, -1, -1, level.width + 1, level.height + 1);
        backups.first.hasShadowLists = false;
        backups.first.isEyeInside = true;
        return false;
    }
    backups.first.isEyeInside = false;
    if (options.flatPreview) {
        BuildOutlineRegion(regions.selectionRegion, regions.shadeRegion);
        QuickShadeCells(*this, regions.shadeRegion, SampleBuffer(1), frame, stride,
                        content.flatColours);
        return true;
    }
    if (samplesPerPixel > 1 && edges.isRefined) {
        // The thin parts are marked in the cells cast again, and the marks kept as the
        // whole frame's, which later frames restore their cells from; the marks of frames
        // since then are taken back first.
        RollBackSmallPartChains(*this);
        MarkSmallPartsInFrame(*this, partList, true, RegionGetBounds(regions.selectionRegion), 1,
                              &regions.selectionRegion);
        KeepSmallPartChains(*this);
    }
    RegionCopy(regions.shadeRegion, regions.selectionRegion);
    if (hasShadows) {
        // The set's new pixels and those whose light may have changed are tested and shaded
        // with their light layers; the lists describe the set again.
        TestBackgroundSetShadows();
        // A refined pixel beside one whose light may have changed may have had a shadow edge
        // leave its footprint (or cross it): it is integrated again too, or it would keep a
        // part's shadow after the part left the background.
        if (edges.isRefined) GrowForShadowEdges(*this, *regions.shadowRegion);
        RegionCombine(*regions.shadowRegion, regions.shadeRegion, RegionUnion);
        if (isWorkingSet) RegionCombine(*regions.shadowRegion, regions.changeRegion, RegionUnion);
    }
    RegionClip(regions.shadeRegion, 0, 0, level.width, level.height);
    // The set's layers (the second set's too while it stands in for the first) follow its
    // picture.
    const PassBuffers buffers{SampleBuffer(1), frame, stride, LayerPlanes(), extraPlaneWords};
    RenderPixelPass(*this, regions.shadeRegion, buffers);
    ShadeObjectSpansInto(*this, regions.shadeRegion, buffers);
    return true;
}

void QRender::AllocateBackups(bool withSecondSet) {
    backgroundLitEdges.Forget();
    const std::size_t cells = CheckedProduct(planeCells, static_cast<std::size_t>(sizedSamples));
    if (!sampleBuffers[1]) sampleBuffers[1] = AllocateZeroed<SampleCell>(cells);
    if (!extraPlanes) {
        extraPlaneWords = CheckedProduct(static_cast<std::size_t>(allocatedHeight),
                                         static_cast<std::size_t>(targetStride));
        extraPlanes = AllocateZeroed<std::uint32_t>(extraPlaneWords);
        extraPlaneCount = 1;
    }
    const std::size_t frameWords =
        CheckedProduct(extraPlaneWords, static_cast<std::size_t>(extraPlaneCount));
    if (!sampleBuffers[2] || !companionA) {
        sampleBuffers[2] = AllocateZeroed<SampleCell>(cells);
        companionA = AllocateZeroed<std::uint32_t>(frameWords);
    }
    if (withSecondSet && (!sampleBuffers[3] || !companionB)) {
        sampleBuffers[3] = AllocateZeroed<SampleCell>(cells);
        companionB = AllocateZeroed<std::uint32_t>(frameWords);
    }
    const std::size_t mapCells =
        CheckedProduct(CheckedProduct(static_cast<std::size_t>(lightMapSide),
                                      static_cast<std::size_t>(lightMapSide)),
                       static_cast<std::size_t>(sizedSamples));
    for (RenderLightSlot& slot : lightSlots) {
        if (!slot.shadow.working.map) continue;
        if (!slot.shadow.backupA.map)
            slot.shadow.backupA.map = AllocateZeroed<LightMapCell>(mapCells);
        if (withSecondSet && !slot.shadow.backupB.map) {
            slot.shadow.backupB.map = AllocateZeroed<LightMapCell>(mapCells);
        }
        if (withSecondSet && slot.shadow.dependentLists.heads) {
            // The second set's entry pool is sized as the first set's lists are copied.
            const std::size_t side = static_cast<std::size_t>(lightMapSide);
            LightDependentLists& second = slot.shadow.dependentsBackupB;
            if (!second.heads) second.heads = AllocateZeroed<std::int32_t>(side * side);
        }
        if (sizedSamples > 1) {
            if (!slot.shadow.backupA.idPlane)
                slot.shadow.backupA.idPlane = AllocateZeroed<std::uint32_t>(mapCells);
            if (withSecondSet && !slot.shadow.backupB.idPlane) {
                slot.shadow.backupB.idPlane = AllocateZeroed<std::uint32_t>(mapCells);
            }
        }
    }
}

std::int32_t QRender::AllocAuxBuffers() {
    // A copy RequestAuxBuffers left is replaced by this one.
    pendingBackups.isPending = false;
    MarkTargetChanged();
    backups.MarkNotReady();
    // Nothing is kept of buffers that a failed sizing left missing.
    if (!buffersReady) return -1;
    const bool withSecondSet =
        content.sceneGeometry != nullptr && content.sceneGeometry->renderList != nullptr;
    try {
        RegionSetEmpty(regions.scratchRegion, 0, 0);
        AllocateBackups(withSecondSet);
    } catch (const KVOutOfMemoryException&) {
        return -1;
    }
    if (withSecondSet) {
        // The second set's marked cells read chains of their own, so that a set drawn again
        // does not re-point the heads the other one's cells read.
        try {
            TranslateBadAlloc([&] { smallPartChains.backupB = smallPartChains.frame; });
        } catch (const KVOutOfMemoryException&) {
            return -1;
        }
    }
    const RenderLevel& level = Level();
    RegionSetRect(regions.workRegion, 0, 0, level.width, level.height);
    CopyPixelsInRegion(regions.workRegion, 1);
    CopyPixelsInRegion(regions.workRegion, 2);
    if (withSecondSet) CopyPixelsInRegion(regions.workRegion, 4);
    RegionSetRect(regions.workRegion, -1, -1, level.width + 1, level.height + 1);
    CopySamplesInRegion(1, regions.workRegion);
    CopySamplesInRegion(2, regions.workRegion);
    if (withSecondSet) CopySamplesInRegion(4, regions.workRegion);
    RegionSetRect(regions.workRegion, 0, 0, lightMapSide, lightMapSide);
    for (std::int32_t i = 0; i < RenderLightSlotCount; ++i) {
        RenderLightSlot& slot = lightSlots[static_cast<std::size_t>(i)];
        if (!slot.shadow.working.map) continue;
        CopyLightBuffersInRegion(i, regions.workRegion, 1);
        if (withSecondSet) {
            CopyLightBuffersInRegion(i, regions.workRegion, 2);
            CopyDependentsToSecondSet(slot.shadow, static_cast<std::size_t>(lightMapSide) *
                                                       static_cast<std::size_t>(lightMapSide));
        }
        // The thin parts marked in the maps go with them.
        try {
            TranslateBadAlloc([&] {
                slot.shadow.backupA.smallParts = slot.shadow.working.smallParts;
                if (withSecondSet) slot.shadow.backupB.smallParts = slot.shadow.working.smallParts;
            });
        } catch (const KVOutOfMemoryException&) {
            return -1;
        }
        // The working map and backup A agree everywhere.
        if (slot.shadow.changeCells) RegionSetEmpty(*slot.shadow.changeCells, 0, 0);
    }
    MarkBackupsAgree(withSecondSet);
    if (!withSecondSet) return 0;

    // The second set is drawn again without the visible parts of the scene's list and the two
    // sets exchange roles, so that incremental frames of those parts restore the picture
    // without them and the second set keeps the whole picture. Until the draw both sets hold
    // the same picture, maps, layers, thin-part chains and lists, so the roles are exchanged
    // first (by pointer, nothing is copied) and the set drawn is then the first one, which is
    // what a complement render of the first set draws.
    SwapBackupSets();
    const auto listed = ListEntries(content.sceneGeometry->renderList.get());
    try {
        visibleList.assign(1, 0);
        for (const std::int32_t index : listed) {
            const PartRenderRecord* record = content.sceneGeometry->Part(index);
            if (record != nullptr && record->look.visible != 0) visibleList.push_back(index);
        }
    } catch (const std::bad_alloc&) {
        backups.MarkNotReady();
        return -1;
    }
    visibleList[0] = static_cast<std::int32_t>(visibleList.size()) - 1;
    // The first set is drawn without the parts, as a complement render draws it (with
    // shadows its light maps, layers and the shadows the parts cast on the rest included).
    if (visibleList[0] > 0) {
        // The list is detached while its parts are drawn, so the render takes it as given; it
        // is put back also when the render is abandoned or runs out of memory.
        DetachedRenderList detached(*content.sceneGeometry);
        ScopeGuard notReady([this] { backups.MarkNotReady(); });
        try {
            RenderComplement(detached.List(), visibleList.data(), true);
        } catch (const KVOutOfMemoryException&) {
            return -1;
        }
        notReady.Dismiss();
    }
    return 0;
}

void QRender::MarkBackupsAgree(bool withSecondSet) {
    // The working buffers and the backups agree everywhere.
    ResetRegions();
    backups.first.hasShadowLists = workingPicture.hasShadowLists;
    backups.second.hasShadowLists = withSecondSet && workingPicture.hasShadowLists;
    backups.first.hasLayers = workingPicture.hasLayers;
    backups.first.isEyeInside = workingPicture.isEyeInside;
    backups.second.isEyeInside = withSecondSet && workingPicture.isEyeInside;
    backups.MarkReady(CurrentBackupView());
}

std::int32_t QRender::RequestAuxBuffers() {
    if (content.sceneGeometry != nullptr && content.sceneGeometry->renderList != nullptr) {
        return AllocAuxBuffers();
    }
    pendingBackups.isPending = false;
    MarkTargetChanged();
    backups.MarkNotReady();
    if (!buffersReady) return -1;
    RegionSetEmpty(regions.scratchRegion, 0, 0);
    const std::int32_t reduction = frameSettings.reductionLevel;
    PendingBackups kept;
    kept.level = Level();
    kept.out = reduction == 0 ? target : ReducedFrame(reduction);
    kept.stride = reduction == 0 ? static_cast<std::size_t>(targetStride)
                                 : static_cast<std::size_t>(kept.level.width);
    kept.withLayers = options.shadows;
    // What AllocAuxBuffers settles besides the copies is settled now: the working buffers and
    // the backups agree everywhere, and the backups describe the working picture.
    for (RenderLightSlot& slot : lightSlots) {
        if (slot.shadow.working.map && slot.shadow.changeCells) {
            RegionSetEmpty(*slot.shadow.changeCells, 0, 0);
        }
    }
    MarkBackupsAgree(false);
    kept.isPending = true;
    pendingBackups = kept;
    return 0;
}

void QRender::CopyPendingBackups() {
    const PendingBackups kept = pendingBackups;
    pendingBackups.isPending = false;
    if (!kept.isPending || !backups.IsReady() || !buffersReady) return;
    backgroundLitEdges.Forget();
    const RenderLevel& level = kept.level;
    try {
        AllocateBackups(false);
        // The frame words into the first extra plane, then every extra plane (the light
        // layers with shadows) into companion A, as CopyPixelsInRegion's modes 1 and 2 copy
        // the level's rectangle.
        std::uint32_t* first = extraPlanes.get();
        if (kept.out != nullptr && first != nullptr) {
            const std::size_t rowBytes =
                static_cast<std::size_t>(level.width) * sizeof(std::uint32_t);
            for (std::int32_t y = 0; y < level.height; ++y) {
                const std::size_t at = static_cast<std::size_t>(y) * kept.stride;
                std::memcpy(first + at, kept.out + at, rowBytes);
            }
            const std::int32_t planes = kept.withLayers ? extraPlaneCount : 1;
            for (std::int32_t p = 0; p < planes; ++p) {
                const std::size_t plane = static_cast<std::size_t>(p) * extraPlaneWords;
                for (std::int32_t y = 0; y < level.height; ++y) {
                    const std::size_t at = plane + static_cast<std::size_t>(y) * kept.stride;
                    std::memcpy(companionA.get() + at, first + at, rowBytes);
                }
            }
        }
        // The sample cells with their border: the level's rows and columns -1 to its size,
        // contiguous since a row of cells is the level's width + 2.
        const std::size_t levelCells = (static_cast<std::size_t>(level.height) + 2) *
                                       static_cast<std::size_t>(level.cellStride);
        for (std::int32_t s = 0; s < sizedSamples; ++s) {
            const std::size_t plane = static_cast<std::size_t>(s) * planeCells;
            for (std::size_t buffer = 1; buffer <= 2; ++buffer) {
                std::memcpy(static_cast<void*>(sampleBuffers[buffer].get() + plane),
                            sampleBuffers[0].get() + plane, levelCells * sizeof(SampleCell));
            }
        }
        SpanRegion mapCells;
        RegionSetRect(mapCells, 0, 0, lightMapSide, lightMapSide);
        for (std::int32_t i = 0; i < RenderLightSlotCount; ++i) {
            RenderLightSlot& slot = lightSlots[static_cast<std::size_t>(i)];
            if (!slot.shadow.working.map) continue;
            CopyLightBuffersInRegion(i, mapCells, 1);
            TranslateBadAlloc(
                [&] { slot.shadow.backupA.smallParts = slot.shadow.working.smallParts; });
        }
    } catch (const KVOutOfMemoryException&) {
        backups.MarkNotReady();
    }
}

void QRender::CopyPixelsInRegion(const SpanRegion& region, std::int32_t mode) {
    MakePendingBackups();
    if (!buffersReady || mode < 0) return;
    if (mode == 0) MarkTargetChanged();
    const RenderLevel& level = Level();
    std::uint32_t* out =
        frameSettings.reductionLevel == 0 ? target : ReducedFrame(frameSettings.reductionLevel);
    const std::size_t stride = frameSettings.reductionLevel == 0
                                   ? static_cast<std::size_t>(targetStride)
                                   : static_cast<std::size_t>(level.width);
    std::uint32_t* first = extraPlanes.get();
    const std::uint32_t* from = nullptr;
    std::uint32_t* to = nullptr;
    if (mode == 0) {
        from = first;
        to = out;
    } else if (mode == 1) {
        from = out;
        to = first;
    } else if (mode == 2) {
        from = first;
        to = companionA.get();
    } else if (mode % 2 == 1) {
        from = companionB.get();
        to = first;
    } else {
        from = first;
        to = companionB.get();
    }
    if (from == nullptr || to == nullptr) return;
    // The light layers' planes go with plane 0 between the backups.
    const std::int32_t planes = mode >= 2 && options.shadows ? extraPlaneCount : 1;
    ForEachRun(region, RegionRect{0, 0, level.width, level.height},
               [&](std::int32_t y, std::int32_t x0, std::int32_t x1) {
                   const std::size_t at =
                       static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x0);
                   for (std::int32_t p = 0; p < planes; ++p) {
                       const std::size_t plane = static_cast<std::size_t>(p) * extraPlaneWords;
                       std::memcpy(to + plane + at, from + plane + at,
                                   static_cast<std::size_t>(x1 - x0) * sizeof(std::uint32_t));
                   }
               });
}

void QRender::CopySamplesInRegion(std::int32_t mode, const SpanRegion& region) {
    MakePendingBackups();
    static constexpr std::int32_t Pairs[8][2] = {{1, 0}, {0, 1}, {1, 2}, {2, 1},
                                                 {1, 3}, {3, 1}, {1, 3}, {3, 2}};
    if (!buffersReady || mode < 0 || mode > 7) return;
    if (Pairs[mode][1] == 1) backgroundLitEdges.Forget();
    const SampleCell* from = SampleBuffer(Pairs[mode][0]);
    SampleCell* to = SampleBuffer(Pairs[mode][1]);
    if (from == nullptr || to == nullptr) return;
    const RenderLevel& level = Level();
    const std::size_t stride = static_cast<std::size_t>(level.cellStride);
    ForEachRun(region, RegionRect{-1, -1, level.width + 1, level.height + 1},
               [&](std::int32_t y, std::int32_t x0, std::int32_t x1) {
                   const std::size_t at =
                       static_cast<std::size_t>(y + 1) * stride + static_cast<std::size_t>(x0 + 1);
                   for (std::int32_t s = 0; s < sizedSamples; ++s) {
                       const std::size_t plane = static_cast<std::size_t>(s) * planeCells;
                       std::memcpy(static_cast<void*>(to + plane + at), from + plane + at,
                                   static_cast<std::size_t>(x1 - x0) * sizeof(SampleCell));
                   }
               });
}

void QRender::CopyLightBuffersInRegion(std::int32_t light, const SpanRegion& region,
                                       std::int32_t flags) {
    MakePendingBackups();
    if (light < 0 || light >= RenderLightSlotCount) return;
    RenderLightSlot& slot = lightSlots[static_cast<std::size_t>(light)];
    const bool toBackupA = (flags & 1) != 0;
    const bool viaB = (flags & 2) != 0;
    LightMapCell* other = viaB ? slot.shadow.backupB.map.get() : slot.shadow.working.map.get();
    const LightMapCell* from = toBackupA ? other : slot.shadow.backupA.map.get();
    LightMapCell* to = toBackupA ? slot.shadow.backupA.map.get() : other;
    if (from == nullptr || to == nullptr) return;
    std::uint32_t* otherPlane =
        viaB ? slot.shadow.backupB.idPlane.get() : slot.shadow.working.idPlane.get();
    const std::uint32_t* planeFrom = toBackupA ? otherPlane : slot.shadow.backupA.idPlane.get();
    std::uint32_t* planeTo = toBackupA ? slot.shadow.backupA.idPlane.get() : otherPlane;
    const bool withPlanes = sizedSamples > 1 && planeFrom != nullptr && planeTo != nullptr;
    const std::size_t side = static_cast<std::size_t>(lightMapSide);
    LightExtraIds& otherIds = viaB ? slot.shadow.backupB.extraIds : slot.shadow.working.extraIds;
    const LightExtraIds& idsFrom = toBackupA ? otherIds : slot.shadow.backupA.extraIds;
    LightExtraIds& idsTo = toBackupA ? slot.shadow.backupA.extraIds : otherIds;
    const bool withIds = !idsFrom.heads.empty() || !idsTo.heads.empty();
    ForEachRun(region, RegionRect{0, 0, lightMapSide, lightMapSide},
               [&](std::int32_t y, std::int32_t x0, std::int32_t x1) {
                   const std::size_t count = static_cast<std::size_t>(x1 - x0);
                   for (std::int32_t s = 0; s < sizedSamples; ++s) {
                       const std::size_t at = static_cast<std::size_t>(s) * side * side +
                                              static_cast<std::size_t>(y) * side +
                                              static_cast<std::size_t>(x0);
                       std::memcpy(static_cast<void*>(to + at), from + at,
                                   count * sizeof(LightMapCell));
                       if (withPlanes) {
                           std::memcpy(planeTo + at, planeFrom + at, count * sizeof(std::uint32_t));
                       }
                   }
                   if (!withIds) return;
                   const std::size_t at =
                       static_cast<std::size_t>(y) * side + static_cast<std::size_t>(x0);
                   CopyExtraIdsInRun(idsFrom, idsTo, side * side, at, count);
               });
}

void QRender::SaveRegionBuffers() {
    MakePendingBackups();
    CopyPixelsInRegion(regions.changeRegion, 1);
    CopySamplesInRegion(1, regions.selectionRegion);
    // The pixels whose light alone changed keep their light masks beside their colours.
    CopySamplesInRegion(1, regions.changeRegion);
    // The backups take the picture the lists were recorded for, if they were, and keep light
    // layers only when the saved pixels' layers were written with them.
    backups.first.hasShadowLists = workingPicture.hasShadowLists;
    backups.first.hasLayers = backups.first.hasLayers && workingPicture.hasLayers;
    // A black working picture is saved whole (its change region is the whole frame), and so is
    // a whole frame; an incremental frame that is not black was not drawn over black backups.
    backups.first.isEyeInside = workingPicture.isEyeInside;
    if (!options.shadows) return;
    for (std::int32_t i = 0; i < RenderLightSlotCount; ++i) {
        const RenderLightSlot& slot = lightSlots[static_cast<std::size_t>(i)];
        if (slot.shadow.working.map && slot.shadow.changeCells)
            CopyLightBuffersInRegion(i, *slot.shadow.changeCells, 1);
    }
}

void QRender::ResetRegions() {
    RegionSetEmpty(regions.changeRegion, 0, 0);
    RegionSetEmpty(regions.redrawRegion, 0, 0);
    RegionSetEmpty(regions.workRegion, 0, 0);
}
