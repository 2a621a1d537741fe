#include "languages.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace telvaris {
namespace {

// The languages' names and the table's shape; its hashes are language_model.cpp's.
#include "detect_languages.inc"

// An n-gram's hash as tools/detect-languages makes it: FNV-1a, then folded to 16 bits.
constexpr std::uint32_t kFnvStart = 0x811C9DC5;
constexpr std::uint32_t fnvStep(std::uint32_t hash, std::uint8_t byte) {
    return (hash ^ byte) * 0x01000193u;
}
constexpr std::uint16_t folded(std::uint32_t hash) {
    return static_cast<std::uint16_t>((hash ^ (hash >> 16)) & 0xFFFF);
}

// For each 16-bit hash, the languages whose fingerprints have it and at which rank: the table
// read backwards, built once. A language stands once for a hash, at its best rank, though two of
// its n-grams share it.
struct Postings {
    struct Entry {
        std::uint8_t language;
        std::uint16_t rank;
    };
    std::vector<std::uint32_t> first;  // [hash] where its entries start; [hash + 1] where they end
    std::vector<Entry> entries;

    Postings() : first(0x10001, 0) {
        // Each language's ranks in order, each hash its first time only: visit(language, rank, h).
        const std::uint16_t* fingerprints = languageFingerprints();
        const auto eachFirst = [fingerprints](auto visit) {
            std::vector<std::int16_t> seenBy(0x10000, -1);  // the last language that had a hash
            for (int language = 0; language < kLanguages; ++language) {
                const std::uint16_t* ranks = fingerprints + language * kRanks;
                for (int rank = 0; rank < kRanks && ranks[rank] != 0xFFFF; ++rank) {
                    const std::uint16_t h = ranks[rank];
                    if (seenBy[h] != language) {
                        seenBy[h] = static_cast<std::int16_t>(language);
                        visit(language, rank, h);
                    }
                }
            }
        };
        eachFirst([&](int, int, std::uint16_t h) { ++first[h + 1u]; });
        for (std::size_t h = 1; h < first.size(); ++h) {
            first[h] += first[h - 1];
        }
        entries.resize(first.back());
        std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
        eachFirst([&](int language, int rank, std::uint16_t h) {
            entries[next[h]++] = {static_cast<std::uint8_t>(language),
                                  static_cast<std::uint16_t>(rank)};
        });
    }
};

const Postings& postings() {
    static const Postings built;
    return built;
}

constexpr std::size_t kSlots = 2048;  // n-grams counted at most; a text of kEnoughLetters has fewer
constexpr std::size_t kLongestWord = 40;  // longer words are no words of a language

}  // namespace

std::size_t languageModelHashes() {
    return static_cast<std::size_t>(kLanguages) * kRanks;
}

// Open addressing by the n-gram's full 32-bit hash.
struct TextFingerprint::Counts {
    std::array<std::uint32_t, kSlots> hash{};  // the n-gram's hash, 0 for an empty slot
    std::array<std::uint32_t, kSlots> count;   // how often it came, where hash is not 0
    std::size_t used = 0;
};

// Only the hashes need zeroing: a slot's count is set when the slot is taken.
TextFingerprint::TextFingerprint() : counts_(new Counts) {}
TextFingerprint::~TextFingerprint() = default;

void TextFingerprint::clear() {
    counts_->hash.fill(0);
    counts_->used = 0;
    letters_ = 0;
}

void TextFingerprint::addWord(const std::uint8_t* letters, std::size_t count) {
    if (count == 0 || count > kLongestWord || full()) {
        return;
    }
    letters_ += count;
    std::uint8_t padded[kLongestWord + 2];
    padded[0] = '_';
    std::copy_n(letters, count, padded + 1);
    padded[count + 1] = '_';
    const std::size_t length = count + 2;
    Counts& c = *counts_;
    for (std::size_t i = 0; i < length; ++i) {
        std::uint32_t hash = kFnvStart;
        for (std::size_t n = 1; n <= 5 && i + n <= length; ++n) {
            hash = fnvStep(hash, padded[i + n - 1]);
            const std::uint32_t key = hash != 0 ? hash : 1;
            std::size_t slot = key % kSlots;
            while (c.hash[slot] != 0 && c.hash[slot] != key) {
                slot = (slot + 1) % kSlots;
            }
            if (c.hash[slot] == 0) {
                if (c.used * 4 >= kSlots * 3) {
                    continue;  // full enough: new n-grams are too rare to rank
                }
                c.hash[slot] = key;
                c.count[slot] = 0;
                ++c.used;
            }
            ++c.count[slot];
        }
    }
}

TextFingerprint::Nearest TextFingerprint::nearest() const {
    const Counts& c = *counts_;
    // The text's n-grams by rank: most frequent first.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranked;  // count, hash
    ranked.reserve(c.used);
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
        if (c.hash[slot] != 0) {
            ranked.emplace_back(c.count[slot], c.hash[slot]);
        }
    }
    const std::size_t kept = std::min<std::size_t>(ranked.size(), kRanks);
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(kept),
                      ranked.end(), [](const auto& a, const auto& b) {
                          return a.first != b.first ? a.first > b.first : a.second < b.second;
                      });
    Nearest found;
    if (kept == 0) {
        return found;
    }
    // Out of place: each n-gram of the text costs how far its rank is from the language's, or
    // kRanks where the language has none of it. N-grams that came equally often share the
    // middle of their ranks: which of them comes first says nothing (in a short text most came
    // once). Counted in half ranks.
    std::array<std::int64_t, kLanguages> distance;
    distance.fill(static_cast<std::int64_t>(kept) * kRanks * 2);
    const Postings& table = postings();
    const Postings::Entry* const entries = table.entries.data();
    for (std::size_t first = 0; first < kept;) {
        std::size_t end = first + 1;
        while (end < kept && ranked[end].first == ranked[first].first) {
            ++end;
        }
        const auto r = static_cast<std::int64_t>(first + end - 1);  // the middle, doubled
        for (std::size_t rank = first; rank < end; ++rank) {
            const std::uint16_t h = folded(ranked[rank].second);
            for (std::uint32_t e = table.first[h], last = table.first[h + 1u]; e < last; ++e) {
                distance[entries[e].language] += std::abs(r - 2 * entries[e].rank) - 2 * kRanks;
            }
        }
        first = end;
    }
    const double most = static_cast<double>(kept) * kRanks * 2;
    found.normal = static_cast<double>(distance[0]) / most;
    static_assert(std::string_view(kLanguageNames[kLanguages - 1]) == "ka-Latn");
    found.romanized = static_cast<double>(distance[kLanguages - 1]) / most;
    for (int language = 1; language < kLanguages - 1; ++language) {
        const double d = static_cast<double>(distance[language]) / most;
        if (d < found.other) {
            found.other = d;
            found.language = kLanguageNames[language];
        }
    }
    return found;
}

}  // namespace telvaris
