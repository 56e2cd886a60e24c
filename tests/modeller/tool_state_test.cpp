/*
 * Tests ToolState: the order and contents of its tool table, and how SelectTool sets the primary
 * tool, temporary tool, saved primary and state word. Each case builds a fresh ToolState, so no
 * selection carries into the next.
 */
#include "modeller/tool_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

TEST(ToolState, ToolTableRows) {
    ToolState tools;
    const auto& table = tools.ToolTable();
    // Rows with these ids carry flag 1; every other row, including the closing id 0, carries 0.
    const std::vector<std::int32_t> temporary{1, 9, 8, 2, 3, 4, 5, 7, 10, 11};
    for (const ToolSettingRow& row : table) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(row.value, 1);
        const bool isTemporary =
            std::find(temporary.begin(), temporary.end(), row.id) != temporary.end();
        EXPECT_EQ(row.flag, isTemporary ? 1 : 0);
    }
    std::vector<std::int32_t> ids;
    for (const ToolSettingRow& row : table) ids.push_back(row.id);
    // The exact table order, with id 0 last.
    const std::vector<std::int32_t> expected{1,   9,   8,   2,   3,   4,   5,   6,   7,   102, 103,
                                             104, 105, 202, 203, 302, 303, 304, 305, 306, 307, 402,
                                             502, 503, 504, 602, 702, 802, 10,  11,  0};
    EXPECT_EQ(ids, expected);
}

TEST(ToolState, SelectingToolsSetsPrimaryTemporaryAndStateBits) {
    struct Case {
        std::int32_t id;
        std::int32_t primary;
        std::int32_t temporary;
        std::int32_t saved;
        std::uint32_t state;
    };
    // Ids 1 and 9 become the temporary tool over the default primary 103. Other ids become
    // primary, save 103 and set the temporary tool to 1. 203 adds 0x20000000 to the state word;
    // 305 and 402 add 0x40000000.
    const Case cases[] = {
        {1, 103, 1, 0, 1},
        {9, 103, 9, 0, 9},
        {102, 102, 1, 103, 102},
        {203, 203, 1, 103, 203 | 0x20000000u},
        {305, 305, 1, 103, 305 | 0x40000000u},
        {402, 402, 1, 103, 402 | 0x40000000u},
        {250, 250, 1, 103, 250},  // no row: a primary tool
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ToolState tools;
        tools.SelectTool(c.id);
        EXPECT_EQ(tools.PrimaryTool(), c.primary);
        EXPECT_EQ(tools.TemporaryTool(), c.temporary);
        EXPECT_EQ(tools.SavedPrimaryTool(), c.saved);
        EXPECT_EQ(tools.ToolStateWord(), c.state);
    }
}

TEST(ToolState, ToolSettingAndTool105) {
    ToolState tools;
    EXPECT_EQ(tools.GetCurrentToolSetting(), 1);  // tool 103
    EXPECT_FALSE(tools.IsTool105Active());
    tools.SelectTool(105);
    EXPECT_TRUE(tools.IsTool105Active());
    // 250 has no table row, so the setting reads 0, and the primary it replaces, 105, becomes the
    // saved one.
    tools.SelectTool(250);
    EXPECT_EQ(tools.GetCurrentToolSetting(), 0);
    EXPECT_EQ(tools.SavedPrimaryTool(), 105);
}

}  // namespace
