#include "formats/pdf/pdf.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pipeline.hh>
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

// A font's name as people know it: its /BaseFont without the subset tag.
std::string familyName(QPDFObjectHandle font) {
    QPDFObjectHandle base = font.getKey("/BaseFont");
    const std::string name(
        withoutSubsetTag(base.isName() ? base.getName().substr(1) : std::string()));
    return name.empty() ? "(a font with no name)" : name;
}

// One font object of the PDF, and the text shown in it.
struct FontObject {
    QPDFObjectHandle dict;
    std::string family;
    bool composite = false;               // Type0: two bytes a code
    std::optional<ToUnicodeMap> reading;  // what its codes stand for now; none: not known
    bool hadToUnicode = false;            // the reading is its own ToUnicode
    std::string unreadable;               // why its codes say nothing, when they do not
    std::unordered_map<std::uint32_t, const std::u32string*> text;  // each code's, in reading
    std::unordered_map<std::uint32_t, std::uint64_t> shown;         // how often each code is shown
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
                    chars[static_cast<std::size_t>(code)] =
                        glyphCharacter(item.getName().substr(1)).value_or(0);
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

// Reads what a font object's codes stand for: its ToUnicode, else its encoding or its
// embedded font's cmap.
void readFont(FontObject& font) {
    QPDFObjectHandle dict = font.dict;
    QPDFObjectHandle subtype = dict.getKey("/Subtype");
    font.composite = subtype.isNameAndEquals("/Type0");
    if (subtype.isNameAndEquals("/Type3")) {
        font.unreadable = "a Type 3 font";
        return;
    }
    QPDFObjectHandle encoding = dict.getKey("/Encoding");
    if (font.composite &&
        !(encoding.isNameAndEquals("/Identity-H") || encoding.isNameAndEquals("/Identity-V"))) {
        font.unreadable = "a composite font whose codes are not its glyphs' (" +
                          (encoding.isName() ? encoding.getName().substr(1) : "a CMap") + ")";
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
    const std::uint8_t width = font.composite ? 2 : 1;
    for (const CodeText& code : font.reading->codes) {
        if (code.length == width) {
            font.text[code.code] = &code.text;
        }
    }
}

// Gathers the text shown in each font: the pages' content streams, the forms they draw and
// their annotations' appearances, read with qpdf's tokenizer.
class Gatherer {
public:
    Gatherer(std::map<QPDFObjGen, FontObject>& fonts, std::map<std::string, Family>& families)
        : fonts_(fonts), families_(families) {}

    void page(QPDFPageObjectHelper page) {
        QPDFObjectHandle resources = page.getAttribute("/Resources", false);
        noteFonts(resources);
        std::string data;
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
                    data.append(reinterpret_cast<const char*>(bytes->getBuffer()),
                                bytes->getSize());
                }
                data += '\n';
            }
        }
        content(std::move(data), resources, 0);
        QPDFObjectHandle annotations = page.getObjectHandle().getKey("/Annots");
        if (annotations.isArray()) {
            for (QPDFObjectHandle annotation : annotations.aitems()) {
                QPDFObjectHandle normal = annotation.getKeyIfDict("/AP").getKeyIfDict("/N");
                if (normal.isStream()) {
                    form(normal, resources, 0);
                } else if (normal.isDictionary()) {
                    for (auto& [state, appearance] : normal.ditems()) {
                        form(appearance, resources, 0);
                    }
                }
            }
        }
    }

    FontObject* fontFor(QPDFObjectHandle font) {
        if (!font.isIndirect() || !font.isDictionary()) {
            return nullptr;  // a font written into its resources: no object of its own to mend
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
        }
        return &object;
    }

    // Content streams whose data could not be decoded, and were passed over.
    std::size_t unreadable() const { return unreadable_; }

private:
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

    void noteFonts(QPDFObjectHandle resources) {
        QPDFObjectHandle fonts = resources.getKeyIfDict("/Font");
        if (fonts.isDictionary()) {
            for (auto& [name, font] : fonts.ditems()) {
                fontFor(font);
            }
        }
    }

    void form(QPDFObjectHandle xobject, QPDFObjectHandle inherited, int depth) {
        if (!xobject.isStream() || depth >= kDeepest ||
            !xobject.getDict().getKey("/Subtype").isNameAndEquals("/Form") ||
            !visited_.insert(xobject.getObjGen()).second) {
            return;
        }
        QPDFObjectHandle own = xobject.getDict().getKey("/Resources");
        QPDFObjectHandle resources = own.isDictionary() ? own : inherited;
        noteFonts(resources);
        if (const std::shared_ptr<Buffer> bytes = dataOf(xobject)) {
            content(
                std::string(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize()),
                resources, depth + 1);
        }
    }

    // One content stream's operators, with what they take: the font (Tf), the text (Tj, TJ,
    // ' and "), forms drawn (Do), the graphics state saved and restored (q, Q), and moves
    // that end a word (BT, Td, TD, T*, Tm).
    void content(std::string data, QPDFObjectHandle resources, int depth) {
        auto input = std::make_shared<BufferInputSource>("content", std::move(data));
        QPDFTokenizer tokenizer;
        tokenizer.allowEOF();
        std::vector<QPDFTokenizer::Token> operands;
        std::vector<FontObject*> saved;
        FontObject* font = nullptr;
        bool moved = true;
        for (;;) {
            QPDFTokenizer::Token token = tokenizer.readToken(input, "content", true);
            const auto type = token.getType();
            if (type == QPDFTokenizer::tt_eof) {
                break;
            }
            if (type != QPDFTokenizer::tt_word) {
                if (operands.size() < 4096) {
                    operands.push_back(std::move(token));
                }
                continue;
            }
            const std::string& op = token.getValue();
            if (op == "Tj" || op == "'" || op == "\"") {
                if (!operands.empty() && operands.back().getType() == QPDFTokenizer::tt_string) {
                    show(font, operands.back().getValue(), moved || op != "Tj");
                    moved = false;
                }
            } else if (op == "TJ") {
                for (const auto& item : operands) {
                    if (item.getType() == QPDFTokenizer::tt_string) {
                        show(font, item.getValue(), moved);
                        moved = false;
                    } else if ((item.getType() == QPDFTokenizer::tt_integer ||
                                item.getType() == QPDFTokenizer::tt_real) &&
                               std::atof(item.getValue().c_str()) > 180) {
                        moved = true;  // a gap wider than most letters: a word space
                    }
                }
            } else if (op == "Tf") {
                if (operands.size() >= 2 &&
                    operands[operands.size() - 2].getType() == QPDFTokenizer::tt_name) {
                    font = fontFor(resources.getKeyIfDict("/Font").getKeyIfDict(
                        operands[operands.size() - 2].getValue()));
                }
            } else if (op == "q") {
                if (saved.size() < 4096) {
                    saved.push_back(font);
                }
            } else if (op == "Q") {
                if (!saved.empty()) {
                    font = saved.back();
                    saved.pop_back();
                }
            } else if (op == "BT" || op == "Td" || op == "TD" || op == "T*" || op == "Tm") {
                moved = true;
            } else if (op == "Do") {
                if (!operands.empty() && operands.back().getType() == QPDFTokenizer::tt_name) {
                    form(
                        resources.getKeyIfDict("/XObject").getKeyIfDict(operands.back().getValue()),
                        resources, depth);
                }
            } else if (op == "ID") {
                tokenizer.expectInlineImage(input);
                tokenizer.readToken(input, "content", true);  // the image's bytes, passed over
            }
            operands.clear();
        }
    }

    void show(FontObject* font, const std::string& bytes, bool wordEnds) {
        if (font == nullptr) {
            return;
        }
        Family& family = families_[font->family];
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
    }

    std::map<QPDFObjGen, FontObject>& fonts_;
    std::map<std::string, Family>& families_;
    std::set<QPDFObjGen> visited_;  // forms already read
    std::size_t unreadable_ = 0;    // content streams passed over
    std::size_t decoded_ = 0;       // bytes of content streams decoded so far
    std::size_t codesRead_ = 0;     // codes of all fonts' readings, to bound memory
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
    if (const auto known = knownFontFamily(name)) {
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

// A font object and the ToUnicode CMap it is to get.
struct Mended {
    QPDFObjectHandle font;
    std::string cmap;
};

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

// The file as it was, then the mended fonts and their new ToUnicode streams, a cross-reference
// section of the same kind as the file's last (a table or a stream) and a trailer leading back
// to it: every earlier revision stays byte for byte, signatures' included.
std::string appendUpdate(std::string_view original, QPDF& pdf, const std::vector<Mended>& mended,
                         LastXref last) {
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
    for (Mended m : mended) {
        const int stream = next++;
        entries[stream] = {out.size(), 0};
        out += std::to_string(stream) + " 0 obj\n<< /Length " + std::to_string(m.cmap.size()) +
               " >>\nstream\n" + m.cmap + "\nendstream\nendobj\n";
        const QPDFObjGen id = m.font.getObjGen();
        entries[id.getObj()] = {out.size(), id.getGen()};
        out += std::to_string(id.getObj()) + " " + std::to_string(id.getGen()) + " obj\n<<";
        for (const std::string& key : m.font.getKeys()) {
            if (key != "/ToUnicode") {
                out += " " + QPDFObjectHandle::newName(key).unparse() + " " +
                       m.font.getKey(key).unparse();
            }
        }
        out += " /ToUnicode " + std::to_string(stream) + " 0 R >>\nendobj\n";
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

// The whole file written by qpdf, with the fonts mended, its encryption kept and every stream's
// bytes as they were.
std::string rewrite(QPDF& pdf, const std::vector<Mended>& mended) {
    for (Mended m : mended) {
        m.font.replaceKey("/ToUnicode", pdf.newStream(m.cmap));
    }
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
    try {
        Gatherer gatherer(fonts, families);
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

    std::vector<Mended> mended;
    for (Family* family : ordered) {
        PdfFontOutcome& out = family->outcome;
        bool changed = false;  // whether any of its objects gets a new ToUnicode
        for (FontObject* font : family->objects) {
            if (!out.layout || !font->reading) {
                continue;
            }
            ToUnicodeMap map = *font->reading;
            if (rewriteThrough(map, *out.layout) == 0) {
                continue;  // no code of this subset draws a letter
            }
            changed = true;
            for (const CodeText& code : map.codes) {
                if (const auto shown = font->shown.find(code.code); shown != font->shown.end()) {
                    out.letters += shown->second * static_cast<std::uint64_t>(std::count_if(
                                                       code.text.begin(), code.text.end(),
                                                       charsets::isGeorgianLetter));
                }
            }
            out.made = out.made || !font->hadToUnicode;
            if (write) {
                mended.push_back({font->dict, writeToUnicode(map)});
            }
        }
        if (out.layout && !changed) {  // a legacy font by name whose codes read as Georgian
            out.layout.reset();
            out.why = family->georgian > 0 ? "Unicode" : "no code of it stands for a letter";
        }
        done.letters += out.letters;
        done.fonts.push_back(out);
    }
    if (pdf.anyWarnings()) {
        const std::vector<QPDFExc> warnings = pdf.getWarnings();
        done.repaired = warnings.empty() ? "warnings" : warnings.front().getMessageDetail();
    }
    if (!write) {
        return done;
    }
    if (mended.empty()) {
        done.bytes.assign(bytes);
        done.written = PdfWritten::Copied;
        return done;
    }
    const std::optional<LastXref> last = lastXref(bytes);
    try {
        if (last && !done.encrypted && done.repaired.empty()) {
            done.bytes = appendUpdate(bytes, pdf, mended, *last);
            done.written = PdfWritten::Appended;
        } else {
            done.bytes = rewrite(pdf, mended);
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
