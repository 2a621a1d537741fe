#include "cli/convert_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "cli/output_file.h"
#include "core/charset_declaration.h"
#include "core/convert.h"
#include "core/file_handle.h"

namespace telvaris {
namespace {

// Detection reads the start of a file, at most this much.
constexpr std::size_t kSniffLimit = kStreamBuffer;

std::string formTitle(Form form) {
    std::string name = formName(form);
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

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

// The form to convert from: as named, or as detected.
Form formOf(ByteInput& in, const ConvertOptions& options, const std::string& inputName,
            bool& copy) {
    if (!options.autoFrom) {
        return options.from;
    }
    const Detection found = sniff(in);
    switch (found.verdict) {
        case Verdict::Unicode:
            return Form::Unicode;
        case Verdict::Dinamic:
            return Form::Dinamic;
        case Verdict::Normal:
            return Form::Normal;
        case Verdict::Other:
            if (options.copyOther) {
                copy = true;
                return options.to;
            }
            [[fallthrough]];
        case Verdict::Unsure:
            break;
    }
    throw ConversionError(inputName +
                          ": cannot tell which form it is in: " + verdictName(found.verdict) +
                          " (" + found.evidence + "); name it with --from");
}

// A web page going into Unicode, or out of it, says so in its <meta> charset: the declaration
// near its start is rewritten in the input before the pass converts it. Returns what changed.
std::string rewriteDeclaration(ByteInput& in, Form from, Form to) {
    if ((from == Form::Unicode) == (to == Form::Unicode)) {
        return {};
    }
    const auto start = in.peek(kCharsetDeclarationReach);
    const auto found = findCharsetDeclaration(start);
    const std::string wanted = to == Form::Unicode ? "UTF-8" : "windows-1252";
    if (!found || isUtf8Name(found->name) == (to == Form::Unicode)) {
        return {};
    }
    in.replace(found->offset, found->name.size(),
               {reinterpret_cast<const std::uint8_t*>(wanted.data()), wanted.size()});
    return found->name + " -> " + wanted;
}

}  // namespace

Detection sniff(ByteInput& in) {
    FormDetector detector;
    std::size_t seen = 0;
    for (std::size_t want = 4096;; want *= 2) {
        const auto bytes = in.peek(want);
        detector.add(bytes.data() + seen, bytes.size() - seen);
        seen = bytes.size();
        if (detector.settled() || bytes.size() < want || want >= kSniffLimit) {
            return detector.detect();
        }
    }
}

std::string describe(const Problem& p, Form to) {
    char text[200];
    if (p.invalid) {
        std::snprintf(text, sizeof text,
                      "byte offset %" PRIu64 " (line %" PRIu64 ", column %" PRIu64
                      "): invalid UTF-8",
                      p.offset, p.line, p.column);
    } else {
        std::snprintf(
            text, sizeof text,
            "line %" PRIu64 ", column %" PRIu64 ": U+%04" PRIX32 " has no byte in %s text", p.line,
            p.column, static_cast<std::uint32_t>(p.codePoint), formTitle(to).c_str());
    }
    return text;
}

Converted convertFile(const std::string& input, const std::string& output,
                      const ConvertOptions& options, ProgressSink& sink) {
    const bool fromStdin = input == "-";
    const std::string inputName = fromStdin                    ? "standard input"
                                  : !options.inputName.empty() ? shownName(options.inputName)
                                                               : shownName(input);
    refuseSameFifo(input, output, inputName);
    FileHandle inputFile;
    if (!fromStdin) {
        // In a tree, what was a regular file when the tree was read must still be one: a link
        // put in its place is not followed, and a FIFO is not waited on.
        const int flags = O_RDONLY | O_CLOEXEC | (options.noFollow ? O_NOFOLLOW | O_NONBLOCK : 0);
        inputFile = FileHandle(::open(input.c_str(), flags));
        if (!inputFile) {
            throw IoError(ioMessage("Cannot open", inputName, errno));
        }
        struct stat info {};
        if (options.noFollow && (::fstat(inputFile.fd(), &info) != 0 || !S_ISREG(info.st_mode) ||
                                 ::fcntl(inputFile.fd(), F_SETFL, O_RDONLY) != 0)) {
            throw IoError(inputName + " is no longer a regular file");
        }
    }
    const int inputFd = fromStdin ? 0 : inputFile.fd();
    struct stat inputInfo {};
    if (::fstat(inputFd, &inputInfo) != 0) {
        throw IoError(ioMessage("Cannot read", inputName, errno));
    }
    if (S_ISDIR(inputInfo.st_mode)) {
        throw IoError(ioMessage("Cannot read", inputName, EISDIR));
    }
    Converted done;
    done.size = fileSize(inputFd, inputName);

    ByteInput in(inputFd, inputName);
    done.from = formOf(in, options, inputName, done.copied);
    if (!options.keepCharset && !done.copied) {
        done.charsetChange = rewriteDeclaration(in, done.from, options.to);
    }
    OutputFile out(output, inputInfo, inputName);
    {
        ByteOutput writer(out.fd(), out.name());
        done.report = ConvertPass(done.from, options.to, in, writer, done.size, sink);
    }
    if (done.report.problems() > 0 && !options.replace) {
        const std::uint64_t n = done.report.problems();
        throw ConversionError(inputName + ": " + describe(*done.report.first, options.to) + "; " +
                              std::to_string(n) + " character" + (n == 1 ? "" : "s") +
                              " in all cannot be converted, so nothing was written"
                              " (--replace writes ? for each)");
    }
    out.commit();
    done.remark = out.remark();
    return done;
}

}  // namespace telvaris
