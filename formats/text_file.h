// One text file or page converted from one form to another with every rule the converter
// applies to it: the form detected when not named, a byte-order mark skipped, the page's
// character set declarations rewritten, and what could not be converted reported. The same on
// the command line, where it reads and writes files, and in the browser, where it reads memory.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_stream.h"
#include "core/detect.h"
#include "core/progress.h"
#include "core/unicode.h"
#include "formats/events.h"

namespace telvaris {

// What a conversion could not do: the form could not be told, or characters have no byte.
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ConvertOptions {
    bool autoFrom = false;    // the input's form is detected (from is then ignored)
    bool copyOther = false;   // with autoFrom: text in none of the forms is copied
    bool copyUnsure = false;  // with copyOther: so is text whose form the detector is unsure of
    Form from = Form::Normal;
    Form to = Form::Dinamic;
    bool replace = false;      // '?' for what has no byte, instead of failing
    bool keepCharset = false;  // leave a page's charset declarations as they are
    // How a named 8-bit form is stored: as its bytes, or (Dinamic) misread into UTF-8. How
    // Unicode is stored, UTF-8 or UTF-16, is found in the input itself.
    Encoding encoding = Encoding::Utf8;
    std::size_t placing = 1;  // how many problems of a conversion out of Unicode are placed
};

struct Converted {
    Form from = Form::Normal;            // as named or as detected
    Encoding encoding = Encoding::Utf8;  // how Unicode input is stored
    bool copied = false;                 // copied unchanged: other text, or no letters at all
    bool other = false;    // of the copied, detected as text in none of the forms (or unsure of)
    UnicodeReport report;  // what a conversion out of Unicode met
    std::uint64_t charsets = 0;      // character set declarations rewritten
    std::vector<Event> events;       // what is worth telling, in the order met
    std::uint64_t size = 0;          // the input's size in bytes
    const char* document = nullptr;  // an office document converted by font: "DOCX", ...
    const char* dump = nullptr;      // an SQL dump converted by column: "MySQL", ...
};

// Whether a file's name says it is a script (.js, .mjs, .cjs): code, whose keywords and names
// are Latin letters as Normal text is, so its form is never detected, only named.
bool namesScript(std::string_view name);

// Reads the input, more at a time, until it ends, the detector is sure (a binary file) or as
// much as the input's buffer holds is read; the bytes stay in the input for whatever reads it
// next. A script by its name is other text, read no further.
Detection sniff(ByteInput& in);

// Converts the whole input (size bytes, for progress) into output. Throws ConversionError when
// the form cannot be told; when characters have no byte and options.replace is off, the output
// holds what came before the first of them, and done.report says so (see cannotConvert).
// Throws IoError as the streams do.
Converted convertText(ByteInput& in, ByteOutput& out, std::uint64_t size,
                      const ConvertOptions& options, ProgressSink& sink);

// The failure of a conversion that met characters it cannot convert: "NAME: line 3, column 7:
// U+0416 has no byte in Dinamic text; 2 characters in all cannot be converted, so OUTCOME
// (--replace writes ? for each)", where outcome says what the output holds now.
ConversionError cannotConvert(const std::string& name, const Converted& done, Form to,
                              const std::string& outcome = "nothing was written");

}  // namespace telvaris
