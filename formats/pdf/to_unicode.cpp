/*
 * Parses the text of a CMap into a sorted list of codes and their texts, changes those texts
 * through a legacy layout, and prints such a list as a CMap again. Parsing is a small state
 * machine over qpdf's tokens: it gathers the operands of a section, interprets them when the
 * matching end keyword arrives, and keeps the results in an ordered map with one entry for each
 * code. Rewriting changes the list in place, character by character, and printing takes it
 * together with its code space. Glyph names are turned into characters by a separate lookup that
 * needs no CMap. Malformed entries are skipped, not reported.
 */
#include "formats/pdf/to_unicode.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <utility>

#include "core/charsets.h"
#include "formats/documents/document_fonts.h"

namespace telvaris {
namespace {

// The codes of a range are counted out at most this many at a time.
constexpr std::uint32_t kMostInRange = 65536;

// The names of the Windows-1252 characters' glyphs, by byte from 0x20; "" where the byte has
// no character of its own.
// clang-format off
constexpr std::array<std::string_view, 224> kWinAnsiNames = {
    "space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand", "quotesingle",
    "parenleft", "parenright", "asterisk", "plus", "comma", "hyphen", "period", "slash",
    "zero", "one", "two", "three", "four", "five", "six", "seven",
    "eight", "nine", "colon", "semicolon", "less", "equal", "greater", "question",
    "at", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z",
    "bracketleft", "backslash", "bracketright", "asciicircum", "underscore",
    "grave", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z",
    "braceleft", "bar", "braceright", "asciitilde", "",
    "Euro", "", "quotesinglbase", "florin", "quotedblbase", "ellipsis", "dagger", "daggerdbl",
    "circumflex", "perthousand", "Scaron", "guilsinglleft", "OE", "", "Zcaron", "",
    "", "quoteleft", "quoteright", "quotedblleft", "quotedblright", "bullet", "endash", "emdash",
    "tilde", "trademark", "scaron", "guilsinglright", "oe", "", "zcaron", "Ydieresis",
    "nbspace", "exclamdown", "cent", "sterling", "currency", "yen", "brokenbar", "section",
    "dieresis", "copyright", "ordfeminine", "guillemotleft", "logicalnot", "sfthyphen",
    "registered", "macron",
    "degree", "plusminus", "twosuperior", "threesuperior", "acute", "mu", "paragraph",
    "periodcentered", "cedilla", "onesuperior", "ordmasculine", "guillemotright", "onequarter",
    "onehalf", "threequarters", "questiondown",
    "Agrave", "Aacute", "Acircumflex", "Atilde", "Adieresis", "Aring", "AE", "Ccedilla",
    "Egrave", "Eacute", "Ecircumflex", "Edieresis", "Igrave", "Iacute", "Icircumflex", "Idieresis",
    "Eth", "Ntilde", "Ograve", "Oacute", "Ocircumflex", "Otilde", "Odieresis", "multiply",
    "Oslash", "Ugrave", "Uacute", "Ucircumflex", "Udieresis", "Yacute", "Thorn", "germandbls",
    "agrave", "aacute", "acircumflex", "atilde", "adieresis", "aring", "ae", "ccedilla",
    "egrave", "eacute", "ecircumflex", "edieresis", "igrave", "iacute", "icircumflex", "idieresis",
    "eth", "ntilde", "ograve", "oacute", "ocircumflex", "otilde", "odieresis", "divide",
    "oslash", "ugrave", "uacute", "ucircumflex", "udieresis", "yacute", "thorn", "ydieresis",
};
// clang-format on

std::optional<std::uint32_t> hexNumber(std::string_view digits) {
    // Six digits are the most a code point needs, and the limit also keeps value within 24 bits,
    // so the sum below cannot overflow.
    if (digits.empty() || digits.size() > 6) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : digits) {
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;  // glyph names spell their digits in capitals
        if (d < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<std::uint32_t>(d);
    }
    return value;
}

bool isCharacter(std::uint32_t c) {
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// A code as a string operand gives it: 1 to 4 bytes, big-endian; length 0 for none.
struct Code {
    std::uint32_t value = 0;
    // The length is part of the code's identity: <41> and <0041> have the same value but are
    // different codes.
    std::uint8_t length = 0;
};
Code codeOf(const std::string& bytes) {
    if (bytes.empty() || bytes.size() > 4) {
        return {};
    }
    std::uint32_t value = 0;
    for (const char b : bytes) {
        // The cast keeps a byte from 0x80 up from being sign-extended where char is signed. The
        // bytes 01 41 give 0x0141 with length 2.
        value = (value << 8) | static_cast<std::uint8_t>(b);
    }
    return Code{value, static_cast<std::uint8_t>(bytes.size())};
}

// UTF-16BE as a CMap's destination holds it, as code units; a byte left over is dropped.
std::vector<std::uint16_t> unitsOf(const std::string& bytes) {
    std::vector<std::uint16_t> units;
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
        units.push_back(static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) << 8 |
                                                   static_cast<std::uint8_t>(bytes[at + 1])));
    }
    return units;
}

// Joins surrogate pairs: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. A surrogate
// without its partner becomes U+FFFD, so the text never holds half a pair, which appendUtf16 would
// write out as it is.
std::u32string textOf(const std::vector<std::uint16_t>& units) {
    std::u32string text;
    for (std::size_t at = 0; at < units.size(); ++at) {
        const std::uint16_t u = units[at];
        if (u >= 0xD800 && u <= 0xDBFF && at + 1 < units.size() && units[at + 1] >= 0xDC00 &&
            units[at + 1] <= 0xDFFF) {
            text +=
                static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (units[at + 1] - 0xDC00));
            ++at;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            text += U'\uFFFD';
        } else {
            text += static_cast<char32_t>(u);
        }
    }
    return text;
}

// One operand of a CMap section: a string, the bounds of an array, or anything else.
struct Operand {
    enum Kind { String, ArrayOpen, ArrayClose, Other } kind;
    std::string value;  // a string's bytes
};

// Where the reader stands in the CMap. Outside a section operands are dropped at each keyword;
// begincodespacerange, beginbfchar and beginbfrange start a section, which gathers its
// operands until the keyword that ends it, and is then read whole.
enum class Section { Outside, Codespace, Chars, Ranges };

// Holds the state of reading one CMap. read() moves the results out at its end, so readToUnicode
// makes a new Reader for each CMap.
class Reader {
public:
    ToUnicodeMap read(std::string_view cmap) {
        auto input = std::make_shared<BufferInputSource>("ToUnicode", std::string(cmap));
        QPDFTokenizer tokenizer;
        // Makes the end of the input arrive as a tt_eof token, which is what ends the loop below.
        tokenizer.allowEOF();
        for (;;) {
            // The last argument lets a malformed token come back as a token instead of an
            // exception. Inside a section it becomes an Other operand, which fits no entry.
            const QPDFTokenizer::Token token = tokenizer.readToken(input, "ToUnicode", true);
            const auto type = token.getType();
            if (type == QPDFTokenizer::tt_eof) {
                break;
            }
            // The number before a begin keyword arrives outside a section and is dropped, so the
            // entries actually present decide how many are read, whatever count the CMap claims.
            if (type == QPDFTokenizer::tt_word) {
                keyword(token.getValue());
            } else if (section_ != Section::Outside) {
                operands_.push_back(
                    {type == QPDFTokenizer::tt_string        ? Operand::String
                     : type == QPDFTokenizer::tt_array_open  ? Operand::ArrayOpen
                     : type == QPDFTokenizer::tt_array_close ? Operand::ArrayClose
                                                             : Operand::Other,
                     type == QPDFTokenizer::tt_string ? token.getValue() : std::string()});
            }
        }
        ToUnicodeMap map;
        map.codespace = std::move(codespace_);
        map.codes.reserve(codes_.size());
        // The map's order, by length and then by code, is the order ToUnicodeMap promises. The two
        // parts of the key change places because CodeText puts the code first.
        for (auto& [key, text] : codes_) {
            map.codes.push_back({key.second, key.first, std::move(text)});
        }
        return map;
    }

private:
    // An end keyword counts only for the section that is open: endbfchar inside a bfrange section
    // falls to the last branch, which drops the operands but leaves the section open. A begin
    // keyword starts afresh even when the section before it was never closed, and the operands of
    // that one are lost.
    void keyword(const std::string& word) {
        if (word == "begincodespacerange") {
            start(Section::Codespace);
        } else if (word == "beginbfchar") {
            start(Section::Chars);
        } else if (word == "beginbfrange") {
            start(Section::Ranges);
        } else if (word == "endcodespacerange" && section_ == Section::Codespace) {
            readCodespace();
        } else if (word == "endbfchar" && section_ == Section::Chars) {
            readChars();
        } else if (word == "endbfrange" && section_ == Section::Ranges) {
            readRanges();
        } else {
            operands_.clear();  // a keyword of no section read here: its operands say nothing
            return;
        }
        // The begin keywords reach this point too, and must not undo the section start() has just
        // set.
        if (word.compare(0, 3, "end") == 0) {
            section_ = Section::Outside;
            operands_.clear();
        }
    }

    void start(Section section) {
        section_ = section;
        operands_.clear();
    }

    bool stringAt(std::size_t at) const {
        return at < operands_.size() && operands_[at].kind == Operand::String;
    }
    // The code the operand at gives, or one of length 0.
    Code codeAt(std::size_t at) const {
        return stringAt(at) ? codeOf(operands_[at].value) : Code{};
    }

    void readCodespace() {
        for (std::size_t at = 0; at + 1 < operands_.size(); at += 2) {
            const Code low = codeAt(at), high = codeAt(at + 1);
            // Both bounds must have the same length and stand in order. At most 256 ranges are
            // kept, which bounds memory; later ones are ignored.
            if (low.length != 0 && low.length == high.length && low.value <= high.value &&
                codespace_.size() < 256) {
                codespace_.push_back({low.value, high.value, low.length});
            }
        }
    }

    void readChars() {
        for (std::size_t at = 0; at + 1 < operands_.size(); at += 2) {
            const Code code = codeAt(at);
            // An empty destination string is stored as empty text: it still replaces an earlier
            // entry for the code, and writeToUnicode then leaves the code out.
            if (code.length != 0 && stringAt(at + 1)) {
                put(code, textOf(unitsOf(operands_[at + 1].value)));
            }
        }
    }

    void readRanges() {
        std::size_t at = 0;
        // An entry is two codes followed by a string or an array, so at least three operands must
        // be left; an incomplete one at the end is ignored.
        while (at + 2 < operands_.size()) {
            const Code first = codeAt(at), last = codeAt(at + 1);
            const bool range =
                first.length != 0 && first.length == last.length && first.value <= last.value;
            // The difference is capped before 1 is added: for <00000000> <FFFFFFFF> adding first
            // would wrap to 0. The range <20> <7E> gives 0x5E + 1 = 95 codes, and an invalid range
            // gives 0.
            const std::uint32_t count =
                range ? std::min(last.value - first.value, kMostInRange - 1) + 1 : 0;
            // An array names a text for each code in turn. It is walked to its end even when the
            // range is invalid, so that the next entry starts at the right operand; an item that
            // is no string still uses up its code, and items past the range are ignored.
            if (operands_[at + 2].kind == Operand::ArrayOpen) {
                std::size_t item = at + 3;
                for (std::uint32_t i = 0;
                     item < operands_.size() && operands_[item].kind != Operand::ArrayClose;
                     ++item, ++i) {
                    if (range && i < count && stringAt(item)) {
                        put({first.value + i, first.length},
                            textOf(unitsOf(operands_[item].value)));
                    }
                }
                at = item + 1;
                continue;
            }
            if (range && stringAt(at + 2)) {
                std::vector<std::uint16_t> units = unitsOf(operands_[at + 2].value);
                // A single destination counts up with the codes in its last UTF-16 unit: <41> <43>
                // <10D0> maps 41, 42 and 43 to U+10D0, U+10D1 and U+10D2. An empty destination has
                // no unit to count up and maps nothing.
                for (std::uint32_t i = 0; i < count && !units.empty(); ++i) {
                    put({first.value + i, first.length}, textOf(units));
                    if (units.back() == 0xFFFF) {
                        break;  // the destination would wrap round
                    }
                    ++units.back();
                }
            }
            at += 3;
        }
    }

    void put(Code code, std::u32string text) {
        const auto key = std::make_pair(code.length, code.value);
        // Once the map is full no new code is added, but a code already in it can still take a
        // later text.
        if (codes_.size() < kMostCodes || codes_.count(key) != 0) {
            codes_[key] = std::move(text);
        }
    }

    Section section_ = Section::Outside;
    std::vector<Operand> operands_;  // of the section being read
    std::vector<CodeRange> codespace_;
    std::map<std::pair<std::uint8_t, std::uint32_t>, std::u32string> codes_;  // by length, code
};

// Writes exactly the given number of digits, with leading zeros: 0x41 in 4 digits is 0041. The
// width matters, since a reader takes a code's length from its digits.
void appendHex(std::string& out, std::uint32_t value, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out += kDigits[(value >> shift) & 0xF];
    }
}

void appendUtf16(std::string& out, const std::u32string& text) {
    for (const char32_t c : text) {
        if (c >= 0x10000) {
            // The reverse of textOf: U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give
            // D83D and whose lower ten bits 0x200 give DE00.
            appendHex(out, 0xD800 + ((c - 0x10000) >> 10), 4);
            appendHex(out, 0xDC00 + ((c - 0x10000) & 0x3FF), 4);
        } else {
            appendHex(out, c, 4);
        }
    }
}

}  // namespace

ToUnicodeMap readToUnicode(std::string_view cmap) {
    return Reader().read(cmap);
}

std::string writeToUnicode(const ToUnicodeMap& map) {
    std::string out =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n";
    std::vector<CodeRange> space = map.codespace;
    if (space.empty()) {  // every length the codes have, whole
        for (const CodeText& code : map.codes) {
            if (std::none_of(space.begin(), space.end(),
                             [&](const CodeRange& r) { return r.length == code.length; })) {
                // The shift is done in 64 bits because a four-byte code needs 1 << 32 before the
                // subtraction. One byte gives 0 to FF, two give 0 to FFFF.
                space.push_back(
                    {0, static_cast<std::uint32_t>((std::uint64_t{1} << (8 * code.length)) - 1),
                     code.length});
            }
        }
        // With no codes either, a one-byte space is declared, so the CMap always has a code space
        // section.
        if (space.empty()) {
            space.push_back({0, 0xFF, 1});
        }
    }
    // A CMap section may hold at most 100 entries, so longer lists are split, here and for bfchar
    // below: 250 entries make sections of 100, 100 and 50.
    for (std::size_t at = 0; at < space.size(); at += 100) {
        const std::size_t n = std::min<std::size_t>(100, space.size() - at);
        out += std::to_string(n) + " begincodespacerange\n";
        for (std::size_t i = at; i < at + n; ++i) {
            out += '<';
            appendHex(out, space[i].low, space[i].length * 2);
            out += "> <";
            appendHex(out, space[i].high, space[i].length * 2);
            out += ">\n";
        }
        out += "endcodespacerange\n";
    }
    // Gathered before anything is written, because each section's count comes ahead of its entries
    // and must not include codes without text. The pointers refer into map.codes, which stays
    // unchanged here.
    std::vector<const CodeText*> written;
    for (const CodeText& code : map.codes) {
        if (!code.text.empty()) {
            written.push_back(&code);
        }
    }
    for (std::size_t at = 0; at < written.size(); at += 100) {
        const std::size_t n = std::min<std::size_t>(100, written.size() - at);
        out += std::to_string(n) + " beginbfchar\n";
        for (std::size_t i = at; i < at + n; ++i) {
            out += '<';
            appendHex(out, written[i]->code, written[i]->length * 2);
            out += "> <";
            appendUtf16(out, written[i]->text);
            out += ">\n";
        }
        out += "endbfchar\n";
    }
    out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return out;
}

std::optional<char32_t> georgianLetter(char32_t c, LegacyLayout layout) {
    const int b = legacyByte(c);
    if (b < 0) {
        return std::nullopt;
    }
    // A font's codes are characters: Normal in UTF-8's letters are Latin letters too.
    const char32_t letter =
        charsets::letterOf(formRow(layout.form).letters, static_cast<std::uint8_t>(b));
    if (letter == 0) {
        return std::nullopt;
    }
    // The table gives the ordinary letter; a font that draws capitals has it exchanged for its
    // Mtavruli form.
    return layout.capitals ? charsets::mtavruliOf(letter) : letter;
}

char32_t legacyCharacter(char32_t c, LegacyLayout layout) {
    if (const auto letter = georgianLetter(c, layout)) {
        return *letter;
    }
    // Reached only when the layout has no letter at c, so letters win over the byte's own
    // character. U+F031 becomes the digit 1 of byte 0x31; a byte whose table entry is 0 leaves c
    // as it is.
    if (c >= 0xF020 && c <= 0xF0FF && charsets::kWindows1252[c - 0xF000] != 0) {
        return charsets::kWindows1252[c - 0xF000];
    }
    return c;
}

std::size_t rewriteThrough(ToUnicodeMap& map, LegacyLayout layout) {
    std::size_t letters = 0;
    for (CodeText& code : map.codes) {
        // Set once for a code however many of its characters become letters, so the result counts
        // codes: a ligature of two letters adds 1.
        bool any = false;
        for (char32_t& c : code.text) {
            if (const auto letter = georgianLetter(c, layout)) {
                c = *letter;
                any = true;
            } else {
                c = legacyCharacter(c, layout);
            }
        }
        letters += any;
    }
    return letters;
}

std::optional<char32_t> glyphCharacter(std::string_view name) {
    for (std::size_t i = 0; i < kWinAnsiNames.size(); ++i) {
        // The table's holes are empty strings, so without the first test an empty name would match
        // one of them. An index is the byte less 0x20: A stands at 33, which gives 0x41.
        if (!kWinAnsiNames[i].empty() && kWinAnsiNames[i] == name) {
            return charsets::kWindows1252[i + 0x20];
        }
    }
    std::optional<std::uint32_t> value;
    // Tried after the table, so names such as u and uacute are already settled. uni10D0 and u10D0
    // both give U+10D0, while a uni name with more than four digits gives none.
    if (name.size() == 7 && name.substr(0, 3) == "uni") {
        value = hexNumber(name.substr(3));
    } else if ((name.size() >= 5 && name.size() <= 7) && name[0] == 'u') {
        value = hexNumber(name.substr(1));
    }
    // Hexadecimal digits can also spell a surrogate or a number above 0x10FFFF, as uniD800 does;
    // such a name stands for no character.
    if (value && isCharacter(*value)) {
        return static_cast<char32_t>(*value);
    }
    return std::nullopt;
}

}  // namespace telvaris
