#pragma once

// CustomObjectSet is a document's set of custom objects: the shapes a bot may be built from,
// kept as the objects of a document of their own, with the index of the selected one and the
// render view that shows them. The render view lives above the model, so the modeller makes
// it and hands it over as a DocumentView. Bots register on the set (set 0) and hear its
// changes.
//
// A bot's custom objects are kept with the bot (its primitives, its containers or its file);
// loading them into the set is the bot files' work, a layer above, which registers the loader.

#include "object/q_reference_object.h"

#include <cstdint>
#include <memory>

class DocumentView;
class QDocumentBase;
class QMorvanObject;
class QToadObj;

inline constexpr std::int32_t TypeIdCustomObjectSet = 15;

// Fills the set of bot's owner document with bot's custom objects.
using BotObjectLoader = void (*)(QToadObj& bot);

// Registers the loader (null for none); the scene-file layer's start-up calls it.
void SetBotObjectLoader(BotObjectLoader loader);

class CustomObjectSet : public QReferenceObject {
public:
    // Type id 15 over objectDocument (may be null), which the set owns; no view, the first
    // object selected.
    explicit CustomObjectSet(std::unique_ptr<QDocumentBase> objectDocument);

    // Frees the document of custom objects, then broadcasts message 0.
    ~CustomObjectSet() override;

    CustomObjectSet(const CustomObjectSet&) = delete;
    CustomObjectSet& operator=(const CustomObjectSet&) = delete;

    QDocumentBase* Document() const { return document.get(); }

    // The number of custom objects; 0 without a document.
    std::int32_t ObjectCount() const;

    // The custom object at index, clamped to the first and last object; null when there is
    // none.
    QMorvanObject* GetObjectClamped(std::int32_t index) const;

    // Loads the custom objects of bot, the document's current bot, into the set through the
    // registered loader; nothing without one.
    void LoadBotObjects(QToadObj& bot);

    std::int32_t selectedIndex = 0;
    DocumentView* view = nullptr;  // not owned

private:
    std::unique_ptr<QDocumentBase> document;
};
