#pragma once

// Where the player's start sheet opens on the screen.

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
