#pragma once

// What the player asks of FLTK's X11 side directly. Xlib's macros (None, Status, Bool) stay
// in this unit's source, away from the dialogs that name their own.

// FLTK's next pointer and keyboard grabs are made at the server's present time instead of
// the time of FLTK's last event.
void StampFltkGrabsNow();
