#include "detect.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "page_scanner.h"

namespace telvaris {
namespace {

#include "detect_model.inc"

// A byte's symbol in the letter-pair tables: 0 for anything but a letter, 1..26 the small
// letters, 27..33 the capitals that are letters of Normal text, 34 any other capital.
constexpr int symbolOf(std::uint8_t b) {
    constexpr const char* kCapitals = "CJRSTWZ";
    if (b >= 'a' && b <= 'z') {
        return 1 + (b - 'a');
    }
    if (b >= 'A' && b <= 'Z') {
        for (int i = 0; i < 7; ++i) {
            if (kCapitals[i] == b) {
                return 27 + i;
            }
        }
        return 34;
    }
    return 0;
}

bool isGeoTimesLetter(std::uint8_t b) {
    return b >= 0xC0 && b <= 0xE4 && b != 0xC7 && b != 0xCE && b != 0xD5 && b != 0xE2;
}

// How many continuation bytes a UTF-8 lead byte calls for; -1 for a byte that cannot lead.
int continuations(std::uint8_t b) {
    if (b < 0x80) {
        return 0;
    }
    if (b >= 0xC2 && b <= 0xDF) {
        return 1;
    }
    if (b >= 0xE0 && b <= 0xEF) {
        return 2;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        return 3;
    }
    return -1;
}

// The score, x256, that makes Normal text or other text sure: a likelihood ratio of e^12.
constexpr std::int64_t kSure = 12 * 256;
constexpr std::uint64_t kFewestLetters = 12;     // fewer say too little about any language
constexpr std::int64_t kAccentWeight = 4 * 256;  // what one accented letter counts against Normal

}  // namespace

const char* verdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::Unicode:
            return "unicode";
        case Verdict::Dinamic:
            return "dinamic";
        case Verdict::Normal:
            return "normal";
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
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = bytes[i];
        // UTF-8: a Georgian letter is E1 83 90..BF or (Mtavruli) E1 B2 90..BF.
        if (pending_ > 0 && (b & 0xC0) == 0x80) {
            --pending_;
            const std::uint8_t lead = i >= 2 ? bytes[i - 2] : last_[i];
            const std::uint8_t second = i >= 1 ? bytes[i - 1] : last_[1];
            georgianUtf8_ +=
                pending_ == 0 && lead == 0xE1 && (second == 0x83 || second == 0xB2) && b >= 0x90;
        } else {
            invalidUtf8_ += pending_ > 0;  // a sequence cut short
            const int due = continuations(b);
            invalidUtf8_ += due < 0;
            pending_ = std::max(due, 0);
            nonAscii_ += due > 0;
        }
        geoTimes_ += isGeoTimesLetter(b);
        // Accented Latin letters: À..ÿ as Windows-1252 bytes, or as UTF-8 (leads C3..C9).
        accented8Bit_ += b >= 0xC0 && b != 0xD7 && b != 0xF7;
        accentedUtf8_ += b >= 0xC3 && b <= 0xC9;

        const bool inMarkup = ((copied[i / 64] >> (i % 64)) & 1) != 0;
        const int symbol = inMarkup ? 0 : symbolOf(b);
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
    if (count >= 2) {
        last_[0] = bytes[count - 2];
        last_[1] = bytes[count - 1];
    } else if (count == 1) {
        last_[0] = last_[1];
        last_[1] = bytes[0];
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
