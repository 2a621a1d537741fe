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
enum class ScanState { Text, Markup, Run, RunPair };

class DecodeScanner {
public:
    static constexpr std::size_t kBlock = 64 * 1024;  // bytes per block, kept in cache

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
    void restartIn(ScanState state) { state_ = state; }

private:
    static constexpr std::size_t kWords = kBlock / 64;

    struct WordMarks {
        std::uint64_t copied;   // the word's bytes copied unchanged
        std::uint64_t openers;  // its '<' bytes that open markup from text
    };
    WordMarks markWord(std::size_t count, std::size_t word, ScanState& state,
                       std::uint64_t& uncounted);
    void forgetTrigger(std::size_t at);

    ScanState state_ = ScanState::Text;           // carried from block to block in one pass
    std::array<std::uint64_t, kWords> open_;      // '<' positions in the block
    std::array<std::uint64_t, kWords> close_;     // '>' positions in the block
    std::array<std::uint64_t, kWords> question_;  // '?' positions in the block
    std::array<std::uint64_t, kWords> raw_;       // positions copied unchanged
    std::array<std::uint64_t, kWords> openers_;   // '<' positions that open markup from text
};

}  // namespace telvaris
