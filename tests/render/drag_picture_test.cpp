// What a drag keeps of a picture: the edge records of the integrated pixels (recorded only
// when asked, linked to the cells that stand for them, blended again), the kept frame and
// the selection backup.

#include "render/drag_picture.h"

#include "core/private_heap.h"
#include "geometry/part_render_record.h"
#include "geometry/scene_geometry.h"
#include "render/frame_request.h"
#include "render/q_render.h"
#include "render/scene_render_parts.h"
#include "render/span_region.h"
#include "render/span_shade.h"
#include "support/quadric_parts.h"
#include "support/shadow_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t Width = 80;
constexpr std::int32_t Height = 60;

struct Ball {
    Vec3 centre;
    double radius;
    std::uint32_t colour;
};

// A large ball behind two that overlap it and each other.
const std::array<Ball, 3> Balls{{
    {{0.0, 0.0, 40.0}, 9.0, 0x8090A0},
    {{-3.0, -1.0, 20.0}, 2.5, 0xC04040},
    {{-1.0, 1.0, 18.0}, 1.5, 0x40C040},
}};

void MakeScene(SceneGeometry& geometry) {
    geometry.AddParts(std::vector<std::int32_t>(Balls.size(), 1), false);
    for (std::size_t i = 0; i < Balls.size(); ++i) {
        const Ball& ball = Balls[i];
        PartRenderRecord& record = *geometry.Part(static_cast<std::int32_t>(i));
        record.look.colour = ball.colour;
        const Matrix4W sphere = quadric_parts::SphereForm(ball.centre, ball.radius);
        quadric_parts::SetSurfaces(record, std::span<const Matrix4W>(&sphere, 1));
        const double r = ball.radius * 1.01;
        quadric_parts::SetBound(record, ball.centre, Vec3{r, r, r});
    }
}

// A renderer over its own pixels with one light, its boundary pixels integrated.
struct Frame {
    Frame(SceneGeometry& geometry, std::int32_t drawStyle)
        : pixels(static_cast<std::size_t>(Width * Height)) {
        EXPECT_EQ(render.SetSize(pixels.data(), Width, Height, Width, false), RenderSizeOk);
        render.frameSettings.centreX = Width / 2.0;
        render.frameSettings.centreY = Height / 2.0;
        render.frameSettings.focalScale = 0.2;
        render.shade.background.backgroundColour = 0x303850;
        render.shade.drawStyle = drawStyle;
        render.edges.isRefined = true;
        render.edges.outlineColour = 0x102030;
        if (drawStyle != 0) {
            EXPECT_EQ(render.SetEdgeLineOption(true), RenderSizeOk);
        }
        render.SetLightCounts(1, 0);
        RenderLightSlot& light = render.LightSlot(0);
        light.source.isEnabled = true;
        light.source.position = Vec3{-20.0, -30.0, -10.0};
        RenderLightSourceSetColours(light.source, {1.0, 0.9, 0.8}, {0.0, 0.0, 0.0}, 1.0);
        LoadRenderParts(render, geometry, ToWFirstMatrix(MakeIdentity()));
    }
    std::vector<std::uint32_t> pixels;
    QRender render;
};

// An 8 x 8 renderer whose cells and frame words a test writes by hand.
struct HandFrame {
    HandFrame() : pixels(64, 0u) {
        EXPECT_EQ(render.SetSize(pixels.data(), 8, 8, 8, false), RenderSizeOk);
        render.BuildLevelTable();
    }
    SampleCell& Cell(std::int32_t x, std::int32_t y) {
        return render.SampleBuffer(0)[static_cast<std::size_t>(y + 1) * 10 + x + 1];
    }
    // A record at (x, y) of one sub-sample per entry of ids, each with lit bits lit.
    void Record(std::int32_t x, std::int32_t y, std::span<const std::uint32_t> ids,
                std::uint32_t lit) {
        EdgeRecords& edges = render.drag.edgeRecords;
        edges.records.push_back(EdgeRecord{x,
                                           y,
                                           edges.subSamples.size(),
                                           static_cast<std::int32_t>(ids.size()),
                                           {0.0, 0.0, 0.0},
                                           0.0});
        for (const std::uint32_t id : ids) {
            edges.subSamples.push_back(EdgeSubSample{0, id, lit, 1.0, {0.0, 0.0, 0.0}, 255.0});
        }
    }
    std::vector<std::uint32_t> pixels;
    QRender render;
};

std::uint32_t CellRef(std::int32_t x, std::int32_t y) {
    return static_cast<std::uint32_t>(y * 8 + x);
}

}  // namespace

// Records a whole frame of render (over pixels, width wide) and checks what recording must
// keep: the frame as it is without recording, as many records as it needs, and in each the
// pieces the integration summed merged by surface and light mask (the kernel's weights adding
// up to one, the merged shares adding up to the pixel's sums). Blended again from the stored
// colours, every edge pixel comes out as the frame shows it; recording off adds nothing.
// Returns the most sub-samples a record holds.
std::int32_t CheckRecordedFrame(QRender& render, std::vector<std::uint32_t>& pixels,
                                std::int32_t width) {
    render.RenderFrame(FrameRequest::Whole());
    const std::vector<std::uint32_t> unrecorded = pixels;
    EdgeRecords& edges = render.drag.edgeRecords;
    EXPECT_TRUE(edges.records.empty());

    edges.isRecording = true;
    render.RenderFrame(FrameRequest::Whole());
    edges.isRecording = false;
    EXPECT_EQ(pixels, unrecorded);
    // Far more than a fixed buffer of 1000 bytes would hold.
    EXPECT_GT(edges.records.size(), 100u);
    EXPECT_GT(edges.subSamples.size() * sizeof(EdgeSubSample), 1000u);
    std::int32_t most = 0;
    for (const EdgeRecord& record : edges.records) {
        EXPECT_GT(record.count, 0);
        most = std::max(most, record.count);
        const std::string at = "at " + std::to_string(record.x) + ", " + std::to_string(record.y);
        double weights = 0.0;
        std::array<double, 3> colours{0.0, 0.0, 0.0};
        double alphas = 0.0;
        for (std::int32_t k = 0; k < record.count; ++k) {
            const EdgeSubSample& sub = edges.subSamples[record.first + k];
            EXPECT_EQ(sub.cell, static_cast<std::uint32_t>(record.y * width + record.x)) << at;
            for (std::int32_t j = 0; j < k; ++j) {
                const EdgeSubSample& other = edges.subSamples[record.first + j];
                EXPECT_FALSE(other.id == sub.id && other.lightMask == sub.lightMask)
                    << "two sub-samples of one surface and light mask " << at;
            }
            weights += sub.weight;
            for (std::size_t c = 0; c < 3; ++c) colours[c] += sub.weightedColour[c];
            alphas += sub.weightedAlpha;
        }
        // The kernel's weights over the footprint add up to one.
        EXPECT_NEAR(weights, 1.0, 1e-9) << at;
        for (std::size_t c = 0; c < 3; ++c) {
            EXPECT_NEAR(colours[c], record.colourSum[c], 1e-6 * (1.0 + record.colourSum[c])) << at;
        }
        EXPECT_NEAR(alphas, record.alphaSum, 1e-9 * 256.0) << at;
    }

    SpanRegion nothing;
    RelinkEdgeRecords(render, nothing);
    for (const EdgeRecord& record : edges.records) {
        pixels[static_cast<std::size_t>(record.y * width + record.x)] = 0x12345678u;
    }
    BlendEdgeRecords(render);
    EXPECT_EQ(pixels, unrecorded);

    const std::size_t recorded = edges.records.size();
    render.RenderFrame(FrameRequest::Whole());
    EXPECT_EQ(edges.records.size(), recorded);
    EXPECT_EQ(pixels, unrecorded);
    return most;
}

TEST(EdgeRecords, RecordingLeavesTheFrameAsItIsAndHoldsWhatTheEdgesSummed) {
    for (const std::int32_t style : {0, -1}) {
        SCOPED_TRACE("draw style " + std::to_string(style));
        SceneGeometry geometry;
        MakeScene(geometry);
        Frame frame(geometry, style);
        if (style == 0) {
            ASSERT_EQ(frame.render.SetSamplesPerPixel(2), RenderSizeOk);
        }
        CheckRecordedFrame(frame.render, frame.pixels, Width);
    }
}

// With shadows and outlines a footprint where shadow edges meet outline bands is integrated
// over hundreds of patches; recorded, such a pixel keeps one sub-sample per surface and light
// mask it saw, a handful.
TEST(EdgeRecords, RecordingMergesTheManyPatchesOfAShadowedOutlinedPixel) {
    SceneGeometry geometry;
    // A floor with a box and two balls standing over it, casting shadows across one another.
    const std::vector<shadow_scene::Solid> solids{
        {true, {0, 3.5, 8}, {20, 0.5, 20}, 0xA0A0A0},
        {false, {1.5, 2.2, 8}, {0.8, 0, 0}, 0xC04040},
        {true, {-2, 2.5, 9}, {0.5, 0.5, 0.5}, 0x40C040},
        {false, {-1.2, 2.1, 8.3}, {0.5, 0, 0}, 0x4040C0},
    };
    shadow_scene::MakeGeometry(geometry, solids);
    shadow_scene::ShadowFrame frame(geometry, 120, 90, {{{1.5, -3, 5}}, {{-4, -2, 9}}},
                                    Vec3{0, 2, 8}, 5.0);
    ASSERT_TRUE(frame.ok);
    frame.render.edges.isRefined = true;
    frame.render.edges.outlineColour = 0x102030;
    frame.render.shade.drawStyle = -1;
    ASSERT_EQ(frame.render.SetEdgeLineOption(true), RenderSizeOk);
    const std::int32_t most = CheckRecordedFrame(frame.render, frame.pixels, 120);
    // Surfaces, outline band and background, each lit by some of the two lights.
    EXPECT_LE(most, 24);
}

// Each sub-sample goes to the first of its own cell, up, left, right and down (held to the
// grid) that shows its surface with its lit bits, else to its own cell; a cell outside what
// is shaded again leaves it its stored colour.
TEST(EdgeRecords, RelinkingFindsTheFirstNeighbourShowingTheSameSurface) {
    HandFrame frame;
    constexpr std::uint32_t Lit = 0x80000000u;
    const auto id = [](std::int32_t n) { return PixelIdOf(n, 0); };
    // Around (3, 3): own shows 1, up 2, left 3, right 3, down 4; (3, 2) lit otherwise.
    frame.Cell(3, 3).pixel = id(1) | PixelSelected;
    frame.Cell(3, 2).pixel = id(2);
    frame.Cell(2, 3).pixel = id(3);
    frame.Cell(4, 3).pixel = id(3);
    frame.Cell(3, 4).pixel = id(4);
    for (const auto& at :
         std::array<std::array<std::int32_t, 2>, 5>{{{3, 3}, {3, 2}, {2, 3}, {4, 3}, {3, 4}}}) {
        frame.Cell(at[0], at[1]).lightMask = Lit | 0x8000u;
    }
    // In the corner: own and clamped up and left show 5, right shows 6.
    frame.Cell(0, 0).pixel = id(5);
    frame.Cell(0, 0).lightMask = Lit;
    frame.Cell(1, 0).pixel = id(6);
    frame.Cell(1, 0).lightMask = Lit;

    const std::array<std::uint32_t, 6> centreIds{id(1), id(2), id(3), id(4), id(7), 0};
    frame.Record(3, 3, centreIds, Lit);
    const std::array<std::uint32_t, 2> cornerIds{id(6), id(5)};
    frame.Record(0, 0, cornerIds, Lit);
    // Lit otherwise than up: it matches nothing.
    const std::array<std::uint32_t, 1> unlit{id(2)};
    frame.Record(3, 3, unlit, 0);

    struct Case {
        const char* name;
        std::size_t sub;
        std::uint32_t whole;  // with every pixel shaded again
        std::uint32_t left;   // with the left half shaded again
    };
    const std::array<Case, 9> cases{{
        {"own surface", 0, CellRef(3, 3), EdgeKeepsStoredColour},
        {"up", 1, CellRef(3, 2), EdgeKeepsStoredColour},
        {"left before right", 2, CellRef(2, 3), CellRef(2, 3)},
        {"down", 3, CellRef(3, 4), EdgeKeepsStoredColour},
        {"no match: own cell", 4, CellRef(3, 3), EdgeKeepsStoredColour},
        {"background matches no surface", 5, CellRef(3, 3), EdgeKeepsStoredColour},
        {"corner: right", 6, CellRef(1, 0), CellRef(1, 0)},
        {"corner: own, up and left held to it", 7, CellRef(0, 0), CellRef(0, 0)},
        {"lit bits differ", 8, CellRef(3, 3), EdgeKeepsStoredColour},
    }};
    SpanRegion whole;
    RegionSetRect(whole, 0, 0, 8, 8);
    SpanRegion left;
    RegionSetRect(left, 0, 0, 3, 8);
    for (const bool isWhole : {true, false}) {
        RelinkEdgeRecords(frame.render, isWhole ? whole : left);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (isWhole ? ", whole" : ", left half"));
            EXPECT_EQ(frame.render.drag.edgeRecords.subSamples[c.sub].cell,
                      isWhole ? c.whole : c.left);
        }
    }
}

// A blended pixel sums weight x colour over its sub-samples, the stored colour or the present
// frame word at the linked cell; skipped records and records outside the region stay.
TEST(EdgeRecords, BlendingTakesStoredColoursOrThePresentFrameWords) {
    HandFrame frame;
    frame.pixels[1 * 8 + 1] = 0x80204060u;
    EdgeRecords& edges = frame.render.drag.edgeRecords;
    // Shaded (100, 50, 3) with alpha 255 over a quarter, black and clear over the rest.
    const auto add = [&](std::int32_t x, std::int32_t y, std::uint32_t firstCell) {
        const std::array<double, 3> quarter{0.25 * (100 << 8), 0.25 * (50 << 8), 0.25 * (3 << 8)};
        edges.records.push_back(EdgeRecord{x, y, edges.subSamples.size(), 2, quarter, 63.75});
        edges.subSamples.push_back(EdgeSubSample{firstCell, 0, 0, 0.25, quarter, 63.75});
        edges.subSamples.push_back(EdgeSubSample{CellRef(1, 1), 0, 0, 0.75, {0.0, 0.0, 0.0}, 0.0});
    };
    add(2, 1, EdgeKeepsStoredColour);
    add(5, 5, EdgeKeepsStoredColour);
    add(3, 3, EdgeKeepsStoredColour | EdgeRecordSkipped);
    frame.pixels[5 * 8 + 5] = 0xAAu;
    frame.pixels[3 * 8 + 3] = 0xBBu;
    SpanRegion region;
    RegionSetRect(region, 0, 0, 4, 4);
    BlendEdgeRecords(frame.render, &region);
    // r 25 + 24, g 12.5 + 48 rounds up, b 0.75 + 72 rounds up, alpha 63.75 + 96.
    EXPECT_EQ(frame.pixels[1 * 8 + 2], 0xA0313D49u);
    EXPECT_EQ(frame.pixels[5 * 8 + 5], 0xAAu);
    EXPECT_EQ(frame.pixels[3 * 8 + 3], 0xBBu);
    BlendEdgeRecords(frame.render);
    EXPECT_EQ(frame.pixels[5 * 8 + 5], 0xA0313D49u);
    EXPECT_EQ(frame.pixels[3 * 8 + 3], 0xBBu);
}

// The recorder keeps a pixel's patches twice over: in the edge records merged into one
// sub-sample per surface and light mask, in the order the first of each came, its shares and
// weighted colours summed in the order the patches came (a blend sums them again to the bit);
// in the layer records each patch on its own. A pixel's sub-samples start after the last
// pixel's, never merged with them; a record held null is not touched.
TEST(EdgePixelRecorder, MergesPatchesBySurfaceAndLightMaskInTheOrderTheyCome) {
    const PixelWord a = PixelIdOf(1, 0), b = PixelIdOf(2, 0);
    constexpr std::uint32_t Lit = 0x80008000u, Unlit = 0x8000u;
    struct Patch {
        PixelWord id;
        std::uint32_t lightMask;
        double weight;
        std::int64_t red;
        std::uint32_t alpha;
    };
    const std::array<Patch, 4> patches{{
        {a, Lit, 0.25, 100 << 8, 0xFF000000u},
        {b, Lit, 0.5, 30 << 8, 0x80000000u},
        {a, Lit, 0.125, 201 << 8, 0xFF000000u},
        {a, Unlit, 0.125, 7 << 8, 0x40000000u},
    }};
    for (const bool keepsEdges : {true, false}) {
        for (const bool keepsLayers : {true, false}) {
            SCOPED_TRACE(std::string(keepsEdges ? "edges" : "no edges") +
                         (keepsLayers ? ", layers" : ", no layers"));
            HandFrame frame;
            EdgeRecords& edges = frame.render.drag.edgeRecords;
            LayerEdgeRecords& layers = frame.render.drag.layerEdges;
            EdgePixelRecorder recorder(keepsEdges ? &edges : nullptr,
                                       keepsLayers ? &layers : nullptr);
            EXPECT_EQ(recorder.IsRecording(), keepsEdges || keepsLayers);
            // Two pixels, (2, 5) and (3, 5), of the same patches.
            for (const std::int32_t column : {2, 3}) {
                recorder.BeginPixel(frame.render, column, 5);
                for (const Patch& p : patches) {
                    SampleCell cell;
                    cell.pixel = p.id;
                    cell.lightMask = p.lightMask;
                    ShadedValue value;
                    value.value = {p.red, 0, 0};
                    value.alpha = p.alpha;
                    recorder.AddPatch(frame.render, cell, p.id, 0.1, 0.2, p.weight, value, false);
                }
                recorder.EndPixel({1.5, 2.5, 3.5}, 4.5, 0.75);
            }
            EXPECT_EQ(layers.PixelCount(), keepsLayers ? 2u : 0u);
            EXPECT_EQ(layers.PatchCount(), keepsLayers ? 8u : 0u);
            if (!keepsEdges) {
                EXPECT_TRUE(edges.records.empty());
                EXPECT_TRUE(edges.subSamples.empty());
                continue;
            }
            ASSERT_EQ(edges.records.size(), 2u);
            ASSERT_EQ(edges.subSamples.size(), 6u);
            for (std::size_t r = 0; r < 2; ++r) {
                const EdgeRecord& record = edges.records[r];
                EXPECT_EQ(record.x, static_cast<std::int32_t>(2 + r));
                EXPECT_EQ(record.y, 5);
                EXPECT_EQ(record.first, 3 * r);
                EXPECT_EQ(record.count, 3);
                EXPECT_EQ(record.colourSum, (std::array<double, 3>{1.5, 2.5, 3.5}));
                EXPECT_EQ(record.alphaSum, 4.5);
                // The expected sums are made in the patches' order, as the recorder must.
                struct Sub {
                    PixelWord id;
                    std::uint32_t lightMask;
                    double weight, red, alpha;
                };
                const std::array<Sub, 3> subs{{
                    {a, Lit, 0.25 + 0.125, 0.25 * (100 << 8) + 0.125 * (201 << 8),
                     0.25 * 255 + 0.125 * 255},
                    {b, Lit, 0.5, 0.5 * (30 << 8), 0.5 * 128},
                    {a, Unlit, 0.125, 0.125 * (7 << 8), 0.125 * 64},
                }};
                for (std::size_t k = 0; k < subs.size(); ++k) {
                    SCOPED_TRACE("pixel " + std::to_string(r) + ", sub-sample " +
                                 std::to_string(k));
                    const EdgeSubSample& sub = edges.subSamples[record.first + k];
                    EXPECT_EQ(sub.cell, CellRef(record.x, record.y));
                    EXPECT_EQ(sub.id, subs[k].id);
                    EXPECT_EQ(sub.lightMask, subs[k].lightMask);
                    EXPECT_EQ(sub.weight, subs[k].weight);
                    EXPECT_EQ(sub.weightedColour[0], subs[k].red);
                    EXPECT_EQ(sub.weightedColour[1], 0.0);
                    EXPECT_EQ(sub.weightedAlpha, subs[k].alpha);
                }
            }
        }
    }
}

// The kept frame is the frame as it stood; the selection backup starts all ones; both go
// with Release, and a refused allocation holds nothing.
TEST(DragKeptPictures, KeepTheFrameAndASelectionBackupUntilReleased) {
    HandFrame frame;
    for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
        frame.pixels[i] = static_cast<std::uint32_t>(i * 7919u);
    }
    DragKeptPictures& kept = frame.render.drag.keptPictures;
    kept.isInDrag = true;
    kept.KeepFrame(frame.render);
    kept.AllocSelectionBackup(frame.render);
    frame.pixels.assign(frame.pixels.size(), 0u);
    ASSERT_TRUE(kept.HoldsKeptFrame());
    ASSERT_TRUE(kept.HoldsSelectionBackup());
    for (std::int32_t y = 0; y < 8; ++y) {
        for (std::int32_t x = 0; x < 8; ++x) {
            EXPECT_EQ(kept.KeptFrameAt(x, y), static_cast<std::uint32_t>(y * 8 + x) * 7919u);
            EXPECT_EQ(kept.SelectionBackupAt(x, y), 0xFFFFFFFFu);
        }
    }
    kept.Release();
    EXPECT_FALSE(kept.HoldsKeptFrame());
    EXPECT_FALSE(kept.HoldsSelectionBackup());
    EXPECT_FALSE(kept.isInDrag);

    PrivateHeapSetCeiling(PrivateHeapBytesInUse() + 16);
    EXPECT_THROW(kept.KeepFrame(frame.render), KVOutOfMemoryException);
    EXPECT_THROW(kept.AllocSelectionBackup(frame.render), KVOutOfMemoryException);
    PrivateHeapSetCeiling(0);
    EXPECT_FALSE(kept.HoldsKeptFrame());
    EXPECT_FALSE(kept.HoldsSelectionBackup());
}
