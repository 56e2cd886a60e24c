#pragma once

// A folder of the run's own in the temporary folder (mode 0700, its name made by mkdtemp), for
// the operation log: a fixed name in a shared folder could be made beforehand by another user
// (a link to their file, a file they read). Removed with its files when the run ends, and when
// a signal ends it (any but SIGKILL and SIGSTOP, which no process can catch): the handler
// removes the files and the folder with calls safe in a handler, then the signal ends the
// process as it would have. A signal the process was started ignoring stays ignored, and one
// another part of the process handles (a sanitizer's) keeps its handler.
//
// The folder holds a file "lock" that the run holds locked (flock) for as long as it lives;
// the kernel lets the lock go when the process ends, however it ends. A folder SIGKILL left
// behind is removed by a later run, which takes only the folders of its own user whose lock
// it can take: many runs share one temporary folder, and a live run's folder is never taken.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace private_folder {

// The folders' names: this prefix and the six letters or digits mkdtemp makes.
inline constexpr std::string_view NamePrefix = "modeller-run-";
inline constexpr std::size_t UniqueLength = 6;
inline constexpr const char* LockName = "lock";

// What the handler removes, written while the signals are blocked. Paths longer than the
// buffers are refused before anything is made.
inline std::array<char, 4096> folderPath{};
inline std::array<char, 4096> filePath{};
inline std::array<char, 4096> lockPath{};
inline volatile std::sig_atomic_t isMade = 0;

// The signals whose default action ends the process and that a process may catch: the
// standard ones here, the real-time ones (SIGRTMIN to SIGRTMAX, known only while running)
// besides.
inline constexpr std::array<int, 22> FatalSignals = {
    SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
    SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSYS,
};

inline std::vector<int> Signals() {
    std::vector<int> signals(FatalSignals.begin(), FatalSignals.end());
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) signals.push_back(s);
    return signals;
}

inline void RemoveAndEnd(int signal) {
    if (isMade != 0) {
        ::unlink(filePath.data());
        ::unlink(lockPath.data());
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
        for (const int s : Signals()) sigaddset(&held, s);
        ::pthread_sigmask(SIG_BLOCK, &held, &before);
    }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &before, nullptr); }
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

inline bool IsFolderName(std::string_view name) {
    if (name.size() != NamePrefix.size() + UniqueLength || !name.starts_with(NamePrefix)) {
        return false;
    }
    for (const char c : name.substr(NamePrefix.size())) {
        const bool isAlphanumeric =
            (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!isAlphanumeric) return false;
    }
    return true;
}

// Removes the folder name in the folder open as parentFd when it is this user's and no live
// run holds it. A run makes its lock before anything else in its folder and removes it after
// everything else, so a folder without a lock is empty or being emptied: removing it fails
// while it is not empty, and a run that meets its new folder gone makes another.
inline void RemoveWhenUnheld(int parentFd, const char* name) {
    const int folderFd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0) return;
    struct stat st;
    if (::fstat(folderFd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) {
        ::close(folderFd);
        return;
    }
    const int lockFd = ::openat(folderFd, LockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (lockFd < 0) {
        if (errno == ENOENT) ::unlinkat(parentFd, name, AT_REMOVEDIR);
        ::close(folderFd);
        return;
    }
    if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0) {
        // Held here, the folder is emptied, the lock last, and removed.
        if (DIR* listing = ::fdopendir(::dup(folderFd))) {
            while (const dirent* entry = ::readdir(listing)) {
                const std::string_view entryName = entry->d_name;
                if (entryName == "." || entryName == ".." || entryName == LockName) continue;
                ::unlinkat(folderFd, entry->d_name, 0);
            }
            ::closedir(listing);
        }
        ::unlinkat(folderFd, LockName, 0);
        ::unlinkat(parentFd, name, AT_REMOVEDIR);
    }
    ::close(lockFd);
    ::close(folderFd);
}

// Removes the folders in parent that runs killed by SIGKILL left behind.
inline void RemoveUnheldFolders(const std::string& parent) {
    DIR* listing = ::opendir(parent.c_str());
    if (listing == nullptr) return;
    while (const dirent* entry = ::readdir(listing)) {
        if (IsFolderName(entry->d_name)) RemoveWhenUnheld(::dirfd(listing), entry->d_name);
    }
    ::closedir(listing);
}

class PrivateFolder {
public:
    // Makes the folder, which is to hold the file named fileName; on failure Failure() tells
    // the temporary folder (as it is, for the caller to quote) and the reason apart.
    explicit PrivateFolder(const char* fileName) {
        const std::string parent = TemporaryFolder();
        failedFolder = parent;
        const std::string pattern = parent + "/" + std::string(NamePrefix) + "XXXXXX";
        if (pattern.size() + 1 + std::strlen(fileName) >= filePath.size()) {
            failure = std::strerror(ENAMETOOLONG);
            return;
        }
        RemoveUnheldFolders(parent);
        const SignalsHeld held;
        // Another run's sweep may take a folder between its making and its lock; then the
        // lock is found unlinked (or cannot be made) and another folder is made.
        for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
            std::string name = pattern;
            if (::mkdtemp(name.data()) == nullptr) {
                failure = std::strerror(errno);
                return;
            }
            const std::string lockFile = name + "/" + LockName;
            const int fd = ::open(lockFile.c_str(), O_CREAT | O_EXCL | O_RDONLY | O_CLOEXEC, 0600);
            struct stat st;
            if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 &&
                st.st_nlink > 0) {
                lockFd = fd;
                path = std::move(name);
                lock = lockFile;
                break;
            }
            const int error = errno;
            if (fd >= 0) ::close(fd);
            if (fd < 0 && error != ENOENT) {
                ::rmdir(name.c_str());
                failure = std::strerror(error);
                return;
            }
        }
        if (path.empty()) {
            failure = std::strerror(EEXIST);
            return;
        }
        failedFolder.clear();
        file = path + "/" + fileName;
        std::memcpy(folderPath.data(), path.c_str(), path.size() + 1);
        std::memcpy(filePath.data(), file.c_str(), file.size() + 1);
        std::memcpy(lockPath.data(), lock.c_str(), lock.size() + 1);
        isMade = 1;
        struct sigaction action {};
        action.sa_handler = RemoveAndEnd;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        for (const int s : Signals()) {
            struct sigaction old {};
            // Only a signal left to its default action is taken over.
            if (::sigaction(s, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 ||
                old.sa_handler != SIG_DFL) {
                continue;
            }
            ::sigaction(s, &action, nullptr);
        }
    }
    ~PrivateFolder() {
        if (path.empty()) return;
        const SignalsHeld held;
        ::unlink(file.c_str());
        ::unlink(lock.c_str());
        ::rmdir(path.c_str());
        ::close(lockFd);
        isMade = 0;
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // The file's path in the folder; empty when the folder could not be made.
    const std::string& File() const { return file; }
    // The temporary folder where no folder could be made; empty when one was made.
    const std::string& FailedFolder() const { return failedFolder; }
    // Why no folder could be made; empty when one was.
    const std::string& Failure() const { return failure; }

private:
    std::string path;
    std::string file;
    std::string lock;
    std::string failedFolder;
    std::string failure;
    int lockFd = -1;
};

}  // namespace private_folder
