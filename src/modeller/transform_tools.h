#pragma once

// What the transform tools (102 rotate, 103 move, 104 global scale) share with their callers
// and tests besides the action's handler: the refusal of the scale tool and the undo names.

#include "modeller/event_types.h"

#include <cstdint>
#include <string_view>

// Result of the global scale tool's press on a selection it refuses; the event's reply text
// then holds ScaleRefusalText.
inline constexpr std::int32_t ToolScaleRefused = 4;

// Result of a move press on a light handle whose light cannot be moved.
inline constexpr std::int32_t ToolLightRefused = 1;

inline constexpr std::string_view ScaleRefusalText =
    "Current selection contains Sproutling objects or you attempted to select\n"
    "an Sproutling while the Global Scale tool is active.\n\n"
    "The Scale tool cannot be used with Sproutling generated objects.\n"
    "Please use the bot panel to scale Sproutling objects.";

// Flags of the move tool's snapping option.
inline constexpr std::int32_t MoveSnapSurface = 2;
inline constexpr std::int32_t MoveSnapCentre = 4;
inline constexpr std::int32_t MoveSnapLift = 8;
inline constexpr std::int32_t MoveSnapOrientation = 16;

// What a transform changed, for its undo name.
enum class TransformedKind { Objects, ObjectsAndBots, Bots, Lights };

// The name of the undo step of tool 102, 103 or 104 over kind ("Reshape Object" for the scale
// tool whatever it changed); empty for any other tool.
std::string_view TransformUndoName(std::int32_t tool, TransformedKind kind);
