#include "core/letters.h"

#include <gtest/gtest.h>

#include <string_view>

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

}  // namespace
}  // namespace telvaris
