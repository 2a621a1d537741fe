// The one letter correspondence between the two 8-bit forms of Georgian text.
//
// Normal text writes each of the 33 letters as one ASCII letter; Dinamic text writes it as one
// byte in 0xC0..0xE4 (the Geo_Times layout). Every other byte has no letter and is carried over
// unchanged in both directions.
#pragma once

#include <array>
#include <cstdint>

namespace telvaris {

struct Letter {
    std::uint8_t dinamic;  // the Geo_Times byte
    char latin;            // the ASCII letter of the Normal form
};

// The 33 letters in Georgian alphabetical order, which is also the order of their Geo_Times bytes.
inline constexpr std::array<Letter, 33> kLetters{{
    {0xC0, 'a'}, {0xC1, 'b'}, {0xC2, 'g'}, {0xC3, 'd'}, {0xC4, 'e'}, {0xC5, 'v'}, {0xC6, 'z'},
    {0xC8, 'T'}, {0xC9, 'i'}, {0xCA, 'k'}, {0xCB, 'l'}, {0xCC, 'm'}, {0xCD, 'n'}, {0xCF, 'o'},
    {0xD0, 'p'}, {0xD1, 'J'}, {0xD2, 'r'}, {0xD3, 's'}, {0xD4, 't'}, {0xD6, 'u'}, {0xD7, 'f'},
    {0xD8, 'q'}, {0xD9, 'R'}, {0xDA, 'y'}, {0xDB, 'S'}, {0xDC, 'C'}, {0xDD, 'c'}, {0xDE, 'Z'},
    {0xDF, 'w'}, {0xE0, 'W'}, {0xE1, 'x'}, {0xE3, 'j'}, {0xE4, 'h'},
}};

using ByteTable = std::array<std::uint8_t, 256>;

namespace detail {
constexpr ByteTable identityWith(bool toLatin) {
    ByteTable table{};
    for (unsigned b = 0; b < 256; ++b) {
        table[b] = static_cast<std::uint8_t>(b);
    }
    for (const Letter& letter : kLetters) {
        const auto latin = static_cast<std::uint8_t>(letter.latin);
        if (toLatin) {
            table[letter.dinamic] = latin;
        } else {
            table[latin] = letter.dinamic;
        }
    }
    return table;
}
}  // namespace detail

// Geo_Times byte -> Latin letter for the 33 letter bytes; identity for the other 223 values.
inline constexpr ByteTable EncodeTable = detail::identityWith(true);
// Latin letter -> Geo_Times byte for the 33 letters; identity for the other 223 values.
inline constexpr ByteTable DecodeTable = detail::identityWith(false);

constexpr std::uint8_t encodeLookup(std::uint8_t b) {
    return EncodeTable[b];
}
constexpr std::uint8_t decodeLookup(std::uint8_t b) {
    return DecodeTable[b];
}

}  // namespace telvaris
