/*
 * Tests of footprint regions and span-region growth. ProjectPartOutlines must write into the
 * selection region a footprint that holds every pixel a full CastFramePass draws, and that is
 * empty for parts off the frame, behind the eye or hidden. BuildOutlineRegion, GrowRegionBySteps
 * and DeriveSpanRegion are checked the same way: their resulting pixel sets, read out by Pixels,
 * are compared with sets counted one pixel at a time. Each case builds a fresh bare frame of Width
 * by Height, with spheres added as quadric parts.
 */
#include "render/footprint_region.h"

#include "core/crt_random.h"
#include "render/cast_frame_pass.h"
#include "render/q_render.h"
#include "render/render_parts.h"
#include "render/span_region.h"
#include "support/bare_render.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

namespace {

constexpr std::int32_t Width = 64;
constexpr std::int32_t Height = 48;

// The sphere of radius r about c in view space, its own bound.
Matrix4W Sphere(const Vec3& c, double r) {
    // A symmetric form over (1, x, y, z). Expanding it gives |p|^2 - 2 c·p + |c|^2 - r^2 = |p -
    // c|^2 - r^2, which is zero on the sphere and negative inside. For example, c = (0, 0, 5) and
    // r = 1 give a constant term of 24.
    Matrix4W q;
    q.m = {c.x * c.x + c.y * c.y + c.z * c.z - r * r,
           -c.x,
           -c.y,
           -c.z,
           -c.x,
           1,
           0,
           0,
           -c.y,
           0,
           1,
           0,
           -c.z,
           0,
           0,
           1};
    return q;
}

struct Frame : bare_render::Frame {
    Frame() : bare_render::Frame(Width, Height) {}
    // Adds the sphere as one part and passes on whatever AddPart returns.
    std::int32_t AddSphere(const Vec3& c, double r) { return AddPart(Sphere(c, r)); }
};

// Each row from Top up to but not including Bottom is a list of [start, end) pairs of int16, ended
// by SpanRowEnd in a pair's first slot.
std::set<std::pair<std::int32_t, std::int32_t>> Pixels(const SpanRegion& region) {
    std::set<std::pair<std::int32_t, std::int32_t>> set;
    for (std::int32_t y = region.Top(); y < region.Bottom(); ++y) {
        for (const std::int16_t* t = region.Row(y); t[0] != SpanRowEnd; t += 2) {
            for (std::int32_t x = t[0]; x < t[1]; ++x) set.insert({x, y});
        }
    }
    return set;
}

// The clip rectangle reaches one pixel past every frame edge. This matches the sample buffer's
// one-cell border, (Width + 2) by (Height + 2) cells.
const RegionRect Bordered{-1, -1, Width + 1, Height + 1};

TEST(FootprintRegion, HoldsEveryPixelTheCastDraws) {
    CrtSrand(11);
    // CrtRand's result is divided by 32767, so each draw falls between lo and hi.
    const auto uniform = [](double lo, double hi) { return lo + (hi - lo) * CrtRand() / 32767.0; };
    for (std::int32_t trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(trial);
        Frame f;
        const Vec3 centre{uniform(-6, 6), uniform(-5, 5), uniform(3, 12)};
        const double r = uniform(0.3, 2.5);
        f.AddSphere(centre, r);
        // The same list goes to both the projection and the cast, so the footprint and the drawn
        // pixels come from the same parts.
        const std::int32_t list[] = {1, 0};
        ProjectPartOutlines(f.render, f.render.regions.selectionRegion, list, Bordered);
        const auto footprint = Pixels(f.render.regions.selectionRegion);
        SpanRegion all;
        RegionSetRect(all, -1, -1, Width + 1, Height + 1);
        ASSERT_EQ(CastFramePass(f.render, all, list, false, 0, f.render.Level().centreX,
                                f.render.Level().centreY),
                  CastDone);
        std::int32_t drawn = 0;
        for (std::int32_t y = -1; y <= Height; ++y) {
            for (std::int32_t x = -1; x <= Width; ++x) {
                // Buffer rows are Width + 2 cells wide and start at pixel -1. Pixel (-1, -1) is
                // cell 0, and pixel (0, 0) is cell 67.
                const std::size_t cell =
                    static_cast<std::size_t>(y + 1) * (Width + 2) + static_cast<std::size_t>(x + 1);
                // A zero pixel means the cast drew nothing there.
                if (f.render.SampleBuffer(0)[cell].pixel == 0) continue;
                ++drawn;
                ASSERT_TRUE(footprint.count({x, y}) == 1) << x << ", " << y;
            }
        }
        // The footprint is the silhouette's rows, not a box about it.
        if (drawn > 40) {
            // Only spheres covering more than 40 pixels are checked. Smaller ones are too few
            // pixels for the bound to separate rows from a box.
            EXPECT_LT(footprint.size(), 2u * static_cast<std::size_t>(drawn));
        }
    }
}

TEST(FootprintRegion, PartsOutsideHiddenOrAboutTheEye) {
    struct Case {
        const char* name;
        Vec3 centre;
        double radius;
        bool visible;
        std::size_t pixels;  // of the bordered frame
    };
    // 66 by 50, that is 3300 cells.
    const std::size_t all = (Width + 2) * (Height + 2);
    const Case cases[] = {
        {"wholly left of the frame", {-40, 0, 5}, 1.0, true, 0},
        {"behind the eye", {0, 0, -8}, 1.0, true, 0},
        {"not visible", {0, 0, 8}, 1.0, false, 0},
        {"about the eye: the whole clip rectangle", {0, 0, 0.5}, 2.0, true, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f;
        f.AddSphere(c.centre, c.radius);
        f.render.content.parts.Part(0).visible = c.visible ? 1 : 0;
        // The region starts non-empty. An expected count of 0 then shows that the projection
        // replaces the old contents instead of adding to them.
        RegionSetRect(f.render.regions.selectionRegion, 0, 0, 5, 5);
        ProjectPartOutlines(f.render, f.render.regions.selectionRegion, nullptr, Bordered);
        EXPECT_EQ(Pixels(f.render.regions.selectionRegion).size(), c.pixels);
    }
}

TEST(FootprintRegion, OutlineRingIsThePlusShape) {
    SpanRegion source;
    SpanRegion target;
    // The target starts as a 9 by 9 block. An empty source must still leave it empty.
    RegionSetRect(target, 0, 0, 9, 9);
    BuildOutlineRegion(source, target);
    EXPECT_TRUE(Pixels(target).empty());
    // A single pixel at (5, 7), which should grow one step in each of the four directions.
    RegionSetRect(source, 5, 7, 6, 8);
    BuildOutlineRegion(source, target);
    const std::set<std::pair<std::int32_t, std::int32_t>> plus{
        {5, 7}, {4, 7}, {6, 7}, {5, 6}, {5, 8}};
    EXPECT_EQ(Pixels(target), plus);
}

TEST(FootprintRegion, GrowingByStepsTakesEveryPixelWithinThatManySteps) {
    // Scattered runs, some touching, some rows empty, the whole set checked against the pixels
    // within |dx| + |dy| <= steps of a source pixel, counted one by one. The last trials hold
    // one run a row (a footprint's shape, which the grow takes apart), some rows empty.
    CrtSrand(7);
    for (std::int32_t trial = 0; trial < 40; ++trial) {
        SpanRegion source;
        // The top falls between -3 and 6, so some regions start above row 0.
        const std::int32_t top = CrtRand() % 10 - 3;
        RegionSetEmpty(source, top, top + 12);
        std::set<std::pair<std::int32_t, std::int32_t>> pixels;
        for (std::int32_t y = top; y < top + 12; ++y) {
            // The first 20 trials put 0 to 3 runs in a row, which may overlap. The last 20 put one
            // run in a row four times in five and none otherwise.
            const std::int32_t runCount = trial < 20 ? CrtRand() % 4 : (CrtRand() % 5 != 0);
            for (std::int32_t k = runCount; k > 0; --k) {
                const std::int32_t x0 = CrtRand() % 30 - 5;
                const std::int32_t x1 = x0 + 1 + CrtRand() % 6;
                RegionSetSpan(1, source, y, x0, x1);
                for (std::int32_t x = x0; x < x1; ++x) pixels.insert({x, y});
            }
        }
        for (std::int32_t steps = 1; steps <= 3; ++steps) {
            SCOPED_TRACE(testing::Message() << "trial " << trial << ", steps " << steps);
            std::set<std::pair<std::int32_t, std::int32_t>> expected;
            for (const auto& [x, y] : pixels) {
                for (std::int32_t dy = -steps; dy <= steps; ++dy) {
                    // The diamond's half-width at row offset dy. With steps 2, reach is 2 on the
                    // source row and 1 on the rows next to it.
                    const std::int32_t reach = steps - std::abs(dy);
                    for (std::int32_t dx = -reach; dx <= reach; ++dx) {
                        expected.insert({x + dx, y + dy});
                    }
                }
            }
            SpanRegion target;
            GrowRegionBySteps(source, target, steps);
            EXPECT_EQ(Pixels(target), expected);
        }
    }
}

// Rows of many narrow runs, grown ones joining and rows widening past a fresh row's room: the
// same pixels within the steps.
TEST(FootprintRegion, GrowingRowsOfManyRunsTakesEveryPixelWithinTheSteps) {
    CrtSrand(9);
    for (std::int32_t trial = 0; trial < 6; ++trial) {
        SpanRegion source;
        RegionSetEmpty(source, 0, 9);
        std::set<std::pair<std::int32_t, std::int32_t>> pixels;
        for (std::int32_t y = 0; y < 9; ++y) {
            // Up to 24 runs a row, mostly a few pixels apart, so that grown ones join.
            for (std::int32_t x = CrtRand() % 5, k = 0; k < (y == 4 ? 2 : 24); ++k) {
                RegionSetSpan(1, source, y, x, x + 1);
                pixels.insert({x, y});
                x += 2 + CrtRand() % 9;
            }
        }
        // Steps 0 is included, and the grown region must then equal the source.
        for (std::int32_t steps = 0; steps <= 3; ++steps) {
            SCOPED_TRACE(testing::Message() << "trial " << trial << ", steps " << steps);
            std::set<std::pair<std::int32_t, std::int32_t>> expected;
            for (const auto& [x, y] : pixels) {
                for (std::int32_t dy = -steps; dy <= steps; ++dy) {
                    const std::int32_t reach = steps - std::abs(dy);
                    for (std::int32_t dx = -reach; dx <= reach; ++dx)
                        expected.insert({x + dx, y + dy});
                }
            }
            SpanRegion target;
            GrowRegionBySteps(source, target, steps);
            EXPECT_EQ(Pixels(target), expected);
        }
    }
}

TEST(FootprintRegion, ShadeRegionIsTheChangedPixelsAndTheirNeighbours) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::int32_t, std::int32_t>> changed;
        std::size_t expected;
    };
    const Case cases[] = {
        {"nothing changed", {}, 0},
        {"one pixel inside", {{10, 10}}, 5},
        {"the corner pixel, clipped to the frame", {{0, 0}}, 3},
        {"outside the candidate area", {{40, 40}}, 0},
        {"two neighbours", {{10, 10}, {11, 10}}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f;
        QRender& render = f.render;
        // A zero result means the auxiliary buffers were allocated, which the sample buffer writes
        // below depend on.
        ASSERT_EQ(render.AllocAuxBuffers(), 0);
        for (const auto& [x, y] : c.changed) {
            // Each changed pixel is marked with a non-zero id at its bordered cell.
            render
                .SampleBuffer(0)[static_cast<std::size_t>(y + 1) * (Width + 2) +
                                 static_cast<std::size_t>(x + 1)]
                .pixel = PixelIdOf(0, 1);
        }
        SpanRegion candidate;
        RegionSetRect(candidate, -1, -1, 30, 30);
        SpanRegion change;
        SpanRegion scratch;
        // The candidate is cut down to the changed pixels and their four neighbours, kept within
        // the frame. One pixel gives a plus of 5. The corner gives 3, since (-1, 0) and (0, -1)
        // are dropped. Two neighbours give 2 + 6 = 8. A pixel outside the candidate gives 0.
        DeriveSpanRegion(render, candidate, 1, change, scratch);
        EXPECT_EQ(Pixels(candidate).size(), c.expected);
    }
}

}  // namespace
