#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <mutex>

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string JoinPath(const std::string& folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    std::string out = folder;
    if (out.back() != '/') out += '/';
    out += name;
    return out;
}

// The first name in folder, in byte order, that equals name but for case; empty when none.
// Names only: a folder of many files, such as a long run of frame files, is read without a
// status call an entry.
std::optional<std::string> FirstNameNoCase(const std::string& folder, std::string_view name) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return std::nullopt;
    std::optional<std::string> first;
    while (const dirent* d = ::readdir(dir)) {
        const std::string_view entry = d->d_name;
        if (entry == "." || entry == ".." || !EqualsNoCase(entry, name)) continue;
        if (!first || entry < *first) first = std::string(entry);
    }
    ::closedir(dir);
    return first;
}

// The file-creation mask as the kernel tells it in /proc/self/status (Linux 4.7 on); empty
// where it does not.
std::optional<std::uint32_t> MaskFromProcStatus() {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // The mask is among the first lines, well within the first kilobyte.
    std::array<char, 1024> text{};
    ssize_t count = -1;
    do {
        count = ::read(fd, text.data(), text.size());
    } while (count < 0 && errno == EINTR);
    ::close(fd);
    if (count <= 0) return std::nullopt;
    const std::string_view status(text.data(), static_cast<std::size_t>(count));
    constexpr std::string_view Key = "\nUmask:\t";
    const std::size_t at = status.find(Key);
    if (at == std::string_view::npos) return std::nullopt;
    const char* first = status.data() + at + Key.size();
    std::uint32_t mask = 0;
    const auto [end, error] = std::from_chars(first, status.data() + status.size(), mask, 8);
    if (error != std::errc() || end == first || end == status.data() + status.size()) {
        return std::nullopt;
    }
    return mask & 0777u;
}

}  // namespace

const char* FileKindText(std::uint32_t mode) {
    const auto kind = static_cast<mode_t>(mode);
    if (S_ISFIFO(kind)) return "a named pipe";
    if (S_ISCHR(kind)) return "a character device";
    if (S_ISBLK(kind)) return "a block device";
    if (S_ISSOCK(kind)) return "a socket";
    return "a special file";
}

std::uint32_t DefaultNewFileMode() {
    // The mask is read where the kernel shows it. Setting it to read it back (the only other
    // way) gives files made meanwhile on other threads a mask of 0, and two threads doing so
    // at once can leave it at 0 for good; that way is kept for kernels without the line, and
    // serialised.
    if (const std::optional<std::uint32_t> mask = MaskFromProcStatus()) return 0666u & ~*mask;
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666u & ~static_cast<std::uint32_t>(mask);
}

std::string NormalizeSeparators(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::optional<std::string> ResolvePath(std::string_view path) {
    const std::string normal = NormalizeSeparators(path);
    if (normal.empty()) return std::nullopt;
    if (Exists(normal)) return normal;

    // Walk the components, extending a prefix that exists on disk.
    std::string resolved = normal.front() == '/' ? "/" : "";
    std::size_t pos = 0;
    while (pos < normal.size()) {
        std::size_t end = normal.find('/', pos);
        if (end == std::string::npos) end = normal.size();
        const std::string_view component(normal.data() + pos, end - pos);
        pos = end + 1;
        if (component.empty()) continue;

        std::string candidate = JoinPath(resolved, component);
        if (!Exists(candidate)) {
            if (component == "." || component == "..") return std::nullopt;
            std::optional<std::string> match =
                FirstNameNoCase(resolved.empty() ? "." : resolved, component);
            if (!match) return std::nullopt;
            candidate = JoinPath(resolved, *match);
        }
        resolved = std::move(candidate);
    }
    return resolved;
}

std::string ResolveWritePath(std::string_view path) {
    if (std::optional<std::string> existing = ResolvePath(path)) return *existing;
    std::string normal = NormalizeSeparators(path);
    const std::size_t slash = normal.rfind('/');
    if (slash == std::string::npos || slash == 0) return normal;
    if (std::optional<std::string> folder = ResolvePath(normal.substr(0, slash))) {
        return *folder + normal.substr(slash);
    }
    return normal;
}

FileOpenError FileOpenErrorFromErrno(int errorNumber, std::string_view path) {
    switch (errorNumber) {
        case 0:
            return FileOpenError::None;
        case ENOENT: {
            const std::size_t slash = path.rfind('/');
            std::string folder = ".";
            if (slash == 0) folder = "/";
            if (slash != std::string_view::npos && slash > 0) folder = path.substr(0, slash);
            struct stat st;
            const bool isFolder = ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            return isFolder ? FileOpenError::FileNotFound : FileOpenError::PathNotFound;
        }
        case ENOTDIR:
            return FileOpenError::PathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY:
            return FileOpenError::AccessDenied;
        default:
            return FileOpenError::Other;
    }
}

std::optional<FileStatus> StatPath(std::string_view path, int* errorNumber) {
    const std::optional<std::string> resolved = ResolvePath(path);
    // A path that resolves to no name on disk is looked at as written, for the reason.
    const std::string diskPath = resolved ? *resolved : NormalizeSeparators(path);
    struct stat st;
    if (!resolved || ::stat(diskPath.c_str(), &st) != 0) {
        if (errorNumber != nullptr) {
            // The path as written (or as resolved) is asked again for why; an empty one, or
            // one that appeared meanwhile, counts as missing.
            *errorNumber = !diskPath.empty() && ::stat(diskPath.c_str(), &st) != 0 ? errno : ENOENT;
        }
        return std::nullopt;
    }
    FileStatus status;
    status.sizeBytes = static_cast<std::uint64_t>(st.st_size);
    status.modifiedSeconds = static_cast<std::int64_t>(st.st_mtime);
    status.isDirectory = S_ISDIR(st.st_mode);
    return status;
}

std::vector<FolderEntry> ListFolder(std::string_view folder) {
    std::vector<FolderEntry> entries;
    const std::string base = NormalizeSeparators(folder);
    DIR* dir = ::opendir(base.c_str());
    if (dir == nullptr) return entries;
    while (const dirent* d = ::readdir(dir)) {
        const std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry entry;
        entry.name = std::string(name);
        struct stat st;
        const std::string full = JoinPath(base, entry.name);
        if (::lstat(full.c_str(), &st) == 0) {
            entry.isSymlink = S_ISLNK(st.st_mode);
            entry.isDirectory = S_ISDIR(st.st_mode);
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return entries;
}
