// The legacy font families known by name: fonts that draw Georgian letters at the codes of one
// of the old 8-bit forms. A document, a PDF or a web page set in one of them holds text in that
// form however little of it there is; every other font is judged by the text shown in it.
//
// Names match whatever their case and whether their words are joined by a space, '_' or '-'
// ("Geo Times", "geo-times" and "GEO_TIMES" are Geo_Times). The web page and the browser
// extension read the rows of kFontFamilies below from this file as it stands: keep one row a
// line, in the shape the others have.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/unicode.h"

namespace telvaris {

// How a family is matched against a font's name, both in their folded spelling (see
// foldFontName).
enum class FontMatch {
    Exact,   // the whole name: "AcadNusx"
    Family,  // the name, or the name followed by more words: "Geo" matches "Geo_Times",
             // "Geo Arial Bold", but not "Georgia" (the next character must start a new word)
};

// One known family: the form its letters are drawn at, and whether it draws them as capitals
// (which then become Mtavruli, U+1C90.., rather than Mkhedruli).
struct FontFamily {
    std::string_view name;  // as people write it
    FontMatch match;
    Form form;
    bool capitals;
};

// A family is known by the whole of its name: "Geo Sans Light", a Latin font, is no Geo_ font,
// nor is "Geo" alone.
// clang-format off
inline constexpr FontFamily kFontFamilies[] = {
    {"Geo_Times",   FontMatch::Family, Form::Dinamic, false},
    {"Geo_Arial",   FontMatch::Family, Form::Dinamic, false},
    {"Geo_Courier", FontMatch::Family, Form::Dinamic, false},
    {"AcadNusx",    FontMatch::Family, Form::Normal,  false},
    {"LitNusx",     FontMatch::Family, Form::Normal,  false},
    {"AcadMtavr",   FontMatch::Family, Form::Normal,  true},
    {"LitMtavr",    FontMatch::Family, Form::Normal,  true},
};
// clang-format on

// Where a mark stands in a font's name.
enum class MarkAt {
    Start,     // the name begins with it: "Geo_Kolkheti"
    Anywhere,  // it ends a word anywhere (no small letter follows): "Kolkheti Nusx",
               // "BPG_Nusx_Bold", not the Unicode font "BPG Nino Mtavruli"
};

// The marks of the legacy families in the names of their kin, which no table lists: a font
// not known by name whose name has one (compared whatever its case) is taken to draw the
// mark's form. The browser extension reads them from this file as it stands, as it reads
// kFontFamilies.
struct FontMark {
    std::string_view mark;
    MarkAt at;
    Form form;
    bool capitals;
};

// clang-format off
inline constexpr FontMark kFontMarks[] = {
    {"Geo_",  MarkAt::Start,    Form::Dinamic, false},
    {"Mtavr", MarkAt::Anywhere, Form::Normal,  true},
    {"Nusx",  MarkAt::Anywhere, Form::Normal,  false},
};
// clang-format on

// A font name as it is compared: lower case, with spaces, '_' and '-' taken out. Word
// boundaries, which Family matches need, are kept by foldedWordStarts below.
inline std::string foldFontName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u == ' ' || u == '_' || u == '-') {
            continue;
        }
        out += (u >= 'A' && u <= 'Z') ? static_cast<char>(u - 'A' + 'a') : c;
    }
    return out;
}

// Whether two font names are the same name, whatever their case and word joins.
inline bool sameFontName(std::string_view a, std::string_view b) {
    return foldFontName(a) == foldFontName(b);
}

namespace font_detail {

// Whether, in name, a new word starts right after its first `folded` folded characters: the
// name ends there, or a space, '_' or '-' follows, or a lower-case letter is followed by a
// capital ("GeoTimes").
inline bool wordEndsAfter(std::string_view name, std::size_t folded) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto u = static_cast<unsigned char>(name[i]);
        const bool joiner = u == ' ' || u == '_' || u == '-';
        if (seen == folded) {
            if (joiner) {
                return true;
            }
            const auto prev = i > 0 ? static_cast<unsigned char>(name[i - 1]) : 0;
            return (u >= 'A' && u <= 'Z') && (prev >= 'a' && prev <= 'z');
        }
        if (!joiner) {
            ++seen;
        }
    }
    return seen == folded;
}

}  // namespace font_detail

// The known family a font belongs to, if any.
inline std::optional<FontFamily> knownFontFamily(std::string_view name) {
    const std::string folded = foldFontName(name);
    for (const FontFamily& family : kFontFamilies) {
        const std::string key = foldFontName(family.name);
        if (folded == key) {
            return family;
        }
        if (family.match == FontMatch::Family && folded.size() > key.size() &&
            folded.compare(0, key.size(), key) == 0 &&
            font_detail::wordEndsAfter(name, key.size())) {
            return family;
        }
    }
    return std::nullopt;
}

}  // namespace telvaris
