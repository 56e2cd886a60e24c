// The selection, object and group commands of the modeller's dispatcher.

#include "modeller/object_commands.h"

#include "bots/sproutling_engine.h"
#include "core/byte_order.h"
#include "core/colour.h"
#include "core/id_set.h"
#include "core/matrix4.h"
#include "core/message_text.h"
#include "core/scope_guard.h"
#include "geometry/part_placement.h"
#include "geometry/part_record.h"
#include "geometry/primitive_record.h"
#include "model/q_document_base.h"
#include "model/q_group.h"
#include "model/q_groups.h"
#include "model/q_light.h"
#include "model/q_lights.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_morvan_toad_bot_state.h"
#include "model/q_toad_obj.h"
#include "modeller/clipboard_record.h"
#include "modeller/command_table.h"
#include "modeller/drag_redraw_cache.h"
#include "modeller/q_kv_action.h"
#include "modeller/view_commands.h"
#include "scenefile/object_records.h"
#include "view/q_render_view.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The commands' steps, in a namespace of their own: the library compiles in batches.
namespace object_command_steps {

// Message the objects hear when everything became selected.
constexpr std::int32_t MessageObjectSelected = 3;

// Type id of a scene object among a group's referrers.
constexpr std::int32_t TypeIdSceneObject = 1;

// How far the secondary view may be off before a placement change makes it anew.
constexpr double SecondaryViewTolerance = 25.0 / SceneScale;

void Announce(QReferenceObject* sender, std::int32_t code) {
    QReferenceObject::Broadcast(sender, MessageChanged, code);
}

void InvalidateCache(QKVAction& action) {
    if (DragRedrawCache* cache = action.RedrawCache()) cache->Invalidate();
}

// True for an object whose bot records its edits: the bot generates it again, so object
// edits leave it alone.
bool IsBotOwned(const QMorvanObject& object) {
    const QToadObj* bot = object.OwnerBot();
    return bot != nullptr && bot->IsModeBits01Clear();
}

// The objects of ids that are not bot-owned, as ids.
IdSet PlainObjectsOf(const QMorvanObjects& objects, const IdSet& ids) {
    IdSet plain;
    for (const std::int32_t id : ids.Ids()) {
        const QMorvanObject* object = objects.At(id);
        if (object != nullptr && !IsBotOwned(*object)) plain.Insert(id);
    }
    return plain;
}

std::vector<QMorvanObject*> ObjectsOf(const QMorvanObjects& objects, const IdSet& ids) {
    std::vector<QMorvanObject*> found;
    for (const std::int32_t id : ids.Ids()) {
        if (QMorvanObject* object = objects.At(id)) found.push_back(object);
    }
    return found;
}

// The second bot hears no more of a pending regeneration: the group change already holds.
void SettleSecondBot(QDocumentBase& document) {
    if (QToadObj* bot = document.SecondBot(); bot != nullptr && bot->regenLevel == 1) {
        bot->regenLevel = 0;
    }
}

// When the bot drawing tool is current, the tool becomes tool and the change is sent on.
void LeaveBotDrawTool(QKVAction& action, std::int32_t tool) {
    if (action.tools.CurrentTool() != ToolBotDraw) return;
    action.tools.SelectTool(tool);
    KVEvent change;
    change.InitToolChange(action.view);
    action.HandleEvent(&change);
}

// ---- object values ----

// What one value command does to its target objects, from its event.
using ObjectValueChange = void (*)(QMorvanObjects& objects, const IdSet& targets,
                                   const KVEvent& event);

// The value commands' shared frame: change applied to the selection's plain objects when the
// tool options say so, an undo step named stepName, the redraw and the announcements.
std::int32_t SetObjectValue(QKVAction& action, KVEvent& event, std::string_view stepName,
                            ObjectValueChange change) {
    if (action.options.applyToSelection == 0) return 0;
    QDocumentBase& document = *action.document;
    QMorvanObjects* objects = document.Objects();
    InvalidateCache(action);
    if (objects == nullptr) return ObjectValueApplied;
    const IdSet targets = PlainObjectsOf(*objects, objects->SelectionIds());
    if (targets.Count() == 0) return ObjectValueApplied;
    change(*objects, targets, event);
    const std::vector<QMorvanObject*> changed = ObjectsOf(*objects, targets);
    if (event.historyFlag != 0 && IsCurrentDocument(document)) {
        objects->RecordUndoForIds(targets);
        action.RecordObjectsUndoStep(stepName, changed);
    }
    if (event.finalFlag != 0 && action.view != nullptr) {
        action.view->SyncObjectAttributes(&targets);
        action.view->RedrawSelection(&targets);
        action.view->Redraw(true);
    }
    for (QMorvanObject* object : changed) Announce(object, ObjectChangeSurface);
    document.modified = 1;
    Announce(&document, DocumentChangeObjects);
    return ObjectValueApplied;
}

// ---- object flags ----

// What a flag command sets, and on which objects: the tint of the selection, or the own-colour
// flag of the selection or of the event's objects.
enum class ObjectFlag { SelectionTint, SelectionGlow, ListedGlow };

std::int32_t SetObjectFlag(QDocumentBase& document, QRenderView* view, KVEvent& event,
                           ObjectFlag flag) {
    QMorvanObjects* objects = document.Objects();
    if (objects == nullptr) return 0;
    const bool isListed = flag == ObjectFlag::ListedGlow;
    const IdSet listed = isListed ? event.ids : objects->SelectionIds();
    if (listed.Count() == 0) return 0;
    const IdSet targets = PlainObjectsOf(*objects, listed);
    for (QMorvanObject* object : ObjectsOf(*objects, targets)) {
        if (flag == ObjectFlag::SelectionTint) {
            object->SetTint(event.switchValue, true);
            continue;
        }
        std::uint8_t* record = object->GetPartRecord();
        if (record == nullptr) continue;
        if (event.switchValue != 0) {
            record[PartRecordFlagsOffset] |= PartFlagOwnColour;
        } else {
            record[PartRecordFlagsOffset] &= static_cast<std::uint8_t>(~PartFlagOwnColour);
        }
        object->Rebuild({.bindTextures = true, .keepMarks = true});
    }
    Announce(&document, DocumentChangeObjects);
    if (event.finalFlag != 0 && view != nullptr) {
        view->SyncObjectAttributes(&targets);
        view->RedrawSelection(isListed ? &targets : nullptr);
        view->Redraw(false);
    }
    document.modified = 1;
    if (flag == ObjectFlag::SelectionTint) Announce(&document, DocumentChangeObjects);
    return 0;
}

// ---- selection ----

std::int32_t KVSelectAll(QKVAction& action) {
    QDocumentBase& document = *action.document;
    QMorvanObjects* objects = document.Objects();
    if (objects == nullptr) return 0;
    InvalidateCache(action);
    objects->SelectAll(true);
    if (action.view != nullptr) {
        action.view->SetSelection(nullptr, {.isSelected = true, .redraw = true});
        action.view->RenderParts();
    }
    Announce(&document, DocumentChangeSelection);
    objects->BroadcastToObjects(MessageObjectSelected, false);
    if (action.view != nullptr) action.view->Redraw(true);
    action.replaySuppress = 1;
    Announce(&document, DocumentChangeTools);
    LeaveBotDrawTool(action, ToolSelect);
    return 0;
}

std::int32_t KVSelectNone(QDocumentBase& document, QRenderView* currentView) {
    if (currentView != nullptr) {
        QRenderView& view = *currentView;
        view.UpdateSelection(-1);
        if (QRenderView* secondary = view.OverlayView()) secondary->UpdateSelection(-1);
        view.ResetAuxBuffers();
        view.Redraw(true);
    } else if (document.Objects() != nullptr) {
        document.Objects()->ClearSelection();
    }
    Announce(&document, DocumentChangeSelection);
    return 0;
}

std::int32_t KVSelectGroup(QDocumentBase& document, QRenderView* view, KVEvent& event) {
    auto* group = dynamic_cast<QGroup*>(event.object);
    if (group == nullptr) return 0;
    auto* first = dynamic_cast<QMorvanObject*>(group->FindReferrerByType(TypeIdSceneObject, 1));
    if (first == nullptr) return 0;
    if (view != nullptr) {
        view->UpdateSelection(first->Index(), {.add = false, .mode = SelectSameGroup});
    }
    Announce(&document, DocumentChangeSelection);
    if (view != nullptr) view->Redraw(true);
    return 0;
}

// ---- groups ----

std::int32_t KVMakeNewGroup(QDocumentBase& document, KVEvent& event) {
    if (document.Groups() == nullptr) return 0;
    document.BeginOperation("Create Group");
    auto group = std::make_unique<QGroup>(event.text);
    QGroup* made = group.get();
    made->MarkCreated();
    document.Groups()->AddGroup(std::move(group), true);
    if (event.switchValue != 0) document.SetCurrentGroup(made);
    document.modified = 1;
    Announce(&document, DocumentChangeGroups);
    return 0;
}

std::int32_t KVMakeCurrentGroup(QDocumentBase& document, KVEvent& event) {
    const std::int32_t count = document.Groups() != nullptr ? document.Groups()->Count() : 0;
    if (event.index < 0 || event.index >= count) {
        return FailViewCommand(event, ReplyBadArgument,
                               "KVMakeCurrentGroup: group index " + std::to_string(event.index) +
                                   " is outside 0.." + std::to_string(count - 1) + ".");
    }
    document.SetCurrentGroup(document.Groups()->GetGroup(event.index));
    Announce(&document, DocumentChangeGroups);
    return 0;
}

std::int32_t KVChangeGroupName(QDocumentBase& document, KVEvent& event) {
    QGroup* group = document.CurrentGroup();
    if (group == nullptr) return 0;
    document.modified = 1;
    QGroups::RenameGroup(group, event.text);
    Announce(&document, DocumentChangeGroups);
    if (document.Objects() != nullptr && document.Objects()->SelectionIds().Count() > 0) {
        Announce(&document, DocumentChangeObjects);
    }
    SettleSecondBot(document);
    return 0;
}

std::int32_t KVDeleteCurrentGroup(QKVAction& action, KVEvent& event) {
    QDocumentBase& document = *action.document;
    QGroup* group = document.CurrentGroup();
    QGroups* groups = document.Groups();
    if (group == nullptr || groups == nullptr || groups->Count() == 0 ||
        groups->GetGroup(0) == group) {
        return 0;
    }
    document.modified = 1;
    document.BeginOperation("Delete Group");
    QGroups::DeleteGroup(group, event.switchValue != 0);
    if (event.switchValue != 0) {
        InvalidateCache(action);
        if (action.view != nullptr) {
            action.view->RedrawAll(true);
            action.view->Redraw(true);
        }
    }
    Announce(&document, DocumentChangeGroups);
    Announce(&document, DocumentChangeUndoHistory);
    Announce(&document, DocumentChangeObjects);
    return 0;
}

std::int32_t KVAssignSelectedToGroup(QDocumentBase& document, KVEvent& event) {
    auto* group = dynamic_cast<QGroup*>(event.object);
    if (group == nullptr) {
        return FailViewCommand(event, ReplyBadArgument,
                               "KVAssignSelectedToGroup: the event names no group.");
    }
    QMorvanObjects* objects = document.Objects();
    if (objects == nullptr || objects->SelectionIds().Count() == 0) return 0;
    document.modified = 1;
    for (QMorvanObject* object : ObjectsOf(*objects, objects->SelectionIds())) {
        if (!IsBotOwned(*object)) object->SetGroup(group);
    }
    Announce(&document, DocumentChangeObjects);
    SettleSecondBot(document);
    return 0;
}

// ---- deletion ----

std::string_view DeleteStepName(bool hasObjects, bool hasBots, bool withBots) {
    if (!hasBots) return "Delete Selected Objects";
    if (!hasObjects) return withBots ? "Delete Selected Bot(s)" : "Delete Selected Bot Geometry";
    return withBots ? "Delete Selected Objects && Bots" : "Delete Selected Objects && Bot Geometry";
}

// The selected objects undoably deleted; the bots that record their edits go whole (with the
// switch) or lose their geometry only, a bot of a morph chain stays as it is.
void DeleteSelectedObjects(QKVAction& action, KVEvent& event) {
    QDocumentBase& document = *action.document;
    QMorvanObjects* objects = document.Objects();
    if (objects == nullptr || objects->SelectionIds().Count() == 0) return;
    std::vector<QToadObj*> bots;
    std::vector<QMorvanObject*> plain;
    for (QMorvanObject* object : ObjectsOf(*objects, objects->SelectionIds())) {
        if (IsBotOwned(*object)) {
            QToadObj* bot = object->OwnerBot();
            if (bot->IsInMorphChain()) continue;
            if (std::find(bots.begin(), bots.end(), bot) == bots.end()) bots.push_back(bot);
        } else {
            plain.push_back(object);
        }
    }
    if (bots.empty() && plain.empty()) return;
    const bool withBots = event.switchValue != 0;
    document.modified = 1;
    if (!withBots) {
        for (QToadObj* bot : bots) {
            bot->points.clear();
            bot->CommitSnapshot();
        }
    }
    document.BeginOperation(DeleteStepName(!plain.empty(), !bots.empty(), withBots));
    if (withBots) {
        for (QToadObj* bot : bots) bot->MarkDeleted();
    } else if (!bots.empty()) {
        auto state = std::make_unique<QMorvanToadBotState>();
        for (QToadObj* bot : bots) state->AddBot(bot);
        document.AppendToChangeList(state.release());
        for (QToadObj* bot : bots) bot->ReleaseObjects();
    }
    for (QMorvanObject* object : plain) {
        if (object->IsAlive()) object->MarkDeleted();
    }
    objects->ClearSelection();
    InvalidateCache(action);
    if (action.view != nullptr) {
        action.view->RedrawAll(true);
        action.view->Redraw(true);
    }
    Announce(&document, DocumentChangeUndoHistory);
    Announce(&document, DocumentChangeSelection);
}

// The lights whose handles are selected in the secondary view deleted undoably, unless they
// are every light of the view.
void DeleteSelectedLights(QDocumentBase& document, QRenderView* currentView) {
    if (currentView == nullptr) return;
    QRenderView& view = *currentView;
    QDocumentBase* secondary = view.OverlayDocument();
    if (secondary == nullptr || secondary->Objects() == nullptr ||
        secondary->Objects()->SelectionIds().Count() == 0) {
        return;
    }
    QMorvanObjects& handles = *secondary->Objects();
    std::vector<QLight*> lights;
    for (QMorvanObject* handle : ObjectsOf(handles, handles.SelectionIds())) {
        auto* light = dynamic_cast<QLight*>(handle->FindReferrerByType(TypeIdLight, 1));
        if (light != nullptr && std::find(lights.begin(), lights.end(), light) == lights.end()) {
            lights.push_back(light);
        }
    }
    if (!lights.empty() &&
        static_cast<std::int32_t>(lights.size()) >= view.viewSettings.lights.Count()) {
        return;
    }
    if (QRenderView* overlay = view.OverlayView()) {
        overlay->UpdateSelection(-1);
    } else {
        handles.ClearSelection();
    }
    if (lights.empty()) return;
    document.BeginOperation("Delete Selected Light(s)");
    for (QLight* light : lights) light->MarkDeleted();
    document.modified = 1;
    view.RedrawAll(false);
    view.SyncObjectsWithView(true);
    view.Redraw(true);
    Announce(&document, DocumentChangeUndoHistory);
    Announce(&document, DocumentChangeLights);
}

std::int32_t KVDeleteSelected(QKVAction& action, KVEvent& event) {
    DeleteSelectedObjects(action, event);
    DeleteSelectedLights(*action.document, action.view);
    return 0;
}

// ---- paste ----

// Link ids up to this one are plain part ids; above it a part shares its id with the other
// parts of its bot branch, and fresh ids count on from here.
constexpr std::int32_t LastPlainPartId = 0x7FFF;
constexpr std::int32_t FirstLinkId = 0x8000;

// Depth of the paste point in a view that shows nothing: 1000 scene units.
constexpr double DefaultPasteDepth = 1000.0 / SceneScale;

// Where a paste puts its objects: in no group, in a new group, or in the event's group.
enum class PasteGroup { None, New, Event };

std::string_view PasteStepName(PasteGroup group) {
    switch (group) {
        case PasteGroup::New:
            return "Paste Objects and Create Group";
        case PasteGroup::Event:
            return "Paste Objects Into Group";
        default:
            return "Paste Objects";
    }
}

// Where pasted objects go: straight ahead of the camera at the Z lock's depth, else at the
// mean depth of what the view shows, else at the default depth.
Vec3 PastePoint(const ToolOptions& options, QRenderView* view) {
    double depth = -1.0;
    if (options.isDepthLocked != 0) {
        depth = options.lockedDepth;
    } else if (view != nullptr) {
        double nearest = 0.0;
        double farthest = 0.0;
        depth = view->MeasureDepthRange(nearest, farthest);
    }
    if (!(depth >= 0.0)) depth = DefaultPasteDepth;
    Vec3 point{0.0, 0.0, depth};
    if (view != nullptr) view->TransformByInverseView(point);
    return point;
}

// The link id each entry's copy gets: every linked id of the clipboard is replaced by a fresh
// one from the document's counter, the same fresh id for every entry that shares it; plain ids
// stay. Without an engine the ids stay as they are.
std::vector<std::int32_t> PastedLinkIds(const ClipboardRecord& clipboard, QDocumentBase& document) {
    SproutlingEngine* engine = document.Engine();
    std::map<std::int32_t, std::int32_t> renewed;
    std::vector<std::int32_t> ids;
    ids.reserve(clipboard.Entries().size());
    for (const ClipboardEntry& entry : clipboard.Entries()) {
        const std::int32_t id =
            entry.partRecord ? LoadI32LE(entry.partRecord.get() + PartRecordPartIdOffset) : 0;
        if (id <= LastPlainPartId || engine == nullptr) {
            ids.push_back(id);
            continue;
        }
        auto found = renewed.find(id);
        if (found == renewed.end()) {
            // The counter stops short of the largest id rather than overflow.
            if (engine->idCounter < INT32_MAX - FirstLinkId) ++engine->idCounter;
            found = renewed.emplace(id, engine->idCounter + FirstLinkId).first;
        }
        ids.push_back(found->second);
    }
    return ids;
}

// Pastes one entry as a new selected object, part of the open step: a copy of its record with
// the link id given, moved by offset unless in place; its texture, tint, bot and seed point.
// A texture or bot deleted since the copy is left out. The copy in hand is freed on every exit.
void PasteEntry(QMorvanObjects& objects, const ClipboardEntry& entry, std::int32_t linkId,
                const Vec3* offset) {
    // The whole record: a part's extension (its section) is part of its shape.
    PartRecordPtr copy = PartRecordCopy(entry.partRecord.get());
    StoreU32LE(copy.get() + PartRecordTextureRefOffset, 0);
    StoreI32LE(copy.get() + PartRecordPartIdOffset, linkId);
    if (offset != nullptr) {
        SetPartPlacement(copy.get(),
                         ToWFirstMatrix(MakeTranslation(offset->x, offset->y, offset->z)));
    }
    const std::uint8_t tint = copy.get()[PartRecordTintOffset];
    // The collection puts a new record in front of its trailing objects.
    const std::size_t count = objects.Objects().size();
    std::size_t at = count;
    while (at > 0 && objects.Objects()[at - 1]->trailing != 0) --at;
    QMorvanObject* object = nullptr;
    try {
        object = objects.InsertPartRecord(
            copy.get(), {.rebuildGeometry = true, .recordInBlock = false, .fillSeedPoint = true},
            nullptr);
    } catch (...) {
        // When only the rebuild of the geometry failed, the object is in: it belongs to the
        // step all the same. Marking it records undo state, which may itself fail, so this
        // clean-up runs here rather than from a scope guard, and every failure passes on.
        if (objects.Objects().size() > count) objects.Objects()[at]->MarkCreated();
        throw;
    }
    copy.reset();
    // Part of the step at once, so that an undo removes it whatever fails from here on.
    object->MarkCreated();
    if (entry.texture != nullptr && entry.texture->IsAlive()) {
        object->SetTexture(entry.texture, true);
    }
    object->SetTint(tint, true);
    if (entry.bot != nullptr && entry.bot->IsAlive()) {
        object->SetOwnerBot(entry.bot);
        object->seedPoint = entry.botData;
    }
    object->PushUndoChunk();
    object->SetSelected(true);
}

// 129, 135 and 136: the clipboard's objects pasted as one step, selected, at the paste point
// or in place (switch value 1); 135 makes a new group for them, 136 moves them into the
// event's group. An event without a clipboard, and 136 without a live group, change nothing.
// A failure midway passes on; what was pasted by then stays, and the step removes it.
std::int32_t PasteObjects(QKVAction& action, KVEvent& event, PasteGroup group) {
    QDocumentBase& document = *action.document;
    QMorvanObjects* objects = document.Objects();
    const ClipboardRecord* clipboard = event.clipboard;
    const std::string name(CommandName(event.type));
    if (clipboard == nullptr) {
        return FailViewCommand(event, ReplyBadArgument, name + ": the event carries no clipboard.");
    }
    QGroup* target = nullptr;
    if (group == PasteGroup::Event) {
        target = dynamic_cast<QGroup*>(event.object);
        if (target == nullptr || !target->IsAlive()) {
            return FailViewCommand(event, ReplyBadArgument, name + ": the event names no group.");
        }
    }
    if (objects == nullptr || document.Groups() == nullptr) return 0;
    if (group == PasteGroup::New) {
        document.BeginOperation(PasteStepName(group));
        auto made = std::make_unique<QGroup>(event.text);
        target = made.get();
        target->MarkCreated();
        document.Groups()->AddGroup(std::move(made), true);
        if (event.switchValue != 0) document.SetCurrentGroup(target);
        document.modified = 1;
    } else if (group == PasteGroup::Event) {
        document.BeginOperation(PasteStepName(group));
        document.modified = 1;
    }
    if (clipboard->Entries().empty()) return 0;
    if (target == nullptr) document.BeginOperation(PasteStepName(group));

    QRenderView* view = action.view != nullptr ? &action.view->GetMainView() : nullptr;
    InvalidateCache(action);
    if (view != nullptr) {
        view->UpdateSelection(-1);
        if (QRenderView* secondary = view->OverlayView()) secondary->dirtyRect = FrameRect{};
    } else {
        objects->ClearSelection();
    }
    const Vec3 point = PastePoint(action.options, view);
    const Vec3 offset{point.x - clipboard->centre.x, point.y - clipboard->centre.y,
                      point.z - clipboard->centre.z};
    const bool inPlace = event.switchValue == 1;
    const std::vector<std::int32_t> linkIds = PastedLinkIds(*clipboard, document);
    const std::int32_t countBefore = objects->Count();
    {
        // After a failure what was pasted stays, undoable as the open step, and is to be
        // saved.
        const ScopeGuard markPasted([&document, objects, countBefore] {
            if (objects->Count() > countBefore) document.modified = 1;
        });
        for (std::size_t i = 0; i < clipboard->Entries().size(); ++i) {
            const ClipboardEntry& entry = clipboard->Entries()[i];
            if (entry.partRecord) {
                PasteEntry(*objects, entry, linkIds[i], inPlace ? nullptr : &offset);
            }
        }
    }
    // Marked before the view work, which may fail too.
    document.modified = 1;

    if (target != nullptr && objects->SelectionIds().Count() > 0) {
        for (QMorvanObject* object : ObjectsOf(*objects, objects->SelectionIds())) {
            object->SetGroup(target);
        }
    }
    if (view != nullptr) {
        if (view->CreateSecondaryView(true, 0.0)) Announce(&document, DocumentChangeViewState);
        view->RedrawAll(true);
        view->SetSelection(nullptr, {.isSelected = true, .redraw = true});
    }
    action.replaySuppress = 1;
    if (view != nullptr) view->Redraw(true);
    LeaveBotDrawTool(action, ToolMove);
    if (target != nullptr) Announce(&document, DocumentChangeGroups);
    Announce(&document, DocumentChangeSelection);
    Announce(&document, DocumentChangeObjects);
    Announce(&document, DocumentChangeTools);
    return 0;
}

// ---- objects from a file ----

// The objects of the object file named by the event's text, selected, as one step, with their
// common centre at the origin. A file that cannot be read fails and changes nothing; a file
// without objects changes nothing.
std::int32_t KVAddObjectsFromFile(QKVAction& action, KVEvent& event) {
    QDocumentBase& document = *action.document;
    QMorvanObjects* objects = document.Objects();
    if (objects == nullptr) return 0;
    PartRecordList records;
    if (LoadQSectFile(records, event.text) != 0) {
        return FailViewCommand(
            event, ReplyObjectFileNotLoaded,
            std::string(ObjectFileNotLoadedText) + " (" + MessagePath(event.text) + ")");
    }
    if (records.empty()) return 0;
    if (action.view != nullptr) {
        action.view->UpdateSelection(-1);
        if (QRenderView* secondary = action.view->OverlayView()) {
            secondary->UpdateSelection(-1);
            secondary->dirtyRect = FrameRect{};
        }
    } else {
        objects->ClearSelection();
    }
    InvalidateCache(action);
    document.BeginOperation("Create Object(s)");
    InsertObjectsCentredOn(*objects, records, Vec3{}, nullptr);
    document.modified = 1;
    action.replaySuppress = 1;
    if (action.view != nullptr) {
        QRenderView& view = *action.view;
        InvalidateCache(action);
        if (view.CreateSecondaryView(false, SecondaryViewTolerance)) {
            Announce(&document, DocumentChangeViewState);
        }
        view.RedrawAll(true);
        view.SetSelection(nullptr, {.isSelected = true, .redraw = true});
        view.SyncObjectsWithView(true);
        view.Redraw(true);
    }
    LeaveBotDrawTool(action, ToolMove);
    Announce(&document, DocumentChangeObjects);
    Announce(&document, DocumentChangeSelection);
    Announce(&document, DocumentChangeTools);
    return 0;
}

// ---- placement ----

std::int32_t KVResetObjRotationAndLocation(QKVAction& action) {
    QDocumentBase& document = *action.document;
    InvalidateCache(action);
    QMorvanObjects* objects = document.Objects();
    if (objects == nullptr || objects->SelectionIds().Count() != 1) return 0;
    const IdSet ids = objects->SelectionIds();
    QMorvanObject* object = objects->At(ids[0]);
    if (object == nullptr) return 0;
    Matrix4 inverse = object->GetTransform();
    if (!InvertMatrix(inverse)) return 0;
    object->SetPlacement(inverse);
    if (IsCurrentDocument(document)) {
        objects->RecordUndoForIds(ids);
        QMorvanObject* const changed[] = {object};
        action.RecordObjectsUndoStep("Align and Center Object", changed);
    }
    document.modified = 1;
    if (action.view != nullptr) {
        action.view->CreateSecondaryView(true, 0.0);
        action.view->RedrawAll(true);
        action.view->Redraw(true);
    }
    Announce(object, ObjectChangePlacement);
    return 0;
}

// The two placement commands' shared body: the rotation, or else the position, of the event's
// objects becomes zero.
std::int32_t ZeroPlacement(QKVAction& action, const KVEvent& event, bool isRotation) {
    QDocumentBase& document = *action.document;
    InvalidateCache(action);
    QMorvanObjects* objects = document.Objects();
    if (objects == nullptr) return 0;
    const IdSet targets = PlainObjectsOf(*objects, event.ids);
    if (targets.Count() == 0) return 0;
    const std::vector<QMorvanObject*> changed = ObjectsOf(*objects, targets);
    for (QMorvanObject* object : changed) {
        const Matrix4 transform = object->GetTransform();
        const double x = transform.m[3];
        const double y = transform.m[7];
        const double z = transform.m[11];
        Matrix4 placement;
        if (isRotation) {
            Matrix4 inverse = transform;
            if (!InvertMatrix(inverse)) continue;
            placement = MultiplyMatrix(MakeTranslation(x, y, z), inverse);
        } else {
            placement = MakeTranslation(-x, -y, -z);
        }
        object->SetPlacement(placement);
        Announce(object, ObjectChangePlacement);
    }
    if (IsCurrentDocument(document)) {
        objects->RecordUndoForIds(targets);
        action.RecordObjectsUndoStep(
            isRotation ? "Zero Object(s) Rotation" : "Zero Object(s) Position", changed);
    }
    document.modified = 1;
    if (action.view != nullptr) {
        QRenderView& view = *action.view;
        view.UpdateObjectGeometry();
        if (view.CreateSecondaryView(false, SecondaryViewTolerance)) {
            Announce(&document, DocumentChangeCamera);
            Announce(&document, DocumentChangeViewState);
        }
        view.RedrawAll(true);
        InvalidateCache(action);
        view.Redraw(true);
    }
    return 0;
}

}  // namespace object_command_steps

std::vector<QMorvanObject*> InsertObjectsCentredOn(QMorvanObjects& objects, PartRecordList& records,
                                                   const Vec3& target, QGroup* group) {
    std::vector<QMorvanObject*> added;
    Vec3 sum{};
    for (PrivateBlockPtr<std::uint8_t>& record : records) {
        QMorvanObject* object = objects.InsertPartRecord(
            record.get(), {.rebuildGeometry = true, .recordInBlock = false, .fillSeedPoint = true},
            nullptr);
        record.reset();
        object->SetTint(1, true);
        object->SetSelected(true);
        if (group != nullptr) object->SetGroup(group);
        added.push_back(object);
        const Vec3 centre = object->GetCentre();
        sum = Vec3{sum.x + centre.x, sum.y + centre.y, sum.z + centre.z};
    }
    if (added.empty()) return added;
    const double count = static_cast<double>(added.size());
    // Written so that a target at the origin gives exactly -mean, signed zeros and all.
    const Vec3 offset{-(sum.x / count - target.x), -(sum.y / count - target.y),
                      -(sum.z / count - target.z)};
    for (QMorvanObject* object : added) {
        object->PlaceAt(offset);
        object->ClearHistory();
        object->PushUndoChunk();
        object->MarkCreated();
    }
    return added;
}

namespace object_command_steps {

// The object value commands share one body (SetObjectValue), as do the flag commands
// (SetObjectFlag), the pastes (PasteObjects) and the two that zero a placement.
std::int32_t KVSetObjColor(QKVAction& action, KVEvent& event) {
    return SetObjectValue(action, event, "Change Object Color",
                          [](QMorvanObjects& objects, const IdSet& targets, const KVEvent& e) {
                              objects.SetColor(ColourRedByte(e.colour), ColourGreenByte(e.colour),
                                               ColourBlueByte(e.colour), targets);
                          });
}

std::int32_t KVRandomizeObjColor(QKVAction& action, KVEvent& event) {
    return SetObjectValue(action, event, "Change Object Color",
                          [](QMorvanObjects& objects, const IdSet& targets, const KVEvent& e) {
                              objects.RandomizeColors(e.number, targets);
                          });
}

std::int32_t KVSetObjGlowColor(QKVAction& action, KVEvent& event) {
    return SetObjectValue(action, event, "Change Object Self Illumination Color",
                          [](QMorvanObjects& objects, const IdSet& targets, const KVEvent& e) {
                              objects.SetGlowColor(ColourRedByte(e.colour),
                                                   ColourGreenByte(e.colour),
                                                   ColourBlueByte(e.colour), targets);
                          });
}

std::int32_t KVSetObjGlowIntensity(QKVAction& action, KVEvent& event) {
    return SetObjectValue(action, event, "Change Object Self Illumination Intensity",
                          [](QMorvanObjects& objects, const IdSet& targets, const KVEvent& e) {
                              objects.SetGlowIntensity(static_cast<float>(e.number), targets);
                          });
}

std::int32_t KVAssignTintToSelected(QDocumentBase& document, QRenderView* view, KVEvent& event) {
    return SetObjectFlag(document, view, event, ObjectFlag::SelectionTint);
}

std::int32_t KVAssignGlowToSelected(QDocumentBase& document, QRenderView* view, KVEvent& event) {
    return SetObjectFlag(document, view, event, ObjectFlag::SelectionGlow);
}

std::int32_t KVAssignGlowToObjList(QDocumentBase& document, QRenderView* view, KVEvent& event) {
    return SetObjectFlag(document, view, event, ObjectFlag::ListedGlow);
}

std::int32_t KVPasteGeom(QKVAction& action, KVEvent& event) {
    return PasteObjects(action, event, PasteGroup::None);
}

std::int32_t KVPasteGeomCreateGroup(QKVAction& action, KVEvent& event) {
    return PasteObjects(action, event, PasteGroup::New);
}

std::int32_t KVPasteGeomIntoGroup(QKVAction& action, KVEvent& event) {
    return PasteObjects(action, event, PasteGroup::Event);
}

std::int32_t KVZeroObjsRotation(QKVAction& action, KVEvent& event) {
    return ZeroPlacement(action, event, true);
}

std::int32_t KVZeroObjsLocation(QKVAction& action, KVEvent& event) {
    return ZeroPlacement(action, event, false);
}

}  // namespace object_command_steps
