/*
 * Loads a whole file through FileBytes, capped at MaxImageFileBytes, and presents its bytes as the
 * data source's block. Open and OpenWide close any earlier file first, and on failure return a
 * library code with ErrorText set. Close drops the presented block before freeing the bytes behind
 * it.
 */
#include "imaging/pl_file_source.h"

#include "imaging/pl_text_exception.h"
#include "platform/wide_path.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

// Sources are addressed with signed 32-bit sizes.
static_assert(MaxImageFileBytes <= 0x7FFFFFFF);

// An oversized file maps to access denied, like a permission failure; a missing file and anything
// unclassified both give 4.
std::int32_t PLFileOpenErrorCode(FileOpenError error) {
    switch (error) {
        case FileOpenError::None:
            return 0;
        case FileOpenError::PathNotFound:
            return PLErrPathNotFound;
        case FileOpenError::AccessDenied:
        case FileOpenError::TooLarge:
            return PLErrAccessDenied;
        case FileOpenError::FileNotFound:
        case FileOpenError::Other:
            break;
    }
    return PLErrFileNotFound;
}

std::int32_t PLFileSource::Open(std::string_view fileName) {
    Close();
    const FileOpenError error = file.Read(fileName, MaxImageFileBytes);
    if (error != FileOpenError::None) {
        errorText = file.ErrorText();
        return PLFileOpenErrorCode(error);
    }
    const auto bytes = file.Bytes();
    // An empty file has no block to present.
    if (bytes.empty()) {
        file.Clear();
        errorText = "the file is empty";
        return PLErrAccessDenied;
    }
    // The size fits in a signed 32-bit value because of the static_assert on MaxImageFileBytes.
    OpenBlock(fileName, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    return 0;
}

std::int32_t PLFileSource::OpenWide(std::u16string_view fileName) {
    // Closing first means a name that cannot be converted still leaves the source closed, with
    // only the errno text kept.
    Close();
    const std::optional<std::string> path = WidePathToUtf8(fileName);
    if (!path) {
        errorText = std::strerror(ENOENT);
        return PLErrFileNotFound;
    }
    const std::int32_t code = Open(*path);
    if (code == 0) NameWide(fileName);
    return code;
}

void PLFileSource::Close() {
    // The base is closed before the bytes are cleared, because its block pointer points into them.
    PLDataSource::Close();
    file.Clear();
    errorText.clear();
}
