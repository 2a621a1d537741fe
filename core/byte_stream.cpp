/*
 * Keeps a window of bytes between the caller and a source or sink. For input, pos_ and end_ bound
 * the unconsumed bytes, and fromSource_ minus their number gives the source offset that looking
 * ahead starts from. For output, blocks collect until one does not fit; the caller must flush at
 * the end, since no destructor does.
 */
#include "byte_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace telvaris {

ByteInput::ByteInput(ByteSource& source, std::string name, std::size_t bufferSize)
    : source_(source),
      name_(std::move(name)),
      buffer_(uninitializedBytes(bufferSize)),
      capacity_(bufferSize) {}

void ByteInput::refill() {
    // Both are cleared before the read, so that if it throws the buffer is empty and consumed
    // bytes are not offered again.
    pos_ = 0;
    end_ = 0;
    end_ = source_.read(buffer_.get(), capacity_);
    fromSource_ += end_;
}

std::span<const std::uint8_t> ByteInput::peek(std::size_t count) {
    count = std::min(count, capacity_);
    if (end_ - pos_ < count && pos_ > 0) {  // make room after what is left
        std::memmove(buffer_.get(), buffer_.get() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    while (end_ - pos_ < count) {
        // A source may give fewer bytes than asked, hence the loop. With 3 bytes held and count 10
        // it asks for 7, which fits because the held bytes now start at 0.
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
    if (end_ - count + with.size() > capacity_) {
        throw IoError("Cannot rewrite the start of " + name_ + ": no room");
    }
    // The tail moves first, as a longer replacement would overwrite its start. fromSource_ stays
    // unchanged, so position() no longer matches the source if the length changed.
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
      buffer_(uninitializedBytes(bufferSize)),
      capacity_(bufferSize) {}

void ByteOutput::write(std::span<const std::uint8_t> bytes) {
    // A block as large as half the buffer, with nothing before it, goes out from where it
    // stands: a pass converting its input in place then writes with no copy.
    if (used_ == 0 && bytes.size() >= capacity_ / 2) {
        sink_.write(bytes.data(), bytes.size());
        return;
    }
    if (bytes.size() <= capacity_ - used_) {
        std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
        used_ += bytes.size();
        return;
    }
    flush();
    sink_.write(bytes.data(), bytes.size());
}

void ByteOutput::flush() {
    const std::size_t count = used_;
    // Reset before the write, so that after a throw a later flush does not send these bytes twice.
    used_ = 0;
    sink_.write(buffer_.get(), count);
}

}  // namespace telvaris
