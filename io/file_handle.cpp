/*
 * Moves bytes through POSIX descriptors for the program's streams and turns failed system calls
 * into IoError with the file's name. FdSource reads in sequence and, on a regular file, also by
 * offset: length() fixes the starting point once and readAt() counts from it. FileHandle owns its
 * descriptor, while the source and the sink borrow theirs, which must stay open as long as they
 * are used.
 */
#include "io/file_handle.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace telvaris {

std::string ioMessage(const std::string& what, const std::string& file, int error) {
    return what + " " + file + ": " + std::strerror(error);
}

// May give fewer bytes than asked for; 0 means the end of the data.
std::size_t FdSource::read(std::uint8_t* into, std::size_t most) {
    for (;;) {
        const ssize_t got = ::read(fd_, into, most);
        if (got >= 0) {
            read_ += static_cast<std::uint64_t>(got);
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            throw IoError(ioMessage("Cannot read", name_, errno));
        }
    }
}

// Asked only when wanted (detection of a large file), so that reading a small one costs no
// more system calls than it did.
std::optional<std::uint64_t> FdSource::length() {
    if (!asked_) {
        // Set before the attempt, so a pipe is not asked again on the next call.
        asked_ = true;
        struct stat info {};
        const off_t at = ::lseek(fd_, 0, SEEK_CUR);
        if (::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) && at >= 0 &&
            static_cast<std::uint64_t>(at) >= read_) {
            // If the descriptor stands at 150 after read() gave 50 bytes, reading began at 100;
            // with a size of 400, length() is 300.
            start_ = static_cast<std::uint64_t>(at) - read_;
            size_ = static_cast<std::uint64_t>(info.st_size);
        }
    }
    if (!start_) {
        return std::nullopt;
    }
    return size_ > *start_ ? size_ - *start_ : 0;
}

std::size_t FdSource::readAt(std::uint64_t offset, std::uint8_t* into, std::size_t most) {
    if (!length()) {
        return 0;
    }
    for (;;) {
        // pread leaves the descriptor's position alone, so read() goes on where it was.
        const ssize_t got = ::pread(fd_, into, most, static_cast<off_t>(*start_ + offset));
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            throw IoError(ioMessage("Cannot read", name_, errno));
        }
    }
}

void FdSink::write(const std::uint8_t* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(fd_, bytes + done, count - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            // A write that returns 0 sets no errno, hence EIO.
            throw IoError(ioMessage("Cannot write", name_, put < 0 ? errno : EIO));
        }
        done += static_cast<std::size_t>(put);
    }
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.release();
    }
    return *this;
}

FileHandle::~FileHandle() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void FileHandle::close(const std::string& name) {
    // Released first, so the destructor cannot close the same number again after a throw.
    const int fd = release();
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
        throw IoError(ioMessage("Cannot close", name, errno));
    }
}

std::uint64_t fileSize(int fd, const std::string& name) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        throw IoError(ioMessage("Cannot read the size of", name, errno));
    }
    return S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
}

SignalsHeld::SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &before_);  // fails only on an invalid argument
}

SignalsHeld::~SignalsHeld() {
    ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

}  // namespace telvaris
