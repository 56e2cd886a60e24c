#pragma once

// Memory that runs out in a tool ends it with a line that names the file it was working on
// and the reason, and status 1, never with an abort on an uncaught exception.

#include "core/message_text.h"
#include "core/private_heap.h"

#include <cstdio>
#include <new>
#include <string>
#include <string_view>

// Runs body (which returns the tool's status). A std::bad_alloc, or the private heap's
// KVOutOfMemoryException, escaping it prints "<tool>: <file>: not enough memory (<why>)" on
// the error stream and gives status 1. file is read when the failure is caught, so a tool
// that works on several files in turn names the one at hand.
// The first argument that is no option ("--name"): the file a tool's command line names first.
inline std::string FirstFileArgument(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!std::string_view(argv[i]).starts_with("--")) return argv[i];
    }
    return {};
}

template <typename Body>
int RunWithinMemory(const char* tool, const std::string& file, Body&& body) {
    const char* what = nullptr;
    try {
        return body();
    } catch (const std::bad_alloc& failure) {
        what = failure.what();
    } catch (const KVOutOfMemoryException&) {
        what = PrivateHeapRefusalText;
    }
    std::fprintf(stderr, "%s: %s: not enough memory (%s)\n", tool, MessagePath(file).c_str(), what);
    return 1;
}
