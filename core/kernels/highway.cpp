// The kernels in Highway's portable vectors, compiled once for each target Highway builds for
// this processor's kind; Highway states each target's processor features (HWY_TARGET_STR), and
// the set runs where the processor has them. Its one-lane targets are left to the portable set.
// Only Highway's headers are used: its library measures its timer at every start of the
// program, which costs more than converting a small file, so its dispatch (which needs the
// library) is not used either; kernels.cpp chooses among the sets once.
#define HWY_IS_DEBUG_BUILD 0  // no assertions that call into the library
#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/kernels/bits.h"
#include "core/kernels/set.h"
#include "core/letters.h"

#ifndef TELVARIS_KERNELS_PATTERNS
#define TELVARIS_KERNELS_PATTERNS  // compiled once, for every target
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
}  // namespace telvaris::kernels
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "core/kernels/highway.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

static_assert(std::endian::native == std::endian::little, "bit masks assume little endian");

// Targets of one lane gain nothing over the portable set.
#if HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128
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
#if !HWY_ARCH_WASM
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
constexpr bool kExpandsLetters = !HWY_ARCH_WASM;

std::size_t ExpandLetters(const std::uint8_t* in, std::size_t count, std::uint8_t* out,
                          std::size_t& written, const LetterBytes& letters,
                          const std::uint8_t* copied) {
#if HWY_ARCH_WASM
    // WebAssembly's masks and shuffles cost more than they save here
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
#if HWY_ARCH_X86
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
    if (bytes > stored) {  // none at all for no input, where the words may be null
        std::memset(openBytes + stored, 0, bytes - stored);
        std::memset(closeBytes + stored, 0, bytes - stored);
        std::memset(questionBytes + stored, 0, bytes - stored);
    }
    for (; i < count; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << (i % 64);
        open[i / 64] |= in[i] == '<' ? bit : 0;
        close[i / 64] |= in[i] == '>' ? bit : 0;
        question[i / 64] |= in[i] == '?' ? bit : 0;
    }
}

// This target's set. Made at its first use, as Highway's name for the target is no constant.
const KernelSet* Kernels() {
    static const KernelSet set = {
        .name = hwy::TargetName(HWY_TARGET),
        .features = HWY_TARGET == HWY_STATIC_TARGET ? nullptr : HWY_TARGET_STR,
        .encodeBytes = EncodeBytes,
        .decodeUnlessRaw = DecodeUnlessRaw,
        .markTriggers = MarkTriggers,
        .expandLetters = ExpandLetters,
        .expandsLetters = kExpandsLetters,
        .shrinkLetters = ShrinkLetters,
        .shrinksLetters = kShrinksLetters,
        .countByte = CountByte,
    };
    return &set;
}

}  // namespace telvaris::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
#endif

#if HWY_ONCE
namespace telvaris::kernels {

std::span<const KernelSet* const> highwayKernels() {
    // Best first, as Highway orders its dispatch tables; nullptr for a target not built.
    static const std::vector<const KernelSet*> built = [] {
        using Make = const KernelSet* (*)();
        const Make targets[] = {HWY_CHOOSE_TARGET_LIST(Kernels)};
        std::vector<const KernelSet*> sets;
        for (const Make make : targets) {
            if (make != nullptr) {
                sets.push_back(make());
            }
        }
        return sets;
    }();
    return built;
}

}  // namespace telvaris::kernels
#endif
