// The bot commands through the event entry: choosing the current bot (from the list or from a
// bot file), saving it, its gradient picture, resets to the file's parameters and the morph
// chain's copies, with their undo steps.

#include "modeller/bot_commands.h"

#include "bots/sproutling_engine.h"
#include "core/colour.h"
#include "core/matrix4.h"
#include "core/private_heap.h"
#include "core/rotation.h"
#include "geometry/part_record.h"
#include "geometry/primitive_record.h"
#include "geometry/shape_type.h"
#include "heard_broadcasts.h"
#include "imaging/image_file.h"
#include "model/custom_object_set.h"
#include "model/kv_obj_tex_container.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_toad_obj.h"
#include "model/q_toad_obj_list.h"
#include "modeller/tool_state.h"
#include "scenefile/bot_file.h"
#include "scenefile/scene_names.h"
#include "scenefile/scene_test_encoder.h"
#include "support/claimed_tiff.h"
#include "undo_round_trip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace bot_commands_test {

using modeller_test::ExpectUndoRoundTrip;
using modeller_test::HeardBroadcasts;
using modeller_test::ModellerScene;

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Records a bot broadcasts.
class HeardBot final : public QReferenceObject {
public:
    explicit HeardBot(QToadObj& bot) : target(bot) { AddReference(&target, this, 0); }
    ~HeardBot() override { RemoveReference(&target, this, 0); }
    HeardBot(const HeardBot&) = delete;
    HeardBot& operator=(const HeardBot&) = delete;
    void HandleMessage(std::int32_t message, std::int32_t a, QReferenceObject*,
                       QReferenceObject*) override {
        heard.emplace_back(message, a);
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> heard;

private:
    QToadObj& target;
};

// A modeller scene with two bots in its list, "Spinner" and "Crawler", neither current.
class BotCommands : public testing::Test {
protected:
    BotCommands() {
        spinner = AddBot("Spinner", 2.0f);
        crawler = AddBot("Crawler", 5.0f);
        scene.document.ClearUndoHistory();
        scene.document.modified = 0;
    }

    QToadObj* AddBot(const std::string& name, float value) {
        auto owned = std::make_unique<QToadObj>(&scene.document);
        owned->name = name;
        owned->deltaVa[3] = value;
        owned->points = {Vec3{1.0, 2.0, 3.0}};
        QToadObj* bot = owned.get();
        scene.document.BotList()->AddBot(std::move(owned), false);
        return bot;
    }

    std::int32_t Send(std::int32_t type, const std::function<void(KVEvent&)>& fill = {}) {
        KVEvent event;
        event.type = type;
        if (fill) fill(event);
        const std::int32_t result = scene.Send(event);
        replyCode = event.replyCode;
        replyText = event.replyText;
        return result;
    }

    std::int32_t Choose(QToadObj* bot) {
        return Send(EventSelectBot, [&](KVEvent& e) { e.object = bot; });
    }

    std::int32_t ChooseFile(const std::string& path) {
        return Send(EventSelectBot, [&](KVEvent& e) { e.text = path; });
    }

    ModellerScene scene{48, 36};
    TempFolder folder;
    QToadObj* spinner = nullptr;
    QToadObj* crawler = nullptr;
    std::int32_t replyCode = 0;
    std::string replyText;
};

// Choosing a bot: another bot resets the engine's zoom and offsets, the same bot again only
// announces itself, and a bot outside a morph chain brings the bot drawing tool unless it is
// already current.
TEST_F(BotCommands, ChoosingABotResetsTheEngineViewOnlyForAnotherBot) {
    SproutlingEngine& engine = *scene.document.Engine();
    QKVAction& action = scene.Action();

    EXPECT_EQ(Send(EventSelectBot), 0);  // no bot and no file name: nothing
    EXPECT_EQ(scene.document.CurrentBot(), nullptr);

    ASSERT_EQ(Choose(spinner), 0);
    EXPECT_EQ(scene.document.CurrentBot(), spinner);
    EXPECT_EQ(action.tools.PrimaryTool(), 203);

    engine.zoom = 1.5f;
    engine.offset = 40;
    engine.offsetAux = 7;
    {
        HeardBroadcasts heardDocument(scene.document);
        HeardBot heardBot(*spinner);
        const std::int32_t before = action.tools.PrimaryTool();
        ASSERT_EQ(Choose(spinner), 0);
        EXPECT_EQ(heardDocument.heard,
                  (std::vector<std::pair<std::int32_t, std::int32_t>>{{MessageChanged, 8}}));
        EXPECT_EQ(heardBot.heard, (std::vector<std::pair<std::int32_t, std::int32_t>>{{3, 0}}));
        EXPECT_EQ(action.tools.PrimaryTool(), before);
    }
    EXPECT_EQ(engine.zoom, 1.5f);  // the same bot keeps the engine's view

    action.tools.SelectTool(103);
    ASSERT_EQ(Choose(crawler), 0);
    EXPECT_EQ(scene.document.CurrentBot(), crawler);
    EXPECT_EQ(engine.zoom, 1.0f);
    EXPECT_EQ(engine.offset, 0);
    EXPECT_EQ(engine.offsetAux, 0);
    EXPECT_EQ(action.tools.PrimaryTool(), 203);
}

// A bot file whose bot's name is taken comes in under the list's unique form, as the current
// bot; saved again it gives the same bytes; a file that cannot be written fails with code 6.
TEST_F(BotCommands, SaveLoadAndSaveAgainKeepsTheFile) {
    ASSERT_EQ(Choose(spinner), 0);
    const std::string first = folder.Str() + "/Spinner.kvtd";
    ASSERT_EQ(Send(EventSaveToad, [&](KVEvent& e) { e.text = first; }), 0);

    ASSERT_EQ(ChooseFile(first), 0);
    QToadObj* loaded = scene.document.CurrentBot();
    ASSERT_NE(loaded, nullptr);
    EXPECT_NE(loaded, spinner);
    EXPECT_EQ(loaded->GetName(), "Spinner-001");
    EXPECT_EQ(loaded->deltaVa[3], 2.0f);

    // What a bot file loads saves to the same bytes after another load.
    folder.MakeFolder("second");
    folder.MakeFolder("third");
    const std::string second = folder.Str() + "/second/Spinner.kvtd";
    const std::string third = folder.Str() + "/third/Spinner.kvtd";
    ASSERT_EQ(Send(EventSaveToad, [&](KVEvent& e) { e.text = second; }), 0);
    ASSERT_EQ(ChooseFile(second), 0);
    ASSERT_EQ(Send(EventSaveToad, [&](KVEvent& e) { e.text = third; }), 0);
    EXPECT_EQ(FileText(third), FileText(second));
    if (std::system("command -v xmllint >/dev/null 2>&1") == 0) {
        EXPECT_EQ(std::system(("xmllint --noout '" + third + "'").c_str()), 0);
    }

    EXPECT_EQ(Send(EventSaveToad, [&](KVEvent& e) { e.text = folder.Str() + "/none/x.kvtd"; }),
              CommandFailed);
    EXPECT_EQ(replyCode, ReplyFileNotSaved);
    EXPECT_EQ(replyText, "Could not save file. File is open or read-only.");

    // Choosing a listed bot lets the loaded one go.
    ASSERT_EQ(Choose(crawler), 0);
    EXPECT_TRUE(scene.Action().loadedBots.empty());
}

// A gradient from a BMP is kept as a TIFF with the BMP's pixels; a corrupt file replies with
// the image front end's message and keeps the gradient the bot had.
TEST_F(BotCommands, GradientFromAFileIsStoredAsTiff) {
    ASSERT_EQ(Choose(spinner), 0);
    constexpr std::int32_t width = 5;
    constexpr std::int32_t height = 3;
    std::vector<std::uint8_t> argb(width * height * 4);
    for (std::size_t i = 0; i < argb.size(); i += 4) {
        argb[i] = 255;
        argb[i + 1] = static_cast<std::uint8_t>(i * 7);
        argb[i + 2] = static_cast<std::uint8_t>(255 - i);
        argb[i + 3] = static_cast<std::uint8_t>(i * 3 + 1);
    }
    auto* pixels =
        static_cast<std::uint8_t*>(PrivateAlloc(static_cast<std::uint32_t>(argb.size())));
    std::memcpy(pixels, argb.data(), argb.size());
    std::string errorText;
    const std::string bmp = folder.Str() + "/ramp.bmp";
    ASSERT_EQ(SaveImageFile(pixels, width, height, bmp, ImageSaveOptions{}, errorText), 0)
        << errorText;
    PrivateFree(pixels);

    ASSERT_EQ(Send(EventLoadBotGradientFile, [&](KVEvent& e) { e.text = bmp; }), 0);
    ASSERT_NE(spinner->bufferC, nullptr);
    std::int32_t w = 0;
    std::int32_t h = 0;
    std::int32_t samples = 0;
    std::uint8_t* decoded = DecodeTiffFromMemory(spinner->bufferC.get(),
                                                 static_cast<std::int32_t>(spinner->bufferCSize),
                                                 "argb", w, h, samples);
    ASSERT_NE(decoded, nullptr);
    std::int32_t bmpWidth = 0;
    std::int32_t bmpHeight = 0;
    std::int32_t stride = 0;
    bool premultiplied = false;
    std::uint8_t* bmpPixels = nullptr;
    ASSERT_EQ(LoadImageFile("argb", bmpWidth, bmpPixels, bmp, nullptr, 0, premultiplied, bmpHeight,
                            stride, errorText),
              0);
    ASSERT_EQ(w, bmpWidth);
    ASSERT_EQ(h, bmpHeight);
    for (std::size_t i = 0; i < argb.size(); i += 4) {
        EXPECT_EQ(std::memcmp(decoded + i + 1, bmpPixels + i + 1, 3), 0) << "pixel " << i / 4;
    }
    PrivateFree(bmpPixels);
    PrivateFree(decoded);
    EXPECT_EQ(spinner->regenLevel, 2);
    EXPECT_EQ(scene.document.modified, 1);

    const std::vector<std::uint8_t> kept(spinner->bufferC.get(),
                                         spinner->bufferC.get() + spinner->bufferCSize);
    const std::string corrupt = folder.WriteFile("corrupt.bmp", "BM not really a bitmap");
    EXPECT_EQ(Send(EventLoadBotGradientFile, [&](KVEvent& e) { e.text = corrupt; }), CommandFailed);
    EXPECT_EQ(replyCode, 1);
    EXPECT_FALSE(replyText.empty());
    ASSERT_EQ(spinner->bufferCSize, kept.size());
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), spinner->bufferC.get()));
}

// A gradient file whose header claims more than a strip of 4096 a side is refused before its
// pixels are made: the reply names the file and the reason, and the bot keeps its gradient.
// The heap's ceiling keeps a decode that was not refused from costing the claimed pixels.
TEST_F(BotCommands, GradientFileClaimingMoreThanAStripIsRefusedFromItsHeader) {
    ASSERT_EQ(Choose(spinner), 0);
    spinner->bufferC = PrivateAllocBlock<std::uint8_t>(3);
    std::fill_n(spinner->bufferC.get(), 3, std::uint8_t{7});
    spinner->bufferCSize = 3;
    const std::vector<std::uint8_t> fax = FaxClaim(20852480, 7);
    const std::string claim = folder.WriteFile("claim.tif", std::string(fax.begin(), fax.end()));
    std::vector<std::uint8_t> row(4097 * 4, 0x80);
    std::uint8_t* pixels = row.data();
    std::string errorText;
    const std::string wide = folder.Str() + "/wide.tif";
    ASSERT_EQ(SaveImageFile(pixels, 4097, 1, wide, ImageSaveOptions{}, errorText), 0) << errorText;
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {claim, "its 20852480 x 7 pixels are more than the 4096 a side a gradient may have"},
        {wide, "its 4097 x 1 pixels are more than the 4096 a side a gradient may have"},
    };
    const std::size_t ceiling = PrivateHeapCeiling();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        PrivateHeapSetCeiling(PrivateHeapBytesInUse() + (std::size_t{64} << 20));
        EXPECT_EQ(Send(EventLoadBotGradientFile, [&](KVEvent& e) { e.text = c.path; }),
                  CommandFailed);
        PrivateHeapSetCeiling(ceiling);
        EXPECT_EQ(replyCode, 1);
        EXPECT_EQ(replyText,
                  "The picture cannot be the bot's gradient (" + c.path + ": " + c.reason + ")");
        ASSERT_EQ(spinner->bufferCSize, 3u);
        EXPECT_EQ(spinner->bufferC.get()[2], 7);
    }
}

// A bot whose stored gradient picture claims more than a gradient may have is chosen all the
// same, from the list or from its file, and the reply says why it has no colours; a bot
// without a picture is chosen without a word.
TEST_F(BotCommands, ABotWhoseGradientIsRefusedIsChosenWithTheReason) {
    const std::vector<std::uint8_t> fax = FaxClaim(20852480, 7);
    crawler->bufferC = PrivateAllocBlock<std::uint8_t>(static_cast<std::uint32_t>(fax.size()));
    std::copy(fax.begin(), fax.end(), crawler->bufferC.get());
    crawler->bufferCSize = static_cast<std::uint32_t>(fax.size());
    ASSERT_EQ(Choose(crawler), 0);
    const std::string file = folder.Str() + "/Crawler.kvtd";
    ASSERT_EQ(Send(EventSaveToad, [&](KVEvent& e) { e.text = file; }), 0);
    const std::string reason =
        "its 20852480 x 7 pixels are more than the 4096 a side a gradient may have";
    struct Case {
        const char* name;
        QToadObj* before;  // current before the choice, so that the choice is a new one
        std::function<std::int32_t()> choose;
        std::string text;
    };
    const Case cases[] = {
        {"no picture", crawler, [&] { return Choose(spinner); }, ""},
        {"listed", spinner, [&] { return Choose(crawler); },
         "The picture cannot be the bot's gradient (bot \"Crawler\": " + reason + ")"},
        {"file", spinner, [&] { return ChooseFile(file); },
         "The picture cannot be the bot's gradient (" + file + ": " + reason + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Choose(c.before), 0);
        EXPECT_EQ(c.choose(), 0);
        EXPECT_NE(scene.document.CurrentBot(), nullptr);
        EXPECT_EQ(replyCode, 0);
        EXPECT_EQ(replyText, c.text);
    }
}

// A gradient handed over in memory becomes the bot's; its size is the block's.
TEST_F(BotCommands, GradientFromMemoryIsTakenOver) {
    ASSERT_EQ(Choose(spinner), 0);
    EXPECT_EQ(Send(EventLoadBotGradientFromMemTif), 0);  // no block: nothing
    EXPECT_EQ(spinner->bufferC, nullptr);
    ASSERT_EQ(Send(EventLoadBotGradientFromMemTif,
                   [](KVEvent& e) {
                       e.gradientBytes = PrivateAllocBlock<std::uint8_t>(12);
                       e.gradientByteCount = 12;
                   }),
              0);
    ASSERT_NE(spinner->bufferC, nullptr);
    EXPECT_EQ(spinner->bufferCSize, 12u);
}

// A reset to the file's parameters keeps the seed points and is one undo step; a selector
// outside 1..3 changes nothing.
TEST_F(BotCommands, ResetRestoresTheLoadedParametersAndKeepsSeeds) {
    ASSERT_EQ(Choose(spinner), 0);
    spinner->companion = std::make_unique<QToadObj>();
    QToadObj::CopyMasked(*spinner->companion, *spinner, BotCopyAll);
    spinner->deltaVa[3] = 9.0f;
    spinner->morphSteps = 11;
    spinner->points = {Vec3{4.0, 5.0, 6.0}, Vec3{7.0, 8.0, 9.0}};
    const std::vector<Vec3> seeds = spinner->points;
    scene.document.ClearUndoHistory();

    EXPECT_EQ(Send(EventResetToadBot, [](KVEvent& e) { e.index = 4; }), CommandFailed);
    EXPECT_EQ(replyCode, ReplyBadResetSelector);
    EXPECT_EQ(spinner->deltaVa[3], 9.0f);

    ASSERT_EQ(Send(EventResetToadBot, [](KVEvent& e) { e.index = 1; }), 0);
    EXPECT_EQ(spinner->deltaVa[3], 2.0f);
    EXPECT_EQ(spinner->morphSteps, 11);  // group 1 only
    EXPECT_EQ(spinner->points.size(), seeds.size());
    EXPECT_TRUE(std::equal(
        seeds.begin(), seeds.end(), spinner->points.begin(),
        [](const Vec3& a, const Vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }));
    ASSERT_FALSE(scene.document.OperationNames().empty());
    EXPECT_EQ(scene.document.OperationNames().front(), "Reset Bot Geometry Parameters to Defaults");

    ASSERT_EQ(Send(EventResetToadBot, [](KVEvent& e) { e.index = 2; }), 0);
    EXPECT_EQ(spinner->morphSteps, 4);  // the morph group as loaded
    EXPECT_EQ(scene.document.OperationNames().front(), "Reset Bot Morph Parameters to Defaults");
}

// The reset passes the save, undo, redo round trip byte for byte.
TEST_F(BotCommands, ResetPassesTheUndoRoundTrip) {
    ASSERT_EQ(Choose(spinner), 0);
    spinner->companion = std::make_unique<QToadObj>();
    QToadObj::CopyMasked(*spinner->companion, *spinner, BotCopyAll);
    spinner->deltaVa[3] = 9.0f;
    spinner->CommitSnapshot();
    scene.document.ClearUndoHistory();
    ExpectUndoRoundTrip(
        scene, [&] { ASSERT_EQ(Send(EventResetToadBot, [](KVEvent& e) { e.index = 3; }), 0); });
}

// The morph copies: a chain that holds only the current bot records nothing; a chain of two
// copies the objects into the other and records one step naming it.
TEST_F(BotCommands, MorphCopiesRecordAStepOnlyWhenABotChanged) {
    ASSERT_EQ(Choose(spinner), 0);
    spinner->selected = 1;
    EXPECT_EQ(Send(EventCopyABObjectsToMorph), 0);
    EXPECT_TRUE(scene.document.OperationNames().empty());

    spinner->morphHead = 1;
    spinner->morphNext = crawler;
    crawler->morphPrev = spinner;
    const std::size_t before = scene.document.OperationNames().size();
    EXPECT_EQ(Send(EventCopyABObjectsToMorph), 0);
    ASSERT_EQ(scene.document.OperationNames().size(), before + 1);
    EXPECT_EQ(scene.document.OperationNames().front(),
              "Copy Selected Bot's AB objects to all morph bots");
    EXPECT_EQ(crawler->regenLevel, 1);  // kind 0 grows from objects A and B
    spinner->morphNext = nullptr;
    crawler->morphPrev = nullptr;
    spinner->morphHead = 0;
}

// The edits of the user objects and of the morph chain's copies pass the save, undo, redo
// round trip byte for byte.
TEST_F(BotCommands, ObjectEditsPassTheUndoRoundTrip) {
    QMorvanObject* ball =
        scene.document.Objects()->AddShapeType1(0.5, ColourFromBytes(200, 10, 10), Vec3{});
    QMorvanObject* other =
        scene.document.Objects()->AddShapeType1(0.8, ColourFromBytes(10, 10, 200), Vec3{});
    spinner->selected = 1;
    spinner->morphHead = 1;
    spinner->morphNext = crawler;
    crawler->morphPrev = spinner;
    crawler->kind = 1;
    ASSERT_EQ(Choose(spinner),
              0);  // a morph bot: the view takes its view state  // grows from a strip of objects
    for (const std::int32_t type :
         {EventCopyBotObjAToB, EventCopyBotObjBToA, EventBotStripTransform,
          EventCopyABObjectsToMorph, EventCopyStripObjectsToMorph}) {
        SCOPED_TRACE(type);
        spinner->SetCustomPrimitives(ClonePrimitive(ball->GetPartRecord(), false, 1.0),
                                     ClonePrimitive(other->GetPartRecord(), false, 1.0));
        spinner->texContainers = std::make_unique<KVObjTexContainerList>();
        spinner->texContainers->AddContainerForObject(*ball);
        crawler->SetCustomPrimitives(ClonePrimitive(other->GetPartRecord(), false, 1.0),
                                     ClonePrimitive(other->GetPartRecord(), false, 1.0));
        crawler->texContainers.reset();
        scene.document.ClearUndoHistory();
        spinner->CommitSnapshot();  // what undo goes back to
        crawler->CommitSnapshot();
        ExpectUndoRoundTrip(scene, [&] {
            KVEvent event;
            event.type = type;
            event.transform = MakeTranslation(0.5, 0.0, 0.0);
            ASSERT_EQ(scene.Send(event), 0);
        });
    }
    spinner->morphNext = nullptr;
    crawler->morphPrev = nullptr;
    spinner->morphHead = 0;
}

// The custom-object set of the scene, with a render view of its own, holding what the bot's
// user objects A and B are made from.
struct ObjectSetView {
    explicit ObjectSetView(QDocumentBase& document) {
        document.SetCustomObjects(
            std::make_unique<CustomObjectSet>(std::make_unique<QDocumentBase>()));
        set = document.CustomObjects();
        view = std::make_unique<QRenderView>(set->Document());
        view->InitViewBuffers(32 * 4, pixels.data(), 32, 24, true);
        set->view = view.get();
    }
    ~ObjectSetView() { set->view = nullptr; }
    ObjectSetView(const ObjectSetView&) = delete;
    ObjectSetView& operator=(const ObjectSetView&) = delete;

    QMorvanObject* Object(std::int32_t i) const { return set->Document()->Objects()->At(i); }

    CustomObjectSet* set = nullptr;
    std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(32 * 24, 0u);
    std::unique_ptr<QRenderView> view;
};

bool IsZero(const Vec3& v) { return v.x == 0.0 && v.y == 0.0 && v.z == 0.0; }

// The object rotation reset: the set's current object goes back to no turn at the origin, the
// current bot's object A follows it, and the edit is one undo step that passes the save, undo,
// redo round trip byte for byte; object B is left as it was.
TEST_F(BotCommands, ObjectRotationResetPassesTheUndoRoundTrip) {
    ObjectSetView objects(scene.document);
    // A bot registered on the set, with a turned and moved object A and a plain object B.
    QToadObj* sculptor = AddBot("Sculptor", 3.0f);
    QMorvanObjects& made = *objects.set->Document()->Objects();
    QMorvanObject* a = made.AddShapeType1(0.4, ColourFromBytes(200, 120, 40), Vec3{0.3, -0.2, 0.5});
    a->SetRotation(RotationFromEulerXYZ(0.4, -0.7, 1.1));
    QMorvanObject* b = made.AddShapeType1(0.6, ColourFromBytes(40, 120, 200), Vec3{-0.5, 0.1, 0.0});
    b->SetRotation(RotationFromEulerXYZ(0.2, 0.0, -0.3));
    sculptor->SetCustomPrimitives(ClonePrimitive(a->GetPartRecord(), false, 1.0),
                                  ClonePrimitive(b->GetPartRecord(), false, 1.0));
    SetCurrentDocument(&scene.document);
    ASSERT_EQ(Choose(sculptor), 0);  // the set is made anew from the bot's objects
    ASSERT_EQ(objects.set->ObjectCount(), 2);
    ASSERT_EQ(sculptor->customSource0, objects.Object(0));
    const Vec3 turnB = PartRecordRotation(objects.Object(1)->GetPartRecord());
    const Vec3 placeB = PartRecordPosition(objects.Object(1)->GetPartRecord());
    ASSERT_FALSE(IsZero(PartRecordRotation(sculptor->customPrim0.get())));
    objects.set->selectedIndex = 0;
    sculptor->CommitSnapshot();  // what undo goes back to
    scene.document.ClearUndoHistory();
    scene.document.modified = 0;

    ExpectUndoRoundTrip(scene, [&] { ASSERT_EQ(Send(EventResetBotObjRotation), 0); });
    EXPECT_EQ(scene.document.modified, 1);
    ASSERT_EQ(scene.document.OperationNames().size(), 1u);
    EXPECT_EQ(scene.document.OperationNames().front(), "Rotate Bot Object(s)");
    for (const std::uint8_t* record :
         {objects.Object(0)->GetPartRecord(), sculptor->customPrim0.get()}) {
        EXPECT_TRUE(IsZero(PartRecordRotation(record)));
        EXPECT_TRUE(IsZero(PartRecordPosition(record)));
    }
    const Vec3 turnedB = PartRecordRotation(objects.Object(1)->GetPartRecord());
    EXPECT_TRUE(turnedB.x == turnB.x && turnedB.y == turnB.y && turnedB.z == turnB.z);
    const Vec3 placedB = PartRecordPosition(objects.Object(1)->GetPartRecord());
    EXPECT_TRUE(placedB.x == placeB.x && placedB.y == placeB.y && placedB.z == placeB.z);

    // A bot that does not record its edits gets the reset without an undo step.
    sculptor->bt[0] = 1.0f;
    scene.document.ClearUndoHistory();
    objects.Object(0)->SetRotation(RotationFromEulerXYZ(0.0, 0.5, 0.0));
    objects.set->selectedIndex = 7;  // past the last object: the last one
    ASSERT_EQ(Send(EventResetBotObjRotation), 0);
    EXPECT_TRUE(scene.document.OperationNames().empty());
    EXPECT_TRUE(IsZero(PartRecordRotation(objects.Object(1)->GetPartRecord())));
    EXPECT_FALSE(IsZero(PartRecordRotation(objects.Object(0)->GetPartRecord())));
}

// The user-object switch reaches the engine; off, the user objects are left alone.
TEST_F(BotCommands, UserObjectSwitchReachesTheEngine) {
    EXPECT_EQ(Send(EventToggleUserBotObj, [](KVEvent& e) { e.switchValue = 0; }), 0);
    EXPECT_EQ(scene.document.userBotObjects, 0);
    EXPECT_EQ(scene.document.Engine()->useUserParts, 0);
    EXPECT_EQ(Send(EventToggleUserBotObj, [](KVEvent& e) { e.switchValue = 1; }), 0);
    EXPECT_EQ(scene.document.userBotObjects, 1);
    EXPECT_EQ(scene.document.Engine()->useUserParts, 1);
}

// Choosing the bot's objects selects exactly the objects the bot generated, announces the
// selection, and leaves the bot drawing tool for the selection tool.
TEST_F(BotCommands, SelectBotObjectsSelectsTheBotsObjects) {
    QMorvanObjects& objects = *scene.document.Objects();
    const Colour grey = ColourFromBytes(128, 128, 128);
    QMorvanObject* plain = objects.AddShapeType1(0.2, grey, Vec3{-0.5, 0.0, 0.0});
    QMorvanObject* first = objects.AddShapeType1(0.2, grey, Vec3{0.0, 0.0, 0.0});
    QMorvanObject* other = objects.AddShapeType1(0.2, grey, Vec3{0.3, 0.0, 0.0});
    QMorvanObject* second = objects.AddShapeType1(0.2, grey, Vec3{0.5, 0.0, 0.0});
    first->SetOwnerBot(spinner);
    second->SetOwnerBot(spinner);
    other->SetOwnerBot(crawler);
    plain->SetSelected(true);
    scene.view.RedrawAll(false);
    scene.Action().tools.SelectTool(ToolBotDraw);
    HeardBroadcasts heard(scene.document);
    EXPECT_EQ(Send(EventSelectBotObjects,
                   [&](KVEvent& e) {
                       e.object = spinner;
                       e.switchValue = 0;
                   }),
              0);
    EXPECT_FALSE(plain->IsSelected());
    EXPECT_TRUE(first->IsSelected());
    EXPECT_TRUE(second->IsSelected());
    EXPECT_FALSE(other->IsSelected());
    const std::span<const std::int32_t> ids = objects.SelectionIds().Ids();
    EXPECT_EQ(std::vector<std::int32_t>(ids.begin(), ids.end()),
              (std::vector<std::int32_t>{first->Index(), second->Index()}));
    EXPECT_TRUE(heard.HeardChange(2));
    EXPECT_EQ(scene.Action().tools.PrimaryTool(), ToolSelect);
}

// The view's state goes into the selected morph bot: the capture switch is on while the
// document announces the camera, lights and colours, and back as it was afterwards.
TEST_F(BotCommands, UpdateMorphBotFromSceneCapturesTheViewWhileItAnnounces) {
    class CaptureLog final : public QReferenceObject {
    public:
        explicit CaptureLog(QDocumentBase& watched) : document(watched) {
            AddReference(&document, this, 0);
        }
        ~CaptureLog() override { RemoveReference(&document, this, 0); }
        CaptureLog(const CaptureLog&) = delete;
        CaptureLog& operator=(const CaptureLog&) = delete;
        void HandleMessage(std::int32_t message, std::int32_t a, QReferenceObject*,
                           QReferenceObject*) override {
            if (message == MessageChanged) heard.emplace_back(a, document.captureViewIntoBot);
        }
        std::vector<std::pair<std::int32_t, std::uint8_t>> heard;

    private:
        QDocumentBase& document;
    };
    CaptureLog log(scene.document);
    EXPECT_EQ(Send(EventUpdateSelectedMorphBotFromScene), 0);
    EXPECT_EQ(log.heard,
              (std::vector<std::pair<std::int32_t, std::uint8_t>>{{4, 1}, {11, 1}, {7, 1}}));
    EXPECT_EQ(scene.document.captureViewIntoBot, 0);
    EXPECT_EQ(scene.document.modified, 1);
    EXPECT_TRUE(scene.document.OperationNames().empty());
}

// The user objects come from an object file into the custom-object set; a file that does not
// read leaves the set as it was.
TEST_F(BotCommands, SelectUserBotObjReadsTheObjectFileIntoTheCustomSet) {
    scene.document.SetCustomObjects(
        std::make_unique<CustomObjectSet>(std::make_unique<QDocumentBase>()));
    CustomObjectSet& set = *scene.document.CustomObjects();
    const std::string path = folder.Str() + "/sphere.kvr";
    {
        std::ofstream out(path, std::ios::binary);
        out << SceneXmlDeclaration << "<KVXMLFile><KVR version=\"3\">"
            << scene_test::Obj(1, 1, {5.0f, 5.0f, 5.0f}, {2.5f}) << "</KVR></KVXMLFile>";
    }
    EXPECT_EQ(Send(EventSelectUserBotObj, [&](KVEvent& e) { e.text = path; }), 0);
    ASSERT_EQ(set.ObjectCount(), 2);
    const std::uint8_t* record = set.GetObjectClamped(0)->GetPartRecord();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(PartRecordShapeType(record), ShapeType::Sphere);
    EXPECT_EQ(set.Document()->filePath, path);

    EXPECT_EQ(Send(EventSelectUserBotObj, [&](KVEvent& e) { e.text = folder.Str() + "/none.kvr"; }),
              0);
    EXPECT_EQ(set.ObjectCount(), 2);
    EXPECT_EQ(set.Document()->filePath, path);
}

// An object file of a sphere and a box (shape types 1 and 2), at folder/name.
std::string WriteTwoObjectFile(const TempFolder& folder, const std::string& name) {
    const std::string path = folder.Str() + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out << SceneXmlDeclaration << "<KVXMLFile><KVR version=\"3\">"
        << scene_test::Obj(1, 1, {5.0f, 5.0f, 5.0f}, {2.5f})
        << scene_test::Obj(2, 1, {0.0f, 0.0f, 0.0f}, {1.5f, 3.0f}) << "</KVR></KVXMLFile>";
    return path;
}

std::int32_t ShapeTypeOfRecord(const std::uint8_t* record) {
    return record != nullptr ? static_cast<std::int32_t>(PartRecordShapeType(record)) : -1;
}

// A modeller's document has its own custom-object set (type 15), whose document has none. The
// user objects chosen from a file fill it: the current bot takes its two primitives from the
// set's first two objects and waits for a full regeneration, and the engine's user objects A
// and B are copies of those objects.
TEST_F(BotCommands, SelectUserBotObjFillsTheDocumentsOwnSetAndTheEngine) {
    CustomObjectSet* set = scene.document.CustomObjects();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->TypeId(), TypeIdCustomObjectSet);
    ASSERT_NE(set->Document(), nullptr);
    EXPECT_EQ(set->Document()->CustomObjects(), nullptr);

    ASSERT_EQ(Choose(spinner), 0);
    spinner->LoadIntoEngine();
    spinner->regenLevel = 0;
    const std::string path = WriteTwoObjectFile(folder, "two.kvr");
    ASSERT_EQ(Send(EventSelectUserBotObj, [&](KVEvent& e) { e.text = path; }), 0);
    ASSERT_EQ(set->ObjectCount(), 2);
    EXPECT_EQ(ShapeTypeOfRecord(set->GetObjectClamped(0)->GetPartRecord()), 1);
    EXPECT_EQ(ShapeTypeOfRecord(set->GetObjectClamped(1)->GetPartRecord()), 2);
    EXPECT_EQ(ShapeTypeOfRecord(spinner->customPrim0.get()), 1);
    EXPECT_EQ(ShapeTypeOfRecord(spinner->customPrim1.get()), 2);
    EXPECT_EQ(spinner->regenLevel, 2);
    const SproutlingEngine& engine = *scene.document.Engine();
    EXPECT_EQ(ShapeTypeOfRecord(engine.stateRecordA.get()), 1);
    EXPECT_EQ(ShapeTypeOfRecord(engine.stateRecordB.get()), 2);
}

// Undo and redo of the current bot bring its custom objects back into the set: the copy of
// object A over B is one step; undoing it gives the set the sphere and the box again, redoing
// it two spheres.
TEST_F(BotCommands, UndoAndRedoOfTheCurrentBotRestoreItsCustomObjects) {
    CustomObjectSet& set = *scene.document.CustomObjects();
    ASSERT_EQ(Choose(spinner), 0);
    const std::string path = WriteTwoObjectFile(folder, "two.kvr");
    ASSERT_EQ(Send(EventSelectUserBotObj, [&](KVEvent& e) { e.text = path; }), 0);
    spinner->CommitSnapshot();
    scene.document.ClearUndoHistory();
    spinner->ClearHistory();
    spinner->PushSnapshot(BotChangeMask);

    ASSERT_EQ(Send(EventCopyBotObjAToB), 0);
    ASSERT_EQ(scene.document.OperationNames().front(), "Change Bot Object(s)");
    const auto setTypes = [&set] {
        std::vector<std::int32_t> types;
        for (std::int32_t i = 0; i < set.ObjectCount(); ++i) {
            types.push_back(ShapeTypeOfRecord(set.GetObjectClamped(i)->GetPartRecord()));
        }
        return types;
    };
    EXPECT_EQ(setTypes(), (std::vector<std::int32_t>{1, 1}));
    ASSERT_TRUE(scene.document.Undo());
    EXPECT_EQ(ShapeTypeOfRecord(spinner->customPrim1.get()), 2);
    EXPECT_EQ(setTypes(), (std::vector<std::int32_t>{1, 2}));
    ASSERT_TRUE(scene.document.Redo());
    EXPECT_EQ(ShapeTypeOfRecord(spinner->customPrim1.get()), 1);
    EXPECT_EQ(setTypes(), (std::vector<std::int32_t>{1, 1}));
}

}  // namespace bot_commands_test
