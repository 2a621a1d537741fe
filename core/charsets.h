// The characters the bytes of the 8-bit forms stand for, as Unicode code points.
//
// Normal text is Windows-1252; Dinamic text is GEORGIAN-PS (Windows-1252 with the Georgian
// letters at 0xC0..0xE5); Academy text is GEORGIAN-ACADEMY (the same, with the letters
// U+10D0..U+10F6 in order at 0xC0..0xE6). All keep the five bytes Windows-1252 leaves
// unassigned as the C1 controls of the same value, so that every byte has a character and back.
#pragma once

#include <array>
#include <cstdint>

#include "forms.h"
#include "letters.h"

namespace telvaris::charsets {

using CodePoints = std::array<char16_t, 256>;

// The Georgian letters U+10D0..U+10F0 in alphabetical order are the 33 letters of kLetters.
inline constexpr char16_t kFirstGeorgian = 0x10D0;

// The Georgian letters are Mkhedruli, U+10D0..U+10FA and U+10FD..U+10FF (the archaic ones too),
// and their Mtavruli capitals, U+1C90..U+1CBA and U+1CBD..U+1CBF, each kMtavruliOffset above its
// letter. U+10FB is punctuation and U+10FC a modifier letter, neither with a capital; U+1CBB and
// U+1CBC are unassigned.
inline constexpr char32_t kMtavruliOffset = 0x1C90 - 0x10D0;
inline constexpr char32_t kMtavruliFirst = 0x1C90;  // the first and last Mtavruli capitals
inline constexpr char32_t kMtavruliLast = 0x1CBF;

// Whether a character is a Mkhedruli letter.
constexpr bool isMkhedruli(char32_t c) {
    return c >= 0x10D0 && c <= 0x10FF && c != 0x10FB && c != 0x10FC;
}

// Whether a character is a Mtavruli capital.
constexpr bool isMtavruli(char32_t c) {
    return c >= kMtavruliFirst && c <= kMtavruliLast && isMkhedruli(c - kMtavruliOffset);
}

// Whether a character is a Georgian letter, Mkhedruli or Mtavruli: what the forms convert.
constexpr bool isGeorgianLetter(char32_t c) {
    return isMkhedruli(c) || isMtavruli(c);
}

// A Mtavruli capital's Mkhedruli letter; any other character itself.
constexpr char32_t mkhedruliOf(char32_t c) {
    return isMtavruli(c) ? c - kMtavruliOffset : c;
}

// A Mkhedruli letter's Mtavruli capital; any other character itself.
constexpr char32_t mtavruliOf(char32_t c) {
    return isMkhedruli(c) ? c + kMtavruliOffset : c;
}

// Whether a character is of the Georgian script: any code point of its three blocks, Georgian
// (U+10A0..U+10FF), Georgian Extended (U+1C90..U+1CBF) and Georgian Supplement (U+2D00..U+2D2F),
// the old Asomtavruli and Nuskhuri letters and the punctuation too. What shows that text in a
// document is Unicode Georgian already, where isGeorgianLetter is what a form has bytes for.
constexpr bool isGeorgianScript(char32_t c) {
    return (c >= 0x10A0 && c <= 0x10FF) || (c >= 0x1C90 && c <= 0x1CBF) ||
           (c >= 0x2D00 && c <= 0x2D2F);
}

namespace detail {

// Windows-1252 for 0x80..0x9F; the unassigned 0x81, 0x8D, 0x8F, 0x90, 0x9D keep their value.
inline constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// GEORGIAN-PS letters at 0xC0..0xE5: the alphabet, with the four archaic letters where the
// Geo_Times layout has no letter (0xC7, 0xCE, 0xD5, 0xE2) and one more after it.
inline constexpr char16_t kGeorgianPsLetters[38] = {
    0x10D0, 0x10D1, 0x10D2, 0x10D3, 0x10D4, 0x10D5, 0x10D6, 0x10F1, 0x10D7, 0x10D8,
    0x10D9, 0x10DA, 0x10DB, 0x10DC, 0x10F2, 0x10DD, 0x10DE, 0x10DF, 0x10E0, 0x10E1,
    0x10E2, 0x10F3, 0x10E3, 0x10E4, 0x10E5, 0x10E6, 0x10E7, 0x10E8, 0x10E9, 0x10EA,
    0x10EB, 0x10EC, 0x10ED, 0x10EE, 0x10F4, 0x10EF, 0x10F0, 0x10F5,
};

constexpr CodePoints windows1252() {
    CodePoints characters{};
    for (unsigned b = 0; b < 256; ++b) {
        characters[b] = static_cast<char16_t>(b);
    }
    for (unsigned b = 0x80; b < 0xA0; ++b) {
        characters[b] = kWindows1252High[b - 0x80];
    }
    return characters;
}

constexpr CodePoints georgianPs() {
    CodePoints characters = windows1252();
    for (unsigned b : {0x80u, 0x8Eu, 0x9Eu}) {  // C1 controls where Windows-1252 has € Ž ž
        characters[b] = static_cast<char16_t>(b);
    }
    for (unsigned b = 0xC0; b <= 0xE5; ++b) {
        characters[b] = kGeorgianPsLetters[b - 0xC0];
    }
    return characters;
}

constexpr CodePoints georgianAcademy() {
    CodePoints characters = georgianPs();
    for (unsigned b = 0xC0; b <= 0xE6; ++b) {
        characters[b] = static_cast<char16_t>(kFirstGeorgian + (b - 0xC0));
    }
    return characters;
}

}  // namespace detail

// The character of each byte of Normal text (Windows-1252), whether in markup or not.
inline constexpr CodePoints kWindows1252 = detail::windows1252();
// The character of each byte of Dinamic text (GEORGIAN-PS).
inline constexpr CodePoints kGeorgianPs = detail::georgianPs();
// The character of each byte of Academy text (GEORGIAN-ACADEMY).
inline constexpr CodePoints kGeorgianAcademy = detail::georgianAcademy();

// The character set of a letter table's forms, where their other characters are bytes:
// Windows-1252 beside Latin letters, GEORGIAN-PS beside the Geo_Times layout, GEORGIAN-ACADEMY
// beside Academy's. Text in Unicode letters is UTF-8 and has none: Windows-1252 stands in.
constexpr const CodePoints& charactersOf(LetterTable letters) {
    switch (letters) {
        case LetterTable::GeoTimes:
            return kGeorgianPs;
        case LetterTable::Academy:
            return kGeorgianAcademy;
        case LetterTable::Latin:
        case LetterTable::Unicode:
            break;
    }
    return kWindows1252;
}

// The Georgian letter a byte stands for in text of a letter table's forms (archaic ones too), or
// 0: a Latin letter's, or a layout byte's character where that is a letter. Unicode letters are
// no single bytes: 0.
constexpr char32_t letterOf(LetterTable letters, std::uint8_t byte) {
    if (letters == LetterTable::Latin) {
        for (std::size_t i = 0; i < kLetters.size(); ++i) {
            if (static_cast<std::uint8_t>(kLetters[i].latin) == byte) {
                return kFirstGeorgian + static_cast<char32_t>(i);
            }
        }
        return 0;
    }
    const char32_t c = charactersOf(letters)[byte];
    return letters != LetterTable::Unicode && isGeorgianLetter(c) ? c : 0;
}

}  // namespace telvaris::charsets
