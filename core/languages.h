// How near a text's words are to Normal text, to Georgian in the national romanization (which
// shares most of Normal text's n-grams, but none of its capitals inside words) and to each
// language written in Latin letters, by
// the fingerprints of the language guesser libexttextcat: the 400 most frequent n-grams of one to
// five letters of a language's words (each padded with '_'), compared by rank ("out of place").
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace telvaris {

class TextFingerprint {
public:
    TextFingerprint();
    ~TextFingerprint();
    TextFingerprint(const TextFingerprint&) = delete;
    TextFingerprint& operator=(const TextFingerprint&) = delete;

    // Counts the n-grams of a word of count ASCII letters.
    void addWord(const std::uint8_t* letters, std::size_t count);
    // Whether enough letters were counted: more would not change the fingerprint much.
    bool full() const { return letters_ >= kEnoughLetters; }
    std::uint64_t letters() const { return letters_; }
    // Forgets every word, for the next stretch of text.
    void clear();

    // The distances, from 0 (the same ranks) to 1 (no n-gram in common).
    struct Nearest {
        double normal = 1;          // to Normal text's fingerprint
        double other = 1;           // to the nearest other language's
        const char* language = "";  // that language's code (libexttextcat's: "eu", "sl")
        double romanized = 1;       // to Georgian in the national romanization's
    };
    Nearest nearest() const;

    static constexpr std::uint64_t kEnoughLetters = 1200;

private:
    struct Counts;
    std::unique_ptr<Counts> counts_;  // each n-gram's count, by its hash
    std::uint64_t letters_ = 0;       // letters of the words counted
};

// The languages' fingerprints (some 85 KB of hashes): languageModelHashes() 16-bit hashes, each
// language's n-grams by rank in turn. Defined beside the table in language_model.cpp, the
// telvaris::language_model library, which every program links but the page's module: that one
// takes the table after it is shown, and defines this to hand it out once it has it.
const std::uint16_t* languageFingerprints();
// How many hashes that table holds.
std::size_t languageModelHashes();

}  // namespace telvaris
