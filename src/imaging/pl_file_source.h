#pragma once

// A data source over the whole contents of a file.

#include "imaging/pl_data_source.h"
#include "platform/file_bytes.h"

#include <cstddef>
#include <string>

// The largest image file read: an uncompressed image whose pixels fill the largest buffer
// the front end hands over (1 GiB), with room for its headers; no real image comes near
// it. A larger file is refused before it is read.
inline constexpr std::size_t MaxImageFileBytes = (std::size_t{1} << 30) + (std::size_t{1} << 20);

class PLFileSource : public PLDataSource {
public:
    using PLDataSource::PLDataSource;
    ~PLFileSource() override { Close(); }

    // Reads the file and presents it under its name. Returns 0, or 3 when a folder of the
    // path is missing, 5 for denied access, an empty file, one that is not a regular file
    // or one of more than MaxImageFileBytes (refused unread), 4 for anything else (a missing
    // file among them); the source stays closed on failure and ErrorText tells why.
    std::int32_t Open(std::string_view fileName);

    // The same for a UTF-16 name, presented as "Wide". A name with a surrogate without its
    // pair names no file: 4.
    std::int32_t OpenWide(std::u16string_view fileName);

    void Close() override;

    // Why the last Open failed, in words (the system's text, or why the file was refused).
    const std::string& ErrorText() const { return errorText; }

private:
    std::string errorText;
    FileBytes file;
};

// The library's code for a failed file open: 3 path not found, 5 access denied or no usable
// block, 4 anything else (0 for None).
std::int32_t PLFileOpenErrorCode(FileOpenError error);
