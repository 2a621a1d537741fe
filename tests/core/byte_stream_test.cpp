// Looking ahead in an input and rewriting its start, as detection and the charset rewrite do.
#include "core/byte_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/passes.h"
#include "io/file_handle.h"
#include "tests/support/files.h"

namespace telvaris {
namespace {

// Everything the input still gives, through available() and consume().
std::string rest(ByteInput& in) {
    std::string bytes;
    for (auto block = in.available(); !block.empty(); block = in.available()) {
        bytes.append(reinterpret_cast<const char*>(block.data()), block.size());
        in.consume(block.size());
    }
    return bytes;
}

// A pipe whose writer sends text a few bytes at a time, so that reads come back short.
class TrickleInput {
public:
    explicit TrickleInput(std::string text) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        reader_ = FileHandle(fds[0]);
        writer_ = std::thread([fd = fds[1], text = std::move(text)] {
            for (std::size_t at = 0; at < text.size(); at += 3) {
                const std::string piece = text.substr(at, 3);
                (void)::write(fd, piece.data(), piece.size());
                std::this_thread::yield();
            }
            ::close(fd);
        });
    }
    ~TrickleInput() { writer_.join(); }
    int fd() const { return reader_.fd(); }

private:
    FileHandle reader_;
    std::thread writer_;
};

TEST(ByteInput, PeekedBytesAreReadAgain) {
    const std::string text = "<meta charset=\"windows-1252\"> and the rest of the page";
    TrickleInput pipe(text);
    FdInput in(pipe.fd(), "pipe", 64);
    const auto ahead = in.peek(20);  // short reads are joined up to what was asked
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ahead.data()), ahead.size()),
              text.substr(0, 20));
    EXPECT_EQ(in.peek(1000).size(), 54u);  // no more than the buffer, no more than there is
    EXPECT_EQ(rest(in), text);
}

// A rewrite near the start may make the text shorter or longer; what follows moves with it.
TEST(ByteInput, ReplaceShrinksAndGrows) {
    const std::string text = "<meta charset=\"windows-1252\"> text";
    TrickleInput shorter(text);
    FdInput in(shorter.fd(), "pipe", 64);
    in.peek(64);
    in.replace(15, 12, {reinterpret_cast<const std::uint8_t*>("UTF-8"), 5});
    EXPECT_EQ(rest(in), "<meta charset=\"UTF-8\"> text");

    TrickleInput longer("<meta charset=utf8> text");
    FdInput back(longer.fd(), "pipe", 64);
    back.peek(64);
    back.replace(14, 4, {reinterpret_cast<const std::uint8_t*>("windows-1252"), 12});
    EXPECT_EQ(rest(back), "<meta charset=windows-1252> text");
}

// A regular file is read ahead at will, from where its descriptor stood when reading began (a
// shell's standard input may stand past the start): detection's samples of its middle and end
// leave the bytes read in order as they were.
TEST(ByteInput, ReadsAheadInARegularFileOnly) {
    testing::TempDir dir;
    std::string text;
    for (int i = 0; text.size() < 5000; ++i) {
        text += std::to_string(i) + ' ';
    }
    testing::writeFile(dir.file("in"), "skipped:" + text);
    FileHandle file(::open(dir.file("in").c_str(), O_RDONLY));
    ASSERT_EQ(::lseek(file.fd(), 8, SEEK_SET), 8);
    FdInput in(file.fd(), "in", 64);
    in.peek(10);
    in.consume(3);  // the next byte is the text's fourth
    ASSERT_EQ(in.remaining(), text.size() - 3);
    std::string far(100, '\0');
    far.resize(in.readAhead(4000, reinterpret_cast<std::uint8_t*>(far.data()), far.size()));
    EXPECT_EQ(far, text.substr(4003, 100));
    EXPECT_EQ(in.readAhead(text.size(), reinterpret_cast<std::uint8_t*>(far.data()), 1), 0u);
    EXPECT_EQ(rest(in), text.substr(3));
    EXPECT_EQ(in.remaining(), 0u);

    TrickleInput pipe(text);
    FdInput piped(pipe.fd(), "pipe", 64);
    EXPECT_EQ(piped.remaining(), std::nullopt);
    EXPECT_EQ(rest(piped), text);
}

// Memory read in pieces of the sizes given (then the rest), as a file read after a short
// first read or a pipe gives it.
class PiecesSource final : public ByteSource {
public:
    PiecesSource(const std::string& text, std::vector<std::size_t> pieces)
        : text_(text), pieces_(std::move(pieces)) {}
    std::size_t read(std::uint8_t* into, std::size_t most) override {
        std::size_t count = std::min(most, text_.size() - at_);
        if (next_ < pieces_.size()) {
            count = std::min(count, pieces_[next_++]);
        }
        std::memcpy(into, text_.data() + at_, count);
        at_ += count;
        return count;
    }

private:
    const std::string& text_;
    std::vector<std::size_t> pieces_;  // the sizes of the first reads
    std::size_t next_ = 0;             // the next of them
    std::size_t at_ = 0;               // bytes given so far
};

// Keeps what is written, and how many writes came from an address that did not stand as their
// offset in the output does within a cache line.
class PlacesSink final : public ByteSink {
public:
    void write(const std::uint8_t* bytes, std::size_t count) override {
        if (count > 0 && reinterpret_cast<std::uintptr_t>(bytes) % 64 != text.size() % 64) {
            ++unlike;
        }
        text.append(reinterpret_cast<const char*>(bytes), count);
    }
    std::string text;
    int unlike = 0;
};

// Some processors copy between the page cache and a buffer three times slower where the two
// do not stand alike within a cache line: every byte a pass converts in place must go out
// from an address that stands as its offset in the file does, whatever the first reads or a
// look at the start (a peek) gave, and whatever percentage steps cut the blocks at.
TEST(ByteStreams, BytesStandAsTheirOffsetsDo) {
    std::string text;
    for (int i = 0; text.size() < (std::size_t{3} << 20); ++i) {
        text +=
            i % 5 == 0 ? "<a href=\"x?y\">gamarjoba</a> \xC2\xC0\xCC\xC0\xD2\xE3\n" : "saqarTvelo ";
    }
    struct Case {
        const char* name;
        std::vector<std::size_t> pieces;  // the first reads' sizes
        std::size_t peek;                 // bytes looked at first, as detection does
        bool encode;                      // EncodePass, else DecodePass
    };
    const std::vector<Case> cases = {
        {"encode, whole reads", {}, 0, true},
        {"encode, a short first read", {1, 7}, 0, true},
        {"encode after a peek", {}, 8, true},
        {"decode, short reads and a peek", {3, 61, 1000}, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PiecesSource source(text, c.pieces);
        PlacesSink sink;
        ByteInput in(source, "in");
        ByteOutput out(sink, "out");
        if (c.peek > 0) {
            in.peek(c.peek);
        }
        NoProgress progress;
        (c.encode ? EncodePass : DecodePass)(in, out, text.size(), progress);
        EXPECT_EQ(sink.text.size(), text.size());
        EXPECT_EQ(sink.unlike, 0);
    }
}

}  // namespace
}  // namespace telvaris
