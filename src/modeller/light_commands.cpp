// The light and shadow commands: select a light, switch it and its falloff on or off, show its
// handle, change its values (each committed value an undo step of the light), frame a local
// light in the view, delete it undoably, and change the view's shadow buffer density, double
// depth buffer and shadow-casting radius.

#include "modeller/light_commands.h"

#include "core/number_text.h"
#include "model/q_document_base.h"
#include "model/q_light.h"
#include "model/q_lights.h"
#include "model/view_settings.h"
#include "modeller/drag_redraw_cache.h"
#include "modeller/kv_event.h"
#include "modeller/q_kv_action.h"
#include "modeller/view_commands.h"
#include "view/q_render_view.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

std::unique_ptr<QReferenceObject> LightShadowPayload::Clone() const {
    return std::unique_ptr<QReferenceObject>(new LightShadowPayload(*this));
}

// The commands and their steps, in a namespace of their own: the library compiles in batches.
namespace light_command_steps {

// Argument of message 7: the selection changed (the light's handle in the secondary view).
constexpr std::int32_t LightCommandSelection = 2;

// The overlay holds a handle for each of the first lights.
constexpr std::int32_t HandledLights = 16;

// The least distance of a light from the origin (1 scene unit), the least change of distance
// that moves it (0.5 scene units), and the depth in front of the camera a re-framed light is
// brought to (500 scene units), with the point the framing measures from (1000 ahead).
constexpr double LeastLightDistance = 1.0 / SceneScale;
constexpr double LeastDistanceChange = 0.5 / SceneScale;
constexpr double FramingDepth = 500.0 / SceneScale;
constexpr double FramingCentreDepth = 1000.0 / SceneScale;
// Pixels a light's handle reaches beyond its centre when the framing tests it.
constexpr double HandleMargin = 5.0;

constexpr const char* DensityShortageText =
    "Not enough memory available for change to shadow buffer density.\n"
    "The shadow quality value will be reset to the default value";
constexpr const char* DoubleZShortageText =
    "Not enough memory available to enable Double Z Buffer.";

void AnnounceLight(QReferenceObject* sender, std::int32_t code) {
    if (sender != nullptr) QReferenceObject::Broadcast(sender, MessageChanged, code);
}

QLight* CurrentLightOf(const QRenderView& view) {
    const QLights& lights = view.viewSettings.lights;
    if (view.selectedLight < 0 || view.selectedLight >= lights.Count()) return nullptr;
    return lights.At(view.selectedLight);
}

// Selects the light's handle in the secondary view and clears the main view's selection.
void SelectLightHandle(QRenderView& view, const QLight& light) {
    const std::int32_t index = view.viewSettings.lights.IndexOf(&light);
    if (QRenderView* overlay = view.OverlayView(); overlay != nullptr && index < HandledLights) {
        overlay->UpdateSelection(index);
    }
    view.UpdateSelection(-1);
}

// The light's payload record of KVSetLightShadowParms: the event's last payload when it is one.
const LightShadowPayload* ShadowPayloadOf(const KVEvent& event) {
    if (event.payloads.empty()) return nullptr;
    return dynamic_cast<const LightShadowPayload*>(event.payloads.back().get());
}

// Sizes the view's buffers again on the pixels it is sized on: reporting a shortage (false)
// with isReporting, else throwing KVOutOfMemoryException.
bool ResizeViewBuffers(QRenderView& view, bool isReporting) {
    if (view.GetFrameBits() == nullptr) return true;
    return view.InitViewBuffers(view.GetFrameStride(), view.GetFrameBits(), view.FrameWidth(),
                                view.FrameHeight(), !isReporting);
}

// The view drawn again with its shadow bounds measured anew.
void RebuildShadowedView(QRenderView& view) {
    view.CreateSecondaryView(true, 0.0);
    view.RedrawAll(true);
}

// The main view of a light command and its current light; the light is null when the view
// has none or no light is current.
struct LightTarget {
    QRenderView* view = nullptr;
    QLight* light = nullptr;
};

LightTarget TargetOf(QKVAction& action) {
    QRenderView* const view = action.ResetView();
    return {view, view != nullptr ? CurrentLightOf(*view) : nullptr};
}

// After a committed light value: the view shows it.
void ShowLights(QKVAction& action, QRenderView& view) {
    action.InvalidateDragRedraw();
    view.PrepareLights();
    view.RedrawSelection(nullptr);
    view.Redraw(true);
}

// The whole view, and its secondary view, drawn again.
void RedrawWhole(QKVAction& action, QRenderView& view) {
    action.InvalidateDragRedraw();
    view.RedrawAll(true);
    view.Redraw(true);
}

// The light's new value recorded as the named undo step; the view shows it when final.
std::int32_t CommitLightValue(QKVAction& action, const LightTarget& target, const KVEvent& event,
                              std::string_view undoName) {
    QLight* const changed[] = {target.light};
    action.RecordLightsUndoStep(undoName, changed);
    if (event.finalFlag != 0) ShowLights(action, *target.view);
    AnnounceLight(action.document, DocumentChangeLights);
    return 0;
}

// The local light's slope or tail takes the event's number; a final value is the named undo
// step.
std::int32_t SetFalloffShape(QKVAction& action, KVEvent& event, double QLight::*value,
                             std::string_view undoName) {
    const LightTarget target = TargetOf(action);
    if (target.light == nullptr) return 0;
    target.light->*value = event.number;
    if (event.finalFlag != 0) {
        QLight* const changed[] = {target.light};
        action.RecordLightsUndoStep(undoName, changed);
        ShowLights(action, *target.view);
    }
    AnnounceLight(action.document, DocumentChangeLights);
    return 0;
}

// The last steps of the shadow-casting radius commands.
std::int32_t FinishShadowCast(QDocumentBase& document, QRenderView& view, const KVEvent& event) {
    if (event.finalFlag != 0) {
        view.CreateSecondaryView(false, 0.0);
        view.RedrawAll(false);
        view.Redraw(true);
    }
    document.modified = 1;
    AnnounceLight(&document, DocumentChangeViewState);
    return 0;
}

// ---- choosing and showing a light ----

std::int32_t KVSelectLight(QKVAction& action, KVEvent& event) {
    QRenderView* const mainView = action.ResetView();
    if (mainView == nullptr) return 0;
    const std::int32_t count = mainView->viewSettings.lights.Count();
    if (event.index < 0 || event.index >= count) {
        return FailViewCommand(event, ReplyBadArgument,
                               "KVSelectLight: light index " + std::to_string(event.index) +
                                   " is outside 0.." + std::to_string(count - 1) + ".");
    }
    if (event.index == mainView->selectedLight) return 0;
    mainView->selectedLight = event.index;
    QLight* const selected = mainView->viewSettings.lights.At(event.index);
    if (selected->IsVisibleInView()) {
        SelectLightHandle(*mainView, *selected);
        if (event.finalFlag != 0) mainView->Redraw(true);
    }
    AnnounceLight(action.document, DocumentChangeLights);
    AnnounceLight(action.document, LightCommandSelection);
    return 0;
}

std::int32_t KVLightWidgetOnOff(QKVAction& action, KVEvent& event) {
    const LightTarget target = TargetOf(action);
    if (target.view == nullptr) return 0;
    QRenderView& mainView = *target.view;
    const bool isFinal = event.finalFlag != 0;
    QLight* shown = dynamic_cast<QLight*>(event.object);
    const bool isCurrent = shown == nullptr || shown == target.light;
    if (shown == nullptr) shown = target.light;
    if (shown == nullptr) return 0;
    shown->SetVisibleInView(event.switchValue != 0);
    if (isFinal) {
        action.InvalidateDragRedraw();
        if (QRenderView* overlay = mainView.OverlayView()) {
            overlay->Refresh();
            overlay->ResetAuxBuffers();
            overlay->RenderParts();
        }
    }
    if (shown->IsVisibleInView()) SelectLightHandle(mainView, *shown);
    if (isFinal) mainView.Redraw(true);
    if (isCurrent) AnnounceLight(action.document, DocumentChangeLights);
    AnnounceLight(action.document, LightCommandSelection);
    return 0;
}

std::int32_t KVMakeLocalLightVis(QKVAction& action, KVEvent& event) {
    const LightTarget target = TargetOf(action);
    if (target.light == nullptr) return 0;
    QRenderView& mainView = *target.view;
    QLight* const light = target.light;
    bool isHidden = !light->IsVisibleInView();
    if (light->isAtObject) {
        Vec3 seen = light->position;
        mainView.TransformByView(seen);
        const double zoom = mainView.viewSettings.camera.m;
        const std::int32_t halfWidth = mainView.FrameWidth() / 2;
        const std::int32_t halfHeight = mainView.FrameHeight() / 2;
        bool isInView = false;
        if (seen.z > 0.0) {
            // The handle's reach from the view centre, in pixels.
            const auto reach = [&](double offset) {
                const double pixels = offset * zoom * 1000.0 / seen.z;
                return pixels > 0.0   ? pixels + HandleMargin
                       : pixels < 0.0 ? pixels - HandleMargin
                                      : 0.0;
            };
            isInView = std::abs(reach(seen.x)) < halfWidth && std::abs(reach(seen.y)) < halfHeight;
        }
        if (!isInView) {
            mainView.PushViewHistory();
            if (seen.z < FramingDepth) {
                const Vec3 forward =
                    Matrix3TransformXYZ(mainView.viewSettings.camera.orientation, 0.0, 0.0, 1.0);
                mainView.SetCameraPosition(
                    Vec3Sub(mainView.viewSettings.camera.position,
                            Vec3Scale(forward, std::abs(seen.z) + FramingDepth)));
            }
            const double spread = Vec3Length(Vec3Sub(seen, Vec3{0.0, 0.0, FramingCentreDepth}));
            const double side = std::min(mainView.FrameWidth(), mainView.FrameHeight()) * 0.5;
            const double factor = std::abs(mainView.viewSettings.camera.position.z) * side /
                                  (1.5 * spread * 1000.0) / zoom;
            // A light at the framing point, or a view without a side, keeps the zoom.
            if (spread > 0.0 && std::isfinite(factor) && factor > 0.0) {
                mainView.ScaleZoom(factor);
            }
            mainView.CreateSecondaryView(true, 0.0);
            AnnounceLight(action.document, DocumentChangeViewState);
            isHidden = true;
        }
    }
    light->SetVisibleInView(true);
    if (isHidden && event.finalFlag != 0) RedrawWhole(action, mainView);
    SelectLightHandle(mainView, *light);
    AnnounceLight(action.document, DocumentChangeLights);
    AnnounceLight(action.document, LightCommandSelection);
    return 0;
}

// ---- the current light's values ----

std::int32_t KVSetLocalLightSlope(QKVAction& action, KVEvent& event) {
    return SetFalloffShape(action, event, &QLight::falloffSlope, "Change Local Light Slope");
}

std::int32_t KVSetLocalLightTail(QKVAction& action, KVEvent& event) {
    return SetFalloffShape(action, event, &QLight::falloffTail, "Change Local Light Tail");
}

std::int32_t KVSetLightFocal(QKVAction& action, KVEvent& event) {
    const LightTarget target = TargetOf(action);
    if (target.light == nullptr || event.number == target.light->falloffDistance) return 0;
    target.light->falloffDistance = event.number;
    return CommitLightValue(action, target, event, "Change Local Light Falloff");
}

std::int32_t KVSetLightBrightness(QKVAction& action, KVEvent& event) {
    const LightTarget target = TargetOf(action);
    if (target.light == nullptr || event.number == target.light->brightness) return 0;
    target.light->brightness = event.number;
    return CommitLightValue(action, target, event, "Change Light Brightness");
}

std::int32_t KVSetLightColor(QKVAction& action, KVEvent& event) {
    const LightTarget target = TargetOf(action);
    if (target.light == nullptr || !ColorsDiffer(event.colour, target.light->colour)) return 0;
    target.light->colour = event.colour;
    return CommitLightValue(action, target, event, "Change Light Color");
}

std::int32_t KVSetLightShadowParms(QKVAction& action, KVEvent& event) {
    const LightTarget target = TargetOf(action);
    if (target.light == nullptr) return 0;
    const LightShadowPayload* const payload = ShadowPayloadOf(event);
    if (payload == nullptr) {
        return FailViewCommand(event, ReplyBadArgument,
                               "KVSetLightShadowParms: the event carries no light shadow record.");
    }
    QLight& light = *target.light;
    light.brightness = payload->brightness;
    light.shadowFactor = payload->secondShadowValue;
    light.SetShadowParms(payload->shadowValue);
    light.colour = payload->colour;
    return CommitLightValue(action, target, event, "Change Light Color and Shadow Settings");
}

std::int32_t KVLightFallOffOnOff(QKVAction& action, KVEvent& event) {
    const LightTarget target = TargetOf(action);
    if (target.light == nullptr) return 0;
    target.light->isFalloffOn = event.switchValue != 0;
    if (event.finalFlag != 0) {
        ShowLights(action, *target.view);
        action.document->modified = 1;
    }
    AnnounceLight(action.document, DocumentChangeLights);
    return 0;
}

std::int32_t KVLightOnOff(QKVAction& action, KVEvent& event) {
    const LightTarget target = TargetOf(action);
    if (target.light == nullptr) return 0;
    target.light->isOn = event.switchValue != 0;
    if (event.finalFlag != 0) RedrawWhole(action, *target.view);
    action.document->modified = 1;
    AnnounceLight(action.document, DocumentChangeLights);
    return 0;
}

std::int32_t KVSetShadowLightDistance(QKVAction& action, KVEvent& event) {
    const LightTarget target = TargetOf(action);
    if (target.light == nullptr) return 0;
    QLight& light = *target.light;
    const double distance = std::max(event.number, LeastLightDistance);
    if (std::abs(Vec3Length(light.position) - distance) < LeastDistanceChange) return 0;
    if (light.SetDistanceFromTarget(distance)) {
        QLight* const changed[] = {&light};
        action.RecordLightsUndoStep("Change Shadow Light Distance", changed);
        if (event.finalFlag != 0) RedrawWhole(action, *target.view);
    }
    action.document->modified = 1;
    AnnounceLight(action.document, DocumentChangeLights);
    return 0;
}

std::int32_t KVDeleteSelectedLight(QKVAction& action, KVEvent&) {
    const LightTarget target = TargetOf(action);
    if (target.light == nullptr) return 0;
    QDocumentBase& owner = *action.document;
    QRenderView& mainView = *target.view;
    owner.BeginOperation("Delete Light");
    target.light->MarkDeleted();
    mainView.RedrawAll(false);
    mainView.SyncObjectsWithView(true);
    mainView.Redraw(true);
    AnnounceLight(&owner, DocumentChangeUndoHistory);
    AnnounceLight(&owner, DocumentChangeLights);
    owner.modified = 1;
    return 0;
}

// ---- the view's shadow buffers and casting radius ----

std::int32_t KVSetShadowDensity(QKVAction& action, KVEvent& event) {
    QRenderView* const target = action.ResetView();
    if (target == nullptr) return 0;
    QRenderView& mainView = *target;
    const bool isFinal = event.finalFlag != 0;
    action.InvalidateDragRedraw();
    // A value that is no density, or one past the most a view may take, is corrected as a
    // scene file's is, and the reply says so with the range: the light maps grow with the
    // square of the density, so a stray large value would take the memory a frame needs.
    const double taken = ShadowDensityTaken(event.number);
    std::int32_t result = 0;
    if (taken != event.number) {
        result =
            FailViewCommand(event, ReplyBadArgument,
                            "KVSetShadowDensity: the " + ShadowDensityOutOfRange(event.number) +
                                "; the view takes " + DecimalText(taken) + ".");
    }
    mainView.frameSettings.lightMapScale = taken;
    // A density the buffers cannot be sized for falls back to the default, so that the view
    // always has buffers.
    if (isFinal && !ResizeViewBuffers(mainView, true)) {
        mainView.frameSettings.lightMapScale = DefaultShadowDensity;
        ResizeViewBuffers(mainView, false);
        result = FailViewCommand(event, ReplyMemoryFallback, DensityShortageText);
    }
    if (isFinal) {
        RebuildShadowedView(mainView);
        mainView.Redraw(true);
    }
    action.document->modified = 1;
    AnnounceLight(action.document, DocumentChangeViewState);
    return result;
}

std::int32_t KVDoubleZOnOff(QKVAction& action, KVEvent& event) {
    QRenderView* const target = action.ResetView();
    if (target == nullptr) return 0;
    QRenderView& mainView = *target;
    const bool isFinal = event.finalFlag != 0;
    action.InvalidateDragRedraw();
    std::int32_t result = 0;
    const std::int32_t samples = event.switchValue != 0 ? 2 : 1;
    // The samples size the buffers again when they are sized; a shortage leaves one.
    if (mainView.SetSamplesPerPixel(samples) != 0) {
        mainView.SetSamplesPerPixel(1);
        ResizeViewBuffers(mainView, false);
        result = FailViewCommand(event, ReplyMemoryFallback, DoubleZShortageText);
        if (isFinal) RebuildShadowedView(mainView);
    } else if (isFinal) {
        RebuildShadowedView(mainView);
        mainView.Redraw(true);
    }
    if (isFinal) AnnounceLight(action.document, DocumentChangeViewState);
    action.document->modified = 1;
    AnnounceLight(action.document, DocumentChangeCamera);
    return result;
}

std::int32_t KVSetShadowCastRadius(QKVAction& action, KVEvent& event) {
    QRenderView* const target = action.ResetView();
    if (target == nullptr || event.number == target->shadowState.radius) return 0;
    action.InvalidateDragRedraw();
    target->shadowState.isRadiusReady = true;
    target->shadowState.radius = event.number;
    return FinishShadowCast(*action.document, *target, event);
}

std::int32_t KVSetShadowCastRadiusScale(QKVAction& action, KVEvent& event) {
    QRenderView* const target = action.ResetView();
    if (target == nullptr) return 0;
    action.InvalidateDragRedraw();
    target->shadowState.radiusWeight = event.number;
    target->UpdateProjection();
    return FinishShadowCast(*action.document, *target, event);
}

std::int32_t KVSetShadowCastAutoMode(QKVAction& action, KVEvent& event) {
    QRenderView* const target = action.ResetView();
    if (target == nullptr) return 0;
    action.InvalidateDragRedraw();
    if (event.index == 1) target->shadowRadiusMode = 1;
    if (event.index == 2) target->shadowRadiusMode = 0;
    return FinishShadowCast(*action.document, *target, event);
}

std::int32_t KVShadowCastAutoModeOnOff(QKVAction& action, KVEvent& event) {
    QRenderView* const target = action.ResetView();
    if (target == nullptr) return 0;
    action.InvalidateDragRedraw();
    target->isShadowAuto = event.switchValue != 0;
    if (target->isShadowAuto) target->UpdateProjection();
    return FinishShadowCast(*action.document, *target, event);
}

}  // namespace light_command_steps
