#include "page_scanner.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace telvaris {
namespace {

constexpr std::string_view kElements[] = {"script", "style"};

// Whether a byte ends a tag's name, as the HTML tokenizer has it.
constexpr bool endsName(std::uint8_t b) {
    return b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r' || b == '/' || b == '>';
}

constexpr std::uint8_t lower(std::uint8_t b) {
    return b >= 'A' && b <= 'Z' ? static_cast<std::uint8_t>(b + ('a' - 'A')) : b;
}

// How bytes compare with a name followed by a byte that ends it.
enum class Match { Yes, No, Cut };

Match matchName(const std::uint8_t* bytes, std::size_t count, std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (i == count) {
            return Match::Cut;
        }
        if (lower(bytes[i]) != static_cast<std::uint8_t>(name[i])) {
            return Match::No;
        }
    }
    if (count == name.size()) {
        return Match::Cut;
    }
    return endsName(bytes[name.size()]) ? Match::Yes : Match::No;
}

// Sets bits [from, to) of a block's mask.
void setBits(std::uint64_t* bits, std::size_t from, std::size_t to) {
    constexpr std::uint64_t kAll = ~std::uint64_t{0};
    for (std::size_t i = from; i < to;) {
        const std::size_t word = i / 64;
        const std::size_t low = i % 64;
        const std::size_t high = std::min<std::size_t>(64, low + (to - i));
        bits[word] |= (kAll << low) & (high == 64 ? kAll : ~(kAll << high));
        i += high - low;
    }
}

// Places a mask of count bits (from bit 0) at bit offset at of another, replacing what was there.
void placeBits(std::uint64_t* bits, std::size_t at, const std::uint64_t* from, std::size_t count) {
    if (at % 64 == 0) {
        std::memcpy(bits + at / 64, from, (count + 63) / 64 * sizeof *bits);
        return;
    }
    const std::size_t shift = at % 64;
    bits[at / 64] &= ~(~std::uint64_t{0} << shift);
    for (std::size_t w = 0; w < (count + 63) / 64; ++w) {
        const std::size_t word = at / 64 + w;
        bits[word] |= from[w] << shift;
        if (word + 1 < (at + count + 63) / 64) {
            bits[word + 1] = from[w] >> (64 - shift);
        }
    }
}

}  // namespace

void PageScanner::mark(const std::uint8_t* text, std::size_t count) {
    std::size_t at = 0;
    if (cutLength_ > 0) {
        at = resumeCut(text, count);
    }
    while (at < count) {
        if (state_ == PageState::Code) {
            at = code(text, at, count);
            continue;
        }
        // Outside or in a start tag, the decode scanner marks the rest of the block.
        scanner_.mark(text + at, count - at);
        placeBits(bits_.data(), at, scanner_.copied(), count - at);
        at = follow(text, at, count);
    }
}

// Keeps a tag's start cut by the end of the block, from its '<', until the next block.
void PageScanner::keepCut(const std::uint8_t* bytes, std::size_t count, bool closing) {
    cutLength_ = count;
    cutClosing_ = closing;
    std::memcpy(cut_.data(), bytes, count);
}

// Finishes the tag's start cut by the last block's end with this block's first bytes; returns
// the first byte the rest of mark() takes.
std::size_t PageScanner::resumeCut(const std::uint8_t* text, std::size_t count) {
    std::uint8_t joined[2 * sizeof cut_];
    const std::size_t before = cutLength_;
    const std::size_t taken = std::min(count, sizeof joined - before);
    std::memcpy(joined, cut_.data(), before);
    std::memcpy(joined + before, text, taken);
    const std::size_t length = before + taken;
    cutLength_ = 0;
    if (cutClosing_) {
        const Match m = length < 2         ? Match::Cut
                        : joined[1] != '/' ? Match::No
                                           : matchName(joined + 2, length - 2, element_);
        if (m == Match::Cut) {
            keepCut(joined, length, true);
            setBits(bits_.data(), 0, count);
            return count;
        }
        if (m == Match::No) {
            return 0;  // still code, searched again from this block's start
        }
        // The end tag goes on from the byte after its name, in markup.
        const std::size_t nameEnd = 2 + element_.size() - before;
        setBits(bits_.data(), 0, nameEnd);
        state_ = PageState::Outside;
        scanner_.restartIn(ScanState::Markup);
        return nameEnd;
    }
    bool cut = false;
    for (std::string_view name : kElements) {
        const Match m = matchName(joined + 1, length - 1, name);
        if (m == Match::Yes) {
            element_ = name;
            state_ = PageState::StartTag;
        }
        cut = cut || m == Match::Cut;
    }
    if (cut) {
        keepCut(joined, length, false);
    }
    return 0;  // the decode scanner marks the block, in markup since the '<'
}

// Walks the tags of text[from..count), which the decode scanner has just marked; returns where
// the content of a script or style element begins, or count.
std::size_t PageScanner::follow(const std::uint8_t* text, std::size_t from, std::size_t count) {
    const std::uint64_t* openers = scanner_.openers();  // relative to from
    std::size_t i = from;
    while (i < count) {
        if (state_ == PageState::StartTag) {
            // The tag's '>' is the first the decode scanner leaves unmarked: one in a PHP run
            // is the run's.
            const std::uint64_t* copied = scanner_.copied();  // relative to from
            std::size_t end = i;
            for (;; ++end) {
                const auto* close =
                    static_cast<const std::uint8_t*>(std::memchr(text + end, '>', count - end));
                if (close == nullptr) {
                    return count;  // the tag goes on into the next block
                }
                end = static_cast<std::size_t>(close - text);
                if (((copied[(end - from) / 64] >> ((end - from) % 64)) & 1) == 0) {
                    break;
                }
            }
            state_ = PageState::Code;
            return end + 1;
        }
        // The next '<' that opens a tag from text.
        std::size_t o = count;
        for (std::size_t word = (i - from) / 64; word * 64 < count - from; ++word) {
            std::uint64_t found = openers[word];
            if (word == (i - from) / 64) {
                found &= ~std::uint64_t{0} << ((i - from) % 64);
            }
            if (found != 0) {
                o = from + word * 64 + static_cast<std::size_t>(std::countr_zero(found));
                break;
            }
        }
        if (o >= count) {
            return count;
        }
        i = o + 1;
        // Most tags are no script or style: one byte tells (both names begin with s).
        if (o + 1 < count && (text[o + 1] | 0x20) != 's') {
            continue;
        }
        for (std::string_view name : kElements) {
            const Match m = matchName(text + o + 1, count - o - 1, name);
            if (m == Match::Yes) {
                element_ = name;
                state_ = PageState::StartTag;
                i = o + 1 + name.size();
                break;
            }
            if (m == Match::Cut) {
                keepCut(text + o, count - o, false);
                return count;
            }
        }
    }
    return count;
}

// Copies the content of a script or style element up to its end tag; returns where that tag
// begins, or count.
std::size_t PageScanner::code(const std::uint8_t* text, std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < count;) {
        const auto* open = static_cast<const std::uint8_t*>(std::memchr(text + i, '<', count - i));
        if (open == nullptr) {
            break;
        }
        const auto e = static_cast<std::size_t>(open - text);
        const std::size_t after = count - e - 1;
        const Match m = after == 0           ? Match::Cut
                        : text[e + 1] != '/' ? Match::No
                                             : matchName(text + e + 2, after - 1, element_);
        if (m == Match::Yes) {
            setBits(bits_.data(), from, e);
            state_ = PageState::Outside;
            scanner_.restartIn(ScanState::Text);
            return e;
        }
        if (m == Match::Cut) {
            keepCut(text + e, count - e, true);
            break;
        }
        i = e + 1;
    }
    setBits(bits_.data(), from, count);
    return count;
}

}  // namespace telvaris
