// The bot drawing tool (203). The wheel sizes the stroke and moves the engine's zoom or offset.
// A press on the current bot starts a stroke: the selection goes, the bot joins the bot list,
// every object's seed point is copied aside and into the engine, and the stroke's start is
// found (the surface under the pointer, else the view's measured depth).
//
// A bot drawn by hand (mode bit 0 or 1 set) then grows by the engine's draw step: one part at
// the press and, when its mode word lets strokes start anywhere (bit 3), one more on every
// drag. Each part joins the scene as an object of the bot; the parts of one press are one undo
// step, "Bot Draw". A Sproutling bot (mode bits 0 and 1 clear) is made at once where the press
// points, as a new Sproutling ("Create Sproutling"), as its own objects made again ("Re-create
// Sproutling objects") or with one more seed ("Create New Sproutling Seed").

#include "bots/breeding.h"
#include "bots/seed_point.h"
#include "bots/sproutling_engine.h"
#include "core/byte_order.h"
#include "core/crt_random.h"
#include "core/float_convert.h"
#include "core/matrix4.h"
#include "core/scope_guard.h"
#include "core/vec3.h"
#include "geometry/part_record.h"
#include "model/q_document_base.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_morvan_toad_bot_state.h"
#include "model/q_toad_obj.h"
#include "model/q_toad_obj_list.h"
#include "modeller/bot_part_records.h"
#include "modeller/drag_redraw_cache.h"
#include "modeller/kv_event.h"
#include "modeller/q_kv_action.h"
#include "modeller/view_points.h"
#include "view/q_render_view.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace {

// The size of the stroke falls by this much a wheel unit.
constexpr double StrokeSizePerWheelUnit = 0.05;

// The bot's drawing state (its mode bits 0 and 1) from which strokes make parts, and the bit of
// its mode word with which a stroke may start without a seed and drags go on drawing.
constexpr std::int32_t StrokeDrawingState = 2;
constexpr std::int32_t StrokeModeFreeStart = 0x08;

// The draw step's calls: a stroke's first (mode -1, state bytes 0 and 1), then one part a call.
constexpr std::int16_t StrokeBeginMode = -1;
constexpr std::int16_t StrokeNextMode = 1;
// The seed of a stroke that grows from every seed point.
constexpr std::int32_t StrokeAllSeeds = -1;

// The tool's results: a drawing step made a part or failed; the Sproutling's objects could not
// be made.
constexpr std::int32_t StrokeDrawn = 16;
constexpr std::int32_t StrokeDrawFailed = 32;
constexpr std::int32_t StrokeSproutlingFailed = 8;

// Room for the seed points copied aside at a stroke's start.
constexpr std::uint32_t StrokeSnapshotCapacity = 100;

// The drag redraw cache's mode while a stroke draws parts (an object placement edit).
constexpr std::int32_t StrokeCacheMode = 2;

// The undo steps of the tool.
constexpr std::string_view StepBotDraw = "Bot Draw";
constexpr std::string_view StepCreateSproutling = "Create Sproutling";
constexpr std::string_view StepRecreateSproutling = "Re-create Sproutling objects";
constexpr std::string_view StepNewSproutlingSeed = "Create New Sproutling Seed";

bool StrokeStartsAnywhere(SproutlingEngine& engine) {
    return (TruncToInt32(engine.Param(TableBt, 0, 0)) & StrokeModeFreeStart) != 0;
}

// The selection cleared before a stroke: its parts drawn again and the change told.
void ClearStrokeSelection(QKVAction& action) {
    QDocumentBase& document = *action.document;
    QMorvanObjects* objects = document.Objects();
    if (objects == nullptr || objects->SelectionIds().Count() == 0) return;
    if (QRenderView* view = BotViewOf(action)) {
        view->UpdateSelection(-1);
        view->Redraw(true);
    } else {
        objects->ClearSelection();
    }
    QReferenceObject::Broadcast(&document, MessageChanged, DocumentChangeSelection);
}

// A new Sproutling made from bot, with no history, chosen as the document's current bot
// through the event entry; the action holds it until it joins the bot list.
QToadObj* NewSproutlingFrom(QKVAction& action, const QToadObj& bot) {
    auto made = std::make_unique<QToadObj>(action.document);
    QToadObj::CopyMasked(*made, bot, BotCopyAll);
    made->name = bot.name;
    if (bot.companion != nullptr) {
        made->companion = std::make_unique<QToadObj>();
        QToadObj::CopyMasked(*made->companion, *bot.companion, BotCopyAll);
    }
    made->ClearHistory();
    QToadObj* copy = made.get();
    action.loadedBots.push_back(std::move(made));
    KVEvent select;
    select.type = EventSelectBot;
    select.view = action.view;
    select.object = copy;
    action.HandleEvent(&select);
    return copy;
}

// The bot joins the document's bot list when the action holds it.
void ListStrokeBot(QKVAction& action, QToadObj& bot) {
    QToadObjList* list = action.document->BotList();
    if (list == nullptr || list->Contains(&bot)) return;
    for (auto it = action.loadedBots.begin(); it != action.loadedBots.end(); ++it) {
        if (it->get() != &bot) continue;
        std::unique_ptr<QToadObj> owned = std::move(*it);
        action.loadedBots.erase(it);
        list->AddBot(std::move(owned), true);
        return;
    }
}

// Every object keeps its centre as its reference, and its seed point is copied aside and into
// the engine, in the list's order.
void TakeStrokeSeeds(const QMorvanObjects& objects, ToolGesture& gesture,
                     SproutlingEngine& engine) {
    gesture.partSnapshots.Reserve(StrokeSnapshotCapacity);
    gesture.partSnapshotObjects.clear();
    engine.seedPoints.Reserve(StrokeSnapshotCapacity);
    for (QMorvanObject* object : objects.Objects()) {
        object->referenceCentre = object->GetCentre();
        gesture.partSnapshots.AppendCopy(object->seedPoint);
        gesture.partSnapshotObjects.push_back(object);
        engine.seedPoints.AppendCopy(object->seedPoint);
    }
}

// Where the stroke starts, with the engine's attachment: a surface hit in sample buffer 1 (for
// a hand-drawn bot the hit part's id becomes the engine's attached part id and the hit point and
// normal its pivot block, unless the part belongs to another bot with other parameters, in which
// case the hit counts only for a bot with mode bit 6), else the point under the press at the
// view's measured depth.
Vec3 StrokeStart(QKVAction& action, QToadObj& bot, SproutlingEngine& engine, QRenderView* view) {
    const QMorvanObjects& objects = *action.document->Objects();
    const bool isSproutling = bot.IsModeBits01Clear();
    QMorvanObject* hit =
        action.picks.pickDeep.isHit ? objects.At(action.picks.pickDeep.index) : nullptr;
    if (hit != nullptr && hit->GetPartRecord() == nullptr) hit = nullptr;
    bool mayAttach = hit != nullptr;
    if (hit != nullptr && !isSproutling) {
        const QToadObj* owner = hit->OwnerBot();
        if (owner != nullptr && owner != &bot && !QToadObj::SameParameters(*owner, bot)) {
            mayAttach = false;
        }
    }
    const Vec3 viewPoint = action.picks.pickDeep.point;
    Vec3 hitPoint = viewPoint;
    if (view != nullptr) view->TransformByInverseView(hitPoint);
    engine.attachedPartId = 0;
    engine.pivotBlock = {};
    if (!isSproutling && mayAttach) {
        engine.attachedPartId = LoadU32LE(hit->GetPartRecord() + PartRecordPartIdOffset);
        engine.attachPoint = Vec3f{static_cast<float>(hitPoint.x), static_cast<float>(hitPoint.y),
                                   static_cast<float>(hitPoint.z)};
        // The pivot block: the hit point and the surface's normal there, in world space.
        Vec3 normal = action.picks.pickDeep.normal;
        if (view != nullptr) {
            Vec3 tip = Vec3Add(viewPoint, normal);
            view->TransformByInverseView(tip);
            normal = Vec3Sub(tip, hitPoint);
            Vec3Normalize(normal);
        }
        engine.pivotBlock = {static_cast<float>(hitPoint.x), static_cast<float>(hitPoint.y),
                             static_cast<float>(hitPoint.z), static_cast<float>(normal.x),
                             static_cast<float>(normal.y),   static_cast<float>(normal.z)};
    }
    if (hit != nullptr && !mayAttach && !bot.IsModeBit6Set()) hit = nullptr;
    action.gesture.strokeId = hit != nullptr ? action.picks.pickDeep.index + 1 : 0;
    if (hit != nullptr) return hitPoint;
    if (view == nullptr) return Vec3{};
    return WorldPointAtPixel(*view, action.pressPoint[0], action.pressPoint[1],
                             MeasuredDepth(*view));
}

// The seed points copied aside at the stroke's start go back into the objects that were there
// then, from the first part the stroke made on (every object when it made none).
void RestoreStrokeSeeds(const QMorvanObjects& objects, const ToolGesture& gesture) {
    const std::size_t first = static_cast<std::size_t>(std::max(gesture.firstNewPart, 0));
    std::size_t taken = first;
    for (QMorvanObject* object : objects.Objects()) {
        std::size_t at = taken;
        while (at < gesture.partSnapshotObjects.size() &&
               gesture.partSnapshotObjects[at] != object) {
            ++at;
        }
        if (at == gesture.partSnapshotObjects.size()) continue;
        if (const SeedPoint* seed = gesture.partSnapshots.At(static_cast<std::uint32_t>(at))) {
            object->seedPoint = *seed;
        }
        taken = at + 1;
    }
}

// The bot's objects in the document now.
std::vector<QMorvanObject*> ObjectsOfBot(const QMorvanObjects& objects, const QToadObj& bot) {
    std::vector<QMorvanObject*> owned;
    for (QMorvanObject* object : objects.Objects()) {
        if (object->OwnerBot() == &bot) owned.push_back(object);
    }
    return owned;
}

// The Sproutling made at start: one more seed for a bot with edits, else the bot anew at start
// alone. The bot's objects leave the scene undoably and it grows new ones, which are created
// undoably, in one step of the case's name. Returns StrokeSproutlingFailed when the new objects
// could not be built, else 0.
std::int32_t MakeSproutling(QKVAction& action, QToadObj& bot, const Vec3& start, bool isPresent) {
    QDocumentBase& document = *action.document;
    QMorvanObjects& objects = *document.Objects();
    if (SproutlingEngine* engine = document.Engine()) engine->SetRangeScale();
    bot.regenLevel = std::max(bot.regenLevel, 1);

    const bool hasEdits = bot.History().size() > 1;
    const std::string_view name = hasEdits    ? StepNewSproutlingSeed
                                  : isPresent ? StepRecreateSproutling
                                              : StepCreateSproutling;
    if (hasEdits) {
        bot.points.push_back(start);
    } else {
        bot.points = {start};
    }
    bot.CommitSnapshot();
    document.BeginOperation(name);
    if (name == StepCreateSproutling) {
        bot.MarkCreated();
    } else {
        auto state = std::make_unique<QMorvanToadBotState>();
        state->AddBot(&bot);
        document.AppendToChangeList(state.release());
    }
    for (QMorvanObject* object : ObjectsOfBot(objects, bot)) object->MarkDeleted();

    std::int32_t failed = 0;
    {
        const std::uint8_t allowed = action.regeneration.regenerationAllowed;
        const ScopeGuard restoreAllowed(
            [&action, allowed] { action.regeneration.regenerationAllowed = allowed; });
        action.regeneration.regenerationAllowed = 1;
        failed = action.RegenerateBot(true);
    }
    for (QMorvanObject* object : ObjectsOfBot(objects, bot)) {
        if (object->HistorySize() == 0) object->PushUndoChunk();
        object->MarkCreated();
    }
    QReferenceObject::Broadcast(&document, MessageChanged, DocumentChangeViewState);
    action.EndPendingDrag();
    if (DragRedrawCache* cache = action.RedrawCache()) cache->Invalidate();
    RestoreStrokeSeeds(*action.document->Objects(), action.gesture);
    return failed != 0 ? StrokeSproutlingFailed : 0;
}

// One drawing step of the stroke into record (zero-filled first); returns the step's result.
std::int32_t RunStrokeStep(QKVAction& action, EngineRecordBuffer& record, std::int16_t mode,
                           std::int32_t seed, const KVEvent& event) {
    record.fill(0);
    const bool begins = mode == StrokeBeginMode;
    return action.document->Engine()->BotDrawStep(record.data(), mode, begins ? 0 : 1,
                                                  begins ? 1 : 0, seed, action.currentPoint[0],
                                                  action.currentPoint[1], event.modifiers);
}

// The part a drawing step wrote joins the scene as an object of bot, created in the open undo
// step; the cache draws the stroke's parts over the picture it keeps. A part drawn away from any
// surface has its flag and tint bytes cleared and a fresh random fraction.
void AddStrokePart(QKVAction& action, QToadObj& bot, EngineRecordBuffer& record,
                   std::uint32_t seedsBefore) {
    QMorvanObjects& objects = *action.document->Objects();
    if (!action.picks.pickDeep.isHit) {
        record[PartRecordFlagsOffset] = 0;
        record[PartRecordTintOffset] = 0;
        StoreF32LE(record.data() + PartRecordFractionOffset,
                   static_cast<float>(CrtRand() / 32767.0));
    }
    SetFreshBotPartLooks(record.data());
    QMorvanObject* object =
        AppendBotPart(objects, record, bot, *action.document->Engine(), seedsBefore);
    if (object == nullptr) return;
    object->PushUndoChunk();
    object->MarkCreated();
    if (action.gesture.firstNewPart < 0) action.gesture.firstNewPart = object->Index();
    ++action.gesture.strokeCounter;
    action.document->modified = 1;
    // The stroke's parts stay marked: the cache draws them over the picture kept without them.
    object->marked = 1;
    if (DragRedrawCache* cache = action.RedrawCache(); cache != nullptr && cache->view != nullptr) {
        cache->Redraw(DragModeKeep, true, nullptr, false);
    } else if (QRenderView* view = BotViewOf(action)) {
        view->RedrawAll(false);
    }
    if (QRenderView* view = BotViewOf(action)) view->Redraw(true);
}

// A drawing step and its part; StrokeDrawn, or StrokeDrawFailed when the step made none.
std::int32_t DrawStrokePart(QKVAction& action, QToadObj& bot, std::int16_t mode, std::int32_t seed,
                            const KVEvent& event) {
    EngineRecordBuffer record{};
    const std::uint32_t seedsBefore = action.document->Engine()->seedPoints.Count();
    const std::int32_t result = RunStrokeStep(action, record, mode, seed, event);
    if (result < 0) return StrokeDrawFailed;
    AddStrokePart(action, bot, record, seedsBefore);
    return StrokeDrawn;
}

// The press's part of a hand-drawn bot, in the undo step "Bot Draw". With a free start the
// engine steps first and the step opens after it; otherwise the step opens first and the
// stroke grows from the part under the press, or from every seed point when there is none.
std::int32_t DrawPressPart(QKVAction& action, QToadObj& bot, const KVEvent& event) {
    QDocumentBase& document = *action.document;
    SproutlingEngine& engine = *document.Engine();
    if (!StrokeStartsAnywhere(engine)) {
        document.BeginOperation(StepBotDraw);
        const std::int32_t seed =
            action.picks.pickDeep.isHit ? action.gesture.strokeId : StrokeAllSeeds;
        return DrawStrokePart(action, bot, StrokeBeginMode, seed, event);
    }
    EngineRecordBuffer record{};
    const std::uint32_t seedsBefore = engine.seedPoints.Count();
    const std::int32_t result =
        RunStrokeStep(action, record, StrokeBeginMode, action.gesture.strokeId, event);
    if (result < 0) return StrokeDrawFailed;
    document.BeginOperation(StepBotDraw);
    AddStrokePart(action, bot, record, seedsBefore);
    return StrokeDrawn;
}

}  // namespace

std::int32_t QKVAction::BotStrokePress(QToadObj& pressed, const KVEvent& event) {
    QDocumentBase& doc = *document;
    QToadObj* bot = &pressed;
    EndPendingDrag();
    if (bot->AnyStateFlagSet()) return ToolBotRefused;
    ClearStrokeSelection(*this);
    gesture.firstNewPart = -1;
    QRenderView* strokeView = BotViewOf(*this);
    QDocumentBase* mainDocument =
        strokeView != nullptr ? strokeView->GetMainView().Document() : document;
    (mainDocument != nullptr ? *mainDocument : doc).modified = 1;
    gesture.strokeCounter = 0;

    const bool isSproutling = bot->IsModeBits01Clear();
    bool isPresent = doc.BotList() != nullptr && doc.BotList()->Contains(bot);
    if (isSproutling && (event.modifiers & ModifierPivotAtPick) == 0) {
        if (isPresent && bot->History().size() > 1) {
            bot = NewSproutlingFrom(*this, *bot);
            isPresent = false;
        }
        bot->matrix = MakeIdentity();
        bot->RestoreSnapshot();
    }
    ListStrokeBot(*this, *bot);

    if (redrawCache) redrawCache->Invalidate(true);
    if (redrawCache && !isSproutling) redrawCache->Redraw(StrokeCacheMode, false, nullptr, false);
    EndPendingDrag();
    doc.SetUserBotObjects();
    SproutlingEngine& engine = *doc.Engine();
    TakeStrokeSeeds(*document->Objects(), gesture, engine);
    const Vec3 start = StrokeStart(*this, *bot, engine, strokeView);
    engine.seedPos = start;
    if (strokeView != nullptr) engine.SetView(EngineViewOfRenderView(*strokeView));
    engine.CountMaskCopies();
    gesture.strokeOpen = 1;

    if (isSproutling) return MakeSproutling(*this, *bot, start, isPresent);
    if ((bot->ModeWord() & 3) < StrokeDrawingState) return 0;
    return DrawPressPart(*this, *bot, event);
}

std::int32_t QKVAction::BotDrawToolEvent(KVEvent& event) {
    QToadObj* bot = document != nullptr ? document->CurrentBot() : nullptr;
    if (event.type == EventWheel) {
        gesture.strokeSize -= event.wheelDelta * StrokeSizePerWheelUnit;
        if (bot != nullptr && document->Engine() != nullptr) {
            document->Engine()->AdjustZoomOrOffset(event.wheelDelta,
                                                   static_cast<std::uint32_t>(event.modifiers));
        }
        if (document != nullptr) Broadcast(document, MessageChanged, DocumentChangeBotSettings);
        return 0;
    }
    if (bot == nullptr || document->Objects() == nullptr || document->Engine() == nullptr) return 0;
    const bool isHandDrawn = !bot->IsModeBits01Clear();
    const bool isDrawing = (bot->ModeWord() & 3) >= StrokeDrawingState;
    switch (event.type) {
        case EventButtonDown:
            return BotStrokePress(*bot, event);
        case EventDrag:
            if (gesture.strokeOpen == 0 || !isDrawing ||
                !StrokeStartsAnywhere(*document->Engine())) {
                return 0;
            }
            return DrawStrokePart(*this, *bot, StrokeNextMode, gesture.strokeId, event);
        case EventMove:
        case EventOtherMove: {
            // A move in a stroke of a hand-drawn bot gives the engine the view again and, while
            // the bot draws, makes a part as a press does.
            if (!isHandDrawn || gesture.strokeOpen == 0) return 0;
            SproutlingEngine& engine = *document->Engine();
            if (QRenderView* strokeView = BotViewOf(*this)) {
                engine.SetView(EngineViewOfRenderView(*strokeView));
            }
            engine.CountMaskCopies();
            return isDrawing ? DrawPressPart(*this, *bot, event) : 0;
        }
        case EventLastMove:
            if (!isHandDrawn) return 0;
            EndPendingDrag();
            if (view != nullptr) {
                if (document->Objects()->SelectionIds().Count() > 0) {
                    view->RedrawSelection(nullptr);
                }
                view->Redraw(false);
            }
            return 0;
        default:
            return 0;
    }
}
