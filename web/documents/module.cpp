// Office documents converted by font, compiled to WebAssembly: the same readers and writers as
// the command line's, over a whole document in the module's memory. A module of its own, so the
// page loads it only when a document arrives. Each entry point answers in JSON; the converted
// document stays in the module until the next conversion or telvaris_document_release.
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/documents/document.h"
#include "formats/documents/document_fonts.h"
#include "formats/documents/page_fonts.h"
#include "formats/json.h"
#include "formats/sql_dump.h"

namespace telvaris {
namespace {

// The font rules of the next conversion, set one at a time by telvaris_document_font.
std::map<std::string, FontRule> rules;
// The last conversion's document.
std::string output;
// The answer of the last call, kept until the next one.
std::string answer;

const char* answerWith(std::string json) {
    answer = std::move(json);
    return answer.c_str();
}

constexpr int kKeep = -1;  // a font rule's form: the font's text is kept as it is
constexpr int kAuto = -1;  // the form of unsure fonts is not named

// A form's number as the JavaScript side counts them (the order of Form), or none.
std::optional<Form> formOf(int number) {
    constexpr Form kForms[] = {Form::Normal, Form::Dinamic, Form::Unicode, Form::Academy};
    return number >= 0 && number < 4 ? std::optional<Form>(kForms[number]) : std::nullopt;
}

// The kind as the page and the package name it; null for bytes that are no document converted
// here.
std::string kindJson(DocumentKind kind) {
    const DocumentFormat* format = documentFormat(kind);
    return format != nullptr ? "\"" + std::string(format->key) + "\"" : "null";
}

// The kind of the document the bytes hold, as kindJson names it, but for an old Word document:
// "doc", converted as the others are, where an old workbook or presentation is "old-office".
std::string kindOf(std::string_view bytes) {
    const DocumentKind kind = documentKind(bytes);
    return kind == DocumentKind::Compound && compoundKind(bytes) == CompoundKind::Word
               ? std::string("\"doc\"")
               : kindJson(kind);
}

// Why a font's text was taken as it was, as a fact the front end words: the reader's reason
// (FontOutcome::why) mapped to a stable name. A font of too little text to tell that the readers
// did not warn of holds no letter of either form (digits, a bullet, a dash: they warn only
// where one stands in it), and is said to hold none, as it is kept rightly.
std::string whyName(const FontOutcome& font, const std::vector<std::string>& warnings) {
    const std::string_view why = font.why;
    if (why.empty()) {
        return "detected";
    }
    if (why == "--font") {
        return "chosen";
    }
    if (why == "--from") {
        return "form-given";
    }
    if (why == "known") {
        return "known-font";
    }
    if (why == "the Unicode font") {
        return "unicode-font";
    }
    if (why == "Unicode") {
        return "unicode-text";
    }
    if (why == "other text" || why == "reads as another language") {
        return "other-text";
    }
    if (why == "no letters") {
        return "no-letters";
    }
    if (why == "too little text to tell") {
        const std::string warned = font.name + " holds too little text";
        const bool letters = std::any_of(warnings.begin(), warnings.end(), [&](const auto& w) {
            return w.compare(0, warned.size(), warned) == 0;
        });
        return letters ? "too-little" : "no-letters";
    }
    if (why.substr(0, 6) == "unsure") {
        return "unsure";
    }
    return "other";
}

std::string fontsJson(const std::vector<FontOutcome>& fonts,
                      const std::vector<std::string>& warnings) {
    std::string json = "[";
    for (const FontOutcome& font : fonts) {
        json += (json.size() > 1 ? ", " : "") + std::string("{\"name\": ") + jsonString(font.name) +
                ", \"form\": " +
                (font.form ? "\"" + std::string(formName(*font.form)) + "\"" : "null") +
                ", \"why\": \"" + whyName(font, warnings) +
                "\", \"letters\": " + std::to_string(font.letters) + "}";
    }
    return json + "]";
}

const char* failWith(const char* code, const std::string& message) {
    return answerWith(std::string("{\"ok\": false, \"code\": \"") + code +
                      "\", \"error\": " + jsonString(message) + "}");
}

// The code of a document the readers refused: by its kind, then by what was refused.
const char* refusalCode(std::string_view bytes, const DocumentError& e, bool intoUnicode) {
    switch (documentKind(bytes)) {
        case DocumentKind::Compound:
            if (compoundKind(bytes) == CompoundKind::Word) {
                // A Word 6 or 95 document or a fast-saved one is an old file to save anew;
                // another is refused as the other documents are.
                if (dynamic_cast<const DocumentNotConverted*>(&e) != nullptr) {
                    return "old-office";
                }
                break;
            }
            return compoundKind(bytes) == CompoundKind::Encrypted ? "encrypted" : "old-office";
        case DocumentKind::OtherZip:
        case DocumentKind::None:
            return "not-document";
        default:
            break;
    }
    // Out of Unicode, a Georgian character with no byte in the form: "U+10F1 has no byte ...",
    // after the part and place that hold it in an XML document.
    if (!intoUnicode &&
        std::string_view(e.what()).find(" has no byte in ") != std::string_view::npos) {
        return "no-byte";
    }
    return "malformed";
}

// The names of a page's linked style sheets as a JSON array.
std::string sheetsJson(const std::vector<std::string>& sheets) {
    std::string json = "[";
    for (const std::string& sheet : sheets) {
        json += (json.size() > 1 ? ", " : "") + jsonString(sheet);
    }
    return json + "]";
}

}  // namespace
}  // namespace telvaris

using namespace telvaris;

extern "C" {

// Names the form of one font's text for the next conversion (form: a form's number, or -1 to
// keep the font's text as it is). Names match whatever their case.
EMSCRIPTEN_KEEPALIVE void telvaris_document_font(const char* name, int form) {
    rules[name] = FontRule{form == kKeep ? std::nullopt : formOf(form)};
}

// The kind of document the bytes hold, by the readers' own test (the whole file for a zip, the
// first kXmlHead bytes for XML): {"kind": "docx", "saveAs": null}, {"kind": "doc"} for an old
// Word document; for an old workbook or presentation {"kind": "old-office", "saveAs": ".xlsx"}
// (the format to save it as, null where its streams do not say), for a password-protected one
// {"kind": "encrypted"}; {"kind": null} for bytes that are no document converted here.
EMSCRIPTEN_KEEPALIVE const char* telvaris_document_kind(const char* bytes, double size) {
    const std::string_view whole(bytes, static_cast<std::size_t>(size));
    const DocumentKind kind = documentKind(whole);
    const char* saveAs = nullptr;
    if (kind == DocumentKind::Compound) {
        switch (compoundKind(whole)) {
            case CompoundKind::Encrypted:
                return answerWith("{\"kind\": \"encrypted\", \"saveAs\": null}");
            case CompoundKind::Word:
                return answerWith("{\"kind\": \"doc\", \"saveAs\": null}");
            case CompoundKind::Excel:
                saveAs = ".xlsx";
                break;
            case CompoundKind::PowerPoint:
                saveAs = ".pptx";
                break;
            case CompoundKind::Other:
                break;
        }
    }
    return answerWith("{\"kind\": " + kindJson(kind) + ", \"saveAs\": " +
                      (saveAs ? "\"" + std::string(saveAs) + "\"" : std::string("null")) + "}");
}

// The kinds of documents, from the readers' table, in its order, and how each is told from its
// bytes: {"formats": [{"kind": "docx", "name": "DOCX", "extensions": ["docx", "docm", ...],
// "converted": true, "bothWays": true, "recognised": "zip-entry", "signs": [[119, ...]]}, ...],
// "zip": [80, 75, 3, 4], "xmlStarts": [[60, 63, ...], ...], "byteOrderMark": [239, 187, 191],
// "xmlHead": 16384}. Signs are bytes (an old Office file's is no text). converted is false for a
// kind refused here (old Office files go through LibreOffice, 2003 XML is not read); bothWays
// says it also goes out of Unicode. The build gives these to the page and the package, which
// tell a document from text before this module is loaded.
EMSCRIPTEN_KEEPALIVE const char* telvaris_document_formats() {
    const auto bytes = [](std::string_view sign) {
        std::string json = "[";
        for (const char c : sign) {
            json += (json.size() > 1 ? ", " : "") + std::to_string(static_cast<unsigned char>(c));
        }
        return json + "]";
    };
    const auto list = [&](const auto& signs) {
        std::string json;
        for (const std::string_view sign : signs) {
            if (!sign.empty()) {
                json += (json.empty() ? "" : ", ") + bytes(sign);
            }
        }
        return "[" + json + "]";
    };
    const auto recognised = [](Recognised by) {
        switch (by) {
            case Recognised::Start:
                return "start";
            case Recognised::XmlAnyOf:
                return "xml-any";
            case Recognised::XmlAllOf:
                return "xml-all";
            case Recognised::ZipEntry:
                return "zip-entry";
            case Recognised::ZipMimetype:
                return "zip-mimetype";
        }
        return "";
    };
    std::string json = "{\"formats\": [";
    for (const DocumentFormat& format : documentFormats()) {
        std::string extensions;
        for (const char* extension : format.extensions) {
            if (extension != nullptr) {
                extensions += (extensions.empty() ? "" : ", ") + jsonString(extension);
            }
        }
        json +=
            std::string(json.back() == '[' ? "" : ", ") + "{\"kind\": " + kindJson(format.kind) +
            ", \"name\": " + jsonString(format.name) + ", \"extensions\": [" + extensions +
            "], \"converted\": " + (format.read != nullptr ? "true" : "false") +
            ", \"bothWays\": " + (format.read != nullptr && format.bothWays ? "true" : "false") +
            ", \"recognised\": \"" + recognised(format.recognised) +
            "\", \"signs\": " + list(format.signs) + "}";
    }
    std::string marks;
    for (const DumpMark& mark : kDumpMarks) {
        marks += (marks.empty() ? "" : ", ") + jsonString(mark.text);
    }
    return answerWith(json + "], \"zip\": " + bytes(kZipSignature) + ", \"xmlStarts\": " +
                      list(kXmlStarts) + ", \"byteOrderMark\": " + bytes(kByteOrderMark) +
                      ", \"xmlHead\": " + std::to_string(kXmlHead) + ", \"dumpMarks\": [" + marks +
                      "], \"dumpHead\": " + std::to_string(kDumpHead) + "}");
}

// Converts a whole document by its fonts, as `telvaris-convert convert` does: into Unicode (to
// 2), its legacy fonts' text shown in unicodeFont; or out of Unicode into the form to, shown in
// legacyFont. from is the form of fonts the detector cannot settle, or -1. Answers {"ok": true,
// "kind", "size", "letters", "unicodeFont", "fonts": [{"name", "form", "why", "letters"}]} with the
// document at telvaris_document_output(), or {"ok": false, "code", "error"}.
EMSCRIPTEN_KEEPALIVE const char* telvaris_convert_document(const char* bytes, double size, int from,
                                                           int to, const char* unicodeFont,
                                                           const char* legacyFont, int replace) {
    const std::string_view whole(bytes, static_cast<std::size_t>(size));
    DocumentOptions options;
    options.fonts = std::move(rules);
    rules.clear();
    output.clear();
    output.shrink_to_fit();
    const std::optional<Form> into = formOf(to);
    if (!into) {
        return failWith("bad-option", "no such form to convert into");
    }
    if (from != kAuto && formOf(from) && *formOf(from) != Form::Unicode) {
        options.from = formOf(from);
    }
    if (!writableFontName(unicodeFont) || !writableFontName(legacyFont)) {
        return failWith("bad-font-name", "a font's name cannot hold a control character");
    }
    if (*unicodeFont != '\0') {
        options.unicodeFont = unicodeFont;
    }
    if (*into != Form::Unicode) {
        if (*legacyFont == '\0') {
            return failWith("legacy-font-needed",
                            "a document out of Unicode needs the font its text is then shown in");
        }
        options.to = into;
        options.legacyFont = legacyFont;
        options.replace = replace != 0;
    }
    try {
        ConvertedDocument done = convertDocument(whole, options);
        output = std::move(done.bytes);
        return answerWith("{\"ok\": true, \"kind\": " + kindOf(whole) +
                          ", \"size\": " + std::to_string(output.size()) +
                          ", \"letters\": " + std::to_string(done.letters) +
                          ", \"unicodeFont\": " + jsonString(options.unicodeFont) +
                          ", \"fonts\": " + fontsJson(done.fonts, done.warnings) + "}");
    } catch (const DocumentError& e) {
        const char* code = refusalCode(whole, e, *into == Form::Unicode);
        if (std::string_view(code) == "no-byte") {
            // "[place: ]U+10F1 has no byte in dinamic text", then the package's option for it.
            const std::string_view what = e.what();
            return failWith(code, std::string(what.substr(0, what.find(" ("))) +
                                      " (replace: true writes ? for each such character)");
        }
        return failWith(code, e.what());
    } catch (const std::bad_alloc&) {
        return failWith("too-large", "the document needs more memory than the browser gives");
    } catch (const std::exception& e) {
        return failWith("malformed", e.what());
    }
}

// Converts an SQL dump into Unicode by column, as `telvaris-convert convert -f auto -t unicode`
// does; the columns named by telvaris_document_font (TABLE.COLUMN) take their form from it,
// from is the form of those the detector cannot settle, or -1. Answers {"ok": true, "dialect":
// "mysql", "size", "letters", "declarations", "columns": [{"name", "form", "why", "letters"}]}
// with the dump at telvaris_document_output(), or {"ok": false, "code": "not-dump", "error"}.
EMSCRIPTEN_KEEPALIVE const char* telvaris_convert_dump(const char* bytes, double size, int from) {
    const std::string_view whole(bytes, static_cast<std::size_t>(size));
    SqlDumpOptions options;
    options.columns = std::move(rules);
    rules.clear();
    output.clear();
    output.shrink_to_fit();
    const std::optional<SqlDialect> dialect = sqlDumpDialect(whole);
    if (!dialect) {
        return failWith("not-dump", "not an SQL dump: no dump's first lines");
    }
    options.dialect = *dialect;
    if (from != kAuto && formOf(from) && *formOf(from) != Form::Unicode) {
        options.from = formOf(from);
    }
    // The dump in memory, read twice (judged, then converted); the output into memory.
    MemorySource memory(whole, true);
    StringSink collect(output);
    try {
        output.reserve(whole.size() + whole.size() / 2);
        ByteInput in(memory, "dump");
        ByteOutput out(collect, "output");
        NoProgress none;
        const ConvertedDump done = convertSqlDump(in, out, options, none);
        std::string columns = "[";
        for (const FontOutcome& column : done.columns) {
            columns += (columns.size() > 1 ? ", " : "") + std::string("{\"name\": ") +
                       jsonString(column.name) + ", \"form\": " +
                       (column.form ? "\"" + std::string(formName(*column.form)) + "\"" : "null") +
                       ", \"why\": \"" +
                       (column.why == "--column" ? "chosen" : whyName(column, {})) +
                       "\", \"letters\": " + std::to_string(column.letters) + "}";
        }
        std::string name = sqlDialectName(*dialect);
        for (char& c : name) {
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        return answerWith("{\"ok\": true, \"dialect\": \"" + name +
                          "\", \"size\": " + std::to_string(output.size()) +
                          ", \"letters\": " + std::to_string(done.letters) +
                          ", \"declarations\": " + std::to_string(done.declarations) +
                          ", \"columns\": " + columns + "]}");
    } catch (const std::bad_alloc&) {
        output.clear();
        return failWith("too-large", "the dump needs more memory than the browser gives");
    }
}

// Converts a page (HTML, XHTML, a PHP template) into Unicode by the fonts it names, as
// `telvaris-convert convert` does, but for linked style sheets, which are not read here. from is
// the form of fonts the detector cannot settle, or -1. Answers {"ok": true, "byFont": true,
// "size", "letters", "unicodeFont", "charsets", "fonts": [...], "sheetsUnread": [the linked
// sheets' names as the page gives them]} with the page at
// telvaris_document_output(); {"ok": true, "byFont": false} for a page that names no font, to be
// converted whole as text; or {"ok": false, "code", "error"}.
EMSCRIPTEN_KEEPALIVE const char* telvaris_convert_page(const char* bytes, double size, int from,
                                                       const char* unicodeFont) {
    const std::string_view whole(bytes, static_cast<std::size_t>(size));
    DocumentOptions options;
    options.fonts = std::move(rules);
    rules.clear();
    output.clear();
    output.shrink_to_fit();
    if (from != kAuto && formOf(from) && *formOf(from) != Form::Unicode) {
        options.from = formOf(from);
    }
    if (!writableFontName(unicodeFont)) {
        return failWith("bad-font-name", "a font's name cannot hold a control character");
    }
    if (*unicodeFont != '\0') {
        options.unicodeFont = unicodeFont;
    }
    try {
        ConvertedPage done = convertPage(whole, options, {});
        if (!done.byFont) {
            return answerWith("{\"ok\": true, \"byFont\": false}");
        }
        output = std::move(done.bytes);
        return answerWith(
            "{\"ok\": true, \"byFont\": true, \"size\": " + std::to_string(output.size()) +
            ", \"letters\": " + std::to_string(done.letters) + ", \"unicodeFont\": " +
            jsonString(options.unicodeFont) + ", \"charsets\": " + std::to_string(done.charsets) +
            ", \"fonts\": " + fontsJson(done.fonts, done.warnings) +
            ", \"sheetsUnread\": " + sheetsJson(done.sheetsUnread) + "}");
    } catch (const std::bad_alloc&) {
        return failWith("too-large", "the page needs more memory than the browser gives");
    }
}

// Where the last conversion's document starts; its size is in that conversion's answer.
EMSCRIPTEN_KEEPALIVE const char* telvaris_document_output() {
    return output.data();
}

// Lets the last conversion's document go.
EMSCRIPTEN_KEEPALIVE void telvaris_document_release() {
    output.clear();
    output.shrink_to_fit();
}
}
