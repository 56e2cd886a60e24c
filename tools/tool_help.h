#pragma once

// "-h" and "--help" alike ask a tool for its usage: it prints the usage text on the standard
// output and ends with status 0, where a wrong command line prints it on the error stream and
// ends with UsageStatus, the same in every program. A word that starts with "-" and names no
// option of the tool is a wrong command line, never a file: "--" ends the options, so a file
// whose name starts with "-" is named after it (or as "./-name").

#include "platform/standard_output.h"

#include <cstdio>
#include <string>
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

// Prints help on the standard output; the status a tool asked for help ends with: 0, or
// OutputFailureStatus when the help could not be written.
inline int PrintHelp(const char* program, const std::string& help) {
    WriteStandardOutput(help);
    return FinishStandardOutput(program, 0);
}

// The file of a tool whose command line is one file: "FILE" or "-- FILE". Null for anything
// else: no file, more than one, an option the tool does not know.
inline const char* OnlyFileArgument(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--") return argv[2];
    if (argc == 2 && !std::string_view(argv[1]).starts_with('-')) return argv[1];
    return nullptr;
}

// Prints usage on the error stream; the status a wrong command line ends with.
inline int RefuseUsage(const char* usage) {
    std::fputs(usage, stderr);
    return UsageStatus;
}
