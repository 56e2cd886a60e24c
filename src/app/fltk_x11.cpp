#include "app/fltk_x11.h"

#include "platform/x_input_focus.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <cstddef>
#include <string>

namespace {

// A dialog of the player's own: a top-level FLTK window that is not a menu's.
Fl_Window* DialogOf(Window xid) {
    Fl_Window* window = fl_find(xid);
    if (window == nullptr) return nullptr;
    window = window->top_window();
    return window->override() ? nullptr : window;
}

// The server refuses the focus to a window that is not viewable: one minimised, or mapped
// inside a window manager's frame not yet shown. Such a window gets the keys from the window
// manager when it shows it, or here when its mapping is told.
void Focus(Fl_Window* window, Time time) { XGiveFocusIfViewable(fl_display, fl_xid(window), time); }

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

void MeasureFltkText(const char* text, int font, int size, int& width, int& height) {
    fl_open_display();
    fl_font(font, size);
    height = 0;
    fl_measure(text, width, height, 0);
}

std::string BreakLongFltkWords(const std::string& text, int font, int size, int width) {
    fl_open_display();
    fl_font(font, size);
    const auto fits = [&](const std::string& piece) {
        return fl_width(piece.c_str(), static_cast<int>(piece.size())) <= width;
    };
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find_first_of(" \n", at);
        std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        while (!fits(word)) {
            // The longest head that fits, at least one character; a "/" in it ends the piece.
            std::size_t cut = 1;
            while (cut < word.size() && fits(word.substr(0, cut + 1))) ++cut;
            const std::size_t slash = word.rfind('/', cut - 1);
            if (slash != std::string::npos && slash > 0) cut = slash + 1;
            out += word.substr(0, cut);
            out += '\n';
            word.erase(0, cut);
        }
        out += word;
        if (end == std::string::npos) break;
        out += text[end];
        at = end + 1;
    }
    return out;
}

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

void BringBackFltkModalWindow() {
    Fl_Window* waiting = Fl::modal();
    if (waiting == nullptr || !waiting->shown()) return;
    // FLTK maps a window it has shown already again, raised.
    waiting->show();
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = fl_xid(waiting);
    message.xclient.message_type = XInternAtom(fl_display, "_NET_ACTIVE_WINDOW", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = 2;  // asked for by a pager: honoured at once
    message.xclient.data.l[1] = CurrentTime;
    XSendEvent(fl_display, RootWindow(fl_display, fl_screen), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &message);
    Focus(waiting, CurrentTime);
    XFlush(fl_display);
}
