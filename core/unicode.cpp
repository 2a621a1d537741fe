#include "unicode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "charsets.h"
#include "kernels.h"
#include "letters.h"
#include "page_scanner.h"
#include "utf8.h"

namespace telvaris {
namespace {

// ---- 8-bit forms to UTF-8 ------------------------------------------------------------------

// A character's UTF-8 bytes in the low three bytes of a word, its length in the top byte, so
// that one unaligned store and one add write it.
constexpr std::uint32_t utf8Of(char32_t c) {
    if (c < 0x80) {
        return c | 1u << 24;
    }
    if (c < 0x800) {
        return (0xC0 | c >> 6) | (0x80 | (c & 0x3F)) << 8 | 2u << 24;
    }
    return (0xE0 | c >> 12) | (0x80 | ((c >> 6) & 0x3F)) << 8 | (0x80 | (c & 0x3F)) << 16 |
           3u << 24;
}

using Utf8Table = std::array<std::uint32_t, 256>;

// Each byte's UTF-8 from characters (identity: each byte as it is); the 33 Latin letters
// of Normal text their Georgian letter when lettersToGeorgian. Taken by reference, not as a
// pointer tested for null: GCC's sanitizers make such a test no constant expression.
constexpr Utf8Table utf8Table(const charsets::CodePoints& characters, bool lettersToGeorgian,
                              bool identity = false) {
    Utf8Table table{};
    for (unsigned b = 0; b < 256; ++b) {
        table[b] = identity ? (b | 1u << 24) : utf8Of(characters[b]);
    }
    if (lettersToGeorgian) {
        for (std::size_t i = 0; i < kLetters.size(); ++i) {
            const auto latin = static_cast<std::uint8_t>(kLetters[i].latin);
            table[latin] = utf8Of(charsets::kFirstGeorgian + static_cast<char32_t>(i));
        }
    }
    return table;
}

// The letters of an 8-bit form whose UTF-8 the kernels write sixteen bytes at a time: its
// bytes whose UTF-8 is E1 83 xx, all in the four rows from firstRow, every other byte below
// 0x80 itself. An empty table (no letters, and the kernels convert ASCII alone) where a form's
// letters lie otherwise.
constexpr kernels::LetterBytes letterBytes(const Utf8Table& table, unsigned firstRow) {
    kernels::LetterBytes letters{firstRow, {}};
    bool fits = true;
    for (unsigned b = 0; b < 256; ++b) {
        letters.trail[b] = static_cast<std::uint8_t>(b);
        if ((table[b] & 0xFFFF) == 0x83E1) {
            letters.trail[b] = static_cast<std::uint8_t>(table[b] >> 16);
            fits = fits && b >> 4 >= firstRow && b >> 4 < firstRow + 4;
        } else if (b < 0x80) {
            fits = fits && table[b] == utf8Of(b);
        }
    }
    if (!fits) {
        for (unsigned b = 0; b < 256; ++b) {
            letters.trail[b] = static_cast<std::uint8_t>(b);
        }
    }
    return letters;
}

// The lowest row of sixteen bytes (the high four bits) that holds a letter: a byte whose UTF-8
// is E1 83 xx; 0 where there is none.
constexpr unsigned firstLetterRow(const Utf8Table& table) {
    for (unsigned b = 0; b < 256; ++b) {
        if ((table[b] & 0xFFFF) == 0x83E1) {
            return b >> 4;
        }
    }
    return 0;
}

}  // namespace

// How a form's text is read into UTF-8, made from its row of the forms table.
struct Reading {
    // Each byte's UTF-8: [0] in text, [1] in markup and code, where Latin letters stay Latin. Laid
    // out one after the other, so that a row bit times 256 picks the row.
    std::array<Utf8Table, 2> utf8;
    kernels::LetterBytes letters;  // the letters the kernels write sixteen bytes at a time
    bool markup;                   // whether markup and code are told apart (Latin letters)
};

namespace {

constexpr Reading readingOf(const FormRow& row) {
    const bool latin = row.letters == LetterTable::Latin;
    const charsets::CodePoints& characters = charsets::charactersOf(row.letters);
    Reading reading{
        {utf8Table(characters, latin, row.utf8), utf8Table(characters, false, row.utf8)},
        {},
        latin};
    reading.letters = letterBytes(reading.utf8[0], firstLetterRow(reading.utf8[0]));
    return reading;
}

// Every row's reading, in the order of the forms table.
constexpr auto kReadings = [] {
    std::array<Reading, kFormTable.size()> readings{};
    for (std::size_t i = 0; i < kFormTable.size(); ++i) {
        readings[i] = readingOf(kFormTable[i]);
    }
    return readings;
}();
static_assert(sizeof(Reading::utf8) == 2 * 256 * sizeof(std::uint32_t));
static_assert(kReadings[rowIndex(Form::Dinamic)].letters.trail[0xC0] == 0x90 &&
              kReadings[rowIndex(Form::Normal)].letters.trail['a'] == 0x90 &&
              kReadings[rowIndex(Form::Normal)].letters.firstRow == 0x4);

const Reading& readingOf(Form form) {
    return kReadings[rowIndex(form)];
}

inline std::uint8_t* putUtf8(std::uint8_t* out, std::uint32_t encoded) {
    std::memcpy(out, &encoded, sizeof encoded);
    return out + (encoded >> 24);
}

// Writes any character's UTF-8; returns the end.
std::uint8_t* putCharacter(std::uint8_t* out, char32_t c) {
    return c < 0x10000 ? putUtf8(out, utf8Of(c)) : writeUtf8(out, c);
}

inline bool allAscii(const std::uint8_t* in) {
    std::uint64_t word;
    std::memcpy(&word, in, sizeof word);
    return (word & 0x8080808080808080u) == 0;
}

// Writes the UTF-8 of in[0..count) to out by table, a byte at a time, eight at once; returns the
// bytes written. Text in Latin letters (kMarkup) takes each byte's row of table from the bit
// copied gives it: markup or text. Text in a layout has one row. Where the kernels have no vector
// code for letters (one lane, or WebAssembly, where its shuffles cost more than they save).
template <bool kMarkup>
std::size_t expand(const std::uint8_t* in, std::size_t count, const std::uint64_t* copied,
                   std::uint8_t* out, const std::uint32_t* table) {
    std::uint8_t* const start = out;
    for (std::size_t first = 0; first < count; first += 64) {
        const std::size_t last = std::min(count, first + 64);
        const std::uint64_t raw = kMarkup ? copied[first / 64] : 0;
        std::size_t i = first;
        for (; i + 8 <= last; i += 8) {
            const std::uint64_t rows = raw >> (i - first);
            bool asIs = true;  // ASCII in markup, or in a layout's text, is as it is
            if constexpr (kMarkup) {
                asIs = (rows & 0xFF) == 0xFF;
            }
            if (asIs && allAscii(in + i)) {
                std::memcpy(out, in + i, 8);
                out += 8;
                continue;
            }
            // Eight loads, then eight stores at offsets summed all at once (a byte each, by one
            // multiplication), so no store waits for the one before it.
            std::uint32_t encoded[8];
            std::uint64_t lengths = 0;
            for (unsigned k = 0; k < 8; ++k) {
                encoded[k] = table[(kMarkup ? ((rows >> k) & 1) * 256 : 0) + in[i + k]];
                lengths |= std::uint64_t{encoded[k] >> 24} << (8 * k);
            }
            const std::uint64_t ends = lengths * 0x0101010101010101u;
            const std::uint64_t starts = ends << 8;
            for (unsigned k = 0; k < 8; ++k) {
                std::memcpy(out + ((starts >> (8 * k)) & 0xFF), &encoded[k], 4);
            }
            out += ends >> 56;
        }
        for (; i < last; ++i) {
            out = putUtf8(out, table[(kMarkup ? ((raw >> (i - first)) & 1) * 256 : 0) + in[i]]);
        }
    }
    return static_cast<std::size_t>(out - start);
}

// Writes the UTF-8 of 8-bit text whose letters are as letters says; returns the bytes written.
// The kernels take the runs of ASCII and letters, and this the groups of 8 with anything else.
// Text in Latin letters (kMarkup) takes each byte's row from the bit copied gives it: markup or
// text.
template <bool kMarkup>
std::size_t expandRuns(const std::uint8_t* in, std::size_t count, const std::uint64_t* copied,
                       std::uint8_t* out, const std::uint32_t* table,
                       const kernels::LetterBytes& letters) {
    const kernels::KernelSet& set = kernels::inUse();
    if (!set.expandsLetters) {
        return expand<kMarkup>(in, count, copied, out, table);
    }
    const auto* copiedBits = reinterpret_cast<const std::uint8_t*>(copied);
    std::uint8_t* const start = out;
    std::size_t i = 0;
    while (i < count) {
        std::size_t written = 0;
        i += set.expandLetters(in + i, count - i, out, written, letters,
                               kMarkup ? copiedBits + i / 8 : nullptr);
        out += written;
        for (const std::size_t end = std::min(count, i + 8); i < end; ++i) {
            const unsigned row = kMarkup ? (copied[i / 64] >> (i % 64)) & 1 : 0;
            out = putUtf8(out, table[row * 256 + in[i]]);
        }
    }
    return static_cast<std::size_t>(out - start);
}

// ---- UTF-8 to 8-bit forms ------------------------------------------------------------------

// Code points below this have a table entry; none above has a byte in either form.
constexpr char32_t kMappedEnd = 0x2123;  // past U+2122, the highest Windows-1252 character
using charsets::isGeorgianLetter;
using charsets::kMtavruliFirst;
using charsets::kMtavruliLast;

// The byte of each code point below kMappedEnd in a target form, or -1 where it has none.
using ByteOfCodePoint = std::array<std::int16_t, kMappedEnd>;

}  // namespace

// How UTF-8 is written as a form, made from its row of the forms table.
struct Writing {
    ByteOfCodePoint bytes;  // the form's byte of each code point below kMappedEnd, or -1
    // The bytes of the letters U+10C0..U+10FF (E1 83 80..BF), 0 where there is none: the
    // kernels' table.
    kernels::TrailBytes letters;
    bool latin;        // letters are Latin letters, which markup's and code's are not
    bool keepsOthers;  // every character but the letters stays as it is (the rest is UTF-8)
    bool checks;       // the letters are Unicode too: every valid character stays as it is
};

namespace {

// A form whose other characters are UTF-8 has only its letters looked up.
void fillWriting(Writing& writing, const FormRow& row) {
    writing.latin = row.letters == LetterTable::Latin;
    writing.keepsOthers = row.utf8;
    writing.checks = row.letters == LetterTable::Unicode;
    ByteOfCodePoint& table = writing.bytes;
    table.fill(-1);
    if (!writing.checks) {
        const charsets::CodePoints& characters = charsets::charactersOf(row.letters);
        for (unsigned b = 0; b < 256; ++b) {
            table[characters[b]] = static_cast<std::int16_t>(b);
        }
    }
    if (writing.latin) {  // Georgian letters are Latin letters; no archaic ones
        for (std::size_t i = 0; i < kLetters.size(); ++i) {
            table[charsets::kFirstGeorgian + i] = static_cast<std::uint8_t>(kLetters[i].latin);
        }
    }
    for (char32_t c = kMtavruliFirst; c <= kMtavruliLast; ++c) {
        if (charsets::isMtavruli(c)) {
            table[c] = table[charsets::mkhedruliOf(c)];
        }
    }
    for (std::size_t k = 0; k < writing.letters.size(); ++k) {
        writing.letters[k] =
            static_cast<std::uint8_t>(std::max<std::int16_t>(table[0x10C0 + k], 0));
    }
}

// Every row's writing, in the order of the forms table, made at first use.
const Writing& writingOf(Form form) {
    static const std::unique_ptr<const Writing[]> writings = [] {
        auto all = std::make_unique<Writing[]>(kFormTable.size());
        for (std::size_t i = 0; i < kFormTable.size(); ++i) {
            fillWriting(all[i], kFormTable[i]);
        }
        return all;
    }();
    return writings[rowIndex(form)];
}

// Whether each byte is one of the 33 Latin letters of Normal text.
constexpr std::array<bool, 256> latinLetters() {
    std::array<bool, 256> letters{};
    for (const Letter& letter : kLetters) {
        letters[static_cast<std::uint8_t>(letter.latin)] = true;
    }
    return letters;
}
constexpr std::array<bool, 256> kIsLatinLetter = latinLetters();

// Characters in bytes: every byte that is no continuation byte (10xxxxxx) starts one. Eight
// bytes at a time, the continuations' flags summed in byte lanes, at most 31 words before the
// lanes are added up so that their sum fits in a byte.
std::uint64_t characters(const std::uint8_t* in, std::size_t count) {
    constexpr std::uint64_t kLanes = 0x0101010101010101u;
    const auto continuations = [](std::uint64_t word) {  // 1 in the lane of each
        return (word & ~(word << 1) & 0x8080808080808080u) >> 7;
    };
    std::uint64_t found = 0;
    std::size_t i = 0;
    const std::size_t whole = count - count % 8;
    while (i < whole) {
        std::uint64_t lanes = 0;
        for (const std::size_t end = std::min(whole, i + 31 * 8); i < end; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, in + i, sizeof word);
            lanes += continuations(word);
        }
        found += lanes * kLanes >> 56;
    }
    if (i < count) {  // the last bytes, in the low lanes of a word whose others are zero
        std::uint64_t word = 0;
        std::memcpy(&word, in + i, count - i);
        found += continuations(word) * kLanes >> 56;
    }
    return count - found;
}

struct LineBreaks {
    std::uint64_t count = 0;  // line ends in the bytes: LF, CR LF, or a CR alone (old Mac files)
    const std::uint8_t* lineStart = nullptr;  // just after the last CR or LF, if any
};

// afterCr says the byte before begin was a CR: an LF at begin then ends no line of its own.
LineBreaks lineBreaks(const std::uint8_t* begin, const std::uint8_t* end, bool afterCr) {
    LineBreaks breaks;
    const auto size = static_cast<std::size_t>(end - begin);
    const std::size_t lfs = kernels::inUse().countByte(begin, size, '\n');
    const std::size_t crs = kernels::inUse().countByte(begin, size, '\r');
    breaks.count = lfs + crs;
    if (crs > 0) {  // a CR LF is one line end
        const std::uint8_t* cr = begin;
        while ((cr = static_cast<const std::uint8_t*>(
                    std::memchr(cr, '\r', static_cast<std::size_t>(end - cr)))) != nullptr &&
               cr + 1 < end) {
            breaks.count -= cr[1] == '\n';
            ++cr;
        }
    }
    if (afterCr && size > 0 && begin[0] == '\n') {
        --breaks.count;
    }
    if (lfs + crs > 0) {
        const std::uint8_t* last = end;
        while (last[-1] != '\n' && last[-1] != '\r') {
            --last;
        }
        breaks.lineStart = last;
    }
    return breaks;
}

// Converts the characters most text is made of, ASCII and Mkhedruli letters (E1 83 80..BF, found
// with one compare), from in[i] on, and stops at any other character, at a Georgian letter in
// markup when kMarkup, and 4 bytes before the end. Returns where it stopped.
template <bool kMarkup>
std::size_t commonRun(const std::uint8_t* in, std::size_t i, std::size_t count,
                      const std::int16_t* georgian, const std::uint64_t* copied,
                      std::uint8_t*& out) {
    std::uint8_t* o = out;
    while (i + 4 <= count) {
        if (in[i] < 0x80) {
            if (i + 8 <= count && allAscii(in + i)) {  // ASCII is the same in every form
                std::memcpy(o, in + i, 8);
                o += 8;
                i += 8;
            } else {
                *o++ = in[i++];
            }
            continue;
        }
        std::uint32_t word;
        std::memcpy(&word, in + i, sizeof word);
        if ((word & 0xC0FFFF) != 0x8083E1) {
            break;
        }
        const std::int16_t byte = georgian[(word >> 16) & 0x3F];
        if (byte < 0 || (kMarkup && ((copied[i / 64] >> (i % 64)) & 1) != 0)) {
            break;
        }
        *o++ = static_cast<std::uint8_t>(byte);
        i += 3;
    }
    out = o;
    return i;
}

// Converts in[0..count) a scanner block at a time with convert(in, count, out), which returns
// the bytes it wrote; returns them all.
template <typename Convert>
std::size_t inBlocks(const std::uint8_t* in, std::size_t count, std::uint8_t* out,
                     Convert convert) {
    std::size_t written = 0;
    for (std::size_t done = 0; done < count;) {
        const std::size_t block = std::min(count - done, PageScanner::kBlock);
        written += convert(in + done, block, out + written);
        done += block;
    }
    return written;
}

}  // namespace

const char* encodingName(Encoding encoding) {
    switch (encoding) {
        case Encoding::Utf8:
            return "UTF-8";
        case Encoding::Utf16LE:
            return "UTF-16LE";
        case Encoding::Utf16BE:
            return "UTF-16BE";
        case Encoding::Windows1252InUtf8:
            return "Windows-1252 in UTF-8";
    }
    return "";
}

// ---- ToUnicode -----------------------------------------------------------------------------

ToUnicode::ToUnicode(Form from)
    : reading_(readingOf(from)),
      scanner_(reading_.markup ? std::make_unique<PageScanner>() : nullptr) {}

ToUnicode::~ToUnicode() = default;

std::size_t ToUnicode::convert(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
    return inBlocks(in, count, out, [this](auto... block) { return convertBlock(block...); });
}

std::size_t ToUnicode::convertBlock(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
    if (!reading_.markup) {
        return expandRuns<false>(in, count, nullptr, out, reading_.utf8[0].data(),
                                 reading_.letters);
    }
    scanner_->mark(in, count);
    return expandRuns<true>(in, count, scanner_->copied(), out, reading_.utf8[0].data(),
                            reading_.letters);
}

// ---- FromUnicode ---------------------------------------------------------------------------

FromUnicode::FromUnicode(Form to, std::size_t placing)
    : writing_(writingOf(to)),
      placing_(std::max<std::size_t>(placing, 1)),
      scanner_(writing_.latin ? std::make_unique<PageScanner>() : nullptr) {}

FromUnicode::~FromUnicode() = default;

std::size_t FromUnicode::convert(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
    return inBlocks(in, count, out, [this](auto... block) { return convertBlock(block...); });
}

std::size_t FromUnicode::finish(std::uint8_t* out) {
    if (heldCount_ == 0) {
        return 0;
    }
    chunk_ = nullptr;
    blockOut_ = out;
    problem(ProblemKind::InvalidUtf8, 0, -static_cast<std::ptrdiff_t>(heldCount_), out);
    heldCount_ = 0;
    *out = '?';
    return 1;
}

// Finishes the sequence held from the last block with the first bytes of this one; returns
// how many of them it took.
std::size_t FromUnicode::decodeHeld(const std::uint8_t* in, std::size_t count, std::uint8_t*& out) {
    const auto at = -static_cast<std::ptrdiff_t>(heldCount_);
    const Joined joined = joinHeld(in, count, held_, heldCount_);
    if (joined.sequence.kind == Sequence::Invalid) {
        problem(ProblemKind::InvalidUtf8, 0, at, out);
        *out++ = '?';
    } else if (joined.sequence.kind == Sequence::Valid) {
        out = put(out, joined.sequence.codePoint, at, heldInMarkup_);
    }
    return joined.used;
}

// Writes the byte of one valid character that starts at position at of the current block.
std::uint8_t* FromUnicode::put(std::uint8_t* out, char32_t codePoint, std::ptrdiff_t at,
                               bool inMarkup) {
    if (writing_.checks) {
        if (!byteOrderMark(codePoint, at)) {
            out = putCharacter(out, codePoint);
        }
        return out;
    }
    const std::int16_t byte = codePoint < kMappedEnd ? writing_.bytes[codePoint] : -1;
    if (writing_.keepsOthers && (byte < 0 || !isGeorgianLetter(codePoint))) {
        if (!byteOrderMark(codePoint, at)) {  // every character but the letters as it is
            out = putCharacter(out, codePoint);
        }
        return out;
    }
    if (byte < 0) {
        if (!byteOrderMark(codePoint, at)) {
            problem(ProblemKind::NoByte, codePoint, at, out);
            *out++ = '?';
        }
        return out;
    }
    *out++ = static_cast<std::uint8_t>(byte);
    if (isGeorgianLetter(codePoint)) {
        report_.mtavruli += charsets::isMtavruli(codePoint);
        report_.ambiguous += inMarkup && writing_.latin;  // stays Latin there
    }
    return out;
}

std::size_t FromUnicode::convertBlock(const std::uint8_t* in, std::size_t count,
                                      std::uint8_t* out) {
    std::uint8_t* const start = out;
    chunk_ = in;
    blockOut_ = out;
    if (writing_.checks) {
        return checkBlock(in, count, out);
    }
    const std::uint64_t* copied = nullptr;
    if (writing_.latin) {
        scanner_->mark(in, count);
        copied = scanner_->copied();
        // Latin letters outside markup. Most of Georgian text's bytes are no ASCII at all: eight
        // at a time they are passed over with one test.
        std::size_t i = 0;
        for (; i + 8 <= count; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, in + i, sizeof word);
            if ((word & 0x8080808080808080u) == 0x8080808080808080u) {
                continue;
            }
            for (std::size_t k = i; k < i + 8; ++k) {
                report_.ambiguous +=
                    kIsLatinLetter[in[k]] && ((copied[k / 64] >> (k % 64)) & 1) == 0;
            }
        }
        for (; i < count; ++i) {
            report_.ambiguous += kIsLatinLetter[in[i]] && ((copied[i / 64] >> (i % 64)) & 1) == 0;
        }
    }
    const bool wasPlacing = placing();
    std::size_t i = heldCount_ > 0 ? decodeHeld(in, count, out) : 0;
    const std::int16_t* const georgian = writing_.bytes.data() + 0x10C0;
    const kernels::TrailBytes& letters = writing_.letters;
    const kernels::KernelSet& set = kernels::inUse();
    const bool vectors = set.shrinksLetters;
    while (i < count) {
        if (vectors) {
            std::size_t written = 0;
            i = set.shrinkLetters(in, i, count, out, written, letters, copied);
            out += written;
        }
        // What the vectors stopped at goes on a stretch at a time, then back to them.
        const std::size_t end = vectors ? std::min(count, i + 64) : count;
        i = copied != nullptr ? commonRun<true>(in, i, end, georgian, copied, out)
                              : commonRun<false>(in, i, end, georgian, copied, out);
        if (i == count) {
            break;
        }
        if (in[i] < 0x80) {
            *out++ = in[i++];
            continue;
        }
        const Sequence s = readSequence(in + i, count - i);
        const bool inMarkup = copied != nullptr && ((copied[i / 64] >> (i % 64)) & 1) != 0;
        if (s.kind == Sequence::Cut) {
            std::memcpy(held_, in + i, s.length);
            heldCount_ = s.length;
            heldInMarkup_ = inMarkup;
            break;
        }
        if (s.kind == Sequence::Invalid) {
            problem(ProblemKind::InvalidUtf8, 0, static_cast<std::ptrdiff_t>(i), out);
            *out++ = '?';
        } else {
            out = put(out, s.codePoint, static_cast<std::ptrdiff_t>(i), inMarkup);
        }
        i += s.length;
    }
    return endBlock(in, count, wasPlacing, static_cast<std::size_t>(out - start));
}

// UTF-8 to itself: each valid character copied, each invalid part a problem.
std::size_t FromUnicode::checkBlock(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
    std::uint8_t* const start = out;
    const bool wasPlacing = placing();
    std::size_t i = heldCount_ > 0 ? decodeHeld(in, count, out) : 0;
    while (i < count) {
        if (in[i] < 0x80) {
            if (i + 8 <= count && allAscii(in + i)) {
                std::memcpy(out, in + i, 8);
                out += 8;
                i += 8;
            } else {
                *out++ = in[i++];
            }
            continue;
        }
        const Sequence s = readSequence(in + i, count - i);
        if (s.kind == Sequence::Cut) {
            std::memcpy(held_, in + i, s.length);
            heldCount_ = s.length;
            break;
        }
        if (s.kind == Sequence::Invalid) {
            problem(ProblemKind::InvalidUtf8, 0, static_cast<std::ptrdiff_t>(i), out);
            *out++ = '?';
        } else if (!byteOrderMark(s.codePoint, static_cast<std::ptrdiff_t>(i))) {
            std::memcpy(out, in + i, s.length);
            out += s.length;
        }
        i += s.length;
    }
    return endBlock(in, count, wasPlacing, static_cast<std::size_t>(out - start));
}

// Keeps count of what came before the next block; returns the bytes this one wrote.
std::size_t FromUnicode::endBlock(const std::uint8_t* in, std::size_t count, bool wasPlacing,
                                  std::size_t wrote) {
    if (wasPlacing && placing()) {
        countLines(in, count);
    }
    offset_ += count;
    written_ += wrote;
    return wrote;
}

// ---- FromMisread ---------------------------------------------------------------------------

namespace {

// The byte whose Windows-1252 character (or C1 control, for the unassigned ones) each code
// point below 0x2123 is, or -1.
const std::array<std::int16_t, kMappedEnd>& windows1252Bytes() {
    static const auto table = [] {
        std::array<std::int16_t, kMappedEnd> bytes;
        bytes.fill(-1);
        for (unsigned b = 0; b < 256; ++b) {
            bytes[charsets::kWindows1252[b]] = static_cast<std::int16_t>(b);
        }
        return bytes;
    }();
    return table;
}

}  // namespace

FromMisread::FromMisread(Form form) : reading_(readingOf(form)) {}

std::size_t FromMisread::convert(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
    std::uint8_t* const start = out;
    readUtf8(
        in, count, held_, heldCount_, [&](std::uint8_t b) { *out++ = b; },
        [&](const Sequence& s, const std::uint8_t* bytes) {
            if (s.kind == Sequence::Valid) {
                out = put(out, bytes, s.length, s.codePoint);
            } else {
                *out++ = 0xFF;
            }
        });
    return static_cast<std::size_t>(out - start);
}

std::size_t FromMisread::finish(std::uint8_t* out) {
    if (heldCount_ == 0) {
        return 0;
    }
    heldCount_ = 0;
    *out = 0xFF;
    return 1;
}

std::uint8_t* FromMisread::put(std::uint8_t* out, const std::uint8_t* bytes, std::size_t length,
                               char32_t codePoint) {
    const std::int16_t byte = codePoint < kMappedEnd ? windows1252Bytes()[codePoint] : -1;
    if (byte < 0x80) {  // no such reading: the character as it is
        std::memcpy(out, bytes, length);
        return out + length;
    }
    return putUtf8(out, reading_.utf8[0][static_cast<std::size_t>(byte)]);
}

// ---- FromUtf16 -----------------------------------------------------------------------------

std::size_t FromUtf16::convert(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
    std::uint8_t* const start = out;
    std::size_t i = 0;
    if (holdsByte_ && count > 0) {
        const std::uint8_t pair[2] = {heldByte_, in[0]};
        out = put(out, static_cast<char16_t>(bigEndian_ ? pair[0] << 8 | pair[1]
                                                        : pair[1] << 8 | pair[0]));
        holdsByte_ = false;
        i = 1;
    }
    for (; i + 2 <= count; i += 2) {
        out = put(out, static_cast<char16_t>(bigEndian_ ? in[i] << 8 | in[i + 1]
                                                        : in[i + 1] << 8 | in[i]));
    }
    if (i < count) {
        heldByte_ = in[i];
        holdsByte_ = true;
    }
    return static_cast<std::size_t>(out - start);
}

std::size_t FromUtf16::finish(std::uint8_t* out) {
    std::uint8_t* const start = out;
    if (highSurrogate_ != 0) {
        *out++ = 0xFF;
        highSurrogate_ = 0;
    }
    if (holdsByte_) {
        *out++ = 0xFF;
        holdsByte_ = false;
    }
    return static_cast<std::size_t>(out - start);
}

std::uint8_t* FromUtf16::put(std::uint8_t* out, char16_t unit) {
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (highSurrogate_ != 0) {
        const char16_t first = highSurrogate_;
        highSurrogate_ = 0;
        if (low) {
            return putCharacter(out, 0x10000 + ((first - 0xD800) << 10) + (unit - 0xDC00));
        }
        *out++ = 0xFF;  // a high surrogate without its low one
    }
    if (high) {
        highSurrogate_ = unit;
        return out;
    }
    if (low) {
        *out++ = 0xFF;  // a low surrogate without its high one
        return out;
    }
    return putCharacter(out, unit);
}

// A byte-order mark at the very start is skipped and noted.
bool FromUnicode::byteOrderMark(char32_t codePoint, std::ptrdiff_t at) {
    if (codePoint != 0xFEFF || static_cast<std::int64_t>(offset_) + at != 0) {
        return false;
    }
    report_.byteOrderMark = true;
    return true;
}

// Keeps count of the lines before the current block while problems are still to be placed by
// line and column.
void FromUnicode::countLines(const std::uint8_t* in, std::size_t count) {
    const LineBreaks breaks = lineBreaks(in, in + count, afterCr_);
    if (count > 0) {
        afterCr_ = in[count - 1] == '\r';
    }
    if (breaks.lineStart == nullptr) {
        column_ += characters(in, count);
        return;
    }
    lines_ += breaks.count;
    column_ = characters(breaks.lineStart, static_cast<std::size_t>(in + count - breaks.lineStart));
}

// Counts a problem at position at of the current block (negative: in the bytes held from the
// one before) and places it while fewer than asked for are placed.
void FromUnicode::problem(ProblemKind kind, char32_t codePoint, std::ptrdiff_t at,
                          const std::uint8_t* out) {
    ++(kind == ProblemKind::InvalidUtf8 ? report_.invalid : report_.unmappable);
    if (!placing()) {
        return;
    }
    Problem p;
    p.kind = kind;
    p.codePoint = codePoint;
    p.written = written_ + static_cast<std::uint64_t>(out - blockOut_);
    p.offset = static_cast<std::uint64_t>(static_cast<std::int64_t>(offset_) + at);
    p.line = lines_ + 1;
    p.column = column_;  // a held sequence's first byte was counted in the block before
    if (at >= 0 && chunk_ != nullptr) {
        const std::uint8_t* const end = chunk_ + at;
        const LineBreaks breaks = lineBreaks(chunk_, end, afterCr_);
        p.line += breaks.count;
        p.column =
            breaks.lineStart == nullptr
                ? column_ + characters(chunk_, static_cast<std::size_t>(at)) + 1
                : characters(breaks.lineStart, static_cast<std::size_t>(end - breaks.lineStart)) +
                      1;
    }
    if (p.line == 1 && report_.byteOrderMark) {
        --p.column;  // the mark is no character of the line
    }
    report_.placed.push_back(p);
}

}  // namespace telvaris
