#pragma once

// What the player asks of FLTK's X11 side directly. Xlib's macros (None, Status, Bool) stay
// in this unit's source, away from the dialogs that name their own.

#include <string>

// The size of text drawn in an FLTK font and size: its lines' widest and their height
// together. A width given above 0 wraps the lines at it, as a box that wraps its label does.
// Opens FLTK's connection to the display should no window of FLTK's have done it yet.
void MeasureFltkText(const char* text, int font, int size, int& width, int& height);

// The text with a line break put into each word (a run without spaces) wider than width in
// the font: after its last "/" that keeps the piece within the width, else after its last
// character that does. The words that fit, and the spaces, are left as they are.
std::string BreakLongFltkWords(const std::string& text, int font, int size, int width);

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

// Brings the dialog the player waits on (FLTK's modal window) back on top with the keyboard:
// mapped again and raised (a window manager restores a minimised window so), and the focus
// asked of the window manager as a taskbar asks, or set directly once the window is viewable.
// Nothing when no dialog waits.
void BringBackFltkModalWindow();
