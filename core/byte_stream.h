// Sequential byte streams over open file descriptors.
//
// The passes read and write bytes strictly in order. These streams hand them over a block at a
// time from large buffers, so a pass converts whole blocks in place. Neither stream owns or
// closes its descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

namespace telvaris {

// A failed read, write or open. The message names the file and gives the system's reason.
class IoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Builds the message of an IoError from what failed, the file and errno.
std::string ioMessage(const std::string& what, const std::string& file, int error);

// Large enough to make system calls rare, small enough to stay in the processor's cache.
inline constexpr std::size_t kStreamBuffer = std::size_t{256} << 10;

class ByteInput {
public:
    ByteInput(int fd, std::string name, std::size_t bufferSize = kStreamBuffer);

    // The bytes read ahead and not yet consumed; reads more when none are left. An empty span
    // means the input is at its end. The caller may convert them in place before consuming them.
    std::span<std::uint8_t> available() {
        if (pos_ == end_) {
            refill();
        }
        return {buffer_.get() + pos_, end_ - pos_};
    }
    void consume(std::size_t count) { pos_ += count; }

    // The next count bytes (fewer at the end of the input, and no more than the buffer holds)
    // without consuming them: they are read, no more than needed, and stay available.
    std::span<const std::uint8_t> peek(std::size_t count);
    // Replaces count of the peeked bytes at offset with other bytes, for a small change near
    // the start of the input: what is read later is the changed text.
    void replace(std::size_t offset, std::size_t count, std::span<const std::uint8_t> with);

    const std::string& name() const { return name_; }

private:
    void refill();

    int fd_;                                  // the descriptor read from
    std::string name_;                        // the file's name, for messages
    std::unique_ptr<std::uint8_t[]> buffer_;  // bytes read ahead
    std::size_t pos_ = 0;                     // next unconsumed byte in buffer_
    std::size_t end_ = 0;                     // end of the bytes read into buffer_
    std::size_t capacity_;                    // the size of buffer_
};

class ByteOutput {
public:
    ByteOutput(int fd, std::string name, std::size_t bufferSize = kStreamBuffer);

    // Writes bytes in order after those already written; a large block goes to the system
    // straight from where it stands.
    void write(std::span<const std::uint8_t> bytes);

    // Room for up to count bytes (no more than the buffer holds) after those written, handing
    // the buffered bytes to the system first when there is not enough: a converter writes there
    // directly, then says how many bytes it wrote.
    std::uint8_t* room(std::size_t count) {
        if (count > capacity_ - used_) {
            flush();
        }
        return buffer_.get() + used_;
    }
    void wrote(std::size_t count) { used_ += count; }
    std::size_t capacity() const { return capacity_; }

    // Hands every buffered byte to the system. On failure the bytes the system took stay
    // written, and the rest are dropped.
    void flush();

    const std::string& name() const { return name_; }

private:
    void writeAll(const std::uint8_t* bytes, std::size_t count);

    int fd_;                                  // the descriptor written to
    std::string name_;                        // the file's name, for messages
    std::unique_ptr<std::uint8_t[]> buffer_;  // bytes written, not yet handed to the system
    std::size_t used_ = 0;                    // how many bytes of buffer_ are waiting
    std::size_t capacity_;                    // the size of buffer_
};

}  // namespace telvaris
