#include "formats/pdf/pdf.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFWriter.hh>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "core/charsets.h"
#include "core/detect.h"
#include "core/fonts.h"
#include "formats/pdf/font_cmap.h"

namespace telvaris {
namespace {

constexpr std::size_t kSampleLimit = std::size_t{1} << 20;  // bytes of each font detected
constexpr int kDeepest = 16;                                // forms drawn inside forms, at most
// The most codes read for all the fonts of a document (each a few dozen bytes): a bound on
// memory whatever its ToUnicode CMaps claim.
constexpr std::size_t kMostCodesRead = std::size_t{1} << 22;

// A font's name without the subset tag a PDF writer puts before it (six capitals and '+').
std::string_view withoutSubsetTag(std::string_view name) {
    if (name.size() > 7 && name[6] == '+' &&
        std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; })) {
        name.remove_prefix(7);
    }
    return name;
}

// A font's name as people know it: its /BaseFont without the subset tag (a Type 3 font's /Name,
// which it may have in its place).
std::string familyName(QPDFObjectHandle font) {
    QPDFObjectHandle base = font.getKey("/BaseFont");
    if (!base.isName() && font.getKey("/Subtype").isNameAndEquals("/Type3")) {
        base = font.getKey("/Name");
    }
    const std::string name(
        withoutSubsetTag(base.isName() ? base.getName().substr(1) : std::string()));
    return name.empty() ? "(a font with no name)" : name;
}

// A font's name without the style a PDF writer joins to a TrueType font's after a comma:
// "AcadNusx,Bold" is AcadNusx. (A PostScript name's "-Bold" is a word of its own already.)
std::string_view withoutStyle(std::string_view name) {
    const std::size_t comma = name.find(',');
    return comma != std::string_view::npos && comma > 0 ? name.substr(0, comma) : name;
}

struct Family;

// One font object of the PDF, and the text shown in it.
struct FontObject {
    QPDFObjectHandle dict;
    std::string family;
    Family* familyOf = nullptr;           // the family of that name
    bool composite = false;               // Type0: two bytes a code
    std::optional<ToUnicodeMap> reading;  // what its codes stand for now; none: not known
    bool hadToUnicode = false;            // the reading is its own ToUnicode
    std::string unreadable;               // why its codes say nothing, when they do not
    std::unordered_map<std::uint32_t, const std::u32string*> text;  // each code's, in reading
    std::unordered_map<std::uint32_t, std::uint64_t> shown;         // how often each code is shown
    // Each code's advance, for a font size of 1 (the font's widths over 1000): where its text
    // is placed one glyph at a time, the gaps between glyphs tell its words apart.
    bool metrics = false;                                // the advances are known
    std::vector<float> widths;                           // a simple font's, by code
    std::unordered_map<std::uint32_t, float> cidWidths;  // a composite font's, by code
    float defaultWidth = 0;                              // a composite font's other codes'
    float space = 0.25f;                                 // the space's advance

    float advance(std::uint32_t code) const {
        if (!composite) {
            return code < widths.size() ? widths[code] : 0;
        }
        const auto found = cidWidths.find(code);
        return found != cidWidths.end() ? found->second : defaultWidth;
    }
};

// The text of all font objects of one name.
struct Family {
    std::string sample;          // its characters as 8-bit bytes, the first MiB
    std::uint64_t georgian = 0;  // Georgian letters in Unicode shown in it
    std::size_t order = 0;       // when it was first met
    std::vector<FontObject*> objects;
    PdfFontOutcome outcome;
};

// What a simple font's codes stand for by its encoding: /Differences over a base encoding
// (WinAnsi, or the codes' own Windows-1252 characters for a symbolic font's built-in one).
ToUnicodeMap encodingReading(QPDFObjectHandle font) {
    std::array<char32_t, 256> chars{};
    QPDFObjectHandle encoding = font.getKey("/Encoding");
    QPDFObjectHandle base = encoding.isDictionary() ? encoding.getKey("/BaseEncoding") : encoding;
    const std::string baseName = base.isName() ? base.getName() : "";
    for (unsigned b = 0x20; b < 256; ++b) {
        const bool ascii = b < 0x7F;
        if (baseName == "/MacRomanEncoding" || baseName == "/StandardEncoding") {
            chars[b] = ascii ? b : 0;  // their letters and digits are ASCII's
        } else {
            chars[b] = charsets::kWindows1252[b];
        }
    }
    QPDFObjectHandle differences =
        encoding.isDictionary() ? encoding.getKey("/Differences") : QPDFObjectHandle::newNull();
    if (differences.isArray()) {
        long long code = 0;
        for (QPDFObjectHandle item : differences.aitems()) {
            if (item.isInteger()) {
                code = item.getIntValue();
            } else if (item.isName()) {
                if (code >= 0 && code < 256) {
                    // A name of no known character (geo192, g65) stands for the code itself,
                    // as readers take it: the byte a legacy font draws its letter at.
                    const auto b = static_cast<std::size_t>(code);
                    chars[b] = glyphCharacter(item.getName().substr(1))
                                   .value_or(b >= 0x20 ? charsets::kWindows1252[b] : 0);
                }
                ++code;
            }
        }
    }
    ToUnicodeMap map;
    map.codespace.push_back({0, 0xFF, 1});
    for (unsigned b = 0; b < 256; ++b) {
        if (chars[b] != 0) {
            map.codes.push_back({b, 1, std::u32string(1, chars[b])});
        }
    }
    return map;
}

// Whether readers find some of the font's glyphs through its ToUnicode, so that a new one would
// change the page: where its /Differences name a glyph of no known character, a TrueType
// font's glyph is looked up in its Unicode cmap at the character the ToUnicode gives the code
// (poppler's rule), and so is a substitute's for a Type 1 font not embedded. A Type 1 font's
// own program and a Type 3 font find their glyphs by the names themselves.
bool glyphsThroughToUnicode(QPDFObjectHandle font) {
    QPDFObjectHandle subtype = font.getKey("/Subtype");
    QPDFObjectHandle descriptor = font.getKey("/FontDescriptor");
    const bool embedded = descriptor.isDictionary() && (descriptor.getKey("/FontFile").isStream() ||
                                                        descriptor.getKey("/FontFile3").isStream());
    if (!subtype.isNameAndEquals("/TrueType") &&
        !((subtype.isNameAndEquals("/Type1") || subtype.isNameAndEquals("/MMType1")) &&
          !embedded)) {
        return false;
    }
    QPDFObjectHandle encoding = font.getKey("/Encoding");
    QPDFObjectHandle differences =
        encoding.isDictionary() ? encoding.getKey("/Differences") : QPDFObjectHandle::newNull();
    if (differences.isArray()) {
        for (QPDFObjectHandle item : differences.aitems()) {
            if (item.isName() && !glyphCharacter(item.getName().substr(1))) {
                return true;
            }
        }
    }
    return false;
}

// Bytes one stream may expand to, and a document's page content in all: past them, a page's
// stream is passed over as undecodable, and a font's makes the PDF unreadable.
constexpr std::size_t kMostPerStream = std::size_t{256} << 20;
constexpr std::size_t kMostDecoded = std::size_t{1} << 30;

// Keeps the bytes piped into it up to a limit; past it, keeps none and says so.
class Bounded : public Pipeline {
public:
    explicit Bounded(std::size_t limit) : Pipeline("bounded", nullptr), limit_(limit) {}

    void write(unsigned char const* data, std::size_t length) override {
        seen_ += length;
        if (over_ || length > limit_ - bytes_.size()) {
            over_ = true;
            bytes_.clear();
            bytes_.shrink_to_fit();
            throw std::length_error("the stream expands past the limit");
        }
        bytes_.append(reinterpret_cast<const char*>(data), length);
    }
    void finish() override {}

    bool over() const { return over_; }
    // Bytes piped in, kept or not.
    std::size_t size() const { return seen_; }
    std::shared_ptr<Buffer> buffer() {
        auto out = std::make_shared<Buffer>(bytes_.size());
        std::copy(bytes_.begin(), bytes_.end(), out->getBuffer());
        return out;
    }

private:
    std::size_t limit_;     // bytes it may hold
    std::size_t seen_ = 0;  // bytes piped in
    std::string bytes_;     // what was piped in
    bool over_ = false;     // the limit was passed
};

// A stream's decoded bytes, or null where they cannot be decoded or would pass the limit;
// seen adds up the bytes decoded. What qpdf's decoder says of being cut short at the limit is
// no damage of the file's, and is dropped from its warnings.
std::shared_ptr<Buffer> decodedWithin(QPDFObjectHandle stream, std::size_t limit,
                                      std::size_t& seen) {
    Bounded bounded(limit);
    QPDF* owner = stream.getOwningQPDF();
    const std::size_t before = owner != nullptr ? owner->numWarnings() : 0;
    bool read = false;
    try {
        read = stream.pipeStreamData(&bounded, nullptr, 0, qpdf_dl_generalized, true);
    } catch (const std::exception&) {
        read = false;
    }
    seen += bounded.size();
    if (bounded.over() && owner != nullptr) {
        const std::vector<QPDFExc> warnings = owner->getWarnings();
        for (std::size_t i = 0; i < before && i < warnings.size(); ++i) {
            owner->warn(warnings[i]);
        }
    }
    return read && !bounded.over() ? bounded.buffer() : nullptr;
}

// A font's stream, which the font cannot be read without: its bytes, or why not.
std::shared_ptr<Buffer> fontStream(QPDFObjectHandle stream, const char* what) {
    std::size_t seen = 0;
    std::shared_ptr<Buffer> data = decodedWithin(stream, kMostPerStream, seen);
    if (!data) {
        throw std::runtime_error(std::string(what) + " " + stream.getObjGen().unparse(' ') +
                                 " cannot be decoded, or expands past " +
                                 std::to_string(kMostPerStream >> 20) + " MiB");
    }
    return data;
}

// What a composite font's two-byte codes stand for by its embedded TrueType font's cmap,
// through its CIDToGIDMap; none when it has neither.
std::optional<ToUnicodeMap> programReading(QPDFObjectHandle font) {
    QPDFObjectHandle descendants = font.getKey("/DescendantFonts");
    QPDFObjectHandle cidFont = descendants.isArray() && descendants.getArrayNItems() > 0
                                   ? descendants.getArrayItem(0)
                                   : QPDFObjectHandle::newNull();
    QPDFObjectHandle program = cidFont.getKeyIfDict("/FontDescriptor").getKeyIfDict("/FontFile2");
    if (!program.isStream()) {
        return std::nullopt;
    }
    const std::shared_ptr<Buffer> data = fontStream(program, "the font program");
    const auto glyphs = glyphCharacters(
        std::string_view(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()));
    if (glyphs.empty()) {
        return std::nullopt;
    }
    ToUnicodeMap map;
    map.codespace.push_back({0, 0xFFFF, 2});
    QPDFObjectHandle cidToGid = cidFont.getKey("/CIDToGIDMap");
    if (cidToGid.isStream()) {
        const std::shared_ptr<Buffer> table = fontStream(cidToGid, "the CIDToGIDMap");
        for (std::size_t cid = 0; 2 * cid + 1 < table->getSize() && cid < 0x10000; ++cid) {
            const unsigned char* at = table->getBuffer() + 2 * cid;
            const auto found = glyphs.find(static_cast<std::uint16_t>(at[0] << 8 | at[1]));
            if (found != glyphs.end()) {
                map.codes.push_back(
                    {static_cast<std::uint32_t>(cid), 2, std::u32string(1, found->second)});
            }
        }
    } else {
        for (const auto& [glyph, c] : glyphs) {
            map.codes.push_back({glyph, 2, std::u32string(1, c)});
        }
        std::sort(map.codes.begin(), map.codes.end(),
                  [](const CodeText& a, const CodeText& b) { return a.code < b.code; });
    }
    return map;
}

double numberOf(QPDFObjectHandle number, double otherwise) {
    return number.isNumber() ? number.getNumericValue() : otherwise;
}

// The advances of a simple TrueType font with no /Widths, from its embedded program's hmtx:
// each code's glyph found by the character it stands for (or, in a symbol font, by the code at
// U+F000 and by the code itself).
void programMetrics(FontObject& font) {
    QPDFObjectHandle descriptor = font.dict.getKey("/FontDescriptor");
    QPDFObjectHandle program =
        descriptor.isDictionary() ? descriptor.getKey("/FontFile2") : QPDFObjectHandle::newNull();
    if (!program.isStream() || !font.reading) {
        return;
    }
    const std::shared_ptr<Buffer> data = fontStream(program, "the font program");
    const std::string_view bytes(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    const std::vector<float> advances = glyphAdvances(bytes);
    if (advances.empty()) {
        return;
    }
    std::unordered_map<char32_t, std::uint16_t> glyphOf;
    for (const auto& [glyph, c] : glyphCharacters(bytes)) {
        glyphOf.emplace(c, glyph);
    }
    std::array<char32_t, 256> chars{};
    for (const CodeText& code : font.reading->codes) {
        if (code.length == 1 && code.code < 256 && code.text.size() == 1) {
            chars[code.code] = code.text[0];
        }
    }
    font.widths.assign(256, 0);
    for (std::uint32_t code = 0; code < 256; ++code) {
        for (const char32_t c :
             {chars[code], static_cast<char32_t>(0xF000 + code), static_cast<char32_t>(code)}) {
            const auto glyph = glyphOf.find(c);
            if (c != 0 && glyph != glyphOf.end() && glyph->second < advances.size()) {
                font.widths[code] = advances[glyph->second];
                break;
            }
        }
    }
    font.metrics =
        std::any_of(font.widths.begin(), font.widths.end(), [](float w) { return w != 0; });
}

// The advance of each of the font's codes, from its /Widths (a simple font's, in units of its
// FontMatrix for a Type 3 font), its embedded TrueType program where it has no /Widths, or its
// descendant's /W and /DW (a composite font's), and the space's; none known for a font without
// them (the standard 14) or written top to bottom.
void readMetrics(FontObject& font) {
    constexpr std::size_t kMostCodes = 65536;
    QPDFObjectHandle dict = font.dict;
    if (font.composite) {
        if (dict.getKey("/Encoding").isNameAndEquals("/Identity-V")) {
            return;
        }
        QPDFObjectHandle descendants = dict.getKey("/DescendantFonts");
        QPDFObjectHandle cid = descendants.isArray() && descendants.getArrayNItems() > 0
                                   ? descendants.getArrayItem(0)
                                   : QPDFObjectHandle::newNull();
        if (!cid.isDictionary()) {
            return;
        }
        font.defaultWidth = static_cast<float>(numberOf(cid.getKey("/DW"), 1000) / 1000);
        QPDFObjectHandle w = cid.getKey("/W");
        const int items = w.isArray() ? w.getArrayNItems() : 0;
        std::size_t counted = 0;  // widths read, however often a code is given one
        for (int i = 0; i + 1 < items && counted < kMostCodes;) {
            QPDFObjectHandle first = w.getArrayItem(i), next = w.getArrayItem(i + 1);
            if (!first.isInteger() || first.getIntValue() < 0) {
                break;
            }
            const long long code = first.getIntValue();
            if (next.isArray()) {
                long long at = code;
                for (QPDFObjectHandle width : next.aitems()) {
                    if (++counted > kMostCodes) {
                        break;
                    }
                    font.cidWidths[static_cast<std::uint32_t>(at++)] =
                        static_cast<float>(numberOf(width, 0) / 1000);
                }
                i += 2;
            } else if (i + 2 < items && next.isInteger()) {
                const float width = static_cast<float>(numberOf(w.getArrayItem(i + 2), 0) / 1000);
                for (long long at = code; at <= next.getIntValue() && ++counted <= kMostCodes;
                     ++at) {
                    font.cidWidths[static_cast<std::uint32_t>(at)] = width;
                }
                i += 3;
            } else {
                break;
            }
        }
        font.metrics = true;
    } else {
        QPDFObjectHandle widths = dict.getKey("/Widths");
        QPDFObjectHandle first = dict.getKey("/FirstChar");
        if (!widths.isArray() || !first.isInteger() || first.getIntValue() < 0 ||
            first.getIntValue() > 255) {
            try {
                programMetrics(font);
            } catch (const std::exception&) {  // then its words are told by its moves
                font.widths.clear();
                font.metrics = false;
            }
            return;
        }
        double unit = 0.001;  // glyph space to text space
        QPDFObjectHandle matrix = dict.getKey("/FontMatrix");
        if (dict.getKey("/Subtype").isNameAndEquals("/Type3") && matrix.isArray() &&
            matrix.getArrayNItems() == 6) {
            unit = numberOf(matrix.getArrayItem(0), 0.001);
        }
        font.widths.assign(256, 0);
        std::size_t code = static_cast<std::size_t>(first.getIntValue());
        for (QPDFObjectHandle width : widths.aitems()) {
            if (code >= 256) {
                break;
            }
            font.widths[code++] = static_cast<float>(numberOf(width, 0) * unit);
        }
        // Widths all naught say nothing of where glyphs end.
        font.metrics =
            std::any_of(font.widths.begin(), font.widths.end(), [](float w) { return w != 0; });
    }
    float space = 0;
    if (font.reading) {
        for (const CodeText& code : font.reading->codes) {
            if (code.text == U" " && code.length == (font.composite ? 2 : 1)) {
                space = font.advance(code.code);
                break;
            }
        }
    }
    if (space <= 0 && !font.composite) {
        space = font.advance(0x20);
    }
    if (space > 0) {
        font.space = space;
    }
}

// Reads what a font object's codes stand for: its ToUnicode, else its encoding or its
// embedded font's cmap.
void readFont(FontObject& font) {
    QPDFObjectHandle dict = font.dict;
    QPDFObjectHandle subtype = dict.getKey("/Subtype");
    font.composite = subtype.isNameAndEquals("/Type0");
    QPDFObjectHandle encoding = dict.getKey("/Encoding");
    if (font.composite &&
        !(encoding.isNameAndEquals("/Identity-H") || encoding.isNameAndEquals("/Identity-V"))) {
        font.unreadable = "a composite font whose codes are not its glyphs' (" +
                          (encoding.isName() ? encoding.getName().substr(1) : "a CMap") + ")";
        return;
    }
    if (glyphsThroughToUnicode(dict)) {
        font.unreadable =
            "its glyphs are found through its ToUnicode, by glyph names of no known character: a "
            "new one would change the page";
        return;
    }
    QPDFObjectHandle toUnicode = dict.getKey("/ToUnicode");
    if (toUnicode.isStream()) {
        const std::shared_ptr<Buffer> data = fontStream(toUnicode, "the ToUnicode CMap");
        ToUnicodeMap map = readToUnicode(
            std::string_view(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()));
        if (!map.codes.empty()) {
            font.reading = std::move(map);
            font.hadToUnicode = true;
        }
    }
    if (!font.reading) {
        if (font.composite) {
            font.reading = programReading(dict);
        } else {
            font.reading = encodingReading(dict);
        }
    }
    if (!font.reading) {
        font.unreadable = "its codes say nothing of its text: no ToUnicode, no cmap";
        return;
    }
    readMetrics(font);
    const std::uint8_t width = font.composite ? 2 : 1;
    for (const CodeText& code : font.reading->codes) {
        if (code.length == width) {
            font.text[code.code] = &code.text;
        }
    }
}

// Marked content's /ActualText, which readers take for the text of the content it marks in place
// of what its fonts' codes say: where it stands in its content stream, what it says, and the
// font of the first text it marks.
struct MarkedText {
    QPDFObjectHandle stream;
    std::size_t at = 0;   // the string's first byte in the stream's decoded data
    std::string raw;      // the string as written there
    std::u32string text;  // what it says
    FontObject* font = nullptr;
    // Or a property list of the resources that holds it, named where the content is marked,
    // and the object it is written in (itself, or what holds it).
    QPDFObjectHandle properties;
    QPDFObjectHandle holder;
    std::string name;
};

// The most ActualText strings noted in a document: a bound on memory.
constexpr std::size_t kMostMarkedTexts = std::size_t{1} << 20;

// What a text string of the PDF says: UTF-16BE after its byte-order mark, else bytes that read
// as Latin-1 where PDFDocEncoding agrees with it; none for the rest.
std::optional<std::u32string> textString(const std::string& bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
        static_cast<unsigned char>(bytes[1]) == 0xFF) {
        std::vector<std::uint16_t> units;
        for (std::size_t at = 2; at + 1 < bytes.size(); at += 2) {
            units.push_back(static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) << 8 |
                                                       static_cast<std::uint8_t>(bytes[at + 1])));
        }
        std::u32string text;
        for (std::size_t at = 0; at < units.size(); ++at) {
            const std::uint16_t u = units[at];
            if (u >= 0xD800 && u <= 0xDBFF && at + 1 < units.size() && units[at + 1] >= 0xDC00 &&
                units[at + 1] <= 0xDFFF) {
                text += static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) +
                                              (units[at + 1] - 0xDC00));
                ++at;
            } else {
                text += static_cast<char32_t>(u);
            }
        }
        return text;
    }
    std::u32string text;
    for (const char b : bytes) {
        const auto u = static_cast<std::uint8_t>(b);
        if ((u >= 0x80 && u < 0xA0) || u == 0xAD) {
            return std::nullopt;
        }
        text += static_cast<char32_t>(u);
    }
    return text;
}

// Where text is placed, as the text operators move it: enough to tell whether a glyph shown on
// its own follows the last one in its word or starts another.
struct TextState {
    double matrix[6] = {1, 0, 0, 1, 0, 0};  // the text matrix
    double line[6] = {1, 0, 0, 1, 0, 0};    // the text line matrix
    double size = 0, charSpace = 0, wordSpace = 0, scale = 1, leading = 0;
    bool placed = false;  // the last text shown ended at end (in the current space)
    double endX = 0, endY = 0;

    void moveLine(double tx, double ty) {
        line[4] += tx * line[0] + ty * line[2];
        line[5] += tx * line[1] + ty * line[3];
        std::copy(std::begin(line), std::end(line), std::begin(matrix));
    }
    void advance(double tx) {
        matrix[4] += tx * matrix[0];
        matrix[5] += tx * matrix[1];
    }
    // Whether text shown now would stand apart from the text shown last: on another line, past
    // a gap wider than half the font's space, or back over it.
    bool apart(float space) const {
        if (!placed) {
            return true;
        }
        const double dx = matrix[4] - endX, dy = matrix[5] - endY;
        const double det = matrix[0] * matrix[3] - matrix[1] * matrix[2];
        if (det == 0) {
            return true;
        }
        // The move in text space: along the line and across it.
        const double along = (dx * matrix[3] - dy * matrix[2]) / det;
        const double across = (matrix[0] * dy - matrix[1] * dx) / det;
        const double em = std::abs(size) > 0 ? std::abs(size) : 1;
        return std::abs(across) > 0.5 * em || along > 0.5 * space * em * std::abs(scale) ||
               along < -0.5 * em;
    }
};

// The content stream operators read here.
enum class Op {
    Tj,
    Quote,
    DoubleQuote,
    TJ,
    Tf,
    Td,
    TD,
    TStar,
    Tm,
    BT,
    Tc,
    Tw,
    Tz,
    TL,
    q,
    Q,
    cm,
    BDC,
    BMC,
    EMC,
    Do,
    ID,
    Other
};

Op operatorOf(std::string_view op) {
    if (op.size() == 1) {
        switch (op[0]) {
            case '\'':
                return Op::Quote;
            case '"':
                return Op::DoubleQuote;
            case 'q':
                return Op::q;
            case 'Q':
                return Op::Q;
            default:
                return Op::Other;
        }
    }
    if (op.size() == 2) {
        static constexpr std::pair<std::string_view, Op> kTwo[] = {
            {"Tj", Op::Tj},    {"TJ", Op::TJ}, {"Tf", Op::Tf}, {"Td", Op::Td}, {"TD", Op::TD},
            {"T*", Op::TStar}, {"Tm", Op::Tm}, {"BT", Op::BT}, {"Tc", Op::Tc}, {"Tw", Op::Tw},
            {"Tz", Op::Tz},    {"TL", Op::TL}, {"cm", Op::cm}, {"Do", Op::Do}, {"ID", Op::ID}};
        for (const auto& [name, kind] : kTwo) {
            if (op[0] == name[0] && op[1] == name[1]) {
                return kind;
            }
        }
        return Op::Other;
    }
    if (op == "BDC") {
        return Op::BDC;
    }
    if (op == "BMC") {
        return Op::BMC;
    }
    return op == "EMC" ? Op::EMC : Op::Other;
}

// Gathers the text shown in each font: the pages' content streams, the forms they draw and
// their annotations' appearances, read with qpdf's tokenizer. A font written into its
// resources (no object of its own) is made an object, so that it can be mended: the object
// that held it is then written again too.
class Gatherer {
public:
    Gatherer(QPDF& pdf, std::map<QPDFObjGen, FontObject>& fonts,
             std::map<std::string, Family>& families)
        : pdf_(pdf), fonts_(fonts), families_(families) {}

    void page(QPDFPageObjectHelper page) {
        QPDFObjectHandle resources = page.getAttribute("/Resources", false);
        // The page or the page tree node that holds the resources (a tree no deeper than any
        // reader follows).
        QPDFObjectHandle holder = page.getObjectHandle();
        for (int up = 0; up < 256 && !holder.getKey("/Resources").isDictionary() &&
                         holder.getKey("/Parent").isDictionary();
             ++up) {
            holder = holder.getKey("/Parent");
        }
        noteFonts(resources, holder);
        std::string data;
        std::vector<Segment> segments;
        QPDFObjectHandle contents = page.getObjectHandle().getKey("/Contents");
        std::vector<QPDFObjectHandle> streams;
        if (contents.isArray()) {
            for (QPDFObjectHandle item : contents.aitems()) {
                streams.push_back(item);
            }
        } else {
            streams.push_back(contents);
        }
        for (QPDFObjectHandle stream : streams) {
            if (stream.isStream()) {
                const std::shared_ptr<Buffer> bytes = dataOf(stream);
                if (bytes) {
                    segments.push_back({data.size(), stream});
                    data.append(reinterpret_cast<const char*>(bytes->getBuffer()),
                                bytes->getSize());
                }
                data += '\n';
            }
        }
        content(std::move(data), segments, resources, holder, 0);
        QPDFObjectHandle annotations = page.getObjectHandle().getKey("/Annots");
        if (annotations.isArray()) {
            for (QPDFObjectHandle annotation : annotations.aitems()) {
                QPDFObjectHandle normal = annotation.getKeyIfDict("/AP").getKeyIfDict("/N");
                if (normal.isStream()) {
                    form(normal, resources, holder, 0);
                } else if (normal.isDictionary()) {
                    for (auto& [state, appearance] : normal.ditems()) {
                        form(appearance, resources, holder, 0);
                    }
                }
            }
        }
    }

    FontObject* fontFor(QPDFObjectHandle font) {
        if (!font.isIndirect() || !font.isDictionary()) {
            return nullptr;
        }
        auto [spot, added] = fonts_.try_emplace(font.getObjGen());
        FontObject& object = spot->second;
        if (added) {
            object.dict = font;
            object.family = familyName(font);
            try {
                readFont(object);
            } catch (const std::exception&) {
                object.unreadable = "its ToUnicode or its font program cannot be read";
            }
            codesRead_ += object.reading ? object.reading->codes.size() : 0;
            if (codesRead_ > kMostCodesRead || !object.unreadable.empty()) {
                object.text.clear();
                object.reading.reset();
                if (object.unreadable.empty()) {
                    object.unreadable = "its ToUnicode maps more codes than are read";
                }
            }
            auto [family, first] = families_.try_emplace(object.family);
            if (first) {
                family->second.order = families_.size();
            }
            family->second.objects.push_back(&object);
            object.familyOf = &family->second;
        }
        return &object;
    }

    // Content streams whose data could not be decoded, and were passed over.
    std::size_t unreadable() const { return unreadable_; }
    // The fonts made objects here, each with the object that held it.
    const std::map<QPDFObjGen, QPDFObjectHandle>& lifted() const { return lifted_; }
    const std::deque<MarkedText>& markedTexts() const { return marked_; }

private:
    // Where one content stream's data begins in a page's, which joins them.
    struct Segment {
        std::size_t from;
        QPDFObjectHandle stream;
    };

    // A stream's decoded data, or null where it cannot be decoded or would expand past the
    // limits (a few kilobytes of deflated spaces can claim gigabytes).
    std::shared_ptr<Buffer> dataOf(QPDFObjectHandle stream) {
        std::shared_ptr<Buffer> data =
            decodedWithin(stream, std::min(kMostPerStream, kMostDecoded - decoded_), decoded_);
        if (!data) {
            ++unreadable_;
        }
        return data;
    }

    // Notes the fonts of resources, which holder (a page, a page tree node or a form) holds.
    void noteFonts(QPDFObjectHandle resources, QPDFObjectHandle holder) {
        QPDFObjectHandle fonts = resources.getKeyIfDict("/Font");
        if (!fonts.isDictionary()) {
            return;
        }
        std::vector<std::pair<std::string, QPDFObjectHandle>> written;
        for (auto& [name, font] : fonts.ditems()) {
            if (font.isDictionary() && !font.isIndirect()) {
                written.emplace_back(name, font);
            } else {
                fontFor(font);
            }
        }
        for (auto& [name, font] : written) {
            QPDFObjectHandle object = pdf_.makeIndirectObject(font);
            fonts.replaceKey(name, object);
            lifted_[object.getObjGen()] = fonts.isIndirect()       ? fonts
                                          : resources.isIndirect() ? resources
                                                                   : holder;
            fontFor(object);
        }
    }

    void form(QPDFObjectHandle xobject, QPDFObjectHandle inherited, QPDFObjectHandle holder,
              int depth) {
        if (!xobject.isStream() || depth >= kDeepest ||
            !xobject.getDict().getKey("/Subtype").isNameAndEquals("/Form") ||
            !visited_.insert(xobject.getObjGen()).second) {
            return;
        }
        QPDFObjectHandle own = xobject.getDict().getKey("/Resources");
        QPDFObjectHandle resources = own.isDictionary() ? own : inherited;
        if (own.isDictionary()) {
            holder = xobject;
        }
        noteFonts(resources, holder);
        if (const std::shared_ptr<Buffer> bytes = dataOf(xobject)) {
            content(
                std::string(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize()),
                {{0, xobject}}, resources, holder, depth + 1);
        }
    }

    static double numberAt(const std::vector<QPDFTokenizer::Token>& operands, std::size_t back) {
        if (operands.size() < back) {
            return 0;
        }
        const QPDFTokenizer::Token& token = operands[operands.size() - back];
        return token.getType() == QPDFTokenizer::tt_integer ||
                       token.getType() == QPDFTokenizer::tt_real
                   ? std::atof(token.getValue().c_str())
                   : 0;
    }

    // One content stream's operators, with what they take: the font (Tf), the text (Tj, TJ,
    // ' and "), where it is placed (BT, Td, TD, T*, Tm and the text state's Tc, Tw, Tz, TL),
    // forms drawn (Do), the graphics state saved and restored (q, Q; cm), and marked content
    // (BDC, BMC, EMC) that says its text in an /ActualText.
    void content(std::string data, const std::vector<Segment>& segments, QPDFObjectHandle resources,
                 QPDFObjectHandle holder, int depth) {
        Buffer view(reinterpret_cast<unsigned char*>(data.data()), data.size());  // not copied
        auto input = std::make_shared<BufferInputSource>("content", &view);
        QPDFTokenizer tokenizer;
        tokenizer.allowEOF();
        std::vector<QPDFTokenizer::Token> operands;
        std::vector<std::size_t> ends;  // where each operand ends in data
        std::vector<FontObject*> saved;
        std::vector<long long> marks;  // the marked content open: its ActualText's, or -1
        FontObject* font = nullptr;
        TextState state;
        bool moved = true;  // for a font whose advances are not known: a move ends a word
        for (;;) {
            QPDFTokenizer::Token token = tokenizer.readToken(input, "content", true);
            const auto type = token.getType();
            if (type == QPDFTokenizer::tt_eof) {
                break;
            }
            if (type != QPDFTokenizer::tt_word) {
                if (operands.size() < 4096) {
                    operands.push_back(std::move(token));
                    ends.push_back(static_cast<std::size_t>(input->tell()));
                }
                continue;
            }
            const Op kind = operatorOf(token.getValue());
            if (kind == Op::Other) {
                operands.clear();
                ends.clear();
                continue;
            }
            if (kind == Op::Tj || kind == Op::Quote || kind == Op::DoubleQuote) {
                if (kind != Op::Tj) {
                    if (kind == Op::DoubleQuote) {
                        state.wordSpace = numberAt(operands, 3);
                        state.charSpace = numberAt(operands, 2);
                    }
                    state.moveLine(0, -state.leading);
                    moved = true;
                }
                if (!operands.empty() && operands.back().getType() == QPDFTokenizer::tt_string) {
                    show(font, operands.back().getValue(), moved, state, marks);
                    moved = false;
                }
            } else if (kind == Op::TJ) {
                for (const auto& item : operands) {
                    if (item.getType() == QPDFTokenizer::tt_string) {
                        show(font, item.getValue(), moved, state, marks);
                        moved = false;
                    } else if (item.getType() == QPDFTokenizer::tt_integer ||
                               item.getType() == QPDFTokenizer::tt_real) {
                        const double gap = std::atof(item.getValue().c_str());
                        state.advance(-gap / 1000 * state.size * state.scale);
                        if (gap > 180) {
                            moved = true;  // a gap wider than most letters: a word space
                        }
                    }
                }
            } else if (kind == Op::Tf) {
                if (operands.size() >= 2 &&
                    operands[operands.size() - 2].getType() == QPDFTokenizer::tt_name) {
                    font = fontFor(resources.getKeyIfDict("/Font").getKeyIfDict(
                        operands[operands.size() - 2].getValue()));
                    state.size = numberAt(operands, 1);
                }
            } else if (kind == Op::Td || kind == Op::TD) {
                const double ty = numberAt(operands, 1);
                state.moveLine(numberAt(operands, 2), ty);
                if (kind == Op::TD) {
                    state.leading = -ty;
                }
                moved = true;
            } else if (kind == Op::TStar) {
                state.moveLine(0, -state.leading);
                moved = true;
            } else if (kind == Op::Tm) {
                for (std::size_t i = 0; i < 6; ++i) {
                    state.line[i] = numberAt(operands, 6 - i);
                }
                state.moveLine(0, 0);
                moved = true;
            } else if (kind == Op::BT) {
                std::fill(std::begin(state.line), std::end(state.line), 0.0);
                state.line[0] = state.line[3] = 1;
                state.moveLine(0, 0);
                moved = true;
            } else if (kind == Op::Tc) {
                state.charSpace = numberAt(operands, 1);
            } else if (kind == Op::Tw) {
                state.wordSpace = numberAt(operands, 1);
            } else if (kind == Op::Tz) {
                state.scale = numberAt(operands, 1) / 100;
            } else if (kind == Op::TL) {
                state.leading = numberAt(operands, 1);
            } else if (kind == Op::q) {
                if (saved.size() < 4096) {
                    saved.push_back(font);
                }
            } else if (kind == Op::Q) {
                if (!saved.empty()) {
                    font = saved.back();
                    saved.pop_back();
                }
                state.placed = false;  // the space text is placed in may be another
            } else if (kind == Op::cm) {
                state.placed = false;
            } else if (kind == Op::BDC || kind == Op::BMC) {
                long long marked = -1;
                if (kind == Op::BDC && operands.size() == 2 &&
                    operands[1].getType() == QPDFTokenizer::tt_name) {
                    marked = noteNamed(operands[1].getValue(), resources, holder);
                }
                for (std::size_t i = 0; kind == Op::BDC && i + 1 < operands.size(); ++i) {
                    if (operands[i].getType() == QPDFTokenizer::tt_name &&
                        operands[i].getValue() == "/ActualText" &&
                        operands[i + 1].getType() == QPDFTokenizer::tt_string) {
                        marked = note(operands[i + 1], ends[i + 1], data, segments);
                        break;
                    }
                }
                if (marks.size() < 4096) {
                    marks.push_back(marked);
                }
            } else if (kind == Op::EMC) {
                if (!marks.empty()) {
                    marks.pop_back();
                }
            } else if (kind == Op::Do) {
                if (!operands.empty() && operands.back().getType() == QPDFTokenizer::tt_name) {
                    form(
                        resources.getKeyIfDict("/XObject").getKeyIfDict(operands.back().getValue()),
                        resources, holder, depth);
                }
                state.placed = false;
            } else if (kind == Op::ID) {
                tokenizer.expectInlineImage(input);
                tokenizer.readToken(input, "content", true);  // the image's bytes, passed over
            }
            operands.clear();
            ends.clear();
        }
    }

    // Notes an ActualText string that ends at end in data; returns its number, or -1 when it
    // is not one that could be written again.
    long long note(const QPDFTokenizer::Token& string, std::size_t end, const std::string& data,
                   const std::vector<Segment>& segments) {
        const std::string& raw = string.getRawValue();
        const std::optional<std::u32string> text = textString(string.getValue());
        if (!text || raw.size() > end || data.compare(end - raw.size(), raw.size(), raw) != 0 ||
            marked_.size() >= kMostMarkedTexts || segments.empty()) {
            return -1;
        }
        const std::size_t start = end - raw.size();
        auto segment =
            std::upper_bound(segments.begin(), segments.end(), start,
                             [](std::size_t at, const Segment& s) { return at < s.from; });
        if (segment == segments.begin()) {
            return -1;
        }
        --segment;
        MarkedText marked;
        marked.stream = segment->stream;
        marked.at = start - segment->from;
        marked.raw = raw;
        marked.text = *text;
        marked_.push_back(std::move(marked));
        return static_cast<long long>(marked_.size() - 1);
    }

    // Notes the ActualText of the property list of resources named name, which holder holds;
    // returns its number, or -1 when it has none that could be written again.
    long long noteNamed(const std::string& name, QPDFObjectHandle resources,
                        QPDFObjectHandle holder) {
        QPDFObjectHandle lists = resources.getKeyIfDict("/Properties");
        QPDFObjectHandle list =
            lists.isDictionary() ? lists.getKey(name) : QPDFObjectHandle::newNull();
        QPDFObjectHandle actual =
            list.isDictionary() ? list.getKey("/ActualText") : QPDFObjectHandle::newNull();
        if (!actual.isString() || marked_.size() >= kMostMarkedTexts) {
            return -1;
        }
        const std::optional<std::u32string> text = textString(actual.getStringValue());
        if (!text) {
            return -1;
        }
        MarkedText marked;
        marked.text = *text;
        marked.properties = list;
        marked.holder = list.isIndirect()        ? list
                        : lists.isIndirect()     ? lists
                        : resources.isIndirect() ? resources
                                                 : holder;
        marked.name = name;
        marked_.push_back(std::move(marked));
        return static_cast<long long>(marked_.size() - 1);
    }

    void show(FontObject* font, const std::string& bytes, bool moved, TextState& state,
              const std::vector<long long>& marks) {
        if (font == nullptr) {
            state.placed = false;
            return;
        }
        for (auto mark = marks.rbegin(); mark != marks.rend(); ++mark) {
            if (*mark >= 0) {
                MarkedText& marked = marked_[static_cast<std::size_t>(*mark)];
                if (marked.font == nullptr) {
                    marked.font = font;
                }
                break;
            }
        }
        Family& family = *font->familyOf;
        const bool wordEnds = font->metrics ? state.apart(font->space) : moved;
        if (wordEnds && !family.sample.empty() && family.sample.back() != ' ' &&
            family.sample.size() < kSampleLimit) {
            family.sample += ' ';
        }
        const std::size_t width = font->composite ? 2 : 1;
        for (std::size_t at = 0; at + width <= bytes.size(); at += width) {
            const std::uint32_t code =
                width == 1 ? static_cast<std::uint8_t>(bytes[at])
                           : static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at]) << 8 |
                                                        static_cast<std::uint8_t>(bytes[at + 1]));
            ++font->shown[code];
            if (font->metrics) {
                state.advance((font->advance(code) * state.size + state.charSpace +
                               (width == 1 && code == 0x20 ? state.wordSpace : 0)) *
                              state.scale);
            }
            const auto text = font->text.find(code);
            if (text == font->text.end()) {
                continue;
            }
            for (const char32_t c : *text->second) {
                if (charsets::isGeorgianScript(c)) {
                    ++family.georgian;
                } else if (const int b = legacyByte(c);
                           b >= 0 && family.sample.size() < kSampleLimit) {
                    family.sample += static_cast<char>(b);
                }
            }
        }
        state.placed = font->metrics;
        state.endX = state.matrix[4];
        state.endY = state.matrix[5];
    }

    QPDF& pdf_;
    std::map<QPDFObjGen, FontObject>& fonts_;
    std::map<std::string, Family>& families_;
    std::map<QPDFObjGen, QPDFObjectHandle> lifted_;
    std::deque<MarkedText> marked_;  // never moved: each stays where its number says
    std::set<QPDFObjGen> visited_;   // forms already read
    std::size_t unreadable_ = 0;     // content streams passed over
    std::size_t decoded_ = 0;        // bytes of content streams decoded so far
    std::size_t codesRead_ = 0;      // codes of all fonts' readings, to bound memory
};

// Decides one family's layout: named with --font, known by name, or detected from its text.
void decide(const std::string& name, Family& family, const DocumentOptions& options) {
    PdfFontOutcome& out = family.outcome;
    out.name = name;
    out.objects = family.objects.size();
    const bool readable = std::any_of(family.objects.begin(), family.objects.end(),
                                      [](const FontObject* f) { return f->reading.has_value(); });
    if (!readable) {
        out.why = family.objects.empty() ? "no font object" : family.objects.front()->unreadable;
        return;
    }
    const auto named = std::find_if(
        options.fonts.begin(), options.fonts.end(),
        [&](const auto& rule) { return sameFontName(withoutSubsetTag(rule.first), name); });
    if (named != options.fonts.end()) {
        if (named->second.form) {
            out.layout = LegacyLayout{*named->second.form, false};
        }
        out.why = named->second.form ? "--font" : "--font keep";
        return;
    }
    if (const auto known =
            knownFontFamily(name) ? knownFontFamily(name) : knownFontFamily(withoutStyle(name))) {
        out.layout = LegacyLayout{known->form, known->capitals};
        out.why = "known";
        return;
    }
    const auto [found, verdict, form] = judgeFontText(family.sample, family.georgian);
    switch (verdict) {
        case Verdict::Normal:
        case Verdict::NormalUtf8:
        case Verdict::Dinamic:
        case Verdict::Academy:
            out.layout = LegacyLayout{*form, false};
            break;
        case Verdict::Unicode:
            out.why = "Unicode";
            break;
        case Verdict::Other:
            out.why = "other text";
            break;
        case Verdict::NoLetters:
            out.why = family.sample.empty() ? "no text shown in it" : "no letters";
            break;
        case Verdict::Unsure:
            if (options.from && *options.from != Form::Unicode) {
                out.layout = LegacyLayout{*options.from, false};
                out.why = "--from";
            } else if (found.letters < 20) {
                out.why = "too little text to tell";
            } else {
                out.why = "unsure: name it with --font \"" + name + "=normal\" or =dinamic";
            }
            break;
    }
}

// Whether the document holds a signature: a signature field with a value.
bool holdsSignature(QPDF& pdf) {
    QPDFObjectHandle form = pdf.getRoot().getKeyIfDict("/AcroForm");
    QPDFObjectHandle flags = form.getKeyIfDict("/SigFlags");
    if (flags.isInteger() && (flags.getIntValue() & 1) != 0) {
        return true;
    }
    std::vector<QPDFObjectHandle> fields;
    QPDFObjectHandle top = form.getKeyIfDict("/Fields");
    if (top.isArray()) {
        for (QPDFObjectHandle field : top.aitems()) {
            fields.push_back(field);
        }
    }
    std::set<QPDFObjGen> seen;
    while (!fields.empty() && seen.size() < 100000) {
        QPDFObjectHandle field = fields.back();
        fields.pop_back();
        if (!field.isDictionary() ||
            (field.isIndirect() && !seen.insert(field.getObjGen()).second)) {
            continue;
        }
        if (field.getKey("/FT").isNameAndEquals("/Sig") && field.getKey("/V").isDictionary()) {
            return true;
        }
        QPDFObjectHandle kids = field.getKey("/Kids");
        if (kids.isArray()) {
            for (QPDFObjectHandle kid : kids.aitems()) {
                fields.push_back(kid);
            }
        }
    }
    return false;
}

// The offset the file's last startxref names, and whether a cross-reference table (not a
// stream) stands there; none when the end of the file says nothing clear.
struct LastXref {
    std::uint64_t offset;
    bool table;
};
std::optional<LastXref> lastXref(std::string_view bytes) {
    const std::size_t from = bytes.size() > 2048 ? bytes.size() - 2048 : 0;
    const std::size_t at = bytes.rfind("startxref");
    if (at == std::string_view::npos || at < from) {
        return std::nullopt;
    }
    std::size_t i = at + 9;
    while (i < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[i])) != 0) {
        ++i;
    }
    std::uint64_t offset = 0;
    const std::size_t digits = i;
    while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9' && i - digits < 15) {
        offset = offset * 10 + static_cast<std::uint64_t>(bytes[i++] - '0');
    }
    if (i == digits || offset >= bytes.size()) {
        return std::nullopt;
    }
    std::size_t there = offset;
    while (there < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[there])) != 0) {
        ++there;
    }
    const bool table = bytes.substr(there, 4) == "xref";
    if (!table && !(there < bytes.size() && bytes[there] >= '0' && bytes[there] <= '9')) {
        return std::nullopt;
    }
    return LastXref{offset, table};
}

// The file as it was, then the objects changed (the mended fonts, their new ToUnicode streams,
// what held a font that had no object of its own, content streams whose marked content was
// rewritten) as they now stand, a cross-reference section of the same kind as the file's last
// (a table or a stream) and a trailer leading back to it: every earlier revision stays byte for
// byte, signatures' included.
std::string appendUpdate(std::string_view original, QPDF& pdf,
                         const std::vector<QPDFObjectHandle>& changed, LastXref last) {
    std::string out(original);
    if (!out.empty() && out.back() != '\n' && out.back() != '\r') {
        out += '\n';
    }
    QPDFObjectHandle trailer = pdf.getTrailer();
    int next = 1;
    for (QPDFObjectHandle object : pdf.getAllObjects()) {
        next = std::max(next, object.getObjectID() + 1);
    }
    if (trailer.getKey("/Size").isInteger()) {
        next = std::max<long long>(next, trailer.getKey("/Size").getIntValue());
    }
    std::map<int, std::pair<std::uint64_t, int>> entries;  // number -> offset, generation
    for (QPDFObjectHandle object : changed) {
        const QPDFObjGen id = object.getObjGen();
        next = std::max(next, id.getObj() + 1);
        entries[id.getObj()] = {out.size(), id.getGen()};
        out += std::to_string(id.getObj()) + " " + std::to_string(id.getGen()) + " obj\n";
        if (object.isStream()) {
            const std::shared_ptr<Buffer> data = object.getRawStreamData();
            QPDFObjectHandle dict = object.getDict();
            out += "<<";
            for (const std::string& key : dict.getKeys()) {
                if (key != "/Length") {
                    out += " " + QPDFObjectHandle::newName(key).unparse() + " " +
                           dict.getKey(key).unparse();
                }
            }
            out += " /Length " + std::to_string(data->getSize()) + " >>\nstream\n";
            out.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
            out += "\nendstream\nendobj\n";
        } else {
            out += object.unparseResolved() + "\nendobj\n";
        }
    }
    std::string kept;  // what the new trailer takes from the last one
    for (const char* key : {"/Root", "/Info", "/ID"}) {
        if (trailer.hasKey(key)) {
            kept += std::string(" ") + key + " " + trailer.getKey(key).unparse();
        }
    }
    kept += " /Prev " + std::to_string(last.offset);
    // The runs of consecutive object numbers a section lists.
    const auto runs = [&entries] {
        std::vector<std::pair<int, int>> list;  // first, count
        for (const auto& [number, entry] : entries) {
            if (!list.empty() && list.back().first + list.back().second == number) {
                ++list.back().second;
            } else {
                list.push_back({number, 1});
            }
        }
        return list;
    };
    std::uint64_t xref = out.size();
    if (last.table) {
        out += "xref\n";
        for (const auto& [first, count] : runs()) {
            out += std::to_string(first) + " " + std::to_string(count) + "\n";
            for (int n = first; n < first + count; ++n) {
                char line[24];
                std::snprintf(line, sizeof line, "%010llu %05d n\r\n",
                              static_cast<unsigned long long>(entries[n].first), entries[n].second);
                out += line;
            }
        }
        out += "trailer\n<< /Size " + std::to_string(next) + kept + " >>\n";
    } else {
        const int self = next++;
        entries[self] = {xref, 0};
        std::string data, index;
        for (const auto& [first, count] : runs()) {
            index +=
                (index.empty() ? "" : " ") + std::to_string(first) + " " + std::to_string(count);
            for (int n = first; n < first + count; ++n) {
                data += '\x01';
                for (int shift = 56; shift >= 0; shift -= 8) {
                    data += static_cast<char>((entries[n].first >> shift) & 0xFF);
                }
                data += static_cast<char>((entries[n].second >> 8) & 0xFF);
                data += static_cast<char>(entries[n].second & 0xFF);
            }
        }
        out += std::to_string(self) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(next) +
               " /W [1 8 2] /Index [" + index + "]" + kept + " /Length " +
               std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
    }
    out += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// A text string's bytes: its byte-order mark, then UTF-16BE.
std::string utf16Of(const std::u32string& text) {
    std::string out = "\xFE\xFF";
    const auto unit = [&out](std::uint32_t u) {
        out += static_cast<char>(u >> 8);
        out += static_cast<char>(u & 0xFF);
    };
    for (const char32_t c : text) {
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

// A text string as a content stream writes it: a hexadecimal string of its bytes.
std::string textStringOf(const std::u32string& text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out = "<";
    for (const char b : utf16Of(text)) {
        out += kDigits[static_cast<std::uint8_t>(b) >> 4];
        out += kDigits[static_cast<std::uint8_t>(b) & 0xF];
    }
    return out + ">";
}

// The bytes deflated, as a stream's /FlateDecode data.
std::shared_ptr<Buffer> deflated(const std::string& bytes) {
    Pl_Buffer buffer("deflated");
    Pl_Flate flate("deflate", &buffer, Pl_Flate::a_deflate);
    flate.write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    flate.finish();
    return buffer.getBufferSharedPointer();
}

// The whole file written by qpdf, with the fonts mended, its encryption kept and every stream's
// bytes as they were.
std::string rewrite(QPDF& pdf) {
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.setCompressStreams(false);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setPreserveEncryption(true);
    writer.write();
    const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// Opens the PDF, refusing one that needs a password or that qpdf cannot read.
void open(QPDF& pdf, std::string_view bytes) {
    pdf.setSuppressWarnings(true);
    try {
        pdf.processMemoryFile("PDF", bytes.data(), bytes.size(), "");
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password) {
            throw PdfError(PdfRefusal::NeedsPassword,
                           "the PDF is encrypted and opens only with its password; open it with "
                           "the password and save it without one first");
        }
        throw PdfError(PdfRefusal::Damaged,
                       "a damaged PDF that cannot be read (" + e.getMessageDetail() + ")");
    } catch (const std::exception& e) {
        throw PdfError(PdfRefusal::Damaged,
                       std::string("a damaged PDF that cannot be read (") + e.what() + ")");
    }
}

}  // namespace

ConvertedPdf convertPdf(std::string_view bytes, const DocumentOptions& options, bool write) {
    QPDF pdf;
    open(pdf, bytes);
    ConvertedPdf done;
    std::map<QPDFObjGen, FontObject> fonts;
    std::map<std::string, Family> families;
    Gatherer gatherer(pdf, fonts, families);
    try {
        for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            gatherer.page(page);
        }
        done.unreadableStreams = gatherer.unreadable();
        done.encrypted = pdf.isEncrypted();
        done.signatures = holdsSignature(pdf);
    } catch (const PdfError&) {
        throw;
    } catch (const std::exception& e) {
        throw PdfError(PdfRefusal::Damaged,
                       std::string("a damaged PDF whose pages cannot be read (") + e.what() + ")");
    }
    std::vector<Family*> ordered;
    for (auto& [name, family] : families) {
        decide(name, family, options);
        done.unicodeText = done.unicodeText || family.georgian > 0;
        ordered.push_back(&family);
    }
    std::sort(ordered.begin(), ordered.end(),
              [](const Family* a, const Family* b) { return a->order < b->order; });

    std::vector<QPDFObjectHandle> changed;  // the objects to write again, each once
    std::set<QPDFObjGen> listed;
    const auto change = [&](QPDFObjectHandle object) {
        if (listed.insert(object.getObjGen()).second) {
            changed.push_back(object);
        }
    };
    for (Family* family : ordered) {
        PdfFontOutcome& out = family->outcome;
        bool mended = false;  // whether any of its objects gets a new ToUnicode
        for (FontObject* font : family->objects) {
            if (!out.layout || !font->reading) {
                continue;
            }
            ToUnicodeMap map = *font->reading;
            if (rewriteThrough(map, *out.layout) == 0) {
                continue;  // no code of this subset draws a letter
            }
            mended = true;
            for (const CodeText& code : map.codes) {
                if (const auto shown = font->shown.find(code.code); shown != font->shown.end()) {
                    out.letters += shown->second * static_cast<std::uint64_t>(std::count_if(
                                                       code.text.begin(), code.text.end(),
                                                       charsets::isGeorgianLetter));
                }
            }
            out.made = out.made || !font->hadToUnicode;
            if (write) {
                QPDFObjectHandle cmap = pdf.newStream(writeToUnicode(map));
                font->dict.replaceKey("/ToUnicode", cmap);
                change(font->dict);
                change(cmap);
                if (const auto held = gatherer.lifted().find(font->dict.getObjGen());
                    held != gatherer.lifted().end()) {
                    change(held->second);
                }
            }
        }
        if (out.layout && !mended) {  // a legacy font by name whose codes read as Georgian
            out.layout.reset();
            out.why = family->georgian > 0 ? "Unicode" : "no code of it stands for a letter";
        }
    }
    // Marked content whose ActualText, which readers take in place of the fonts' codes, says the
    // old codes' characters: rewritten through its font's layout, in its content stream or in
    // the property list that holds it.
    // A string of a content stream to rewrite: where it stands, its ActualText, its new text.
    struct Rewrite {
        std::size_t at;
        const MarkedText* marked;
        std::size_t text;  // in texts
    };
    std::map<QPDFObjGen, std::vector<Rewrite>> rewritten;  // by stream
    std::vector<std::u32string> texts;
    std::set<std::pair<QPDFObjGen, std::string>> named;  // property lists rewritten
    for (const MarkedText& marked : gatherer.markedTexts()) {
        if (marked.font == nullptr) {
            continue;
        }
        PdfFontOutcome& out = marked.font->familyOf->outcome;
        if (!out.layout) {
            continue;
        }
        std::u32string text = marked.text;
        for (char32_t& c : text) {
            c = legacyCharacter(c, *out.layout);
        }
        if (text == marked.text) {
            continue;
        }
        QPDFObjectHandle properties = marked.properties, holder = marked.holder;
        if (properties.isDictionary()) {  // a property list, written where it is
            if (named.insert({holder.getObjGen(), properties.isIndirect() ? "" : marked.name})
                    .second) {
                ++out.marked;
                ++done.markedTexts;
                if (write) {
                    properties.replaceKey("/ActualText",
                                          QPDFObjectHandle::newString(utf16Of(text)));
                    change(holder);
                }
            }
            continue;
        }
        QPDFObjectHandle stream = marked.stream;
        rewritten[stream.getObjGen()].push_back({marked.at, &marked, texts.size()});
        texts.push_back(std::move(text));
    }
    for (auto& [id, list] : rewritten) {
        std::sort(list.begin(), list.end(),
                  [](const Rewrite& a, const Rewrite& b) { return a.at < b.at; });
        // A stream drawn by two pages was read twice: each of its strings is rewritten once.
        list.erase(std::unique(list.begin(), list.end(),
                               [](const Rewrite& a, const Rewrite& b) { return a.at == b.at; }),
                   list.end());
        for (const Rewrite& r : list) {
            ++r.marked->font->familyOf->outcome.marked;
            ++done.markedTexts;
        }
    }
    for (Family* family : ordered) {
        done.letters += family->outcome.letters;
        done.fonts.push_back(family->outcome);
    }
    for (auto& [id, list] : rewritten) {
        if (!write) {
            break;
        }
        QPDFObjectHandle stream = list.front().marked->stream;
        std::size_t seen = 0;
        const std::shared_ptr<Buffer> data = decodedWithin(stream, kMostPerStream, seen);
        if (!data) {
            continue;
        }
        const std::string_view old(reinterpret_cast<const char*>(data->getBuffer()),
                                   data->getSize());
        std::string now;
        std::size_t from = 0;
        for (const Rewrite& r : list) {
            const std::string& raw = r.marked->raw;
            if (r.at < from || old.substr(r.at, raw.size()) != raw) {
                continue;
            }
            now.append(old.substr(from, r.at - from));
            now += textStringOf(texts[r.text]);
            from = r.at + raw.size();
        }
        now.append(old.substr(from));
        stream.replaceStreamData(deflated(now), QPDFObjectHandle::newName("/FlateDecode"),
                                 QPDFObjectHandle::newNull());
        change(stream);
        ++done.contentStreams;
    }
    if (pdf.anyWarnings()) {
        const std::vector<QPDFExc> warnings = pdf.getWarnings();
        done.repaired = warnings.empty() ? "warnings" : warnings.front().getMessageDetail();
    }
    if (!write) {
        return done;
    }
    if (changed.empty()) {
        done.bytes.assign(bytes);
        done.written = PdfWritten::Copied;
        return done;
    }
    const std::optional<LastXref> last = lastXref(bytes);
    try {
        if (last && !done.encrypted && done.repaired.empty()) {
            done.bytes = appendUpdate(bytes, pdf, changed, *last);
            done.written = PdfWritten::Appended;
        } else {
            done.bytes = rewrite(pdf);
            done.written = PdfWritten::Rewritten;
        }
    } catch (const std::exception& e) {
        throw PdfError(
            PdfRefusal::Damaged,
            std::string("a damaged PDF that cannot be written again (") + e.what() + ")");
    }
    return done;
}

}  // namespace telvaris
