/*
 * Tests the upkeep done when a texture changes: finding which of a document's objects wear it,
 * reporting textures the texture budget refused, shading the wearers' pixels anew in a view's
 * frame, and moving a texture onto a template's image. Most tests build a ThreeSpheres scene whose
 * outer spheres share one texture and whose middle sphere wears another, so each result can be
 * checked against both a wearer and a non-wearer. Reshade tests need a view whose buffers were set
 * up and drawn first. The resample test sets the current document and clears it again at its end.
 */
#include "view/texture_upkeep.h"

#include "core/colour.h"
#include "core/id_set.h"
#include "core/private_heap.h"
#include "geometry/part_render_record.h"
#include "geometry/scene_geometry.h"
#include "geometry/texture_params_table.h"
#include "imaging/image_file.h"
#include "model/q_document_base.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_texture_list.h"
#include "modeller/drag_redraw_cache.h"
#include "modeller/q_kv_action.h"
#include "render/q_render.h"
#include "texture/q_texture.h"
#include "texture/q_texture_image.h"
#include "texture/tex_pyramid.h"
#include "texture/texture_import.h"
#include "view/q_render_view.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// The frame is twice as wide as tall, so three spheres in a row fit across it with room between
// them.
constexpr std::int32_t Width = 240;
constexpr std::int32_t Height = 120;
// A word no shading produces, written over the frame so any pixel a reshade writes stands out.
constexpr std::uint32_t Untouched = 0x12345678u;

// The lighting's dither draws from a running sequence, so a pixel shaded again may differ
// from its first shading by the dither's step in each colour.
bool ShadedAlike(std::uint32_t a, std::uint32_t b) {
    // Alpha must match exactly; only the three colour bytes (shifts 0, 8 and 16) may drift, by at
    // most 2 each, e.g. 0xFF808080 and 0xFF7E8182 count as alike.
    if ((a >> 24) != (b >> 24)) return false;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (d < -2 || d > 2) return false;
    }
    return true;
}

// Three spheres in a row, apart from one another; the outer two wear the texture.
struct ThreeSpheres {
    // The document is declared first so that it is built before the view and textures that are
    // given its address.
    QDocumentBase document;
    QRenderView view{&document};
    QTexture texture{&document};
    QTexture other{&document};
    std::vector<std::uint32_t> frame = std::vector<std::uint32_t>(Width * Height);
    std::vector<QMorvanObject*> spheres;

    ThreeSpheres() {
        // Radius 0.25 at x = -0.75, 0 and 0.75 leaves a gap of 0.25 between neighbours, so no
        // sphere's pixels touch another's; the object ids are 0, 1 and 2 in this order.
        for (const double x : {-0.75, 0.0, 0.75}) {
            spheres.push_back(document.Objects()->AddShapeType1(
                0.25, ColourFromBytes(200, 180, 160), Vec3{x, 0.0, 0.0}));
        }
        spheres[0]->SetTexture(&texture, true);
        spheres[1]->SetTexture(&other, true);
        spheres[2]->SetTexture(&texture, true);
    }
};

TEST(TextureUpkeep, CollectsTheWearersOfTheDocumentOnly) {
    ThreeSpheres scene;
    IdSet ids;
    ids.Insert(5);  // replaced, not added to
    CollectTextureObjectIds(scene.texture, ids, scene.document);
    ASSERT_EQ(ids.Count(), 2);
    // Ids come back in object order: the two outer spheres, never the middle one, which wears the
    // other texture.
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[1], 2);

    // Another document's object wearing the same texture is not one of them.
    QDocumentBase elsewhere;
    elsewhere.Objects()
        ->AddShapeType1(0.2, ColourFromBytes(1, 2, 3), Vec3{})
        ->SetTexture(&scene.texture, true);
    // Running again over the same document gives the same two ids, showing the other document's
    // wearer is skipped.
    CollectTextureObjectIds(scene.texture, ids, scene.document);
    EXPECT_EQ(ids.Count(), 2);
    // In the other document the lone wearer is its first object, so the set holds just id 0.
    CollectTextureObjectIds(scene.texture, ids, elsewhere);
    ASSERT_EQ(ids.Count(), 1);
    EXPECT_EQ(ids[0], 0);
}

// Each texture whose picture the texture budget refused is told once, by its name, with what is
// drawn instead: its own colour when the full-size level was refused, else the full-size level.
TEST(TextureUpkeep, TexturesTheBudgetRefusedAreToldOnceEach) {
    QDocumentBase document;
    const std::vector<std::uint32_t> pixels(8 * 8, 0xFF808080u);
    std::vector<QTexture*> textures;
    // The second name ends in a control byte, which the expected notice writes as an escape
    // sequence.
    for (const char* name : {"Bark", "Moss\x1b", "Stone"}) {
        auto texture = std::make_unique<QTexture>(&document);
        texture->name = name;
        // Type 0 is the value the shown tests give every texture that carries an image.
        texture->type = 0;
        textures.push_back(texture.get());
        document.TextureList()->AddTexture(std::move(texture));
    }
    const auto give = [&](QTexture& texture, bool defer) {
        auto* image = new QTextureImage();
        std::string errorText;
        ASSERT_EQ(ImportTextureImage(texture, pixels.data(), image, {.deferPyramid = defer},
                                     errorText, 8, 8),
                  TextureImportOk);
    };
    give(*textures[0], false);
    // Only this texture defers its pyramid, so its full image must be built later and can be
    // refused as a whole.
    give(*textures[1], true);
    give(*textures[2], false);
    // Setting the budget to the bytes already counted makes any further allocation pass it, so
    // both builds below fail with -1.
    PrivateHeapSetBudget(PrivateHeapCountedBytes());
    EXPECT_EQ(TexPyramidBuildLevel(*textures[0]->Image()->pyramid, 4), -1);
    EXPECT_EQ(TexPyramidBuildImage(*textures[1]->Image()->pyramid), -1);
    // The budget is restored before the notices are read, so they reflect only the two refusals.
    PrivateHeapSetBudget(TextureBudgetBytes);

    // Stone is never asked for more than it holds, so it gets no notice; Bark lost a smaller level
    // and keeps its full-size one, Moss lost its full image and falls back to its own colour.
    EXPECT_EQ(TakeTextureBudgetNotices(document),
              (std::vector<std::string>{
                  "texture \"Bark\": drawing its 8 x 8 picture would pass the texture budget of "
                  "700 MiB; it is drawn from its full-size level where a blurred or magnified one "
                  "would pass it",
                  "texture \"Moss\\x1b\": drawing its 8 x 8 picture would pass the texture "
                  "budget of 700 MiB; its parts are drawn in their own colour"}));
    EXPECT_TRUE(TakeTextureBudgetNotices(document).empty()) << "told once";
}

// A drag's kept picture of the wearers' surfaces ends before they are shaded anew.
TEST(TextureUpkeep, ReshadingEndsTheModellersKeptDragPicture) {
    ThreeSpheres scene;
    // The stride is given in bytes: 4 per 32-bit pixel.
    ASSERT_TRUE(scene.view.InitViewBuffers(Width * 4, scene.frame.data(), Width, Height, true));
    scene.view.RedrawAll(false);
    DragRedrawCache& cache = *MouseActionOf(scene.document)->RedrawCache();
    cache.view = &scene.view;
    cache.editedIds.Insert(0);
    // Drawing with the surface mask for edited object 0 starts a kept drag picture, which sets
    // active to 1.
    cache.Redraw(DragModeSurfaceMask, true, nullptr, false);
    ASSERT_EQ(cache.active, 1);
    ReshadeTextureObjects(scene.texture, scene.document);
    EXPECT_EQ(cache.active, 0);
}

TEST(TextureUpkeep, ReshadingTouchesExactlyThePartsThatWearTheTexture) {
    ThreeSpheres scene;
    QRenderView& view = scene.view;
    // Nothing drawn yet: nothing to shade again.
    ReshadeTextureObjects(scene.texture, scene.document);

    // Reshading before any buffers exist must simply return; the frame is drawn only from here.
    ASSERT_TRUE(view.InitViewBuffers(Width * 4, scene.frame.data(), Width, Height, true));
    ASSERT_EQ(view.RenderDocument(), 0);
    const std::vector<std::uint32_t> rendered = scene.frame;
    // Each pixel's part index is taken from the full render, so the reshade can be checked against
    // which sphere covered that pixel.
    std::vector<std::int32_t> partAt(rendered.size());
    for (std::int32_t y = 0; y < Height; ++y) {
        for (std::int32_t x = 0; x < Width; ++x) {
            partAt[static_cast<std::size_t>(y) * Width + x] =
                PixelPartIndex(view.QueryPixel(x, y, nullptr, nullptr, 0, nullptr));
        }
    }

    // Every pixel is marked; what the reshade writes shows where it went.
    std::fill(scene.frame.begin(), scene.frame.end(), Untouched);
    ReshadeTextureObjects(scene.texture, scene.document);
    std::int32_t wearerPixels[3] = {0, 0, 0};
    for (std::size_t i = 0; i < rendered.size(); ++i) {
        const std::int32_t part = partAt[i];
        // Parts 0 and 2 wear the texture; part 1 must stay untouched; any other index is
        // background.
        if (part == 0 || part == 2) {
            // The wearers are shaded again, as a full render shades them.
            ASSERT_TRUE(ShadedAlike(scene.frame[i], rendered[i])) << i;
            ++wearerPixels[part];
        } else if (part == 1) {
            ASSERT_EQ(scene.frame[i], Untouched) << i;
            ++wearerPixels[1];
        } else if (scene.frame[i] != Untouched) {
            // Background near a wearer may lie in its footprint; it comes out as rendered.
            ASSERT_TRUE(ShadedAlike(scene.frame[i], rendered[i])) << i;
        }
    }
    // Each sphere must cover more than 100 pixels, so the checks above were not passed vacuously.
    EXPECT_GT(wearerPixels[0], 100);
    EXPECT_GT(wearerPixels[1], 100);
    EXPECT_GT(wearerPixels[2], 100);

    // A selected wearer is left to the frame render that follows, which draws it whole.
    scene.spheres[2]->SetSelected(true);
    std::fill(scene.frame.begin(), scene.frame.end(), Untouched);
    ReshadeTextureObjects(scene.texture, scene.document);
    // This check asks only that every wearer pixel, selected or not, is written; it does not
    // compare the shading.
    for (std::size_t i = 0; i < rendered.size(); ++i) {
        if (partAt[i] == 0 || partAt[i] == 2) {
            ASSERT_NE(scene.frame[i], Untouched) << i;
        }
    }
    scene.spheres[2]->SetSelected(false);

    // A texture nobody in the document wears touches nothing.
    QTexture unworn(&scene.document);
    std::fill(scene.frame.begin(), scene.frame.end(), Untouched);
    // A texture with no wearer must leave every word of the frame as Untouched.
    ReshadeTextureObjects(unworn, scene.document);
    for (const std::uint32_t word : scene.frame) ASSERT_EQ(word, Untouched);
}

// Width x height words: colour from the seed, alpha from the position.
std::vector<std::uint32_t> Pixels(std::int32_t width, std::int32_t height, std::uint32_t seed) {
    std::vector<std::uint32_t> words(static_cast<std::size_t>(width) * height);
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // A linear congruential step; its upper 24 bits give the colour and alpha steps by 37 per
        // word, wrapping at 256, so most pixels are partly transparent.
        state = state * 1664525u + 1013904223u;
        words[i] = (static_cast<std::uint32_t>(i * 37 % 256) << 24) | (state >> 8);
    }
    return words;
}

QTexture* TextureWithImage(QDocumentBase& document, std::int32_t side, std::uint32_t seed) {
    auto owned = std::make_unique<QTexture>(&document);
    QTexture* texture = owned.get();
    texture->type = 0;
    document.TextureList()->AddTexture(std::move(owned));
    const std::vector<std::uint32_t> pixels = Pixels(side, side, seed);
    std::string errorText;
    // EXPECT rather than ASSERT because gtest's fatal assertions need a function returning void,
    // and this one returns the texture.
    EXPECT_EQ(ImportTextureImage(*texture, pixels.data(), new QTextureImage(),
                                 {.acceptPremultiplied = true}, errorText, side, side),
              TextureImportOk);
    return texture;
}

QTexture* TextureWithoutImage(QDocumentBase& document) {
    auto owned = std::make_unique<QTexture>(&document);
    QTexture* texture = owned.get();
    document.TextureList()->AddTexture(std::move(owned));
    return texture;
}

std::unique_ptr<QTexture> TakeOut(QDocumentBase& document, QTexture* texture) {
    std::unique_ptr<QReferenceObject> removed = document.TextureList()->RemoveTexture(texture);
    // The removed object was added as a QTexture, so the cast back to QTexture keeps its real
    // type.
    return std::unique_ptr<QTexture>(static_cast<QTexture*>(removed.release()));
}

TEST(TextureUpkeep, ResampleMovesTheColoursOntoTheTemplatesImage) {
    QDocumentBase document;
    SetCurrentDocument(&document);
    QTexture* texture = TextureWithImage(document, 32, 3);
    QTexture* templateTexture = TextureWithImage(document, 16, 9);
    // Odd scale and spf values are set so the checks below can show they survive the swap of the
    // parameter record.
    texture->params->scale = 2.5;
    texture->params->spf = 0.25;
    QMorvanObject* sphere =
        document.Objects()->AddShapeType1(0.5, ColourFromBytes(255, 255, 255), Vec3{});
    sphere->SetTexture(texture, true);

    std::int32_t w = 0, h = 0;
    bool premultiplied = false;
    const PrivateBlockPtr<std::uint32_t> before =
        texture->Image()->CopyColorBuffer(w, h, premultiplied);
    ResampledImage expected;
    std::string errorText;
    // The expected colours: the texture's own 32 x 32 words resampled to the template's 16 x 16.
    ASSERT_EQ(ResampleImage(reinterpret_cast<const std::uint8_t*>(before.get()), 32, 32, 0, 16, 16,
                            expected, errorText),
              ImageFileOk);
    QTextureImage* templateImage = templateTexture->Image();
    const PrivateBlockPtr<std::uint32_t> templatePixels =
        templateImage->CopyColorBuffer(w, h, premultiplied);
    const TextureParams* templateRecord = templateTexture->params.get();

    // A template without an image changes nothing and comes back.
    QTexture* bare = TextureWithoutImage(document);
    // A template with no image is handed back rather than used, and the texture is left as it was.
    std::unique_ptr<QTexture> returned = ResampleTextureImage(*texture, TakeOut(document, bare));
    EXPECT_NE(returned, nullptr);

    // A template with an image is consumed, so nothing comes back; the texture now holds the
    // template's image and parameter record.
    EXPECT_EQ(ResampleTextureImage(*texture, TakeOut(document, templateTexture)), nullptr);
    ASSERT_EQ(texture->Image(), templateImage);
    EXPECT_EQ(texture->params.get(), templateRecord);
    EXPECT_EQ(texture->params->scale, 2.5);
    EXPECT_EQ(texture->params->spf, 0.25);
    EXPECT_EQ(texture->params->image, templateImage->pyramid.get());
    // The material handle, the record's image pointer and the sphere's geometry part must all
    // follow the new record, or drawing would still use the old one.
    EXPECT_EQ(ResolveTextureRef(texture->materialHandle), texture->params.get());
    EXPECT_EQ(document.Geometry()->Part(sphere->Index())->texParams, texture->params.get());

    const PrivateBlockPtr<std::uint32_t> after =
        texture->Image()->CopyColorBuffer(w, h, premultiplied);
    ASSERT_EQ(w, 16);
    ASSERT_EQ(h, 16);
    for (std::size_t i = 0; i < 16u * 16u; ++i) {
        // Each pixel keeps the template's alpha but takes the resampled texture's colour.
        ASSERT_EQ(after.get()[i] >> 24, templatePixels.get()[i] >> 24) << i;
        ASSERT_EQ(after.get()[i] & 0xFFFFFFu, expected.words[i] & 0xFFFFFFu) << i;
    }
    // The current document is cleared so later tests do not see this one, which is destroyed here.
    SetCurrentDocument(nullptr);
}

}  // namespace
