// Incremental frames: the backups, the region copies and the frame render over them, checked
// against whole renders of the same state.

#include "core/private_heap.h"
#include "geometry/part_render_record.h"
#include "geometry/scene_geometry.h"
#include "platform/scripted_input_state.h"
#include "render/cast_frame_pass.h"
#include "render/q_render.h"
#include "render/render_interrupt.h"
#include "render/scene_render_parts.h"
#include "render/span_shade.h"
#include "support/changed_rows.h"
#include "support/quadric_parts.h"
#include "support/shadow_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

using quadric_parts::SetBound;
using quadric_parts::SetBox;
using quadric_parts::SetSurfaces;
using quadric_parts::SphereForm;

// Sample buffers have one border cell on every side, so their rows hold Width + 2 cells, and the
// tests index them at (y + 1, x + 1).
constexpr std::int32_t Width = 160;
constexpr std::int32_t Height = 120;

// The parts of the scene, placed in world space, which is view space here (eye at the
// origin looking along +z): a wall behind with background beside it, two static parts in
// front of it and three that move.
struct Placement {
    bool isBox = false;
    Vec3 centre{};
    Vec3 size{};  // box half sizes, or the sphere radius in x
    std::uint32_t colour = 0;
};

// The array index is the part index used by Place, CentreAt and the frame lists, and the distinct
// colours make a wrong part show in the pixels.
const std::array<Placement, 6> StartPlaces{{
    {true, {0, 0, 30}, {6, 20, 1}, 0x8090A0},     // 0 the wall
    {false, {-3, -1, 20}, {2, 0, 0}, 0xC04040},   // 1
    {true, {3, 2, 18}, {1.5, 1, 1}, 0x40C040},    // 2
    {false, {-6, 0, 15}, {1.5, 0, 0}, 0x4040C0},  // 3 moves
    {true, {5, -3, 16}, {1, 1, 1}, 0xC0C040},     // 4 moves
    {false, {0, 4, 12}, {1, 0, 0}, 0x40C0C0},     // 5 moves
}};

// Where part is after tick steps along its path.
Vec3 CentreAt(std::int32_t part, std::int32_t tick) {
    // These are per-tick displacements, so tick 0 gives the start place. Parts 0 and 2 never move,
    // and part 1 has a path that is used only when a test sets it moving. Example: part 3 at tick
    // 4 is at (-6 + 3.6, 0.4, 15) = (-2.4, 0.4, 15).
    static const std::array<Vec3, 6> Steps{
        {{0, 0, 0}, {0.6, 0.3, 0}, {0, 0, 0}, {0.9, 0.1, 0}, {-0.8, 0.5, 0.2}, {0.2, -0.7, 0}}};
    const Vec3& c = StartPlaces[static_cast<std::size_t>(part)].centre;
    const Vec3& s = Steps[static_cast<std::size_t>(part)];
    return Vec3{c.x + s.x * tick, c.y + s.y * tick, c.z + s.z * tick};
}

void Place(SceneGeometry& geometry, std::int32_t part, const Vec3& centre) {
    const Placement& p = StartPlaces[static_cast<std::size_t>(part)];
    // The colour is written again on every placement, so a part placed before or after AddParts
    // ends up looking the same.
    PartRenderRecord& record = *geometry.Part(part);
    record.look.colour = p.colour;
    if (p.isBox) {
        SetBox(record, centre, p.size);
    } else {
        // A sphere is one quadric surface, so SetSurfaces gets a span of a single matrix.
        const Matrix4W sphere = SphereForm(centre, p.size.x);
        SetSurfaces(record, std::span<const Matrix4W>(&sphere, 1));
        // The bound box is 1% wider than the radius on every axis, so its faces lie just outside
        // the surface.
        const double r = p.size.x * 1.01;
        SetBound(record, centre, Vec3{r, r, r});
    }
}

// Places the parts where tick steps of their paths take them.
void PlaceAll(SceneGeometry& geometry, const std::vector<std::int32_t>& parts, std::int32_t tick) {
    for (const std::int32_t i : parts) Place(geometry, i, CentreAt(i, tick));
}

void MakeScene(SceneGeometry& geometry) {
    std::vector<std::int32_t> rooms;
    // AddParts is given 6 for each box and 1 for each sphere, the sphere's 1 matching the single
    // matrix that Place gives it.
    for (const Placement& p : StartPlaces) rooms.push_back(p.isBox ? 6 : 1);
    geometry.AddParts(rooms, false);
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(StartPlaces.size()); ++i) {
        Place(geometry, i, StartPlaces[static_cast<std::size_t>(i)].centre);
    }
}

void SetSceneList(SceneGeometry& geometry, const std::vector<std::int32_t>& list) {
    // The list lives in a private-heap block owned by the geometry's PrivateBlockPtr. Callers pass
    // count-prefixed lists, so {0} is a list with no parts.
    geometry.renderList = PrivateBlockPtr<std::int32_t>(static_cast<std::int32_t*>(
        PrivateAlloc(static_cast<std::uint32_t>(list.size() * sizeof(std::int32_t)))));
    std::copy(list.begin(), list.end(), geometry.renderList.get());
}

// How a frame's boundary pixels are drawn: point sampled, integrated by the pixel pass, or
// integrated with outlines.
enum class Edges { Off, Smooth, Outlined };

const char* EdgesName(Edges edges) {
    return edges == Edges::Off ? "point sampled" : edges == Edges::Smooth ? "smooth" : "outlined";
}

// A renderer over its own pixels, lit by one light, with the geometry's parts.
struct Frame {
    // pixels is declared before render, so the buffer exists before SetSize is handed its data
    // pointer, and it is destroyed only after the renderer.
    explicit Frame(SceneGeometry& geometry, Edges edges = Edges::Off)
        : pixels(static_cast<std::size_t>(Width * Height)), edgeMode(edges) {
        // Smooth and outlined frames both refine edges; only outlined frames add edge lines and
        // the outline settings below.
        render.edges.isRefined = edges != Edges::Off;
        render.options.edgeLines = edges == Edges::Outlined;
        if (edges == Edges::Outlined) {
            render.shade.drawStyle = -1;
            render.edges.outlineWidth = 1.5;
            render.edges.outlineColour = 0x101010;
        }
        EXPECT_EQ(render.SetSize(pixels.data(), Width, Height, Width, false), RenderSizeOk);
        // Centring the view on the frame's middle puts the z axis at pixel (80, 60), where the
        // scene's parts are arranged.
        render.frameSettings.centreX = Width / 2.0;
        render.frameSettings.centreY = Height / 2.0;
        render.frameSettings.focalScale = 0.2;
        render.shade.background.backgroundColour = 0x303850;
        // One light and a second count of zero. The light-map test asks for (1, 1) later, when it
        // needs shadow maps.
        render.SetLightCounts(1, 0);
        RenderLightSlot& light = render.LightSlot(0);
        light.source.isEnabled = true;
        light.source.position = Vec3{-20.0, -30.0, -10.0};
        RenderLightSourceSetColours(light.source, {1.0, 0.9, 0.8}, {0.0, 0.0, 0.0}, 1.0);
        // An identity view matrix keeps world space equal to view space, so the placements above
        // are eye coordinates.
        LoadRenderParts(render, geometry, ToWFirstMatrix(MakeIdentity()));
    }

    std::uint32_t Id(std::int32_t x, std::int32_t y) const {
        // PixelIdMask keeps only the id bits of the queried word, which is what SamePicture and
        // the tests compare.
        return render.QueryPixel(x, y, nullptr, nullptr, 0, nullptr) & PixelIdMask;
    }

    std::vector<std::uint32_t> pixels;
    Edges edgeMode;
    QRender render;
};

// Same ids and alpha everywhere, colours within 1 (the dither runs differently).
testing::AssertionResult SamePicture(const Frame& a, const Frame& b) {
    std::int32_t idCount = 0;
    for (std::int32_t y = 0; y < Height; ++y) {
        for (std::int32_t x = 0; x < Width; ++x) {
            const std::uint32_t pa = a.pixels[static_cast<std::size_t>(y * Width + x)];
            const std::uint32_t pb = b.pixels[static_cast<std::size_t>(y * Width + x)];
            const std::string at = " at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
            // Ids and alpha must match exactly and each colour byte only within 1, so a difference
            // in dither alone cannot fail the comparison.
            if (a.Id(x, y) != b.Id(x, y)) {
                return testing::AssertionFailure()
                       << "id " << a.Id(x, y) << " against " << b.Id(x, y) << at;
            }
            if ((pa >> 24) != (pb >> 24)) {
                return testing::AssertionFailure()
                       << "alpha " << (pa >> 24) << " against " << (pb >> 24) << at;
            }
            // Shifts 0, 8 and 16 cover the three colour bytes; alpha, in the top byte, was checked
            // above.
            for (int shift = 0; shift < 24; shift += 8) {
                const int ca = static_cast<int>((pa >> shift) & 0xFF);
                const int cb = static_cast<int>((pb >> shift) & 0xFF);
                if (std::abs(ca - cb) > 1) {
                    return testing::AssertionFailure()
                           << std::hex << "colour " << pa << " against " << pb << std::dec << at;
                }
            }
            if (a.Id(x, y) != 0) ++idCount;
        }
    }
    // A picture with no ids at all fails, so two empty renders cannot pass as equal.
    if (idCount == 0) return testing::AssertionFailure() << "nothing drawn";
    return testing::AssertionSuccess();
}

testing::AssertionResult SameAsWholeRender(SceneGeometry& geometry, const Frame& frame) {
    // The reference is a new renderer built from the geometry as it is now, with the same edge
    // mode, so it shares no state with the frame under test.
    Frame whole(geometry, frame.edgeMode);
    whole.render.RenderFrame(FrameRequest::Whole());
    return SamePicture(frame, whole);
}

// The part count goes first, so {3, 4} becomes {2, 3, 4} and {} becomes {0}, which is the shape
// FrameRequest and SetSceneList take.
std::vector<std::int32_t> CountPrefixed(std::vector<std::int32_t> parts) {
    parts.insert(parts.begin(), static_cast<std::int32_t>(parts.size()));
    return parts;
}

// The player's start: a whole frame with the moving parts hidden, kept as the background.
void RenderBackground(SceneGeometry& geometry, Frame& frame,
                      const std::vector<std::int32_t>& moving) {
    // The moving parts are hidden only for this render and for AllocAuxBuffers, which keeps the
    // result; they are shown again so the incremental frames draw them over it.
    for (const std::int32_t i : moving) geometry.Part(i)->look.visible = 0;
    frame.render.RenderFrame(FrameRequest::Whole());
    EXPECT_EQ(frame.render.AllocAuxBuffers(), 0);
    for (const std::int32_t i : moving) geometry.Part(i)->look.visible = 1;
}

TEST(QRenderFrame, EveryIncrementalFrameMatchesAWholeRender) {
    // The last case lists a part out of index order and moves part 1, which is static in the other
    // cases.
    const std::vector<std::vector<std::int32_t>> cases{{3}, {3, 4}, {3, 4, 5}, {5, 1}};
    for (const Edges edges : {Edges::Off, Edges::Smooth, Edges::Outlined})
        for (const auto& moving : cases) {
            SCOPED_TRACE(std::to_string(moving.size()) + " parts, " + EdgesName(edges));
            SceneGeometry geometry;
            MakeScene(geometry);
            Frame incremental(geometry, edges);
            RenderBackground(geometry, incremental, moving);
            ASSERT_TRUE(incremental.render.AuxBuffersReady());
            const auto list = CountPrefixed(moving);
            // Tick 0 places the parts at their starting positions, so the first incremental frame
            // draws them where the background render left them out.
            for (std::int32_t tick = 0; tick <= 12; ++tick) {
                SCOPED_TRACE(tick);
                PlaceAll(geometry, moving, tick);
                // The list vector must outlive the call, because the request holds only its data
                // pointer.
                incremental.render.RenderFrame(FrameRequest::Incremental(list.data()));
                ASSERT_TRUE(SameAsWholeRender(geometry, incremental));
            }
        }
}

TEST(QRenderFrame, PartsThatStopAndStartLeaveNoTrail) {
    for (const Edges edges : {Edges::Off, Edges::Smooth}) {
        SCOPED_TRACE(EdgesName(edges));
        SceneGeometry geometry;
        MakeScene(geometry);
        Frame frame(geometry, edges);
        QRender& render = frame.render;
        RenderBackground(geometry, frame, {3, 4});
        // This list is not const because it is replaced when parts stop and start.
        auto moving = CountPrefixed({3, 4});
        for (std::int32_t tick = 1; tick <= 6; ++tick) {
            PlaceAll(geometry, {3, 4}, tick);
            render.RenderFrame(FrameRequest::Incremental(moving.data()));
        }
        ASSERT_TRUE(SameAsWholeRender(geometry, frame));

        // Part 3 stops where it is and joins the background; as the player does, the change
        // region is then restored from the backups and forgotten, which takes part 4 away until
        // the tick's frame draws it again.
        moving = CountPrefixed({4});
        const auto stopped = CountPrefixed({3});
        render.RenderFrame(FrameRequest::Complement(moving.data(), stopped.data()));
        // Copy mode 0 takes sample buffer 1 into buffer 0, as the copy test below shows. Pixel
        // mode 0 writes the kept background planes over the frame, so both the samples and the
        // picture are restored.
        render.CopySamplesInRegion(0, render.regions.changeRegion);
        render.CopyPixelsInRegion(render.regions.changeRegion, 0);
        render.ResetRegions();
        render.RenderFrame(FrameRequest::Incremental(moving.data()));
        ASSERT_TRUE(SameAsWholeRender(geometry, frame));

        // Part 4 goes on alone, then part 1, which stood still, starts moving away.
        for (std::int32_t tick = 7; tick <= 9; ++tick) {
            // Part 4 keeps on along its own path from tick 7, while part 3 stays where tick 6 left
            // it.
            Place(geometry, 4, CentreAt(4, tick));
            render.RenderFrame(FrameRequest::Incremental(moving.data()));
            ASSERT_TRUE(SameAsWholeRender(geometry, frame)) << tick;
        }
        moving = CountPrefixed({4, 1});
        const auto started = CountPrefixed({1});
        // The complement request takes the newly moving part 1 out of the kept background before
        // its first incremental frame.
        render.RenderFrame(FrameRequest::Complement(moving.data(), started.data()));
        ASSERT_TRUE(SameAsWholeRender(geometry, frame));
        for (std::int32_t tick = 1; tick <= 6; ++tick) {
            Place(geometry, 1, CentreAt(1, tick));
            // Part 4 goes on from tick 10, so it does not jump back along its path.
            Place(geometry, 4, CentreAt(4, 9 + tick));
            render.RenderFrame(FrameRequest::Incremental(moving.data()));
            ASSERT_TRUE(SameAsWholeRender(geometry, frame)) << tick;
        }
        // Both stop without the restore: the next frame still clears what they covered.
        const auto none = CountPrefixed({});
        // The list of none, {0}, is the moving set, and both parts that were moving are handed
        // over as stopped.
        render.RenderFrame(FrameRequest::Complement(none.data(), moving.data()));
        render.RenderFrame(FrameRequest::Incremental(none.data()));
        ASSERT_TRUE(SameAsWholeRender(geometry, frame));
    }
}

TEST(QRenderFrame, IncrementalFramesTellThePixelsTheyWroteAndOtherWritesEveryRow) {
    for (const Edges edges : {Edges::Off, Edges::Smooth, Edges::Outlined}) {
        SCOPED_TRACE(EdgesName(edges));
        SceneGeometry geometry;
        MakeScene(geometry);
        Frame frame(geometry, edges);
        QRender& render = frame.render;
        // A renderer that has drawn nothing reports every row as changed.
        EXPECT_TRUE(render.TakeChangedArea().rows.bottom >= Height);  // nothing taken yet
        RenderBackground(geometry, frame, {3, 4});
        EXPECT_TRUE(render.TakeChangedArea().rows.bottom >= Height);
        // Taking the area clears it, so an immediate second take reports no rows.
        EXPECT_TRUE(render.TakeChangedArea().rows.IsEmpty());  // taken
        const auto moving = CountPrefixed({3, 4});
        std::int32_t narrowCount = 0;
        std::int32_t narrowColumnCount = 0;
        // This is the picture as it was at the last take; each take's area must hold every
        // difference from it.
        std::vector<std::uint32_t> taken = frame.pixels;
        for (std::int32_t tick = 1; tick <= 8; ++tick) {
            SCOPED_TRACE(tick);
            PlaceAll(geometry, {3, 4}, tick);
            render.RenderFrame(FrameRequest::Incremental(moving.data()));
            // Every other frame is taken, so the band holds two frames' rows.
            if (tick % 2 == 1) continue;
            const ChangedArea changed = render.TakeChangedArea();
            ASSERT_TRUE(ChangesLieInArea(taken, frame.pixels, Width, Height, changed));
            // This counts takes whose rows do not span the whole frame, and the check after the
            // loop needs at least one. A renderer that always reports everything therefore fails.
            narrowCount += changed.rows.top > 0 || changed.rows.bottom < Height ? 1 : 0;
            // Likewise, at least one take must name columns, not just a band of rows.
            narrowColumnCount += !changed.columns.empty() ? 1 : 0;
            taken = frame.pixels;
        }
        EXPECT_GT(narrowCount, 0);
        EXPECT_GT(narrowColumnCount, 0);

        // Writes other than an incremental frame's leave every row to be looked at.
        const auto stopped = CountPrefixed({3});
        // Each write must leave all rows reported with no columns, since none of them limits what
        // it changed.
        const std::vector<std::function<void()>> writes = {
            [&] { render.RenderFrame(FrameRequest::Whole()); },
            [&] { render.RenderFrame(FrameRequest::Complement(moving.data(), stopped.data())); },
            [&] { render.CopyPixelsInRegion(render.regions.changeRegion, 0); },
            [&] { ASSERT_EQ(render.AllocAuxBuffers(), 0); },
            [&] { render.MarkTargetChanged(); },
        };
        for (std::size_t i = 0; i < writes.size(); ++i) {
            // An incremental frame and a take come first, so each write starts from a narrowed
            // area. A stale narrow area would then show up as a failure.
            render.RenderFrame(FrameRequest::Incremental(moving.data()));
            render.TakeChangedArea();
            writes[i]();
            const ChangedArea changed = render.TakeChangedArea();
            EXPECT_TRUE(changed.rows.top <= 0 && changed.rows.bottom >= Height &&
                        changed.columns.empty())
                << "write " << i;
        }
    }
}

TEST(QRenderFrame, ADepthOverflowInAnIncrementalFrameIsRepaired) {
    SceneGeometry geometry;
    MakeScene(geometry);
    Frame frame(geometry);
    RenderBackground(geometry, frame, {5});
    // The depth scale before the part comes close, kept to check that the incremental frame
    // lowered it.
    const double depth = frame.render.castState.workingDepth;
    // Part 5 comes so near that its depth words pass 31 bits at the depth scale in force.
    Place(geometry, 5, Vec3{0.0, 0.0, 1.05});
    const auto list = CountPrefixed({5});
    frame.render.RenderFrame(FrameRequest::Incremental(list.data()));
    EXPECT_LT(frame.render.castState.workingDepth, depth);
    // The centre pixel must show part 5, so the repaired frame did draw the near sphere.
    EXPECT_EQ(PixelPartIndex(frame.Id(Width / 2, Height / 2)), 5);
    EXPECT_TRUE(SameAsWholeRender(geometry, frame));
}

TEST(QRenderFrame, AFrameWithTheEyeInsideIsBlackAndTheNextWhole) {
    SceneGeometry geometry;
    MakeScene(geometry);
    Frame frame(geometry);
    RenderBackground(geometry, frame, {5});
    const auto list = CountPrefixed({5});
    // The eye is about 0.36 from the centre, from the square root of 0.2² + 0.3², which is less
    // than the radius of 1, so it lies inside the sphere.
    Place(geometry, 5, Vec3{0.2, 0.0, 0.3});  // radius 1 about a point near the eye
    frame.render.RenderFrame(FrameRequest::Incremental(list.data()));
    // Every pixel must be opaque black, alpha included.
    for (const std::uint32_t p : frame.pixels) ASSERT_EQ(p, 0xFF000000u);
    // Tick 3 places part 5 at (0.6, 1.9, 12), away from the eye again.
    PlaceAll(geometry, {5}, 3);
    frame.render.RenderFrame(FrameRequest::Incremental(list.data()));
    EXPECT_TRUE(SameAsWholeRender(geometry, frame));
}

TEST(QRenderFrame, AnAbandonedFrameIsMadeGoodByTheNext) {
    SceneGeometry geometry;
    MakeScene(geometry);
    Frame frame(geometry);
    QRender& render = frame.render;
    RenderBackground(geometry, frame, {3, 5});
    const auto list = CountPrefixed({3, 5});
    render.RenderFrame(FrameRequest::Incremental(list.data()));
    // Each case lets the render look at the input that many times before the scripted press stops
    // it.
    for (const std::int32_t peeks : {0, 2, 5}) {
        SCOPED_TRACE(peeks);
        // The abandoned frames use ticks 1, 5 and 11, and the repairing frames use the next tick
        // each time, so each repair also moves the parts.
        PlaceAll(geometry, {3, 5}, 2 * peeks + 1);
        {
            // The script is installed only inside this block, so the repairing frame after it sees
            // no press.
            ScriptedInputState script;
            ScopedInputStateSource installed(script);
            script.QueueLeftButtonDownAfterPeeks(peeks);
            // With the row mask cleared and the poll mode at -1, the queued press ends the frame,
            // which the expected UserAbortRender shows.
            render.poll.rowMask = 0;
            render.poll.mode = -1;
            EXPECT_THROW(render.RenderFrame(FrameRequest::Incremental(list.data())),
                         UserAbortRender);
        }
        // Only the row mask is set back; the next frame then runs to the end, as the match with a
        // whole render shows.
        render.poll.rowMask = 0xFFFFFFFFu;
        PlaceAll(geometry, {3, 5}, 2 * peeks + 2);
        render.RenderFrame(FrameRequest::Incremental(list.data()));
        ASSERT_TRUE(SameAsWholeRender(geometry, frame));
    }
}

TEST(QRenderFrame, IncrementalFramesAtAReducedLevel) {
    for (const Edges edges : {Edges::Off, Edges::Smooth}) {
        SCOPED_TRACE(EdgesName(edges));
        SceneGeometry geometry;
        MakeScene(geometry);
        Frame incremental(geometry, edges);
        // The level is set before the background is kept, so the backups are made at that level.
        incremental.render.frameSettings.reductionLevel = 1;
        RenderBackground(geometry, incremental, {3, 4});
        const auto list = CountPrefixed({3, 4});
        // The level's sizes are read once; nothing in the loop changes the reduction level.
        const RenderLevel& level = incremental.render.Level();
        for (std::int32_t tick = 0; tick <= 6; ++tick) {
            SCOPED_TRACE(tick);
            PlaceAll(geometry, {3, 4}, tick);
            incremental.render.RenderFrame(FrameRequest::Incremental(list.data()));
            Frame whole(geometry, edges);
            whole.render.frameSettings.reductionLevel = 1;
            whole.render.RenderFrame(FrameRequest::Whole());
            // The reduced frame: ids, alpha and colours within 1.
            const std::uint32_t* a = incremental.render.ReducedFrame(1);
            const std::uint32_t* b = whole.render.ReducedFrame(1);
            for (std::int32_t y = 0; y < level.height; ++y) {
                for (std::int32_t x = 0; x < level.width; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y * level.width + x);
                    // Sample buffers have a one-cell border, so reduced pixel (0, 0) sits at cell
                    // cellStride + 1.
                    const std::size_t cell = static_cast<std::size_t>(y + 1) * level.cellStride +
                                             static_cast<std::size_t>(x + 1);
                    // Sample buffer 0 holds the working samples, whose ids must match, while a and
                    // b hold the reduced frames' pixel words.
                    ASSERT_EQ(incremental.render.SampleBuffer(0)[cell].pixel & PixelIdMask,
                              whole.render.SampleBuffer(0)[cell].pixel & PixelIdMask)
                        << x << ", " << y;
                    ASSERT_EQ(a[i] >> 24, b[i] >> 24) << x << ", " << y;
                    for (int shift = 0; shift < 24; shift += 8) {
                        ASSERT_LE(std::abs(static_cast<int>((a[i] >> shift) & 0xFF) -
                                           static_cast<int>((b[i] >> shift) & 0xFF)),
                                  1)
                            << x << ", " << y;
                    }
                }
            }
        }
    }
}

// ---- Region copies ----

// Fills every cell of sample buffer b with a word that tells the buffer apart.
void MarkSamples(QRender& render, std::int32_t b) {
    // Each cell gets the buffer number in its top byte and its own index below. At two samples of
    // 162 × 122 cells the index stays under 2^16, so it never reaches the top byte.
    SampleCell* cells = render.SampleBuffer(b);
    ASSERT_NE(cells, nullptr);
    const std::size_t count =
        render.PlaneCells() * static_cast<std::size_t>(render.SamplesPerPixel());
    for (std::size_t i = 0; i < count; ++i) {
        cells[i] =
            SampleCell{static_cast<std::uint32_t>(b) << 24 | static_cast<std::uint32_t>(i), 0, 0};
    }
}

TEST(QRenderFrame, SampleCopiesTakeExactlyTheRegionWithItsBorder) {
    struct Case {
        std::int32_t mode;
        std::uint32_t from;
        std::int32_t to;
    };
    // Each case gives a copy mode with the buffer it reads and the buffer it writes. Modes 4 and 6
    // both copy buffer 1 into buffer 3.
    const Case cases[] = {{0, 1, 0}, {1, 0, 1}, {2, 1, 2}, {3, 2, 1},
                          {4, 1, 3}, {5, 3, 1}, {6, 1, 3}, {7, 3, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SceneGeometry geometry;
        MakeScene(geometry);
        SetSceneList(geometry, {0});  // an empty scene list: a second set
        Frame frame(geometry);
        QRender& render = frame.render;
        // Two samples per pixel, so the copies are checked on both sample planes.
        ASSERT_EQ(render.SetSamplesPerPixel(2), RenderSizeOk);
        render.RenderFrame(FrameRequest::Whole());
        ASSERT_EQ(render.AllocAuxBuffers(), 0);
        // Every buffer is marked, so a copy from the wrong buffer shows up in the top byte.
        for (std::int32_t b = 0; b < RenderSampleBufferCount; ++b) MarkSamples(render, b);
        // Two runs on the top border row, and a row inside clipped at the right border.
        SpanRegion region;
        // Of this rectangle, x from -3 to 2 on row -1, only x -1 to 1 lies in the border-wide
        // plane, so the copy must stop at the border.
        RegionSetRect(region, -3, -1, 2, 0);
        // This adds a second run, x 10 and 11, to row -1.
        RegionSetSpan(1, region, -1, 10, 12);
        SpanRegion more;
        // This run on row 5 reaches four cells past the right edge, so only x Width - 1 and the
        // border cell x Width are copied.
        RegionSetRect(more, Width - 1, 5, Width + 4, 6);
        RegionCombine(more, region, RegionUnion);
        render.CopySamplesInRegion(c.mode, region);
        const auto copied = [](std::int32_t x, std::int32_t y) {
            return (y == -1 && ((x >= -1 && x < 2) || (x >= 10 && x < 12))) ||
                   (y == 5 && (x == Width - 1 || x == Width));
        };
        const SampleCell* to = render.SampleBuffer(c.to);
        // The stride is Width + 2 for the bordered rows, and each sample plane starts PlaneCells()
        // cells after the one before.
        const std::size_t stride = Width + 2;
        for (std::size_t s = 0; s < 2; ++s) {
            for (std::int32_t y = -1; y <= Height; ++y) {
                for (std::int32_t x = -1; x <= Width; ++x) {
                    const std::size_t i = s * render.PlaneCells() +
                                          static_cast<std::size_t>(y + 1) * stride +
                                          static_cast<std::size_t>(x + 1);
                    // Cells outside the region must still carry the destination buffer's own mark.
                    const std::uint32_t from =
                        copied(x, y) ? c.from : static_cast<std::uint32_t>(c.to);
                    ASSERT_EQ(to[i].pixel >> 24, from) << x << ", " << y << " sample " << s;
                }
            }
        }
    }
}

TEST(QRenderFrame, PixelCopiesMoveFrameWordsBetweenTheSets) {
    SceneGeometry geometry;
    MakeScene(geometry);
    Frame frame(geometry);
    QRender& render = frame.render;
    render.RenderFrame(FrameRequest::Whole());
    ASSERT_EQ(render.AllocAuxBuffers(), 0);
    SpanRegion region;
    RegionSetRect(region, 5, 6, 9, 8);
    // ExtraPlanes holds the kept background picture, one word for each frame pixel.
    std::uint32_t* background = render.ExtraPlanes();
    ASSERT_NE(background, nullptr);
    const std::vector<std::uint32_t> kept(background, background + Width * Height);
    // The frame is filled with a marker, so the pixels each copy writes can be told from those it
    // leaves.
    std::fill(frame.pixels.begin(), frame.pixels.end(), 0x12345678u);
    // Without a scene part list there is no second set: the modes that use it copy nothing.
    render.CopyPixelsInRegion(region, 3);
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), background));

    // Mode 0 copies the background into the frame, only inside x 5 to 8 and rows 6 and 7.
    render.CopyPixelsInRegion(region, 0);
    for (std::int32_t y = 0; y < Height; ++y) {
        for (std::int32_t x = 0; x < Width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y * Width + x);
            const bool inside = x >= 5 && x < 9 && y >= 6 && y < 8;
            ASSERT_EQ(frame.pixels[i], inside ? kept[i] : 0x12345678u) << x << ", " << y;
        }
    }
    // Pixel (5, 6) is inside the region and (5, 5) is outside it, so mode 1, frame to background,
    // must take only the first.
    frame.pixels[6 * Width + 5] = 0xABCDEF01u;
    frame.pixels[5 * Width + 5] = 0xABCDEF01u;
    render.CopyPixelsInRegion(region, 1);
    EXPECT_EQ(background[6 * Width + 5], 0xABCDEF01u);
    EXPECT_EQ(background[5 * Width + 5], kept[5 * Width + 5]);

    // An empty region copies nothing.
    std::copy(kept.begin(), kept.end(), background);
    RegionSetEmpty(region, 0, 0);
    render.CopyPixelsInRegion(region, 1);
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), background));
}

TEST(QRenderFrame, LightMapCopiesFollowTheFlags) {
    SceneGeometry geometry;
    MakeScene(geometry);
    SetSceneList(geometry, {0});
    Frame frame(geometry);
    QRender& render = frame.render;
    // Shadows plus one light of the second count give the light slot its shadow maps. The frame is
    // then sized again before rendering.
    render.options.shadows = true;
    ASSERT_EQ(render.SetLightCounts(1, 1), RenderSizeOk);
    ASSERT_EQ(render.SetSize(frame.pixels.data(), Width, Height, Width, false), RenderSizeOk);
    render.RenderFrame(FrameRequest::Whole());
    ASSERT_EQ(render.AllocAuxBuffers(), 0);
    RenderLightSlot& slot = render.LightSlot(0);
    ASSERT_TRUE(slot.shadow.backupA.map && slot.shadow.backupB.map);
    EXPECT_EQ(slot.shadow.backupA.idPlane, nullptr);  // one sample: no id planes
    // Each light map is side × side cells, with row i / side and column i % side.
    const std::size_t side = static_cast<std::size_t>(render.LightMapSide());
    const auto fill = [side](LightMapCell* map, std::uint32_t id) {
        for (std::size_t i = 0; i < side * side; ++i) map[i].id = id;
    };
    struct Case {
        std::int32_t flags;
        LightMapCell* from;
        LightMapCell* to;
    };
    // Flags name a source and a destination: 1 copies working to A, 3 copies B to A, 0 copies A to
    // working and 2 copies A to B.
    const Case cases[] = {{1, slot.shadow.working.map.get(), slot.shadow.backupA.map.get()},
                          {3, slot.shadow.backupB.map.get(), slot.shadow.backupA.map.get()},
                          {0, slot.shadow.backupA.map.get(), slot.shadow.working.map.get()},
                          {2, slot.shadow.backupA.map.get(), slot.shadow.backupB.map.get()}};
    SpanRegion region;
    // The region is x 2 to 4 on row 3 of the light map.
    RegionSetRect(region, 2, 3, 5, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        fill(slot.shadow.working.map.get(), 1);
        fill(slot.shadow.backupA.map.get(), 2);
        fill(slot.shadow.backupB.map.get(), 3);
        // Each map is filled with one id, so cell 0 gives the value every copied and every kept
        // cell must hold.
        const std::uint32_t source = c.from->id;
        const std::uint32_t before = c.to->id;
        render.CopyLightBuffersInRegion(0, region, c.flags);
        for (std::size_t i = 0; i < side * side; ++i) {
            const bool inside = i / side == 3 && i % side >= 2 && i % side < 5;
            ASSERT_EQ(c.to[i].id, inside ? source : before) << i;
        }
    }
}

// ---- The backups ----

TEST(QRenderFrame, WithoutBackupsAFrameIsRenderedWhole) {
    SceneGeometry geometry;
    MakeScene(geometry);
    Frame frame(geometry);
    QRender& render = frame.render;
    render.RenderFrame(FrameRequest::Whole());
    // The heap refuses the first backup: nothing is kept, and frames are drawn whole.
    PrivateHeapRefuseNext(1);
    EXPECT_EQ(render.AllocAuxBuffers(), -1);
    PrivateHeapRefuseNext(0);
    EXPECT_FALSE(render.AuxBuffersReady());
    Place(geometry, 3, CentreAt(3, 4));
    const auto list = CountPrefixed({3});
    // An incremental request without backups still gives the whole-render picture.
    render.RenderFrame(FrameRequest::Incremental(list.data()));
    EXPECT_TRUE(SameAsWholeRender(geometry, frame));
    // A complement render has no background to change.
    render.RenderFrame(FrameRequest::Complement(list.data(), list.data()));
    EXPECT_TRUE(SameAsWholeRender(geometry, frame));

    // A failed sizing leaves no buffers to keep or to render into.
    frame.pixels.assign(frame.pixels.size(), 0x5A5A5A5Au);
    PrivateHeapRefuseNext(1);
    EXPECT_EQ(render.SetSize(frame.pixels.data(), Width, Height, Width, false), RenderSizeNoMemory);
    PrivateHeapRefuseNext(0);
    // After the failed SetSize, keeping backups fails too, even with the heap no longer refusing.
    EXPECT_EQ(render.AllocAuxBuffers(), -1);
    render.RenderFrame(FrameRequest::Incremental(list.data()));
    render.RenderFrame(FrameRequest::Whole());
    for (const std::uint32_t p : frame.pixels) ASSERT_EQ(p, 0x5A5A5A5Au);
}

TEST(QRenderFrame, BackupsSeenOtherwiseAreDropped) {
    struct Case {
        const char* name;
        void (*change)(QRender&);
    };
    // Each change leaves the kept background unlike what the next frame would draw.
    const Case cases[] = {
        {"the view moved", [](QRender& r) { r.content.partsViewFromWorld.m[4] = 0.5; }},
        {"the focal length", [](QRender& r) { r.frameSettings.focalScale = 0.21; }},
        {"the centre", [](QRender& r) { r.frameSettings.centreX += 3.0; }},
        {"the level", [](QRender& r) { r.frameSettings.reductionLevel = 1; }},
        {"the render size", [](QRender& r) { r.frameSettings.renderWidth = Width - 10; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneGeometry geometry;
        MakeScene(geometry);
        Frame frame(geometry);
        RenderBackground(geometry, frame, {3});
        // The change comes after the background is kept, so the incremental frame is the first to
        // see it.
        c.change(frame.render);
        PlaceAll(geometry, {3}, 2);
        const auto list = CountPrefixed({3});
        frame.render.RenderFrame(FrameRequest::Incremental(list.data()));
        // The backups were dropped when the frame saw the change, and that frame was drawn whole.
        EXPECT_FALSE(frame.render.AuxBuffersReady());
        Frame whole(geometry);
        c.change(whole.render);
        // Columns a smaller render leaves alone keep what the first frame drew there.
        std::copy(frame.pixels.begin(), frame.pixels.end(), whole.pixels.begin());
        whole.render.RenderFrame(FrameRequest::Whole());
        EXPECT_TRUE(SamePicture(frame, whole));
    }
}

// ---- Backups made on use ----

// The first pixel where two frames differ, or success when they agree word for word.
testing::AssertionResult SameWords(const std::vector<std::uint32_t>& a,
                                   const std::vector<std::uint32_t>& b) {
    // The four-iterator std::mismatch also stops at the shorter end, so frames of different sizes
    // compare as different instead of reading past one of them.
    const auto [at, other] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (at == a.end() && other == b.end()) return testing::AssertionSuccess();
    const auto index = at - a.begin();
    // The index is turned back into frame coordinates with Width as the row length.
    return testing::AssertionFailure() << std::hex << *at << " against " << *other << std::dec
                                       << " at (" << index % Width << ", " << index / Width << ")";
}

// What runs on both renderers between keeping the background and the first incremental frame:
// each writes the working picture, which the background kept before it must not see.
struct BetweenCase {
    const char* name;
    void (*run)(QRender&, SceneGeometry&);
};

// Each case runs the same steps on both renderers, so any difference must come from when the
// backups were made.
const BetweenCase BetweenCases[] = {
    {"nothing", [](QRender&, SceneGeometry&) {}},
    {"a whole frame with the parts moved",
     [](QRender& r, SceneGeometry& g) {
         PlaceAll(g, {3, 4}, 3);
         r.RenderFrame(FrameRequest::Whole());
     }},
    {"the working picture shaded again",
     [](QRender& r, SceneGeometry&) {
         // This recolours part 1 in the renderer's own copy of the parts, then shades the whole
         // frame again over the existing samples.
         r.content.parts.Part(1).colour = 0x20E020;
         SpanRegion region;
         RegionSetRect(region, 0, 0, Width, Height);
         r.Reshade(region);
     }},
    {"the depth scale halved", [](QRender& r, SceneGeometry&) { r.HalveDepthScale(); }},
};

TEST(QRenderFrame, BackupsMadeOnUseGiveTheFramesOfBackupsMadeAtOnce) {
    const std::vector<std::int32_t> moving{3, 4};
    const auto list = CountPrefixed(moving);
    for (const Edges edges : {Edges::Off, Edges::Smooth, Edges::Outlined})
        for (const BetweenCase& c : BetweenCases) {
            SCOPED_TRACE(std::string(c.name) + ", " + EdgesName(edges));
            SceneGeometry atOnceScene;
            SceneGeometry onUseScene;
            MakeScene(atOnceScene);
            MakeScene(onUseScene);
            Frame atOnce(atOnceScene, edges);
            Frame onUse(onUseScene, edges);
            RenderBackground(atOnceScene, atOnce, moving);
            // The on-use renderer hides the parts and renders whole just as RenderBackground does,
            // but it only requests the backups.
            for (const std::int32_t i : moving) onUseScene.Part(i)->look.visible = 0;
            onUse.render.RenderFrame(FrameRequest::Whole());
            const std::size_t heldBefore = PrivateHeapBytesInUse();
            ASSERT_EQ(onUse.render.RequestAuxBuffers(), 0);
            // The request alone must take no memory from the private heap.
            EXPECT_EQ(PrivateHeapBytesInUse(), heldBefore);  // nothing made yet
            for (const std::int32_t i : moving) onUseScene.Part(i)->look.visible = 1;
            // Picking in the background reads the working cells the backups would hold.
            for (const auto& [x, y] : {std::pair{20, 60}, std::pair{80, 60}, std::pair{130, 40}}) {
                // Flag 1 queries read the kept background, so both renderers must already agree
                // before the on-use backups exist.
                EXPECT_EQ(onUse.render.QueryPixel(x, y, nullptr, nullptr, 1, nullptr),
                          atOnce.render.QueryPixel(x, y, nullptr, nullptr, 1, nullptr));
            }
            c.run(atOnce.render, atOnceScene);
            c.run(onUse.render, onUseScene);
            // SameWords compares exactly, with no tolerance of 1, because both renderers have
            // drawn the same sequence of frames.
            ASSERT_TRUE(SameWords(onUse.pixels, atOnce.pixels));
            for (std::int32_t tick = 1; tick <= 6; ++tick) {
                SCOPED_TRACE(tick);
                PlaceAll(atOnceScene, moving, tick);
                PlaceAll(onUseScene, moving, tick);
                atOnce.render.RenderFrame(FrameRequest::Incremental(list.data()));
                onUse.render.RenderFrame(FrameRequest::Incremental(list.data()));
                ASSERT_TRUE(SameWords(onUse.pixels, atOnce.pixels));
            }
            EXPECT_TRUE(onUse.render.AuxBuffersReady());
            // The heap holds more after the frames, so the backups were made while the frames ran.
            EXPECT_GT(PrivateHeapBytesInUse(), heldBefore);
        }
}

TEST(QRenderFrame, BackupsMadeOnUseKeepTheShadowsAndLayersOfBackupsMadeAtOnce) {
    using shadow_scene::Solid;
    const std::vector<Solid> solids{{true, {0, 0, 16}, {20, 20, 0.5}, 0x8090A0},
                                    {false, {-2, 0, 11}, {1.2, 0, 0}, 0xC04040},
                                    {true, {2, -1, 12}, {0.8, 0.8, 0.8}, 0x40C040}};
    // Two lights, so the kept light maps and their copies are used for more than one slot.
    const std::vector<shadow_scene::Light> lights{{{-4, -5, 2}}, {{5, -3, 3}}};
    const auto list = CountPrefixed({1});
    for (const bool isRefined : {false, true})
        for (const BetweenCase& c : {BetweenCases[0], BetweenCases[3]}) {
            SCOPED_TRACE(std::string(c.name) + (isRefined ? ", smooth" : ", point sampled"));
            std::vector<std::unique_ptr<SceneGeometry>> scenes;
            std::vector<std::unique_ptr<shadow_scene::ShadowFrame>> frames;
            for (std::int32_t k = 0; k < 2; ++k) {
                scenes.push_back(std::make_unique<SceneGeometry>());
                shadow_scene::MakeGeometry(*scenes.back(), solids);
                frames.push_back(std::make_unique<shadow_scene::ShadowFrame>(
                    *scenes.back(), Width, Height, lights, Vec3{0, 0, 13}, 9.0, true, 2.0, true));
                ASSERT_TRUE(frames.back()->ok);
                QRender& render = frames.back()->render;
                render.edges.isRefined = isRefined;
                scenes.back()->Part(1)->look.visible = 0;
                render.RenderFrame(FrameRequest::Whole());
                // Renderer 0 keeps its backups at once and renderer 1 only requests them, and that
                // is the only difference between the two.
                ASSERT_EQ(k == 0 ? render.AllocAuxBuffers() : render.RequestAuxBuffers(), 0);
                scenes.back()->Part(1)->look.visible = 1;
                c.run(render, *scenes.back());
            }
            for (std::int32_t tick = 1; tick <= 5; ++tick) {
                SCOPED_TRACE(tick);
                for (std::size_t k = 0; k < 2; ++k) {
                    shadow_scene::PlaceSolid(
                        *scenes[k], 1,
                        Solid{false, {-2 + 0.7 * tick, 0.3 * tick, 11}, {1.2, 0, 0}, 0xC04040});
                    frames[k]->render.RenderFrame(FrameRequest::Incremental(list.data()));
                }
                ASSERT_TRUE(SameWords(frames[1]->pixels, frames[0]->pixels));
            }
        }
}

TEST(QRenderFrame, BackupsMadeOnUseThatTheHeapRefusesAreNotKept) {
    const auto list = CountPrefixed({3});
    // The heap refuses the first backup, or the second after the first is made.
    for (const int refused : {1, 2}) {
        SCOPED_TRACE(refused);
        SceneGeometry geometry;
        MakeScene(geometry);
        Frame frame(geometry);
        QRender& render = frame.render;
        geometry.Part(3)->look.visible = 0;
        render.RenderFrame(FrameRequest::Whole());
        ASSERT_EQ(render.RequestAuxBuffers(), 0);
        geometry.Part(3)->look.visible = 1;
        const std::size_t heldBefore = PrivateHeapBytesInUse();
        // The refusal is set only around the readiness check, so that call is the one whose
        // allocations it hits, and it reports that the backups are not ready.
        PrivateHeapRefuseNext(refused);
        EXPECT_FALSE(render.AuxBuffersReady());
        PrivateHeapRefuseNext(0);
        // Without backups the frame is drawn whole, and nothing half made is held but the
        // buffers made before the refusal, which the next copy reuses.
        Place(geometry, 3, CentreAt(3, 4));
        render.RenderFrame(FrameRequest::Incremental(list.data()));
        EXPECT_TRUE(SameAsWholeRender(geometry, frame));
        // Only when the first allocation is refused does the heap come back to its earlier size;
        // with 2 the buffer made before the refusal stays held.
        if (refused == 1) {
            EXPECT_EQ(PrivateHeapBytesInUse(), heldBefore);
        }

        // Kept again, the backups are made at the next incremental frame.
        geometry.Part(3)->look.visible = 0;
        render.RenderFrame(FrameRequest::Whole());
        // Requesting again after the whole render lets the next incremental frame make the
        // backups.
        ASSERT_EQ(render.RequestAuxBuffers(), 0);
        geometry.Part(3)->look.visible = 1;
        Place(geometry, 3, CentreAt(3, 6));
        render.RenderFrame(FrameRequest::Incremental(list.data()));
        EXPECT_TRUE(render.AuxBuffersReady());
        EXPECT_TRUE(SameAsWholeRender(geometry, frame));
    }
    // Unsized buffers keep nothing.
    SceneGeometry geometry;
    MakeScene(geometry);
    Frame frame(geometry);
    PrivateHeapRefuseNext(1);
    EXPECT_EQ(frame.render.SetSize(frame.pixels.data(), Width, Height, Width, false),
              RenderSizeNoMemory);
    PrivateHeapRefuseNext(0);
    // After a failed SetSize, the request is refused with -1 rather than held for later.
    EXPECT_EQ(frame.render.RequestAuxBuffers(), -1);
    EXPECT_FALSE(frame.render.AuxBuffersReady());
}

TEST(QRenderFrame, ASceneListGivesASecondSetWithoutItsVisibleParts) {
    SceneGeometry geometry;
    MakeScene(geometry);
    // Part 4 is hidden but listed, so only part 3 is a visible listed part.
    geometry.Part(4)->look.visible = 0;
    // The scene list names parts 3 and 4.
    SetSceneList(geometry, CountPrefixed({3, 4}));
    const std::int32_t* listBlock = geometry.renderList.get();
    Frame frame(geometry);
    QRender& render = frame.render;
    render.RenderFrame(FrameRequest::Whole());
    ASSERT_EQ(render.AllocAuxBuffers(), 0);
    // Keeping the backups must leave the geometry's list block where it was.
    EXPECT_EQ(geometry.renderList.get(), listBlock);

    // The first set lost part 3 (the visible listed part); the second keeps the frame.
    SceneGeometry without;
    MakeScene(without);
    without.Part(3)->look.visible = 0;
    without.Part(4)->look.visible = 0;
    Frame expected(without);
    expected.render.RenderFrame(FrameRequest::Whole());
    std::int32_t part3 = 0;
    for (std::int32_t y = 0; y < Height; ++y) {
        for (std::int32_t x = 0; x < Width; ++x) {
            // Flag 1 reads the kept background, whose ids must match the reference with parts 3
            // and 4 missing.
            ASSERT_EQ(render.QueryPixel(x, y, nullptr, nullptr, 1, nullptr) & PixelIdMask,
                      expected.Id(x, y));
            const std::size_t cell =
                static_cast<std::size_t>(y + 1) * (Width + 2) + static_cast<std::size_t>(x + 1);
            // Sample buffer 3, the second set, must equal the working samples cell for cell, so
            // part 3 is still in it.
            ASSERT_EQ(render.SampleBuffer(3)[cell].pixel, render.SampleBuffer(0)[cell].pixel);
            // This counts pixels where the frame shows part 3; the check below makes sure part 3
            // was on screen, so the comparisons above test something.
            if (PixelPartIndex(frame.Id(x, y)) == 3) ++part3;
        }
    }
    EXPECT_GT(part3, 0);
    // Frames of the listed part go over the first set and leave nothing where it was.
    const auto list = CountPrefixed({3});
    for (std::int32_t tick = 1; tick <= 3; ++tick) {
        Place(geometry, 3, CentreAt(3, tick));
        render.RenderFrame(FrameRequest::Incremental(list.data()));
        ASSERT_TRUE(SameAsWholeRender(geometry, frame)) << tick;
    }
}

TEST(QRenderFrame, AnAbandonedBackgroundRenderPutsTheSceneListBack) {
    SceneGeometry geometry;
    MakeScene(geometry);
    // The list names part 3 only.
    SetSceneList(geometry, CountPrefixed({3}));
    const std::int32_t* listBlock = geometry.renderList.get();
    Frame frame(geometry);
    QRender& render = frame.render;
    render.RenderFrame(FrameRequest::Whole());

    ScriptedInputState script;
    ScopedInputStateSource installed(script);
    // With no peeks allowed, the press is seen at the renderer's first input check while the
    // background is being kept.
    script.QueueLeftButtonDownAfterPeeks(0);
    render.poll.rowMask = 0;
    render.poll.mode = -1;
    EXPECT_THROW(render.AllocAuxBuffers(), UserAbortRender);
    // After the abort, the geometry holds the same list block as before, and no backups are kept.
    EXPECT_EQ(geometry.renderList.get(), listBlock);
    EXPECT_FALSE(render.AuxBuffersReady());
}

}  // namespace
