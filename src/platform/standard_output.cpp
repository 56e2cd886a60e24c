#include "platform/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The first failed write's reason; empty while every write reached the output.
std::string& FirstFailure() {
    static std::string failure;
    return failure;
}

void KeepFailure(int error) {
    if (FirstFailure().empty()) FirstFailure() = std::strerror(error);
}

}  // namespace

void WriteStandardOutput(std::string_view text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::ferror(stdout)) {
        KeepFailure(errno != 0 ? errno : EIO);
    }
}

bool StandardOutputFailed() { return !FirstFailure().empty(); }

std::string FlushStandardOutput() {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) KeepFailure(errno != 0 ? errno : EIO);
    return FirstFailure();
}

int FinishStandardOutput(const char* program, int status) {
    const std::string failure = FlushStandardOutput();
    if (failure.empty()) return status;
    // Told once, however many ways out a run takes through here.
    static bool isTold = false;
    if (!isTold) {
        std::fprintf(stderr, "%s: cannot write the standard output (%s)\n", program,
                     failure.c_str());
        isTold = true;
    }
    return OutputFailureStatus;
}
