#pragma once

// A save that never destroys. The bytes go to a temporary file beside the target, which is
// renamed over the target only when every write, the flush to disk and the rename succeed;
// a failed or abandoned save removes the temporary and leaves the target as it was. The
// target keeps its permission bits, and its owner and group where the saving process may set
// them (the superuser; a group the process belongs to); a new file gets the process's default
// mode. A save that cannot keep the owner or the group, or replaces a file that has other hard
// links (which the rename leaves with the old contents), still goes ahead and says so in one
// line naming the file, on the error stream after the program's name (Notice). A target
// that is a symbolic link is saved through: the temporary lies beside the file at the end of
// the link's chain and replaces that file, and the link stays as it was. A save that puts its
// file in place removes the temporaries of the same target that earlier saves, killed before
// they finished, left behind.

#include "platform/file_system.h"

#include <time.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

class SafeFileWriter {
public:
    SafeFileWriter() = default;
    SafeFileWriter(const SafeFileWriter&) = delete;
    SafeFileWriter& operator=(const SafeFileWriter&) = delete;

    // Abandons a save that was not committed.
    ~SafeFileWriter();

    // Creates the temporary for the file at path ("\" or "/"; an existing file or folder of
    // other case is found as readers find it), abandoning any save in progress. Creating it
    // at once reports a missing folder, a read-only target or a folder in the target's place
    // before any work is done. On failure returns the reason and leaves the writer closed;
    // ErrorNumber then tells the system's error number.
    FileOpenError Open(std::string_view path);

    // Appends bytes to the temporary. Returns false when the writer is not open or writing
    // fails; a failed writer stays failed, and its Commit fails.
    bool Write(std::span<const std::uint8_t> bytes);

    // Puts the written file in place. Returns false, with ErrorNumber set, when the writer
    // was not open or a write, the flush or the rename failed; the temporary is then removed
    // and the target untouched. The writer is closed afterwards either way.
    bool Commit();

    // Removes the temporary; the target is untouched.
    void Abandon();

    bool IsOpen() const { return fd >= 0; }

    // The system's error number of the last failure; 0 while none has happened since Open.
    int ErrorNumber() const { return errorNumber; }

    // What the last committed save could not keep of the file it replaced, in one line that
    // starts with the file's path; empty when it kept everything or made a new file.
    const std::string& Notice() const { return notice; }

private:
    std::string targetPath;
    std::string tempPath;
    unsigned int fileMode = 0;
    // The replaced file's owner, group and link count; linkCount 0 for a new file.
    unsigned int ownerId = 0;
    unsigned int groupId = 0;
    unsigned long linkCount = 0;
    std::string notice;
    timespec begun{};  // the temporary's time stamp when it was made
    int fd = -1;
    int errorNumber = 0;
};
