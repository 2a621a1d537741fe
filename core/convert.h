// Conversion between any two forms, from an input stream to an output stream.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>

#include "byte_stream.h"
#include "progress.h"
#include "unicode.h"

namespace telvaris {

// The converter from one form to another, of the one shape every stage has (unicode.h), made
// from the two forms' rows of the forms table: the input is read into UTF-8 (by its form's
// tables, or from UTF-16, or mended where it was misread; UTF-8 as it is), then written as the
// target form (by its tables; checked, where the target is Unicode). The UTF-8 a form's tables
// make is Unicode text already and goes out as it is.
class Converter {
public:
    Converter(Form from, Form to, Encoding encoding = Encoding::Utf8, std::size_t placing = 1);
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Output needs room for count * maxGrowth() + slack() bytes per call of convert, slack()
    // for finish.
    std::size_t maxGrowth() const { return growth_; }
    std::size_t slack() const { return slack_; }

    // Converts the next count bytes of the input into out; returns how many bytes it wrote.
    std::size_t convert(const std::uint8_t* in, std::size_t count, std::uint8_t* out);
    // Ends the input. Returns the bytes written.
    std::size_t finish(std::uint8_t* out);

    // What writing out of UTF-8 met; nothing, where no UTF-8 was written out.
    const UnicodeReport& report() const;

private:
    std::size_t read(const std::uint8_t* in, std::size_t count, std::uint8_t* out);
    std::size_t readFinish(std::uint8_t* out);

    // The input into UTF-8; none where it is UTF-8 already.
    std::variant<std::monostate, FromUtf16, FromMisread, ToUnicode> read_;
    std::unique_ptr<FromUnicode> write_;  // UTF-8 out; null where the UTF-8 read is the output
    AlignedBytes utf8_;                   // the UTF-8 read, between the two stages
    std::size_t utf8Count_ = 0;           // input bytes utf8_ has room for at a time
    std::size_t growth_ = 0;              // output bytes per input byte, at most
    std::size_t slack_ = 0;               // output bytes more, at most
};

// What a conversion out of Unicode does with a character it cannot convert.
enum class OnProblem {
    Replace,  // writes '?' for it and goes on
    Stop,     // writes nothing from it on, but reads to the end to count them all
};

// Converts the whole input from one form to another, reporting progress as the passes do.
// Dinamic -> Normal is EncodePass and Normal -> Dinamic DecodePass, byte for byte and report for
// report; the other directions are a Converter and count one step per input byte; Unicode to
// itself is checked as it is copied, and any other form to itself is a copy. Returns what a
// conversion out of Unicode met (nothing for the others).
// Unicode input may be stored as UTF-16 (encoding), which is read as the UTF-8 it stands for;
// Dinamic input as Windows-1252 characters in UTF-8, which is mended on the way in. The first
// `placing` problems are placed by line and column in the report.
UnicodeReport ConvertPass(Form from, Form to, ByteInput& input, ByteOutput& output,
                          std::uint64_t size, ProgressSink& sink,
                          OnProblem onProblem = OnProblem::Replace,
                          Encoding encoding = Encoding::Utf8, std::size_t placing = 1);

}  // namespace telvaris
