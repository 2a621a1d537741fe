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

using charsets::isGeorgianLetter;

// The score, x256, that makes Normal text or other text sure: a likelihood ratio of e^12.
constexpr std::int64_t kSure = 12 * 256;
constexpr std::uint64_t kFewestLetters = 12;     // fewer say too little about any language
constexpr std::int64_t kAccentWeight = 4 * 256;  // what one accented letter counts against Normal
// A word's score that says which language it reads as: a likelihood ratio of e^4.
constexpr std::int64_t kClearWord = 2 * 256;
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

FormDetector::FormDetector() : scanner_(std::make_unique<PageScanner>()) {}

FormDetector::~FormDetector() = default;

void FormDetector::add(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t done = 0; done < count;) {
        const std::size_t block = std::min(count - done, PageScanner::kBlock);
        addBlock(bytes + done, block);
        done += block;
    }
}

void FormDetector::addBlock(const std::uint8_t* bytes, std::size_t count) {
    scanner_->mark(bytes, count);
    const std::uint64_t* copied = scanner_->copied();
    for (std::size_t i = 0; i < count && bytes_ + i < sizeof start_; ++i) {
        start_[bytes_ + i] = bytes[i];
    }
    bytes_ += count;
    for (std::size_t i = 0; i < count && !anyLetterOrHighByte_; ++i) {
        anyLetterOrHighByte_ = bytes[i] >= 0x80 || std::isalpha(bytes[i]) != 0;
    }
    countUtf8(bytes, count);
    countUtf16(bytes, count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = bytes[i];
        geoTimes_ += kFacts.geoTimes[b];
        highBytes_ += b >= 0x80;
        typographic_ += kFacts.typographic[b];
        nul_ += b == 0;
        controls_ += kFacts.control[b];
        // Read as Dinamic text: Georgian letter pairs against pairs drawn at random.
        const int dinamic = kFacts.dinamicSymbol[b];
        if (dinamic != 0 || previousDinamic_ != 0) {
            dinamicScore_ += kNormalPairs[previousDinamic_][dinamic] - kRandomPair;
            previousDinamic_ = dinamic;
        }
        const int academy = kFacts.academySymbol[b];
        academyLetters_ += academy != 0;
        if (academy != 0 || previousAcademy_ != 0) {
            academyScore_ += kNormalPairs[previousAcademy_][academy] - kRandomPair;
            previousAcademy_ = academy;
        }
        // Accented Latin letters: À..ÿ as Windows-1252 bytes and the letters Central European
        // encodings put below them (Š Ś Ž Ł Ą ś ž ł ą...), or as UTF-8 (leads C3..C9).
        accented8Bit_ += (b >= 0xC0 && b != 0xD7 && b != 0xF7) || kFacts.lowAccented[b];
        accentedUtf8_ += b >= 0xC3 && b <= 0xC9;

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
        if (symbol == 0 && previous_ == 0) {
            continue;
        }
        if (symbol != 0) {
            ++latin_;
            innerCapitals_ += symbol >= 27 && symbol <= 33 && previous_ >= 1 && previous_ <= 26;
        }
        const std::int64_t pair =
            kNormalPairs[previous_][symbol] - kEnglishPairs[previous_][symbol];
        score_ += pair;
        wordScore_ += pair;
        wordLetters_ += symbol != 0;
        wordForeign_ = wordForeign_ || symbol == 34;
        if (symbol == 0) {  // a word ends: which language it reads as, when it says so clearly
            if (wordLetters_ >= 3) {  // a word with a capital Normal text lacks is a name
                georgianWords_ += wordScore_ >= kClearWord && !wordForeign_;
                englishWords_ += wordScore_ <= -kClearWord;
            }
            wordScore_ = 0;
            wordLetters_ = 0;
            wordForeign_ = false;
        }
        previous_ = symbol;
    }
}

// A word ends: one of ASCII letters alone goes into the fingerprint, and its capitals that
// Normal text lacks are counted, unless it is all capitals (an acronym, PHP or HTML).
void FormDetector::endToken() {
    if (tokenAscii_ && tokenLength_ <= sizeof token_ && !fingerprint_.full()) {
        fingerprint_.addWord(token_, tokenLength_);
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

// Judges the bytes as UTF-8, as the converters out of Unicode do; a sequence cut by the end of
// the block is finished with the next one.
void FormDetector::countUtf8(const std::uint8_t* bytes, std::size_t count) {
    const auto count1 = [this](const Sequence& s) {
        if (s.kind == Sequence::Invalid) {
            ++invalidUtf8_;
        } else if (s.codePoint == 0xFEFF && !byteOrderMark_ && start_[0] == 0xEF &&
                   start_[1] == 0xBB && start_[2] == 0xBF && nonAscii_ == 0) {
            byteOrderMark_ = true;  // the mark says UTF-8, but is no character of the text
        } else if (s.codePoint >= 0x80) {
            ++nonAscii_;
            georgianUtf8_ += isGeorgianLetter(s.codePoint);
            // À..ä are the Windows-1252 readings of the Geo_Times letter bytes C0..E4.
            const int misread = s.codePoint < 0x100 ? kFacts.dinamicSymbol[s.codePoint] : 0;
            misreadLetters_ += misread != 0;
            if (misread != 0 || previousMisread_ != 0) {
                misreadScore_ += kNormalPairs[previousMisread_][misread] - kRandomPair;
                previousMisread_ = misread;
            }
        }
    };
    const auto boundary = [this] {  // an ASCII byte ends a word of misread letters
        if (previousMisread_ != 0) {
            misreadScore_ += kNormalPairs[previousMisread_][0] - kRandomPair;
            previousMisread_ = 0;
        }
    };
    readUtf8(
        bytes, count, held_, heldCount_, [&](std::uint8_t) { boundary(); },
        [&](const Sequence& s, const std::uint8_t*) { count1(s); });
}

// UTF-16 shows in where zero bytes stand, and Georgian UTF-16 in where 0x10 bytes stand: the
// high byte of most characters is one of the two, the low byte seldom. Counted by the byte's
// place from the start of the text.
void FormDetector::countUtf16(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t at = bytes_ - count + i;
        const std::uint8_t b = bytes[i];
        Utf16Count& c = at % 2 == 0 ? evenBytes_ : oddBytes_;
        c.zero += b == 0;
        c.georgianHigh += b == 0x10;
        // A Georgian letter's low byte (D0..FF) stands before its 0x10 in little-endian order.
        const std::uint8_t before = i > 0 ? bytes[i - 1] : lastByte_;
        c.georgianPairs += b == 0x10 && at > 0 && before >= 0xD0 ? 1 : 0;
    }
    if (count > 0) {
        lastByte_ = bytes[count - 1];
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
    // The high bytes nearly all zero or 0x10, and many of them one of the two (spaces and
    // punctuation, or Georgian letters), and the low bytes nearly never zero.
    const auto high = [&](const Utf16Count& hi, const Utf16Count& lo) {
        return (hi.zero + hi.georgianHigh) * 10 >= pairs * 9 &&
               (hi.zero * 10 >= pairs || hi.georgianHigh * 2 >= pairs) && lo.zero * 20 <= pairs;
    };
    if (high(oddBytes_, evenBytes_)) {
        return Utf16::LittleEndian;
    }
    if (high(evenBytes_, oddBytes_)) {
        return Utf16::BigEndian;
    }
    return Utf16::None;
}

Detection FormDetector::detect() const {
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
            found.letters = found.encoding.empty() ? geoTimes_ : misreadLetters_;
            break;
        case Verdict::Academy:
            found.letters = academyLetters_;
            break;
        case Verdict::Normal:
        case Verdict::NormalUtf8:
        case Verdict::Other:
        case Verdict::Unsure:
            found.letters = latin_ + geoTimes_;
            break;
        case Verdict::NoLetters:
            break;
    }
    return found;
}

Detection FormDetector::judge() const {
    char evidence[320];
    if (const Utf16 order = utf16(); order != Utf16::None) {
        const bool little = order == Utf16::LittleEndian;
        // Georgian letters: a 0x10 high byte after a low byte of D0..FF, in either order.
        const std::uint64_t georgian = little ? oddBytes_.georgianPairs : evenBytes_.georgianHigh;
        const char* name = encodingName(little ? Encoding::Utf16LE : Encoding::Utf16BE);
        std::snprintf(evidence, sizeof evidence, "%s, %llu Georgian letters", name,
                      static_cast<unsigned long long>(georgian));
        if (georgian >= 4) {
            return {Verdict::Unicode, evidence, name};
        }
        return {Verdict::Other, evidence, name};
    }
    for (const Signature& signature : kSignatures) {
        if (bytes_ >= signature.bytes.size() &&
            std::memcmp(start_, signature.bytes.data(), signature.bytes.size()) == 0) {
            std::snprintf(evidence, sizeof evidence, "binary: %s", signature.name);
            return {Verdict::Other, evidence, "binary"};
        }
    }
    if (nul_ > 0 || controls_ * 200 > bytes_) {
        std::snprintf(evidence, sizeof evidence, "binary: %llu NUL and %llu control bytes",
                      static_cast<unsigned long long>(nul_),
                      static_cast<unsigned long long>(controls_));
        return {Verdict::Other, evidence, "binary"};
    }
    if (!anyLetterOrHighByte_) {
        std::snprintf(evidence, sizeof evidence, "no letters in %llu byte%s",
                      static_cast<unsigned long long>(bytes_), bytes_ == 1 ? "" : "s");
        return {Verdict::NoLetters, evidence};
    }
    // A careless move to UTF-8: Dinamic bytes read as Windows-1252 (ÂÀÌÀÒãÏÁÀ), making up
    // most letters and reading as Georgian.
    if (invalidUtf8_ == 0 && georgianUtf8_ == 0 && misreadLetters_ >= 4 &&
        misreadLetters_ * 2 >= latin_ + misreadLetters_ && misreadScore_ >= kSure) {
        std::snprintf(evidence, sizeof evidence,
                      "as Windows-1252 characters in UTF-8: %llu of %llu letters are Geo_Times "
                      "bytes so read; letter pairs score %+.1f for Georgian",
                      static_cast<unsigned long long>(misreadLetters_),
                      static_cast<unsigned long long>(latin_ + misreadLetters_),
                      static_cast<double>(misreadScore_) / 256.0);
        return {Verdict::Dinamic, evidence, encodingName(Encoding::Windows1252InUtf8), 0,
                static_cast<double>(misreadScore_) / 256.0};
    }
    if (invalidUtf8_ == 0 && georgianUtf8_ > 0) {
        std::snprintf(evidence, sizeof evidence, "%llu Georgian letters in valid UTF-8",
                      static_cast<unsigned long long>(georgianUtf8_));
        return {Verdict::Unicode, evidence, encodingName(Encoding::Utf8)};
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
        return {Verdict::Unsure, evidence};
    }
    const bool mostlyDinamic = geoTimes_ >= 4 && geoTimes_ * 2 >= latin_ + geoTimes_;
    const bool mostlyAcademy =
        academyLetters_ >= 4 && academyLetters_ * 2 >= latin_ + academyLetters_;
    if (invalidUtf8_ > 0 && (mostlyDinamic || mostlyAcademy)) {
        // Most letters are bytes of 0xC0..0xE4: Dinamic or Academy text, or another 8-bit text
        // (Cyrillic, Greek, Arabic, Hebrew, a CJK encoding...) whose letters fall there too.
        // Georgian text in one of the layouts has few bytes above ASCII that are no letters of
        // it, and reads as Georgian in it; the layout it reads better in is the one.
        const std::uint64_t foreign = highBytes_ - geoTimes_ - typographic_;
        const std::uint64_t foreignToAcademy = highBytes_ - academyLetters_ - typographic_;
        const bool academy =
            foreignToAcademy * 20 <= academyLetters_ && academyScore_ > dinamicScore_;
        const std::int64_t score = academy ? academyScore_ : dinamicScore_;
        std::snprintf(
            evidence, sizeof evidence,
            "%llu of %llu letters are %s bytes, %llu other bytes above ASCII; "
            "letter pairs score %+.1f for Georgian",
            static_cast<unsigned long long>(academy ? academyLetters_ : geoTimes_),
            static_cast<unsigned long long>(latin_ + (academy ? academyLetters_ : geoTimes_)),
            academy ? "Academy layout" : "Geo_Times",
            static_cast<unsigned long long>(academy ? foreignToAcademy : foreign),
            static_cast<double>(score) / 256.0);
        if ((!academy && foreign * 20 > geoTimes_) || score <= -kSure) {
            return {Verdict::Other, evidence, "", 0, static_cast<double>(score) / 256.0};
        }
        // Both layouts reading about as well: too little text to tell them apart.
        const bool close = academyScore_ >= kSure && dinamicScore_ >= kSure &&
                           std::abs(academyScore_ - dinamicScore_) < kSure;
        if (score < kSure || close) {
            return {Verdict::Unsure, evidence, "", 0, static_cast<double>(score) / 256.0};
        }
        return {academy ? Verdict::Academy : Verdict::Dinamic, evidence, "", 0,
                static_cast<double>(score) / 256.0};
    }
    // Valid UTF-8 with more characters above ASCII than half its Latin letters is text in
    // another script (Russian, Chinese) with some Latin words; Normal text in UTF-8 has but
    // its punctuation there.
    if (invalidUtf8_ == 0 && nonAscii_ > 0 && (latin_ < kFewestLetters || nonAscii_ * 2 > latin_)) {
        std::snprintf(evidence, sizeof evidence,
                      "valid UTF-8 without Georgian letters, %llu characters outside ASCII, %llu "
                      "Latin letters",
                      static_cast<unsigned long long>(nonAscii_),
                      static_cast<unsigned long long>(latin_));
        return {Verdict::Other, evidence};
    }
    // Normal letters among characters above ASCII in valid UTF-8 are Normal text as editors save
    // it today; among bytes above ASCII, or in ASCII alone, Normal text as it always was.
    const Verdict normal =
        invalidUtf8_ == 0 && nonAscii_ > 0 ? Verdict::NormalUtf8 : Verdict::Normal;
    // Normal text has no accented letters, nor capitals but its seven: each weighs against it
    // as much as a rare pair.
    const std::uint64_t accented = invalidUtf8_ > 0 ? accented8Bit_ : accentedUtf8_;
    const std::int64_t score =
        score_ - static_cast<std::int64_t>(accented + foreignCapitals_) * kAccentWeight;
    // Which language the words' n-grams are nearest: Normal text only when clearly so.
    // Text whose letter pairs read clearly as another language, with too few Georgian words to
    // be mixed text, is other text whatever its fingerprint: that is then not compared.
    const bool compared = score > -kSure || georgianWords_ >= kFewestGeorgianWords ||
                          georgianWords_ * kOtherWordsShare > englishWords_ + 1;
    const TextFingerprint::Nearest near =
        compared ? fingerprint_.nearest() : TextFingerprint::Nearest{};
    // Normal text's capitals inside words, which the romanization never writes, tell the two
    // apart where their n-grams cannot.
    const bool normalCapitals = innerCapitals_ * kNormalCapitalsShare >= latin_;
    const double otherDistance = std::min(near.other, normalCapitals ? 1.0 : near.romanized);
    const bool nearestNormal = near.normal + kLanguageMargin <= otherDistance;
    const bool nearestOther = otherDistance + kLanguageMargin <= near.normal;
    std::snprintf(evidence, sizeof evidence,
                  "%llu Latin letters, %llu capitals inside words, %llu other capitals, %llu "
                  "accented; letter pairs score %+.1f for Georgian",
                  static_cast<unsigned long long>(latin_),
                  static_cast<unsigned long long>(innerCapitals_),
                  static_cast<unsigned long long>(foreignCapitals_),
                  static_cast<unsigned long long>(accented), score / 256.0);
    if (compared) {
        const std::size_t used = std::strlen(evidence);
        std::snprintf(evidence + used, sizeof evidence - used,
                      "; n-grams %.3f from Normal, %.3f from %s, %.3f from romanized Georgian",
                      near.normal, near.other, near.language, near.romanized);
    }
    // Georgian in the Normal form beside English words (identifiers, product names): the whole
    // text may score for English, yet a fair share of its words read clearly as Georgian.
    // Accented letters, which Normal text has none of, speak against it.
    if (score < kSure && !nearestOther && georgianWords_ >= kFewestGeorgianWords &&
        georgianWords_ * kGeorgianWordsShare >= georgianWords_ + englishWords_ &&
        accented * 10 < georgianWords_ && foreignCapitals_ * 2 < georgianWords_) {
        std::snprintf(evidence, sizeof evidence,
                      "%llu words read as Georgian, %llu as English; %llu Latin letters, %llu "
                      "accented; letter pairs score %+.1f for Georgian",
                      static_cast<unsigned long long>(georgianWords_),
                      static_cast<unsigned long long>(englishWords_),
                      static_cast<unsigned long long>(latin_),
                      static_cast<unsigned long long>(accented), score / 256.0);
        return {normal, evidence, "", 0, static_cast<double>(score) / 256.0};
    }
    if (latin_ < kFewestLetters || (score > -kSure && score < kSure && !nearestOther)) {
        return {Verdict::Unsure, evidence, "", 0, static_cast<double>(score) / 256.0};
    }
    if (score >= kSure && !nearestNormal) {
        return {nearestOther ? Verdict::Other : Verdict::Unsure, evidence, "", 0,
                static_cast<double>(score) / 256.0};
    }
    if (nearestOther) {
        return {Verdict::Other, evidence, "", 0, static_cast<double>(score) / 256.0};
    }
    // Other text has few words that read clearly as Georgian; more of them is mixed text, too
    // little of it to say Normal: unsure.
    if (score <= -kSure && georgianWords_ * kOtherWordsShare > englishWords_ + 1 &&
        accented * 10 < georgianWords_) {
        return {Verdict::Unsure, evidence, "", 0, static_cast<double>(score) / 256.0};
    }
    return {score >= kSure ? normal : Verdict::Other, evidence, "", 0,
            static_cast<double>(score) / 256.0};
}

bool FormDetector::settled() const {
    if (invalidUtf8_ == 0 && georgianUtf8_ >= 64) {
        return true;
    }
    if (invalidUtf8_ == 0 && misreadLetters_ >= 64 && misreadScore_ >= 4 * kSure) {
        return true;
    }
    if (invalidUtf8_ > 0 && geoTimes_ >= 64 && geoTimes_ * 2 >= latin_ + geoTimes_ &&
        std::abs(dinamicScore_ - academyScore_) >= 4 * kSure &&
        (dinamicScore_ >= 4 * kSure || dinamicScore_ <= -4 * kSure)) {
        return true;
    }
    return latin_ >= 400 && (score_ >= 4 * kSure || score_ <= -4 * kSure);
}

}  // namespace telvaris
