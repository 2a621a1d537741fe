// The PDF reader as a module of its own (telvaris-pdf.so), which the command line loads when it
// meets its first PDF: qpdf and the libraries it brings (GnuTLS and its own) cost a program about
// 9 ms at every start, some 60% of the time a small text file takes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "formats/pdf/pdf.h"

namespace telvaris {

// One call of convertPdf across the module's edge, where no exception may pass.
struct PdfCall {
    std::string_view bytes;
    const DocumentOptions* options = nullptr;
    bool write = true;
    ConvertedPdf result;
    std::optional<PdfRefusal> refusal;  // set when convertPdf threw; error says why
    std::string error;
};

// The module's one entry, found by this name (extern "C").
inline constexpr const char* kPdfModuleEntry = "telvaris_pdf_convert";
using PdfModuleEntry = void (*)(PdfCall& call) noexcept;

}  // namespace telvaris
