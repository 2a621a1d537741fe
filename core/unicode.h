// The stages every conversion between forms is made of, on memory buffers: a form's text read
// into UTF-8 (its bytes as its row of the forms table says, or text stored otherwise mended
// first), and UTF-8 written as a form (checked, where the form is Unicode itself). Each stage has
// one shape: convert(in, count, out) for the next bytes, finish(out) for what it still holds, and
// the room its output needs, kMaxGrowth bytes per input byte and kSlack more. Nothing here makes
// a system call, so it runs wherever the buffers come from.
//
// Into Unicode nothing can be lost: every byte of either 8-bit form has its character. Out of
// Unicode a character may have no byte in the target, and the input may not be valid UTF-8;
// both are counted, the first is located, and each is written as '?'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forms.h"

namespace telvaris {

class PageScanner;
struct Reading;
struct Writing;

// A form's text to UTF-8, as its row says: each byte its character in the form's character set
// (Windows-1252, GEORGIAN-PS or GEORGIAN-ACADEMY), or itself where the form's other characters
// are UTF-8; where the letters are Latin letters, those of the text become Georgian: not those
// in markup and script runs, which DECODE copies too, nor those in the content of <script> and
// <style> elements.
class ToUnicode {
public:
    // The most bytes one input byte becomes; write buffers need this much room per input byte,
    // and slack for a vector and a word more (see convert).
    static constexpr std::size_t kMaxGrowth = 3;
    static constexpr std::size_t kSlack = 72;

    explicit ToUnicode(Form from);
    ~ToUnicode();
    ToUnicode(const ToUnicode&) = delete;
    ToUnicode& operator=(const ToUnicode&) = delete;

    // Converts the next count bytes of the input into out, which has room for
    // count * kMaxGrowth + kSlack bytes; returns how many it wrote.
    std::size_t convert(const std::uint8_t* in, std::size_t count, std::uint8_t* out);
    // Holds nothing between calls: writes nothing.
    std::size_t finish(std::uint8_t*) { return 0; }

private:
    std::size_t convertBlock(const std::uint8_t* in, std::size_t count, std::uint8_t* out);

    const Reading& reading_;                // the tables of the form's row
    std::unique_ptr<PageScanner> scanner_;  // finds markup and code, for the Latin letters
};

// What went wrong with one character of a conversion out of Unicode.
enum class ProblemKind {
    NoByte,       // a valid character that the target form has no byte for
    InvalidUtf8,  // a maximal invalid part of the input: overlong, surrogate, cut, stray byte
};

// Where the first problem of a conversion out of Unicode stands.
struct Problem {
    ProblemKind kind = ProblemKind::NoByte;
    char32_t codePoint = 0;     // the character, for NoByte
    std::uint64_t offset = 0;   // its first byte's offset in the input, from 0
    std::uint64_t line = 0;     // its line, from 1 (lines end at LF)
    std::uint64_t column = 0;   // its character in the line, from 1
    std::uint64_t written = 0;  // output bytes written before it: all that converted cleanly
};

// What a conversion out of Unicode met. Each unmappable character and each invalid sequence
// was written as one '?'.
struct UnicodeReport {
    std::uint64_t unmappable = 0;  // characters with no byte in the target form
    std::uint64_t invalid = 0;     // invalid UTF-8 sequences (each maximal invalid part once)
    std::uint64_t mtavruli = 0;    // Mtavruli capitals written as their Mkhedruli letter
    std::uint64_t ambiguous = 0;   // letters that will not come back the same (to Normal only)
    bool byteOrderMark = false;    // a byte-order mark at the start was skipped
    std::vector<Problem> placed;   // the first problems, as many as were asked for, in order

    std::uint64_t problems() const { return unmappable + invalid; }
    // The first unmappable character or invalid sequence; null when there was none.
    const Problem* first() const { return placed.empty() ? nullptr : &placed.front(); }
};

// UTF-8 to a form, as its row says. Georgian letters become their Latin letter or layout byte
// (Mtavruli capitals their Mkhedruli letter); every other character its byte of the form's
// character set, or, where the form's other characters are UTF-8, stays as it is. Where the
// form's letters are Unicode too, every valid character stays: the input is checked. Sequences
// may be cut anywhere between calls.
class FromUnicode {
public:
    // Output needs room for count * kMaxGrowth + kSlack bytes per call of convert (the kernels
    // store whole vectors), kSlack for finish.
    static constexpr std::size_t kMaxGrowth = 1;
    static constexpr std::size_t kSlack = 72;

    // Places the first `placing` problems by line and column (at least the first).
    explicit FromUnicode(Form to, std::size_t placing = 1);
    ~FromUnicode();
    FromUnicode(const FromUnicode&) = delete;
    FromUnicode& operator=(const FromUnicode&) = delete;

    // Converts the next count bytes of the input into out; returns how many bytes it wrote.
    // A sequence cut at the end is held until the next call.
    std::size_t convert(const std::uint8_t* in, std::size_t count, std::uint8_t* out);
    // Ends the input: a sequence still held is invalid. Returns the bytes written.
    std::size_t finish(std::uint8_t* out);

    const UnicodeReport& report() const { return report_; }

private:
    std::size_t convertBlock(const std::uint8_t* in, std::size_t count, std::uint8_t* out);
    std::size_t decodeHeld(const std::uint8_t* in, std::size_t count, std::uint8_t*& out);
    std::uint8_t* put(std::uint8_t* out, char32_t codePoint, std::ptrdiff_t at, bool inMarkup);
    std::size_t checkBlock(const std::uint8_t* in, std::size_t count, std::uint8_t* out);
    bool placing() const { return report_.placed.size() < placing_; }
    std::size_t endBlock(const std::uint8_t* in, std::size_t count, bool placing,
                         std::size_t wrote);
    bool byteOrderMark(char32_t codePoint, std::ptrdiff_t at);
    void problem(ProblemKind kind, char32_t codePoint, std::ptrdiff_t at, const std::uint8_t* out);
    void countLines(const std::uint8_t* in, std::size_t count);

    const Writing& writing_;                // the tables of the form's row
    std::size_t placing_;                   // how many problems are placed
    std::unique_ptr<PageScanner> scanner_;  // finds markup and code, for the Latin letters
    UnicodeReport report_;
    std::uint8_t held_[4] = {};               // a sequence cut by the end of the last call
    std::size_t heldCount_ = 0;               // how many bytes of held_ are used
    bool heldInMarkup_ = false;               // whether held_ stands in markup (Normal only)
    std::uint64_t offset_ = 0;                // input bytes before the current call
    std::uint64_t written_ = 0;               // output bytes before the current block
    const std::uint8_t* blockOut_ = nullptr;  // where the current block's output starts
    // Line ends (LF, CR LF, a CR alone) before the current call, and characters after the last
    // of them, while problems are still to be placed.
    std::uint64_t lines_ = 0;
    std::uint64_t column_ = 0;
    bool afterCr_ = false;  // whether the byte before the current call was a CR
    // The chunk being converted, for placing problems in it.
    const std::uint8_t* chunk_ = nullptr;
};

// How text is stored. Unicode text: UTF-8, or UTF-16 as Windows editors save "Unicode" text.
// Dinamic text: as its bytes, or as what a careless move to UTF-8 made of them (each byte's
// Windows-1252 character in UTF-8, as pages and database dumps of old sites now hold it).
enum class Encoding { Utf8, Utf16LE, Utf16BE, Windows1252InUtf8 };
inline constexpr Encoding kEncodings[] = {Encoding::Utf8, Encoding::Utf16LE, Encoding::Utf16BE,
                                          Encoding::Windows1252InUtf8};

// "UTF-8", "UTF-16LE", "UTF-16BE", "Windows-1252 in UTF-8": as the detector and messages say it.
const char* encodingName(Encoding encoding);

// UTF-16 to UTF-8, so that the converters out of Unicode read it. A byte-order mark becomes
// U+FEFF, which they skip; a surrogate without its partner becomes the byte 0xFF, which they
// report as invalid UTF-8 at its line and column. Units may be cut anywhere between calls.
class FromUtf16 {
public:
    // Output needs room for count * kMaxGrowth + kSlack bytes per call, kSlack for finish.
    static constexpr std::size_t kMaxGrowth = 2;
    static constexpr std::size_t kSlack = 8;

    explicit FromUtf16(Encoding encoding) : bigEndian_(encoding == Encoding::Utf16BE) {}

    std::size_t convert(const std::uint8_t* in, std::size_t count, std::uint8_t* out);
    // Ends the input: a byte or a high surrogate still held is invalid.
    std::size_t finish(std::uint8_t* out);

private:
    std::uint8_t* put(std::uint8_t* out, char16_t unit);

    bool bigEndian_;
    std::uint8_t heldByte_ = 0;  // the first byte of a unit cut by the end of the last call
    bool holdsByte_ = false;
    char16_t highSurrogate_ = 0;  // a high surrogate waiting for its low one, or 0
};

// An 8-bit form's text misread as Windows-1252 and saved as UTF-8, mended: each character that
// is the Windows-1252 reading of a byte from 0x80 becomes the character that byte stands for in
// the form (Dinamic: Â À Ì -> გ ა მ), every other character stays as it is. Invalid UTF-8
// becomes the byte 0xFF, which the converters out of Unicode report. Sequences may be cut
// anywhere between calls.
class FromMisread {
public:
    // Output needs room for count * kMaxGrowth + kSlack bytes per call, kSlack for finish.
    static constexpr std::size_t kMaxGrowth = 2;
    static constexpr std::size_t kSlack = 8;

    // Mends text of an 8-bit form whose letters are bytes of their own (not Latin letters).
    explicit FromMisread(Form form);

    std::size_t convert(const std::uint8_t* in, std::size_t count, std::uint8_t* out);
    std::size_t finish(std::uint8_t* out);

private:
    std::uint8_t* put(std::uint8_t* out, const std::uint8_t* bytes, std::size_t length,
                      char32_t codePoint);

    const Reading& reading_;     // the tables of the form's row
    std::uint8_t held_[4] = {};  // a sequence cut by the end of the last call
    std::size_t heldCount_ = 0;
};

}  // namespace telvaris
