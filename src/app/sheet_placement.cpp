#include "app/sheet_placement.h"

#include <optional>

ScreenRect PlaceStartSheet(std::span<const MonitorInfo> monitors, const ScreenRect* gizmoWindow,
                           std::int32_t width, std::int32_t height) {
    const std::optional<MonitorInfo> monitor =
        MonitorFromRect(monitors, gizmoWindow != nullptr ? *gizmoWindow : ScreenRect{}, false);
    if (!monitor) return {0, 0, width, height};
    const ScreenRect& area = monitor->workArea;
    std::int32_t left = area.left + (area.right - area.left - width) / 2;
    std::int32_t top = area.top + (area.bottom - area.top - height) / 2;
    if (left < area.left) left = area.left;
    if (top < area.top) top = area.top;
    if (top + height > area.bottom) top = area.bottom - height;
    return {left, top, left + width, top + height};
}
