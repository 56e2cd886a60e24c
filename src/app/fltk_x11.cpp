#include "app/fltk_x11.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

namespace {

// A dialog of the player's own: a top-level FLTK window that is not a menu's.
Fl_Window* DialogOf(Window xid) {
    Fl_Window* window = fl_find(xid);
    if (window == nullptr) return nullptr;
    window = window->top_window();
    return window->override() ? nullptr : window;
}

void Focus(Fl_Window* window, Time time) {
    XSetInputFocus(fl_display, fl_xid(window), RevertToPointerRoot, time);
}

// Looks at each X event before FLTK handles it, and leaves it to FLTK.
int HandOverTheKeyboard(void* event, void*) {
    const XEvent& e = *static_cast<const XEvent*>(event);
    switch (e.type) {
        case MapNotify:
            if (Fl_Window* dialog = DialogOf(e.xmap.window)) Focus(dialog, CurrentTime);
            break;
        case ButtonPress:
            if (Fl_Window* dialog = DialogOf(e.xbutton.window)) Focus(dialog, e.xbutton.time);
            break;
        case UnmapNotify: {
            // A dialog closed over another (a window going takes the focus with it) gives the
            // keys back to the one still waiting under it.
            Fl_Window* waiting = Fl::modal();
            if (waiting == nullptr || !waiting->shown() || fl_xid(waiting) == e.xunmap.window) {
                break;
            }
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(fl_display, &focus, &revert);
            if (focus == PointerRoot || focus == None) Focus(waiting, CurrentTime);
            break;
        }
        default:
            break;
    }
    return 0;
}

}  // namespace

void StampFltkGrabsNow() { fl_event_time = CurrentTime; }

void SyncFltkDisplay() {
    if (fl_display != nullptr) XSync(fl_display, False);
}

void GiveFltkDialogsTheKeyboard() {
    static const bool isInstalled = [] {
        Fl::add_system_handler(HandOverTheKeyboard, nullptr);
        return true;
    }();
    (void)isInstalled;
}
