// What the OpenDocument readers (zipped and flat; text, spreadsheet, presentation) share. A
// character's font comes from the innermost span's style, the outer spans', the paragraph's
// style, each through its parent styles, else the default paragraph style (in a spreadsheet,
// the cell's, row's or column's style; in a presentation, the frame's): style:font-name (a font
// face declared once, its family in svg:font-family) or fo:font-family, with -asian and
// -complex variants for those scripts. Fonts are told apart by family, as several faces may
// declare one family.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/documents/document_parts.h"

namespace telvaris::odf {

// A family name as it is written in svg:font-family or fo:font-family, without its quotes.
inline std::string familyName(std::string_view value) {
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

    // The font a character is shown in.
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

// Reads a part's font faces and styles into styles: its automatic styles, and with commonToo
// (styles.xml, or a flat document) its common styles and each family's default style too.
void readStyles(std::string_view part, const std::string& name, Styles& styles, bool commonToo);

// A part's edits: its text sampled or converted by the fonts its styles give, converted fonts
// renamed, and out of Unicode the legacy font's face and style declared.
std::vector<XmlEdit> convertPart(std::string_view part, const std::string& name, FontBook& book,
                                 const Styles& styles);

}  // namespace telvaris::odf
