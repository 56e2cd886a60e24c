#pragma once

// A save that never destroys. The bytes go to a temporary file beside the target, which is
// put in place over the target only when every write, the flush to disk and the rename
// succeed; a failed or abandoned save removes the temporary and leaves the target as it was.
// Where the file system allows it the temporary has no name until it is complete (O_TMPFILE),
// so a save killed part way leaves nothing behind; it is then linked beside the target and
// renamed over it (a new file is linked in place directly). A temporary is named after its
// target: the target's name, ".tmp-" and six letters or digits; a name too long to take that
// within the system's limit on a name is cut and given a hash of the whole name instead, so
// that any file that can be made can be saved over.
//
// A save replaces only a regular file: a folder, a device, a named pipe or a socket at the
// target, named directly or at the end of a chain of links, is refused before anything is
// written, with the reason in words (ErrorText). The target keeps its permission bits, its
// access control list, and its owner and group where the saving process may set them (the
// superuser; a group the process belongs to). A new file gets what the kernel gives any new
// file in its folder, as other programs' files get: the mode 0666 less the umask, or what the
// folder's default access list gives. A save that cannot keep the owner, the group or the
// access list, or replaces a file that has other hard links (which the rename leaves with the
// old contents), still goes ahead and says so in one line naming the file, on the error stream
// after the program's name (Notice).
//
// A target that is a symbolic link is saved through: the temporary lies beside the file at
// the end of the link's chain and replaces that file, and the link stays as it was. A link
// in a sticky folder that others may write to (a shared /tmp) is followed only when it
// belongs to the folder's owner or to the saving user, as the kernel follows such links for
// its own opens; another's link there is refused, since it may point anywhere the saver may
// write. Each save holds a lock on its temporary (flock) from the moment it is made until it
// ends, and the kernel lets it go when the process ends, however it ends. A save that puts its
// file in place removes the temporaries of the same target whose lock it can take: those that
// saves killed before they finished left behind. A save still writing its temporary, or paused
// before its rename, holds its lock and keeps its temporary however long it takes.

#include "platform/file_system.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// How the writer's notices and reasons quote a path for a person to read. The layer that owns
// the quoting of messages registers its own at start-up; until then a path is shown as it is.
using SafeFileWriterPathQuote = std::string (*)(std::string_view path);
void SafeFileWriterSetPathQuote(SafeFileWriterPathQuote quote);

// The path every temporary of a save of the file at target (links followed) begins with: the
// target's folder, its name or, for a name too long to take the rest, its cut name and hash,
// then ".tmp-"; six letters or digits follow.
std::string SafeFileTemporaryPrefix(const std::string& target);

// Whether a save is flushed to disk before it is put in place: a user's file is; a frame of
// a sequence, which a crash may cost but never corrupt, is not.
enum class SaveFlush { ToDisk, None };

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
    // before any work is done, and so does a target that is not a regular file or a link
    // that is not followed (see above). On failure returns the reason and leaves the writer
    // closed; ErrorNumber then tells the system's error number and ErrorText the reason.
    FileOpenError Open(std::string_view path, SaveFlush flush = SaveFlush::ToDisk);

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
    // A target refused for what it is gives EISDIR for a folder, EINVAL for another file that
    // is not a regular file, EACCES for a link that is not followed.
    int ErrorNumber() const { return errorNumber; }

    // Why the last Open or Commit failed, in words: what the target is for a refused one
    // ("a named pipe, not a regular file"), else the system's text for ErrorNumber. Empty
    // while nothing has failed.
    std::string ErrorText() const;

    // What the last committed save could not keep of the file it replaced, in one line that
    // starts with the file's path as messages quote it (SafeFileWriterSetPathQuote); empty
    // when it kept everything or made a new file.
    const std::string& Notice() const { return notice; }

private:
    // Refuses with the system's error number and the reason in words.
    FileOpenError Refuse(int error, std::string reason);
    // Puts the complete temporary at targetPath; the system's error number or 0.
    int PutInPlace();

    std::string targetPath;
    std::string tempPath;          // empty while the temporary has no name
    std::string refusal;           // why the target was refused, when it was for what it is
    std::vector<char> accessList;  // the replaced file's access ACL as stored; empty for none
    unsigned int fileMode = 0;
    bool isFlushed = true;
    // The first name for the rename was taken: stale temporaries of the target are swept.
    bool isSweepDue = false;
    // The replaced file's owner, group and link count; linkCount 0 for a new file.
    unsigned int ownerId = 0;
    unsigned int groupId = 0;
    unsigned long linkCount = 0;
    std::string notice;
    int fd = -1;
    int errorNumber = 0;
};
