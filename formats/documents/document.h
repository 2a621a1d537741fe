// Office documents converted by font: DOCX (and DOCM), the OpenDocument text, spreadsheet and
// presentation (ODT, ODS, ODP: one reader, as they share their styles and text), XLSX, PPTX and
// RTF, recognised by their content. The whole document is in memory; each part is rewritten only
// where text in a legacy font, or such a font's name, stands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_stream.h"
#include "formats/documents/document_fonts.h"
#include "formats/documents/zip_archive.h"

namespace telvaris {

enum class DocumentKind {
    None,      // not an office document: text
    Docx,      // a zip holding word/document.xml
    Odt,       // a zip whose mimetype is an OpenDocument text
    Ods,       // an OpenDocument spreadsheet
    Odp,       // an OpenDocument presentation
    Xlsx,      // a zip holding xl/workbook.xml
    Pptx,      // a zip holding ppt/presentation.xml
    Rtf,       // starts with {\rtf
    FlatOdf,   // an OpenDocument as one XML file (.fodt, .fods, .fodp): <office:document
    Xml2003,   // a Word or Excel 2003 XML document (<?mso-application progid="Word.Document"?>)
    OtherZip,  // a zip of another kind: neither text nor a document converted here
    Compound,  // an OLE compound file: an old .doc, or a password-protected DOCX
};

// What kind the bytes are, from their start (8 bytes are enough, but for zips, whose entries
// are looked at when the whole file is given, and XML, whose first kXmlHead bytes are).
DocumentKind documentKind(std::string_view bytes);
inline constexpr std::size_t kXmlHead = 16384;
// "DOCX", "ODT", "RTF".
const char* documentKindName(DocumentKind kind);

// What an OLE compound file holds, by the streams its directory names.
enum class CompoundKind {
    Word,        // an old Word document (.doc): its WordDocument stream
    Excel,       // an old Excel workbook (.xls): Workbook, or Book before Excel 97
    PowerPoint,  // an old PowerPoint presentation (.ppt): PowerPoint Document
    Encrypted,   // a password-protected DOCX, XLSX or PPTX: EncryptedPackage
    Other,       // none of these
};
CompoundKind compoundKind(std::string_view bytes);
// The file name extension of the old format a compound file of this kind is: "doc", "xls",
// "ppt", or "" for an encrypted package or another file.
const char* compoundExtension(CompoundKind kind);

struct ConvertedDocument {
    std::string bytes;
    std::vector<FontOutcome> fonts;     // in the order first met
    std::string report;                 // the fonts in words, FontBook::report
    std::uint64_t letters = 0;          // letters converted in all
    std::vector<std::string> warnings;  // about fonts the user may want to name, in words
};

// Converts a whole document into Unicode by its fonts. Throws DocumentError when it is malformed,
// encrypted, too large, or of a kind not converted here.
ConvertedDocument convertDocument(std::string_view bytes, const DocumentOptions& options);
// The same, written to out, and bytes left empty: an RTF document as it is converted, so that
// memory holds the document but not its converted copy as well; another kind whole once it is
// converted. Nothing is written when DocumentError is thrown.
ConvertedDocument convertDocument(std::string_view bytes, const DocumentOptions& options,
                                  ByteSink& out);

// The fonts of a document and what would become of each, without converting.
std::vector<FontOutcome> documentFonts(std::string_view bytes, const DocumentOptions& options = {});

// Each kind's converter: the text gathered by font, the fonts decided, and (when write) the
// document converted; without write, bytes stays empty.
ConvertedDocument convertDocx(std::string_view bytes, FontBook& book, bool write);
ConvertedDocument convertOdt(std::string_view bytes, FontBook& book, bool write);
ConvertedDocument convertRtf(std::string_view bytes, FontBook& book, bool write);
ConvertedDocument convertFlatOdf(std::string_view bytes, FontBook& book, bool write);
ConvertedDocument convertXlsx(std::string_view bytes, FontBook& book, bool write);
ConvertedDocument convertPptx(std::string_view bytes, FontBook& book, bool write);
// RTF's converter writing to out as it reads (when out is given), in place of bytes.
ConvertedDocument writeRtf(std::string_view bytes, FontBook& book, ByteSink* out);

}  // namespace telvaris
