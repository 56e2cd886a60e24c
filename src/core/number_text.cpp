/*
 * Converts numbers to decimal text with std::to_chars, and reads a leading number from text the
 * way atoi and atof do, without using the locale. Both readers skip blanks and take a sign
 * themselves. TextToInt32 then gathers the digits by hand. TextToDouble passes the rest to
 * from_chars and turns a range error into an infinity or a zero.
 */
#include "core/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

// Space plus '\t' through '\r' is the set isspace accepts in the C locale.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether the number that from_chars refused as out of range had a negative exponent (so it
// underflowed rather than overflowed). The text starts at the number's first digit.
bool ExponentIsNegative(std::string_view number, bool hexadecimal) {
    const char mark = hexadecimal ? 'p' : 'e';
    for (std::size_t i = 0; i < number.size(); ++i) {
        // Setting bit 0x20 lowers an ASCII letter, so 'E' and 'P' match the mark too.
        const char c = static_cast<char>(number[i] | 0x20);
        // For "1e-400" the mark is found at index 1 and a '-' follows, so this gives true and the
        // caller reads zero.
        if (c == mark) return i + 1 < number.size() && number[i + 1] == '-';
        const bool partOfNumber = hexadecimal ? IsHexDigit(number[i]) : IsDigit(number[i]);
        // Any other character before a mark means the number had no exponent.
        if (!partOfNumber && number[i] != '.') return false;
    }
    return false;
}

}  // namespace

std::string IntToString(std::int32_t value) {
    char text[16];
    const std::to_chars_result result = std::to_chars(text, text + sizeof(text), value);
    if (result.ec != std::errc()) return "ERROR";
    return std::string(text, result.ptr);
}

std::string DecimalText(double value) {
    char text[32];
    // A double that survives the round trip through float is printed with float's shortest digits,
    // so 1.1f prints "1.1" and not "1.100000023841858".
    const auto single = static_cast<float>(value);
    const std::to_chars_result written = static_cast<double>(single) == value
                                             ? std::to_chars(text, text + sizeof text, single)
                                             : std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

std::string DecimalText(double value, int significantDigits) {
    char text[64];
    const std::to_chars_result written = std::to_chars(
        text, text + sizeof text, value, std::chars_format::general, significantDigits);
    return std::string(text, written.ptr);
}

std::string CountText(std::uint64_t value) {
    char digits[24];
    const std::to_chars_result result = std::to_chars(digits, digits + sizeof(digits), value);
    const auto count = static_cast<std::size_t>(result.ptr - digits);
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        // A comma goes before a digit when the digits left, this one included, number a multiple
        // of three: in "2500" it comes at i = 1, where 3 remain.
        if (i > 0 && (count - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

std::int32_t TextToInt32(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Limit is 2^63, the magnitude of the lowest int64.
    constexpr std::uint64_t Limit = std::uint64_t{1} << 63;
    std::uint64_t magnitude = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // Saturate before the product can wrap round.
        magnitude = magnitude > (Limit - digit) / 10 ? Limit : magnitude * 10 + digit;
    }
    // A positive value saturates at 2^63 - 1.
    if (!negative && magnitude == Limit) magnitude = Limit - 1;
    // Negating in unsigned arithmetic avoids signed overflow: "-1" gives all ones.
    const std::uint64_t bits = negative ? ~magnitude + 1 : magnitude;
    // "4294967295" keeps 0xFFFFFFFF here and so reads as -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits & 0xFFFFFFFFu));
}

double TextToDouble(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::string_view number = text.substr(i);
    // from_chars takes no sign, and reads hexadecimal digits only without their "0x".
    bool hexadecimal = false;
    // Without a hex digit after "0x", general parsing reads only the "0".
    if (number.size() > 2 && number[0] == '0' && (number[1] | 0x20) == 'x' &&
        (IsHexDigit(number[2]) ||
         (number[2] == '.' && number.size() > 3 && IsHexDigit(number[3])))) {
        hexadecimal = true;
        number.remove_prefix(2);
    }
    double value = 0.0;
    const std::chars_format format =
        hexadecimal ? std::chars_format::hex : std::chars_format::general;
    const std::from_chars_result result =
        std::from_chars(number.data(), number.data() + number.size(), value, format);
    // from_chars leaves value untouched on a range error, so the exponent's sign decides the
    // result.
    if (result.ec == std::errc::result_out_of_range) {
        value =
            ExponentIsNegative(number, hexadecimal) ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (result.ec != std::errc()) {
        value = 0.0;
    }
    // The sign is applied last, so "-1e-400" gives negative zero.
    return negative ? -value : value;
}
