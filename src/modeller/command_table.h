#pragma once

// The command table of the modeller's dispatcher: one row for each event type from 32 to
// 157, with the command's name as the operation log writes it and its handler, a function
// named after the command (KVSetLightBrightness, KVLoadKVFile, ...) in the header of its
// family: file and document commands and keys as members of QKVAction, the view, camera, fog,
// sky and render commands in view_commands.h, the light and shadow commands in
// light_commands.h, the texture commands in texture_commands.h, the selection, object and
// group commands in object_commands.h and the bot commands in bot_commands.h. Types 34..51,
// 57, 58 and 88 have no command, and 77 has a command without a name.

#include <cstdint>
#include <string_view>

class QKVAction;
struct KVEvent;

// The first and last event types of the table.
inline constexpr std::int32_t FirstTableCommand = 32;
inline constexpr std::int32_t LastTableCommand = 157;

// Rows of the table, one per type from FirstTableCommand to LastTableCommand.
inline constexpr std::int32_t CommandTableRowCount = LastTableCommand - FirstTableCommand + 1;

// Event type of the command that replaces the pending object (it has no name).
inline constexpr std::int32_t EventReplacePending = 77;

// Event types of the file and document commands.
inline constexpr std::int32_t EventLoadFile = 53;
inline constexpr std::int32_t EventSaveAsFile = 76;
inline constexpr std::int32_t EventLoadLegacyBot = 78;
inline constexpr std::int32_t EventClearScreen = 93;
inline constexpr std::int32_t EventNewFile = 104;
inline constexpr std::int32_t EventFlushFile = 133;
inline constexpr std::int32_t EventUpdateTemplate = 140;

// A command's handler: carries out event against the action's document and its current view
// (the row's handler passes a command that needs no more of the action those alone) and returns the
// command's result (0 on success; CommandFailed with a reply code and text in the event when it
// fails). The action's document is set.
using CommandHandler = std::int32_t (*)(QKVAction& action, KVEvent& event);

// True when type has a command in the table.
bool HasCommand(std::int32_t type);

// The name of the command of type; empty for 77 and for a type without a command.
std::string_view CommandName(std::int32_t type);

// The handler of type's command; null for a type without a command.
CommandHandler CommandHandlerOf(std::int32_t type);
