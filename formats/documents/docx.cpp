// DOCX: WordprocessingML parts in a zip. A run's fonts come, as Word applies them, from the
// document defaults, under its table's style, under its paragraph's style (or the default
// paragraph style), under its character style, under its own w:rFonts; each of the four slots
// on its own: w:ascii for ASCII characters, w:eastAsia for East Asian ones, w:cs for complex
// scripts and runs marked w:rtl or w:cs, w:hAnsi for the rest. A slot may name a theme font
// (w:asciiTheme), which wins over a name beside it: a converted run whose font came from the
// theme is given its Unicode font by name, and the theme is left as it is. Converted letters
// are drawn from the slot of Georgian letters (w:hAnsi), not of the Latin letters they were: a
// run names the Unicode font there too. A table style's formats for its first row, last
// column, banded rows and the like (w:tblStylePr) are under the table style's own, each for
// the cells it applies to.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include "formats/documents/ooxml_parts.h"

namespace telvaris {
namespace {

// The four slots of w:rFonts, in the order of RunFonts::slots, and the theme attribute of each.
constexpr const char* kSlots[4] = {"w:ascii", "w:hAnsi", "w:eastAsia", "w:cs"};
constexpr const char* kThemeSlots[4] = {"w:asciiTheme", "w:hAnsiTheme", "w:eastAsiaTheme",
                                        "w:cstheme"};

// The four fonts of a run, each possibly unset at a level of the style hierarchy.
struct RunFonts {
    std::optional<std::string> ascii;
    std::optional<std::string> hAnsi;
    std::optional<std::string> eastAsia;
    std::optional<std::string> cs;
    std::optional<std::string> hint;  // "eastAsia" or "cs": how shared characters are shown
    std::optional<bool> complex;      // w:rtl or w:cs: the run is in a complex script
    unsigned themed = 0;              // a bit for each slot (as kSlots) named by the theme

    std::optional<std::string>* slots() { return &ascii; }

    // Over these, the slots the other sets.
    void overlay(const RunFonts& over) {
        for (auto [mine, theirs] : {std::pair{&ascii, &over.ascii},
                                    {&hAnsi, &over.hAnsi},
                                    {&eastAsia, &over.eastAsia},
                                    {&cs, &over.cs},
                                    {&hint, &over.hint}}) {
            if (*theirs) {
                *mine = *theirs;
            }
        }
        if (over.complex) {
            complex = over.complex;
        }
        const std::optional<std::string>* theirs[4] = {&over.ascii, &over.hAnsi, &over.eastAsia,
                                                       &over.cs};
        for (unsigned slot = 0; slot < 4; ++slot) {
            if (*theirs[slot]) {
                themed = (themed & ~(1u << slot)) | (over.themed & (1u << slot));
            }
        }
    }

    // The slot (as kSlots) a character is shown in.
    unsigned slotOf(char32_t c) const {
        const bool eastAsian = (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0x9FFF) ||
                               (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
                               (c >= 0xFF00 && c <= 0xFFEF);
        if (complex.value_or(false) || (c >= 0x0590 && c <= 0x08FF)) {
            return 3;
        }
        if (c < 0x80) {
            return 0;
        }
        if (eastAsian || (hint == "eastAsia" && c >= 0x2000 && c <= 0x2FFF)) {
            return 2;
        }
        return 1;
    }

    // The font a character is shown in.
    const std::string& fontOf(char32_t c) const {
        static const std::string none;
        const std::optional<std::string>* slot[4] = {&ascii, &hAnsi, &eastAsia, &cs};
        const std::optional<std::string>& font = *slot[slotOf(c)];
        return font ? *font : none;
    }
};

struct Style {
    std::string type;     // "paragraph", "character", ...
    std::string basedOn;  // the style it inherits from
    RunFonts fonts;
    // A table style's formats for some of its cells (w:tblStylePr), by w:type: "firstRow" ...
    std::map<std::string, RunFonts> conditional;
    std::optional<std::size_t> rowBand;     // its rows banded so many at a time
    std::optional<std::size_t> columnBand;  // and its columns
};

// The conditional formats of a table style, in the order they apply, each over the ones before:
// the whole table, the bands, the first and last columns, the first and last rows, the corners.
constexpr const char* kConditional[] = {
    "wholeTable", "band1Vert", "band2Vert", "band1Horz", "band2Horz", "firstCol", "lastCol",
    "firstRow",   "lastRow",   "neCell",    "nwCell",    "seCell",    "swCell"};

// What a table's w:tblLook turns on, as the bits of its w:val.
enum TableLook : unsigned {
    kFirstRow = 0x0020,
    kLastRow = 0x0040,
    kFirstColumn = 0x0080,
    kLastColumn = 0x0100,
    kNoRowBands = 0x0200,
    kNoColumnBands = 0x0400,
};
// A table with no w:tblLook, as Word makes a new one: header row, first column, banded rows.
constexpr unsigned kDefaultLook = 0x04A0;

struct Styles {
    RunFonts defaults;  // w:docDefaults
    std::map<std::string, Style> byId;
    std::string defaultParagraph;  // the styleId of the default paragraph style
    std::string defaultTable;      // and of the default table style
    bool lastFormats = false;      // a table style has fonts for its last row, column or corner

    // The fonts a style gives, with those of the styles it is based on beneath; of a table
    // style's conditional format, when one is named.
    RunFonts resolve(const std::string& id, const char* conditional = nullptr,
                     int depth = 0) const {
        const auto found = byId.find(id);
        if (found == byId.end() || depth > 32) {
            return {};
        }
        RunFonts fonts = resolve(found->second.basedOn, conditional, depth + 1);
        if (conditional == nullptr) {
            fonts.overlay(found->second.fonts);
        } else if (const auto format = found->second.conditional.find(conditional);
                   format != found->second.conditional.end()) {
            fonts.overlay(format->second);
        }
        return fonts;
    }
    // How many rows (or columns) a table style bands at a time.
    std::size_t band(const std::string& id, bool rows, int depth = 0) const {
        const auto found = byId.find(id);
        if (found == byId.end() || depth > 32) {
            return 1;
        }
        const std::optional<std::size_t>& own =
            rows ? found->second.rowBand : found->second.columnBand;
        return own ? std::max<std::size_t>(*own, 1) : band(found->second.basedOn, rows, depth + 1);
    }
};

// The theme's name for a font w:asciiTheme and the like name: "minorHAnsi" is "+mn-lt".
std::string themeName(const std::string& value) {
    const bool major = value.rfind("major", 0) == 0;
    if (!major && value.rfind("minor", 0) != 0) {
        return value;  // no theme font: found nowhere
    }
    const std::string script = value.substr(5);
    return std::string(major ? "+mj-" : "+mn-") + (script == "EastAsia" ? "ea"
                                                   : script == "Bidi"   ? "cs"
                                                                        : "lt");
}

// The fonts a w:rFonts element sets, theme fonts read as their typeface.
RunFonts fontsOf(const XmlTag& tag, const ThemeFonts& theme) {
    RunFonts fonts;
    for (unsigned slot = 0; slot < 4; ++slot) {
        std::optional<std::string>& into = fonts.slots()[slot];
        if (const XmlAttribute* a = tag.find(kThemeSlots[slot])) {
            const auto face = theme.fonts.find(themeName(a->value));
            into = face != theme.fonts.end() ? face->second : "+" + a->value;
            fonts.themed |= 1u << slot;
        } else if (const XmlAttribute* b = tag.find(kSlots[slot])) {
            into = b->value;
        }
    }
    if (const XmlAttribute* hint = tag.find("w:hint")) {
        fonts.hint = hint->value;
    }
    return fonts;
}

// An on/off property such as w:rtl: on unless w:val says otherwise.
bool isOn(const XmlTag& tag) {
    const std::string value = tag.value("w:val");
    return value != "0" && value != "false" && value != "off";
}

// Reads styles.xml: the document defaults and each style's fonts.
class StylesReader : public XmlVisitor {
public:
    StylesReader(Styles& styles, const ThemeFonts& theme) : styles_(styles), theme_(theme) {}
    void start(const XmlTag& tag) override {
        if (tag.name == "w:style") {
            current_ = &styles_.byId[tag.value("w:styleId")];
            current_->type = tag.value("w:type");
            const std::string isDefault = tag.value("w:default");
            if (isDefault == "1" || isDefault == "true" || isDefault == "on") {
                if (current_->type == "paragraph") {
                    styles_.defaultParagraph = tag.value("w:styleId");
                } else if (current_->type == "table") {
                    styles_.defaultTable = tag.value("w:styleId");
                }
            }
        } else if (tag.name == "w:tblStylePr") {
            conditional_ = tag.value("w:type");
        } else if ((tag.name == "w:tblStyleRowBandSize" || tag.name == "w:tblStyleColBandSize") &&
                   current_ != nullptr && conditional_.empty()) {
            (tag.name == "w:tblStyleRowBandSize" ? current_->rowBand : current_->columnBand) =
                std::strtoul(tag.value("w:val").c_str(), nullptr, 10);
        } else if (tag.name == "w:rPrDefault") {
            inDefaults_ = true;
        } else if (tag.name == "w:basedOn" && current_ != nullptr) {
            current_->basedOn = tag.value("w:val");
        } else if (tag.name == "w:rFonts") {
            target().overlay(fontsOf(tag, theme_));
        } else if (tag.name == "w:rtl" || tag.name == "w:cs") {
            target().complex = isOn(tag);
        }
    }
    void end(const std::string& name, std::size_t, std::size_t) override {
        if (name == "w:tblStylePr") {
            conditional_.clear();
        } else if (name == "w:style") {
            current_ = nullptr;
        } else if (name == "w:rPrDefault") {
            inDefaults_ = false;
        }
    }
    void text(std::string_view, std::size_t, std::size_t, bool) override {}

private:
    RunFonts& target() {
        ignored_ = {};
        if (current_ != nullptr && !conditional_.empty()) {
            styles_.lastFormats = styles_.lastFormats || conditional_.rfind("last", 0) == 0 ||
                                  conditional_.size() == 6;  // neCell, nwCell, seCell, swCell
            return current_->conditional[conditional_];
        }
        return inDefaults_ ? styles_.defaults : current_ != nullptr ? current_->fonts : ignored_;
    }

    Styles& styles_;
    const ThemeFonts& theme_;
    Style* current_ = nullptr;  // the style being read
    bool inDefaults_ = false;   // inside w:rPrDefault
    std::string conditional_;   // inside a table style's formats for its first row and the
                                // like, which only some cells take: its w:type
    RunFonts ignored_;          // what fonts outside any style and the defaults go to
};

// The shape of a part's tables, in the order they start: the cells of each row.
class TableShapes : public XmlVisitor {
public:
    std::vector<std::vector<std::size_t>> tables;

    void start(const XmlTag& tag) override {
        if (tag.name == "w:tbl") {
            open_.push_back(tables.size());
            tables.emplace_back();
        } else if (tag.name == "w:tr" && !open_.empty()) {
            tables[open_.back()].push_back(0);
        } else if (tag.name == "w:tc" && !open_.empty() && !tables[open_.back()].empty()) {
            ++tables[open_.back()].back();
        }
    }
    void end(const std::string& name, std::size_t, std::size_t) override {
        if (name == "w:tbl" && !open_.empty()) {
            open_.pop_back();
        }
    }
    void text(std::string_view, std::size_t, std::size_t, bool) override {}

private:
    std::vector<std::size_t> open_;  // the open tables, by their number
};

// One part with text (the body, headers, footers, notes, comments), or the styles, numbering
// and font table: text is sampled or converted, legacy font names renamed.
class PartConverter : public XmlVisitor {
public:
    PartConverter(std::string_view part, FontBook& book, const Styles& styles,
                  const ThemeFonts& theme, const std::set<std::string>& tableFonts,
                  const std::vector<std::vector<std::size_t>>& shapes)
        : part_(part),
          book_(book),
          styles_(styles),
          theme_(theme),
          tableFonts_(tableFonts),
          shapes_(shapes) {}

    std::vector<XmlEdit> edits;

    void start(const XmlTag& tag) override {
        const std::string& parent = path_.empty() ? std::string() : path_.back();
        path_.push_back(tag.name);
        if (tag.name == "w:p") {
            paragraphs_.push_back({});
        } else if (tag.name == "w:r") {
            runs_.push_back({});
            runs_.back().start = tag.end;
        } else if (tag.name == "w:tbl") {
            tables_.push_back({styles_.defaultTable, kDefaultLook, tablesSeen_++});
        } else if (tag.name == "w:tblStyle" && parent == "w:tblPr" && !tables_.empty()) {
            tables_.back().style = tag.value("w:val");
        } else if (tag.name == "w:tblLook" && parent == "w:tblPr" && !tables_.empty()) {
            tables_.back().look = lookOf(tag);
        } else if (tag.name == "w:tr" && !tables_.empty()) {
            ++tables_.back().row;
            tables_.back().column = 0;
        } else if (tag.name == "w:tc" && !tables_.empty()) {
            ++tables_.back().column;
        } else if (tag.name == "w:pStyle" && parent == "w:pPr" && !paragraphs_.empty()) {
            paragraphs_.back() = tag.value("w:val");
        } else if (inRunProperties() && tag.name == "w:rStyle") {
            runs_.back().style = tag.value("w:val");
            runs_.back().styleEnd = tag.end;
        } else if (inRunProperties() && tag.name == "w:rFonts") {
            runs_.back().fonts.overlay(fontsOf(tag, theme_));
            runs_.back().rFonts = tag;
        } else if (inRunProperties() && (tag.name == "w:rtl" || tag.name == "w:cs")) {
            runs_.back().fonts.complex = isOn(tag);
        } else if (tag.name == "w:sym" && !runs_.empty() && book_.legacy() == nullptr) {
            symbol(tag);
        } else if (tag.name == "w:lvl") {
            level_ = Level{};
        } else if (tag.name == "w:lvlText" && parent == "w:lvl") {
            if (const XmlAttribute* text = tag.find("w:val")) {
                level_.text = *text;
            }
        } else if (inLevelProperties() && tag.name == "w:rFonts") {
            level_.fonts.overlay(fontsOf(tag, theme_));
            level_.run.rFonts = tag;
        } else if (tag.name == "w:rPr" && parent == "w:lvl") {
            level_.run.properties = {tag.begin, tag.end};
        }
        if (tag.name == "w:rPr" && parent == "w:r" && !runs_.empty()) {
            runs_.back().properties = {tag.begin, tag.end};
        } else if (tag.name == "w:t" || tag.name == "w:delText") {
            textTag_ = tag;
            preserving_ = tag.find("xml:space") != nullptr;
        }
        if (!book_.gathering() &&
            !(tag.name == "w:rFonts" && (inRunProperties() || inLevelProperties()))) {
            rename(tag);  // a run's or a level's own fonts are renamed at its end
        }
    }

    void end(const std::string&, std::size_t begin, std::size_t end) override {
        const std::string name = path_.back();
        path_.pop_back();
        if (name == "w:rPr" && !path_.empty() && path_.back() == "w:lvl" &&
            end > level_.run.properties.second) {
            level_.run.properties.second = end;
        }
        if (name == "w:rPr" && !path_.empty() && path_.back() == "w:r" && !runs_.empty() &&
            end > runs_.back().properties.second) {
            runs_.back().properties.second = end;  // <w:rPr>...</w:rPr>, not <w:rPr/>
        }
        if (name == "w:p") {
            paragraphs_.pop_back();
        } else if (name == "w:r") {
            if (!book_.gathering()) {
                fontsOfRun(runs_.back());
            }
            runs_.pop_back();
        } else if (name == "w:tbl" && !tables_.empty()) {
            tables_.pop_back();
        } else if (name == "w:lvl") {
            levelText();
            if (!book_.gathering() && book_.legacy() == nullptr) {
                level_.run.start = begin;  // its w:rPr, if it has none, comes last
                fontsOfRun(level_.run);
            }
        }
    }

    void text(std::string_view chars, std::size_t begin, std::size_t end, bool cdata) override {
        if (path_.empty() || runs_.empty() ||
            (path_.back() != "w:t" && path_.back() != "w:delText")) {
            return;  // field instructions (w:instrText) and everything outside runs stay
        }
        if (LegacyText* legacy = book_.legacy()) {
            toLegacy(*legacy, chars, begin, end, cdata);
            return;
        }
        const RunFonts fonts = effective();
        if (!book_.gathering()) {
            slotsOfConverted(fonts, chars, runs_.back().needs);
        }
        convertPiece(
            book_, chars, begin, end, cdata,
            [&](char32_t c) -> const std::string& { return fonts.fontOf(c); }, edits);
    }

private:
    struct Run {
        std::string style;                                     // w:rStyle
        RunFonts fonts;                                        // its own w:rPr
        std::pair<std::size_t, std::size_t> properties{0, 0};  // its w:rPr's raw bytes, if any
        std::size_t start = 0;                                 // where its start tag ends
        std::size_t styleEnd = 0;                              // and its w:rStyle, if any
        std::optional<XmlTag> rFonts;                          // its own w:rFonts
        std::string needs[4];  // the converted font each slot (as kSlots) must name, if any
    };

    // An open table: its style, what its w:tblLook turns on, its number in the part, and the row
    // and cell (from 1) the text stands in.
    struct Table {
        std::string style;
        unsigned look = kDefaultLook;
        std::size_t number = 0;
        std::size_t row = 0;
        std::size_t column = 0;
    };

    // A numbering level: its number's text, and the fonts it is shown in.
    struct Level {
        std::optional<XmlAttribute> text;  // w:lvlText's w:val
        RunFonts fonts;                    // the level's own w:rPr
        Run run;  // its w:rPr and w:rFonts, and the slots its converted text needs named
    };

    // A run's own fonts at its end: the slots its converted text needs named take their
    // Unicode font (a theme's attribute beside one is dropped, as it would win), and names of
    // converted fonts become their Unicode fonts.
    void fontsOfRun(const Run& run) {
        const XmlTag* own = run.rFonts ? &*run.rFonts : nullptr;
        std::string added;
        for (unsigned slot = 0; slot < 4; ++slot) {
            const XmlAttribute* named = own != nullptr ? own->find(kSlots[slot]) : nullptr;
            const XmlAttribute* themed = own != nullptr ? own->find(kThemeSlots[slot]) : nullptr;
            if (!run.needs[slot].empty()) {
                const std::string font = escapeXml(book_.unicodeFont(run.needs[slot]));
                if (named != nullptr) {
                    edits.push_back({named->begin, named->end, font});
                } else {
                    added += std::string(" ") + kSlots[slot] + "=\"" + font + "\"";
                }
                if (themed != nullptr) {
                    const auto [from, to] = attributeSpan(*themed);
                    edits.push_back({from, to, ""});
                }
            } else if (named != nullptr) {
                renameFont(book_, named, edits);
            }
        }
        if (added.empty()) {
            return;
        }
        if (own != nullptr) {
            const std::size_t at = part_[own->end - 2] == '/' ? own->end - 2 : own->end - 1;
            edits.push_back({at, at, added});
            return;
        }
        const std::string fonts = "<w:rFonts" + added + "/>";
        const auto [begin, end] = run.properties;
        if (end == 0) {
            edits.push_back({run.start, run.start, "<w:rPr>" + fonts + "</w:rPr>"});
        } else if (part_[end - 2] == '/' && end - begin < 12) {  // <w:rPr/>
            edits.push_back({begin, end, "<w:rPr>" + fonts + "</w:rPr>"});
        } else {
            const std::size_t at = run.styleEnd != 0 ? run.styleEnd : part_.find('>', begin) + 1;
            edits.push_back({at, at, fonts});
        }
    }

    // The slots the converted text of a piece must name its Unicode font in: a slot whose font
    // came from the theme, and the slot its converted letters are drawn from. Each slot's font
    // is the same across the piece: one converted letter from each tells.
    void slotsOfConverted(const RunFonts& fonts, std::string_view chars, std::string (&needs)[4]) {
        bool told[4] = {false, false, false, false};
        for (const char32_t c : decodeUtf8(chars)) {
            const unsigned slot = fonts.slotOf(c);
            if (told[slot]) {
                continue;
            }
            const std::string& font = fonts.fontOf(c);
            if (!book_.formOf(font)) {
                told[slot] = true;  // nothing of this slot is converted
                continue;
            }
            const char32_t letter = book_.converted(font, c);
            if (letter == c) {
                continue;  // a digit, a space: its letters may come
            }
            told[slot] = true;
            // Converted text whose font came from the theme is given its Unicode font by name.
            if ((fonts.themed & (1u << slot)) != 0) {
                needs[slot] = font;
            }
            // And its letters are drawn from the slot of Georgian letters (w:hAnsi), not of the
            // Latin letters they were: that slot names the Unicode font too.
            needsFor(fonts, letter, font, needs);
        }
    }

    // The slot a converted letter is shown in names the Unicode font of the font it was
    // converted from, unless it names it already, or will once its converted font is renamed.
    void needsFor(const RunFonts& fonts, char32_t letter, const std::string& from,
                  std::string (&needs)[4]) {
        const unsigned slot = fonts.slotOf(letter);
        const std::string& named = fonts.fontOf(letter);
        const bool themed = (fonts.themed & (1u << slot)) != 0;
        const std::string& shown =
            !themed && book_.formOf(named) ? book_.unicodeFont(named) : named;
        if (shown != book_.unicodeFont(from)) {
            needs[slot] = from;
        }
    }

    // The whole attribute, with the space before it, whose value is value.
    std::pair<std::size_t, std::size_t> attributeSpan(const XmlAttribute& value) const {
        std::size_t at = value.begin - 1;  // the opening quote
        while (at > 0 && part_[at - 1] != ' ' && part_[at - 1] != '\t' && part_[at - 1] != '\n' &&
               part_[at - 1] != '\r') {
            --at;
        }
        return {at - 1, value.end + 1};
    }

    // A numbering level's text ("%1." with what stands around the number) shown in its fonts
    // over the document defaults; %1 to %9 stand for the numbers and stay.
    void levelText() {
        if (!level_.text || book_.legacy() != nullptr) {
            return;
        }
        RunFonts fonts = styles_.defaults;
        fonts.overlay(level_.fonts);
        std::u32string text = decodeUtf8(level_.text->value);
        bool changed = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == U'%' && i + 1 < text.size() && text[i + 1] >= U'1' &&
                text[i + 1] <= U'9') {
                ++i;
                continue;
            }
            if (book_.gathering()) {
                book_.sample(fonts.fontOf(text[i]), text[i]);
                continue;
            }
            const char32_t was = text[i];
            text[i] = book_.convert(fonts.fontOf(was), was);
            changed = changed || text[i] != was;
        }
        if (changed) {
            edits.push_back({level_.text->begin, level_.text->end, escapeXml(encodeUtf8(text))});
            slotsOfConverted(fonts, level_.text->value, level_.run.needs);
        }
    }

    // Out of Unicode: the Georgian letters of a piece of text become legacy characters in runs
    // of their own, in the legacy font, between runs formatted as the run was.
    void toLegacy(LegacyText& legacy, std::string_view chars, std::size_t begin, std::size_t end,
                  bool cdata) {
        const std::u32string text = decodeUtf8(chars);
        const std::string& name = textTag_.name;
        const std::string properties(
            part_.substr(runs_.back().properties.first,
                         runs_.back().properties.second - runs_.back().properties.first));
        const auto switchTo = [&](const std::string& props) {
            return "</" + name + "></w:r><w:r>" + props + "<" + name + " xml:space=\"preserve\">";
        };
        const std::vector<std::optional<char32_t>> letters = legacy.convertText(text);
        std::string out;
        bool inLegacy = false;
        bool any = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const std::optional<char32_t>& letter = letters[i];
            if (letter.has_value() != inLegacy) {
                inLegacy = letter.has_value();
                out += switchTo(inLegacy ? legacyProperties(properties) : properties);
            }
            any = any || letter.has_value();
            std::string utf8;
            appendUtf8(utf8, letter.value_or(text[i]));
            out += cdata ? utf8 : escapeXml(utf8);
        }
        if (!any) {
            return;
        }
        if (inLegacy) {
            out += switchTo(properties);
        }
        edits.push_back({begin, end, out});
        if (!preserving_) {  // the spaces at the ends of the first piece must stay
            edits.push_back({textTag_.end - 1, textTag_.end - 1, " xml:space=\"preserve\""});
            preserving_ = true;
        }
    }

    // The run's properties with the legacy font in all its slots.
    std::string legacyProperties(const std::string& properties) const {
        const std::string& font = escapeXml(book_.legacyFont());
        const std::string fonts = "<w:rFonts w:ascii=\"" + font + "\" w:hAnsi=\"" + font +
                                  "\" w:cs=\"" + font + "\" w:eastAsia=\"" + font + "\"/>";
        if (properties.empty() || properties.back() != '>' ||
            properties.compare(properties.size() - 2, 2, "/>") == 0) {
            return "<w:rPr>" + fonts + "</w:rPr>";  // none, or <w:rPr/>
        }
        std::string out = properties;
        const std::size_t own = out.find("<w:rFonts");
        if (own != std::string::npos) {
            const std::size_t close = out.find('>', own);
            out.replace(own, close - own + 1, fonts);
            return out;
        }
        // After w:rStyle, which comes first, else right after <w:rPr ...>.
        const std::size_t style = out.find("<w:rStyle");
        const std::size_t at = out.find('>', style != std::string::npos ? style : 0) + 1;
        out.insert(at, fonts);
        return out;
    }

    bool inLevelProperties() const {
        return path_.size() >= 3 && path_[path_.size() - 2] == "w:rPr" &&
               path_[path_.size() - 3] == "w:lvl";
    }

    bool inRunProperties() const {
        return path_.size() >= 3 && path_[path_.size() - 2] == "w:rPr" &&
               path_[path_.size() - 3] == "w:r" && !runs_.empty();
    }

    // What a w:tblLook turns on: its attributes, else the bits of its w:val.
    static unsigned lookOf(const XmlTag& tag) {
        unsigned look =
            static_cast<unsigned>(std::strtoul(tag.value("w:val").c_str(), nullptr, 16));
        for (const auto& [attribute, bit] : {std::pair{"w:firstRow", kFirstRow},
                                             {"w:lastRow", kLastRow},
                                             {"w:firstColumn", kFirstColumn},
                                             {"w:lastColumn", kLastColumn},
                                             {"w:noHBand", kNoRowBands},
                                             {"w:noVBand", kNoColumnBands}}) {
            if (tag.find(attribute) != nullptr) {
                const std::string value = tag.value(attribute);
                look =
                    value != "0" && value != "false" && value != "off" ? look | bit : look & ~bit;
            }
        }
        return look;
    }

    // The table style's fonts for the cell the text stands in: its own, under the conditional
    // formats the cell takes, each in its order.
    RunFonts tableFonts(const Table& table) const {
        RunFonts fonts = styles_.resolve(table.style);
        if (table.row == 0 || table.column == 0) {
            return fonts;  // outside any cell
        }
        const std::vector<std::size_t>* rows =
            table.number < shapes_.size() ? &shapes_[table.number] : nullptr;
        const std::size_t row = table.row - 1;
        const std::size_t column = table.column - 1;
        const std::size_t lastRow = rows != nullptr ? rows->size() : 0;
        const std::size_t lastColumn = rows != nullptr && row < rows->size() ? (*rows)[row] : 0;
        const bool first = (table.look & kFirstRow) != 0 && row == 0;
        const bool last = (table.look & kLastRow) != 0 && row + 1 == lastRow;
        const bool firstColumn = (table.look & kFirstColumn) != 0 && column == 0;
        const bool lastCol = (table.look & kLastColumn) != 0 && column + 1 == lastColumn;
        const std::size_t bandRow =
            (row - ((table.look & kFirstRow) != 0 ? 1 : 0)) / styles_.band(table.style, true);
        const std::size_t bandColumn = (column - ((table.look & kFirstColumn) != 0 ? 1 : 0)) /
                                       styles_.band(table.style, false);
        const bool columnBands = (table.look & kNoColumnBands) == 0 && !firstColumn && !lastCol;
        const bool rowBands = (table.look & kNoRowBands) == 0 && !first && !last;
        const bool takes[] = {true,
                              columnBands && bandColumn % 2 == 0,
                              columnBands && bandColumn % 2 == 1,
                              rowBands && bandRow % 2 == 0,
                              rowBands && bandRow % 2 == 1,
                              firstColumn,
                              lastCol,
                              first,
                              last,
                              first && lastCol,
                              first && firstColumn,
                              last && lastCol,
                              last && firstColumn};
        for (std::size_t i = 0; i < std::size(kConditional); ++i) {
            if (takes[i]) {
                fonts.overlay(styles_.resolve(table.style, kConditional[i]));
            }
        }
        return fonts;
    }

    RunFonts effective() const {
        RunFonts fonts = styles_.defaults;
        if (!tables_.empty()) {
            fonts.overlay(tableFonts(tables_.back()));
        }
        const std::string& paragraphStyle = paragraphs_.empty() || paragraphs_.back().empty()
                                                ? styles_.defaultParagraph
                                                : paragraphs_.back();
        fonts.overlay(styles_.resolve(paragraphStyle));
        fonts.overlay(styles_.resolve(runs_.back().style));
        fonts.overlay(runs_.back().fonts);
        return fonts;
    }

    // A symbol character: w:char in the font w:font, U+F000+byte or the byte itself.
    void symbol(const XmlTag& tag) {
        const std::string font = tag.value("w:font");
        const std::string hex = tag.value("w:char");
        char32_t c = 0;
        try {
            c = static_cast<char32_t>(std::stoul(hex, nullptr, 16));
        } catch (const std::exception&) {
            return;
        }
        if (book_.gathering()) {
            book_.sample(font, c);
            return;
        }
        const char32_t letter = book_.convert(font, c);
        if (letter != c) {
            std::string text;
            appendUtf8(text, letter);
            edits.push_back(
                {tag.begin, tag.end, "<w:t xml:space=\"preserve\">" + escapeXml(text) + "</w:t>"});
            // In the Unicode font, whatever the run's own fonts say.
            runs_.back().needs[runs_.back().fonts.slotOf(letter)] = font;
        }
    }

    // Font names of converted fonts become the Unicode font's.
    void rename(const XmlTag& tag) {
        if (tag.name == "w:rFonts") {
            for (const char* slot : {"w:ascii", "w:hAnsi", "w:eastAsia", "w:cs"}) {
                renameFont(book_, tag.find(slot), edits);
            }
        } else if (tag.name == "w:font" && path_.size() >= 2 &&
                   path_[path_.size() - 2] == "w:fonts") {
            // A converted font's entry becomes its Unicode font's, when that has none yet and
            // the theme does not name it; every other entry stays as it was.
            const std::string name = tag.value("w:name");
            const std::string& unicode = book_.unicodeFont(name);
            declaration_ = book_.formOf(name) && tableFonts_.count(unicode) == 0 &&
                           renamed_.count(unicode) == 0 && !themeNames(name);
            if (declaration_) {
                renameFont(book_, tag.find("w:name"), edits);
                renamed_.insert(unicode);
            }
        } else if (tag.name == "w:charset" && declaration_ && tag.value("w:val") == "02") {
            // A symbol font's character set would keep the Unicode font from showing letters.
            const XmlAttribute* value = tag.find("w:val");
            edits.push_back({value->begin, value->end, "00"});
        }
    }

    // Whether the theme names the font.
    bool themeNames(const std::string& font) const {
        return std::any_of(theme_.fonts.begin(), theme_.fonts.end(),
                           [&](const auto& entry) { return entry.second == font; });
    }

    std::string_view part_;
    FontBook& book_;
    const Styles& styles_;
    const ThemeFonts& theme_;
    const std::set<std::string>& tableFonts_;  // the fonts the font table has entries for
    std::set<std::string> renamed_;            // the Unicode fonts entries were renamed to
    const std::vector<std::vector<std::size_t>>& shapes_;  // the cells of each table's rows
    std::vector<Table> tables_;                            // the open tables
    std::size_t tablesSeen_ = 0;                           // the tables started so far
    Level level_;                                          // the numbering level being read
    XmlTag textTag_;                                       // the last w:t or w:delText start tag
    bool preserving_ = false;              // it keeps spaces (xml:space), or now will
    std::vector<std::string> path_;        // the open elements
    std::vector<std::string> paragraphs_;  // the open paragraphs' styles
    std::vector<Run> runs_;                // the open runs
    bool declaration_ = false;             // inside the font table's entry of a converted font
};

// The names of the font table's entries.
class FontTable : public XmlVisitor {
public:
    explicit FontTable(std::set<std::string>& names) : names_(names) {}
    void start(const XmlTag& tag) override {
        if (tag.name == "w:font") {
            names_.insert(tag.value("w:name"));
        }
    }
    void end(const std::string&, std::size_t, std::size_t) override {}
    void text(std::string_view, std::size_t, std::size_t, bool) override {}

private:
    std::set<std::string>& names_;
};

bool isTextPart(const std::string& name) {
    if (name.rfind("word/", 0) != 0 || name.find('/', 5) != std::string::npos || name.size() < 9 ||
        name.compare(name.size() - 4, 4, ".xml") != 0) {
        return false;
    }
    const std::string stem = name.substr(5, name.size() - 9);
    for (const char* prefix : {"document", "header", "footer"}) {
        if (stem.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return stem == "footnotes" || stem == "endnotes" || stem == "comments" || stem == "styles" ||
           stem == "numbering" || stem == "fontTable";
}

}  // namespace

ConvertedDocument convertDocx(std::string_view bytes, FontBook& book, bool write) {
    ZipArchive archive(bytes);
    ThemeFonts theme;
    if (const ZipEntry* entry = archive.find("word/theme/theme1.xml")) {
        walkXml(archive.read(*entry), entry->name, theme);
    }
    Parts parts;
    for (const ZipEntry& entry : archive.entries()) {
        if (isTextPart(entry.name) || isDrawingPart(entry.name, "word/")) {
            parts.emplace_back(entry.name, archive.read(entry));
        }
    }
    const std::map<std::string, std::size_t> embedded = embeddedWorkbooks(archive, parts, "word/");
    Styles styles;
    std::set<std::string> tableFonts;
    for (const auto& [name, part] : parts) {
        if (name == "word/styles.xml") {
            StylesReader reader(styles, theme);
            walkXml(part, name, reader);
        } else if (name == "word/fontTable.xml") {
            FontTable table(tableFonts);
            walkXml(part, name, table);
        }
    }
    return convertParts(
        archive, book, write, parts, [&](const std::string& name, const std::string& part) {
            if (isDrawingPart(name, "word/")) {
                return convertDrawing(part, name, theme, book);
            }
            if (const auto chart = embedded.find(name); chart != embedded.end()) {
                const auto& [chartName, chartPart] = parts[chart->second];
                return convertEmbeddedWorkbook(part, chartPart, chartName, theme, book);
            }
            // Where a table style's fonts for its last row or column are read, the tables'
            // shapes say which those are.
            TableShapes shapes;
            if (styles.lastFormats && book.legacy() == nullptr &&
                part.find("tbl") != std::string::npos) {
                walkXml(part, name, shapes);
            }
            PartConverter convert(part, book, styles, theme, tableFonts, shapes.tables);
            walkXml(part, name, convert);
            return std::move(convert.edits);
        });
}

}  // namespace telvaris
