#include "platform/file_bytes.h"

#include "support/special_files.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string AsText(const FileBytes& file) {
    return std::string(file.Bytes().begin(), file.Bytes().end());
}

TEST(FileBytes, ReadsTheWholeFileFoundAsReadersFindIt) {
    TempFolder tmp;
    tmp.WriteFile("Sub/Data.BIN", "hello");
    FileBytes file;
    ASSERT_EQ(file.Read(tmp.Str() + "\\sub\\data.bin"), FileOpenError::None);
    EXPECT_TRUE(file.IsRead());
    EXPECT_EQ(AsText(file), "hello");
    EXPECT_EQ(file.ErrorNumber(), 0);

    // An empty file reads as no bytes, not as a failure.
    const std::string empty = tmp.WriteFile("empty.bin", "");
    ASSERT_EQ(file.Read(empty), FileOpenError::None);
    EXPECT_TRUE(file.IsRead());
    EXPECT_TRUE(file.Bytes().empty());

    file.Clear();
    EXPECT_FALSE(file.IsRead());
    EXPECT_TRUE(file.Bytes().empty());
}

// Files that are not regular files and files over the limit are refused before they are
// opened: a named pipe no one writes would wait for ever, /dev/zero never ends, and a sparse
// file of 2 GiB would take as much memory.
TEST(FileBytes, FailuresGiveTheReasonAndTheSystemsNumber) {
    TempFolder tmp;
    const std::string five = tmp.WriteFile("five.bin", "12345");
    tmp.MakeFolder("dir");
    const std::string pipe = MakeNamedPipe(tmp, "pipe.kvr");
    const std::string huge = MakeSparseFile(tmp, "huge.kvr", std::uint64_t{2} << 30);
    const struct {
        std::string path;
        std::size_t maxBytes;
        FileOpenError reason;
        int errorNumber;
        std::string errorText;
    } cases[] = {
        {tmp.Str() + "/none.bin", 100, FileOpenError::FileNotFound, ENOENT,
         "No such file or directory"},
        {tmp.Str() + "/no/x.bin", 100, FileOpenError::PathNotFound, ENOENT,
         "No such file or directory"},
        {five + "/x.bin", 100, FileOpenError::PathNotFound, ENOTDIR, "Not a directory"},
        {tmp.Str() + "/dir", 100, FileOpenError::AccessDenied, EISDIR, "Is a directory"},
        {pipe, 100, FileOpenError::AccessDenied, EINVAL, "a named pipe, not a regular file"},
        {"/dev/zero", 100, FileOpenError::AccessDenied, EINVAL,
         "a character device, not a regular file"},
        {five, 4, FileOpenError::TooLarge, EFBIG, "5 bytes, more than the 4 allowed"},
        {huge, 1u << 28, FileOpenError::TooLarge, EFBIG,
         "2147483648 bytes, more than the 268435456 allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        FileBytes file;
        // A failed read drops what an earlier one held.
        ASSERT_EQ(file.Read(five), FileOpenError::None);
        EXPECT_EQ(file.Read(c.path, c.maxBytes), c.reason);
        EXPECT_EQ(file.ErrorNumber(), c.errorNumber);
        EXPECT_EQ(file.ErrorText(), c.errorText);
        EXPECT_FALSE(file.IsRead());
        EXPECT_TRUE(file.Bytes().empty());
    }
    FileBytes exact;
    EXPECT_EQ(exact.Read(five, 5), FileOpenError::None);
    EXPECT_EQ(exact.ErrorText(), "");
}

TEST(FileBytes, MovingHandsTheBytesOnAndLeavesTheSourceEmpty) {
    TempFolder tmp;
    FileBytes file;
    ASSERT_EQ(file.Read(tmp.WriteFile("a.bin", "abc")), FileOpenError::None);
    FileBytes moved(std::move(file));
    EXPECT_EQ(AsText(moved), "abc");
    EXPECT_TRUE(moved.IsRead());
    EXPECT_TRUE(file.Bytes().empty());
    EXPECT_FALSE(file.IsRead());

    FileBytes other;
    ASSERT_EQ(other.Read(tmp.WriteFile("b.bin", "de")), FileOpenError::None);
    other = std::move(moved);
    EXPECT_EQ(AsText(other), "abc");
    EXPECT_TRUE(moved.Bytes().empty());
}

// A head check sees at most the head (all of a shorter file): a refused file fails with the
// check's reason and keeps nothing, an accepted one is read whole. A file of 255 MiB of zeros
// is refused within its head: the read never makes a block of the file's size, so an address
// space far smaller than the file is enough.
TEST(FileBytes, AHeadCheckRefusesAFileFromItsFirstBytes) {
    TempFolder tmp;
    const std::string text(10000, 'x');
    const std::string path = tmp.WriteFile("long.txt", text);
    const std::string shortPath = tmp.WriteFile("short.txt", "xyz");
    struct Case {
        const std::string* file;
        std::size_t headBytes;
        const char* refusal;
        std::size_t seen;
    };
    const Case cases[] = {{&path, 4096, "", 4096},
                          {&path, 4096, "no good", 4096},
                          {&shortPath, 4096, "", 3},
                          {&shortPath, 4096, "no good", 3},
                          {&path, 0, "", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.file + " " + c.refusal);
        std::size_t seen = 0;
        FileBytes file;
        const FileOpenError result =
            file.Read(*c.file, 1 << 20, c.headBytes, [&](std::span<const std::uint8_t> head) {
                seen = head.size();
                return std::string(c.refusal);
            });
        EXPECT_EQ(seen, c.seen);
        if (std::string(c.refusal).empty()) {
            EXPECT_EQ(result, FileOpenError::None);
            EXPECT_EQ(AsText(file), *c.file == path ? text : "xyz");
        } else {
            EXPECT_EQ(result, FileOpenError::Other);
            EXPECT_EQ(file.ErrorNumber(), EINVAL);
            EXPECT_EQ(file.ErrorText(), c.refusal);
            EXPECT_FALSE(file.IsRead());
            EXPECT_TRUE(file.Bytes().empty());
        }
    }
}

// A read may put the bytes in the caller's block, asked for only once the head is accepted and
// only for a file with bytes; TakeText hands over the object's own block without a copy, and a
// copy of bytes in the caller's block. A placement that throws leaves no file open.
TEST(FileBytes, APlacementReadsIntoTheCallersBlock) {
    TempFolder tmp;
    const std::string text(10000, 'q');
    const std::string path = tmp.WriteFile("long.txt", text);
    const std::string empty = tmp.WriteFile("empty.txt", "");
    std::vector<std::uint8_t> callers;
    int askedCount = 0;
    const auto place = [&](bool intoCallers) -> FileBytes::Placement {
        return [&, intoCallers](std::size_t byteCount) -> std::uint8_t* {
            ++askedCount;
            if (!intoCallers) return nullptr;
            callers.assign(byteCount, 0);
            return callers.data();
        };
    };
    const auto accept = [](std::span<const std::uint8_t>) { return std::string(); };
    const auto refuse = [](std::span<const std::uint8_t>) { return std::string("no"); };
    const struct {
        const char* what;
        const std::string* file;
        bool isRefused;
        bool intoCallers;
        int askedCount;
    } cases[] = {
        {"into the caller's block", &path, false, true, 1},
        {"into a block of its own", &path, false, false, 1},
        {"a refused head", &path, true, true, 0},
        {"an empty file", &empty, false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        callers.clear();
        askedCount = 0;
        FileBytes file;
        const FileOpenError result =
            c.isRefused ? file.Read(*c.file, 1 << 20, 16, refuse, place(c.intoCallers))
                        : file.Read(*c.file, 1 << 20, 16, accept, place(c.intoCallers));
        EXPECT_EQ(askedCount, c.askedCount);
        if (c.isRefused) {
            EXPECT_EQ(result, FileOpenError::Other);
            continue;
        }
        ASSERT_EQ(result, FileOpenError::None);
        const std::string expected = *c.file == path ? text : "";
        EXPECT_EQ(AsText(file), expected);
        const bool isPlaced = !callers.empty();
        EXPECT_EQ(isPlaced, c.intoCallers && !expected.empty());
        if (isPlaced) {
            EXPECT_EQ(file.Bytes().data(), callers.data());
        }
        const auto* before = reinterpret_cast<const char*>(file.Bytes().data());
        const std::string taken = file.TakeText();
        EXPECT_EQ(taken, expected);
        if (!expected.empty()) {
            EXPECT_EQ(taken.data() == before, !isPlaced);
        }
        EXPECT_FALSE(file.IsRead());
        EXPECT_TRUE(file.Bytes().empty());
    }

    const auto openFiles = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const auto openBefore = openFiles();
    FileBytes file;
    EXPECT_THROW(file.Read(path, 1 << 20, 0, {},
                           [](std::size_t) -> std::uint8_t* { throw std::runtime_error("no"); }),
                 std::runtime_error);
    EXPECT_EQ(openFiles(), openBefore);
    EXPECT_FALSE(file.IsRead());
    EXPECT_TRUE(file.Bytes().empty());
}

}  // namespace
