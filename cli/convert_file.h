// One file converted from one form to another, as the command converts it alone and as folder
// mode converts each file of a tree.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/report.h"
#include "core/byte_stream.h"
#include "core/detect.h"
#include "core/progress.h"
#include "core/unicode.h"

namespace telvaris {

// What a conversion could not do: the form could not be told, or characters have no byte.
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ConvertOptions {
    bool autoFrom = false;   // the input's form is detected (from is then ignored)
    bool copyOther = false;  // with autoFrom: text in none of the three forms is copied
    Form from = Form::Normal;
    Form to = Form::Dinamic;
    bool replace = false;      // '?' for what has no byte, instead of failing
    bool keepCharset = false;  // leave a page's charset declarations as they are
    bool noFollow = false;     // refuse an input that is a symbolic link
    bool dryRun = false;       // convert, but write nothing
    // How a named 8-bit form is stored: as its bytes, or (Dinamic) misread into UTF-8. How
    // Unicode is stored, UTF-8 or UTF-16, is found in the input itself.
    Encoding encoding = Encoding::Utf8;
    std::string inputName;  // the input's name in messages, when not the name it is opened by
};

struct Converted {
    Form from = Form::Normal;            // as named or as detected
    Encoding encoding = Encoding::Utf8;  // how Unicode input is stored
    bool copied = false;                 // copied unchanged: other text, or no letters at all
    bool other = false;                  // of the copied, detected as text in none of the forms
    UnicodeReport report;                // what a conversion out of Unicode met
    std::uint64_t charsets = 0;          // character set declarations rewritten
    std::vector<Event> events;           // what is worth telling, in the order met
    std::uint64_t size = 0;              // the input's size in bytes
};

// Reads the input's first bytes, more at a time, until the detector is sure or the input ends;
// the bytes stay in the input for whatever reads it next.
Detection sniff(ByteInput& in);

// Converts input (a file name, or "-" for standard input) into output (a file name, or "-"),
// replacing an existing output only once the whole conversion succeeded. Throws IoError, or
// ConversionError when the form cannot be told or characters have no byte and replace is off.
Converted convertFile(const std::string& input, const std::string& output,
                      const ConvertOptions& options, ProgressSink& sink);

}  // namespace telvaris
