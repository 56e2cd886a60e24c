#include "platform/safe_file_writer.h"

#include "support/file_size_limit.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
    EXPECT_EQ(Entries(tmp.Path()).size(), 1u);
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
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser may write any file";
    TempFolder tmp;
    const std::string path = tmp.WriteFile("locked.txt", "old");
    fs::permissions(path, fs::perms::owner_read);
    SafeFileWriter writer;
    EXPECT_EQ(writer.Open(path), FileOpenError::AccessDenied);
    EXPECT_EQ(writer.ErrorNumber(), EACCES);
    EXPECT_EQ(ReadText(path), "old");
    EXPECT_EQ(Entries(tmp.Path()), std::vector<std::string>{"locked.txt"});
}

// A save killed before its rename leaves its temporary; the next save of the same target
// removes it, and nothing that only looks alike: another target's temporary, a name of
// another shape, a folder, or a temporary still being written (changed after the save began).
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
    std::ofstream(tmp.Path() / "scene.kvr.tmp-fresh1") << "another save, still being written";
    ASSERT_TRUE(writer.Write(AsBytes("saved")));
    ASSERT_TRUE(writer.Commit());
    std::vector<std::string> left = Entries(tmp.Path());
    std::sort(left.begin(), left.end());
    const std::vector<std::string> expected = {
        "other.kvr.tmp-a1B2c3",  "scene.kvr",
        "scene.kvr.tmp-a1B2.3",  "scene.kvr.tmp-a1B2c",
        "scene.kvr.tmp-a1B2c3d", "scene.kvr.tmp-folder",
        "scene.kvr.tmp-fresh1",
    };
    EXPECT_EQ(left, expected);
    EXPECT_EQ(ReadText(target), "saved");
}

}  // namespace

namespace {

// The ids of the unprivileged user "nobody" and its group; empty where the system has none.
std::optional<std::pair<uid_t, gid_t>> Nobody() {
    const passwd* user = ::getpwnam("nobody");
    if (user == nullptr) return std::nullopt;
    return std::pair{user->pw_uid, user->pw_gid};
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
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->second) != 0 ||
            ::setuid(nobody->first) != 0) {
            ::_exit(2);
        }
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
