#pragma once

// The body of the bot tool's regeneration verbs, for a thin command-line program:
//
//   --regen SCENE OUT [--hash]  reads the scene file SCENE, regenerates its current bot (the
//                               first bot of its list when none is current) as the modeller
//                               does, and saves the scene as OUT; with --hash it then prints
//                               the SHA-256 of the regenerated part block.
//   --hash SCENE                prints the SHA-256 of the scene's part block as read.
//
// The part block hashed is the header and records as the document holds them (20 + the
// record bytes). Failures are told on err with the system's message, the path and the
// reason.

#include <iosfwd>
#include <span>
#include <string_view>

// Exit statuses besides 0: the scene could not be read (1), it holds no bot (2), the
// regeneration's rebuild or refresh failed (3), OUT could not be written (4), a wrong command
// line (64).
inline constexpr int BotToolUnreadable = 1;
inline constexpr int BotToolNoBot = 2;
inline constexpr int BotToolRegenFailed = 3;
inline constexpr int BotToolNotSaved = 4;
inline constexpr int BotToolUsage = 64;

// Runs the verb in args (the arguments after the program's name, the verb first). The
// process must be initialised. Throws KVOutOfMemoryException.
int RunBotRegenTool(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);
