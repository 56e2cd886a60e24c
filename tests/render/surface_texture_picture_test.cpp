// What a point reads of its texture's picture: the level its footprint picks, a decal's and a
// tiling image's edges, the tint, whole frames through the renderer, and the relief of a
// bump map.

#include "core/private_heap.h"
#include "geometry/shape_builder_support.h"
#include "render/cast_frame_pass.h"
#include "render/q_render.h"
#include "render/span_shade.h"
#include "render/surface_texture.h"
#include "surface_texture_fixture.h"
#include "texture/object_tex.h"
#include "texture/surface_mapping_entry.h"
#include "texture/tex_maps.h"
#include "texture/tex_pyramid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

namespace {

using namespace surface_texture_test;

TEST(SurfaceTexture, LevelFollowsTheFootprintTable) {
    struct Case {
        double footprint;
        bool isMagnified;
        std::int32_t index;
    };
    const Case cases[] = {
        {0.0, true, 0},
        {0.25, true, 0},
        {0.2501, true, 1},
        {0.5, true, 1},
        {1.0, true, 2},
        {1.32, true, 3},
        {1.75, true, 4},
        {2.3, true, 5},
        {3.0, true, 6},
        {3.01, false, 0},
        {6.0, false, 0},
        {6.01, false, 1},
        {11.99, false, 1},
        {12.0, false, 2},
        {20.0, false, 3},
        {32.0, false, 4},
        {127.9, false, 6},
        {128.0, false, 7},
        {1279.0, false, 11},
        {1280.0, false, 12},
        {2048.0, false, 12},
        {1e30, false, 12},
        {std::numeric_limits<double>::quiet_NaN(), false, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.footprint);
        const TextureLevelChoice choice = SurfaceTextureLevel(c.footprint);
        EXPECT_EQ(choice.isMagnified, c.isMagnified);
        EXPECT_EQ(choice.index, c.index);
    }
}

TEST(SurfaceTexture, DistanceBuildsTheLevelItsFootprintSelects) {
    // On a plane facing the eye the footprint is (depth / focal)^2.
    struct Case {
        double footprint;
        bool isMagnified;
        std::int32_t index;
    };
    const Case cases[] = {{0.16, true, 0}, {0.81, true, 2},  {2.0, true, 5},    {4.0, false, 0},
                          {9.0, false, 1}, {25.0, false, 3}, {100.0, false, 6}, {1e4, false, 12}};
    const auto image = Filled(16, 16, 0xFF336699);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.footprint);
        TexPyramid pyramid;
        ASSERT_EQ(TexPyramidSetImage(pyramid, image.data(), 16, 16, 16, false), 0);
        Lookup lookup(pyramid);
        const auto colour = lookup.At(0.3, -0.2, std::sqrt(c.footprint) * Focal);
        for (std::int32_t m = 0; m < TexPyramidMagnifiedCount; ++m) {
            EXPECT_EQ(pyramid.colourMagnified[static_cast<std::size_t>(m)] != nullptr,
                      c.isMagnified && m == c.index)
                << m;
        }
        for (std::int32_t k = 1; k < TexPyramidLevelCount; ++k) {
            EXPECT_EQ(pyramid.colourLevels[static_cast<std::size_t>(k)] != nullptr,
                      !c.isMagnified && k <= c.index)
                << k;
        }
        // A flat image reads the same at every level: 0x33, 0x66, 0x99 kept to 7 bits.
        EXPECT_NEAR(colour[0], (0x33 >> 1) * 256, 256);
        EXPECT_NEAR(colour[1], (0x66 >> 1) * 256, 256);
        EXPECT_NEAR(colour[2], (0x99 >> 1) * 256, 256);
    }
}

TEST(SurfaceTexture, ALevelThatCannotBeBuiltFallsBackToTheImageItself) {
    // Column 0 white, the rest black: level 0 keeps the column sharp, the blurred levels and
    // the magnifications spread it, so a sample tells which level it read.
    std::vector<std::uint32_t> image(16 * 16, 0xFF000000);
    for (int j = 0; j < 16; ++j) image[static_cast<std::size_t>(j * 16)] = 0xFFFFFFFF;
    for (const double footprint : {0.16, 100.0}) {
        SCOPED_TRACE(footprint);
        TexPyramid pyramid;
        ASSERT_EQ(TexPyramidSetImage(pyramid, image.data(), 16, 16, 16, false), 0);
        Lookup reference(pyramid);
        const auto atLevel0 = reference.At(-7.5, 0.0, 2.0 * Focal);
        Lookup lookup(pyramid);
        const std::size_t blocks = PrivateHeapBlockCount();
        PrivateHeapRefuseNext(1000);
        const auto colour = lookup.At(-7.5, 0.0, std::sqrt(footprint) * Focal);
        PrivateHeapRefuseNext(0);
        EXPECT_EQ(colour, atLevel0);
        EXPECT_EQ(PrivateHeapBlockCount(), blocks);
        for (const auto* level : pyramid.colourMagnified) EXPECT_EQ(level, nullptr);
        for (std::size_t k = 1; k < pyramid.colourLevels.size(); ++k) {
            EXPECT_EQ(pyramid.colourLevels[k], nullptr) << k;
        }
        // Once the heap gives, the level is built and read.
        EXPECT_NE(lookup.At(-7.5, 0.0, std::sqrt(footprint) * Focal), atLevel0);
    }
}

// A level or magnification the texture budget has no room for is refused as a failed
// allocation is, so the pixel reads the image itself (level 0); later pixels do not ask the heap
// again, and the refusal is counted once.
TEST(SurfaceTexture, ALevelTheBudgetRefusesIsReadFromTheImageItselfWithoutRetrying) {
    std::vector<std::uint32_t> image(16 * 16, 0xFF000000);
    for (int j = 0; j < 16; ++j) image[static_cast<std::size_t>(j * 16)] = 0xFFFFFFFF;
    for (const double footprint : {0.16, 100.0}) {
        SCOPED_TRACE(footprint);
        TexPyramid pyramid;
        ASSERT_EQ(TexPyramidSetImage(pyramid, image.data(), 16, 16, 16, false), 0);
        Lookup lookup(pyramid);
        const auto atLevel0 = lookup.At(-7.5, 0.0, 2.0 * Focal);
        PrivateHeapSetBudget(PrivateHeapCountedBytes());
        const std::uint64_t requests = PrivateHeapRequestCount();
        for (int pixel = 0; pixel < 3; ++pixel) {
            EXPECT_EQ(lookup.At(-7.5, 0.0, std::sqrt(footprint) * Focal), atLevel0) << pixel;
        }
        EXPECT_EQ(PrivateHeapRequestCount(), requests);
        EXPECT_EQ(pyramid.budgetRefusalCount, 1u);
        PrivateHeapSetBudget(TextureBudgetBytes);
        EXPECT_EQ(lookup.At(-7.5, 0.0, std::sqrt(footprint) * Focal), atLevel0)
            << "no counted bytes came back: still refused";
    }
}

TEST(SurfaceTexture, WhiteTexelsAndAWhiteBaseGiveTheirOwnScales) {
    const auto white = Filled(8, 8, 0xFFFFFFFF);
    TexPyramid tiling;
    ASSERT_EQ(TexPyramidSetImage(tiling, white.data(), 8, 8, 8, false), 0);
    EXPECT_EQ(Lookup(tiling, 0xFFFFFF).At(1.3, 2.7),
              (std::array<std::int32_t, 3>{32512, 32512, 32512}));

    TexPyramid decal;
    ASSERT_EQ(TexPyramidSetImage(decal, white.data(), 8, 8, 8, true), 0);
    Lookup lookup(decal, 0xFFFFFF);
    EXPECT_EQ(lookup.At(0.0, 0.0), (std::array<std::int32_t, 3>{32512, 32512, 32512}));
    EXPECT_EQ(lookup.At(40.0, 0.0), (std::array<std::int32_t, 3>{32640, 32640, 32640}));
}

TEST(SurfaceTexture, DecalShowsTheBaseColourWhereItDoesNotCover) {
    const std::array<std::int32_t, 3> base{0, 32640, 0};
    const auto red = Filled(8, 8, 0xFFFF0000);
    TexPyramid decal;
    ASSERT_EQ(TexPyramidSetImage(decal, red.data(), 8, 8, 8, true), 0);
    Lookup lookup(decal, 0x00FF00);
    // Level 0 of a bordered 8 x 8 image is 14 x 14 with the image in columns 3..10; a sample's
    // left column runs from the centre 6.5 plus s, and must stay below column 13.
    struct Case {
        double s, t;
        std::array<std::int32_t, 3> colour;
    };
    const Case cases[] = {
        {0.0, 0.0, {32512, 0, 0}},  // inside, opaque: the texel alone
        {40.0, 0.0, base},          // far outside
        {-7.0, 3.0, base},          // left of the level
        {6.6, 0.0, base},           // left column 13, the last: no sample
        {0.0, 6.6, base},           // upper row 13
        {-1e12, 1e12, base},        // beyond any fixed-point position
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.s << ", " << c.t);
        EXPECT_EQ(lookup.At(c.s, c.t), c.colour);
    }

    // Half-transparent texels keep their colour and let half the base colour through.
    const auto halfRed = Filled(8, 8, 0x7FFF0000);
    TexPyramid half;
    ASSERT_EQ(TexPyramidSetImage(half, halfRed.data(), 8, 8, 8, true), 0);
    EXPECT_EQ(Lookup(half, 0x00FF00).At(0.0, 0.0), (std::array<std::int32_t, 3>{32512, 16320, 0}));
}

TEST(SurfaceTexture, DecalOverItsOwnColourKeepsThatColourUpToItsEdge) {
    // A grey decal over a base colour of the same grey: wherever the decal's edge lets the base
    // through, the two make up the one grey. The magnifications' kernels overshoot the image's
    // edge (alpha a little above opaque, the colour with it); what the overshoot adds, the base
    // colour takes back. 0x80 reads 16384 both as a texel and as the base; the blurred levels
    // round a little on the way.
    const auto grey = Filled(8, 8, 0xFF808080);
    TexPyramid decal;
    ASSERT_EQ(TexPyramidSetImage(decal, grey.data(), 8, 8, 8, true), 0);
    Lookup lookup(decal, 0x808080);
    for (const double footprint : {0.16, 0.4, 0.8, 1.2, 1.5, 2.0, 2.8, 4.0, 25.0}) {
        SCOPED_TRACE(footprint);
        for (double s = -6.0; s <= 6.0; s += 0.125) {
            for (const double t : {-5.3, -4.1, -3.9, 0.0, 3.7, 4.05}) {
                const auto colour = lookup.At(s, t, std::sqrt(footprint) * Focal);
                for (const std::int32_t c : colour) {
                    ASSERT_NEAR(c, 16384, 512) << s << ", " << t;
                }
            }
        }
    }
}

TEST(SurfaceTexture, TilingImageRepeatsAndWrapsItsLastColumnAndRow) {
    // Column 7 and row 7 white, the rest black.
    std::vector<std::uint32_t> image(64, 0xFF000000);
    for (int i = 0; i < 8; ++i) image[static_cast<std::size_t>(i * 8 + 7)] = 0xFFFFFFFF;
    for (int i = 0; i < 8; ++i) image[static_cast<std::size_t>(7 * 8 + i)] = 0xFFFFFFFF;
    TexPyramid pyramid;
    ASSERT_EQ(TexPyramidSetImage(pyramid, image.data(), 8, 8, 8, false), 0);
    Lookup lookup(pyramid);
    // Level 0 (the footprint at this depth) is 8 x 8 with its centre at 3.5, so s = 4 lies
    // halfway between its last column and its first, and t = 4 between its last row and first.
    const std::uint32_t* level = pyramid.colourLevels[0];
    ASSERT_NE(level, nullptr);
    const auto red = [&](std::int32_t x, std::int32_t y) {
        return static_cast<std::int32_t>((level[y * 8 + x] >> 16) & 0xFF);
    };
    const auto green = [&](std::int32_t x, std::int32_t y) {
        return static_cast<std::int32_t>((level[y * 8 + x] >> 8) & 0xFF);
    };
    // Halfway both ways: each column's pair rounded (+0x80), then the columns averaged.
    const auto half = [](std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
        return ((((a + b) * 128 + 0x80) >> 8) * 128 + (((c + d) * 128 + 0x80) >> 8) * 128) - 0x4000;
    };
    EXPECT_EQ(lookup.At(4.0, -2.0)[0], half(red(7, 1), red(7, 2), red(0, 1), red(0, 2)));
    // Green is blended without the rounding.
    const std::int32_t g =
        ((green(7, 6) + green(0, 6)) * 128 + (green(7, 7) + green(0, 7)) * 128) * 128;
    EXPECT_EQ(lookup.At(4.0, 3.0)[1], (g >> 8) - 0x4000);
    EXPECT_EQ(lookup.At(-2.0, 4.0)[0], half(red(1, 7), red(1, 0), red(2, 7), red(2, 0)));
    EXPECT_GT(lookup.At(4.0, -2.0)[0], lookup.At(0.0, -2.0)[0]);
    // Fixed-point positions truncate towards zero, so repeats are compared on one side.
    for (const double shift : {8.0, 16.0, 800.0}) {
        SCOPED_TRACE(shift);
        EXPECT_EQ(lookup.At(4.0 + shift, -2.0 - shift), lookup.At(4.0, -2.0));
        EXPECT_EQ(lookup.At(0.7 + shift, 1.4 + shift), lookup.At(0.7, 1.4));
    }
}

TEST(SurfaceTexture, TintMovesMidTonesAndClampsOnlyWhenAChannelLeavesTheRange) {
    const auto grey = Filled(8, 8, 0xFF808080);
    const auto white = Filled(8, 8, 0xFFFFFFFF);
    TexPyramid greyPyramid;
    TexPyramid whitePyramid;
    ASSERT_EQ(TexPyramidSetImage(greyPyramid, grey.data(), 8, 8, 8, false), 0);
    ASSERT_EQ(TexPyramidSetImage(whitePyramid, white.data(), 8, 8, 8, false), 0);

    Lookup neutral(greyPyramid);
    const auto plain = neutral.At(0.0, 0.0);
    neutral.part.hasTint = 1;
    EXPECT_EQ(neutral.At(0.0, 0.0), plain);

    // White: L = 24384, f = ((24480 - L) L) >> 8 = 9144; red + (127 f) >> 11 passes 0x7FFF.
    Lookup tinted(whitePyramid);
    tinted.part.hasTint = 1;
    tinted.part.tintColour = {0xFF, 0x80, 0x00};
    EXPECT_EQ(tinted.At(0.0, 0.0), (std::array<std::int32_t, 3>{0x7FFF, 32512, 32512 - 572}));

    // Grey, where the tint is strongest: a mild tint moves red up and blue down within range.
    Lookup greyTint(greyPyramid);
    greyTint.part.hasTint = 1;
    greyTint.part.tintColour = {0x90, 0x80, 0x70};
    ASSERT_EQ(plain, (std::array<std::int32_t, 3>{16384, 16384, 16384}));
    const std::int32_t f = ((0x5FA0 - 12288) * 12288) >> 8;
    EXPECT_EQ(greyTint.At(0.0, 0.0), (std::array<std::int32_t, 3>{16384 + ((16 * f) >> 11), 16384,
                                                                  16384 + ((-16 * f) >> 11)}));
    // A full tint at mid grey leaves the range and is held to it.
    greyTint.part.tintColour = {0xFF, 0x80, 0x00};
    EXPECT_EQ(greyTint.At(0.0, 0.0), (std::array<std::int32_t, 3>{0x7FFF, 16384, 0}));
}

// ---- Through the renderer ----

constexpr std::int32_t Width = 64;
constexpr std::int32_t Height = 48;
constexpr double PlaneDepth = 120.0;

Matrix4W PlaneForm(double constant, Vec3 linear) {
    Matrix4W q;
    q.m = {constant, linear.x, linear.y, linear.z, linear.x, 0, 0, 0,
           linear.y, 0,        0,        0,        linear.z, 0, 0, 0};
    return q;
}

// A 200 x 200 x 1 slab facing the eye at PlaneDepth, lit head-on from the eye.
struct PlaneFrame {
    QRender render;
    std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(Width * Height, 0u);

    PlaneFrame() {
        EXPECT_EQ(render.SetSize(pixels.data(), Width, Height, Width, false), RenderSizeOk);
        render.frameSettings.centreX = Width / 2.0;
        render.frameSettings.centreY = Height / 2.0;
        render.frameSettings.focalScale = Focal / 1000.0;
        render.SetLightCounts(1, 0);
        RenderLightSlot& light = render.LightSlot(0);
        light.source.isEnabled = true;
        light.source.position = Vec3{0.0, 0.0, 0.0};
        RenderLightSourceSetColours(light.source, {1.0, 1.0, 1.0}, {0.0, 0.0, 0.0}, 1.0);

        const std::array<Matrix4W, 6> forms = {
            PlaneForm(PlaneDepth, {0, 0, -0.5}), PlaneForm(-PlaneDepth - 1, {0, 0, 0.5}),
            PlaneForm(-100, {0.5, 0, 0}),        PlaneForm(-100, {-0.5, 0, 0}),
            PlaneForm(-100, {0, 0.5, 0}),        PlaneForm(-100, {0, -0.5, 0})};
        const double zc = PlaneDepth + 0.5;
        Matrix4W bound;
        bound.m = {zc * zc / 4.0 - 1.0, 0, 0,         -zc / 4.0, 0, 1.0 / 22500, 0, 0, 0, 0,
                   1.0 / 22500,         0, -zc / 4.0, 0,         0, 0.25};
        const std::int32_t index = render.content.parts.AddPart(6);
        render.content.parts.SetViewForms(index, forms, bound);
        render.content.parts.Part(index).colour = 0xFFFFFF;
    }

    void Texture(TexPyramid& pyramid) {
        render.content.partTextures.parts.assign(1, PartTexture{});
        PartTexture& t = render.content.partTextures.parts[0];
        t.pyramid = &pyramid;
        t.partFromView = Identity();
        t.baseColour = 0xFFFFFF;
    }

    std::uint32_t Red(std::int32_t x, std::int32_t y) const {
        return (pixels[static_cast<std::size_t>(y * Width + x)] >> 16) & 0xFF;
    }
};

TEST(SurfaceTexture, PlanarCheckerboardLandsAtTheProjectedColumns) {
    // 64 x 64 texels in 8 x 8 cells; at depth 2 x focal one pixel covers two texels.
    constexpr std::int32_t Side = 64;
    constexpr std::int32_t Cell = 8;
    std::vector<std::uint32_t> image(Side * Side);
    for (std::int32_t j = 0; j < Side; ++j) {
        for (std::int32_t i = 0; i < Side; ++i) {
            image[static_cast<std::size_t>(j * Side + i)] =
                ((i / Cell + j / Cell) % 2) != 0 ? 0xFFFFFFFF : 0xFF000000;
        }
    }
    TexPyramid pyramid;
    ASSERT_EQ(TexPyramidSetImage(pyramid, image.data(), Side, Side, Side, false), 0);
    PlaneFrame f;
    f.Texture(pyramid);
    ASSERT_EQ(RenderShadedFrame(f.render), CastDone);

    // Where the pixel's ray meets the plane, in texels from the image's first texel.
    const auto isWhite = [&](std::int32_t x, std::int32_t y) {
        const double u = (Side - 1) / 2.0 + PlaneDepth * (x - Width / 2.0 + 0.5) / Focal;
        const double v = (Side - 1) / 2.0 + PlaneDepth * (y - Height / 2.0 + 0.5) / Focal;
        const auto cell = [](double texel) {
            return static_cast<std::int32_t>(std::floor((texel + 0.5) / Cell));
        };
        return ((cell(u) + cell(v)) % 2 + 2) % 2 != 0;
    };
    std::int32_t edges = 0;
    for (std::int32_t y = 1; y < Height - 1; ++y) {
        for (std::int32_t x = 1; x < Width - 1; ++x) {
            const bool expected = isWhite(x, y);
            const bool nearEdge = isWhite(x - 1, y) != expected || isWhite(x + 1, y) != expected ||
                                  isWhite(x, y - 1) != expected || isWhite(x, y + 1) != expected;
            edges += nearEdge ? 1 : 0;
            const bool rendered = f.Red(x, y) > 100;
            if (!nearEdge) {
                EXPECT_EQ(rendered, expected) << x << "," << y;
            }
        }
    }
    EXPECT_GT(edges, 100);
}

TEST(SurfaceTexture, WhiteTextureShadesLikeAWhitePart) {
    const auto white = Filled(8, 8, 0xFFFFFFFF);
    TexPyramid pyramid;
    ASSERT_EQ(TexPyramidSetImage(pyramid, white.data(), 8, 8, 8, false), 0);
    PlaneFrame plain;
    ASSERT_EQ(RenderShadedFrame(plain.render), CastDone);
    PlaneFrame textured;
    textured.Texture(pyramid);
    ASSERT_EQ(RenderShadedFrame(textured.render), CastDone);
    // 32512 against 32640, a ratio of 0.996: never lighter, and on average the ratio darker
    // (single pixels differ by the dither's step as well).
    double sumPlain = 0.0;
    double sumTextured = 0.0;
    for (std::int32_t y = 0; y < Height; ++y) {
        for (std::int32_t x = 0; x < Width; ++x) {
            const std::uint32_t a = plain.Red(x, y);
            const std::uint32_t b = textured.Red(x, y);
            EXPECT_LE(b, a) << x << "," << y;
            EXPECT_GE(b + 2, a) << x << "," << y;
            sumPlain += a;
            sumTextured += b;
        }
    }
    EXPECT_NEAR(sumTextured / sumPlain, 32512.0 / 32640.0, 0.001);
    EXPECT_EQ(plain.Red(Width / 2, Height / 2), 255u);
    EXPECT_EQ(textured.Red(Width / 2, Height / 2), 254u);
}

// A height map of image side Side that climbs by step height units a texel along x.
void SetRamp(TexPyramid& pyramid, std::int32_t side, std::int32_t step,
             std::vector<std::uint32_t>& image, std::vector<std::uint8_t>& heights) {
    image.assign(static_cast<std::size_t>(side * side), 0xFFFFFFFFu);
    heights.resize(image.size());
    for (std::int32_t j = 0; j < side; ++j) {
        for (std::int32_t i = 0; i < side; ++i) {
            heights[static_cast<std::size_t>(j * side + i)] =
                static_cast<std::uint8_t>(std::min(255, i * step));
        }
    }
    ASSERT_EQ(TexPyramidSetImage(pyramid, image.data(), side, side, side, false), 0);
    ASSERT_EQ(TexPyramidSetMap(pyramid, heights.data(), side), 0);
}

// The unit sphere of the angle-keeping mapping 1.6 before the eye, under an image whose
// heights climb 4 a texel along its s axis.
struct BumpedSphere {
    static constexpr double Depth = 1.6;
    std::vector<std::uint32_t> image;
    std::vector<std::uint8_t> heights;
    TexPyramid pyramid;
    UniRevTex mapping;
    Matrix4W partFromView = Identity();

    BumpedSphere() {
        SetRamp(pyramid, 64, 4, image, heights);
        std::array<Rtp, 1> profile{EllipticProfile(0.0, -1.0, 1.0, 0.0, 0.0, 1.0, 1.0, 1.0)};
        mapping.Build(profile);
        partFromView.m[12] = -Depth;
    }
};

TEST(SurfaceTexture, BumpMapTiltsThePlanarNormalByTheReliefsSlope) {
    // Heights climbing 4 a texel along x: with a bump amount B the relief is
    // d(x) = (B / 100) (4 x / 255) texels over a plane facing the eye, whose outward normal
    // (0, 0, -1) becomes (-d', 0, -1) up to length. Both the full-size image (depth twice the
    // focal length) and a magnification (depth the focal length) give the same tilt.
    std::vector<std::uint32_t> image;
    std::vector<std::uint8_t> heights;
    TexPyramid pyramid;
    SetRamp(pyramid, 64, 4, image, heights);
    Lookup lookup(pyramid);
    for (const std::int32_t amount : {100, 250, -100}) {
        lookup.part.bumpAmount = amount;
        ASSERT_TRUE(IsBumpMapped(lookup.part));
        for (const double z : {2.0 * Focal, Focal}) {
            std::array<std::int32_t, 3> out{};
            const Vec3 g{0.0, 0.0, -2.0};
            ShadeSurfacePoint(lookup.render, lookup.part, out, pyramid, 0,
                              SurfaceLookup{.isBumpWanted = true}, Vec3{1.25, -3.5, z}, g);
            const Vec3 tilted =
                BumpedGradient(g, amount, lookup.render.content.partTextures.bumpVector);
            const double slope = amount / 100.0 * 4.0 / 255.0;
            EXPECT_NEAR(tilted.x / -tilted.z, -slope, 1e-9) << amount << " at " << z;
            EXPECT_NEAR(tilted.y, 0.0, 1e-12);
            EXPECT_DOUBLE_EQ(tilted.z, -2.0);
        }
    }
    // Without a bump amount the part is not bump-mapped; without heights a point is left flat.
    lookup.part.bumpAmount = 0;
    EXPECT_FALSE(IsBumpMapped(lookup.part));
    const std::vector<std::uint32_t> flat = Filled(8, 8, 0xFFFFFFFF);
    TexPyramid plain;
    ASSERT_EQ(TexPyramidSetImage(plain, flat.data(), 8, 8, 8, false), 0);
    Lookup noMap(plain);
    noMap.part.bumpAmount = 100;
    EXPECT_FALSE(IsBumpMapped(noMap.part));
}

TEST(SurfaceTexture, BumpMappedPlaneIsLitAsItsTiltedNormalSays) {
    // A ramp of two height units a texel over 128 texels (the pyramid keeps heights halved, so
    // every texel is one stored step above the one before), an amount of 2500: the relief
    // climbs 50 / 255 of a texel a texel along x. The light sits at the eye and there is no ambient
    // light, so each pixel's brightness is l . n: the bumped frame over the flat one is
    // (l . n') / (l . n) with n' = (-d', 0, -1) / |.| at the point the pixel sees.
    std::vector<std::uint32_t> image;
    std::vector<std::uint8_t> heights;
    TexPyramid pyramid;
    SetRamp(pyramid, 128, 2, image, heights);
    PlaneFrame flat;
    flat.Texture(pyramid);
    ASSERT_EQ(RenderShadedFrame(flat.render), CastDone);
    PlaneFrame bumped;
    bumped.Texture(pyramid);
    bumped.render.content.partTextures.parts[0].bumpAmount = 2500;
    ASSERT_EQ(RenderShadedFrame(bumped.render), CastDone);
    const double slope = 50.0 / 255.0;
    const double tiltedLength = std::sqrt(1.0 + slope * slope);
    std::int32_t brighter = 0;
    for (std::int32_t y = 2; y < Height - 2; y += 3) {
        for (std::int32_t x = 2; x < Width - 2; x += 3) {
            const double px = PlaneDepth * (x - Width / 2.0 + 0.5) / Focal;
            const double expected = (slope * px + PlaneDepth) / (PlaneDepth * tiltedLength);
            const double seen = static_cast<double>(bumped.Red(x, y));
            EXPECT_NEAR(seen, expected * flat.Red(x, y), 2.5) << x << "," << y;
            brighter += seen > flat.Red(x, y) ? 1 : 0;
        }
    }
    // Where the relief turns towards the light the bumped plane is the brighter.
    EXPECT_GT(brighter, 0);
}

TEST(SurfaceTexture, BumpMapOnAWrappedFaceTiltsAlongItsTilesTurn) {
    // A box's side face (surface 4: u grows with x, v with y) facing the eye, its one tile
    // turned by theta. Heights climb 4 a texel along the image's s axis, which the tile turns
    // by theta against (u, v): the relief's slope per texel, 4 B / 25500, tilts the normal
    // towards -(cos theta, sin theta, 0), whatever the tile's scale.
    std::vector<std::uint32_t> image;
    std::vector<std::uint8_t> heights;
    TexPyramid pyramid;
    SetRamp(pyramid, 64, 4, image, heights);
    constexpr double Pi = std::numbers::pi;
    const double k = 0.5;
    const double x = -0.2;
    const double y = 3.0;
    const double u = k * x + 3 * Pi / 2;
    const double v = k * y - 10.0;
    for (const double theta : {0.0, Pi / 2, 0.6}) {
        SCOPED_TRACE(theta);
        OneTileMapping one(u + 0.03, v - 0.05, theta);
        Lookup lookup(pyramid);
        lookup.part.mapping = TextureMapping::Box;
        lookup.part.wrap.primitive = {k, 0.25, 0.7, 0.0};
        lookup.part.wrap.tiles = &one.mapping;
        lookup.part.wrap.bandCellLengths = {10.0, 0.0};
        lookup.part.bumpAmount = 100;
        lookup.part.partFromView.m[4] = x;
        lookup.part.partFromView.m[8] = y;
        lookup.part.partFromView.m[12] = -2.4;
        std::array<std::int32_t, 3> out{};
        const Vec3 g{0.0, 0.0, -1.0};
        ShadeSurfacePoint(lookup.render, lookup.part, out, pyramid, 4,
                          SurfaceLookup{.isBumpWanted = true}, Vec3{0.0, 0.0, 2.4}, g);
        const Vec3 tilted = BumpedGradient(g, 100, lookup.render.content.partTextures.bumpVector);
        const double slope = 4.0 / 255.0;
        EXPECT_NEAR(tilted.x, -slope * std::cos(theta), 1e-6);
        EXPECT_NEAR(tilted.y, -slope * std::sin(theta), 1e-6);
        EXPECT_DOUBLE_EQ(tilted.z, -1.0);
    }
}

TEST(SurfaceTexture, BumpMapOnASphereTiltsAlongItsParallels) {
    // The unit sphere of the angle-keeping mapping, its tile unturned, heights climbing 4 a
    // texel along the image's s axis, which follows the angle around the sphere: the normal
    // at each hit point tilts by 4 / 255 against the direction of growing longitude there,
    // (-sin lon, 0, cos lon).
    BumpedSphere sphere;
    const UniRevTex& mapping = sphere.mapping;
    ASSERT_TRUE(mapping.IsUsable());
    const double depth = BumpedSphere::Depth;
    constexpr double Pi = std::numbers::pi;
    for (const auto& [latitude, longitude] :
         {std::pair{0.0, 1.5 * Pi}, std::pair{0.5, 1.4 * Pi}, std::pair{-0.4, 1.6 * Pi}}) {
        SCOPED_TRACE(latitude);
        const Vec3 hit{std::cos(latitude) * std::cos(longitude), std::sin(latitude),
                       std::cos(latitude) * std::sin(longitude)};
        const double v = mapping.records[0]->lOffset + std::atanh(hit.y);
        Vec3 bump{};
        RevolutionSample(sphere.pyramid, mapping, longitude, v, sphere.partFromView,
                         Vec3{hit.x, hit.y, hit.z + depth}, hit, &bump);
        const Vec3 tilted = BumpedGradient(hit, 100, bump);
        const double slope = 4.0 / 255.0;
        EXPECT_NEAR(tilted.x, hit.x + slope * std::sin(longitude), 1e-6);
        EXPECT_NEAR(tilted.y, hit.y, 1e-6);
        EXPECT_NEAR(tilted.z, hit.z - slope * std::cos(longitude), 1e-6);
    }
}

TEST(SurfaceTexture, BumpMapOnASphereCapTiltsAlongItsPlanesAxis) {
    // The unit sphere of the angle-keeping mapping under caps whose tiles are unturned: heights
    // climb 4 a texel along the cap plane's x axis, which lies on the sphere as
    // cos u east + sin u north at the first pole (x = rho sin u) and as
    // -sin u east - cos u north at the second (x = rho cos u, rho shrinking northwards).
    // A phase P turns the plane point by P into the map, so the slope the point sees runs along
    // the map's x axis turned back by -P in its own plane, (cos P, -sin P): on the sphere
    // cos(u - P) east + sin(u - P) north at the first pole, -sin(u + P) east - cos(u + P) north
    // at the second.
    BumpedSphere bumped;
    const UniRevTex& sphere = bumped.mapping;
    TexPyramid& pyramid = bumped.pyramid;
    ASSERT_TRUE(sphere.IsUsable());
    const double depth = BumpedSphere::Depth;
    constexpr double Pi = std::numbers::pi;
    for (const auto& [latitude, longitude] :
         {std::pair{-1.0, 1.4 * Pi}, std::pair{-0.7, 1.6 * Pi}, std::pair{0.9, 1.3 * Pi}}) {
        SCOPED_TRACE(latitude);
        const double r = std::cos(latitude);
        const Vec3 hit{r * std::cos(longitude), std::sin(latitude), r * std::sin(longitude)};
        const Vec3 east{-std::sin(longitude), 0.0, std::cos(longitude)};
        const Vec3 north{-std::sin(latitude) * std::cos(longitude), r,
                         -std::sin(latitude) * std::sin(longitude)};
        const bool isFirst = latitude < 0.0;
        const double v = sphere.records[0]->lOffset + std::atanh(hit.y);
        const double rho = std::exp(isFirst ? v - sphere.capStart : sphere.capEnd - v);
        const double cu = std::cos(longitude);
        const double su = std::sin(longitude);
        for (std::size_t q = 0; q < QuarterPhases.size(); ++q) {
            SCOPED_TRACE(QuarterPhases[q]);
            const auto quarters = static_cast<std::int32_t>(q);
            CappedMapping mapping(1.8, 100.0);
            TexTile& cap = mapping.Cap(isFirst ? 0 : 1);
            const std::array<double, 2> at =
                TurnedByQuarters((isFirst ? su : cu) * rho, (isFirst ? cu : su) * rho, quarters);
            cap.ca = static_cast<float>(at[0] + 0.03);
            cap.cd = static_cast<float>(at[1] - 0.05);
            Lookup lookup(pyramid);
            mapping.UseOnSphere(lookup.part, sphere, true);
            lookup.part.partFromView = bumped.partFromView;
            lookup.part.bumpAmount = 100;
            lookup.part.phase = QuarterPhases[q];
            std::array<std::int32_t, 3> out{};
            ShadeSurfacePoint(lookup.render, lookup.part, out, pyramid, 0,
                              SurfaceLookup{.isBumpWanted = true},
                              Vec3{hit.x, hit.y, hit.z + depth}, hit);
            const Vec3 tilted =
                BumpedGradient(hit, 100, lookup.render.content.partTextures.bumpVector);
            const double slope = 4.0 / 255.0;
            const double turn = quarters * Pi / 2;
            const double alongEast =
                isFirst ? std::cos(longitude - turn) : -std::sin(longitude + turn);
            const double alongNorth =
                isFirst ? std::sin(longitude - turn) : -std::cos(longitude + turn);
            EXPECT_NEAR(tilted.x, hit.x - slope * (alongEast * east.x + alongNorth * north.x),
                        1e-6);
            EXPECT_NEAR(tilted.y, hit.y - slope * (alongEast * east.y + alongNorth * north.y),
                        1e-6);
            EXPECT_NEAR(tilted.z, hit.z - slope * (alongEast * east.z + alongNorth * north.z),
                        1e-6);
        }
    }
}

TEST(SurfaceTexture, BumpMapOnAnEllipticCylinderTiltsAlongItsSection) {
    // An elliptic cylinder entry of semi-axes 2 and 1 whose frame carries part (x, y, z) to
    // (x, z, y): its axis runs along part y and its side at entry y < 0 faces the eye. Without
    // angle tables its angle is 0 everywhere and its length the entry's z. Heights climb 4 a
    // texel along the angle, which grows along the section (a cos t, -b sin t) at the point
    // (a sin t, b cos t): the normal tilts by 4 / 255 against that direction.
    std::vector<std::uint32_t> image;
    std::vector<std::uint8_t> heights;
    TexPyramid pyramid;
    SetRamp(pyramid, 64, 4, image, heights);
    const double a = 2.0;
    const double b = 1.0;
    SurfaceMappingEntry entry;
    entry.kindWord = static_cast<std::uint32_t>(SurfaceMapperKind::EllipticCylinder);
    entry.byteSize = sizeof(SurfaceMappingEntry);
    entry.quarterMeasure = std::numbers::pi / 2;
    entry.a = a;
    entry.b = b;
    entry.transformKind = 1;
    entry.transform.m[5] = entry.transform.m[11] = entry.transform.m[14] = 1.0;
    std::array<void*, 1> buffers{&entry};
    BufferArray list;
    list.capacity = list.count = 1;
    list.buffers = buffers.data();
    const double depth = 2.4;
    for (const double t : {2.6, 3.3, 3.9}) {
        SCOPED_TRACE(t);
        const double ex = a * std::sin(t);
        const double ey = b * std::cos(t);
        const double ez = 0.4;
        const Vec3 hit{ex, ez, ey};  // part space
        const Vec3 n{ex / (a * a), 0.0, ey / (b * b)};
        const Vec3 along{a * std::cos(t), 0.0, -b * std::sin(t)};
        const double alongLength = Vec3Length(along);
        OneTileMapping one(0.03, ez - 0.05, 0.0);
        Lookup lookup(pyramid);
        lookup.part.mapping = TextureMapping::SurfaceList;
        lookup.part.wrap.surfaceList = &list;
        lookup.part.wrap.tiles = &one.mapping;
        lookup.part.wrap.bandCellLengths = {10.0, 0.0};
        lookup.part.bumpAmount = 100;
        lookup.part.partFromView.m[12] = -depth;
        std::array<std::int32_t, 3> out{};
        ShadeSurfacePoint(lookup.render, lookup.part, out, pyramid, 0,
                          SurfaceLookup{.isBumpWanted = true}, Vec3{hit.x, hit.y, hit.z + depth},
                          n);
        const Vec3 tilted = BumpedGradient(n, 100, lookup.render.content.partTextures.bumpVector);
        const double f = 4.0 / 255.0 * Vec3Length(n) / alongLength;
        EXPECT_NEAR(tilted.x, n.x - f * along.x, 1e-6);
        EXPECT_NEAR(tilted.y, n.y, 1e-6);
        EXPECT_NEAR(tilted.z, n.z - f * along.z, 1e-6);
    }
}

}  // namespace
