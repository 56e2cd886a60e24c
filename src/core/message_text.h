#pragma once

// Text that came from a file or a person, made fit to stand in a message that a person reads
// in a terminal or a message box. Such text may hold bytes a terminal obeys (an escape that
// sets the window's title or clears the screen, a bell, a new line that forges a second
// message) and may be as long as the file it came from. Every message that quotes a name, a
// word, a version text or a path from input quotes it through these functions.

#include <cstddef>
#include <string>
#include <string_view>

// How many bytes of a word (a name, a version text, a verb) a message quotes.
inline constexpr std::size_t MessageWordBytes = 64;

// How many bytes of a path a message quotes: as many as a path the system opens may hold.
inline constexpr std::size_t MessagePathBytes = 4096;

// The text as a message quotes it: control bytes (below 0x20, 0x7F, and the controls
// U+0080..U+009F written in UTF-8) and every byte that is not part of valid UTF-8 become
// visible escapes ("\x1b"); text longer than keptBytes is cut at a character boundary within
// its first keptBytes bytes and ends with "... (N bytes)", N its whole length. Never fails
// (beyond std::bad_alloc); the result holds at most 4 * keptBytes + 32 bytes.
std::string MessageQuote(std::string_view text, std::size_t keptBytes = MessageWordBytes);

// A path as a message quotes it: MessageQuote with MessagePathBytes.
std::string MessagePath(std::string_view path);

// The length of the valid UTF-8 sequence that starts at text[at] (at < text.size()), or 0 when
// none does: a stray continuation byte, an overlong form, a surrogate, a value past U+10FFFF,
// or a sequence cut short by the end of the text.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);
