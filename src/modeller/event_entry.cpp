// The modeller's event entry: QKVAction::HandleEvent sorts events by type between the
// command dispatcher and the tool handler, and replays the transform tools' mouse events on
// the secondary view's document; QKVAction::CommandDispatch runs one command of the table
// (command_table.h: each row names the command's handler).

#include "core/check.h"
#include "core/operation_log.h"
#include "model/q_document_base.h"
#include "model/q_morvan_objects.h"
#include "modeller/command_table.h"
#include "modeller/drag_redraw_cache.h"
#include "modeller/kv_event.h"
#include "modeller/q_kv_action.h"
#include "view/q_render_view.h"

#include <cstdint>
#include <initializer_list>
#include <string>

namespace {

// Event types by receiver.
constexpr std::int32_t FirstToolType = 1;
constexpr std::int32_t LastToolType = 30;
constexpr std::int32_t FirstCommandType = 31;
constexpr std::int32_t LastCommandType = 200;
constexpr std::int32_t FirstLateToolType = 201;
constexpr std::int32_t LastLateToolType = 250;

// Commands from this type on end a pending drag and force a pending refresh.
constexpr std::int32_t FirstDragEndingType = 51;

bool IsInRange(std::int32_t value, std::int32_t first, std::int32_t last) {
    return value >= first && value <= last;
}

bool IsTransformTool(std::int32_t tool) { return IsInRange(tool, ToolRotate, ToolScale); }

// The tool-state word of an action, put back however the scope is left.
class ToolWordRestore {
public:
    explicit ToolWordRestore(ToolState& state) : tools(state), word(state.ToolStateWord()) {}
    ~ToolWordRestore() { tools.RestoreToolStateWord(word); }
    ToolWordRestore(const ToolWordRestore&) = delete;
    ToolWordRestore& operator=(const ToolWordRestore&) = delete;

private:
    ToolState& tools;
    std::uint32_t word;
};

// The view's fast-render flag returns to its sustained switch however the scope is left.
class FastRenderRestore {
public:
    explicit FastRenderRestore(QRenderView& view) : mainView(view) {}
    ~FastRenderRestore() { mainView.fastRender = mainView.isSustainedFastRender ? 1 : 0; }
    FastRenderRestore(const FastRenderRestore&) = delete;
    FastRenderRestore& operator=(const FastRenderRestore&) = delete;

private:
    QRenderView& mainView;
};

// Runs the tool handler of action on event as each of types in turn; the last result counts.
std::int32_t RunToolTypes(QKVAction& action, KVEvent& event,
                          std::initializer_list<std::int32_t> types) {
    std::int32_t result = 0;
    for (const std::int32_t type : types) {
        event.type = type;
        result = action.HandleToolEvent(&event);
    }
    return result;
}

bool HasEmptySelection(const QDocumentBase* document) {
    return document == nullptr || document->Objects() == nullptr ||
           document->Objects()->SelectionIds().Count() == 0;
}

IdSet SelectionOf(const QDocumentBase* document) {
    if (document == nullptr || document->Objects() == nullptr) return IdSet();
    return document->Objects()->SelectionIds();
}

}  // namespace

std::int32_t QKVAction::HandleEvent(KVEvent* event) {
    if (event == nullptr) return 0;
    const std::int32_t type = event->type;
    const bool isTool = IsInRange(type, FirstToolType, LastToolType) ||
                        IsInRange(type, FirstLateToolType, LastLateToolType);
    const bool isCommand = IsInRange(type, FirstCommandType, LastCommandType);
    if (!isTool && !isCommand) return 0;

    // The tool that counts is the main document's, also for an event of the secondary view.
    QRenderView* eventView = event->view;
    QRenderView* mainView = eventView != nullptr ? &eventView->GetMainView() : nullptr;
    QDocumentBase* mainDocument = mainView != nullptr ? mainView->Document() : document;
    QKVAction* mainAction = mainDocument != nullptr ? MouseActionOf(*mainDocument) : nullptr;
    if (mainAction == nullptr) mainAction = this;
    const std::int32_t currentTool = mainAction->tools.CurrentTool();

    view = eventView;
    if (redrawCache) redrawCache->view = eventView;

    if (eventView != nullptr && !eventView->isDelegate && eventView->refreshPending >= 1) {
        const bool isForcingPress = type == EventButtonDown && !IsInRange(currentTool, 0, 100);
        const bool isForcingCommand =
            IsInRange(type, FirstDragEndingType, LastCommandType) && type != EventToolChange;
        if (isForcingPress || isForcingCommand) {
            eventView->RedrawAll(false);
            eventView->Redraw(true);
            eventView->refreshPending = 0;
        }
    }
    if (IsInRange(type, FirstDragEndingType, LastCommandType)) EndPendingDrag();
    if (isCommand) return CommandDispatch(event);

    if (eventView != nullptr && eventView->isDelegate) return HandleToolEvent(event);
    if (currentTool != ToolBotDraw) EndPendingDrag();
    const bool isReplayed = IsInRange(currentTool, ToolRotate, ToolSelect) &&
                            (type == EventButtonDown || type == EventButtonUp ||
                             type == EventDrag || type == EventWheel);
    if (!isReplayed || mainView == nullptr) return HandleToolEvent(event);

    // Replay on the secondary view's document, when there is one: its handles (lights,
    // axis arrows) take the event first.
    QRenderView* secondaryView = mainView->OverlayView();
    QDocumentBase* secondaryDocument = mainView->OverlayDocument();
    QKVAction* secondaryAction =
        secondaryDocument != nullptr ? MouseActionOf(*secondaryDocument) : nullptr;
    const bool isReplayAllowed = replaySuppress == 0 && event->consumed == 0;
    if (secondaryView != nullptr && secondaryAction != nullptr) {
        IdSet secondarySelection = SelectionOf(secondaryDocument);
        KVEvent spare = event->Copy();
        spare.view = secondaryView;
        bool isHandedOn = currentTool == ToolSelect;
        if (!isHandedOn) {
            if (currentTool != ToolScale && type == EventButtonDown && isReplayAllowed) {
                // A click under the selection tool picks the handle under the pointer.
                std::int32_t result = 0;
                {
                    ToolWordRestore restore(mainAction->tools);
                    mainAction->tools.SetCurrentTool(ToolSelect);
                    secondaryAction->view = secondaryView;
                    result = RunToolTypes(*secondaryAction, spare,
                                          {EventButtonDown, EventButtonUp, EventButtonDown});
                }
                if (result != 0) return result;
                secondarySelection = SelectionOf(secondaryDocument);
            }
            if (secondarySelection.Count() == 0) {
                secondaryView->dirtyRect = FrameRect{};
            } else if (currentTool != ToolScale) {
                isHandedOn = true;
            }
        }
        if (isHandedOn) {
            std::int32_t result = secondaryAction->HandleEvent(&spare);
            if (currentTool == ToolSelect && spare.type == EventButtonDown) {
                result = RunToolTypes(*secondaryAction, spare, {EventButtonUp, EventButtonDown});
            }
            if (result != 0) return result;
            if (!HasEmptySelection(secondaryDocument) && event->type == EventButtonDown) {
                // The press belongs to a handle: the main document sees one that hits nothing.
                event->mouseX = EventNoPosition;
                event->mouseY = EventNoPosition;
            }
        }
    }

    if (currentTool != ToolSelect && type == EventButtonDown && isReplayAllowed) {
        // A click of a transform tool first selects what lies under the pointer.
        FastRenderRestore fastRestore(*mainView);
        mainView->fastRender =
            mainView->isSustainedFastRender || (mainView->displayOptions & 1) ? 1 : 0;
        ToolWordRestore restore(mainAction->tools);
        mainAction->tools.SetCurrentTool(ToolSelect);
        RunToolTypes(*this, *event, {EventButtonDown, EventButtonUp});
        event->type = EventButtonDown;
    }
    if (IsTransformTool(currentTool) && HasEmptySelection(mainDocument) &&
        HasEmptySelection(secondaryDocument)) {
        return EventNothingSelected;
    }
    return HandleToolEvent(event);
}

std::int32_t QKVAction::CommandDispatch(KVEvent* event) {
    std::string logName = std::to_string(event->type);
    if (view != nullptr) {
        if (QRenderView* secondary = view->GetMainView().OverlayView()) {
            secondary->dirtyRect = FrameRect{};
        }
    }

    std::int32_t result = 0;
    if (HasCommand(event->type)) {
        const std::string_view name = CommandName(event->type);
        if (!name.empty()) logName = name;
        // The table gives every command its handler (checked where the table is built).
        const CommandHandler handler = CommandHandlerOf(event->type);
        ORBELLE_CHECK(handler != nullptr);
        // A command changes a document; an action without one has nothing to change.
        if (document != nullptr) result = handler(*this, *event);
    }
    AppendToLogFile("CommandEvent: theEvent.type=" + logName + "\n");
    return result;
}
