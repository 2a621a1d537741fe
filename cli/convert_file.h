// One file converted from one form to another, as the command converts it alone and as folder
// mode converts each file of a tree.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/byte_stream.h"
#include "core/progress.h"
#include "formats/documents/document.h"
#include "formats/documents/page_fonts.h"
#include "formats/text_file.h"
#include "io/libreoffice.h"

namespace telvaris {

// Where a file of a folder's mirror is read from and written to: its last name inside open
// folders, never followed through a link. The result is given the mode and time of the source
// file opened.
struct TreeFolders {
    int source = -1;      // the open folder of the source tree the input is in, not owned
    int mirror = -1;      // the open folder of the mirror the output goes into, not owned
    bool opened = false;  // a dry run's: the run opens the mirror's folder to its owner first
};

// How a file is converted: the conversion's options, and how the file is opened and written.
struct FileOptions : ConvertOptions {
    bool noFollow = false;     // refuse an input that is a symbolic link
    bool dryRun = false;       // convert, but write nothing
    std::string inputName;     // the input's name in messages, when not the name it is opened by
    bool formNamed = false;    // convert named --from: documents apply it to unsure fonts only
    DocumentOptions document;  // how office documents are converted by font
    bool copy = false;         // folder mode's copy: a document is written byte for byte
    bool wholeOnly = false;    // an existing output is replaced whole, never written in place
    bool inTree = false;       // a file of a folder's mirror, whose folders a dry run never makes
    TreeFolders folders;       // inTree: where it is read and written (mirror -1 in a dry run)
    // --column TABLE.COLUMN=FORM: how an SQL dump's column is converted; names match as --font's.
    std::map<std::string, FontRule> columns;
    std::string treeRoot;  // in folder mode, the source folder: pages read sheets inside it
    // In folder mode, told of each style sheet file a page converted by its fonts read, with
    // the fonts it converted.
    std::function<void(const std::string& sheet, const FontRenames& renames)> sheetRead;
};

// An input that starts as an office document (or any zip) is read whole, up to 512 MiB; kind
// then says what it is. Other input is left unread, with kind None. Throws ConversionError
// when a document is larger, IoError as the input does. size, when the input's size is known,
// has its bytes read into one allocation, not into one twice as large copied as it grows.
struct WholeInput {
    DocumentKind kind = DocumentKind::None;
    bool read = false;  // bytes holds the whole input
    std::string bytes;

    // Whether it is an office document, converted by its fonts; not a zip that is none, nor a
    // compound file that holds no Word, Excel or PowerPoint document (a picture cache, an
    // installer, a .doc cut short): those are binary files.
    bool document() const;
};
WholeInput readIfDocument(ByteInput& in, const std::string& name, std::uint64_t size = 0);

// The old format a document of this kind is in, when it is one LibreOffice converts (a compound
// file holding an Excel workbook or a PowerPoint presentation), or null.
const OldOffice* oldOffice(DocumentKind kind, std::string_view bytes);

// An old Word document the reader here does not convert (Word 6 or 95, fast-saved), as
// LibreOffice converts it: its format, when LibreOffice is installed. Else throws the
// reader's refusal, named, with the package that would convert it and then what is said
// after (as "; nothing was written").
const OldOffice* throughLibreOffice(const DocumentNotConverted& refused, const std::string& name,
                                    const std::string& after = "");

class OutputFile;

// Whether a file is named as an SQL dump (*.sql): taken as one when its first statement is SQL.
bool namedAsDump(const std::string& name);

// A document or PDF read whole, written to out as it stands (none in a dry run): a copy, byte
// for byte, of the kind named.
Converted copyAsItStands(std::string_view bytes, const char* kindName, OutputFile* out);

// Gathers into the book the text the page at input (a file of a tree, by its path) shows in each
// font, as converting it would: false for a page that names no font, or one too large to be
// converted by its fonts. Throws IoError as reading it does.
bool gatherPageFile(const std::string& input, const FileOptions& options, FontBook& book);

// Converts input (a file name, or "-" for standard input) into output (a file name, or "-"),
// replacing an existing output only once the whole conversion succeeded: text by its form, an
// office document (DOCX, ODT, RTF, known by content) by its fonts. Throws IoError, or
// ConversionError when the form cannot be told, characters have no byte and replace is off, or
// a document cannot be converted.
Converted convertFile(const std::string& input, const std::string& output,
                      const FileOptions& options, ProgressSink& sink);

}  // namespace telvaris
