#include "scenefile/bot_xml.h"

#include "core/base64.h"
#include "core/byte_order.h"
#include "core/crt_random.h"
#include "core/matrix3.h"
#include "core/private_heap.h"
#include "core/xml_document.h"
#include "core/xml_values.h"
#include "geometry/part_record.h"
#include "imaging/image_file.h"
#include "model/kv_obj_tex_container.h"
#include "model/q_document_base.h"
#include "model/q_light.h"
#include "model/q_texture_list.h"
#include "model/q_toad_obj.h"
#include "model/q_toad_obj_list.h"
#include "model/view_settings.h"
#include "scene_test_encoder.h"
#include "scenefile/bot_file.h"
#include "scenefile/scene_dump.h"
#include "scenefile/scene_file_reader.h"
#include "scenefile/scene_names.h"
#include "support/temp_folder.h"
#include "support/test_paths.h"
#include "texture/q_texture.h"
#include "texture/texture_test_support.h"
#include "view/q_render_view.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace scene_test;

PartRecordPtr Sphere(float radius, float x) {
    auto record = PrivateAllocBlock<std::uint8_t>(PartRecordFixedBytes + 4);
    StoreF32LE(record.get() + PartRecordPositionOffset, x);
    StoreI32LE(record.get() + PartRecordShapeTypeOffset, 1);
    StoreI32LE(record.get() + PartRecordParamCountOffset, 1);
    StoreF32LE(record.get() + PartRecordParamsOffset, radius);
    return record;
}

PrivateBlockPtr<std::uint8_t> Block(std::uint32_t size, std::uint8_t first) {
    auto block = PrivateAllocBlock<std::uint8_t>(size);
    for (std::uint32_t i = 0; i < size; ++i) block.get()[i] = static_cast<std::uint8_t>(first + i);
    return block;
}

std::string BotFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class BotXmlTest : public testing::Test {
protected:
    // A bot with every value away from its default, the ones the reader settles included
    // (value 6 is 1.0, the gradient value above 2).
    void Fill(QToadObj& bot, float seed) {
        bot.name = "Bot & <" + std::to_string(static_cast<int>(seed)) + ">";
        bot.fileName = "older.kvtd";
        for (std::size_t r = 0; r < BotRowCount; ++r) {
            for (std::size_t c = 0; c < BotRowColumns; ++c) {
                bot.Row(r)[c] = seed + 0.5f * static_cast<float>(r) - 0.25f * static_cast<float>(c);
            }
        }
        bot.bt[0] = 3.0f;
        bot.kind = 3;
        for (std::size_t i = 0; i < bot.kvfValues.size(); ++i) {
            bot.kvfValues[i] = seed * 0.125f + static_cast<float>(i);
        }
        bot.kvfValues[6] = 1.0f;
        for (std::size_t k = 0; k < BotSliderCount; ++k) {
            bot.sliderBlock.type[k] = static_cast<std::uint16_t>(k + 1);
            bot.sliderBlock.line[k] = static_cast<std::uint16_t>(40000 + k);
            bot.sliderBlock.item[k] = static_cast<std::uint16_t>(k * 3);
            bot.sliderBlock.min[k] = -seed;
            bot.sliderBlock.max[k] = seed * 2.0f;
            bot.sliderBlock.inc[k] = 0.5f;
            bot.sliderBlock.fact[k] = static_cast<float>(k);
            const std::string name = "slider " + std::to_string(k);
            std::memcpy(bot.sliderBlock.names[k].data(), name.data(), name.size());
        }
        bot.morphMode = 2;
        bot.morphSteps = 3;
        bot.morphDuration = 2.5f;
        for (std::size_t i = 0; i < bot.morphValues.size(); ++i) {
            bot.morphValues[i] = seed + static_cast<float>(i);
        }
        bot.objSource = 1;
        bot.settingA = 9;
        bot.settingB = 4;
        bot.settingC = -7;
        bot.settingD = 1;
        bot.settingE = 0x1FF;
        bot.settingF = 1;
        bot.tint = 1;
        bot.origin = Vec3{1.5, -2.5, 3.0};
        bot.matrix.m[3] = 12.0;
        bot.matrix.m[5] = -1.0;
        // Rotations are stored as axis and angle in floats: none comes back exactly.
        bot.camera.transform = MakeIdentity();
        bot.camera.transform.m[3] = 2.0;
        bot.camera.orientation = Matrix3SetDiagonal(1.0);
        bot.camera.position = Vec3{0.25, 0.5, -8.0};
        bot.camera.fov = 0.75;
        bot.fogValueA = 2.5f;
        bot.fogValueB = 9.0f;
        bot.skyValue = 0.375f;
        bot.viewScale = 4.5f;
        bot.viewPoint = Vec3{0.5, 1.0, -1.5};
        // Colour 2 is the lights' ambient colour, written only with a chain's lights.
        for (std::size_t i = 0; i < bot.viewColours.size(); ++i) {
            if (i == 2) continue;
            bot.viewColours[i] = ColourFromRgb24(0x102030u * static_cast<std::uint32_t>(i + 1));
        }
        bot.fogLayers.layers[1].values = {0.5, 2.0, 0.25, 3.0, 7.5};
        bot.fogLayers.layers.push_back(FogLayer{{1.0, 1.0, 1.0, 1.0, 1.0}, 1});
        bot.points = {Vec3{1.0, 2.0, 3.0}, Vec3{-0.5, 0.0, 4.25}};
    }

    std::string Write(QToadObj& bot, const std::string& path, bool forScene) {
        XmlDocument xml(SceneXmlDeclaration);
        EXPECT_EQ(WriteXml(bot, xml, path, forScene), 0);
        return xml.Text();
    }

    // Reads text into a new bot of the document; the random fraction of custom objects is
    // drawn from the same seed every time.
    std::unique_ptr<QToadObj> Read(const std::string& text) {
        XmlDocument xml(text);
        auto bot = std::make_unique<QToadObj>(&document);
        CrtSrand(1);
        EXPECT_EQ(ReadXml(xml, *bot, false), 0);
        return bot;
    }

    // A bot element with the given children after "name".
    std::unique_ptr<QToadObj> ReadChildren(const std::string& children) {
        return Read("<Toad version=\"1.0\"><name>t</name>" + children + "</Toad>");
    }

    TempFolder folder;
    QDocumentBase document;
    QRenderView view{&document};
};

// Where two texts part, with some text of each around it.
std::string Difference(const std::string& a, const std::string& b) {
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    const std::size_t from = at < 60 ? 0 : at - 60;
    return "at " + std::to_string(at) + ":\n" + a.substr(from, 160) + "\n" + b.substr(from, 160);
}

std::string RowText(const std::vector<float>& values) {
    std::vector<std::uint8_t> bytes(4 * values.size());
    for (std::size_t i = 0; i < values.size(); ++i) StoreF32LE(bytes.data() + 4 * i, values[i]);
    return BytesToBase64(bytes.data(), bytes.size());
}

// Write, read, write gives the same text, and the bot read has every value of the bot
// written.
TEST_F(BotXmlTest, WriteReadWriteGivesIdenticalText) {
    QTexture* texture = AddNewTexture(document);
    ASSERT_EQ(ImportPatternImage(*texture, 8, 6), 0);
    texture->name = "Bark";
    struct Case {
        const char* name;
        bool chain;
        bool texture;
        bool forScene;
        bool pictures;
        bool objects;
    };
    const Case cases[] = {
        {"plain", false, false, true, false, false},
        {"chain", true, false, true, false, false},
        {"texture by index", false, true, true, false, false},
        {"texture whole", true, true, false, false, false},
        {"pictures in a scene", false, false, true, true, false},
        {"pictures in a bot file", true, false, false, true, true},
        {"custom objects", false, true, true, false, true},
    };
    float seed = 1.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bot = std::make_unique<QToadObj>(&document);
        Fill(*bot, seed);
        seed += 1.0f;
        if (c.chain) {
            bot->morphHead = 1;
            auto light = std::make_unique<QLight>(&view);
            light->isOn = true;
            light->position = Vec3{1.0, 2.0, 3.0};
            light->brightness = 0.625;
            light->falloffDistance = 12.0;
            light->shadowFactor = 0.25;
            bot->lights.AddLight(std::move(light));
        }
        if (c.texture) bot->AttachTexture(texture);
        if (c.pictures) {
            bot->bufferA = Block(300, 1);
            bot->bufferASize = 300;
            // A bot file's picture is the scene picture when the bot has one.
            bot->bufferB = c.forScene ? Block(40, 9) : Block(300, 1);
            bot->bufferBSize = c.forScene ? 40 : 300;
            bot->bufferC = Block(77, 200);
            bot->bufferCSize = 77;
        }
        if (c.objects) {
            bot->SetCustomPrimitives(Sphere(0.5f, 1.0f), Sphere(2.0f, -1.0f));
            bot->texContainers->AddContainer(Sphere(3.0f, 0.0f).get(), nullptr);
        }
        const std::string path = folder.Str() + (c.forScene ? "/scene.kvr" : "/bot.kvtd");
        std::string first = Write(*bot, path, c.forScene);
        auto read = Read(first);
        // Object records read back take the object files' defaults, and a texture written
        // whole gets its preview picture: those bots are compared from their first reading.
        if (c.objects || (c.texture && !c.forScene)) {
            first = Write(*read, path, c.forScene);
            read = Read(first);
        } else {
            const std::string dump = BotDumpJson(*bot);
            EXPECT_EQ(BotDumpJson(*read), dump) << Difference(BotDumpJson(*read), dump);
        }
        const std::string second = Write(*read, path, c.forScene);
        EXPECT_EQ(second, first) << Difference(second, first);
        EXPECT_EQ(read->IsInMorphChain(), c.chain);
        EXPECT_EQ(read->lights.Count(), c.chain ? 1 : 0);
        EXPECT_EQ(read->texture != nullptr, c.texture);
        EXPECT_EQ(first.find("<KV_TEXTURE") != std::string::npos, c.texture && !c.forScene);
        EXPECT_EQ(first.find("<Lights") != std::string::npos, c.chain);
    }
}

// The read rules: morph steps 3 or 4, frames at 30 a second, the gradient value at least 2,
// the default fog layers, misplaced children skipped, and deltaVb[1] zero for mode bits 0
// and 1 clear.
TEST_F(BotXmlTest, ReadRules) {
    EXPECT_EQ(ReadChildren("<Morph m=\"1\" i=\"9\"/>")->morphSteps, 4);
    EXPECT_EQ(ReadChildren("<Morph m=\"1\" i=\"0\"/>")->morphSteps, 3);
    EXPECT_EQ(ReadChildren("<Morph><T f=\"60\"" + A("s", 9.0f) + "/></Morph>")->morphDuration,
              2.0f);
    EXPECT_EQ(ReadChildren("<Morph><T f=\"\"" + A("s", 9.0f) + "/></Morph>")->morphDuration, 9.0f);

    const auto plain = ReadChildren("<kvfGrad>" + F(1.5f) + "</kvfGrad>");
    EXPECT_EQ(plain->kvfValues[9], 2.0f);
    EXPECT_EQ(plain->kvfValues[6], 1.0f);
    ASSERT_EQ(plain->fogLayers.layers.size(), 2u);

    const auto fog = ReadChildren("<Fog><VolF on=\"1\"" + A("h", 200.0f) + "/></Fog>");
    ASSERT_EQ(fog->fogLayers.layers.size(), 1u);
    EXPECT_EQ(fog->fogLayers.layers[0].values[0], 2.0);
    EXPECT_EQ(ReadChildren("<Fog/>")->fogLayers.layers.size(), 2u);

    // "kvfTaper" stands before "bt", which the order puts ahead of it: it is not found, and
    // what follows is read.
    const auto misplaced =
        ReadChildren("<kvfTaper>" + F(7.0f) + "</kvfTaper><bt>" + RowText({4.0f}) +
                     "</bt><kvfScale>" + F(3.0f) + "</kvfScale><Tnt>1</Tnt>");
    EXPECT_EQ(misplaced->kvfValues[4], 0.0f);
    EXPECT_EQ(misplaced->kvfValues[0], 3.0f);
    EXPECT_EQ(misplaced->tint, 1);

    const std::string delta = "<deltaVb>" + RowText({1.0f, 7.0f}) + "</deltaVb>";
    EXPECT_EQ(ReadChildren("<bt>" + RowText({4.0f}) + "</bt>" + delta)->deltaVb[1], 0.0f);
    EXPECT_EQ(ReadChildren("<bt>" + RowText({5.9f}) + "</bt>" + delta)->deltaVb[1], 7.0f);
    const auto mode = ReadChildren("<bt>" + RowText({6.0f}) + "</bt>");
    EXPECT_EQ(mode->kind, 2);
    EXPECT_EQ(mode->kindFlag, 1);
}

// Texts longer than their field are cut, shorter ones leave the rest; an index outside the
// texture list and a preset the document lacks give none.
TEST_F(BotXmlTest, OutOfRangeValuesAreBounded) {
    std::vector<float> long_row(40, 2.0f);
    const auto cut =
        ReadChildren("<bt>" + RowText(long_row) + "</bt><vt>" + RowText({8.0f, 9.0f}) + "</vt>");
    EXPECT_EQ(cut->bt[21], 2.0f);
    EXPECT_EQ(cut->vt[1], 9.0f);
    EXPECT_EQ(cut->vt[2], 0.0f);

    const std::string longName(300, 'n');
    const auto slider = ReadChildren("<BotSlider><names><name>" + longName +
                                     "</name><name>b</name></names></BotSlider>");
    EXPECT_EQ(std::string(slider->sliderBlock.names[0].data()), longName.substr(0, 255));
    EXPECT_EQ(std::string(slider->sliderBlock.names[1].data()), "b");

    AddNewTexture(document);
    EXPECT_EQ(ReadChildren("<Tex>1</Tex>")->texture, nullptr);
    EXPECT_EQ(ReadChildren("<Tex>-1</Tex>")->texture, nullptr);
    EXPECT_EQ(ReadChildren("<Tex>0</Tex>")->texture, document.TextureList()->Textures()[0]);

    const auto point = ReadChildren("<SeedPts><p>" + RowText({1.0f, 2.0f, 3.0f, 4.0f}) + "</p><p>" +
                                    RowText({5.0f}) + "</p></SeedPts>");
    ASSERT_EQ(point->points.size(), 2u);
    EXPECT_EQ(point->points[0].z, 3.0);
    EXPECT_EQ(point->points[1].x, 5.0);
    EXPECT_EQ(point->points[1].y, 0.0);

    // No presets: no gradient picture.
    EXPECT_EQ(ReadChildren("<kvfGrad>" + F(5.0f) + "</kvfGrad>")->bufferC, nullptr);
}

// Without a "Gradient" the bot takes preset g - 2 of its document, encoded as an 8-bit RGBA
// LZW TIFF with associated alpha; a preset past the list gives none.
TEST_F(BotXmlTest, GradientValueTakesTheDocumentsPreset) {
    for (std::uint32_t p = 0; p < 4; ++p) {
        GradientPicture preset{3, 2, std::vector<std::uint32_t>(6, 0x11223300u + p)};
        document.presetGradients.push_back(preset);
    }
    const auto bot = ReadChildren("<kvfGrad>" + F(5.0f) + "</kvfGrad>");
    ASSERT_NE(bot->bufferC, nullptr);
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t samples = 0;
    std::uint8_t* pixels =
        DecodeTiffFromMemory(bot->bufferC.get(), static_cast<std::int32_t>(bot->bufferCSize),
                             "abgr", width, height, samples);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(LoadU32LE(pixels), 0x11223303u);
    PrivateFree(pixels);

    // The stream's own tags, read from its first directory (little-endian TIFF).
    const std::uint8_t* tiff = bot->bufferC.get();
    ASSERT_EQ(LoadU16LE(tiff), 0x4949u);
    const std::uint8_t* ifd = tiff + LoadU32LE(tiff + 4);
    std::map<std::uint16_t, std::uint32_t> tags;
    for (std::uint16_t i = 0; i < LoadU16LE(ifd); ++i) {
        const std::uint8_t* entry = ifd + 2 + 12 * i;
        const std::uint16_t type = LoadU16LE(entry + 2);
        const std::uint32_t count = LoadU32LE(entry + 4);
        std::uint32_t value = type == 3 ? LoadU16LE(entry + 8) : LoadU32LE(entry + 8);
        // Several 16-bit values stand elsewhere; the first of them is enough here.
        if (type == 3 && count > 2) value = LoadU16LE(tiff + LoadU32LE(entry + 8));
        tags[LoadU16LE(entry)] = value;
    }
    EXPECT_EQ(tags[258], 8u);  // bits per sample
    EXPECT_EQ(tags[259], 5u);  // LZW
    EXPECT_EQ(tags[277], 4u);  // samples per pixel
    EXPECT_EQ(tags[338], 1u);  // associated alpha

    EXPECT_EQ(ReadChildren("<kvfGrad>" + F(6.0f) + "</kvfGrad>")->bufferC, nullptr);
}

TEST_F(BotXmlTest, NoBotElementReadsNothing) {
    XmlDocument xml("<Other/>");
    QToadObj bot(&document);
    bot.bt[0] = 4.0f;
    bot.deltaVb[1] = 3.0f;
    bot.name = "kept";
    EXPECT_EQ(ReadXml(xml, bot, false), 1);
    EXPECT_EQ(bot.name, "kept");
    EXPECT_EQ(bot.deltaVb[1], 0.0f);
    EXPECT_EQ(bot.History().size(), 1u);
}

// Refused object records reach the caller as the reader's code.
TEST_F(BotXmlTest, RefusedObjectRecordsAreThrown) {
    for (const char* element : {"CustObj", "CustObjList"}) {
        XmlDocument xml("<Toad><" + std::string(element) + "><KVR><Obj n=\"-1\"/></KVR></" +
                        element + "></Toad>");
        QToadObj bot(&document);
        try {
            ReadXml(xml, bot, false);
            ADD_FAILURE() << element;
        } catch (const BotObjectRecordsRejected& rejected) {
            EXPECT_EQ(rejected.code, 1);
        }
    }
}

// A bot file saved as a.kvtd and loaded back is a, without seed points, at the identity,
// with one snapshot; its texture joins the document's list.
TEST_F(BotXmlTest, BotFilesSaveAndLoad) {
    QTexture* texture = AddNewTexture(document);
    ASSERT_EQ(ImportPatternImage(*texture, 8, 6), 0);
    QToadObj bot(&document);
    Fill(bot, 3.0f);
    bot.AttachTexture(texture);
    bot.morphHead = 1;
    const std::string path = folder.Str() + "/a.kvtd";
    ASSERT_EQ(SaveBotFile(bot, path), BotFileSaved);
    EXPECT_EQ(bot.name, "a");
    EXPECT_EQ(bot.fileName, "a.kvtd");
    EXPECT_TRUE(BotFileText(path).starts_with(std::string(SceneXmlDeclaration) + "<Toad"));

    const std::size_t textures = document.TextureList()->Textures().size();
    auto loaded = LoadBotFile(document, path);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->name, "a");
    EXPECT_EQ(loaded->fileName, "a.kvtd");
    EXPECT_TRUE(loaded->points.empty());
    EXPECT_EQ(loaded->matrix.m, MakeIdentity().m);
    EXPECT_FALSE(loaded->IsInMorphChain());
    EXPECT_EQ(loaded->History().size(), 1u);
    EXPECT_EQ(loaded->bt, bot.bt);
    EXPECT_EQ(document.TextureList()->Textures().size(), textures + 1);
    EXPECT_EQ(loaded->texture, document.TextureList()->Textures().back());

    std::string failure;
    EXPECT_EQ(LoadBotFile(document, folder.WriteFile("text.kvtd", "not xml"), &failure), nullptr);
    EXPECT_NE(failure.find("text.kvtd"), std::string::npos);
    EXPECT_EQ(LoadBotFile(document, folder.WriteFile("other.kvtd", "<Other/>"), &failure), nullptr);
    EXPECT_EQ(LoadBotFile(document, folder.Str() + "/missing.kvtd", &failure), nullptr);
    EXPECT_NE(failure.find("missing.kvtd"), std::string::npos);
}

// A bot whose scale is not a finite number would place every part it grows at an infinity
// or a NaN: a bot file or a scene holding one is refused with the reason, and no bot is made.
// A bot made on a view saves that view's sky gradient colours as its sky (not the outline
// colours), and shown on another view it puts them back as that view's sky and leaves that
// view's outline colours alone.
TEST_F(BotXmlTest, ABotFileCarriesTheViewsSkyColours) {
    ViewSettings& v = view.viewSettings;
    v.colours[ViewColourFlatLine] = ColourFromRgb24(0x111111u);
    v.colours[ViewColourShadedLine] = ColourFromRgb24(0x222222u);
    v.colours[ViewColourHorizon] = ColourFromRgb24(0xC8D2E6u);
    v.colours[ViewColourZenith] = ColourFromRgb24(0x203060u);
    QToadObj bot(&document);
    bot.morphHead = 1;
    const std::string path = folder.Str() + "/sky.kvtd";
    ASSERT_EQ(SaveBotFile(bot, path), BotFileSaved);
    XmlDocument xml(BotFileText(path));
    ASSERT_TRUE(xml.Parse());
    ASSERT_TRUE(xml.FindElement("Toad") && xml.EnterElement() && xml.FindElement("Sky") &&
                xml.EnterElement() && xml.FindElement("Grad"));
    EXPECT_EQ(xml.GetAttribute("hc"), std::to_string(0xC8D2E6));
    EXPECT_EQ(xml.GetAttribute("pc"), std::to_string(0x203060));

    QDocumentBase other;
    QRenderView otherView(&other);
    ViewSettings& shown = otherView.viewSettings;
    shown.colours[ViewColourFlatLine] = ColourFromRgb24(0x333333u);
    shown.colours[ViewColourShadedLine] = ColourFromRgb24(0x444444u);
    const auto loaded = LoadBotFile(other, path);
    ASSERT_NE(loaded, nullptr);
    otherView.ApplyBotViewState(*loaded);
    const auto rgb = [&](std::size_t slot) {
        return ColourToRgb24(shown.colours[slot]) & 0xFFFFFFu;
    };
    EXPECT_EQ(rgb(ViewColourHorizon), 0xC8D2E6u);
    EXPECT_EQ(rgb(ViewColourZenith), 0x203060u);
    EXPECT_EQ(rgb(ViewColourFlatLine), 0x333333u);
    EXPECT_EQ(rgb(ViewColourShadedLine), 0x444444u);
}

TEST_F(BotXmlTest, BotsWhoseScaleIsNotFiniteAreRefused) {
    const std::string grown =
        BotFileText(std::string(ORBELLE_TEST_DATA_DIR) + "/../bots/grow/line.kvtd");
    const std::size_t scale = grown.find("<kvfScale>");
    ASSERT_NE(scale, std::string::npos);
    const std::size_t scaleEnd = grown.find("</kvfScale>", scale);
    for (const char* value : {"AACAfw==", "AACA/w==", "AADAfw=="}) {  // +inf, -inf, NaN
        SCOPED_TRACE(value);
        std::string text = grown;
        text.replace(scale, scaleEnd - scale, std::string("<kvfScale>") + value);
        std::string failure;
        const std::string path = folder.WriteFile("inf.kvtd", text);
        EXPECT_EQ(LoadBotFile(document, path, &failure), nullptr);
        EXPECT_EQ(failure, path + ": its scale is not a finite number");

        scene_test::SceneText scene;
        scene.objects = scene_test::Obj(1, 1, {0, 0, 0}, {1.0f});
        const std::size_t toad = text.find("<Toad");
        scene.rootElements = "<Output x=\"0\" y=\"0\"/>\r\n<Textures/>\r\n<Toads>" +
                             text.substr(toad) + "</Toads>\r\n";
        QDocumentBase sceneDocument;
        const std::string scenePath = folder.WriteFile("inf.kvr", scene.Text());
        EXPECT_EQ(LoadSceneFile(sceneDocument, scenePath, nullptr, &failure), SceneUnreadable);
        EXPECT_EQ(failure, scenePath + ": bot 1: its scale is not a finite number");
        EXPECT_TRUE(sceneDocument.BotList()->Bots().empty());
    }
    EXPECT_NE(LoadBotFile(document, folder.WriteFile("line.kvtd", grown)), nullptr);
}

// A ".tif" beside a bot file is its picture; without one and without a picture, no "MIN".
TEST_F(BotXmlTest, BotFilePictureComesFromTheTifBesideIt) {
    QToadObj bot(&document);
    const std::string plain = folder.Str() + "/plain.kvtd";
    ASSERT_EQ(SaveBotFile(bot, plain), BotFileSaved);
    EXPECT_EQ(BotFileText(plain).find("<MIN"), std::string::npos);

    const std::string picture = "TIFF bytes \x01\x02";
    folder.WriteFile("pictured.tif", picture);
    const std::string path = folder.Str() + "/pictured.kvtd";
    ASSERT_EQ(SaveBotFile(bot, path), BotFileSaved);
    ASSERT_NE(bot.bufferB, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bot.bufferB.get()), bot.bufferBSize),
              picture);
    const auto loaded = LoadBotFile(document, path);
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->bufferBSize, picture.size());
    EXPECT_EQ(std::memcmp(loaded->bufferB.get(), picture.data(), picture.size()), 0);
}

// A bot with a picture but no scene picture still carries its picture in a bot file.
TEST_F(BotXmlTest, BotFileKeepsAPictureWithoutAScenePicture) {
    QToadObj bot(&document);
    bot.bufferB = Block(12, 5);
    bot.bufferBSize = 12;
    const std::string path = folder.Str() + "/own.kvtd";
    ASSERT_EQ(SaveBotFile(bot, path), BotFileSaved);
    const auto loaded = LoadBotFile(document, path);
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->bufferBSize, 12u);
    EXPECT_EQ(std::memcmp(loaded->bufferB.get(), bot.bufferB.get(), 12), 0);
}

// A bot file whose custom objects are refused leaves no bot and no texture behind.
TEST_F(BotXmlTest, RefusedBotFileLeavesTheDocumentAlone) {
    const std::string path = folder.WriteFile(
        "bad.kvtd", std::string(SceneXmlDeclaration) +
                        "<Toad><name>bad</name><CustObj><KVR><Obj n=\"99999\"/></KVR></CustObj>"
                        "<KV_TEXTURE version=\"1.0\"><Name>t</Name></KV_TEXTURE></Toad>");
    const std::size_t textures = document.TextureList()->Textures().size();
    const std::size_t referrers = document.CollectReferrersByType(TypeIdBot).size();
    EXPECT_THROW(LoadBotFile(document, path), BotObjectRecordsRejected);
    EXPECT_EQ(document.TextureList()->Textures().size(), textures);
    EXPECT_EQ(document.CollectReferrersByType(TypeIdBot).size(), referrers);
    EXPECT_TRUE(document.BotList()->Bots().empty());
}

}  // namespace
