// telvaris-convert: converts Georgian text between the Normal (Latin-letter) form, the Dinamic
// (Geo_Times) layout and Unicode, file to file, in a pipeline, or a whole folder at once; and
// says which form a file is in.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/convert_file.h"
#include "cli/folder.h"
#include "cli/input.h"
#include "cli/output_file.h"
#include "cli/pdf_file.h"
#include "cli/progress_bar.h"
#include "cli/report.h"
#include "formats/documents/document_fonts.h"
#include "formats/json.h"
#include "formats/sql_dump.h"
#include "io/file_handle.h"

namespace {

using namespace telvaris;

// CLI11 fills these fields while it parses, through the references bound in addConversion,
// addDetect and addFormsAndFonts; a field whose option is not given keeps its default. The strings
// held as given have only been checked by then: takeForms turns them into the FileOptions inside
// folder once convert is known to be the command.
struct Options {
    FolderOptions folder;  // its convert part serves a single file too
    std::string fromName;  // as given to convert
    std::string toName;
    std::string input = "-";
    std::string output = "-";
    bool recursive = false;
    std::vector<std::string> files;         // for detect
    bool json = false;                      // detect prints JSON
    std::vector<std::string> fonts;         // --font NAME=FORM, as given
    std::vector<std::string> columns;       // --column TABLE.COLUMN=FORM, as given
    std::vector<std::string> unicodeFonts;  // --unicode-font NAME or OLD=NEW, as given
};

// The forms a legacy font's text can be in, "normal, dinamic, academy", and what joins the last.
std::string fontForms(const char* last) {
    std::string names;
    for (const FormRow& row : kFormTable) {
        if (isEightBit(row.form)) {
            names += (names.empty() ? "" : ", ") + std::string(row.name);
        }
    }
    // The last joiner goes on without a comma: " or keep" gives "normal, dinamic, academy or keep"
    // for an error message, while an empty one leaves the bare list for the help text.
    return names + last;
}

// --font NAME=FORM (an 8-bit form, or keep), checked before it is taken.
CLI::Validator fontRule() {
    return CLI::Validator(
        [](std::string& value) {
            // The last = splits the rule, so a font name may itself hold one: A=B=normal is the
            // font A=B in the form normal. fontRules has to split at the same place.
            const std::size_t equals = value.rfind('=');
            if (equals == std::string::npos || equals == 0) {
                return value + " is not NAME=FORM";
            }
            const std::string form = value.substr(equals + 1);
            const auto parsed = parseForm(form);
            // An empty string tells CLI11 that the value is accepted; any other string is the
            // error it prints.
            return form == "keep" || (parsed && isEightBit(*parsed))
                       ? std::string()
                       : form + " is not " + fontForms(" or keep");
        },
        "NAME=FORM", "font rule");
}

// Why a font name given to be written into documents is refused.
std::string fontNameRefusal() {
    return "the font name holds a control character or bytes that are no UTF-8, which no "
           "document can hold";
}

// --legacy-font NAME: written into documents, so neither empty nor unwritable.
CLI::Validator legacyFontName() {
    return CLI::Validator(
        [](std::string& name) {
            // Emptiness is tested first so that an empty name gets its own message and not the one
            // about unwritable characters.
            return name.empty()              ? std::string("the font name is empty")
                   : !writableFontName(name) ? fontNameRefusal()
                                             : std::string();
        },
        "", "font name");
}

// --unicode-font NAME or OLD=NEW, no name empty: an empty one would go into the document.
CLI::Validator unicodeFontRule() {
    return CLI::Validator(
        [](std::string& value) {
            // The first = splits here, unlike in fontRule, and takeForms looks for the same one:
            // A=B=C gives the text of font A the font B=C.
            const std::size_t equals = value.find('=');
            // Without an = the whole value is the name. With one, both sides must hold something:
            // =Sylfaen fails because equals is 0, and AcadNusx= fails because equals + 1 is the
            // size of the value.
            const bool named = equals == std::string::npos
                                   ? !value.empty()
                                   : equals > 0 && equals + 1 < value.size();
            // Only the name to be written is tested, the whole value or the part after the =. OLD
            // just picks out text that is already in the document.
            if (named &&
                !writableFontName(value.substr(equals == std::string::npos ? 0 : equals + 1))) {
                return fontNameRefusal();
            }
            return named           ? std::string()
                   : value.empty() ? std::string("the font name is empty")
                                   : value + " is not NAME or OLD=NEW";
        },
        "", "unicode font");
}

// The rules of --font, by font name.
std::map<std::string, FontRule> fontRules(const std::vector<std::string>& given) {
    // Expects rules that fontRule has accepted, so each one holds an = and rfind cannot miss. It
    // serves --column as well, where the key is TABLE.COLUMN. When a name is given twice, the
    // later rule replaces the earlier one.
    std::map<std::string, FontRule> rules;
    for (const std::string& rule : given) {
        const std::size_t equals = rule.rfind('=');
        rules[rule.substr(0, equals)] = FontRule{parseForm(rule.substr(equals + 1))};
    }
    return rules;
}

// Converts options.input into options.output with convertFile, then reports its events and, in a
// dry run, what would have been done. Errors are not handled here: they pass through to
// convertSingle, and unwinding destroys the bar before that prints its message.
ExitStatus convertOne(const Options& options) {
    const FileOptions& convert = options.folder.convert;
    std::unique_ptr<ProgressBar> bar;
    NoProgress none;
    // The bar is shown only when standard error is a terminal, so a log or a pipe that takes the
    // messages gets none of it.
    if (!options.folder.quiet && ::isatty(2) != 0) {
        // With auto the source form is not known yet, so the label cannot name a direction.
        bar = std::make_unique<ProgressBar>(convert.autoFrom ? std::string("converting")
                                                             : std::string(formName(convert.from)) +
                                                                   " -> " + formName(convert.to));
    }
    // The cast gives both branches the type ProgressSink&, so convertFile gets the chosen object
    // itself and not a copy.
    const Converted done = convertFile(options.input, options.output, convert,
                                       bar ? static_cast<ProgressSink&>(*bar) : none);
    // The bar has to be gone before tell prints, or the messages would mix with it.
    bar.reset();
    const std::string name = inputName(options.input);
    tell(name, done.events);
    if (convert.dryRun) {
        const std::string to =
            options.output == "-" ? "standard output" : shownName(options.output);
        std::printf("%s\n", wouldDo(name, to, done, convert.to, done.copied).c_str());
    }
    return ExitStatus::Done;
}

// detect on an office document: its fonts and the form of each.
void describe(const std::string& file, const std::string& name, const WholeInput& whole,
              bool json) {
    // Old office formats go through LibreOffice first. Other documents are read directly, and
    // LibreOffice is tried only when documentFonts throws DocumentNotConverted. Nothing is printed
    // until the list of fonts is complete, so a document that fails leaves no half line.
    std::vector<FontOutcome> fonts;
    try {
        const OldOffice* old = oldOffice(whole.kind, whole.bytes);
        if (old) {
            fonts = documentFonts(convertWithLibreOffice(whole.bytes, name, *old, false));
        } else {
            // The inner handler converts the document and reads it again; a DocumentError thrown
            // in there still reaches the outer catch, which adds the file's name to it.
            try {
                fonts = documentFonts(whole.bytes);
            } catch (const DocumentNotConverted& e) {
                fonts = documentFonts(
                    convertWithLibreOffice(whole.bytes, name, *throughLibreOffice(e, name), false));
            }
        }
    } catch (const DocumentError& e) {
        throw ConversionError(name + ": " + e.what());
    }
    if (!json) {
        std::string line;
        for (const FontOutcome& font : fonts) {
            // A font without a form is one whose text would stay as it is, and its reason follows:
            // "AcadNusx normal, Arial kept (reason)".
            line += (line.empty() ? "" : ", ") + font.name + " " +
                    (font.form ? std::string(formName(*font.form)) : "kept (" + font.why + ")");
        }
        // Font names come out of the document, so the finished line goes through shownName, which
        // escapes control characters and keeps the output to one line a file.
        std::printf("%s: document: %s\n", name.c_str(),
                    line.empty() ? "no text" : shownName(line).c_str());
        return;
    }
    std::string list;
    // The JSON gives the reason for converted fonts too, while the line in words gives it only for
    // kept ones.
    for (const FontOutcome& font : fonts) {
        list += std::string(list.empty() ? "" : ", ") + "{\"name\": " + jsonString(font.name) +
                ", \"form\": " + jsonString(font.form ? formName(*font.form) : "kept") +
                ", \"why\": " + jsonString(font.why) + "}";
    }
    // The JSON carries file, the path as given, and not the name for messages: standard input
    // appears as "-".
    std::printf("{\"file\": %s, \"form\": \"document\", \"document\": %s, \"fonts\": [%s]}\n",
                jsonString(file).c_str(), jsonString(documentKindName(whole.kind)).c_str(),
                list.c_str());
}

// detect on an SQL dump: its columns and the form of each, as a conversion into Unicode finds
// them.
void describeDump(const std::string& file, const std::string& name, ByteInput& in,
                  SqlDialect dialect, bool json) {
    SqlDumpOptions options;
    options.dialect = dialect;
    // The dump is run through the real conversion with its output thrown away, so the columns
    // reported are those convertSqlDump itself settles on. The input is used up by this, and
    // nothing is printed if the conversion throws.
    NullSink nothing;
    ByteOutput out(nothing, "");
    NoProgress none;
    const ConvertedDump done = convertSqlDump(in, out, options, none);
    if (!json) {
        std::string line;
        // The two outputs are built as describe builds them for fonts, with each column standing
        // where a font would.
        for (const FontOutcome& column : done.columns) {
            line +=
                (line.empty() ? "" : ", ") + column.name + " " +
                (column.form ? std::string(formName(*column.form)) : "kept (" + column.why + ")");
        }
        std::printf("%s: %s dump: %s\n", name.c_str(), sqlDialectName(dialect),
                    line.empty() ? "no string values" : shownName(line).c_str());
        return;
    }
    std::string list;
    for (const FontOutcome& column : done.columns) {
        list += std::string(list.empty() ? "" : ", ") + "{\"name\": " + jsonString(column.name) +
                ", \"form\": " + jsonString(column.form ? formName(*column.form) : "kept") +
                ", \"why\": " + jsonString(column.why) + "}";
    }
    std::printf("{\"file\": %s, \"form\": \"sql-dump\", \"dialect\": %s, \"columns\": [%s]}\n",
                jsonString(file).c_str(), jsonString(sqlDialectName(dialect)).c_str(),
                list.c_str());
}

// telvaris-convert detect: one line a file, in words or as JSON. Done when every file was read.
ExitStatus detectFiles(const std::vector<std::string>& files, bool json) {
    // Each file is tried as a PDF, then as a document, then as an SQL dump, and what is none of
    // these goes to sniff as plain text. The tests share one ByteInput, so their order matters. A
    // file that fails is reported and the loop goes on; one failure is enough to make the final
    // status Failed.
    ExitStatus status = ExitStatus::Done;
    for (const std::string& file : files) {
        try {
            const Input input = openInput(file, Opening::Follow);
            FdInput in(input.fd(), input.name);
            if (const auto pdf = readIfPdf(in, input.name)) {
                describePdf(file, input.name, *pdf, json);
                continue;
            }
            const WholeInput whole = readIfDocument(in, input.name);
            if (whole.document()) {
                describe(file, input.name, whole, json);
                continue;
            }
            // The dump test looks at in, so it is made only when readIfDocument has not already
            // read the input into memory.
            if (!whole.read) {
                // This only looks ahead: describeDump or sniff still has to get the same bytes
                // from the start.
                const auto head = in.peek(kDumpHead);
                const std::string_view start(reinterpret_cast<const char*>(head.data()),
                                             head.size());
                if (const auto dialect = sqlDumpDialect(start, namedAsDump(input.name))) {
                    describeDump(file, input.name, in, *dialect, json);
                    continue;
                }
            }
            MemorySource memory(whole.bytes);
            ByteInput fromMemory(memory, input.name);
            // When the input was already read, its bytes are in whole.bytes and in has nothing
            // more to give, so detection runs over the copy in memory. Otherwise it reads on from
            // the descriptor.
            const Detection found = sniff(whole.read ? fromMemory : static_cast<ByteInput&>(in));
            if (json) {
                std::printf("{\"file\": %s, %s}\n", jsonString(file).c_str(),
                            detectionFields(found).c_str());
            } else {
                std::printf("%s: %s (%s)\n", input.name.c_str(), verdictName(found.verdict),
                            found.evidence.c_str());
            }
        } catch (const std::exception& e) {
            // Standard output is buffered, so the lines for earlier files are pushed out first;
            // where both streams go to one place, the error then appears after them.
            std::fflush(stdout);
            complain(e.what());
            status = ExitStatus::Failed;
        }
    }
    return status;
}

// The forms' names as options take them; for an input also the UTF-8 variants that are no forms
// of their own (dinamic-utf8), and "auto" where the form is detected.
std::vector<std::string> formNames(bool input) {
    std::vector<std::string> names;
    for (const FormRow& row : kFormTable) {
        names.emplace_back(row.name);
    }
    for (const FormRow& row : kFormTable) {
        // A variant that parseForm knows is a form in its own right and is in the list from the
        // first loop, so adding it would name it twice. The forms come first and the variants
        // after them, which is also the order the help shows.
        if (input && *row.utf8Variant != '\0' && !parseForm(row.utf8Variant)) {
            names.emplace_back(row.utf8Variant);
        }
    }
    if (input) {
        names.emplace_back("auto");
    }
    return names;
}

// Refuses an empty value with "the input name is empty" or the like. The lambda keeps the pointer
// and not a copy of the text, so what has to outlive the parse, as a string literal does.
CLI::Validator nonEmpty(const char* what) {
    return CLI::Validator(
        [what](std::string& name) {
            return name.empty() ? std::string("the ") + what + " is empty" : "";
        },
        "", "non-empty");
}

// A count of files at once, 1 to 64, checked before CLI11 turns it into a number.
CLI::Validator jobCount() {
    return CLI::Validator(
        [](std::string& value) {
            // At most two digits reach stoi, so it can neither throw nor overflow: 100 fails by
            // its length, and -4 and 4x by their characters. Zero is refused as well, which leaves
            // folder.jobs at 0 only when -j was not given; convertSingle relies on that.
            const bool digits = !value.empty() && value.size() <= 2 &&
                                value.find_first_not_of("0123456789") == std::string::npos;
            const int n = digits ? std::stoi(value) : 0;
            return n >= 1 && n <= 64 ? std::string()
                                     : value + " is not a number of files from 1 to 64";
        },
        "1..64", "jobs");
}

// The options every converting command takes. An option takes one value each time it is
// given, so that the names after it stay the input and the output.
void addConversion(CLI::App& command, Options& options) {
    // Called once each for encode, decode and convert, with all three bound to the same fields.
    // They cannot clash, because buildCommandLine requires exactly one command in a run.
    FolderOptions& folder = options.folder;
    command
        .add_option("input", options.input,
                    "file to read (- or none: standard input), or "
                    "with -r the folder to convert")
        ->type_name("INPUT")
        ->check(nonEmpty("input name"));
    command
        .add_option("output", options.output,
                    "file to write (- or none: standard output), "
                    "or with -r the folder to write")
        ->type_name("OUTPUT")
        ->check(nonEmpty("output name"));
    command.add_flag("--replace", folder.convert.replace,
                     "write ? for each character the target form has no byte for, and for "
                     "invalid UTF-8, instead of failing");
    command.add_flag("--keep-charset", folder.convert.keepCharset,
                     "leave the character set a page, XML file or style sheet declares as it is "
                     "(into Unicode it becomes UTF-8, out of it windows-1252)");
    command.add_flag("-r,--recursive", options.recursive,
                     "convert the folder INPUT into the folder OUTPUT, mirroring the tree");
    // Each --include adds one mask to the vector. Without allow_extra_args(false) it would go on
    // taking words, and --include '*.txt' pages/ out/ would lose both folders to the masks.
    command
        .add_option("--include", folder.include,
                    "with -r: a mask of the files to convert, given once for each mask (default: "
                    "*.txt *.htm *.html *.php *.xml *.csv and the like); the rest is copied. A "
                    "mask with a / matches the path below the folder INPUT (sub/*.txt)")
        ->type_name("MASK")
        ->check(nonEmpty("mask"))
        ->allow_extra_args(false)
        ->take_all();
    command.add_flag("--only-matching", folder.onlyMatching,
                     "with -r: skip the files no mask matches instead of copying them");
    command
        .add_option("-j,--jobs", folder.jobs,
                    "with -r: files converted at once (default: "
                    "one a core)")
        ->type_name("N")
        ->check(jobCount());
    command.add_flag("--dry-run", folder.convert.dryRun,
                     "write nothing: say what would be done (with -r, for every file), and "
                     "whether it would fail");
}

// Follows the table of forms in description. It is plain text kept by hand, so a change in what
// the converters accept has to be made here too.
const char* const kAfterForms =
    "Dinamic text that a careless move to UTF-8 turned into Windows-1252 characters (ÂÀÌÀ) is\n"
    "mended from -f dinamic-utf8 (or -f auto).\n"
    "HTML markup and PHP code in Normal text are copied unchanged; so are the contents of\n"
    "<script> and <style> elements when convert takes a page into or out of Unicode.\n"
    "Office documents (DOCX, ODT, RTF, XLSX, PPTX, ODS, ODP, an old .doc; .xls and .ppt through\n"
    "LibreOffice) are converted by font: the text shown in each legacy font becomes Unicode in\n"
    "a Unicode font, and nothing else in the file changes. So are PDFs: each legacy font gets a\n"
    "ToUnicode map, so that its text is searched and copied as Unicode while every page looks\n"
    "the same.\n"
    "SQL dumps (mysqldump, phpMyAdmin, pg_dump, SQLite's .dump) convert into Unicode by column:\n"
    "each column's string values are judged and converted as a font's text is, SQL stays.";

// The description of the program: the table of forms, then what applies to them all.
std::string description() {
    std::string text = "Converts Georgian text between its forms:\n";
    // The first pass finds the longest name, so the padding below cannot drop under two spaces or
    // wrap around as an unsigned number. With names of 6 and 7 characters the width is 7, and they
    // get 3 and 2 spaces.
    std::size_t width = 0;
    for (const FormRow& row : kFormTable) {
        width = std::max(width, std::string_view(row.name).size());
    }
    for (const FormRow& row : kFormTable) {
        text += "  " + std::string(row.name) + std::string(width + 2 - std::strlen(row.name), ' ') +
                row.about + "\n";
    }
    return text + kAfterForms;
}

// Shown at the end of the help. The exit statuses it lists are a promise to scripts and have to
// agree with the values of ExitStatus, which main returns as they are.
const char* const kFooter =
    "Examples:\n"
    "  telvaris-convert decode page.html page-dinamic.html\n"
    "  telvaris-convert encode letter.txt > letter-normal.txt\n"
    "  cat notes.txt | telvaris-convert decode | less\n"
    "  telvaris-convert convert -f dinamic -t unicode letter.txt letter-utf8.txt\n"
    "  telvaris-convert convert -f normal -t unicode page.php page-utf8.php\n"
    "  telvaris-convert convert -f unicode -t dinamic --replace new.txt old-system.txt\n"
    "  telvaris-convert detect *.txt *.html\n"
    "  telvaris-convert convert -f auto -t unicode -r old-site/ new-site/\n"
    "  telvaris-convert decode -r --include '*.htm' --include '*.txt' pages/ pages-dinamic/\n"
    "  telvaris-convert convert -f auto -t unicode letter.docx letter-unicode.docx\n"
    "  telvaris-convert convert -f auto -t unicode --font AcadNusx=normal old.rtf new.rtf\n"
    "  telvaris-convert convert -f auto -t unicode old-law.pdf searchable-law.pdf\n"
    "  telvaris-convert convert -f unicode -t dinamic --legacy-font Geo_Times new.docx old.docx\n"
    "\n"
    "Out of Unicode, a character the target form has no byte for, or invalid UTF-8, fails\n"
    "the conversion and names the first one's line and column; --replace writes ? instead.\n"
    "With -r the source folder is never written to, a link out of it is not followed, and\n"
    "each file replaces the old one only once converted; the summary names what failed.\n"
    "Exit status: 0 done, 1 the conversion (or a file of the folder) failed, 2 usage error.\n"
    "A named output file is replaced only when the whole conversion succeeded.";

// CLI11 says only that a command is missing when the first word is no command.
bool knownCommand(int argc, char** argv) {
    // Looks for the first word that is not an option and stops there, since the words after it may
    // be file names. No option of the program itself takes a value, so skipping one word for each
    // is enough. With no such word, or an empty argument before it, the answer is true and CLI11
    // deals with the line.
    for (int i = 1; i < argc && argv[i][0] != '\0'; ++i) {
        if (argv[i][0] == '-') {
            continue;
        }
        const std::string word = argv[i];
        // These names have to match the subcommands added in buildCommandLine: one missing here
        // would be refused before CLI11 saw it.
        if (word != "encode" && word != "decode" && word != "convert" && word != "detect") {
            complain("unknown command: " + shownName(word) +
                     " (encode, decode, convert or detect)");
            std::fprintf(stderr, "Run with --help for more information.\n");
            return false;
        }
        break;
    }
    return true;
}

// The program's commands, as its command line holds them.
struct Commands {
    // The App owns these objects; the pointers are good only while the app in run lives.
    CLI::App* encode;
    CLI::App* decode;
    CLI::App* convert;
    CLI::App* detect;
};

// At least one file is required, so detect without a name is a usage error, whereas the converting
// commands then read standard input.
void addDetect(CLI::App& detect, Options& options) {
    detect.add_option("files", options.files, "files to look at; - for standard input")
        ->type_name("FILE")
        ->required();
    detect.add_flag("--json", options.json,
                    "print one JSON object a line: file, form, encoding, letters, score, "
                    "evidence");
}

// convert's own options: the two forms, and how documents' fonts are taken.
void addFormsAndFonts(CLI::App& convert, Options& options) {
    // IsMember with ignore_case also rewrites the value to the spelling in the list, so AUTO
    // arrives as auto and the plain comparison in takeForms holds.
    convert
        .add_option("-f,--from", options.fromName,
                    "the input's form; dinamic-utf8 for Dinamic text that a move to UTF-8 made "
                    "Windows-1252 characters (ÂÀÌÀ); or auto to detect it (refused when unsure)")
        ->required()
        ->check(CLI::IsMember(formNames(true), CLI::ignore_case));
    // This list has neither auto nor the UTF-8 variants, only names from kFormTable; takeForms
    // counts on that when it parses the value.
    convert.add_option("-t,--to", options.toName, "the output's form")
        ->required()
        ->check(CLI::IsMember(formNames(false), CLI::ignore_case));
    convert
        .add_option("--font", options.fonts,
                    "in an office document (DOCX, ODT, RTF) or a PDF: the text shown in font "
                    "NAME is in FORM (" +
                        fontForms("") +
                        ") or is kept (keep); given once for each font. Other fonts' text is "
                        "detected; -f names the form of those the detector is unsure of")
        ->type_name("NAME=FORM")
        ->allow_extra_args(false)
        ->take_all()
        ->check(fontRule());
    // Takes the same NAME=FORM rule as --font, with TABLE.COLUMN as the name.
    convert
        .add_option("--column", options.columns,
                    "in an SQL dump converted into Unicode: the values of column TABLE.COLUMN are "
                    "in FORM (" +
                        fontForms("") +
                        ") or are kept (keep); given once for each column. Other columns are "
                        "detected, each across all its values; -f names the form of those the "
                        "detector is unsure of")
        ->type_name("TABLE.COLUMN=FORM")
        ->allow_extra_args(false)
        ->take_all()
        ->check(fontRule());
    convert
        .add_option("--unicode-font", options.unicodeFonts,
                    "in an office document: the font converted text is shown in (default: "
                    "Sylfaen); OLD=NEW gives the text of font OLD its own, given once for each "
                    "such font")
        ->type_name("[OLD=]NAME")
        ->allow_extra_args(false)
        ->take_all()
        ->check(unicodeFontRule());
    // Bound straight to the field the conversion reads, with no step in takeForms, because the
    // value needs no splitting.
    convert
        .add_option("--legacy-font", options.folder.convert.document.legacyFont,
                    "in an office document or a page converted out of Unicode (-t normal or "
                    "dinamic): the font its Georgian text is then shown in, such as Geo_Times")
        ->type_name("NAME")
        ->check(legacyFontName());
}

// The whole command line, with the help it prints; what it takes goes into options.
Commands buildCommandLine(CLI::App& app, Options& options) {
    app.require_subcommand(1);
    // Lets an option the command does not know go up to the program, so that -q works after the
    // command too, as in decode -q. Subcommands copy this setting when they are created, so it has
    // to come before add_subcommand.
    app.fallthrough();
    app.add_flag("-q,--quiet", options.folder.quiet, "show no progress bar");
    app.set_version_flag("--version", std::string("telvaris-convert ") + TELVARIS_VERSION);
    // The braces fill Commands in the order of its fields, and a braced list is evaluated from
    // left to right, so the commands are also listed in this order in the help.
    const Commands commands{
        app.add_subcommand("encode", "Dinamic -> Normal (convert -f dinamic -t normal)"),
        app.add_subcommand("decode", "Normal -> Dinamic (convert -f normal -t dinamic)"),
        app.add_subcommand("convert", "from any form to any other"),
        app.add_subcommand("detect", "say which form each file is in")};
    addDetect(*commands.detect, options);
    for (CLI::App* command : {commands.encode, commands.decode, commands.convert}) {
        addConversion(*command, options);
    }
    addFormsAndFonts(*commands.convert, options);
    app.footer(kFooter);
    return commands;
}

// Parses the command line; a status when the program ends here: help or version printed, or
// a usage error.
std::optional<ExitStatus> parse(CLI::App& app, int argc, char** argv) {
    // Runs before CLI11 so that a mistyped command is named in the message.
    if (!knownCommand(argc, argv)) {
        return ExitStatus::Usage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        app.exit(e);
        return ExitStatus::Done;
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return ExitStatus::Usage;
    }
    return std::nullopt;
}

// What convert's options ask: the forms, and the fonts of documents.
void takeForms(Options& options) {
    // Runs after a successful parse and relies on the options' checks for well-formed values.
    FileOptions& c = options.folder.convert;
    c.autoFrom = options.fromName == "auto";
    // Normal stands in when the name yields no form, so that from holds a value even then.
    const NamedInput named = parseInputForm(options.fromName).value_or(NamedInput{Form::Normal});
    c.from = named.form;
    // dinamic-utf8 and its like name the same form as the plain name but a different encoding:
    // characters of Windows-1252 written as UTF-8.
    c.encoding = named.misreadUtf8 ? Encoding::Windows1252InUtf8 : Encoding::Utf8;
    // Read without a test for an empty result, since the check on --to lets through only names
    // from the table of forms.
    c.to = *parseForm(options.toName);
    // True only when -f gave a plain form; auto and the misread UTF-8 variants leave it false.
    c.formNamed = !c.autoFrom && !named.misreadUtf8;
    c.document.fonts = fontRules(options.fonts);
    c.columns = fontRules(options.columns);
    for (const std::string& font : options.unicodeFonts) {
        // A bare name sets the font for all converted text, and the last one given wins.
        // AcadNusx=Sylfaen instead adds an entry for AcadNusx alone.
        const std::size_t equals = font.find('=');
        if (equals == std::string::npos) {
            c.document.unicodeFont = font;
        } else {
            c.document.unicodeFonts[font.substr(0, equals)] = font.substr(equals + 1);
        }
    }
}

// The direction the command names: encode and decode their own, convert its options'.
void takeDirection(const Commands& commands, Options& options) {
    // Expects that run has already dealt with detect, so that neither encode nor decode means
    // convert. Only convert has --from and --to; for the other two, fromName and toName are empty
    // and takeForms must not run.
    FileOptions& c = options.folder.convert;
    if (commands.encode->parsed()) {
        c.from = Form::Dinamic;
        c.to = Form::Normal;
    } else if (commands.decode->parsed()) {
        c.from = Form::Normal;
        c.to = Form::Dinamic;
    } else {
        takeForms(options);
    }
}

// -r: the folder input into the folder output.
ExitStatus convertTree(Options& options) {
    // Both names default to "-", so this also catches a folder left out: with -r and one name,
    // output is still "-".
    if (options.input == "-" || options.output == "-") {
        complain("-r needs a source and a destination folder");
        return ExitStatus::Usage;
    }
    // With auto: a file in none of the forms, or of which the detector is unsure, is copied as
    // it is, and named.
    options.folder.convert.copyOther = options.folder.convert.copyUnsure = true;
    try {
        return convertFolder(options.input, options.output, options.folder);
    } catch (const std::bad_alloc&) {
        complain(shownName(options.input) +
                 ": not enough memory to read the tree (the system refused more)");
        return ExitStatus::Failed;
    }
}

// One file (or standard input) into one file (or standard output).
ExitStatus convertSingle(const Options& options) {
    // These options would have no effect on a single file, so giving one without -r is a usage
    // error instead of being passed over. For jobs, 0 means not given.
    if (!options.folder.include.empty() || options.folder.onlyMatching ||
        options.folder.jobs != 0) {
        complain("--include, --only-matching and --jobs choose files in a folder: they need -r");
        return ExitStatus::Usage;
    }
    try {
        return convertOne(options);
    } catch (const std::bad_alloc&) {
        complain(outOfMemory(inputName(options.input)));
        return ExitStatus::Failed;
    } catch (const std::exception& e) {
        complain(e.what());
        return ExitStatus::Failed;
    }
}

// Parses the command line, then hands over to detectFiles, convertTree or convertSingle. When
// parse returns a status, the help, the version or an error has already been printed and nothing
// more is done. The app has to stay alive as long as commands is used.
ExitStatus run(int argc, char** argv) {
    CLI::App app{description(), "telvaris-convert"};
    Options options;
    const Commands commands = buildCommandLine(app, options);
    // From here on the options are filled in and exactly one command was given.
    if (const auto ended = parse(app, argc, argv)) {
        return *ended;
    }
    if (commands.detect->parsed()) {
        return detectFiles(options.files, options.json);
    }
    // Has to come before either conversion, since both take their forms from
    // options.folder.convert.
    takeDirection(commands, options);
    return options.recursive ? convertTree(options) : convertSingle(options);
}

}  // namespace

int main(int argc, char** argv) {
    // Both calls come before run, and so before any file is opened or anything is printed.
    // Descriptors 0 and 2 are used by number elsewhere: Input::fd gives 0 for standard input, and
    // convertOne tests 2 for a terminal.
    holdStandardDescriptors();
    setUpSignals();
    // Results are printed through buffered printf calls that are not checked one by one, so the
    // status of run goes through finishStandardOutput, and what that returns becomes the exit
    // status.
    return static_cast<int>(finishStandardOutput(run(argc, argv)));
}
