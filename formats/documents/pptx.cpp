// PPTX: the presentation of Office Open XML. A run's text is shown in its a:latin typeface
// (a:ea, a:cs for those scripts), else its paragraph's default run properties, else its level's
// in the shape's own list style, in its placeholder's on the slide's layout, on the layout's
// master, and in the master's text styles (p:txStyles: titles in titleStyle, other
// placeholders in bodyStyle, other shapes in otherStyle; a notes page in its master's
// notesStyle), and in the presentation's default text style, else the theme's minor font; +mn-lt
// and +mj-lt name the theme's fonts (a title's text style names the major one). Converted text
// whose font came from there, not from its run, is given the Unicode font in an a:latin of its run.
// Out of Unicode, a run's Georgian letters go into runs of their own, formatted as the run was but
// in the legacy font's a:latin.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>

#include "formats/documents/ooxml_parts.h"

namespace telvaris {
namespace {

// The typefaces a run's properties, or a level's default ones, name; each possibly unset.
struct Fonts {
    std::optional<std::string> latin;
    std::optional<std::string> ea;
    std::optional<std::string> cs;

    void overlay(const Fonts& over) {
        for (auto [mine, theirs] :
             {std::pair{&latin, &over.latin}, {&ea, &over.ea}, {&cs, &over.cs}}) {
            if (*theirs) {
                *mine = *theirs;
            }
        }
    }
    // From an a:latin, a:ea or a:cs.
    void set(const XmlTag& tag) {
        (tag.name == "a:latin" ? latin : tag.name == "a:ea" ? ea : cs) = tag.value("typeface");
    }
};

// A list style's levels: [0] its a:defPPr, [1] to [9] a:lvl1pPr to a:lvl9pPr.
using Levels = std::array<Fonts, 10>;

// The level a list style's element (a:lvl3pPr) is, or none.
std::optional<std::size_t> levelOf(const std::string& name) {
    if (name == "a:defPPr") {
        return 0;
    }
    if (name.size() == 9 && name.compare(0, 5, "a:lvl") == 0 && name[5] >= '1' && name[5] <= '9' &&
        name.compare(6, 3, "pPr") == 0) {
        return static_cast<std::size_t>(name[5] - '0');
    }
    return std::nullopt;
}

// The text style of the master (its key in Inherited::styles) a placeholder's type takes.
std::string styleOfPlaceholder(const std::optional<std::string>& type) {
    if (!type) {
        return "other";  // no placeholder
    }
    if (*type == "title" || *type == "ctrTitle") {
        return "title";
    }
    if (*type == "dt" || *type == "ftr" || *type == "sldNum" || *type == "hdr") {
        return "other";
    }
    return "body";
}

// The type a master's placeholder has for a layout's or slide's: a centred title is a title,
// a subtitle, an object or one of no type a body.
std::string masterType(const std::string& type) {
    if (type == "ctrTitle") {
        return "title";
    }
    if (type.empty() || type == "subTitle" || type == "obj") {
        return "body";
    }
    return type;
}

// What a master, a notes master or a layout says of the fonts of the text that inherits from
// it: its text styles' levels, and its placeholders' list styles by type and by index.
struct Inherited {
    std::map<std::string, Levels> styles;  // "title", "body", "other"; a notes master's "notes"
    std::map<std::string, Levels> byType;
    std::map<std::string, Levels> byIndex;
    const ThemeFonts* theme = nullptr;  // the master's theme

    const Levels* placeholder(const std::string& type, const std::string& index,
                              bool master) const {
        if (!master && !index.empty()) {
            if (const auto found = byIndex.find(index); found != byIndex.end()) {
                return &found->second;
            }
        }
        const auto found = byType.find(master ? masterType(type) : type.empty() ? "obj" : type);
        return found != byType.end() ? &found->second : nullptr;
    }
};

// Reads the text styles and the placeholders' list styles of a master or a layout.
class InheritedReader : public XmlVisitor {
public:
    explicit InheritedReader(Inherited& into) : into_(into) {}
    void start(const XmlTag& tag) override {
        const std::string parent = path_.empty() ? std::string() : path_.back();
        path_.push_back(tag.name);
        if (parent == "p:txStyles" || tag.name == "p:notesStyle" ||
            tag.name == "p:defaultTextStyle") {
            levels_ = &into_.styles[tag.name == "p:titleStyle"         ? "title"
                                    : tag.name == "p:bodyStyle"        ? "body"
                                    : tag.name == "p:notesStyle"       ? "notes"
                                    : tag.name == "p:defaultTextStyle" ? "default"
                                                                       : "other"];
        } else if (tag.name == "p:sp") {
            type_.clear();
            index_.clear();
        } else if (tag.name == "p:ph") {
            type_ = tag.value("type");
            index_ = tag.value("idx");
        } else if (tag.name == "a:lstStyle" && parent == "p:txBody") {
            shape_ = Levels{};
            levels_ = &shape_;
        } else if (const auto level = levelOf(tag.name); level && levels_ != nullptr) {
            level_ = *level;
        } else if ((tag.name == "a:latin" || tag.name == "a:ea" || tag.name == "a:cs") &&
                   parent == "a:defRPr" && levels_ != nullptr && level_) {
            (*levels_)[*level_].set(tag);
        }
    }
    void end(const std::string& name, std::size_t, std::size_t) override {
        path_.pop_back();
        if (levelOf(name)) {
            level_.reset();
        } else if (name == "a:lstStyle" && levels_ == &shape_) {
            levels_ = nullptr;
            into_.byType.try_emplace(type_.empty() ? "obj" : type_, shape_);
            if (!index_.empty()) {
                into_.byIndex.try_emplace(index_, shape_);
            }
        } else if (name == "p:titleStyle" || name == "p:bodyStyle" || name == "p:otherStyle" ||
                   name == "p:notesStyle" || name == "p:defaultTextStyle") {
            levels_ = nullptr;
        }
    }
    void text(std::string_view, std::size_t, std::size_t, bool) override {}

private:
    Inherited& into_;
    std::vector<std::string> path_;
    Levels* levels_ = nullptr;  // the levels being read
    Levels shape_;              // a placeholder's list style
    std::optional<std::size_t> level_;
    std::string type_;   // the shape's placeholder type
    std::string index_;  // and index
};

// A slide, layout, master or notes page: each run's text by its typeface.
class DrawingText : public XmlVisitor {
public:
    DrawingText(std::string_view part, const ThemeFonts& theme, Rewriter& rewriter,
                const Inherited* layout = nullptr, const Inherited* master = nullptr,
                bool notes = false)
        : part_(part),
          theme_(theme),
          rewriter_(rewriter),
          layout_(layout),
          master_(master),
          notes_(notes) {}

    void start(const XmlTag& tag) override {
        const std::string parent = path_.empty() ? std::string() : path_.back();
        path_.push_back(tag.name);
        if (tag.name == "a:p") {
            paragraph_ = {};
            level_ = 1;
        } else if (tag.name == "a:pPr" && parent == "a:p") {
            level_ =
                std::min<std::size_t>(std::strtoul(tag.value("lvl").c_str(), nullptr, 10) + 1, 9);
        } else if (tag.name == "a:r" || tag.name == "a:fld") {
            run_ = {};
            ownLatin_.reset();
            properties_ = {0, 0};
            runName_ = rawName(part_, tag);
            runStart_ = tag.end;
            needs_.clear();
        } else if (tag.name == "a:rPr" && (parent == "a:r" || parent == "a:fld")) {
            properties_ = {tag.begin, tag.end};
        } else if (tag.name == "a:t") {
            textName_ = rawName(part_, tag);
        } else if (tag.name == "p:sp") {
            placeholder_.reset();
            index_.clear();
            shape_ = Levels{};
        } else if (tag.name == "p:ph") {
            placeholder_ = tag.value("type");
            index_ = tag.value("idx");
        } else if (tag.name == "a:lstStyle" && parent == "p:txBody") {
            inListStyle_ = true;
        } else if (const auto level = levelOf(tag.name); level && inListStyle_) {
            listLevel_ = *level;
        } else if (tag.name == "a:latin" || tag.name == "a:ea" || tag.name == "a:cs") {
            rewriter_.rename(tag.find("typeface"));
            if (parent == "a:rPr") {
                run_.set(tag);
                if (tag.name == "a:latin") {
                    ownLatin_ = tag;
                }
            } else if (parent == "a:defRPr" && inListStyle_) {
                shape_[listLevel_].set(tag);
            } else if (parent == "a:defRPr" && path_.size() >= 3 &&
                       path_[path_.size() - 3] == "a:pPr") {
                paragraph_.set(tag);
            }
        }
    }
    void end(const std::string& name, std::size_t, std::size_t end) override {
        if (caches != nullptr && name == "c:v" && !cached_.empty()) {
            std::u32string text = decodeUtf8(cached_);
            for (char32_t& c : text) {
                c = rewriter_.book.converted(cacheFont_, c);
            }
            if (encodeUtf8(text) != cached_) {
                caches->emplace(cached_, encodeUtf8(text));
            }
            cached_.clear();
        }
        path_.pop_back();
        if (name == "a:rPr" && !path_.empty() &&
            (path_.back() == "a:r" || path_.back() == "a:fld") && end > properties_.second) {
            properties_.second = end;  // <a:rPr>...</a:rPr>, not <a:rPr/>
        } else if (name == "a:lstStyle") {
            inListStyle_ = false;
        } else if ((name == "a:r" || name == "a:fld") && !needs_.empty()) {
            unicodeLatin();
        }
    }
    // A chart's: the chart's own fonts, beneath every run's; and the fonts its categories and
    // its series' names are shown in.
    Fonts base;
    Fonts categories;
    Fonts legend;
    // The presentation's default text style (ppt/presentation.xml's), beneath all, if any.
    const Inherited* presentation = nullptr;
    // When given, the cached strings are not converted but each one's conversion is kept here,
    // by its text as it stands, where it changes.
    std::map<std::string, std::string>* caches = nullptr;

    void text(std::string_view chars, std::size_t begin, std::size_t end, bool cdata) override {
        if (cachedString()) {
            // Out of Unicode it stays: a cache is made anew from its cells when it is shown.
            if (rewriter_.book.legacy() == nullptr) {
                const bool category = std::find(path_.begin(), path_.end(), "c:cat") != path_.end();
                const bool name = std::find(path_.begin(), path_.end(), "c:tx") != path_.end();
                const Fonts& fonts = category ? categories : name ? legend : base;
                const std::string font = typeface(fonts.latin.value_or("+mn-lt"));
                if (caches == nullptr) {
                    rewriter_.text(chars, begin, end, cdata, font);
                } else {
                    cached_ += chars;
                    cacheFont_ = font;
                }
            }
            return;
        }
        if (caches != nullptr) {
            return;  // only the cached strings are read
        }
        if (path_.size() < 2 || path_.back() != "a:t" ||
            (path_[path_.size() - 2] != "a:r" && path_[path_.size() - 2] != "a:fld")) {
            return;
        }
        if (LegacyText* legacy = rewriter_.book.legacy()) {
            // A field's text (a slide number, a date) is made anew when it is shown.
            if (path_[path_.size() - 2] == "a:r") {
                const std::string properties(
                    part_.substr(properties_.first, properties_.second - properties_.first));
                const std::string legacyProperties = inLegacyFont(properties);
                legacyPiece(
                    *legacy, chars, begin, end, cdata,
                    [&](bool inLegacy) {
                        return "</" + textName_ + "></" + runName_ + "><" + runName_ + ">" +
                               (inLegacy ? legacyProperties : properties) + "<" + textName_ + ">";
                    },
                    rewriter_.edits);
            }
            return;
        }
        const Fonts fonts = effective();
        const std::string latin = typeface(fonts.latin.value_or("+mn-lt"));
        const std::string ea = typeface(fonts.ea.value_or("+mn-ea"));
        const std::string cs = typeface(fonts.cs.value_or("+mn-cs"));
        // Converted text whose Latin typeface came from elsewhere than its run's own name is
        // given the Unicode font in the run.
        const bool named = run_.latin && run_.latin->rfind('+', 0) != 0;
        if (!rewriter_.book.gathering() && !named && rewriter_.book.formOf(latin)) {
            for (const char32_t c : decodeUtf8(chars)) {
                if (rewriter_.book.converted(latin, c) != c) {
                    needs_ = latin;
                    break;
                }
            }
        }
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
    // Whether the text is a chart's cached string: a series name, a category (c:strCache's
    // c:pt's c:v, a multi-level category's c:lvl's), or a series name as it is (c:tx's c:v).
    bool cachedString() const {
        const std::size_t n = path_.size();
        return n >= 3 && path_[n - 1] == "c:v" &&
               ((path_[n - 2] == "c:pt" &&
                 (path_[n - 3] == "c:strCache" || path_[n - 3] == "c:lvl")) ||
                path_[n - 2] == "c:tx");
    }

    std::string typeface(const std::string& name) const {
        const ThemeFonts& theme =
            master_ != nullptr && master_->theme != nullptr ? *master_->theme : theme_;
        const auto found = theme.fonts.find(name);
        return found != theme.fonts.end() ? found->second : name;
    }

    // The run's fonts over its paragraph's, its shape's list style's, its placeholder's on the
    // layout and the master, and the master's text style's, each at the paragraph's level.
    Fonts effective() const {
        Fonts fonts = base;
        const auto levels = [&](const Levels* from) {
            if (from != nullptr) {
                fonts.overlay((*from)[0]);
                fonts.overlay((*from)[level_]);
            }
        };
        const std::string type = placeholder_.value_or("");
        if (presentation != nullptr) {
            const auto style = presentation->styles.find("default");
            levels(style != presentation->styles.end() ? &style->second : nullptr);
        }
        if (master_ != nullptr) {
            const auto style = master_->styles.find(notes_ ? std::string("notes")
                                                           : styleOfPlaceholder(placeholder_));
            levels(style != master_->styles.end() ? &style->second : nullptr);
            if (placeholder_) {
                levels(master_->placeholder(type, index_, true));
            }
        }
        if (layout_ != nullptr && placeholder_) {
            levels(layout_->placeholder(type, index_, false));
        }
        levels(&shape_);
        fonts.overlay(paragraph_);
        fonts.overlay(run_);
        return fonts;
    }

    // A converted run whose Latin typeface came from elsewhere: its a:latin names the Unicode
    // font, in the place the schema gives it (a theme's name such as +mn-lt is replaced).
    void unicodeLatin() {
        const std::string font = escapeXml(rewriter_.book.unicodeFont(needs_));
        if (ownLatin_) {
            if (const XmlAttribute* face = ownLatin_->find("typeface")) {
                rewriter_.edits.push_back({face->begin, face->end, font});
            }
            return;
        }
        const std::string prefix = prefixOf(runName_);
        const std::string latin = "<" + prefix + "latin typeface=\"" + font + "\"/>";
        if (properties_.second == 0) {
            rewriter_.edits.push_back(
                {runStart_, runStart_, "<" + prefix + "rPr>" + latin + "</" + prefix + "rPr>"});
            return;
        }
        const std::string properties(
            part_.substr(properties_.first, properties_.second - properties_.first));
        rewriter_.edits.push_back(
            {properties_.first, properties_.second, withLatin(properties, latin)});
    }

    // Run properties (an a:rPr's raw bytes, with no a:latin of their own) with an a:latin in
    // the place the schema gives it: after the line, fill, effects, highlight and underline,
    // before a:ea, a:cs and what follows them.
    std::string withLatin(std::string properties, const std::string& latin) const {
        const std::string prefix = prefixOf(runName_);
        if (properties.compare(properties.size() - 2, 2, "/>") == 0) {  // <a:rPr .../>
            return properties.substr(0, properties.size() - 2) + ">" + latin + "</" + prefix +
                   "rPr>";
        }
        std::size_t at = properties.rfind("</");
        for (const char* after :
             {"ea", "cs", "sym", "hlinkClick", "hlinkMouseOver", "rtl", "extLst"}) {
            at = std::min(at, properties.find("<" + prefix + after));
        }
        return properties.insert(at, latin);
    }

    // A run's properties (its a:rPr's raw bytes, or none) with the legacy font as its Latin
    // typeface, in the place the schema gives a:latin: after the line, fill, effects, highlight
    // and underline, before a:ea, a:cs and what follows them.
    std::string inLegacyFont(std::string properties) const {
        const std::string prefix = prefixOf(runName_);
        const std::string latin =
            "<" + prefix + "latin typeface=\"" + escapeXml(rewriter_.book.legacyFont()) + "\"/>";
        if (properties.empty()) {
            return "<" + prefix + "rPr>" + latin + "</" + prefix + "rPr>";
        }
        if (properties.compare(properties.size() - 2, 2, "/>") == 0) {  // <a:rPr .../>
            return properties.substr(0, properties.size() - 2) + ">" + latin + "</" + prefix +
                   "rPr>";
        }
        const std::size_t own = properties.find("<" + prefix + "latin");
        if (own != std::string::npos) {
            const std::size_t close = properties.find('>', own);
            std::size_t end = close + 1;
            if (properties[close - 1] != '/') {  // <a:latin ...></a:latin>
                const std::string endTag = "</" + prefix + "latin>";
                end = properties.find(endTag, close) + endTag.size();
            }
            return properties.replace(own, end - own, latin);
        }
        return withLatin(properties, latin);
    }

    std::string_view part_;
    const ThemeFonts& theme_;
    Rewriter& rewriter_;
    std::vector<std::string> path_;
    const Inherited* layout_;  // the slide's layout, if any
    const Inherited* master_;  // the master (a notes page's notes master), if any
    bool notes_;               // a notes page, or its master: its master's notes style
    std::optional<std::string> placeholder_;  // the shape's placeholder type, when it is one
    std::string index_;                       // and its index
    Levels shape_;                            // the shape's own list style
    bool inListStyle_ = false;
    std::size_t listLevel_ = 0;       // the level of the list style being read
    std::size_t level_ = 1;           // the paragraph's level, from 1
    Fonts paragraph_;                 // the paragraph's default run fonts
    Fonts run_;                       // the run's own
    std::optional<XmlTag> ownLatin_;  // the run's own a:latin
    std::size_t runStart_ = 0;        // where the run's start tag ends
    std::string needs_;      // the converted font the run's text is shown in, when it needs a:latin
    std::string cached_;     // a cached string's text so far, when caches are kept
    std::string cacheFont_;  // and its font
    std::pair<std::size_t, std::size_t> properties_{0, 0};  // the run's a:rPr's raw bytes, if any
    std::string runName_;   // the run's name as the part writes it: "a:r"
    std::string textName_;  // and its text's: "a:t"
};

// A chart's own fonts, as the default run properties of its c:txPr elements say them: the
// chart's (c:chartSpace's), its category axis's, which shows the categories, and its legend's,
// which shows the series' names; each over the chart's.
class ChartFonts : public XmlVisitor {
public:
    Fonts chart;
    Fonts categories;
    Fonts legend;
    void start(const XmlTag& tag) override {
        path_.push_back(tag.name);
        const std::size_t n = path_.size();
        if ((tag.name != "a:latin" && tag.name != "a:ea" && tag.name != "a:cs") || n < 4 ||
            path_[n - 2] != "a:defRPr") {
            return;
        }
        const auto txPr = std::find(path_.begin(), path_.end(), "c:txPr");
        if (txPr == path_.begin() || txPr == path_.end()) {
            return;
        }
        const std::string& owner = *(txPr - 1);
        if (owner == "c:chartSpace") {
            chart.set(tag);
        } else if (owner == "c:catAx" || owner == "c:dateAx") {
            categories.set(tag);
        } else if (owner == "c:legend") {
            legend.set(tag);
        }
    }
    void end(const std::string&, std::size_t, std::size_t) override { path_.pop_back(); }
    void text(std::string_view, std::size_t, std::size_t, bool) override {}

private:
    std::vector<std::string> path_;
};

}  // namespace

namespace {

// A chart's text converted, or (caches given) its cached strings' conversions kept.
std::vector<XmlEdit> chartText(const std::string& part, const std::string& name,
                               const ThemeFonts& theme, FontBook& book,
                               std::map<std::string, std::string>* caches) {
    ChartFonts own;
    walkXml(part, name, own);
    Rewriter rewriter(book);
    DrawingText text(part, theme, rewriter);
    text.base = own.chart;
    text.categories = own.chart;
    text.categories.overlay(own.categories);
    text.legend = own.chart;
    text.legend.overlay(own.legend);
    text.caches = caches;
    walkXml(part, name, text);
    return std::move(rewriter.edits);
}

// A workbook's strings (its shared strings' and its sheets' inline ones) that are whole one of
// the caches' texts become that cache's conversion.
class CachedCells : public XmlVisitor {
public:
    CachedCells(const std::map<std::string, std::string>& caches) : caches_(caches) {}
    std::vector<XmlEdit> edits;
    void start(const XmlTag& tag) override {
        path_.push_back(tag.name);
        text_.clear();
    }
    void end(const std::string&, std::size_t, std::size_t) override {
        const std::size_t n = path_.size();
        if (n >= 2 && path_[n - 1] == "x:t" && (path_[n - 2] == "x:si" || path_[n - 2] == "x:is")) {
            const auto found = caches_.find(text_);
            if (found != caches_.end() && begin_ < end_) {
                edits.push_back({begin_, end_, escapeXml(found->second)});
            }
        }
        path_.pop_back();
        text_.clear();
    }
    void text(std::string_view chars, std::size_t begin, std::size_t end, bool) override {
        begin_ = text_.empty() ? begin : begin_;
        end_ = end;
        text_ += chars;
    }

private:
    const std::map<std::string, std::string>& caches_;
    std::vector<std::string> path_;
    std::string text_;  // the element's text so far
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace

std::vector<XmlEdit> convertDrawing(const std::string& part, const std::string& name,
                                    const ThemeFonts& theme, FontBook& book) {
    return chartText(part, name, theme, book, nullptr);
}

std::vector<XmlEdit> convertEmbeddedWorkbook(const std::string& workbook, const std::string& chart,
                                             const std::string& chartName, const ThemeFonts& theme,
                                             FontBook& book) {
    if (book.gathering() || book.legacy() != nullptr) {
        return {};
    }
    std::map<std::string, std::string> caches;
    chartText(chart, chartName, theme, book, &caches);
    if (caches.empty()) {
        return {};
    }
    ZipArchive archive(workbook);
    ZipWriter out(archive);
    bool changed = false;
    for (const ZipEntry& entry : archive.entries()) {
        if (entry.name == "xl/sharedStrings.xml" ||
            (startsWith(entry.name, "xl/worksheets/") && endsWith(entry.name, ".xml"))) {
            const std::string part = archive.read(entry);
            CachedCells cells(caches);
            walkXml(part, chartName + ": " + entry.name, cells);
            if (!cells.edits.empty()) {
                out.replace(entry, applyEdits(part, std::move(cells.edits)));
                changed = true;
                continue;
            }
        }
        out.copy(entry);
    }
    if (!changed) {
        return {};
    }
    return {{0, workbook.size(), out.finish()}};
}

ConvertedDocument convertPptx(std::string_view bytes, FontBook& book, bool write) {
    ZipArchive archive(bytes);
    ThemeFonts theme;
    Parts parts;
    for (const ZipEntry& entry : archive.entries()) {
        const std::string& name = entry.name;
        if (startsWith(name, "ppt/theme/") && endsWith(name, ".xml") && theme.fonts.empty()) {
            walkXml(archive.read(entry), name, theme);
        }
        for (const char* folder : {"ppt/slides/", "ppt/notesSlides/", "ppt/slideLayouts/",
                                   "ppt/slideMasters/", "ppt/notesMasters/"}) {
            if (startsWith(name, folder) && endsWith(name, ".xml") &&
                name.find('/', std::string_view(folder).size()) == std::string::npos) {
                parts.emplace_back(name, archive.read(entry));
            }
        }
        if (isDrawingPart(name, "ppt/")) {
            parts.emplace_back(name, archive.read(entry));
        }
    }
    const std::map<std::string, std::size_t> embedded = embeddedWorkbooks(archive, parts, "ppt/");
    Inherited presentation;
    if (const ZipEntry* entry = archive.find("ppt/presentation.xml")) {
        InheritedReader reader(presentation);
        walkXml(archive.read(*entry), entry->name, reader);
    }
    // What each master and layout gives the text that inherits from it; each master's theme;
    // the layout or master each part inherits from.
    std::map<std::string, Inherited> inherited;
    std::map<std::string, ThemeFonts> themes;
    std::map<std::string, std::string> basedOn;  // slide -> layout, layout or notes -> master
    for (const auto& [name, part] : parts) {
        const bool master =
            startsWith(name, "ppt/slideMasters/") || startsWith(name, "ppt/notesMasters/");
        if (master || startsWith(name, "ppt/slideLayouts/")) {
            InheritedReader reader(inherited[name]);
            walkXml(part, name, reader);
        }
        for (const Relationship& related : relationshipsOf(archive, name)) {
            if (related.type == "slideLayout" || related.type == "slideMaster" ||
                related.type == "notesMaster") {
                basedOn[name] = related.target;
            } else if (related.type == "theme" && master && archive.find(related.target)) {
                walkXml(archive.read(*archive.find(related.target)), related.target, themes[name]);
                inherited[name].theme = &themes[name];
            }
        }
    }
    const auto find = [&](const std::string& name) -> const Inherited* {
        const auto found = inherited.find(name);
        return found != inherited.end() ? &found->second : nullptr;
    };
    const auto based = [&](const std::string& name) {
        const auto found = basedOn.find(name);
        return found != basedOn.end() ? found->second : std::string();
    };
    return convertParts(
        archive, book, write, parts, [&](const std::string& name, const std::string& part) {
            if (isDrawingPart(name, "ppt/")) {
                return convertDrawing(part, name, theme, book);
            }
            if (const auto chart = embedded.find(name); chart != embedded.end()) {
                const auto& [chartName, chartPart] = parts[chart->second];
                return convertEmbeddedWorkbook(part, chartPart, chartName, theme, book);
            }
            Rewriter rewriter(book);
            const Inherited* layout = nullptr;
            const Inherited* master = nullptr;
            const bool notes =
                startsWith(name, "ppt/notesSlides/") || startsWith(name, "ppt/notesMasters/");
            if (startsWith(name, "ppt/slides/")) {
                layout = find(based(name));
                master = find(based(based(name)));
            } else if (startsWith(name, "ppt/slideLayouts/") ||
                       startsWith(name, "ppt/notesSlides/")) {
                master = find(based(name));
            } else {
                master = find(name);
            }
            DrawingText text(part, theme, rewriter, layout, master, notes);
            text.presentation = notes ? nullptr : &presentation;
            walkXml(part, name, text);
            return std::move(rewriter.edits);
        });
}

}  // namespace telvaris
