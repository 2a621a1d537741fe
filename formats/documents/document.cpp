#include "formats/documents/document.h"

#include "formats/documents/document_parts.h"

namespace telvaris {
namespace {

constexpr std::string_view kZipSignature("PK\x03\x04", 4);
constexpr std::string_view kCompoundSignature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

}  // namespace

namespace {

// The kind an OpenDocument's mimetype names: text (and its templates), spreadsheet, presentation.
DocumentKind openDocumentKind(std::string_view mimetype) {
    constexpr std::string_view kPrefix = "application/vnd.oasis.opendocument.";
    if (mimetype.substr(0, kPrefix.size()) != kPrefix) {
        return DocumentKind::OtherZip;
    }
    const std::string_view kind = mimetype.substr(kPrefix.size());
    if (kind.substr(0, 4) == "text") {
        return DocumentKind::Odt;
    }
    if (kind.substr(0, 11) == "spreadsheet") {
        return DocumentKind::Ods;
    }
    if (kind.substr(0, 12) == "presentation") {
        return DocumentKind::Odp;
    }
    return DocumentKind::OtherZip;
}

}  // namespace

DocumentKind documentKind(std::string_view bytes) {
    if (bytes.substr(0, 5) == "{\\rtf") {
        return DocumentKind::Rtf;
    }
    const std::string_view xml = bytes.substr(0, 3) == "\xEF\xBB\xBF" ? bytes.substr(3) : bytes;
    if (xml.substr(0, 5) == "<?xml" || xml.substr(0, 16) == "<office:document") {
        const std::string_view head = xml.substr(0, kXmlHead);
        if (head.find("<office:document ") != std::string_view::npos &&
            head.find("office:mimetype=\"application/vnd.oasis.opendocument.") !=
                std::string_view::npos) {
            return DocumentKind::FlatOdf;
        }
        if (head.find("<w:wordDocument") != std::string_view::npos ||
            head.find("progid=\"Word.Document\"") != std::string_view::npos ||
            head.find("progid=\"Excel.Sheet\"") != std::string_view::npos) {
            return DocumentKind::Xml2003;
        }
        return DocumentKind::None;
    }
    if (bytes.substr(0, 8) == kCompoundSignature) {
        return DocumentKind::Compound;
    }
    if (bytes.substr(0, 4) != kZipSignature) {
        return DocumentKind::None;
    }
    if (bytes.size() <= 8) {
        return DocumentKind::OtherZip;  // only the start: a zip, of which kind is not yet known
    }
    try {
        ZipArchive archive(bytes);
        if (archive.find("word/document.xml") != nullptr) {
            return DocumentKind::Docx;
        }
        if (archive.find("xl/workbook.xml") != nullptr) {
            return DocumentKind::Xlsx;
        }
        if (archive.find("ppt/presentation.xml") != nullptr) {
            return DocumentKind::Pptx;
        }
        if (const ZipEntry* mimetype = archive.find("mimetype")) {
            if (mimetype->size < 200) {
                return openDocumentKind(archive.read(*mimetype));
            }
        }
    } catch (const DocumentError&) {
        // A zip that cannot be read, but names a document's main part, is that document, so
        // that its reader says what is wrong with it.
        if (bytes.find("word/document.xml") != std::string_view::npos) {
            return DocumentKind::Docx;
        }
        const std::size_t mimetype = bytes.find("mimetypeapplication/vnd.oasis.opendocument.");
        if (mimetype != std::string_view::npos) {
            return openDocumentKind(bytes.substr(mimetype + 8, 60));
        }
    }
    return DocumentKind::OtherZip;
}

const char* documentKindName(DocumentKind kind) {
    switch (kind) {
        case DocumentKind::Docx:
            return "DOCX";
        case DocumentKind::Odt:
            return "ODT";
        case DocumentKind::Ods:
            return "ODS";
        case DocumentKind::Odp:
            return "ODP";
        case DocumentKind::Xlsx:
            return "XLSX";
        case DocumentKind::Pptx:
            return "PPTX";
        case DocumentKind::Rtf:
            return "RTF";
        case DocumentKind::FlatOdf:
            return "flat OpenDocument";
        case DocumentKind::Xml2003:
            return "Office 2003 XML";
        case DocumentKind::OtherZip:
            return "zip";
        case DocumentKind::Compound:
            return "compound";
        case DocumentKind::None:
            return "text";
    }
    return "";
}

namespace {

// Whether a compound file's directory names the stream: its name in UTF-16LE, and the
// name's length that follows it (64 bytes in, two bytes: the characters and the final 0, times
// two), so that a name that only starts so is no match.
bool namesStream(std::string_view bytes, std::string_view stream) {
    std::string utf16;
    for (const char c : stream) {
        utf16 += c;
        utf16 += '\0';
    }
    const std::size_t length = (stream.size() + 1) * 2;
    for (std::size_t at = bytes.find(utf16); at != std::string_view::npos;
         at = bytes.find(utf16, at + 1)) {
        // Directory entries are 128 bytes, at multiples of 128 after the 512-byte header.
        if (at % 128 == 0 && at + 66 <= bytes.size() &&
            static_cast<unsigned char>(bytes[at + 64]) == length && bytes[at + 65] == '\0') {
            return true;
        }
    }
    return false;
}

}  // namespace

CompoundKind compoundKind(std::string_view bytes) {
    if (namesStream(bytes, "EncryptedPackage")) {
        return CompoundKind::Encrypted;
    }
    if (namesStream(bytes, "WordDocument")) {
        return CompoundKind::Word;
    }
    if (namesStream(bytes, "Workbook") || namesStream(bytes, "Book")) {
        return CompoundKind::Excel;
    }
    if (namesStream(bytes, "PowerPoint Document")) {
        return CompoundKind::PowerPoint;
    }
    return CompoundKind::Other;
}

const char* compoundExtension(CompoundKind kind) {
    switch (kind) {
        case CompoundKind::Word:
            return "doc";
        case CompoundKind::Excel:
            return "xls";
        case CompoundKind::PowerPoint:
            return "ppt";
        case CompoundKind::Encrypted:
        case CompoundKind::Other:
            break;
    }
    return "";
}

namespace {

ConvertedDocument convertAs(std::string_view bytes, FontBook& book, bool write) {
    switch (documentKind(bytes)) {
        case DocumentKind::Docx:
            return convertDocx(bytes, book, write);
        case DocumentKind::Odt:
        case DocumentKind::Ods:
        case DocumentKind::Odp:
            return convertOdt(bytes, book, write);
        case DocumentKind::Rtf:
            return convertRtf(bytes, book, write);
        case DocumentKind::FlatOdf:
            return convertFlatOdf(bytes, book, write);
        case DocumentKind::Xml2003:
            throw DocumentError(
                "a Word or Excel 2003 XML document, which is not converted here: save it as "
                "DOCX or XLSX (or as OpenDocument) first");
        case DocumentKind::Xlsx:
            return convertXlsx(bytes, book, write);
        case DocumentKind::Pptx:
            return convertPptx(bytes, book, write);
        case DocumentKind::Compound:
            throw DocumentError(compoundKind(bytes) == CompoundKind::Encrypted
                                    ? kEncrypted
                                    : "an old Office document (.doc, .xls or .ppt): it is "
                                      "converted through LibreOffice");
        case DocumentKind::OtherZip:
            throw DocumentError("a zip archive that is no office document converted here");
        case DocumentKind::None:
            break;
    }
    throw DocumentError("not an office document");
}

}  // namespace

namespace {

// The conversion with what became of the fonts.
ConvertedDocument told(ConvertedDocument done, const FontBook& book) {
    done.fonts = book.outcomes();
    done.report = book.report();
    done.letters = book.lettersConverted();
    done.warnings = book.warnings();
    return done;
}

}  // namespace

ConvertedDocument convertDocument(std::string_view bytes, const DocumentOptions& options) {
    FontBook book(options);
    return told(convertAs(bytes, book, true), book);
}

ConvertedDocument convertDocument(std::string_view bytes, const DocumentOptions& options,
                                  ByteSink& out) {
    FontBook book(options);
    if (documentKind(bytes) == DocumentKind::Rtf) {
        return told(writeRtf(bytes, book, &out), book);
    }
    ConvertedDocument done = convertAs(bytes, book, true);
    out.write(reinterpret_cast<const std::uint8_t*>(done.bytes.data()), done.bytes.size());
    done.bytes = std::string();
    return told(std::move(done), book);
}

std::vector<FontOutcome> documentFonts(std::string_view bytes, const DocumentOptions& options) {
    FontBook book(options);
    convertAs(bytes, book, false);
    return book.outcomes();
}

}  // namespace telvaris
