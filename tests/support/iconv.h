// glibc's iconv as the independent reference for character sets, and a UTF-8 encoder written
// apart from the converters', for tests and fuzzers.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <optional>
#include <string>

namespace telvaris::testing {

// bytes from one character set into another through iconv(3); nullopt when iconv knows either
// set not, or refuses a byte.
inline std::optional<std::string> iconvText(const std::string& bytes, const char* to,
                                            const char* from) {
    const iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    std::string out(bytes.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* into = out.data();
    std::size_t outLeft = out.size();
    const std::size_t done = iconv(cd, &in, &inLeft, &into, &outLeft);
    iconv_close(cd);
    if (done == static_cast<std::size_t>(-1)) {
        return std::nullopt;
    }
    out.resize(out.size() - outLeft);
    return out;
}

// The character one byte is in charset, by iconv; nullopt where it gives none.
inline std::optional<char32_t> iconvCharacter(const char* charset, std::uint8_t byte) {
    const std::optional<std::string> utf32 =
        iconvText(std::string(1, static_cast<char>(byte)), "UTF-32LE", charset);
    if (!utf32 || utf32->size() != 4) {
        return std::nullopt;
    }
    char32_t c = 0;
    for (int i = 3; i >= 0; --i) {
        c = c << 8 | static_cast<std::uint8_t>((*utf32)[static_cast<std::size_t>(i)]);
    }
    return c;
}

// c appended to s in UTF-8 (the Basic Multilingual Plane, which is all these tests use).
inline void appendUtf8(std::string& s, char32_t c) {
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace telvaris::testing
