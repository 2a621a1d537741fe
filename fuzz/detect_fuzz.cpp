// The detector and the charset declaration finder on any bytes. The detector's verdict and
// evidence do not depend on how the text is cut into blocks; every declaration found names the
// bytes at its offset; the page scanner marks as the byte-at-a-time reference does, wherever
// the blocks are cut. Input: one byte giving the piece size, then the text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/detect.h"
#include "core/page_scanner.h"
#include "formats/charset_declaration.h"
#include "tests/support/reference.h"

namespace {

using namespace telvaris;

Detection detected(const std::uint8_t* text, std::size_t size, std::size_t piece) {
    FormDetector detector;
    for (std::size_t at = 0; at < size; at += piece) {
        detector.add(text + at, std::min(piece, size - at));
    }
    return detector.detect();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::size_t piece = 1 + data[0] % 64;
    const std::uint8_t* text = data + 1;
    const std::size_t length = size - 1;

    const Detection whole = detected(text, length, length == 0 ? 1 : length);
    const Detection cut = detected(text, length, piece);
    if (whole.verdict != cut.verdict || whole.evidence != cut.evidence ||
        whole.encoding != cut.encoding) {
        std::abort();
    }

    const std::string page(reinterpret_cast<const char*>(text), length);
    for (const CharsetDeclaration& d : findCharsetDeclarations({text, length})) {
        if (d.offset + d.name.size() > length ||
            page.compare(d.offset, d.name.size(), d.name) != 0) {
            std::abort();
        }
    }
    for (const std::uint64_t line : headerCallsNamingCharset({text, length})) {
        if (line == 0) {
            std::abort();
        }
    }

    const std::vector<bool> expected = testing::pageCode(page);
    PageScanner scanner;
    for (std::size_t at = 0; at < length; at += piece) {
        const std::size_t count = std::min(piece, length - at);
        scanner.mark(text + at, count);
        for (std::size_t i = 0; i < count; ++i) {
            const bool code = ((scanner.copied()[i / 64] >> (i % 64)) & 1) != 0;
            // A tag's '>' is no letter: either answer is right for it.
            if (page[at + i] != '>' && code != expected[at + i]) {
                std::abort();
            }
        }
    }
    return 0;
}
