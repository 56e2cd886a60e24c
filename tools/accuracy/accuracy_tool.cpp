// accuracy: measures how close smooth-edged frames come to a reference made without the pixel
// pass (render/frame_accuracy.h) and prints one line of JSON a scene.
//
//   accuracy [--steps N] [--frames-out DIR] [--baseline-frames DIR] SCENE...
//
// A scene is "fifty", the render benchmarks' fifty parts at 800 x 600 with one light
// (fifty_parts_scene.h), its edges smoothed; or a gizmo file, whose first frame is judged as
// the player draws it: loaded, aimed and drawn by the gizmo loader, the background whole and
// the moving parts over it. The reference is N x N point-sampled frames (24 unless told) with
// the projection centre moved, the gizmo's drawn through its own view with the quick look.
//
// --frames-out writes each judged frame's colours to DIR/NAME.tif (NAME the scene, a gizmo
// file's name without its extension); --baseline-frames reads DIR/NAME.tif and adds to the
// scene's line how many pixels away from the edges differ from it by more than one level.
// Exit status 0 on success, 1 when a scene does not load or a frame cannot be written or read
// (the reason goes to stderr), 2 for bad arguments.

#include "../memory_guard.h"
#include "../tool_help.h"
#include "app/process_init.h"
#include "core/message_text.h"
#include "gizmo/gizmo_scene.h"
#include "render/fifty_parts_scene.h"
#include "render/frame_accuracy.h"
#include "render/span_shade.h"
#include "view/q_render_view.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Options {
    std::int32_t steps = AccuracyGridSteps;
    std::string framesOut;
    std::string baselineFrames;
    std::vector<std::string> scenes;
};

constexpr const char* Usage =
    "usage: accuracy [--steps N] [--frames-out DIR] [--baseline-frames DIR] SCENE...\n"
    "SCENE: fifty (the render benchmarks' fifty parts) or a gizmo file\n";

std::optional<Options> ParseArguments(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (name.substr(0, 2) != "--") {
            o.scenes.emplace_back(name);
            continue;
        }
        if (i + 1 >= argc) return std::nullopt;
        const std::string_view value = argv[++i];
        if (name == "--steps") {
            const auto result = std::from_chars(value.data(), value.data() + value.size(), o.steps);
            if (result.ec != std::errc() || result.ptr != value.data() + value.size() ||
                o.steps < 1 || o.steps > 256) {
                return std::nullopt;
            }
        } else if (name == "--frames-out") {
            o.framesOut = value;
        } else if (name == "--baseline-frames") {
            o.baselineFrames = value;
        } else {
            return std::nullopt;
        }
    }
    if (o.scenes.empty()) return std::nullopt;
    return o;
}

// A scene's judged frame and its reference.
struct Judged {
    std::string name;
    FrameWords frame;
    AccuracyReference reference;
};

// The name a scene's frames are filed under: a file's name without folder or extension.
std::string SceneName(std::string_view scene) {
    const std::size_t slash = scene.find_last_of("/\\");
    if (slash != std::string_view::npos) scene.remove_prefix(slash + 1);
    const std::size_t dot = scene.rfind('.');
    if (dot != std::string_view::npos && dot > 0) scene = scene.substr(0, dot);
    return std::string(scene);
}

std::optional<Judged> JudgeFiftyParts(std::int32_t steps) {
    using fifty_parts::FrameHeight;
    using fifty_parts::FrameWidth;
    std::vector<std::uint32_t> pixels;
    QRender render;
    fifty_parts::SetUpFrame(render, pixels, fifty_parts::Shapes());
    if (!render.BuffersReady()) {
        std::fprintf(stderr, "accuracy: fifty: the frame cannot be sized\n");
        return std::nullopt;
    }
    render.edges.isRefined = true;
    RenderShadedFrame(render);
    Judged judged;
    judged.name = "fifty";
    judged.frame = FrameWordsFrom(pixels.data(), FrameWidth, FrameHeight, FrameWidth);
    judged.reference = RenderKernelReference(
        render,
        [&] {
            render.edges.isRefined = false;
            RenderShadedFrame(render);
        },
        pixels.data(), FrameWidth, FrameHeight, FrameWidth, steps);
    return judged;
}

std::optional<Judged> JudgeGizmo(const std::string& path, std::int32_t steps) {
    GizmoScene scene;
    if (LoadGizmo(path, scene) != 0) {
        const std::string reason =
            MessagePath(path) + (scene.errorReason.empty() ? "" : ": " + scene.errorReason);
        std::fprintf(stderr, "accuracy: %s (%s)\n", scene.errorText.c_str(), reason.c_str());
        return std::nullopt;
    }
    QRenderView& view = *scene.view;
    const std::int32_t width = view.frameSettings.renderWidth;
    const std::int32_t height = view.frameSettings.renderHeight;
    Judged judged;
    judged.name = SceneName(path);
    judged.frame =
        FrameWordsFrom(scene.viewBits.data(), width, height, static_cast<std::size_t>(width));
    // The whole scene, the moving parts with it, point sampled as the quick look draws it.
    view.drawState.isWireframe = true;
    judged.reference = RenderKernelReference(
        view, [&] { view.RenderDocument(); }, scene.viewBits.data(), width, height,
        static_cast<std::size_t>(width), steps);
    UnloadGizmo(scene);
    return judged;
}

// sceneAtHand names the scene being judged, for a failure that ends the run.
int Run(const Options& o, std::string& sceneAtHand) {
    int status = 0;
    for (const std::string& scene : o.scenes) {
        sceneAtHand = scene;
        const std::optional<Judged> judged =
            scene == "fifty" ? JudgeFiftyParts(o.steps) : JudgeGizmo(scene, o.steps);
        if (!judged) {
            status = 1;
            continue;
        }
        FrameAccuracy accuracy;
        MeasureFrameAccuracy(judged->frame, judged->reference, accuracy);
        std::string error;
        if (!o.framesOut.empty()) {
            const std::string path = o.framesOut + "/" + judged->name + ".tif";
            if (!SaveFrameWords(judged->frame, path, error)) {
                std::fprintf(stderr, "accuracy: cannot write the frame %s: %s\n",
                             MessagePath(path).c_str(), error.c_str());
                status = 1;
            }
        }
        std::int64_t moved = -1;
        if (!o.baselineFrames.empty()) {
            const std::string path = o.baselineFrames + "/" + judged->name + ".tif";
            FrameWords baseline;
            if (!LoadFrameWords(path, baseline, error)) {
                std::fprintf(stderr, "accuracy: cannot read the baseline frame %s: %s\n",
                             path.c_str(), error.c_str());
                status = 1;
            } else {
                moved = CountMovedAwayFromEdges(judged->frame, baseline, judged->reference);
                if (moved < 0) {
                    std::fprintf(stderr,
                                 "accuracy: the baseline frame %s is %d x %d, the frame %d x %d\n",
                                 path.c_str(), baseline.width, baseline.height, judged->frame.width,
                                 judged->frame.height);
                    status = 1;
                }
            }
        }
        std::printf("%s\n", FrameAccuracyJson(judged->name, judged->frame.width,
                                              judged->frame.height, accuracy, moved)
                                .c_str());
        std::fflush(stdout);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (AsksForHelp(argc, argv)) return PrintHelp(Usage);
    const std::optional<Options> options = ParseArguments(argc, argv);
    if (!options) {
        std::fputs(Usage, stderr);
        return 2;
    }
    InitProcess();
    std::string sceneAtHand;
    const int status =
        RunWithinMemory("accuracy", sceneAtHand, [&] { return Run(*options, sceneAtHand); });
    ShutdownProcess();
    return status;
}
