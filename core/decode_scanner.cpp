#include "decode_scanner.h"

#include <algorithm>
#include <bit>

#include "kernels.h"
#include "step_progress.h"

namespace telvaris {
namespace {

// The bytes of one word that are in markup, given where '<' (open) and '>' (close) stand and
// whether the word begins in markup; '?' left aside. The state after a trigger is then its own
// kind, so markup begins at a '<' whose previous trigger is a '>' and ends at a '>' whose
// previous trigger is a '<'. A trigger's previous one is found by letting a carry run from just
// past each trigger of one kind over the bytes that are no trigger. Subtracting the starts from
// the ends sets every bit from a start up to its end, and up to the word's top when markup runs
// on into the next word.
struct Markup {
    std::uint64_t bits;     // the bytes in markup
    std::uint64_t openers;  // the '<' bytes that open it from text
};

Markup markupBits(std::uint64_t open, std::uint64_t close, bool beginsInMarkup) {
    const std::uint64_t triggers = open | close;
    const std::uint64_t afterClose = ((close << 1) + ~triggers) & triggers;
    const std::uint64_t afterOpen = ((open << 1) + ~triggers) & triggers;
    const std::uint64_t first = triggers & (0 - triggers);  // its previous trigger is the state
    const std::uint64_t openers = (open & afterClose) | (beginsInMarkup ? 0 : (first & open));
    const std::uint64_t starts = openers | (beginsInMarkup ? std::uint64_t{1} : 0);
    const std::uint64_t ends = (close & afterOpen) | (beginsInMarkup ? (first & close) : 0);
    return {ends - starts, openers};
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
        kernels::inUse().decodeUnlessRaw(text + done.bytes, text + done.bytes, block, raw_.data());
        done.bytes += block;
    }
    return done;
}

// Each word of 64 bytes gets its mask of bytes copied unchanged (markup and runs).
std::uint64_t DecodeScanner::mark(const std::uint8_t* text, std::size_t count) {
    const std::size_t words = (count + 63) / 64;
    kernels::inUse().markTriggers(text, count, open_.data(), close_.data(), question_.data());
    if (rule_ == RunRule::Php) {
        if (state_ == ScanState::RunPair) {
            const bool closes = text[0] == '>';
            state_ = !closes ? ScanState::Run : runFromText_ ? ScanState::Text : ScanState::Markup;
            if (closes) {
                forgetTrigger(0);  // the run's, not the end of a tag
            }
        }
        ScanState state = state_;
        for (std::size_t word = 0; word < words; ++word) {
            const WordMarks marks = markPhpWord(count, word, state);
            raw_[word] = marks.copied;
            openers_[word] = marks.openers;
        }
        state_ = state;
        return count;
    }
    std::uint64_t uncounted = 0;  // bytes of the block that are no step
    if (state_ == ScanState::RunPair) {
        const bool closes = text[0] == '>';
        uncounted += closes;
        state_ = closes ? ScanState::Markup : ScanState::Run;
        forgetTrigger(0);  // the partner is examined no further
    }
    ScanState state = state_;
    for (std::size_t word = 0; word < words; ++word) {
        const WordMarks marks = markWord(count, word, state, uncounted);
        raw_[word] = marks.copied;
        openers_[word] = marks.openers;
    }
    state_ = state;
    return count - uncounted;
}

// The bytes of one word copied unchanged, from the state the word begins in; leaves state as
// the state after it, and adds the bytes that are no step to uncounted. The word is taken a
// stretch at a time, each found with bit operations: text and markup from where '<' and '>'
// stand, up to the first '?' in markup; then a run up to the '?' that pairs with the byte after
// it, which ends the run when it is '>'. So a word costs one step for each run it opens or
// closes, not one for each trigger byte.
DecodeScanner::WordMarks DecodeScanner::markWord(std::size_t count, std::size_t word,
                                                 ScanState& state, std::uint64_t& uncounted) {
    constexpr std::uint64_t kAll = ~std::uint64_t{0};
    // This word's triggers, read once: forgetting a trigger changes only the next word's.
    const std::uint64_t open = open_[word];
    const std::uint64_t close = close_[word];
    const std::uint64_t question = question_[word];
    // Most words change no state: text with no '<', markup with no '>' or '?'.
    if (state == ScanState::Text && open == 0) {
        return {0, 0};
    }
    if (state == ScanState::Markup && (close | question) == 0) {
        return {kAll, 0};
    }
    WordMarks marks{0, 0};
    for (unsigned from = 0; from < 64;) {  // the first bit not yet placed
        const std::uint64_t ahead = kAll << from;
        if (state != ScanState::Run) {
            const Markup found =
                markupBits(open >> from, close >> from, state == ScanState::Markup);
            const std::uint64_t markup = found.bits << from;
            const std::uint64_t opens = markup & question;
            if (opens == 0) {
                state = (markup >> 63) != 0 ? ScanState::Markup : ScanState::Text;
                marks.openers |= found.openers << from;
                marks.copied |= markup;
                return marks;
            }
            const auto q = static_cast<unsigned>(std::countr_zero(opens));  // opens a run
            marks.copied |= markup & (kAll >> (63 - q));
            marks.openers |= (found.openers << from) & (kAll >> (63 - q));
            state = ScanState::Run;
            from = q + 1;
            continue;
        }
        const std::uint64_t questions = question & ahead;
        if (questions == 0) {
            marks.copied |= ahead;  // the run goes on past the word
            return marks;
        }
        const auto q = static_cast<unsigned>(std::countr_zero(questions));
        const std::size_t at = word * 64 + q;
        ++uncounted;  // a run's '?' is no step; its partner is, unless it closes the run
        if (at + 1 == count) {
            state = ScanState::RunPair;  // the partner comes with the next block
            marks.copied |= ahead;
            return marks;
        }
        // Whether the partner is '>', from the marks: the byte itself may have left the cache.
        const bool closes = q == 63 ? (close_[word + 1] & 1) != 0 : ((close >> (q + 1)) & 1) != 0;
        uncounted += closes;
        if (closes) {
            state = ScanState::Markup;
        }
        if (q == 63) {
            forgetTrigger(at + 1);  // the partner starts the next word, examined no further
            marks.copied |= ahead;
            return marks;
        }
        marks.copied |= ahead & (kAll >> (62 - q));  // through the partner
        from = q + 2;
    }
    return marks;
}

// The bytes of one word copied unchanged under the PHP rule, as markWord does it: text and
// markup up to the first '?' in markup right after a '<', then a run up to the first '?' whose
// next byte is '>', and back to the text or markup the run was opened from.
DecodeScanner::WordMarks DecodeScanner::markPhpWord(std::size_t count, std::size_t word,
                                                    ScanState& state) {
    constexpr std::uint64_t kAll = ~std::uint64_t{0};
    const std::uint64_t open = open_[word];
    const std::uint64_t close = close_[word];
    const std::uint64_t question = question_[word];
    const bool lastWord = word * 64 + 64 >= count;  // the block ends in this word
    const auto last = static_cast<unsigned>(lastWord ? (count - 1) % 64 : 63);  // its last byte
    const OpenBefore before = openBefore_;
    openBefore_ = OpenBefore::None;
    if (state == ScanState::Text && open == 0) {
        return {0, 0};
    }
    if (state == ScanState::Markup && (close | question) == 0) {
        if (((open >> last) & 1) != 0) {
            openBefore_ = OpenBefore::InMarkup;
        }
        return {kAll, 0};
    }
    WordMarks marks{0, 0};
    for (unsigned from = 0; from < 64;) {  // the first bit not yet placed
        const std::uint64_t ahead = kAll << from;
        if (state != ScanState::Run) {
            const Markup found =
                markupBits(open >> from, close >> from, state == ScanState::Markup);
            const std::uint64_t markup = found.bits << from;
            const std::uint64_t openers = found.openers << from;
            const std::uint64_t afterOpen =
                (open << 1) | (from == 0 && before != OpenBefore::None ? 1 : 0);
            const std::uint64_t opens = markup & question & afterOpen;
            if (opens == 0) {
                state = (markup >> 63) != 0 ? ScanState::Markup : ScanState::Text;
                marks.openers |= openers;
                marks.copied |= markup;
                if (state == ScanState::Markup && ((open >> last) & 1) != 0) {
                    openBefore_ =
                        ((openers >> last) & 1) != 0 ? OpenBefore::FromText : OpenBefore::InMarkup;
                }
                return marks;
            }
            const auto q = static_cast<unsigned>(std::countr_zero(opens));  // opens a run
            marks.copied |= markup & (kAll >> (63 - q));
            marks.openers |= openers & (kAll >> (63 - q));
            runFromText_ =
                q == 0 ? before == OpenBefore::FromText : ((openers >> (q - 1)) & 1) != 0;
            state = ScanState::Run;
            from = q + 1;
            continue;
        }
        // A '?' at the word's top pairs with the next word's first byte, if the block has it.
        const std::uint64_t beforeClose =
            (close >> 1) | (lastWord ? 0 : (close_[word + 1] & 1) << 63);
        const std::uint64_t closers = question & beforeClose & ahead;
        if (closers == 0) {
            if (lastWord && (((question & ahead) >> last) & 1) != 0) {
                state = ScanState::RunPair;  // the partner comes with the next block
            }
            marks.copied |= ahead;  // the run goes on past the word
            return marks;
        }
        const auto q = static_cast<unsigned>(std::countr_zero(closers));
        state = runFromText_ ? ScanState::Text : ScanState::Markup;
        if (q == 63) {
            forgetTrigger(word * 64 + 64);  // the partner starts the next word
            marks.copied |= ahead;
            return marks;
        }
        marks.copied |= ahead & (kAll >> (62 - q));  // through the partner
        from = q + 2;
    }
    return marks;
}

void DecodeScanner::forgetTrigger(std::size_t at) {
    const std::uint64_t keep = ~(std::uint64_t{1} << (at % 64));
    open_[at / 64] &= keep;
    close_[at / 64] &= keep;
    question_[at / 64] &= keep;
}

}  // namespace telvaris
