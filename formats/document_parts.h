// What the document readers share: the text of an XML part converted piece by piece, each
// character by the font it is shown in, and a part rewritten through its edits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "formats/document_fonts.h"
#include "formats/xml_walk.h"

namespace telvaris {

// Samples, or converts, one piece of character data; fontOf(c) names the font each character
// is shown in. A piece that changed is replaced by an edit.
template <class FontOf>
void convertPiece(FontBook& book, std::string_view chars, std::size_t begin, std::size_t end,
                  bool cdata, FontOf fontOf, std::vector<XmlEdit>& edits) {
    const std::u32string text = decodeUtf8(chars);
    if (book.gathering()) {
        for (const char32_t c : text) {
            book.sample(fontOf(c), c);
        }
        return;
    }
    std::u32string converted = text;
    bool changed = false;
    for (char32_t& c : converted) {
        const char32_t was = c;
        c = book.convert(fontOf(c), c);
        changed = changed || c != was;
    }
    if (changed) {
        const std::string utf8 = encodeUtf8(converted);
        edits.push_back({begin, end, cdata ? utf8 : escapeXml(utf8)});
    }
}

// The new value of an attribute that names a font, when its text was converted.
inline void renameFont(const FontBook& book, const XmlAttribute* attribute,
                       std::vector<XmlEdit>& edits) {
    if (attribute != nullptr && book.formOf(attribute->value)) {
        edits.push_back({attribute->begin, attribute->end, escapeXml(book.unicodeFont())});
    }
}

}  // namespace telvaris
