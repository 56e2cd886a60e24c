#include "modeller/drag_redraw_cache.h"

#include "core/matrix3.h"
#include "core/scope_guard.h"
#include "core/vec3.h"
#include "geometry/scene_geometry.h"
#include "geometry/surface_table.h"
#include "model/q_document_base.h"
#include "model/q_light.h"
#include "model/q_morvan_objects.h"
#include "model/view_settings.h"
#include "render/drag_picture.h"
#include "render/footprint_region.h"
#include "render/frame_request.h"
#include "render/pixel_pass.h"
#include "render/render_parts.h"
#include "render/span_region.h"
#include "view/q_render_view.h"

#include <algorithm>
#include <vector>

namespace {

// Adds the outermost pixels of a width x height frame to region, whose rows 0 to height it
// holds (nothing when it holds none).
void AddFrameRim(SpanRegion& region, std::int32_t width, std::int32_t height) {
    if (region.Top() > 0 || region.Bottom() < height || width <= 0) return;
    for (std::int32_t y = 0; y < height; ++y) {
        if (y == 0 || y == height - 1) {
            RegionSetSpan(1, region, y, 0, width);
        } else {
            RegionSetSpan(1, region, y, 0, 1);
            RegionSetSpan(1, region, y, width - 1, width);
        }
    }
}

bool IsPlacement(std::int32_t mode) { return (mode & DragModePlacementMask) != 0; }
bool IsBackground(std::int32_t mode) { return (mode & DragModeBackgroundMask) != 0; }
bool IsSurface(std::int32_t mode) { return (mode & DragModeSurfaceMask) != 0; }
bool IsLights(std::int32_t mode) { return (mode & DragModeLights) != 0; }

bool ColoursDiffer(const Colour& a, const Colour& b) {
    return a.r != b.r || a.g != b.g || a.b != b.b;
}

// Whether the lights differ in number, in which of them sit at an object, or in where such a
// local light stands and how it falls off.
bool LocalLightsDiffer(const QLights& a, const QLights& b) {
    if (a.Count() != b.Count()) return true;
    for (std::int32_t i = 0; i < a.Count(); ++i) {
        const QLight& x = *a.At(i);
        const QLight& y = *b.At(i);
        if (x.isAtObject != y.isAtObject) return true;
        if (!x.isAtObject) continue;
        if (Vec3Compare(x.position, y.position) != 0 || x.falloffDistance != y.falloffDistance ||
            x.isFalloffOn != y.isFalloffOn || x.isOn != y.isOn ||
            x.falloffSlope != y.falloffSlope || x.falloffTail != y.falloffTail) {
            return true;
        }
    }
    return false;
}

// The renderer's slots of the view's local lights (they follow the direction lights).
std::vector<std::int32_t> LocalLightSlots(const QRenderView& view) {
    std::vector<std::int32_t> slots;
    const std::int32_t end =
        std::min(view.directionLightCount + view.localLightCount, RenderLightSlotCount);
    for (std::int32_t i = view.directionLightCount; i < end; ++i) slots.push_back(i);
    return slots;
}

IdSet Union(const IdSet& a, const IdSet& b) {
    IdSet both = a;
    for (const std::int32_t id : b.Ids()) both.Insert(id);
    return both;
}

// The objects an incremental frame of the drag draws, into drawn: ids, and with a scene part
// list the listed parts, which the first background of the incremental frames leaves out (as
// it does for the player's moving parts) and so every frame draws again.
void DrawnOverBackground(const IdSet& ids, const SceneGeometry& geometry, IdSet& drawn) {
    drawn = ids;
    for (const std::int32_t index : ListEntries(geometry.renderList.get())) drawn.Insert(index);
}

// An empty set to assign from: a set emptied so keeps its block.
const IdSet& NoIds() {
    static const IdSet none;
    return none;
}

FrameRect WholeFrame(const QRenderView& view) {
    return FrameRect{0, 0, view.frameSettings.renderWidth, view.frameSettings.renderHeight};
}

}  // namespace

DragRedrawCache::DragRedrawCache(QDocumentBase* owner) : document(owner) {}

DragRedrawCache::~DragRedrawCache() = default;

bool DragRedrawCache::HasScene() const {
    return document != nullptr && document->Objects() != nullptr && document->Geometry() != nullptr;
}

bool DragRedrawCache::IsStale() const {
    const ViewSettings& now = view->viewSettings;
    const QCamera& a = now.camera;
    const QCamera& b = viewSettings.camera;
    if (Matrix3Compare(a.orientation, b.orientation) != 0 ||
        Vec3Compare(a.position, b.position) != 0 || a.transform.m != b.transform.m ||
        a.fov != b.fov || a.m != b.m) {
        return true;
    }
    const ViewDrawState& draw = view->drawState;
    if (draw.isSketch != drawState.isSketch || draw.isWireframe != drawState.isWireframe ||
        draw.lineStyle != drawState.lineStyle) {
        return true;
    }
    // The display colour is the background every mode's kept picture shows.
    if (ColoursDiffer(now.colours[ViewColourBackground],
                      viewSettings.colours[ViewColourBackground]))
        return true;
    if (IsSurface(mode)) {
        if (LocalLightsDiffer(now.lights, viewSettings.lights)) return true;
        if (editedIds != savedEditedIds) return true;
    } else if (IsLights(mode) && currentIds != savedIds) {
        return true;
    }
    return false;
}

void DragRedrawCache::Redraw(std::int32_t newMode, bool redrawNow, const std::int32_t* partList,
                             bool isFinal) {
    if (view == nullptr) return;
    // The objects a placement drag moves are those marked before its steps: a step that
    // finds the picture stale builds it again for them.
    const bool keepsMoving = !isFinal && newMode == DragModeKeep && IsPlacement(mode) && HasScene();
    movingIds = NoIds();
    if (keepsMoving) document->Objects()->CollectMarkedIds(movingIds);
    if (!isFinal) {
        if (newMode == DragModeKeep) newMode = mode;
        if (newMode != mode) {
            Invalidate(false);
            mode = newMode;
        }
        if (active != 0 && IsStale()) Invalidate(false);
        // A picture whose eye distances went (the view was sized or rendered again) is
        // built again.
        if (active != 0 && IsBackground(mode) && !view->drag.eyeDistances.IsHeld()) active = 0;
    }
    // The fog start the last step was drawn with: nearer pixels show no fog before or now.
    double layerFrom = std::min(viewSettings.nearDepth, view->viewSettings.nearDepth);
    if (active == 0) {
        Build();
        if (keepsMoving) document->Objects()->MarkIds(movingIds);
        layerFrom = 0.0;
    }
    active = 1;
    viewSettings = view->viewSettings;
    drawState = view->drawState;
    savedIds = currentIds;
    savedEditedIds = editedIds;
    if (redrawNow) {
        // A failed draw may leave the picture part drawn: the next step builds and draws it
        // again, and until then the view draws as it does outside a drag.
        ScopeGuard dropPicture([this] {
            active = 0;
            ready = 0;
            ReleaseEditPicture(*view);
        });
        UpdatePicture(partList, isFinal, layerFrom);
        dropPicture.Dismiss();
    }
    if (isFinal) Invalidate(false);
}

void DragRedrawCache::Build() {
    ready = 0;
    keptWithout = IdSet();
    if (HasScene()) {
        QMorvanObjects& objects = *document->Objects();
        objects.ResetOperationMarks();
        if (IsSurface(mode)) objects.MarkIds(editedIds);
    }
    if (view->fastRender != 0) return;
    // The picture the steps draw over is drawn now: the one the view shows may be stale, as
    // when a change of the camera or the settings threw the last one away. The placement
    // steps make theirs at their first step; mode 0 draws nothing.
    if (IsPlacement(mode) || mode == 0) return;
    // After a failure the view keeps what it showed and draws as before a drag; the next step
    // builds again.
    ScopeGuard dropPicture([this] {
        view->drag.eyeDistances.Drop();
        ReleaseEditPicture(*view);
        lightRegion.reset();
        active = 0;
    });
    if (IsBackground(mode)) {
        // The boundary pixels' patches are recorded as they are integrated, for the steps to
        // sum again.
        LayerEdgeRecords& layerEdges = view->drag.layerEdges;
        layerEdges.StartRecording();
        view->Refresh();
        layerEdges.StopRecording(*view, true);
        view->drag.eyeDistances.Store(*view);
    } else {
        KeepEditPicture();
    }
    dropPicture.Dismiss();
}

void DragRedrawCache::KeepEditPicture() {
    QRenderView& render = *view;
    render.drag.keptPictures.isInDrag = true;
    const bool isLightEdit = !IsSurface(mode) && IsLights(mode);
    if (isLightEdit) render.drag.keptPictures.AllocSelectionBackup(render);
    // The whole picture is drawn with its edge pixels recorded, then each record is linked
    // to the cells that the steps shade again.
    render.drag.edgeRecords.Clear();
    render.drag.edgeRecords.isRecording = true;
    render.RedrawAll(false);
    render.drag.edgeRecords.isRecording = false;
    SpanRegion shadedAgain;
    if (IsSurface(mode)) {
        if (HasScene() && render.BuffersReady()) {
            BuildSelectionRegion(render, editedIds.Block());
            RegionCopy(shadedAgain, render.regions.selectionRegion);
        }
    } else if (isLightEdit) {
        if (!lightRegion) lightRegion = std::make_unique<SpanRegion>();
        MarkAffectedPixels(render, LocalLightSlots(render), *lightRegion);
        RegionCopy(shadedAgain, *lightRegion);
    }
    RelinkEdgeRecords(render, shadedAgain);
    render.drag.keptPictures.KeepFrame(render);
}

void DragRedrawCache::ReleaseEditPicture(QRenderView& target) {
    target.drag.edgeRecords.isRecording = false;
    target.drag.edgeRecords.Release();
    target.drag.layerEdges.Release();
    target.drag.keptPictures.Release();
}

void DragRedrawCache::UpdatePicture(const std::int32_t* partList, bool isFinal, double layerFrom) {
    if (view->fastRender != 0) {
        UpdateInFastRender(partList, isFinal);
        return;
    }
    if (IsPlacement(mode)) {
        if (partList == nullptr) {
            RenderMarkedObjects();
        } else if ((mode & DragModePlacementMask) != 2) {
            RenderChangedObjects();
        }
    } else if (IsBackground(mode)) {
        RenderBackgroundLayer(layerFrom);
    } else if (IsSurface(mode)) {
        view->RedrawSelection(&editedIds);
    } else if (IsLights(mode)) {
        ComposeLights();
    }
}

void DragRedrawCache::UpdateInFastRender(const std::int32_t* partList, bool isFinal) {
    if (IsPlacement(mode) && HasScene()) {
        QMorvanObjects& objects = *document->Objects();
        const bool isSecond = (mode & DragModePlacementMask) == 2;
        if (partList == nullptr) {
            if (ready == 0) {
                changedIds = IdSet();
                if (isSecond) {
                    objects.CollectMarkChanges3(changedIdsA, changedIdsB, changedIds);
                } else {
                    markedIds = IdSet();
                    objects.CollectMarked(changedIds, markedIds);
                }
                ready = 1;
            }
        } else if (!isSecond) {
            objects.CollectMarkChanges(changedIds, changedIdsA, changedIdsB, markedIds);
        }
        view->SyncObjectAttributes(&changedIds);
    } else if (IsBackground(mode)) {
        view->PrepareRender(view->viewSettings);
    }
    if (!isFinal) return;
    QRenderView& main = view->GetMainView();
    main.fastRender = main.isSustainedFastRender ? 1 : 0;
    view->RedrawAll(true);
    view->SetSelection(nullptr, {.isSelected = true, .redraw = true});
}

void DragRedrawCache::MakeBackground() {
    view->DropPendingBackups();
    view->Refresh();
    view->ResetAuxBuffers();
    if (changedIds.Count() > 0) {
        view->RenderFrame(FrameRequest::Complement(changedIds.Block(), changedIds.Block()));
    }
    keptWithout = changedIds;
    ready = 1;
}

void DragRedrawCache::RenderMarkedObjects() {
    if (!HasScene()) return;
    if (keepMarks == 0) {
        changedIds = NoIds();
        markedIds = NoIds();
        document->Objects()->CollectMarked(changedIds, markedIds);
    }
    // The background of the incremental frames holds everything but the objects drawn over
    // it: made anew at the first step, when the view dropped it and when other objects are
    // to move.
    if (ready == 0 || !view->AuxBuffersReady() || keptWithout != changedIds) {
        MakeBackground();
    }
    DrawnOverBackground(changedIds, *document->Geometry(), drawnIds);
    if (drawnIds.Count() > 0) view->RenderFrame(FrameRequest::Incremental(drawnIds.Block()));
    view->dirtyRect = WholeFrame(*view);
}

void DragRedrawCache::RenderChangedObjects() {
    if (!HasScene()) return;
    redrawn = 0;
    document->Objects()->CollectMarkChanges(changedIds, changedIdsA, changedIdsB, markedIds);
    if (ready == 0 || !view->AuxBuffersReady()) {
        MakeBackground();
    } else if (changedIdsA.Count() > 0 || changedIdsB.Count() > 0) {
        // The objects that started moving leave the background and those that stopped join
        // it, where either was or is.
        UpdateSurfaceTable(*document->Geometry(), true, changedIds.Ids(), 0);
        const IdSet both = Union(changedIdsA, changedIdsB);
        view->RenderFrame(FrameRequest::Complement(changedIds.Block(), both.Block()));
        keptWithout = changedIds;
    }
    DrawnOverBackground(Union(changedIds, changedIdsA), *document->Geometry(), drawnIds);
    if (drawnIds.Count() == 0) return;
    redrawn = 1;
    view->RenderFrame(FrameRequest::Incremental(drawnIds.Block()));
    view->dirtyRect = WholeFrame(*view);
}

void DragRedrawCache::RenderBackgroundLayer(double layerFrom) {
    view->PrepareRender(view->viewSettings);
    if (view->options.flatPreview) {
        // The flat preview fogs each part in one colour, from the distance of the part's
        // centre, which the pixels' distances do not tell; its frames cost little.
        view->Refresh();
        view->drag.eyeDistances.Store(*view);
        return;
    }
    // The sky shows only where no surface covers a pixel; the fog reaches the pixels at least
    // as far as where it starts (every pixel through fog volumes). The steps leave the light
    // layers behind (written, they would take the lit pixels off the shading's lanes and
    // dither every pixel twice) and the light masks as they stand: a change of the lights
    // ends the drag.
    const bool isSky = (mode & DragModeSky) != 0;
    double from = layerFrom;
    if (isSky) {
        from = NoSurfaceDistance;
    } else if (view->shade.fog.isFogVolumes) {
        from = 0.0;
    }
    const EyeDistances& distances = view->drag.eyeDistances;
    const bool isRegionKept = layerRegion && distances.IsHeld() &&
                              layerRegionSerial == distances.Serial() && layerRegionFrom == from;
    if (!layerRegion) layerRegion = std::make_unique<SpanRegion>();
    if (!isRegionKept) PixelsFromDistance(distances, from, *layerRegion);
    layerRegionSerial = 0;
    LayerEdgeRecords& layerEdges = view->drag.layerEdges;
    if (view->edges.isRefined && layerEdges.Serves(*view)) {
        // The reshade below takes the region as it is (it lies in the frame, nothing grown),
        // so the next step may take it again.
        layerRegionSerial = distances.Serial();
        layerRegionFrom = from;
        // The boundary pixels are summed again from their recorded patches, those the layer
        // changes shaded again; the region's other pixels are shaded again around them.
        layerEdges.BlendAgain(*view, isSky, isSky ? 0.0 : from);
        view->Reshade(*layerRegion, ReshadeTarget::LayerChange, false);
        view->dirtyRect = WholeFrame(*view);
        return;
    }
    // Without records (the picture was drawn without smooth edges): a smooth edge's footprint
    // reaches into its diagonal neighbours too, and at the frame's sides beyond the frame, where
    // the sky (or the fog over it) may show though no axis neighbour's centre in the frame sees it:
    // the frame's outermost pixels are taken, and the reshade's growth by the axis neighbours
    // twice.
    if (view->edges.isRefined) {
        if (distances.IsHeld()) AddFrameRim(*layerRegion, distances.Width(), distances.Height());
        GrowForPixelPass(*view, *layerRegion);
    }
    view->Reshade(*layerRegion, ReshadeTarget::LayerChange);
    view->dirtyRect = WholeFrame(*view);
}

void DragRedrawCache::ComposeLights() {
    view->PrepareRender(view->viewSettings);
    SpanRegion reached;
    MarkAffectedPixels(*view, LocalLightSlots(*view), reached);
    // What the lights reached before must lose their light too.
    SpanRegion shaded;
    RegionCopy(shaded, reached);
    if (lightRegion) RegionCombine(*lightRegion, shaded, RegionUnion);
    view->Reshade(shaded);
    if (!lightRegion) lightRegion = std::make_unique<SpanRegion>();
    RegionCopy(*lightRegion, reached);
    view->dirtyRect = WholeFrame(*view);
}

void DragRedrawCache::Invalidate(bool redraw) {
    if (active == 0) return;
    const std::int32_t endedMode = mode;
    const bool wasReady = ready != 0;
    QRenderView* const target = view;
    // Whatever the redraw does, the cache ends inactive.
    const auto forget = [this] {
        active = 0;
        ready = 0;
        keepMarks = 0;
        for (IdSet* set :
             {&editedIds, &currentIds, &savedIds, &savedEditedIds, &changedIds, &keptWithout}) {
            *set = IdSet();
        }
        lightRegion.reset();
        layerRegion.reset();
        if (HasScene()) document->Objects()->ResetOperationMarks();
    };
    const IdSet edited = editedIds;
    forget();
    if (target == nullptr) return;
    ReleaseEditPicture(*target);
    if (IsSurface(endedMode)) target->SyncObjectAttributes(&edited);
    const bool isPlacement = IsPlacement(endedMode);
    if ((!isPlacement && endedMode != 0) || redraw) {
        if (!isPlacement && IsBackground(endedMode)) {
            target->RedrawAll(false);
        } else {
            target->ResetAuxBuffers();
            target->RenderParts();
        }
    } else if (isPlacement && wasReady) {
        // The background the steps drew over lacks the dragged objects.
        target->backups.MarkNotReady();
    }
}

IdSet DragRedrawCache::GetEditedIds() const {
    if (mode != 0 && ready != 0 && changedIds.Count() > 0) return changedIds;
    IdSet ids;
    if (document != nullptr && document->Objects() != nullptr) {
        document->Objects()->CollectMarkedIds(ids);
    }
    return ids;
}
