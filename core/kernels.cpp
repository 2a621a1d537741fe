// The SIMD kernels, compiled once for each instruction set Highway targets on this machine,
// and the choice of one of them by what the processor supports. Only Highway's headers are
// used: its library would measure its timer at every start of the program, which costs more
// than converting a small file.
#define HWY_IS_DEBUG_BUILD 0  // no assertions that call into the library
#include "kernels.h"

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

    RowTable(const ByteTable& table, unsigned firstRow) {
        const D d;
        for (std::size_t r = 0; r < kRows; ++r) {
            rows_[r] = hn::LoadDup128(d, table.data() + (firstRow + r) * 16);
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
        const RowTable<3> table(EncodeTable, 0xC);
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
        const RowTable<4> table(DecodeTable, 0x4);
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
    const RowTable<4, D> trail(letters.trail, letters.firstRow);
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
#endif

struct KernelSet {
    const char* name;
    bool (*supported)();
    decltype(&HWY_NAMESPACE::EncodeBytes) encodeBytes;
    decltype(&HWY_NAMESPACE::DecodeUnlessRaw) decodeUnlessRaw;
    decltype(&HWY_NAMESPACE::MarkTriggers) markTriggers;
    decltype(&HWY_NAMESPACE::ExpandLetters) expandLetters;
    bool expandsLetters;
};

#define TELVARIS_KERNELS(ns)                                                       \
    &ns::EncodeBytes, &ns::DecodeUnlessRaw, &ns::MarkTriggers, &ns::ExpandLetters, \
        ns::kExpandsLetters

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
#endif
bool always() {
    return true;
}

// Best first; the last one runs on every processor of this kind.
const KernelSet kKernelSets[] = {
#if HWY_ARCH_X86
#if HWY_TARGETS & HWY_AVX3
    {"avx512vbmi", hasVbmi, encodeBytesVbmi, decodeUnlessRawVbmi, &N_AVX3::MarkTriggers,
     &N_AVX3::ExpandLetters, N_AVX3::kExpandsLetters},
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

}  // namespace telvaris::kernels
#endif
