// The view navigation tools: the camera of the event's view follows the drag from the
// settings the press pushed onto the view history, and the release renders the view whole.

#include "modeller/navigation_tools.h"

#include "core/matrix3.h"
#include "core/matrix4.h"
#include "core/rotation.h"
#include "core/scope_guard.h"
#include "core/vec3.h"
#include "model/q_document_base.h"
#include "model/q_morvan_objects.h"
#include "modeller/drag_redraw_cache.h"
#include "modeller/kv_event.h"
#include "modeller/q_kv_action.h"
#include "modeller/tool_geometry.h"
#include "render/render_interrupt.h"
#include "view/q_render_view.h"

#include <algorithm>
#include <cmath>
#include <numbers>

// The tools' steps, in a namespace of their own: the library compiles in batches.
namespace navigation_tool_steps {

// A drag of this many pixels moves the camera one unit, or changes the focal length by one.
constexpr double PixelsPerUnit = 100.0;

// The trackballs' radii without the spherical mode, and the turntable's: a drag of 500
// pixels turns it half a turn.
constexpr std::int32_t OrbitPlanarRadius = 100;
constexpr std::int32_t TrackballPlanarRadius = 1000;
constexpr std::int32_t TurntableRadius = 500;

// The pan tool's planes: view x and y, view x and z, view y and z.
constexpr std::int32_t PanPlaneXY = 3;
constexpr std::int32_t PanPlaneXZ = 5;
constexpr std::int32_t PanPlaneYZ = 6;

// The poll mask of the release render: it looks for a waiting click every sixteenth row.
constexpr std::uint32_t ReleasePollRows = 15;

// A trackball radius of fraction of the view's shorter side, at least one pixel.
std::int32_t RadiusOfView(const QRenderView& view, double fraction) {
    const double side = std::min(view.FrameWidth(), view.FrameHeight());
    return std::max(1, static_cast<std::int32_t>(side * fraction));
}

// The camera position at the press moved by the view-space vector v (turned by the view's
// orientation).
Vec3 MovedFromPress(const QRenderView& view, const Vec3& pressPosition, const Vec3& v) {
    return Vec3Add(pressPosition, Matrix3TransformVec3(view.GetOrientation(), v));
}

Matrix3 SnappedWhenAsked(const Matrix3& rotation, const ToolOptions& options) {
    return options.viewSnapDegrees > 0.0 ? SnapEulerAngles(rotation, options.viewSnapDegrees)
                                         : rotation;
}

void Press(QKVAction& action, std::int32_t tool, const KVEvent& event, ToolOptions& options) {
    QRenderView& view = *action.view;
    // The main view decides whether the selection marks stay on while the view moves; hidden
    // ones come back at the release.
    view.marksHidden = view.GetMainView().TestToolFlags(false);
    if (view.marksHidden) {
        view.SetSelection(nullptr, SelectionMarking{.isSelected = false, .redraw = true});
    }
    if (DragRedrawCache* cache = action.RedrawCache()) cache->Invalidate();
    view.PushViewHistory();
    view.SetDrawMode(view.GetDrawMode());
    NavigationGesture& gesture = action.gesture.navigation;
    switch (tool) {
        case ToolOrbit: {
            action.trackRadius =
                action.trackMode == 1 ? RadiusOfView(view, 0.5) : OrbitPlanarRadius;
            options.orbitAboutPick =
                action.picks.pick.isHit && (event.modifiers & ModifierPivotAtPick) != 0 ? 1 : 0;
            action.trackCentre = {0.0, 0.0};
            if (options.orbitAboutPick != 0) {
                action.trackCentre = {action.currentPoint[0] - view.FrameWidth() / 2.0,
                                      action.currentPoint[1] - view.FrameHeight() / 2.0};
            }
            return;
        }
        case ToolDolly:
            if ((event.modifiers & ModifierDollyJump) != 0) {
                const Vec3 offset{0.0, 0.0, event.dollyValue};
                view.SetCameraPosition(Vec3Add(view.viewSettings.camera.position, offset));
            }
            return;
        case ToolDollyZoom: {
            double nearest = 0.0;
            double farthest = 0.0;
            double depth = view.MeasureDepthRange(nearest, farthest);
            if (depth == -1.0) {
                Vec3 origin{};
                view.TransformByView(origin);
                depth = origin.z;
            }
            if (!(std::fabs(depth) >= LeastDollyDepth)) {
                depth = depth < 0.0 ? -LeastDollyDepth : LeastDollyDepth;
            }
            gesture.dollyDepth = depth;
            return;
        }
        case ToolMagnify:
            gesture.savedMagnification = view.viewSettings.camera.m;
            if (action.document != nullptr) gesture.savedViewRect = action.document->viewRect;
            gesture.magnifyFactor = 1.0;
            return;
        case ToolTrackball:
            action.trackRadius =
                action.trackMode == 1 ? RadiusOfView(view, 0.75) : TrackballPlanarRadius;
            action.trackCentre = {0.0, 0.0};
            return;
        case ToolTurntable:
            action.trackRadius = TurntableRadius;
            action.trackCentre = {0.0, 0.0};
            return;
        default:
            return;
    }
}

// The orbit: the camera rig turns by the inverse trackball rotation about the pivot, which is
// taken in the frame of the camera at the press.
void Orbit(QKVAction& action, const ViewSettings& pressed, ToolOptions& options) {
    QRenderView& view = *action.view;
    Matrix3 rotation = Matrix3Transpose(action.TrackballRotation());
    action.drag.axisLock = options.viewAxisLock;

    const QCamera& camera = pressed.camera;
    const Vec3 p0 = camera.position;
    // From the rig's frame into the camera's: the translation by -p0, then the inverse of
    // the orientation.
    const Matrix4 intoCamera =
        MultiplyMatrix(Matrix4FromMatrix3(Matrix3Inverse(camera.orientation)),
                       MakeTranslation(-p0.x, -p0.y, -p0.z));
    const Matrix4 worldIntoCamera = MultiplyMatrix(intoCamera, GetInverse(camera.transform));

    Vec3 pivot{};
    if (options.orbitAboutPick != 0 && action.picks.pick.isHit) {
        pivot = action.picks.pick.point;
    } else {
        // The world origin in the press camera's frame when the view shows the current
        // document, else the centre of the visible objects.
        Vec3 point{};
        QDocumentBase* owner = view.Document();
        if (owner != CurrentDocument() && owner != nullptr && owner->Objects() != nullptr) {
            point = owner->Objects()->GetCentre(false, false);
        }
        pivot = TransformPoint(worldIntoCamera, point.x, point.y, point.z);
    }

    rotation = SnappedWhenAsked(rotation, options);
    Matrix4 turn = Matrix4FromMatrix3(rotation);
    SetPivot(turn, pivot);
    const Matrix4 rigTurn =
        MultiplyMatrix(GetInverse(intoCamera), MultiplyMatrix(turn, intoCamera));

    Matrix4 start = camera.transform;
    if (options.viewSnapDegrees > 0.0) {
        Matrix4 snapped =
            Matrix4FromMatrix3(SnapEulerAngles(Matrix3FromMatrix4(start), options.viewSnapDegrees));
        snapped.m[3] = start.m[3];
        snapped.m[7] = start.m[7];
        snapped.m[11] = start.m[11];
        start = snapped;
    }
    view.viewSettings.camera.transform = MultiplyMatrix(start, rigTurn);
}

void Drag(QKVAction& action, std::int32_t tool, ToolOptions& options) {
    QRenderView& view = *action.view;
    const ViewSettings pressed = view.GetLastViewSettings();
    const QCamera& camera = pressed.camera;
    const std::array<double, 2> d = action.DragDelta();
    const double dx = d[0];
    const double dy = d[1];
    NavigationGesture& gesture = action.gesture.navigation;
    switch (tool) {
        case ToolHorizontalPan:
            view.SetCameraPosition(
                MovedFromPress(view, camera.position, Vec3{-dx / PixelsPerUnit, 0.0, 0.0}));
            break;
        case ToolVerticalPan:
            view.SetCameraPosition(
                MovedFromPress(view, camera.position, Vec3{0.0, -dy / PixelsPerUnit, 0.0}));
            break;
        case ToolPan: {
            const double u = -dx / PixelsPerUnit;
            const double w = -dy / PixelsPerUnit;
            switch (options.panPlane) {
                case PanPlaneXY:
                    view.SetCameraPosition(MovedFromPress(view, camera.position, Vec3{u, w, 0.0}));
                    break;
                case PanPlaneXZ:
                    view.SetCameraPosition(MovedFromPress(view, camera.position, Vec3{u, 0.0, w}));
                    break;
                case PanPlaneYZ:
                    view.SetCameraPosition(MovedFromPress(view, camera.position, Vec3{0.0, w, u}));
                    break;
                default:
                    break;
            }
            break;
        }
        case ToolDolly:
            view.SetCameraPosition(
                MovedFromPress(view, camera.position, Vec3{0.0, 0.0, dy / PixelsPerUnit}));
            break;
        case ToolDollyZoom: {
            view.SetCameraPosition(
                MovedFromPress(view, camera.position, Vec3{0.0, 0.0, dy / PixelsPerUnit}));
            const double depth = gesture.dollyDepth;
            const double focal = camera.fov * (depth - dy / PixelsPerUnit) / depth;
            view.viewSettings.camera.fov = std::max(focal, LeastFocalLength);
            break;
        }
        case ToolFocalZoom:
            view.viewSettings.camera.fov =
                std::max(camera.fov + dy / PixelsPerUnit, LeastFocalLength);
            break;
        case ToolMagnify:
            view.viewSettings.camera.m = gesture.savedMagnification;
            if (action.document != nullptr) action.document->viewRect = gesture.savedViewRect;
            gesture.magnifyFactor = std::max((dx + 100.0) / 100.0, LeastMagnifyFactor);
            view.ScaleZoom(gesture.magnifyFactor);
            break;
        case ToolTurntable: {
            const double angle = dx * std::numbers::pi / action.trackRadius;
            const Matrix3 spin = Matrix3FromAxisAngle(Vec3{0.0, 0.0, 1.0}, angle);
            view.SetOrientation(
                SnappedWhenAsked(Matrix3Product(camera.orientation, spin), options));
            break;
        }
        case ToolTrackball: {
            const std::int32_t mode = action.trackMode;
            action.trackMode = 0;
            const Matrix3 turn = Matrix3Transpose(action.TrackballRotation());
            action.trackMode = mode;
            view.SetOrientation(
                SnappedWhenAsked(Matrix3Product(camera.orientation, turn), options));
            action.drag.axisLock = options.viewAxisLock;
            break;
        }
        case ToolOrbit:
            Orbit(action, pressed, options);
            break;
        default:
            return;
    }
    if (view.isQuickMode) {
        view.PrepareRender(view.viewSettings);
        view.Redraw(true);
        return;
    }
    // A view whose renders a waiting click may abandon keeps the frame as drawn; the next
    // drag draws again.
    try {
        view.Refresh();
        view.SyncSecondaryView(true);
    } catch (const UserAbortRender&) {
        return;
    }
    view.Redraw(true);
}

// The view rendered whole at the end of a gesture; false when a waiting click abandoned it.
bool RenderWhole(QRenderView& view) {
    const RenderPollState before = view.poll;
    view.poll.mode = -1;
    view.poll.rowMask = ReleasePollRows;
    const ScopeGuard restorePoll([&view, &before] { view.poll = before; });
    try {
        view.RedrawAll(true);
    } catch (const UserAbortRender&) {
        return false;
    }
    return true;
}

void Release(QKVAction& action, std::int32_t tool) {
    QRenderView& view = *action.view;
    QRenderView& mainView = view.GetMainView();
    QDocumentBase* mainDocument = mainView.Document();
    const std::array<double, 2> d = action.DragDelta();
    if (tool == ToolMagnify) {
        NavigationGesture& gesture = action.gesture.navigation;
        if (!view.isDelegate) {
            // The secondary view takes the magnification back too.
            view.viewSettings.camera.m = gesture.savedMagnification;
            view.ScaleZoom(1.0);
            if (action.document != nullptr) action.document->viewRect = gesture.savedViewRect;
            view.viewSettings.camera.fov *= gesture.magnifyFactor;
        }
    }
    if (mainDocument != nullptr) mainDocument->modified = 1;
    // The marks the press took off come back (a quick-mode view, which renders nothing more,
    // shades them at once); the flag then follows the view's quick mode.
    const bool wereMarksHidden = view.marksHidden;
    view.marksHidden = view.isQuickMode;
    if (wereMarksHidden) {
        view.SetSelection(nullptr,
                          SelectionMarking{.isSelected = true, .redraw = view.isQuickMode});
    }
    const bool hasMoved = tool == ToolMagnify ? d[0] != 0.0 : (d[0] != 0.0 || d[1] != 0.0);
    if (hasMoved) view.CreateSecondaryView(false, 0.0);
    if (!view.isQuickMode && RenderWhole(view)) view.Redraw(true);
    if (action.document != nullptr) {
        QReferenceObject::Broadcast(action.document, MessageChanged, DocumentChangeViewState);
    }
    if (mainDocument != nullptr) {
        QReferenceObject::Broadcast(mainDocument, MessageChanged, DocumentChangeCamera);
    }
}

}  // namespace navigation_tool_steps

bool IsNavigationTool(std::int32_t tool) { return tool >= 1 && tool <= 11 && tool != 7; }

std::int32_t NavigationToolEvent(QKVAction& action, std::int32_t tool, KVEvent& event,
                                 ToolOptions& options) {
    using namespace navigation_tool_steps;
    if (action.view == nullptr || !IsNavigationTool(tool)) return 0;
    switch (event.type) {
        case EventButtonDown:
            Press(action, tool, event, options);
            return 0;
        case EventDrag:
            Drag(action, tool, options);
            return 0;
        case EventButtonUp:
            Release(action, tool);
            return 0;
        default:
            return 0;
    }
}
