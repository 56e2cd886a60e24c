// The built player under real input: the program runs in its own process on the test's X
// display (Xvfb under scripts/test), with and without a window manager, and the test uses it
// as a person would, through keys and pointer events that the XTest extension injects into
// the server. What the player shows is read back from the server.

#include "player_process.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

// How long the player may take to answer a real event before a test gives up on it. The
// waits end as soon as the answer shows, so this only bounds a failure; a sanitizer build on
// a machine busy with other tests can take seconds a frame.
constexpr auto Patience = 15s;

const std::string Player = ORBELLE_PLAYER_PATH;
const std::string DemoGizmo = ORBELLE_DEMO_GIZMO;

// The start sheet's size and its buttons' centres in its client area.
constexpr std::int32_t SheetWidth = 480;
constexpr std::int32_t SheetHeight = 400;
constexpr std::int32_t SheetButtonRow = 359;
constexpr std::int32_t OpenButtonX = 67;
constexpr std::int32_t StartButtonX = 180;
constexpr std::int32_t ExitButtonX = 293;
constexpr std::int32_t BackButtonX = 409;

// The sheet's tabs: their row and the Prefs tab, the second; the pages' frame ends at the
// page's bottom. "What is it?" on the About page.
constexpr std::int32_t TabRow = 15;
constexpr std::int32_t PrefsTabX = 75;
constexpr std::int32_t WhatButtonX = 210;
constexpr std::int32_t WhatButtonY = 309;

// The score display's width: its lines are up to 19 characters of 6 pixels, the clock's
// seconds the last it shows. A narrower window cuts them off.
constexpr std::int32_t ScoreDisplayWidth = 114;

// Context menu items by their place.
constexpr std::int32_t MenuInfoSettings = 1;
constexpr std::int32_t MenuShowHideScore = 2;
constexpr std::int32_t MenuPauseResume = 4;
constexpr std::int32_t MenuStart = 5;
constexpr std::int32_t MenuOpen = 7;

enum class Desktop { Bare, WindowManager };

// The middle of a window.
std::int32_t MiddleX(const ShownWindow& w) { return w.x + w.width / 2; }
std::int32_t MiddleY(const ShownWindow& w) { return w.y + w.height / 2; }

// A pixel of a width-wide window's pixels is ink (text, a frame's dark line) when it is
// darker than mid-grey; the dialogs' background is a light grey.
bool IsInk(const std::vector<std::uint32_t>& pixels, std::int32_t width, std::int32_t x,
           std::int32_t y) {
    const std::uint32_t p = pixels[static_cast<std::size_t>(y) * width + x];
    return ((p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF)) / 3 < 100;
}

// The ink pixels of a row between two columns.
std::int32_t InkInRow(const std::vector<std::uint32_t>& pixels, std::int32_t width, std::int32_t y,
                      std::int32_t left, std::int32_t right) {
    std::int32_t ink = 0;
    for (std::int32_t x = left; x < right; ++x) ink += IsInk(pixels, width, x, y) ? 1 : 0;
    return ink;
}

// The longest run of ink along a row (a frame's top line).
std::int32_t LongestInkRun(const std::vector<std::uint32_t>& pixels, std::int32_t width,
                           std::int32_t y) {
    std::int32_t longest = 0;
    std::int32_t run = 0;
    for (std::int32_t x = 0; x < width; ++x) {
        run = IsInk(pixels, width, x, y) ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

class PlayerRealInput : public testing::TestWithParam<Desktop> {
protected:
    void SetUp() override {
        if (!driver.IsReady()) {
            if (std::getenv("ORBELLE_REQUIRE_DISPLAY") != nullptr) {
                FAIL() << "a display with the XTest extension was promised";
            }
            GTEST_SKIP() << "no display with the XTest extension";
        }
        if (GetParam() == Desktop::WindowManager && !driver.StartWindowManager()) {
            if (std::getenv("ORBELLE_REQUIRE_DISPLAY") != nullptr) {
                FAIL() << "openbox did not start on the display";
            }
            GTEST_SKIP() << "no window manager (openbox) to run under";
        }
        output = (std::filesystem::temp_directory_path() /
                  ("orbelle-real-input-" + std::to_string(getpid()) + ".log"))
                     .string();
    }

    void TearDown() override {
        player.reset();
        std::filesystem::remove(output);
    }

    // Starts the player on the demo and waits for its window.
    ShownWindow Start() {
        player = std::make_unique<PlayerProcess>(
            Player, std::vector<std::string>{DemoGizmo, "--mute"}, output);
        std::optional<ShownWindow> window;
        EXPECT_TRUE(WaitUntil([&] { return (window = driver.GizmoWindow()).has_value(); }, 20s))
            << player->Output();
        return window.value_or(ShownWindow{});
    }

    // The gizmo window as it stands now (a manipulation refits it).
    ShownWindow Gizmo() {
        std::optional<ShownWindow> window;
        WaitUntil([&] { return (window = driver.GizmoWindow()).has_value(); }, Patience);
        return window.value_or(ShownWindow{});
    }

    // The gizmo window once its place and size have stood still for 400 ms (a manipulation's
    // last render fits it anew), or as it stands when that takes longer than the patience.
    ShownWindow SettledGizmo() {
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        ShownWindow before = Gizmo();
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(400ms);
            const ShownWindow now = Gizmo();
            if (now == before) return now;
            before = now;
        }
        return before;
    }

    // True when the window lies wholly on the screen and is wide enough for the score
    // display's clock: a picture that can show the play.
    bool ShowsThePlay(const ShownWindow& w) {
        return w.id != 0 && w.x >= 0 && w.y >= 0 && w.x + w.width <= driver.ScreenWidth() &&
               w.y + w.height <= driver.ScreenHeight() && w.width >= ScoreDisplayWidth;
    }

    // Brings the gizmo back into view, as a person would who wants to watch it: a window
    // dragged partly off the screen, or fitted anew against its edge around a scene that lies
    // mostly beyond it, can leave a sliver that shows neither the ball's path nor the clock's
    // seconds (the score display is cut at the window's side). A drag from a corner of the
    // window on the screen towards the middle brings the window (a picture wholly in it
    // follows the cursor) or the scene (the window is fitted around it anew) onto the screen;
    // a scene too small for the clock is made larger with Shift. Returns the window as it
    // then stands.
    ShownWindow BringIntoView() {
        ShownWindow w = SettledGizmo();
        for (int attempt = 0; attempt < 6 && !ShowsThePlay(w); ++attempt) {
            const std::int32_t right = w.x + w.width;
            const std::int32_t bottom = w.y + w.height;
            const bool isAtEdge = w.x <= 0 || w.y <= 0 || right >= driver.ScreenWidth() ||
                                  bottom >= driver.ScreenHeight();
            // The corners lie off every part; the first one on the screen is pressed.
            const std::int32_t x = w.x >= 0 ? w.x + 2 : right - 3;
            const std::int32_t y = w.y >= 0 ? w.y + 2 : bottom - 3;
            const std::vector<std::string> held =
                isAtEdge ? std::vector<std::string>{} : std::vector<std::string>{"Shift_L"};
            const std::int32_t toX =
                isAtEdge ? x + driver.ScreenWidth() / 2 - (w.x + w.width / 2) : x;
            const std::int32_t toY =
                isAtEdge ? y + driver.ScreenHeight() / 2 - (w.y + w.height / 2) : y + 120;
            driver.MoveTo(x, y);
            for (const std::string& key : held) driver.Key(key, true);
            driver.Button(1, true);
            driver.MoveTo(std::clamp(toX, 1, driver.ScreenWidth() - 2),
                          std::clamp(toY, 1, driver.ScreenHeight() - 2));
            // The player follows the cursor at its next frame, which can be seconds away on a
            // busy machine: a release seen with the press would leave a window drag undone.
            WaitUntil([&] { return !(Gizmo() == w); }, Patience);
            driver.Button(1, false);
            for (const std::string& key : held) driver.Key(key, false);
            // While a manipulation lasts the window stands at the work area's corner, and
            // the render that ends it can take seconds; the drags end away from that corner.
            WaitUntil(
                [&] {
                    const ShownWindow now = Gizmo();
                    return now.x != 0 || now.y != 0;
                },
                Patience);
            w = SettledGizmo();
        }
        return w;
    }

    // True when the gizmo's picture changes within the time.
    bool PictureChanges(std::chrono::milliseconds within) {
        const std::vector<std::uint32_t> before = driver.Pixels(Gizmo().id);
        return WaitUntil(
            [&] {
                const std::vector<std::uint32_t> now = driver.Pixels(Gizmo().id);
                return !now.empty() && now != before;
            },
            within);
    }

    // True when the gizmo's picture comes to rest within the time: two reads 400 ms apart
    // alike. A frame that began before a pause may still land later on a loaded machine.
    bool PictureComesToRest(std::chrono::milliseconds within) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        std::vector<std::uint32_t> before = driver.Pixels(Gizmo().id);
        do {
            std::this_thread::sleep_for(400ms);
            std::vector<std::uint32_t> now = driver.Pixels(Gizmo().id);
            if (!now.empty() && now == before) return true;
            before = std::move(now);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    // Starts the player afresh, paused with every object reset, and returns its window once
    // the picture stands still.
    ShownWindow StartStill() {
        player.reset();
        const ShownWindow started = Start();
        WaitUntil([&] { return driver.HasFocus(started.id); }, Patience);
        driver.TapKey("space");
        driver.TapKey("Return");
        EXPECT_TRUE(PictureComesToRest(Patience));
        return SettledGizmo();
    }

    // A drag by (dx, dy) from the window's top-left corner, which lies off every part, with
    // the button and the keys held: a camera manipulation, or with none held a move. The
    // button is let go once the player has followed the cursor to its end (the window has
    // left its first place and stood still), so that a slow player follows the same drag
    // as a fast one. Returns the window once the drag's last render has fitted it: while a
    // manipulation lasts the window stands at the work area's corner, so the drag is over
    // once the window has left its first place and not for that corner.
    ShownWindow CameraDrag(const ShownWindow& before, std::int32_t button,
                           const std::vector<std::string>& held, std::int32_t dx, std::int32_t dy) {
        driver.MoveTo(before.x + 3, before.y + 3);
        for (const std::string& key : held) driver.Key(key, true);
        driver.Button(button, true);
        // In steps: a window manager's move starts only after the pointer has moved a little.
        constexpr std::int32_t Steps = 6;
        for (std::int32_t i = 1; i <= Steps; ++i) {
            driver.MoveTo(before.x + 3 + dx * i / Steps, before.y + 3 + dy * i / Steps);
        }
        WaitUntil([&] { return !(Gizmo() == before); }, Patience);
        SettledGizmo();
        driver.Button(button, false);
        for (const std::string& key : held) driver.Key(key, false);
        WaitUntil(
            [&] {
                const ShownWindow now = Gizmo();
                return !(now == before) && (now.x != 0 || now.y != 0);
            },
            Patience);
        return SettledGizmo();
    }

    // The desktop moves the window by (dx, dy): the window manager's Alt drag, or on a bare
    // display a tool moving it, as a pager would. Returns the window once it has settled.
    ShownWindow MoveByDesktop(const ShownWindow& window, std::int32_t dx, std::int32_t dy) {
        if (GetParam() == Desktop::WindowManager) {
            driver.Drag(window.x + 3, window.y + 3, dx, dy, {"Alt_L"});
        } else {
            driver.MoveWindow(window.id, window.x + dx, window.y + dy);
        }
        WaitUntil(
            [&] {
                const ShownWindow now = Gizmo();
                return now.x != window.x || now.y != window.y;
            },
            Patience);
        return SettledGizmo();
    }

    void ExpectAlive(const char* after) {
        EXPECT_TRUE(player->IsRunning()) << "after " << after << ":\n" << player->Output();
    }

    // Opens the sheet with Esc and waits for it. A menu or dialog just closed gives the keys
    // back to the gizmo a moment after its windows leave the screen, and a key sent sooner goes
    // to whatever lies under the pointer, so the key waits for the focus. With more than one
    // try, a key that met the window hidden for a moment by a manipulation (lost as it would be
    // a person's) is pressed again after 5 s.
    std::optional<ShownWindow> OpenSheet(int tries = 1) {
        std::optional<ShownWindow> sheet;
        for (int attempt = 0; attempt < tries && !sheet; ++attempt) {
            WaitUntil([&] { return driver.HasFocus(Gizmo().id); }, Patience);
            driver.TapKey("Escape");
            WaitUntil(
                [&] { return (sheet = driver.SheetWindow(SheetWidth, SheetHeight)).has_value(); },
                tries == 1 ? Patience : std::chrono::milliseconds(5s));
        }
        return sheet;
    }

    // Opens the sheet with Esc and has the desktop take it off the screen: the window manager
    // minimises it, or where none runs a window tool unmaps it. The sheet as it stood, or
    // nullopt, with the failure told, when it did not open or did not go.
    std::optional<ShownWindow> OpenSheetAndTakeItAway() {
        const std::optional<ShownWindow> sheet = OpenSheet();
        EXPECT_TRUE(sheet) << player->Output();
        if (!sheet) return std::nullopt;
        if (GetParam() == Desktop::WindowManager) {
            driver.Minimise(sheet->id);
        } else {
            driver.Unmap(sheet->id);
        }
        const bool isGone = WaitUntil([&] { return !driver.IsOnScreen(sheet->id); }, Patience);
        EXPECT_TRUE(isGone) << driver.DescribeScreen();
        return isGone ? sheet : std::nullopt;
    }

    // Closes what the last steps of a random run left open, as a person would: a menu that
    // opened after its wait ran out would take the next clicks as choices, and a message (a
    // web page with no opener on the machine) holds the gizmo's input. A menu holds the
    // keyboard with its grab; a dialog is given it first.
    void CloseWhatIsLeftOpen() {
        for (const ShownWindow& open : driver.WindowsBesides(Gizmo().id)) {
            if (driver.MenuWindow()) {
                driver.TapKey("Escape");
            } else {
                driver.EscapeIn(open.id);
            }
            WaitUntil([&] { return !driver.IsOnScreen(open.id); }, Patience);
        }
    }

    // Opens the context menu at a point and chooses its item at the position (1 the first)
    // from the keyboard.
    void ChooseMenuItem(std::int32_t x, std::int32_t y, std::int32_t item) {
        driver.Click(x, y, 3);
        ChooseOpenMenuItem(x, y, item);
    }

    // Chooses the item at the position of the menu opened at a point.
    void ChooseOpenMenuItem(std::int32_t x, std::int32_t y, std::int32_t item) {
        ASSERT_TRUE(WaitUntil([&] { return driver.MenuWindow().has_value(); }, Patience))
            << "no menu at " << x << "," << y << ", on the screen:\n"
            << driver.DescribeScreen();
        for (std::int32_t i = 0; i < item; ++i) driver.TapKey("Down");
        driver.TapKey("Return");
        ASSERT_TRUE(WaitUntil([&] { return driver.IsMenuClosed(); }, Patience));
    }

    void ClickSheetButton(const ShownWindow& sheet, std::int32_t x, std::int32_t button = 1) {
        driver.Click(sheet.x + x, sheet.y + SheetButtonRow, button);
    }

    // The sheet once its place has stood still for 300 ms; nullopt when it is not shown.
    std::optional<ShownWindow> SettledSheet() {
        std::optional<ShownWindow> before = driver.SheetWindow(SheetWidth, SheetHeight);
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        while (before && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(300ms);
            const std::optional<ShownWindow> now = driver.SheetWindow(SheetWidth, SheetHeight);
            if (now == before) break;
            before = now;
        }
        return before;
    }

    // Waits for the sheet to leave the screen.
    bool SheetCloses(const ShownWindow& sheet) {
        return WaitUntil([&] { return !driver.IsOnScreen(sheet.id); }, Patience);
    }

    // Starts the player on a copy of the demo, "demo.kvp" in a new folder of its own (where
    // the first Open dialog starts), and returns the folder.
    std::filesystem::path StartInFolderOfItsOwn(const std::string& purpose) {
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() /
            ("orbelle-" + purpose + "-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(DemoGizmo, folder / "demo.kvp",
                                   std::filesystem::copy_options::overwrite_existing);
        player = std::make_unique<PlayerProcess>(
            Player, std::vector<std::string>{(folder / "demo.kvp").string(), "--mute"}, output);
        return folder;
    }

    // The Open dialog once it is shown with the keys; nullopt when it is not.
    std::optional<ShownWindow> OpenDialogWithTheKeys() {
        std::optional<ShownWindow> open;
        const bool isShown = WaitUntil(
            [&] {
                return (open = driver.NamedWindow("Open")).has_value() && driver.HasFocus(open->id);
            },
            Patience);
        return isShown ? open : std::nullopt;
    }

    // Opens the Open dialog from the menu over the gizmo shown: the dialog once it has the
    // keys, nullopt when it does not come.
    std::optional<ShownWindow> OpenDialogFromTheMenu() {
        const ShownWindow gizmo = Gizmo();
        ChooseMenuItem(gizmo.x + gizmo.width / 3, gizmo.y + gizmo.height / 3, MenuOpen);
        return OpenDialogWithTheKeys();
    }

    // Clicks OK, or Cancel right of it, in the Open dialog's bottom-right corner.
    void ClickOpenDialogButton(const ShownWindow& open, bool isCancel) {
        driver.Click(open.x + open.width - (isCancel ? 46 : 147), open.y + open.height - 23, 1);
    }

    // Types a name into the Open dialog once it has the keys, its keys gap apart, presses
    // Return and waits for the dialog to go.
    void TypeIntoOpenDialog(const std::string& name,
                            std::chrono::milliseconds gap = std::chrono::milliseconds(0)) {
        const std::optional<ShownWindow> open = OpenDialogWithTheKeys();
        ASSERT_TRUE(open) << driver.DescribeScreen();
        driver.TypeText(name, gap);
        driver.TapKey("Return");
        ASSERT_TRUE(WaitUntil([&] { return !driver.IsOnScreen(open->id); }, Patience))
            << driver.DescribeScreen();
    }

    // The message of a failed load, with the keys, once the gizmo it took is off the screen:
    // the one window then named as the player.
    std::optional<ShownWindow> FailureMessage(const ShownWindow& gizmo) {
        std::optional<ShownWindow> message;
        const bool isShown = WaitUntil(
            [&] {
                return !driver.IsOnScreen(gizmo.id) &&
                       (message = driver.NamedWindow("Orbelle")).has_value() &&
                       driver.HasFocus(message->id);
            },
            Patience);
        return isShown ? message : std::nullopt;
    }

    // The start sheet once it is shown with the keys; nullopt when it is not.
    std::optional<ShownWindow> SheetWithTheKeys() {
        std::optional<ShownWindow> sheet;
        const bool isShown = WaitUntil(
            [&] {
                return (sheet = driver.SheetWindow(SheetWidth, SheetHeight)).has_value() &&
                       driver.HasFocus(sheet->id);
            },
            Patience);
        return isShown ? sheet : std::nullopt;
    }

    // Opens a name from the menu's Open dialog over the gizmo shown, which fails: the failed
    // load's message comes up with the keys.
    void FailAnOpenFromTheMenu(const std::string& name) {
        const ShownWindow gizmo = Gizmo();
        ASSERT_NE(gizmo.id, 0u) << player->Output();
        ASSERT_NO_FATAL_FAILURE(
            ChooseMenuItem(gizmo.x + gizmo.width / 3, gizmo.y + gizmo.height / 3, MenuOpen));
        ASSERT_NO_FATAL_FAILURE(TypeIntoOpenDialog(name));
        ASSERT_TRUE(FailureMessage(gizmo)) << driver.DescribeScreen() << player->Output();
    }

    // Opens a gizmo by its name from the Open dialog of the start sheet that has the keys, the
    // name's keys gap apart: the sheet closes and the gizmo comes up.
    void OpenFromTheSheet(const std::string& name, std::chrono::milliseconds gap) {
        const std::optional<ShownWindow> sheet = SheetWithTheKeys();
        ASSERT_TRUE(sheet) << driver.DescribeScreen() << player->Output();
        ClickSheetButton(*sheet, OpenButtonX);
        ASSERT_NO_FATAL_FAILURE(TypeIntoOpenDialog(name, gap));
        EXPECT_TRUE(SheetCloses(*sheet)) << driver.DescribeScreen() << player->Output();
        EXPECT_TRUE(WaitUntil([&] { return driver.GizmoWindow().has_value(); }, Patience))
            << driver.DescribeScreen() << player->Output();
        EXPECT_EQ(player->Output().find(name), std::string::npos) << player->Output();
    }

    // True when a row of the gizmo window holds at least atLeast pixels of the score display's
    // plate (white at alpha 160, premultiplied) between the columns left and right.
    bool ShowsPlateBetween(std::int32_t left, std::int32_t right, std::int32_t atLeast) {
        const ShownWindow w = Gizmo();
        const std::vector<std::uint32_t> pixels = driver.Pixels(w.id);
        if (pixels.size() != static_cast<std::size_t>(w.width) * w.height) return false;
        right = std::min(w.width, right);
        for (std::int32_t y = 0; y < w.height; ++y) {
            std::int32_t plate = 0;
            for (std::int32_t x = left; x < right; ++x) {
                plate += pixels[static_cast<std::size_t>(y) * w.width + x] == 0xA0A0A0A0u ? 1 : 0;
            }
            if (plate >= atLeast) return true;
        }
        return false;
    }

    // True when the gizmo window shows the start hint: the plate in a row reaching well past
    // the score display's width, as the hint's 31 characters of 6 pixels do from the window's
    // left edge.
    bool ShowsStartHint() { return ShowsPlateBetween(ScoreDisplayWidth + 6, 190, 40); }

    // True when the gizmo window shows the game-over hint: the plate in a row reaching past
    // the start hint's 198 pixels, as the hint's 39 characters of 6 pixels do.
    bool ShowsGameOverHint() { return ShowsPlateBetween(204, 240, 20); }

    // A gizmo just opened from a dialog: it shows, waits paused with the start hint, and
    // Space starts it, which takes the hint away.
    void ExpectWaitingThenStartedBySpace(const std::string& opened) {
        ASSERT_TRUE(WaitUntil([&] { return driver.GizmoWindow().has_value(); }, Patience))
            << opened << " did not open; on the screen:\n"
            << driver.DescribeScreen() << player->Output();
        EXPECT_TRUE(WaitUntil([&] { return ShowsStartHint(); }, Patience))
            << opened << ": no start hint\n"
            << player->Output();
        EXPECT_TRUE(PictureComesToRest(Patience)) << opened;
        EXPECT_FALSE(PictureChanges(1s)) << opened << " did not wait paused";
        WaitUntil([&] { return driver.HasFocus(Gizmo().id); }, Patience);
        driver.TapKey("space");
        EXPECT_TRUE(WaitUntil([&] { return !ShowsStartHint(); }, Patience))
            << opened << ": the start hint stayed";
        EXPECT_TRUE(PictureChanges(Patience)) << opened << " did not start";
    }

    XTestDriver driver;
    std::unique_ptr<PlayerProcess> player;
    std::string output;
};

TEST_P(PlayerRealInput, TheContextMenuOpensAtTheCursorAndClosesWithEscapeOrAClickOutside) {
    const ShownWindow gizmo = Start();
    ASSERT_NE(gizmo.id, 0u);
    const std::int32_t x = gizmo.x + gizmo.width / 3;
    const std::int32_t y = gizmo.y + gizmo.height / 3;
    for (const bool byEscape : {true, false, true}) {
        SCOPED_TRACE(byEscape ? "Escape" : "a click outside");
        driver.Click(x, y, 3);
        std::optional<ShownWindow> menu;
        ASSERT_TRUE(WaitUntil([&] { return (menu = driver.MenuWindow()).has_value(); }, Patience))
            << player->Output();
        EXPECT_NEAR(menu->x, x, 2);
        EXPECT_NEAR(menu->y, y, 2);
        if (byEscape) {
            driver.TapKey("Escape");
        } else {
            driver.Click(driver.ScreenWidth() - 3, driver.ScreenHeight() - 3, 1);
        }
        EXPECT_TRUE(WaitUntil([&] { return driver.IsMenuClosed(); }, Patience));
        ExpectAlive("the menu");
    }

    // "Pause/Resume", the fourth item, chosen from the keyboard: the picture stands still,
    // and a trigger key starts the gizmo again.
    ChooseMenuItem(x, y, MenuPauseResume);
    EXPECT_TRUE(PictureComesToRest(Patience));
    driver.TapKey("1");
    EXPECT_TRUE(PictureChanges(Patience));
    ExpectAlive("Pause/Resume");
}

TEST_P(PlayerRealInput, ACameraDragWithEachModifierEndsInAFullRenderAndPlayGoesOn) {
    Start();
    for (const char* modifier : {"Control_L", "Shift_L", "Alt_L"}) {
        SCOPED_TRACE(modifier);
        const ShownWindow gizmo = Gizmo();
        ASSERT_NE(gizmo.id, 0u);
        // A corner of the window lies off every part: the press manipulates the camera.
        driver.Drag(gizmo.x + 3, gizmo.y + 3, 40, 25, {modifier});
        std::this_thread::sleep_for(500ms);
        ExpectAlive(modifier);
        // The manipulation's last render refits the window, and a window manager may give the
        // keyboard back a moment later: the key waits for the focus, and one that still met
        // the window on its way is pressed again, as a person would.
        bool changed = false;
        for (int attempt = 0; attempt < 2 && !changed; ++attempt) {
            WaitUntil([&] { return driver.HasFocus(Gizmo().id); }, Patience);
            driver.TapKey("1");
            changed = PictureChanges(attempt == 0 ? std::chrono::milliseconds(5s) : Patience);
        }
        EXPECT_TRUE(changed) << "the gizmo froze after the drag:\n" << player->Output();
    }
}

// Most window managers take a drag with Alt and the left button for moving the window, so
// the perspective drag is on the middle button too. Under such a manager the Alt drag only
// moves the window; the middle drag changes the perspective, which fits the window anew
// around the scene, as the Alt drag does on a bare display.
TEST_P(PlayerRealInput, TheMiddleButtonDragsThePerspectiveWhereTheDesktopTakesAlt) {
    const auto dragFromStart = [&](std::int32_t button, const std::vector<std::string>& held) {
        const ShownWindow before = StartStill();
        return std::pair{before, CameraDrag(before, button, held, 0, -30)};
    };
    const auto sizeChanged = [](const ShownWindow& before, const ShownWindow& after) {
        return before.width != after.width || before.height != after.height;
    };
    const auto [beforeMiddle, byMiddle] = dragFromStart(2, {});
    EXPECT_TRUE(sizeChanged(beforeMiddle, byMiddle)) << "the middle drag changed nothing";
    const auto [beforeAlt, byAlt] = dragFromStart(1, {"Alt_L"});
    if (GetParam() == Desktop::Bare) {
        EXPECT_TRUE(sizeChanged(beforeAlt, byAlt)) << "the Alt drag changed nothing";
    } else {
        // The window manager moved the window, and nothing else.
        EXPECT_FALSE(sizeChanged(beforeAlt, byAlt));
        EXPECT_TRUE(byAlt.x != beforeAlt.x || byAlt.y != beforeAlt.y);
    }
    ExpectAlive("the perspective drags");
}

// The desktop moves the window (the window manager's Alt drag; on a bare display a tool, as a
// pager would): every later drag, a turn, a resize, a perspective or a move, starts from where
// the window stands. A drag fits the window around the scene's picture, which the desktop's
// move carried along, so the drag from the moved window ends where the same drag from the
// window left in place ends, moved as far.
TEST_P(PlayerRealInput, DragsStartWhereTheDesktopLeftTheWindow) {
    struct Drag {
        const char* name;
        std::int32_t button;
        std::vector<std::string> held;
        std::int32_t dx;
        std::int32_t dy;
    };
    const Drag drags[] = {
        {"turn", 1, {"Control_L"}, 40, 25},
        {"resize", 1, {"Shift_L"}, 0, 30},
        {"perspective", 2, {}, 0, -30},
        {"move", 1, {}, 60, 40},
    };
    for (const Drag& drag : drags) {
        SCOPED_TRACE(drag.name);
        const ShownWindow inPlace = StartStill();
        const ShownWindow expected = CameraDrag(inPlace, drag.button, drag.held, drag.dx, drag.dy);
        const ShownWindow started = StartStill();
        const ShownWindow moved = MoveByDesktop(started, 120, 80);
        const std::int32_t movedX = moved.x - started.x;
        const std::int32_t movedY = moved.y - started.y;
        ASSERT_TRUE(movedX != 0 || movedY != 0) << "the desktop did not move the window";
        const ShownWindow after = CameraDrag(moved, drag.button, drag.held, drag.dx, drag.dy);
        const auto describe = [](const ShownWindow& w) {
            return std::to_string(w.width) + "x" + std::to_string(w.height) + "+" +
                   std::to_string(w.x) + "+" + std::to_string(w.y);
        };
        SCOPED_TRACE("started at " + describe(started) + ", moved by the desktop to " +
                     describe(moved) + ", the drag left it at " + describe(after) +
                     "; from where it started the drag leaves it at " + describe(expected));
        EXPECT_NEAR(after.x, expected.x + movedX, 2);
        EXPECT_NEAR(after.y, expected.y + movedY, 2);
        EXPECT_NEAR(after.width, expected.width, 2);
        EXPECT_NEAR(after.height, expected.height, 2);
    }
    ExpectAlive("the drags after the desktop's moves");
}

TEST_P(PlayerRealInput, TheSheetLeavesTheScreenAndGivesTheKeysBackToTheGizmo) {
    Start();
    // Each way of closing the sheet that keeps a gizmo; "Start Gizmo" leaves it running.
    for (const std::int32_t button : {BackButtonX, StartButtonX, BackButtonX}) {
        SCOPED_TRACE(button);
        const std::optional<ShownWindow> sheet = OpenSheet();
        ASSERT_TRUE(sheet) << player->Output();
        // It opens in the middle of the screen (a window manager's frame moves it a little).
        EXPECT_NEAR(sheet->x + sheet->width / 2, driver.ScreenWidth() / 2, 40);
        EXPECT_NEAR(sheet->y + sheet->height / 2, driver.ScreenHeight() / 2, 40);
        ClickSheetButton(*sheet, button);
        ASSERT_TRUE(SheetCloses(*sheet)) << "the sheet stayed on the screen";
        const ShownWindow gizmo = Gizmo();
        EXPECT_TRUE(WaitUntil([&] { return driver.HasFocus(gizmo.id); }, Patience))
            << "the gizmo window did not get the keyboard back";
        ExpectAlive("closing the sheet");
        // Space reaches the gizmo and pauses it; key 1 starts it again.
        driver.TapKey("space");
        EXPECT_TRUE(PictureComesToRest(Patience));
        driver.TapKey("1");
        EXPECT_TRUE(PictureChanges(Patience));
    }
    // "Exit Orbelle" ends the program.
    const std::optional<ShownWindow> sheet = OpenSheet();
    ASSERT_TRUE(sheet);
    ClickSheetButton(*sheet, ExitButtonX);
    EXPECT_EQ(player->WaitForExit(Patience), 0) << player->Output();
}

// The desktop may minimise the start sheet or ask it to close (where no window manager runs,
// a window tool may take it off the screen): the gizmo is never left without input. While
// the sheet is off the screen, a key, a click or a right-click on the gizmo brings it back
// with the keys, as the desktop's own way back does; a sheet closed by the desktop gives the
// keys back to the gizmo, as "Back to Gizmo" does. The sheet's buttons answer the left mouse
// button only. The player reports no error of the X server throughout.
TEST_P(PlayerRealInput, TheSheetTakenAwayByTheDesktopNeverLeavesTheGizmoWithoutInput) {
    const ShownWindow started = Start();
    ASSERT_NE(started.id, 0u);
    struct Way {
        const char* name;
        // What brings the sheet back: the user's input on the gizmo, or the desktop.
        std::function<void(const ShownWindow& gizmo, const ShownWindow& sheet)> act;
    };
    const Way ways[] = {
        {"Escape", [&](const ShownWindow&, const ShownWindow&) { driver.TapKey("Escape"); }},
        {"a trigger key", [&](const ShownWindow&, const ShownWindow&) { driver.TapKey("1"); }},
        {"a right-click",
         [&](const ShownWindow& gizmo, const ShownWindow&) {
             driver.Click(gizmo.x + gizmo.width / 3, gizmo.y + gizmo.height / 3, 3);
         }},
        {"a click", [&](const ShownWindow& gizmo,
                        const ShownWindow&) { driver.Click(gizmo.x + 3, gizmo.y + 3, 1); }},
        {"the desktop",
         [&](const ShownWindow&, const ShownWindow& sheet) { driver.Restore(sheet.id); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        const std::optional<ShownWindow> sheet = OpenSheetAndTakeItAway();
        ASSERT_TRUE(sheet);
        const ShownWindow gizmo = Gizmo();
        driver.MoveTo(gizmo.x + gizmo.width / 3, gizmo.y + gizmo.height / 3);
        // Under Openbox a click that comes while the window manager still takes the sheet off
        // the screen now and then reaches no window, and is made again after 5 s. On a bare
        // display every event reaches the player, however long it takes to answer: a second
        // Escape there would close the sheet the first one brought back.
        std::optional<ShownWindow> back;
        const auto isBack = [&] {
            return (back = driver.SheetWindow(SheetWidth, SheetHeight)).has_value() &&
                   driver.HasFocus(back->id);
        };
        const int tries = GetParam() == Desktop::WindowManager ? 2 : 1;
        bool cameBack = false;
        for (int attempt = 0; attempt < tries && !cameBack; ++attempt) {
            way.act(gizmo, *sheet);
            cameBack =
                WaitUntil(isBack, attempt + 1 < tries ? std::chrono::milliseconds(5s) : Patience);
        }
        ASSERT_TRUE(cameBack) << "the sheet did not come back with the keys; on the screen:\n"
                              << driver.DescribeScreen() << player->Output();
        EXPECT_FALSE(driver.MenuWindow()) << "a menu opened over the sheet";
        // A window manager may show the sheet's coming back as a motion: its buttons are
        // clicked where it comes to rest.
        const std::optional<ShownWindow> atRest = SettledSheet();
        ASSERT_TRUE(atRest) << driver.DescribeScreen();
        ClickSheetButton(*atRest, BackButtonX);
        ASSERT_TRUE(SheetCloses(*atRest)) << driver.DescribeScreen();
    }

    // The right and the middle button on "Exit Orbelle" do nothing; the sheet stays. The
    // sheet takes its events in order, so once a later left click on "What is it?" has
    // opened that dialog, the clicks on the button have been taken too, however slow the
    // player. A window manager may still be placing the sheet as it opens: its buttons are
    // clicked where it comes to rest.
    ASSERT_TRUE(OpenSheet()) << player->Output();
    const std::optional<ShownWindow> sheet = SettledSheet();
    ASSERT_TRUE(sheet) << driver.DescribeScreen();
    for (const std::int32_t button : {3, 2}) ClickSheetButton(*sheet, ExitButtonX, button);
    driver.Click(sheet->x + WhatButtonX, sheet->y + WhatButtonY, 1);
    std::optional<ShownWindow> what;
    ASSERT_TRUE(
        WaitUntil([&] { return (what = driver.NamedWindow("What is it?")).has_value(); }, Patience))
        << "the sheet took no later click; on the screen:\n"
        << driver.DescribeScreen() << player->Output();
    ExpectAlive("another button on \"Exit Orbelle\"");
    EXPECT_TRUE(driver.IsOnScreen(sheet->id)) << driver.DescribeScreen();
    driver.EscapeIn(what->id);
    ASSERT_TRUE(WaitUntil([&] { return !driver.IsOnScreen(what->id); }, Patience))
        << driver.DescribeScreen();

    // Closed by the desktop: the keys go back to the gizmo, which Space pauses and key 1
    // starts again.
    driver.AskToClose(sheet->id);
    ASSERT_TRUE(SheetCloses(*sheet)) << driver.DescribeScreen();
    EXPECT_TRUE(WaitUntil([&] { return driver.HasFocus(Gizmo().id); }, Patience))
        << driver.DescribeScreen();
    driver.TapKey("space");
    EXPECT_TRUE(PictureComesToRest(Patience));
    driver.TapKey("1");
    EXPECT_TRUE(PictureChanges(Patience));
    ExpectAlive("the sheet taken away");
    EXPECT_EQ(player->Output().find("X_"), std::string::npos) << player->Output();
}

// The desktop closes the gizmo window: under a window manager with its close key (Alt+F4),
// on a bare display with the close request a window tool sends. The player ends as its own
// "Exit Orbelle" ends it, with status 0 and no error of the X server, since the window tells
// the desktop it takes the close request itself; it also tells its class, its process and its
// title. While the start sheet is open the close is the sheet's to answer: taken off the
// screen by the desktop, the sheet comes back with the keys.
TEST_P(PlayerRealInput, TheDesktopsCloseEndsThePlayerAsItsExitDoes) {
    const ShownWindow gizmo = Start();
    ASSERT_NE(gizmo.id, 0u);
    EXPECT_EQ(driver.WindowClass(gizmo.id),
              (std::pair<std::string, std::string>{"orbelle", "Orbelle"}));
    EXPECT_EQ(driver.WindowProcess(gizmo.id), static_cast<long>(player->Id()));
    EXPECT_EQ(driver.WindowTitle(gizmo.id), "Orbelle");
    EXPECT_TRUE(driver.TakesCloseRequests(gizmo.id));

    ASSERT_TRUE(OpenSheetAndTakeItAway());
    driver.AskToClose(gizmo.id);
    const std::optional<ShownWindow> back = SheetWithTheKeys();
    ASSERT_TRUE(back) << "the sheet did not come back; on the screen:\n"
                      << driver.DescribeScreen() << player->Output();
    ExpectAlive("a close while the sheet was open");
    const std::optional<ShownWindow> atRest = SettledSheet();
    ASSERT_TRUE(atRest) << driver.DescribeScreen();
    ClickSheetButton(*atRest, BackButtonX);
    ASSERT_TRUE(SheetCloses(*atRest)) << driver.DescribeScreen();

    ASSERT_TRUE(WaitUntil([&] { return driver.HasFocus(Gizmo().id); }, Patience))
        << driver.DescribeScreen();
    if (GetParam() == Desktop::WindowManager) {
        driver.Key("Alt_L", true);
        driver.TapKey("F4");
        driver.Key("Alt_L", false);
    } else {
        driver.AskToClose(gizmo.id);
    }
    EXPECT_EQ(player->WaitForExit(Patience), 0) << player->Output();
    const std::string said = player->Output();
    EXPECT_EQ(said.find("X connection"), std::string::npos) << said;
    EXPECT_EQ(said.find("X_"), std::string::npos) << said;
}

// Another client destroys the gizmo window (a window tool closing it by its id, as
// XDestroyWindow does) while the gizmo plays: the player ends as the desktop's close ends it,
// with status 0, rather than play on without a window, and makes no request on the dead
// window on its way out (no error of the X server).
TEST_P(PlayerRealInput, AWindowDestroyedByAnotherClientEndsThePlayer) {
    const ShownWindow gizmo = Start();
    ASSERT_NE(gizmo.id, 0u);
    driver.DestroyWindow(gizmo.id);
    EXPECT_EQ(player->WaitForExit(Patience), 0) << player->Output();
    const std::string said = player->Output();
    EXPECT_EQ(said.find("X connection"), std::string::npos) << said;
    EXPECT_EQ(said.find("X_"), std::string::npos) << said;
}

// A game at its end: the bundled game with its minute cut to 3 s stands paused at its final
// time, and its window says the game is over and how to start a new one. Space, a trigger key,
// Z and Enter act on the gizmo as ever, and the game stays over and says so; the menu's
// "Start", which the hint names, starts a new game, which takes the hint away until that game
// ends in turn.
TEST_P(PlayerRealInput, AGameAtItsEndSaysSoAndHowToStartANewOne) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("orbelle-game-over-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path game = folder / "game.kvp";
    {
        std::ifstream in(test_paths::InProject("gizmos/game.kvp"), std::ios::binary);
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::string minute = "timeVal=\"60\"";
        const std::size_t at = text.find(minute);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, minute.size(), "timeVal=\"3\"");
        std::ofstream(game, std::ios::binary) << text;
    }
    player = std::make_unique<PlayerProcess>(
        Player, std::vector<std::string>{game.string(), "--mute"}, output);
    ASSERT_TRUE(WaitUntil([&] { return driver.GizmoWindow().has_value(); }, 20s))
        << player->Output();
    EXPECT_TRUE(WaitUntil([&] { return ShowsGameOverHint(); }, 3s + Patience))
        << "the game's end said nothing\n"
        << player->Output();
    for (const char* key : {"space", "1", "z", "Return"}) {
        SCOPED_TRACE(key);
        WaitUntil([&] { return driver.HasFocus(Gizmo().id); }, Patience);
        driver.TapKey(key);
        EXPECT_TRUE(PictureComesToRest(Patience));
        EXPECT_TRUE(ShowsGameOverHint());
        ExpectAlive(key);
    }
    const ShownWindow over = Gizmo();
    ChooseMenuItem(over.x + over.width / 3, over.y + over.height / 3, MenuStart);
    EXPECT_TRUE(WaitUntil([&] { return !ShowsGameOverHint(); }, Patience))
        << "the new game still says the game is over";
    EXPECT_TRUE(WaitUntil([&] { return ShowsGameOverHint(); }, 3s + Patience))
        << "the new game's end said nothing";
    ExpectAlive("a new game");
    std::filesystem::remove_all(folder);
}

// The sheet's dialogs as a user reads them: "What is it?" opens over the middle of the sheet
// and shows a version line below its text; the Prefs page's notes end clear of the page's
// frame; the Open dialog's filter box shows its whole entry: the menu it opens, which FLTK
// makes as wide as its widest entry, is no wider than the box.
TEST_P(PlayerRealInput, TheSheetsDialogsOpenOverItAndShowTheirTextWhole) {
    Start();
    const std::optional<ShownWindow> opened = OpenSheet();
    ASSERT_TRUE(opened) << player->Output();
    const std::optional<ShownWindow> sheet = SettledSheet();
    ASSERT_TRUE(sheet) << driver.DescribeScreen();

    driver.Click(sheet->x + WhatButtonX, sheet->y + WhatButtonY, 1);
    std::optional<ShownWindow> what;
    ASSERT_TRUE(
        WaitUntil([&] { return (what = driver.NamedWindow("What is it?")).has_value(); }, Patience))
        << driver.DescribeScreen();
    // A window manager's frame moves a window a little from where it was asked for.
    EXPECT_NEAR(MiddleX(*what), MiddleX(*sheet), 40) << driver.DescribeScreen();
    EXPECT_NEAR(MiddleY(*what), MiddleY(*sheet), 40) << driver.DescribeScreen();
    // The version line: text in the row between the paragraphs and the buttons.
    std::vector<std::uint32_t> pixels;
    EXPECT_TRUE(WaitUntil(
        [&] {
            pixels = driver.Pixels(what->id);
            if (pixels.size() != static_cast<std::size_t>(what->width) * what->height) {
                return false;
            }
            std::int32_t ink = 0;
            for (std::int32_t y = 187; y < 203; ++y)
                ink += InkInRow(pixels, what->width, y, 15, 405);
            return ink > 20;
        },
        Patience))
        << "no version line";
    driver.TapKey("Escape");
    ASSERT_TRUE(WaitUntil([&] { return !driver.IsOnScreen(what->id); }, Patience));

    // The Prefs page: the frame's bottom line is the lowest row nearly all ink across the
    // sheet; the notes' last line (descenders included) ends at least three rows above it.
    driver.Click(sheet->x + PrefsTabX, sheet->y + TabRow, 1);
    std::int32_t frameRow = -1;
    std::int32_t lastTextRow = -1;
    WaitUntil(
        [&] {
            pixels = driver.Pixels(sheet->id);
            if (pixels.size() != static_cast<std::size_t>(SheetWidth) * SheetHeight) return false;
            frameRow = -1;
            for (std::int32_t y = 200; y < SheetHeight - 50; ++y) {
                if (InkInRow(pixels, SheetWidth, y, 5, SheetWidth - 5) > SheetWidth * 9 / 10) {
                    frameRow = y;
                }
            }
            lastTextRow = -1;
            for (std::int32_t y = 200; y < frameRow; ++y) {
                if (InkInRow(pixels, SheetWidth, y, 20, SheetWidth - 20) > 0) lastTextRow = y;
            }
            // The page is drawn once its notes show.
            return frameRow > 0 && lastTextRow > 0;
        },
        Patience);
    ASSERT_GT(frameRow, 0) << "no page frame found";
    EXPECT_LE(lastTextRow, frameRow - 4)
        << "the notes end at row " << lastTextRow << ", the frame at row " << frameRow;

    // The Open dialog's filter box: the top line of its frame is the longest run of ink in
    // the dialog's upper rows, read once it has stayed the same over five looks, about 0.1 s
    // (a dialog still being drawn shows shorter runs).
    ClickSheetButton(*sheet, OpenButtonX);
    std::optional<ShownWindow> open;
    ASSERT_TRUE(
        WaitUntil([&] { return (open = driver.NamedWindow("Open")).has_value(); }, Patience))
        << driver.DescribeScreen();
    std::int32_t boxWidth = 0;
    std::int32_t looksAlike = 0;
    WaitUntil(
        [&] {
            pixels = driver.Pixels(open->id);
            if (pixels.size() != static_cast<std::size_t>(open->width) * open->height) {
                return false;
            }
            std::int32_t widest = 0;
            for (std::int32_t y = 5; y < 20; ++y) {
                widest = std::max(widest, LongestInkRun(pixels, open->width, y));
            }
            looksAlike = widest == boxWidth ? looksAlike + 1 : 1;
            boxWidth = widest;
            return boxWidth > 100 && looksAlike >= 5;
        },
        Patience);
    ASSERT_GT(boxWidth, 100) << "no filter box found";
    driver.Click(open->x + 150, open->y + 22, 1);
    std::optional<ShownWindow> menu;
    ASSERT_TRUE(WaitUntil([&] { return (menu = driver.MenuWindow()).has_value(); }, Patience))
        << driver.DescribeScreen();
    EXPECT_LE(menu->width, boxWidth + 4)
        << "the filter's menu is " << menu->width << " wide, its box " << boxWidth
        << ", the dialog " << open->width;
    driver.TapKey("Escape");
    ASSERT_TRUE(WaitUntil([&] { return driver.IsMenuClosed(); }, Patience));
    driver.TapKey("Escape");
    EXPECT_TRUE(WaitUntil([&] { return !driver.IsOnScreen(open->id); }, Patience))
        << driver.DescribeScreen();
    ExpectAlive("the sheet's dialogs");
}

// Each dialog has the keyboard while it is open, with or without a window manager: Escape
// closes the one on top, and the keys go back to the window under it.
TEST_P(PlayerRealInput, EachDialogHasTheKeyboardWhileItIsOpen) {
    Start();
    const std::optional<ShownWindow> sheet = OpenSheet();
    ASSERT_TRUE(sheet) << player->Output();
    const auto hasKeys = [&](unsigned long window) {
        return WaitUntil([&] { return driver.HasFocus(window); }, Patience);
    };
    EXPECT_TRUE(hasKeys(sheet->id)) << driver.DescribeScreen();

    // A dialog comes on top with the keys, and Escape closes it.
    const auto escapeFrom = [&](const std::string& name) {
        std::optional<ShownWindow> dialog;
        ASSERT_TRUE(
            WaitUntil([&] { return (dialog = driver.NamedWindow(name)).has_value(); }, Patience))
            << name << " did not open; on the screen:\n"
            << driver.DescribeScreen();
        EXPECT_TRUE(hasKeys(dialog->id)) << name << "\n" << driver.DescribeScreen();
        driver.TapKey("Escape");
        EXPECT_TRUE(WaitUntil([&] { return !driver.IsOnScreen(dialog->id); }, Patience)) << name;
    };

    // "What is it?", on the first page, over the sheet: the keys go back to the sheet.
    driver.Click(sheet->x + 210, sheet->y + 309, 1);
    escapeFrom("What is it?");
    EXPECT_TRUE(hasKeys(sheet->id)) << driver.DescribeScreen();

    // The file dialog of "Open Gizmo...": cancelled, and with a gizmo playing the sheet
    // closes with it.
    ClickSheetButton(*sheet, OpenButtonX);
    escapeFrom("Open");
    EXPECT_TRUE(SheetCloses(*sheet)) << driver.DescribeScreen();
    EXPECT_TRUE(hasKeys(Gizmo().id)) << driver.DescribeScreen();
    ExpectAlive("the dialogs");
}

// The start sheet and the Open dialog, brought up from the context menu, come over the gizmo
// with the keys every time: a hundred openings of each. The window manager (when there is
// one) and the dialogs' own connection to the server must never let the gizmo, made active
// again as the menu goes, land over them.
TEST_P(PlayerRealInput, DialogsFromTheMenuComeOverTheGizmoWithTheKeysEveryTime) {
    const ShownWindow gizmo = Start();
    ASSERT_NE(gizmo.id, 0u);
    struct Opening {
        const char* name;
        std::int32_t item;
    };
    for (const Opening& opening :
         {Opening{"the start sheet", MenuInfoSettings}, Opening{"the Open dialog", MenuOpen}}) {
        SCOPED_TRACE(opening.name);
        const auto find = [&] {
            return opening.item == MenuOpen ? driver.NamedWindow("Open")
                                            : driver.SheetWindow(SheetWidth, SheetHeight);
        };
        for (int i = 0; i < 100; ++i) {
            SCOPED_TRACE(i);
            const ShownWindow now = Gizmo();
            // What is checked is where the dialog lands, not the menu: under Openbox a
            // right-click that comes while the window manager still hands the focus back
            // now and then opens no menu, and is made again.
            const std::int32_t x = now.x + now.width / 3;
            const std::int32_t y = now.y + now.height / 3;
            for (int attempt = 0; attempt < 2 && !driver.MenuWindow(); ++attempt) {
                driver.Click(x, y, 3);
                WaitUntil([&] { return driver.MenuWindow().has_value(); }, Patience);
            }
            ASSERT_NO_FATAL_FAILURE(ChooseOpenMenuItem(x, y, opening.item));
            std::optional<ShownWindow> dialog;
            const auto isOnTopWithTheKeys = [&] {
                return (dialog = find()).has_value() && driver.IsAbove(dialog->id, now.id) &&
                       driver.HasFocus(dialog->id);
            };
            ASSERT_TRUE(WaitUntil(isOnTopWithTheKeys, Patience))
                << "on the screen, the top last:\n"
                << driver.DescribeScreen() << player->Output();
            // Escape reaches the dialog only while it still has the keys.
            driver.TapKey("Escape");
            ASSERT_TRUE(WaitUntil([&] { return !driver.IsOnScreen(dialog->id); }, Patience))
                << driver.DescribeScreen();
            ASSERT_TRUE(WaitUntil([&] { return driver.HasFocus(now.id); }, Patience))
                << driver.DescribeScreen();
        }
    }
    ExpectAlive("the openings");
}

// An Open from the menu whose file is no gizmo says why, and with the gizmo gone the start
// sheet comes up as at start-up, on top with the keys; closed with no gizmo, it ends the
// player.
TEST_P(PlayerRealInput, AFailedOpenFromTheMenuLeavesTheStartSheet) {
    const std::filesystem::path folder = StartInFolderOfItsOwn("open");
    {
        std::ofstream file(folder / "bad.kvp");
        file << "no gizmo\n";
    }
    const ShownWindow gizmo = Gizmo();
    ASSERT_NE(gizmo.id, 0u) << player->Output();
    ASSERT_NO_FATAL_FAILURE(
        ChooseMenuItem(gizmo.x + gizmo.width / 3, gizmo.y + gizmo.height / 3, MenuOpen));
    // The file's name typed in place of what the name field holds.
    ASSERT_NO_FATAL_FAILURE(TypeIntoOpenDialog("bad.kvp"));
    const std::optional<ShownWindow> message = FailureMessage(gizmo);
    ASSERT_TRUE(message) << driver.DescribeScreen() << player->Output();
    // The message opens over the middle of where the gizmo stood.
    EXPECT_NEAR(MiddleX(*message), MiddleX(gizmo), 40) << driver.DescribeScreen();
    EXPECT_NEAR(MiddleY(*message), MiddleY(gizmo), 40) << driver.DescribeScreen();
    driver.TapKey("Escape");
    ASSERT_TRUE(SheetWithTheKeys()) << "no sheet with the keys after the failed open; on the "
                                       "screen:\n"
                                    << driver.DescribeScreen() << player->Output();
    EXPECT_FALSE(driver.IsOnScreen(gizmo.id));
    driver.TapKey("Escape");
    EXPECT_EQ(player->WaitForExit(Patience), 0) << player->Output();
    std::filesystem::remove_all(folder);
}

// A name typed into the Open dialog is taken in the folder the dialog shows, wherever the
// player was started from: a missing one is named in full by the failed Open's message (which
// the player also writes to its standard error), and one that is there opens, from the sheet's
// Open dialog that comes up in the same folder.
TEST_P(PlayerRealInput, ANameTypedInTheOpenDialogIsTakenInTheFolderItShows) {
    const std::filesystem::path folder = StartInFolderOfItsOwn("typed");
    std::filesystem::copy_file(DemoGizmo, folder / "other.kvp",
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_NO_FATAL_FAILURE(FailAnOpenFromTheMenu("gone.kvp"));
    EXPECT_NE(player->Output().find("\n" + (folder / "gone.kvp").string() + ": "),
              std::string::npos)
        << player->Output();
    driver.TapKey("Escape");
    ASSERT_NO_FATAL_FAILURE(OpenFromTheSheet("other.kvp", 0ms));
    ExpectAlive("the typed names");
    std::filesystem::remove_all(folder);
}

// The Open dialog comes up with the file named last and reads it for its preview after it
// has the keys: keys typed meanwhile (here while it reads a big picture) go into its name
// field and replace the name shown, as later ones do, and none is lost. A name typed and
// taken with Return before the picture is read (typed at once) opens once the dialog is up.
TEST_P(PlayerRealInput, KeysTypedWhileTheOpenDialogComesUpAreKept) {
    const std::filesystem::path folder = StartInFolderOfItsOwn("early-keys");
    std::filesystem::copy_file(DemoGizmo, folder / "other.kvp",
                               std::filesystem::copy_options::overwrite_existing);
    {
        // A bitmap of 6000 by 4000 pixels written out as text: some 19 MB, which the
        // dialog's preview takes a good part of a second to read.
        std::ofstream picture(folder / "big.xbm", std::ios::binary);
        picture << "#define big_width 6000\n#define big_height 4000\n"
                   "static unsigned char big_bits[] = {\n";
        const std::string line = "0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55,\n";
        for (int i = 0; i < 6000 / 8 * 4000 / 8; ++i) picture << line;
        picture << "};\n";
    }
    // Typed from the moment the dialog has the keys: at once, and for longer than the
    // picture takes.
    for (const std::chrono::milliseconds gap : {0ms, 80ms}) {
        SCOPED_TRACE(gap.count() > 0 ? "typed slowly" : "typed at once");
        ASSERT_NO_FATAL_FAILURE(FailAnOpenFromTheMenu("big.xbm"));
        driver.TapKey("Escape");
        ASSERT_NO_FATAL_FAILURE(OpenFromTheSheet("other.kvp", gap));
    }
    // Cancel still closes the dialog and leaves the gizmo.
    const ShownWindow gizmo = Gizmo();
    const std::optional<ShownWindow> open = OpenDialogFromTheMenu();
    ASSERT_TRUE(open) << driver.DescribeScreen();
    driver.TypeText("big.xbm");
    ClickOpenDialogButton(*open, true);
    EXPECT_TRUE(WaitUntil([&] { return !driver.IsOnScreen(open->id); }, Patience))
        << driver.DescribeScreen();
    EXPECT_TRUE(driver.IsOnScreen(gizmo.id)) << driver.DescribeScreen() << player->Output();

    // Escape pressed at once, while the picture is read, cancels: the dialog goes and stays
    // gone, and the sheet has the keys again.
    ASSERT_NO_FATAL_FAILURE(FailAnOpenFromTheMenu("big.xbm"));
    driver.TapKey("Escape");
    const std::optional<ShownWindow> sheet = SheetWithTheKeys();
    ASSERT_TRUE(sheet) << driver.DescribeScreen() << player->Output();
    ClickSheetButton(*sheet, OpenButtonX);
    const std::optional<ShownWindow> cancelled = OpenDialogWithTheKeys();
    ASSERT_TRUE(cancelled) << driver.DescribeScreen();
    driver.TapKey("Escape");
    EXPECT_TRUE(WaitUntil([&] { return !driver.NamedWindow("Open").has_value(); }, Patience))
        << driver.DescribeScreen();
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(driver.NamedWindow("Open").has_value()) << driver.DescribeScreen();
    EXPECT_TRUE(SheetWithTheKeys()) << driver.DescribeScreen() << player->Output();
    ExpectAlive("the keys typed early");
    std::filesystem::remove_all(folder);
}

// An Open from the sheet that fails (a missing file, a cut one) says why and leaves the sheet
// with what still works: the gizmo it took is gone, so "Start Gizmo" and "Back to Gizmo" do
// nothing and the sheet stays; Escape (closing the sheet with no gizmo) ends the player, and
// "Open Gizmo..." with a good file goes on with that gizmo, which waits paused, says how to
// start it, and starts with Space.
TEST_P(PlayerRealInput, AFailedOpenFromTheSheetLeavesOnlyWhatWorks) {
    struct Case {
        const char* name;
        const char* file;
        bool isEndedByEscape;
    };
    for (const Case& failing :
         {Case{"a missing file", "gone.kvp", true}, Case{"a cut file", "cut.kvp", false}}) {
        SCOPED_TRACE(failing.name);
        const std::filesystem::path folder = StartInFolderOfItsOwn("sheet-open");
        {
            // The demo's first half: the scene file ends in the middle of an element.
            std::ifstream demo(DemoGizmo, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(demo)),
                                   std::istreambuf_iterator<char>());
            std::ofstream(folder / "cut.kvp", std::ios::binary) << text.substr(0, text.size() / 2);
        }
        const ShownWindow gizmo = Gizmo();
        ASSERT_NE(gizmo.id, 0u) << player->Output();
        ASSERT_TRUE(OpenSheet()) << player->Output();
        const std::optional<ShownWindow> sheet = SettledSheet();
        ASSERT_TRUE(sheet) << driver.DescribeScreen();
        ClickSheetButton(*sheet, OpenButtonX);
        ASSERT_NO_FATAL_FAILURE(TypeIntoOpenDialog(failing.file));
        // The message, named as the player like the sheet it opens over, has the keys.
        ASSERT_TRUE(WaitUntil(
            [&] {
                if (driver.IsOnScreen(gizmo.id)) return false;
                for (const ShownWindow& open : driver.WindowsBesides(sheet->id)) {
                    if (driver.HasFocus(open.id)) return true;
                }
                return false;
            },
            Patience))
            << driver.DescribeScreen() << player->Output();
        // The message is written to standard error too; the pipe may bring it a moment later.
        EXPECT_TRUE(WaitUntil(
            [&] {
                return player->Output().find((folder / failing.file).string() + ": ") !=
                       std::string::npos;
            },
            Patience))
            << player->Output();
        driver.TapKey("Return");
        ASSERT_TRUE(SheetWithTheKeys()) << driver.DescribeScreen() << player->Output();

        // The two buttons that need a gizmo take no click. The sheet takes its events in
        // order, so once a later click on "What is it?" has opened that dialog, the clicks
        // on them have been taken too.
        ClickSheetButton(*sheet, StartButtonX);
        ClickSheetButton(*sheet, BackButtonX);
        driver.Click(sheet->x + WhatButtonX, sheet->y + WhatButtonY, 1);
        std::optional<ShownWindow> what;
        ASSERT_TRUE(WaitUntil(
            [&] { return (what = driver.NamedWindow("What is it?")).has_value(); }, Patience))
            << "the sheet is gone; on the screen:\n"
            << driver.DescribeScreen() << player->Output();
        driver.EscapeIn(what->id);
        ASSERT_TRUE(WaitUntil([&] { return !driver.IsOnScreen(what->id); }, Patience));
        EXPECT_TRUE(driver.IsOnScreen(sheet->id)) << driver.DescribeScreen();
        EXPECT_FALSE(driver.GizmoWindow()) << driver.DescribeScreen();
        ExpectAlive("\"Start Gizmo\" and \"Back to Gizmo\" with no gizmo");

        if (failing.isEndedByEscape) {
            driver.EscapeIn(sheet->id);
            EXPECT_EQ(player->WaitForExit(Patience), 0) << player->Output();
        } else {
            ClickSheetButton(*sheet, OpenButtonX);
            ASSERT_NO_FATAL_FAILURE(TypeIntoOpenDialog("demo.kvp"));
            EXPECT_TRUE(SheetCloses(*sheet)) << driver.DescribeScreen();
            ExpectWaitingThenStartedBySpace("demo.kvp");
            ExpectAlive("the good Open after the failed one");
        }
        player.reset();
        std::filesystem::remove_all(folder);
    }
}

// A path typed into the Open dialog key by key reaches the file it names, typed fast or with
// a person's pauses: a full path, one in the home folder ("~/"), and a name inside a folder
// of the one the dialog shows. Each Open comes from the context menu over the gizmo playing.
// A file "b.kvp" that is no gizmo lies in the folder shown, so a path cut down to its name
// fails there; every other wrong reading names no file at all.
TEST_P(PlayerRealInput, APathTypedIntoTheOpenDialogReachesTheFileItNames) {
    const std::filesystem::path base = std::filesystem::temp_directory_path() /
                                       ("orbelle-typed-paths-" + std::to_string(getpid()));
    const std::filesystem::path home = base / "home";
    const std::filesystem::path away = base / "away";
    for (const auto& made : {home, away}) std::filesystem::create_directories(made);
    std::filesystem::copy_file(DemoGizmo, home / "b.kvp",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(DemoGizmo, away / "b.kvp",
                               std::filesystem::copy_options::overwrite_existing);
    // The player's home folder is the test's own, for "~/".
    const char* homeBefore = std::getenv("HOME");
    const std::string keptHome = homeBefore != nullptr ? homeBefore : "";
    setenv("HOME", home.c_str(), 1);
    const std::filesystem::path folder = StartInFolderOfItsOwn("typed-paths");
    if (homeBefore != nullptr) {
        setenv("HOME", keptHome.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
    std::filesystem::create_directories(folder / "deep");
    std::filesystem::copy_file(DemoGizmo, folder / "deep" / "b.kvp",
                               std::filesystem::copy_options::overwrite_existing);
    std::ofstream(folder / "b.kvp") << "no gizmo\n";

    struct Typed {
        std::string text;
        std::chrono::milliseconds gap;
    };
    const Typed typed[] = {
        {(away / "b.kvp").string(), 0ms},
        {(away / "b.kvp").string(), 600ms},
        {"~/b.kvp", 0ms},
        {"deep/b.kvp", 0ms},
    };
    for (const Typed& path : typed) {
        SCOPED_TRACE(path.text + (path.gap.count() > 0 ? ", slowly" : ", fast"));
        const ShownWindow gizmo = Gizmo();
        ASSERT_NE(gizmo.id, 0u) << player->Output();
        ASSERT_NO_FATAL_FAILURE(
            ChooseMenuItem(gizmo.x + gizmo.width / 3, gizmo.y + gizmo.height / 3, MenuOpen));
        ASSERT_NO_FATAL_FAILURE(TypeIntoOpenDialog(path.text, path.gap));
        ExpectWaitingThenStartedBySpace(path.text);
        EXPECT_EQ(player->Output().find("Cannot load"), std::string::npos) << player->Output();
    }

    // A folder typed and taken with OK is shown, as Return shows one, and the dialog waits
    // for a name in it.
    const std::optional<ShownWindow> open = OpenDialogFromTheMenu();
    ASSERT_TRUE(open) << driver.DescribeScreen();
    driver.TypeText("deep");
    ClickOpenDialogButton(*open, false);
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(driver.IsOnScreen(open->id)) << "the dialog took the folder as a file";
    EXPECT_TRUE(driver.HasFocus(open->id)) << driver.DescribeScreen();
    ASSERT_NO_FATAL_FAILURE(TypeIntoOpenDialog("b.kvp"));
    ExpectWaitingThenStartedBySpace("deep, then b.kvp");
    EXPECT_EQ(player->Output().find("Cannot load"), std::string::npos) << player->Output();
    ExpectAlive("the typed paths");
    player.reset();
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(base);
}

// Random real events against the demo: keys, clicks, drags with every set of modifiers,
// right-clicks on the menu and Esc on the sheet with its buttons. The player lives through
// all of them, says nothing of a sanitizer, plays on at the end and exits cleanly.
TEST_P(PlayerRealInput, LivesThroughARandomSoakOfRealEvents) {
    if (GetParam() == Desktop::WindowManager) GTEST_SKIP() << "soaked on the bare display";
    Start();
    std::mt19937 random(20261211);
    const auto pick = [&](std::int32_t n) {
        return static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(n));
    };
    const std::vector<std::string> keys = {"1", "2", "3", "KP_1", "z", "x", "c", "Return", "space"};
    const std::vector<std::string> modifiers = {"Control_L", "Shift_L", "Alt_L"};
    const auto pointIn = [&](const ShownWindow& w) {
        const std::int32_t x =
            std::clamp(w.x + pick(std::max(w.width, 1)), 1, driver.ScreenWidth() - 2);
        const std::int32_t y =
            std::clamp(w.y + pick(std::max(w.height, 1)), 1, driver.ScreenHeight() - 2);
        return std::pair{x, y};
    };
    while (driver.EventCount() < 2000) {
        ASSERT_TRUE(player->IsRunning()) << "after " << driver.EventCount() << " events:\n"
                                         << player->Output();
        CloseWhatIsLeftOpen();
        const ShownWindow gizmo = Gizmo();
        ASSERT_NE(gizmo.id, 0u) << player->Output();
        const auto [x, y] = pointIn(gizmo);
        switch (pick(6)) {
            case 0:
            case 1:
                driver.TapKey(
                    keys[static_cast<std::size_t>(pick(static_cast<std::int32_t>(keys.size())))]);
                break;
            case 2:
                driver.Click(x, y, 1);
                break;
            case 3: {
                std::vector<std::string> held;
                for (const std::string& m : modifiers) {
                    if (pick(2) == 0) held.push_back(m);
                }
                driver.Drag(x, y, pick(121) - 60, pick(121) - 60, held, 1 + pick(5));
                break;
            }
            case 4: {
                // A click where the window stood before a drag's end moved it opens no menu;
                // one on the window opens it once the player is free, which can take seconds
                // while a manipulation's last render is under way.
                driver.Click(x, y, 3);
                std::optional<ShownWindow> menu;
                if (!WaitUntil([&] { return (menu = driver.MenuWindow()).has_value(); },
                               Patience)) {
                    break;
                }
                // Dismissed, or one of the items that changes the play: score display, mute,
                // pause, start. A menu moved to fit the screen lies under the pointer, which
                // marks the item there, and the keys would count from it: it is only dismissed.
                const bool isAtPointer = std::abs(menu->x - x) <= 2 && std::abs(menu->y - y) <= 2;
                const std::int32_t choice = isAtPointer ? pick(3) : pick(2);
                if (choice == 0) {
                    driver.TapKey("Escape");
                } else if (choice == 1) {
                    driver.Click(driver.ScreenWidth() - 3, driver.ScreenHeight() - 3, 1);
                } else {
                    for (std::int32_t i = 0, n = 2 + pick(4); i < n; ++i) driver.TapKey("Down");
                    driver.TapKey("Return");
                }
                WaitUntil([&] { return driver.IsMenuClosed(); }, Patience);
                break;
            }
            default: {
                const std::optional<ShownWindow> sheet = OpenSheet(3);
                ASSERT_TRUE(sheet) << "after " << driver.EventCount() << " events, on the screen:\n"
                                   << driver.DescribeScreen() << player->Output();
                // A click somewhere on the pages (tabs, checkboxes), then a way out.
                driver.Click(sheet->x + pick(SheetWidth), sheet->y + pick(300), 1);
                ClickSheetButton(*sheet, pick(2) == 0 ? BackButtonX : StartButtonX);
                // The click may have opened "What is it?" over the sheet, which holds the
                // sheet's buttons until its Close button closes it, or the web address's
                // message, which Escape closes.
                for (int attempt = 0; attempt < 3 && !SheetCloses(*sheet); ++attempt) {
                    if (const auto what = driver.NamedWindow("What is it?")) {
                        driver.Click(what->x + 210, what->y + 229, 1);
                        WaitUntil([&] { return !driver.IsOnScreen(what->id); }, 5s);
                    }
                    for (const ShownWindow& open : driver.WindowsBesides(gizmo.id)) {
                        if (open.id == sheet->id) continue;
                        driver.EscapeIn(open.id);
                        WaitUntil([&] { return !driver.IsOnScreen(open.id); }, 5s);
                    }
                    ClickSheetButton(*sheet, BackButtonX);
                }
                ASSERT_FALSE(driver.IsOnScreen(sheet->id))
                    << driver.DescribeScreen() << player->Output();
                break;
            }
        }
    }
    CloseWhatIsLeftOpen();
    // Play goes on. The window is brought into view first, since the soak may have left it
    // where no change of the picture could be seen. A click on a corner completes a
    // manipulation (a click during the render that ends one holds the gizmo still until the
    // next completes); "Start" restarts the game running. The camera the soak left may hide
    // the ball's path, so when the picture stands still the score display is switched on: its
    // clock counts while the game runs. The render that ends the manipulation can fit the
    // window anew, so each menu opens at the corner of the window as it stands once it has
    // stopped moving.
    const ShownWindow inView = BringIntoView();
    EXPECT_TRUE(ShowsThePlay(inView))
        << "the gizmo window could not be brought into view after the soak, on the screen:\n"
        << driver.DescribeScreen() << player->Output();
    const auto corner = [&] {
        const ShownWindow last = SettledGizmo();
        return std::pair{std::max(last.x, 0) + 2, std::max(last.y, 0) + 2};
    };
    const auto [cornerX, cornerY] = corner();
    driver.Click(cornerX, cornerY, 1);
    std::this_thread::sleep_for(500ms);
    const auto chooseAtCorner = [&](std::int32_t item) {
        const auto [x, y] = corner();
        ChooseMenuItem(x, y, item);
    };
    chooseAtCorner(MenuStart);
    bool plays = PictureChanges(Patience);
    for (int toggle = 0; toggle < 2 && !plays; ++toggle) {
        chooseAtCorner(MenuShowHideScore);
        plays = PictureChanges(Patience);
    }
    EXPECT_TRUE(plays) << "the gizmo no longer plays after the soak, after " << driver.EventCount()
                       << " events, on the screen:\n"
                       << driver.DescribeScreen() << player->Output();
    const std::optional<ShownWindow> sheet = OpenSheet();
    ASSERT_TRUE(sheet);
    ClickSheetButton(*sheet, ExitButtonX);
    EXPECT_EQ(player->WaitForExit(20s), 0) << player->Output();
    const std::string said = player->Output();
    EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
    EXPECT_EQ(said.find("runtime error"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Desktops, PlayerRealInput,
                         testing::Values(Desktop::Bare, Desktop::WindowManager),
                         [](const testing::TestParamInfo<Desktop>& param) {
                             return param.param == Desktop::Bare ? std::string("Bare")
                                                                 : std::string("Openbox");
                         });

}  // namespace
