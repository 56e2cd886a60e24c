#pragma once

// The player's command line:
//
//   orbelle [GIZMO] [--headless] [--frames N] [--out DIR] [--keys "FRAME:KEY,..."] [--mute]
//   orbelle --help | --version
//
// GIZMO is one path, quoted or not (a launcher may hand the whole path over in quotes). With
// --headless, or when no display can be opened, the player plays without a window and
// writes each frame as a TIFF file into DIR (DefaultFrameFolder unless given; "" writes
// none); --frames ends the run after N frame ticks (a
// headless run without it plays DefaultHeadlessFrames); --keys presses trigger keys at
// chosen frames, as gizmo-run's key script does; --mute plays no sound. A word that starts
// with "-" is an option: "--" ends them, so a GIZMO after it may start with "-". A wrong
// command line (an option the player does not know included) ends the player with
// PlayerUsageStatus, the status every tool gives one.

#include "gizmo/gizmo_run.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Frames a headless run plays when no count is given: ten seconds at the default rate.
inline constexpr std::int32_t DefaultHeadlessFrames = 300;

// The exit status of a wrong command line: the usage status of sysexits.h (EX_USAGE).
inline constexpr int PlayerUsageStatus = 64;

// Where a headless run writes its frames when no folder is given.
inline constexpr const char* DefaultFrameFolder = "orbelle-frames";

struct PlayerOptions {
    std::string gizmoPath;
    bool isGizmoNamed = false;     // a gizmo path was given (it may be empty: a lone quote)
    bool isHeadless = false;       // never try a display
    std::int32_t frameCount = -1;  // frame ticks to run; -1 until the player quits
    std::string frameFolder = DefaultFrameFolder;  // where a headless run writes frames;
                                                   // "" keeps none
    std::vector<ScriptedKey> keys;                 // trigger keys pressed at chosen frames
    bool isMuted = false;
    bool isHelp = false;     // --help: print the usage and play nothing
    bool isVersion = false;  // --version: print the version and play nothing
};

// The options, or nullopt with the reason in whyNot for an unknown option, an option
// without its value, a second gizmo path, a frame count that is no non-negative number or
// a malformed key script.
std::optional<PlayerOptions> ParsePlayerCommandLine(std::span<const std::string_view> arguments,
                                                    std::string& whyNot);

// The gizmo path a command-line word names: a word in quotes loses its first and last
// characters, as a whole quoted command line always did (so a lone quote gives an empty
// path, which loads nothing); a word that does not start with a quote is the path itself.
std::string GizmoPathFromCommandLine(std::string_view word);

// The usage line.
inline constexpr const char* PlayerUsage =
    "usage: orbelle [GIZMO] [--headless] [--frames N] [--out DIR] [--keys \"FRAME:KEY,...\"] "
    "[--mute]\n";

// What --help prints: the usage line and what each option does.
inline constexpr const char* PlayerHelp =
    "Plays a gizmo (a .kvp or .kvr scene file) in a borderless translucent window, or,\n"
    "without a display, plays it headless and writes its frames as TIFF images.\n"
    "\n"
    "  GIZMO           the gizmo to play; without one the start sheet opens (after --, a\n"
    "                  name that starts with -)\n"
    "  --headless      play without a window, even when a display is there\n"
    "  --frames N      end after N frames (a headless run plays 300 by default)\n"
    "  --out DIR       where a headless run writes its frames (default orbelle-frames;\n"
    "                  \"\" writes none)\n"
    "  --keys LIST     press trigger keys at chosen frames: FRAME:KEY,... with keys 1 to 9\n"
    "  --mute          play no sound\n"
    "  -h, --help      print this help and exit\n"
    "  --version       print the version and exit\n"
    "\n"
    "In the window: keys 1 to 9 trigger flippers, Enter resets, Space pauses, Esc opens the\n"
    "start sheet, the right button the menu; drag a static part to move the gizmo, with Ctrl\n"
    "to turn it, Shift to resize it, and Alt or the middle button to change its perspective.\n"
    "\n"
    "Exit status: 0 the player ran (a start sheet closed without a gizmo included); 1 a run\n"
    "without a window that has no gizmo to play, whose gizmo does not load or whose frames\n"
    "cannot be written; 64 a wrong command line; 74 the standard output could not be written.\n";
