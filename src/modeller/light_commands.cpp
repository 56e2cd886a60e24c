// The light and shadow commands: select a light, switch it and its falloff on or off, show its
// handle, change its values (each committed value an undo step of the light), frame a local
// light in the view, delete it undoably, and change the view's shadow buffer density, double
// depth buffer and shadow-casting radius.

#include "model/q_document_base.h"
#include "model/q_light.h"
#include "model/q_lights.h"
#include "modeller/drag_redraw_cache.h"
#include "modeller/kv_event.h"
#include "modeller/q_kv_action.h"
#include "modeller/view_commands.h"
#include "view/q_render_view.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

std::unique_ptr<QReferenceObject> LightShadowPayload::Clone() const {
    return std::unique_ptr<QReferenceObject>(new LightShadowPayload(*this));
}

namespace {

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

}  // namespace

std::optional<std::int32_t> QKVAction::RunLightCommand(KVEvent& event) {
    switch (event.type) {
        case EventMakeLocalLightVis:
        case EventSetLocalLightSlope:
        case EventSetLocalLightTail:
        case EventLightFallOffOnOff:
        case EventSetLightFocal:
        case EventSetShadowLightDistance:
        case EventLightWidgetOnOff:
        case EventSetLightBrightness:
        case EventSetLightColor:
        case EventLightOnOff:
        case EventSelectLight:
        case EventSetShadowDensity:
        case EventDoubleZOnOff:
        case EventSetShadowCastRadius:
        case EventSetShadowCastAutoMode:
        case EventSetShadowCastRadiusScale:
        case EventShadowCastAutoModeOnOff:
        case EventDeleteSelectedLight:
        case EventSetLightShadowParms:
            break;
        default:
            return std::nullopt;
    }
    if (document == nullptr) return 0;
    QRenderView* const target = ResetView();
    if (target == nullptr) return 0;
    QRenderView& mainView = *target;
    QDocumentBase& owner = *document;
    const bool isFinal = event.finalFlag != 0;
    QLight* const light = CurrentLightOf(mainView);

    // After a committed light value: the view shows it.
    const auto showLights = [&] {
        InvalidateDragRedraw();
        mainView.PrepareLights();
        mainView.RedrawSelection(nullptr);
        mainView.Redraw(true);
    };
    // The whole view, and its secondary view, drawn again.
    const auto redrawWhole = [&] {
        InvalidateDragRedraw();
        mainView.RedrawAll(true);
        mainView.Redraw(true);
    };
    // The light's new value recorded as the named undo step; the view shows it when final.
    const auto commitValue = [&](std::string_view undoName) {
        QLight* const changed[] = {light};
        RecordLightsUndoStep(undoName, changed);
        if (isFinal) showLights();
        AnnounceLight(&owner, DocumentChangeLights);
        return 0;
    };
    // The last steps of the shadow-casting radius commands.
    const auto finishShadowCast = [&] {
        if (isFinal) {
            mainView.CreateSecondaryView(false, 0.0);
            mainView.RedrawAll(false);
            mainView.Redraw(true);
        }
        owner.modified = 1;
        AnnounceLight(&owner, DocumentChangeViewState);
        return 0;
    };

    switch (event.type) {
        case EventSelectLight: {
            const std::int32_t count = mainView.viewSettings.lights.Count();
            if (event.index < 0 || event.index >= count) {
                return FailViewCommand(event, ReplyBadArgument,
                                       "KVSelectLight: light index " + std::to_string(event.index) +
                                           " is outside 0.." + std::to_string(count - 1) + ".");
            }
            if (event.index == mainView.selectedLight) return 0;
            mainView.selectedLight = event.index;
            QLight* const selected = mainView.viewSettings.lights.At(event.index);
            if (selected->IsVisibleInView()) {
                SelectLightHandle(mainView, *selected);
                if (isFinal) mainView.Redraw(true);
            }
            AnnounceLight(&owner, DocumentChangeLights);
            AnnounceLight(&owner, LightCommandSelection);
            return 0;
        }

        case EventLightWidgetOnOff: {
            QLight* shown = dynamic_cast<QLight*>(event.object);
            const bool isCurrent = shown == nullptr || shown == light;
            if (shown == nullptr) shown = light;
            if (shown == nullptr) return 0;
            shown->SetVisibleInView(event.switchValue != 0);
            if (isFinal) {
                InvalidateDragRedraw();
                if (QRenderView* overlay = mainView.OverlayView()) {
                    overlay->Refresh();
                    overlay->ResetAuxBuffers();
                    overlay->RenderParts();
                }
            }
            if (shown->IsVisibleInView()) SelectLightHandle(mainView, *shown);
            if (isFinal) mainView.Redraw(true);
            if (isCurrent) AnnounceLight(&owner, DocumentChangeLights);
            AnnounceLight(&owner, LightCommandSelection);
            return 0;
        }

        case EventSetShadowDensity: {
            InvalidateDragRedraw();
            const bool isUsable = std::isfinite(event.number) && event.number > 0.0;
            std::int32_t result = 0;
            if (isUsable) mainView.frameSettings.lightMapScale = event.number;
            // A density the buffers cannot be sized for, or none at all, falls back to the
            // default, so that the view always has buffers.
            if (!isUsable || (isFinal && !ResizeViewBuffers(mainView, true))) {
                mainView.frameSettings.lightMapScale = DefaultShadowDensity;
                if (isFinal) ResizeViewBuffers(mainView, false);
                result = FailViewCommand(event, ReplyMemoryFallback, DensityShortageText);
            }
            if (isFinal) {
                RebuildShadowedView(mainView);
                mainView.Redraw(true);
            }
            owner.modified = 1;
            AnnounceLight(&owner, DocumentChangeViewState);
            return result;
        }

        case EventDoubleZOnOff: {
            InvalidateDragRedraw();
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
            if (isFinal) AnnounceLight(&owner, DocumentChangeViewState);
            owner.modified = 1;
            AnnounceLight(&owner, DocumentChangeCamera);
            return result;
        }

        case EventSetShadowCastRadius:
            if (event.number == mainView.shadowState.radius) return 0;
            InvalidateDragRedraw();
            mainView.shadowState.isRadiusReady = true;
            mainView.shadowState.radius = event.number;
            return finishShadowCast();

        case EventSetShadowCastRadiusScale:
            InvalidateDragRedraw();
            mainView.shadowState.radiusWeight = event.number;
            mainView.UpdateProjection();
            return finishShadowCast();

        case EventSetShadowCastAutoMode:
            InvalidateDragRedraw();
            if (event.index == 1) mainView.shadowRadiusMode = 1;
            if (event.index == 2) mainView.shadowRadiusMode = 0;
            return finishShadowCast();

        case EventShadowCastAutoModeOnOff:
            InvalidateDragRedraw();
            mainView.isShadowAuto = event.switchValue != 0;
            if (mainView.isShadowAuto) mainView.UpdateProjection();
            return finishShadowCast();

        default:
            break;
    }

    // The commands below act on the current light: without one they change nothing.
    if (light == nullptr) return 0;
    switch (event.type) {
        case EventSetLocalLightSlope:
        case EventSetLocalLightTail:
            (event.type == EventSetLocalLightSlope ? light->falloffSlope : light->falloffTail) =
                event.number;
            if (isFinal) {
                QLight* const changed[] = {light};
                RecordLightsUndoStep(event.type == EventSetLocalLightSlope
                                         ? "Change Local Light Slope"
                                         : "Change Local Light Tail",
                                     changed);
                showLights();
            }
            AnnounceLight(&owner, DocumentChangeLights);
            return 0;

        case EventSetLightFocal:
            if (event.number == light->falloffDistance) return 0;
            light->falloffDistance = event.number;
            return commitValue("Change Local Light Falloff");

        case EventSetLightBrightness:
            if (event.number == light->brightness) return 0;
            light->brightness = event.number;
            return commitValue("Change Light Brightness");

        case EventSetLightColor:
            if (!ColorsDiffer(event.colour, light->colour)) return 0;
            light->colour = event.colour;
            return commitValue("Change Light Color");

        case EventSetLightShadowParms: {
            const LightShadowPayload* const payload = ShadowPayloadOf(event);
            if (payload == nullptr) {
                return FailViewCommand(
                    event, ReplyBadArgument,
                    "KVSetLightShadowParms: the event carries no light shadow record.");
            }
            light->brightness = payload->brightness;
            light->shadowFactor = payload->secondShadowValue;
            light->SetShadowParms(payload->shadowValue);
            light->colour = payload->colour;
            return commitValue("Change Light Color and Shadow Settings");
        }

        case EventLightFallOffOnOff:
            light->isFalloffOn = event.switchValue != 0;
            if (isFinal) {
                showLights();
                owner.modified = 1;
            }
            AnnounceLight(&owner, DocumentChangeLights);
            return 0;

        case EventLightOnOff:
            light->isOn = event.switchValue != 0;
            if (isFinal) redrawWhole();
            owner.modified = 1;
            AnnounceLight(&owner, DocumentChangeLights);
            return 0;

        case EventSetShadowLightDistance: {
            const double distance = std::max(event.number, LeastLightDistance);
            if (std::abs(Vec3Length(light->position) - distance) < LeastDistanceChange) return 0;
            if (light->SetDistanceFromTarget(distance)) {
                QLight* const changed[] = {light};
                RecordLightsUndoStep("Change Shadow Light Distance", changed);
                if (isFinal) redrawWhole();
            }
            owner.modified = 1;
            AnnounceLight(&owner, DocumentChangeLights);
            return 0;
        }

        case EventMakeLocalLightVis: {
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
                    isInView =
                        std::abs(reach(seen.x)) < halfWidth && std::abs(reach(seen.y)) < halfHeight;
                }
                if (!isInView) {
                    mainView.PushViewHistory();
                    if (seen.z < FramingDepth) {
                        const Vec3 forward = Matrix3TransformXYZ(
                            mainView.viewSettings.camera.orientation, 0.0, 0.0, 1.0);
                        mainView.SetCameraPosition(
                            Vec3Sub(mainView.viewSettings.camera.position,
                                    Vec3Scale(forward, std::abs(seen.z) + FramingDepth)));
                    }
                    const double spread =
                        Vec3Length(Vec3Sub(seen, Vec3{0.0, 0.0, FramingCentreDepth}));
                    const double side =
                        std::min(mainView.FrameWidth(), mainView.FrameHeight()) * 0.5;
                    const double factor = std::abs(mainView.viewSettings.camera.position.z) * side /
                                          (1.5 * spread * 1000.0) / zoom;
                    // A light at the framing point, or a view without a side, keeps the zoom.
                    if (spread > 0.0 && std::isfinite(factor) && factor > 0.0) {
                        mainView.ScaleZoom(factor);
                    }
                    mainView.CreateSecondaryView(true, 0.0);
                    AnnounceLight(&owner, DocumentChangeViewState);
                    isHidden = true;
                }
            }
            light->SetVisibleInView(true);
            if (isHidden && isFinal) redrawWhole();
            SelectLightHandle(mainView, *light);
            AnnounceLight(&owner, DocumentChangeLights);
            AnnounceLight(&owner, LightCommandSelection);
            return 0;
        }

        case EventDeleteSelectedLight:
            owner.BeginOperation("Delete Light");
            light->MarkDeleted();
            mainView.RedrawAll(false);
            mainView.SyncObjectsWithView(true);
            mainView.Redraw(true);
            AnnounceLight(&owner, DocumentChangeUndoHistory);
            AnnounceLight(&owner, DocumentChangeLights);
            owner.modified = 1;
            return 0;

        default:
            return std::nullopt;
    }
}
