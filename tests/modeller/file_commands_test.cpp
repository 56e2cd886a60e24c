// The file and document commands: what a refused load leaves, what a failed load leaves,
// what a load keeps, and where the saves write.

#include "core/private_heap.h"
#include "gizmo/process_settings.h"
#include "imaging/image_mem_stream.h"
#include "model/model_test_objects.h"
#include "model/q_lights.h"
#include "model/q_morvan_objects.h"
#include "model/q_texture_list.h"
#include "model/q_toad_obj.h"
#include "model/q_toad_obj_list.h"
#include "modeller/command_table.h"
#include "scenefile/scene_file_reader.h"
#include "scenefile/scene_test_encoder.h"
#include "support/test_paths.h"
#include "texture/texture_test_support.h"
#include "undo_round_trip.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using modeller_test::ModellerScene;

// The scene file test corpus, beside this folder's test data.
std::string CorpusFile(const std::string& name) {
    return (std::filesystem::path(ORBELLE_TEST_DATA_DIR).parent_path() / "scenefile" / "corpus" /
            name)
        .string();
}

const std::string CorpusScene = CorpusFile("good_scene.kvr");

// An event of type from the scene's view, with path as its file path when one is given.
KVEvent FileEvent(std::int32_t type, const std::string& path = {}) {
    KVEvent event;
    event.type = type;
    if (!path.empty()) event.payloads.push_back(std::make_unique<EventPayload>(path));
    return event;
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A scene loaded from the corpus through the load command.
struct LoadedModellerScene : ModellerScene {
    LoadedModellerScene() {
        KVEvent load = FileEvent(EventLoadFile, CorpusScene);
        EXPECT_EQ(Send(load), 0) << load.replyText;
    }
};

// A file that cannot be loaded is refused before anything changes: the scene, its view, its
// undo history, its flags and its path stay, so a later save writes the scene the user had.
TEST(FileCommands, ARefusedLoadLeavesTheSceneItsViewAndItsPath) {
    TempFolder folder;
    struct Case {
        const char* name;
        std::string path;
        const char* text;
    };
    const Case cases[] = {
        {"newer version", CorpusFile("newer_version.kvr"),
         "This file was created with a newer version of Morvane and cannot be loaded. ("},
        {"missing", folder.Str() + "/missing.kvr",
         "Cannot load file. File is invalid, currently open or corrupt. ("},
        {"no object records", CorpusFile("no_kvr.kvr"),
         "Cannot load file. File is invalid, currently open or corrupt. ("},
        {"not a scene", folder.WriteFile("text.kvr", "not a scene"),
         "Cannot load file. File is invalid, currently open or corrupt. ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedModellerScene scene;
        scene.document.Objects()->AddDefaultShape(2);
        scene.document.BeginOperation("Create Object");
        scene.document.modified = 1;
        const std::string before = scene.SaveText(folder, "before.kvr");
        const std::int32_t version = scene.document.fileVersion;

        KVEvent load = FileEvent(EventLoadFile, c.path);
        EXPECT_EQ(scene.Send(load), CommandFailed);
        EXPECT_EQ(load.replyCode, ReplyFileNotLoaded);
        EXPECT_EQ(load.replyText.rfind(c.text, 0), 0u) << load.replyText;
        EXPECT_NE(load.replyText.find(c.path), std::string::npos) << load.replyText;
        // A program tells a file that could not be opened by its path and the system's reason,
        // any other refusal as the reply words it.
        EXPECT_EQ(scene.Action().loadFailure, c.name == std::string_view("missing")
                                                  ? c.path + ": No such file or directory"
                                                  : load.replyText);

        EXPECT_EQ(scene.document.filePath, CorpusScene);
        EXPECT_EQ(scene.document.modified, 1);
        EXPECT_EQ(scene.document.fileVersion, version);
        EXPECT_EQ(scene.document.OperationNames().front(), "Create Object");
        EXPECT_EQ(scene.SaveText(folder, "after.kvr"), before);
    }
}

// A file that passes every check but runs out of memory while its geometry is built leaves
// the emptied document without a path, so it cannot be saved over the file.
TEST(FileCommands, ALoadThatFailsAfterTheResetLeavesAnEmptyUntitledDocument) {
    TempFolder folder;
    scene_test::SceneText text;
    const std::vector<float> params(200, 1.0f);
    for (int i = 0; i < 50; ++i) text.objects += scene_test::Obj(1, i + 1, {0, 0, 0}, params);
    const std::string path = folder.WriteFile("big.kvr", text.Text());
    constexpr std::size_t RecordBytes = 50 * (80 + 4 * 200);

    LoadedModellerScene scene;
    // A current texture and bot, which the failed load drops with the rest.
    auto texture = std::make_unique<model_test::Recorder>("texture", nullptr, TypeIdTexture);
    scene.document.SetCurrentTexture(texture.get());
    scene.document.TextureList()->AddTexture(std::move(texture));
    scene.document.SetCurrentBot(scene.document.BotList()->Bots().front());
    PrivateHeapSetCeiling(PrivateHeapBytesInUse() + RecordBytes + RecordBytes / 4);
    KVEvent load = FileEvent(EventLoadFile, path);
    const std::int32_t result = scene.Send(load);
    PrivateHeapSetCeiling(0);
    EXPECT_EQ(result, CommandFailed);
    EXPECT_EQ(load.replyCode, ReplyLoadOutOfMemory);
    EXPECT_EQ(load.replyText.rfind("Not enough memory to load file. (", 0), 0u);
    EXPECT_TRUE(scene.document.filePath.empty());
    EXPECT_EQ(scene.document.Objects()->Count(), 0);
    EXPECT_TRUE(scene.document.BotList()->Bots().empty());
    EXPECT_TRUE(scene.document.TextureList()->Textures().empty());
    EXPECT_EQ(scene.document.CurrentTexture(), nullptr);
    EXPECT_EQ(scene.document.CurrentBot(), nullptr);
}

// A scene whose texture names a picture file that the scene does not hold loads, and the
// reply tells of the missing image with its path; a program tells it with the scene and the
// reason.
TEST(FileCommands, ALoadTellsOfATextureImageItCannotFind) {
    TempFolder folder;
    scene_test::SceneText text;
    text.objects = scene_test::Obj(1, 1, {0, 0, 0}, {1.0f}, scene_test::I("ti", 0));
    text.rootElements =
        "<Textures><KV_TEXTURE><Name>Bark</Name><Image><iName>maps/bark.tif</iName></Image>"
        "</KV_TEXTURE></Textures>\r\n";
    const std::string path = folder.WriteFile("bark.kvr", text.Text());
    LoadedModellerScene scene;
    KVEvent load = FileEvent(EventLoadFile, path);
    ASSERT_EQ(scene.Send(load), 0) << load.replyText;
    EXPECT_EQ(load.replyText, std::string(MissingImageMessage) + " (maps/bark.tif)");
    const std::vector<std::string>& notices = scene.Action().loadNotices;
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(
        notices[0].rfind(path + ": the texture image \"maps/bark.tif\" could not be read: ", 0), 0u)
        << notices[0];
    EXPECT_TRUE(scene.Action().loadFailure.empty());
    EXPECT_EQ(scene.document.TextureList()->Textures().size(), 1u);
    EXPECT_EQ(scene.document.filePath, path);
}

// A load keeps the current texture, and the current bot unless it is chained to others.
TEST(FileCommands, ALoadKeepsTheCurrentTextureAndAnUnchainedBot) {
    for (const bool isChained : {false, true}) {
        SCOPED_TRACE(isChained);
        ModellerScene scene;
        QDocumentBase& document = scene.document;
        auto texture = std::make_unique<model_test::Recorder>("texture", nullptr, TypeIdTexture);
        QReferenceObject* const keptTexture = texture.get();
        document.TextureList()->AddTexture(std::move(texture));
        document.SetCurrentTexture(keptTexture);
        auto bot = std::make_unique<QToadObj>(&document);
        QToadObj* const keptBot = bot.get();
        bot->morphHead = isChained ? 1 : 0;
        document.BotList()->AddBot(std::move(bot), true);
        document.SetCurrentBot(keptBot);

        KVEvent load = FileEvent(EventLoadFile, CorpusScene);
        ASSERT_EQ(scene.Send(load), 0) << load.replyText;
        EXPECT_EQ(document.CurrentTexture(), keptTexture);
        const auto& textures = document.TextureList()->Textures();
        EXPECT_NE(std::find(textures.begin(), textures.end(), keptTexture), textures.end());
        // The corpus scene brings two bots of its own.
        if (isChained) {
            EXPECT_EQ(document.CurrentBot(), nullptr);
            EXPECT_EQ(document.BotList()->Bots().size(), 2u);
        } else {
            EXPECT_EQ(document.CurrentBot(), keptBot);
            EXPECT_EQ(document.BotList()->Bots().size(), 3u);
        }
        EXPECT_EQ(document.filePath, CorpusScene);
        EXPECT_EQ(document.fileVersion, 210);
        EXPECT_EQ(document.modified, 0);
    }
}

// The keep-view switch keeps the lights there are (the file's join them) and the secondary
// scene; without it the file's lights replace them.
TEST(FileCommands, TheKeepViewSwitchKeepsTheLights) {
    for (const std::uint8_t keepView : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(keepView));
        LoadedModellerScene scene;
        scene.view.CreateSecondaryScene(true);
        const QRenderView* const overlay = scene.view.OverlayView();
        const QLight* const firstLight = scene.view.viewSettings.lights.At(0);
        const std::int32_t fileLights = scene.view.viewSettings.lights.Count();

        KVEvent load = FileEvent(EventLoadFile, CorpusScene);
        load.switchValue = keepView;
        ASSERT_EQ(scene.Send(load), 0) << load.replyText;
        const QLights& lights = scene.view.viewSettings.lights;
        if (keepView == 1) {
            EXPECT_EQ(lights.Count(), 2 * fileLights);
            EXPECT_EQ(lights.At(0), firstLight);
            EXPECT_EQ(scene.view.OverlayView(), overlay);
        } else {
            EXPECT_EQ(lights.Count(), fileLights);
        }
    }
}

// The template is the view alone with the process settings' template switch on, else the
// scene without bots; neither the modified flag nor the path changes.
TEST(FileCommands, TheTemplateFollowsTheTemplateSwitch) {
    const bool hadSettings = CurrentProcessSettings() != nullptr;
    ProcessSettings& settings = CreateProcessSettings();
    TempFolder folder;
    for (const std::uint8_t templateSwitch : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(templateSwitch));
        settings.templateSwitch = templateSwitch;
        LoadedModellerScene scene;
        scene.document.modified = 1;
        const std::string path = folder.Str() + "/template.kvr";
        KVEvent save = FileEvent(EventUpdateTemplate, path);
        EXPECT_EQ(scene.Send(save), 0) << save.replyText;
        const std::string text = ReadWhole(path);
        EXPECT_EQ(text.find("<Toad "), std::string::npos);
        EXPECT_EQ(text.find("<Obj ") == std::string::npos, templateSwitch == 1);
        EXPECT_EQ(scene.document.modified, 1);
        EXPECT_EQ(scene.document.filePath, CorpusScene);
    }
    settings.templateSwitch = 0;
    if (!hadSettings) DeleteProcessSettings();
}

// A save to a file that cannot be written fails with reply 6, keeps the modified flag and
// still takes the path; the next save to a writable path clears the flag.
TEST(FileCommands, ASaveThatCannotBeWrittenSaysSo) {
    TempFolder folder;
    // A folder without write permission; root writes there all the same, so it gets a file
    // system that takes no new files instead.
    const std::string readOnly = geteuid() == 0 ? "/proc" : folder.MakeFolder("read-only");
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(readOnly.c_str(), 0555), 0);
    }
    LoadedModellerScene scene;
    scene.document.modified = 1;
    const std::string path = readOnly + "/orbelle-scene.kvr";
    KVEvent save = FileEvent(EventSaveAsFile, path);
    EXPECT_EQ(scene.Send(save), CommandFailed);
    EXPECT_EQ(save.replyCode, ReplyFileNotSaved);
    EXPECT_EQ(save.replyText.rfind("Could not save file. File is open or read-only. (" + path, 0),
              0u)
        << save.replyText;
    EXPECT_EQ(scene.document.modified, 1);
    EXPECT_EQ(scene.document.filePath, path);
    EXPECT_FALSE(std::filesystem::exists(path));
    if (geteuid() != 0) chmod(readOnly.c_str(), 0755);

    KVEvent saveAgain = FileEvent(EventSaveAsFile, folder.Str() + "/scene.kvr");
    EXPECT_EQ(scene.Send(saveAgain), 0);
    EXPECT_EQ(scene.document.modified, 0);
}

// A save whose texture image cannot be encoded writes nothing, so it fails as a save that
// cannot be written does, with the writer's own words, and the scene stays modified.
TEST(FileCommands, ASaveThatCannotEncodeATextureFails) {
    TempFolder folder;
    ModellerScene scene;
    ASSERT_EQ(ImportPatternImage(*AddNewTexture(scene.document), 4, 4), TextureImportOk);
    scene.document.modified = 1;
    const std::string path = folder.Str() + "/scene.kvr";
    KVEvent save = FileEvent(EventSaveAsFile, path);
    {
        // Every in-memory stream taken: the texture's image has nowhere to be encoded.
        std::vector<int> slots;
        for (int slot = MemStreamOpen(nullptr, 0, 'w'); slot >= 0;
             slot = MemStreamOpen(nullptr, 0, 'w')) {
            slots.push_back(slot);
        }
        EXPECT_EQ(scene.Send(save), CommandFailed);
        for (const int slot : slots) MemStreamClose(slot);
    }
    EXPECT_EQ(save.replyCode, ReplyFileNotSaved);
    EXPECT_EQ(
        save.replyText.rfind("Could not save file. A texture's image could not be encoded.", 0), 0u)
        << save.replyText;
    EXPECT_EQ(scene.document.modified, 1);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A document command sent from the secondary view works on the main view and its document,
// although the secondary view it came from is made anew on the way.
TEST(FileCommands, ACommandOfTheSecondaryViewWorksOnTheMainDocument) {
    QDocumentBase fresh;
    const std::int32_t defaultLights = QRenderView(&fresh).viewSettings.lights.Count();
    for (const std::int32_t type :
         {EventLoadFile, EventFlushFile, EventNewFile, EventClearScreen}) {
        SCOPED_TRACE(type);
        LoadedModellerScene scene;
        scene.view.CreateSecondaryScene(true);
        ASSERT_NE(scene.view.OverlayView(), nullptr);
        scene.document.Objects()->AddDefaultShape(1);
        KVEvent event = FileEvent(type, type == EventLoadFile ? CorpusScene : std::string());
        event.view = scene.view.OverlayView();
        ASSERT_EQ(scene.Action().HandleEvent(&event), 0) << event.replyText;
        EXPECT_EQ(scene.document.Objects()->Count(), type == EventLoadFile ? 3 : 0);
        // The file's one light, or a new view's lights after the view is reset.
        const bool isViewReset = type == EventFlushFile || type == EventNewFile;
        EXPECT_EQ(scene.view.viewSettings.lights.Count(), isViewReset ? defaultLights : 1);
        EXPECT_EQ(scene.Action().view, &scene.view);
    }
}

}  // namespace
