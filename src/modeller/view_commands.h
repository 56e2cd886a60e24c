#pragma once

// The view, camera, fog, sky and render commands (view_commands.cpp) and the light and shadow
// commands (light_commands.cpp): their event types, the payload records two of them read, and
// one handler for each, named after its command. The command table (command_table.cpp) calls
// them; each works on the current view's main view and returns 0, or CommandFailed with a
// reply code and text in the event.

#include "core/colour.h"
#include "modeller/kv_event.h"
#include "modeller/q_kv_action.h"
#include "object/q_reference_object.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

// View, camera, fog, sky and render commands.
inline constexpr std::int32_t EventViewParms = 54;
inline constexpr std::int32_t EventFitFog = 55;
inline constexpr std::int32_t EventRenderImage = 94;
inline constexpr std::int32_t EventSpeedTest = 101;
inline constexpr std::int32_t EventSetZLock = 107;
inline constexpr std::int32_t EventResetCamera = 110;
inline constexpr std::int32_t EventResetCameraAndGeometry = 111;
inline constexpr std::int32_t EventSustainedFastRender = 112;
inline constexpr std::int32_t EventDynFogStart = 125;
inline constexpr std::int32_t EventDynFogChange = 126;
inline constexpr std::int32_t EventDynFogCancel = 127;
inline constexpr std::int32_t EventDynFogEnd = 128;
inline constexpr std::int32_t EventDynSkyStart = 150;
inline constexpr std::int32_t EventDynSkyChange = 151;
inline constexpr std::int32_t EventDynSkyEnd = 152;

// Light and shadow commands.
inline constexpr std::int32_t EventMakeLocalLightVis = 59;
inline constexpr std::int32_t EventSetLocalLightSlope = 60;
inline constexpr std::int32_t EventSetLocalLightTail = 61;
inline constexpr std::int32_t EventLightFallOffOnOff = 62;
inline constexpr std::int32_t EventSetLightFocal = 63;
inline constexpr std::int32_t EventSetShadowLightDistance = 64;
inline constexpr std::int32_t EventLightWidgetOnOff = 65;
inline constexpr std::int32_t EventSetLightBrightness = 66;
inline constexpr std::int32_t EventSetLightColor = 67;
inline constexpr std::int32_t EventLightOnOff = 68;
inline constexpr std::int32_t EventSelectLight = 69;
inline constexpr std::int32_t EventSetShadowDensity = 70;
inline constexpr std::int32_t EventDoubleZOnOff = 71;
inline constexpr std::int32_t EventSetShadowCastRadius = 72;
inline constexpr std::int32_t EventSetShadowCastAutoMode = 73;
inline constexpr std::int32_t EventSetShadowCastRadiusScale = 74;
inline constexpr std::int32_t EventShadowCastAutoModeOnOff = 75;
inline constexpr std::int32_t EventDeleteSelectedLight = 137;
inline constexpr std::int32_t EventSetLightShadowParms = 141;

// Reply code of a command that ran short of memory and fell back to a default.
inline constexpr std::int32_t ReplyMemoryFallback = 9;
// Reply codes of a render that could not be made or saved: memory ran short (also a size
// that cannot be rendered), the file could not be written.
inline constexpr std::int32_t ReplyRenderNoMemory = 4;
inline constexpr std::int32_t ReplyRenderNotSaved = 5;

// Fails a view or light command: the event carries code and text; returns CommandFailed.
inline std::int32_t FailViewCommand(KVEvent& event, std::int32_t code, std::string text) {
    event.replyCode = code;
    event.replyText = std::move(text);
    return CommandFailed;
}

// The shadow buffer density of a new view, and the one a failed change falls back to.
inline constexpr double DefaultShadowDensity = 1.25;

// How many full redraws the speed test times.
inline constexpr std::int32_t SpeedTestRedraws = 30;

// What KVRenderImage renders and where: the output file, its size, the output mode (0 an
// opaque picture; 1 to 3 the render's background modes, with alpha, premultiplied but for 3)
// and the image saver's options (LZW for TIFF, JPEG quality, tint mode and strength).
class RenderImagePayload : public QReferenceObject {
public:
    RenderImagePayload() = default;
    std::unique_ptr<QReferenceObject> Clone() const override;

    std::string path;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t mode = 0;
    std::uint8_t lzw = 0;
    std::int32_t jpegQuality = 90;
    std::int32_t tintMode = 0;
    std::int32_t tintStrength = 0;

protected:
    RenderImagePayload(const RenderImagePayload&) = default;
};

// What KVSetLightShadowParms gives the current light: its shadow value (the blend weights
// v, -|v|, -v), second shadow value (the blend factor), brightness and colour.
class LightShadowPayload : public QReferenceObject {
public:
    LightShadowPayload() = default;
    std::unique_ptr<QReferenceObject> Clone() const override;

    double shadowValue = 0.0;
    double secondShadowValue = 0.0;
    double brightness = 0.0;
    Colour colour{};

protected:
    LightShadowPayload(const LightShadowPayload&) = default;
};

// The view, camera, fog, sky and render commands. None records an undo step but
// KVResetCameraAndGeometry, which clears the undo history. KVRenderImage fails with
// ReplyRenderNoMemory when the picture cannot be made and ReplyRenderNotSaved when it cannot
// be written; KVSetZLock returns 1 when nothing lies under the pointer. Throw
// KVOutOfMemoryException.
namespace view_command_steps {
std::int32_t KVToolChange(QKVAction& action, KVEvent& event);
std::int32_t KVViewParms(QKVAction& action, KVEvent& event);
std::int32_t KVFitFog(QKVAction& action, KVEvent& event);
std::int32_t KVRenderImage(QKVAction& action, KVEvent& event);
std::int32_t KVSpeedTest(QKVAction& action, KVEvent& event);
std::int32_t KVSetZLock(QKVAction& action, KVEvent& event);
std::int32_t KVResetCamera(QKVAction& action, KVEvent& event);
std::int32_t KVResetCameraAndGeometry(QKVAction& action, KVEvent& event);
std::int32_t KVSustainedFastRender(QKVAction& action, KVEvent& event);
std::int32_t KVDynFogStart(QKVAction& action, KVEvent& event);
std::int32_t KVDynFogChange(QKVAction& action, KVEvent& event);
std::int32_t KVDynFogCancel(QKVAction& action, KVEvent& event);
std::int32_t KVDynFogEnd(QKVAction& action, KVEvent& event);
std::int32_t KVDynSkyStart(QKVAction& action, KVEvent& event);
std::int32_t KVDynSkyChange(QKVAction& action, KVEvent& event);
std::int32_t KVDynSkyEnd(QKVAction& action, KVEvent& event);
}  // namespace view_command_steps

// The light and shadow commands. The current light's values record an undo step of the
// light when final (the names are in the handlers); the commands on the current light do
// nothing without one. KVSelectLight and KVSetLightShadowParms fail with ReplyBadArgument for
// an index outside the lights or a missing payload; KVSetShadowDensity and KVDoubleZOnOff
// fall back to the default buffers with ReplyMemoryFallback when memory runs short. Throw
// KVOutOfMemoryException.
namespace light_command_steps {
std::int32_t KVMakeLocalLightVis(QKVAction& action, KVEvent& event);
std::int32_t KVSetLocalLightSlope(QKVAction& action, KVEvent& event);
std::int32_t KVSetLocalLightTail(QKVAction& action, KVEvent& event);
std::int32_t KVLightFallOffOnOff(QKVAction& action, KVEvent& event);
std::int32_t KVSetLightFocal(QKVAction& action, KVEvent& event);
std::int32_t KVSetShadowLightDistance(QKVAction& action, KVEvent& event);
std::int32_t KVLightWidgetOnOff(QKVAction& action, KVEvent& event);
std::int32_t KVSetLightBrightness(QKVAction& action, KVEvent& event);
std::int32_t KVSetLightColor(QKVAction& action, KVEvent& event);
std::int32_t KVLightOnOff(QKVAction& action, KVEvent& event);
std::int32_t KVSelectLight(QKVAction& action, KVEvent& event);
std::int32_t KVSetShadowDensity(QKVAction& action, KVEvent& event);
std::int32_t KVDoubleZOnOff(QKVAction& action, KVEvent& event);
std::int32_t KVSetShadowCastRadius(QKVAction& action, KVEvent& event);
std::int32_t KVSetShadowCastAutoMode(QKVAction& action, KVEvent& event);
std::int32_t KVSetShadowCastRadiusScale(QKVAction& action, KVEvent& event);
std::int32_t KVShadowCastAutoModeOnOff(QKVAction& action, KVEvent& event);
std::int32_t KVDeleteSelectedLight(QKVAction& action, KVEvent& event);
std::int32_t KVSetLightShadowParms(QKVAction& action, KVEvent& event);
}  // namespace light_command_steps
