// XLSX and PPTX: the spreadsheet and presentation of Office Open XML, on the same container and
// XML walker as DOCX.
//
// XLSX: a cell's text is a shared string (xl/sharedStrings.xml), an inline one, or a formula's
// cached string result (t="str"); it is shown in the font of the cell's format (xl/styles.xml:
// cellXfs -> fonts), or, in rich text, in its run's rFont. A shared string takes the font of the
// first cell that shows it. A comment's runs (xl/comments*.xml) are in their rFont; headers and
// footers name their fonts in codes (&"AcadNusx,Regular"), the workbook's first font before.
// PPTX: a run's text is shown in its a:latin typeface (a:ea, a:cs for those scripts), else its
// paragraph's default run properties, else the theme's minor font; +mn-lt and +mj-lt name the
// theme's fonts.
#include <map>
#include <optional>

#include "formats/documents/document.h"
#include "formats/documents/document_parts.h"

namespace telvaris {
namespace {

// Renames the converted fonts an attribute names, and converts, or samples, text by its font.
class Rewriter {
public:
    explicit Rewriter(FontBook& book) : book(book) {}
    FontBook& book;
    std::vector<XmlEdit> edits;

    void rename(const XmlAttribute* attribute) {
        if (!book.gathering()) {
            renameFont(book, attribute, edits);
        }
    }
    void text(std::string_view chars, std::size_t begin, std::size_t end, bool cdata,
              const std::string& font) {
        convertPiece(
            book, chars, begin, end, cdata, [&](char32_t) -> const std::string& { return font; },
            edits);
    }
};

// xl/styles.xml: the fonts' names, and each cell format's font.
class XlsxStyles : public XmlVisitor {
public:
    std::vector<std::string> fonts;    // by fontId
    std::vector<std::size_t> formats;  // cellXfs: fontId by s
    Rewriter* rewriter = nullptr;      // when converting: renames fonts

    void start(const XmlTag& tag) override {
        if (tag.name == "x:fonts") {
            inFonts_ = true;
        } else if (tag.name == "x:font" && inFonts_) {
            fonts.emplace_back();
        } else if (tag.name == "x:name" && inFonts_ && !fonts.empty()) {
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

    const std::string& fontOfFormat(std::size_t s) const {
        static const std::string none;
        const std::size_t font = s < formats.size() ? formats[s] : 0;
        return font < fonts.size() ? fonts[font] : none;
    }

private:
    bool inFonts_ = false;
    bool inFormats_ = false;
};

// A worksheet: which font each shared string is shown in; inline strings' text.
class XlsxSheet : public XmlVisitor {
public:
    XlsxSheet(const XlsxStyles& styles, std::map<std::size_t, std::string>& stringFonts,
              Rewriter& rewriter)
        : styles_(styles), stringFonts_(stringFonts), rewriter_(rewriter) {}

    void start(const XmlTag& tag) override {
        path_.push_back(tag.name);
        if (tag.name == "x:c") {
            font_ = styles_.fontOfFormat(std::strtoul(tag.value("s").c_str(), nullptr, 10));
            shared_ = tag.value("t") == "s";
            formulaString_ = tag.value("t") == "str";
        } else if (tag.name == "x:rFont") {
            rewriter_.rename(tag.find("val"));
            runFont_ = tag.value("val");
        } else if (tag.name == "x:r") {
            runFont_.clear();
        }
    }
    void end(const std::string&, std::size_t, std::size_t) override {
        path_.pop_back();
        if (!header_.text.empty()) {
            headerFooter(header_.text, header_.begin, header_.end);
            header_ = {};
        }
    }
    void text(std::string_view chars, std::size_t begin, std::size_t end, bool cdata) override {
        if (path_.size() < 2) {
            return;
        }
        const std::string& inner = path_.back();
        if (inner == "x:v" && shared_ && path_[path_.size() - 2] == "x:c") {
            stringFonts_.try_emplace(std::strtoul(std::string(chars).c_str(), nullptr, 10), font_);
        } else if (inner == "x:v" && formulaString_ && path_[path_.size() - 2] == "x:c") {
            rewriter_.text(chars, begin, end, cdata, font_);
        } else if (path_[path_.size() - 2] == "x:headerFooter") {
            // Read whole at its end: references such as &amp; come as pieces of their own.
            header_.begin = header_.text.empty() ? begin : header_.begin;
            header_.end = end;
            header_.text += chars;
        } else if (inner == "x:t" && path_.size() >= 3 &&
                   (path_[path_.size() - 2] == "x:is" || path_[path_.size() - 2] == "x:r")) {
            rewriter_.text(chars, begin, end, cdata, runFont_.empty() ? font_ : runFont_);
        }
    }

private:
    const XlsxStyles& styles_;
    std::map<std::size_t, std::string>& stringFonts_;
    Rewriter& rewriter_;
    std::vector<std::string> path_;
    std::string font_;            // the cell's font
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
};

// xl/comments*.xml: each comment's runs in their fonts.
class XlsxComments : public XmlVisitor {
public:
    explicit XlsxComments(Rewriter& rewriter) : rewriter_(rewriter) {}

    void start(const XmlTag& tag) override {
        path_.push_back(tag.name);
        if (tag.name == "x:r") {
            runFont_.clear();
        } else if (tag.name == "x:rFont") {
            rewriter_.rename(tag.find("val"));
            runFont_ = tag.value("val");
        }
    }
    void end(const std::string&, std::size_t, std::size_t) override { path_.pop_back(); }
    void text(std::string_view chars, std::size_t begin, std::size_t end, bool cdata) override {
        if (path_.size() >= 2 && path_.back() == "x:t" &&
            (path_[path_.size() - 2] == "x:r" || path_[path_.size() - 2] == "x:text")) {
            rewriter_.text(chars, begin, end, cdata, runFont_);
        }
    }

private:
    Rewriter& rewriter_;
    std::vector<std::string> path_;
    std::string runFont_;  // the run's font
};

// xl/sharedStrings.xml: each string's text in the font of the cells that show it, or of its run.
class XlsxStrings : public XmlVisitor {
public:
    XlsxStrings(const std::map<std::size_t, std::string>& stringFonts, Rewriter& rewriter)
        : stringFonts_(stringFonts), rewriter_(rewriter) {}

    void start(const XmlTag& tag) override {
        path_.push_back(tag.name);
        if (tag.name == "x:si") {
            const auto found = stringFonts_.find(index_++);
            font_ = found != stringFonts_.end() ? found->second : std::string();
        } else if (tag.name == "x:r") {
            runFont_.clear();
        } else if (tag.name == "x:rFont") {
            rewriter_.rename(tag.find("val"));
            runFont_ = tag.value("val");
        }
    }
    void end(const std::string&, std::size_t, std::size_t) override { path_.pop_back(); }
    void text(std::string_view chars, std::size_t begin, std::size_t end, bool cdata) override {
        // Not the phonetic runs (x:rPh), which only say how to read East Asian text.
        if (path_.size() >= 2 && path_.back() == "x:t" &&
            (path_[path_.size() - 2] == "x:si" || path_[path_.size() - 2] == "x:r")) {
            rewriter_.text(chars, begin, end, cdata, runFont_.empty() ? font_ : runFont_);
        }
    }

private:
    const std::map<std::size_t, std::string>& stringFonts_;
    Rewriter& rewriter_;
    std::vector<std::string> path_;
    std::size_t index_ = 0;
    std::string font_;
    std::string runFont_;
};

// A slide, layout, master or notes page: each run's text by its typeface.
class DrawingText : public XmlVisitor {
public:
    DrawingText(const ThemeFonts& theme, Rewriter& rewriter) : theme_(theme), rewriter_(rewriter) {}

    void start(const XmlTag& tag) override {
        const std::string parent = path_.empty() ? std::string() : path_.back();
        path_.push_back(tag.name);
        if (tag.name == "a:p") {
            paragraph_ = {};
        } else if (tag.name == "a:r" || tag.name == "a:fld") {
            run_ = paragraph_;
        } else if (tag.name == "a:latin" || tag.name == "a:ea" || tag.name == "a:cs") {
            rewriter_.rename(tag.find("typeface"));
            Fonts* into = parent == "a:rPr" ? &run_ : parent == "a:defRPr" ? &paragraph_ : nullptr;
            if (into != nullptr) {
                (tag.name == "a:latin" ? into->latin
                 : tag.name == "a:ea"  ? into->ea
                                       : into->cs) = typeface(tag.value("typeface"));
            }
        }
    }
    void end(const std::string&, std::size_t, std::size_t) override { path_.pop_back(); }
    void text(std::string_view chars, std::size_t begin, std::size_t end, bool cdata) override {
        if (path_.size() < 2 || path_.back() != "a:t" ||
            (path_[path_.size() - 2] != "a:r" && path_[path_.size() - 2] != "a:fld")) {
            return;
        }
        const std::string latin = run_.latin.value_or(typeface("+mn-lt"));
        const std::string ea = run_.ea.value_or(typeface("+mn-ea"));
        const std::string cs = run_.cs.value_or(typeface("+mn-cs"));
        convertPiece(
            rewriter_.book, chars, begin, end, cdata,
            [&](char32_t c) -> const std::string& {
                const bool eastAsian = (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF);
                const bool complex = c >= 0x0590 && c <= 0x08FF;
                return eastAsian ? ea : complex ? cs : latin;
            },
            rewriter_.edits);
    }

private:
    struct Fonts {
        std::optional<std::string> latin;
        std::optional<std::string> ea;
        std::optional<std::string> cs;
    };
    std::string typeface(const std::string& name) const {
        const auto found = theme_.fonts.find(name);
        return found != theme_.fonts.end() ? found->second : name;
    }

    const ThemeFonts& theme_;
    Rewriter& rewriter_;
    std::vector<std::string> path_;
    Fonts paragraph_;  // the paragraph's default run fonts
    Fonts run_;        // the run's
};

void refuseOutOfUnicode(FontBook& book) {
    if (book.legacy() != nullptr) {
        throw DocumentError("spreadsheets and presentations are converted into Unicode only");
    }
}

bool startsWith(const std::string& s, std::string_view prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

ConvertedDocument convertXlsx(std::string_view bytes, FontBook& book, bool write) {
    refuseOutOfUnicode(book);
    ZipArchive archive(bytes);
    // The styles first, the sheets (which say the fonts of shared strings), then the strings.
    Parts parts;
    readPart(archive, "xl/styles.xml", parts);
    for (const ZipEntry& entry : archive.entries()) {
        if (startsWith(entry.name, "xl/worksheets/") && endsWith(entry.name, ".xml") &&
            entry.name.find('/', 14) == std::string::npos) {
            parts.emplace_back(entry.name, archive.read(entry));
        }
    }
    readPart(archive, "xl/sharedStrings.xml", parts);
    for (const ZipEntry& entry : archive.entries()) {
        if (startsWith(entry.name, "xl/comments") && endsWith(entry.name, ".xml") &&
            entry.name.find('/', 3) == std::string::npos) {
            parts.emplace_back(entry.name, archive.read(entry));
        }
    }
    XlsxStyles styles;
    std::map<std::size_t, std::string> stringFonts;
    return convertParts(archive, book, write, parts,
                        [&](const std::string& name, const std::string& part) {
                            Rewriter rewriter(book);
                            if (name == "xl/styles.xml") {
                                styles = XlsxStyles{};
                                styles.rewriter = &rewriter;
                                walkXml(part, name, styles);
                            } else if (name == "xl/sharedStrings.xml") {
                                XlsxStrings strings(stringFonts, rewriter);
                                walkXml(part, name, strings);
                            } else if (startsWith(name, "xl/comments")) {
                                XlsxComments comments(rewriter);
                                walkXml(part, name, comments);
                            } else {
                                XlsxSheet sheet(styles, stringFonts, rewriter);
                                walkXml(part, name, sheet);
                            }
                            return std::move(rewriter.edits);
                        });
}

ConvertedDocument convertPptx(std::string_view bytes, FontBook& book, bool write) {
    refuseOutOfUnicode(book);
    ZipArchive archive(bytes);
    ThemeFonts theme;
    Parts parts;
    for (const ZipEntry& entry : archive.entries()) {
        const std::string& name = entry.name;
        if (startsWith(name, "ppt/theme/") && endsWith(name, ".xml") && theme.fonts.empty()) {
            walkXml(archive.read(entry), name, theme);
        }
        for (const char* folder :
             {"ppt/slides/", "ppt/notesSlides/", "ppt/slideLayouts/", "ppt/slideMasters/"}) {
            if (startsWith(name, folder) && endsWith(name, ".xml") &&
                name.find('/', std::string_view(folder).size()) == std::string::npos) {
                parts.emplace_back(name, archive.read(entry));
            }
        }
    }
    return convertParts(archive, book, write, parts,
                        [&](const std::string& name, const std::string& part) {
                            Rewriter rewriter(book);
                            DrawingText text(theme, rewriter);
                            walkXml(part, name, text);
                            return std::move(rewriter.edits);
                        });
}

}  // namespace telvaris
