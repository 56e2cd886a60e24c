#pragma once

// KVEvent carries one request into the modeller's event entry (QKVAction::HandleEvent): a
// command with its arguments or a mouse or key action of the current tool. The caller builds
// it, hands it over by pointer and destroys it; a failing handler leaves a reply code and
// text in it.
//
// Every argument has a field of its own type. The event owns its payload records and the
// gradient bytes, and refers to the clipboard, the model object and the view without owning
// them. It cannot be copied by accident: Copy makes a deep copy, with a clone of every
// payload, so that the copy and the original never free the same record.

#include "core/colour.h"
#include "core/id_set.h"
#include "core/matrix4.h"
#include "core/private_block.h"
#include "model/view_settings.h"
#include "object/q_reference_object.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QRenderView;
class ClipboardRecord;

// Mouse position of an event that has none.
inline constexpr std::int32_t EventNoPosition = 0x7FFFFFFF;

// A payload record of an event: the file commands read the text of the last one as the file
// path.
class EventPayload : public QReferenceObject {
public:
    EventPayload() = default;
    explicit EventPayload(std::string payloadText) : text(std::move(payloadText)) {}

    // A new payload with the same text (and type id). Throws std::bad_alloc.
    std::unique_ptr<QReferenceObject> Clone() const override;

    std::string text;

protected:
    EventPayload(const EventPayload& other) = default;
};

// What a drop on the view hands to the drop tools: an object file with the group its objects
// join (empty: none), or a texture file, or a texture itself (not owned).
struct EventDropRecord {
    std::string fileName;
    std::string groupName;
    QReferenceObject* texture = nullptr;
};

struct KVEvent {
    // Every field zero or empty but the final flag (1), the identity transform, an id set of
    // capacity 100 and default view settings.
    KVEvent() = default;

    KVEvent(const KVEvent&) = delete;
    KVEvent& operator=(const KVEvent&) = delete;
    KVEvent(KVEvent&&) = default;
    KVEvent& operator=(KVEvent&&) = default;

    // A copy of every field, each payload cloned (QReferenceObject::Clone) and the gradient
    // bytes copied into a block of their own. Throws std::bad_alloc, or
    // KVOutOfMemoryException when the private heap refuses the gradient block.
    KVEvent Copy() const;

    // Makes this a tool-change event (type 52) for view: the defaults, the view, and the
    // view's settings when a view is given.
    void InitToolChange(QRenderView* toolView);

    std::uint8_t consumed = 0;  // the event must not be replayed under the temporary tool
    std::uint8_t switchValue = 0;
    std::int32_t index = 0;
    Colour colour{};
    QReferenceObject* object = nullptr;  // a model object argument, not owned
    double number = 0.0;
    Matrix4 transform{};  // identity
    std::string text;
    const ClipboardRecord* clipboard = nullptr;  // the paste commands' source, read only
    // An in-memory TIFF stream of a bot gradient, gradientByteCount bytes, from the private
    // heap; the receiving bot takes the block over.
    PrivateBlockPtr<std::uint8_t> gradientBytes;
    std::uint32_t gradientByteCount = 0;
    IdSet ids;
    ViewSettings viewSettings;
    std::vector<std::unique_ptr<QReferenceObject>> payloads;
    std::int32_t mouseX = 0;
    std::int32_t mouseY = 0;
    std::int32_t offsetX = 0;  // added to the mouse position by the tools
    std::int32_t offsetY = 0;
    std::int32_t wheelDelta = 0;
    double dollyValue = 0.0;
    std::int32_t similarityMode = 0;  // which objects the paint tool takes along
    std::optional<EventDropRecord> drop;
    std::int32_t type = 0;
    std::int32_t modifiers = 0;
    QRenderView* view = nullptr;
    std::uint8_t historyFlag = 0;
    std::uint8_t finalFlag = 1;
    std::string replyText;
    std::int32_t replyCode = 0;
};
