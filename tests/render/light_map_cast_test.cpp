// The cast of a light's map and its flat marks: hits nearer than the depth scale holds, flat
// marks on hand-made maps of one and two samples.

#include "render/light_map_cast.h"

#include "render/light_bits_at_point.h"
#include "render/light_map.h"
#include "support/hand_light_map.h"
#include "support/shadow_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using hand_light_map::HandMap;
using shadow_scene::ShadowFrame;
using shadow_scene::Solid;

constexpr std::int32_t Width = 160;
constexpr std::int32_t Height = 120;

TEST(LightMapCast, PartsNearTheLightAreOrderedByDepthAfterTheScaleHalves) {
    // Seen from a light 10 above the centre of a shadow sphere of radius 1, the depth scale
    // holds depths down to 4.5 in 31 bits. Both spheres lie nearer: the small one at depth
    // about 1.7 shadows the top of the larger one, at about 2.9, which comes first in the
    // part order.
    const std::vector<Solid> solids{
        {false, {0, -4.5, 8}, {0.6, 0, 0}, 0xC04040},
        {false, {0, -6, 8}, {0.3, 0, 0}, 0x4040C0},
    };
    SceneGeometry geometry;
    shadow_scene::MakeGeometry(geometry, solids);
    const Vec3 light{0, -8, 8};
    ShadowFrame frame(geometry, Width, Height, {{light}}, Vec3{0, 2, 8}, 1.0);
    ASSERT_TRUE(frame.ok);
    RenderLightMaps(frame.render);
    EXPECT_LT(frame.render.LightSlot(0).shadow.view.depthScale, std::ldexp(9.0, 30) * 0.5 + 1.0);
    // The top of the larger sphere, facing the light, lies in the small one's shadow.
    const Vec3 top{0, -5.1, 8};
    const Vec3 fromLight{top.x - light.x, top.y - light.y, top.z - light.z};
    std::int32_t cell = -1;
    EXPECT_TRUE(shadow_scene::IsBlocked(solids, top, light));
    EXPECT_FALSE(IsLitByLight(frame.render, PixelIdOf(0, 0), 0, false, fromLight, cell));
    EXPECT_GE(cell, 0);
}

TEST(LightMapCast, FlatMarksNeedTheWholeBlock) {
    HandMap hand;
    for (std::int32_t row = 0; row < 8; ++row) {
        for (std::int32_t column = 0; column < 8; ++column) {
            hand.Cell(column, row) = LightMapCell{column < 5 ? 33u : 34u, 1};
        }
    }
    SpanRegion region;
    RegionSetRect(region, 0, 0, 8, 8);
    MarkFlatLightCells(8, region, hand.render.LightSlot(0).shadow.working.map.get());
    for (std::int32_t row = 0; row < 8; ++row) {
        for (std::int32_t column = 0; column < 8; ++column) {
            const bool isFlat = (hand.Cell(column, row).id & LightMapFlat) != 0;
            // Column 4's block reaches column 5; the last row and column are never flat.
            EXPECT_EQ(isFlat, column != 4 && column < 7 && row < 7) << column << ", " << row;
        }
    }
    ClearFlatMarks(8, region, hand.render.LightSlot(0).shadow.working.map.get());
    for (std::int32_t column = 0; column < 8; ++column) {
        EXPECT_EQ(hand.Cell(column, 0).id & LightMapFlat, 0u);
    }
}

TEST(LightMapCast, WithTwoSamplesFlatCellsKeepTheirSurfaceInFrontOfTheSecond) {
    // One surface first everywhere; the second plane holds another one behind it, and the
    // first plane's depth falls by 10 a cell (a slope of 11 with the one added).
    struct Case {
        const char* what;
        std::int32_t secondDepth;
        std::uint32_t secondId;
        bool isFlat;
    };
    const Case cases[] = {
        {"far behind", 200, 34, true},
        {"nothing behind", 0, 0, true},
        {"closer than the slopes", 960, 34, false},
        {"just far enough", 1000 - 70 - 12, 34, true},
        {"the gap one short", 1000 - 70 - 11, 34, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandMap hand;
        QRender& render = hand.render;
        ASSERT_EQ(render.SetSamplesPerPixel(2), RenderSizeOk);
        RenderLightSlot& slot = render.LightSlot(0);
        ASSERT_TRUE(IsTwoSampleMap(render, slot.shadow));
        LightMapCell* second = slot.shadow.working.map.get() + 64;
        for (std::int32_t row = 0; row < 8; ++row) {
            for (std::int32_t column = 0; column < 8; ++column) {
                hand.Cell(column, row) = LightMapCell{33, 1000 - 10 * column};
                second[row * 8 + column] = LightMapCell{c.secondId, c.secondDepth};
            }
        }
        FillTileSlopes(8, RegionRect{0, 0, 8, 8}, slot.shadow.working.map.get(),
                       slot.shadow.working.idPlane.get());
        EXPECT_EQ(slot.shadow.working.idPlane.get()[9], 11u);
        EXPECT_EQ(slot.shadow.working.idPlane.get()[64 + 9], c.secondId == 0 ? 0u : 1u);
        SpanRegion region;
        RegionSetRect(region, 0, 0, 8, 8);
        MarkLightMapFlat(render, slot.shadow, slot.shadow.working.map.get(),
                         slot.shadow.working.idPlane.get(), region);
        // The block at column 6 reaches depth 1000 - 70.
        EXPECT_EQ((hand.Cell(6, 3).id & LightMapFlat) != 0, c.isFlat);
        EXPECT_EQ(hand.Cell(7, 3).id & LightMapFlat, 0u);
    }
    // A slope too large to add up keeps the tile's cells from being flat.
    HandMap hand;
    ASSERT_EQ(hand.render.SetSamplesPerPixel(2), RenderSizeOk);
    RenderLightSlot& slot = hand.render.LightSlot(0);
    for (std::int32_t i = 0; i < 64; ++i) {
        slot.shadow.working.map.get()[i] = LightMapCell{33, i % 2 == 0 ? 0x7FFFFFFF : 1};
    }
    FillTileSlopes(8, RegionRect{2, 2, 3, 3}, slot.shadow.working.map.get(),
                   slot.shadow.working.idPlane.get());
    EXPECT_EQ(slot.shadow.working.idPlane.get()[0], LightSlopeUnusable);
    SpanRegion region;
    RegionSetRect(region, 0, 0, 8, 8);
    MarkFlatLightCellsByDepth(8, region, slot.shadow.working.map.get(),
                              slot.shadow.working.idPlane.get());
    for (std::int32_t i = 0; i < 64; ++i)
        EXPECT_EQ(slot.shadow.working.map.get()[i].id & LightMapFlat, 0u);
}

}  // namespace
