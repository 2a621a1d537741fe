/*
 * Puts what was met while converting a file into text: an event becomes a fixed name for scripts
 * and a sentence for people, and a problem in the input becomes a message with its position. The
 * functions keep no state between calls. An event's kind picks the sentence, its count and detail
 * fill it in, and the test that sorts warnings from notes decides the prefix. A new kind therefore
 * needs a case in three switches: the sorting, the script name and the sentence.
 */
#include "formats/events.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>

namespace telvaris {
namespace {}  // namespace

// Sorts the kinds into warnings and notes. wording() takes its prefix from here, so moving a kind
// to the other group changes its printed sentence too. The switch has no default, which lets a
// compiler that checks enum switches point out a kind left without a case.
bool isWarning(EventKind kind) {
    switch (kind) {
        case EventKind::Replaced:
        case EventKind::WillNotComeBack:
        case EventKind::HeaderCharset:
        case EventKind::NotMirrored:
        case EventKind::DocumentWarning:
        case EventKind::NormalLooksUtf8:
        case EventKind::LeftUnconverted:
            return true;
        case EventKind::ByteOrderMark:
        case EventKind::Mtavruli:
        case EventKind::CharsetRewritten:
        case EventKind::OtherHardLinks:
        case EventKind::WrittenInPlace:
        case EventKind::NothingToConvert:
        case EventKind::ReadAsUtf16:
        case EventKind::MendedMisreadDinamic:
        case EventKind::DocumentFonts:
        case EventKind::WrittenAsOoxml:
        case EventKind::ThroughLibreOffice:
        case EventKind::DocumentCopied:
        case EventKind::PdfCopied:
            return false;
    }
    // Reached only by a value that is none of the enumerators, which then counts as a note.
    return false;
}

// Scripts match these names, so a changed spelling breaks them although everything here still
// compiles. Each result is a string literal, which the caller must not free.
const char* eventName(EventKind kind) {
    switch (kind) {
        case EventKind::Replaced:
            return "replaced";
        case EventKind::WillNotComeBack:
            return "will-not-come-back";
        case EventKind::HeaderCharset:
            return "header-charset";
        case EventKind::NotMirrored:
            return "not-mirrored";
        case EventKind::ByteOrderMark:
            return "byte-order-mark";
        case EventKind::Mtavruli:
            return "mtavruli";
        case EventKind::CharsetRewritten:
            return "charset-rewritten";
        case EventKind::OtherHardLinks:
            return "other-hard-links";
        case EventKind::WrittenInPlace:
            return "written-in-place";
        case EventKind::NothingToConvert:
            return "nothing-to-convert";
        case EventKind::ReadAsUtf16:
            return "read-as-utf-16";
        case EventKind::MendedMisreadDinamic:
            return "mended-misread-dinamic";
        case EventKind::DocumentFonts:
            return "document-fonts";
        case EventKind::WrittenAsOoxml:
            return "written-as-ooxml";
        case EventKind::ThroughLibreOffice:
            return "through-libreoffice";
        case EventKind::DocumentCopied:
            return "document-copied";
        case EventKind::PdfCopied:
            return "pdf-copied";
        case EventKind::DocumentWarning:
            return "document-warning";
        case EventKind::NormalLooksUtf8:
            return "normal-looks-utf-8";
        case EventKind::LeftUnconverted:
            return "left-unconverted";
    }
    // An empty string rather than null for a value outside the enumeration, so the result can
    // still be used as a C string.
    return "";
}

// Adds an s for every count but 1, so 0 gives "0 characters". The noun must be one that forms its
// plural that way.
std::string counted(std::uint64_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// Each case builds only its own sentence in words; the prefix is added once, at the end. What
// detail has to hold depends on the kind (a place, a character set, an extension, a whole
// sentence), and the cases insert it without checking it.
std::string wording(const Event& e) {
    std::string words;
    switch (e.kind) {
        case EventKind::Replaced:
            words = counted(e.count, "character") + " written as ?; the first at " + e.detail;
            break;
        case EventKind::WillNotComeBack:
            words = counted(e.count, "letter") +
                    " will not come back the same if converted back (Latin letters outside "
                    "markup, Georgian letters inside it)";
            break;
        case EventKind::HeaderCharset:
            words = e.detail +
                    ": a PHP header() call names a character set; check that it names the one "
                    "the page is now in";
            break;
        case EventKind::NotMirrored:
            words = "cannot give it the source's " + e.detail;
            break;
        case EventKind::ByteOrderMark:
            words = "skipped the byte-order mark at its start";
            break;
        case EventKind::Mtavruli:
            // The noun and what it was written as must agree in number: 1 gives "1 Mtavruli
            // capital written as its Mkhedruli letter", 2 gives "2 Mtavruli capitals written as
            // their Mkhedruli letters".
            words = std::to_string(e.count) + " Mtavruli capital" + (e.count == 1 ? "" : "s") +
                    " written as " +
                    (e.count == 1 ? "its Mkhedruli letter" : "their Mkhedruli letters");
            break;
        case EventKind::CharsetRewritten:
            // A single declaration is told without its number; from two on, the count leads the
            // sentence.
            words = (e.count == 1
                         ? std::string("its character set declaration now says so: ")
                         : std::to_string(e.count) + " character set declarations now say so: ") +
                    e.detail;
            break;
        case EventKind::OtherHardLinks:
            // The plural s belongs to the noun before it, so "s keep" has no leading space: 1
            // gives "1 other hard link keeps", 2 gives "2 other hard links keep".
            words = e.detail + " replaced; its " + std::to_string(e.count) + " other hard link" +
                    (e.count == 1 ? " keeps" : "s keep") + " the old contents";
            break;
        case EventKind::WrittenInPlace:
            words = e.detail + " written in place, as its folder takes no new file";
            break;
        case EventKind::MendedMisreadDinamic:
            words =
                "read as Dinamic text held as Windows-1252 characters in UTF-8 (ÂÀÌÀ for "
                "გამა): those characters mended, every other one kept";
            break;
        case EventKind::ReadAsUtf16:
            words = "read as " + e.detail + " (what is written in Unicode is UTF-8)";
            break;
        case EventKind::NothingToConvert:
            words = "nothing to convert (" + e.detail + "): copied as it is";
            break;
        case EventKind::DocumentFonts:
            // A document with no text in any font it declares has no font to report.
            words = e.detail.empty() ? "no text in any of its fonts: nothing converted" : e.detail;
            break;
        // The braces give current a scope of its own; without them the later case labels would
        // jump past its initialization, which C++ does not allow.
        case EventKind::WrittenAsOoxml: {
            // The new format's name is made from the old extension: "doc" becomes "docx", then
            // "DOCX". The detail itself stays unchanged, as the sentence also names the old
            // extension twice.
            std::string current = e.detail + "x";
            for (char& c : current) {
                // toupper is defined only for unsigned char values and EOF, so a char that may be
                // negative is cast first.
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            words = "an old ." + e.detail + " document, written as " + current +
                    " (name the output ." + e.detail + " to keep it one)";
            break;
        }
        case EventKind::ThroughLibreOffice:
            words = "converted through LibreOffice: " + e.detail + " is not converted here";
            break;
        case EventKind::DocumentCopied:
            words = "a " + e.detail +
                    " document holds its text in its fonts and is converted into or out of "
                    "Unicode only: copied as it is";
            break;
        case EventKind::PdfCopied:
            words = "a PDF is converted into Unicode only (-t unicode): copied as it is";
            break;
        case EventKind::DocumentWarning:
            // The detail is already the whole sentence; only the prefix is added to it.
            words = e.detail;
            break;
        case EventKind::LeftUnconverted:
            words = "not converted, copied as it is: " + e.detail;
            break;
        case EventKind::NormalLooksUtf8:
            // The std::string comes first so that the + after it joins strings; two C strings
            // cannot be added.
            words = std::string("read as ") + formTitle(Form::Normal) +
                    " text, its bytes Windows-1252, but it is valid UTF-8 with " +
                    counted(e.count, "character") + " outside ASCII; for Normal letters with " +
                    "every other character UTF-8, name it " + formName(Form::NormalUtf8);
            break;
    }
    // The prefix comes from isWarning(), so the printed word cannot disagree with how callers sort
    // the same event.
    return (isWarning(e.kind) ? "warning: " : "") + words;
}

// The message is formatted in a local buffer and copied into the returned string. The target form
// matters only for a character that has no byte in it, the encoding only for malformed input.
std::string describe(const Problem& p, Form to, Encoding encoding) {
    char text[200];
    switch (p.kind) {
        case ProblemKind::InvalidUtf8:
            // The kind covers malformed UTF-16 as well, and the encoding tells the two apart:
            // anything but UTF-8 gets the UTF-16 words.
            if (encoding != Encoding::Utf8) {
                std::snprintf(text, sizeof text,
                              "line %" PRIu64 ", column %" PRIu64
                              ": invalid UTF-16 (a surrogate without its partner, or a byte short)",
                              p.line, p.column);
                break;
            }
            // The size passed to snprintf bounds the write, so a longer message would be cut
            // short, not run past the buffer. The PRIu64 macros keep the format right for 64-bit
            // numbers on each platform.
            std::snprintf(text, sizeof text,
                          "byte offset %" PRIu64 " (line %" PRIu64 ", column %" PRIu64
                          "): invalid UTF-8",
                          p.offset, p.line, p.column);
            break;
        case ProblemKind::NoByte:
            // The code point has at least four hexadecimal digits, padded with zeros: 0x416 prints
            // as U+0416, 0x1F600 as U+1F600. The cast gives the argument the exact type that
            // PRIX32 expects.
            std::snprintf(text, sizeof text,
                          "line %" PRIu64 ", column %" PRIu64 ": U+%04" PRIX32
                          " has no byte in %s text",
                          p.line, p.column, static_cast<std::uint32_t>(p.codePoint), formTitle(to));
            break;
    }
    return text;
}

}  // namespace telvaris
