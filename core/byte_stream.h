// Sequential byte streams over whatever gives and takes bytes: files through io/, memory in the
// browser.
//
// The passes read and write bytes strictly in order. These streams hand them over a block at a
// time from large buffers, so a pass converts whole blocks in place. Nothing here makes a system
// call: a ByteSource reads, a ByteSink writes, and neither stream owns the one it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace telvaris {

// A failed read, write or open. The message names the file and gives the system's reason.
class IoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where a ByteInput reads from.
class ByteSource {
public:
    // Reads up to most bytes into into; returns how many, 0 only at the end. Throws IoError.
    virtual std::size_t read(std::uint8_t* into, std::size_t most) = 0;
    // How many bytes the source holds from where it began, when it knows and can read any of
    // them at will (a regular file, memory); nullopt when it can only read on (a pipe).
    virtual std::optional<std::uint64_t> length() { return std::nullopt; }
    // Reads up to most bytes from offset, counted from where the source began, without moving
    // where read() goes on; returns how many, 0 past the end. Only for a source with a length.
    // Throws IoError.
    virtual std::size_t readAt(std::uint64_t /*offset*/, std::uint8_t* /*into*/,
                               std::size_t /*most*/) {
        return 0;
    }

protected:
    ~ByteSource() = default;
};

// Where a ByteOutput writes to.
class ByteSink {
public:
    // Writes all count bytes, or throws IoError naming what failed.
    virtual void write(const std::uint8_t* bytes, std::size_t count) = 0;

protected:
    ~ByteSink() = default;
};

// Bytes in memory: read on from their start as a pipe is (no length: detection looks at their
// start only, as it would at a pipe's), or, atWill, as a regular file is, in order and anywhere.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes, bool atWill = false)
        : bytes_(bytes), atWill_(atWill) {}
    std::size_t read(std::uint8_t* into, std::size_t most) override {
        const std::size_t n = take(at_, into, most);
        at_ += n;
        return n;
    }
    std::optional<std::uint64_t> length() override {
        return atWill_ ? std::optional<std::uint64_t>(bytes_.size()) : std::nullopt;
    }
    std::size_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t most) override {
        return atWill_ ? take(offset, into, most) : 0;
    }

private:
    std::size_t take(std::uint64_t offset, std::uint8_t* into, std::size_t most) const {
        const std::size_t from =
            offset < bytes_.size() ? static_cast<std::size_t>(offset) : bytes_.size();
        const std::size_t n = most < bytes_.size() - from ? most : bytes_.size() - from;
        std::memcpy(into, bytes_.data() + from, n);
        return n;
    }

    std::string_view bytes_;  // all of them
    bool atWill_;             // read as a regular file, else as a pipe
    std::size_t at_ = 0;      // where read() goes on
};

// Takes what is written into a string: a conversion in memory.
class StringSink final : public ByteSink {
public:
    explicit StringSink(std::string& out) : out_(out) {}
    void write(const std::uint8_t* bytes, std::size_t count) override {
        out_.append(reinterpret_cast<const char*>(bytes), count);
    }

private:
    std::string& out_;  // what was written
};

// Takes every byte and keeps none: for converting only to find what would fail.
class NullSink final : public ByteSink {
public:
    void write(const std::uint8_t*, std::size_t) override {}
};

// Where a buffer of bytes starts: on a page (malloc puts a large block 16 bytes past one).
inline constexpr std::align_val_t kBufferAlignment{4096};

// The streams keep each byte at an address that is its offset in the file, modulo this: the
// kernel copies between the page cache and a buffer (a read, a write) at up to three times the
// speed where the two stand alike within a cache line, on processors whose copy instruction
// is fast only then (seen on AMD EPYC with FSRM: 0.17 s against 0.26 s for 256 MiB).
inline constexpr std::size_t kStreamPhase = 64;

// Gives back what uninitializedBytes took.
struct AlignedDelete {
    void operator()(std::uint8_t* bytes) const { ::operator delete[](bytes, kBufferAlignment); }
};

// A buffer of bytes that starts on a page.
using AlignedBytes = std::unique_ptr<std::uint8_t[], AlignedDelete>;

// A buffer of count bytes left as they come (what std::make_unique_for_overwrite gives, which
// emscripten's C++ library does not have yet), starting on a page.
inline AlignedBytes uninitializedBytes(std::size_t count) {
    return AlignedBytes(new (kBufferAlignment) std::uint8_t[count]);
}

// Large enough to make system calls rare, small enough to stay in the processor's cache.
inline constexpr std::size_t kStreamBuffer = std::size_t{256} << 10;

class ByteInput {
public:
    ByteInput(ByteSource& source, std::string name, std::size_t bufferSize = kStreamBuffer);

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

    // How many bytes are left from the next unconsumed one to the end, when the source knows and
    // can read any of them at will: bytes far ahead can then be looked at without reading up to
    // them. nullopt for a source that can only read on (a pipe).
    std::optional<std::uint64_t> remaining();
    // Reads up to most bytes that stand offset bytes past the next unconsumed one, consuming
    // nothing: what is read next stays as it was. Only where remaining() has a value, and before
    // any replace().
    std::size_t readAhead(std::uint64_t offset, std::uint8_t* into, std::size_t most);

    const std::string& name() const { return name_; }

private:
    void refill();
    // The source's offset of the next unconsumed byte.
    std::uint64_t position() const { return fromSource_ - (end_ - pos_); }

    ByteSource& source_;            // what is read from
    std::uint64_t fromSource_ = 0;  // bytes read from it so far
    std::string name_;              // the file's name, for messages
    AlignedBytes buffer_;           // bytes read ahead, from its first kStreamPhase on
    std::size_t pos_ = 0;           // next unconsumed byte in buffer_
    std::size_t end_ = 0;           // end of the bytes read into buffer_
    std::size_t capacity_;  // how many bytes a read may bring (buffer_ is kStreamPhase more)
};

class ByteOutput {
public:
    ByteOutput(ByteSink& sink, std::string name, std::size_t bufferSize = kStreamBuffer);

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
        return buffer_.get() + start_ + used_;
    }
    void wrote(std::size_t count) { used_ += count; }
    std::size_t capacity() const { return capacity_; }

    // Hands every buffered byte to the system. On failure the bytes the system took stay
    // written, and the rest are dropped.
    void flush();

    const std::string& name() const { return name_; }

private:
    // Hands count bytes at bytes, which stand as the output's next offset does, to the system.
    void hand(const std::uint8_t* bytes, std::size_t count);

    ByteSink& sink_;             // what is written to
    std::string name_;           // the file's name, for messages
    AlignedBytes buffer_;        // bytes written, not yet handed to the system
    std::uint64_t written_ = 0;  // bytes handed to the system so far
    std::size_t start_ = 0;      // where the waiting bytes start in buffer_: written_'s phase
    std::size_t used_ = 0;       // how many bytes of buffer_ are waiting
    std::size_t capacity_;       // how many bytes may wait (buffer_ is kStreamPhase more)
};

}  // namespace telvaris
