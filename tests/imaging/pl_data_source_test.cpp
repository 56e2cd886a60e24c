/*
 * Checks the three data sources against one contract. Memory and file sources hand out pointers
 * into the whole data and move their read position only on reads that fit. Any read, peek or seek
 * that would leave the data throws the end-of-file text exception instead. File opening is also
 * checked for name lookup that ignores case and accepts backslashes, for UTF-16 names found
 * through their UTF-8 form, and for the code each kind of failure returns, while a resource source
 * is expected to find nothing. The fixture gives each file test its own temporary folder, named by
 * process id, and deletes it afterwards.
 */
#include "imaging/pl_data_source.h"

#include "imaging/pl_file_source.h"
#include "imaging/pl_mem_source.h"
#include "imaging/pl_resource_source.h"
#include "imaging/pl_text_exception.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

// Expects fn to throw PLTextException with code 11 and the end-of-data text.
void ExpectEndOfFile(const std::function<void()>& fn) {
    // The helper fails the test when fn returns normally, and also when the caught exception has
    // the wrong code or text.
    try {
        fn();
        ADD_FAILURE() << "no exception";
    } catch (const PLTextException& e) {
        EXPECT_EQ(e.GetCode(), PLErrEndOfFile);
        EXPECT_STREQ(e.GetText(), "End of file reached while decoding.\n");
    }
}

class PLDataSourceFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test binaries running at the same time from sharing or
        // deleting each other's folders.
        folder = fs::temp_directory_path() / ("pl_data_source_test_" + std::to_string(::getpid()));
        fs::create_directories(folder);
    }
    // remove_all deletes the folder with everything the test wrote, so the next test starts from
    // nothing.
    void TearDown() override { fs::remove_all(folder); }

    // Writes the bytes exactly as given, in binary mode, and returns the full path for Open; name
    // may include a subfolder that already exists.
    std::string Write(const std::string& name, const std::string& bytes) {
        const fs::path path = folder / name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    fs::path folder;
};

// Reads return pointers into the caller's block. PeekBytes(10) at the start is data itself, and
// after 4 + 1 bytes have been read the next read starts at data + 5.
TEST(PLMemSource, ReadsUpToTheEndAndNoFurther) {
    const std::uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    PLMemSource source;
    ASSERT_EQ(source.Open(data, 10), 0);
    EXPECT_EQ(source.GetName(), "Mem");
    EXPECT_EQ(source.GetFileSize(), 10);
    EXPECT_EQ(source.PeekBytes(10), data);
    EXPECT_EQ(source.ReadBytes(4), data);
    EXPECT_EQ(source.ReadByte(), 4);
    EXPECT_EQ(source.ReadBytes(5), data + 5);
    EXPECT_EQ(source.GetBytesLeft(), 0);
    // With all 10 bytes consumed, a one-byte read or peek must throw rather than return a pointer
    // past the block.
    ExpectEndOfFile([&] { source.ReadBytes(1); });
    ExpectEndOfFile([&] { source.PeekBytes(1); });
    EXPECT_EQ(source.GetBytesRead(), 10);  // a refused read does not move
}

TEST(PLMemSource, SeekStaysInsideTheData) {
    const std::uint8_t data[10] = {};
    PLMemSource source;
    ASSERT_EQ(source.Open(data, 10), 0);
    // Seeking to exactly the size is allowed and leaves the position one past the last byte; 11
    // and -1 lie outside 0..10 and throw.
    source.Seek(10);
    EXPECT_EQ(source.GetCurrentPtr(), data + 10);
    ExpectEndOfFile([&] { source.Seek(11); });
    ExpectEndOfFile([&] { source.Seek(-1); });
    source.Seek(3);
    // From position 3, a negative count and a count of 8 (3 + 8 = 11 > 10) both throw, and the
    // position stays at 3.
    ExpectEndOfFile([&] { source.ReadBytes(-2); });
    ExpectEndOfFile([&] { source.ReadBytes(8); });
    EXPECT_EQ(source.GetBytesRead(), 3);
}

TEST(PLMemSource, RefusesNoBlock) {
    PLMemSource source;
    // A null block is refused with the not-found code even when a size is given, and the source
    // stays closed.
    EXPECT_EQ(source.Open(nullptr, 4), PLErrFileNotFound);
    EXPECT_FALSE(source.IsOpen());
}

TEST_F(PLDataSourceFiles, FileSourcePresentsTheWholeFile) {
    const std::string path = Write("ten.bin", "0123456789");
    PLFileSource source;
    ASSERT_EQ(source.Open(path), 0);
    EXPECT_EQ(source.GetName(), path);
    EXPECT_EQ(source.GetFileSize(), 10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(source.ReadBytes(10)), 10), "0123456789");
    source.Seek(10);
    ExpectEndOfFile([&] { source.Seek(11); });
    source.Close();
    EXPECT_FALSE(source.IsOpen());
}

TEST_F(PLDataSourceFiles, FileSourceFindsNamesWithOtherCaseAndBackslashes) {
    fs::create_directories(folder / "Sub");
    Write("Sub/Image.BIN", "abc");
    PLFileSource source;
    // The file on disk is Sub/Image.BIN. Asking for sub\image.bin, with a backslash separator and
    // both parts in other case, must still find it.
    ASSERT_EQ(source.Open((folder / "sub\\image.bin").string()), 0);
    EXPECT_EQ(source.GetFileSize(), 3);
}

TEST_F(PLDataSourceFiles, WideNamesOpenTheFileTheirUtf8Names) {
    // The same name is spelled here in UTF-8 bytes and below as a UTF-16 escape.
    Write("Caf\xC3\xA9.bin", "abc");
    const std::string base = folder.string();
    const std::u16string wideFolder(base.begin(), base.end());
    PLFileSource source;
    // Only the ASCII letters differ in case from the file on disk; the escaped letter is the same
    // code point.
    ASSERT_EQ(source.OpenWide(wideFolder + u"/CAF\u00E9.BIN"), 0);
    EXPECT_EQ(source.GetName(), "Wide");
    EXPECT_TRUE(source.IsWide());
    EXPECT_EQ(source.GetWideName(), wideFolder + u"/CAF\u00E9.BIN");
    EXPECT_EQ(source.GetFileSize(), 3);
    // Closing clears the wide state along with the file: IsWide turns false and the wide name
    // becomes empty.
    source.Close();
    EXPECT_FALSE(source.IsWide());
    EXPECT_EQ(source.GetWideName(), u"");

    // A missing folder and a missing file give different codes. A lone low surrogate (0xDC01) has
    // no UTF-8 form, so that name reports file not found.
    EXPECT_EQ(source.OpenWide(wideFolder + u"/missing/a.bin"), PLErrPathNotFound);
    EXPECT_EQ(source.OpenWide(wideFolder + u"/Caf" + char16_t(0xDC01) + u".bin"),
              PLErrFileNotFound);
    EXPECT_FALSE(source.IsOpen());
    // A narrow open names the source by its path again.
    ASSERT_EQ(source.Open(base + "/Caf\xC3\xA9.bin"), 0);
    EXPECT_FALSE(source.IsWide());
}

TEST_F(PLDataSourceFiles, FileOpenFailuresGiveTheirCodes) {
    Write("empty.bin", "");
    fs::create_directories(folder / "dir");
    struct Case {
        std::string path;
        std::int32_t code;
    };
    // An empty file and a directory are both refused with access denied rather than opened as
    // zero-length sources.
    const Case cases[] = {
        {(folder / "missing" / "a.bmp").string(), PLErrPathNotFound},
        {(folder / "missing.bmp").string(), PLErrFileNotFound},
        {(folder / "empty.bin").string(), PLErrAccessDenied},
        {(folder / "dir").string(), PLErrAccessDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A fresh source for each case keeps a failed open in one case from leaving state behind
        // for the next.
        PLFileSource source;
        EXPECT_EQ(source.Open(c.path), c.code);
        EXPECT_FALSE(source.IsOpen());
    }
}

TEST(PLResourceSource, ModuleResourcesAreNotFound) {
    PLResourceSource source;
    // Opening resource 101 with a null module and type reports file not found and leaves the
    // source closed.
    EXPECT_EQ(source.Open(nullptr, 101, nullptr), PLErrFileNotFound);
    EXPECT_FALSE(source.IsOpen());
}

}  // namespace
