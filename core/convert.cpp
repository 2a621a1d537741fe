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

// Feeds the input to a converter a piece at a time; convert(in, count, out) returns the bytes
// it wrote, with room for count * growth + slack.
template <typename Converter>
void unicodePass(Converter& converter, std::size_t growth, std::size_t slack, ByteInput& input,
                 ByteOutput& output, std::uint64_t size, ProgressSink& sink) {
    StepProgress progress(size, sink, output);
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kPiece * growth + slack);
    for (auto text = input.available(); !text.empty(); text = input.available()) {
        const std::size_t count =
            atMost(progress.stepsToNextChange(), std::min(text.size(), kPiece));
        const std::size_t written = converter.convert(text.data(), count, buffer.get());
        output.write({buffer.get(), written});
        input.consume(count);
        progress.advance(count);
    }
    if constexpr (requires { converter.finish(buffer.get()); }) {
        output.write({buffer.get(), converter.finish(buffer.get())});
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
