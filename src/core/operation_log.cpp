#include "core/operation_log.h"

#include "platform/file_system.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct LogState {
    std::string path;
    const std::uint8_t* loggingSwitch = nullptr;
    // Opened at the first line after the path is set and kept open until it changes, so that a
    // run of many operations opens its log once.
    FilePtr file;
    int error = 0;
};

LogState& Log() {
    static LogState log;
    return log;
}

}  // namespace

void OperationLogSetPath(std::string path) {
    LogState& log = Log();
    log.file.reset();
    log.path = std::move(path);
    log.error = 0;
}

void OperationLogSetSwitch(const std::uint8_t* loggingSwitch) {
    Log().loggingSwitch = loggingSwitch;
}

void AppendToLogFile(std::string_view line) {
    LogState& log = Log();
    if (log.path.empty() || log.loggingSwitch == nullptr || *log.loggingSwitch == 0) return;

    const auto fail = [&log] {
        if (log.error == 0) log.error = errno != 0 ? errno : EIO;
    };
    errno = 0;
    if (!log.file) log.file.reset(std::fopen(NormalizeSeparators(log.path).c_str(), "a"));
    if (!log.file) return fail();
    std::fseek(log.file.get(), 0, SEEK_END);
    if (std::ftell(log.file.get()) > OperationLogLimitBytes) {
        log.file.reset(std::fopen(NormalizeSeparators(log.path).c_str(), "w"));
        if (!log.file) return fail();
    }
    // Each line is in the file once it is appended, for whoever reads the log meanwhile.
    if (std::fwrite(line.data(), 1, line.size(), log.file.get()) != line.size() ||
        std::fflush(log.file.get()) != 0) {
        fail();
    }
}

int OperationLogError() { return Log().error; }
