/*
 * Collects an encoder's output in a zero-filled block of the requested maximum size while a
 * SafeFileWriter holds the target open. Close writes only the bytes written so far and commits
 * them; the destructor and every failed open abandon the writer instead. Open returns error codes
 * and sets errno and ErrorText, whereas Close throws.
 */
#include "imaging/pl_file_sink.h"

#include "imaging/pl_file_source.h"
#include "imaging/pl_text_exception.h"
#include "platform/wide_path.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>

namespace {

// Swapping with an empty vector releases the capacity; clear would keep the memory of a large
// block.
void ReleaseBlock(std::vector<std::uint8_t>& block) { std::vector<std::uint8_t>().swap(block); }

}  // namespace

// Abandoning without writing means a sink destroyed before Close leaves the target unchanged.
PLFileSink::~PLFileSink() {
    file.Abandon();
    PLDataSink::Close();
}

// Everything is reset first, so any failure below returns with the sink closed and no earlier
// block kept.
std::int32_t PLFileSink::Open(std::string_view fileName, std::int32_t maxSize) {
    file.Abandon();
    PLDataSink::Close();
    ReleaseBlock(block);
    openFailure.clear();
    // A negative size is refused before the file is touched, as code 4 with errno EINVAL.
    if (maxSize < 0) {
        openFailure = std::strerror(EINVAL);
        errno = EINVAL;
        return PLErrFileNotFound;
    }
    const FileOpenError result = file.Open(fileName);
    if (result != FileOpenError::None) {
        errno = file.ErrorNumber();
        openFailure = file.ErrorText();
        return PLFileOpenErrorCode(result);
    }
    try {
        // The whole maximum is reserved up front; if allocation fails, the file is abandoned and
        // code 5 returned with ENOMEM.
        block.assign(static_cast<std::size_t>(maxSize), 0);
    } catch (const std::bad_alloc&) {
        file.Abandon();
        errno = ENOMEM;
        openFailure = std::strerror(ENOMEM);
        return PLErrAccessDenied;
    }
    // The block is presented only after both the file and the memory exist, so failed opens never
    // leave a writable sink.
    OpenBlock(fileName, block.data(), maxSize);
    return 0;
}

std::int32_t PLFileSink::OpenWide(std::u16string_view fileName, std::int32_t maxSize) {
    const std::optional<std::string> path = WidePathToUtf8(fileName);
    // A name that cannot be converted gets the same full reset as a failed Open, and errno ENOENT.
    if (!path) {
        file.Abandon();
        PLDataSink::Close();
        ReleaseBlock(block);
        errno = ENOENT;
        openFailure = std::strerror(ENOENT);
        return PLErrFileNotFound;
    }
    const std::int32_t code = Open(*path, maxSize);
    if (code == 0) NameWide(fileName);
    return code;
}

void PLFileSink::Close() {
    if (!file.IsOpen()) {
        PLDataSink::Close();
        return;
    }
    // The name and size are taken before PLDataSink::Close clears them.
    const std::string fileName = IsWide() ? WidePathForDisplay(GetWideName()) : GetName();
    const auto size = static_cast<std::size_t>(GetDataSize());
    PLDataSink::Close();
    // Short-circuiting skips Commit when Write fails, so nothing is renamed into place.
    const bool isWritten = file.Write(std::span(block).first(size)) && file.Commit();
    file.Abandon();
    ReleaseBlock(block);
    // The throw comes after the writer and block are released, so the sink is closed whether or
    // not the write succeeded.
    if (!isWritten) {
        throw PLTextException(PLErrFileNotFound,
                              "Writing " + fileName + " failed: " + file.ErrorText(),
                              file.ErrorNumber());
    }
}
