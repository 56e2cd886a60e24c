/*
 * Checks where the start sheet and dialogs land across monitors, given as full areas and work
 * areas (the areas outside panels). PlaceStartSheet centres a sheet on the work area of the
 * monitor holding most of the gizmo's rectangle, or on the primary's work area when there is no
 * gizmo. PlaceDialog centres a dialog on its owner window, then shifts it onto the work area of
 * that window's monitor, or of the nearest monitor. Without monitors, neither function clamps
 * anything.
 */
#include "app/sheet_placement.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Builds a MonitorInfo from its three fields, keeping the case tables short.
MonitorInfo Monitor(ScreenRect area, ScreenRect workArea, bool isPrimary) {
    MonitorInfo m;
    m.area = area;
    m.workArea = workArea;
    m.isPrimary = isPrimary;
    return m;
}

void ExpectRect(const ScreenRect& r, const ScreenRect& expected) {
    EXPECT_EQ(r.left, expected.left);
    EXPECT_EQ(r.top, expected.top);
    EXPECT_EQ(r.right, expected.right);
    EXPECT_EQ(r.bottom, expected.bottom);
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
    // This rectangle spans 80 columns on the first monitor and 420 on the second, so the second
    // wins.
    const ScreenRect mostlyOnSecond{1200, 50, 1700, 400};
    struct Case {
        const char* name;
        const std::vector<MonitorInfo>* monitors;
        const ScreenRect* gizmo;
        ScreenRect expected;
    };
    const std::vector<MonitorInfo> none;
    // For the primary, the work area's centre is (640, 524), so a 480x400 sheet spans 400..880 and
    // 324..724. The short work area centres the sheet at top -50 and bottom 350, so it shifts up
    // until its bottom is 280.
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
        ExpectRect(PlaceStartSheet(*c.monitors, c.gizmo, 480, 400), c.expected);
    }
}

TEST(SheetPlacement, DialogsCentreOnTheirWindowAndStayOnItsMonitorsWorkArea) {
    const std::vector<MonitorInfo> two = {
        Monitor({0, 0, 1280, 1024}, {0, 24, 1280, 1024}, true),
        Monitor({1280, 0, 2880, 900}, {1280, 0, 2880, 860}, false),
    };
    const std::vector<MonitorInfo> none;
    const ScreenRect onFirst{100, 100, 400, 300};
    const ScreenRect atSecondsCorner{2700, 700, 3100, 1000};
    const ScreenRect halfOffTheLeft{-300, 400, 100, 600};
    const ScreenRect onNoMonitor{4000, 100, 4200, 300};
    const ScreenRect bigger{0, 0, 1280, 1024};
    struct Case {
        const char* name;
        const std::vector<MonitorInfo>* monitors;
        const ScreenRect* owner;
        std::int32_t width;
        std::int32_t height;
        ScreenRect expected;
    };
    // onFirst's centre is (250, 200). At 600 wide, the left would be -50, so it clamps to 0. The
    // corner window centres the dialog at 2800..3000 by 800..900, which shifts back to the work
    // area's right edge (2880) and bottom edge (860). For the case larger than the work area, the
    // top-left clamps to (0, 24) and the dialog overflows to the right and bottom. With no
    // monitors and no window, the dialog centres on (0, 0).
    const Case cases[] = {
        {"centred on its window", &two, &onFirst, 200, 100, {150, 150, 350, 250}},
        {"larger than its window", &two, &onFirst, 600, 260, {0, 70, 600, 330}},
        {"window at the second monitor's corner",
         &two,
         &atSecondsCorner,
         200,
         100,
         {2680, 760, 2880, 860}},
        {"window half off the screen", &two, &halfOffTheLeft, 200, 100, {0, 450, 200, 550}},
        {"window on no monitor: the nearest", &two, &onNoMonitor, 200, 100, {2680, 150, 2880, 250}},
        {"no window: the primary's middle", &two, nullptr, 200, 100, {540, 474, 740, 574}},
        {"larger than the work area: its top-left stays on it",
         &two,
         &bigger,
         1400,
         1100,
         {0, 24, 1400, 1124}},
        {"no monitors: the window's middle", &none, &onFirst, 200, 100, {150, 150, 350, 250}},
        {"no monitors and no window", &none, nullptr, 200, 100, {-100, -50, 100, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRect(PlaceDialog(*c.monitors, c.owner, c.width, c.height), c.expected);
    }
}

}  // namespace
