// Web pages (HTML, XHTML, PHP templates) converted into Unicode by the fonts they name, as a
// browser shows them: <font face>, <basefont>, style attributes, <style> elements and linked
// style sheets, with a small cascade (element, class, id and attribute selectors, descendant and
// child combinators, grouping; font-family and the font shorthand; specificity, order,
// !important, inheritance). Each font is decided as a document's are (FontBook): known families
// by name, the others by the text shown in them, --font NAME=FORM settling one. Text in a legacy
// font converts; other fonts' text, markup, PHP code, comments, scripts and attribute values stay,
// but where the page names a converted font it names the Unicode font instead.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/documents/document_fonts.h"

namespace telvaris {

// Reads a style sheet the page links to or imports, by its path as written, relative to the
// page (an imported sheet's path joined to the folder of the sheet importing it); none where it
// cannot be read, or may not (a URL, a file outside the site).
using SheetReader = std::function<std::optional<std::string>(const std::string& path)>;

// The Unicode font of each font a page converted, by its folded name (foldFontName).
using FontRenames = std::map<std::string, std::string>;

struct ConvertedPage {
    bool byFont = false;  // the page names a font: converted by fonts (else bytes is empty)
    std::string bytes;    // the page in UTF-8
    std::uint64_t letters = 0;
    std::string report;              // as FontBook::report
    std::vector<FontOutcome> fonts;  // each font, in the order the page shows them
    std::vector<std::string> warnings;
    std::uint64_t charsets = 0;              // character set declarations rewritten to UTF-8
    std::string charsetWas;                  // the first of them as it stood
    std::vector<std::uint64_t> headerCalls;  // lines of PHP header() calls naming a charset
    std::vector<std::string> sheetsUnread;   // linked sheets that could not be read
    FontRenames renames;  // the fonts converted, which the page's own names now say otherwise
};

// Gathers into the book the text a page shows in each font, as convertPage would, for fonts
// judged across a site's pages; returns whether the page names a font (else it gathers nothing).
bool gatherPageFonts(std::string_view page, FontBook& book, const SheetReader& sheets);

// A style sheet (UTF-8, or else Windows-1252) with each font of renames named as its Unicode
// font, in UTF-8 as the pages that link to it now are; none where it names none of them.
std::optional<std::string> renamedSheet(std::string_view sheet, const FontRenames& renames);

// Whether a file's name says it is a page or a template converted by its fonts.
bool namesPage(std::string_view name);

// The label of the text a page shows in no font it names, judged by its text.
inline constexpr std::string_view kNoFontNamed = "no font named";

// Converts a page into Unicode by its fonts. A page that names no font anywhere is left to be
// converted whole (byFont false). Its bytes are read as UTF-8 where they are valid UTF-8 with
// characters above ASCII, else as Windows-1252. Its character set declarations are rewritten to
// say UTF-8 unless keepCharset.
ConvertedPage convertPage(std::string_view page, const DocumentOptions& options,
                          const SheetReader& sheets, bool keepCharset = false);

// Converts a page in UTF-8 out of Unicode into options.to, for an old system: the Georgian
// letters of its text (as written, not as entities; not in markup, PHP, scripts, styles,
// attribute values or comments) become the form's characters, each run of them in a span in
// options.legacyFont, or without one in <title>, <option> and <textarea>, where no element may
// stand. Everything else stays byte for byte. A page that is not UTF-8 holds no Georgian letters
// in Unicode, and stays as it is. Throws DocumentError for a letter with no byte in the form,
// unless options.replace.
ConvertedPage pageOutOfUnicode(std::string_view page, const DocumentOptions& options);

}  // namespace telvaris
