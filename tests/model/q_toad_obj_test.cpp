/*
 * Tests QToadObj, a bot that may belong to a document. The tests cover its defaults and copy
 * constructor, and the field groups CopyMasked copies by mask. They also cover how CopyMasked
 * picks view state from the view, from the source, or not at all, and parameter comparison. The
 * bounded snapshot history with undo and redo is tested, as are the messages through which the bot
 * follows the view, its lights, shared chain settings, textures and custom objects. So are
 * morph-chain unlinking and the transfer of parameters into and out of the document's
 * SproutlingEngine, including gradient pictures refused for their size. Most tests need a current
 * document through CurrentDocumentScope.
 */
#include "model/q_toad_obj.h"

#include "bots/sproutling_engine.h"
#include "core/byte_order.h"
#include "core/private_heap.h"
#include "geometry/part_record.h"
#include "imaging/image_file.h"
#include "model/custom_object_set.h"
#include "model/kv_obj_tex_container.h"
#include "model/q_document_base.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_toad_obj_list.h"
#include "model/view_settings.h"
#include "model_test_objects.h"
#include "modeller/q_kv_action.h"
#include "scripted_view.h"
#include "support/claimed_tiff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using model_test::CurrentDocumentScope;
using model_test::Recorder;
using model_test::ScriptedView;

// Gives the bot to the document's list with a unique name; the list owns it from then on.
QToadObj* AddDocumentBot(QDocumentBase& document, const char* name) {
    auto owned = std::make_unique<QToadObj>(&document);
    QToadObj* bot = owned.get();
    bot->name = name;
    document.BotList()->AddBot(std::move(owned), true);
    return bot;
}

// Makes head a chain head and links the pair both ways; longer chains are linked by hand in the
// tests.
void LinkMorphPair(QToadObj& head, QToadObj& next) {
    head.morphHead = 1;
    head.morphNext = &next;
    next.morphPrev = &head;
}

// Copies the bytes into a fresh private-heap block of exactly their count.
PrivateBlockPtr<std::uint8_t> BlockOfBytes(std::initializer_list<std::uint8_t> bytes) {
    auto block = PrivateAllocBlock<std::uint8_t>(static_cast<std::uint32_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), block.get());
    return block;
}

TEST(QToadObj, NewBotsDefaults) {
    const QToadObj plain;
    // A default-constructed bot is TypeIdPlain, while one given a document pointer, even a null
    // one, is TypeIdBot with the full change mask and a companion.
    EXPECT_EQ(plain.TypeId(), TypeIdPlain);
    EXPECT_EQ(plain.settingA, 6);
    EXPECT_TRUE(IsIdentity(plain.matrix));
    EXPECT_NE(plain.texContainers, nullptr);
    EXPECT_EQ(plain.companion, nullptr);

    const QToadObj loose(nullptr);
    EXPECT_EQ(loose.TypeId(), TypeIdBot);
    EXPECT_EQ(loose.changeMask, BotChangeMask);
    EXPECT_TRUE(loose.History().empty());
    ASSERT_NE(loose.companion, nullptr);

    CurrentDocumentScope document;
    QToadObj* bot = AddDocumentBot(*document, "Bot");
    // A bot built with a document starts with one snapshot carrying the full change mask, unlike
    // the loose one, whose history is empty.
    EXPECT_EQ(bot->History().size(), 1u);
    EXPECT_EQ(bot->History().front()->changeMask, BotChangeMask);
    EXPECT_FLOAT_EQ(bot->morphDuration, 100.0f / 30.0f);
    EXPECT_EQ(bot->morphValues[7], 2.0f);

    // The copy shares the document without joining its list, and keeps one snapshot.
    bot->bt[3] = 4.0f;
    QToadObj copy(*bot);
    EXPECT_EQ(copy.ownerDoc, bot->ownerDoc);
    EXPECT_EQ(copy.name, "Bot");
    EXPECT_EQ(copy.bt[3], 4.0f);
    EXPECT_EQ(copy.History().size(), 1u);
    EXPECT_FALSE(document->BotList()->Contains(&copy));
}

TEST(QToadObj, CopyMaskedGroups) {
    CurrentDocumentScope document;
    Recorder texture("texture", nullptr, TypeIdTexture);
    QToadObj src(nullptr);
    // Each field gets a value unlike its default, so the test can see in dst whether each group
    // was copied.
    src.changeMask = 5;
    src.objSource = 2;
    src.settingC = 33;
    src.settingD = 4;
    src.morphMode = 7;
    src.kind = 3;
    src.kindFlag = 1;
    src.bt[5] = 1.5f;
    src.freqVb[21] = -2.0f;
    src.kvfValues[26] = 9.0f;
    src.sliderBlock.names[6][0] = 'S';
    src.matrix = MakeTranslation(1.0, 2.0, 3.0);
    src.bufferA = BlockOfBytes({1, 2, 3});
    src.bufferASize = 3;
    src.bufferC = BlockOfBytes({9});
    src.bufferCSize = 1;
    src.texture = &texture;
    // src registers on the texture with id 1, and the test expects CopyMasked to repeat that
    // registration for dst.
    QReferenceObject::AddReference(&texture, &src, 1);

    struct Case {
        std::uint32_t mask;
        bool parameters;
        bool morph;
        bool matrix;
    };
    // Each case states which groups its mask should carry: none, then parameters, morph and matrix
    // each alone, then all of them through BotChangeMask.
    for (const Case c :
         {Case{0, false, false, false}, Case{BotCopyParameters, true, false, false},
          Case{BotCopyMorph, false, true, false}, Case{BotCopyMatrix, false, false, true},
          Case{BotChangeMask, true, true, true}}) {
        SCOPED_TRACE(c.mask);
        QToadObj dst(nullptr);
        QToadObj::CopyMasked(dst, src, c.mask);
        // Copied whatever the mask.
        EXPECT_EQ(dst.changeMask, 5u);
        EXPECT_EQ(dst.objSource, 2);
        EXPECT_EQ(dst.settingC, 33);
        EXPECT_EQ(dst.settingD, 4);
        ASSERT_NE(dst.bufferA, nullptr);
        // bufferA is copied into a block of its own, not shared with src.
        EXPECT_NE(dst.bufferA.get(), src.bufferA.get());
        EXPECT_EQ(dst.bufferASize, 3u);
        EXPECT_EQ(dst.bufferA.get()[2], 3);
        EXPECT_EQ(dst.bufferB, nullptr);
        EXPECT_EQ(dst.bufferC.get()[0], 9);
        EXPECT_EQ(dst.texture, &texture);
        EXPECT_TRUE(dst.IsRegisteredOn(&texture, 1));
        // By the mask.
        EXPECT_EQ(dst.kind == 3, c.parameters);
        EXPECT_EQ(dst.kindFlag == 1, c.parameters);
        EXPECT_EQ(dst.bt[5] == 1.5f, c.parameters);
        EXPECT_EQ(dst.freqVb[21] == -2.0f, c.parameters);
        EXPECT_EQ(dst.kvfValues[26] == 9.0f, c.parameters);
        EXPECT_EQ(dst.sliderBlock.names[6][0] == 'S', c.parameters);
        EXPECT_EQ(dst.morphMode == 7, c.morph);
        // m[3] is where the test finds the translation's 1.0, so it shows whether the matrix came
        // across.
        EXPECT_EQ(dst.matrix.m[3] == 1.0, c.matrix);
    }
    QReferenceObject::RemoveReference(&texture, &src, 1);
    src.texture = nullptr;
}

TEST(QToadObj, CopyMaskedTakesCustomPrimitivesAsClones) {
    QToadObj src(nullptr);
    // An 88-byte part record of shape type 3 in src, while dst holds an 80-byte customPrim1 that
    // src lacks.
    src.customPrim0 = PrivateAllocBlock<std::uint8_t>(88);
    StoreI32LE(src.customPrim0.get() + PartRecordShapeTypeOffset, 3);
    StoreI32LE(src.customPrim0.get() + 36, 2);
    QToadObj dst(nullptr);
    dst.customPrim1 = PrivateAllocBlock<std::uint8_t>(80);
    // With parameters copied, customPrim0 arrives as a clone in its own block, and dst's
    // customPrim1 is dropped to match src's null one.
    QToadObj::CopyMasked(dst, src, BotCopyParameters);
    ASSERT_NE(dst.customPrim0, nullptr);
    EXPECT_NE(dst.customPrim0.get(), src.customPrim0.get());
    EXPECT_EQ(LoadI32LE(dst.customPrim0.get() + PartRecordShapeTypeOffset), 3);
    EXPECT_EQ(dst.customPrim1, nullptr);
}

// The view state a bot carries, as one value to compare.
struct BotViewValues {
    double fov;
    float fogValueA;
    float skyValue;
    std::uint32_t zenith;
    std::int32_t lightCount;
    bool operator==(const BotViewValues&) const = default;
};

// The zenith colour is compared as 24-bit RGB, masking off any higher bits ColourToRgb24 returns.
BotViewValues BotViewValuesOf(const QToadObj& bot) {
    return BotViewValues{bot.camera.fov, bot.fogValueA, bot.skyValue,
                         ColourToRgb24(bot.viewColours[BotColourZenith]) & 0xFFFFFFu,
                         bot.lights.Count()};
}

class BotViewStateTest : public testing::Test {
protected:
    // The view gets settings unlike both the source's and a new bot's, so each result shows where
    // its values came from.
    BotViewStateTest() {
        view.viewSettings.camera.fov = 0.75;
        view.viewSettings.nearDepth = 12.0;
        view.viewSettings.viewAngle = 0.25f;
        // The bot takes the view's sky, not the outline colour in the slot of its own number.
        view.viewSettings.colours[ViewColourZenith] = ColourFromBytes(40, 50, 60);
        view.viewSettings.colours[ViewColourShadedLine] = ColourFromBytes(90, 90, 90);
        // Two view lights against the source's one let the light count tell the origins apart.
        view.viewSettings.lights.AddLight(std::make_unique<QLight>(&view));
        view.viewSettings.lights.AddLight(std::make_unique<QLight>(&view));
        source.camera.fov = 0.5;
        source.fogValueA = 3.0f;
        source.skyValue = 0.125f;
        source.viewColours[BotColourZenith] = ColourFromBytes(1, 2, 3);
        source.lights.AddLight(std::make_unique<QLight>());
    }

    CurrentDocumentScope document;
    ScriptedView view{document.document.get()};
    QToadObj source{document.document.get()};
    // The view's own settings as a bot holds them: fov 0.75, fogValueA from nearDepth 12, skyValue
    // from viewAngle 0.25, zenith bytes 40, 50, 60 packed as 0x28323C, and two lights.
    const BotViewValues fromView{0.75, 12.0f, 0.25f, 0x28323C, 2};
    // The source's settings, with zenith bytes 1, 2, 3 packed as 0x010203 and one light.
    const BotViewValues fromSource{0.5, 3.0f, 0.125f, 0x010203, 1};
};

TEST_F(BotViewStateTest, NoMaskCopiesViewStateOutsideAChain) {
    // Neither bot is in a morph chain here, so no mask from 0 up to BotCopyAll changes the view
    // values of either a document bot or a loose one.
    for (std::uint32_t mask = 0; mask <= BotCopyAll; ++mask) {
        QToadObj dst(document.document.get());
        const BotViewValues before = BotViewValuesOf(dst);
        QToadObj::CopyMasked(dst, source, mask);
        ASSERT_EQ(BotViewValuesOf(dst), before) << mask;
        QToadObj loose(nullptr);
        const BotViewValues looseBefore = BotViewValuesOf(loose);
        QToadObj::CopyMasked(loose, source, mask);
        ASSERT_EQ(BotViewValuesOf(loose), looseBefore) << mask;
    }
}

TEST_F(BotViewStateTest, TheThreeViewStateCases) {
    QToadObj other(document.document.get());
    // Both of a document, the source in a chain: the view's state.
    LinkMorphPair(source, other);
    QToadObj dst(document.document.get());
    QToadObj::CopyMasked(dst, source, BotCopyAll);
    EXPECT_EQ(BotViewValuesOf(dst), fromView);
    // viewLights points at the view's own light list rather than at a copy.
    EXPECT_EQ(dst.viewLights, &view.viewSettings.lights);

    // The copy into a bot of no document takes the source's own state.
    QToadObj snapshot(nullptr);
    QToadObj::CopyMasked(snapshot, source, BotCopyAll);
    EXPECT_EQ(BotViewValuesOf(snapshot), fromSource);

    // Only the destination of a document: its own chain decides, the source's values go.
    QToadObj back(document.document.get());
    QToadObj::CopyMasked(back, snapshot, BotCopyAll);
    EXPECT_NE(BotViewValuesOf(back), fromSource);
    // back is in no chain, so snapshot's values were not taken; once back is a chain head, the
    // same copy takes them.
    back.morphHead = 1;
    QToadObj::CopyMasked(back, snapshot, BotCopyAll);
    EXPECT_EQ(BotViewValuesOf(back), fromSource);

    // Groups one by one: the camera alone leaves fog, colours and lights.
    QToadObj partial(nullptr);
    QToadObj::CopyMasked(partial, source, BotCopyCamera);
    // Only fov moves to 0.5; fog, sky, zenith and lights keep a loose bot's zero values.
    EXPECT_EQ(BotViewValuesOf(partial), (BotViewValues{0.5, 0.0f, 0.0f, 0, 0}));
    // Takes source out of its chain with other before the test ends.
    source.UnlinkMorph();
}

TEST(QToadObj, SameParametersComparesRuleColumnsOfTheFirstFourRows) {
    QToadObj a;
    QToadObj b;
    b.bt[0] = 9.0f;
    b.ft[1] = 9.0f;
    b.deltaVa[5] = 9.0f;
    // The test expects changes to bt[0], ft[1] and deltaVa[5] to be ignored, while vt[21], yt[2]
    // and kind are compared.
    EXPECT_TRUE(QToadObj::SameParameters(a, b));
    b.vt[21] = 1.0f;
    EXPECT_FALSE(QToadObj::SameParameters(a, b));
    b.vt[21] = 0.0f;
    a.yt[2] = NAN;
    b.yt[2] = NAN;
    // NaN in both bots counts as a difference, since NaN never equals itself under ==.
    EXPECT_FALSE(QToadObj::SameParameters(a, b));
    a.yt[2] = 0.0f;
    b.yt[2] = 0.0f;
    b.kind = 1;
    EXPECT_FALSE(QToadObj::SameParameters(a, b));
}

TEST(QToadObj, ModeWordTests) {
    QToadObj bot;
    // 4 is binary 100, with bits 0 and 1 clear; 5.9 does not pass that test, and 64 has bit 6 set.
    bot.bt[0] = 4.0f;
    EXPECT_TRUE(bot.IsModeBits01Clear());
    bot.bt[0] = 5.9f;
    EXPECT_FALSE(bot.IsModeBits01Clear());
    bot.bt[0] = 64.0f;
    EXPECT_TRUE(bot.IsModeBit6Set());
}

// ---- history ----

TEST(QToadObjHistory, CommitDropsTheRedoBranchAndKeepsSix) {
    CurrentDocumentScope document;
    QToadObj* bot = AddDocumentBot(*document, "Bot");
    for (int i = 1; i <= 4; ++i) {
        bot->bt[2] = static_cast<float>(i);
        bot->CommitSnapshot();
    }
    // The snapshot from the add plus four commits makes five.
    ASSERT_EQ(bot->History().size(), 5u);
    // Two undos move the index to 2 and restore the snapshot that holds 2.
    bot->StepHistory(true);
    bot->StepHistory(true);
    EXPECT_EQ(bot->HistoryIndex(), 2);
    EXPECT_EQ(bot->bt[2], 2.0f);
    bot->CommitSnapshot();
    // The two newer snapshots went; the shown state is the newest.
    ASSERT_EQ(bot->History().size(), 4u);
    EXPECT_EQ(bot->HistoryIndex(), 0);
    // History()[0] is the newest; both the new commit and the snapshot it was made from hold 2.
    EXPECT_EQ(bot->History()[0]->bt[2], 2.0f);
    EXPECT_EQ(bot->History()[1]->bt[2], 2.0f);
    EXPECT_EQ(bot->History()[2]->bt[2], 1.0f);

    // Four plus five would be nine, so the history stops at BotHistoryLimit, and a further commit
    // drops the oldest entry to keep the newest, 77, at the front.
    for (int i = 0; i < 5; ++i) bot->CommitSnapshot();
    EXPECT_EQ(bot->History().size(), BotHistoryLimit);
    bot->bt[2] = 77.0f;
    bot->CommitSnapshot();
    EXPECT_EQ(bot->History().size(), BotHistoryLimit);
    EXPECT_EQ(bot->History()[0]->bt[2], 77.0f);
}

TEST(QToadObjHistory, UndoPastTheEndsMovesOnlyTheIndex) {
    CurrentDocumentScope document;
    QToadObj* bot = AddDocumentBot(*document, "Bot");
    bot->bt[2] = 1.0f;
    bot->CommitSnapshot();
    // Undoing the only change restores the snapshot taken on adding, so bt[2] returns to 0 and
    // regenLevel becomes 2.
    bot->StepHistory(true);
    EXPECT_EQ(bot->bt[2], 0.0f);
    EXPECT_EQ(bot->regenLevel, 2);

    bot->regenLevel = 0;
    bot->bt[2] = 5.0f;
    bot->StepHistory(true);  // past the oldest
    // The index moves to 2 even though the history holds only indices 0 and 1; the bot's values
    // and regenLevel stay as they were, and there is no current snapshot.
    EXPECT_EQ(bot->HistoryIndex(), 2);
    EXPECT_EQ(bot->bt[2], 5.0f);
    EXPECT_EQ(bot->regenLevel, 0);
    EXPECT_EQ(bot->CurrentSnapshot(), nullptr);
    bot->UpdateCurrentSnapshot();  // writes nothing outside the history
    EXPECT_EQ(bot->History().size(), 2u);

    // A commit from there deletes only what is there.
    bot->CommitSnapshot();
    // Both snapshots newer than index 2 are dropped and the new one is pushed, leaving one.
    EXPECT_EQ(bot->History().size(), 1u);
    EXPECT_EQ(bot->HistoryIndex(), 0);
    EXPECT_EQ(bot->History()[0]->bt[2], 5.0f);

    // Redo past the newest, then commit.
    bot->StepHistory(false);
    bot->StepHistory(false);
    // Redo goes below zero to -2 without changing any values.
    EXPECT_EQ(bot->HistoryIndex(), -2);
    EXPECT_EQ(bot->bt[2], 5.0f);
    bot->CommitSnapshot();
    // Committing at -2 drops nothing and pushes one, making two.
    EXPECT_EQ(bot->History().size(), 2u);
}

TEST(QToadObjHistory, StepsUndoTheGroupsTheChangeTouched) {
    CurrentDocumentScope document;
    QToadObj* bot = AddDocumentBot(*document, "Bot");
    bot->morphMode = 3;
    // PushSnapshot records a snapshot whose change mask holds only BotCopyMorph.
    bot->PushSnapshot(BotCopyMorph);  // a morph-only change
    bot->morphMode = 9;               // later, unrecorded
    bot->bt[2] = 6.0f;                // a shape change the undo must not touch
    bot->StepHistory(true);
    // Undo restores only the morph group from the earlier snapshot: morphMode returns to 1 while
    // bt[2] keeps 6, and changeMask returns to the earlier snapshot's full mask.
    EXPECT_EQ(bot->morphMode, 1);
    EXPECT_EQ(bot->bt[2], 6.0f);
    EXPECT_EQ(bot->changeMask, BotChangeMask);
    bot->StepHistory(false);
    // Redo reapplies morphMode 3 along with the morph-only mask.
    EXPECT_EQ(bot->morphMode, 3);
    EXPECT_EQ(bot->changeMask, BotCopyMorph);
}

// ---- change handling ----

class BotMessageTest : public testing::Test {
protected:
    // Three view lights of brightness 0.1, 0.2 and 0.3; head, linked to tail, starts with a copy
    // of them.
    BotMessageTest() {
        for (int i = 0; i < 3; ++i) {
            auto light = std::make_unique<QLight>(&view);
            light->brightness = 0.1 * (i + 1);
            view.viewSettings.lights.AddLight(std::move(light));
        }
        head = AddDocumentBot(*document, "Head");
        tail = AddDocumentBot(*document, "Tail");
        LinkMorphPair(*head, *tail);
        head->lights.CopyFrom(view.viewSettings.lights);
    }

    CurrentDocumentScope document;
    ScriptedView view{document.document.get()};
    QToadObj* head = nullptr;
    QToadObj* tail = nullptr;
};

TEST_F(BotMessageTest, ViewChangesReachOnlyTheViewBotWhileCapturing) {
    // head becomes the view bot; with captureViewIntoBot off, document change messages 4 and 11
    // leave it untouched.
    document->SetSecondBot(head);
    view.viewSettings.camera.fov = 0.3;
    view.viewSettings.nearDepth = 4.0;
    QReferenceObject::Broadcast(document.document.get(), MessageChanged, 4);
    QReferenceObject::Broadcast(document.document.get(), MessageChanged, 11);
    EXPECT_EQ(head->camera.fov, 1.0);
    EXPECT_EQ(head->fogValueA, 0.0f);
    EXPECT_EQ(head->regenLevel, 0);

    // With capture on, the same messages copy fov, and nearDepth as fogValueA, into head, raise
    // its regenLevel to 1 and write them into its current snapshot; tail, though in the chain, is
    // unchanged.
    document->captureViewIntoBot = 1;
    QReferenceObject::Broadcast(document.document.get(), MessageChanged, 4);
    QReferenceObject::Broadcast(document.document.get(), MessageChanged, 11);
    document->captureViewIntoBot = 0;
    EXPECT_EQ(head->camera.fov, 0.3);
    EXPECT_EQ(head->fogValueA, 4.0f);
    EXPECT_EQ(head->regenLevel, 1);
    EXPECT_EQ(head->CurrentSnapshot()->camera.fov, 0.3);
    EXPECT_EQ(head->CurrentSnapshot()->fogValueA, 4.0f);
    EXPECT_EQ(tail->camera.fov, 1.0);
    EXPECT_EQ(tail->regenLevel, 0);
    document->SetSecondBot(nullptr);
}

// While capturing, the view bot's sky colours follow the view's horizon and zenith when the
// view draws its sky gradient; the view's outline colours are no part of a bot.
TEST_F(BotMessageTest, CaptureTakesTheViewsSkyColours) {
    document->SetSecondBot(head);
    document->captureViewIntoBot = 1;
    ViewSettings& v = view.viewSettings;
    v.tailFlags[ViewFlagSkyGradient] = 1;
    // Each announcement first clears regenLevel, so its value afterwards shows whether that one
    // change was taken.
    const auto announce = [&] {
        head->regenLevel = 0;
        QReferenceObject::Broadcast(document.document.get(), MessageChanged, DocumentChangeCamera);
    };
    const auto rgb = [](const Colour& colour) { return ColourToRgb24(colour) & 0xFFFFFFu; };

    v.colours[ViewColourFlatLine] = ColourFromBytes(9, 9, 9);
    v.colours[ViewColourShadedLine] = ColourFromBytes(8, 8, 8);
    // Changing only the outline colours takes nothing.
    announce();
    EXPECT_EQ(head->regenLevel, 0);

    v.colours[ViewColourHorizon] = ColourFromBytes(4, 5, 6);
    announce();
    EXPECT_EQ(head->regenLevel, 1);
    v.colours[ViewColourZenith] = ColourFromBytes(1, 2, 3);
    announce();
    // The zenith change is taken as well, at regenLevel 1 as for the horizon.
    EXPECT_EQ(head->regenLevel, 1);
    EXPECT_EQ(rgb(head->viewColours[BotColourHorizon]), 0x040506u);
    EXPECT_EQ(rgb(head->viewColours[BotColourZenith]), 0x010203u);

    // Without the gradient the sky is not looked at.
    v.tailFlags[ViewFlagSkyGradient] = 0;
    v.colours[ViewColourZenith] = ColourFromBytes(7, 7, 7);
    announce();
    EXPECT_EQ(head->regenLevel, 0);
    EXPECT_EQ(rgb(head->viewColours[BotColourZenith]), 0x010203u);
    document->captureViewIntoBot = 0;
    document->SetSecondBot(nullptr);
}

TEST_F(BotMessageTest, LightListMessagesActOnIndicesInsideTheLists) {
    QLights& viewLights = view.viewSettings.lights;
    ASSERT_EQ(head->lights.Count(), 3);
    // After argument -1, head holds two lights led by the 0.2 one, and its current snapshot holds
    // two as well.
    QReferenceObject::Broadcast(&viewLights, MessageChanged, -1);
    ASSERT_EQ(head->lights.Count(), 2);
    EXPECT_DOUBLE_EQ(head->lights.At(0)->brightness, 0.2);
    EXPECT_EQ(head->CurrentSnapshot()->lights.Count(), 2);

    // Argument 2 gives head a third light again at index 2, with the view's brightness 0.3.
    QReferenceObject::Broadcast(&viewLights, MessageChanged, 2);
    ASSERT_EQ(head->lights.Count(), 3);
    EXPECT_DOUBLE_EQ(head->lights.At(2)->brightness, 0.3);

    // Indices the lists do not hold change nothing.
    QReferenceObject::Broadcast(&viewLights, MessageChanged, 3);
    QReferenceObject::Broadcast(&viewLights, MessageChanged, -9);
    QReferenceObject::Broadcast(&viewLights, MessageChanged, INT32_MIN);
    EXPECT_EQ(head->lights.Count(), 3);

    // A bot in no chain keeps its lights.
    QToadObj* loner = AddDocumentBot(*document, "Loner");
    QReferenceObject::Broadcast(&viewLights, MessageChanged, 0);
    EXPECT_EQ(loner->lights.Count(), 0);
}

TEST_F(BotMessageTest, SharedSettingsFollowTheCurrentBotAlongTheChain) {
    // The current bot's settingB and freqVa reach the other bot of its chain on
    // DocumentChangeBotSettings, which then regenerates at level 1.
    document->SetCurrentBot(head);
    head->settingB = 5;
    head->freqVa[1] = 2.0f;
    QReferenceObject::Broadcast(document.document.get(), MessageChanged, DocumentChangeBotSettings);
    EXPECT_EQ(tail->settingB, 5);
    EXPECT_EQ(tail->freqVa[1], 2.0f);
    EXPECT_EQ(tail->regenLevel, 1);
    document->SetCurrentBot(nullptr);
}

TEST_F(BotMessageTest, TextureMessages) {
    Recorder texture("texture", nullptr, TypeIdTexture);
    QToadObj* loner = AddDocumentBot(*document, "Loner");
    // Attaching a texture sets it and regenerates at level 2.
    loner->AttachTexture(&texture);
    EXPECT_EQ(loner->texture, &texture);
    EXPECT_EQ(loner->regenLevel, 2);

    // Mode bits set: a restored texture only raises the level and leaves the history.
    loner->regenLevel = 0;
    loner->bt[0] = 1.0f;
    // The first snapshot was taken when the bot was added, before the texture, so it holds none.
    QToadObj& snapshot = *loner->History()[0];
    ASSERT_EQ(snapshot.texture, nullptr);
    QReferenceObject::Broadcast(&texture, MessageRestored, 0);
    EXPECT_EQ(loner->regenLevel, 1);
    EXPECT_EQ(snapshot.texture, nullptr);

    // With the mode bits clear, a restore regenerates at level 2 and also writes the texture into
    // the snapshot.
    loner->bt[0] = 0.0f;
    QReferenceObject::Broadcast(&texture, MessageRestored, 0);
    EXPECT_EQ(loner->regenLevel, 2);
    EXPECT_EQ(snapshot.texture, &texture);

    // Deletion clears the texture from both the bot and its snapshot.
    QReferenceObject::Broadcast(&texture, MessageDeleted, 0);
    EXPECT_EQ(loner->texture, nullptr);
    EXPECT_EQ(snapshot.texture, nullptr);
}

// A document whose custom-object set holds the given number of balls.
class CustomObjectsTest : public testing::Test {
protected:
    // Each object is added to a second document with AddShapeType1, colour 200, 100, 50, at x
    // equal to its index; the set takes that document, and the new bot is made current.
    explicit CustomObjectsTest(int count = 1) {
        auto objectsDoc = std::make_unique<QDocumentBase>();
        for (int i = 0; i < count; ++i) {
            objectsDoc->Objects()->AddShapeType1(0.5 + i, ColourFromBytes(200, 100, 50),
                                                 Vec3{static_cast<double>(i), 0.0, 0.0});
        }
        document->SetCustomObjects(std::make_unique<CustomObjectSet>(std::move(objectsDoc)));
        set = document->CustomObjects();
        bot = AddDocumentBot(*document, "Bot");
        document->SetCurrentBot(bot);
    }
    // Clears the current bot before the document is destroyed.
    ~CustomObjectsTest() override { document->SetCurrentBot(nullptr); }

    QMorvanObject* Object(std::int32_t i) { return set->Document()->Objects()->At(i); }

    CurrentDocumentScope document;
    CustomObjectSet* set = nullptr;
    QToadObj* bot = nullptr;
};

TEST_F(CustomObjectsTest, WithOneCustomObjectBothSourcesAreIt) {
    // Being current links the bot to the set through sceneRef.
    EXPECT_EQ(bot->sceneRef, set);
    // With one object, a change of the set makes it both sources, builds both part records with
    // shape type 1, takes its red of 200, and regenerates at level 2.
    QReferenceObject::Broadcast(set, MessageChanged, 0);
    EXPECT_EQ(bot->customSource0, Object(0));
    EXPECT_EQ(bot->customSource1, Object(0));
    ASSERT_NE(bot->customPrim0, nullptr);
    ASSERT_NE(bot->customPrim1, nullptr);
    EXPECT_EQ(LoadI32LE(bot->customPrim1.get() + PartRecordShapeTypeOffset), 1);
    EXPECT_EQ(ColourRedByte(bot->colourA), 200);
    EXPECT_EQ(bot->regenLevel, 2);
}

TEST_F(CustomObjectsTest, AttributeChangesOfASourceReachTheBot) {
    QReferenceObject::Broadcast(set, MessageChanged, 0);
    bot->regenLevel = 0;
    // Colour 10, 20, 30 is stored in the part record as 0x0A141E, and the tint byte is set to 1.
    Object(0)->SetColor(10, 20, 30);
    Object(0)->SetTint(1, false);
    QReferenceObject::Broadcast(Object(0), MessageChanged, BotObjectAttributesChanged);
    EXPECT_EQ(bot->tint, 1);
    EXPECT_EQ(ColourRedByte(bot->colourA), 10);
    EXPECT_EQ(LoadU32LE(bot->customPrim0.get() + PartRecordColourOffset), 0x0A141Eu);
    EXPECT_EQ(bot->customPrim0.get()[PartRecordTintOffset], 1);
    EXPECT_EQ(bot->regenLevel, 2);

    // A shape change during a dynamic adjustment regenerates at once.
    bot->regenLevel = 0;
    static_cast<QKVAction*>(set->Document()->Modeller())->dynamicAdjust = 1;
    QReferenceObject::Broadcast(Object(0), MessageChanged, BotObjectShapeChanged);
    EXPECT_EQ(bot->regenLevel, 2);
    static_cast<QKVAction*>(set->Document()->Modeller())->dynamicAdjust = 0;

    // An object that is not a custom object is not heard.
    QMorvanObject* other = document->Objects()->AddShapeType1(1.0, ColourFromBytes(1, 1, 1), {});
    // The bot registers on the non-custom object, so it does receive the broadcast and has to
    // ignore it.
    QReferenceObject::AddReference(other, bot, 0);
    bot->regenLevel = 0;
    QReferenceObject::Broadcast(other, MessageChanged, BotObjectAttributesChanged);
    EXPECT_EQ(bot->regenLevel, 0);
    QReferenceObject::RemoveReference(other, bot, 0);
}

TEST_F(BotMessageTest, TheViewBotPassesItsTextureAlongItsChain) {
    Recorder texture("texture", nullptr, TypeIdTexture);
    document->SetSecondBot(head);
    tail->morphNext = head;  // a chain read from a file may loop
    // head passes the texture to tail, which regenerates at level 1, and the walk ends despite the
    // link back to head.
    head->AttachTexture(&texture);
    EXPECT_EQ(head->texture, &texture);
    EXPECT_EQ(head->regenLevel, 2);
    EXPECT_EQ(tail->texture, &texture);
    EXPECT_EQ(tail->regenLevel, 1);
    tail->morphNext = nullptr;
    head->AttachTexture(nullptr);
    EXPECT_EQ(tail->texture, nullptr);
    document->SetSecondBot(nullptr);
}

TEST(QToadObjMorph, UnlinkingAChainHeadPassesTheHeadOn) {
    QToadObj a;
    QToadObj b;
    QToadObj c;
    LinkMorphPair(a, b);
    b.morphNext = &c;
    c.morphPrev = &b;
    // Removing the head makes b the head with no previous link, keeps b's link to c, and leaves a
    // in no chain.
    a.UnlinkMorph();
    EXPECT_EQ(b.morphHead, 1);
    EXPECT_EQ(b.morphPrev, nullptr);
    EXPECT_EQ(b.morphNext, &c);
    EXPECT_FALSE(a.IsInMorphChain());
    // Removing the tail clears b's next link.
    c.UnlinkMorph();
    EXPECT_EQ(b.morphNext, nullptr);
}

// ---- the engine ----

TEST(QToadObjEngine, LoadIntoEngineCopiesAndDerives) {
    CurrentDocumentScope document;
    QToadObj* bot = AddDocumentBot(*document, "Bot");
    SproutlingEngine& engine = *document->Engine();

    struct Case {
        float mode;
        std::int32_t objSource;
        float loaded;
    };
    // Each case gives the mode in bt[0], objSource, and the value the bot and engine end with:
    // with objSource 1, 3 becomes 131; with 0, 131 becomes 3; and 4 stays 4.
    for (const Case c : {Case{3.0f, 1, 131.0f}, Case{131.0f, 0, 3.0f}, Case{4.0f, 0, 4.0f}}) {
        bot->bt[0] = c.mode;
        bot->objSource = c.objSource;
        bot->LoadIntoEngine();
        EXPECT_EQ(bot->bt[0], c.loaded);
        EXPECT_EQ(engine.Param(0, 0, 0), c.loaded);
        // From the loaded mode m, kind is bits 0 and 1, kindFlag is bit 2, modeMid is m masked by
        // 0xFFC, and modeShape is bits 2 and 3 with bit 2 forced on; for 131 that gives 3, 0, 128
        // and 4.
        const auto m = static_cast<std::uint32_t>(c.loaded);
        EXPECT_EQ(bot->kind, static_cast<std::int32_t>(m & 3));
        EXPECT_EQ(bot->kindFlag, static_cast<std::int32_t>((m >> 2) & 1));
        EXPECT_EQ(engine.modeMid, m & 0xFFCu);
        EXPECT_EQ(engine.modeShape, (m & 0xCu) | 4u);
    }

    // The test expects settingE 0x1FF to load as symmetryMask 0xFF, copyCount to become 9, and
    // curve 0 to start at 2.5 from kvfValues[0] of 250.
    bot->settingE = 0x1FF;
    bot->kvfValues[0] = 250.0f;
    bot->kvfValues[9] = 3.0f;
    bot->kvfValues[26] = 7.0f;
    bot->freqVb[21] = 6.5f;
    // Fills slot 6 with 255 name bytes up to its last one, the longest name the slot holds.
    std::memset(bot->sliderBlock.names[6].data(), 'n', 255);
    bot->sliderBlock.inc[6] = 0.5f;
    bot->sliderBlock.item[3] = 12;
    bot->LoadIntoEngine();
    EXPECT_EQ(engine.symmetryMask, 0xFFu);
    EXPECT_EQ(engine.copyCount, 9);
    EXPECT_EQ(engine.curves[0].get()[0], 2.5f);
    EXPECT_EQ(engine.curves[9].get()[0], 3.0f);
    EXPECT_EQ(engine.partValues[16][0], 7.0f);
    EXPECT_EQ(engine.Param(7, 0, 21), 6.5f);
    // The test reads the engine's slider block as flat bytes: increments from offset 240 at 4
    // bytes each, items from 28 at 2 bytes each, and names from 268 at 256 bytes each.
    const std::uint8_t* block = engine.sliderBlocks.get();
    EXPECT_EQ(LoadF32LE(block + 240 + 4 * 6), 0.5f);
    EXPECT_EQ(LoadU16LE(block + 28 + 2 * 3), 12);
    const std::string name(reinterpret_cast<const char*>(block + 268 + 256 * 6));
    EXPECT_EQ(name, std::string(255, 'n'));
    // The load also sets the engine's bounds and raises loadPending.
    EXPECT_EQ(engine.workBoundsMax.z, 300.0f);
    EXPECT_EQ(engine.boundsMin.x, -500.0f);
    EXPECT_EQ(engine.loadPending, 1);

    // Back into a fresh bot: the same values, the scale in stored lengths.
    QToadObj* back = AddDocumentBot(*document, "Back");
    back->TakeEngineParameters();
    EXPECT_EQ(back->kvfValues[0], 250.0f);
    EXPECT_EQ(back->kvfValues[6], 1.0f);
    EXPECT_EQ(back->kvfValues[26], 7.0f);
    EXPECT_EQ(back->freqVb[21], 6.5f);
    EXPECT_EQ(back->sliderBlock.inc[6], 0.5f);
    EXPECT_EQ(std::string(back->sliderBlock.names[6].data()), std::string(255, 'n'));
}

TEST(QToadObjEngine, TakeEngineParametersBoundsUnterminatedNames) {
    CurrentDocumentScope document;
    SproutlingEngine& engine = *document->Engine();
    // Fills the first seven 256-byte name slots, from offset 268, with x and no terminator.
    std::memset(engine.sliderBlocks.get() + 268, 'x', 256 * 7);
    QToadObj* bot = AddDocumentBot(*document, "Bot");
    bot->TakeEngineParameters();
    // Each name is cut to 255 characters and ends in a zero byte.
    for (const auto& name : bot->sliderBlock.names) {
        EXPECT_EQ(name[255], '\0');
        EXPECT_EQ(std::string(name.data()).size(), 255u);
    }
}

TEST(QToadObjEngine, GradientPictures) {
    CurrentDocumentScope document;
    SproutlingEngine& engine = *document->Engine();
    QToadObj* bot = AddDocumentBot(*document, "Bot");
    bot->kvfValues[8] = 1.0f;  // the picture is in use

    // A picture that decodes: its pixels and size.
    std::vector<std::uint8_t> pixels(5 * 3 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 3);
    std::uint32_t size = 0;
    PrivateBlockPtr<std::uint8_t> tiff(
        EncodeTiffToMemory("abgr", pixels.data(), 5, 3, 5 * 4, false, 0, size));
    ASSERT_NE(tiff, nullptr);
    bot->bufferC = std::move(tiff);
    bot->bufferCSize = size;
    bot->LoadIntoEngine();
    ASSERT_NE(engine.previewPixels, nullptr);
    EXPECT_EQ(engine.previewWidth, 5);
    EXPECT_EQ(engine.previewHeight, 3);
    // With a decoded picture in use, curve 8 starts at 1.
    EXPECT_EQ(engine.curves[8].get()[0], 1.0f);

    // Without a picture the engine keeps the one it has.
    QToadObj* plain = AddDocumentBot(*document, "Plain");
    plain->kvfValues[8] = 1.0f;
    plain->LoadIntoEngine();
    EXPECT_NE(engine.previewPixels, nullptr);
    EXPECT_EQ(engine.previewWidth, 5);

    // Streams that give no usable picture: none at the default size, the picture off.
    std::uint32_t narrowSize = 0;
    PrivateBlockPtr<std::uint8_t> narrow(
        EncodeTiffToMemory("abgr", pixels.data(), 1, 3, 4, false, 0, narrowSize));
    ASSERT_NE(narrow, nullptr);
    std::vector<PrivateBlockPtr<std::uint8_t>> bad;
    // Seven bytes that begin with a little-endian TIFF header but hold no image, then a valid TIFF
    // only one pixel wide.
    bad.push_back(BlockOfBytes({'I', 'I', 42, 0, 1, 2, 3}));
    bad.push_back(std::move(narrow));
    const std::vector<std::uint32_t> sizes{7, narrowSize};
    for (std::size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        // Loading bot first puts a picture in the engine, so its removal can be seen.
        bot->LoadIntoEngine();  // a picture first
        ASSERT_NE(engine.previewPixels, nullptr);
        plain->bufferC = std::move(bad[i]);
        plain->bufferCSize = sizes[i];
        plain->LoadIntoEngine();
        EXPECT_EQ(engine.previewPixels, nullptr);
        // The preview falls back to 94 by 16 with no pixels, and curve 8 to 0.
        EXPECT_EQ(engine.previewWidth, 94);
        EXPECT_EQ(engine.previewHeight, 16);
        EXPECT_EQ(engine.curves[8].get()[0], 0.0f);
    }
}

// A gradient is a strip of colours: a picture whose header claims more than 4096 a side is
// refused before its pixels are made, with the reason, and the engine has no picture, as for
// one that does not decode. The bot keeps the picture's bytes, to be saved back. The heap's
// ceiling keeps a decode that was not refused from costing the claimed half gigabyte.
TEST(QToadObjEngine, AGradientClaimingMoreThanAStripIsRefusedFromItsHeader) {
    CurrentDocumentScope document;
    SproutlingEngine& engine = *document->Engine();
    QToadObj* bot = AddDocumentBot(*document, "Bot");
    // Encodes a width by height picture filled with one byte value and returns its bytes.
    const auto encoded = [](std::int32_t width, std::int32_t height) {
        const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, 0x5A);
        std::uint32_t size = 0;
        PrivateBlockPtr<std::uint8_t> tiff(
            EncodeTiffToMemory("abgr", pixels.data(), width, height, width * 4, false, 0, size));
        return std::vector<std::uint8_t>(tiff.get(), tiff.get() + size);
    };
    struct Case {
        std::int32_t width;
        std::int32_t height;
        std::vector<std::uint8_t> file;
        bool isTaken;
    };
    // 4096 on either side is taken; 4097 on either side is refused, as are the FaxClaim streams,
    // whose headers claim a width of 20852480.
    const Case cases[] = {
        {4096, 1, encoded(4096, 1), true},
        {2, 4096, encoded(2, 4096), true},
        {4097, 1, encoded(4097, 1), false},
        {2, 4097, encoded(2, 4097), false},
        {20852480, 7, FaxClaim(20852480, 7), false},
        {20852480, 15, FaxClaim(20852480, 15), false},  // past the 1 GiB of any load too
    };
    const std::size_t ceiling = PrivateHeapCeiling();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        ASSERT_FALSE(c.file.empty());
        bot->bufferC = PrivateAllocBlock<std::uint8_t>(static_cast<std::uint32_t>(c.file.size()));
        std::copy(c.file.begin(), c.file.end(), bot->bufferC.get());
        bot->bufferCSize = static_cast<std::uint32_t>(c.file.size());
        // For this load alone, the heap may grow only 64 MiB past its current use; the old ceiling
        // is then put back.
        PrivateHeapSetCeiling(PrivateHeapBytesInUse() + (std::size_t{64} << 20));
        bot->LoadIntoEngine();
        PrivateHeapSetCeiling(ceiling);
        const std::string refusal =
            c.isTaken ? std::string()
                      : "its " + std::to_string(c.width) + " x " + std::to_string(c.height) +
                            " pixels are more than the 4096 a side a gradient may have";
        EXPECT_EQ(bot->gradientRefusal, refusal);
        EXPECT_EQ(engine.previewPixels != nullptr, c.isTaken);
        EXPECT_EQ(engine.previewWidth, c.isTaken ? c.width : 94);
        EXPECT_EQ(engine.previewHeight, c.isTaken ? c.height : 16);
        // Refused or taken, the bot's bytes are left exactly as they were.
        EXPECT_TRUE(std::equal(c.file.begin(), c.file.end(), bot->bufferC.get()));

        // Built again as the current bot's picture, it is refused as it was.
        bot->gradientRefusal = "stale";
        bot->BuildGradientImage();
        EXPECT_EQ(bot->gradientRefusal, refusal);
    }
}

TEST(QToadObj, ManyBotsMadeCopiedSnapshottedAndDeleted) {
    CurrentDocumentScope document;
    Recorder texture("texture", nullptr, TypeIdTexture);
    std::vector<std::unique_ptr<QToadObj>> copies;
    // A thousand bots, each with a buffer, a part record, a texture and a commit; every third one
    // is undone and every second one copied, then the copies and the list are destroyed.
    for (int i = 0; i < 1000; ++i) {
        QToadObj* bot = AddDocumentBot(*document, "Bot");
        bot->bufferA = BlockOfBytes({1, 2});
        bot->bufferASize = 2;
        bot->customPrim0 = PrivateAllocBlock<std::uint8_t>(80);
        bot->AttachTexture(&texture);
        bot->bt[2] = static_cast<float>(i);
        bot->CommitSnapshot();
        if (i % 3 == 0) bot->StepHistory(true);
        if (i % 2 == 0) copies.push_back(std::make_unique<QToadObj>(*bot));
    }
    EXPECT_EQ(document->BotList()->Bots().size(), 1000u);
    // The copies are destroyed before the list's bots; as shown earlier, a copy shares the
    // document without being in its list.
    copies.clear();
    document->BotList()->RemoveAll();
    EXPECT_TRUE(document->BotList()->Bots().empty());
}

}  // namespace
