#pragma once

// The command table of the modeller's dispatcher: one row for each event type from 32 to
// 157. A row names its command as the operation log writes it; types 34..51, 57, 58 and 88
// have no command, and 77 has a command without a name.

#include <cstdint>
#include <string_view>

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

// True when type has a command in the table.
bool HasCommand(std::int32_t type);

// The name of the command of type; empty for 77 and for a type without a command.
std::string_view CommandName(std::int32_t type);
