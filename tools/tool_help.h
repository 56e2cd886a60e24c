#pragma once

// "-h" and "--help" alike ask a tool for its usage: it prints the usage text on the standard
// output and ends with status 0, where a wrong command line prints it on the error stream and
// ends with UsageStatus, the same in every program.

#include <cstdio>
#include <string_view>

// The status of a wrong command line in every program: the usage status of sysexits.h
// (EX_USAGE), which no other outcome of a program shares.
inline constexpr int UsageStatus = 64;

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

// Prints usage on the error stream; the status a wrong command line ends with.
inline int RefuseUsage(const char* usage) {
    std::fputs(usage, stderr);
    return UsageStatus;
}
