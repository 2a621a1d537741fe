#include "cli/convert_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string_view>

#include "cli/input.h"
#include "cli/output_file.h"
#include "cli/pdf_file.h"
#include "cli/report.h"
#include "formats/documents/document.h"
#include "formats/sql_dump.h"
#include "io/file_handle.h"
#include "io/folders.h"

namespace telvaris {
namespace {

// Refuses an output that is the input FIFO before either is opened: opening the input would
// wait for a writer, and none would come.
void refuseSameFifo(const std::string& input, const std::string& output,
                    const std::string& inputName) {
    struct stat in {};
    struct stat out {};
    if (input != "-" && output != "-" && ::stat(input.c_str(), &in) == 0 && S_ISFIFO(in.st_mode) &&
        ::stat(output.c_str(), &out) == 0) {
        refuseInput(out, in, shownName(output), inputName);
    }
}

// Commits the output of a conversion that succeeded, and says what else became of it.
Converted finish(Converted done, std::optional<OutputFile>& out) {
    if (!out) {
        return done;
    }
    out->commit();
    if (out->otherLinks() > 0) {
        done.events.push_back({EventKind::OtherHardLinks, out->otherLinks(), out->name()});
    }
    if (out->inPlace()) {
        done.events.push_back({EventKind::WrittenInPlace, 0, out->name()});
    }
    for (const std::string& what : out->notKept()) {
        done.events.push_back({EventKind::NotMirrored, 0, what});
    }
    return done;
}

// The largest document read into memory.
constexpr std::uint64_t kDocumentLimit = std::uint64_t{512} << 20;

// An office document converted by its fonts into Unicode, or out of it: an RTF document written
// as it is converted, another kind whole once it is, an old workbook or presentation (or an old
// Word document of a kind not converted here) once LibreOffice has it back (a dry run converts all
// the same, to find what would fail). Between two 8-bit forms it is copied as it stands: its text
// is in its fonts, which no such conversion changes.
Converted convertDocumentBytes(std::string_view bytes, DocumentKind kind, const Input& source,
                               const std::string& output, std::optional<OutputFile>& out,
                               const FileOptions& options) {
    const OldOffice* old = oldOffice(kind, bytes);
    const std::string kindName = old ? old->old : documentKindName(kind);
    if (options.copy) {
        return copyAsItStands(bytes, documentKindName(kind), out ? &*out : nullptr);
    }
    if (!options.autoFrom && options.from != Form::Unicode && options.to != Form::Unicode) {
        Converted done = copyAsItStands(bytes, documentKindName(kind), out ? &*out : nullptr);
        done.events.push_back({EventKind::DocumentCopied, 0, kindName});
        return done;
    }
    if (options.to != Form::Unicode && options.document.legacyFont.empty()) {
        throw ConversionError(source.name + ": --legacy-font NAME is needed: the font the " +
                              kindName +
                              " document's Georgian text is shown in once out of Unicode");
    }
    DocumentOptions document = options.document;
    if (options.to != Form::Unicode) {
        document.to = options.to;
        document.replace = options.replace;
    }
    if (options.formNamed && options.from != Form::Unicode && !document.from) {
        document.from = options.from;
    }
    // An old .xls or .ppt goes through LibreOffice: to XLSX or PPTX, and back when the output is
    // named as the old format; so does an old .doc of a kind the reader here does not convert.
    NullSink nothing;
    OutputSink* file = out ? &out->sink() : nullptr;
    ConvertedDocument converted;
    std::string current;
    std::string through;  // the kind of old .doc that went through LibreOffice, if one did
    const std::string nothingWritten = out ? "; nothing was written" : "";
    try {
        if (!old) {
            try {
                converted = convertDocument(bytes, document,
                                            file ? static_cast<ByteSink&>(*file) : nothing);
            } catch (const DocumentNotConverted& e) {
                old = throughLibreOffice(e, source.name, nothingWritten);
                through = e.kind();
            }
        }
        if (old) {
            current = convertWithLibreOffice(bytes, source.name, *old, false);
            bytes = current;
            converted = convertDocument(bytes, document);
        }
    } catch (const DocumentError& e) {
        throw ConversionError(source.name + ": " + e.what() + nothingWritten);
    }
    Converted done;
    done.from = options.document.from.value_or(Form::Dinamic);
    done.size = bytes.size();
    done.document = documentKindName(documentKind(bytes));
    if (!through.empty()) {
        done.events.push_back({EventKind::ThroughLibreOffice, 0, through});
    }
    done.events.push_back({EventKind::DocumentFonts, converted.letters, converted.report});
    for (const std::string& warning : converted.warnings) {
        done.events.push_back({EventKind::DocumentWarning, 0, warning});
    }
    if (old && namesExtension(output, old->old)) {
        converted.bytes = convertWithLibreOffice(converted.bytes, source.name, *old, true);
    } else if (old) {
        done.events.push_back({EventKind::WrittenAsOoxml, 0, std::string(old->old)});
    }
    if (old && file) {
        file->write(reinterpret_cast<const std::uint8_t*>(converted.bytes.data()),
                    converted.bytes.size());
    }
    return done;
}

// An SQL dump converted into Unicode by column, written as it is read.
Converted convertDump(ByteInput& in, std::uint64_t size, SqlDialect dialect,
                      std::optional<OutputFile>& out, const FileOptions& options,
                      ProgressSink& sink) {
    SqlDumpOptions dump;
    dump.dialect = dialect;
    dump.columns = options.columns;
    if (options.formNamed && options.from != Form::Unicode) {
        dump.from = options.from;  // the form of the columns the detector is unsure of
    }
    NullSink nothing;  // a dry run converts all the same, to report each column
    ByteOutput writer(out ? static_cast<ByteSink&>(out->sink()) : nothing, out ? out->name() : "");
    const ConvertedDump converted = convertSqlDump(in, writer, dump, sink);
    Converted done;
    done.from = Form::Normal;
    done.size = size;
    done.dump = sqlDialectName(dialect);
    done.events.push_back(
        {EventKind::DocumentFonts, converted.letters,
         converted.report.empty() ? "no string values: nothing converted" : converted.report});
    for (const std::string& warning : converted.warnings) {
        done.events.push_back({EventKind::DocumentWarning, 0, warning});
    }
    if (converted.declarations > 0) {
        done.events.push_back(
            {EventKind::CharsetRewritten, converted.declarations,
             (converted.declaredBefore.empty() ? std::string()
                                               : converted.declaredBefore + " -> ") +
                 (dialect == SqlDialect::PostgreSql ? "UTF8" : "utf8mb4")});
    }
    return done;
}

// The largest page read into memory to be converted by its fonts; a larger one is text.
constexpr std::uint64_t kPageLimit = std::uint64_t{16} << 20;
// The largest style sheet a page's fonts are read from.
constexpr std::uint64_t kSheetLimit = std::uint64_t{4} << 20;

// Reads the style sheets a page on disk links to: paths relative to the page alone (no URL,
// nothing from the server's root), and in folder mode only files inside the source tree.
// Each sheet read goes into read, by its path.
SheetReader sheetReader(const std::string& input, const std::string& treeRoot,
                        std::vector<std::string>& read) {
    if (input == "-") {
        return {};
    }
    namespace fs = std::filesystem;
    return [page = fs::path(input), treeRoot,
            &read](const std::string& href) -> std::optional<std::string> {
        std::string path;
        const std::string written = href.substr(0, href.find_first_of("?#"));
        for (std::size_t at = 0; at < written.size(); ++at) {  // %20 and the like
            if (written[at] == '%' && at + 2 < written.size() &&
                std::isxdigit(static_cast<unsigned char>(written[at + 1])) != 0 &&
                std::isxdigit(static_cast<unsigned char>(written[at + 2])) != 0) {
                path += static_cast<char>(std::stoi(written.substr(at + 1, 2), nullptr, 16));
                at += 2;
            } else {
                path += written[at];
            }
        }
        if (path.empty() || path[0] == '/' || path[0] == '\\' ||
            path.find(':') != std::string::npos || path.find('\0') != std::string::npos) {
            return std::nullopt;
        }
        const fs::path file = (page.parent_path() / path).lexically_normal();
        std::error_code error;
        if (!treeRoot.empty()) {
            const fs::path root = fs::weakly_canonical(treeRoot, error);
            const fs::path real = fs::weakly_canonical(file, error);
            if (error || std::mismatch(root.begin(), root.end(), real.begin(), real.end()).first !=
                             root.end()) {
                return std::nullopt;
            }
        }
        const FileHandle sheet(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        struct stat info {};
        if (!sheet || ::fstat(sheet.fd(), &info) != 0 || !S_ISREG(info.st_mode) ||
            static_cast<std::uint64_t>(info.st_size) > kSheetLimit) {
            return std::nullopt;
        }
        std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(sheet.fd(), bytes.data() + got, bytes.size() - got);
            if (n <= 0) {
                return std::nullopt;
            }
            got += static_cast<std::size_t>(n);
        }
        read.push_back(file.string());
        return bytes;
    };
}

// A page into Unicode by the fonts it names; none when it names no font, and is converted as
// text.
std::optional<Converted> convertPageBytes(const std::string& bytes, const std::string& input,
                                          std::optional<OutputFile>& out,
                                          const FileOptions& options) {
    DocumentOptions document = options.document;
    if (options.formNamed && options.from != Form::Unicode && !document.from) {
        document.from = options.from;
    }
    std::vector<std::string> sheets;
    const ConvertedPage page = convertPage(
        bytes, document, sheetReader(input, options.treeRoot, sheets), options.keepCharset);
    if (!page.byFont) {
        return std::nullopt;
    }
    if (options.sheetRead && !page.renames.empty()) {
        for (const std::string& sheet : sheets) {
            options.sheetRead(sheet, page.renames);
        }
    }
    Converted done;
    done.from = document.from.value_or(Form::Normal);
    done.size = bytes.size();
    done.document = "page";
    done.charsets = page.charsets;
    for (const std::uint64_t line : page.headerCalls) {
        done.events.push_back({EventKind::HeaderCharset, 0, "line " + std::to_string(line)});
    }
    if (page.charsets > 0) {
        done.events.push_back(
            {EventKind::CharsetRewritten, page.charsets, page.charsetWas + " -> UTF-8"});
    }
    for (const std::string& sheet : page.sheetsUnread) {
        done.events.push_back({EventKind::DocumentWarning, 0,
                               "the style sheet " + sheet +
                                   " could not be read here: the fonts it names are not known"});
    }
    done.events.push_back({EventKind::DocumentFonts, page.letters, page.report});
    for (const std::string& warning : page.warnings) {
        // Of a site's pages most show none of the fonts --font names: no page is told so.
        if (options.treeRoot.empty() ||
            (!warning.starts_with("--font ") && !warning.starts_with("--unicode-font "))) {
            done.events.push_back({EventKind::DocumentWarning, 0, warning});
        }
    }
    if (out) {
        out->sink().write(reinterpret_cast<const std::uint8_t*>(page.bytes.data()),
                          page.bytes.size());
    }
    return done;
}

// A page out of Unicode, its Georgian letters in spans of the legacy font.
Converted convertPageBack(const std::string& bytes, const Input& source,
                          std::optional<OutputFile>& out, const FileOptions& options) {
    DocumentOptions document = options.document;
    document.to = options.to;
    document.replace = options.replace;
    ConvertedPage page;
    try {
        page = pageOutOfUnicode(bytes, document);
    } catch (const DocumentError& e) {
        throw ConversionError(source.name + ": " + e.what() + (out ? "; nothing was written" : ""));
    }
    Converted done;
    done.from = Form::Unicode;
    done.size = bytes.size();
    done.document = "page";
    done.events.push_back({EventKind::DocumentFonts, page.letters, page.report});
    if (out) {
        out->sink().write(reinterpret_cast<const std::uint8_t*>(page.bytes.data()),
                          page.bytes.size());
    }
    return done;
}

}  // namespace

bool namedAsDump(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.size() - dot != 4) {
        return false;
    }
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return extension == "sql";
}

Converted copyAsItStands(std::string_view bytes, const char* kindName, OutputFile* out) {
    Converted done;
    done.copied = true;
    done.document = kindName;
    done.size = bytes.size();
    if (out != nullptr) {
        out->sink().write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    return done;
}

const OldOffice* oldOffice(DocumentKind kind, std::string_view bytes) {
    if (kind != DocumentKind::Compound) {
        return nullptr;
    }
    // An old Word document has a reader of its own; a workbook or presentation has not.
    const CompoundKind compound = compoundKind(bytes);
    return compound == CompoundKind::Word ? nullptr : oldOfficeFormat(compoundExtension(compound));
}

const OldOffice* throughLibreOffice(const DocumentNotConverted& refused, const std::string& name,
                                    const std::string& after) {
    const OldOffice* word = oldOfficeFormat("doc");
    if (!libreOfficeInstalled()) {
        throw ConversionError(name + ": " + refused.what() + ", or install LibreOffice (Debian: " +
                              "apt install " + word->package + "), which converts it" + after);
    }
    return word;
}

bool WholeInput::document() const {
    if (kind == DocumentKind::Compound) {
        const CompoundKind compound = compoundKind(bytes);
        return compound == CompoundKind::Encrypted || compound == CompoundKind::Word ||
               oldOffice(kind, bytes) != nullptr;
    }
    return kind != DocumentKind::None && kind != DocumentKind::OtherZip;
}

WholeInput readIfDocument(ByteInput& in, const std::string& name, std::uint64_t size) {
    auto start = in.peek(8);
    if (!start.empty() && (start[0] == '<' || start[0] == 0xEF)) {  // XML: a flat document?
        start = in.peek(kXmlHead);
    }
    WholeInput whole;
    whole.kind =
        documentKind(std::string_view(reinterpret_cast<const char*>(start.data()), start.size()));
    if (whole.kind == DocumentKind::None) {
        return whole;
    }
    whole.read = true;
    whole.bytes.reserve(std::min(size, kDocumentLimit));
    for (auto block = in.available(); !block.empty(); block = in.available()) {
        if (whole.bytes.size() + block.size() > kDocumentLimit) {
            throw ConversionError(name + ": a document larger than " +
                                  std::to_string(kDocumentLimit >> 20) +
                                  " MiB, which is more than is converted in memory");
        }
        whole.bytes.append(reinterpret_cast<const char*>(block.data()), block.size());
        in.consume(block.size());
    }
    whole.kind = documentKind(whole.bytes);
    return whole;
}

bool gatherPageFile(const std::string& input, const FileOptions& options, FontBook& book) {
    const Input source = openInput(input, Opening::NoFollow, options.inputName);
    const std::uint64_t size = fileSize(source.fd(), source.name);
    if (size > kPageLimit) {
        return false;
    }
    FdInput in(source.fd(), source.name);
    std::string page;
    for (auto block = in.available(); !block.empty(); block = in.available()) {
        page.append(reinterpret_cast<const char*>(block.data()), block.size());
        in.consume(block.size());
    }
    std::vector<std::string> sheets;
    return gatherPageFonts(page, book, sheetReader(input, options.treeRoot, sheets));
}

Converted convertFile(const std::string& input, const std::string& output,
                      const FileOptions& options, ProgressSink& sink) {
    const bool inTree = options.inTree && options.folders.source >= 0;
    if (!options.dryRun && !inTree) {
        refuseSameFifo(input, output, inputName(input, options.inputName));
    }
    Input source = inTree ? openInputAt(options.folders.source, lastName(input), options.inputName)
                          : openInput(input, options.noFollow ? Opening::NoFollow : Opening::Follow,
                                      options.inputName);
    const std::uint64_t size = fileSize(source.fd(), source.name);
    // The output is opened before the input is read, which may wait on a pipe: what is written
    // is then refused, or a temporary file made, before any wait.
    std::optional<OutputFile> out;
    const InPlace inPlace = options.wholeOnly ? InPlace::Refused : InPlace::Allowed;
    if (!options.dryRun && inTree) {
        // The mode and time of the file opened, not of what stood at its name when the tree
        // was read: another file may have been put there since.
        out.emplace(MirrorPlace{options.folders.mirror, lastName(output), source.info.st_mode,
                                source.info.st_mtim},
                    output, source.info, source.name);
    } else if (!options.dryRun) {
        out.emplace(output, source.info, source.name, inPlace);
    } else {
        checkOutput(output, source.info, source.name, options.inTree, inPlace,
                    options.folders.opened);
    }

    FdInput in(source.fd(), source.name);
    // A form to itself copies the bytes as they stand, whatever they are. Unicode to Unicode
    // checks text instead, and Dinamic misread into UTF-8 is mended: a PDF is taken as a PDF
    // there, as a document is, never as text.
    const bool copying =
        options.copy || (!options.autoFrom && options.from == options.to &&
                         options.from != Form::Unicode && options.encoding == Encoding::Utf8);
    if (const auto pdf = copying ? std::nullopt : readIfPdf(in, source.name)) {
        return finish(convertPdfBytes(*pdf, source, out ? &*out : nullptr, options), out);
    }
    // A copy (folder mode's, of a file no mask names) streams its bytes, whatever they are: a
    // document is not read whole, so none is too large and none is held in memory.
    const WholeInput whole = options.copy ? WholeInput{} : readIfDocument(in, source.name, size);
    if (whole.document()) {
        return finish(convertDocumentBytes(whole.bytes, whole.kind, source, output, out, options),
                      out);
    }
    // An SQL dump, known by its first lines, converts into Unicode by column, and only there:
    // as text, its SQL would be converted with its values. Unicode to Unicode checks it as text.
    const bool checking =
        !options.autoFrom && options.from == Form::Unicode && options.to == Form::Unicode;
    if (!whole.read && !copying && !checking) {
        const auto head = in.peek(kDumpHead);
        const std::string_view start(reinterpret_cast<const char*>(head.data()), head.size());
        if (const auto dialect = sqlDumpDialect(start, namedAsDump(source.name))) {
            if (options.to != Form::Unicode) {
                throw ConversionError(source.name + ": an SQL dump (" + sqlDialectName(*dialect) +
                                      ") is converted into Unicode only, by column (-t "
                                      "unicode); nothing was written");
            }
            return finish(convertDump(in, size, *dialect, out, options, sink), out);
        }
    }
    // A page into Unicode goes by the fonts it names, read whole; out of Unicode, with
    // --legacy-font, its Georgian letters go into spans of that font.
    std::string page;
    const bool aPage =
        !whole.read && !copying && input != "-" && namesPage(input) && size <= kPageLimit;
    const bool byFonts =
        aPage && options.to == Form::Unicode && (options.autoFrom || options.from != Form::Unicode);
    const bool back = aPage && options.to != Form::Unicode && !options.autoFrom &&
                      options.from == Form::Unicode && !options.document.legacyFont.empty();
    if (byFonts || back) {
        for (auto block = in.available(); !block.empty(); block = in.available()) {
            page.append(reinterpret_cast<const char*>(block.data()), block.size());
            in.consume(block.size());
        }
    }
    if (back) {
        return finish(convertPageBack(page, source, out, options), out);
    }
    if (byFonts) {
        if (auto done = convertPageBytes(page, input, out, options)) {
            return finish(std::move(*done), out);
        }
    }
    // A zip or compound file that is no document was read whole, and a page that names no
    // font: their bytes are converted as text from memory.
    MemorySource memory(whole.read ? std::string_view(whole.bytes) : std::string_view(page));
    ByteInput fromMemory(memory, source.name);
    ByteInput& text = whole.read || byFonts ? fromMemory : static_cast<ByteInput&>(in);
    NullSink nothing;  // a dry run converts all the same, to find what would fail
    ByteOutput writer(out ? static_cast<ByteSink&>(out->sink()) : nothing, out ? out->name() : "");
    Converted done = convertText(text, writer, size, options, sink);
    if (done.report.problems() > 0 && !options.replace) {
        const std::uint64_t kept = done.report.first()->written;
        throw cannotConvert(
            source.name, done, options.to,
            out && out->keepsWhatWasWritten() && kept > 0
                ? out->name() + " got only the " + counted(kept, "byte") + " before it"
                : "nothing was written");
    }
    return finish(std::move(done), out);
}

}  // namespace telvaris
