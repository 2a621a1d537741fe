#include "byte_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace telvaris {

std::string ioMessage(const std::string& what, const std::string& file, int error) {
    return what + " " + file + ": " + std::strerror(error);
}

ByteInput::ByteInput(int fd, std::string name, std::size_t bufferSize)
    : fd_(fd), name_(std::move(name)), buffer_(bufferSize) {}

void ByteInput::refill() {
    pos_ = 0;
    end_ = 0;
    for (;;) {
        const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
        if (got >= 0) {
            end_ = static_cast<std::size_t>(got);
            return;
        }
        if (errno != EINTR) {
            throw IoError(ioMessage("Cannot read", name_, errno));
        }
    }
}

ByteOutput::ByteOutput(int fd, std::string name, std::size_t bufferSize)
    : fd_(fd), name_(std::move(name)), buffer_(bufferSize) {}

void ByteOutput::flush() {
    std::size_t done = 0;
    while (done < used_) {
        const ssize_t put = ::write(fd_, buffer_.data() + done, used_ - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            const int error = put < 0 ? errno : EIO;
            used_ = 0;
            throw IoError(ioMessage("Cannot write", name_, error));
        }
        done += static_cast<std::size_t>(put);
    }
    used_ = 0;
}

}  // namespace telvaris
