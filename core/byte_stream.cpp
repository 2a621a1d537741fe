#include "byte_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace telvaris {

std::string ioMessage(const std::string& what, const std::string& file, int error) {
    return what + " " + file + ": " + std::strerror(error);
}

ByteInput::ByteInput(int fd, std::string name, std::size_t bufferSize)
    : fd_(fd),
      name_(std::move(name)),
      buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(bufferSize)),
      capacity_(bufferSize) {}

void ByteInput::refill() {
    pos_ = 0;
    end_ = 0;
    for (;;) {
        const ssize_t got = ::read(fd_, buffer_.get(), capacity_);
        if (got >= 0) {
            end_ = static_cast<std::size_t>(got);
            return;
        }
        if (errno != EINTR) {
            throw IoError(ioMessage("Cannot read", name_, errno));
        }
    }
}

std::span<const std::uint8_t> ByteInput::peek(std::size_t count) {
    count = std::min(count, capacity_);
    if (end_ - pos_ < count && pos_ > 0) {  // make room after what is left
        std::memmove(buffer_.get(), buffer_.get() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    while (end_ - pos_ < count) {
        const ssize_t got = ::read(fd_, buffer_.get() + end_, count - (end_ - pos_));
        if (got == 0) {
            break;
        }
        if (got < 0 && errno != EINTR) {
            throw IoError(ioMessage("Cannot read", name_, errno));
        }
        end_ += static_cast<std::size_t>(std::max<ssize_t>(got, 0));
    }
    return {buffer_.get() + pos_, std::min(count, end_ - pos_)};
}

void ByteInput::replace(std::size_t offset, std::size_t count, std::span<const std::uint8_t> with) {
    std::uint8_t* const at = buffer_.get() + pos_ + offset;
    const std::size_t tail = end_ - (pos_ + offset + count);
    if (end_ - count + with.size() > capacity_) {
        throw IoError("Cannot rewrite the start of " + name_ + ": no room");
    }
    std::memmove(at + with.size(), at + count, tail);
    std::memcpy(at, with.data(), with.size());
    end_ = end_ - count + with.size();
}

ByteOutput::ByteOutput(int fd, std::string name, std::size_t bufferSize)
    : fd_(fd),
      name_(std::move(name)),
      buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(bufferSize)),
      capacity_(bufferSize) {}

void ByteOutput::write(std::span<const std::uint8_t> bytes) {
    if (bytes.size() <= capacity_ - used_) {
        std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
        used_ += bytes.size();
        return;
    }
    flush();
    writeAll(bytes.data(), bytes.size());
}

void ByteOutput::flush() {
    const std::size_t count = used_;
    used_ = 0;
    writeAll(buffer_.get(), count);
}

void ByteOutput::writeAll(const std::uint8_t* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(fd_, bytes + done, count - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            throw IoError(ioMessage("Cannot write", name_, put < 0 ? errno : EIO));
        }
        done += static_cast<std::size_t>(put);
    }
}

}  // namespace telvaris
