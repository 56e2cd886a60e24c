#pragma once

// A bundled gizmo loaded and playing headless, muted, with no time or score limit to end the
// game however long a benchmark runs. The display keeps the frames in memory, so no file or X
// server time is counted.

#include "app/headless_display.h"
#include "app/player_app.h"
#include "app/player_dialogs.h"

#include <string>

struct HeadlessPlayer {
    explicit HeadlessPlayer(const std::string& gizmoPath) : app(display, dialogs, true) {
        PlayerOptions options;
        options.gizmoPath = gizmoPath;
        options.isGizmoNamed = true;
        options.isMuted = true;
        app.InitInstance(options);
        app.Settings().timeLimitOn = false;
        app.Settings().scoreLimitOn = false;
    }
    HeadlessDisplay display{""};
    ConsoleDialogs dialogs;
    PlayerApp app;
};
