// The page scanner: which bytes of a Normal-text page are code, copied unchanged when the page
// goes into or out of Unicode. Code is what the decode scanner copies (markup and script runs)
// and, besides it, the content of <script> and <style> elements: JavaScript and CSS, never
// Georgian text. Runs are PHP's, from "<?" to "?>": a '?' in a tag's attribute (a link's query)
// is the attribute's. ENCODE and DECODE keep the decode scanner's own byte rules.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "decode_scanner.h"

namespace telvaris {

// The page scanner's state:
//   Outside  the decode scanner marks the bytes; a '<' that opens a tag from text followed by
//            "script" or "style" (any case) and a byte that ends a tag name moves to StartTag.
//   StartTag in the element's start tag, which the decode scanner marks as markup; its '>'
//            (one the decode scanner leaves unmarked, not one in a PHP run) moves to Code.
//   Code     every byte is copied and the decode scanner sees none; "</" with the element's
//            name and a byte that ends a tag name moves back to Outside, the decode scanner
//            starting again at that '<'.
enum class PageState { Outside, StartTag, Code };

class PageScanner {
public:
    static constexpr std::size_t kBlock = DecodeScanner::kBlock;

    // Marks the bytes of the next block, text[0..count) with count <= kBlock, that are code:
    // bit i % 64 of copied()[i / 64].
    void mark(const std::uint8_t* text, std::size_t count);
    const std::uint64_t* copied() const { return bits_.data(); }

private:
    static constexpr std::size_t kWords = kBlock / 64;

    void keepCut(const std::uint8_t* bytes, std::size_t count, bool closing);
    std::size_t resumeCut(const std::uint8_t* text, std::size_t count);
    std::size_t follow(const std::uint8_t* text, std::size_t from, std::size_t count);
    std::size_t code(const std::uint8_t* text, std::size_t from, std::size_t count);

    DecodeScanner scanner_{RunRule::Php};
    PageState state_ = PageState::Outside;  // carried from block to block
    std::string_view element_;              // "script" or "style", while in StartTag or Code
    // A tag's start cut by the end of the block, from its '<' ("<scr", or "</sty" in Code),
    // checked when the next block comes.
    std::array<std::uint8_t, 9> cut_{};
    std::size_t cutLength_ = 0;  // bytes of cut_ in use; 0 when nothing is cut
    bool cutClosing_ = false;    // whether cut_ may be the element's end tag (else a start tag)
    std::array<std::uint64_t, kWords> bits_;  // positions copied unchanged
};

}  // namespace telvaris
