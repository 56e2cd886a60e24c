// render: renders the parts of a part block file or a scene file, seen from a camera, into a
// shaded frame and saves it; optionally dumps the id and depth buffers and the parts'
// view-space surfaces as text. The help (HelpText below) says what each argument does and
// what the exit statuses are.
//
// A part block is seen from --eye towards --target and lit by one white light above and to
// the left of the eye; a scene is seen through its own camera and lit by its own lights unless
// --eye is given; its stars, when its sky has them on, are drawn behind the parts. The parts
// the player leaves undrawn when it plays a scene as a gizmo (a flipper's far pose, invisible
// parts, the ceiling) are not drawn. With --camera aimed (the default for a gizmo, a .kvp
// file) the scene's camera is first aimed as the player aims a gizmo's (AimGizmoCamera) and
// then fitted to the frame (FitGizmoCamera): the player sizes its window to the gizmo, while
// the frame here keeps its size, so the gizmo is magnified or reduced until it is seen whole,
// the origin at the frame's centre. With --camera file (the default for other scenes) the
// camera is used as the file has it. The picture is the shaded frame (32-bit, straight alpha:
// 0 on the background) or, with --picture ids, the id preview; a frame that shows nothing of
// the scene is told on the error stream. The image type follows the extension: TIFF keeps the
// alpha (unassociated, so straight); the image library's BMP and JPEG encoders write 24 bits
// and drop it, and it writes no PNG. The last line printed gives the parts, the cast result
// and the opaque pixels of the frame.

#include "../memory_guard.h"
#include "../tool_help.h"
#include "app/process_init.h"
#include "core/colour.h"
#include "core/file_names.h"
#include "core/message_text.h"
#include "geometry/part_block.h"
#include "geometry/part_render_record.h"
#include "geometry/scene_geometry.h"
#include "gizmo/gizmo_loader.h"
#include "imaging/image_file.h"
#include "model/q_document_base.h"
#include "model/view_settings.h"
#include "modeller/modeller_script.h"
#include "platform/file_bytes.h"
#include "platform/safe_file_writer.h"
#include "render/background_shade.h"
#include "render/cast_frame_pass.h"
#include "render/frame_size.h"
#include "render/light_map.h"
#include "render/look_at_view.h"
#include "render/q_render.h"
#include "render/render_dump.h"
#include "render/render_parts.h"
#include "render/scene_render_parts.h"
#include "render/span_shade.h"
#include "scenefile/scene_file_reader.h"
#include "view/q_render_view.h"
#include "view/texture_upkeep.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Options {
    std::string blocks;
    std::string scene;
    bool hasEye = false;
    std::string out;
    std::string ids;
    std::string depth;
    std::string surfaces;
    std::int32_t width = 640;
    std::int32_t height = 480;
    Vec3 eye{0.0, 0.0, -50.0};
    Vec3 target{0.0, 0.0, 0.0};
    Vec3 up{0.0, 1.0, 0.0};
    double focal = 1000.0;
    bool isIdPicture = false;
    std::int32_t ticks = 0;
    std::vector<std::int32_t> moving;
    Vec3 step{0.1, 0.0, 0.0};
    bool isRefined = false;
    bool isOutlined = false;
    bool isBroadHighlights = false;
    std::optional<bool> isAimed;  // --camera; unset: aimed for a gizmo file
};

constexpr const char* Usage =
    "usage: render (--blocks FILE | --scene FILE [--camera aimed|file]) --out IMAGE\n"
    "              [--size WxH] [--eye X,Y,Z] [--target X,Y,Z] [--up X,Y,Z] [--focal PIXELS]\n"
    "              [--picture shaded|ids]\n"
    "              [--ids FILE] [--depth FILE] [--surfaces FILE]\n"
    "              [--animate TICKS --move I,J,... [--step X,Y,Z]] [--edges smooth|outlines]\n"
    "              [--highlights plain|broad]\n";

// What --help prints besides the usage line.
constexpr const char* HelpText =
    "\n"
    "Renders the parts of a part block file or a scene file, seen from a camera, into a shaded\n"
    "frame and saves it as IMAGE (TIFF keeps the alpha; BMP and JPEG drop it). The last line\n"
    "printed gives the parts, the cast result and the opaque pixels of the frame.\n"
    "\n"
    "  --blocks FILE      a part block to render, lit by one white light above the eye\n"
    "  --scene FILE       a scene file to render through its own camera and lights\n"
    "  --camera aimed     aims the scene's camera at the origin as the player aims a gizmo's,\n"
    "                     then fits it to the frame: the whole gizmo is seen, the origin at\n"
    "                     the frame's centre (the default for a gizmo, a .kvp file)\n"
    "  --camera file      uses the scene's camera as the file has it (the default otherwise)\n"
    "  --out IMAGE        the picture to write; its extension gives the type\n"
    "  --size WxH         the frame's size, each side 8 to 8192 pixels (640x480 unless given)\n"
    "  --eye, --target, --up X,Y,Z\n"
    "                     the camera of a part block, or of a scene in place of its own\n"
    "                     (the defaults look at the origin from -50 on z, +y up)\n"
    "  --focal PIXELS     the focal length with --eye or a part block (1000 unless given)\n"
    "  --picture ids      writes the id preview instead of the shaded frame\n"
    "  --ids, --depth, --surfaces FILE\n"
    "                     dumps the id buffer, the depth buffer, the parts' view surfaces\n"
    "  --animate TICKS --move I,J,... [--step X,Y,Z]\n"
    "                     renders the scene without the listed parts as the background, then\n"
    "                     one incremental frame a tick (1 to 9999), the parts moved by the\n"
    "                     step (0.1,0,0 unless given) each tick; frame k goes to IMAGE with _k\n"
    "                     (three digits) before its extension, and no dump is written\n"
    "  --edges smooth     anti-aliases the edges; outlines also draws black outlines\n"
    "  --highlights broad averages the highlights of curved parts over each pixel\n"
    "A frame that shows nothing of the scene is told on the error stream.\n"
    "Exit status: 0 the picture was written; 1 a file that cannot be read, written or is\n"
    "refused, a gizmo's camera that cannot be aimed, or memory that ran out (told with the\n"
    "file and the reason); 64 a wrong command line (a part to move that the scene does not\n"
    "have, or an eye, target and up that give no view, included); 74 the standard output could\n"
    "not be written.\n";

bool ParseDouble(std::string_view text, double& value) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool ParseVec3(std::string_view text, Vec3& v) {
    double values[3];
    for (int i = 0; i < 3; ++i) {
        const std::size_t comma = i < 2 ? text.find(',') : text.size();
        if (comma == std::string_view::npos || !ParseDouble(text.substr(0, comma), values[i])) {
            return false;
        }
        text.remove_prefix(i < 2 ? comma + 1 : comma);
    }
    v = {values[0], values[1], values[2]};
    return true;
}

bool ParseSize(std::string_view text, std::int32_t& width, std::int32_t& height) {
    const std::optional<FrameSize> size = ParseFrameSize(text);
    if (!size) {
        std::fprintf(stderr, "render: %s\n", FrameSizeRefusal(text).c_str());
        return false;
    }
    width = size->width;
    height = size->height;
    return true;
}

bool ParseIndices(std::string_view text, std::vector<std::int32_t>& indices) {
    while (!text.empty()) {
        const std::size_t comma = std::min(text.find(','), text.size());
        std::int32_t index = 0;
        const auto result = std::from_chars(text.data(), text.data() + comma, index);
        if (result.ec != std::errc() || result.ptr != text.data() + comma || index < 0) {
            return false;
        }
        indices.push_back(index);
        text.remove_prefix(std::min(comma + 1, text.size()));
    }
    return !indices.empty();
}

std::optional<Options> ParseArguments(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        const std::string_view value = argv[++i];
        bool ok = true;
        if (name == "--blocks") {
            o.blocks = value;
        } else if (name == "--scene") {
            o.scene = value;
        } else if (name == "--camera") {
            ok = value == "aimed" || value == "file";
            o.isAimed = value == "aimed";
        } else if (name == "--out") {
            o.out = value;
        } else if (name == "--ids") {
            o.ids = value;
        } else if (name == "--depth") {
            o.depth = value;
        } else if (name == "--surfaces") {
            o.surfaces = value;
        } else if (name == "--size") {
            ok = ParseSize(value, o.width, o.height);
        } else if (name == "--eye") {
            ok = ParseVec3(value, o.eye);
            o.hasEye = true;
        } else if (name == "--target") {
            ok = ParseVec3(value, o.target);
        } else if (name == "--up") {
            ok = ParseVec3(value, o.up);
        } else if (name == "--picture") {
            ok = value == "shaded" || value == "ids";
            o.isIdPicture = value == "ids";
        } else if (name == "--animate") {
            const auto result = std::from_chars(value.data(), value.data() + value.size(), o.ticks);
            ok = result.ec == std::errc() && result.ptr == value.data() + value.size() &&
                 o.ticks >= 1 && o.ticks <= 9999;
        } else if (name == "--move") {
            ok = ParseIndices(value, o.moving);
        } else if (name == "--step") {
            ok = ParseVec3(value, o.step);
        } else if (name == "--edges") {
            ok = value == "smooth" || value == "outlines";
            o.isRefined = true;
            o.isOutlined = value == "outlines";
        } else if (name == "--highlights") {
            ok = value == "plain" || value == "broad";
            o.isBroadHighlights = value == "broad";
        } else if (name == "--focal") {
            ok = ParseDouble(value, o.focal) && o.focal > 0.0;
        } else {
            ok = false;
        }
        if (!ok) return std::nullopt;
    }
    if (o.blocks.empty() == o.scene.empty() || o.out.empty()) return std::nullopt;
    if ((o.ticks > 0) != !o.moving.empty()) return std::nullopt;
    return o;
}

// Saves text at path; the reason it could not, empty when it did.
std::string WriteText(const std::string& path, const std::string& text) {
    SafeFileWriter writer;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (writer.Open(path) == FileOpenError::None &&
        writer.Write(std::span<const std::uint8_t>(bytes, text.size())) && writer.Commit()) {
        return {};
    }
    return writer.ErrorText();
}

// Loads the part block file into geometry; false (with a message) when it cannot. A file
// whose first bytes are no part block's header is refused before the rest is read, and the
// rest is read straight into the block the loader works on.
bool LoadBlockFile(const std::string& path, SceneGeometry& geometry) {
    FileBytes file;
    std::vector<std::uint8_t> block;
    const auto checkHead = [](std::span<const std::uint8_t> head) {
        return PartBlockHeadFits(head) ? std::string()
                                       : std::string(
                                             "not a part block (its header is no part "
                                             "block's)");
    };
    if (file.Read(path, MaxSceneFileBytes, FileStartBytes, checkHead, [&](std::size_t byteCount) {
            block.resize(byteCount);
            return block.data();
        }) != FileOpenError::None) {
        std::fprintf(stderr, "render: cannot read %s: %s\n", MessagePath(path).c_str(),
                     file.ErrorText().c_str());
        return false;
    }
    // A file that shrank while it was read is what was read.
    block.resize(file.Bytes().size());
    const std::int32_t loaded =
        block.size() > UINT32_MAX
            ? PartBlockRejected
            : LoadPartBlock(geometry, block.data(), static_cast<std::uint32_t>(block.size()), true,
                            nullptr, PartIdHandling::OffsetByIdBase);
    if (loaded == PartBlockRejected) {
        std::fprintf(stderr, "render: %s is not a part block this program reads\n",
                     MessagePath(path).c_str());
        return false;
    }
    return true;
}

bool SaveFrame(std::vector<std::uint32_t>& pixels, const Options& o, const std::string& path) {
    static_assert(std::endian::native == std::endian::little, "pixel words are stored BGRA");
    std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(pixels.data());
    std::string error;
    if (SaveImageFile(bytes, o.width, o.height, path,
                      {.lzw = true, .jpegQuality = 90, .alpha = true}, error) != ImageFileOk) {
        std::fprintf(stderr, "render: cannot save %s: %s\n", MessagePath(path).c_str(),
                     error.c_str());
        return false;
    }
    return true;
}

// The output name of frame k: _k in three digits before the extension.
std::string FramePath(const std::string& out, std::int32_t k) {
    char number[16];
    std::snprintf(number, sizeof number, "_%03d", k);
    const std::size_t slash = out.find_last_of("/\\");
    const std::size_t dot = out.rfind('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return hasExtension ? out.substr(0, dot) + number + out.substr(dot) : out + number;
}

// Moves a part by d in world space: its placement and its bound follow.
void MovePart(PartRenderRecord& record, const Vec3& d) {
    Matrix4W back = ToWFirstMatrix(MakeIdentity());  // world after the move to world before
    back.m[4] = -d.x;
    back.m[8] = -d.y;
    back.m[12] = -d.z;
    record.localFromWorld = Matrix4Product(record.localFromWorld, back);
    record.bound.quadric = QuadricTransform(record.bound.quadric, back);
}

// The background without the moving parts, then a frame per tick.
int Animate(const Options& o, QRender& render, SceneGeometry& geometry,
            std::vector<std::uint32_t>& pixels) {
    for (const std::int32_t i : o.moving) {
        if (i >= geometry.PartCount()) {
            std::fprintf(stderr, "render: part %d is not in the scene (%d parts)\n", i,
                         geometry.PartCount());
            return UsageStatus;
        }
    }
    for (const std::int32_t i : o.moving) geometry.Part(i)->look.visible = 0;
    render.RenderFrame(FrameRequest::Whole());
    const std::int32_t kept = render.AllocAuxBuffers();
    for (const std::int32_t i : o.moving) geometry.Part(i)->look.visible = 1;
    if (kept != 0) {
        std::fprintf(stderr, "render: no memory for the background\n");
        return 1;
    }
    std::vector<std::int32_t> list{static_cast<std::int32_t>(o.moving.size())};
    list.insert(list.end(), o.moving.begin(), o.moving.end());
    for (std::int32_t tick = 0; tick <= o.ticks; ++tick) {
        if (tick > 0) {
            for (const std::int32_t i : o.moving) MovePart(*geometry.Part(i), o.step);
        }
        render.RenderFrame(FrameRequest::Incremental(list.data()));
        if (!SaveFrame(pixels, o, FramePath(o.out, tick))) return 1;
    }
    WriteStandardOutput("parts " + std::to_string(render.content.parts.Count()) + ", frames " +
                        std::to_string(o.ticks + 1) + "\n");
    return 0;
}

int Run(const Options& o) {
    QDocumentBase document;
    QRenderView documentView(&document);
    SceneGeometry blockGeometry;
    SceneGeometry* geometry = &blockGeometry;
    std::optional<Matrix4W> view;
    if (!o.scene.empty()) {
        // The scene brings its own lights, as when the player opens a gizmo.
        documentView.viewSettings.lights.RemoveAll();
        std::string failure;
        std::vector<std::string> notices;
        bool isUnopened = false;
        const std::int16_t loaded =
            LoadSceneFile(document, o.scene, nullptr, &failure, &notices, &isUnopened);
        if (loaded != 0 || document.Geometry() == nullptr) {
            std::fprintf(stderr, "render: %s\n",
                         SceneLoadFailureText(loaded, o.scene, failure, isUnopened).c_str());
            return 1;
        }
        // The scene is drawn; a texture whose image could not be read leaves its parts plain.
        for (const std::string& notice : notices) {
            std::fprintf(stderr, "render: %s\n", notice.c_str());
        }
        geometry = document.Geometry();
        // The parts the player leaves undrawn (a flipper's far pose, invisible parts) are not
        // drawn here either.
        HideUndrawnGizmoParts(document, *geometry);
        if (o.isAimed.value_or(GetFileExtension(o.scene) == "kvp")) {
            if (!AimGizmoCamera(documentView, *geometry)) {
                std::fprintf(stderr, "render: %s: %s\n", MessagePath(o.scene).c_str(),
                             GizmoCameraPositionIsFinite(documentView)
                                 ? "the camera stands at the centre of the scene"
                                 : "the camera's position is not a finite number");
                return 1;
            }
            // The frame keeps its size: the gizmo is fitted into it, seen whole. A gizmo that
            // cannot be fitted (a part without end, nothing drawn) keeps the player's scale.
            FitGizmoCamera(documentView, *geometry, o.width, o.height);
        }
        if (!o.hasEye) view = ToWFirstMatrix(documentView.GetViewMatrix());
    } else if (!LoadBlockFile(o.blocks, blockGeometry)) {
        return 1;
    }
    if (!view) view = ViewFromLookAt(o.eye, o.target, o.up);
    if (!view) {
        std::fprintf(stderr, "render: the eye, target and up give no view\n");
        return UsageStatus;
    }

    // The document's view is the renderer; it hands the scene's colours and lights over.
    QRenderView& render = documentView;
    // The draw mode asks for the outlines (shaded, 1.5 pixels wide in black) or the point
    // samples as cast; smooth edges alone are asked of the renderer below.
    render.SetDrawMode(o.isOutlined ? 3 : o.isRefined ? 0 : 1);
    if (o.isOutlined) {
        render.viewSettings.viewScale2 = 1.5f;
        render.viewSettings.colours[ViewColourShadedLine] = ColourFromBytes(0, 0, 0);
    }
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(o.width) *
                                      static_cast<std::size_t>(o.height));
    // The size rule keeps every side within the renderer's, so a refusal here is memory.
    if (!render.InitViewBuffers(o.width * 4, pixels.data(), o.width, o.height, false)) {
        std::fprintf(stderr, "render: %s: not enough memory for a frame of %dx%d\n",
                     MessagePath(o.scene.empty() ? o.blocks : o.scene).c_str(), o.width, o.height);
        return 1;
    }
    render.PrepareRender(render.viewSettings);
    // The sky is seen from the camera the frame is drawn through, which --eye may have moved.
    render.shade.background.skyUp = SkyUpFromView(*view);
    render.frameSettings.focalScale = o.focal / 1000.0;
    if (o.blocks.empty() && !o.hasEye) {
        render.frameSettings.focalScale =
            render.viewSettings.camera.fov * render.viewSettings.camera.m;
    } else {
        // Not the scene's camera: one white light above and to the left of the eye.
        render.SetLightCounts(1, 0);
        RenderLightSlot& light = render.LightSlot(0);
        light.source.isEnabled = true;
        light.source.position = Vec3{-1e6, -1.5e6, -1e6};
        RenderLightSourceSetColours(light.source, {1.0, 1.0, 1.0}, {0.0, 0.0, 0.0}, 1.0);
        light.source.hasRange = false;
    }
    render.edges.isRefined = o.isRefined;
    render.shade.lighting.isCurvatureHighlights = o.isBroadHighlights;
    LoadRenderParts(render, *geometry, *view);
    // The scene's stars, as the view's own render hands them over: directions, turned by the
    // view's rotation alone.
    render.content.starSky.field = &geometry->starField;
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            render.content.starSky.viewFromWorld[3 * i + j] = view->m[4 * (i + 1) + j + 1];
        }
    }
    // A texture whose picture the texture budget refused is drawn all the same, and light maps
    // the light-map budget cut are cast coarser; both are told.
    const auto tellBudgetRefusals = [&] {
        for (const std::string& notice : TakeTextureBudgetNotices(document)) {
            std::fprintf(stderr, "render: %s\n", notice.c_str());
        }
        if (const std::optional<std::string> notice = TakeLightMapBudgetNotice(render)) {
            std::fprintf(stderr, "render: %s\n", notice->c_str());
        }
    };
    if (o.ticks > 0) {
        const int status = Animate(o, render, *geometry, pixels);
        tellBudgetRefusals();
        return status;
    }
    const std::int32_t cast = RenderShadedFrame(render);
    tellBudgetRefusals();
    // A frame that shows nothing is written all the same; whoever asked for it is told.
    if (const std::string notice = BlankFrameNotice(render, o.out); !notice.empty()) {
        std::fprintf(stderr, "render: %s\n", notice.c_str());
    }
    if (o.isIdPicture && cast != CastEyeInside) {
        RenderIdPreview(render, pixels.data(), o.width, o.height, o.width);
    }
    const auto opaque = std::count_if(pixels.begin(), pixels.end(),
                                      [](std::uint32_t pixel) { return pixel >> 24 == 0xFF; });
    WriteStandardOutput("parts " + std::to_string(render.content.parts.Count()) + ", cast result " +
                        std::to_string(cast) + ", opaque pixels " + std::to_string(opaque) + "\n");

    if (!SaveFrame(pixels, o, o.out)) return 1;
    const std::pair<const std::string*, std::string> dumps[] = {
        {&o.ids, o.ids.empty() ? std::string() : RenderIdDump(render)},
        {&o.depth, o.depth.empty() ? std::string() : RenderDepthDump(render)},
        {&o.surfaces, o.surfaces.empty() ? std::string() : RenderSurfacesDump(render)},
    };
    for (const auto& [path, text] : dumps) {
        if (path->empty()) continue;
        if (const std::string failure = WriteText(*path, text); !failure.empty()) {
            std::fprintf(stderr, "render: cannot write %s: %s\n", MessagePath(*path).c_str(),
                         failure.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (AsksForHelp(argc, argv)) return PrintHelp("render", std::string(Usage) + HelpText);
    const std::optional<Options> options = ParseArguments(argc, argv);
    if (!options) return RefuseUsage(Usage);
    InitProcess();
    const std::string file = options->scene.empty() ? options->blocks : options->scene;
    const int status = RunWithinMemory("render", file, [&] { return Run(*options); });
    ShutdownProcess();
    return FinishStandardOutput("render", status);
}
