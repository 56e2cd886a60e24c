/*
 * Console side of the dialogs: every message goes to standard error, prefixed with "orbelle: ".
 */
#include "app/player_dialogs.h"

#include <cstdio>

void WriteMessageToStandardError(const std::string& text) {
    std::fprintf(stderr, "orbelle: %s\n", text.c_str());
}

void ConsoleDialogs::ShowMessage(const std::string& text) { WriteMessageToStandardError(text); }
