// The ToUnicode CMap reader and writer on any bytes, and the embedded font's cmap and hmtx
// readers on the same bytes. Nothing may crash or read outside the input; a map rewritten
// through a layout keeps every code and each text's length, changing only characters into
// Georgian letters (and a symbol font's U+F020..U+F0FF into its byte's character); what is
// written reads back as the same map. Input: one byte choosing the layout, then the CMap (or
// font).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "formats/pdf/font_cmap.h"
#include "formats/pdf/to_unicode.h"

namespace {

using namespace telvaris;

bool isGeorgianLetter(char32_t c) {
    return (c >= 0x10D0 && c <= 0x10FA) || (c >= 0x1C90 && c <= 0x1CBA);
}

void check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    constexpr Form kLayouts[] = {Form::Normal, Form::Dinamic, Form::Academy};
    const LegacyLayout layout{kLayouts[data[0] % 3], (data[0] & 0x80) != 0};
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    const ToUnicodeMap map = readToUnicode(input);
    check(map.codes.size() <= kMostCodes);
    for (std::size_t i = 0; i < map.codes.size(); ++i) {
        check(map.codes[i].length >= 1 && map.codes[i].length <= 4);
        check(i == 0 || map.codes[i - 1].length < map.codes[i].length ||
              (map.codes[i - 1].length == map.codes[i].length &&
               map.codes[i - 1].code < map.codes[i].code));
    }
    ToUnicodeMap rewritten = map;
    std::size_t letters = 0;
    const std::size_t told = rewriteThrough(rewritten, layout);
    check(rewritten.codes.size() == map.codes.size());
    for (std::size_t i = 0; i < map.codes.size(); ++i) {
        const std::u32string& before = map.codes[i].text;
        const std::u32string& after = rewritten.codes[i].text;
        check(before.size() == after.size());
        bool any = false;
        for (std::size_t c = 0; c < before.size(); ++c) {
            // A symbol font's U+F020..U+F0FF that is no letter becomes its byte's character.
            const bool symbol = before[c] >= 0xF020 && before[c] <= 0xF0FF &&
                                !isGeorgianLetter(after[c]) && after[c] < 0x2200;
            check(before[c] == after[c] || isGeorgianLetter(after[c]) || symbol);
            any = any || (isGeorgianLetter(after[c]) && before[c] != after[c]);
        }
        letters += any;
    }
    check(letters == told);

    const ToUnicodeMap back = readToUnicode(writeToUnicode(rewritten));
    std::size_t at = 0;
    for (const CodeText& code : rewritten.codes) {
        if (code.text.empty()) {
            continue;  // a code that stands for nothing is not written
        }
        check(at < back.codes.size() && back.codes[at].code == code.code &&
              back.codes[at].length == code.length && back.codes[at].text == code.text);
        ++at;
    }
    check(at == back.codes.size());

    for (const auto& [glyph, c] : glyphCharacters(input)) {
        check(glyph != 0 && c <= 0x10FFFF);
    }
    for (const float advance : glyphAdvances(input)) {
        check(advance >= 0 && advance <= 65535);
    }
    return 0;
}
