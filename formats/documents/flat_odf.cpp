// Flat OpenDocument (.fodt, .fods, .fodp): the parts of an OpenDocument as one XML file, with
// no zip around them.
#include "formats/documents/odf_parts.h"

namespace telvaris {

ConvertedDocument convertFlatOdf(std::string_view bytes, FontBook& book, bool write) {
    // One part holds it all: its styles are common and automatic at once.
    const std::string name = "the flat OpenDocument";
    odf::Styles styles;
    odf::readStyles(bytes, name, styles, true);
    if (book.legacy() == nullptr) {
        odf::convertPart(bytes, name, book, styles);
    }
    book.decide();
    ConvertedDocument done;
    if (write) {
        done.bytes = applyEdits(bytes, odf::convertPart(bytes, name, book, styles));
    }
    return done;
}

}  // namespace telvaris
