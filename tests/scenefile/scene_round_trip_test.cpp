// Scene files keep everything they hold: a scene read, saved, read and saved again gives the
// same bytes twice and the same scene, and what a file gives survives the first save.

#include "core/byte_order.h"
#include "core/colour.h"
#include "core/rotation.h"
#include "core/xml_document.h"
#include "geometry/part_block.h"
#include "geometry/part_record.h"
#include "geometry/primitive_record.h"
#include "model/q_camera.h"
#include "model/q_document_base.h"
#include "model/q_group.h"
#include "model/q_groups.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_texture_list.h"
#include "model/view_settings.h"
#include "platform/file_system.h"
#include "scene_file_text.h"
#include "scene_test_encoder.h"
#include "scenefile/loaded_scene.h"
#include "scenefile/object_records.h"
#include "scenefile/scene_dump.h"
#include "scenefile/scene_file_reader.h"
#include "scenefile/scene_file_writer.h"
#include "scenefile/scene_names.h"
#include "scenefile/scene_settings.h"
#include "scenefile/scene_values.h"
#include "scenefile/view_elements.h"
#include "support/temp_folder.h"
#include "support/test_paths.h"
#include "texture/q_texture.h"
#include "view/q_render_view.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

// A namespace of its own: the helpers' names repeat those of the other scene tests, which
// may share one compile with these.
namespace scene_round_trip {
namespace {

using namespace scene_test;

// Two texts alike; when they are not, the failure shows where they part.
void ExpectSameText(const std::string& actual, const std::string& expected) {
    if (actual == expected) return;
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    const std::size_t from = at > 120 ? at - 120 : 0;
    ADD_FAILURE() << "texts part at byte " << at << "\n  actual:   ..." << actual.substr(from, 240)
                  << "\n  expected: ..." << expected.substr(from, 240);
}

// Reads path, saves it as first.kvr, reads that and saves it as second.kvr in folder.
struct RoundTrip {
    std::unique_ptr<LoadedScene> original;
    std::unique_ptr<LoadedScene> reread;
    std::string first;
    std::string second;
};

RoundTrip ReadWriteReadWrite(const std::string& path, const TempFolder& folder) {
    RoundTrip trip;
    trip.original = std::make_unique<LoadedScene>(path);
    if (trip.original->result != SceneLoaded) return trip;
    const std::string first = folder.Str() + "/first.kvr";
    const std::string second = folder.Str() + "/second.kvr";
    EXPECT_EQ(SaveSceneFile(trip.original->document, first, SceneSaveMode::Everything,
                            &trip.original->settings),
              SceneSaved);
    trip.reread = std::make_unique<LoadedScene>(first);
    EXPECT_EQ(trip.reread->result, SceneLoaded);
    EXPECT_EQ(SaveSceneFile(trip.reread->document, second, SceneSaveMode::Everything,
                            &trip.reread->settings),
              SceneSaved);
    trip.first = FileText(first);
    trip.second = FileText(second);
    return trip;
}

// The files of a folder that read as scenes.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> paths;
    for (const FolderEntry& entry : ListFolder(folder)) {
        if (!entry.isDirectory) paths.push_back(folder + "/" + entry.name);
    }
    return paths;
}

const std::string DataDir = ORBELLE_TEST_DATA_DIR;
const std::string GizmoDir = DataDir + "/../../../gizmos";

// Every scene of the tests' corpus, the test gizmos, the golden scenes and every bundled
// gizmo: the two saves are the same bytes, and the scene read from the first save is the
// scene read from the original, every value of the dump alike.
TEST(SceneRoundTrip, EveryCorpusSceneAndGizmoKeepsWhatItHolds) {
    TempFolder folder;
    std::vector<std::string> paths = FilesIn(DataDir + "/corpus");
    for (const std::string& more :
         {DataDir + "/../gizmo", DataDir + "/../../golden/scenes", GizmoDir}) {
        for (const std::string& path : FilesIn(more)) paths.push_back(path);
    }
    int gizmos = 0;
    int read = 0;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const bool isGizmo = path.ends_with(".kvp");
        const RoundTrip trip = ReadWriteReadWrite(path, folder);
        if (isGizmo) {
            ++gizmos;
            ASSERT_EQ(trip.original->result, SceneLoaded);
        }
        if (trip.original->result != SceneLoaded) continue;
        ++read;
        ASSERT_NE(trip.reread, nullptr);
        ExpectSameText(trip.second, trip.first);
        ExpectSameText(Dump(*trip.reread), Dump(*trip.original));
    }
    EXPECT_GE(gizmos, 1);
    EXPECT_GE(read, 15);
}

// The object's "an" and "mo" are read, kept on the object and saved back.
TEST(SceneRoundTrip, ObjectsKeepTheirAnAndMo) {
    struct Case {
        const char* name;
        std::string attributes;
        std::uint8_t an;
        Vec3 mo;
    };
    const Case cases[] = {
        {"neither", "", 0, Vec3{}},
        {"an set", I("an", 1), 1, Vec3{}},
        {"an of a byte", I("an", 200) + V("mo", 0.5f, 0, 0), 200, Vec3{0.5, 0, 0}},
        {"mo set", I("an", 0) + V("mo", 1.5f, -2.25f, 1e-3f), 0,
         Vec3{1.5, -2.25, static_cast<double>(1e-3f)}},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneText scene;
        scene.objects = Obj(1, 1, {0, 0, 0}, {1.0f}, c.attributes) + Obj(1, 2, {0, 0, 0}, {2.0f});
        const RoundTrip trip = ReadWriteReadWrite(folder.WriteFile("an.kvr", scene.Text()), folder);
        ASSERT_EQ(trip.original->result, SceneLoaded);
        for (const LoadedScene* read : {trip.original.get(), trip.reread.get()}) {
            const QMorvanObject& object = *read->document.Objects()->At(0);
            EXPECT_EQ(object.an, c.an);
            EXPECT_EQ(object.mo.x, c.mo.x);
            EXPECT_EQ(object.mo.y, c.mo.y);
            EXPECT_EQ(object.mo.z, c.mo.z);
            EXPECT_EQ(read->document.Objects()->At(1)->an, 0);
        }
        EXPECT_NE(trip.first.find(I("an", c.an) + V("mo", static_cast<float>(c.mo.x),
                                                    static_cast<float>(c.mo.y),
                                                    static_cast<float>(c.mo.z))),
                  std::string::npos);
        ExpectSameText(trip.second, trip.first);
    }
}

// A "Groups" element: the default group, then a group of each name in order, its name its
// parameter text.
std::string GroupsElement(const std::vector<std::string>& names) {
    std::string text = "<Groups><Group name=\"[Default]\"/>";
    for (const std::string& name : names) {
        text += "<Group name=\"" + name + "\" parms=\"" + name + "\"/>";
    }
    return text + "</Groups>\r\n";
}

// "gi" indexes the group list as the document keeps it: the default group, then the file's
// groups sorted by name without regard to case, alike names in file order.
TEST(SceneRoundTrip, GroupIndicesIndexTheNameSortedList) {
    struct Case {
        const char* name;
        std::vector<std::string> groups;   // in file order, after "[Default]"
        std::vector<std::string> byIndex;  // the group of gi 1, 2, ... after the load
    };
    const Case cases[] = {
        {"sorted", {"Alpha", "beta", "Gamma"}, {"Alpha", "beta", "Gamma"}},
        {"reversed", {"zeta", "Mid", "alpha"}, {"alpha", "Mid", "zeta"}},
        {"alike names", {"b", "A", "a"}, {"A", "a-0001", "b"}},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneText scene;
        scene.viewElements = GroupsElement(c.groups);
        for (std::size_t i = 0; i <= c.groups.size(); ++i) {
            scene.objects += Obj(1, static_cast<int>(i + 1), {0, 0, 0}, {1.0f},
                                 I("gi", static_cast<long long>(i)));
        }
        const RoundTrip trip = ReadWriteReadWrite(folder.WriteFile("gi.kvr", scene.Text()), folder);
        ASSERT_EQ(trip.original->result, SceneLoaded);
        for (const LoadedScene* read : {trip.original.get(), trip.reread.get()}) {
            const QMorvanObjects& objects = *read->document.Objects();
            EXPECT_EQ(objects.At(0)->Group(), read->document.Groups()->GetGroup(0));
            for (std::size_t i = 0; i < c.byIndex.size(); ++i) {
                EXPECT_EQ(objects.At(static_cast<std::int32_t>(i + 1))->Group()->GetName(),
                          c.byIndex[i])
                    << i + 1;
            }
        }
        ExpectSameText(trip.second, trip.first);
    }
}

// Groups alike in name get unique names once; a saved scene read again keeps them.
TEST(SceneRoundTrip, AlikeGroupNamesAreMadeUniqueOnce) {
    struct Case {
        const char* name;
        std::vector<std::string> groups;
        std::vector<std::string> loaded;  // the list after "[Default]" after a load
    };
    const Case cases[] = {
        {"two", {"Flip", "Flip"}, {"Flip", "Flip-0001"}},
        {"three", {"Flip", "Flip", "Flip"}, {"Flip", "Flip-0001", "Flip-0002"}},
        {"four in cases", {"a", "A", "a", "A"}, {"a", "A-0001", "a-0002", "A-0003"}},
        {"beside a suffixed name", {"T", "T-0001", "T", "T"}, {"T", "T-0001", "T-0002", "T-0003"}},
        {"a suffix met in another case", {"x-0001", "X", "X"}, {"X", "X-0001", "x-0002"}},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneText scene;
        scene.viewElements = GroupsElement(c.groups);
        scene.objects = Obj(1, 1, {0, 0, 0}, {1.0f});
        const RoundTrip trip = ReadWriteReadWrite(folder.WriteFile("g.kvr", scene.Text()), folder);
        ASSERT_EQ(trip.original->result, SceneLoaded);
        for (const LoadedScene* read : {trip.original.get(), trip.reread.get()}) {
            const QGroups& groups = *read->document.Groups();
            std::vector<std::string> names;
            for (std::int32_t g = 1; g < groups.Count(); ++g) {
                names.push_back(groups.GetGroup(g)->GetName());
            }
            EXPECT_EQ(names, c.loaded);
        }
        ExpectSameText(trip.second, trip.first);
    }
}

// A record without parameters is whole at 80 bytes wherever it stands, last included.
TEST(SceneRoundTrip, ObjectsWithoutParametersLoadWhereverTheyStand) {
    struct Case {
        const char* name;
        std::string objects;
        std::int32_t count;
    };
    const Case cases[] = {
        {"alone", Obj(1, 1, {0, 0, 0}, {}), 1},
        {"last", Obj(1, 1, {0, 0, 0}, {1.0f}) + Obj(2, 2, {10, 0, 0}, {}), 2},
        {"first", Obj(2, 1, {0, 0, 0}, {}) + Obj(1, 2, {10, 0, 0}, {1.0f}), 2},
        {"every one", Obj(1, 1, {0, 0, 0}, {}) + Obj(2, 2, {0, 0, 0}, {}), 2},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneText scene;
        scene.objects = c.objects;
        const RoundTrip trip = ReadWriteReadWrite(folder.WriteFile("n0.kvr", scene.Text()), folder);
        ASSERT_EQ(trip.original->result, SceneLoaded);
        ASSERT_NE(trip.reread, nullptr);
        EXPECT_EQ(trip.original->document.Objects()->Count(), c.count);
        EXPECT_EQ(trip.reread->document.Objects()->Count(), c.count);
        ExpectSameText(trip.second, trip.first);
        ExpectSameText(Dump(*trip.reread), Dump(*trip.original));
    }
}

// A part block whose record carries an extension a scene cannot hold whole: bytes too few
// for a section's header, or a section whose part count claims more parts than its bytes
// hold. The save writes what a scene can carry and its "e" gives those bytes, so the scene
// read back is the record the file says, and saving it again gives the same file.
TEST(SceneRoundTrip, RecordExtensionsAreSavedAsFarAsASceneHoldsThem) {
    struct Case {
        const char* name;
        std::uint32_t extensionBytes;
        std::uint32_t claimedParts;  // the section's part count word
        std::uint32_t savedBytes;    // the extension of the record read back
    };
    constexpr std::uint32_t Header = SectionHeaderBytes;
    constexpr std::uint32_t Part = SectionPartBytes;
    const Case cases[] = {
        {"no section header", 8, 0, 0},
        {"parts beyond its bytes", Header + Part + 6, 3, Header + Part},
        {"a whole section", Header + 2 * Part, 2, Header + 2 * Part},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PartRecordPtr sphere =
            NewPrimitive1(1.0, 1, 0, Vec3{1.0, 2.0, 3.0}, ColourFromBytes(200, 40, 40));
        const auto baseBytes = static_cast<std::uint32_t>(PartRecordBytes(sphere.get()));
        std::string block(PartBlockHeaderBytes + baseBytes + c.extensionBytes, '\0');
        auto* bytes = reinterpret_cast<std::uint8_t*>(block.data());
        PartBlockWriteHeader(bytes);
        StoreU32LE(bytes + PartBlockPartCountOffset, 1);
        StoreU32LE(bytes + PartBlockRecordBytesOffset, baseBytes + c.extensionBytes);
        std::uint8_t* record = bytes + PartBlockHeaderBytes;
        std::memcpy(record, sphere.get(), baseBytes);
        StoreU32LE(record + PartRecordExtensionBytesOffset, c.extensionBytes);
        if (c.extensionBytes >= Header) StoreU32LE(record + baseBytes + 8, c.claimedParts);
        const std::string path = folder.WriteFile("block.kvr", block);

        // Read as the document's own file, as the modeller opens a part block.
        QDocumentBase document;
        document.filePath = path;
        SceneSettings settings;
        ASSERT_EQ(LoadSceneFile(document, path, &settings), SceneLoaded);
        const std::string first = folder.Str() + "/first.kvr";
        const std::string second = folder.Str() + "/second.kvr";
        ASSERT_EQ(SaveSceneFile(document, first, SceneSaveMode::Everything, &settings), SceneSaved);
        LoadedScene reread(first);
        ASSERT_EQ(reread.result, SceneLoaded);
        ASSERT_EQ(reread.document.Objects()->Count(), 1);
        const std::uint8_t* saved = reread.document.Objects()->At(0)->GetPartRecord();
        EXPECT_EQ(LoadU32LE(saved + PartRecordExtensionBytesOffset), c.savedBytes);
        EXPECT_NE(FileText(first).find(" e=\"" + std::to_string(c.savedBytes) + "\""),
                  std::string::npos);
        ASSERT_EQ(
            SaveSceneFile(reread.document, second, SceneSaveMode::Everything, &reread.settings),
            SceneSaved);
        ExpectSameText(FileText(second), FileText(first));
    }
}

// The distance of a stored position from the origin, from its floats.
double StoredDistance(const std::uint8_t* record) {
    const double x = LoadF32LE(record + PartRecordPositionOffset);
    const double y = LoadF32LE(record + PartRecordPositionOffset + 4);
    const double z = LoadF32LE(record + PartRecordPositionOffset + 8);
    return std::sqrt(x * x + y * y + z * z);
}

// A position beyond 200 units is pulled in so that its stored floats lie within 200 units:
// loading and saving again changes nothing. Among the directions tried are some whose plain
// pull, rounded to floats, lands just beyond the limit.
TEST(SceneRoundTrip, PositionsPulledOntoTheLimitStayThere) {
    TempFolder folder;
    int overshooting = 0;
    for (int k = 0; k < 40; ++k) {
        SCOPED_TRACE(k);
        // Stored lengths (x 100) of a point about 250 units out.
        const float sx = 25000.0f * static_cast<float>(std::cos(0.37 * k));
        const float sy = 25000.0f * static_cast<float>(std::sin(0.37 * k) * std::cos(0.11 * k));
        const float sz = 25000.0f * static_cast<float>(std::sin(0.37 * k) * std::sin(0.11 * k));
        // What a pull that rounds each coordinate to a float on its own gives.
        const double wx = static_cast<float>(sx / 100.0);
        const double wy = static_cast<float>(sy / 100.0);
        const double wz = static_cast<float>(sz / 100.0);
        const double length = std::sqrt(wx * wx + wy * wy + wz * wz);
        const double px = static_cast<float>(wx * 200.0 / length);
        const double py = static_cast<float>(wy * 200.0 / length);
        const double pz = static_cast<float>(wz * 200.0 / length);
        if (std::sqrt(px * px + py * py + pz * pz) > 200.0) ++overshooting;

        SceneText scene;
        scene.objects = Obj(1, 1, {sx, sy, sz}, {1.0f});
        const RoundTrip trip =
            ReadWriteReadWrite(folder.WriteFile("far.kvr", scene.Text()), folder);
        ASSERT_EQ(trip.original->result, SceneLoaded);
        const std::uint8_t* record = trip.original->document.Objects()->At(0)->GetPartRecord();
        EXPECT_LE(StoredDistance(record), 200.0);
        EXPECT_GT(StoredDistance(record), 200.0 - 1e-4);
        // The direction is kept.
        EXPECT_NEAR(LoadF32LE(record + PartRecordPositionOffset), px, 1e-4);
        EXPECT_NEAR(LoadF32LE(record + PartRecordPositionOffset + 4), py, 1e-4);
        EXPECT_NEAR(LoadF32LE(record + PartRecordPositionOffset + 8), pz, 1e-4);
        ExpectSameText(trip.second, trip.first);
        ExpectSameText(Dump(*trip.reread), Dump(*trip.original));
    }
    EXPECT_GT(overshooting, 0);
}

// The text of the "Image" element of a texture, without its "transform".
std::string TextureElement(const std::string& imageChildren) {
    return "<KV_TEXTURE version=\"1.0\"><Name>Bark</Name><Type>1</Type><Specular" +
           A("spf", 0.25f) + A("spa", 0.5f) + "/><ObjMap" + A("scale", 2.0f) + A("cTiles", 3.0f) +
           A("pCircle", 1.0f) + A("ta", 1.0f) + A("taR", 0.5f) + I("d", 1) +
           "/><Bump>7</Bump><Glow on=\"1\"" + A("glv", 0.75f) + I("glc", 0x102030) + "/><Image>" +
           imageChildren + "<transform" + V("itC1", 2.0f, 0, 0) + V("itC2", 0, 1.0f, 0) +
           V("itC3", 0, 0, 1.0f) + V("itC4", 0.5f, 0, 0) + "/></Image></KV_TEXTURE>";
}

// A texture whose picture is missing or cannot be read keeps its values and what its image
// element held, the person loading it is told with the image's path and why, and the next
// save writes back what was read.
TEST(SceneRoundTrip, TexturesWithoutTheirPictureKeepWhatTheFileSaid) {
    struct Case {
        const char* name;
        std::string children;     // of "Image"
        std::string kept;         // a piece of text the saved file holds again
        std::string noticeWhere;  // how the notice names the image
        std::string reason;       // the start of why it could not be read
    };
    const Case cases[] = {
        {"picture file not embedded", "<iName>maps/bark.tif</iName><iForceAlpha>1</iForceAlpha>",
         "<iName>maps/bark.tif</iName>", "\"maps/bark.tif\"", "the file holds no picture of it"},
        {"corrupt picture", "<iName>C:\\maps\\b.tif</iName><ImgBuf>SUkqAAgAAAAAAA==</ImgBuf>",
         "<ImgBuf>SUkqAAgAAAAAAA==</ImgBuf>", "\"C:\\maps\\b.tif\"", ""},
        {"raw pixels cut short", "<ImgBuf Width=\"4\" Height=\"4\">AAAAAAAAAAA=</ImgBuf>",
         "<ImgBuf Width=\"4\" Height=\"4\">AAAAAAAAAAA=</ImgBuf>", "of texture \"Bark\"",
         "it holds 8 bytes where 4 x 4 pixels take 64"},
        {"old picture element", "<Bits>bm90IGFuIGltYWdl</Bits><BumpBuf>AAAA</BumpBuf>",
         "<Bits>bm90IGFuIGltYWdl</Bits>", "of texture \"Bark\"", ""},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneText scene;
        scene.objects = Obj(1, 1, {0, 0, 0}, {1.0f}, I("ti", 0));
        scene.rootElements = "<Output x=\"0\" y=\"0\"/>\r\n<Textures>" +
                             TextureElement(c.children) + "</Textures>\r\n<Toads/>\r\n";
        const std::string path = folder.WriteFile("tex.kvr", scene.Text());
        const RoundTrip trip = ReadWriteReadWrite(path, folder);
        ASSERT_EQ(trip.original->result, SceneLoaded);
        ASSERT_EQ(trip.original->notices.size(), 1u);
        const std::string told =
            path + ": the texture image " + c.noticeWhere + " could not be read: ";
        const std::string& notice = trip.original->notices[0];
        EXPECT_EQ(notice.substr(0, told.size()), told);
        // Every reason is told; the decoder's own words are its own.
        EXPECT_GT(notice.size(), told.size());
        if (!c.reason.empty()) {
            EXPECT_EQ(notice.substr(told.size()), c.reason);
        }
        ASSERT_EQ(trip.reread->notices.size(), 1u);
        for (const LoadedScene* read : {trip.original.get(), trip.reread.get()}) {
            const auto& textures = read->document.TextureList()->Textures();
            ASSERT_EQ(textures.size(), 1u);
            const auto* texture = dynamic_cast<const QTexture*>(textures[0]);
            ASSERT_NE(texture, nullptr);
            EXPECT_EQ(texture->name, "Bark");
            EXPECT_EQ(texture->params->spf, 0.25);
            EXPECT_EQ(texture->params->cTiles, 3.0);
            EXPECT_EQ(texture->params->Bump, 7);
            EXPECT_EQ(texture->params->glc, 0x102030u);
            EXPECT_EQ(read->document.Objects()->At(0)->Texture(), texture);
        }
        EXPECT_NE(trip.first.find(c.kept), std::string::npos) << trip.first;
        EXPECT_NE(trip.first.find("<Name>Bark</Name>"), std::string::npos);
        ExpectSameText(trip.second, trip.first);
        ExpectSameText(Dump(*trip.reread), Dump(*trip.original));
    }
}

// A texture whose picture cannot be read keeps its saved mapping too, and writes it back.
TEST(SceneRoundTrip, ATextureWithoutItsPictureKeepsItsSavedMapping) {
    std::string texture =
        FileText(std::string(ORBELLE_TEST_DATA_DIR) + "/../texture/xml/raw_pixels_mapped.xml");
    const std::size_t picture = texture.find("<ImgBuf");
    const std::size_t pictureEnd = texture.find("</ImgBuf>");
    ASSERT_NE(pictureEnd, std::string::npos);
    texture.replace(picture, pictureEnd - picture, "<ImgBuf Width=\"4\" Height=\"3\">AAAA");
    const std::size_t versa = texture.find("<Versa");
    const std::string versaStart = texture.substr(versa, texture.find('>', versa) - versa);
    ASSERT_NE(versa, std::string::npos);

    TempFolder folder;
    SceneText scene;
    scene.objects = Obj(1, 1, {0, 0, 0}, {1.0f}, I("ti", 0));
    scene.rootElements =
        "<Output x=\"0\" y=\"0\"/>\r\n<Textures>" + texture + "</Textures>\r\n<Toads/>\r\n";
    const RoundTrip trip = ReadWriteReadWrite(folder.WriteFile("tex.kvr", scene.Text()), folder);
    ASSERT_EQ(trip.original->result, SceneLoaded);
    ASSERT_EQ(trip.original->notices.size(), 1u);
    EXPECT_NE(trip.first.find(versaStart), std::string::npos) << trip.first;
    for (const char* maps : {"<CRTMaps>", "<CRPMaps", "<Surf>"}) {
        EXPECT_NE(trip.first.find(maps), std::string::npos) << maps;
    }
    ExpectSameText(trip.second, trip.first);
}

// The number text of the dump (shortest form that reads back).
std::string Number(double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, result.ptr);
}

// The text of a field of the dump's settings.
std::string SettingsField(const std::string& json, const std::string& key) {
    const std::size_t settings = json.find("\"settings\":{");
    const std::size_t at = json.find("\"" + key + "\":", settings);
    if (settings == std::string::npos || at == std::string::npos) return "missing";
    const std::size_t from = at + key.size() + 3;
    return json.substr(from, json.find_first_of(",}", from) - from);
}

// A file that gives no fog, sky, display, lines, shadows or ambient colour is dumped with what
// the document and its view then hold: the values of a new view.
TEST(SceneRoundTrip, DumpShowsWhatTheViewHoldsForValuesTheFileLeavesOut) {
    TempFolder folder;
    SceneText scene;
    scene.objects = Obj(1, 1, {0, 0, 0}, {1.0f});
    const LoadedScene read(folder.WriteFile("bare.kvr", scene.Text()));
    ASSERT_EQ(read.result, SceneLoaded);
    const std::string json = Dump(read);

    QDocumentBase fresh;
    const QRenderView view(&fresh);
    const ViewSettings& v = view.viewSettings;
    const auto colour = [](const Colour& c) { return std::to_string(ColourToRgb24(c)); };
    struct Case {
        const char* key;
        std::string value;
    };
    const Case cases[] = {
        {"fogNear", Number(v.nearDepth)},
        {"fogFar", Number(v.farDepth)},
        {"fogColour", colour(v.colours[1])},
        {"gradientA", Number(v.viewAngle)},
        {"gradientHc", colour(v.colours[6])},
        {"gradientPc", colour(v.colours[7])},
        {"displayColour", colour(v.colours[0])},
        {"hilite", v.IsHighlightOn() ? "true" : "false"},
        {"lineOw", Number(v.viewScale1)},
        {"lineLw", Number(v.viewScale2)},
        {"lineOc", colour(v.colours[3])},
        {"lineLc", colour(v.colours[4])},
        {"lineLfc", colour(v.colours[5])},
        {"ambient", colour(v.colours[2])},
        {"shadowsOn", std::to_string(v.shadowsOn)},
        {"shadowCastRadius", Number(view.shadowState.radius)},
        {"shadowDensity", Number(view.frameSettings.lightMapScale)},
        {"samples", std::to_string(view.SamplesPerPixel())},
        {"starsOn", v.stars.isOn ? "true" : "false"},
    };
    for (const Case& c : cases) EXPECT_EQ(SettingsField(json, c.key), c.value) << c.key;
    // The new view's values are not all zero, or the check would say little.
    EXPECT_NE(SettingsField(json, "fogFar"), "0");
    EXPECT_NE(SettingsField(json, "displayColour"), "0");
}

// A camera element holding the rotation vectors r and o, read.
QCamera CameraReadFrom(const Vec3& r, const Vec3& o) {
    XmlDocument xml;
    xml.AddElement(CameraElement);
    SceneSetVector(xml, "r", r);
    SceneSetVector(xml, "o", o);
    QCamera camera;
    ReadCamera(xml, xml.CurrentPosition(), 1.0, camera);
    return camera;
}

std::array<std::uint32_t, 6> WrittenBits(const QCamera& camera) {
    XmlDocument xml;
    WriteCamera(xml, camera, 1.0);
    std::array<std::uint32_t, 6> bits{};
    const Vec3 r = SceneVectorAt(xml, xml.CurrentPosition(), "r");
    const Vec3 o = SceneVectorAt(xml, xml.CurrentPosition(), "o");
    const std::array<double, 6> values{r.x, r.y, r.z, o.x, o.y, o.z};
    for (std::size_t i = 0; i < bits.size(); ++i) {
        bits[i] = std::bit_cast<std::uint32_t>(static_cast<float>(values[i]));
    }
    return bits;
}

TEST(SceneRoundTrip, ACamerasRotationVectorsAreWrittenBackAsTheyWereRead) {
    // Vectors whose rotation, turned back into a vector, does not give the same floats: a
    // zero's sign, and the vector whose first save wrote 0 and second 3.5e-17.
    const std::vector<std::pair<Vec3, Vec3>> read = {
        {{0.0, 0.0, -0.0}, {0.0, -0.577f, -1.0}},
        {{-0.0, 0.0, 0.0}, {0.0, 0.0, 3.14159265f}},
        {{2.2f, -1.1f, 0.4f}, {1e-30f, 0.0, 0.0}},
    };
    for (const auto& [r, o] : read) {
        SCOPED_TRACE(testing::Message() << o.x << " " << o.y << " " << o.z);
        const QCamera camera = CameraReadFrom(r, o);
        std::array<std::uint32_t, 6> expected{};
        const std::array<double, 6> values{r.x, r.y, r.z, o.x, o.y, o.z};
        for (std::size_t i = 0; i < expected.size(); ++i) {
            expected[i] = std::bit_cast<std::uint32_t>(static_cast<float>(values[i]));
        }
        EXPECT_EQ(WrittenBits(camera), expected);

        // Turned after the read, the camera writes its new rotation, and that is kept from
        // the next read on.
        QCamera turned(camera);
        turned.orientation = Matrix3FromAxisAngle(Vec3{0.0, 1.0, 0.0}, 0.5);
        const std::array<std::uint32_t, 6> first = WrittenBits(turned);
        EXPECT_EQ(std::bit_cast<float>(first[4]), 0.5f);
        XmlDocument xml;
        WriteCamera(xml, turned, 1.0);
        QCamera again;
        ReadCamera(xml, xml.CurrentPosition(), 1.0, again);
        EXPECT_EQ(WrittenBits(again), first);
    }
}

}  // namespace
}  // namespace scene_round_trip
