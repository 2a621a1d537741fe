// Data-parallel inner loops of the passes, in one set for each instruction set (kernels/, one
// file each, stating there what the processor needs to run it), and the best set this processor
// runs, chosen once at the start. A kernel is one member of KernelSet, written in each set.
// Each may work in place (out == in).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace telvaris::kernels {

// Georgian letters of an 8-bit form whose UTF-8 is E1 83 trail[b]: the bytes where trail[b] is
// not b (every other byte's trail is itself), which lie in the four rows of 16 from firstRow
// (0x4 for Normal text's Latin letters, 0xC for Dinamic bytes). Bytes below 0x80 that are no
// letter are themselves.
struct LetterBytes {
    unsigned firstRow;
    std::array<std::uint8_t, 256> trail;  // the third byte of each letter's UTF-8
};

// The byte of each Georgian letter of UTF-8 E1 83 xx in an 8-bit form, by xx - 0x80 (U+10C0 and
// on), or 0 where the form has none.
using TrailBytes = std::array<std::uint8_t, 64>;

// The kernels of one instruction set.
struct KernelSet {
    const char* name;      // as Highway names its target, or the set's own name
    const char* features;  // the processor features it runs with, as the compiler names them
                           // for its target attribute ("sse2,ssse3"); nullptr: every processor
                           // this build runs on

    // out[i] = EncodeTable[in[i]] for i < count.
    void (*encodeBytes)(const std::uint8_t* in, std::uint8_t* out, std::size_t count);

    // out[i] = in[i] where bit i of raw is set, DecodeTable[in[i]] where it is clear, for
    // i < count. Bit i is bit i % 64 of raw[i / 64].
    void (*decodeUnlessRaw)(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                            const std::uint64_t* raw);

    // Bit masks of the decode scanner's trigger bytes: bit i is set in `open` where in[i] is
    // '<', in `close` where it is '>', in `question` where it is '?'. Each holds (count + 63) / 64
    // words; bits past count are clear.
    void (*markTriggers)(const std::uint8_t* in, std::size_t count, std::uint64_t* open,
                         std::uint64_t* close, std::uint64_t* question);

    // The UTF-8 of in[0..count) for as long as its bytes are ASCII or letters, in whole groups
    // of 8 while at least 16 bytes remain: returns how many bytes it read (a multiple of 8),
    // having written `written` bytes to out, which needs room for three bytes per byte read
    // plus 64. Where copied is given (else nullptr), a byte whose bit is set there (bit k % 8 of
    // copied[k / 8]) is markup: no letter, and ASCII as itself.
    std::size_t (*expandLetters)(const std::uint8_t* in, std::size_t count, std::uint8_t* out,
                                 std::size_t& written, const LetterBytes& letters,
                                 const std::uint8_t* copied);
    bool expandsLetters;  // whether expandLetters converts anything (else it returns 0)

    // The 8-bit text of UTF-8 in[from..count) for as long as its characters are ASCII or
    // letters with a byte in `letters`, whole vectors at a time while a vector and two bytes
    // remain: returns where it stopped (always where a character starts), having written
    // `written` bytes to out, which needs room for one byte per byte read plus 64. Where copied
    // is given (else nullptr), a letter whose first byte's bit is set there (bit k % 64 of
    // copied[k / 64], k counted from in) is markup: it stops there.
    std::size_t (*shrinkLetters)(const std::uint8_t* in, std::size_t from, std::size_t count,
                                 std::uint8_t* out, std::size_t& written, const TrailBytes& letters,
                                 const std::uint64_t* copied);
    bool shrinksLetters;  // whether shrinkLetters converts anything (else it returns from)

    // How many of in[0..count) are byte.
    std::size_t (*countByte)(const std::uint8_t* in, std::size_t count, std::uint8_t byte);
};

// The set in use: the best this processor runs, unless useKernels picked another.
const KernelSet& inUse();

// The instruction sets this processor runs the kernels with, best first. The best is used
// unless useKernels picks another, as tests and benchmarks do to cover each of them.
std::vector<std::string> availableKernels();
std::string currentKernels();
// Returns false, changing nothing, for a name this processor has no kernels for.
[[nodiscard]] bool useKernels(const std::string& name);

}  // namespace telvaris::kernels
