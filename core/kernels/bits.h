// Reading bit masks of bytes, as the kernels take them: bit i is bit i % 64 of word i / 64.
#pragma once

#include <cstddef>
#include <cstdint>

namespace telvaris::kernels {

// The bits of words from bit `at` on, of which the caller uses the first `used` (at most 64): the
// word after at's is read only when they reach into it.
inline std::uint64_t bitsFrom(const std::uint64_t* words, std::size_t at, unsigned used) {
    const unsigned shift = at % 64;
    std::uint64_t bits = words[at / 64] >> shift;
    if (shift != 0 && shift + used > 64) {
        bits |= words[at / 64 + 1] << (64 - shift);
    }
    return bits;
}

}  // namespace telvaris::kernels
