#include "ui/byte_codec.h"

namespace telvaris {
namespace {

// Windows-1252 for 0x80..0x9F; the unassigned 0x81, 0x8D, 0x8F, 0x90, 0x9D keep their value.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// GEORGIAN-PS letters at 0xC0..0xE5: the alphabet, with the four archaic letters where the
// Geo_Times layout has no letter (0xC7, 0xCE, 0xD5, 0xE2) and one more after it.
constexpr char16_t kGeorgianLetters[38] = {
    0x10D0, 0x10D1, 0x10D2, 0x10D3, 0x10D4, 0x10D5, 0x10D6, 0x10F1, 0x10D7, 0x10D8,
    0x10D9, 0x10DA, 0x10DB, 0x10DC, 0x10F2, 0x10DD, 0x10DE, 0x10DF, 0x10E0, 0x10E1,
    0x10E2, 0x10F3, 0x10E3, 0x10E4, 0x10E5, 0x10E6, 0x10E7, 0x10E8, 0x10E9, 0x10EA,
    0x10EB, 0x10EC, 0x10ED, 0x10EE, 0x10F4, 0x10EF, 0x10F0, 0x10F5,
};

std::array<char16_t, 256> windows1252Characters() {
    std::array<char16_t, 256> characters{};
    for (unsigned b = 0; b < 256; ++b) {
        characters[b] = static_cast<char16_t>(b);
    }
    for (unsigned b = 0x80; b < 0xA0; ++b) {
        characters[b] = kWindows1252High[b - 0x80];
    }
    return characters;
}

std::array<char16_t, 256> georgianPsCharacters() {
    std::array<char16_t, 256> characters = windows1252Characters();
    // Where GEORGIAN-PS differs from Windows-1252 below the letters: C1 controls.
    for (unsigned b : {0x80u, 0x8Eu, 0x9Eu}) {
        characters[b] = static_cast<char16_t>(b);
    }
    for (unsigned b = 0xC0; b <= 0xE5; ++b) {
        characters[b] = kGeorgianLetters[b - 0xC0];
    }
    return characters;
}

}  // namespace

ByteCodec::ByteCodec(const std::array<char16_t, 256>& characters) : characters_(characters) {
    for (unsigned b = 0; b < 256; ++b) {
        bytes_.insert(characters_[b], static_cast<char>(b));
    }
}

const ByteCodec& ByteCodec::windows1252() {
    static const ByteCodec codec(windows1252Characters());
    return codec;
}

const ByteCodec& ByteCodec::georgianPs() {
    static const ByteCodec codec(georgianPsCharacters());
    return codec;
}

QString ByteCodec::decode(const std::string& bytes) const {
    QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char byte : bytes) {
        *out++ = QChar(characters_[static_cast<unsigned char>(byte)]);
    }
    return text;
}

MemoText ByteCodec::encode(const QString& text) const {
    MemoText result;
    result.bytes.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {  // ASCII is the same in both forms
            result.bytes += static_cast<char>(c);
            continue;
        }
        const auto found = bytes_.constFind(c);
        if (found != bytes_.constEnd()) {
            result.bytes += *found;
            continue;
        }
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;  // one character outside the basic plane
        }
        result.bytes += '?';
        ++result.replaced;
    }
    return result;
}

}  // namespace telvaris
