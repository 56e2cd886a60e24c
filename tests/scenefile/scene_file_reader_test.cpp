#include "scenefile/scene_file_reader.h"

#include "core/byte_order.h"
#include "core/crt_random.h"
#include "core/message_text.h"
#include "core/number_text.h"
#include "core/private_heap.h"
#include "core/vec3.h"
#include "core/xml_document.h"
#include "geometry/part_block.h"
#include "geometry/part_record.h"
#include "geometry/scene_geometry.h"
#include "model/q_document_base.h"
#include "model/q_group.h"
#include "model/q_groups.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_texture_list.h"
#include "model/q_toad_obj.h"
#include "model/q_toad_obj_list.h"
#include "model/view_settings.h"
#include "render/cast_frame_pass.h"
#include "scene_file_text.h"
#include "scene_test_encoder.h"
#include "scenefile/scene_file_writer.h"
#include "scenefile/scene_settings.h"
#include "support/special_files.h"
#include "support/temp_folder.h"
#include "texture/q_texture.h"
#include "texture/texture_xml.h"
#include "view/q_render_view.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace scene_test;

// A block of parts of one parameter each (spheres of radius 0.5) in our byte order.
std::string BlockOfSpheres(std::int32_t count) {
    std::vector<std::uint8_t> block(PartBlockHeaderBytes);
    PartBlockWriteHeader(block.data());
    for (std::int32_t id = 1; id <= count; ++id) {
        std::vector<std::uint8_t> record(PartRecordFixedBytes + 4);
        StoreI32LE(record.data() + PartRecordShapeTypeOffset, 1);
        StoreI32LE(record.data() + PartRecordParamCountOffset, 1);
        StoreI32LE(record.data() + PartRecordPartIdOffset, id);
        StoreF32LE(record.data() + PartRecordParamsOffset, 0.5f);
        block.insert(block.end(), record.begin(), record.end());
    }
    StoreU32LE(block.data() + PartBlockPartCountOffset, static_cast<std::uint32_t>(count));
    StoreU32LE(block.data() + PartBlockRecordBytesOffset,
               static_cast<std::uint32_t>(block.size() - PartBlockHeaderBytes));
    return std::string(block.begin(), block.end());
}

class SceneFileReaderTest : public testing::Test {
protected:
    void SetUp() override {
        SetCurrentDocument(&document);
        // The scene brings its own lights, as when the player opens a gizmo.
        view.viewSettings.lights.RemoveAll();
    }
    void TearDown() override { SetCurrentDocument(nullptr); }

    std::int16_t Load(const std::string& text) {
        return LoadFile(folder.WriteFile("scene.kvr", text));
    }
    // Reads the file as the modeller opens one: the file becomes the document's own, so a
    // file that is not XML is read as a binary part block.
    std::int16_t LoadFile(const std::string& path) {
        document.filePath = path;
        return LoadSceneFile(document, path, &settings);
    }

    QMorvanObject& Object(std::int32_t index) {
        QMorvanObject* object = document.Objects()->At(index);
        EXPECT_NE(object, nullptr) << index;
        return *object;
    }
    const std::uint8_t* Record(std::int32_t index) { return Object(index).GetPartRecord(); }

    // What a failed read must leave alone.
    struct Snapshot {
        std::int32_t objects = 0;
        std::vector<std::string> groups;
        std::int32_t lights = 0;
        std::size_t textures = 0;
        std::size_t bots = 0;
        std::vector<std::uint8_t> block;
        std::array<double, 3> cameraPosition{};
        std::int32_t fogLayers = 0;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot Take() {
        Snapshot s;
        s.objects = document.Objects()->Count();
        for (std::int32_t i = 0; i < document.Groups()->Count(); ++i) {
            s.groups.push_back(document.Groups()->GetGroup(i)->GetName());
        }
        s.lights = view.viewSettings.lights.Count();
        s.textures = document.TextureList()->Textures().size();
        s.bots = document.BotList()->Bots().size();
        const std::uint8_t* block = document.PartBlock();
        s.block.assign(block, block + PartBlockHeaderBytes + document.Objects()->RecordBytes());
        const Vec3& camera = view.viewSettings.camera.position;
        s.cameraPosition = {camera.x, camera.y, camera.z};
        s.fogLayers = static_cast<std::int32_t>(view.viewSettings.fogLayers.layers.size());
        return s;
    }

    TempFolder folder;
    QDocumentBase document;
    QRenderView view{&document};
    SceneSettings settings;
};

// Every morph link has its partner the other way.
void ExpectLinksBothWays(const std::vector<QToadObj*>& bots) {
    for (const QToadObj* b : bots) {
        if (b->morphNext != nullptr) {
            EXPECT_EQ(b->morphNext->morphPrev, b);
        }
        if (b->morphPrev != nullptr) {
            EXPECT_EQ(b->morphPrev->morphNext, b);
        }
    }
}

// The stored length v read back as a working length at the scale 100.
double Working(float v) { return static_cast<double>(v) / 100.0; }

TEST_F(SceneFileReaderTest, ValuesOfAnIndependentEncoderReadBack) {
    SceneText scene;
    scene.viewElements =
        "<Camera" + V("p", 100.5f, -200.25f, 300.0f) + V("r", 0, 0, 0) +
        V("t", 10.0f, 20.0f, 30.0f) + V("o", 0, 0, 0) + A("fov", 0.75f) + "/>\r\n" + "<Fog" +
        I("on", 1) + A("n", 600.0f) + A("f", 1400.0f) + I("st", 1) + I("type", 1) +
        I("c", 0x102030) + I("vf", 1) + "><VolF" + I("on", 1) + A("h", 50.0f) + A("g", 2.0f) +
        A("a", 0.5f) + A("o", 3.0f) + A("r", 200.0f) + "/></Fog>\r\n" + "<Sky><Grad" + I("on", 1) +
        A("a", 0.3f) + I("hc", 0xFF0000) + I("pc", 0x00FF00) + "/><Stars" + I("on", 1) +
        I("n", 500) + I("sd", 7) + A("sz", 2.5f) + A("c", 0.25f) + "/></Sky>\r\n" + "<Filter" +
        I("t", 2) + I("a", 70) + "/>\r\n" + "<InlineFilters" + I("on", 1) + A("b", 0.1f) +
        A("s", 1.1f) + A("c", 1.2f) + A("h", 0.4f) + "/>\r\n" + "<Shadows" + I("on", 0) +
        I("rm", 2) + I("cm", 1) + I("auto", 1) + A("cast", 500.0f) + A("rs", 2.0f) + A("sd", 0.5f) +
        V("cp", 1.0f, 2.0f, 3.0f) + "/>\r\n" + "<Display" + I("sample", 3) + I("hilite", 1) +
        I("col", 0x0000FF) + I("dz", 2) + A("sm", 0.125f) + I("gl", 5) + "><AALine" + I("v", 2) +
        A("ow", 1.5f) + I("lc", 0x010203) + "/></Display>\r\n";
    const std::vector<float> params{12.5f, -0.375f, 1e-7f};
    scene.objects = Obj(3, 77, {150.0f, -250.0f, 50.0f}, params,
                        I("c", "4294967295") + I("tc", 123) + I("tn", 2) + A("ct", 0.625f) +
                            A("glv", 0.5f) + I("glc", 0x445566) + I("t", "&lt;Stage/&gt;"));
    scene.lights = "<Lights" + I("sel", 1) + I("amb", 0x202020) + ">" + "<L" + I("on", 1) +
                   I("lc", 1) + V("p", 100.0f, 500.0f, 300.0f) + A("i", 0.6f) + I("col", 0xFFFFFF) +
                   A("si", 0.25f) + V("sb", 0.25f, -0.25f, -0.25f) + "><FO" + I("on", 1) +
                   A("n", 1000.0f) + A("s", 0.5f) + A("t", 2.0f) + "/></L>" + "<L" + I("on", 0) +
                   V("p", -100.0f, -500.0f, 0.0f) + A("i", 0.5f) + "/></Lights>\r\n";
    scene.rootElements = "<Output" + I("x", 640) + I("y", 480) + "><CropRect" + I("on", 1) +
                         A("ct", 0.1f) + A("cl", 0.2f) + A("cw", 0.5f) + A("ch", 0.25f) +
                         "/></Output>\r\n<Textures/>\r\n<Toads/>\r\n";

    ASSERT_EQ(Load(scene.Text()), SceneLoaded);
    EXPECT_EQ(document.fileVersion, 210);
    EXPECT_EQ(settings.scale, 100.0);

    const QCamera& camera = view.viewSettings.camera;
    EXPECT_EQ(camera.position.x, Working(100.5f));
    EXPECT_EQ(camera.position.y, Working(-200.25f));
    EXPECT_EQ(camera.transform.m[3], 0.1);
    EXPECT_EQ(camera.transform.m[7], 0.2);
    EXPECT_EQ(camera.transform.m[11], 0.3);
    EXPECT_EQ(camera.fov, 0.75);

    EXPECT_TRUE(settings.fogOn);
    EXPECT_EQ(settings.fogNear, 6.0);
    EXPECT_EQ(settings.fogFar, 14.0);
    EXPECT_TRUE(settings.fogSt && settings.fogTypeFlag && settings.volumeFog);
    EXPECT_EQ(ColourToRgb24(settings.fogColour), 0x102030u);  // the fog keeps its own colour
    ASSERT_EQ(view.viewSettings.fogLayers.layers.size(), 1u);
    const FogLayer& layer = view.viewSettings.fogLayers.layers[0];
    EXPECT_EQ(layer.flag, 1);
    EXPECT_EQ(layer.values[0], 0.5);
    EXPECT_EQ(layer.values[1], 2.0);
    EXPECT_EQ(layer.values[2], 0.5);
    EXPECT_EQ(layer.values[3], 3.0);
    EXPECT_EQ(layer.values[4], 2.0);

    EXPECT_TRUE(settings.gradientOn);
    EXPECT_EQ(settings.gradientA, 0.3f);
    EXPECT_EQ(ColourToRgb24(settings.gradientHc), 0xFF0000u);
    EXPECT_EQ(settings.starCount, 500);
    EXPECT_EQ(settings.starSeed, 7);
    EXPECT_EQ(settings.starSpread, 0.25f);
    // The view draws its stars from the same settings.
    EXPECT_EQ(view.viewSettings.stars, (StarSettings{true, 500, 7, 2.5f, 0.25f}));
    EXPECT_EQ(settings.filterType, 2);
    EXPECT_EQ(settings.filterAmount, 70);
    EXPECT_EQ(settings.inlineB, 0.1f);
    EXPECT_EQ(settings.inlineH, 0.4f);
    EXPECT_EQ(settings.shadowsOn, 0);
    EXPECT_EQ(view.viewSettings.shadowsOn, 0);  // the view draws no shadows
    EXPECT_EQ(settings.shadowAutoMode, 2);
    EXPECT_EQ(settings.shadowCastRadius, 5.0);
    EXPECT_EQ(settings.shadowRadiusScale, 2.0f);
    EXPECT_EQ(settings.shadowDensity, 0.5f);
    EXPECT_EQ(settings.shadowPoint.z, 3.0);
    EXPECT_EQ(settings.sample, 3);
    EXPECT_EQ(settings.depthBufferCount, 2);
    EXPECT_EQ(settings.displaySm, 0.125f);
    // GL word 5: bit 0 set clears the first switch, bit 2 sets the sustained fast render.
    EXPECT_FALSE(settings.glFirstSwitch);
    EXPECT_FALSE(settings.glSecondSwitch);
    EXPECT_TRUE(settings.sustainedFastRender);
    EXPECT_EQ(settings.lineV, 2);
    EXPECT_EQ(settings.lineOw, 1.5f);
    EXPECT_EQ(ColourToRgb24(settings.lineLc), 0x010203u);
    // The view draws with them: the line style, the line widths and colours, two samples a
    // pixel, and the gradient's colours where the renderer takes them.
    EXPECT_EQ(view.drawState.lineStyle, 2);
    EXPECT_FALSE(view.drawState.isWireframe);
    EXPECT_EQ(view.SamplesPerPixel(), 2);
    EXPECT_EQ(view.viewSettings.viewScale1, 1.5f);
    EXPECT_EQ(ColourToRgb24(view.viewSettings.colours[4]), 0x010203u);
    EXPECT_EQ(ColourToRgb24(view.viewSettings.colours[6]), 0xFF0000u);
    EXPECT_EQ(ColourToRgb24(view.viewSettings.colours[7]), 0x00FF00u);
    // The fog switch and kind, the gradient switch, the inline filters (brightness, contrast,
    // saturation, hue in the view's filter order) and the sustained fast render, which the
    // fast-render flag follows, and the volume-fog switch reach the view.
    EXPECT_TRUE(view.viewSettings.isFogOn);
    EXPECT_TRUE(view.viewSettings.isFogLayers);
    EXPECT_EQ(view.viewSettings.tailFlags[ViewFlagSkyGradient], 1);
    EXPECT_TRUE(view.viewSettings.isInlineFiltersOn);
    EXPECT_EQ(view.viewSettings.viewDoubles, (std::array<double, 4>{0.1f, 1.2f, 1.1f, 0.4f}));
    EXPECT_TRUE(view.isSustainedFastRender);
    EXPECT_EQ(view.fastRender, 1);
    EXPECT_TRUE(view.viewSettings.isVolumeFog);
    // The view hands them to the shading: the gradient sky, the fog layers as bounded fog
    // volumes and the colour matrix of the filters.
    view.PrepareRender(view.viewSettings);
    EXPECT_TRUE(view.shade.background.isSkyGradient);
    EXPECT_TRUE(view.shade.fog.isFogOn);
    EXPECT_TRUE(view.shade.fog.isFogVolumes);
    EXPECT_TRUE(view.shade.fog.isBoundedFog);
    EXPECT_TRUE(view.shade.isColourMatrixOn);

    ASSERT_EQ(view.viewSettings.lights.Count(), 2);
    const QLight& first = *view.viewSettings.lights.At(0);
    EXPECT_TRUE(first.isOn);
    EXPECT_TRUE(first.isAtObject);
    EXPECT_EQ(first.position.y, 5.0);
    EXPECT_EQ(first.brightness, static_cast<double>(0.6f));
    EXPECT_EQ(first.shadowFactor, 0.25);
    EXPECT_EQ(first.shadowBlendWeights[1], -0.25);
    EXPECT_TRUE(first.isFalloffOn);
    EXPECT_EQ(first.falloffDistance, 10.0);
    EXPECT_EQ(first.falloffTail, 2.0);
    const QLight& second = *view.viewSettings.lights.At(1);
    // Without "si" the shadow is 0 with the triple (0, -0, -0).
    EXPECT_EQ(second.shadowFactor, 0.0);
    EXPECT_TRUE(std::signbit(second.shadowBlendWeights[2]));
    EXPECT_EQ(view.selectedLight, 1);
    EXPECT_EQ(ColourToRgb24(settings.ambient), 0x202020u);

    EXPECT_EQ(settings.outputWidth, 640);
    EXPECT_TRUE(settings.cropOn);
    EXPECT_EQ(settings.cropWidth, 0.5);

    ASSERT_EQ(document.Objects()->Count(), 1);
    const std::uint8_t* r = Record(0);
    EXPECT_EQ(LoadI32LE(r + PartRecordShapeTypeOffset), 3);
    EXPECT_EQ(LoadI32LE(r + PartRecordPartIdOffset), 77);
    EXPECT_EQ(LoadU32LE(r + PartRecordColourOffset), 0xFFFFFFFFu);
    EXPECT_EQ(LoadU32LE(r + PartRecordDerivedColourOffset), 123u);
    EXPECT_EQ(r[PartRecordTintOffset], 2);
    EXPECT_EQ(LoadU32LE(r + PartRecordGlowColourOffset), 0x445566u);
    EXPECT_EQ(LoadF32LE(r + PartRecordGlowIntensityOffset), 0.5f);
    EXPECT_EQ(LoadF32LE(r + PartRecordFractionOffset), 0.625f);
    EXPECT_EQ(LoadU32LE(r + PartRecordTextureRefOffset), 0u);
    EXPECT_EQ(PartRecordPosition(r).x, static_cast<double>(static_cast<float>(Working(150.0f))));
    EXPECT_EQ(PartRecordParamCount(r), 3);
    EXPECT_EQ(Object(0).name, "<Stage/>");
}

TEST_F(SceneFileReaderTest, VersionIsReadAsHundredthsRoundedHalfAway) {
    struct Case {
        const char* attribute;  // null: no version attribute
        std::int16_t result;
        std::int32_t version;
    };
    const Case cases[] = {
        {"2.1", SceneLoaded, 210},        {"2.10", SceneLoaded, 210},
        {"2.15", SceneNewerVersion, 215}, {nullptr, SceneLoaded, 0},
        {"2.104", SceneLoaded, 210},      {"2.105", SceneNewerVersion, 211},
        {" +1.5xyz", SceneLoaded, 150},   {"-2.1", SceneLoaded, -210},
        {"banana", SceneLoaded, 0},       {"1e300", SceneNewerVersion, INT32_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attribute != nullptr ? c.attribute : "(none)");
        QDocumentBase fresh;
        QRenderView freshView(&fresh);
        SceneText scene;
        scene.rootAttributes = c.attribute != nullptr ? I("version", c.attribute) : "";
        scene.objects = Obj(1, 1, {0, 0, 0}, {1.0f});
        const std::string path = folder.WriteFile("version.kvr", scene.Text());
        EXPECT_EQ(LoadSceneFile(fresh, path), c.result);
        EXPECT_EQ(fresh.fileVersion, c.version);
        EXPECT_EQ(fresh.Objects()->Count(), c.result == SceneLoaded ? 1 : 0);
    }
}

TEST_F(SceneFileReaderTest, ZeroOrMissingSettingsTakeTheirDefaults) {
    SceneText scene;
    scene.viewElements = "<Fog" + I("on", 1) + "/>\r\n<Shadows" + I("on", 1) + A("cast", 0.0f) +
                         A("rs", 0.0f) + A("sd", 0.0f) + "/>\r\n<Display" + I("dz", 0) +
                         I("col", 0x336699) + "/>\r\n";
    scene.objects = Obj(1, 1, {0, 0, 0}, {1.0f});
    ASSERT_EQ(Load(scene.Text()), SceneLoaded);
    EXPECT_EQ(settings.shadowCastRadius, 1000.0 / 100.0);
    EXPECT_EQ(settings.shadowRadiusScale, 1.0f);
    EXPECT_EQ(settings.shadowDensity, 1.25f);
    EXPECT_EQ(settings.depthBufferCount, 1);
    // A fog whose type flag is clear takes the display colour.
    EXPECT_EQ(ColourToRgb24(settings.fogColour), 0x336699u);
    // A fog without layers gets the two default layers, the first flagged.
    const auto& layers = view.viewSettings.fogLayers.layers;
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0].flag, 1);
    EXPECT_EQ(layers[1].flag, 0);
    EXPECT_EQ(layers[0].values, FogLayer{}.values);
    // Filter absent: type 0 and amount 50.
    EXPECT_EQ(settings.filterType, 0);
    EXPECT_EQ(settings.filterAmount, 50);
    // The fog's distances left out are a new view's (600 and 1400 stored).
    EXPECT_EQ(view.viewSettings.nearDepth, 6.0);
    EXPECT_EQ(view.viewSettings.farDepth, 14.0);

    // Without the elements the new document's values stay.
    QDocumentBase plain;
    QRenderView plainView(&plain);
    SceneSettings plainSettings;
    SceneText bare;
    bare.objects = Obj(1, 1, {0, 0, 0}, {1.0f});
    ASSERT_EQ(LoadSceneFile(plain, folder.WriteFile("bare.kvr", bare.Text()), &plainSettings),
              SceneLoaded);
    EXPECT_EQ(plainSettings.shadowsOn, 1);
    EXPECT_EQ(plainView.viewSettings.shadowsOn, 1);
    EXPECT_EQ(plainSettings.shadowDensity, 1.25f);
    EXPECT_EQ(plainSettings.depthBufferCount, 1);
    EXPECT_EQ(plainSettings.scale, 100.0);
}

// Filter values and the gradient's angle left out keep a new view's (brightness 0, contrast
// 1, saturation 1, hue 0; pi/8), while a value given as 0 is 0.
TEST_F(SceneFileReaderTest, FilterAndGradientValuesLeftOutKeepTheirDefaults) {
    struct Case {
        const char* name;
        std::string elements;
        std::array<double, 4> filters;  // brightness, contrast, saturation, hue
        float gradientAngle;
    };
    const float eighth = static_cast<float>(std::numbers::pi / 8.0);
    const Case cases[] = {
        {"brightness alone",
         "<InlineFilters" + I("on", 1) + A("b", 0.25f) + "/><Sky><Grad" + I("on", 1) + "/></Sky>",
         {0.25, 1.0, 1.0, 0.0},
         eighth},
        {"zeros given",
         "<InlineFilters" + I("on", 1) + A("b", 0.0f) + A("s", 0.0f) + A("c", 0.0f) + A("h", 0.0f) +
             "/><Sky><Grad" + I("on", 1) + A("a", 0.0f) + "/></Sky>",
         {0.0, 0.0, 0.0, 0.0},
         0.0f},
        {"contrast and hue alone",
         "<InlineFilters" + I("on", 1) + A("c", 0.5f) + A("h", 1.5f) + "/>",
         {0.0, 0.5, 1.0, 1.5},
         eighth},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDocumentBase fresh;
        QRenderView freshView(&fresh);
        SceneText scene;
        scene.viewElements = c.elements;
        scene.objects = Obj(1, 1, {0, 0, 0}, {1.0f});
        ASSERT_EQ(LoadSceneFile(fresh, folder.WriteFile("filters.kvr", scene.Text())), SceneLoaded);
        const ViewSettings& v = freshView.viewSettings;
        EXPECT_TRUE(v.isInlineFiltersOn);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(v.viewDoubles[i], static_cast<double>(static_cast<float>(c.filters[i]))) << i;
        }
        EXPECT_EQ(v.viewAngle, c.gradientAngle);
    }
}

// A file's view elements with values left out draw the frame that the same elements draw with
// those values written out as a new view's: a filter element without saturation and contrast
// (1 and 1), a bare fog element (near 600 and far 1400 stored), a gradient without its angle
// (pi/8). The lit sphere's surface shows more than one colour in each.
TEST_F(SceneFileReaderTest, ValuesLeftOutDrawAsTheirDefaultsDo) {
    constexpr std::int32_t Width = 64;
    constexpr std::int32_t Height = 48;
    const auto frame = [&](const std::string& elements) {
        QDocumentBase fresh;
        QRenderView freshView(&fresh);
        SceneText scene;
        scene.viewElements = elements;
        scene.objects = Obj(1, 1, {0, 0, 0}, {15.0f}, I("c", 0xE0C060));
        std::vector<std::uint32_t> pixels(Width * Height, 0u);
        EXPECT_EQ(LoadSceneFile(fresh, folder.WriteFile("look.kvr", scene.Text())), SceneLoaded);
        EXPECT_TRUE(freshView.InitViewBuffers(Width * 4, pixels.data(), Width, Height, true));
        EXPECT_EQ(freshView.RenderDocument(), CastDone);
        return pixels;
    };
    const std::string sky = I("hc", 0xFA2800) + I("pc", 0x003CFA) + "/></Sky>";
    struct Case {
        const char* name;
        std::string leftOut;
        std::string written;
    };
    const Case cases[] = {
        {"filters", "<InlineFilters" + I("on", 1) + A("b", 0.1f) + "/>",
         "<InlineFilters" + I("on", 1) + A("b", 0.1f) + A("s", 1.0f) + A("c", 1.0f) + A("h", 0.0f) +
             "/>"},
        {"fog", "<Fog" + I("on", 1) + "/>",
         "<Fog" + I("on", 1) + A("n", 600.0f) + A("f", 1400.0f) + "/>"},
        {"gradient", "<Sky><Grad" + I("on", 1) + sky,
         "<Sky><Grad" + I("on", 1) + A("a", static_cast<float>(std::numbers::pi / 8.0)) + sky},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint32_t> leftOut = frame(c.leftOut);
        EXPECT_EQ(leftOut, frame(c.written));
        std::vector<std::uint32_t> surface;
        for (const std::uint32_t pixel : leftOut) {
            if (pixel >> 24 == 0xFF) surface.push_back(pixel & 0xFFFFFF);
        }
        ASSERT_FALSE(surface.empty());
        EXPECT_NE(*std::min_element(surface.begin(), surface.end()),
                  *std::max_element(surface.begin(), surface.end()));
    }
}

TEST_F(SceneFileReaderTest, MissingObjectValuesDrawFromTheRuntimeGenerator) {
    SceneText scene;
    scene.objects = Obj(1, 1, {0, 0, 0}, {1.0f}) + Obj(1, 2, {0, 0, 0}, {1.0f}, A("ct", 0.5f)) +
                    Obj(1, 3, {0, 0, 0}, {1.0f});
    CrtSrand(1);
    ASSERT_EQ(Load(scene.Text()), SceneLoaded);
    EXPECT_EQ(LoadF32LE(Record(0) + PartRecordFractionOffset), static_cast<float>(41 / 32767.0));
    EXPECT_EQ(LoadF32LE(Record(1) + PartRecordFractionOffset), 0.5f);
    // The object with its own value draws nothing: the third takes the second value.
    EXPECT_EQ(LoadF32LE(Record(2) + PartRecordFractionOffset), static_cast<float>(18467 / 32767.0));
    EXPECT_EQ(LoadF32LE(Record(0) + PartRecordGlowIntensityOffset), 1.0f);
    EXPECT_EQ(LoadU32LE(Record(0) + PartRecordGlowColourOffset), 0xFFFFFFu);
    EXPECT_EQ(Object(0).Texture(), nullptr);
    EXPECT_EQ(Object(0).OwnerBot(), nullptr);
    EXPECT_EQ(Object(0).Group(), document.Groups()->GetGroup(0));
    // A seed point made from the record: its position, variant 11 of shape code 13 at 11000.
    EXPECT_EQ(Object(0).seedPoint.variantCode, 11);
    EXPECT_EQ(Object(0).seedPoint.variantLevel, 11000);
    EXPECT_EQ(Object(0).seedPoint.shapeCode, 13);
}

TEST_F(SceneFileReaderTest, PartBlockHeaderDecidesVersionAndUnits) {
    {
        SCOPED_TRACE("no version");
        SceneText scene;
        scene.kvrAttributes = I("numGroups", 1) + I("flags", 192);
        scene.objects = Obj(1, 1, {0, 0, 0}, {1.0f});
        const Snapshot before = Take();
        EXPECT_EQ(Load(scene.Text()), SceneUnreadable);
        EXPECT_EQ(Take(), before);
    }
    {
        SCOPED_TRACE("legacy units and axes");
        SceneText scene;
        scene.kvrAttributes = I("version", 3) + I("numGroups", 4);
        scene.objects = Obj(1, 1, {100.0f, 200.0f, 300.0f}, {10.0f});
        ASSERT_EQ(Load(scene.Text()), SceneLoaded);
        const std::uint8_t* r = Record(0);
        // A block without flags is in units a twentieth of ours with y and z turned over.
        EXPECT_FLOAT_EQ(LoadF32LE(r + PartRecordPositionOffset), 20.0f);
        EXPECT_FLOAT_EQ(LoadF32LE(r + PartRecordPositionOffset + 4), -40.0f);
        EXPECT_FLOAT_EQ(LoadF32LE(r + PartRecordPositionOffset + 8), -60.0f);
        EXPECT_FLOAT_EQ(PartRecordParam(r, 0), 2.0f);
        EXPECT_EQ(document.PartBlock()[PartBlockFlagsOffset],
                  PartBlockFlagScaled | PartBlockFlagOriented);
        EXPECT_EQ(LoadU32LE(document.PartBlock() + PartBlockIdSpanOffset), 4u);
    }
}

// Group indices index the list as the document keeps it, the groups after the default one in
// name order: the writer's list.
TEST_F(SceneFileReaderTest, GroupIndicesFollowTheWritersList) {
    SceneText scene;
    scene.viewElements =
        "<Groups><Group name=\"[Default]\" parms=\"&lt;Game/&gt;\"/>"
        "<Group name=\"beta\" parms=\"b\"/><Group name=\"Alpha\" parms=\"a\"/>"
        "<Group name=\"BETA\" parms=\"c\"/></Groups>\r\n";
    scene.objects =
        Obj(1, 1, {0, 0, 0}, {1.0f}, I("gi", 1)) + Obj(1, 2, {0, 0, 0}, {1.0f}, I("gi", 2)) +
        Obj(1, 3, {0, 0, 0}, {1.0f}, I("gi", 0)) + Obj(1, 4, {0, 0, 0}, {1.0f}, I("gi", 9)) +
        Obj(1, 5, {0, 0, 0}, {1.0f}, I("gi", -2)) + Obj(1, 6, {0, 0, 0}, {1.0f}, I("gi", 3));
    ASSERT_EQ(Load(scene.Text()), SceneLoaded);
    const QGroups& groups = *document.Groups();
    ASSERT_EQ(groups.Count(), 4);  // the writer's default group is the document's own
    EXPECT_EQ(groups.GetGroup(0)->GetName(), DefaultGroupName);
    EXPECT_EQ(groups.GetGroup(0)->GetParms(), "<Game/>");
    EXPECT_EQ(groups.GetGroup(1)->GetName(), "Alpha");
    EXPECT_EQ(Object(0).Group()->GetName(), "Alpha");
    EXPECT_EQ(Object(0).Group()->GetParms(), "a");
    EXPECT_EQ(Object(1).Group()->GetParms(), "b");
    EXPECT_EQ(Object(2).Group(), groups.GetGroup(0));
    EXPECT_EQ(Object(3).Group(), groups.GetGroup(0));
    EXPECT_EQ(Object(4).Group(), groups.GetGroup(0));
    // Names equal but for case get a unique name; alike names keep their file order.
    EXPECT_EQ(Object(5).Group()->GetParms(), "c");
    EXPECT_EQ(Object(1).Group()->GetName(), "beta");
    EXPECT_EQ(Object(5).Group()->GetName(), "BETA-0001");
}

TEST_F(SceneFileReaderTest, SectionsAndExtensionsKeepRecordsWhereTheySay) {
    SceneText scene;
    const std::string qsect = "<QSect" + I("version", 2) + I("np", 2) + "><QSP" + A("xs", 1.5f) +
                              A("rsq", 4.0f) + V("rot", 0.1f, 0.2f, 0.3f) +
                              V("trans", 1.0f, 2.0f, 3.0f) + I("negate", 1) + "/><QSP" +
                              A("ys", 2.5f) + "/></QSect>";
    // "e" claims an extension the element does not carry: it is not trusted.
    scene.objects = Obj(1, 1, {0, 0, 0}, {1.0f}, I("e", 64)) +
                    Obj(20, 2, {0, 0, 0}, {3.0f, 4.0f}, "", qsect) + Obj(1, 3, {0, 0, 0}, {5.0f});
    ASSERT_EQ(Load(scene.Text()), SceneLoaded);
    ASSERT_EQ(document.Objects()->Count(), 3);
    EXPECT_EQ(LoadU32LE(Record(0) + PartRecordExtensionBytesOffset), 0u);
    const std::uint8_t* r = Record(1);
    EXPECT_EQ(LoadU32LE(r + PartRecordExtensionBytesOffset), 20u + 2 * 44u);
    const std::uint8_t* section = r + PartRecordBaseBytes(r);
    EXPECT_EQ(LoadU16LE(section), 2);
    EXPECT_EQ(LoadU16LE(section + 2), 0xFFFF);
    EXPECT_EQ(LoadU32LE(section + 4), 108u);
    EXPECT_EQ(LoadU32LE(section + 8), 2u);
    EXPECT_EQ(LoadF32LE(section + 20 + 12), 4.0f);
    EXPECT_EQ(LoadF32LE(section + 20 + 28 + 8), 3.0f);
    EXPECT_EQ(section[20 + 40], 1);
    EXPECT_EQ(LoadF32LE(section + 20 + 44 + 4), 2.5f);
    EXPECT_FLOAT_EQ(PartRecordParam(Record(2), 0), 0.05f);
}

TEST_F(SceneFileReaderTest, HostileFilesLeaveTheDocumentAsItWas) {
    SceneText good;
    good.viewElements = "<Groups><Group name=\"[Default]\"/><Group name=\"Kept\"/></Groups>";
    good.objects = Obj(1, 1, {0, 0, 0}, {1.0f}, I("gi", 1)) + Obj(1, 2, {0, 0, 0}, {2.0f});
    good.lights = "<Lights><L" + I("on", 1) + V("p", 100.0f, 0, 0) + "/></Lights>";
    ASSERT_EQ(Load(good.Text()), SceneLoaded);
    const Snapshot before = Take();

    auto withObjects = [](const std::string& objects) {
        SceneText scene;
        scene.viewElements = "<Camera" + V("p", 9.0f, 9.0f, 9.0f) + "/><Fog/>" +
                             "<Groups><Group name=\"Lost\"/></Groups>";
        scene.objects = Obj(1, 7, {0, 0, 0}, {1.0f}) + objects;
        scene.lights = "<Lights><L" + I("on", 1) + "/></Lights>";
        return scene.Text();
    };
    std::string nested = "<a>";
    for (int i = 0; i < 2000; ++i) nested += "<a>";
    struct Case {
        const char* name;
        std::string text;
        std::int16_t result;
    };
    SceneText noKvr;
    noKvr.withKvr = false;
    SceneText newer;
    newer.rootAttributes = I("version", "3.0");
    newer.objects = Obj(1, 1, {0, 0, 0}, {1.0f});
    const std::string full = withObjects("");
    std::string emptyRecords;  // 100 x 16 KiB of parameters claimed by 1.5 KiB of text
    for (int i = 0; i < 100; ++i) emptyRecords += "<Obj n=\"4096\"/>";
    const Case cases[] = {
        {"negative parameter count", withObjects("<Obj n=\"-1\"/>"), SceneUnreadable},
        {"huge parameter count", withObjects("<Obj n=\"2147483647\"/>"), SceneUnreadable},
        {"parameter count past the limit", withObjects("<Obj n=\"4097\"/>"), SceneUnreadable},
        {"negative section count", withObjects("<Obj><QSect np=\"-5\"/></Obj>"), SceneUnreadable},
        {"huge section count", withObjects("<Obj><QSect np=\"1000000000\"/></Obj>"),
         SceneUnreadable},
        {"counts far above their children", withObjects(emptyRecords), SceneUnreadable},
        {"no object records", noKvr.Text(), SceneInvalid},
        {"newer version", newer.Text(), SceneNewerVersion},
        {"truncated", full.substr(0, full.size() / 2), SceneInvalid},
        {"unclosed nesting", full.substr(0, full.find("<KVR")) + nested, SceneInvalid},
        {"empty file", "", SceneUnreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Load(c.text), c.result);
        EXPECT_EQ(Take(), before);
    }
    EXPECT_EQ(LoadFile(folder.Str() + "/missing.kvr"), SceneUnreadable);
    EXPECT_EQ(Take(), before);
}

TEST_F(SceneFileReaderTest, FileScaleDividesTheLengthsItGives) {
    struct Case {
        const char* name;
        std::string attributes;
        double scale;
    };
    const Case cases[] = {
        {"50", A("View_0_Scale", 50.0f), 50.0},
        {"absent", "", 100.0},
        {"zero", A("View_0_Scale", 0.0f), 100.0},
        {"negative", A("View_0_Scale", -4.0f), 100.0},
        {"not a number", A("View_0_Scale", std::nanf("")), 100.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDocumentBase fresh;
        QRenderView freshView(&fresh);
        SceneSettings read;
        SceneText scene;
        scene.viewAttributes = c.attributes;
        scene.viewElements = "<Camera" + V("p", 100.0f, 0, 0) + "/><Fog" + A("n", 100.0f) +
                             "><VolF" + A("h", 100.0f) + "/></Fog>";
        scene.objects = Obj(1, 1, {100.0f, 0, 0}, {10.0f});
        ASSERT_EQ(LoadSceneFile(fresh, folder.WriteFile("scale.kvr", scene.Text()), &read),
                  SceneLoaded);
        EXPECT_EQ(read.scale, c.scale);
        EXPECT_EQ(freshView.viewSettings.camera.position.x, 100.0 / c.scale);
        EXPECT_EQ(read.fogNear, 100.0 / c.scale);
        EXPECT_EQ(freshView.viewSettings.fogLayers.layers[0].values[0], 100.0 / c.scale);
        const std::uint8_t* r = fresh.Objects()->At(0)->GetPartRecord();
        EXPECT_FLOAT_EQ(LoadF32LE(r + PartRecordPositionOffset),
                        static_cast<float>(100.0 / c.scale));
        EXPECT_FLOAT_EQ(PartRecordParam(r, 0), static_cast<float>(10.0 / c.scale));
    }
}

TEST_F(SceneFileReaderTest, TexturesAndBotsBindByIndexWithinTheirLists) {
    std::string textureElement;
    {
        QDocumentBase source;
        auto owned = std::make_unique<QTexture>(&source);
        QTexture* texture = owned.get();
        texture->name = "Plain";
        source.TextureList()->AddTexture(std::move(owned));
        XmlDocument xml;
        ASSERT_EQ(WriteTextureXml(*texture, xml, false), 0);
        textureElement = xml.Text();
    }
    SceneText scene;
    scene.objects = Obj(1, 1, {0, 0, 0}, {1.0f}, I("ti", 0) + I("tb", 1)) +
                    Obj(1, 2, {0, 0, 0}, {1.0f}, I("ti", 5) + I("tb", 7)) +
                    Obj(1, 3, {0, 0, 0}, {1.0f}, I("ti", -1) + I("tb", -1));
    const std::string bot =
        "<Toad version=\"1.0\"><name>Spinner</name><firstMorph>1</firstMorph>"
        "<Morph m=\"2\" i=\"6\"><T" +
        A("s", 2500.0f) +
        "/></Morph>"
        "<kvfScale>" +
        F(1.0f) + "</kvfScale></Toad>";
    // Four "Morph" elements for three bots; the links form a cycle and name missing bots.
    scene.rootElements = "<Output/><Textures>" + textureElement + "</Textures><Toads>" + bot + bot +
                         bot +
                         "<Morph next=\"1\" sm=\"1\"/><Morph prev=\"0\" next=\"0\"/>"
                         "<Morph prev=\"9\" next=\"-4\"/><Morph prev=\"0\"/></Toads>";
    ASSERT_EQ(Load(scene.Text()), SceneLoaded);
    ASSERT_EQ(document.TextureList()->Textures().size(), 1u);
    EXPECT_EQ(Object(0).Texture(), document.TextureList()->Textures()[0]);
    EXPECT_EQ(Object(1).Texture(), nullptr);
    EXPECT_EQ(Object(2).Texture(), nullptr);

    const std::vector<QToadObj*>& bots = document.BotList()->Bots();
    ASSERT_EQ(bots.size(), 3u);
    // Names are made unique; morph steps are 3 or 4.
    EXPECT_EQ(bots[0]->GetName(), "Spinner");
    EXPECT_NE(bots[1]->GetName(), "Spinner");
    for (const QToadObj* b : bots) {
        EXPECT_EQ(b->kvfValues[0], 1.0f);
        EXPECT_EQ(b->morphMode, 2);
        EXPECT_EQ(b->morphSteps, 4);
        EXPECT_EQ(b->morphDuration, 2500.0f);
        EXPECT_EQ(b->morphHead, 1);
    }
    ASSERT_NE(Object(0).OwnerBot(), nullptr);
    EXPECT_EQ(Object(1).OwnerBot(), nullptr);
    EXPECT_EQ(Object(2).OwnerBot(), nullptr);
    // The links become one chain, both ways; the link that would close the cycle is dropped.
    const QToadObj* second = document.SecondBot();
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second->morphNext, nullptr);
    EXPECT_EQ(second->morphPrev, nullptr);
    EXPECT_EQ(second->morphNext->morphPrev, second);
    EXPECT_EQ(second->morphNext->morphNext, nullptr);
    ExpectLinksBothWays(bots);
}

TEST_F(SceneFileReaderTest, OneSidedMorphLinksCannotOutliveTheirBots) {
    SceneText scene;
    scene.objects = Obj(1, 1, {0, 0, 0}, {1.0f});
    // Bot 1 names 0 as its predecessor while 0 names 2 as its successor.
    scene.rootElements =
        "<Output/><Textures/><Toads><Toad/><Toad/><Toad/>"
        "<Morph next=\"2\"/><Morph prev=\"0\"/><Morph prev=\"1\"/></Toads>";
    {
        QDocumentBase scratch;
        QRenderView scratchView(&scratch);
        ASSERT_EQ(LoadSceneFile(scratch, folder.WriteFile("links.kvr", scene.Text())), SceneLoaded);
        ExpectLinksBothWays(scratch.BotList()->Bots());
        // Removing the bots one by one must leave no bot pointing at a removed one.
        while (!scratch.BotList()->Bots().empty()) delete scratch.BotList()->Bots().front();
    }
}

// A selected bot's morph length, in whole seconds and at least one, goes to the bots after it
// along its chain when a scene is read.
TEST_F(SceneFileReaderTest, SelectedBotGivesItsWholeSecondsToTheRestOfItsChain) {
    SceneText scene;
    scene.objects = Obj(1, 1, {0, 0, 0}, {1.0f});
    scene.rootElements = "<Output/><Textures/><Toads/>";
    const std::string path = folder.WriteFile("chain.kvr", scene.Text());
    struct Case {
        float selected;
        float expected;
    };
    for (const Case c : {Case{2.7f, 2.0f}, Case{0.4f, 1.0f}, Case{3.0f, 3.0f}}) {
        QDocumentBase scratch;
        QRenderView scratchView(&scratch);
        auto head = std::make_unique<QToadObj>(&scratch);
        auto next = std::make_unique<QToadObj>(&scratch);
        auto last = std::make_unique<QToadObj>(&scratch);
        head->selected = 1;
        head->morphDuration = c.selected;
        head->morphNext = next.get();
        next->morphPrev = head.get();
        next->morphNext = last.get();
        last->morphPrev = next.get();
        QToadObj* second = next.get();
        QToadObj* third = last.get();
        scratch.BotList()->AddBot(std::move(head), true);
        scratch.BotList()->AddBot(std::move(next), true);
        scratch.BotList()->AddBot(std::move(last), true);
        ASSERT_EQ(LoadSceneFile(scratch, path), SceneLoaded);
        EXPECT_EQ(second->morphDuration, c.expected) << c.selected;
        EXPECT_EQ(third->morphDuration, c.expected) << c.selected;
    }
}

// A bot whose custom objects are refused refuses the file before the document changes.
TEST_F(SceneFileReaderTest, BotWithRefusedCustomObjectsRefusesTheScene) {
    SceneText scene;
    scene.objects = Obj(1, 1, {0, 0, 0}, {1.0f});
    scene.rootElements =
        "<Output/><Textures/><Toads><Toad><name>fine</name></Toad><Toad><name>bad</name>"
        "<CustObjList><KVR><Obj n=\"-3\"/></KVR></CustObjList></Toad></Toads>";
    const Snapshot before = Take();
    EXPECT_EQ(Load(scene.Text()), SceneUnreadable);
    EXPECT_TRUE(Take() == before);
    EXPECT_TRUE(document.CollectReferrersByType(TypeIdBot).empty());
}

TEST_F(SceneFileReaderTest, NonXmlFileIsReadAsABinaryPartBlock) {
    const std::string spheres = BlockOfSpheres(2);
    std::vector<std::uint8_t> block(spheres.begin(), spheres.end());
    // A byte size of 0 stands for the rest of the file.
    StoreU32LE(block.data() + PartBlockRecordBytesOffset, 0);
    const std::string bytes(block.begin(), block.end());
    CrtSrand(1);
    ASSERT_EQ(Load(bytes), SceneLoaded);
    ASSERT_EQ(document.Objects()->Count(), 2);
    EXPECT_EQ(LoadF32LE(Record(0) + PartRecordFractionOffset), static_cast<float>(41 / 32767.0));
    EXPECT_EQ(PartRecordParam(Record(1), 0), 0.5f);
    // A scene without lights gets the default ones.
    EXPECT_EQ(view.viewSettings.lights.Count(), 2);

    const Snapshot before = Take();
    StoreU32LE(block.data() + PartBlockPartCountOffset, 3);
    EXPECT_EQ(Load(std::string(block.begin(), block.end())), SceneInvalid);
    EXPECT_EQ(Take(), before);
    EXPECT_EQ(Load(std::string(block.begin(), block.end() - 10)), SceneInvalid);
    EXPECT_EQ(Take(), before);
}

// A part without parameters is whole at 80 bytes: it loads last as well as before another
// part, without the bytes the file has after the records, and saves to a scene that reads
// back.
TEST_F(SceneFileReaderTest, BinaryBlockPartsWithoutParametersLoadWhereverTheyStand) {
    const auto block = [](bool bareLast) {
        const std::string sphere = BlockOfSpheres(1);
        std::vector<std::uint8_t> bare(PartRecordFixedBytes);
        StoreI32LE(bare.data() + PartRecordShapeTypeOffset, 1);
        StoreI32LE(bare.data() + PartRecordPartIdOffset, 2);
        std::vector<std::uint8_t> bytes(sphere.begin(), sphere.end());
        bytes.insert(bareLast ? bytes.end() : bytes.begin() + PartBlockHeaderBytes, bare.begin(),
                     bare.end());
        StoreU32LE(bytes.data() + PartBlockPartCountOffset, 2);
        StoreU32LE(bytes.data() + PartBlockRecordBytesOffset,
                   static_cast<std::uint32_t>(bytes.size() - PartBlockHeaderBytes));
        bytes.resize(bytes.size() + 8);  // bytes after the records
        return std::string(bytes.begin(), bytes.end());
    };

    for (const bool bareLast : {true, false}) {
        SCOPED_TRACE(bareLast);
        ASSERT_EQ(Load(block(bareLast)), SceneLoaded);
        ASSERT_EQ(document.Objects()->Count(), 2);
        EXPECT_EQ(PartRecordParamCount(Record(bareLast ? 1 : 0)), 0);
        const std::string saved = folder.Str() + "/saved.kvr";
        ASSERT_EQ(SaveSceneFile(document, saved, SceneSaveMode::Everything, &settings), SceneSaved);
        QDocumentBase again;
        QRenderView againView(&again);
        EXPECT_EQ(LoadSceneFile(again, saved, nullptr), SceneLoaded);
        EXPECT_EQ(again.Objects()->Count(), 2);
    }
}

}  // namespace

namespace {

TEST(LoadSceneFile, PathsMayUseBackslashesAndDifferInCase) {
    TempFolder folder;
    scene_test::SceneText scene;
    scene.objects = scene_test::Obj(1, 1, {0, 0, 0}, {1.0f});
    folder.WriteFile("Gizmos/Flipper.KVP", scene.Text());
    std::vector<std::uint8_t> block(PartBlockHeaderBytes);
    PartBlockWriteHeader(block.data());
    folder.WriteFile("Shapes/Empty.BIN", std::string(block.begin(), block.end()));
    QDocumentBase document;
    EXPECT_EQ(LoadSceneFile(document, folder.Str() + "\\gizmos\\flipper.kvp"), SceneLoaded);
    EXPECT_EQ(document.Objects()->Count(), 1);
    QDocumentBase binary;
    binary.filePath = folder.Str() + "\\shapes\\empty.bin";
    EXPECT_EQ(LoadSceneFile(binary, binary.filePath), SceneLoaded);
    EXPECT_EQ(binary.Objects()->Count(), 0);
}

// The binary fallback reads the document's own file and no other: a document without one (the
// player's) refuses a file that is not XML, and a document whose own file is another reads
// that one.
TEST(LoadSceneFile, BinaryPartBlocksAreReadOnlyAsTheDocumentsOwnFile) {
    TempFolder folder;
    const std::string two = folder.WriteFile("two.bin", BlockOfSpheres(2));
    const std::string three = folder.WriteFile("three.bin", BlockOfSpheres(3));
    const struct {
        const char* what;
        std::string ownFile;
        std::int16_t result;
        std::int32_t objects;
    } cases[] = {
        {"no file of its own", "", SceneUnreadable, 0},
        {"the file read", two, SceneLoaded, 2},
        {"another file", three, SceneLoaded, 3},
        {"a file that is missing", folder.Str() + "/missing.bin", SceneUnreadable, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDocumentBase document;
        document.filePath = c.ownFile;
        EXPECT_EQ(LoadSceneFile(document, two), c.result);
        EXPECT_EQ(document.Objects()->Count(), c.objects);
    }
}

// Opened as the document's own file, a part block is read straight into the block the document
// keeps, the bytes after its records included; a file that begins as a scene and does not
// parse has handed its bytes to the parse, and is read again for the fallback, which refuses
// it with the parse's reason.
TEST(LoadSceneFile, TheDocumentsOwnFileIsReadOnceIntoWhatKeepsIt) {
    TempFolder folder;
    const std::string trailing(100000, '\x5A');
    const struct {
        const char* what;
        std::string bytes;
        std::int16_t result;
        std::string reason;
    } cases[] = {
        {"a block with bytes after its records", BlockOfSpheres(2) + trailing, SceneLoaded, ""},
        {"a scene with a stray end tag",
         "<KVXMLFile version=\"2.1\"><View_0></b></View_0></KVXMLFile>" + trailing, SceneInvalid,
         "not a scene file ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder.WriteFile("own.kvr", c.bytes);
        QDocumentBase document;
        document.filePath = path;
        std::string failure = "left over";
        ASSERT_EQ(LoadSceneFile(document, path, nullptr, &failure), c.result);
        if (c.result == SceneLoaded) {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(document.Objects()->Count(), 2);
            ASSERT_EQ(*document.PartBlockBytesSlot(), c.bytes.size());
            EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(*document.PartBlockSlot()) +
                                           c.bytes.size() - trailing.size(),
                                       trailing.size()),
                      trailing);
        } else {
            EXPECT_TRUE(failure.starts_with(path + ": " + c.reason)) << failure;
            EXPECT_EQ(document.Objects()->Count(), 0);
        }
    }
}

// A file that cannot be read is refused before it is opened or read, with the path and the
// reason: a named pipe no one writes would wait for ever, and a sparse file of 2 GiB would
// take minutes and gigabytes before it was refused.
TEST(LoadSceneFile, FilesThatCannotBeReadAreRefusedWithTheirReason) {
    TempFolder folder;
    // A file that could not be opened at all is told apart from one whose size was looked at
    // and refused, so that the programs lead with the path and the reason for the first.
    const struct {
        const char* what;
        std::string path;
        std::string reason;
        bool isUnopened;
    } cases[] = {
        {"a missing file", folder.Str() + "/missing.kvr", "No such file or directory", true},
        {"a missing folder", folder.Str() + "/none/missing.kvr", "No such file or directory", true},
        {"a folder", folder.MakeFolder("scene.kvr"), "Is a directory", true},
        {"a named pipe", MakeNamedPipe(folder, "pipe.kvr"), "a named pipe, not a regular file",
         true},
        {"a file too large", MakeSparseFile(folder, "huge.kvr", std::uint64_t{2} << 30),
         "2147483648 bytes, more than the 268435456 allowed", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // As the modeller opens it, so the binary fallback is tried as well.
        QDocumentBase document;
        document.filePath = c.path;
        std::string failure = "left over";
        bool isUnopened = !c.isUnopened;
        EXPECT_EQ(LoadSceneFile(document, c.path, nullptr, &failure, nullptr, &isUnopened),
                  SceneUnreadable);
        EXPECT_EQ(failure, c.path + ": " + c.reason);
        EXPECT_EQ(isUnopened, c.isUnopened);
        EXPECT_EQ(document.Objects()->Count(), 0);
    }
    // Files that were opened and found bad: a text that is no scene, a head that is no XML.
    const struct {
        const char* what;
        std::string path;
    } readCases[] = {
        {"a text", folder.WriteFile("notes.kvr", "These are notes, not a scene.\n")},
        {"an empty scene", folder.WriteFile("empty.kvr", "<KVXMLFile version=\"2.1\"/>")},
        {"an empty file", folder.WriteFile("nothing.kvr", "")},
    };
    for (const auto& c : readCases) {
        SCOPED_TRACE(c.what);
        QDocumentBase document;
        bool isUnopened = true;
        EXPECT_NE(LoadSceneFile(document, c.path, nullptr, nullptr, nullptr, &isUnopened),
                  SceneLoaded);
        EXPECT_FALSE(isUnopened);
    }
    // Without a reader's failure the text is emptied.
    scene_test::SceneText scene;
    scene.objects = scene_test::Obj(1, 1, {0, 0, 0}, {1.0f});
    QDocumentBase document;
    std::string failure = "left over";
    EXPECT_EQ(
        LoadSceneFile(document, folder.WriteFile("good.kvr", scene.Text()), nullptr, &failure),
        SceneLoaded);
    EXPECT_EQ(failure, "");
}

}  // namespace

namespace {

// What a program tells of a scene it did not load: a file that could not be opened by its path
// and reason alone, any other refusal by the result's message with the path and the reason in
// brackets (the path alone when the reader gave no reason, as for a newer version).
TEST(SceneLoadFailureText, LeadsWithThePathOnlyForAFileThatCouldNotBeOpened) {
    const std::string invalid = SceneLoadMessage(SceneUnreadable);
    const struct {
        std::int16_t result;
        const char* failure;
        bool isUnopened;
        std::string expected;
    } cases[] = {
        {SceneUnreadable, "/s/a.kvr: No such file or directory", true,
         "/s/a.kvr: No such file or directory"},
        {SceneUnreadable, "/s/a.kvr: a named pipe, not a regular file", true,
         "/s/a.kvr: a named pipe, not a regular file"},
        {SceneUnreadable, "/s/a.kvr: holds no scene", false,
         invalid + " (/s/a.kvr: holds no scene)"},
        {SceneInvalid, "/s/a.kvr: not a scene file", false,
         invalid + " (/s/a.kvr: not a scene file)"},
        {SceneNewerVersion, "", false,
         std::string(SceneLoadMessage(SceneNewerVersion)) + " (/s/a.kvr)"},
        {SceneUnreadable, "", true, invalid + " (/s/a.kvr)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(SceneLoadFailureText(c.result, "/s/a.kvr", c.failure, c.isUnopened), c.expected);
    }
}

// A file's text and what loading it gives: the result and, for a refusal, the reason after
// the path ("" when it loads).
struct FileCase {
    const char* what;
    std::string text;
    std::int16_t result;
    std::string reason;
};

// Loads each case's text as the player opens a file (a file that is no scene is not read as a
// part block): the result, the reason after the path, and one object for the scene that
// loads (every case's scene has one), none for a refusal.
void ExpectLoads(const TempFolder& folder, std::span<const FileCase> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder.WriteFile("case.kvr", c.text);
        QDocumentBase document;
        std::string failure = "left over";
        EXPECT_EQ(LoadSceneFile(document, path, nullptr, &failure), c.result);
        EXPECT_EQ(failure, c.reason.empty() ? "" : path + ": " + c.reason);
        EXPECT_EQ(document.Objects()->Count(), c.result == SceneLoaded ? 1 : 0);
    }
}

// A refused file is told with its path and what is wrong with it, in words that fit: a text
// cut short, a scene file with no scene in it, a file that is no scene at all.
TEST(LoadSceneFile, RefusalsSayWhatIsWrongWithTheFile) {
    TempFolder folder;
    scene_test::SceneText many;
    for (int i = 1; i <= 40; ++i) many.objects += scene_test::Obj(1, i, {0, 0, 0}, {1.0f});
    const std::string whole = many.Text();
    ASSERT_GT(whole.size(), 2500u);
    scene_test::SceneText newer;
    newer.rootAttributes = scene_test::I("version", "2.2");
    newer.objects = scene_test::Obj(1, 1, {0, 0, 0}, {1.0f});
    scene_test::SceneText badCount;
    badCount.objects = "<Obj o=\"1\" g=\"1\" n=\"-1\"/>";
    scene_test::SceneText oldBlock;
    oldBlock.kvrAttributes = scene_test::I("version", 2) + scene_test::I("flags", 192);
    oldBlock.objects = scene_test::Obj(1, 1, {0, 0, 0}, {1.0f});
    // A block version that is no small whole number is refused as such, not by its digits; a
    // scene version that is no number, or too far below zero for whole hundredths, would load
    // as version 0 or the least integer.
    const auto withVersions = [](const char* sceneVersion, const char* blockVersion) {
        scene_test::SceneText text;
        text.rootAttributes = scene_test::I("version", sceneVersion);
        text.kvrAttributes = scene_test::I("version", blockVersion) + scene_test::I("flags", 192);
        text.objects = scene_test::Obj(1, 1, {0, 0, 0}, {1.0f});
        return text.Text();
    };
    const auto blockOfVersion = [&](const char* version) { return withVersions("2.1", version); };
    const auto sceneOfVersion = [&](const char* version) { return withVersions(version, "3"); };
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n";
    const FileCase cases[] = {
        {"cut short", whole.substr(0, 2500), SceneUnreadable,
         "ends before the root element closes (2,500 bytes)"},
        {"cut inside a tag", whole.substr(0, 1234), SceneUnreadable,
         "ends before the root element closes (1,234 bytes)"},
        {"an empty scene file", declaration + "<KVXMLFile version=\"2.1\"/>\r\n", SceneInvalid,
         "holds no scene"},
        {"a view without objects",
         declaration + "<KVXMLFile version=\"2.1\">\r\n<View_0>\r\n</View_0>\r\n</KVXMLFile>",
         SceneInvalid, "holds no scene"},
        {"notes", "These are notes, not a scene.\n", SceneUnreadable,
         "not a scene file (it does not begin with an XML element)"},
        {"a bot file", declaration + "<Toad version=\"1.0\"><name>b</name></Toad>\r\n",
         SceneUnreadable, "not a scene file (its first element is <Toad>, not <KVXMLFile>)"},
        {"an empty file", "", SceneUnreadable, "is empty"},

        {"a hostile count", badCount.Text(), SceneUnreadable,
         "object 1 has a parameter or section count out of range"},
        {"an old part block", oldBlock.Text(), SceneUnreadable,
         "its objects are of version 2, not 3"},
        {"a huge block version", blockOfVersion("1e308"), SceneUnreadable,
         "its objects' version \"1e308\" is not a small whole number"},
        {"a fractional block version", blockOfVersion("3.5"), SceneUnreadable,
         "its objects' version \"3.5\" is not a small whole number"},
        {"a negative block version", blockOfVersion("-3"), SceneUnreadable,
         "its objects' version \"-3\" is not a small whole number"},
        {"a block version with terminal controls", blockOfVersion("\x1b]0;t\x07"), SceneUnreadable,
         "its objects' version \"\\x1b]0;t\\x07\" is not a small whole number"},
        {"a scene version that is no number", sceneOfVersion("nan"), SceneUnreadable,
         "its version \"nan\" is not a finite number"},
        {"a scene version of minus infinity", sceneOfVersion("-inf"), SceneUnreadable,
         "its version \"-inf\" is not a finite number"},
        {"a scene version below the integers", sceneOfVersion("-1e300"), SceneUnreadable,
         "its version \"-1e300\" is out of range"},
    };
    ExpectLoads(folder, cases);
    // A newer version's own message says what is wrong; the caller names the path.
    QDocumentBase document;
    std::string failure = "left over";
    EXPECT_EQ(
        LoadSceneFile(document, folder.WriteFile("newer.kvr", newer.Text()), nullptr, &failure),
        SceneNewerVersion);
    EXPECT_EQ(failure, "");
}

std::size_t PeakResidentBytes() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

std::size_t ResidentBytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long long total = 0;
    unsigned long long resident = 0;
    const bool read = statm != nullptr && std::fscanf(statm, "%llu %llu", &total, &resident) == 2;
    if (statm != nullptr) std::fclose(statm);
    return read ? static_cast<std::size_t>(resident * sysconf(_SC_PAGESIZE)) : 0;
}

// A large file that cannot be a scene is refused from its bytes as read: its text is neither
// copied nor parsed, which near the size limit would take seconds and twice its size in
// memory and more besides. Its start may show it (a first element other than the root's), or
// its root may open and have no end tag anywhere (a scene's start followed by padding). The
// files are sparse, so they cost no disk; 16 MiB keeps the test quick and the copy a parse
// would make plain in the peak memory.
TEST(LoadSceneFile, ALargeFileThatIsNoSceneIsRefusedUnparsed) {
    TempFolder folder;
    constexpr std::size_t size = std::size_t{16} << 20;
    const FileCase cases[] = {
        {"another element first", "<?xml version=\"1.0\"?>\r\n<!-- a comment -->\r\n<Notes>",
         SceneUnreadable, "not a scene file (its first element is <Notes>, not <KVXMLFile>)"},
        {"a root without its end tag", "<?xml version=\"1.0\"?>\r\n<KVXMLFile version=\"2.1\">",
         SceneUnreadable, "ends before the root element closes (16,777,216 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = MakeSparseFile(folder, "large.kvr", size);
        std::FILE* file = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(c.text.data(), 1, c.text.size(), file), c.text.size());
        ASSERT_EQ(std::fclose(file), 0);
        // The bytes read are held once; a copy of the text for the parse would double them. (The
        // peak only ever rises: a higher one before the load hides nothing of it, but proves
        // nothing either.)
        const std::size_t peakLimit = std::max(PeakResidentBytes(), ResidentBytes() + size / 2 * 3);
        QDocumentBase document;
        std::string failure;
        EXPECT_EQ(LoadSceneFile(document, path, nullptr, &failure), c.result);
        EXPECT_EQ(failure, path + ": " + c.reason);
        EXPECT_LE(PeakResidentBytes(), peakLimit);
    }
}

// What the search for the root's end tag cannot decide stays with the parse: a scene whose
// end tag is followed by padding loads, as does one in UTF-16; an end tag in other letters
// does not close the root; a root with no content needs no end tag.
TEST(LoadSceneFile, TheRootsEndTagDecidesOnlyWhenItIsMissing) {
    TempFolder folder;
    scene_test::SceneText scene;
    scene.objects = scene_test::Obj(1, 1, {0, 0, 0}, {1.0f});
    const std::string whole = scene.Text();
    std::string wide = "\xFF\xFE";
    for (const char c : whole) wide += {c, '\0'};
    std::string lowerEnd = whole;
    const std::size_t endTag = lowerEnd.rfind("</KVXMLFile");
    ASSERT_NE(endTag, std::string::npos);
    lowerEnd.replace(endTag, 11, "</kvxmlfile");
    const FileCase cases[] = {
        {"padding after the end tag", whole + std::string(3000, '\0'), SceneLoaded, ""},
        {"UTF-16", wide, SceneLoaded, ""},
        {"an end tag in small letters", lowerEnd, SceneUnreadable,
         "ends before the root element closes (" + CountText(lowerEnd.size()) + " bytes)"},
        {"an empty root, then padding", "<KVXMLFile version=\"2.1\"/>" + std::string(100, '\0'),
         SceneInvalid, "holds no scene"},
    };
    ExpectLoads(folder, cases);
}

// An object of a legacy block (units a twentieth of ours) is converted before it is pulled
// inside the position limit, so it is read where its saved file puts it again: the second
// read gives the first read's place and the second save the first save's bytes.
TEST(LoadSceneFile, LegacyObjectsFarOutAreReadWhereTheirSaveKeepsThem) {
    TempFolder folder;
    scene_test::SceneText scene;
    scene.kvrAttributes = scene_test::I("version", 3) + scene_test::I("numGroups", 1);
    // 15 and 12 legacy units out: 300 and 240 of ours before the limit of 200.
    scene.objects = scene_test::Obj(1, 1, {1500.0f, 0.0f, 0.0f}, {10.0f}) +
                    scene_test::Obj(1, 2, {300.0f, 1200.0f, 0.0f}, {10.0f}) +
                    scene_test::Obj(1, 3, {100.0f, 200.0f, 300.0f}, {10.0f});
    const auto positions = [](QDocumentBase& document) {
        std::vector<Vec3> places;
        for (std::int32_t i = 0; i < document.Objects()->Count(); ++i) {
            places.push_back(PartRecordPosition(document.Objects()->At(i)->GetPartRecord()));
        }
        return places;
    };
    QDocumentBase first;
    SceneSettings settings;
    ASSERT_EQ(LoadSceneFile(first, folder.WriteFile("legacy.kvr", scene.Text()), &settings),
              SceneLoaded);
    const std::vector<Vec3> read = positions(first);
    ASSERT_EQ(read.size(), 3u);
    const double limit = PositionLimitScaled / 100.0;
    EXPECT_LE(Vec3Length(read[0]), limit);
    EXPECT_GT(Vec3Length(read[0]), limit - 0.01);
    EXPECT_GT(read[0].x, 0.0);
    EXPECT_LE(Vec3Length(read[1]), limit);
    // Turned over: y negated, and along its own direction.
    EXPECT_LT(read[1].y, 0.0);
    EXPECT_NEAR(read[1].y / read[1].x, -4.0, 1e-5);
    // Inside the limit once converted: 20 times as far, y and z turned over.
    EXPECT_FLOAT_EQ(static_cast<float>(read[2].x), 20.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(read[2].y), -40.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(read[2].z), -60.0f);

    const std::string saved = folder.Str() + "/saved.kvr";
    const std::string again = folder.Str() + "/again.kvr";
    ASSERT_EQ(SaveSceneFile(first, saved, SceneSaveMode::Everything, &settings), SceneSaved);
    QDocumentBase second;
    SceneSettings secondSettings;
    ASSERT_EQ(LoadSceneFile(second, saved, &secondSettings), SceneLoaded);
    const std::vector<Vec3> reread = positions(second);
    ASSERT_EQ(reread.size(), read.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reread[i].x, read[i].x);
        EXPECT_EQ(reread[i].y, read[i].y);
        EXPECT_EQ(reread[i].z, read[i].z);
    }
    ASSERT_EQ(SaveSceneFile(second, again, SceneSaveMode::Everything, &secondSettings), SceneSaved);
    EXPECT_EQ(scene_test::FileText(again), scene_test::FileText(saved));
}

// Out of memory while the file is read aside passes to the caller with the document as it
// was; while the part block and its geometry are built it gives 4 and no objects.
TEST(LoadSceneFile, OutOfMemoryPassesOrGivesItsCode) {
    TempFolder folder;
    scene_test::SceneText scene;
    const std::vector<float> params(200, 1.0f);
    for (int i = 0; i < 50; ++i) scene.objects += scene_test::Obj(1, i + 1, {0, 0, 0}, params);
    const std::string path = folder.WriteFile("big.kvr", scene.Text());
    constexpr std::size_t RecordBytes = 50 * (80 + 4 * 200);
    struct Case {
        const char* name;
        std::size_t room;
        bool throws;
    };
    const Case cases[] = {
        {"records read aside", RecordBytes / 2, true},
        {"part block", RecordBytes + RecordBytes / 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDocumentBase document;
        QRenderView view(&document);
        const std::int32_t groups = document.Groups()->Count();
        PrivateHeapSetCeiling(PrivateHeapBytesInUse() + c.room);
        if (c.throws) {
            EXPECT_THROW(LoadSceneFile(document, path), KVOutOfMemoryException);
        } else {
            EXPECT_EQ(LoadSceneFile(document, path), SceneOutOfMemory);
        }
        PrivateHeapSetCeiling(0);
        EXPECT_EQ(document.Objects()->Count(), 0);
        EXPECT_EQ(document.Groups()->Count(), groups);
        EXPECT_EQ(document.Objects()->RecordBytes(), 0u);
    }
}

// A star count or a shadow density that would size memory past reason is read as its bound (a
// density that is no density as the default, 0 silently, as "never set"): the person loading
// the scene is told once, with the file, the value and the bound, and the view keeps and a
// save writes the value read. The largest count loads and draws its field within a heap
// ceiling far below what the file's count would take (48 GB).
TEST(LoadSceneFile, ValuesThatSizeMemoryAreReadAsTheirBoundsAndTold) {
    constexpr float Nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float Inf = std::numeric_limits<float>::infinity();
    const std::string starsOut = "is out of range (0 to 1,000,000); it is read as ";
    const std::string densityOut = "is out of range (above 0, at most 4); it is read as ";
    struct Case {
        std::int32_t stars;
        float density;
        std::int32_t starsRead;
        float densityRead;
        std::string notice;  // after the path; empty for none
    };
    const Case cases[] = {
        {20000, 2.5f, 20000, 2.5f, ""},
        {MostStars, 4.0f, MostStars, 4.0f, ""},
        {0, 0.0f, 0, 1.25f, ""},
        {INT32_MAX, 1.25f, MostStars, 1.25f, "its star count 2147483647 " + starsOut + "1,000,000"},
        {-5, 0.5f, 0, 0.5f, "its star count -5 " + starsOut + "0"},
        {100, Nan, 100, 1.25f, "its shadow density nan " + densityOut + "1.25"},
        {100, -1.0f, 100, 1.25f, "its shadow density -1 " + densityOut + "1.25"},
        {100, -Inf, 100, 1.25f, "its shadow density -inf " + densityOut + "1.25"},
        {100, Inf, 100, 1.25f, "its shadow density inf " + densityOut + "1.25"},
        {100, 1e6f, 100, 4.0f, "its shadow density 1e+06 " + densityOut + "4"},
        {100, 4.5f, 100, 4.0f, "its shadow density 4.5 " + densityOut + "4"},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stars) + ", " + std::to_string(c.density));
        scene_test::SceneText scene;
        scene.viewElements = "<Sky><Stars" + scene_test::I("on", 1) + scene_test::I("n", c.stars) +
                             scene_test::I("sd", 7) + scene_test::A("sz", 1.5f) +
                             scene_test::A("c", 0.5f) + "/></Sky>\r\n<Shadows" +
                             scene_test::I("on", 1) + scene_test::A("sd", c.density) + "/>\r\n";
        scene.objects = scene_test::Obj(1, 1, {0, 0, 0}, {1.0f});
        const std::string path = folder.WriteFile("bounds.kvr", scene.Text());

        QDocumentBase document;
        QRenderView view(&document);
        SceneSettings settings;
        std::vector<std::string> notices;
        PrivateHeapSetCeiling(PrivateHeapBytesInUse() + (std::size_t{64} << 20));
        const std::int16_t loaded = LoadSceneFile(document, path, &settings, nullptr, &notices);
        if (loaded == SceneLoaded) view.PrepareStars(view.viewSettings.stars);
        PrivateHeapSetCeiling(0);
        ASSERT_EQ(loaded, SceneLoaded);
        EXPECT_EQ(notices, c.notice.empty()
                               ? std::vector<std::string>{}
                               : std::vector<std::string>{MessagePath(path) + ": " + c.notice});
        EXPECT_EQ(view.viewSettings.stars.count, c.starsRead);
        EXPECT_EQ(document.Geometry()->starField.count, c.starsRead);
        EXPECT_EQ(view.frameSettings.lightMapScale, c.densityRead);

        const std::string saved = folder.Str() + "/saved.kvr";
        ASSERT_EQ(SaveSceneFile(document, saved, SceneSaveMode::Everything, &settings), SceneSaved);
        const std::string text = scene_test::FileText(saved);
        EXPECT_NE(text.find("<Stars" + scene_test::I("on", 1) + scene_test::I("n", c.starsRead)),
                  std::string::npos);
        EXPECT_NE(text.find(scene_test::A("sd", c.densityRead)), std::string::npos);
    }
}

}  // namespace
