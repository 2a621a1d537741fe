#include "cli/pdf_file.h"

#include <cstdio>

#include "cli/output_file.h"
#include "formats/json.h"
#include "formats/pdf/pdf.h"

namespace telvaris {
namespace {

// The largest PDF read into memory, as for office documents.
constexpr std::uint64_t kPdfLimit = std::uint64_t{512} << 20;

// How the file was written, and what that means for its signatures, in words; "" for a copy.
std::string writtenWords(const ConvertedPdf& pdf) {
    switch (pdf.written) {
        case PdfWritten::Copied:
            return "";
        case PdfWritten::Appended:
            return pdf.signatures ? "signed: the new ToUnicode CMaps are appended as an "
                                    "incremental update, so the signed revision stays byte for "
                                    "byte (a viewer shows the changes made after signing)"
                                  : "the new ToUnicode CMaps are appended as an incremental "
                                    "update; every earlier byte stays";
        case PdfWritten::Rewritten:
            return std::string("written whole by qpdf, every stream as it was") +
                   (pdf.encrypted ? ", with its encryption" : "") +
                   (pdf.signatures ? "; warning: it was signed, and its signatures no longer "
                                     "match the file"
                                   : "");
    }
    return "";
}

}  // namespace

std::optional<std::string> readIfPdf(ByteInput& in, const std::string& name) {
    const auto start = in.peek(1024);
    if (!isPdf(std::string_view(reinterpret_cast<const char*>(start.data()), start.size()))) {
        return std::nullopt;
    }
    std::string bytes;
    for (auto block = in.available(); !block.empty(); block = in.available()) {
        if (bytes.size() + block.size() > kPdfLimit) {
            throw ConversionError(name + ": a PDF larger than " + std::to_string(kPdfLimit >> 20) +
                                  " MiB, which is more than is converted in memory");
        }
        bytes.append(reinterpret_cast<const char*>(block.data()), block.size());
        in.consume(block.size());
    }
    return bytes;
}

Converted convertPdfBytes(const std::string& bytes, const Input& source, OutputFile* out,
                          const FileOptions& options) {
    if (options.to != Form::Unicode) {
        throw ConversionError(source.name +
                              ": a PDF is converted into Unicode only (-t unicode): its legacy "
                              "fonts' text is made to read as Unicode letters");
    }
    DocumentOptions document = options.document;
    if (options.formNamed && options.from != Form::Unicode && !document.from) {
        document.from = options.from;
    }
    ConvertedPdf pdf;
    try {
        pdf = convertPdf(bytes, document);
    } catch (const PdfError& e) {
        throw ConversionError(source.name + ": " + e.what() + (out ? "; nothing was written" : ""));
    }
    Converted done;
    done.from = Form::Unicode;
    done.size = bytes.size();
    done.document = "PDF";
    if (!pdf.repaired.empty()) {
        done.events.push_back({EventKind::DocumentFonts, 0,
                               "warning: a damaged PDF, read by qpdf's recovery (" + pdf.repaired +
                                   "); check the result"});
    }
    if (pdf.unreadableStreams > 0) {
        done.events.push_back(
            {EventKind::DocumentFonts, 0,
             "warning: " + counted(pdf.unreadableStreams, "content stream") +
                 " could not be decoded; the fonts were judged by the text of the others"});
    }
    if (pdf.written == PdfWritten::Copied) {
        done.copied = true;
        done.events.push_back({EventKind::NothingToConvert, 0,
                               pdf.unicodeText ? "its text is already Unicode"
                                               : "no font draws Georgian at the "
                                                 "codes of a legacy form"});
    }
    done.events.push_back({EventKind::DocumentFonts, pdf.letters, pdfFontReport(pdf.fonts)});
    if (const std::string words = writtenWords(pdf); !words.empty()) {
        done.events.push_back({EventKind::DocumentFonts, 0, words});
    }
    if (out != nullptr) {
        FdSink file(out->fd(), out->name());
        file.write(reinterpret_cast<const std::uint8_t*>(pdf.bytes.data()), pdf.bytes.size());
    }
    return done;
}

void describePdf(const std::string& file, const std::string& name, const std::string& bytes,
                 bool json) {
    ConvertedPdf pdf;
    try {
        pdf = convertPdf(bytes, {}, false);
    } catch (const PdfError& e) {
        throw ConversionError(name + ": " + e.what());
    }
    if (!json) {
        std::string line;
        for (const PdfFontOutcome& font : pdf.fonts) {
            line += (line.empty() ? "" : ", ") + font.name + " " +
                    (font.layout ? std::string(formName(font.layout->form))
                                 : "kept (" + font.why + ")");
        }
        std::printf("%s: PDF: %s\n", name.c_str(), line.empty() ? "no fonts" : line.c_str());
        return;
    }
    std::string list;
    for (const PdfFontOutcome& font : pdf.fonts) {
        list += std::string(list.empty() ? "" : ", ") + "{\"name\": " + jsonString(font.name) +
                ", \"form\": " + jsonString(font.layout ? formName(font.layout->form) : "kept") +
                ", \"why\": " + jsonString(font.why) + "}";
    }
    std::printf("{\"file\": %s, \"form\": \"document\", \"document\": \"PDF\", \"fonts\": [%s]}\n",
                jsonString(file).c_str(), list.c_str());
}

}  // namespace telvaris
