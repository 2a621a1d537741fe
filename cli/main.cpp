// telvaris-convert: converts Georgian text between the Normal (Latin-letter) form, the Dinamic
// (Geo_Times) layout and Unicode, file to file, in a pipeline, or a whole folder at once; and
// says which form a file is in.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/convert_file.h"
#include "cli/folder.h"
#include "cli/output_file.h"
#include "core/file_handle.h"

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

struct Options {
    FolderOptions folder;  // its convert part serves a single file too
    std::string fromName;  // as given to convert
    std::string toName;
    std::string input = "-";
    std::string output = "-";
    bool recursive = false;
    std::vector<std::string> files;  // for detect
};

void note(const std::string& name, const std::string& what) {
    std::fprintf(stderr, "telvaris-convert: %s: %s\n", name.c_str(), what.c_str());
}

// Says on standard error what was replaced, skipped, rewritten or will not come back.
void tell(const Converted& done, const Options& options, const std::string& inputName) {
    const UnicodeReport& report = done.report;
    if (report.problems() > 0) {
        const std::uint64_t n = report.problems();
        note(inputName, "warning: " + std::to_string(n) + " character" + (n == 1 ? "" : "s") +
                            " written as ?; the first at " +
                            describe(*report.first, options.folder.convert.to));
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
    if (!done.charsetChange.empty()) {
        note(inputName, "its <meta> charset now says so: " + done.charsetChange);
    }
    if (!done.remark.empty()) {
        note(shownName(options.output), done.remark);
    }
}

int convertOne(const Options& options) {
    const ConvertOptions& convert = options.folder.convert;
    const std::string inputName =
        options.input == "-" ? "standard input" : shownName(options.input);
    Converted done;
    if (!options.folder.quiet && ::isatty(2)) {
        ProgressBar bar(convert.autoFrom
                            ? std::string("converting")
                            : std::string(formName(convert.from)) + " -> " + formName(convert.to));
        done = convertFile(options.input, options.output, convert, bar);
    } else {
        NoProgress none;
        done = convertFile(options.input, options.output, convert, none);
    }
    tell(done, options, inputName);
    return 0;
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
                handle = FileHandle(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
                struct stat info {};
                if (!handle || ::fstat(handle.fd(), &info) != 0) {
                    throw IoError(ioMessage("Cannot open", name, errno));
                }
                if (S_ISDIR(info.st_mode)) {
                    throw IoError(ioMessage("Cannot read", name, EISDIR));
                }
            }
            ByteInput in(fromStdin ? 0 : handle.fd(), name);
            const Detection found = sniff(in);
            std::printf("%s: %s (%s)\n", name.c_str(), verdictName(found.verdict),
                        found.evidence.c_str());
        } catch (const std::exception& e) {
            std::fflush(stdout);
            std::fprintf(stderr, "telvaris-convert: %s\n", e.what());
            status = kFailed;
        }
    }
    std::fflush(stdout);
    return status;
}

CLI::Validator nonEmpty(const char* what) {
    return CLI::Validator(
        [what](std::string& name) {
            return name.empty() ? std::string("the ") + what + " is empty" : "";
        },
        "", "non-empty");
}

// The options every converting command takes.
void addConversion(CLI::App& command, Options& options) {
    FolderOptions& folder = options.folder;
    command
        .add_option("input", options.input,
                    "file to read (- or none: standard input), or "
                    "with -r the folder to convert")
        ->check(nonEmpty("input name"));
    command
        .add_option("output", options.output,
                    "file to write (- or none: standard output), "
                    "or with -r the folder to write")
        ->check(nonEmpty("output name"));
    command.add_flag("--replace", folder.convert.replace,
                     "write ? for each character the target form has no byte for, and for "
                     "invalid UTF-8, instead of failing");
    command.add_flag("--keep-charset", folder.convert.keepCharset,
                     "leave a page's <meta> charset as it is (into Unicode it becomes UTF-8, out "
                     "of it windows-1252)");
    command.add_flag("-r,--recursive", options.recursive,
                     "convert the folder INPUT into the folder OUTPUT, mirroring the tree");
    command.add_option("--include", folder.include,
                       "with -r: masks of the files to convert (default: *.txt *.htm *.html "
                       "*.php *.css *.js *.xml *.csv and the like); the rest is copied");
    command.add_flag("--only-matching", folder.onlyMatching,
                     "with -r: skip the files no mask matches instead of copying them");
    command
        .add_option("-j,--jobs", folder.jobs,
                    "with -r: files converted at once (default: "
                    "one a core)")
        ->check(CLI::Range(1, 64));
    command.add_flag("--dry-run", folder.dryRun, "with -r: only list what would be done");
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
    app.add_flag("-q,--quiet", options.folder.quiet, "show no progress bar");
    app.set_version_flag("--version", std::string("telvaris-convert ") + TELVARIS_VERSION);

    CLI::App* encode =
        app.add_subcommand("encode", "Dinamic -> Normal (convert -f dinamic -t normal)");
    CLI::App* decode =
        app.add_subcommand("decode", "Normal -> Dinamic (convert -f normal -t dinamic)");
    CLI::App* convert = app.add_subcommand("convert", "from any form to any other");
    CLI::App* detect = app.add_subcommand("detect", "say which form each file is in");
    detect->add_option("files", options.files, "files to look at; - for standard input")
        ->required();
    for (CLI::App* command : {encode, decode, convert}) {
        addConversion(*command, options);
    }
    convert
        ->add_option("-f,--from", options.fromName,
                     "the input's form, or auto to detect it (refused when unsure)")
        ->required()
        ->check(CLI::IsMember({"normal", "dinamic", "unicode", "auto"}, CLI::ignore_case));
    convert->add_option("-t,--to", options.toName, "the output's form")
        ->required()
        ->check(CLI::IsMember({"normal", "dinamic", "unicode"}, CLI::ignore_case));

    app.footer(
        "Examples:\n"
        "  telvaris-convert decode page.html page-dinamic.html\n"
        "  telvaris-convert encode letter.txt > letter-normal.txt\n"
        "  cat notes.txt | telvaris-convert decode | less\n"
        "  telvaris-convert convert -f dinamic -t unicode letter.txt letter-utf8.txt\n"
        "  telvaris-convert convert -f normal -t unicode page.php page-utf8.php\n"
        "  telvaris-convert convert -f unicode -t dinamic --replace new.txt old-system.txt\n"
        "  telvaris-convert detect *.txt *.html\n"
        "  telvaris-convert convert -f auto -t unicode -r old-site/ new-site/\n"
        "  telvaris-convert decode -r --dry-run --include '*.htm' pages/ pages-dinamic/\n"
        "\n"
        "Out of Unicode, a character the target form has no byte for, or invalid UTF-8, fails\n"
        "the conversion and names the first one's line and column; --replace writes ? instead.\n"
        "With -r the source folder is never written to, a link out of it is not followed, and\n"
        "each file replaces the old one only once converted; the summary names what failed.\n"
        "Exit status: 0 done, 1 the conversion (or a file of the folder) failed, 2 usage error.\n"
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
    if (detect->parsed()) {
        return detectFiles(options.files);
    }
    ConvertOptions& c = options.folder.convert;
    if (encode->parsed()) {
        c.from = Form::Dinamic;
        c.to = Form::Normal;
    } else if (decode->parsed()) {
        c.from = Form::Normal;
        c.to = Form::Dinamic;
    } else {
        c.autoFrom = options.fromName == "auto";
        c.from = parseForm(options.fromName).value_or(Form::Normal);
        c.to = *parseForm(options.toName);
    }
    if (options.recursive) {
        if (options.input == "-" || options.output == "-") {
            std::fprintf(stderr, "telvaris-convert: -r needs a source and a destination folder\n");
            return kUsage;
        }
        c.copyOther = true;  // with auto: a file in none of the forms is copied as it is
        return convertFolder(options.input, options.output, options.folder);
    }
    try {
        return convertOne(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "telvaris-convert: %s\n", e.what());
        return kFailed;
    }
}
