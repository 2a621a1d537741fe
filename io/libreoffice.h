// Old binary Office workbooks and presentations (.xls, .ppt), converted through LibreOffice when
// it is installed: to XLSX or PPTX for the converter, and back when the output is named so.
// soffice runs as a child process in a private temporary folder.
#pragma once

#include <string>
#include <string_view>

namespace telvaris {

// An old format and the one LibreOffice turns it into for the converter.
struct OldOffice {
    const char* old;       // "xls": its file name extension
    const char* current;   // "xlsx"
    const char* title;     // "an old Excel workbook"
    const char* package;   // the Debian package that reads it
    const char* toFilter;  // LibreOffice's export filter to the current format
    const char* back;      // and back to the old one
};

// The old format of that file name extension ("xls", "ppt"), or null for another.
const OldOffice* oldOfficeFormat(std::string_view extension);

// The document in the other format (format.current, or with back format.old), made by soffice
// in a private temporary folder. Throws IoError naming the input when soffice is missing or
// fails.
std::string convertWithLibreOffice(std::string_view bytes, const std::string& name,
                                   const OldOffice& format, bool back);

// Passes signal on to every soffice running, waits a few seconds at most for each to end (then
// kills it), and removes its private folder. For a signal handler that ends the program: it is
// async-signal-safe.
void endLibreOffice(int signal);

// Whether a file name ends in .EXTENSION, whatever its case.
bool namesExtension(const std::string& path, std::string_view extension);

}  // namespace telvaris
