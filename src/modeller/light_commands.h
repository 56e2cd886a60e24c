#pragma once

// The light and shadow commands: their event types, the payload record one of them reads, and
// one handler for each, named after its command. The command table (command_table.cpp) calls
// them; each works on the current view's main view and returns 0, or CommandFailed with a
// reply code and text in the event.

#include "core/colour.h"
#include "modeller/kv_event.h"
#include "modeller/q_kv_action.h"
#include "object/q_reference_object.h"

#include <cstdint>
#include <memory>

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

// The light and shadow commands. The current light's values record an undo step of the
// light when final (the names are in the handlers); the commands on the current light do
// nothing without one. KVSelectLight and KVSetLightShadowParms fail with ReplyBadArgument for
// an index outside the lights or a missing payload; KVSetShadowDensity sets the density
// ShadowDensityTaken gives, failing with ReplyBadArgument and the range when it is not the
// value asked; KVSetShadowDensity and KVDoubleZOnOff fall back to the default buffers with
// ReplyMemoryFallback when memory runs short. Throw KVOutOfMemoryException.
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
