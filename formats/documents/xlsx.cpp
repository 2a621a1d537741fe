// XLSX: the spreadsheet of Office Open XML. A cell's text is a shared string
// (xl/sharedStrings.xml), an inline one, or a formula's cached string result (t="str"); it is
// shown in the font of the cell's format (xl/styles.xml: cellXfs -> fonts), or, in rich text, in
// its run's rFont. A shared string takes the font of the first cell that shows it. A comment's
// runs (xl/comments*.xml) are in their rFont; headers and footers name their fonts in codes
// (&"AcadNusx,Regular"), the workbook's first font before. Out of Unicode, a string's Georgian
// letters go into rich text runs of their own in the legacy font, formatted as their run or
// their cells were; a header's or footer's are named in the legacy font by a code before them.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "formats/documents/ooxml_parts.h"

namespace telvaris {
namespace {

// The elements of a font that a rich text run's properties take as they are: not its name
// (rFont in a run), nor its theme scheme, which would put the theme's font back, nor its
// character set.
constexpr std::array<std::string_view, 12> kRunProperties = {
    "b",      "i", "strike",    "condense", "extend", "outline",
    "shadow", "u", "vertAlign", "sz",       "color",  "family"};

// xl/styles.xml: the fonts' names and properties, and each cell format's font.
class XlsxStyles : public XmlVisitor {
public:
    std::vector<std::string> fonts;               // by fontId
    std::vector<std::vector<XmlTag>> properties;  // by fontId: its elements but its name
    std::vector<std::size_t> formats;             // cellXfs: fontId by s
    Rewriter* rewriter = nullptr;                 // when converting: renames fonts

    void start(const XmlTag& tag) override {
        if (tag.name == "x:fonts") {
            inFonts_ = true;
        } else if (tag.name == "x:font" && inFonts_) {
            fonts.emplace_back();
            properties.emplace_back();
        } else if (inFonts_ && !properties.empty() && tag.name != "x:name" &&
                   startsWith(tag.name, "x:")) {
            properties.back().push_back(tag);
        }
        if (tag.name == "x:name" && inFonts_ && !fonts.empty()) {
            fonts.back() = tag.value("val");
            if (rewriter != nullptr) {
                rewriter->rename(tag.find("val"));
            }
        } else if (tag.name == "x:cellXfs") {
            inFormats_ = true;
        } else if (tag.name == "x:xf" && inFormats_) {
            formats.push_back(std::strtoul(tag.value("fontId").c_str(), nullptr, 10));
        }
    }
    void end(const std::string& name, std::size_t, std::size_t) override {
        inFonts_ = inFonts_ && name != "x:fonts";
        inFormats_ = inFormats_ && name != "x:cellXfs";
    }
    void text(std::string_view, std::size_t, std::size_t, bool) override {}

    // The font of a cell format.
    std::size_t fontOfFormat(std::size_t s) const { return s < formats.size() ? formats[s] : 0; }
    const std::string& name(std::size_t font) const {
        static const std::string none;
        return font < fonts.size() ? fonts[font] : none;
    }

    // A run's properties, written with prefix, showing text in the legacy font and otherwise
    // as the font does: its size, colour, bold and the like.
    std::string legacyRun(std::size_t font, const std::string& prefix,
                          const std::string& legacyFont) const {
        std::string out =
            "<" + prefix + "rPr><" + prefix + "rFont val=\"" + escapeXml(legacyFont) + "\"/>";
        if (font < properties.size()) {
            for (const XmlTag& element : properties[font]) {
                const std::string local = element.name.substr(2);
                if (std::find(kRunProperties.begin(), kRunProperties.end(), local) ==
                    kRunProperties.end()) {
                    continue;
                }
                out += "<" + prefix + local;
                for (const XmlAttribute& a : element.attributes) {
                    out += " " + a.name + "=\"" + escapeXml(a.value) + "\"";
                }
                out += "/>";
            }
        }
        return out + "</" + prefix + "rPr>";
    }

private:
    bool inFonts_ = false;
    bool inFormats_ = false;
};

// What the parts of a workbook tell one another: the fonts each shared string is shown in, the
// strings of their own given to the cells that show one in a font converted otherwise than the
// first cell's, and the fonts of the tables' header cells, whose text the tables repeat as their
// columns' names.
struct Workbook {
    std::map<std::size_t, std::vector<std::size_t>> stringFonts;  // by string: fontIds, first first
    std::size_t strings = 0;  // the shared strings the workbook had
    std::map<std::pair<std::size_t, std::size_t>, std::size_t> copies;  // (string, fontId) -> new
    bool planned = false;
    // A table's header cell, as its sheet says it: its font, and the string it shows.
    struct Header {
        std::optional<std::size_t> fontId;   // the cell's, once read
        std::optional<std::string> runFont;  // its inline text's first run's own font, if any
        std::optional<std::size_t> string;   // the shared string it shows
    };
    // By sheet part: each table header cell by its reference ("B1").
    std::map<std::string, std::map<std::string, Header>> headers;
    // The own font of the first run with text of each shared string header cells show.
    std::map<std::size_t, std::optional<std::string>> headerStrings;

    // The font a header cell's text starts in, or "" before its sheet is read.
    std::string fontOf(const Header& header, const XlsxStyles& styles) const {
        if (header.runFont && !header.runFont->empty()) {
            return *header.runFont;
        }
        if (header.string) {
            const auto found = headerStrings.find(*header.string);
            if (found != headerStrings.end() && found->second && !found->second->empty()) {
                return *found->second;
            }
        }
        return header.fontId ? styles.name(*header.fontId) : std::string();
    }

    // Once the fonts are decided: the new strings, numbered after the old ones.
    void plan(const FontBook& book, const XlsxStyles& styles) {
        if (planned || book.gathering()) {
            return;
        }
        planned = true;
        for (const auto& [string, fonts] : stringFonts) {
            for (std::size_t i = 1; i < fonts.size() && string < strings; ++i) {
                if (book.formOf(styles.name(fonts[i])) != book.formOf(styles.name(fonts[0]))) {
                    copies.emplace(std::pair{string, fonts[i]}, strings + copies.size());
                }
            }
        }
    }
};

// Out of Unicode: a string's Georgian letters (a shared string's, an inline string's or a
// comment's) in rich text runs of their own in the legacy font, formatted as their run was, or,
// where it has no properties of its own, as its cells' font. A plain string (its x:t right in
// x:si, x:is or x:text) is made a run first. Fed by its visitor's tags and text.
class LegacyRuns {
public:
    LegacyRuns(std::string_view part, Rewriter& rewriter, const XlsxStyles& styles)
        : part_(part), rewriter_(rewriter), styles_(styles) {}

    void start(const XmlTag& tag, const std::string& parent) {
        if (tag.name == "x:r") {
            properties_ = {0, 0};
        } else if (tag.name == "x:rPr" && parent == "x:r") {
            properties_ = {tag.begin, tag.end};
        } else if (tag.name == "x:t") {
            text_ = tag;
            name_ = rawName(part_, tag);
            inRun_ = parent == "x:r";
            wrapped_ = false;
            preserving_ = tag.find("xml:space") != nullptr;
        }
    }
    void end(const std::string& name, const std::string& parent, std::size_t end) {
        if (name == "x:rPr" && parent == "x:r" && end > properties_.second) {
            properties_.second = end;  // <rPr>...</rPr>, not <rPr/>
        } else if (name == "x:t" && wrapped_) {
            rewriter_.edits.push_back({end, end, "</" + prefixOf(name_) + "r>"});
        }
    }
    // A piece of the x:t's text; font is the font of the cells that show it, if any.
    void text(LegacyText& legacy, std::string_view chars, std::size_t begin, std::size_t end,
              bool cdata, std::optional<std::size_t> font) {
        const std::string prefix = prefixOf(name_);
        const std::string properties =
            inRun_ ? std::string(
                         part_.substr(properties_.first, properties_.second - properties_.first))
                   : std::string();
        const std::string legacyProperties = inLegacyFont(properties, prefix, font);
        const bool any = legacyPiece(
            legacy, chars, begin, end, cdata,
            [&](bool inLegacy) {
                return "</" + name_ + "></" + prefix + "r><" + prefix + "r>" +
                       (inLegacy ? legacyProperties : properties) + "<" + name_ +
                       " xml:space=\"preserve\">";
            },
            rewriter_.edits);
        if (any && !inRun_ && !wrapped_) {
            rewriter_.edits.push_back({text_.begin, text_.begin, "<" + prefix + "r>"});
            wrapped_ = true;
        }
        if (any && !preserving_) {  // the spaces at the ends of the first piece must stay
            rewriter_.edits.push_back({text_.end - 1, text_.end - 1, " xml:space=\"preserve\""});
            preserving_ = true;
        }
    }

private:
    // A run's properties with the legacy font in place of its own (and without the theme's
    // scheme and the character set, which would undo it); a run with none takes the cells'.
    std::string inLegacyFont(std::string properties, const std::string& prefix,
                             std::optional<std::size_t> font) const {
        const std::string& legacyFont = rewriter_.book.legacyFont();
        if (properties.empty() || properties.compare(properties.size() - 2, 2, "/>") == 0) {
            return styles_.legacyRun(font.value_or(styles_.fonts.size()), prefix, legacyFont);
        }
        for (const char* element : {"rFont", "scheme", "charset"}) {
            const std::string start = "<" + prefix + element;
            for (std::size_t at = properties.find(start); at != std::string::npos;
                 at = properties.find(start, at)) {
                properties.erase(at, properties.find('>', at) + 1 - at);
            }
        }
        const std::size_t open = properties.find('>') + 1;
        return properties.insert(open,
                                 "<" + prefix + "rFont val=\"" + escapeXml(legacyFont) + "\"/>");
    }

    std::string_view part_;
    Rewriter& rewriter_;
    const XlsxStyles& styles_;
    std::pair<std::size_t, std::size_t> properties_{0, 0};  // the run's x:rPr's raw bytes, if any
    XmlTag text_;                                           // the x:t's start tag
    std::string name_;                                      // as the part writes it: "t"
    bool inRun_ = false;       // the x:t is a run's, not a plain string's
    bool wrapped_ = false;     // a plain string's x:t now opens a run, to be closed after it
    bool preserving_ = false;  // it keeps spaces (xml:space), or now will
};

// A worksheet: which font each shared string is shown in; inline strings' text.
class XlsxSheet : public XmlVisitor {
public:
    XlsxSheet(std::string_view part, const XlsxStyles& styles, Workbook& workbook,
              const std::string& name, Rewriter& rewriter)
        : styles_(styles),
          workbook_(workbook),
          headers_(workbook.headers[name]),
          rewriter_(rewriter),
          runs_(part, rewriter, styles) {
        workbook.plan(rewriter.book, styles);
    }

    bool fontsOnly = false;  // only the fonts of shared strings are read: nothing is converted

    void start(const XmlTag& tag) override {
        const std::string parent = path_.empty() ? std::string() : path_.back();
        path_.push_back(tag.name);
        runs_.start(tag, parent);
        if (tag.name == "x:c") {
            fontId_ = styles_.fontOfFormat(std::strtoul(tag.value("s").c_str(), nullptr, 10));
            font_ = styles_.name(fontId_);
            const auto header = headers_.find(tag.value("r"));
            tableHeader_ = header != headers_.end() ? &header->second : nullptr;
            if (tableHeader_ != nullptr) {
                tableHeader_->fontId = fontId_;
            }
            shared_ = tag.value("t") == "s";
            formulaString_ = tag.value("t") == "str";
            runFont_.clear();
        } else if (tag.name == "x:rFont") {
            rewriter_.rename(tag.find("val"));
            runFont_ = tag.value("val");
        } else if (tag.name == "x:r" || tag.name == "x:is") {
            runFont_.clear();  // a run, or a plain string, is in its own font or its cell's
        }
    }
    void end(const std::string& name, std::size_t, std::size_t end) override {
        path_.pop_back();
        runs_.end(name, path_.empty() ? std::string() : path_.back(), end);
        if (!header_.text.empty()) {
            if (!fontsOnly) {
                headerFooter(header_.text, header_.begin, header_.end);
            }
            header_ = {};
        }
    }
    void text(std::string_view chars, std::size_t begin, std::size_t end, bool cdata) override {
        if (path_.size() < 2) {
            return;
        }
        LegacyText* legacy = rewriter_.book.legacy();
        const std::string& inner = path_.back();
        if (inner == "x:v" && shared_ && path_[path_.size() - 2] == "x:c") {
            const std::size_t string = std::strtoul(std::string(chars).c_str(), nullptr, 10);
            std::vector<std::size_t>& fonts = workbook_.stringFonts[string];
            if (std::find(fonts.begin(), fonts.end(), fontId_) == fonts.end()) {
                fonts.push_back(fontId_);
            }
            if (tableHeader_ != nullptr) {
                tableHeader_->string = string;
                workbook_.headerStrings.emplace(string, std::nullopt);
            }
            const auto copy = workbook_.copies.find({string, fontId_});
            if (copy != workbook_.copies.end() && !fontsOnly) {
                rewriter_.edits.push_back({begin, end, std::to_string(copy->second)});
            }
        } else if (fontsOnly) {
            return;
        } else if (inner == "x:v" && formulaString_ && path_[path_.size() - 2] == "x:c") {
            // Out of Unicode it stays: a formula's result is made anew when it is shown, in
            // the cell's font, which is not the legacy font.
            if (legacy == nullptr) {
                rewriter_.text(chars, begin, end, cdata, font_);
            }
        } else if (path_[path_.size() - 2] == "x:headerFooter") {
            // Read whole at its end: references such as &amp; come as pieces of their own.
            header_.begin = header_.text.empty() ? begin : header_.begin;
            header_.end = end;
            header_.text += chars;
        } else if (inner == "x:t" && path_.size() >= 3 &&
                   (path_[path_.size() - 2] == "x:is" || path_[path_.size() - 2] == "x:r")) {
            if (tableHeader_ != nullptr && !tableHeader_->runFont && !chars.empty()) {
                tableHeader_->runFont = runFont_;
            }
            if (legacy != nullptr) {
                runs_.text(*legacy, chars, begin, end, cdata, fontId_);
            } else {
                rewriter_.text(chars, begin, end, cdata, runFont_.empty() ? font_ : runFont_);
            }
        }
    }

private:
    const XlsxStyles& styles_;
    Workbook& workbook_;
    std::map<std::string, Workbook::Header>& headers_;  // this sheet's table header cells
    Workbook::Header* tableHeader_ = nullptr;           // the cell is one of them
    Rewriter& rewriter_;
    LegacyRuns runs_;
    std::vector<std::string> path_;
    std::size_t fontId_ = 0;      // the cell's font
    std::string font_;            // and its name
    std::string runFont_;         // a rich text run's own font
    bool shared_ = false;         // the cell shows a shared string
    bool formulaString_ = false;  // the cell holds a formula's cached string
    struct {
        std::string text;  // a header's or footer's text so far
        std::size_t begin = 0;
        std::size_t end = 0;
    } header_;  // the header or footer being read

    // A header or footer: its text in the font its codes name, and those names renamed. &"name,
    // style" names a font, &12 a size, && is an ampersand, &P and the like are fields.
    void headerFooter(std::string_view chars, std::size_t begin, std::size_t end) {
        FontBook& book = rewriter_.book;
        if (LegacyText* legacy = book.legacy()) {
            legacyHeaderFooter(*legacy, chars, begin, end);
            return;
        }
        const std::u32string text = decodeUtf8(chars);
        std::string font = styles_.fonts.empty() ? std::string() : styles_.fonts.front();
        std::u32string out;
        bool changed = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char32_t c = text[i];
            if (c == U'&' && i + 1 < text.size()) {
                const std::size_t close =
                    text[i + 1] == U'"' ? text.find(U'"', i + 2) : std::u32string::npos;
                if (close != std::u32string::npos) {
                    const std::u32string spec = text.substr(i + 2, close - i - 2);
                    const std::size_t comma = spec.find(U',');
                    font = encodeUtf8(spec.substr(0, comma));
                    if (!book.gathering() && book.formOf(font)) {
                        const std::u32string unicode = decodeUtf8(book.unicodeFont(font));
                        out += U"&\"" + unicode +
                               (comma != std::u32string::npos ? spec.substr(comma) : U"") + U"\"";
                        changed = true;
                    } else {
                        out += text.substr(i, close - i + 1);
                    }
                    i = close;
                    continue;
                }
                out += c;  // & and the code after it stay as they are
                out += text[++i];
                continue;
            }
            if (book.gathering()) {
                book.sample(font, c);
                continue;
            }
            out += book.convert(font, c);
            changed = changed || out.back() != c;
        }
        if (changed) {
            const std::string utf8 = encodeUtf8(out);
            rewriter_.edits.push_back({begin, end, escapeXml(utf8)});
        }
    }

    // Out of Unicode: a header's or footer's Georgian letters in the legacy font, named by a
    // code before them in the style of the font in effect, which is named again after them (the
    // default font, "-", where no code named one).
    void legacyHeaderFooter(LegacyText& legacy, std::string_view chars, std::size_t begin,
                            std::size_t end) {
        const std::u32string text = decodeUtf8(chars);
        const std::u32string legacyFont = decodeUtf8(rewriter_.book.legacyFont());
        std::u32string spec = U"-,Regular";  // the font in effect, as its code names it
        std::u32string out;
        std::u32string plain;  // text since the last code
        bool any = false;
        const auto flush = [&] {
            const std::vector<std::optional<char32_t>> letters = legacy.convertText(plain);
            const std::size_t comma = spec.find(U',');
            const std::u32string style =
                comma != std::u32string::npos ? spec.substr(comma) : U",Regular";
            bool inLegacy = false;
            for (std::size_t i = 0; i < plain.size(); ++i) {
                if (letters[i].has_value() != inLegacy) {
                    inLegacy = letters[i].has_value();
                    out += U"&\"" + (inLegacy ? legacyFont + style : spec) + U"\"";
                }
                any = any || letters[i].has_value();
                out += letters[i].value_or(plain[i]);
            }
            if (inLegacy) {
                out += U"&\"" + spec + U"\"";
            }
            plain.clear();
        };
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != U'&' || i + 1 == text.size()) {
                plain += text[i];
                continue;
            }
            flush();
            const std::size_t close =
                text[i + 1] == U'"' ? text.find(U'"', i + 2) : std::u32string::npos;
            if (close != std::u32string::npos) {
                spec = text.substr(i + 2, close - i - 2);
                out += text.substr(i, close - i + 1);
                i = close;
            } else {
                out += text.substr(i, 2);  // & and the code after it stay as they are
                ++i;
            }
        }
        flush();
        if (any) {
            rewriter_.edits.push_back({begin, end, escapeXml(encodeUtf8(out))});
        }
    }
};

// xl/comments*.xml: each comment's runs in their fonts.
class XlsxComments : public XmlVisitor {
public:
    XlsxComments(std::string_view part, const XlsxStyles& styles, Rewriter& rewriter)
        : rewriter_(rewriter), runs_(part, rewriter, styles) {}

    void start(const XmlTag& tag) override {
        const std::string parent = path_.empty() ? std::string() : path_.back();
        path_.push_back(tag.name);
        runs_.start(tag, parent);
        if (tag.name == "x:r" || tag.name == "x:text") {
            runFont_.clear();
        } else if (tag.name == "x:rFont") {
            rewriter_.rename(tag.find("val"));
            runFont_ = tag.value("val");
        }
    }
    void end(const std::string& name, std::size_t, std::size_t end) override {
        path_.pop_back();
        runs_.end(name, path_.empty() ? std::string() : path_.back(), end);
    }
    void text(std::string_view chars, std::size_t begin, std::size_t end, bool cdata) override {
        if (path_.size() >= 2 && path_.back() == "x:t" &&
            (path_[path_.size() - 2] == "x:r" || path_[path_.size() - 2] == "x:text")) {
            if (LegacyText* legacy = rewriter_.book.legacy()) {
                runs_.text(*legacy, chars, begin, end, cdata, std::nullopt);
            } else {
                rewriter_.text(chars, begin, end, cdata, runFont_);
            }
        }
    }

private:
    Rewriter& rewriter_;
    LegacyRuns runs_;
    std::vector<std::string> path_;
    std::string runFont_;  // the run's font
};

// A cell reference's column ("AB" of "AB12") as a number from 1, and back.
std::size_t columnNumber(std::string_view reference) {
    std::size_t column = 0;
    for (std::size_t i = 0; i < reference.size() && column < 1'000'000; ++i) {
        if (reference[i] < 'A' || reference[i] > 'Z') {
            break;
        }
        column = column * 26 + static_cast<std::size_t>(reference[i] - 'A' + 1);
    }
    return column;
}
std::string columnName(std::size_t column) {
    std::string name;
    for (; column > 0; column = (column - 1) / 26) {
        name.insert(name.begin(), static_cast<char>('A' + (column - 1) % 26));
    }
    return name;
}

// xl/tables/*.xml: a table's columns are named by its header cells' text (the first row of its
// range, unless headerRowCount="0"), and their names are converted as those cells' text is, in
// their font. cells says each header cell's font, once its sheet was read; headers, when given,
// gathers the header cells' references.
class XlsxTable : public XmlVisitor {
public:
    XlsxTable(const XlsxStyles& styles, const Workbook& workbook,
              const std::map<std::string, Workbook::Header>& cells, Rewriter& rewriter)
        : styles_(styles), workbook_(workbook), cells_(cells), rewriter_(rewriter) {}

    std::vector<std::string> headers;  // the header cells' references, in column order

    void start(const XmlTag& tag) override {
        if (tag.name == "x:table") {
            const std::string range = tag.value("ref");
            const std::size_t letters = range.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
            if (tag.value("headerRowCount") == "0" || letters == 0 ||
                letters == std::string::npos) {
                return;
            }
            column_ = columnNumber(range);
            row_ = range.substr(letters, range.find(':') - letters);
        } else if (tag.name == "x:tableColumn" && column_ != 0) {
            const std::string cell = columnName(column_++) + row_;
            headers.push_back(cell);
            const auto found = cells_.find(cell);
            if (const XmlAttribute* name = tag.find("name");
                name != nullptr && found != cells_.end() && found->second.fontId) {
                convertName(*name, workbook_.fontOf(found->second, styles_));
            }
        }
    }
    void end(const std::string&, std::size_t, std::size_t) override {}
    void text(std::string_view, std::size_t, std::size_t, bool) override {}

private:
    // The name as its header cell's text is converted, not counted again.
    void convertName(const XmlAttribute& name, const std::string& font) {
        FontBook& book = rewriter_.book;
        std::u32string text = decodeUtf8(name.value);
        if (LegacyText* legacy = book.legacy()) {
            LegacyText again = *legacy;
            const std::vector<std::optional<char32_t>> letters = again.convertText(text);
            for (std::size_t i = 0; i < text.size(); ++i) {
                text[i] = letters[i].value_or(text[i]);
            }
        } else if (!book.gathering()) {
            for (char32_t& c : text) {
                c = book.converted(font, c);
            }
        }
        const std::string converted = encodeUtf8(text);
        if (converted != name.value) {
            rewriter_.edits.push_back({name.begin, name.end, escapeXml(converted)});
        }
    }

    const XlsxStyles& styles_;
    const Workbook& workbook_;
    const std::map<std::string, Workbook::Header>& cells_;
    Rewriter& rewriter_;
    std::size_t column_ = 0;  // the next column's, from 1; 0: the table has no header row
    std::string row_;         // the header row's number
};

// xl/sharedStrings.xml: each string's text in the font of the cells that show it, or of its run.
class XlsxStrings : public XmlVisitor {
public:
    XlsxStrings(std::string_view part, const XlsxStyles& styles, Workbook& workbook,
                Rewriter& rewriter)
        : part_(part),
          styles_(styles),
          workbook_(workbook),
          rewriter_(rewriter),
          runs_(part, rewriter, styles) {
        workbook.plan(rewriter.book, styles);
    }

    void start(const XmlTag& tag) override {
        const std::string parent = path_.empty() ? std::string() : path_.back();
        path_.push_back(tag.name);
        runs_.start(tag, parent);
        if (tag.name == "x:sst") {
            root_ = tag;
        } else if (tag.name == "x:si") {
            const auto found = workbook_.stringFonts.find(index_++);
            fonts_ = found != workbook_.stringFonts.end() ? &found->second : nullptr;
            fontId_ = fonts_ != nullptr ? std::optional(fonts_->front()) : std::nullopt;
            font_ = fontId_ ? styles_.name(*fontId_) : std::string();
            stringBegin_ = tag.begin;
            runFont_.clear();  // a plain string is in its cells' font, not the last run's
        } else if (tag.name == "x:r") {
            runFont_.clear();
        } else if (tag.name == "x:rFont") {
            rewriter_.rename(tag.find("val"));
            runFont_ = tag.value("val");
        }
    }
    void end(const std::string& name, std::size_t begin, std::size_t end) override {
        path_.pop_back();
        runs_.end(name, path_.empty() ? std::string() : path_.back(), end);
        if (name == "x:si" && fonts_ != nullptr) {
            for (std::size_t i = 1; i < fonts_->size(); ++i) {
                const auto copy = workbook_.copies.find({index_ - 1, (*fonts_)[i]});
                if (copy != workbook_.copies.end()) {
                    copies_[copy->second] =
                        copyIn(part_.substr(stringBegin_, end - stringBegin_), (*fonts_)[i]);
                }
            }
        } else if (name == "x:sst" && !copies_.empty()) {
            std::string added;
            for (const auto& entry : copies_) {
                added += entry.second;
            }
            rewriter_.edits.push_back({begin, begin, added});
            if (const XmlAttribute* unique = root_.find("uniqueCount")) {
                rewriter_.edits.push_back(
                    {unique->begin, unique->end,
                     std::to_string(workbook_.strings + workbook_.copies.size())});
            }
        }
    }
    void text(std::string_view chars, std::size_t begin, std::size_t end, bool cdata) override {
        // Not the phonetic runs (x:rPh), which only say how to read East Asian text.
        if (path_.size() >= 2 && path_.back() == "x:t" &&
            (path_[path_.size() - 2] == "x:si" || path_[path_.size() - 2] == "x:r")) {
            const auto header = workbook_.headerStrings.find(index_ - 1);
            if (header != workbook_.headerStrings.end() && !header->second && !chars.empty()) {
                header->second = runFont_;
            }
            if (LegacyText* legacy = rewriter_.book.legacy()) {
                runs_.text(*legacy, chars, begin, end, cdata, fontId_);
            } else if (runFont_.empty() && fonts_ != nullptr && rewriter_.book.gathering()) {
                for (const std::size_t font : *fonts_) {  // sampled in each font it is shown in
                    rewriter_.text(chars, begin, end, cdata, styles_.name(font));
                }
            } else {
                rewriter_.text(chars, begin, end, cdata, runFont_.empty() ? font_ : runFont_);
            }
        }
    }

private:
    // A string (its x:si's raw bytes) converted as it is shown in the font, for the cells that
    // show it so: read in the root element that declares its namespaces.
    std::string copyIn(std::string_view string, std::size_t font) const {
        const std::string open(part_.substr(root_.begin, root_.end - root_.begin));
        const std::string whole = open + std::string(string) + "</" + rawName(part_, root_) + ">";
        Workbook one;
        one.stringFonts[0] = {font};
        one.planned = true;
        Rewriter rewriter(rewriter_.book);
        XlsxStrings strings(whole, styles_, one, rewriter);
        walkXml(whole, "xl/sharedStrings.xml", strings);
        const std::string converted = applyEdits(whole, std::move(rewriter.edits));
        return converted.substr(open.size(), converted.size() - whole.size() + string.size());
    }

    std::string_view part_;
    const XlsxStyles& styles_;
    Workbook& workbook_;
    Rewriter& rewriter_;
    LegacyRuns runs_;
    std::vector<std::string> path_;
    XmlTag root_;                                      // the x:sst start tag
    const std::vector<std::size_t>* fonts_ = nullptr;  // the fonts the string is shown in
    std::size_t stringBegin_ = 0;                      // where its x:si starts
    std::map<std::size_t, std::string> copies_;        // the new strings by index, converted
    std::size_t index_ = 0;                            // the next string's index
    std::optional<std::size_t> fontId_;  // the font of the cells that show it, if any do
    std::string font_;                   // and its name
    std::string runFont_;                // the run's own font
};

// The number of strings (x:si) in xl/sharedStrings.xml.
std::size_t countStrings(const std::string& part) {
    class Counter : public XmlVisitor {
    public:
        std::size_t strings = 0;
        void start(const XmlTag& tag) override { strings += tag.name == "x:si" ? 1 : 0; }
        void end(const std::string&, std::size_t, std::size_t) override {}
        void text(std::string_view, std::size_t, std::size_t, bool) override {}
    } counter;
    walkXml(part, "xl/sharedStrings.xml", counter);
    return counter.strings;
}

}  // namespace

ConvertedDocument convertXlsx(std::string_view bytes, FontBook& book, bool write) {
    ZipArchive archive(bytes);
    // The styles first, the sheets (which say the fonts of shared strings and of tables' header
    // cells), then the strings, the comments and the tables.
    Parts parts;
    readPart(archive, "xl/styles.xml", parts);
    std::vector<std::string> sheets;
    for (const ZipEntry& entry : archive.entries()) {
        if (startsWith(entry.name, "xl/worksheets/") && endsWith(entry.name, ".xml") &&
            entry.name.find('/', 14) == std::string::npos) {
            parts.emplace_back(entry.name, archive.read(entry));
            sheets.push_back(entry.name);
        }
    }
    readPart(archive, "xl/sharedStrings.xml", parts);
    ThemeFonts theme;
    if (const ZipEntry* entry = archive.find("xl/theme/theme1.xml")) {
        walkXml(archive.read(*entry), entry->name, theme);
    }
    for (const ZipEntry& entry : archive.entries()) {
        if (isDrawingPart(entry.name, "xl/")) {
            parts.emplace_back(entry.name, archive.read(entry));
        }
    }
    // The comments where the relationships of the sheets say (xl/comments/comment1.xml, as
    // many write them), or beside the workbook as xl/comments1.xml; the tables where they say.
    std::set<std::string> read;
    std::map<std::string, std::string> tables;  // table part -> its sheet
    const auto add = [&](const std::string& name) {
        const ZipEntry* entry = archive.find(name);
        if (entry != nullptr && name != "xl/styles.xml" && name != "xl/sharedStrings.xml" &&
            !startsWith(name, "xl/worksheets/") && !isDrawingPart(name, "xl/") &&
            read.insert(name).second) {
            parts.emplace_back(name, archive.read(*entry));
            return true;
        }
        return false;
    };
    for (const ZipEntry& entry : archive.entries()) {
        if (startsWith(entry.name, "xl/comments") && endsWith(entry.name, ".xml") &&
            entry.name.find('/', 3) == std::string::npos) {
            add(entry.name);
        }
    }
    std::set<std::string> comments = read;
    for (const std::string& sheet : sheets) {
        for (const Relationship& related : relationshipsOf(archive, sheet)) {
            if (related.type == "comments" && add(related.target)) {
                comments.insert(related.target);
            } else if (related.type == "table" && add(related.target)) {
                tables[related.target] = sheet;
            }
        }
    }
    XlsxStyles styles;
    Workbook workbook;
    // The header cells each table names, which its sheet is to say the fonts of.
    for (const auto& [name, part] : parts) {
        if (const auto table = tables.find(name); table != tables.end()) {
            Rewriter reader(book);
            const std::map<std::string, Workbook::Header> none;
            XlsxTable columns(styles, workbook, none, reader);
            walkXml(part, name, columns);
            for (const std::string& cell : columns.headers) {
                workbook.headers[table->second].emplace(cell, Workbook::Header{});
            }
        } else if (name == "xl/sharedStrings.xml") {
            workbook.strings = countStrings(part);
        }
    }
    // Out of Unicode there is no first pass: the styles and the fonts of shared strings are
    // read before the strings are converted, whatever the order of the entries.
    if (book.legacy() != nullptr) {
        Rewriter reader(book);
        for (const auto& [name, part] : parts) {
            if (name == "xl/styles.xml") {
                walkXml(part, name, styles);
            } else if (startsWith(name, "xl/worksheets/")) {
                XlsxSheet sheet(part, styles, workbook, name, reader);
                sheet.fontsOnly = true;
                walkXml(part, name, sheet);
            }
        }
    }
    return convertParts(
        archive, book, write, parts, [&](const std::string& name, const std::string& part) {
            if (isDrawingPart(name, "xl/")) {
                return convertDrawing(part, name, theme, book);
            }
            Rewriter rewriter(book);
            if (name == "xl/styles.xml") {
                styles = XlsxStyles{};
                styles.rewriter = &rewriter;
                walkXml(part, name, styles);
            } else if (name == "xl/sharedStrings.xml") {
                XlsxStrings strings(part, styles, workbook, rewriter);
                walkXml(part, name, strings);
            } else if (comments.count(name) != 0) {
                XlsxComments notes(part, styles, rewriter);
                walkXml(part, name, notes);
            } else if (const auto table = tables.find(name); table != tables.end()) {
                XlsxTable columns(styles, workbook, workbook.headers[table->second], rewriter);
                walkXml(part, name, columns);
            } else {
                XlsxSheet sheet(part, styles, workbook, name, rewriter);
                walkXml(part, name, sheet);
            }
            return std::move(rewriter.edits);
        });
}

}  // namespace telvaris
