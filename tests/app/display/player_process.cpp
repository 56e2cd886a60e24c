/*
 * Gives the display tests a way to run the player as a child process and to drive and inspect the
 * X server from a connection of their own. PlayerProcess forks and execs the program with its
 * output sent to a log file, reaps it once it ends and kills it if it is still running when
 * destroyed. XTestDriver fakes keys, buttons and motion through XTest and follows each event with
 * a sync and a short sleep, so the player sees them one at a time. It finds windows by walking the
 * window tree by name, depth and size, and reads back pixels, the cursor image (through XFixes),
 * properties, focus and stacking. It can also start and stop openbox as a window manager, and
 * WaitUntil polls a condition until a deadline, the way the tests wait on every one of these.
 */
#include "player_process.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Windows come and go under the driver's feet (a menu closing, a sheet destroyed): the errors
// of asking after one that has gone are expected, and only counted.
int gDriverErrors = 0;
// Returning 0 lets Xlib go on after the error; Pixels compares this count before and after its
// request to tell a failed read from a good one.
int CountError(Display*, XErrorEvent*) {
    ++gDriverErrors;
    return 0;
}

// The time the player needs to take an event between two of its frame ticks.
constexpr auto EventGap = std::chrono::milliseconds(10);

// Returns an empty string when the window has no WM_NAME or the query fails; the name is copied
// before Xlib's buffer is freed.
std::string WindowName(Display* display, Window window) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) == 0 || name == nullptr) return {};
    std::string text(name);
    XFree(name);
    return text;
}

}  // namespace

// The argument words are built before the fork, so the child's argv points into a vector that
// lives until execv replaces the process; execv takes the program as a path and does no PATH
// search.
PlayerProcess::PlayerProcess(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& output)
    : outputPath(output) {
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // In the parent pid is the child's id, or -1 when fork fails; either way the parent returns
    // here, and a -1 makes IsRunning false and the destructor a no-op.
    pid = fork();
    if (pid != 0) return;
    // Only the child gets here: the log is truncated and both stdout and stderr go to it; if it
    // cannot be opened, the child keeps the test's own streams.
    const int file = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file >= 0) {
        dup2(file, STDOUT_FILENO);
        dup2(file, STDERR_FILENO);
        close(file);
    }
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when exec fails; _exit leaves at once without running the parent's atexit
    // handlers or flushing its copied stdio buffers, and 127 is the status WaitForExit then
    // reports.
    _exit(127);
}

// A child already reaped by IsRunning is left alone; otherwise it is killed and waited for, so no
// zombie outlives the object.
PlayerProcess::~PlayerProcess() {
    if (pid <= 0 || hasEnded) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// waitpid with WNOHANG returns 0 while the child runs; on the first other answer the status is
// recorded and hasEnded keeps the pid from being waited on twice.
bool PlayerProcess::IsRunning() {
    if (pid <= 0 || hasEnded) return false;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == 0) return true;
    hasEnded = true;
    wasSignalled = WIFSIGNALED(status);
    exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
}

// Gives the exit code when the child ended by itself within the timeout, for example 3 after
// exit(3); nullopt when it is still running or was ended by a signal.
std::optional<int> PlayerProcess::WaitForExit(std::chrono::milliseconds timeout) {
    WaitUntil([this] { return !IsRunning(); }, timeout);
    if (!hasEnded || wasSignalled) return std::nullopt;
    return exitStatus;
}

// Reads the log file afresh on each call, so it holds whatever the child has written up to now.
std::string PlayerProcess::Output() const {
    std::ifstream file(outputPath);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Tries ten times, 200 ms apart, only when DISPLAY is set; without it a single try fails at once.
// A server without XTest leaves display null, as if there were none.
XTestDriver::XTestDriver() {
    // A connection was once refused for a moment while two test runs' servers shared the
    // machine: a few tries over two seconds tell that from a display that is not there.
    const int attempts = std::getenv("DISPLAY") != nullptr ? 10 : 1;
    for (int attempt = 0; attempt < attempts && display == nullptr; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        display = XOpenDisplay(nullptr);
    }
    if (display == nullptr) return;
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (XTestQueryExtension(display, &event, &error, &major, &minor) == False) {
        XCloseDisplay(display);
        display = nullptr;
        return;
    }
    // The handler is process-wide and replaces Xlib's default one, which would end the test
    // program on the first error.
    XSetErrorHandler(CountError);
}

// The window manager is stopped first because StopWindowManager syncs on this connection before it
// is closed.
XTestDriver::~XTestDriver() {
    StopWindowManager();
    if (display != nullptr) XCloseDisplay(display);
}

// XSync makes the server take the request before the sleep, and the sleep gives the player one
// EventGap to read it.
void XTestDriver::Settle() {
    XSync(display, False);
    std::this_thread::sleep_for(EventGap);
}

// The name is a keysym name such as "Escape" or "KP_9"; an unknown name or one with no keycode on
// this server sends nothing and leaves eventCount unchanged.
void XTestDriver::Key(const std::string& name, bool down) {
    const KeySym sym = XStringToKeysym(name.c_str());
    const KeyCode code = XKeysymToKeycode(display, sym);
    if (code == 0) return;
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    ++eventCount;
    Settle();
}

void XTestDriver::TapKey(const std::string& name) {
    Key(name, true);
    Key(name, false);
}

// A screen of -1 means the current screen; the coordinates are absolute on it.
void XTestDriver::MoveTo(std::int32_t x, std::int32_t y) {
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    ++eventCount;
    Settle();
}

// nullopt when the server lacks XFixes or gives no image; otherwise the width times height ARGB
// words of the cursor now on screen, with its hotspot.
std::optional<PointerShape> XTestDriver::Pointer() {
    int eventBase = 0;
    int errorBase = 0;
    if (!XFixesQueryExtension(display, &eventBase, &errorBase)) return std::nullopt;
    XFixesCursorImage* image = XFixesGetCursorImage(display);
    if (image == nullptr) return std::nullopt;
    PointerShape shape;
    shape.width = image->width;
    shape.height = image->height;
    shape.hotspotX = image->xhot;
    shape.hotspotY = image->yhot;
    // The library hands the words over as longs.
    for (std::size_t i = 0; i < static_cast<std::size_t>(image->width) * image->height; ++i) {
        shape.pixels.push_back(static_cast<std::uint32_t>(image->pixels[i]));
    }
    XFree(image);
    return shape;
}

void XTestDriver::Button(std::int32_t button, bool down) {
    XTestFakeButtonEvent(display, static_cast<unsigned>(button), down ? True : False, CurrentTime);
    ++eventCount;
    Settle();
}

// The pointer moves before the press, so the click lands on the given spot.
void XTestDriver::Click(std::int32_t x, std::int32_t y, std::int32_t button) {
    MoveTo(x, y);
    Button(button, true);
    Button(button, false);
}

// The path is cut into steps by integer division: x=0, dx=100 and steps=3 give 33, 66 and 100, so
// the last move always lands on x+dx. Modifiers are pressed before the button and released after
// it, in the same order.
void XTestDriver::Drag(std::int32_t x, std::int32_t y, std::int32_t dx, std::int32_t dy,
                       const std::vector<std::string>& modifiers, std::int32_t steps,
                       std::int32_t button) {
    MoveTo(x, y);
    for (const std::string& key : modifiers) Key(key, true);
    Button(button, true);
    for (std::int32_t i = 1; i <= steps; ++i) {
        MoveTo(x + dx * i / steps, y + dy * i / steps);
        // The player follows the cursor once a frame.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Button(button, false);
    for (const std::string& key : modifiers) Key(key, false);
}

void XTestDriver::MoveWindow(unsigned long window, std::int32_t x, std::int32_t y) {
    XMoveWindow(display, window, x, y);
    Settle();
}

void XTestDriver::Minimise(unsigned long window) {
    XIconifyWindow(display, window, DefaultScreen(display));
    Settle();
}

void XTestDriver::Unmap(unsigned long window) {
    XUnmapWindow(display, window);
    Settle();
}

// The same WM_PROTOCOLS/WM_DELETE_WINDOW message a window manager sends when the user closes a
// window.
void XTestDriver::AskToClose(unsigned long window) {
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    message.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &message);
    Settle();
}

void XTestDriver::DestroyWindow(unsigned long window) {
    XDestroyWindow(display, window);
    Settle();
}

// Both names are empty when the window has no WM_CLASS; each present string is copied before it is
// freed.
std::pair<std::string, std::string> XTestDriver::WindowClass(unsigned long window) {
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint) == 0) return {};
    std::pair<std::string, std::string> names{hint.res_name != nullptr ? hint.res_name : "",
                                              hint.res_class != nullptr ? hint.res_class : ""};
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    return names;
}

namespace {

// The words of a window's property of the given type and format, empty when it has none.
std::vector<unsigned char> PropertyBytes(Display* display, Window window, const char* name,
                                         Atom type, int format) {
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned char> bytes;
    // Reads at most 1024 items, and a property of another type or format gives an empty result
    // rather than misread bytes.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, type,
                           &actualType, &actualFormat, &count, &after, &data) == Success &&
        data != nullptr && actualType == type && actualFormat == format) {
        // Xlib hands 32-bit items over as longs.
        const std::size_t itemSize = format == 32 ? sizeof(long) : 1;
        bytes.assign(data, data + count * itemSize);
    }
    if (data != nullptr) XFree(data);
    return bytes;
}

}  // namespace

// Exactly one 32-bit item is needed, which Xlib returns in one long; any other size means no pid.
std::optional<long> XTestDriver::WindowProcess(unsigned long window) {
    const std::vector<unsigned char> bytes =
        PropertyBytes(display, window, "_NET_WM_PID", XA_CARDINAL, 32);
    if (bytes.size() != sizeof(long)) return std::nullopt;
    long pid = 0;
    std::memcpy(&pid, bytes.data(), sizeof pid);
    return pid;
}

// Only _NET_WM_NAME in UTF-8 is read; a window with just WM_NAME gives an empty title.
std::string XTestDriver::WindowTitle(unsigned long window) {
    const std::vector<unsigned char> bytes = PropertyBytes(
        display, window, "_NET_WM_NAME", XInternAtom(display, "UTF8_STRING", False), 8);
    return std::string(bytes.begin(), bytes.end());
}

// False when the window has no WM_PROTOCOLS at all.
bool XTestDriver::TakesCloseRequests(unsigned long window) {
    Atom* protocols = nullptr;
    int count = 0;
    if (XGetWMProtocols(display, window, &protocols, &count) == 0) return false;
    const Atom close = XInternAtom(display, "WM_DELETE_WINDOW", False);
    const bool takes = std::find(protocols, protocols + count, close) != protocols + count;
    XFree(protocols);
    return takes;
}

// Under a window manager the window is restored by a _NET_ACTIVE_WINDOW request sent to the root
// with the substructure masks, as EWMH asks; without one it is simply mapped and raised.
void XTestDriver::Restore(unsigned long window) {
    if (windowManager > 0) {
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.window = window;
        message.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        message.xclient.format = 32;
        message.xclient.data.l[0] = 2;  // a pager's request
        message.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, DefaultRootWindow(display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &message);
    } else {
        XMapRaised(display, window);
    }
    Settle();
}

// Visits in pre-order, each window before its children and the children bottom of the stack first;
// a window that vanishes mid-walk is still visited, and only its children are skipped.
void XTestDriver::Walk(unsigned long window, const std::function<void(unsigned long)>& visit) {
    visit(window);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return;
    const std::vector<Window> list(children, children + count);
    if (children != nullptr) XFree(children);
    for (const Window child : list) Walk(child, visit);
}

namespace {

// The window's attributes and its place on the screen, when it is viewable.
std::optional<ShownWindow> Shown(Display* display, Window window, XWindowAttributes& attributes) {
    if (XGetWindowAttributes(display, window, &attributes) == 0 ||
        attributes.map_state != IsViewable) {
        return std::nullopt;
    }
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return ShownWindow{window, x, y, attributes.width, attributes.height};
}

// Visits the viewable children of the root window, the top of the stack last.
void VisitShownTopLevels(
    Display* display,
    const std::function<void(const ShownWindow&, const XWindowAttributes&)>& visit) {
    // Only the root's direct children are checked; a managed window whose frame is reparented is
    // seen through the frame.
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
        return;
    }
    const std::vector<Window> list(children, children + count);
    if (children != nullptr) XFree(children);
    for (const Window window : list) {
        XWindowAttributes attributes{};
        if (const std::optional<ShownWindow> shown = Shown(display, window, attributes)) {
            visit(*shown, attributes);
        }
    }
}

}  // namespace

// The name alone also matches the player's other windows, so the depth of 32 is what picks the
// window with the alpha visual; the first match in walk order wins.
std::optional<ShownWindow> XTestDriver::GizmoWindow() {
    std::optional<ShownWindow> found;
    Walk(DefaultRootWindow(display), [&](unsigned long window) {
        XWindowAttributes attributes{};
        if (found || WindowName(display, window) != "Orbelle") return;
        const std::optional<ShownWindow> shown = Shown(display, window, attributes);
        if (shown && attributes.depth == 32) found = shown;
    });
    return found;
}

// A window of the same name is the sheet only at a depth other than 32 and at exactly the size
// asked for.
std::optional<ShownWindow> XTestDriver::SheetWindow(std::int32_t width, std::int32_t height) {
    std::optional<ShownWindow> found;
    Walk(DefaultRootWindow(display), [&](unsigned long window) {
        XWindowAttributes attributes{};
        if (found || WindowName(display, window) != "Orbelle") return;
        const std::optional<ShownWindow> shown = Shown(display, window, attributes);
        if (shown && attributes.depth != 32 && shown->width == width && shown->height == height) {
            found = shown;
        }
    });
    return found;
}

// A first window of that name that is not viewable leaves found empty, so a later one of the same
// name can still be returned.
std::optional<ShownWindow> XTestDriver::NamedWindow(const std::string& name) {
    std::optional<ShownWindow> found;
    Walk(DefaultRootWindow(display), [&](unsigned long window) {
        XWindowAttributes attributes{};
        if (!found && WindowName(display, window) == name) {
            found = Shown(display, window, attributes);
        }
    });
    return found;
}

// A menu is taken to be an unmanaged top-level window not at depth 32 and larger than 8 by 8,
// which leaves out tiny helper windows; the lowest one in the stack is returned.
std::optional<ShownWindow> XTestDriver::MenuWindow() {
    std::optional<ShownWindow> found;
    VisitShownTopLevels(display, [&](const ShownWindow& shown, const XWindowAttributes& a) {
        if (!found && a.override_redirect && a.depth != 32 && shown.width > 8 && shown.height > 8) {
            found = shown;
        }
    });
    return found;
}

// Besides a top-level menu, any viewable unmanaged window named "Orbelle" below the root, at any
// depth of the tree, also counts as an open menu.
bool XTestDriver::IsMenuClosed() {
    bool isOpen = MenuWindow().has_value();
    Walk(DefaultRootWindow(display), [&](unsigned long window) {
        XWindowAttributes attributes{};
        if (isOpen || WindowName(display, window) != "Orbelle") return;
        isOpen = Shown(display, window, attributes).has_value() && attributes.override_redirect &&
                 attributes.depth != 32;
    });
    return !isOpen;
}

bool XTestDriver::IsOnScreen(unsigned long window) {
    XWindowAttributes attributes{};
    return Shown(display, window, attributes).has_value();
}

// The same size limit of more than 8 by 8 keeps tiny helper windows out of the list.
std::vector<ShownWindow> XTestDriver::WindowsBesides(unsigned long window) {
    std::vector<ShownWindow> found;
    VisitShownTopLevels(display, [&](const ShownWindow& shown, const XWindowAttributes&) {
        if (shown.id != window && shown.width > 8 && shown.height > 8) found.push_back(shown);
    });
    return found;
}

// The sync makes the focus change take effect before the key is faked, so the Escape goes to that
// window.
void XTestDriver::EscapeIn(unsigned long window) {
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    TapKey("Escape");
}

// One line per viewable top-level window, such as 42 "Orbelle" 200x100+10+20, marked unmanaged
// when override-redirect, then the focus window's id.
std::string XTestDriver::DescribeScreen() {
    std::string text;
    VisitShownTopLevels(display, [&](const ShownWindow& shown, const XWindowAttributes& a) {
        text += std::to_string(shown.id) + " \"" + WindowName(display, shown.id) + "\" " +
                std::to_string(shown.width) + "x" + std::to_string(shown.height) + "+" +
                std::to_string(shown.x) + "+" + std::to_string(shown.y) +
                (a.override_redirect ? " unmanaged\n" : "\n");
    });
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return text + "focus " + std::to_string(focus) + "\n";
}

// True when the focus is the window itself or any window inside it.
bool XTestDriver::HasFocus(unsigned long window) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    bool inside = false;
    Walk(window, [&](unsigned long w) { inside = inside || w == focus; });
    return inside;
}

// Each window is first raised to its ancestor among the root's children, so under a reparenting
// window manager the frames are compared; an unknown window gives false.
bool XTestDriver::IsAbove(unsigned long upper, unsigned long lower) {
    // The child of the root window that holds a window.
    const auto topLevelOf = [&](Window window) {
        while (true) {
            Window root = 0;
            Window parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
                return Window{0};
            if (children != nullptr) XFree(children);
            if (parent == root || parent == 0) return window;
            window = parent;
        }
    };
    const Window upperTop = topLevelOf(upper);
    const Window lowerTop = topLevelOf(lower);
    if (upperTop == 0 || lowerTop == 0) return false;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
        return false;
    }
    // The root's children come bottom first.
    const std::vector<Window> stack(children, children + count);
    if (children != nullptr) XFree(children);
    const auto upperAt = std::find(stack.begin(), stack.end(), upperTop);
    const auto lowerAt = std::find(stack.begin(), stack.end(), lowerTop);
    return upperAt != stack.end() && lowerAt != stack.end() && upperAt > lowerAt;
}

// No pause comes before the first character, which is told apart by its address; a character
// without a case here is taken as its own keysym name, so 'a' taps "a" and '3' taps "3".
void XTestDriver::TypeText(const std::string& text, std::chrono::milliseconds gap) {
    for (const char c : text) {
        if (gap.count() > 0 && &c != text.data()) std::this_thread::sleep_for(gap);
        switch (c) {
            case '/':
                TapKey("slash");
                break;
            case '.':
                TapKey("period");
                break;
            case '-':
                TapKey("minus");
                break;
            case '_':
                Key("Shift_L", true);
                TapKey("underscore");
                Key("Shift_L", false);
                break;
            case '~':
                Key("Shift_L", true);
                TapKey("asciitilde");
                Key("Shift_L", false);
                break;
            default:
                TapKey(std::string(1, c));
                break;
        }
    }
}

// Errors from XGetImage arrive on their own, so the XSync brings any in before the count is
// compared; an error, a window not shown or a failed read all give an empty vector. Pixels come
// row by row from the top.
std::vector<std::uint32_t> XTestDriver::Pixels(unsigned long window) {
    XWindowAttributes attributes{};
    if (!Shown(display, window, attributes)) return {};
    const int errorsBefore = gDriverErrors;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    XSync(display, False);
    std::vector<std::uint32_t> pixels;
    if (image != nullptr && gDriverErrors == errorsBefore) {
        pixels.reserve(static_cast<std::size_t>(attributes.width) *
                       static_cast<std::size_t>(attributes.height));
        for (int y = 0; y < attributes.height; ++y) {
            for (int x = 0; x < attributes.width; ++x) {
                pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)));
            }
        }
    }
    if (image != nullptr) XDestroyImage(image);
    return pixels;
}

std::int32_t XTestDriver::ScreenWidth() const {
    return DisplayWidth(display, DefaultScreen(display));
}

std::int32_t XTestDriver::ScreenHeight() const {
    return DisplayHeight(display, DefaultScreen(display));
}

// openbox is found on PATH and its output is discarded; fork failure gives false at once.
bool XTestDriver::StartWindowManager() {
    windowManager = fork();
    if (windowManager == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            close(null);
        }
        execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
        _exit(127);
    }
    if (windowManager < 0) return false;
    // A window manager announces itself on the root window.
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    // Ready once the root's _NET_SUPPORTING_WM_CHECK holds one window; while waitpid reports the
    // child gone the check stays false until the ten seconds run out, and then the manager is
    // stopped.
    const bool managed = WaitUntil(
        [&] {
            int status = 0;
            if (waitpid(windowManager, &status, WNOHANG) != 0) return false;
            Atom type = None;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            const bool found =
                XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                   XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
                items == 1;
            if (data != nullptr) XFree(data);
            return found;
        },
        std::chrono::seconds(10));
    if (!managed) StopWindowManager();
    return managed;
}

// SIGTERM, then a wait for the child, and -1 marks it gone, so Restore maps windows itself again
// and a second call does nothing.
void XTestDriver::StopWindowManager() {
    if (windowManager <= 0) return;
    kill(windowManager, SIGTERM);
    waitpid(windowManager, nullptr, 0);
    windowManager = -1;
    // The root window's announcement goes with the window manager's window; wait for it so
    // the next test starts on a bare display.
    if (display != nullptr) XSync(display, False);
}

// The condition is checked before the deadline, so it runs at least once even with a zero timeout;
// polls are 20 ms apart, and the last one may fall up to 20 ms past the deadline.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        if (condition()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
