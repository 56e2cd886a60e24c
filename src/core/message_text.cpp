/*
 * Validates UTF-8 and renders input text as printable, bounded message text. MessageQuote walks
 * the kept prefix one character at a time with Utf8SequenceLength, copying printable characters
 * and escaping control and invalid bytes, then appends the whole length when it cut the text.
 */
#include "core/message_text.h"

#include "core/number_text.h"

#include <cstdint>

std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    std::size_t length = 0;
    // Allowed range of the second byte, narrowed below for the leads that could otherwise encode
    // overlong forms, surrogates or values past U+10FFFF.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead < 0x80) return 1;
    // 0xC0 and 0xC1 could only start overlong forms, so they fall to the rejecting branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}

namespace {

void AppendEscape(std::string& out, std::uint8_t byte) {
    constexpr std::string_view Digits = "0123456789abcdef";
    out += "\\x";
    out += Digits[byte >> 4];
    out += Digits[byte & 0x0F];
}

}  // namespace

std::string MessageQuote(std::string_view text, std::size_t keptBytes) {
    const bool isCut = text.size() > keptBytes;
    const std::string_view kept = isCut ? text.substr(0, keptBytes) : text;
    std::string out;
    out.reserve(kept.size() + 16);
    std::size_t at = 0;
    while (at < kept.size()) {
        const auto lead = static_cast<std::uint8_t>(kept[at]);
        std::size_t length = Utf8SequenceLength(kept, at);
        // A character cut in two by the cut is left out, not shown as stray bytes.
        if (length == 0 && isCut && Utf8SequenceLength(text, at) > kept.size() - at) break;
        const bool isControl =
            lead < 0x20 || lead == 0x7F ||
            (length == 2 && lead == 0xC2 && static_cast<std::uint8_t>(kept[at + 1]) < 0xA0);
        if (length == 0 || isControl) {
            // An invalid byte is escaped alone and the walk resumes at the next byte.
            if (length == 0) length = 1;
            for (std::size_t i = 0; i < length; ++i) {
                AppendEscape(out, static_cast<std::uint8_t>(kept[at + i]));
            }
        } else {
            out.append(kept.substr(at, length));
        }
        at += length;
    }
    if (isCut) out += "... (" + CountText(text.size()) + " bytes)";
    return out;
}

std::string MessagePath(std::string_view path) { return MessageQuote(path, MessagePathBytes); }
