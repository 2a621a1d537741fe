// ODT, ODS and ODP: OpenDocument text, spreadsheet and presentation, content.xml and styles.xml
// in a zip. The three differ only in where text stands, which the parts' reader knows.
#include "formats/documents/odf_parts.h"

namespace telvaris {

ConvertedDocument convertOdf(std::string_view bytes, FontBook& book, bool write) {
    ZipArchive archive(bytes);
    if (archive.find("content.xml") == nullptr) {
        throw DocumentError("the OpenDocument text has no content.xml");
    }
    // An encrypted document's parts are no XML: its manifest says how they were encrypted.
    if (const ZipEntry* manifest = archive.find("META-INF/manifest.xml")) {
        if (archive.read(*manifest).find("encryption-data") != std::string::npos) {
            throw DocumentError(kEncrypted);
        }
    }
    Parts parts;
    readPart(archive, "content.xml", parts);
    readPart(archive, "styles.xml", parts);
    // The common styles are styles.xml's; each part sees its own faces and automatic styles
    // over them.
    odf::Styles common;
    for (const auto& [name, part] : parts) {
        if (name == "styles.xml") {
            odf::readStyles(part, name, common, true);
        }
    }
    std::map<std::string, odf::Styles> styles;
    for (const auto& [name, part] : parts) {
        odf::Styles own = common;
        if (name == "content.xml") {
            own.automatic.clear();
            odf::readStyles(part, name, own, false);
        }
        styles[name] = std::move(own);
    }
    return convertParts(archive, book, write, parts,
                        [&](const std::string& name, const std::string& part) {
                            return odf::convertPart(part, name, book, styles[name]);
                        });
}

}  // namespace telvaris
