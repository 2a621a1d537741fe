// What a converted file met that is worth telling, and the words for it, the same on the
// command line and in the browser.
#pragma once

#include <cstdint>
#include <string>

#include "core/unicode.h"

namespace telvaris {

// Something worth telling about one converted file. Warnings say that the result is not all
// the user may think it is; notes say what was done besides converting.
enum class EventKind {
    Replaced,          // warning: count characters written as ?; detail: where the first stands
    WillNotComeBack,   // warning: count letters that will not come back the same in Normal text
    HeaderCharset,     // warning: a PHP header() call names a character set; detail: its line
    NotMirrored,       // warning: folder mode could not give it the source's; detail: what, why
    ByteOrderMark,     // note: a UTF-8 byte-order mark at the start was skipped
    Mtavruli,          // note: count Mtavruli capitals written as their Mkhedruli letters
    CharsetRewritten,  // note: count declarations rewritten; detail: "windows-1252 -> UTF-8"
    OtherHardLinks,    // note: count other hard links of the replaced output keep the old text
    WrittenInPlace,    // note: the output's folder takes no new file, so it was written in place
    NothingToConvert,  // note: no letters at all, so the file was copied as it is
    ReadAsUtf16,       // note: Unicode input stored as UTF-16; detail: "UTF-16LE" or "UTF-16BE"
    MendedMisreadDinamic,  // note: Dinamic text held as Windows-1252 characters in UTF-8
    DocumentFonts,  // note: count letters converted in a document; detail: what became of each font
    WrittenAsOoxml,      // note: an old .doc, .xls or .ppt, converted through LibreOffice, was
                         // written as DOCX, XLSX or PPTX; detail: its extension, "doc"
    ThroughLibreOffice,  // note: an old .doc of a kind not converted here went through
                         // LibreOffice; detail: the kind, "a Word 6 or Word 95 document"
    DocumentCopied,      // note: a document copied as it is by a conversion between two 8-bit
                         // forms, which its fonts hold; detail: its kind, "DOCX"
    PdfCopied,           // note: a PDF copied as it is by a conversion to an 8-bit form, as PDFs
                         // are converted into Unicode only
    DocumentWarning,     // warning: about a document's fonts; detail: what, in words
    NormalLooksUtf8,     // warning: named Normal, but valid UTF-8 with count characters above ASCII
    LeftUnconverted,     // warning: the form was to be detected, and was not; detail: the verdict
};

struct Event {
    EventKind kind;
    std::uint64_t count = 0;
    std::string detail;
};

bool isWarning(EventKind kind);

// The kind's name for scripts: "replaced", "will-not-come-back", "header-charset", ...
const char* eventName(EventKind kind);

// The event's words, without the file's name: "warning: 3 characters written as ?; ...".
std::string wording(const Event& event);

// Where a problem stands, for messages: "line 3, column 7: U+0416 has no byte in Dinamic
// text" or "byte offset 9 (line 1, column 4): invalid UTF-8". Input read as UTF-16 has its
// invalid parts (surrogates without a partner, a byte short) placed by line and column only.
std::string describe(const Problem& problem, Form to, Encoding encoding = Encoding::Utf8);

// "3 characters", "1 letter": a count with its noun, in the plural where it needs one.
std::string counted(std::uint64_t count, const std::string& noun);

}  // namespace telvaris
