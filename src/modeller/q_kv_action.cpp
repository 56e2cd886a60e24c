#include "modeller/q_kv_action.h"

#include "model/q_document_base.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_toad_obj.h"
#include "modeller/drag_redraw_cache.h"
#include "modeller/kv_event.h"
#include "view/q_render_view.h"

QKVAction::QKVAction(QDocumentBase* owner) {
    document = owner;
    typeId = TypeIdMouseAction;
    redrawCache = std::make_unique<DragRedrawCache>(owner);
}

QKVAction::~QKVAction() = default;

void QKVAction::HandleMessage(std::int32_t message, std::int32_t, QReferenceObject*,
                              QReferenceObject* sender) {
    if ((message == MessageDeleted || message == MessageDestroyed) && sender == pending) {
        pending = nullptr;
    }
}

void QKVAction::OnTargetDestroyed(QReferenceObject* target) {
    if (target == pending) pending = nullptr;
}

void QKVAction::SelectBot(QToadObj& bot) {
    KVEvent event;
    event.type = EventSelectBot;
    event.object = &bot;
    event.view = document != nullptr ? dynamic_cast<QRenderView*>(document->RenderView()) : nullptr;
    HandleEvent(&event);
}

void QKVAction::EndPendingDrag() {
    gesture.strokeOpen = 0;
    if (pending == nullptr) return;
    QMorvanObject* const object = DraggedObject();
    QReferenceObject* const target = pending;
    pending = nullptr;
    RemoveReference(target, this, 0);
    // The collection owns the object: it takes the record out of the scene and hands the
    // object over to be destroyed.
    QMorvanObjects* const objects = document != nullptr ? document->Objects() : nullptr;
    if (object != nullptr && objects != nullptr) {
        std::unique_ptr<QMorvanObject> removed = objects->RemovePartRecord(object);
        if (removed == nullptr) return;
        removed.reset();
        if (view != nullptr) {
            // The object leaves the picture as well: the whole view is drawn again.
            view->RedrawAll(false);
            view->Redraw(false);
        }
    }
}

void QKVAction::InvalidateDragRedraw() {
    if (redrawCache) redrawCache->Invalidate();
}

QMorvanObject* QKVAction::DraggedObject() const {
    return pending != nullptr && pending->TypeId() == TypeIdObject
               ? static_cast<QMorvanObject*>(pending)
               : nullptr;
}

AxisToolSettings QKVAction::AxisTools() const {
    // The arrows' frame modes count 0 the view's axes, 1 the world's, 2 the object's. The
    // rotate tool's axis frame counts 0 the world's, 1 the view's, 2 the object's; the move
    // tool's frame counts as the arrows do, every value above 2 the object's, every other
    // the world's.
    const auto rotateFrame = [](std::int32_t frame) {
        return frame == 0 ? 1 : frame == 1 ? 0 : frame;
    };
    const auto moveFrame = [](std::int32_t frame) { return frame == 0 ? 0 : frame >= 2 ? 2 : 1; };
    AxisToolSettings settings;
    settings.tool102AxisChoice = options.objectAxisMode;
    settings.tool102FrameMode = rotateFrame(options.objectAxisFrame);
    settings.tool103AxisMask = options.moveMask;
    settings.tool103FrameMode = moveFrame(options.moveFrame);
    // The scale tool scales along all three axes at once.
    settings.tool104AxisChoice = 0;
    const std::uint32_t word = tools.ToolStateWord();
    settings.toolWord = word != 0 ? static_cast<std::int32_t>(word) : tools.PrimaryTool();
    return settings;
}

namespace {

// The modifier code of an event: 1, 2 or 3 for its first, second or third modifier bit,
// tested in that order; 0 for none.
std::int32_t ModifierCodeOf(const KVEvent& event) {
    if ((event.modifiers & ModifierFirst) != 0) return 1;
    if ((event.modifiers & ModifierSecond) != 0) return 2;
    if ((event.modifiers & ModifierThird) != 0) return 3;
    return 0;
}

}  // namespace

std::int32_t QKVAction::KVKeyDown(const KVEvent& event) {
    keys.savedKeyState = keys.keyState;
    if (drag.isDragActive != 0) return 0;
    keys.modifierCode = ModifierCodeOf(event);
    // The mask bit of each modifier code: 1, 2, 4 (8 without one).
    const std::int32_t mask = keys.modifierCode == 0 ? 8 : 1 << (keys.modifierCode - 1);
    switch (tools.PrimaryTool() & 0xFFFFFF) {
        case ToolRotate:
            if (keys.modifierCode == 0) return 0;
            options.objectAxisMode = keys.modifierCode;
            break;
        case ToolMove:
            if (keys.modifierCode == 0) return 0;
            options.moveMask = mask;
            break;
        case ToolScale:
            if (document != nullptr && document->Objects() != nullptr) {
                const auto dimensions =
                    document->Objects()->BuildDimensionList(static_cast<std::uint32_t>(mask));
                if (!dimensions.empty()) keys.scaleReference = dimensions.front().second;
            }
            break;
        default:
            break;
    }
    if (document != nullptr) Broadcast(document, MessageChanged, DocumentChangeTools);
    return 0;
}

std::int32_t QKVAction::KVKeyUp(const KVEvent& event) {
    const std::int32_t tool = tools.PrimaryTool() & 0xFFFFFF;
    if (tool < ToolRotate || tool > ToolScale) return 0;
    keys.keyState = keys.savedKeyState;
    keys.modifierCode = 0;
    std::int32_t result = 0;
    if (drag.isDragActive != 0) {
        KVEvent release = event.Copy();
        release.type = EventButtonUp;
        result = HandleEvent(&release);
    }
    if (document != nullptr) Broadcast(document, MessageChanged, DocumentChangeTools);
    return result;
}

QKVAction* MouseActionOf(const QDocumentBase& document) {
    return static_cast<QKVAction*>(document.Modeller());
}

void InitModeller() {
    SetDocumentModellerMaker([](QDocumentBase& document) -> std::unique_ptr<DocumentModeller> {
        return std::make_unique<QKVAction>(&document);
    });
}
