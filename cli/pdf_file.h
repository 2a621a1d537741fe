// A PDF as the command line converts and describes it: its legacy fonts given ToUnicode CMaps,
// and what became of each font and of the file, in words.
#pragma once

#include <optional>
#include <string>

#include "cli/convert_file.h"
#include "cli/input.h"
#include "core/byte_stream.h"

namespace telvaris {

class OutputFile;

// The whole input when it is a PDF (it starts with "%PDF-"), up to the documents' limit;
// none, with nothing consumed, when it is not. Throws ConversionError when it is larger.
std::optional<std::string> readIfPdf(ByteInput& in, const std::string& name);

// Converts a PDF read whole into Unicode, writing it to out (none in a dry run); into an 8-bit
// form copies it as it stands, between two 8-bit forms or in a folder's mirror. Throws
// ConversionError, worded, when it cannot be converted, or is asked out of Unicode.
Converted convertPdfBytes(const std::string& bytes, const Input& source, OutputFile* out,
                          const FileOptions& options);

// detect on a PDF: one line, or a JSON object, naming its fonts and the form of each.
void describePdf(const std::string& file, const std::string& name, const std::string& bytes,
                 bool json);

}  // namespace telvaris
