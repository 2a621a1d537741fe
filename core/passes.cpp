#include "passes.h"

#include <memory>

#include "decode_scanner.h"
#include "kernels.h"
#include "step_progress.h"

namespace telvaris {

void EncodePass(ByteInput& input, ByteOutput& output, std::uint64_t size, ProgressSink& sink) {
    StepProgress progress(size, sink, output);
    for (auto text = input.available(); !text.empty(); text = input.available()) {
        const std::size_t count = atMost(progress.stepsToNextChange(), text.size());
        kernels::inUse().encodeBytes(text.data(), text.data(), count);
        output.write(text.first(count));
        input.consume(count);
        progress.advance(count);
    }
    output.flush();
}

void DecodePass(ByteInput& input, ByteOutput& output, std::uint64_t size, ProgressSink& sink) {
    StepProgress progress(size, sink, output);
    auto scanner = std::unique_ptr<DecodeScanner>(new DecodeScanner);  // left as it comes
    for (auto text = input.available(); !text.empty(); text = input.available()) {
        const auto scanned = scanner->scan(text.data(), text.size(), progress.stepsToNextChange());
        output.write(text.first(scanned.bytes));
        input.consume(scanned.bytes);
        progress.advance(scanned.steps);
    }
    output.flush();
    sink.report(100);
}

}  // namespace telvaris
