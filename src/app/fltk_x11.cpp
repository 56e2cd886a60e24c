#include "app/fltk_x11.h"

#include <FL/x.H>

void StampFltkGrabsNow() { fl_event_time = CurrentTime; }

void SyncFltkDisplay() {
    if (fl_display != nullptr) XSync(fl_display, False);
}
