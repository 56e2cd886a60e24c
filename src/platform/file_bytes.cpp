#include "platform/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

FileBytes::FileBytes(FileBytes&& other) noexcept { *this = std::move(other); }

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
    if (this != &other) {
        own = std::move(other.own);
        other.own.clear();
        placed = std::exchange(other.placed, nullptr);
        byteCount = std::exchange(other.byteCount, 0);
        isRead = std::exchange(other.isRead, false);
        errorNumber = std::exchange(other.errorNumber, 0);
        refusal = std::move(other.refusal);
        other.refusal.clear();
    }
    return *this;
}

FileOpenError FileBytes::Fail(FileOpenError reason, int error, std::string text) {
    Clear();
    errorNumber = error;
    refusal = std::move(text);
    return reason;
}

FileOpenError FileBytes::Read(std::string_view path, std::size_t maxBytes) {
    return Read(path, maxBytes, 0, {});
}

FileOpenError FileBytes::Read(std::string_view path, std::size_t maxBytes, std::size_t headBytes,
                              const HeadCheck& check) {
    return Read(path, maxBytes, headBytes, check, {});
}

FileOpenError FileBytes::Read(std::string_view path, std::size_t maxBytes, std::size_t headBytes,
                              const HeadCheck& check, const Placement& place) {
    Clear();
    const std::string diskPath = ResolveWritePath(path);

    // The file's type and size decide before it is opened: opening a named pipe for reading
    // waits for a writer, a device may never end, and a file over the limit is not worth
    // reading. The opened file is checked again, in case another took the name meanwhile;
    // it is opened without waiting for a writer for the same reason.
    const auto refuse = [&](const struct stat& st) -> std::optional<FileOpenError> {
        if (S_ISDIR(st.st_mode)) return Fail(FileOpenError::AccessDenied, EISDIR, {});
        if (!S_ISREG(st.st_mode)) {
            return Fail(FileOpenError::AccessDenied, EINVAL,
                        std::string(FileKindText(st.st_mode)) + ", not a regular file");
        }
        if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > maxBytes) {
            return Fail(FileOpenError::TooLarge, EFBIG,
                        std::to_string(st.st_size) + " bytes, more than the " +
                            std::to_string(maxBytes) + " allowed");
        }
        return std::nullopt;
    };
    struct stat st;
    if (::stat(diskPath.c_str(), &st) != 0) {
        const int error = errno;
        return Fail(FileOpenErrorFromErrno(error, diskPath), error, {});
    }
    if (const std::optional<FileOpenError> refused = refuse(st)) return *refused;
    const int fd = ::open(diskPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        return Fail(FileOpenErrorFromErrno(error, diskPath), error, {});
    }
    // Closes the file however the read ends, a placement that throws included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } const closer{fd};

    int error = 0;
    FileOpenError result = FileOpenError::None;
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (const std::optional<FileOpenError> refused = refuse(st)) {
        return *refused;
    }
    // Reads up to count bytes into `into`, fewer where the file ends first; the count read.
    // A failure sets error.
    const auto readInto = [&](std::uint8_t* into, std::size_t count) -> std::size_t {
        std::size_t done = 0;
        while (error == 0 && done < count) {
            const ssize_t got = ::read(fd, into + done, count - done);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                error = errno;
            } else if (got == 0) {
                break;  // the file shrank since fstat: present what is there
            } else {
                done += static_cast<std::size_t>(got);
            }
        }
        return done;
    };
    const auto fileBytes =
        error == 0 ? static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) : 0;
    // The head is read into a small block of its own and checked before the file's block is
    // even made, so a refused file costs no more than its head.
    std::vector<std::uint8_t> head;
    if (error == 0 && check) {
        head.resize(std::min(headBytes, fileBytes));
        head.resize(readInto(head.data(), head.size()));
        if (error == 0) {
            if (std::string refused = check(head); !refused.empty()) {
                return Fail(FileOpenError::Other, EINVAL, std::move(refused));
            }
        }
    }
    std::uint8_t* block = nullptr;
    if (error == 0 && fileBytes > 0) {
        try {
            if (place) block = place(fileBytes);
            if (block != nullptr) {
                placed = block;
            } else {
                own.resize(fileBytes);
                block = reinterpret_cast<std::uint8_t*>(own.data());
            }
        } catch (const std::bad_alloc&) {
            error = ENOMEM;
            result = FileOpenError::TooLarge;
        }
    }
    if (error == 0 && fileBytes > 0) {
        std::copy(head.begin(), head.end(), block);
        // A head cut short by a shrinking file is the whole file.
        byteCount = head.size();
        if (!check || head.size() == std::min(headBytes, fileBytes)) {
            byteCount += readInto(block + head.size(), fileBytes - head.size());
        }
        if (placed == nullptr) own.resize(byteCount);
    }
    if (error != 0) {
        return Fail(
            result != FileOpenError::None ? result : FileOpenErrorFromErrno(error, diskPath), error,
            {});
    }
    isRead = true;
    return FileOpenError::None;
}

std::string FileBytes::ErrorText() const {
    if (!refusal.empty()) return refusal;
    if (errorNumber == 0) return {};
    return std::strerror(errorNumber);
}

std::string FileBytes::TakeText() {
    std::string text;
    if (placed != nullptr) {
        text.assign(reinterpret_cast<const char*>(placed), byteCount);
    } else {
        text = std::move(own);
    }
    Clear();
    return text;
}

void FileBytes::Clear() {
    own = std::string();
    placed = nullptr;
    byteCount = 0;
    isRead = false;
    errorNumber = 0;
    refusal.clear();
}
