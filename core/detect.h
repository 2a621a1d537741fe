// Which form a text is in: Unicode, Dinamic, Normal, some other text, or too little to tell.
//
// UTF-8 with Georgian letters is Unicode; bytes of the Geo_Times layout making up most letters
// are Dinamic. Latin letters outside markup are Normal text or another language (English,
// French, German...): which letter follows which tells them apart, scored against letter-pair
// statistics of Georgian in the Normal form and of English; a capital such as T or S inside a
// word weighs much. The text may come a block at a time; the detector says when it has seen
// enough to be sure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

class FormDetector {
public:
    FormDetector();
    ~FormDetector();
    FormDetector(const FormDetector&) = delete;
    FormDetector& operator=(const FormDetector&) = delete;

    // Takes the next bytes of the text.
    void add(const std::uint8_t* bytes, std::size_t count);
    // Whether the text so far is enough: more of it would not change the verdict.
    bool settled() const;
    // The verdict on the text so far.
    Detection detect() const;

private:
    void addBlock(const std::uint8_t* bytes, std::size_t count);
    void countUtf8(const std::uint8_t* bytes, std::size_t count);
    void endToken();
    Detection judge() const;
    void countUtf16(const std::uint8_t* bytes, std::size_t count);
    enum class Utf16 { None, LittleEndian, BigEndian };
    Utf16 utf16() const;

    // Bytes at even or at odd places from the start, for telling UTF-16.
    struct Utf16Count {
        std::uint64_t zero = 0;           // zero bytes
        std::uint64_t georgianHigh = 0;   // 0x10 bytes, the high byte of Georgian letters
        std::uint64_t georgianPairs = 0;  // 0x10 bytes after a byte of D0..FF
    };

    std::unique_ptr<PageScanner> scanner_;  // finds markup and code, whose letters say nothing
    std::uint64_t bytes_ = 0;               // bytes seen
    std::uint8_t start_[8] = {};            // the first bytes, for file signatures
    std::uint64_t nul_ = 0;                 // zero bytes
    std::uint64_t controls_ = 0;            // control bytes no text has
    std::uint64_t highBytes_ = 0;           // bytes 0x80..0xFF
    std::uint64_t typographic_ = 0;         // of them, Windows-1252's quotation marks and dashes
    Utf16Count evenBytes_;                  // bytes at even places
    Utf16Count oddBytes_;                   // bytes at odd places
    std::uint8_t lastByte_ = 0;             // the last byte of the block before
    std::int64_t dinamicScore_ = 0;         // read as Dinamic: Georgian pairs : random, x256
    int previousDinamic_ = 0;               // the last Geo_Times letter's symbol (0: none)
    std::uint64_t misreadLetters_ = 0;      // UTF-8 À..ä: Geo_Times letters read as Windows-1252
    std::int64_t misreadScore_ = 0;         // those read back as Dinamic, as dinamicScore_
    int previousMisread_ = 0;               // the last one's symbol (0: none)
    std::uint64_t academyLetters_ = 0;      // bytes that are letters of the Academy layout
    std::int64_t academyScore_ = 0;         // read as Academy text, as dinamicScore_
    int previousAcademy_ = 0;               // the last Academy letter's symbol (0: none)
    bool anyLetterOrHighByte_ = false;      // whether any ASCII letter or byte >= 0x80 was seen
    std::uint64_t invalidUtf8_ = 0;         // bytes that break UTF-8
    std::uint64_t nonAscii_ = 0;            // characters outside ASCII, where UTF-8 is valid
    std::uint64_t georgianUtf8_ = 0;        // Georgian letters in UTF-8
    std::uint64_t geoTimes_ = 0;            // bytes that are letters of the Geo_Times layout
    std::uint64_t accented8Bit_ = 0;        // bytes that are accented letters in Windows-1252
    std::uint64_t accentedUtf8_ = 0;        // accented Latin letters in UTF-8
    std::uint64_t latin_ = 0;               // ASCII letters outside markup
    std::uint64_t innerCapitals_ = 0;       // of them, Normal capitals after a small letter
    std::int64_t score_ = 0;                // log-likelihood ratio Normal : English, x256
    std::int64_t wordScore_ = 0;            // the same for the word being read
    std::uint64_t wordLetters_ = 0;         // its letters so far
    bool wordForeign_ = false;              // whether it has a capital Normal text lacks
    std::uint64_t georgianWords_ = 0;       // words that read clearly as Georgian
    std::uint64_t englishWords_ = 0;        // words that read clearly as English
    int previous_ = 0;                      // the last letter's symbol (0: a boundary)
    bool byteOrderMark_ = false;            // whether the text starts with UTF-8's byte-order mark
    TextFingerprint fingerprint_;           // the n-grams of the words of ASCII letters
    std::uint8_t token_[48] = {};           // the word being read: letters and bytes above ASCII
    std::size_t tokenLength_ = 0;           // its bytes so far (past token_'s size: too long)
    bool tokenAscii_ = true;                // whether all of them are ASCII letters
    std::uint64_t foreignCapitals_ = 0;     // capitals that are no Normal letters, in such words
    std::uint8_t held_[4] = {};             // a UTF-8 sequence cut by the end of a block
    std::size_t heldCount_ = 0;             // how many bytes of held_ are used
};

}  // namespace telvaris
