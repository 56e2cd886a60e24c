/*
 * Tests for QRender: frame sizing and how refusals and memory shortfalls leave its buffers, light
 * and shadow counts driving per-light maps and extra planes, the light-map side, falloff-table
 * caching, fixed-point square root, the level table with its reduced frames, and pixel queries.
 * Memory failures are forced through the private heap: PrivateHeapSetCeiling caps it,
 * PrivateHeapBytesInUse measures what sizing allocates, and each test that sets a ceiling sets it
 * back to 0 afterwards. Tests that read buffers call SetSize first.
 */
#include "render/q_render.h"

#include "core/private_heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

TEST(QRender, SetSizeRefusesSmallSidesAndKeepsTheOldBuffers) {
    QRender render;
    EXPECT_FALSE(render.BuffersReady());
    std::vector<std::uint32_t> frame(64 * 64);
    // PlaneCells is 100 for an 8 by 8 frame, (8 + 2) x (8 + 2), so each plane has a one-cell
    // border on every side.
    ASSERT_EQ(render.SetSize(frame.data(), 8, 8, 8, false), RenderSizeOk);
    EXPECT_TRUE(render.BuffersReady());
    SampleCell* cells = render.SampleBuffer(0);
    ASSERT_NE(cells, nullptr);
    EXPECT_EQ(render.PlaneCells(), 100u);

    struct Case {
        std::int32_t width, height, stride;
    };
    // Each case is either narrower or shorter than 8, or has a stride below its width, as in 16,
    // 16, 15.
    for (const Case c : {Case{7, 8, 8}, Case{8, 7, 8}, Case{16, 16, 15}}) {
        SCOPED_TRACE(c.width * 100 + c.height);
        EXPECT_EQ(render.SetSize(frame.data(), c.width, c.height, c.stride, false),
                  RenderSizeTooSmall);
        // A refused sizing keeps the earlier buffer pointer and allocated width rather than
        // freeing them.
        EXPECT_EQ(render.SampleBuffer(0), cells);
        EXPECT_EQ(render.AllocatedWidth(), 8);
        EXPECT_TRUE(render.BuffersReady());
    }
}

TEST(QRender, FailedSizingReportsAndDisablesRendering) {
    QRender render;
    render.options.shadows = true;
    std::vector<std::uint32_t> frame(40 * 30);
    // Give the sizing less memory than it needs, more each time: every shortfall must come
    // back as -1, never as a throw, and leave nothing to render into.
    int failures = 0;
    // The budget doubles from 64 bytes until the 40 by 30 sizing fits; each round first goes back
    // to 8 by 8 so every attempt starts from the same small state.
    for (std::size_t budget = 64;; budget *= 2) {
        SCOPED_TRACE(budget);
        ASSERT_EQ(render.SetSize(frame.data(), 8, 8, 8, false), RenderSizeOk);
        // The ceiling is set relative to current use, so only the new allocations count against
        // the budget.
        PrivateHeapSetCeiling(PrivateHeapBytesInUse() + budget);
        const std::int32_t result = render.SetSize(frame.data(), 40, 30, 40, true);
        PrivateHeapSetCeiling(0);
        if (result == RenderSizeOk) break;
        ++failures;
        EXPECT_EQ(result, RenderSizeNoMemory);
        EXPECT_FALSE(render.BuffersReady());
        EXPECT_EQ(render.QueryPixel(1, 1, nullptr, nullptr, 0, nullptr), 0u);
    }
    // Six or more failures means the budgets 64 through 2048 were all too small.
    EXPECT_GT(failures, 5);
    // Sizes past what a block can hold are refused the same way.
    EXPECT_EQ(render.SetSize(nullptr, 30000, 30000, 30000, false), RenderSizeNoMemory);
    EXPECT_FALSE(render.BuffersReady());
    // Refused even though its area is only 400000 pixels, so width alone can pass the limit.
    EXPECT_EQ(render.SetSize(nullptr, 40000, 10, 40000, false), RenderSizeNoMemory);
    // After a refusal, an ordinary SetSize makes the renderer usable again.
    EXPECT_EQ(render.SetSize(frame.data(), 40, 30, 40, false), RenderSizeOk);
    EXPECT_TRUE(render.BuffersReady());
}

TEST(QRender, GrowingShadowLightCountSizesTheMapsAndPlanesAgain) {
    QRender render;
    render.options.shadows = true;
    std::vector<std::uint32_t> frame(32 * 16);
    ASSERT_EQ(render.SetSize(frame.data(), 32, 16, 32, true), RenderSizeOk);
    EXPECT_NE(render.LightSlot(0).shadow.working.map.get(), nullptr);
    EXPECT_EQ(render.LightSlot(1).shadow.working.map.get(), nullptr);
    // The extra planes number the shadow light count plus two, each of width x height words: 1
    // shadow light gives 3 planes.
    EXPECT_EQ(render.ExtraPlanesWords(), 3u * 16 * 32);

    // 4 lights with 3 casting shadows: only slots 0 to 2 get maps, and the planes grow to 3 + 2 =
    // 5.
    EXPECT_EQ(render.SetLightCounts(4, 3), RenderSizeOk);
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(render.LightSlot(i).shadow.working.map.get(), nullptr) << i;
    EXPECT_EQ(render.LightSlot(3).shadow.working.map.get(), nullptr);
    EXPECT_EQ(render.ExtraPlanesWords(), 5u * 16 * 32);
    EXPECT_TRUE(render.BuffersReady());

    // At most 16 lights, and never more shadow lights than lights.
    render.SetLightCounts(40, 50);
    EXPECT_EQ(render.LightCount(), 16);
    EXPECT_EQ(render.ShadowLightCount(), 16);
    // With 16 shadow lights the planes come to 16 + 2 = 18.
    EXPECT_EQ(render.ExtraPlanesWords(), 18u * 16 * 32);
    render.SetLightCounts(2, 5);
    // The shadow count is clamped down to the light count of 2.
    EXPECT_EQ(render.ShadowLightCount(), 2);

    // A second sample per pixel sizes the frame again with two planes.
    EXPECT_EQ(render.SetSamplesPerPixel(2), RenderSizeOk);
    EXPECT_EQ(render.SamplesPerPixel(), 2);
    // With two samples per pixel each shadow map also gets an id plane.
    EXPECT_NE(render.LightSlot(0).shadow.working.idPlane.get(), nullptr);
}

TEST(QRender, LightMapSideFollowsTheScaleAndIsAtLeastFour) {
    struct Case {
        double scale;
        std::int32_t side;
    };
    for (const Case c :
         {Case{1.0, 100}, Case{0.5, 50}, Case{0.045, 5}, Case{0.04, 4}, Case{0.001, 4}}) {
        // The side is the 100-pixel width times the scale: 0.045 gives 4.5, which becomes 5; 0.001
        // gives 0.1, which is raised to 4.
        SCOPED_TRACE(c.scale);
        QRender render;
        render.options.shadows = true;
        render.frameSettings.lightMapScale = c.scale;
        ASSERT_EQ(render.SetSize(nullptr, 100, 10, 100, false), RenderSizeOk);
        EXPECT_EQ(render.LightMapSide(), c.side);
    }
}

TEST(QRender, FalloffTableIsRebuiltOnlyWhenItsTermsChange) {
    QRender render;
    RenderLightSlot& slot = render.LightSlot(0);
    slot.source.isEnabled = true;
    slot.source.falloff.exponent = 0.0;
    slot.source.falloff.factor = 1.0;
    // Exponent 0 with factor 1 builds the table as pairs of value and slope for each interval.
    render.BuildLightFalloffTables();
    ASSERT_NE(slot.source.falloff.table.get(), nullptr);
    const float* pairs = slot.source.falloff.table.get();
    // f(x) = 1 - x: each pair starts at 1 - x of its interval with slope -1.
    EXPECT_FLOAT_EQ(pairs[0], static_cast<float>(1.0 - std::ldexp(1.0, -16)));
    EXPECT_FLOAT_EQ(pairs[1], -1.0f);
    const double x16 = std::bit_cast<float>(0x37880000u + 15u * 0x80000u);
    EXPECT_FLOAT_EQ(pairs[2 * 16], static_cast<float>(1.0 - x16));
    // The pair after the last interval holds zero for both value and slope.
    EXPECT_FLOAT_EQ(pairs[2 * 256], 0.0f);
    EXPECT_FLOAT_EQ(pairs[2 * 256 + 1], 0.0f);

    // Unchanged terms leave the table alone.
    slot.source.falloff.table.get()[7] = 123.0f;
    // The poked entry survives, so the rebuild decision rests on the terms and not on the table's
    // contents.
    render.BuildLightFalloffTables();
    EXPECT_EQ(slot.source.falloff.table.get()[7], 123.0f);
    // Changed terms rebuild it; large values are held to 8.
    slot.source.falloff.exponent = 1.0;
    render.BuildLightFalloffTables();
    EXPECT_NE(slot.source.falloff.table.get()[7], 123.0f);
    // With exponent 1 the first value would exceed 8 and is held there.
    EXPECT_FLOAT_EQ(slot.source.falloff.table.get()[0], 8.0f);

    // A light beyond the light count loses its table.
    render.SetLightCounts(0, 0);
    // With zero lights, slot 0 lies past the count even though its source is still enabled.
    render.BuildLightFalloffTables();
    EXPECT_EQ(slot.source.falloff.table.get(), nullptr);
    EXPECT_EQ(slot.source.falloff.exponent, 0.0);
    EXPECT_EQ(slot.source.falloff.tableExponent, -777.0);
}

TEST(QRender, SquareRootTableAndFixedSqrt) {
    QRender render;
    const std::int32_t* table = render.SqrtTable();
    EXPECT_EQ(table[0], 0);
    // table[1] is 2^25.
    EXPECT_EQ(table[1], 33554432);
    EXPECT_EQ(table[2048], 1518500250);

    // 0x40000000 is 2^30; its root, 2^15, times 2^(15 - 0) gives 2^30 back.
    EXPECT_EQ(FixedSqrt(0x40000000, 0, table), 0x40000000);
    // sqrt(1) x 2^15 = 32768.
    EXPECT_EQ(FixedSqrt(1, 0, table), 32768);
    EXPECT_EQ(FixedSqrt(0, 3, table), 0);
    // Negative input yields 0.
    EXPECT_EQ(FixedSqrt(-5, 0, table), 0);
    // Everywhere else within the interpolation's error of sqrt(v) x 2^(15 - shift).
    for (std::int64_t v = 1; v <= 0x7FFFFFFF; v = v * 3 + 997) {
        for (std::int32_t shift : {-2, 0, 5}) {
            const double want = std::sqrt(static_cast<double>(v)) * std::ldexp(1.0, 15 - shift);
            if (want >= 2147483647.0) continue;  // no int32 holds it
            // The tolerance is 2e-5 of the result plus 1, the 1 covering rounding when results are
            // small.
            EXPECT_NEAR(FixedSqrt(static_cast<std::int32_t>(v), shift, table), want,
                        want * 2e-5 + 1.0)
                << v << " " << shift;
        }
    }
}

TEST(QRender, LevelTableHalvesSizeFocalAndCentre) {
    QRender render;
    ASSERT_EQ(render.SetSize(nullptr, 101, 60, 101, false), RenderSizeOk);
    render.frameSettings.centreX = 50.5;
    render.frameSettings.centreY = 30.0;
    render.frameSettings.focalScale = 0.8;
    render.frameSettings.reductionLevel = 9;
    render.BuildLevelTable();
    // A requested level of 9 is clamped to 4.
    EXPECT_EQ(render.frameSettings.reductionLevel, 4);
    const RenderLevel& l0 = render.Level(0);
    EXPECT_EQ(l0.width, 101);
    // The cell stride is the width plus the two border cells: 101 + 2.
    EXPECT_EQ(l0.cellStride, 103);
    EXPECT_DOUBLE_EQ(l0.focal, 800.0);
    const RenderLevel& l1 = render.Level(1);
    // Each level halves both sides and adds 4: width (101 + 1) / 2 + 4 = 55, height (60 + 1) / 2 +
    // 4 = 34.
    EXPECT_EQ(l1.width, 55);
    EXPECT_EQ(l1.height, 34);
    // The centre halves and shifts by 2, half the added 4: 50.5 / 2 + 2 = 27.25.
    EXPECT_DOUBLE_EQ(l1.centreX, 27.25);
    EXPECT_DOUBLE_EQ(l1.focal, 400.0);
    EXPECT_EQ(render.Level(4).width, (((((101 + 1) / 2 + 4) + 1) / 2 + 4 + 1) / 2 + 4 + 1) / 2 + 4);
    EXPECT_NE(render.ReducedFrame(4), nullptr);
    // Level 0 is the frame itself and has no reduced frame.
    EXPECT_EQ(render.ReducedFrame(0), nullptr);
}

TEST(QRender, ReducedFramesAreMadeWhenALevelFirstAsksForThem) {
    QRender render;
    std::vector<std::uint32_t> frame(101 * 60);
    ASSERT_EQ(render.SetSize(frame.data(), 101, 60, 101, false), RenderSizeOk);
    // The eight frames of the halving steps, made zeroed and all at once.
    std::size_t reducedBytes = 0;
    std::int32_t w = 101;
    std::int32_t h = 60;
    for (std::int32_t step = 1; step <= 8; ++step) {
        // Odd steps halve the width and even steps the height, so step 2 gives 55 by 34, the size
        // of level 1.
        if (step % 2 == 1) {
            w = (w + 1) / 2 + 4;
        } else {
            h = (h + 1) / 2 + 4;
        }
        reducedBytes += 4 * static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    }
    const std::size_t sized = PrivateHeapBytesInUse();
    // Too little room for all eight: refused as any allocation is, and asked again later the
    // frames still come whole.
    PrivateHeapSetCeiling(sized + reducedBytes / 2);
    // Unlike SetSize, which returns RenderSizeNoMemory, a shortfall here throws.
    EXPECT_THROW(render.ReducedFrame(1), KVOutOfMemoryException);
    PrivateHeapSetCeiling(0);
    // Asking for any level makes all eight frames together, so use grows by at least their sum.
    const std::uint32_t* reduced = render.ReducedFrame(2);
    ASSERT_NE(reduced, nullptr);
    EXPECT_GE(PrivateHeapBytesInUse() - sized, reducedBytes);
    const RenderLevel& second = render.Level(2);
    EXPECT_TRUE(std::all_of(reduced, reduced + second.width * second.height,
                            [](std::uint32_t word) { return word == 0; }));
    for (std::int32_t level = 0; level < RenderMaxLevel; ++level) {
        EXPECT_NE(render.IntermediateFrame(level), nullptr) << level;
    }
    const std::size_t made = PrivateHeapBytesInUse();
    EXPECT_NE(render.ReducedFrame(RenderMaxLevel), nullptr);
    // Once made, the frames are reused; asking again, even for the top level, allocates nothing.
    EXPECT_EQ(PrivateHeapBytesInUse(), made);
    // Sizing again drops them until a level asks again.
    ASSERT_EQ(render.SetSize(frame.data(), 101, 60, 101, false), RenderSizeOk);
    // Use returns exactly to the baseline, so sizing frees the reduced frames and they are not
    // rebuilt until asked for.
    EXPECT_EQ(PrivateHeapBytesInUse(), sized);
}

TEST(QRender, QueryPixelReadsCellDepthAndFacingNormal) {
    QRender render;
    ASSERT_EQ(render.SetSize(nullptr, 20, 10, 20, false), RenderSizeOk);
    render.frameSettings.centreX = 10.0;
    render.frameSettings.centreY = 5.0;
    render.BuildLevelTable();
    render.SetDepthScale(0.25, render.Level().focal);
    // Part 0: the sphere x^2 + y^2 + (z - 10)^2 <= 4.
    Matrix4W sphere;
    // A symmetric quadric on (1, x, y, z): the corner 96 is 100 - 4, the two -10 entries give
    // -20z, and the diagonal 1s are x^2, y^2 and z^2.
    sphere.m = {96, 0, 0, -10, 0, 1, 0, 0, 0, 0, 1, 0, -10, 0, 0, 1};
    render.content.parts.AddPart(1);
    render.content.parts.SetViewForms(0, std::span<const Matrix4W>(&sphere, 1), sphere);

    const double z = 8.0;
    // The cell stores inverse depth, depthScale x 1000 / z, which QueryPixel turns back into z =
    // 8.
    const std::int32_t word = static_cast<std::int32_t>(render.castState.depthScale * 1000.0 / z);
    // Pixel (10, 5) sits at (5 + 1) x 22 + 10 + 1 in the bordered plane, whose stride is 20 + 2.
    SampleCell& cell = render.SampleBuffer(0)[(5 + 1) * 22 + 10 + 1];
    cell = SampleCell{PixelIdOf(0, 0) | PixelSelected, 0x80008000u, word};

    std::uint32_t mask = 0;
    double depth = 0.0;
    Vec3 normal{};
    EXPECT_EQ(render.QueryPixel(10, 5, &mask, &depth, 0, &normal), PixelIdOf(0, 0) | PixelSelected);
    EXPECT_EQ(mask, 0x80008000u);
    EXPECT_NEAR(depth, z, z * 1e-8);
    // Near (0, 0, 8) the gradient (x, y, z - 10) points back at the eye.
    EXPECT_LT(normal.z, 0.0);
    // At (0, 0, 8) the gradient (x, y, z - 10) is (0, 0, -2).
    EXPECT_NEAR(normal.z, -2.0, 1e-6);

    // Empty cells, other buffers and pixels outside give 0.
    EXPECT_EQ(render.QueryPixel(0, 0, nullptr, &depth, 0, nullptr), 0u);
    // An empty cell reports infinite depth.
    EXPECT_TRUE(std::isinf(depth));
    EXPECT_EQ(render.QueryPixel(10, 5, nullptr, nullptr, 1, nullptr), 0u);  // not allocated
    EXPECT_EQ(render.QueryPixel(10, 5, nullptr, nullptr, 3, nullptr), 0u);
    EXPECT_EQ(render.QueryPixel(-1, 5, nullptr, nullptr, 0, nullptr), 0u);
    // x = 20 equals the width and so lies outside.
    EXPECT_EQ(render.QueryPixel(20, 5, nullptr, nullptr, 0, nullptr), 0u);
}

}  // namespace
