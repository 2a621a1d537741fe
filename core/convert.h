// Conversion between any two of the three forms, from an input stream to an output stream.
#pragma once

#include <cstdint>

#include "byte_stream.h"
#include "progress.h"
#include "unicode.h"

namespace telvaris {

// Converts the whole input from one form to another, reporting progress as the passes do.
// Dinamic -> Normal is EncodePass and Normal -> Dinamic DecodePass, byte for byte and report for
// report; the directions into and out of Unicode count one step per input byte; a form to
// itself is a copy. Returns what a conversion out of Unicode met (nothing for the others).
UnicodeReport ConvertPass(Form from, Form to, ByteInput& input, ByteOutput& output,
                          std::uint64_t size, ProgressSink& sink);

}  // namespace telvaris
