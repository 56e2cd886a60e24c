#pragma once

// The gizmo loader: turns a scene file into a playable gizmo in a GizmoScene.
//
// It opens the file as a document with a render view, reads and checks the roles of the
// objects and groups (gizmo_role_table.h), marks the parts in the gizmo's copy of the part
// block and in the scene geometry (not drawn, non-colliding, colliding while hidden,
// second-state and fixed-role parts), builds one simulated object per flipper, slider and
// flyer, adds two hidden catcher discs below and above the flyers' space, aims the camera at
// the origin from no closer than 1.75 times the scene's radius, sizes the window to the
// scene's picture and fits it into the monitor's work area, and renders the first frame. The
// gizmo is left paused.
//
// Part flags the loader gives (record byte 24, mirrored in the geometry entry's visible and
// option bytes):
//   0x01 takes no part in collisions        0x04 a flipper's second-state part
//   0x08 a fixed-role part                  0x10 collides although not drawn
//   0x80 not drawn
//
// The view values the loader sets, and the renderer settings they are:
//   the view's clip distances, moved with the eye  -> the depth-cue near and far depths
//   the radius value (perspective)                 -> the depth constant: the nearest depth
//                                                     of the ball that holds the scene
//   the perspective factor                         -> the light-map scale
//   the edge switch (a two-pixel window margin)    -> the edge-line option
// and the frame render's view distance stays 1: the window is sized at the view's focal
// value x 1000 pixels per image unit, which the picture keeps only at view distance 1.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

struct GizmoScene;
class QDocumentBase;
class QRenderView;
class SceneGeometry;

// Flag bits the loader gives parts.
inline constexpr std::uint8_t GizmoPartNonColliding = 0x01;
inline constexpr std::uint8_t GizmoPartSecondState = 0x04;
inline constexpr std::uint8_t GizmoPartFixedRole = 0x08;
inline constexpr std::uint8_t GizmoPartCollidesHidden = 0x10;
inline constexpr std::uint8_t GizmoPartHidden = 0x80;

// Loads the gizmo file at path into scene, which holds its defaults. Returns 0 on success;
// -1 with errorText "Cannot load a scene file" when the file cannot be opened as a scene,
// "Viewpoint is inside a solid object" when the camera stands inside a drawn part, or
// "The camera stands at the centre of the scene" when it stands at the origin, which gives
// it no direction to look in. A malformed role throws GizmoLoadException with its message;
// KVOutOfMemoryException and the view's sizing failures pass out too. Whatever was built
// stays in scene for the caller to unload (LoadGizmo does).
std::int32_t LoadScene(std::string_view path, GizmoScene& scene);

// Hides in geometry, which holds the document's scene as a scene file loaded it, the parts
// the player leaves undrawn when it plays that scene as a gizmo (UndrawnRoleParts of its
// roles, read as the loader reads them), so that a tool's picture shows the parts the
// player's does. Only the drawn mark of the geometry's entries changes, never a record: a
// scene saved again keeps its parts as they were. A scene whose roles make no gizmo (no
// stage, a role the loader refuses) keeps every part. Returns the number of parts hidden.
std::int32_t HideUndrawnGizmoParts(const QDocumentBase& document, SceneGeometry& geometry);

// What aiming a gizmo's camera found and did (AimGizmoCamera).
struct GizmoCameraAim {
    double sceneRadius = 0.0;   // radius of the ball about the origin holding the parts
    double loadDistance = 0.0;  // the eye's distance from the origin as the file had it
    double loadNear = 0.0;      // the view's depth-cue range as the file had it
    double loadFar = 0.0;
    std::array<double, 2> angles{};  // yaw, pitch (radians)
};

// Aims the view's camera as the player shows a gizmo, the one place that does it (the loader
// and the tools that draw a gizmo as the player does call it): the eye stays on its line
// through the origin, no nearer than 1.75 times the radius of the ball about the origin that
// holds geometry's parts and, when farther, no farther than 50; the camera looks at the
// origin without roll, the world's up (+y) at the top of the picture; the depth-cue range
// moves with the eye; the switched-on lights that keep their distance and stand nearer the
// origin than 6 radii move out to it. Empty when the eye stands at the origin, which gives
// no direction to look in; the view is then left as it was.
std::optional<GizmoCameraAim> AimGizmoCamera(QRenderView& view, const SceneGeometry& geometry);

// The pixels a tool's frame keeps between a fitted gizmo's outline and the frame's edges.
inline constexpr double GizmoFitMarginPixels = 2.0;

// Fits the view's camera, aimed by AimGizmoCamera, to a frame of width x height pixels whose
// projection centre is its middle, as the tools that draw a gizmo show it: the magnification
// (the camera's m) becomes the one at which every part of geometry that is drawn (or marked
// second-state) has its projected bound (ProjectSceneBounds) inside the frame, each side
// GizmoFitMarginPixels in, and touching that margin on one axis. The player sizes its window
// to the gizmo instead; a tool's frame keeps its size. False, and the view left as it was,
// when there is nothing to bound, a bound is open (a part that does not end), the eye stands
// inside a drawn part or the frame leaves no room inside the margin.
bool FitGizmoCamera(QRenderView& view, const SceneGeometry& geometry, std::int32_t width,
                    std::int32_t height);

// Whether the view's camera stands at a finite position: one that is no number (or an
// infinite one) gives no place to look from, and is refused before any aiming.
bool GizmoCameraPositionIsFinite(const QRenderView& view);
