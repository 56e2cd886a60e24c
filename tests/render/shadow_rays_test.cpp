// The accuracy reference's shadow rays: a ball's shadow on a floor under a far light against
// its closed form (the points whose line to the light passes within the radius of the centre),
// parts of several surfaces (a box, a ring with a hole) crossed or missed, the lit bits a
// rendered frame's cells take from the rays against the same closed form at every floor pixel,
// and the accuracy reference, which reads no lit bit of the renderer's shadow test.

#include "render/shadow_rays.h"

#include "render/frame_accuracy.h"
#include "render/light_map.h"
#include "render/span_region.h"
#include "render/span_shade.h"
#include "support/fifty_parts_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using fifty_parts::Kind;
using fifty_parts::Shape;

constexpr double FarLight = 1e6;

Vec3 Scaled(Vec3 v, double s) { return Vec3{v.x * s, v.y * s, v.z * s}; }
Vec3 Minus(const Vec3& a, const Vec3& b) { return Vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }
double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vec3 Unit(Vec3 v) {
    Vec3Normalize(v);
    return v;
}

Shape Ball(const Vec3& at, double radius) {
    Shape s;
    s.kind = Kind::Sphere;
    s.size = Vec3{radius, radius, radius};
    s.rotation = Matrix3SetDiagonal(1.0);
    s.at = at;
    s.colour = 0x8080C0;
    return s;
}

Shape Block(const Vec3& at, const Vec3& half) {
    Shape s;
    s.kind = Kind::Box;
    s.size = half;
    s.rotation = Matrix3SetDiagonal(1.0);
    s.at = at;
    s.colour = 0xB0B0A0;
    return s;
}

// The floor: the top face of a wide slab at y = FloorY (y grows downwards, so "up" is -y).
constexpr double FloorY = 0.5;
Shape Floor() { return Block(Vec3{0.0, FloorY + 0.05, 3.0}, Vec3{20.0, 0.05, 20.0}); }

// The closed form: the point x is in the ball's shadow when its segment to the light passes
// within the radius of the centre, the nearest approach between x and the light. Returns how
// far the squared approach lies from the squared radius, as a share of it (negative inside).
double ShadowMargin(const Vec3& x, const Vec3& light, const Vec3& centre, double radius) {
    const Vec3 toLight = Minus(light, x);
    const double length = std::sqrt(Dot(toLight, toLight));
    const Vec3 d = Scaled(toLight, 1.0 / length);
    const Vec3 w = Minus(centre, x);
    const double along = Dot(w, d);
    if (along <= 0.0 || along >= length) return 1.0;
    return (Dot(w, w) - along * along - radius * radius) / (radius * radius);
}

TEST(ShadowRays, BallShadowOnAFloorIsItsEllipse) {
    struct Case {
        double radius;
        Vec3 towardLight;
    };
    const Case cases[] = {
        {0.005, {0.0, -1.0, 0.0}}, {0.005, {0.6, -1.0, 0.3}}, {0.016, {-0.4, -0.5, -1.0}},
        {0.05, {0.2, -0.3, 0.9}},  {0.3, {1.0, -1.0, -1.0}},
    };
    for (const Case& c : cases) {
        const Vec3 toward = Unit(c.towardLight);
        SCOPED_TRACE("radius " + std::to_string(c.radius) + " toward (" + std::to_string(toward.x) +
                     ", " + std::to_string(toward.y) + ", " + std::to_string(toward.z) + ")");
        const Vec3 centre{0.1, FloorY - 3.0 * c.radius, 3.0};
        QRender render;
        fifty_parts::AddParts(render, {Floor(), Ball(centre, c.radius)});
        const ShadowRayCaster caster(render.content.parts);
        const Vec3 light = Scaled(toward, FarLight);
        // The shadow's centre on the floor, and the ellipse's area: the ball's cross-section
        // over the cosine of the light's angle to the floor's normal.
        const double reach = (FloorY - centre.y) / -toward.y;
        const Vec3 middle{centre.x - reach * toward.x, FloorY, centre.z - reach * toward.z};
        const double area = 3.141592653589793 * c.radius * c.radius / std::fabs(toward.y);
        const double half = 2.0 * c.radius / std::fabs(toward.y);
        const std::int32_t steps = 240;
        const double cell = 2.0 * half / steps;
        std::int32_t shadowed = 0;
        std::int32_t disagreeing = 0;
        for (std::int32_t j = 0; j < steps; ++j) {
            for (std::int32_t i = 0; i < steps; ++i) {
                const Vec3 x{middle.x - half + (i + 0.5) * cell, FloorY,
                             middle.z - half + (j + 0.5) * cell};
                const double margin = ShadowMargin(x, light, centre, c.radius);
                const bool isShadowed = caster.IsShadowed(x, light);
                shadowed += isShadowed ? 1 : 0;
                if (std::fabs(margin) > 1e-6 && isShadowed != (margin < 0.0)) ++disagreeing;
            }
        }
        EXPECT_EQ(disagreeing, 0);
        EXPECT_NEAR(shadowed * cell * cell, area, 0.02 * area);
    }
}

TEST(ShadowRays, PartsOfSeveralSurfacesShadowWhereTheRayCrossesTheirInside) {
    QRender render;
    // A box, and a ring about the z axis at depth 5: between radii 0.2 and 0.5, 0.1 thick.
    fifty_parts::AddParts(render, {Block(Vec3{2.0, 0.0, 5.0}, Vec3{0.3, 0.3, 0.3})});
    std::vector<Matrix4W> ring{fifty_parts::DiagonalForm(-0.25, {0.0, 0.0, 0.0}, {1.0, 1.0, 0.0}),
                               fifty_parts::DiagonalForm(0.04, {0.0, 0.0, 0.0}, {-1.0, -1.0, 0.0})};
    fifty_parts::AddSlab(ring, Vec3{0.0, 0.0, 1.0}, 0.05);
    Matrix4W localFromView;
    localFromView.m = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -5.0, 0, 0, 1};
    const Matrix4W bound = fifty_parts::DiagonalForm(-1.0, {}, {1.0, 1.0, 1.0});
    const std::int32_t ringIndex = render.content.parts.AddPart(4);
    RenderPartsSetFromLocal(render.content.parts, ringIndex, ring, bound, localFromView);
    const ShadowRayCaster caster(render.content.parts);
    struct Case {
        const char* what;
        Vec3 point;
        Vec3 light;
        bool isShadowed;
    };
    const Case cases[] = {
        {"through the box", {2.0, 0.0, 8.0}, {2.0, 0.0, -100.0}, true},
        {"beside the box", {2.4, 0.0, 8.0}, {2.4, 0.0, -100.0}, false},
        {"the light between the point and the box", {2.0, 0.0, 8.0}, {2.0, 0.0, 6.0}, false},
        {"the box behind the point", {2.0, 0.0, 8.0}, {2.0, 0.0, 100.0}, false},
        {"through the ring's hole", {0.0, 0.0, 8.0}, {0.0, 0.0, -100.0}, false},
        {"through the ring itself", {0.35, 0.0, 8.0}, {0.35, 0.0, -100.0}, true},
        {"past the ring's rim", {0.55, 0.0, 8.0}, {0.55, 0.0, -100.0}, false},
        {"slanting through the hole", {0.0, 0.1, 8.0}, {0.0, -0.1, 2.0}, false},
        {"slanting into the rim", {0.0, 0.1, 8.0}, {0.0, -0.7, 2.0}, true},
        {"far along a direction, through the ring", {0.35, 0.0, 8.0}, {0.0, 0.0, -FarLight}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(caster.IsShadowed(c.point, c.light), c.isShadowed);
    }
}

// A frame of balls over the floor under a far light, point sampled.
struct BallsOverFloor {
    static constexpr std::int32_t Width = 240;
    static constexpr std::int32_t Height = 180;

    explicit BallsOverFloor(const Vec3& towardLight) : light(Scaled(Unit(towardLight), FarLight)) {
        render.options.shadows = true;
        EXPECT_EQ(render.SetSize(pixels.data(), Width, Height, Width, false), RenderSizeOk);
        EXPECT_EQ(render.SetLightCounts(1, 1), RenderSizeOk);
        render.frameSettings.centreX = Width / 2.0;
        render.frameSettings.centreY = Height / 2.0;
        render.frameSettings.focalScale = 0.5;
        RenderLightSlot& slot = render.LightSlot(0);
        slot.source.isEnabled = true;
        slot.source.position = light;
        RenderLightSourceSetColours(slot.source, {0.9, 0.9, 0.9}, {0.1, 0.1, 0.1}, 1.0);
        std::vector<Shape> shapes{Floor()};
        for (std::int32_t k = 0; k < 6; ++k) {
            balls.push_back(
                Ball(Vec3{-0.5 + 0.2 * k, FloorY - 0.12, 2.5 + 0.1 * k}, 0.01 + 0.015 * k));
            shapes.push_back(balls.back());
        }
        fifty_parts::AddParts(render, shapes);
        render.shadowState.centre = Vec3{0.0, FloorY, 2.8};
        render.shadowState.radius = 1.0;
        render.shadowState.isRadiusReady = true;
        RenderShadedFrame(render);
    }

    std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(Width * Height);
    QRender render;
    Vec3 light;
    std::vector<Shape> balls;
};

TEST(ShadowRays, FloorPixelsTakeTheClosedFormsLitBits) {
    for (const Vec3& toward : {Vec3{0.3, -1.0, 0.2}, Vec3{-0.5, -0.6, -1.0}}) {
        BallsOverFloor scene(toward);
        QRender& render = scene.render;
        ASSERT_TRUE(ShadowsActive(render));
        const ShadowRayCaster caster(render.content.parts);
        SampleCell* cells = render.SampleBuffer(0);
        const std::size_t stride = static_cast<std::size_t>(render.Level().cellStride);
        std::vector<std::uint32_t> facing;
        for (std::int32_t y = 0; y < BallsOverFloor::Height; ++y) {
            for (std::int32_t x = 0; x < BallsOverFloor::Width; ++x) {
                facing.push_back(cells[(y + 1) * stride + x + 1].lightMask & 0xFFFFu);
            }
        }
        CastShadowRaysIntoCells(render, caster);
        const RenderLevel& level = render.Level();
        std::int32_t floorPixels = 0;
        std::int32_t shadowed = 0;
        std::int32_t disagreeing = 0;
        for (std::int32_t y = 0; y < BallsOverFloor::Height; ++y) {
            for (std::int32_t x = 0; x < BallsOverFloor::Width; ++x) {
                const SampleCell& cell = cells[(y + 1) * stride + x + 1];
                ASSERT_EQ(cell.lightMask & 0xFFFFu,
                          facing[static_cast<std::size_t>(y * BallsOverFloor::Width + x)]);
                if (PixelPartIndex(cell.pixel) != 0) continue;
                // The pixel centre's ray meets the floor's top where y = FloorY.
                const double u = (x + 0.5 - level.centreX) / level.focal;
                const double v = (y + 0.5 - level.centreY) / level.focal;
                if (!(v > 0.0)) continue;
                const Vec3 point{u * FloorY / v, FloorY, FloorY / v};
                bool isInShadow = false;
                bool isNearEdge = false;
                for (const Shape& ball : scene.balls) {
                    const double margin = ShadowMargin(point, scene.light, ball.at, ball.size.x);
                    isInShadow = isInShadow || margin < 0.0;
                    isNearEdge = isNearEdge || std::fabs(margin) < 1e-6;
                }
                if (isNearEdge) continue;
                ++floorPixels;
                const bool isLit = (cell.lightMask & 0x80000000u) != 0;
                shadowed += isInShadow ? 1 : 0;
                if (isLit == isInShadow) ++disagreeing;
            }
        }
        EXPECT_GT(floorPixels, 10000);
        EXPECT_GT(shadowed, 200);
        EXPECT_EQ(disagreeing, 0);
    }
}

TEST(ShadowRays, ShadingTheCellsAgainGivesTheFrameTheyGave) {
    BallsOverFloor scene(Vec3{0.3, -1.0, 0.2});
    QRender& render = scene.render;
    render.edges.isRefined = false;
    RenderShadedFrame(render);
    const std::vector<std::uint32_t> drawn = scene.pixels;
    std::fill(scene.pixels.begin(), scene.pixels.end(), 0u);
    SpanRegion level;
    RegionSetRect(level, 0, 0, BallsOverFloor::Width, BallsOverFloor::Height);
    ShadeObjectSpans(render, level);
    EXPECT_EQ(scene.pixels, drawn);
}

TEST(ShadowRays, TheReferenceReadsNoLitBitOfTheRenderer) {
    // The same reference whether the renderer's shadow test lit every point or none.
    std::vector<std::vector<double>> references;
    for (const std::uint32_t forced : {0u, 0x80000000u}) {
        BallsOverFloor scene(Vec3{0.3, -1.0, 0.2});
        QRender& render = scene.render;
        SpanRegion level;
        RegionSetRect(level, 0, 0, BallsOverFloor::Width, BallsOverFloor::Height);
        const AccuracyReference reference = RenderKernelReference(
            render,
            [&] {
                render.edges.isRefined = false;
                RenderShadedFrame(render);
                SampleCell* cells = render.SampleBuffer(0);
                const auto stride = static_cast<std::size_t>(render.Level().cellStride);
                for (std::int32_t y = 0; y < BallsOverFloor::Height; ++y) {
                    for (std::int32_t x = 0; x < BallsOverFloor::Width; ++x) {
                        std::uint32_t& mask = cells[(y + 1) * stride + x + 1].lightMask;
                        mask = (mask & ~0x80000000u) | (forced & (mask << 16));
                    }
                }
                ShadeObjectSpans(render, level);
            },
            scene.pixels.data(), BallsOverFloor::Width, BallsOverFloor::Height,
            BallsOverFloor::Width, 2);
        references.push_back(reference.rgb);
    }
    EXPECT_EQ(references[0], references[1]);
}

}  // namespace
