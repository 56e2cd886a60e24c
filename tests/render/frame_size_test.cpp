#include "render/frame_size.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

struct SizeCase {
    std::string_view text;
    bool isTaken;
    std::int32_t width;
    std::int32_t height;
};

// Each side is a whole number from the renderer's least side, 8, to 8192: a frame of 4 x 4
// once passed and then aborted the program that sized its view.
TEST(FrameSize, EachSideIsAWholeNumberFrom8To8192) {
    const SizeCase cases[] = {
        {"640x480", true, 640, 480},
        {"8x8", true, 8, 8},
        {"8192x8192", true, 8192, 8192},
        {"8192x8", true, 8192, 8},
        {"0010x9", true, 10, 9},
        {"1x1", false, 0, 0},
        {"7x100", false, 0, 0},
        {"100x7", false, 0, 0},
        // Beyond the rule on either side, however the number is written.
        {"8193x10", false, 0, 0},
        {"10x8193", false, 0, 0},
        {"16384x16384", false, 0, 0},
        {"2147483647x2147483647", false, 0, 0},
        {"99999999999999999999x10", false, 0, 0},
        {"0x10", false, 0, 0},
        {"10x0", false, 0, 0},
        {"-5x5", false, 0, 0},
        {"5x-5", false, 0, 0},
        {"+5x5", false, 0, 0},
        // Not two numbers joined by an x.
        {"", false, 0, 0},
        {"x", false, 0, 0},
        {"640", false, 0, 0},
        {"640x", false, 0, 0},
        {"x480", false, 0, 0},
        {"640X480", false, 0, 0},
        {"640x480x2", false, 0, 0},
        {" 640x480", false, 0, 0},
        {"640x480 ", false, 0, 0},
        {"6.5x480", false, 0, 0},
        {"0x40x30", false, 0, 0},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const std::optional<FrameSize> size = ParseFrameSize(c.text);
        ASSERT_EQ(size.has_value(), c.isTaken);
        if (!size) continue;
        EXPECT_EQ(size->width, c.width);
        EXPECT_EQ(size->height, c.height);
    }
}

// A refused size is told with the rule, and the words as messages quote them: an escape byte
// from the command line reaches the terminal only as its escape.
TEST(FrameSize, ARefusalQuotesTheWordsAndStatesTheRule) {
    EXPECT_EQ(FrameSizeRefusal("-5x5"),
              "--size -5x5: a frame size is WxH, each side a whole number from 8 to 8192");
    const std::string told = FrameSizeRefusal("\x1b[2J10x10");
    EXPECT_EQ(told.find('\x1b'), std::string::npos) << told;
    EXPECT_NE(told.find("\\x1b"), std::string::npos) << told;
}

}  // namespace
