/*
 * Drives a scripted, windowless run of a gizmo: it parses a script of timed key presses, advances
 * the scene one frame at a time, and writes each frame's state and each sound as a one-line JSON
 * object. ParseKeyScript returns its keys ordered by frame. StepGizmoFrame advances the world and
 * then hands the step's hit sounds to the sound sink. GizmoFrameJson and SoundEventJson build
 * their text by appending through the json_text helpers.
 */
#include "gizmo/gizmo_run.h"

#include "core/json_text.h"
#include "gizmo/gizmo_object.h"
#include "gizmo/gizmo_scene.h"
#include "gizmo/hit_scoring.h"
#include "gizmo/world_step.h"

#include <algorithm>
#include <charconv>
#include <cstddef>

namespace {

// Flyer is checked before slider, so an object with both flags set reports flyer; one with neither
// flag is a flipper.
const char* KindOf(const GizmoObject& object) {
    if (object.isFlyer != 0) return "flyer";
    if (object.isSlider != 0) return "slider";
    return "flipper";
}

}  // namespace

// Accepts comma-separated entries of the form frame:key, so "12:3,5:1" gives frame 5 with key
// index 0, then frame 12 with key index 2. Any malformed entry rejects the whole script, and an
// empty script gives an empty list.
std::optional<std::vector<ScriptedKey>> ParseKeyScript(std::string_view script) {
    std::vector<ScriptedKey> keys;
    while (!script.empty()) {
        const std::size_t comma = script.find(',');
        const std::string_view entry = script.substr(0, comma);
        // Without another comma, the last entry takes the rest and the loop ends. A trailing comma
        // also ends the loop with no empty entry, but a leading comma gives an empty entry, which
        // fails for lack of a colon.
        script = comma == std::string_view::npos ? std::string_view{} : script.substr(comma + 1);
        const std::size_t colon = entry.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        ScriptedKey key;
        const auto parsed = std::from_chars(entry.data(), entry.data() + colon, key.frame);
        // from_chars must consume every character up to the colon, so "12x:3" and ":3" fail, and
        // "-1:3" parses but is refused as negative.
        if (parsed.ec != std::errc() || parsed.ptr != entry.data() + colon || key.frame < 0) {
            return std::nullopt;
        }
        const std::string_view name = entry.substr(colon + 1);
        if (name.size() != 1 || name[0] < '1' || name[0] > '9') return std::nullopt;
        // Keys '1' to '9' become indices 0 to 8.
        key.keyIndex = name[0] - '1';
        keys.push_back(key);
    }
    // The stable sort keeps keys of the same frame in script order.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const ScriptedKey& a, const ScriptedKey& b) { return a.frame < b.frame; });
    return keys;
}

void StepGizmoFrame(GizmoScene& scene) {
    // Does nothing while paused or before both a world and its part bounds exist; the step's
    // sounds play only after the world has stepped.
    if (scene.world == nullptr || scene.partBounds == nullptr || scene.paused != 0) return;
    StepWorld(*scene.world, scene.stepTime, *scene.partBounds);
    PlayQueuedSounds(scene);
}

std::string GizmoFrameJson(const GizmoScene& scene, std::int32_t frame) {
    std::string out = "{\"frame\":";
    JsonAppendInt(out, frame);
    out += ",\"paused\":";
    JsonAppendInt(out, scene.paused);
    out += ",\"score\":";
    JsonAppendInt(out, scene.world != nullptr ? SceneScoreOrTargetFlags(*scene.world, 0) : 0);
    out += ",\"moving\":[";
    for (std::size_t i = 0; i < scene.movingPartList.size(); ++i) {
        if (i != 0) out += ',';
        JsonAppendInt(out, scene.movingPartList[i]);
    }
    out += "],\"objects\":[";
    // Without a world, the objects array is still written, empty.
    if (scene.world != nullptr) {
        bool first = true;
        for (const auto& object : scene.world->objects) {
            if (!first) out += ',';
            first = false;
            out += "{\"kind\":";
            JsonAppendString(out, KindOf(*object));
            out += ",\"position\":[";
            JsonAppendNumber(out, object->position.x);
            out += ',';
            JsonAppendNumber(out, object->position.y);
            out += ',';
            JsonAppendNumber(out, object->position.z);
            out += "],\"orientation\":[";
            // Orientation is written as the matrix's flat element list, in stored order.
            for (std::size_t i = 0; i < object->orientation.m.size(); ++i) {
                if (i != 0) out += ',';
                JsonAppendNumber(out, object->orientation.m[i]);
            }
            out += "]}";
        }
    }
    out += "]}";
    return out;
}

std::string SoundEventJson(std::int32_t frame, std::string_view name, float gain, float pitch,
                           float listenerGain) {
    std::string out = "{\"frame\":";
    JsonAppendInt(out, frame);
    out += ",\"sound\":";
    JsonAppendString(out, name);
    out += ",\"gain\":";
    JsonAppendNumber(out, gain);
    out += ",\"pitch\":";
    JsonAppendNumber(out, pitch);
    out += ",\"listenerGain\":";
    JsonAppendNumber(out, listenerGain);
    out += '}';
    return out;
}
