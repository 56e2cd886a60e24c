#pragma once

// Files a reader must refuse without reading them: a named pipe, which no one writes, and a
// sparse file of any size, which takes no room on disk.

#include "support/temp_folder.h"

#include <cstdint>
#include <string>
#include <string_view>

// Makes a named pipe in the folder and returns its full path; fails the test when it cannot.
std::string MakeNamedPipe(const TempFolder& folder, std::string_view name);

// Makes a file of sizeBytes that holds no data (all zero, no blocks on disk) and returns its
// full path; fails the test when it cannot.
std::string MakeSparseFile(const TempFolder& folder, std::string_view name,
                           std::uint64_t sizeBytes);
