// The two conversions, each one forward pass from an input stream to an output stream.
//
// A pass reads its input to the end, writes exactly as many bytes as it reads and reports its
// progress as k * 100 div n, where k counts the steps taken so far and n is the input's size as
// taken before the pass. A report is left out only where it would repeat the value last
// reported in the same pass, and every byte of a step is handed to the system before the step
// is reported. A failed read or write ends the pass with an IoError. Neither pass closes its
// streams.
#pragma once

#include <cstdint>

#include "byte_stream.h"
#include "progress.h"

namespace telvaris {

// Dinamic text -> Normal text: every byte goes through the encode lookup and is one step.
// Reports nothing for an empty input and makes no final report.
void EncodePass(ByteInput& input, ByteOutput& output, std::uint64_t size, ProgressSink& sink);

// Normal text -> Dinamic text, copying markup (from '<' to '>') and script runs (from a '?'
// inside markup to the next "?>") unchanged and converting everything else through the decode
// lookup. Reports 100 once more at the end, also for an empty input.
void DecodePass(ByteInput& input, ByteOutput& output, std::uint64_t size, ProgressSink& sink);

}  // namespace telvaris
