// Old binary Word documents (.doc), converted through LibreOffice when it is installed: to DOCX
// for the converter, and back to .doc when the output is named so.
#pragma once

#include <string>
#include <string_view>

#include "formats/document.h"

namespace telvaris {

// The document in the other format ("docx" or "doc"), made by soffice in a private temporary
// folder. Throws ConversionError naming the input when soffice is missing or fails.
std::string convertWithLibreOffice(std::string_view bytes, const std::string& name,
                                   const std::string& to);

// Whether a document of this kind is an old .doc, which only LibreOffice reads: a compound file
// that is no password-protected DOCX.
bool isOldWord(DocumentKind kind, std::string_view bytes);

// Whether a file name ends in .doc, whatever its case.
bool namesOldWord(const std::string& path);

}  // namespace telvaris
