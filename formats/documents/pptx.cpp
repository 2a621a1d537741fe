// PPTX: the presentation of Office Open XML. A run's text is shown in its a:latin typeface
// (a:ea, a:cs for those scripts), else its paragraph's default run properties, else the theme's
// minor font; +mn-lt and +mj-lt name the theme's fonts. Out of Unicode, a run's Georgian
// letters go into runs of their own, formatted as the run was but in the legacy font's a:latin.
#include <algorithm>
#include <optional>
#include <utility>

#include "formats/documents/ooxml_parts.h"

namespace telvaris {
namespace {

// A slide, layout, master or notes page: each run's text by its typeface.
class DrawingText : public XmlVisitor {
public:
    DrawingText(std::string_view part, const ThemeFonts& theme, Rewriter& rewriter)
        : part_(part), theme_(theme), rewriter_(rewriter) {}

    void start(const XmlTag& tag) override {
        const std::string parent = path_.empty() ? std::string() : path_.back();
        path_.push_back(tag.name);
        if (tag.name == "a:p") {
            paragraph_ = {};
        } else if (tag.name == "a:r" || tag.name == "a:fld") {
            run_ = paragraph_;
            properties_ = {0, 0};
            runName_ = rawName(part_, tag);
        } else if (tag.name == "a:rPr" && parent == "a:r") {
            properties_ = {tag.begin, tag.end};
        } else if (tag.name == "a:t") {
            textName_ = rawName(part_, tag);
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
    void end(const std::string& name, std::size_t, std::size_t end) override {
        path_.pop_back();
        if (name == "a:rPr" && !path_.empty() && path_.back() == "a:r" &&
            end > properties_.second) {
            properties_.second = end;  // <a:rPr>...</a:rPr>, not <a:rPr/>
        }
    }
    void text(std::string_view chars, std::size_t begin, std::size_t end, bool cdata) override {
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
        std::size_t at = properties.rfind("</");
        for (const char* after :
             {"ea", "cs", "sym", "hlinkClick", "hlinkMouseOver", "rtl", "extLst"}) {
            at = std::min(at, properties.find("<" + prefix + after));
        }
        return properties.insert(at, latin);
    }

    std::string_view part_;
    const ThemeFonts& theme_;
    Rewriter& rewriter_;
    std::vector<std::string> path_;
    Fonts paragraph_;                                       // the paragraph's default run fonts
    Fonts run_;                                             // the run's
    std::pair<std::size_t, std::size_t> properties_{0, 0};  // the run's a:rPr's raw bytes, if any
    std::string runName_;   // the run's name as the part writes it: "a:r"
    std::string textName_;  // and its text's: "a:t"
};

}  // namespace

ConvertedDocument convertPptx(std::string_view bytes, FontBook& book, bool write) {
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
                            DrawingText text(part, theme, rewriter);
                            walkXml(part, name, text);
                            return std::move(rewriter.edits);
                        });
}

}  // namespace telvaris
