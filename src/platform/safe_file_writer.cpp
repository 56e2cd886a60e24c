#include "platform/safe_file_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

std::atomic<SafeFileWriterPathQuote> pathQuote{nullptr};

// path as the writer's texts show it.
std::string Shown(std::string_view path) {
    const SafeFileWriterPathQuote quote = pathQuote.load(std::memory_order_relaxed);
    return quote != nullptr ? quote(path) : std::string(path);
}

// Links a save follows at most, as the system's own path lookup does.
constexpr int LinkHopLimit = 40;

// The extended attribute that holds a file's access ACL.
constexpr const char* AccessListName = "system.posix_acl_access";

// A user or group by name, or by number when it has none. Saves run on frame writer threads
// too, so the re-entrant look-ups are used.
std::string UserName(uid_t id) {
    passwd entry{};
    passwd* found = nullptr;
    std::array<char, 4096> buffer{};
    if (::getpwuid_r(id, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return std::to_string(id);
}

std::string GroupName(gid_t id) {
    group entry{};
    group* found = nullptr;
    std::array<char, 4096> buffer{};
    if (::getgrgid_r(id, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->gr_name;
    }
    return std::to_string(id);
}

// The folder part of a path: "." for a bare name, "/" for a name in the root.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Why the symbolic link at linkPath (whose status is link) is not to be followed, empty when
// it may be. The kernel's rule for links in shared folders: in a folder that is sticky and
// that others may write to, a link is followed only when it belongs to the folder's owner or
// to the one following it; any user may plant a link there, naming a file they cannot write
// but the saver can. The rule is applied whatever the kernel's own switch says, since the
// writer walks the links itself and the kernel never sees them as links.
std::string UnfollowedLinkReason(const std::string& linkPath, const struct stat& link) {
    struct stat folder;
    if (::stat(FolderOf(linkPath).c_str(), &folder) != 0) return {};
    const bool isShared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    if (!isShared || link.st_uid == folder.st_uid || link.st_uid == ::geteuid()) return {};
    return "the link " + Shown(linkPath) + " is " + UserName(link.st_uid) +
           "'s, in a sticky folder others may write to: only the folder's owner's links and the "
           "saving user's own are followed there";
}

// The file a path names once symbolic links are followed: the path itself when it is no
// link or does not exist, else the end of its chain of links, which need not exist yet (a
// link may name a file still to be made). Empty, with errorNumber ELOOP, when the chain
// is longer than LinkHopLimit; errorNumber is the system's when a link cannot be read; a
// link that is not followed gives EACCES and its reason in refusal.
std::string FollowLinks(std::string path, int& errorNumber, std::string& refusal) {
    for (int hop = 0; hop <= LinkHopLimit; ++hop) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        refusal = UnfollowedLinkReason(path, st);
        if (!refusal.empty()) {
            errorNumber = EACCES;
            return {};
        }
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

// Why the file of status st cannot be replaced by a save, empty when it can (a regular file).
// shownAs is the path the save was asked for, named in the reason when the file is another.
std::string NotReplaceableReason(const struct stat& st, const std::string& target,
                                 std::string_view shownAs) {
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return {};
    std::string what =
        std::string(FileKindText(static_cast<std::uint32_t>(st.st_mode))) + ", not a regular file";
    return target == shownAs ? what : "it leads to " + Shown(target) + ", " + what;
}

// The access ACL of the file at path as the kernel stores it; empty when it has none or the
// file system keeps none.
std::vector<char> ReadAccessList(const std::string& path) {
    std::vector<char> list(256);
    for (;;) {
        const ssize_t size = ::getxattr(path.c_str(), AccessListName, list.data(), list.size());
        if (size >= 0) {
            list.resize(static_cast<std::size_t>(size));
            return list;
        }
        if (errno != ERANGE) return {};
        const ssize_t needed = ::getxattr(path.c_str(), AccessListName, nullptr, 0);
        if (needed <= 0) return {};
        list.resize(static_cast<std::size_t>(needed));
    }
}

// The permission bits the owning group held through an access ACL stored as list: its own
// entry limited by the mask. The ACL is four bytes of version, then eight-byte entries of a
// tag (2 bytes), permissions (2 bytes) and an id (4 bytes), little-endian. Empty when the
// list names no group entry.
std::optional<unsigned int> GroupBitsOfAccessList(const std::vector<char>& list) {
    constexpr std::uint16_t GroupObjectTag = 0x04;
    constexpr std::uint16_t MaskTag = 0x10;
    std::optional<unsigned int> groupBits;
    unsigned int maskBits = 07;
    const auto at = [&](std::size_t i) {
        return static_cast<unsigned int>(static_cast<unsigned char>(list[i]));
    };
    for (std::size_t i = 4; i + 8 <= list.size(); i += 8) {
        const unsigned int tag = at(i) | at(i + 1) << 8;
        const unsigned int bits = (at(i + 2) | at(i + 3) << 8) & 07u;
        if (tag == GroupObjectTag) groupBits = bits;
        if (tag == MaskTag) maskBits = bits;
    }
    if (!groupBits) return std::nullopt;
    return *groupBits & maskBits;
}

// The temporaries of a save of target are named after it: its name (the stem), ".tmp-" and six
// letters or digits.
inline constexpr std::string_view TempSuffix = ".tmp-";
inline constexpr std::size_t TempUniqueLength = 6;

// The 64-bit FNV-1a hash of text.
std::uint64_t NameHash(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

// The stem of the temporaries of the file named name (a name in its folder, no path). A name
// too long to take the suffix within the system's limit on a name keeps as much of its start
// as fits beside "~" and the hash of the whole name in sixteen hex digits, so that the
// temporaries of two long names that start alike are still told apart; the start is cut at a
// character's boundary.
std::string TemporaryStem(std::string_view name) {
    constexpr std::size_t StemLimit = NAME_MAX - TempSuffix.size() - TempUniqueLength;
    if (name.size() <= StemLimit) return std::string(name);
    constexpr std::size_t HashLength = 16;
    std::size_t kept = StemLimit - 1 - HashLength;
    while (kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80) --kept;
    std::string stem(name.substr(0, kept));
    stem += '~';
    constexpr std::string_view Digits = "0123456789abcdef";
    const std::uint64_t hash = NameHash(name);
    for (int shift = 60; shift >= 0; shift -= 4) stem += Digits[(hash >> shift) & 0x0F];
    return stem;
}

// The path of target's temporaries up to their suffix: target's folder and its stem.
std::string TemporaryPathStem(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    if (slash == std::string::npos) return TemporaryStem(target);
    return target.substr(0, slash + 1) + TemporaryStem(std::string_view(target).substr(slash + 1));
}

bool IsTemporaryOf(std::string_view entry, std::string_view stem) {
    if (entry.size() != stem.size() + TempSuffix.size() + TempUniqueLength ||
        !entry.starts_with(stem) || entry.substr(stem.size(), TempSuffix.size()) != TempSuffix) {
        return false;
    }
    for (const char c : entry.substr(stem.size() + TempSuffix.size())) {
        const bool isAlphanumeric =
            (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!isAlphanumeric) return false;
    }
    return true;
}

// Every save holds an exclusive lock on its temporary from the moment it is made until the
// save ends, and the kernel lets the lock go with the process however it ends. A temporary
// whose lock can be taken therefore belongs to a save that can no longer finish. Takes the
// lock on fd; returns false only when another holds it. On a file system that keeps no locks
// (ENOLCK and the like) the save goes on unheld, and sweeps there take nothing either.
bool TakeTemporaryLock(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        return errno != EWOULDBLOCK;
    }
    return true;
}

// A save killed before its rename leaves its temporary behind. Once a later save of the same
// target has put its file in place, the temporaries of that target that no live save holds
// are removed; one that is being written or waits for its rename is held and left alone,
// however long ago it was made. A temporary this process cannot open is not its to judge.
void RemoveStaleTemporaries(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string stem =
        TemporaryStem(slash == std::string::npos ? std::string_view(target)
                                                 : std::string_view(target).substr(slash + 1));
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return;
    const int folderFd = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        if (!IsTemporaryOf(entry->d_name, stem)) continue;
        const int held = ::openat(folderFd, entry->d_name,
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (held < 0) continue;
        struct stat st;
        struct stat named;
        // Removed only while its lock is held here, and only when the name still names the
        // file that was locked: another sweep may have removed it and a new save taken the name.
        if (::fstat(held, &st) == 0 && S_ISREG(st.st_mode) &&
            ::flock(held, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(folderFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
            ::unlinkat(folderFd, entry->d_name, 0);
        }
        ::close(held);
    }
    ::closedir(listing);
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

// Gives the temporary open as fd the replaced file's access ACL (list, empty when it had
// none), so the users and groups it named keep their access and the group no more than it had.
// A temporary that took a default ACL from its folder loses it when the replaced file had
// none. Where the list cannot be set, mode's group bits become those the group held through
// it, and the result says what was not kept; empty when all was kept.
std::string KeepAccessList(int fd, const std::vector<char>& list, unsigned int& mode) {
    if (list.empty()) {
        ::fremovexattr(fd, AccessListName);
        return {};
    }
    if (::fsetxattr(fd, AccessListName, list.data(), list.size(), 0) == 0) return {};
    const int error = errno;
    if (const std::optional<unsigned int> groupBits = GroupBitsOfAccessList(list)) {
        mode = (mode & ~070u) | *groupBits << 3;
    }
    return std::string("its access control list could not be kept (") + std::strerror(error) +
           "), its group keeps only the access it had";
}

// A temporary in folder that has no name: the file system's own unnamed file, which vanishes
// when the process ends before it is linked in, or -1 where the file system or the system
// has none (no O_TMPFILE, or no /proc to link it in through). mode is asked as open asks it:
// the kernel applies the umask or the folder's default access list.
int OpenUnnamedTemporary(const std::string& folder, mode_t mode) {
    if (::access("/proc/self/fd", X_OK) != 0) return -1;
    return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
}

// Gives the unnamed file open as fd the name path; false with errno set when it cannot.
bool LinkUnnamed(int fd, const std::string& path) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// The name an unnamed temporary of target is first given for its rename: the same for every
// save of target, so that what a killed save left there is met by the next. stem is
// TemporaryPathStem's.
std::string FirstTemporaryName(const std::string& stem) {
    return stem + std::string(TempSuffix) + std::string(TempUniqueLength, '0');
}

// A name for a temporary of the target whose TemporaryPathStem is stem: TempSuffix and six
// letters or digits, as mkostemp makes them.
std::string TemporaryName(const std::string& stem) {
    static constexpr std::string_view Letters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::array<unsigned char, TempUniqueLength> noise{};
    if (::getrandom(noise.data(), noise.size(), 0) != static_cast<ssize_t>(noise.size())) {
        // Without the kernel's noise the time and the process tell the names apart.
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        auto mix = static_cast<unsigned long long>(now.tv_nsec) ^
                   static_cast<unsigned long long>(::getpid()) << 32;
        for (unsigned char& c : noise) {
            c = static_cast<unsigned char>(mix);
            mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
        }
    }
    std::string name = stem + std::string(TempSuffix);
    for (const unsigned char c : noise) name += Letters[c % Letters.size()];
    return name;
}

// A named temporary of the target whose stem is stem, made with mode as open makes a file
// and held (TakeTemporaryLock); its path goes to path. -1 with errno set when none can be
// made. A sweep that met the file before its lock was taken may have removed it: such a one
// is let go and another made.
int OpenNamedTemporary(const std::string& stem, mode_t mode, std::string& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = TemporaryName(stem);
        const int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        struct stat st;
        if (TakeTemporaryLock(fd) && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
            path = std::move(name);
            return fd;
        }
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

std::string SafeFileTemporaryPrefix(const std::string& target) {
    return TemporaryPathStem(target) + std::string(TempSuffix);
}

void SafeFileWriterSetPathQuote(SafeFileWriterPathQuote quote) {
    pathQuote.store(quote, std::memory_order_relaxed);
}

SafeFileWriter::~SafeFileWriter() { Abandon(); }

FileOpenError SafeFileWriter::Refuse(int error, std::string reason) {
    errorNumber = error;
    refusal = std::move(reason);
    return FileOpenError::AccessDenied;
}

FileOpenError SafeFileWriter::Open(std::string_view path, SaveFlush flush) {
    Abandon();
    errorNumber = 0;
    refusal.clear();
    // A symbolic link is saved through: the file it names gets the new contents and the link
    // stays a link.
    const std::string asked = ResolveWritePath(path);
    std::string target = FollowLinks(asked, errorNumber, refusal);
    if (target.empty()) {
        return refusal.empty() ? FileOpenErrorFromErrno(errorNumber, target)
                               : FileOpenError::AccessDenied;
    }
    unsigned int mode = 0;
    struct stat st;
    const bool isReplacing = ::lstat(target.c_str(), &st) == 0;
    std::vector<char> list;
    if (isReplacing) {
        // Only a regular file is replaced: a device, a pipe or a socket would become a plain
        // file in its place, and whoever used it would lose it.
        if (S_ISDIR(st.st_mode)) return Refuse(EISDIR, {});
        if (std::string reason = NotReplaceableReason(st, target, asked); !reason.empty()) {
            return Refuse(EINVAL, std::move(reason));
        }
        // The system's own reason: a read-only file system (EROFS) is not a permission.
        if (::access(target.c_str(), W_OK) != 0) {
            errorNumber = errno;
            return FileOpenErrorFromErrno(errorNumber, target);
        }
        mode = static_cast<unsigned int>(st.st_mode) & 07777u;
        list = ReadAccessList(target);
    }

    // A new file is made as any program makes one there: the kernel gives it the umask's mode
    // or the folder's default access list, and nothing changes that afterwards. A replacing
    // temporary is private until it takes the replaced file's mode.
    const mode_t madeMode = isReplacing ? 0600 : 0666;
    std::string temp;
    int tempFd = OpenUnnamedTemporary(FolderOf(target), madeMode);
    if (tempFd >= 0) {
        TakeTemporaryLock(tempFd);  // no one else can reach a file without a name yet
    } else {
        tempFd = OpenNamedTemporary(TemporaryPathStem(target), madeMode, temp);
    }
    if (tempFd < 0) {
        errorNumber = errno;
        return FileOpenErrorFromErrno(errorNumber, target);
    }
    fd = tempFd;
    targetPath = std::move(target);
    tempPath = std::move(temp);
    accessList = std::move(list);
    fileMode = mode;
    isFlushed = flush == SaveFlush::ToDisk;
    isSweepDue = false;
    ownerId = isReplacing ? static_cast<unsigned int>(st.st_uid) : 0;
    groupId = isReplacing ? static_cast<unsigned int>(st.st_gid) : 0;
    linkCount = isReplacing ? static_cast<unsigned long>(st.st_nlink) : 0;
    return FileOpenError::None;
}

std::string SafeFileWriter::ErrorText() const {
    if (!refusal.empty()) return refusal;
    if (errorNumber == 0) return {};
    return std::strerror(errorNumber);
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

int SafeFileWriter::PutInPlace() {
    struct stat st;
    if (tempPath.empty() && ::lstat(targetPath.c_str(), &st) != 0 && errno == ENOENT) {
        // A new file is linked in place at once; a name taken meanwhile is looked at below.
        if (LinkUnnamed(fd, targetPath)) return 0;
        if (errno != EEXIST) return errno;
    }
    // What took the target's name since Open is looked at again: a save never replaces what
    // is not a regular file.
    if (::lstat(targetPath.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        refusal = NotReplaceableReason(st, targetPath, targetPath);
        if (!refusal.empty()) return EINVAL;
    }
    if (tempPath.empty()) {
        // The unnamed temporary gets a name beside the target for the rename. Only a kill
        // between these two calls can leave it behind, and then under the target's first
        // name: a later save that finds that name taken (by such a leftover, or by another
        // save at that instant) takes a name of chance and sweeps the stale ones once its file
        // is in place, so a save that meets none lists no folder.
        const std::string stem = TemporaryPathStem(targetPath);
        for (int attempt = 0; attempt < 100 && tempPath.empty(); ++attempt) {
            std::string name = attempt == 0 ? FirstTemporaryName(stem) : TemporaryName(stem);
            if (LinkUnnamed(fd, name)) {
                tempPath = std::move(name);
            } else if (errno != EEXIST) {
                return errno;
            } else {
                isSweepDue = true;
            }
        }
        if (tempPath.empty()) return EEXIST;
    }
    if (::rename(tempPath.c_str(), targetPath.c_str()) != 0) return errno;
    tempPath.clear();  // the temporary is the target now
    return 0;
}

bool SafeFileWriter::Commit() {
    if (fd < 0) {
        if (errorNumber == 0) errorNumber = EBADF;
        return false;
    }
    int error = errorNumber;
    const bool wasNamed = !tempPath.empty();
    std::string lost;
    // The owner first: a change of owner clears the set-id bits, which the mode then restores.
    // The access list sets the group bits to its mask, which the old mode's group bits were.
    if (error == 0 && linkCount > 0) {
        lost = KeepOwner(fd, ownerId, groupId);
        const std::string listLost = KeepAccessList(fd, accessList, fileMode);
        lost += std::string(lost.empty() || listLost.empty() ? "" : "; ") + listLost;
    }
    if (error == 0 && linkCount > 0 && ::fchmod(fd, static_cast<mode_t>(fileMode)) != 0) {
        error = errno;
    }
    if (error == 0 && isFlushed && ::fsync(fd) != 0) error = errno;
    if (error == 0) error = PutInPlace();
    if (::close(fd) != 0 && error == 0) error = errno;
    fd = -1;
    if (error != 0 && !tempPath.empty()) ::unlink(tempPath.c_str());
    notice.clear();
    if (error == 0) {
        // Frames sweep only where a temporary was named from the start, or where the first
        // name for the rename was taken: a frame needs no listing of its folder otherwise.
        if (isFlushed || wasNamed || isSweepDue) RemoveStaleTemporaries(targetPath);
        if (linkCount > 1) {
            const unsigned long others = linkCount - 1;
            lost += std::string(lost.empty() ? "" : "; ") + std::to_string(others) +
                    (others == 1 ? " other hard link keeps" : " other hard links keep") +
                    " the old contents";
        }
        if (!lost.empty()) {
            notice = Shown(targetPath) + ": saved, but " + lost;
            std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, notice.c_str());
        }
    }
    tempPath.clear();
    targetPath.clear();
    accessList.clear();
    errorNumber = error;
    return error == 0;
}

void SafeFileWriter::Abandon() {
    if (fd >= 0) {
        ::close(fd);
        // An unnamed temporary is gone with its last descriptor.
        if (!tempPath.empty()) ::unlink(tempPath.c_str());
        fd = -1;
    }
    tempPath.clear();
    targetPath.clear();
}
