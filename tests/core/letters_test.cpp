#include "core/letters.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/charsets.h"

namespace telvaris {
namespace {

// The Geo_Times bytes 0xC0..0xE4 in order, each written as its Latin letter; '_' marks the four
// bytes that hold no letter. Written out by hand from the alphabet, apart from the table.
constexpr std::string_view kLayout = "abgdevz_Tiklmn_opJrst_ufqRySCcZwWx_jh";

int expectedEncode(int byte) {
    if (byte >= 0xC0 && byte <= 0xE4 && kLayout[byte - 0xC0] != '_') {
        return static_cast<unsigned char>(kLayout[byte - 0xC0]);
    }
    return byte;
}

int expectedDecode(int byte) {
    const auto at = kLayout.find(static_cast<char>(byte));
    return byte != '_' && at != std::string_view::npos ? 0xC0 + static_cast<int>(at) : byte;
}

TEST(LetterTables, EveryByteThroughTheEncodeLookup) {
    int letters = 0;
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(encodeLookup(static_cast<std::uint8_t>(b)), expectedEncode(b));
        letters += expectedEncode(b) != b;
    }
    EXPECT_EQ(letters, 33);
}

TEST(LetterTables, EveryByteThroughTheDecodeLookup) {
    int letters = 0;
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(decodeLookup(static_cast<std::uint8_t>(b)), expectedDecode(b));
        letters += expectedDecode(b) != b;
    }
    EXPECT_EQ(letters, 33);
}

TEST(LetterTables, CaseIsSignificantAndOnlySevenCapitalsAreLetters) {
    for (char c : std::string_view("CJRSTWZ")) {
        SCOPED_TRACE(c);
        EXPECT_NE(decodeLookup(static_cast<std::uint8_t>(c)), static_cast<std::uint8_t>(c));
    }
    for (char c : std::string_view("ABDEFGHIKLMNOPQUVXY")) {
        SCOPED_TRACE(c);
        EXPECT_EQ(decodeLookup(static_cast<std::uint8_t>(c)), static_cast<std::uint8_t>(c));
    }
    EXPECT_NE(decodeLookup('t'), decodeLookup('T'));
}

TEST(LetterTables, TheTwoLookupsAreInverses) {
    for (const Letter& letter : kLetters) {
        SCOPED_TRACE(letter.latin);
        EXPECT_EQ(encodeLookup(decodeLookup(static_cast<std::uint8_t>(letter.latin))),
                  static_cast<std::uint8_t>(letter.latin));
        EXPECT_EQ(decodeLookup(encodeLookup(letter.dinamic)), letter.dinamic);
    }
}

// What Debian's copy of the Unicode Character Database says of each code point from U+1000 to
// U+2FFF: its name, its simple upper- and lowercase, and its block.
struct CodePointData {
    std::string name;
    char32_t upper = 0;
    char32_t lower = 0;
    std::string block;
};

std::map<char32_t, CodePointData> unicodeData() {
    std::map<char32_t, CodePointData> data;
    std::ifstream names("/usr/share/unicode/UnicodeData.txt");
    std::string line;
    while (std::getline(names, line)) {
        std::vector<std::string> fields(1);
        for (const char c : line) {
            if (c == ';') {
                fields.emplace_back();
            } else {
                fields.back() += c;
            }
        }
        const auto c = static_cast<char32_t>(std::stoul(fields[0], nullptr, 16));
        if (c >= 0x1000 && c < 0x3000 && fields.size() >= 14) {
            CodePointData& d = data[c];
            d.name = fields[1];
            d.upper =
                static_cast<char32_t>(fields[12].empty() ? 0 : std::stoul(fields[12], nullptr, 16));
            d.lower =
                static_cast<char32_t>(fields[13].empty() ? 0 : std::stoul(fields[13], nullptr, 16));
        }
    }
    std::ifstream blocks("/usr/share/unicode/Blocks.txt");
    while (std::getline(blocks, line)) {  // "10A0..10FF; Georgian"
        const auto dots = line.find("..");
        const auto semicolon = line.find("; ");
        if (line.empty() || line[0] == '#' || dots == std::string::npos ||
            semicolon == std::string::npos) {
            continue;
        }
        const auto first = std::stoul(line.substr(0, dots), nullptr, 16);
        const auto last = std::stoul(line.substr(dots + 2, semicolon - dots - 2), nullptr, 16);
        for (auto c = std::max(first, 0x1000ul); c <= std::min(last, 0x2FFFul); ++c) {
            data[static_cast<char32_t>(c)].block = line.substr(semicolon + 2);
        }
    }
    return data;
}

// The Georgian letters, Mtavruli and the Georgian script as the Unicode Character Database has
// them: Mkhedruli letters are named GEORGIAN LETTER, Mtavruli capitals GEORGIAN MTAVRULI CAPITAL
// LETTER, each the other's simple case; unassigned code points and the Asomtavruli and Nuskhuri
// letters are neither, though of the script.
TEST(GeorgianLetters, AsTheUnicodeCharacterDatabaseHasThem) {
    const std::map<char32_t, CodePointData> data = unicodeData();
    ASSERT_GT(data.size(), 4000u) << "the package unicode-data is missing";
    int mkhedruli = 0, mtavruli = 0;
    for (const auto& [c, d] : data) {
        SCOPED_TRACE(std::to_string(static_cast<unsigned>(c)) + " " + d.name);
        const bool isMkhedruli = d.name.starts_with("GEORGIAN LETTER ");
        const bool isMtavruli = d.name.starts_with("GEORGIAN MTAVRULI CAPITAL LETTER ");
        mkhedruli += isMkhedruli;
        mtavruli += isMtavruli;
        EXPECT_EQ(charsets::isMkhedruli(c), isMkhedruli);
        EXPECT_EQ(charsets::isMtavruli(c), isMtavruli);
        EXPECT_EQ(charsets::isGeorgianLetter(c), isMkhedruli || isMtavruli);
        EXPECT_EQ(charsets::mtavruliOf(c), isMkhedruli ? d.upper : c);
        EXPECT_EQ(charsets::mkhedruliOf(c), isMtavruli ? d.lower : c);
        EXPECT_EQ(charsets::isGeorgianScript(c), d.block.starts_with("Georgian"));
    }
    EXPECT_EQ(mkhedruli, 46);
    EXPECT_EQ(mtavruli, 46);
}

}  // namespace
}  // namespace telvaris
