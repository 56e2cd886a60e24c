#pragma once

// Pieces of JSON text for the tools' line output: numbers in their shortest exact form and
// quoted strings.

#include <cstdint>
#include <string>
#include <string_view>

// Appends value in decimal.
void JsonAppendInt(std::string& out, std::int64_t value);

// Appends the shortest text that reads back as the same double; -0 is written as 0. JSON has
// no infinities or NaNs: a value that is not finite is written as null.
void JsonAppendNumber(std::string& out, double value);

// Appends text quoted: quotes and backslashes escaped, control characters as \u00XX. JSON text
// is UTF-8: a byte that is not part of valid UTF-8 (a path or a name from the command line or
// a file may hold any) is written as a visible escape, "\\xff", as messages show it.
void JsonAppendString(std::string& out, std::string_view text);
