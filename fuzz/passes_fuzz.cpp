// Both passes against the byte-at-a-time reference, on every kernel set this processor has,
// with the stream read and written in pieces of a size the fuzzer chooses, so that block, word
// and buffer boundaries fall anywhere. Input: a control byte (direction, kernel set), two bytes
// of buffer size, then the text.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/byte_stream.h"
#include "core/kernels.h"
#include "core/passes.h"
#include "io/file_handle.h"
#include "tests/support/reference.h"

namespace {

using namespace telvaris;

class Recorder final : public ProgressSink {
public:
    void report(std::int64_t percent) override { values.push_back(percent); }
    std::vector<std::int64_t> values;
};

FileHandle memoryFile(const std::string& bytes) {
    FileHandle file(::memfd_create("fuzz", MFD_CLOEXEC));
    if (!file ||
        ::write(file.fd(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::lseek(file.fd(), 0, SEEK_SET) != 0) {
        std::abort();
    }
    return file;
}

std::string contents(int fd) {
    std::string bytes;
    char block[65536];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t got; (got = ::read(fd, block, sizeof block)) > 0;) {
        bytes.append(block, static_cast<std::size_t>(got));
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    static const std::vector<std::string> sets = kernels::availableKernels();
    const bool decode = (data[0] & 1) != 0;
    if (!kernels::useKernels(sets[(data[0] >> 1) % sets.size()])) {
        std::abort();
    }
    const std::size_t bufferSize = 1 + (data[1] | data[2] << 8);
    const std::string input(reinterpret_cast<const char*>(data + 3), size - 3);

    FileHandle in = memoryFile(input);
    FileHandle out(::memfd_create("fuzz-out", MFD_CLOEXEC));
    Recorder sink;
    {
        FdInput reader(in.fd(), "in", bufferSize);
        FdOutput writer(out.fd(), "out", bufferSize);
        (decode ? DecodePass : EncodePass)(reader, writer, input.size(), sink);
    }
    const testing::Reference want =
        testing::reference(decode ? testing::Direction::Decode : testing::Direction::Encode, input);
    if (contents(out.fd()) != want.output || sink.values != want.reports) {
        std::abort();
    }
    return 0;
}
