#include "detect.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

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
    return facts;
}
constexpr LetterFacts kFacts = letterFacts();
static_assert(kCapitals.size() == 7 && kFacts.symbol['T'] == 27 + 4 && kFacts.symbol['A'] == 34,
              "the pair tables know Normal text's capitals by these places");

bool isGeorgianLetter(char32_t c) {
    return (c >= 0x10D0 && c <= 0x10FF) || (c >= 0x1C90 && c <= 0x1CBF);
}

// The score, x256, that makes Normal text or other text sure: a likelihood ratio of e^12.
constexpr std::int64_t kSure = 12 * 256;
constexpr std::uint64_t kFewestLetters = 12;     // fewer say too little about any language
constexpr std::int64_t kAccentWeight = 4 * 256;  // what one accented letter counts against Normal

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
    bytes_ += count;
    for (std::size_t i = 0; i < count && !anyLetterOrHighByte_; ++i) {
        anyLetterOrHighByte_ = bytes[i] >= 0x80 || std::isalpha(bytes[i]) != 0;
    }
    countUtf8(bytes, count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = bytes[i];
        geoTimes_ += kFacts.geoTimes[b];
        // Accented Latin letters: À..ÿ as Windows-1252 bytes, or as UTF-8 (leads C3..C9).
        accented8Bit_ += b >= 0xC0 && b != 0xD7 && b != 0xF7;
        accentedUtf8_ += b >= 0xC3 && b <= 0xC9;

        const bool inMarkup = ((copied[i / 64] >> (i % 64)) & 1) != 0;
        const int symbol = inMarkup ? 0 : kFacts.symbol[b];
        if (symbol == 0 && previous_ == 0) {
            continue;
        }
        if (symbol != 0) {
            ++latin_;
            innerCapitals_ += symbol >= 27 && symbol <= 33 && previous_ >= 1 && previous_ <= 26;
        }
        score_ += kNormalPairs[previous_][symbol] - kEnglishPairs[previous_][symbol];
        previous_ = symbol;
    }
}

// Judges the bytes as UTF-8, as the converters out of Unicode do; a sequence cut by the end of
// the block is finished with the next one.
void FormDetector::countUtf8(const std::uint8_t* bytes, std::size_t count) {
    const auto count1 = [this](const Sequence& s) {
        if (s.kind == Sequence::Invalid) {
            ++invalidUtf8_;
        } else if (s.codePoint >= 0x80) {
            ++nonAscii_;
            georgianUtf8_ += isGeorgianLetter(s.codePoint);
        }
    };
    std::size_t i = 0;
    if (heldCount_ > 0) {
        std::uint8_t joined[8];
        const std::size_t taken = std::min(count, sizeof held_);
        std::memcpy(joined, held_, heldCount_);
        std::memcpy(joined + heldCount_, bytes, taken);
        const Sequence s = readSequence(joined, heldCount_ + taken);
        if (s.kind == Sequence::Cut) {
            std::memcpy(held_ + heldCount_, bytes, taken);
            heldCount_ += taken;
            return;
        }
        count1(s);
        i = s.length - heldCount_;
        heldCount_ = 0;
    }
    while (i < count) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        const Sequence s = readSequence(bytes + i, count - i);
        if (s.kind == Sequence::Cut) {
            std::memcpy(held_, bytes + i, s.length);
            heldCount_ = s.length;
            return;
        }
        count1(s);
        i += s.length;
    }
}

Detection FormDetector::detect() const {
    char evidence[200];
    if (!anyLetterOrHighByte_) {
        std::snprintf(evidence, sizeof evidence, "no letters in %llu byte%s",
                      static_cast<unsigned long long>(bytes_), bytes_ == 1 ? "" : "s");
        return {Verdict::NoLetters, evidence};
    }
    const std::uint64_t letters = latin_ + geoTimes_;
    if (invalidUtf8_ == 0 && georgianUtf8_ > 0) {
        std::snprintf(evidence, sizeof evidence, "%llu Georgian letters in valid UTF-8",
                      static_cast<unsigned long long>(georgianUtf8_));
        return {Verdict::Unicode, evidence};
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
    if (invalidUtf8_ > 0 && geoTimes_ >= 4 && geoTimes_ * 2 >= letters) {
        std::snprintf(evidence, sizeof evidence, "%llu of %llu letters are Geo_Times bytes",
                      static_cast<unsigned long long>(geoTimes_),
                      static_cast<unsigned long long>(letters));
        return {Verdict::Dinamic, evidence};
    }
    if (invalidUtf8_ == 0 && nonAscii_ > 0 && latin_ < kFewestLetters) {
        std::snprintf(evidence, sizeof evidence,
                      "valid UTF-8 without Georgian letters, %llu Latin letters",
                      static_cast<unsigned long long>(latin_));
        return {Verdict::Other, evidence};
    }
    // Normal text has no accented letters: each weighs against it as much as a rare pair.
    const std::uint64_t accented = invalidUtf8_ > 0 ? accented8Bit_ : accentedUtf8_;
    const std::int64_t score = score_ - static_cast<std::int64_t>(accented) * kAccentWeight;
    std::snprintf(evidence, sizeof evidence,
                  "%llu Latin letters, %llu capitals inside words, %llu accented; letter pairs "
                  "score %+.1f for Georgian",
                  static_cast<unsigned long long>(latin_),
                  static_cast<unsigned long long>(innerCapitals_),
                  static_cast<unsigned long long>(accented), score / 256.0);
    if (latin_ < kFewestLetters || (score > -kSure && score < kSure)) {
        return {Verdict::Unsure, evidence};
    }
    return {score >= kSure ? Verdict::Normal : Verdict::Other, evidence};
}

bool FormDetector::settled() const {
    if (invalidUtf8_ == 0 && georgianUtf8_ >= 64) {
        return true;
    }
    if (invalidUtf8_ > 0 && geoTimes_ >= 64 && geoTimes_ * 2 >= latin_ + geoTimes_) {
        return true;
    }
    return latin_ >= 400 && (score_ >= 4 * kSure || score_ <= -4 * kSure);
}

}  // namespace telvaris
