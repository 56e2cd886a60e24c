#pragma once

// Reading the data files of tests that compare with an independent computation.

#include <charconv>
#include <string>
#include <vector>

// The numbers of one line of space-separated numbers, up to the first that does not parse.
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
