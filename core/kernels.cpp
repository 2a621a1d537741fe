// The SIMD kernels, compiled once for each instruction set Highway targets on this machine.
#include "kernels.h"

#include <bit>
#include <cstring>

#include "letters.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "core/kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

static_assert(std::endian::native == std::endian::little, "trigger masks assume little endian");

HWY_BEFORE_NAMESPACE();
namespace telvaris::kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// A byte table restricted to a few rows of 16: every byte whose high nibble is firstRow + r is
// looked up in rows[r] by its low nibble; all other bytes are left as they are. Both letter
// tables fit: Dinamic letters lie in rows 0xC..0xE, Latin letters in rows 0x4..0x7.
template <std::size_t kRows>
HWY_INLINE void translateRows(const std::uint8_t* HWY_RESTRICT in, std::uint8_t* HWY_RESTRICT out,
                              std::size_t count, const ByteTable& table, unsigned firstRow) {
    const hn::ScalableTag<std::uint8_t> d;
    const std::size_t lanes = hn::Lanes(d);
    using V = hn::Vec<decltype(d)>;
    V rows[kRows];
    V rowIds[kRows];
    for (std::size_t r = 0; r < kRows; ++r) {
        rows[r] = hn::LoadDup128(d, table.data() + (firstRow + r) * 16);
        rowIds[r] = hn::Set(d, static_cast<std::uint8_t>(firstRow + r));
    }
    const V lowNibble = hn::Set(d, 0x0F);
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        const V v = hn::LoadU(d, in + i);
        const V low = hn::And(v, lowNibble);
        const V high = hn::ShiftRight<4>(v);
        V result = v;
        for (std::size_t r = 0; r < kRows; ++r) {
            result = hn::IfThenElse(hn::Eq(high, rowIds[r]), hn::TableLookupBytes(rows[r], low),
                                    result);
        }
        hn::StoreU(result, d, out + i);
    }
    for (; i < count; ++i) {
        out[i] = table[in[i]];
    }
}

void EncodeBytes(const std::uint8_t* HWY_RESTRICT in, std::uint8_t* HWY_RESTRICT out,
                 std::size_t count) {
    translateRows<3>(in, out, count, EncodeTable, 0xC);
}

void DecodeBytes(const std::uint8_t* HWY_RESTRICT in, std::uint8_t* HWY_RESTRICT out,
                 std::size_t count) {
    translateRows<4>(in, out, count, DecodeTable, 0x4);
}

void MarkTriggers(const std::uint8_t* HWY_RESTRICT in, std::size_t count, std::uint64_t* open,
                  std::uint64_t* close, std::uint64_t* question) {
    const std::size_t words = (count + 63) / 64;
    std::memset(open, 0, words * 8);
    std::memset(close, 0, words * 8);
    std::memset(question, 0, words * 8);
    const hn::ScalableTag<std::uint8_t> d;
    const std::size_t lanes = hn::Lanes(d);
    std::size_t i = 0;
    if (lanes >= 8 && 64 % lanes == 0) {
        // Whole vectors store their mask bits straight into the words, eight lanes a byte.
        auto* openBytes = reinterpret_cast<std::uint8_t*>(open);
        auto* closeBytes = reinterpret_cast<std::uint8_t*>(close);
        auto* questionBytes = reinterpret_cast<std::uint8_t*>(question);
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

HWY_EXPORT(EncodeBytes);
HWY_EXPORT(DecodeBytes);
HWY_EXPORT(MarkTriggers);

void encodeBytes(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
    HWY_DYNAMIC_DISPATCH(EncodeBytes)(in, out, count);
}

void decodeBytes(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
    HWY_DYNAMIC_DISPATCH(DecodeBytes)(in, out, count);
}

void markTriggers(const std::uint8_t* in, std::size_t count, std::uint64_t* open,
                  std::uint64_t* close, std::uint64_t* question) {
    HWY_DYNAMIC_DISPATCH(MarkTriggers)(in, count, open, close, question);
}

}  // namespace telvaris::kernels
#endif
