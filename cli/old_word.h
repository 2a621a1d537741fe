// Old binary Office documents (.doc, .xls, .ppt), converted through LibreOffice when it is
// installed: to DOCX, XLSX or PPTX for the converter, and back when the output is named so.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "formats/document.h"

namespace telvaris {

// An old format and the one LibreOffice turns it into for the converter.
struct OldOffice {
    const char* old;       // "doc": its file name extension
    const char* current;   // "docx"
    const char* title;     // "an old Word document"
    const char* package;   // the Debian package that reads it
    const char* toFilter;  // LibreOffice's export filter to the current format
    const char* back;      // and back to the old one
};

// The old format a document of this kind is in, when it is one LibreOffice converts: a
// compound file holding a Word, Excel or PowerPoint document.
std::optional<OldOffice> oldOffice(DocumentKind kind, std::string_view bytes);

// The document in the other format (format.current, or with back format.old), made by soffice
// in a private temporary folder. Throws ConversionError naming the input when soffice is
// missing or fails.
std::string convertWithLibreOffice(std::string_view bytes, const std::string& name,
                                   const OldOffice& format, bool back);

// Whether a file name ends in .EXTENSION, whatever its case.
bool namesExtension(const std::string& path, std::string_view extension);

}  // namespace telvaris
