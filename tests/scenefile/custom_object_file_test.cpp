#include "scenefile/custom_object_file.h"

#include "core/byte_order.h"
#include "geometry/part_record.h"
#include "geometry/primitive_record.h"
#include "model/custom_object_set.h"
#include "model/kv_obj_tex_container.h"
#include "model/q_document_base.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_toad_obj.h"
#include "scene_test_encoder.h"
#include "scenefile/bot_file.h"
#include "scenefile/scene_names.h"
#include "support/temp_folder.h"
#include "texture/q_texture.h"
#include "texture/texture_test_support.h"
#include "view/q_render_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace scene_test;

// An object file: the root holds one "KVR" of the given "Obj" elements.
std::string ObjectFileText(const std::string& objects) {
    return std::string(SceneXmlDeclaration) + "<KVXMLFile><KVR version=\"3\">" + objects +
           "</KVR></KVXMLFile>";
}

std::string SphereObj(float radius) { return Obj(1, 1, {5.0f, 5.0f, 5.0f}, {radius}); }

class CustomObjectFileTest : public testing::Test {
protected:
    CustomObjectFileTest() {
        document.SetCustomObjects(
            std::make_unique<CustomObjectSet>(std::make_unique<QDocumentBase>()));
    }

    CustomObjectSet& Set() { return *document.CustomObjects(); }
    std::int32_t Count() { return Set().ObjectCount(); }
    const std::uint8_t* Record(std::int32_t i) {
        return Set().GetObjectClamped(i)->GetPartRecord();
    }
    std::int32_t Type(std::int32_t i) { return LoadI32LE(Record(i) + PartRecordShapeTypeOffset); }
    float Param(std::int32_t i) { return LoadF32LE(Record(i) + PartRecordParamsOffset); }
    bool Hidden(std::int32_t i) { return (Record(i)[PartRecordFlagsOffset] & PartFlagHidden) != 0; }

    TempFolder folder;
    QDocumentBase document;
    QRenderView view{&document};
};

// One usable record fills the set with two copies of it; at the origin, the selected one
// shown and the other hidden.
TEST_F(CustomObjectFileTest, OneUsableRecordGivesTwoCustomObjects) {
    const std::string path = folder.WriteFile(
        "one.kvr", ObjectFileText(SphereObj(1.0f) + Obj(26, 2, {0, 0, 0}, {1.0f, 1.0f})));
    EXPECT_EQ(LoadCustomObjectFile(Set(), path, -1, -1, -1), 0);
    ASSERT_EQ(Count(), 2);
    EXPECT_EQ(Type(0), 1);
    EXPECT_EQ(Type(1), 1);
    EXPECT_EQ(Param(0), Param(1));
    EXPECT_EQ(LoadF32LE(Record(0) + PartRecordPositionOffset), 0.0f);
    EXPECT_FALSE(Hidden(0));
    EXPECT_TRUE(Hidden(1));
    EXPECT_EQ(Set().Document()->filePath, path);
}

// Records of duct types only, or a file that cannot be read, change nothing.
TEST_F(CustomObjectFileTest, UnusableFilesChangeNothing) {
    ASSERT_EQ(LoadCustomObjectFile(
                  Set(),
                  folder.WriteFile("three.kvr", ObjectFileText(SphereObj(1.0f) + SphereObj(2.0f) +
                                                               SphereObj(3.0f))),
                  -1, -1, -1),
              0);
    ASSERT_EQ(Count(), 3);
    const std::string ducts =
        ObjectFileText(Obj(26, 1, {0, 0, 0}, {1.0f}) + Obj(27, 2, {0, 0, 0}, {1.0f}) +
                       Obj(28, 3, {0, 0, 0}, {1.0f}));
    EXPECT_EQ(LoadCustomObjectFile(Set(), folder.WriteFile("ducts.kvr", ducts), -1, -1, -1), 0);
    EXPECT_EQ(Count(), 3);
    EXPECT_EQ(LoadCustomObjectFile(Set(), folder.WriteFile("text.kvr", "not xml"), -1, -1, -1), 1);
    EXPECT_EQ(LoadCustomObjectFile(Set(), folder.Str() + "/missing.kvr", -1, -1, -1), 1);
    EXPECT_EQ(Count(), 3);
    // A refused record refuses the file.
    EXPECT_EQ(
        LoadCustomObjectFile(Set(), folder.WriteFile("bad.kvr", ObjectFileText("<Obj n=\"-1\"/>")),
                             -1, -1, -1),
        1);
    EXPECT_EQ(Count(), 3);
    // At most maxCount records are taken.
    EXPECT_EQ(LoadCustomObjectFile(Set(), folder.Str() + "/three.kvr", -1, -1, 2), 0);
    EXPECT_EQ(Count(), 2);
}

// A primitive at slot 3 of a set of two gives four objects: the two old ones and two copies.
TEST_F(CustomObjectFileTest, PrimitiveAtASlotPastTheEndGrowsTheSet) {
    ASSERT_EQ(
        LoadCustomObjectFile(
            Set(), folder.WriteFile("two.kvr", ObjectFileText(SphereObj(1.0f) + SphereObj(2.0f))),
            -1, -1, -1),
        0);
    ASSERT_EQ(LoadCustomObjectFile(
                  Set(), folder.WriteFile("big.kvr", ObjectFileText(SphereObj(9.0f))), 0, 3, -1),
              0);
    ASSERT_EQ(Count(), 4);
    EXPECT_FLOAT_EQ(Param(0), 0.01f);
    EXPECT_FLOAT_EQ(Param(1), 0.02f);
    EXPECT_FLOAT_EQ(Param(2), 0.09f);
    EXPECT_FLOAT_EQ(Param(3), 0.09f);
    EXPECT_EQ(Set().GetObjectClamped(5), Set().GetObjectClamped(3));
}

// A bot's custom objects come from its containers (object source 1) or its primitives,
// without a file; a bot whose file is in no search folder gives 1 and still hands its
// texture to the selected custom object.
TEST_F(CustomObjectFileTest, BotCustomObjects) {
    QToadObj fromContainers(&document);
    fromContainers.objSource = 1;
    auto sphere = PrivateAllocBlock<std::uint8_t>(PartRecordFixedBytes + 4);
    StoreI32LE(sphere.get() + PartRecordShapeTypeOffset, 1);
    StoreI32LE(sphere.get() + PartRecordParamCountOffset, 1);
    StoreF32LE(sphere.get() + PartRecordParamsOffset, 0.5f);
    for (int i = 0; i < 3; ++i) fromContainers.texContainers->AddContainer(sphere.get(), nullptr);
    EXPECT_EQ(LoadBotCustomObjects(fromContainers, {}), 0);
    EXPECT_EQ(Count(), 3);

    QToadObj fromPrimitives(&document);
    fromPrimitives.SetCustomPrimitives(ClonePrimitive(sphere.get(), false, 1.0),
                                       ClonePrimitive(sphere.get(), false, 2.0));
    fromPrimitives.fileName = "nowhere.kvtd";
    EXPECT_EQ(LoadBotCustomObjects(fromPrimitives, {}), 0);
    ASSERT_EQ(Count(), 2);
    EXPECT_EQ(Param(1), 1.0f);

    QTexture* texture = AddNewTexture(document);
    QToadObj lost(&document);
    lost.fileName = "lost.kvtd";
    lost.AttachTexture(texture);
    EXPECT_EQ(LoadBotCustomObjects(lost, {folder.Str()}), 1);
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(Set().GetObjectClamped(Set().selectedIndex)->Texture(), texture);

    // Found in a search folder, the bot file gives its "CustObj".
    QToadObj saved(&document);
    saved.SetCustomPrimitives(ClonePrimitive(sphere.get(), false, 3.0), nullptr);
    folder.MakeFolder("deep");
    ASSERT_EQ(SaveBotFile(saved, folder.Str() + "/deep/kept.kvtd"), BotFileSaved);
    QToadObj found(&document);
    found.fileName = "kept.kvtd";
    EXPECT_EQ(LoadBotCustomObjects(found, {folder.Str()}), 0);
    ASSERT_EQ(Count(), 2);
    EXPECT_FLOAT_EQ(Param(0), 1.5f);
}

}  // namespace
