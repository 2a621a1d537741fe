#include "detect.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "charsets.h"
#include "letters.h"
#include "page_scanner.h"
#include "utf8.h"

namespace telvaris {
namespace {

#include "detect_model.inc"

// Facts of the letter table, in the shapes the detector looks them up in.
struct LetterFacts {
    // A byte's symbol in the letter-pair tables: 0 for anything but a letter, 1..26 the small
    // letters, 27..33 the capitals that are letters of Normal text (in the order of kCapitals),
    // 34 any other capital.
    std::array<std::uint8_t, 256> symbol{};
    std::array<bool, 256> geoTimes{};  // the 33 letter bytes of the Geo_Times layout
    // A Geo_Times letter byte's symbol: that of its Latin letter, so that Dinamic text is
    // scored by the same Georgian letter pairs as Normal text; 0 for every other byte.
    std::array<std::uint8_t, 256> dinamicSymbol{};
    // The same for the Academy layout, whose 33 letters stand at 0xC0..0xE0 in order.
    std::array<std::uint8_t, 256> academySymbol{};
    // Control bytes no text has (NUL apart): all below 0x20 but tab, line breaks, form feed,
    // and the DOS end-of-file mark 0x1A; and DEL.
    std::array<bool, 256> control{};
    // Bytes below 0xC0 that are letters in Windows-1250 or 1252 (never punctuation).
    std::array<bool, 256> lowAccented{};
    // Typographic punctuation of Windows-1252, which Dinamic and Academy text share: „ “ ” ‘ ’
    // – — … « » • and the no-break space; no evidence against either layout.
    std::array<bool, 256> typographic{};
};

// The capitals of Normal text in the order the letter-pair tables were built with.
constexpr std::string_view kCapitals = "CJRSTWZ";

constexpr LetterFacts letterFacts() {
    LetterFacts facts;
    for (unsigned b = 'a'; b <= 'z'; ++b) {
        facts.symbol[b] = static_cast<std::uint8_t>(1 + (b - 'a'));
    }
    for (unsigned b = 'A'; b <= 'Z'; ++b) {
        facts.symbol[b] = 34;
    }
    for (const Letter& letter : kLetters) {
        const auto latin = static_cast<std::uint8_t>(letter.latin);
        if (latin >= 'A' && latin <= 'Z') {
            facts.symbol[latin] = static_cast<std::uint8_t>(27 + kCapitals.find(letter.latin));
        }
        facts.geoTimes[letter.dinamic] = true;
    }
    for (std::size_t i = 0; i < kLetters.size(); ++i) {
        const std::uint8_t symbol = facts.symbol[static_cast<std::uint8_t>(kLetters[i].latin)];
        facts.dinamicSymbol[kLetters[i].dinamic] = symbol;
        facts.academySymbol[0xC0 + i] = symbol;
    }
    for (unsigned b = 1; b < 0x20; ++b) {
        facts.control[b] = b != '\t' && b != '\n' && b != '\r' && b != '\f' && b != 0x1A;
    }
    facts.control[0x7F] = true;
    for (unsigned b : {0x8A, 0x8C, 0x8D, 0x8E, 0x8F, 0x9A, 0x9C, 0x9D, 0x9E, 0x9F,
                       0xA3, 0xA5, 0xAA, 0xAF, 0xB3, 0xB9, 0xBA, 0xBC, 0xBE, 0xBF}) {
        facts.lowAccented[b] = true;
    }
    for (unsigned b : {0x82, 0x84, 0x85, 0x8B, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x9B, 0xA0,
                       0xAB, 0xBB}) {
        facts.typographic[b] = true;
    }
    return facts;
}
constexpr LetterFacts kFacts = letterFacts();
static_assert(kCapitals.size() == 7 && kFacts.symbol['T'] == 27 + 4 && kFacts.symbol['A'] == 34,
              "the pair tables know Normal text's capitals by these places");

// A small letter's symbol.
constexpr int kSmall(char letter) {
    return 1 + (letter - 'a');
}

// Whether a symbol is a small letter the national romanization never writes: f w x y, and c
// (which it writes in ch alone).
constexpr std::array<std::uint8_t, 35> kUnromanized = [] {
    std::array<std::uint8_t, 35> letters{};
    for (const char letter : {'c', 'f', 'w', 'x', 'y'}) {
        letters[static_cast<std::size_t>(kSmall(letter))] = 1;
    }
    return letters;
}();

// ln(1/35) * 256: a letter pair's score were letters drawn at random, against which Dinamic
// text's pairs are weighed.
constexpr std::int64_t kRandomPair = -910;

// The signatures that start binary files no text starts with.
using namespace std::string_view_literals;
struct Signature {
    std::string_view bytes;
    const char* name;
};
constexpr Signature kSignatures[] = {
    {"\x7F"
     "ELF"sv,
     "an ELF program"},
    {"\x89PNG"sv, "a PNG picture"},
    {"\xFF\xD8\xFF"sv, "a JPEG picture"},
    {"GIF8"sv, "a GIF picture"},
    {"\x1F\x8B"sv, "gzip data"},
    {"PK\x03\x04"sv, "a zip archive"},
    {"%PDF-"sv, "a PDF document"},
    {"BZh"sv, "bzip2 data"},
    {"\xFD"
     "7zXZ"sv,
     "xz data"},
    {"7z\xBC\xAF"sv, "a 7-Zip archive"},
    {"\xD0\xCF\x11\xE0"sv, "an OLE document (.doc, .xls)"},
    {"OggS"sv, "Ogg media"},
    {"RIFF"sv, "RIFF media"},
    {"\x00\x00\x01\x00"sv, "an icon"},
};

// The signature of a binary file that the text's first bytes (bytes of them) start with, if any.
const Signature* signatureOf(const std::uint8_t (&start)[8], std::uint64_t bytes) {
    for (const Signature& signature : kSignatures) {
        if (bytes >= signature.bytes.size() &&
            std::memcmp(start, signature.bytes.data(), signature.bytes.size()) == 0) {
            return &signature;
        }
    }
    return nullptr;
}

using charsets::isGeorgianLetter;

// The score, x256, that makes Normal text or other text sure.
constexpr std::int64_t kSure = static_cast<std::int64_t>(kSureScore * 256);
constexpr std::uint64_t kFewestLetters = 12;     // fewer say too little about any language
constexpr std::int64_t kAccentWeight = 4 * 256;  // what one accented letter counts against Normal
// A word's score that says which language it reads as: a likelihood ratio of e^2.
constexpr std::int64_t kClearWord = 2 * 256;
// A word of fewer letters says little about its language.
constexpr std::uint32_t kWordLetters = 3;
// A word in one of the layouts that reads as Georgian: its pairs score e^3 over random letters.
constexpr std::int64_t kClearLayoutWord = 3 * 256;
// Words in one of the layouts reading as Georgian that say it is there among other words.
constexpr std::uint64_t kFewestLayoutWords = 2;
// A stretch of words whose letter pairs score this far for another language is given up on.
constexpr std::int64_t kGiveUpStretch = 4 * kSure;
// Of the words that say so, the share that must read as Georgian for Normal text among English
// identifiers and names, one in four, and how many at least.
constexpr std::uint64_t kGeorgianWordsShare = 3;
constexpr std::uint64_t kFewestGeorgianWords = 8;
// Other text may have one word in this many that reads as Georgian (names, short words).
constexpr std::uint64_t kOtherWordsShare = 6;
// How much nearer one fingerprint must be than the other to say which language a text is in.
constexpr double kLanguageMargin = 0.02;
// Normal text has one of its capitals inside a word in this many letters at least, most of it.
constexpr std::uint64_t kNormalCapitalsShare = 60;
// Normal text has letters the romanization never writes, at least this many and this many times
// its h.
constexpr std::uint64_t kUnromanizedLetters = 3;
// Georgian in the scientific romanization marks an aspirate in about one letter in twelve; a
// mark in this many letters at most, and this many marks at least, say so.
constexpr std::uint64_t kRomanizationMarksShare = 40;
constexpr std::uint64_t kFewestRomanizationMarks = 5;

}  // namespace

const char* verdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::Unicode:
            return formName(Form::Unicode);
        case Verdict::Dinamic:
            return formName(Form::Dinamic);
        case Verdict::Normal:
            return formName(Form::Normal);
        case Verdict::Other:
            return "other";
        case Verdict::Unsure:
            return "unsure";
        case Verdict::NoLetters:
            return "empty";
        case Verdict::Academy:
            return formName(Form::Academy);
        case Verdict::NormalUtf8:
            return formName(Form::NormalUtf8);
    }
    return "";
}

// ---- The tallies ------------------------------------------------------------------------------

void LayoutTally::scorePair(int symbol, bool asciiLetter) {
    if (symbol == 0 && previous == 0) {  // ASCII letters in a mixed word, or its end
        if (!asciiLetter) {
            endWord();
        }
        latinBefore = asciiLetter;
        return;
    }
    const std::int64_t pair = kNormalPairs[previous][symbol] - kRandomPair;
    score += pair;
    wordScore += pair;
    if (symbol != 0) {
        ++letters;
        ++wordLetters;
        wordLatin = wordLatin || latinBefore;
    } else {
        wordLatin = wordLatin || asciiLetter;
        if (!asciiLetter) {
            endWord();
        }
    }
    latinBefore = asciiLetter;
    previous = symbol;
}

void LayoutTally::endWord() {
    if (wordLatin) {
        ++mixedWords;
    } else if (wordLetters >= kWordLetters) {
        ++words;
        georgianWords += wordScore >= kClearLayoutWord;
    }
    wordScore = 0;
    wordLetters = 0;
    wordLatin = false;
}

void LatinTally::scorePair(int symbol) {
    if (symbol != 0) {
        ++letters;
        innerCapitals += symbol >= 27 && symbol <= 33 && previous >= 1 && previous <= 26;
        unromanized += kUnromanized[symbol];
        h += symbol == kSmall('h');
        unromanized -= symbol == kSmall('h') && previous == kSmall('c');  // ch: its c was counted
    }
    const std::int64_t pair = kNormalPairs[previous][symbol] - kEnglishPairs[previous][symbol];
    score += pair;
    wordScore += pair;
    wordLetters += symbol != 0;
    wordForeign = wordForeign || symbol == 34;
    wordSmall = wordSmall || (symbol >= 1 && symbol <= 26);
    if (symbol == 0) {  // a word ends: which language it reads as, when it says so clearly
        if (!wordSmall && wordLetters >= 2) {  // all capitals: no word Normal text has
            capitalsScore += wordScore;
            capitalsLetters += wordLetters;
        } else if (wordLetters >= kWordLetters) {  // one with a capital Normal lacks is a name
            georgianWords += wordScore >= kClearWord && !wordForeign;
            englishWords += wordScore <= -kClearWord;
        }
        wordScore = 0;
        wordLetters = 0;
        wordForeign = false;
        wordSmall = false;
    }
    previous = symbol;
}

void RomanizationTally::step(std::uint8_t b) {
    const bool stop =
        b == 'p' || b == 't' || b == 'k' || b == 'c' || (b == 0x8D && previous == 0xC4);
    const bool letter = kFacts.symbol[b] != 0 || b >= 0x80;
    previous = b;
    if (state == State::Apostrophe) {  // the rest of a UTF-8 apostrophe
        const bool expected = b == want[pending - 1];
        state = !expected ? State::None : --pending == 0 ? State::Mark : State::Apostrophe;
        run = 0;
        if (expected) {
            return;
        }
    }
    if (state == State::Mark) {
        if (letter) {
            if (run < 2) {
                first[run] = static_cast<char>(b);
            }
            if (++run < 3) {
                return;
            }
            ++marks;  // no ending of English or French is three letters
        } else if (run > 0) {
            const std::string_view after(first, std::min<std::size_t>(run, 2));
            marks += !(after == "s" || after == "d" || after == "m" || after == "t" ||
                       after == "ll" || after == "re" || after == "ve");
        }
        state = State::None;
        run = 0;
    }
    if (state == State::Stop) {
        if (b == '\'') {
            state = State::Mark;
            run = 0;
            return;
        }
        // U+2019 E2 80 99, U+02BC CA BC, U+02BB CB BB.
        if (b == 0xE2 || b == 0xCA || b == 0xCB) {
            state = State::Apostrophe;
            want[0] = b == 0xE2 ? 0x99 : b == 0xCA ? 0xBC : 0xBB;
            want[1] = 0x80;
            pending = b == 0xE2 ? 2 : 1;
            return;
        }
    }
    state = stop ? State::Stop : State::None;
}

namespace {

// Whether a layout's words say Georgian is written in it, however many other words stand
// around them: enough of them read clearly as Georgian, most of the layout's words do, and few
// of its letters stand inside words of ASCII letters (as accented letters of other languages do).
bool wordsInLayout(const LayoutTally& t) {
    return t.georgianWords >= kFewestLayoutWords && t.georgianWords * 2 >= t.words &&
           t.mixedWords <= t.georgianWords;
}

// Whether a layout's letters are there to judge: most of the letters, or words of their own.
bool inLayout(const LayoutTally& t, std::uint64_t latin) {
    return t.letters >= 4 && (t.letters * 2 >= latin + t.letters || wordsInLayout(t));
}

}  // namespace

// ---- Reading ----------------------------------------------------------------------------------

// The page scanner's block-sized tables are written for each block before they are read: made
// without zeroing them, which would cost more than reading a small file.
FormDetector::FormDetector() : scanner_(new PageScanner) {}

FormDetector::~FormDetector() = default;

void FormDetector::add(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t done = 0; done < count;) {
        const std::size_t block = std::min(count - done, PageScanner::kBlock);
        addBlock(bytes + done, block);
        done += block;
    }
}

void FormDetector::skip(std::uint64_t count) {
    if (count == 0) {
        return;
    }
    endWords();
    heldCount_ = 0;  // a sequence cut where the sample ends is no fault of the text
    lastByte_ = 0;
    oddSkipped_ = oddSkipped_ != (count % 2 == 1);
    scanner_ = std::make_unique<PageScanner>();  // the sample starts outside markup
}

void FormDetector::addBlock(const std::uint8_t* bytes, std::size_t count) {
    scanner_->mark(bytes, count);
    const std::uint64_t* copied = scanner_->copied();
    for (std::size_t i = 0; i < count && bytes_ + i < sizeof start_; ++i) {
        start_[bytes_ + i] = bytes[i];
    }
    const std::uint64_t at = bytes_;  // where the block starts in the input
    bytes_ += count;
    for (std::size_t i = 0; i < count && !anyLetterOrHighByte_; ++i) {
        // The bytes of a UTF-8 byte-order mark at the start are judged whole, at the end.
        if (at + i < std::size(kUtf8ByteOrderMark) && bytes[i] == kUtf8ByteOrderMark[at + i]) {
            continue;
        }
        anyLetterOrHighByte_ = bytes[i] >= 0x80 || std::isalpha(bytes[i]) != 0;
    }
    countUtf8(bytes, count);
    countUtf16(bytes, count);
    countBytes(bytes, count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = bytes[i];
        // Read as either layout: Georgian letter pairs against pairs drawn at random.
        const bool asciiLetter = kFacts.symbol[b] != 0;
        dinamic_.step(kFacts.dinamicSymbol[b], asciiLetter);
        academy_.step(kFacts.academySymbol[b], asciiLetter);

        const bool inMarkup = ((copied[i / 64] >> (i % 64)) & 1) != 0;
        const int symbol = inMarkup ? 0 : kFacts.symbol[b];
        // Words for the fingerprint: runs of letters and bytes above ASCII outside markup, of
        // which those of ASCII letters alone count.
        if (symbol != 0 || (b >= 0x80 && !inMarkup)) {
            if (tokenLength_ < sizeof token_) {
                token_[tokenLength_] = b;
            }
            ++tokenLength_;
            tokenAscii_ = tokenAscii_ && b < 0x80;
        } else if (tokenLength_ > 0) {
            endToken();
        }
        latin_.step(symbol);
        if (!inMarkup) {
            romanization_.step(b);
        } else {
            romanization_.state = RomanizationTally::State::None;
        }
    }
}

// The bytes' kinds, from how often each byte value comes.
void FormDetector::countBytes(const std::uint8_t* bytes, std::size_t count) {
    std::array<std::uint32_t, 256> seen{};  // how often each byte value comes in the block
    for (std::size_t i = 0; i < count; ++i) {
        ++seen[bytes[i]];
    }
    for (unsigned b = 0; b < 256; ++b) {
        const std::uint64_t n = seen[b];
        highBytes_ += b >= 0x80 ? n : 0;
        typographic_ += kFacts.typographic[b] ? n : 0;
        nul_ += b == 0 ? n : 0;
        controls_ += kFacts.control[b] ? n : 0;
        // Accented Latin letters: À..ÿ as Windows-1252 bytes and the letters Central European
        // encodings put below them (Š Ś Ž Ł Ą ś ž ł ą...), or as UTF-8 (leads C3..C9).
        accented8Bit_ += (b >= 0xC0 && b != 0xD7 && b != 0xF7) || kFacts.lowAccented[b] ? n : 0;
        accentedUtf8_ += b >= 0xC3 && b <= 0xC9 ? n : 0;
    }
}

// A word ends: one of ASCII letters alone goes into the fingerprint, and its capitals that
// Normal text lacks are counted, unless it is all capitals (an acronym, PHP or HTML).
void FormDetector::endToken() {
    if (tokenAscii_ && tokenLength_ <= sizeof token_) {
        if (!fingerprint_.full()) {
            fingerprint_.addWord(token_, tokenLength_);
            firstScore_ = stretchStart_ = latin_.score;
        } else {
            addToStretch();
        }
        std::uint64_t foreign = 0;
        bool small = false;
        for (std::size_t k = 0; k < tokenLength_; ++k) {
            foreign += kFacts.symbol[token_[k]] == 34;
            small = small || kFacts.symbol[token_[k]] <= 26;
        }
        foreignCapitals_ += small ? foreign : 0;
    }
    tokenLength_ = 0;
    tokenAscii_ = true;
}

// The text ends, or is judged so far: the word being read in each tally ends as at a space.
void FormDetector::endWords() {
    dinamic_.step(0, false);
    academy_.step(0, false);
    misread_.step(0, false);
    latin_.step(0);
    romanization_.step(' ');
    if (tokenLength_ > 0) {
        endToken();
    }
}

// A word past the first ones goes into the stretch being read, unless that reads clearly as
// another language already.
void FormDetector::addToStretch() {
    stretchLetters_ += tokenLength_;
    stretchGivenUp_ = stretchGivenUp_ || latin_.score - stretchStart_ <= -kGiveUpStretch;
    if (!stretchGivenUp_) {
        if (!stretch_) {
            stretch_ = std::make_unique<TextFingerprint>();
        }
        stretch_->addWord(token_, tokenLength_);
    }
    if (stretchLetters_ >= TextFingerprint::kEnoughLetters) {
        closeStretch();
    }
}

// Whether a stretch scoring score reads more as Georgian than the first words and the stretch
// kept, and not clearly as another language.
bool FormDetector::betterStretch(std::int64_t score) const {
    return score > -kSure && score > firstScore_ &&
           (!bestStretchKept_ || score > bestStretchScore_);
}

// A stretch is read: kept when it reads more as Georgian than any before.
void FormDetector::closeStretch() {
    const std::int64_t score = latin_.score - stretchStart_;
    if (!stretchGivenUp_ && betterStretch(score)) {
        bestStretch_ = stretch_->nearest();
        bestStretchScore_ = score;
        bestStretchKept_ = true;
    }
    if (stretch_) {
        stretch_->clear();
    }
    stretchLetters_ = 0;
    stretchGivenUp_ = false;
    stretchStart_ = latin_.score;
}

// Judges the bytes as UTF-8, as the converters out of Unicode do; a sequence cut by the end of
// the block is finished with the next one.
void FormDetector::countUtf8(const std::uint8_t* bytes, std::size_t count) {
    const auto other = [this](const Sequence& s, const std::uint8_t*) {
        if (s.kind == Sequence::Invalid) {
            ++invalidUtf8_;
            misread_.step(0, false);
        } else if (s.codePoint == 0xFEFF && !byteOrderMark_ &&
                   std::equal(std::begin(kUtf8ByteOrderMark), std::end(kUtf8ByteOrderMark),
                              start_) &&
                   nonAscii_ == 0) {
            byteOrderMark_ = true;  // the mark says UTF-8, but is no character of the text
        } else if (s.codePoint >= 0x80) {
            ++nonAscii_;
            georgianUtf8_ += isGeorgianLetter(s.codePoint);
            // À..ä are the Windows-1252 readings of the Geo_Times letter bytes C0..E4.
            misread_.step(s.codePoint < 0x100 ? kFacts.dinamicSymbol[s.codePoint] : 0, false);
        }
    };
    readUtf8(
        bytes, count, held_, heldCount_,
        [this](std::uint8_t b) { misread_.step(0, kFacts.symbol[b] != 0); }, other);
}

// UTF-16 shows in where zero bytes stand, and Georgian UTF-16 in where 0x10 bytes stand: the
// high byte of most characters is one of the two, the low byte seldom. Counted by the byte's
// place from the start of the text.
void FormDetector::countUtf16(const std::uint8_t* bytes, std::size_t count) {
    // Counted in locals, [0] at even places and [1] at odd ones, and added up once.
    std::uint64_t zero[2] = {};
    std::uint64_t georgianHigh[2] = {};
    std::uint64_t georgianPairs[2] = {};
    std::uint64_t controls[2] = {};
    std::size_t odd = (bytes_ - count + (oddSkipped_ ? 1 : 0)) % 2;
    std::uint8_t before = lastByte_;  // 0 before the first byte
    for (std::size_t i = 0; i < count; ++i, odd ^= 1) {
        const std::uint8_t b = bytes[i];
        zero[odd] += b == 0;
        georgianHigh[odd] += b == 0x10;
        // A Georgian letter's low byte (D0..FF) stands before its 0x10 in little-endian order.
        georgianPairs[odd] += b == 0x10 && before >= 0xD0;
        // A pair ends at each odd place: a control character if its high byte is zero and its
        // low byte a control no text has, in either order.
        controls[1] += odd & (b == 0 && kFacts.control[before]);
        controls[0] += odd & (before == 0 && kFacts.control[b]);
        before = b;
    }
    lastByte_ = before;
    for (const std::size_t place : {0, 1}) {
        Utf16Count& c = place == 0 ? evenBytes_ : oddBytes_;
        c.zero += zero[place];
        c.georgianHigh += georgianHigh[place];
        c.georgianPairs += georgianPairs[place];
        c.controls += controls[place];
    }
}

// UTF-16 and its byte order, from a byte-order mark or from the bytes' pattern.
FormDetector::Utf16 FormDetector::utf16() const {
    if (bytes_ >= 2 && start_[0] == 0xFF && start_[1] == 0xFE) {
        return Utf16::LittleEndian;
    }
    if (bytes_ >= 2 && start_[0] == 0xFE && start_[1] == 0xFF) {
        return Utf16::BigEndian;
    }
    const std::uint64_t pairs = bytes_ / 2;
    if (pairs < 8) {
        return Utf16::None;
    }
    // Georgian, English or any text in Latin letters: the high bytes nearly all zero or 0x10,
    // and many of them one of the two (spaces and punctuation, or Georgian letters). Another
    // script (Russian, Greek, Arabic): the high bytes of its spaces and punctuation, a tenth at
    // least, are zero. Either way the low bytes are nearly never zero, and no character is a
    // control that text has not.
    const auto high = [&](const Utf16Count& hi, const Utf16Count& lo) {
        const bool latinOrGeorgian = (hi.zero + hi.georgianHigh) * 10 >= pairs * 9 &&
                                     (hi.zero * 10 >= pairs || hi.georgianHigh * 2 >= pairs);
        const bool otherScript = hi.zero * 10 >= pairs;
        return (latinOrGeorgian || otherScript) && lo.zero * 20 <= pairs &&
               hi.controls * 100 <= pairs;
    };
    if (high(oddBytes_, evenBytes_)) {
        return Utf16::LittleEndian;
    }
    if (high(evenBytes_, oddBytes_)) {
        return Utf16::BigEndian;
    }
    return Utf16::None;
}

// ---- Judging ----------------------------------------------------------------------------------

Detection FormDetector::detect() {
    endWords();
    Detection found = judge();
    if (found.verdict == Verdict::Unsure && found.evidence.find("--from") == std::string::npos) {
        found.evidence += "; name the form with --from to convert it";
    }
    switch (found.verdict) {
        case Verdict::Unicode:
            found.letters = found.encoding == encodingName(Encoding::Utf8)
                                ? georgianUtf8_
                                : std::max(oddBytes_.georgianPairs, evenBytes_.georgianHigh);
            break;
        case Verdict::Dinamic:
            found.letters = found.encoding.empty() ? dinamic_.letters : misread_.letters;
            break;
        case Verdict::Academy:
            found.letters = academy_.letters;
            break;
        case Verdict::Normal:
        case Verdict::NormalUtf8:
        case Verdict::Other:
        case Verdict::Unsure:
            found.letters = latin_.letters + dinamic_.letters;
            break;
        case Verdict::NoLetters:
            break;
    }
    return found;
}

// What the bytes say, then UTF-8, then the two layouts, then the Latin letters.
Detection FormDetector::judge() const {
    if (auto found = judgeBytes()) {
        return *found;
    }
    if (auto found = judgeUtf8()) {
        return *found;
    }
    if (auto found = judgeLayouts()) {
        return *found;
    }
    return judgeLatin();
}

// UTF-16, binary files by their signatures or their control bytes, and no letters at all.
std::optional<Detection> FormDetector::judgeBytes() const {
    char evidence[320];
    if (const Utf16 order = utf16(); order != Utf16::None) {
        const bool little = order == Utf16::LittleEndian;
        // Georgian letters: a 0x10 high byte after a low byte of D0..FF, in either order.
        const std::uint64_t georgian = little ? oddBytes_.georgianPairs : evenBytes_.georgianHigh;
        const char* name = encodingName(little ? Encoding::Utf16LE : Encoding::Utf16BE);
        std::snprintf(evidence, sizeof evidence, "%s, %llu Georgian letters", name,
                      static_cast<unsigned long long>(georgian));
        return Detection{georgian >= 4 ? Verdict::Unicode : Verdict::Other, evidence, name};
    }
    if (const Signature* signature = signatureOf(start_, bytes_)) {
        std::snprintf(evidence, sizeof evidence, "binary: %s", signature->name);
        return Detection{Verdict::Other, evidence, "binary"};
    }
    if (nul_ > 0 || controls_ * 200 > bytes_) {
        std::snprintf(evidence, sizeof evidence, "binary: %llu NUL and %llu control bytes",
                      static_cast<unsigned long long>(nul_),
                      static_cast<unsigned long long>(controls_));
        return Detection{Verdict::Other, evidence, "binary"};
    }
    // The start of a byte-order mark that is none: bytes above ASCII.
    const bool cutMark = !byteOrderMark_ && bytes_ > 0 && start_[0] == kUtf8ByteOrderMark[0];
    if (!anyLetterOrHighByte_ && !cutMark) {
        std::snprintf(evidence, sizeof evidence, "no letters in %llu byte%s",
                      static_cast<unsigned long long>(bytes_), bytes_ == 1 ? "" : "s");
        return Detection{Verdict::NoLetters, evidence};
    }
    return std::nullopt;
}

// Valid UTF-8: Unicode Georgian, Dinamic bytes misread as Windows-1252 (alone, among English,
// or among Unicode Georgian), or another script; UTF-8 with a few invalid bytes: damaged.
std::optional<Detection> FormDetector::judgeUtf8() const {
    char evidence[320];
    // A careless move to UTF-8: Dinamic bytes read as Windows-1252 (ÂÀÌÀÒãÏÁÀ), reading as
    // Georgian, most letters or words of their own beside English or Unicode Georgian ones.
    const LayoutTally& m = misread_;
    const bool misread =
        m.letters >= 4 &&
        ((georgianUtf8_ == 0 && m.letters * 2 >= latin_.letters + m.letters) || wordsInLayout(m));
    if (invalidUtf8_ == 0 && misread && m.score >= kSure) {
        std::snprintf(evidence, sizeof evidence,
                      "as Windows-1252 characters in UTF-8: %llu of %llu letters are Geo_Times "
                      "bytes so read, %llu of their words read as Georgian, %llu Georgian "
                      "letters in UTF-8; letter pairs score %+.1f for Georgian",
                      static_cast<unsigned long long>(m.letters),
                      static_cast<unsigned long long>(latin_.letters + m.letters),
                      static_cast<unsigned long long>(m.georgianWords),
                      static_cast<unsigned long long>(georgianUtf8_),
                      static_cast<double>(m.score) / 256.0);
        return Detection{Verdict::Dinamic, evidence, encodingName(Encoding::Windows1252InUtf8), 0,
                         static_cast<double>(m.score) / 256.0};
    }
    if (invalidUtf8_ == 0 && georgianUtf8_ > 0) {
        std::snprintf(evidence, sizeof evidence, "%llu Georgian letters in valid UTF-8",
                      static_cast<unsigned long long>(georgianUtf8_));
        return Detection{Verdict::Unicode, evidence, encodingName(Encoding::Utf8)};
    }
    // UTF-8 but for a few bytes is damaged Unicode, or Unicode with an 8-bit part: no 8-bit
    // form. 8-bit text makes a valid sequence only by chance (a Geo_Times letter byte is no
    // continuation byte), so valid ones outnumbering the invalid ones say UTF-8.
    if (invalidUtf8_ > 0 && nonAscii_ >= 3 && nonAscii_ > invalidUtf8_) {
        std::snprintf(evidence, sizeof evidence,
                      "UTF-8 with %llu characters outside ASCII, but %llu invalid sequences; "
                      "name the form with --from",
                      static_cast<unsigned long long>(nonAscii_),
                      static_cast<unsigned long long>(invalidUtf8_));
        return Detection{Verdict::Unsure, evidence};
    }
    // Valid UTF-8 with more characters above ASCII than half its Latin letters is text in
    // another script (Russian, Chinese) with some Latin words; Normal text in UTF-8 has but
    // its punctuation there.
    if (invalidUtf8_ == 0 && nonAscii_ > 0 &&
        (latin_.letters < kFewestLetters || nonAscii_ * 2 > latin_.letters)) {
        std::snprintf(evidence, sizeof evidence,
                      "valid UTF-8 without Georgian letters, %llu characters outside ASCII, %llu "
                      "Latin letters",
                      static_cast<unsigned long long>(nonAscii_),
                      static_cast<unsigned long long>(latin_.letters));
        return Detection{Verdict::Other, evidence};
    }
    return std::nullopt;
}

// Bytes that are no UTF-8, most letters or words of their own in one of the layouts: Dinamic
// or Academy text, or another 8-bit text (Cyrillic, Greek, Arabic, Hebrew, a CJK encoding...)
// whose letters fall on the same bytes. Georgian text in one of the layouts has few bytes above
// ASCII that are no letters of it, and reads as Georgian in it; the layout it reads better in is
// the one.
std::optional<Detection> FormDetector::judgeLayouts() const {
    if (invalidUtf8_ == 0 ||
        !(inLayout(dinamic_, latin_.letters) || inLayout(academy_, latin_.letters))) {
        return std::nullopt;
    }
    const std::uint64_t foreign = highBytes_ - dinamic_.letters - typographic_;
    const std::uint64_t foreignToAcademy = highBytes_ - academy_.letters - typographic_;
    const bool academy =
        foreignToAcademy * 20 <= academy_.letters && academy_.score > dinamic_.score;
    const LayoutTally& layout = academy ? academy_ : dinamic_;
    const double score = static_cast<double>(layout.score) / 256.0;
    char evidence[320];
    std::snprintf(evidence, sizeof evidence,
                  "%llu of %llu letters are %s bytes, %llu of their words read as Georgian, %llu "
                  "other bytes above ASCII; letter pairs score %+.1f for Georgian",
                  static_cast<unsigned long long>(layout.letters),
                  static_cast<unsigned long long>(latin_.letters + layout.letters),
                  academy ? "Academy layout" : "Geo_Times",
                  static_cast<unsigned long long>(layout.georgianWords),
                  static_cast<unsigned long long>(academy ? foreignToAcademy : foreign), score);
    if ((!academy && foreign * 20 > dinamic_.letters) || layout.score <= -kSure) {
        return Detection{Verdict::Other, evidence, "", 0, score};
    }
    // Both layouts reading about as well: too little text to tell them apart.
    const bool close = academy_.score >= kSure && dinamic_.score >= kSure &&
                       std::abs(academy_.score - dinamic_.score) < kSure;
    if (layout.score < kSure || close) {
        return Detection{Verdict::Unsure, evidence, "", 0, score};
    }
    return Detection{academy ? Verdict::Academy : Verdict::Dinamic, evidence, "", 0, score};
}

// The words whose fingerprint is compared with the languages: the first ones, or a later
// stretch that reads more as Georgian (the one kept, or the one being read when it is long
// enough to say so).
TextFingerprint::Nearest FormDetector::nearestStretch() const {
    if (stretch_ && !stretchGivenUp_ && stretchLetters_ >= TextFingerprint::kEnoughLetters / 4 &&
        betterStretch(latin_.score - stretchStart_)) {
        return stretch_->nearest();
    }
    return bestStretchKept_ ? bestStretch_ : fingerprint_.nearest();
}

// ASCII letters: Normal text (in Windows-1252 or in UTF-8), or another language in Latin
// letters, or too few letters to tell.
Detection FormDetector::judgeLatin() const {
    const LatinTally& t = latin_;
    // Normal letters among characters above ASCII in valid UTF-8 are Normal text as editors save
    // it today; among bytes above ASCII, or in ASCII alone, Normal text as it always was.
    const Verdict normal =
        invalidUtf8_ == 0 && nonAscii_ > 0 ? Verdict::NormalUtf8 : Verdict::Normal;
    // Normal text has no accented letters, nor capitals but its seven: each weighs against it
    // as much as a rare pair.
    const std::uint64_t accented = invalidUtf8_ > 0 ? accented8Bit_ : accentedUtf8_;
    // Words in capitals among others are acronyms and placeholders (HTML, NEW_NAME), words of
    // neither Normal text nor the language around them: their pairs say nothing. A text mostly
    // in capitals is read whole.
    const std::int64_t capitals = t.capitalsLetters * 2 < t.letters ? t.capitalsScore : 0;
    const std::int64_t score =
        t.score - capitals - static_cast<std::int64_t>(accented + foreignCapitals_) * kAccentWeight;
    const double scored = static_cast<double>(score) / 256.0;
    // Which language the words' n-grams are nearest: Normal text only when clearly so.
    // Text whose letter pairs read clearly as another language, with too few Georgian words to
    // be mixed text, is other text whatever its fingerprint: that is then not compared.
    const bool compared = score > -kSure || t.georgianWords >= kFewestGeorgianWords ||
                          t.georgianWords * kOtherWordsShare > t.englishWords + 1;
    const TextFingerprint::Nearest near = compared ? nearestStretch() : TextFingerprint::Nearest{};
    // Normal text's capitals inside words, which the romanization never writes, tell the two
    // apart where their n-grams cannot.
    const bool normalCapitals = t.innerCapitals * kNormalCapitalsShare >= t.letters;
    // So do the letters the romanization never writes, where its h is rare.
    const bool unromanized =
        t.unromanized >= kUnromanizedLetters && t.unromanized >= kUnromanizedLetters * t.h;
    const double otherDistance =
        std::min(near.other, normalCapitals || unromanized ? 1.0 : near.romanized);
    const bool nearestNormal = near.normal + kLanguageMargin <= otherDistance;
    const bool nearestOther = otherDistance + kLanguageMargin <= near.normal;
    // How near the words' n-grams are, said after either kind of evidence.
    char grams[160] = "";
    if (compared && *near.language == '\0') {  // no word of the text was fingerprinted
        std::snprintf(grams, sizeof grams, "; too few words for n-grams");
    } else if (compared) {
        std::snprintf(grams, sizeof grams,
                      "; n-grams %.3f from Normal, %.3f from %s, %.3f from romanized Georgian",
                      near.normal, near.other, near.language, near.romanized);
    }
    char evidence[480];
    // Georgian in the scientific romanization is Latin text, but no Normal text: other.
    const std::uint64_t marks = romanization_.marks;
    if (marks >= kFewestRomanizationMarks && marks * kRomanizationMarksShare >= t.letters) {
        std::snprintf(evidence, sizeof evidence,
                      "%llu Latin letters, %llu apostrophes after t k p c as the scientific "
                      "romanization marks aspirates (sak'art'velo); letter pairs score %+.1f for "
                      "Georgian%s",
                      static_cast<unsigned long long>(t.letters),
                      static_cast<unsigned long long>(marks), scored, grams);
        return {Verdict::Other, evidence, "", 0, scored};
    }
    // Georgian in the Normal form beside English words (identifiers, product names): the whole
    // text may score for English, yet a fair share of its words read clearly as Georgian.
    // Accented letters, which Normal text has none of, speak against it, and so do n-grams
    // nearer another language's than Normal text's by any margin.
    if (score < kSure && near.normal <= otherDistance && t.georgianWords >= kFewestGeorgianWords &&
        t.georgianWords * kGeorgianWordsShare >= t.georgianWords + t.englishWords &&
        accented * 10 < t.georgianWords && foreignCapitals_ * 2 < t.georgianWords) {
        std::snprintf(evidence, sizeof evidence,
                      "%llu words read as Georgian, %llu as English; %llu Latin letters, %llu "
                      "accented; letter pairs score %+.1f for Georgian%s",
                      static_cast<unsigned long long>(t.georgianWords),
                      static_cast<unsigned long long>(t.englishWords),
                      static_cast<unsigned long long>(t.letters),
                      static_cast<unsigned long long>(accented), scored, grams);
        return {normal, evidence, "", 0, scored};
    }
    std::snprintf(evidence, sizeof evidence,
                  "%llu Latin letters, %llu capitals inside words, %llu other capitals, %llu "
                  "accented; letter pairs score %+.1f for Georgian%s",
                  static_cast<unsigned long long>(t.letters),
                  static_cast<unsigned long long>(t.innerCapitals),
                  static_cast<unsigned long long>(foreignCapitals_),
                  static_cast<unsigned long long>(accented), scored, grams);
    if (t.letters < kFewestLetters || (score > -kSure && score < kSure && !nearestOther)) {
        return {Verdict::Unsure, evidence, "", 0, scored};
    }
    if (score >= kSure && !nearestNormal) {
        return {nearestOther ? Verdict::Other : Verdict::Unsure, evidence, "", 0, scored};
    }
    if (nearestOther) {
        return {Verdict::Other, evidence, "", 0, scored};
    }
    // Other text has few words that read clearly as Georgian; more of them is mixed text, too
    // little of it to say Normal: unsure.
    // So is text whose words, or a stretch of them, are nearest Normal text's while its letter
    // pairs read as English (an English preface before Normal text).
    if (score <= -kSure && ((t.georgianWords * kOtherWordsShare > t.englishWords + 1 &&
                             accented * 10 < t.georgianWords) ||
                            nearestNormal)) {
        return {Verdict::Unsure, evidence, "", 0, scored};
    }
    return {score >= kSure ? normal : Verdict::Other, evidence, "", 0, scored};
}

// A binary file's signature fixes its verdict whatever follows; text can always turn out to
// hold Georgian further on.
bool FormDetector::settled() const {
    return signatureOf(start_, bytes_) != nullptr;
}

}  // namespace telvaris
