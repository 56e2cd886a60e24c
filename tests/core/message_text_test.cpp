#include "core/message_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_literals;

// Hostile and ordinary texts as a message quotes them.
TEST(MessageText, QuotesControlBytesAndInvalidUtf8Visibly) {
    const struct {
        std::string text;
        std::string quoted;
    } cases[] = {
        {"KVXMLFile", "KVXMLFile"},
        {"", ""},
        {"textures\\wood.tif", "textures\\wood.tif"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb2", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb2"},
        // A title set and a screen cleared through the terminal.
        {"\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J"},
        {"a\nforged: line\r", "a\\x0aforged: line\\x0d"},
        {"tab\there\x7f", "tab\\x09here\\x7f"},
        {"nul"s + '\0' + "byte"s, "nul\\x00byte"},
        // C1 controls: the single-byte CSI is no UTF-8, and written in UTF-8 it is a control.
        {"\x9b"
         "2J",
         "\\x9b2J"},
        {"\xc2\x9b"
         "2J \xc2\xa0",
         "\\xc2\\x9b2J \xc2\xa0"},
        // Latin-1 text, a stray continuation, overlong forms, a surrogate, past U+10FFFF.
        {"caf\xe9", "caf\\xe9"},
        {"\x80x", "\\x80x"},
        {"\xc0\xaf", "\\xc0\\xaf"},
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        // A sequence cut short by the end of the text.
        {"end\xe2\x82", "end\\xe2\\x82"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quoted);
        EXPECT_EQ(MessageQuote(c.text), c.quoted);
    }
}

TEST(MessageText, CutsLongTextWithItsLength) {
    const std::string word(15 * 1024 * 1024, 'w');
    const std::string quoted = MessageQuote(word);
    EXPECT_EQ(quoted, std::string(MessageWordBytes, 'w') + "... (15,728,640 bytes)");

    // Exactly the kept length is whole; one byte more is cut.
    EXPECT_EQ(MessageQuote(std::string(64, 'a')), std::string(64, 'a'));
    EXPECT_EQ(MessageQuote(std::string(65, 'a')), std::string(64, 'a') + "... (65 bytes)");

    // A character the cut falls inside is left out whole; escapes count as their bytes.
    const std::string euro = "\xe2\x82\xac";
    EXPECT_EQ(MessageQuote("ab" + euro + "cd", 3), "ab... (7 bytes)");
    EXPECT_EQ(MessageQuote("ab" + euro + "cd", 5), "ab" + euro + "... (7 bytes)");
    EXPECT_EQ(MessageQuote(std::string(100, '\x1b'), 2), "\\x1b\\x1b... (100 bytes)");

    // The bound holds for the worst input: every kept byte escaped.
    const std::string hostile(1 << 20, '\x07');
    EXPECT_LE(MessageQuote(hostile).size(), 4 * MessageWordBytes + 32);
    EXPECT_LE(MessagePath(hostile).size(), 4 * MessagePathBytes + 32);
}

TEST(MessageText, PathsKeepTheirLengthUpToWhatTheSystemOpens) {
    const std::string path = "/home/user/" + std::string(300, 'd') + "/scene.kvr";
    EXPECT_EQ(MessagePath(path), path);
    EXPECT_EQ(MessagePath("/tmp/\x1b[31mred.kvp"), "/tmp/\\x1b[31mred.kvp");
    EXPECT_EQ(MessagePath(std::string(5000, 'p')),
              std::string(MessagePathBytes, 'p') + "... (5,000 bytes)");
}

}  // namespace
