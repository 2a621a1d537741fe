#include "formats/documents/document.h"

#include <algorithm>
#include <optional>

#include "formats/documents/document_parts.h"

namespace telvaris {
namespace {

constexpr std::string_view kCompoundSignature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
constexpr std::string_view kOpenDocument = "application/vnd.oasis.opendocument.";

// The kinds of office documents. A zip's kind is told first by its entries, then by its
// mimetype; the order of the rows is the order folder mode's masks come in.
// A row a line, as a table reads.
// clang-format off
constexpr std::array<DocumentFormat, 10> kFormats = {{
    // kind, name, key, recognised by, signs, file names, reader, both ways
    {DocumentKind::Docx, "DOCX", "docx", Recognised::ZipEntry, {"word/document.xml"},
     {"docx", "docm", "dotx", "dotm"}, convertDocx, true, nullptr},
    {DocumentKind::Odt, "ODT", "odt", Recognised::ZipMimetype,
     {"application/vnd.oasis.opendocument.text"}, {"odt", "ott"}, convertOdf, true, nullptr},
    {DocumentKind::Ods, "ODS", "ods", Recognised::ZipMimetype,
     {"application/vnd.oasis.opendocument.spreadsheet"}, {"ods", "ots"}, convertOdf, true, nullptr},
    {DocumentKind::Odp, "ODP", "odp", Recognised::ZipMimetype,
     {"application/vnd.oasis.opendocument.presentation"}, {"odp", "otp"}, convertOdf, true, nullptr},
    {DocumentKind::Xlsx, "XLSX", "xlsx", Recognised::ZipEntry, {"xl/workbook.xml"},
     {"xlsx", "xlsm", "xltx", "xltm"}, convertXlsx, true, nullptr},
    {DocumentKind::Pptx, "PPTX", "pptx", Recognised::ZipEntry, {"ppt/presentation.xml"},
     {"pptx", "pptm", "potx", "potm"}, convertPptx, true, nullptr},
    {DocumentKind::Rtf, "RTF", "rtf", Recognised::Start, {"{\\rtf"},
     {"rtf"}, convertRtf, true, nullptr},
    // An old Word document converted here; an old workbook or presentation through LibreOffice,
    // to XLSX or PPTX, by the program around the readers.
    {DocumentKind::Compound, "DOC", "old-office", Recognised::Start, {kCompoundSignature},
     {"doc", "xls", "ppt"}, convertCompound, true, nullptr},
    {DocumentKind::FlatOdf, "flat OpenDocument", "flat-odf", Recognised::XmlAllOf,
     {"<office:document ", "office:mimetype=\"application/vnd.oasis.opendocument."},
     {"fodt", "fods", "fodp"}, convertFlatOdf, true, nullptr},
    {DocumentKind::Xml2003, "Office 2003 XML", "xml-2003", Recognised::XmlAnyOf,
     {"<w:wordDocument", "progid=\"Word.Document\"", "progid=\"Excel.Sheet\""},
     {}, nullptr, false,
     "a Word or Excel 2003 XML document, which is not converted here: save it as DOCX or XLSX "
     "(or as OpenDocument) first"},
}};
// clang-format on

bool startsWith(std::string_view bytes, std::string_view sign) {
    return bytes.substr(0, sign.size()) == sign;
}

// The signs a row uses.
std::span<const std::string_view> signsOf(const DocumentFormat& format) {
    const auto used = std::find(format.signs.begin(), format.signs.end(), std::string_view());
    return {format.signs.begin(), used};
}

// The kind of a zip, by its entries, else by its mimetype; entry(name) says whether it holds
// that entry, mimetype is its mimetype (or none).
template <class HoldsEntry>
DocumentKind zipKind(HoldsEntry holdsEntry, std::optional<std::string_view> mimetype) {
    for (const DocumentFormat& format : kFormats) {
        if (format.recognised == Recognised::ZipEntry && holdsEntry(format.signs[0])) {
            return format.kind;
        }
    }
    for (const DocumentFormat& format : kFormats) {
        if (format.recognised == Recognised::ZipMimetype && mimetype &&
            startsWith(*mimetype, format.signs[0])) {
            return format.kind;
        }
    }
    return DocumentKind::OtherZip;
}

}  // namespace

std::span<const DocumentFormat> documentFormats() {
    return kFormats;
}

const DocumentFormat* documentFormat(DocumentKind kind) {
    const auto found = std::find_if(kFormats.begin(), kFormats.end(),
                                    [&](const DocumentFormat& f) { return f.kind == kind; });
    return found != kFormats.end() ? &*found : nullptr;
}

DocumentKind documentKind(std::string_view bytes) {
    const std::string_view xml =
        startsWith(bytes, kByteOrderMark) ? bytes.substr(kByteOrderMark.size()) : bytes;
    const bool isXml = std::any_of(kXmlStarts.begin(), kXmlStarts.end(),
                                   [&](std::string_view start) { return startsWith(xml, start); });
    const std::string_view head = xml.substr(0, kXmlHead);
    const auto inHead = [&](std::string_view sign) {
        return head.find(sign) != std::string_view::npos;
    };
    for (const DocumentFormat& format : kFormats) {
        const std::span<const std::string_view> signs = signsOf(format);
        const bool found =
            format.recognised == Recognised::Start
                ? std::any_of(signs.begin(), signs.end(),
                              [&](std::string_view sign) { return startsWith(bytes, sign); })
            : format.recognised == Recognised::XmlAnyOf
                ? isXml && std::any_of(signs.begin(), signs.end(), inHead)
            : format.recognised == Recognised::XmlAllOf
                ? isXml && std::all_of(signs.begin(), signs.end(), inHead)
                : false;
        if (found) {
            return format.kind;
        }
    }
    if (isXml || !startsWith(bytes, kZipSignature)) {
        return DocumentKind::None;
    }
    if (bytes.size() <= 8) {
        return DocumentKind::OtherZip;  // only the start: a zip, of which kind is not yet known
    }
    try {
        ZipArchive archive(bytes);
        std::optional<std::string> mimetype;
        if (const ZipEntry* entry = archive.find("mimetype")) {
            if (entry->size < 200) {
                mimetype = archive.read(*entry);
            }
        }
        return zipKind([&](std::string_view name) { return archive.find(name) != nullptr; },
                       mimetype);
    } catch (const DocumentError&) {
        // A zip that cannot be read, but names a document's main part or an OpenDocument's
        // mimetype, is that document, so that its reader says what is wrong with it.
        const std::size_t at = bytes.find(std::string("mimetype") + std::string(kOpenDocument));
        return zipKind(
            [&](std::string_view name) { return bytes.find(name) != std::string_view::npos; },
            at != std::string_view::npos ? std::optional(bytes.substr(at + 8, 60)) : std::nullopt);
    }
}

const char* documentKindName(DocumentKind kind) {
    if (const DocumentFormat* format = documentFormat(kind)) {
        return format->name;
    }
    return kind == DocumentKind::OtherZip ? "zip" : "text";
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

ConvertedDocument convertCompound(std::string_view bytes, FontBook& book, bool write) {
    switch (compoundKind(bytes)) {
        case CompoundKind::Word:
            return convertDoc(bytes, book, write);
        case CompoundKind::Encrypted:
            throw DocumentError(kEncrypted);
        case CompoundKind::Excel:
        case CompoundKind::PowerPoint:
            throw DocumentError(std::string("an old ") +
                                (compoundKind(bytes) == CompoundKind::Excel
                                     ? "Excel workbook (.xls)"
                                     : "PowerPoint presentation (.ppt)") +
                                ", which is converted through LibreOffice, not here");
        case CompoundKind::Other:
            break;
    }
    throw DocumentError("a compound file that is no Word, Excel or PowerPoint document");
}

namespace {

ConvertedDocument convertAs(std::string_view bytes, FontBook& book, bool write) {
    const DocumentKind kind = documentKind(bytes);
    if (kind == DocumentKind::Compound && compoundKind(bytes) == CompoundKind::Encrypted) {
        throw DocumentError(kEncrypted);
    }
    const DocumentFormat* format = documentFormat(kind);
    if (format == nullptr) {
        throw DocumentError(kind == DocumentKind::OtherZip
                                ? "a zip archive that is no office document converted here"
                                : "not an office document");
    }
    if (format->read == nullptr || (book.legacy() != nullptr && !format->bothWays)) {
        throw DocumentError(format->refusal);
    }
    return format->read(bytes, book, write);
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
