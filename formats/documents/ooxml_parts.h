// What the Office Open XML readers (DOCX, XLSX, PPTX) share: the theme's fonts, and a part's
// rewriter that renames converted fonts and converts text by one font.
#pragma once

#include <map>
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

// Whether an entry's name starts, or ends, so.
inline bool startsWith(const std::string& s, std::string_view prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}
inline bool endsWith(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace telvaris
