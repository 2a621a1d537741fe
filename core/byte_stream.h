// Sequential byte streams over open file descriptors.
//
// The passes read and write one byte after another. These streams serve that order from large
// buffers and also hand out whole blocks, so a pass can work a block at a time. Neither stream
// owns or closes its descriptor.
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

    bool atEnd() { return available().empty(); }
    // Precondition: !atEnd().
    std::uint8_t get() { return buffer_[pos_++]; }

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

    // Room for bytes to be written in order; flushes first when the buffer is full. Never empty.
    std::span<std::uint8_t> space() {
        if (used_ == capacity_) {
            flush();
        }
        return {buffer_.get() + used_, capacity_ - used_};
    }
    // Takes the first count bytes of space() as written.
    void commit(std::size_t count) { used_ += count; }

    void put(std::uint8_t byte) {
        space()[0] = byte;
        ++used_;
    }

    // Writes bytes in order after those already written; a large block goes to the system
    // straight from where it stands.
    void write(std::span<const std::uint8_t> bytes);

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
