/*
 * Drives the operation log through a fixture that owns a temporary folder, a log path inside it
 * and a switch byte. Writing needs a path, a switch pointer and a nonzero switch. The log restarts
 * once it has grown past its limit, and the last write error is kept until a path is set again.
 */
#include "core/operation_log.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

class OperationLogTest : public testing::Test {
protected:
    // The path and switch are global, so they are cleared to keep later tests from logging.
    void TearDown() override {
        OperationLogSetPath("");
        OperationLogSetSwitch(nullptr);
    }
    std::string Read() const {
        // The file is read in binary so the bytes are compared exactly.
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    TempFolder tmp;
    std::string path = tmp.Str() + "/ops.log";
    // The log reads this byte through a pointer, so the test can flip it between appends.
    std::uint8_t loggingSwitch = 1;
};

TEST_F(OperationLogTest, WritesOnlyWithPathAndSwitchOn) {
    OperationLogSetSwitch(&loggingSwitch);
    AppendToLogFile("Op: Move\n");  // no path yet
    EXPECT_FALSE(std::filesystem::exists(path));

    OperationLogSetPath(path);
    OperationLogSetSwitch(nullptr);  // no settings record
    AppendToLogFile("Op: Move\n");
    EXPECT_FALSE(std::filesystem::exists(path));

    OperationLogSetSwitch(&loggingSwitch);
    loggingSwitch = 0;
    AppendToLogFile("Op: Move\n");
    EXPECT_FALSE(std::filesystem::exists(path));

    loggingSwitch = 1;
    AppendToLogFile("Op: Move\n");
    AppendToLogFile("Op: Scale\n");
    EXPECT_EQ(Read(), "Op: Move\nOp: Scale\n");
}

TEST_F(OperationLogTest, RestartsOnlyPastTheLimit) {
    OperationLogSetPath(path);
    OperationLogSetSwitch(&loggingSwitch);

    // The file starts at exactly the limit. An append there still goes to the end, taking it 5
    // bytes past the limit.
    std::filesystem::resize_file(tmp.WriteFile("ops.log", ""), OperationLogLimitBytes);
    AppendToLogFile("kept\n");
    EXPECT_EQ(std::filesystem::file_size(path), OperationLogLimitBytes + 5);

    // Only now, with the file already past the limit, does an append start the file over.
    AppendToLogFile("fresh\n");
    EXPECT_EQ(Read(), "fresh\n");
}

// A log that cannot be opened or written is passed over by the operation, and the reason is
// kept for whoever reads the log, until its path is set again.
TEST_F(OperationLogTest, UnwritablePathIsPassedOverAndTold) {
    const struct {
        std::string path;
        int error;
    } cases[] = {
        {path, 0},
        {tmp.Str() + "/no/such/folder/ops.log", ENOENT},
        {"/dev/full", ENOSPC},  // a disk that is full
    };
    OperationLogSetSwitch(&loggingSwitch);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        OperationLogSetPath(c.path);
        // Setting a path clears any earlier error.
        EXPECT_EQ(OperationLogError(), 0);
        AppendToLogFile("Op: Move\n");
        AppendToLogFile("Op: Scale\n");
        EXPECT_EQ(OperationLogError(), c.error);
    }
    // The failing paths leave the first file alone, holding both lines from the first pass.
    EXPECT_EQ(Read(), "Op: Move\nOp: Scale\n");
    OperationLogSetPath(path);
    EXPECT_EQ(OperationLogError(), 0);
}

}  // namespace
