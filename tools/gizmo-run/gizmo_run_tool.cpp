// gizmo-run: loads a gizmo without a window, runs it for a number of frames with trigger keys
// pressed at scripted frames, and prints each frame's poses and score, and every sound the
// gizmo plays, as lines of JSON; optionally saves each frame as an image.
//
//   gizmo-run FILE --frames N [--keys "FRAME:KEY,..."] [--images DIR]
//
// The gizmo runs as when the player opens it from the command line: unpaused, at the default
// step time. Sounds are printed as the sound sink hands them over, before the line of the
// frame they belong to, named from the program's folder on ("Sounds/NAME.wav"). Images are
// TIFF files (the frame with its straight alpha), DIR/frame_0000.tif onwards; DIR must exist.
// Exit status 0 on success, 1 when the gizmo does not load or an image cannot be written (the
// load's message goes to stderr), 64 for a wrong command line (UsageStatus), 74 when the
// standard output cannot be written (the run stops at the frame where that is found).

#include "../memory_guard.h"
#include "../tool_help.h"
#include "app/process_init.h"
#include "core/message_text.h"
#include "gizmo/game_input.h"
#include "gizmo/gizmo_run.h"
#include "gizmo/gizmo_scene.h"
#include "gizmo/scene_document.h"
#include "gizmo/sound_sink.h"
#include "imaging/image_file.h"
#include "platform/standard_output.h"
#include "render/light_map.h"
#include "view/q_render_view.h"
#include "view/texture_upkeep.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Options {
    std::string file;
    std::int32_t frames = -1;
    std::vector<ScriptedKey> keys;
    std::string images;
};

constexpr const char* Usage =
    "usage: gizmo-run [--] FILE --frames N [--keys \"FRAME:KEY,...\"] [--images DIR]\n";

// What --help prints besides the usage line.
constexpr const char* HelpText =
    "\n"
    "Loads the gizmo FILE without a window and plays it, unpaused, for N frames at the\n"
    "default step time. Each frame prints a line of JSON with its poses and score, and each\n"
    "sound the gizmo plays a line before its frame's, named from the program's folder on\n"
    "(\"Sounds/NAME.wav\").\n"
    "\n"
    "  FILE                the gizmo (a scene file) to play (after --, a name that starts\n"
    "                      with -)\n"
    "  --frames N          the number of frames to run (0 or more)\n"
    "  --keys \"F:K,...\"    presses trigger key K (1 to 9) at the start of frame F\n"
    "  --images DIR        saves each frame as DIR/frame_0000.tif onwards (TIFF with the\n"
    "                      frame's alpha); DIR must exist\n"
    "Exit status: 0 success; 1 the gizmo does not load (its message goes to the error stream)\n"
    "or an image cannot be written; 64 a wrong command line; 74 the standard output could not\n"
    "be written (the run stops there).\n";

std::optional<Options> ParseArguments(int argc, char** argv) {
    Options o;
    bool isFile = false;  // after "--"
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (name == "--" && !isFile && o.file.empty()) {
            isFile = true;
            continue;
        }
        if (isFile || !name.starts_with('-')) {
            if (!o.file.empty()) return std::nullopt;
            o.file = name;
            isFile = false;
            continue;
        }
        if (i + 1 >= argc) return std::nullopt;
        const std::string_view value = argv[++i];
        if (name == "--frames") {
            const auto result =
                std::from_chars(value.data(), value.data() + value.size(), o.frames);
            if (result.ec != std::errc() || result.ptr != value.data() + value.size() ||
                o.frames < 0) {
                return std::nullopt;
            }
        } else if (name == "--keys") {
            std::optional<std::vector<ScriptedKey>> keys = ParseKeyScript(value);
            if (!keys) return std::nullopt;
            o.keys = std::move(*keys);
        } else if (name == "--images") {
            o.images = value;
        } else {
            return std::nullopt;
        }
    }
    if (o.file.empty() || o.frames < 0) return std::nullopt;
    return o;
}

// Prints each sound as it is played, stamped with the frame being run.
class PrintingSoundSink final : public SoundSink {
public:
    std::int32_t frame = 0;
    void PlaySoundByName(std::string_view name, float gain, float pitch,
                         float listenerGain) override {
        WriteStandardOutput(SoundEventJson(frame, name, gain, pitch, listenerGain) + "\n");
    }
};

bool SaveFrame(GizmoScene& scene, const std::string& folder, std::int32_t frame) {
    QRenderView& view = *scene.view;
    RenderMovingParts(scene);
    char name[32];
    std::snprintf(name, sizeof(name), "/frame_%04d.tif", frame);
    const std::string path = folder + name;
    static_assert(std::endian::native == std::endian::little, "pixel words are stored BGRA");
    std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(scene.viewBits.data());
    std::string error;
    if (SaveImageFile(bytes, view.frameSettings.renderWidth, view.frameSettings.renderHeight, path,
                      {.lzw = true, .jpegQuality = 90, .alpha = true}, error) != ImageFileOk) {
        std::fprintf(stderr, "gizmo-run: cannot save %s: %s\n", MessagePath(path).c_str(),
                     error.c_str());
        return false;
    }
    return true;
}

int Run(const Options& o) {
    PrintingSoundSink sink;
    SetSoundSink(&sink);
    GizmoScene scene;
    // Sounds are named from the program's folder on, so runs on any machine print alike.
    scene.programFolder.clear();
    if (LoadGizmo(o.file, scene) != 0) {
        const std::string reason =
            MessagePath(o.file) + (scene.errorReason.empty() ? "" : ": " + scene.errorReason);
        std::fprintf(stderr, "gizmo-run: %s (%s)\n", scene.errorText.c_str(), reason.c_str());
        SetSoundSink(nullptr);
        return 1;
    }
    for (const std::string& notice : scene.document->notices) {
        std::fprintf(stderr, "gizmo-run: %s\n", notice.c_str());
    }
    // A texture whose picture the texture budget refused is drawn all the same, and told.
    const auto tellBudgetRefusals = [&scene] {
        for (const std::string& notice : TakeTextureBudgetNotices(*scene.document->document)) {
            std::fprintf(stderr, "gizmo-run: %s\n", notice.c_str());
        }
    };
    tellBudgetRefusals();
    // Opened from the command line, the gizmo plays at once.
    scene.paused = 0;
    std::size_t nextKey = 0;
    int status = 0;
    for (std::int32_t frame = 0; frame < o.frames && status == 0 && !StandardOutputFailed();
         ++frame) {
        sink.frame = frame;
        for (; nextKey < o.keys.size() && o.keys[nextKey].frame == frame; ++nextKey) {
            TriggerControls(scene, TriggerKeyBit, o.keys[nextKey].keyIndex);
        }
        StepGizmoFrame(scene);
        if (const std::optional<std::string> notice = TakeLightMapBudgetNotice(*scene.view)) {
            std::fprintf(stderr, "gizmo-run: %s\n", notice->c_str());
        }
        WriteStandardOutput(GizmoFrameJson(scene, frame) + "\n");
        if (!o.images.empty() && !SaveFrame(scene, o.images, frame)) status = 1;
        tellBudgetRefusals();
    }
    UnloadGizmo(scene);
    SetSoundSink(nullptr);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (AsksForHelp(argc, argv)) return PrintHelp("gizmo-run", std::string(Usage) + HelpText);
    const std::optional<Options> options = ParseArguments(argc, argv);
    if (!options) return RefuseUsage(Usage);
    InitProcess();
    const int status = RunWithinMemory("gizmo-run", options->file, [&] { return Run(*options); });
    ShutdownProcess();
    return FinishStandardOutput("gizmo-run", status);
}
