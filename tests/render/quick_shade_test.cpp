/*
 * Checks QuickShadeRegion, which turns a picture of pixel ids into flat colours. Each pixel
 * becomes the background word where its id is zero, the edge colour where a four-neighbour holds a
 * smaller id, and otherwise the fill or selected fill colour, with fog and a background image also
 * taken in. The Frame fixture sizes a QRender over its own pixel vector and registers four sphere
 * parts. It writes each id both into a test-side copy and into sample buffer 0, so the expected
 * colours can be worked out independently and compared pixel by pixel after one shade of the whole
 * frame.
 */
#include "render/quick_shade.h"

#include "core/lcg_random.h"
#include "render/q_render.h"
#include "render/render_parts.h"
#include "render/span_region.h"
#include "support/quadric_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr std::int32_t Width = 16;
constexpr std::int32_t Height = 12;

struct Frame {
    // The pixels start filled with a fixed word, so any pixel the shade leaves unwritten fails the
    // exact comparisons below.
    Frame()
        : pixels(static_cast<std::size_t>(Width * Height), 0x12345678u),
          ids(static_cast<std::size_t>(Width * Height), 0u) {
        EXPECT_EQ(render.SetSize(pixels.data(), Width, Height, Width, false), RenderSizeOk);
        render.frameSettings.focalScale = 0.02;
        render.frameSettings.centreX = Width / 2.0;
        render.frameSettings.centreY = Height / 2.0;
        render.BuildLevelTable();
        // Four parts give the part indices 0 to 3 that the tests use; their spheres lie at depths
        // 10 to 13, all beyond the fog's far depth in the fog test.
        for (std::int32_t i = 0; i < 4; ++i) {
            render.content.parts.AddPart(1);
            const Matrix4W form = quadric_parts::SphereForm(Vec3{0.0, 0.0, 10.0 + i}, 1.0);
            render.content.parts.SetViewForms(i, {&form, 1}, form);
        }
    }
    // The sample buffer is offset by one cell in each direction and uses cellStride as its row
    // length, so pixel (3, 2) goes to index 3 * cellStride + 4.
    void SetId(std::int32_t x, std::int32_t y, std::uint32_t word) {
        ids[static_cast<std::size_t>(y * Width + x)] = word;
        render
            .SampleBuffer(0)[static_cast<std::size_t>((y + 1) * render.Level().cellStride + x + 1)]
            .pixel = word;
    }
    // Coordinates outside the frame read as id 0, the background, so a part's pixels on the
    // frame's border count as edges; the mask drops mark bits such as PixelSelected before
    // comparing.
    std::uint32_t Id(std::int32_t x, std::int32_t y) const {
        if (x < 0 || y < 0 || x >= Width || y >= Height) return 0;
        return ids[static_cast<std::size_t>(y * Width + x)] & PixelIdMask;
    }
    // Passing the same colours vector again reuses the per-part colours worked out in an earlier
    // pass.
    void ShadeAll(std::vector<FlatPartColours>& colours) {
        RegionSetRect(region, 0, 0, Width, Height);
        QuickShadeRegion(render, region, false, colours);
    }
    std::vector<std::uint32_t> pixels;
    std::vector<std::uint32_t> ids;
    QRender render;
    SpanRegion region;
};

// Random ids (parts 0..3, surfaces 0..1, some with mark bits; a quarter background): every
// pixel follows the rule, checked against the test's own copy of the ids.
TEST(QuickShade, IdImageFollowsTheNeighbourRule) {
    Frame frame;
    // Part 2's interior pixels are expected in the selected fill colour whatever mark bits their
    // ids carry; other parts get the plain fill.
    frame.render.content.parts.Part(2).isSelected = 1;
    std::uint32_t state = 99;
    for (std::int32_t y = 0; y < Height; ++y) {
        for (std::int32_t x = 0; x < Width; ++x) {
            state = LcgNext(state);
            // (state >> 20) % 5 - 1 gives -1 to 3; -1 stands for background, bit 12 picks surface
            // 0 or 1, and bit 8 adds the PixelSelected mark.
            const std::int32_t part = static_cast<std::int32_t>((state >> 20) % 5) - 1;
            const std::uint32_t marks = (state >> 8) & 1 ? PixelSelected : 0u;
            frame.SetId(x, y, part < 0 ? 0u : PixelIdOf(part, (state >> 12) & 1) | marks);
        }
    }
    std::vector<FlatPartColours> colours;
    frame.ShadeAll(colours);
    // Part colours are written opaque, so the expected words get the alpha byte set, while the
    // background word is compared as stored.
    const std::uint32_t fill =
        frame.render.frameSettings.colourWords[FrameColourFill] | 0xFF000000u;
    const std::uint32_t selectedFill =
        frame.render.frameSettings.colourWords[FrameColourSelectedFill] | 0xFF000000u;
    const std::uint32_t edge =
        frame.render.frameSettings.colourWords[FrameColourEdge] | 0xFF000000u;
    for (std::int32_t y = 0; y < Height; ++y) {
        for (std::int32_t x = 0; x < Width; ++x) {
            SCOPED_TRACE(testing::Message() << x << ", " << y);
            const std::uint32_t id = frame.Id(x, y);
            std::uint32_t expected = frame.render.frameSettings.colourWords[FrameColourBackground];
            if (id != 0) {
                const bool isEdge = frame.Id(x + 1, y) < id || frame.Id(x - 1, y) < id ||
                                    frame.Id(x, y + 1) < id || frame.Id(x, y - 1) < id;
                expected = isEdge ? edge : (PixelPartIndex(id) == 2 ? selectedFill : fill);
            }
            EXPECT_EQ(frame.pixels[static_cast<std::size_t>(y * Width + x)], expected);
        }
    }
    // The background is transparent.
    EXPECT_EQ(frame.render.frameSettings.colourWords[FrameColourBackground] >> 24, 0u);
}

TEST(QuickShade, ThinPartBetweenLargerIdsIsEdgeAndColoursAreKept) {
    Frame frame;
    // Part 3 everywhere, a one-pixel column of part 0 at x = 5.
    for (std::int32_t y = 0; y < Height; ++y) {
        for (std::int32_t x = 0; x < Width; ++x) frame.SetId(x, y, PixelIdOf(x == 5 ? 0 : 3, 0));
    }
    std::vector<FlatPartColours> colours;
    frame.ShadeAll(colours);
    const std::uint32_t edge =
        frame.render.frameSettings.colourWords[FrameColourEdge] | 0xFF000000u;
    const std::uint32_t fill =
        frame.render.frameSettings.colourWords[FrameColourFill] | 0xFF000000u;
    // The column's id is smaller than the part 3 ids beside it, so it has no smaller neighbour and
    // stays fill, while its part 3 neighbours at x = 4 and x = 6 become edges.
    EXPECT_EQ(frame.pixels[static_cast<std::size_t>(4 * Width + 5)], fill);  // smaller id
    EXPECT_EQ(frame.pixels[static_cast<std::size_t>(4 * Width + 4)], edge);  // beside it
    EXPECT_EQ(frame.pixels[static_cast<std::size_t>(4 * Width + 6)], edge);
    EXPECT_EQ(frame.pixels[static_cast<std::size_t>(4 * Width + 8)], fill);
    EXPECT_EQ(frame.pixels[0], edge);  // the frame's border counts as background
    // One entry is kept per part; part 1 never appears in the picture, so its entry is left
    // pending.
    ASSERT_EQ(colours.size(), 4u);
    EXPECT_EQ(colours[3].fill, fill);
    EXPECT_EQ(colours[1].fill, FlatColoursPending);  // never seen

    // A second pass keeps the computed colours: a changed fill word does not reach part 3.
    frame.render.frameSettings.colourWords[FrameColourFill] = 0xFF010203u;
    frame.ShadeAll(colours);
    // The cached colour for part 3 still holds the earlier fill word, so the changed fill word is
    // not used.
    EXPECT_EQ(frame.pixels[static_cast<std::size_t>(4 * Width + 8)], fill);
}

TEST(QuickShade, DepthCueBlendsTowardsTheFog) {
    Frame frame;
    frame.render.shade.fog.isFogOn = true;
    frame.render.shade.fog.fogColour = 0x00204060u;
    frame.render.shade.fog.nearDepth = 1.0;
    // With fog fully on, both fill and edge pixels take the fog colour with opaque alpha, which is
    // why pixel 0, an edge, matches too.
    frame.render.shade.fog.farDepth = 5.0;  // every part lies beyond: all fog
    for (std::int32_t y = 0; y < Height; ++y) {
        for (std::int32_t x = 0; x < Width; ++x) frame.SetId(x, y, PixelIdOf(1, 0));
    }
    std::vector<FlatPartColours> colours;
    frame.ShadeAll(colours);
    EXPECT_EQ(frame.pixels[static_cast<std::size_t>(5 * Width + 5)], 0xFF204060u);
    EXPECT_EQ(frame.pixels[0], 0xFF204060u);
}

TEST(QuickShade, TheBackgroundLiesOverTheBackgroundImage) {
    // A part in the middle columns, background either side; an image whose channels run
    // from far below to far above 128.
    std::vector<std::uint32_t> image(static_cast<std::size_t>(Width * Height));
    for (std::int32_t y = 0; y < Height; ++y) {
        for (std::int32_t x = 0; x < Width; ++x) {
            // Red runs with x as x * 16, green with y as y * 20, and blue as 255 - x * 16, so
            // channels fall on both sides of 128.
            image[static_cast<std::size_t>(y * Width + x)] =
                static_cast<std::uint32_t>(x * 16) << 16 | static_cast<std::uint32_t>(y * 20) << 8 |
                static_cast<std::uint32_t>(255 - x * 16);
        }
    }
    for (const std::uint8_t mode : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "mode " << int{mode});
        Frame frame;
        frame.render.frameSettings.colourWords[FrameColourBackground] = 0x00406080u;
        frame.render.shade.background.backgroundMode = mode;
        frame.render.shade.background.backgroundImage = image.data();
        frame.render.shade.background.backgroundImageStride = Width;
        for (std::int32_t y = 0; y < Height; ++y) {
            for (std::int32_t x = 0; x < Width; ++x) {
                frame.SetId(x, y, x >= 6 && x < 10 ? PixelIdOf(1, 0) : 0u);
            }
        }
        std::vector<FlatPartColours> colours;
        frame.ShadeAll(colours);
        for (std::int32_t y = 0; y < Height; ++y) {
            for (std::int32_t x = 0; x < Width; ++x) {
                SCOPED_TRACE(testing::Message() << x << ", " << y);
                const std::uint32_t got = frame.pixels[static_cast<std::size_t>(y * Width + x)];
                // Part pixels are only checked for opacity here; their colours are covered by the
                // tests above.
                if (frame.Id(x, y) != 0) {
                    EXPECT_EQ(got >> 24, 255u);
                    continue;
                }
                std::uint32_t expected =
                    frame.render.frameSettings.colourWords[FrameColourBackground];
                // In a nonzero mode each channel is background plus image minus 128, clamped to 0
                // to 255. At (0, 0) the image word has blue 255 and red and green 0, so blue is
                // 128 + 255 - 128 = 255, green is 96 - 128, clamped to 0, and red is 0, giving a
                // word with only blue set and alpha 0.
                if (mode != 0) {
                    expected = 0;
                    const std::uint32_t under = image[static_cast<std::size_t>(y * Width + x)];
                    for (const int shift : {0, 8, 16}) {
                        const int c = static_cast<int>((0x00406080u >> shift) & 0xFF) +
                                      static_cast<int>((under >> shift) & 0xFF) - 128;
                        expected |= static_cast<std::uint32_t>(std::clamp(c, 0, 255)) << shift;
                    }
                }
                EXPECT_EQ(got, expected);
            }
        }
    }
}

}  // namespace
