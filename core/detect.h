// Which form a text is in: Unicode, Dinamic, Academy, Normal (in Windows-1252 or in UTF-8),
// some other text, or too little to tell.
//
// UTF-8 with Georgian letters is Unicode; bytes of the Geo_Times or Academy layout, or those bytes
// misread as Windows-1252 and saved as UTF-8, are Dinamic or Academy text when they make up most
// letters or words of their own that read as Georgian, however much English stands around them.
// Latin letters outside markup are Normal text or another language (English, French, Basque...):
// which letter follows which, word by word, and how near the words' n-grams are to each
// language's tell them apart; a capital such as T or S inside a word weighs much. The text may
// come a block at a time, and Georgian may stand anywhere in it: only a binary file's signature
// settles the verdict before the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "languages.h"
#include "unicode.h"

namespace telvaris {

class PageScanner;

// NoLetters: no bytes, or ASCII without a letter, which every form writes alike: there is
// nothing to tell and nothing to convert.
enum class Verdict { Unicode, Dinamic, Normal, Other, Unsure, NoLetters, Academy, NormalUtf8 };

// "unicode", "dinamic", "normal", "other", "unsure", "empty", "academy", "normal-utf8".
const char* verdictName(Verdict verdict);

struct Detection {
    Verdict verdict;
    std::string evidence;  // the counts the verdict rests on, in words
    // For Unicode "UTF-8", "UTF-16LE" or "UTF-16BE"; for Dinamic text that a careless move to
    // UTF-8 made Windows-1252 characters, "Windows-1252 in UTF-8"; "binary" for such files.
    std::string encoding = "";
    std::uint64_t letters = 0;  // the letters the verdict counted
    double score = 0;           // the letter pairs' score for Georgian, as the evidence says it
};

// A letter pairs' score that makes Normal text, or other text, sure: a likelihood ratio of e^12.
inline constexpr double kSureScore = 12;

// A Georgian layout whose letters are bytes above ASCII (Dinamic, Academy), or such bytes misread
// as Windows-1252 characters and saved as UTF-8, read letter by letter and word by word: its
// letter pairs scored for Georgian against pairs drawn at random, and its words (runs of letters)
// told apart as words of the layout's letters alone, or mixed with ASCII letters.
struct LayoutTally {
    // Takes the next character: symbol is its symbol as a letter of the layout (0: none), and
    // asciiLetter says whether it is an ASCII letter, which makes a word with the layout's
    // letters a mixed one, while anything else ends a word.
    void step(int symbol, bool asciiLetter) {
        if (symbol == 0 && previous == 0 && wordLetters == 0) {  // between the layout's words
            latinBefore = asciiLetter;
            return;
        }
        scorePair(symbol, asciiLetter);
    }
    void scorePair(int symbol, bool asciiLetter);  // step() past its quick path
    void endWord();

    std::uint64_t letters = 0;        // the layout's letters
    std::int64_t score = 0;           // their pairs read as Georgian : random, x256
    int previous = 0;                 // the last letter's symbol (0: none)
    bool latinBefore = false;         // whether the character before was an ASCII letter
    std::int64_t wordScore = 0;       // the pairs of the word being read
    std::uint32_t wordLetters = 0;    // its letters of the layout
    bool wordLatin = false;           // whether it has ASCII letters too
    std::uint64_t words = 0;          // words of three letters or more, the layout's alone
    std::uint64_t georgianWords = 0;  // of them, those that read clearly as Georgian
    std::uint64_t mixedWords = 0;     // words with the layout's letters and ASCII letters
};

// ASCII letters outside markup read as Normal text or another language, letter by letter and
// word by word: letter pairs scored Normal : English.
struct LatinTally {
    // Takes the next byte's symbol (0: no letter, or in markup).
    void step(int symbol) {
        if (symbol != 0 || previous != 0) {
            scorePair(symbol);
        }
    }
    void scorePair(int symbol);  // step() past its quick path

    std::uint64_t letters = 0;        // ASCII letters outside markup
    std::uint64_t innerCapitals = 0;  // of them, Normal capitals after a small letter
    // Small letters the national romanization never writes (f w x y, c but in ch), and its h
    // (of sh, ch, kh, gh, zh), which Normal text seldom has.
    std::uint64_t unromanized = 0;
    std::uint64_t h = 0;
    std::int64_t score = 0;  // log-likelihood ratio Normal : English, x256
    // Of that, the pairs of words all in capitals (acronyms, placeholders), and their letters.
    std::int64_t capitalsScore = 0;
    std::uint64_t capitalsLetters = 0;
    int previous = 0;                 // the last letter's symbol (0: a boundary)
    std::int64_t wordScore = 0;       // the same for the word being read
    std::uint64_t wordLetters = 0;    // its letters so far
    bool wordForeign = false;         // whether it has a capital Normal text lacks
    bool wordSmall = false;           // whether it has a small letter
    std::uint64_t georgianWords = 0;  // words that read clearly as Georgian
    std::uint64_t englishWords = 0;   // words that read clearly as English
};

// The scientific romanization of Georgian (ISO 9984) writes the aspirates as a stop and an
// apostrophe: t' k' p' c' č' (sak'art'velo). Normal text has no apostrophe inside a word, and
// English and French have few after these letters but for their own endings (it's, it'll,
// might've), which are not counted: so such marks, a fair share of the letters, say Georgian
// romanized. Takes the bytes outside markup; the apostrophe may be ', U+2019, U+02BC or U+02BB.
struct RomanizationTally {
    void step(std::uint8_t b);

    std::uint64_t marks = 0;  // apostrophes after a stop with a letter after them
    enum class State : std::uint8_t { None, Stop, Apostrophe, Mark } state = State::None;
    std::uint8_t previous = 0;  // the byte before, for č (C4 8D)
    std::uint8_t want[2] = {};  // the bytes of a UTF-8 apostrophe still to come, the last first
    std::uint8_t pending = 0;   // how many of them
    std::uint8_t run = 0;       // letters after the apostrophe so far
    char first[2] = {};         // the first two of them
};

class FormDetector {
public:
    FormDetector();
    ~FormDetector();
    FormDetector(const FormDetector&) = delete;
    FormDetector& operator=(const FormDetector&) = delete;

    // Takes the next bytes of the text.
    void add(const std::uint8_t* bytes, std::size_t count);
    // Count bytes of the text are left unread here (samples of a large file): what is added next
    // is read apart from what came before, no word, letter pair, UTF-8 sequence or markup
    // joining across, its bytes' places counted from the text's start all the same.
    void skip(std::uint64_t count);
    // Whether more of the text could not change the verdict: a binary file's.
    bool settled() const;
    // The verdict on the text so far, which ends there: the word it ends in counts as a word, as
    // if a space followed.
    Detection detect();

private:
    void addBlock(const std::uint8_t* bytes, std::size_t count);
    void countUtf8(const std::uint8_t* bytes, std::size_t count);
    void countUtf16(const std::uint8_t* bytes, std::size_t count);
    void countBytes(const std::uint8_t* bytes, std::size_t count);
    void endToken();
    void endWords();
    void addToStretch();
    void closeStretch();
    bool betterStretch(std::int64_t score) const;

    Detection judge() const;
    std::optional<Detection> judgeBytes() const;
    std::optional<Detection> judgeUtf8() const;
    std::optional<Detection> judgeLayouts() const;
    Detection judgeLatin() const;
    TextFingerprint::Nearest nearestStretch() const;
    enum class Utf16 { None, LittleEndian, BigEndian };
    Utf16 utf16() const;

    // Bytes at even or at odd places from the start, for telling UTF-16.
    struct Utf16Count {
        std::uint64_t zero = 0;           // zero bytes
        std::uint64_t georgianHigh = 0;   // 0x10 bytes, the high byte of Georgian letters
        std::uint64_t georgianPairs = 0;  // 0x10 bytes after a byte of D0..FF
        // Zero bytes after a control byte no text has: a control character, were this the
        // high byte of little-endian UTF-16 (at odd places) or the low byte of big-endian.
        std::uint64_t controls = 0;
    };

    std::unique_ptr<PageScanner> scanner_;  // finds markup and code, whose letters say nothing
    std::uint64_t bytes_ = 0;               // bytes seen
    bool oddSkipped_ = false;               // whether an odd number of bytes was left unread
    std::uint8_t start_[8] = {};            // the first bytes, for file signatures
    std::uint64_t nul_ = 0;                 // zero bytes
    std::uint64_t controls_ = 0;            // control bytes no text has
    std::uint64_t highBytes_ = 0;           // bytes 0x80..0xFF
    std::uint64_t typographic_ = 0;         // of them, Windows-1252's quotation marks and dashes
    Utf16Count evenBytes_;                  // bytes at even places
    Utf16Count oddBytes_;                   // bytes at odd places
    std::uint8_t lastByte_ = 0;             // the last byte of the block before
    LayoutTally dinamic_;                   // the bytes read as Dinamic text
    LayoutTally academy_;                   // the bytes read as Academy text
    LayoutTally misread_;                   // UTF-8 À..ä read back as Dinamic bytes
    LatinTally latin_;                      // ASCII letters read as Normal text
    RomanizationTally romanization_;        // the scientific romanization's apostrophes
    bool anyLetterOrHighByte_ = false;      // whether any ASCII letter or byte >= 0x80 was seen
    std::uint64_t invalidUtf8_ = 0;         // bytes that break UTF-8
    std::uint64_t nonAscii_ = 0;            // characters outside ASCII, where UTF-8 is valid
    std::uint64_t georgianUtf8_ = 0;        // Georgian letters in UTF-8
    std::uint64_t accented8Bit_ = 0;        // bytes that are accented letters in Windows-1252
    std::uint64_t accentedUtf8_ = 0;        // accented Latin letters in UTF-8
    bool byteOrderMark_ = false;            // whether the text starts with UTF-8's byte-order mark
    TextFingerprint fingerprint_;  // the n-grams of the text's first words, as many as it takes
    // Past those, the words go into a fingerprint a stretch of as many letters at a time; the
    // stretch whose letter pairs read most as Georgian, more than the first words, is kept (a
    // preface in English, then Normal text). A stretch is given up on once it reads clearly as
    // another language.
    std::unique_ptr<TextFingerprint> stretch_;  // the stretch being read, made when first needed
    std::uint64_t stretchLetters_ = 0;          // its letters, those given up on included
    bool stretchGivenUp_ = false;               // whether it reads clearly as another language
    std::int64_t stretchStart_ = 0;             // latin_.score where it began
    std::int64_t firstScore_ = 0;               // latin_.score where the first words ended
    std::int64_t bestStretchScore_ = 0;         // the pairs' score of the stretch kept
    TextFingerprint::Nearest bestStretch_;      // how near its words are to each language
    bool bestStretchKept_ = false;              // whether one is kept
    std::uint8_t token_[48] = {};        // the word being read: letters and bytes above ASCII
    std::size_t tokenLength_ = 0;        // its bytes so far (past token_'s size: too long)
    bool tokenAscii_ = true;             // whether all of them are ASCII letters
    std::uint64_t foreignCapitals_ = 0;  // capitals that are no Normal letters, in such words
    std::uint8_t held_[4] = {};          // a UTF-8 sequence cut by the end of a block
    std::size_t heldCount_ = 0;          // how many bytes of held_ are used
};

}  // namespace telvaris
