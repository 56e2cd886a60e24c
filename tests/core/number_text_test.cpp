/*
 * Checks the text readers against the C library's integer and real parsing, thousands grouping for
 * counts, and shortest decimal text, including values that started as floats and an optional
 * significant-digit limit.
 */
#include "core/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Leading whitespace and a sign are accepted, and reading stops at the first non-digit, so "- 5"
// and "1e3" give 0 and 1. The out-of-range values match a 64-bit parse that saturates and then
// keeps the low 32 bits: 2^64+1 saturates to 2^63-1, whose low bits are all ones, giving -1, while
// the negative saturates to -2^63, whose low bits are 0.
TEST(NumberText, IntegersReadAsAtoiReadsThem) {
    const struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"", 0},
        {"12", 12},
        {"  -7x", -7},
        {"+3", 3},
        {"\t\n 42 1", 42},
        {"abc", 0},
        {"4294967295", -1},
        {"-2147483648", INT32_MIN},
        {"- 5", 0},
        {"1e3", 1},
        {"99999999999999999999999", -1},
        {"-99999999999999999999999", 0},
        {"18446744073709551617", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TextToInt32(c.text), c.value);
    }
}

// Hex floats and infinity words are read. A comma ends the number, "1e" reads as 1, overflow gives
// an infinity, and underflow gives zero.
TEST(NumberText, RealsReadAsAtofReadsThem) {
    constexpr double Inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"", 0.0},      {"2.5", 2.5},     {" -0.25s", -0.25}, {"+1e2", 100.0}, {".5", 0.5},
        {"5.", 5.0},    {"1e", 1.0},      {"1.5e-1x", 0.15},  {"x1", 0.0},     {"-", 0.0},
        {"0x10", 16.0}, {"0x1p-2", 0.25}, {"0x", 0.0},        {"INF", Inf},    {"-infinity", -Inf},
        {"1e999", Inf}, {"-1e999", -Inf}, {"1e-999", 0.0},    {"12,5", 12.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TextToDouble(c.text), c.value);
    }
    EXPECT_TRUE(std::isnan(TextToDouble("nan")));
    // An underflow keeps its sign, giving -0.0.
    EXPECT_TRUE(std::signbit(TextToDouble("-1e-999")));
}

TEST(NumberText, CountsReadInGroupsOfThree) {
    const struct {
        std::uint64_t value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {2500, "2,500"},
        {268435455, "268,435,455"},
        {18446744073709551615u, "18,446,744,073,709,551,615"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Digits are grouped in threes from the right, up to the largest 64-bit value.
        EXPECT_EQ(CountText(c.value), c.text);
    }
}

// A value a file stored in single precision reads as the file's text, not as its double's
// digits; a double that is no float keeps all its digits.
TEST(NumberText, RealsReadAsTheirShortestText) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {4.0, "4"},
        {1.25, "1.25"},
        {static_cast<double>(1.1f), "1.1"},
        {1.1, "1.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e6, "1e+06"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DecimalText(c.value), c.text);
    }
    // The second argument counts significant digits: 2.9296875 gives "2.93" and 0.36621 gives
    // "0.366".
    EXPECT_EQ(DecimalText(3000.0 / 1024.0, 3), "2.93");
    EXPECT_EQ(DecimalText(0.36621, 3), "0.366");
}

}  // namespace
