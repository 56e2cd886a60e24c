#pragma once

// Decimal text of numbers, and numbers read from text the way the C library's atoi and atof
// read them (the files of the system were written and read that way): whatever leading
// number the text holds, 0 when it holds none. Nothing here depends on the locale.

#include <cstdint>
#include <string>
#include <string_view>

// The decimal text of the value.
std::string IntToString(std::int32_t value);

// The shortest decimal text that reads back as the value, for a person to read: as single
// precision when the value is one (as the files store values: 1.1f reads "1.1"), else as
// double ("4", "1.25", "1e+06", "nan", "-inf").
std::string DecimalText(double value);

// The decimal text of the value with at most significantDigits significant digits ("2.93").
std::string DecimalText(double value, int significantDigits);

// The decimal text of a count for a person to read, its digits in groups of three apart by
// commas ("2,500").
std::string CountText(std::uint64_t value);

// Decimal text as atoi reads it: leading blanks, a sign, digits up to the first other
// character; absent or empty text gives 0. Values beyond the 64-bit range saturate, and the
// result keeps the low 32 bits, so "4294967295" reads as -1 and an unsigned value written
// either way comes back with the same bits.
std::int32_t TextToInt32(std::string_view text);

// The leading number of the text as atof reads it: leading blanks, a sign, then a decimal
// number with an optional exponent, a hexadecimal one after "0x", or "inf", "infinity" or
// "nan" in any case; 0.0 when the text starts with none. A value too large for a double
// gives an infinity of its sign and one too small a zero of its sign.
double TextToDouble(std::string_view text);
