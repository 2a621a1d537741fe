#include "decode_scanner.h"

#include <algorithm>
#include <bit>

#include "kernels.h"
#include "step_progress.h"

namespace telvaris {
namespace {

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

// What a trigger byte does in Text or Markup: the state it leads to, and whether the copied
// region begins or ends at it.
struct Move {
    ScanState next;
    bool toggles;
};

constexpr Move moveOf(ScanState state, char trigger) {
    switch (state) {
        case ScanState::Text:
            return trigger == '<' ? Move{ScanState::Markup, true} : Move{ScanState::Text, false};
        case ScanState::Markup:
            if (trigger == '>') {
                return {ScanState::Text, true};
            }
            return {trigger == '?' ? ScanState::Run : ScanState::Markup, false};
        default:  // runs are walked on their own
            return {state, false};
    }
}

// The moves packed into constants, so that the next state is a shift away rather than a load
// (the state is the one chain running through every trigger). Index: state * 4 + (trigger -
// '<'), with Text = 0, Markup = 1; '<' 0, '>' 2, '?' 3.
constexpr unsigned moveIndex(ScanState state, char trigger) {
    return static_cast<unsigned>(state) * 4 + static_cast<unsigned>(trigger - '<');
}
static_assert(static_cast<unsigned>(ScanState::Text) == 0 &&
              static_cast<unsigned>(ScanState::Markup) == 1);

struct PackedMoves {
    std::uint32_t nextState = 0;  // two bits a move: the next state
    std::uint32_t toggles = 0;    // one bit a move: whether copying begins or ends there
};

constexpr PackedMoves packMoves() {
    PackedMoves packed;
    for (ScanState state : {ScanState::Text, ScanState::Markup}) {
        for (char trigger : {'<', '>', '?'}) {
            const Move move = moveOf(state, trigger);
            const unsigned index = moveIndex(state, trigger);
            packed.nextState |= static_cast<std::uint32_t>(move.next) << (2 * index);
            packed.toggles |= std::uint32_t{move.toggles} << index;
        }
    }
    return packed;
}
constexpr PackedMoves kMoves = packMoves();

bool copies(ScanState state) {
    return state != ScanState::Text;
}

}  // namespace

DecodeScanner::Scanned DecodeScanner::scan(std::uint8_t* text, std::size_t count,
                                           std::uint64_t maxSteps) {
    Scanned done{0, 0};
    while (done.bytes < count && done.steps < maxSteps) {
        // A block no longer than the steps left cannot overshoot: no byte is more than one
        // step. Where pairs make it fall short, the next round takes the rest.
        const std::size_t block =
            atMost(maxSteps - done.steps, std::min(count - done.bytes, kBlock));
        done.steps += mark(text + done.bytes, block);
        kernels::decodeUnlessRaw(text + done.bytes, text + done.bytes, block, raw_.data());
        done.bytes += block;
    }
    return done;
}

// Each word of 64 bytes gets its mask of bytes copied unchanged (markup and runs). Most words
// get it from carries alone; the others walk their triggers one at a time.
std::uint64_t DecodeScanner::mark(const std::uint8_t* text, std::size_t count) {
    const std::size_t words = (count + 63) / 64;
    kernels::markTriggers(text, count, open_.data(), close_.data(), question_.data());
    uncounted_ = 0;
    if (state_ == ScanState::RunPair) {
        const bool closes = text[0] == '>';
        uncounted_ += closes;
        state_ = closes ? ScanState::Markup : ScanState::Run;
        forgetTrigger(0);  // the partner is examined no further
    }
    ScanState state = state_;
    for (std::size_t word = 0; word < words; ++word) {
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
        const std::uint64_t before = copies(state) ? ~std::uint64_t{0} : 0;
        raw_[word] = prefixParity(walkTriggers(text, count, word, state)) ^ before;
    }
    state_ = state;
    return count - uncounted_;
}

// Walks the triggers of one word in order from state, which it leaves as the state after the
// word; returns where copying begins or ends, as toggles.
std::uint64_t DecodeScanner::walkTriggers(const std::uint8_t* text, std::size_t count,
                                          std::size_t word, ScanState& state) {
    std::uint64_t toggles = 0;
    std::uint64_t bits = open_[word] | close_[word] | question_[word];
    for (; bits != 0; bits &= bits - 1) {
        const unsigned bit = static_cast<unsigned>(std::countr_zero(bits));
        const std::size_t at = word * 64 + bit;
        const char trigger = static_cast<char>(text[at]);
        if (state != ScanState::Run) {
            const unsigned move = moveIndex(state, trigger);
            toggles ^= std::uint64_t{(kMoves.toggles >> move) & 1} << bit;
            state = static_cast<ScanState>((kMoves.nextState >> (2 * move)) & 3);
            continue;
        }
        if (trigger != '?') {
            continue;
        }
        ++uncounted_;  // a run's '?' is no step; its partner is
        if (at + 1 == count) {
            state = ScanState::RunPair;
            continue;
        }
        if (text[at + 1] == '>') {
            ++uncounted_;
            state = ScanState::Markup;
        }
        // The partner is examined no further, even if it is a trigger byte.
        if (bit == 63) {
            forgetTrigger(at + 1);
        } else {
            bits &= ~(std::uint64_t{2} << bit);
        }
    }
    return toggles;
}

void DecodeScanner::forgetTrigger(std::size_t at) {
    const std::uint64_t keep = ~(std::uint64_t{1} << (at % 64));
    open_[at / 64] &= keep;
    close_[at / 64] &= keep;
    question_[at / 64] &= keep;
}

}  // namespace telvaris
