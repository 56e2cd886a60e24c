#include "core/json_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

namespace {

// JSON has no infinities or NaNs: a line holding one would not parse.
TEST(JsonText, NumbersThatAreNotFiniteAreNull) {
    constexpr double Infinity = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.1, "0.1"},       {-0.0, "0"},         {1e300, "1e+300"},
        {Infinity, "null"}, {-Infinity, "null"}, {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out = "[";
        JsonAppendNumber(out, c.value);
        EXPECT_EQ(out, std::string("[") + c.text);
    }
}

// A JSON line is UTF-8: a string passes valid UTF-8 through, escapes what JSON escapes, and
// shows each byte that is no part of valid UTF-8 (a Latin-1 name, a cut or overlong sequence, a
// surrogate) as a visible "\\xNN", as messages show them.
TEST(JsonText, StringsAreValidUtf8) {
    const struct {
        std::string_view text;
        std::string_view json;
    } cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\x1b]0;x\x07", "\"\\u001b]0;x\\u0007\""},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"caf\xE9", "\"caf\\\\xe9\""},
        {"\xFF\xFE", "\"\\\\xff\\\\xfe\""},
        {"cut \xE2\x82", "\"cut \\\\xe2\\\\x82\""},
        {"\xC0\xAF overlong", "\"\\\\xc0\\\\xaf overlong\""},
        {"\xED\xA0\x80 surrogate", "\"\\\\xed\\\\xa0\\\\x80 surrogate\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.json));
        std::string out;
        JsonAppendString(out, c.text);
        EXPECT_EQ(out, c.json);
    }
}

}  // namespace
