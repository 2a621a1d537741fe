// Data-parallel inner loops of the passes, dispatched to the best instruction set the processor
// has (with a portable fallback). Each may work in place (out == in).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace telvaris::kernels {

// out[i] = EncodeTable[in[i]] for i < count.
void encodeBytes(const std::uint8_t* in, std::uint8_t* out, std::size_t count);

// out[i] = in[i] where bit i of raw is set, DecodeTable[in[i]] where it is clear, for i < count.
// Bit i is bit i % 64 of raw[i / 64].
void decodeUnlessRaw(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                     const std::uint64_t* raw);

// Bit masks of the decode scanner's trigger bytes: bit i is set in `open` where in[i] is '<',
// in `close` where it is '>', in `question` where it is '?'. Each holds (count + 63) / 64 words;
// bits past count are clear.
void markTriggers(const std::uint8_t* in, std::size_t count, std::uint64_t* open,
                  std::uint64_t* close, std::uint64_t* question);

// The instruction sets this processor runs the kernels with, best first. The best is used
// unless useKernels picks another, as tests and benchmarks do to cover each of them.
std::vector<std::string> availableKernels();
std::string currentKernels();
// Returns false, changing nothing, for a name this processor has no kernels for.
[[nodiscard]] bool useKernels(const std::string& name);

}  // namespace telvaris::kernels
