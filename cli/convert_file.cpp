#include "cli/convert_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "cli/input.h"
#include "cli/output_file.h"
#include "cli/report.h"
#include "formats/document.h"
#include "io/file_handle.h"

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
    return done;
}

// The largest document read into memory.
constexpr std::uint64_t kDocumentLimit = std::uint64_t{512} << 20;

// Reads the rest of the input into memory.
std::string readAll(ByteInput& in, const std::string& name) {
    std::string bytes;
    for (auto block = in.available(); !block.empty(); block = in.available()) {
        if (bytes.size() + block.size() > kDocumentLimit) {
            throw ConversionError(name + ": a document larger than " +
                                  std::to_string(kDocumentLimit >> 20) +
                                  " MiB, which is more than is converted in memory");
        }
        bytes.append(reinterpret_cast<const char*>(block.data()), block.size());
        in.consume(block.size());
    }
    return bytes;
}

// Reads what an in-memory input holds.
class StringSource final : public ByteSource {
public:
    explicit StringSource(std::string_view bytes) : bytes_(bytes) {}
    std::size_t read(std::uint8_t* into, std::size_t most) override {
        const std::size_t n = std::min(most, bytes_.size());
        std::copy_n(bytes_.data(), n, into);
        bytes_.remove_prefix(n);
        return n;
    }

private:
    std::string_view bytes_;
};

// An office document converted by its fonts into Unicode, written whole.
Converted convertDocumentBytes(std::string_view bytes, DocumentKind kind, const Input& source,
                               std::optional<OutputFile>& out, const FileOptions& options) {
    if (options.to != Form::Unicode) {
        throw ConversionError(source.name + ": a " + documentKindName(kind) +
                              " document is converted into Unicode only (convert -t unicode)");
    }
    DocumentOptions document = options.document;
    if (options.formNamed && options.from != Form::Unicode && !document.from) {
        document.from = options.from;
    }
    ConvertedDocument converted;
    try {
        converted = convertDocument(bytes, document);
    } catch (const DocumentError& e) {
        throw ConversionError(source.name + ": " + e.what() + (out ? "; nothing was written" : ""));
    }
    Converted done;
    done.from = options.document.from.value_or(Form::Dinamic);
    done.size = bytes.size();
    done.document = documentKindName(kind);
    done.events.push_back({EventKind::DocumentFonts, converted.letters, converted.report});
    if (out) {
        FdSink file(out->fd(), out->name());
        file.write(reinterpret_cast<const std::uint8_t*>(converted.bytes.data()),
                   converted.bytes.size());
    }
    return done;
}

}  // namespace

Converted convertFile(const std::string& input, const std::string& output,
                      const FileOptions& options, ProgressSink& sink) {
    if (!options.dryRun) {
        refuseSameFifo(input, output, inputName(input, options.inputName));
    }
    Input source =
        openInput(input, options.noFollow ? Opening::NoFollow : Opening::Follow, options.inputName);
    const std::uint64_t size = fileSize(source.fd(), source.name);
    // The output is opened before the input is read, which may wait on a pipe: what is written
    // is then refused, or a temporary file made, before any wait.
    std::optional<OutputFile> out;
    if (!options.dryRun) {
        out.emplace(output, source.info, source.name);
    }

    FdInput in(source.fd(), source.name);
    const auto start = in.peek(8);
    const DocumentKind kind =
        documentKind(std::string_view(reinterpret_cast<const char*>(start.data()), start.size()));
    std::string whole;  // a document, or a zip that is none, read whole
    if (kind != DocumentKind::None) {
        whole = readAll(in, source.name);
        const DocumentKind full = documentKind(whole);
        if (full != DocumentKind::OtherZip) {
            return finish(convertDocumentBytes(whole, full, source, out, options), out);
        }
    }
    StringSource memory(whole);
    ByteInput fromMemory(memory, source.name);
    ByteInput& text = kind == DocumentKind::None ? static_cast<ByteInput&>(in) : fromMemory;
    NullSink nothing;  // a dry run converts all the same, to find what would fail
    FdSink file(out ? out->fd() : -1, out ? out->name() : "");
    ByteOutput writer(out ? static_cast<ByteSink&>(file) : nothing, out ? out->name() : "");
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
