/*
 * Builds the tool table and keeps the choice of mouse tool. SelectTool puts an id into the
 * temporary or the primary slot by its table flag, then writes the state word through
 * SetCurrentTool; CurrentTool reads that word back with its top bits masked off. Every table
 * lookup is a linear search by id. The last row keeps its default id 0, so looking up id 0 finds
 * that row.
 */
#include "modeller/tool_state.h"

#include <algorithm>

ToolState::ToolState() {
    // The tool table: every view tool but the magnifier is chosen for a while (flag 1) over
    // the primary tool. The table has room for 31 rows; the last one names no tool.
    // clang-format off: one row a tool.
    constexpr std::array<ToolSettingRow, ToolTableRowCount - 1> rows{{
        {ToolOrbit, 1},       {ToolTurntable, 1},     {ToolTrackball, 1},
        {ToolPan, 1},         {ToolDolly, 1},         {ToolDollyZoom, 1},
        {ToolFocalZoom, 1},   {ToolMagnify, 0},       {ToolSpareView, 1},
        {ToolRotate, 0},      {ToolMove, 0},          {ToolScale, 0},
        {ToolSelect, 0},      {ToolSpareBot, 0},      {ToolBotDraw, 0},
        {ToolNearBand, 0},    {ToolFarBand, 0},       {ToolFirstViewColour, 0},
        {ToolViewColour1, 0}, {ToolViewColour6, 0},   {ToolLastViewColour, 0},
        {ToolPaint, 0},       {ToolLocalLight, 0},    {ToolShadowLight, 0},
        {ToolLightFocus, 0},  {ToolObjectDrop, 0},    {ToolTextureDrop, 0},
        {ToolSpareDrop, 0},   {ToolHorizontalPan, 1}, {ToolVerticalPan, 1},
    }};
    // clang-format on
    std::copy(rows.begin(), rows.end(), toolTable.begin());
}

bool ToolState::IsTool105Active() const {
    return primaryTool == ToolSelect || temporaryTool == ToolSelect;
}

std::int32_t ToolState::CurrentTool() const {
    // A zero word means no tool was set since construction (or a zero word was restored), so the
    // primary tool stands in. The mask drops bits 29 and 30: 203 with bit 29 set reads back as
    // 203.
    if (toolState == 0) return primaryTool & 0xFFFFFF;
    return static_cast<std::int32_t>(toolState & 0xFFFFFFu);
}

void ToolState::SetCurrentTool(std::int32_t id) {
    // The whole word is replaced, so bits from an earlier tool never carry over.
    toolState = static_cast<std::uint32_t>(id);
    if (id == ToolBotDraw) toolState |= ToolStateBit29;
    if ((id >= ToolFirstViewColour && id <= ToolLastViewColour) || id == ToolPaint) {
        toolState |= ToolStateBit30;
    }
}

void ToolState::SelectTool(std::int32_t id) {
    const auto row = std::find_if(toolTable.begin(), toolTable.end(),
                                  [id](const ToolSettingRow& r) { return r.id == id; });
    // An id with no row counts as primary, and so does any flag-0 row, such as the magnifier's.
    if (row != toolTable.end() && row->flag == 1) {
        temporaryTool = id;
    } else {
        // Choosing a temporary tool leaves both the primary and the saved tool unchanged.
        savedPrimaryTool = primaryTool & 0xFFFFFF;
        primaryTool = id;
    }
    SetCurrentTool(id);
}

std::uint8_t ToolState::GetCurrentToolSetting() const {
    const std::int32_t id = primaryTool & 0xFFFFFF;
    const auto row = std::find_if(toolTable.begin(), toolTable.end(),
                                  [id](const ToolSettingRow& r) { return r.id == id; });
    return row == toolTable.end() ? 0 : row->value;
}

bool ToolState::SetToolSetting(std::int32_t id, std::uint8_t value) {
    const auto row = std::find_if(toolTable.begin(), toolTable.end(),
                                  [id](const ToolSettingRow& r) { return r.id == id; });
    // Only the first matching row is changed.
    if (row == toolTable.end()) return false;
    row->value = value;
    return true;
}
