#include "formats/text_file.h"

#include <algorithm>
#include <iterator>
#include <span>

#include "core/convert.h"
#include "core/utf8.h"
#include "formats/charset_declaration.h"

namespace telvaris {
namespace {

// Detection reads a file whole up to this much, and the start of a longer one; or, of a longer
// file whose bytes can be read at will, as much in three samples: its start, and kSample bytes
// each from its middle and its end, so that Georgian after a long preface, or a form that changes
// further on, is seen.
constexpr std::size_t kSniffLimit = kStreamBuffer;
constexpr std::size_t kSample = kSniffLimit / 4;
// How far into a sample a line end is looked for, to start and end it with whole lines.
constexpr std::size_t kLineReach = 4096;

Encoding encodingOf(const Detection& found) {
    for (const Encoding encoding : kEncodings) {
        if (found.encoding == encodingName(encoding)) {
            return encoding;
        }
    }
    return Encoding::Utf8;
}

// How input named Unicode is stored, UTF-8 or UTF-16, from its first bytes: a byte-order mark
// or UTF-16's pattern of zero bytes shows there, so nothing more is read to tell.
Encoding unicodeEncoding(ByteInput& in) {
    constexpr std::size_t kEnough = 4096;
    const auto start = in.peek(kEnough);
    FormDetector detector;
    detector.add(start.data(), start.size());
    return encodingOf(detector.detect());
}

// Text named Normal whose start is valid UTF-8 with characters above ASCII (a byte-order mark
// apart) is most likely Normal text as editors save it today: said, as -f normal still reads it
// as Windows-1252 bytes.
void warnOfUtf8(ByteInput& in, Converted& done) {
    const auto start = in.peek(kSniffLimit);
    std::uint8_t held[4] = {};
    std::size_t heldCount = 0;
    std::uint64_t invalid = 0;
    std::uint64_t above = 0;
    readUtf8(
        start.data(), start.size(), held, heldCount, [](std::uint8_t) {},
        [&](const Sequence& s, const std::uint8_t* at) {
            invalid += s.kind == Sequence::Invalid;
            above += s.kind == Sequence::Valid && !(s.codePoint == 0xFEFF && at == start.data());
        });
    if (invalid == 0 && above > 0) {
        done.events.push_back({EventKind::NormalLooksUtf8, above, {}});
    }
}

// The form to convert from: as named, or as detected. Sets copied (and other) where the input
// is to be copied as it is.
Form formOf(ByteInput& in, const ConvertOptions& options, Converted& done) {
    if (!options.autoFrom) {
        done.encoding = options.from == Form::Unicode ? unicodeEncoding(in) : options.encoding;
        if (options.from == Form::Normal) {
            warnOfUtf8(in, done);
        }
        return options.from;
    }
    const Detection found = sniff(in);
    switch (found.verdict) {
        case Verdict::Unicode:
            done.encoding = encodingOf(found);
            return Form::Unicode;
        case Verdict::Dinamic:
            done.encoding = encodingOf(found);
            return Form::Dinamic;
        case Verdict::Academy:
            return Form::Academy;
        case Verdict::Normal:
            return Form::Normal;
        case Verdict::NormalUtf8:
            return Form::NormalUtf8;
        case Verdict::NoLetters:
            done.copied = true;
            done.events.push_back({EventKind::NothingToConvert, 0, found.evidence});
            return options.to;
        case Verdict::Other:
        case Verdict::Unsure:
            if (options.copyOther && (found.verdict == Verdict::Other || options.copyUnsure)) {
                done.copied = done.other = true;
                done.events.push_back(
                    {EventKind::LeftUnconverted, 0,
                     (found.encoding == "binary" ? std::string("binary")
                                                 : std::string(verdictName(found.verdict))) +
                         " (" + found.evidence + ")"});
                return options.to;
            }
            break;
    }
    throw ConversionError(in.name() + ": cannot tell which form it is in: " +
                          verdictName(found.verdict) + " (" + found.evidence + ")" +
                          // An unsure verdict's evidence says already what would settle it;
                          // a binary file named a form would have its bytes taken for text.
                          (found.verdict == Verdict::Unsure ? ""
                           : found.encoding == "binary" ? "; a binary file is not converted as text"
                                                        : "; name it with --from"));
}

// A file going into Unicode, or out of it, says so where it declares its character set: each
// declaration a browser or XML parser acts on is rewritten in the input before the pass
// converts it. PHP header() calls that name one are told, as they cannot be rewritten safely.
void rewriteDeclarations(ByteInput& in, Form from, Form to, Converted& done) {
    if ((from == Form::Unicode) == (to == Form::Unicode)) {
        return;
    }
    const auto start = in.peek(kCharsetDeclarationReach);
    for (const std::uint64_t line : headerCallsNamingCharset(start)) {
        done.events.push_back({EventKind::HeaderCharset, 0, "line " + std::to_string(line)});
    }
    const std::string wanted = to == Form::Unicode ? "UTF-8" : "windows-1252";
    std::vector<CharsetDeclaration> found = findCharsetDeclarations(start);
    std::erase_if(found, [&](const CharsetDeclaration& d) {
        return isUtf8Name(d.name) == (to == Form::Unicode);
    });
    if (found.empty()) {
        return;
    }
    std::string was = found.front().name;
    for (auto d = found.rbegin(); d != found.rend(); ++d) {  // the last first: offsets stay
        in.replace(d->offset, d->name.size(),
                   {reinterpret_cast<const std::uint8_t*>(wanted.data()), wanted.size()});
    }
    done.charsets = found.size();
    done.events.push_back({EventKind::CharsetRewritten, found.size(), was + " -> " + wanted});
}

// Skips a UTF-8 byte-order mark at the start of the input: no form has a use for it.
void skipByteOrderMark(ByteInput& in, Converted& done) {
    const auto start = in.peek(sizeof kUtf8ByteOrderMark);
    if (start.size() == sizeof kUtf8ByteOrderMark &&
        std::equal(start.begin(), start.end(), std::begin(kUtf8ByteOrderMark))) {
        in.consume(sizeof kUtf8ByteOrderMark);
        done.events.push_back({EventKind::ByteOrderMark, 0, {}});
    }
}

// What a conversion out of Unicode is worth telling.
void tellReport(const UnicodeReport& report, Form to, Converted& done) {
    if (report.problems() > 0) {
        done.events.push_back(
            {EventKind::Replaced, report.problems(), describe(*report.first(), to, done.encoding)});
    }
    if (report.byteOrderMark) {
        done.events.push_back({EventKind::ByteOrderMark, 0, {}});
    }
    if (report.mtavruli > 0) {
        done.events.push_back({EventKind::Mtavruli, report.mtavruli, {}});
    }
    if (report.ambiguous > 0) {
        done.events.push_back({EventKind::WillNotComeBack, report.ambiguous, {}});
    }
}

// Where a sample starting in the middle of the text begins: after the first line end near its
// start (and the zero byte after it, UTF-16's high byte), else after the continuation bytes of
// a UTF-8 sequence cut there.
std::size_t sampleStart(std::span<const std::uint8_t> sample) {
    const auto near = sample.first(std::min(sample.size(), kLineReach));
    if (const auto line = std::find(near.begin(), near.end(), '\n'); line != near.end()) {
        std::size_t at = static_cast<std::size_t>(line - near.begin()) + 1;
        return at + (at < sample.size() && sample[at] == 0 ? 1 : 0);
    }
    std::size_t at = 0;
    while (at < 3 && at < sample.size() && (sample[at] & 0xC0) == 0x80) {
        ++at;
    }
    return at;
}

// Where a sample ending in the middle of the text ends: after its last line end near its end
// (and the zero byte after it), else where it is cut (the detector drops a cut UTF-8 sequence).
std::size_t sampleEnd(std::span<const std::uint8_t> sample) {
    const std::size_t from = sample.size() - std::min(sample.size(), kLineReach);
    for (std::size_t at = sample.size(); at > from; --at) {
        if (sample[at - 1] == '\n') {
            return at + (at < sample.size() && sample[at] == 0 ? 1 : 0);
        }
    }
    return sample.size();
}

// The middle and the end of a text of size bytes, whose first seen bytes the detector has, read
// at will as samples of whole lines where lines are short: the input reads on from its start
// as if they had not been read.
void addSamples(ByteInput& in, std::uint64_t size, std::uint64_t seen, FormDetector& detector) {
    const auto bytes = uninitializedBytes(kSample);
    const std::uint64_t middle = std::max(seen, size / 2 - kSample / 2);
    const std::uint64_t end = std::max(middle + kSample, size - kSample);
    for (const std::uint64_t from : {middle, end}) {
        const std::size_t got = in.readAhead(from, bytes.get(), kSample);
        std::span<const std::uint8_t> sample(bytes.get(), got);
        // A sample that adjoins what came before, or reaches the end, is not cut there.
        const std::size_t first = from > seen ? sampleStart(sample) : 0;
        const std::size_t last = from + got < size ? sampleEnd(sample) : got;
        if (first >= last) {
            continue;
        }
        detector.skip(from + first - seen);
        detector.add(sample.data() + first, last - first);
        seen = from + last;
    }
}

}  // namespace

bool namesScript(std::string_view name) {
    for (const std::string_view extension : {".js", ".mjs", ".cjs"}) {
        if (name.size() > extension.size() &&
            std::equal(extension.rbegin(), extension.rend(), name.rbegin(),
                       [](char e, char c) { return e == (c >= 'A' && c <= 'Z' ? c + 32 : c); })) {
            return true;
        }
    }
    return false;
}

Detection sniff(ByteInput& in) {
    if (namesScript(in.name())) {
        return Detection{Verdict::Other, "a script: code, converted only with its form named"};
    }
    FormDetector detector;
    std::size_t seen = 0;
    for (std::size_t want = 4096;; want *= 2) {
        const auto bytes = in.peek(want);
        detector.add(bytes.data() + seen, bytes.size() - seen);
        seen = bytes.size();
        if (detector.settled() || bytes.size() < want || want >= kSniffLimit) {
            return detector.detect();
        }
        if (want == kSniffLimit - 2 * kSample) {
            if (const auto size = in.remaining(); size && *size > kSniffLimit) {
                addSamples(in, *size, seen, detector);
                return detector.detect();
            }
        }
    }
}

Converted convertText(ByteInput& in, ByteOutput& out, std::uint64_t size,
                      const ConvertOptions& options, ProgressSink& sink) {
    Converted done;
    done.size = size;
    done.from = formOf(in, options, done);
    if (done.from != Form::Unicode && !done.copied) {
        skipByteOrderMark(in, done);  // from Unicode the conversion skips it and says so
    }
    // Mended Dinamic text is UTF-8 already: its declarations say so, and stay unless the
    // target is an 8-bit form.
    const Form declaredFrom =
        done.encoding == Encoding::Windows1252InUtf8 ? Form::Unicode : done.from;
    if (done.encoding == Encoding::Windows1252InUtf8) {
        done.events.push_back({EventKind::MendedMisreadDinamic, 0, {}});
    }
    if (done.encoding == Encoding::Utf16LE || done.encoding == Encoding::Utf16BE) {
        done.events.push_back({EventKind::ReadAsUtf16, 0, encodingName(done.encoding)});
    } else if (!options.keepCharset && !done.copied) {
        rewriteDeclarations(in, declaredFrom, options.to, done);
    }
    // A file copied as it is goes through the copy that one 8-bit form to itself is.
    done.report =
        ConvertPass(done.copied ? Form::Normal : done.from, done.copied ? Form::Normal : options.to,
                    in, out, size, sink, options.replace ? OnProblem::Replace : OnProblem::Stop,
                    done.encoding, options.placing);
    if (done.report.problems() == 0 || options.replace) {
        tellReport(done.report, options.to, done);
    }
    return done;
}

ConversionError cannotConvert(const std::string& name, const Converted& done, Form to,
                              const std::string& outcome) {
    return ConversionError(name + ": " + describe(*done.report.first(), to, done.encoding) + "; " +
                           counted(done.report.problems(), "character") +
                           " in all cannot be converted, so " + outcome +
                           " (--replace writes ? for each)");
}

}  // namespace telvaris
