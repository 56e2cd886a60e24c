/*
 * Computes screen rectangles for the start sheet and for dialogs from the monitors' work areas,
 * picking the monitor through MonitorFromRect or MonitorFromPoint. PlaceDialog builds on
 * DialogCentre, then looks up the monitor under that point again to keep the dialog inside it.
 */
#include "app/sheet_placement.h"

#include <algorithm>
#include <optional>

ScreenRect PlaceStartSheet(std::span<const MonitorInfo> monitors, const ScreenRect* gizmoWindow,
                           std::int32_t width, std::int32_t height) {
    const std::optional<MonitorInfo> monitor =
        MonitorFromRect(monitors, gizmoWindow != nullptr ? *gizmoWindow : ScreenRect{}, false);
    if (!monitor) return {0, 0, width, height};
    const ScreenRect& area = monitor->workArea;
    // Integer division truncates toward zero, so a sheet wider than its area starts half the
    // overflow to the left: area 0..1000 and width 1200 give left -100, which the next line raises
    // to 0.
    std::int32_t left = area.left + (area.right - area.left - width) / 2;
    std::int32_t top = area.top + (area.bottom - area.top - height) / 2;
    if (left < area.left) left = area.left;
    if (top < area.top) top = area.top;
    // This check runs after the top clamp, so a sheet taller than the area keeps its bottom on the
    // area's bottom: top 0, bottom 700 and height 800 give top -100.
    if (top + height > area.bottom) top = area.bottom - height;
    return {left, top, left + width, top + height};
}

ScreenPoint DialogCentre(std::span<const MonitorInfo> monitors, const ScreenRect* owner) {
    const std::optional<MonitorInfo> monitor =
        MonitorFromRect(monitors, owner != nullptr ? *owner : ScreenRect{}, owner != nullptr);
    if (owner == nullptr) {
        if (!monitor) return {};
        const ScreenRect& area = monitor->workArea;
        return {area.left + (area.right - area.left) / 2, area.top + (area.bottom - area.top) / 2};
    }
    ScreenPoint centre{owner->left + (owner->right - owner->left) / 2,
                       owner->top + (owner->bottom - owner->top) / 2};
    if (monitor) {
        const ScreenRect& area = monitor->workArea;
        // The max keeps the lower bound from exceeding the upper one for an empty area, as
        // std::clamp requires; an owner centred at x 2500 on an area of 0..1920 gives 1919.
        centre.x = std::clamp(centre.x, area.left, std::max(area.left, area.right - 1));
        centre.y = std::clamp(centre.y, area.top, std::max(area.top, area.bottom - 1));
    }
    return centre;
}

ScreenRect PlaceDialog(std::span<const MonitorInfo> monitors, const ScreenRect* owner,
                       std::int32_t width, std::int32_t height) {
    const ScreenPoint centre = DialogCentre(monitors, owner);
    std::int32_t left = centre.x - width / 2;
    std::int32_t top = centre.y - height / 2;
    if (const std::optional<MonitorInfo> monitor = MonitorFromPoint(monitors, centre)) {
        const ScreenRect& area = monitor->workArea;
        // min comes first and max last, so a dialog wider than the area sits on its left edge:
        // area 0..800, width 1000 and centre 400 give -100, then -200, then 0.
        left = std::max(std::min(left, area.right - width), area.left);
        top = std::max(std::min(top, area.bottom - height), area.top);
    }
    return {left, top, left + width, top + height};
}
