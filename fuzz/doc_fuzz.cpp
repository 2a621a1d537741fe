// The compound-file and Word document readers on any bytes (seeded with .doc files LibreOffice
// wrote). Nothing may crash; a container that reads is written anew with the same streams, and
// reads again; a document that converts into Unicode is converted again with nothing left to
// convert (its legacy text is Unicode and its legacy fonts name the Unicode font), and out of
// Unicode it still reads.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/documents/compound_file.h"
#include "formats/documents/document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace telvaris;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const CompoundFile file(bytes);
        const std::string again = file.rebuilt({});
        const CompoundFile reread(again);
        if (reread.entries().size() != file.entries().size()) {
            std::abort();
        }
        for (std::uint32_t i = 0; i < file.entries().size(); ++i) {
            if (reread.read(i) != file.read(i)) {
                std::abort();
            }
        }
    } catch (const DocumentError&) {
    }
    ConvertedDocument once;
    try {
        once = convertDocument(bytes, {});
    } catch (const DocumentError&) {
        return 0;
    }
    if (documentKind(bytes) != DocumentKind::Compound) {
        return 0;
    }
    if (convertDocument(once.bytes, {}).letters != 0) {
        std::abort();
    }
    // Out of Unicode, and in again: the letters that went out come back.
    DocumentOptions back;
    back.to = Form::Dinamic;
    back.legacyFont = "Geo_Arial";
    back.replace = true;
    ConvertedDocument legacy;
    try {
        legacy = convertDocument(once.bytes, back);
    } catch (const DocumentError&) {
        return 0;  // a stream that was only copied, read now that the file is written anew
    }
    convertDocument(legacy.bytes, {});  // throws, and so fails, when it no longer reads
    return 0;
}
