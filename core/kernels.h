// Data-parallel inner loops of the passes, dispatched to the best instruction set the processor
// has (with a portable fallback).
#pragma once

#include <cstddef>
#include <cstdint>

namespace telvaris::kernels {

// out[i] = EncodeTable[in[i]] for i < count.
void encodeBytes(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
// out[i] = DecodeTable[in[i]] for i < count.
void decodeBytes(const std::uint8_t* in, std::uint8_t* out, std::size_t count);

// Bit masks of the decode scanner's trigger bytes in in[0..count): bit i % 64 of word i / 64 is
// set in `open` where in[i] is '<', in `close` where it is '>' and in `question` where it is
// '?'. Each array holds (count + 63) / 64 words; bits past count are clear.
void markTriggers(const std::uint8_t* in, std::size_t count, std::uint64_t* open,
                  std::uint64_t* close, std::uint64_t* question);

}  // namespace telvaris::kernels
