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

}  // namespace

UnicodeReport ConvertPass(Form from, Form to, ByteInput& input, ByteOutput& output,
                          std::uint64_t size, ProgressSink& sink, OnProblem onProblem) {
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
    if (to == Form::Unicode && from != Form::Unicode) {
        ToUnicode converter(from);
        unicodePass(converter, ToUnicode::kMaxGrowth, ToUnicode::kSlack, input, output, size, sink,
                    onProblem);
        return {};
    }
    FromUnicode converter(to);
    unicodePass(converter, 1, FromUnicode::kSlack, input, output, size, sink, onProblem);
    return converter.report();
}

}  // namespace telvaris
