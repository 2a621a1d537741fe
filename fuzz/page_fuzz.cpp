// The page reader on any bytes: nothing may crash; a page that names no font is left as it is;
// a page converted by its fonts is valid UTF-8, and converted again (its character set
// declarations kept) it stays the same: every converted font now names the Unicode font, whose
// text is kept. Input: the page, a NUL, and
// the style sheet every link and import reads (none without the NUL, which then converts only
// once: a linked sheet keeps its names).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/utf8.h"
#include "formats/documents/page_fonts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace telvaris;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string page = input.substr(0, nul);
    const std::optional<std::string> sheet =
        nul == std::string::npos ? std::nullopt : std::optional<std::string>(input.substr(nul + 1));
    const SheetReader reader = [&](const std::string&) { return sheet; };
    // Character set declarations are kept: how they are found is the text converter's own rule,
    // fuzzed there.
    const ConvertedPage once = convertPage(page, {}, reader, true);
    if (!once.byFont) {
        if (!once.bytes.empty()) {
            std::abort();
        }
        return 0;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(once.bytes.data());
    for (std::size_t at = 0; at < once.bytes.size();) {
        const Sequence s = readSequence(bytes + at, once.bytes.size() - at);
        if (s.kind != Sequence::Valid) {
            std::abort();
        }
        at += s.length;
    }
    if (!sheet) {
        const ConvertedPage twice = convertPage(once.bytes, {}, reader, true);
        if (!twice.byFont || twice.bytes != once.bytes) {
            std::abort();
        }
    }
    return 0;
}
