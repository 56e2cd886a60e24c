// The shadow tests at points: hand-made maps read flat or probed, and the tests that keep their
// blocks' parts in the pixel pass's memo against tests without it.

#include "render/light_bits_at_point.h"

#include "core/lcg_random.h"
#include "render/edge_lines_internal.h"
#include "render/light_map.h"
#include "support/hand_light_map.h"
#include "support/shadow_scene.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using hand_light_map::HandMap;
using shadow_scene::ShadowFrame;
using shadow_scene::Solid;

constexpr std::int32_t Width = 160;
constexpr std::int32_t Height = 120;

TEST(LightBitsAtPoint, ShadowTestReadsFlatCellsAndProbesTheOthers) {
    const std::uint32_t sphereId = PixelIdOf(0, 0);
    const std::uint32_t wallId = PixelIdOf(7, 2);  // a part the light has no record of
    struct Case {
        const char* what;
        Vec3 point;
        std::uint32_t id;
        std::uint32_t cellId;  // written into every cell
        bool isLit;
        bool isCellRead;
    };
    const Case cases[] = {
        {"flat cell with the point's id",
         {0.01, 0.01, 20},
         wallId,
         wallId | LightMapFlat,
         true,
         true},
        {"flat cell with another id, no probe",
         {0.01, 0.01, 20},
         wallId,
         sphereId | LightMapFlat,
         false,
         true},
        {"boundary cell, the probe meets the sphere nearer",
         {0.01, 0.01, 20},
         wallId,
         sphereId,
         false,
         true},
        {"boundary cell, the point before the sphere",
         {0.01, 0.01, 5},
         wallId,
         sphereId,
         true,
         true},
        {"boundary cell, the probe hits the point's own surface",
         {0.0, 0.0, 9.0},
         sphereId,
         sphereId,
         true,
         true},
        {"last column", {7.0, 0.01, 20}, wallId, sphereId | LightMapFlat, true, false},
        {"last row", {0.01, 7.0, 20}, wallId, sphereId | LightMapFlat, true, false},
        {"left of the map", {-9.0, 0.01, 20}, wallId, sphereId | LightMapFlat, true, false},
        {"behind the light", {0.01, 0.01, -20}, wallId, sphereId | LightMapFlat, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandMap hand;
        for (std::int32_t row = 0; row < 8; ++row) {
            for (std::int32_t column = 0; column < 8; ++column) {
                hand.Cell(column, row) = LightMapCell{c.cellId, 1};
            }
        }
        std::int32_t cell = -2;
        EXPECT_EQ(IsLitByLight(hand.render, c.id, 0, false, c.point, cell), c.isLit);
        EXPECT_EQ(cell >= 0, c.isCellRead);
    }
}

TEST(LightBitsAtPoint, WithTwoSamplesTheShadowTestProbesThePartsBehind) {
    // The block shows a part the light has no record of first; the sphere behind it, in the
    // second plane, stands before the point: shadowed only when the second hits are probed.
    HandMap hand;
    ASSERT_EQ(hand.render.SetSamplesPerPixel(2), RenderSizeOk);
    LightMapCell* map = hand.render.LightSlot(0).shadow.working.map.get();
    for (std::int32_t i = 0; i < 64; ++i) {
        map[i] = LightMapCell{PixelIdOf(7, 2), 1000};
        map[64 + i] = LightMapCell{PixelIdOf(0, 0), 100};
    }
    std::int32_t cell = -1;
    EXPECT_FALSE(IsLitByLight(hand.render, PixelIdOf(7, 3), 0, false, Vec3{0.01, 0.01, 20}, cell));
    EXPECT_GE(cell, 0);
}

double JitterInPixel(std::uint32_t& random) {
    random = LcgNext(random);
    return static_cast<double>(random >> 8) / static_cast<double>(1u << 24) - 0.5;
}

// Whether a shadow test of light that read map cell (-1: none) probed parts: the cell was no flat
// one.
bool ProbedACell(const QRender& render, std::int32_t light, std::int32_t cell) {
    const LightMapCell* map = render.LightSlot(light).shadow.working.map.get();
    return cell >= 0 && (map[cell].id & LightMapFlat) == 0;
}

// Walks the frame's pixels that show a surface, row by row, each at a point jittered within
// its pixel (random: the draws' state), and tests the point against each of the first lights
// lights through memo and without it: both must give the same answer and cell, which it
// passes to counted(light, cell, isLit). Stops at the first that differ.
template <typename Counted>
void TestJitteredPointsThroughTheMemo(ShadowFrame& frame, std::int32_t lights,
                                      std::uint32_t& random, ShadowTestMemo& memo,
                                      const Counted& counted) {
    QRender& render = frame.render;
    for (std::int32_t y = 0; y < frame.height; ++y) {
        for (std::int32_t x = 0; x < frame.width; ++x) {
            double depth = 0;
            const PixelWord id = render.QueryPixel(x, y, nullptr, &depth, 0, nullptr);
            if ((id & PixelIdMask) == 0) continue;
            const Vec3 ray = frame.Ray(x, y);
            const double dx = JitterInPixel(random) / frame.Focal(),
                         dy = JitterInPixel(random) / frame.Focal();
            const Vec3 p{(ray.x + dx) * depth, (ray.y + dy) * depth, depth};
            for (std::int32_t light = 0; light < lights; ++light) {
                const Vec3& l = render.LightSlot(light).source.position;
                const Vec3 d{p.x - l.x, p.y - l.y, p.z - l.z};
                std::int32_t cell = -1, kept = -1;
                const bool isLit = IsLitByLight(render, id, light, false, d, cell);
                ASSERT_EQ(IsLitByLight(render, id, light, false, d, kept, &memo), isLit)
                    << "light " << light << " at (" << x << ", " << y << ")";
                ASSERT_EQ(kept, cell);
                counted(light, cell, isLit);
            }
        }
    }
}

TEST(LightBitsAtPoint, ShadowTestsKeepingTheBlocksPartsAnswerAsTestsWithout) {
    // The rods' scene (further ids behind the two samples, thin parts chained at the cells) and
    // a ball beside the thin rod, under two lights. Points walked row by row over the frame,
    // each jittered within its pixel, test both lights in turn through the pixel pass's memo,
    // so that most tests find their block kept and some find another; each answers as a test
    // without the memo, and so again after a part moves and the frame is cast again, and after
    // the first light moves above the rod, which then sees other planes of the boxes from
    // outside (its maps cast anew must leave nothing kept, the parts' probes included).
    std::vector<Solid> solids = shadow_scene::WallRodAndBall();
    SceneGeometry geometry;
    shadow_scene::MakeGeometry(geometry, solids);
    shadow_scene::SetRodSkeleton(geometry, 1, solids[1], 0.15);
    ShadowFrame frame(geometry, Width, Height, {{{0.3, -0.2, 4}}, {{-0.6, 0.4, 3}}}, Vec3{0, 0, 12},
                      3.0, true, 0.0625);
    ASSERT_TRUE(frame.ok);
    QRender& render = frame.render;
    render.frameSettings.focalScale = 0.3;
    ASSERT_EQ(render.SetSamplesPerPixel(2), RenderSizeOk);
    render.edges.isRefined = true;
    std::uint32_t random = 7;
    struct Round {
        double ballX;
        Vec3 firstLight;
    };
    for (const Round& round :
         {Round{0.72, {0.3, -0.2, 4}}, Round{0.55, {0.3, -0.2, 4}}, Round{0.55, {-0.2, 1.4, 4}}}) {
        SCOPED_TRACE(round.ballX);
        SCOPED_TRACE(round.firstLight.y);
        solids[2].centre.x = round.ballX;
        shadow_scene::PlaceSolid(geometry, 2, solids[2]);
        render.LightSlot(0).source.position = round.firstLight;
        render.RenderFrame(FrameRequest::Whole());
        ASSERT_FALSE(render.LightSlot(0).shadow.working.smallParts.markedCells.empty());
        ShadowTestMemo& memo = render.shadowState.shadowTests;
        std::int32_t probed = 0, gathered = 0, shadowed = 0;
        std::size_t lastCell[2] = {0, 0};
        TestJitteredPointsThroughTheMemo(
            frame, 2, random, memo, [&](std::int32_t light, std::int32_t cell, bool isLit) {
                const LightMapCell* map = render.LightSlot(light).shadow.working.map.get();
                if (cell >= 0 && (map[cell].id & LightMapFlat) == 0) {
                    ++probed;
                    // The block the test read: another than the last test's now and then.
                    const auto& blocks = memo.lights[static_cast<std::size_t>(light)];
                    const std::size_t now = blocks.blocks[blocks.last].cell;
                    if (now != lastCell[light]) ++gathered;
                    lastCell[light] = now;
                }
                if (!isLit) ++shadowed;
            });
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        EXPECT_GT(probed, 500);
        EXPECT_GT(gathered, 50);
        EXPECT_LT(gathered, probed / 2);
        EXPECT_GT(shadowed, 500);
    }
}

// A crowd of boxes before a wall, under two lights on either side of the view, its frame cast
// whole and the pixel pass's memo of shadow tests left empty.
struct BoxesBeforeAWall {
    static std::vector<Solid> Solids() {
        std::vector<Solid> solids{{true, {0, 0, 16}, {20, 20, 0.5}}};
        for (std::int32_t i = 0; i < 12; ++i) {
            const double x = -2.2 + 0.4 * (i % 12), y = -0.9 + 0.6 * (i % 4);
            solids.push_back(
                Solid{true,
                      {x, y, 11.0 + 0.5 * (i % 3)},
                      {0.12 + 0.03 * (i % 2), 0.1 + 0.04 * (i % 3), 0.15 + 0.1 * (i % 2)}});
        }
        return solids;
    }
    // The boxes' geometry, made before the frame that reads it.
    struct Scene {
        Scene() { shadow_scene::MakeGeometry(geometry, Solids()); }
        SceneGeometry geometry;
    };

    BoxesBeforeAWall() {
        if (!frame.ok) return;
        frame.render.frameSettings.focalScale = 0.3;
        frame.render.RenderFrame(FrameRequest::Whole());
        frame.render.shadowState.shadowTests.Forget();
    }

    Scene scene;
    ShadowFrame frame{scene.geometry, Width, Height, {{{2.5, -1.5, 5}}, {{-3, 2, 4}}},
                      Vec3{0, 0, 12}, 3.0,   true,   1.0};
};

// A crowd of boxes before a wall, under two lights on either side of the view: the memo keeps
// the boxes' planes for its tests, and every test through it answers as one without it (the
// boxes' own planes probed), whichever of a box's planes the light sees from outside. The
// points are jittered within their pixels, so that they fall about the boxes' edges.
TEST(LightBitsAtPoint, ShadowTestsOfBoxesThroughTheMemoAnswerAsTestsWithout) {
    BoxesBeforeAWall boxes;
    ShadowFrame& frame = boxes.frame;
    ASSERT_TRUE(frame.ok);
    QRender& render = frame.render;
    ShadowTestMemo& memo = render.shadowState.shadowTests;
    std::uint32_t random = 11;
    std::int32_t probed = 0, shadowed = 0;
    TestJitteredPointsThroughTheMemo(frame, 2, random, memo,
                                     [&](std::int32_t light, std::int32_t cell, bool isLit) {
                                         if (ProbedACell(render, light, cell)) ++probed;
                                         if (!isLit) ++shadowed;
                                     });
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    EXPECT_GT(probed, 1000);
    EXPECT_GT(shadowed, 1000);
}

TEST(LightBitsAtPoint, ABoxsPointsOnItsLitFacesAnswerAsTheTestThatProbesTheBox) {
    // The boxes before a wall: points on the surfaces seen, jittered within their pixels and
    // probed onto their own part, take their light bits at once; each light a point faces
    // answers as the shadow test that probes every part of the block, the point's own box among
    // them (which the light bits pass by on a face turned to the light). Many of the tests
    // probe, many find shadow, and hundreds of points lie on the small boxes.
    BoxesBeforeAWall boxes;
    ShadowFrame& frame = boxes.frame;
    ASSERT_TRUE(frame.ok);
    QRender& render = frame.render;
    ShadowTestMemo& memo = render.shadowState.shadowTests;
    const SurfaceGroups groups = GroupsOf(render);
    std::uint32_t random = 5;
    std::int32_t onBoxes = 0, probed = 0, shadowed = 0;
    for (std::int32_t y = 0; y < frame.height; ++y) {
        for (std::int32_t x = 0; x < frame.width; ++x) {
            const PixelWord seen = render.QueryPixel(x, y, nullptr, nullptr, 0, nullptr);
            if ((seen & PixelIdMask) == 0) continue;
            const PartIndex part = PixelPartIndex(seen & PixelIdMask);
            const Vec3 ray = frame.Ray(x, y);
            const double u = ray.x + JitterInPixel(random) / frame.Focal(),
                         v = ray.y + JitterInPixel(random) / frame.Focal();
            RayHit hit;
            if (!ProbeRay(render.content.parts.Surfaces(part), part, u, v, groups, hit)) continue;
            const Vec3 p{u * hit.depth, v * hit.depth, hit.depth};
            Vec3 g;
            ASSERT_TRUE(SurfaceGradient(render, hit.id, p, g));
            const std::uint32_t bits = LightBitsAtPoint(render, hit.id, p, g, false, &memo);
            if (part > 0) ++onBoxes;
            for (std::int32_t light = 0; light < 2; ++light) {
                if ((bits & LightMaskFacingBit(light)) == 0) continue;
                const Vec3& l = render.LightSlot(light).source.position;
                std::int32_t cell = -1;
                const bool isLit = IsLitByLight(render, hit.id, light, false,
                                                Vec3{p.x - l.x, p.y - l.y, p.z - l.z}, cell);
                ASSERT_EQ((bits & LightMaskLitBit(light)) != 0, isLit)
                    << "light " << light << " at (" << x << ", " << y << ")";
                if (ProbedACell(render, light, cell)) ++probed;
                if (!isLit) ++shadowed;
            }
        }
    }
    EXPECT_GT(onBoxes, 500);
    EXPECT_GT(probed, 1000);
    EXPECT_GT(shadowed, 1000);
}

}  // namespace
