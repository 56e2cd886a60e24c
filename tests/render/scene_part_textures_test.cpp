#include "render/scene_part_textures.h"

#include "core/private_heap.h"
#include "geometry/corner_rod_wrap.h"
#include "geometry/part_record.h"
#include "geometry/scene_geometry.h"
#include "geometry/shape_build_support.h"
#include "geometry/texture_params_table.h"
#include "render/cast_frame_pass.h"
#include "render/q_render.h"
#include "render/scene_render_parts.h"
#include "render/span_shade.h"
#include "render/surface_texture.h"
#include "texture/object_tex.h"
#include "texture/tex_pyramid.h"
#include "texture/texture_params.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

namespace {

using shape_build_test::Working;

// The world seen from 10 units before the origin along z.
Matrix4W ViewFromWorld() {
    Matrix4W m;
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0;
    m.m[12] = 10.0;
    return m;
}

// Sizes render over pixels, width x height about the frame's middle, at focalScale, with one
// white light, and loads scene.
void SizeLitFrame(QRender& render, std::vector<std::uint32_t>& pixels, std::int32_t width,
                  std::int32_t height, double focalScale, SceneGeometry& scene) {
    pixels.assign(static_cast<std::size_t>(width * height), 0u);
    ASSERT_EQ(render.SetSize(pixels.data(), width, height, width, false), RenderSizeOk);
    render.frameSettings.centreX = width / 2.0;
    render.frameSettings.centreY = height / 2.0;
    render.frameSettings.focalScale = focalScale;
    render.SetLightCounts(1, 0);
    RenderLightSlot& light = render.LightSlot(0);
    light.source.isEnabled = true;
    RenderLightSourceSetColours(light.source, {1.0, 1.0, 1.0}, {0.0, 0.0, 0.0}, 1.0);
    LoadRenderParts(render, scene, ViewFromWorld());
}

// Makes scene the scene of the one part w, wearing the material of handle in the colour given.
void BuildWearing(SceneGeometry& scene, WorkingPartRecord w, std::uint32_t handle,
                  std::uint32_t colour) {
    const std::array<std::int32_t, 1> rooms{8};
    scene.AddParts(rooms, false);
    w.textureRef = handle;
    w.colour = colour;
    ASSERT_EQ(BuildPartShape(scene, nullptr, 0, PartBuildOptions{.bindTextures = true}, &w), 0);
}

// A green tiling material with its default mapping, and a scene of a box, a cylinder and an
// ellipsoid that wear it and a box that does not.
class TexturedScene : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<std::uint32_t> pixels(32 * 32, 0xFF00FF00);
        ASSERT_EQ(TexPyramidSetImage(pyramid, pixels.data(), 32, 32, 32, false), 0);
        params.image = &pyramid;
        BuildDefaultVersaTex(params);
        ASSERT_NE(params.mapping, nullptr);
        handle = RegisterTextureParams(&params, &params);

        const std::array<std::int32_t, 4> rooms{32, 32, 32, 32};
        geometry.AddParts(rooms, false);
        WorkingPartRecord box = Working(ShapeType::Box, {2, 4, 6});
        box.textureRef = handle;
        box.colour = 0xFF0000;
        ASSERT_EQ(
            BuildPartShape(geometry, nullptr, 0, PartBuildOptions{.bindTextures = true}, &box), 0);
        WorkingPartRecord cylinder = Working(ShapeType::Cylinder, {2, 1}, {5, 0, 0});
        cylinder.textureRef = handle;
        ASSERT_EQ(
            BuildPartShape(geometry, nullptr, 1, PartBuildOptions{.bindTextures = true}, &cylinder),
            0);
        WorkingPartRecord plain = Working(ShapeType::Box, {1, 1, 1}, {-5, 0, 0});
        plain.colour = 0xFF0000;
        ASSERT_EQ(
            BuildPartShape(geometry, nullptr, 2, PartBuildOptions{.bindTextures = true}, &plain),
            0);
        WorkingPartRecord ellipsoid = Working(ShapeType::Ellipsoid, {1, 2, 3}, {0, 5, 0});
        ellipsoid.textureRef = handle;
        ASSERT_EQ(BuildPartShape(geometry, nullptr, 3, PartBuildOptions{.bindTextures = true},
                                 &ellipsoid),
                  0);
    }
    void TearDown() override {
        PrivateHeapSetBudget(TextureBudgetBytes);
        UnregisterTextureParams(handle);
    }

    static constexpr std::int32_t Width = 64;
    static constexpr std::int32_t Height = 48;

    // Sizes render over pixels (Width x Height) with one white light and loads the scene (the
    // fixture's own unless another is given).
    void SizeLitRender(QRender& render, std::vector<std::uint32_t>& pixels,
                       SceneGeometry* scene = nullptr) {
        SizeLitFrame(render, pixels, Width, Height, 0.06, scene != nullptr ? *scene : geometry);
    }

    TexPyramid pyramid;
    TextureParams params;
    std::uint32_t handle = 0;
    SceneGeometry geometry;
};

TEST_F(TexturedScene, PartsReachTheirMaterialsTilesThroughTheirOwnMappings) {
    QRender render;
    LoadRenderParts(render, geometry, ViewFromWorld());
    ASSERT_EQ(render.content.partTextures.parts.size(), 4u);

    const PartTexture* box = render.content.partTextures.Find(0);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->mapping, TextureMapping::Box);
    EXPECT_EQ(box->pyramid, &pyramid);
    EXPECT_EQ(box->wrap.tiles, params.mapping.get());
    EXPECT_GT(box->wrap.bandCellLengths[0], 0.0);
    EXPECT_EQ(box->baseColour, 0xFF0000u);
    // The part matrix carries view space back into the box's own frame.
    EXPECT_DOUBLE_EQ(box->partFromView.m[12], -10.0);

    // The cylinder reads its own revolution mapping through the material's tiles; the plain box
    // has no image.
    const PartTexture* cylinder = render.content.partTextures.Find(1);
    ASSERT_NE(cylinder, nullptr);
    EXPECT_EQ(cylinder->mapping, TextureMapping::Revolution);
    EXPECT_EQ(cylinder->wrap.revolution, geometry.Part(1)->owned.objectTex.get());
    EXPECT_EQ(cylinder->wrap.tiles, params.mapping.get());
    EXPECT_EQ(render.content.partTextures.Find(2), nullptr);
    EXPECT_EQ(render.content.partTextures.Find(4), nullptr);

    // The ellipsoid reads its surface mapping list.
    const PartTexture* ellipsoid = render.content.partTextures.Find(3);
    ASSERT_NE(ellipsoid, nullptr);
    EXPECT_EQ(ellipsoid->mapping, TextureMapping::SurfaceList);
    EXPECT_EQ(ellipsoid->wrap.surfaceList, geometry.Part(3)->owned.auxTex.get());
    EXPECT_EQ(ellipsoid->wrap.tiles, params.mapping.get());

    // A part without a mapping source of its own takes the image flat.
    PartRenderRecord& plain = *geometry.Part(2);
    plain.texParams = &params;
    LoadRenderParts(render, geometry, ViewFromWorld());
    ASSERT_NE(render.content.partTextures.Find(2), nullptr);
    EXPECT_EQ(render.content.partTextures.Find(2)->mapping, TextureMapping::Planar);
}

TEST_F(TexturedScene, APartsPhaseComesFromItsRecordAndPicksItsMaterialsCaps) {
    // The default mapping of the material holds three pairs of edge caps; the cylinder's phase
    // picks the pair its revolution mapping reads near its poles.
    const auto* versa = dynamic_cast<const VersaTex*>(params.mapping.get());
    ASSERT_NE(versa, nullptr);
    ASSERT_EQ(versa->VTPMaps.size(), 6u);
    struct Case {
        double fraction;
        std::int32_t phase;
        std::size_t firstCap;
    };
    for (const Case& c : {Case{0.0, 0, 0}, Case{0.5, 32768, 2}, Case{0.99999, 65535, 4}}) {
        SCOPED_TRACE(c.fraction);
        WorkingPartRecord cylinder = Working(ShapeType::Cylinder, {2, 1}, {5, 0, 0});
        cylinder.textureRef = handle;
        cylinder.fraction = c.fraction;
        ASSERT_EQ(
            BuildPartShape(geometry, nullptr, 1, PartBuildOptions{.bindTextures = true}, &cylinder),
            0);
        QRender render;
        LoadRenderParts(render, geometry, ViewFromWorld());
        const PartTexture* texture = render.content.partTextures.Find(1);
        ASSERT_NE(texture, nullptr);
        ASSERT_EQ(texture->mapping, TextureMapping::Revolution);
        EXPECT_EQ(texture->phase, c.phase);
        EXPECT_EQ(texture->wrap.materialCaps[0], versa->VTPMaps[c.firstCap].get());
        EXPECT_EQ(texture->wrap.materialCaps[1], versa->VTPMaps[c.firstCap + 1].get());
    }
}

TEST_F(TexturedScene, ALayeredRevolutionReadsThePairOfEdgeBandsItsPhasePicks) {
    // The default mapping of the material holds three pairs of edge bands, as of edge caps.
    const auto* versa = dynamic_cast<const VersaTex*>(params.mapping.get());
    ASSERT_NE(versa, nullptr);
    ASSERT_EQ(versa->VTTMaps.size(), 6u);
    for (const auto& [fraction, first] : {std::pair{0.0, 0u}, std::pair{0.5, 2u}}) {
        SCOPED_TRACE(fraction);
        WorkingPartRecord cylinder = Working(ShapeType::Cylinder, {2, 1}, {5, 0, 0});
        cylinder.textureRef = handle;
        cylinder.fraction = fraction;
        ASSERT_EQ(
            BuildPartShape(geometry, nullptr, 1, PartBuildOptions{.bindTextures = true}, &cylinder),
            0);
        ObjectTex& mapping = *geometry.Part(1)->owned.objectTex;
        EXPECT_EQ(mapping.measures, 1);
        for (const std::uint8_t layered : {0, 1}) {
            mapping.isLayered = layered;
            QRender render;
            LoadRenderParts(render, geometry, ViewFromWorld());
            const PartTexture* texture = render.content.partTextures.Find(1);
            ASSERT_NE(texture, nullptr);
            if (layered == 0) {
                EXPECT_EQ(texture->wrap.edgeBands.maps[0], nullptr);
                continue;
            }
            EXPECT_EQ(texture->wrap.edgeBands.maps[0], versa->VTTMaps[first].get());
            EXPECT_EQ(texture->wrap.edgeBands.maps[1], versa->VTTMaps[first + 1].get());
            EXPECT_GT(texture->wrap.edgeBands.cellLengths[0], 0.0);
            EXPECT_EQ(texture->wrap.edgeBands.offset, versa->edgeOfs);
        }
    }
}

TEST_F(TexturedScene, AWrappedBoxShowsItsTextureInAFrame) {
    std::vector<std::uint32_t> pixels(Width * Height, 0u);
    QRender render;
    ASSERT_NO_FATAL_FAILURE(SizeLitRender(render, pixels));
    ASSERT_EQ(RenderShadedFrame(render), CastDone);

    // The box's face towards the eye is green, not the part's red.
    std::int32_t green = 0;
    for (std::int32_t y = 16; y < 32; ++y) {
        for (std::int32_t x = 28; x < 36; ++x) {
            const std::uint32_t p = pixels[static_cast<std::size_t>(y * Width + x)];
            EXPECT_LT((p >> 16) & 0xFF, 8u) << x << "," << y;
            green += ((p >> 8) & 0xFF) > 100 ? 1 : 0;
        }
    }
    EXPECT_EQ(green, 16 * 8);
}

// An image taken but not yet built (as a scene read leaves it) is built when its parts are
// loaded for a frame, and draws as a built one does; a refused build is the frame's
// out-of-memory, not a part drawn without its texture, and the next load builds it.
TEST_F(TexturedScene, AnImageNotYetBuiltIsBuiltWhenLoadedAndARefusalIsOutOfMemory) {
    std::vector<std::uint32_t> pixels(Width * Height, 0u);
    QRender built;
    ASSERT_NO_FATAL_FAILURE(SizeLitRender(built, pixels));
    ASSERT_EQ(RenderShadedFrame(built), CastDone);
    const std::vector<std::uint32_t> expected = pixels;

    const std::vector<std::uint32_t> green(32 * 32, 0xFF00FF00);
    ASSERT_EQ(TexPyramidTakeImage(pyramid, green.data(), 32, 32, 32, false), 0);
    ASSERT_TRUE(TexPyramidHasImage(pyramid));
    ASSERT_EQ(pyramid.colourLevels[0], nullptr);

    QRender render;
    // A refused request is retried once, so two refusals make one allocation fail.
    PrivateHeapRefuseNext(2);
    EXPECT_THROW(LoadPartTextures(render, geometry, ViewFromWorld()), KVOutOfMemoryException);
    PrivateHeapRefuseNext(0);
    EXPECT_TRUE(TexPyramidHasImage(pyramid));
    EXPECT_EQ(pyramid.colourLevels[0], nullptr);

    std::fill(pixels.begin(), pixels.end(), 0u);
    ASSERT_NO_FATAL_FAILURE(SizeLitRender(render, pixels));
    EXPECT_NE(pyramid.colourLevels[0], nullptr);
    ASSERT_EQ(RenderShadedFrame(render), CastDone);
    EXPECT_EQ(pixels, expected);
}

// An image whose build the texture budget has no room for leaves its parts in their own colour,
// as parts whose texture has no image, and the frame goes on; the pyramid keeps the refusal.
TEST_F(TexturedScene, AnImageTheBudgetRefusesLeavesItsPartsInTheirOwnColour) {
    TexPyramidFree(pyramid);
    std::vector<std::uint32_t> pixels(Width * Height, 0u);
    QRender plain;
    ASSERT_NO_FATAL_FAILURE(SizeLitRender(plain, pixels));
    ASSERT_EQ(RenderShadedFrame(plain), CastDone);
    const std::vector<std::uint32_t> expected = pixels;

    const std::vector<std::uint32_t> green(32 * 32, 0xFF00FF00);
    ASSERT_EQ(TexPyramidTakeImage(pyramid, green.data(), 32, 32, 32, false), 0);
    PrivateHeapSetBudget(PrivateHeapCountedBytes() + 1000);
    QRender render;
    std::fill(pixels.begin(), pixels.end(), 0u);
    ASSERT_NO_FATAL_FAILURE(SizeLitRender(render, pixels));
    ASSERT_EQ(RenderShadedFrame(render), CastDone);
    PrivateHeapSetBudget(TextureBudgetBytes);
    EXPECT_EQ(pixels, expected);
    EXPECT_TRUE(TexPyramidLevelRefused(pyramid, 0));
    EXPECT_EQ(pyramid.budgetRefusalCount, 1u);
    EXPECT_TRUE(TexPyramidHasImage(pyramid)) << "the picture stays, to be drawn when it fits";
}

TEST_F(TexturedScene, ATintedPartTintsTowardsItsColourAtHalfContrast) {
    // A red box with the tint flag: its derived colour is red at half contrast about mid grey.
    WorkingPartRecord box = Working(ShapeType::Box, {2, 4, 6});
    box.textureRef = handle;
    box.colour = 0xFF0000;
    box.derivedColour = 0xC04141;
    box.flagBytes[1] = 1;
    ASSERT_EQ(BuildPartShape(geometry, nullptr, 0, PartBuildOptions{.bindTextures = true}, &box),
              0);
    QRender render;
    LoadRenderParts(render, geometry, ViewFromWorld());
    const PartTexture* texture = render.content.partTextures.Find(0);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->hasTint, 1);
    const std::array<std::uint8_t, 3> tint{0xC0, 0x41, 0x41};
    EXPECT_EQ(texture->tintColour, tint);

    // The material's green at the box's front face, pulled towards red: L is a quarter of the
    // channels' sum, f = ((0x5FA0 - L) L) >> 8, and each channel moves by its tint byte's
    // distance from 0x80 times f >> 11; blue, driven below 0, clamps the three into range.
    render.frameSettings.focalScale = 0.06;
    render.BuildLevelTable();
    const auto shade = [&](const PartTexture& part) {
        std::array<std::int32_t, 3> out{};
        ShadeSurfacePoint(render, part, out, pyramid, 4, SurfaceLookup{}, Vec3{0.0, 0.0, 7.0},
                          Vec3{0.0, 0.0, -1.0});
        return out;
    };
    PartTexture untinted = *texture;
    untinted.hasTint = 0;
    const std::array<std::int32_t, 3> plain = shade(untinted);
    ASSERT_EQ(plain[0], 0);
    ASSERT_GT(plain[1], 0x7000);
    const std::int32_t l = (plain[0] + plain[1] + plain[2]) >> 2;
    const std::int32_t f = ((0x5FA0 - l) * l) >> 8;
    const std::array<std::int32_t, 3> out = shade(*texture);
    EXPECT_EQ(out[0], (0x40 * f) >> 11);
    EXPECT_EQ(out[1], plain[1] + ((-0x3F * f) >> 11));
    EXPECT_EQ(out[2], 0);
}

TEST_F(TexturedScene, ACustomMappedCylinderShowsItsOwnTilesInAFrame) {
    // The box at the origin becomes a red cylinder laying its own tiles.
    WorkingPartRecord cylinder = Working(ShapeType::Cylinder, {2, 1});
    cylinder.textureRef = handle;
    cylinder.colour = 0xFF0000;
    cylinder.flagBytes[0] |= PartFlagCustomMapping;
    ASSERT_EQ(
        BuildPartShape(geometry, nullptr, 0, PartBuildOptions{.bindTextures = true}, &cylinder), 0);
    const ObjectTex* own = geometry.Part(0)->owned.objectTex.get();
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(own->type, 0);
    ASSERT_TRUE(own->IsUsable());

    std::vector<std::uint32_t> pixels(Width * Height, 0u);
    QRender render;
    ASSERT_NO_FATAL_FAILURE(SizeLitRender(render, pixels));
    const PartTexture* texture = render.content.partTextures.Find(0);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->mapping, TextureMapping::CustomRevolution);
    EXPECT_EQ(texture->wrap.tiles, own);
    EXPECT_EQ(texture->wrap.revolution, own);
    EXPECT_GT(texture->wrap.capCellLengths[0], 0.0);
    ASSERT_EQ(RenderShadedFrame(render), CastDone);

    // The cylinder's side towards the eye is the material's green, not the part's red.
    for (std::int32_t y = 23; y < 26; ++y) {
        for (std::int32_t x = 30; x < 34; ++x) {
            const std::uint32_t p = pixels[static_cast<std::size_t>(y * Width + x)];
            EXPECT_LT((p >> 16) & 0xFF, 8u) << x << "," << y;
            EXPECT_GT((p >> 8) & 0xFF, 100u) << x << "," << y;
        }
    }
}

TEST_F(TexturedScene, ACylinderInAGreyDecalShadesAsAGreyCylinder) {
    // A decal material of one grey over a part of the same grey: its tiles, overlapping on the
    // side and on the caps of the ends, make up that grey everywhere, so the frame is the frame
    // of the plain grey cylinder, pixel for pixel, up to the rounding of the texels. A flat
    // round table seen from above at the showcase's angle reads the magnified levels, whose
    // kernels overshoot the tiles' edges, and near its rim the caps' chains end on such an
    // edge.
    std::vector<std::uint32_t> greyPixels(128 * 128, 0xFF808080);
    TexPyramid greyImage;
    ASSERT_EQ(TexPyramidSetImage(greyImage, greyPixels.data(), 128, 128, 128, true), 0);
    TextureParams grey;
    grey.image = &greyImage;
    grey.cTiles = 2.0;
    BuildDefaultVersaTex(grey);
    ASSERT_NE(grey.mapping, nullptr);
    const std::uint32_t greyHandle = RegisterTextureParams(&grey, &grey);

    SceneGeometry scene;
    ASSERT_NO_FATAL_FAILURE(
        BuildWearing(scene, Working(ShapeType::Cylinder, {0.5, 4}, {0, 0, 0}, {-0.54, 0, 0}),
                     greyHandle, 0x808080));

    // A larger frame than the fixture's, so that many pixels fall on the tiles' edges.
    constexpr std::int32_t W = 400;
    constexpr std::int32_t H = 300;
    const auto renderFrame = [&](std::vector<std::uint32_t>& pixels, bool isTextured) {
        QRender render;
        ASSERT_NO_FATAL_FAILURE(SizeLitFrame(render, pixels, W, H, 0.45, scene));
        ASSERT_NE(render.content.partTextures.Find(0), nullptr);
        ASSERT_EQ(render.content.partTextures.Find(0)->mapping, TextureMapping::Revolution);
        if (!isTextured) render.content.partTextures.parts[0].pyramid = nullptr;
        ASSERT_EQ(RenderShadedFrame(render), CastDone);
    };
    std::vector<std::uint32_t> textured;
    std::vector<std::uint32_t> plain;
    ASSERT_NO_FATAL_FAILURE(renderFrame(textured, true));
    ASSERT_NO_FATAL_FAILURE(renderFrame(plain, false));
    UnregisterTextureParams(greyHandle);

    std::int32_t covered = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        SCOPED_TRACE(testing::Message() << i % W << "," << i / W);
        ASSERT_EQ(textured[i] >> 24, plain[i] >> 24);
        covered += (plain[i] >> 24) != 0 ? 1 : 0;
        for (const std::uint32_t shift : {0u, 8u, 16u}) {
            ASSERT_NEAR(static_cast<double>((textured[i] >> shift) & 0xFF),
                        static_cast<double>((plain[i] >> shift) & 0xFF), 3.0);
        }
    }
    EXPECT_GT(covered, W * H / 4);
}

TEST_F(TexturedScene, CornerRodsContinueTheLengthOfTheRodTheyStartFrom) {
    // Two rods joined end to start, red, and a third that starts elsewhere.
    SceneGeometry rods;
    const std::array<std::int32_t, 3> rooms{8, 8, 8};
    rods.AddParts(rooms, false);
    const auto build = [&](std::int32_t index, const Vec3& a, const Vec3& b, double bendSine) {
        WorkingPartRecord w = Working(
            ShapeType::CornerRod,
            {a.x, a.y, a.z, b.x, b.y, b.z, 0, 0, 1, 0, 0, 1, 0, 0, 1, bendSine, 1.0, 1.0, 0.2});
        w.textureRef = handle;
        w.colour = 0xFF0000;
        ASSERT_EQ(BuildPartShape(rods, nullptr, index, PartBuildOptions{.bindTextures = true}, &w),
                  0);
    };
    ASSERT_NO_FATAL_FAILURE(build(1, {-4, 0, 0}, {0, 0, 0}, 0.0));
    ASSERT_NO_FATAL_FAILURE(build(0, {0, 0, 0}, {4, 0, 0}, 0.0));
    ASSERT_NO_FATAL_FAILURE(build(2, {0, 3, 0}, {4, 3, 0}, 0.0));
    // Each rod its own phase; the chain takes its first rod's, so its joint still meets.
    rods.Part(0)->look.fraction = 40000;
    rods.Part(1)->look.fraction = 16384;
    rods.Part(2)->look.fraction = 5000;

    std::vector<std::uint32_t> pixels(Width * Height, 0u);
    QRender render;
    ASSERT_NO_FATAL_FAILURE(SizeLitRender(render, pixels, &rods));
    for (std::int32_t i = 0; i < 3; ++i) {
        const PartTexture* rod = render.content.partTextures.Find(i);
        ASSERT_NE(rod, nullptr);
        EXPECT_EQ(rod->mapping, TextureMapping::CornerRod);
    }
    const double firstMeasure =
        CornerRodWrapMeasure(render.content.partTextures.Find(1)->wrap.cornerRod);
    EXPECT_GT(firstMeasure, 0.0);
    EXPECT_DOUBLE_EQ(render.content.partTextures.Find(0)->wrap.cornerRodStart, firstMeasure);
    EXPECT_EQ(render.content.partTextures.Find(1)->wrap.cornerRodStart, 0.0);
    EXPECT_EQ(render.content.partTextures.Find(2)->wrap.cornerRodStart, 0.0);
    EXPECT_EQ(render.content.partTextures.Find(0)->phase, 16384);
    EXPECT_EQ(render.content.partTextures.Find(1)->phase, 16384);
    EXPECT_EQ(render.content.partTextures.Find(2)->phase, 5000);

    // The rods show the green texture, not their own red.
    ASSERT_EQ(RenderShadedFrame(render), CastDone);
    std::int32_t green = 0;
    std::int32_t red = 0;
    for (const std::uint32_t p : pixels) {
        if (((p >> 24) & 0xFF) != 255) continue;
        green += ((p >> 8) & 0xFF) > 100 ? 1 : 0;
        red += ((p >> 16) & 0xFF) > 100 ? 1 : 0;
    }
    EXPECT_GT(green, 50);
    EXPECT_EQ(red, 0);
}

TEST_F(TexturedScene, ARingOfCornerRodsMeasuresFromItsLowestPartAndTakesItsPhase) {
    // Three rods round a triangle, each starting where the one before it ends (parts 2, 0, 1 in
    // that order round it), and a fourth that starts where part 2 ends, as part 0 does: the
    // ring starts at part 0, so its joints from part 0 to 1 and from 1 to 2 meet, and the tail
    // runs on from part 2 as part 0 does. Every rod takes part 0's phase.
    SceneGeometry rods;
    const std::array<std::int32_t, 4> rooms{8, 8, 8, 8};
    rods.AddParts(rooms, false);
    const auto build = [&](std::int32_t index, const Vec3& a, const Vec3& b) {
        WorkingPartRecord w = Working(ShapeType::CornerRod, {a.x, a.y, a.z, b.x, b.y, b.z, 0, 0, 1,
                                                             0, 0, 1, 0, 0, 1, 0.0, 1.0, 1.0, 0.2});
        w.textureRef = handle;
        ASSERT_EQ(BuildPartShape(rods, nullptr, index, PartBuildOptions{.bindTextures = true}, &w),
                  0);
    };
    const Vec3 p{0, 0, 0};
    const Vec3 q{6, 0, 0};
    const Vec3 r{0, 4, 0};
    ASSERT_NO_FATAL_FAILURE(build(2, p, q));
    ASSERT_NO_FATAL_FAILURE(build(0, q, r));
    ASSERT_NO_FATAL_FAILURE(build(1, r, p));
    ASSERT_NO_FATAL_FAILURE(build(3, q, {6, 5, 0}));
    const std::array<std::int32_t, 4> fractions{30000, 7000, 52000, 12345};
    for (std::int32_t i = 0; i < 4; ++i) {
        rods.Part(i)->look.fraction = fractions[static_cast<std::size_t>(i)];
    }

    std::vector<std::uint32_t> pixels(Width * Height, 0u);
    QRender render;
    ASSERT_NO_FATAL_FAILURE(SizeLitRender(render, pixels, &rods));
    std::array<double, 4> measure{};
    for (std::int32_t i = 0; i < 4; ++i) {
        const PartTexture* rod = render.content.partTextures.Find(i);
        ASSERT_NE(rod, nullptr);
        ASSERT_EQ(rod->mapping, TextureMapping::CornerRod);
        measure[static_cast<std::size_t>(i)] = CornerRodWrapMeasure(rod->wrap.cornerRod);
        EXPECT_GT(measure[static_cast<std::size_t>(i)], 0.0);
        EXPECT_EQ(rod->phase, 30000) << i;
    }
    const auto start = [&](std::int32_t i) {
        return render.content.partTextures.Find(i)->wrap.cornerRodStart;
    };
    EXPECT_EQ(start(0), 0.0);
    EXPECT_DOUBLE_EQ(start(1), measure[0]);
    EXPECT_DOUBLE_EQ(start(2), measure[0] + measure[1]);
    EXPECT_DOUBLE_EQ(start(3), measure[0] + measure[1] + measure[2]);
}

}  // namespace

namespace {

// ---- A material without tiles of its own: its checkerboard laid over the wrap maps ----

// A tiling 64 x 64 checkerboard of red and blue squares 8 texels on a side. Level 0 reads the
// texel 31.5 + s from the image's centre-relative position s (and likewise t), so the squares'
// edges fall at multiples of 8 from the centre: red where floor(s / 8) + floor(t / 8) is even.
struct CheckeredMaterial {
    TexPyramid pyramid;
    TextureParams params;
    std::uint32_t handle = 0;

    CheckeredMaterial() {
        std::vector<std::uint32_t> pixels(64 * 64);
        for (std::size_t j = 0; j < 64; ++j) {
            for (std::size_t i = 0; i < 64; ++i) {
                pixels[j * 64 + i] = (i / 8 + j / 8) % 2 == 0 ? 0xFFFF0000u : 0xFF0000FFu;
            }
        }
        EXPECT_EQ(TexPyramidSetImage(pyramid, pixels.data(), 64, 64, 64, false), 0);
        params.image = &pyramid;
        params.cTiles = 2.0;  // two images go once around: S = 2 x 64 / (2 pi) texels a radian
        handle = RegisterTextureParams(&params, &params);
    }
    ~CheckeredMaterial() { UnregisterTextureParams(handle); }
    CheckeredMaterial(const CheckeredMaterial&) = delete;
    CheckeredMaterial& operator=(const CheckeredMaterial&) = delete;

    static constexpr double TexelsPerRadian = 2.0 * 64.0 / (2.0 * std::numbers::pi);
};

enum class WrapFace { XMinus, XPlus, YMinus, YPlus, ZMinus, ZPlus, Side };

// The face where the ray o + t d (t > 0) enters a box of half sides e, or a flat-sided cylinder
// of radius radius whose flats lie at e.x = e.z = radius cos(pi / 8): the convex solid's entry
// is the last of its constraints' entries. nullopt for a miss.
struct SolidEntry {
    WrapFace face = WrapFace::Side;
    Vec3 point;
};
std::optional<SolidEntry> EnterSolid(const Vec3& o, const Vec3& d, const Vec3& e, double radius) {
    double enter = 0.0;
    double exit = std::numeric_limits<double>::infinity();
    WrapFace face = WrapFace::Side;
    bool isEntered = false;
    const std::array<double, 3> origin{o.x, o.y, o.z};
    const std::array<double, 3> direction{d.x, d.y, d.z};
    const std::array<double, 3> half{e.x, e.y, e.z};
    for (std::size_t i = 0; i < 3; ++i) {
        if (direction[i] == 0.0) {
            if (std::fabs(origin[i]) > half[i]) return std::nullopt;
            continue;
        }
        const double a = (-half[i] - origin[i]) / direction[i];
        const double b = (half[i] - origin[i]) / direction[i];
        if (std::min(a, b) > enter || !isEntered) {
            if (std::min(a, b) > enter) enter = std::min(a, b);
            face = static_cast<WrapFace>(2 * i + (direction[i] > 0.0 ? 0 : 1));
            isEntered = true;
        }
        exit = std::min(exit, std::max(a, b));
    }
    if (radius > 0.0) {
        const double qa = d.x * d.x + d.z * d.z;
        const double qb = o.x * d.x + o.z * d.z;
        const double qc = o.x * o.x + o.z * o.z - radius * radius;
        const double disc = qb * qb - qa * qc;
        if (qa == 0.0 || disc <= 0.0) return std::nullopt;
        const double near = (-qb - std::sqrt(disc)) / qa;
        const double far = (-qb + std::sqrt(disc)) / qa;
        if (near > enter) {
            enter = near;
            face = WrapFace::Side;
        }
        exit = std::min(exit, far);
    }
    if (!(enter < exit) || !(enter > 0.0)) return std::nullopt;
    return SolidEntry{face, Vec3{o.x + enter * d.x, o.y + enter * d.y, o.z + enter * d.z}};
}

// The wrap map's surface coordinates (u, v) of a point on a face: the angle around the part (its
// perimeter scaled by k to one turn, starting at the +x face's middle towards +z) and the length
// k y, the end faces laid beyond the body at -k z - pi (bottom) and k z + pi (top). A
// flat-sided cylinder's arcs, between flats half a wide, run at their radius b.
std::array<double, 2> WrapMapCoords(WrapFace face, const Vec3& p, double k, double a, double b) {
    constexpr double Pi = std::numbers::pi;
    switch (face) {
        case WrapFace::XPlus:
            return {p.z < 0.0 ? k * p.z + 2 * Pi : k * p.z, k * p.y};
        case WrapFace::ZPlus:
            return {Pi / 2 - k * p.x, k * p.y};
        case WrapFace::XMinus:
            return {Pi - k * p.z, k * p.y};
        case WrapFace::ZMinus:
            return {3 * Pi / 2 + k * p.x, k * p.y};
        case WrapFace::YMinus:
            return {k * p.x + Pi, -k * p.z - Pi};
        case WrapFace::YPlus:
            return {k * p.x + Pi, k * p.z + Pi};
        case WrapFace::Side: {
            // The arc's angle from the nearest flat's end, each quarter starting at the end
            // of the flat before it.
            double angle = std::atan2(p.z, p.x);
            if (angle < 0.0) angle += 2 * Pi;
            const double quarter = std::floor(angle / (Pi / 2));
            const double within = angle - quarter * (Pi / 2);
            return {quarter * Pi / 2 + (a + (within - Pi / 8) * b) * k, k * p.y};
        }
    }
    return {};
}

struct WrappedCase {
    ShapeType type;
    std::vector<double> params;
    Vec3 rotation;
};

}  // namespace

// Every pixel of a box and of a flat-sided cylinder wearing a material without tiles shows the
// square of its checkerboard that the wrap map's coordinates of the surface point its ray meets
// first give: (u, v) times the image scale S, by the faces' own rules. Cast by an analytic ray
// cast of the solid; pixels where a square's edge, a face's edge or the silhouette passes
// within the pixel, or unlit ones, are left out.
TEST(MaterialWithoutTiles, WrappedBoxesAndFlatSidedCylindersShowItsImageWhereTheirMapsSay) {
    constexpr double Pi = std::numbers::pi;
    const WrappedCase cases[] = {
        {ShapeType::Box, {2.0, 1.6, 2.4}, {0.5, 0.7, 0.0}},
        {ShapeType::Box, {2.0, 1.6, 2.4}, {0.6, 2.5, 0.3}},
        {ShapeType::FlatSidedCylinder, {1.6, 1.4}, {0.5, 0.3, 0.0}},
        {ShapeType::FlatSidedCylinder, {1.6, 1.4}, {-0.5, 2.0, 0.2}},
    };
    for (const WrappedCase& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.type) << " " << c.rotation.x);
        CheckeredMaterial material;
        ASSERT_EQ(material.params.mapping, nullptr);
        SceneGeometry scene;
        ASSERT_NO_FATAL_FAILURE(BuildWearing(
            scene, Working(c.type, c.params, {0, 0, 0}, c.rotation), material.handle, 0x00FF00));

        constexpr std::int32_t W = 200;
        constexpr std::int32_t H = 150;
        std::vector<std::uint32_t> pixels;
        QRender render;
        ASSERT_NO_FATAL_FAILURE(SizeLitFrame(render, pixels, W, H, 0.3, scene));
        const PartTexture* texture = render.content.partTextures.Find(0);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->wrap.tiles, nullptr);
        ASSERT_EQ(RenderShadedFrame(render), CastDone);

        // The solid and its wrap map's measures.
        const bool isBox = c.type == ShapeType::Box;
        const double radius = isBox ? 0.0 : c.params[1];
        const Vec3 half =
            isBox ? Vec3{c.params[0] / 2, c.params[1] / 2, c.params[2] / 2}
                  : Vec3{radius * std::cos(Pi / 8), c.params[0] / 2, radius * std::cos(Pi / 8)};
        const double k = isBox ? Pi / (c.params[0] + c.params[2])
                               : Pi / (radius * Pi / 2 + 4 * radius * std::sin(Pi / 8));
        const double flat = radius * std::sin(Pi / 8);

        // View space is world space moved 10 along z; the part's frame from its build.
        const auto& m = scene.Part(0)->localFromWorld.m;
        const auto toPart = [&](const Vec3& p, double w1) {
            return Vec3{w1 * m[4] + m[5] * p.x + m[6] * p.y + m[7] * p.z,
                        w1 * m[8] + m[9] * p.x + m[10] * p.y + m[11] * p.z,
                        w1 * m[12] + m[13] * p.x + m[14] * p.y + m[15] * p.z};
        };
        const Vec3 eye = toPart(Vec3{0.0, 0.0, -10.0}, 1.0);
        const RenderLevel& level = render.Level();
        // The square a ray's first hit shows (0 blue, 1 red), its face, and how far its image
        // position lies from the nearest square edge, in texels.
        struct Seen {
            WrapFace face;
            bool isRed;
            double margin;
        };
        const auto seen = [&](double px, double py) -> std::optional<Seen> {
            const Vec3 d = toPart(Vec3{px, py, level.focal}, 0.0);
            const std::optional<SolidEntry> hit = EnterSolid(eye, d, half, radius);
            if (!hit) return std::nullopt;
            const auto [u, v] = WrapMapCoords(hit->face, hit->point, k, flat, radius);
            const double s = CheckeredMaterial::TexelsPerRadian * u;
            const double t = CheckeredMaterial::TexelsPerRadian * v;
            const double margin = std::min(std::fabs(s / 8 - std::round(s / 8)),
                                           std::fabs(t / 8 - std::round(t / 8))) *
                                  8.0;
            const auto squares = static_cast<std::int64_t>(std::floor(s / 8) + std::floor(t / 8));
            return Seen{hit->face, squares % 2 == 0, margin};
        };
        std::array<std::int32_t, 7> checked{};
        for (std::int32_t y = 0; y < H; ++y) {
            for (std::int32_t x = 0; x < W; ++x) {
                const double px = x - level.centreX + 0.5;
                const double py = y - level.centreY + 0.5;
                const std::uint32_t pixel = pixels[static_cast<std::size_t>(y * W + x)];
                const std::optional<Seen> centre = seen(px, py);
                // Outside the silhouette the frame keeps its background.
                if (!centre) {
                    bool isNearEdge = false;
                    for (const auto& [dx, dy] : {std::pair{-0.5, -0.5}, std::pair{0.5, -0.5},
                                                 std::pair{-0.5, 0.5}, std::pair{0.5, 0.5}}) {
                        isNearEdge = isNearEdge || seen(px + dx, py + dy).has_value();
                    }
                    if (!isNearEdge) {
                        EXPECT_EQ(pixel >> 24, 0u) << x << "," << y;
                    }
                    continue;
                }
                bool isClear = centre->margin > 1.5;
                for (const auto& [dx, dy] : {std::pair{-0.5, -0.5}, std::pair{0.5, -0.5},
                                             std::pair{-0.5, 0.5}, std::pair{0.5, 0.5}}) {
                    const std::optional<Seen> corner = seen(px + dx, py + dy);
                    isClear = isClear && corner && corner->face == centre->face &&
                              corner->isRed == centre->isRed;
                }
                const std::uint32_t red = (pixel >> 16) & 0xFF;
                const std::uint32_t green = (pixel >> 8) & 0xFF;
                const std::uint32_t blue = pixel & 0xFF;
                if (!isClear || std::max(red, blue) < 24) continue;
                ++checked[static_cast<std::size_t>(centre->face)];
                // Never the part's own green; the square's colour, not the other's.
                EXPECT_LT(green, std::max(red, blue) / 4) << x << "," << y;
                EXPECT_EQ(red > blue, centre->isRed) << x << "," << y;
            }
        }
        const auto faces =
            std::count_if(checked.begin(), checked.end(), [](std::int32_t n) { return n >= 40; });
        EXPECT_GE(faces, 3) << checked[0] << " " << checked[1] << " " << checked[2] << " "
                            << checked[3] << " " << checked[4] << " " << checked[5] << " "
                            << checked[6];
    }
}

// A sphere's angle-keeping mapping reads the same image where it would read the material's
// tiles: both squares show, never the part's own colour.
TEST(MaterialWithoutTiles, ASphereLaysItsImageOverItsAngleKeepingCoordinates) {
    CheckeredMaterial material;
    SceneGeometry scene;
    ASSERT_NO_FATAL_FAILURE(
        BuildWearing(scene, Working(ShapeType::Sphere, {1.5}), material.handle, 0x00FF00));
    constexpr std::int32_t W = 100;
    constexpr std::int32_t H = 80;
    std::vector<std::uint32_t> pixels;
    QRender render;
    ASSERT_NO_FATAL_FAILURE(SizeLitFrame(render, pixels, W, H, 0.3, scene));
    const PartTexture* texture = render.content.partTextures.Find(0);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->mapping, TextureMapping::Revolution);
    EXPECT_EQ(texture->wrap.tiles, nullptr);
    EXPECT_DOUBLE_EQ(texture->wrap.imageScale, CheckeredMaterial::TexelsPerRadian);
    ASSERT_EQ(RenderShadedFrame(render), CastDone);
    std::int32_t red = 0;
    std::int32_t blue = 0;
    for (const std::uint32_t p : pixels) {
        if ((p >> 24) == 0) continue;
        const std::uint32_t r = (p >> 16) & 0xFF;
        const std::uint32_t g = (p >> 8) & 0xFF;
        const std::uint32_t b = p & 0xFF;
        EXPECT_LE(g, std::max(r, b) / 4 + 2);
        red += r > 2 * b + 16 ? 1 : 0;
        blue += b > 2 * r + 16 ? 1 : 0;
    }
    EXPECT_GT(red, 200);
    EXPECT_GT(blue, 200);
}
