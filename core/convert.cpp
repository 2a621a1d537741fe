#include "convert.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "page_scanner.h"
#include "passes.h"
#include "step_progress.h"

namespace telvaris {
namespace {

// Input bytes converted at a time: the decode scanner's block, so the Unicode converters do
// not cut it further.
constexpr std::size_t kPiece = PageScanner::kBlock;

void copyPass(ByteInput& input, ByteOutput& output, std::uint64_t size, ProgressSink& sink) {
    StepProgress progress(size, sink, output);
    for (auto text = input.available(); !text.empty(); text = input.available()) {
        const std::size_t count = atMost(progress.stepsToNextChange(), text.size());
        output.write(text.first(count));
        input.consume(count);
        progress.advance(count);
    }
    output.flush();
}

// The first problem a converter met, if it reports any.
template <typename Converter>
const std::optional<Problem>& firstProblem(const Converter& converter) {
    static const std::optional<Problem> none;
    if constexpr (requires { converter.report(); }) {
        return converter.report().first;
    } else {
        return none;
    }
}

// Feeds the input to a converter a piece at a time; convert(in, count, out) writes into out,
// with room for count * growth + slack bytes, and returns how many. It writes straight into the
// output's buffer, or through one of its own where that buffer is too small (as in tests). With
// OnProblem::Stop the output ends where the first problem stands.
template <typename Converter>
void unicodePass(Converter& converter, std::size_t growth, std::size_t slack, ByteInput& input,
                 ByteOutput& output, std::uint64_t size, ProgressSink& sink, OnProblem onProblem) {
    const std::size_t most = kPiece * growth + slack;
    const auto own = output.capacity() < most ? std::make_unique_for_overwrite<std::uint8_t[]>(most)
                                              : std::unique_ptr<std::uint8_t[]>();
    std::uint64_t written = 0;  // output bytes kept
    const auto write = [&](auto convert) {
        std::uint8_t* const to = own ? own.get() : output.room(most);
        std::size_t count = convert(to);
        const std::optional<Problem>& first = firstProblem(converter);
        if (onProblem == OnProblem::Stop && first) {
            count = static_cast<std::size_t>(std::max(first->written, written) - written);
        }
        written += count;
        if (own) {
            output.write({to, count});
        } else {
            output.wrote(count);
        }
    };
    StepProgress progress(size, sink, output);
    for (auto text = input.available(); !text.empty(); text = input.available()) {
        const std::size_t count =
            atMost(progress.stepsToNextChange(), std::min(text.size(), kPiece));
        write([&](std::uint8_t* out) { return converter.convert(text.data(), count, out); });
        input.consume(count);
        progress.advance(count);
    }
    if constexpr (requires { converter.finish(nullptr); }) {
        write([&](std::uint8_t* out) { return converter.finish(out); });
    }
    output.flush();
}

// A converter out of Unicode fed through a first stage that makes UTF-8: from UTF-16, or
// mending Dinamic text misread as Windows-1252.
template <typename First>
class Through {
public:
    // Room per input byte: the first stage makes at most 2 UTF-8 bytes of each (2 UTF-16
    // bytes make at most 3, a misread letter's 2 bytes make 3), and those make one byte of an
    // 8-bit form or themselves.
    static constexpr std::size_t kGrowth = 2;
    static constexpr std::size_t kSlack = First::kSlack + FromUnicode::kSlack;

    Through(First first, FromUnicode& inner)
        : first_(std::move(first)),
          inner_(inner),
          utf8_(std::make_unique_for_overwrite<std::uint8_t[]>(kPiece * kGrowth + kSlack)) {}

    std::size_t convert(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
        return inner_.convert(utf8_.get(), first_.convert(in, count, utf8_.get()), out);
    }
    std::size_t finish(std::uint8_t* out) {
        const std::size_t written = inner_.convert(utf8_.get(), first_.finish(utf8_.get()), out);
        return written + inner_.finish(out + written);
    }
    const UnicodeReport& report() const { return inner_.report(); }

private:
    First first_;
    FromUnicode& inner_;
    std::unique_ptr<std::uint8_t[]> utf8_;  // one piece's UTF-8
};

// Between two 8-bit forms without a pass of their own (Academy and either other): into Unicode
// and out of it again, a piece at a time.
class ThroughUnicode {
public:
    // Each input byte is one character, which is one output byte or a '?'.
    static constexpr std::size_t kGrowth = 1;
    static constexpr std::size_t kSlack = FromUnicode::kSlack;

    ThroughUnicode(Form from, Form to)
        : in_(from),
          out_(to),
          utf8_(std::make_unique_for_overwrite<std::uint8_t[]>(kPiece * ToUnicode::kMaxGrowth +
                                                               ToUnicode::kSlack)) {}

    std::size_t convert(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
        return out_.convert(utf8_.get(), in_.convert(in, count, utf8_.get()), out);
    }
    std::size_t finish(std::uint8_t* out) { return out_.finish(out); }
    const UnicodeReport& report() const { return out_.report(); }

private:
    ToUnicode in_;
    FromUnicode out_;
    std::unique_ptr<std::uint8_t[]> utf8_;  // one piece in UTF-8
};

}  // namespace

UnicodeReport ConvertPass(Form from, Form to, ByteInput& input, ByteOutput& output,
                          std::uint64_t size, ProgressSink& sink, OnProblem onProblem,
                          Encoding encoding) {
    // Mended first, then taken to any form, Dinamic itself included.
    if (from == Form::Dinamic && encoding == Encoding::Windows1252InUtf8) {
        FromUnicode converter(to);
        Through<FromMisreadDinamic> mended(FromMisreadDinamic(), converter);
        unicodePass(mended, mended.kGrowth, mended.kSlack, input, output, size, sink, onProblem);
        return converter.report();
    }
    if (from == to && from != Form::Unicode) {
        copyPass(input, output, size, sink);
        return {};
    }
    if (from == Form::Dinamic && to == Form::Normal) {
        EncodePass(input, output, size, sink);
        return {};
    }
    if (from == Form::Normal && to == Form::Dinamic) {
        DecodePass(input, output, size, sink);
        return {};
    }
    if (from != Form::Unicode && to != Form::Unicode) {  // Academy and another 8-bit form
        ThroughUnicode through(from, to);
        unicodePass(through, ThroughUnicode::kGrowth, ThroughUnicode::kSlack, input, output, size,
                    sink, onProblem);
        return through.report();
    }
    if (to == Form::Unicode && from != Form::Unicode) {
        ToUnicode converter(from);
        unicodePass(converter, ToUnicode::kMaxGrowth, ToUnicode::kSlack, input, output, size, sink,
                    onProblem);
        return {};
    }
    FromUnicode converter(to);
    if (from == Form::Unicode && encoding != Encoding::Utf8) {
        Through<FromUtf16> utf16(FromUtf16(encoding), converter);
        unicodePass(utf16, utf16.kGrowth, utf16.kSlack, input, output, size, sink, onProblem);
        return converter.report();
    }
    unicodePass(converter, 1, FromUnicode::kSlack, input, output, size, sink, onProblem);
    return converter.report();
}

}  // namespace telvaris
