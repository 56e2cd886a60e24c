#include "platform/safe_file_writer.h"

#include "support/file_size_limit.h"
#include "support/ordinary_user.h"
#include "support/special_files.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::span<const std::uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

unsigned int ModeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return static_cast<unsigned int>(st.st_mode) & 07777u;
}

TEST(SafeFileWriter, PutsTheFileInPlaceOnlyOnCommit) {
    TempFolder tmp;
    const fs::path target = tmp.Path() / "out.bin";
    {
        SafeFileWriter writer;
        ASSERT_EQ(writer.Open(target.string()), FileOpenError::None);
        EXPECT_TRUE(writer.Write(AsBytes("lost")));
        // Destroyed without Commit, as when an encoder throws.
    }
    EXPECT_TRUE(Entries(tmp.Path()).empty());

    SafeFileWriter writer;
    ASSERT_EQ(writer.Open(target.string()), FileOpenError::None);
    EXPECT_TRUE(writer.IsOpen());
    EXPECT_TRUE(writer.Write(AsBytes("o")));
    EXPECT_TRUE(writer.Write({}));
    EXPECT_TRUE(writer.Write(AsBytes("k")));
    // The temporary has no name while it is written, so a save killed now leaves nothing.
    EXPECT_TRUE(Entries(tmp.Path()).empty());
    EXPECT_FALSE(fs::exists(target));
    ASSERT_TRUE(writer.Commit()) << writer.ErrorNumber();
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_EQ(ReadText(target), "ok");
    EXPECT_EQ(Entries(tmp.Path()), std::vector<std::string>{"out.bin"});

    // A closed writer takes no bytes and commits nothing.
    EXPECT_FALSE(writer.Write(AsBytes("x")));
    EXPECT_FALSE(writer.Commit());
    EXPECT_EQ(writer.ErrorNumber(), EBADF);
    EXPECT_EQ(ReadText(target), "ok");
}

TEST(SafeFileWriter, ReplacesInPlaceKeepingTheTargetsMode) {
    TempFolder tmp;
    const std::string old = tmp.WriteFile("Sub/Keep.txt", "a much longer old content");
    fs::permissions(old, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    SafeFileWriter writer;
    // The existing file is found whatever the case and separators of the path.
    ASSERT_EQ(writer.Open(tmp.Str() + "\\SUB\\keep.TXT"), FileOpenError::None);
    ASSERT_TRUE(writer.Write(AsBytes("new")));
    ASSERT_TRUE(writer.Commit());
    EXPECT_EQ(ReadText(old), "new");
    EXPECT_EQ(ModeOf(old), 0640u);
    EXPECT_EQ(Entries(tmp.Path() / "Sub"), std::vector<std::string>{"Keep.txt"});

    // A new file lands in the folder a reader finds and gets the process's default mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ASSERT_EQ(writer.Open(tmp.Str() + "/sub/New.txt"), FileOpenError::None);
    ASSERT_TRUE(writer.Commit());
    EXPECT_EQ(ReadText(tmp.Path() / "Sub" / "New.txt"), "");
    EXPECT_EQ(ModeOf(tmp.Path() / "Sub" / "New.txt"), 0666u & ~static_cast<unsigned int>(mask));
}

TEST(SafeFileWriter, FailedWriteLeavesTheOldFile) {
    TempFolder tmp;
    const std::string path = tmp.WriteFile("keep.bin", "old contents");
    SafeFileWriter writer;
    ASSERT_EQ(writer.Open(path), FileOpenError::None);
    {
        const FileSizeLimit limit(4);
        EXPECT_FALSE(writer.Write(AsBytes("0123456789")));
    }
    EXPECT_EQ(writer.ErrorNumber(), EFBIG);
    // The failure sticks: later bytes are refused and the commit reports it.
    EXPECT_FALSE(writer.Write(AsBytes("x")));
    EXPECT_FALSE(writer.Commit());
    EXPECT_EQ(writer.ErrorNumber(), EFBIG);
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_EQ(ReadText(path), "old contents");
    EXPECT_EQ(Entries(tmp.Path()), std::vector<std::string>{"keep.bin"});
}

TEST(SafeFileWriter, FailedRenameRemovesTheTemporary) {
    TempFolder tmp;
    const fs::path target = tmp.Path() / "out.bin";
    SafeFileWriter writer;
    ASSERT_EQ(writer.Open(target.string()), FileOpenError::None);
    ASSERT_TRUE(writer.Write(AsBytes("bytes")));
    // Something else takes the name meanwhile: a folder that is not empty.
    tmp.WriteFile("out.bin/inside.txt", "theirs");
    EXPECT_FALSE(writer.Commit());
    EXPECT_NE(writer.ErrorNumber(), 0);
    EXPECT_EQ(ReadText(target / "inside.txt"), "theirs");
    EXPECT_EQ(Entries(tmp.Path()), std::vector<std::string>{"out.bin"});
}

TEST(SafeFileWriter, OpenFailuresGiveTheReasonAndLeaveNothing) {
    TempFolder tmp;
    tmp.MakeFolder("dir");
    const std::string file = tmp.WriteFile("file.txt", "x");
    const struct {
        std::string path;
        FileOpenError reason;
        int errorNumber;
    } cases[] = {
        {tmp.Str() + "/missing/out.bin", FileOpenError::PathNotFound, ENOENT},
        {file + "/out.bin", FileOpenError::PathNotFound, ENOTDIR},
        {tmp.Str() + "/DIR", FileOpenError::AccessDenied, EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        SafeFileWriter writer;
        EXPECT_EQ(writer.Open(c.path), c.reason);
        EXPECT_EQ(writer.ErrorNumber(), c.errorNumber);
        EXPECT_FALSE(writer.IsOpen());
        EXPECT_FALSE(writer.Commit());
    }
    EXPECT_EQ(Entries(tmp.Path()).size(), 2u);
}

// A save to a symbolic link replaces the file the link names, through the same temporary
// beside it; the link stays a link. A link may name another link, a relative path (taken
// from the link's folder) or a file still to be made.
TEST(SafeFileWriter, SavesThroughSymbolicLinks) {
    TempFolder tmp;
    tmp.WriteFile("data/real.txt", "old");
    tmp.MakeFolder("links");
    const struct {
        const char* what;
        fs::path link;
        fs::path named;  // what the link holds
        fs::path target;
    } cases[] = {
        {"absolute", tmp.Path() / "links/abs.txt", tmp.Path() / "data/real.txt",
         tmp.Path() / "data/real.txt"},
        {"relative", tmp.Path() / "links/rel.txt", "../data/real.txt",
         tmp.Path() / "data/real.txt"},
        {"a link to a link", tmp.Path() / "links/twice.txt", "abs.txt",
         tmp.Path() / "data/real.txt"},
        {"to a file still to be made", tmp.Path() / "links/new.txt", "../data/new.txt",
         tmp.Path() / "data/new.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_symlink(c.named, c.link);
        SafeFileWriter writer;
        ASSERT_EQ(writer.Open(c.link.string()), FileOpenError::None);
        ASSERT_TRUE(writer.Write(AsBytes(c.what)));
        ASSERT_TRUE(writer.Commit()) << writer.ErrorNumber();
        EXPECT_TRUE(fs::is_symlink(c.link));
        EXPECT_EQ(fs::read_symlink(c.link), c.named);
        EXPECT_EQ(ReadText(c.target), c.what);
    }
    EXPECT_EQ(Entries(tmp.Path() / "data").size(), 2u) << "a temporary was left behind";

    // A loop of links names no file: nothing is made.
    fs::create_symlink("loop-b", tmp.Path() / "links/loop-a");
    fs::create_symlink("loop-a", tmp.Path() / "links/loop-b");
    SafeFileWriter writer;
    EXPECT_NE(writer.Open((tmp.Path() / "links/loop-a").string()), FileOpenError::None);
    EXPECT_EQ(writer.ErrorNumber(), ELOOP);
    EXPECT_EQ(Entries(tmp.Path() / "links").size(), 6u);
}

TEST(SafeFileWriter, ReadOnlyTargetIsNotReplaced) {
    TempFolder tmp;
    const std::string path = tmp.WriteFile("locked.txt", "old");
    fs::permissions(path, fs::perms::owner_read);
    const auto run = RunAsOrdinaryUser(tmp.Path(), [&] {
        SafeFileWriter writer;
        EXPECT_EQ(writer.Open(path), FileOpenError::AccessDenied);
        EXPECT_EQ(writer.ErrorNumber(), EACCES);
        EXPECT_EQ(ReadText(path), "old");
        EXPECT_EQ(Entries(tmp.Path()), std::vector<std::string>{"locked.txt"});
    });
    if (run == OrdinaryUserRun::Unavailable) GTEST_SKIP() << "no ordinary user can be had here";
}

// A save killed before its rename leaves its temporary; the next save of the same target
// removes it however recent it is, and nothing that only looks alike: another target's
// temporary, a name of another shape, a folder, or a temporary a live save holds however old.
TEST(SafeFileWriter, NextSaveRemovesStaleTemporariesOfItsTarget) {
    TempFolder tmp;
    const fs::path target = tmp.Path() / "scene.kvr";
    const auto leave = [&](const std::string& name) {
        std::ofstream(tmp.Path() / name) << "half a save";
        // Last written a minute ago.
        const timespec times[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, (tmp.Path() / name).c_str(), times, 0), 0);
    };
    leave("scene.kvr.tmp-a1B2c3");
    leave("scene.kvr.tmp-ZZZZZZ");
    leave("other.kvr.tmp-a1B2c3");
    leave("scene.kvr.tmp-a1B2c");
    leave("scene.kvr.tmp-a1B2c3d");
    leave("scene.kvr.tmp-a1B2.3");
    fs::create_directory(tmp.Path() / "scene.kvr.tmp-folder");

    SafeFileWriter writer;
    ASSERT_EQ(writer.Open(target.string()), FileOpenError::None);
    ASSERT_TRUE(writer.Write(AsBytes("saved")));
    // A save that fails removes nothing of what others left.
    writer.Abandon();
    EXPECT_EQ(Entries(tmp.Path()).size(), 7u);

    ASSERT_EQ(writer.Open(target.string()), FileOpenError::None);
    std::ofstream(tmp.Path() / "scene.kvr.tmp-recent") << "a save killed a moment ago";
    leave("scene.kvr.tmp-held01");
    const int held = ::open((tmp.Path() / "scene.kvr.tmp-held01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0) << "another save, still being written";
    ASSERT_TRUE(writer.Write(AsBytes("saved")));
    ASSERT_TRUE(writer.Commit());
    ::close(held);
    std::vector<std::string> left = Entries(tmp.Path());
    std::sort(left.begin(), left.end());
    const std::vector<std::string> expected = {
        "other.kvr.tmp-a1B2c3",  "scene.kvr",
        "scene.kvr.tmp-a1B2.3",  "scene.kvr.tmp-a1B2c",
        "scene.kvr.tmp-a1B2c3d", "scene.kvr.tmp-folder",
        "scene.kvr.tmp-held01",
    };
    EXPECT_EQ(left, expected);
    EXPECT_EQ(ReadText(target), "saved");
}

// A save that replaces a file names its temporary beside it for the rename, first always by the
// same name: a frame killed between the two leaves that name, and the next frame saved over the
// same file, which lists no folder otherwise, finds it taken and sweeps what is stale.
TEST(SafeFileWriter, AFrameSavedOverAFileRemovesTheTemporaryAKilledSaveLeft) {
    TempFolder tmp;
    const fs::path target = tmp.Path() / "frame_000001.tif";
    std::ofstream(target) << "an earlier run's frame";
    for (const char* name : {"frame_000001.tif.tmp-000000", "frame_000001.tif.tmp-q7Rx2k"}) {
        std::ofstream(tmp.Path() / name) << "half a frame";
        const timespec times[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, (tmp.Path() / name).c_str(), times, 0), 0);
    }
    SafeFileWriter writer;
    ASSERT_EQ(writer.Open(target.string(), SaveFlush::None), FileOpenError::None);
    ASSERT_TRUE(writer.Write(AsBytes("frame")));
    ASSERT_TRUE(writer.Commit());
    EXPECT_EQ(Entries(tmp.Path()), std::vector<std::string>{"frame_000001.tif"});
    EXPECT_EQ(ReadText(target), "frame");
}

}  // namespace

namespace {

// The ids of the unprivileged user "nobody" and its group; empty where the system has none.
std::optional<std::pair<uid_t, gid_t>> Nobody() {
    const passwd* user = ::getpwnam("nobody");
    if (user == nullptr) return std::nullopt;
    return std::pair{user->pw_uid, user->pw_gid};
}

// Makes this process (a child forked for it) the user nobody, for good; false when it cannot.
bool BecomeNobody(const std::pair<uid_t, gid_t>& nobody) {
    return ::setgroups(0, nullptr) == 0 && ::setgid(nobody.second) == 0 &&
           ::setuid(nobody.first) == 0;
}

struct Owner {
    uid_t user = 0;
    gid_t group = 0;
    unsigned int mode = 0;
    bool operator==(const Owner&) const = default;
};

Owner OwnerOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_uid, st.st_gid, static_cast<unsigned int>(st.st_mode) & 07777u};
}

// One whole save of text to path; its notice.
std::string Save(const fs::path& path, std::string_view text) {
    SafeFileWriter writer;
    EXPECT_EQ(writer.Open(path.string()), FileOpenError::None) << path;
    EXPECT_TRUE(writer.Write(AsBytes(text)));
    EXPECT_TRUE(writer.Commit());
    return writer.Notice();
}

}  // namespace

// The superuser saving another user's file leaves it that user's, in its group and mode (a
// shared file's group stays, set-id bits too); the file's other hard links keep the old
// contents, which the save says in one line naming the file.
TEST(SafeFileWriter, KeepsTheReplacedFilesOwnerGroupAndMode) {
    const auto nobody = Nobody();
    if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs the superuser and a user nobody";
    TempFolder tmp;
    struct Case {
        const char* name;
        unsigned int mode;
        bool isLinked;
    };
    const Case cases[] = {{"private.kvr", 0640, false},
                          {"shared.kvr", 0664, false},
                          {"setgid.kvr", 02750, false},
                          {"linked.kvr", 0644, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = tmp.WriteFile(c.name, "old");
        ASSERT_EQ(::chown(path.c_str(), nobody->first, nobody->second), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        const fs::path link = tmp.Path() / (std::string(c.name) + ".link");
        if (c.isLinked) fs::create_hard_link(path, link);

        const std::string notice = Save(path, "new");
        EXPECT_EQ(ReadText(path), "new");
        EXPECT_EQ(OwnerOf(path), (Owner{nobody->first, nobody->second, c.mode}));
        if (c.isLinked) {
            EXPECT_EQ(ReadText(link), "old");
            EXPECT_EQ(notice,
                      path.string() + ": saved, but 1 other hard link keeps the old contents");
        } else {
            EXPECT_EQ(notice, "");
        }
    }
}

// A user who may write another's file but not give it away saves it as their own, in their
// own group, and is told so; a new file has nothing to keep.
TEST(SafeFileWriter, TellsAnOwnerItCannotKeep) {
    const auto nobody = Nobody();
    if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs the superuser and a user nobody";
    TempFolder tmp;
    ASSERT_EQ(::chmod(tmp.Path().c_str(), 0777), 0);
    const fs::path path = tmp.WriteFile("open.kvr", "old");
    ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);

    // The save runs in a child that has become nobody; its notices come back through a pipe.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ends[0]);
        if (!BecomeNobody(*nobody)) ::_exit(2);
        std::string notices = Save(path, "new") + "\n" + Save(tmp.Path() / "fresh.kvr", "new");
        const bool isSent = ::write(ends[1], notices.data(), notices.size()) ==
                            static_cast<ssize_t>(notices.size());
        ::_exit(isSent ? 0 : 3);
    }
    ::close(ends[1]);
    std::string notices;
    char buffer[512];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        notices.append(buffer, got);
    ::close(ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const std::string nobodyGroup = ::getgrgid(nobody->second)->gr_name;
    const std::string rootGroup = ::getgrgid(0)->gr_name;
    EXPECT_EQ(notices, path.string() + ": saved, but its owner root and group " + rootGroup +
                           " could not be kept (now nobody:" + nobodyGroup + ")\n");
    EXPECT_EQ(ReadText(path), "new");
    EXPECT_EQ(OwnerOf(path), (Owner{nobody->first, nobody->second, 0666}));
}

// A target on a read-only file system is refused with that reason, not as a permission.
TEST(SafeFileWriter, ReadOnlyFileSystemIsToldAsSuch) {
    TempFolder tmp;
    const fs::path mountPoint = tmp.Path() / "mount";
    fs::create_directory(mountPoint);
    if (::mount("orbelle-test", mountPoint.c_str(), "tmpfs", 0, nullptr) != 0) {
        GTEST_SKIP() << "cannot mount a file system here";
    }
    struct Unmount {
        const fs::path& at;
        ~Unmount() { ::umount(at.c_str()); }
    } unmount{mountPoint};
    std::ofstream(mountPoint / "scene.kvr") << "old";
    ASSERT_EQ(::mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    for (const char* name : {"scene.kvr", "new.kvr"}) {
        SCOPED_TRACE(name);
        SafeFileWriter writer;
        EXPECT_EQ(writer.Open((mountPoint / name).string()), FileOpenError::AccessDenied);
        EXPECT_EQ(writer.ErrorNumber(), EROFS);
    }
    EXPECT_EQ(ReadText(mountPoint / "scene.kvr"), "old");
}

namespace {

// The kind of file at path as stat tells it, not following a link; 0 when there is none.
unsigned int KindOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<unsigned int>(st.st_mode) & S_IFMT : 0u;
}

}  // namespace

// A save never puts a regular file in place of a device, a named pipe or a socket, named
// directly or at the end of links: it is refused before anything is written, with what the
// target is, and the target stays what it was. The device needs the superuser to be made.
TEST(SafeFileWriter, RefusesWhatIsNotARegularFile) {
    TempFolder tmp;
    struct Case {
        std::string path;
        std::string reason;
    };
    std::vector<Case> cases;
    const std::string pipe = MakeNamedPipe(tmp, "pipe.kvr");
    const std::string socket = MakeSocketFile(tmp, "socket.kvr");
    cases.push_back({pipe, "a named pipe, not a regular file"});
    cases.push_back({socket, "a socket, not a regular file"});
    if (::geteuid() == 0) {
        const std::string device = MakeDeviceNode(tmp, "device.kvr");
        ASSERT_EQ(KindOf(device), static_cast<unsigned int>(S_IFCHR));
        cases.push_back({device, "a character device, not a regular file"});
        fs::create_symlink("device.kvr", tmp.Path() / "to-device.kvr");
        fs::create_symlink("to-device.kvr", tmp.Path() / "to-to-device.kvr");
        cases.push_back({tmp.File("to-to-device.kvr"),
                         "it leads to " + device + ", a character device, not a regular file"});
    } else {
        std::printf("[  NOTE    ] a device node needs the superuser: pipe and socket only\n");
    }
    fs::create_symlink(pipe, tmp.Path() / "to-pipe.kvr");
    cases.push_back(
        {tmp.File("to-pipe.kvr"), "it leads to " + pipe + ", a named pipe, not a regular file"});
    const std::vector<std::string> before = Entries(tmp.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const fs::path end = fs::canonical(c.path);
        const unsigned int kind = KindOf(end);
        SafeFileWriter writer;
        EXPECT_EQ(writer.Open(c.path), FileOpenError::AccessDenied);
        EXPECT_EQ(writer.ErrorNumber(), EINVAL);
        EXPECT_EQ(writer.ErrorText(), c.reason);
        EXPECT_FALSE(writer.IsOpen());
        EXPECT_FALSE(writer.Write(AsBytes("x")));
        EXPECT_FALSE(writer.Commit());
        EXPECT_EQ(KindOf(end), kind);
    }
    EXPECT_EQ(Entries(tmp.Path()), before);

    // A pipe that takes the name while the save is written is left in place too.
    const fs::path late = tmp.Path() / "late.kvr";
    SafeFileWriter writer;
    ASSERT_EQ(writer.Open(late.string()), FileOpenError::None);
    ASSERT_TRUE(writer.Write(AsBytes("bytes")));
    MakeNamedPipe(tmp, "late.kvr");
    EXPECT_FALSE(writer.Commit());
    EXPECT_EQ(writer.ErrorNumber(), EINVAL);
    EXPECT_EQ(writer.ErrorText(), "a named pipe, not a regular file");
    EXPECT_EQ(KindOf(late), static_cast<unsigned int>(S_IFIFO));
    EXPECT_EQ(Entries(tmp.Path()).size(), before.size() + 1);
}

// The kernel's rule for links in shared folders, applied by the writer that walks the links:
// in a sticky folder that others may write to, a link another user planted there is not
// followed, so it cannot turn the superuser's save into a write of root's private file. The
// folder owner's links, the saver's own and links in other folders are followed as before.
TEST(SafeFileWriter, DoesNotFollowAnothersLinkInASharedStickyFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "a link of another user's needs the superuser";
    const auto nobody = Nobody();
    ASSERT_TRUE(nobody) << "the system has no user nobody to plant the link";
    TempFolder tmp;
    ASSERT_EQ(::chmod(tmp.Path().c_str(), 0755), 0);
    const fs::path shared = tmp.MakeFolder("sticky");
    const fs::path plain = tmp.MakeFolder("plain");
    const fs::path theirs = tmp.MakeFolder("theirs");
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(plain.c_str(), 0777), 0);
    ASSERT_EQ(::chown(theirs.c_str(), nobody->first, nobody->second), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 01777), 0);
    const fs::path victim = tmp.WriteFile("victim/secret.conf", "root's own");
    ASSERT_EQ(::chmod(victim.parent_path().c_str(), 0700), 0);
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);

    // nobody plants the links, in a child process that has become nobody.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!BecomeNobody(*nobody)) ::_exit(2);
        for (const fs::path& folder : {shared, plain, theirs}) {
            if (::symlink(victim.c_str(), (folder / "out.kvr").c_str()) != 0) ::_exit(3);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "nobody could not plant links";
    struct stat link {};
    ASSERT_EQ(::lstat((shared / "out.kvr").c_str(), &link), 0);
    ASSERT_EQ(link.st_uid, nobody->first);

    SafeFileWriter writer;
    const std::string planted = (shared / "out.kvr").string();
    EXPECT_EQ(writer.Open(planted), FileOpenError::AccessDenied);
    EXPECT_EQ(writer.ErrorNumber(), EACCES);
    EXPECT_EQ(writer.ErrorText(), "the link " + planted +
                                      " is nobody's, in a sticky folder others may write to: "
                                      "only the folder's owner's links and the saving user's "
                                      "own are followed there");
    EXPECT_FALSE(writer.Commit());
    EXPECT_EQ(ReadText(victim), "root's own");
    EXPECT_EQ(OwnerOf(victim), (Owner{0, 0, 0600}));
    EXPECT_TRUE(fs::is_symlink(planted));
    EXPECT_EQ(Entries(victim.parent_path()), std::vector<std::string>{"secret.conf"});

    // The same link reached through a link of root's own is still refused.
    fs::create_symlink(planted, tmp.Path() / "mine.kvr");
    EXPECT_EQ(writer.Open(tmp.File("mine.kvr")), FileOpenError::AccessDenied);
    EXPECT_EQ(ReadText(victim), "root's own");

    // Followed: in a folder that is not sticky, and in a sticky folder the link's owner owns.
    for (const fs::path& folder : {plain, theirs}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(Save(folder / "out.kvr", "saved through"), "");
        EXPECT_EQ(ReadText(victim), "saved through");
    }
    // And root's own link in the shared folder.
    fs::create_symlink(victim, shared / "root.kvr");
    EXPECT_EQ(Save(shared / "root.kvr", "root's link"), "");
    EXPECT_EQ(ReadText(victim), "root's link");
}

namespace {

// Runs a shell command; its standard output, or nothing with the test failed when it fails.
std::string RunShell(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    char buffer[512];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        out.append(buffer, got);
    }
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << ":\n" << out;
    return out;
}

}  // namespace

// A replaced file keeps its access control list: the users it names keep their access, and the
// owning group keeps its own entry, not the mask the mode's group bits showed. A file saved
// where the folder gives new files a default list, but that had none, gets none. Needs the acl
// tools (setfacl, getfacl) and a file system that keeps access lists: without them the test
// fails, since every save of such a file would go untested.
TEST(SafeFileWriter, KeepsTheAccessControlList) {
    TempFolder tmp;
    const std::string path = tmp.WriteFile("shared.kvr", "old");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const std::string setUp = RunShell("setfacl -m u:daemon:rw-,g::r--,m::rw- '" + path + "'");
    ASSERT_EQ(setUp, "") << "TMPDIR's file system (" << tmp.Str()
                         << ") keeps no access lists, or the acl tools are missing";
    const std::string listed = RunShell("getfacl -c '" + path + "'");
    ASSERT_NE(listed.find("user:daemon:rw-"), std::string::npos) << listed;
    ASSERT_NE(listed.find("group::r--"), std::string::npos) << listed;
    const unsigned int mode = ModeOf(path);
    EXPECT_EQ(mode, 0660u) << "the group bits show the mask";

    EXPECT_EQ(Save(path, "new"), "");
    EXPECT_EQ(ReadText(path), "new");
    EXPECT_EQ(RunShell("getfacl -c '" + path + "'"), listed);
    EXPECT_EQ(ModeOf(path), mode);

    // A folder's default list reaches a new file, but not one that replaces a file without a
    // list of its own.
    const std::string folder = tmp.MakeFolder("inherits");
    RunShell("setfacl -d -m u:daemon:rwx '" + folder + "'");
    const std::string plain = tmp.WriteFile("inherits/plain.kvr", "old");
    ASSERT_EQ(::removexattr(plain.c_str(), "system.posix_acl_access"), 0);
    ASSERT_EQ(::chmod(plain.c_str(), 0644), 0);
    EXPECT_EQ(Save(plain, "new"), "");
    EXPECT_EQ(::getxattr(plain.c_str(), "system.posix_acl_access", nullptr, 0), -1);
    EXPECT_EQ(errno, ENODATA);
    EXPECT_EQ(ModeOf(plain), 0644u);
    EXPECT_EQ(Save(tmp.File("inherits/new.kvr"), "new"), "");
    EXPECT_NE(RunShell("getfacl -c '" + tmp.File("inherits/new.kvr") + "'").find("user:daemon:"),
              std::string::npos);
}

// A save killed while its temporary is written leaves nothing beside the target: the
// temporary has no name until it is complete.
TEST(SafeFileWriter, AKilledSaveLeavesNothingBehind) {
    TempFolder tmp;
    const std::string path = tmp.WriteFile("scene.kvr", "old");
    const std::string fresh = tmp.File("fresh.kvr");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SafeFileWriter replacing;
        SafeFileWriter making;
        if (replacing.Open(path) != FileOpenError::None ||
            making.Open(fresh) != FileOpenError::None || !replacing.Write(AsBytes("half")) ||
            !making.Write(AsBytes("half"))) {
            ::_exit(2);
        }
        ::raise(SIGKILL);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(Entries(tmp.Path()), std::vector<std::string>{"scene.kvr"});
    EXPECT_EQ(ReadText(path), "old");
}

namespace {

// The access list the kernel stores for the file at path, as bytes; empty when it has none.
std::string AccessListOf(const std::string& path) {
    std::string list(512, '\0');
    const ssize_t size = ::getxattr(path.c_str(), "system.posix_acl_access", list.data(), 512);
    list.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
    return list;
}

}  // namespace

// A new file is made as any program makes one in its folder: the mode 0666 less the umask, or
// what the folder's default access list gives, whatever the umask (a folder that keeps its
// files private keeps a saved one private too, and a user the list names keeps write).
TEST(SafeFileWriter, ANewFileGetsWhatTheKernelGivesANewFileInItsFolder) {
    struct Case {
        mode_t umask;
        const char* defaults;  // the folder's default access list; empty for none
        unsigned int mode;
    };
    const Case cases[] = {
        {022, "", 0644},
        {077, "", 0600},
        {000, "", 0666},
        {022, "u::rw-,g::---,o::---", 0600},
        {000, "u::rw-,g::---,o::---", 0600},
        {022, "u::rw-,u:daemon:rw-,g::r--,m::rw-,o::---", 0660},
    };
    TempFolder tmp;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        const std::string folder = tmp.MakeFolder("case" + std::to_string(i));
        if (*c.defaults != '\0') {
            ASSERT_EQ(RunShell(std::string("setfacl -d -m ") + c.defaults + " '" + folder + "'"),
                      "")
                << "TMPDIR's file system keeps no access lists, or the acl tools are missing";
        }
        const std::string touched = folder + "/touched.kvr";
        const std::string saved = folder + "/saved.kvr";
        const mode_t before = ::umask(c.umask);
        const int fd = ::open(touched.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        const std::string notice = Save(saved, "new");
        ::umask(before);
        ASSERT_GE(fd, 0);
        ::close(fd);
        EXPECT_EQ(notice, "");
        EXPECT_EQ(ReadText(saved), "new");
        EXPECT_EQ(ModeOf(saved), c.mode);
        EXPECT_EQ(ModeOf(saved), ModeOf(touched));
        EXPECT_EQ(AccessListOf(saved), AccessListOf(touched));
    }
}

// Any file that can be made can be saved over, up to the longest name the system allows:
// the temporary's name stays within the limit, cut at a character's boundary.
TEST(SafeFileWriter, SavesOverFilesWithNamesUpToTheLimit) {
    std::string accented;
    while (accented.size() + 2 <= NAME_MAX) accented += "\xC3\xA9";  // é, two bytes
    const std::string names[] = {
        std::string(240, 'a'),
        std::string(244, 'b'),
        std::string(245, 'c'),
        std::string(NAME_MAX, 'd'),
        accented,
        accented.substr(0, 250) + "x.kvr",
    };
    TempFolder tmp;
    for (const std::string& name : names) {
        SCOPED_TRACE("a name of " + std::to_string(name.size()) + " bytes");
        const std::string path = tmp.WriteFile(name, "old");
        EXPECT_EQ(Save(path, "new"), "");
        EXPECT_EQ(ReadText(path), "new");
        EXPECT_EQ(tmp.Names(), std::vector<std::string>{name});
        const std::string prefix = fs::path(SafeFileTemporaryPrefix(path)).filename().string();
        EXPECT_LE(prefix.size() + 6, static_cast<std::size_t>(NAME_MAX));
        EXPECT_EQ(prefix.starts_with(name), name.size() + 11 <= NAME_MAX) << prefix;
        if (name == accented) {
            // Only whole characters of the name stand before the hash.
            const std::size_t kept = prefix.find('~');
            ASSERT_NE(kept, std::string::npos) << prefix;
            EXPECT_EQ(kept % 2, 0u) << prefix;
        }
        fs::remove(path);
    }
}

// Two long names that differ only past the part their temporaries keep still name their
// temporaries apart: the sweep of one never takes the other's.
TEST(SafeFileWriter, LongNamesSweepOnlyTheirOwnTemporaries) {
    TempFolder tmp;
    const std::string start(250, 'n');
    const std::string one = tmp.WriteFile(start + "1.kvr", "old");
    const std::string two = tmp.WriteFile(start + "2.kvr", "old");
    ASSERT_NE(SafeFileTemporaryPrefix(one), SafeFileTemporaryPrefix(two));
    const std::string leftOfOne = SafeFileTemporaryPrefix(one) + "a1B2c3";
    const std::string leftOfTwo = SafeFileTemporaryPrefix(two) + "a1B2c3";
    std::ofstream(leftOfOne) << "half a save";
    std::ofstream(leftOfTwo) << "half a save";
    ASSERT_TRUE(fs::exists(leftOfOne) && fs::exists(leftOfTwo));

    EXPECT_EQ(Save(one, "new"), "");
    EXPECT_FALSE(fs::exists(leftOfOne));
    EXPECT_TRUE(fs::exists(leftOfTwo));
    EXPECT_EQ(ReadText(two), "old");
    EXPECT_EQ(Save(two, "new"), "");
    EXPECT_FALSE(fs::exists(leftOfTwo));
    EXPECT_EQ(tmp.Names(), (std::vector<std::string>{start + "1.kvr", start + "2.kvr"}));
}

// A save paused after its temporary has a name and before its rename (a slow disk, a stopped
// process) keeps its temporary while another save of the same file puts its own in place and
// sweeps, and then puts its file in place. The paused save runs in a child that sees no /proc,
// where the system offers no unnamed file, so its temporary is named from the start; seeing
// to that needs the superuser, and the test is skipped without.
TEST(SafeFileWriter, AnotherSaveLeavesAPausedSavesTemporary) {
    TempFolder tmp;
    const std::string path = tmp.WriteFile("scene.kvr", "old");
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(::pipe2(toParent, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto tell = [&](char c) { (void)!::write(toParent[1], &c, 1); };
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
            tell('s');
            ::_exit(0);
        }
        SafeFileWriter paused;
        if (paused.Open(path) != FileOpenError::None || !paused.Write(AsBytes("paused save"))) {
            tell('f');
            ::_exit(2);
        }
        tell('n');
        char go = 0;
        if (::read(toChild[0], &go, 1) != 1) ::_exit(4);
        ::_exit(paused.Commit() ? 0 : 3);
    }
    ::close(toParent[1]);
    ::close(toChild[0]);
    char said = 0;
    ASSERT_EQ(::read(toParent[0], &said, 1), 1);
    ::close(toParent[0]);
    if (said == 's') {
        ::close(toChild[1]);
        ::waitpid(child, nullptr, 0);
        GTEST_SKIP() << "a child cannot be given a view without /proc (needs the superuser)";
    }
    ASSERT_EQ(said, 'n');
    const std::string prefix = fs::path(SafeFileTemporaryPrefix(path)).filename().string();
    std::vector<std::string> names = tmp.Names();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[1].starts_with(prefix)) << names[1];

    EXPECT_EQ(Save(path, "another save"), "");
    EXPECT_EQ(ReadText(path), "another save");
    EXPECT_EQ(tmp.Names(), names) << "the paused save's temporary was taken";

    ASSERT_EQ(::write(toChild[1], "g", 1), 1);
    ::close(toChild[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadText(path), "paused save");
    EXPECT_EQ(tmp.Names(), std::vector<std::string>{"scene.kvr"});
}
