// PDFs whose text is in legacy fonts made searchable: each font that draws Georgian letters at
// the codes of an old 8-bit form gets a /ToUnicode CMap saying which letter each code draws,
// and marked content whose /ActualText says the old codes' characters for text in such a font
// says the letters instead. Glyph programs, images, what content streams draw and every other
// object stay as they are, so every page looks as it did; the new objects are appended as an
// incremental update where the file allows one. Read and written with qpdf.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "formats/documents/document_fonts.h"
#include "formats/pdf/to_unicode.h"

namespace telvaris {

// Whether the bytes start a PDF: "%PDF-" first. (Readers find the header in the first KiB, but
// a page or text that mentions it there is no PDF.)
inline bool isPdf(std::string_view start) {
    return start.substr(0, 5) == "%PDF-";
}

// Why a PDF cannot be converted.
enum class PdfRefusal {
    NeedsPassword,  // encrypted so that it opens only with a password
    Damaged,        // not a PDF qpdf can read, even by reconstructing its cross-references
};

class PdfError : public std::runtime_error {
public:
    PdfError(PdfRefusal refusal, const std::string& what)
        : std::runtime_error(what), refusal_(refusal) {}
    PdfRefusal refusal() const { return refusal_; }

private:
    PdfRefusal refusal_;
};

// What became of one font, by its name without a subset tag (ABCDEF+).
struct PdfFontOutcome {
    std::string name;
    std::optional<LegacyLayout> layout;  // how its codes now read; none: kept as it was
    std::string why;            // "" when detected; "--font", "--from", "known", or why it was kept
    std::size_t objects = 0;    // font objects of this name
    std::uint64_t letters = 0;  // letters of the text shown in it that now read as Georgian
    bool made = false;          // a ToUnicode was made for it where it had none
    std::uint64_t marked = 0;   // ActualText strings of text in it rewritten
};

// How the result was written.
enum class PdfWritten {
    Copied,     // no font changed: the bytes as they were
    Appended,   // an incremental update: the file as it was, then the new objects
    Rewritten,  // written whole by qpdf (an encrypted or a repaired file), streams as they were
};

struct ConvertedPdf {
    std::string bytes;                  // empty unless written
    std::vector<PdfFontOutcome> fonts;  // in the order first met
    PdfWritten written = PdfWritten::Copied;
    bool encrypted = false;     // opened without a password, and written with its encryption
    bool signatures = false;    // holds a digital signature
    std::string repaired;       // qpdf's first warning when its recovery read the file, or ""
    bool unicodeText = false;   // some text already reads as Georgian Unicode
    std::uint64_t letters = 0;  // letters in all that now read as Georgian
    std::size_t unreadableStreams = 0;  // content streams that could not be decoded, passed over
    std::size_t contentStreams = 0;     // content streams written again, their ActualText mended
    std::uint64_t markedTexts = 0;      // ActualText strings rewritten, in them or elsewhere
};

// Gives each legacy font of the PDF its ToUnicode (only decides, when write is off). Fonts are
// named or left to the detector as options.fonts and options.from say. Throws PdfError.
ConvertedPdf convertPdf(std::string_view bytes, const DocumentOptions& options, bool write = true);

}  // namespace telvaris
