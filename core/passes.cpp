#include "passes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>

#include "kernels.h"

namespace telvaris {
namespace {

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

// Counts a pass's steps and reports the percentage whenever it changes, without a division per
// byte: it knows the step count at which the percentage next changes.
class StepProgress {
public:
    StepProgress(std::uint64_t size, ProgressSink& sink, ByteOutput& output)
        : size_(size), sink_(sink), output_(output), next_(size == 0 ? kNever : 1) {}

    // How many more steps may be taken before a report is due; at least 1.
    std::uint64_t stepsToNextChange() const { return next_ - steps_; }

    // Takes count steps, at most stepsToNextChange(), and reports if a report is due.
    void advance(std::uint64_t count) {
        steps_ += count;
        if (steps_ < next_) {
            return;
        }
        output_.flush();  // a reported step stands on disk
        __extension__ using Wide = unsigned __int128;
        const auto percent = static_cast<std::uint64_t>(Wide{steps_} * 100 / size_);
        sink_.report(static_cast<std::int64_t>(percent));
        next_ = static_cast<std::uint64_t>((Wide{percent + 1} * size_ + 99) / 100);
    }

private:
    std::uint64_t size_;    // n, the input's size taken before the pass
    ProgressSink& sink_;    // where percentages go
    ByteOutput& output_;    // flushed before each report
    std::uint64_t steps_ = 0;  // k, the steps taken so far
    std::uint64_t next_;    // the step count at which the next report is due
};

// pos + room, but never past end.
std::size_t clampedEnd(std::size_t pos, std::uint64_t room, std::size_t end) {
    return room >= end - pos ? end : pos + static_cast<std::size_t>(room);
}

// The first position in [from, limit) whose bit is set in mask, or limit.
std::size_t nextSet(const std::uint64_t* mask, std::size_t from, std::size_t limit) {
    if (from >= limit) {
        return limit;
    }
    std::size_t word = from / 64;
    std::uint64_t bits = mask[word] & (~std::uint64_t{0} << (from % 64));
    while (bits == 0) {
        ++word;
        if (word * 64 >= limit) {
            return limit;
        }
        bits = mask[word];
    }
    return std::min(limit, word * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
}

// The decode scanner. Its state:
//   Text     bytes are converted; '<' is copied and moves to Markup.
//   Markup   bytes are copied; '>' moves back to Text, '?' opens a script run.
//   Run      bytes are copied; a '?' moves to RunPair.
//   RunPair  a run's '?' was copied and its partner byte comes next. The partner is copied too:
//            '>' closes the run (back to Markup, and the pair is no step); any other byte,
//            '?' included, makes the pair one step and stays in Run.
// Text and Markup bytes are one step each; in a run an ordinary byte is one step.
enum class ScanState { Text, Markup, Run, RunPair };

class DecodeScanner {
public:
    struct Scanned {
        std::size_t bytes;   // input bytes consumed and output bytes written
        std::uint64_t steps;  // steps taken
    };

    // Converts up to count bytes of in into out, stopping as soon as maxSteps steps are taken.
    // Consumes at least one byte when count and maxSteps are not zero.
    Scanned scan(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                 std::uint64_t maxSteps) {
        count = std::min(count, kChunk);
        // Convert the whole chunk as if it were text, then copy markup and runs over it.
        kernels::decodeBytes(in, out, count);
        kernels::markTriggers(in, count, open_.data(), close_.data(), question_.data());
        std::size_t pos = 0;
        std::uint64_t steps = 0;
        const auto copy = [&](std::size_t end) {
            std::memcpy(out + pos, in + pos, end - pos);
            steps += end - pos;
            pos = end;
        };
        while (pos < count && steps < maxSteps) {
            const std::size_t limit = clampedEnd(pos, maxSteps - steps, count);
            switch (state_) {
                case ScanState::Text: {
                    const std::size_t open = nextSet(open_.data(), pos, limit);
                    steps += open - pos;  // already converted
                    pos = open;
                    if (open < limit) {
                        copy(open + 1);
                        state_ = ScanState::Markup;
                    }
                    break;
                }
                case ScanState::Markup: {
                    const std::size_t end = std::min(nextSet(close_.data(), pos, limit),
                                                     nextSet(question_.data(), pos, limit));
                    if (end < limit) {
                        state_ = in[end] == '>' ? ScanState::Text : ScanState::Run;
                        copy(end + 1);
                    } else {
                        copy(limit);
                    }
                    break;
                }
                case ScanState::Run: {
                    const std::size_t mark = nextSet(question_.data(), pos, limit);
                    copy(mark);
                    if (mark < limit) {
                        out[pos++] = '?';  // no step until its partner is read
                        state_ = ScanState::RunPair;
                    }
                    break;
                }
                case ScanState::RunPair: {
                    const std::uint8_t partner = in[pos];
                    out[pos++] = partner;
                    if (partner == '>') {
                        state_ = ScanState::Markup;
                    } else {
                        ++steps;
                        state_ = ScanState::Run;
                    }
                    break;
                }
            }
        }
        return {pos, steps};
    }

private:
    static constexpr std::size_t kChunk = 64 * 1024;  // bytes scanned per call, kept in cache
    static constexpr std::size_t kWords = kChunk / 64;

    ScanState state_ = ScanState::Text;         // carried across chunks for one pass
    std::array<std::uint64_t, kWords> open_;    // '<' positions of the current chunk
    std::array<std::uint64_t, kWords> close_;   // '>' positions of the current chunk
    std::array<std::uint64_t, kWords> question_;  // '?' positions of the current chunk
};

}  // namespace

void EncodePass(ByteInput& input, ByteOutput& output, std::uint64_t size, ProgressSink& sink) {
    StepProgress progress(size, sink, output);
    for (auto in = input.available(); !in.empty(); in = input.available()) {
        const auto out = output.space();
        const std::size_t count =
            clampedEnd(0, progress.stepsToNextChange(), std::min(in.size(), out.size()));
        kernels::encodeBytes(in.data(), out.data(), count);
        output.commit(count);
        input.consume(count);
        progress.advance(count);
    }
    output.flush();
}

void DecodePass(ByteInput& input, ByteOutput& output, std::uint64_t size, ProgressSink& sink) {
    StepProgress progress(size, sink, output);
    auto scanner = std::make_unique<DecodeScanner>();
    for (auto in = input.available(); !in.empty(); in = input.available()) {
        const auto out = output.space();
        const auto scanned = scanner->scan(in.data(), out.data(), std::min(in.size(), out.size()),
                                           progress.stepsToNextChange());
        output.commit(scanned.bytes);
        input.consume(scanned.bytes);
        progress.advance(scanned.steps);
    }
    output.flush();
    sink.report(100);
}

}  // namespace telvaris
