#pragma once

// The built player as a user meets it: a process started on the test's X display, and a
// second connection to that display that sends real input through the XTest extension (the
// server takes it as it takes a keyboard and a mouse), finds the player's windows and reads
// back what they show.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The player running in a process of its own, its standard streams in files.
class PlayerProcess {
public:
    // Starts the program with the arguments; its output goes to a file of the test's.
    PlayerProcess(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& outputPath);
    ~PlayerProcess();  // kills the process when it still runs
    PlayerProcess(const PlayerProcess&) = delete;
    PlayerProcess& operator=(const PlayerProcess&) = delete;

    bool IsRunning();
    // Waits for the process to end; its exit status, or nullopt when it did not end in time
    // or ended by a signal.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
    // What the process wrote so far.
    std::string Output() const;
    // The process's id.
    pid_t Id() const { return pid; }

private:
    pid_t pid = -1;
    bool hasEnded = false;
    int exitStatus = 0;
    bool wasSignalled = false;
    std::string outputPath;
};

// A window as the screen shows it: root coordinates and size.
struct ShownWindow {
    unsigned long id = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool operator==(const ShownWindow&) const = default;
};

// The pointer's shape as the server shows it: premultiplied 0xAARRGGBB words, rows top-down.
struct PointerShape {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t hotspotX = 0;
    std::int32_t hotspotY = 0;
    std::vector<std::uint32_t> pixels;
};

// A second client of the display: input through XTest, windows found by their traits.
class XTestDriver {
public:
    XTestDriver();
    ~XTestDriver();
    XTestDriver(const XTestDriver&) = delete;
    XTestDriver& operator=(const XTestDriver&) = delete;

    // False when no display opens or it has no XTest extension.
    bool IsReady() const { return display != nullptr; }

    // Input, each waited for until the server has taken it. Keys are named as X names key
    // symbols ("1", "KP_1", "Escape", "Control_L").
    void Key(const std::string& name, bool down);
    void TapKey(const std::string& name);
    void MoveTo(std::int32_t x, std::int32_t y);
    void Button(std::int32_t button, bool down);
    void Click(std::int32_t x, std::int32_t y, std::int32_t button);
    // A drag from one point to another in steps, with modifier keys held: the left button's,
    // or another's.
    void Drag(std::int32_t x, std::int32_t y, std::int32_t dx, std::int32_t dy,
              const std::vector<std::string>& modifiers, std::int32_t steps = 6,
              std::int32_t button = 1);
    // Moves a top-level window's top-left corner to (x, y) from this client, as a pager or a
    // window tool of the desktop would (the window manager's frame, when it has one).
    void MoveWindow(unsigned long window, std::int32_t x, std::int32_t y);
    // What the desktop does to a top-level window from its taskbar or title bar: minimises
    // it (asks the window manager to iconify it), takes it off the screen (unmaps it, as a
    // window tool may where no window manager runs), or asks it to close (the window
    // manager's close button).
    void Minimise(unsigned long window);
    void Unmap(unsigned long window);
    void AskToClose(unsigned long window);
    // Destroys another client's window, as a tool that closes windows by their id does.
    void DestroyWindow(unsigned long window);
    // Brings a minimised or unmapped window back as the desktop's taskbar does: asks the
    // window manager to make it the active window, or maps it where none runs.
    void Restore(unsigned long window);
    // The events sent so far, one per key or button going down or up and per motion.
    std::int32_t EventCount() const { return eventCount; }

    // The player's gizmo window (its 32-bit ARGB window named "Orbelle"), when viewable.
    std::optional<ShownWindow> GizmoWindow();
    // The start sheet (a viewable window named "Orbelle" of the given size on another
    // visual), when shown.
    std::optional<ShownWindow> SheetWindow(std::int32_t width, std::int32_t height);
    // A viewable window with this name (on any visual), when there is one.
    std::optional<ShownWindow> NamedWindow(const std::string& name);
    // A popup menu (a viewable unmanaged window larger than a point, not the gizmo's).
    std::optional<ShownWindow> MenuWindow();
    // True once the menu and every other unmanaged window the player showed with it are off
    // the screen, so that a click lands on what lies under them.
    bool IsMenuClosed();
    // The viewable top-level windows larger than a point other than this one: dialogs,
    // menus and the sheet, as the screen shows them.
    std::vector<ShownWindow> WindowsBesides(unsigned long window);
    // Gives the window the keyboard, should it not have it, and presses Escape there.
    void EscapeIn(unsigned long window);
    // True while the window exists and is viewable.
    bool IsOnScreen(unsigned long window);
    // What a window tells the desktop of itself: its class (WM_CLASS's instance and class
    // names; both empty when it has none), the process it belongs to (_NET_WM_PID; nullopt
    // when it has none), its title in UTF-8 (_NET_WM_NAME; empty when it has none), and
    // whether it takes the desktop's close request itself (WM_DELETE_WINDOW among its
    // WM_PROTOCOLS).
    std::pair<std::string, std::string> WindowClass(unsigned long window);
    std::optional<long> WindowProcess(unsigned long window);
    std::string WindowTitle(unsigned long window);
    bool TakesCloseRequests(unsigned long window);
    // The viewable top-level windows, a line each (id, name, place and size, unmanaged or
    // not), for a failure's message.
    std::string DescribeScreen();
    // True when the window, or a window inside it, has the keyboard focus.
    bool HasFocus(unsigned long window);
    // True when the screen stacks the top-level window that holds upper (its window
    // manager's frame, when it has one) over the one that holds lower.
    bool IsAbove(unsigned long upper, unsigned long lower);
    // Types text key by key, gap apart (each key is taken by the server before the next);
    // letters, digits and "/._-~" only.
    void TypeText(const std::string& text,
                  std::chrono::milliseconds gap = std::chrono::milliseconds(0));
    // The pointer's shape where it stands now; empty when the server cannot tell it.
    std::optional<PointerShape> Pointer();
    // The window's pixels as the server holds them; empty when they cannot be read.
    std::vector<std::uint32_t> Pixels(unsigned long window);
    std::int32_t ScreenWidth() const;
    std::int32_t ScreenHeight() const;

    // Starts a window manager (openbox) on the display and waits until it manages it; false
    // when none can be started.
    bool StartWindowManager();
    void StopWindowManager();

private:
    void Settle();
    void Walk(unsigned long window, const std::function<void(unsigned long)>& visit);

    struct _XDisplay* display = nullptr;
    std::int32_t eventCount = 0;
    pid_t windowManager = -1;
};

// Polls until the condition holds or the time is up.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);
