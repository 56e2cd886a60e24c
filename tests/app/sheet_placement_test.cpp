#include "app/sheet_placement.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

MonitorInfo Monitor(ScreenRect area, ScreenRect workArea, bool isPrimary) {
    MonitorInfo m;
    m.area = area;
    m.workArea = workArea;
    m.isPrimary = isPrimary;
    return m;
}

TEST(SheetPlacement, CentresOnTheGizmosMonitorAndStaysInsideItsWorkArea) {
    // A primary monitor with a panel at its top, and a second one to its right.
    const std::vector<MonitorInfo> two = {
        Monitor({0, 0, 1280, 1024}, {0, 24, 1280, 1024}, true),
        Monitor({1280, 0, 2880, 900}, {1280, 0, 2880, 860}, false),
    };
    // A short work area: the sheet is taller than it.
    const std::vector<MonitorInfo> short_ = {Monitor({0, 0, 800, 300}, {0, 20, 800, 280}, true)};
    const ScreenRect onFirst{100, 100, 400, 300};
    const ScreenRect mostlyOnSecond{1200, 50, 1700, 400};
    struct Case {
        const char* name;
        const std::vector<MonitorInfo>* monitors;
        const ScreenRect* gizmo;
        ScreenRect expected;
    };
    const std::vector<MonitorInfo> none;
    const Case cases[] = {
        {"gizmo on the primary", &two, &onFirst, {400, 324, 880, 724}},
        {"gizmo mostly on the second", &two, &mostlyOnSecond, {1840, 230, 2320, 630}},
        {"no gizmo: the primary", &two, nullptr, {400, 324, 880, 724}},
        {"taller than the work area: the bottom stays on it",
         &short_,
         nullptr,
         {160, -120, 640, 280}},
        {"no monitors", &none, &onFirst, {0, 0, 480, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScreenRect r = PlaceStartSheet(*c.monitors, c.gizmo, 480, 400);
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }
}

}  // namespace
