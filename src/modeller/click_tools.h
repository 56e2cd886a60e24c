#pragma once

// The click tools of the mouse tool handler (click_tools.cpp). They start on the click press
// (event type 14):
// - the view colour tools 304, 305, 306 and 307 (the view's colours 0, 1, 6 and 7) and the
//   paint tool 402 follow the pointer's moves (type 5) and wheel (type 10) without a button
//   held, in hue, saturation and value from the press's colour, and finish on the next
//   button press (type 1); the paint is one undo step "Change Object(s) Color";
// - the depth band tools 302 (near) and 303 (far) set the view's depth band from the picked
//   point;
// - the light tools create a local light (502, "Create Local Light") or a shadow light (503,
//   "Create Shadow Light"), or give the current light the distance to the picked point (504);
// - the drop tools create objects from an object file (602, "Create Object(s)", or "Create
//   Object(s) and Group" with a group of the drop's name) and give the selection and the
//   picked object a texture, from a texture file or as given (702).
// The colour, paint and drop tools give the current tool back to the primary tool when they
// are done; the others stay.

#include "modeller/event_types.h"

#include <cstdint>

class QKVAction;
class ToolState;
struct KVEvent;
struct ToolOptions;

// The most lights a view holds: the light tools create no more.
inline constexpr std::int32_t MostViewLights = 16;

// Result of the paint tool when it finds nothing it may paint.
inline constexpr std::int32_t PaintNothingToPaint = 3;

// Reply text of a texture file the texture drop cannot read (reply code 7, result 4).
inline constexpr const char* TextureFileNotOpenedText = "Unable to open texture file.";

// True for the ids of the click tools.
bool IsClickTool(std::int32_t tool);

// Carries out an event of click tool, chosen as the current tool of ownerTools (the tools and
// options of the main document's action count), on action's view and document. Returns
// 0; PaintNothingToPaint from the paint tool's press when nothing may be painted; 4
// (CommandFailed) with reply code 7 and text when a drop's file cannot be read, which then
// changes nothing but the current tool. Throws KVOutOfMemoryException or std::bad_alloc.
std::int32_t ClickToolEvent(QKVAction& action, ToolState& ownerTools,
                            const ToolOptions& ownerOptions, std::int32_t tool, KVEvent& event);
