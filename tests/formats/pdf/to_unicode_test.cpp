// The ToUnicode CMaps of PDFs: read as PDF writers write them (and as damaged files hold them),
// rewritten through the legacy layouts, and written back; the glyph names of encodings; the
// cmap of an embedded font. Whole PDFs are tested in pdf_test.py.
#include "formats/pdf/to_unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/pdf/font_cmap.h"
#include "tests/support/files.h"

namespace telvaris {
namespace {

// A map as "code:text code:text", codes in hex by their length, text as code points in hex.
std::string shown(const ToUnicodeMap& map) {
    // Entries keep the map's order and are parted by one space. An empty map gives an empty
    // string, which is what the cases that must read nothing compare with.
    std::string out;
    // Sixteen bytes hold the longest piece: a four-byte code is eight digits, a colon and the
    // terminator, and a joined code point is at most "+10FFFF".
    char part[16];
    for (const CodeText& code : map.codes) {
        // The width comes from the code's length, so code 1 prints as "01" in one byte and "0001"
        // in two; a wrong length therefore fails the comparison too.
        std::snprintf(part, sizeof part, "%0*X:", code.length * 2, code.code);
        out += (out.empty() ? "" : " ") + std::string(part);
        for (std::size_t i = 0; i < code.text.size(); ++i) {
            std::snprintf(part, sizeof part, "%s%X", i == 0 ? "" : "+",
                          static_cast<unsigned>(code.text[i]));
            out += part;
        }
    }
    return out;
}

// Puts a section inside the usual CMap frame. The codespace declared is one byte wide, yet the
// two-byte case expects 0102 back, so the reader must not drop codes that lie outside it.
std::string wrapped(const std::string& body) {
    return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
           "1 begincodespacerange <00> <FF> endcodespacerange\n" +
           body + "\nendcmap CMapName currentdict /CMap defineresource pop end end";
}

struct ReadCase {
    const char* name;
    // A std::string, not a pointer, because the binary case holds a zero byte and needs its
    // explicit length of 10.
    std::string cmap;
    std::string expected;
};

TEST(ToUnicode, ReadsWhatWritersWriteAndPassesOverTheRest) {
    // The surrogate pair is worked out as 0x10000 + (0xD83D - 0xD800) * 0x400 + (0xDE00 - 0xDC00)
    // = 0x1F600. A section without its own end keyword yields nothing, not even its complete
    // pairs, while a bad entry in a closed section costs only itself.
    const std::vector<ReadCase> cases = {
        {"bfchar", wrapped("2 beginbfchar <01> <0061> <02><0053> endbfchar"), "01:61 02:53"},
        // A range's destination counts up from its start.
        {"bfrange", wrapped("1 beginbfrange <41> <43> <0061> endbfrange"), "41:61 42:62 43:63"},
        {"bfrange of an array",
         wrapped("1 beginbfrange <10> <12> [<00C0> <0020> <00E4>] endbfrange"),
         "10:C0 11:20 12:E4"},
        {"two characters and a surrogate pair",
         wrapped("2 beginbfchar <05> <00660069> <06> <D83DDE00> endbfchar"), "05:66+69 06:1F600"},
        {"two-byte codes", wrapped("1 beginbfchar <0102> <10D0> endbfchar"), "0102:10D0"},
        {"a later entry replaces an earlier",
         wrapped("1 beginbfchar <01> <0061> endbfchar 1 beginbfchar <01> <0062> endbfchar"),
         "01:62"},
        // Malformed: each must pass over what it cannot read and keep the rest.
        {"a name for a destination", wrapped("2 beginbfchar <01> /space <02> <0062> endbfchar"),
         "02:62"},
        {"an odd byte and a lone surrogate",
         wrapped("2 beginbfchar <01> <006100> <02> <D800> endbfchar"), "01:61 02:FFFD"},
        {"a range backwards, and one of two lengths",
         wrapped("2 beginbfrange <43> <41> <0061> <41> <0042> <0061> endbfrange"), ""},
        {"a code of five bytes", wrapped("1 beginbfchar <0102030405> <0061> endbfchar"), ""},
        {"unterminated", wrapped("2 beginbfchar <01> <0061> <02>"), ""},
        {"an end keyword of another section", wrapped("1 beginbfchar <01> <0061> endbfrange"), ""},
        {"a destination that would wrap", wrapped("1 beginbfrange <01> <03> <FFFF> endbfrange"),
         "01:FFFF"},
        {"binary", std::string("\xFF\x00<<>>[(]\x80", 10), ""},
        {"empty", "", ""},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown(readToUnicode(c.cmap)), c.expected);
    }
}

TEST(ToUnicode, RangesAreBoundedWhateverTheyClaim) {
    // Four thousand million codes claimed: 65,536 read.
    const ToUnicodeMap map =
        readToUnicode("1 beginbfrange <00000000> <FFFFFFFF> <0000> endbfrange");
    // Only the number is checked. Counting up from 0000, 65,536 codes also bring the destination
    // to FFFF, its last 16-bit value.
    EXPECT_EQ(map.codes.size(), 65536u);
}

TEST(ToUnicode, WrittenMapsReadBackTheSame) {
    ToUnicodeMap map;
    map.codespace.push_back({0, 0xFFFF, 2});
    // Steps of 7 keep the codes from being consecutive, and the highest, 249 * 7 = 0x6CF, stays
    // within the two-byte codespace. The second character of each text lies above FFFF, so it has
    // to survive as a surrogate pair.
    for (std::uint32_t code = 0; code < 250; ++code) {  // more than one block of 100
        map.codes.push_back({code * 7, 2, std::u32string{0x10D0 + code % 33, U'\U0001F600'}});
    }
    const ToUnicodeMap back = readToUnicode(writeToUnicode(map));
    EXPECT_EQ(shown(back), shown(map));
    // Fatal on failure, since the lines below index the first range.
    ASSERT_EQ(back.codespace.size(), 1u);
    EXPECT_EQ(back.codespace[0].length, 2);
    EXPECT_EQ(back.codespace[0].high, 0xFFFFu);
}

// The alphabet, and where each legacy layout puts its letters, written out here from the
// letters themselves.
const std::u32string kAlphabet = U"აბგდევზთიკლმნოპჟრსტუფქღყშჩცძწჭხჯჰ";
// Paired with kAlphabet by position, 33 characters each: "S" is at index 24, and so is შ, U+10E8.
// The two strings must keep the same order and length.
const std::string kLatin = "abgdevzTiklmnopJrstufqRySCcZwWxjh";

TEST(ToUnicode, EveryByteThroughEachLayout) {
    // Zero marks a byte that holds no letter, to match value_or(0) below.
    std::u32string dinamic(256, 0);
    int letter = 0;
    // C0 to E4 is 37 bytes; without the four skipped here, 33 remain, one for each letter of
    // kAlphabet. The skips shift what follows: C6 holds ზ, C7 is left out, and C8 holds თ.
    for (int b = 0xC0; b <= 0xE4; ++b) {
        if (b != 0xC7 && b != 0xCE && b != 0xD5 && b != 0xE2) {
            dinamic[b] = kAlphabet[letter++];
        }
    }
    // The archaic letters are not in kAlphabet, so they are set by hand. Four stand among the
    // modern letters, and the last follows them at E5.
    dinamic[0xC7] = U'ჱ';
    dinamic[0xCE] = U'ჲ';
    dinamic[0xD5] = U'ჳ';
    dinamic[0xE2] = U'ჴ';
    dinamic[0xE5] = U'ჵ';
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        // The character of byte b as a Windows-1252 text holds it (the Latin-1 range is its own).
        const char32_t c = b >= 0xA0 || b < 0x80 ? static_cast<char32_t>(b) : 0;
        // Passes over 80 to 9F, where Windows-1252 has other characters than the byte's own value,
        // and byte 0 as well.
        if (c == 0) {
            continue;
        }
        const std::size_t latin = kLatin.find(static_cast<char>(b));
        const auto normal = georgianLetter(c, {Form::Normal, false});
        if (b < 0x80 && latin != std::string::npos) {
            EXPECT_EQ(normal, kAlphabet[latin]);
            // With the flag set, the result is the capital, a fixed 0xBC0 higher: ა, U+10D0,
            // becomes U+1C90.
            EXPECT_EQ(georgianLetter(c, {Form::Normal, true}), kAlphabet[latin] + 0x1C90 - 0x10D0);
        } else {
            EXPECT_FALSE(normal);
        }
        const auto asDinamic = georgianLetter(c, {Form::Dinamic, false});
        EXPECT_EQ(asDinamic.value_or(0), dinamic[b]);
        // A symbol font's private-use character stands for its byte.
        EXPECT_EQ(georgianLetter(0xF000 + b, {Form::Dinamic, false}).value_or(0), dinamic[b]);
        const auto academy = georgianLetter(c, {Form::Academy, false});
        // This layout runs unbroken in Unicode order, from C0 as U+10D0 to E6 as U+10F6. C7 is
        // therefore თ here, but ჱ in Dinamic.
        EXPECT_EQ(academy.value_or(0), b >= 0xC0 && b <= 0xE6 ? 0x10D0 + (b - 0xC0) : 0);
    }
    // Text that is already Georgian gets no second mapping, and neither does a character beyond
    // the byte values and the private-use range.
    EXPECT_FALSE(georgianLetter(U'ა', {Form::Normal, false}));
    EXPECT_FALSE(georgianLetter(0x2019, {Form::Dinamic, false}));
}

TEST(ToUnicode, RewritingKeepsWhatIsNoLetter) {
    struct Case {
        const char* name;
        const char* chars;
        Form form;
        std::size_t letters;
        const char* expected;
    };
    const Case cases[] = {
        {"Latin letters", "<01> <0053> <02> <0041> <03> <00660054> <04> <0031>", Form::Normal, 2,
         "01:10E8 02:41 03:10E4+10D7 04:31"},
        // A symbol font's text at U+F000+byte: its space, digits and punctuation become the
        // byte's characters too, or words run together and numbers read as nothing.
        {"a symbol font",
         "<01> <F0C0> <02> <F020> <03> <F032> <04> <F02C> <05> <F0A0> "
         "<06> <F01F> <07> <F1C0>",
         Form::Dinamic, 1, "01:10D0 02:20 03:32 04:2C 05:A0 06:F01F 07:F1C0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToUnicodeMap map =
            readToUnicode(wrapped("7 beginbfchar " + std::string(c.chars) + " endbfchar"));
        EXPECT_EQ(rewriteThrough(map, {c.form, false}), c.letters);
        EXPECT_EQ(shown(map), c.expected);
    }
}

TEST(ToUnicode, GlyphNames) {
    // Zero stands for a name that gives no character: a surrogate, lower-case hex digits, a value
    // above 10FFFF, too few digits, or a name that is not known.
    const std::vector<std::pair<const char*, char32_t>> cases = {
        {"a", U'a'},
        {"T", U'T'},
        {"Agrave", 0xC0},
        {"adieresis", 0xE4},
        {"quoteright", 0x2019},
        {"Euro", 0x20AC},
        {"space", 0x20},
        {"uni10D0", 0x10D0},
        {"u1F600", 0x1F600},
        {"uniD800", 0},
        {"uni10d0", 0},
        {"g123", 0},
        {"", 0},
        {"u110000", 0},
        {"uni10D", 0},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(glyphCharacter(name).value_or(0), expected);
    }
}

TEST(FontCmap, ReadsAFontsGlyphsAndNothingFromGarbage) {
    // Needs DejaVu Sans installed at this path.
    const std::string dejavu = testing::readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    const auto glyphs = glyphCharacters(dejavu);
    ASSERT_FALSE(glyphs.empty());
    std::size_t latin = 0, georgian = 0;
    for (const auto& [glyph, c] : glyphs) {
        // Each comparison adds 0 or 1. The exact totals below require every letter to appear once,
        // neither missing nor repeated under a second glyph.
        latin += c >= U'a' && c <= U'z';
        georgian += c >= 0x10D0 && c <= 0x10F0;
    }
    EXPECT_EQ(latin, 26u);
    EXPECT_EQ(georgian, 33u);
    // The cuts run from no data at all, through part of the 12-byte font header and the whole of
    // it, to 1000 bytes. None may give a partial result.
    for (std::size_t cut : {0, 4, 12, 100, 1000}) {
        SCOPED_TRACE(cut);
        EXPECT_TRUE(glyphCharacters(dejavu.substr(0, cut)).empty());
    }
    // Here every count, offset and length that could be read has its highest value.
    EXPECT_TRUE(glyphCharacters(std::string(64, '\xFF')).empty());
}

TEST(FontCmap, ReadsEachGlyphsAdvanceAndNothingFromGarbage) {
    const std::string dejavu = testing::readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    const std::vector<float> advances = glyphAdvances(dejavu);
    ASSERT_EQ(advances.size(), 6253u);  // its glyphs; the last 15 share the last advance
    EXPECT_FLOAT_EQ(advances[68], 1255.0f / 2048);  // a
    EXPECT_FLOAT_EQ(advances[3], 651.0f / 2048);    // space
    EXPECT_EQ(advances.back(), advances[6237]);
    for (std::size_t cut : {0, 12, 100, 1000, 100000}) {
        SCOPED_TRACE(cut);
        EXPECT_TRUE(glyphAdvances(dejavu.substr(0, cut)).empty());
    }
    EXPECT_TRUE(glyphAdvances(std::string(64, '\xFF')).empty());
}

}  // namespace
}  // namespace telvaris
