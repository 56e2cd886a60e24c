#pragma once

// A folder of the fuzzing process's own for the files its inputs write: made by mkdtemp in the
// temporary folder (TMPDIR, else /tmp) and removed with what it holds when the process ends
// through exit, as a replay, a run of -runs or -max_total_time and a merge end. A run that
// stops on a finding leaves it, beside the input that made it, for whoever looks.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz_scratch {

inline std::filesystem::path& Folder() {
    static std::filesystem::path folder;
    return folder;
}

inline void RemoveFolder() {
    std::error_code ignored;
    if (!Folder().empty()) std::filesystem::remove_all(Folder(), ignored);
}

// Makes the folder, named after prefix, and returns it; aborts when it cannot be made (a
// harness without its folder would write where it must not).
inline const std::filesystem::path& MakeFolder(const char* prefix) {
    const char* temporary = std::getenv("TMPDIR");
    std::string name =
        std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") + "/" +
        prefix + "-XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    Folder() = name;
    std::atexit(RemoveFolder);
    return Folder();
}

}  // namespace fuzz_scratch
