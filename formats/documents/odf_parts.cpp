// ODT: OpenDocument text, content.xml and styles.xml in a zip. A character's font comes from
// the innermost span's style, the outer spans', the paragraph's style, each through its parent
// styles, else the default paragraph style: style:font-name (a font face declared once, its
// family in svg:font-family) or fo:font-family, with -asian and -complex variants for those
// scripts. Fonts are told apart by family, as several faces may declare one family.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>

#include "formats/documents/document.h"
#include "formats/documents/document_parts.h"

namespace telvaris {
namespace {

// A family name as it is written in svg:font-family or fo:font-family, without its quotes.
std::string familyName(std::string_view value) {
    while (!value.empty() &&
           (value.front() == ' ' || value.front() == '\'' || value.front() == '"')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\'' || value.back() == '"')) {
        value.remove_suffix(1);
    }
    return std::string(value);
}

// The three fonts of text properties: Western, Asian and complex scripts.
struct TextFonts {
    std::optional<std::string> western;
    std::optional<std::string> asian;
    std::optional<std::string> complex;

    void overlay(const TextFonts& over) {
        for (auto [mine, theirs] : {std::pair{&western, &over.western},
                                    {&asian, &over.asian},
                                    {&complex, &over.complex}}) {
            if (*theirs) {
                *mine = *theirs;
            }
        }
    }

    const std::string& fontOf(char32_t c) const {
        static const std::string none;
        const bool asianScript = (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0x9FFF) ||
                                 (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
                                 (c >= 0xFF00 && c <= 0xFFEF);
        const bool complexScript = (c >= 0x0590 && c <= 0x08FF) || (c >= 0x0900 && c <= 0x0DFF) ||
                                   (c >= 0x0E00 && c <= 0x0EFF);
        const std::optional<std::string>& slot = asianScript     ? asian
                                                 : complexScript ? complex
                                                                 : western;
        return slot ? *slot : none;
    }
};

struct Style {
    std::string parent;
    TextFonts fonts;
};

// The styles one part's text sees: its own automatic styles over the common ones.
struct Styles {
    std::map<std::string, std::string> faces;         // font face name -> family
    std::map<std::string, Style> common;              // by family:name, from styles.xml
    std::map<std::string, Style> automatic;           // by family:name, the part's own
    std::map<std::string, TextFonts> familyDefaults;  // each family's default style's

    TextFonts resolve(const std::string& key, int depth = 0) const {
        const auto own = automatic.find(key);
        const auto shared = common.find(key);
        const Style* style = own != automatic.end()   ? &own->second
                             : shared != common.end() ? &shared->second
                                                      : nullptr;
        if (style == nullptr || depth > 32) {
            return {};
        }
        const std::string family = key.substr(0, key.find(':'));
        TextFonts fonts =
            style->parent.empty() ? TextFonts{} : resolve(family + ":" + style->parent, depth + 1);
        fonts.overlay(style->fonts);
        return fonts;
    }
};

// Reads the font faces and styles of a part into the common or the automatic styles.
class StylesReader : public XmlVisitor {
public:
    StylesReader(Styles& styles, bool commonToo) : styles_(styles), commonToo_(commonToo) {}
    void start(const XmlTag& tag) override {
        if (tag.name == "style:font-face") {
            styles_.faces[tag.value("style:name")] = familyName(tag.value("svg:font-family"));
        } else if (tag.name == "office:styles") {
            inCommon_ = true;
        } else if (tag.name == "office:automatic-styles") {
            inAutomatic_ = true;
        } else if (tag.name == "style:style" && (inAutomatic_ || (inCommon_ && commonToo_))) {
            auto& into = inAutomatic_ ? styles_.automatic : styles_.common;
            current_ = &into[tag.value("style:family") + ":" + tag.value("style:name")];
            current_->parent = tag.value("style:parent-style-name");
        } else if (tag.name == "style:default-style" && inCommon_ && commonToo_) {
            defaults_ = &styles_.familyDefaults[tag.value("style:family")];
        } else if (tag.name == "style:text-properties" && (current_ != nullptr || defaults_)) {
            TextFonts fonts;
            read(tag, fonts.western, "style:font-name", "fo:font-family");
            read(tag, fonts.asian, "style:font-name-asian", "style:font-family-asian");
            read(tag, fonts.complex, "style:font-name-complex", "style:font-family-complex");
            (defaults_ != nullptr ? *defaults_ : current_->fonts).overlay(fonts);
        }
    }
    void end(const std::string& name, std::size_t, std::size_t) override {
        if (name == "style:style") {
            current_ = nullptr;
        } else if (name == "style:default-style") {
            defaults_ = nullptr;
        } else if (name == "office:styles") {
            inCommon_ = false;
        } else if (name == "office:automatic-styles") {
            inAutomatic_ = false;
        }
    }
    void text(std::string_view, std::size_t, std::size_t, bool) override {}

private:
    void read(const XmlTag& tag, std::optional<std::string>& into, const char* face,
              const char* family) const {
        if (const XmlAttribute* a = tag.find(face)) {
            const auto found = styles_.faces.find(a->value);
            into = found != styles_.faces.end() ? found->second : a->value;
        } else if (const XmlAttribute* b = tag.find(family)) {
            into = familyName(b->value);
        }
    }

    Styles& styles_;
    bool commonToo_;                 // styles.xml: its office:styles are the common styles
    bool inCommon_ = false;          // inside office:styles
    bool inAutomatic_ = false;       // inside office:automatic-styles
    TextFonts* defaults_ = nullptr;  // inside a family's default style: its fonts
    Style* current_ = nullptr;       // the style being read
};

// The whole attribute (with the space before it) whose value stands at value.
std::pair<std::size_t, std::size_t> attributeSpan(std::string_view part,
                                                  const XmlAttribute& value) {
    std::size_t at = value.begin - 1;  // the opening quote
    while (at > 0 && part[at - 1] != ' ' && part[at - 1] != '\t' && part[at - 1] != '\n' &&
           part[at - 1] != '\r') {
        --at;
    }
    return {at - 1, value.end + 1};
}

// One part: its text sampled or converted, the faces and families of converted fonts renamed.
class PartConverter : public XmlVisitor {
public:
    PartConverter(std::string_view part, FontBook& book, const Styles& styles)
        : part_(part), book_(book), styles_(styles) {}

    std::vector<XmlEdit> edits;

    void start(const XmlTag& tag) override {
        path_.push_back(tag.name);
        // What the element's container shows text in, then its own style: a paragraph's, a
        // span's, a spreadsheet cell's, a drawing's or a presentation frame's.
        TextFonts fonts = fonts_.empty() ? defaultFonts() : fonts_.back();
        if (tag.name == "text:p" || tag.name == "text:h") {
            fonts.overlay(styles_.resolve("paragraph:" + tag.value("text:style-name")));
        } else if (tag.name == "text:span" || tag.name == "text:a") {
            fonts.overlay(styles_.resolve("text:" + tag.value("text:style-name")));
        } else {
            const bool cell =
                tag.name == "table:table-cell" || tag.name == "table:covered-table-cell";
            for (const auto& [attribute, family] : kContainerStyles) {
                std::string style = tag.value(attribute);
                if (cell && std::string_view(family) == "table-cell") {
                    style = cellStyle(tag);
                } else if (std::string_view(family) == "table-cell") {
                    continue;  // a table's, column's or row's style is none of its text's
                }
                if (!style.empty()) {
                    const auto defaults = styles_.familyDefaults.find(family);
                    if (defaults != styles_.familyDefaults.end()) {
                        fonts.overlay(defaults->second);
                    }
                    fonts.overlay(styles_.resolve(std::string(family) + ":" + style));
                }
            }
            countColumns(tag);
        }
        fonts_.push_back(fonts);
        if (tag.name == "text:p" || tag.name == "text:h") {
            ++paragraphs_;
        }
        if (!book_.gathering()) {
            rename(tag);
        }
        if (tag.name == "text:list-level-style-number" ||
            tag.name == "text:list-level-style-bullet") {
            level_ = Level{};
            for (const char* attribute :
                 {"style:num-prefix", "style:num-suffix", "text:bullet-char"}) {
                if (const XmlAttribute* a = tag.find(attribute)) {
                    level_.texts.push_back(*a);
                }
            }
        } else if (tag.name == "style:text-properties" && !level_.texts.empty()) {
            if (const XmlAttribute* face = tag.find("style:font-name")) {
                const auto found = styles_.faces.find(face->value);
                level_.font = found != styles_.faces.end() ? found->second : face->value;
            } else if (const XmlAttribute* family = tag.find("fo:font-family")) {
                level_.font = familyName(family->value);
            }
        }
        if (tag.name == "style:font-face") {
            faceNames_[tag.value("style:name")] = familyName(tag.value("svg:font-family"));
        } else if (tag.name == "office:font-face-decls") {
            faces_ = within(tag);
        } else if (tag.name == "office:automatic-styles") {
            missing(faces_, tag, "office:font-face-decls");
            styles_place_ = within(tag);
        } else if (tag.name == "office:styles" || tag.name == "office:master-styles" ||
                   tag.name == "office:body") {
            missing(faces_, tag, "office:font-face-decls");
            if (tag.name != "office:styles") {
                missing(styles_place_, tag, "office:automatic-styles");
            }
        }
    }

    void end(const std::string& name, std::size_t begin, std::size_t end) override {
        path_.pop_back();
        fonts_.pop_back();
        if (name == "text:list-level-style-number" || name == "text:list-level-style-bullet") {
            levelTexts();
        }
        if (name == "text:p" || name == "text:h") {
            --paragraphs_;
        }
        if ((name == "office:font-face-decls" || name == "office:automatic-styles") &&
            end > begin) {
            Place& place = name == "office:font-face-decls" ? faces_ : styles_place_;
            place.begin = place.end = begin;
        }
    }

    // Out of Unicode: the declarations the legacy spans need, once the part has been read.
    void finishLegacy() {
        if (!legacyUsed_) {
            return;
        }
        // A face of the legacy font's family, or a new one under a name no other face has.
        const std::string& legacyFont = book_.legacyFont();
        std::string face;
        for (const auto& [name, family] : faceNames_) {
            face = face.empty() && family == legacyFont ? name : face;
        }
        if (face.empty()) {
            face = legacyFont;
            while (faceNames_.count(face) > 0) {
                face += " (legacy)";
            }
            const std::string family =
                legacyFont.find(' ') != std::string::npos ? "'" + legacyFont + "'" : legacyFont;
            faces_.add(edits, "<style:font-face style:name=\"" + escapeXml(face) +
                                  "\" svg:font-family=\"" + escapeXml(family) + "\"/>");
        }
        const std::string font = escapeXml(face);
        styles_place_.add(edits, std::string("<style:style style:name=\"") + kLegacyStyle +
                                     "\" style:family=\"text\"><style:text-properties "
                                     "style:font-name=\"" +
                                     font + "\" style:font-name-asian=\"" + font +
                                     "\" style:font-name-complex=\"" + font + "\"/></style:style>");
    }

    void text(std::string_view chars, std::size_t begin, std::size_t end, bool cdata) override {
        // Text of paragraphs and what they hold in the text namespace, not the author and date
        // of a comment or change (dc:), nor a frame's title (svg:).
        if (paragraphs_ == 0 || path_.back().rfind("text:", 0) != 0) {
            return;
        }
        if (LegacyText* legacy = book_.legacy()) {
            toLegacy(*legacy, chars, begin, end, cdata);
            return;
        }
        const TextFonts& fonts = fonts_.back();
        convertPiece(
            book_, chars, begin, end, cdata,
            [&](char32_t c) -> const std::string& { return fonts.fontOf(c); }, edits);
    }

private:
    static constexpr const char* kLegacyStyle = "TelvarisLegacy";
    // The attributes that give a container of paragraphs a style, and the style's family.
    static constexpr std::pair<const char*, const char*> kContainerStyles[] = {
        {"table:style-name", "table-cell"},
        {"draw:style-name", "graphic"},
        {"presentation:style-name", "presentation"},
        {"draw:text-style-name", "paragraph"},
    };

    // A spreadsheet cell's style: its own, else its row's default, else its column's.
    std::string cellStyle(const XmlTag& cell) const {
        std::string style = cell.value("table:style-name");
        if (style.empty()) {
            style = rowDefault_;
        }
        if (style.empty() && column_ < columns_.size()) {
            style = columns_[column_];
        }
        return style.empty() ? "Default" : style;
    }

    // The columns' default cell styles, and which column the next cell is in.
    void countColumns(const XmlTag& tag) {
        const auto repeated = [&](const char* attribute) {
            const std::string n = tag.value(attribute);
            return n.empty()
                       ? std::size_t{1}
                       : std::min<std::size_t>(std::strtoul(n.c_str(), nullptr, 10), 1u << 14);
        };
        if (tag.name == "table:table") {
            columns_.clear();
        } else if (tag.name == "table:table-column") {
            columns_.insert(columns_.end(), repeated("table:number-columns-repeated"),
                            tag.value("table:default-cell-style-name"));
        } else if (tag.name == "table:table-row") {
            column_ = 0;
            rowDefault_ = tag.value("table:default-cell-style-name");
        } else if (tag.name == "table:table-cell" || tag.name == "table:covered-table-cell") {
            column_ += repeated("table:number-columns-repeated");
        }
    }

    // Text in no paragraph style: the default paragraph style's fonts.
    TextFonts defaultFonts() const {
        const auto paragraph = styles_.familyDefaults.find("paragraph");
        return paragraph != styles_.familyDefaults.end() ? paragraph->second : TextFonts{};
    }

    // Where declarations go in the part, and what they need around them there.
    struct Place {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::string open;   // an element to open first (it was empty or missing)
        std::string close;  // and to close after
        bool set = false;

        bool found() const { return set; }
        void add(std::vector<XmlEdit>& edits, const std::string& declaration) const {
            edits.push_back({begin, end, open + declaration + close});
        }
    };

    // Declarations go at the end of the element: before its end tag, found later, or in place
    // of an empty element.
    Place within(const XmlTag& tag) const {
        if (part_.substr(tag.begin, tag.end - tag.begin).find("/>") != std::string_view::npos) {
            return {tag.begin, tag.end, "<" + raw(tag) + ">", "</" + raw(tag) + ">", true};
        }
        return {tag.end, tag.end, "", "", true};
    }

    // An element not met before tag, which follows where it would stand: it is made there.
    static void missing(Place& place, const XmlTag& tag, const std::string& element) {
        if (!place.set) {
            place = {tag.begin, tag.begin, "<" + element + ">", "</" + element + ">", true};
        }
    }

    std::string raw(const XmlTag& tag) const {
        std::string_view name = part_.substr(tag.begin + 1, tag.end - tag.begin - 1);
        return std::string(name.substr(0, name.find_first_of(" \t\r\n/>")));
    }

    // The Georgian letters of a piece of text become legacy characters in spans of the legacy
    // font's style.
    void toLegacy(LegacyText& legacy, std::string_view chars, std::size_t begin, std::size_t end,
                  bool cdata) {
        const std::u32string text = decodeUtf8(chars);
        const std::vector<std::optional<char32_t>> letters = legacy.convertText(text);
        std::string out;
        bool inLegacy = false;
        bool any = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (letters[i].has_value() != inLegacy) {
                inLegacy = letters[i].has_value();
                out += inLegacy
                           ? std::string("<text:span text:style-name=\"") + kLegacyStyle + "\">"
                           : std::string("</text:span>");
            }
            any = any || letters[i].has_value();
            std::string utf8;
            appendUtf8(utf8, letters[i].value_or(text[i]));
            out += cdata ? utf8 : escapeXml(utf8);
        }
        if (inLegacy) {
            out += "</text:span>";
        }
        if (any) {
            edits.push_back({begin, end, out});
            legacyUsed_ = true;
        }
    }

    void rename(const XmlTag& tag) {
        if (tag.name == "style:font-face") {
            const XmlAttribute* family = tag.find("svg:font-family");
            if (family == nullptr || !book_.formOf(familyName(family->value))) {
                return;
            }
            const std::string& unicode = book_.unicodeFont(familyName(family->value));
            edits.push_back({family->begin, family->end,
                             escapeXml(unicode.find(' ') != std::string::npos ? "'" + unicode + "'"
                                                                              : unicode)});
            // A symbol character set would keep the Unicode font from showing letters.
            if (const XmlAttribute* charset = tag.find("style:font-charset")) {
                const auto [from, to] = attributeSpan(part_, *charset);
                edits.push_back({from, to, ""});
            }
        } else if (tag.name == "style:text-properties") {
            for (const char* family :
                 {"fo:font-family", "style:font-family-asian", "style:font-family-complex"}) {
                const XmlAttribute* a = tag.find(family);
                if (a != nullptr && book_.formOf(familyName(a->value))) {
                    edits.push_back(
                        {a->begin, a->end, escapeXml(book_.unicodeFont(familyName(a->value)))});
                }
            }
        }
    }

    // A list level's number prefix and suffix, or its bullet, and the font they are shown in.
    struct Level {
        std::vector<XmlAttribute> texts;
        std::string font;
    };

    // A list level's texts, converted in its font (into Unicode: out of it they stay).
    void levelTexts() {
        for (const XmlAttribute& text : level_.texts) {
            if (book_.legacy() == nullptr && !level_.font.empty()) {
                convertPiece(
                    book_, text.value, text.begin, text.end, false,
                    [&](char32_t) -> const std::string& { return level_.font; }, edits);
            }
        }
        level_ = Level{};
    }

    std::string_view part_;
    FontBook& book_;
    const Styles& styles_;
    Level level_;                       // the list level being read
    std::vector<std::string> path_;     // the open elements
    std::vector<TextFonts> fonts_;      // the fonts in effect in each open element
    int paragraphs_ = 0;                // open paragraphs and headings
    std::vector<std::string> columns_;  // the spreadsheet's columns' default cell styles
    std::string rowDefault_;            // the row's default cell style
    std::size_t column_ = 0;            // the next cell's column
    Place faces_;                       // where the legacy font's face is declared
    Place styles_place_;                // where its span style is
    std::map<std::string, std::string> faceNames_;  // the part's faces: name -> family
    bool legacyUsed_ = false;                       // a span of the legacy font's style was written
};

}  // namespace

ConvertedDocument convertOdt(std::string_view bytes, FontBook& book, bool write) {
    ZipArchive archive(bytes);
    if (archive.find("content.xml") == nullptr) {
        throw DocumentError("the OpenDocument text has no content.xml");
    }
    // An encrypted document's parts are no XML: its manifest says how they were encrypted.
    if (const ZipEntry* manifest = archive.find("META-INF/manifest.xml")) {
        if (archive.read(*manifest).find("encryption-data") != std::string::npos) {
            throw DocumentError(kEncrypted);
        }
    }
    Parts parts;
    readPart(archive, "content.xml", parts);
    readPart(archive, "styles.xml", parts);
    // The common styles are styles.xml's; each part sees its own faces and automatic styles
    // over them.
    Styles common;
    for (const auto& [name, part] : parts) {
        if (name == "styles.xml") {
            StylesReader reader(common, true);
            walkXml(part, name, reader);
        }
    }
    std::map<std::string, Styles> styles;
    for (const auto& [name, part] : parts) {
        Styles own = common;
        if (name == "content.xml") {
            own.automatic.clear();
            StylesReader reader(own, false);
            walkXml(part, name, reader);
        }
        styles[name] = std::move(own);
    }
    return convertParts(archive, book, write, parts,
                        [&](const std::string& name, const std::string& part) {
                            PartConverter convert(part, book, styles[name]);
                            walkXml(part, name, convert);
                            convert.finishLegacy();
                            return std::move(convert.edits);
                        });
}

ConvertedDocument convertFlatOdf(std::string_view bytes, FontBook& book, bool write) {
    // One part holds it all: its styles are common and automatic at once.
    const std::string name = "the flat OpenDocument";
    Styles styles;
    StylesReader reader(styles, true);
    walkXml(bytes, name, reader);
    const auto visit = [&] {
        PartConverter convert(bytes, book, styles);
        walkXml(bytes, name, convert);
        convert.finishLegacy();
        return std::move(convert.edits);
    };
    if (book.legacy() == nullptr) {
        visit();
    }
    book.decide();
    ConvertedDocument done;
    if (write) {
        done.bytes = applyEdits(bytes, visit());
    }
    return done;
}

}  // namespace telvaris
