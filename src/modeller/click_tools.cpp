// The click tools: view colours, paint, the depth band, new lights and the light focus, and
// the drops of object and texture files.

#include "modeller/click_tools.h"

#include "core/colour.h"
#include "core/id_set.h"
#include "core/message_text.h"
#include "core/vec3.h"
#include "model/q_document_base.h"
#include "model/q_group.h"
#include "model/q_groups.h"
#include "model/q_light.h"
#include "model/q_lights.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_texture_list.h"
#include "model/q_toad_obj.h"
#include "modeller/drag_redraw_cache.h"
#include "modeller/kv_event.h"
#include "modeller/object_commands.h"
#include "modeller/q_kv_action.h"
#include "modeller/texture_commands.h"
#include "modeller/tool_geometry.h"
#include "modeller/view_points.h"
#include "scenefile/object_records.h"
#include "texture/q_texture.h"
#include "view/q_render_view.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

// The tools' steps, in a namespace of their own: the library compiles in batches.
namespace click_tool_steps {

// A move of this many pixels changes saturation or value by one.
constexpr double PixelsPerColourUnit = 256.0;

// The least width of the depth band.
constexpr double LeastBandWidth = 0.01;

// A local light made at a picked point stands this much nearer the eye.
constexpr double LocalLightLift = 0.25;
// A shadow light stands on a sphere about the origin at least this big, one unit beyond its
// view target, in the view's direction (0.5, -1, -1.5) from the target.
constexpr double ShadowLightLeastRadius = 10.0;
constexpr double ShadowLightMargin = 1.0;

constexpr double LocalLightBrightness = 0.7;
constexpr double ShadowLightBrightness = 0.5;
constexpr double LocalLightFalloffDistance = 1.0;

// The colour tool 304 carries its colour into colour 1 unless this tail switch (colour 1 has
// a value of its own) is set.
constexpr std::size_t SecondColourSwitch = 0;

// The record of the view's colours each view colour tool edits.
std::size_t ColourRecordOf(std::int32_t tool) {
    // Tools from ToolFirstViewColour onward map in order to the records 0, 1, 6 and 7, so the
    // third tool edits record 6.
    constexpr std::size_t records[] = {0, 1, 6, 7};
    return records[static_cast<std::size_t>(tool - ToolFirstViewColour)];
}

// Broadcasts MessageChanged with the given code, and does nothing when there is no sender.
void Announce(QReferenceObject* sender, std::int32_t code) {
    if (sender != nullptr) QReferenceObject::Broadcast(sender, MessageChanged, code);
}

// Invalidates the action's redraw cache when one exists, so the next drawing does not reuse a
// stale picture.
void EndCache(QKVAction& action) {
    if (DragRedrawCache* cache = action.RedrawCache()) cache->Invalidate();
}

// Hides or shows the selection marks of every object and asks for a redraw.
void MarkSelection(QRenderView& view, bool shown) {
    view.SetSelection(nullptr, SelectionMarking{.isSelected = shown, .redraw = true});
}

void BackToPrimaryTool(ToolState& tools) { tools.SetCurrentTool(tools.PrimaryTool()); }

// The start colour of the colour tools: the event colour's bytes.
Colour StartColourOf(const KVEvent& event) {
    // Only the red, green and blue bytes of the event's colour are kept.
    return ColourFromBytes(ColourRedByte(event.colour), ColourGreenByte(event.colour),
                           ColourBlueByte(event.colour));
}

// The start colour moved by the wheel turned so far and the pointer's way from the press:
// right raises saturation, up raises value.
Colour AdjustedColour(const QKVAction& action) {
    // The colour is always worked out from the start colour and the totals since the press, never
    // from the previous step, so repeated steps do not add up errors. A pointer 128 pixels right
    // of the press raises saturation by 0.5.
    Colour colour = action.options.paintColour;
    AdjustColourHsv(colour, action.drag.wheelTotal,
                    (action.currentPoint[0] - action.pressPoint[0]) / PixelsPerColourUnit,
                    (action.pressPoint[1] - action.currentPoint[1]) / PixelsPerColourUnit);
    return colour;
}

// A move or wheel event of a colour gesture: the wheel's units join the total, and the
// colour follows.
Colour StepColour(QKVAction& action, const KVEvent& event) {
    // Only wheel events add to the total; a move event just works the colour out again from the
    // new pointer position.
    if (event.type == EventWheel) action.drag.wheelTotal += event.wheelDelta;
    return AdjustedColour(action);
}

// A step of a colour gesture drawn: through the cache, then presented.
void ShowColourStep(QKVAction& action) {
    // The cache updates without its final flag, because the gesture is still going on.
    if (DragRedrawCache* cache = action.RedrawCache()) cache->Update(false);
    action.view->Redraw(true);
}

// The end of a colour gesture: the main document changed, the cache's last step (its stored
// picture freed when asked), the selection marks back and the view presented.
void FinishColourGesture(QKVAction& action, bool freePicture) {
    QRenderView& view = *action.view;
    // Clearing the flag makes later move and wheel events do nothing until the next press.
    action.drag.operationActive = 0;
    if (QDocumentBase* mainDocument = view.GetMainView().Document()) mainDocument->modified = 1;
    if (DragRedrawCache* cache = action.RedrawCache()) {
        cache->Update(true);
        // The view colour tools free the stored picture here; the paint tool keeps it.
        if (freePicture) cache->storedBuffer.reset();
    }
    MarkSelection(view, true);
    view.Redraw(true);
}

// ---- view colours ----

std::int32_t ViewColourEvent(QKVAction& action, ToolState& ownerTools, std::int32_t tool,
                             KVEvent& event) {
    QRenderView& view = *action.view;
    DragRedrawCache* cache = action.RedrawCache();
    const std::size_t record = ColourRecordOf(tool);
    std::array<Colour, 8>& colours = view.viewSettings.colours;
    // A press starts the gesture whatever the tool's state. It frees the stored picture, hides the
    // selection marks, redraws the cache in sky mode and saves the view history before the colour
    // changes. The chosen record then takes the press's colour right away.
    if (event.type == EventClickPress) {
        action.drag.operationActive = 1;
        if (cache != nullptr) {
            cache->Invalidate();
            cache->storedBuffer.reset();
        }
        MarkSelection(view, false);
        if (cache != nullptr) cache->Redraw(DragModeSky, false, nullptr, false);
        view.PushViewHistory();
        action.drag.wheelTotal = 0;
        action.options.paintColour = StartColourOf(event);
        colours[record] = action.options.paintColour;
        return 0;
    }
    // Without an active gesture, only a new press has any effect.
    if (action.drag.operationActive == 0) return 0;
    switch (event.type) {
        case EventWheel:
        case EventMove: {
            colours[record] = StepColour(action, event);
            // While the tail switch is clear, editing colour 0 also sets colour 1 to the same
            // value, so the two stay equal.
            if (record == 0 && view.viewSettings.tailFlags[SecondColourSwitch] == 0) {
                colours[1] = colours[0];
            }
            ShowColourStep(action);
            return 0;
        }
        // The next button press ends the gesture, so the final colour is the last one shown.
        case EventButtonDown: {
            FinishColourGesture(action, true);
            Announce(action.document, DocumentChangeCamera);
            BackToPrimaryTool(ownerTools);
            return 0;
        }
        default:
            return 0;
    }
}

// ---- paint ----

// What a paint press takes: the selection when the action's flag says so, the picked object
// and those like it; never an object a Sproutling bot generates.
IdSet PaintTargets(const ToolOptions& options, const ToolPick& pick, const QMorvanObjects& objects,
                   std::int32_t mode) {
    IdSet targets;
    // The selection is taken only when the option is set. The picked object and those
    // CollectSimilar finds with the event's mode are added to it.
    if (options.applyToSelection != 0) targets = objects.SelectionIds();
    if (pick.isHit && objects.At(pick.index) != nullptr) {
        targets.Insert(pick.index);
        objects.CollectSimilar(targets, pick.index, mode);
    }
    IdSet paintable;
    for (const std::int32_t id : targets.Ids()) {
        const QMorvanObject* object = objects.At(id);
        if (object == nullptr) continue;
        const QToadObj* bot = object->OwnerBot();
        // An object whose owning bot reports IsModeBits01Clear is left out, as is any id that no
        // longer names an object.
        if (bot != nullptr && bot->IsModeBits01Clear()) continue;
        paintable.Insert(id);
    }
    return paintable;
}

void Paint(QMorvanObjects& objects, const IdSet& targets, const Colour& colour) {
    objects.SetColor(ColourRedByte(colour), ColourGreenByte(colour), ColourBlueByte(colour),
                     targets);
}

std::int32_t PaintEvent(QKVAction& action, ToolState& ownerTools, KVEvent& event) {
    QRenderView& view = *action.view;
    QMorvanObjects* objects = action.document != nullptr ? action.document->Objects() : nullptr;
    // With no object collection, a press reports that there is nothing to paint and any other
    // event does nothing.
    if (objects == nullptr) return event.type == EventClickPress ? PaintNothingToPaint : 0;
    DragRedrawCache* cache = action.RedrawCache();
    if (event.type == EventClickPress) {
        EndCache(action);
        const IdSet targets =
            PaintTargets(action.options, action.picks.pick, *objects, event.similarityMode);
        // An empty target set leaves the view untouched and starts no gesture.
        if (targets.Count() == 0) return PaintNothingToPaint;
        MarkSelection(view, false);
        action.options.paintColour = StartColourOf(event);
        action.drag.wheelTotal = 0;
        // The targets are kept for the whole gesture, so moves and the final press paint the same
        // objects even if the selection changes.
        action.gesture.ids = targets;
        action.drag.operationActive = 1;
        if (cache != nullptr) {
            // The cache is told which objects change and redraws in surface mask mode before the
            // first paint.
            cache->editedIds = targets;
            cache->Redraw(DragModeSurfaceMask, false, nullptr, false);
        }
        // The press paints the targets at once with the start colour.
        Paint(*objects, targets, action.options.paintColour);
        if (cache != nullptr) cache->Update(false);
        view.Redraw(true);
        return 0;
    }
    if (action.drag.operationActive == 0) return 0;
    switch (event.type) {
        case EventWheel:
        case EventMove:
            // Each step only recolours the objects; nothing is recorded for undo until the gesture
            // ends.
            Paint(*objects, action.gesture.ids, StepColour(action, event));
            ShowColourStep(action);
            return 0;
        case EventButtonDown: {
            FinishColourGesture(action, false);
            const IdSet targets = action.gesture.ids;
            std::vector<QMorvanObject*> painted;
            for (const std::int32_t id : targets.Ids()) {
                // Only ids that still name objects are announced and go into the undo step.
                if (QMorvanObject* object = objects->At(id)) painted.push_back(object);
            }
            // The undo record for the ids is made before the named undo step is recorded.
            objects->RecordUndoForIds(targets);
            action.RecordObjectsUndoStep("Change Object(s) Color", painted);
            for (QMorvanObject* object : painted) Announce(object, ObjectChangeSurface);
            Announce(action.document, DocumentChangeObjects);
            Announce(action.document, DocumentChangeCamera);
            BackToPrimaryTool(ownerTools);
            return 0;
        }
        default:
            return 0;
    }
}

// ---- depth band ----

std::int32_t DepthBandEvent(QKVAction& action, std::int32_t tool) {
    // Without a picked point the band stays as it is.
    if (!action.picks.pick.isHit) return 0;
    QRenderView& view = *action.view;
    EndCache(action);
    const double depth = action.picks.pick.point.z;
    ViewSettings& settings = view.viewSettings;
    if (tool == ToolNearBand) {
        settings.nearDepth = depth;
    } else {
        // The picked depth becomes the middle of the band: with near at 2 and a pick at 5, far
        // becomes 8.
        settings.farDepth = 2.0 * depth - settings.nearDepth;
    }
    // The negated test also catches a NaN width. A band narrower than 0.01, or reversed, is set to
    // near plus 0.01; with near 4 and far 3, far becomes 4.01.
    if (!(settings.farDepth - settings.nearDepth >= LeastBandWidth)) {
        settings.farDepth = settings.nearDepth + LeastBandWidth;
    }
    view.RedrawAll(true);
    view.Redraw(true);
    Announce(action.document, DocumentChangeViewColours);
    return 0;
}

// ---- lights ----

// Where a new local light stands: nearer the eye than the picked point, or under the press
// point at the fixed depth, the measured depth or the default one.
Vec3 LocalLightPosition(const QKVAction& action, const ToolOptions& options) {
    const QRenderView& view = *action.view;
    if (action.picks.pick.isHit) {
        Vec3 point = action.picks.pick.point;
        // The picked point moves 0.25 nearer the eye in depth before TransformByInverseView turns
        // it into world coordinates.
        point.z -= LocalLightLift;
        view.TransformByInverseView(point);
        return point;
    }
    double depth =
        options.fixedDepthOn != 0 ? static_cast<double>(options.fixedDepth) : MeasuredDepth(view);
    // A zero, negative or NaN depth falls back to DefaultToolDepth.
    if (!(depth > 0.0)) depth = DefaultToolDepth();
    return WorldPointAtPixel(view, action.pressPoint[0], action.pressPoint[1], depth);
}

// Where a new shadow light stands: where the ray from target along direction (a unit vector)
// leaves the sphere about the origin of radius max(10, |target| + 1).
Vec3 ShadowLightPosition(const Vec3& target, const Vec3& direction) {
    // The radius is always at least one unit beyond the target's distance from the origin, so the
    // target lies inside the sphere. The root below is then real and positive.
    const double radius = std::max(ShadowLightLeastRadius, Vec3Length(target) + ShadowLightMargin);
    // |target + s direction| = radius, the greater root; the target lies inside the sphere.
    const double b = Vec3Dot(target, direction);
    const double c = Vec3Dot(target, target) - radius * radius;
    // With direction a unit vector, the equation is s² + 2bs + c = 0. Take a target at (3,0,0) and
    // direction (1,0,0): the radius is 10, b is 3, c is −91 and s is −3 + 10 = 7, which gives
    // (10,0,0).
    const double s = -b + std::sqrt(b * b - c);
    return Vec3Add(target, Vec3Scale(direction, s));
}

// The light joins the view as the current light under the step name, and its handle becomes
// the secondary view's selection.
void AddNewLight(QKVAction& action, std::unique_ptr<QLight> light, const char* stepName) {
    QRenderView& view = *action.view;
    QDocumentBase& document = *action.document;
    // The operation begins before the light is added, so the addition belongs to the named undo
    // step.
    document.BeginOperation(stepName);
    // The raw pointer is taken before the unique_ptr is moved into the list, so the light can
    // still be found by IndexOf.
    QLight* added = light.get();
    added->MarkCreated();
    QLights& lights = view.viewSettings.lights;
    lights.AddLight(std::move(light));
    const std::int32_t index = lights.IndexOf(added);
    view.selectedLight = index;
    EndCache(action);
    view.SyncObjectsWithView(false);
    view.RedrawAll(true);
    // The overlay's selection and its handles' undo record are updated only for an index below
    // MostViewLights.
    if (QRenderView* overlay = view.OverlayView(); overlay != nullptr && index < MostViewLights) {
        overlay->UpdateSelection(index);
        if (QDocumentBase* handles = view.OverlayDocument();
            handles != nullptr && handles->Objects() != nullptr) {
            handles->Objects()->RecordUndoForSelected();
        }
    }
    view.Redraw(true);
    document.modified = 1;
    Announce(&document, DocumentChangeUndoHistory);
    Announce(&document, DocumentChangeLights);
}

std::int32_t LightEvent(QKVAction& action, std::int32_t tool, const ToolOptions& options) {
    QRenderView& view = *action.view;
    if (action.document == nullptr) return 0;
    // The focus tool needs a picked point and a valid current light. It sets the light's falloff
    // distance to the world-space distance from the light to that point.
    if (tool == ToolLightFocus) {
        if (!action.picks.pick.isHit) return 0;
        QLights& lights = view.viewSettings.lights;
        if (view.selectedLight < 0 || view.selectedLight >= lights.Count()) return 0;
        QLight& light = *lights.At(view.selectedLight);
        EndCache(action);
        Vec3 hit = action.picks.pick.point;
        view.TransformByInverseView(hit);
        light.falloffDistance = Vec3Length(Vec3Sub(light.position, hit));
        view.RedrawAll(true);
        view.Redraw(true);
        if (QDocumentBase* mainDocument = view.GetMainView().Document()) {
            mainDocument->modified = 1;
        }
        Announce(action.document, DocumentChangeLights);
        return 0;
    }
    // Once the view holds 16 lights, no new light is created and nothing changes.
    if (view.viewSettings.lights.Count() >= MostViewLights) return 0;
    auto light = std::make_unique<QLight>(&view);
    light->isOn = true;
    light->colour = ColourFromBytes(255, 255, 255);
    if (tool == ToolLocalLight) {
        // A local light is placed at an object with falloff on at distance 1 and brightness 0.7.
        // Its snapshot is pushed before it joins the view.
        light->isAtObject = true;
        light->position = LocalLightPosition(action, options);
        light->isFalloffOn = true;
        light->falloffDistance = LocalLightFalloffDistance;
        light->SetVisibleInView(true);
        light->brightness = LocalLightBrightness;
        light->PushSnapshot();
        AddNewLight(action, std::move(light), "Create Local Light");
        return 0;
    }
    // A shadow light has no falloff and brightness 0.5.
    light->isAtObject = false;
    light->SetVisibleInView(true);
    Vec3 target{};
    light->GetViewTarget(target);
    Vec3 direction = view.ViewDirToWorld(Vec3{0.5, -1.0, -1.5});
    // The direction is normalised because ShadowLightPosition needs a unit vector.
    Vec3Normalize(direction);
    light->position = ShadowLightPosition(target, direction);
    light->brightness = ShadowLightBrightness;
    light->PushSnapshot();
    AddNewLight(action, std::move(light), "Create Shadow Light");
    return 0;
}

// ---- drops ----

std::int32_t FailDrop(KVEvent& event, std::int32_t code, std::string text) {
    // The reply code and text go on the event, and the caller gets CommandFailed.
    event.replyCode = code;
    event.replyText = std::move(text);
    return CommandFailed;
}

std::int32_t ObjectDropEvent(QKVAction& action, ToolState& ownerTools, KVEvent& event) {
    QRenderView& view = *action.view;
    QMorvanObjects* objects = action.document != nullptr ? action.document->Objects() : nullptr;
    const std::string path = event.drop ? event.drop->fileName : std::string();
    PartRecordList records;
    // The checks run in order, so the file is read only when there are objects and a drop. A
    // missing collection, a missing drop, a failed read or an empty file all give the same reply,
    // with the path.
    if (objects == nullptr || !event.drop || LoadQSectFile(records, path) != 0 || records.empty()) {
        BackToPrimaryTool(ownerTools);
        return FailDrop(event, ReplyObjectFileNotLoaded,
                        std::string(ObjectFileNotLoadedText) + " (" + MessagePath(path) + ")");
    }
    QDocumentBase& document = *action.document;
    // The selection is cleared in the view and its overlay before the new objects are inserted.
    view.UpdateSelection(-1);
    if (QRenderView* secondary = view.OverlayView()) secondary->UpdateSelection(-1);
    EndCache(action);

    QGroup* group = nullptr;
    const std::string& groupName = event.drop->groupName;
    // A group is made only when the drop names one and the document has groups. It is added inside
    // the same operation as the objects.
    if (!groupName.empty() && document.Groups() != nullptr) {
        document.BeginOperation("Create Object(s) and Group");
        auto made = std::make_unique<QGroup>(groupName);
        group = made.get();
        group->MarkCreated();
        document.Groups()->AddGroup(std::move(made), true);
    } else {
        document.BeginOperation("Create Object(s)");
    }
    // The objects are centred on the world point under the press, at the view's measured depth.
    const Vec3 target =
        WorldPointAtPixel(view, action.pressPoint[0], action.pressPoint[1], MeasuredDepth(view));
    InsertObjectsCentredOn(*objects, records, target, group);
    document.modified = 1;

    // The cache is invalidated again after the insertion, because the scene has changed since the
    // first invalidation.
    EndCache(action);
    view.RedrawAll(true);
    view.CreateSecondaryView(false, 0.25);
    MarkSelection(view, true);
    view.SyncObjectsWithView(true);
    view.Redraw(true);

    // When the primary tool is ToolBotDraw, the move tool becomes current and a tool change event
    // goes through the action. Otherwise the primary tool comes back.
    if (ownerTools.PrimaryTool() == ToolBotDraw) {
        ownerTools.SelectTool(ToolMove);
        KVEvent change;
        change.InitToolChange(action.view);
        action.HandleEvent(&change);
    } else {
        BackToPrimaryTool(ownerTools);
    }
    Announce(&document, DocumentChangeUndoHistory);
    Announce(&document, DocumentChangeObjects);
    Announce(&document, DocumentChangeSelection);
    // The groups change is announced only when a group was made.
    if (group != nullptr) Announce(&document, DocumentChangeGroups);
    return 0;
}

bool ListHoldsTexture(const QDocumentBase* document, const QTexture* texture) {
    if (document == nullptr || document->TextureList() == nullptr) return false;
    const std::vector<QReferenceObject*>& held = document->TextureList()->Textures();
    // The search compares pointers, so a texture counts only if this very object is in the list.
    return std::find(held.begin(), held.end(), texture) != held.end();
}

std::int32_t TextureDropEvent(QKVAction& action, ToolState& ownerTools, KVEvent& event) {
    QDocumentBase* document = action.document;
    if (document == nullptr || !event.drop) {
        BackToPrimaryTool(ownerTools);
        return 0;
    }
    // dynamic_cast gives null for a dropped object that is not a QTexture. Such a drop then fails
    // the check below.
    QTexture* texture = dynamic_cast<QTexture*>(event.drop->texture);
    // Another document's texture could not be saved with this one's objects.
    if (event.drop->texture != nullptr &&
        (texture == nullptr ||
         !(ListHoldsTexture(document, texture) || ListHoldsTexture(CurrentDocument(), texture)))) {
        BackToPrimaryTool(ownerTools);
        return FailDrop(event, ReplyBadArgument,
                        "The dropped texture is not one of the document's textures.");
    }
    // A drop with no texture reads its file into a new texture. An existing texture from either
    // list is used as it is.
    if (texture == nullptr) {
        const std::string& path = event.drop->fileName;
        std::string reason;
        std::unique_ptr<QTexture> read =
            texture_command_steps::ReadTextureFile(*document, path, reason);
        // A missing texture list throws the texture that was read away and returns 0. Only a
        // failed read gives a reply, and that reply carries the path and the reason.
        if (read == nullptr || document->TextureList() == nullptr) {
            BackToPrimaryTool(ownerTools);
            if (read == nullptr) {
                return FailDrop(event, ReplyTextureFileNotRead,
                                std::string(TextureFileNotOpenedText) + " (" + MessagePath(path) +
                                    ": " + reason + ")");
            }
            return 0;
        }
        // The pointer is taken before ownership moves into the list.
        texture = read.get();
        document->TextureList()->AddTexture(std::move(read));
    }
    AssignTextureToSelection(texture, *document, action.view, action.options.applyToSelection != 0,
                             action.picks.pick.isHit ? action.picks.pick.index : -1);
    BackToPrimaryTool(ownerTools);
    return 0;
}

}  // namespace click_tool_steps

// The twelve ids that ClickToolEvent handles.
bool IsClickTool(std::int32_t tool) {
    switch (tool) {
        case ToolNearBand:
        case ToolFarBand:
        case ToolFirstViewColour:
        case ToolViewColour1:
        case ToolViewColour6:
        case ToolLastViewColour:
        case ToolPaint:
        case ToolLocalLight:
        case ToolShadowLight:
        case ToolLightFocus:
        case ToolObjectDrop:
        case ToolTextureDrop:
            return true;
        default:
            return false;
    }
}

std::int32_t ClickToolEvent(QKVAction& action, ToolState& ownerTools,
                            const ToolOptions& ownerOptions, std::int32_t tool, KVEvent& event) {
    using namespace click_tool_steps;
    // A null view or an id that is not a click tool makes the call do nothing and return 0.
    if (action.view == nullptr || !IsClickTool(tool)) return 0;
    // The colour and paint tools see every event type, because their gestures go on after the
    // press.
    if ((tool >= ToolFirstViewColour && tool <= ToolLastViewColour)) {
        return ViewColourEvent(action, ownerTools, tool, event);
    }
    if (tool == ToolPaint) return PaintEvent(action, ownerTools, event);
    // Every other tool acts only on the click press.
    if (event.type != EventClickPress) return 0;
    switch (tool) {
        case ToolNearBand:
        case ToolFarBand:
            return DepthBandEvent(action, tool);
        case ToolLocalLight:
        case ToolShadowLight:
        case ToolLightFocus:
            return LightEvent(action, tool, ownerOptions);
        case ToolObjectDrop:
            return ObjectDropEvent(action, ownerTools, event);
        case ToolTextureDrop:
            return TextureDropEvent(action, ownerTools, event);
        default:
            return 0;
    }
}
