// The decode scanner: which bytes of Normal text are markup or script runs, copied unchanged,
// and which are text, converted. It works on blocks of bytes with bit masks and carries its
// state from block to block, so a stream may be cut anywhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace telvaris {

// The scanner's state:
//   Text     bytes are converted; '<' moves to Markup.
//   Markup   bytes are copied; '>' moves back to Text, '?' opens a script run.
//   Run      bytes are copied; a '?' and the byte after it form a pair, which is examined no
//            further unless that byte is '>': then the pair closes the run (back to Markup).
//   RunPair  a run's '?' was the last byte of the previous block; its partner comes next.
// Steps: every Text and Markup byte is one, an ordinary Run byte one, a '?' pair one and a
// closing "?>" none. So a run's '?' counts nothing and its partner one unless it is '>'.
// '<' and '>' are no letters, so whether they count as copied or converted makes no difference.
//
// Pages going into or out of Unicode take runs as PHP does (RunRule::Php): a run opens at a '?'
// right after a '<', in text or in markup, and closes at the first "?>" after it, going back to
// the state it was opened from; any other '?' in markup is the attribute's own (a link's
// query). Such a run's '?' is examined with the byte after it only when that byte is '>'.
// Steps are then not counted: the page scanner takes none.
enum class ScanState { Text, Markup, Run, RunPair };

enum class RunRule { Decode, Php };

class DecodeScanner {
public:
    static constexpr std::size_t kBlock = 64 * 1024;  // bytes per block, kept in cache

    explicit DecodeScanner(RunRule rule = RunRule::Decode) : rule_(rule) {}

    struct Scanned {
        std::size_t bytes;    // bytes consumed (and converted in place)
        std::uint64_t steps;  // steps taken
    };

    // Converts up to count bytes of text in place through the decode lookup, leaving markup
    // and runs as they are, and stops exactly when maxSteps steps are taken. Consumes at least
    // one byte when count and maxSteps are not zero.
    Scanned scan(std::uint8_t* text, std::size_t count, std::uint64_t maxSteps);

    // Marks the bytes of the next block, text[0..count) with count <= kBlock, that stand in
    // markup or in a run: bit i % 64 of copied()[i / 64]. Returns the steps taken. Only the
    // trigger bytes '<', '>' and '?' matter, so any text in which they are ASCII (UTF-8 too)
    // can be scanned.
    std::uint64_t mark(const std::uint8_t* text, std::size_t count);
    const std::uint64_t* copied() const { return raw_.data(); }
    // Of the marked block, the '<' bytes that open markup from text: where tags begin.
    const std::uint64_t* openers() const { return openers_.data(); }

    // The state the next block begins in. The page scanner sets it where the content of a
    // script or style element ends, which the decode scanner never sees.
    void restartIn(ScanState state) {
        state_ = state;
        openBefore_ = OpenBefore::None;
    }

private:
    static constexpr std::size_t kWords = kBlock / 64;

    struct WordMarks {
        std::uint64_t copied;   // the word's bytes copied unchanged
        std::uint64_t openers;  // its '<' bytes that open markup from text
    };
    WordMarks markWord(std::size_t count, std::size_t word, ScanState& state,
                       std::uint64_t& uncounted);
    WordMarks markPhpWord(std::size_t count, std::size_t word, ScanState& state);
    void forgetTrigger(std::size_t at);

    // Under the PHP rule: whether the byte before the word is a '<' in text or markup, which a
    // '?' in the word's first byte would make a run's opening; and where an open run goes back.
    enum class OpenBefore { None, FromText, InMarkup };

    RunRule rule_;
    ScanState state_ = ScanState::Text;           // carried from block to block in one pass
    OpenBefore openBefore_ = OpenBefore::None;    // carried from word to word (PHP rule)
    bool runFromText_ = false;                    // an open run goes back to text (PHP rule)
    std::array<std::uint64_t, kWords> open_;      // '<' positions in the block
    std::array<std::uint64_t, kWords> close_;     // '>' positions in the block
    std::array<std::uint64_t, kWords> question_;  // '?' positions in the block
    std::array<std::uint64_t, kWords> raw_;       // positions copied unchanged
    std::array<std::uint64_t, kWords> openers_;   // '<' positions that open markup from text
};

}  // namespace telvaris
