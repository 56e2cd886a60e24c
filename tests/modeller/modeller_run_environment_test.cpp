// modeller-run and its temporary folder, with the tool run as a process: a TMPDIR that names
// no folder is told with the path and the reason before anything runs, and a run ended by
// SIGTERM, SIGINT or SIGHUP leaves no folder of its own behind.

#include "support/temp_folder.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// Starts modeller-run on script with TMPDIR set to temporary, its output and errors going to
// out.txt and err.txt in folder, and the three signals at their default actions whatever the
// test runner gave it. Returns the child's id.
pid_t StartModeller(const TempFolder& folder, const std::string& temporary,
                    const std::string& script) {
    // Everything the child uses is made before the fork: after it, only calls safe there.
    std::vector<std::string> settings;
    for (char** at = environ; *at != nullptr; ++at) {
        if (std::strncmp(*at, "TMPDIR=", 7) != 0) settings.emplace_back(*at);
    }
    settings.push_back("TMPDIR=" + temporary);
    std::vector<char*> environment;
    for (std::string& s : settings) environment.push_back(s.data());
    environment.push_back(nullptr);
    std::string tool = ORBELLE_MODELLER_RUN_PATH;
    std::string scriptPath = script;
    char* arguments[] = {tool.data(), scriptPath.data(), nullptr};
    const std::string out = folder.File("out.txt");
    const std::string err = folder.File("err.txt");

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (outFd < 0 || errFd < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) ::_exit(126);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int s : {SIGTERM, SIGINT, SIGHUP}) ::signal(s, SIG_DFL);
        ::execve(tool.c_str(), arguments, environment.data());
        ::_exit(127);
    }
    return pid;
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A temporary folder that is missing, or a file: the tool says it cannot make its folder for
// the operation log, with the path and the system's reason, runs nothing and exits with 1.
// Before, it ended on an uncaught exception (status 134), or ran and reported every event's log
// as empty with status 0.
TEST(ModellerRunEnvironment, ATemporaryFolderThatIsNoFolderIsToldAndNothingRuns) {
    const TempFolder folder;
    const std::string script = folder.WriteFile("run.script", "KVSelectAll\n");
    const std::string file = folder.WriteFile("a-file", "not a folder\n");
    const struct {
        std::string temporary;
        const char* reason;
    } cases[] = {
        {folder.File("missing"), "No such file or directory"},
        {file, "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.temporary);
        const pid_t pid = StartModeller(folder, c.temporary, script);
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(FileText(folder.File("err.txt")),
                  "modeller-run: cannot make a folder for the operation log in the temporary "
                  "folder (" +
                      c.temporary + ": " + c.reason + ")\n");
        EXPECT_EQ(FileText(folder.File("out.txt")), "") << "no event ran";
    }
}

// A run ended by each signal while it writes its log: the process ends by that signal, and the
// temporary folder holds nothing of it (its folder and log are removed by the handler).
TEST(ModellerRunEnvironment, ARunEndedBySignalLeavesNoFolder) {
    const TempFolder folder;
    std::string text;
    for (int i = 0; i < 200000; ++i) text += "KVSelectAll\n";
    const std::string script = folder.WriteFile("long.script", text);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const std::string temporary = folder.MakeFolder("tmp-" + std::to_string(signal));
        const pid_t pid = StartModeller(folder, temporary, script);
        ASSERT_GT(pid, 0);
        // Waits until the run has written its log in its own folder.
        bool isLogging = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!isLogging && std::chrono::steady_clock::now() < deadline) {
            std::error_code ignored;
            for (const auto& entry : std::filesystem::directory_iterator(temporary, ignored)) {
                const auto log = entry.path() / "operations.log";
                isLogging = isLogging || std::filesystem::file_size(log, ignored) > 0;
            }
            if (!isLogging) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(isLogging) << "the run never wrote its log";
        ASSERT_EQ(::kill(pid, isLogging ? signal : SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_TRUE(folder.Names("tmp-" + std::to_string(signal)).empty());
    }
}

}  // namespace
