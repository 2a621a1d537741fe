#include "convert.h"

#include <memory>

#include "decode_scanner.h"
#include "passes.h"
#include "step_progress.h"

namespace telvaris {
namespace {

// Input bytes converted at a time: the decode scanner's block, so the Unicode converters do
// not cut it further.
constexpr std::size_t kPiece = DecodeScanner::kBlock;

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

// Feeds the input to a converter a piece at a time; convert(in, count, out) writes into out,
// with room for count * growth + slack bytes, and returns how many. It writes straight into the
// output's buffer, or through one of its own where that buffer is too small (as in tests).
template <typename Converter>
void unicodePass(Converter& converter, std::size_t growth, std::size_t slack, ByteInput& input,
                 ByteOutput& output, std::uint64_t size, ProgressSink& sink) {
    const std::size_t most = kPiece * growth + slack;
    const auto own = output.capacity() < most ? std::make_unique_for_overwrite<std::uint8_t[]>(most)
                                              : std::unique_ptr<std::uint8_t[]>();
    const auto write = [&](auto convert) {
        if (own) {
            output.write({own.get(), convert(own.get())});
        } else {
            output.wrote(convert(output.room(most)));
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
                          std::uint64_t size, ProgressSink& sink) {
    if (from == to) {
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
    if (to == Form::Unicode) {
        ToUnicode converter(from);
        unicodePass(converter, ToUnicode::kMaxGrowth, ToUnicode::kSlack, input, output, size, sink);
        return {};
    }
    FromUnicode converter(to);
    unicodePass(converter, 1, FromUnicode::kSlack, input, output, size, sink);
    return converter.report();
}

}  // namespace telvaris
