/*
 * Keeps a document's textures in an owned, ordered list and registers on each, so that their
 * deletion, restoration and destruction come back through HandleMessage; every change of
 * membership is announced through BroadcastChange. An undoable deletion hands the texture over and
 * records its index in deletedPlaces. The restoration takes it back at that index, clamped to the
 * current count, and drops the record.
 */
#include "model/q_texture_list.h"

#include "core/check.h"
#include "model/q_document_base.h"
#include "object/q_reference_trans_port.h"

#include <algorithm>
#include <memory>
#include <optional>

QTextureList::QTextureList() { typeId = TypeIdTextureList; }

QTextureList::~QTextureList() {
    RemoveAll();
    Broadcast(this, MessageDestroyed, 0);
}

void QTextureList::BroadcastChange(std::int32_t change, QReferenceObject* texture) {
    Broadcast(this, MessageChanged, change, std::make_unique<QReferenceTransPort>(texture));
}

void QTextureList::AddTexture(std::unique_ptr<QReferenceObject> owned) {
    ORBELLE_CHECK(owned != nullptr && owned->TypeId() == TypeIdTexture);
    // Append takes ownership and returns the stored pointer, which the registration and the
    // broadcast then use.
    QReferenceObject* texture = textures.Append(std::move(owned));
    AddReference(texture, this, 0);
    BroadcastChange(TextureListAdded, texture);
}

std::unique_ptr<QReferenceObject> QTextureList::RemoveTexture(QReferenceObject* texture) {
    const std::optional<std::size_t> at = textures.Find(texture);
    if (!at) return nullptr;
    // The texture is released before it is unregistered and announced, and the returned owner
    // keeps it alive while the broadcast names it.
    std::unique_ptr<QReferenceObject> owned = textures.Release(*at);
    RemoveReference(texture, this, 0);
    BroadcastChange(TextureListRemoved, texture);
    return owned;
}

bool QTextureList::IsUnused(const QReferenceObject* texture) const {
    // The list's document is the one registered on it.
    const auto* document = static_cast<const QDocumentBase*>(FindReferrerByType(TypeIdDocument, 1));
    if (document != nullptr && document->CurrentTexture() == texture) return false;
    return texture->CollectReferrersByType(TypeIdObject).empty();
}

bool QTextureList::HasUnusedTextures() const {
    return std::any_of(textures.begin(), textures.end(),
                       [this](const QReferenceObject* texture) { return IsUnused(texture); });
}

void QTextureList::DeleteUnusedTextures() {
    // The unused textures are gathered first because each MarkDeleted leads to message 1, whose
    // handling hands the texture out of the very list a direct walk would be stepping through.
    std::vector<QReferenceObject*> unused;
    for (QReferenceObject* texture : textures) {
        if (IsUnused(texture)) unused.push_back(texture);
    }
    for (QReferenceObject* texture : unused) texture->MarkDeleted();
}

bool QTextureList::IsImageShared(const QReferenceObject* image) const {
    // A texture holds an image by registering on it in set 0, so counting those textures counts
    // the image's users; two textures on one image give 2, and so true.
    const auto users = std::count_if(
        textures.begin(), textures.end(),
        [image](const QReferenceObject* texture) { return texture->IsRegisteredOn(image, 0); });
    return users > 1;
}

void QTextureList::RemoveAll() {
    removing = true;
    // Every texture leaves the list before the first one dies.
    for (std::unique_ptr<QReferenceObject>& texture : textures.ReleaseAll()) {
        // Unregistering before the reset keeps the dying texture's destruction message from
        // reaching the list.
        RemoveReference(texture.get(), this, 0);
        texture.reset();
    }
    removing = false;
}

void QTextureList::ClearHistory() {
    for (QReferenceObject* texture : textures) texture->ClearHistory();
}

void QTextureList::HandleMessage(std::int32_t message, std::int32_t, QReferenceObject*,
                                 QReferenceObject* sender) {
    if (sender == nullptr || sender->TypeId() != TypeIdTexture) return;
    switch (message) {
        case MessageDestroyed:
            textures.Forget(sender);
            ForgetPlace(sender);
            break;
        case MessageDeleted:
            // The index is read before HandOver, after which Find no longer sees the texture.
            if (const std::optional<std::size_t> at = textures.Find(sender)) {
                deletedPlaces.emplace_back(sender, *at);
            }
            textures.HandOver(sender);
            break;
        case MessageRestored:
            if (!textures.Contains(sender)) {
                // Restorations come in the reverse order of the deletions, so each texture
                // finds its place as it left it.
                std::size_t at = textures.Count();
                const auto place =
                    std::find_if(deletedPlaces.begin(), deletedPlaces.end(),
                                 [sender](const auto& entry) { return entry.first == sender; });
                // The clamp covers a list that shrank since the deletion: a texture that stood at
                // index 3 comes back at index 2 into a list of two; without a record it is
                // appended.
                if (place != deletedPlaces.end()) at = std::min(place->second, at);
                textures.TakeBack(at, sender);
            }
            // The record is dropped in every case, so a later deletion stores a fresh index.
            ForgetPlace(sender);
            break;
        default:
            return;
    }
    BroadcastChange(TextureListRemoved, sender);
}

void QTextureList::ForgetPlace(const QReferenceObject* texture) {
    std::erase_if(deletedPlaces, [texture](const auto& entry) { return entry.first == texture; });
}
