// The kernels in AVX-512 with VBMI and VBMI2, on x86 processors that have them (since Ice Lake
// and Zen 4). One byte permute looks up 64 table entries at once, and each form's letters lie in
// one quarter of the byte range: Dinamic in 0xC0..0xFF, Latin in 0x40..0x7F. A byte compress
// drops the lanes a character does not fill: into UTF-8, each group of 16 characters is laid out
// three bytes a character (its first byte, 0x83, its trail) by one two-table permute, and the
// ASCII ones' last two dropped; out of it, each character's byte stands at its first byte, and
// the bytes after a letter's first are dropped.
#include "core/kernels/set.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/kernels/bits.h"
#include "core/letters.h"

// The processor features this set needs: every function is compiled for them, and the set runs
// where the processor has them all.
#define TELVARIS_VBMI2_FEATURES "avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi2,popcnt"
#define TELVARIS_VBMI2 __attribute__((target(TELVARIS_VBMI2_FEATURES)))

namespace telvaris::kernels {
namespace {

// The lanes of a vector from `at` on that lie before count: all 64, or those of the last part.
inline std::uint64_t lanesBefore(std::size_t at, std::size_t count) {
    return count - at >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (count - at)) - 1;
}

// Each kernel below takes whole vectors, then the last part of the buffer through the same code
// with its lanes masked (a masked store in every round costs time).
TELVARIS_VBMI2 inline __m512i encodeVector(__m512i v, __m512i table) {
    const __m512i quarter = _mm512_set1_epi8(static_cast<char>(0xC0));
    return _mm512_mask_permutexvar_epi8(v, _mm512_cmpge_epu8_mask(v, quarter), v, table);
}

TELVARIS_VBMI2 void encodeBytesVbmi2(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
    const __m512i table = _mm512_loadu_si512(EncodeTable.data() + 0xC0);
    std::size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        _mm512_storeu_si512(out + i, encodeVector(_mm512_loadu_si512(in + i), table));
    }
    if (i < count) {
        const std::uint64_t lanes = lanesBefore(i, count);
        const __m512i v = _mm512_maskz_loadu_epi8(lanes, in + i);
        _mm512_mask_storeu_epi8(out + i, lanes, encodeVector(v, table));
    }
}

TELVARIS_VBMI2 inline __m512i decodeVector(__m512i v, std::uint64_t raw, __m512i table) {
    const __m512i top = _mm512_set1_epi8(static_cast<char>(0xC0));
    const __m512i quarter = _mm512_set1_epi8(0x40);
    const __mmask64 letters = _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, top), quarter) & ~raw;
    return _mm512_mask_permutexvar_epi8(v, letters, v, table);
}

TELVARIS_VBMI2 void decodeUnlessRawVbmi2(const std::uint8_t* in, std::uint8_t* out,
                                         std::size_t count, const std::uint64_t* raw) {
    const __m512i table = _mm512_loadu_si512(DecodeTable.data() + 0x40);
    std::size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        _mm512_storeu_si512(out + i, decodeVector(_mm512_loadu_si512(in + i), raw[i / 64], table));
    }
    if (i < count) {
        const std::uint64_t lanes = lanesBefore(i, count);
        const __m512i v = _mm512_maskz_loadu_epi8(lanes, in + i);
        _mm512_mask_storeu_epi8(out + i, lanes, decodeVector(v, raw[i / 64], table));
    }
}

// table[index % 64] in each lane: one byte permute, whose form with a mask has no lanes left
// undefined (GCC 12 warns of the unmasked one's in its own header).
TELVARIS_VBMI2 inline __m512i lookup(__m512i index, __m512i table) {
    return _mm512_maskz_permutexvar_epi8(~std::uint64_t{0}, index, table);
}

// The trigger bits of the 64 bytes from in[at] (those of lanes) into word at / 64 of each mask.
TELVARIS_VBMI2 inline void markVector(__m512i v, std::uint64_t lanes, std::size_t at,
                                      std::uint64_t* open, std::uint64_t* close,
                                      std::uint64_t* question) {
    open[at / 64] = _mm512_mask_cmpeq_epi8_mask(lanes, v, _mm512_set1_epi8('<'));
    close[at / 64] = _mm512_mask_cmpeq_epi8_mask(lanes, v, _mm512_set1_epi8('>'));
    question[at / 64] = _mm512_mask_cmpeq_epi8_mask(lanes, v, _mm512_set1_epi8('?'));
}

TELVARIS_VBMI2 void markTriggersVbmi2(const std::uint8_t* in, std::size_t count,
                                      std::uint64_t* open, std::uint64_t* close,
                                      std::uint64_t* question) {
    std::size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        markVector(_mm512_loadu_si512(in + i), ~std::uint64_t{0}, i, open, close, question);
    }
    if (i < count) {  // the last word's bits past count clear
        const std::uint64_t lanes = lanesBefore(i, count);
        markVector(_mm512_maskz_loadu_epi8(lanes, in + i), lanes, i, open, close, question);
    }
}

TELVARIS_VBMI2 std::size_t countByteVbmi2(const std::uint8_t* in, std::size_t count,
                                          std::uint8_t byte) {
    const __m512i wanted = _mm512_set1_epi8(static_cast<char>(byte));
    std::size_t total = 0;
    std::size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        total += _mm_popcnt_u64(_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(in + i), wanted));
    }
    if (i < count) {
        const std::uint64_t lanes = lanesBefore(i, count);
        const __m512i v = _mm512_maskz_loadu_epi8(lanes, in + i);
        total += _mm_popcnt_u64(_mm512_mask_cmpeq_epi8_mask(lanes, v, wanted));
    }
    return total;
}

// Bits 3k + offset for the 16 characters k of a group.
constexpr std::uint64_t everyThird(unsigned offset) {
    std::uint64_t bits = 0;
    for (unsigned k = 0; k < 16; ++k) {
        bits |= std::uint64_t{1} << (3 * k + offset);
    }
    return bits;
}
constexpr std::uint64_t kCharacterStarts = everyThird(0);
constexpr std::uint64_t kSeconds = everyThird(1);
constexpr std::uint64_t kTrails = everyThird(2);

// For each group of 16 bytes of a vector, the permute lanes of its UTF-8 three bytes a character:
// the first byte from lane 16g + k of the first table, the trail from the same lane of the
// second (64 and on); the 0x83 between them is put in after.
struct GroupLanes {
    alignas(64) std::array<std::array<std::uint8_t, 64>, 4> lanes;
};
constexpr GroupLanes makeGroupLanes() {
    GroupLanes groups{};
    for (unsigned g = 0; g < 4; ++g) {
        for (unsigned k = 0; k < 16; ++k) {
            groups.lanes[g][3 * k] = static_cast<std::uint8_t>(16 * g + k);
            groups.lanes[g][3 * k + 2] = static_cast<std::uint8_t>(64 + 16 * g + k);
        }
    }
    return groups;
}
constexpr GroupLanes kGroupLanes = makeGroupLanes();

TELVARIS_VBMI2 std::size_t expandLettersVbmi2(const std::uint8_t* in, std::size_t count,
                                              std::uint8_t* out, std::size_t& written,
                                              const LetterBytes& letters,
                                              const std::uint8_t* copied) {
    // Each form's letters lie in one quarter of the byte range, which one permute looks up.
    const __m512i trailOf = _mm512_loadu_si512(letters.trail.data() + letters.firstRow * 16);
    const __m512i quarter = _mm512_set1_epi8(static_cast<char>(letters.firstRow << 4));
    const __m512i top = _mm512_set1_epi8(static_cast<char>(0xC0));
    const __m512i high = _mm512_set1_epi8(static_cast<char>(0x80));
    const __m512i lead = _mm512_set1_epi8(static_cast<char>(0xE1));
    const __m512i between = _mm512_set1_epi8(static_cast<char>(0x83));
    std::uint8_t* const start = out;
    std::size_t i = 0;
    while (i + 64 <= count) {
        const __m512i v = _mm512_loadu_si512(in + i);
        const __m512i trails = lookup(v, trailOf);
        std::uint64_t letter = _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, top), quarter) &
                               _mm512_cmpneq_epi8_mask(trails, v);
        if (copied != nullptr) {
            std::uint64_t markup;
            std::memcpy(&markup, copied + i / 8, sizeof markup);
            letter &= ~markup;
        }
        const std::uint64_t ok = _mm512_testn_epi8_mask(v, high) | letter;
        const bool whole = ~ok == 0;
        if (whole && letter == 0) {
            _mm512_storeu_si512(out, v);
            out += 64;
            i += 64;
            continue;
        }
        // Whole vectors advance the input by 64 whatever they hold, so that the next loads do
        // not wait for this one's masks.
        const std::size_t take = whole ? 64 : std::countr_zero(~ok) & ~std::size_t{7};
        const __m512i firsts = _mm512_mask_blend_epi8(letter, v, lead);
        for (std::size_t g = 0; 16 * g < take; ++g) {
            const std::size_t n = std::min<std::size_t>(16, take - 16 * g);
            const std::uint64_t group = (letter >> (16 * g)) & ((std::uint64_t{1} << n) - 1);
            const __m512i lanes = _mm512_load_si512(kGroupLanes.lanes[g].data());
            const __m512i utf8 = _mm512_mask_blend_epi8(
                kSeconds, _mm512_permutex2var_epi8(firsts, lanes, trails), between);
            // Past the group's n characters the bytes kept are left for the next to overwrite.
            const std::uint64_t keep =
                kCharacterStarts | _pdep_u64(group, kSeconds) | _pdep_u64(group, kTrails);
            _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, utf8));
            out += n + 2 * _mm_popcnt_u64(group);
        }
        if (!whole) {
            i += take;
            break;
        }
        i += 64;
    }
    written = static_cast<std::size_t>(out - start);
    return i;
}

TELVARIS_VBMI2 std::size_t shrinkLettersVbmi2(const std::uint8_t* in, std::size_t from,
                                              std::size_t count, std::uint8_t* out,
                                              std::size_t& written, const TrailBytes& letters,
                                              const std::uint64_t* copied) {
    const __m512i byteOf = _mm512_loadu_si512(letters.data());  // by the trail's low six bits
    const __m512i high = _mm512_set1_epi8(static_cast<char>(0x80));
    const __m512i top = _mm512_set1_epi8(static_cast<char>(0xC0));
    const __m512i lead = _mm512_set1_epi8(static_cast<char>(0xE1));
    const __m512i second = _mm512_set1_epi8(static_cast<char>(0x83));
    std::uint8_t* const start = out;
    std::size_t i = from;
    std::uint64_t spilled = 0;  // the first bytes of this vector that end the last one's letter
    while (i + 66 <= count) {
        const __m512i v = _mm512_loadu_si512(in + i);
        const std::uint64_t ascii = _mm512_testn_epi8_mask(v, high);
        if (~ascii == 0) {
            _mm512_storeu_si512(out, v);
            out += 64;
            i += 64;
            continue;
        }
        const __m512i v1 = _mm512_loadu_si512(in + i + 1);
        const __m512i v2 = _mm512_loadu_si512(in + i + 2);
        const __m512i bytes = lookup(v2, byteOf);
        std::uint64_t letter = _mm512_cmpeq_epi8_mask(v, lead) &
                               _mm512_cmpeq_epi8_mask(v1, second) &
                               _mm512_cmpeq_epi8_mask(_mm512_and_si512(v2, top), high) &
                               _mm512_test_epi8_mask(bytes, bytes);
        if (copied != nullptr) {
            letter &= ~bitsFrom(copied, i, 64);
        }
        std::uint64_t keep = ascii | letter;
        const std::uint64_t covered = keep | letter << 1 | letter << 2 | spilled;
        const bool whole = ~covered == 0;
        const unsigned end = whole ? 64 : std::countr_zero(~covered);
        keep &= whole ? ~std::uint64_t{0} : (std::uint64_t{1} << end) - 1;
        _mm512_storeu_si512(
            out, _mm512_maskz_compress_epi8(keep, _mm512_mask_blend_epi8(letter, v, bytes)));
        out += _mm_popcnt_u64(keep);
        if (!whole) {  // ends before the first byte that is neither
            written = static_cast<std::size_t>(out - start);
            return i + end;
        }
        // A letter in the last two bytes ends in the next vector's first bytes. The input
        // advances by 64 whatever the vector holds, so that the next loads do not wait for this
        // one's masks.
        spilled = (letter >> 63) * 3 | ((letter >> 62) & 1);
        i += 64;
    }
    written = static_cast<std::size_t>(out - start);
    return i + _mm_popcnt_u64(spilled);  // where the next character starts
}

}  // namespace

std::span<const KernelSet* const> vbmi2Kernels() {
    static const KernelSet set = {
        .name = "avx512vbmi2",
        .features = TELVARIS_VBMI2_FEATURES,
        .encodeBytes = encodeBytesVbmi2,
        .decodeUnlessRaw = decodeUnlessRawVbmi2,
        .markTriggers = markTriggersVbmi2,
        .expandLetters = expandLettersVbmi2,
        .expandsLetters = true,
        .shrinkLetters = shrinkLettersVbmi2,
        .shrinksLetters = true,
        .countByte = countByteVbmi2,
    };
    static const KernelSet* const sets[] = {&set};
    return sets;
}

}  // namespace telvaris::kernels

#else
namespace telvaris::kernels {

std::span<const KernelSet* const> vbmi2Kernels() {
    return {};
}

}  // namespace telvaris::kernels
#endif
