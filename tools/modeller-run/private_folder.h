#pragma once

// A folder of the run's own in the temporary folder (mode 0700, its name made by mkdtemp), for
// the operation log: a fixed name in a shared folder could be made beforehand by another user
// (a link to their file, a file they read). Removed with its file when the run ends, and when
// SIGTERM, SIGINT or SIGHUP ends it: the handler removes the file and the folder with calls
// safe in a handler, then the signal ends the process as it would have.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace private_folder {

// What the handler removes, written while the signals are blocked. Paths longer than the
// buffers are refused before anything is made.
inline std::array<char, 4096> folderPath{};
inline std::array<char, 4096> filePath{};
inline volatile std::sig_atomic_t isMade = 0;

inline constexpr std::array<int, 3> Signals = {SIGTERM, SIGINT, SIGHUP};

inline void RemoveAndEnd(int signal) {
    if (isMade != 0) {
        ::unlink(filePath.data());
        ::rmdir(folderPath.data());
    }
    // The handler was installed to run once: the signal, pending until the handler returns,
    // now takes its own action.
    ::raise(signal);
}

// Blocks the signals for as long as it lives, so that the handler never sees the paths half
// written nor a folder half removed.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (const int s : Signals) sigaddset(&held, s);
        ::sigprocmask(SIG_BLOCK, &held, &before);
    }
    ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &before, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t before{};
};

// The temporary folder as the system names it: TMPDIR, TMP, TEMP or TEMPDIR, else /tmp.
inline std::string TemporaryFolder() {
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            return value;
        }
    }
    return "/tmp";
}

class PrivateFolder {
public:
    // Makes the folder, which is to hold the file named fileName; on failure Failure() tells
    // the temporary folder and the reason.
    explicit PrivateFolder(const char* fileName) {
        const std::string parent = TemporaryFolder();
        std::string name = parent + "/modeller-run-XXXXXX";
        if (name.size() + 1 + std::strlen(fileName) >= filePath.size()) {
            failure = parent + ": " + std::strerror(ENAMETOOLONG);
            return;
        }
        const SignalsHeld held;
        if (::mkdtemp(name.data()) == nullptr) {
            failure = parent + ": " + std::strerror(errno);
            return;
        }
        path = name;
        file = name + "/" + fileName;
        std::memcpy(folderPath.data(), path.c_str(), path.size() + 1);
        std::memcpy(filePath.data(), file.c_str(), file.size() + 1);
        isMade = 1;
        struct sigaction action {};
        action.sa_handler = RemoveAndEnd;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        for (const int s : Signals) {
            struct sigaction old {};
            // A signal the process was started ignoring stays ignored.
            if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
            ::sigaction(s, &action, nullptr);
        }
    }
    ~PrivateFolder() {
        if (path.empty()) return;
        const SignalsHeld held;
        ::unlink(file.c_str());
        ::rmdir(path.c_str());
        isMade = 0;
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // The file's path in the folder; empty when the folder could not be made.
    const std::string& File() const { return file; }
    // "FOLDER: reason" when the folder could not be made; empty otherwise.
    const std::string& Failure() const { return failure; }

private:
    std::string path;
    std::string file;
    std::string failure;
};

}  // namespace private_folder
