// The walk of a region's runs in tiles: every pixel of the region within the frame once, each
// run within one tile, and a pixel's left and upper neighbours before it, in frames whose sides
// are no whole number of tiles and regions whose rows reach past the frame on every side.

#include "render/region_tiles.h"

#include "render/span_region.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <utility>

namespace {

struct TileWalkCase {
    const char* name;
    std::int32_t width;
    std::int32_t height;
    std::int32_t top;     // the region's rows
    std::int32_t bottom;  //
};

TEST(RegionTiles, VisitTheRegionWithinTheFrameOnceLeftAndUpperNeighboursFirst) {
    const TileWalkCase cases[] = {
        {"one tile's part", 40, 9, 0, 9},
        {"sides no whole number of tiles", 333, 150, 0, 150},
        {"rows and runs past the frame", 300, 130, -3, 140},
        {"whole tiles", 2 * PassTileWidth, 2 * PassTileRows, 0, 2 * PassTileRows},
    };
    std::mt19937 random(20261216);
    for (const TileWalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        SpanRegion region;
        RegionSetEmpty(region, c.top, c.bottom);
        std::set<std::pair<std::int32_t, std::int32_t>> inFrame;  // (y, x)
        for (std::int32_t y = c.top; y < c.bottom; ++y) {
            // Runs of every length, across the tiles' sides, from before the frame's left to
            // past its right; some rows hold none.
            std::int32_t x = -static_cast<std::int32_t>(random() % 6);
            while (x < c.width + 4) {
                const std::int32_t x1 = x + 1 + static_cast<std::int32_t>(random() % 150);
                if (random() % 4 != 0) {
                    RegionSetSpan(RegionUnion, region, y, x, x1);
                    for (std::int32_t k = x; k < x1; ++k) {
                        if (y >= 0 && y < c.height && k >= 0 && k < c.width) inFrame.insert({y, k});
                    }
                }
                x = x1 + 1 + static_cast<std::int32_t>(random() % 20);
            }
        }

        std::int32_t order = 0;
        std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> visitedAt;  // (y, x)
        ForEachRunByTiles(region, c.width, c.height, nullptr,
                          [&](std::int32_t x0, std::int32_t x1, std::int32_t y) {
                              ASSERT_LT(x0, x1);
                              EXPECT_EQ(x0 / PassTileWidth, (x1 - 1) / PassTileWidth) << y;
                              for (std::int32_t x = x0; x < x1; ++x) {
                                  ASSERT_TRUE(inFrame.contains({y, x})) << x << ", " << y;
                                  EXPECT_TRUE(visitedAt.emplace(std::pair{y, x}, order++).second)
                                      << x << ", " << y;
                              }
                          });
        for (const auto& at : inFrame) {
            const auto [y, x] = at;
            ASSERT_TRUE(visitedAt.contains(at)) << x << ", " << y;
            for (const auto& before : {std::pair{y, x - 1}, std::pair{y - 1, x}}) {
                if (visitedAt.contains(before)) {
                    EXPECT_LT(visitedAt[before], visitedAt[at]) << x << ", " << y;
                }
            }
        }
    }

    SpanRegion empty;
    RegionSetEmpty(empty, 0, 0);
    std::int32_t runs = 0;
    ForEachRunByTiles(empty, 100, 100, nullptr,
                      [&](std::int32_t, std::int32_t, std::int32_t) { ++runs; });
    EXPECT_EQ(runs, 0);
}

}  // namespace
