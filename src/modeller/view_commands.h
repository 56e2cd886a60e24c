#pragma once

// The view, camera, fog, sky and render commands: their event types, the payload record of
// the render command, and one handler for each, named after its command. The command table
// (command_table.cpp) calls them; each works on the current view's main view and returns 0,
// or CommandFailed with a reply code and text in the event. The light and shadow commands are
// in light_commands.h.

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

// Reply codes of a render that could not be made or saved: memory ran short (also a size
// that cannot be rendered), the file could not be written.
inline constexpr std::int32_t ReplyRenderNoMemory = 4;
inline constexpr std::int32_t ReplyRenderNotSaved = 5;

// Fails a command: the event carries code and text; returns CommandFailed.
inline std::int32_t FailViewCommand(KVEvent& event, std::int32_t code, std::string text) {
    event.replyCode = code;
    event.replyText = std::move(text);
    return CommandFailed;
}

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
