// telvaris-convert: converts Georgian text between the Normal (Latin-letter) form and the
// Dinamic (Geo_Times) layout, file to file or in a pipeline.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <string>

#include "cli/output_file.h"
#include "core/byte_stream.h"
#include "core/file_handle.h"
#include "core/passes.h"
#include "core/progress.h"

namespace {

using namespace telvaris;

constexpr int kFailed = 1;
constexpr int kUsage = 2;

// A bar on standard error, redrawn in place whenever the shown percentage changes.
class ProgressBar final : public ProgressSink {
public:
    explicit ProgressBar(const char* label) : label_(label) {}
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
        std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", label_, filled,
                     "########################################", kWidth - filled, "",
                     shown_.value());
        std::fflush(stderr);
        drawn_ = true;
    }

private:
    const char* label_;   // the direction, shown before the bar
    ShownPercent shown_;  // the percentage on show
    bool drawn_ = false;  // whether the bar stands on the terminal
};

struct Options {
    std::string direction;
    std::string input = "-";
    std::string output = "-";
    bool quiet = false;
};

int convert(const Options& options) {
    const bool fromStdin = options.input == "-";
    const std::string inputName = fromStdin ? "standard input" : options.input;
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

    OutputFile output(options.output, inputInfo, inputName);
    ByteInput in(inputFd, inputName);
    ByteOutput out(output.fd(), output.name());
    const bool decode = options.direction == "decode";
    if (!options.quiet && size > 0 && ::isatty(2)) {
        ProgressBar bar(decode ? "decode" : "encode");
        decode ? DecodePass(in, out, size, bar) : EncodePass(in, out, size, bar);
    } else {
        NoProgress none;
        decode ? DecodePass(in, out, size, none) : EncodePass(in, out, size, none);
    }
    output.commit();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Converts Georgian text between the Normal form (one Latin letter per Georgian letter)\n"
        "and the Dinamic form (the Geo_Times layout, one byte 0xC0-0xE4 per letter).\n"
        "encode: Dinamic -> Normal.  decode: Normal -> Dinamic, copying HTML markup and PHP\n"
        "code unchanged.",
        "telvaris-convert"};
    Options options;
    app.add_option("direction", options.direction, "encode or decode")
        ->required()
        ->check(CLI::IsMember({"encode", "decode"}));
    app.add_option("input", options.input, "file to read; - or none for standard input");
    app.add_option("output", options.output, "file to write; - or none for standard output");
    app.add_flag("-q,--quiet", options.quiet, "show no progress bar");
    app.set_version_flag("--version", std::string("telvaris-convert ") + TELVARIS_VERSION);
    app.footer(
        "Examples:\n"
        "  telvaris-convert decode page.html page-dinamic.html\n"
        "  telvaris-convert encode letter.txt > letter-normal.txt\n"
        "  cat notes.txt | telvaris-convert decode | less\n"
        "  for f in site/*.php; do telvaris-convert -q decode \"$f\" \"out/${f##*/}\"; done\n"
        "\n"
        "Exit status: 0 done, 1 the conversion failed, 2 usage error.\n"
        "A named output file is replaced only when the whole conversion succeeded.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kUsage;
    }
    try {
        return convert(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "telvaris-convert: %s\n", e.what());
        return kFailed;
    }
}
