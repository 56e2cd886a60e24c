#pragma once

// What the player asks of FLTK's X11 side directly. Xlib's macros (None, Status, Bool) stay
// in this unit's source, away from the dialogs that name their own.

// FLTK's next pointer and keyboard grabs are made at the server's present time instead of
// the time of FLTK's last event.
void StampFltkGrabsNow();

// Waits until the server has carried out every request FLTK has made, so that a window FLTK
// hid is off the screen before the player goes on.
void SyncFltkDisplay();

// Gives the player's dialogs the keyboard as a window manager would: a dialog when it comes
// on the screen, a dialog clicked into, and the dialog left open under one that closes. With
// no window manager nothing else does, and the keys stay with the gizmo window, which the
// player gives the focus itself. Menus hold the keyboard with their own grab.
void GiveFltkDialogsTheKeyboard();
