// The kernels a byte at a time, in plain C++: every processor runs them (WebAssembly without
// SIMD128 too), and the tests take what they write as the reference for every other set.
#include <algorithm>

#include "core/kernels/set.h"
#include "core/letters.h"

namespace telvaris::kernels {
namespace {

void encodeBytesPortable(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = EncodeTable[in[i]];
    }
}

void decodeUnlessRawPortable(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                             const std::uint64_t* raw) {
    for (std::size_t i = 0; i < count; ++i) {
        const bool keep = (raw[i / 64] >> (i % 64)) & 1;
        out[i] = keep ? in[i] : DecodeTable[in[i]];
    }
}

void markTriggersPortable(const std::uint8_t* in, std::size_t count, std::uint64_t* open,
                          std::uint64_t* close, std::uint64_t* question) {
    const std::size_t words = (count + 63) / 64;
    std::fill_n(open, words, 0);
    std::fill_n(close, words, 0);
    std::fill_n(question, words, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << (i % 64);
        open[i / 64] |= in[i] == '<' ? bit : 0;
        close[i / 64] |= in[i] == '>' ? bit : 0;
        question[i / 64] |= in[i] == '?' ? bit : 0;
    }
}

// The converters' own code a character at a time does this work better than a byte table here.
std::size_t expandLettersPortable(const std::uint8_t*, std::size_t, std::uint8_t*,
                                  std::size_t& written, const LetterBytes&, const std::uint8_t*) {
    written = 0;
    return 0;
}

std::size_t shrinkLettersPortable(const std::uint8_t*, std::size_t from, std::size_t, std::uint8_t*,
                                  std::size_t& written, const TrailBytes&, const std::uint64_t*) {
    written = 0;
    return from;
}

std::size_t countBytePortable(const std::uint8_t* in, std::size_t count, std::uint8_t byte) {
    return static_cast<std::size_t>(std::count(in, in + count, byte));
}

}  // namespace

constinit const KernelSet kPortableKernels = {
    .name = "baseline",
    .features = nullptr,
    .encodeBytes = encodeBytesPortable,
    .decodeUnlessRaw = decodeUnlessRawPortable,
    .markTriggers = markTriggersPortable,
    .expandLetters = expandLettersPortable,
    .expandsLetters = false,
    .shrinkLetters = shrinkLettersPortable,
    .shrinksLetters = false,
    .countByte = countBytePortable,
};

}  // namespace telvaris::kernels
