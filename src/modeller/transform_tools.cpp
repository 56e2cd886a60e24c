// The transform tools of the modeller: 102 turns, 103 moves and 104 reshapes the selected
// objects (and, through their handles in the secondary view, lights). A press captures the
// selection and a pivot, every drag or wheel step computes the whole transform from the
// press and applies it to each object from the snapshot it had then, and the release records
// one undo step.

#include "modeller/transform_tools.h"

#include "core/id_set.h"
#include "core/matrix4.h"
#include "core/rotation.h"
#include "core/vec3.h"
#include "core/vec3_geometry.h"
#include "geometry/part_record.h"
#include "model/q_document_base.h"
#include "model/q_light.h"
#include "model/q_lights.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_morvan_toad_bot_state.h"
#include "model/q_toad_obj.h"
#include "modeller/drag_redraw_cache.h"
#include "modeller/kv_event.h"
#include "modeller/q_kv_action.h"
#include "view/q_render_view.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string_view>
#include <vector>

namespace {

// The redraw cache's mode for a drag that places objects.
constexpr std::int32_t DragModeObjects = 1;

// Arguments of message 7 from the document at the end of a transform: the camera and the
// view state (after the view was drawn again), and the end of the edit.
constexpr std::int32_t TransformDoneArgument = 3;

// Pixels of the drag (or wheel units) per radian, and per working unit of depth.
constexpr double PixelsPerRadian = 100.0;
constexpr double PixelsPerDepthUnit = 100.0;

// The least trackball radius of an object rotation, in pixels.
constexpr double LeastObjectTrackRadius = 100.0;

// The least view depth a pivot counts with: a pivot in the eye's plane would put the
// trackball's centre at infinity.
constexpr double LeastPivotDepth = 0.01;

const Vec3 WorldAxes[3] = {Vec3{1.0, 0.0, 0.0}, Vec3{0.0, 1.0, 0.0}, Vec3{0.0, 0.0, 1.0}};

// The focal length of view in pixels: k pixels of screen span k z / F at view depth z.
double FocalPixels(const QRenderView& view) { return view.frameSettings.focalScale * 1000.0; }

double ViewDepthOf(const QRenderView& view, Vec3 point) {
    view.TransformByView(point);
    return point.z;
}

QMorvanObject* FirstSelected(const QMorvanObjects& objects) {
    const auto ids = objects.SelectionIds().Ids();
    return ids.empty() ? nullptr : objects.At(ids.front());
}

// The light whose handle object is.
QLight* LightOfHandle(const QMorvanObject* handle) {
    if (handle == nullptr) return nullptr;
    return static_cast<QLight*>(handle->FindReferrerByType(TypeIdLight, 1));
}

// The lights of the selected handles, each once, in the handles' order.
std::vector<QLight*> LightsOfHandles(const QMorvanObjects& handles) {
    std::vector<QLight*> lights;
    for (const std::int32_t id : handles.SelectionIds().Ids()) {
        QLight* light = LightOfHandle(handles.At(id));
        if (light != nullptr && std::find(lights.begin(), lights.end(), light) == lights.end()) {
            lights.push_back(light);
        }
    }
    return lights;
}

bool HasSelection(const QDocumentBase* document) {
    return document != nullptr && document->Objects() != nullptr &&
           document->Objects()->SelectionIds().Count() > 0;
}

// Whether a scene object belongs to a Sproutling bot (one whose mode bits 0 and 1 are clear),
// whose own transform then moves it.
bool IsSproutlingObject(const QMorvanObject& object) {
    return object.OwnerBot() != nullptr && object.OwnerBot()->IsModeBits01Clear();
}

Matrix4 RotationAbout(const Vec3& axis, double angle) {
    Vec3 unit = axis;
    if (Vec3Normalize(unit) == 0.0) return Matrix4{};
    return Matrix4FromMatrix3(Matrix3FromAxisAngle(unit, angle));
}

// The axis mask a move step uses: the modifier's, else the option's (0: a wheel without a
// modifier, which does nothing).
std::int32_t MoveMaskOf(const KVEvent& event, const ToolOptions& options, bool isWheel) {
    if ((event.modifiers & ModifierFirst) != 0) return 1;
    if ((event.modifiers & ModifierSecond) != 0) return 2;
    if ((event.modifiers & ModifierThird) != 0) return 4;
    return isWheel ? 0 : options.moveMask;
}

// The single axis (0, 1, 2) of a mask of one bit; -1 for a mask of several.
std::int32_t SingleAxisOf(std::int32_t mask) {
    switch (mask) {
        case 1:
            return 0;
        case 2:
            return 1;
        case 4:
            return 2;
        default:
            return -1;
    }
}

// The main view decides whether the selection marks stay on while the press's drag runs;
// hidden marks leave the parts until the release (ShowMarksAfterDrag) marks them again.
void HideMarksForDrag(QRenderView& view) {
    QRenderView& mainView = view.GetMainView();
    mainView.marksHidden = mainView.TestToolFlags(true);
    if (mainView.marksHidden) {
        view.SetSelection(nullptr, SelectionMarking{.isSelected = false, .redraw = true});
    }
}

// Readies the cache for a placement drag of the selection and marks the selected objects as
// the ones that move. The cache is built first: building clears the objects' operation marks,
// and the steps draw the marked objects over a background made without them.
void PrimePlacementCache(DragRedrawCache* cache, QMorvanObjects& objects) {
    if (cache != nullptr) cache->Redraw(DragModeObjects, false, nullptr, false);
    objects.MarkSelected();
}

void ShowMarksAfterDrag(QRenderView& view) {
    view.GetMainView().marksHidden = false;
    view.SetSelection(nullptr, SelectionMarking{.isSelected = true, .redraw = true});
}

}  // namespace

std::string_view TransformUndoName(std::int32_t tool, TransformedKind kind) {
    // By kind: objects, objects and bots, bots, lights.
    static constexpr std::string_view RotateNames[] = {
        "Rotate Object(s)", "Rotate Object(s) && Bot(s)", "Rotate Bot(s)", "Rotate Light(s)"};
    static constexpr std::string_view MoveNames[] = {"Move Object(s)", "Move Object(s) && Bot(s)",
                                                     "Move Bot(s)", "Move Light(s)"};
    const auto row = static_cast<std::size_t>(kind);
    switch (tool) {
        case ToolRotate:
            return RotateNames[row];
        case ToolMove:
            return MoveNames[row];
        case ToolScale:
            return "Reshape Object";
        default:
            return {};
    }
}

std::int32_t QKVAction::TransformToolEvent(std::int32_t tool, KVEvent& event,
                                           ToolOptions& toolOptions) {
    if (view == nullptr || document == nullptr || document->Objects() == nullptr) return 0;
    switch (event.type) {
        case EventButtonDown:
            return tool == ToolScale ? ScalePress(event) : TransformPress(tool, event, toolOptions);
        case EventWheel:
            drag.wheelTotal += event.wheelDelta;
            [[fallthrough]];
        case EventDrag:
            if (drag.operationActive == 0 || !redrawCache || redrawCache->active == 0) return 0;
            if (tool == ToolRotate) return RotateDrag(event, toolOptions);
            if (tool == ToolMove) return MoveDrag(event, toolOptions);
            return ScaleDrag(event, toolOptions);
        case EventButtonUp:
            return tool == ToolScale ? ScaleRelease() : TransformRelease(tool);
        default:
            return 0;
    }
}

std::int32_t QKVAction::TransformPress(std::int32_t tool, KVEvent& event,
                                       ToolOptions& toolOptions) {
    drag.accumulated = Matrix4{};
    drag.wheelTotal = 0;
    if (drag.operationActive != 0) return 0;
    QMorvanObjects& objects = *document->Objects();
    QRenderView& mainView = view->GetMainView();
    const bool isSecondary = view->isDelegate;

    // Handles of lights: in the secondary view they are this document's selection; seen
    // from the main view, the overlay's.
    if (isSecondary && tool == ToolMove) {
        const QLight* light = LightOfHandle(FirstSelected(objects));
        if (light != nullptr && !light->isAtObject) return ToolLightRefused;
    }
    drag.isLightDrag = 0;
    const QDocumentBase* overlay = isSecondary ? nullptr : view->OverlayDocument();
    const bool hasHandles = HasSelection(overlay);
    if (hasHandles) {
        // The main view follows a drag of local lights that light with a falloff by lighting
        // the scene again at each step; other lights leave its picture alone.
        const std::vector<QLight*> lights = LightsOfHandles(*overlay->Objects());
        const auto isRelit = [](const QLight* light) {
            return light != nullptr && light->isFalloffOn && light->isAtObject;
        };
        const bool isRelitDrag =
            !lights.empty() && view->AnyObjectActive() &&
            (tool == ToolMove ? isRelit(lights.back())
                              : std::all_of(lights.begin(), lights.end(), isRelit));
        if (isRelitDrag) {
            drag.isLightDrag = 1;
        } else if (tool == ToolMove) {
            return 0;
        }
    }

    drag.operationActive = 1;
    drag.isDragActive = 1;
    if (redrawCache) redrawCache->Invalidate();
    HideMarksForDrag(*view);
    toolOptions.objectPivotAtPick = (event.modifiers & ModifierPivotAtPick) != 0 ? 1 : 0;
    drag.movingIds = IdSet();
    if (drag.isLightDrag != 0) {
        view->viewSettings.lights.CollectLinkedObjectIds(drag.movingIds);
        if (redrawCache) redrawCache->Redraw(DragModeLights, true, nullptr, false);
        return 0;
    }

    drag.movingIds = objects.SelectionIds();
    drag.axisLock = toolOptions.objectAxisMode;
    PrimePlacementCache(redrawCache.get(), objects);
    drag.pivot = objects.GetCentre(true, false);
    QMorvanObject* first = FirstSelected(objects);
    if (tool == ToolMove && picks.pick.isHit) {
        if (const QMorvanObject* picked = objects.At(picks.pick.index);
            picked != nullptr && picked->IsSelected()) {
            drag.pivot = picked->GetCentre();
        }
    }
    if (tool == ToolRotate) {
        const ToolPick& pivotPick = isSecondary ? picks.pickMain : picks.pick;
        const QLight* light = isSecondary ? LightOfHandle(first) : nullptr;
        if (light != nullptr && !light->isAtObject) {
            // A distant light turns about the point it aims at.
            light->GetViewTarget(drag.pivot);
        } else if (toolOptions.objectPivotAtPick == 1 && pivotPick.isHit) {
            Vec3 point = pivotPick.point;
            mainView.TransformByInverseView(point);
            drag.pivot = point;
        }
        if (first != nullptr) {
            drag.axisA = first->GetAxis(1);
            drag.axisB = first->GetAxis(0);
        }
        if (const QMorvanObject* under =
                isSecondary || !picks.pickMain.isHit ? nullptr : objects.At(picks.pickMain.index)) {
            drag.axisA = under->GetAxis(1);
            drag.axisB = under->GetAxis(0);
        }
        // The trackball: about the pivot's picture, as large as the selection shows there.
        if (isSecondary) {
            trackRadius =
                static_cast<std::int32_t>(std::min(view->FrameWidth(), view->FrameHeight()) * 0.5);
            trackCentre = {0.0, 0.0};
        } else {
            Vec3 centre{};
            double radius = 0.0;
            objects.GetBoundingSphere(centre, radius, true, false);
            if (toolOptions.objectPivotAtPick == 1 && picks.pickMain.isHit) {
                radius = Vec3Length(Vec3Sub(drag.pivot, centre));
            }
            Vec3 seen = drag.pivot;
            view->TransformByView(seen);
            const double depth = std::max(std::fabs(seen.z), LeastPivotDepth);
            const double k = FocalPixels(*view);
            const double pixels = std::clamp(radius * k / depth, LeastObjectTrackRadius,
                                             static_cast<double>(1 << 30));
            trackRadius = static_cast<std::int32_t>(pixels);
            trackCentre = {k * seen.x / depth, k * seen.y / depth};
        }
    }
    const bool capturesAxes =
        tool == ToolMove || (toolOptions.objectAxisMode >= 1 && toolOptions.objectAxisMode <= 3);
    if (capturesAxes && first != nullptr) {
        for (std::size_t j = 0; j < 3; ++j) {
            drag.objectAxes[j] = first->GetAxis(static_cast<std::int32_t>(j));
        }
    } else if (capturesAxes) {
        for (std::size_t j = 0; j < 3; ++j) drag.objectAxes[j] = WorldAxes[j];
    }
    if (redrawCache) redrawCache->Update(false);
    return 0;
}

std::int32_t QKVAction::RotateDrag(const KVEvent& event, const ToolOptions& toolOptions) {
    const bool isWheel = event.type == EventWheel;
    const double amount = isWheel ? drag.wheelTotal : DragDelta()[0];
    double angle = amount / PixelsPerRadian;
    const double snapDegrees = toolOptions.objectSnapDegrees;
    const double step = snapDegrees * std::numbers::pi / 180.0;
    const bool isSnapped = snapDegrees > 0.0;
    if (isSnapped) angle = std::trunc(angle / step) * step;

    const std::int32_t axisMode = drag.axisLock;
    std::int32_t frame = toolOptions.objectAxisFrame;
    if (view->isDelegate && frame == 2) frame = 1;
    Matrix4 rotation;
    if (axisMode < 1 || axisMode > 3) {
        rotation = Matrix4FromMatrix3(TrackballRotation());
        view->ConjugateByView(rotation);
    } else {
        const Vec3& unit = WorldAxes[axisMode - 1];
        if (frame == 0) {
            if (isSnapped) {
                rotation = RotationAbout(unit, angle);
            } else if (isWheel) {
                // The trackball's own axes for the lock: screen x, y, and z toward the eye.
                const Vec3 lockAxis = axisMode == 3 ? Vec3{0.0, 0.0, -1.0} : unit;
                rotation = RotationAbout(lockAxis, drag.wheelTotal / PixelsPerRadian);
            } else {
                rotation = Matrix4FromMatrix3(TrackballRotation());
            }
            view->ConjugateByView(rotation);
        } else if (frame == 1) {
            rotation = RotationAbout(view->ViewDirToWorld(unit), angle);
        } else {
            rotation =
                RotationAbout(drag.objectAxes[static_cast<std::size_t>(axisMode - 1)], angle);
        }
    }

    QMorvanObjects& objects = *document->Objects();
    if (isSnapped && axisMode == 0) {
        // A free turn snaps the direction it takes the reference axis to onto the angular
        // grid, and turns about the pivot from the axis to that direction.
        Vec3 turnAxis{};
        double turnAngle = 0.0;
        Matrix3ToAxisAngle(Matrix3FromMatrix4(rotation), turnAxis, turnAngle);
        const Vec3 reference =
            Vec3Length(Vec3Cross(turnAxis, drag.axisA)) > std::sin(step) ? drag.axisA : drag.axisB;
        Vec3 from = reference;
        if (Vec3Normalize(from) == 0.0) {
            rotation = Matrix4{};
            SetPivot(rotation, drag.pivot);
            objects.TransformSelected(rotation);
        } else {
            const Vec3 turned = Matrix3TransformVec3(Matrix3FromMatrix4(rotation), from);
            objects.RotateSelectedAbout(rotation, from, SnapDirection(turned, snapDegrees),
                                        drag.pivot);
        }
    } else {
        SetPivot(rotation, drag.pivot);
        objects.TransformSelected(rotation);
    }
    drag.accumulated = rotation;
    ShowTransformStep(frame == 2);
    return 0;
}

std::int32_t QKVAction::MoveDrag(const KVEvent& event, const ToolOptions& toolOptions) {
    const bool isWheel = event.type == EventWheel;
    QRenderView& mainView = view->GetMainView();
    QMorvanObjects& objects = *document->Objects();
    const bool isSecondary = view->isDelegate;

    // The snapping target under the pointer, never one of the moving objects themselves.
    picks.pickDeep = ToolPick{};
    if (!isWheel && !isSecondary) {
        ToolPick target;
        target.isHit = mainView.PickAtPixel(1, currentPoint[0], currentPoint[1], target.index,
                                            target.point, target.normal);
        if (target.isHit && !drag.movingIds.Contains(target.index)) picks.pickDeep = target;
    }
    const std::int32_t mask = MoveMaskOf(event, toolOptions, isWheel);
    if (mask == 0) return 0;
    const std::array<double, 2> motion = DragDelta();
    const double dx = isWheel ? 0.0 : motion[0];
    const double dy = isWheel ? -static_cast<double>(drag.wheelTotal) : motion[1];
    const double wheelAmount = drag.wheelTotal / PixelsPerDepthUnit;
    const std::int32_t singleAxis = SingleAxisOf(mask);
    const QMorvanObject* target = picks.pickDeep.isHit ? objects.At(picks.pickDeep.index) : nullptr;

    Vec3 displacement{};
    Vec3 surfaceNormal{};  // world, unit, with bit 8 on a surface
    bool isSnappedToTarget = false;
    if (target != nullptr && (toolOptions.moveSnap & MoveSnapCentre) != 0) {
        displacement = Vec3Sub(target->GetCentre(), drag.pivot);
        isSnappedToTarget = true;
    } else if (target != nullptr && (toolOptions.moveSnap & MoveSnapSurface) != 0) {
        Vec3 point = picks.pickDeep.point;
        mainView.TransformByInverseView(point);
        if ((toolOptions.moveSnap & MoveSnapLift) != 0) {
            Vec3 normal = mainView.ViewDirToWorld(picks.pickDeep.normal);
            Vec3Normalize(normal);
            const QMorvanObject* first = FirstSelected(objects);
            const double lift = first != nullptr ? first->GetRadius() : 0.0;
            point = Vec3Add(point, Vec3Scale(normal, lift));
            surfaceNormal = normal;
        }
        displacement = Vec3Sub(point, drag.pivot);
        isSnappedToTarget = true;
    }

    if (!isSnappedToTarget && toolOptions.moveFrame == 0) {
        const double k = FocalPixels(*view);
        const double z0 = ViewDepthOf(*view, drag.pivot);
        // The displacement in view space, except a drag at the pivot's own depth, which
        // follows the pointer.
        Vec3 seen{};
        bool isSeen = true;
        if (isWheel && singleAxis >= 0) {
            seen = Vec3Scale(WorldAxes[singleAxis], wheelAmount);
        } else if (mask == 4) {
            seen = Vec3{0.0, 0.0, -dy / PixelsPerDepthUnit};
        } else if (mask == 5) {
            seen = Vec3{dx * z0 / k, 0.0, -dy / PixelsPerDepthUnit};
        } else if (mask == 6) {
            seen = Vec3{0.0, dy * z0 / k, -dx / PixelsPerDepthUnit};
        } else {
            const double sx = (mask & 1) != 0 ? dx : 0.0;
            const double sy = (mask & 2) != 0 ? dy : 0.0;
            if (toolOptions.fixedDepthOn != 0) {
                const double depth = toolOptions.fixedDepth;
                seen = Vec3{sx * depth / k, sy * depth / k, depth - z0};
            } else {
                displacement = view->ScreenDeltaToWorld(sx, sy, z0);
                isSeen = false;
            }
        }
        if (isSeen) displacement = view->ViewDirToWorld(seen);
    } else if (!isSnappedToTarget) {
        // The drag carried onto a plane through the pivot, keeping the mask's components.
        const QMorvanObject* first = FirstSelected(objects);
        const bool isObjectFrame = toolOptions.moveFrame >= 2 && first != nullptr;
        const Vec3* axes = isObjectFrame ? drag.objectAxes.data() : WorldAxes;
        if (isWheel && singleAxis >= 0) {
            displacement = Vec3Scale(axes[singleAxis], wheelAmount);
        } else {
            struct Plane {
                std::int32_t normal;
                std::int32_t fallback;
            };
            Plane plane{2, -1};
            switch (mask) {
                case 1:
                    plane = {2, 1};
                    break;
                case 2:
                    plane = {2, 0};
                    break;
                case 4:
                    plane = {1, 0};
                    break;
                case 5:
                    plane = {1, -1};
                    break;
                case 6:
                    plane = {0, -1};
                    break;
                default:
                    break;
            }
            const double fromX = pressPoint[0];
            const double fromY = pressPoint[1];
            const double toX = fromX + dx;
            const double toY = fromY + dy;
            Vec3 onPlane =
                view->ScreenDragOnPlane(fromX, fromY, toX, toY, drag.pivot, axes[plane.normal]);
            if (onPlane.x == 0.0 && onPlane.y == 0.0 && onPlane.z == 0.0 && plane.fallback >= 0) {
                onPlane = view->ScreenDragOnPlane(fromX, fromY, toX, toY, drag.pivot,
                                                  axes[plane.fallback]);
            }
            displacement = singleAxis >= 0
                               ? Vec3Scale(axes[singleAxis], Vec3Dot(onPlane, axes[singleAxis]))
                               : onPlane;
        }
    }

    if (target != nullptr && (toolOptions.moveSnap & MoveSnapOrientation) != 0) {
        // The moved objects take the target's orientation, their reference at the new place.
        Matrix4 placed = Matrix4FromMatrix3(target->GetWorldMatrix());
        const Vec3 at = Vec3Add(drag.pivot, displacement);
        placed.m[3] = at.x;
        placed.m[7] = at.y;
        placed.m[11] = at.z;
        drag.accumulated = MultiplyMatrix(placed, GetInverse(drag.referenceTransform));
    } else {
        drag.accumulated = MakeTranslation(displacement.x, displacement.y, displacement.z);
        if (Vec3Length(surfaceNormal) > 0.0) {
            // Lifted off a surface: then turned about the moved pivot so that the object's
            // axis captured at the press follows the surface normal.
            const AxisAngle turn = RotationBetween(drag.objectAxes[1], surfaceNormal);
            Matrix4 rotation = RotationAbout(turn.axis, turn.angle);
            SetPivot(rotation, Vec3Add(drag.pivot, displacement));
            drag.accumulated = MultiplyMatrix(rotation, drag.accumulated);
        }
    }
    objects.TransformSelected(drag.accumulated);
    ShowTransformStep(toolOptions.moveFrame >= 2);
    return 0;
}

void QKVAction::ShowTransformStep(bool isObjectFrame) {
    QRenderView& mainView = view->GetMainView();
    if (drag.isLightDrag != 0) {
        view->PrepareLights();
    } else {
        // The moved objects tell those that follow them (a light its ball, a light at an
        // object the object).
        QMorvanObjects& objects = *document->Objects();
        for (const std::int32_t id : drag.movingIds.Ids()) {
            if (QMorvanObject* object = objects.At(id)) Broadcast(object, MessageChanged, 0);
        }
    }
    if (redrawCache) redrawCache->Redraw(DragModeKeep, true, nullptr, false);
    // The object-axis arrows follow the objects they stand on; shown, they are drawn in full.
    const QDocumentBase* mainDocument = mainView.Document();
    const bool isAxesShown = mainDocument != nullptr && mainDocument->objectAxesShown != 0;
    mainView.SyncSecondaryView(isAxesShown && isObjectFrame);
    mainView.Redraw(isAxesShown && !view->isDelegate);
}

std::int32_t QKVAction::TransformRelease(std::int32_t tool) {
    if (drag.operationActive == 0) return 0;
    drag.operationActive = 0;
    drag.isDragActive = 0;
    QMorvanObjects& objects = *document->Objects();
    QRenderView& mainView = view->GetMainView();
    const bool isSecondary = view->isDelegate;
    const bool isMoved = !IsIdentity(drag.accumulated);
    const bool isObjectDrag = drag.isLightDrag == 0;
    const bool hasHandles =
        isSecondary ? HasSelection(document) : HasSelection(view->OverlayDocument());

    // Objects of Sproutling bots move with their bot: the bot takes the transform.
    IdSet remaining = drag.movingIds;
    IdSet botObjects;
    std::vector<QToadObj*> bots;
    if (isObjectDrag && !isSecondary && isMoved) {
        remaining = IdSet();
        for (const std::int32_t id : drag.movingIds.Ids()) {
            const QMorvanObject* object = objects.At(id);
            if (object == nullptr) continue;
            (IsSproutlingObject(*object) ? botObjects : remaining).Insert(id);
        }
        if (botObjects.Count() > 0) {
            objects.RecordUndoForIds(botObjects);
            bots = objects.CollectOwners(&botObjects);
            for (QToadObj* bot : bots) {
                bot->matrix = MultiplyMatrix(drag.accumulated, bot->matrix);
                bot->CommitSnapshot();
            }
            view->SyncObjectsWithView(true);
        }
    }

    // The drawing ends: the cache's last step, or a whole new picture when the shadow bounds
    // moved.
    const bool isRedrawn = !isSecondary && mainView.CreateSecondaryView(false, 0.25);
    if (!isRedrawn && isMoved && redrawCache && redrawCache->active != 0) {
        redrawCache->Redraw(DragModeKeep, true, nullptr, true);
    } else if (isRedrawn) {
        mainView.RedrawAll(false);
        Broadcast(document, MessageChanged, DocumentChangeCamera);
        Broadcast(document, MessageChanged, DocumentChangeViewState);
    }
    if (redrawCache) redrawCache->Invalidate(true);
    ShowMarksAfterDrag(*view);
    mainView.Redraw(true);

    std::vector<QMorvanObject*> changed;
    for (const std::int32_t id : remaining.Ids()) {
        if (QMorvanObject* object = objects.At(id)) changed.push_back(object);
    }
    if (!hasHandles && !isSecondary && isMoved && isObjectDrag &&
        (!changed.empty() || !bots.empty()) && IsCurrentDocument(*document)) {
        // One step: the objects' state, then the bots' state. The bots' objects stay where
        // the drag put them until their bot makes them again, so the objects' state holds
        // them too: undo puts them back with their bot's matrix.
        const TransformedKind kind = bots.empty()      ? TransformedKind::Objects
                                     : changed.empty() ? TransformedKind::Bots
                                                       : TransformedKind::ObjectsAndBots;
        objects.RecordUndoForIds(remaining);
        std::vector<QMorvanObject*> recorded = changed;
        for (const std::int32_t id : botObjects.Ids()) {
            if (QMorvanObject* object = objects.At(id)) recorded.push_back(object);
        }
        RecordObjectsUndoStep(TransformUndoName(tool, kind), recorded);
        if (!bots.empty()) {
            auto state = std::make_unique<QMorvanToadBotState>();
            for (QToadObj* bot : bots) state->AddBot(bot);
            document->AppendToChangeList(state.release());
        }
    }
    QDocumentBase* mainDocument = mainView.Document();
    QKVAction* mainAction = mainDocument != nullptr ? MouseActionOf(*mainDocument) : nullptr;
    if (isSecondary && hasHandles && isMoved && mainAction != nullptr &&
        IsCurrentDocument(*mainDocument)) {
        objects.RecordUndoForIds(objects.SelectionIds());
        const std::vector<QLight*> lights = LightsOfHandles(objects);
        if (!lights.empty()) {
            mainAction->RecordLightsUndoStep(TransformUndoName(tool, TransformedKind::Lights),
                                             lights);
        }
    }
    if (!isSecondary && isMoved && !changed.empty()) {
        for (QMorvanObject* object : changed) Broadcast(object, MessageChanged, 0);
        Broadcast(document, MessageChanged, TransformDoneArgument);
    }
    drag.isLightDrag = 0;
    return 0;
}

std::int32_t QKVAction::ScalePress(KVEvent& event) {
    drag.wheelTotal = 0;
    drag.scaleDelta = {0.0, 0.0};
    if (drag.operationActive != 0) return 0;
    QMorvanObjects& objects = *document->Objects();
    if (redrawCache) redrawCache->Invalidate();
    drag.pivot = objects.GetCentre(true, false);

    IdSet refused;
    for (const std::int32_t id : objects.SelectionIds().Ids()) {
        const QMorvanObject* object = objects.At(id);
        if (object != nullptr && IsSproutlingObject(*object)) refused.Insert(id);
    }
    if (refused.Count() > 0) {
        for (const std::int32_t id : refused.Ids()) objects.At(id)->SetSelected(false);
        view->SetSelection(&refused, SelectionMarking{.isSelected = false, .redraw = true});
        view->GetMainView().Redraw(true);
        Broadcast(document, MessageChanged, DocumentChangeSelection);
        event.replyText = ScaleRefusalText;
        return ToolScaleRefused;
    }

    // Each object scales about its own centre: the centre goes into the position field of the
    // record and of the snapshot every drag step restores from. For the shapes that their
    // parameters place (rods, placed ellipsoids) the position field places nothing, and
    // before this it may lie anywhere; for the others it is the centre already.
    for (const std::int32_t id : objects.SelectionIds().Ids()) {
        QMorvanObject* object = objects.At(id);
        std::uint8_t* record = object != nullptr ? object->GetPartRecord() : nullptr;
        if (record == nullptr) continue;
        const Vec3 centre = object->GetCentre();
        if (QMorvanObject::QUndoChunk* chunk = object->GetCurrentUndoChunk()) {
            chunk->position = centre;
        }
        PartRecordSetPosition(record, centre);
    }

    drag.operationActive = 1;
    drag.isDragActive = 1;
    drag.isLightDrag = 0;
    HideMarksForDrag(*view);
    PrimePlacementCache(redrawCache.get(), objects);
    drag.movingIds = objects.SelectionIds();
    if (redrawCache) redrawCache->Update(false);
    return 0;
}

std::int32_t QKVAction::ScaleDrag(const KVEvent& event, ToolOptions& toolOptions) {
    const bool isWheel = event.type == EventWheel;
    const double k = FocalPixels(*view);
    const double depth = ViewDepthOf(*view, drag.pivot);
    if (isWheel) {
        drag.scaleDelta[0] = -static_cast<double>(drag.wheelTotal) / PixelsPerDepthUnit;
    } else {
        const std::array<double, 2> motion = DragDelta();
        drag.scaleDelta = {motion[0] * depth / k, motion[1] * depth / k};
    }
    std::uint32_t dimensionSet = 0;
    if ((event.modifiers & ModifierFirst) != 0) {
        dimensionSet = 1;
    } else if ((event.modifiers & ModifierSecond) != 0) {
        dimensionSet = 2;
    } else if ((event.modifiers & ModifierThird) != 0) {
        dimensionSet = 4;
    }
    if (dimensionSet == 0 && isWheel) return 0;

    QMorvanObjects& objects = *document->Objects();
    const std::int32_t savedDimension = toolOptions.scaleDimension;
    if (dimensionSet != 0) {
        toolOptions.scaleModifierSeen = 1;
        // The set's first dimension for this step.
        const auto dimensions = objects.BuildDimensionList(dimensionSet);
        if (!dimensions.empty()) toolOptions.scaleDimension = dimensions.front().second;
    }
    objects.ReshapeSelected(static_cast<float>(drag.scaleDelta[0]), toolOptions.scaleDimension);
    toolOptions.scaleDimension = savedDimension;
    if (redrawCache) redrawCache->Redraw(DragModeKeep, true, nullptr, false);
    objects.BroadcastToObjects(MessageChanged, true);
    view->GetMainView().Redraw(false);
    return 0;
}

std::int32_t QKVAction::ScaleRelease() {
    if (drag.operationActive == 0) return 0;
    drag.operationActive = 0;
    drag.isDragActive = 0;
    QMorvanObjects& objects = *document->Objects();
    QRenderView& mainView = view->GetMainView();
    if (drag.scaleDelta[0] == 0.0 && drag.scaleDelta[1] == 0.0) {
        if (redrawCache) redrawCache->Invalidate(true);
        if (mainView.marksHidden) {
            ShowMarksAfterDrag(*view);
            mainView.Redraw(true);
        }
        return 0;
    }
    const bool isRedrawn = !view->isDelegate && mainView.CreateSecondaryView(false, 0.25);
    if (!isRedrawn && redrawCache && redrawCache->active != 0) {
        redrawCache->Redraw(DragModeKeep, true, nullptr, true);
    } else if (isRedrawn) {
        mainView.RedrawAll(false);
    }
    Broadcast(document, MessageChanged, DocumentChangeViewState);
    mainView.SyncSecondaryView(true);
    if (redrawCache) redrawCache->Invalidate(true);
    ShowMarksAfterDrag(*view);
    mainView.Redraw(true);

    std::vector<QMorvanObject*> changed;
    for (const std::int32_t id : objects.SelectionIds().Ids()) {
        if (QMorvanObject* object = objects.At(id)) changed.push_back(object);
    }
    if (!changed.empty() && IsCurrentDocument(*document)) {
        objects.RecordUndoForSelected();
        RecordObjectsUndoStep(TransformUndoName(ToolScale, TransformedKind::Objects), changed);
        Broadcast(document, MessageChanged, TransformDoneArgument);
    }
    return 0;
}
