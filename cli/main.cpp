// telvaris-convert: converts Georgian text between the Normal (Latin-letter) form, the Dinamic
// (Geo_Times) layout and Unicode, file to file or in a pipeline.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/output_file.h"
#include "core/byte_stream.h"
#include "core/convert.h"
#include "core/detect.h"
#include "core/file_handle.h"
#include "core/progress.h"
#include "core/unicode.h"

namespace {

using namespace telvaris;

constexpr int kFailed = 1;
constexpr int kUsage = 2;

// A bar on standard error, redrawn in place whenever the shown percentage changes.
class ProgressBar final : public ProgressSink {
public:
    explicit ProgressBar(std::string label) : label_(std::move(label)) {}
    ~ProgressBar() {
        if (drawn_) {
            std::fputc('\n', stderr);
        }
    }
    void report(std::int64_t percent) override {
        if (!shown_.update(percent) && drawn_) {
            return;
        }
        constexpr int kWidth = 40;
        const int filled = shown_.value() * kWidth / 100;
        std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", label_.c_str(), filled,
                     "########################################", kWidth - filled, "",
                     shown_.value());
        std::fflush(stderr);
        drawn_ = true;
    }

private:
    std::string label_;   // the direction, shown before the bar
    ShownPercent shown_;  // the percentage on show
    bool drawn_ = false;  // whether the bar stands on the terminal
};

// What a conversion could not do exactly, as a failure or as warnings on standard error.
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Options {
    bool autoFrom = false;  // --from auto: the input's form is detected
    Form from = Form::Normal;
    Form to = Form::Dinamic;
    std::string fromName;  // as given to convert
    std::string toName;
    std::string input = "-";
    std::string output = "-";
    bool quiet = false;
    bool replace = false;
    std::vector<std::string> files;  // for detect
};

// Detection reads the start of a file, at most this much.
constexpr std::size_t kSniffLimit = kStreamBuffer;

// Reads the input's first bytes, 4 KiB more at a time, until the detector is sure or the
// input ends; the bytes stay in the input for whatever reads it next.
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

// telvaris-convert detect: one line a file. Exit 0 when every file was read.
int detectFiles(const std::vector<std::string>& files) {
    int status = 0;
    for (const std::string& file : files) {
        const bool fromStdin = file == "-";
        const std::string name = fromStdin ? "standard input" : shownName(file);
        try {
            FileHandle handle;
            if (!fromStdin) {
                handle = FileHandle(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
                struct stat info {};
                if (!handle || ::fstat(handle.fd(), &info) != 0) {
                    throw IoError(ioMessage("Cannot open", name, errno));
                }
                if (S_ISDIR(info.st_mode)) {
                    throw IoError(ioMessage("Cannot read", name, EISDIR));
                }
                ::fcntl(handle.fd(), F_SETFL, ::fcntl(handle.fd(), F_GETFL) & ~O_NONBLOCK);
            }
            ByteInput in(fromStdin ? 0 : handle.fd(), name, kSniffLimit);
            const Detection found = sniff(in);
            std::printf("%s: %s (%s)\n", name.c_str(), verdictName(found.verdict),
                        found.evidence.c_str());
        } catch (const std::exception& e) {
            std::fflush(stdout);
            std::fprintf(stderr, "telvaris-convert: %s\n", e.what());
            status = kFailed;
        }
    }
    return status;
}

// The form --from auto finds, or a ConversionError with the verdict when it is not one of the
// three.
Form detectedForm(ByteInput& in, const std::string& inputName) {
    const Detection found = sniff(in);
    switch (found.verdict) {
        case Verdict::Unicode:
            return Form::Unicode;
        case Verdict::Dinamic:
            return Form::Dinamic;
        case Verdict::Normal:
            return Form::Normal;
        default:
            throw ConversionError(
                inputName + ": cannot tell which form it is in: " + verdictName(found.verdict) +
                " (" + found.evidence + "); name it with --from");
    }
}

std::string where(const Problem& p) {
    char text[160];
    if (p.invalid) {
        std::snprintf(text, sizeof text,
                      "byte offset %" PRIu64 " (line %" PRIu64 ", column %" PRIu64
                      "): invalid UTF-8",
                      p.offset, p.line, p.column);
    } else {
        std::snprintf(text, sizeof text, "line %" PRIu64 ", column %" PRIu64 ": U+%04" PRIX32,
                      p.line, p.column, static_cast<std::uint32_t>(p.codePoint));
    }
    return text;
}

std::string formTitle(Form form) {
    std::string name = formName(form);
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

void note(const std::string& inputName, const std::string& what) {
    std::fprintf(stderr, "telvaris-convert: %s: %s\n", inputName.c_str(), what.c_str());
}

// Throws ConversionError when characters could not be converted and --replace was not given;
// otherwise says on standard error what was replaced, skipped or will not come back.
void judge(const UnicodeReport& report, const Options& options, const std::string& inputName) {
    if (report.problems() > 0) {
        const Problem& first = *report.first;
        std::string what = where(first);
        if (!first.invalid) {
            what += " has no byte in " + formTitle(options.to) + " text";
        }
        const std::string count =
            std::to_string(report.problems()) + " character" + (report.problems() == 1 ? "" : "s");
        if (!options.replace) {
            throw ConversionError(inputName + ": " + what + "; " + count +
                                  " in all cannot be converted, so nothing was written"
                                  " (--replace writes ? for each)");
        }
        note(inputName, "warning: " + count + " written as ?; the first at " + what);
    }
    if (report.byteOrderMark) {
        note(inputName, "skipped the byte-order mark at its start");
    }
    if (report.mtavruli > 0) {
        note(inputName, std::to_string(report.mtavruli) +
                            " Mtavruli capitals written as their Mkhedruli letters");
    }
    if (report.ambiguous > 0) {
        note(inputName, "warning: " + std::to_string(report.ambiguous) +
                            " letters will not come back the same if converted back (Latin "
                            "letters outside markup, Georgian letters inside it)");
    }
}

// Refuses an output that is the input FIFO before either is opened: opening the input would
// wait for a writer, and none would come.
void refuseSameFifo(const Options& options, const std::string& inputName) {
    struct stat input {};
    struct stat output {};
    if (options.input != "-" && options.output != "-" &&
        ::stat(options.input.c_str(), &input) == 0 && S_ISFIFO(input.st_mode) &&
        ::stat(options.output.c_str(), &output) == 0 && input.st_dev == output.st_dev &&
        input.st_ino == output.st_ino) {
        throw IoError("Output " + shownName(options.output) + " is the input file " + inputName +
                      "; refusing to overwrite it");
    }
}

int convert(Options options) {
    const bool fromStdin = options.input == "-";
    const std::string inputName = fromStdin ? "standard input" : shownName(options.input);
    refuseSameFifo(options, inputName);
    FileHandle inputFile;
    if (!fromStdin) {
        inputFile = FileHandle(::open(options.input.c_str(), O_RDONLY | O_CLOEXEC));
        if (!inputFile) {
            throw IoError(ioMessage("Cannot open", inputName, errno));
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
    const std::uint64_t size = fileSize(inputFd, inputName);

    ByteInput in(inputFd, inputName);
    if (options.autoFrom) {
        options.from = detectedForm(in, inputName);
    }
    OutputFile output(options.output, inputInfo, inputName);
    ByteOutput out(output.fd(), output.name());
    UnicodeReport report;
    if (!options.quiet && size > 0 && ::isatty(2)) {
        ProgressBar bar(std::string(formName(options.from)) + " -> " + formName(options.to));
        report = ConvertPass(options.from, options.to, in, out, size, bar);
    } else {
        NoProgress none;
        report = ConvertPass(options.from, options.to, in, out, size, none);
    }
    judge(report, options, inputName);
    output.commit();
    if (!output.remark().empty()) {
        note(output.name(), output.remark());
    }
    return 0;
}

void addFiles(CLI::App& command, Options& options) {
    command.add_option("input", options.input, "file to read; - or none for standard input")
        ->check(CLI::Validator(
            [](std::string& name) { return name.empty() ? "the input name is empty" : ""; }, "",
            "non-empty"));
    command.add_option("output", options.output, "file to write; - or none for standard output")
        ->check(CLI::Validator(
            [](std::string& name) { return name.empty() ? "the output name is empty" : ""; }, "",
            "non-empty"));
}

}  // namespace

int main(int argc, char** argv) {
    setUpSignals();
    CLI::App app{
        "Converts Georgian text between three forms:\n"
        "  normal   one Latin letter per Georgian letter (Windows-1252 otherwise)\n"
        "  dinamic  the Geo_Times layout, one byte 0xC0-0xE4 per letter (GEORGIAN-PS)\n"
        "  unicode  UTF-8\n"
        "HTML markup and PHP code in Normal text are copied unchanged.",
        "telvaris-convert"};
    Options options;
    app.require_subcommand(1);
    app.fallthrough();
    app.add_flag("-q,--quiet", options.quiet, "show no progress bar");
    app.add_flag("--replace", options.replace,
                 "write ? for each character the target form has no byte for, and for invalid "
                 "UTF-8, instead of failing");
    app.set_version_flag("--version", std::string("telvaris-convert ") + TELVARIS_VERSION);

    CLI::App* encode =
        app.add_subcommand("encode", "Dinamic -> Normal (convert -f dinamic -t normal)");
    CLI::App* decode =
        app.add_subcommand("decode", "Normal -> Dinamic (convert -f normal -t dinamic)");
    CLI::App* convert = app.add_subcommand("convert", "from any form to any other");
    CLI::App* detect = app.add_subcommand("detect", "say which form each file is in");
    detect->add_option("files", options.files, "files to look at; - for standard input")
        ->required();
    addFiles(*encode, options);
    addFiles(*decode, options);
    const auto forms = CLI::IsMember({"normal", "dinamic", "unicode"}, CLI::ignore_case);
    convert
        ->add_option("-f,--from", options.fromName,
                     "the input's form, or auto to detect it (refused when unsure)")
        ->required()
        ->check(CLI::IsMember({"normal", "dinamic", "unicode", "auto"}, CLI::ignore_case));
    convert->add_option("-t,--to", options.toName, "the output's form")->required()->check(forms);
    addFiles(*convert, options);

    app.footer(
        "Examples:\n"
        "  telvaris-convert decode page.html page-dinamic.html\n"
        "  telvaris-convert encode letter.txt > letter-normal.txt\n"
        "  cat notes.txt | telvaris-convert decode | less\n"
        "  telvaris-convert convert -f dinamic -t unicode letter.txt letter-utf8.txt\n"
        "  telvaris-convert convert -f normal -t unicode page.php page-utf8.php\n"
        "  telvaris-convert convert -f unicode -t dinamic --replace new.txt old-system.txt\n"
        "\n"
        "Out of Unicode, a character the target form has no byte for, or invalid UTF-8, fails\n"
        "the conversion and names the first one's line and column; --replace writes ? instead.\n"
        "Exit status: 0 done, 1 the conversion failed, 2 usage error.\n"
        "A named output file is replaced only when the whole conversion succeeded.");
    // CLI11 says only that a command is missing when the first word is no command.
    for (int i = 1; i < argc && argv[i][0] != '\0'; ++i) {
        if (argv[i][0] == '-') {
            continue;
        }
        const std::string word = argv[i];
        if (word != "encode" && word != "decode" && word != "convert" && word != "detect") {
            std::fprintf(
                stderr,
                "telvaris-convert: unknown command: %s (encode, decode, convert or detect)\n"
                "Run with --help for more information.\n",
                shownName(word).c_str());
            return kUsage;
        }
        break;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kUsage;
    }
    if (encode->parsed()) {
        options.from = Form::Dinamic;
        options.to = Form::Normal;
    } else if (decode->parsed()) {
        options.from = Form::Normal;
        options.to = Form::Dinamic;
    } else if (detect->parsed()) {
        return detectFiles(options.files);
    } else {
        options.autoFrom = options.fromName == "auto";
        options.from = parseForm(options.fromName).value_or(Form::Normal);
        options.to = *parseForm(options.toName);
    }
    try {
        return ::convert(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "telvaris-convert: %s\n", e.what());
        return kFailed;
    }
}
