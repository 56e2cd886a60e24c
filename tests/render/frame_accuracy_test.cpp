// The whole-frame accuracy check: its kernel against the pass's closed-form profile, its
// reference of a flat half-plane against the half-plane's exact covered fraction, and its
// figures for frames whose errors are known.

#include "render/frame_accuracy.h"

#include "render/cast_frame_pass.h"
#include "render/span_shade.h"
#include "support/bare_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The pass's kernel 0.75 (1 - t^2) on [-1, 1] integrated from 0 to t.
double KernelIntegral(double t) { return (0.75 - 0.25 * t * t) * t; }

// The share of a footprint of radius 0.9 beyond the line at distance s from its centre (into
// the share's side; negative past the centre) under the pass's kernel.
double ShareBeyond(double s) {
    const double t = std::clamp(s / EdgeFilterRadius, -1.0, 1.0);
    return 0.5 - KernelIntegral(t);
}

TEST(FrameAccuracy, KernelGridCutsAStraightEdgeAsThePassesKernel) {
    // Across any straight edge the disc kernel's share is the pass's closed form, whatever the
    // edge's direction, up to the grid's own error: a row of sub-samples stands for a band of
    // the footprint, so an edge along the grid lands up to half a band off (3 % of the
    // footprint on 24 steps, a quarter of that on 96).
    struct Case {
        std::int32_t steps;
        double tolerance;
    };
    for (const Case& c : {Case{AccuracyGridSteps, 0.03}, Case{96, 0.0075}}) {
        const std::vector<KernelSample> grid = FootprintKernelGrid(c.steps);
        double total = 0.0;
        for (const KernelSample& s : grid) {
            EXPECT_LT(std::hypot(s.dx, s.dy), EdgeFilterRadius);
            total += s.weight;
        }
        for (const double angle : {0.0, 0.3, std::numbers::pi / 4.0, 1.2}) {
            for (const double distance : {-0.8, -0.45, 0.0, 0.2, 0.45, 0.7, 0.95}) {
                SCOPED_TRACE(std::to_string(c.steps) + " steps, " + std::to_string(angle) + " at " +
                             std::to_string(distance));
                double beyond = 0.0;
                for (const KernelSample& s : grid) {
                    if (s.dx * std::cos(angle) + s.dy * std::sin(angle) > distance) {
                        beyond += s.weight;
                    }
                }
                EXPECT_NEAR(beyond / total, ShareBeyond(distance), c.tolerance);
            }
        }
    }
    // 0.45 pixel off the centre the far side weighs W(1) - W(0.5).
    EXPECT_DOUBLE_EQ(ShareBeyond(0.45), 0.15625);
}

// A flat-coloured slab face at depth 10 over the background, cut by a plane seen from inside
// along the image line cos(a) X + sin(a) Y = offset (pixels from the projection centre): the
// face covers exactly the half-plane below that value.
struct HalfPlane {
    static constexpr std::int32_t Width = 64;
    static constexpr std::int32_t Height = 48;
    static constexpr std::uint32_t Face = 0xF0A050;
    static constexpr std::uint32_t Background = 0x102030;
    static constexpr double Angle = 0.37;
    static constexpr double Offset = 3.3;

    HalfPlane() {
        QRender& render = frame.render;
        render.shade.drawStyle = 1;
        render.shade.flatColour = Face;
        render.shade.background.backgroundColour = Background;
        const double focal = render.Level().focal;
        const double nx = std::cos(Angle), ny = std::sin(Angle);
        // At depth 10 a view point (x, y) shows at X = x focal / 10.
        const double cut = Offset * 10.0 / focal;
        std::vector<Matrix4W> forms{
            Plane(1.0, {0.0, 0.0, -1.0 / 20.0}),                 // z >= 10
            Plane(-1.0, {0.0, 0.0, 1.0 / 22.0}),                 // z <= 11
            Plane(-1.0, {1.0 / 40.0, 0.0, 0.0}),                 // x <= 20
            Plane(-1.0, {-1.0 / 40.0, 0.0, 0.0}),                // x >= -20
            Plane(-1.0, {0.0, 1.0 / 40.0, 0.0}),                 // y <= 20
            Plane(-1.0, {0.0, -1.0 / 40.0, 0.0}),                // y >= -20
            Plane(-1.0, {nx / (2 * cut), ny / (2 * cut), 0.0}),  // n.p <= cut
        };
        // The ellipsoid x^2 / 40^2 + y^2 / 40^2 + (z - 10.5)^2 <= 1 holds the slab.
        Matrix4W bound;
        bound.m = {10.5 * 10.5 - 1.0, 0, 0,     -10.5, 0, 1.0 / 1600, 0, 0, 0, 0,
                   1.0 / 1600,        0, -10.5, 0,     0, 1.0};
        const std::int32_t index =
            render.content.parts.AddPart(static_cast<std::int32_t>(forms.size()));
        render.content.parts.SetViewForms(index, forms, bound);
    }

    // The plane c + 2 l.p over (1, x, y, z).
    static Matrix4W Plane(double c, Vec3 l) {
        Matrix4W q;
        q.m = {c, l.x, l.y, l.z, l.x, 0, 0, 0, l.y, 0, 0, 0, l.z, 0, 0, 0};
        return q;
    }

    // The face's exact share of pixel (x, y)'s footprint under the kernel.
    double Covered(std::int32_t x, std::int32_t y) const {
        const double cx = x + 0.5 - frame.render.frameSettings.centreX;
        const double cy = y + 0.5 - frame.render.frameSettings.centreY;
        return ShareBeyond(cx * std::cos(Angle) + cy * std::sin(Angle) - Offset);
    }

    // Channel c (0 red) of the exact colour of pixel (x, y).
    double Exact(std::int32_t x, std::int32_t y, std::int32_t c) const {
        const auto channel = [c](std::uint32_t word) {
            return static_cast<double>((word >> (16 - 8 * c)) & 0xFFu);
        };
        return channel(Background) + Covered(x, y) * (channel(Face) - channel(Background));
    }

    // The exact frame rounded to words.
    FrameWords ExactFrame() const {
        FrameWords exact{Width, Height, std::vector<std::uint32_t>(Width * Height)};
        for (std::int32_t y = 0; y < Height; ++y) {
            for (std::int32_t x = 0; x < Width; ++x) {
                std::uint32_t word = 0xFF000000u;
                for (std::int32_t c = 0; c < 3; ++c) {
                    word |= static_cast<std::uint32_t>(std::lround(Exact(x, y, c))) << (16 - 8 * c);
                }
                exact.words[static_cast<std::size_t>(y * Width + x)] = word;
            }
        }
        return exact;
    }

    AccuracyReference Reference() {
        QRender& render = frame.render;
        return RenderKernelReference(
            render, [&] { EXPECT_EQ(RenderShadedFrame(render), CastDone); }, frame.pixels.data(),
            Width, Height, Width);
    }

    bare_render::Frame frame{Width, Height};
};

TEST(FrameAccuracy, ReferenceOfAHalfPlaneIsItsExactCoveredShare) {
    HalfPlane plane;
    const double centreX = plane.frame.render.frameSettings.centreX;
    const AccuracyReference reference = plane.Reference();
    // The projection centre is back where it was.
    EXPECT_EQ(plane.frame.render.frameSettings.centreX, centreX);
    ASSERT_EQ(reference.rgb.size(), 3u * HalfPlane::Width * HalfPlane::Height);
    std::int32_t partial = 0;
    for (std::int32_t y = 0; y < HalfPlane::Height; ++y) {
        for (std::int32_t x = 0; x < HalfPlane::Width; ++x) {
            const double covered = plane.Covered(x, y);
            if (covered > 0.0 && covered < 1.0) ++partial;
            for (std::int32_t c = 0; c < 3; ++c) {
                const double shown =
                    reference.rgb[static_cast<std::size_t>(3 * (y * HalfPlane::Width + x) + c)];
                // The red channel spans 224 levels: a per cent of the footprint is 2.2.
                EXPECT_NEAR(shown, plane.Exact(x, y, c), 1.5)
                    << x << ", " << y << " channel " << c << " covered " << covered;
            }
        }
    }
    EXPECT_GT(partial, 60);
}

TEST(FrameAccuracy, ExactFrameReadsCloseAndPointSamplesReadOff) {
    HalfPlane plane;
    const AccuracyReference reference = plane.Reference();

    // The exact frame: within the reference's own grid error everywhere.
    FrameAccuracy exact;
    ASSERT_TRUE(MeasureFrameAccuracy(plane.ExactFrame(), reference, exact));
    EXPECT_GT(exact.edgePixelCount, 60);
    EXPECT_LT(exact.edgeMeanError, 0.6);
    EXPECT_LT(exact.edgeMaxError, 2.0);
    EXPECT_EQ(exact.overCounts[1], 0);

    // The hard-edged frame is off on the edge by what the closed form says: the edge pixels
    // (its point samples more than 2 levels from the truth) and their errors.
    const FrameWords& hard = reference.pointSampled;
    std::int32_t edges = 0;
    double summed = 0.0, worst = 0.0;
    std::vector<std::int32_t> over(AccuracyLevelSteps.size(), 0);
    for (std::int32_t y = 0; y < HalfPlane::Height; ++y) {
        for (std::int32_t x = 0; x < HalfPlane::Width; ++x) {
            const std::uint32_t word =
                hard.words[static_cast<std::size_t>(y * HalfPlane::Width + x)];
            double largest = 0.0, sum = 0.0;
            for (std::int32_t c = 0; c < 3; ++c) {
                const double d = std::fabs(static_cast<double>((word >> (16 - 8 * c)) & 0xFFu) -
                                           plane.Exact(x, y, c));
                largest = std::max(largest, d);
                sum += d / 3.0;
            }
            for (std::size_t k = 0; k < over.size(); ++k)
                over[k] += largest > AccuracyLevelSteps[k];
            if (largest <= AccuracyEdgeLevels) continue;
            ++edges;
            summed += sum;
            worst = std::max(worst, largest);
        }
    }
    FrameAccuracy off;
    ASSERT_TRUE(MeasureFrameAccuracy(hard, reference, off));
    EXPECT_NEAR(off.edgePixelCount, edges, 3);
    EXPECT_NEAR(off.edgeMeanError, summed / edges, 0.3);
    EXPECT_NEAR(off.edgeMaxError, worst, 2.0);
    EXPECT_GT(off.edgeMeanError, 20.0);
    for (std::size_t k = 2; k < over.size(); ++k) {
        EXPECT_NEAR(off.overCounts[k], over[k], 3) << "over " << AccuracyLevelSteps[k];
    }
}

// A reference of one row made by hand: the point samples and the reference colours.
AccuracyReference HandReference(const std::vector<std::uint32_t>& points,
                                const std::vector<double>& grey) {
    AccuracyReference reference;
    reference.width = static_cast<std::int32_t>(points.size());
    reference.height = 1;
    reference.pointSampled = FrameWords{reference.width, 1, points};
    for (const double g : grey) reference.rgb.insert(reference.rgb.end(), {g, g, g});
    return reference;
}

std::uint32_t Grey(std::uint32_t g) { return 0xFF000000u | g << 16 | g << 8 | g; }

TEST(FrameAccuracy, FiguresOfKnownErrors) {
    // Pixels 0 to 3 are edge pixels (their point samples 3, 10, 40 and 100 levels off), 4 to 7
    // not (2 levels at most).
    const AccuracyReference reference = HandReference(
        {Grey(103), Grey(90), Grey(140), Grey(0), Grey(102), Grey(98), Grey(100), Grey(100)},
        {100, 100, 100, 100, 100, 100, 100, 100});
    struct Case {
        const char* what;
        std::vector<std::uint32_t> frame;
        double mean, edgeMean, edgeMax, max;
        std::array<std::int64_t, 6> over;
    };
    const Case cases[] = {
        {"the truth",
         {Grey(100), Grey(100), Grey(100), Grey(100), Grey(100), Grey(100), Grey(100), Grey(100)},
         0.0,
         0.0,
         0.0,
         0.0,
         {0, 0, 0, 0, 0, 0}},
        {"errors 1, 3, 5, 17, 33 and 2 away from the edges",
         {Grey(101), Grey(97), Grey(105), Grey(117), Grey(67), Grey(102), Grey(100), Grey(100)},
         (1 + 3 + 5 + 17 + 33 + 2) / 8.0,
         (1 + 3 + 5 + 17) / 4.0,
         17.0,
         33.0,
         {5, 4, 3, 2, 2, 1}},
        {"one channel off: the pixel is as far off as that channel",
         {0xFF646464u, 0xFF646464u, 0xFF6464A4u, 0xFF646464u, 0xFF646464u, 0xFF646464u, 0xFF646464u,
          0xFF646464u},
         64 / 3.0 / 8.0,
         64 / 3.0 / 4.0,
         64.0,
         64.0,
         {1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameAccuracy accuracy;
        ASSERT_TRUE(MeasureFrameAccuracy(FrameWords{8, 1, c.frame}, reference, accuracy));
        EXPECT_EQ(accuracy.pixelCount, 8);
        EXPECT_EQ(accuracy.edgePixelCount, 4);
        EXPECT_DOUBLE_EQ(accuracy.meanError, c.mean);
        EXPECT_DOUBLE_EQ(accuracy.edgeMeanError, c.edgeMean);
        EXPECT_DOUBLE_EQ(accuracy.edgeMaxError, c.edgeMax);
        EXPECT_DOUBLE_EQ(accuracy.maxError, c.max);
        // Four edge pixels: the 99th percentile is the largest.
        EXPECT_DOUBLE_EQ(accuracy.edgeP99Error, c.edgeMax);
        for (std::size_t k = 0; k < c.over.size(); ++k) {
            EXPECT_EQ(accuracy.overCounts[k], c.over[k]) << "over " << AccuracyLevelSteps[k];
        }
    }
    FrameAccuracy unchanged;
    EXPECT_FALSE(MeasureFrameAccuracy(FrameWords{4, 2, std::vector<std::uint32_t>(8)}, reference,
                                      unchanged));
}

TEST(FrameAccuracy, NinetyNinthPercentileIsTheNearestRank) {
    // 200 edge pixels 3 levels off and two 50 off: the rank ceil(0.99 x 202) = 200 is still
    // 3; with three 50 off it is 50.
    for (const std::int32_t far : {2, 3}) {
        SCOPED_TRACE(far);
        const std::size_t count = 200 + static_cast<std::size_t>(far);
        std::vector<std::uint32_t> points(count, Grey(0));
        std::vector<std::uint32_t> frame(count, Grey(103));
        for (std::int32_t k = 0; k < far; ++k) frame[static_cast<std::size_t>(k)] = Grey(150);
        const AccuracyReference reference =
            HandReference(points, std::vector<double>(count, 100.0));
        FrameAccuracy accuracy;
        ASSERT_TRUE(MeasureFrameAccuracy(FrameWords{static_cast<std::int32_t>(count), 1, frame},
                                         reference, accuracy));
        EXPECT_DOUBLE_EQ(accuracy.edgeP99Error, far == 2 ? 3.0 : 50.0);
        EXPECT_DOUBLE_EQ(accuracy.edgeMaxError, 50.0);
    }
}

TEST(FrameAccuracy, CentreComesBackWhenARenderThrows) {
    bare_render::Frame frame(16, 12);
    QRender& render = frame.render;
    const double centreX = render.frameSettings.centreX;
    const double centreY = render.frameSettings.centreY;
    std::int32_t calls = 0;
    EXPECT_THROW(RenderKernelReference(
                     render,
                     [&] {
                         if (++calls == 3) throw std::runtime_error("stop");
                     },
                     frame.pixels.data(), 16, 12, 16),
                 std::runtime_error);
    EXPECT_EQ(render.frameSettings.centreX, centreX);
    EXPECT_EQ(render.frameSettings.centreY, centreY);
}

}  // namespace
