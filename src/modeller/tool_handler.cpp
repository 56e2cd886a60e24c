// The mouse tools' handler: QKVAction::HandleToolEvent runs the preamble every tool event
// passes and hands the event to the current tool; the selection tool (105) lives here, with
// the tool options' setter (the bot drawing tool, 203, is in bot_draw_tool.cpp).

#include "core/message_text.h"
#include "model/q_document_base.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "modeller/click_tools.h"
#include "modeller/drag_redraw_cache.h"
#include "modeller/kv_event.h"
#include "modeller/navigation_tools.h"
#include "modeller/q_kv_action.h"
#include "modeller/tool_geometry.h"
#include "view/q_render_view.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace {

// The modifier bits that let a wheel event through.
constexpr std::int32_t WheelModifiers = ModifierFirst | ModifierSecond | ModifierThird;

// Arguments of message 7 from the document besides the selection (`DocumentChangeSelection`):
// the secondary selection changed, the tool's work ended (4, then 1).
constexpr std::int32_t ToolChangeHandleSelection = 3;
// SelectionToolEvent sends 4 and then 1 after every release in either view; 3 only follows a pick
// in the secondary view.
constexpr std::int32_t ToolChangeToolDone = 4;
constexpr std::int32_t ToolChangeScene = 1;

// Each of these types makes HandleToolEvent call PickAtPress, which resets the press point, the
// current point and all three picks.
bool IsPressType(std::int32_t type) {
    return type == EventButtonDown || type == EventSecondPress || type == EventClickPress;
}

// The action whose tool and options count for an event of view: the main view's document's.
QKVAction& ToolOwnerOf(QKVAction& action, QRenderView* view) {
    // The fallback is the action itself: when there is no view, the main view has no document, or
    // that document has no mouse action.
    if (view == nullptr) return action;
    QDocumentBase* mainDocument = view->GetMainView().Document();
    QKVAction* owner = mainDocument != nullptr ? MouseActionOf(*mainDocument) : nullptr;
    return owner != nullptr ? *owner : action;
}

// The pick of pixel (x, y) in sample buffer buffer of view; a miss without a view.
ToolPick PickInView(const QRenderView* view, std::int32_t buffer, std::int32_t x, std::int32_t y) {
    ToolPick result;
    if (view == nullptr) return result;
    // On a miss the index is forced to -1, so a caller that reads only the index never sees
    // whatever PickAtPixel left there.
    result.isHit = view->PickAtPixel(buffer, x, y, result.index, result.point, result.normal);
    if (!result.isHit) result.index = -1;
    return result;
}

// The object of a view's document at index; null when there is none.
QMorvanObject* ObjectInView(const QRenderView* view, std::int32_t index) {
    // Both ends of the range are checked, so a pick index from before objects were removed gives
    // null rather than a stale object.
    if (view == nullptr || index < 0) return nullptr;
    QDocumentBase* owner = view->Document();
    QMorvanObjects* objects = owner != nullptr ? owner->Objects() : nullptr;
    if (objects == nullptr || index >= objects->Count()) return nullptr;
    return objects->At(index);
}

// How a value fits an option: an integer option takes a whole number in its range.
template <typename T>
std::string StoreToolOption(T& field, double value) {
    // Float and double fields accept any finite value whose magnitude fits the type. For a float
    // field, 1e39 is refused because it is above the float maximum of about 3.4e38. Non-finite
    // values were already refused by SetToolOption.
    if constexpr (std::is_floating_point_v<T>) {
        if (std::fabs(value) > static_cast<double>(std::numeric_limits<T>::max())) {
            return "out of range";
        }
        field = static_cast<T>(value);
    } else {
        // Integer fields refuse fractions and out-of-range values: for a std::uint8_t field, 2.5
        // fails the floor test and 256 fails the range test, and the message reads "from 0 to
        // 255".
        if (value != std::floor(value) ||
            value < static_cast<double>(std::numeric_limits<T>::min()) ||
            value > static_cast<double>(std::numeric_limits<T>::max())) {
            return "must be a whole number from " +
                   std::to_string(static_cast<long long>(std::numeric_limits<T>::min())) + " to " +
                   std::to_string(static_cast<long long>(std::numeric_limits<T>::max()));
        }
        field = static_cast<T>(value);
    }
    // An empty string means the value was stored; any text is the reason it was not.
    return {};
}

}  // namespace

std::string SetToolOption(ToolOptions& options, std::string_view name, double value) {
    using Field = std::variant<std::int32_t*, std::uint8_t*, double*, float*>;
    // Each name maps to a pointer of its field's own type, so the std::visit below checks the
    // value against that type's range.
    const std::pair<std::string_view, Field> fields[] = {
        {"orbitAboutPick", &options.orbitAboutPick},
        {"viewSnapDegrees", &options.viewSnapDegrees},
        {"viewAxisLock", &options.viewAxisLock},
        {"panPlane", &options.panPlane},
        {"objectPivotAtPick", &options.objectPivotAtPick},
        {"objectSnapDegrees", &options.objectSnapDegrees},
        {"objectAxisMode", &options.objectAxisMode},
        {"objectAxisFrame", &options.objectAxisFrame},
        {"moveMask", &options.moveMask},
        {"moveSnap", &options.moveSnap},
        {"moveFrame", &options.moveFrame},
        {"scaleDimension", &options.scaleDimension},
        {"selectMode", &options.selectMode},
        {"selectFlag", &options.selectFlag},
        {"fixedDepthOn", &options.fixedDepthOn},
        {"fixedDepth", &options.fixedDepth},
        {"scaleModifierSeen", &options.scaleModifierSeen},
    };
    // Names match exactly and case-sensitively.
    for (const auto& [fieldName, field] : fields) {
        if (fieldName != name) continue;
        // This check runs only after a name matched, so an unknown name with a NaN value still
        // gets the unknown-option message.
        if (!std::isfinite(value)) return std::string(name) + ": not a finite number";
        const std::string refusal =
            std::visit([value](auto* target) { return StoreToolOption(*target, value); }, field);
        // A refusal is prefixed with the option's name, for example "moveMask: must be a whole
        // number from ...".
        return refusal.empty() ? refusal : std::string(name) + ": " + refusal;
    }
    return "unknown tool option \"" + MessageQuote(name) + "\"";
}

void QKVAction::UpdateCurrentPoint(std::int32_t x, std::int32_t y) {
    // This is the step since the previous event, not since the press (DragDelta gives that), so it
    // must be taken before currentPoint is overwritten.
    moveDelta = {static_cast<double>(x) - currentPoint[0],
                 static_cast<double>(y) - currentPoint[1]};
    currentPoint = {x, y};
}

std::array<double, 2> QKVAction::DragDelta() const {
    // Example: press (10, 20) and current (40, 5) give (30, -15).
    return {static_cast<double>(currentPoint[0]) - pressPoint[0],
            static_cast<double>(currentPoint[1]) - pressPoint[1]};
}

Matrix3 QKVAction::TrackballRotation() const {
    TrackballInput input;
    input.press = pressPoint;
    input.current = currentPoint;
    // Without a view the size is passed as 0 by 0. trackCentre and trackRadius are whatever the
    // last rotate press stored.
    input.width = view != nullptr ? view->FrameWidth() : 0;
    input.height = view != nullptr ? view->FrameHeight() : 0;
    input.centre = trackCentre;
    input.radius = trackRadius;
    input.axisLock = drag.axisLock;
    input.mode = trackMode;
    return TrackballRotationOf(input);
}

void QKVAction::PickAtPress(const KVEvent& event) {
    const std::int32_t x = event.mouseX + event.offsetX;
    const std::int32_t y = event.mouseY + event.offsetY;
    // Press and current start at the same offset-corrected pixel, so DragDelta stays (0, 0) until
    // the first move.
    pressPoint = {x, y};
    currentPoint = {x, y};
    QRenderView* mainView = view != nullptr ? &view->GetMainView() : nullptr;
    // Three picks: this view's buffer 0, the main view's buffer 0, and this view's buffer 1.
    picks.pick = PickInView(view, 0, x, y);
    picks.pickMain = PickInView(mainView, 0, x, y);
    picks.pickDeep = PickInView(view, 1, x, y);
    // The wheel sum, the accumulated transform and the reference are cleared at every press, so a
    // new drag never builds on the last one.
    drag.wheelTotal = 0;
    drag.accumulated = Matrix4{};
    drag.referenceTransform = Matrix4{};
    // The transform the drag starts from: the picked object's when it is selected, else
    // the first selected object's.
    if (QMorvanObject* picked = picks.pick.isHit ? ObjectInView(view, picks.pick.index) : nullptr;
        picked != nullptr && picked->IsSelected()) {
        drag.referenceTransform = picked->GetTransform();
        return;
    }
    QMorvanObjects* objects = document != nullptr ? document->Objects() : nullptr;
    if (objects == nullptr) return;
    // Ids() order decides which selected object counts as first; ids without an object are
    // skipped, and with none left the reference stays the identity.
    for (const std::int32_t id : objects->SelectionIds().Ids()) {
        if (const QMorvanObject* object = objects->At(id); object != nullptr) {
            drag.referenceTransform = object->GetTransform();
            return;
        }
    }
}

std::int32_t QKVAction::HandleToolEvent(KVEvent* event) {
    if (event == nullptr) return 0;
    QKVAction& owner = ToolOwnerOf(*this, view);
    // A primary tool that is missing from the table, or whose setting byte is 0, stops every event
    // here.
    if (owner.tools.GetCurrentToolSetting() == 0) return 0;
    const std::uint32_t toolWord = owner.tools.ToolStateWord();
    const std::int32_t tool = owner.tools.CurrentTool();
    // A secondary view copies the owner's trackball mode so that both views turn the same way.
    if (view != nullptr && view->isDelegate) trackMode = owner.trackMode;

    if (event->type == EventButtonDown) drag.buttonDown = 1;
    if (event->type == EventButtonUp) drag.buttonDown = 0;

    // A wheel event goes further only while a press bit is set in the state word or one of the
    // three modifiers is held. The bot drawing tool with no operation running skips this filter.
    if (event->type == EventWheel && !(tool == ToolBotDraw && drag.operationActive == 0)) {
        if ((toolWord & ToolStateAnyPress) == 0 && (event->modifiers & WheelModifiers) == 0) {
            return 0;
        }
        if (tool >= ToolRotate && tool <= ToolScale && drag.operationActive == 0) {
            // A wheel turn starts a transform as a press would.
            event->type = EventButtonDown;
            // The retyped event set no button-down above, and no button is actually held, so
            // buttonDown is kept at 0.
            drag.buttonDown = 0;
        }
    }

    if (IsPressType(event->type)) {
        PickAtPress(*event);
        // With no press bit set and an operation still running, the press is swallowed after
        // picking, so it cannot restart the running transform.
        if ((toolWord & ToolStateAnyPress) == 0 && drag.operationActive != 0) return 0;
    } else if (event->type >= EventMove && event->type <= EventLastMove) {
        // Every move type from EventMove through EventLastMove advances currentPoint and moveDelta
        // before the tool sees the event.
        UpdateCurrentPoint(event->mouseX, event->mouseY);
    }

    // The tool id comes from the owner's state word and the options from the owner, but navigation
    // and click tools are given this action as their drag state.
    switch (tool) {
        case ToolRotate:
        case ToolMove:
        case ToolScale:
            return TransformToolEvent(tool, *event, owner.options);
        case ToolSelect:
            return SelectionToolEvent(*event, owner.options);
        case ToolBotDraw:
            return BotDrawToolEvent(*event);
        default:
            if (IsNavigationTool(tool))
                return NavigationToolEvent(*this, tool, *event, owner.options);
            if (IsClickTool(tool))
                return ClickToolEvent(*this, owner.tools, owner.options, tool, *event);
            return 0;
    }
}

std::int32_t QKVAction::SelectionToolEvent(KVEvent& event, const ToolOptions& toolOptions) {
    if (view == nullptr) return 0;
    // The press and the drags only collect the lasso outline in the main view; all selection work
    // waits for the release.
    const bool isMainView = !view->isDelegate;
    switch (event.type) {
        case EventButtonDown:
            gesture.lassoPoints.clear();
            // The secondary view collects no lasso points, so its release always takes the
            // single-pick branch below.
            if (isMainView) {
                gesture.lassoPoints.push_back(PolygonPoint{static_cast<double>(pressPoint[0]),
                                                           static_cast<double>(pressPoint[1])});
            }
            return 0;
        case EventDrag:
            if (isMainView) {
                gesture.lassoPoints.push_back(PolygonPoint{static_cast<double>(event.mouseX),
                                                           static_cast<double>(event.mouseY)});
            }
            return 0;
        case EventButtonUp:
            break;
        default:
            return 0;
    }

    const bool extend = (event.modifiers & ModifierExtend) != 0;
    QMorvanObjects* objects = document != nullptr ? document->Objects() : nullptr;
    if (!isMainView) {
        // A handle of the secondary view: the one under the press, when it is shown.
        const QMorvanObject* picked =
            picks.pick.isHit ? ObjectInView(view, picks.pick.index) : nullptr;
        // A missed or hidden handle passes -1. Both messages are sent whether or not the handle
        // selection changed.
        const std::int32_t index = picked != nullptr && picked->IsVisible() ? picks.pick.index : -1;
        view->UpdateSelection(index, {.add = extend, .mode = toolOptions.selectMode, .all = true});
        if (document != nullptr) {
            Broadcast(document, MessageChanged, DocumentChangeSelection);
            Broadcast(document, MessageChanged, ToolChangeHandleSelection);
        }
    } else {
        // The ids before the change are kept so that the selection message is sent only when the
        // set really differs afterwards.
        const IdSet before = objects != nullptr ? objects->SelectionIds() : IdSet();
        const SelectionClick click{
            .add = extend, .mode = toolOptions.selectMode, .all = toolOptions.selectFlag != 0};
        // More than two points make a polygon: a press plus two drag events gives three points. A
        // press with at most one drag falls back to the pick.
        if (gesture.lassoPoints.size() > 2) {
            if (redrawCache) redrawCache->Invalidate();
            view->SelectInPolygon(gesture.lassoPoints, extend);
        } else if (picks.pick.isHit) {
            view->UpdateSelection(picks.pick.index, click);
        } else if (!extend) {
            view->UpdateSelection(-1, click);
        }
        if (objects != nullptr && objects->SelectionIds() != before && document != nullptr) {
            Broadcast(document, MessageChanged, DocumentChangeSelection);
        }
    }
    // These two follow every release, in either view, changed or not.
    if (document != nullptr) {
        Broadcast(document, MessageChanged, ToolChangeToolDone);
        Broadcast(document, MessageChanged, ToolChangeScene);
    }
    if (objects != nullptr) {
        // The selected objects tell those that follow them (a light its handles) that they
        // became current. Only the selected: were every object to say so, the view's current
        // light would become the last light with handles, whichever was clicked.
        for (std::int32_t i = 0; i < objects->Count(); ++i) {
            if (QMorvanObject* object = objects->At(i); object != nullptr && object->IsSelected()) {
                Broadcast(object, MessageBecameCurrent, 0);
            }
        }
    }
    // The view is redrawn after every release.
    view->Redraw(true);
    return 0;
}
