#include "cli/convert_file.h"

#include <sys/stat.h>

#include <optional>

#include "cli/input.h"
#include "cli/output_file.h"
#include "cli/report.h"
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
    NullSink nothing;  // a dry run converts all the same, to find what would fail
    FdSink file(out ? out->fd() : -1, out ? out->name() : "");
    ByteOutput writer(out ? static_cast<ByteSink&>(file) : nothing, out ? out->name() : "");
    Converted done = convertText(in, writer, size, options, sink);
    if (done.report.problems() > 0 && !options.replace) {
        const std::uint64_t kept = done.report.first()->written;
        throw cannotConvert(
            source.name, done, options.to,
            out && out->keepsWhatWasWritten() && kept > 0
                ? out->name() + " got only the " + counted(kept, "byte") + " before it"
                : "nothing was written");
    }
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

}  // namespace telvaris
