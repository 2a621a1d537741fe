// The character each glyph of an embedded TrueType (or OpenType) font stands for, from the
// font's own cmap table: what a composite font's codes say when the PDF gives no ToUnicode.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace telvaris {

// Glyph index -> the lowest character the font's best Unicode cmap maps to it (a symbol cmap's
// U+F0xx characters, or a Macintosh one's bytes, when it has no Unicode one). Empty when the
// bytes hold no cmap that can be read; never reads outside them.
std::unordered_map<std::uint16_t, char32_t> glyphCharacters(std::string_view font);

// Each glyph's advance in ems, by glyph index, from the font's hmtx table (with its hhea and
// head): what a font's PDF dictionary gives no /Widths for. Empty when they cannot be read;
// never reads outside the bytes.
std::vector<float> glyphAdvances(std::string_view font);

}  // namespace telvaris
