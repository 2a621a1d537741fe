#include "byte_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace telvaris {

namespace {

// Where in a buffer a byte at offset goes: the offset's place within kStreamPhase.
std::size_t phase(std::uint64_t offset) {
    return static_cast<std::size_t>(offset % kStreamPhase);
}

}  // namespace

ByteInput::ByteInput(ByteSource& source, std::string name, std::size_t bufferSize)
    : source_(source),
      name_(std::move(name)),
      buffer_(uninitializedBytes(bufferSize + kStreamPhase)),
      capacity_(bufferSize) {}

void ByteInput::refill() {
    pos_ = phase(fromSource_);
    end_ = pos_;
    const std::size_t got = source_.read(buffer_.get() + pos_, capacity_);
    end_ += got;
    fromSource_ += got;
}

std::span<const std::uint8_t> ByteInput::peek(std::size_t count) {
    count = std::min(count, capacity_);
    const std::size_t start = phase(position());
    if (end_ - pos_ < count && pos_ > start) {  // make room after what is left
        std::memmove(buffer_.get() + start, buffer_.get() + pos_, end_ - pos_);
        end_ -= pos_ - start;
        pos_ = start;
    }
    while (end_ - pos_ < count) {
        const std::size_t got = source_.read(buffer_.get() + end_, count - (end_ - pos_));
        if (got == 0) {
            break;
        }
        end_ += got;
        fromSource_ += got;
    }
    return {buffer_.get() + pos_, std::min(count, end_ - pos_)};
}

void ByteInput::replace(std::size_t offset, std::size_t count, std::span<const std::uint8_t> with) {
    std::uint8_t* const at = buffer_.get() + pos_ + offset;
    const std::size_t tail = end_ - (pos_ + offset + count);
    if (end_ - count + with.size() > capacity_ + kStreamPhase) {
        throw IoError("Cannot rewrite the start of " + name_ + ": no room");
    }
    std::memmove(at + with.size(), at + count, tail);
    std::memcpy(at, with.data(), with.size());
    end_ = end_ - count + with.size();
}

std::optional<std::uint64_t> ByteInput::remaining() {
    const std::optional<std::uint64_t> length = source_.length();
    if (!length) {
        return std::nullopt;
    }
    // A source shorter than the position gives 0; the unsigned subtraction would wrap.
    return *length > position() ? *length - position() : 0;
}

std::size_t ByteInput::readAhead(std::uint64_t offset, std::uint8_t* into, std::size_t most) {
    std::size_t got = 0;
    while (got < most) {
        const std::size_t more = source_.readAt(position() + offset + got, into + got, most - got);
        if (more == 0) {
            break;
        }
        got += more;
    }
    return got;
}

ByteOutput::ByteOutput(ByteSink& sink, std::string name, std::size_t bufferSize)
    : sink_(sink),
      name_(std::move(name)),
      buffer_(uninitializedBytes(bufferSize + kStreamPhase)),
      capacity_(bufferSize) {}

void ByteOutput::write(std::span<const std::uint8_t> bytes) {
    // A block as large as half the buffer, with nothing before it and standing as its offset
    // in the output does, goes out from where it stands: a pass converting its input in place
    // then writes with no copy. With no buffer at all, everything does.
    const auto standsAlike = [&] {
        return phase(reinterpret_cast<std::uintptr_t>(bytes.data())) == phase(written_ + used_);
    };
    if (bytes.size() > capacity_ - used_) {
        flush();
    }
    if (used_ == 0 && bytes.size() >= capacity_ / 2 && (capacity_ == 0 || standsAlike())) {
        hand(bytes.data(), bytes.size());
        return;
    }
    // Else through the buffer, where each byte stands as its offset does.
    while (!bytes.empty()) {
        const std::size_t count = std::min(bytes.size(), capacity_ - used_);
        std::memcpy(buffer_.get() + start_ + used_, bytes.data(), count);
        used_ += count;
        bytes = bytes.subspan(count);
        if (!bytes.empty()) {
            flush();
        }
    }
}

void ByteOutput::flush() {
    const std::size_t count = used_;
    used_ = 0;
    hand(buffer_.get() + start_, count);
}

void ByteOutput::hand(const std::uint8_t* bytes, std::size_t count) {
    sink_.write(bytes, count);
    written_ += count;
    start_ = phase(written_);
}

}  // namespace telvaris
