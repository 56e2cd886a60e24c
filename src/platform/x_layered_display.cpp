#include "platform/x_layered_display.h"

#include "platform/cursor_file.h"
#include "platform/input_state.h"
#include "platform/window_events.h"
#include "platform/x_input_focus.h"

#include <X11/Xatom.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <deque>
#include <thread>

namespace {

// Virtual key codes of the keys the player reads, from X key symbols: digits and letters as
// their upper-case ASCII codes, the keypad digits from 0x60, and the few named keys.
std::int32_t VirtualKeyOf(KeySym sym) {
    if (sym >= XK_0 && sym <= XK_9) return static_cast<std::int32_t>(0x30 + (sym - XK_0));
    if (sym >= XK_a && sym <= XK_z) return static_cast<std::int32_t>(0x41 + (sym - XK_a));
    if (sym >= XK_A && sym <= XK_Z) return static_cast<std::int32_t>(0x41 + (sym - XK_A));
    if (sym >= XK_KP_0 && sym <= XK_KP_9) return static_cast<std::int32_t>(0x60 + (sym - XK_KP_0));
    switch (sym) {
        case XK_Return:
        case XK_KP_Enter:
            return 0x0D;
        case XK_Escape:
            return 0x1B;
        case XK_space:
            return 0x20;
        case XK_Shift_L:
        case XK_Shift_R:
            return 0x10;
        case XK_Control_L:
        case XK_Control_R:
            return 0x11;
        case XK_Alt_L:
        case XK_Alt_R:
            return 0x12;
        default:
            return -1;
    }
}

// The virtual key of a key event. With NumLock on, the keypad's digits are the keys' second
// symbols.
std::int32_t VirtualKeyOfEvent(const XKeyEvent& key) {
    XKeyEvent copy = key;
    KeySym sym = XLookupKeysym(&copy, 0);
    const KeySym second = XLookupKeysym(&copy, 1);
    if ((key.state & Mod2Mask) != 0 && second >= XK_KP_0 && second <= XK_KP_9) sym = second;
    return VirtualKeyOf(sym);
}

// The right mouse button's virtual key code.
constexpr std::int32_t VirtualKeyRightButton = 0x02;

// Pointer buttons 1 and 2 and their state masks. The middle button works as the left one
// with Alt held: a window manager that takes Alt with the left button for itself (most move
// the window) leaves the perspective drag on it.
bool IsLeftLikeButton(unsigned button) { return button == Button1 || button == Button2; }
unsigned ButtonMaskOf(unsigned button) { return button == Button2 ? Button2Mask : Button1Mask; }

// X errors (a read-back of a window half off the screen, a display going away) would end
// the process through Xlib's default handler; they are counted instead, and the calls that
// can meet one check the count.
int gXErrorCount = 0;

int CountXError(Display*, XErrorEvent*) {
    ++gXErrorCount;
    return 0;
}

// While one stands, the errors of the requests made since it was made are counted, whatever
// handler is in place: a library that opened its own connection (the dialogs') may have put
// in one that prints every error, and a refused read-back is an answer here, not a fault.
// Errors of earlier requests, met while waiting for a reply, still go to that handler.
XErrorHandler gHandlerOutsideCount = nullptr;
Display* gCountedDisplay = nullptr;
unsigned long gFirstCountedRequest = 0;

int CountOwnXError(Display* display, XErrorEvent* error) {
    if (display == gCountedDisplay && error->serial >= gFirstCountedRequest) {
        return CountXError(display, error);
    }
    return gHandlerOutsideCount != nullptr ? gHandlerOutsideCount(display, error) : 0;
}

// Another client may destroy the window (a window tool closing it by its id). The requests the
// player made on it before it read the news meet the server after the window is gone: their
// errors name the window, and are no fault of the player. Any other error goes on to the
// handler in place before (a dialog library's may print it).
unsigned long gOwnWindow = 0;
XErrorHandler gHandlerBeyondOwnWindow = nullptr;

int PassOnAllButOwnWindowGone(Display* display, XErrorEvent* error) {
    if (gOwnWindow != 0 && error->resourceid == gOwnWindow &&
        (error->error_code == BadWindow || error->error_code == BadDrawable)) {
        return 0;
    }
    return gHandlerBeyondOwnWindow != nullptr ? gHandlerBeyondOwnWindow(display, error) : 0;
}

// Puts the filter in front of whatever handler stands now: a library that opens its own
// connection later (the dialogs') installs one of its own over it.
void KeepOwnWindowFilter() {
    const XErrorHandler before = XSetErrorHandler(PassOnAllButOwnWindowGone);
    if (before != PassOnAllButOwnWindowGone) gHandlerBeyondOwnWindow = before;
}

struct XErrorCounter {
    explicit XErrorCounter(Display* display) {
        gCountedDisplay = display;
        gFirstCountedRequest = NextRequest(display);
        gHandlerOutsideCount = XSetErrorHandler(CountOwnXError);
    }
    ~XErrorCounter() {
        XSetErrorHandler(gHandlerOutsideCount);
        gHandlerOutsideCount = nullptr;
        gCountedDisplay = nullptr;
    }
    XErrorCounter(const XErrorCounter&) = delete;
    XErrorCounter& operator=(const XErrorCounter&) = delete;
};

// The motif hint that asks the window manager for no decorations: flags (decorations
// given), functions, decorations (none), input mode, status.
constexpr long MotifHintsDecorations = 2;

// What the desktop knows the window by, as a well-behaved top-level window tells it: its
// title (WM_NAME, and _NET_WM_NAME in UTF-8), its class (WM_CLASS "orbelle", "Orbelle"), the
// machine and process it belongs to (WM_CLIENT_MACHINE, _NET_WM_PID), that it takes the
// keyboard focus when the window manager gives it, and that it answers a close request
// (WM_DELETE_WINDOW) itself: a window manager closes a window that does not say so by
// cutting its client's connection, which ends the process with an error.
void SetDesktopProperties(Display* display, Window window) {
    char title[] = "Orbelle";
    char* titles[] = {title};
    XTextProperty name{};
    const bool hasName = XStringListToTextProperty(titles, 1, &name) != 0;
    XWMHints* wmHints = XAllocWMHints();
    if (wmHints != nullptr) {
        wmHints->flags = InputHint;
        wmHints->input = True;
    }
    XClassHint* classHint = XAllocClassHint();
    char resourceName[] = "orbelle";
    char resourceClass[] = "Orbelle";
    if (classHint != nullptr) {
        classHint->res_name = resourceName;
        classHint->res_class = resourceClass;
    }
    // Sets WM_NAME, WM_ICON_NAME, WM_HINTS, WM_CLASS and WM_CLIENT_MACHINE.
    XSetWMProperties(display, window, hasName ? &name : nullptr, hasName ? &name : nullptr, nullptr,
                     0, nullptr, wmHints, classHint);
    if (hasName) XFree(name.value);
    if (wmHints != nullptr) XFree(wmHints);
    if (classHint != nullptr) XFree(classHint);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title),
                    static_cast<int>(sizeof(title) - 1));
    const long pid = static_cast<long>(getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    Atom protocols[] = {XInternAtom(display, "WM_DELETE_WINDOW", False)};
    XSetWMProtocols(display, window, protocols, 1);
}

// True for the window manager's request that the window close (WM_DELETE_WINDOW).
bool IsCloseRequest(Display* display, const XClientMessageEvent& message) {
    return message.format == 32 &&
           message.message_type == XInternAtom(display, "WM_PROTOCOLS", False) &&
           static_cast<Atom>(message.data.l[0]) == XInternAtom(display, "WM_DELETE_WINDOW", False);
}

}  // namespace

struct XLayeredDisplay::State {
    Display* display = nullptr;
    int screen = 0;
    Visual* visual = nullptr;
    std::int32_t depth = 0;
    Colormap colormap = 0;
    Window window = 0;  // 0 once another client destroyed it
    Window destroyedWindow = 0;
    GC gc = nullptr;
    Cursor cursor = None;  // the window's pointer shape, None until one is set
    std::vector<std::uint32_t> store;
    std::int32_t storeWidth = 0;
    std::int32_t storeHeight = 0;
    ScreenRect rect;
    bool isShown = false;
    bool hasFrame = false;
    bool isDialogOpen = false;
    bool isActivationDue = false;  // a window shown late is made active once it is mapped
    std::vector<MonitorInfo> monitors;
    // The window's message queue: events read from the server and noted in the input state,
    // waiting to be delivered by ProcessEvents.
    std::deque<XEvent> queue;
    bool isLeftHeld = false;  // as the events read so far tell
    unsigned heldButton = 0;  // the button that holds it: 1, or 2 for the middle one

    // Tells the input state what an event read from the server says of keys and buttons.
    void NoteInput(const XEvent& event) {
        switch (event.type) {
            case ButtonPress:
            case ButtonRelease: {
                const bool down = event.type == ButtonPress;
                if (IsLeftLikeButton(event.xbutton.button)) {
                    InputStateSetKeyHeld(VirtualKeyLeftButton, down);
                    isLeftHeld = down;
                    heldButton = down ? event.xbutton.button : 0;
                    if (down) InputStatePostLeftButtonDown();
                } else if (event.xbutton.button == Button3) {
                    InputStateSetKeyHeld(VirtualKeyRightButton, down);
                }
                break;
            }
            case KeyPress:
            case KeyRelease: {
                const std::int32_t key = VirtualKeyOfEvent(event.xkey);
                if (key >= 0) InputStateSetKeyHeld(key, event.type == KeyPress);
                break;
            }
            default:
                break;
        }
    }

    ~State() {
        if (display == nullptr) return;
        if (gc != nullptr) XFreeGC(display, gc);
        if (cursor != None) XFreeCursor(display, cursor);
        if (window != 0) XDestroyWindow(display, window);
        if (colormap != 0) XFreeColormap(display, colormap);
        XCloseDisplay(display);
    }
};

std::unique_ptr<XLayeredDisplay> XLayeredDisplay::Open(std::string& whyNot) {
    // Pixel words go to the server as little-endian 32-bit units (below); a big-endian host
    // would need its own image byte order.
    static_assert(std::endian::native == std::endian::little);
    auto s = std::make_unique<State>();
    s->display = XOpenDisplay(nullptr);
    if (s->display == nullptr) {
        whyNot = "no X display can be opened";
        return nullptr;
    }
    XSetErrorHandler(CountXError);
    s->screen = DefaultScreen(s->display);
    XVisualInfo info{};
    if (XMatchVisualInfo(s->display, s->screen, 32, TrueColor, &info) == 0 ||
        info.red_mask != 0xFF0000 || info.green_mask != 0xFF00 || info.blue_mask != 0xFF) {
        whyNot = "the X display has no 32-bit ARGB visual";
        return nullptr;
    }
    s->visual = info.visual;
    s->depth = info.depth;
    const Window root = RootWindow(s->display, s->screen);
    s->colormap = XCreateColormap(s->display, root, s->visual, AllocNone);

    // No background: the server never clears the window, every pixel comes from a frame.
    XSetWindowAttributes attributes{};
    attributes.colormap = s->colormap;
    attributes.border_pixel = 0;
    attributes.background_pixmap = None;
    attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask |
                            ButtonReleaseMask | KeyPressMask | KeyReleaseMask;
    s->window = XCreateWindow(s->display, root, 0, 0, 1, 1, 0, 32, InputOutput, s->visual,
                              CWColormap | CWBorderPixel | CWBackPixmap | CWEventMask, &attributes);
    s->rect = {0, 0, 1, 1};
    const long hints[5] = {MotifHintsDecorations, 0, 0, 0, 0};
    const Atom motif = XInternAtom(s->display, "_MOTIF_WM_HINTS", False);
    XChangeProperty(s->display, s->window, motif, motif, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(hints), 5);
    SetDesktopProperties(s->display, s->window);
    s->gc = XCreateGC(s->display, s->window, 0, nullptr);
    gOwnWindow = s->window;
    KeepOwnWindowFilter();

    // One monitor per screen: its whole area, and the work area the window manager
    // publishes (the first desktop's), kept inside the screen.
    MonitorInfo monitor;
    monitor.area = {0, 0, DisplayWidth(s->display, s->screen),
                    DisplayHeight(s->display, s->screen)};
    monitor.workArea = monitor.area;
    monitor.isPrimary = true;
    const Atom workAreaAtom = XInternAtom(s->display, "_NET_WORKAREA", True);
    if (workAreaAtom != None) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(s->display, root, workAreaAtom, 0, 4, False, XA_CARDINAL, &type,
                               &format, &count, &after, &data) == Success &&
            data != nullptr) {
            if (format == 32 && count >= 4) {
                const long* v = reinterpret_cast<const long*>(data);
                const ScreenRect& a = monitor.area;
                ScreenRect w{static_cast<std::int32_t>(v[0]), static_cast<std::int32_t>(v[1]),
                             static_cast<std::int32_t>(v[0] + v[2]),
                             static_cast<std::int32_t>(v[1] + v[3])};
                w = {std::max(w.left, a.left), std::max(w.top, a.top), std::min(w.right, a.right),
                     std::min(w.bottom, a.bottom)};
                if (w.left < w.right && w.top < w.bottom) monitor.workArea = w;
            }
            XFree(data);
        }
    }
    s->monitors.push_back(monitor);
    XFlush(s->display);
    return std::unique_ptr<XLayeredDisplay>(new XLayeredDisplay(std::move(s)));
}

XLayeredDisplay::XLayeredDisplay(std::unique_ptr<State> s) : state(std::move(s)) {
    SetPendingInputReader(this);
}

XLayeredDisplay::~XLayeredDisplay() {
    SetPendingInputReader(nullptr);
    InputStateClear();
    gOwnWindow = 0;
}

std::span<std::uint32_t> XLayeredDisplay::FrameStore(std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return {};
    if (width != state->storeWidth || height != state->storeHeight) {
        state->store.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
        state->storeWidth = width;
        state->storeHeight = height;
        state->hasFrame = false;
    }
    return state->store;
}

void XLayeredDisplay::Repaint(std::int32_t x, std::int32_t y, std::int32_t width,
                              std::int32_t height) {
    State& s = *state;
    if (!s.hasFrame || s.window == 0) return;
    x = std::max(x, 0);
    y = std::max(y, 0);
    width = std::min(width, s.storeWidth - x);
    height = std::min(height, s.storeHeight - y);
    if (width <= 0 || height <= 0) return;
    // The image borrows the store's words; it is taken apart by hand so that Xlib does not
    // free memory it does not own.
    XImage image{};
    image.width = s.storeWidth;
    image.height = s.storeHeight;
    image.format = ZPixmap;
    image.data = reinterpret_cast<char*>(s.store.data());
    image.byte_order = LSBFirst;
    image.bitmap_unit = 32;
    image.bitmap_bit_order = LSBFirst;
    image.bitmap_pad = 32;
    image.depth = 32;
    image.bytes_per_line = s.storeWidth * 4;
    image.bits_per_pixel = 32;
    image.red_mask = 0xFF0000;
    image.green_mask = 0xFF00;
    image.blue_mask = 0xFF;
    if (XInitImage(&image) == 0) return;
    XPutImage(s.display, s.window, s.gc, &image, x, y, x, y, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
}

bool XLayeredDisplay::UpdateLayeredWindow(std::int32_t left, std::int32_t top) {
    State& s = *state;
    if (s.storeWidth <= 0 || s.window == 0) return false;
    const ScreenRect target{left, top, left + s.storeWidth, top + s.storeHeight};
    if (target.left != s.rect.left || target.top != s.rect.top || target.right != s.rect.right ||
        target.bottom != s.rect.bottom) {
        XMoveResizeWindow(s.display, s.window, left, top, static_cast<unsigned>(s.storeWidth),
                          static_cast<unsigned>(s.storeHeight));
        s.rect = target;
    }
    s.hasFrame = true;
    Repaint(0, 0, s.storeWidth, s.storeHeight);
    XFlush(s.display);
    return true;
}

void XLayeredDisplay::MoveWindow(const ScreenRect& rect) {
    State& s = *state;
    const std::int32_t width = std::max(rect.right - rect.left, 1);
    const std::int32_t height = std::max(rect.bottom - rect.top, 1);
    if (s.window == 0) return;
    XMoveResizeWindow(s.display, s.window, rect.left, rect.top, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
    s.rect = {rect.left, rect.top, rect.left + width, rect.top + height};
    XFlush(s.display);
}

void XLayeredDisplay::FollowServerPlace() {
    State& s = *state;
    // The server is asked where the window stands now rather than the event read: a window
    // manager that reparents the window into a frame of its own tells of the frame's moves in
    // coordinates of the root, of the window's own in coordinates of the frame, and an event
    // may tell of a place the window has left since. Whatever was asked for last, the last
    // event's answer is where the window stands.
    if (s.window == 0) return;
    int x = 0;
    int y = 0;
    Window child = 0;
    const XErrorCounter counter(s.display);
    const int errorsBefore = gXErrorCount;
    if (XTranslateCoordinates(s.display, s.window, RootWindow(s.display, s.screen), 0, 0, &x, &y,
                              &child) == False ||
        gXErrorCount != errorsBefore) {
        return;
    }
    // The size stays the frame store's: only the player sizes its window.
    s.rect = {x, y, x + (s.rect.right - s.rect.left), y + (s.rect.bottom - s.rect.top)};
}

void XLayeredDisplay::ShowWindow(bool shown) {
    State& s = *state;
    if (shown == s.isShown || s.window == 0) return;
    s.isShown = shown;
    if (!shown) {
        s.isActivationDue = false;
        XUnmapWindow(s.display, s.window);
        XFlush(s.display);
        return;
    }
    // Mapped again under an open dialog, the window keeps its place in the stack below it.
    if (s.isDialogOpen) {
        XMapWindow(s.display, s.window);
    } else {
        XMapRaised(s.display, s.window);
    }
    // A window manager may place the window on mapping; the player places it itself.
    XMoveWindow(s.display, s.window, s.rect.left, s.rect.top);
    XFlush(s.display);
    // The server's news go through the window's queue, where the mapping is looked for.
    const auto isMapped = [&s] {
        for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
            if (it->type == MapNotify && it->xmap.window == s.window) {
                s.queue.erase(it);
                return true;
            }
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (true) {
        ReadPendingInput();
        if (isMapped()) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            // A slow server maps it later: the repaint comes with its exposure, the focus
            // with its mapping (ProcessEvents).
            s.isActivationDue = !s.isDialogOpen;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Repaint(0, 0, s.storeWidth, s.storeHeight);
    // A window shown is the active one, as the player was designed around, unless a dialog
    // has the user.
    if (!s.isDialogOpen) Activate();
}

void XLayeredDisplay::SetDialogOpen(bool open) {
    // A dialog comes on the screen through a connection of its own, which the server may
    // serve before this one: whatever was asked for the window before (a raise, the focus) is
    // carried out first, so the dialog lands over it with the keys.
    if (open && !state->isDialogOpen) XSync(state->display, False);
    state->isDialogOpen = open;
}

bool XLayeredDisplay::IsWindowShown() const { return state->isShown; }

ScreenRect XLayeredDisplay::WindowRect() const { return state->rect; }

std::span<const MonitorInfo> XLayeredDisplay::Monitors() const { return state->monitors; }

void XLayeredDisplay::SetWindowCursor(const CursorImage* image) {
    State& s = *state;
    Cursor cursor = None;
    if (image != nullptr && image->width > 0 && image->height > 0 &&
        image->pixels.size() ==
            static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height)) {
        if (XcursorImage* shape = XcursorImageCreate(image->width, image->height)) {
            shape->xhot = static_cast<XcursorDim>(image->hotspotX);
            shape->yhot = static_cast<XcursorDim>(image->hotspotY);
            std::copy(image->pixels.begin(), image->pixels.end(), shape->pixels);
            cursor = XcursorImageLoadCursor(s.display, shape);
            XcursorImageDestroy(shape);
        }
    }
    // The plain arrow when there is no image, or the server could not make it a shape.
    if (cursor == None) cursor = XCreateFontCursor(s.display, XC_left_ptr);
    if (s.window == 0) {
        XFreeCursor(s.display, cursor);
        return;
    }
    XDefineCursor(s.display, s.window, cursor);
    if (s.cursor != None) XFreeCursor(s.display, s.cursor);
    s.cursor = cursor;
    XFlush(s.display);
}

ScreenPoint XLayeredDisplay::CursorScreenPos() {
    State& s = *state;
    Window rootReturn = 0;
    Window childReturn = 0;
    int rootX = 0;
    int rootY = 0;
    int winX = 0;
    int winY = 0;
    unsigned int mask = 0;
    if (XQueryPointer(s.display, RootWindow(s.display, s.screen), &rootReturn, &childReturn, &rootX,
                      &rootY, &winX, &winY, &mask) == False) {
        return {};
    }
    return {rootX, rootY};
}

void XLayeredDisplay::ReadPendingInput() {
    State& s = *state;
    // While the left button is held, the pointer's own state is asked first: a window that is
    // hidden under a press (a manipulation moves its corner) loses the pointer, and the
    // button's release then goes to another window. The answer comes after every event the
    // server sent before it, so once those are read a button found up with no release among
    // them was released elsewhere, and the window gets the release it missed.
    bool isButtonUp = false;
    ScreenPoint pointer;
    if (s.isLeftHeld) {
        Window root = 0;
        Window child = 0;
        int windowX = 0;
        int windowY = 0;
        unsigned int mask = 0;
        if (XQueryPointer(s.display, RootWindow(s.display, s.screen), &root, &child, &pointer.x,
                          &pointer.y, &windowX, &windowY, &mask) != False) {
            isButtonUp = (mask & ButtonMaskOf(s.heldButton)) == 0;
        }
    }
    // Reads what the server has sent without waiting for more.
    KeepOwnWindowFilter();
    while (XEventsQueued(s.display, QueuedAfterReading) > 0) {
        XEvent event{};
        XNextEvent(s.display, &event);
        // From the news that the window is gone on, nothing is asked of it, not even its
        // destruction.
        if (event.type == DestroyNotify && s.window != 0 &&
            event.xdestroywindow.window == s.window) {
            s.destroyedWindow = s.window;
            s.window = 0;
            s.isShown = false;
            s.isActivationDue = false;
        }
        s.NoteInput(event);
        s.queue.push_back(event);
    }
    if (isButtonUp && s.isLeftHeld) {
        XEvent release{};
        release.xbutton.type = ButtonRelease;
        release.xbutton.display = s.display;
        release.xbutton.window = s.window;
        release.xbutton.root = RootWindow(s.display, s.screen);
        release.xbutton.button = s.heldButton;
        release.xbutton.x_root = pointer.x;
        release.xbutton.y_root = pointer.y;
        release.xbutton.same_screen = True;
        s.NoteInput(release);
        s.queue.push_back(release);
    }
}

void XLayeredDisplay::ProcessEvents() {
    State& s = *state;
    ReadPendingInput();
    // A handler may run a dialog whose loop processes events again: each event leaves the
    // queue before it is delivered, so none is delivered twice.
    while (!s.queue.empty()) {
        const XEvent event = s.queue.front();
        s.queue.pop_front();
        switch (event.type) {
            case Expose:
                Repaint(event.xexpose.x, event.xexpose.y, event.xexpose.width,
                        event.xexpose.height);
                break;
            case ConfigureNotify:
            case ReparentNotify:
                if (event.xany.window == s.window) FollowServerPlace();
                break;
            case MapNotify:
                // Should a dialog have opened since the window was shown, the window stays
                // below it (Activate does nothing then): the dialog's closing makes the
                // window the active one.
                if (s.isActivationDue && s.isShown && event.xmap.window == s.window) {
                    s.isActivationDue = false;
                    Activate();
                }
                break;
            case ButtonPress:
            case ButtonRelease: {
                const bool down = event.type == ButtonPress;
                const ScreenPoint at{event.xbutton.x_root, event.xbutton.y_root};
                // A click makes the window the active one, with or without a window manager,
                // unless a dialog is open: the dialog keeps the keys.
                if (down && s.isShown && !s.isDialogOpen) {
                    XGiveFocusIfViewable(s.display, s.window, event.xbutton.time);
                }
                if (IsLeftLikeButton(event.xbutton.button)) {
                    if (down) InputStateTakeLeftButtonDown();
                    WindowEventSink* sink = CurrentWindowEventSink();
                    if (sink != nullptr && down) {
                        const unsigned held = event.xbutton.state;
                        const bool isAlt =
                            (held & Mod1Mask) != 0 || event.xbutton.button == Button2;
                        const std::int32_t modifiers =
                            ((held & ControlMask) != 0 ? WindowModifierControl : 0) |
                            ((held & ShiftMask) != 0 ? WindowModifierShift : 0) |
                            (isAlt ? WindowModifierAlt : 0);
                        sink->OnLeftButtonDown(at, modifiers);
                    } else if (sink != nullptr) {
                        sink->OnLeftButtonUp();
                    }
                } else if (event.xbutton.button == Button3 && !down) {
                    if (WindowEventSink* sink = CurrentWindowEventSink()) sink->OnContextMenu(at);
                }
                break;
            }
            case KeyPress: {
                const std::int32_t key = VirtualKeyOfEvent(event.xkey);
                WindowEventSink* sink = CurrentWindowEventSink();
                if (key >= 0 && sink != nullptr) sink->OnKeyDown(key);
                break;
            }
            case ClientMessage:
                if (s.window != 0 && event.xclient.window == s.window &&
                    IsCloseRequest(s.display, event.xclient)) {
                    if (WindowEventSink* sink = CurrentWindowEventSink()) sink->OnCloseRequest();
                }
                break;
            case DestroyNotify:
                if (s.destroyedWindow != 0 && event.xdestroywindow.window == s.destroyedWindow) {
                    if (WindowEventSink* sink = CurrentWindowEventSink()) sink->OnWindowDestroyed();
                }
                break;
            default:
                break;
        }
    }
    XFlush(s.display);
}

void XLayeredDisplay::Activate() {
    State& s = *state;
    // A window raised over an open dialog would cover its buttons and take its keys.
    if (!s.isShown || s.isDialogOpen || s.window == 0) return;
    XRaiseWindow(s.display, s.window);
    // A window manager that keeps the focus itself is asked for it, as a pager asks; without
    // one the focus is set directly.
    const Atom active = XInternAtom(s.display, "_NET_ACTIVE_WINDOW", False);
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = s.window;
    message.xclient.message_type = active;
    message.xclient.format = 32;
    message.xclient.data.l[0] = 2;  // the request comes from a pager: honoured at once
    message.xclient.data.l[1] = CurrentTime;
    XSendEvent(s.display, RootWindow(s.display, s.screen), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &message);
    // Should the window be hidden later (a move of its corner hides it for a moment), the
    // keys go back to the window under the pointer, as on a display without a manager. A
    // window not viewable (mapped inside a window manager's frame not yet shown) gets the keys
    // from the window manager when it shows it.
    XGiveFocusIfViewable(s.display, s.window, CurrentTime);
    XFlush(s.display);
}

bool XLayeredDisplay::HasInputFocus() {
    State& s = *state;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(s.display, &focus, &revert);
    return s.window != 0 && focus == s.window;
}

std::int32_t XLayeredDisplay::VisualDepth() const { return state->depth; }

std::vector<std::uint32_t> XLayeredDisplay::ReadWindowPixels() {
    State& s = *state;
    if (s.window == 0) return {};
    const XErrorCounter counter(s.display);
    const int errorsBefore = gXErrorCount;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(s.display, s.window, &attributes) == 0 ||
        attributes.map_state != IsViewable) {
        return {};
    }
    const std::int32_t width = attributes.width;
    const std::int32_t height = attributes.height;
    XImage* image = XGetImage(s.display, s.window, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    XSync(s.display, False);
    if (image == nullptr || gXErrorCount != errorsBefore) {
        if (image != nullptr) XDestroyImage(image);
        return {};
    }
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) *
                                      static_cast<std::size_t>(height));
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(x)] =
                static_cast<std::uint32_t>(XGetPixel(image, x, y));
        }
    }
    XDestroyImage(image);
    return pixels;
}

void XLayeredDisplay::Sync() { XSync(state->display, False); }

unsigned long XLayeredDisplay::WindowIdForTesting() const { return state->window; }

bool XLayeredDisplay::SendKeyForTesting(const std::string& keyName, bool down, bool numLock) {
    State& s = *state;
    const KeySym sym = XStringToKeysym(keyName.c_str());
    if (sym == NoSymbol) return false;
    const KeyCode code = XKeysymToKeycode(s.display, sym);
    if (code == 0 || s.window == 0) return false;
    XEvent event{};
    event.xkey.type = down ? KeyPress : KeyRelease;
    event.xkey.display = s.display;
    event.xkey.window = s.window;
    event.xkey.root = RootWindow(s.display, s.screen);
    event.xkey.keycode = code;
    event.xkey.state = numLock ? Mod2Mask : 0;
    event.xkey.same_screen = True;
    XSendEvent(s.display, s.window, False, down ? KeyPressMask : KeyReleaseMask, &event);
    XSync(s.display, False);
    return true;
}

void XLayeredDisplay::SendButtonForTesting(std::int32_t button, bool down) {
    State& s = *state;
    if (s.window == 0) return;
    XEvent event{};
    event.xbutton.type = down ? ButtonPress : ButtonRelease;
    event.xbutton.display = s.display;
    event.xbutton.window = s.window;
    event.xbutton.root = RootWindow(s.display, s.screen);
    event.xbutton.button = static_cast<unsigned>(button);
    event.xbutton.same_screen = True;
    XSendEvent(s.display, s.window, False, down ? ButtonPressMask : ButtonReleaseMask, &event);
    XSync(s.display, False);
}
