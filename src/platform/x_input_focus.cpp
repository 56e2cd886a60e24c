#include "platform/x_input_focus.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>

namespace {

// The focus request whose refusal is looked out for, and the error handler in place before
// the look began, which takes every other error.
unsigned long gFocusRequest = 0;
XErrorHandler gOuterHandler = nullptr;

int PassOnAllButFocusRefusal(Display* display, XErrorEvent* error) {
    if (error->serial == gFocusRequest && error->request_code == X_SetInputFocus &&
        error->error_code == BadMatch) {
        return 0;
    }
    return gOuterHandler != nullptr ? gOuterHandler(display, error) : 0;
}

}  // namespace

void XGiveFocusIfViewable(Display* display, unsigned long window, unsigned long time) {
    // The server refuses the focus to a window that is not viewable (one minimised, or mapped
    // inside a window manager's frame not yet shown): such a window is left alone.
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0 ||
        attributes.map_state != IsViewable) {
        return;
    }
    // Another client (a window manager, a pager, a window tool) may still take the window off
    // the screen before the server comes to the request, the more likely the busier the
    // machine: the server then refuses it with BadMatch and the keys stay where they were, as
    // had the window been seen gone. The request is waited for here so that this refusal is
    // told apart from the errors that are faults, which reach the handler in place as before.
    gFocusRequest = NextRequest(display);
    XSetInputFocus(display, window, RevertToPointerRoot, time);
    gOuterHandler = XSetErrorHandler(PassOnAllButFocusRefusal);
    XSync(display, False);
    XSetErrorHandler(gOuterHandler);
    gOuterHandler = nullptr;
}
