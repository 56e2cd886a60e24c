#include "platform/safe_file_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace {

// Links a save follows at most, as the system's own path lookup does.
constexpr int LinkHopLimit = 40;

// The file a path names once symbolic links are followed: the path itself when it is no
// link or does not exist, else the end of its chain of links, which need not exist yet (a
// link may name a file still to be made). Empty, with errorNumber ELOOP, when the chain
// is longer than LinkHopLimit; errorNumber is the system's when a link cannot be read.
std::string FollowLinks(std::string path, int& errorNumber) {
    for (int hop = 0; hop <= LinkHopLimit; ++hop) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string named(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.c_str(), named.data(), named.size());
        if (length < 0 || static_cast<std::size_t>(length) >= named.size()) {
            errorNumber = length < 0 ? errno : ENAMETOOLONG;
            return {};
        }
        named.resize(static_cast<std::size_t>(length));
        // A relative link is taken from the folder the link lies in.
        const std::size_t slash = path.rfind('/');
        if (!named.empty() && named.front() != '/' && slash != std::string::npos) {
            named = path.substr(0, slash + 1) + named;
        }
        path = std::move(named);
    }
    errorNumber = ELOOP;
    return {};
}

// The temporaries of a save of target are named target + ".tmp-" + six letters or digits.
inline constexpr std::string_view TempSuffix = ".tmp-";
inline constexpr std::size_t TempUniqueLength = 6;

bool IsTemporaryOf(std::string_view entry, std::string_view targetName) {
    if (entry.size() != targetName.size() + TempSuffix.size() + TempUniqueLength ||
        !entry.starts_with(targetName) ||
        entry.substr(targetName.size(), TempSuffix.size()) != TempSuffix) {
        return false;
    }
    for (const char c : entry.substr(targetName.size() + TempSuffix.size())) {
        const bool isAlphanumeric =
            (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!isAlphanumeric) return false;
    }
    return true;
}

bool IsEarlier(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// A save killed before its rename leaves its temporary behind. Once a later save of the same
// target has put its file in place, the temporaries of that target last written before this
// save began are removed: they belong to saves that can no longer finish. A save still being
// written by another process keeps changing its temporary and is left alone.
void RemoveStaleTemporaries(const std::string& target, const timespec& begun) {
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string_view name = slash == std::string::npos
                                      ? std::string_view(target)
                                      : std::string_view(target).substr(slash + 1);
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return;
    while (const dirent* entry = ::readdir(listing)) {
        if (!IsTemporaryOf(entry->d_name, name)) continue;
        struct stat st;
        if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || !IsEarlier(st.st_mtim, begun)) {
            continue;
        }
        ::unlinkat(::dirfd(listing), entry->d_name, 0);
    }
    ::closedir(listing);
}

// A user or group by name, or by number when it has none.
std::string UserName(uid_t id) {
    const passwd* entry = ::getpwuid(id);
    return entry != nullptr ? std::string(entry->pw_name) : std::to_string(id);
}

std::string GroupName(gid_t id) {
    const group* entry = ::getgrgid(id);
    return entry != nullptr ? std::string(entry->gr_name) : std::to_string(id);
}

// Gives the temporary open as fd the replaced file's owner and group, as far as the process
// may: the superuser sets both; another user keeps a group it belongs to, and its own name as
// the owner. Returns what could not be kept, in words; empty when all was kept.
std::string KeepOwner(int fd, unsigned int ownerId, unsigned int groupId) {
    struct stat made;
    if (::fstat(fd, &made) != 0) return "its owner and group could not be read back";
    const auto owner = static_cast<uid_t>(ownerId);
    const auto group = static_cast<gid_t>(groupId);
    if (made.st_uid == owner && made.st_gid == group) return {};
    if (::fchown(fd, owner, group) == 0) return {};
    const bool isGroupKept =
        made.st_gid == group || ::fchown(fd, static_cast<uid_t>(-1), group) == 0;
    std::string lost = made.st_uid != owner ? "its owner " + UserName(owner) : std::string();
    if (!isGroupKept) lost += (lost.empty() ? "its group " : " and group ") + GroupName(group);
    const gid_t groupNow = isGroupKept ? group : made.st_gid;
    return lost + " could not be kept (now " + UserName(made.st_uid) + ":" + GroupName(groupNow) +
           ")";
}

}  // namespace

SafeFileWriter::~SafeFileWriter() { Abandon(); }

FileOpenError SafeFileWriter::Open(std::string_view path) {
    Abandon();
    errorNumber = 0;
    // A symbolic link is saved through: the file it names gets the new contents and the link
    // stays a link.
    std::string target = FollowLinks(ResolveWritePath(path), errorNumber);
    if (target.empty()) return FileOpenErrorFromErrno(errorNumber, target);
    unsigned int mode = DefaultNewFileMode();
    struct stat st;
    const bool isReplacing = ::stat(target.c_str(), &st) == 0;
    if (isReplacing) {
        if (S_ISDIR(st.st_mode)) {
            errorNumber = EISDIR;
            return FileOpenError::AccessDenied;
        }
        // The system's own reason: a read-only file system (EROFS) is not a permission.
        if (::access(target.c_str(), W_OK) != 0) {
            errorNumber = errno;
            return FileOpenErrorFromErrno(errorNumber, target);
        }
        mode = static_cast<unsigned int>(st.st_mode) & 07777u;
    }

    std::string temp = target + ".tmp-XXXXXX";
    const int tempFd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (tempFd < 0) {
        errorNumber = errno;
        return FileOpenErrorFromErrno(errorNumber, target);
    }
    fd = tempFd;
    // The temporary's own time stamp marks when this save began, in the file system's clock.
    struct stat made;
    begun = ::fstat(tempFd, &made) == 0 ? made.st_mtim : timespec{};
    targetPath = std::move(target);
    tempPath = std::move(temp);
    fileMode = mode;
    ownerId = isReplacing ? static_cast<unsigned int>(st.st_uid) : 0;
    groupId = isReplacing ? static_cast<unsigned int>(st.st_gid) : 0;
    linkCount = isReplacing ? static_cast<unsigned long>(st.st_nlink) : 0;
    return FileOpenError::None;
}

bool SafeFileWriter::Write(std::span<const std::uint8_t> bytes) {
    if (fd < 0) {
        if (errorNumber == 0) errorNumber = EBADF;
        return false;
    }
    if (errorNumber != 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            errorNumber = put < 0 ? errno : EIO;
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

bool SafeFileWriter::Commit() {
    if (fd < 0) {
        if (errorNumber == 0) errorNumber = EBADF;
        return false;
    }
    int error = errorNumber;
    std::string lost;
    // The owner first: a change of owner clears the set-id bits, which the mode then restores.
    if (error == 0 && linkCount > 0) lost = KeepOwner(fd, ownerId, groupId);
    if (error == 0 && ::fchmod(fd, static_cast<mode_t>(fileMode)) != 0) error = errno;
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    fd = -1;
    if (error == 0 && ::rename(tempPath.c_str(), targetPath.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(tempPath.c_str());
    notice.clear();
    if (error == 0) {
        RemoveStaleTemporaries(targetPath, begun);
        if (linkCount > 1) {
            const unsigned long others = linkCount - 1;
            lost += std::string(lost.empty() ? "" : "; ") + std::to_string(others) +
                    (others == 1 ? " other hard link keeps" : " other hard links keep") +
                    " the old contents";
        }
        if (!lost.empty()) {
            notice = targetPath + ": saved, but " + lost;
            std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, notice.c_str());
        }
    }
    tempPath.clear();
    targetPath.clear();
    errorNumber = error;
    return error == 0;
}

void SafeFileWriter::Abandon() {
    if (fd >= 0) {
        ::close(fd);
        ::unlink(tempPath.c_str());
        fd = -1;
    }
    tempPath.clear();
    targetPath.clear();
}
