#pragma once

// Where the player's start sheet and its other dialogs open on the screen.

#include "platform/layered_display.h"

#include <cstdint>
#include <span>

// The start sheet's rectangle for a sheet of width x height: centred on the work area of the
// monitor that holds most of the gizmo window (null when no gizmo is shown: the primary
// monitor), then kept inside that work area, moved down when its top is above the area's
// top and then moved up when its bottom is below the area's bottom. At (0, 0) when the
// display tells no monitors.
ScreenRect PlaceStartSheet(std::span<const MonitorInfo> monitors, const ScreenRect* gizmoWindow,
                           std::int32_t width, std::int32_t height);

// The point a dialog is centred on: the middle of the window it belongs to (the gizmo
// window, or the sheet it opens over), kept on the work area of that window's monitor (the
// nearest one when the window is on none); with no such window, the middle of the primary
// monitor's work area. With no monitors, the window's middle, or (0, 0) without a window.
ScreenPoint DialogCentre(std::span<const MonitorInfo> monitors, const ScreenRect* owner);

// A width x height dialog's rectangle: centred on DialogCentre, then kept inside the work
// area of the monitor that point lies on (its top-left corner first, should it not fit).
ScreenRect PlaceDialog(std::span<const MonitorInfo> monitors, const ScreenRect* owner,
                       std::int32_t width, std::int32_t height);
