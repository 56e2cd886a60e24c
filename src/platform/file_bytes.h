#pragma once

// The whole contents of one file, read into memory. The bytes are copied rather than mapped,
// so a file that another process shortens while a decoder walks it cannot fault the process.

#include "platform/file_system.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>

// The bytes of one file, read whole. Owns its block; moves, never copies.
class FileBytes {
public:
    FileBytes() = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    // Moving leaves the source empty.
    FileBytes(FileBytes&& other) noexcept;
    FileBytes& operator=(FileBytes&& other) noexcept;

    // Reads the file at path ("\" or "/", case-insensitive when the exact name is missing),
    // replacing what this object held; an empty file gives no bytes. A file of more than
    // maxBytes fails with TooLarge before it is opened, as does one whose block the memory
    // refuses. Anything but a regular file (a folder, a named pipe, a device, a socket) is
    // refused with AccessDenied before it is opened, so no read waits for a writer or reads
    // for ever. On failure returns the reason and leaves this object empty; ErrorNumber
    // then tells the system's error number and ErrorText the reason in words.
    FileOpenError Read(std::string_view path,
                       std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

    // Decides from a file's first bytes whether it is worth reading whole: the reason it is
    // not, empty when it is.
    using HeadCheck = std::function<std::string(std::span<const std::uint8_t> head)>;

    // Reads as Read does, but first reads only the file's first headBytes (all of a shorter
    // file) and hands them to check: a file whose start it refuses fails with Other (EINVAL,
    // ErrorText the check's reason) without the rest being read, so a large file that is no
    // such file costs neither the time nor the memory of reading it.
    FileOpenError Read(std::string_view path, std::size_t maxBytes, std::size_t headBytes,
                       const HeadCheck& check);

    // Where a read may put the file's bytes instead of a block of this object's own, so that
    // the block that keeps them needs no copy: given the file's size, a block of at least that
    // many bytes that the caller owns and keeps while these bytes are used, or null for a
    // block of this object's own. It is asked after the head check and only for a file that
    // is not empty; what it throws leaves Read with the file closed and this object empty.
    using Placement = std::function<std::uint8_t*(std::size_t byteCount)>;

    // Reads as the Read above does, into the block place gives.
    FileOpenError Read(std::string_view path, std::size_t maxBytes, std::size_t headBytes,
                       const HeadCheck& check, const Placement& place);

    // Hands the bytes over as one string and leaves this object empty: this object's own
    // block without a copy, bytes read into a caller's block copied.
    std::string TakeText();

    // Releases the bytes.
    void Clear();

    bool IsRead() const { return isRead; }
    std::span<const std::uint8_t> Bytes() const {
        return {placed != nullptr ? placed : reinterpret_cast<const std::uint8_t*>(own.data()),
                byteCount};
    }

    // The system's error number of the last failed Read: EISDIR for a folder, EINVAL for
    // another file that is not a regular file, EFBIG for a file over the limit, ENOMEM for a
    // refused block; 0 after a success.
    int ErrorNumber() const { return errorNumber; }

    // Why the last Read failed, in words: the system's text for its error number, or for a
    // refused file what it is ("a named pipe, not a regular file"; "2147483648 bytes, more
    // than the 268435456 allowed"). Empty after a success.
    std::string ErrorText() const;

private:
    FileOpenError Fail(FileOpenError reason, int error, std::string text);

    // The bytes are in this object's own block, a string so that a text reader can take it
    // whole, or in the caller's block (placed). A file that shrank meanwhile presents only
    // the bytes read.
    std::string own;
    const std::uint8_t* placed = nullptr;
    std::size_t byteCount = 0;
    bool isRead = false;
    int errorNumber = 0;
    std::string refusal;  // the reason a file was refused without a system error
};
