#pragma once

// The event types the mouse and the keys give the modeller's event record (KVEvent::type) and
// the bits of its modifier word, named once for the event entry, the tools, the key commands
// and the script runner. The types of the commands have their names in the command table
// (command_table.h) and their constants in the header of their command group.

#include <cstdint>

// Mouse events, handed to the tool handler (types 1..30).
inline constexpr std::int32_t EventButtonDown = 1;   // a press
inline constexpr std::int32_t EventButtonUp = 2;     // a release
inline constexpr std::int32_t EventSecondPress = 3;  // a press that picks as a press does
inline constexpr std::int32_t EventMove = 5;         // the pointer moved, no drag running
inline constexpr std::int32_t EventDrag = 6;         // the pointer moved with the button held
inline constexpr std::int32_t EventOtherMove = 7;    // a move the bot drawing tool draws by
inline constexpr std::int32_t EventLastMove = 8;     // the move that ends a stroke
inline constexpr std::int32_t EventWheel = 10;       // a wheel turn of wheelDelta units
inline constexpr std::int32_t EventClickPress = 14;  // the press of the click tools

// A key going down and coming up while a tool is current.
inline constexpr std::int32_t EventKeyDown = 32;
inline constexpr std::int32_t EventKeyUp = 33;

// Bits of the modifier word: the first, second and third modifier (they choose the tools'
// axes and let a wheel turn through), the selection tool's extend bit, the dolly tool's
// move-at-once bit and the pivot-at-pick bit of rotation and orbit (the bot drawing tool's
// copy rule).
inline constexpr std::int32_t ModifierFirst = 0x1;
inline constexpr std::int32_t ModifierSecond = 0x4;
inline constexpr std::int32_t ModifierThird = 0x8;
inline constexpr std::int32_t ModifierExtend = 0x20000;
inline constexpr std::int32_t ModifierDollyJump = 0x40000;
inline constexpr std::int32_t ModifierPivotAtPick = 0x80000;
