/*
 * Opens a scene file as a document with its own render view, turns a failed read into words,
 * closes the document again and lists the document's objects and groups by name. OpenSceneDocument
 * builds its parts in order (placeholder frame, process settings, document made current, view,
 * file read, view sizing), and any null return lets the SceneDocument destructor undo what was
 * built. CloseSceneDocument is the matching teardown and also deletes the process settings record.
 * The two collectors only read the document and pair each object's name with its index.
 */
#include "gizmo/scene_document.h"

#include "core/message_text.h"
#include "core/private_heap.h"
#include "gizmo/process_settings.h"
#include "model/q_document_base.h"
#include "model/q_group.h"
#include "model/q_groups.h"
#include "model/q_lights.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "platform/file_system.h"
#include "scenefile/scene_file_reader.h"
#include "view/q_render_view.h"

#include <cerrno>
#include <cstring>

SceneDocument::SceneDocument() = default;

// The view is reset first because it was built on the document; the current document is cleared
// only when it is this one, so another open document stays current.
SceneDocument::~SceneDocument() {
    view.reset();
    if (document != nullptr && CurrentDocument() == document.get()) SetCurrentDocument(nullptr);
    document.reset();
}

std::unique_ptr<SceneDocument> OpenSceneDocument(std::string_view path, std::string* refusal) {
    // 100 x 100 gives 10000 words, one per pixel.
    constexpr std::uint32_t placeholderWords = PlaceholderFrameSide * PlaceholderFrameSide;
    auto scene = std::make_unique<SceneDocument>();
    try {
        scene->placeholderFrame = PrivateAllocBlock<std::uint32_t>(placeholderWords);
    } catch (const KVOutOfMemoryException&) {
        // A refused placeholder is a failed open, as the caller reports it; the settings
        // record is made only once a document will be.
        return nullptr;
    }
    // Created only after the placeholder is granted, so a refused placeholder leaves no settings
    // record behind.
    CreateProcessSettings();

    scene->document = std::make_unique<QDocumentBase>();
    QDocumentBase& document = *scene->document;
    SetCurrentDocument(&document);
    scene->view = std::make_unique<QRenderView>(&document);
    QRenderView& view = *scene->view;
    // The scene brings its own lights.
    view.viewSettings.lights.RemoveAll();

    std::string readerText;
    const std::int16_t read =
        LoadSceneFile(document, path, &scene->settings, &readerText, &scene->notices);
    // Written before the result is checked; for SceneLoaded it comes back empty.
    if (refusal != nullptr) *refusal = SceneFileRefusal(path, read, readerText);
    // Returning null destroys scene, whose destructor drops the view, clears the current document
    // and frees the document.
    if (read != SceneLoaded) return nullptr;
    // The row stride is in bytes: 100 words of 4 bytes gives 400.
    if (!view.InitViewBuffers(PlaceholderFrameSide * 4, scene->placeholderFrame.get(),
                              PlaceholderFrameSide, PlaceholderFrameSide, false)) {
        return nullptr;
    }
    return scene;
}

std::string SceneFileRefusal(std::string_view path, std::int16_t readResult,
                             std::string_view readerText) {
    if (readResult == SceneLoaded) return {};
    int statError = 0;
    // The path is checked first, so a missing path or a folder is reported in place of whatever
    // the reader said.
    const std::optional<FileStatus> status = StatPath(path, &statError);
    if (!status) {
        // A path that is there but cannot be reached (a loop of links, a folder that may not
        // be searched, a name too long) says so, not that it is missing.
        if (statError == ENOENT || statError == ENOTDIR) return "no such file";
        return std::strerror(statError);
    }
    if (status->isDirectory) return "a folder, not a file";
    // The reader's own words, without the path they start with.
    const std::string prefix = MessagePath(path) + ": ";
    // For example, with a prefix "P: ", the text "P: bad tag" gives "bad tag"; a text that is only
    // the prefix, or lacks it, falls through to the fixed wording.
    if ((readResult == SceneUnreadable || readResult == SceneInvalid) &&
        readerText.size() > prefix.size() && readerText.substr(0, prefix.size()) == prefix) {
        return std::string(readerText.substr(prefix.size()));
    }
    switch (readResult) {
        case SceneInvalid:
            return "not a scene file";
        case SceneNewerVersion:
            return "written by a newer version of Orbelle";
        case SceneOutOfMemory:
            return "not enough memory to build its scene";
        // SceneUnreadable without usable reader text ends here, as does any other result code.
        default:
            return "unreadable, or refused as damaged";
    }
}

void CloseSceneDocument(std::unique_ptr<SceneDocument>& scene) {
    if (scene == nullptr) return;
    // Done while the document is still alive, before reset destroys it.
    if (scene->document != nullptr) scene->document->ClearUndoHistory();
    scene.reset();
    // Runs after the document is gone.
    DeleteProcessSettings();
}

std::vector<NamedId> CollectObjectNames(const QDocumentBase& document) {
    std::vector<NamedId> names;
    const QMorvanObjects* objects = document.Objects();
    if (objects == nullptr) return names;
    // Null slots are counted in the reservation but skipped below.
    names.reserve(static_cast<std::size_t>(objects->Count()));
    for (std::int32_t i = 0; i < objects->Count(); ++i) {
        const QMorvanObject* object = objects->At(i);
        if (object == nullptr) continue;
        names.push_back(NamedId{object->name, object->Index()});
    }
    return names;
}

std::vector<NamedGroup> CollectGroupNames(const QDocumentBase& document) {
    std::vector<NamedGroup> groups;
    const QGroups* list = document.Groups();
    if (list == nullptr) return groups;
    for (std::int32_t g = 0; g < list->Count(); ++g) {
        const QGroup* group = list->GetGroup(g);
        if (group == nullptr) continue;
        NamedGroup entry{group->GetName(), group->GetParms(), {}};
        // The static_cast relies on this query returning only referrers of TypeIdObject.
        for (QReferenceObject* member : group->CollectReferrersByType(TypeIdObject)) {
            const auto* object = static_cast<const QMorvanObject*>(member);
            entry.members.push_back(NamedId{object->name, object->Index()});
        }
        groups.push_back(std::move(entry));
    }
    return groups;
}
