// One boundary pixel integrated from lines given by hand, against the kernel's mass worked out
// in closed form or summed over the disc, and the cell surface's depth slopes against depths
// worked out from the surfaces themselves.

#include "render/edge_pixel.h"

#include "core/matrix4.h"
#include "core/vec3.h"
#include "render/cell_surface.h"
#include "render/drag_picture.h"
#include "render/edge_lines.h"
#include "render/edge_lines_internal.h"
#include "render/pixel_word.h"
#include "render/q_render.h"
#include "render/span_shade.h"
#include "support/quadric_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

using quadric_parts::EllipsoidForm;
using quadric_parts::PlaneForm;
using quadric_parts::SphereForm;

// The one-axis kernel's mass on the near side of a line at offset s pixels from the centre:
// 0.5 + 0.75 u - 0.25 u^3, u = s / 0.9 held to [-1, 1].
double NearSideShare(double s) {
    const double u = std::clamp(s / 0.9, -1.0, 1.0);
    return 0.5 + 0.75 * u - 0.25 * u * u * u;
}

// The mean of value(X, Y) (pixels about the centre) over the disc, weighted by the kernel
// sqrt(1 - (r / 0.9)^2), summed over a fine grid.
template <typename Value>
double DiscMean(Value value) {
    constexpr std::int32_t N = 1200;
    const double step = 1.8 / N;
    double total = 0.0, sum = 0.0;
    for (std::int32_t i = 0; i < N; ++i) {
        for (std::int32_t j = 0; j < N; ++j) {
            const double X = -0.9 + (i + 0.5) * step, Y = -0.9 + (j + 0.5) * step;
            const double q = 1.0 - (X * X + Y * Y) / 0.81;
            if (q <= 0.0) continue;
            const double k = std::sqrt(q);
            total += k;
            sum += k * value(X, Y);
        }
    }
    return sum / total;
}

// The disc kernel's share where inside holds.
template <typename Inside>
double DiscShare(Inside inside) {
    return DiscMean([&](double X, double Y) { return inside(X, Y) ? 1.0 : 0.0; });
}

// A renderer of 64 x 64 pixels, focal length 400, no lights, its frame cast once; the pixel
// (20, 30) is integrated from lines given by hand with the edge records on, which keep each
// surface's summed share of the kernel.
struct HandPixel {
    static constexpr std::int32_t Column = 20;
    static constexpr std::int32_t Row = 30;
    static constexpr double Near = 10.0;

    explicit HandPixel(std::int32_t drawStyle = 0) : pixels(64 * 64, 0) {
        EXPECT_EQ(render.SetSize(pixels.data(), 64, 64, 64, false), RenderSizeOk);
        render.frameSettings.centreX = render.frameSettings.centreY = 32.0;
        render.frameSettings.focalScale = 0.4;
        render.SetLightCounts(0, 0);
        render.shade.background.backgroundColour = 0x102030;
        render.shade.lighting.ambient = {1020, 1020, 1020};
        render.shade.drawStyle = drawStyle;
        render.edges.outlineColour = 0xF0E0D0;
        render.edges.outlineWidth = 1.0;
        render.BuildLevelTable();
    }

    // The pixel's centre, normalised.
    double CentreX() const { return (Column - render.Level().centreX + 0.5) / Focal(); }
    double CentreY() const { return (Row - render.Level().centreY + 0.5) / Focal(); }
    double Focal() const { return render.Level().focal; }

    // A slab from z = Near to Near + 10, |X|, |Y| <= 50, cut by planes that meet its front face
    // where it is seen as the half-planes a X + b Y <= d in pixels about the pixel's centre.
    // Each plane holds the eye inside, so the face it adds is turned away from the eye and the
    // front face's edge is all that is seen of it.
    void AddPart(std::span<const std::array<double, 3>> halfPlanes) {
        std::vector<Matrix4W> planes{PlaneForm({0, 0, -1}, -Near), PlaneForm({0, 0, 1}, Near + 10),
                                     PlaneForm({1, 0, 0}, 50),     PlaneForm({-1, 0, 0}, 50),
                                     PlaneForm({0, 1, 0}, 50),     PlaneForm({0, -1, 0}, 50)};
        for (const auto& [a, b, d] : halfPlanes) {
            // On the face z = Near: a X + b Y <= c Near, the normalised a x + b y <= c.
            const double c = a * CentreX() + b * CentreY() + d / Focal();
            planes.push_back(PlaneForm({a, b, 1.0 / Near - c}, 1.0));
        }
        const auto index = render.content.parts.AddPart(static_cast<std::int32_t>(planes.size()));
        render.content.parts.SetViewForms(index, planes,
                                          EllipsoidForm({0, 0, Near + 5}, {200, 200, 200}));
        render.content.parts.Part(index).colour = 0xC08040;
    }

    // Adds a part of one surface form within bound.
    void AddForm(const Matrix4W& form, const Matrix4W& bound) {
        const auto index = render.content.parts.AddPart(1);
        render.content.parts.SetViewForms(index, std::span<const Matrix4W>(&form, 1), bound);
    }

    // Casts the frame, then sets the depth words' scale to depthScale.
    void CastWithDepthScale(double depthScale) {
        RenderShadedFrame(render);
        render.castState.depthScale = depthScale;
    }

    // Casts the frame, then integrates the pixel from lines; false when nothing was written.
    bool Integrate(const std::vector<EdgeLine>& lines) {
        RenderShadedFrame(render);
        recorded.Clear();
        render.edgeScratch.lines = lines;
        const std::array<PartIndex, 1> parts{0};
        const EdgePixelPoint pixel{CentreX(), CentreY(), Column, Row};
        EdgePixelRecorder recorder(&recorded, nullptr);
        return IntegrateEdgePixel(render, render.edgeScratch, parts, nullptr, pixel, &word, nullptr,
                                  &recorder);
    }

    // One white light at position (view space), no ambient light and a black background: a
    // part without a highlight shows its colour times the cosine of the light's angle.
    void LightFrom(const Vec3& position) {
        render.SetLightCounts(1, 0);
        RenderLightSlot& light = render.LightSlot(0);
        light.source.isEnabled = true;
        light.source.position = position;
        RenderLightSourceSetColours(light.source, {1.0, 1.0, 1.0}, {0.0, 0.0, 0.0}, 1.0);
        render.shade.lighting.ambient = {0, 0, 0};
        render.shade.background.backgroundColour = 0;
    }

    // The pixel's summed colour channel c (0 red .. 2 blue) in levels, before its rounding.
    double Level(std::size_t c) const { return recorded.records.back().colourSum[c] / 256.0; }

    // The summed share of the kernel of what the pixel showed as id.
    double ShareOf(PixelWord id) const {
        const EdgeRecord& record = recorded.records.back();
        double share = 0.0;
        for (std::int32_t i = 0; i < record.count; ++i) {
            const EdgeSubSample& sub =
                recorded.subSamples[record.first + static_cast<std::size_t>(i)];
            if (sub.id == id) share += sub.weight;
        }
        return share;
    }
    double PartShare() const { return ShareOf(PixelIdOf(0, 0)); }

    std::vector<std::uint32_t> pixels;
    QRender render;
    std::uint32_t word = 0;
    EdgeRecords recorded;  // the last integrated pixel's record, for its sums and shares
};

// A line a X + b Y = d in pixels about the centre, of the given kind (a surface boundary or
// a shadow edge), at the slab's depth.
EdgeLine LineOf(double a, double b, double d, std::int32_t kind = EdgeKindSurface) {
    EdgeLine line;
    line.a = a;
    line.b = b;
    line.d = d;
    line.distance = std::fabs(d);
    line.depth = HandPixel::Near;
    line.kind = kind;
    return line;
}

TEST(EdgePixel, AHalfPlaneTakesTheKernelsMassOnItsSide) {
    // The part covers a X + b Y <= d; integrated along one axis its share is the kernel's mass
    // there, and a line past the sliver share of the filter radius (0.81) leaves the whole
    // pixel to one side (the probe at the centre decides which).
    struct Case {
        double a, b, d;
    };
    const Case cases[] = {{1, 0, 0},         {1, 0, 0.3},  {0, 1, -0.45}, {0.6, 0.8, 0.85},
                          {-0.8, 0.6, -0.6}, {1, 0, 0.95}, {1, 0, -0.95}, {0.6, -0.8, 2.0},
                          {0, -1, 0.899},    {1, 0, 0.8},  {0, 1, -0.809}};
    for (const Case& c : cases) {
        SCOPED_TRACE("line " + std::to_string(c.a) + " " + std::to_string(c.b) + " " +
                     std::to_string(c.d));
        HandPixel pixel;
        const std::array<std::array<double, 3>, 1> halfPlane{{{c.a, c.b, c.d}}};
        pixel.AddPart(halfPlane);
        // The line's normal given either way round: the integration turns it.
        for (const double sign : {1.0, -1.0}) {
            ASSERT_TRUE(pixel.Integrate({LineOf(sign * c.a, sign * c.b, sign * c.d)}));
            double expected = c.d > 0.0 ? 1.0 : 0.0;
            if (std::fabs(c.d) < EdgeSliverShare * EdgeFilterRadius) expected = NearSideShare(c.d);
            EXPECT_NEAR(pixel.PartShare(), expected, 1e-12);
            EXPECT_NEAR(pixel.ShareOf(0), 1.0 - expected, 1e-12);
            EXPECT_EQ(pixel.word >> 24,
                      static_cast<std::uint32_t>(std::floor(expected * 255.0 + 0.5)));
        }
    }
}

TEST(EdgePixel, WhereAShadowEdgeMeetsTwoBoundariesTheCornerTakesTheDiscsShare) {
    // The part covers X <= s and Y <= t; a shadow edge across the corner (no light casts it
    // here, so it only cuts) sends the footprint to the integration along two axes, whose
    // share of the corner is the disc kernel's. The strips take each line's crossing at their
    // middle and weigh each along the chord there, so the share is close, not exact: within
    // 0.004, about a level of the pixel's 255 (0.0039 off at the worst case here).
    struct Case {
        double s, t;
    };
    const Case cases[] = {{0.0, 0.0}, {0.3, -0.2}, {-0.5, 0.6}, {0.7, 0.7}, {0.95, 0.2}};
    for (const Case& c : cases) {
        SCOPED_TRACE("corner " + std::to_string(c.s) + ", " + std::to_string(c.t));
        HandPixel pixel;
        const std::array<std::array<double, 3>, 2> corner{{{1, 0, c.s}, {0, 1, c.t}}};
        pixel.AddPart(corner);
        std::vector<EdgeLine> lines{LineOf(0.6, -0.8, 0.1, EdgeKindShadow), LineOf(0, 1, c.t)};
        if (std::fabs(c.s) < 0.9) lines.push_back(LineOf(1, 0, c.s));
        ASSERT_TRUE(ShadowEdgesMeet(lines));
        ASSERT_TRUE(pixel.Integrate(lines));
        const double expected = DiscShare([&](double X, double Y) { return X <= c.s && Y <= c.t; });
        EXPECT_NEAR(pixel.PartShare(), expected, 4e-3);
        EXPECT_NEAR(pixel.PartShare() + pixel.ShareOf(0), 1.0, 1e-9);
    }
    // A shadow edge found twice (by two parts, or by two lights along one edge), the copies
    // nearly on top of each other, cuts the footprint as once: the corner keeps its share and
    // the kernel stays whole.
    const std::array<std::array<double, 3>, 2> corner{{{1, 0, 0.3}, {0, 1, -0.2}}};
    const std::vector<EdgeLine> lines{LineOf(0.6, -0.8, 0.1, EdgeKindShadow), LineOf(0, 1, -0.2),
                                      LineOf(1, 0, 0.3)};
    HandPixel once;
    once.AddPart(corner);
    ASSERT_TRUE(once.Integrate(lines));
    for (const double apart : {1e-4, 5e-3}) {
        SCOPED_TRACE("copies " + std::to_string(apart) + " apart");
        HandPixel twice;
        twice.AddPart(corner);
        std::vector<EdgeLine> doubled = lines;
        doubled.push_back(LineOf(0.6, -0.8, 0.1 + apart, EdgeKindShadow));
        ASSERT_TRUE(twice.Integrate(doubled));
        EXPECT_NEAR(twice.PartShare(), once.PartShare(), 1e-3);
        EXPECT_NEAR(twice.PartShare(),
                    DiscShare([](double X, double Y) { return X <= 0.3 && Y <= -0.2; }), 4e-3);
        EXPECT_NEAR(twice.PartShare() + twice.ShareOf(0), 1.0, 1e-9);
    }
    // A half-plane so integrated takes the one-axis kernel's mass, which the disc's profile is.
    HandPixel pixel;
    const std::array<std::array<double, 3>, 1> halfPlane{{{0.6, 0.8, 0.35}}};
    pixel.AddPart(halfPlane);
    ASSERT_TRUE(pixel.Integrate({LineOf(0.6, 0.8, 0.35), LineOf(1, 0, -0.2, EdgeKindShadow)}));
    EXPECT_NEAR(pixel.PartShare(), NearSideShare(0.35), 4e-3);
    // A shadow edge past the sliver share of the radius cuts nothing, along two axes as along
    // one: the half-plane then takes the one-axis kernel's mass to the bit's rounding.
    for (const double d : {-0.85, 0.82}) {
        HandPixel far;
        far.AddPart(halfPlane);
        ASSERT_TRUE(far.Integrate({LineOf(0.6, 0.8, 0.35), LineOf(1, 0, d, EdgeKindShadow)}));
        EXPECT_NEAR(far.PartShare(), NearSideShare(0.35), 1e-12) << d;
    }
}

TEST(EdgePixel, ABallsDiffuseShadingIntegratedAlongTwoAxesIsTheSupersampledShading) {
    // A ball of uniform diffuse colour under one far light, its pixel's footprint cut by two
    // shadow edges that meet in it (no light casts them here, so they only cut) and, at the
    // limb, by the ball's outline: the footprint is integrated along two axes, its patches of
    // the ball shaded once at their centroid. The pixel's colour is the kernel's mean over the
    // footprint of the colour times the cosine at each point (0 off the ball), worked out from
    // the ball's own rays. Within the ball the centroid's shading is the mean to 0.3 of a
    // level; the cosine curves most near the limb under a light from the side, and where the
    // limb crosses the footprint the strips' own shares and points put it up to about 1 % of
    // the colour off (as much as when each patch is shaded).
    struct Case {
        double radius;  // the ball's seen radius, pixels
        double from;    // the pixel centre's offset from the ball's seen centre, in radii
        double angle;   // the offset's direction, radians
        Vec3 light;     // towards the light
        double within;  // levels of the brightest channel (0xF0)
    };
    const Case cases[] = {
        {30.0, 0.0, 0.0, {0, 0, -1}, 0.3},       {30.0, 0.6, 0.5, {0, 0, -1}, 0.3},
        {30.0, 0.9, 2.0, {0.5, 0.3, -1}, 0.3},   {8.0, 0.7, 1.2, {1, -1, -0.5}, 0.5},
        {12.0, 0.95, 2.9, {-1, 0.2, -0.3}, 1.0}, {30.0, 1.005, 0.3, {0, 0, -1}, 1.2},
        {12.0, 0.99, 1.2, {0.3, 0.6, -1}, 3.0}};
    const std::array<std::int32_t, 3> colour{0xF0, 0xB0, 0x70};
    for (const Case& c : cases) {
        SCOPED_TRACE("radius " + std::to_string(c.radius) + ", at " + std::to_string(c.from) +
                     " along " + std::to_string(c.angle));
        HandPixel pixel;
        const double focal = pixel.Focal();
        const double distance = 20.0;
        const double ballRadius = c.radius * distance / focal;
        // The ball's seen centre c.from radii from the pixel's centre, against the offset.
        const double ox = -c.from * c.radius * std::cos(c.angle);
        const double oy = -c.from * c.radius * std::sin(c.angle);
        const Vec3 centre{(pixel.CentreX() + ox / focal) * distance,
                          (pixel.CentreY() + oy / focal) * distance, distance};
        Vec3 toLight = c.light;
        Vec3Normalize(toLight);
        const Vec3 light = Vec3Add(centre, Vec3Scale(toLight, 1e6));
        pixel.LightFrom(light);
        pixel.AddForm(SphereForm(centre, ballRadius),
                      EllipsoidForm(centre, {ballRadius, ballRadius, ballRadius}));
        pixel.render.content.parts.Part(0).colour = 0xF0B070;
        // The cosine where the ray through (X, Y) pixels about the centre meets the ball.
        const auto cosine = [&](double X, double Y) {
            const Vec3 ray{pixel.CentreX() + X / focal, pixel.CentreY() + Y / focal, 1.0};
            const double a = Vec3Dot(ray, ray), b = Vec3Dot(ray, centre);
            const double disc = b * b - a * (Vec3Dot(centre, centre) - ballRadius * ballRadius);
            if (disc < 0.0) return 0.0;
            const Vec3 hit = Vec3Scale(ray, (b - std::sqrt(disc)) / a);
            const Vec3 n = Vec3Scale(Vec3Sub(hit, centre), 1.0 / ballRadius);
            Vec3 l = Vec3Sub(light, hit);
            Vec3Normalize(l);
            return std::max(0.0, Vec3Dot(n, l));
        };
        const double shade = DiscMean(cosine);
        // Two shadow edges that meet, and the outline where the limb crosses the footprint: the
        // line through the point of the limb nearest the centre, across the offset.
        std::vector<EdgeLine> lines{LineOf(0.6, -0.8, 0.1, EdgeKindShadow),
                                    LineOf(1, 0, -0.25, EdgeKindShadow)};
        const double limb = c.radius * (1.0 - c.from);
        if (std::fabs(limb) < 0.9)
            lines.push_back(LineOf(std::cos(c.angle), std::sin(c.angle), limb));
        ASSERT_TRUE(ShadowEdgesMeet(lines));
        ASSERT_TRUE(pixel.Integrate(lines));
        for (std::size_t ch = 0; ch < 3; ++ch) {
            EXPECT_NEAR(pixel.Level(ch), colour[ch] * shade, c.within * colour[ch] / 0xF0)
                << "channel " << ch;
        }
    }
}

TEST(EdgePixel, AnOutlineBandReachesInFromABoundaryJustOutsideTheFootprint) {
    // The part covers X <= s; the band of width 1 about its edge covers [s - 0.5, s + 0.5].
    // From s = 0.95 the band takes the kernel's mass past 0.45 (0.15625) though the boundary
    // lies outside the filter's reach; from 1.5 on no band reaches in.
    struct Case {
        double s;
        double band;
    };
    const Case cases[] = {{0.95, 1.0 - NearSideShare(0.45)},
                          {0.2, NearSideShare(0.7) - NearSideShare(-0.3)},
                          {-1.2, NearSideShare(-0.7)},
                          {1.5, 0.0}};
    for (const std::int32_t style : {-1, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE("style " + std::to_string(style) + ", edge at " + std::to_string(c.s));
            HandPixel pixel(style);
            const std::array<std::array<double, 3>, 1> halfPlane{{{1, 0, c.s}}};
            pixel.AddPart(halfPlane);
            ASSERT_TRUE(pixel.Integrate({LineOf(1, 0, c.s)}));
            EXPECT_NEAR(pixel.ShareOf(EdgeOutlineBand), c.band, 1e-12);
            const double partBelowBand = NearSideShare(c.s - 0.5);
            EXPECT_NEAR(pixel.PartShare(), c.s >= 1.4 ? 1.0 : partBelowBand, 1e-12);
            EXPECT_NEAR(pixel.PartShare() + pixel.ShareOf(EdgeOutlineBand) + pixel.ShareOf(0), 1.0,
                        1e-12);
        }
    }
}

TEST(EdgePixel, ShadowEdgesMeetWhereTwoEdgesCrossTheFootprintAtAnAngle) {
    struct Case {
        const char* what;
        std::vector<EdgeLine> lines;
        double boundaryReach;
        bool meet;
    };
    const std::vector<Case> cases{
        {"a shadow edge alone", {LineOf(1, 0, 0.2, EdgeKindShadow)}, 0.9, false},
        {"two boundaries", {LineOf(1, 0, 0.2), LineOf(0, 1, 0.1)}, 0.9, false},
        {"shadow edge across a boundary",
         {LineOf(1, 0, 0.2, EdgeKindShadow), LineOf(0, 1, 0.1)},
         0.9,
         true},
        {"boundary first", {LineOf(0, 1, 0.1), LineOf(1, 0, 0.2, EdgeKindShadow)}, 0.9, true},
        {"two shadow edges",
         {LineOf(1, 0, -0.3, EdgeKindShadow), LineOf(0.6, 0.8, 0.5, EdgeKindShadow)},
         0.9,
         true},
        {"one shadow edge twice",
         {LineOf(1, 0, -0.3, EdgeKindShadow), LineOf(1, 0, -0.3, EdgeKindShadow)},
         0.9,
         false},
        // sin 3 degrees = 0.052: nearly parallel edges are followed along one axis.
        {"3 degrees apart",
         {LineOf(1, 0, 0.2, EdgeKindShadow), LineOf(std::cos(0.052), std::sin(0.052), 0.1)},
         0.9,
         false},
        {"8 degrees apart",
         {LineOf(1, 0, 0.2, EdgeKindShadow), LineOf(std::cos(0.14), std::sin(0.14), 0.1)},
         0.9,
         true},
        {"shadow edge outside",
         {LineOf(1, 0, 0.95, EdgeKindShadow), LineOf(0, 1, 0.1)},
         0.9,
         false},
        {"boundary outside", {LineOf(1, 0, 0.2, EdgeKindShadow), LineOf(0, 1, -1.2)}, 0.9, false},
        {"boundary within the band's reach",
         {LineOf(1, 0, 0.2, EdgeKindShadow), LineOf(0, 1, -1.2)},
         1.4,
         true},
        {"shadow edge outside the band's reach",
         {LineOf(1, 0, 1.2, EdgeKindShadow), LineOf(0, 1, 0)},
         1.4,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ShadowEdgesMeet(c.lines, c.boundaryReach), c.meet);
    }
}

TEST(CellSurface, DepthSlopesAreTheDepthWordsChangeFromPixelToPixel) {
    // A tilted plane and a ball seen through a 64 x 64 frame at focal 400: the depth word
    // focal x scale / z of the surface's own depth z along each ray, its change per pixel taken
    // as a central difference over half a pixel either way.
    HandPixel frame;
    const Matrix4W tilted = PlaneForm({0.3, -0.2, -1}, -10);  // z = 10 + 0.3 X - 0.2 Y
    const Matrix4W ball = SphereForm({0.5, -0.3, 12}, 2);
    frame.AddForm(tilted, SphereForm({0, 0, 10}, 1000));
    frame.AddForm(ball, ball);
    const double scale = 1e6;
    frame.CastWithDepthScale(scale);
    const double focal = frame.Focal();
    const auto planeDepth = [](double x, double y) { return 10.0 / (1.0 - 0.3 * x + 0.2 * y); };
    const auto ballDepth = [](double x, double y) {
        // The nearer root of |t (x, y, 1) - c|^2 = 4.
        const double dd = x * x + y * y + 1.0;
        const double dc = 0.5 * x - 0.3 * y + 12.0;
        const double cc = 0.25 + 0.09 + 144.0 - 4.0;
        return (dc - std::sqrt(dc * dc - dd * cc)) / dd;
    };
    struct Case {
        std::int32_t part;
        double x, y;
    };
    const Case cases[] = {{0, 0.0, 0.0}, {0, 0.04, -0.03}, {1, 0.04, -0.025}, {1, 0.05, -0.06}};
    for (const Case& c : cases) {
        SCOPED_TRACE("part " + std::to_string(c.part) + " at " + std::to_string(c.x) + ", " +
                     std::to_string(c.y));
        const auto depth = [&](double x, double y) {
            return c.part == 0 ? planeDepth(x, y) : ballDepth(x, y);
        };
        const auto word = [&](double x, double y) { return focal * scale / depth(x, y); };
        SampleCell cell;
        cell.pixel = PixelIdOf(c.part, 0);
        cell.depth = static_cast<std::int32_t>(word(c.x, c.y));
        std::int32_t slopeX = 0, slopeY = 0;
        SurfaceDepthSlopes(frame.render, cell, c.x, c.y, slopeX, slopeY);
        const double h = 0.5 / focal;
        const double dx = word(c.x + h, c.y) - word(c.x - h, c.y);
        const double dy = word(c.x, c.y + h) - word(c.x, c.y - h);
        EXPECT_NEAR(slopeX, dx, 1.0 + 1e-3 * std::fabs(dx));
        EXPECT_NEAR(slopeY, dy, 1.0 + 1e-3 * std::fabs(dy));
        EXPECT_NE(slopeX, 0);
    }
    // A cell that shows no surface, or a part the frame has not, has no slope.
    for (const PixelWord id : {PixelWord{0}, PixelIdOf(7, 0)}) {
        SampleCell cell;
        cell.pixel = id;
        cell.depth = 1000;
        std::int32_t slopeX = 5, slopeY = 5;
        SurfaceDepthSlopes(frame.render, cell, 0.0, 0.0, slopeX, slopeY);
        EXPECT_EQ(slopeX, 0);
        EXPECT_EQ(slopeY, 0);
    }
}

TEST(CellSurface, ACellsPointIsProbedOnItsSurfaceElseTakenFromItsDepthWord) {
    HandPixel frame;
    const Matrix4W ball = SphereForm({0, 0, 12}, 2);
    frame.AddForm(ball, ball);
    const double scale = 1e6;
    frame.CastWithDepthScale(scale);
    const double focal = frame.Focal();
    struct Case {
        double x;
        bool isProbed;
        double z;  // the point's depth
    };
    // Through the ball's middle the probe finds its near side, 10, whatever the word says;
    // past its rim (x = 0.2: the ray misses it) the word's depth focal x scale / word stands.
    const Case cases[] = {{0.0, true, 10.0}, {0.2, false, focal * scale / 41000.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("x " + std::to_string(c.x));
        SampleCell cell;
        cell.pixel = PixelIdOf(0, 0);
        cell.depth = 41000;
        Vec3 p;
        bool isProbed = !c.isProbed;
        ASSERT_TRUE(CellSurfacePoint(frame.render, cell, c.x, 0.0, p, &isProbed));
        EXPECT_EQ(isProbed, c.isProbed);
        EXPECT_NEAR(p.z, c.z, 1e-9 * c.z);
        EXPECT_NEAR(p.x, c.x * c.z, 1e-9 * c.z);
        EXPECT_EQ(p.y, 0.0);
    }
    // A cell naming a surface its part lacks takes its word's depth but has no gradient; a cell
    // of no part has no point.
    SampleCell cell;
    cell.depth = 41000;
    Vec3 p;
    cell.pixel = PixelIdOf(0, 1);
    EXPECT_TRUE(CellSurfacePoint(frame.render, cell, 0.0, 0.0, p));
    Vec3 g;
    EXPECT_FALSE(SurfaceGradient(frame.render, cell.pixel, p, g));
    cell.pixel = 0;
    EXPECT_FALSE(CellSurfacePoint(frame.render, cell, 0.0, 0.0, p));
}

}  // namespace
