#pragma once

// The superuser may write any file, so a test of what an ordinary user may not do would prove
// nothing under it (and CI runs as the superuser). There the check runs in a child process that
// has become the user nobody, given the folder the check works in; elsewhere it runs in place.

#include <filesystem>
#include <functional>

enum class OrdinaryUserRun {
    Ran,          // the check ran as an ordinary user; its failures are the test's
    Unavailable,  // no user nobody, or the folder lies where nobody cannot reach it: skip
};

// Runs check as an ordinary user over folder (handed, with what it holds, to that user when the
// check runs as nobody). A failure inside the child prints as usual and fails the test.
OrdinaryUserRun RunAsOrdinaryUser(const std::filesystem::path& folder,
                                  const std::function<void()>& check);
