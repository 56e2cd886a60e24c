// The document reset, the one place where a modeller document's content is replaced (load,
// clear, new, flush), and the undo wiring of the commands.
//
// The kept texture and bot are taken out of their lists by handle before the lists are
// emptied: whatever references the emptying drops, nothing can destroy them before they are
// put back.

#include "core/check.h"
#include "model/q_document_base.h"
#include "model/q_groups.h"
#include "model/q_light.h"
#include "model/q_morvan_light_state.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_morvan_objects_state.h"
#include "model/q_texture_list.h"
#include "model/q_toad_obj.h"
#include "model/q_toad_obj_list.h"
#include "modeller/drag_redraw_cache.h"
#include "modeller/q_kv_action.h"
#include "view/q_render_view.h"

#include <utility>

namespace {

// Filter amount of a new scene.
constexpr std::int32_t DefaultFilterAmount = 50;

// Arguments of message 7 from the document after a reset.
constexpr std::int32_t DocumentChangeAll = 0;
constexpr std::int32_t DocumentChangeContent = 2;

bool IsViewReset(DocumentReset variant) {
    return variant == DocumentReset::NewFile || variant == DocumentReset::Flush;
}

// The view back to its defaults at its present size, with its overlay made anew.
void ResetViewToDefaults(QRenderView& view, QDocumentBase& document) {
    view.selectedLight = 0;
    view.viewSettings.camera.m = 1.0;
    view.viewSettings.SetDefaults(view);
    if (view.GetFrameBits() != nullptr) {
        view.InitViewBuffers(view.GetFrameStride(), view.GetFrameBits(), view.FrameWidth(),
                             view.FrameHeight(), true);
    }
    document.viewSize = {view.FrameWidth(), view.FrameHeight()};
    if (view.OverlayView() != nullptr) {
        view.CreateSecondaryScene(false);
        view.CreateSecondaryScene(true);
    }
    view.PrepareLights();
    view.SyncObjectsWithView(false);
    view.CreateSecondaryView(true, 0.0);
}

}  // namespace

QRenderView* QKVAction::ResetView() const {
    // An event of the secondary view still changes the main view's document.
    if (view != nullptr) return &view->GetMainView();
    return dynamic_cast<QRenderView*>(document->RenderView());
}

KeptResetItems::KeptResetItems() = default;
KeptResetItems::KeptResetItems(KeptResetItems&&) noexcept = default;
KeptResetItems& KeptResetItems::operator=(KeptResetItems&&) noexcept = default;
KeptResetItems::~KeptResetItems() = default;

KeptResetItems QKVAction::BeginDocumentReset(DocumentReset variant) {
    ORBELLE_CHECK(document != nullptr);
    QDocumentBase& owner = *document;
    if (redrawCache) redrawCache->Invalidate();
    owner.ClearUndoHistory();

    // A bot chained to others would leave its chain broken: it goes with the rest.
    QReferenceObject* const keptTexture = owner.CurrentTexture();
    QToadObj* keptBot = owner.CurrentBot();
    if (keptBot != nullptr && keptBot->AnyStateFlagSet()) keptBot = nullptr;

    KeptResetItems kept;
    owner.SetCurrentTexture(nullptr);
    if (keptTexture != nullptr && owner.TextureList() != nullptr) {
        kept.texture = owner.TextureList()->RemoveTexture(keptTexture);
    }
    QToadObjList* const bots = owner.BotList();
    if (variant == DocumentReset::ClearScreen && keptBot != nullptr && bots != nullptr) {
        kept.bot = bots->TakeBot(keptBot);
    }
    if (owner.TextureList() != nullptr) owner.TextureList()->RemoveAll();
    owner.SetCurrentBot(nullptr);
    owner.SetSecondBot(nullptr);
    if (bots != nullptr) {
        if (keptBot != nullptr && kept.bot == nullptr) kept.bot = bots->TakeBot(keptBot);
        bots->RemoveAll();
    }
    if (owner.Objects() != nullptr) owner.Objects()->ClearAll();
    if (variant != DocumentReset::ClearScreen && owner.Groups() != nullptr) {
        owner.Groups()->RemoveAll();
    }
    return kept;
}

void QKVAction::EndDocumentReset(DocumentReset variant, KeptResetItems kept, bool isFinal) {
    ORBELLE_CHECK(document != nullptr);
    QDocumentBase& owner = *document;
    QRenderView* const resetView = ResetView();
    if (IsViewReset(variant)) {
        sceneSettings.cropOn = false;
        sceneSettings.filterType = 0;
        sceneSettings.filterAmount = DefaultFilterAmount;
        if (resetView != nullptr) ResetViewToDefaults(*resetView, owner);
    }
    // The load reads the file's camera stack before it gets here.
    if (variant != DocumentReset::Load) sceneSettings.cameraStack.clear();
    if (variant == DocumentReset::ClearScreen) owner.modified = 1;

    const bool isAnnounced = variant != DocumentReset::ClearScreen;
    if (kept.texture != nullptr && owner.TextureList() != nullptr) {
        QReferenceObject* const texture = kept.texture.get();
        owner.TextureList()->AddTexture(std::move(kept.texture));
        owner.SetCurrentTexture(texture);
        if (isAnnounced) Broadcast(texture, MessageBecameCurrent, 0);
    }
    if (kept.bot != nullptr && owner.BotList() != nullptr) {
        QToadObj* const bot = kept.bot.get();
        owner.BotList()->AddBot(std::move(kept.bot), false);
        owner.SetCurrentBot(bot);
        if (isAnnounced) Broadcast(bot, MessageBecameCurrent, 0);
    }
    replaySuppress = 0;

    if (variant == DocumentReset::Load) owner.modified = 0;
    if (resetView != nullptr && (variant != DocumentReset::Load || isFinal)) {
        resetView->RedrawAll(true);
    }
    Broadcast(&owner, MessageChanged, DocumentChangeAll);
    Broadcast(&owner, MessageChanged, DocumentChangeContent);
    if (IsViewReset(variant)) owner.modified = variant == DocumentReset::NewFile ? 0 : 1;
    const bool isRepainted =
        IsViewReset(variant) || (variant == DocumentReset::ClearScreen && isFinal);
    if (resetView != nullptr && isRepainted) resetView->Redraw(true);
}

void QKVAction::ResetDocument(DocumentReset variant, bool isFinal) {
    EndDocumentReset(variant, BeginDocumentReset(variant), isFinal);
}

namespace {

// Opens the named step and hands it the state, which the document's history owns from then
// on.
template <typename State>
State& AppendUndoState(QDocumentBase& document, std::string_view name) {
    ORBELLE_CHECK(IsCurrentDocument(document));
    document.BeginOperation(name);
    auto state = std::make_unique<State>();
    document.AppendToChangeList(state.get());
    return *state.release();
}

}  // namespace

void QKVAction::RecordLightsUndoStep(std::string_view name, std::span<QLight* const> lights) {
    ORBELLE_CHECK(document != nullptr);
    for (QLight* light : lights) light->CommitUndoStep();
    QMorvanLightState& state = AppendUndoState<QMorvanLightState>(*document, name);
    for (QLight* light : lights) state.AddLight(light);
    document->modified = 1;
}

void QKVAction::RecordObjectsUndoStep(std::string_view name,
                                      std::span<QMorvanObject* const> objects) {
    ORBELLE_CHECK(document != nullptr);
    QMorvanObjectsState& state = AppendUndoState<QMorvanObjectsState>(*document, name);
    for (QMorvanObject* object : objects) state.AddObject(object);
    document->modified = 1;
}
