// The file and document commands: load a scene file, save it under a name or as the
// template, start a new scene, flush or clear it, and replace the pending object.

#include "core/message_text.h"
#include "gizmo/process_settings.h"
#include "model/q_document_base.h"
#include "model/q_lights.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "modeller/drag_redraw_cache.h"
#include "modeller/kv_event.h"
#include "modeller/q_kv_action.h"
#include "scenefile/legacy_bot_import.h"
#include "scenefile/scene_file_reader.h"
#include "scenefile/scene_save.h"
#include "view/q_render_view.h"

#include <string>
#include <utility>

namespace {

// The file path of a file command: the text of the event's last payload; null when the
// event carries none.
const std::string* PathOf(const KVEvent& event) {
    if (event.payloads.empty()) return nullptr;
    const auto* payload = dynamic_cast<const EventPayload*>(event.payloads.back().get());
    return payload != nullptr ? &payload->text : nullptr;
}

std::int32_t Fail(KVEvent& event, std::int32_t code, std::string text) {
    event.replyCode = code;
    event.replyText = std::move(text);
    return CommandFailed;
}

std::int32_t FailWithoutPath(KVEvent& event, std::string_view command) {
    return Fail(event, ReplyBadArgument,
                std::string(command) + ": the event carries no file path.");
}

// The message a person reads, with the path and the reason when there is one.
std::string WithReason(const char* message, const std::string& path, const std::string& reason) {
    return std::string(message) + " (" + (reason.empty() ? MessagePath(path) : reason) + ")";
}

std::int32_t ReplyCodeOfLoad(std::int16_t result) {
    return result == SceneOutOfMemory ? ReplyLoadOutOfMemory : ReplyFileNotLoaded;
}

}  // namespace

void QKVAction::UseMainView() {
    view = ResetView();
    if (redrawCache) redrawCache->view = view;
}

std::int32_t QKVAction::KVLoadKVFile(KVEvent& event) {
    const std::string* argument = PathOf(event);
    if (argument == nullptr) return FailWithoutPath(event, "KVLoadKVFile");
    const std::string path = *argument;
    QDocumentBase& owner = *document;
    UseMainView();
    if (redrawCache) redrawCache->Invalidate();

    // A file that cannot be loaded is refused before the document is emptied: the scene,
    // its view and its path stay, so a later save cannot write an empty scene over the file
    // the user had open.
    loadFailure.clear();
    loadNotices.clear();
    SceneFileAside aside;
    std::string reason;
    const std::int16_t checked = ReadSceneFileAside(owner, path, path, aside, &reason);
    if (checked != SceneLoaded) {
        loadFailure = SceneLoadFailureText(checked, path, reason, aside.isUnopened);
        return Fail(event, ReplyCodeOfLoad(checked),
                    WithReason(SceneLoadMessage(checked), path, reason));
    }

    const bool isViewKept = event.switchValue == 1;
    QRenderView* const resetView = ResetView();
    KeptResetItems kept = BeginDocumentReset(DocumentReset::Load);
    sceneSettings.cropOn = false;
    owner.filePath = path;
    if (!isViewKept && resetView != nullptr) {
        resetView->selectedLight = 0;
        resetView->viewSettings.camera.m = 1.0;
        resetView->viewSettings.SetDefaults(*resetView);
        resetView->viewSettings.lights.RemoveAll();
    }
    sceneSettings.cameraStack.clear();

    const std::int16_t loaded = ApplySceneFileAside(owner, aside, &sceneSettings);
    if (loaded != SceneLoaded) {
        // The document is empty now; without a path it cannot be saved over the file.
        owner.filePath.clear();
        loadFailure = SceneLoadFailureText(loaded, path, {}, false);
        return Fail(event, ReplyCodeOfLoad(loaded), WithReason(SceneLoadMessage(loaded), path, {}));
    }

    if (resetView != nullptr) {
        if (resetView->GetFrameBits() != nullptr) {
            resetView->InitViewBuffers(resetView->GetFrameStride(), resetView->GetFrameBits(),
                                       resetView->FrameWidth(), resetView->FrameHeight(), true);
        }
        if (!isViewKept && resetView->OverlayView() != nullptr) {
            resetView->CreateSecondaryScene(false);
            resetView->CreateSecondaryScene(true);
        }
        resetView->PrepareLights();
        resetView->SyncObjectsWithView(false);
        resetView->CreateSecondaryView(true, 0.0);
        if (resetView->viewSettings.stars.isOn) resetView->RebuildStarField(false);
    }
    EndDocumentReset(DocumentReset::Load, std::move(kept), event.finalFlag != 0);
    // The scene loaded; what the person is still to be told (a texture image that cannot be
    // found) is the reply's text, one notice a line.
    for (const std::string& notice : aside.notices) {
        if (!event.replyText.empty()) event.replyText += '\n';
        event.replyText += notice;
    }
    loadNotices = std::move(aside.imageNotices);
    return 0;
}

std::int32_t QKVAction::KVSaveAsKVFile(KVEvent& event) {
    const std::string* argument = PathOf(event);
    if (argument == nullptr) return FailWithoutPath(event, "KVSaveAsKVFile");
    const std::string path = *argument;
    QDocumentBase& owner = *document;
    std::string failure;
    const std::int16_t saved =
        SaveSceneWithThumbnail(owner, path, SceneSaveMode::Everything, &sceneSettings, &failure);
    // The path is taken even when the save fails: the document still holds everything, and
    // the next save goes where the user meant this one to go.
    owner.filePath = path;
    // Every result but success left the file unwritten, the texture that could not be
    // encoded as much as the file that could not be opened.
    if (saved != SceneSaved) {
        return Fail(event, ReplyFileNotSaved, WithReason(SceneSaveMessage(saved), path, failure));
    }
    owner.modified = 0;
    return 0;
}

std::int32_t QKVAction::KVLoadLegacyBot(KVEvent& event) {
    const std::string* argument = PathOf(event);
    if (argument == nullptr) return FailWithoutPath(event, "KVLoadLegacyBot");
    std::string failure;
    if (!ImportLegacyBotFile(*document, *argument, &failure)) {
        return Fail(event, ReplyFileNotLoaded, failure);
    }
    return 0;
}

std::int32_t QKVAction::KVUpdateTemplate(KVEvent& event) {
    const std::string* argument = PathOf(event);
    if (argument == nullptr) return FailWithoutPath(event, "KVUpdateTemplate");
    const ProcessSettings* settings = CurrentProcessSettings();
    const SceneSaveMode mode = settings != nullptr && settings->templateSwitch != 0
                                   ? SceneSaveMode::ViewOnly
                                   : SceneSaveMode::WithoutBots;
    std::string failure;
    const std::int16_t saved =
        SaveSceneWithThumbnail(*document, *argument, mode, &sceneSettings, &failure);
    if (saved != SceneSaved) {
        return Fail(event, ReplyFileNotSaved,
                    WithReason(SceneSaveMessage(saved), *argument, failure));
    }
    return 0;
}

std::int32_t QKVAction::ReplacePending(KVEvent& event) {
    QDocumentBase& owner = *document;
    QMorvanObjects* const objects = owner.Objects();
    EndPendingDrag();
    QMorvanObject* const object =
        objects != nullptr ? objects->AddDefaultShape(event.index) : nullptr;
    if (object == nullptr) {
        return Fail(event, ReplyBadArgument,
                    "77: there is no default shape of kind " + std::to_string(event.index) + ".");
    }
    pending = object;
    AddReference(object, this, 0);
    object->SetVisible(true);
    QRenderView* const mainView = ResetView();
    if (event.finalFlag != 0 && mainView != nullptr) {
        mainView->CreateSecondaryView(false, 0.0);
        mainView->RedrawAll(false);
        mainView->Redraw(true);
        Broadcast(&owner, MessageChanged, DocumentChangeViewState);
    }
    owner.modified = 1;
    Broadcast(&owner, MessageChanged, DocumentChangeCamera);
    return 0;
}

std::int32_t QKVAction::KVClearScreen(KVEvent& event) {
    UseMainView();
    ResetDocument(DocumentReset::ClearScreen, event.finalFlag != 0);
    return 0;
}

std::int32_t QKVAction::KVNewFile(KVEvent& event) {
    UseMainView();
    document->filePath.clear();
    document->fileVersion = NewDocumentFileVersion;
    ResetDocument(DocumentReset::NewFile, event.finalFlag != 0);
    return 0;
}

std::int32_t QKVAction::KVFlushFile(KVEvent& event) {
    UseMainView();
    document->fileVersion = NewDocumentFileVersion;
    ResetDocument(DocumentReset::Flush, event.finalFlag != 0);
    return 0;
}
