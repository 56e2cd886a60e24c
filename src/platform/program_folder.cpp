#include "platform/program_folder.h"

#include <filesystem>
#include <system_error>

namespace {

std::string ReadProgramFolder() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !exe.has_parent_path()) return "./";
    std::string folder = exe.parent_path().string();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace

// Read once: every document asks for it when it is made, and the link is the same for the
// life of the process.
std::string ProgramFolder() {
    static const std::string folder = ReadProgramFolder();
    return folder;
}
