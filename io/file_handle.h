// Open files: an owned file descriptor, streams over descriptors, "the same file", signals held
// while a file is made, and the messages of what failed. The part of the program that needs
// POSIX; core/ needs none of it.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/byte_stream.h"

namespace telvaris {

// Builds the message of an IoError from what failed, the file and errno.
std::string ioMessage(const std::string& what, const std::string& file, int error);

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

// Reads a descriptor, over interruptions; a failure is an IoError naming the file. A regular
// file is read at will too, from where the descriptor stood when reading began.
class FdSource : public ByteSource {
public:
    FdSource(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    std::size_t read(std::uint8_t* into, std::size_t most) override;
    std::optional<std::uint64_t> length() override;
    std::size_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t most) override;

private:
    int fd_;                              // not owned
    std::string name_;                    // for messages
    std::uint64_t read_ = 0;              // bytes read() has given
    bool asked_ = false;                  // whether the file's place and size are known yet
    std::optional<std::uint64_t> start_;  // where reading began in a regular file, once asked
    std::uint64_t size_ = 0;              // the file's size then
};

// Writes a descriptor whole, over interruptions and short writes.
class FdSink : public ByteSink {
public:
    FdSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    void write(const std::uint8_t* bytes, std::size_t count) override;

private:
    int fd_;            // not owned
    std::string name_;  // for messages
};

// A ByteInput or ByteOutput over a descriptor, which it does not own.
class FdInput : private FdSource, public ByteInput {
public:
    FdInput(int fd, const std::string& name, std::size_t bufferSize = kStreamBuffer)
        : FdSource(fd, name), ByteInput(static_cast<FdSource&>(*this), name, bufferSize) {}
};

class FdOutput : private FdSink, public ByteOutput {
public:
    FdOutput(int fd, const std::string& name, std::size_t bufferSize = kStreamBuffer)
        : FdSink(fd, name), ByteOutput(static_cast<FdSink&>(*this), name, bufferSize) {}
    using ByteOutput::write;  // the stream's, not the descriptor's
};

// Blocks every signal on this thread while it lives: one that comes meanwhile is taken when it
// ends. So no handler runs between making a file and noting it for removal, and a file made
// where no handler looks (LibreOffice's copy of a document) is removed before the program is.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t before_;
};

}  // namespace telvaris
