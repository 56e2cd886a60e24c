#pragma once

// The event types of the view, camera, fog, sky and render commands and of the light and
// shadow commands, with the payload records two of them read (QKVAction::RunViewCommand and
// RunLightCommand carry them out).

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
