#pragma once

// Lines of whitespace-separated numbers, as the tests' independently computed data files
// (written by the Python scripts beside them) hold them.

#include <charconv>
#include <string>
#include <system_error>
#include <vector>

// The numbers of one line, up to the first text that is not a number.
inline std::vector<double> ParseNumberLine(const std::string& line) {
    std::vector<double> values;
    const char* p = line.data();
    const char* end = p + line.size();
    while (p < end) {
        while (p < end && *p == ' ') ++p;
        if (p == end) break;
        double v = 0.0;
        const auto [next, ec] = std::from_chars(p, end, v);
        if (ec != std::errc{}) break;
        values.push_back(v);
        p = next;
    }
    return values;
}
