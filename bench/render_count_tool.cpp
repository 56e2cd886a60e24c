// orbelle_render_count: renders the render benchmarks' fifty-part scenes at 800 x 600 a fixed
// number of times and prints the SHA-256 of each frame's words, sample cells and light layers.
// A run does the same work every time, so `valgrind --tool=callgrind` counts of it compare
// builds on a loaded machine, where wall times do not; the hashes show that a change to the
// renderer keeps its frames to the byte.
//
//   orbelle_render_count [--repeat N] [--shade-only | --cast-only] [SCENE...]
//
// Scenes (all when none is named):
//   plain      the fifty parts, one light (BM_ShadedFrame50Parts)
//   shiny      made shiny with broad highlights, the depth cue and a sky gradient
//   flat       each part in its colour, with the depth cue
//   hidden     a wall behind the fifty parts and 1,000 parts in all (BM_CastFrameHiddenParts)
//   samples    two samples a pixel with refined edges
//   image      a background image under the background pixels
//   shadows    three shadow lights with light layers
//   ticks      the same, then four incremental ticks of five moving parts
//   outlined   the shadow scene drawn with outlines (line style -1), its edges refined
//   smooth     the shadow scene with smooth edges (BM_RefinedFrameBesidePlain/0)
//   litplain   the shadow scene point sampled, without light layers: the plain side of
//              BM_RefinedFrameBesidePlain
//   outlines   the smooth scene drawn with outlines one pixel wide (line style -1), without
//              light layers (BM_RefinedFrameBesidePlain/-1)
//   crowd      5,000 small balls and boxes, one light, smooth edges
//              (BM_SmallPartsFrameBesidePlain/0)
//   crowdlit   the same under the three shadow lights (BM_SmallPartsFrameBesidePlain/3)
//   crowdplain the crowd under the three shadow lights point sampled: the plain side of
//              BM_SmallPartsFrameBesidePlain/3
//   drag       the drag benchmarks' 200 balls in a view, ten of them moved and the view
//              redrawn whole: the full redraw beside BM_DragPlacementStep/10's cache
//
// --repeat N renders each scene N more times after the first (default 0); --shade-only
// repeats the span shading alone over the first frame's cells, --cast-only the cast alone
// (neither for drag, whose view draws its frames itself). The hashes are of the last frame.

#include "app/process_init.h"
#include "core/crt_random.h"
#include "core/sha256.h"
#include "model/q_document_base.h"
#include "render/cast_frame_pass.h"
#include "render/q_render.h"
#include "render/span_shade.h"
#include "support/drag_balls_scene.h"
#include "support/fifty_parts_scene.h"
#include "view/q_render_view.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace {

using fifty_parts::FrameHeight;
using fifty_parts::FrameWidth;

struct Scene {
    const char* name;
    // Sets the renderer up; false when it cannot be sized.
    bool (*setUp)(QRender&, std::vector<std::uint32_t>&, std::vector<std::uint32_t>&);
    bool hasTicks = false;
};

bool SetUpPlain(QRender& render, std::vector<std::uint32_t>& pixels, std::vector<std::uint32_t>&) {
    fifty_parts::SetUpFrame(render, pixels, fifty_parts::Shapes());
    return render.BuffersReady();
}

bool SetUpShiny(QRender& render, std::vector<std::uint32_t>& pixels,
                std::vector<std::uint32_t>& image) {
    if (!SetUpPlain(render, pixels, image)) return false;
    fifty_parts::MakeShiny(render, true);
    return true;
}

bool SetUpFlat(QRender& render, std::vector<std::uint32_t>& pixels,
               std::vector<std::uint32_t>& image) {
    if (!SetUpPlain(render, pixels, image)) return false;
    render.shade.drawStyle = 2;
    render.shade.fog.isFogOn = true;
    render.shade.fog.nearDepth = 8.0;
    render.shade.fog.farDepth = 14.0;
    render.shade.fog.fogColour = 0x406080;
    return true;
}

bool SetUpHidden(QRender& render, std::vector<std::uint32_t>& pixels, std::vector<std::uint32_t>&) {
    std::vector<fifty_parts::Shape> shapes = fifty_parts::HiddenPartsShapes(1000);
    shapes[50].colour = 0x708090;  // the wall
    fifty_parts::SetUpFrame(render, pixels, shapes);
    return render.BuffersReady();
}

bool SetUpSamples(QRender& render, std::vector<std::uint32_t>& pixels,
                  std::vector<std::uint32_t>& image) {
    if (!SetUpPlain(render, pixels, image)) return false;
    if (render.SetSamplesPerPixel(2) != RenderSizeOk) return false;
    render.edges.isRefined = true;
    return render.BuffersReady();
}

bool SetUpImage(QRender& render, std::vector<std::uint32_t>& pixels,
                std::vector<std::uint32_t>& image) {
    if (!SetUpPlain(render, pixels, image)) return false;
    CrtSrand(11);
    image.resize(static_cast<std::size_t>(FrameWidth) * FrameHeight);
    for (std::uint32_t& word : image) {
        word = static_cast<std::uint32_t>(CrtRand()) << 9 ^ static_cast<std::uint32_t>(CrtRand());
        word &= 0xFFFFFFu;
    }
    render.shade.background.backgroundMode = 1;
    render.shade.background.backgroundImage = image.data();
    render.shade.background.backgroundImageStride = FrameWidth;
    return true;
}

bool SetUpShadows(QRender& render, std::vector<std::uint32_t>& pixels,
                  std::vector<std::uint32_t>&) {
    return fifty_parts::SetUpShadowFrame(render, pixels, fifty_parts::Shapes(), 3) &&
           render.SetSize(pixels.data(), FrameWidth, FrameHeight, FrameWidth, true) == RenderSizeOk;
}

bool SetUpOutlined(QRender& render, std::vector<std::uint32_t>& pixels,
                   std::vector<std::uint32_t>& image) {
    if (!SetUpShadows(render, pixels, image)) return false;
    if (render.SetEdgeLineOption(true) != RenderSizeOk) return false;
    render.shade.drawStyle = -1;
    render.edges.isRefined = true;
    render.edges.outlineWidth = 1.0;
    render.edges.outlineColour = 0x102030;
    return render.BuffersReady();
}

bool SetUpRefined(QRender& render, std::vector<std::uint32_t>& pixels,
                  const std::vector<fifty_parts::Shape>& shapes, std::int32_t shadowLights) {
    if (!fifty_parts::SetUpShadowFrame(render, pixels, shapes, shadowLights) ||
        render.SetEdgeLineOption(true) != RenderSizeOk) {
        return false;
    }
    render.edges.isRefined = true;
    return render.BuffersReady();
}

bool SetUpLitPlain(QRender& render, std::vector<std::uint32_t>& pixels,
                   std::vector<std::uint32_t>&) {
    return fifty_parts::SetUpShadowFrame(render, pixels, fifty_parts::Shapes(), 3);
}

bool SetUpCrowdPlain(QRender& render, std::vector<std::uint32_t>& pixels,
                     std::vector<std::uint32_t>&) {
    return fifty_parts::SetUpShadowFrame(render, pixels, fifty_parts::SmallPartsGrid(100, 50), 3);
}

bool SetUpSmooth(QRender& render, std::vector<std::uint32_t>& pixels, std::vector<std::uint32_t>&) {
    return SetUpRefined(render, pixels, fifty_parts::Shapes(), 3);
}

bool SetUpOutlines(QRender& render, std::vector<std::uint32_t>& pixels,
                   std::vector<std::uint32_t>&) {
    if (!SetUpRefined(render, pixels, fifty_parts::Shapes(), 3)) return false;
    render.shade.drawStyle = -1;
    render.edges.outlineWidth = 1.0;
    return true;
}

bool SetUpCrowd(QRender& render, std::vector<std::uint32_t>& pixels, std::vector<std::uint32_t>&) {
    return SetUpRefined(render, pixels, fifty_parts::SmallPartsGrid(100, 50), 0);
}

bool SetUpCrowdLit(QRender& render, std::vector<std::uint32_t>& pixels,
                   std::vector<std::uint32_t>&) {
    return SetUpRefined(render, pixels, fifty_parts::SmallPartsGrid(100, 50), 3);
}

const Scene Scenes[] = {
    {"plain", SetUpPlain},       {"shiny", SetUpShiny},         {"flat", SetUpFlat},
    {"hidden", SetUpHidden},     {"samples", SetUpSamples},     {"image", SetUpImage},
    {"shadows", SetUpShadows},   {"ticks", SetUpShadows, true}, {"outlined", SetUpOutlined},
    {"smooth", SetUpSmooth},     {"crowd", SetUpCrowd},         {"crowdlit", SetUpCrowdLit},
    {"litplain", SetUpLitPlain}, {"outlines", SetUpOutlines},   {"crowdplain", SetUpCrowdPlain},
};

std::string HashOf(const void* data, std::size_t bytes) {
    return Sha256Hex(std::span(static_cast<const std::uint8_t*>(data), bytes));
}

// Four ticks of five parts moving along small circles over the backups of the frame without
// them.
void RunTicks(QRender& render) {
    const std::vector<fifty_parts::Shape> shapes = fifty_parts::Shapes();
    const std::vector<std::int32_t> list{5, 0, 10, 20, 30, 40};
    for (std::int32_t k = 1; k <= 5; ++k)
        render.content.parts.Part(list[static_cast<std::size_t>(k)]).visible = 0;
    render.RenderFrame(FrameRequest::Whole());
    if (render.AllocAuxBuffers() != 0) return;
    for (std::int32_t k = 1; k <= 5; ++k)
        render.content.parts.Part(list[static_cast<std::size_t>(k)]).visible = 1;
    for (std::int32_t tick = 1; tick <= 4; ++tick) {
        for (std::int32_t k = 1; k <= 5; ++k) {
            const std::int32_t i = list[static_cast<std::size_t>(k)];
            fifty_parts::Shape s = shapes[static_cast<std::size_t>(i)];
            s.at.x += 0.2 * std::cos(0.35 * tick + i);
            s.at.y += 0.2 * std::sin(0.35 * tick + i);
            fifty_parts::PlaceShape(render, i, s);
        }
        render.RenderFrame(FrameRequest::Incremental(list.data()));
    }
}

enum class Repeated { Frame, Shading, Cast };

// The drag scene: the view draws the balls once, then for each repeat moves ten of them a
// little (back and forth, as the benchmark's steps do) and redraws.
void RunDrag(std::int32_t repeat) {
    QDocumentBase document;
    QRenderView view(&document);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(FrameWidth) * FrameHeight, 0u);
    drag_balls::AimView(view);
    view.InitViewBuffers(FrameWidth * 4, pixels.data(), FrameWidth, FrameHeight, true);
    drag_balls::AddBalls(*document.Objects());
    view.RedrawAll(false);
    for (std::int32_t i = 0; i < 10; ++i) document.Objects()->ToggleSelection(i * 20, 0, false);
    for (std::int32_t n = 1; n <= repeat; ++n) {
        document.Objects()->MoveSelected(Vec3{n % 2 == 1 ? 0.004 : -0.004, 0.0, 0.0});
        view.Refresh();
    }
    std::printf("%-8s frame %.16s\n", "drag",
                HashOf(pixels.data(), pixels.size() * sizeof(std::uint32_t)).c_str());
}

void RunScene(const Scene& scene, std::int32_t repeat, Repeated repeated) {
    std::vector<std::uint32_t> pixels;
    std::vector<std::uint32_t> image;
    QRender render;
    if (!scene.setUp(render, pixels, image)) {
        std::printf("%-8s could not be set up\n", scene.name);
        return;
    }
    for (std::int32_t n = 0; n <= repeat; ++n) {
        if (n > 0 && repeated == Repeated::Shading) {
            ShadeObjectSpans(render, render.regions.changeRegion);
        } else if (n > 0 && repeated == Repeated::Cast) {
            RenderCastFrame(render);
        } else if (scene.hasTicks) {
            RunTicks(render);
        } else {
            RenderShadedFrame(render);
        }
    }
    const std::size_t cellBytes = render.PlaneCells() *
                                  static_cast<std::size_t>(render.SamplesPerPixel()) *
                                  sizeof(SampleCell);
    std::printf("%-8s frame %.16s  cells %.16s", scene.name,
                HashOf(pixels.data(), pixels.size() * sizeof(std::uint32_t)).c_str(),
                HashOf(render.SampleBuffer(0), cellBytes).c_str());
    if (render.LayerPlanes() != nullptr) {
        const std::size_t words =
            render.LayerPlaneWords() * static_cast<std::size_t>(render.ShadowLightCount() + 1);
        std::printf("  layers %.16s",
                    HashOf(render.LayerPlanes(), words * sizeof(std::uint32_t)).c_str());
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    InitProcess();
    std::int32_t repeat = 0;
    Repeated repeated = Repeated::Frame;
    std::vector<const Scene*> chosen;
    bool isDragChosen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--repeat" && i + 1 < argc) {
            const char* text = argv[++i];
            const char* end = text + std::strlen(text);
            if (std::from_chars(text, end, repeat).ptr != end || repeat < 0) {
                std::fprintf(stderr, "orbelle_render_count: bad repeat count %s\n", text);
                return 2;
            }
            continue;
        }
        if (arg == "--shade-only" || arg == "--cast-only") {
            repeated = arg == "--shade-only" ? Repeated::Shading : Repeated::Cast;
            continue;
        }
        if (arg == "drag") {
            isDragChosen = true;
            continue;
        }
        const Scene* found = nullptr;
        for (const Scene& scene : Scenes) {
            if (arg == scene.name) found = &scene;
        }
        if (found == nullptr) {
            std::fprintf(stderr,
                         "usage: orbelle_render_count [--repeat N] [--shade-only | --cast-only] "
                         "[SCENE...]\n"
                         "scenes: plain shiny flat hidden samples image shadows ticks outlined "
                         "smooth crowd crowdlit litplain outlines crowdplain drag\n");
            return 2;
        }
        chosen.push_back(found);
    }
    if (chosen.empty() && !isDragChosen) {
        for (const Scene& scene : Scenes) chosen.push_back(&scene);
        isDragChosen = true;
    }
    for (const Scene* scene : chosen) RunScene(*scene, repeat, repeated);
    if (isDragChosen && repeated == Repeated::Frame) RunDrag(repeat);
    return 0;
}
