#include "platform/file_system.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace {

// A path whose status cannot be read says why: missing, or there but unreachable.
TEST(FileSystem, StatPathTellsWhyAPathHasNoStatus) {
    TempFolder tmp;
    const std::string file = tmp.WriteFile("scene.kvr", "x");
    ASSERT_EQ(::symlink("loop.kvp", (tmp.Str() + "/loop.kvp").c_str()), 0);
    const struct {
        std::string path;
        int error;
    } cases[] = {
        {tmp.Str() + "/missing.kvr", ENOENT},
        {tmp.Str() + "/missing/scene.kvr", ENOENT},
        {file + "/under-a-file.kvr", ENOTDIR},
        {tmp.Str() + "/loop.kvp", ELOOP},
        {tmp.Str() + "/" + std::string(5000, 'n') + ".kvr", ENAMETOOLONG},
        {"", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 80));
        int error = -1;
        EXPECT_FALSE(StatPath(c.path, &error));
        EXPECT_EQ(error, c.error);
    }
    int untouched = -1;
    EXPECT_TRUE(StatPath(file, &untouched));
    EXPECT_EQ(untouched, -1);
}

TEST(FileSystem, ResolvesBackslashesAndCase) {
    TempFolder tmp;
    const std::string file = tmp.WriteFile("Scenes/Sub/Ball.KVP", "12345");

    EXPECT_EQ(ResolvePath(file), file);
    EXPECT_EQ(ResolvePath(tmp.Str() + "\\scenes\\SUB\\ball.kvp"), file);
    EXPECT_FALSE(ResolvePath(tmp.Str() + "/scenes/other/ball.kvp"));
    EXPECT_FALSE(ResolvePath(""));

    const auto status = StatPath(tmp.Str() + "/SCENES/sub/BALL.kvp");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->sizeBytes, 5u);
    EXPECT_FALSE(status->isDirectory);
    EXPECT_TRUE(StatPath(tmp.Str() + "/scenes")->isDirectory);

    // Names that differ only in case: the first in byte order is taken, for a folder on the
    // way as for the file. A name with no match among many resolves to nothing.
    const std::string upper = tmp.WriteFile("Twins/Pair.txt", "upper");
    tmp.WriteFile("Twins/pair.TXT", "lower");
    tmp.WriteFile("twins/pair.txt", "other folder");
    EXPECT_EQ(ResolvePath(tmp.Str() + "/TWINS/PAIR.txt"), upper);
    for (int i = 0; i < 200; ++i) tmp.WriteFile("many/frame_" + std::to_string(i) + ".tif", "");
    EXPECT_FALSE(ResolvePath(tmp.Str() + "/many/frame_200.tif"));
    EXPECT_EQ(ResolvePath(tmp.Str() + "/MANY/FRAME_7.TIF"), tmp.Str() + "/many/frame_7.tif");
}

TEST(FileSystem, ListFolderSortedWithoutDotEntries) {
    TempFolder tmp;
    tmp.WriteFile("b.txt", "");
    tmp.WriteFile("A.txt", "");
    tmp.MakeFolder("c");
    const auto entries = ListFolder(tmp.Str());
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "A.txt");
    EXPECT_EQ(entries[1].name, "b.txt");
    EXPECT_EQ(entries[2].name, "c");
    EXPECT_TRUE(entries[2].isDirectory);
    EXPECT_TRUE(ListFolder(tmp.Str() + "/missing").empty());
}

// The mode follows the process's mask, which reading it leaves as it was, and is the mode a
// file made with 0666 gets.
TEST(FileSystem, DefaultNewFileModeReadsTheMaskWithoutChangingIt) {
    const mode_t saved = ::umask(022);
    TempFolder tmp;
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{027}, mode_t{077}, mode_t{0222}}) {
        SCOPED_TRACE(testing::Message() << std::oct << mask);
        ::umask(mask);
        EXPECT_EQ(DefaultNewFileMode(), 0666u & ~static_cast<std::uint32_t>(mask));
        EXPECT_EQ(::umask(mask), mask);
        const std::string file = tmp.Str() + "/made" + std::to_string(mask);
        const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
        ASSERT_GE(fd, 0);
        ::close(fd);
        struct stat st;
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, DefaultNewFileMode());
    }
    ::umask(saved);
}

}  // namespace
