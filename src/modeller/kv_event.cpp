/*
 * Implements the deep copy of a KVEvent, cloning each payload and the gradient block so that the
 * copy owns its own records, and the setup of a tool-change event.
 */
#include "modeller/kv_event.h"

#include "modeller/q_kv_action.h"
#include "view/q_render_view.h"

#include <cstring>

std::unique_ptr<QReferenceObject> EventPayload::Clone() const {
    return std::unique_ptr<QReferenceObject>(new EventPayload(*this));
}

KVEvent KVEvent::Copy() const {
    KVEvent copy;
    copy.consumed = consumed;
    copy.switchValue = switchValue;
    copy.index = index;
    copy.colour = colour;
    copy.object = object;
    copy.number = number;
    copy.transform = transform;
    copy.text = text;
    copy.clipboard = clipboard;
    // A null or empty gradient leaves the copy with no block and a count of 0, so the two events
    // never free the same block.
    if (gradientBytes != nullptr && gradientByteCount > 0) {
        copy.gradientBytes = PrivateAllocBlock<std::uint8_t>(gradientByteCount);
        std::memcpy(copy.gradientBytes.get(), gradientBytes.get(), gradientByteCount);
        copy.gradientByteCount = gradientByteCount;
    }
    copy.ids = ids;
    copy.viewSettings.CopyFrom(viewSettings);
    copy.payloads.reserve(payloads.size());
    for (const auto& payload : payloads) {
        // A null payload stays null, so every payload keeps its position and the last one stays
        // last.
        copy.payloads.push_back(payload != nullptr ? payload->Clone() : nullptr);
    }
    copy.mouseX = mouseX;
    copy.mouseY = mouseY;
    copy.offsetX = offsetX;
    copy.offsetY = offsetY;
    copy.wheelDelta = wheelDelta;
    copy.dollyValue = dollyValue;
    copy.similarityMode = similarityMode;
    copy.drop = drop;
    copy.type = type;
    copy.modifiers = modifiers;
    copy.view = view;
    copy.historyFlag = historyFlag;
    copy.finalFlag = finalFlag;
    copy.replyText = replyText;
    copy.replyCode = replyCode;
    return copy;
}

void KVEvent::InitToolChange(QRenderView* toolView) {
    type = EventToolChange;
    view = toolView;
    // Without a view, the event's view settings keep their current values.
    if (toolView != nullptr) viewSettings.CopyFrom(toolView->viewSettings);
}
