#include "convert.h"

#include <algorithm>
#include <memory>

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
const Problem* firstProblem(const Converter& converter) {
    if constexpr (requires { converter.report(); }) {
        return converter.report().first();
    } else {
        return nullptr;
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
    const auto own =
        output.capacity() < most ? uninitializedBytes(most) : std::unique_ptr<std::uint8_t[]>();
    std::uint64_t written = 0;  // output bytes kept
    const auto write = [&](auto convert) {
        std::uint8_t* const to = own ? own.get() : output.room(most);
        std::size_t count = convert(to);
        const Problem* const first = firstProblem(converter);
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

// A converter out of Unicode fed through a first stage that makes UTF-8: from UTF-16, from
// Dinamic text misread as Windows-1252 (mending it), or from an 8-bit form (Academy to and from
// the other two, which have no pass of their own between them).
template <typename First>
class Through {
public:
    // Room per input byte: the first stage makes at most First::kMaxGrowth UTF-8 bytes of each,
    // and those make one byte of an 8-bit form or themselves; a character is at most as long in
    // the output as in the UTF-8, and no 8-bit byte makes more than one character, of at most
    // three bytes (a Dinamic quotation mark kept in Normal text in UTF-8).
    static constexpr std::size_t kGrowth = 3;
    static constexpr std::size_t kSlack = First::kSlack + FromUnicode::kSlack;

    template <typename... FirstArguments>
    Through(Form to, std::size_t placing, FirstArguments... first)
        : first_(first...),
          out_(to, placing),
          utf8_(uninitializedBytes(kPiece * First::kMaxGrowth + First::kSlack)) {}

    std::size_t convert(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
        return out_.convert(utf8_.get(), first_.convert(in, count, utf8_.get()), out);
    }
    std::size_t finish(std::uint8_t* out) {
        std::size_t written = 0;
        if constexpr (requires { first_.finish(nullptr); }) {
            written = out_.convert(utf8_.get(), first_.finish(utf8_.get()), out);
        }
        return written + out_.finish(out + written);
    }
    const UnicodeReport& report() const { return out_.report(); }

private:
    First first_;
    FromUnicode out_;
    std::unique_ptr<std::uint8_t[]> utf8_;  // one piece's UTF-8
};

// Runs a converter made of a first stage and a conversion out of Unicode; returns its report.
template <typename First, typename... FirstArguments>
UnicodeReport throughPass(Form to, ByteInput& input, ByteOutput& output, std::uint64_t size,
                          ProgressSink& sink, OnProblem onProblem, std::size_t placing,
                          FirstArguments... first) {
    Through<First> through(to, placing, first...);
    unicodePass(through, Through<First>::kGrowth, Through<First>::kSlack, input, output, size, sink,
                onProblem);
    return through.report();
}

}  // namespace

UnicodeReport ConvertPass(Form from, Form to, ByteInput& input, ByteOutput& output,
                          std::uint64_t size, ProgressSink& sink, OnProblem onProblem,
                          Encoding encoding, std::size_t placing) {
    // Mended first, then taken to any form, Dinamic itself included.
    if (from == Form::Dinamic && encoding == Encoding::Windows1252InUtf8) {
        return throughPass<FromMisreadDinamic>(to, input, output, size, sink, onProblem, placing);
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
        return throughPass<ToUnicode>(to, input, output, size, sink, onProblem, placing, from);
    }
    if (to == Form::Unicode && from != Form::Unicode) {
        ToUnicode converter(from);
        unicodePass(converter, ToUnicode::kMaxGrowth, ToUnicode::kSlack, input, output, size, sink,
                    onProblem);
        return {};
    }
    if (encoding == Encoding::Utf16LE || encoding == Encoding::Utf16BE) {
        return throughPass<FromUtf16>(to, input, output, size, sink, onProblem, placing, encoding);
    }
    FromUnicode converter(to, placing);
    unicodePass(converter, 1, FromUnicode::kSlack, input, output, size, sink, onProblem);
    return converter.report();
}

}  // namespace telvaris
