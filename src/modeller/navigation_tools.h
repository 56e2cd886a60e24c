#pragma once

// The view navigation tools of the mouse tool handler (navigation_tools.cpp): orbit (1), pan
// in a plane (2), dolly (3), dolly zoom (4), focal zoom (5), magnify (6), trackball view
// rotation (8), turntable spin (9), horizontal and vertical pan (10, 11). They move the
// camera of the event's view from press to release and never change the scene: the press
// pushes the view settings onto the view history (no undo step), every drag computes the
// camera afresh from the settings kept at the press and the whole drag, and the release
// renders the view in full.

#include "modeller/event_types.h"

#include <array>
#include <cstdint>

class QKVAction;
struct KVEvent;
struct ToolOptions;

// What a navigation gesture keeps from its press for its drags and release: the dolly
// zoom's depth, and the magnification, the document's view rectangle and the factor of the
// magnify tool.
struct NavigationGesture {
    double dollyDepth = 0.01;
    double savedMagnification = 1.0;
    std::array<double, 4> savedViewRect{};
    double magnifyFactor = 1.0;
};

// The least focal length the zoom tools leave, the least depth the dolly zoom keeps its
// subject at, and the least factor of the magnify tool.
inline constexpr double LeastFocalLength = 0.01;
inline constexpr double LeastDollyDepth = 0.01;
inline constexpr double LeastMagnifyFactor = 0.01;

// True for the ids of the navigation tools.
bool IsNavigationTool(std::int32_t tool);

// Carries out a press (1), drag (6) or release (2) of navigation tool on the action's view,
// with the tool options of the main document's action (the orbit tool writes
// orbitAboutPick). Other types and a missing view change nothing. Returns 0. A release
// render abandoned by a click (UserAbortRender) is caught and leaves the view as drawn.
// Throws KVOutOfMemoryException.
std::int32_t NavigationToolEvent(QKVAction& action, std::int32_t tool, KVEvent& event,
                                 ToolOptions& options);
