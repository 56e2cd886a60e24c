// Shadow light maps: the frustum slopes, whole frames of a sphere over a plane and of small and
// thin parts checked against the analytic shadow and a shadow-ray caster, and the light-map
// budget.

#include "render/light_map.h"

#include "core/private_heap.h"
#include "render/shadow_pass.h"
#include "support/shadow_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using shadow_scene::BoxOverCells;
using shadow_scene::Light;
using shadow_scene::ShadowFrame;
using shadow_scene::Solid;

constexpr std::int32_t Width = 160;
constexpr std::int32_t Height = 120;

// 704 MiB at 41 bytes a cell for each shadow light with one sample and the dependency lists (73
// with two samples) holds 2449 x 2449 cells for each of three lights, and 794 x 794 for each of
// sixteen with two samples. Maps at the edge keep the side their density asks, to the cell; one
// cell wider is cast at the edge and told, once a renderer.
TEST(LightMap, TheBudgetKeepsTheMapsItHoldsAndCastsWiderOnesAtItsEdge) {
    struct Case {
        std::int32_t width;
        double density;
        std::int32_t lights;
        std::int32_t samples;
        std::int32_t side;
        bool isCut;
    };
    const Case cases[] = {{1920, 1.25, 3, 1, 2400, false}, {2449, 1.0, 3, 1, 2449, false},
                          {2450, 1.0, 3, 1, 2449, true},   {1959, 1.25, 3, 1, 2449, false},
                          {794, 1.0, 16, 2, 794, false},   {795, 1.0, 16, 2, 794, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " wide, " + std::to_string(c.lights) + " lights, " +
                     std::to_string(c.samples) + " samples");
        QRender render;
        render.options.shadows = true;
        render.options.perLightDependents = true;
        render.frameSettings.lightMapScale = c.density;
        ASSERT_EQ(render.SetLightCounts(c.lights, c.lights), RenderSizeOk);
        ASSERT_EQ(render.SetSamplesPerPixel(c.samples), RenderSizeOk);
        ASSERT_EQ(render.SetSize(nullptr, c.width, 8, c.width, false), RenderSizeOk);
        EXPECT_EQ(render.LightMapSide(), c.side);
        EXPECT_NE(render.LightSlot(c.lights - 1).shadow.working.map.get(), nullptr);
        const std::optional<std::string> notice = TakeLightMapBudgetNotice(render);
        EXPECT_EQ(notice.has_value(), c.isCut);
        if (notice) {
            EXPECT_NE(
                notice->find(" would pass the light-map budget of 704 MiB; they are cast at " +
                             std::to_string(c.side) + " x " + std::to_string(c.side) + " cells"),
                std::string::npos)
                << *notice;
        }
        // Sized again as it stands, the renderer does not tell it again.
        ASSERT_EQ(render.SetSize(nullptr, c.width, 8, c.width, false), RenderSizeOk);
        EXPECT_EQ(render.LightMapSide(), c.side);
        EXPECT_FALSE(TakeLightMapBudgetNotice(render).has_value());
    }
}

// A frame 8192 pixels wide and 8 high asks 10240 x 10240 cells of each shadow light at the
// default density: under a heap ceiling of the budget and room for the frame it is sized and
// rendered with maps at the largest side the budget holds, its shadows where the rays put them,
// and the cut is told once.
TEST(LightMap, AFrameWiderThanTheBudgetHoldsRendersWithinItAndTellsItOnce) {
    const std::vector<Solid> solids = {{true, {0, 0, 20}, {200, 200, 1}, 0xB0B0B0},
                                       {false, {0, 0, 15}, {2, 2, 2}, 0xC06040}};
    const std::vector<Light> lights = {{{30, 0, 0}}, {{-30, 0, 0}}};
    SceneGeometry geometry;
    shadow_scene::MakeGeometry(geometry, solids);
    constexpr std::int32_t Wide = 8192;
    const std::size_t ceiling = PrivateHeapBytesInUse() + LightMapBudgetBytes + (64u << 20);
    PrivateHeapSetCeiling(ceiling);
    ShadowFrame frame(geometry, Wide, 8, lights, Vec3{0, 0, 18}, 12.0, true, 1.25);
    if (frame.ok) frame.render.RenderFrame(FrameRequest::Whole());
    PrivateHeapSetCeiling(0);
    ASSERT_TRUE(frame.ok);
    QRender& render = frame.render;
    EXPECT_EQ(render.LightMapSide(), 3000);
    EXPECT_EQ(TakeLightMapBudgetNotice(render),
              "light maps of 10240 x 10240 cells (shadow density 1.25 on a frame 8192 pixels "
              "wide) for 2 shadow lights would pass the light-map budget of 704 MiB; they are "
              "cast at 3000 x 3000 cells (density 0.366)");
    EXPECT_FALSE(TakeLightMapBudgetNotice(render).has_value());

    // Along the middle row, each light's bit says what the ray from the wall to the light
    // meets, away from the shadows' edges.
    constexpr std::int32_t Row = 4;
    const auto rayLit = [&](std::int32_t x, std::int32_t light) -> std::optional<bool> {
        double depth = 0.0;
        const std::uint32_t word = render.QueryPixel(x, Row, nullptr, &depth, 0, nullptr);
        if (word == 0 || PixelPartIndex(word) != 0) return std::nullopt;
        const Vec3 ray = frame.Ray(x, Row);
        const Vec3 point{ray.x * depth, ray.y * depth, ray.z * depth};
        return !shadow_scene::IsBlocked(solids, point,
                                        lights[static_cast<std::size_t>(light)].position);
    };
    std::int32_t shadowed = 0, lit = 0;
    for (std::int32_t light = 0; light < 2; ++light) {
        for (std::int32_t x = 4; x < Wide - 4; ++x) {
            const std::optional<bool> expected = rayLit(x, light);
            if (!expected || rayLit(x - 4, light) != expected || rayLit(x + 4, light) != expected) {
                continue;
            }
            std::uint32_t mask = 0;
            render.QueryPixel(x, Row, &mask, nullptr, 0, nullptr);
            ASSERT_EQ((mask & LightMaskLitBit(light)) != 0, *expected)
                << "light " << light << " at x " << x;
            ++(*expected ? lit : shadowed);
        }
    }
    EXPECT_GT(shadowed, 20);
    EXPECT_GT(lit, 1000);
}

TEST(LightMap, FrustumSlopesTouchTheSphere) {
    struct Case {
        double a, b, r;
        bool isNarrow;
    };
    const Case cases[] = {{10, 0, 1, true},
                          {10, 3, 2, true},
                          {5, -4, 1.5, true},
                          {1, 0, 2, false},
                          {1, 0.5, 0.9, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b) + " " + std::to_string(c.r));
        double upper = 0, lower = 0;
        ASSERT_EQ(LightFrustumSlopes(c.a, c.b, c.r, upper, lower), c.isNarrow);
        if (!c.isNarrow) {
            EXPECT_DOUBLE_EQ(upper, (c.r - c.b) / c.a);
            EXPECT_DOUBLE_EQ(lower, -(c.b + c.r) / c.a);
            continue;
        }
        // Each slope's line through the light (the origin) lies at distance r from the centre
        // (a, -b) in the plane of the axis: |slope a + b| / sqrt(1 + slope^2) = r.
        for (const double slope : {upper, lower}) {
            EXPECT_NEAR(std::fabs(slope * c.a + c.b) / std::sqrt(1 + slope * slope), c.r, 1e-12);
        }
        EXPECT_GT(upper, lower);
    }
}

// A sphere over a receiving box face, lit by one light, with the face the test expects.
struct SphereOverPlane {
    const char* what;
    Solid receiver;  // a box; its face towards the light receives the shadow
    Solid sphere;
    Vec3 light;
    std::int32_t axisCode;
};

const SphereOverPlane Scenes[] = {
    {"z-: wall behind",
     {true, {0, 0, 16}, {20, 20, 0.5}},
     {false, {0.5, 0.3, 11}, {1, 0, 0}},
     {1.5, -0.5, 4},
     0},
    {"z+: light behind the sphere",
     {true, {0, 2.5, 10}, {20, 0.5, 20}},
     {false, {0, 1.2, 10}, {0.5, 0, 0}},
     {0.5, -0.5, 18},
     1},
    {"x-: wall at the right",
     {true, {3.5, 0, 12}, {0.5, 20, 20}},
     {false, {1.7, 0, 12}, {1.0, 0, 0}},
     {-4, 0.5, 11},
     2},
    {"x+: wall at the left",
     {true, {-3.5, 0, 12}, {0.5, 20, 20}},
     {false, {-1.7, 0, 12}, {1.0, 0, 0}},
     {4, 0.5, 11},
     3},
    {"y-: floor",
     {true, {0, 3.5, 7}, {20, 0.5, 20}},
     {false, {0.3, 2, 7}, {0.8, 0, 0}},
     {0.8, -3, 6.5},
     4},
    {"y+: ceiling",
     {true, {0, -3.5, 7}, {20, 0.5, 20}},
     {false, {0.3, -2, 7}, {0.8, 0, 0}},
     {0.8, 3, 6.5},
     5},
    {"off-axis over the floor",
     {true, {0, 3.5, 7}, {20, 0.5, 20}},
     {false, {0.3, 2, 7}, {0.8, 0, 0}},
     {-3, -2, 2.5},
     0},
};

// Every scene with one and with two samples per pixel.
std::vector<std::pair<SphereOverPlane, std::int32_t>> ScenesAndSamples() {
    std::vector<std::pair<SphereOverPlane, std::int32_t>> all;
    for (const std::int32_t samples : {1, 2}) {
        for (const SphereOverPlane& s : Scenes) all.emplace_back(s, samples);
    }
    return all;
}

// The scene's geometry, built first so that the frame can load its parts.
struct SceneParts {
    explicit SceneParts(const SphereOverPlane& s) : solids{s.receiver, s.sphere} {
        shadow_scene::MakeGeometry(geometry, solids);
    }
    std::vector<Solid> solids;
    SceneGeometry geometry;
};

// Renders the scene whole, with the given samples per pixel, and hands back the frame.
struct RenderedScene : SceneParts {
    RenderedScene(const SphereOverPlane& s, std::int32_t samples)
        : SceneParts(s), frame(geometry, Width, Height, {Light{s.light}}, s.sphere.centre, 6.0) {
        frame.ok = frame.ok && frame.render.SetSamplesPerPixel(samples) == RenderSizeOk;
        frame.render.RenderFrame(FrameRequest::Whole());
    }
    ShadowFrame frame;
};

// For each pixel: 1 lit, 0 shadowed, -1 not a receiver pixel (or facing away).
using StateMap = std::vector<int>;

// Pixels whose 3x3 neighbourhood (everything within 1.5 px) holds another state.
std::vector<bool> Band(const StateMap& states) {
    std::vector<bool> band(states.size(), false);
    for (std::int32_t y = 0; y < Height; ++y) {
        for (std::int32_t x = 0; x < Width; ++x) {
            const int s = states[static_cast<std::size_t>(y * Width + x)];
            for (std::int32_t dy = -1; dy <= 1; ++dy) {
                for (std::int32_t dx = -1; dx <= 1; ++dx) {
                    const std::int32_t nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= Width || ny >= Height) continue;
                    if (states[static_cast<std::size_t>(ny * Width + nx)] != s) {
                        band[static_cast<std::size_t>(y * Width + x)] = true;
                    }
                }
            }
        }
    }
    return band;
}

TEST(LightMap, SphereOverPlaneCastsTheAnalyticShadowOnEveryFace) {
    for (const auto& [scene, samples] : ScenesAndSamples()) {
        SCOPED_TRACE(std::string(scene.what) + ", samples " + std::to_string(samples));
        RenderedScene rendered(scene, samples);
        QRender& render = rendered.frame.render;
        ASSERT_TRUE(rendered.frame.ok);
        EXPECT_EQ(render.LightSlot(0).shadow.view.axisCode, scene.axisCode);

        // The analytic shadow: where the camera ray meets the receiving face, the segment to
        // the light passes within the sphere's radius of its centre.
        const Solid& box = scene.receiver;
        const Solid& ball = scene.sphere;
        StateMap analytic(static_cast<std::size_t>(Width * Height), -1);
        StateMap rendered01(static_cast<std::size_t>(Width * Height), -1);
        for (std::int32_t y = 0; y < Height; ++y) {
            for (std::int32_t x = 0; x < Width; ++x) {
                const Vec3 ray = rendered.frame.Ray(x, y);
                if (shadow_scene::SegmentEntry(ball, Vec3{},
                                               Vec3{ray.x * 100, ray.y * 100, ray.z * 100}) < 1.0) {
                    continue;  // the sphere hides the receiver
                }
                const double t = shadow_scene::SegmentEntry(
                    box, Vec3{}, Vec3{ray.x * 100, ray.y * 100, ray.z * 100});
                if (t >= 1.0) continue;
                const Vec3 p{ray.x * 100 * t, ray.y * 100 * t, ray.z * 100 * t};
                const std::size_t at = static_cast<std::size_t>(y * Width + x);
                analytic[at] = shadow_scene::SegmentEntry(ball, p, scene.light) < 1.0 ? 0 : 1;
                std::uint32_t mask = 0;
                const std::uint32_t word = render.QueryPixel(x, y, &mask, nullptr, 0, nullptr);
                if (PixelPartIndex(word) != 0 || (mask & 0x8000u) == 0) {
                    analytic[at] = -1;  // not the receiver, or its face turns from the light
                    continue;
                }
                rendered01[at] = (mask & 0x80000000u) != 0 ? 1 : 0;
            }
        }
        const std::vector<bool> band = Band(analytic);
        std::int32_t shadowed = 0, lit = 0;
        for (std::int32_t y = 0; y < Height; ++y) {
            for (std::int32_t x = 0; x < Width; ++x) {
                const std::size_t at = static_cast<std::size_t>(y * Width + x);
                if (band[at] || analytic[at] < 0) continue;
                ASSERT_EQ(rendered01[at], analytic[at]) << "at (" << x << ", " << y << ")";
                ++(analytic[at] == 0 ? shadowed : lit);
            }
        }
        EXPECT_GT(shadowed, 30);
        EXPECT_GT(lit, 1000);
    }
}

TEST(LightMap, SteppedCellsAreTheProjectedOnes) {
    // Each covered pixel's stepped block against the point's projection in doubles, along
    // whole rows (the chunks of the shadow pass), on every face.
    for (const SphereOverPlane& scene : Scenes) {
        SCOPED_TRACE(scene.what);
        RenderedScene rendered(scene, 1);
        const QRender& render = rendered.frame.render;
        const RenderLightSlot& slot = render.LightSlot(0);
        const RenderLevel& level = render.Level();
        ShadowStepping stepping = SetupShadowStepping(render, 0);
        ASSERT_TRUE(stepping.isStepped);
        std::int32_t compared = 0;
        for (std::int32_t y = 0; y < Height; ++y) {
            StartShadowChunk(stepping, 0.5 - level.centreX, y + 0.5 - level.centreY);
            for (std::int32_t x = 0; x < Width; ++x) {
                const SampleCell& cell =
                    render.SampleBuffer(0)[static_cast<std::size_t>((y + 1) * (Width + 2) + x + 1)];
                std::int32_t column = -1, row = -1;
                const bool isOnMap = StepShadowCell(stepping, cell.depth, column, row);
                if (cell.depth <= 0) continue;
                const double z = level.focal * render.castState.depthScale / cell.depth;
                const Vec3 p{(x - level.centreX + 0.5) / level.focal * z - slot.source.position.x,
                             (y - level.centreY + 0.5) / level.focal * z - slot.source.position.y,
                             z - slot.source.position.z};
                const auto& r = slot.shadow.view.lightFromView;
                const double lx = r[0] * p.x + r[1] * p.y + r[2] * p.z;
                const double ly = r[3] * p.x + r[4] * p.y + r[5] * p.z;
                const double lz = r[6] * p.x + r[7] * p.y + r[8] * p.z;
                if (!(lz > 0.0)) {  // behind the face: lit without a cell
                    ASSERT_FALSE(isOnMap) << x << ", " << y;
                    continue;
                }
                const double u = slot.shadow.view.scale * lx / lz + slot.shadow.view.u - 0.5;
                const double v = slot.shadow.view.scale * ly / lz + slot.shadow.view.v - 0.5;
                // Points within a thousandth of a cell of a cell border may go either way.
                const auto isNearBorder = [](double c) {
                    return std::fabs(c - std::round(c)) < 1e-3;
                };
                if (isNearBorder(u) || isNearBorder(v)) continue;
                const double last = render.LightMapSide() - 1;
                ASSERT_EQ(isOnMap, u >= 0 && v >= 0 && u < last && v < last) << x << ", " << y;
                if (!isOnMap) continue;
                ASSERT_EQ(column, static_cast<std::int32_t>(std::floor(u))) << x << ", " << y;
                ASSERT_EQ(row, static_cast<std::int32_t>(std::floor(v))) << x << ", " << y;
                ++compared;
            }
        }
        EXPECT_GT(compared, 3000);
    }
}

// For each pixel whose surface (of part, or any part when part is negative) faces light i:
// rays gets 0 or 1 as the shadow rays find it blocked or not, test the light bit the frame
// gave it; every other pixel gets -2 - its id in rays (edges between surfaces count as a
// state of their own) and -1 in test.
void ShadowStates(const ShadowFrame& frame, const std::vector<Solid>& solids, const Vec3& light,
                  std::int32_t i, std::int32_t part, StateMap& rays, StateMap& test) {
    rays.assign(static_cast<std::size_t>(Width * Height), -1);
    test.assign(static_cast<std::size_t>(Width * Height), -1);
    for (std::int32_t y = 0; y < Height; ++y) {
        for (std::int32_t x = 0; x < Width; ++x) {
            std::uint32_t mask = 0;
            double depth = 0;
            const std::uint32_t word = frame.render.QueryPixel(x, y, &mask, &depth, 0, nullptr);
            const std::size_t at = static_cast<std::size_t>(y * Width + x);
            rays[at] = -2 - static_cast<int>(word & PixelIdMask);
            if ((word & PixelIdMask) == 0 || (mask & LightMaskFacingBit(i)) == 0) continue;
            if (part >= 0 && PixelPartIndex(word) != part) continue;
            const Vec3 ray = frame.Ray(x, y);
            const Vec3 p{ray.x * depth, ray.y * depth, depth};
            rays[at] = shadow_scene::IsBlocked(solids, p, light) ? 0 : 1;
            test[at] = (mask & LightMaskLitBit(i)) != 0 ? 1 : 0;
        }
    }
}

TEST(LightMap, ARodThinnerThanTheMapCellsCastsItsWholeShadow) {
    // A light map of 10 cells a side over a wall and a rod 0.2 thick, under half a cell as
    // the light sees it: cell centres pass beside it, yet its shadow, about seven pixels
    // wide, agrees with the shadow rays away from its edges wherever the rod lies.
    for (const double offset : {0.0, 0.1, 0.2}) {
        SCOPED_TRACE(offset);
        const std::vector<Solid> solids = shadow_scene::WallAndRod(0.1 + offset);
        SceneGeometry geometry;
        shadow_scene::MakeGeometry(geometry, solids);
        // The radius a little over the rod's half diagonal.
        shadow_scene::SetRodSkeleton(geometry, 1, solids[1], 0.15);
        const Vec3 light{0.3, -0.2, 4};
        ShadowFrame frame(geometry, Width, Height, {{light}}, Vec3{0, 0, 12}, 3.0, true, 0.0625);
        ASSERT_TRUE(frame.ok);
        frame.render.frameSettings.focalScale = 0.3;
        ASSERT_EQ(frame.render.SetSamplesPerPixel(2), RenderSizeOk);
        frame.render.edges.isRefined = true;
        frame.render.RenderFrame(FrameRequest::Whole());
        ASSERT_EQ(frame.render.LightMapSide(), 10);
        ASSERT_FALSE(frame.render.LightSlot(0).shadow.working.smallParts.markedCells.empty());
        StateMap rays, test;
        ShadowStates(frame, solids, light, 0, 0, rays, test);
        const std::vector<bool> band = Band(rays);
        std::int32_t shadowed = 0;
        for (std::size_t at = 0; at < rays.size(); ++at) {
            if (band[at] || rays[at] < 0) continue;
            ASSERT_EQ(test[at], rays[at]) << "at (" << at % Width << ", " << at / Width << ")";
            if (rays[at] == 0) ++shadowed;
        }
        EXPECT_GT(shadowed, 60);
    }
}

// Compares test with rays on the pixels away from the rays' state changes: the number of
// shadowed pixels compared, or -1 at the first difference, which fails the test.
std::int32_t ShadowedAwayFromEdges(const StateMap& rays, const StateMap& test) {
    const std::vector<bool> band = Band(rays);
    std::int32_t shadowed = 0;
    for (std::size_t at = 0; at < rays.size(); ++at) {
        if (band[at] || rays[at] < 0) continue;
        if (test[at] != rays[at]) {
            ADD_FAILURE() << "shadow test " << test[at] << " against rays " << rays[at] << " at ("
                          << at % Width << ", " << at / Width << ")";
            return -1;
        }
        if (rays[at] == 0) ++shadowed;
    }
    return shadowed;
}

// The thin-rod scenes' frame: two samples with the pixel pass, rendered whole without part
// hidden and kept as the background.
testing::AssertionResult KeepThinPartBackground(SceneGeometry& geometry, ShadowFrame& frame,
                                                std::int32_t hidden) {
    QRender& render = frame.render;
    render.frameSettings.focalScale = 0.3;
    if (render.SetSamplesPerPixel(2) != RenderSizeOk) {
        return testing::AssertionFailure() << "no two samples";
    }
    render.edges.isRefined = true;
    geometry.Part(hidden)->look.visible = 0;
    render.RenderFrame(FrameRequest::Whole());
    const bool isKept = render.AllocAuxBuffers() == 0;
    geometry.Part(hidden)->look.visible = 1;
    if (!isKept) return testing::AssertionFailure() << "no backups";
    return testing::AssertionSuccess();
}

TEST(LightMap, AComplementRenderProbesTheThinPartsOfTheBackground) {
    // The thin rod stands in the background; a sphere between the light and the rod joins it
    // with a complement render, which tests the backup's pixels around the sphere's shadow
    // again against backup A: the rod's shadow there stays as the shadow rays say.
    const std::vector<Solid> solids = shadow_scene::WallRodAndBall();
    SceneGeometry geometry;
    const Vec3& light = shadow_scene::RodLight;
    auto rodFrame = shadow_scene::MakeRodFrame(geometry, solids, Width, Height);
    ShadowFrame& frame = *rodFrame;
    ASSERT_TRUE(frame.ok);
    QRender& render = frame.render;
    ASSERT_TRUE(shadow_scene::RenderThenJoinPart2(frame, geometry));
    StateMap rays(static_cast<std::size_t>(Width * Height), -1), test = rays;
    for (std::int32_t y = 0; y < Height; ++y) {
        for (std::int32_t x = 0; x < Width; ++x) {
            std::uint32_t mask = 0;
            double depth = 0;
            const std::uint32_t word = render.QueryPixel(x, y, &mask, &depth, 1, nullptr);
            const std::size_t at = static_cast<std::size_t>(y * Width + x);
            rays[at] = -2 - static_cast<int>(word & PixelIdMask);
            if (PixelPartIndex(word) != 0 || (mask & 0x8000u) == 0) continue;
            const Vec3 ray = frame.Ray(x, y);
            rays[at] =
                shadow_scene::IsBlocked(solids, Vec3{ray.x * depth, ray.y * depth, depth}, light)
                    ? 0
                    : 1;
            test[at] = (mask & 0x80000000u) != 0 ? 1 : 0;
        }
    }
    EXPECT_GT(ShadowedAwayFromEdges(rays, test), 100);
}

// The cells whose chains list part.
std::int32_t CellsListing(const SmallPartChains& chains, std::int32_t part) {
    std::int32_t count = 0;
    for (const std::int32_t head : chains.heads) {
        std::int32_t at = head;
        for (std::size_t k = 0; at >= 0 && static_cast<std::size_t>(at) < chains.entries.size() &&
                                k < chains.entries.size();
             ++k) {
            const SmallPartChainEntry& entry = chains.entries[static_cast<std::size_t>(at)];
            if (entry.partPlusOne == part + 1) {
                ++count;
                break;
            }
            at = entry.next;
        }
    }
    return count;
}

TEST(LightMap, TheFirstSetTakesTheSecondSetsThinPartsOnlyWhereItTakesItsCells) {
    // Two thin rods before a wall, the lower one in the scene's list: the first backup set is
    // drawn without it, the second keeps it. A sphere by the upper rod joins the background
    // through the second set; the first set takes the second's map cells around the sphere
    // with their thin parts, and still lists the lower rod, far from there, nowhere.
    std::vector<Solid> solids = shadow_scene::WallAndRod(0.1);
    solids.push_back(Solid{true, {0, 2.0, 10}, {1.5, 0.1, 0.1}});
    solids.push_back(Solid{false, {0.72, -0.02, 7.6}, {0.3, 0, 0}});
    SceneGeometry geometry;
    shadow_scene::MakeGeometry(geometry, solids);
    shadow_scene::SetRodSkeleton(geometry, 1, solids[1], 0.15);
    shadow_scene::SetRodSkeleton(geometry, 2, solids[2], 0.15);
    geometry.renderList = PrivateAllocBlock<std::int32_t>(2);
    geometry.renderList.get()[0] = 1;
    geometry.renderList.get()[1] = 2;
    const Vec3 light{0.3, -0.2, 4};
    ShadowFrame frame(geometry, Width, Height, {{light}}, Vec3{0, 0, 12}, 3.0, true, 0.1);
    ASSERT_TRUE(frame.ok);
    QRender& render = frame.render;
    ASSERT_TRUE(KeepThinPartBackground(geometry, frame, 3));
    const RenderLightSlot& slot = render.LightSlot(0);
    ASSERT_EQ(CellsListing(slot.shadow.backupA.smallParts, 2), 0);
    ASSERT_GT(CellsListing(slot.shadow.backupB.smallParts, 2), 3);
    const std::int32_t upperRod = CellsListing(slot.shadow.backupA.smallParts, 1);
    ASSERT_GT(upperRod, 3);
    const std::vector<std::int32_t> none{0}, sphere{1, 3};
    render.RenderFrame(FrameRequest::Complement(none.data(), sphere.data()));
    EXPECT_EQ(CellsListing(slot.shadow.backupA.smallParts, 2), 0);
    EXPECT_EQ(CellsListing(slot.shadow.backupA.smallParts, 1), upperRod);
    EXPECT_EQ(CellsListing(slot.shadow.backupB.smallParts, 1), upperRod);
    EXPECT_GT(CellsListing(slot.shadow.backupB.smallParts, 2), 3);
}

TEST(LightMap, PartsSeenBehindTheTwoSamplesShadowTheGapsBetweenThem) {
    // A wall, a plate before it, and over the plate two grids of rods, each rod half a cell
    // wide: at every cell centre of the grids the light meets a rod of each grid first, the
    // plate third and the wall fourth, while between the centres it passes the rods and meets
    // the plate alone. The wall behind those gaps lies in the plate's shadow, as the shadow
    // rays say, only when the shadow test probes the ids behind the cells' two samples.
    std::vector<Solid> solids{{true, {0, 0, 16}, {20, 20, 0.5}},
                              {true, {0, 0, 8}, {1.3, 1.3, 0.03}}};
    const std::int32_t rodCount = 8;
    for (std::int32_t i = 0; i < rodCount; ++i) {
        solids.push_back(Solid{true, {30.0 + i, 0, 30}, {0.1, 0.1, 0.1}});
    }
    SceneGeometry geometry;
    shadow_scene::MakeGeometry(geometry, solids);
    const Vec3 light{3, 0, 2};
    ShadowFrame frame(geometry, Width, Height, {{light}}, solids[1].centre, 1.9, true, 0.1125);
    ASSERT_TRUE(frame.ok);
    ASSERT_EQ(frame.render.SetSamplesPerPixel(2), RenderSizeOk);
    frame.render.RenderFrame(FrameRequest::Whole());
    const RenderLightSlot& slot = frame.render.LightSlot(0);
    ASSERT_EQ(slot.shadow.view.axisCode, 0);
    // The plate's cells, and the grids laid over its middle: rods over rows (k, k + 1) for
    // k = k0 and k0 + 3 leave gaps at rows k0 + 1 and k0 + 4, likewise the columns.
    const double plateDepth = solids[1].centre.z - light.z;
    const double plateLow =
        (solids[1].centre.x - 1.3 - light.x) / plateDepth * slot.shadow.view.scale +
        slot.shadow.view.u;
    const double plateHigh =
        (solids[1].centre.x + 1.3 - light.x) / plateDepth * slot.shadow.view.scale +
        slot.shadow.view.u;
    const double plateTop =
        (solids[1].centre.y - 1.3 - light.y) / plateDepth * slot.shadow.view.scale +
        slot.shadow.view.v;
    const auto j0 = static_cast<std::int32_t>(std::floor((plateLow + plateHigh) / 2)) - 3;
    const auto k0 =
        static_cast<std::int32_t>(std::floor(plateTop + (plateHigh - plateLow) / 2)) - 3;
    ASSERT_GT(plateHigh - plateLow, 8.0);
    ASSERT_GE(j0, 1);
    ASSERT_GE(k0, 1);
    std::int32_t rod = 2;
    for (const std::int32_t step : {0, 3}) {
        for (const double first : {0.2, 1.3}) {
            solids[static_cast<std::size_t>(rod++)] = BoxOverCells(
                slot, j0, j0 + 6, k0 + step + first, k0 + step + first + 0.5, 5.0, 0.02);
            solids[static_cast<std::size_t>(rod++)] = BoxOverCells(
                slot, j0 + step + first, j0 + step + first + 0.5, k0, k0 + 6, 5.4, 0.02);
        }
    }
    for (std::int32_t i = 2; i < rod; ++i) {
        shadow_scene::PlaceSolid(geometry, i, solids[static_cast<std::size_t>(i)]);
    }
    frame.render.RenderFrame(FrameRequest::Whole());
    ASSERT_EQ(slot.shadow.view.axisCode, 0);
    StateMap rays, test;
    ShadowStates(frame, solids, light, 0, 0, rays, test);
    const std::vector<bool> band = Band(rays);
    // Wall pixels in the gaps' shadow: blocked by the plate and by no rod.
    const std::vector<Solid> rods(solids.begin() + 2, solids.end());
    std::int32_t gaps = 0;
    for (std::size_t at = 0; at < rays.size(); ++at) {
        if (band[at] || rays[at] < 0) continue;
        ASSERT_EQ(test[at], rays[at]) << "at (" << at % Width << ", " << at / Width << ")";
        if (rays[at] != 0) continue;
        std::uint32_t mask = 0;
        double depth = 0;
        const auto x = static_cast<std::int32_t>(at % Width);
        const auto y = static_cast<std::int32_t>(at / Width);
        frame.render.QueryPixel(x, y, &mask, &depth, 0, nullptr);
        const Vec3 ray = frame.Ray(x, y);
        if (!shadow_scene::IsBlocked(rods, Vec3{ray.x * depth, ray.y * depth, depth}, light)) {
            ++gaps;
        }
    }
    EXPECT_GT(gaps, 12);
}

TEST(LightMap, ShadowRaysAgreeWithTheShadowTestAwayFromEdges) {
    // Every scene, and one with a second sphere and two lights.
    std::vector<std::pair<std::vector<Solid>, std::vector<Light>>> scenes;
    for (const SphereOverPlane& s : Scenes) scenes.push_back({{s.receiver, s.sphere}, {{s.light}}});
    scenes.push_back({{{true, {0, 3.5, 7}, {20, 0.5, 20}},
                       {false, {0.3, 2, 7}, {0.8, 0, 0}},
                       {true, {-1.5, 2.2, 6}, {0.4, 0.4, 0.4}}},
                      {{{0.8, -3, 6.5}}, {{-3, -2, 2.5}}}});
    for (std::size_t n = 0; n < 2 * scenes.size(); ++n) {
        const std::int32_t samples = n < scenes.size() ? 1 : 2;
        SCOPED_TRACE(std::to_string(n % scenes.size()) + ", samples " + std::to_string(samples));
        const auto& [solids, lights] = scenes[n % scenes.size()];
        SceneGeometry geometry;
        shadow_scene::MakeGeometry(geometry, solids);
        ShadowFrame frame(geometry, Width, Height, lights, solids[1].centre, 6.0);
        ASSERT_TRUE(frame.ok);
        ASSERT_EQ(frame.render.SetSamplesPerPixel(samples), RenderSizeOk);
        frame.render.RenderFrame(FrameRequest::Whole());
        for (std::size_t i = 0; i < lights.size(); ++i) {
            SCOPED_TRACE(i);
            StateMap rays, test;
            ShadowStates(frame, solids, lights[i].position, static_cast<std::int32_t>(i), -1, rays,
                         test);
            const std::vector<bool> band = Band(rays);
            std::int32_t compared = 0, shadowed = 0;
            for (std::size_t at = 0; at < rays.size(); ++at) {
                if (band[at] || rays[at] < 0) continue;
                ASSERT_EQ(test[at], rays[at]) << "at (" << at % Width << ", " << at / Width << ")";
                ++compared;
                if (rays[at] == 0) ++shadowed;
            }
            EXPECT_GT(compared, 1000);
            EXPECT_GT(shadowed, 30);
        }
    }
}

// Renders solids under lights about centre (focal scale 0.5, maps of mapScale, samples a
// pixel) and passes each light's shadow states of part's pixels (every part's where part is -1)
// to checked.
template <typename Checked>
void CheckEachLightsStates(const std::vector<Solid>& solids, const std::vector<Light>& lights,
                           const Vec3& centre, double mapScale, std::int32_t samples,
                           std::int32_t part, const Checked& checked) {
    SceneGeometry geometry;
    shadow_scene::MakeGeometry(geometry, solids);
    ShadowFrame frame(geometry, Width, Height, lights, centre, 3.0, true, mapScale);
    ASSERT_TRUE(frame.ok);
    frame.render.frameSettings.focalScale = 0.5;
    ASSERT_EQ(frame.render.SetSamplesPerPixel(samples), RenderSizeOk);
    frame.render.RenderFrame(FrameRequest::Whole());
    for (std::size_t i = 0; i < lights.size(); ++i) {
        SCOPED_TRACE(i);
        StateMap rays, test;
        ShadowStates(frame, solids, lights[i].position, static_cast<std::int32_t>(i), part, rays,
                     test);
        checked(rays, test);
    }
}

TEST(LightMap, APostShadowsLedgesBesideItsNearEndShallowerThanItsCentre) {
    // A tall post along the lights' view and a ledge beside its near end on either side, each
    // lit past the post's top by a light on the other side: the ledges' shadowed points lie
    // nearer the light than the post's centre, and the post's top nearer than the ledges. On
    // maps of coarse cells, whose blocks are probed, the shadow tests pass by a part only where
    // all of it lies behind the point, and agree with the shadow rays away from edges, with one
    // sample and two.
    const std::vector<Solid> solids{{true, {0, 0.8, 7}, {0.3, 1.5, 0.6}},
                                    {true, {0.8, 0, 7}, {0.45, 0.2, 0.8}},
                                    {true, {-0.8, 0, 7}, {0.45, 0.2, 0.8}}};
    const std::vector<Light> lights{{{-6, -11.2, 7}}, {{6, -11.2, 7.2}}};
    for (const std::int32_t samples : {1, 2}) {
        SCOPED_TRACE(samples);
        CheckEachLightsStates(solids, lights, Vec3{0, 0.3, 7}, 0.0625, samples, -1,
                              [](const StateMap& rays, const StateMap& test) {
                                  EXPECT_GT(ShadowedAwayFromEdges(rays, test), 30);
                              });
    }
}

TEST(LightMap, BallsShadowedByBallsAnswerAsTheRays) {
    // Two small balls between two lights and a large ball before a wall: the large ball's points
    // in their shadows are tested against blocks that show a small ball and the large one, whose
    // own probe the tests leave until another part's hit may be the answer. On fine maps and on
    // coarse ones, whose blocks are probed at most points, with one sample and two, the large
    // ball's points answer as the shadow rays away from edges, lit and shadowed.
    const std::vector<Solid> solids{{true, {0, 0, 10}, {20, 20, 0.5}},
                                    {false, {0, 0, 7}, {0.9, 0, 0}},
                                    {false, {0.45, -0.5, 5.6}, {0.3, 0, 0}},
                                    {false, {-0.5, 0.4, 5.7}, {0.35, 0, 0}}};
    const std::vector<Light> lights{{{1.2, -1.8, 1.5}}, {{-1.6, 1.2, 2.0}}};
    for (const double mapScale : {1.0, 0.25}) {
        for (const std::int32_t samples : {1, 2}) {
            SCOPED_TRACE(mapScale);
            SCOPED_TRACE(samples);
            CheckEachLightsStates(solids, lights, Vec3{0, 0, 7}, mapScale, samples, 1,
                                  [](const StateMap& rays, const StateMap& test) {
                                      std::int32_t lit = 0;
                                      for (const int state : rays) lit += state == 1 ? 1 : 0;
                                      EXPECT_GT(ShadowedAwayFromEdges(rays, test), 100);
                                      EXPECT_GT(lit, 100);
                                  });
        }
    }
}

// An offset within a pixel, in [-0.5, 0.5), drawn from random.
// Each light's bits on every pixel that faces it against the shadow rays, away from shadow edges:
// more than 200 shadowed pixels each, and no pixel that differs.
void ExpectEveryLightAsTheRaysSay(const ShadowFrame& frame, const std::vector<Solid>& solids,
                                  const std::vector<Light>& lights) {
    for (std::size_t i = 0; i < lights.size(); ++i) {
        SCOPED_TRACE(i);
        StateMap rays, test;
        ShadowStates(frame, solids, lights[i].position, static_cast<std::int32_t>(i), -1, rays,
                     test);
        EXPECT_GT(ShadowedAwayFromEdges(rays, test), 200);
    }
}

TEST(LightMap, PartsSmallerThanTheCellsShadowAsTheRaysSayOnEveryMapScale) {
    // Balls of radius 0.15 to 0.22 over a ball of 0.6 before the wall, under two lights, on
    // maps from ten cells a side (each cell wider than the small balls as the light sees them,
    // so that they pass between the cells' centres, unseen by the cast) to the default's, and
    // on a default map over a shadow radius wide enough to make its cells as coarse: the light
    // bits agree with the shadow rays away from shadow edges. With smooth edges (two samples,
    // the pixel pass on), and with one sample (the modeller's view), the pixel pass on or off.
    // One sample keeps the nearest hit of a cell alone: on maps of 11 and 13 cells a side the
    // small balls hide the large one at every centre of a block that its shadow crosses, and
    // the cells keep it behind the small balls among their further ids, for the block to probe.
    struct Coverage {
        double mapScale;
        double radius;  // the shadow radius the maps cover, about (0, 0, 12)
    };
    struct Sampling {
        std::int32_t samples;
        bool isRefined;
    };
    const Coverage coverages[] = {{0.0625, 3.0}, {0.07, 3.0}, {0.08, 3.0}, {0.1, 3.0},
                                  {0.25, 3.0},   {1.0, 3.0},  {1.0, 80.0}};
    const std::vector<Light> lights{{{0.3, -0.2, 4}}, {{-1.6, 0.4, 5}}};
    for (const Sampling sampling : {Sampling{2, true}, Sampling{1, true}, Sampling{1, false}}) {
        for (const Coverage& coverage : coverages) {
            for (const double r : {0.15, 0.18, 0.22}) {
                SCOPED_TRACE(testing::Message()
                             << sampling.samples << " samples, pixel pass " << sampling.isRefined
                             << ", map scale " << coverage.mapScale << ", radius "
                             << coverage.radius << ", balls " << r);
                const std::vector<Solid> solids{{true, {0, 0, 16}, {20, 20, 0.5}},
                                                {false, {0, 0, 11}, {0.6, 0, 0}},
                                                {false, {0.3, -0.2, 9.4}, {r, 0, 0}},
                                                {false, {-0.35, 0.25, 9.6}, {r, 0, 0}},
                                                {false, {0.1, 0.45, 9.2}, {r * 0.8, 0, 0}}};
                SceneGeometry geometry;
                shadow_scene::MakeGeometry(geometry, solids);
                ShadowFrame frame(geometry, Width, Height, lights, Vec3{0, 0, 12}, coverage.radius,
                                  true, coverage.mapScale);
                ASSERT_TRUE(frame.ok);
                frame.render.frameSettings.focalScale = 0.3;
                ASSERT_EQ(frame.render.SetSamplesPerPixel(sampling.samples), RenderSizeOk);
                frame.render.edges.isRefined = sampling.isRefined;
                frame.render.RenderFrame(FrameRequest::Whole());
                ExpectEveryLightAsTheRaysSay(frame, solids, lights);
            }
        }
    }
}

TEST(LightMap, ALargerPartMovingBehindSmallerOnesShadowsAsTheRaysSayOnOneSampleMaps) {
    // The small balls over the large ball of the test above, on a one-sample map of 13 cells a
    // side, the pixel pass on and off. The frame is kept without the large ball, which then
    // moves in behind the small ones a tick at a time (its cells restored from the backups and
    // drawn over them), and again with a small ball moving before the large one: each tick's
    // light bits agree with the shadow rays away from shadow edges.
    const std::vector<Light> lights{{{0.3, -0.2, 4}}, {{-1.6, 0.4, 5}}};
    struct Round {
        std::int32_t mover;  // the part that moves
        Vec3 step;           // its move a tick
    };
    for (const bool isRefined : {true, false}) {
        for (const Round& round : {Round{1, {0.03, -0.02, 0}}, Round{3, {0.02, 0.02, 0}}}) {
            SCOPED_TRACE(testing::Message()
                         << "pixel pass " << isRefined << ", part " << round.mover << " moving");
            std::vector<Solid> solids{{true, {0, 0, 16}, {20, 20, 0.5}},
                                      {false, {-0.06, 0.04, 11}, {0.6, 0, 0}},
                                      {false, {0.3, -0.2, 9.4}, {0.18, 0, 0}},
                                      {false, {-0.35, 0.25, 9.6}, {0.18, 0, 0}},
                                      {false, {0.1, 0.45, 9.2}, {0.144, 0, 0}}};
            SceneGeometry geometry;
            shadow_scene::MakeGeometry(geometry, solids);
            ShadowFrame frame(geometry, Width, Height, lights, Vec3{0, 0, 12}, 3.0, true, 0.08);
            ASSERT_TRUE(frame.ok);
            QRender& render = frame.render;
            render.frameSettings.focalScale = 0.3;
            ASSERT_EQ(render.SetSamplesPerPixel(1), RenderSizeOk);
            render.edges.isRefined = isRefined;
            geometry.Part(round.mover)->look.visible = 0;
            render.RenderFrame(FrameRequest::Whole());
            ASSERT_EQ(render.AllocAuxBuffers(), 0);
            geometry.Part(round.mover)->look.visible = 1;
            const std::int32_t moving[] = {1, round.mover};
            Solid& mover = solids[static_cast<std::size_t>(round.mover)];
            for (std::int32_t tick = 0; tick < 4; ++tick) {
                SCOPED_TRACE(tick);
                mover.centre = Vec3Add(mover.centre, round.step);
                shadow_scene::PlaceSolid(geometry, round.mover, mover);
                render.RenderFrame(FrameRequest::Incremental(moving));
                ExpectEveryLightAsTheRaysSay(frame, solids, lights);
            }
        }
    }
}

}  // namespace
