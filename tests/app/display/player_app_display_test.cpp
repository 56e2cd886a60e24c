// The player on a real X display (scripts/test runs these under Xvfb): they skip without
// one, unless ORBELLE_REQUIRE_DISPLAY says a display was promised.

#include "app/headless_display.h"
#include "app/player_app.h"
#include "app/player_dialogs.h"
#include "platform/input_state.h"
#include "platform/window_events.h"
#include "platform/x_layered_display.h"
#include "support/test_paths.h"
#include "x_display_fixture.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::string DemoGizmo = std::string(ORBELLE_TEST_DATA_DIR) + "/../../../gizmos/demo.kvp";

using PlayerAppDisplay = XDisplayTest;

// What the window's events told the player.
class RecordingEvents final : public WindowEventSink {
public:
    void OnKeyDown(std::int32_t virtualKey) override { keys.push_back(virtualKey); }
    void OnLeftButtonDown(ScreenPoint, std::int32_t modifiers) override {
        presses.push_back(modifiers);
    }
    void OnLeftButtonUp() override { ++releases; }
    void OnContextMenu(ScreenPoint) override { ++menus; }
    void OnCloseRequest() override { ++closes; }
    void OnWindowDestroyed() override { ++destroyed; }

    std::vector<std::int32_t> keys;
    std::vector<std::int32_t> presses;
    int releases = 0;
    int menus = 0;
    int closes = 0;
    int destroyed = 0;
};

// The command line that names the demo.
PlayerOptions DemoNamed() {
    PlayerOptions options;
    options.gizmoPath = DemoGizmo;
    options.isGizmoNamed = true;
    return options;
}

// The demo's frames on the window and on the headless display, as each shows them after
// the same ticks of the virtual clock.
std::vector<std::uint32_t> PlayOn(LayeredDisplay& display, std::int32_t ticks) {
    ConsoleDialogs dialogs;
    PlayerApp app(display, dialogs, true);
    app.InitInstance(DemoNamed());
    EXPECT_EQ(app.Scene().active, 1);
    app.Run(ticks, {{0, 0}});
    if (auto* x = dynamic_cast<XLayeredDisplay*>(&display)) {
        x->Sync();
        return x->ReadWindowPixels();
    }
    return static_cast<HeadlessDisplay&>(display).LastFrame();
}

TEST_F(PlayerAppDisplay, TheWindowShowsTheHeadlessFramesPremultiplied) {
    EXPECT_EQ(display->VisualDepth(), 32);
    ASSERT_FALSE(display->Monitors().empty());
    const ScreenRect area = display->Monitors()[0].workArea;
    // The headless monitor matches the screen, so the gizmo's window is fitted alike.
    HeadlessDisplay headless("", area.right - area.left, area.bottom - area.top);
    for (const std::int32_t ticks : {0, 20}) {
        SCOPED_TRACE(ticks);
        const std::vector<std::uint32_t> shown = PlayOn(*display, ticks);
        const std::vector<std::uint32_t> expected = PlayOn(headless, ticks);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown, expected);
    }
}

TEST_F(PlayerAppDisplay, KeysAndButtonsReachTheWindowEventSink) {
    RecordingEvents events;
    SetWindowEventSink(&events);
    for (const char* key : {"1", "KP_9", "Escape", "space"}) {
        ASSERT_TRUE(display->SendKeyForTesting(key, true, true));
        ASSERT_TRUE(display->SendKeyForTesting(key, false, true));
    }
    display->SendButtonForTesting(1, true);
    display->SendButtonForTesting(1, false);
    display->SendButtonForTesting(3, true);
    display->SendButtonForTesting(3, false);
    // The middle button is the left one with Alt held.
    display->SendButtonForTesting(2, true);
    display->SendButtonForTesting(2, false);
    display->Sync();
    display->ProcessEvents();
    SetWindowEventSink(nullptr);
    InputStateClear();
    // Key releases tell the sink nothing; the right button asks for the menu once.
    EXPECT_EQ(events.keys, (std::vector<std::int32_t>{0x31, 0x69, 0x1B, 0x20}));
    EXPECT_EQ(events.presses, (std::vector<std::int32_t>{0, WindowModifierAlt}));
    EXPECT_EQ(events.releases, 2);
    EXPECT_EQ(events.menus, 1);
}

// Lets a window shown on a slow server settle: its mapping is taken, and with it the focus
// when it is due.
void ShowSettles(XLayeredDisplay& display) {
    display.Sync();
    display.ProcessEvents();
    display.Sync();
}

// The top-level windows from the bottom of the stack up, and the one with the focus, as a
// second client of the server sees them.
struct Stacking {
    std::vector<Window> order;
    Window focus = 0;

    static Stacking Read(::Display* x) {
        Stacking stacking;
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) != 0) {
            stacking.order.assign(children, children + count);
            XFree(children);
        }
        int revert = 0;
        XGetInputFocus(x, &stacking.focus, &revert);
        return stacking;
    }
    bool IsAbove(Window upper, Window lower) const {
        const auto at = [&](Window w) { return std::find(order.begin(), order.end(), w); };
        return at(upper) > at(lower);
    }
};

TEST_F(PlayerAppDisplay, AWindowShownAgainUnderAnOpenDialogStaysBelowItWithoutTheFocus) {
    ::Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    display->FrameStore(40, 30);
    display->UpdateLayeredWindow(100, 100);
    display->ShowWindow(true);
    ShowSettles(*display);
    const Stacking before = Stacking::Read(x);
    ASSERT_FALSE(before.order.empty());
    const Window gizmo = before.order.back();
    ASSERT_EQ(before.focus, gizmo);

    // A dialog over the window, with the focus.
    const Window dialog = XCreateSimpleWindow(x, DefaultRootWindow(x), 90, 90, 80, 80, 0, 0, 0);
    XMapRaised(x, dialog);
    XSync(x, False);
    XSetInputFocus(x, dialog, RevertToPointerRoot, CurrentTime);
    XSync(x, False);

    // A frame tick under the dialog moves the window: it is hidden and shown again.
    display->SetDialogOpen(true);
    display->ShowWindow(false);
    display->ShowWindow(true);
    ShowSettles(*display);
    const Stacking underDialog = Stacking::Read(x);
    EXPECT_TRUE(underDialog.IsAbove(dialog, gizmo));
    EXPECT_EQ(underDialog.focus, dialog);

    // Once the dialog has closed, a window shown is the active one again.
    display->SetDialogOpen(false);
    display->ShowWindow(false);
    display->ShowWindow(true);
    ShowSettles(*display);
    const Stacking after = Stacking::Read(x);
    EXPECT_TRUE(after.IsAbove(gizmo, dialog));
    EXPECT_EQ(after.focus, gizmo);

    XDestroyWindow(x, dialog);
    XCloseDisplay(x);
}

// A second client of the server, closed however the test ends: a grab it holds goes with it.
struct SecondClient {
    SecondClient() : x(XOpenDisplay(nullptr)) {}
    ~SecondClient() {
        if (x != nullptr) XCloseDisplay(x);
    }
    SecondClient(const SecondClient&) = delete;
    SecondClient& operator=(const SecondClient&) = delete;

    ::Display* x;
};

// Shows the window while the second client holds the server, so the wait for its mapping
// gives up; the server then maps it, and the news of it wait in the window's connection
// until events are next read, as they do on a server too loaded to answer within the wait.
void ShowMappedLate(XLayeredDisplay& display, ::Display* x) {
    XGrabServer(x);
    XSync(x, False);
    display.ShowWindow(true);
    XUngrabServer(x);
    XSync(x, False);
    display.Sync();
}

// A window of the second client's over everything, with the focus: a dialog of the player's.
Window MapDialog(::Display* x) {
    const Window dialog = XCreateSimpleWindow(x, DefaultRootWindow(x), 90, 90, 80, 80, 0, 0, 0);
    XMapRaised(x, dialog);
    XSync(x, False);
    XSetInputFocus(x, dialog, RevertToPointerRoot, CurrentTime);
    XSync(x, False);
    return dialog;
}

// The player's window among the top-level ones, by its name.
Window GizmoWindowOf(::Display* x) {
    for (const Window w : Stacking::Read(x).order) {
        char* name = nullptr;
        const bool isGizmo =
            XFetchName(x, w, &name) != 0 && name != nullptr && std::string(name) == "Orbelle";
        if (name != nullptr) XFree(name);
        if (isGizmo) return w;
    }
    return 0;
}

TEST_F(PlayerAppDisplay, AWindowMappedLateUnderAnOpenDialogStaysBelowItWithoutTheFocus) {
    const SecondClient client;
    ASSERT_NE(client.x, nullptr);
    display->FrameStore(40, 30);
    display->UpdateLayeredWindow(100, 100);
    ShowMappedLate(*display, client.x);
    const Window gizmo = GizmoWindowOf(client.x);
    ASSERT_NE(gizmo, 0u);

    const Window dialog = MapDialog(client.x);
    display->SetDialogOpen(true);
    ShowSettles(*display);
    const Stacking underDialog = Stacking::Read(client.x);
    EXPECT_TRUE(underDialog.IsAbove(dialog, gizmo));
    EXPECT_EQ(underDialog.focus, dialog);
    // Nor is the window made active while the dialog is open, asked or clicked.
    display->Activate();
    display->SendButtonForTesting(1, true);
    display->SendButtonForTesting(1, false);
    ShowSettles(*display);
    InputStateClear();
    EXPECT_TRUE(Stacking::Read(client.x).IsAbove(dialog, gizmo));
    EXPECT_FALSE(display->HasInputFocus());

    XDestroyWindow(client.x, dialog);
    XSync(client.x, False);
    display->SetDialogOpen(false);
    display->Activate();
    display->Sync();
    EXPECT_TRUE(display->HasInputFocus());
}

// A start sheet of the test's own: a window of the second client's over the player's, with
// the focus, in which a step runs as a click on one of the sheet's buttons would run it.
// What the screen showed at the step's end is kept.
class SheetOverTheWindow final : public PlayerDialogs {
public:
    SheetOverTheWindow(XLayeredDisplay& gizmoDisplay, ::Display* client)
        : display(gizmoDisplay), x(client) {}

    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    std::optional<std::string> ChooseGizmoFile(const std::string&) override { return chosen; }
    MenuCommand ShowContextMenu(ScreenPoint, const PlayerApp&) override {
        return MenuCommand{};  // dismissed (X11 takes the name None for a macro)
    }
    void ShowStartSheet(PlayerApp& app) override {
        sheet = MapDialog(x);
        if (inSheet) inSheet(app);
        // The dialogs' loop keeps the tick going.
        app.TickWhileModal();
        ShowSettles(display);
        underSheet = Stacking::Read(x);
        XDestroyWindow(x, sheet);
        XSync(x, False);
    }

    std::function<void(PlayerApp&)> inSheet;
    std::optional<std::string> chosen;
    std::vector<std::string> messages;
    Window sheet = 0;
    Stacking underSheet;

private:
    XLayeredDisplay& display;
    ::Display* x;
};

TEST_F(PlayerAppDisplay, TheWindowNeverRisesOverTheOpenSheetAndIsActiveOnceItCloses) {
    struct Case {
        const char* name;
        bool startsWithGizmo;  // else the sheet opens at start-up, with no gizmo shown
        bool isMappedLate;     // shown before the sheet opens, the news of its map come late
        bool isPageFailing;    // the sheet's web address is clicked, and no browser opens
        bool opensFromSheet;   // "Open Gizmo..." is clicked on the sheet
        std::optional<std::string> chosen;
    };
    const Case cases[] = {
        {"a map told late, taken by the sheet's tick", true, true, false, false, std::nullopt},
        {"a message over the sheet", true, false, true, false, std::nullopt},
        {"the Open dialog cancelled", true, false, false, true, std::nullopt},
        {"a gizmo opened in place of the one playing", true, false, false, true, DemoGizmo},
        {"the first gizmo opened at start-up", false, false, false, true, DemoGizmo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SecondClient client;
        ASSERT_NE(client.x, nullptr);
        display->ShowWindow(false);
        display->Sync();
        const Window gizmo = GizmoWindowOf(client.x);
        ASSERT_NE(gizmo, 0u);
        SheetOverTheWindow dialogs(*display, client.x);
        PlayerApp app(*display, dialogs, true);
        app.webOpener = [](const std::string&) { return std::string("no opener"); };
        dialogs.chosen = c.chosen;
        dialogs.inSheet = [&c](PlayerApp& sheetApp) {
            if (c.isPageFailing) sheetApp.OpenPage("https://www.orbelle.example/");
            if (c.opensFromSheet) sheetApp.OpenGizmoFromSheet();
        };
        PlayerOptions options;
        options.gizmoPath = DemoGizmo;
        options.isGizmoNamed = c.startsWithGizmo;
        app.InitInstance(options);
        if (c.startsWithGizmo) {
            ASSERT_EQ(app.Scene().active, 1);
            ShowSettles(*display);
            if (c.isMappedLate) {
                display->ShowWindow(false);
                ShowMappedLate(*display, client.x);
            }
            app.OpenSheetPaused();
        }
        ASSERT_NE(dialogs.sheet, 0u);
        ASSERT_EQ(app.Scene().active, 1);
        EXPECT_EQ(dialogs.messages.size(), c.isPageFailing ? 1u : 0u);
        EXPECT_TRUE(dialogs.underSheet.IsAbove(dialogs.sheet, gizmo));
        EXPECT_EQ(dialogs.underSheet.focus, dialogs.sheet);
        // The sheet gone, the window is the active one again.
        display->Sync();
        EXPECT_TRUE(display->IsWindowShown());
        EXPECT_TRUE(display->HasInputFocus());
        InputStateClear();
    }
}

TEST_F(PlayerAppDisplay, AReleaseWhileADialogIsOpenEndsAWindowDragBegunBeforeIt) {
    ConsoleDialogs dialogs;
    PlayerApp app(*display, dialogs, true);
    app.InitInstance(DemoNamed());
    ASSERT_EQ(app.Scene().active, 1);
    const ScreenRect window = app.Scene().windowRect;
    const ScreenPoint corner{window.left + 1, window.top + 1};

    // A press off the parts with no modifier drags the window; then a dialog opens, and the
    // release comes while it runs the ticks. Keys meanwhile are the dialog's.
    app.OnLeftButtonDown(corner, 0);
    ASSERT_EQ(app.Scene().windowDrag, 1);
    display->SendButtonForTesting(1, false);
    ASSERT_TRUE(display->SendKeyForTesting("Escape", true, true));
    display->Sync();
    app.TickWhileModal();
    EXPECT_EQ(app.Scene().windowDrag, 0);
    EXPECT_EQ(app.Scene().paused, 0);
    EXPECT_EQ(CurrentWindowEventSink(), &app);
    InputStateClear();
}

// Sends the window a client message of the given type whose first word is the atom named
// first, from a second client, as a window manager sends its protocol messages.
void SendClientMessage(::Display* x, Window window, const char* type, const char* first) {
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = XInternAtom(x, type, False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = static_cast<long>(XInternAtom(x, first, False));
    message.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, window, False, NoEventMask, &message);
    XSync(x, False);
}

// The desktop's close request (WM_DELETE_WINDOW in a WM_PROTOCOLS message) reaches the
// window's sink, once for each; the window manager's other messages are no request to close.
TEST_F(PlayerAppDisplay, TheDesktopsCloseRequestReachesTheSinkAndNothingElseDoes) {
    const SecondClient client;
    ASSERT_NE(client.x, nullptr);
    const Window window = display->WindowIdForTesting();
    struct Case {
        const char* type;
        const char* first;
        int closes;
    };
    const Case cases[] = {
        {"WM_PROTOCOLS", "WM_DELETE_WINDOW", 1},      {"WM_PROTOCOLS", "WM_TAKE_FOCUS", 0},
        {"WM_PROTOCOLS", "_NET_WM_PING", 0},          {"_NET_WM_STATE", "WM_DELETE_WINDOW", 0},
        {"_NET_CLOSE_WINDOW", "WM_DELETE_WINDOW", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.first);
        RecordingEvents events;
        SetWindowEventSink(&events);
        SendClientMessage(client.x, window, c.type, c.first);
        display->Sync();
        display->ProcessEvents();
        SetWindowEventSink(nullptr);
        EXPECT_EQ(events.closes, c.closes);
        EXPECT_TRUE(events.keys.empty());
        EXPECT_EQ(events.menus, 0);
    }
}

// Dialogs that count how often the player asked for the waiting dialog back.
class WaitingDialogs final : public PlayerDialogs {
public:
    void ShowMessage(const std::string&) override {}
    std::optional<std::string> ChooseGizmoFile(const std::string&) override { return {}; }
    void ShowStartSheet(PlayerApp&) override {}
    MenuCommand ShowContextMenu(ScreenPoint, const PlayerApp&) override { return MenuCommand{}; }
    void BringBackWaitingDialog() override { ++bringBackCount; }

    int bringBackCount = 0;
};

// The desktop's close ends the player's run as its own Exit does, before the next tick, when
// no dialog is open; while one is, the close brings the dialog back (it has the user, and the
// sheet has the way out) and the player goes on.
TEST_F(PlayerAppDisplay, TheDesktopsCloseEndsTheRunUnlessADialogWaits) {
    const SecondClient client;
    ASSERT_NE(client.x, nullptr);
    WaitingDialogs dialogs;
    PlayerApp app(*display, dialogs, false);
    app.InitInstance(DemoNamed());
    ASSERT_EQ(app.Scene().active, 1);
    const Window window = display->WindowIdForTesting();

    SendClientMessage(client.x, window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
    display->Sync();
    app.TickWhileModal();
    EXPECT_EQ(dialogs.bringBackCount, 1);
    EXPECT_FALSE(app.IsQuitting());
    EXPECT_EQ(CurrentWindowEventSink(), &app);

    SendClientMessage(client.x, window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
    display->Sync();
    app.Run(200, {});
    EXPECT_TRUE(app.IsQuitting());
    EXPECT_EQ(app.TickCount(), 0);
    EXPECT_EQ(dialogs.bringBackCount, 1);
    InputStateClear();
}

}  // namespace
