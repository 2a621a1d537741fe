#include "passes.h"

#include <algorithm>
#include <array>
#include <bit>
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
    std::uint64_t size_;       // n, the input's size taken before the pass
    ProgressSink& sink_;       // where percentages go
    ByteOutput& output_;       // flushed before each report
    std::uint64_t steps_ = 0;  // k, the steps taken so far
    std::uint64_t next_;       // the step count at which the next report is due
};

// count, but no more than room.
std::size_t atMost(std::uint64_t room, std::size_t count) {
    return room >= count ? count : static_cast<std::size_t>(room);
}

// Bit i of the result is the parity of bits 0..i of x.
std::uint64_t prefixParity(std::uint64_t x) {
    for (int shift = 1; shift < 64; shift *= 2) {
        x ^= x << shift;
    }
    return x;
}

// The bytes of one word that are in markup, given where '<' (open) and '>' (close) stand and
// whether the word begins in markup; '?' left aside. The state after a trigger is then its own
// kind, so markup begins at a '<' whose previous trigger is a '>' and ends at a '>' whose
// previous trigger is a '<'. A trigger's previous one is found by letting a carry run from just
// past each trigger of one kind over the bytes that are no trigger. Subtracting the starts from
// the ends sets every bit from a start up to its end, and up to the word's top when markup runs
// on into the next word.
std::uint64_t markupBits(std::uint64_t open, std::uint64_t close, bool beginsInMarkup) {
    const std::uint64_t triggers = open | close;
    const std::uint64_t afterClose = ((close << 1) + ~triggers) & triggers;
    const std::uint64_t afterOpen = ((open << 1) + ~triggers) & triggers;
    const std::uint64_t first = triggers & (0 - triggers);  // its previous trigger is the state
    const std::uint64_t starts =
        (open & afterClose) | (beginsInMarkup ? std::uint64_t{1} : (first & open));
    const std::uint64_t ends = (close & afterOpen) | (beginsInMarkup ? (first & close) : 0);
    return ends - starts;
}

// The decode scanner. Its state:
//   Text     bytes are converted; '<' moves to Markup.
//   Markup   bytes are copied; '>' moves back to Text, '?' opens a script run.
//   Run      bytes are copied; a '?' and the byte after it form a pair, which is examined no
//            further unless that byte is '>': then the pair closes the run (back to Markup).
//   RunPair  a run's '?' was the last byte of the previous block; its partner comes next.
// Steps: every Text and Markup byte is one, an ordinary Run byte one, a '?' pair one and a
// closing "?>" none. So a run's '?' counts nothing and its partner one unless it is '>'.
// '<' and '>' are no letters, so whether they count as copied or converted makes no difference.
enum class ScanState { Text, Markup, Run, RunPair };

// What a trigger byte does in Text or Markup, packed into constants so that the next state is
// a shift away rather than a load (the state is the one chain running through every trigger).
// Index: state * 4 + (trigger byte - '<'), with Text = 0, Markup = 1; '<' 0, '>' 2, '?' 3.
constexpr unsigned moveIndex(ScanState state, char trigger) {
    return static_cast<unsigned>(state) * 4 + static_cast<unsigned>(trigger - '<');
}
// Two bits a move: the next state.
constexpr std::uint32_t kNextState =
    static_cast<std::uint32_t>(ScanState::Markup) << (2 * moveIndex(ScanState::Text, '<')) |
    static_cast<std::uint32_t>(ScanState::Markup) << (2 * moveIndex(ScanState::Markup, '<')) |
    static_cast<std::uint32_t>(ScanState::Run) << (2 * moveIndex(ScanState::Markup, '?'));
// One bit a move: whether the copied region begins or ends at the trigger.
constexpr std::uint32_t kToggles =
    1u << moveIndex(ScanState::Text, '<') | 1u << moveIndex(ScanState::Markup, '>');
static_assert(static_cast<unsigned>(ScanState::Text) == 0 &&
              static_cast<unsigned>(ScanState::Markup) == 1);

class DecodeScanner {
public:
    struct Scanned {
        std::size_t bytes;    // bytes consumed (and converted in place)
        std::uint64_t steps;  // steps taken
    };

    // Converts up to count bytes of text in place, stopping exactly when maxSteps steps are
    // taken. Consumes at least one byte when count and maxSteps are not zero.
    Scanned scan(std::uint8_t* text, std::size_t count, std::uint64_t maxSteps) {
        Scanned done{0, 0};
        while (done.bytes < count && done.steps < maxSteps) {
            // A block no longer than the steps left cannot overshoot: no byte is more than one
            // step. Where pairs make it fall short, the next round takes the rest.
            const std::size_t block =
                atMost(maxSteps - done.steps, std::min(count - done.bytes, kBlock));
            done.steps += scanBlock(text + done.bytes, block);
            done.bytes += block;
        }
        return done;
    }

private:
    static constexpr std::size_t kBlock = 64 * 1024;  // bytes per block, kept in cache
    static constexpr std::size_t kWords = kBlock / 64;

    static bool copies(ScanState state) { return state != ScanState::Text; }

    // Converts text[0..count) in place, count <= kBlock; returns the steps taken. Each word of
    // 64 bytes gets its mask of bytes copied unchanged (markup and runs), then one SIMD pass
    // converts the rest.
    std::uint64_t scanBlock(std::uint8_t* text, std::size_t count) {
        const std::size_t words = (count + 63) / 64;
        kernels::markTriggers(text, count, open_.data(), close_.data(), question_.data());
        std::uint64_t uncounted = 0;  // bytes of this block that are no step
        if (state_ == ScanState::RunPair) {
            const bool closes = text[0] == '>';
            uncounted += closes;
            state_ = closes ? ScanState::Markup : ScanState::Run;
            forgetTrigger(0);  // the partner is examined no further
        }
        ScanState state = state_;
        for (std::size_t word = 0; word < words; ++word) {
            const std::uint64_t before = copies(state) ? ~std::uint64_t{0} : 0;
            if (state == ScanState::Text || state == ScanState::Markup) {
                // Leaving '?' aside, markup follows from where '<' and '>' stand. That holds
                // unless a '?' stands in markup (one in text does nothing).
                const std::uint64_t markup =
                    markupBits(open_[word], close_[word], state == ScanState::Markup);
                if ((markup & question_[word]) == 0) {
                    raw_[word] = markup;
                    state = (markup >> 63) != 0 ? ScanState::Markup : ScanState::Text;
                    continue;
                }
            }
            if (question_[word] == 0 && state == ScanState::Run) {
                raw_[word] = ~std::uint64_t{0};  // only a '?' could end the run
                continue;
            }
            // Where copying begins or ends, as toggles.
            std::uint64_t toggles = 0;
            std::uint64_t bits = open_[word] | close_[word] | question_[word];
            for (; bits != 0; bits &= bits - 1) {
                const unsigned bit = static_cast<unsigned>(std::countr_zero(bits));
                const std::size_t at = word * 64 + bit;
                const char trigger = static_cast<char>(text[at]);
                if (state != ScanState::Run) {
                    const unsigned move = moveIndex(state, trigger);
                    toggles ^= std::uint64_t{(kToggles >> move) & 1} << bit;
                    state = static_cast<ScanState>((kNextState >> (2 * move)) & 3);
                    continue;
                }
                if (trigger != '?') {
                    continue;
                }
                ++uncounted;  // a run's '?' is no step; its partner is
                if (at + 1 == count) {
                    state = ScanState::RunPair;
                    continue;
                }
                if (text[at + 1] == '>') {
                    ++uncounted;
                    state = ScanState::Markup;
                }
                // The partner is examined no further, even if it is a trigger byte.
                if (bit == 63) {
                    forgetTrigger(at + 1);
                } else {
                    bits &= ~(std::uint64_t{2} << bit);
                }
            }
            raw_[word] = prefixParity(toggles) ^ before;
        }
        state_ = state;
        kernels::decodeUnlessRaw(text, text, count, raw_.data());
        return count - uncounted;
    }

    void forgetTrigger(std::size_t at) {
        const std::uint64_t keep = ~(std::uint64_t{1} << (at % 64));
        open_[at / 64] &= keep;
        close_[at / 64] &= keep;
        question_[at / 64] &= keep;
    }

    ScanState state_ = ScanState::Text;           // carried from block to block in one pass
    std::array<std::uint64_t, kWords> open_;      // '<' positions in the block
    std::array<std::uint64_t, kWords> close_;     // '>' positions in the block
    std::array<std::uint64_t, kWords> question_;  // '?' positions in the block
    std::array<std::uint64_t, kWords> raw_;       // positions copied unchanged
};

}  // namespace

void EncodePass(ByteInput& input, ByteOutput& output, std::uint64_t size, ProgressSink& sink) {
    StepProgress progress(size, sink, output);
    for (auto text = input.available(); !text.empty(); text = input.available()) {
        const std::size_t count = atMost(progress.stepsToNextChange(), text.size());
        kernels::encodeBytes(text.data(), text.data(), count);
        output.write(text.first(count));
        input.consume(count);
        progress.advance(count);
    }
    output.flush();
}

void DecodePass(ByteInput& input, ByteOutput& output, std::uint64_t size, ProgressSink& sink) {
    StepProgress progress(size, sink, output);
    auto scanner = std::make_unique_for_overwrite<DecodeScanner>();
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
