// The converter's entry points for JavaScript, compiled to WebAssembly. The caller hands the
// input over a piece at a time and takes the output the same way, through functions it sets on
// the module (telvarisRead, telvarisWrite, telvarisProgress), so a file of any size converts in
// a few hundred KiB of memory. Each entry point answers in JSON with facts (kinds, counts,
// places, names); the page and the package word them for their people.
#include <emscripten.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/charsets.h"
#include "core/kernels.h"
#include "core/utf8.h"
#include "formats/json.h"
#include "formats/text_file.h"

namespace telvaris {
namespace {

// clang-format off
EM_JS(std::size_t, jsRead, (std::uint8_t* into, std::size_t most), {
    return Module.telvarisRead(into, most);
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

// Text as people paste it and type it, from Normal: its Latin letters are the letters, and
// every other character is itself, in UTF-8 (quotes, dashes, accented letters, emoji). It goes
// through the Normal converter, which makes each byte above ASCII its Windows-1252 character;
// this sink takes those characters back to their bytes, so each UTF-8 sequence of the input
// comes out whole. No letter the converter makes is one of those characters.
class KeptUtf8Sink final : public ByteSink {
public:
    explicit KeptUtf8Sink(ByteSink& to) : to_(to) {
        for (unsigned b = 0x80; b < 0x100; ++b) {
            const char16_t c = charsets::kWindows1252[b];
            (c < 0x100 ? low_[c] : high_[c & 0xFF]) = static_cast<std::uint8_t>(b);
        }
    }

    void write(const std::uint8_t* bytes, std::size_t count) override {
        out_.clear();
        std::size_t at = 0;
        while (heldCount_ > 0 && at < count) {  // a sequence cut by the last write
            held_[heldCount_++] = bytes[at++];
            const Sequence s = readSequence(held_, heldCount_);
            if (s.kind != Sequence::Cut) {
                put(s, held_);
                heldCount_ = 0;
            }
        }
        while (at < count) {
            const Sequence s = readSequence(bytes + at, count - at);
            if (s.kind == Sequence::Cut) {
                std::memcpy(held_, bytes + at, count - at);
                heldCount_ = count - at;
                break;
            }
            put(s, bytes + at);
            at += s.length;
        }
        to_.write(out_.data(), out_.size());
    }

private:
    // The byte a character of the converter's output was, or 0 where it is its own.
    std::uint8_t byteOf(char32_t c) const {
        if (c >= 0x80 && c < 0x100) {
            return low_[c];
        }
        // Windows-1252's characters above U+00FF, each told apart by its low byte.
        const std::uint8_t b = c < 0x10000 ? high_[c & 0xFF] : 0;
        return b != 0 && charsets::kWindows1252[b] == c ? b : 0;
    }

    void put(const Sequence& s, const std::uint8_t* at) {
        const std::uint8_t b = s.kind == Sequence::Valid ? byteOf(s.codePoint) : 0;
        if (b != 0) {
            out_.push_back(b);
        } else {
            out_.insert(out_.end(), at, at + s.length);
        }
    }

    ByteSink& to_;
    std::array<std::uint8_t, 256> low_{};   // U+0080..U+00FF: the byte it was
    std::array<std::uint8_t, 256> high_{};  // Windows-1252's characters above U+00FF by low byte
    std::vector<std::uint8_t> out_;         // what one write passes on
    std::uint8_t held_[4] = {};             // a sequence cut by the end of a write
    std::size_t heldCount_ = 0;             // how many bytes of held_ are used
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

constexpr int kReplace = 1;         // '?' for what has no byte
constexpr int kKeepCharset = 2;     // a page's character set declarations stay as they are
constexpr int kCopyOther = 4;       // with "auto": text in none of the forms is copied
constexpr int kMisreadDinamic = 8;  // Dinamic text held as Windows-1252 characters in UTF-8

// What a caller names as the input's form: "auto", a form's name, or "normal-utf8", Normal
// text whose other characters are UTF-8 (text as people paste it).
constexpr const char* kAuto = "auto";
constexpr const char* kNormalUtf8 = "normal-utf8";

}  // namespace
}  // namespace telvaris

using namespace telvaris;

extern "C" {

// Converts the input into the output; from is named as above, to a form's name, size the
// input's size for progress (0 when unknown), placing how many problems to place. Answers
// {"ok": true, "from", "encoding", "copied", "other", "charsets", "unmappable", "invalid",
// "events", "problems"}; or {"ok": false, "reason": "cannot-convert"} with the same members
// where characters have no byte in the target; {"ok": false, "reason": "form-unknown",
// "detection": {...}} where the form could not be told; {"ok": false, "reason": "options"} for
// a form it does not know; {"ok": false, "reason": "error", "error"} for anything else.
EMSCRIPTEN_KEEPALIVE const char* telvaris_convert(const char* name, const char* from,
                                                  const char* to, int flags, double size,
                                                  int placing) {
    const bool keptUtf8 = std::strcmp(from, kNormalUtf8) == 0;
    const auto fromForm = keptUtf8 ? std::optional<Form>(Form::Normal) : parseForm(from);
    const auto toForm = parseForm(to);
    const bool autoFrom = std::strcmp(from, kAuto) == 0;
    if ((!autoFrom && !fromForm) || !toForm || (keptUtf8 && *toForm != Form::Unicode)) {
        return answerWith("{\"ok\": false, \"reason\": \"options\"}");
    }
    ConvertOptions options;
    options.autoFrom = autoFrom;
    options.from = fromForm.value_or(Form::Normal);
    options.encoding = (flags & kMisreadDinamic) != 0 && options.from == Form::Dinamic
                           ? Encoding::Windows1252InUtf8
                           : Encoding::Utf8;
    options.to = *toForm;
    options.replace = (flags & kReplace) != 0;
    options.keepCharset = (flags & kKeepCharset) != 0;
    options.copyOther = (flags & kCopyOther) != 0;
    options.placing = placing > 0 ? static_cast<std::size_t>(placing) : 1;
    try {
        JsSource source;
        JsSink sink;
        KeptUtf8Sink kept(sink);
        JsProgress progress;
        ByteInput in(source, name);
        ByteOutput out(keptUtf8 ? static_cast<ByteSink&>(kept) : sink, "the output");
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
    } catch (const std::exception& e) {
        return answerWith(
            "{\"ok\": false, \"reason\": \"error\", \"error\": " + jsonString(e.what()) + "}");
    }
}

// Tells which form the input is in, reading no more of it than the converter would:
// {"form", "encoding", "letters", "score", "evidence"} as `detect --json` prints them.
EMSCRIPTEN_KEEPALIVE const char* telvaris_detect() {
    try {
        JsSource source;
        ByteInput in(source, "input");
        return answerWith("{" + detectionFields(sniff(in)) + "}");
    } catch (const std::exception& e) {
        return answerWith(
            "{\"ok\": false, \"reason\": \"error\", \"error\": " + jsonString(e.what()) + "}");
    }
}

// The instruction set the kernels were compiled for.
EMSCRIPTEN_KEEPALIVE const char* telvaris_kernels() {
    return answerWith(kernels::currentKernels());
}
}
