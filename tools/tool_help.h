#pragma once

// "-h" and "--help" alike ask a tool for its usage: it prints the usage text on the standard
// output and ends with status 0, where a wrong command line prints it on the error stream and
// fails.

#include <cstdio>
#include <string_view>

// True when the command line's first argument asks for help.
inline bool AsksForHelp(int argc, char** argv) {
    if (argc < 2) return false;
    const std::string_view first = argv[1];
    return first == "-h" || first == "--help";
}

// Prints usage on the standard output; the status a tool asked for help ends with.
inline int PrintHelp(const char* usage) {
    std::fputs(usage, stdout);
    return 0;
}
