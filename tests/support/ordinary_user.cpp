/*
 * Runs a check either in place or, under the superuser, in a forked child that has become the user
 * nobody after the whole folder tree was handed to that user. The child reports only through its
 * exit status, which the parent turns into test expectations or an Unavailable result.
 */
#include "support/ordinary_user.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace fs = std::filesystem;

OrdinaryUserRun RunAsOrdinaryUser(const fs::path& folder, const std::function<void()>& check) {
    // Without superuser rights the process already is an ordinary user, so no child is needed.
    if (::geteuid() != 0) {
        check();
        return OrdinaryUserRun::Ran;
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) return OrdinaryUserRun::Unavailable;
    const uid_t user = nobody->pw_uid;
    const gid_t group = nobody->pw_gid;

    const auto give = [&](const fs::path& path) {
        EXPECT_EQ(::lchown(path.c_str(), user, group), 0) << path;
    };
    give(folder);
    // lchown changes links themselves rather than their targets, so nothing outside the folder is
    // handed over.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) give(entry.path());

    // Flushing before fork keeps buffered output from printing twice, once from each process.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "cannot start a process for the user nobody";
        return OrdinaryUserRun::Ran;
    }
    if (child == 0) {
        // Exit statuses: 0 passed, 1 a check failed (printed above it), 2 not become nobody,
        // 3 the folder out of nobody's reach (a private TMPDIR).
        if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0) {
            ::_exit(2);
        }
        if (::access(folder.c_str(), R_OK | W_OK | X_OK) != 0) ::_exit(3);
        check();
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "the check as the user nobody ended with status " << status;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Exit status 3 means the environment cannot host the check, not that the check failed.
    if (code == 3) return OrdinaryUserRun::Unavailable;
    EXPECT_NE(code, 2) << "cannot become the user nobody";
    EXPECT_NE(code, 1) << "the check failed as the user nobody";
    return OrdinaryUserRun::Ran;
}
