/*
 * Builds and holds the modeller's clipboard: CopySelection walks the document's objects and hands
 * each selected one that has a part record to ClipboardRecord::Add, summing their centres as it
 * goes. Each entry keeps its own copy of the part record together with pointers to the object's
 * texture and owning bot, and the record registers itself on each of those targets. Later, a
 * destroyed message or OnTargetDestroyed reaches Forget, which clears that pointer in every entry
 * that names it. The destructor leaves each followed target once.
 */
#include "modeller/clipboard_record.h"

#include "core/private_heap.h"
#include "core/vector_room.h"
#include "geometry/primitive_record.h"
#include "model/q_document_base.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_toad_obj.h"

#include <algorithm>
#include <utility>

ClipboardRecord::~ClipboardRecord() {
    // Collects each distinct texture and bot across all entries, so that a target named by many
    // entries is left only once, matching its single registration.
    std::vector<QReferenceObject*> followed;
    for (const ClipboardEntry& entry : entries) {
        for (QReferenceObject* target :
             {entry.texture, static_cast<QReferenceObject*>(entry.bot)}) {
            if (target != nullptr &&
                std::find(followed.begin(), followed.end(), target) == followed.end()) {
                followed.push_back(target);
            }
        }
    }
    // The entries are cleared before the targets are left, so no entry still names a target while
    // its reference is being removed.
    entries.clear();
    for (QReferenceObject* target : followed) RemoveReference(target, this, 0);
}

void ClipboardRecord::Add(const QMorvanObject& object) {
    const std::uint8_t* record = object.GetPartRecord();
    // An object whose record is gone adds no entry and registers no reference.
    if (record == nullptr) return;
    ClipboardEntry entry;
    entry.partRecord = PartRecordCopy(record);
    entry.texture = object.Texture();
    entry.bot = object.OwnerBot();
    entry.botData = object.seedPoint;
    // Room is reserved before any reference is registered, so an allocation failure throws with
    // neither a reference nor an entry added, and the push_back below then needs no new room.
    TranslateBadAlloc([&] { ReserveOneMore(entries); });
    // Registering twice keeps one entry, so a target named by many entries is followed once.
    if (entry.texture != nullptr) AddReference(entry.texture, this, 0);
    if (entry.bot != nullptr) AddReference(entry.bot, this, 0);
    entries.push_back(std::move(entry));
}

void ClipboardRecord::HandleMessage(std::int32_t message, std::int32_t, QReferenceObject*,
                                    QReferenceObject* sender) {
    // Only a destroyed message with a sender clears anything; every other message is ignored.
    if (message == MessageDestroyed && sender != nullptr) Forget(sender);
}

void ClipboardRecord::OnTargetDestroyed(QReferenceObject* target) { Forget(target); }

// Sets the matching texture or bot pointer to null in every entry, but keeps the entry and its
// part record, so a paste still has the object's shape.
void ClipboardRecord::Forget(const QReferenceObject* target) {
    for (ClipboardEntry& entry : entries) {
        if (entry.texture == target) entry.texture = nullptr;
        if (entry.bot == target) entry.bot = nullptr;
    }
}

std::unique_ptr<ClipboardRecord> CopySelection(const QDocumentBase& document) {
    auto clipboard = std::make_unique<ClipboardRecord>();
    if (document.Objects() == nullptr) return clipboard;
    Vec3 sum{};
    double count = 0.0;
    for (const QMorvanObject* object : document.Objects()->Objects()) {
        // Unselected objects and objects without a part record add nothing and do not count
        // towards the centre.
        if (!object->IsSelected() || object->GetPartRecord() == nullptr) continue;
        clipboard->Add(*object);
        const Vec3 centre = object->GetCentre();
        sum = Vec3{sum.x + centre.x, sum.y + centre.y, sum.z + centre.z};
        count += 1.0;
    }
    // With nothing copied the centre keeps its constructed value. For two objects centred at
    // (0,0,0) and (2,4,0), the centre is (1,2,0).
    if (count > 0.0) clipboard->centre = Vec3{sum.x / count, sum.y / count, sum.z / count};
    return clipboard;
}
