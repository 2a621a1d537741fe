/*
 * Closes an owned descriptor on reassignment, destruction or request; only the explicit close
 * reports failure, as an IoError.
 */
#include "file_handle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "byte_stream.h"

namespace telvaris {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    // Moving a handle onto itself would otherwise close the descriptor and keep its dead number.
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
    // Given up before closing, so the destructor can't close the same number again, even after a
    // throw.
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

}  // namespace telvaris
