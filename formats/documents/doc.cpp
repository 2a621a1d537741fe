// Word 97-2003 documents (.doc), converted in place. The WordDocument stream starts with the
// FIB, which places everything else in the table stream (0Table or 1Table): the piece table
// (the CLX) maps character positions to the text's bytes, each piece compressed (a byte a
// character, Windows-1252) or UTF-16; the font table (SttbfFfn) names the fonts; the style
// sheet (STSH) and the character formatting (CHPX in 512-byte FKPs, found by file position
// through the PlcBteChpx) give each character its fonts: sprmCRgFtc0 for ASCII, sprmCRgFtc1
// for East Asian text, sprmCRgFtc2 for the rest, sprmCFtcBi for complex scripts, over the
// character style (sprmCIstd) and the paragraph style (from the PAPX FKPs), each over the
// styles it is based on, over the style sheet's defaults. Headers, footers, notes, comments and
// text boxes are in the same text, after the main document's.
//
// A converted character keeps its character position: a UTF-16 piece is rewritten where it
// stands; a compressed piece that holds converted text is written anew as UTF-16 at the
// stream's end, its descriptor pointed at it, and the character and paragraph formatting of
// its text copied into new FKPs there, so every field, bookmark, note and header, which are
// placed by character position, stays where it was. A converted font's entry in the font table
// names its Unicode font (the new table appended to the table stream, the FIB pointed at it).
// Every other stream of the compound file is written as it was.
//
// Out of Unicode, the Georgian letters become the legacy form's characters where they stand and
// are shown in the legacy font: the character formatting is written anew, each run split where
// they start and end and given the legacy font there (an entry added to the font table when it
// has none), and so is the mark of each paragraph that holds them (a reader may take a run's
// font from its paragraph's mark).
//
// Refused: encrypted or obfuscated documents, Word 6 and 95 documents (an older FIB), and
// fast-saved ones (fComplex), whose text is spread over pieces Word means to gather again.
#include <algorithm>
#include <array>
#include <map>

#include "core/charsets.h"
#include "formats/documents/compound_file.h"
#include "formats/documents/document.h"
#include "formats/documents/document_parts.h"
#include "formats/documents/little_endian.h"

namespace telvaris {
namespace {

constexpr std::size_t kPage = 512;  // an FKP's bytes

[[noreturn]] void malformed(const std::string& what) {
    throw DocumentError("malformed Word document (.doc): " + what);
}

// A span of a stream, checked against its size.
std::string_view spanOf(std::string_view stream, std::uint64_t at, std::uint64_t size,
                        const char* what) {
    if (at > stream.size() || size > stream.size() - at) {
        malformed(std::string(what) + " is past the end of its stream");
    }
    return stream.substr(at, size);
}

// The FIB's places in the table stream, by their index in FibRgFcLcb97.
enum FcLcb : std::size_t {
    kStshf = 1,
    kPlcfBteChpx = 12,
    kPlcfBtePapx = 13,
    kSttbfFfn = 15,
    kClx = 33,
};

struct Fib {
    std::uint16_t flags = 0;
    std::size_t cbMacAt = 0;   // FibRgLw97's first field: the stream's bytes in use
    std::size_t fcLcbAt = 0;   // where FibRgFcLcb starts
    std::uint16_t fcLcbs = 0;  // its pairs

    std::size_t fcAt(std::size_t index) const { return fcLcbAt + 8 * index; }
};

Fib readFib(std::string_view word) {
    if (word.size() < 154 || get16(word, 0) != 0xA5EC) {
        malformed("its WordDocument stream does not start with a FIB");
    }
    Fib fib;
    fib.flags = get16(word, 0x0A);
    if (fib.flags & 0x0100) {  // fEncrypted, with fObfuscated for XOR obfuscation
        throw DocumentError(kEncrypted);
    }
    const std::uint16_t nFib = get16(word, 2);
    if (nFib < 0xC1) {
        throw DocumentNotConverted("a Word 6 or Word 95 document",
                                   "save it from Word or LibreOffice as a Word 97-2003 document "
                                   "(.doc) or as DOCX first");
    }
    if (fib.flags & 0x0004) {  // fComplex
        throw DocumentNotConverted(
            "a fast-saved Word document (its text is in pieces Word has not yet gathered)",
            "open it in Word or LibreOffice and save it again first");
    }
    std::size_t at = 32;
    const std::uint16_t csw = get16(word, at);
    at += 2 + 2 * std::size_t{csw};
    if (at + 2 > word.size()) {
        malformed("its FIB is cut short");
    }
    const std::uint16_t cslw = get16(word, at);
    fib.cbMacAt = at + 2;
    at += 2 + 4 * std::size_t{cslw};
    if (at + 2 > word.size() || cslw < 1) {
        malformed("its FIB is cut short");
    }
    fib.fcLcbs = get16(word, at);
    fib.fcLcbAt = at + 2;
    if (fib.fcLcbs <= kClx || fib.fcLcbAt + 8 * std::size_t{fib.fcLcbs} > word.size()) {
        malformed("its FIB has no place for the piece table");
    }
    return fib;
}

// One piece of the text: its character positions and where its bytes are.
struct Piece {
    std::uint32_t cp = 0;     // its first character position
    std::uint32_t count = 0;  // its characters
    std::uint32_t fc = 0;     // its first byte in the WordDocument stream
    bool compressed = false;
    std::uint16_t prm = 0;
    std::size_t pcdAt = 0;  // its descriptor's place in the table stream

    std::uint32_t fcOf(std::uint32_t i) const { return fc + (compressed ? i : 2 * i); }
};

struct Clx {
    std::vector<std::string_view> grpprls;  // the Prcs' property lists, for Prm1
    std::vector<Piece> pieces;
};

Clx readClx(std::string_view table, std::string_view word, const Fib& fib) {
    const std::string_view clx = spanOf(table, get32(word, fib.fcAt(kClx)),
                                        get32(word, fib.fcAt(kClx) + 4), "the piece table");
    const std::size_t base = static_cast<std::size_t>(clx.data() - table.data());
    Clx out;
    std::size_t at = 0;
    while (at < clx.size() && clx[at] == 0x01) {
        if (at + 3 > clx.size()) {
            malformed("a property list of the piece table is cut short");
        }
        const std::size_t size = get16(clx, at + 1);
        out.grpprls.push_back(spanOf(clx, at + 3, size, "a property list of the piece table"));
        at += 3 + size;
    }
    if (at + 5 > clx.size() || clx[at] != 0x02) {
        malformed("its piece table has no piece descriptors");
    }
    const std::uint32_t lcb = get32(clx, at + 1);
    const std::string_view plc = spanOf(clx, at + 5, lcb, "the piece descriptors");
    if (lcb < 16 || (lcb - 4) % 12 != 0) {
        malformed("its piece descriptors are of " + std::to_string(lcb) + " bytes");
    }
    const std::size_t n = (lcb - 4) / 12;
    const std::size_t plcAt = base + at + 5;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t cp = get32(plc, 4 * i);
        const std::uint32_t next = get32(plc, 4 * (i + 1));
        if (next < cp || (i > 0 && cp != out.pieces.back().cp + out.pieces.back().count)) {
            malformed("its pieces' character positions do not follow each other");
        }
        Piece piece;
        piece.cp = cp;
        piece.count = next - cp;
        piece.pcdAt = plcAt + 4 * (n + 1) + 8 * i;
        const std::uint32_t fc = get32(plc, 4 * (n + 1) + 8 * i + 2);
        piece.compressed = (fc & 0x40000000) != 0;
        piece.fc = piece.compressed ? (fc & 0x3FFFFFFF) / 2 : fc & 0x3FFFFFFF;
        piece.prm = get16(plc, 4 * (n + 1) + 8 * i + 6);
        spanOf(word, piece.fc, std::uint64_t{piece.count} * (piece.compressed ? 1 : 2),
               "a piece of text");
        out.pieces.push_back(piece);
    }
    return out;
}

// A run of FKP formatting: the file positions it covers and its properties.
struct Run {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    std::string_view grpprl;  // CHPX: its sprms; PAPX: the PapxInFkp's bytes from its cb
    std::string_view extra;   // PAPX: the 12 bytes of its BxPap after the offset
};

// The pages of formatting read, each copied once, by its number: the runs' properties are
// views into them, so the WordDocument stream they came from can be written on and grow.
using FkpPages = std::map<std::uint32_t, std::string>;

// The runs of a bin table's FKPs (PlcBteChpx or PlcBtePapx), in the order of their positions.
std::vector<Run> readFkps(std::string_view table, std::string_view word, const Fib& fib,
                          std::size_t index, bool papx, FkpPages& pages) {
    const std::string_view plc =
        spanOf(table, get32(word, fib.fcAt(index)), get32(word, fib.fcAt(index) + 4),
               papx ? "the paragraph formatting" : "the character formatting");
    std::vector<Run> runs;
    if (plc.size() < 4) {
        return runs;
    }
    const std::size_t n = (plc.size() - 4) / 8;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t pn = get32(plc, 4 * (n + 1) + 4 * i) & 0x3FFFFF;
        auto [copy, added] = pages.try_emplace(pn);
        if (added) {
            copy->second = spanOf(word, std::uint64_t{pn} * kPage, kPage, "a page of formatting");
        }
        const std::string_view page = copy->second;
        const std::size_t crun = static_cast<unsigned char>(page[kPage - 1]);
        const std::size_t entry = papx ? 13 : 1;
        if (4 * (crun + 1) + entry * crun > kPage - 1) {
            malformed("a page of formatting holds more runs than it has room for");
        }
        for (std::size_t r = 0; r < crun; ++r) {
            Run run;
            run.begin = get32(page, 4 * r);
            run.end = get32(page, 4 * (r + 1));
            const std::size_t offset =
                2 * std::size_t{static_cast<unsigned char>(page[4 * (crun + 1) + entry * r])};
            if (offset != 0) {
                if (offset >= kPage - 1) {
                    malformed("a run's properties are past its page");
                }
                std::size_t size = static_cast<unsigned char>(page[offset]);
                if (papx) {
                    size = size == 0 && offset + 1 < kPage
                               ? 2 + 2 * std::size_t{static_cast<unsigned char>(page[offset + 1])}
                               : 2 * size;
                    run.grpprl = spanOf(page, offset, size, "a paragraph's properties");
                    run.extra = page.substr(4 * (crun + 1) + entry * r + 1, 12);
                } else {
                    run.grpprl = spanOf(page, offset + 1, size, "a run's properties");
                }
            }
            if (run.end < run.begin || (!runs.empty() && run.begin < runs.back().begin)) {
                malformed("the formatting's runs are out of order");
            }
            if (run.end > word.size()) {
                malformed("the formatting's runs reach past the end of the text");
            }
            runs.push_back(run);
        }
    }
    return runs;
}

// The run holding a file position, or -1.
std::ptrdiff_t runAt(const std::vector<Run>& runs, std::uint32_t fc) {
    const auto after = std::upper_bound(runs.begin(), runs.end(), fc,
                                        [](std::uint32_t f, const Run& r) { return f < r.begin; });
    if (after == runs.begin()) {
        return -1;
    }
    const auto run = after - 1;
    return fc < run->end ? run - runs.begin() : -1;
}

// The paragraph style of a PAPX run (its bytes from cb on).
std::uint16_t istdOf(const Run& run) {
    if (run.grpprl.empty()) {
        return 0;
    }
    const std::size_t at = run.grpprl[0] == 0 ? 2 : 1;
    return at + 2 <= run.grpprl.size() ? get16(run.grpprl, at) : 0;
}

// The fonts a character's properties give, as indexes into the font table; -1 where none.
struct Fonts {
    std::array<int, 4> slots = {-1, -1, -1, -1};  // ASCII, the rest, East Asian, complex
    int hint = -1;                                // sprmCIdctHint: 1 for East Asian
    int complex = -1;                             // sprmCFBiDi or sprmCFComplexScripts
    int special = -1;                             // sprmCFSpec: a special character

    void over(const Fonts& other) {
        for (std::size_t i = 0; i < 4; ++i) {
            if (other.slots[i] >= 0) {
                slots[i] = other.slots[i];
            }
        }
        for (auto [mine, theirs] : {std::pair{&hint, &other.hint},
                                    {&complex, &other.complex},
                                    {&special, &other.special}}) {
            if (*theirs >= 0) {
                *mine = *theirs;
            }
        }
    }

    // The font a character is shown in, as Word chooses its slot.
    int fontOf(char32_t c) const {
        const bool eastAsian = (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0x9FFF) ||
                               (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
                               (c >= 0xFF00 && c <= 0xFFEF);
        if (complex == 1 || (c >= 0x0590 && c <= 0x08FF)) {
            return slots[3];
        }
        if (c < 0x80) {
            return slots[0];
        }
        if (eastAsian || (hint == 1 && c >= 0x2000 && c <= 0x2FFF)) {
            return slots[2];
        }
        return slots[1];
    }
};

// The bytes of a sprm's operand after its two-byte code, by its kind (spra).
std::size_t operandSize(std::string_view grpprl, std::size_t at, std::uint16_t sprm) {
    switch (sprm >> 13) {
        case 0:
        case 1:
            return 1;
        case 2:
        case 4:
        case 5:
            return 2;
        case 3:
            return 4;
        case 7:
            return 3;
        default:
            break;
    }
    if (at >= grpprl.size()) {
        return grpprl.size();
    }
    if (sprm == 0xD608 || sprm == 0xD609) {  // sprmTDefTable: a two-byte size, plus one
        return at + 2 <= grpprl.size() ? std::size_t{get16(grpprl, at)} + 1 : grpprl.size();
    }
    return 1 + std::size_t{static_cast<unsigned char>(grpprl[at])};
}

struct StyleSheet {
    struct Style {
        std::uint16_t base = 0x0FFF;
        std::string_view chpx;  // the character properties it gives
    };
    std::vector<Style> styles;
    Fonts defaults;
};

// Calls each(sprm, operand) for every sprm of a property list.
template <class Each>
void eachSprm(std::string_view grpprl, Each each) {
    std::size_t at = 0;
    while (at + 2 <= grpprl.size()) {
        const std::uint16_t sprm = get16(grpprl, at);
        const std::size_t size = operandSize(grpprl, at + 2, sprm);
        if (at + 2 + size > grpprl.size()) {
            return;  // cut short: Word reads no further
        }
        each(sprm, grpprl.substr(at + 2, size));
        at += 2 + size;
    }
}

void applySprms(std::string_view grpprl, const StyleSheet& sheet, Fonts& fonts, int depth);

void applyStyle(const StyleSheet& sheet, std::uint16_t istd, Fonts& fonts, int depth) {
    if (istd >= sheet.styles.size() || depth > 16) {
        return;
    }
    const StyleSheet::Style& style = sheet.styles[istd];
    applyStyle(sheet, style.base, fonts, depth + 1);
    applySprms(style.chpx, sheet, fonts, depth + 1);
}

void applySprms(std::string_view grpprl, const StyleSheet& sheet, Fonts& fonts, int depth) {
    eachSprm(grpprl, [&](std::uint16_t sprm, std::string_view operand) {
        const auto value = [&] {
            return operand.size() >= 2
                       ? get16(operand, 0)
                       : static_cast<std::uint16_t>(static_cast<unsigned char>(operand[0]));
        };
        // A toggle's 0x80 keeps the style's value, 0x81 turns it round: both read here as on
        // only when the style's is, which for these is rare enough to take as off.
        const auto toggle = [&](int& field) { field = (value() & 0xFF) == 1 ? 1 : 0; };
        switch (sprm) {
            case 0x4A30:  // sprmCIstd: the character style beneath the rest
                applyStyle(sheet, value(), fonts, depth + 1);
                break;
            case 0x4A4F:
                fonts.slots[0] = value();
                break;
            case 0x4A50:
                fonts.slots[2] = value();
                break;
            case 0x4A51:
                fonts.slots[1] = value();
                break;
            case 0x4A5E:
                fonts.slots[3] = value();
                break;
            case 0x286F:
                fonts.hint = value() & 0xFF;
                break;
            case 0x085A:
            case 0x0882:
                toggle(fonts.complex);
                break;
            case 0x0855:
                toggle(fonts.special);
                break;
            default:
                break;
        }
    });
}

StyleSheet readStyleSheet(std::string_view table, std::string_view word, const Fib& fib) {
    StyleSheet sheet;
    const std::string_view stsh = spanOf(table, get32(word, fib.fcAt(kStshf)),
                                         get32(word, fib.fcAt(kStshf) + 4), "the style sheet");
    if (stsh.size() < 2) {
        return sheet;
    }
    const std::size_t cbStshi = get16(stsh, 0);
    const std::string_view stshi = spanOf(stsh, 2, cbStshi, "the style sheet's header");
    if (stshi.size() < 4) {
        malformed("its style sheet's header is cut short");
    }
    const std::size_t cstd = get16(stshi, 0);
    const std::size_t baseSize = get16(stshi, 2);
    if (stshi.size() >= 18) {
        sheet.defaults.slots[0] = get16(stshi, 12);
        sheet.defaults.slots[2] = get16(stshi, 14);
        sheet.defaults.slots[1] = get16(stshi, 16);
    }
    if (stshi.size() >= 20) {
        sheet.defaults.slots[3] = get16(stshi, 18);
    }
    std::size_t at = 2 + cbStshi;
    for (std::size_t istd = 0; istd < cstd && at + 2 <= stsh.size(); ++istd) {
        const std::size_t cbStd = get16(stsh, at);
        const std::string_view entry = spanOf(stsh, at + 2, cbStd, "a style");
        at += 2 + cbStd;
        StyleSheet::Style style;
        if (entry.size() >= 10 && baseSize >= 10 && baseSize <= entry.size()) {
            const std::uint16_t stk = get16(entry, 2) & 0x000F;
            style.base = get16(entry, 2) >> 4;
            const std::size_t cupx = get16(entry, 4) & 0x000F;
            std::size_t p = baseSize;
            if (p + 2 <= entry.size()) {
                p += 2 + 2 * std::size_t{get16(entry, p)} + 2;  // the name, and its final 0
            }
            // Paragraph styles give their paragraph properties first, table styles their table's
            // and paragraph's; the character properties follow.
            const std::size_t chpxAt = stk == 1 ? 1 : stk == 2 ? 0 : stk == 3 ? 2 : cupx;
            for (std::size_t u = 0; u < cupx && p + 2 <= entry.size(); ++u) {
                const std::size_t size = get16(entry, p);
                if (p + 2 + size > entry.size()) {
                    break;
                }
                if (u == chpxAt) {
                    style.chpx = entry.substr(p + 2, size);
                }
                p += 2 + size + (size % 2);
            }
        }
        sheet.styles.push_back(style);
    }
    return sheet;
}

struct FontEntry {
    std::string name;      // UTF-8
    std::string_view ffn;  // its FFN, from ffid on
};

struct FontTable {
    std::string_view head;  // cData and cbExtra
    std::vector<FontEntry> fonts;
};

FontTable readFontTable(std::string_view table, std::string_view word, const Fib& fib) {
    const std::string_view sttb = spanOf(table, get32(word, fib.fcAt(kSttbfFfn)),
                                         get32(word, fib.fcAt(kSttbfFfn) + 4), "the font table");
    FontTable out;
    if (sttb.size() < 4) {
        return out;
    }
    if (get16(sttb, 0) == 0xFFFF) {
        malformed("its font table is of the extended kind");
    }
    out.head = sttb.substr(0, 4);
    const std::size_t count = get16(sttb, 0);
    std::size_t at = 4;
    for (std::size_t i = 0; i < count; ++i) {
        if (at >= sttb.size()) {
            malformed("its font table is cut short");
        }
        const std::size_t size = static_cast<unsigned char>(sttb[at]);
        FontEntry entry;
        entry.ffn = spanOf(sttb, at + 1, size, "a font of the font table");
        std::u32string name;
        for (std::size_t k = 39; k + 1 < entry.ffn.size(); k += 2) {
            const char16_t c = get16(entry.ffn, k);
            if (c == 0) {
                break;
            }
            name += c >= 0xD800 && c <= 0xDFFF ? U'\uFFFD' : char32_t{c};
        }
        entry.name = encodeUtf8(name);
        out.fonts.push_back(std::move(entry));
        at += 1 + size;
    }
    return out;
}

// The font table written anew, each converted font's entry naming its Unicode font in the ANSI
// character set (a symbol one would keep Georgian letters from showing) with no other name.
// Out of Unicode, added names the legacy font in an entry of its own after the others.
std::string renamedFontTable(const FontTable& fonts, const FontBook& book,
                             const std::string& added) {
    std::string out(fonts.head);
    if (!added.empty()) {
        put16(out, 0, static_cast<std::uint16_t>(fonts.fonts.size() + 1));
    }
    for (const FontEntry& entry : fonts.fonts) {
        std::string ffn(entry.ffn);
        if (book.formOf(entry.name) && ffn.size() >= 39) {
            ffn.resize(39);
            if (ffn[3] != 0 && ffn[3] != 1) {
                ffn[3] = 0;  // chs: ANSI
            }
            ffn[4] = 0;  // ixchSzAlt: no other name
            for (const char32_t c : decodeUtf8(book.unicodeFont(entry.name))) {
                if (c > 0xFFFF) {
                    ffn += '?';
                    ffn += '\0';
                    continue;
                }
                ffn += static_cast<char>(c & 0xFF);
                ffn += static_cast<char>(c >> 8);
            }
            ffn.append(2, '\0');
            if (ffn.size() > 255) {
                throw DocumentError("the Unicode font's name \"" + book.unicodeFont(entry.name) +
                                    "\" is longer than a Word document's font table holds");
            }
        }
        out += static_cast<char>(ffn.size());
        out += ffn;
    }
    if (!added.empty()) {
        // A variable-pitch TrueType font of the roman family, of normal weight, in the ANSI
        // character set, with no other name and no PANOSE or signature.
        std::string ffn("\x16\x90\x01\x00\x00", 5);
        ffn.append(34, '\0');
        for (const char32_t c : decodeUtf8(added)) {
            ffn += static_cast<char>(c > 0xFFFF ? '?' : c & 0xFF);
            ffn += static_cast<char>(c > 0xFFFF ? 0 : c >> 8);
        }
        ffn.append(2, '\0');
        if (ffn.size() > 255) {
            throw DocumentError("the legacy font's name \"" + added +
                                "\" is longer than a Word document's font table holds");
        }
        out += static_cast<char>(ffn.size());
        out += ffn;
    }
    return out;
}

// New FKPs for runs at new file positions, appended to the stream from a page boundary; returns
// the pages' numbers with the first position of each, and the position after the last.
struct NewRun {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    std::string_view props;  // CHPX: its sprms; PAPX: its PapxInFkp's bytes
    std::string_view extra;  // PAPX: the BxPap's 12 bytes after the offset
};

std::vector<std::pair<std::uint32_t, std::uint32_t>> writeFkps(std::string& stream,
                                                               const std::vector<NewRun>& runs,
                                                               bool papx) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pages;  // (first fc, page number)
    const std::size_t entry = papx ? 13 : 1;
    std::size_t r = 0;
    while (r < runs.size()) {
        stream.resize((stream.size() + kPage - 1) / kPage * kPage, '\0');
        std::string page(kPage, '\0');
        std::size_t low = kPage - 1;  // the properties are placed down from here
        std::size_t crun = 0;
        const std::size_t first = r;
        std::vector<std::size_t> offsets;
        while (r < runs.size()) {
            const std::string_view props = runs[r].props;
            const std::size_t size = props.empty() ? 0 : papx ? props.size() : props.size() + 1;
            std::size_t place = low;
            if (size > 0) {
                place = (low - size) & ~std::size_t{1};
            }
            // The positions and entries of crun + 1 runs, and the next run's position.
            if (size > low || 4 * (crun + 2) + entry * (crun + 1) > place || crun == 0x65 ||
                (papx && crun == 0x1D)) {
                if (crun == 0) {
                    throw DocumentError("a run's properties do not fit in a page of formatting");
                }
                break;
            }
            if (size > 0) {
                if (papx) {
                    page.replace(place, size, props);
                } else {
                    page[place] = static_cast<char>(props.size());
                    page.replace(place + 1, props.size(), props);
                }
                low = place;
            }
            offsets.push_back(size > 0 ? place / 2 : 0);
            ++crun;
            ++r;
        }
        for (std::size_t k = 0; k < crun; ++k) {
            put32(page, 4 * k, runs[first + k].begin);
            page[4 * (crun + 1) + entry * k] = static_cast<char>(offsets[k]);
            if (papx && runs[first + k].extra.size() == 12) {
                page.replace(4 * (crun + 1) + entry * k + 1, 12, runs[first + k].extra);
            }
        }
        put32(page, 4 * crun, runs[first + crun - 1].end);
        page[kPage - 1] = static_cast<char>(crun);
        pages.emplace_back(runs[first].begin, static_cast<std::uint32_t>(stream.size() / kPage));
        stream += page;
    }
    return pages;
}

// The bin table with new pages after the old ones: the old last page's range reaches to the
// new pages' first position, so that the positions follow each other.
std::string extendedBinTable(std::string_view old,
                             const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pages,
                             std::uint32_t end) {
    const std::size_t n = old.size() >= 4 ? (old.size() - 4) / 8 : 0;
    std::vector<std::uint32_t> fcs;
    std::vector<std::uint32_t> pns;
    for (std::size_t i = 0; i < n; ++i) {
        fcs.push_back(get32(old, 4 * i));
        pns.push_back(get32(old, 4 * (n + 1) + 4 * i));
    }
    for (const auto& [fc, pn] : pages) {
        fcs.push_back(fc);
        pns.push_back(pn);
    }
    fcs.push_back(end);
    std::string out((fcs.size() + pns.size()) * 4, '\0');
    for (std::size_t i = 0; i < fcs.size(); ++i) {
        put32(out, 4 * i, fcs[i]);
    }
    for (std::size_t i = 0; i < pns.size(); ++i) {
        put32(out, 4 * (fcs.size() + i), pns[i]);
    }
    return out;
}

// Appends bytes to the table stream and points the FIB's pair at them.
void appendTo(std::string& table, std::string& word, const Fib& fib, std::size_t index,
              const std::string& bytes) {
    table.resize((table.size() + 1) / 2 * 2, '\0');
    put32(word, fib.fcAt(index), static_cast<std::uint32_t>(table.size()));
    put32(word, fib.fcAt(index) + 4, static_cast<std::uint32_t>(bytes.size()));
    table += bytes;
}

}  // namespace

ConvertedDocument convertDoc(std::string_view bytes, FontBook& book, bool write) {
    const CompoundFile file(bytes);
    const auto wordEntry = file.find(u"WordDocument");
    if (!wordEntry) {
        throw DocumentError("a compound file with no WordDocument stream: no Word document");
    }
    std::string word = file.read(*wordEntry);
    const Fib fib = readFib(word);
    const char16_t* tableName = (fib.flags & 0x0200) ? u"1Table" : u"0Table";
    const auto tableEntry = file.find(tableName);
    if (!tableEntry) {
        malformed("it has no table stream");
    }
    const std::string table = file.read(*tableEntry);
    const Clx clx = readClx(table, word, fib);
    const FontTable fontTable = readFontTable(table, word, fib);
    const StyleSheet sheet = readStyleSheet(table, word, fib);
    FkpPages pages;
    const std::vector<Run> chpx = readFkps(table, word, fib, kPlcfBteChpx, false, pages);
    const std::vector<Run> papx = readFkps(table, word, fib, kPlcfBtePapx, true, pages);

    // The text, a character a position.
    const std::uint32_t length =
        clx.pieces.empty() ? 0 : clx.pieces.back().cp + clx.pieces.back().count;
    std::u16string text(length, u'\0');
    for (const Piece& piece : clx.pieces) {
        for (std::uint32_t i = 0; i < piece.count; ++i) {
            text[piece.cp + i] =
                piece.compressed
                    ? charsets::kWindows1252[static_cast<unsigned char>(word[piece.fc + i])]
                    : get16(word, piece.fc + 2 * i);
        }
    }
    // Each position's paragraph style, from its paragraph's mark (the mark, a cell's end or a
    // section's, the paragraph's formatting is found by).
    std::vector<std::uint16_t> paragraphStyle(length, 0);
    {
        std::uint16_t istd = 0;
        std::size_t p = clx.pieces.size();
        for (std::uint32_t cp = length; cp-- > 0;) {
            while (p > 0 && clx.pieces[p - 1].cp > cp) {
                --p;
            }
            const char16_t c = text[cp];
            if (c == u'\r' || c == 0x07 || c == 0x0C) {
                const Piece& piece = clx.pieces[p - 1];
                const std::ptrdiff_t run = runAt(papx, piece.fcOf(cp - piece.cp));
                istd = run >= 0 ? istdOf(papx[run]) : 0;
            }
            paragraphStyle[cp] = istd;
        }
    }
    // Each position's font, one more than its place in the font table (which has 65535 at
    // most), or 0 for what is no text shown in a font: a field's instruction, a special
    // character, a control character.
    std::vector<std::uint16_t> fontsAt(length, 0);
    const auto fontAt = [&](std::uint32_t cp) { return std::int32_t{fontsAt[cp]} - 1; };
    {
        std::vector<bool> fields;  // for each open field, whether its instruction is being read
        std::size_t inInstruction = 0;
        for (const Piece& piece : clx.pieces) {
            const std::string_view prm = (piece.prm & 1) && (piece.prm >> 1) < clx.grpprls.size()
                                             ? clx.grpprls[piece.prm >> 1]
                                             : std::string_view();
            std::ptrdiff_t lastRun = -2;
            std::uint16_t lastStyle = 0xFFFF;
            Fonts fonts;
            for (std::uint32_t i = 0; i < piece.count; ++i) {
                const std::uint32_t cp = piece.cp + i;
                const char16_t c = text[cp];
                if (c == 0x13) {
                    fields.push_back(true);
                    ++inInstruction;
                } else if (c == 0x14 && !fields.empty() && fields.back()) {
                    fields.back() = false;
                    --inInstruction;
                } else if (c == 0x15 && !fields.empty()) {
                    inInstruction -= fields.back() ? 1 : 0;
                    fields.pop_back();
                }
                if (c < 0x20 || inInstruction > 0) {
                    continue;
                }
                const std::ptrdiff_t run = runAt(chpx, piece.fcOf(i));
                if (run != lastRun || paragraphStyle[cp] != lastStyle) {
                    fonts = sheet.defaults;
                    Fonts own;
                    applyStyle(sheet, paragraphStyle[cp], own, 0);
                    if (run >= 0) {
                        applySprms(chpx[run].grpprl, sheet, own, 0);
                    }
                    applySprms(prm, sheet, own, 0);
                    fonts.over(own);
                    lastRun = run;
                    lastStyle = paragraphStyle[cp];
                }
                if (fonts.special == 1) {
                    continue;
                }
                const int font = fonts.fontOf(c);
                fontsAt[cp] = font >= 0 && static_cast<std::size_t>(font) < fontTable.fonts.size()
                                  ? static_cast<std::uint16_t>(font + 1)
                                  : 0;
            }
        }
    }
    std::vector<std::uint16_t>().swap(paragraphStyle);
    static const std::string kNoFont;
    const auto nameOf = [&](std::int32_t font) -> const std::string& {
        return font >= 0 ? fontTable.fonts[font].name : kNoFont;
    };
    LegacyText* legacy = book.legacy();
    for (std::uint32_t cp = 0; cp < length && legacy == nullptr; ++cp) {
        if (fontAt(cp) >= 0) {
            book.sample(nameOf(fontAt(cp)), text[cp]);
        }
    }
    book.decide();
    ConvertedDocument done;
    if (!write) {
        return done;
    }

    // The stream is written on where it was read (what is read of it after, the formatting's
    // pages and the bin tables' places, was taken before).
    const std::uint32_t chpxAt = get32(word, fib.fcAt(kPlcfBteChpx));
    const std::uint32_t chpxSize = get32(word, fib.fcAt(kPlcfBteChpx) + 4);
    const std::uint32_t papxAt = get32(word, fib.fcAt(kPlcfBtePapx));
    const std::uint32_t papxSize = get32(word, fib.fcAt(kPlcfBtePapx) + 4);
    std::string newWord = std::move(word);
    std::string newTable = table;
    bool changed = false;
    std::vector<NewRun> newChpx;
    std::vector<NewRun> newPapx;
    std::uint32_t movedEnd = 0;
    // Out of Unicode: the legacy font's place in the font table (a new entry when it has none),
    // and each run's properties with it in every slot, by the run.
    std::int32_t legacyFont = -1;
    std::map<std::ptrdiff_t, std::string> legacyProperties;
    if (legacy != nullptr) {
        for (std::size_t i = 0; i < fontTable.fonts.size() && legacyFont < 0; ++i) {
            if (fontTable.fonts[i].name == book.legacyFont()) {
                legacyFont = static_cast<std::int32_t>(i);
            }
        }
    }
    const auto legacyRun = [&](std::ptrdiff_t run) -> std::string_view {
        const auto found = legacyProperties.find(run);
        if (found != legacyProperties.end()) {
            return found->second;
        }
        // The run's own fonts left out: some readers take the first of a sprm, not the last.
        std::string props;
        eachSprm(run >= 0 ? chpx[run].grpprl : std::string_view(),
                 [&](std::uint16_t sprm, std::string_view operand) {
                     if (sprm != 0x4A4F && sprm != 0x4A50 && sprm != 0x4A51 && sprm != 0x4A5E) {
                         props += static_cast<char>(sprm & 0xFF);
                         props += static_cast<char>(sprm >> 8);
                         props += operand;
                     }
                 });
        const auto font = static_cast<std::uint16_t>(
            legacyFont >= 0 ? legacyFont : static_cast<std::int32_t>(fontTable.fonts.size()));
        for (const std::uint16_t sprm : {0x4A4F, 0x4A50, 0x4A51, 0x4A5E}) {
            props += static_cast<char>(sprm & 0xFF);
            props += static_cast<char>(sprm >> 8);
            props += static_cast<char>(font & 0xFF);
            props += static_cast<char>(font >> 8);
        }
        if (props.size() > 255) {
            throw DocumentError("a run's formatting is too long to add the legacy font to");
        }
        return legacyProperties.emplace(run, std::move(props)).first->second;
    };
    bool legacyUsed = false;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> legacyBytes;  // the legacy font's text
    for (const Piece& piece : clx.pieces) {
        // Converted where it stands in the text (which is read after only for its marks).
        char16_t* const converted = text.data() + piece.cp;
        std::vector<bool> inLegacy(legacy != nullptr ? piece.count : 0);
        bool pieceChanged = false;
        for (std::uint32_t i = 0; i < piece.count; ++i) {
            const std::int32_t font = fontAt(piece.cp + i);
            if (font < 0) {
                continue;
            }
            if (legacy != nullptr) {
                // The text between two characters of no font, as one: spaces between letters
                // join them in the legacy font's run.
                std::uint32_t end = i;
                while (end < piece.count && fontAt(piece.cp + end) >= 0) {
                    ++end;
                }
                const std::u32string span(converted + i, converted + end);
                const std::vector<std::optional<char32_t>> letters = legacy->convertText(span);
                for (std::uint32_t k = 0; k < letters.size(); ++k) {
                    if (letters[k]) {
                        converted[i + k] = static_cast<char16_t>(*letters[k]);
                        inLegacy[i + k] = true;
                        pieceChanged = true;
                    }
                }
                i = end - 1;
                continue;
            }
            const char32_t to = book.convert(nameOf(font), converted[i]);
            if (to != converted[i]) {
                converted[i] = to > 0xFFFF ? u'?' : static_cast<char16_t>(to);
                pieceChanged = true;
            }
        }
        if (!pieceChanged) {
            continue;
        }
        changed = true;
        legacyUsed = legacyUsed || legacy != nullptr;
        if (!piece.compressed) {
            for (std::uint32_t i = 0; i < piece.count; ++i) {
                put16(newWord, piece.fc + 2 * i, converted[i]);
                if (!inLegacy.empty() && inLegacy[i]) {
                    const std::uint32_t at = piece.fcOf(i);
                    if (!legacyBytes.empty() && legacyBytes.back().second == at) {
                        legacyBytes.back().second = at + 2;
                    } else {
                        legacyBytes.emplace_back(at, at + 2);
                    }
                }
            }
            continue;
        }
        // Written anew as UTF-16 at the stream's end, with its formatting there too. (Out of
        // Unicode no compressed piece changes: Windows-1252 has no Georgian letter.)
        newWord.resize((newWord.size() + 1) / 2 * 2, '\0');
        const auto fc = static_cast<std::uint32_t>(newWord.size());
        for (const char16_t c : std::u16string_view(converted, piece.count)) {
            newWord += static_cast<char>(c & 0xFF);
            newWord += static_cast<char>(c >> 8);
        }
        put32(newTable, piece.pcdAt + 2, fc);
        for (auto [runs, into] : {std::pair{&chpx, &newChpx}, {&papx, &newPapx}}) {
            for (std::uint32_t i = 0; i < piece.count; ++i) {
                const std::ptrdiff_t run = runAt(*runs, piece.fcOf(i));
                const std::string_view props = runs == &chpx && !inLegacy.empty() && inLegacy[i]
                                                   ? legacyRun(run)
                                               : run >= 0 ? (*runs)[run].grpprl
                                                          : std::string_view();
                const std::string_view extra = run >= 0 ? (*runs)[run].extra : std::string_view();
                const std::uint32_t at = fc + 2 * i;
                if (i > 0 && into->back().end == at && into->back().props.data() == props.data() &&
                    into->back().props.size() == props.size()) {
                    into->back().end = at + 2;
                } else {
                    into->push_back({at, at + 2, props, extra});
                }
            }
        }
        movedEnd = static_cast<std::uint32_t>(newWord.size());
    }
    if (!legacyBytes.empty()) {
        // The marks of the paragraphs that hold the legacy font's letters, in UTF-16 pieces.
        std::sort(legacyBytes.begin(), legacyBytes.end());
        const auto inLegacyFont = [&](std::uint32_t fc) {
            const auto after = std::upper_bound(
                legacyBytes.begin(), legacyBytes.end(), fc,
                [](std::uint32_t f, const std::pair<std::uint32_t, std::uint32_t>& r) {
                    return f < r.first;
                });
            return after != legacyBytes.begin() && fc < (after - 1)->second;
        };
        std::vector<std::pair<std::uint32_t, std::uint32_t>> marks;
        bool holds = false;
        for (const Piece& piece : clx.pieces) {
            for (std::uint32_t i = 0; i < piece.count; ++i) {
                const char16_t c = text[piece.cp + i];
                if (c == u'\r' || c == 0x07 || c == 0x0C) {
                    if (holds && !piece.compressed) {
                        marks.emplace_back(piece.fcOf(i), piece.fcOf(i) + 2);
                    }
                    holds = false;
                } else if (!piece.compressed && inLegacyFont(piece.fcOf(i))) {
                    holds = true;
                }
            }
        }
        legacyBytes.insert(legacyBytes.end(), marks.begin(), marks.end());
        // Out of Unicode the text stays where it is and the character formatting is written
        // anew: each run split where the legacy font's letters start and end, those given it.
        std::sort(legacyBytes.begin(), legacyBytes.end());
        std::vector<NewRun> runs;
        std::size_t next = 0;
        for (std::size_t r = 0; r < chpx.size(); ++r) {
            const Run& run = chpx[r];
            if (!runs.empty() && runs.back().end < run.begin) {
                runs.push_back({runs.back().end, run.begin, {}, {}});
            }
            std::uint32_t at = run.begin;
            while (next < legacyBytes.size() && legacyBytes[next].second <= at) {
                ++next;
            }
            for (std::size_t k = next; at < run.end; ++k) {
                const bool inside = k < legacyBytes.size() && legacyBytes[k].first <= at;
                const std::uint32_t end = k >= legacyBytes.size() ? run.end
                                          : inside ? std::min(run.end, legacyBytes[k].second)
                                                   : std::min(run.end, legacyBytes[k].first);
                runs.push_back(
                    {at, end, inside ? legacyRun(static_cast<std::ptrdiff_t>(r)) : run.grpprl, {}});
                at = end;
                if (!inside) {
                    --k;  // the same range, from its start
                }
            }
        }
        if (!runs.empty()) {
            const auto pages = writeFkps(newWord, runs, false);
            appendTo(newTable, newWord, fib, kPlcfBteChpx,
                     extendedBinTable({}, pages, runs.back().end));
        }
    }
    if (!newChpx.empty()) {
        // Runs must follow each other: a gap between moved pieces is a run of its own.
        for (auto* runs : {&newChpx, &newPapx}) {
            std::vector<NewRun> joined;
            for (const NewRun& run : *runs) {
                if (!joined.empty() && joined.back().end != run.begin) {
                    joined.push_back({joined.back().end, run.begin, {}, {}});
                }
                joined.push_back(run);
            }
            *runs = std::move(joined);
        }
        const std::string oldChpx(spanOf(table, chpxAt, chpxSize, "formatting"));
        const std::string oldPapx(spanOf(table, papxAt, papxSize, "formatting"));
        const auto chpxPages = writeFkps(newWord, newChpx, false);
        const auto papxPages = writeFkps(newWord, newPapx, true);
        appendTo(newTable, newWord, fib, kPlcfBteChpx,
                 extendedBinTable(oldChpx, chpxPages, movedEnd));
        appendTo(newTable, newWord, fib, kPlcfBtePapx,
                 extendedBinTable(oldPapx, papxPages, movedEnd));
    }
    const bool renamed = std::any_of(fontTable.fonts.begin(), fontTable.fonts.end(),
                                     [&](const FontEntry& f) { return book.formOf(f.name); });
    if (renamed || (legacyUsed && legacyFont < 0)) {
        appendTo(newTable, newWord, fib, kSttbfFfn,
                 renamedFontTable(fontTable, book,
                                  legacyUsed && legacyFont < 0 ? book.legacyFont() : ""));
        changed = true;
    }
    // What was read is let go before the file is written anew.
    std::u16string().swap(text);
    std::vector<std::uint16_t>().swap(fontsAt);
    if (!changed) {
        done.bytes = std::string(bytes);
        return done;
    }
    put32(newWord, fib.cbMacAt, static_cast<std::uint32_t>(newWord.size()));
    std::vector<std::pair<std::uint32_t, std::string>> replaced;
    replaced.emplace_back(*wordEntry, std::move(newWord));
    replaced.emplace_back(*tableEntry, std::move(newTable));
    done.bytes = file.rebuilt(std::move(replaced));
    return done;
}

}  // namespace telvaris
