#include "formats/pdf/pdf_module.h"

#include <exception>
#include <type_traits>

extern "C" __attribute__((visibility("default"))) void telvaris_pdf_convert(
    telvaris::PdfCall& call) noexcept {
    using namespace telvaris;
    try {
        call.result = convertPdf(call.bytes, *call.options, call.write);
    } catch (const PdfError& e) {
        call.refusal = e.refusal();
        call.error = e.what();
    } catch (const std::exception& e) {  // qpdf's own, or memory: the file could not be read
        call.refusal = PdfRefusal::Damaged;
        call.error = e.what();
    }
}

// The entry has the type the command line calls it by.
static_assert(std::is_same_v<decltype(&telvaris_pdf_convert), telvaris::PdfModuleEntry>);
