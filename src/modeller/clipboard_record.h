#pragma once

// The modeller's clipboard: copies of scene objects as the paste commands read them. Each
// entry holds its own copy of the object's part record, the object's texture and owning bot
// (followed, not owned) and the object's seed point, which a pasted copy of a bot's object
// takes over; the record also keeps the centre of the copied objects, from which a paste
// moves them to its paste point.
//
// The record follows every texture and bot it names (registered on each, set 0), so a
// texture it names stays in memory while it does, and a texture or bot that is destroyed is
// dropped from its entries. A texture or bot deleted undoably stays named, and a paste
// leaves it out while it is deleted.

#include "bots/seed_point.h"
#include "core/private_block.h"
#include "core/vec3.h"
#include "object/q_reference_object.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class QDocumentBase;
class QMorvanObject;
class QToadObj;

// One copied object.
struct ClipboardEntry {
    PrivateBlockPtr<std::uint8_t> partRecord;  // the whole record, extension included
    QReferenceObject* texture = nullptr;       // null: none
    QToadObj* bot = nullptr;                   // the owning bot; null: none
    SeedPoint botData;                         // the object's seed point
};

class ClipboardRecord final : public QReferenceObject {
public:
    ClipboardRecord() = default;
    // Leaves every texture and bot it follows.
    ~ClipboardRecord() override;

    ClipboardRecord(const ClipboardRecord&) = delete;
    ClipboardRecord& operator=(const ClipboardRecord&) = delete;

    // Appends a copy of object; an object without a record (deleted) adds nothing. Throws
    // KVOutOfMemoryException or std::bad_alloc, adding nothing.
    void Add(const QMorvanObject& object);

    std::span<const ClipboardEntry> Entries() const { return entries; }

    // The centre of the copied objects.
    Vec3 centre;

    // A texture or bot that is destroyed leaves the entries.
    void HandleMessage(std::int32_t message, std::int32_t a, QReferenceObject* payload,
                       QReferenceObject* sender) override;

protected:
    void OnTargetDestroyed(QReferenceObject* target) override;

private:
    void Forget(const QReferenceObject* target);

    std::vector<ClipboardEntry> entries;
};

// The selected objects of document (those holding a record), in the collection's order,
// with their centre the mean of the objects' centres (QMorvanObject::GetCentre); an empty
// record for an empty selection. Throws KVOutOfMemoryException or std::bad_alloc.
std::unique_ptr<ClipboardRecord> CopySelection(const QDocumentBase& document);
