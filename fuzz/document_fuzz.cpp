// The document readers on any bytes: RTF as it comes, and the same bytes as the body of a DOCX,
// the content of an ODT and of a flat ODT, the shared strings and comments of an XLSX and a
// PPTX slide. Nothing may crash; a
// document that converts into Unicode is converted again with nothing left to convert (every
// converted font now names the Unicode font); one converted out of Unicode still reads. Input:
// one byte choosing the format and the direction, then the document or part. Each is converted
// in memory and as it is written (RTF as it is read), which must give the same bytes, and a
// refused document must have nothing written.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "formats/documents/document.h"
#include "tests/support/zip_maker.h"

namespace {

using namespace telvaris;

std::string documentOf(std::uint8_t format, const std::string& body) {
    switch (format % 6) {
        case 0:
            return "{\\rtf1{\\fonttbl{\\f0 Geo_Times;}{\\f1\\fcharset2 Old;}}" + body;
        case 1:
            return testing::zipOf(
                {{"word/document.xml",
                  "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/"
                  "2006/main\"><w:body>" +
                      body + "</w:body></w:document>"}});
        case 3:
            return testing::zipOf(
                {{"xl/workbook.xml", "<workbook/>"},
                 {"xl/styles.xml",
                  "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
                  "main\"><fonts><font><name val=\"Geo_Times\"/></font></fonts><cellXfs><xf "
                  "fontId=\"0\"/></cellXfs></styleSheet>"},
                 {"xl/worksheets/sheet1.xml",
                  "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
                  "main\"><sheetData><row><c s=\"0\" t=\"s\"><v>0</v></c></row></sheetData>"
                  "</worksheet>"},
                 {"xl/sharedStrings.xml",
                  "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
                      body + "</sst>"},
                 {"xl/comments1.xml",
                  "<comments xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
                  "main\"><commentList><comment><text>" +
                      body + "</text></comment></commentList></comments>"}});
        case 5:
            return "<?xml version=\"1.0\"?><office:document "
                   "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                   "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                   "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
                   "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
                   "office:mimetype=\"application/vnd.oasis.opendocument.text\">" +
                   body + "</office:document>";
        case 4:
            return testing::zipOf(
                {{"ppt/presentation.xml", "<presentation/>"},
                 {"ppt/slides/slide1.xml",
                  "<sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">" + body +
                      "</sld>"}});
        default:
            return testing::zipOf(
                {{"mimetype", "application/vnd.oasis.opendocument.text"},
                 {"content.xml",
                  "<office:document-content "
                  "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                  "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                  "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
                  "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\">" +
                      body + "</office:document-content>"}});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::string document =
        documentOf(data[0], std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    DocumentOptions options;
    options.fonts["Old"] = FontRule{Form::Normal};
    if (data[0] / 5 % 2 == 1) {
        options.to = data[0] / 10 % 2 == 1 ? Form::Normal : Form::Dinamic;
        options.legacyFont = "Geo_Times";
        options.replace = true;
    }
    ConvertedDocument once;
    try {
        once = convertDocument(document, options);
    } catch (const DocumentError&) {
        // Refused as it is written too, with nothing written.
        std::string refusedBytes;
        StringSink refused(refusedBytes);
        try {
            convertDocument(document, options, refused);
        } catch (const DocumentError&) {
        }
        if (!refusedBytes.empty()) {
            std::abort();
        }
        return 0;
    }
    std::string writtenBytes;  // the same document written as it is converted: the same bytes
    StringSink written(writtenBytes);
    convertDocument(document, options, written);
    if (writtenBytes != once.bytes) {
        std::abort();
    }
    if (options.to) {
        convertDocument(once.bytes, {});  // throws, and so fails, when it no longer reads
        return 0;
    }
    const ConvertedDocument twice = convertDocument(once.bytes, options);
    if (twice.letters != 0) {
        std::abort();
    }
    return 0;
}
