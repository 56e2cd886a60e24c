/*
 * Makes a uniquely named folder when constructed and removes it with all its contents when
 * destroyed; every other method resolves paths relative to it.
 */
#include "support/temp_folder.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orbelle-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder with owner-only rights,
    // so pattern becomes the real path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a folder " + pattern + ": " + std::strerror(errno));
    }
    path = pattern;
}

TempFolder::~TempFolder() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

std::string TempFolder::WriteFile(std::string_view relative, std::string_view contents) const {
    const std::filesystem::path file = path / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    // Binary mode writes contents byte for byte, with no newline translation.
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    return file.string();
}

std::string TempFolder::MakeFolder(std::string_view relative) const {
    const std::filesystem::path folder = path / relative;
    std::filesystem::create_directories(folder);
    return folder.string();
}

std::vector<std::string> TempFolder::Names(std::string_view relative) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path / relative)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator yields entries in no fixed order, so sorting makes results comparable
    // across runs.
    std::sort(names.begin(), names.end());
    return names;
}
