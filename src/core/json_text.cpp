/*
 * Appends JSON pieces to a string: numbers through std::to_chars in shortest round-trip form, and
 * strings quoted with escapes, using Utf8SequenceLength to tell valid UTF-8 from stray bytes.
 */
#include "core/json_text.h"

#include "core/message_text.h"

#include <charconv>
#include <cmath>

void JsonAppendInt(std::string& out, std::int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    out.append(buffer, result.ptr);
}

void JsonAppendNumber(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[32];
    // Adding 0.0 turns -0 into +0.
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value + 0.0);
    out.append(buffer, result.ptr);
}

void JsonAppendString(std::string& out, std::string_view text) {
    constexpr char Hex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            const std::size_t length = Utf8SequenceLength(text, at);
            if (length == 0) {
                // The doubled backslash decodes in JSON to one, so the string's value shows \x and
                // two hex digits.
                out += "\\\\x";
                out += Hex[byte >> 4];
                out += Hex[byte & 15];
            } else {
                out.append(text.substr(at, length));
                // Skips the rest of the sequence; the loop's increment adds the last byte.
                at += length - 1;
            }
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += Hex[byte >> 4];
            out += Hex[byte & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}
