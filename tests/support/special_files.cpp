/*
 * Each maker builds its special file at the folder's path joined with name, using POSIX calls. It
 * records a failed call as a test failure through gtest expectations and carries on, so the path
 * is returned either way.
 */
#include "support/special_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string MakeNamedPipe(const TempFolder& folder, std::string_view name) {
    const std::string path = (folder.Path() / name).string();
    // Mode 0600 leaves the pipe readable and writable by its owner only.
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path << ": " << std::strerror(errno);
    return path;
}

std::string MakeSocketFile(const TempFolder& folder, std::string_view name) {
    const std::string path = (folder.Path() / name).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    EXPECT_LT(path.size(), sizeof address.sun_path) << path;
    // sun_path has a fixed size; copying one byte short leaves the zero-filled address terminated
    // even for a path too long, which the expectation above already reports.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    if (fd >= 0) {
        // Binding creates the socket file on disk; closing the socket afterwards leaves that file
        // in place.
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
            << path << ": " << std::strerror(errno);
        ::close(fd);
    }
    return path;
}

std::string MakeDeviceNode(const TempFolder& folder, std::string_view name) {
    const std::string path = (folder.Path() / name).string();
    EXPECT_EQ(::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0)
        << path << ": " << std::strerror(errno);
    return path;
}

std::string MakeSparseFile(const TempFolder& folder, std::string_view name,
                           std::uint64_t sizeBytes) {
    const std::string path = (folder.Path() / name).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
    if (fd >= 0) {
        // Extending the freshly truncated file to sizeBytes writes no data, so the length exists
        // without blocks behind it.
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(sizeBytes)), 0) << std::strerror(errno);
        ::close(fd);
    }
    return path;
}
