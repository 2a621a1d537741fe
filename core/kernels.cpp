// The SIMD kernels, compiled once for each instruction set Highway targets on this machine,
// and the choice of one of them by what the processor supports. Only Highway's headers are
// used: its library would measure its timer at every start of the program, which costs more
// than converting a small file.
#define HWY_IS_DEBUG_BUILD 0  // no assertions that call into the library
#include "kernels.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#include "letters.h"

#ifndef TELVARIS_KERNELS_PATTERNS
#define TELVARIS_KERNELS_PATTERNS  // compiled once, for every instruction set
namespace telvaris::kernels {

// How eight characters' UTF-8 is laid out, for each mask of which of them are letters: each
// output byte's lane in a vector that holds the eight first bytes (lanes 0..7: the character
// itself, or E1) and the eight trail bytes (lanes 8..15), or 0x80 for the 0x83 of a letter.
// Rows are 32 bytes (24 used), so that a vector of 16 loads from byte 16 within its row.
struct ExpandPatterns {
    std::array<std::array<std::uint8_t, 32>, 256> lanes;
    std::array<std::uint8_t, 256> length;  // 8 plus two for each letter
};

constexpr ExpandPatterns makeExpandPatterns() {
    ExpandPatterns patterns{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        auto& row = patterns.lanes[mask];
        row.fill(0x80);
        unsigned at = 0;
        for (unsigned k = 0; k < 8; ++k) {
            row[at++] = static_cast<std::uint8_t>(k);
            if ((mask >> k) & 1) {
                row[at++] = 0x80;
                row[at++] = static_cast<std::uint8_t>(8 + k);
            }
        }
        patterns.length[mask] = static_cast<std::uint8_t>(at);
    }
    return patterns;
}

inline constexpr ExpandPatterns kExpandPatterns = makeExpandPatterns();

// For each mask of eight lanes, the lanes it sets in order and how many: a byte shuffle that
// packs the lanes kept to the front.
struct PackLanes {
    std::array<std::array<std::uint8_t, 8>, 256> lanes;
    std::array<std::uint8_t, 256> count;
};

constexpr PackLanes makePackLanes() {
    PackLanes pack{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned n = 0;
        for (unsigned k = 0; k < 8; ++k) {
            if ((mask >> k) & 1) {
                pack.lanes[mask][n++] = static_cast<std::uint8_t>(k);
            }
        }
        pack.count[mask] = static_cast<std::uint8_t>(n);
    }
    return pack;
}

inline constexpr PackLanes kPackLanes = makePackLanes();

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
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "core/kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

static_assert(std::endian::native == std::endian::little, "bit masks assume little endian");

HWY_BEFORE_NAMESPACE();
namespace telvaris::kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// A byte table looked up a vector of at least 16 lanes at a time. Only bytes whose high nibble
// is one of kRows consecutive rows starting at firstRow can change, so each row of 16 entries
// is a byte shuffle by the low nibble. Both letter tables fit: Dinamic letters lie in rows
// 0xC..0xE, Latin letters in rows 0x4..0x7.
template <std::size_t kRows, class D = hn::ScalableTag<std::uint8_t>>
class RowTable {
public:
    using V = hn::Vec<D>;

    // rows holds the kRows * 16 entries from firstRow * 16 on.
    RowTable(const std::uint8_t* rows, unsigned firstRow) {
        const D d;
        for (std::size_t r = 0; r < kRows; ++r) {
            rows_[r] = hn::LoadDup128(d, rows + r * 16);
            rowIds_[r] = hn::Set(d, static_cast<std::uint8_t>((firstRow + r) << 4));
        }
        lowNibble_ = hn::Set(d, 0x0F);
        highNibble_ = hn::Set(d, 0xF0);
    }

    HWY_INLINE V lookup(V v) const {
        const V low = hn::And(v, lowNibble_);
        const V high = hn::And(v, highNibble_);
        V result = v;
        for (std::size_t r = 0; r < kRows; ++r) {
            result = hn::IfThenElse(hn::Eq(high, rowIds_[r]), hn::TableLookupBytes(rows_[r], low),
                                    result);
        }
        return result;
    }

private:
    V rows_[kRows];    // the table's rows, repeated in every 128-bit block
    V rowIds_[kRows];  // the high nibble of each row, in place
    V highNibble_;     // 0xF0 in every lane
    V lowNibble_;      // 0x0F in every lane
};

void EncodeBytes(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
    const hn::ScalableTag<std::uint8_t> d;
    const std::size_t lanes = hn::Lanes(d);
    std::size_t i = 0;
    if (lanes >= 16) {  // a row of the table fits a vector
        const RowTable<3> table(EncodeTable.data() + 0xC0, 0xC);
        for (; i + lanes <= count; i += lanes) {
            hn::StoreU(table.lookup(hn::LoadU(d, in + i)), d, out + i);
        }
    }
    for (; i < count; ++i) {
        out[i] = EncodeTable[in[i]];
    }
}

void DecodeUnlessRaw(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                     const std::uint64_t* raw) {
    const hn::ScalableTag<std::uint8_t> d;
    const std::size_t lanes = hn::Lanes(d);
    const auto* rawBytes = reinterpret_cast<const std::uint8_t*>(raw);
    std::size_t i = 0;
    if (lanes >= 16) {  // a row of the table fits a vector
        const RowTable<4> table(DecodeTable.data() + 0x40, 0x4);
        for (; i + lanes <= count; i += lanes) {
            const auto v = hn::LoadU(d, in + i);
            const auto keep = hn::LoadMaskBits(d, rawBytes + i / 8);
            hn::StoreU(hn::IfThenElse(keep, v, table.lookup(v)), d, out + i);
        }
    }
    for (; i < count; ++i) {
        const bool keep = (raw[i / 64] >> (i % 64)) & 1;
        out[i] = keep ? in[i] : DecodeTable[in[i]];
    }
}

// Eight characters' UTF-8 from a vector of their first bytes (lanes 0..7) and trail bytes
// (lanes 8..15), letters as mask says; returns the end of what it wrote. Writes 16 bytes past
// the end at most.
#if HWY_TARGET != HWY_SCALAR && !HWY_ARCH_WASM
template <class D, class V>
HWY_INLINE std::uint8_t* PutEight(D d, V firstAndTrail, unsigned mask, std::uint8_t* out) {
    const auto& row = kExpandPatterns.lanes[mask];
    const auto between = hn::Set(d, 0x83);
    const auto marker = hn::Set(d, 0x80);
    const auto lanes = hn::LoadU(d, row.data());
    hn::StoreU(hn::Or(hn::TableLookupBytesOr0(firstAndTrail, lanes),
                      hn::IfThenElseZero(hn::Eq(lanes, marker), between)),
               d, out);
    const unsigned length = kExpandPatterns.length[mask];
    if (length > 16) {
        const auto more = hn::LoadU(d, row.data() + 16);
        hn::StoreU(hn::Or(hn::TableLookupBytesOr0(firstAndTrail, more),
                          hn::IfThenElseZero(hn::Eq(more, marker), between)),
                   d, out + 16);
    }
    return out + length;
}
#endif

// Whether ExpandLetters below converts anything for this target.
constexpr bool kExpandsLetters = HWY_TARGET != HWY_SCALAR && !HWY_ARCH_WASM;

std::size_t ExpandLetters(const std::uint8_t* in, std::size_t count, std::uint8_t* out,
                          std::size_t& written, const LetterBytes& letters,
                          const std::uint8_t* copied) {
#if HWY_TARGET == HWY_SCALAR || HWY_ARCH_WASM
    // One lane gains nothing; WebAssembly's masks and shuffles cost more than they save here
    // (141 against 935 MiB/s from Dinamic text in Node.js).
    (void)in, (void)count, (void)out, (void)letters, (void)copied;
    written = 0;
    return 0;
#else
    using D = hn::Full128<std::uint8_t>;
    const D d;
    const RowTable<4, D> trail(letters.trail.data() + letters.firstRow * 16, letters.firstRow);
    const auto high = hn::Set(d, 0x80);
    const auto zero = hn::Zero(d);
    const auto lead = hn::Set(d, 0xE1);
    std::uint8_t* const start = out;
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const auto v = hn::LoadU(d, in + i);
        const auto ascii = hn::Eq(hn::And(v, high), zero);
        const auto trails = trail.lookup(v);
        auto letter = hn::Not(hn::Eq(trails, v));
        if (copied != nullptr) {
            letter = hn::AndNot(hn::LoadMaskBits(d, copied + i / 8), letter);
        }
        if (hn::AllTrue(d, ascii) && hn::AllFalse(d, letter)) {
            hn::StoreU(v, d, out);
            out += 16;
            continue;
        }
        std::uint8_t ok[8];
        std::uint8_t isLetter[8];
        hn::StoreMaskBits(d, hn::Or(ascii, letter), ok);
        hn::StoreMaskBits(d, letter, isLetter);
        const auto firsts = hn::IfThenElse(letter, lead, v);
        if (ok[0] != 0xFF) {
            break;
        }
        out = PutEight(d, hn::ConcatLowerLower(d, trails, firsts), isLetter[0], out);
        if (ok[1] != 0xFF) {
            i += 8;
            break;
        }
        out = PutEight(d, hn::ConcatUpperUpper(d, trails, firsts), isLetter[1], out);
    }
    written = static_cast<std::size_t>(out - start);
    return i;
#endif
}

// Whether ShrinkLetters below converts anything for this target: on x86 with a byte shuffle.
// Elsewhere it is untried, and the code a character at a time does the work.
#if HWY_ARCH_X86 && HWY_TARGET != HWY_SCALAR
#define TELVARIS_SHRINKS 1
constexpr bool kShrinksLetters = true;
#else
#define TELVARIS_SHRINKS 0
constexpr bool kShrinksLetters = false;
#endif

#if TELVARIS_SHRINKS
// Stores the lanes of values whose bits are set in keep (16 of them) packed to the front of out;
// returns the end of them. Writes 16 bytes from out at most.
template <class D, class V>
HWY_INLINE std::uint8_t* PackSixteen(D d, V values, std::uint32_t keep, std::uint8_t* out) {
    const hn::Repartition<std::uint64_t, D> d64;
    std::uint64_t low;
    std::uint64_t high;
    std::memcpy(&low, kPackLanes.lanes[keep & 0xFF].data(), sizeof low);
    std::memcpy(&high, kPackLanes.lanes[keep >> 8].data(), sizeof high);
    const auto lanes = hn::BitCast(
        d, hn::InterleaveLower(hn::Set(d64, low), hn::Set(d64, high + 0x0808080808080808u)));
    const auto packed = hn::TableLookupBytes(values, lanes);
    hn::StoreU(packed, d, out);  // the low eight's kept lanes, then the high eight's
    const std::size_t first = kPackLanes.count[keep & 0xFF];
    const std::uint64_t second =
        hn::GetLane(hn::ConcatUpperUpper(d64, hn::BitCast(d64, packed), hn::BitCast(d64, packed)));
    std::memcpy(out + first, &second, sizeof second);  // moved to follow the first
    return out + first + kPackLanes.count[keep >> 8];
}
#endif

// Sixteen bytes at a time: a letter is E1 83 xx whose xx has a byte; the bytes of one vector are
// all ASCII, letters and the two bytes after each letter, or it ends before the first that is
// not. A letter's last bytes may reach into the next vector, which then starts after them.
std::size_t ShrinkLetters(const std::uint8_t* in, std::size_t from, std::size_t count,
                          std::uint8_t* out, std::size_t& written, const TrailBytes& letters,
                          const std::uint64_t* copied) {
#if !TELVARIS_SHRINKS
    (void)in, (void)count, (void)out, (void)letters, (void)copied;
    written = 0;
    return from;
#else
    using D = hn::Full128<std::uint8_t>;
    const D d;
    const RowTable<4, D> bytesOf(letters.data(), 0x8);  // by the trail byte, 0x80..0xBF
    const auto high = hn::Set(d, 0x80);
    const auto top = hn::Set(d, 0xC0);
    const auto zero = hn::Zero(d);
    const auto lead = hn::Set(d, 0xE1);
    const auto second = hn::Set(d, 0x83);
    std::uint8_t* const start = out;
    std::size_t i = from;
    std::uint32_t spilled = 0;  // the first bytes of this vector that end the last one's letter
    while (i + 18 <= count) {
        const auto v = hn::LoadU(d, in + i);
        const auto ascii = hn::Eq(hn::And(v, high), zero);
        if (hn::AllTrue(d, ascii)) {
            hn::StoreU(v, d, out);
            out += 16;
            i += 16;
            continue;
        }
        const auto v1 = hn::LoadU(d, in + i + 1);
        const auto v2 = hn::LoadU(d, in + i + 2);
        const auto bytes = bytesOf.lookup(v2);
        const auto letter = hn::And(hn::And(hn::Eq(v, lead), hn::Eq(v1, second)),
                                    hn::And(hn::Eq(hn::And(v2, top), high), hn::Ne(bytes, zero)));
        std::uint8_t bits[8];
        hn::StoreMaskBits(d, ascii, bits);
        const std::uint32_t asciiBits = bits[0] | std::uint32_t{bits[1]} << 8;
        hn::StoreMaskBits(d, letter, bits);
        std::uint32_t letterBits = bits[0] | std::uint32_t{bits[1]} << 8;
        if (copied != nullptr) {
            letterBits &= ~static_cast<std::uint32_t>(bitsFrom(copied, i, 16));
        }
        std::uint32_t keep = asciiBits | letterBits;
        const std::uint32_t covered = keep | letterBits << 1 | letterBits << 2 | spilled;
        const bool whole = (covered & 0xFFFF) == 0xFFFF;
        const unsigned end = whole ? 16 : std::countr_zero(~covered);
        keep &= (1u << end) - 1;
        out = PackSixteen(d, hn::IfThenElse(letter, bytes, v), keep, out);
        if (!whole) {  // ends before the first byte that is neither
            written = static_cast<std::size_t>(out - start);
            return i + end;
        }
        // A letter in the last two bytes ends in the next vector's first bytes. The input
        // advances by 16 whatever the vector holds, so that the next loads do not wait for this
        // one's masks.
        spilled = covered >> 16;
        i += 16;
    }
    written = static_cast<std::size_t>(out - start);
    return i + (spilled & 1) + (spilled >> 1);  // where the next character starts
#endif
}
#undef TELVARIS_SHRINKS

std::size_t CountByte(const std::uint8_t* in, std::size_t count, std::uint8_t byte) {
    const hn::ScalableTag<std::uint8_t> d;
    const std::size_t lanes = hn::Lanes(d);
    const auto wanted = hn::Set(d, byte);
    std::size_t total = 0;
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        total += hn::CountTrue(d, hn::Eq(hn::LoadU(d, in + i), wanted));
    }
    for (; i < count; ++i) {
        total += in[i] == byte;
    }
    return total;
}

void MarkTriggers(const std::uint8_t* in, std::size_t count, std::uint64_t* open,
                  std::uint64_t* close, std::uint64_t* question) {
    const std::size_t bytes = (count + 63) / 64 * 8;
    auto* openBytes = reinterpret_cast<std::uint8_t*>(open);
    auto* closeBytes = reinterpret_cast<std::uint8_t*>(close);
    auto* questionBytes = reinterpret_cast<std::uint8_t*>(question);
    const hn::ScalableTag<std::uint8_t> d;
    const std::size_t lanes = hn::Lanes(d);
    std::size_t i = 0;
    if (lanes >= 8 && 64 % lanes == 0) {
        // Whole vectors store their mask bits straight into the words, eight lanes a byte, so
        // what they cover needs no clearing first.
        const auto lt = hn::Set(d, '<');
        const auto gt = hn::Set(d, '>');
        const auto qm = hn::Set(d, '?');
        for (; i + lanes <= count; i += lanes) {
            const auto v = hn::LoadU(d, in + i);
            hn::StoreMaskBits(d, hn::Eq(v, lt), openBytes + i / 8);
            hn::StoreMaskBits(d, hn::Eq(v, gt), closeBytes + i / 8);
            hn::StoreMaskBits(d, hn::Eq(v, qm), questionBytes + i / 8);
        }
    }
    // The bytes the vectors did not store start clear; the rest of the bits are or-ed in.
    const std::size_t stored = i / 8;
    std::memset(openBytes + stored, 0, bytes - stored);
    std::memset(closeBytes + stored, 0, bytes - stored);
    std::memset(questionBytes + stored, 0, bytes - stored);
    for (; i < count; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << (i % 64);
        open[i / 64] |= in[i] == '<' ? bit : 0;
        close[i / 64] |= in[i] == '>' ? bit : 0;
        question[i / 64] |= in[i] == '?' ? bit : 0;
    }
}

}  // namespace telvaris::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace telvaris::kernels {
namespace {

#if HWY_ARCH_X86
// With AVX-512 VBMI one byte permute looks up 64 table entries at once, and each form's
// letters lie in one quarter of the byte range: Dinamic in 0xC0..0xFF, Latin in 0x40..0x7F.
#define TELVARIS_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

TELVARIS_VBMI void encodeBytesVbmi(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
    const __m512i table = _mm512_loadu_si512(EncodeTable.data() + 0xC0);
    const __m512i quarter = _mm512_set1_epi8(static_cast<char>(0xC0));
    std::size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        const __m512i v = _mm512_loadu_si512(in + i);
        const __mmask64 letters = _mm512_cmpge_epu8_mask(v, quarter);
        _mm512_storeu_si512(out + i, _mm512_mask_permutexvar_epi8(v, letters, v, table));
    }
    for (; i < count; ++i) {
        out[i] = EncodeTable[in[i]];
    }
}

TELVARIS_VBMI void decodeUnlessRawVbmi(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                                       const std::uint64_t* raw) {
    const __m512i table = _mm512_loadu_si512(DecodeTable.data() + 0x40);
    const __m512i top = _mm512_set1_epi8(static_cast<char>(0xC0));
    const __m512i quarter = _mm512_set1_epi8(0x40);
    std::size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        const __m512i v = _mm512_loadu_si512(in + i);
        const __mmask64 letters =
            _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, top), quarter) & ~raw[i / 64];
        _mm512_storeu_si512(out + i, _mm512_mask_permutexvar_epi8(v, letters, v, table));
    }
    for (; i < count; ++i) {
        const bool keep = (raw[i / 64] >> (i % 64)) & 1;
        out[i] = keep ? in[i] : DecodeTable[in[i]];
    }
}

// With AVX-512 VBMI2 a byte compress drops the lanes a character does not fill. Into UTF-8, each
// group of 16 characters is laid out three bytes a character (its first byte, 0x83, its trail)
// by one two-table permute, and the ASCII ones' last two dropped; out of it, each character's
// byte stands at its first byte, and the bytes after a letter's first are dropped.
#define TELVARIS_VBMI2 \
    __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi2,popcnt")))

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
        const __m512i trails = _mm512_permutexvar_epi8(v, trailOf);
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
        const __m512i bytes = _mm512_permutexvar_epi8(v2, byteOf);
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
#endif

struct KernelSet {
    const char* name;
    bool (*supported)();
    decltype(&HWY_NAMESPACE::EncodeBytes) encodeBytes;
    decltype(&HWY_NAMESPACE::DecodeUnlessRaw) decodeUnlessRaw;
    decltype(&HWY_NAMESPACE::MarkTriggers) markTriggers;
    decltype(&HWY_NAMESPACE::ExpandLetters) expandLetters;
    bool expandsLetters;
    decltype(&HWY_NAMESPACE::ShrinkLetters) shrinkLetters;
    bool shrinksLetters;
    decltype(&HWY_NAMESPACE::CountByte) countByte;
};

#define TELVARIS_KERNELS(ns)                                                       \
    &ns::EncodeBytes, &ns::DecodeUnlessRaw, &ns::MarkTriggers, &ns::ExpandLetters, \
        ns::kExpandsLetters, &ns::ShrinkLetters, ns::kShrinksLetters, &ns::CountByte

#if HWY_ARCH_X86
// F16C came before AVX2 in every processor; clang 14 cannot ask for it by name.
bool hasF16c() {
#if defined(__clang__) && __clang_major__ < 15
    return true;
#else
    return __builtin_cpu_supports("f16c");
#endif
}
bool hasSse4() {
    return __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("pclmul") &&
           __builtin_cpu_supports("aes");
}
bool hasAvx2() {
    return hasSse4() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("fma") && hasF16c();
}
bool hasAvx3() {
    return hasAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
}
bool hasVbmi() {
    return hasAvx3() && __builtin_cpu_supports("avx512vbmi");
}
bool hasVbmi2() {
    return hasVbmi() && __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("popcnt");
}
#endif
bool always() {
    return true;
}

// Best first; the last one runs on every processor of this kind.
const KernelSet kKernelSets[] = {
#if HWY_ARCH_X86
#if HWY_TARGETS & HWY_AVX3
    {"avx512vbmi2", hasVbmi2, encodeBytesVbmi, decodeUnlessRawVbmi, &N_AVX3::MarkTriggers,
     expandLettersVbmi2, true, shrinkLettersVbmi2, true, &N_AVX3::CountByte},
    {"avx512vbmi", hasVbmi, encodeBytesVbmi, decodeUnlessRawVbmi, &N_AVX3::MarkTriggers,
     &N_AVX3::ExpandLetters, N_AVX3::kExpandsLetters, &N_AVX3::ShrinkLetters,
     N_AVX3::kShrinksLetters, &N_AVX3::CountByte},
    {"avx512", hasAvx3, TELVARIS_KERNELS(N_AVX3)},
#endif
#if HWY_TARGETS & HWY_AVX2
    {"avx2", hasAvx2, TELVARIS_KERNELS(N_AVX2)},
#endif
#if HWY_TARGETS & HWY_SSE4
    {"sse4", hasSse4, TELVARIS_KERNELS(N_SSE4)},
#endif
#endif
#if HWY_ARCH_WASM
    // WebAssembly cannot ask at run time: SIMD128 is chosen when it is compiled.
    {"simd128", always, TELVARIS_KERNELS(HWY_NAMESPACE)},
#else
    {"baseline", always, TELVARIS_KERNELS(HWY_NAMESPACE)},
#endif
};

const KernelSet* choose() {
#if HWY_ARCH_X86
    __builtin_cpu_init();
#endif
    for (const KernelSet& set : kKernelSets) {
        if (set.supported()) {
            return &set;
        }
    }
    return &kKernelSets[std::size(kKernelSets) - 1];
}

const KernelSet* current = choose();  // the best, chosen before main; tests may pick another

}  // namespace

std::vector<std::string> availableKernels() {
    std::vector<std::string> names;
    for (const KernelSet& set : kKernelSets) {
        if (set.supported()) {
            names.emplace_back(set.name);
        }
    }
    return names;
}

std::string currentKernels() {
    return current->name;
}

bool useKernels(const std::string& name) {
    for (const KernelSet& set : kKernelSets) {
        if (name == set.name && set.supported()) {
            current = &set;
            return true;
        }
    }
    return false;
}

void encodeBytes(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
    current->encodeBytes(in, out, count);
}

void decodeUnlessRaw(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                     const std::uint64_t* raw) {
    current->decodeUnlessRaw(in, out, count, raw);
}

void markTriggers(const std::uint8_t* in, std::size_t count, std::uint64_t* open,
                  std::uint64_t* close, std::uint64_t* question) {
    current->markTriggers(in, count, open, close, question);
}

std::size_t expandLetters(const std::uint8_t* in, std::size_t count, std::uint8_t* out,
                          std::size_t& written, const LetterBytes& letters,
                          const std::uint8_t* copied) {
    return current->expandLetters(in, count, out, written, letters, copied);
}

bool expandsLetters() {
    return current->expandsLetters;
}

std::size_t shrinkLetters(const std::uint8_t* in, std::size_t from, std::size_t count,
                          std::uint8_t* out, std::size_t& written, const TrailBytes& letters,
                          const std::uint64_t* copied) {
    return current->shrinkLetters(in, from, count, out, written, letters, copied);
}

bool shrinksLetters() {
    return current->shrinksLetters;
}

std::size_t countByte(const std::uint8_t* in, std::size_t count, std::uint8_t byte) {
    return current->countByte(in, count, byte);
}

}  // namespace telvaris::kernels
#endif
