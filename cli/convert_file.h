// One file converted from one form to another, as the command converts it alone and as folder
// mode converts each file of a tree.
#pragma once

#include <string>

#include "core/progress.h"
#include "formats/document_fonts.h"
#include "formats/text_file.h"

namespace telvaris {

// How a file is converted: the conversion's options, and how the file is opened and written.
struct FileOptions : ConvertOptions {
    bool noFollow = false;     // refuse an input that is a symbolic link
    bool dryRun = false;       // convert, but write nothing
    std::string inputName;     // the input's name in messages, when not the name it is opened by
    bool formNamed = false;    // convert named --from: documents apply it to unsure fonts only
    DocumentOptions document;  // how office documents are converted by font
};

// Converts input (a file name, or "-" for standard input) into output (a file name, or "-"),
// replacing an existing output only once the whole conversion succeeded: text by its form, an
// office document (DOCX, ODT, RTF, known by content) by its fonts. Throws IoError, or
// ConversionError when the form cannot be told, characters have no byte and replace is off, or
// a document cannot be converted.
Converted convertFile(const std::string& input, const std::string& output,
                      const FileOptions& options, ProgressSink& sink);

}  // namespace telvaris
