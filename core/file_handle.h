// An owned file descriptor, closed when the handle goes away.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace telvaris {

class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // Closes the descriptor; a failure (data the system could not store) is an IoError that
    // names the file.
    void close(const std::string& name);

private:
    int fd_ = -1;  // the descriptor owned, or -1
};

// Whether two stat results describe the same file (device and inode).
inline bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The size in bytes of the open file behind fd: what fstat reports for a regular file, 0 for
// anything whose size is not known in advance (a pipe, a terminal, a device).
std::uint64_t fileSize(int fd, const std::string& name);

}  // namespace telvaris
