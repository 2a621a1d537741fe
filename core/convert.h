// Conversion between any two forms, from an input stream to an output stream.
#pragma once

#include <cstdint>

#include "byte_stream.h"
#include "progress.h"
#include "unicode.h"

namespace telvaris {

// What a conversion out of Unicode does with a character it cannot convert.
enum class OnProblem {
    Replace,  // writes '?' for it and goes on
    Stop,     // writes nothing from it on, but reads to the end to count them all
};

// Converts the whole input from one form to another, reporting progress as the passes do.
// Dinamic -> Normal is EncodePass and Normal -> Dinamic DecodePass, byte for byte and report for
// report; the directions into and out of Unicode count one step per input byte; Unicode to
// itself is checked as it is copied, and an 8-bit form to itself is a copy. Returns what a
// conversion out of Unicode met (nothing for the others).
// Unicode input may be stored as UTF-16 (encoding), which is read as the UTF-8 it stands for;
// Dinamic input as Windows-1252 characters in UTF-8, which is mended on the way in. The first
// `placing` problems are placed by line and column in the report.
UnicodeReport ConvertPass(Form from, Form to, ByteInput& input, ByteOutput& output,
                          std::uint64_t size, ProgressSink& sink,
                          OnProblem onProblem = OnProblem::Replace,
                          Encoding encoding = Encoding::Utf8, std::size_t placing = 1);

}  // namespace telvaris
