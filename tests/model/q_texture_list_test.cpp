/*
 * Tests QTextureList, which owns a document's textures. Adding a texture keeps one entry and
 * broadcasts TextureListAdded to whatever is registered on the list. A texture marked deleted
 * leaves the list, and on restoration rejoins it at its former place. Unused textures can be found
 * and deleted, an image referenced by two textures counts as shared, and removing a texture hands
 * its ownership back. Textures here are Recorder objects of type TypeIdTexture, and a Recorder
 * registered on the list logs each message it hears into a HeardLog.
 */
#include "model/q_texture_list.h"

#include "model/q_document_base.h"
#include "model_test_objects.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using model_test::CurrentDocumentScope;
using model_test::HeardLog;
using model_test::Recorder;

// A new texture that list owns.
Recorder* AddNewTexture(QTextureList& list, bool* destroyed = nullptr) {
    // The optional flag goes to the Recorder, which the last test uses to learn when the texture
    // is destroyed; the returned pointer is only valid while something still owns the texture.
    auto texture = std::make_unique<Recorder>("texture", nullptr, TypeIdTexture, destroyed);
    Recorder* added = texture.get();
    list.AddTexture(std::move(texture));
    return added;
}

TEST(QTextureList, AddingKeepsOneEntryAndBroadcastsOnce) {
    QTextureList list;
    HeardLog log;
    Recorder listener("listener", &log, TypeIdPlain);
    // Registering the listener on the list with id 0 is what lets it hear the list's broadcasts.
    QReferenceObject::AddReference(&list, &listener, 0);
    Recorder* texture = AddNewTexture(list);
    EXPECT_EQ(list.Textures(), (std::vector<QReferenceObject*>{texture}));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].a, TextureListAdded);
    EXPECT_NE(log[0].payload, nullptr);
}

TEST(QTextureList, UnusedTextures) {
    CurrentDocumentScope document;
    QTextureList& list = *document->TextureList();
    // Three textures: one referenced only by an object about to be marked deleted, one made the
    // document's current texture, and one referenced by a live object.
    Recorder* usedByDeleted = AddNewTexture(list);
    Recorder* current = AddNewTexture(list);
    Recorder* used = AddNewTexture(list);
    Recorder liveObject("live", nullptr, TypeIdObject);
    Recorder deletedObject("deleted", nullptr, TypeIdObject);
    QReferenceObject::AddReference(used, &liveObject, 0);
    QReferenceObject::AddReference(usedByDeleted, &deletedObject, 0);
    document->SetCurrentTexture(current);
    document->BeginOperation("delete");
    deletedObject.MarkDeleted();

    // A reference from a deleted object does not count as a use, so usedByDeleted is unused, while
    // the current texture and the one the live object uses are kept.
    EXPECT_TRUE(list.HasUnusedTextures());
    list.DeleteUnusedTextures();

    EXPECT_FALSE(usedByDeleted->IsAlive());
    EXPECT_TRUE(current->IsAlive());
    EXPECT_TRUE(used->IsAlive());
    EXPECT_EQ(list.Textures(), (std::vector<QReferenceObject*>{current, used}));
    EXPECT_FALSE(list.HasUnusedTextures());
    // Leaves the deleted object live again at the end of the test.
    deletedObject.MarkCreated();
}

TEST(QTextureList, SharedImages) {
    QTextureList list;
    Recorder image("image", nullptr, TypeIdTextureImage);
    Recorder other("other", nullptr, TypeIdTextureImage);
    Recorder* a = AddNewTexture(list);
    Recorder* b = AddNewTexture(list);
    // The texture a registers on image and b registers on other, so no image has two users yet;
    // once b also registers on image, image is shared.
    QReferenceObject::AddReference(&image, a, 0);
    QReferenceObject::AddReference(&other, b, 0);
    EXPECT_FALSE(list.IsImageShared(&image));
    QReferenceObject::AddReference(&image, b, 0);
    EXPECT_TRUE(list.IsImageShared(&image));
}

TEST(QTextureList, FollowsDeletionRestorationAndDestruction) {
    CurrentDocumentScope document;
    QTextureList& list = *document->TextureList();
    HeardLog log;
    Recorder listener("listener", &log, TypeIdPlain);
    QReferenceObject::AddReference(&list, &listener, 0);
    Recorder* a = AddNewTexture(list);
    Recorder* b = AddNewTexture(list);
    // Clearing the log means only the messages from the deletion, restoration and destruction
    // below are counted.
    log.clear();

    document->BeginOperation("delete");
    // Marking a deleted takes it out of the list at once, with no call on the list.
    a->MarkDeleted();
    EXPECT_EQ(list.Textures(), (std::vector<QReferenceObject*>{b}));
    a->MarkCreated();
    // Restoration is MarkCreated followed by a MessageRestored broadcast from the texture; the
    // list hears it and puts a back ahead of b.
    QReferenceObject::Broadcast(a, MessageRestored, 0);
    // Back in its place: the saved scene numbers textures in list order.
    EXPECT_EQ(list.Textures(), (std::vector<QReferenceObject*>{a, b}));
    delete b;
    EXPECT_EQ(list.Textures(), (std::vector<QReferenceObject*>{a}));
    // Each of the three messages heard after the clear is TextureListRemoved; the restoration adds
    // no message of another kind.
    ASSERT_EQ(log.size(), 3u);
    for (const auto& heard : log) EXPECT_EQ(heard.a, TextureListRemoved);
}

TEST(QTextureList, RemovingAndDestroyingTheList) {
    bool removedDestroyed = false, keptDestroyed = false;
    auto list = std::make_unique<QTextureList>();
    Recorder* removed = AddNewTexture(*list, &removedDestroyed);
    AddNewTexture(*list, &keptDestroyed);
    // RemoveTexture returns ownership of the texture and unregisters it from the list; a second
    // call for the same texture finds nothing and returns null.
    std::unique_ptr<QReferenceObject> taken = list->RemoveTexture(removed);
    EXPECT_EQ(taken.get(), removed);
    EXPECT_EQ(list->RemoveTexture(removed), nullptr);
    EXPECT_FALSE(removed->IsRegisteredOn(list.get(), 0));
    // Destroying the list destroys only the textures it still owns; the removed one lives until
    // taken, its new owner, is reset.
    list.reset();
    EXPECT_TRUE(keptDestroyed);
    EXPECT_FALSE(removedDestroyed);
    taken.reset();
    EXPECT_TRUE(removedDestroyed);
}

}  // namespace
