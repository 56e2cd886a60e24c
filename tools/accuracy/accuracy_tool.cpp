// accuracy: measures how close smooth-edged frames come to a reference made without the pixel
// pass and without the light maps (render/frame_accuracy.h) and prints one line of JSON a
// scene.
//
//   accuracy [--steps N] [--reference DIR | --reference-out DIR] [--frames-out DIR] SCENE...
//
// Scenes (the judged frames, each smooth-edged as its program draws it):
//   fifty     the render benchmarks' fifty parts at 800 x 600, one light
//   crowd     5,000 small balls and boxes at 800 x 600, one light
//   crowdlit  the same under three shadow lights
//   wall      20 balls of radius 0.016 before a wall, one direction light 10^6 away
//   floor     12 balls of radius 0.01 to 0.05 over a floor, one direction light 10^6 away
//   drag      a placement drag step of 50 of 200 balls in the modeller (the view's lights)
//   FILE      a gizmo file's first frame as the player draws it: loaded, aimed and drawn by
//             the gizmo loader, the background whole and the moving parts over it
//   tick:FILE the gizmo's frame after 30 ticks (world step and incremental frame)
//
// The reference is N x N point-sampled frames (24 unless told; 12 for the crowds) with the
// projection centre moved and the shadows cast by rays. --reference-out writes each scene's
// reference to DIR/NAME.ref.gz (NAME the scene, a gizmo file's name without its extension,
// "-tick" after it for a tick) besides judging against it; --reference reads it from there
// instead of rendering it. --frames-out writes each judged frame to DIR/NAME.tif.
//
// A stored reference is deflate-coded: the line "orbelle accuracy reference 2", the line
// "WIDTH HEIGHT STEPS", a byte a pixel, rows packed, 1 for an edge pixel, then the red, the
// green and the blue plane, each pixel's value in sixteenths of a level (rounded) less the
// value of the pixel before it in the row (0 before the first), 16-bit little-endian, signed.
//
// Exit status 0 on success, 1 when a scene does not load or a file cannot be written or read,
// 3 when a stored reference is missing (the reason goes to stderr), 64 for a wrong command
// line (UsageStatus), 74 when the standard output cannot be written (no scene is judged after
// the line that could not be).

#include "../memory_guard.h"
#include "../tool_help.h"
#include "app/process_init.h"
#include "core/json_text.h"
#include "core/message_text.h"
#include "geometry/surface_table.h"
#include "gizmo/gizmo_scene.h"
#include "gizmo/gizmo_world.h"
#include "gizmo/world_step.h"
#include "imaging/image_file.h"
#include "model/q_document_base.h"
#include "model/q_morvan_objects.h"
#include "modeller/drag_redraw_cache.h"
#include "modeller/q_kv_action.h"
#include "platform/standard_output.h"
#include "render/frame_accuracy.h"
#include "render/span_shade.h"
#include "support/drag_balls_scene.h"
#include "support/fifty_parts_scene.h"
#include "view/q_render_view.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr int StatusMissing = 3;

struct Options {
    std::int32_t steps = 0;  // 0: each scene's own
    std::string reference;
    std::string referenceOut;
    std::string framesOut;
    std::vector<std::string> scenes;
};

constexpr const char* Usage =
    "usage: accuracy [--steps N] [--reference DIR | --reference-out DIR] [--frames-out DIR] "
    "[--] SCENE...\n";

// What --help prints besides the usage line.
constexpr const char* HelpText =
    "\n"
    "Measures how close smooth-edged frames come to a reference made without the pixel pass\n"
    "and without the light maps (N x N point-sampled frames with the projection centre moved\n"
    "and the shadows cast by rays) and prints one line of JSON a scene.\n"
    "\n"
    "  SCENE                fifty, crowd, crowdlit, wall, floor or drag (the benchmarks'\n"
    "                       scenes), a gizmo file (its first frame as the player draws it) or\n"
    "                       tick:FILE (the gizmo's frame after 30 ticks)\n"
    "  --steps N            the reference grid's steps, 1 to 256 (24 unless given; 12 for\n"
    "                       the crowds)\n"
    "  --reference DIR      reads each scene's reference from DIR/NAME.ref.gz instead of\n"
    "                       rendering it\n"
    "  --reference-out DIR  also writes each scene's reference to DIR/NAME.ref.gz\n"
    "  --frames-out DIR     writes each judged frame to DIR/NAME.tif\n"
    "NAME is the scene, a gizmo file's name without its extension (\"-tick\" after it for a\n"
    "tick). Failures go to the error stream with the scene and the reason.\n"
    "Exit status: 0 success; 1 a scene that does not load, a file that cannot be read or\n"
    "written, or memory that ran out; 3 a stored reference that is missing; 64 a wrong command\n"
    "line; 74 the standard output could not be written (the run stops there).\n";

std::optional<Options> ParseArguments(int argc, char** argv) {
    Options o;
    bool areScenes = false;  // after "--"
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (name == "--" && !areScenes) {
            areScenes = true;
            continue;
        }
        if (areScenes || !name.starts_with('-')) {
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
        } else if (name == "--reference") {
            o.reference = value;
        } else if (name == "--reference-out") {
            o.referenceOut = value;
        } else if (name == "--frames-out") {
            o.framesOut = value;
        } else {
            return std::nullopt;
        }
    }
    if (o.scenes.empty() || (!o.reference.empty() && !o.referenceOut.empty())) return std::nullopt;
    return o;
}

// A scene's judged frame and its reference.
struct Judged {
    std::string name;
    std::int32_t steps = 0;
    FrameWords frame;
    AccuracyReference reference;
};

// What a scene's judging is told: the grid's steps, and whether to render the reference.
struct Request {
    std::int32_t steps = AccuracyGridSteps;
    bool withReference = true;
};

// The name a scene's frames are filed under: a file's name without folder or extension.
std::string SceneName(std::string_view scene) {
    const std::size_t slash = scene.find_last_of("/\\");
    if (slash != std::string_view::npos) scene.remove_prefix(slash + 1);
    const std::size_t dot = scene.rfind('.');
    if (dot != std::string_view::npos && dot > 0) scene = scene.substr(0, dot);
    return std::string(scene);
}

constexpr std::string_view TickPrefix = "tick:";
constexpr std::int32_t TickCount = 30;

std::string JudgedName(std::string_view scene) {
    if (scene.substr(0, TickPrefix.size()) == TickPrefix) {
        return SceneName(scene.substr(TickPrefix.size())) + "-tick";
    }
    return SceneName(scene);
}

// The steps a scene's reference is sampled on unless told: the crowds' frames take seconds
// each, so theirs is coarser.
std::int32_t DefaultSteps(std::string_view scene) {
    return scene == "crowd" || scene == "crowdlit" ? 12 : AccuracyGridSteps;
}

// Judges the frame a QRender scene draws smooth-edged into pixels.
Judged JudgeRender(std::string name, QRender& render, std::vector<std::uint32_t>& pixels,
                   const Request& request) {
    const std::int32_t width = render.frameSettings.renderWidth;
    const std::int32_t height = render.frameSettings.renderHeight;
    render.edges.isRefined = true;
    RenderShadedFrame(render);
    Judged judged;
    judged.name = std::move(name);
    judged.steps = request.steps;
    judged.frame = FrameWordsFrom(pixels.data(), width, height, static_cast<std::size_t>(width));
    if (request.withReference) {
        judged.reference = RenderKernelReference(
            render,
            [&] {
                render.edges.isRefined = false;
                RenderShadedFrame(render);
            },
            pixels.data(), width, height, static_cast<std::size_t>(width), request.steps);
    }
    return judged;
}

std::optional<Judged> JudgeFiftyParts(const Request& request) {
    std::vector<std::uint32_t> pixels;
    QRender render;
    fifty_parts::SetUpFrame(render, pixels, fifty_parts::Shapes());
    if (!render.BuffersReady()) return std::nullopt;
    return JudgeRender("fifty", render, pixels, request);
}

std::optional<Judged> JudgeCrowd(const std::string& name, std::int32_t shadowLights,
                                 const Request& request) {
    std::vector<std::uint32_t> pixels;
    QRender render;
    if (!fifty_parts::SetUpShadowFrame(render, pixels, fifty_parts::SmallPartsGrid(100, 50),
                                       shadowLights) ||
        render.SetEdgeLineOption(true) != RenderSizeOk || !render.BuffersReady()) {
        return std::nullopt;
    }
    return JudgeRender(name, render, pixels, request);
}

// A small-part shadow scene: the shapes in a frame of the size and focal length, lit by one
// shadow light along towardLight (view space), as far away as the view puts its direction
// lights, its light map over the sphere about centre.
struct SmallShadowScene {
    std::vector<fifty_parts::Shape> shapes;
    std::int32_t width = 480;
    std::int32_t height = 360;
    double focal = 600.0;
    Vec3 towardLight{};
    Vec3 centre{};
    double radius = 1.0;
};

constexpr double DirectionLightDistance = 1e6;

std::optional<Judged> JudgeSmallShadows(const std::string& name, const SmallShadowScene& scene,
                                        const Request& request) {
    std::vector<std::uint32_t> pixels(
        static_cast<std::size_t>(scene.width) * static_cast<std::size_t>(scene.height), 0u);
    QRender render;
    render.options.shadows = true;
    if (render.SetSize(pixels.data(), scene.width, scene.height, scene.width, false) !=
            RenderSizeOk ||
        render.SetLightCounts(1, 1) != RenderSizeOk) {
        return std::nullopt;
    }
    render.frameSettings.centreX = scene.width / 2.0;
    render.frameSettings.centreY = scene.height / 2.0;
    render.frameSettings.focalScale = scene.focal / 1000.0;
    render.shade.background.backgroundColour = 0x808080;
    RenderLightSlot& light = render.LightSlot(0);
    light.source.isEnabled = true;
    Vec3 toward = scene.towardLight;
    Vec3Normalize(toward);
    light.source.position =
        Vec3{toward.x * DirectionLightDistance, toward.y * DirectionLightDistance,
             toward.z * DirectionLightDistance};
    RenderLightSourceSetColours(light.source, {0.9, 0.9, 0.9}, {0.15, 0.15, 0.2}, 1.0);
    fifty_parts::AddParts(render, scene.shapes);
    render.shadowState.centre = scene.centre;
    render.shadowState.radius = scene.radius;
    render.shadowState.isRadiusReady = true;
    if (!render.BuffersReady()) return std::nullopt;
    return JudgeRender(name, render, pixels, request);
}

fifty_parts::Shape Ball(const Vec3& at, double radius, std::uint32_t colour) {
    fifty_parts::Shape ball;
    ball.kind = fifty_parts::Kind::Sphere;
    ball.size = Vec3{radius, radius, radius};
    ball.rotation = Matrix3SetDiagonal(1.0);
    ball.at = at;
    ball.colour = colour;
    return ball;
}

// 20 balls of radius 0.016 a tenth before a wall at depth 2, the light behind the eye above
// and to the left: each ball's shadow falls on the wall beside it, some 5 pixels in radius.
SmallShadowScene WallScene() {
    SmallShadowScene scene;
    fifty_parts::Shape wall;
    wall.kind = fifty_parts::Kind::Box;
    wall.size = Vec3{1.2, 1.0, 0.05};
    wall.rotation = Matrix3SetDiagonal(1.0);
    wall.at = Vec3{0.0, 0.0, 2.05};
    wall.colour = 0xC0B8A8;
    scene.shapes.push_back(wall);
    for (std::int32_t j = 0; j < 4; ++j) {
        for (std::int32_t i = 0; i < 5; ++i) {
            scene.shapes.push_back(Ball(Vec3{-0.3 + 0.15 * i, -0.2 + 0.133 * j, 1.9}, 0.016,
                                        0x4070A0u + 0x0A0300u * static_cast<std::uint32_t>(i + j)));
        }
    }
    scene.towardLight = Vec3{-0.4, -0.5, -1.0};
    scene.centre = Vec3{0.0, 0.0, 2.0};
    scene.radius = 0.8;
    return scene;
}

// 12 balls of radius 0.01 to 0.05 a little over a floor that is seen from above at 50
// degrees, the light high over the floor.
SmallShadowScene FloorScene() {
    SmallShadowScene scene;
    const Matrix3 tilt = Matrix3FromMatrix4(MakeRotationAboutAxis(Vec3{1.0, 0.0, 0.0}, 0.87));
    const Vec3 eyeToFloor{0.0, 0.0, 2.2};
    const auto place = [&](const Vec3& local) {
        const Vec3 turned = Matrix3TransformVec3(tilt, local);
        return Vec3{turned.x + eyeToFloor.x, turned.y + eyeToFloor.y, turned.z + eyeToFloor.z};
    };
    fifty_parts::Shape floor;
    floor.kind = fifty_parts::Kind::Box;
    floor.size = Vec3{0.5, 0.02, 0.5};
    floor.rotation = tilt;
    floor.at = place(Vec3{0.0, 0.02, 0.0});
    floor.colour = 0xA8B0A0;
    scene.shapes.push_back(floor);
    for (std::int32_t k = 0; k < 12; ++k) {
        const double r = 0.01 + 0.04 * k / 11.0;
        const Vec3 local{-0.38 + 0.07 * k, -r - 0.05, -0.25 + 0.17 * (k % 4)};
        scene.shapes.push_back(
            Ball(place(local), r, 0x805040u + 0x050A10u * static_cast<std::uint32_t>(k)));
    }
    scene.towardLight = Matrix3TransformVec3(tilt, Vec3{0.6, -1.0, 0.4});
    scene.centre = eyeToFloor;
    scene.radius = 0.8;
    return scene;
}

// The drag benchmark's scene: 200 balls of radius 0.016 in a 20 x 10 grid ten units ahead,
// a little apart in depth, at 800 x 600 with the view's two default lights (shadows on); 50
// of them selected and dragged one step through the modeller's drag redraw cache.
std::optional<Judged> JudgeDragStep(const Request& request) {
    constexpr std::int32_t Width = 800;
    constexpr std::int32_t Height = 600;
    InitModeller();
    QDocumentBase document;
    QRenderView view(&document);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(Width) * Height, 0u);
    drag_balls::AimView(view);
    if (!view.InitViewBuffers(Width * 4, pixels.data(), Width, Height, true)) return std::nullopt;
    QMorvanObjects& objects = *document.Objects();
    drag_balls::AddBalls(objects);
    DragRedrawCache& cache = *MouseActionOf(document)->RedrawCache();
    cache.view = &view;
    view.RedrawAll(false);
    for (std::int32_t i = 0; i < 50; ++i) objects.ToggleSelection(i * 4, 0, false);
    cache.Redraw(1, false, nullptr, false);
    objects.MarkSelected();
    cache.Update(false);
    objects.MoveSelected(Vec3{0.004, 0.0, 0.0});
    cache.Update(false);
    Judged judged;
    judged.name = "drag";
    judged.steps = request.steps;
    judged.frame = FrameWordsFrom(pixels.data(), Width, Height, Width);
    if (request.withReference) {
        // The whole scene as it stands after the step, point sampled as the quick look draws it.
        cache.Invalidate(false);
        view.drawState.isWireframe = true;
        judged.reference = RenderKernelReference(
            view, [&] { view.RenderDocument(); }, pixels.data(), Width, Height, Width,
            request.steps);
    }
    return judged;
}

std::optional<Judged> JudgeGizmo(std::string_view scene, const Request& request) {
    const bool isTick = scene.substr(0, TickPrefix.size()) == TickPrefix;
    const std::string path(isTick ? scene.substr(TickPrefix.size()) : scene);
    GizmoScene gizmo;
    if (LoadGizmo(path, gizmo) != 0) {
        const std::string reason =
            MessagePath(path) + (gizmo.errorReason.empty() ? "" : ": " + gizmo.errorReason);
        std::fprintf(stderr, "accuracy: %s (%s)\n", gizmo.errorText.c_str(), reason.c_str());
        return std::nullopt;
    }
    // The player's ticks without its window: the world stepped, the moving parts' surfaces
    // brought up to date and drawn over the kept background.
    for (std::int32_t tick = 0; isTick && tick < TickCount; ++tick) {
        StepWorld(*gizmo.world, gizmo.stepTime, *gizmo.partBounds);
        if (!gizmo.movingPartList.empty()) {
            UpdateSurfaceTable(*gizmo.geometry, true, gizmo.movingPartList, 0);
        }
        RenderMovingParts(gizmo);
    }
    QRenderView& view = *gizmo.view;
    const std::int32_t width = view.frameSettings.renderWidth;
    const std::int32_t height = view.frameSettings.renderHeight;
    Judged judged;
    judged.name = JudgedName(scene);
    judged.steps = request.steps;
    judged.frame =
        FrameWordsFrom(gizmo.viewBits.data(), width, height, static_cast<std::size_t>(width));
    if (request.withReference) {
        // The whole scene, the moving parts with it, point sampled as the quick look draws it.
        view.drawState.isWireframe = true;
        judged.reference = RenderKernelReference(
            view, [&] { view.RenderDocument(); }, gizmo.viewBits.data(), width, height,
            static_cast<std::size_t>(width), request.steps);
    }
    UnloadGizmo(gizmo);
    return judged;
}

std::optional<Judged> Judge(const std::string& scene, const Request& request) {
    std::optional<Judged> judged;
    if (scene == "fifty") {
        judged = JudgeFiftyParts(request);
    } else if (scene == "crowd" || scene == "crowdlit") {
        judged = JudgeCrowd(scene, scene == "crowd" ? 0 : 3, request);
    } else if (scene == "wall") {
        judged = JudgeSmallShadows(scene, WallScene(), request);
    } else if (scene == "floor") {
        judged = JudgeSmallShadows(scene, FloorScene(), request);
    } else if (scene == "drag") {
        judged = JudgeDragStep(request);
    } else {
        return JudgeGizmo(scene, request);
    }
    if (!judged) std::fprintf(stderr, "accuracy: %s: the frame cannot be sized\n", scene.c_str());
    return judged;
}

// Saves the frame's colours (no alpha) as an LZW TIFF file. False with the image front end's
// message in errorText when it cannot.
bool SaveFrameWords(const FrameWords& frame, const std::string& path, std::string& errorText) {
    // The front end takes its buffer by a pointer it may release; this one it only reads.
    std::vector<std::uint32_t> words = frame.words;
    static_assert(std::endian::native == std::endian::little, "pixel words are stored BGRA");
    auto* bytes = reinterpret_cast<std::uint8_t*>(words.data());
    return SaveImageFile(bytes, frame.width, frame.height, path, {.lzw = true}, errorText) ==
           ImageFileOk;
}

constexpr const char* ReferenceMagic = "orbelle accuracy reference 2\n";
// The stored reference's unit: a sixteenth of a level, within a thirty-second of the truth.
constexpr double ReferenceUnitsPerLevel = 16.0;

// Writes the reference as the header above describes. False with the reason when it cannot.
bool SaveReference(const Judged& judged, const std::string& path, std::string& errorText) {
    const AccuracyReference& reference = judged.reference;
    const auto width = static_cast<std::size_t>(reference.width);
    const std::size_t pixels = width * static_cast<std::size_t>(reference.height);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(pixels * 7);
    for (std::size_t i = 0; i < pixels; ++i) {
        bytes.push_back(IsAccuracyEdgePixel(reference, i) ? 1 : 0);
    }
    for (std::size_t c = 0; c < 3; ++c) {
        for (std::size_t start = 0; start < pixels; start += width) {
            std::int32_t previous = 0;
            for (std::size_t i = start; i < start + width; ++i) {
                const auto units = static_cast<std::int32_t>(
                    std::lround(reference.rgb[3 * i + c] * ReferenceUnitsPerLevel));
                const auto step = static_cast<std::uint16_t>(units - previous);
                bytes.push_back(static_cast<std::uint8_t>(step));
                bytes.push_back(static_cast<std::uint8_t>(step >> 8));
                previous = units;
            }
        }
    }
    const std::string temporary = path + ".part";
    gzFile file = gzopen(temporary.c_str(), "wb9");
    if (file == nullptr) {
        errorText = std::strerror(errno);
        return false;
    }
    const std::string header = std::string(ReferenceMagic) + std::to_string(reference.width) + " " +
                               std::to_string(reference.height) + " " +
                               std::to_string(judged.steps) + "\n";
    bool isWritten = gzwrite(file, header.data(), static_cast<unsigned>(header.size())) ==
                         static_cast<int>(header.size()) &&
                     gzwrite(file, bytes.data(), static_cast<unsigned>(bytes.size())) ==
                         static_cast<int>(bytes.size());
    isWritten = gzclose(file) == Z_OK && isWritten;
    if (!isWritten || std::rename(temporary.c_str(), path.c_str()) != 0) {
        errorText = isWritten ? std::strerror(errno) : "the file could not be written";
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

enum class ReadResult { Ok, Missing, Bad };

// Reads a reference that SaveReference wrote.
ReadResult LoadReference(const std::string& path, AccuracyReference& reference, std::int32_t& steps,
                         std::string& errorText) {
    std::FILE* probe = std::fopen(path.c_str(), "rb");
    if (probe == nullptr) {
        errorText = std::strerror(errno);
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Bad;
    }
    std::fclose(probe);
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) {
        errorText = std::strerror(errno);
        return ReadResult::Bad;
    }
    char line[128] = {};
    std::int32_t width = 0;
    std::int32_t height = 0;
    const bool hasHeader = gzgets(file, line, sizeof line) != nullptr &&
                           std::string_view(line) == ReferenceMagic &&
                           gzgets(file, line, sizeof line) != nullptr &&
                           std::sscanf(line, "%d %d %d", &width, &height, &steps) == 3 &&
                           width > 0 && height > 0 && width <= 16384 && height <= 16384;
    if (!hasHeader) {
        gzclose(file);
        errorText = "not a stored accuracy reference";
        return ReadResult::Bad;
    }
    const auto columns = static_cast<std::size_t>(width);
    const std::size_t pixels = columns * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> bytes(pixels * 7);
    const int read = gzread(file, bytes.data(), static_cast<unsigned>(bytes.size()));
    gzclose(file);
    if (read != static_cast<int>(bytes.size())) {
        errorText = "the stored reference is cut short";
        return ReadResult::Bad;
    }
    AccuracyReference loaded;
    loaded.width = width;
    loaded.height = height;
    loaded.edges.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(pixels));
    loaded.rgb.resize(3 * pixels);
    const std::uint8_t* steps16 = bytes.data() + pixels;
    for (std::size_t c = 0; c < 3; ++c) {
        for (std::size_t start = 0; start < pixels; start += columns) {
            std::int32_t units = 0;
            for (std::size_t i = start; i < start + columns; ++i, steps16 += 2) {
                units += static_cast<std::int16_t>(steps16[0] | steps16[1] << 8);
                loaded.rgb[3 * i + c] = units / ReferenceUnitsPerLevel;
            }
        }
    }
    reference = std::move(loaded);
    return ReadResult::Ok;
}

// One line of JSON with the scene's name, its size, the reference's steps and the figures.
std::string AccuracyJson(const Judged& judged, const FrameAccuracy& accuracy) {
    std::string out = "{\"scene\":";
    JsonAppendString(out, judged.name);
    char text[1024];
    std::snprintf(text, sizeof text,
                  ",\"width\":%d,\"height\":%d,\"steps\":%d,\"pixels\":%lld,"
                  "\"edgePixels\":%lld,\"mean\":%.17g,\"edgeMean\":%.17g,\"edgeP99\":%.17g,"
                  "\"edgeMax\":%.17g,\"max\":%.17g",
                  judged.frame.width, judged.frame.height, judged.steps,
                  static_cast<long long>(accuracy.pixelCount),
                  static_cast<long long>(accuracy.edgePixelCount), accuracy.meanError,
                  accuracy.edgeMeanError, accuracy.edgeP99Error, accuracy.edgeMaxError,
                  accuracy.maxError);
    out += text;
    for (std::size_t k = 0; k < AccuracyLevelSteps.size(); ++k) {
        out += ",\"over" + std::to_string(static_cast<int>(AccuracyLevelSteps[k])) +
               "\":" + std::to_string(accuracy.overCounts[k]);
    }
    out += '}';
    return out;
}

// sceneAtHand names the scene being judged, for a failure that ends the run.
int Run(const Options& o, std::string& sceneAtHand) {
    int status = 0;
    for (const std::string& scene : o.scenes) {
        sceneAtHand = scene;
        const std::string name = JudgedName(scene);
        Request request;
        request.steps = o.steps > 0 ? o.steps : DefaultSteps(scene);
        request.withReference = o.reference.empty();
        AccuracyReference stored;
        std::string error;
        if (!o.reference.empty()) {
            // The stored reference first: a missing one is said before any frame is drawn.
            const std::string path = o.reference + "/" + name + ".ref.gz";
            const ReadResult read = LoadReference(path, stored, request.steps, error);
            if (read != ReadResult::Ok) {
                std::fprintf(stderr, "accuracy: %s: %s reference %s (%s)\n",
                             MessagePath(name).c_str(),
                             read == ReadResult::Missing ? "no stored" : "cannot read the stored",
                             MessagePath(path).c_str(), error.c_str());
                status = std::max(status, read == ReadResult::Missing ? StatusMissing : 1);
                continue;
            }
        }
        std::optional<Judged> judged = Judge(scene, request);
        if (!judged) {
            status = std::max(status, 1);
            continue;
        }
        if (!o.reference.empty()) judged->reference = std::move(stored);
        FrameAccuracy accuracy;
        if (!MeasureFrameAccuracy(judged->frame, judged->reference, accuracy)) {
            std::fprintf(stderr, "accuracy: %s: the frame is %d x %d, its reference %d x %d\n",
                         name.c_str(), judged->frame.width, judged->frame.height,
                         judged->reference.width, judged->reference.height);
            status = std::max(status, 1);
            continue;
        }
        if (!o.referenceOut.empty()) {
            const std::string path = o.referenceOut + "/" + name + ".ref.gz";
            if (!SaveReference(*judged, path, error)) {
                std::fprintf(stderr, "accuracy: cannot write the reference %s: %s\n",
                             MessagePath(path).c_str(), error.c_str());
                status = std::max(status, 1);
            }
        }
        if (!o.framesOut.empty()) {
            const std::string path = o.framesOut + "/" + name + ".tif";
            if (!SaveFrameWords(judged->frame, path, error)) {
                std::fprintf(stderr, "accuracy: cannot write the frame %s: %s\n",
                             MessagePath(path).c_str(), error.c_str());
                status = std::max(status, 1);
            }
        }
        WriteStandardOutput(AccuracyJson(*judged, accuracy) + "\n");
        if (!FlushStandardOutput().empty()) break;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (AsksForHelp(argc, argv)) return PrintHelp("accuracy", std::string(Usage) + HelpText);
    const std::optional<Options> options = ParseArguments(argc, argv);
    if (!options) return RefuseUsage(Usage);
    InitProcess();
    std::string sceneAtHand;
    const int status =
        RunWithinMemory("accuracy", sceneAtHand, [&] { return Run(*options, sceneAtHand); });
    ShutdownProcess();
    return FinishStandardOutput("accuracy", status);
}
