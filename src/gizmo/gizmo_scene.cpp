/*
 * Manages the lifecycle and drawing of a loaded gizmo. Loading turns every failure into a message,
 * unloading frees the parts in dependency order, and the background is drawn with the moving parts
 * hidden before they are drawn over it. ViewSimulationRender and GeometryPartBounds adapt the
 * scene's render view and geometry to the interfaces the world calls while it steps. The renderer
 * takes count-prefixed part lists, built by FillCountPrefixed into vectors kept on the adapter or
 * the scene. The constructor and UnloadGizmo both end in ResetSceneDefaults, so a fresh scene and
 * an unloaded one hold the same values.
 */
#include "gizmo/gizmo_scene.h"

#include "core/message_text.h"
#include "core/private_heap.h"
#include "core/scope_guard.h"
#include "geometry/scene_geometry.h"
#include "gizmo/gizmo_load_exception.h"
#include "gizmo/gizmo_loader.h"
#include "gizmo/scene_document.h"
#include "gizmo/sound_sink.h"
#include "view/q_render_view.h"

#include <new>

namespace {

// list as the renderer takes it: the count, then the part indices.
void FillCountPrefixed(std::vector<std::int32_t>& out, std::span<const std::int32_t> list) {
    // Clearing first drops the previous call's list, so parts {4, 9} always become exactly {2, 4,
    // 9}.
    out.clear();
    out.push_back(static_cast<std::int32_t>(list.size()));
    out.insert(out.end(), list.begin(), list.end());
}

}  // namespace

bool ViewSimulationRender::IsReady() const { return view->AuxBuffersReady(); }

void ViewSimulationRender::RenderComplement(std::span<const PartIndex> movingParts,
                                            std::span<const PartIndex> changedParts) {
    // The lists are members, so their storage is reused between calls and stays alive while
    // RenderFrame reads their raw data pointers; allocation failures go through TranslateBadAlloc
    // before any render.
    TranslateBadAlloc([&] {
        FillCountPrefixed(movingList, movingParts);
        FillCountPrefixed(changedList, changedParts);
    });
    view->RenderFrame(FrameRequest::Complement(movingList.data(), changedList.data()));
}

void ViewSimulationRender::PartsStarted(std::span<const PartIndex> movingParts,
                                        std::span<const PartIndex> objectParts) {
    RenderComplement(movingParts, objectParts);
}

void ViewSimulationRender::PartsStopped(std::span<const PartIndex> objectParts) {
    // The complement render gets the scene's whole moving list, which StopMoving has already
    // shortened by the stopped object's run before calling here.
    RenderComplement(*moving, objectParts);
    // What the stopped parts covered is the background's again: the working buffers are put
    // back from it, and the frame's next render draws the parts still moving.
    view->CopySamplesInRegion(0, view->regions.changeRegion);
    view->CopyPixelsInRegion(view->regions.changeRegion, 0);
    view->ResetRegions();
}

double GeometryPartBounds::BoundingRadius(PartIndex partIndex) const {
    const PartRenderRecord* part = geometry->Part(partIndex);
    // A part without a record, or a negative index, gives radius 0.
    return part != nullptr && partIndex >= 0 ? part->bound.radius : 0.0;
}

GizmoScene::GizmoScene() {
    // Each light starts at the origin with homogeneous term 1; ResetSceneDefaults leaves the
    // lights as they are.
    for (auto& light : lightPositions) light = {1.0, 0.0, 0.0, 0.0};
    ResetSceneDefaults(*this);
}

// Destroying a scene unloads it, so the world is freed before the document closes.
GizmoScene::~GizmoScene() { UnloadGizmo(*this); }

void ResetSceneDefaults(GizmoScene& scene) {
    scene.world.reset();
    scene.simulationRender.reset();
    scene.partBounds.reset();
    scene.geometry = nullptr;
    scene.view = nullptr;
    scene.partBlock.reset();
    scene.partBlockBytes = 0;
    scene.partTable.clear();
    scene.movingPartList.clear();
    scene.frameList.clear();
    scene.pressStamp = 0;
    scene.frameStamp = 0;
    scene.previousFrameStamp = 0;
    scene.cursorTrail = {};
    scene.dragStartCursor = {};
    scene.lastCursor = {};
    scene.manipulation = 0;
    scene.overrideGameMode = -1;
    scene.overrideEndTime = -1;
    scene.overrideEndScore = -1;
    scene.overrideTimeVal = -1;
    scene.overrideScoreVal = -1;
    scene.stepTime = DefaultStepTime;
    scene.mouseHold = 0;
    scene.active = 0;
    scene.muted = 0;
    scene.savedPause = 0;
    scene.paused = 0;
    scene.redrawWhilePaused = 0;
    scene.windowDrag = 0;
    scene.controlDrag = 0;
    scene.renderAbandoned = 0;
}

std::int32_t LoadGizmo(std::string_view path, GizmoScene& scene) {
    // A scene that is active or still holds a document is unloaded first, so nothing of the old
    // gizmo is carried into the new load.
    if (scene.active != 0 || scene.document != nullptr) UnloadGizmo(scene);
    std::int32_t result = -1;
    // Only errorReason is cleared here; within this function, errorText is written only by the
    // catch clauses below.
    scene.errorReason.clear();
    // The load's guard: whatever the load raises fails it, with the load's own message where
    // it has one, and the scene is unloaded.
    try {
        result = LoadScene(path, scene);
    } catch (const GizmoLoadException& failure) {
        scene.errorText = failure.message;
    } catch (const KVOutOfMemoryException&) {
        scene.errorText = "Not enough memory to load the gizmo";
    } catch (const std::bad_alloc&) {
        scene.errorText = "Not enough memory to load the gizmo";
    } catch (...) {
        // The guarded boundary of a load: any other failure is a failed load with a message,
        // never an exception through the player's event loop.
        scene.errorText = "Cannot load a scene file";
    }
    // Any non-zero result, from the load or from an exception, unloads the scene; errorText and
    // errorReason survive, because the defaults do not touch them.
    if (result != 0) UnloadGizmo(scene);
    return result;
}

void UnloadGizmo(GizmoScene& scene) {
    scene.active = 0;
    // The world refers to the view and the geometry: it goes first, then the document.
    if (scene.world != nullptr) FreeWorld(*scene.world);
    scene.world.reset();
    scene.simulationRender.reset();
    scene.partBounds.reset();
    CloseSceneDocument(scene.document);
    // shrink_to_fit releases the frame's pixel storage, which clear alone would keep.
    scene.viewBits.clear();
    scene.viewBits.shrink_to_fit();
    ResetSceneDefaults(scene);
}

void RenderGizmoBackground(GizmoScene& scene) {
    // Requires a loaded scene, because the view and geometry are dereferenced without a check.
    QRenderView& view = *scene.view;
    SceneGeometry& geometry = *scene.geometry;
    // The moving parts leave the picture while it is kept; what each showed is put back
    // whatever happens.
    std::vector<std::uint8_t> shown;
    // Reserving first means the push_backs below cannot reallocate partway, so every hidden part
    // has its flag recorded before anything is rendered.
    TranslateBadAlloc([&] { shown.reserve(scene.movingPartList.size()); });
    for (const std::int32_t part : scene.movingPartList) {
        PartRenderRecord* entry = geometry.Part(part);
        // A part without a record is recorded as 0, and the restore skips it whenever its lookup
        // again finds no record.
        shown.push_back(entry != nullptr ? entry->look.visible : 0);
        if (entry != nullptr) entry->look.visible = 0;
    }
    {
        // The guard puts each visible flag back when the block ends, also when RenderDocument or
        // AllocAuxBuffers throws, such as UserAbortRender from the view's polls.
        ScopeGuard restore([&] {
            for (std::size_t i = 0; i < shown.size(); ++i) {
                PartRenderRecord* entry = geometry.Part(scene.movingPartList[i]);
                if (entry != nullptr) entry->look.visible = shown[i];
            }
        });
        // The document renders without the moving parts, and AllocAuxBuffers then keeps that
        // picture as the background that IsReady reports through AuxBuffersReady.
        view.RenderDocument();
        view.AllocAuxBuffers();
    }
    // This runs after the flags are restored, so the moving parts are drawn over the kept
    // background.
    RenderMovingParts(scene);
}

void RenderMovingParts(GizmoScene& scene) {
    // frameList lives on the scene, so its data stays valid for the whole render call.
    TranslateBadAlloc([&] { FillCountPrefixed(scene.frameList, scene.movingPartList); });
    scene.view->RenderFrame(FrameRequest::Incremental(scene.frameList.data()));
}

void PlayQueuedSounds(const GizmoScene& scene) {
    SoundSink* sink = CurrentSoundSink();
    if (scene.muted != 0 || scene.world == nullptr || sink == nullptr) return;
    const GizmoWorld& world = *scene.world;
    // Walks from the newest event back through the previous links, so sounds play newest first; an
    // event whose sound index is negative or beyond soundNames is skipped.
    for (std::int32_t i = world.eventLast; i >= 0;
         i = world.events[static_cast<std::size_t>(i)].previous) {
        const HitEvent& event = world.events[static_cast<std::size_t>(i)];
        if (event.sound < 0 || static_cast<std::size_t>(event.sound) >= scene.soundNames.size()) {
            continue;
        }
        sink->PlaySoundByName(scene.soundNames[static_cast<std::size_t>(event.sound)],
                              static_cast<float>(event.gain), static_cast<float>(event.pitch),
                              1.0f);
    }
}

std::string LoadFailureText(const GizmoScene& scene, std::string_view path) {
    std::string text = scene.errorText;
    text += '\n';
    // Without a path, the message ends with a note that no file was named instead of a path.
    if (path.empty()) return text + "no file was named";
    text += MessagePath(path);
    // The reason is added only when the file itself was refused; an empty errorReason means the
    // file was read and the gizmo in it failed.
    if (!scene.errorReason.empty()) text += ": " + scene.errorReason;
    return text;
}
