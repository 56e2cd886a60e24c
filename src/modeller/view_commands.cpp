// The view, camera, fog, sky and render commands: apply view settings, follow a tool change,
// reset the camera (and move the scene to the origin), fit the fog to the visible depths, run
// the interactive fog and sky changes through the drag redraw cache, render the view into an
// image file, lock the depth under the pointer, time full redraws and switch the sustained
// fast render. None of them records an undo step.

#include "modeller/view_commands.h"

#include "core/private_heap.h"
#include "imaging/image_file.h"
#include "model/q_document_base.h"
#include "model/q_light.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_toad_obj.h"
#include "model/view_settings.h"
#include "modeller/drag_redraw_cache.h"
#include "modeller/kv_event.h"
#include "modeller/q_kv_action.h"
#include "view/q_render_view.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <string>

std::unique_ptr<QReferenceObject> RenderImagePayload::Clone() const {
    return std::unique_ptr<QReferenceObject>(new RenderImagePayload(*this));
}

// The commands and their steps, in a namespace of their own: the library compiles in batches.
namespace view_command_steps {

// Arguments of message 7 these commands send beyond the view's own: an object moved (sent by
// the object), the selection changed, the objects moved, the tool changed.
constexpr std::int32_t ViewCommandObjectMoved = 0;
constexpr std::int32_t ViewCommandSelection = 2;
constexpr std::int32_t ViewCommandObjectsMoved = 3;
constexpr std::int32_t ViewCommandTool = 6;

// The least depth range the fog is fitted to (10 scene units).
constexpr double LeastFogRange = 10.0 / SceneScale;

constexpr const char* RenderNoMemoryText = "Insufficient memory to render.";

void Announce(QReferenceObject* sender, std::int32_t code) {
    if (sender != nullptr) QReferenceObject::Broadcast(sender, MessageChanged, code);
}

// Shows or hides the selection marks of the document's selected objects.
void MarkSelection(QRenderView& view, bool shown) {
    view.SetSelection(nullptr, SelectionMarking{.isSelected = shown, .redraw = true});
}

void AnnounceCameraReset(QDocumentBase* document, const SceneSettings& settings) {
    Announce(document, DocumentChangeCamera);
    Announce(document, DocumentChangeViewState);
    if (settings.fogSt) Announce(document, DocumentChangeViewColours);
}

// The camera's rig turn, orientation and position of the default camera; its field of view
// and magnification stay.
void ResetCameraPlacement(QRenderView& view) {
    const double fov = view.viewSettings.camera.fov;
    const double zoom = view.viewSettings.camera.m;
    view.ResetCamera();
    view.viewSettings.camera.fov = fov;
    view.viewSettings.camera.m = zoom;
    view.SetCameraPosition(view.viewSettings.camera.position);
}

// The render payload of an event: its last payload record when that is one.
const RenderImagePayload* RenderPayloadOf(const KVEvent& event) {
    if (event.payloads.empty()) return nullptr;
    return dynamic_cast<const RenderImagePayload*>(event.payloads.back().get());
}

// Whether a picture of width x height pixel words can be asked of the private heap: both
// sides positive, and its bytes, counted in 64 bits, within one block and the heap's ceiling.
bool IsRenderableSize(std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return false;
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4u;
    if (bytes > std::numeric_limits<std::uint32_t>::max()) return false;
    const std::size_t ceiling = PrivateHeapCeiling();
    return ceiling == 0 || bytes <= ceiling;
}

// ---- the tool change ----

std::int32_t KVToolChange(QKVAction& action, KVEvent&) {
    QRenderView* const target = action.ResetView();
    if (target == nullptr) return 0;
    QRenderView& mainView = *target;
    QDocumentBase& owner = *action.document;
    // A gesture the old tool left open (a colour tool's click without its finishing press)
    // ends here, or it would hold back every press of the new tool.
    if (action.drag.operationActive != 0) {
        action.drag.operationActive = 0;
        action.InvalidateDragRedraw();
    }
    const ToolState& tools = action.tools;
    const bool isSelecting = tools.IsTool105Active();
    const bool wasSelecting = action.toolAtLastChange == ToolSelect;
    const std::int32_t current = tools.CurrentTool();
    bool changed = false;
    if (!mainView.viewSettings.IsHighlightOn() && isSelecting != wasSelecting) {
        MarkSelection(mainView, isSelecting);
        changed = true;
    }
    if (current == ToolBotDraw) {
        mainView.UpdateSelection(-1);
        mainView.ResetAuxBuffers();
        Announce(&owner, ViewCommandSelection);
        changed = true;
    } else if (tools.PrimaryTool() == ToolScale && owner.Objects() != nullptr) {
        // Objects a bot generates are scaled through their bot: they leave the selection of
        // the scale tool.
        IdSet botObjects;
        for (QMorvanObject* object : owner.Objects()->Objects()) {
            const QToadObj* bot = object->OwnerBot();
            if (!object->IsSelected() || bot == nullptr || !bot->IsModeBits01Clear()) continue;
            object->SetSelected(false);
            botObjects.Insert(object->Index());
        }
        if (botObjects.Count() > 0) {
            mainView.SetSelection(&botObjects, SelectionMarking{.isSelected = false});
            mainView.ResetAuxBuffers();
            mainView.RenderParts();
            Announce(&owner, ViewCommandSelection);
            changed = true;
        }
    }
    mainView.SyncObjectsWithView(true);
    if (changed) mainView.Redraw(true);
    Announce(&owner, ViewCommandTool);
    action.toolAtLastChange = isSelecting ? ToolSelect : current;
    return 0;
}

// ---- view settings ----

// The event's view settings become the view's (after a push onto the view history when the
// event asks for one).
void TakeViewSettings(QKVAction& action, QRenderView& mainView, const KVEvent& event) {
    if (event.historyFlag != 0) mainView.PushViewHistory();
    action.InvalidateDragRedraw();
    mainView.viewSettings = event.viewSettings;
}

std::int32_t KVViewParms(QKVAction& action, KVEvent& event) {
    QRenderView* const target = action.ResetView();
    if (target == nullptr) return 0;
    QRenderView& mainView = *target;
    QDocumentBase& owner = *action.document;
    TakeViewSettings(action, mainView, event);
    if (event.finalFlag != 0) {
        mainView.CreateSecondaryView(true, 0.0);
        mainView.RedrawAll(true);
    }
    if (mainView.viewSettings.IsHighlightOn()) {
        MarkSelection(mainView, true);
    } else if (!action.tools.IsTool105Active()) {
        MarkSelection(mainView, false);
    }
    owner.modified = 1;
    mainView.Redraw(true);
    Announce(&owner, DocumentChangeCamera);
    Announce(&owner, DocumentChangeViewColours);
    Announce(&owner, DocumentChangeViewState);
    return 0;
}

std::int32_t KVSpeedTest(QKVAction& action, KVEvent& event) {
    QRenderView* const target = action.ResetView();
    if (target == nullptr) return 0;
    QRenderView& mainView = *target;
    TakeViewSettings(action, mainView, event);
    const auto start = std::chrono::steady_clock::now();
    for (std::int32_t i = 0; i < SpeedTestRedraws; ++i) {
        mainView.RedrawAll(false);
        mainView.Redraw(true);
    }
    action.speedTestSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Announce(action.document, DocumentChangeCamera);
    return 0;
}

std::int32_t KVFitFog(QKVAction& action, KVEvent& event) {
    QRenderView* const target = action.ResetView();
    if (target == nullptr) return 0;
    QRenderView& mainView = *target;
    QDocumentBase& owner = *action.document;
    action.InvalidateDragRedraw();
    owner.modified = 1;
    // The least and greatest depth of the covered samples, every fourth in x and y.
    double nearest = 0.0;
    double farthest = 0.0;
    mainView.MeasureDepthRange(nearest, farthest);
    if (!(farthest - nearest >= LeastFogRange)) return 0;
    mainView.viewSettings.nearDepth = nearest;
    mainView.viewSettings.farDepth = farthest;
    if (event.finalFlag != 0) {
        mainView.CreateSecondaryView(true, 0.0);
        mainView.Refresh();
        mainView.ResetAuxBuffers();
        mainView.RenderParts();
        mainView.Redraw(true);
    }
    Announce(&owner, DocumentChangeViewColours);
    return 0;
}

// ---- the camera ----

std::int32_t KVResetCamera(QKVAction& action, KVEvent&) {
    QRenderView* const target = action.ResetView();
    if (target == nullptr) return 0;
    QRenderView& mainView = *target;
    // The default rig turn, orientation and position; the magnification back to 1 (the
    // secondary view takes it too); the field of view stays.
    ResetCameraPlacement(mainView);
    const double zoom = mainView.viewSettings.camera.m;
    if (zoom != 0.0 && std::isfinite(zoom)) {
        mainView.ScaleZoom(1.0 / zoom);
    } else {
        mainView.viewSettings.camera.m = 1.0;
        mainView.ScaleZoom(1.0);
    }
    mainView.CreateSecondaryView(true, 0.0);
    mainView.RedrawAll(true);
    mainView.Redraw(true);
    action.document->modified = 1;
    AnnounceCameraReset(action.document, action.sceneSettings);
    return 0;
}

std::int32_t KVResetCameraAndGeometry(QKVAction& action, KVEvent&) {
    QRenderView* const target = action.ResetView();
    if (target == nullptr) return 0;
    QRenderView& mainView = *target;
    QDocumentBase& owner = *action.document;
    QMorvanObjects* const objects = owner.Objects();
    const bool hasObjects = objects != nullptr && objects->Count() > 0;
    Vec3 centre{};
    double radius = 0.0;
    // Objects a bot generates move through their bot (set B); the others move themselves
    // (set A).
    IdSet botObjects;
    IdSet ownObjects;
    if (hasObjects) {
        objects->GetBoundingSphere(centre, radius, false, true);
        for (QMorvanObject* object : objects->Objects()) {
            const QToadObj* bot = object->OwnerBot();
            (bot != nullptr && bot->IsModeBits01Clear() ? botObjects : ownObjects)
                .Insert(object->Index());
        }
    }
    owner.ClearUndoHistory();
    bool isLightMoved = false;
    if (hasObjects) {
        const Vec3 offset = Vec3Scale(centre, -1.0);
        if (botObjects.Count() > 0) {
            objects->MoveIdsFromSnapshot(offset, botObjects);
            objects->RecordUndoForIds(botObjects);
            for (QToadObj* bot : objects->CollectOwners(&botObjects)) {
                bot->matrix =
                    MultiplyMatrix(MakeTranslation(offset.x, offset.y, offset.z), bot->matrix);
                bot->CommitSnapshot();
            }
        }
        for (QLight* light : mainView.viewSettings.lights.Lights()) {
            if (!light->isAtObject) continue;
            light->position = Vec3Add(light->position, offset);
            light->CommitUndoStep();
            isLightMoved = true;
        }
        if (ownObjects.Count() > 0) {
            objects->MoveIdsFromSnapshot(offset, ownObjects);
            objects->RecordUndoForIds(ownObjects);
        }
    }
    ResetCameraPlacement(mainView);
    const double distance = std::abs(mainView.viewSettings.camera.position.z);
    if (2.0 * radius > distance) {
        Vec3 position = mainView.viewSettings.camera.position;
        position.z = -2.0 * radius;
        mainView.SetCameraPosition(position);
    }
    if (radius != 0.0 && hasObjects) {
        // The sphere fills the smaller side of the view.
        const double zoom = mainView.viewSettings.camera.m;
        const double side = std::min(mainView.FrameWidth(), mainView.FrameHeight());
        const double factor = std::abs(mainView.viewSettings.camera.position.z) * side * 0.5 /
                              (radius * 1000.0) / zoom;
        if (std::isfinite(factor) && factor > 0.0) mainView.ScaleZoom(factor);
    }
    if (isLightMoved) {
        mainView.PrepareLights();
        mainView.SyncObjectsWithView(false);
    }
    mainView.CreateSecondaryView(true, 0.0);
    mainView.RedrawAll(true);
    mainView.Redraw(true);
    owner.modified = 1;
    AnnounceCameraReset(&owner, action.sceneSettings);
    if (ownObjects.Count() > 0) {
        for (QMorvanObject* object : objects->Objects()) {
            if (ownObjects.Contains(object->Index())) Announce(object, ViewCommandObjectMoved);
        }
        Announce(&owner, ViewCommandObjectsMoved);
    }
    return 0;
}

// ---- depth lock and fast render ----

std::int32_t KVSetZLock(QKVAction& action, KVEvent& event) {
    QRenderView* const target = action.ResetView();
    if (target == nullptr) return 0;
    std::int32_t index = -1;
    Vec3 point{};
    Vec3 normal{};
    if (target->PickAtPixel(0, event.mouseX, event.mouseY, index, point, normal)) {
        action.options.isDepthLocked = 1;
        action.options.lockedDepth = static_cast<float>(point.z);
        return 0;
    }
    action.options.isDepthLocked = 0;
    return 1;
}

std::int32_t KVSustainedFastRender(QKVAction& action, KVEvent& event) {
    QRenderView* const target = action.ResetView();
    if (target == nullptr) return 0;
    QRenderView& mainView = *target;
    action.document->modified = 1;
    mainView.isSustainedFastRender = event.switchValue != 0;
    mainView.fastRender = event.switchValue != 0 ? 1 : 0;
    action.sceneSettings.sustainedFastRender = event.switchValue != 0;  // saved with the scene
    mainView.RedrawAll(true);
    mainView.Redraw(false);
    return 0;
}

// ---- the dynamic fog and sky ----

// A dynamic fog or sky change starts: the keys hold still, and the drag redraw cache keeps
// the picture without the selection marks for the mode's re-shading.
std::int32_t StartDynamicChange(QKVAction& action, std::int32_t mode) {
    QRenderView* const target = action.ResetView();
    if (target == nullptr) return 0;
    QRenderView& mainView = *target;
    action.drag.isDragActive = 1;
    action.dynamicAdjust = 1;
    DragRedrawCache* const cache = action.RedrawCache();
    cache->storedBuffer.reset();
    cache->Invalidate();
    MarkSelection(mainView, false);
    cache->Redraw(mode, false, nullptr, false);
    mainView.PushViewHistory();
    cache->Update(false);
    mainView.Redraw(true);
    return 0;
}

// A dynamic fog or sky change ends: the picture is drawn whole with its marks, and the
// document announces what changed.
std::int32_t EndDynamicChange(QKVAction& action, std::int32_t announced) {
    QRenderView* const target = action.ResetView();
    if (target == nullptr) return 0;
    QRenderView& mainView = *target;
    action.drag.isDragActive = 0;
    action.dynamicAdjust = 0;
    action.document->modified = 1;
    mainView.CreateSecondaryView(false, 0.0);
    action.RedrawCache()->Update(true);
    MarkSelection(mainView, true);
    mainView.Redraw(true);
    Announce(action.document, announced);
    return 0;
}

std::int32_t KVDynFogStart(QKVAction& action, KVEvent&) {
    return StartDynamicChange(action, DragModeFog);
}

std::int32_t KVDynFogChange(QKVAction& action, KVEvent& event) {
    QRenderView* const target = action.ResetView();
    if (target == nullptr) return 0;
    QRenderView& mainView = *target;
    if (!mainView.viewSettings.isFogLayers) {
        mainView.viewSettings.nearDepth = event.viewSettings.nearDepth;
        mainView.viewSettings.farDepth = event.viewSettings.farDepth;
    } else {
        mainView.viewSettings.fogLayers = event.viewSettings.fogLayers;
    }
    action.RedrawCache()->Update(false);
    mainView.Redraw(true);
    return 0;
}

std::int32_t KVDynFogCancel(QKVAction& action, KVEvent&) {
    QRenderView* const target = action.ResetView();
    if (target == nullptr) return 0;
    QRenderView& mainView = *target;
    const ViewSettings before = mainView.GetLastViewSettings();
    mainView.viewSettings.nearDepth = before.nearDepth;
    mainView.viewSettings.farDepth = before.farDepth;
    mainView.viewSettings.fogLayers = before.fogLayers;
    mainView.PopViewHistory();
    // The change is over: the keys act again, and the view shows the fog it had, with its
    // selection marks, instead of the cancelled one.
    action.drag.isDragActive = 0;
    action.dynamicAdjust = 0;
    action.RedrawCache()->Invalidate(true);
    MarkSelection(mainView, true);
    mainView.Redraw(true);
    return 0;
}

std::int32_t KVDynFogEnd(QKVAction& action, KVEvent&) {
    return EndDynamicChange(action, DocumentChangeViewColours);
}

std::int32_t KVDynSkyStart(QKVAction& action, KVEvent&) {
    return StartDynamicChange(action, DragModeSky);
}

std::int32_t KVDynSkyChange(QKVAction& action, KVEvent& event) {
    QRenderView* const target = action.ResetView();
    if (target == nullptr) return 0;
    QRenderView& mainView = *target;
    mainView.viewSettings.viewAngle = event.viewSettings.viewAngle;
    mainView.viewSettings.colours[ViewColourHorizon] =
        event.viewSettings.colours[ViewColourHorizon];
    mainView.viewSettings.colours[ViewColourZenith] = event.viewSettings.colours[ViewColourZenith];
    action.RedrawCache()->Update(false);
    mainView.Redraw(true);
    return 0;
}

std::int32_t KVDynSkyEnd(QKVAction& action, KVEvent&) {
    return EndDynamicChange(action, DocumentChangeCamera);
}

// ---- rendering into a file ----

std::int32_t KVRenderImage(QKVAction& action, KVEvent& event) {
    QRenderView* const target = action.ResetView();
    if (target == nullptr) return 0;
    QRenderView& mainView = *target;
    QDocumentBase& owner = *action.document;
    const SceneSettings& sceneSettings = action.sceneSettings;
    const RenderImagePayload* const payload = RenderPayloadOf(event);
    if (payload == nullptr) return 0;
    // The size is checked before anything is allocated or changed.
    if (!IsRenderableSize(payload->width, payload->height)) {
        return FailViewCommand(event, ReplyRenderNoMemory, RenderNoMemoryText);
    }
    action.InvalidateDragRedraw();
    owner.EndProgress();
    owner.AnnounceProgress(1, 0);
    std::optional<ViewRectangle> crop;
    // An empty crop rectangle would scale the picture without bound: it is ignored.
    if (sceneSettings.cropOn && sceneSettings.cropWidth > 0.0 && sceneSettings.cropHeight > 0.0) {
        crop = ViewRectangle{sceneSettings.cropLeft, sceneSettings.cropTop,
                             sceneSettings.cropLeft + sceneSettings.cropWidth,
                             sceneSettings.cropTop + sceneSettings.cropHeight};
    }
    PrivateBlockPtr<std::uint32_t> pixels;
    std::int32_t result = 0;
    try {
        pixels = mainView.RenderToBuffer(payload->width, payload->height, payload->mode, crop);
    } catch (const KVOutOfMemoryException&) {
        result = FailViewCommand(event, ReplyRenderNoMemory, RenderNoMemoryText);
    } catch (const std::bad_alloc&) {
        result = FailViewCommand(event, ReplyRenderNoMemory, RenderNoMemoryText);
    } catch (const ViewBuffersException&) {
        result = FailViewCommand(event, ReplyRenderNoMemory,
                                 "Cannot render at " + std::to_string(payload->width) + " x " +
                                     std::to_string(payload->height) + " pixels.");
    }
    if (result == 0 && pixels == nullptr) {
        result = FailViewCommand(event, ReplyRenderNoMemory, RenderNoMemoryText);
    }
    if (result == 0) {
        auto* bytes = reinterpret_cast<std::uint8_t*>(pixels.get());
        std::string failure;
        const ImageSaveOptions saveOptions{.lzw = payload->lzw != 0,
                                           .jpegQuality = payload->jpegQuality,
                                           .alpha = payload->mode != 0,
                                           .tintMode = payload->tintMode,
                                           .tintStrength = payload->tintStrength,
                                           .premultiplied = payload->mode != 3,
                                           .srcStride = payload->width * 4};
        const std::int32_t saved = SaveImageFile(bytes, payload->width, payload->height,
                                                 payload->path, saveOptions, failure);
        if (saved != ImageFileOk) {
            result = FailViewCommand(event, saved == 6 ? ReplyRenderNoMemory : ReplyRenderNotSaved,
                                     failure);
        }
    }
    owner.AnnounceProgress(1, 100);
    owner.EndProgress();
    mainView.Redraw(true);
    return result;
}

}  // namespace view_command_steps
