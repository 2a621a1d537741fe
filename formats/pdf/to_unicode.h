// A font's /ToUnicode CMap: which text each of its codes stands for. Read from a PDF's CMap
// (through qpdf's tokenizer), made from a font's encoding, rewritten through a legacy layout so
// that each code a legacy font draws a Georgian letter at stands for that letter, and written
// back as a CMap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/unicode.h"

namespace telvaris {

// A range of codes of one length in bytes, as begincodespacerange gives it.
struct CodeRange {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    std::uint8_t length = 1;  // bytes, 1 to 4
};

// One code and the text it stands for.
struct CodeText {
    std::uint32_t code = 0;
    std::uint8_t length = 1;  // the code's bytes, 1 to 4
    std::u32string text;
};

struct ToUnicodeMap {
    std::vector<CodeRange> codespace;  // empty: one byte a code
    std::vector<CodeText> codes;       // sorted by length, then code; each code once
};

// The most codes a CMap read here may map: a bound on memory whatever its ranges claim.
inline constexpr std::size_t kMostCodes = std::size_t{1} << 20;

// Reads a ToUnicode CMap: its code space and its bfchar and bfrange entries (a range's codes
// vary in their last byte, as the CMap rules have it, or over at most 65,536 codes). What
// cannot be read is passed over; a later entry for a code replaces an earlier one.
ToUnicodeMap readToUnicode(std::string_view cmap);

// The CMap that says map, in the shape PDF writers give it.
std::string writeToUnicode(const ToUnicodeMap& map);

// How a legacy font's text reads in Unicode: the layout its letters are drawn at, and whether
// it draws them as capitals (Mtavruli).
struct LegacyLayout {
    Form form = Form::Normal;
    bool capitals = false;
};

// The Georgian letter a legacy font draws at the character c (the character its text holds:
// a Latin letter for Normal, a Windows-1252 character or U+F000+byte for Dinamic and Academy),
// or none when it draws c itself.
std::optional<char32_t> georgianLetter(char32_t c, LegacyLayout layout);

// The character a legacy font's text holds at c, read through the layout: the Georgian letter
// it draws there, else for a symbol font's U+F020..U+F0FF the Windows-1252 character of the
// byte (its space, digits and punctuation), else c itself.
char32_t legacyCharacter(char32_t c, LegacyLayout layout);

// Each code's text rewritten through the layout, character by character (legacyCharacter);
// returns how many codes now stand for a Georgian letter.
std::size_t rewriteThrough(ToUnicodeMap& map, LegacyLayout layout);

// The character a glyph name stands for: the names of the Windows-1252 characters (a,
// Agrave, quoteright ...), uniXXXX and uXXXX[XX]; none for any other name.
std::optional<char32_t> glyphCharacter(std::string_view name);

}  // namespace telvaris
