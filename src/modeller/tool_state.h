#pragma once

// ToolState is the modeller's choice of mouse tool: the primary tool, the temporary view tool
// chosen for a while over it, the tool state word the tool handler reads, and the table of
// tools with their temporary flags and setting bytes. The document's mouse action keeps one.

#include <array>
#include <cstdint>

// The tool ids: the view navigation tools (1..11), the transform tools (rotate, move, global
// scale), the selection tool, the bot drawing tool and the click tools (the depth band's near
// and far ends, the view colours 304..307, paint, the light tools and the file drops).
inline constexpr std::int32_t ToolOrbit = 1;
inline constexpr std::int32_t ToolPan = 2;
inline constexpr std::int32_t ToolDolly = 3;
inline constexpr std::int32_t ToolDollyZoom = 4;
inline constexpr std::int32_t ToolFocalZoom = 5;
inline constexpr std::int32_t ToolMagnify = 6;
inline constexpr std::int32_t ToolTrackball = 8;
inline constexpr std::int32_t ToolTurntable = 9;
inline constexpr std::int32_t ToolHorizontalPan = 10;
inline constexpr std::int32_t ToolVerticalPan = 11;
inline constexpr std::int32_t ToolRotate = 102;
inline constexpr std::int32_t ToolMove = 103;
inline constexpr std::int32_t ToolScale = 104;
inline constexpr std::int32_t ToolSelect = 105;
inline constexpr std::int32_t ToolBotDraw = 203;
inline constexpr std::int32_t ToolNearBand = 302;
inline constexpr std::int32_t ToolFarBand = 303;
inline constexpr std::int32_t ToolFirstViewColour = 304;  // the view's colour 0
inline constexpr std::int32_t ToolViewColour1 = 305;
inline constexpr std::int32_t ToolViewColour6 = 306;
inline constexpr std::int32_t ToolLastViewColour = 307;  // the view's colour 7
inline constexpr std::int32_t ToolPaint = 402;
inline constexpr std::int32_t ToolLocalLight = 502;
inline constexpr std::int32_t ToolShadowLight = 503;
inline constexpr std::int32_t ToolLightFocus = 504;
inline constexpr std::int32_t ToolObjectDrop = 602;
inline constexpr std::int32_t ToolTextureDrop = 702;
// Ids the tool table holds without a handler: a view tool, a bot tool and a drop tool.
inline constexpr std::int32_t ToolSpareView = 7;
inline constexpr std::int32_t ToolSpareBot = 202;
inline constexpr std::int32_t ToolSpareDrop = 802;

// Tool state bits that SetCurrentTool adds to the tool id.
inline constexpr std::uint32_t ToolStateBit29 = 0x20000000;
inline constexpr std::uint32_t ToolStateBit30 = 0x40000000;

// One row of the tool table: flag 1 marks a temporary tool (a view tool chosen for a while),
// flag 0 a primary tool.
struct ToolSettingRow {
    std::int32_t id = 0;
    std::int32_t flag = 0;
    std::uint8_t value = 1;
};

inline constexpr std::size_t ToolTableRowCount = 31;

class ToolState {
public:
    // Primary tool 103, temporary tool 1, and the tool table with every setting byte 1.
    ToolState();

    // True when the primary or the temporary tool is 105.
    bool IsTool105Active() const;

    // Stores id as the tool state word, with bit 29 for tool 203 and bit 30 for tools 304 to
    // 307 and 402.
    void SetCurrentTool(std::int32_t id);

    // Chooses tool id: a temporary tool (flag 1 in the tool table) replaces the temporary
    // tool; any other id becomes the primary tool and the old one's low 24 bits are saved.
    // Then as SetCurrentTool.
    void SelectTool(std::int32_t id);

    // Sets the value byte of the tool table row of id (0 disables the tool); false when the
    // table has no such row.
    bool SetToolSetting(std::int32_t id, std::uint8_t value);

    // The value byte of the tool table row of the primary tool (low 24 bits); 0 when none.
    std::uint8_t GetCurrentToolSetting() const;

    // The last tool set, temporary tools included, as its low 24 bits; the primary tool
    // before any tool was set.
    std::int32_t CurrentTool() const;

    // Puts back a tool state word read earlier (ToolStateWord), bits and all.
    void RestoreToolStateWord(std::uint32_t word) { toolState = word; }

    std::int32_t PrimaryTool() const { return primaryTool; }
    std::int32_t TemporaryTool() const { return temporaryTool; }
    std::int32_t SavedPrimaryTool() const { return savedPrimaryTool; }
    std::uint32_t ToolStateWord() const { return toolState; }
    const std::array<ToolSettingRow, ToolTableRowCount>& ToolTable() const { return toolTable; }

private:
    std::int32_t primaryTool = ToolMove;
    std::int32_t temporaryTool = ToolOrbit;
    std::int32_t savedPrimaryTool = 0;
    std::uint32_t toolState = 0;
    std::array<ToolSettingRow, ToolTableRowCount> toolTable{};
};
