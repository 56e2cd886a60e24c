#pragma once

// The keyboard focus given to a window of the player's on an X display, by whichever
// connection made the window. The X types stay inside the implementation: the display and
// the window are passed as Xlib's opaque display and as the window's id.

struct _XDisplay;

// Gives the keyboard to the window when it is viewable, stamped with the time of the event
// that asked for it (0 for the server's present time); nothing when the window is not on the
// screen. The server's refusal of a window that another client took off the screen in the
// meantime leaves the focus where it was and is no error; any other error of the display
// goes to the error handler in place.
void XGiveFocusIfViewable(_XDisplay* display, unsigned long window, unsigned long time);
