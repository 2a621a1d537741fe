// PPTX: the presentation of Office Open XML. A run's text is shown in its a:latin typeface
// (a:ea, a:cs for those scripts), else its paragraph's default run properties, else the theme's
// minor font; +mn-lt and +mj-lt name the theme's fonts.
#include <optional>

#include "formats/documents/ooxml_parts.h"

namespace telvaris {
namespace {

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
                            DrawingText text(theme, rewriter);
                            walkXml(part, name, text);
                            return std::move(rewriter.edits);
                        });
}

}  // namespace telvaris
