#include "modeller/bot_commands.h"

#include "bots/sproutling_engine.h"
#include "core/message_text.h"
#include "core/private_heap.h"
#include "geometry/primitive_record.h"
#include "imaging/image_file.h"
#include "model/custom_object_set.h"
#include "model/gradient_picture.h"
#include "model/kv_obj_tex_container.h"
#include "model/q_document_base.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_morvan_toad_bot_state.h"
#include "model/q_toad_obj.h"
#include "model/q_toad_obj_list.h"
#include "modeller/drag_redraw_cache.h"
#include "modeller/kv_event.h"
#include "modeller/q_kv_action.h"
#include "scenefile/bot_file.h"
#include "scenefile/custom_object_file.h"
#include "view/q_render_view.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bot_command_steps {

// Bot messages: 3 the bot was chosen, 4 it stopped being current; document change codes.
constexpr std::int32_t BotMessageChosen = 3;
constexpr std::int32_t BotMessageLeft = 4;
constexpr std::int32_t ChangeObjects = 2;
constexpr std::int32_t ChangeViewFromBot = 4;
constexpr std::int32_t ChangeViewColours = 7;
constexpr std::int32_t ChangeBotChosen = 8;
constexpr std::int32_t ChangeBotGradient = 9;
constexpr std::int32_t ChangeViewBot = 10;
constexpr std::int32_t ChangeViewLights = 11;

// A regeneration request that rebuilds the bot's parts from its parameters.
constexpr std::int32_t RegenerateParts = 2;

QRenderView* DocumentRenderView(const QDocumentBase& document) {
    return dynamic_cast<QRenderView*>(document.RenderView());
}

void BroadcastDocument(QDocumentBase& document, std::int32_t code) {
    QReferenceObject::Broadcast(&document, MessageChanged, code);
}

// The bot's custom objects made anew in the document's custom-object set, and the set's view
// drawn again.
void OpenBotFile(QToadObj& bot) {
    LoadBotCustomObjects(bot, {});
    if (bot.ownerDoc == nullptr) return;
    if (CustomObjectSet* set = bot.ownerDoc->CustomObjects(); set != nullptr && set->view) {
        set->view->Redraw(true);
    }
}

// The tool-change event for the action's view, handed to the event entry before the command
// goes on.
void RedispatchToolChange(QKVAction& action) {
    KVEvent change;
    change.InitToolChange(action.view);
    action.HandleEvent(&change);
}

// The undo step of a bot edit: each bot's snapshot, then one step naming them all.
void RecordBotStep(QDocumentBase& document, std::string_view name,
                   const std::vector<QToadObj*>& bots) {
    for (QToadObj* bot : bots) bot->CommitSnapshot();
    document.BeginOperation(name);
    auto state = std::make_unique<QMorvanToadBotState>();
    for (QToadObj* bot : bots) state->AddBot(bot);
    document.AppendToChangeList(state.release());
}

// The edit of the current bot is an undo step only while the bot records its edits.
void RecordCurrentBotEdit(QDocumentBase& document, QToadObj& bot, std::string_view name) {
    if (bot.IsModeBits01Clear()) RecordBotStep(document, name, {&bot});
}

// ---- choosing the current bot ----

// The bots the action loaded from their files (QKVAction::loadedBots).
using LoadedBots = std::vector<std::unique_ptr<QToadObj>>;

// The bot a select-bot event names, or the bot loaded from its file (which loadedBots then
// holds); null when there is neither.
QToadObj* BotOfSelectEvent(LoadedBots& loadedBots, QDocumentBase& document, const KVEvent& event) {
    if (event.object != nullptr) return dynamic_cast<QToadObj*>(event.object);
    if (event.text.empty()) return nullptr;
    std::unique_ptr<QToadObj> loaded = LoadBotFile(document, event.text);
    if (loaded == nullptr) return nullptr;
    // A bot read from its file gives the engine its values, as every loaded bot does: the
    // growths and strokes that follow work on them.
    loaded->LoadIntoEngine();
    document.BotList()->RenameBot(
        *loaded, document.BotList()->MakeUniqueBotName(nullptr, loaded->GetName()));
    loadedBots.push_back(std::move(loaded));
    return loadedBots.back().get();
}

// A bot the document's list does not hold and that the action loaded goes away with the
// choice of another one.
void DropLooseBot(LoadedBots& loadedBots, QToadObj* bot) {
    for (auto it = loadedBots.begin(); it != loadedBots.end(); ++it) {
        if (it->get() == bot) {
            loadedBots.erase(it);
            return;
        }
    }
}

void ShowBotView(QDocumentBase& document, QToadObj& bot) {
    QRenderView* view = DocumentRenderView(document);
    if (view == nullptr) return;
    view->ApplyBotViewState(bot);
    view->viewSettings.lights.RestoreSnapshots();
}

// What the person choosing bot is told when its stored gradient picture is refused (its
// header claims more than a gradient may have): the bot, from its file or the list, with the
// reason, in the words a gradient file refused by KVLoadBotGradientFile gets.
std::string GradientRefusalNotice(const QToadObj& bot, const KVEvent& event) {
    const std::string about = event.object == nullptr
                                  ? MessagePath(event.text)
                                  : "bot \"" + MessageQuote(bot.GetName()) + "\"";
    return "The picture cannot be the bot's gradient (" + about + ": " + bot.gradientRefusal + ")";
}

std::int32_t KVSelectToad(QKVAction& action, KVEvent& event) {
    QDocumentBase& document = *action.document;
    QToadObj* const named = dynamic_cast<QToadObj*>(event.object);
    const std::int32_t request = named != nullptr ? named->regenLevel : 0;

    if (named != nullptr && named == document.CurrentBot()) {
        if (named->IsInMorphChain()) {
            ShowBotView(document, *named);
            if (QRenderView* view = DocumentRenderView(document)) {
                view->RedrawAll(false);
                view->Redraw(true);
            }
        }
        BroadcastDocument(document, ChangeBotChosen);
        QReferenceObject::Broadcast(named, BotMessageChosen, 0);
        return 0;
    }

    QToadObj* const bot = BotOfSelectEvent(action.loadedBots, document, event);
    if (bot == nullptr) return 0;

    // Only whether there was a current bot is kept: the old one may be deleted here.
    bool hadCurrent = false;
    if (QToadObj* old = document.CurrentBot(); old != nullptr && old != bot) {
        if (SproutlingEngine* engine = document.Engine()) {
            engine->zoom = 1.0f;
            engine->offsetAux = 0;
            engine->offset = 0;
        }
    }
    if (QToadObj* old = document.CurrentBot(); old != nullptr) {
        hadCurrent = true;
        const bool loose = !document.BotList()->Contains(old) && old->ownerDoc != nullptr;
        if (loose && old != bot) {
            DropLooseBot(action.loadedBots, old);
        } else {
            QReferenceObject::Broadcast(old, BotMessageLeft, 0);
        }
    }
    const bool wasViewBot = document.ViewBot() == bot;

    document.SetCurrentBot(bot);
    bot->BuildGradientImage();
    // The bot is chosen all the same and grows without the picture, as a bot whose picture
    // does not decode: the choice succeeds, and its reply says why the colours are missing.
    if (!bot->gradientRefusal.empty()) event.replyText = GradientRefusalNotice(*bot, event);
    document.botMode = bot->ModeWord() & 3;
    OpenBotFile(*bot);

    if (bot->IsInMorphChain()) {
        document.ClearUndoHistory();
        const bool keepViewBot = wasViewBot && hadCurrent && request == 0;
        if (keepViewBot) {
            bot->regenLevel = 0;
        } else {
            document.SetSecondBot(bot);
        }
        if (!(hadCurrent && wasViewBot)) ShowBotView(document, *bot);
        if (!wasViewBot) BroadcastDocument(document, ChangeViewBot);
    }

    // OpenBotFile gave the bot's texture to the custom-object set's document.

    if (!bot->IsInMorphChain() && action.tools.CurrentTool() != ToolBotDraw) {
        action.tools.SelectTool(ToolBotDraw);
        action.tools.SetCurrentTool(action.tools.PrimaryTool());
        RedispatchToolChange(action);
    }

    BroadcastDocument(document, ChangeBotChosen);
    if (QToadObj* current = document.CurrentBot()) {
        QReferenceObject::Broadcast(current, BotMessageChosen, 0);
        if (!current->IsInMorphChain() && request == 0) current->regenLevel = 0;
    }
    return 0;
}

// ---- files and gradients ----

std::int32_t KVSaveToad(QDocumentBase& document, KVEvent& event) {
    QToadObj* bot = document.CurrentBot();
    if (bot == nullptr || event.text.empty()) return 0;
    std::string failure;
    if (SaveBotFile(*bot, event.text, &failure) != BotFileSaved) {
        event.replyCode = ReplyFileNotSaved;
        event.replyText = "Could not save file. File is open or read-only.";
        return CommandFailed;
    }
    QReferenceObject::Broadcast(bot, MessageChanged, 0);
    return 0;
}

// After a new gradient (or a failed one): the engine's picture, the regeneration request and
// the document's announcement.
void GradientChanged(QDocumentBase& document, QToadObj& bot) {
    bot.BuildGradientImage();
    if (bot.IsModeBits01Clear()) bot.regenLevel = RegenerateParts;
    BroadcastDocument(document, ChangeBotGradient);
}

std::int32_t KVLoadBotGradientFile(QDocumentBase& document, KVEvent& event) {
    document.modified = 1;
    QToadObj* bot = document.CurrentBot();
    if (bot == nullptr) return 0;
    std::int32_t result = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;
    bool premultiplied = false;
    std::uint8_t* raw = nullptr;
    std::string errorText;
    // A gradient is a strip of colours: a file claiming more is refused from its header,
    // before its pixels are made, and the bot keeps the gradient it had.
    const std::string& path = event.text;
    const auto takesSize = [&path](std::int32_t claimedWidth, std::int32_t claimedHeight) {
        const std::string reason = GradientPictureRefusal(claimedWidth, claimedHeight);
        if (reason.empty()) return reason;
        return "The picture cannot be the bot's gradient (" + MessagePath(path) + ": " + reason +
               ")";
    };
    const std::int32_t code = LoadImageFile("argb", width, raw, path, nullptr, 0, premultiplied,
                                            height, stride, errorText, takesSize);
    if (code != 0) {
        event.replyCode = 1;
        event.replyText = errorText;
        result = CommandFailed;
    } else {
        PrivateBlockPtr<std::uint8_t> pixels(raw);
        std::uint32_t size = 0;
        // Encoded aside: a refused encoding keeps the gradient the bot had.
        PrivateBlockPtr<std::uint8_t> encoded(
            EncodeTiffToMemory("argb", pixels.get(), width, height, stride, false, 0, size));
        if (encoded != nullptr) {
            bot->bufferC = std::move(encoded);
            bot->bufferCSize = size;
        } else {
            event.replyCode = 1;
            event.replyText = "The gradient picture could not be encoded.";
            result = CommandFailed;
        }
    }
    GradientChanged(document, *bot);
    return result;
}

std::int32_t KVLoadBotGradientFromMemTif(QDocumentBase& document, KVEvent& event) {
    QToadObj* bot = document.CurrentBot();
    if (bot == nullptr || event.gradientBytes == nullptr) return 0;
    bot->bufferC = std::move(event.gradientBytes);
    bot->bufferCSize = event.gradientByteCount;
    event.gradientByteCount = 0;
    document.modified = 1;
    GradientChanged(document, *bot);
    return 0;
}

std::int32_t KVUpdateSelectedMorphBotFromScene(QDocumentBase& document) {
    const std::uint8_t remembered = document.captureViewIntoBot;
    document.captureViewIntoBot = 1;
    document.modified = 1;
    BroadcastDocument(document, ChangeViewFromBot);
    BroadcastDocument(document, ChangeViewLights);
    BroadcastDocument(document, ChangeViewColours);
    document.captureViewIntoBot = remembered;
    return 0;
}

// ---- resets and the user objects ----

std::int32_t KVResetToadBot(QDocumentBase& document, KVEvent& event) {
    QToadObj* bot = document.CurrentBot();
    if (bot == nullptr) return 0;
    static constexpr std::string_view names[] = {"Reset Bot Geometry Parameters to Defaults",
                                                 "Reset Bot Morph Parameters to Defaults",
                                                 "Reset All Bot Parameters to Defaults"};
    static constexpr std::uint32_t masks[] = {BotCopyParameters, BotCopyMorph, BotCopyAll};
    if (event.index < 1 || event.index > 3) {
        event.replyCode = ReplyBadResetSelector;
        event.replyText = "The reset selector must be 1, 2 or 3.";
        return CommandFailed;
    }
    const auto which = static_cast<std::size_t>(event.index - 1);
    document.modified = 1;
    const std::vector<Vec3> seeds = bot->points;
    if (bot->companion != nullptr) QToadObj::CopyMasked(*bot, *bot->companion, masks[which]);
    bot->points = seeds;
    bot->BuildGradientImage();
    RecordBotStep(document, names[which], {bot});
    BroadcastDocument(document, ChangeBotGradient);
    bot->regenLevel = RegenerateParts;
    OpenBotFile(*bot);
    return 0;
}

std::int32_t KVResetBotObjRotation(QDocumentBase& document) {
    QToadObj* bot = document.CurrentBot();
    if (bot == nullptr) return 0;
    document.modified = 1;
    CustomObjectSet* set = document.CustomObjects();
    QMorvanObject* object = set != nullptr ? set->GetObjectClamped(set->selectedIndex) : nullptr;
    if (object != nullptr) {
        object->ClearHistory();
        object->SetRotation(Matrix3SetDiagonal(1.0));
        object->SetPosition(Vec3{});
        object->PushUndoChunk();
        if (auto* view = dynamic_cast<QRenderView*>(set->view)) {
            view->CreateSecondaryView(true, 0.0);
            view->RedrawAll(true);
        }
        QReferenceObject::Broadcast(object, MessageChanged, 0);
        if (set->Document() != nullptr) BroadcastDocument(*set->Document(), 3);
        QReferenceObject::Broadcast(set, MessageChanged, set->selectedIndex + 1);
    }
    RecordCurrentBotEdit(document, *bot, "Rotate Bot Object(s)");
    return 0;
}

std::int32_t CopyBotObject(QDocumentBase& document, bool aToB) {
    QToadObj* bot = document.CurrentBot();
    if (bot == nullptr) return 0;
    document.modified = 1;
    const PartRecordPtr& from = aToB ? bot->customPrim0 : bot->customPrim1;
    if (from != nullptr) {
        PartRecordPtr copy = ClonePrimitive(from.get(), true, 1.0);
        if (aToB) {
            bot->SetCustomPrimitives(nullptr, std::move(copy));
        } else {
            bot->SetCustomPrimitives(std::move(copy), nullptr);
        }
    }
    OpenBotFile(*bot);
    RecordCurrentBotEdit(document, *bot, "Change Bot Object(s)");
    return 0;
}

std::int32_t KVRBotStripTransform(QDocumentBase& document, const KVEvent& event) {
    QToadObj* bot = document.CurrentBot();
    if (bot == nullptr) return 0;
    document.modified = 1;
    if (bot->texContainers != nullptr) bot->texContainers->TransformRecords(event.transform);
    OpenBotFile(*bot);
    RecordCurrentBotEdit(document, *bot, "Change Bot Strip Objects");
    return 0;
}

std::int32_t KVSelectBotObjects(QKVAction& action, const KVEvent& event) {
    auto* bot = dynamic_cast<QToadObj*>(event.object);
    if (bot == nullptr) return 0;
    QDocumentBase& document = *action.document;
    if (DragRedrawCache* cache = action.RedrawCache()) cache->Invalidate(false);
    QMorvanObjects& objects = *document.Objects();
    objects.SelectAll(false);
    // The bot's objects become the selection (marking them changed alone selected nothing).
    for (QMorvanObject* object : objects.Objects()) {
        if (object->OwnerBot() == bot) object->SetSelected(true);
    }
    bot->MarkObjectsChanged();
    QRenderView* view = action.view;
    if (event.switchValue == 0 && view != nullptr) {
        view->SetSelection(nullptr, SelectionMarking{true, true});
        view->RenderParts();
    }
    BroadcastDocument(document, ChangeObjects);
    objects.BroadcastToObjects(3, 0);
    if (event.switchValue == 0 && view != nullptr) view->Redraw(true);
    if (action.tools.PrimaryTool() == ToolBotDraw) {
        action.tools.SelectTool(ToolSelect);
        action.tools.SetCurrentTool(action.tools.PrimaryTool());
        RedispatchToolChange(action);
    }
    return 0;
}

// The bots of the morph chain from the first selected bot on, but the current bot.
std::vector<QToadObj*> MorphChainOthers(const QDocumentBase& document, const QToadObj* current) {
    std::vector<QToadObj*> bots;
    for (QToadObj* bot = document.BotList()->GetFirstSelectedBot(); bot != nullptr;
         bot = bot->morphNext) {
        if (bot != current) bots.push_back(bot);
        if (bots.size() > 100000) break;  // a chain never loops; this keeps a broken one finite
    }
    return bots;
}

std::int32_t CopyToMorphChain(QDocumentBase& document, bool abObjects) {
    QToadObj* current = document.CurrentBot();
    if (current == nullptr) return 0;
    const std::vector<QToadObj*> bots = MorphChainOthers(document, current);
    for (QToadObj* bot : bots) {
        if (abObjects) {
            bot->SetCustomPrimitives(
                current->customPrim0 ? ClonePrimitive(current->customPrim0.get(), false, 1.0)
                                     : nullptr,
                current->customPrim1 ? ClonePrimitive(current->customPrim1.get(), false, 1.0)
                                     : nullptr);
        } else if (current->texContainers != nullptr) {
            if (bot->texContainers == nullptr) {
                bot->texContainers = std::make_unique<KVObjTexContainerList>();
            }
            *bot->texContainers = *current->texContainers;
        }
        bot->CommitSnapshot();
        if (bot->kind == (abObjects ? 0 : 1)) bot->regenLevel = 1;
    }
    if (bots.empty()) return 0;
    document.BeginOperation(abObjects ? "Copy Selected Bot's AB objects to all morph bots"
                                      : "Copy Selected Bot's strip objects to all morph bots");
    auto state = std::make_unique<QMorvanToadBotState>();
    for (QToadObj* bot : bots) state->AddBot(bot);
    document.AppendToChangeList(state.release());
    return 0;
}

std::int32_t KVToggleUserBotObj(QDocumentBase& document, const KVEvent& event) {
    document.userBotObjects = event.switchValue;
    if (SproutlingEngine* engine = document.Engine()) engine->useUserParts = event.switchValue;
    if (event.switchValue != 0) document.SetUserBotObjects();
    return 0;
}

std::int32_t KVSelectUserBotObj(QDocumentBase& document, const KVEvent& event) {
    CustomObjectSet* set = document.CustomObjects();
    if (set == nullptr || event.text.empty()) return 0;
    LoadCustomObjectFile(*set, event.text, -1, -1, -1);
    document.SetUserBotObjects();
    if (set->view != nullptr) set->view->Redraw(true);
    return 0;
}

}  // namespace bot_command_steps

namespace bot_command_steps {

// The two copies between a bot's A and B objects share one body (CopyBotObject), as do the
// two copies into the morph chain (CopyToMorphChain).
std::int32_t KVRCopyBotObjAToB(QDocumentBase& document) { return CopyBotObject(document, true); }

std::int32_t KVRCopyBotObjBToA(QDocumentBase& document) { return CopyBotObject(document, false); }

std::int32_t KVRSelBotABObjParmsToMorph(QDocumentBase& document) {
    return CopyToMorphChain(document, true);
}

std::int32_t KVRSelBotStripObjParmsToMorph(QDocumentBase& document) {
    return CopyToMorphChain(document, false);
}

}  // namespace bot_command_steps
