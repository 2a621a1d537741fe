// The converter's entry points for JavaScript, compiled to WebAssembly. The caller hands the
// input over a piece at a time and takes the output the same way, through functions it sets on
// the module (telvarisRead, telvarisWrite, telvarisProgress; telvarisReadAt and telvarisSize for an
// input read at will, whose middle and end the detector then samples), so a file of any size
// converts in a few hundred KiB of memory. Each entry point answers in JSON with facts (kinds,
// counts, places, names); the page and the package word them for their people.
#include <emscripten.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/forms.h"
#include "core/kernels.h"
#include "core/languages.h"
#include "formats/json.h"
#include "formats/text_file.h"

namespace telvaris {
namespace {

// clang-format off
EM_JS(std::size_t, jsRead, (std::uint8_t* into, std::size_t most), {
    return Module.telvarisRead(into, most);
});
// The source's size, when it can be read at will (a file, bytes in memory), else -1.
EM_JS(double, jsLength, (), {
    return Module.telvarisReadAt && Module.telvarisSize >= 0 ? Module.telvarisSize : -1;
});
EM_JS(std::size_t, jsReadAt, (double offset, std::uint8_t* into, std::size_t most), {
    return Module.telvarisReadAt(offset, into, most);
});
EM_JS(void, jsWrite, (const std::uint8_t* bytes, std::size_t count), {
    Module.telvarisWrite(bytes, count);
});
EM_JS(void, jsProgress, (int percent), {
    if (Module.telvarisProgress) Module.telvarisProgress(percent);
});
// clang-format on

class JsSource final : public ByteSource {
public:
    std::size_t read(std::uint8_t* into, std::size_t most) override { return jsRead(into, most); }
    std::optional<std::uint64_t> length() override {
        const double size = jsLength();
        return size < 0 ? std::nullopt : std::optional<std::uint64_t>(size);
    }
    std::size_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t most) override {
        return jsReadAt(static_cast<double>(offset), into, most);
    }
};

class JsSink final : public ByteSink {
public:
    void write(const std::uint8_t* bytes, std::size_t count) override { jsWrite(bytes, count); }
};

class JsProgress final : public ProgressSink {
public:
    void report(std::int64_t percent) override {
        if (shown_.update(percent)) {
            jsProgress(shown_.value());
        }
    }

private:
    ShownPercent shown_;
};

// The answer of the last call, kept until the next one.
std::string answer;

const char* answerWith(std::string json) {
    answer = std::move(json);
    return answer.c_str();
}

const char* problemKindName(ProblemKind kind) {
    return kind == ProblemKind::NoByte ? "no-byte" : "invalid";
}

std::string problemsJson(const Converted& done, Form to) {
    std::string json = "[";
    for (const Problem& p : done.report.placed) {
        json += (json.size() > 1 ? ", " : "") + std::string("{\"kind\": \"") +
                problemKindName(p.kind) + "\", \"codePoint\": " + std::to_string(p.codePoint) +
                ", \"offset\": " + std::to_string(p.offset) +
                ", \"line\": " + std::to_string(p.line) +
                ", \"column\": " + std::to_string(p.column) +
                ", \"message\": " + jsonString(describe(p, to, done.encoding)) + "}";
    }
    return json + "]";
}

std::string eventsJson(const Converted& done) {
    std::string json = "[";
    for (const Event& e : done.events) {
        json += (json.size() > 1 ? ", " : "") + std::string("{\"kind\": \"") + eventName(e.kind) +
                "\", \"warning\": " + (isWarning(e.kind) ? "true" : "false") +
                ", \"count\": " + std::to_string(e.count) +
                ", \"detail\": " + jsonString(e.detail) +
                ", \"message\": " + jsonString(wording(e)) + "}";
    }
    return json + "]";
}

// The detector's model of the languages, handed over after the page is shown (its some 85 KB
// are no part of the first load); null until then.
const std::uint16_t* languageModel = nullptr;

constexpr int kReplace = 1;      // '?' for what has no byte
constexpr int kKeepCharset = 2;  // a page's character set declarations stay as they are
constexpr int kCopyOther = 4;    // with "auto": text in none of the forms is copied
}  // namespace

// What a conversion or detection that needed the detector's model before it was handed over
// throws: answered {"ok": false, "reason": "model"}, for the caller to ask again once it has
// handed the model over (a named form mostly needs none, and converts before it comes).
struct ModelNotHere : std::logic_error {
    ModelNotHere()
        : std::logic_error("the detector's language model has not been handed to the module") {}
};

// The table this module was handed; a detection that needs it before then is not a verdict on
// other terms than the command line's, but a question for later.
const std::uint16_t* languageFingerprints() {
    if (languageModel == nullptr) {
        throw ModelNotHere();
    }
    return languageModel;
}

}  // namespace telvaris

using namespace telvaris;

extern "C" {

// The table of forms: {"forms": [{"name", "title", "about", "utf8", "utf8Variant"}], "inputs":
// [names that only an input is named by, such as "dinamic-utf8"]}.
EMSCRIPTEN_KEEPALIVE const char* telvaris_forms() {
    std::string forms;
    std::string inputs;
    for (const FormRow& row : kFormTable) {
        forms += std::string(forms.empty() ? "" : ", ") + "{\"name\": " + jsonString(row.name) +
                 ", \"title\": " + jsonString(row.title) + ", \"about\": " + jsonString(row.about) +
                 ", \"utf8\": " + (row.utf8 ? "true" : "false") +
                 ", \"utf8Variant\": " + jsonString(row.utf8Variant) + "}";
        if (*row.utf8Variant != '\0' && !parseForm(row.utf8Variant)) {
            inputs += std::string(inputs.empty() ? "" : ", ") + jsonString(row.utf8Variant);
        }
    }
    return answerWith("{\"forms\": [" + forms + "], \"inputs\": [" + inputs + "]}");
}

// Converts the input into the output; from is a form's name, a name only inputs have
// ("dinamic-utf8") or "auto", to a form's name, size the input's size for progress (0 when
// unknown), placing how many problems to place. Answers {"ok": true, "from", "encoding",
// "copied", "other", "charsets", "unmappable", "invalid", "events", "problems"}; or {"ok":
// false, "reason": "cannot-convert"} with the same members where characters have no byte in
// the target; {"ok": false, "reason": "form-unknown", "detection": {...}} where the form could
// not be told; {"ok": false, "reason": "options"} for a name it does not know; {"ok": false,
// "reason": "model"} where it needed the detector's model before it was handed over (what was
// written then is to be thrown away); {"ok": false, "reason": "error", "error"} for anything
// else.
EMSCRIPTEN_KEEPALIVE const char* telvaris_convert(const char* name, const char* from,
                                                  const char* to, int flags, double size,
                                                  int placing) {
    const std::string_view fromName = from;
    const auto named = parseInputForm(fromName);
    const auto target = parseForm(to);
    if ((!named && fromName != "auto") || !target) {
        return answerWith("{\"ok\": false, \"reason\": \"options\"}");
    }
    ConvertOptions options;
    options.autoFrom = !named;
    options.from = named ? named->form : Form::Normal;
    options.encoding = named && named->misreadUtf8 ? Encoding::Windows1252InUtf8 : Encoding::Utf8;
    options.to = *target;
    options.replace = (flags & kReplace) != 0;
    options.keepCharset = (flags & kKeepCharset) != 0;
    options.copyOther = (flags & kCopyOther) != 0;
    options.placing = placing > 0 ? static_cast<std::size_t>(placing) : 1;
    try {
        JsSource source;
        JsSink sink;
        JsProgress progress;
        ByteInput in(source, name);
        ByteOutput out(sink, "the output");
        if (options.autoFrom) {
            // The form told first, so that one the detector cannot tell is answered as a fact.
            const Detection found = sniff(in);
            const bool copied = found.verdict == Verdict::Other && options.copyOther;
            if ((found.verdict == Verdict::Other && !copied) || found.verdict == Verdict::Unsure) {
                return answerWith("{\"ok\": false, \"reason\": \"form-unknown\", \"detection\": {" +
                                  detectionFields(found) + "}}");
            }
        }
        const Converted done =
            convertText(in, out, static_cast<std::uint64_t>(size), options, progress);
        const bool failed = done.report.problems() > 0 && !options.replace;
        const std::string members = std::string("\"from\": \"") + formName(done.from) +
                                    "\", \"encoding\": \"" + encodingName(done.encoding) +
                                    "\", \"copied\": " + (done.copied ? "true" : "false") +
                                    ", \"other\": " + (done.other ? "true" : "false") +
                                    ", \"charsets\": " + std::to_string(done.charsets) +
                                    ", \"unmappable\": " + std::to_string(done.report.unmappable) +
                                    ", \"invalid\": " + std::to_string(done.report.invalid) +
                                    ", \"events\": " + eventsJson(done) +
                                    ", \"problems\": " + problemsJson(done, options.to);
        if (failed) {
            return answerWith("{\"ok\": false, \"reason\": \"cannot-convert\", " + members + "}");
        }
        return answerWith("{\"ok\": true, " + members + "}");
    } catch (const ModelNotHere&) {
        return answerWith("{\"ok\": false, \"reason\": \"model\"}");
    } catch (const std::exception& e) {
        return answerWith(
            "{\"ok\": false, \"reason\": \"error\", \"error\": " + jsonString(e.what()) + "}");
    }
}

// Tells which form the input is in, reading no more of it than the converter would:
// {"form", "encoding", "letters", "score", "evidence"} as `detect --json` prints them; {"ok":
// false, "reason": "model"} before the detector's model was handed over, where it needed it.
EMSCRIPTEN_KEEPALIVE const char* telvaris_detect() {
    try {
        JsSource source;
        ByteInput in(source, "input");
        return answerWith("{" + detectionFields(sniff(in)) + "}");
    } catch (const ModelNotHere&) {
        return answerWith("{\"ok\": false, \"reason\": \"model\"}");
    } catch (const std::exception& e) {
        return answerWith(
            "{\"ok\": false, \"reason\": \"error\", \"error\": " + jsonString(e.what()) + "}");
    }
}

// Takes the detector's model of the languages: size bytes at model, in memory the caller got
// with malloc and leaves to the module for good. Answers 1, or 0 (and keeps nothing) where the
// size is not the table's.
EMSCRIPTEN_KEEPALIVE int telvaris_language_model(const std::uint16_t* model, std::size_t size) {
    if (size != languageModelHashes() * sizeof(std::uint16_t)) {
        return 0;
    }
    languageModel = model;
    return 1;
}

// The instruction set the kernels were compiled for.
EMSCRIPTEN_KEEPALIVE const char* telvaris_kernels() {
    return answerWith(kernels::currentKernels());
}
}
