// What the Office Open XML readers (DOCX, XLSX, PPTX) share: the theme's fonts, a part's
// rewriter that renames converted fonts and converts text by one font, and, out of Unicode, a
// run's text split into runs of the legacy font.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/documents/document_parts.h"

namespace telvaris {

// A DrawingML theme's (DOCX's and PPTX's) minor and major Latin, East Asian and complex fonts,
// by the names slides give them: +mn-lt, +mj-ea and the like.
class ThemeFonts : public XmlVisitor {
public:
    std::map<std::string, std::string> fonts;  // "+mn-lt" -> "Calibri"
    void start(const XmlTag& tag) override {
        if (tag.name == "a:majorFont" || tag.name == "a:minorFont") {
            scheme_ = tag.name == "a:majorFont" ? "+mj-" : "+mn-";
        } else if (!scheme_.empty() &&
                   (tag.name == "a:latin" || tag.name == "a:ea" || tag.name == "a:cs")) {
            fonts[scheme_ + (tag.name == "a:latin" ? "lt"
                             : tag.name == "a:ea"  ? "ea"
                                                   : "cs")] = tag.value("typeface");
        }
    }
    void end(const std::string& name, std::size_t, std::size_t) override {
        if (name == "a:majorFont" || name == "a:minorFont") {
            scheme_.clear();
        }
    }
    void text(std::string_view, std::size_t, std::size_t, bool) override {}

private:
    std::string scheme_;  // "+mj-" or "+mn-" inside the major or the minor fonts
};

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

// A chart (DrawingML's, in a DOCX, XLSX or PPTX: word/charts/, xl/charts/, ppt/charts/): its
// titles' and labels' text by its runs' fonts over the chart's own (c:chartSpace's c:txPr),
// the strings its series cache in the fonts they are shown in (their categories the category
// axis's, their names the legend's, over the chart's); a theme font is the theme's. A SmartArt
// diagram's data and its drawing (diagrams/), a sheet's shapes (xl/drawings/): their runs by
// their fonts. The part's edits.
std::vector<XmlEdit> convertDrawing(const std::string& part, const std::string& name,
                                    const ThemeFonts& theme, FontBook& book);

// The workbook embedded in a chart (its data, as Word and PowerPoint keep it) with each string
// that is whole one of the chart's cached strings converted as the chart's is: the two agree.
// The edit of the whole entry, or none.
std::vector<XmlEdit> convertEmbeddedWorkbook(const std::string& workbook, const std::string& chart,
                                             const std::string& chartName, const ThemeFonts& theme,
                                             FontBook& book);

// The workbooks the charts among parts embed (their "package" relationships), added to parts:
// each by its name, with the index of its chart in parts.
inline std::map<std::string, std::size_t> embeddedWorkbooks(ZipArchive& archive, Parts& parts,
                                                            std::string_view main);

// Whether an entry is a chart, a SmartArt diagram's data or drawing, or a drawing of shapes, in
// the folders of the document's main folder ("word/", "xl/", "ppt/").
inline bool isDrawingPart(const std::string& name, std::string_view main) {
    if (name.compare(0, main.size(), main) != 0 || name.size() < main.size() + 4 ||
        name.compare(name.size() - 4, 4, ".xml") != 0) {
        return false;
    }
    const std::string_view rest = std::string_view(name).substr(main.size());
    for (const std::string_view prefix :
         {"charts/chart", "diagrams/data", "diagrams/drawing", "drawings/drawing"}) {
        if (rest.substr(0, prefix.size()) == prefix &&
            rest.find('/', prefix.size()) == std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// The name a tag is written with in its part: "a:r", or "r" where the namespace is the default.
inline std::string rawName(std::string_view part, const XmlTag& tag) {
    const std::string_view name = part.substr(tag.begin + 1, tag.end - tag.begin - 1);
    return std::string(name.substr(0, name.find_first_of(" \t\r\n/>")));
}

// The prefix of a name as written ("a:" of "a:rPr", "" of "rPr").
inline std::string prefixOf(const std::string& name) {
    const std::size_t colon = name.find(':');
    return colon == std::string::npos ? std::string() : name.substr(0, colon + 1);
}

// Out of Unicode: the Georgian letters of a piece of a run's text become legacy characters in
// runs of their own. switchTo(legacy) is the markup that ends the run so far and opens the next,
// in the legacy font or formatted as the run was. Returns whether a letter was converted.
template <class SwitchTo>
bool legacyPiece(LegacyText& legacy, std::string_view chars, std::size_t begin, std::size_t end,
                 bool cdata, SwitchTo switchTo, std::vector<XmlEdit>& edits) {
    const std::u32string text = decodeUtf8(chars);
    const std::vector<std::optional<char32_t>> letters = legacy.convertText(text);
    std::string out;
    bool inLegacy = false;  // the characters so far are in a legacy run
    bool any = false;       // a letter was converted
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (letters[i].has_value() != inLegacy) {
            inLegacy = letters[i].has_value();
            out += switchTo(inLegacy);
        }
        any = any || letters[i].has_value();
        std::string utf8;
        appendUtf8(utf8, letters[i].value_or(text[i]));
        out += cdata ? utf8 : escapeXml(utf8);
    }
    if (!any) {
        return false;
    }
    if (inLegacy) {
        out += switchTo(false);
    }
    edits.push_back({begin, end, out});
    return true;
}

// A relationship of a part to another in the package: its type (the last segment of its Type,
// "comments", "table") and the other part's name.
struct Relationship {
    std::string type;
    std::string target;
};

// The parts a part's relationships (its _rels/NAME.rels) name inside the package; a target out
// of it (TargetMode="External") is none of them.
inline std::vector<Relationship> relationshipsOf(ZipArchive& archive, const std::string& part) {
    const std::size_t slash = part.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : part.substr(0, slash + 1);
    const std::string rels = folder + "_rels/" + part.substr(folder.size()) + ".rels";
    const ZipEntry* entry = archive.find(rels);
    if (entry == nullptr) {
        return {};
    }
    class Reader : public XmlVisitor {
    public:
        Reader(const std::string& folder) : folder_(folder) {}
        std::vector<Relationship> found;
        void start(const XmlTag& tag) override {
            if (tag.name != "rel:Relationship" || tag.value("TargetMode") == "External") {
                return;
            }
            const std::string type = tag.value("Type");
            std::string target = tag.value("Target");
            target = target.rfind('/', 0) == 0 ? target.substr(1) : folder_ + target;
            // "xl/worksheets/../comments/comment1.xml" is "xl/comments/comment1.xml".
            std::vector<std::string> segments;
            for (std::size_t at = 0; at <= target.size();) {
                const std::size_t next = std::min(target.find('/', at), target.size());
                const std::string segment = target.substr(at, next - at);
                if (segment == "..") {
                    if (!segments.empty()) {
                        segments.pop_back();
                    }
                } else if (!segment.empty() && segment != ".") {
                    segments.push_back(segment);
                }
                at = next + 1;
            }
            std::string name;
            for (const std::string& segment : segments) {
                name += (name.empty() ? "" : "/") + segment;
            }
            found.push_back({type.substr(type.rfind('/') + 1), name});
        }
        void end(const std::string&, std::size_t, std::size_t) override {}
        void text(std::string_view, std::size_t, std::size_t, bool) override {}

    private:
        const std::string& folder_;
    } reader(folder);
    walkXml(archive.read(*entry), rels, reader);
    return reader.found;
}

// Whether an entry's name starts, or ends, so.
inline bool startsWith(const std::string& s, std::string_view prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}
inline bool endsWith(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

inline std::map<std::string, std::size_t> embeddedWorkbooks(ZipArchive& archive, Parts& parts,
                                                            std::string_view main) {
    std::map<std::string, std::size_t> embedded;
    const std::size_t charts = parts.size();
    for (std::size_t i = 0; i < charts; ++i) {
        const std::string name = parts[i].first;  // parts grows below
        if (!isDrawingPart(name, main) || !startsWith(name, std::string(main) + "charts/")) {
            continue;
        }
        for (const Relationship& related : relationshipsOf(archive, name)) {
            if (related.type == "package" && endsWith(related.target, ".xlsx") &&
                archive.find(related.target) != nullptr &&
                embedded.emplace(related.target, i).second) {
                parts.emplace_back(related.target, archive.read(*archive.find(related.target)));
            }
        }
    }
    return embedded;
}

}  // namespace telvaris
