// Office documents converted by font: DOCX (and DOCM), the OpenDocument text, spreadsheet and
// presentation (ODT, ODS, ODP, zipped or flat), XLSX, PPTX and RTF, recognised by their content.
// One table, documentFormats(), says for each kind how it is recognised, which reader converts
// it and whether it goes both ways; recognition, the names in messages, the files folder mode
// takes and the kinds the browser module names all come from it. The whole document is in
// memory; each part is rewritten only where text in a legacy font, or such a font's name, stands.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_stream.h"
#include "core/utf8.h"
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
// How a zip starts: a zip's kind is told by its entries.
inline constexpr std::string_view kZipSignature("PK\x03\x04", 4);
// How an XML file starts (after a UTF-8 byte-order mark, if any): its head is then looked at.
inline constexpr std::array<std::string_view, 2> kXmlStarts = {"<?xml", "<office:document"};
inline const std::string_view kByteOrderMark(reinterpret_cast<const char*>(kUtf8ByteOrderMark),
                                             sizeof kUtf8ByteOrderMark);
// "DOCX", "ODT", "RTF"; "zip" and "text" for what is no document.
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

// How a kind of document is told from its bytes by its signs.
enum class Recognised {
    Start,        // the bytes start with a sign
    XmlAnyOf,     // an XML file whose head (its first kXmlHead bytes) holds one of the signs
    XmlAllOf,     // an XML file whose head holds every sign
    ZipEntry,     // a zip holding an entry the sign names (or, broken, naming it)
    ZipMimetype,  // a zip whose mimetype entry starts with the sign
};

// A reader: the document's text gathered by font, the fonts decided, and (when write) the
// document converted; without write, bytes stays empty.
using DocumentReader = ConvertedDocument (*)(std::string_view bytes, FontBook& book, bool write);

// One kind of office document, as every part of the program knows it.
struct DocumentFormat {
    DocumentKind kind;
    const char* name;  // "DOCX": in messages
    const char* key;   // "docx": the kind as the browser module names it
    Recognised recognised;
    std::array<std::string_view, 3> signs;  // what it is recognised by; unused ones empty
    // The names files of the kind are saved under, the usual first: "docx", "docm", "dotx".
    // Folder mode takes them; a converted document keeps its own, or gets the usual one.
    std::array<const char*, 4> extensions;
    DocumentReader read;  // null: not converted here, for refusal
    bool bothWays;        // converted out of Unicode too, into a legacy font
    const char* refusal;  // why it is not converted (out of Unicode, when it goes one way)
};

// Every kind of office document, in the order they are recognised.
std::span<const DocumentFormat> documentFormats();
// The row of a kind, or null for None and OtherZip.
const DocumentFormat* documentFormat(DocumentKind kind);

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

}  // namespace telvaris
