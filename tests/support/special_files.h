#pragma once

// Files a reader must refuse without reading them: a named pipe, which no one writes, and a
// sparse file of any size, which takes no room on disk; and what a save must never replace:
// a device, a pipe, a socket.

#include "support/temp_folder.h"

#include <cstdint>
#include <string>
#include <string_view>

// Makes a named pipe in the folder and returns its full path; fails the test when it cannot.
std::string MakeNamedPipe(const TempFolder& folder, std::string_view name);

// Makes a Unix socket bound at name in the folder (the socket file stays once the socket is
// closed) and returns its full path; fails the test when it cannot.
std::string MakeSocketFile(const TempFolder& folder, std::string_view name);

// Makes a character device node at name in the folder, with the numbers of the null device
// (a node of the test's own, never the system's), and returns its full path; fails the test
// when it cannot, which needs the superuser.
std::string MakeDeviceNode(const TempFolder& folder, std::string_view name);

// Makes a file of sizeBytes that holds no data (all zero, no blocks on disk) and returns its
// full path; fails the test when it cannot.
std::string MakeSparseFile(const TempFolder& folder, std::string_view name,
                           std::uint64_t sizeBytes);
