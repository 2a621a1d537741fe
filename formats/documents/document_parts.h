// What the document readers share: the readers themselves, as the table of formats names them;
// the text of an XML part converted piece by piece, each character by the font it is shown in,
// a part rewritten through its edits, and the two passes over a zip document's parts.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formats/documents/document.h"
#include "formats/documents/document_fonts.h"
#include "formats/documents/xml_walk.h"
#include "formats/documents/zip_archive.h"

namespace telvaris {

// The readers, one for each format (as DocumentReader): OpenDocument's serves ODT, ODS and ODP.
ConvertedDocument convertDocx(std::string_view bytes, FontBook& book, bool write);
ConvertedDocument convertXlsx(std::string_view bytes, FontBook& book, bool write);
ConvertedDocument convertPptx(std::string_view bytes, FontBook& book, bool write);
ConvertedDocument convertOdf(std::string_view bytes, FontBook& book, bool write);
ConvertedDocument convertFlatOdf(std::string_view bytes, FontBook& book, bool write);
ConvertedDocument convertRtf(std::string_view bytes, FontBook& book, bool write);
// An old Word document (.doc); the compound file's reader sends it on, and refuses the others.
ConvertedDocument convertDoc(std::string_view bytes, FontBook& book, bool write);
ConvertedDocument convertCompound(std::string_view bytes, FontBook& book, bool write);
// RTF's converter writing to out as it reads (when out is given), in place of bytes.
ConvertedDocument writeRtf(std::string_view bytes, FontBook& book, ByteSink* out);

// Why a password-protected document is refused, whatever its format.
inline constexpr const char* kEncrypted =
    "the document is encrypted (password-protected); open it with its password and save it "
    "without one first";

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
        edits.push_back(
            {attribute->begin, attribute->end, escapeXml(book.unicodeFont(attribute->value))});
    }
}

// The parts of a zip document to convert, read in the order their text is met, by name.
using Parts = std::vector<std::pair<std::string, std::string>>;

// The entry's expanded bytes added to parts, when the archive has it.
inline void readPart(ZipArchive& archive, const std::string& name, Parts& parts) {
    if (const ZipEntry* entry = archive.find(name)) {
        parts.emplace_back(name, archive.read(*entry));
    }
}

// Converts a zip document in two passes over its parts: visit(name, part) returns a part's
// edits, which the first pass (made only into Unicode: out of it no font is detected) drops as
// it samples the text; then the fonts are decided; then, when write, the second pass's edits
// make the new parts. Every other entry, and a part with no edit, is copied as it stands.
template <class Visit>
ConvertedDocument convertParts(const ZipArchive& archive, FontBook& book, bool write,
                               const Parts& parts, Visit visit) {
    if (book.legacy() == nullptr) {
        for (const auto& [name, part] : parts) {
            visit(name, part);
        }
    }
    book.decide();
    ConvertedDocument done;
    if (!write) {
        return done;
    }
    // Each part by its name (the first of a name): a search of the parts for every entry was
    // quadratic in a workbook of many sheets.
    std::unordered_map<std::string_view, const std::pair<std::string, std::string>*> byName;
    for (const auto& part : parts) {
        byName.emplace(part.first, &part);
    }
    ZipWriter out(archive);
    for (const ZipEntry& entry : archive.entries()) {
        const auto found = byName.find(entry.name);
        const auto* part = found != byName.end() ? found->second : nullptr;
        std::vector<XmlEdit> edits =
            part != nullptr ? visit(part->first, part->second) : std::vector<XmlEdit>{};
        if (edits.empty()) {
            out.copy(entry);
        } else {
            out.replace(entry, applyEdits(part->second, std::move(edits)));
        }
    }
    done.bytes = out.finish();
    return done;
}

}  // namespace telvaris
