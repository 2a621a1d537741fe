/*
 * Reads a PDF whole into memory, has a separately loaded module convert it, and puts the outcome
 * into words. Bytes from readIfPdf go to convertPdfBytes, which yields a Converted with events and
 * fills the output's sink, or to describePdf, which prints the fonts and writes no PDF. Both reach
 * the module through one internal convertPdf, which loads it on first use and turns a refusal into
 * PdfError; the two callers reword that as ConversionError with the input's name. The loaded
 * module is the only state kept between calls.
 */
#include "cli/pdf_file.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

#include "cli/output_file.h"
#include "formats/json.h"
#include "formats/pdf/pdf_module.h"

namespace telvaris {
namespace {

// The largest PDF read into memory, as for office documents.
constexpr std::uint64_t kPdfLimit = std::uint64_t{512} << 20;

// How the file was written, and what that means for its signatures, in words; "" for a copy.
std::string writtenWords(const ConvertedPdf& pdf) {
    // Content streams whose marked content's ActualText now says the letters.
    const std::string contents =
        pdf.contentStreams == 0   ? ""
        : pdf.contentStreams == 1 ? " and the content stream whose ActualText now reads as Unicode"
                                  : " and the " + grouped(pdf.contentStreams) +
                                        " content streams whose ActualText now reads as Unicode";
    switch (pdf.written) {
        case PdfWritten::Copied:
            return "";
        case PdfWritten::Appended:
            // For a signed file with two changed content streams this reads "signed: the new
            // ToUnicode CMaps and the 2 content streams whose ActualText now reads as Unicode are
            // appended as an incremental update, so the signed revision stays...". With no such
            // streams, contents is empty and the sentence closes up around it.
            return std::string(pdf.signatures ? "signed: " : "") + "the new ToUnicode CMaps" +
                   contents + " are appended as an incremental update" +
                   (pdf.signatures ? ", so the signed revision stays byte for byte (a viewer "
                                     "shows the changes made after signing)"
                                   : "; every earlier byte stays");
        case PdfWritten::Rewritten:
            // The signature warning belongs to this case because the whole file is written anew,
            // whereas an appended update leaves the signed bytes where they were.
            return std::string("written whole by qpdf") +
                   (pdf.contentStreams > 0
                        ? ", its ActualText rewritten in " + grouped(pdf.contentStreams) +
                              " content " + (pdf.contentStreams == 1 ? "stream" : "streams") +
                              ", every other stream as it was"
                        : ", every stream as it was") +
                   (pdf.encrypted ? ", with its encryption" : "") +
                   (pdf.signatures ? "; warning: it was signed, and its signatures no longer "
                                     "match the file"
                                   : "");
    }
    // Reached only by a value that none of the cases names.
    return "";
}

// "AcadNusx: normal, 1,204 letters now read as Unicode; Arial: kept (other text)".
std::string pdfFontReport(const std::vector<PdfFontOutcome>& fonts) {
    std::string out;
    for (const PdfFontOutcome& font : fonts) {
        out += (out.empty() ? "" : "; ") + font.name + ": ";
        // A font with a layout was converted; one without was left alone, and then why is the
        // whole explanation. For a converted font, why is shown only when it adds something, so an
        // empty one and "known" are dropped.
        if (font.layout) {
            out +=
                std::string(formName(font.layout->form)) +
                (font.layout->capitals ? " capitals" : "") +
                (font.why.empty() || font.why == "known" ? "" : " (" + font.why + ")") + ", " +
                grouped(font.letters) + (font.letters == 1 ? " letter" : " letters") +
                " now read as Unicode" + (font.made ? " (a ToUnicode made for it)" : "") +
                (font.marked == 0 ? ""
                                  : ", " + grouped(font.marked) + " of its ActualText " +
                                        (font.marked == 1 ? "string" : "strings") + " rewritten");
        } else {
            out += "kept (" + font.why + ")";
        }
    }
    return out.empty() ? "no fonts" : out;
}

// The PDF module's entry, loaded on first use: beside the program (as built), else where it is
// installed; none, with why, when neither loads.
struct PdfModule {
    // Null means that the load failed, and why then holds the reason for convertPdf's message.
    PdfModuleEntry entry = nullptr;
    std::string why;
};

const PdfModule& pdfModule() {
    // A static local is initialised once, even when several threads arrive together. A failed load
    // is remembered as well: later calls get the same null entry and reason without another try.
    static const PdfModule loaded = [] {
        PdfModule module;
        std::string self(4096, '\0');
        const ssize_t length = readlink("/proc/self/exe", self.data(), self.size());
        // readlink adds no terminator and cuts a long path off silently, so a result that fills
        // all 4096 bytes may be incomplete and is refused like an error.
        if (length <= 0 || static_cast<std::size_t>(length) >= self.size() || self[0] != '/') {
            // Never a name the library path or the current folder would resolve.
            module.why = "the program's own path is unknown";
            return module;
        }
        // Keeps the trailing slash: "/opt/x/bin/prog" gives "/opt/x/bin/", to which both candidate
        // names are simply appended.
        const std::string folder =
            self.substr(0, self.rfind('/', static_cast<std::size_t>(length)) + 1);
        for (const std::string& path : {folder + "telvaris-pdf.so", folder + TELVARIS_PDF_MODULE}) {
            // RTLD_NOW makes an unresolved symbol fail here, where the next path can still be
            // tried, instead of in the middle of a conversion. The handle is never closed, since
            // entry points into the library for the rest of the run.
            if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
                module.entry = reinterpret_cast<PdfModuleEntry>(dlsym(handle, kPdfModuleEntry));
                if (module.entry != nullptr) {
                    return module;
                }
            }
            // Also reached when the library opened but lacks the entry symbol. The second path's
            // reason replaces the first's, so the message tells of the last one tried.
            module.why = dlerror();
        }
        return module;
    }();
    return loaded;
}

// convertPdf through the module; throws PdfError as it does, and ConversionError when the
// module cannot be loaded.
ConvertedPdf convertPdf(const std::string& bytes, const DocumentOptions& options, bool write,
                        const std::string& name) {
    const PdfModule& module = pdfModule();
    if (module.entry == nullptr) {
        throw ConversionError(name + ": PDFs are read by telvaris-pdf.so, which did not load (" +
                              module.why + ")");
    }
    PdfCall call{bytes, &options, write, {}, std::nullopt, {}};
    module.entry(call);
    // The module hands a refusal back as a value in call, and it becomes an exception on this
    // side; result is used only when there is none.
    if (call.refusal) {
        throw PdfError(*call.refusal, call.error);
    }
    // The move is needed: call.result is a member, which a plain return would copy, and it can
    // hold a whole PDF.
    return std::move(call.result);
}

}  // namespace

std::optional<std::string> readIfPdf(ByteInput& in, const std::string& name) {
    // Peeking leaves the input untouched, so whoever reads a file that is not a PDF still gets it
    // from its first byte.
    const auto start = in.peek(8);
    if (!isPdf(std::string_view(reinterpret_cast<const char*>(start.data()), start.size()))) {
        return std::nullopt;
    }
    std::string bytes;
    for (auto block = in.available(); !block.empty(); block = in.available()) {
        // Checked before appending, so bytes never grows past the limit; a file of exactly 512 MiB
        // is still accepted.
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
    // Into an 8-bit form a PDF is copied as it stands where a document would be: between two
    // 8-bit forms, and in a folder's mirror, which takes every file.
    const bool eightBitToEightBit = !options.autoFrom && options.from != Form::Unicode;
    // Must come before the refusal below, which takes the remaining 8-bit targets: a single file
    // whose source form is detected or is Unicode.
    if (options.to != Form::Unicode && (eightBitToEightBit || options.inTree)) {
        Converted done = copyAsItStands(bytes, "PDF", out);
        done.events.push_back({EventKind::PdfCopied, 0, {}});
        return done;
    }
    if (options.to != Form::Unicode) {
        throw ConversionError(source.name +
                              ": a PDF is converted into Unicode only (-t unicode): its legacy "
                              "fonts' text is made to read as Unicode letters");
    }
    DocumentOptions document = options.document;
    // A source form named for the run serves as the document's own only when the document options
    // give none; a form set there wins.
    if (options.formNamed && options.from != Form::Unicode && !document.from) {
        document.from = options.from;
    }
    ConvertedPdf pdf;
    try {
        // Asked to write even in a dry run, where out is null, so that the events and refusals
        // come from the same full conversion as in a real one.
        pdf = convertPdf(bytes, document, true, source.name);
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
    // The module found nothing to change; unicodeText picks which of the two reasons is told. The
    // bytes still go to out below.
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
    // Nothing reaches the sink until every step that can refuse the PDF is past, which is what
    // "nothing was written" above relies on. The output is not committed here; that stays with the
    // caller.
    if (out != nullptr) {
        out->sink().write(reinterpret_cast<const std::uint8_t*>(pdf.bytes.data()),
                          pdf.bytes.size());
    }
    return done;
}

void describePdf(const std::string& file, const std::string& name, const std::string& bytes,
                 bool json) {
    ConvertedPdf pdf;
    try {
        // With write false and default options, only the verdict on each font is used.
        pdf = convertPdf(bytes, {}, false, name);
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
        // Font names come from inside the PDF, so the joined line is escaped before it reaches the
        // terminal; in the JSON form jsonString does the quoting.
        std::printf("%s: PDF: %s\n", name.c_str(),
                    line.empty() ? "no fonts" : shownName(line).c_str());
        return;
    }
    std::string list;
    for (const PdfFontOutcome& font : pdf.fonts) {
        list += std::string(list.empty() ? "" : ", ") + "{\"name\": " + jsonString(font.name) +
                ", \"form\": " + jsonString(font.layout ? formName(font.layout->form) : "kept") +
                ", \"why\": " + jsonString(font.why) + "}";
    }
    // The JSON object carries file, while the text line and the error message carry name.
    std::printf("{\"file\": %s, \"form\": \"document\", \"document\": \"PDF\", \"fonts\": [%s]}\n",
                jsonString(file).c_str(), list.c_str());
}

}  // namespace telvaris
