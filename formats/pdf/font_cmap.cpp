/*
 * Reads two things from the tables of a TrueType font held in memory: which character each glyph
 * stands for, and how far each glyph advances. Both start by finding their tables in the font's
 * directory, then read numbers through a bounds-checked reader that gives none past the end, so a
 * cut-off font yields less or nothing. For characters, the best-ranked cmap subtable is chosen,
 * read by its format, and turned round from character-to-glyph into glyph-to-character.
 */
#include "formats/pdf/font_cmap.h"

#include <optional>

namespace telvaris {
namespace {

// The most characters a cmap subtable is read for.
constexpr std::uint32_t kMostCharacters = 1u << 20;

// Big-endian numbers at an offset, none where the bytes end first.
class Bytes {
public:
    // Only a view is held, so the font's bytes must outlive the reader.
    explicit Bytes(std::string_view bytes) : bytes_(bytes) {}
    std::optional<std::uint32_t> u16(std::size_t at) const { return number(at, 2); }
    std::optional<std::uint32_t> u32(std::size_t at) const { return number(at, 4); }
    std::size_t size() const { return bytes_.size(); }

private:
    // The offset is compared with the size before the subtraction, which could otherwise wrap
    // round. With 10 bytes, a two-byte number at 9 gives none, as only 1 byte is left.
    std::optional<std::uint32_t> number(std::size_t at, std::size_t length) const {
        if (at > bytes_.size() || bytes_.size() - at < length) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < length; ++i) {
            // The cast stops a byte of 0x80 or more from being sign-extended over the bits already
            // read. Bytes 01 02 give 0x0102, or 258.
            value = (value << 8) | static_cast<std::uint8_t>(bytes_[at + i]);
        }
        return value;
    }
    std::string_view bytes_;
};

// Several characters may share a glyph, and the lowest wins whatever order they arrive in: a glyph
// used for U+0020 and U+00A0 is kept as U+0020.
void keep(std::unordered_map<std::uint16_t, char32_t>& glyphs, std::uint32_t glyph, char32_t c) {
    if (glyph == 0 || glyph > 0xFFFF) {
        return;  // .notdef, or no glyph a two-byte code reaches
    }
    // try_emplace leaves an existing entry as it is and returns it, so one lookup serves both
    // adding and comparing.
    auto [spot, added] = glyphs.try_emplace(static_cast<std::uint16_t>(glyph), c);
    if (!added && c < spot->second) {
        spot->second = c;
    }
}

// Format 4 holds segments of characters in four parallel arrays: ends, starts, deltas and offsets,
// with two bytes of padding after the ends. For two segments segX2 is 4, which puts the arrays at
// 14, 20, 24 and 28 from the subtable's start.
void readFormat4(const Bytes& b, std::size_t at, std::unordered_map<std::uint16_t, char32_t>& out) {
    const auto segX2 = b.u16(at + 6);
    if (!segX2) {
        return;
    }
    const std::size_t segments = *segX2 / 2;
    const std::size_t ends = at + 14, starts = ends + *segX2 + 2, deltas = starts + *segX2,
                      offsets = deltas + *segX2;
    // Counted over all segments together, since overlapping segments could repeat the same
    // characters many thousands of times.
    std::uint32_t counted = 0;
    for (std::size_t s = 0; s < segments; ++s) {
        const auto end = b.u16(ends + 2 * s), start = b.u16(starts + 2 * s),
                   delta = b.u16(deltas + 2 * s), offset = b.u16(offsets + 2 * s);
        if (!end || !start || !delta || !offset || *start > *end) {
            continue;
        }
        // 0xFFFF is left out because the format ends with a segment for it that maps no real
        // character. The counter is wider than 16 bits, so it can pass an end of 0xFFFF without
        // wrapping.
        for (std::uint32_t c = *start; c <= *end && c != 0xFFFF; ++c) {
            if (++counted > kMostCharacters) {
                return;
            }
            std::uint32_t glyph = 0;
            if (*offset == 0) {
                // The delta is added modulo 65536, which lets it stand for a negative number: 0x41
                // + 0xFFE3 is 0x10024, masked to glyph 0x24.
                glyph = (c + *delta) & 0xFFFF;
            } else {
                // The offset counts bytes from its own place in the offsets array, not from the
                // subtable's start. A glyph of 0 found there means none, so the delta must not be
                // added to it.
                const auto g = b.u16(offsets + 2 * s + *offset + 2 * (c - *start));
                glyph = g && *g != 0 ? (*g + *delta) & 0xFFFF : 0;
            }
            keep(out, glyph, c);
        }
    }
}

// Format 12 lists groups of 12 bytes after a 16-byte header: first character, last character, and
// the first one's glyph.
void readFormat12(const Bytes& b, std::size_t at,
                  std::unordered_map<std::uint16_t, char32_t>& out) {
    const auto groups = b.u32(at + 12);
    std::uint32_t counted = 0;
    for (std::uint32_t g = 0; groups && g < *groups; ++g) {
        const std::size_t group = at + 16 + std::size_t{12} * g;
        const auto first = b.u32(group), last = b.u32(group + 4), glyph = b.u32(group + 8);
        if (!first || !last || !glyph) {
            // The groups lie one after another, so once one is cut off none can follow. This also
            // ends the loop early when the group count claims more than the bytes hold.
            return;
        }
        // Stopping at the last Unicode code point also keeps c from wrapping round forever when a
        // group claims to end at 0xFFFFFFFF.
        for (std::uint32_t c = *first; c <= *last && c <= 0x10FFFF; ++c) {
            if (++counted > kMostCharacters) {
                return;
            }
            // Glyphs run in step with characters: a group from U+10D0 at glyph 5 gives U+10D2
            // glyph 7.
            keep(out, *glyph + (c - *first), c);
        }
    }
}

// Where the table of the tag starts in the font, if it has one.
std::optional<std::uint32_t> tableAt(std::string_view font, std::string_view tag) {
    const Bytes b(font);
    const auto tables = b.u16(4);
    for (std::uint32_t t = 0; tables && t < *tables; ++t) {
        const std::size_t record = 12 + std::size_t{16} * t;
        // The size is checked first because substr throws when it starts past the end.
        if (font.size() >= record + 4 && font.substr(record, 4) == tag) {
            return b.u32(record + 8);
        }
    }
    return std::nullopt;
}

}  // namespace

// Gives either one advance for each glyph that maxp counts, or an empty list.
std::vector<float> glyphAdvances(std::string_view font) {
    const Bytes b(font);
    std::vector<float> advances;
    const auto head = tableAt(font, "head"), hhea = tableAt(font, "hhea"),
               hmtx = tableAt(font, "hmtx"), maxp = tableAt(font, "maxp");
    if (!head || !hhea || !hmtx || !maxp) {
        return advances;
    }
    const auto em = b.u16(*head + 18), metrics = b.u16(*hhea + 34), glyphs = b.u16(*maxp + 4);
    // A zero em would be divided by below, and with no metrics there is no advance to repeat.
    if (!em || *em == 0 || !metrics || *metrics == 0 || !glyphs) {
        return advances;
    }
    float last = 0;
    for (std::uint32_t g = 0; g < *glyphs; ++g) {
        // hmtx may hold fewer advances than there are glyphs; the glyphs after them repeat the
        // last one, as in fixed-width fonts.
        if (g < *metrics) {
            const auto advance = b.u16(*hmtx + std::size_t{4} * g);
            if (!advance) {
                return {};
            }
            // Font units become ems: 1024 in a font of 2048 units to the em is 0.5.
            last = static_cast<float>(*advance) / static_cast<float>(*em);
        }
        advances.push_back(last);
    }
    return advances;
}

std::unordered_map<std::uint16_t, char32_t> glyphCharacters(std::string_view font) {
    const Bytes b(font);
    std::unordered_map<std::uint16_t, char32_t> glyphs;
    const std::optional<std::uint32_t> cmap = tableAt(font, "cmap");
    if (!cmap) {
        return glyphs;
    }
    // The subtables by preference: full Unicode, Unicode's first plane, symbol, Macintosh.
    const auto count = b.u16(*cmap + 2);
    // Starts at the rank of an unknown subtable, so that such a one is never chosen.
    int best = -1;
    std::size_t bestAt = 0;
    for (std::uint32_t i = 0; count && i < *count; ++i) {
        const std::size_t record = *cmap + 4 + std::size_t{8} * i;
        const auto platform = b.u16(record), encoding = b.u16(record + 2),
                   offset = b.u32(record + 4);
        if (!platform || !encoding || !offset) {
            break;
        }
        const int rank = *platform == 3 && *encoding == 10  ? 5
                         : *platform == 0                   ? 4
                         : *platform == 3 && *encoding == 1 ? 4
                         : *platform == 3 && *encoding == 0 ? 2
                         : *platform == 1 && *encoding == 0 ? 1
                                                            : -1;
        // Strictly greater, so the first of two subtables of equal rank stays.
        if (rank > best) {
            best = rank;
            // Subtable offsets count from the start of the cmap table, not of the font.
            bestAt = *cmap + *offset;
        }
    }
    if (best < 0) {
        return glyphs;
    }
    const auto format = b.u16(bestAt);
    if (!format) {
        return glyphs;
    }
    switch (*format) {
        case 0:
            for (std::uint32_t c = 0; c < 256; ++c) {
                if (bestAt + 6 + c < font.size()) {
                    keep(glyphs, static_cast<std::uint8_t>(font[bestAt + 6 + c]), c);
                }
            }
            break;
        case 4:
            readFormat4(b, bestAt, glyphs);
            break;
        case 6: {
            // Format 6 is one run of characters: with a first of 0x20, entry 3 belongs to 0x23.
            const auto first = b.u16(bestAt + 6), entries = b.u16(bestAt + 8);
            for (std::uint32_t i = 0; first && entries && i < *entries; ++i) {
                if (const auto glyph = b.u16(bestAt + 10 + 2 * i)) {
                    keep(glyphs, *glyph, *first + i);
                }
            }
            break;
        }
        case 12:
            readFormat12(b, bestAt, glyphs);
            break;
        default:
            break;
    }
    return glyphs;
}

}  // namespace telvaris
