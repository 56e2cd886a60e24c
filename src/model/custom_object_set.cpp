/*
 * Wraps an owned document of custom objects and answers count and clamped lookups over its object
 * list, treating a missing document or list as empty. The bot loader sits in one function-local
 * slot shared by every set: SetBotObjectLoader writes it, and LoadBotObjects reads it at each call
 * and does nothing while it is null.
 */
#include "model/custom_object_set.h"

#include "model/q_document_base.h"
#include "model/q_morvan_objects.h"

#include <algorithm>

namespace {

BotObjectLoader& LoaderSlot() {
    static BotObjectLoader loader = nullptr;
    return loader;
}

}  // namespace

void SetBotObjectLoader(BotObjectLoader loader) { LoaderSlot() = loader; }

CustomObjectSet::CustomObjectSet(std::unique_ptr<QDocumentBase> objectDocument)
    : document(std::move(objectDocument)) {
    typeId = TypeIdCustomObjectSet;
}

CustomObjectSet::~CustomObjectSet() {
    document.reset();
    Broadcast(this, MessageDestroyed, 0);
}

std::int32_t CustomObjectSet::ObjectCount() const {
    if (document == nullptr || document->Objects() == nullptr) return 0;
    return document->Objects()->Count();
}

QMorvanObject* CustomObjectSet::GetObjectClamped(std::int32_t index) const {
    const std::int32_t count = ObjectCount();
    if (count == 0) return nullptr;
    // With 3 objects, index -1 gives object 0 and index 7 gives object 2.
    return document->Objects()->At(std::clamp(index, 0, count - 1));
}

void CustomObjectSet::LoadBotObjects(QToadObj& bot) {
    if (BotObjectLoader loader = LoaderSlot()) loader(bot);
}
